#pragma once
// Sets of bytes, tested by membership, and the text helpers that search or trim with them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillet {

class TCharSet {
 public:
  constexpr TCharSet() = default;
  constexpr TCharSet(std::string_view chars) {  // NOLINT: a set is written as its characters
    for (char c : chars) Include(c);
  }
  // Every byte from lo to hi, both included.
  static constexpr TCharSet Range(unsigned char lo, unsigned char hi) {
    TCharSet s;
    for (unsigned c = lo; c <= hi; ++c) s.Include(static_cast<char>(c));
    return s;
  }

  constexpr void Include(char c) {
    const auto b = static_cast<unsigned char>(c);
    bits_[b / 64] |= std::uint64_t{1} << (b % 64);
  }
  constexpr bool Contains(char c) const {
    const auto b = static_cast<unsigned char>(c);
    return (bits_[b / 64] >> (b % 64)) & 1u;
  }
  constexpr bool Empty() const {
    for (auto w : bits_)
      if (w != 0) return false;
    return true;
  }
  constexpr TCharSet operator|(const TCharSet& o) const {
    TCharSet s;
    for (size_t i = 0; i < bits_.size(); ++i) s.bits_[i] = bits_[i] | o.bits_[i];
    return s;
  }
  constexpr bool operator==(const TCharSet&) const = default;

 private:
  std::array<std::uint64_t, 4> bits_{};
};

// Positions are 1-based, 0 meaning "none", as the address parsers count them.
// The lowest position of any byte of the set, 0 when there is none.
size_t FirstOf(const TCharSet& set, std::string_view text);
// 1 when the set is empty; 0 when the text is empty; else the first position whose byte is not
// in the set, 0 when every byte is.
size_t FirstNotOf(const TCharSet& set, std::string_view text);
// The text without the leading and trailing bytes that are in the set.
std::string TrimCharSet(const TCharSet& set, std::string_view text);

}  // namespace quillet
