#pragma once
// The program's version block: a translation table and the version strings, compiled in.
// Query paths are parts separated by backslashes, such as "\StringFileInfo\040504E2\FileVersion";
// empty parts are skipped (so doubled backslashes work as single ones) and parts match without
// regard to ASCII case.

#include <cstdint>
#include <string>

namespace quillet {

// Size in bytes of the version block of fileName; 0 when the file carries none. Only the running
// program's own file (whatever path names it) carries one.
std::uint32_t VersionInfoSize(const std::string& fileName);

// Copies the version block of fileName into data, which holds size bytes. False when the file
// carries no block or size is smaller than VersionInfoSize.
bool ReadVersionInfo(const std::string& fileName, std::uint32_t size, void* data);

// Looks path up in a block filled by ReadVersionInfo. On success value points into block and
// length is the size: in bytes for the translation table ("\VarFileInfo\Translation": pairs of
// 16-bit little-endian words, language then code page), in characters with the terminating NUL
// for strings. False when the block holds no value under path.
bool QueryVersionValue(const void* block, const std::string& path, const void*& value,
                       std::uint32_t& length);

}  // namespace quillet
