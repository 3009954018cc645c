#pragma once
// Sets an environment variable for the lifetime of the object, then puts the old value back.

#include <cstdlib>
#include <optional>
#include <string>

namespace quillet::test {

class TEnvironment {
 public:
  // value nullptr: the variable is removed.
  TEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~TEnvironment() { Set(old_ ? old_->c_str() : nullptr); }
  TEnvironment(const TEnvironment&) = delete;
  TEnvironment& operator=(const TEnvironment&) = delete;
  void Set(const char* value) {
    if (value)
      ::setenv(name_.c_str(), value, 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace quillet::test
