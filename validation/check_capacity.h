#pragma once

namespace vorsa {

// How many checks may be out at once: what the process's open-file limit allows (the soft
// limit raised to the hard one first), less the descriptors the rest of the process keeps
// open (standard streams, the event loop, curl's wake-up, the run folder, harvest downloads),
// at most kMaxChecksInFlight.
inline constexpr int kMaxChecksInFlight = 16384;
int checksInFlightAllowed();

// The checks out at once of a fast validation (vorsa-cli's default --jobs, the window's
// "快速验证"): as many as allowed, at most kFastChecksCap. A check in flight holds about 17 KB
// (bench_cli: peak 37, 55 and 90 MB at 1,024, 2,048 and 4,096 checks that never get an
// answer), so this stays under 100 MB for the checks and leaves room for a table of a million
// rows within 200 MB.
inline constexpr int kFastChecksCap = 4096;
int fastChecksInFlight();

}  // namespace vorsa
