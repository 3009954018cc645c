#pragma once
// What the benchmark programs share: their input data and how they report a rate, so that the
// figures of different programs compare.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

namespace quillet::bench {

// size pseudo-random bytes, the same in every run.
inline std::string RandomBytes(size_t size) {
  std::mt19937_64 gen(42);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
  return bytes;
}

// Reports bytesPerIteration for every iteration, as bytes processed and as "MB/s".
inline void SetRate(benchmark::State& state, size_t bytesPerIteration) {
  const double bytes = static_cast<double>(bytesPerIteration) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

// A new file under /tmp holding bytes, removed with the object.
class TBenchFile {
 public:
  explicit TBenchFile(const std::string& bytes) {
    char name[] = "/tmp/quillet-bench-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp");
    Path_ = name;
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (!written) throw std::runtime_error("write " + Path_);
  }
  ~TBenchFile() { ::unlink(Path_.c_str()); }
  TBenchFile(const TBenchFile&) = delete;
  TBenchFile& operator=(const TBenchFile&) = delete;

  const std::string& Path() const { return Path_; }

 private:
  std::string Path_;
};

}  // namespace quillet::bench
