/*
 * Builds and looks up the two container kinds. A collection's elements sit in one arena array
 * whose header stores its capacity, and append doubles that capacity as the array fills. A
 * structure's fields are nodes in a StructureTree, searched by name and walked in key order
 * through each node's next link. Turning a value into either kind first clears whatever it held.
 */
#include "binding/binding_property.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "binding/binding_property_impl.h"
#include "binding/structure_tree.h"
#include "binding/value_arena.h"

// BindingProperty's collections and structures: element arrays and their
// growth, fields by name, and the walk over a structure's fields.

namespace Zorv {

namespace {

// The capacity of the first array made by append; growth doubles it after that.
constexpr uint32_t kFirstCapacity = 2;

}  // namespace

// Allocates the first array or reallocates the current one, then writes the new capacity into its
// header. The root's arena is created here if it has none.
void BindingProperty::Impl::Grow(BindingProperty& value, uint32_t capacity) {
  ValueArena& arena = ArenaOf(value);
  const uint32_t old = Capacity(value.payload_);
  void* block = value.payload_ == 0 ? arena.allocate(ArrayBytes(capacity))
                                    : arena.reallocate(reinterpret_cast<void*>(value.payload_),
                                                       ArrayBytes(old), ArrayBytes(capacity));
  std::memcpy(block, &capacity, sizeof capacity);
  value.payload_ = Address(block);
}

void BindingProperty::makeCollection() {
  if (kind_ == ValueKind::Collection) return;
  clear();
  kind_ = ValueKind::Collection;
}

void BindingProperty::reserve(size_t count) {
  makeCollection();
  // The array is sized exactly to count and never shrinks. A count above UINT32_MAX throws
  // length_error.
  if (count > Impl::Capacity(payload_)) Impl::Grow(*this, Impl::CheckedSize(count));
}

size_t BindingProperty::size() const {
  return Impl::IsContainer(kind_) ? size_ : 0;
}

const BindingProperty& BindingProperty::element(size_t index) const {
  if (kind_ != ValueKind::Collection || index >= size_) return EmptyValue();
  return Impl::Elements(payload_)[index];
}

BindingProperty& BindingProperty::element(size_t index) {
  // Writes through a missing index land in the per-thread discarded value and are lost.
  if (kind_ != ValueKind::Collection || index >= size_) return DiscardedValue();
  return Impl::Elements(payload_)[index];
}

BindingProperty& BindingProperty::append() {
  makeCollection();
  const uint32_t capacity = Impl::Capacity(payload_);
  // Capacity goes 0 → 2 → 4 → 8 and so on. Once it passes UINT32_MAX / 2 (2147483647) it jumps to
  // UINT32_MAX, and appending to a full array of that capacity throws.
  if (size_ == capacity) {
    if (capacity == UINT32_MAX) throw std::length_error("collection of 2^32 elements");
    Impl::Grow(*this, capacity == 0               ? kFirstCapacity
                      : capacity > UINT32_MAX / 2 ? UINT32_MAX
                                                  : capacity * 2);
  }
  BindingProperty* element = Impl::Elements(payload_) + size_;
  Impl::InitChild(element, arena_);
  ++size_;
  return *element;
}

void BindingProperty::makeStructure() {
  if (kind_ == ValueKind::Structure) return;
  clear();
  kind_ = ValueKind::Structure;
}

BindingProperty& BindingProperty::field(std::string_view name) {
  if (kind_ != ValueKind::Structure) {
    // The name may be this value's own text, which makeStructure() frees.
    if (Impl::OwnsBlocks(Impl::Bits{payload_, size_, kind_})) {
      const std::string copy(name);
      makeStructure();
      return field(copy);
    }
    makeStructure();
  }
  StructureNode* root = Impl::Root(payload_);
  StructureTree::Path path;
  if (StructureNode* found = StructureTree::Search(root, name, path)) return found->value;
  if (size_ == UINT32_MAX) throw std::length_error("structure of 2^32 fields");
  StructureNode* node = Impl::NewNode(Impl::ArenaOf(*this), name);
  // Link may rebalance the tree and change its root, so the payload is rewritten afterwards.
  StructureTree::Link(root, path, node);
  payload_ = Impl::Address(root);
  ++size_;
  // Nodes never move, so the returned reference stays valid until the field is dropped or the
  // structure is cleared.
  return node->value;
}

const BindingProperty& BindingProperty::find(std::string_view name) const {
  if (kind_ != ValueKind::Structure) return EmptyValue();
  const StructureNode* node = StructureTree::Find(Impl::Root(payload_), name);
  return node ? node->value : EmptyValue();
}

bool BindingProperty::has(std::string_view name) const {
  return kind_ == ValueKind::Structure && StructureTree::Find(Impl::Root(payload_), name);
}

BindingProperty::FieldIterator BindingProperty::FieldRange::begin() const {
  if (owner->kind_ != ValueKind::Structure) return FieldIterator();
  return FieldIterator(StructureTree::First(Impl::Root(owner->payload_)));
}

BindingProperty::FieldEntry BindingProperty::FieldIterator::operator*() const {
  return FieldEntry{node_->name(), node_->value};
}

// Advances along the key-ordered node list.
BindingProperty::FieldIterator& BindingProperty::FieldIterator::operator++() {
  node_ = node_->next;
  return *this;
}

}  // namespace Zorv
