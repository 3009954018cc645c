#pragma once
// A peer on 127.0.0.1 for tests that need a real socket. It accepts one client and plays a
// script on its own thread, recording every byte the client sends. Every wait is bounded:
// a step that runs out of time ends the script with a note in Error().
//
//   TScriptedServer server;
//   server.Send("220 hello\r\n").AwaitLine().Send("221 by").Close();  // closes mid-line
//   const int port = server.Start();
//   ... connect to 127.0.0.1:port, talk ...
//   EXPECT_TRUE(server.WaitDone());
//   EXPECT_EQ(server.Received(), "QUIT\r\n");
//
// After a StartTls step the script speaks TLS (the server side of the handshake with the
// given certificate), and Received() holds what the client sent inside it, decrypted.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPort.h"

namespace quillet::test {

class TScriptedServer {
 public:
  // stepLimitMs bounds each wait of the script: the accept, each AwaitLine, each send.
  explicit TScriptedServer(int stepLimitMs = 5000);
  // Stops the script (within about 50 ms) and closes every socket.
  ~TScriptedServer();
  TScriptedServer(const TScriptedServer&) = delete;
  TScriptedServer& operator=(const TScriptedServer&) = delete;

  // --- the script, built before Start ---

  // Writes bytes to the client.
  TScriptedServer& Send(const std::string& bytes);
  // Waits until the client has sent one more LF than all earlier AwaitLine steps together.
  TScriptedServer& AwaitLine();
  // Waits until what the client has sent holds text (e.g. the end of a message's data);
  // later AwaitLine steps count the lines after it.
  TScriptedServer& AwaitText(const std::string& text);
  // Closes the connection in order (the client reads the end of the stream); ends the script.
  TScriptedServer& Close();
  // Closes the connection with a reset; ends the script.
  TScriptedServer& Abort();
  // The server side of a TLS handshake with this certificate (chain) and key, PEM files.
  TScriptedServer& StartTls(const std::string& certFile, const std::string& keyFile);
  // Neither reads nor writes for ms milliseconds (a peer that stops taking bytes).
  TScriptedServer& Pause(int ms);
  // Runs action on the script's thread: what a test wants to happen at this point of the
  // conversation (a stop asked of the client, say).
  TScriptedServer& Do(std::function<void()> action);

  // Listens on 127.0.0.1 (a port the system chooses), starts the script, returns the port.
  // A script without Close or Abort goes on recording what the client sends until the
  // client closes or has been quiet for stepLimitMs.
  int Start();
  int Port() const { return Listener_ ? Listener_->Port() : 0; }

  // Waits at most timeoutMs for the script and the connection to end; true when they have.
  bool WaitDone(int timeoutMs = 5000);
  // What the client has sent so far.
  std::string Received() const;
  // Empty while every step has gone as scripted.
  std::string Error() const;
  // The host name the client asked for in its TLS handshake (SNI); empty without one.
  std::string TlsServerName() const;

 private:
  struct TStep {
    enum class TKind { Send, AwaitLine, AwaitText, Close, Abort, StartTls, Pause, Do } Kind;
    std::string Bytes;  // Send: the bytes; AwaitText: the text; StartTls: the certificate file
    std::string Key;    // StartTls: the key file
    int Ms = 0;         // Pause
    std::function<void()> Action;  // Do
  };
  struct TTls;  // the server's TLS session once StartTls has run
  void Run();
  bool RunStep(const TStep& step, size_t& linesAwaited);
  // Reads what is there into Received_; false at end of stream, error or stop.
  bool ReadSome(int waitMs);
  bool SendAll(const std::string& bytes);
  bool AcceptTls(const TStep& step);
  void Fail(const std::string& why);

  const int StepLimitMs_;
  std::vector<TStep> Script_;
  std::optional<TLoopbackListener> Listener_;
  int ClientFd_ = -1;
  std::unique_ptr<TTls> Tls_;
  std::thread Thread_;
  std::atomic<bool> Stop_{false};
  std::atomic<bool> Done_{false};
  mutable std::mutex Lock_;
  std::string Received_;
  std::string Error_;
  std::string TlsServerName_;
};

}  // namespace quillet::test
