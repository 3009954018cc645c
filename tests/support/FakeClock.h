#pragma once
// A clock that only moves when told to: Sleep advances it at once.

#include "platform/DateTime.h"

namespace quillet::test {

class TFakeClock final : public TClock {
 public:
  explicit TFakeClock(TDateTime start = EncodeDateTime(2026, 12, 14, 9, 0, 0, 0)) : now_(start) {}
  TDateTime Now() override { return now_; }
  void Sleep(int milliseconds) override { Advance(milliseconds); }
  void Advance(int milliseconds) { now_ = AddSeconds(now_, milliseconds / 1000.0); }
  void Set(TDateTime t) { now_ = t; }

 private:
  TDateTime now_;
};

}  // namespace quillet::test
