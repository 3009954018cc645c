#pragma once
// A small X client of a test's own, beside the program under test on a private display: it finds
// a top-level window by its title, asks it to close as a window manager does, and watches for
// windows being mapped.
//
//   TXDisplayClient client(display.Name());
//   ASSERT_TRUE(client.Connected());
//   const std::uint32_t window = client.FindTopLevel("Quillet");
//   client.RequestClose(window);

#include <cstdint>
#include <string>

struct xcb_connection_t;

namespace quillet::test {

class TXDisplayClient {
 public:
  // Connects to display (":N"); Connected() says whether that worked.
  explicit TXDisplayClient(const std::string& display);
  ~TXDisplayClient();
  TXDisplayClient(const TXDisplayClient&) = delete;
  TXDisplayClient& operator=(const TXDisplayClient&) = delete;

  bool Connected() const { return Connection_ != nullptr; }

  // A child of the root window whose WM_NAME is title; 0 when there is none.
  std::uint32_t FindTopLevel(const std::string& title);
  // What a window manager sends for its close button (ICCCM 4.1.2.7): a WM_PROTOCOLS client
  // message with WM_DELETE_WINDOW. True once the server has taken it.
  bool RequestClose(std::uint32_t window);

  // From now on, the maps of top-level windows are reported to WaitForMap.
  void WatchMaps();
  // Waits at most timeoutMs for a top-level window to be mapped; true when one was.
  bool WaitForMap(int timeoutMs);

 private:
  std::uint32_t Atom(const char* name);
  xcb_connection_t* Connection_ = nullptr;
  std::uint32_t Root_ = 0;
};

}  // namespace quillet::test
