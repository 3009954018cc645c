#pragma once
// Whether a file may say what this program runs or trusts: only when nobody but this user or
// root can change what was read from it. The verdict is taken on the descriptor the file was
// read from, never on a second lookup of its name, and on every entry the name passes on the
// way to it: each folder, and each symbolic link where it lies, then the way its target takes.
// So the folders of the real path count as much as those of the name given, and a name swapped
// after the read is caught, as it no longer leads to the file that was read.

#include <string>

namespace quillet {

// Empty when the file open on fd, reached by the name path (absolute, or from the working
// folder), can be changed by nobody but this user or root; otherwise why not, in words
// ("/etc/x.Ini can be written by its group"). The rules:
// - the file belongs to this user or root and neither its group nor others may write it;
// - every folder on the way belongs to this user or root and neither its group nor others may
//   write it, unless it is sticky (as /tmp is): then the entry below it must belong to this
//   user or root, as nobody else can replace that;
// - the name still leads to the very file open on fd.
// A file or an entry that cannot be looked at is no trusted one either.
std::string WhyNotTrusted(int fd, const std::string& path);

}  // namespace quillet
