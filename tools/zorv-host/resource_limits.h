// ResourceBudget: the limits on host resources that HTTP clients store, kept
// by the HTTP front beside the host's ResourceTable.
//
//   ResourceBudget budget;  // one per front, used on the host thread
//   // PUT <path> with a JSON body, once the body has parsed as `value`:
//   if (std::string refusal = budget.Admit(path, value, body.size()); !refusal.empty())
//     return Failure(413, refusal);  // nothing stored, nothing recorded
//   resources.SetResourceValue(path, std::move(value));
//   // DELETE <path>, whether or not the table had it:
//   budget.Release(path);
//
// Promises, for what the front stored through Admit and has not released:
// - at most kMaxHostResources paths;
// - at most kMaxHostResourceBytes bytes in all, as HostResourceBytes counts
//   them: the JSON text as received plus kHostResourceValueBytes for each
//   value of the tree. The text alone is no measure of memory: a tree holds
//   24 to 60 bytes for each value besides its strings, so 16 MiB of "[0,0,...]"
//   or of nested brackets holds 400 to 500 MB;
// - no path longer than kMaxHostResourcePathBytes bytes.
// A replacement counts as its new size in place of the old one (the count
// stays), so a shrinking replacement is always admitted while a growing one
// must fit; a release frees its path's room at once.
//
// What it does not count: resources set by others, the workspace loader's
// at start (bounded by the workspace file), the game client's watch phase
// and any the plug-in stores through its calls (bounded by what the plug-in
// does). The budget learns only what the front tells it: a resource the front
// stored that the plug-in later removes still counts until the front releases
// it, and one the plug-in grows counts at the size the front stored. A PUT
// over a path that someone else set counts as a new resource from then on.
//
// Not synchronized: use it where the table is used, on the host thread.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "binding/binding_property.h"

namespace Zorv::Host {

// At most this many resources stored over HTTP, and this many bytes of them
// as HostResourceBytes counts them; no resource path longer than this.
inline constexpr size_t kMaxHostResources = 1000;
inline constexpr size_t kMaxHostResourceBytes = 64 * 1024 * 1024;
inline constexpr size_t kMaxHostResourcePathBytes = 1024;
// What each value of a resource's tree counts besides the JSON text: at least
// what the tree holds for a value (24 bytes, 48 in a collection grown by
// doubling, a 64-byte node for a structure's field, about 60 for each level
// of nested brackets).
inline constexpr size_t kHostResourceValueBytes = 64;

// `jsonBytes` plus kHostResourceValueBytes for each value of `value`'s tree,
// the root, elements and fields at any depth included. Walks the tree without
// recursion.
size_t HostResourceBytes(const BindingProperty& value, size_t jsonBytes);

class ResourceBudget {
 public:
  // Answers "" and records `path` at HostResourceBytes(value, jsonBytes)
  // (replacing what was recorded there) when it fits the limits; otherwise
  // answers why not and records nothing:
  // - "a host resource path must be at most 1024 bytes long"
  // - "there are already 1000 host resources stored over HTTP; delete one
  //   first" (for a path not recorded yet)
  // - "the host resources stored over HTTP would take <n> bytes (their JSON
  //   text and 64 bytes for each value), more than the 67108864 allowed"
  std::string Admit(const std::string& path, const BindingProperty& value, size_t jsonBytes);
  // Forgets `path`; nothing happens when it was not recorded.
  void Release(const std::string& path);

  size_t Count() const { return sizes_.size(); }
  size_t Bytes() const { return bytes_; }

 private:
  std::map<std::string, size_t, std::less<>> sizes_;
  size_t bytes_ = 0;
};

}  // namespace Zorv::Host
