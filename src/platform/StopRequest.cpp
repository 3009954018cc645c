#include "platform/StopRequest.h"

#include <atomic>

namespace quillet {
namespace {

// Lock-free, so a signal handler may set it while any thread reads it.
std::atomic<bool> Requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void RequestStop() noexcept { Requested.store(true, std::memory_order_relaxed); }

bool StopRequested() noexcept { return Requested.load(std::memory_order_relaxed); }

void ClearStopRequest() noexcept { Requested.store(false, std::memory_order_relaxed); }

}  // namespace quillet
