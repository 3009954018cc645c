/*
 * Tests ReadProgramRequest, which turns the arguments and an input descriptor into a
 * TProgramRequest (action, body, settings file, window and output mode, failure status and text),
 * and AnswerProgramRequest and UsageText, which print the answers and the usage. Request puts the
 * program name in front, so each case lists only its arguments. PipeWith hands each case a pipe
 * already filled and with its writer closed, so a read sees the end of input instead of waiting.
 * Most tests walk a table of cases and tag each failure with the first argument or the input.
 */
#include "app/ProgramRequest.h"

#include <chrono>
#include <fcntl.h>
#include <future>
#include <thread>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "TempFolder.h"

namespace quillet {
namespace {

// An open descriptor, closed on destruction.
class TFd {
 public:
  // Takes ownership of fd; a negative value, as from a failed open or PipeWith, is left unclosed.
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is deleted so that only one object closes a given descriptor.
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// The vector is taken by value, so putting "quillet" in front leaves the case table unchanged; the
// count includes that name, so {"-V"} arrives as two entries.
TProgramRequest Request(std::vector<const char*> arguments, int inputFd) {
  arguments.insert(arguments.begin(), "quillet");
  return ReadProgramRequest(static_cast<int>(arguments.size()), arguments.data(), inputFd);
}

// A pipe that holds bytes and whose writing end is closed, as after "printf ... | quillet".
int PipeWith(const std::string& bytes) {
  // Nothing reads while this writes, so the bytes must fit in what the pipe can buffer; every case
  // here is a few bytes.
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  const bool written = ::write(ends[1], bytes.data(), bytes.size()) ==
                       static_cast<ssize_t>(bytes.size());
  ::close(ends[1]);
  // A short write closes the reading end too and returns -1, which the callers reject with
  // ASSERT_GE.
  if (!written) {
    ::close(ends[0]);
    return -1;
  }
  return ends[0];
}

TEST(ProgramRequest, OptionsComeFirstAndTheRestIsTheBody) {
  // An empty input, so a case without arguments gets an empty body; the case {"--", "-V", "",
  // "--"} shows that an empty argument adds no blank to the joined body.
  const TFd devNull(::open("/dev/null", O_RDONLY));
  const struct {
    std::vector<const char*> arguments;
    TProgramAction action;
    const char* body;
    // Cases that leave out the trailing fields expect these defaults.
    const char* settingsFile = "";
    bool noWindow = false;
    TOutputMode output = TOutputMode::Normal;
  } cases[] = {
      {{"--help"}, TProgramAction::Help, ""},
      {{"-h"}, TProgramAction::Help, ""},
      {{"--version"}, TProgramAction::Version, ""},
      {{"-V"}, TProgramAction::Version, ""},
      {{"--help", "me"}, TProgramAction::Help, ""},
      {{"--no-window", "-V", "x"}, TProgramAction::Version, ""},
      // Options end at the first argument that is none.
      {{"x", "-V"}, TProgramAction::Run, "x -V"},
      {{"Load", "is", "-5"}, TProgramAction::Run, "Load is -5"},
      {{"-"}, TProgramAction::Run, "-"},
      {{"-", "--help"}, TProgramAction::Run, "- --help"},
      {{"--", "--help"}, TProgramAction::Run, "--help"},
      {{"--", "-V", "", "--"}, TProgramAction::Run, "-V --"},
      {{"a", "--", "b"}, TProgramAction::Run, "a -- b"},
      {{"--"}, TProgramAction::Run, ""},
      {{}, TProgramAction::Run, ""},
      {{"--settings", "my.ini", "hi"}, TProgramAction::Run, "hi", "my.ini"},
      {{"-C", "my.ini", "hi"}, TProgramAction::Run, "hi", "my.ini"},
      {{"--settings=/etc/a b.ini", "hi"}, TProgramAction::Run, "hi", "/etc/a b.ini"},
      {{"-Cmy.ini"}, TProgramAction::Run, "", "my.ini"},
      {{"--no-window", "--verbose", "x"}, TProgramAction::Run, "x", "", true, TOutputMode::Verbose},
      {{"--verbose", "--quiet", "--", "-x"}, TProgramAction::Run, "-x", "", false, TOutputMode::Quiet},
  };
  for (const auto& c : cases) {
    const TProgramRequest request = Request(c.arguments, devNull.Get());
    // A label for failure messages; indexing an empty argument list would be undefined.
    const std::string first = c.arguments.empty() ? "(none)" : c.arguments[0];
    EXPECT_EQ(request.Action, c.action) << first;
    EXPECT_EQ(request.Body, c.body) << first;
    EXPECT_EQ(request.SettingsFile, c.settingsFile) << first;
    EXPECT_EQ(request.NoWindow, c.noWindow) << first;
    EXPECT_EQ(request.Output, c.output) << first;
  }
}

// A mistake in the options sends nothing: not even standard input is read.
TEST(ProgramRequest, AnUnknownOptionOrAMissingArgumentIsWrongUse) {
  // Only unknown options carry this hint; a --settings without FILE gets a message of its own.
  const std::string unknown = " (put -- before a body that begins with -)";
  const struct {
    std::vector<const char*> arguments;
    std::string error;
  } cases[] = {
      {{"-x"}, "quillet: unknown option -x" + unknown},
      {{"--bogus", "body"}, "quillet: unknown option --bogus" + unknown},
      {{"-s", "subject"}, "quillet: unknown option -s" + unknown},
      {{"--HELP"}, "quillet: unknown option --HELP" + unknown},
      {{"-hV"}, "quillet: unknown option -hV" + unknown},
      {{"--no-window=yes", "x"}, "quillet: unknown option --no-window=yes" + unknown},
      {{"--verbose", "-v"}, "quillet: unknown option -v" + unknown},
      {{"--settings"}, "quillet: option --settings needs FILE"},
      {{"-C"}, "quillet: option --settings needs FILE"},
      {{"--settings=", "x"}, "quillet: option --settings needs FILE"},
  };
  for (const auto& c : cases) {
    // A fresh pipe holding the five bytes "piped" for each case.
    const TFd input(PipeWith("piped"));
    ASSERT_GE(input.Get(), 0);
    const TProgramRequest request = Request(c.arguments, input.Get());
    // Indexing [0] is valid because every case here has at least one argument.
    EXPECT_EQ(request.Action, TProgramAction::Fail) << c.arguments[0];
    EXPECT_EQ(request.FailStatus, TExitStatus::esUsage) << c.arguments[0];
    EXPECT_EQ(request.Error, c.error);
    // All five bytes still being readable shows that a failed request left standard input unread.
    char left[8] = {};
    EXPECT_EQ(::read(input.Get(), left, sizeof left), 5) << c.arguments[0];
  }
}

TEST(ProgramRequest, PipeIsTheBodyOnlyWithoutArguments) {
  const struct {
    std::vector<const char*> arguments;
    std::string input;
    std::string body;
    // With {"args"} and empty input the body comes from the arguments and the pipe is not read, so
    // NothingToSend stays false.
    bool nothingToSend;  // the input held no text: a job that printed nothing
  } cases[] = {
      {{}, "line 1\nline 2\n", "line 1\nline 2\n", false},
      {{}, std::string("a\0b\r\n", 5), std::string("a\0b\r\n", 5), false},
      {{}, "", "", true},
      {{}, " \t\r\n\n  \n", "", true},
      {{}, "\n x\n", "\n x\n", false},
      {{}, "\f", "\f", false},  // a byte that is no blank is text
      {{"--"}, "piped", "piped", false},
      {{"--"}, "\n", "", true},
      {{"--no-window", "--quiet"}, "piped", "piped", false},  // options alone are no body
      {{"args"}, "piped", "args", false},
      {{"args"}, "", "args", false},  // not read
  };
  for (const auto& c : cases) {
    const TFd input(PipeWith(c.input));
    ASSERT_GE(input.Get(), 0);
    const TProgramRequest request = Request(c.arguments, input.Get());
    EXPECT_EQ(request.Action, TProgramAction::Run) << c.input;
    EXPECT_EQ(request.Body, c.body) << c.input;
    EXPECT_EQ(request.NothingToSend, c.nothingToSend) << c.input;
  }
}

// A writer that keeps the pipe open without writing more does not hold a stop: the body is what
// came so far.
TEST(ProgramRequest, AStopEndsTheWaitForMoreInput) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // The reading end is owned here; the writing end belongs to the thread, so the pipe stays open
  // and a plain read would wait.
  const TFd input(ends[0]);
  ASSERT_EQ(::write(ends[1], "so far", 6), 6);
  // The writer goes after 20 s at the latest, so that a read the stop cannot end still ends.
  std::promise<void> done;
  // The thread waits on the promise for up to 20 s; set_value below wakes it early, so join does
  // not take the full 20 s.
  std::thread writer([&done, end = ends[1]] {
    done.get_future().wait_for(std::chrono::seconds(20));
    ::close(end);
  });
  // The stop fires after 100 ms, which is meant to end the wait and keep "so far" as the body.
  const TStopSource stop = TStopSource::After(100);
  const char* const argv[] = {"quillet"};
  const auto started = std::chrono::steady_clock::now();
  const TProgramRequest request = ReadProgramRequest(1, argv, input.Get(), stop.Token());
  const auto took = std::chrono::steady_clock::now() - started;
  // The writer is released before join; in the other order, join would wait out the whole 20 s.
  done.set_value();
  writer.join();
  // Expected after 0.1 s; the bound is far above it.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(request.Action, TProgramAction::Run);
  EXPECT_EQ(request.Body, "so far");
  EXPECT_FALSE(request.NothingToSend);
}

TEST(ProgramRequest, RegularFileIsReadUpToTenMebibytes) {
  test::TTempFolder folder;
  // MaxInputBodyBytes is 10485760 (10 MiB); limit + "y" is one byte over and must fail with
  // nothing read into Body.
  const std::string limit(MaxInputBodyBytes, 'x');
  for (const std::string& content : {std::string("from a file\n"), limit, limit + "y"}) {
    const TFd input(::open(folder.Write("input", content).c_str(), O_RDONLY));
    const TProgramRequest request = Request({}, input.Get());
    if (content.size() > MaxInputBodyBytes) {
      EXPECT_EQ(request.Action, TProgramAction::Fail);
      EXPECT_EQ(request.FailStatus, TExitStatus::esDataError);
      EXPECT_EQ(request.Body, "");
      EXPECT_EQ(request.Error,
                "quillet: the body on standard input is larger than 10 MiB (10485760 bytes); "
                "nothing was sent");
    } else {
      EXPECT_EQ(request.Action, TProgramAction::Run);
      // EXPECT_TRUE with == keeps a 10 MiB body out of the failure message, which would be printed
      // if EXPECT_EQ failed.
      EXPECT_TRUE(request.Body == content) << "a body of " << request.Body.size() << " bytes";
    }
  }
  // An empty file and one holding only line ends are both Run requests with nothing to send.
  for (const std::string& content : {std::string(), std::string("\n\n")}) {
    const TFd input(::open(folder.Write("input", content).c_str(), O_RDONLY));
    const TProgramRequest request = Request({}, input.Get());
    EXPECT_EQ(request.Action, TProgramAction::Run);
    EXPECT_TRUE(request.NothingToSend) << content.size() << " bytes";
  }
}

TEST(ProgramRequest, AnswersPrintTheirTextAndGiveTheExitStatus) {
  TProgramRequest version;
  version.Action = TProgramAction::Version;
  TProgramRequest tooMuch;
  tooMuch.Action = TProgramAction::Fail;
  tooMuch.Error = "quillet: too much";
  // esDataError is expected to come out as exit status 65, with the error line written to the
  // error stream followed by a newline.
  tooMuch.FailStatus = TExitStatus::esDataError;
  const struct {
    TProgramRequest request;
    int status;
    const char* out;
    const char* errors;
  } cases[] = {
      {version, 0, "quillet 11.9.18.5\n", ""},
      {tooMuch, 65, "", "quillet: too much\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, errors;
    EXPECT_EQ(AnswerProgramRequest(c.request, out, errors), c.status) << c.out << c.errors;
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(errors.str(), c.errors);
  }

  std::ostringstream out, errors;
  TProgramRequest help;
  help.Action = TProgramAction::Help;
  EXPECT_EQ(AnswerProgramRequest(help, out, errors), 0);
  // Only the start of the help text is fixed; the rest is checked by the usage tests below.
  EXPECT_TRUE(out.str().starts_with("Usage: quillet")) << out.str();
  EXPECT_EQ(errors.str(), "");
}

TEST(ProgramRequest, UsageNamesTheFilesInUse) {
  test::TTempFolder folder;
  // The usage names files derived from the program's path: mailer.bin gives mailer.Ini for the
  // settings and mailer_YYMM.log for the log.
  const std::string usage = UsageText(folder.File("mailer.bin"));
  EXPECT_NE(usage.find("\nSettings: " + folder.File("mailer.Ini") + "\n"), std::string::npos)
      << usage;
  EXPECT_NE(usage.find("\nLog:      " + folder.File("mailer") + "_YYMM.log"), std::string::npos)
      << usage;
}

// Every variable the display check reads is named, so that one can see why a window was or was
// not shown.
TEST(ProgramRequest, UsageNamesEveryVariableThatDecidesOnAWindow) {
  test::TTempFolder folder;
  const std::string usage = UsageText(folder.File("quillet"));
  // The pattern allows no capital letter or underscore on either side of the name, so DISPLAY
  // found only inside WAYLAND_DISPLAY does not count as DISPLAY.
  for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
                           "XDG_SESSION_TYPE", "QT_QPA_PLATFORM", "QT_QPA_PLATFORM_PLUGIN_PATH",
                           "QT_PLUGIN_PATH"})
    EXPECT_TRUE(std::regex_search(usage, std::regex(std::string("(^|[^A-Z_])") + name + "($|[^A-Z_])")))
        << name;
}

// The usage text lists every option of the table, with its short form and argument, and every
// exit status with its meaning.
TEST(ProgramRequest, UsageListsEveryOptionAndExitStatus) {
  test::TTempFolder folder;
  const std::string usage = UsageText(folder.File("quillet"));
  for (const TProgramOption& option : ProgramOptions()) {
    // An option with a short form gives "-C, --settings FILE"; one without gets four blanks in
    // place of "-C, ", lining it up under the others, e.g. "    --verbose".
    std::string forms = option.Short != 0 ? std::string("-") + option.Short + ", " : "    ";
    forms += option.Name + (option.Argument ? std::string(" ") + option.Argument : "");
    const size_t at = usage.find("\n  " + forms + " ");
    ASSERT_NE(at, std::string::npos) << forms << "\n" << usage;
    // The help text is searched for from the option's line onward, not only within that line.
    EXPECT_NE(usage.find(option.Help, at), std::string::npos) << forms;
  }
  for (const TExitStatusRow& row : ExitStatusTable) {
    const size_t at = usage.find("\n  " + std::to_string(ExitCode(row.Status)) + " ");
    ASSERT_NE(at, std::string::npos) << row.When << "\n" << usage;
    // The line runs from just after the newline to the next one, and it must end with the meaning
    // of that status.
    const std::string line = usage.substr(at + 1, usage.find('\n', at + 1) - at - 1);
    EXPECT_TRUE(line.ends_with(std::string(" ") + row.When)) << line;
  }
}

}  // namespace
}  // namespace quillet
