#include "sysproxy/proxy_guard.h"

#include "platform/check_settings.h"
#include "platform/codec.h"
#include "platform/hosts_config.h"
#include "platform/internet_settings.h"
#include "table/main_host.h"
#include "validation/ra_vinet_checker.h"

#include <QTimer>

#include <algorithm>
#include <set>

namespace vorsa {

namespace {

class TimerTicker : public GuardTicker {
public:
    void start(int intervalMs, std::function<void()> onTick) override {
        m_timer.stop();
        QObject::disconnect(m_connection);
        m_connection = QObject::connect(&m_timer, &QTimer::timeout, std::move(onTick));
        m_timer.start(intervalMs);
    }
    void stop() override { m_timer.stop(); }

private:
    QTimer m_timer;
    QMetaObject::Connection m_connection;
};

// A row's proxy is checked in the row's protocol, as the validation checked it.
void prepareCheck(TRaVInetChecker& checker, const RowProxy& p, const std::string& url) {
    prepareProxyCheck(checker, p.ip, p.port, url);
    checker.Protocol = p.protocol;
}

// Whether two ProxyServer texts send the web through the same proxy of the same kind, however
// the store writes it back ("h:03128" comes back as "h:3128").
bool sameProxy(const std::string& a, const std::string& b) {
    if (a == b)
        return true;
    const auto ra = proxyRoute(a, "http");
    const auto rb = proxyRoute(b, "http");
    if (!ra || !rb || isSocks(ra->protocol) != isSocks(rb->protocol))
        return false;
    const auto ea = parseProxyEntry(ra->entry);
    const auto eb = parseProxyEntry(rb->entry);
    return ea && eb && ea->host == eb->host && ea->port == eb->port;
}

struct HandlerDepth {
    int& depth;
    explicit HandlerDepth(int& d) : depth(d) { ++depth; }
    ~HandlerDepth() { --depth; }
};

}  // namespace

std::unique_ptr<GuardTicker> makeTimerTicker() {
    return std::make_unique<TimerTicker>();
}

GuardSettings makeGuardSettings(const std::string* interval) {
    GuardSettings s;
    if (!interval)
        return s;
    bool ok = !interval->empty() && interval->size() <= 5;
    int n = 0;
    for (const char c : *interval) {
        ok = ok && c >= '0' && c <= '9';
        if (ok)
            n = n * 10 + (c - '0');
    }
    if (ok && n <= GuardSettings::kMaxInterval)
        s.intervalSeconds = n;
    else
        s.problems.push_back(
            gbk::text("自动切换设置无效：interval 须是 0 到 86400 之间的整数（秒），已改用默认值"));
    return s;
}

GuardSettings guardSettings() {
    const auto interval = hostsFileValue("guard", "interval");
    return makeGuardSettings(interval ? &*interval : nullptr);
}

ProxyGuard::ProxyGuard(MainHost& host, std::unique_ptr<GuardTicker> ticker, int intervalSeconds)
    : m_host(host), m_ticker(std::move(ticker)), m_intervalSeconds(std::max(0, intervalSeconds)) {}

// Checkers still out go with the guard: their late results are dropped by the checker.
ProxyGuard::~ProxyGuard() {
    m_ticker->stop();
}

void ProxyGuard::updateTicker() {
    const bool want = m_inForce && m_enabled && m_intervalSeconds > 0;
    if (want && !m_ticking)
        m_ticker->start(m_intervalSeconds * 1000, [this] { tick(); });
    else if (!want && m_ticking)
        m_ticker->stop();
    m_ticking = want;
}

void ProxyGuard::setEnabled(bool on) {
    if (on == m_enabled)
        return;
    m_enabled = on;
    if (!on)
        abandon();
    updateTicker();
}

void ProxyGuard::watch(const RowProxy& p) {
    stop();
    m_inForce = p;
    updateTicker();
}

void ProxyGuard::stop() {
    abandon();
    m_inForce.reset();
    m_noneLeftSaid = false;
    updateTicker();
    sweep();
}

void ProxyGuard::abandon() {
    ++m_generation;
    for (auto& checker : m_checkers)
        m_retired.push_back(std::move(checker));
    m_checkers.clear();
    m_candidates.clear();
    m_phase = Phase::Idle;
    m_failures = 0;
}

void ProxyGuard::tick() {
    sweep();
    if (!m_inForce || !m_enabled || m_phase != Phase::Idle || m_host.state().Busy)
        return;
    // The desktop was switched by someone else: there is nothing of ours to keep alive.
    if (!sameProxy(getproxy(), m_inForce->serverText())) {
        stop();
        return;
    }
    checkInForce();
}

TRaVInetChecker* ProxyGuard::startCheck(const RowProxy& p, std::function<void(bool)> done) {
    auto owned = std::make_unique<TRaVInetChecker>();
    TRaVInetChecker* checker = owned.get();
    prepareCheck(*checker, p, checkSettings().url);
    if (m_connectMs) {
        checker->connectTimeoutMs = std::min(m_connectMs, m_wholeMs);
        checker->wholeTimeoutMs = m_wholeMs;
    }
    checker->OnComplete = [this, generation = m_generation, done = std::move(done)](
                              TRaVInetChecker* sender, bool passed) {
        HandlerDepth depth(m_handlerDepth);
        retire(sender);
        if (generation == m_generation)
            done(passed);
    };
    m_checkers.push_back(std::move(owned));
    if (checker->StartCheck())
        return checker;
    retire(checker);
    return nullptr;
}

void ProxyGuard::retire(TRaVInetChecker* checker) {
    const auto it = std::find_if(m_checkers.begin(), m_checkers.end(),
                                 [checker](const auto& c) { return c.get() == checker; });
    if (it == m_checkers.end())
        return;
    m_retired.push_back(std::move(*it));
    m_checkers.erase(it);
}

void ProxyGuard::sweep() {
    // Never while a completion handler is on the stack: its own checker may be the caller.
    if (m_handlerDepth == 0)
        m_retired.clear();
}

void ProxyGuard::report(const GuardEvent& e) {
    if (onEvent)
        onEvent(e);
}

void ProxyGuard::checkInForce() {
    // Without a check page nothing can be judged.
    if (checkSettings().url.empty())
        return;
    m_phase = Phase::Checking;
    if (!startCheck(*m_inForce, [this](bool passed) { inForceChecked(passed); }))
        inForceChecked(false);
}

void ProxyGuard::inForceChecked(bool passed) {
    m_phase = Phase::Idle;
    const std::string proxy = m_inForce->entry();
    const std::uint64_t generation = m_generation;
    if (passed) {
        m_failures = 0;
        m_noneLeftSaid = false;
        report({GuardEvent::Checked, proxy, {}, true});
        return;
    }
    ++m_failures;
    report({GuardEvent::Checked, proxy, {}, false});
    if (generation != m_generation || !m_inForce)
        return;  // the watch was stopped meanwhile
    if (m_failures < 2) {
        // Confirmed at once rather than an interval later, so a dead proxy costs one interval.
        if (!m_host.state().Busy)
            checkInForce();
        return;
    }
    m_failures = 0;
    startFailover();
}

void ProxyGuard::startFailover() {
    const StringGridModel& grid = m_host.grid();
    const std::string passedMark = gbk::text("√");
    std::set<std::string> seen{m_inForce->entry()};
    m_candidates.clear();
    for (int row = 1; row < grid.gridRowCount(); ++row) {
        if (grid.cell(5, row) != passedMark)
            continue;
        const std::optional<RowProxy> p = proxyOfRow(grid, row);
        if (p && seen.insert(p->entry()).second)
            m_candidates.push_back({*p});
    }
    if (m_candidates.empty()) {
        noneLeft();
        return;
    }
    m_phase = Phase::Failover;
    fillFailover();
}

void ProxyGuard::fillFailover() {
    int out = 0;
    for (const Candidate& c : m_candidates)
        out += c.state == Candidate::Out ? 1 : 0;
    // Candidates start in grid order, a few at a time; a run or a harvest that began meanwhile
    // ends the failover before another check starts.
    for (std::size_t i = 0; i < m_candidates.size() && out < kParallelCandidates; ++i) {
        if (m_candidates[i].state != Candidate::Waiting)
            continue;
        if (m_host.state().Busy) {
            abandon();
            return;
        }
        m_candidates[i].state = Candidate::Out;
        ++out;
        m_candidates[i].checker = startCheck(
            m_candidates[i].proxy, [this, i](bool passed) { candidateChecked(i, passed); });
        if (!m_candidates[i].checker) {
            m_candidates[i].state = Candidate::Failed;
            --out;
        }
    }
    decideFailover();
}

void ProxyGuard::candidateChecked(std::size_t index, bool passed) {
    if (index >= m_candidates.size())
        return;
    m_candidates[index].state = passed ? Candidate::Passed : Candidate::Failed;
    m_candidates[index].checker = nullptr;
    fillFailover();
}

void ProxyGuard::decideFailover() {
    // The first candidate in grid order that passed wins once every one before it has failed.
    for (const Candidate& c : m_candidates) {
        if (c.state == Candidate::Failed)
            continue;
        if (c.state == Candidate::Passed) {
            const RowProxy next = c.proxy;
            switchTo(next);
        }
        return;
    }
    noneLeft();
}

void ProxyGuard::switchTo(const RowProxy& next) {
    const RowProxy dead = *m_inForce;
    abandon();
    m_phase = Phase::Switching;
    const std::uint64_t generation = m_generation;
    bool switched = false;
    m_host.runCommand([&] {
        switchToProxy(m_host, next);
        switched = true;
    });
    if (generation != m_generation)
        return;  // 启用代理, 禁用代理 or the close came in while the switch let events run
    m_phase = Phase::Idle;
    if (!switched)
        return;  // said by the error report; the dead proxy stays watched
    m_inForce = next;
    m_noneLeftSaid = false;
    m_host.showinfo(gbk::text("代理 ") + dead.entry() + gbk::text(" 已失效，已自动切换到 ") +
                    next.entry());
    report({GuardEvent::Switched, dead.entry(), next.entry(), false});
}

void ProxyGuard::noneLeft() {
    abandon();
    if (m_noneLeftSaid)
        return;
    m_noneLeftSaid = true;
    const std::string dead = m_inForce->entry();
    m_host.showinfo(gbk::text("代理 ") + dead +
                    gbk::text(" 已失效，列表中没有可用的其他代理，仍保持此代理"));
    report({GuardEvent::NoneLeft, dead, {}, false});
}

}  // namespace vorsa
