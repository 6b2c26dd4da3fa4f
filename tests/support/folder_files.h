// Whole files and folder listings for tests that check what a folder holds.
//
//   Zorv::Testing::WriteFile(folder + "/NA1-42.trec", bytes);
//   EXPECT_EQ(Zorv::Testing::ReadFile(folder + "/NA1-42.trec"), bytes);
//   EXPECT_EQ(Zorv::Testing::Listing(folder), (std::set<std::string>{"NA1-42.trec"}));
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>

namespace Zorv::Testing {

// The file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every name in `folder`, sorted; none when it cannot be listed.
inline std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

}  // namespace Zorv::Testing
