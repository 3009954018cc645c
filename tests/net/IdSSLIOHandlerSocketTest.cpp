// The TLS-capable socket handler against scripted TLS peers on 127.0.0.1, with certificates
// of a test authority made for each test.

#include "net/IdSSLIOHandlerSocket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "LoopbackPort.h"
#include "ScopedEnvironment.h"
#include "ScriptedServer.h"
#include "TempFolder.h"
#include "TestPki.h"
#include "net/IdStack.h"
#include "net/IdTCPClient.h"
#include "net/IdTCPConnection.h"

namespace quillet {
namespace {

using Clock = std::chrono::steady_clock;

// A TCP client on the TLS-capable handler; the test authority is the trust anchor.
struct Tls : ::testing::Test {
  test::TTestPki pki;
  test::TTestCert cert = pki.ServerCert("localhost");
  test::TScriptedServer server;
  TIdSSLIOHandlerSocket handler{std::make_shared<TIdTLSContext>(TIdTLSOptions{pki.CaFile(), ""})};
  TIdTCPClient client;
  std::vector<std::string> events;

  void SetUp() override {
    handler.OnStatus = [this](TIdComponent&, TIdStatus, const std::string& text) {
      events.push_back(text);
    };
    client.InstallHandler(&handler);
    client.SetHost("127.0.0.1");
    client.SetReadTimeout(5000);  // a broken read fails the test instead of hanging it
  }
  void Connect(int port) {
    client.SetPort(port);
    client.ConnectToHost();
    events.clear();
  }
  // The message of the EIdTLSError that StartTLS raises; empty when it raises none.
  std::string StartTLSError(const std::string& host, int timeoutMs = 5000) {
    try {
      handler.StartTLS(host, TDeadline::In(timeoutMs));
    } catch (const EIdTLSError& e) {
      return e.what();
    }
    return {};
  }
};

TEST_F(Tls, HandshakeReportsWhatWasAgreedAndCarriesTheConversation) {
  struct {
    const char* host;
    const char* sni;  // an address is no name for SNI
  } cases[] = {{"localhost", "localhost"}, {"127.0.0.1", ""}, {"::1", ""}, {"[::1]", ""}};
  for (const auto& c : cases) {
    test::TScriptedServer peer;
    peer.StartTls(cert.CertFile, cert.KeyFile).Send("220 hello\r\n").AwaitLine().Close();
    Connect(peer.Start());
    handler.StartTLS(c.host, TDeadline::In(5000));
    EXPECT_TRUE(handler.TLSActive()) << c.host;
    EXPECT_TRUE(handler.TLSVersion() == "TLSv1.3" || handler.TLSVersion() == "TLSv1.2")
        << handler.TLSVersion();
    EXPECT_FALSE(handler.TLSCipher().empty()) << c.host;
    EXPECT_EQ(events, (std::vector<std::string>{"Starting TLS.",
                                                "TLS established: " + handler.TLSVersion() + ", " +
                                                    handler.TLSCipher() + "."}))
        << c.host;

    EXPECT_EQ(client.ReadLine(), "220 hello") << c.host;
    client.WriteLine("QUIT");
    EXPECT_TRUE(peer.WaitDone()) << c.host;
    EXPECT_EQ(peer.Error(), "") << c.host;
    EXPECT_EQ(peer.Received(), "QUIT\r\n") << c.host;  // decrypted by the peer
    EXPECT_EQ(peer.TlsServerName(), c.sni) << c.host;
    // The peer's close notice ends the stream as a plain close does.
    EXPECT_THROW(client.ReadLine(), EIdConnClosedGracefully) << c.host;
    EXPECT_FALSE(handler.TLSActive()) << c.host;
    client.CloseConnection();
  }
}

// Whether the system's certificate folder holds certificates named by their subject hash.
bool SystemFolderIsHashed() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(X509_get_default_cert_dir(), ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 9 && name[8] == '.' &&
        name.find_first_not_of("0123456789abcdef") == 8 &&
        name.find_first_not_of("0123456789", 9) == std::string::npos)
      return true;
  }
  return false;
}

// The anchors come from the certificate folders by subject hash: a run holds only the one its
// peer's chain needed, never the system's whole bundle (some 150 certificates parsed on every
// run). SSL_CERT_DIR names a folder searched first; the system's anchors still count.
TEST_F(Tls, TheTrustStoreHoldsOnlyTheAnchorsAChainNeeds) {
  if (!SystemFolderIsHashed())
    GTEST_SKIP() << X509_get_default_cert_dir() << " holds no certificates named by their hashes";
  test::TTempFolder folder;
  std::FILE* caFile = std::fopen(pki.CaFile().c_str(), "r");
  ASSERT_NE(caFile, nullptr);
  X509* ca = PEM_read_X509(caFile, nullptr, nullptr, nullptr);
  std::fclose(caFile);
  ASSERT_NE(ca, nullptr);
  char hashName[16];
  std::snprintf(hashName, sizeof hashName, "%08lx.0", X509_subject_name_hash(ca));
  X509_free(ca);
  std::filesystem::copy_file(pki.CaFile(), folder.File(hashName));
  const test::TEnvironment namedFolder("SSL_CERT_DIR", folder.Path().c_str());
  const test::TEnvironment noFile("SSL_CERT_FILE", nullptr);

  auto context = std::make_shared<TIdTLSContext>();
  TIdSSLIOHandlerSocket systemTrust(context);
  client.InstallHandler(&systemTrust);
  const auto held = [&context] {
    return sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context->Context())));
  };
  EXPECT_EQ(held(), 0) << "certificates read before any chain needed them";
  test::TScriptedServer peer;
  peer.StartTls(cert.CertFile, cert.KeyFile).AwaitLine().Close();
  Connect(peer.Start());
  systemTrust.StartTLS("localhost", TDeadline::In(5000));
  EXPECT_TRUE(systemTrust.TLSActive());
  EXPECT_EQ(held(), 1) << "the one anchor of the peer's chain";
  client.CloseConnection();
  EXPECT_TRUE(peer.WaitDone());
}

// A failed handshake names its reason; nothing more goes out on the socket, which waits for the
// connection's close.
TEST_F(Tls, FailedHandshakesNameTheReasonAndSendNothingMore) {
  test::TTestPki stranger;  // an authority nobody trusts
  const test::TTestCert otherName = pki.ServerCert("other.test");
  const test::TTestCert unknownIssuer = stranger.ServerCert("localhost");
  struct {
    const char* name;
    const test::TTestCert* cert;  // null: the peer does not speak TLS
    std::string script;           // for a peer without TLS: what it sends, then it hangs up
    std::vector<std::string> errors;  // one of these
  } cases[] = {
      {"certificate for another name", &otherName, "",
       {"TLS: certificate verify failed: hostname mismatch."}},
      {"certificate for another IPv6 address", &cert, "",
       {"TLS: certificate verify failed: IP address mismatch."}},
      {"certificate of an unknown authority", &unknownIssuer, "",
       {"TLS: certificate verify failed: unable to get local issuer certificate."}},
      {"plain-text peer", nullptr, "220 mx.test ESMTP\r\n", {"TLS: wrong version number."}},
      // A close with the client's hello still unread is a reset.
      {"peer that hangs up", nullptr, "",
       {"TLS: the server closed the connection.", "TLS: Connection reset by peer."}},
  };
  for (const auto& c : cases) {
    test::TScriptedServer peer;
    if (c.cert)
      peer.StartTls(c.cert->CertFile, c.cert->KeyFile).AwaitLine();
    else
      peer.Send(c.script).Close();
    Connect(peer.Start());
    const bool otherAddress = c.cert == &cert;  // valid for ::1, checked against ::2
    EXPECT_THAT(c.errors, testing::Contains(StartTLSError(otherAddress ? "[::2]" : "localhost"))) << c.name;
    EXPECT_FALSE(handler.TLSActive()) << c.name;
    // Nothing can follow in the clear.
    EXPECT_THROW(client.WriteLine("QUIT"), EIdException) << c.name;
    EXPECT_THROW(handler.SendData("x", 1), EIdTLSError) << c.name;
    client.CloseConnection();
    EXPECT_FALSE(handler.IsLinked()) << c.name;
    EXPECT_TRUE(peer.WaitDone()) << c.name;
    EXPECT_EQ(peer.Received(), "") << c.name;
  }
}

TEST_F(Tls, HandshakeWithASilentPeerEndsAtItsLimit) {
  test::TLoopbackListener silent;  // connects complete, nobody ever answers
  Connect(silent.Port());
  const auto start = Clock::now();
  EXPECT_EQ(StartTLSError("localhost", 300), "TLS: the handshake timed out.");
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(300));
  EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
  EXPECT_THROW(handler.SendData("x", 1), EIdTLSError);
}

TEST_F(Tls, StartTLSNeedsAConnectionAndRunsOnce) {
  EXPECT_THROW(handler.StartTLS("localhost", TDeadline::In(1000)), EIdClosedSocket);
  server.StartTls(cert.CertFile, cert.KeyFile).AwaitLine();
  Connect(server.Start());
  handler.StartTLS("localhost", TDeadline::In(5000));
  EXPECT_EQ(StartTLSError("localhost"), "TLS: already started.");
  EXPECT_TRUE(handler.TLSActive());
  client.WriteLine("QUIT");
}

TEST_F(Tls, BytesHeldInsideTheSessionAreReadableAndSilenceRunsOutOfTime) {
  // Both lines come in one record. With four bytes per receive the rest of it waits inside
  // the session while the socket has nothing more to read.
  server.StartTls(cert.CertFile, cert.KeyFile)
      .Send("250-first\r\n250 second\r\n")
      .AwaitLine()
      .Close();
  Connect(server.Start());
  handler.StartTLS("localhost", TDeadline::In(5000));
  client.SetRecvBufferSize(4);
  client.SetReadTimeout(300);
  EXPECT_EQ(client.ReadLine(), "250-first");
  EXPECT_EQ(client.ReadLine(), "250 second");

  // Session tickets and other records without data do not count as something to read.
  const auto start = Clock::now();
  EXPECT_THROW(client.ReadLine(), EIdReadTimeout);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3000));
  EXPECT_TRUE(client.IsConnected());
  client.WriteLine("QUIT");
  EXPECT_TRUE(server.WaitDone());
  EXPECT_EQ(server.Received(), "QUIT\r\n");
}

TEST_F(Tls, WriteToAPeerThatTakesNothingFailsAtTheLimitAndCloses) {
  for (const bool tls : {false, true}) {
    test::TScriptedServer peer;
    if (tls) peer.StartTls(cert.CertFile, cert.KeyFile);
    peer.Pause(20000);
    Connect(peer.Start());
    if (tls) handler.StartTLS("localhost", TDeadline::In(5000));
    client.SetWriteTimeout(300);
    const std::string chunk(1 << 20, 'x');
    int errorNumber = 0;
    const auto start = Clock::now();
    // The system's buffers take some megabytes before a send has to wait.
    for (int i = 0; i < 256 && errorNumber == 0; ++i) {
      try {
        client.WriteText(chunk);
      } catch (const EIdSocketError& e) {
        errorNumber = e.ErrorNumber;
      }
    }
    EXPECT_EQ(errorNumber, WSAETIMEDOUT) << (tls ? "TLS" : "plain");
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(10000)) << (tls ? "TLS" : "plain");
    // The stream is cut at an unknown point: nothing more goes into it.
    EXPECT_FALSE(client.IsConnected()) << (tls ? "TLS" : "plain");
    client.CloseConnection();
    client.SetWriteTimeout(0);
  }
}

}  // namespace
}  // namespace quillet
