// A whole unattended send of the program's usual message (no display, AUTH LOGIN, to an SMTP peer
// on 127.0.0.1), in CPU time and peak resident memory of the process, beside msmtp sending the
// same message to the same peer in the same run.
//
// Each run is a child process; wait4 gives its CPU time (user + system) and its peak RSS. The
// quillet run also waits a second before its attempt and five after it, as it always does; that
// costs it no CPU time. Compare the counters "cpu_ms" and "peak_rss_kB" of the two benchmarks.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SmtpSink.h"

#ifndef QUILLET_PROGRAM
#error "QUILLET_PROGRAM must name the quillet program"
#endif

extern char** environ;

namespace quillet {
namespace {

const char* const Msmtp = "/usr/bin/msmtp";

// The usual message as it goes out: what msmtp is given to send.
const std::string UsualMessage =
    "From: from@bench.test\r\nSubject: Test\r\nTo: to@bench.test\r\n"
    "Date: Sun, 13 Dec 2026 06:55:01 +0100\r\nX-Mailer: agent\r\n\r\nhello world\r\n";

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
  double CpuMs = 0;
  long PeakRssKb = 0;
};

// Runs argv with the environment env and standard input from inputFile (empty: /dev/null),
// standard output and error to /dev/null; its usage once it has ended.
TUsage Measure(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& inputFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inputFile.empty() ? "/dev/null" : inputFile.c_str(),
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args, envs;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envs.push_back(const_cast<char*>(e.c_str()));
  envs.push_back(nullptr);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envs.data());
  posix_spawn_file_actions_destroy(&actions);
  TUsage usage;
  if (failed != 0) return usage;
  int status = 0;
  rusage r{};
  if (::wait4(pid, &status, 0, &r) != pid) return usage;
  usage.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  usage.CpuMs = (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 +
                (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
  usage.PeakRssKb = r.ru_maxrss;
  return usage;
}

// Runs measure once per iteration; reports the mean CPU time and the largest peak RSS.
template <class TRun>
void Report(benchmark::State& state, const bench::TSmtpSink& sink, TRun measure) {
  double cpuMs = 0;
  long peakRssKb = 0;
  for (auto _ : state) {
    const int accepted = sink.Accepted();
    const TUsage usage = measure();
    if (usage.ExitStatus != 0 || sink.Accepted() != accepted + 1) {
      state.SkipWithError("the send failed");
      return;
    }
    cpuMs += usage.CpuMs;
    peakRssKb = std::max(peakRssKb, usage.PeakRssKb);
  }
  state.counters["cpu_ms"] = cpuMs / static_cast<double>(state.iterations());
  state.counters["peak_rss_kB"] = static_cast<double>(peakRssKb);
}

void BM_QuilletHeadlessSend(benchmark::State& state) {
  bench::TSmtpSink sink;
  TRunFolder folder;
  std::filesystem::copy_file(QUILLET_PROGRAM, folder.File("quillet"));
  folder.Write("quillet.Ini", "[Cfg]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(sink.Port()) +
                                  "\r\nUser=bench\r\nPass=bench-password\r\nFrom=from@bench.test\r\n"
                                  "To=to@bench.test\r\nSubj=Test\r\n");
  // No display: the unattended run, as under cron.
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + folder.File(""),
                                        "XDG_DATA_HOME=" + folder.File("data"), "LANG=C.UTF-8"};
  Report(state, sink, [&] { return Measure({folder.File("quillet"), "hello", "world"}, env, ""); });
}
BENCHMARK(BM_QuilletHeadlessSend)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

void BM_MsmtpSend(benchmark::State& state) {
  if (::access(Msmtp, X_OK) != 0) {
    state.SkipWithError("msmtp is not installed");
    return;
  }
  bench::TSmtpSink sink;
  TRunFolder folder;
  folder.Write("msmtprc", "account default\nhost 127.0.0.1\nport " + std::to_string(sink.Port()) +
                              "\ndomain bench.test\ntls off\nauth login\nuser bench\n"
                              "password bench-password\nfrom from@bench.test\n");
  folder.Write("message", UsualMessage);
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + folder.File(""),
                                        "LANG=C.UTF-8"};
  Report(state, sink, [&] {
    return Measure({Msmtp, "-C", folder.File("msmtprc"), "to@bench.test"}, env,
                   folder.File("message"));
  });
}
BENCHMARK(BM_MsmtpSend)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace quillet
