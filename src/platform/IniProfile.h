#pragma once
// INI profile files: "[Section]" header lines, then "Key=Value" lines. Section and key names
// match without regard to ASCII case; only the first section of a name and the first key of a
// name in it count. Lines starting with ';' are comments.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet {

// The largest profile file that is read (1 MiB): a larger one is refused whole, never cut.
constexpr std::size_t MaxProfileFileBytes = 1024 * 1024;

// A profile write that did not happen. what() is "cannot write <file>: <reason>", the reason being
// the system's text for the error ("Permission denied") or what cannot be stored. The file is as
// it was before the call.
class EProfileWriteError : public std::runtime_error {
 public:
  EProfileWriteError(const std::string& fileName, const std::string& reason);
  const std::string& FileName() const { return fileName_; }
  const std::string& Reason() const { return reason_; }

 private:
  std::string fileName_;
  std::string reason_;
};

// The text of profile file fileName; std::nullopt when it does not exist. Throws EFileReadError
// (platform/AtomicFile.h) when it cannot be used: no access, not a regular file (a folder, a
// FIFO), a read error, or more than MaxProfileFileBytes.
std::optional<std::string> ReadProfileFile(const std::string& fileName);

// A profile file's text, with FileTrust's verdict (platform/FileTrust.h) on the descriptor it
// was read from: empty when nobody but this user or root can change what was read.
struct TProfileFile {
  std::string Text;
  std::string WhyNotTrusted;
};

// ReadProfileFile, with the verdict on the text read.
std::optional<TProfileFile> ReadProfileFileWithTrust(const std::string& fileName);

// A key line of a profile's text: the key as written, without the blanks around it, and the
// number of its line, counted from 1.
struct TProfileKey {
  std::string Name;
  std::size_t Line = 0;
};

// The key lines of the first section named section, in their order (a repeated key too);
// std::nullopt when the text has no such section.
std::optional<std::vector<TProfileKey>> ProfileSectionKeys(std::string_view text,
                                                           const std::string& section);

// The value of key in section of a profile file's text, whole, without the blanks around it and
// without one pair of enclosing quotes (" or '). A missing section or key gives defaultValue as
// it stands. A key present with no value gives "".
std::string ProfileString(std::string_view text, const std::string& section,
                          const std::string& key, const std::string& defaultValue);

// ProfileString of the text of file fileName; a file that is missing or cannot be used
// (ReadProfileFile) gives defaultValue.
std::string ReadProfileString(const std::string& fileName, const std::string& section,
                              const std::string& key, const std::string& defaultValue);

// Sets key in section to value. Creates the file (mode 0600) and the section when missing;
// replaces the value of an existing key, or adds the key at the end of its section; every other
// line stays byte for byte as it was. The whole file is replaced atomically and is on disk when
// the call returns. A value that a read would not give back as it stands (blanks around it, or
// enclosing quotes) is written inside double quotes, so it reads back unchanged.
// Throws EProfileWriteError when the file cannot be written, when an existing file cannot be
// read (ReadProfileFile: it is then never replaced), or when the section, key or value cannot be
// stored on one line (a line break, an empty key, '=' in a key, ']' in a section).
void WriteProfileString(const std::string& fileName, const std::string& section,
                        const std::string& key, const std::string& value);

// Keys and their values, in the order in which they are set.
using TProfileValues = std::vector<std::pair<std::string, std::string>>;

// Sets every key of values in section as WriteProfileString does, in one replacement of the
// file: afterwards the file holds either all of them or, when this throws, none.
void WriteProfileStrings(const std::string& fileName, const std::string& section,
                         const TProfileValues& values);

}  // namespace quillet
