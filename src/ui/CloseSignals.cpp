#include "ui/CloseSignals.h"

#include <QSocketNotifier>

namespace quillet {

TCloseSignalNotifier::TCloseSignalNotifier(const TStopToken& stop, std::function<void()> onClose,
                                           QObject* parent)
    : QObject(parent), Stop_(stop), OnClose_(std::move(onClose)) {
  if (!Stop_.StopPossible()) return;
  Notifier_ = new QSocketNotifier(Stop_.WakeFd(), QSocketNotifier::Read, this);
  connect(Notifier_, &QSocketNotifier::activated, this, [this] {
    // The descriptor stays readable once the stop is asked: one close request is enough.
    Notifier_->setEnabled(false);
    if (OnClose_) OnClose_();
  });
}

}  // namespace quillet
