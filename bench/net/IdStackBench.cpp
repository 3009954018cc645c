// Address-text parsing runs for every connect; this keeps an eye on its cost.
#include <benchmark/benchmark.h>

#include "net/IdStack.h"

namespace quillet {
namespace {

void BM_LookupHostOfAddressText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(LookupHost("192.168.100.200"));
}
BENCHMARK(BM_LookupHostOfAddressText);

}  // namespace
}  // namespace quillet
