/*
 * Makes a delivery record from an SMTP reply and takes the enhanced status code from the start of
 * its text.
 */
#include "smtp/DeliveryStatus.h"

#include <cctype>

namespace quillet {
namespace {

// Digits from text[at] on, at least 1 and at most 3 of them: their count, or 0.
size_t Digits(const std::string& text, size_t at) {
  // Counting up to four digits lets a fourth digit turn the result into 0, so "5.1234.0" is
  // rejected.
  size_t n = 0;
  while (at + n < text.size() && n < 4 && std::isdigit(static_cast<unsigned char>(text[at + n]))) ++n;
  return n >= 1 && n <= 3 ? n : 0;
}

}  // namespace

std::string EnhancedStatusOf(const std::string& text) {
  if (text.size() < 5 || (text[0] != '2' && text[0] != '4' && text[0] != '5') || text[1] != '.')
    return {};
  const size_t subject = Digits(text, 2);
  if (subject == 0 || 2 + subject >= text.size() || text[2 + subject] != '.') return {};
  const size_t detailAt = 3 + subject;
  const size_t detail = Digits(text, detailAt);
  const size_t end = detailAt + detail;
  // For "5.1.1 User unknown", subject and detail are 1 digit each, end is 5, text[5] is a blank,
  // and the result is "5.1.1".
  if (detail == 0 || (end < text.size() && text[end] != ' ' && text[end] != '\r' && text[end] != '\n'))
    return {};
  return text.substr(0, end);
}

TDeliveryStatus ReplyStatus(TSMTPStep step, const TIdRFCReply& reply) {
  TDeliveryStatus status;
  status.Step = step;
  status.ReplyCode = reply.NumericCode();
  status.Text = reply.ErrorMessage();
  status.PeerText = true;
  status.EnhancedStatus = EnhancedStatusOf(status.Text);
  const int32_t code = reply.NumericCode();
  // Codes 200 to 399 leave Kind at fkNone; 451 is refused for now, 550 for good, and 0 refused but
  // not for good.
  if (code < 200 || code > 399) status.Kind = TFailureKind::fkReply;
  status.ForGood = code >= 500 && code <= 599;
  return status;
}

}  // namespace quillet
