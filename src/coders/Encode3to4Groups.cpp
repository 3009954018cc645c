#include "coders/Encode3to4Groups.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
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

__attribute__((target("avx2"))) inline __m256i Values(__m256i in) {
  in = _mm256_shuffle_epi8(in, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,
                                                1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
  const __m256i t0 = _mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00));
  const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
  const __m256i t2 = _mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0));
  const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
  return _mm256_or_si256(t1, t3);
}

__attribute__((target("avx2"))) inline __m256i Characters(__m256i values, const __m256i quarter[4]) {
  const __m256i low = _mm256_and_si256(values, _mm256_set1_epi8(0x0F));
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(values, 4), _mm256_set1_epi8(0x03));
  __m256i r = _mm256_setzero_si256();
  for (int q = 0; q < 4; ++q)
    r = _mm256_or_si256(r, _mm256_and_si256(_mm256_shuffle_epi8(quarter[q], low),
                                            _mm256_cmpeq_epi8(high, _mm256_set1_epi8(static_cast<char>(q)))));
  return r;
}

__attribute__((target("avx2"))) inline __m256i StandardCharacters(__m256i values) {
  __m256i run = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
  run = _mm256_or_si256(run, _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(26), values), _mm256_set1_epi8(13)));
  const __m256i offsets = _mm256_broadcastsi128_si256(
      _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                    '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0));
  return _mm256_add_epi8(_mm256_shuffle_epi8(offsets, run), values);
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

__attribute__((target("avx2"))) size_t EncodeGroupsAvx2(const uint8_t* src, size_t n, char* dst,
                                                       const char* table, const char* pairs) {
  __m256i quarter[4];
  for (int q = 0; q < 4; ++q)
    quarter[q] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * q)));
  const bool standard = IsStandard(table);
  size_t groups = 0;
  // The byte shuffle stays within each 128-bit half, so each half gets 12 bytes of its own.
  for (; n >= 28; n -= 24, src += 24, dst += 32, groups += 8) {
    const __m256i in = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 12)), 1);
    const __m256i values = Values(in);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                        standard ? StandardCharacters(values) : Characters(values, quarter));
  }
  return groups + EncodeGroupsSsse3(src, n, dst, table, pairs);
}

namespace {

// The zero-masking forms with every lane on: the plain ones start from an undefined value,
// which GCC 12 warns of.
constexpr __mmask64 AllLanes = ~__mmask64{0};

// Both AVX-512 forms need VBMI for the byte permutes and BW for the byte masks.
bool HasAvx512Vbmi() { return __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw"); }

// The spread of 16 groups from byte first of a register: each 32-bit lane takes the three
// bytes of one group as b1 b0 b2 b1.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i Spread(int first) {
  alignas(64) uint8_t index[64];
  for (int lane = 0; lane < 16; ++lane) {
    const int b = first + 3 * lane;
    index[4 * lane] = static_cast<uint8_t>((b + 1) & 63);
    index[4 * lane + 1] = static_cast<uint8_t>(b & 63);
    index[4 * lane + 2] = static_cast<uint8_t>((b + 2) & 63);
    index[4 * lane + 3] = static_cast<uint8_t>((b + 1) & 63);
  }
  return _mm512_load_si512(index);
}

// 64 characters of the 16 groups that spread picks from in: a multishift picks the four 6-bit
// fields of each lane into its bytes, and a byte permute looks them up in the whole table at
// once (it reads only the low six bits of each index).
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i Characters(__m512i in, __m512i spread,
                                                                                   __m512i lookup) {
  const __m512i values =
      _mm512_maskz_multishift_epi64_epi8(AllLanes, _mm512_set1_epi64(0x3036242a1016040a),
                                         _mm512_maskz_permutexvar_epi8(AllLanes, spread, in));
  return _mm512_maskz_permutexvar_epi8(AllLanes, values, lookup);
}

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) size_t EncodeGroupsAvx512Vbmi(
    const uint8_t* src, size_t n, char* dst, const char* table, const char* pairs) {
  const __m512i spread = Spread(0);
  const __m512i lookup = _mm512_loadu_si512(table);
  size_t groups = 0;
  // A step loads 64 bytes and uses 48; as in the narrower forms, the load comes before the
  // store, which ends where the next step's bytes begin in an encoding in place.
  for (; n >= 64; n -= 48, src += 48, dst += 64, groups += 16)
    _mm512_storeu_si512(dst, Characters(_mm512_loadu_si512(src), spread, lookup));
  return groups + EncodeGroupsAvx2(src, n, dst, table, pairs);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void EncodeMimeLinesAvx512Vbmi(const uint8_t* src,
                                                                                       size_t lines, char* dst,
                                                                                       const char* table) {
  const __m512i head = Spread(0), tail = Spread(48);
  const __m512i lookup = _mm512_loadu_si512(table);
  const __m512i lineEnd = _mm512_set1_epi16('\r' | '\n' << 8);
  // Loads that stop at the line's 57 bytes, so the last line reads nothing past the input.
  constexpr __mmask64 lineBytes = (__mmask64{1} << 57) - 1;
  for (size_t i = 0; i < lines; ++i, src += 57, dst += 78) {
    const __m512i in = _mm512_maskz_loadu_epi8(lineBytes, src);
    _mm512_storeu_si512(dst, Characters(in, head, lookup));
    // The last 3 groups: 12 characters, then CR LF.
    const __m512i rest = _mm512_mask_mov_epi8(Characters(in, tail, lookup), __mmask64{0x3000}, lineEnd);
    _mm512_mask_storeu_epi8(dst + 64, __mmask64{0x3fff}, rest);
  }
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

TEncodeGroups BestEncodeGroups() {
  static const TEncodeGroups best = [] {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (HasAvx512Vbmi()) return &EncodeGroupsAvx512Vbmi;
    if (__builtin_cpu_supports("avx2")) return &EncodeGroupsAvx2;
    if (__builtin_cpu_supports("ssse3")) return &EncodeGroupsSsse3;
#endif
    return &EncodeGroupsScalar;
  }();
  return best;
}

TEncodeMimeLines BestEncodeMimeLines() {
  static const TEncodeMimeLines best = []() -> TEncodeMimeLines {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (HasAvx512Vbmi()) return &EncodeMimeLinesAvx512Vbmi;
#endif
    return nullptr;
  }();
  return best;
}

void EncodeWholeGroups(const uint8_t* src, size_t n, char* dst, const char* table, const char* pairs) {
  const size_t done = BestEncodeGroups()(src, n, dst, table, pairs);
  EncodeGroupsScalar(src + 3 * done, n - 3 * done, dst + 4 * done, table, pairs);
}

}  // namespace quillet
