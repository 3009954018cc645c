// The Debian packages: built with CPack from this build, their file lists and control fields,
// lintian's verdict on them, what they install beside the program (documentation, manual page,
// icon, desktop entry), and the program unpacked from them (dpkg-deb -x) into a temporary root,
// run without a display and on a private virtual display against a real SMTP server on
// 127.0.0.1.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "PrivateDisplay.h"
#include "SmtpTestServer.h"
#include "TempFolder.h"
#include "platform/Format.h"

#if !defined(QUILLET_SOURCE_DIR) || !defined(QUILLET_BINARY_DIR) || !defined(QUILLET_CPACK) || \
    !defined(QUILLET_PROGRAM) || !defined(QUILLET_WINDOW_MODULE)
#error "QUILLET_SOURCE_DIR, QUILLET_BINARY_DIR, QUILLET_CPACK, QUILLET_PROGRAM and QUILLET_WINDOW_MODULE must be defined"
#endif

namespace quillet {
namespace {

using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

constexpr bool ModuleBuilt = QUILLET_WINDOW_MODULE;

// The sizes at which the hicolor icon theme holds the program's icon as PNG, beside the SVG.
constexpr int IconSizes[] = {16, 24, 32, 48, 64, 128, 256};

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
  // Both packages unpacked (dpkg-deb -x) into one folder; returns it.
  std::string Unpacked() {
    const std::string root = folder_.File("root");
    for (const std::string& deb : debs_) {
      const auto r = test::RunProgram({"/usr/bin/dpkg-deb", "-x", deb, root});
      EXPECT_EQ(r.ExitStatus, 0) << deb << ": " << r.Errors;
    }
    return root;
  }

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
  EXPECT_EQ(Files(program), (Lines{"./usr/bin/quillet", "./usr/share/doc/quillet/README.md.gz",
                                   "./usr/share/doc/quillet/changelog.gz",
                                   "./usr/share/doc/quillet/copyright",
                                   "./usr/share/man/man1/quillet.1.gz"}));
  // Every TLS connection checks the server's certificate against the system's trust store.
  EXPECT_EQ(Field(program, "Recommends"), "ca-certificates");
  const Lines depends = DependedNames(Field(program, "Depends"));
  for (const char* needed : {"libsodium23", "libssl3"})
    EXPECT_NE(std::find(depends.begin(), depends.end(), needed), depends.end())
        << needed << " missing in " << testing::PrintToString(depends);

  const std::string window = Deb("quillet-window");
  EXPECT_EQ(window.empty(), !ModuleBuilt) << testing::PrintToString(debs_);
  if (!window.empty()) {
    Lines files = {"./usr/lib/quillet/quillet-window.so",
                   "./usr/share/applications/quillet.desktop",
                   "./usr/share/doc/quillet-window/changelog.gz",
                   "./usr/share/doc/quillet-window/copyright",
                   "./usr/share/icons/hicolor/scalable/apps/quillet.svg",
                   "./usr/share/lintian/overrides/quillet-window"};
    for (int size : IconSizes)
      files.push_back(Format("./usr/share/icons/hicolor/%dx%d/apps/quillet.png", size, size));
    std::sort(files.begin(), files.end());
    EXPECT_EQ(Files(window), files);
    const Lines windowDepends = DependedNames(Field(window, "Depends"));
    for (const char* needed : {"quillet", "qt6-qpa-plugins", "libqt6widgets6"})
      EXPECT_NE(std::find(windowDepends.begin(), windowDepends.end(), needed),
                windowDepends.end())
          << needed << " missing in " << testing::PrintToString(windowDepends);
  }

  // The token client and its HTTPS library come in a package of their own.
  const std::string oauth = Deb("quillet-oauth");
  ASSERT_FALSE(oauth.empty()) << testing::PrintToString(debs_);
  EXPECT_EQ(Files(oauth), (Lines{"./usr/lib/quillet/quillet-oauth.so",
                                 "./usr/share/doc/quillet-oauth/changelog.gz",
                                 "./usr/share/doc/quillet-oauth/copyright"}));
  const Lines oauthDepends = DependedNames(Field(oauth, "Depends"));
  for (const char* needed : {"quillet", "libcurl4"})
    EXPECT_NE(std::find(oauthDepends.begin(), oauthDepends.end(), needed), oauthDepends.end())
        << needed << " missing in " << testing::PrintToString(oauthDepends);
  for (const std::string& name : depends) EXPECT_EQ(name.find("curl"), std::string::npos) << name;

  // A server installs quillet without anything of Qt or X.
  if (ProgramLinksQt())
    GTEST_SKIP() << "the quillet program still links Qt itself, so its package depends on Qt "
                    "until the window moves into its module";
  for (const std::string& name : depends)
    EXPECT_TRUE(name.find("qt") == std::string::npos && !name.starts_with("libx") &&
                !name.starts_with("libwayland") && !name.starts_with("libgl"))
        << name << " in quillet's Depends";
}

// Debian's own check of a package: no error and no warning, and with the pedantic and the
// informational tags shown, no binary short of the hardening of Debian's builds and no override
// left that silences nothing. Overrides with their reasons are in packaging/*.lintian-overrides.
TEST_F(Packages, LintianFindsNoErrorWarningOrMissingHardening) {
  ASSERT_FALSE(debs_.empty());
  Lines command = {"/usr/bin/lintian", "--pedantic", "--display-info"};
  command.insert(command.end(), debs_.begin(), debs_.end());
  const auto r = test::RunProgram(command, 110000);
  ASSERT_FALSE(r.TimedOut);
  // Exit status 2 is lintian failing to run, not a verdict on the packages.
  ASSERT_NE(r.ExitStatus, 2) << r.Output << r.Errors;
  Lines faults;
  for (const std::string& line : SplitLines(r.Output))
    if (line.starts_with("E: ") || line.starts_with("W: ") ||
        line.find(": hardening-") != std::string::npos ||
        line.find(": unused-override ") != std::string::npos)
      faults.push_back(line);
  EXPECT_TRUE(faults.empty()) << "lintian says:\n" << r.Output << r.Errors;
}

// The gzip stream's text, or "" after a failed test when it is no gzip stream.
std::string Gunzipped(const std::string& file) {
  const auto r = test::RunProgram({"/usr/bin/gzip", "-dc", file});
  EXPECT_EQ(r.ExitStatus, 0) << file << ": " << r.Errors;
  return r.Output;
}

// A file of the source tree, as it is.
std::string SourceFile(const std::string& name) {
  std::ifstream in(std::string(QUILLET_SOURCE_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(Packages, DocumentTheProgramEachWithLicenceAndChangelog) {
  const std::string root = Unpacked();
  const std::string version = Field(Deb("quillet"), "Version");
  EXPECT_EQ(Gunzipped(root + "/usr/share/man/man1/quillet.1.gz"), SourceFile("docs/quillet.1"));
  EXPECT_EQ(Gunzipped(root + "/usr/share/doc/quillet/README.md.gz"), SourceFile("README.md"));
  Lines packages = {"quillet", "quillet-oauth"};
  if (ModuleBuilt) packages.push_back("quillet-window");
  for (const std::string& package : packages) {
    const std::string doc = root + "/usr/share/doc/" + package;
    // The newest entry is this very version: a new version needs its entry first.
    EXPECT_TRUE(Gunzipped(doc + "/changelog.gz").starts_with("quillet (" + version + ") "))
        << package;
    EXPECT_EQ(folder_.Read("root/usr/share/doc/" + package + "/copyright"),
              SourceFile("packaging/debian/copyright"));
  }
}

TEST_F(Packages, WindowHasItsIconInTheIconThemeAndNoLdconfigCalls) {
  if (!ModuleBuilt) GTEST_SKIP() << "the window module is not built here";
  Unpacked();
  const std::string desktop = folder_.Read("root/usr/share/applications/quillet.desktop");
  EXPECT_NE(desktop.find("\nIcon=quillet\n"), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("\nKeywords="), std::string::npos) << desktop;

  const std::string icons = "root/usr/share/icons/hicolor/";
  EXPECT_EQ(folder_.Read(icons + "scalable/apps/quillet.svg"), SourceFile("packaging/quillet.svg"));
  for (int size : IconSizes) {
    // A PNG's width and height are the 4-byte big-endian numbers at bytes 16 and 20.
    const std::string png = folder_.Read(icons + Format("%dx%d/apps/quillet.png", size, size));
    ASSERT_GE(png.size(), 24u) << size;
    EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n")) << size;
    const auto number = [&png](std::size_t at) {
      std::uint32_t n = 0;
      for (std::size_t i = at; i < at + 4; ++i) n = n << 8 | static_cast<unsigned char>(png[i]);
      return n;
    };
    EXPECT_EQ(number(16), static_cast<std::uint32_t>(size));
    EXPECT_EQ(number(20), static_cast<std::uint32_t>(size));
  }

  // A private module in /usr/lib/quillet needs no ldconfig run: no maintainer script calls it.
  for (const std::string package : {"quillet-window", "quillet-oauth"}) {
    const std::string control = folder_.File("control-" + package);
    const auto r = test::RunProgram({"/usr/bin/dpkg-deb", "--control", Deb(package), control});
    ASSERT_EQ(r.ExitStatus, 0) << r.Errors;
    for (const std::string script : {"preinst", "postinst", "prerm", "postrm"}) {
      if (fs::exists(control + "/" + script)) {
        EXPECT_EQ(folder_.Read("control-" + package + "/" + script).find("ldconfig"),
                  std::string::npos)
            << package << " " << script;
      }
    }
  }
}

TEST_F(Packages, BinariesAreStrippedOfSymbolsDebugInformationAndCompilerNotes) {
  const std::string root = Unpacked();
  Lines binaries = {root + "/usr/bin/quillet", root + "/usr/lib/quillet/quillet-oauth.so"};
  if (ModuleBuilt) binaries.push_back(root + "/usr/lib/quillet/quillet-window.so");
  for (const std::string& binary : binaries) {
    const auto r = test::RunProgram({"/usr/bin/readelf", "--section-headers", "--wide", binary});
    ASSERT_EQ(r.ExitStatus, 0) << binary << ": " << r.Errors;
    for (const char* section : {" .symtab ", " .debug_", " .comment ", " .note "})
      EXPECT_EQ(r.Output.find(section), std::string::npos) << section << " in " << binary;
  }
}

TEST_F(Packages, UnpackedProgramSendsWithoutADisplayAndWithItsWindow) {
  const std::string root = Unpacked();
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
