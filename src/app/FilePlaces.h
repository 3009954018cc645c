#pragma once
// Where the program keeps its settings file and its monthly log: beside itself when its user can
// write its folder, else in the user's own configuration and state folders.

#include <string>

namespace quillet {

struct TFilePlaces {
  std::string SettingsFile;    // full name of the settings file
  std::string LogBaseName;     // a month's log file is LogBaseName + "_YYMM.log"
  bool PerUser = false;        // true: the log in the per-user folder, not the program's own
  bool SettingsGiven = false;  // true: the settings file was named on the command line
};

// True for the system's command folders (/usr/bin, /usr/local/bin, /bin, /usr/sbin,
// /usr/local/sbin), where even root keeps no settings or logs.
bool IsSystemCommandFolder(const std::string& folder);

// The rule for a program at programPath whose folder its user can (folderWritable) or cannot
// write. Beside the program: its base name (ProgramBaseName) + ".Ini" and the base name for the
// log. Per user: $XDG_CONFIG_HOME/quillet/quillet.Ini and $XDG_STATE_HOME/quillet/quillet (by
// default under ~/.config and ~/.local/state). Without any home folder to hold them, the files
// stay beside the program.
TFilePlaces FilePlaces(const std::string& programPath, bool folderWritable);

// FilePlaces for the running program, checking whether the effective user can write its folder.
TFilePlaces ProgramFilePlaces(const std::string& programPath);

// For a settings file named on the command line: that file (made absolute, from the working
// folder) and the log $XDG_STATE_HOME/quillet/<its name without its extension> (by default
// under ~/.local/state), so that runs with different settings files keep apart logs; without
// any home folder, the log beside the settings file.
TFilePlaces SettingsFilePlaces(const std::string& settingsFile);

// The host's system user, which delivers the host's own mail, and where it keeps its OAuth
// tokens whatever its environment says.
inline constexpr char HostUser[] = "quillet";
inline constexpr char HostTokenFolder[] = "/var/lib/quillet/tokens";

// Where the OAuth tokens of a user named userName are kept, the one place that decides it:
// HostTokenFolder for HostUser, else stateFolder + "/quillet/tokens" (stateFolder being
// $XDG_STATE_HOME or its default); empty when that is empty.
std::string TokenFolderFor(const std::string& userName, const std::string& stateFolder);
// TokenFolderFor the effective user and its state folder.
std::string TokenFolder();

// Makes the per-user folders of places (mode 0700) that are missing (never the folder of a
// settings file named on the command line), so that the log can be
// written from the first line on and a saved settings file finds its folder. Failures are left
// to show where they matter: a log file that cannot be opened, a settings write that fails.
void MakeFilePlaceFolders(const TFilePlaces& places);

}  // namespace quillet
