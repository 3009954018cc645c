#include "net/IdDetachedWork.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "net/IdStack.h"

namespace quillet {
namespace {

// The descriptor the work makes readable when it is done; closed by whichever side lets go last.
struct TDone {
  TDone() : Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~TDone() {
    if (Fd >= 0) ::close(Fd);
  }
  TDone(const TDone&) = delete;
  TDone& operator=(const TDone&) = delete;
  int Fd;
};

}  // namespace

bool RunDetachedWithin(std::function<void()> work, const TDeadline& deadline,
                       const TStopToken& stop) {
  TIdStack& stack = *SocketStack();
  auto done = std::make_shared<TDone>();
  if (done->Fd < 0) stack.ThrowSocketError(MapErrno(errno));
  try {
    std::thread([done, work = std::move(work)] {
      work();
      const std::uint64_t one = 1;
      // The eventfd's write and the waiter's poll order the work's writes before its reads.
      [[maybe_unused]] const ssize_t n = ::write(done->Fd, &one, sizeof one);
    }).detach();
  } catch (const std::system_error& e) {
    stack.ThrowSocketError(MapErrno(e.code().value()));
  }
  std::vector<TSocket> ready{done->Fd};
  return stack.WaitForSockets(&ready, nullptr, nullptr, deadline.LeftMs(), stop) > 0;
}

}  // namespace quillet
