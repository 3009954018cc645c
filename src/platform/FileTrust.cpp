#include "platform/FileTrust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace quillet {
namespace {

// As many links as the kernel follows before it gives up with ELOOP.
constexpr int MaxLinks = 40;

bool OwnedByUserOrRoot(const struct stat& st) { return st.st_uid == ::geteuid() || st.st_uid == 0; }

bool WritableByOthers(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

std::string CannotLookAt(const std::string& name) {
  return name + " cannot be looked at: " + std::strerror(errno);
}

// Why someone else could change what is in an entry: the file itself, or a folder that is not
// sticky. A sticky folder that others may write is checked entry by entry instead.
std::string WhyChangeable(const std::string& name, const struct stat& st) {
  if (!OwnedByUserOrRoot(st)) return name + " belongs to another user";
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) return {};
  if (st.st_mode & S_IWOTH) return name + " can be written by others";
  if (st.st_mode & S_IWGRP) return name + " can be written by its group";
  return {};
}

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  return parts;
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string ParentOf(const std::string& folder) {
  const std::size_t slash = folder.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

// Follows path one entry at a time, as the kernel does, and says why an entry on the way could
// be changed by someone else; the way must end at file.
std::string WhyWayNotTrusted(const std::string& path, const struct stat& file) {
  std::deque<std::string> rest;
  const auto prepend = [&rest](const std::string& p) {
    const std::vector<std::string> parts = Components(p);
    rest.insert(rest.begin(), parts.begin(), parts.end());
  };
  prepend(path);
  if (path.empty() || path[0] != '/') {
    // A relative name starts at the working folder, and so does its way.
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return CannotLookAt("the working folder");
    prepend(cwd);
    std::free(cwd);
  }
  std::string at = "/";
  struct stat folder {};
  if (::lstat(at.c_str(), &folder) != 0) return CannotLookAt(at);
  if (std::string why = WhyChangeable(at, folder); !why.empty()) return why;
  int links = 0;
  while (!rest.empty()) {
    const std::string name = rest.front();
    rest.pop_front();
    if (name == "..") {
      // Back to a folder whose way has been checked already.
      at = ParentOf(at);
      if (::lstat(at.c_str(), &folder) != 0) return CannotLookAt(at);
      continue;
    }
    const std::string entry = Join(at, name);
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) return CannotLookAt(entry);
    // In a sticky folder that others may write, only an entry of this user's or root's is
    // safe from being replaced.
    if (WritableByOthers(folder) && !OwnedByUserOrRoot(st))
      return entry + " belongs to another user";
    if (S_ISLNK(st.st_mode)) {
      if (++links > MaxLinks) return path + " passes through too many symbolic links";
      std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
      const ssize_t n = ::readlink(entry.c_str(), target.data(), target.size());
      if (n < 0) return CannotLookAt(entry);
      if (static_cast<std::size_t>(n) >= target.size())
        return entry + " changed while it was looked at";
      const std::string to(target.data(), static_cast<std::size_t>(n));
      if (!to.empty() && to[0] == '/') {
        at.assign(1, '/');
        if (::lstat(at.c_str(), &folder) != 0) return CannotLookAt(at);
      }
      prepend(to);
      continue;
    }
    if (rest.empty()) {
      if (st.st_dev != file.st_dev || st.st_ino != file.st_ino)
        return path + " no longer leads to the file that was read";
      return {};
    }
    if (!S_ISDIR(st.st_mode)) return entry + " is not a folder";
    if (std::string why = WhyChangeable(entry, st); !why.empty()) return why;
    at = entry;
    folder = st;
  }
  return path + " no longer leads to the file that was read";
}

}  // namespace

std::string WhyNotTrusted(int fd, const std::string& path) {
  struct stat file {};
  if (::fstat(fd, &file) != 0) return CannotLookAt(path);
  if (std::string why = WhyChangeable(path, file); !why.empty()) return why;
  return WhyWayNotTrusted(path, file);
}

}  // namespace quillet
