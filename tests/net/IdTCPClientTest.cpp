#include "net/IdTCPClient.h"

#include <chrono>
#include <functional>
#include <memory>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "LoopbackPort.h"
#include "ScriptedServer.h"
#include "StopLater.h"
#include "net/IdIOHandlerSocket.h"
#include "net/IdSSLIOHandlerSocket.h"
#include "net/IdStack.h"

namespace quillet {
namespace {

// A client on 127.0.0.1; events holds the status texts and the two notify events in order.
struct Client : ::testing::Test {
  TIdTCPClient client;
  std::vector<std::string> events;

  void SetUp() override {
    client.SetHost("127.0.0.1");
    client.OnStatus = [this](TIdComponent&, TIdStatus, const std::string& text) {
      events.push_back(text);
    };
    client.OnConnected = [this](TIdComponent&) { events.push_back("OnConnected"); };
    client.OnDisconnected = [this](TIdComponent&) { events.push_back("OnDisconnected"); };
  }
};

TEST_F(Client, ConnectAndCloseReportTheirSteps) {
  test::TLoopbackListener listener;
  struct {
    const char* host;
    std::vector<std::string> connectEvents;
  } cases[] = {
      {"127.0.0.1", {"Connecting to 127.0.0.1.", "Connected.", "OnConnected"}},
      {"localhost",
       {"Resolving hostname localhost.", "Connecting to 127.0.0.1.", "Connected.", "OnConnected"}},
  };
  for (const auto& c : cases) {
    events.clear();
    client.SetHost(c.host);
    client.SetPort(listener.Port());
    client.ConnectToHost();
    EXPECT_EQ(events, c.connectEvents) << c.host;
    EXPECT_TRUE(client.IsConnected()) << c.host;
    EXPECT_TRUE(client.OwnsHandler()) << c.host;

    events.clear();
    client.CloseConnection();
    EXPECT_EQ(events, (std::vector<std::string>{"Disconnecting.", "OnDisconnected", "Disconnected."}))
        << c.host;
    EXPECT_EQ(client.IOHandler(), nullptr) << c.host;  // the next connect makes a new one
  }
}

TEST_F(Client, RefusedConnectRaisesAndTheNextConnectWorks) {
  client.SetPort(test::ClosedLoopbackPort());
  try {
    client.ConnectToHost();
    FAIL();
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorNumber, 10061);
    EXPECT_EQ(std::string(e.what()).rfind("Socket Error # 10061", 0), 0u);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"Connecting to 127.0.0.1."}));
  TIdIOHandler* handler = client.IOHandler();
  ASSERT_NE(handler, nullptr);  // kept, with its socket closed
  EXPECT_FALSE(handler->IsLinked());
  EXPECT_TRUE(client.OwnsHandler());

  test::TLoopbackListener listener;
  client.SetPort(listener.Port());
  client.ConnectToHost();
  EXPECT_EQ(client.IOHandler(), handler);
  EXPECT_TRUE(client.IsConnected());
}

TEST_F(Client, ConnectingTwiceRaisesAlreadyConnected) {
  test::TLoopbackListener listener;
  client.SetPort(listener.Port());
  client.ConnectToHost();
  events.clear();
  try {
    client.ConnectToHost();
    FAIL();
  } catch (const EIdAlreadyConnected& e) {
    EXPECT_STREQ(e.what(), "Already connected.");
  }
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(client.IsConnected());
}

TEST_F(Client, CloseWithoutConnectReportsNothing) {
  client.CloseConnection();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(client.IOHandler(), nullptr);
}

TEST_F(Client, ConversationEndedByThePeer) {
  test::TScriptedServer server;
  server.Send("220 hello\r\n").AwaitLine().Send("221 bye\r\n").Close();
  client.SetPort(server.Start());
  client.ConnectToHost();
  EXPECT_EQ(client.ReadLine(), "220 hello");
  client.WriteLine("QUIT");
  EXPECT_EQ(client.ReadLine(), "221 bye");
  EXPECT_THROW(client.ReadLine(), EIdConnClosedGracefully);
  client.CloseConnection();

  EXPECT_EQ(events, (std::vector<std::string>{"Connecting to 127.0.0.1.", "Connected.", "OnConnected",
                                              "Disconnected.", "OnDisconnected"}));
  ASSERT_TRUE(server.WaitDone());
  EXPECT_EQ(server.Error(), "");
  EXPECT_EQ(server.Received(), "QUIT\r\n");
}

TEST_F(Client, PeerClosesInTheMiddleOfALine) {
  test::TScriptedServer server;
  server.Send("250-first\r\n250 la").Close();
  client.SetPort(server.Start());
  client.ConnectToHost();
  EXPECT_EQ(client.ReadLine(), "250-first");
  EXPECT_THROW(client.ReadLine(), EIdConnClosedGracefully);
  EXPECT_EQ(client.PendingInput().Size(), 6);  // "250 la" never came back as a line
  EXPECT_FALSE(client.IsConnected());
}

TEST_F(Client, SendToAClosedPeerRaisesAndCloses) {
  test::TScriptedServer server;
  server.AwaitLine().Abort();  // a reset before the client is through connecting fails the connect
  client.SetPort(server.Start());
  client.ConnectToHost();
  client.WriteLine("NOOP");
  ASSERT_TRUE(server.WaitDone());
  ASSERT_TRUE(client.IOHandler()->WaitReadable(5000));  // the reset has arrived
  try {
    client.WriteLine("QUIT");
    FAIL();
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorNumber, WSAECONNRESET);
  }
  EXPECT_FALSE(client.IOHandler()->IsLinked());
}

TEST_F(Client, TimedConnectToAPeerThatNeverAnswers) {
  test::TFullBacklogListener hanging;
  client.SetPort(hanging.Port());
  const auto start = std::chrono::steady_clock::now();
  try {
    client.ConnectToHost(1000);
    FAIL();
  } catch (const EIdConnectTimeout& e) {
    EXPECT_STREQ(e.what(), "Connect timed out.");
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // It waits out the limit and no longer: the system's own connect would last minutes.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
  EXPECT_LT(elapsed, std::chrono::milliseconds(5000));
  EXPECT_EQ(events, (std::vector<std::string>{"Connecting to 127.0.0.1."}));
  TIdIOHandler* handler = client.IOHandler();
  EXPECT_FALSE(handler->IsLinked());

  test::TLoopbackListener listener;
  client.SetPort(listener.Port());
  client.ConnectToHost(1000);
  EXPECT_EQ(client.IOHandler(), handler);
  EXPECT_TRUE(client.IsConnected());
}

// Every wait of a connection also watches the stop request, so a stop ends it within a moment
// however long its own limit (here 30 s) would let it wait.
TEST_F(Client, AStopRequestEndsEveryWait) {
  test::TFullBacklogListener hanging;
  test::TLoopbackListener silent;  // takes the connection, never says or reads anything
  const std::string big(16 << 20, 'x');  // more than the socket buffers hold
  const struct {
    const char* name;
    int port;
    std::function<void(TIdTCPClient&)> wait;
  } cases[] = {
      {"connect", hanging.Port(), [](TIdTCPClient&) {}},
      {"reply", silent.Port(), [](TIdTCPClient& c) { c.ReceiveReply(); }},
      {"write", silent.Port(), [&big](TIdTCPClient& c) { c.WriteText(big); }},
      {"TLS handshake", silent.Port(),
       [](TIdTCPClient& c) { c.IOHandler()->StartTLS("localhost", 30000); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIdTCPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(c.port);
    client.SetReadTimeout(30000);
    client.SetWriteTimeout(30000);
    auto tls = std::make_unique<TIdSSLIOHandlerSocket>();
    client.InstallHandler(tls.get());
    const auto start = std::chrono::steady_clock::now();
    {
      test::TStopLater stop(200);
      try {
        client.ConnectToHost(30000);
        c.wait(client);
        ADD_FAILURE() << "not stopped";
      } catch (const EIdAttemptStopped& e) {
        EXPECT_STREQ(e.what(), "Attempt stopped: the program was asked to close.");
      }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    client.CloseConnection();
    EXPECT_FALSE(tls->IsLinked());
  }
}

}  // namespace
}  // namespace quillet
