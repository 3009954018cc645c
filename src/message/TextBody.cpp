#include "message/TextBody.h"

#include "coders/IdCoderMIME.h"
#include "coders/IdCoderQuotedPrintable.h"
#include "message/IdMessage.h"

namespace quillet {

namespace {

// RFC 5322 section 2.1.1: at most 998 characters before the CR LF.
constexpr size_t kMaxLineOctets = 998;
// RFC 2045 section 6.8: encoded lines of at most 76 characters.
constexpr size_t kBase64LineLength = 76;

size_t WireSize(const TStringList& lines) {
  size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 2;
  return size;
}

TStringList QuotedPrintableLines(const TStringList& body) {
  TStringList encoded;
  for (const std::string& line : body) {
    const std::string qp = EncodeQuotedPrintableLine(line);
    // Each piece ends with CR LF; soft breaks inside it give further lines.
    for (size_t start = 0, end; (end = qp.find("\r\n", start)) != std::string::npos;
         start = end + 2)
      encoded.Add(qp.substr(start, end - start));
  }
  return encoded;
}

// Whether most characters of the text, blanks aside, lie outside ASCII (CJK, emoji, Cyrillic):
// UTF-8 continuation bytes are no characters of their own.
bool MostlyNonAscii(const TStringList& body) {
  size_t ascii = 0;
  size_t other = 0;
  for (const std::string& line : body)
    for (const char c : line) {
      const auto b = static_cast<unsigned char>(c);
      if (b >= 0xC0) ++other;
      else if (b > 32 && b < 0x80) ++ascii;
    }
  return other > ascii;
}

// The body in its canonical form, every line ending in CR LF, as Base64 lines.
TStringList Base64Lines(const TStringList& body) {
  std::string text;
  for (const std::string& line : body) text += line + "\r\n";
  const std::string encoded = TIdEncoder::EncodeTextWith<TIdEncoderMIME>(text);
  TStringList lines;
  for (size_t start = 0; start < encoded.size(); start += kBase64LineLength)
    lines.Add(encoded.substr(start, kBase64LineLength));
  return lines;
}

}  // namespace

bool BodyNeedsEncoding(const TStringList& lines) {
  for (const std::string& line : lines) {
    if (line.size() > kMaxLineOctets) return true;
    for (const char c : line) {
      const auto b = static_cast<unsigned char>(c);
      if ((b < 32 || b > 126) && b != '\t') return true;
    }
  }
  return false;
}

void EncodeTextBody(TIdMessage& message) {
  if (!BodyNeedsEncoding(message.Body())) return;
  // No parts, so header generation writes no MIME-Version of its own.
  message.ExtraHeaders().SetHeader("MIME-Version", "1.0");
  message.SetContentType("text/plain");
  message.SetCharSet("UTF-8");
  // Text mostly outside Latin script (CJK, emoji) takes an escape of three octets per byte in
  // quoted-printable and a third more in Base64; Latin text, diacritics and all, stays
  // readable in quoted-printable.
  TStringList quoted = QuotedPrintableLines(message.Body());
  TStringList base64 = Base64Lines(message.Body());
  const bool useBase64 = MostlyNonAscii(message.Body()) && WireSize(base64) < WireSize(quoted);
  message.SetContentTransferEncoding(useBase64 ? "base64" : "quoted-printable");
  message.SetBody(useBase64 ? base64 : quoted);
}

}  // namespace quillet
