#pragma once
// What the system's resolver makes of "localhost", for tests that see its addresses tried.

#include <string>
#include <vector>

namespace quillet::test {

// The addresses a connect to "localhost" tries, in the resolver's order, up to and including
// 127.0.0.1 (where localhost gives ::1 first, a server on 127.0.0.1 is reached second).
std::vector<std::string> LocalhostAddressesTried();

}  // namespace quillet::test
