#pragma once
// SIGINT and SIGTERM as close requests of the window. The signal handler only writes a byte to a
// socket pair; the event loop reads it and calls OnClose, so no work happens inside the handler.

#include <QObject>
#include <csignal>
#include <functional>

class QSocketNotifier;

namespace quillet {

class TCloseSignalNotifier : public QObject {
 public:
  // Installs the handlers; a second signal of the same kind ends the program at once (the way
  // out of a send that blocks the window). Throws std::runtime_error when they cannot be set up.
  // Only one notifier may exist at a time.
  explicit TCloseSignalNotifier(std::function<void()> onClose, QObject* parent = nullptr);
  // Puts the previous handlers back.
  ~TCloseSignalNotifier() override;
  TCloseSignalNotifier(const TCloseSignalNotifier&) = delete;
  TCloseSignalNotifier& operator=(const TCloseSignalNotifier&) = delete;

 private:
  void Drain();

  std::function<void()> OnClose_;
  int Fds_[2] = {-1, -1};
  QSocketNotifier* Notifier_ = nullptr;
  struct sigaction Previous_[2] = {};
};

}  // namespace quillet
