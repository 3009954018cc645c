// The Debian packages: built with CPack from this build, their file lists and Depends lines, and
// the program unpacked from them (dpkg-deb -x) into a temporary root, run without a display and
// on a private virtual display against a real SMTP server on 127.0.0.1.

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "PrivateDisplay.h"
#include "SmtpTestServer.h"
#include "TempFolder.h"
#include "platform/Format.h"

#if !defined(QUILLET_BINARY_DIR) || !defined(QUILLET_CPACK) || !defined(QUILLET_PROGRAM) || \
    !defined(QUILLET_WINDOW_MODULE)
#error "QUILLET_BINARY_DIR, QUILLET_CPACK, QUILLET_PROGRAM and QUILLET_WINDOW_MODULE must be defined"
#endif

namespace quillet {
namespace {

using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

constexpr bool ModuleBuilt = QUILLET_WINDOW_MODULE;

// The packages of this build, made afresh in a temporary folder.
class Packages : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto made = test::RunProgram(
        {QUILLET_CPACK, "--config", std::string(QUILLET_BINARY_DIR) + "/CPackConfig.cmake",
         "-B", folder_.File("packages")},
        100000);
    ASSERT_EQ(made.ExitStatus, 0) << made.Output << made.Errors;
    for (const auto& entry : fs::directory_iterator(folder_.File("packages")))
      if (entry.path().extension() == ".deb") debs_.push_back(entry.path().string());
    std::sort(debs_.begin(), debs_.end());
  }

  // The package file whose name starts with name + "_".
  std::string Deb(const std::string& name) const {
    for (const std::string& deb : debs_)
      if (fs::path(deb).filename().string().starts_with(name + "_")) return deb;
    return "";
  }

  static std::string Field(const std::string& deb, const std::string& field) {
    const auto r = test::RunProgram({"/usr/bin/dpkg-deb", "-f", deb, field});
    EXPECT_EQ(r.ExitStatus, 0) << r.Errors;
    std::string value = r.Output;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  // The files (not folders) that the package holds, sorted.
  static Lines Files(const std::string& deb) {
    const auto r = test::RunProgram({"/usr/bin/dpkg-deb", "--contents", deb});
    EXPECT_EQ(r.ExitStatus, 0) << r.Errors;
    Lines files;
    for (const std::string& line : SplitLines(r.Output))
      if (!line.empty() && line[0] != 'd') files.push_back(line.substr(line.rfind(' ') + 1));
    std::sort(files.begin(), files.end());
    return files;
  }

  // The package names of a Depends line, without versions.
  static Lines DependedNames(const std::string& depends) {
    Lines names;
    std::size_t at = 0;
    while (at < depends.size()) {
      const std::size_t end = depends.find_first_of(",|", at);
      std::string item = depends.substr(at, end == std::string::npos ? std::string::npos : end - at);
      item = item.substr(item.find_first_not_of(' '));
      names.push_back(item.substr(0, item.find_first_of(" (")));
      at = end == std::string::npos ? depends.size() : end + 1;
    }
    return names;
  }

  test::TTempFolder folder_;
  Lines debs_;
};

// True while the program file itself still needs Qt (readelf's NEEDED entries).
bool ProgramLinksQt() {
  const auto r = test::RunProgram({"/usr/bin/readelf", "--dynamic", QUILLET_PROGRAM});
  return r.Output.find("libQt6") != std::string::npos;
}

TEST_F(Packages, HoldTheirFilesAndDependOnTheirLibraries) {
  const std::string program = Deb("quillet");
  ASSERT_FALSE(program.empty()) << testing::PrintToString(debs_);
  EXPECT_EQ(Field(program, "Package"), "quillet");
  EXPECT_EQ(Field(program, "Version"), "11.9.18.5");
  EXPECT_EQ(Files(program), (Lines{"./usr/bin/quillet", "./usr/share/man/man1/quillet.1"}));
  const Lines depends = DependedNames(Field(program, "Depends"));
  for (const char* needed : {"libsodium23", "libssl3"})
    EXPECT_NE(std::find(depends.begin(), depends.end(), needed), depends.end())
        << needed << " missing in " << testing::PrintToString(depends);

  const std::string window = Deb("quillet-window");
  EXPECT_EQ(window.empty(), !ModuleBuilt) << testing::PrintToString(debs_);
  if (!window.empty()) {
    EXPECT_EQ(Files(window), (Lines{"./usr/lib/quillet/quillet-window.so",
                                    "./usr/share/applications/quillet.desktop"}));
    const Lines windowDepends = DependedNames(Field(window, "Depends"));
    for (const char* needed : {"quillet", "qt6-qpa-plugins", "libqt6widgets6"})
      EXPECT_NE(std::find(windowDepends.begin(), windowDepends.end(), needed),
                windowDepends.end())
          << needed << " missing in " << testing::PrintToString(windowDepends);
  }

  // A server installs quillet without anything of Qt or X.
  if (ProgramLinksQt())
    GTEST_SKIP() << "the quillet program still links Qt itself, so its package depends on Qt "
                    "until the window moves into its module";
  for (const std::string& name : depends)
    EXPECT_TRUE(name.find("qt") == std::string::npos && !name.starts_with("libx") &&
                !name.starts_with("libwayland") && !name.starts_with("libgl"))
        << name << " in quillet's Depends";
}

TEST_F(Packages, UnpackedProgramSendsWithoutADisplayAndWithItsWindow) {
  const std::string root = folder_.File("root");
  for (const std::string& deb : debs_) {
    const auto r = test::RunProgram({"/usr/bin/dpkg-deb", "-x", deb, root});
    ASSERT_EQ(r.ExitStatus, 0) << deb << ": " << r.Errors;
  }
  const std::string program = root + "/usr/bin/quillet";
  ASSERT_TRUE(fs::exists(program));

  test::TSmtpTestServer server;
  server.Start();
  // The unpacked folder is the test's own and so writable: the settings sit beside the program.
  folder_.Write("root/usr/bin/quillet.Ini",
                Format("[Cfg]\nHost=127.0.0.1\nPort=%d\nUser=tester\nPass=TestPass-1\n"
                       "From=from@test\nTo=to@test\nSubj=unpacked\n",
                       server.Port()));
  test::TChildOptions options;
  options.OutputFile = folder_.File("stdout");
  options.ErrorFile = folder_.File("stderr");
  options.Environment = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                         "XDG_DATA_HOME=" + folder_.File("data")};
  {
    // --verbose: the log on standard output, which is no terminal here.
    test::TChildProcess run({program, "--verbose", "without", "a", "display"}, options);
    ASSERT_TRUE(run.Wait(30000)) << folder_.Read("stdout");
    EXPECT_EQ(run.ExitStatus(), 0) << folder_.Read("stderr");
  }
  ASSERT_TRUE(server.WaitForMessages(1));
  EXPECT_TRUE(server.Message(0).Data.ends_with("\r\n\r\nwithout a display\r\n"));
  EXPECT_NE(folder_.Read("stdout").find(">> Sent result = OK <<"), std::string::npos);

  // With a display the window shows: from the module beside the unpacked program's folder.
  test::TPrivateDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start: " << display.Errors();
  options.Environment.push_back("DISPLAY=" + display.Name());
  {
    test::TChildProcess run({program, "with", "the", "window"}, options);
    EXPECT_TRUE(display.WaitForWindow(run, "Quillet")) << folder_.Read("stderr");
    ASSERT_TRUE(run.Wait(30000));
    EXPECT_EQ(run.ExitStatus(), 0) << folder_.Read("stderr");
  }
  ASSERT_TRUE(server.WaitForMessages(2));
  EXPECT_TRUE(server.Message(1).Data.ends_with("\r\n\r\nwith the window\r\n"));
  EXPECT_EQ(server.MessageCount(), 2u);
}

}  // namespace
}  // namespace quillet
