#pragma once

#include "sysproxy/system_proxy.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorsa {

class MainHost;
class TRaVInetChecker;

// What drives the watch: calls onTick every intervalMs from the main thread's event loop until
// stopped. The real one is a QTimer; tests fire the ticks by hand.
class GuardTicker {
public:
    virtual ~GuardTicker() = default;
    virtual void start(int intervalMs, std::function<void()> onTick) = 0;
    virtual void stop() = 0;
};
std::unique_ptr<GuardTicker> makeTimerTicker();

// The [guard] section of the hosts files: interval= seconds between two checks of the proxy
// in force, 0 to watch nothing. A value that is no whole number 0..86400 is refused (with a
// message in problems) and the default kept.
struct GuardSettings {
    static constexpr int kDefaultInterval = 60;
    static constexpr int kMaxInterval = 86400;
    int intervalSeconds = kDefaultInterval;
    std::vector<std::string> problems;  // GBK, one line per refused value
};
GuardSettings makeGuardSettings(const std::string* interval);
GuardSettings guardSettings();  // read from the hosts files on every call

// What the watch did, for the terminal's log lines and for tests.
struct GuardEvent {
    enum Kind {
        Checked,   // the proxy in force was checked: passed says how it went
        Switched,  // proxy died, taken is in force now
        NoneLeft,  // proxy died and no other row passed: it stays in force
    };
    Kind kind = Checked;
    std::string proxy;  // "ip:port" of the proxy in force (the dead one)
    std::string taken;  // Switched: "ip:port" of the one that took over
    bool passed = false;
};

// Keeps the desktop on a working proxy: while a proxy this program set is in force, it is
// checked every interval with the validation's check (prepareProxyCheck and StartCheck of
// TRaVInetChecker: the same page, marker, body window, user agent and timeouts). A failed
// check is confirmed by a second one at once; after two failures in a row the desktop goes to
// the first other row of the grid marked "√" that passes a fresh check (the grid order after
// a run is the order of speed), through the switch of "启用代理", and the first panel says
// which proxy died and which took over. When no row passes, the dead proxy stays in force,
// the first panel says so (once, until the proxy passes again or another takes over) and the
// watch goes on: the user may be offline.
//
// Everything runs on the main thread: the ticks, the completions and the switch. No check
// starts while Busy is set (a harvest or a validation run is under way): a tick then does
// nothing, and a failover that meets Busy between two checks is given up and started afresh
// at a later tick. The watch ends with stop() (禁用代理, 恢复原代理设置, the close; the proxy
// stays in force), and when the desktop's proxy is no longer the one it watches (another
// program or the user changed it).
class ProxyGuard {
public:
    ProxyGuard(MainHost& host, std::unique_ptr<GuardTicker> ticker, int intervalSeconds);
    ~ProxyGuard();
    ProxyGuard(const ProxyGuard&) = delete;
    ProxyGuard& operator=(const ProxyGuard&) = delete;

    // "自动切换失效代理": off stops the ticks (a check out is dropped); on resumes the watch of
    // a proxy still in force.
    void setEnabled(bool on);
    bool enabled() const { return m_enabled; }
    int intervalSeconds() const { return m_intervalSeconds; }
    // The connect limit and the whole limit of each check, where the list was validated with
    // limits of its own (vorsa-cli's --connect-timeout and --timeout); by default the
    // checker's.
    void setCheckLimits(std::uint32_t connectMs, std::uint32_t wholeMs) {
        m_connectMs = connectMs;
        m_wholeMs = wholeMs;
    }

    // The program has made p the desktop's proxy (启用代理, or the terminal's guard command):
    // watch it from now on, the first check one interval later.
    void watch(const RowProxy& p);
    // No proxy of ours is watched any more; checks out are dropped.
    void stop();

    // The proxy watched, nullopt when none.
    const std::optional<RowProxy>& inForce() const { return m_inForce; }
    // The ticks run (a proxy is watched, the watch is on and the interval is not 0).
    bool ticking() const { return m_ticking; }

    // Called by the ticker.
    void tick();

    // Called after each step the watch took (never from inside the switch).
    std::function<void(const GuardEvent&)> onEvent;

    // At most this many candidate checks are out at once during a failover.
    static constexpr int kParallelCandidates = 4;

private:
    enum class Phase { Idle, Checking, Failover, Switching };
    struct Candidate {
        RowProxy proxy;
        TRaVInetChecker* checker = nullptr;  // while out
        enum State { Waiting, Out, Failed, Passed } state = Waiting;
    };

    void updateTicker();
    void checkInForce();
    void inForceChecked(bool passed);
    void startFailover();
    void fillFailover();
    void candidateChecked(std::size_t index, bool passed);
    void decideFailover();
    void switchTo(const RowProxy& next);
    void noneLeft();
    void abandon();
    // Starts a check of p; the completion comes to done with the generation it was started in.
    TRaVInetChecker* startCheck(const RowProxy& p, std::function<void(bool)> done);
    void retire(TRaVInetChecker* checker);
    void sweep();
    void report(const GuardEvent& e);

    MainHost& m_host;
    std::unique_ptr<GuardTicker> m_ticker;
    int m_intervalSeconds;
    bool m_enabled = true;
    bool m_ticking = false;
    std::uint32_t m_connectMs = 0;  // 0: the checker's own limits
    std::uint32_t m_wholeMs = 0;
    std::optional<RowProxy> m_inForce;
    Phase m_phase = Phase::Idle;
    int m_failures = 0;
    bool m_noneLeftSaid = false;
    // Bumped whenever what is under way is dropped: completions of an older generation do
    // nothing.
    std::uint64_t m_generation = 0;
    std::vector<Candidate> m_candidates;
    std::vector<std::unique_ptr<TRaVInetChecker>> m_checkers;  // started, result not yet used
    // Done with, but maybe on the stack (a completion handler): destroyed at a safe point.
    std::vector<std::unique_ptr<TRaVInetChecker>> m_retired;
    int m_handlerDepth = 0;
};

}  // namespace vorsa
