/*
 * Makes a uniquely named network namespace with ip, brings its loopback up and adds the address to
 * it. It keeps the reason when a step fails. The destructor deletes the namespace only after every
 * step succeeded.
 */
#include "NetworkNamespace.h"

#include <unistd.h>

#include <atomic>

#include "ChildProcess.h"

namespace quillet::test {
namespace {

std::atomic<int> NamespacesMade{0};

}  // namespace

TNetworkNamespace::TNetworkNamespace(const std::string& address)
    : Name_("quillet-test-" + std::to_string(::getpid()) + "-" + std::to_string(++NamespacesMade)) {
  const std::vector<std::vector<std::string>> steps = {
      {"/usr/sbin/ip", "netns", "add", Name_},
      {"/usr/sbin/ip", "-n", Name_, "link", "set", "lo", "up"},
      {"/usr/sbin/ip", "-n", Name_, "address", "add", address + "/32", "dev", "lo"},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const TProgramResult r = RunProgram(steps[i], 10000);
    if (r.ExitStatus != 0) {
      WhyNot_ = "no network namespace can be made here: " + r.Errors;
      // The namespace exists once the first step has succeeded, so only then is it removed here.
      if (i > 0) RunProgram({"/usr/sbin/ip", "netns", "delete", Name_}, 10000);
      return;
    }
  }
  Made_ = true;
}

TNetworkNamespace::~TNetworkNamespace() {
  if (Made_) RunProgram({"/usr/sbin/ip", "netns", "delete", Name_}, 10000);
}

}  // namespace quillet::test
