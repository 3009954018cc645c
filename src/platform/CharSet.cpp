/*
 * Byte-set search and trim helpers: FirstOf and FirstNotOf give 1-based positions with 0 for none,
 * and TrimCharSet strips set bytes from both ends.
 */
#include "platform/CharSet.h"

namespace quillet {

size_t FirstOf(const TCharSet& set, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i)
    if (set.Contains(text[i])) return i + 1;
  return 0;
}

size_t FirstNotOf(const TCharSet& set, std::string_view text) {
  // An empty set contains no byte, so position 1 is given even for empty text.
  if (set.Empty()) return 1;
  for (size_t i = 0; i < text.size(); ++i)
    if (!set.Contains(text[i])) return i + 1;
  return 0;
}

std::string TrimCharSet(const TCharSet& set, std::string_view text) {
  // When every byte is in the set, b reaches e and the result is empty.
  size_t b = 0, e = text.size();
  while (b < e && set.Contains(text[b])) ++b;
  while (e > b && set.Contains(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

}  // namespace quillet
