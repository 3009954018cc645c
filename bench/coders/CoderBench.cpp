// Encoding speed of attachments and quoted-printable text lines (mostly ASCII, and Czech), in
// MB/s of input, beside OpenSSL's Base64 block encoder on the same data. The part encoders are
// measured in the CPU time of the whole process, so that no work of theirs on another thread
// could go uncounted.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "coders/IdCoderQuotedPrintable.h"
#include "coders/IdMessageCoderMIME.h"
#include "platform/MemoryStream.h"

namespace quillet {
namespace {

constexpr size_t AttachmentSize = 8 << 20;

const std::string& Attachment() {
  static const std::string bytes = bench::RandomBytes(AttachmentSize);
  return bytes;
}

// Body lines as people write them: words, some punctuation, now and then an "=", a non-ASCII
// letter or a blank at the end; each with its CR LF, as the message writer passes them.
const std::vector<std::string>& TextLines() {
  static const std::vector<std::string> lines = [] {
    static const char* const words[] = {"the", "message", "server", "delivery", "attempt", "a=b", "caf\xC3\xA9",
                                        "report,", "will", "retry.", "Quillet", "in", "20", "seconds", "and"};
    std::mt19937 gen(7);
    std::vector<std::string> out;
    for (int i = 0; i < 20000; ++i) {
      std::string line;
      const size_t length = 30 + gen() % 60;
      while (line.size() < length) line += std::string(words[gen() % std::size(words)]) + " ";
      if (gen() % 4 != 0) line.pop_back();  // a quarter keep their trailing blank
      out.push_back(line + "\r\n");
    }
    return out;
  }();
  return lines;
}

// Runs encode into one destination stream per iteration, emptied in between.
template <class TEncode>
void MeasureInto(benchmark::State& state, size_t inputBytes, TEncode encode) {
  TMemoryStream destination;
  for (auto _ : state) {
    destination.Clear();
    encode(destination);
    benchmark::DoNotOptimize(destination.Memory());
  }
  bench::SetRate(state, inputBytes);
}

void BM_MIMEPartEncoder(benchmark::State& state) {
  TIdReadMemoryStream source(Attachment());
  TIdMessageEncoderMIME encoder;
  MeasureInto(state, AttachmentSize, [&](TMemoryStream& destination) { encoder.EncodePart(source, destination); });
}
BENCHMARK(BM_MIMEPartEncoder)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The same from a file on disk, as attachments are read.
void BM_MIMEPartEncoderFromFile(benchmark::State& state) {
  const bench::TBenchFile file(Attachment());
  TIdMessageEncoderMIME encoder;
  MeasureInto(state, AttachmentSize, [&](TMemoryStream& destination) { encoder.EncodeFile(file.Path(), destination); });
}
BENCHMARK(BM_MIMEPartEncoderFromFile)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// OpenSSL in one call over the whole source: no lines at all.
void BM_OpenSSLEncodeBlockWhole(benchmark::State& state) {
  const std::string& bytes = Attachment();
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  for (auto _ : state) {
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()));
    benchmark::DoNotOptimize(out.data());
  }
  bench::SetRate(state, AttachmentSize);
}
BENCHMARK(BM_OpenSSLEncodeBlockWhole)->Unit(benchmark::kMillisecond);

// OpenSSL producing the same lines into one buffer: 57 bytes per call, CR LF after each.
void BM_OpenSSLEncodeBlockLines(benchmark::State& state) {
  const std::string& bytes = Attachment();
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string out((bytes.size() / 57 + 1) * 78 + 1, '\0');
  for (auto _ : state) {
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    for (size_t i = 0; i < bytes.size(); i += 57) {
      const int n = static_cast<int>(std::min<size_t>(57, bytes.size() - i));
      o += EVP_EncodeBlock(o, in + i, n);
      *o++ = '\r';
      *o++ = '\n';
    }
    benchmark::DoNotOptimize(out.data());
  }
  bench::SetRate(state, AttachmentSize);
}
BENCHMARK(BM_OpenSSLEncodeBlockLines)->Unit(benchmark::kMillisecond);

size_t TextSize() {
  size_t n = 0;
  for (const std::string& line : TextLines()) n += line.size();
  return n;
}

// One call per body line, the result written out as the message writer does.
void BM_QuotedPrintableLines(benchmark::State& state) {
  MeasureInto(state, TextSize(), [](TMemoryStream& destination) {
    for (const std::string& line : TextLines())
      destination.WriteBuffer(TIdEncoder::EncodeTextWith<TIdEncoderQuotedPrintable>(line));
  });
}
BENCHMARK(BM_QuotedPrintableLines)->Unit(benchmark::kMillisecond);

// Czech text, in lines of 76 characters without their line ends: a quarter of its bytes are
// outside ASCII, each escaped, as the text body of a message has it encoded line by line.
const std::vector<std::string>& CzechLines() {
  static const std::vector<std::string> lines = [] {
    const std::string text = "Příliš žluťoučký kůň úpěl ďábelské ódy, když čeřená hladina šuměla. ";
    std::vector<std::string> out;
    size_t at = 0;
    for (int i = 0; i < 20000; ++i) {
      std::string line;
      for (int characters = 0; characters < 76; ++characters) {
        do line += text[at++ % text.size()];
        while ((static_cast<unsigned char>(text[at % text.size()]) & 0xC0) == 0x80);
      }
      out.push_back(line);
    }
    return out;
  }();
  return lines;
}

void BM_QuotedPrintableCzechLines(benchmark::State& state) {
  size_t size = 0;
  for (const std::string& line : CzechLines()) size += line.size();
  MeasureInto(state, size, [](TMemoryStream& destination) {
    for (const std::string& line : CzechLines()) destination.WriteBuffer(EncodeQuotedPrintableLine(line));
  });
}
BENCHMARK(BM_QuotedPrintableCzechLines)->Unit(benchmark::kMillisecond);

// OpenSSL's Base64 over the same lines, one call per line.
void BM_OpenSSLEncodeBlockTextLines(benchmark::State& state) {
  const std::vector<std::string>& lines = TextLines();
  std::string out(4 * TextSize() / 3 + 4 * lines.size() + 1, '\0');
  for (auto _ : state) {
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    for (const std::string& line : lines)
      o += EVP_EncodeBlock(o, reinterpret_cast<const unsigned char*>(line.data()), static_cast<int>(line.size()));
    benchmark::DoNotOptimize(out.data());
  }
  bench::SetRate(state, TextSize());
}
BENCHMARK(BM_OpenSSLEncodeBlockTextLines)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillet
