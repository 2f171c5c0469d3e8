// The sandbox's SOCKS4/4a and SOCKS5 proxies, driven by libcurl and by raw bytes, and real SOCKS
// servers (microsocks, dante) reaching the sandbox's pages.
#include "sandbox/sandbox.h"
#include "sandbox/socks_protocol.h"

#include "tests/sandbox/http_client.h"
#include "tests/sandbox/raw_client.h"
#include "tests/support/socks_server.h"

#include <gtest/gtest.h>

#include <random>

using namespace vorsa::sandbox;
using vorsa::test::bytes;
using vorsa::test::FetchOptions;
using vorsa::test::fetchWith;
using vorsa::test::RawClient;

namespace {

long curlTypeOf(ProxyKind kind) {
    return kind == ProxyKind::Socks4 ? CURLPROXY_SOCKS4A : CURLPROXY_SOCKS5_HOSTNAME;
}

FetchOptions through(const Proxy& p, long timeoutMs = 20000) {
    FetchOptions o;
    o.proxy = p.proxyString();
    o.proxyType = curlTypeOf(p.kind);
    o.timeoutMs = timeoutMs;
    return o;
}

// The value of one "NAME = value" line of the azenv-style judge, "" when absent.
std::string judgeLine(const std::string& page, const std::string& name) {
    std::size_t at = page.find("\n" + name + " = ");
    if (at == std::string::npos)
        return {};
    at += name.size() + 4;
    return page.substr(at, page.find('\n', at) - at);
}

class SocksProxies : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        Options o;
        o.proxies = defaultProxies(ProxyKind::Socks4);
        for (const ProxyDescription& s : defaultProxies(ProxyKind::Socks5))
            o.proxies.push_back(s);
        s_sandbox = new Sandbox(o);
    }
    static void TearDownTestSuite() {
        delete s_sandbox;
        s_sandbox = nullptr;
    }
    static Sandbox* s_sandbox;
    Sandbox& sb() { return *s_sandbox; }
};
Sandbox* SocksProxies::s_sandbox = nullptr;

TEST_F(SocksProxies, BehaveAsTheirKindSays) {
    enum class Seen { Page, Stripped, Rejected, Closed, TimedOut, Refused };
    const struct Case {
        Behaviour behaviour;
        Seen seen;
    } cases[] = {
        {Behaviour::Forward, Seen::Page},         {Behaviour::ForwardDelayed, Seen::Page},
        {Behaviour::StripMarker, Seen::Stripped}, {Behaviour::Refuse, Seen::Rejected},
        {Behaviour::CloseAtOnce, Seen::Closed},   {Behaviour::NeverAnswer, Seen::TimedOut},
        {Behaviour::NotListening, Seen::Refused},
    };
    for (ProxyKind kind : {ProxyKind::Socks4, ProxyKind::Socks5}) {
        for (const Case& c : cases) {
            const auto proxies = sb().proxiesWith(kind, c.behaviour);
            ASSERT_FALSE(proxies.empty());
            for (const Proxy& p : proxies) {
                SCOPED_TRACE(std::string(proxyKindName(kind)) + " " + behaviourName(c.behaviour) +
                             " " + p.proxyString());
                // Only the proxy that never answers gets a short client timeout.
                auto r = fetchWith(sb().url("/ip2city.asp"),
                                   through(p, c.seen == Seen::TimedOut ? 800 : 20000));
                switch (c.seen) {
                    case Seen::Page:
                    case Seen::Stripped:
                        ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
                        EXPECT_EQ(r.status, 200);
                        // The web sees the proxy's own address, not the client's.
                        EXPECT_NE(r.body.find("[" + p.address + "]"), std::string::npos);
                        EXPECT_EQ(r.body.find(checkMarker()) != std::string::npos,
                                  c.seen == Seen::Page);
                        EXPECT_GE(r.elapsedMs, p.delayMs);
                        break;
                    case Seen::Rejected:
                    case Seen::Closed:
                        EXPECT_EQ(r.code, CURLE_PROXY) << curl_easy_strerror(r.code);
                        break;
                    case Seen::TimedOut:
                        EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT);
                        break;
                    case Seen::Refused:
                        EXPECT_EQ(r.code, CURLE_COULDNT_CONNECT);
                        break;
                }
            }
        }
    }
}

TEST_F(SocksProxies, TheJudgeSeesTheProxyAndTheLogBothHops) {
    for (ProxyKind kind : {ProxyKind::Socks4, ProxyKind::Socks5}) {
        const Proxy& p = sb().proxy(kind, Behaviour::Forward);
        SCOPED_TRACE(p.proxyUrl());
        sb().clearRequests();
        auto r = fetchWith(sb().url(Endpoint::Judge, "/azenv.php"), through(p));
        ASSERT_EQ(r.code, CURLE_OK);
        EXPECT_EQ(judgeLine(r.body, "REMOTE_ADDR"), p.address);
        // A tunnel adds nothing to the request.
        EXPECT_EQ(r.body.find("HTTP_VIA"), std::string::npos);
        EXPECT_FALSE(vorsa::test::containsAddress(r.body, "127.0.0.1"));
        auto log = sb().requests();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].listener, p.proxyString());
        EXPECT_EQ(log[0].method, "CONNECT");
        EXPECT_EQ(log[0].target, "127.0.0.254:" + std::to_string(sb().port(Endpoint::Judge)));
        EXPECT_EQ(log[0].peer, "127.0.0.1");
        EXPECT_EQ(log[1].listener, "judge");
        EXPECT_EQ(log[1].path, "/azenv.php");
        EXPECT_EQ(log[1].peer, p.address);
    }
}

TEST_F(SocksProxies, RepliesOnTheWireFollowTheProtocol) {
    sb().clearRequests();
    const std::string portBytes = {char(sb().port() >> 8), char(sb().port() & 0xFF)};
    const std::string noAuth = bytes("\x05\x01\x00");
    auto socks5 = [&](const std::string& addressPart) {
        return bytes("\x05\x01\x00") + addressPart + portBytes;
    };
    auto name = [](const std::string& host) { return bytes("\x03") + char(host.size()) + host; };
    const std::string request = "GET /showip.asp HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const struct Case {
        const char* what;
        ProxyKind kind;
        Behaviour behaviour;
        std::string send;
        std::string reply;  // its first bytes; then the connection closes, or the tunnel stands
        bool tunnel;
    } cases[] = {
        {"SOCKS5 IPv4", ProxyKind::Socks5, Behaviour::Forward,
         noAuth + socks5(bytes("\x01\x7f\x00\x00\x01")), bytes("\x05\x00\x05\x00\x00\x01"), true},
        {"SOCKS5 localhost", ProxyKind::Socks5, Behaviour::Forward,
         noAuth + socks5(name("localhost")), bytes("\x05\x00\x05\x00\x00\x01"), true},
        {"SOCKS5 BIND", ProxyKind::Socks5, Behaviour::Forward,
         noAuth + bytes("\x05\x02\x00\x01\x7f\x00\x00\x01") + portBytes, bytes("\x05\x00\x05\x07"),
         false},
        {"SOCKS5 UDP ASSOCIATE", ProxyKind::Socks5, Behaviour::Forward,
         noAuth + bytes("\x05\x03\x00\x01\x7f\x00\x00\x01") + portBytes, bytes("\x05\x00\x05\x07"),
         false},
        {"SOCKS5 IPv6", ProxyKind::Socks5, Behaviour::Forward,
         noAuth + socks5(bytes("\x04") + std::string(15, '\0') + "\x01"), bytes("\x05\x00\x05\x08"),
         false},
        {"SOCKS5 unknown address type", ProxyKind::Socks5, Behaviour::Forward,
         noAuth + bytes("\x05\x01\x00\x09"), bytes("\x05\x00\x05\x08"), false},
        {"SOCKS5 outside loopback", ProxyKind::Socks5, Behaviour::Forward,
         noAuth + socks5(bytes("\x01\xc6\x33\x64\x07")), bytes("\x05\x00\x05\x02"), false},
        {"SOCKS5 a name it never resolves", ProxyKind::Socks5, Behaviour::Forward,
         noAuth + socks5(name("example.com")), bytes("\x05\x00\x05\x02"), false},
        {"SOCKS5 port 0", ProxyKind::Socks5, Behaviour::Forward,
         noAuth + bytes("\x05\x01\x00\x01\x7f\x00\x00\x01\x00\x00"), bytes("\x05\x00\x05\x02"),
         false},
        {"SOCKS5 nothing listens there", ProxyKind::Socks5, Behaviour::Forward,
         noAuth + bytes("\x05\x01\x00\x01\x7f\x40\x00\x01\x00\x01"), bytes("\x05\x00\x05\x05"),
         false},
        {"SOCKS5 refusing proxy", ProxyKind::Socks5, Behaviour::Refuse,
         noAuth + socks5(bytes("\x01\x7f\x00\x00\x01")), bytes("\x05\x00\x05\x05"), false},
        {"SOCKS5 user and password only", ProxyKind::Socks5, Behaviour::Forward,
         bytes("\x05\x01\x02"), bytes("\x05\xff"), false},
        {"SOCKS4 to a SOCKS5 proxy", ProxyKind::Socks5, Behaviour::Forward,
         bytes("\x04\x01") + portBytes + bytes("\x7f\x00\x00\x01\x00"), "", false},
        {"HTTP to a SOCKS5 proxy", ProxyKind::Socks5, Behaviour::Forward, request, "", false},
        {"SOCKS4 IPv4", ProxyKind::Socks4, Behaviour::Forward,
         bytes("\x04\x01") + portBytes + bytes("\x7f\x00\x00\x01user\x00"), bytes("\x00\x5a"),
         true},
        {"SOCKS4a localhost", ProxyKind::Socks4, Behaviour::Forward,
         bytes("\x04\x01") + portBytes +
             bytes("\x00\x00\x00\x01\x00"
                   "localhost\x00"),
         bytes("\x00\x5a"), true},
        {"SOCKS4a a name it never resolves", ProxyKind::Socks4, Behaviour::Forward,
         bytes("\x04\x01") + portBytes +
             bytes("\x00\x00\x00\x01\x00"
                   "example.com\x00"),
         bytes("\x00\x5b"), false},
        {"SOCKS4 BIND", ProxyKind::Socks4, Behaviour::Forward,
         bytes("\x04\x02") + portBytes + bytes("\x7f\x00\x00\x01\x00"), bytes("\x00\x5b"), false},
        {"SOCKS4 outside loopback", ProxyKind::Socks4, Behaviour::Forward,
         bytes("\x04\x01") + portBytes + bytes("\xc6\x33\x64\x07\x00"), bytes("\x00\x5b"), false},
        {"SOCKS4 refusing proxy", ProxyKind::Socks4, Behaviour::Refuse,
         bytes("\x04\x01") + portBytes + bytes("\x7f\x00\x00\x01\x00"), bytes("\x00\x5b"), false},
        {"SOCKS4 user id without an end", ProxyKind::Socks4, Behaviour::Forward,
         bytes("\x04\x01") + portBytes + bytes("\x7f\x00\x00\x01") + std::string(300, 'u'), "",
         false},
        {"SOCKS5 to a SOCKS4 proxy", ProxyKind::Socks4, Behaviour::Forward, noAuth, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Proxy& p = sb().proxy(c.kind, c.behaviour);
        RawClient client(p.address, p.port);
        ASSERT_TRUE(client.connected());
        // The tunnel cases send the greeting, the request and the tunnelled request at once.
        ASSERT_TRUE(client.send(c.tunnel ? c.send + request : c.send));
        const std::size_t replySize = c.kind == ProxyKind::Socks5 ? 12 : 8;
        std::string got = client.receive(c.reply.empty() ? 1 : replySize);
        EXPECT_EQ(got.substr(0, c.reply.size()), c.reply);
        if (c.tunnel) {
            std::string page = client.receiveAll();
            EXPECT_NE(page.find("HTTP/1.1 200"), std::string::npos);
            EXPECT_NE(page.find(p.address), std::string::npos);
        } else {
            EXPECT_EQ(client.receiveAll(), "");
            EXPECT_TRUE(client.closedByPeer());
        }
    }
    // Refused targets were never contacted: only the tunnels reached the server.
    std::size_t served = 0;
    for (const LoggedRequest& e : sb().requests())
        served += e.listener == "server" && e.path == "/showip.asp";
    EXPECT_EQ(served, 4u);
}

TEST_F(SocksProxies, GarbageNeverStopsThem) {
    std::mt19937 random(7);
    for (ProxyKind kind : {ProxyKind::Socks4, ProxyKind::Socks5}) {
        const Proxy& p = sb().proxy(kind, Behaviour::Forward);
        for (int i = 0; i < 200; ++i) {
            std::string junk(random() % 64, '\0');
            for (char& ch : junk)
                ch = char(random());
            // Mostly the right version byte, so the parser gets past its first check.
            if (!junk.empty() && i % 4 != 0)
                junk[0] = kind == ProxyKind::Socks5 ? 5 : 4;
            RawClient client(p.address, p.port);
            ASSERT_TRUE(client.connected());
            client.send(junk);
        }
        auto r = fetchWith(sb().url("/ip2city.asp"), through(p));
        EXPECT_EQ(r.code, CURLE_OK) << proxyKindName(kind);
    }
}

TEST(SocksParsers, LimitsAndPartialMessages) {
    using socks::Parse;
    const struct Case {
        const char* what;
        bool five;
        std::string in;
        Parse want;
    } cases[] = {
        {"empty", false, "", Parse::NeedMore},
        {"SOCKS4 head only", false, bytes("\x04\x01\x00\x50\x7f\x00\x00"), Parse::NeedMore},
        {"SOCKS4 no user end yet", false, bytes("\x04\x01\x00\x50\x7f\x00\x00\x01us"),
         Parse::NeedMore},
        {"SOCKS4 user id too long", false,
         bytes("\x04\x01\x00\x50\x7f\x00\x00\x01") + std::string(256, 'u') + '\0', Parse::Bad},
        {"SOCKS4a host not ended", false, bytes("\x04\x01\x00\x50\x00\x00\x00\x09\x00loc"),
         Parse::NeedMore},
        {"SOCKS4a host too long", false,
         bytes("\x04\x01\x00\x50\x00\x00\x00\x09\x00") + std::string(300, 'h'), Parse::Bad},
        {"SOCKS4 wrong version", false, bytes("\x05\x01\x00"), Parse::Bad},
        {"SOCKS5 name cut short", true, bytes("\x05\x01\x00\x03\x09local"), Parse::NeedMore},
        {"SOCKS5 IPv4 cut short", true, bytes("\x05\x01\x00\x01\x7f\x00"), Parse::NeedMore},
        {"SOCKS5 empty name", true, bytes("\x05\x01\x00\x03\x00\x00\x50"), Parse::Done},
        {"SOCKS5 wrong version", true, bytes("\x04\x01\x00\x01"), Parse::Bad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        socks::Request r;
        EXPECT_EQ(c.five ? socks::parseSocks5(c.in, r) : socks::parseSocks4(c.in, r), c.want);
    }
    bool noAuth = true;
    std::size_t length = 0;
    EXPECT_EQ(socks::parseGreeting(bytes("\x05\x00"), noAuth, length), Parse::Bad);
    EXPECT_EQ(socks::parseGreeting(bytes("\x05\x03\x02\x01"), noAuth, length), Parse::NeedMore);
    EXPECT_EQ(socks::parseGreeting(bytes("\x05\x02\x02\x01"), noAuth, length), Parse::Done);
    EXPECT_FALSE(noAuth);
    EXPECT_EQ(length, 4u);
}

TEST(SocksOptions, KindsPickBehavioursAndRefuseWhatTheyCannotDo) {
    Options o;
    o.proxies = {{Behaviour::Forward},
                 {Behaviour::Forward, 0, ProxyKind::Socks5},
                 {Behaviour::Refuse, 0, ProxyKind::Socks4},
                 {Behaviour::Forward, 0, ProxyKind::Socks4}};
    Sandbox sb(o);
    // proxiesWith and proxy without a kind stay what they were: HTTP proxies.
    ASSERT_EQ(sb.proxiesWith(Behaviour::Forward).size(), 1u);
    EXPECT_EQ(sb.proxy(Behaviour::Forward).kind, ProxyKind::Http);
    EXPECT_THROW(sb.proxy(Behaviour::Refuse), std::out_of_range);
    EXPECT_EQ(sb.proxy(ProxyKind::Socks4, Behaviour::Forward).index, 3);
    EXPECT_EQ(sb.proxy(ProxyKind::Socks5, Behaviour::Forward).proxyUrl(),
              "socks5h://127.0.0.3:" + std::to_string(sb.proxies()[1].port));
    EXPECT_EQ(sb.proxies()[2].proxyUrl().rfind("socks4a://127.0.0.4:", 0), 0u);
    // The design's list sources carry HTTP proxies only; the SOCKS ones have lists of their own.
    EXPECT_EQ(sb.expectedHarvest(), std::vector<std::string>{sb.proxies()[0].proxyString()});
    EXPECT_EQ(vorsa::test::fetch(sb.url("/socks5.txt")).body,
              sb.proxies()[1].proxyString() + "\r\n");
    EXPECT_EQ(vorsa::test::fetch(sb.url("/socks4.txt")).body,
              sb.proxies()[2].proxyString() + "\r\n" + sb.proxies()[3].proxyString() + "\r\n");

    for (ProxyDescription bad :
         {ProxyDescription{Behaviour::Answer404, 0, ProxyKind::Socks5},
          ProxyDescription{Behaviour::Answer502, 0, ProxyKind::Socks4},
          ProxyDescription{Behaviour::RefuseConnect, 0, ProxyKind::Socks5},
          ProxyDescription{Behaviour::Forward, 0, ProxyKind::Socks4, ProxyHeaders::Via}}) {
        SCOPED_TRACE(behaviourName(bad.behaviour));
        EXPECT_THROW(Sandbox(Options{.proxies = {bad}}), std::runtime_error);
    }
}

TEST(RealSocksServers, ReachTheSandboxPagesOverPlainHttpAndTls) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Sandbox sb(Options{.proxies = {}});
    // The servers' own outgoing address, so the echo shows which host "the web" saw.
    const std::string outgoing = "127.0.0.200";
    const struct Case {
        vorsa::test::SocksServer::Program program;
        const char* name;
        long curlType;
    } cases[] = {
        {vorsa::test::SocksServer::Program::Microsocks, "microsocks SOCKS5",
         CURLPROXY_SOCKS5_HOSTNAME},
        {vorsa::test::SocksServer::Program::Dante, "dante SOCKS5", CURLPROXY_SOCKS5_HOSTNAME},
        // dante takes no SOCKS4a host names: curl resolves and sends the address.
        {vorsa::test::SocksServer::Program::Dante, "dante SOCKS4", CURLPROXY_SOCKS4},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vorsa::test::SocksServer server(c.program, outgoing);
        if (!server.running()) {
            skipped += std::string(c.name) + ": " + server.problem() + "\n";
            continue;
        }
        FetchOptions o;
        o.proxy = server.address();
        o.proxyType = c.curlType;
        auto judge = fetchWith(sb.url(Endpoint::Judge, "/azenv.php"), o);
        ASSERT_EQ(judge.code, CURLE_OK) << curl_easy_strerror(judge.code);
        EXPECT_EQ(judgeLine(judge.body, "REMOTE_ADDR"), outgoing);
        auto check = fetchWith(sb.url("/ip2city.asp"), o);
        ASSERT_EQ(check.code, CURLE_OK);
        EXPECT_NE(check.body.find(checkMarker()), std::string::npos);
        EXPECT_NE(check.body.find("[" + outgoing + "]"), std::string::npos);
        // SOCKS carries TLS as it is; the test CA makes the sandbox's certificate good.
        o.caPem = sb.caCertificatePem();
        auto https = fetchWith(sb.url(Endpoint::Tls, "/https-check"), o);
        ASSERT_EQ(https.code, CURLE_OK) << curl_easy_strerror(https.code);
        EXPECT_EQ(https.body, "VORSA-HTTPS-OK\n");
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

}  // namespace
