#include "cli/check_loop.h"

#include "platform/check_settings.h"
#include "platform/codec.h"
#include "platform/tick_count.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace vorsa {

CheckLoop::CheckLoop(Options options) : m_options(std::move(options)) {
    if (m_options.url.empty())
        m_options.url = checkSettings().url;
    if (m_options.jobs < 1)
        m_options.jobs = 1;
    m_factRequests = ProxyFactsCheck::requestsFor(m_options.facts);
    m_checkLimit = m_options.timeoutMs
                       ? m_options.timeoutMs
                       : m_options.connectTimeoutMs + (TRaVInetChecker::checkTimeoutMs() -
                                                       TRaVInetChecker::kConnectTimeoutMs);
}

// Checkers still out go with the loop: their late results are dropped by the checker.
CheckLoop::~CheckLoop() = default;

namespace {

// Auto-detection's order: the design's HTTP first, then the SOCKS versions lists publish most.
constexpr ProxyProtocol kDetectOrder[] = {ProxyProtocol::Http, ProxyProtocol::Socks5,
                                          ProxyProtocol::Socks4};

// An attempt with less time than this left is not started: it could only time out.
constexpr std::uint32_t kLeastAttemptMs = 250;

}  // namespace

std::optional<ProxyProtocol> CheckLoop::attemptProtocol(int row, int n) const {
    const std::string cell = m_table->at(row + 1).text(Field::Protocol);
    if (!cell.empty())
        return n == 0 ? std::optional(protocolOfCell(cell)) : std::nullopt;
    if (!m_options.autoDetect)
        return n == 0 ? std::optional(m_options.unstated) : std::nullopt;
    if (n >= static_cast<int>(std::size(kDetectOrder)))
        return std::nullopt;
    return kDetectOrder[n];
}

bool CheckLoop::start(TRaVInetChecker& checker, int row, std::uint32_t wholeMs) {
    const ProxyRecord& rec = m_table->at(row + 1);
    RowCheck& state = m_rows[static_cast<std::size_t>(row)];
    prepareProxyCheck(checker, rec.text(Field::Ip), rec.text(Field::Port), m_options.url);
    checker.Protocol = *attemptProtocol(row, state.attempt);
    checker.Tag = row;
    checker.connectTimeoutMs = std::min(m_options.connectTimeoutMs, wholeMs);
    checker.wholeTimeoutMs = wholeMs;
    checker.starttime = static_cast<std::int32_t>(GetTickCount());
    return checker.StartCheck();
}

void CheckLoop::issue(int row) {
    std::unique_ptr<TRaVInetChecker> owned;
    if (m_idle.empty()) {
        owned = std::make_unique<TRaVInetChecker>();
        owned->OnComplete = [this](TRaVInetChecker* sender, bool connected) {
            complete(sender, connected);
        };
    } else {
        owned = std::move(m_idle.back());
        m_idle.pop_back();
    }
    TRaVInetChecker* checker = owned.get();
    m_rows[static_cast<std::size_t>(row)].firstStart = GetTickCount();
    if (start(*checker, row, m_checkLimit)) {
        m_out.emplace(checker, std::move(owned));
    } else {
        ++m_done;
        m_idle.push_back(std::move(owned));
    }
}

void CheckLoop::complete(TRaVInetChecker* sender, bool connected) {
    auto it = m_out.find(sender);
    if (it == m_out.end())
        return;
    const int row = sender->Tag;
    const bool known = row >= 0 && row < static_cast<int>(m_speed.size());
    if (known && !connected) {
        // Auto-detection: the next protocol, with what is left of the check's time.
        RowCheck& state = m_rows[static_cast<std::size_t>(row)];
        const std::uint32_t used = GetTickCount() - state.firstStart;
        if (attemptProtocol(row, state.attempt + 1) && used + kLeastAttemptMs < m_checkLimit) {
            ++state.attempt;
            // Started from here, inside the completion handler: a checker is one request at
            // a time, and this one's request is over.
            if (start(*sender, row, m_checkLimit - used))
                return;
        }
    }
    ++m_done;
    if (connected && known) {
        // When the reply was in (taken on the network side), less the start.
        const std::uint32_t speed = static_cast<std::uint32_t>(sender->completetime) -
                                    static_cast<std::uint32_t>(sender->starttime);
        m_speed[static_cast<std::size_t>(row)] = static_cast<std::int32_t>(speed & 0x7fffffff);
        RowCheck& state = m_rows[static_cast<std::size_t>(row)];
        if (m_table->at(row + 1).text(Field::Protocol).empty() &&
            (m_options.autoDetect || sender->Protocol != ProxyProtocol::Http))
            state.passedAs = sender->Protocol;
        ++m_passed;
        // Started by the loop, in the slots the checks leave.
        if (m_factRequests > 0)
            m_factsQueue.push_back(row);
    }
    // Started again by the loop, never inside its own completion handler.
    m_idle.push_back(std::move(it->second));
    m_out.erase(it);
}

void CheckLoop::startFacts(int row) {
    std::unique_ptr<ProxyFactsCheck> owned;
    if (m_factsIdle.empty()) {
        owned = std::make_unique<ProxyFactsCheck>();
        owned->OnComplete = [this](ProxyFactsCheck* sender, const ProxyFacts& facts) {
            factsComplete(sender, facts);
        };
    } else {
        owned = std::move(m_factsIdle.back());
        m_factsIdle.pop_back();
    }
    const ProxyRecord& rec = m_table->at(row + 1);
    owned->Proxy = gbk::trim(rec.text(Field::Ip)) + ":" + gbk::trim(rec.text(Field::Port));
    // The protocol of the attempt that passed.
    owned->Protocol = attemptProtocol(row, m_rows[static_cast<std::size_t>(row)].attempt)
                          .value_or(ProxyProtocol::Http);
    owned->Tag = row;
    owned->connectTimeoutMs = m_options.connectTimeoutMs;
    owned->wholeTimeoutMs = m_checkLimit;
    ProxyFactsCheck* facts = owned.get();
    if (facts->Start(m_options.facts)) {
        m_factsOut.emplace(facts, std::move(owned));
        m_factRequestsOut += m_factRequests;
    } else {
        m_factsIdle.push_back(std::move(owned));
    }
}

void CheckLoop::factsComplete(ProxyFactsCheck* sender, const ProxyFacts& facts) {
    auto it = m_factsOut.find(sender);
    if (it == m_factsOut.end())
        return;
    const int row = sender->Tag;
    if (row >= 0 && row < static_cast<int>(m_facts.size()))
        m_facts[static_cast<std::size_t>(row)] = facts;
    m_factRequestsOut -= m_factRequests;
    m_factsIdle.push_back(std::move(it->second));
    m_factsOut.erase(it);
}

bool CheckLoop::run(ProxyTable& table) {
    table.opentable();
    m_table = &table;
    const int total = table.count();
    m_speed.assign(static_cast<std::size_t>(total), -1);
    m_rows.assign(static_cast<std::size_t>(total), RowCheck{});
    m_facts.assign(static_cast<std::size_t>(total), ProxyFacts{});
    m_factsQueue.clear();
    m_done = m_passed = 0;

    // Wakes the loop for the pace, the stop flag and the progress line when no result comes.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(m_options.paceMs > 0 ? std::min(m_options.paceMs, 20) : 50);
    QElapsedTimer clock;
    clock.start();
    // The longest a started check can take: after a stop, the checks out get this long.
    const qint64 checkLimit = m_checkLimit;
    qint64 lastIssue = -1;
    qint64 lastProgress = -1000;
    qint64 stopDeadline = -1;
    int next = 0;
    bool stopped = false;

    for (;;) {
        const qint64 now = clock.elapsed();
        if (!stopped && m_options.stopRequested && m_options.stopRequested()) {
            stopped = true;
            stopDeadline = now + checkLimit;
        }
        // The facts of proxies that passed go first; one start at a time when the slots are
        // fewer than its requests.
        std::size_t queued = 0;
        while (!stopped && queued < m_factsQueue.size() &&
               (inFlight() + m_factRequests <= m_options.jobs || inFlight() == 0))
            startFacts(m_factsQueue[queued++]);
        m_factsQueue.erase(m_factsQueue.begin(),
                           m_factsQueue.begin() + static_cast<std::ptrdiff_t>(queued));
        while (!stopped && next < total && inFlight() < m_options.jobs) {
            if (m_options.paceMs > 0 && lastIssue >= 0 && now - lastIssue < m_options.paceMs)
                break;
            issue(next++);
            lastIssue = now;
            if (m_options.paceMs > 0)
                break;
        }
        if (m_options.progress && now - lastProgress >= 250) {
            lastProgress = now;
            m_options.progress(m_done, total, m_passed);
        }
        if (m_out.empty() && m_factsOut.empty() &&
            ((next >= total && m_factsQueue.empty()) || stopped))
            break;
        if (stopped && now >= stopDeadline)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    m_idle.clear();
    m_out.clear();
    m_factsIdle.clear();
    m_factsOut.clear();
    if (m_options.progress)
        m_options.progress(m_done, total, m_passed);

    // What the window's finalisation leaves: the passed records, fastest first. Rebuilt in
    // one pass rather than deleted one by one, which would be quadratic on large lists.
    std::vector<ProxyRecord> kept;
    kept.reserve(static_cast<std::size_t>(m_passed));
    for (int row = 0; row < total; ++row)
        if (m_speed[static_cast<std::size_t>(row)] >= 0)
            kept.push_back(table.at(row + 1));
    table.clear();
    table.opentable();
    std::size_t k = 0;
    for (int row = 0; row < total; ++row) {
        const std::int32_t speed = m_speed[static_cast<std::size_t>(row)];
        if (speed < 0)
            continue;
        const ProxyRecord& rec = kept[k++];
        table.addrecord();
        for (const Field f : {Field::Ip, Field::Port, Field::Protocol, Field::Location})
            if (!rec.isNull(f))
                table.setfield(f, rec.text(f));
        if (const auto as = m_rows[static_cast<std::size_t>(row)].passedAs)
            table.setfield(Field::Protocol, protocolName(*as));
        table.setflag(Field::Verified, true);
        table.setinteger(Field::Speed, speed);
        table.setfacts(m_facts[static_cast<std::size_t>(row)]);
        table.postrecord();
    }
    table.sortby(Field::Speed);
    return !stopped;
}

}  // namespace vorsa
