/*
 * Counts what a stored resource costs and keeps the budget's running totals. HostResourceBytes
 * walks the tree with an explicit stack, adding each container's child count to one for the root.
 * Admit checks the path length, then the resource count for a new path only, then the byte total,
 * and records only when all pass; Release subtracts a path's recorded size.
 */
#include "zorv-host/resource_limits.h"

#include <vector>

namespace Zorv::Host {
namespace {

bool HasChildren(const BindingProperty& value) {
  return (value.kind() == ValueKind::Collection || value.kind() == ValueKind::Structure) &&
         value.size() != 0;
}

}  // namespace

size_t HostResourceBytes(const BindingProperty& value, size_t jsonBytes) {
  // Starts at 1 for the root; each container adds its children, so [[1,2],3] counts 1 + 2 + 2 = 5
  // values, 320 bytes beyond the JSON text.
  size_t values = 1;
  // Only collections and structures with children wait here, so a wide array
  // of scalars takes no room at all.
  std::vector<const BindingProperty*> open;
  if (HasChildren(value)) open.push_back(&value);
  while (!open.empty()) {
    const BindingProperty& node = *open.back();
    open.pop_back();
    values += node.size();
    if (node.kind() == ValueKind::Collection) {
      for (size_t i = 0; i < node.size(); ++i) {
        if (HasChildren(node.element(i))) open.push_back(&node.element(i));
      }
    } else {
      for (const BindingProperty::FieldEntry field : node.fields()) {
        if (HasChildren(field.value)) open.push_back(&field.value);
      }
    }
  }
  return jsonBytes + kHostResourceValueBytes * values;
}

std::string ResourceBudget::Admit(const std::string& path, const BindingProperty& value,
                                  size_t jsonBytes) {
  if (path.size() > kMaxHostResourcePathBytes) {
    return "a host resource path must be at most " + std::to_string(kMaxHostResourcePathBytes) +
           " bytes long";
  }
  const auto found = sizes_.find(path);
  const size_t previous = found == sizes_.end() ? 0 : found->second;
  // A replacement is not refused for the count, since it adds no path.
  if (found == sizes_.end() && sizes_.size() >= kMaxHostResources) {
    return "there are already " + std::to_string(kMaxHostResources) +
           " host resources stored over HTTP; delete one first";
  }
  const size_t bytes = HostResourceBytes(value, jsonBytes);
  // The old size comes off first so a replacement counts once: with 10 MB recorded, 4 MB of it at
  // this path, a 6 MB replacement makes 12 MB.
  const size_t total = bytes_ - previous + bytes;
  if (total > kMaxHostResourceBytes) {
    return "the host resources stored over HTTP would take " + std::to_string(total) +
           " bytes (their JSON text and " + std::to_string(kHostResourceValueBytes) +
           " bytes for each value), more than the " + std::to_string(kMaxHostResourceBytes) +
           " allowed";
  }
  sizes_[path] = bytes;
  bytes_ = total;
  return "";
}

void ResourceBudget::Release(const std::string& path) {
  const auto found = sizes_.find(path);
  if (found == sizes_.end()) return;
  // bytes_ stays the sum of the recorded sizes, so this subtraction cannot go below zero.
  bytes_ -= found->second;
  sizes_.erase(found);
}

}  // namespace Zorv::Host
