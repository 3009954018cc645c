#pragma once
// The program's own logic behind the main window: start-up and settings, the activity log, the
// timer-driven scheduler with its close sequence, and the send attempts. The window (or the
// in-memory form of a headless run) forwards its events here.

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/ActivityLog.h"
#include "app/AppState.h"
#include "app/MemoryForm.h"
#include "app/Outcome.h"
#include "app/QuilletForm.h"
#include "app/SendJob.h"
#include "app/WindowModule.h"
#include "platform/DateTime.h"

namespace quillet {

// The timer's interval, TickIntervalMs, is the window module's too (app/WindowModule.h).
// With a window, the first attempt waits a second and the close five after a success, so that
// people can read; without one nothing waits.
constexpr int FirstAttemptDelaySecs = 1;
constexpr int RetryIntervalSecs = 20;
constexpr int CloseDelaySecs = 5;
// Unattended runs schedule the close once AttemptCount is above this.
constexpr int AttemptLimit = 10;

class TQuilletShell : public TWindowShell {
 public:
  // programPath names the running program (the settings and log files sit beside it);
  // commandLine is the joined arguments: empty for window mode, else the body to send.
  // form and clock are not owned and must outlive the shell. stop is the run's: once it is
  // asked, no attempt starts and a running one ends. The SMTP client's status events go to
  // idSMTPStatus.
  TQuilletShell(TQuilletForm& form, TClock& clock, std::string programPath,
                std::string commandLine, TStopToken stop = {});
  // Waits for an attempt under way to end: whoever lets the shell go while one may run asks the
  // stop first, which ends it at once.
  ~TQuilletShell() override;
  TQuilletShell(const TQuilletShell&) = delete;
  TQuilletShell& operator=(const TQuilletShell&) = delete;

  TAppState& State() { return State_; }
  const TAppState& State() const { return State_; }
  bool TickBusy() const { return TickBusy_; }

  // Reads this settings file instead of the program's own, with its log in the per-user state
  // folder (SettingsFilePlaces). Call before StartUp.
  void UseSettingsFile(std::string fileName) { GivenSettingsFile_ = std::move(fileName); }
  // The body was to come from standard input, which held nothing but blanks and line ends: the
  // job whose output it is printed nothing, so there is nothing to report. StartUp logs so, the
  // run closes at once without an attempt and ends with status 0. Call before StartUp.
  void NothingToSend() { NothingToSend_ = true; }

  // Called right before the closing line is logged: the run's outcome is settled from then on.
  std::function<void()> OnClosingLine;

  // File names, settings, command line, version and the launch line. False when any step failed
  // (nothing is logged then); the program is then to end without an attempt. A settings file
  // that cannot be used (SettingsProblem) is no failure: the window still starts with it.
  bool StartUp() override;
  // Why the settings file cannot be used, empty when it can: it cannot be read whole (not a
  // regular file, no access, too large), or, for a run with a body, it does not exist. StartUp
  // logs it; no attempt is then made with the placeholder settings, and a run with a body ends
  // at its first due attempt with status esConfig.
  const std::string& SettingsProblem() const { return SettingsProblem_; }
  // What the settings file read at the start says that cannot be used, one line each (without
  // "! "): keys of its section that the program does not know, or no such section at all
  // (UnknownSettingLines), and keys that would run or trust something in a file that others
  // could change (UntrustedSettingLines). Like a SettingsProblem, StartUp logs them and no
  // attempt is made; a run with a body ends with status esConfig. After SaveSettings the keys
  // are judged again on the file as saved.
  const std::vector<std::string>& SettingErrors() const { return SettingErrors_; }
  // No attempt can be made with what was read: a SettingsProblem or SettingErrors.
  bool SettingsUnusable() const { return !SettingsProblem_.empty() || !SettingErrors_.empty(); }
  // VersionText := the FileVersion of the program's version block, or empty.
  void ReadFileVersion();
  // Writes the eight fields to section Cfg of the settings file in one replacement of the file,
  // the password in its protected form. Throws EPasswordProtectionError when the password cannot
  // be protected and EProfileWriteError ("cannot write <file>: <reason>") when the file cannot be
  // written or a field cannot be stored; the file is then as it was.
  void SaveSettings() override;

  // The activity log's one entry (see TActivityLog::LogLine).
  void LogLine(const std::string& text) { Log_.LogLine(text); }
  // The activity log, for targets beyond the form's list and the log file.
  TActivityLog& Log() { return Log_; }

  // Where attempts run. On the caller's thread (the default, for runs without a window), an
  // attempt runs within the tick that starts it. On a worker thread (the window's), the tick only
  // starts it: its log lines and its end reach the form's thread through
  // TQuilletForm::QueueCall, and the form goes on painting and taking input meanwhile. Either
  // way the attempt sends a copy of the fields taken when it starts, and its end is handled on
  // the form's thread. Set before the first attempt.
  void SetAttemptsOnWorker(bool onWorker) { AttemptsOnWorker_ = onWorker; }
  // From the tick that starts an attempt until its end has been handled.
  bool AttemptRunning() const { return AttemptRunning_; }

  // The timer tick: status panels, a due attempt (none once a stop or a close is asked, none
  // while one runs, none with a SettingsProblem or SettingErrors), the scheduled close (not
  // while an attempt runs). The close is due after the attempt that delivered to every
  // recipient, after one that no further attempt can help (a refusal for good, a refused login,
  // a setting error) and after the last attempt; without a window at once, with one five
  // seconds later, counted from the tick that started the attempt. Throws what logging or the
  // form throws (the tick then ends and TickBusy is clear again); send errors never escape.
  void tmr1Timer() override;
  // "Test Send": an attempt is due at once; nothing while one runs.
  void Button1Click() override;
  // The window's close query: refused unless a close is scheduled and no attempt runs; either
  // way the close is due now (after the attempt under way) and no attempt starts any more.
  // Whoever asks the close asks the run's stop first, which ends an attempt under way.
  void FormCloseQuery(bool& canClose) override;
  // The SMTP client's status events: logs "Status : " + text.
  void idSMTPStatus(const std::string& text);
  // An error that nothing else handled reached the event loop: logs "Exception: " + message,
  // message being the error's own text (which never holds the password).
  void ApplicationEvents1Exception(const std::string& message) override;
  // The window is going: forgets the settings file. Every write is on disk when it returns.
  void FormDestroy() override { State_.SettingsFile.clear(); }

  // The program's exit status (see TExitStatus): 0 in window mode or once every recipient has
  // the message; else what kept them from it, a settings file that cannot be used before a
  // refused login before a refusal for good before a failure for now.
  int ExitStatus() const override;
  // The result of the last attempt; aoTemporary with no recipients before the first.
  const TAttemptResult& LastResult() const { return LastResult_; }
  // Whole seconds from the start of the run's first attempt to the end of its last; 0 before an
  // attempt has ended.
  int AttemptSpanSeconds() const;
  // The last attempt whose login the server refused (its Server and LoginUser); none when no
  // attempt's was.
  const TAttemptResult& RefusedLogin() const { return RefusedLogin_; }

  // The program's one SMTP client.
  TIdSMTP& idSMTP() { return SendJob_.idSMTP(); }
  TSendJob& SendJob() { return SendJob_; }

  // One try at delivering the message from the fields: within an attempt that a tick started on
  // the worker, from the copy taken then; otherwise, on the form's thread, from the fields as
  // they are now. Never throws an error of the send; logs its own lines. Tests of the scheduler
  // replace it.
  virtual TAttemptResult SendAttempt() {
    if (!AttemptRunning_) SendJob_.SetFields(Form_);
    return SendJob_.SendAttempt();
  }
  // The fields as they were when the attempt under way started, which it sends.
  const TQuilletForm& AttemptFields() const { return AttemptFields_; }

 private:
  TQuilletForm& Form_;
  TClock& Clock_;
  std::string ProgramPath_;
  std::string CommandLine_;
  TStopToken Stop_;
  std::string GivenSettingsFile_;
  std::string SettingsProblem_;
  std::vector<std::string> SettingErrors_;
  std::vector<std::string> UntrustedSettings_;  // judged at the start, for the whole run
  TAppState State_;
  TActivityLog Log_;
  TMemoryForm AttemptFields_;
  TSendJob SendJob_;
  bool TickBusy_ = false;
  TAttemptResult LastResult_;
  bool LoginRefused_ = false;  // by some attempt of the run
  TAttemptResult RefusedLogin_;
  TDateTime FirstAttemptTick_ = NotSet;  // monotonic
  TDateTime LastAttemptEnd_ = NotSet;    // monotonic
  bool CloseAsked_ = false;
  bool NothingToSend_ = false;
  bool ClosingNow_ = false;  // the close sequence closes the form
  bool AttemptsOnWorker_ = false;
  bool AttemptRunning_ = false;
  TDateTime AttemptTick_ = NotSet;  // of the tick that started the attempt under way
  std::thread Worker_;
  // On the form's thread: what the attempt is to send, into AttemptFields.
  void CopyAttemptFields();
  void StartAttempt(TDateTime now);
  // The attempt itself, then its end handed to the form's thread.
  void RunAttempt();
  // On the form's thread: the result line and what follows from it. error: what the attempt
  // threw, thrown again here.
  void EndAttempt(const TAttemptResult& result, const std::exception_ptr& error);
  bool Due(TDateTime t, TDateTime now) const;
  // SettingErrors := the unknown keys of the settings text, then UntrustedSettings.
  void JudgeSettingKeys(std::string_view text);
  void LogSettingsProblem();
  int CloseDelaySecs() const { return State_.Windowed ? quillet::CloseDelaySecs : 0; }
};

}  // namespace quillet
