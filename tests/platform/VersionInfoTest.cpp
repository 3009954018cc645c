/*
 * Tests reading the version block embedded in the running program and looking up values in it by
 * path. ProgramBlock asks for the block's size, allocates that many bytes and reads the block into
 * them; QueryText then looks up a string by path and checks its counted length. The tests cover
 * the translation entry, the strings under it, the path syntax the query accepts, and paths that
 * carry no block.
 */
#include "platform/VersionInfo.h"

#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

#include "TempFolder.h"
#include "platform/CommandLine.h"
#include "platform/Format.h"

namespace quillet {
namespace {

std::vector<std::uint8_t> ProgramBlock() {
  const std::string program = ProgramPath();
  const std::uint32_t size = VersionInfoSize(program);
  EXPECT_GT(size, 0u);
  std::vector<std::uint8_t> block(size);
  EXPECT_TRUE(ReadVersionInfo(program, size, block.data()));
  return block;
}

// The text under path, or "<none>" when the block has no value there.
std::string QueryText(const std::vector<std::uint8_t>& block, const std::string& path) {
  const void* value = nullptr;
  std::uint32_t length = 0;
  if (!QueryVersionValue(block.data(), path, value, length)) return "<none>";
  const char* text = static_cast<const char*>(value);
  // String values are counted with their terminating zero, so the length must equal strlen plus
  // one.
  EXPECT_EQ(length, std::strlen(text) + 1) << path;
  return text;
}

TEST(VersionInfo, ShippedBlockThroughThePathsWithDoubledBackslashes) {
  const auto block = ProgramBlock();
  const void* value = nullptr;
  std::uint32_t length = 0;
  // The paths as written with two backslashes at each separator.
  ASSERT_TRUE(QueryVersionValue(block.data(), "\\\\VarFileInfo\\\\Translation", value, length));
  ASSERT_EQ(length, 4u);
  const auto* words = static_cast<const std::uint8_t*>(value);
  // The translation entry is two little-endian 16-bit words, assembled byte by byte: the language
  // first, then the code page.
  const unsigned language = words[0] | (words[1] << 8);
  const unsigned codePage = words[2] | (words[3] << 8);
  EXPECT_EQ(language, 0x0405u);
  EXPECT_EQ(codePage, 0x04E2u);

  // "%.4x" pads each word to four lowercase hex digits, so 0x0405 and 0x04E2 give "040504e2".
  const std::string path =
      Format("\\\\StringFileInfo\\\\%.4x%.4x\\\\FileVersion", language, codePage);
  EXPECT_EQ(path, "\\\\StringFileInfo\\\\040504e2\\\\FileVersion");
  EXPECT_EQ(QueryText(block, path), "11.9.18.5");
}

TEST(VersionInfo, QueryPathRules) {
  const auto block = ProgramBlock();
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"\\StringFileInfo\\040504E2\\FileVersion", "11.9.18.5"},
      {"\\stringfileinfo\\040504e2\\fileversion", "11.9.18.5"},
      {"StringFileInfo\\\\\\040504E2\\FileVersion\\", "11.9.18.5"},
      {"\\StringFileInfo\\040504E2\\FileDescription", "E-mail sender"},
      {"\\StringFileInfo\\040504E2\\ProductName", "Quillet"},
      {"\\StringFileInfo\\040504E2\\InternalName", "Quillet"},
      {"\\StringFileInfo\\040504E2\\OriginalFilename", "Quillet"},
      {"\\StringFileInfo\\040504E2\\ProductVersion", "1.0.0.0"},
      {"\\StringFileInfo\\040904B0\\FileVersion", "<none>"},
      {"\\StringFileInfo\\040504E2\\Comments", "<none>"},
      {"\\StringFileInfo\\040504E2", "<none>"},
      {"\\StringFileInfo\\040504E2\\FileVersion\\More", "<none>"},
      {"\\", "<none>"},
  };
  // The cases show that case is ignored, that a leading separator is optional, that runs of
  // backslashes and a trailing one act as one separator, and that a path stopping at a table,
  // naming another translation or going past a string gives no value.
  for (const auto& c : cases) EXPECT_EQ(QueryText(block, c.path), c.expected) << c.path;
}

TEST(VersionInfo, OnlyTheRunningProgramCarriesABlock) {
  test::TTempFolder folder;
  folder.Write("other", "no block here");
  std::uint8_t buffer[4096];
  // A plain file, a path that does not exist and a folder all report size 0 and fail to read.
  for (const std::string& other : {folder.File("other"), folder.File("missing"), folder.Path()}) {
    EXPECT_EQ(VersionInfoSize(other), 0u) << other;
    EXPECT_FALSE(ReadVersionInfo(other, sizeof buffer, buffer)) << other;
  }
  // Any path naming the program counts, and a buffer that is too small is refused.
  const std::string link = folder.File("link");
  ASSERT_EQ(::symlink(ProgramPath().c_str(), link.c_str()), 0);
  const std::uint32_t size = VersionInfoSize(link);
  EXPECT_GT(size, 0u);
  EXPECT_FALSE(ReadVersionInfo(link, size - 1, buffer));
}

}  // namespace
}  // namespace quillet
