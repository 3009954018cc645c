#pragma once
// A fixture for tests that run the real quillet program: a copy of it in a temporary folder of
// its own, so that its settings file and its monthly log files are that folder's, with its
// standard output and error in the files "stdout" and "stderr" there. The program's window module
// and its token client are copied with it. Its key folder
// (XDG_DATA_HOME) lies in that folder too, for the test as well, so a password the test protects
// is one the copy can read. The copy runs without a display unless a test adds "DISPLAY=:N" to
// options_.Environment.
//
//   class Run : public test::TProgramFixture {
//    protected:
//     Run() : TProgramFixture(QUILLET_PROGRAM) {}
//   };
//   TEST_F(Run, SendsHello) {
//     folder_.Write("quillet.Ini", "[Cfg]\r\nHost=127.0.0.1\r\n...");
//     auto run = Start({"hello"});
//     ASSERT_TRUE(run->Wait(30000)) << folder_.Read("stderr");
//     EXPECT_EQ(LogFileTexts(LogFiles().at(0)).back(), "---- Program closed ----");
//   }

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ScopedEnvironment.h"
#include "TempFolder.h"

namespace quillet::test {

class TProgramFixture : public ::testing::Test {
 protected:
  // The file names of the program's window module and of its token client.
  static constexpr const char* WindowModule = "quillet-window.so";
  static constexpr const char* TokenModule = "quillet-oauth.so";

  // Copies the program file into the folder as "quillet", and its window module when it lies
  // beside it.
  explicit TProgramFixture(const std::string& program);

  // The copy's full name.
  std::string Program() const { return folder_.File("quillet"); }
  // Starts the copy with these arguments and options_.
  std::unique_ptr<TChildProcess> Start(const std::vector<std::string>& arguments) const;
  // The names of the copy's log files in the folder, sorted.
  std::vector<std::string> LogFiles() const;
  // The texts of the lines of log file name, without their time stamps.
  std::vector<std::string> LogFileTexts(const std::string& name) const;

  TTempFolder folder_;
  TEnvironment keys_{"XDG_DATA_HOME", folder_.File("data").c_str()};
  TChildOptions options_;
};

}  // namespace quillet::test
