#include "stop_signals.h"

#include <signal.h>
#include <unistd.h>

namespace vorsa {

namespace {

std::atomic<bool>* g_stop = nullptr;
volatile sig_atomic_t g_signals = 0;
volatile sig_atomic_t g_secondExitCode = 130;

void onStopSignal(int) {
    if (g_signals != 0)
        ::_exit(g_secondExitCode);
    g_signals = 1;
    if (g_stop)
        g_stop->store(true);
}

}  // namespace

void installStopSignals(std::atomic<bool>& stop, int secondExitCode) {
    g_stop = &stop;
    g_secondExitCode = secondExitCode;
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace vorsa
