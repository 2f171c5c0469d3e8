// The sandbox's HTTPS endpoints, the CONNECT tunnels of its HTTP proxies and the SOCKS ones
// carrying TLS, driven by libcurl with the test CA; and the vorsa-sandbox tool that hands the
// CA to a person or a script.
#include "sandbox/http_engine.h"
#include "sandbox/sandbox.h"

#include "tests/sandbox/http_client.h"
#include "tests/sandbox/raw_client.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace vorsa::sandbox;
using vorsa::test::FetchOptions;
using vorsa::test::fetchWith;
using vorsa::test::RawClient;

extern char** environ;

namespace {

std::string judgeLine(const std::string& page, const std::string& name) {
    std::size_t at = page.find("\n" + name + " = ");
    if (at == std::string::npos)
        return {};
    at += name.size() + 4;
    return page.substr(at, page.find('\n', at) - at);
}

class TlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        Options o;
        o.proxies = {{Behaviour::Forward},
                     {Behaviour::ForwardDelayed, 120},
                     {Behaviour::StripMarker},
                     {Behaviour::RefuseConnect},
                     {Behaviour::Refuse},
                     {Behaviour::Forward, 0, ProxyKind::Socks5},
                     {Behaviour::Forward, 0, ProxyKind::Socks4}};
        s_sandbox = new Sandbox(o);
    }
    static void TearDownTestSuite() {
        delete s_sandbox;
        s_sandbox = nullptr;
    }
    static Sandbox* s_sandbox;
    Sandbox& sb() { return *s_sandbox; }

    FetchOptions trusting() {
        FetchOptions o;
        o.caPem = sb().caCertificatePem();
        return o;
    }
    FetchOptions trustingThrough(const Proxy& p) {
        FetchOptions o = trusting();
        o.proxy = p.proxyString();
        o.proxyType = p.kind == ProxyKind::Http     ? CURLPROXY_HTTP
                      : p.kind == ProxyKind::Socks4 ? CURLPROXY_SOCKS4A
                                                    : CURLPROXY_SOCKS5_HOSTNAME;
        return o;
    }
};
Sandbox* TlsTest::s_sandbox = nullptr;

TEST_F(TlsTest, OnlyTheTestCaMakesTheGoodEndpointsTrusted) {
    const struct Case {
        Endpoint endpoint;
        bool byName;  // https://localhost:P instead of the address
        bool trustCa;
        CURLcode want;
    } cases[] = {
        {Endpoint::Tls, false, true, CURLE_OK},
        {Endpoint::Tls, true, true, CURLE_OK},
        {Endpoint::TlsJudge, false, true, CURLE_OK},
        {Endpoint::Tls, false, false, CURLE_PEER_FAILED_VERIFICATION},
        {Endpoint::TlsUntrusted, false, true, CURLE_PEER_FAILED_VERIFICATION},
        {Endpoint::TlsWrongName, false, true, CURLE_PEER_FAILED_VERIFICATION},
    };
    for (const Case& c : cases) {
        const std::string url =
            c.byName ? "https://localhost:" + std::to_string(sb().port(c.endpoint)) + "/https-check"
                     : sb().url(c.endpoint, "/https-check");
        SCOPED_TRACE(url + (c.trustCa ? " with the CA" : " without the CA"));
        sb().clearRequests();
        auto r = fetchWith(url, c.trustCa ? trusting() : FetchOptions{});
        EXPECT_EQ(r.code, c.want) << curl_easy_strerror(r.code);
        auto log = sb().requests();
        if (c.want != CURLE_OK) {
            // The handshake failed: no request was ever read.
            EXPECT_TRUE(log.empty());
            continue;
        }
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "VORSA-HTTPS-OK\n");
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].listener, endpointName(c.endpoint));
        EXPECT_EQ(log[0].peer, "127.0.0.1");
    }
    // Every page is there over TLS too; the check page only answers over TLS.
    auto page = fetchWith(sb().url(Endpoint::Tls, "/ip2city.asp"), trusting());
    EXPECT_NE(page.body.find(checkMarker()), std::string::npos);
    EXPECT_EQ(vorsa::test::fetch(sb().url("/https-check")).status, 404);
}

TEST_F(TlsTest, TheCaIsOnePemCertificateOfThisSandboxOnly) {
    const std::string& pem = sb().caCertificatePem();
    EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    EXPECT_EQ(pem.find("-----BEGIN", 1), std::string::npos);
    auto path = std::filesystem::temp_directory_path() /
                ("sandbox-ca-" + std::to_string(::getpid()) + ".pem");
    sb().writeCaCertificate(path.string());
    std::ifstream file(path, std::ios::binary);
    std::stringstream written;
    written << file.rdbuf();
    EXPECT_EQ(written.str(), pem);
    std::filesystem::remove(path);
    EXPECT_THROW(sb().writeCaCertificate("/nonexistent-dir/ca.pem"), std::runtime_error);

    // Another sandbox has a CA of its own, which does not vouch for this one.
    Sandbox other(Options{.proxies = {}});
    EXPECT_NE(other.caCertificatePem(), pem);
    FetchOptions o;
    o.caPem = other.caCertificatePem();
    EXPECT_EQ(fetchWith(sb().url(Endpoint::Tls, "/https-check"), o).code,
              CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F(TlsTest, ProxiesCarryTlsToTheHttpsEndpoints) {
    enum class Seen { Page, PageWithMarker, BadCertificate, ConnectRefused };
    const struct Case {
        ProxyKind kind;
        Behaviour behaviour;
        Endpoint endpoint;
        const char* path;
        Seen seen;
    } cases[] = {
        {ProxyKind::Http, Behaviour::Forward, Endpoint::Tls, "/https-check", Seen::Page},
        {ProxyKind::Http, Behaviour::ForwardDelayed, Endpoint::Tls, "/https-check", Seen::Page},
        {ProxyKind::Socks5, Behaviour::Forward, Endpoint::Tls, "/https-check", Seen::Page},
        {ProxyKind::Socks4, Behaviour::Forward, Endpoint::Tls, "/https-check", Seen::Page},
        // The marker travels encrypted: a tunnel that strips it cannot see it.
        {ProxyKind::Http, Behaviour::StripMarker, Endpoint::Tls, "/ip2city.asp",
         Seen::PageWithMarker},
        {ProxyKind::Http, Behaviour::Forward, Endpoint::TlsUntrusted, "/https-check",
         Seen::BadCertificate},
        {ProxyKind::Http, Behaviour::Forward, Endpoint::TlsWrongName, "/https-check",
         Seen::BadCertificate},
        {ProxyKind::Http, Behaviour::RefuseConnect, Endpoint::Tls, "/https-check",
         Seen::ConnectRefused},
        {ProxyKind::Http, Behaviour::Refuse, Endpoint::Tls, "/https-check", Seen::ConnectRefused},
    };
    for (const Case& c : cases) {
        const Proxy& p = sb().proxy(c.kind, c.behaviour);
        SCOPED_TRACE(p.proxyUrl() + " " + behaviourName(c.behaviour) + " " +
                     endpointName(c.endpoint) + c.path);
        auto r = fetchWith(sb().url(c.endpoint, c.path), trustingThrough(p));
        switch (c.seen) {
            case Seen::Page:
                ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
                EXPECT_EQ(r.body, "VORSA-HTTPS-OK\n");
                EXPECT_GE(r.elapsedMs, p.delayMs);
                if (c.kind == ProxyKind::Http) {
                    EXPECT_EQ(r.connectStatus, 200);
                }
                break;
            case Seen::PageWithMarker:
                ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
                EXPECT_NE(r.body.find(checkMarker()), std::string::npos);
                EXPECT_NE(r.body.find("[" + p.address + "]"), std::string::npos);
                break;
            case Seen::BadCertificate:
                EXPECT_EQ(r.code, CURLE_PEER_FAILED_VERIFICATION);
                break;
            case Seen::ConnectRefused:
                EXPECT_NE(r.code, CURLE_OK);
                EXPECT_EQ(r.connectStatus, 403);
                break;
        }
    }
    // The judge over TLS sees the proxy, and that the request came over TLS.
    const Proxy& forward = sb().proxy(Behaviour::Forward);
    auto judge = fetchWith(sb().url(Endpoint::TlsJudge, "/azenv.php"), trustingThrough(forward));
    EXPECT_EQ(judgeLine(judge.body, "REMOTE_ADDR"), forward.address);
    EXPECT_EQ(judgeLine(judge.body, "HTTPS"), "on");
    // Refusing CONNECT leaves plain requests alone; refusing everything does not.
    auto plain = vorsa::test::fetch(sb().url("/ip2city.asp"),
                                    sb().proxy(Behaviour::RefuseConnect).proxyString());
    EXPECT_EQ(plain.status, 200);
    EXPECT_NE(plain.body.find(checkMarker()), std::string::npos);
    EXPECT_EQ(
        vorsa::test::fetch(sb().url("/ip2city.asp"), sb().proxy(Behaviour::Refuse).proxyString())
            .status,
        403);
}

TEST_F(TlsTest, ConnectTargetsStayOnLoopback) {
    const Proxy& p = sb().proxy(Behaviour::Forward);
    const std::string server = "127.0.0.1:" + std::to_string(sb().port());
    const struct Case {
        std::string target;
        const char* statusLine;
    } cases[] = {
        {"198.51.100.7:443", "HTTP/1.1 502"},
        {"example.com:443", "HTTP/1.1 502"},
        {"127.0.0.1", "HTTP/1.1 502"},
        {"[::1]:443", "HTTP/1.1 502"},
        {"127.64.0.1:1", "HTTP/1.1 502"},  // loopback, but nothing listens
        {"localhost:" + std::to_string(sb().port()), "HTTP/1.1 200 Connection established"},
        {server, "HTTP/1.1 200 Connection established"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        RawClient client(p.address, p.port);
        ASSERT_TRUE(client.connected());
        // A client may send its first tunnelled bytes before the answer.
        client.send("CONNECT " + c.target + " HTTP/1.1\r\nHost: " + c.target +
                    "\r\n\r\nGET /showip.asp HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        std::string got = client.receiveAll();
        EXPECT_EQ(got.rfind(c.statusLine, 0), 0u) << got;
        const bool tunnelled = got.find("Connection established") != std::string::npos;
        EXPECT_EQ(got.find(p.address) != std::string::npos, tunnelled);
    }

    const struct Authority {
        const char* authority;
        bool allowed;
    } authorities[] = {
        {"127.0.0.1:443", true}, {"localhost:8443", true},
        {"127.9.9.9:1", true},   {"127.0.0.1", false},
        {"127.0.0.1:0", false},  {"127.0.0.1:65536", false},
        {"10.0.0.1:443", false}, {"user@127.0.0.1:443", false},
        {"[::1]:443", false},    {"127.0.0.1:44x", false},
        {":443", false},
    };
    for (const Authority& a : authorities) {
        SCOPED_TRACE(a.authority);
        std::string address;
        std::uint16_t port = 0;
        EXPECT_EQ(loopbackAuthority(a.authority, address, port, "127.0.0.1", "127.0.0.254"),
                  a.allowed);
    }
    std::string address;
    std::uint16_t port = 0;
    EXPECT_TRUE(loopbackAuthority("198.18.0.1:443", address, port, "198.18.0.1", ""));
}

TEST_F(TlsTest, HundredsOfHandshakesAtOnceAllComplete) {
    const Proxy& http = sb().proxy(Behaviour::Forward);
    const Proxy& socks = sb().proxy(ProxyKind::Socks5, Behaviour::Forward);
    const int n = 600;
    const std::string url = sb().url(Endpoint::Tls, "/https-check");
    curl_blob ca{const_cast<char*>(sb().caCertificatePem().data()), sb().caCertificatePem().size(),
                 CURL_BLOB_COPY};
    CURLM* multi = curl_multi_init();
    std::vector<std::string> bodies(n);
    std::vector<CURL*> easies;
    for (int i = 0; i < n; ++i) {
        CURL* e = curl_easy_init();
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &ca);
        // A third each: direct, through a CONNECT tunnel, through SOCKS5.
        if (i % 3 == 1) {
            curl_easy_setopt(e, CURLOPT_PROXY, http.proxyString().c_str());
        } else if (i % 3 == 2) {
            curl_easy_setopt(e, CURLOPT_PROXY, socks.proxyString().c_str());
            curl_easy_setopt(e, CURLOPT_PROXYTYPE, long(CURLPROXY_SOCKS5_HOSTNAME));
        } else {
            curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
        }
        curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 120000L);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(
            e, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t k, void* u) {
                static_cast<std::string*>(u)->append(d, s * k);
                return s * k;
            });
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &bodies[i]);
        curl_multi_add_handle(multi, e);
        easies.push_back(e);
    }
    // The plain side keeps answering while the handshakes run.
    std::atomic<bool> done{false};
    std::atomic<int> plainOk{0}, plainAll{0};
    std::thread plain([&] {
        while (!done.load() || plainAll.load() == 0) {
            auto r = vorsa::test::fetch(sb().url("/ip2city.asp"));
            plainOk += r.status == 200;
            ++plainAll;
        }
    });
    int running = 0, ok = 0;
    do {
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left))
            ok += m->msg == CURLMSG_DONE && m->data.result == CURLE_OK;
        if (running)
            curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    } while (running);
    done = true;
    plain.join();
    for (CURL* e : easies) {
        curl_multi_remove_handle(multi, e);
        curl_easy_cleanup(e);
    }
    curl_multi_cleanup(multi);
    EXPECT_EQ(ok, n);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(bodies[i], "VORSA-HTTPS-OK\n") << i;
    EXPECT_EQ(plainOk.load(), plainAll.load());
}

TEST(TlsServer, BrokenAndSilentClientsNeitherStopItNorHoldTheShutdown) {
    Options o;
    o.proxies = {{Behaviour::NeverAnswer, 0, ProxyKind::Socks5}};
    auto sb = std::make_unique<Sandbox>(o);
    const std::uint16_t tls = sb->port(Endpoint::Tls);
    // Plain HTTP to the TLS port, half a handshake, nothing at all, and a silent SOCKS proxy.
    RawClient plain("127.0.0.1", tls);
    plain.send("GET /https-check HTTP/1.1\r\nHost: x\r\n\r\n");
    RawClient half("127.0.0.1", tls);
    half.send(vorsa::test::bytes("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"));
    RawClient silent("127.0.0.1", tls);
    const Proxy& held = sb->proxies()[0];
    RawClient socks(held.address, held.port);
    socks.send(vorsa::test::bytes("\x05\x01\x00"));
    plain.receiveAll();  // at most an alert
    EXPECT_TRUE(plain.closedByPeer());

    FetchOptions trusted;
    trusted.caPem = sb->caCertificatePem();
    EXPECT_EQ(fetchWith(sb->url(Endpoint::Tls, "/https-check"), trusted).code, CURLE_OK);

    auto start = std::chrono::steady_clock::now();
    sb.reset();
    // Generous: waiting for the held connections would take the clients' 20 s timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(SandboxTool, WritesTheCaAndPrintsEveryEndpointAndProxy) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto dir =
        std::filesystem::temp_directory_path() / ("sandbox-tool-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string ca = (dir / "ca.pem").string();
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {VORSA_SANDBOX_TOOL, "--port",   "0", "--socks",
                                     "--http-extras",    "--ca-out", ca};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    // Its report ends with the CA line; read up to there.
    FILE* report = ::fdopen(out[0], "r");
    std::vector<std::string> lines;
    char line[512];
    while (std::fgets(line, sizeof line, report)) {
        lines.emplace_back(line);
        if (lines.back().rfind("CA certificate ", 0) == 0)
            break;
    }
    std::string tlsUrl;
    int proxies = 0, socks5 = 0, withHeaders = 0;
    for (const std::string& l : lines) {
        std::istringstream words(l);
        std::string first, second, third;
        words >> first >> second >> third;
        if (first == "tls")
            tlsUrl = second;
        proxies += first == "proxy";
        socks5 += first == "proxy" && third == "SOCKS5";
        withHeaders += l.find(" adds ") != std::string::npos;
    }
    EXPECT_EQ(proxies, 18 + 16 + 16 + 5);
    EXPECT_EQ(socks5, 16);
    EXPECT_EQ(withHeaders, 3);
    ASSERT_FALSE(tlsUrl.empty());
    std::ifstream file(ca);
    std::stringstream pem;
    pem << file.rdbuf();
    FetchOptions trusted;
    trusted.caPem = pem.str();
    auto r = fetchWith(tlsUrl + "/https-check", trusted);
    EXPECT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
    EXPECT_EQ(r.body, "VORSA-HTTPS-OK\n");

    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::fclose(report);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::filesystem::remove_all(dir);
}

}  // namespace
