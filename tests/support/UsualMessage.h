#pragma once
// The program's usual message (sender, one recipient, "any subject", "any text", a fixed
// Message-ID) dated by a fake clock at Sun, 13 Dec 2026 06:55:01 in a zone one hour east of
// UTC under an English locale, so what a writer or a server makes of it is known byte for byte.
//
//   test::TUsualMessage usual;
//   smtp.SetMailAgent("agent");
//   ... smtp.DeliverMessage(usual.Message) ...
//   EXPECT_EQ(received, test::UsualMessageData);

#include <string>

#include "FakeClock.h"
#include "ScopedLocale.h"
#include "message/IdMessage.h"

namespace quillet::test {

// "From", "Subject" and "To" lines with their CR LF.
extern const std::string UsualHeaders;
// The message's fixed Message-ID value.
inline constexpr char UsualMessageId[] = "<18f0c2a1b2c3d.0123456789abcdef01234567@example.com>";
// The "Date", "Message-ID" and "X-Mailer: agent" lines with their CR LF.
extern const std::string UsualDateAndMailer;
// The whole message as it goes after DATA with X-Mailer "agent", without the final ".".
extern const std::string UsualMessageData;

struct TUsualMessage {
  TUsualMessage();
  TUsualMessage(const TUsualMessage&) = delete;
  TUsualMessage& operator=(const TUsualMessage&) = delete;

  TScopedLocale Locale{LANG_ENGLISH, SUBLANG_DEFAULT, "ISO-8859-1"};
  TFakeClock Clock{EncodeDateTime(2026, 12, 13, 6, 55, 1, 0)};
  TIdMessage Message;
};

}  // namespace quillet::test
