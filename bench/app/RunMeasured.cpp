// Runs a program and reports its exit status, CPU time and peak resident memory, for the
// program benchmark. A child's peak RSS counts the memory of the process that spawned it (the
// kernel keeps the larger of the two across exec), so the benchmark, which holds whole message
// bodies, spawns this small process, which spawns the program.
//
//   bench_run_measured REPORT PROGRAM [ARGUMENT]...
// writes "<exit status> <peak RSS in kB> <user + system CPU in microseconds>" to the file REPORT.
// Standard input, output and error are the program's.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[2], nullptr, nullptr, argv + 2, environ) != 0) return 2;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return 2;
  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) return 2;
  const long long cpuUs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL +
                          usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
  std::fprintf(report, "%d %ld %lld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1,
               usage.ru_maxrss, cpuUs);
  return std::fclose(report) == 0 ? 0 : 2;
}
