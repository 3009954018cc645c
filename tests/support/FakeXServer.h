#pragma once
// An X server of a test's own that answers the connection setup as the test scripts it: a whole
// reply, only its header, or pieces with pauses between them. It listens on 127.0.0.1 at the TCP
// port of a free X display (6000 + N) and serves on a thread of its own; connections stay open
// until it goes.
//
//   TFakeXServer x({XSetupHeaderOnly(100)});   // every connection: the header, then nothing
//   options.Environment.push_back("DISPLAY=" + x.Name());

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quillet::test {

// What the server sends on one connection once the client's setup request has come: pieces, a
// pause of PauseMs before each but the first; then it keeps the connection open, or closes it.
struct TXSetupAnswer {
  std::vector<std::string> Pieces;
  int PauseMs = 0;
  bool Close = false;
};

// The 8 bytes of a successful setup reply's header (least significant byte first, protocol 11.0)
// that announce units of 4 more bytes.
std::string XSetupSuccessHeader(int units);
// A whole successful reply of units (zero bytes after the header), in one piece.
TXSetupAnswer XSetupWhole(int units = 0);
// The header that announces units and nothing after it.
TXSetupAnswer XSetupHeaderOnly(int units);

class TFakeXServer {
 public:
  // Connection i gets answers[i], the last ones answers.back().
  explicit TFakeXServer(std::vector<TXSetupAnswer> answers);
  ~TFakeXServer();
  TFakeXServer(const TFakeXServer&) = delete;
  TFakeXServer& operator=(const TFakeXServer&) = delete;

  // Its DISPLAY, "127.0.0.1:N"; empty when no X port was free.
  std::string Name() const;
  // Connections taken so far.
  int Connections() const { return Connections_; }

 private:
  void Serve();
  void Answer(int connection, const TXSetupAnswer& answer);

  std::vector<TXSetupAnswer> Answers_;
  int Listen_ = -1;
  int Display_ = -1;
  int Wake_ = -1;  // an eventfd that ends the thread
  std::atomic<int> Connections_ = 0;
  std::vector<int> Open_;
  std::thread Thread_;
};

}  // namespace quillet::test
