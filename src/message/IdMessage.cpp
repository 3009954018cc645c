/*
 * Holds an outgoing message's state. A new message starts reset, and the reset comes in two
 * halves, so header fields and the body with its parts can be cleared apart.
 */
#include "message/IdMessage.h"

#include <utility>

namespace quillet {

// Called from the constructor, the virtual call runs this class's ResetMessage, never an override.
TIdMessage::TIdMessage() { ResetMessage(); }

void TIdMessage::SetEncoding(TIdMessageEncoding v) {
  Encoding_ = v;
  SetAttachmentEncoding(v == TIdMessageEncoding::meUU ? "UUE" : "MIME");
}

void TIdMessage::SetUseNowForDate(bool v) {
  if (v == UseNowForDate()) return;
  // Turning it off stamps Clock's current time, so the date no longer follows the build time.
  Date_ = v ? 0.0 : Clock().Now();
}

bool TIdMessage::TextPartsFormBody() const {
  const int32_t texts = Parts_.NumTextParts();
  return texts > 1 || (texts == 1 && Body_.Count() == 0 && BodyText_.empty());
}

void TIdMessage::SetTimeZoneQuery(TTimeZoneQuery query) {
  // An empty query becomes SystemTimeZone, so TimeZoneQuery never returns an empty one.
  TimeZoneQuery_ = query ? std::move(query) : TTimeZoneQuery(SystemTimeZone);
}

void TIdMessage::FireIsoEvent(TTransfer& VTransferHeader, char& VHeaderEncoding, std::string& VCharSet) {
  if (OnInitializeISO) OnInitializeISO(VTransferHeader, VHeaderEncoding, VCharSet);
}

void TIdMessage::ResetMessage() {
  ResetHeaderFields();
  ResetBodyAndParts();
}

void TIdMessage::ResetHeaderFields() {
  CCList_.Clear();
  BccList_.Clear();
  Date_ = 0.0;
  // SetText of empty text clears both name and address.
  From_.SetText("");
  NewsGroups_.Clear();
  Organization_.clear();
  References_.clear();
  ReplyTo_.Clear();
  Subject_.clear();
  Recipients_.Clear();
  Priority_ = TIdMessagePriority::mpNormal;
  ReceiptRecipient_.SetText("");
  ContentType_.clear();
  CharSet_.clear();
  ContentTransferEncoding_.clear();
  ContentDisposition_.clear();
  Sender_.SetText("");
  RawHeaders_.Clear();
  ExtraHeaders_.Clear();
  ClearBoundaries();
  Flags_.clear();
  MsgId_.clear();
  UID_.clear();
}

void TIdMessage::ResetBodyAndParts() {
  Parts_.Clear();
  Body_.Clear();
  BodyText_.clear();
}

}  // namespace quillet
