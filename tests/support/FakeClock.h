#pragma once
// A clock that only moves when told to: Sleep advances it at once, unless the stop it is given has
// been asked. Its monotonic side starts
// at the same value as its wall clock and moves with it, except that Set moves the wall clock
// alone (a clock step or a summer-time change).

#include "platform/DateTime.h"

namespace quillet::test {

class TFakeClock final : public TClock {
 public:
  explicit TFakeClock(TDateTime start = EncodeDateTime(2026, 12, 14, 9, 0, 0, 0))
      : now_(start), monotonic_(start) {}
  TDateTime Now() override { return now_; }
  TDateTime MonotonicNow() override { return monotonic_; }
  // A stop asked before the wait ends it at once, with no time gone.
  bool Sleep(int milliseconds, const TStopToken& stop = {}) override {
    if (stop.StopRequested()) return false;
    Advance(milliseconds);
    return true;
  }
  void Advance(int milliseconds) {
    now_ = AddSeconds(now_, milliseconds / 1000.0);
    monotonic_ = AddSeconds(monotonic_, milliseconds / 1000.0);
  }
  // Sets the wall clock only.
  void Set(TDateTime t) { now_ = t; }

 private:
  TDateTime now_;
  TDateTime monotonic_;
};

}  // namespace quillet::test
