/*
 * Checks AdviceLine, which turns an SMTP reply code, the reply's text lines and whether a user
 * login is set into a single line of advice. Each known provider reply must give a line that
 * begins "Advice : ", holds an expected phrase and has no line break. Each near miss must give an
 * empty string.
 */
#include "app/ReplyAdvice.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

// The replies as the providers send them (text lines without their codes, joined as a reply
// error holds them), and a piece of the advice each must get.
TEST(ReplyAdvice, KnownRepliesGetTheirAdvice) {
  // One case per reply. Text is the reply's lines, each ending in CRLF. Advice is a phrase the
  // line must contain, not the whole line.
  const struct {
    int32_t code;
    const char* text;
    // Cases with this false expect "set User". The second test sends the same 530 replies with it
    // true and expects no advice for them.
    bool userGiven;
    const char* advice;
  } cases[] = {
      {535,
       "5.7.139 Authentication unsuccessful, SmtpClientAuthentication is disabled for the Tenant. "
       "Visit https://aka.ms/smtp_auth_disabled for more information.\r\n",
       true, "\"Authenticated SMTP\""},
      {535,
       "5.7.139 Authentication unsuccessful, the request did not meet the criteria to be "
       "authenticated successfully. Contact your administrator.\r\n",
       true, "OAuthProvider=microsoft"},
      {535, "5.7.139 Authentication unsuccessful, basic authentication is disabled.\r\n", true,
       "OAuthProvider=microsoft"},
      {550, "5.7.30 Basic authentication is not supported for Client Submission.\r\n", true,
       "OAuthProvider=microsoft"},
      {554,
       "5.2.252 SendAsDenied; alerts@example.org not allowed to send as boss@example.org; "
       "STOREDRV.Submission.Exception:SendAsDeniedException.MapiExceptionSendAsDenied\r\n",
       true, "\"Send As\""},
      {554,
       "5.2.0 STOREDRV.Submission.Exception:SendAsDeniedException.MapiExceptionSendAsDenied; "
       "Failed to process message due to a permanent exception\r\n",
       true, "\"Send As\""},
      {550,
       "5.7.515 Access denied, sending domain example.org doesn't meet the required "
       "authentication level.\r\n",
       true, "SPF, DKIM and DMARC"},
      {534,
       "5.7.9 Application-specific password required. Learn more at\r\n"
       "5.7.9  https://support.google.com/mail/?p=InvalidSecondFactor a1-20020a.7 - gsmtp\r\n",
       true, "app password"},
      {535,
       "5.7.8 Username and Password not accepted. For more information, go to\r\n"
       "5.7.8  https://support.google.com/mail/?p=BadCredentials a1-20020a.7 - gsmtp\r\n",
       true, "OAuthProvider=google"},
      {530, "5.7.0 Must issue a STARTTLS command first. a1-20020a.7 - gsmtp\r\n", true,
       "set Tls to auto or required"},
      {530, "5.7.0 Authentication Required. Learn more at\r\n", false, "set User"},
      {530, "5.7.57 Client not authenticated to send mail. [AM0PR01CA0001.eurprd01.prod]\r\n",
       false, "set User"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The braces build the third argument from userGiven alone.
    const std::string line = AdviceLine(c.code, c.text, {c.userGiven});
    EXPECT_TRUE(line.starts_with("Advice : ")) << line;
    EXPECT_NE(line.find(c.advice), std::string::npos) << line;
    // Replies that span two lines, like the 534 and 535 ones, must still come out as a single
    // line.
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  }
}

// Advice only where code, status and words all match: the same code means other things on
// other servers, and a login that is set up needs no advice to set one up.
TEST(ReplyAdvice, OtherRepliesGetNone) {
  // Most cases differ from a known reply in one thing only: the code (550 with 5.7.139), the
  // status (5.7.1390 must not match as 5.7.139), no status at all, or userGiven set to true.
  const struct {
    int32_t code;
    const char* text;
    bool userGiven;
  } cases[] = {
      {535, "5.7.8 Error: authentication failed: authentication failure\r\n", true},
      {550, "5.7.139 Authentication unsuccessful, basic authentication is disabled.\r\n", true},
      {535, "5.7.1390 Authentication unsuccessful, basic authentication is disabled.\r\n", true},
      {535, "Authentication unsuccessful, basic authentication is disabled.\r\n", true},
      {530, "5.7.0 Authentication Required.\r\n", true},
      {530, "5.7.57 Client not authenticated to send mail.\r\n", true},
      {554, "5.7.1 SendAsDenied by policy\r\n", true},
      {550, "5.1.1 <nobody@example.org>: Recipient address rejected\r\n", true},
      {250, "2.0.0 Ok\r\n", false},
      {0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The result must be exactly empty, even for code 0 with empty text.
    EXPECT_EQ(AdviceLine(c.code, c.text, {c.userGiven}), "");
  }
}

}  // namespace
}  // namespace quillet
