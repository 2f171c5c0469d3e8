#pragma once

#include "table/main_host.h"
#include "validation/proxy_facts.h"
#include "validation/ra_vinet_checker.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorsa {

// The validation run of the main window: one asynchronous check per grid row, 150 ms apart,
// each result written into its row as it arrives; when every check has reported (or a stop
// was asked for) the rows that did not pass go and the rest is sorted by speed. Everything
// runs on the main thread; the window's actcheckExecute, actstopExecute and mycomplete
// forward here. The flags are host.state()'s.
//
// Choices of our own:
// - A run with nothing to wait for (no rows, every StartCheck false, a stop while none of its
//   checks is outstanding, rows removed while it ran) ends with the same finalisation, right
//   after the issuing loop, instead of leaving Busy set for good. While a check of the run is
//   still out, the run waits for the next completion, even when PendingChecks is down to 0.
// - The speed is the reply's arrival time (taken on the network side) less the start: the
//   completion itself is handled only after the loop's pause.
// - Rows above 10000 are checked too: Checkers grows with the grid.
// - Before its first check a run asks the check page itself, directly. When no judge answers
//   (the page is down, or there is no network) the run does not start: the table stays as it
//   was, and the first status panel says why, instead of every proxy failing its check and
//   the whole table being deleted. A stop while the page is asked ends the run the same way.
// - When the pruning leaves no record the grid shows only its header, and the closing count
//   says 0.
// - A checker is destroyed once its completion has been delivered and a later check of its
//   row has replaced it in Checkers (or the run object goes), never while its request can
//   still complete; the last checker of each row stays, as later completions read its
//   starttime. A completion whose row no longer exists counts, but writes nothing.
// - Each proxy that passes goes on to its facts (ProxyFactsCheck: HTTPS, anonymity), started
//   from its completion, so the issuing loop and the marks never wait for them. Their results
//   go into the record and the row's "HTTPS" and "匿名度" cells (when the row still holds that
//   proxy). The run's end waits for those still out, each within the check's own limits; a
//   stop ends it at the next completion as before, and facts still out are dropped.
class ValidationRun {
public:
    // Seams for tests: how a checker is made and how it is started. By default a real
    // TRaVInetChecker and its StartCheck.
    using CheckerFactory = std::function<std::unique_ptr<TRaVInetChecker>()>;
    using CheckStarter = std::function<bool(TRaVInetChecker& checker)>;
    // Asked before a run issues its checks: true when the check page answers, so that the run
    // may judge the proxies by it. By default the judges are probed directly (probeJudges);
    // the first that answers becomes the judge in force and tells this machine's address.
    using JudgeCheck = std::function<bool()>;
    // Starts the fact requests of a proxy that passed; by default ProxyFactsCheck::Start.
    using FactsStarter = std::function<bool(ProxyFactsCheck& facts, const FactPages& pages)>;

    explicit ValidationRun(MainHost& host);
    ~ValidationRun();
    ValidationRun(const ValidationRun&) = delete;
    ValidationRun& operator=(const ValidationRun&) = delete;

    void setCheckerFactory(CheckerFactory factory) { m_factory = std::move(factory); }
    void setCheckStarter(CheckStarter starter) { m_starter = std::move(starter); }
    void setJudgeCheck(JudgeCheck check) { m_judgeCheck = std::move(check); }
    void setFactsStarter(FactsStarter starter) { m_factsStarter = std::move(starter); }
    // The pages of the facts; the default judge check sets them for each run (tests that
    // replace it set them here).
    void setFactPages(FactPages pages) { m_factPages = std::move(pages); }
    const FactPages& factPages() const { return m_factPages; }
    // After a run, keep only the proxies an https page came through ("仅保留支持HTTPS的代理"),
    // where the run tested HTTPS at all.
    void setKeepHttpsOnly(bool on) { m_keepHttpsOnly = on; }
    // The page every check requests; by default the IP-lookup host's "/ip2city.asp".
    void setCheckUrl(std::string url) { m_checkUrl = std::move(url); }
    std::string checkUrl() const;
    // Called at the end of every finalisation, once the usable rows are in the table and the
    // grid (the window keeps them in a file). Must not throw.
    void setOnFinalised(std::function<void()> hook) { m_onFinalised = std::move(hook); }
    // A run was started and has not been finalised yet.
    bool running() const { return m_active; }
    // Fast validation ("快速验证"): the checks go out without the design's 150 ms pause, up to
    // inFlight of them at once, the loop waiting for completions (the window stays live)
    // while that many are out; 0 is the design's one check per 150 ms. Marks, timing, pruning,
    // sorting, the closing message and the stop are the design's either way.
    void setFastChecks(int inFlight) { m_fastChecks = inFlight; }
    int fastChecks() const { return m_fastChecks; }

    void actcheckExecute();
    void actstopExecute();
    // The window has closed: no run starts from now on (a harvest may still end and ask).
    void shutdown() { m_closed = true; }
    void vailproxy();
    void mycomplete(TRaVInetChecker* Sender, bool Connected);
    void factscomplete(ProxyFactsCheck* Sender, const ProxyFacts& facts);

    // Checkers this run object holds (current ones and replaced ones still in flight).
    std::size_t checkersHeld() const { return m_held.size() + m_released.size(); }

private:
    struct Held {
        std::unique_ptr<TRaVInetChecker> checker;
        std::uint64_t run = 0;
        bool outstanding = false;  // started, completion not yet delivered
        bool current = true;       // still in its row's slot of Checkers
    };

    void finalise();
    // Finalises, or once the facts still out are in.
    void endRun();
    void startFacts(const TRaVInetChecker& passed, int row);
    void writeFacts(int row, const std::string& proxy, const ProxyFacts& facts);
    bool judgeAnswers();
    void putInSlot(int row, TRaVInetChecker* checker);
    void release(TRaVInetChecker* checker);
    void sweep();

    MainHost& m_host;
    CheckerFactory m_factory;
    CheckStarter m_starter;
    JudgeCheck m_judgeCheck;
    std::string m_checkUrl;
    std::function<void()> m_onFinalised;
    std::unordered_map<TRaVInetChecker*, Held> m_held;
    // Released while a completion handler was on the stack; destroyed at the next safe point.
    std::vector<std::unique_ptr<TRaVInetChecker>> m_released;
    FactsStarter m_factsStarter;
    FactPages m_factPages;
    struct HeldFacts {
        std::unique_ptr<ProxyFactsCheck> check;
        std::uint64_t run = 0;
    };
    std::unordered_map<ProxyFactsCheck*, HeldFacts> m_facts;  // started, not yet delivered
    std::vector<std::unique_ptr<ProxyFactsCheck>> m_releasedFacts;
    int m_factsOut = 0;              // facts of the current run still to come
    bool m_waitingForFacts = false;  // every check is in; the end waits for the facts
    bool m_keepHttpsOnly = false;
    int m_handlerDepth = 0;
    std::uint64_t m_run = 0;
    bool m_active = false;    // a run was started and is not finalised yet
    bool m_loopDone = false;  // the issuing loop of the current run has ended
    bool m_closed = false;
    int m_outstanding = 0;  // checks of the current run still to complete
    int m_fastChecks = 0;
};

}  // namespace vorsa
