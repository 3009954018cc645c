#pragma once
// The settings window lives in a module of its own (it carries the GUI toolkit), loaded only when
// a window is about to be shown, so a run without one never loads the toolkit. The program hands
// the module one versioned interface: the module constructs no class of the core and needs no
// symbol of the program. It calls the program only through the virtual functions below (and what
// is inline in the headers it includes), so the program exports nothing for it.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/QuilletForm.h"

namespace quillet {

// Raised whenever a table or a class of this interface changes: a module of another version is
// not used.
inline constexpr int WindowInterfaceVersion = 2;

// The shell's timer: the window calls TWindowShell::tmr1Timer this often.
inline constexpr int TickIntervalMs = 300;

// The program's logic behind the window, as the window drives it: each of the window's handlers
// forwards to one of these, on the window's thread. Made by TWindowHost::MakeShell.
//
// What an attempt reports reaches the window through the form it was made over (see
// TQuilletForm): its log lines through AddLogLine, the status texts of the three status panels
// (the attempt count is panel 2's) through SetPanelText, all on the window's thread. The attempt
// itself runs on a worker thread of the shell's, which touches no widget: it hands its lines and
// its end to the window's thread through TQuilletForm::QueueCall, which the window implements
// with the toolkit's queued calls. The window must ask the host's stop before it lets the shell
// go, so that an attempt under way ends at once.
class TWindowShell {
 public:
  virtual ~TWindowShell() = default;

  // Reads the settings into the form and logs the launch; false when the start failed (nothing
  // logged then), and the window's run is to end without an attempt.
  virtual bool StartUp() = 0;
  // "Save Settings". Throws (a std::exception with a one-line message) when the settings cannot
  // be saved; the file is then as it was.
  virtual void SaveSettings() = 0;
  // The timer's tick: status panels, a due attempt, the scheduled close.
  virtual void tmr1Timer() = 0;
  // "Test Send".
  virtual void Button1Click() = 0;
  // The close query: canClose is cleared unless the close sequence has run.
  virtual void FormCloseQuery(bool& canClose) = 0;
  // An error that no handler caught reached the event loop.
  virtual void ApplicationEvents1Exception(const std::string& message) = 0;
  // The window is going: no settings are written any more.
  virtual void FormDestroy() = 0;
  // The run's exit status once the event loop has ended.
  virtual int ExitStatus() const = 0;
};

// What the program hands the module for one run of the window. Made by the program before it
// loads the module; lives as long as the module's run.
class TWindowHost {
 public:
  virtual ~TWindowHost() = default;

  // The shell over form, which must outlive it. Called once the form's fields exist.
  virtual std::unique_ptr<TWindowShell> MakeShell(TQuilletForm& form) = 0;

  // Asks the run's stop, as SIGINT and SIGTERM do: no attempt starts any more and one under way
  // ends. The window's close asks it before the shell's close query.
  virtual void RequestStop() = 0;
  // Readable once the run's stop has been asked (by a signal, say), for the window's event loop
  // to watch; -1 when no stop can come.
  virtual int StopWakeFd() const = 0;

  // The toolkit platform that the display check found answering ("xcb", "wayland", or
  // QT_QPA_PLATFORM as it stands); empty: the toolkit's own choice.
  virtual std::string Platform() const = 0;
  // The display check's connection to the X server, now the caller's, which closes it once its
  // toolkit has made its own connection: a server with no other client resets when its last
  // client goes, and the toolkit's connect would race that. -1 when there is none (later calls
  // too).
  virtual int TakeDisplayConnection() = 0;

  // Says on standard error that the start failed, so nothing was sent.
  virtual void ReportStartFailure() = 0;
};

// What the module's one entry returns. Version comes first and stays first in every version: the
// program reads it before anything else.
struct TWindowModuleTable {
  int Version;
  // The window's event loop over a shell from host, sending the host's body when it has one and
  // closing when the stop is asked; returns the exit status. programName is argv[0].
  int (*Run)(TWindowHost& host, char* programName);
};

// The module's file name and its one entry point:
//   extern "C" const TWindowModuleTable* quillet_window_module();
inline constexpr char WindowModuleFile[] = "quillet-window.so";
inline constexpr char WindowModuleEntry[] = "quillet_window_module";
using TWindowModuleEntry = const TWindowModuleTable* (*)();

// A module that is there and loads, but was built for another version of the interface.
class EWindowModuleVersion : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the module is looked for, in order: beside the program, then in the installed tree's
// lib/quillet folder next to the program's bin folder.
std::vector<std::string> WindowModuleCandidates(const std::string& programPath);

// The program's side of the module: loading it and checking it matches.
class TWindowModule {
 public:
  // Loads the first candidate that exists (of WindowModuleCandidates) and checks its interface
  // version. Throws EWindowModuleVersion ("the window module <path> has interface version N,
  // this program needs M") for a module of another version, and std::runtime_error with a
  // one-line reason when none exists, it cannot be loaded or it lacks the entry.
  static std::unique_ptr<TWindowModule> Load(const std::string& programPath);
  // The module stays loaded: the toolkit does not support being unloaded.
  ~TWindowModule() = default;
  TWindowModule(const TWindowModule&) = delete;
  TWindowModule& operator=(const TWindowModule&) = delete;

  int Run(TWindowHost& host, char* programName) const { return Table_.Run(host, programName); }

 private:
  explicit TWindowModule(const TWindowModuleTable& table) : Table_(table) {}
  const TWindowModuleTable& Table_;
};

}  // namespace quillet
