// The check page is checked before it judges anyone: the judges asked directly, the first in
// order that answers with its marker chosen, and a run that never starts (the table kept, the
// reason shown) when none does.
#include "validation/judge_probe.h"

#include "platform/codec.h"
#include "platform/hosts_config.h"
#include "sandbox/sandbox.h"
#include "table/grid_routines.h"
#include "tests/support/fake_host.h"
#include "validation/ra_vinet_checker.h"
#include "validation/validation_run.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <fstream>

namespace vorsa {
namespace {

using sandbox::Behaviour;
using sandbox::Endpoint;

class JudgeProbe : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char arg0[] = "test_judge_probe";
        static char* argv[] = {arg0, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        TRaVInetChecker::setReceiveTimeout(700);
        sandbox::Options o;
        o.proxies = {{Behaviour::Forward}, {Behaviour::NotListening}, {Behaviour::NeverAnswer}};
        box = new sandbox::Sandbox(o);
    }
    static void TearDownTestSuite() {
        delete box;
        box = nullptr;
    }
    static std::string at(Behaviour b, const char* path) {
        return "http://" + box->proxy(b).proxyString() + path;
    }
    static inline sandbox::Sandbox* box = nullptr;
};

const std::string kMarker = gbk::text("您的IP地址");

TEST_F(JudgeProbe, TheFirstJudgeInOrderThatAnswers) {
    // Down (refused), silent, then two that answer: the first of those is the judge.
    const std::vector<CheckJudge> judges = {
        {at(Behaviour::NotListening, "/ip2city.asp"), kMarker, 120},
        {at(Behaviour::NeverAnswer, "/ip2city.asp"), kMarker, 120},
        {box->url(Endpoint::Judge, "/azenv.php"), "REMOTE_ADDR", 8192},
        {box->url("/ip2city.asp"), kMarker, 120},
    };
    const JudgeProbeResult r = probeJudges(judges);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.judge.url, judges[2].url);
    EXPECT_EQ(r.failed, (std::vector<std::string>{judges[0].url, judges[1].url}));
    // What the judge saw of this machine: a direct request comes from 127.0.0.1.
    EXPECT_EQ(r.ownAddress, "127.0.0.1");

    // The marker must be within the judge's bytes, as in a check.
    const JudgeProbeResult late =
        probeJudges({{box->url("/ip2city.asp?variant=late"), kMarker, 120}});
    EXPECT_FALSE(late.found);
}

TEST_F(JudgeProbe, NoJudgeAnswers) {
    const std::vector<CheckJudge> judges = {
        {at(Behaviour::NotListening, "/ip2city.asp"), kMarker, 120},
        {box->url("/no-such-page"), kMarker, 120},
        {"ftp://127.0.0.1/x", kMarker, 120},  // never issued
    };
    const JudgeProbeResult r = probeJudges(judges);
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.failed.size(), 3u);
    EXPECT_FALSE(probeJudges({}).found);
}

TEST(AddressSeenByJudge, WhatEachKindOfJudgeShows) {
    const struct {
        const char* answer;
        const char* address;
    } cases[] = {
        {"<pre>\nREMOTE_ADDR = 203.0.113.9\nHTTP_HOST = 198.51.100.2\n</pre>", "203.0.113.9"},
        {"{\n  \"headers\": {\"Host\": \"192.0.2.7\"},\n  \"origin\": \"203.0.113.10\"\n}",
         "203.0.113.10"},
        {"\xC4\xFA\xB5\xC4IP\xB5\xD8\xD6\xB7\xCA\xC7\xA3\xBA[203.0.113.11]", "203.0.113.11"},
        {"version 1.2.3.4.5 and 999.1.1.1 are no addresses; 10.0.0.300 neither", ""},
        {"nothing here", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(addressSeenByJudge(c.answer), c.address) << c.answer;
}

// In the window's run: a check page that does not answer starts no run, keeps every row and
// says why, and clears the download-and-validate request.
TEST_F(JudgeProbe, ARunWithoutAJudgeDoesNotStart) {
    test::FakeHost host;
    host.pumpEvents = true;
    ValidationRun run(host);
    run.setCheckUrl(at(Behaviour::NotListening, "/ip2city.asp"));
    for (const sandbox::Proxy& p : box->proxies())
        test::appendRow(host.table(), p.address, std::to_string(p.port));
    refreshgrid(host);
    host.state().CheckAfterDown = true;
    run.actcheckExecute();
    EXPECT_FALSE(host.state().Busy);
    EXPECT_FALSE(host.state().CheckAfterDown);
    EXPECT_FALSE(run.running());
    EXPECT_EQ(host.table().count(), 3);
    EXPECT_EQ(host.grid().gridRowCount(), 4);
    EXPECT_EQ(host.panel1(), "验证页面无法访问，未开始验证（列表保持不变）");
    for (int r = 1; r <= 3; ++r)
        EXPECT_EQ(host.grid().cell(5, r), "");

    // The same run with a page that answers judges as ever.
    run.setCheckUrl(box->url("/ip2city.asp"));
    run.actcheckExecute();
    while (!host.state().CheckDone)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(host.table().count(), 1);
    EXPECT_EQ(host.table().at(1).text(Field::Ip), box->proxy(Behaviour::Forward).address);
}

}  // namespace
}  // namespace vorsa
