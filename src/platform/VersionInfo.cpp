/*
 * Builds the program's version block once, in memory, and hands it out only for paths that name
 * the running executable. BuildBlock writes the translation entry and one string entry per version
 * field, then patches the total length into the first four bytes. ProgramBlock caches the result
 * for VersionInfoSize and ReadVersionInfo. QueryVersionValue walks the entries and matches
 * backslash-separated path parts to find a value.
 */
#include "platform/VersionInfo.h"

#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "platform/Format.h"

#ifndef QUILLET_FILE_VERSION
#error "QUILLET_FILE_VERSION must name the program's file version"
#endif

namespace quillet {
namespace {

// Both words go into the translation entry and, as eight hex digits, into the string table's path:
// with these values Format gives "040504E2".
constexpr std::uint16_t Language = 0x0405;
constexpr std::uint16_t CodePage = 0x04E2;

// Block layout: a 32-bit total length, then entries of a 16-bit path length, the path with its
// NUL, a 16-bit value length and the value; all numbers little-endian.
void PutWord(std::vector<std::uint8_t>& out, std::uint16_t w) {
  out.push_back(static_cast<std::uint8_t>(w & 0xFF));
  out.push_back(static_cast<std::uint8_t>(w >> 8));
}

std::uint16_t GetWord(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t GetLong(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(GetWord(p)) | (static_cast<std::uint32_t>(GetWord(p + 2)) << 16);
}

void PutEntry(std::vector<std::uint8_t>& out, const std::string& path,
              const std::vector<std::uint8_t>& value) {
  // The stored path length counts the NUL written after the path, so a reader takes pathLength - 1
  // characters.
  PutWord(out, static_cast<std::uint16_t>(path.size() + 1));
  out.insert(out.end(), path.begin(), path.end());
  out.push_back(0);
  PutWord(out, static_cast<std::uint16_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
}

std::vector<std::uint8_t> BuildBlock() {
  // Four zero bytes hold the place of the total length, which is written once all entries are in.
  std::vector<std::uint8_t> block(4, 0);
  std::vector<std::uint8_t> translation;
  PutWord(translation, Language);
  PutWord(translation, CodePage);
  PutEntry(block, "\\VarFileInfo\\Translation", translation);

  const std::string table = Format("\\StringFileInfo\\%04X%04X\\", Language, CodePage);
  const struct {
    const char* name;
    const char* value;
  } strings[] = {
      {"FileVersion", QUILLET_FILE_VERSION}, {"FileDescription", "E-mail sender"},
      {"ProductName", "Quillet"},            {"InternalName", "Quillet"},
      {"OriginalFilename", "Quillet"},       {"ProductVersion", "1.0.0.0"},
  };
  for (const auto& s : strings) {
    // The value keeps its terminating NUL, so a stored length is the string's characters plus one.
    std::vector<std::uint8_t> text(s.value, s.value + std::strlen(s.value) + 1);
    PutEntry(block, table + s.name, text);
  }
  const auto size = static_cast<std::uint32_t>(block.size());
  for (int i = 0; i < 4; ++i) block[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
  return block;
}

const std::vector<std::uint8_t>& ProgramBlock() {
  // Built on first use; C++ runs this initialization once, even when several threads get here
  // together.
  static const std::vector<std::uint8_t> block = BuildBlock();
  return block;
}

bool IsRunningProgram(const std::string& fileName) {
  // Compares device and inode rather than names, so any path or link that resolves to the
  // executable counts.
  struct stat file {}, self {};
  return ::stat(fileName.c_str(), &file) == 0 && ::stat("/proc/self/exe", &self) == 0 &&
         file.st_dev == self.st_dev && file.st_ino == self.st_ino;
}

std::vector<std::string> PathParts(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  // For "\VarFileInfo\Translation" the first part is empty and skipped, then "VarFileInfo" and
  // "Translation" are kept; begin then passes the end and the loop stops.
  while (begin <= path.size()) {
    auto end = path.find('\\', begin);
    if (end == std::string::npos) end = path.size();
    if (end > begin) parts.push_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  return parts;
}

bool SamePath(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!SameText(a[i], b[i])) return false;
  return true;
}

}  // namespace

std::uint32_t VersionInfoSize(const std::string& fileName) {
  return IsRunningProgram(fileName) ? static_cast<std::uint32_t>(ProgramBlock().size()) : 0;
}

bool ReadVersionInfo(const std::string& fileName, std::uint32_t size, void* data) {
  if (data == nullptr || !IsRunningProgram(fileName)) return false;
  const auto& block = ProgramBlock();
  // Only the block's own bytes are copied; the rest of a larger buffer is left as it was.
  if (size < block.size()) return false;
  std::memcpy(data, block.data(), block.size());
  return true;
}

bool QueryVersionValue(const void* block, const std::string& path, const void*& value,
                       std::uint32_t& length) {
  if (block == nullptr) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  const std::uint32_t total = GetLong(bytes);
  const auto wanted = PathParts(path);
  std::uint32_t pos = 4;
  while (pos + 2 <= total) {
    const std::uint16_t pathLength = GetWord(bytes + pos);
    // A zero path length, or an entry that would run past the total, stops the walk, so a
    // malformed block yields false.
    if (pathLength == 0 || pos + 2 + pathLength + 2 > total) break;
    const std::string entryPath(reinterpret_cast<const char*>(bytes + pos + 2), pathLength - 1u);
    const std::uint32_t valuePos = pos + 2 + pathLength + 2;
    const std::uint16_t valueLength = GetWord(bytes + valuePos - 2);
    if (valuePos + valueLength > total) break;
    // The first entry whose parts match wins.
    if (SamePath(PathParts(entryPath), wanted)) {
      value = bytes + valuePos;
      length = valueLength;
      return true;
    }
    pos = valuePos + valueLength;
  }
  return false;
}

}  // namespace quillet
