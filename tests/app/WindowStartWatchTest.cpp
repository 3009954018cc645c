// A stop while the window starts is answered by the program, even when the window's thread never
// comes back from the toolkit.

#include "app/WindowStartWatch.h"

#include <gtest/gtest.h>
#include <iostream>
#include <unistd.h>

namespace quillet {
namespace {

TEST(WindowStartWatch, AStopBeforeTheTakeOverEndsTheRunAndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto stuckWindow = [] {
    const TStopSource stop;
    TWindowStartWatch watch(stop.Token(), [] {
      std::cerr << "closed as a stopped run";
      return 75;
    });
    stop.RequestStop();
    for (;;) ::pause();  // a toolkit that never returns
  };
  EXPECT_EXIT(stuckWindow(), ::testing::ExitedWithCode(75), "closed as a stopped run");
}

TEST(WindowStartWatch, AfterTheTakeOverAStopIsTheWindowsAlone) {
  const TStopSource stop;
  bool answered = false;
  {
    TWindowStartWatch watch(stop.Token(), [&answered] {
      answered = true;
      return 75;
    });
    watch.TakeOver();
    stop.RequestStop();
    watch.TakeOver();  // again: nothing
  }
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace quillet
