// Failover of the watch, timed by hand (never part of a test run): the time from the death
// of the proxy in force to the desktop on a working one, with the program's own interval
// (60 s unless given). The proxy in force is a real tinyproxy that dies in one of two ways:
// killed (its port refuses connections at once) or stopped with SIGSTOP (the kernel still
// accepts connections, nothing answers: each check waits for the whole receive timeout). The
// other row is a forwarding sandbox proxy. Each death comes either just after a check passed
// (the longest wait for the next tick) or half an interval later.
//
// Usage: bench_guard [--interval S] [--receive-timeout MS]   (about 7 minutes at 60 s)
#include "platform/check_settings.h"
#include "platform/codec.h"
#include "platform/hosts_config.h"
#include "sandbox/sandbox.h"
#include "sysproxy/proxy_guard.h"
#include "sysproxy/system_proxy.h"
#include "tests/support/fake_host.h"
#include "tests/support/tinyproxy.h"
#include "validation/ra_vinet_checker.h"

#include <QCoreApplication>
#include <QThread>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using vorsa::GuardEvent;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Runs the event loop until done() or the deadline.
bool pumpUntil(const std::function<bool()>& done, Clock::time_point deadline) {
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int intervalSeconds = vorsa::GuardSettings::kDefaultInterval;
    std::uint32_t receiveMs = 0;  // 0: the program's own (30 s)
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--interval") == 0)
            intervalSeconds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--receive-timeout") == 0)
            receiveMs = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
    }
    QCoreApplication app(argc, argv);
    char tmpl[] = "/tmp/vorsa-bench-guard-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::setenv("VORSA_INTERNET_SETTINGS", (dir + "/internet-settings.ini").c_str(), 1);
    if (receiveMs)
        vorsa::TRaVInetChecker::setReceiveTimeout(receiveMs);

    vorsa::sandbox::Options options;
    options.proxies = {{vorsa::sandbox::Behaviour::Forward}};
    vorsa::sandbox::Sandbox web(options);
    web.writeHostsIni(dir + "/hosts.ini");
    ::setenv("VORSA_HOSTS", (dir + "/hosts.ini").c_str(), 1);
    vorsa::reloadHosts();
    vorsa::reloadCheckSettings();
    const std::string backup = web.proxies().front().proxyString();

    vorsa::test::FakeHost host;
    host.pumpEvents = true;
    host.realPauses = true;  // the switch's three 100 ms steps count
    vorsa::ProxyGuard guard(host, vorsa::makeTimerTicker(), intervalSeconds);
    std::vector<GuardEvent> events;
    Clock::time_point lastPass, switched;
    guard.onEvent = [&](const GuardEvent& e) {
        events.push_back(e);
        if (e.kind == GuardEvent::Checked && e.passed)
            lastPass = Clock::now();
        if (e.kind == GuardEvent::Switched)
            switched = Clock::now();
    };
    const double checkTimeout = vorsa::TRaVInetChecker::checkTimeoutMs() / 1000.0;
    std::printf(
        "interval %d s, check timeout %.1f s, goal: under %.1f s (2 intervals + 1 check "
        "timeout)\n",
        intervalSeconds, checkTimeout, 2 * intervalSeconds + checkTimeout);

    struct Trial {
        const char* death;
        int signal;
        const char* when;
        double afterPass;  // seconds between the last passing check and the death
    };
    const Trial trials[] = {
        {"killed (refused)", SIGKILL, "just after a check", 0.5},
        {"killed (refused)", SIGKILL, "half an interval later", intervalSeconds / 2.0},
        {"stopped (silent)", SIGSTOP, "just after a check", 0.5},
        {"stopped (silent)", SIGSTOP, "half an interval later", intervalSeconds / 2.0},
    };
    double worst = 0;
    for (const Trial& t : trials) {
        vorsa::test::Tinyproxy inForce;
        if (!inForce.running()) {
            std::fprintf(stderr, "tinyproxy is not installed\n");
            return 1;
        }
        auto& g = host.grid();
        g.setGridRowCount(3);
        g.setCell(1, 1, "127.0.0.1");
        g.setCell(2, 1, std::to_string(inForce.port()));
        g.setCell(1, 2, backup.substr(0, backup.find(':')));
        g.setCell(2, 2, backup.substr(backup.find(':') + 1));
        for (int r = 1; r <= 2; ++r)
            g.setCell(5, r, vorsa::gbk::text("√"));
        host.selection = {1, 1};
        guard.watch(*vorsa::actstartExecute(host));

        // A passing check first, so that the death's place in the interval is known.
        events.clear();
        lastPass = {};
        const auto limit = Clock::now() + std::chrono::seconds(3 * intervalSeconds + 60);
        if (!pumpUntil([&] { return lastPass != Clock::time_point{}; }, limit)) {
            std::fprintf(stderr, "no passing check of the proxy in force\n");
            return 1;
        }
        const auto death = lastPass + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(t.afterPass));
        pumpUntil([] { return false; }, death);
        ::kill(inForce.pid(), t.signal);
        const auto died = Clock::now();
        switched = {};
        if (!pumpUntil([&] { return switched != Clock::time_point{}; }, limit)) {
            std::fprintf(stderr, "no switch\n");
            return 1;
        }
        const double s = seconds(switched - died);
        worst = std::max(worst, s);
        std::printf("%-17s %-23s -> desktop on %s after %6.1f s (%s)\n", t.death, t.when,
                    vorsa::getproxy().c_str(), s, vorsa::getproxy() == backup ? "ok" : "WRONG");
        std::fflush(stdout);
        guard.stop();
        if (t.signal == SIGSTOP)
            ::kill(inForce.pid(), SIGCONT);
    }
    std::printf("longest: %.1f s (goal: under %.1f s)\n", worst,
                2 * intervalSeconds + checkTimeout);
    [[maybe_unused]] int rc = std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
