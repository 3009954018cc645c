/*
 * Checks the two forms of the 3-to-4 group encoder and the line encoder built on them. The scalar
 * form is the reference. The SSSE3 form must match it over four alphabets and many lengths, both
 * when reading from input that ends right before an unreadable page and when encoding in place,
 * with the input at the tail of the output buffer. The SSSE3 form returns how many whole groups it
 * did, and the scalar form always finishes from that group on. EncodeLines is compared with
 * repeated EncodeAppend calls that have CRLF added after each line.
 */
#include "coders/Encode3to4Groups.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "CoderFixtures.h"
#include "coders/IdCoderMIME.h"
#include "coders/IdCoderUUE.h"
#include "coders/IdCoderXXE.h"
#include "net/IdException.h"
#include "platform/MemoryStream.h"

namespace quillet {
namespace {

using test::RandomBytes;

// Encodes only whole 3-byte groups, because the output is sized bytes.size() / 3 * 4. For example,
// 7 bytes give 8 characters and the seventh byte is ignored. The pair table is rebuilt from the
// same alphabet on each call, so the scalar form sees the tables it expects.
std::string Scalar(const std::string& bytes, const std::string& table) {
  const std::string pairs = MakePairTable(table.data());
  std::string out(bytes.size() / 3 * 4, '\0');
  EncodeGroupsScalar(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out.data(),
                     table.data(), pairs.data());
  return out;
}

// n bytes that end right before a page nobody may read, so a form that reads past its input
// crashes the test.
class TGuardedBytes {
 public:
  // Rounds the byte count up to whole pages and adds one more page. With 4096-byte pages, 5000
  // bytes map 8192 + 4096 = 12288 bytes. The extra last page is made unreadable, and the data is
  // copied so that its last byte sits right before that page. For zero bytes the mapping is only
  // the guard page, and Data_ points at its start.
  explicit TGuardedBytes(const std::string& bytes) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    Pages_ = (bytes.size() + page - 1) / page * page + page;
    Base_ = static_cast<char*>(::mmap(nullptr, Pages_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (Base_ == MAP_FAILED) throw std::runtime_error("mmap");
    ::mprotect(Base_ + Pages_ - page, page, PROT_NONE);
    Data_ = Base_ + Pages_ - page - bytes.size();
    bytes.copy(Data_, bytes.size());
  }
  // Unmaps the whole mapping, the guard page included. Copying is deleted so that the mapping is
  // unmapped only once.
  ~TGuardedBytes() { ::munmap(Base_, Pages_); }
  TGuardedBytes(const TGuardedBytes&) = delete;
  TGuardedBytes& operator=(const TGuardedBytes&) = delete;
  const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(Data_); }

 private:
  char* Base_ = nullptr;
  size_t Pages_ = 0;
  char* Data_ = nullptr;
};

// A processor without SSSE3 gets the scalar form, which does every group by itself.
TEST(Encode3to4Groups, AProcessorWithoutSsse3GetsTheScalarForm) {
  // EncodeGroupsFor takes whether the processor has SSSE3 and returns the function to use.
  const TEncodeGroups fallback = EncodeGroupsFor(false);
  ASSERT_EQ(fallback, &EncodeGroupsScalar);
  const std::string table(Base64CodeTable), pairs = MakePairTable(table.data());
  std::string out(60, '#');
  // The pangram is 45 bytes, so the scalar form reports 15 groups and fills all 60 characters of
  // out. No '#' may remain.
  EXPECT_EQ(fallback(reinterpret_cast<const uint8_t*>(test::Pangram.data()), test::Pangram.size(), out.data(),
                     table.data(), pairs.data()),
            15u);
  EXPECT_EQ(out, "VGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcyBvdmVyIHRoZSBsYXp5IGRvZyEh");

#if defined(__x86_64__)
  EXPECT_EQ(EncodeGroupsFor(true), &EncodeGroupsSsse3);
  // __builtin_cpu_init must run before __builtin_cpu_supports. BestEncodeGroups must pick the same
  // form that EncodeGroupsFor picks for what this CPU reports.
  __builtin_cpu_init();
  EXPECT_EQ(BestEncodeGroups(), EncodeGroupsFor(__builtin_cpu_supports("ssse3")));
#else
  EXPECT_EQ(BestEncodeGroups(), &EncodeGroupsScalar);
#endif
}

#if defined(__x86_64__)
TEST(Encode3to4Groups, Ssse3FormGivesTheScalarFormsCharacters) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("ssse3")) GTEST_SKIP() << "this CPU has no SSSE3";
  std::string reversed(Base64CodeTable.rbegin(), Base64CodeTable.rend());
  const struct {
    const char* name;
    std::string table;
  } tables[] = {{"Base64", std::string(Base64CodeTable)},
                {"UUE", std::string(UUECodeTable)},
                {"XXE", std::string(XXECodeTable)},
                {"Base64 reversed", reversed}};
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);  // every edge of the 12-byte steps
  // Longer inputs run the vector loop many times before its tail.
  for (const size_t n : {57 * 1024, 65536 + 1, 65536 + 2}) lengths.push_back(n);

  for (const auto& t : tables) {
    const std::string pairs = MakePairTable(t.table.data());
    for (const size_t n : lengths) {
      // Random bytes, and every byte value in every position of a group at least once.
      std::string bytes = RandomBytes(n, static_cast<unsigned>(n));
      // Sets byte i to i / 3 + (i % 3) * 85, wrapped to a char. Position 0 of group g gets g,
      // position 1 gets g + 85 and position 2 gets g + 170, so 256 groups cover each value in each
      // position. For example, i = 767 gives 255 + 170 = 425, which is stored as 169.
      for (size_t i = 0; i < n && i < 768; ++i) bytes[i] = static_cast<char>(i / 3 + (i % 3) * 85);
      const std::string expected = Scalar(bytes, t.table);
      const std::string where = std::string(t.name) + ", " + std::to_string(n) + " bytes";

      // Apart, with the input up against an unreadable page.
      TGuardedBytes guarded(bytes);
      std::string out(expected.size(), '\0');
      // done counts the groups the SSSE3 form finished. It may stop early and leave the tail to
      // the scalar form.
      const size_t done = EncodeGroupsSsse3(guarded.Data(), n, out.data(), t.table.data(), pairs.data());
      ASSERT_LE(3 * done, n) << where;
      // At most five whole groups may be left over. For n = 200 there are 66 groups, so done must
      // be at least 61.
      EXPECT_LE(n / 3 - done, 5u) << where;
      // Continues at group done, reading from byte 3 * done and writing at character 4 * done, so
      // the two outputs join into one string.
      EncodeGroupsScalar(guarded.Data() + 3 * done, n - 3 * done, out.data() + 4 * done,
                         t.table.data(), pairs.data());
      EXPECT_EQ(out, expected) << where;

      // In place, as the encoder does it: the whole groups at the tail of the output.
      const size_t whole = n / 3 * 3;
      std::string buffer(expected.size(), '\0');
      // The input sits in the last whole bytes of a buffer of whole / 3 * 4 bytes. For n = 12, the
      // buffer has 16 bytes and the input starts at offset 4. Writing starts at offset 0 and gains
      // one byte on the read position per group, so each group must be read before its own output
      // can overwrite it.
      auto* src = reinterpret_cast<uint8_t*>(buffer.data() + buffer.size() - whole);
      bytes.copy(reinterpret_cast<char*>(src), whole);
      const size_t inPlace = EncodeGroupsSsse3(src, whole, buffer.data(), t.table.data(), pairs.data());
      EncodeGroupsScalar(src + 3 * inPlace, whole - 3 * inPlace, buffer.data() + 4 * inPlace,
                         t.table.data(), pairs.data());
      EXPECT_EQ(buffer, expected) << where << ", in place";
    }
  }
}
#endif

TEST(Encoder3to4, LinesAtOnceEqualLinesOneByOne) {
  TIdEncoderMIME mime;
  TIdEncoderMIME otherAlphabet;
  otherAlphabet.SetCodingTable(std::string(UUECodeTable));
  const struct {
    const char* name;
    TIdEncoder3to4& coder;
    size_t lineBytes;
  } coders[] = {{"MIME lines", mime, 57},
                {"three-byte lines", mime, 3},
                {"another alphabet", otherAlphabet, 45},
                {"another alphabet in MIME lines", otherAlphabet, 57}};
  for (const auto& c : coders) {
    for (const size_t n : {0, 1, 2, 3, 56, 57, 58, 113, 114, 115, 57 * 1024 + 5}) {
      const std::string bytes = RandomBytes(n, 7);
      TIdReadMemoryStream source(bytes);
      std::string expected;
      while (c.coder.EncodeAppend(source, static_cast<int32_t>(c.lineBytes), expected) != 0) expected += "\r\n";
      const size_t size = TIdEncoder3to4::EncodedLinesSize(n, c.lineBytes);
      // The bytes after the lines show a write past their end.
      std::string out(size + 8, '#');
      EXPECT_EQ(c.coder.EncodeLines(bytes.data(), bytes.size(), c.lineBytes, out.data()), size)
          << c.name << ", " << n << " bytes";
      EXPECT_EQ(out, expected + "########") << c.name << ", " << n << " bytes";
    }
  }
  // A line length of 0 or 56 bytes must throw, both from the size calculation and from
  // EncodeLines, and nothing may be written to out.
  for (const size_t lineBytes : {0, 56}) {
    std::string out(8, '#');
    EXPECT_THROW(TIdEncoder3to4::EncodedLinesSize(3, lineBytes), EIdException) << lineBytes;
    EXPECT_THROW(mime.EncodeLines("abc", 3, lineBytes, out.data()), EIdException) << lineBytes;
    EXPECT_EQ(out, "########") << lineBytes;
  }
}

}  // namespace
}  // namespace quillet
