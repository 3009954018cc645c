#include "app/FilePlaces.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ScopedEnvironment.h"
#include "TempFolder.h"

namespace quillet {
namespace {

using test::TEnvironment;

TEST(FilePlaces, BesideTheProgramOrInThePerUserFolders) {
  TEnvironment home("HOME", "/home/ann");
  TEnvironment config("XDG_CONFIG_HOME", "/cfg/");
  TEnvironment state("XDG_STATE_HOME", "/st");
  const struct {
    const char* program;
    bool writable;
    const char* settings;
    const char* logBase;
  } cases[] = {
      {"/opt/q/quillet", true, "/opt/q/quillet.Ini", "/opt/q/quillet"},
      {"/opt/q/mailer.bin", true, "/opt/q/mailer.Ini", "/opt/q/mailer"},
      {"/opt/q/quillet", false, "/cfg/quillet/quillet.Ini", "/st/quillet/quillet"},
      {"/opt/q/mailer.bin", false, "/cfg/quillet/quillet.Ini", "/st/quillet/quillet"},
      // The system's command folders, writable for root, never hold the files.
      {"/usr/bin/quillet", true, "/cfg/quillet/quillet.Ini", "/st/quillet/quillet"},
      {"/usr/local/bin/quillet", true, "/cfg/quillet/quillet.Ini", "/st/quillet/quillet"},
      {"/bin/quillet", true, "/cfg/quillet/quillet.Ini", "/st/quillet/quillet"},
      {"/usr/sbin/quillet", true, "/cfg/quillet/quillet.Ini", "/st/quillet/quillet"},
      {"/usr/local/sbin/quillet", true, "/cfg/quillet/quillet.Ini", "/st/quillet/quillet"},
      {"/usr/bin/q/quillet", true, "/usr/bin/q/quillet.Ini", "/usr/bin/q/quillet"},
      {"/usr/binx/quillet", true, "/usr/binx/quillet.Ini", "/usr/binx/quillet"},
  };
  for (const auto& c : cases) {
    const TFilePlaces places = FilePlaces(c.program, c.writable);
    EXPECT_EQ(places.SettingsFile, c.settings) << c.program << " " << c.writable;
    EXPECT_EQ(places.LogBaseName, c.logBase) << c.program << " " << c.writable;
    EXPECT_EQ(places.PerUser, places.LogBaseName.starts_with("/st/")) << c.program;
  }
}

TEST(FilePlaces, UnsetOrRelativeXdgFoldersFallBackToTheHomeFolder) {
  TEnvironment home("HOME", "/home/ann");
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/cfg"}) {
    TEnvironment config("XDG_CONFIG_HOME", value);
    TEnvironment state("XDG_STATE_HOME", value);
    const TFilePlaces places = FilePlaces("/usr/bin/quillet", true);
    EXPECT_EQ(places.SettingsFile, "/home/ann/.config/quillet/quillet.Ini");
    EXPECT_EQ(places.LogBaseName, "/home/ann/.local/state/quillet/quillet");
  }
}

TEST(FilePlaces, ProgramFolderThatTheUserCanWriteKeepsTheFilesBeside) {
  test::TTempFolder folder;
  const TFilePlaces places = ProgramFilePlaces(folder.File("quillet"));
  EXPECT_EQ(places.SettingsFile, folder.File("quillet.Ini"));
  EXPECT_FALSE(places.PerUser);
  MakeFilePlaceFolders(places);
  EXPECT_TRUE(folder.Entries().empty()) << "nothing to make beside the program";
}

// A settings file named on the command line keeps its place; its log goes to the per-user
// state folder under its own name, so runs with different settings keep apart logs.
TEST(FilePlaces, AGivenSettingsFileHasItsOwnLog) {
  test::TTempFolder folder;
  TEnvironment state("XDG_STATE_HOME", folder.File("state").c_str());
  const TFilePlaces places = SettingsFilePlaces(folder.File("cfg/backup.job.ini"));
  EXPECT_EQ(places.SettingsFile, folder.File("cfg/backup.job.ini"));
  EXPECT_EQ(places.LogBaseName, folder.File("state/quillet/backup.job"));
  EXPECT_TRUE(places.PerUser);
  MakeFilePlaceFolders(places);
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"state"}) << "no folder for the given file";
  EXPECT_EQ(folder.Mode("state/quillet"), 0700u);

  // A relative name is taken from the working folder, so the log can name it in full.
  EXPECT_EQ(SettingsFilePlaces("job").SettingsFile,
            std::filesystem::current_path().string() + "/job");
}

// The host's system user keeps its tokens in its own state folder, whatever its environment.
TEST(FilePlaces, TokensLiveInTheUsersStateFolderOrTheHostsForItsSystemUser) {
  EXPECT_EQ(TokenFolderFor("ann", "/home/ann/.local/state"), "/home/ann/.local/state/quillet/tokens");
  EXPECT_EQ(TokenFolderFor("quillet", "/home/ann/.local/state"), "/var/lib/quillet/tokens");
  EXPECT_EQ(TokenFolderFor("quillet", ""), "/var/lib/quillet/tokens");
  EXPECT_EQ(TokenFolderFor("ann", ""), "");
}

}  // namespace
}  // namespace quillet
