#include "ui/CloseSignals.h"

#include <QSocketNotifier>

namespace quillet {

TCloseSignalNotifier::TCloseSignalNotifier(int wakeFd, std::function<void()> onClose,
                                           QObject* parent)
    : QObject(parent), OnClose_(std::move(onClose)) {
  if (wakeFd < 0) return;
  Notifier_ = new QSocketNotifier(wakeFd, QSocketNotifier::Read, this);
  connect(Notifier_, &QSocketNotifier::activated, this, [this] {
    // The descriptor stays readable once the stop is asked: one close request is enough.
    Notifier_->setEnabled(false);
    if (OnClose_) OnClose_();
  });
}

}  // namespace quillet
