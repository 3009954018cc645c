#pragma once
// Whether a file may say what this program runs: only when nobody but its owner (this user or
// root) can change it, or the folder it is in.

#include <string>

namespace quillet {

// Empty when path and its folder belong to this user or to root and neither can be written by
// group or others; otherwise why not, in words ("/etc/x.Ini can be written by its group"). A file
// that cannot be looked at is no trusted one either.
std::string WhyNotTrusted(const std::string& path);

}  // namespace quillet
