#pragma once
// The settings window lives in a module of its own (it carries the GUI toolkit), loaded only when
// a window is about to be shown, so a run without one never loads the toolkit. The module takes
// the core from the program that loads it: there is one copy of the core in the process.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/StopToken.h"

namespace quillet {

// The module's file name, and its entry points (extern "C"):
//   bool quillet_window_probe(std::string* whyNot)
//     true when a window can really be shown; otherwise false with the reason. Starts no toolkit.
//   int quillet_window_run(char* programName, const std::string* body,
//                          const std::string* settingsFile, const TStopSource* stop)
//     the window's event loop over the shell, sending body when it is not empty, with the
//     settings of settingsFile when it is not empty (else the usual file), closing when stop is
//     asked; returns the exit status. Call only after a successful probe.
inline constexpr char WindowModuleFile[] = "quillet-window.so";
using TWindowProbeEntry = bool (*)(std::string* whyNot);
using TWindowRunEntry = int (*)(char* programName, const std::string* body,
                                const std::string* settingsFile, const TStopSource* stop);

// Where the module is looked for, in order: beside the program, then in the installed tree's
// lib/quillet folder next to the program's bin folder.
std::vector<std::string> WindowModuleCandidates(const std::string& programPath);

class TWindowModule {
 public:
  // Loads the first candidate that exists (of WindowModuleCandidates). Throws std::runtime_error
  // with a one-line reason when none exists or it cannot be loaded or lacks an entry point.
  static std::unique_ptr<TWindowModule> Load(const std::string& programPath);
  // The module stays loaded: the toolkit does not support being unloaded.
  ~TWindowModule() = default;
  TWindowModule(const TWindowModule&) = delete;
  TWindowModule& operator=(const TWindowModule&) = delete;

  // Nothing when a window can be shown, else why not.
  std::optional<std::string> WhyNoWindow() const;
  int Run(char* programName, const std::string& body, const std::string& settingsFile,
          const TStopSource& stop) const;

 private:
  TWindowModule(TWindowProbeEntry probe, TWindowRunEntry run) : Probe_(probe), Run_(run) {}
  TWindowProbeEntry Probe_;
  TWindowRunEntry Run_;
};

}  // namespace quillet
