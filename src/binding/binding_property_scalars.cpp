/*
 * Keeps booleans, integers, doubles and enumerators inline in the 64-bit payload with a size of 0.
 * Strings and blobs are copied into the value's arena, with the block address as payload and the
 * byte count as size. Every setter goes through SetScalar or SetBytes, and these replace whatever
 * the property held. Each typed reader returns zero, false or empty when the stored kind differs,
 * so callers must check kind() to tell a stored zero from a mismatch.
 */
#include "binding/binding_property.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "binding/base64.h"
#include "binding/binding_property_impl.h"
#include "binding/value_arena.h"

// BindingProperty's scalar, string and blob payloads: the setters, the typed
// readers and the display text.

namespace Zorv {

void BindingProperty::Impl::SetScalar(BindingProperty& value, ValueKind kind, uint64_t bits) {
  // Only kinds that own arena bytes are cleared, so the old string or blob is released before the
  // payload is overwritten with plain bits.
  if (HasStorage(value.kind_)) value.clear();
  value.payload_ = bits;
  value.size_ = 0;
  value.kind_ = kind;
}

void BindingProperty::Impl::SetBytes(BindingProperty& value, ValueKind kind, const void* data,
                                     size_t size) {
  // A zero length allocates nothing and leaves the payload at 0; the readers test size_ and return
  // an empty view, never dereferencing it.
  const uint32_t length = CheckedSize(size);
  uint64_t payload = 0;
  if (length > 0) {
    void* block = ArenaOf(value).allocate(length);
    // The bytes are copied, so the caller's buffer need not outlive the property.
    std::memcpy(block, data, length);
    payload = Address(block);
  }
  Replace(value, Bits{payload, length, kind});
}

BindingProperty& BindingProperty::operator=(bool v) {
  Impl::SetScalar(*this, ValueKind::Bool, v ? 1 : 0);
  return *this;
}

BindingProperty& BindingProperty::operator=(int64_t v) {
  Impl::SetScalar(*this, ValueKind::Signed, static_cast<uint64_t>(v));
  return *this;
}

BindingProperty& BindingProperty::operator=(uint64_t v) {
  Impl::SetScalar(*this, ValueKind::Unsigned, v);
  return *this;
}

BindingProperty& BindingProperty::operator=(double v) {
  Impl::SetScalar(*this, ValueKind::Float, std::bit_cast<uint64_t>(v));
  return *this;
}

BindingProperty& BindingProperty::operator=(EnumValue v) {
  // The low half holds the value as unsigned and the high half holds the type id, e.g. value -1
  // with typeId 5 packs to 0x00000005FFFFFFFF.
  Impl::SetScalar(*this, ValueKind::Enum,
                  uint64_t{static_cast<uint32_t>(v.value)} | uint64_t{v.typeId} << 32);
  return *this;
}

BindingProperty& BindingProperty::operator=(std::string_view v) {
  Impl::SetBytes(*this, ValueKind::String, v.data(), v.size());
  return *this;
}

BindingProperty& BindingProperty::operator=(std::vector<uint8_t>&& v) {
  Impl::SetBytes(*this, ValueKind::Blob, v.data(), v.size());
  // Swapping with a fresh vector frees the moved-from buffer, whose bytes are already copied.
  std::vector<uint8_t>().swap(v);
  return *this;
}

BindingProperty& BindingProperty::setBlob(std::span<const uint8_t> bytes) {
  Impl::SetBytes(*this, ValueKind::Blob, bytes.data(), bytes.size());
  return *this;
}

std::string BindingProperty::displayText() const {
  switch (kind_) {
    case ValueKind::Bool:
      return asBool() ? "true" : "false";
    case ValueKind::Signed:
      return std::to_string(asSigned());
    case ValueKind::Unsigned:
      return std::to_string(asUnsigned());
    case ValueKind::Float: {
      // "%f" of the largest double is 316 characters.
      char text[330];
      // "%f" gives six decimals, e.g. 0.5 becomes "0.500000"; length excludes the terminator.
      const int length = std::snprintf(text, sizeof text, "%f", asDouble());
      return std::string(text, static_cast<size_t>(length));
    }
    case ValueKind::String:
      return std::string(asString());
    case ValueKind::Blob:
      return Base64Encode(asBlob());
    case ValueKind::Enum:
      // Only the numeric value is shown; the type id is dropped.
      return std::to_string(asEnum().value);
    default:
      return std::string();
  }
}

bool BindingProperty::asBool() const {
  return kind_ == ValueKind::Bool && payload_ != 0;
}

int64_t BindingProperty::asSigned() const {
  return kind_ == ValueKind::Signed ? static_cast<int64_t>(payload_) : 0;
}

uint64_t BindingProperty::asUnsigned() const {
  return kind_ == ValueKind::Unsigned ? payload_ : 0;
}

double BindingProperty::asDouble() const {
  return kind_ == ValueKind::Float ? std::bit_cast<double>(payload_) : 0.0;
}

std::string_view BindingProperty::asString() const {
  if (kind_ != ValueKind::String || size_ == 0) return std::string_view();
  return std::string_view(reinterpret_cast<const char*>(payload_), size_);
}

std::span<const uint8_t> BindingProperty::asBlob() const {
  if (kind_ != ValueKind::Blob || size_ == 0) return {};
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(payload_), size_);
}

EnumValue BindingProperty::asEnum() const {
  if (kind_ != ValueKind::Enum) return EnumValue{};
  // Casting through uint32_t restores the sign, e.g. a low half of 0xFFFFFFFF gives -1.
  return EnumValue{static_cast<int32_t>(static_cast<uint32_t>(payload_)),
                   static_cast<uint32_t>(payload_ >> 32)};
}

}  // namespace Zorv
