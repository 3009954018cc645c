/*
 * Checks three command-line helpers against fixed cases. JoinArguments skips the program name and
 * empty arguments and joins the rest with one blank, keeping blanks inside them. ProgramPath gives
 * an absolute name of the running test binary. ProgramBaseName cuts a dot and three characters, of
 * any case, from the end.
 */
#include "platform/CommandLine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

namespace quillet {
namespace {

TEST(CommandLine, JoinsArgumentsWithSingleBlanks) {
  // The first case has no argv at all (argc 0), the second only the program name.
  const struct {
    std::vector<const char*> argv;
    std::string expected;
  } cases[] = {
      {{}, ""},
      {{"/opt/quillet/quillet"}, ""},
      {{"quillet", "hello", "world"}, "hello world"},
      {{"quillet", "a  b", "c"}, "a  b c"},
      {{"quillet", " lead", "trail "}, " lead trail "},
      {{"quillet", "", "x"}, "x"},
      {{"quillet", "x", "", "y", ""}, "x y"},
      {{"quillet", "", ""}, ""},
  };
  // The trace shows the first real argument, or "(none)" when argv holds no more than the program
  // name.
  for (const auto& c : cases)
    EXPECT_EQ(JoinArguments(static_cast<int>(c.argv.size()), c.argv.data()), c.expected)
        << "first argument: " << (c.argv.size() > 1 ? c.argv[1] : "(none)");
}

TEST(CommandLine, ProgramPathNamesTheRunningFile) {
  const std::string path = ProgramPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  // test_platform is this test binary, so the path must name it.
  EXPECT_TRUE(path.ends_with("/test_platform")) << path;
  struct stat st {};
  // stat shows the path exists and is a regular file, not a link or folder.
  ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(CommandLine, BaseNameDropsOnlyAThreeCharacterExtension) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"C:\\tools\\mailer.exe", "C:\\tools\\mailer"},
      {"/opt/quillet/quillet", "/opt/quillet/quillet"},
      {"/opt/quillet/quillet.bin", "/opt/quillet/quillet"},
      {"/opt/q/MAILER.EXE", "/opt/q/MAILER"},
      {"/opt/q/mailer.sh", "/opt/q/mailer.sh"},
      {"/opt/q/mailer.html", "/opt/q/mailer.html"},
      {"/opt/v1./bin", "/opt/v1./bin"},
      {"/opt/a.b/cd", "/opt/a.b/cd"},
      {"abc", "abc"},
      {"", ""},
  };
  // ".sh" and ".html" stay because only an ending of a dot and exactly three characters is cut.
  for (const auto& c : cases) EXPECT_EQ(ProgramBaseName(c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace quillet
