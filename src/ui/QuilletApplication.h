#pragma once
// The Qt application of the program: every event goes through notify, so an error that no
// handler caught ends up with the application-wide error handlers instead of ending the program.

#include <QApplication>
#include <functional>
#include <string>
#include <vector>

namespace quillet {

class TApplicationEvents;

class TQuilletApplication : public QApplication {
 public:
  // argc and argv must outlive the application (Qt keeps them).
  TQuilletApplication(int& argc, char** argv);
  ~TQuilletApplication() override;

  // The running application, or nullptr when there is none or it is a plain QApplication.
  static TQuilletApplication* Instance();

  // Gives every window the program's icon, once: the icon theme's, else the pictures compiled
  // in. The window calls it once it is shown, as the theme's lookup and the pictures cost its
  // start several milliseconds.
  void ShowProgramIcon();

  // Delivers the event; an exception that escapes the receiver goes with its message to every
  // registered handler's OnException (to standard error when there is none) and the event counts
  // as not handled. No message box is shown.
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  friend class TApplicationEvents;
  void HandOver(const std::string& message);
  std::vector<TApplicationEvents*> Handlers_;
  bool IconShown_ = false;
};

// The application-wide error handler: while it exists, errors that reach the event loop call its
// OnException (skipped when empty). Belongs to the window that sets it up.
class TApplicationEvents {
 public:
  TApplicationEvents();
  ~TApplicationEvents();
  TApplicationEvents(const TApplicationEvents&) = delete;
  TApplicationEvents& operator=(const TApplicationEvents&) = delete;

  // Gets the error's message.
  std::function<void(const std::string& message)> OnException;

 private:
  TQuilletApplication* Application_;
};

}  // namespace quillet
