#pragma once
// The run's stop as a close request of the window: once the stop is asked (SIGINT, SIGTERM), the
// event loop sees its descriptor readable and calls OnClose, once.

#include <QObject>
#include <functional>

#include "platform/StopToken.h"

class QSocketNotifier;

namespace quillet {

class TCloseSignalNotifier : public QObject {
 public:
  TCloseSignalNotifier(const TStopToken& stop, std::function<void()> onClose,
                       QObject* parent = nullptr);
  TCloseSignalNotifier(const TCloseSignalNotifier&) = delete;
  TCloseSignalNotifier& operator=(const TCloseSignalNotifier&) = delete;

 private:
  TStopToken Stop_;
  std::function<void()> OnClose_;
  QSocketNotifier* Notifier_ = nullptr;
};

}  // namespace quillet
