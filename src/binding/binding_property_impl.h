// BindingProperty::Impl: the payload plumbing shared by the value's files
// (binding_property.cpp for ownership, copying and equality,
// binding_property_scalars.cpp and binding_property_containers.cpp for the
// setters and accessors). Internal to pex_binding.
//
// A payload is detached from its value as Bits and installed again whole, so a
// new payload can be built before the old one is freed. The tree walks
// (Release, Copy, Equal, Contains) use a work stack and never recurse.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>

#include "binding/binding_property.h"
#include "binding/binding_property_access.h"
#include "binding/structure_tree.h"
#include "binding/value_arena.h"

namespace Zorv {

struct BindingProperty::Impl {
  // An element array is its capacity, padded to 8 bytes, then the elements.
  static constexpr size_t kArrayHeader = BindingPropertyAccess::kArrayHeader;

  static constexpr size_t ArrayBytes(uint32_t capacity) {
    return kArrayHeader + size_t{capacity} * sizeof(BindingProperty);
  }

  static constexpr bool IsContainer(ValueKind kind) {
    return kind == ValueKind::Collection || kind == ValueKind::Structure;
  }

  // Kinds whose payload may point into the arena.
  static constexpr bool HasStorage(ValueKind kind) {
    return kind == ValueKind::String || kind == ValueKind::Blob || IsContainer(kind);
  }

  static uint32_t CheckedSize(size_t size) {
    if (size > UINT32_MAX) throw std::length_error("value larger than 4 GiB");
    return static_cast<uint32_t>(size);
  }

  // A value's payload detached from the value.
  struct Bits {
    uint64_t payload;
    uint32_t size;
    ValueKind kind;
  };

  static Bits Take(BindingProperty& value) {
    const Bits bits{value.payload_, value.size_, value.kind_};
    value.payload_ = 0;
    value.size_ = 0;
    value.kind_ = ValueKind::Empty;
    return bits;
  }

  static void Install(BindingProperty& value, Bits bits) {
    value.payload_ = bits.payload;
    value.size_ = bits.size;
    value.kind_ = bits.kind;
  }

  // A payload that owns blocks of the arena.
  static bool OwnsBlocks(Bits bits) { return HasStorage(bits.kind) && bits.payload != 0; }

  // The arena of `value`'s tree, created by the root when it has none yet.
  static ValueArena& ArenaOf(BindingProperty& value) {
    if (!value.arena_) {
      assert(value.ownsArena_);
      value.arena_ = ValueArena::Create();
    }
    return *value.arena_;
  }

  static void InitChild(BindingProperty* slot, ValueArena* arena) {
    new (slot) BindingProperty();
    slot->arena_ = arena;
    slot->ownsArena_ = false;
  }

  static BindingProperty* Elements(uint64_t payload) {
    return reinterpret_cast<BindingProperty*>(reinterpret_cast<char*>(payload) + kArrayHeader);
  }
  static uint32_t Capacity(uint64_t payload) {
    if (payload == 0) return 0;
    uint32_t capacity;
    std::memcpy(&capacity, reinterpret_cast<void*>(payload), sizeof capacity);
    return capacity;
  }
  static StructureNode* Root(uint64_t payload) { return reinterpret_cast<StructureNode*>(payload); }
  static uint64_t Address(const void* block) { return reinterpret_cast<uintptr_t>(block); }

  static StructureNode* NewNode(ValueArena& arena, std::string_view key) {
    return BindingPropertyAccess::NewNode(arena, key);
  }

  static void FreeNode(ValueArena& arena, StructureNode* node) {
    if (!node->keyIsInline()) arena.deallocate(const_cast<char*>(node->text), node->keyLength);
    arena.deallocate(node, sizeof(StructureNode));
  }

  // Replaces `value`'s payload with `fresh`, then frees the old one. Built
  // first, freed last: `fresh` may have been made from parts of the old one.
  static void Replace(BindingProperty& value, Bits fresh) {
    const Bits old = Take(value);
    Install(value, fresh);
    if (OwnsBlocks(old)) Release(old, *value.arena_);
  }

  // Moves `from`'s whole tree, arena included, into the empty root `to`.
  static void Adopt(BindingProperty& to, BindingProperty& from) {
    to.arena_ = from.arena_;
    Install(to, Take(from));
    from.arena_ = nullptr;
  }

  // Sets an empty `to` to a copy of `from`, not a container. `to.arena_` is
  // the arena of the copy.
  static void CopyLeaf(BindingProperty& to, const BindingProperty& from) {
    to.kind_ = from.kind_;
    to.size_ = from.size_;
    to.payload_ = from.payload_;
    if ((from.kind_ == ValueKind::String || from.kind_ == ValueKind::Blob) && from.size_ > 0) {
      void* block = to.arena_->allocate(from.size_);
      std::memcpy(block, reinterpret_cast<const void*>(from.payload_), from.size_);
      to.payload_ = Address(block);
    }
  }

  // Whether copying `from` takes blocks from the arena.
  static bool CopyAllocates(const BindingProperty& from) {
    return HasStorage(from.kind_) && from.size_ > 0;
  }

  // Scalar and byte payloads (binding_property_scalars.cpp).
  static void SetScalar(BindingProperty& value, ValueKind kind, uint64_t bits);
  static void SetBytes(BindingProperty& value, ValueKind kind, const void* data, size_t size);

  // Resizes a collection's element array (binding_property_containers.cpp).
  // Elements move byte by byte: no value points at itself or at its slot.
  static void Grow(BindingProperty& value, uint32_t capacity);

  // The tree walks (binding_property.cpp).
  // Frees a detached payload.
  static void Release(Bits top, ValueArena& arena);
  // Sets an empty `to` (of an arena, when CopyAllocates(from)) to a deep copy
  // of `from`.
  static void CopyInto(BindingProperty& to, const BindingProperty& from);
  // A deep copy of `from` in `arena`, not yet attached to any value.
  static Bits Copy(const BindingProperty& from, ValueArena* arena);
  static bool LeafEqual(const BindingProperty& a, const BindingProperty& b);
  static bool Equal(const BindingProperty& left, const BindingProperty& right);
  // Whether `target` is a value somewhere below `tree`.
  static bool Contains(const BindingProperty& tree, const BindingProperty* target);
};

}  // namespace Zorv
