#pragma once
// The activity log: every report of the program becomes one time-stamped line, handed to each
// of the log's targets: the form's log list, this run's log file and, in a run without a
// window, standard output.

#include <functional>
#include <iosfwd>
#include <string>
#include <thread>
#include <vector>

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

// Takes each finished log line ("hh:mm:ss", two blanks, the text; it may hold line breaks).
using TLogTarget = std::function<void(const std::string& line)>;

// A target that writes each line of a log line and a line feed to out, flushed at once. out is
// not owned.
TLogTarget StreamLogTarget(std::ostream& out);

class TActivityLog {
 public:
  // The targets are the form's log list, then the log file (when LogToFile is set; LogToFile and
  // LogFileName are read from state at every line). All three are not owned.
  TActivityLog(TQuilletForm& form, TClock& clock, const TAppState& state);

  // "hh:mm:ss", two blanks and text, handed to every target in turn. Throws what a target
  // throws (the form may); the file is best effort. Called on another thread than the one that
  // made the log (an attempt's worker), it hands text over to the form's thread
  // (TQuilletForm::QueueCall), where the line is made and handed to the targets: the lines keep
  // their order, and the form and the targets are used on that thread only.
  void LogLine(const std::string& text);

  // Adds a target after the others.
  void AddTarget(TLogTarget target) { Targets_.push_back(std::move(target)); }

  // Adds line to the log list, split at CR LF, CR and LF, first removing the oldest lines so that
  // at most MaxLogListLines remain (of a text longer than that, its last lines).
  void ShowLogLine(const std::string& line);

  // Appends line and CR LF to the log file, whole or not at all: a file that cannot take all of
  // it (a full disk, a file size limit) is cut back to where the line began, and the first such
  // failure of the run is reported on the error stream. A file that cannot be opened, or whose
  // lock is not had in time, is left alone and nothing is reported.
  void AppendLogFile(const std::string& line);

  // Opens or creates name for appending and takes an exclusive advisory lock on it, waiting at
  // most LogFileLockWaitMs (on the clock). Returns the descriptor, which the caller closes, or -1.
  int OpenLogFile(const std::string& name);

  // Where the note about a log file that is not being written goes (standard error unless set).
  // Not owned.
  void SetErrorStream(std::ostream& errors) { Errors_ = &errors; }

 private:
  TQuilletForm& Form_;
  TClock& Clock_;
  const TAppState& State_;
  std::vector<TLogTarget> Targets_;
  std::ostream* Errors_;
  bool FileFailureReported_ = false;
  std::thread::id Thread_ = std::this_thread::get_id();
};

}  // namespace quillet
