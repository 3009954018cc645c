#include "platform/StopToken.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace quillet {

// The stop is the descriptor's readability: an eventfd with a count above 0, or, for a stop with
// a time, an epoll set over that eventfd and a timerfd, readable as soon as either is. Nothing
// ever reads them, so once readable they stay so.
struct TStopToken::TState {
  int Fd = -1;     // polled by waits
  int Event = -1;  // written by RequestStop: Fd itself, or the eventfd in the set
  int Timer = -1;
  ~TState() {
    for (int fd : {Timer, Event == Fd ? -1 : Event, Fd})
      if (fd >= 0) ::close(fd);
  }
};

namespace {

bool Readable(int fd) noexcept {
  pollfd p{fd, POLLIN, 0};
  int n;
  do n = ::poll(&p, 1, 0);
  while (n < 0 && errno == EINTR);
  return n > 0 && (p.revents & POLLIN);
}

int NewEventFd() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  return fd;
}

}  // namespace

bool TStopToken::StopRequested() const noexcept {
  if (!State_) return false;
  return Readable(State_->Fd);
}

int TStopToken::WakeFd() const noexcept { return State_ ? State_->Fd : -1; }

TStopSource::TStopSource() : State_(std::make_shared<TStopToken::TState>()) {
  State_->Fd = NewEventFd();
  State_->Event = State_->Fd;
}

TStopSource TStopSource::After(int ms) {
  auto state = std::make_shared<TStopToken::TState>();
  const auto fail = [](const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
  };
  state->Event = NewEventFd();
  state->Timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (state->Timer < 0) fail("timerfd_create");
  state->Fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (state->Fd < 0) fail("epoll_create1");
  for (int fd : {state->Event, state->Timer}) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    if (::epoll_ctl(state->Fd, EPOLL_CTL_ADD, fd, &e) != 0) fail("epoll_ctl");
  }
  itimerspec spec{};
  const long long ns = ms > 0 ? static_cast<long long>(ms) * 1000000 : 1;  // 0 would disarm it
  spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
  spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  if (::timerfd_settime(state->Timer, 0, &spec, nullptr) != 0) fail("timerfd_settime");
  return TStopSource(std::move(state));
}

void TStopSource::RequestStop() const noexcept {
  const int saved = errno;
  const std::uint64_t one = 1;
  // A count that cannot grow any more is readable already.
  [[maybe_unused]] const ssize_t n = ::write(State_->Event, &one, sizeof one);
  errno = saved;
}

int TStopSource::SignalFd() const noexcept { return State_->Event; }

}  // namespace quillet
