#include "message/TextBody.h"

#include "coders/IdCoderQuotedPrintable.h"
#include "message/IdMessage.h"

namespace quillet {

namespace {

// RFC 5322 section 2.1.1: at most 998 characters before the CR LF.
constexpr size_t kMaxLineOctets = 998;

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
  message.SetContentTransferEncoding("quoted-printable");
  TStringList encoded;
  for (const std::string& line : message.Body()) {
    const std::string qp = EncodeQuotedPrintableLine(line);
    // Each piece ends with CR LF; soft breaks inside it give further lines.
    for (size_t start = 0, end; (end = qp.find("\r\n", start)) != std::string::npos;
         start = end + 2)
      encoded.Add(qp.substr(start, end - start));
  }
  message.SetBody(encoded);
}

}  // namespace quillet
