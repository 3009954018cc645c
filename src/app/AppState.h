#pragma once
// The one set of run-time values of the shell.

#include <cstdint>
#include <string>

#include "app/OAuthSettings.h"
#include "platform/DateTime.h"

namespace quillet {

// Time stamps of the state use -1.0 for "not set".
constexpr TDateTime NotSet = -1.0;

// A time stamp counts as set when it is greater than 0.
inline bool IsSet(TDateTime t) { return t > 0; }

struct TAppState {
  TDateTime StartTime = NotSet;        // when StartUp began, local wall-clock time
  // Due times, on the clock's monotonic scale, so that wall-clock changes do not move them.
  TDateTime NextAttemptTime = NotSet;  // an attempt starts on the first tick later than this
  TDateTime CloseTime = NotSet;        // the close runs on the first tick later than this
  int32_t AttemptCount = 0;            // attempts started so far
  bool WindowMode = true;              // false: started with a body on the command line
  bool Windowed = true;                // a window shows the run, so it waits for people to read
  bool LogToFile = true;               // log lines also go to LogFileName
  std::string LogFileName;             // full name of this run's log file
  std::string VersionText;             // the program's file version
  std::string SettingsFile;            // full name of the settings file; empty until StartUp opens it
  std::string TlsSetting;              // key Tls of section Cfg as StartUp read it; empty when missing
  std::string AuthSetting;             // key Auth, likewise
  std::string PassCommand;             // key PassCommand, likewise
  TOAuthKeys OAuthKeys;                // the OAuth keys, likewise
  std::string TokenFolder;             // where the OAuth tokens are kept (TokenFolder())
};

}  // namespace quillet
