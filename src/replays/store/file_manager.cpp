/*
 * Finds the replay files in the folder named by folder_ and feeds each one's metadata into the
 * MetadataStore. ScanAll first rebuilds entries_ from the folder listing, keeping only names of
 * the form platform-gameId.trec with a usable game id. It then reads each listed file's metadata
 * block through one shared buffer. When the block parses, it records the file's path and game
 * version with the store. A file whose name or metadata does not parse is logged and left out, and
 * the store is not told of it.
 */
#include "replays/store/file_manager.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <memory>
#include <vector>

#include "framework/module/api_registry.h"
#include "logging/log.h"
#include "platform/file_system.h"
#include "platform/folder_listing.h"
#include "replays/store/metadata_store.h"
#include "replays/store/trec_file.h"
#include "replays/store/trec_metadata.h"

namespace Zorv::Client::Replays {
namespace {

// Lowercase, so the case-folding comparison below can match against it byte by byte.
constexpr std::string_view kTrecExtension = ".trec";

// True when text ends in kTrecExtension with only ASCII letters A-Z folded to lowercase, so
// "X.TREC" and "x.Trec" pass; other bytes must match exactly, and a text shorter than the
// extension fails.
bool EndsWithExtensionIgnoringCase(std::string_view text) {
  if (text.size() < kTrecExtension.size()) return false;
  const std::string_view tail = text.substr(text.size() - kTrecExtension.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    const char c =
        tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
    if (c != kTrecExtension[i]) return false;
  }
  return true;
}

// strtoull over a run of decimal digits: too large a number reads as the largest value.
uint64_t ParseDecimal(std::string_view digits) {
  // value*10+digit would exceed kMax exactly when value > (kMax-digit)/10; e.g. for
  // 18446744073709551616 the last step finds 1844674407370955161 > 1844674407370955160 and returns
  // kMax. Callers pass only the digits 0 to 9.
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t value = 0;
  for (char c : digits) {
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return kMax;
    value = value * 10 + digit;
  }
  return value;
}

// Keeps what follows the last '/' or '\\', so a name carrying directory parts is parsed by its
// last component; a name without a separator comes back whole.
std::string_view FileNameOf(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

FileManager::FileManager(ApiRegistry& registry, std::shared_ptr<MetadataStore> store)
    : registry_(registry), store_(std::move(store)) {}

void FileManager::ScanAll() {
  // Set before listing, so it is true even when the folder is missing and nothing is found.
  scannedOnce_ = true;
  Log(LogLevel::Okay, kLogGEN, "FileManager: scanning for trec files");
  ListTrecFiles();
  // One buffer of kTrecReadBufferSize per scan, reused for every file.
  std::vector<char> buffer(kTrecReadBufferSize, '\0');
  for (const TrecFileEntry& entry : entries_) {
    CacheMetadataFromFile(buffer, entry.gameId, entry.path);
  }
}

void FileManager::ListTrecFiles() {
  entries_.clear();
  // A folder that is missing or not a directory leaves entries_ empty instead of failing.
  if (!Platform::IsDirectory(folder_)) return;
  std::string path = folder_;
  // Appends a separator only when missing, so "/replays" and "/replays/" both give the prefix
  // "/replays/"; prefixLength marks where each file name starts.
  if (!path.ends_with('/')) path.push_back('/');
  const size_t prefixLength = path.size();
  Platform::ListRegularFiles(
      folder_, [](std::string_view name) { return name.ends_with(kTrecExtension); },
      [&](std::string_view name) {
        // Only names ParseTrecFileName accepts become entries, and of the parsed pair only the
        // game id is kept.
        if (auto parsed = ParseTrecFileName(FileNameOf(name))) {
          // Cut back to the folder prefix before each append so the one string serves every entry.
          path.resize(prefixLength);
          path.append(name);
          entries_.push_back(TrecFileEntry{path, parsed->second});
        }
      });
}

std::optional<std::pair<std::string, uint64_t>> FileManager::ParseTrecFileName(
    std::string_view name) {
  // "^([^-]+)-(\d+)\.trec$", ignoring case: the first hyphen ends the platform id.
  const size_t hyphen = name.find('-');
  // For "NA1-42.trec": hyphen is 3, digitsEnd is 6 and positions 4..5 hold "42", so it is shaped.
  // "-42.trec" (hyphen 0), "NA1-.trec" (no digits) and "NA1-4x.trec" fail, and so does
  // "A-B-1.trec", whose first hyphen leaves "B-1" as the digit run.
  const bool shaped = [&] {
    if (hyphen == 0 || hyphen == std::string_view::npos) return false;
    if (!EndsWithExtensionIgnoringCase(name)) return false;
    const size_t digitsEnd = name.size() - kTrecExtension.size();
    if (digitsEnd <= hyphen + 1) return false;
    for (size_t i = hyphen + 1; i < digitsEnd; ++i) {
      if (name[i] < '0' || name[i] > '9') return false;
    }
    return true;
  }();
  // %.*s takes an int precision and a string_view need not end in NUL, so the length is clamped to
  // INT_MAX and an empty view, whose data may be null, prints as "".
  const int shownLength = static_cast<int>(std::min<size_t>(name.size(), INT_MAX));
  const char* shown = name.empty() ? "" : name.data();
  if (!shaped) {
    Log(LogLevel::Warn, kLogDBG,
        "FileManager: failed to extract platform and gameId from trec '%.*s'", shownLength, shown);
    return std::nullopt;
  }
  const uint64_t gameId =
      ParseDecimal(name.substr(hyphen + 1, name.size() - kTrecExtension.size() - hyphen - 1));
  // Zero is refused, and so is the maximum, which ParseDecimal also returns for any digit run too
  // large for 64 bits.
  if (gameId == 0 || gameId == std::numeric_limits<uint64_t>::max()) {
    Log(LogLevel::Warn, kLogDBG, "FileManager: ignoring trec with invalid game ID '%.*s'",
        shownLength, shown);
    return std::nullopt;
  }
  return std::make_pair(std::string(name.substr(0, hyphen)), gameId);
}

void FileManager::CacheMetadataFromFile(std::span<char> readBuffer, uint64_t gameId,
                                        const std::string& path) {
  // A file that cannot be read has had its one WARN line; only a block that
  // was read, empty or not, goes to the parser (which names an empty one).
  std::optional<std::string> text = ReadMetadataBlock(path, readBuffer);
  const std::optional<Api::TrecFileMetadata> metadata =
      text ? ParseTrecMetadata(path, *text) : std::nullopt;
  const auto id = static_cast<unsigned long long>(gameId);
  // Unreadable and unparsable files both end here, leaving the store unchanged.
  if (!metadata) {
    Log(LogLevel::Warn, kLogDBG,
        "FileManager: reading metadata from trec for game '%llu' at path '%s' failed", id,
        path.c_str());
    return;
  }
  Log(LogLevel::Okay, kLogDBG | kLogXTR,
      "FileManager: reading metadata from trec game '%llu' at path '%s' succeeded", id,
      path.c_str());
  Log(LogLevel::Okay, kLogDBG | kLogXTR,
      "FileManager: caching metadata for Replay gameId '%llu', gameVersion '%s', trecPath '%s'", id,
      metadata->gameVersion.c_str(), path.c_str());
  // Creates the game's record if needed and recomputes its state; an empty gameVersion from the
  // metadata keeps whatever version the store already knows.
  store_->SetTrecPathForGame(gameId, path, metadata->gameVersion);
}

std::string FileManager::ReadMetadataText(const std::string& path,
                                          std::span<char> readBuffer) const {
  return Replays::ReadMetadataText(path, readBuffer);
}

std::optional<Api::TrecFileMetadata> FileManager::ParseTrecMetadata(std::string_view path,
                                                                    std::string_view text) const {
  // Hands the registry's type information to the parser along with the path and the text.
  return Replays::ParseTrecMetadata(registry_.types(), path, text);
}

}  // namespace Zorv::Client::Replays
