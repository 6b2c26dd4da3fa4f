/*
 * Checks the reserved-name tests against one table. IsWindowsReservedFileName must give each
 * entry's answer on every system. IsReservedFileName gives that answer only in a Windows build and
 * reports no name as reserved anywhere else.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_name.h"

namespace Zorv::Platform {
namespace {

// One table row: a file name and whether the Windows rules reserve it.
struct NameCase {
  std::string name;
  bool reserved;
};

// Windows rules, checked on every system.
const std::vector<NameCase> kWindowsCases = {
    {"NA1-42.trec", false},
    {"con", true},
    {"CON", true},
    {"Con.trec", true},
    {"nul.tar.gz", true},
    {"NUL .trec", true},  // spaces before the extension are trimmed
    {"aux", true},
    {"PRN.x", true},
    {"conin$", true},
    {"CONOUT$.trec", true},
    {"COM1", true},
    {"com9.trec", true},
    {"LPT0", true},
    {"lpt5.txt", true},
    {"COM\xC2\xB9", true},  // superscript one
    {"LPT\xC2\xB3.trec", true},
    {"COM10", false},
    {"COM", false},
    {"LPTx", false},
    {"CONSOLE.trec", false},
    {"NULL", false},
    {"xcon", false},
    {"a.con", false},  // only the part before the first dot counts
    {".nul", false},
    {"trailing.", true},
    {"trailing ", true},
    {"...", true},
    {"inner . dot.trec", false},
    {" leading.trec", false},
    {"a<b", true},
    {"a>b", true},
    {"a:b", true},
    {"a\"b", true},
    {"a|b", true},
    {"a?b", true},
    {"a*b", true},
    {"tab\there", true},
    {std::string("nul\0x", 5), true},
    {"\x1f", true},
    {"del\x7f", false},
    {"\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.trec", false},
    {"", false},
};

TEST(WindowsReservedFileName, FollowsTheWindowsRules) {
  // Brackets around the name make leading and trailing spaces visible in the failure message.
  for (const NameCase& c : kWindowsCases) {
    EXPECT_EQ(IsWindowsReservedFileName(c.name), c.reserved) << "[" << c.name << "]";
  }
}

TEST(ReservedFileName, AppliesTheRulesOfThisSystemOnly) {
#ifdef _WIN32
  // Known at compile time; elsewhere it is false, so every expectation in the loop becomes "not
  // reserved".
  constexpr bool kWindows = true;
#else
  constexpr bool kWindows = false;
#endif
  for (const NameCase& c : kWindowsCases) {
    EXPECT_EQ(IsReservedFileName(c.name), kWindows && c.reserved) << "[" << c.name << "]";
  }
}

}  // namespace
}  // namespace Zorv::Platform
