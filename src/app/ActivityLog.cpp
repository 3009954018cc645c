#include "app/ActivityLog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/Format.h"

namespace quillet {
namespace {

constexpr int LockRetryMs = 10;

}  // namespace

std::string TimeOfDayText(TDateTime t) {
  const TDateTimeParts p = DecodeDateTime(t);
  return Format("%02d:%02d:%02d", p.Hour, p.Minute, p.Second);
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
  const int fd = OpenLogFile(State_.LogFileName);
  if (fd < 0) return;
  // Every writer holds the lock, so the end found here is where this line begins, and cutting
  // back to it touches no other run's line.
  const off_t start = ::lseek(fd, 0, SEEK_END);
  const int error = WriteAll(fd, line + "\r\n");
  if (error != 0) {
    const bool cut = start >= 0 && ::ftruncate(fd, start) == 0;
    if (!FileFailureReported_) {
      FileFailureReported_ = true;
      *Errors_ << "quillet: the log file " << State_.LogFileName
               << " is not being written: " << std::strerror(error)
               << (cut ? "" : " (a part of a line may be left in it)") << std::endl;
    }
  }
  ::close(fd);
}

int TActivityLog::OpenLogFile(const std::string& name) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  // The lock keeps out every program that locks the file as well, for the moment of one write.
  for (int waited = 0;; waited += LockRetryMs) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= LogFileLockWaitMs) break;
    Clock_.Sleep(LockRetryMs);
  }
  ::close(fd);
  return -1;
}

}  // namespace quillet
