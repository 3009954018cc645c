#pragma once
// The activity log: every report of the program becomes one time-stamped line in the form's log
// list and at the end of this run's log file.

#include <string>

#include "app/AppState.h"
#include "app/QuilletForm.h"
#include "platform/DateTime.h"

namespace quillet {

// The log list holds at most this many lines after an append.
constexpr int MaxLogListLines = 51;

// How long a line waits for another program to let go of the log file before it is shown on
// screen only.
constexpr int LogFileLockWaitMs = 1000;

// "hh:mm:ss" of the time of day of t.
std::string TimeOfDayText(TDateTime t);

class TActivityLog {
 public:
  // Reads LogToFile and LogFileName from state at every line. All three are not owned.
  TActivityLog(TQuilletForm& form, TClock& clock, const TAppState& state);

  // "hh:mm:ss", two blanks and text: shown in the log list and appended to the log file when
  // LogToFile is set. Throws only what the form throws; the file is best effort.
  void LogLine(const std::string& text);

  // Adds line to the log list, split at CR LF, CR and LF, first removing the oldest lines so that
  // at most MaxLogListLines remain (of a text longer than that, its last lines).
  void ShowLogLine(const std::string& line);

  // Appends line and CR LF to the log file in one write. A file that cannot be opened, or whose
  // lock is not had in time, is left alone; nothing is reported.
  void AppendLogFile(const std::string& line);

  // Opens or creates name for appending and takes an exclusive advisory lock on it, waiting at
  // most LogFileLockWaitMs (on the clock). Returns the descriptor, which the caller closes, or -1.
  int OpenLogFile(const std::string& name);

 private:
  TQuilletForm& Form_;
  TClock& Clock_;
  const TAppState& State_;
};

}  // namespace quillet
