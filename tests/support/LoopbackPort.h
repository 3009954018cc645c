#pragma once
// Loopback helpers for tests that need a real socket on 127.0.0.1.

#include <string>
#include <vector>

namespace quillet::test {

// A port on 127.0.0.1 that nothing listens on right now (a connect to it is refused).
int ClosedLoopbackPort();

// Listens on 127.0.0.1 (or another address of 127.0.0.0/8) with a port chosen by the system
// (or the one given); connects complete in the kernel's backlog without anyone accepting them.
// Closed on destruction. Throws std::runtime_error when it cannot listen there.
class TLoopbackListener {
 public:
  explicit TLoopbackListener(int backlog = 16, const char* address = "127.0.0.1", int port = 0);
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
  // On another address of 127.0.0.0/8 and a given port, a name whose addresses share one port
  // can have black holes beside a server that answers.
  explicit TFullBacklogListener(const char* address = "127.0.0.1", int port = 0);
  ~TFullBacklogListener();
  TFullBacklogListener(const TFullBacklogListener&) = delete;
  TFullBacklogListener& operator=(const TFullBacklogListener&) = delete;

  int Port() const { return listener_.Port(); }

 private:
  TLoopbackListener listener_;
  std::vector<int> fillers_;
};

// An X server that says nothing: listens on 127.0.0.1 at the TCP port of an X display (6000 + N)
// that is free, takes connections into the kernel's backlog and never answers them.
class TSilentXServer {
 public:
  TSilentXServer();
  ~TSilentXServer();
  TSilentXServer(const TSilentXServer&) = delete;
  TSilentXServer& operator=(const TSilentXServer&) = delete;

  // Its DISPLAY, "127.0.0.1:N"; empty when no such port was free.
  std::string Name() const { return display_ < 0 ? "" : "127.0.0.1:" + std::to_string(display_); }

 private:
  int fd_ = -1;
  int display_ = -1;
};

}  // namespace quillet::test
