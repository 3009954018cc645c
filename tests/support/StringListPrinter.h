#pragma once
// Lets test failures show a string list line by line instead of as raw bytes.

#include <gtest/gtest.h>

#include <ostream>

#include "platform/StringList.h"

namespace quillet {

inline void PrintTo(const TStringList& list, std::ostream* os) {
  *os << "{";
  for (int i = 0; i < list.Count(); ++i) *os << (i ? ", " : "") << testing::PrintToString(list[i]);
  *os << "}";
}

}  // namespace quillet
