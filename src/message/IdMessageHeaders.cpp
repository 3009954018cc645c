/*
 * Builds the header list of an outgoing message from its fields, starting from a copy of its raw
 * headers. It first recounts the part tallies and rejects a UU message with text or related parts.
 * For MIME it lets the part encoder prepare the message headers and adds a charset parameter to
 * ContentType. Local helpers encode each text and display name, choosing a charset per value
 * unless an OnInitializeISO handler is set, in which case the handler's one choice holds for all.
 * The headers are then set in a fixed order, with the ExtraHeaders lines added last.
 */
#include "message/IdMessageHeaders.h"

#include <string>

#include "coders/IdCoderHeader.h"
#include "coders/IdMessageCoder.h"
#include "message/IdMessage.h"
#include "message/MailDate.h"
#include "platform/CharSet.h"

namespace quillet {

namespace {

// A newsgroup name holding one of these is quoted.
constexpr TCharSet kQuotedNameChars = TCharSet::Range(1, 32) | TCharSet("\",");

// The names joined by ","; a name that needs it is quoted with its double quotes doubled, and
// one empty name alone gives "".
std::string JoinNewsGroups(const TStringList& names) {
  if (names.Count() == 1 && names[0].empty()) return "\"\"";
  std::string joined;
  for (int i = 0; i < names.Count(); ++i) {
    const std::string& name = names[i];
    if (i > 0) joined += ',';
    // A result of 0 means the name has no control character, space, double quote or comma.
    // "comp.lang" goes as it is, "a b" becomes "\"a b\"", and a"b becomes "a""b".
    if (FirstOf(kQuotedNameChars, name) == 0) {
      joined += name;
      continue;
    }
    joined += '"';
    for (char c : name) {
      if (c == '"') joined += '"';
      joined += c;
    }
    joined += '"';
  }
  return joined;
}

}  // namespace

TIdHeaderList BuildHeaderList(TIdMessage& message) {
  TIdMessageParts& parts = message.Parts();
  // Recounted first, because the UU check below reads the tallies.
  parts.CountParts();
  const bool mime = message.Encoding() == TIdMessageEncoding::meMIME;
  // The UU layout has no place for text or related parts. The check comes before any field of the
  // message is changed.
  if (!mime && (parts.NumRelatedParts() > 0 || parts.NumTextParts() > 0))
    throw EIdMessageException("Invalid Encoding. UU only allows Body and Attachments");
  if (mime) {
    parts.EncoderInfo().PrepareMessageHeaders(message);
    if (!message.CharSet().empty()) {
      const std::string charset = "charset=\"" + message.CharSet() + "\"";
      // An existing type gets the charset on a folded line: "multipart/mixed" with CharSet utf-8
      // becomes "multipart/mixed;\r\n\tcharset=\"utf-8\"".
      message.SetContentType(message.ContentType().empty() ? charset
                                                           : message.ContentType() + ";\r\n\t" + charset);
    }
  }

  TTransfer transfer;
  char headerEncoding;
  std::string charset;
  ChooseDefaultCharset(transfer, headerEncoding, charset);
  // Offers the defaults to an OnInitializeISO handler.
  message.FireIsoEvent(transfer, headerEncoding, charset);
  // A handler's choice holds for every text; without one, each text is labelled as what its bytes
  // are, so that bytes that are not UTF-8 are never labelled UTF-8.
  const bool chosen = static_cast<bool>(message.OnInitializeISO);
  // Works on copies, so the charset chosen for one value never carries over to the next.
  const auto encodeAs = [&](const std::string& bytes, const auto& encode) {
    TTransfer t = transfer;
    char e = headerEncoding;
    std::string c = charset;
    if (!chosen) ChooseCharsetFor(bytes, t, e, c);
    return encode(t, e, c);
  };
  const auto text = [&](const std::string& name, const std::string& value) {
    return encodeAs(value, [&](TTransfer t, char e, const std::string& c) {
      return EncodeUnstructuredHeader(name, value, e, t, c);
    });
  };
  const auto address = [&](const TIdEMailAddressItem& item) {
    // The charset is chosen from the display name alone; the address is not looked at.
    return encodeAs(item.Name(), [&](TTransfer t, char e, const std::string& c) {
      return EncodeAddress(item, e, t, c);
    });
  };
  const auto addresses = [&](const TIdEMailAddressList& list) {
    std::string joined;
    for (int i = 0; i < list.Count(); ++i) {
      if (i > 0) joined += ", ";
      joined += address(list.ItemAt(i));
    }
    return joined;
  };

  // Because RawHeaders is copied first, each SetHeader below replaces a stored line of that name
  // in place or appends one.
  TIdHeaderList headers(message.RawHeaders());
  headers.SetHeader("From", address(message.From()));
  headers.SetFoldedHeader("Subject", text("Subject", message.Subject()));
  headers.SetHeader("To", addresses(message.Recipients()));
  headers.SetHeader("Cc", addresses(message.CCList()));
  headers.SetHeader("Newsgroups", JoinNewsGroups(message.NewsGroups()));
  if (mime) {
    headers.SetHeader("Content-Type", message.ContentType());
    // MIME-Version is set only when the message has parts.
    if (parts.Count() > 0) headers.SetHeader("MIME-Version", "1.0");
    headers.SetHeader("Content-Transfer-Encoding", message.ContentTransferEncoding());
  }
  headers.SetHeader("Sender", message.Sender().Text());
  headers.SetHeader("Reply-To", addresses(message.ReplyTo()));
  headers.SetFoldedHeader("Organization", text("Organization", message.Organization()));
  headers.SetHeader("Disposition-Notification-To", address(message.ReceiptRecipient()));
  headers.SetHeader("References", message.References());
  const TDateTime date = message.UseNowForDate() ? message.Clock().Now() : message.Date();
  headers.SetHeader("Date", FormatMailDate(date, message.TimeZoneQuery()));
  headers.SetHeader("Message-ID", message.MsgId());
  if (message.Priority() != TIdMessagePriority::mpNormal)
    headers.SetHeader("X-Priority", std::to_string(static_cast<int>(message.Priority()) + 1));
  // Added rather than set, so an extra line with a generated header's name appears as a second
  // line.
  for (const std::string& line : message.ExtraHeaders()) headers.Add(line);
  return headers;
}

}  // namespace quillet
