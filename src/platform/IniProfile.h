#pragma once
// INI profile files: "[Section]" header lines, then "Key=Value" lines. Section and key names
// match without regard to ASCII case; only the first section of a name and the first key of a
// name in it count. Lines starting with ';' are comments.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quillet {

// The longest value a read returns; longer values are cut to this many characters.
constexpr std::size_t MaxProfileValue = 2047;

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

// The value of key in section, without the blanks around it and without one pair of enclosing
// quotes (" or '), cut to MaxProfileValue characters. A missing or unreadable file, a missing
// section or key gives defaultValue as it stands. A key present with no value gives "".
std::string ReadProfileString(const std::string& fileName, const std::string& section,
                              const std::string& key, const std::string& defaultValue);

// Sets key in section to value. Creates the file (mode 0600) and the section when missing;
// replaces the value of an existing key, or adds the key at the end of its section; every other
// line stays byte for byte as it was. The whole file is replaced atomically and is on disk when
// the call returns. A value that a read would not give back as it stands (blanks around it, or
// enclosing quotes) is written inside double quotes, so it reads back unchanged.
// Throws EProfileWriteError when the file cannot be written, or when the section, key or value
// cannot be stored on one line (a line break, an empty key, '=' in a key, ']' in a section).
void WriteProfileString(const std::string& fileName, const std::string& section,
                        const std::string& key, const std::string& value);

// Keys and their values, in the order in which they are set.
using TProfileValues = std::vector<std::pair<std::string, std::string>>;

// Sets every key of values in section as WriteProfileString does, in one replacement of the
// file: afterwards the file holds either all of them or, when this throws, none.
void WriteProfileStrings(const std::string& fileName, const std::string& section,
                         const TProfileValues& values);

}  // namespace quillet
