/*
 * Checks stop sources and tokens: a TStopSource hands out TStopTokens that report a stop and
 * expose a descriptor that becomes readable once a stop is requested, so a poll-based wait can end
 * on it. A default token has no descriptor and never stops; a token still sees the stop after its
 * source is gone; After makes a source that stops by itself after the given milliseconds.
 */
#include "platform/StopToken.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>

namespace quillet {
namespace {

// Polls the token's descriptor as a wait does; true when it woke for the stop.
bool WakesWithin(const TStopToken& token, int ms) {
  // True only when poll reports the one descriptor ready with POLLIN before ms runs out.
  pollfd p{token.WakeFd(), POLLIN, 0};
  return ::poll(&p, 1, ms) == 1 && (p.revents & POLLIN);
}

TEST(StopToken, DefaultTokenNeverStops) {
  const TStopToken token;
  EXPECT_FALSE(token.StopRequested());
  EXPECT_FALSE(token.StopPossible());
  // -1 leaves a wait with no descriptor to poll.
  EXPECT_EQ(token.WakeFd(), -1);
}

TEST(StopToken, RequestWakesAWaitAndStaysRequested) {
  const TStopSource source;
  const TStopToken token = source.Token();
  EXPECT_FALSE(token.StopRequested());
  EXPECT_FALSE(WakesWithin(token, 0));
  source.RequestStop();
  // Readiness persists, so a second request and later checks still see the stop.
  EXPECT_TRUE(WakesWithin(token, 0));
  source.RequestStop();  // asking twice changes nothing
  EXPECT_TRUE(token.StopRequested());
  EXPECT_TRUE(source.StopRequested());
}

TEST(StopToken, TokenOutlivesItsSource) {
  TStopToken token;
  {
    const TStopSource source;
    // The stop is requested before the source goes, and the copied token keeps seeing it
    // afterwards.
    token = source.Token();
    source.RequestStop();
  }
  EXPECT_TRUE(token.StopRequested());
}

TEST(StopToken, TimedStopComesByItselfOrWhenAsked) {
  const TStopSource timed = TStopSource::After(30);
  EXPECT_FALSE(timed.StopRequested());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(WakesWithin(timed.Token(), 5000));
  // A 30 ms timer must take at least 25 ms, and is allowed up to 5000 ms to fire.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
  EXPECT_TRUE(timed.StopRequested());

  const TStopSource early = TStopSource::After(60 * 60 * 1000);
  // An hour-long timer still stops at once when asked.
  early.RequestStop();
  EXPECT_TRUE(WakesWithin(early.Token(), 0));
}

}  // namespace
}  // namespace quillet
