#pragma once
// The current user's folders: the home folder and the per-user base folders that the XDG base
// directory rules name.

#include <string>

namespace quillet {

// HOME when it is set and not empty, else the home folder of the user's passwd entry; empty when
// neither names one.
std::string HomeFolder();

// The base folder that the environment variable names when it holds an absolute path (a
// relative one is to be ignored), else the home folder + "/" + homeRelative; without a trailing
// slash. Empty when the variable does not count and there is no home folder.
// XdgBaseFolder("XDG_STATE_HOME", ".local/state") gives "/home/ann/.local/state" by default.
std::string XdgBaseFolder(const char* variable, const char* homeRelative);

// Creates every missing folder of the absolute path with mode 0700, whatever the umask: these
// folders hold secrets or private logs. Folders that exist are left as they are. Throws
// std::system_error when one cannot be created.
void MakePrivateFolders(const std::string& path);

}  // namespace quillet
