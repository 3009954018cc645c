#pragma once
// What the benchmarks of whole runs share: a folder for a run's files, and a run of a program as
// a child process with what it cost. Each run's CPU time (user + system) comes from wait4, its
// wall time from the clock around spawn and wait; its peak RSS from a small process between
// (RunMeasured.cpp), as a child's peak RSS would count the benchmark's own memory at the spawn.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef RUN_MEASURED
#error "RUN_MEASURED must name the program that measures a run's peak memory"
#endif

namespace quillet::bench {

inline const char* const Msmtp = "/usr/bin/msmtp";

// A folder of its own for the runs, removed with the object.
class TRunFolder {
 public:
  TRunFolder() {
    char name[] = "/tmp/quillet-bench-run-XXXXXX";
    if (!::mkdtemp(name)) throw std::runtime_error("mkdtemp");
    Path_ = name;
  }
  ~TRunFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Path_, ignored);
  }
  std::string File(const std::string& name) const { return Path_ + "/" + name; }
  void Write(const std::string& name, const std::string& text, mode_t mode = 0600) const {
    std::ofstream(File(name), std::ios::binary) << text;
    ::chmod(File(name).c_str(), mode);
  }

 private:
  std::string Path_;
};

struct TUsage {
  int ExitStatus = -1;
  double WallMs = 0;
  double CpuMs = 0;
  long PeakRssKb = 0;
};

// Runs argv with the environment env, standard input from a pipe that is given input (nullptr:
// /dev/null), standard output and error to /dev/null; its usage once it has ended. Its peak RSS
// only with report, the file through which the process between reports the run.
inline TUsage Measure(std::vector<std::string> argv, const std::vector<std::string>& env,
               const std::string* input, const std::string& report = "") {
  if (!report.empty()) argv.insert(argv.begin(), {std::string(RUN_MEASURED), report});
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeEnds[2] = {-1, -1};
  if (input != nullptr) {
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args, envs;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envs.push_back(const_cast<char*>(e.c_str()));
  envs.push_back(nullptr);
  pid_t pid = -1;
  const auto started = std::chrono::steady_clock::now();
  const int failed = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envs.data());
  posix_spawn_file_actions_destroy(&actions);
  if (input != nullptr) {
    ::close(pipeEnds[0]);
    for (size_t done = 0; failed == 0 && done < input->size();) {
      const ssize_t n = ::write(pipeEnds[1], input->data() + done, input->size() - done);
      if (n <= 0) break;  // the child stopped reading; its status tells
      done += static_cast<size_t>(n);
    }
    ::close(pipeEnds[1]);
  }
  TUsage usage;
  if (failed != 0) return usage;
  int status = 0;
  rusage r{};
  if (::wait4(pid, &status, 0, &r) != pid) return usage;
  usage.WallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  usage.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  usage.CpuMs = (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 +
                (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
  if (!report.empty()) {
    long long cpuUs = 0;
    usage.ExitStatus = -1;
    std::ifstream(report) >> usage.ExitStatus >> usage.PeakRssKb >> cpuUs;
    usage.CpuMs = static_cast<double>(cpuUs) / 1e3;
  }
  return usage;
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

inline bool MsmtpMissing(benchmark::State& state) {
  if (::access(Msmtp, X_OK) == 0) return false;
  state.SkipWithError("msmtp is not installed");
  return true;
}

}  // namespace quillet::bench
