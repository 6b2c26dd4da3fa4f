// TempFolder: a fresh, empty folder under the test's temporary directory,
// removed with everything in it when the object goes away.
//
//   Zorv::Testing::TempFolder folder("file_manager");
//   WriteSomething(folder.path() + "/a.trec");
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace Zorv::Testing {

class TempFolder {
 public:
  // The folder is <test temporary directory><stem>.<unique suffix>, written
  // with "/" as its separator.
  explicit TempFolder(const std::string& stem = "pex") {
    const std::string prefix = testing::TempDir() + stem + ".";
    // Another process may take a name first: creating the folder is the claim,
    // and a name already taken means another try.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string candidate = prefix + UniqueSuffix();
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) {
        // Private to its owner, as mkdtemp makes it.
        std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, error);
        // With "/" between its parts on every system (Windows takes both):
        // the tests join names to it with "/", as the replay store does.
        path_ = std::filesystem::path(candidate).generic_string();
        return;
      }
      if (error && error != std::errc::file_exists)
        throw std::runtime_error("cannot create " + candidate + ": " + error.message());
    }
    throw std::runtime_error("no free folder name for " + prefix);
  }
  ~TempFolder() {
    std::error_code ignored;
    // Tests may leave read-only folders behind; open them up so removal works.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
      }
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  // Random per process, counted within it.
  static std::string UniqueSuffix() {
    static const uint32_t processPart = std::random_device{}();
    static std::atomic<uint32_t> counter{0};
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "%08x.%u", processPart, counter.fetch_add(1));
    return suffix;
  }

  std::string path_;
};

}  // namespace Zorv::Testing
