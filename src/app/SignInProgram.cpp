/*
 * Runs the two programs that send nothing. The sign-in starts a windowless shell on an in-memory
 * form with the chosen settings file and refuses with esConfig unless the settings, their keys and
 * the file itself are usable and name a token service; it then loads the token module and hands
 * SignIn everything it needs. The seal reads a secret from a descriptor, with echo off on a
 * terminal, and prints its protected form. Both report their own failures on errors as "quillet: "
 * lines and return an exit code.
 */
#include "app/SignInProgram.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <memory>
#include <ostream>
#include <system_error>
#include <vector>

#include "app/HeadlessRun.h"
#include "app/MemoryForm.h"
#include "app/OAuthSignIn.h"
#include "app/QuilletShell.h"
#include "app/SendSettings.h"
#include "platform/Format.h"
#include "platform/PasswordProtection.h"

namespace quillet {
namespace {

// Echo off on a terminal while it lives.
class TNoEcho {
 public:
  // Echo is turned off only on a terminal whose attributes could be read. Active_ is set only when
  // the change took, so the destructor restores Saved_ only then. TCSAFLUSH also drops input typed
  // before the change.
  explicit TNoEcho(int fd) : Fd_(fd) {
    if (::isatty(fd) && ::tcgetattr(fd, &Saved_) == 0) {
      termios quiet = Saved_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      Active_ = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
  }
  ~TNoEcho() {
    if (Active_) ::tcsetattr(Fd_, TCSAFLUSH, &Saved_);
  }
  TNoEcho(const TNoEcho&) = delete;
  TNoEcho& operator=(const TNoEcho&) = delete;
  bool Active() const { return Active_; }

 private:
  int Fd_;
  termios Saved_{};
  bool Active_ = false;
};

}  // namespace

int RunSignInProgram(const TProgramRequest& request, const TStopSource& stop, int inputFd,
                     std::ostream& out, std::ostream& errors) {
  // The program's path is needed twice: by the shell, and to find the token module beside the
  // program.
  const std::optional<std::string> programPath = ProgramPathOrReport(errors);
  if (!programPath) return ExitCode(TExitStatus::esSoftware);
  TMemoryForm form;
  TQuilletShell shell(form, SystemClock(), *programPath, "", stop.Token());
  shell.State().Windowed = false;
  if (!request.SettingsFile.empty()) shell.UseSettingsFile(request.SettingsFile);
  shell.Log().SetErrorStream(errors);
  if (!shell.StartUp()) {
    ReportStartFailure(errors);
    return ExitCode(TExitStatus::esSoftware);
  }
  const TAppState& state = shell.State();
  // Every refusal ends with "; nobody was signed in" and exits esConfig, with control bytes of the
  // text blanked.
  const auto refuse = [&](const std::string& text) {
    errors << "quillet: " << ControlsToBlanks(text) << "; nobody was signed in" << std::endl;
    return ExitCode(TExitStatus::esConfig);
  };
  if (!shell.SettingsProblem().empty()) return refuse(shell.SettingsProblem());
  // Unknown keys, or keys that trust a token service in a file others could change.
  const std::vector<std::string>& settingErrors = shell.SettingErrors();
  // All setting errors but the last are printed as plain lines. The last goes through refuse, so
  // it carries the closing words and the exit status. Because the bound is i + 1 < size, an empty
  // list prints nothing.
  for (size_t i = 0; i + 1 < settingErrors.size(); ++i)
    errors << "quillet: " << ControlsToBlanks(settingErrors[i]) << '\n';
  if (!settingErrors.empty()) return refuse(settingErrors.back());
  std::error_code ignored;
  // The error_code overload makes a failing check count as a missing file instead of throwing.
  if (!std::filesystem::exists(state.SettingsFile, ignored))
    return refuse("the settings file " + state.SettingsFile + " cannot be used: it does not exist");

  const std::string user = form.FieldText(TSetting::User);
  TLoginSettings login;
  try {
    // A refused login setting goes to the settings file's log as well as to errors.
    login = ReadLoginSettings(state.AuthSetting, state.PassCommand, state.OAuthKeys, user);
  } catch (const ESendSettingError& e) {
    shell.LogLine("! " + ControlsToBlanks(e.what()));
    return refuse(e.what());
  }
  if (!login.OAuth)
    return refuse("the settings file " + state.SettingsFile +
                  " names no token service (OAuthProvider, OAuthClientId): there is nothing to "
                  "sign in to");
  TTokenService* service = nullptr;
  const std::shared_ptr<TTokenServiceSource> services = TTokenServiceSource::Module(*programPath);
  try {
    // Loading the module can throw for a missing or mismatched module; the reason becomes one
    // refusal line.
    service = &services->Get();
  } catch (const std::exception& e) {
    return refuse(std::string("OAuth cannot be used: ") + e.what());
  }
  const TTokenStore store(state.TokenFolder, state.SettingsFile);
  shell.LogLine("Sign-in : " + std::string(OAuthFlowName(login.OAuth->Flow)) + " sign-in for " +
                ControlsToBlanks(user) + " at " + login.OAuth->TokenUrl);
  // A browser opener is passed only when a display is available; otherwise SignIn gets an empty
  // function.
  const TSignIn signIn{*login.OAuth,
                       user,
                       store,
                       *service,
                       stop.Token(),
                       out,
                       errors,
                       inputFd,
                       DisplayAvailable() ? OpenInBrowser : std::function<void(const std::string&)>(),
                       [&shell](const std::string& text) { shell.LogLine(text); },
                       {}};
  return ExitCode(SignIn(signIn));
}

// Reading ends at end of input, on a read error, once the secret passes MaxSealedSecretBytes, or,
// on a terminal, at the first line end. For example, 65537 piped bytes stop the loop, and the size
// check below then refuses them.
int RunSealProgram(int inputFd, std::ostream& out, std::ostream& errors) {
  std::string secret;
  {
    const bool terminal = ::isatty(inputFd);
    if (terminal) errors << "Secret to seal (not shown), then Enter: " << std::flush;
    // The prompt is printed before echo goes off. The scope ends before any check prints, so echo
    // is back by then.
    const TNoEcho quiet(inputFd);
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(inputFd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      secret.append(buffer, static_cast<std::size_t>(n));
      if (secret.size() > static_cast<std::size_t>(MaxSealedSecretBytes)) break;
      // A terminal gives one line: the secret ends with it.
      if (terminal && secret.find('\n') != std::string::npos) break;
    }
    if (terminal) errors << std::endl;
  }
  // Only one final LF and then one CR are dropped, so "abc\r\n" becomes "abc"; any line break left
  // inside, as in piped multi-line input, is refused below.
  if (secret.ends_with("\n")) secret.pop_back();
  if (secret.ends_with("\r")) secret.pop_back();
  const auto fail = [&errors](TExitStatus status, const std::string& text) {
    errors << "quillet: " << text << std::endl;
    return ExitCode(status);
  };
  if (secret.size() > static_cast<std::size_t>(MaxSealedSecretBytes))
    return fail(TExitStatus::esUsage, Format("the secret is longer than %d bytes; nothing was sealed",
                                             MaxSealedSecretBytes));
  if (secret.empty())
    return fail(TExitStatus::esUsage, "no secret on standard input; nothing was sealed");
  if (std::any_of(secret.begin(), secret.end(), IsControlByte))
    return fail(TExitStatus::esUsage,
                "the secret holds a control character (a line break?); nothing was sealed");
  try {
    out << ProtectPassword(secret) << std::endl;
  } catch (const EPasswordProtectionError& e) {
    return fail(TExitStatus::esConfig, e.what());
  }
  // A stream that failed while the sealed text was written turns into esSoftware.
  return out ? 0 : ExitCode(TExitStatus::esSoftware);
}

}  // namespace quillet
