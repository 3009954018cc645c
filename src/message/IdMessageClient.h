#pragma once
// The TCP client that puts a message onto its connection as RFC 822 / MIME text: the header
// block, the empty line and the body, line by line as it goes, attachments streamed from their
// files. Every line it writes follows the dot rule of the SMTP data phase (see IdTCPStream.h);
// it sends neither the command that opens the data phase nor the "." that ends it.

#include <string>

#include "coders/IdCoderHeader.h"
#include "net/IdTCPClient.h"
#include "platform/ByteSource.h"
#include "platform/StringList.h"

namespace quillet {

class TIdMessage;
class TIdText;

class TIdMessageClient : public TIdTCPClient {
 public:
  // The header block, the empty line and, unless headersOnly, the body. Under NoEncode the
  // stored RawHeaders and the Body lines as they are. Errors of header generation, of the
  // encoders (an attachment file that cannot be opened) and of the connection pass on; what
  // was written before has gone to the peer.
  virtual void PutMessage(TIdMessage& message, bool headersOnly = false);
  // The generated header lines (BuildHeaderList), without the empty line after them.
  virtual void PutHeaderBlock(TIdMessage& message);
  // Everything after the empty line: the body lines, or the multipart body with the text parts
  // and attachments. Reports "Encoding text" and "Encoding attachment" through OnStatus, and
  // brackets its work as write work (closed also when writing fails). Fills empty
  // Content-Type, Content-Transfer-Encoding and Content-Disposition values of the parts it
  // writes; they stay in the parts.
  virtual void PutBody(TIdMessage& message);
  // The Body lines, never wrapped or re-encoded; or the BodyText, line by line in its transfer
  // encoding (WriteTextBody).
  virtual void PutBodyLines(TIdMessage& message);
  // One text part: its headers, an empty line, its lines (quoted-printable unless its
  // Content-Transfer-Encoding says otherwise; converted to ISO-2022-JP for that transfer) and
  // an empty line.
  void PutTextPart(TIdText& part, TTransfer transfer);

  // The message's canonical bytes into sink instead of onto the connection: what PutMessage
  // writes (headersOnly false), every line ending in CR LF, without the dot rule, which belongs to
  // the SMTP data phase and is applied as the bytes go out. Needs no connection; reports the same
  // status texts. Raises what PutMessage raises and what the sink raises.
  void ComposeMessage(TIdMessage& message, TByteSink& sink);

 protected:
  // WriteLine, WriteLines and WriteText under the dot rule.
  void PutLine(const std::string& line);
  void PutLines(const TStringList& lines);
  void PutText(const std::string& text);

 private:
  // Bytes of the message: to the composition's sink as they are, or to the connection under the
  // dot rule. atLineStart tells, and is left telling, whether the next byte begins a line.
  void PutBytes(const char* data, size_t count, bool& atLineStart);
  TByteSink* Sink_ = nullptr;  // while ComposeMessage runs
};

}  // namespace quillet
