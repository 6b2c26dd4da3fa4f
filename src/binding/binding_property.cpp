/*
 * Manages the lifetime of BindingProperty values whose payloads live in one arena per tree: the
 * root owns the arena, and every nested value points at it without owning it. Copying, moving,
 * clearing and comparing run through the Impl walks, which keep a work stack of pending containers
 * instead of recursing. A payload is detached as Bits, a new one is built in the arena, and the
 * old one is released afterwards, so a value can be assigned from a part of itself. Lookups that
 * miss hand back a shared empty value or a per-thread discarded one.
 */
#include "binding/binding_property.h"

#include <cassert>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "binding/binding_property_access.h"
#include "binding/binding_property_impl.h"
#include "binding/structure_tree.h"
#include "binding/value_arena.h"
#include "binding/work_stack.h"

// BindingProperty's ownership of its payload: the arena of a tree, copying,
// moving, clearing and comparing values, and the walks these run on. Scalars
// are in binding_property_scalars.cpp, collections and structures in
// binding_property_containers.cpp.

namespace Zorv {

// A field is one pool block: 64 bytes on 64-bit systems, fewer where
// pointers are 4 bytes.
static_assert(sizeof(StructureNode) <= 64);

// Frees a detached payload. A collection frees each element's blocks and then its array, sized
// from the capacity in its header rather than from the element count. A structure frees its nodes
// in key order, reading next before each node goes. A top-level string or blob is freed with its
// byte size.
void BindingProperty::Impl::Release(Bits top, ValueArena& arena) {
  WorkStack<Bits> pending;
  // Strings and blobs go at once; nested containers wait on the stack.
  auto drop = [&](const BindingProperty& child) {
    const Bits bits{child.payload_, child.size_, child.kind_};
    // Scalars, empty containers and empty strings hold no blocks and are skipped.
    if (!OwnsBlocks(bits)) return;
    if (IsContainer(bits.kind)) {
      pending.push(bits);
    } else {
      arena.deallocate(reinterpret_cast<void*>(bits.payload), bits.size);
    }
  };
  pending.push(top);
  while (!pending.empty()) {
    const Bits bits = pending.pop();
    if (bits.kind == ValueKind::Collection) {
      BindingProperty* elements = Elements(bits.payload);
      for (uint32_t i = 0; i < bits.size; ++i) drop(elements[i]);
      // The array was allocated for its capacity, which can exceed the size after growth: 3
      // elements in a capacity-4 array free ArrayBytes(4).
      arena.deallocate(reinterpret_cast<void*>(bits.payload), ArrayBytes(Capacity(bits.payload)));
    } else if (bits.kind == ValueKind::Structure) {
      StructureNode* node = const_cast<StructureNode*>(StructureTree::First(Root(bits.payload)));
      while (node) {
        StructureNode* next = node->next;
        drop(node->value);
        FreeNode(arena, node);
        node = next;
      }
    } else {
      arena.deallocate(reinterpret_cast<void*>(bits.payload), bits.size);
    }
  }
}

// Element arrays are made at their final size and nodes never move, so the
// pending targets stay put.
void BindingProperty::Impl::CopyInto(BindingProperty& to, const BindingProperty& from) {
  // Each task pairs a source container with its already-initialized target slot, which a later
  // pass of the loop fills in.
  struct Task {
    const BindingProperty* from;
    BindingProperty* to;
  };
  WorkStack<Task> pending;
  pending.push(Task{&from, &to});
  while (!pending.empty()) {
    const Task task = pending.pop();
    const BindingProperty& source = *task.from;
    BindingProperty& target = *task.to;
    // An empty container is copied as a leaf but given a null payload, because the source may
    // still hold a reserved array that must not be shared: a collection reserved for 8 with no
    // elements copies as kind Collection, size 0, payload 0.
    if (!IsContainer(source.kind_) || source.size_ == 0) {
      CopyLeaf(target, source);
      if (IsContainer(source.kind_)) target.payload_ = 0;
      continue;
    }
    ValueArena& arena = *target.arena_;
    target.kind_ = source.kind_;
    target.size_ = source.size_;
    if (source.kind_ == ValueKind::Collection) {
      const uint32_t count = source.size_;
      // The copy's capacity equals its element count, so the header is written once and the target
      // array never has to grow.
      void* block = arena.allocate(ArrayBytes(count));
      std::memcpy(block, &count, sizeof count);
      target.payload_ = Address(block);
      const BindingProperty* sourceElements = Elements(source.payload_);
      BindingProperty* targetElements = Elements(target.payload_);
      for (uint32_t i = 0; i < count; ++i) {
        // Each slot is constructed and bound to the target arena before anything is copied into
        // it, since CopyLeaf allocates through to.arena_.
        InitChild(&targetElements[i], &arena);
        if (IsContainer(sourceElements[i].kind_)) {
          pending.push(Task{&sourceElements[i], &targetElements[i]});
        } else {
          CopyLeaf(targetElements[i], sourceElements[i]);
        }
      }
      continue;
    }
    // The source's nodes come in key order, so the copy's list is built by
    // appending and its tree shaped once at the end.
    StructureNode* head = nullptr;
    StructureNode* tail = nullptr;
    for (const StructureNode* node = StructureTree::First(Root(source.payload_)); node;
         node = node->next) {
      StructureNode* copy = NewNode(arena, node->name());
      copy->next = nullptr;
      (tail ? tail->next : head) = copy;
      tail = copy;
      if (IsContainer(node->value.kind_)) {
        pending.push(Task{&node->value, &copy->value});
      } else {
        CopyLeaf(copy->value, node->value);
      }
    }
    // BuildBalanced turns the appended, key-ordered list of source.size_ nodes into a tree, and
    // its root becomes the payload.
    target.payload_ = Address(StructureTree::BuildBalanced(head, source.size_));
  }
}

// Take empties the shell before it goes out of scope, and the shell does not own the arena, so its
// destructor frees nothing. The blocks belong to whichever value installs the returned Bits.
BindingProperty::Impl::Bits BindingProperty::Impl::Copy(const BindingProperty& from,
                                                        ValueArena* arena) {
  // Built in a detached value that owns nothing, so a failure half-way
  // leaves the target untouched.
  BindingProperty shell;
  shell.arena_ = arena;
  shell.ownsArena_ = false;
  CopyInto(shell, from);
  return Take(shell);
}

// Callers have already matched the kinds. Floats compare as doubles, so a NaN never equals itself
// and 0.0 equals -0.0. Strings and blobs compare length and then bytes, skipping memcmp for length
// 0, where the payload may be null. Every other kind compares its raw payload bits.
bool BindingProperty::Impl::LeafEqual(const BindingProperty& a, const BindingProperty& b) {
  switch (a.kind_) {
    case ValueKind::Empty:
      return true;
    case ValueKind::Float:
      return a.asDouble() == b.asDouble();
    case ValueKind::String:
    case ValueKind::Blob:
      return a.size_ == b.size_ &&
             (a.size_ == 0 || std::memcmp(reinterpret_cast<const void*>(a.payload_),
                                          reinterpret_cast<const void*>(b.payload_), a.size_) == 0);
    default:
      return a.payload_ == b.payload_;
  }
}

// Values are equal when their kinds match and their leaves compare equal; collections compare
// element by element, and structures field by field in key order, names included. Sizes are
// checked before a pair is queued, so the two node walks for a structure end together.
bool BindingProperty::Impl::Equal(const BindingProperty& left, const BindingProperty& right) {
  struct Pair {
    const BindingProperty* a;
    const BindingProperty* b;
  };
  WorkStack<Pair> pending;
  // Leaves compare at once; nested containers wait on the stack.
  auto same = [&](const BindingProperty& a, const BindingProperty& b) {
    if (a.kind_ != b.kind_) return false;
    if (!IsContainer(a.kind_)) return LeafEqual(a, b);
    if (a.size_ != b.size_) return false;
    if (a.size_ > 0) pending.push(Pair{&a, &b});
    return true;
  };
  if (!same(left, right)) return false;
  while (!pending.empty()) {
    const Pair pair = pending.pop();
    if (pair.a->kind_ == ValueKind::Collection) {
      const BindingProperty* a = Elements(pair.a->payload_);
      const BindingProperty* b = Elements(pair.b->payload_);
      for (uint32_t i = 0; i < pair.a->size_; ++i) {
        if (!same(a[i], b[i])) return false;
      }
      continue;
    }
    const StructureNode* a = StructureTree::First(Root(pair.a->payload_));
    const StructureNode* b = StructureTree::First(Root(pair.b->payload_));
    for (; a && b; a = a->next, b = b->next) {
      if (a->name() != b->name() || !same(a->value, b->value)) return false;
    }
  }
  return true;
}

// A match is by address, not by content. `tree` itself does not count: only values reached through
// its elements or fields are visited. Move assignment uses this to tell whether the target lies
// inside the source.
bool BindingProperty::Impl::Contains(const BindingProperty& tree, const BindingProperty* target) {
  WorkStack<const BindingProperty*> pending;
  auto visit = [&](const BindingProperty& child) {
    if (&child == target) return true;
    if (IsContainer(child.kind_) && child.size_ > 0) pending.push(&child);
    return false;
  };
  if (IsContainer(tree.kind_) && tree.size_ > 0) pending.push(&tree);
  while (!pending.empty()) {
    const BindingProperty* value = pending.pop();
    if (value->kind_ == ValueKind::Collection) {
      const BindingProperty* elements = Elements(value->payload_);
      for (uint32_t i = 0; i < value->size_; ++i) {
        if (visit(elements[i])) return true;
      }
      continue;
    }
    for (const StructureNode* node = StructureTree::First(Root(value->payload_)); node;
         node = node->next) {
      if (visit(node->value)) return true;
    }
  }
  return false;
}

// Returns the root's arena, creating it on first use when the root has none yet.
ValueArena& BindingPropertyAccess::CreateArena(BindingProperty& root) {
  return BindingProperty::Impl::ArenaOf(root);
}

void BindingPropertyAccess::TooLarge() {
  throw std::length_error("value larger than 4 GiB");
}

// The field's value is cleared first, so its strings and nested containers go back to the arena
// before the node that holds them is freed.
void BindingPropertyAccess::DropField(BindingProperty& structure, StructureNode* node) {
  node->value.clear();
  BindingProperty::Impl::FreeNode(*structure.arena_, node);
}

// Only an empty structure may take a new node tree, so no existing fields are lost. count becomes
// size_, which the walks use as the number of fields.
void BindingPropertyAccess::SetFields(BindingProperty& structure, StructureNode* root,
                                      uint32_t count) {
  assert(structure.kind_ == ValueKind::Structure && structure.size_ == 0);
  structure.payload_ = BindingProperty::Impl::Address(root);
  structure.size_ = count;
}

// Non-structures yield null.
const StructureNode* BindingPropertyAccess::Fields(const BindingProperty& structure) {
  if (structure.kind_ != ValueKind::Structure) return nullptr;
  return BindingProperty::Impl::Root(structure.payload_);
}

// Names are indexed by the enum's numeric value, so their order must follow ValueKind. A value
// outside the table gives an empty view.
std::string_view ValueKindName(ValueKind kind) {
  static constexpr std::string_view kNames[] = {"empty",      "bool",     "signed", "unsigned",
                                                "float",      "string",   "blob",   "enum",
                                                "collection", "structure"};
  const auto index = static_cast<size_t>(kind);
  return index < std::size(kNames) ? kNames[index] : std::string_view();
}

// Only a root that owns its arena destroys it, and every block of the tree goes with it. Nested
// values own nothing and are released through their root.
BindingProperty::~BindingProperty() {
  if (ownsArena_ && arena_) ValueArena::Destroy(arena_);
}

// When no blocks are needed (scalars, empty strings and empty containers), the leaf is copied
// directly. Otherwise a fresh arena is made for the copy and destroyed again if the deep copy
// throws.
BindingProperty::BindingProperty(const BindingProperty& other) {
  if (!Impl::CopyAllocates(other)) {
    Impl::CopyLeaf(*this, other);
    if (Impl::IsContainer(kind_)) payload_ = 0;
    return;
  }
  arena_ = ValueArena::Create();
  try {
    Impl::Install(*this, Impl::Copy(other, arena_));
  } catch (...) {
    ValueArena::Destroy(arena_);
    throw;
  }
}

BindingProperty& BindingProperty::operator=(const BindingProperty& other) {
  if (this == &other) return *this;
  // The copy is built before the old payload is freed, so the source stays readable even when
  // releasing this value's payload would also release it.
  if (arena_ && other.arena_ == arena_) {
    // `other` is in this tree, maybe inside this value or around it.
    Impl::Replace(*this, Impl::Copy(other, arena_));
    return *this;
  }
  clear();
  // Only a copy that allocates needs the arena, so a root copying a scalar does not create one. In
  // that case arena_ may be null, and it is never used.
  ValueArena* arena = Impl::CopyAllocates(other) ? &Impl::ArenaOf(*this) : arena_;
  Impl::Install(*this, Impl::Copy(other, arena));
  return *this;
}

BindingProperty::BindingProperty(BindingProperty&& other) noexcept {
  // A root's whole tree, arena included, changes hands without copying, leaving `other` empty and
  // without an arena.
  if (other.ownsArena_) {
    Impl::Adopt(*this, other);
    return;
  }
  *this = other;
  other.clear();
}

BindingProperty& BindingProperty::operator=(BindingProperty&& other) noexcept {
  if (this == &other) return *this;
  // With two roots, this value's arena is destroyed and the other's is adopted whole.
  if (ownsArena_ && other.ownsArena_) {
    if (arena_) ValueArena::Destroy(arena_);
    arena_ = nullptr;
    Impl::Adopt(*this, other);
    return *this;
  }
  if (arena_ && other.arena_ == arena_) {
    // Within one tree the payload changes hands, unless this value lies
    // inside `other`: clearing the source then takes this value with it.
    if (!ownsArena_ && Impl::Contains(other, this)) {
      other.clear();
      return *this;
    }
    // Take empties the source's slot before the old payload is released, so if `other` lies inside
    // this value the release finds that slot empty.
    Impl::Replace(*this, Impl::Take(other));
    return *this;
  }
  *this = other;
  other.clear();
  return *this;
}

void BindingProperty::clear() {
  const Impl::Bits old = Impl::Take(*this);
  if (!Impl::OwnsBlocks(old)) return;
  // A root resets its arena in one step instead of walking the tree. A nested value walks and
  // frees only its own blocks.
  if (ownsArena_) {
    arena_->reset();  // every block of the arena is this tree's
  } else {
    Impl::Release(old, *arena_);
  }
}

bool BindingProperty::operator==(const BindingProperty& other) const {
  return Impl::Equal(*this, other);
}

// Returned by const lookups that miss, so callers always get a readable empty value.
const BindingProperty& BindingProperty::EmptyValue() {
  static const BindingProperty empty;
  return empty;
}

BindingProperty& BindingProperty::DiscardedValue() {
  // Per thread, since trees are not shared between threads; emptied on every
  // hand-out, so what an earlier caller wrote into it never shows.
  thread_local BindingProperty discarded;
  discarded.clear();
  return discarded;
}

// The message is copied because clearing the value frees any text it views. The value then becomes
// a structure that holds the message under "error".
void BindingResult::setFailure(std::string_view message) {
  const std::string text(message);  // it may be a text of this very value
  value.clear();
  success = false;
  value.field("error") = std::string_view(text);
}

// A successful result reports an empty message; a failed one reports the text of its "error"
// field.
std::string_view BindingResult::error() const {
  return success ? std::string_view() : value.find("error").asString();
}

}  // namespace Zorv
