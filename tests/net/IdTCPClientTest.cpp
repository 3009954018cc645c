#include "net/IdTCPClient.h"

#include <chrono>
#include <functional>
#include <memory>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "LocalhostAddresses.h"
#include "LoopbackPort.h"
#include "ScopedEnvironment.h"
#include "ScriptedServer.h"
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
  // localhost is the resolver's: where it gives ::1 first, that connect is refused first.
  std::vector<std::string> viaLocalhost{"Resolving hostname localhost."};
  for (const std::string& address : test::LocalhostAddressesTried())
    viaLocalhost.push_back("Connecting to " + address + ".");
  viaLocalhost.insert(viaLocalhost.end(), {"Connected.", "OnConnected"});
  struct {
    const char* host;
    std::vector<std::string> connectEvents;
  } cases[] = {
      {"127.0.0.1", {"Connecting to 127.0.0.1.", "Connected.", "OnConnected"}},
      {"localhost", viaLocalhost},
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

TEST_F(Client, SendToAResetPeerRaisesAndTheCloseReportsIt) {
  test::TScriptedServer server;
  server.AwaitLine().Abort();  // a reset before the client is through connecting fails the connect
  client.SetPort(server.Start());
  client.ConnectToHost();
  client.WriteLine("NOOP");
  ASSERT_TRUE(server.WaitDone());
  ASSERT_TRUE(client.IOHandler()->WaitReadable(TDeadline::In(5000)));  // the reset has arrived
  try {
    client.WriteLine("QUIT");
    FAIL();
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorNumber, WSAECONNRESET);
  }
  EXPECT_FALSE(client.IsConnected());
  events.clear();
  client.CloseConnection();
  EXPECT_EQ(events, (std::vector<std::string>{"Disconnecting.", "OnDisconnected", "Disconnected."}));
}

TEST_F(Client, TimedConnectToAPeerThatNeverAnswers) {
  test::TFullBacklogListener hanging;
  client.SetPort(hanging.Port());
  const auto start = std::chrono::steady_clock::now();
  try {
    client.ConnectToHost(TDeadline::In(1000));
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
  client.ConnectToHost(TDeadline::In(1000));
  EXPECT_EQ(client.IOHandler(), handler);
  EXPECT_TRUE(client.IsConnected());
}

// Every wait of a connection also watches the stop, so a stop ends it at once however long its
// own limit (here 60 s) would let it wait.
TEST_F(Client, AStopEndsEveryWait) {
  // The trust anchors as a real run finds them: by subject hash, none read before a chain needs
  // one. A bundle named in the environment would be parsed whole before the handshake's first
  // wait, which no stop can cut short.
  const test::TEnvironment noBundle("SSL_CERT_FILE", nullptr);
  const test::TEnvironment noFolder("SSL_CERT_DIR", nullptr);
  test::TFullBacklogListener hanging;
  test::TLoopbackListener silent;  // takes the connection, never says or reads anything
  const std::string big(16 << 20, 'x');  // more than the socket buffers hold
  // A lookup that would outlast every limit; the lookup's thread is let go at the end.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  const struct {
    const char* name;
    const char* host;
    int port;
    std::function<void(TIdTCPClient&)> wait;
  } cases[] = {
      {"lookup", "slow.test", silent.Port(), [](TIdTCPClient&) {}},
      {"connect", "127.0.0.1", hanging.Port(), [](TIdTCPClient&) {}},
      {"reply", "127.0.0.1", silent.Port(), [](TIdTCPClient& c) { c.ReceiveReply(); }},
      {"write", "127.0.0.1", silent.Port(), [&big](TIdTCPClient& c) { c.WriteText(big); }},
      {"data write", "127.0.0.1", silent.Port(),
       [&big](TIdTCPClient& c) {
         c.OpenWriteBuffer();
         c.WriteText(big);
       }},
      {"TLS handshake", "127.0.0.1", silent.Port(),
       [](TIdTCPClient& c) { c.IOHandler()->StartTLS("localhost", TDeadline::In(60000)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIdTCPClient client;
    client.SetHost(c.host);
    client.SetPort(c.port);
    client.SetReadTimeout(60000);
    client.SetWriteTimeout(60000);
    auto tls = std::make_unique<TIdSSLIOHandlerSocket>();
    tls->SetResolver([released](const std::string&, std::vector<std::string>& addresses) {
      released.wait();
      addresses = {"127.0.0.1"};
      return 0;
    });
    client.InstallHandler(tls.get());
    const TStopSource stop = TStopSource::After(50);
    client.SetStopToken(stop.Token());
    const auto start = std::chrono::steady_clock::now();
    try {
      client.ConnectToHost(TDeadline::In(60000));
      c.wait(client);
      ADD_FAILURE() << "not stopped";
    } catch (const EIdAttemptStopped& e) {
      EXPECT_STREQ(e.what(), "Attempt stopped: the program was asked to close.");
    }
    // Asked after 50 ms: the stop ended the wait, not a limit of its own.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(stop.StopRequested());
    client.CloseConnection();
    EXPECT_FALSE(tls->IsLinked());
  }
  release->set_value();
}

// A name's addresses come from a stand-in resolver; each is tried in its order.
TEST_F(Client, EveryAddressOfANameInTurnWithinTheOneLimit) {
  test::TLoopbackListener listener;
  const int closed = test::ClosedLoopbackPort();
  struct {
    const char* name;
    std::vector<std::string> addresses;
    int port;
    int limitMs;
    std::vector<std::string> connectEvents;
    int error;  // 0: connected
  } cases[] = {
      // Refused on ::1 (or unreachable without IPv6): the next address is tried.
      {"first refuses, second accepts", {"::1", "127.0.0.1"}, listener.Port(), -1,
       {"Resolving hostname mx.test.", "Connecting to ::1.", "Connecting to 127.0.0.1.", "Connected."}, 0},
      {"the same within a limit", {"::1", "127.0.0.1"}, listener.Port(), 5000,
       {"Resolving hostname mx.test.", "Connecting to ::1.", "Connecting to 127.0.0.1.", "Connected."}, 0},
      {"every address refuses: the last one's error", {"::1", "127.0.0.1"}, closed, 5000,
       {"Resolving hostname mx.test.", "Connecting to ::1.", "Connecting to 127.0.0.1."}, WSAECONNREFUSED},
      {"no such name", {}, closed, 5000, {"Resolving hostname mx.test."}, WSAHOST_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIdIOHandlerSocket handler;
    handler.SetResolver([&c](const std::string& host, std::vector<std::string>& addresses) {
      if (host != "mx.test" || c.addresses.empty()) return static_cast<int>(WSAHOST_NOT_FOUND);
      addresses = c.addresses;
      return 0;
    });
    handler.OnStatus = client.OnStatus;
    client.InstallHandler(&handler);
    client.SetHost("mx.test");
    client.SetPort(c.port);
    events.clear();
    int error = 0;
    try {
      client.ConnectToHost(TDeadline::InOrNone(c.limitMs));
    } catch (const EIdSocketError& e) {
      error = e.ErrorNumber;
    }
    EXPECT_EQ(error, c.error);
    std::vector<std::string> connectEvents(events.begin(), events.end() - (error == 0 ? 1 : 0));
    EXPECT_EQ(connectEvents, c.connectEvents);
    EXPECT_EQ(client.IsConnected(), error == 0);
    if (error == 0) {
      EXPECT_EQ(handler.Binding()->RemoteIP(), "127.0.0.1");
      client.CloseConnection();
    }
    client.InstallHandler(nullptr);
  }
}

// An address that never answers (a black hole: its accept queue is full) does not hold the ones
// after it: each next one starts 250 ms later, and the first to connect is kept.
TEST_F(Client, AnAddressThatNeverAnswersDoesNotHoldTheNextOne) {
  test::TLoopbackListener good;
  std::unique_ptr<test::TFullBacklogListener> holes[2];
  try {
    holes[0] = std::make_unique<test::TFullBacklogListener>("127.0.0.2", good.Port());
    holes[1] = std::make_unique<test::TFullBacklogListener>("127.0.0.3", good.Port());
  } catch (const std::runtime_error& e) {
    GTEST_SKIP() << "no black holes beside port " << good.Port() << ": " << e.what();
  }
  TIdIOHandlerSocket handler;
  handler.SetResolver([](const std::string&, std::vector<std::string>& addresses) {
    addresses = {"127.0.0.2", "127.0.0.3", "127.0.0.1"};
    return 0;
  });
  handler.OnStatus = client.OnStatus;
  client.InstallHandler(&handler);
  client.SetHost("mx.test");
  client.SetPort(good.Port());
  events.clear();
  const auto start = std::chrono::steady_clock::now();
  client.ConnectToHost(TDeadline::In(30000));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(2 * ConnectStaggerMs));
  EXPECT_LT(took, std::chrono::seconds(5));  // the limit is 30 s
  EXPECT_EQ(events, (std::vector<std::string>{"Resolving hostname mx.test.",
                                              "Connecting to 127.0.0.2.", "Connecting to 127.0.0.3.",
                                              "Connecting to 127.0.0.1.", "Connected.",
                                              "OnConnected"}));
  EXPECT_EQ(handler.Binding()->RemoteIP(), "127.0.0.1");
  client.CloseConnection();
  client.InstallHandler(nullptr);
}

TEST(IdIOHandlerSocketOrder, FamiliesTakeTurnsFromTheFirstAddresses) {
  using A = std::vector<std::string>;
  const struct {
    A resolved;
    A tried;
  } cases[] = {
      {{"::1", "127.0.0.1"}, {"::1", "127.0.0.1"}},
      {{"2001:db8::1", "2001:db8::2", "192.0.2.1", "192.0.2.2"},
       {"2001:db8::1", "192.0.2.1", "2001:db8::2", "192.0.2.2"}},
      {{"192.0.2.1", "192.0.2.2", "2001:db8::1"}, {"192.0.2.1", "2001:db8::1", "192.0.2.2"}},
      {{"192.0.2.1"}, {"192.0.2.1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(InterleaveFamilies(c.resolved), c.tried) << c.resolved[0];
}

// The lookup counts inside the connect limit.
TEST_F(Client, ALookupThatOutlastsTheLimitEndsTheConnect) {
  TIdIOHandlerSocket handler;
  handler.SetResolver([](const std::string&, std::vector<std::string>& addresses) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    addresses = {"127.0.0.1"};
    return 0;
  });
  client.InstallHandler(&handler);
  client.SetHost("slow.test");
  client.SetPort(test::ClosedLoopbackPort());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(client.ConnectToHost(TDeadline::In(200)), EIdConnectTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
  client.InstallHandler(nullptr);
}

}  // namespace
}  // namespace quillet
