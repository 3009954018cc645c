// How soon a stop ends an attempt's wait: from the instant it is asked to the moment the wait
// has raised. The stop comes from a timer at a known instant, so no thread stands between.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "net/IdTCPClient.h"
#include "platform/StopToken.h"

namespace quillet {
namespace {

using Clock = std::chrono::steady_clock;

// A listener on 127.0.0.1 that takes connections into its backlog and never says anything.
class TSilentListener {
 public:
  TSilentListener() {
    Fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (Fd_ < 0 || ::bind(Fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(Fd_, 64) != 0 ||
        ::getsockname(Fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("no listener");
    Port_ = ntohs(address.sin_port);
  }
  ~TSilentListener() { ::close(Fd_); }
  int Port() const { return Port_; }
  // Takes the connection that waits, so the backlog never fills.
  void Drop() {
    const int fd = ::accept(Fd_, nullptr, nullptr);
    if (fd >= 0) ::close(fd);
  }

 private:
  int Fd_ = -1;
  int Port_ = 0;
};

// range(0): 0 a wait for a reply, 1 a data write that finds no room.
void BM_StopEndsAWait(benchmark::State& state) {
  TSilentListener peer;
  const std::string data(16 << 20, 'x');  // more than the socket buffers hold
  constexpr int StopAfterMs = 20;
  for (auto _ : state) {
    TIdTCPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(peer.Port());
    client.SetReadTimeout(60000);
    client.SetWriteTimeout(60000);
    client.ConnectToHost();
    const auto asked = Clock::now() + std::chrono::milliseconds(StopAfterMs);
    const TStopSource stop = TStopSource::After(StopAfterMs);
    client.SetStopToken(stop.Token());
    try {
      if (state.range(0) == 0) {
        client.ReceiveReply();
      } else {
        client.OpenWriteBuffer();
        client.WriteText(data);
      }
      state.SkipWithError("the wait was not stopped");
    } catch (const EIdAttemptStopped&) {
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - asked).count());
    client.CloseConnection();
    peer.Drop();
  }
}
// One stop a repetition, so that the median of the repetitions is the median stop.
BENCHMARK(BM_StopEndsAWait)
    ->ArgName("write")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(25)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace quillet
