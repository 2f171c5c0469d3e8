#pragma once

#include "table/proxy_table.h"
#include "validation/proxy_facts.h"
#include "validation/ra_vinet_checker.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorsa {

// Checks every record of a table with many checks in flight: the window's checker (the same
// page, marker, body window, user agent and timeouts through prepareProxyCheck), without the
// window's 150 ms pacing. Keeps at most `jobs` checks out and at least `paceMs` between two
// issues. Afterwards the table holds the records that passed, Verified and Speed set, sorted
// by speed, as the window's validation leaves it. Main thread; the completions come through
// its event loop.
//
// With fact pages, each proxy that passed goes on to its facts (HTTPS, anonymity) with the
// check's limits; they are kept with its record. Their requests share the `jobs` in flight
// with the checks (each holds a socket), are started before further checks and never paced;
// the end waits for them.
class CheckLoop {
public:
    struct Options {
        int jobs = 256;
        int paceMs = 0;
        std::string url;  // the check page; checkSettings().url when empty
        // A check's limits: the connect, and the whole check from its start (0: the connect
        // plus the receive timeout, as the window's checks have it).
        std::uint32_t connectTimeoutMs = TRaVInetChecker::kConnectTimeoutMs;
        std::uint32_t timeoutMs = 0;
        // How a row whose "协议" cell is empty (a bare ip:port) is checked: as an HTTP proxy
        // (the design's check), as SOCKS4 or SOCKS5, or, with autoDetect, as HTTP, then
        // SOCKS5, then SOCKS4, one after another within one check's time; the protocol that
        // passed (any but plain HTTP when not detected) is written into the row.
        ProxyProtocol unstated = ProxyProtocol::Http;
        bool autoDetect = false;
        // The pages of the facts learned of each proxy that passed (none by default).
        FactPages facts;
        // Asked between events: true stops issuing, the checks out get at most the check
        // timeout to complete.
        std::function<bool()> stopRequested;
        // Called about four times a second with done, total and passed counts.
        std::function<void(int done, int total, int passed)> progress;
    };

    explicit CheckLoop(Options options);
    ~CheckLoop();
    CheckLoop(const CheckLoop&) = delete;
    CheckLoop& operator=(const CheckLoop&) = delete;

    // False when a stop ended it before every record was checked.
    bool run(ProxyTable& table);

    int checked() const { return m_done; }
    int passed() const { return m_passed; }

private:
    void issue(int row);
    // Starts the row's check (again, for the next attempt); false when nothing was issued.
    bool start(TRaVInetChecker& checker, int row, std::uint32_t wholeMs);
    void complete(TRaVInetChecker* sender, bool connected);
    void startFacts(int row);
    void factsComplete(ProxyFactsCheck* sender, const ProxyFacts& facts);
    int inFlight() const { return static_cast<int>(m_out.size()) + m_factRequestsOut; }
    // The protocol attempt n of a row's check speaks.
    std::optional<ProxyProtocol> attemptProtocol(int row, int n) const;

    Options m_options;
    std::unordered_map<TRaVInetChecker*, std::unique_ptr<TRaVInetChecker>> m_out;
    // Checkers whose request has completed, kept for the next rows: a checker is one request
    // at a time, not one request in its life, and making a QObject per row was a good part
    // of the main thread's work on long lists.
    std::vector<std::unique_ptr<TRaVInetChecker>> m_idle;
    std::vector<std::int32_t> m_speed;  // per row (0-based): -1 not passed
    // Per row: the attempt of the check under way (auto-detection goes through several) and
    // the tick count its first attempt started at.
    struct RowCheck {
        std::uint8_t attempt = 0;
        std::uint32_t firstStart = 0;
        std::optional<ProxyProtocol> passedAs;  // written into the row when it passed
    };
    std::vector<RowCheck> m_rows;
    // The facts: rows waiting for a start, the checks out (and idle ones for reuse), each
    // row's result, and the requests in flight.
    std::vector<int> m_factsQueue;
    std::unordered_map<ProxyFactsCheck*, std::unique_ptr<ProxyFactsCheck>> m_factsOut;
    std::vector<std::unique_ptr<ProxyFactsCheck>> m_factsIdle;
    std::vector<ProxyFacts> m_facts;
    int m_factRequestsOut = 0;
    int m_factRequests = 0;  // a start's requests
    ProxyTable* m_table = nullptr;
    std::uint32_t m_checkLimit = 0;  // the whole time of one check, all its attempts
    int m_done = 0;
    int m_passed = 0;
};

}  // namespace vorsa
