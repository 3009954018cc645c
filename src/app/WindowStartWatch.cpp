#include "app/WindowStartWatch.h"

#include <cerrno>
#include <exception>
#include <iostream>
#include <poll.h>
#include <unistd.h>

#include "app/Outcome.h"

namespace quillet {

TWindowStartWatch::TWindowStartWatch(TStopToken stop, std::function<int()> endStopped)
    : Stop_(std::move(stop)), EndStopped_(std::move(endStopped)) {
  Thread_ = std::thread([this] { Watch(); });
}

TWindowStartWatch::~TWindowStartWatch() { TakeOver(); }

void TWindowStartWatch::TakeOver() {
  int expected = Watching;
  if (!State_.compare_exchange_strong(expected, TakenOver) && expected == Answering)
    for (;;) ::pause();  // the watch's thread ends the process
  Done_.RequestStop();
  if (Thread_.joinable()) Thread_.join();
}

void TWindowStartWatch::Watch() {
  pollfd waits[2] = {{Stop_.WakeFd(), POLLIN, 0}, {Done_.Token().WakeFd(), POLLIN, 0}};
  for (;;) {
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[1].revents != 0) return;
    if (waits[0].revents != 0) break;
  }
  int expected = Watching;
  if (!State_.compare_exchange_strong(expected, Answering)) return;
  int status = ExitCode(TExitStatus::esSoftware);
  try {
    status = EndStopped_();
  } catch (const std::exception& e) {
    std::cerr << "quillet: " << e.what() << '\n';
  }
  std::cout.flush();
  std::cerr.flush();
  // The window's thread may be inside the toolkit for good: nothing of it is waited for or torn
  // down.
  ::_exit(status);
}

}  // namespace quillet
