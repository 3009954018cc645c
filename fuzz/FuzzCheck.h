#pragma once
// A broken rule ends the run with the input that broke it, as a crash does.

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                              \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "%s:%d: broken: %s\n", __FILE__, __LINE__, #condition);        \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)
