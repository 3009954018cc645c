#pragma once
// The root of every error the network, message and coder classes raise.

#include <stdexcept>
#include <string>

namespace quillet {

class EIdException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  std::string Message() const { return what(); }
};

// Errors that mark an expected end (the peer closed), not a fault.
class EIdSilentException : public EIdException {
 public:
  using EIdException::EIdException;
};

}  // namespace quillet
