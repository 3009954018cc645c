#pragma once
// Loopback helpers for tests that need a real socket on 127.0.0.1.

#include <string>
#include <vector>

namespace quillet::test {

// A port on 127.0.0.1 that nothing listens on right now (a connect to it is refused).
int ClosedLoopbackPort();

// Listens on 127.0.0.1 with a port chosen by the system; connects complete in the
// kernel's backlog without anyone accepting them. Closed on destruction.
class TLoopbackListener {
 public:
  explicit TLoopbackListener(int backlog = 16);
  ~TLoopbackListener();
  TLoopbackListener(const TLoopbackListener&) = delete;
  TLoopbackListener& operator=(const TLoopbackListener&) = delete;

  int Port() const { return port_; }
  int Fd() const { return fd_; }
  // Accepts one pending connection (waits at most timeoutMs); returns its fd or -1.
  int Accept(int timeoutMs = 5000);

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Listens on 127.0.0.1 with an accept queue that is full and never drained. The system
// drops further connection requests, so a connect to Port() stays in progress until its
// socket is shut down or the system gives up (minutes later).
class TFullBacklogListener {
 public:
  TFullBacklogListener();
  ~TFullBacklogListener();
  TFullBacklogListener(const TFullBacklogListener&) = delete;
  TFullBacklogListener& operator=(const TFullBacklogListener&) = delete;

  int Port() const { return listener_.Port(); }

 private:
  TLoopbackListener listener_{0};
  std::vector<int> fillers_;
};

}  // namespace quillet::test
