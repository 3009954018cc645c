#pragma once
// A stop that a run asks for (SIGINT, SIGTERM, the window's close) and every wait of its attempts
// watches. The state is one file descriptor that becomes readable once the stop is asked, so a
// wait polls it beside its socket or pipe and wakes at once, and asking is one write: safe inside
// a signal handler.

#include <memory>

namespace quillet {

class TStopSource;

// What a wait watches. A default token never stops. Tokens are cheap to copy and keep their
// source's descriptor open as long as any of them lives.
class TStopToken {
 public:
  TStopToken() = default;

  // Whether the stop has been asked. Never blocks.
  bool StopRequested() const noexcept;
  // Readable once the stop has been asked, for poll beside what a wait waits for; -1 for a
  // token that never stops.
  int WakeFd() const noexcept;
  // Whether a stop can ever come.
  bool StopPossible() const noexcept { return State_ != nullptr; }

  struct TState;

 private:
  friend class TStopSource;
  explicit TStopToken(std::shared_ptr<const TState> state) : State_(std::move(state)) {}
  std::shared_ptr<const TState> State_;
};

// Owned by a run. Once asked, a stop stays asked.
class TStopSource {
 public:
  // Throws std::system_error when the system gives no descriptor.
  TStopSource();
  // A stop that asks itself after ms milliseconds, on the system's monotonic clock, and can
  // also be asked earlier: a run's time limit, or a test's stop during a wait, with no thread.
  static TStopSource After(int ms);

  // One write to the descriptor; async-signal-safe.
  void RequestStop() const noexcept;
  bool StopRequested() const noexcept { return Token().StopRequested(); }
  TStopToken Token() const { return TStopToken(State_); }
  // The descriptor a signal handler writes to (an eventfd: write 8 bytes holding 1).
  int SignalFd() const noexcept;

 private:
  explicit TStopSource(std::shared_ptr<TStopToken::TState> state) : State_(std::move(state)) {}
  std::shared_ptr<TStopToken::TState> State_;
};

}  // namespace quillet
