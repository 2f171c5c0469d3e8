#pragma once

#include <atomic>

namespace vorsa {

// The first SIGINT or SIGTERM sets stop, so that the program stops starting work, finishes what
// is under way and writes what it has; a second one ends the process at once with exit status
// secondExitCode. Installed without SA_RESTART: a read that waits for a terminal returns and
// its caller sees the flag. stop must live until the process ends.
void installStopSignals(std::atomic<bool>& stop, int secondExitCode);

}  // namespace vorsa
