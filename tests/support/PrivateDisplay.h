#pragma once
// An Xvfb server on the first free display number, ended with the object, for tests that run
// the real program with its window.
//
//   TPrivateDisplay display;
//   ASSERT_FALSE(display.Name().empty()) << display.Errors();
//   options.Environment.push_back("DISPLAY=" + display.Name());
//   ... start the program ...
//   EXPECT_TRUE(display.WaitForWindow(program, "Quillet"));

#include <memory>
#include <string>

#include "ChildProcess.h"
#include "TempFolder.h"

namespace quillet::test {

// ":N" for a display number that nobody serves here (no socket in /tmp/.X11-unix); empty when
// none of a hundred is free.
std::string UnservedDisplay();

class TPrivateDisplay {
 public:
  // Starts Xvfb and waits at most 10 s for it to tell its display number. With authFile (an
  // Xauthority file), the server takes only clients that bring one of its cookies.
  explicit TPrivateDisplay(const std::string& authFile = "");
  // ":N", or empty when the server did not come up.
  const std::string& Name() const { return name_; }
  // What the server wrote to its standard error.
  std::string Errors() const;
  // Waits at most timeoutMs until a mapped window with this title is on the display, or the
  // program has ended; true when the window was seen.
  bool WaitForWindow(TChildProcess& program, const std::string& title, int timeoutMs = 20000) const;

 private:
  TTempFolder folder_;
  std::unique_ptr<TChildProcess> server_;
  std::string name_;
};

}  // namespace quillet::test
