/*
 * Tests start-up, save and the guards that keep an attempt from being made, all through
 * TScriptedShell over a TMemoryForm and a TFakeClock, with the program path in a temporary folder.
 * StartUp derives the names of the settings and log files from the program path and uses the
 * per-user XDG folders when the program's folder is not writable. It loads the settings file into
 * the form's fields and takes a body from the command line, which makes the run headless with its
 * first attempt a second later. SaveSettings writes the fields back with the password protected
 * and leaves the file as it was when it fails. A settings file that cannot be used, unknown keys,
 * or a command from a file others could change are logged and keep tmr1Timer from calling Attempt.
 */
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "FakeClock.h"
#include "FileSizeLimit.h"
#include "LogText.h"
#include "ScopedEnvironment.h"
#include "ScriptedShell.h"
#include "TempFolder.h"
#include "Unprivileged.h"
#include "app/MemoryForm.h"
#include "platform/CommandLine.h"
#include "platform/IniProfile.h"
#include "platform/PasswordProtection.h"

namespace quillet {
namespace {

using test::TEnvironment;
using test::TFakeClock;
using test::TScriptedShell;
using test::TTempFolder;

// The fake clock starts here: log lines are stamped with its time of day, and log names carry its
// two-digit year and month.
const TDateTime Jan31 = EncodeDateTime(2025, 1, 31, 14, 5, 9, 0);

// A program file in a temporary folder, with its settings file beside it.
class StartUp : public ::testing::Test {
 protected:
  std::string Program() const { return folder_.File("quillet"); }
  std::string Settings() const { return folder_.File("quillet.Ini"); }
  // A fresh shell on the fixture's form and clock; commandLine holds the joined arguments, empty
  // for the window.
  std::unique_ptr<TScriptedShell> Shell(const std::string& commandLine = "") {
    return std::make_unique<TScriptedShell>(form_, clock_, Program(), commandLine);
  }

  TTempFolder folder_;
  // ProtectPassword keeps its key under XDG_DATA_HOME, so passwords sealed in these tests use a
  // key inside the temporary folder.
  TEnvironment dataHome_{"XDG_DATA_HOME", folder_.File("data").c_str()};
  TFakeClock clock_{Jan31};
  TMemoryForm form_;
};

// The settings name is the program name with a four-character extension such as .exe cut off and
// .Ini added. The log name takes the same stem, an underscore, the year and month of the start
// time, and .log. With no settings file the run opens the window, and no attempt is scheduled.
TEST_F(StartUp, FileNamesComeFromTheProgramPathInAWritableFolder) {
  const struct {
    const char* program;
    const char* settings;
    const char* log;
  } cases[] = {
      {"mailer.exe", "mailer.Ini", "mailer_2501.log"},
      {"quillet", "quillet.Ini", "quillet_2501.log"},
      // No four-character extension: nothing is cut off.
      {"mailer", "mailer.Ini", "mailer_2501.log"},
  };
  for (const auto& c : cases) {
    TFakeClock clock(Jan31);
    TMemoryForm form;
    TScriptedShell shell(form, clock, folder_.File(c.program), "");
    shell.State().LogToFile = false;
    ASSERT_TRUE(shell.StartUp()) << c.program;
    EXPECT_EQ(shell.State().SettingsFile, folder_.File(c.settings));
    EXPECT_EQ(shell.State().LogFileName, folder_.File(c.log));
    EXPECT_EQ(shell.State().StartTime, Jan31);
    EXPECT_TRUE(shell.State().WindowMode);
    // -1 means that no attempt is scheduled.
    EXPECT_EQ(shell.State().NextAttemptTime, -1.0);
    EXPECT_EQ(form.LogLines(),
              (std::vector<std::string>{"14:05:09  ---- Program launched 2025-01-31 ----",
                                        "14:05:09  Settings file : " + folder_.File(c.settings) +
                                            " (not there yet: Save Settings creates it)"}));
  }
  // Nothing is written: no settings file, and no log, since LogToFile is off.
  EXPECT_EQ(folder_.Entries(), std::vector<std::string>{});
}

// Beside the program, the log names the settings file only while it is not there; a save says
// where it went.
TEST_F(StartUp, TheLogSaysWhenTheSettingsFileIsNotThereYetAndWhereASaveWent) {
  auto first = Shell();
  ASSERT_TRUE(first->StartUp());
  first->SaveSettings();
  EXPECT_EQ(test::WithoutTimeStamps(form_.LogLines()),
            (std::vector<std::string>{
                "---- Program launched 2025-01-31 ----",
                "Settings file : " + Settings() + " (not there yet: Save Settings creates it)",
                "Settings saved to " + Settings()}));

  // The save made the file, so a second start finds it and logs only the launch line.
  TMemoryForm form;
  TScriptedShell second(form, clock_, Program(), "");
  ASSERT_TRUE(second.StartUp());
  EXPECT_EQ(test::WithoutTimeStamps(form.LogLines()),
            std::vector<std::string>{"---- Program launched 2025-01-31 ----"});
}

// The program in a folder its user cannot write: settings and log in the per-user folders, which
// are made private, and the log names the settings file in use.
TEST_F(StartUp, ReadOnlyProgramFolderUsesThePerUserFiles) {
  TTempFolder home;  // open to the unprivileged user, who makes its folders there
  ASSERT_EQ(::chmod(home.Path().c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(home.File("config").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(home.File("config/quillet").c_str(), 0777), 0);
  home.Write("config/quillet/quillet.Ini", "[Cfg]\r\nHost=per.user\r\n");
  ASSERT_EQ(::chmod(home.File("config/quillet/quillet.Ini").c_str(), 0666), 0);
  TEnvironment config("XDG_CONFIG_HOME", home.File("config").c_str());
  TEnvironment state("XDG_STATE_HOME", home.File("state/").c_str());
  TEnvironment data("XDG_DATA_HOME", home.File("data").c_str());
  folder_.Write("quillet.Ini", "[Cfg]\r\nHost=beside\r\n");
  // With the user's rights dropped below, the read-only program folder sends StartUp to the
  // per-user files.
  ASSERT_EQ(::chmod(folder_.Path().c_str(), 0555), 0);

  test::TUnprivileged user;
  if (!user.Active()) GTEST_SKIP() << "root cannot drop its rights here, so modes stop no write";
  auto shell = Shell();
  ASSERT_TRUE(shell->StartUp());
  const std::string settings = home.File("config/quillet/quillet.Ini");
  EXPECT_EQ(shell->State().SettingsFile, settings);
  EXPECT_EQ(shell->State().LogFileName, home.File("state/quillet/quillet_2501.log"));
  // Host comes from the per-user file, not from the one beside the program.
  EXPECT_EQ(form_.FieldText(TSetting::Host), "per.user");
  // The log file is written with CR LF line ends.
  EXPECT_EQ(home.Read("state/quillet/quillet_2501.log"),
            "14:05:09  ---- Program launched 2025-01-31 ----\r\n"
            "14:05:09  Settings file : " + settings + "\r\n");
  // The state folders are made private although the home was opened to everyone.
  EXPECT_EQ(home.Mode("state"), 0700u);
  EXPECT_EQ(home.Mode("state/quillet"), 0700u);

  // A first save makes the settings folder and a file that only the user can read.
  TEnvironment freshConfig("XDG_CONFIG_HOME", home.File("fresh").c_str());
  TMemoryForm form;
  TScriptedShell fresh(form, clock_, Program(), "");
  ASSERT_TRUE(fresh.StartUp());
  fresh.SaveSettings();
  const std::string freshSettings = home.File("fresh/quillet/quillet.Ini");
  EXPECT_EQ(test::WithoutTimeStamps(form.LogLines()),
            (std::vector<std::string>{
                "---- Program launched 2025-01-31 ----",
                "Settings file : " + freshSettings + " (not there yet: Save Settings creates it)",
                "Settings saved to " + freshSettings}));
  EXPECT_EQ(home.Mode("fresh"), 0700u);
  EXPECT_EQ(home.Mode("fresh/quillet"), 0700u);
  EXPECT_EQ(home.Mode("fresh/quillet/quillet.Ini"), 0600u);
  EXPECT_EQ(form.FieldText(TSetting::Host), DefaultFieldText(TSetting::Host))
      << "the file beside the program is not read";
}

// Arguments are joined with one space, empty ones skipped and inner spaces kept; any body makes
// the run headless, with the first attempt one second after the start.
TEST_F(StartUp, ArgumentsBecomeTheBodyAndScheduleTheFirstAttempt) {
  const struct {
    std::vector<const char*> argv;
    std::string body;
  } cases[] = {
      {{"quillet", "hello", "world"}, "hello world"},
      {{"quillet", "a  b", "c"}, "a  b c"},
      {{"quillet", "", "x", "", "y"}, "x y"},  // empty arguments add nothing
  };
  for (const auto& c : cases) {
    TMemoryForm form;
    TScriptedShell shell(form, clock_, Program(),
                         JoinArguments(static_cast<int>(c.argv.size()), c.argv.data()));
    ASSERT_TRUE(shell.StartUp());
    EXPECT_EQ(form.FieldText(TSetting::Body), c.body);
    EXPECT_FALSE(shell.State().WindowMode);
    EXPECT_EQ(shell.State().NextAttemptTime, AddSeconds(Jan31, 1));
  }
}

// Section and key names match in any case, spaces around the equals sign and at the ends of a
// value are trimmed, double quotes around a value are removed, and a protected password is opened;
// the space inside "pa ss" stays.
TEST_F(StartUp, LoadsTheSettingsFileIntoTheFields) {
  // Sealed with the key under the fixture's data folder, so this shell can open it.
  const std::string stored = ProtectPassword("pa ss");
  folder_.Write("quillet.Ini", "[cfg]\r\nHOST = mail.test \r\nPort=\r\nPass=" + stored +
                                   "\r\nTo=\"two words\"\r\nBody=from file\r\n");
  auto shell = Shell();
  ASSERT_TRUE(shell->StartUp());
  EXPECT_EQ(form_.FieldText(TSetting::Host), "mail.test");
  EXPECT_EQ(form_.FieldText(TSetting::Port), "");  // present and empty empties the field
  EXPECT_EQ(form_.FieldText(TSetting::Pass), "pa ss");
  EXPECT_EQ(form_.FieldText(TSetting::To), "two words");
  EXPECT_EQ(form_.FieldText(TSetting::Body), "from file");
  // Keys absent from the file leave their fields at the defaults.
  for (TSetting missing : {TSetting::User, TSetting::From, TSetting::Subj})
    EXPECT_EQ(form_.FieldText(missing), DefaultFieldText(missing)) << SettingKey(missing);
}

// A body given as an argument replaces the file's Body in the field, and StartUp does not rewrite
// the file.
TEST_F(StartUp, BodyFromTheCommandLineIsNotSaved) {
  const std::string before = "[Cfg]\r\nBody=from file\r\n";
  folder_.Write("quillet.Ini", before);
  auto shell = Shell("x");
  ASSERT_TRUE(shell->StartUp());
  EXPECT_EQ(form_.FieldText(TSetting::Body), "x");
  EXPECT_EQ(folder_.Read("quillet.Ini"), before);
}

// A plain value, or one sealed with another data folder's key, cannot be opened and is shown as
// stored rather than refused.
TEST_F(StartUp, PasswordsThatDoNotOpenLoadAsTheyStand) {
  std::string foreign;
  {
    // For this scope only, a different XDG_DATA_HOME makes ProtectPassword seal with a key the
    // shell below will not find.
    TEnvironment otherUser("XDG_DATA_HOME", folder_.File("other").c_str());
    foreign = ProtectPassword("theirs");
  }
  for (const std::string& value : {std::string("plain secret"), foreign}) {
    folder_.Write("quillet.Ini", "[Cfg]\nPass=" + value + "\n");
    TMemoryForm form;
    TScriptedShell shell(form, clock_, Program(), "");
    ASSERT_TRUE(shell.StartUp());
    EXPECT_EQ(form.FieldText(TSetting::Pass), value);
  }
}

// While the Pass field still holds the stored text that did not open, a save writes that text back
// unchanged rather than sealing it again. Once a new password is typed, it is stored sealed and
// opens to the typed text.
TEST_F(StartUp, SaveKeepsAStoredPasswordThatDoesNotOpenUntilANewOneIsTyped) {
  std::string foreign;
  {
    TEnvironment otherUser("XDG_DATA_HOME", folder_.File("other").c_str());
    foreign = ProtectPassword("theirs");
  }
  folder_.Write("quillet.Ini", "[Cfg]\r\nPass=" + foreign + "\r\n");
  auto shell = Shell();
  ASSERT_TRUE(shell->StartUp());
  ASSERT_EQ(form_.FieldText(TSetting::Pass), foreign);
  form_.SetFieldText(TSetting::Host, "saved with it");
  shell->SaveSettings();
  EXPECT_EQ(ReadProfileString(Settings(), "Cfg", "Pass", ""), foreign) << "not sealed again";
  EXPECT_EQ(ReadProfileString(Settings(), "Cfg", "Host", ""), "saved with it");

  form_.SetFieldText(TSetting::Pass, "typed anew");
  shell->SaveSettings();
  const std::string stored = ReadProfileString(Settings(), "Cfg", "Pass", "");
  EXPECT_TRUE(IsSealedValue(stored)) << stored;
  EXPECT_EQ(UnprotectPassword(stored), "typed anew");
}

// A copied program has no version block, so VersionText is empty and the panel shows only "V. ";
// ReadFileVersion on ProgramPath finds one.
TEST_F(StartUp, StatusPanelShowsTheVersion) {
  auto shell = Shell();
  ASSERT_TRUE(shell->StartUp());
  EXPECT_EQ(shell->State().VersionText, "");  // a copied path carries no version block
  EXPECT_EQ(form_.PanelText(0), "V. ");

  TScriptedShell self(form_, clock_, ProgramPath(), "");
  self.ReadFileVersion();
  EXPECT_EQ(self.State().VersionText, "11.9.18.5");
}

// A form that fails when a field is set, as a broken window would.
class TFailingForm : public TMemoryForm {
 public:
  // Every field write throws, so StartUp fails at the first field it sets.
  void SetFieldText(TSetting, const std::string&) override { throw std::runtime_error("broken"); }
};

// StartUp reports a failure only by returning false: it logs nothing, writes no log file and stops
// before the mode is decided.
TEST_F(StartUp, FailureIsReportedByTheResultOnly) {
  folder_.Write("quillet.Ini", "[Cfg]\r\nHost=h\r\n");
  TFailingForm form;
  TScriptedShell shell(form, clock_, Program(), "hello");
  EXPECT_FALSE(shell.StartUp());
  EXPECT_TRUE(form.LogLines().empty());
  EXPECT_TRUE(shell.State().WindowMode);  // the step that decides the mode was not reached
  EXPECT_EQ(folder_.Entries(), std::vector<std::string>{"quillet.Ini"});  // and no log
}

// The file's comment and its other section are kept, [Cfg] is added after them with CR LF line
// ends, and the password typed never appears in the file.
TEST_F(StartUp, SaveWritesTheFieldsWithTheProtectedPassword) {
  folder_.Write("quillet.Ini", "; kept\r\n[Other]\r\nHost=other\r\n");
  auto shell = Shell();
  ASSERT_TRUE(shell->StartUp());
  // Indexed by each setting's number, from Host at 0 to Body at 7, in the order of AllSettings.
  const std::string texts[] = {"h", "587", "u", "secret!", "f@x", "t@x", "s", "b"};
  for (TSetting setting : AllSettings)
    form_.SetFieldText(setting, texts[static_cast<int>(setting)]);
  shell->SaveSettings();

  const std::string saved = folder_.Read("quillet.Ini");
  EXPECT_EQ(saved.find("secret!"), std::string::npos);
  // rfind from position 0 checks that the file begins with this text; the sealed Pass value
  // follows it.
  EXPECT_EQ(saved.rfind("; kept\r\n[Other]\r\nHost=other\r\n[Cfg]\r\nHost=h\r\nPort=587\r\nUser=u\r\nPass=", 0), 0u)
      << saved;
  EXPECT_NE(saved.find("\r\nFrom=f@x\r\nTo=t@x\r\nSubj=s\r\nBody=b\r\n"), std::string::npos) << saved;

  // A fresh start reads every field back as typed, the password included.
  TMemoryForm reloaded;
  TScriptedShell again(reloaded, clock_, Program(), "");
  ASSERT_TRUE(again.StartUp());
  for (TSetting setting : AllSettings)
    EXPECT_EQ(reloaded.FieldText(setting), texts[static_cast<int>(setting)]) << SettingKey(setting);
}

// The key is matched in any case and the value is trimmed, but the value is otherwise kept as
// written and not checked here, even "sometimes".
TEST_F(StartUp, TlsKeyIsReadAndKeptBySave) {
  const struct {
    const char* file;
    const char* tls;
  } cases[] = {
      {"[Cfg]\r\nHost=h\r\n", ""},
      {"[Cfg]\r\nTls=\r\n", ""},
      {"[cfg]\r\ntls = Required \r\n", "Required"},
      {"[Cfg]\r\nTls=sometimes\r\n", "sometimes"},
  };
  for (const auto& c : cases) {
    folder_.Write("quillet.Ini", c.file);
    auto shell = Shell();
    ASSERT_TRUE(shell->StartUp());
    EXPECT_EQ(shell->State().TlsSetting, c.tls) << c.file;
  }

  folder_.Write("quillet.Ini", "[Cfg]\r\nTls=off\r\nHost=old\r\n");
  auto shell = Shell();
  ASSERT_TRUE(shell->StartUp());
  form_.SetFieldText(TSetting::Host, "new");
  shell->SaveSettings();
  // The save keeps the Tls line where it stood, ahead of Host.
  EXPECT_EQ(folder_.Read("quillet.Ini").rfind("[Cfg]\r\nTls=off\r\nHost=new\r\n", 0), 0u);
}

// When the password cannot be protected, SaveSettings throws EPasswordProtectionError and writes
// nothing, so even the changed Host is not saved and the file stays byte for byte.
TEST_F(StartUp, SaveThatCannotProtectThePasswordWritesNothing) {
  const std::string before = "[Cfg]\r\nHost=old\r\nPass=plain\r\n";
  folder_.Write("quillet.Ini", before);
  auto shell = Shell();
  ASSERT_TRUE(shell->StartUp());
  form_.SetFieldText(TSetting::Host, "new");
  // A file stands where the key's folder should be.
  folder_.Write("no-data", "");
  TEnvironment noKey("XDG_DATA_HOME", folder_.File("no-data").c_str());
  EXPECT_THROW(shell->SaveSettings(), EPasswordProtectionError);
  EXPECT_EQ(folder_.Read("quillet.Ini"), before);
}

// Each failure ends in one log line that names the file and the reason but never the password. The
// file and the folder are left as before, with no partial file and no extra file beside it.
TEST_F(StartUp, FailedSaveChangesNothingAndItsLineNamesTheFileAndWhy) {
  const std::string before = "[Cfg]\r\nHost=old\r\nPort=25\r\nPass=plain\r\n";
  const struct {
    const char* name;
    std::string subject;
    rlim_t fileLimit;  // 0: none
    bool readOnlyFolder;
    std::string reason;
  } cases[] = {
      {"a field that cannot be stored", "two\nlines", 0, false,
       "the value of key \"Subj\" holds a line break"},
      // Written key by key, the first keys would fit and the later ones not.
      {"a file that cannot grow", "s", before.size() + 100, false, "File too large"},
      {"a read-only folder", "s", 0, true, "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    folder_.Write("quillet.Ini", before);
    // A key folder of its own, open to the unprivileged user, who makes the key.
    TTempFolder data;
    ASSERT_EQ(::chmod(data.Path().c_str(), 0777), 0);
    TEnvironment openData("XDG_DATA_HOME", data.Path().c_str());
    TMemoryForm form;
    TScriptedShell shell(form, clock_, Program(), "");
    shell.State().LogToFile = false;
    ASSERT_TRUE(shell.StartUp());
    form.SetFieldText(TSetting::Host, "new");
    form.SetFieldText(TSetting::Pass, "pw-never-shown");
    form.SetFieldText(TSetting::Subj, c.subject);
    // A 200-byte body makes the new file more than 100 bytes larger than the old one, so the size
    // limit stops the write.
    form.SetFieldText(TSetting::Body, std::string(200, 'b'));
    {
      // The size limit and the dropped rights last only for this block, so restoring the folder
      // and reading the file below run with full rights.
      std::optional<test::TFileSizeLimit> limit;
      if (c.fileLimit != 0) limit.emplace(c.fileLimit);
      std::optional<test::TUnprivileged> user;
      if (c.readOnlyFolder) {
        ASSERT_EQ(::chmod(folder_.Path().c_str(), 0555), 0);
        if (!user.emplace().Active()) {
          GTEST_SKIP() << "root cannot drop its rights here, so modes stop no write";
        }
      }
      try {
        shell.SaveSettings();
        ADD_FAILURE() << "the save did not fail";
      } catch (const EProfileWriteError& e) {
        // As the window and the headless loop hand it over.
        shell.ApplicationEvents1Exception(e.what());
      }
    }
    // The folder is made writable again so that the next case can write and the temporary folder
    // can be removed.
    ASSERT_EQ(::chmod(folder_.Path().c_str(), 0755), 0);
    ASSERT_FALSE(form.LogLines().empty());
    EXPECT_EQ(form.LogLines().back(),
              "14:05:09  Exception: cannot write " + Settings() + ": " + c.reason);
    // The password typed for this case must appear in no log line.
    for (const auto& line : form.LogLines())
      EXPECT_EQ(line.find("pw-never-shown"), std::string::npos) << line;
    EXPECT_EQ(folder_.Read("quillet.Ini"), before);
    EXPECT_EQ(folder_.Entries(), std::vector<std::string>{"quillet.Ini"});
  }
}

// A settings file that cannot be read whole, or a missing one where a body is to be sent: the
// fields keep their placeholders, one line says why, and no attempt is ever made with them.
TEST_F(StartUp, ASettingsFileThatCannotBeUsedMakesNoAttempt) {
  const std::string head = "[Cfg]\r\nHost=from.file\r\nBody=";
  const std::string cannot = "the settings file " + Settings() + " cannot be used: ";
  const struct {
    const char* name;
    std::function<void()> make;  // makes the settings file
    std::string body;            // empty: the window without a body
    std::string problem;         // empty: none
  } cases[] = {
      {"missing, with a body", [] {}, "hello", cannot + "it does not exist"},
      {"missing, in the window", [] {}, "", ""},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(Settings().c_str(), 0600), 0); }, "hello",
       cannot + "it is a FIFO, not a regular file"},
      {"a folder", [&] { ASSERT_EQ(::mkdir(Settings().c_str(), 0700), 0); }, "",
       cannot + "it is a folder, not a regular file"},
      {"over 1 MiB",
       [&] { folder_.Write("quillet.Ini", head + std::string(MaxProfileFileBytes, 'b')); }, "hello",
       cannot + "it is " + std::to_string(head.size() + MaxProfileFileBytes) +
           " bytes long, more than 1048576"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all clears whatever the last case made, a folder included.
    std::filesystem::remove_all(Settings());
    c.make();
    TMemoryForm form;
    TScriptedShell shell(form, clock_, Program(), c.body);
    shell.State().LogToFile = false;
    shell.State().Windowed = false;
    ASSERT_TRUE(shell.StartUp());
    EXPECT_EQ(shell.SettingsProblem(), c.problem);
    // Host keeps its default, since nothing is read from a file that was refused.
    EXPECT_EQ(form.FieldText(TSetting::Host), DefaultFieldText(TSetting::Host));
    // The log line is the problem with its first letter made upper case, behind "! " and followed
    // by "; nothing is sent.": "the settings file …" becomes "! The settings file …".
    const std::string line = c.problem.empty() ? "" : "! T" + c.problem.substr(1) + "; nothing is sent.";
    if (!c.problem.empty()) {
      EXPECT_EQ(test::LogText(form.LogLines().back()), line);
    }
    // Attempt is replaced by one that succeeds, and AttemptTimes shows whether it was called.
    shell.Attempt = [] { return true; };
    if (c.body.empty()) shell.Button1Click();  // "Test Send"
    shell.tmr1Timer();
    // Only the missing file in the window, which is no problem, gets its one attempt.
    EXPECT_EQ(shell.AttemptTimes.size(), c.problem.empty() ? 1u : 0u);
    if (c.problem.empty()) continue;
    // In the window the click logs the refusal again; with a body the program closes with exit
    // status 78.
    EXPECT_EQ(test::LogText(form.LogLines().back()),
              c.body.empty() ? line : "---- Program closed ----");
    EXPECT_EQ(form.Closed(), !c.body.empty());
    EXPECT_EQ(shell.ExitStatus(), c.body.empty() ? 0 : 78);
  }
}

// Keys the program does not know, or no section of its own: one line each, named with the
// file and the line, and no attempt, with a body or in the window ("Test Send" says it again).
TEST_F(StartUp, UnknownKeysOrNoSectionOfItsOwnMakeNoAttempt) {
  const std::string noSection =
      "! " + Settings() + " has no section [Cfg], where the program reads its settings.";
  const struct {
    const char* name;
    std::string text;
    std::string body;  // empty: the window without a body
    std::vector<std::string> lines;
  } cases[] = {
      {"a misspelt key, with a body", "[Cfg]\r\nHots=from.file\r\nPort=26\r\nPrt=27\r\n",
       "hello",
       {"! " + Settings() + ":2: unknown key \"Hots\" in section [Cfg]; did you mean Host?",
        "! " + Settings() + ":4: unknown key \"Prt\" in section [Cfg]; did you mean Port?"}},
      {"a misspelt key, in the window", "[Cfg]\r\nPasCommand=echo pw\r\n", "",
       {"! " + Settings() +
        ":2: unknown key \"PasCommand\" in section [Cfg]; did you mean PassCommand?"}},
      {"a misspelt section", "[Config]\r\nHost=from.file\r\n", "hello", {noSection}},
      {"an empty file", "", "hello", {noSection}},
      {"an empty file, in the window", "", "", {noSection}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    folder_.Write("quillet.Ini", c.text);
    TMemoryForm form;
    TScriptedShell shell(form, clock_, Program(), c.body);
    shell.State().LogToFile = false;
    shell.State().Windowed = false;
    ASSERT_TRUE(shell.StartUp());
    // Unknown keys are no SettingsProblem: they are kept in SettingErrors without the "! " that
    // substr(2) strips from the expected log lines.
    EXPECT_EQ(shell.SettingsProblem(), "");
    std::vector<std::string> errors;
    for (const std::string& line : c.lines) errors.push_back(line.substr(2));
    EXPECT_EQ(shell.SettingErrors(), errors);
    const auto texts = test::WithoutTimeStamps(form.LogLines());
    ASSERT_GE(texts.size(), c.lines.size());
    // The last lines of the log are these lines, in order.
    EXPECT_EQ(std::vector<std::string>(texts.end() - c.lines.size(), texts.end()), c.lines);
    shell.Attempt = [] { return true; };
    if (c.body.empty()) shell.Button1Click();  // "Test Send"
    shell.tmr1Timer();
    EXPECT_TRUE(shell.AttemptTimes.empty());
    const auto after = test::WithoutTimeStamps(form.LogLines());
    // In the window, "Test Send" logs the same lines again and the window stays open with status
    // 0; with a body the run closes with 78.
    if (c.body.empty()) {
      EXPECT_EQ(std::vector<std::string>(after.end() - c.lines.size(), after.end()), c.lines);
      EXPECT_FALSE(form.Closed());
      EXPECT_EQ(shell.ExitStatus(), 0);
    } else {
      EXPECT_EQ(after.back(), "---- Program closed ----");
      EXPECT_TRUE(form.Closed());
      EXPECT_EQ(shell.ExitStatus(), 78);
    }
  }
}

// In the window, a file without the program's section gets it from "Save Settings", and
// "Test Send" goes from then on.
TEST_F(StartUp, SaveSettingsGivesTheFileItsSectionAndTestSendGoes) {
  // A file holding only a comment has no [Cfg], which gives one setting error until the save
  // writes the section and clears it.
  folder_.Write("quillet.Ini", "; to be filled in\r\n");
  auto shell = Shell();
  shell->State().LogToFile = false;
  ASSERT_TRUE(shell->StartUp());
  ASSERT_EQ(shell->SettingErrors().size(), 1u);
  shell->SaveSettings();
  EXPECT_EQ(shell->SettingErrors(), std::vector<std::string>{});
  shell->Attempt = [] { return true; };
  shell->Button1Click();
  clock_.Advance(1);
  shell->tmr1Timer();
  EXPECT_EQ(shell->AttemptTimes.size(), 1u);
}

// What may run is judged once, on the bytes read at the start: a folder made safe afterwards
// does not make the command run, and a later look at the file changes nothing.
TEST_F(StartUp, ACommandFromAFileOthersCouldChangeIsRefusedForTheWholeRun) {
  // PassCommand is judged on the bytes and modes found at StartUp: the folder made private
  // afterwards and a later save both leave the refusal in place.
  folder_.Write("quillet.Ini", "[Cfg]\r\nUser=u\r\nPassCommand=echo pw\r\n");
  ASSERT_EQ(::chmod(folder_.Path().c_str(), 0777), 0);
  auto shell = Shell();
  shell->State().LogToFile = false;
  ASSERT_TRUE(shell->StartUp());
  ASSERT_EQ(::chmod(folder_.Path().c_str(), 0700), 0);
  const std::string line = "Setting PassCommand is not run: " + folder_.Path() +
                           " can be written by others; the settings file and its folder must be "
                           "writable by their owner only (chmod go-w).";
  EXPECT_EQ(shell->SettingErrors(), std::vector<std::string>{line});
  // The command is still read into State; it is only kept from running.
  EXPECT_EQ(shell->State().PassCommand, "echo pw");
  shell->SaveSettings();
  EXPECT_EQ(shell->SettingErrors(), std::vector<std::string>{line});
  shell->Attempt = [] { return true; };
  shell->Button1Click();
  clock_.Advance(1);
  shell->tmr1Timer();
  EXPECT_TRUE(shell->AttemptTimes.empty());
  // The click logs the refusal again, as the last line.
  EXPECT_EQ(test::LogText(form_.LogLines().back()), "! " + line);
}

// A file the user cannot read is a SettingsProblem whose reason is the system's error text.
TEST_F(StartUp, UnreadableSettingsFileIsNamedWithTheReason) {
  folder_.Write("quillet.Ini", "[Cfg]\r\nHost=h\r\n");
  ASSERT_EQ(::chmod(Settings().c_str(), 0), 0);
  ASSERT_EQ(::chmod(folder_.Path().c_str(), 0777), 0);  // the files stay beside the program
  test::TUnprivileged user;
  if (!user.Active()) GTEST_SKIP() << "root cannot drop its rights here, so modes stop no read";
  auto shell = Shell("hello");
  shell->State().LogToFile = false;
  ASSERT_TRUE(shell->StartUp());
  EXPECT_EQ(shell->SettingsProblem(),
            "the settings file " + Settings() + " cannot be used: Permission denied");
}

// "Save Settings" never replaces a file that was refused: it fails with the reason, and the
// file stays as it was.
TEST_F(StartUp, SaveLeavesARefusedSettingsFileAlone) {
  // The trailing comment pushes the file past MaxProfileFileBytes, so StartUp refuses it.
  const std::string large = "[Cfg]\r\nHost=old\r\n;" + std::string(MaxProfileFileBytes, 'c');
  folder_.Write("quillet.Ini", large);
  auto shell = Shell();
  ASSERT_TRUE(shell->StartUp());
  ASSERT_FALSE(shell->SettingsProblem().empty());
  form_.SetFieldText(TSetting::Host, "new");
  try {
    shell->SaveSettings();
    ADD_FAILURE() << "a refused file was replaced";
  } catch (const EProfileWriteError& e) {
    // The save reports the same size reason that start-up found, in the message of
    // EProfileWriteError.
    EXPECT_EQ(std::string(e.what()), "cannot write " + Settings() + ": it is " +
                                         std::to_string(large.size()) +
                                         " bytes long, more than 1048576");
  }
  EXPECT_EQ(folder_.Read("quillet.Ini"), large);
}

// Values are read whole, however long: a long To reaches the field with every address.
TEST_F(StartUp, LongValuesAreReadWhole) {
  std::string to;
  // A thousand comma-separated addresses, well over ten thousand bytes on one line.
  for (int i = 0; i < 1000; ++i) to += (i ? ", u" : "u") + std::to_string(i) + "@example.com";
  std::string subject;
  while (subject.size() < 5000) subject += "P\xC5\x99\xC3\xADli\xC5\xA1 ";
  folder_.Write("quillet.Ini", "[Cfg]\r\nTo=" + to + "\r\nSubj=" + subject + "\r\n");
  auto shell = Shell("hello");
  ASSERT_TRUE(shell->StartUp());
  EXPECT_EQ(form_.FieldText(TSetting::To), to);
  // The subject is built to at least 5000 bytes ending in a space, and reading trims that last
  // space.
  EXPECT_EQ(form_.FieldText(TSetting::Subj), subject.substr(0, subject.size() - 1));  // trimmed
}

// A settings file named on the command line: read in place of the usual one, its log in the
// per-user state folder under its own name, which the log names.
TEST_F(StartUp, AGivenSettingsFileIsReadAndNamesItsLog) {
  // The given file is used even though the usual one exists. Its log is named after it without the
  // last extension and goes to the per-user state folder, so "alerts.conf.ini" logs to
  // "alerts.conf_2501.log".
  TTempFolder state;
  TEnvironment stateHome("XDG_STATE_HOME", state.Path().c_str());
  folder_.Write("quillet.Ini", "[Cfg]\r\nHost=usual\r\n");
  folder_.Write("alerts.conf.ini", "[Cfg]\r\nHost=given\r\n");
  auto shell = Shell("hello");
  shell->UseSettingsFile(folder_.File("alerts.conf.ini"));
  ASSERT_TRUE(shell->StartUp());
  EXPECT_EQ(form_.FieldText(TSetting::Host), "given");
  EXPECT_EQ(shell->State().SettingsFile, folder_.File("alerts.conf.ini"));
  EXPECT_EQ(shell->State().LogFileName, state.File("quillet/alerts.conf_2501.log"));
  EXPECT_EQ(state.Read("quillet/alerts.conf_2501.log"),
            "14:05:09  ---- Program launched 2025-01-31 ----\r\n"
            "14:05:09  Settings file : " + folder_.File("alerts.conf.ini") + "\r\n");
}

}  // namespace
}  // namespace quillet
