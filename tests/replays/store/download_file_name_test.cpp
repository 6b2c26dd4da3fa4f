// GCC 12 with the sanitizers reports uninitialized members inside
// libstdc++'s regex compiler (a false positive); the expression is used
// here only as the reference the file-name reader is compared with.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "replays/store/download_file_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_name.h"

namespace Zorv::Client::Replays {
namespace {

// The file-name expression itself, for the short addresses of these tests.
std::optional<std::string> ByExpression(const std::string& url) {
  static const std::regex expression("^[^?#]*/([^?#/]+).*", std::regex::ECMAScript);
  std::smatch match;
  if (!std::regex_match(url, match, expression)) return std::nullopt;
  return match[1].str();
}

std::optional<std::string> Owned(std::optional<std::string_view> name) {
  if (!name) return std::nullopt;
  return std::string(*name);
}

// The expression's final ".*" also swallows a trailing "/", so it would name
// the folder before it ("b" for ".../a/b/"); an address that ends in a folder
// names no file, so those rows differ on purpose.
TEST(DownloadFileNameTest, TakesTheLastSegmentBeforeQueryOrFragmentAsTheExpressionDoes) {
  struct Case {
    std::string url;
    std::optional<std::string> name;
    std::optional<std::string> byExpression = name;
  };
  const std::vector<Case> cases = {
      {"https://cdn.example/a/b/PLAT1-123.trec?sig=1#x", "PLAT1-123.trec"},
      {"https://cdn.example/a/b/PLAT1-123.trec", "PLAT1-123.trec"},
      {"https://cdn.example/a/b/PLAT1-123.trec#frag/ment", "PLAT1-123.trec"},
      {"https://cdn.example/a/b/x.trec?next=/c/d.trec", "x.trec"},
      {"https://cdn.example/a/b/x?#?", "x"},
      {"https://cdn.example/a/b/", std::nullopt, "b"},
      {"https://cdn.example/a/b/?sig=1", std::nullopt, "b"},
      {"https://cdn.example/a/b/#x", std::nullopt, "b"},
      {"https://cdn.example/a/b//", std::nullopt, "b"},
      {"no-slash-at-all.trec", std::nullopt},
      {"?/x.trec", std::nullopt},
      {"/x", "x"},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"https://h/a/x.trec?line\nbreak", std::nullopt},
      {"https://h/a/x.trec#line\rbreak", std::nullopt},
      {"https://h/a/x\n.trec?sig", "x\n.trec"},
      {"https://h/a\n/x.trec", "x.trec"},
      {"https://h/a/..", ".."},
      {"https://h/a/C:\\x.trec", "C:\\x.trec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(Owned(ExtractDownloadFileName(c.url)), c.name);
    EXPECT_EQ(ByExpression(c.url), c.byExpression);
  }
}

TEST(DownloadFileNameTest, HandsOutOnlyPlainFileNames) {
  struct Case {
    std::string name;
    bool plain;
  };
  const std::vector<Case> cases = {
      {"NA1-42.trec", true},
      {"%2e%2e", true},
      {"...", true},
      {".hidden.trec", true},
      {"name with spaces.trec", true},
      {"\xc3\xa9t\xc3\xa9.trec", true},
      {"", false},
      {".", false},
      {"..", false},
      {"..\\..\\x.trec", false},
      {"a\\b", false},
      {"C:x.trec", false},
      {"x:", false},
      {std::string("x\0y", 3), false},
      {"x\ty", false},
      {"x\x1f", false},
      {"x\x7f", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A name the system reserves ("..." on Windows) is never plain.
    const bool plain = c.plain && !Platform::IsReservedFileName(c.name);
    EXPECT_EQ(IsPlainFileName(c.name), plain);
    const std::string url = "https://h/a/" + c.name + "?q";
    if (plain) {
      EXPECT_EQ(Owned(DownloadFileName(url)), c.name);
    } else {
      EXPECT_EQ(DownloadFileName(url), std::nullopt);
    }
  }
}

// Names that the system gives a meaning of its own (devices on Windows) are
// not handed out; elsewhere they are plain names like any other.
TEST(DownloadFileNameTest, NamesTheSystemReservesAreNotPlain) {
  for (const std::string name : {"NUL.trec", "com1.trec", "trailing.", "a*b.trec", "a|b"}) {
    SCOPED_TRACE(name);
    const bool reserved = Platform::IsReservedFileName(name);
    EXPECT_EQ(IsPlainFileName(name), !reserved);
    EXPECT_EQ(DownloadFileName("https://h/a/" + name + "?q").has_value(), !reserved);
  }
}

TEST(DownloadFileNameTest, MegabyteAddressesAreReadInOnePass) {
  const std::string segments(4 << 20, '/');
  EXPECT_EQ(Owned(DownloadFileName("https://h" + segments + "NA1-1.trec?" + segments)),
            "NA1-1.trec");
  EXPECT_EQ(DownloadFileName("https://h/" + std::string(4 << 20, '?')), std::nullopt);
}

}  // namespace
}  // namespace Zorv::Client::Replays
