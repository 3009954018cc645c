#pragma once
// A file descriptor with one owner, closed when the owner goes.

#include <unistd.h>
#include <utility>

namespace quillet {

class TUniqueFd {
 public:
  TUniqueFd() = default;
  explicit TUniqueFd(int fd) noexcept : Fd_(fd) {}
  ~TUniqueFd() { Reset(); }
  TUniqueFd(TUniqueFd&& other) noexcept : Fd_(other.Release()) {}
  TUniqueFd& operator=(TUniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  TUniqueFd(const TUniqueFd&) = delete;
  TUniqueFd& operator=(const TUniqueFd&) = delete;

  int Get() const noexcept { return Fd_; }
  bool Valid() const noexcept { return Fd_ >= 0; }
  // The descriptor, now the caller's; -1 when there was none.
  int Release() noexcept { return std::exchange(Fd_, -1); }
  void Reset(int fd = -1) noexcept {
    if (Fd_ >= 0) ::close(Fd_);
    Fd_ = fd;
  }

 private:
  int Fd_ = -1;
};

}  // namespace quillet
