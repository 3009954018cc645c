#pragma once
// Whether the program has been asked to stop (SIGINT, SIGTERM, the window's close). One flag
// for the whole process, so that every wait of a send attempt, however deep in the connection,
// can look at it and give up within a moment.

namespace quillet {

// Sets the flag. Safe inside a signal handler.
void RequestStop() noexcept;
bool StopRequested() noexcept;
// A new run starts without a request.
void ClearStopRequest() noexcept;

// How often a wait looks at the flag, in milliseconds: a stopped attempt ends well within a
// second.
constexpr int StopCheckMs = 100;

}  // namespace quillet
