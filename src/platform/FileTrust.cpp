#include "platform/FileTrust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace quillet {
namespace {

std::string Problem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return path + " cannot be looked at: " + std::strerror(errno);
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return path + " belongs to another user";
  if (st.st_mode & S_IWOTH) return path + " can be written by others";
  if (st.st_mode & S_IWGRP) return path + " can be written by its group";
  return {};
}

}  // namespace

std::string WhyNotTrusted(const std::string& path) {
  const std::string ownProblem = Problem(path);
  if (!ownProblem.empty()) return ownProblem;
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  return Problem(folder.string());
}

}  // namespace quillet
