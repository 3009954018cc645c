#include "net/IdDetachedWork.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "net/IdStack.h"

namespace quillet {
namespace {

// The descriptor the work makes readable when it is done, and the lock it holds while it works;
// closed by whichever side lets go last.
struct TDone {
  TDone() : Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~TDone() {
    if (Fd >= 0) ::close(Fd);
  }
  TDone(const TDone&) = delete;
  TDone& operator=(const TDone&) = delete;
  int Fd;
  std::mutex Working;
};

}  // namespace

bool RunDetachedWithin(std::function<void()> work, const TDeadline& deadline,
                       const TStopToken& stop) {
  auto done = std::make_shared<TDone>();
  if (done->Fd < 0) ThrowSocketError(MapErrno(errno));
  try {
    std::thread([done, work = std::move(work)] {
      {
        std::lock_guard<std::mutex> lock(done->Working);
        work();
      }
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(done->Fd, &one, sizeof one);
    }).detach();
  } catch (const std::system_error& e) {
    ThrowSocketError(MapErrno(e.code().value()));
  }
  std::vector<TSocket> ready{done->Fd};
  if (WaitForSockets(&ready, nullptr, nullptr, deadline, stop) == 0) return false;
  // Taking the lock the work let go of orders its writes before the caller's reads.
  std::lock_guard<std::mutex> lock(done->Working);
  return true;
}

}  // namespace quillet
