// Delivering one message with a 10 MiB attachment to an SMTP sink on 127.0.0.1, in MB/s of
// bytes on the wire, beside a plain socket write loop that sends the very same bytes.
//
// The sink (SmtpSink.h) runs on its own thread: it answers every command, discards the message
// data and acknowledges its end, so both runs wait until the last byte has been read.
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
#include "SmtpSink.h"
#include "message/IdMessage.h"
#include "net/IdIOHandlerSocket.h"
#include "smtp/IdSMTP.h"

namespace quillet {
namespace {

constexpr size_t AttachmentSize = 10 << 20;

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
  bool WaitReadable(const TDeadline&) override { return false; }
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
  bool WaitReadable(const TDeadline&) override { return false; }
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
  bench::TSmtpSink sink;
  TCountingSocketHandler handler;
  TIdSMTP smtp;
  smtp.InstallHandler(&handler);
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(sink.Port());
  smtp.SetHeloName("bench.test");
  smtp.SetMailAgent("agent");
  // Argument 0: with Nagle's algorithm switched off for the whole session, not only for the
  // blocks of the message data.
  handler.SetUseNagle(state.range(0) != 0);
  smtp.OpenSession();
  const int64_t before = handler.Sends;
  for (auto _ : state) smtp.DeliverMessage(Message().message);
  state.counters["sends"] = static_cast<double>(handler.Sends - before) / static_cast<double>(state.iterations());
  smtp.CloseSession();
  bench::SetRate(state, WireBytes().size());
}
BENCHMARK(BM_DeliverMessageWith10MiBAttachment)
    ->ArgName("nagle")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
  bench::TSmtpSink sink;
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
