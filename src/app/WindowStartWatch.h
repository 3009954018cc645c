#pragma once
// A stop asked while the window starts (its module loads, the toolkit connects to the display)
// is answered by the program itself. The toolkit's connect waits without a limit for a display
// that took the connection and then stopped answering, and nothing a signal handler may do wakes
// it. So a thread of the watch's own waits for the stop until the window's shell takes it over;
// when the stop comes first, the watch ends the run as a run stopped before its first attempt
// ends (its log lines, its exit status) and then the process, without waiting for the toolkit.

#include <atomic>
#include <functional>
#include <thread>

#include "platform/StopToken.h"

namespace quillet {

class TWindowStartWatch {
 public:
  // Watches stop from now on. endStopped runs on the watch's thread when the stop comes before
  // TakeOver, and returns the exit status that the process then ends with at once. Throws
  // std::system_error when no thread or descriptor can be had.
  TWindowStartWatch(TStopToken stop, std::function<int()> endStopped);
  // Takes the stop over (see TakeOver) and ends the thread.
  ~TWindowStartWatch();
  TWindowStartWatch(const TWindowStartWatch&) = delete;
  TWindowStartWatch& operator=(const TWindowStartWatch&) = delete;

  // The caller answers the stop from now on, and the watch's thread ends. When the watch has
  // answered a stop already, the process is ending: this never returns then. Later calls do
  // nothing.
  void TakeOver();

 private:
  enum TState : int { Watching, TakenOver, Answering };
  void Watch();

  TStopToken Stop_;
  std::function<int()> EndStopped_;
  std::atomic<int> State_{Watching};
  TStopSource Done_;  // asked once the stop is taken over: wakes the thread
  std::thread Thread_;
};

}  // namespace quillet
