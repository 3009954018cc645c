#include "ui/QuilletApplication.h"

#include <QDir>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <algorithm>
#include <exception>
#include <iostream>

namespace quillet {

TQuilletApplication::TQuilletApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setDesktopFileName(QStringLiteral("quillet"));
}

void TQuilletApplication::ShowProgramIcon() {
  if (IconShown_) return;
  IconShown_ = true;
  // The icon theme's icon of the installed program, else the pictures compiled in (a program run
  // from its build or copied by hand). The desktop entry quillet.desktop names the same icon.
  QIcon icon = QIcon::fromTheme(QStringLiteral("quillet"));
  if (icon.isNull()) {
    // Read as what they are: a reader that guesses the format has every image plugin loaded to
    // ask it.
    for (const QFileInfo& png :
         QDir(QStringLiteral(":/quillet/icons")).entryInfoList(QDir::Files)) {
      QImageReader reader(png.filePath(), "png");
      reader.setAutoDetectImageFormat(false);
      icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
  }
  setWindowIcon(icon);
}

TQuilletApplication::~TQuilletApplication() = default;

TQuilletApplication* TQuilletApplication::Instance() {
  return dynamic_cast<TQuilletApplication*>(QCoreApplication::instance());
}

bool TQuilletApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    HandOver(e.what());
  } catch (...) {
    HandOver("an error of unknown kind");
  }
  return false;
}

void TQuilletApplication::HandOver(const std::string& message) {
  if (Handlers_.empty())
    std::cerr << "quillet: an error reached the event loop: " << message << '\n';
  // By index: a handler may remove a registration.
  for (std::size_t i = 0; i < Handlers_.size(); ++i) {
    try {
      if (Handlers_[i]->OnException) Handlers_[i]->OnException(message);
    } catch (...) {
      // Nothing may leave notify; the handler could not even log.
      std::cerr << "quillet: the error handler failed\n";
    }
  }
}

TApplicationEvents::TApplicationEvents() : Application_(TQuilletApplication::Instance()) {
  if (Application_ != nullptr) Application_->Handlers_.push_back(this);
}

TApplicationEvents::~TApplicationEvents() {
  if (Application_ == nullptr || TQuilletApplication::Instance() != Application_) return;
  auto& handlers = Application_->Handlers_;
  handlers.erase(std::remove(handlers.begin(), handlers.end(), this), handlers.end());
}

}  // namespace quillet
