/*
 * Tests how SMTP replies become delivery statuses and how transaction reports move envelope
 * recipients between states. Reply parses one line into a reply so each case can feed ReplyStatus;
 * the envelope test applies two reports and then RefuseWaiting, checking the counts after each
 * step.
 */
#include "smtp/Envelope.h"

#include <gtest/gtest.h>

#include "net/IdRFCReply.h"
#include "platform/StringList.h"

namespace quillet {
namespace {

TIdRFCReply Reply(const std::string& line) {
  TIdRFCReply reply;
  TStringList lines;
  lines.Add(line);
  reply.ParseReply(lines);
  return reply;
}

TEST(DeliveryStatus, EnhancedStatusIsTakenFromTheStartOfTheText) {
  const struct {
    const char* text;
    const char* status;
  } cases[] = {
      {"5.1.1 no such user\r\n", "5.1.1"}, {"4.7.0 try later\r\n", "4.7.0"},
      {"2.0.0 Ok: queued\r\n", "2.0.0"},   {"5.123.456 odd but valid\r\n", "5.123.456"},
      {"5.7.8\r\n", "5.7.8"},              {"3.1.1 no such class\r\n", ""},
      {"5.1 too short\r\n", ""},           {"5.1.1234 detail too long\r\n", ""},
      {"5.1.1x glued\r\n", ""},            {"Relaying denied\r\n", ""},
      {"", ""},
  };
  // The cases accept a class of 2, 4 or 5 and reject 3; a missing part, a detail over three digits
  // or a letter glued on gives an empty status.
  for (const auto& c : cases) EXPECT_EQ(EnhancedStatusOf(c.text), c.status) << c.text;
}

TEST(DeliveryStatus, AReplyIsAcceptedOrRefusedForNowOrForGood) {
  const struct {
    const char* line;
    bool accepted;
    bool forGood;
  } cases[] = {
      {"250 2.1.5 ok", true, false}, {"354 go ahead", true, false}, {"451 4.3.0 later", false, false},
      {"550 5.1.1 unknown", false, true}, {"abc nonsense", false, false},
  };
  for (const auto& c : cases) {
    // In these cases 2xx and 354 count as accepted, 4xx as refused for now and 5xx as refused for
    // good; a line with no numeric code is refused but not for good.
    const TDeliveryStatus status = ReplyStatus(TSMTPStep::ssRcptTo, Reply(c.line));
    EXPECT_EQ(status.Accepted(), c.accepted) << c.line;
    EXPECT_EQ(status.ForGood, c.forGood) << c.line;
    EXPECT_EQ(status.Step, TSMTPStep::ssRcptTo);
    EXPECT_TRUE(status.PeerText);
  }
  const TDeliveryStatus refused = ReplyStatus(TSMTPStep::ssMailFrom, Reply("553 5.1.8 bad sender"));
  EXPECT_EQ(refused.ReplyCode, 553);
  EXPECT_EQ(refused.EnhancedStatus, "5.1.8");
  // Text keeps the reply text after the code with its CRLF, while the enhanced status is also
  // split out on its own.
  EXPECT_EQ(refused.Text, "5.1.8 bad sender\r\n");
}

// Reports move recipients between states; one that has the message keeps it, and a refusal of
// the message itself reaches only those still waiting.
TEST(Envelope, ReportsChangeWhoIsWaiting) {
  TEnvelope envelope{"from@test", {{"a@test"}, {"b@test"}, {"c@test"}, {"d@test"}}, ""};
  EXPECT_EQ(envelope.WaitingCount(), 4);
  const TDeliveryStatus ok = ReplyStatus(TSMTPStep::ssEndOfData, Reply("250 queued"));
  const TDeliveryStatus later = ReplyStatus(TSMTPStep::ssRcptTo, Reply("451 later"));
  const TDeliveryStatus never = ReplyStatus(TSMTPStep::ssRcptTo, Reply("550 never"));

  TTransactionReport first;
  first.Recipients = {{0, TRecipientState::rsDelivered, ok},
                      {1, TRecipientState::rsRefusedForNow, later},
                      {2, TRecipientState::rsRefusedForGood, never}};
  // Only d is left untouched by this report, and b waits again after being refused for now.
  ApplyReport(envelope, first);
  EXPECT_EQ(envelope.Count(TRecipientState::rsDelivered), 1);
  EXPECT_EQ(envelope.WaitingCount(), 2);  // b refused for now, d not tried
  EXPECT_EQ(envelope.Recipients[1].LastReply.ReplyCode, 451);

  TTransactionReport second;
  second.Recipients = {{0, TRecipientState::rsRefusedForNow, later},  // cannot take it back
                       {1, TRecipientState::rsDelivered, ok}};
  ApplyReport(envelope, second);
  EXPECT_EQ(envelope.Recipients[0].State, TRecipientState::rsDelivered);
  EXPECT_EQ(envelope.Recipients[1].State, TRecipientState::rsDelivered);

  // After the second report only d is still waiting, so the refusal reaches d alone: c and d end
  // refused for good, a and b stay delivered.
  RefuseWaiting(envelope, never);
  EXPECT_EQ(envelope.WaitingCount(), 0);
  EXPECT_EQ(envelope.Count(TRecipientState::rsDelivered), 2);
  EXPECT_EQ(envelope.Count(TRecipientState::rsRefusedForGood), 2);
}

}  // namespace
}  // namespace quillet
