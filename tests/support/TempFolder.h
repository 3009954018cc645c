#pragma once
// A fresh folder under $TMPDIR (or /tmp) for tests that read and write real files; removed with
// everything in it on destruction, also when a test made parts of it read-only.

#include <string>
#include <sys/types.h>
#include <vector>

namespace quillet::test {

class TTempFolder {
 public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::string& Path() const { return path_; }
  // Full name of name inside the folder.
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Writes bytes to the file name inside the folder, replacing it; returns its full name.
  std::string Write(const std::string& name, const std::string& bytes) const;
  // The bytes of the file name inside the folder; fails the test when it cannot be read.
  std::string Read(const std::string& name) const;
  // The permission bits of the entry name inside the folder; fails the test when it is missing.
  mode_t Mode(const std::string& name) const;
  // Names of the entries in the folder, sorted.
  std::vector<std::string> Entries() const;

 private:
  std::string path_;
};

}  // namespace quillet::test
