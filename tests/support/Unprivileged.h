#pragma once
// Runs as an ordinary user for its lifetime when the tests run as root, whom folder and file
// modes do not stop.

#include <cstdlib>
#include <unistd.h>

namespace quillet::test {

class TUnprivileged {
 public:
  TUnprivileged() {
    if (::geteuid() != 0) {
      active_ = true;
    } else if (::seteuid(65534) == 0) {
      active_ = dropped_ = true;
    }
  }
  ~TUnprivileged() {
    if (dropped_ && ::seteuid(0) != 0) std::abort();
  }
  TUnprivileged(const TUnprivileged&) = delete;
  TUnprivileged& operator=(const TUnprivileged&) = delete;
  // False when root could not drop its rights: modes do not stop writes then.
  bool Active() const { return active_; }

 private:
  bool active_ = false;
  bool dropped_ = false;
};

}  // namespace quillet::test
