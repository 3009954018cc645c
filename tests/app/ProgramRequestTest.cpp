#include "app/ProgramRequest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "TempFolder.h"

namespace quillet {
namespace {

// An open descriptor, closed on destruction.
class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

TProgramRequest Request(std::vector<const char*> arguments, int inputFd) {
  arguments.insert(arguments.begin(), "quillet");
  return ReadProgramRequest(static_cast<int>(arguments.size()), arguments.data(), inputFd);
}

// A pipe that holds bytes and whose writing end is closed, as after "printf ... | quillet".
int PipeWith(const std::string& bytes) {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  const bool written = ::write(ends[1], bytes.data(), bytes.size()) ==
                       static_cast<ssize_t>(bytes.size());
  ::close(ends[1]);
  if (!written) {
    ::close(ends[0]);
    return -1;
  }
  return ends[0];
}

TEST(ProgramRequest, OptionsCountOnlyAsTheOnlyArgument) {
  const TFd devNull(::open("/dev/null", O_RDONLY));
  const struct {
    std::vector<const char*> arguments;
    TProgramAction action;
    const char* body;
  } cases[] = {
      {{"--help"}, TProgramAction::Help, ""},
      {{"-h"}, TProgramAction::Help, ""},
      {{"--version"}, TProgramAction::Version, ""},
      {{"-V"}, TProgramAction::Version, ""},
      {{"--help", "me"}, TProgramAction::Run, "--help me"},
      {{"x", "-V"}, TProgramAction::Run, "x -V"},
      {{"--HELP"}, TProgramAction::Run, "--HELP"},
      {{"-v"}, TProgramAction::Run, "-v"},
      {{"--", "--help"}, TProgramAction::Run, "--help"},
      {{"--", "-V", "", "--"}, TProgramAction::Run, "-V --"},
      {{"a", "--", "b"}, TProgramAction::Run, "a -- b"},
      {{"--"}, TProgramAction::Run, ""},
      {{}, TProgramAction::Run, ""},
  };
  for (const auto& c : cases) {
    const TProgramRequest request = Request(c.arguments, devNull.Get());
    const std::string first = c.arguments.empty() ? "(none)" : c.arguments[0];
    EXPECT_EQ(request.Action, c.action) << first;
    EXPECT_EQ(request.Body, c.body) << first;
  }
}

TEST(ProgramRequest, PipeIsTheBodyOnlyWithoutArguments) {
  const struct {
    std::vector<const char*> arguments;
    std::string input;
    std::string body;
  } cases[] = {
      {{}, "line 1\nline 2\n", "line 1\nline 2\n"},
      {{}, std::string("a\0b\r\n", 5), std::string("a\0b\r\n", 5)},
      {{}, "", ""},  // empty input: as without arguments, the settings window
      {{"--"}, "piped", "piped"},
      {{"args"}, "piped", "args"},
  };
  for (const auto& c : cases) {
    const TFd input(PipeWith(c.input));
    ASSERT_GE(input.Get(), 0);
    const TProgramRequest request = Request(c.arguments, input.Get());
    EXPECT_EQ(request.Action, TProgramAction::Run) << c.input;
    EXPECT_EQ(request.Body, c.body) << c.input;
  }
}

TEST(ProgramRequest, RegularFileIsReadUpToTenMebibytes) {
  test::TTempFolder folder;
  const std::string limit(MaxInputBodyBytes, 'x');
  for (const std::string& content : {std::string("from a file\n"), limit, limit + "y"}) {
    const TFd input(::open(folder.Write("input", content).c_str(), O_RDONLY));
    const TProgramRequest request = Request({}, input.Get());
    if (content.size() > MaxInputBodyBytes) {
      EXPECT_EQ(request.Action, TProgramAction::Fail);
      EXPECT_EQ(request.Body, "");
      EXPECT_EQ(request.Error,
                "quillet: the body on standard input is larger than 10 MiB (10485760 bytes); "
                "nothing was sent");
    } else {
      EXPECT_EQ(request.Action, TProgramAction::Run);
      EXPECT_TRUE(request.Body == content) << "a body of " << request.Body.size() << " bytes";
    }
  }
}

TEST(ProgramRequest, AnswersPrintTheirTextAndGiveTheExitStatus) {
  const struct {
    TProgramRequest request;
    int status;
    const char* out;
    const char* errors;
  } cases[] = {
      {{TProgramAction::Version, "", ""}, 0, "quillet 11.9.18.5\n", ""},
      {{TProgramAction::Fail, "", "quillet: too much"}, 1, "", "quillet: too much\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, errors;
    EXPECT_EQ(AnswerProgramRequest(c.request, out, errors), c.status) << c.out << c.errors;
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(errors.str(), c.errors);
  }

  std::ostringstream out, errors;
  EXPECT_EQ(AnswerProgramRequest({TProgramAction::Help, "", ""}, out, errors), 0);
  EXPECT_TRUE(out.str().starts_with("Usage: quillet")) << out.str();
  EXPECT_EQ(errors.str(), "");
}

TEST(ProgramRequest, UsageNamesTheFilesInUse) {
  test::TTempFolder folder;
  const std::string usage = UsageText(folder.File("mailer.bin"));
  EXPECT_NE(usage.find("\nSettings: " + folder.File("mailer.Ini") + "\n"), std::string::npos)
      << usage;
  EXPECT_NE(usage.find("\nLog:      " + folder.File("mailer") + "_YYMM.log"), std::string::npos)
      << usage;
}

}  // namespace
}  // namespace quillet
