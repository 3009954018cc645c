#include "app/ActivityLog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/file.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/Format.h"

namespace quillet {
namespace {

constexpr int LockRetryMs = 10;

// Whether the file of size bytes lacks the CR LF that ends every whole line: a writer was cut
// off in the middle of one. A file that cannot be read is taken as it is.
bool EndsTorn(int fd, off_t size) {
  if (size <= 0) return false;
  if (size < 2) return true;
  char last[2];
  if (::pread(fd, last, 2, size - 2) != 2) return false;
  return last[0] != '\r' || last[1] != '\n';
}

}  // namespace

std::string TimeOfDayText(TDateTime t) {
  const TDateTimeParts p = DecodeDateTime(t);
  return Format("%02d:%02d:%02d", p.Hour, p.Minute, p.Second);
}

std::string_view LogLineText(std::string_view line) {
  constexpr std::size_t StampSize = 10;  // "hh:mm:ss" and two blanks
  return line.size() >= StampSize ? line.substr(StampSize) : std::string_view();
}

std::string BodyLogText(std::string_view body) {
  if (body.size() <= MaxLoggedBodyBytes) return ControlsToBlanks(std::string(body));
  std::size_t cut = MaxLoggedBodyBytes;
  // A UTF-8 continuation byte (10xxxxxx) is no character's start.
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
  return ControlsToBlanks(std::string(body.substr(0, cut))) +
         Format(" ... (%zu bytes in all)", body.size());
}

TLogTarget StreamLogTarget(std::ostream& out) {
  return [&out](const std::string& line) {
    for (const auto& l : SplitLines(line)) out << l << '\n';
    out.flush();
  };
}

TActivityLog::TActivityLog(TQuilletForm& form, TClock& clock, const TAppState& state)
    : Form_(form), Clock_(clock), State_(state), Errors_(&std::cerr) {
  Targets_.push_back([this](const std::string& line) { ShowLogLine(line); });
  Targets_.push_back([this](const std::string& line) {
    if (State_.LogToFile) AppendLogFile(line);
  });
}

void TActivityLog::LogLine(const std::string& text) {
  if (std::this_thread::get_id() != Thread_) {
    Form_.QueueCall([this, text] { LogLine(text); });
    return;
  }
  const std::string line = TimeOfDayText(Clock_.Now()) + "  " + text;
  for (const auto& target : Targets_) target(line);
}

void TActivityLog::ShowLogLine(const std::string& line) {
  std::vector<std::string> lines = SplitLines(line);
  if (lines.size() > static_cast<std::size_t>(MaxLogListLines))
    lines.erase(lines.begin(), lines.end() - MaxLogListLines);
  const int keep = MaxLogListLines - static_cast<int>(lines.size());
  while (Form_.LogLineCount() > keep) Form_.DeleteFirstLogLine();
  for (const auto& l : lines) Form_.AddLogLine(l);
}

void TActivityLog::AppendLogFile(const std::string& line) {
  std::string problem;
  const int fd = OpenLogFile(State_.LogFileName, problem);
  if (fd < 0) {
    if (!problem.empty()) ReportFileFailure(problem);
    return;
  }
  // Every writer holds the lock, so the end found here is where this line begins, and cutting
  // back to it touches no other run's line.
  const off_t start = ::lseek(fd, 0, SEEK_END);
  const int error = WriteAll(fd, (EndsTorn(fd, start) ? "\r\n" : "") + line + "\r\n");
  if (error != 0) {
    const bool cut = start >= 0 && ::ftruncate(fd, start) == 0;
    ReportFileFailure(std::strerror(error) +
                      std::string(cut ? "" : " (a part of a line may be left in it)"));
  }
  ::close(fd);
}

void TActivityLog::ReportFileFailure(const std::string& why) {
  if (FileFailureReported_) return;
  FileFailureReported_ = true;
  *Errors_ << "quillet: the log file " << ControlsToBlanks(State_.LogFileName)
           << " is not being written: " << why << std::endl;
}

int TActivityLog::OpenLogFile(const std::string& name, std::string& problem) {
  // Read as well, to see whether the file ends in a line end.
  TOpenedFile file = OpenRegularFile(name, O_RDWR | O_CREAT | O_APPEND, 0600);
  if (file.Error == EACCES) {
    // A file this user may write but not read: appended to without that look at its end.
    TOpenedFile writeOnly = OpenRegularFile(name, O_WRONLY | O_APPEND);
    if (writeOnly.Fd >= 0) file = std::move(writeOnly);
  }
  if (file.Fd < 0) {
    problem = file.Problem;
    return -1;
  }
  const int fd = file.Fd;
  // The lock keeps out every program that locks the file as well, for the moment of one write. A
  // program that keeps it costs the run a bounded wait, not one for every line.
  for (int waited = 0;; waited += LockRetryMs) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      problem = std::strerror(errno);
      break;
    }
    if (waited >= LogFileLockWaitMs || LockWaitLeftMs_ <= 0) {
      problem = "another program holds its lock";
      break;
    }
    Clock_.Sleep(LockRetryMs);
    LockWaitLeftMs_ -= LockRetryMs;
  }
  ::close(fd);
  return -1;
}

}  // namespace quillet
