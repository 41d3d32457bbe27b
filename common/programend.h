#pragma once
// The close path's end, once the main window has gone.
#include <chrono>

namespace ZUMO {

// Stops the workers and waits for them at most `bound`, then releases the
// shared state. A worker still running then waits on something it does not
// leave: the log names it and is flushed, and the process ends here with
// `exitCode`, without its static destructors (that worker may still use
// what they destroy). GUI thread.
void EndWorkersAndReleaseSharedState(std::chrono::milliseconds bound, int exitCode);

} // namespace ZUMO
