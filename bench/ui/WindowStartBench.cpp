// The window's start: from the exec of the program to the first map of its window on a private
// Xvfb display, the real program (no body, so it only shows the window) beside a plain Qt 6 window
// with the same widgets built by a small program of its own. The two start in turn, swapping
// which goes first each round, and the medians of each are reported with their ratio and the
// machine's load average (one minute) at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "PrivateDisplay.h"
#include "TempFolder.h"
#include "XDisplayClient.h"

#ifndef QUILLET_PROGRAM
#error "QUILLET_PROGRAM must name the quillet program"
#endif
#ifndef QUILLET_BARE_WINDOW
#error "QUILLET_BARE_WINDOW must name the plain Qt window's program"
#endif

namespace quillet {
namespace {

// Milliseconds from the start of argv to the first map of a top-level window; -1 when none came
// within 10 s. The program is killed then.
double StartToMap(const std::vector<std::string>& argv, const test::TChildOptions& options,
                  test::TXDisplayClient& display) {
  while (display.WaitForMap(0)) {
  }  // maps of an earlier run
  const auto start = std::chrono::steady_clock::now();
  test::TChildProcess program(argv, options);
  const bool mapped = display.WaitForMap(10000);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  program.Stop(0);
  // A moment for the server to clean up after it, outside the time.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return mapped ? took.count() : -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double LoadAverage() {
  double load = -1;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

void BM_WindowStartBesideABareQtWindow(benchmark::State& state) {
  test::TPrivateDisplay server;
  if (server.Name().empty()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  // Also keeps the server from resetting between the runs.
  test::TXDisplayClient display(server.Name());
  display.WatchMaps();
  // The program's copy in a folder of its own, with a settings file, as a user's first start
  // after a save.
  test::TTempFolder folder;
  std::filesystem::copy_file(QUILLET_PROGRAM, folder.File("quillet"));
  std::filesystem::copy_file(
      std::filesystem::path(QUILLET_PROGRAM).parent_path() / "quillet-window.so",
      folder.File("quillet-window.so"));
  folder.Write("quillet.Ini", "[Cfg]\r\n");
  test::TChildOptions options;
  options.Environment = {"DISPLAY=" + server.Name(), "XDG_DATA_HOME=" + folder.File("data")};
  const std::vector<std::string> quillet = {folder.File("quillet")};
  const std::vector<std::string> bare = {QUILLET_BARE_WINDOW};

  std::vector<double> quilletMs, bareMs;
  bool quilletFirst = true;
  for (auto _ : state) {
    for (const bool runQuillet : {quilletFirst, !quilletFirst}) {
      const double ms = StartToMap(runQuillet ? quillet : bare, options, display);
      if (ms < 0) {
        state.SkipWithError(runQuillet ? "the window did not appear" : "the bare window did not appear");
        return;
      }
      (runQuillet ? quilletMs : bareMs).push_back(ms);
    }
    quilletFirst = !quilletFirst;
  }
  state.counters["quillet_ms"] = Median(quilletMs);
  state.counters["bare_qt_ms"] = Median(bareMs);
  state.counters["ratio"] = Median(quilletMs) / Median(bareMs);
  state.counters["load_1min"] = LoadAverage();
}
BENCHMARK(BM_WindowStartBesideABareQtWindow)->Iterations(31)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quillet
