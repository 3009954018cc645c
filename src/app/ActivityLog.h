#pragma once
// The activity log: every report of the program becomes one time-stamped line, handed to each
// of the log's targets: the form's log list, this run's log file and, in a run without a
// window, standard output.

#include <functional>
#include <iosfwd>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/AppState.h"
#include "app/QuilletForm.h"
#include "platform/DateTime.h"

namespace quillet {

// The log list holds at most this many lines after an append.
constexpr int MaxLogListLines = 51;

// How long a line waits for another program to let go of the log file before it is shown on
// screen only, and how long all the lines of a run wait together at most.
constexpr int LogFileLockWaitMs = 1000;
constexpr int LogFileLockBudgetMs = 2000;

// "hh:mm:ss" of the time of day of t.
std::string TimeOfDayText(TDateTime t);

// The text of a finished log line: the line without its time stamp and the two blanks after it.
std::string_view LogLineText(std::string_view line);

// The body's bytes that its log line shows at most.
constexpr std::size_t MaxLoggedBodyBytes = 1000;

// The body as its log line shows it: every control byte (line breaks too) as a blank, as in a
// peer's text, so that a body never writes a line of its own or reaches a terminal as anything
// but text; a body over MaxLoggedBodyBytes is cut there, back to the start of a UTF-8
// character, and " ... (N bytes in all)" follows.
std::string BodyLogText(std::string_view body);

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
  // it (a full disk, a file size limit) is cut back to where the line began. A file that does
  // not end in CR LF (a line torn by a crash) gets one first, so the line starts a line of its
  // own. The first failure of the run, a file that cannot take the line or cannot be opened
  // (no access, not a regular file, a lock another program holds longer than the wait), is
  // reported on the error stream; the run goes on. A file whose lock is not had in time is left
  // alone for that line.
  void AppendLogFile(const std::string& line);

  // Opens or creates name (mode 0600) for appending, only when it is a regular file, and takes
  // an exclusive advisory lock on it, waiting at most LogFileLockWaitMs (on the clock), and no
  // longer once the run's lines have waited LogFileLockBudgetMs in all. Returns the descriptor,
  // which the caller closes, or -1 with problem saying why.
  int OpenLogFile(const std::string& name, std::string& problem);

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
  int LockWaitLeftMs_ = LogFileLockBudgetMs;  // of the whole run
  // Reports once a run that the log file is not being written.
  void ReportFileFailure(const std::string& why);
  std::thread::id Thread_ = std::this_thread::get_id();
};

}  // namespace quillet
