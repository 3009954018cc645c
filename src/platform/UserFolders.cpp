/*
 * Finds the user's home and XDG base folders, from the environment first and the passwd entry
 * after, and creates chains of private folders.
 */
#include "platform/UserFolders.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quillet {

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir)
    return found->pw_dir;
  return {};
}

std::string XdgBaseFolder(const char* variable, const char* homeRelative) {
  std::string folder;
  if (const char* value = std::getenv(variable); value && value[0] == '/') {
    folder = value;
  } else {
    const std::string home = HomeFolder();
    if (home.empty()) return {};
    folder = home + "/" + homeRelative;
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

void MakePrivateFolders(const std::string& path) {
  // Starting the search at 1 skips the root's slash: for "/a/b" the prefixes are "/a", then "/a/b"
  // once find returns npos, which substr takes as the rest of the path.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    // mkdir's mode is masked by the umask, hence the chmod; a folder that already exists keeps its
    // mode.
    if (::mkdir(folder.c_str(), 0700) == 0) {
      ::chmod(folder.c_str(), 0700);  // whatever the umask says
    } else if (errno != EEXIST) {
      throw std::system_error(errno, std::generic_category(), "cannot create folder " + folder);
    }
    if (slash == std::string::npos) break;
  }
}

}  // namespace quillet
