#pragma once
// The run's stop as a close request of the window: once the stop is asked (SIGINT, SIGTERM), the
// event loop sees its descriptor readable and calls OnClose, once.

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace quillet {

class TCloseSignalNotifier : public QObject {
 public:
  // wakeFd: readable once the stop is asked (TWindowHost::StopWakeFd); -1 for a stop that
  // never comes. Not owned.
  TCloseSignalNotifier(int wakeFd, std::function<void()> onClose, QObject* parent = nullptr);
  TCloseSignalNotifier(const TCloseSignalNotifier&) = delete;
  TCloseSignalNotifier& operator=(const TCloseSignalNotifier&) = delete;

 private:
  std::function<void()> OnClose_;
  QSocketNotifier* Notifier_ = nullptr;
};

}  // namespace quillet
