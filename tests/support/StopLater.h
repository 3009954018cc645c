#pragma once
// Requests the process-wide stop from another thread after a delay, as a signal would while
// the test's thread waits; the request is cleared before and after, so no other test sees it.
//
//   test::TStopLater stop(200);
//   EXPECT_THROW(client.ReceiveReply(), EIdAttemptStopped);

#include <chrono>
#include <thread>

#include "platform/StopRequest.h"

namespace quillet::test {

class TStopLater {
 public:
  explicit TStopLater(int delayMs) {
    ClearStopRequest();
    Thread_ = std::thread([delayMs] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      RequestStop();
    });
  }
  ~TStopLater() {
    Thread_.join();
    ClearStopRequest();
  }
  TStopLater(const TStopLater&) = delete;
  TStopLater& operator=(const TStopLater&) = delete;

 private:
  std::thread Thread_;
};

}  // namespace quillet::test
