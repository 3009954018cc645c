#pragma once
// A point in time a wait must not pass, on the monotonic clock, or none.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace quillet {

class TDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  // No deadline: waits without limit.
  TDeadline() = default;
  // ms from now; 0 has passed at once.
  static TDeadline In(int ms) { return TDeadline(Clock::now() + std::chrono::milliseconds(ms)); }
  // ms from now when ms is above 0, else none: the limits that take 0 for "no limit".
  static TDeadline InOrNone(int ms) { return ms > 0 ? In(ms) : TDeadline(); }

  bool IsSet() const { return Set_; }
  bool Passed() const { return Set_ && Clock::now() >= End_; }
  // What is left in milliseconds for a poll, rounded up so a wait never ends early; 0 once
  // passed; -2 without a deadline.
  int LeftMs() const {
    if (!Set_) return -2;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(End_ - Clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
  }
  // The earlier of the two.
  TDeadline Or(const TDeadline& other) const {
    if (!other.Set_) return *this;
    if (!Set_) return other;
    return other.End_ < End_ ? other : *this;
  }

 private:
  explicit TDeadline(Clock::time_point end) : Set_(true), End_(end) {}
  bool Set_ = false;
  Clock::time_point End_{};
};

}  // namespace quillet
