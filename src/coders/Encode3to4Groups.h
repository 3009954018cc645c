#pragma once
// The inner loop of the 3-to-4 encoders: whole groups of three bytes to four characters of any
// 64-character alphabet. A large attachment spends most of its encoding time here, so x86-64
// CPUs with SSSE3 get a vector form, chosen once at run time; the scalar form serves every
// other CPU and finishes what the vector form leaves.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillet {

// Encodes whole groups from src into 4 characters each at dst through table (64 characters),
// and returns how many groups it did. The vector form does as many as its loads allow without
// reading past src + n and leaves the rest (at most 5 groups) to the caller; the scalar form
// does all n / 3 and needs pairs, the two characters of every 12-bit value.
//
// dst may lie before src in one buffer (an encoding in place) when src - dst >= n / 3: every
// group is read before a store can reach it.
using TEncodeGroups = size_t (*)(const uint8_t* src, size_t n, char* dst, const char* table,
                                 const char* pairs);

size_t EncodeGroupsScalar(const uint8_t* src, size_t n, char* dst, const char* table,
                          const char* pairs);

#if defined(__x86_64__)
// 12 bytes a step; needs SSSE3.
size_t EncodeGroupsSsse3(const uint8_t* src, size_t n, char* dst, const char* table,
                         const char* pairs);
#endif

// The pairs of the scalar form for table: 2 * 4096 characters.
std::string MakePairTable(const char* table);

// The form for a CPU with or without SSSE3: the vector form where it has it and this is an
// x86-64 build, the scalar form otherwise.
TEncodeGroups EncodeGroupsFor(bool hasSsse3);

// The form for this CPU; decided once.
TEncodeGroups BestEncodeGroups();

// All n / 3 whole groups of src, with the form for this CPU and the scalar one for its rest.
void EncodeWholeGroups(const uint8_t* src, size_t n, char* dst, const char* table, const char* pairs);

}  // namespace quillet
