#include "ui/CloseSignals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/StopRequest.h"

namespace quillet {
namespace {

constexpr int CloseSignals[2] = {SIGINT, SIGTERM};

// The write end for the handler; -1 while no notifier exists.
volatile std::sig_atomic_t SignalWriteFd = -1;

extern "C" void WakeOnCloseSignal(int) {
  // Ends an attempt that blocks the event loop, which would otherwise see the byte only after it.
  RequestStop();
  const int savedErrno = errno;
  const int fd = SignalWriteFd;
  if (fd >= 0) {
    const char byte = 1;
    // A full socket already holds a request; losing this byte loses nothing.
    [[maybe_unused]] const ssize_t n = ::send(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  errno = savedErrno;
}

}  // namespace

TCloseSignalNotifier::TCloseSignalNotifier(std::function<void()> onClose, QObject* parent)
    : QObject(parent), OnClose_(std::move(onClose)) {
  if (SignalWriteFd >= 0) throw std::logic_error("the close signals are already handled");
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, Fds_) != 0)
    throw std::runtime_error("the close signals cannot be handled");
  SignalWriteFd = Fds_[0];

  Notifier_ = new QSocketNotifier(Fds_[1], QSocketNotifier::Read, this);
  connect(Notifier_, &QSocketNotifier::activated, this, [this] { Drain(); });

  struct sigaction action {};
  action.sa_handler = WakeOnCloseSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int i = 0; i < 2; ++i) {
    if (::sigaction(CloseSignals[i], &action, &Previous_[i]) != 0) {
      for (int j = 0; j < i; ++j) ::sigaction(CloseSignals[j], &Previous_[j], nullptr);
      SignalWriteFd = -1;
      ::close(Fds_[0]);
      ::close(Fds_[1]);
      throw std::runtime_error("the close signals cannot be handled");
    }
  }
}

TCloseSignalNotifier::~TCloseSignalNotifier() {
  for (int i = 0; i < 2; ++i) ::sigaction(CloseSignals[i], &Previous_[i], nullptr);
  SignalWriteFd = -1;
  delete Notifier_;
  ::close(Fds_[0]);
  ::close(Fds_[1]);
}

void TCloseSignalNotifier::Drain() {
  char bytes[16];
  bool requested = false;
  while (::recv(Fds_[1], bytes, sizeof bytes, MSG_DONTWAIT) > 0) requested = true;
  if (requested && OnClose_) OnClose_();
}

}  // namespace quillet
