#pragma once

// Running a program as a child and measuring it honestly, for the end-to-end benchmarks.

#include <sys/time.h>

#include <string>
#include <vector>

namespace vorsa::bench {

struct ChildResult {
    int status = -1;  // exit code, -1 when it did not exit normally
    double seconds = 0;
    double cpuSeconds = 0;
    double sysSeconds = 0;  // the kernel's share of cpuSeconds
    long maxRssKb = 0;      // the child's own peak resident memory (ru_maxrss)
};

// Forks the small process that starts every later child. Call it before the benchmark grows:
// a child's ru_maxrss also counts the memory of the process it was spawned from (the kernel
// records the old address space's peak at exec), and a benchmark grows by hundreds of MB of
// sandboxes. Without it, runChild spawns from this process.
void startSpawner();

// Runs args (args[0] a path) with stdout going to stdoutPath and VORSA_HOSTS as it is set in
// this process now; the rest of the environment is the one startSpawner() saw. Waits for it.
// BENCH_CLI_WRAP="perf record -g -o FILE" (words split at blanks) runs it under a profiler.
ChildResult runChild(std::vector<std::string> args, const std::string& stdoutPath);

double seconds(const timeval& tv);
// CPU seconds of this whole process (every thread: the sandboxes', and a floor's when it runs).
double processCpuSeconds();
// The non-empty lines of a file.
std::vector<std::string> readLines(const std::string& path);

}  // namespace vorsa::bench
