/*
 * Writes a message as a header block, an empty line and a body, either onto the connection under
 * the dot rule or, during ComposeMessage, into a byte sink as it is. Every writer ends in
 * PutBytes, which picks the destination from Sink_; ComposeMessage sets Sink_ for one PutMessage
 * call and clears it on every exit, also on an exception. PutBody lays out the body from the part
 * tallies. Without attachments it writes the text parts under the mixed boundary, or the body
 * lines. With attachments it writes a mixed or related multipart, an alternative section when
 * there are several text parts, and then each attachment streamed through its part encoder.
 */
#include "message/IdMessageClient.h"

#include "coders/IdCoderQuotedPrintable.h"
#include "coders/IdMessageCoderMIME.h"
#include "message/IdMessage.h"
#include "message/IdMessageHeaders.h"
#include "message/IdTCPStream.h"
#include "message/TextBody.h"
#include "platform/Format.h"

namespace quillet {
namespace {

// Written ahead of the first delimiter, where MIME readers ignore the text.
const std::string Preamble = "This is a multi-part message in MIME format";
// The continuation indent for parameter lines such as boundary= and name=. A line that starts with
// whitespace continues the header above it.
const std::string Indent(8, ' ');

// A boundary "b1" gives "--b1"; CloseDelimiter adds two more hyphens, giving "--b1--".
std::string Delimiter(const std::string& boundary) { return "--" + boundary; }

// What a part encoder writes, into the composition's sink as it is.
class TSinkStream final : public TStream {
 public:
  explicit TSinkStream(TByteSink& sink) : Sink_(sink) {}
  // Write-only: reads report nothing and Seek reports -1, so an encoder can only append.
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    // A zero or negative count writes nothing and reports 0 bytes written.
    if (count <= 0) return 0;
    Sink_.Write(std::string_view(static_cast<const char*>(buffer), static_cast<size_t>(count)));
    return count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return -1; }

 private:
  TByteSink& Sink_;
};
std::string CloseDelimiter(const std::string& boundary) { return "--" + boundary + "--"; }

}  // namespace

// Each line ends in CR LF, whatever the destination.
void TIdMessageClient::PutLine(const std::string& line) { PutText(line + "\r\n"); }

void TIdMessageClient::PutLines(const TStringList& lines) {
  for (const std::string& line : lines) PutLine(line);
}

void TIdMessageClient::PutText(const std::string& text) {
  // Every call starts a line: the writer only ever stops after a line end.
  bool atLineStart = true;
  PutBytes(text.data(), text.size(), atLineStart);
}

void TIdMessageClient::PutBytes(const char* data, size_t count, bool& atLineStart) {
  if (Sink_) {
    Sink_->Write(std::string_view(data, count));
    // No dot rule here, but atLineStart is still taken from the last byte so that it stays right
    // across calls. An empty write leaves it unchanged.
    if (count > 0) atLineStart = data[count - 1] == '\n';
    return;
  }
  // The connection path hands atLineStart to WriteWithDotRule, so it knows whether the first byte
  // begins a line.
  WriteWithDotRule(*this, data, count, atLineStart);
}

void TIdMessageClient::ComposeMessage(TIdMessage& message, TByteSink& sink) {
  // Redirects every PutBytes call. It is reset on both paths, so a later PutMessage goes to the
  // connection again.
  Sink_ = &sink;
  try {
    PutMessage(message, false);
  } catch (...) {
    Sink_ = nullptr;
    throw;
  }
  Sink_ = nullptr;
}

void TIdMessageClient::PutMessage(TIdMessage& message, bool headersOnly) {
  // NoEncode sends the stored headers and body lines verbatim, with no header generation and no
  // part layout.
  if (message.NoEncode()) {
    PutLines(message.RawHeaders());
    PutLine("");
    if (!headersOnly) PutLines(message.Body());
    return;
  }
  PutHeaderBlock(message);
  // The empty line that ends the headers is written even when headersOnly is set.
  PutLine("");
  if (!headersOnly) PutBody(message);
}

void TIdMessageClient::PutHeaderBlock(TIdMessage& message) { PutLines(BuildHeaderList(message)); }

void TIdMessageClient::PutBodyLines(TIdMessage& message) {
  if (message.BodyText().empty()) {
    PutLines(message.Body());
    return;
  }
  // Encoded a chunk at a time, straight into the connection's write buffer.
  bool atLineStart = true;
  // One atLineStart is shared by all chunks, so a chunk that ends in the middle of a line does not
  // make the next byte count as a line start.
  WriteTextBody(message.BodyText(), message.ContentTransferEncoding(),
                [this, &atLineStart](std::string_view piece) {
                  PutBytes(piece.data(), piece.size(), atLineStart);
                });
}

void TIdMessageClient::PutBody(TIdMessage& message) {
  const bool mime = message.Encoding() == TIdMessageEncoding::meMIME;
  TTransfer transfer;
  char headerEncoding;
  std::string charset;
  // transfer decides whether text is converted to ISO-2022-JP.
  ChooseDefaultCharset(transfer, headerEncoding, charset);
  TIdMessageParts& parts = message.Parts();
  // The same tallies the header block was built from, also when the body is written alone.
  parts.CountParts();
  // Open for the whole body with size 0; it closes as it leaves scope, also when writing throws.
  TIdWorkBracket work(*this, TWorkMode::wmWrite, 0);

  // Calls write on each TIdText in collection order and skips attachments.
  const auto eachText = [&](auto write) {
    for (int i = 0; i < parts.Count(); ++i)
      if (auto* text = dynamic_cast<TIdText*>(&parts.ItemAt(i))) write(*text);
  };

  if (parts.NumAttachments() < 1) {
    if (message.TextPartsFormBody()) {
      PutLine(Preamble);
      PutLine("");
      eachText([&](TIdText& text) {
        PutLine(Delimiter(MimeBoundaryMixed));
        ReportStatus(TIdStatus::hsStatusText, std::string("Encoding text"));
        PutTextPart(text, transfer);
      });
      PutLine(CloseDelimiter(MimeBoundaryMixed));
    } else {
      ReportStatus(TIdStatus::hsStatusText, std::string("Encoding text"));
      // A body text goes out in ASCII only (as typed, or encoded), which ISO-2022-JP leaves as
      // it is.
      if (transfer == TTransfer::iso2022jp && message.BodyText().empty()) {
        // Body lines are converted one at a time; a BodyText goes to PutBodyLines instead.
        for (const std::string& line : message.Body()) PutLine(ShiftJisToIso2022Jp(line));
      } else {
        PutBodyLines(message);
      }
    }
    return;
  }

  // One attachment with a Content-ID makes the whole multipart related. With one inline image
  // among three files, all three go under the related boundary.
  const std::string boundary = parts.NumRelatedParts() > 0 ? MimeBoundaryRelated : MimeBoundaryMixed;
  if (mime) {
    PutLine(Preamble);
    PutLine("");
    PutLine(Delimiter(boundary));
  } else {
    // Non-MIME layout: the body text comes first, and the attachments follow with no boundaries or
    // part headers.
    PutBodyLines(message);
    PutLine("");
  }

  // Two or more text parts are nested as a multipart/alternative inside the outer part just
  // opened.
  if (parts.NumTextParts() > 1) {
    PutLine("Content-Type: multipart/alternative; ");
    PutLine(Indent + "boundary=\"" + MimeBoundaryAlternative + "\"");
    PutLine("");
    eachText([&](TIdText& text) {
      PutLine(Delimiter(MimeBoundaryAlternative));
      ReportStatus(TIdStatus::hsStatusText, std::string("Encoding text"));
      PutTextPart(text, transfer);
      PutLine("");
    });
    PutLine(CloseDelimiter(MimeBoundaryAlternative));
  } else if (mime) {
    // A single text part is not written: the body lines stand in its place.
    PutLine("Content-Type: text/plain");
    PutLine("Content-Transfer-Encoding: 7bit");
    PutLine("");
    PutBodyLines(message);
  }

  for (int i = 0; i < parts.Count(); ++i) {
    auto* attachment = dynamic_cast<TIdAttachment*>(&parts.ItemAt(i));
    if (!attachment) continue;
    ReportStatus(TIdStatus::hsStatusText, std::string("Encoding attachment"));
    if (mime) {
      PutLine("");
      PutLine(Delimiter(boundary));
      // These defaults are written back into the part. The octet-stream type is filled in only
      // when the transfer is base64.
      if (attachment->ContentTransfer().empty()) attachment->SetContentTransfer("base64");
      if (attachment->Disposition().empty()) attachment->SetDisposition("attachment");
      if (attachment->ContentTransfer() == "base64" && attachment->ContentType().empty())
        attachment->SetContentType("application/octet-stream");
      // The name without folders, so "C:\docs\a.pdf" gives "a.pdf". It is used for both the name
      // and the filename parameter.
      const std::string name = ExtractFileName(attachment->AttachmentName());
      PutLine("Content-Type: " + attachment->ContentType() + ";");
      PutLine(Indent + "name=\"" + name + "\"");
      PutLine("Content-Transfer-Encoding: " + attachment->ContentTransfer());
      PutLine("Content-Disposition: " + attachment->Disposition() + ";");
      PutLine(Indent + "filename=\"" + name + "\"");
      if (!attachment->ContentID().empty()) PutLine("Content-Id: " + attachment->ContentID());
      PutLines(attachment->ExtraHeaders());
      PutLine("");
    }
    // The encoder writes through a stream over the current destination: the composition's sink as
    // it is, or the connection.
    if (Sink_) {
      TSinkStream stream(*Sink_);
      attachment->EncodeTo(stream);
    } else {
      TIdTCPStream stream(*this);
      attachment->EncodeTo(stream);
    }
    // An empty line after the encoded data, before the next delimiter or the closing one.
    PutLine("");
  }
  // The non-MIME layout has no closing delimiter.
  if (mime) PutLine(CloseDelimiter(boundary));
}

void TIdMessageClient::PutTextPart(TIdText& part, TTransfer transfer) {
  // Defaults are stored in the part, so they are still there after the message is written.
  if (part.ContentType().empty()) part.SetContentType("text/plain");
  if (part.ContentTransfer().empty()) part.SetContentTransfer("quoted-printable");
  PutLine("Content-Type: " + part.ContentType());
  PutLine("Content-Transfer-Encoding: " + part.ContentTransfer());
  if (!part.ContentID().empty()) PutLine("Content-Id: " + part.ContentID());
  PutLines(part.ExtraHeaders());
  PutLine("");
  // The comparison ignores case. Each line is encoded on its own, and the conversion for
  // ISO-2022-JP comes after the encoding.
  if (SameText(part.ContentTransfer(), "quoted-printable")) {
    for (const std::string& line : part.TextLines()) {
      std::string encoded = EncodeQuotedPrintableLine(line);
      if (transfer == TTransfer::iso2022jp) encoded = ShiftJisToIso2022Jp(encoded);
      PutText(encoded);
    }
  } else {
    // Any other transfer sends the lines unencoded.
    PutLines(part.TextLines());
  }
  PutLine("");
}

}  // namespace quillet
