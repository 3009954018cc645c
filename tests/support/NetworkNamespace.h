#pragma once
// A network namespace of the test's own, for a server and the program under test on an address
// outside the loopback range that nothing outside the namespace can reach. Made with iproute2
// (needs the right to make one: root, or a user namespace); removed with the object.
//
//   TNetworkNamespace ns("192.0.2.25");
//   if (!ns.Made()) GTEST_SKIP() << ns.WhyNot();
//   ... run {"/usr/sbin/ip", "netns", "exec", ns.Name(), program, ...} ...

#include <string>
#include <vector>

namespace quillet::test {

class TNetworkNamespace {
 public:
  // A namespace whose loopback interface is up and also holds address (an IPv4 address, /32).
  explicit TNetworkNamespace(const std::string& address);
  ~TNetworkNamespace();
  TNetworkNamespace(const TNetworkNamespace&) = delete;
  TNetworkNamespace& operator=(const TNetworkNamespace&) = delete;

  bool Made() const { return Made_; }
  // Why it could not be made, for the test's skip message.
  const std::string& WhyNot() const { return WhyNot_; }
  const std::string& Name() const { return Name_; }
  // The words that run a program inside it.
  std::vector<std::string> Prefix() const { return {"/usr/sbin/ip", "netns", "exec", Name_}; }

 private:
  std::string Name_;
  bool Made_ = false;
  std::string WhyNot_;
};

}  // namespace quillet::test
