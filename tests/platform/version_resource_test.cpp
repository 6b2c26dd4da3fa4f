// The three version calls give the same answers on every system, whether they
// are the system's own or the project's reader: the versions of well-formed
// files, and none for the defects every reader refuses.
#include "platform/version_resource.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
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

}  // namespace
}  // namespace Zorv::Platform
