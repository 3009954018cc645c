#include "LocalhostAddresses.h"

#include "net/IdStack.h"

namespace quillet::test {

std::vector<std::string> LocalhostAddressesTried() {
  std::vector<std::string> addresses;
  if (LookupAddresses("localhost", addresses) != 0) return {};
  std::vector<std::string> tried;
  for (const std::string& address : addresses) {
    tried.push_back(address);
    if (address == "127.0.0.1") break;
  }
  return tried;
}

}  // namespace quillet::test
