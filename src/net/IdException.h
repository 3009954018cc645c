#pragma once
// The root of every error the network, message and coder classes raise.

#include <stdexcept>
#include <string>

namespace quillet {

class EIdException : public std::runtime_error {
 public:
  explicit EIdException(const std::string& message)
      : std::runtime_error(message), Message_(message) {}
  explicit EIdException(const char* message) : EIdException(std::string(message)) {}
  // The whole message: what() ends at the first NUL, which a peer's text may hold.
  const std::string& Message() const { return Message_; }

 private:
  std::string Message_;
};

// A wait gave up because the program was asked to stop.
class EIdAttemptStopped : public EIdException {
 public:
  EIdAttemptStopped() : EIdException("Attempt stopped: the program was asked to close.") {}
};

// Errors that mark an expected end (the peer closed), not a fault.
class EIdSilentException : public EIdException {
 public:
  using EIdException::EIdException;
};

}  // namespace quillet
