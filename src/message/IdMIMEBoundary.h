#pragma once
// The boundaries of the multipart bodies a message reader is inside, newest first. Messages
// being sent use fixed boundaries and never touch this.

#include <string>
#include <vector>

namespace quillet {

class TIdMIMEBoundary {
 public:
  // Pushes b as the newest boundary. A b equal to the newest one ignoring case is not pushed
  // but sets RepeatedBoundary; an empty b changes nothing.
  void PushBoundary(const std::string& b);
  // Removes the newest boundary, if any.
  void PopBoundary();
  // The newest boundary; empty when there is none.
  std::string CurrentBoundary() const;
  void ClearBoundaries() { Boundaries_.clear(); }
  int Count() const { return static_cast<int>(Boundaries_.size()); }
  bool RepeatedBoundary() const { return RepeatedBoundary_; }

  // The boundary parameter of a Content-Type value, upper-cased: the text after the first
  // "BOUNDARY=" (the whole value when there is none), up to the closing double quote when it
  // begins with one.
  static std::string ParseBoundaryParameter(const std::string& contentType);

 private:
  std::vector<std::string> Boundaries_;  // newest first
  bool RepeatedBoundary_ = false;
};

}  // namespace quillet
