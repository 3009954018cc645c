#pragma once
// The e-mail message being sent: its header fields, its body lines and its parts.

#include <functional>
#include <set>
#include <string>
#include <utility>

#include "coders/IdCoderHeader.h"
#include "message/IdEMailAddress.h"
#include "message/IdHeaderList.h"
#include "message/IdMIMEBoundary.h"
#include "message/IdMessageParts.h"
#include "net/IdComponent.h"
#include "platform/DateTime.h"
#include "platform/StringList.h"
#include "platform/TimeZone.h"

namespace quillet {

enum class TIdMessagePriority { mpHighest, mpHigh, mpNormal, mpLow, mpLowest };
enum class TIdMessageEncoding { meMIME, meUU };

// Lets the owner change the charset choice of header generation.
using TIdInitializeIsoEvent =
    std::function<void(TTransfer& VTransferHeader, char& VHeaderEncoding, std::string& VCharSet)>;

// Reading side: the status flags a mail store keeps for a message.
enum class TIdMessageFlag { mfAnswered, mfFlagged, mfDeleted, mfDraft, mfSeen, mfRecent };
using TIdMessageFlags = std::set<TIdMessageFlag>;

// The message owns every list, address and part it holds; the object-valued setters copy the
// argument's content and never take the argument over.
class TIdMessage : public TIdBaseComponent {
 public:
  TIdMessage();
  ~TIdMessage() override = default;

  // Name of the part encoder for attachments, kept by Parts; setting it throws as
  // TIdMessageParts::SetAttachmentEncoding does.
  const std::string& AttachmentEncoding() const { return Parts_.AttachmentEncoding(); }
  void SetAttachmentEncoding(const std::string& v) { Parts_.SetAttachmentEncoding(v); }

  TStringList& Body() { return Body_; }
  const TStringList& Body() const { return Body_; }
  void SetBody(const TStringList& v) { Body_.Assign(v); }

  // The body as one text, taken over and held once: when it is not empty, the writer sends it
  // in place of the Body lines, split into lines and encoded as ContentTransferEncoding says as
  // it goes (see message/TextBody.h).
  const std::string& BodyText() const { return BodyText_; }
  void SetBodyText(std::string v) { BodyText_ = std::move(v); }

  // Envelope only, never a header line.
  TIdEMailAddressList& BccList() { return BccList_; }
  const TIdEMailAddressList& BccList() const { return BccList_; }
  void SetBccList(const TIdEMailAddressList& v) { BccList_ = v; }

  const std::string& CharSet() const { return CharSet_; }
  void SetCharSet(const std::string& v) { CharSet_ = v; }

  TIdEMailAddressList& CCList() { return CCList_; }
  const TIdEMailAddressList& CCList() const { return CCList_; }
  void SetCCList(const TIdEMailAddressList& v) { CCList_ = v; }

  const std::string& ContentType() const { return ContentType_; }
  void SetContentType(const std::string& v) { ContentType_ = v; }
  const std::string& ContentTransferEncoding() const { return ContentTransferEncoding_; }
  void SetContentTransferEncoding(const std::string& v) { ContentTransferEncoding_ = v; }
  // Kept and cleared with the other fields; never written.
  const std::string& ContentDisposition() const { return ContentDisposition_; }
  void SetContentDisposition(const std::string& v) { ContentDisposition_ = v; }

  // Local time; 0 means no date is set, and the header then takes the time it is built.
  TDateTime Date() const { return Date_; }
  void SetDate(TDateTime v) { Date_ = v; }

  bool DeleteTempFiles() const { return DeleteTempFiles_; }
  void SetDeleteTempFiles(bool v) { DeleteTempFiles_ = v; }

  TIdMessageEncoding Encoding() const { return Encoding_; }
  // Stores the value, then sets AttachmentEncoding to "UUE" for meUU and "MIME" for meMIME.
  void SetEncoding(TIdMessageEncoding v);

  // Lines appended as they are after the generated headers.
  TIdHeaderList& ExtraHeaders() { return ExtraHeaders_; }
  const TIdHeaderList& ExtraHeaders() const { return ExtraHeaders_; }
  void SetExtraHeaders(const TIdHeaderList& v) { ExtraHeaders_.Assign(v); }

  TIdEMailAddressItem& From() { return From_; }
  const TIdEMailAddressItem& From() const { return From_; }
  void SetFrom(const TIdEMailAddressItem& v) { From_ = v; }

  TStringList& NewsGroups() { return NewsGroups_; }
  const TStringList& NewsGroups() const { return NewsGroups_; }
  void SetNewsGroups(const TStringList& v) { NewsGroups_.Assign(v); }

  // When set, the writer sends RawHeaders and the body lines as they are.
  bool NoEncode() const { return NoEncode_; }
  void SetNoEncode(bool v) { NoEncode_ = v; }
  bool NoDecode() const { return NoDecode_; }
  void SetNoDecode(bool v) { NoDecode_ = v; }

  const std::string& Organization() const { return Organization_; }
  void SetOrganization(const std::string& v) { Organization_ = v; }

  TIdMessagePriority Priority() const { return Priority_; }
  void SetPriority(TIdMessagePriority v) { Priority_ = v; }

  TIdEMailAddressItem& ReceiptRecipient() { return ReceiptRecipient_; }
  const TIdEMailAddressItem& ReceiptRecipient() const { return ReceiptRecipient_; }
  void SetReceiptRecipient(const TIdEMailAddressItem& v) { ReceiptRecipient_ = v; }

  TIdEMailAddressList& Recipients() { return Recipients_; }
  const TIdEMailAddressList& Recipients() const { return Recipients_; }
  void SetRecipients(const TIdEMailAddressList& v) { Recipients_ = v; }

  const std::string& References() const { return References_; }
  void SetReferences(const std::string& v) { References_ = v; }

  TIdEMailAddressList& ReplyTo() { return ReplyTo_; }
  const TIdEMailAddressList& ReplyTo() const { return ReplyTo_; }
  void SetReplyTo(const TIdEMailAddressList& v) { ReplyTo_ = v; }

  const std::string& Subject() const { return Subject_; }
  void SetSubject(const std::string& v) { Subject_ = v; }

  TIdEMailAddressItem& Sender() { return Sender_; }
  const TIdEMailAddressItem& Sender() const { return Sender_; }
  void SetSender(const TIdEMailAddressItem& v) { Sender_ = v; }

  // True exactly when Date is 0. Setting true sets Date to 0, setting false sets it to the
  // clock's current time; setting the value it already has changes nothing.
  bool UseNowForDate() const { return Date_ == 0.0; }
  void SetUseNowForDate(bool v);

  TIdInitializeIsoEvent OnInitializeISO;

  TIdMessageParts& Parts() { return Parts_; }
  const TIdMessageParts& Parts() const { return Parts_; }
  // Stored header lines: header generation starts from them, and under NoEncode the writer sends
  // them as they are. Only a reader fills them.
  TIdHeaderList& RawHeaders() { return RawHeaders_; }
  const TIdHeaderList& RawHeaders() const { return RawHeaders_; }
  TIdMIMEBoundary& BoundaryStack() { return BoundaryStack_; }
  const TIdMIMEBoundary& BoundaryStack() const { return BoundaryStack_; }

  // Reading side: the message identifier, the server's identifier and the status flags.
  const std::string& MsgId() const { return MsgId_; }
  void SetMsgId(const std::string& v) { MsgId_ = v; }
  const std::string& UID() const { return UID_; }
  void SetUID(const std::string& v) { UID_ = v; }
  const TIdMessageFlags& Flags() const { return Flags_; }
  void SetFlags(const TIdMessageFlags& v) { Flags_ = v; }

  // Where "now" comes from for SetUseNowForDate and the header's date; nullptr means the system
  // clock. The clock is not owned and must outlive the message.
  TClock& Clock() const { return Clock_ ? *Clock_ : SystemClock(); }
  void SetClock(TClock* clock) { Clock_ = clock; }
  // Where the header's offset from UTC comes from; an empty query means the system's zone.
  const TTimeZoneQuery& TimeZoneQuery() const { return TimeZoneQuery_; }
  void SetTimeZoneQuery(TTimeZoneQuery query);

  // Hands the three values to OnInitializeISO when it is set.
  virtual void FireIsoEvent(TTransfer& VTransferHeader, char& VHeaderEncoding, std::string& VCharSet);
  // ResetHeaderFields, then ResetBodyAndParts.
  virtual void ResetMessage();
  // Empties every header field, RawHeaders, ExtraHeaders, the boundaries and the reading-side
  // fields. Keeps Encoding, AttachmentEncoding, NoEncode, NoDecode, DeleteTempFiles,
  // OnInitializeISO, the body and the parts (and the clock and the zone).
  void ResetHeaderFields();
  // Frees every part, then clears the body (its lines and its text).
  void ResetBodyAndParts();
  void ClearBoundaries() { BoundaryStack_.ClearBoundaries(); }
  // After Parts().CountParts(), for a message without attachments: whether its text parts make a
  // multipart body (two or more, or one with no Body lines and no BodyText). Header generation
  // and the writer both ask, so a single text part beside a body, which is not written, is
  // never announced.
  bool TextPartsFormBody() const;

 private:
  TStringList Body_;
  std::string BodyText_;
  TIdEMailAddressList Recipients_;
  TIdEMailAddressList BccList_;
  TIdEMailAddressList CCList_;
  TIdMessageParts Parts_;
  TStringList NewsGroups_;
  TIdHeaderList RawHeaders_;
  TIdEMailAddressItem From_;
  TIdEMailAddressList ReplyTo_;
  TIdEMailAddressItem Sender_;
  TIdHeaderList ExtraHeaders_;
  TIdEMailAddressItem ReceiptRecipient_;
  TIdMIMEBoundary BoundaryStack_;

  std::string CharSet_;
  std::string ContentType_;
  std::string ContentTransferEncoding_;
  std::string ContentDisposition_;
  TDateTime Date_ = 0.0;
  bool DeleteTempFiles_ = false;
  TIdMessageEncoding Encoding_ = TIdMessageEncoding::meMIME;
  bool NoEncode_ = false;
  bool NoDecode_ = false;
  std::string Organization_;
  TIdMessagePriority Priority_ = TIdMessagePriority::mpNormal;
  std::string References_;
  std::string Subject_;

  std::string MsgId_;
  std::string UID_;
  TIdMessageFlags Flags_;

  TClock* Clock_ = nullptr;
  TTimeZoneQuery TimeZoneQuery_ = SystemTimeZone;
};

}  // namespace quillet
