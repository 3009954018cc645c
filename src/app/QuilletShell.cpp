#include "app/QuilletShell.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "app/FilePlaces.h"
#include "app/SendSettings.h"
#include "app/SettingKeys.h"
#include "net/IdException.h"
#include "platform/AtomicFile.h"
#include "platform/Format.h"
#include "platform/IniProfile.h"
#include "platform/PasswordProtection.h"
#include "platform/VersionInfo.h"

namespace quillet {
namespace {

// ">> Sent result = OK <<" when every recipient has the message. Otherwise what the attempt
// itself did: for one that was for every recipient, "OK for k of n recipients" when some have it
// now, else "Error"; for a later one, that was only for the recipients still waiting, what it did
// for those and then the run's total ("Error for 1 waiting recipient; 2 of 3 recipients have the
// message"), so that it never counts what earlier attempts did as its own.
std::string ResultLine(const TAttemptResult& result) {
  if (result) return ">> Sent result = OK <<";
  if (result.Tried == 0 || result.Tried >= result.Recipients) {
    if (result.Delivered > 0 && result.Delivered < result.Recipients)
      return Format(">> Sent result = OK for %d of %d recipients <<", result.Delivered,
                    result.Recipients);
    return ">> Sent result = Error <<";
  }
  const std::string waiting =
      Format("%d waiting recipient%s", result.Tried, result.Tried == 1 ? "" : "s");
  const std::string own = result.DeliveredNow == 0
                              ? "Error for " + waiting
                              : Format("OK for %d of ", result.DeliveredNow) + waiting;
  return ">> Sent result = " + own +
         Format("; %d of %d recipients have the message <<", result.Delivered, result.Recipients);
}

// Minutes and seconds of an elapsed time; whole hours are dropped.
std::string ElapsedText(TDateTime elapsed) {
  const TDateTimeParts p = DecodeDateTime(elapsed);
  return Format("%02d:%02d", p.Minute, p.Second);
}

class TTickBusyGuard {
 public:
  explicit TTickBusyGuard(bool& busy) : Busy_(busy) { Busy_ = true; }
  ~TTickBusyGuard() { Busy_ = false; }
  TTickBusyGuard(const TTickBusyGuard&) = delete;
  TTickBusyGuard& operator=(const TTickBusyGuard&) = delete;

 private:
  bool& Busy_;
};

}  // namespace

TQuilletShell::TQuilletShell(TQuilletForm& form, TClock& clock, std::string programPath,
                             std::string commandLine, TStopToken stop)
    : Form_(form),
      Clock_(clock),
      ProgramPath_(std::move(programPath)),
      CommandLine_(std::move(commandLine)),
      Stop_(stop),
      Log_(form, clock, State_),
      SendJob_(AttemptFields_, Log_, State_, clock, std::move(stop)) {
  idSMTP().OnStatus = [this](TIdComponent&, TIdStatus, const std::string& text) {
    idSMTPStatus(text);
  };
  SendJob_.SetTokenServices(TTokenServiceSource::Module(ProgramPath_));
}

TQuilletShell::~TQuilletShell() {
  if (Worker_.joinable()) Worker_.join();
}

bool TQuilletShell::StartUp() {
  try {
    State_.StartTime = Clock_.Now();
    const TDateTimeParts start = DecodeDateTime(State_.StartTime);
    const TFilePlaces places = GivenSettingsFile_.empty()
                                   ? ProgramFilePlaces(ProgramPath_)
                                   : SettingsFilePlaces(GivenSettingsFile_);
    MakeFilePlaceFolders(places);
    State_.LogFileName =
        places.LogBaseName + Format("_%02d%02d.log", start.Year % 100, start.Month);
    State_.SettingsFile = places.SettingsFile;
    State_.TokenFolder = TokenFolder();

    // Read once and whole; a file that cannot be, or a missing one where a body is to be sent,
    // leaves the placeholders in the fields and no attempt is made with them.
    std::optional<TProfileFile> settings;
    try {
      settings = ReadProfileFileWithTrust(State_.SettingsFile);
      if (!settings && !CommandLine_.empty()) SettingsProblem_ = "it does not exist";
    } catch (const EFileReadError& e) {
      SettingsProblem_ = e.Reason();
    }
    if (!SettingsProblem_.empty())
      SettingsProblem_ = ControlsToBlanks("the settings file " + State_.SettingsFile +
                                          " cannot be used: " + SettingsProblem_);
    for (TSetting setting : AllSettings) {
      if (!settings) break;
      std::string value = ProfileString(settings->Text, SettingsSection, SettingKey(setting),
                                        Form_.FieldText(setting));
      if (setting == TSetting::Pass) value = UnprotectPassword(value);
      Form_.SetFieldText(setting, value);
    }
    // Not fields of the window: the send job checks them at every attempt.
    if (settings) {
      State_.TlsSetting = ProfileString(settings->Text, SettingsSection, TlsSettingKey, "");
      State_.AuthSetting = ProfileString(settings->Text, SettingsSection, AuthSettingKey, "");
      State_.PassCommand =
          ProfileString(settings->Text, SettingsSection, PassCommandSettingKey, "");
      // Judged once, on the very bytes the values above come from: no later look at the file
      // can make what was read run.
      UntrustedSettings_ = UntrustedSettingLines(settings->Text, settings->WhyNotTrusted);
      JudgeSettingKeys(settings->Text);
      for (const TOAuthKey& key : OAuthSettingKeys)
        State_.OAuthKeys.*key.Member = ProfileString(settings->Text, SettingsSection, key.Name, "");
    }

    if (NothingToSend_) {
      // An unattended run, which ends at once.
      State_.WindowMode = false;
      State_.CloseTime = Clock_.MonotonicNow();
    } else if (!CommandLine_.empty()) {
      // The field only; the file keeps its body. The body is held once: the field takes it, or,
      // where no window shows the field, the send job.
      if (State_.Windowed)
        Form_.TakeFieldText(TSetting::Body, std::move(CommandLine_));
      else
        SendJob_.TakeBody(std::move(CommandLine_));
      CommandLine_.clear();
      State_.NextAttemptTime =
          AddSeconds(Clock_.MonotonicNow(), State_.Windowed ? FirstAttemptDelaySecs : 0);
      State_.WindowMode = false;
    }

    ReadFileVersion();
    Form_.SetPanelText(0, "V. " + State_.VersionText);
    LogLine(Format("---- Program launched %04d-%02d-%02d ----", start.Year, start.Month, start.Day));
    // Beside the program the files speak for themselves; elsewhere the log names the settings,
    // and in the window a file that is not there yet is named wherever it is to be.
    std::error_code ignored;
    if (State_.WindowMode && !std::filesystem::exists(State_.SettingsFile, ignored))
      LogLine("Settings file : " + State_.SettingsFile +
              " (not there yet: Save Settings creates it)");
    else if (places.PerUser)
      LogLine("Settings file : " + State_.SettingsFile);
    if (NothingToSend_)
      LogLine("Nothing to send: standard input held no text.");
    else if (SettingsUnusable())
      LogSettingsProblem();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TQuilletShell::ReadFileVersion() {
  State_.VersionText.clear();
  const std::uint32_t size = VersionInfoSize(ProgramPath_);
  if (size == 0) return;
  std::vector<std::uint8_t> block(size);
  if (!ReadVersionInfo(ProgramPath_, size, block.data())) return;

  const void* value = nullptr;
  std::uint32_t length = 0;
  if (!QueryVersionValue(block.data(), "\\\\VarFileInfo\\\\Translation", value, length) ||
      length < 4)
    return;
  const auto* words = static_cast<const std::uint8_t*>(value);
  const unsigned language = words[0] | (words[1] << 8);
  const unsigned codePage = words[2] | (words[3] << 8);

  const std::string path =
      Format("\\\\StringFileInfo\\\\%.4x%.4x\\\\FileVersion", language, codePage);
  if (!QueryVersionValue(block.data(), path, value, length)) return;
  const auto* text = static_cast<const char*>(value);
  State_.VersionText.assign(text, ::strnlen(text, length));
}

void TQuilletShell::SaveSettings() {
  // Protect first: when that fails, the file is not touched. A stored value this user cannot
  // open stays as it was; sealing it again would make its sealed text the password.
  const std::string pass = Form_.FieldText(TSetting::Pass);
  const std::string storedPass = IsSealedValue(pass) ? pass : ProtectPassword(pass);
  TProfileValues values;
  for (TSetting setting : AllSettings)
    values.emplace_back(SettingKey(setting),
                        setting == TSetting::Pass ? storedPass : Form_.FieldText(setting));
  // One replacement of the file, on disk when it returns: a crash leaves all old or all new.
  WriteProfileStrings(State_.SettingsFile, SettingsSection, values);
  LogLine("Settings saved to " + State_.SettingsFile);
  // The file has the program's section now; its keys are judged again, so that "Test Send"
  // goes once they are right. What it may run stays as judged when it was read.
  try {
    if (const std::optional<std::string> text = ReadProfileFile(State_.SettingsFile))
      JudgeSettingKeys(*text);
  } catch (const EFileReadError&) {
    // Just written, so readable; should it not be, the judgement of the start stands.
  }
}

void TQuilletShell::tmr1Timer() {
  if (TickBusy_) return;
  TTickBusyGuard busy(TickBusy_);
  // One time for every comparison and every new time of this tick, on the monotonic scale
  // of the due times.
  const TDateTime now = Clock_.MonotonicNow();

  if (IsSet(State_.StartTime))
    Form_.SetPanelText(1, " Time from start : " + ElapsedText(Clock_.Now() - State_.StartTime));
  Form_.SetPanelText(2, " Number of attempts : " + std::to_string(State_.AttemptCount));

  // One attempt at a time; once a stop or a close has been asked for, none starts, even one due
  // in this very tick.
  if (!AttemptRunning_ && Due(State_.NextAttemptTime, now) && !CloseAsked_ &&
      !Stop_.StopRequested()) {
    State_.NextAttemptTime = AddSeconds(now, RetryIntervalSecs);
    if (SettingsUnusable()) {
      // Never an attempt with placeholder, unread or misspelt settings: the run ends as after a
      // setting error; in the window, "Test Send" says again why nothing is sent.
      LastResult_ = TAttemptResult{TAttemptOutcome::aoSettingError};
      State_.NextAttemptTime = NotSet;
      if (State_.WindowMode)
        LogSettingsProblem();
      else
        State_.CloseTime = AddSeconds(now, CloseDelaySecs());
    } else {
      ++State_.AttemptCount;
      StartAttempt(now);
    }
  }

  if (!State_.WindowMode && State_.AttemptCount > AttemptLimit && !IsSet(State_.CloseTime))
    State_.CloseTime = AddSeconds(now, CloseDelaySecs());

  // The close waits for the attempt under way: its last lines are still to come.
  if (!AttemptRunning_ && Due(State_.CloseTime, now)) {
    // A body that no attempt was made for (the run was stopped first) is not delivered either.
    if (!State_.WindowMode && State_.AttemptCount == 0 && !SettingsUnusable() &&
        !NothingToSend_)
      LogLine("! " + EIdAttemptStopped().Message());
    if (OnClosingLine) OnClosingLine();
    LogLine("---- Program closed ----");
    // About a second for the window to show the last lines; ticks meanwhile find TickBusy set.
    for (int round = 0; State_.Windowed && round < 10; ++round) {
      Form_.ProcessMessages();
      Clock_.Sleep(100);
    }
    ClosingNow_ = true;
    Form_.Close();
  }
}

void TQuilletShell::StartAttempt(TDateTime now) {
  // The last worker has handed its end over already; it is done, or all but.
  if (Worker_.joinable()) Worker_.join();
  // On this thread the attempt reads the form itself: a copy of a large body would only cost
  // memory.
  if (AttemptsOnWorker_) {
    CopyAttemptFields();
    SendJob_.SetFields(AttemptFields_);
  } else {
    SendJob_.SetFields(Form_);
  }
  AttemptTick_ = now;
  if (!IsSet(FirstAttemptTick_)) FirstAttemptTick_ = now;
  AttemptRunning_ = true;
  if (!AttemptsOnWorker_) {
    RunAttempt();
    return;
  }
  try {
    Worker_ = std::thread([this] { RunAttempt(); });
  } catch (...) {
    AttemptRunning_ = false;
    throw;
  }
}

void TQuilletShell::CopyAttemptFields() {
  // The attempt sends the fields as they are now, from a copy: a worker never reads the window.
  for (TSetting setting : AllSettings)
    AttemptFields_.SetFieldText(setting, Form_.FieldText(setting));
}

void TQuilletShell::RunAttempt() {
  TAttemptResult result;
  std::exception_ptr error;
  try {
    result = SendAttempt();
  } catch (...) {
    error = std::current_exception();
  }
  if (!AttemptsOnWorker_)
    EndAttempt(result, error);
  else
    Form_.QueueCall([this, result, error] { EndAttempt(result, error); });
}

void TQuilletShell::EndAttempt(const TAttemptResult& result, const std::exception_ptr& error) {
  AttemptRunning_ = false;
  if (error) std::rethrow_exception(error);
  LastResult_ = result;
  LastAttemptEnd_ = Clock_.MonotonicNow();
  if (LastResult_.Outcome == TAttemptOutcome::aoLoginRefused) {
    LoginRefused_ = true;
    RefusedLogin_ = LastResult_;
  }
  // A close asked for during the attempt stays due from then.
  if (!CloseAsked_) {
    if (LastResult_ || LastResult_.Final()) {
      // Nothing is left to try: the close follows as after the last attempt.
      State_.NextAttemptTime = NotSet;
      State_.CloseTime = AddSeconds(AttemptTick_, CloseDelaySecs());
    }
    if (State_.WindowMode) {
      State_.NextAttemptTime = NotSet;
      State_.CloseTime = NotSet;
    }
  }
  LogLine(ResultLine(LastResult_));
}

int TQuilletShell::AttemptSpanSeconds() const {
  if (!IsSet(FirstAttemptTick_) || !IsSet(LastAttemptEnd_)) return 0;
  return static_cast<int>((LastAttemptEnd_ - FirstAttemptTick_) * SecsPerDay);
}

bool TQuilletShell::Due(TDateTime t, TDateTime now) const {
  // A window runs what is due on the first tick after it; without one, what is due now runs in
  // this very tick.
  return IsSet(t) && (t < now || (!State_.Windowed && t <= now));
}

int TQuilletShell::ExitStatus() const {
  if (State_.WindowMode || LastResult_ || NothingToSend_) return ExitCode(TExitStatus::esDelivered);
  if (SettingsUnusable() || LastResult_.Outcome == TAttemptOutcome::aoSettingError)
    return ExitCode(TExitStatus::esConfig);
  if (LoginRefused_) return ExitCode(TExitStatus::esNoPermission);
  if (LastResult_.Outcome == TAttemptOutcome::aoRefused || LastResult_.Refused > 0)
    return ExitCode(TExitStatus::esUnavailable);
  return ExitCode(TExitStatus::esTempFail);
}

void TQuilletShell::Button1Click() {
  if (!AttemptRunning_) State_.NextAttemptTime = Clock_.MonotonicNow();
}

void TQuilletShell::FormCloseQuery(bool& canClose) {
  // A close asked again before the close sequence (the stop that the first one asked, say) waits
  // for that sequence too: its closing line must not be lost.
  const bool again = CloseAsked_ && !ClosingNow_;
  CloseAsked_ = true;
  // An attempt under way ends first (the stop that comes with a close ends it at once), so that
  // none of its lines is lost.
  if (State_.CloseTime < 0 || AttemptRunning_ || again) canClose = false;
  if (!again) State_.CloseTime = Clock_.MonotonicNow();
}

void TQuilletShell::JudgeSettingKeys(std::string_view text) {
  SettingErrors_ = UnknownSettingLines(text, State_.SettingsFile);
  SettingErrors_.insert(SettingErrors_.end(), UntrustedSettings_.begin(), UntrustedSettings_.end());
}

void TQuilletShell::LogSettingsProblem() {
  if (!SettingsProblem_.empty()) {
    std::string line = "! " + SettingsProblem_ + "; nothing is sent.";
    line[2] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[2])));
    LogLine(line);
  }
  for (const std::string& error : SettingErrors_) LogLine("! " + error);
}

void TQuilletShell::idSMTPStatus(const std::string& text) { LogLine("Status : " + text); }

void TQuilletShell::ApplicationEvents1Exception(const std::string& message) {
  LogLine("Exception: " + message);
}

}  // namespace quillet
