/*
 * Creates a unique folder with mkdtemp and removes it on destruction, after restoring the owner's
 * permission bits on every directory so that folders a test made read-only can still be emptied.
 * The constructor throws when it cannot create the folder; Write, Read and Mode report problems as
 * non-fatal test failures instead.
 */
#include "TempFolder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

namespace quillet::test {

namespace fs = std::filesystem;

TTempFolder::TTempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillet-test-XXXXXX";
  // Since C++17 data() is writable; mkdtemp replaces the XXXXXX in place and keeps the length, so
  // pattern then holds the created name.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot create a temporary folder from " + pattern);
  path_ = pattern;
}

TTempFolder::~TTempFolder() {
  std::error_code ec;
  // Tests make folders read-only; give them back their write bit so they can be emptied.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  // Each directory gets its bits back before increment steps into it, so the walk can read it; any
  // error, including a failed permissions call sharing ec, ends the walk.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string TTempFolder::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) ADD_FAILURE() << "cannot write " << File(name);
  return File(name);
}

std::string TTempFolder::Read(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << File(name);
    return {};
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

mode_t TTempFolder::Mode(const std::string& name) const {
  struct stat st {};
  EXPECT_EQ(::stat(File(name).c_str(), &st), 0) << File(name);
  // 07777 keeps the permission bits plus setuid, setgid and sticky and drops the file type; after
  // a failed stat the zeroed st gives 0.
  return st.st_mode & 07777;
}

std::vector<std::string> TTempFolder::Entries() const {
  std::vector<std::string> names;
  // Without an error_code this throws when the folder cannot be read; the sort gives the same
  // order on every run.
  for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quillet::test
