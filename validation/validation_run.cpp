#include "validation/validation_run.h"

#include "platform/check_settings.h"
#include "platform/codec.h"
#include "platform/hosts_config.h"
#include "platform/tick_count.h"
#include "table/grid_routines.h"

#include <QCoreApplication>
#include "validation/judge_probe.h"

namespace vorsa {
namespace {

constexpr int kFirstSlots = 10001;
constexpr int kPauseMs = 150;

// The run's texts in the program's code page, converted once.
struct Texts {
    std::string starting = gbk::text("正在验证，请稍候...");
    std::string issuing = gbk::text("正在验证，请稍候……");
    std::string finishing = gbk::text("验证结束……");
    std::string countHead = gbk::text(" 验证结束,共有");
    std::string countTail = gbk::text("代理可用！");
    std::string passed = gbk::text("√");
    std::string failed = gbk::text("⊙");
    std::string judgeDown = gbk::text("验证页面无法访问，未开始验证（列表保持不变）");
};

const Texts& texts() {
    static const Texts t;
    return t;
}

}  // namespace

ValidationRun::ValidationRun(MainHost& host)
    : m_host(host),
      m_factory([] { return std::make_unique<TRaVInetChecker>(); }),
      m_starter([](TRaVInetChecker& c) { return c.StartCheck(); }),
      m_judgeCheck([this] { return judgeAnswers(); }),
      m_factsStarter([](ProxyFactsCheck& f, const FactPages& pages) { return f.Start(pages); }) {}

bool ValidationRun::judgeAnswers() {
    const CheckSettings settings = checkSettings();
    std::vector<CheckJudge> judges = settings.judges;
    if (!m_checkUrl.empty())
        judges = {CheckJudge{m_checkUrl, settings.marker, settings.bytes}};
    // The pages of the facts are asked beside the check page, not after it.
    FactPagesProbe factProbe(settings, true, true);
    const JudgeProbeResult probe = probeJudges(judges);
    if (!probe.found)
        return false;
    if (m_checkUrl.empty())
        useCheckJudge(probe.judge);
    setOwnPublicAddress(probe.ownAddress);
    m_factPages = factProbe.finish(probe).pages;
    return true;
}

ValidationRun::~ValidationRun() {
    // Checkers still in flight go too: their late results are dropped by the checker.
    std::vector<TRaVInetChecker*>& slots = m_host.state().Checkers;
    for (auto& slot : slots)
        if (m_held.count(slot))
            slot = nullptr;
}

std::string ValidationRun::checkUrl() const {
    if (!m_checkUrl.empty())
        return m_checkUrl;
    return checkSettings().url;
}

void ValidationRun::actcheckExecute() {
    SharedState& st = m_host.state();
    if (st.Busy || m_closed)
        return;
    st.Busy = true;
    st.CheckDone = false;
    st.StopFlag = false;
    if (m_handlerDepth == 0)
        sweep();
    ++m_run;
    m_active = true;
    m_loopDone = false;
    m_outstanding = 0;
    m_factsOut = 0;
    m_waitingForFacts = false;
    m_host.showinfo(texts().starting);
    // The page that judges every proxy must answer itself first; a table without rows has
    // nobody to judge.
    if (m_host.grid().gridRowCount() > 1) {
        const std::uint64_t run = m_run;
        const bool answers = m_judgeCheck();
        if (m_run != run)
            return;  // a run started from inside the wait has taken over
        if (!answers || st.StopFlag || m_closed) {
            m_active = false;
            st.Busy = false;
            st.CheckDone = true;
            st.StopFlag = true;
            st.CheckAfterDown = false;
            if (!answers)
                m_host.showinfo(texts().judgeDown);
            return;
        }
    }
    vailproxy();
}

void ValidationRun::actstopExecute() {
    if (m_host.state().Busy)
        m_host.state().StopFlag = true;
}

void ValidationRun::vailproxy() {
    SharedState& st = m_host.state();
    StringGridModel& grid = m_host.grid();
    ProxyTable& table = m_host.table();
    const std::uint64_t run = m_run;
    const std::string url = checkUrl();

    st.PendingChecks = grid.gridRowCount() - 1;
    m_host.showinfo(texts().issuing);
    table.opentable();
    for (int i = 1; i <= grid.gridRowCount() - 1; ++i) {
        // A run started from inside this loop's pause has its own loop.
        if (st.StopFlag || m_run != run)
            break;
        if (m_handlerDepth == 0)
            sweep();
        std::unique_ptr<TRaVInetChecker> owned = m_factory();
        TRaVInetChecker* checker = owned.get();
        m_held.emplace(checker, Held{std::move(owned), run, false, true});
        putInSlot(i, checker);

        std::string ip, port, protocol;
        if (i <= table.count()) {
            const ProxyRecord& rec = table.at(i);
            ip = rec.text(Field::Ip);
            port = rec.text(Field::Port);
            protocol = rec.text(Field::Protocol);
        }
        prepareProxyCheck(*checker, ip, port, url, protocol);
        checker->Tag = i;
        checker->OnComplete = [this](TRaVInetChecker* sender, bool connected) {
            mycomplete(sender, connected);
        };
        checker->starttime = static_cast<std::int32_t>(GetTickCount());
        if (m_starter(*checker)) {
            m_held[checker].outstanding = true;
            ++m_outstanding;
        } else {
            --st.PendingChecks;
        }
        if (m_fastChecks > 0) {
            // No pause: the next check goes out as soon as fewer than the limit are out.
            m_host.processMessages();
            while (m_outstanding >= m_fastChecks && !st.StopFlag && m_run == run)
                QCoreApplication::processEvents(QEventLoop::AllEvents |
                                                QEventLoop::WaitForMoreEvents);
            continue;
        }
        m_host.pause(kPauseMs);
        m_host.processMessages();
    }
    if (m_run != run)
        return;
    m_loopDone = true;
    // A check of this run still out finalises the run when it completes (PendingChecks may
    // be 0 already, from completions of an earlier run).
    if (m_active && !st.CheckDone && m_outstanding == 0)
        endRun();
}

void ValidationRun::mycomplete(TRaVInetChecker* Sender, bool Connected) {
    struct Depth {
        int& d;
        explicit Depth(int& depth) : d(depth) { ++d; }
        ~Depth() { --d; }
    } depth(m_handlerDepth);

    bool ofThisRun = false;
    if (auto it = m_held.find(Sender); it != m_held.end() && it->second.outstanding) {
        it->second.outstanding = false;
        ofThisRun = it->second.run == m_run && m_active;
        if (ofThisRun)
            --m_outstanding;
        if (!it->second.current)
            release(Sender);
    }

    SharedState& st = m_host.state();
    if (st.CheckDone) {
        st.StopFlag = true;
        return;
    }
    --st.PendingChecks;
    const int row = Sender->Tag;
    StringGridModel& grid = m_host.grid();
    const bool rowShown = row >= 1 && row < grid.gridRowCount();
    if (Connected) {
        const int slot = row >= 0 && row < static_cast<int>(st.Checkers.size()) ? row : -1;
        const TRaVInetChecker* timed = slot >= 0 && st.Checkers[slot] ? st.Checkers[slot] : Sender;
        // When the reply was in, not when this handler runs: completions wait for the issuing
        // loop's pause. A late reply to an earlier check of the row is timed as it is handled,
        // since it may have come before the current checker started.
        const std::uint32_t done =
            timed == Sender ? static_cast<std::uint32_t>(Sender->completetime) : GetTickCount();
        const std::uint32_t speed = done - static_cast<std::uint32_t>(timed->starttime);
        if (rowShown) {
            grid.setCell(5, row, texts().passed);
            grid.setCell(6, row, std::to_string(speed));
        }
        ProxyTable& table = m_host.table();
        table.opentable();
        if (row >= 1 && row <= table.count()) {
            table.gofirst();
            table.goforward(row - 1);
            table.editrecord();
            table.setflag(Field::Verified, true);
            table.setinteger(Field::Speed, static_cast<std::int32_t>(speed));
            table.postrecord();
        }
        if (ofThisRun && !st.StopFlag)
            startFacts(*Sender, row);
    } else if (rowShown) {
        grid.setCell(5, row, texts().failed);
        grid.setCell(6, row, "99999");
    }
    if (st.PendingChecks <= 0 || st.StopFlag || (m_loopDone && m_outstanding <= 0))
        endRun();
}

void ValidationRun::startFacts(const TRaVInetChecker& passed, int row) {
    if (!m_factPages.any())
        return;
    auto owned = std::make_unique<ProxyFactsCheck>();
    ProxyFactsCheck* facts = owned.get();
    facts->Proxy = passed.Proxy;
    facts->Protocol = passed.Protocol;
    facts->Tag = row;
    facts->OnComplete = [this](ProxyFactsCheck* sender, const ProxyFacts& result) {
        factscomplete(sender, result);
    };
    m_facts.emplace(facts, HeldFacts{std::move(owned), m_run});
    if (m_factsStarter(*facts, m_factPages))
        ++m_factsOut;
    else
        m_facts.erase(facts);  // nothing was issued; it is no caller of this handler
}

void ValidationRun::factscomplete(ProxyFactsCheck* Sender, const ProxyFacts& facts) {
    struct Depth {
        int& d;
        explicit Depth(int& depth) : d(depth) { ++d; }
        ~Depth() { --d; }
    } depth(m_handlerDepth);

    auto it = m_facts.find(Sender);
    if (it == m_facts.end())
        return;
    const bool ofThisRun = it->second.run == m_run && m_active;
    const int row = Sender->Tag;
    const std::string proxy = Sender->Proxy;
    // Never destroyed here: its own OnComplete is the caller.
    m_releasedFacts.push_back(std::move(it->second.check));
    m_facts.erase(it);
    if (!ofThisRun)
        return;
    --m_factsOut;
    writeFacts(row, proxy, facts);
    if (m_waitingForFacts && !m_host.state().CheckDone &&
        (m_factsOut <= 0 || m_host.state().StopFlag))
        finalise();
}

void ValidationRun::writeFacts(int row, const std::string& proxy, const ProxyFacts& facts) {
    // Only where the row still holds the proxy: rows may have been deleted under the run.
    const auto holds = [&](const std::string& ip, const std::string& port) {
        return gbk::trim(ip) + ":" + gbk::trim(port) == proxy;
    };
    StringGridModel& grid = m_host.grid();
    if (row >= 1 && row < grid.gridRowCount() && holds(grid.cell(1, row), grid.cell(2, row))) {
        grid.setCell(8, row, facts.https == HttpsSupport::Yes ? texts().passed : std::string());
        grid.setCell(9, row, anonymityText(facts.anonymity));
    }
    ProxyTable& table = m_host.table();
    table.opentable();
    if (row >= 1 && row <= table.count()) {
        const PackedRecord& rec = table.stored(row);
        if (holds(std::string(rec.view(Field::Ip)), std::string(rec.view(Field::Port)))) {
            table.gofirst();
            table.goforward(row - 1);
            table.editrecord();
            table.setfacts(facts);
            table.postrecord();
        }
    }
}

void ValidationRun::endRun() {
    if (m_factsOut > 0 && !m_host.state().StopFlag) {
        m_waitingForFacts = true;
        return;
    }
    finalise();
}

void ValidationRun::finalise() {
    SharedState& st = m_host.state();
    st.StopFlag = true;
    st.CheckDone = true;
    st.PendingChecks = 200;
    m_active = false;
    m_waitingForFacts = false;
    m_host.showinfo(texts().finishing);
    st.Busy = false;

    ProxyTable& table = m_host.table();
    table.opentable();
    table.sortby(Field::Verified);
    table.gofirst();
    while (table.count() > 0 && !table.getflag(Field::Verified)) {
        table.deleterecord();
        table.gofirst();
    }
    // Only where this run tested HTTPS: without an https page nobody could pass.
    if (m_keepHttpsOnly && !m_factPages.httpsUrl.empty())
        table.keepIf(
            [](const PackedRecord& rec) { return rec.facts().https == HttpsSupport::Yes; });
    sorttable(m_host, Field::Speed);
    if (table.count() == 0)
        m_host.grid().setGridRowCount(1);
    m_host.processMessages();
    const int usable = m_host.grid().gridRowCount() - 1;
    m_host.showinfo(texts().countHead + std::to_string(usable) + texts().countTail);
    st.CheckAfterDown = false;
    if (m_onFinalised)
        m_onFinalised();
}

void ValidationRun::putInSlot(int row, TRaVInetChecker* checker) {
    std::vector<TRaVInetChecker*>& slots = m_host.state().Checkers;
    if (static_cast<int>(slots.size()) <= row)
        slots.resize(std::max(kFirstSlots, row + 1), nullptr);
    TRaVInetChecker* old = slots[row];
    slots[row] = checker;
    if (!old)
        return;
    auto it = m_held.find(old);
    if (it == m_held.end())
        return;
    it->second.current = false;
    if (!it->second.outstanding)
        release(old);
}

void ValidationRun::release(TRaVInetChecker* checker) {
    auto it = m_held.find(checker);
    if (it == m_held.end())
        return;
    std::unique_ptr<TRaVInetChecker> owned = std::move(it->second.checker);
    m_held.erase(it);
    // Never destroy a checker from inside a completion handler: its own OnComplete may be
    // the caller.
    if (m_handlerDepth > 0)
        m_released.push_back(std::move(owned));
}

void ValidationRun::sweep() {
    m_released.clear();
    m_releasedFacts.clear();
}

}  // namespace vorsa
