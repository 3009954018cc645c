#include "coders/Encode3to4Groups.h"

#include <cstring>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

namespace quillet {

size_t EncodeGroupsScalar(const uint8_t* src, size_t n, char* dst, const char* /*table*/,
                          const char* pairs) {
  const size_t groups = n / 3;
  for (size_t i = 0; i < groups; ++i, src += 3, dst += 4) {
    const uint32_t g = (uint32_t{src[0]} << 16) | (uint32_t{src[1]} << 8) | src[2];
    // Built apart and stored at once: the stores cannot then change what the lookups read.
    char c[4];
    std::memcpy(c, pairs + 2 * (g >> 12), 2);
    std::memcpy(c + 2, pairs + 2 * (g & 4095), 2);
    std::memcpy(dst, c, 4);
  }
  return groups;
}

#if defined(__x86_64__)
namespace {

constexpr char StandardTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool IsStandard(const char* table) { return std::memcmp(table, StandardTable, 64) == 0; }

// The 6-bit values of four groups (the first 12 bytes of in), one a byte in output order: each
// group's bytes are spread over 32 bits, then two multiplies move the four fields into place.
__attribute__((target("ssse3"))) inline __m128i Values(__m128i in) {
  in = _mm_shuffle_epi8(in, _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1));
  const __m128i t0 = _mm_and_si128(in, _mm_set1_epi32(0x0fc0fc00));
  const __m128i t1 = _mm_mulhi_epu16(t0, _mm_set1_epi32(0x04000040));
  const __m128i t2 = _mm_and_si128(in, _mm_set1_epi32(0x003f03f0));
  const __m128i t3 = _mm_mullo_epi16(t2, _mm_set1_epi32(0x01000010));
  return _mm_or_si128(t1, t3);
}

// Each value's character: the low four bits pick within each quarter of the alphabet, the high
// two bits pick the quarter.
__attribute__((target("ssse3"))) inline __m128i Characters(__m128i values, const __m128i quarter[4]) {
  const __m128i low = _mm_and_si128(values, _mm_set1_epi8(0x0F));
  const __m128i high = _mm_and_si128(_mm_srli_epi16(values, 4), _mm_set1_epi8(0x03));
  __m128i r = _mm_setzero_si128();
  for (int q = 0; q < 4; ++q)
    r = _mm_or_si128(r, _mm_and_si128(_mm_shuffle_epi8(quarter[q], low),
                                      _mm_cmpeq_epi8(high, _mm_set1_epi8(static_cast<char>(q)))));
  return r;
}

// The same for the standard Base64 alphabet, whose characters come in four runs: each value
// gets the offset of its run, found by one lookup (0 for 26..51, 1..12 for 52..63, 13 below 26).
__attribute__((target("ssse3"))) inline __m128i StandardCharacters(__m128i values) {
  __m128i run = _mm_subs_epu8(values, _mm_set1_epi8(51));
  run = _mm_or_si128(run, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), values), _mm_set1_epi8(13)));
  const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                        '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  return _mm_add_epi8(_mm_shuffle_epi8(offsets, run), values);
}

}  // namespace

__attribute__((target("ssse3"))) size_t EncodeGroupsSsse3(const uint8_t* src, size_t n, char* dst,
                                                         const char* table, const char* /*pairs*/) {
  __m128i quarter[4];
  for (int q = 0; q < 4; ++q) quarter[q] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * q));
  const bool standard = IsStandard(table);
  size_t groups = 0;
  // A step loads 16 bytes and uses 12. Each load comes before the store of its step, which ends
  // where the next step's bytes would begin in an encoding in place.
  for (; n >= 16; n -= 12, src += 12, dst += 16, groups += 4) {
    const __m128i values = Values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     standard ? StandardCharacters(values) : Characters(values, quarter));
  }
  return groups;
}
#endif

std::string MakePairTable(const char* table) {
  std::string pairs(2 * 4096, '\0');
  for (size_t v = 0; v < 4096; ++v) {
    pairs[2 * v] = table[v >> 6];
    pairs[2 * v + 1] = table[v & 63];
  }
  return pairs;
}

TEncodeGroups EncodeGroupsFor([[maybe_unused]] bool hasSsse3) {
#if defined(__x86_64__)
  if (hasSsse3) return &EncodeGroupsSsse3;
#endif
  return &EncodeGroupsScalar;
}

TEncodeGroups BestEncodeGroups() {
  static const TEncodeGroups best = [] {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return EncodeGroupsFor(__builtin_cpu_supports("ssse3"));
#else
    return EncodeGroupsFor(false);
#endif
  }();
  return best;
}

void EncodeWholeGroups(const uint8_t* src, size_t n, char* dst, const char* table, const char* pairs) {
  const size_t done = BestEncodeGroups()(src, n, dst, table, pairs);
  EncodeGroupsScalar(src + 3 * done, n - 3 * done, dst + 4 * done, table, pairs);
}

}  // namespace quillet
