// Delivering one message with a 10 MiB attachment to an SMTP sink on 127.0.0.1, in MB/s of
// bytes on the wire, beside a plain socket write loop that sends the very same bytes.
//
// The sink runs on its own thread: it answers every command, discards the message data and
// acknowledges its end, so both runs wait until the last byte has been read.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "BenchSupport.h"
#include "message/IdMessage.h"
#include "net/IdIOHandlerSocket.h"
#include "smtp/IdSMTP.h"

namespace quillet {
namespace {

constexpr size_t AttachmentSize = 10 << 20;

// The least of an SMTP server: "220" on connect, "354" to DATA, "221" to QUIT (then it closes),
// "250" to every other line, and "250" once the data has ended with a line ".".
class TSmtpSink {
 public:
  TSmtpSink() {
    Listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(Listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(Listen_, 4) != 0 ||
        ::getsockname(Listen_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      throw std::runtime_error("sink: cannot listen");
    Port_ = ntohs(a.sin_port);
    Thread_ = std::thread([this] { Run(); });
  }
  ~TSmtpSink() {
    ::shutdown(Listen_, SHUT_RDWR);  // ends the accept
    Thread_.join();
    ::close(Listen_);
  }
  int Port() const { return Port_; }

 private:
  void Run() {
    for (;;) {
      const int c = ::accept(Listen_, nullptr, nullptr);
      if (c < 0) return;
      Serve(c);
      ::close(c);
    }
  }

  static bool Reply(int c, const char* text) {
    return ::send(c, text, std::strlen(text), MSG_NOSIGNAL) > 0;
  }

  static void Serve(int c) {
    if (!Reply(c, "220 sink\r\n")) return;
    std::string line;
    bool data = false;
    // In the data: where the current line stands against the end marker "." CR LF.
    enum { LineStart, Dot, DotCr, InLine } state = LineStart;
    std::string buffer(256 << 10, '\0');
    for (;;) {
      const ssize_t n = ::recv(c, buffer.data(), buffer.size(), 0);
      if (n <= 0) return;
      for (const char* p = buffer.data(), *end = p + n; p < end; ++p) {
        if (data) {
          if (state == InLine) {
            const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
            if (!lf) break;
            p = static_cast<const char*>(lf);
            state = LineStart;
          } else if (state == LineStart) {
            state = *p == '.' ? Dot : *p == '\n' ? LineStart : InLine;
          } else if (state == Dot) {
            state = *p == '\r' ? DotCr : *p == '\n' ? LineStart : InLine;
          } else if (*p == '\n') {
            data = false;
            if (!Reply(c, "250 accepted\r\n")) return;
          } else {
            state = InLine;
          }
          continue;
        }
        if (*p != '\n') {
          line += *p;
          continue;
        }
        if (line.rfind("DATA", 0) == 0) {
          data = true;
          state = LineStart;
          if (!Reply(c, "354 go ahead\r\n")) return;
        } else if (line.rfind("QUIT", 0) == 0) {
          Reply(c, "221 bye\r\n");
          return;
        } else if (!Reply(c, "250 ok\r\n")) {
          return;
        }
        line.clear();
      }
    }
  }

  int Listen_ = -1;
  int Port_ = 0;
  std::thread Thread_;
};

// Counts the sends of the socket handler: one per write the connection makes.
class TCountingSocketHandler : public TIdIOHandlerSocket {
 public:
  int SendData(const void* buffer, int length) override {
    ++Sends;
    return TIdIOHandlerSocket::SendData(buffer, length);
  }
  int64_t Sends = 0;
};

// Keeps every byte the writer sends, to learn what goes on the wire.
class TRecordingHandler : public TIdIOHandler {
 public:
  TRecordingHandler() { Activate(); }
  bool WaitReadable(int) override { return false; }
  int ReceiveData(void*, int) override { return -1; }
  int SendData(const void* buffer, int length) override {
    Bytes.append(static_cast<const char*>(buffer), static_cast<size_t>(length));
    return length;
  }
  std::string Bytes;
};

// Takes every byte and keeps none.
class TDiscardingHandler : public TIdIOHandler {
 public:
  TDiscardingHandler() { Activate(); }
  bool WaitReadable(int) override { return false; }
  int ReceiveData(void*, int) override { return -1; }
  int SendData(const void*, int length) override {
    ++Sends;
    return length;
  }
  int64_t Sends = 0;
};

struct TBenchMessage {
  bench::TBenchFile file{bench::RandomBytes(AttachmentSize)};
  TIdMessage message;
  TBenchMessage() {
    message.From().SetAddress("sender@example.com");
    message.Recipients().AddItem().SetAddress("recipient@example.com");
    message.SetSubject("a large attachment");
    message.Body().Add("See the file.");
    message.Parts().Add<TIdAttachment>(file.Path());
  }
};

TBenchMessage& Message() {
  static TBenchMessage m;
  return m;
}

// The bytes between "354" and the end of the data, as the writer sends them, and the final
// line: what the plain write loop sends.
const std::string& WireBytes() {
  static const std::string bytes = [] {
    TRecordingHandler recorder;
    TIdMessageClient writer;
    writer.InstallHandler(&recorder);
    writer.PutMessage(Message().message);
    return recorder.Bytes + ".\r\n";
  }();
  return bytes;
}

void BM_DeliverMessageWith10MiBAttachment(benchmark::State& state) {
  TSmtpSink sink;
  TCountingSocketHandler handler;
  TIdSMTP smtp;
  smtp.InstallHandler(&handler);
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(sink.Port());
  smtp.SetHeloName("bench.test");
  smtp.SetMailAgent("agent");
  smtp.OpenSession();
  const int64_t before = handler.Sends;
  for (auto _ : state) smtp.DeliverMessage(Message().message);
  state.counters["sends"] = static_cast<double>(handler.Sends - before) / static_cast<double>(state.iterations());
  smtp.CloseSession();
  bench::SetRate(state, WireBytes().size());
}
BENCHMARK(BM_DeliverMessageWith10MiBAttachment)->Unit(benchmark::kMillisecond)->UseRealTime();

// The writer alone, into a handler that drops the bytes: what the delivery costs without the
// system calls.
void BM_WriterWithoutSocket(benchmark::State& state) {
  TDiscardingHandler sink;
  TIdMessageClient writer;
  writer.InstallHandler(&sink);
  for (auto _ : state) writer.PutMessage(Message().message);
  state.counters["sends"] = static_cast<double>(sink.Sends) / static_cast<double>(state.iterations());
  bench::SetRate(state, WireBytes().size());
}
BENCHMARK(BM_WriterWithoutSocket)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainSocketWriteLoop(benchmark::State& state) {
  const std::string& bytes = WireBytes();
  TSmtpSink sink;
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(sink.Port()));
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  char reply[256];
  const auto expect = [&](const char* code) {
    const ssize_t n = ::recv(s, reply, sizeof reply, 0);
    return n >= 3 && std::memcmp(reply, code, 3) == 0;
  };
  expect("220");
  int64_t sends = 0;
  for (auto _ : state) {
    ::send(s, "DATA\r\n", 6, MSG_NOSIGNAL);
    if (!expect("354")) {
      state.SkipWithError("no 354");
      break;
    }
    for (size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = ::send(s, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
      ++sends;
    }
    if (!expect("250")) {
      state.SkipWithError("no 250");
      break;
    }
  }
  ::close(s);
  state.counters["sends"] = static_cast<double>(sends) / static_cast<double>(state.iterations());
  bench::SetRate(state, bytes.size());
}
BENCHMARK(BM_PlainSocketWriteLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quillet
