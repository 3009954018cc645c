#pragma once
// Work that cannot be stopped (the system's resolver) run on a thread of its own, waited for by a
// deadline and the stop: a wait that gives up leaves the work to finish there and drop its result.

#include <functional>

#include "platform/Deadline.h"
#include "platform/StopToken.h"

namespace quillet {

// Starts work on a detached thread and waits until it has finished (true) or the deadline has
// passed (false). Raises EIdAttemptStopped as soon as stop is asked. work may outlive the call,
// so it must own what it uses; once true is returned, its writes are visible to the caller.
// Raises EIdSocketError when no thread or descriptor can be had.
bool RunDetachedWithin(std::function<void()> work, const TDeadline& deadline,
                       const TStopToken& stop);

}  // namespace quillet
