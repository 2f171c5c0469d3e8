// The watch of the proxy in force against real proxies of the sandbox: the real checker and
// the real switch, with ticks the test fires by hand.
#include "sysproxy/proxy_guard.h"

#include "platform/check_settings.h"
#include "platform/codec.h"
#include "platform/hosts_config.h"
#include "sandbox/sandbox.h"
#include "table/grid_routines.h"
#include "tests/support/fake_host.h"
#include "tests/support/socks_server.h"
#include "validation/ra_vinet_checker.h"
#include "validation/validation_run.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>

namespace vorsa {
namespace {

using sandbox::Behaviour;
using test::FakeHost;

// Ticks when the test says so.
struct ManualTicker : GuardTicker {
    void start(int ms, std::function<void()> f) override {
        intervalMs = ms;
        onTick = std::move(f);
        running = true;
    }
    void stop() override { running = false; }
    void fire() {
        if (running)
            onTick();
    }
    int intervalMs = 0;
    bool running = false;
    std::function<void()> onTick;
};

struct Row {
    std::string proxy;              // "ip:port"
    const char* mark;               // "√", "⊙" or ""
    const char* protocol = "HTTP";  // the "协议" cell
};

// "ip:port" of an event, as the log lines read: "checked ip:port ok", "switched a -> b".
std::string text(const GuardEvent& e) {
    switch (e.kind) {
        case GuardEvent::Checked:
            return "checked " + e.proxy + (e.passed ? " ok" : " failed");
        case GuardEvent::Switched:
            return "switched " + e.proxy + " -> " + e.taken;
        case GuardEvent::NoneLeft:
            return "none left " + e.proxy;
    }
    return {};
}

class GuardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char arg0[] = "test_proxy_guard";
        static char* argv[] = {arg0, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        char tmpl[] = "/tmp/vorsa-guard-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        s_dir = tmpl;
        ::setenv("XDG_CONFIG_HOME", (s_dir + "/config").c_str(), 1);
        ::setenv("VORSA_INTERNET_SETTINGS", (s_dir + "/internet-settings.ini").c_str(), 1);
        // Failing proxies refuse or close, so a failed check is quick; the receive timeout
        // only bounds a check that would hang by mistake.
        TRaVInetChecker::setReceiveTimeout(2000);
        sandbox::Options o;
        o.proxies = {{Behaviour::Forward},
                     {Behaviour::Forward},
                     {Behaviour::NotListening},
                     {Behaviour::Refuse},
                     {Behaviour::CloseAtOnce},
                     {Behaviour::Answer502},
                     {Behaviour::ForwardDelayed, 300}};
        s_web = new sandbox::Sandbox(o);
        s_web->writeHostsIni(s_dir + "/hosts.ini");
        ::setenv("VORSA_HOSTS", (s_dir + "/hosts.ini").c_str(), 1);
        reloadHosts();
        reloadCheckSettings();
    }
    static void TearDownTestSuite() {
        delete s_web;
        s_web = nullptr;
        [[maybe_unused]] int rc = std::system(("rm -rf '" + s_dir + "'").c_str());
    }

    void SetUp() override {
        host.pumpEvents = true;
        auto owned = std::make_unique<ManualTicker>();
        ticker = owned.get();
        guard =
            std::make_unique<ProxyGuard>(host, std::move(owned), GuardSettings::kDefaultInterval);
        guard->onEvent = [this](const GuardEvent& e) {
            events.push_back(text(e));
            if (onEvent)
                onEvent(e);
        };
    }

    // A sandbox of its own for the proxy that will die: its proxy forwards to the first
    // sandbox's check page like every other.
    static std::unique_ptr<sandbox::Sandbox> dyingProxy() {
        sandbox::Options o;
        o.proxies = {{Behaviour::Forward}};
        o.firstProxyAddress = 100;
        o.judgeAddress = "";
        return std::make_unique<sandbox::Sandbox>(o);
    }
    static std::string proxy(Behaviour b, int nth = 0) {
        return s_web->proxiesWith(b).at(static_cast<std::size_t>(nth)).proxyString();
    }

    // The grid after a validation run: rows in order of speed, marked.
    void grid(const std::vector<Row>& rows) {
        auto& g = host.grid();
        g.setGridRowCount(static_cast<int>(rows.size()) + 1);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const int r = static_cast<int>(i) + 1;
            const auto colon = rows[i].proxy.find(':');
            g.setCell(1, r, rows[i].proxy.substr(0, colon));
            g.setCell(2, r, rows[i].proxy.substr(colon + 1));
            g.setCell(3, r, rows[i].protocol);
            g.setCell(5, r, gbk::text(rows[i].mark));
        }
    }
    // 启用代理 on grid row `row`, and the watch of what it switched to, as the window does.
    void enable(int row) {
        host.selection = {row, row};
        const auto p = actstartExecute(host);
        ASSERT_TRUE(p);
        guard->watch(*p);
    }
    bool waitFor(const std::function<bool()>& done, int ms = 20000) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QThread::msleep(5);
        }
        return true;
    }
    // Fires one tick and waits until the watch has taken n more steps.
    void tickAndWait(std::size_t steps) {
        const std::size_t until = events.size() + steps;
        ticker->fire();
        ASSERT_TRUE(waitFor([&] { return events.size() >= until; })) << events.size();
        // Anything more that would follow comes now.
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QThread::msleep(5);
        }
    }
    int requestsThrough(const sandbox::Sandbox& web, const std::string& proxyString) {
        int n = 0;
        for (const sandbox::LoggedRequest& r : web.requests())
            n += r.listener == proxyString ? 1 : 0;
        return n;
    }

    static inline std::string s_dir;
    static inline sandbox::Sandbox* s_web = nullptr;
    FakeHost host;
    ManualTicker* ticker = nullptr;
    std::unique_ptr<ProxyGuard> guard;
    std::vector<std::string> events;
    std::function<void(const GuardEvent&)> onEvent;
};

TEST_F(GuardTest, DeadProxyGivesWayToTheFirstPassingRow) {
    auto dying = dyingProxy();
    const std::string inForce = dying->proxies().front().proxyString();
    const std::string taker = proxy(Behaviour::Forward, 1);
    grid({{inForce, "√"},
          {proxy(Behaviour::Forward, 0), "⊙"},  // failed the run: never a candidate
          {proxy(Behaviour::NotListening), "√"},
          {proxy(Behaviour::Refuse), "√"},
          {inForce, "√"},  // the dead one again
          {taker, "√"},
          {proxy(Behaviour::ForwardDelayed), "√"}});
    enable(1);
    EXPECT_TRUE(ticker->running);
    EXPECT_EQ(ticker->intervalMs, 60000);
    EXPECT_EQ(getproxy(), inForce);

    tickAndWait(1);
    EXPECT_EQ(events, std::vector<std::string>{"checked " + inForce + " ok"});
    EXPECT_EQ(getproxy(), inForce);

    dying.reset();  // the proxy in force stops answering
    host.events.clear();
    tickAndWait(3);
    const std::vector<std::string> expected = {
        "checked " + inForce + " ok", "checked " + inForce + " failed",
        "checked " + inForce + " failed", "switched " + inForce + " -> " + taker};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(getproxy(), taker);
    EXPECT_EQ(host.panel2(), "当前代理为：" + taker);
    EXPECT_EQ(host.panel1(), "代理 " + inForce + " 已失效，已自动切换到 " + taker);
    // The dead candidates were asked and skipped; the row that failed the run was not asked.
    EXPECT_GE(requestsThrough(*s_web, proxy(Behaviour::Refuse)), 1);
    EXPECT_EQ(requestsThrough(*s_web, proxy(Behaviour::Forward, 0)), 0);
    // The switch is the one of 启用代理: store, this process, the desktop, 100 ms apart.
    int pauses = 0;
    for (const std::string& e : host.events)
        pauses += e == "pause:100" ? 1 : 0;
    EXPECT_EQ(pauses, 3);

    // The new proxy is the one watched now.
    ASSERT_TRUE(guard->inForce());
    EXPECT_EQ(guard->inForce()->entry(), taker);
    tickAndWait(1);
    EXPECT_EQ(events.back(), "checked " + taker + " ok");
}

// A SOCKS row is watched and taken over in its own protocol: the same server taken for an
// HTTP proxy would fail every check.
TEST_F(GuardTest, SocksRowsAreCheckedAsSocks) {
    test::SocksServer socks(test::SocksServer::Program::Microsocks);
    if (!socks.running())
        GTEST_SKIP() << socks.problem();
    auto dying = dyingProxy();
    const std::string inForce = dying->proxies().front().proxyString();
    const std::string taker = socks.address();
    grid({{inForce, "√"}, {proxy(Behaviour::Refuse), "√"}, {taker, "√", "SOCKS5"}});
    enable(1);
    dying.reset();
    tickAndWait(3);
    const std::vector<std::string> expected = {"checked " + inForce + " failed",
                                               "checked " + inForce + " failed",
                                               "switched " + inForce + " -> " + taker};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(getproxy(), "socks=" + taker);

    tickAndWait(1);
    EXPECT_EQ(events.back(), "checked " + taker + " ok");
    EXPECT_EQ(getproxy(), "socks=" + taker);
}

TEST_F(GuardTest, NothingLeftKeepsTheDeadProxyAndWatchesOn) {
    auto dying = dyingProxy();
    const std::string inForce = dying->proxies().front().proxyString();
    grid({{inForce, "√"},
          {proxy(Behaviour::NotListening), "√"},
          {proxy(Behaviour::Refuse), "√"},
          {proxy(Behaviour::CloseAtOnce), "√"},
          {proxy(Behaviour::Answer502), "√"},
          {proxy(Behaviour::Forward), ""}});  // not validated: never a candidate
    enable(1);
    dying.reset();
    tickAndWait(3);
    const std::vector<std::string> expected = {
        "checked " + inForce + " failed", "checked " + inForce + " failed", "none left " + inForce};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(getproxy(), inForce);
    EXPECT_EQ(host.panel1(), "代理 " + inForce + " 已失效，列表中没有可用的其他代理，仍保持此代理");
    EXPECT_EQ(host.panel2(), "当前代理为：" + inForce);

    // It goes on watching (the user may be offline), and says it once.
    EXPECT_TRUE(guard->ticking());
    host.events.clear();
    tickAndWait(2);
    EXPECT_EQ(events.size(), 5u);
    EXPECT_EQ(events.back(), "checked " + inForce + " failed");
    EXPECT_EQ(host.events, std::vector<std::string>{});
    EXPECT_EQ(getproxy(), inForce);
}

// No check starts while a validation run (or a harvest) has Busy set: ticks during the run do
// nothing, and the next tick after it checks again.
TEST_F(GuardTest, NoCheckDuringAValidationRun) {
    auto watched = dyingProxy();
    const std::string inForce = watched->proxies().front().proxyString();
    grid({{inForce, "√"}});
    enable(1);

    // The run checks other rows; every event it lets through tries a tick.
    cleartable(host.table());
    for (const Behaviour b : {Behaviour::ForwardDelayed, Behaviour::Forward, Behaviour::Refuse})
        test::appendRow(host.table(), s_web->proxy(b).address,
                        std::to_string(s_web->proxy(b).port));
    refreshgrid(host);
    int busyTicks = 0;
    host.onProcessMessages = [&] {
        if (host.state().Busy) {
            ++busyTicks;
            ticker->fire();
        }
    };
    ValidationRun run(host);
    run.setJudgeCheck([] { return true; });
    run.actcheckExecute();
    ASSERT_TRUE(waitFor([&] {
        if (host.state().Busy)
            ticker->fire();
        return !host.state().Busy;
    }));
    host.onProcessMessages = nullptr;
    EXPECT_GT(busyTicks, 0);
    EXPECT_EQ(requestsThrough(*watched, inForce), 0);
    EXPECT_TRUE(events.empty());

    tickAndWait(1);
    EXPECT_EQ(events, std::vector<std::string>{"checked " + inForce + " ok"});
    EXPECT_EQ(requestsThrough(*watched, inForce), 1);
}

// A run that starts while the proxy in force is found dead puts the failover off: no
// candidate is asked while it runs, and a later tick starts over.
TEST_F(GuardTest, FailoverGivenUpWhenARunStarts) {
    auto dying = dyingProxy();
    const std::string inForce = dying->proxies().front().proxyString();
    const std::string taker = proxy(Behaviour::Forward);
    grid({{inForce, "√"}, {taker, "√"}});
    enable(1);
    dying.reset();
    int failed = 0;
    onEvent = [&](const GuardEvent& e) {
        if (e.kind == GuardEvent::Checked && !e.passed && ++failed == 2)
            host.state().Busy = true;  // a run starts from the confirmation's events
    };
    const int before = requestsThrough(*s_web, taker);
    tickAndWait(2);
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(requestsThrough(*s_web, taker), before);
    EXPECT_EQ(getproxy(), inForce);
    ticker->fire();  // still busy: nothing
    EXPECT_EQ(events.size(), 2u);

    host.state().Busy = false;
    onEvent = nullptr;
    tickAndWait(3);
    EXPECT_EQ(events.back(), "switched " + inForce + " -> " + taker);
    EXPECT_EQ(getproxy(), taker);
}

// When the ticks run: a proxy of ours in force, the menu item on, an interval that is not 0.
TEST_F(GuardTest, WhenTheWatchRuns) {
    grid({{proxy(Behaviour::Forward), "√"}});
    enable(1);
    EXPECT_TRUE(guard->ticking());

    guard->setEnabled(false);  // 自动切换失效代理 off
    EXPECT_FALSE(ticker->running);
    guard->setEnabled(true);  // on again: the proxy still in force is watched
    EXPECT_TRUE(ticker->running);

    guard->stop();  // 禁用代理, 恢复原代理设置, the close
    EXPECT_FALSE(ticker->running);
    EXPECT_FALSE(guard->inForce());

    // The desktop was switched by someone else: nothing of ours is in force any more.
    enable(1);
    setproxy(host, "127.0.0.9:3128");
    ticker->fire();
    EXPECT_FALSE(guard->ticking());
    EXPECT_FALSE(guard->inForce());
    EXPECT_TRUE(events.empty());

    // interval=0 watches nothing.
    auto owned = std::make_unique<ManualTicker>();
    ManualTicker* off = owned.get();
    ProxyGuard none(host, std::move(owned), 0);
    host.selection = {1, 1};
    none.watch(*actstartExecute(host));
    EXPECT_FALSE(off->running);
    EXPECT_FALSE(none.ticking());
}

TEST(GuardSettingsTest, IntervalFromTheHostsFile) {
    struct Case {
        const char* value;  // nullptr: not given
        int seconds;
        bool refused;
    };
    const Case cases[] = {
        {nullptr, 60, false},
        {"60", 60, false},
        {"0", 0, false},
        {"1", 1, false},
        {"86400", 86400, false},
        {"00030", 30, false},
        {"86401", 60, true},
        {"-1", 60, true},
        {"", 60, true},
        {"1.5", 60, true},
        {"5s", 60, true},
        {"999999", 60, true},
        {"\xe5\x8d\x81", 60, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(none)");
        const std::string v = c.value ? c.value : "";
        const GuardSettings s = makeGuardSettings(c.value ? &v : nullptr);
        EXPECT_EQ(s.intervalSeconds, c.seconds);
        EXPECT_EQ(s.problems.size(), c.refused ? 1u : 0u);
        if (c.refused) {
            EXPECT_EQ(test::utf8(s.problems.front()),
                      "自动切换设置无效：interval 须是 0 到 86400 之间的整数（秒），已改用默认值");
        }
    }
}

}  // namespace
}  // namespace vorsa
