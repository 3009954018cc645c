/*
 * Decides where the settings file, the log and the OAuth tokens go, and makes the per-user folders
 * for them. FilePlaces applies the rule to a path and a yes-or-no answer about writing;
 * ProgramFilePlaces gets that answer from the filesystem; SettingsFilePlaces serves a settings
 * file named on the command line. MakeFilePlaceFolders then creates the folders its result needs.
 * TokenFolder finds the effective user's name and passes it, with the state folder, to
 * TokenFolderFor.
 */
#include "app/FilePlaces.h"

#include <fcntl.h>
#include <pwd.h>
#include <filesystem>
#include <vector>
#include <system_error>
#include <unistd.h>

#include "platform/CommandLine.h"
#include "platform/UserFolders.h"

namespace quillet {
namespace {

const std::string AppFolder = "/quillet";

// "/opt/q/quillet" gives "/opt/q", "/quillet" gives "/", and "quillet" with no slash gives "."
// (the working folder).
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool IsSystemCommandFolder(const std::string& folder) {
  for (const char* system : {"/usr/bin", "/usr/local/bin", "/bin", "/usr/sbin", "/usr/local/sbin"})
    if (folder == system) return true;
  return false;
}

TFilePlaces FilePlaces(const std::string& programPath, bool folderWritable) {
  // A system command folder moves the files to the user's folders even when it is writable, as it
  // is for root in /usr/bin.
  if (!folderWritable || IsSystemCommandFolder(FolderOf(programPath))) {
    const std::string config = XdgBaseFolder("XDG_CONFIG_HOME", ".config");
    const std::string state = XdgBaseFolder("XDG_STATE_HOME", ".local/state");
    // Both folders are needed; when either is empty, there is no home to derive them from, and the
    // files fall back to beside the program.
    if (!config.empty() && !state.empty())
      return {config + AppFolder + "/quillet.Ini", state + AppFolder + "/quillet", true};
  }
  const std::string baseName = ProgramBaseName(programPath);
  return {baseName + ".Ini", baseName, false};
}

TFilePlaces ProgramFilePlaces(const std::string& programPath) {
  // The effective user decides, as for every other file access of the program.
  const bool writable =
      ::faccessat(AT_FDCWD, FolderOf(programPath).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  return FilePlaces(programPath, writable);
}

TFilePlaces SettingsFilePlaces(const std::string& settingsFile) {
  std::error_code ignored;
  // A failure is ignored here; the name is then used as it was given.
  std::filesystem::path file = std::filesystem::absolute(settingsFile, ignored);
  if (file.empty()) file = settingsFile;
  const std::string stem = file.stem().string();
  const std::string state = XdgBaseFolder("XDG_STATE_HOME", ".local/state");
  // A settings file "/etc/job.conf" gives the stem "job" and the log base
  // $XDG_STATE_HOME/quillet/job.
  if (!state.empty()) return {file.string(), state + AppFolder + "/" + stem, true, true};
  return {file.string(), (file.parent_path() / stem).string(), false, true};
}

std::string TokenFolderFor(const std::string& userName, const std::string& stateFolder) {
  if (userName == HostUser) return HostTokenFolder;
  return stateFolder.empty() ? "" : stateFolder + AppFolder + "/tokens";
}

std::string TokenFolder() {
  std::string name;
  passwd entry {};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // When the lookup fails or finds no entry, the name stays empty, so TokenFolderFor never picks
  // HostTokenFolder for that user.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    name = found->pw_name;
  return TokenFolderFor(name, XdgBaseFolder("XDG_STATE_HOME", ".local/state"));
}

void MakeFilePlaceFolders(const TFilePlaces& places) {
  if (!places.PerUser) return;
  for (const std::string& file : {places.SettingsFile, places.LogBaseName}) {
    // The folder of a settings file given on the command line is never created; only the log's
    // folder is.
    if (file == places.SettingsFile && places.SettingsGiven) continue;
    try {
      MakePrivateFolders(FolderOf(file));
    } catch (const std::system_error&) {
      // Shown later, where it matters; a run can still send without either file.
    }
  }
}

}  // namespace quillet
