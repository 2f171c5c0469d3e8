#pragma once

namespace vorsa {

// How many checks may be out at once: what the process's open-file limit allows (the soft
// limit raised to the hard one first), less the descriptors the rest of the process keeps
// open (standard streams, the event loop, curl's wake-up, the run folder, harvest downloads),
// at most kMaxChecksInFlight.
inline constexpr int kMaxChecksInFlight = 16384;
int checksInFlightAllowed();

// The checks out at once of a fast validation (vorsa-cli's default --jobs, the window's
// "快速验证"): as many as allowed, at most kFastChecksCap. A real list is mostly dead: a proxy
// whose SYN is never answered holds its slot for the 3 s connect limit, one that accepts and
// stays silent for the whole 33 s. bench_real_list's 50,000 (70% unanswered SYNs, 5% silent)
// take 72 s at 4,096 in flight and 48 s at 8,192, and the last silent checks always add their
// 33 s after the final start. A check in flight holds about 14 KB (vorsa-cli's peak on those
// 50,000: 81 MB at 4,096, 139 MB at 8,192), so this stays under 200 MB with a list of that size.
inline constexpr int kFastChecksCap = 8192;
int fastChecksInFlight();

}  // namespace vorsa
