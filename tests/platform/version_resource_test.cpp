// The three version calls give the same answers on every system, whether they
// are the system's own or the project's reader: the versions of well-formed
// files, and none for the defects every reader refuses.
#include "platform/version_resource.h"

#include <gtest/gtest.h>

#ifdef _WIN32
// Not through <windows.h>, whose macros would rename the calls under test.
extern "C" __declspec(dllimport) unsigned __stdcall GetACP();
#endif

#include <array>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pe/pe_writer.h"
#include "support/temp_folder.h"

namespace Zorv::Platform {
namespace {

using Testing::PeDefect;
using Testing::PeOptions;

struct Versions {
  uint32_t fileMS, fileLS, productMS, productLS;
  bool operator==(const Versions&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Versions& v) {
  return out << std::hex << v.fileMS << "." << v.fileLS << " / " << v.productMS << "."
             << v.productLS;
}

// The calls in the order a caller makes them; none when any of them fails or
// the block holds no fixed file information.
std::optional<Versions> ReadVersions(const std::string& path) {
  const uint32_t size = GetFileVersionInfoSize(path);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> buffer(size);
  const void* value = nullptr;
  uint32_t length = 0;
  if (!GetFileVersionInfo(path, size, buffer.data()) ||
      !VerQueryValue(buffer.data(), size, "\\", &value, &length) ||
      length < sizeof(FixedFileInfo)) {
    return std::nullopt;
  }
  FixedFileInfo info;
  std::memcpy(&info, value, sizeof info);
  if (info.signature != kFixedFileInfoSignature) return std::nullopt;
  return Versions{info.fileVersionMS, info.fileVersionLS, info.productVersionMS,
                  info.productVersionLS};
}

TEST(VersionCalls, GiveTheVersionsOfMadeFilesOnEverySystem) {
  struct Case {
    const char* name;
    bool pe32Plus;
    std::array<uint16_t, 4> fileVersion, productVersion;
    PeDefect defect;
    std::optional<Versions> expected;
  };
  const Versions kGame{(14u << 16) | 3, (311u << 16) | 3581, 14u << 16, (65535u << 16) | 7};
  const Versions kZeros{0, 0, 0, 0};
  // clang-format off
  const Case cases[] = {
      {"PE32", false, {14, 3, 311, 3581}, {14, 0, 65535, 7}, PeDefect::None, kGame},
      {"PE32+", true, {14, 3, 311, 3581}, {14, 0, 65535, 7}, PeDefect::None, kGame},
      {"zeros", false, {0, 0, 0, 0}, {0, 0, 0, 0}, PeDefect::None, kZeros},
      {"largest", true, {65535, 65535, 65535, 65535}, {1, 2, 3, 4}, PeDefect::None,
       Versions{0xffffffff, 0xffffffff, (1u << 16) | 2, (3u << 16) | 4}},
      {"cut DOS header", false, {1, 0, 0, 0}, {1, 0, 0, 0}, PeDefect::TruncatedDosHeader, std::nullopt},
      {"no MZ", false, {1, 0, 0, 0}, {1, 0, 0, 0}, PeDefect::BadDosMagic, std::nullopt},
      {"no PE signature", true, {1, 0, 0, 0}, {1, 0, 0, 0}, PeDefect::BadPeSignature, std::nullopt},
      {"no version resource", false, {1, 0, 0, 0}, {1, 0, 0, 0}, PeDefect::NoVersionType, std::nullopt},
  };
  // clang-format on
  Testing::TempFolder folder("version_calls");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeOptions options;
    options.pe32Plus = c.pe32Plus;
    options.fileVersion = c.fileVersion;
    options.productVersion = c.productVersion;
    options.defect = c.defect;
    const std::string path = folder.path() + "/" + c.name + ".exe";
    ASSERT_TRUE(Testing::WritePeFile(path, options));
    EXPECT_EQ(ReadVersions(path), c.expected);
  }
  EXPECT_EQ(ReadVersions(folder.path() + "/missing.exe"), std::nullopt);
}

std::filesystem::path SystemPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The ANSI code page of the Windows calls; 0 where the calls are the project's.
unsigned AnsiCodePage() {
#ifdef _WIN32
  return ::GetACP();
#else
  return 0;
#endif
}

// A game folder named outside ASCII. Linux takes the name as given. The
// Windows calls take it written in the ANSI code page: a name that code page
// cannot write has no resource there, and in no case is the file read that
// the name's UTF-8 bytes would spell in that code page (the decoy, named as
// Windows-1252 reads those bytes).
TEST(VersionCalls, AFolderNamedOutsideAsciiNamesItsOwnFile) {
  struct Case {
    const char* what;
    std::string name;
    std::string decoy;
    bool inWindows1252;
  };
  const Case cases[] = {
      {"Latin", "caf\xc3\xa9", "caf\xc3\x83\xc2\xa9", true},
      {"emoji", "\xf0\x9f\x8e\xae", "\xc3\xb0\xc5\xb8\xc5\xbd\xc2\xae", false},
  };
  const unsigned codePage = AnsiCodePage();
  Testing::TempFolder folder("version_names");
  PeOptions game;
  game.fileVersion = {10, 5, 1, 2};
  PeOptions decoy;
  decoy.fileVersion = {9, 9, 9, 9};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written under ASCII names, then moved under their own.
    for (const auto& [name, options] : {std::pair{c.name, game}, std::pair{c.decoy, decoy}}) {
      const std::string made = folder.path() + "/made.exe";
      ASSERT_TRUE(Testing::WritePeFile(made, options));
      std::filesystem::create_directory(SystemPath(folder.path() + "/" + name));
      std::filesystem::rename(SystemPath(made), SystemPath(folder.path() + "/" + name + "/x.exe"));
    }
    const std::optional<Versions> read = ReadVersions(folder.path() + "/" + c.name + "/x.exe");
    const bool named = codePage == 0 || codePage == 65001u ||
                       (codePage == 1252 && c.inWindows1252);
    if (named) {
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->fileMS, (10u << 16) | 5);
    } else {
      EXPECT_EQ(read, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace Zorv::Platform
