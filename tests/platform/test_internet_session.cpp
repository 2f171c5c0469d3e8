// The internet session layer on real sockets: what goes out, what comes back, how often the
// completion runs and on which thread.
#include "platform/internet_session.h"

#include "platform/internet_settings.h"
#include "sandbox/sandbox.h"
#include "tests/support/loopback_server.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace vorsa {
namespace {

using sandbox::Behaviour;
using test::LoopbackServer;

// One asynchronous request, waited for on the test thread.
struct Outcome {
    bool called = false;
    int calls = 0;
    bool answered = false;
    std::string status;
    std::string body;  // one read of up to readSize bytes
    std::thread::id thread;
};

class InternetSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sandbox::Options o;
        o.proxies = {{Behaviour::Forward}, {Behaviour::NeverAnswer}, {Behaviour::NotListening}};
        box = new sandbox::Sandbox(o);
    }
    static void TearDownTestSuite() {
        delete box;
        box = nullptr;
    }

    Outcome fetch(InternetSession& s, const std::string& url, std::size_t limit = 120,
                  std::size_t readSize = 4096) {
        // Shared with the callback, which may outlive a wait that gave up.
        struct State {
            std::mutex m;
            std::condition_variable cv;
            Outcome out;
        };
        auto st = std::make_shared<State>();
        const bool issued = s.openUrlAsync(url, limit, [st, readSize](InternetRequest* r) {
            std::lock_guard lock(st->m);
            Outcome& out = st->out;
            ++out.calls;
            out.called = true;
            out.thread = std::this_thread::get_id();
            out.answered = r != nullptr;
            if (r) {
                r->queryStatusCode(out.status);
                std::string buf(readSize, '\0');
                std::size_t got = 0;
                if (r->readFile(buf.data(), buf.size(), got))
                    out.body.assign(buf.data(), got);
            }
            st->cv.notify_all();
        });
        EXPECT_TRUE(issued);
        std::unique_lock lock(st->m);
        st->cv.wait_for(lock, std::chrono::seconds(20), [&] { return st->out.called; });
        return st->out;
    }

    static sandbox::Sandbox* box;
};
sandbox::Sandbox* InternetSessionTest::box = nullptr;

TEST_F(InternetSessionTest, BodyIsCutAtTheLimitAndTheRequestStillCountsAsAnswered) {
    const std::string big(200000, 'x');
    LoopbackServer server([&](const LoopbackServer::Request&) {
        return LoopbackServer::Reply{LoopbackServer::response(200, big)};
    });
    InternetSession s({"ua", AccessType::Direct, ""});
    for (std::size_t limit : {std::size_t(0), std::size_t(1), std::size_t(120), big.size()}) {
        SCOPED_TRACE(limit);
        Outcome out = fetch(s, server.url("/"), limit);
        ASSERT_TRUE(out.answered);
        EXPECT_EQ(out.status, "200");
        EXPECT_EQ(out.body.size(), std::min<std::size_t>(limit, 4096));
        EXPECT_EQ(out.calls, 1);
        EXPECT_NE(out.thread, std::this_thread::get_id());
    }
}

TEST_F(InternetSessionTest, RequestsAskForAFreshCopyWithTheSessionsUserAgent) {
    LoopbackServer::Request seen;
    LoopbackServer server([&](const LoopbackServer::Request& r) {
        seen = r;
        return LoopbackServer::Reply{LoopbackServer::response(200, "ok")};
    });
    InternetSession s({"Internet Explorer 7.0", AccessType::Direct, ""});
    Outcome out = fetch(s, server.url("/page?a=1"));
    ASSERT_TRUE(out.answered);
    EXPECT_EQ(seen.target, "/page?a=1");
    EXPECT_EQ(seen.header("User-Agent"), "Internet Explorer 7.0");
    EXPECT_EQ(seen.header("Cache-Control"), "no-cache");
    EXPECT_EQ(seen.header("Pragma"), "no-cache");
}

TEST_F(InternetSessionTest, StatusTextAndFailuresWithoutAReply) {
    LoopbackServer server([&](const LoopbackServer::Request& r) {
        LoopbackServer::Reply reply;
        if (r.target == "/404")
            reply.bytes = LoopbackServer::response(404, "gone");
        else if (r.target == "/garbage")
            reply.bytes = "NOT HTTP AT ALL\r\n\r\n";
        else if (r.target == "/stall")
            reply.after = LoopbackServer::Reply::Stall;
        else if (r.target == "/headers-only") {
            reply.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n";
            reply.after = LoopbackServer::Reply::Stall;
        }
        return reply;
    });
    SessionOptions o{"ua", AccessType::Direct, ""};
    o.connectTimeoutMs = 1000;
    o.receiveTimeoutMs = 400;
    InternetSession s(o);
    struct Case {
        const char* target;
        bool answered;
        const char* status;
    } cases[] = {
        {"/404", true, "404"},
        {"/garbage", false, ""},
        {"/stall", false, ""},
        {"/headers-only", true, "200"},  // the body never comes: nothing to read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const auto t0 = std::chrono::steady_clock::now();
        Outcome out = fetch(s, server.url(c.target));
        ASSERT_TRUE(out.called);
        EXPECT_EQ(out.calls, 1);
        EXPECT_EQ(out.answered, c.answered);
        EXPECT_EQ(out.status, c.status);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    }
}

TEST_F(InternetSessionTest, ProxyAccessGoesThroughTheProxyEvenForLoopbackTargets) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);  // must never be used
    ::setenv("no_proxy", "127.0.0.1", 1);             // NOLINT(concurrency-mt-unsafe)
    const sandbox::Proxy& proxy = box->proxy(Behaviour::Forward);
    box->clearRequests();
    InternetSession viaProxy({"ua", AccessType::Proxy, proxy.proxyString()});
    Outcome out = fetch(viaProxy, box->url("/ip2city.asp?via=proxy"));
    ASSERT_TRUE(out.answered);
    EXPECT_EQ(out.status, "200");
    InternetSession direct({"ua", AccessType::Direct, proxy.proxyString()});
    out = fetch(direct, box->url("/ip2city.asp?via=direct"));
    ASSERT_TRUE(out.answered);
    ::unsetenv("http_proxy");  // NOLINT(concurrency-mt-unsafe)
    ::unsetenv("no_proxy");    // NOLINT(concurrency-mt-unsafe)

    int proxied = 0, directly = 0;
    for (const auto& r : box->requests()) {
        if (r.listener == proxy.proxyString() && r.query == "via=proxy")
            ++proxied;
        if (r.listener == "server" && r.query == "via=direct") {
            ++directly;
            EXPECT_EQ(r.peer, "127.0.0.1");
        }
    }
    EXPECT_EQ(proxied, 1);
    EXPECT_EQ(directly, 1);
}

TEST_F(InternetSessionTest, PreconfiguredAccessFollowsTheInternetSettingsStore) {
    char dir[] = "/tmp/vorsa-session-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    const std::string store = std::string(dir) + "/internet-settings.ini";
    ::setenv("VORSA_INTERNET_SETTINGS", store.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    const sandbox::Proxy& proxy = box->proxy(Behaviour::Forward);
    struct Case {
        int enable;
        std::string server;
        bool throughProxy;
    } cases[] = {
        {1, proxy.proxyString(), true},
        {1, "http=" + proxy.proxyString() + ";https=127.0.0.1:9", true},
        {0, proxy.proxyString(), false},
        {1, "", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        writeProxyEnable(c.enable);
        writeProxyServer(c.server);
        for (AccessType access : {AccessType::PreConfig, AccessType::PreConfigWithNoAutoProxy}) {
            box->clearRequests();
            const std::string query = "n=" + std::to_string(++n);
            InternetSession s({"ua", access, ""});
            Outcome out = fetch(s, box->url("/ip2city.asp?" + query));
            ASSERT_TRUE(out.answered);
            bool proxied = false;
            for (const auto& r : box->requests())
                if (r.query == query && r.listener == proxy.proxyString())
                    proxied = true;
            EXPECT_EQ(proxied, c.throughProxy);
        }
    }
    ::unsetenv("VORSA_INTERNET_SETTINGS");  // NOLINT(concurrency-mt-unsafe)
    std::remove(store.c_str());
    ::rmdir(dir);
}

TEST_F(InternetSessionTest, NothingIsIssuedForUnusableUrlsOrProxies) {
    int calls = 0;
    auto count = [&](InternetRequest*) { ++calls; };
    InternetSession direct({"ua", AccessType::Direct, ""});
    for (const char* url : {"", "file:///etc/passwd", "ftp://127.0.0.1/", "http://",
                            "http://127.0.0.1/a b", "gopher://127.0.0.1/"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(direct.openUrlAsync(url, 120, count));
        EXPECT_EQ(direct.openUrl(url, 120), nullptr);
    }
    for (const char* proxy :
         {"", ":", ":80", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536", "socks5://127.0.0.1:1",
          "u:p@127.0.0.1:8", "127.0.0.1:80/x", "[::1", "127.0.0.1 -x"}) {
        SCOPED_TRACE(proxy);
        InternetSession s({"ua", AccessType::Proxy, proxy});
        EXPECT_FALSE(s.openUrlAsync(box->url("/ip2city.asp"), 120, count));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(calls, 0);
}

TEST_F(InternetSessionTest, SynchronousRequests) {
    InternetSession ok({"ua", AccessType::Proxy, box->proxy(Behaviour::Forward).proxyString()});
    auto r = ok.openUrl(box->url("/ip2city.asp?variant=late"), 120);
    ASSERT_NE(r, nullptr);
    std::string status;
    EXPECT_TRUE(r->queryStatusCode(status));
    EXPECT_EQ(status, "200");
    char buf[200];
    std::size_t got = 0;
    EXPECT_TRUE(r->readFile(buf, sizeof buf, got));
    EXPECT_EQ(got, 120u);
    EXPECT_TRUE(r->readFile(buf, sizeof buf, got));
    EXPECT_EQ(got, 0u);  // never more than the limit

    InternetSession refused(
        {"ua", AccessType::Proxy, box->proxy(Behaviour::NotListening).proxyString()});
    EXPECT_EQ(refused.openUrl(box->url("/ip2city.asp"), 120), nullptr);
}

// A whole-request limit of the session's own ends a request that connected and never got an
// answer, long before connect + receive timeout would.
TEST_F(InternetSessionTest, AWholeLimitOfItsOwnEndsASilentRequest) {
    SessionOptions o{"ua", AccessType::Proxy, box->proxy(Behaviour::NeverAnswer).proxyString()};
    o.connectTimeoutMs = 3000;
    o.receiveTimeoutMs = 30000;
    o.timeoutMs = 600;
    InternetSession s(o);
    const auto t0 = std::chrono::steady_clock::now();
    Outcome out = fetch(s, box->url("/ip2city.asp"));
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(out.called);
    EXPECT_FALSE(out.answered);
    EXPECT_EQ(out.calls, 1);
    EXPECT_GE(took, std::chrono::milliseconds(600));
    EXPECT_LT(took, std::chrono::seconds(15));
}

// https pages are verified on every request: against the given file, or the system's store in
// its place; a pooled handle never keeps the file of its last request.
TEST_F(InternetSessionTest, CertificatesAreVerifiedOnEveryRequest) {
    char tmpl[] = "/tmp/vorsa-session-ca-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string ca = std::string(tmpl) + "/ca.pem";
    box->writeCaCertificate(ca);
    const std::string good = box->url(sandbox::Endpoint::Tls, "/https-check");
    struct Case {
        const char* name;
        std::string url;
        bool trusting;
        bool throughProxy;
        bool answered;
    } cases[] = {
        {"trusted", good, true, false, true},
        {"the same without the file", good, false, false, false},
        {"trusted again", good, true, false, true},
        {"through a CONNECT tunnel", good, true, true, true},
        {"through the tunnel without the file", good, false, true, false},
        {"a CA nobody has", box->url(sandbox::Endpoint::TlsUntrusted, "/https-check"), true, false,
         false},
        {"another name", box->url(sandbox::Endpoint::TlsWrongName, "/https-check"), true, true,
         false},
    };
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SessionOptions o{"ua", c.throughProxy ? AccessType::Proxy : AccessType::Direct,
                             c.throughProxy ? box->proxy(Behaviour::Forward).proxyString() : ""};
            if (c.trusting)
                o.caFile = ca;
            InternetSession s(o);
            const Outcome out = fetch(s, c.url);
            EXPECT_EQ(out.answered, c.answered);
            EXPECT_EQ(out.status, c.answered ? "200" : "");
        }
    }
    std::remove(ca.c_str());
    ::rmdir(tmpl);
}

// A judge is to see only what a proxy adds: such a request leaves out curl's own proxy header.
// And a page's own answer, where asked for, is not the one it redirects to.
TEST_F(InternetSessionTest, BareProxyRequestsAndRedirectsNotFollowed) {
    LoopbackServer::Request seen;
    LoopbackServer proxy([&](const LoopbackServer::Request& r) {
        seen = r;
        return LoopbackServer::Reply{LoopbackServer::response(200, "ok")};
    });
    const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
    for (const bool bare : {false, true}) {
        SCOPED_TRACE(bare);
        SessionOptions o{"ua", AccessType::Proxy, address};
        o.bareProxyRequest = bare;
        InternetSession s(o);
        ASSERT_TRUE(fetch(s, "http://127.0.0.254:9/azenv.php").answered);
        EXPECT_EQ(seen.target, "http://127.0.0.254:9/azenv.php");
        EXPECT_EQ(seen.head.find("Proxy-Connection") == std::string::npos, bare);
        EXPECT_EQ(seen.header("User-Agent"), "ua");
        EXPECT_EQ(seen.header("Cache-Control"), "no-cache");
    }

    SessionOptions o{"ua", AccessType::Direct, ""};
    EXPECT_EQ(fetch(*std::make_unique<InternetSession>(o), box->url("/redirect")).status, "200");
    o.followRedirects = false;
    EXPECT_EQ(fetch(*std::make_unique<InternetSession>(o), box->url("/redirect")).status, "302");
}

// Results posted from another thread to receivers on the main thread: in the order posted,
// nothing for a receiver detached before its turn, and a handler that waits in a nested
// event loop for a later result gets it.
TEST(CompletionTargetTest, PostsRunInOrderSkipDetachedAndReachNestedLoops) {
    static int argc = 1;
    static char arg0[] = "test_internet_session";
    static char* argv[] = {arg0, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    QObject receivers[3];
    std::vector<std::shared_ptr<CompletionTarget>> targets;
    for (QObject& r : receivers)
        targets.push_back(std::make_shared<CompletionTarget>(&r));
    // Not owned by a shared_ptr: still delivered, by a queued call of its own.
    CompletionTarget plain(&receivers[0]);

    constexpr int kPosts = 3000;
    std::vector<int> ran;
    bool nestedSawLast = false;
    std::thread poster([&] {
        for (int i = 0; i < kPosts; ++i) {
            targets[static_cast<std::size_t>(i % 3)]->post([&, i](QObject* receiver) {
                EXPECT_EQ(receiver, &receivers[i % 3]);
                ran.push_back(i);
                if (i == 0) {
                    // The first handler waits for the last result of the burst.
                    const auto deadline =
                        std::chrono::steady_clock::now() + std::chrono::seconds(20);
                    while (std::find(ran.begin(), ran.end(), kPosts - 1) == ran.end() &&
                           std::chrono::steady_clock::now() < deadline)
                        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                    nestedSawLast = std::find(ran.begin(), ran.end(), kPosts - 1) != ran.end();
                }
            });
        }
        plain.post([&](QObject*) { ran.push_back(-1); });
    });
    poster.join();
    targets[1]->detach();  // before the main thread served anything
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::find(ran.begin(), ran.end(), -1) == ran.end() &&
           std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    EXPECT_TRUE(nestedSawLast);
    std::vector<int> expected;
    for (int i = 0; i < kPosts; ++i)
        if (i % 3 != 1)
            expected.push_back(i);
    // The plain target's call is queued on its own, so only its arrival counts.
    EXPECT_EQ(std::count(ran.begin(), ran.end(), -1), 1);
    ran.erase(std::remove(ran.begin(), ran.end(), -1), ran.end());
    EXPECT_EQ(ran, expected);
}

// Many requests in flight at once through the sandbox proxies: each completes exactly once.
TEST(InternetSessionStress, TwoThousandRequestsInFlightAllCompleteOnce) {
    constexpr int kRequests = 2000;
    sandbox::Options o;
    o.proxies.clear();
    for (int i = 0; i < 16; ++i)
        o.proxies.push_back({Behaviour::ForwardDelayed, 2000});
    for (Behaviour b : {Behaviour::Answer404, Behaviour::NeverAnswer, Behaviour::CloseAtOnce,
                        Behaviour::NotListening})
        o.proxies.push_back({b});
    sandbox::Sandbox box(o);
    const auto& proxies = box.proxies();

    std::vector<std::atomic<int>> calls(kRequests);
    std::vector<char> answered(kRequests);
    std::atomic<int> done{0};
    std::size_t peak = 0;
    for (int i = 0; i < kRequests; ++i) {
        SessionOptions so{"stress", AccessType::Proxy,
                          proxies[static_cast<std::size_t>(i) % proxies.size()].proxyString()};
        so.connectTimeoutMs = 1000;
        so.receiveTimeoutMs = 2500;
        InternetSession s(so);
        ASSERT_TRUE(s.openUrlAsync(box.url("/ip2city.asp"), 120, [&, i](InternetRequest* r) {
            answered[static_cast<std::size_t>(i)] = r != nullptr;
            calls[static_cast<std::size_t>(i)].fetch_add(1);
            done.fetch_add(1);
        }));
        peak = std::max(peak, InternetSession::requestsInFlight());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (done.load() < kRequests && std::chrono::steady_clock::now() < deadline) {
        peak = std::max(peak, InternetSession::requestsInFlight());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(done.load(), kRequests);
    int forwarded = 0;
    for (int i = 0; i < kRequests; ++i) {
        EXPECT_EQ(calls[static_cast<std::size_t>(i)].load(), 1) << i;
        const auto& p = proxies[static_cast<std::size_t>(i) % proxies.size()];
        const bool shouldAnswer =
            p.behaviour == Behaviour::ForwardDelayed || p.behaviour == Behaviour::Answer404;
        EXPECT_EQ(answered[static_cast<std::size_t>(i)] != 0, shouldAnswer) << i;
        forwarded += p.behaviour == Behaviour::ForwardDelayed;
    }
    // The delayed proxies hold their requests long enough for nearly all to be in flight
    // together; how many exactly depends on the machine, so it is only reported.
    RecordProperty("peak_in_flight", static_cast<int>(peak));
    RecordProperty("forwarded", forwarded);
    std::printf("peak in flight: %zu of %d\n", peak, kRequests);
    EXPECT_EQ(InternetSession::requestsInFlight(), 0u);
}

}  // namespace
}  // namespace vorsa
