#pragma once
// The header block of a message being sent, built from its fields.

#include "message/IdHeaderList.h"

namespace quillet {

class TIdMessage;

// The header lines to write for message, in order: a copy of RawHeaders, then From, Subject,
// To, Cc, Newsgroups, the MIME headers (Content-Type, MIME-Version when there are parts,
// Content-Transfer-Encoding; MIME messages only), Sender, Reply-To, Organization,
// Disposition-Notification-To, References, Date, X-Priority, each set in place of a stored line
// of that name or appended, and left out when its value is empty; last the ExtraHeaders lines as
// they are. Each text and display name is encoded in the charset its bytes call for
// (ChooseCharsetFor: UTF-8 only for UTF-8 text); a set OnInitializeISO, which is handed the
// default charset of the user's locale, decides one charset for all of them instead. The date is the message's Date, or its clock's current time
// when UseNowForDate, with the UTC offset from its time-zone query.
//
// Changes the message: the part tallies are recounted, and a MIME message's ContentType may
// become a multipart type and gets the charset parameter when CharSet is set.
//
// Throws EIdMessageException "Invalid Encoding. UU only allows Body and Attachments" for a UU
// message with text parts or related attachments (before changing anything but the tallies),
// EIdFailedToRetreiveTimeZoneInfo when the zone cannot be read.
TIdHeaderList BuildHeaderList(TIdMessage& message);

}  // namespace quillet
