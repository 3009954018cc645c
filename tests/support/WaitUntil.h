#pragma once
// The one bounded wait of the test helpers: polls until something is done or a limit has passed.
//
//   ASSERT_TRUE(test::WaitUntil(10000, [&] { return server.MessageCount() >= 1; }));

#include <chrono>
#include <thread>

namespace quillet::test {

// Calls done() every pollMs until it returns true or timeoutMs have passed; the last call comes
// after the limit. Returns what done() last returned.
template <class TDone>
bool WaitUntil(int timeoutMs, TDone done, int pollMs = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
  return true;
}

}  // namespace quillet::test
