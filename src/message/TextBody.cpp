#include "message/TextBody.h"

#include "coders/IdCoderMIME.h"
#include "coders/IdCoderQuotedPrintable.h"
#include "message/IdMessage.h"
#include "platform/Format.h"
#include "platform/Locale.h"
#include "platform/Utf8.h"

namespace quillet {

namespace {

// RFC 5322 section 2.1.1: at most 998 characters before the CR LF.
constexpr size_t kMaxLineOctets = 998;
// RFC 2045 section 6.8: encoded lines of at most 76 characters, from 57 bytes each.
constexpr size_t kBase64LineBytes = 57;
// What is encoded at a time: whole Base64 lines, and about as much quoted-printable.
constexpr size_t kChunkBytes = kBase64LineBytes * 1024;

// Calls take(line) for each line of text: split at CR LF, CR or LF, a line break at the very
// end starting no further line (as TStringList::SetText splits a body).
template <class TTake>
void ForEachLine(std::string_view text, TTake take) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* lineEnd = p;
    while (lineEnd < end && *lineEnd != '\n' && *lineEnd != '\r') ++lineEnd;
    take(std::string_view(p, static_cast<size_t>(lineEnd - p)));
    if (lineEnd == end) return;
    p = lineEnd + (*lineEnd == '\r' && lineEnd + 1 < end && lineEnd[1] == '\n' ? 2 : 1);
  }
}

// Whether most characters of the text, blanks aside, lie outside ASCII (CJK, emoji, Cyrillic):
// UTF-8 continuation bytes are no characters of their own.
bool MostlyNonAscii(std::string_view text) {
  size_t ascii = 0;
  size_t other = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0xC0) ++other;
    else if (b > 32 && b < 0x80) ++ascii;
  }
  return other > ascii;
}

// Octets of the body's Base64 lines: the canonical text (every line ending in CR LF) in Base64,
// cut into lines of 76 characters, each ending in CR LF.
size_t Base64WireSize(std::string_view text) {
  size_t canonical = 0;
  ForEachLine(text, [&](std::string_view line) { canonical += line.size() + 2; });
  const size_t encoded = (canonical + 2) / 3 * 4;
  return encoded + 2 * ((encoded + 75) / 76);
}

// Octets of the body's quoted-printable lines, encoded a piece at a time to count them.
size_t QuotedPrintableWireSize(std::string_view text) {
  size_t size = 0;
  std::string scratch;
  const std::function<void()> count = [&] {
    size += scratch.size();
    scratch.clear();
  };
  ForEachLine(text, [&](std::string_view line) {
    AppendQuotedPrintableLine(line, scratch, kChunkBytes, count);
  });
  return size;
}

// Gathers the wire form, whole lines but for a long one, and hands it on a chunk at a time.
class TChunks {
 public:
  explicit TChunks(const std::function<void(std::string_view)>& put) : Put_(put) {
    Out_.reserve(kChunkBytes + 2 * kMaxLineOctets);
  }
  std::string& Out() { return Out_; }
  // After each line (or piece of a long one): hands what is gathered on once it is enough.
  void LineDone() {
    if (Out_.size() >= kChunkBytes) Flush();
  }
  void Flush() {
    if (!Out_.empty()) Put_(Out_);
    Out_.clear();
  }

 private:
  const std::function<void(std::string_view)>& Put_;
  std::string Out_;
};

// The canonical text in Base64 lines: its bytes are gathered until a chunk of whole lines is
// there, and the last, shorter line is padded.
void WriteBase64Lines(std::string_view text, const std::function<void(std::string_view)>& put) {
  const TIdEncoderMIME coder;
  std::string pending;
  pending.reserve(kChunkBytes);
  std::string encoded(TIdEncoder3to4::EncodedLinesSize(kChunkBytes, kBase64LineBytes), '\0');
  const auto flush = [&] {
    const size_t n = coder.EncodeLines(pending.data(), pending.size(), kBase64LineBytes, encoded.data());
    put(std::string_view(encoded.data(), n));
    pending.clear();
  };
  const auto add = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      const size_t take = std::min(bytes.size(), kChunkBytes - pending.size());
      pending.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (pending.size() == kChunkBytes) flush();
    }
  };
  ForEachLine(text, [&](std::string_view line) {
    add(line);
    add("\r\n");
  });
  if (!pending.empty()) flush();
}

}  // namespace

std::string BodyCharset(std::string_view text) {
  if (IsValidUtf8(text)) return "UTF-8";
  const std::string& codeSet = StartupLocale().CodeSet;
  return IsUtf8CodeSet(codeSet) ? "ISO-8859-1" : codeSet;
}

bool BodyNeedsEncoding(std::string_view text) {
  size_t lineLength = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '\r' || b == '\n') {
      lineLength = 0;
      continue;
    }
    if ((b < 32 || b > 126) && b != '\t') return true;
    if (++lineLength > kMaxLineOctets) return true;
  }
  return false;
}

void SetTextBody(TIdMessage& message, std::string text) {
  const bool encoded = BodyNeedsEncoding(text);
  if (encoded) {
    // No parts, so header generation writes no MIME-Version of its own.
    message.ExtraHeaders().SetHeader("MIME-Version", "1.0");
    message.SetContentType("text/plain");
    message.SetCharSet(BodyCharset(text));
    // Text mostly outside Latin script (CJK, emoji) takes an escape of three octets per byte in
    // quoted-printable and a third more in Base64; Latin text, diacritics and all, stays
    // readable in quoted-printable.
    const bool useBase64 =
        MostlyNonAscii(text) && Base64WireSize(text) < QuotedPrintableWireSize(text);
    message.SetContentTransferEncoding(useBase64 ? "base64" : "quoted-printable");
  }
  message.SetBodyText(std::move(text));
}

void WriteTextBody(std::string_view text, const std::string& transferEncoding,
                   const std::function<void(std::string_view piece)>& put) {
  if (SameText(transferEncoding, "base64")) {
    WriteBase64Lines(text, put);
    return;
  }
  const bool quoted = SameText(transferEncoding, "quoted-printable");
  TChunks chunks(put);
  const std::function<void()> lineDone = [&] { chunks.LineDone(); };
  ForEachLine(text, [&](std::string_view line) {
    if (quoted) {
      AppendQuotedPrintableLine(line, chunks.Out(), kChunkBytes, lineDone);
    } else {
      chunks.Out().append(line);
      chunks.Out().append("\r\n", 2);
      chunks.LineDone();
    }
  });
  chunks.Flush();
}

}  // namespace quillet
