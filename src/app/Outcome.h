#pragma once
// How an attempt ended and how the program ends: the exit statuses follow sysexits.h, from one
// table that the usage text, the manual page and the tests read.

#include <array>
#include <string>

namespace quillet {

enum class TExitStatus {
  esDelivered = 0,     // every recipient has the message, standard input held nothing to
                       // send, or the settings window was closed
  esUsage = 64,        // wrong use: no body where no window can be shown, an unknown option
  esDataError = 65,    // the body on standard input is too large
  esUnavailable = 69,  // refused for good: some or all recipients, or the message
  esSoftware = 70,     // an internal failure: the program could not start
  esTempFail = 75,     // still failing after the last attempt, or stopped before every
                       // recipient had the message
  esNoPermission = 77, // the login was refused
  esConfig = 78,       // a setting or the settings file is missing, unreadable or invalid
};

constexpr int ExitCode(TExitStatus status) { return static_cast<int>(status); }

struct TExitStatusRow {
  TExitStatus Status;
  const char* When;  // one line for the usage text and the manual page
};

inline constexpr std::array<TExitStatusRow, 8> ExitStatusTable = {{
    {TExitStatus::esDelivered,
     "every recipient has the message, standard input held nothing to send, or the settings "
     "window was closed"},
    {TExitStatus::esUsage, "wrong use: an unknown option, or no body where no window can be shown"},
    {TExitStatus::esDataError, "the body on standard input is over 10 MiB"},
    {TExitStatus::esUnavailable, "the server refused the message or some recipients for good"},
    {TExitStatus::esSoftware, "an internal failure: the program could not start"},
    {TExitStatus::esTempFail,
     "still failing after the last attempt, or stopped before every recipient had the message"},
    {TExitStatus::esNoPermission, "the server refused the login"},
    {TExitStatus::esConfig, "a setting or the settings file is missing, unreadable or invalid"},
}};

// How one attempt ended, for the schedule: whether another attempt may help.
enum class TAttemptOutcome {
  aoDelivered,     // every recipient has the message now
  aoTemporary,     // failed for now (the network, a time-out, a 4xx reply): try again later
  aoRefused,       // refused for good (a 5xx reply): no further attempt
  aoLoginRefused,  // the login was refused for good: no further attempt
  aoSettingError,  // no attempt can be made with the settings: none is
  aoStopped,       // the program was asked to close
};

struct TAttemptResult {
  TAttemptOutcome Outcome = TAttemptOutcome::aoTemporary;
  // The message's recipients, and how many of them have it after this attempt (this one's and
  // the earlier attempts' deliveries together).
  int Recipients = 0;
  int Delivered = 0;
  // How many recipients were refused for good, by this attempt or earlier ones.
  int Refused = 0;
  // What this attempt itself was for and did: the recipients still waiting when it began (all of
  // them at a run's first attempt), and how many of those have the message from it.
  int Tried = 0;
  int DeliveredNow = 0;
  // The server it went to, as host:port ("[2001:db8::1]:25" for an IPv6 address); empty when the
  // settings named none it could use.
  std::string Server{};
  // The user whose login the server refused, with aoLoginRefused.
  std::string LoginUser{};

  // Whether every recipient has the message.
  explicit operator bool() const { return Outcome == TAttemptOutcome::aoDelivered; }
  // Whether the schedule ends with this attempt.
  bool Final() const {
    return Outcome != TAttemptOutcome::aoTemporary && Outcome != TAttemptOutcome::aoStopped;
  }
};

}  // namespace quillet
