/*
 * Builds the expected wire text of the usual message from its header pieces, and gives
 * TUsualMessage a message set to the same values, so a test can compare what is sent with
 * UsualMessageData.
 */
#include "UsualMessage.h"

namespace quillet::test {

const std::string UsualHeaders =
    "From: sender@example.com\r\nSubject: any subject\r\nTo: recipient@example.com\r\n";
const std::string UsualDateAndMailer = std::string("Date: Sun, 13 Dec 2026 06:55:01 +0100\r\nMessage-ID: ") +
                                       UsualMessageId + "\r\nX-Mailer: agent\r\n";
// Defined after the two strings it joins, since constants of one file are initialised in the order
// written.
const std::string UsualMessageData = UsualHeaders + UsualDateAndMailer + "\r\nany text\r\n";

TUsualMessage::TUsualMessage() {
  Message.SetClock(&Clock);
  // The -60 bias goes with the "+0100" of the Date line in UsualDateAndMailer.
  Message.SetTimeZoneQuery([] { return TTimeZoneInformation{TTimeZoneId::tziStandard, -60, 0, 0}; });
  Message.From().SetAddress("sender@example.com");
  Message.Recipients().AddItem().SetAddress("recipient@example.com");
  Message.SetSubject("any subject");
  Message.SetMsgId(UsualMessageId);
  Message.Body().Add("any text");
}

}  // namespace quillet::test
