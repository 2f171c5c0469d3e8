// What a check learns beyond its mark, against real proxies: HTTPS through CONNECT tunnels and
// SOCKS with the certificate verified, and what a proxy tells a judge about the user.
#include "validation/proxy_facts.h"

#include "platform/codec.h"
#include "platform/hosts_config.h"
#include "sandbox/sandbox.h"
#include "table/grid_routines.h"
#include "tests/support/fake_host.h"
#include "tests/support/loopback_server.h"
#include "tests/support/tinyproxy.h"
#include "validation/ra_vinet_checker.h"
#include "validation/validation_run.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <map>

namespace vorsa {

// Readable failures.
void PrintTo(HttpsSupport h, std::ostream* os) {
    *os << (h == HttpsSupport::Yes ? "Yes" : h == HttpsSupport::No ? "No" : "Unknown");
}
void PrintTo(Anonymity a, std::ostream* os) {
    const char* names[] = {"Unknown", "Transparent", "Anonymous", "Elite"};
    *os << names[static_cast<int>(a) & 3];
}

namespace {

using sandbox::Behaviour;
using sandbox::Endpoint;
using sandbox::ProxyHeaders;
using sandbox::ProxyKind;

const std::string kAgent = kCheckUserAgent;

// ---- what an answer tells ----

TEST(AnonymityOfAnswer, WhatEachJudgePageTells) {
    const std::string azenvHead =
        "<html><body><pre>\nREMOTE_ADDR = 127.0.0.12\nREMOTE_PORT = 40000\n"
        "REQUEST_METHOD = GET\nREQUEST_URI = /azenv.php\nHTTP_HOST = 127.0.0.254:8000\n"
        "HTTP_USER_AGENT = Internet Explorer 7.0\nHTTP_ACCEPT = */*\n";
    const std::string tail = "</pre></body></html>\n";
    struct Case {
        const char* name;
        std::string answer;
        const char* own;
        Anonymity expected;
    } cases[] = {
        {"azenv, nothing added", azenvHead + tail, "127.0.0.1", Anonymity::Elite},
        {"azenv, Via", azenvHead + "HTTP_VIA = 1.1 127.0.0.12 (vorsa-sandbox)\n" + tail,
         "127.0.0.1", Anonymity::Anonymous},
        {"azenv, the user's address forwarded",
         azenvHead + "HTTP_X_FORWARDED_FOR = 127.0.0.1\n" + tail, "127.0.0.1",
         Anonymity::Transparent},
        {"azenv, a forged address", azenvHead + "HTTP_X_FORWARDED_FOR = 203.0.113.77\n" + tail,
         "127.0.0.1", Anonymity::Anonymous},
        {"azenv, the user's address in a chain",
         azenvHead + "HTTP_X_FORWARDED_FOR = 203.0.113.77, 127.0.0.1\n" + tail, "127.0.0.1",
         Anonymity::Transparent},
        {"azenv, Proxy-Connection", azenvHead + "HTTP_PROXY_CONNECTION = keep-alive\n" + tail,
         "127.0.0.1", Anonymity::Anonymous},
        {"azenv, Client-IP of another", azenvHead + "HTTP_CLIENT_IP = 10.1.1.1\n" + tail,
         "127.0.0.1", Anonymity::Anonymous},
        {"azenv, Forwarded", azenvHead + "HTTP_FORWARDED = for=127.0.0.1\n" + tail, "127.0.0.1",
         Anonymity::Transparent},
        // Whole addresses: the proxy's 127.0.0.12 and .100 are not the user's 127.0.0.1, nor
        // is 127.0.0.1 inside a longer run of digits and dots.
        {"a longer address starting with the user's",
         azenvHead + "HTTP_X_REAL_IP = 127.0.0.100\nHTTP_X_VERSION = 127.0.0.1.5\n" + tail,
         "127.0.0.1", Anonymity::Anonymous},
        // The judge's own Host (and its URL) name the judge: on the user's own address here.
        {"judge on the user's address",
         "<pre>\nREMOTE_ADDR = 127.0.0.12\nHTTP_HOST = 127.0.0.1:8000\nHTTP_USER_AGENT = x\n"
         "REQUEST_URI = http://127.0.0.1:8000/azenv.php\n</pre>",
         "127.0.0.1", Anonymity::Elite},
        {"httpbin, nothing added",
         "{\n  \"headers\": {\n    \"Accept\": \"*/*\",\n    \"Host\": \"127.0.0.1:8000\",\n"
         "    \"User-Agent\": \"Internet Explorer 7.0\"\n  },\n  \"origin\": \"127.0.0.12\",\n"
         "  \"url\": \"http://127.0.0.1:8000/get\"\n}\n",
         "127.0.0.1", Anonymity::Elite},
        {"httpbin on one line, X-Real-Ip",
         "{\"headers\":{\"Host\":\"127.0.0.1:8000\",\"X-Real-Ip\":\"127.0.0.1\"},"
         "\"origin\":\"127.0.0.12\"}",
         "127.0.0.1", Anonymity::Transparent},
        {"httpbin on one line, Via",
         "{\"headers\":{\"Host\":\"127.0.0.1:8000\",\"User-Agent\":\"a\",\"Via\":\"1.1 p\"},"
         "\"origin\":\"127.0.0.12\"}",
         "127.0.0.1", Anonymity::Anonymous},
        // Pages that echo nothing of the request tell nothing, unless they show the user.
        {"silent judge", "<html><body><pre>\n</pre></body></html>\n", "127.0.0.1",
         Anonymity::Unknown},
        {"an address page without headers, the proxy's", "Your IP: 127.0.0.12", "127.0.0.1",
         Anonymity::Unknown},
        {"an address page without headers, the user's", "Your IP: 127.0.0.1", "127.0.0.1",
         Anonymity::Transparent},
        {"prose that mentions a header", "Via the web: nothing here", "127.0.0.1",
         Anonymity::Unknown},
        {"the own address not known", azenvHead + tail, "", Anonymity::Unknown},
        {"the own address no address", azenvHead + tail, "localhost", Anonymity::Unknown},
        {"garbage", std::string("\0\xff=:\"\"=HTTP_=:", 14), "127.0.0.1", Anonymity::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(anonymityOfAnswer(c.answer, c.own, kAgent), c.expected);
    }
    // A user agent the proxy replaced still shows as an echo by its header name.
    EXPECT_TRUE(echoesRequest("HTTP_USER_AGENT = Mozilla", kAgent));
    EXPECT_TRUE(echoesRequest("{\"user-agent\": \"x\"}", kAgent));
    EXPECT_TRUE(echoesRequest("... Internet Explorer 7.0 ...", kAgent));
    EXPECT_FALSE(echoesRequest("REMOTE_ADDR = 127.0.0.12", kAgent));
}

// ---- the facts of proxies in the sandbox ----

class ProxyFactsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char arg0[] = "test_proxy_facts";
        static char* argv[] = {arg0, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        TRaVInetChecker::setReceiveTimeout(2000);
        sandbox::Options o;
        // From 127.0.0.10 on: the proxies' addresses start with the user's 127.0.0.1.
        o.firstProxyAddress = 10;
        const auto http = [](Behaviour b, ProxyHeaders h = ProxyHeaders::None) {
            return sandbox::ProxyDescription{b, 0, ProxyKind::Http, h};
        };
        o.proxies = {
            http(Behaviour::Forward),
            http(Behaviour::Forward, ProxyHeaders::Via),
            http(Behaviour::Forward, ProxyHeaders::ForwardedFor),
            http(Behaviour::Forward, ProxyHeaders::RealIp),
            http(Behaviour::Forward, ProxyHeaders::Forwarded),
            http(Behaviour::Forward, ProxyHeaders::ForgedFor),
            http(Behaviour::Forward, ProxyHeaders::Via | ProxyHeaders::ForwardedFor),
            http(Behaviour::RefuseConnect),
            http(Behaviour::RefuseConnect, ProxyHeaders::Via),
            {Behaviour::ForwardDelayed, 300, ProxyKind::Http, ProxyHeaders::None},
            {Behaviour::Forward, 0, ProxyKind::Socks5, ProxyHeaders::None},
            {Behaviour::Forward, 0, ProxyKind::Socks4, ProxyHeaders::None},
            http(Behaviour::NotListening),
        };
        box = new sandbox::Sandbox(o);
        char tmpl[] = "/tmp/vorsa-facts-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        box->writeCaCertificate(dir + "/ca.pem");
    }
    static void TearDownTestSuite() {
        delete box;
        box = nullptr;
        std::remove((dir + "/ca.pem").c_str());
        ::rmdir(dir.c_str());
    }

    static FactPages pages(const char* judgePath = "/azenv.php") {
        FactPages p;
        p.httpsUrl = box->url(Endpoint::Tls, "/https-check");
        p.judge = CheckJudge{box->url(Endpoint::Judge, judgePath), "", kEchoAnswerBytes};
        p.ownAddress = "127.0.0.1";  // what every direct request shows here
        p.caFile = dir + "/ca.pem";
        return p;
    }

    struct Result {
        int calls = 0;
        ProxyFacts facts;
        Qt::HANDLE thread = nullptr;
    };
    // Runs the facts of each proxy at once and waits for all of them.
    static std::vector<Result> factsOf(const std::vector<sandbox::Proxy>& proxies,
                                       const FactPages& p) {
        std::vector<Result> results(proxies.size());
        std::vector<std::unique_ptr<ProxyFactsCheck>> checks;
        for (std::size_t i = 0; i < proxies.size(); ++i) {
            auto c = std::make_unique<ProxyFactsCheck>();
            c->Proxy = proxies[i].proxyString();
            c->Protocol = proxies[i].kind == ProxyKind::Socks5   ? ProxyProtocol::Socks5
                          : proxies[i].kind == ProxyKind::Socks4 ? ProxyProtocol::Socks4
                                                                 : ProxyProtocol::Http;
            c->Tag = static_cast<int>(i);
            c->OnComplete = [&results](ProxyFactsCheck* s, const ProxyFacts& f) {
                Result& r = results[static_cast<std::size_t>(s->Tag)];
                ++r.calls;
                r.facts = f;
                r.thread = QThread::currentThreadId();
            };
            EXPECT_TRUE(c->Start(p));
            checks.push_back(std::move(c));
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const auto allIn = [&] {
            for (const Result& r : results)
                if (r.calls == 0)
                    return false;
            return true;
        };
        while (!allIn() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QThread::msleep(2);
        }
        for (int i = 0; i < 50; ++i) {  // a second completion would show here
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QThread::msleep(2);
        }
        return results;
    }

    static inline sandbox::Sandbox* box = nullptr;
    static inline std::string dir;
};

std::string describe(const sandbox::Proxy& p) {
    return std::string(sandbox::proxyKindName(p.kind)) + " " + sandbox::behaviourName(p.behaviour) +
           " " + sandbox::proxyHeadersName(p.headers) + " " + p.proxyString();
}

TEST_F(ProxyFactsTest, HttpsAndAnonymityOfEachKindOfProxy) {
    struct Expected {
        HttpsSupport https;
        Anonymity anonymity;
    };
    const auto expect = [](const sandbox::Proxy& p) -> Expected {
        if (p.behaviour == Behaviour::NotListening)
            return {HttpsSupport::No, Anonymity::Unknown};
        const HttpsSupport https =
            p.behaviour == Behaviour::RefuseConnect ? HttpsSupport::No : HttpsSupport::Yes;
        const unsigned h = unsigned(p.headers);
        const unsigned client = unsigned(ProxyHeaders::Transparent);
        if (h & client)
            return {https, Anonymity::Transparent};
        if (h != 0)
            return {https, Anonymity::Anonymous};
        return {https, Anonymity::Elite};
    };
    for (const char* judge : {"/azenv.php", "/get"}) {
        SCOPED_TRACE(judge);
        const std::vector<sandbox::Proxy>& proxies = box->proxies();
        const std::vector<Result> results = factsOf(proxies, pages(judge));
        for (std::size_t i = 0; i < proxies.size(); ++i) {
            SCOPED_TRACE(describe(proxies[i]));
            EXPECT_EQ(results[i].calls, 1);
            EXPECT_EQ(results[i].thread, QThread::currentThreadId());
            const Expected e = expect(proxies[i]);
            EXPECT_EQ(results[i].facts.https, e.https);
            EXPECT_EQ(results[i].facts.anonymity, e.anonymity);
        }
    }
}

TEST_F(ProxyFactsTest, ACertificateThatIsNotTrustedFailsEvenThroughAGoodTunnel) {
    const std::vector<sandbox::Proxy> through = {box->proxy(Behaviour::Forward),
                                                 box->proxy(ProxyKind::Socks5, Behaviour::Forward)};
    struct Case {
        const char* name;
        Endpoint endpoint;
        bool trustTestCa;
    } cases[] = {
        {"issued by a CA nobody trusts", Endpoint::TlsUntrusted, true},
        {"for another host name", Endpoint::TlsWrongName, true},
        {"the test CA, not in the system's store", Endpoint::Tls, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FactPages p = pages();
        p.judge = {};
        p.httpsUrl = box->url(c.endpoint, "/https-check");
        if (!c.trustTestCa)
            p.caFile.clear();
        for (const Result& r : factsOf(through, p)) {
            EXPECT_EQ(r.calls, 1);
            EXPECT_EQ(r.facts.https, HttpsSupport::No);
            EXPECT_EQ(r.facts.anonymity, Anonymity::Unknown);  // not asked
        }
    }
}

TEST_F(ProxyFactsTest, AJudgeThatEchoesNothingGivesNoAnonymity) {
    FactPages p = pages("/azenv-silent.php");
    p.httpsUrl.clear();
    const std::vector<sandbox::Proxy> some = {
        box->proxy(Behaviour::Forward), box->proxiesWith(Behaviour::Forward)[1],
        box->proxiesWith(Behaviour::Forward)[2], box->proxy(ProxyKind::Socks5, Behaviour::Forward)};
    for (const Result& r : factsOf(some, p)) {
        EXPECT_EQ(r.calls, 1);
        EXPECT_EQ(r.facts.anonymity, Anonymity::Unknown);
        EXPECT_EQ(r.facts.https, HttpsSupport::Unknown);  // not asked
    }
    // A judge whose marker is not in what came back is not the judge: no guess either.
    p = pages();
    p.httpsUrl.clear();
    p.judge.marker = "NOT-ON-THE-PAGE";
    for (const Result& r : factsOf({box->proxy(Behaviour::Forward)}, p))
        EXPECT_EQ(r.facts.anonymity, Anonymity::Unknown);
}

TEST_F(ProxyFactsTest, AJudgeOnTheUsersOwnAddressShowsItOnlyAsItsHost) {
    // The server answers on 127.0.0.1, which is also the user's own address: its Host header
    // and URL carry it, and must not make every proxy transparent.
    FactPages p = pages();
    p.httpsUrl.clear();
    const std::vector<sandbox::Proxy> proxies = {box->proxy(Behaviour::Forward),
                                                 box->proxiesWith(Behaviour::Forward)[2]};
    for (const char* path : {"/azenv.php", "/get"}) {
        SCOPED_TRACE(path);
        p.judge.url = box->url(path);
        const std::vector<Result> r = factsOf(proxies, p);
        EXPECT_EQ(r[0].facts.anonymity, Anonymity::Elite);
        EXPECT_EQ(r[1].facts.anonymity, Anonymity::Transparent);
    }
}

TEST_F(ProxyFactsTest, OnlyWhatTheProxyAddsCounts) {
    // A careless proxy passes every header on as it came, and the judge echoes them: nothing
    // of the request itself may name a proxy (curl's own Proxy-Connection would).
    test::LoopbackServer careless([](const test::LoopbackServer::Request& r) {
        std::string echo = "<pre>\n";
        std::size_t at = r.head.find("\r\n");
        while (at != std::string::npos && at + 2 < r.head.size()) {
            const std::size_t end = r.head.find("\r\n", at + 2);
            const std::string line = r.head.substr(at + 2, end - at - 2);
            const auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = "HTTP_";
                for (char c : line.substr(0, colon))
                    name += c == '-' ? '_' : static_cast<char>(std::toupper(c));
                echo += name + " =" + line.substr(colon + 1) + "\n";
            }
            at = end;
        }
        return test::LoopbackServer::Reply{test::LoopbackServer::response(200, echo + "</pre>")};
    });
    sandbox::Proxy p;
    p.address = "127.0.0.1";
    p.port = static_cast<std::uint16_t>(careless.port());
    FactPages f = pages();
    f.httpsUrl.clear();
    const std::vector<Result> r = factsOf({p}, f);
    ASSERT_EQ(r[0].calls, 1);
    EXPECT_EQ(r[0].facts.anonymity, Anonymity::Elite);
}

TEST_F(ProxyFactsTest, ThroughTinyproxy) {
    test::Tinyproxy tiny;
    if (!tiny.running())
        GTEST_SKIP() << "tinyproxy is not available";
    sandbox::Proxy p;
    p.address = "127.0.0.1";
    p.port = static_cast<std::uint16_t>(tiny.port());
    const std::vector<Result> r = factsOf({p}, pages());
    ASSERT_EQ(r[0].calls, 1);
    EXPECT_EQ(r[0].facts.https, HttpsSupport::Yes);
    // It runs on the user's own machine and adds no header: the judge sees the user's address.
    EXPECT_EQ(r[0].facts.anonymity, Anonymity::Transparent);
}

TEST_F(ProxyFactsTest, NothingIsStartedWithoutPagesOrForAProxyThatIsNoHostAndPort) {
    ProxyFactsCheck c;
    int calls = 0;
    c.OnComplete = [&](ProxyFactsCheck*, const ProxyFacts&) { ++calls; };
    c.Proxy = box->proxy(Behaviour::Forward).proxyString();
    EXPECT_FALSE(c.Start(FactPages{}));
    EXPECT_EQ(ProxyFactsCheck::requestsFor(FactPages{}), 0);
    EXPECT_EQ(ProxyFactsCheck::requestsFor(pages()), 2);
    for (const char* bad : {"", "127.0.0.1:80 -x", "user@127.0.0.1:80", "http://a:1"}) {
        c.Proxy = bad;
        EXPECT_FALSE(c.Start(pages()));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
}

TEST_F(ProxyFactsTest, ADestroyedCheckDropsItsLateResult) {
    int calls = 0;
    {
        ProxyFactsCheck c;
        c.OnComplete = [&](ProxyFactsCheck*, const ProxyFacts&) { ++calls; };
        c.Proxy = box->proxy(Behaviour::ForwardDelayed).proxyString();
        ASSERT_TRUE(c.Start(pages()));
    }
    QThread::msleep(800);
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(2);
    }
    EXPECT_EQ(calls, 0);
}

// ---- in the window's run ----

TEST_F(ProxyFactsTest, AWindowRunLearnsTheFactsAndKeepsItsOwnMarks) {
    struct Restore {
        ~Restore() {
            ::unsetenv("VORSA_HOSTS");  // NOLINT(concurrency-mt-unsafe)
            reloadHosts();
            reloadCheckSettings();
        }
    } restore;
    std::ofstream(dir + "/hosts.ini", std::ios::binary)
        << box->hostsIni() << "\n[check]\nhttps_url=" << box->url(Endpoint::Tls, "/https-check")
        << "\njudge_url=" << box->url(Endpoint::Judge, "/azenv.php") << "\nca_file=" << dir
        << "/ca.pem\n";
    ::setenv("VORSA_HOSTS", (dir + "/hosts.ini").c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    reloadHosts();
    reloadCheckSettings();
    ASSERT_TRUE(checkSettings().problems.empty());

    test::FakeHost host;
    host.pumpEvents = true;
    ValidationRun run(host);
    std::map<std::string, const sandbox::Proxy*> byAddress;
    for (const sandbox::Proxy& p : box->proxies()) {
        test::appendRow(host.table(), p.address, std::to_string(p.port),
                        p.kind == ProxyKind::Socks5   ? "SOCKS5"
                        : p.kind == ProxyKind::Socks4 ? "SOCKS4"
                                                      : nullptr);
        byAddress[p.address] = &p;
    }
    refreshgrid(host);
    const auto runToTheEnd = [&] {
        run.actcheckExecute();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!host.state().CheckDone && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QThread::msleep(2);
        }
        ASSERT_TRUE(host.state().CheckDone);
    };
    runToTheEnd();
    EXPECT_EQ(run.factPages().httpsUrl, box->url(Endpoint::Tls, "/https-check"));
    EXPECT_EQ(run.factPages().ownAddress, "127.0.0.1");

    // The marks are the check's own: every proxy but the refused one passes, fastest first.
    ProxyTable& t = host.table();
    ASSERT_EQ(t.count(), static_cast<int>(box->proxies().size()) - 1);
    for (int row = 1; row <= t.count(); ++row) {
        const ProxyRecord rec = t.at(row);
        const sandbox::Proxy& p = *byAddress.at(*rec.Ip);
        SCOPED_TRACE(describe(p));
        EXPECT_NE(p.behaviour, Behaviour::NotListening);
        EXPECT_GE(*rec.Speed, p.delayMs);
        EXPECT_LE(*t.at(std::max(row - 1, 1)).Speed, *rec.Speed);
        // The facts, in the record and in the row's last two cells (the delayed proxy's too:
        // the end waited for them).
        const bool https = p.behaviour != Behaviour::RefuseConnect;
        const unsigned h = unsigned(p.headers);
        const Anonymity anonymity = h & unsigned(ProxyHeaders::Transparent) ? Anonymity::Transparent
                                    : h != 0                                ? Anonymity::Anonymous
                                                                            : Anonymity::Elite;
        EXPECT_EQ(rec.Facts.https, https ? HttpsSupport::Yes : HttpsSupport::No);
        EXPECT_EQ(rec.Facts.anonymity, anonymity);
        EXPECT_EQ(host.grid().cell(5, row), gbk::text("√"));
        EXPECT_EQ(host.grid().cell(8, row), https ? gbk::text("√") : "");
        EXPECT_EQ(host.grid().cell(9, row), anonymityText(anonymity));
    }

    // Keeping only HTTPS-capable proxies: the two that refuse CONNECT go.
    run.setKeepHttpsOnly(true);
    runToTheEnd();
    EXPECT_EQ(t.count(), static_cast<int>(box->proxies().size()) - 3);
    for (int row = 1; row <= t.count(); ++row)
        EXPECT_EQ(t.at(row).Facts.https, HttpsSupport::Yes);
    EXPECT_EQ(host.panel1(), " 验证结束,共有" + std::to_string(t.count()) + "代理可用！");
}

// ---- the pages asked directly ----

TEST_F(ProxyFactsTest, ThePagesAreAskedDirectlyBeforeTheyJudgeAnyone) {
    const auto settingsWith = [](std::vector<std::string> https, std::string judge) {
        CheckSettings s;
        s.httpsPages = std::move(https);
        s.echoJudge = CheckJudge{std::move(judge), "", kEchoAnswerBytes};
        s.caFile = dir + "/ca.pem";
        return s;
    };
    JudgeProbeResult checkPage;  // the design's page: it shows the address, not the request
    checkPage.found = true;
    checkPage.judge = CheckJudge{box->url("/ip2city.asp"), sandbox::checkMarker(), 120};
    checkPage.answer = "<html><body>...[127.0.0.1]</body></html>";
    checkPage.ownAddress = "127.0.0.1";
    JudgeProbeResult echoPage = checkPage;  // a judge in force that echoes the request
    echoPage.judge = CheckJudge{box->url(Endpoint::Judge, "/azenv.php"), "REMOTE_ADDR", 8192};
    echoPage.answer = "<pre>\nREMOTE_ADDR = 127.0.0.1\nHTTP_USER_AGENT = " + kAgent + "\n";

    const std::string refused = "http://" + box->proxy(Behaviour::NotListening).proxyString();
    const std::string tls = box->url(Endpoint::Tls, "/https-check");
    const std::string untrusted = box->url(Endpoint::TlsUntrusted, "/https-check");
    const std::string judge = box->url(Endpoint::Judge, "/get");
    using State = FactProbeResult::JudgeState;
    struct Case {
        const char* name;
        CheckSettings settings;
        const JudgeProbeResult& probe;
        std::string https;  // in force
        std::vector<std::string> httpsFailed;
        State state;
        std::string judge;  // in force
    } cases[] = {
        {"nothing named, the check page echoes nothing",
         settingsWith({}, ""),
         checkPage,
         "",
         {},
         State::NoEchoJudge,
         ""},
        {"nothing named, the judge in force echoes",
         settingsWith({}, ""),
         echoPage,
         "",
         {},
         State::InForce,
         echoPage.judge.url},
        {"the first https page that answers",
         settingsWith({untrusted, tls, untrusted}, judge),
         checkPage,
         tls,
         {untrusted},
         State::InForce,
         judge},
        {"no https page answers",
         settingsWith({untrusted, "https://127.0.0.1:1/"}, judge),
         checkPage,
         "",
         {untrusted, "https://127.0.0.1:1/"},
         State::InForce,
         judge},
        {"a judge that is down",
         settingsWith({tls}, refused + "/azenv.php"),
         echoPage,
         tls,
         {},
         State::Down,
         ""},
        {"a judge that echoes nothing",
         settingsWith({tls}, box->url(Endpoint::Judge, "/azenv-silent.php")),
         echoPage,
         tls,
         {},
         State::EchoesNothing,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FactPagesProbe probe(c.settings, true, true);
        const FactProbeResult r = probe.finish(c.probe);
        EXPECT_EQ(r.pages.httpsUrl, c.https);
        EXPECT_EQ(r.httpsFailed, c.httpsFailed);
        EXPECT_EQ(r.judge, c.state);
        EXPECT_EQ(r.pages.judge.url, c.judge);
        EXPECT_EQ(r.pages.ownAddress, c.state == State::InForce ? "127.0.0.1" : "");
        EXPECT_EQ(r.pages.caFile, dir + "/ca.pem");
    }
    // Only what was asked for.
    FactPagesProbe none(settingsWith({tls}, judge), false, false);
    const FactProbeResult r = none.finish(echoPage);
    EXPECT_FALSE(r.pages.any());
    EXPECT_EQ(r.judge, State::NotAsked);
}

}  // namespace
}  // namespace vorsa
