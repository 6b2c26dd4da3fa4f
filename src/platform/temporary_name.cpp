/*
 * Builds temporary file names inside a folder, and cuts a path down to its folder part;
 * ReplaceFile uses both for its temporary file.
 */
#include "platform/temporary_name.h"

#include <atomic>
#include <cstdint>

#include "platform/clock.h"
#include "platform/process.h"

namespace Zorv::Platform {
namespace {

uint64_t Mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

}  // namespace

std::string TemporaryFileName(const std::string& folder) {
  static std::atomic<uint64_t> counter{0};
  constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // The counter makes calls within one nanosecond differ. The process id, shifted left, sets
  // processes apart in the high bits.
  uint64_t bits = Mix(static_cast<uint64_t>(MonotonicNanoseconds()) ^ (CurrentProcessId() << 40) ^
                      counter.fetch_add(1));
  std::string name = folder + ".pex-";
  // Eight base-36 digits are taken from the low end of the mixed value.
  for (int i = 0; i < 8; ++i, bits /= 36) name.push_back(kDigits[bits % 36]);
  return name + ".part";
}

std::string FolderPartOf(const std::string& path, const char* separators) {
  const size_t separator = path.find_last_of(separators);
  // The separator is kept: "a/b/c" gives "a/b/". A path without one gives the empty text, which
  // puts the name in the current folder.
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

}  // namespace Zorv::Platform
