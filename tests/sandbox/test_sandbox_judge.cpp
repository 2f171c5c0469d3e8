// The judge pages (azenv-style, httpbin-style and the silent one), what they show of the
// headers the HTTP proxies add, and the pages tests add to the sandbox.
#include "sandbox/sandbox.h"

#include "tests/sandbox/http_client.h"
#include "tests/sandbox/raw_client.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vorsa::sandbox;
using vorsa::test::FetchOptions;
using vorsa::test::fetchWith;

namespace {

std::string judgeLine(const std::string& page, const std::string& name) {
    std::size_t at = page.find("\n" + name + " = ");
    if (at == std::string::npos)
        return {};
    at += name.size() + 4;
    return page.substr(at, page.find('\n', at) - at);
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

QJsonObject jsonOf(const std::string& body) {
    QJsonParseError error{};
    QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(body.data(), qsizetype(body.size())), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << body;
    return doc.object();
}

std::string str(const QJsonValue& v) {
    return v.toString().toStdString();
}

// The client's own address when it connects to any loopback address without binding.
const std::string kClient = "127.0.0.1";

class JudgeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        Options o;
        o.proxies = {};
        for (ProxyHeaders h :
             {ProxyHeaders::None, ProxyHeaders::Via, ProxyHeaders::Transparent,
              ProxyHeaders::ForgedFor, ProxyHeaders::ForgedFor | ProxyHeaders::ForwardedFor,
              ProxyHeaders::Via | ProxyHeaders::Transparent})
            o.proxies.push_back({Behaviour::Forward, 0, ProxyKind::Http, h});
        o.proxies.push_back({Behaviour::Forward, 0, ProxyKind::Socks5});
        s_sandbox = new Sandbox(o);
    }
    static void TearDownTestSuite() {
        delete s_sandbox;
        s_sandbox = nullptr;
    }
    static Sandbox* s_sandbox;
    Sandbox& sb() { return *s_sandbox; }

    const Proxy& proxyAdding(ProxyHeaders headers) {
        for (const Proxy& p : sb().proxies())
            if (p.kind == ProxyKind::Http && p.headers == headers)
                return p;
        throw std::out_of_range(proxyHeadersName(headers));
    }
};
Sandbox* JudgeTest::s_sandbox = nullptr;

TEST_F(JudgeTest, DirectRequestsShowTheClientsOwnAddressOnlyAsTheRemoteAddress) {
    FetchOptions o;
    o.headers = {"X-Test: <b>&amp", "X-Dup: 1", "X-Dup: 2"};
    auto r = fetchWith(sb().url(Endpoint::Judge, "/azenv.php?x=1"), o);
    ASSERT_EQ(r.status, 200);
    const std::string judgeHost = "127.0.0.254:" + std::to_string(sb().port(Endpoint::Judge));
    EXPECT_EQ(judgeLine(r.body, "REMOTE_ADDR"), kClient);
    EXPECT_EQ(occurrences(r.body, kClient), 1u);
    EXPECT_EQ(judgeLine(r.body, "HTTP_HOST"), judgeHost);
    EXPECT_EQ(judgeLine(r.body, "REQUEST_METHOD"), "GET");
    EXPECT_EQ(judgeLine(r.body, "REQUEST_URI"), "/azenv.php?x=1");
    EXPECT_EQ(judgeLine(r.body, "HTTP_USER_AGENT"), "sandbox-test/1.0");
    EXPECT_EQ(judgeLine(r.body, "HTTP_X_TEST"), "&lt;b&gt;&amp;amp");
    EXPECT_EQ(judgeLine(r.body, "HTTP_X_DUP"), "1, 2");
    EXPECT_EQ(judgeLine(r.body, "HTTPS"), "");

    auto json = jsonOf(fetchWith(sb().url(Endpoint::Judge, "/get?x=1"), o).body);
    EXPECT_EQ(str(json[QStringLiteral("origin")]), kClient);
    EXPECT_EQ(str(json[QStringLiteral("url")]), "http://" + judgeHost + "/get?x=1");
    QJsonObject headers = json[QStringLiteral("headers")].toObject();
    EXPECT_EQ(str(headers[QStringLiteral("Host")]), judgeHost);
    EXPECT_EQ(str(headers[QStringLiteral("X-Dup")]), "1, 2");

    // On the server's own address the Host header would repeat the client's address: the
    // reason for the judge address.
    auto onServer = vorsa::test::fetch(sb().url("/azenv.php"));
    EXPECT_EQ(occurrences(onServer.body, kClient), 2u);
}

TEST_F(JudgeTest, WhatEachProxyAddsIsWhatTheJudgesSee) {
    const std::string client = kClient;
    const std::string forged = forgedAddress();
    const struct Case {
        ProxyHeaders headers;
        bool via;
        std::string forwardedFor, realIp, forwarded;
    } cases[] = {
        {ProxyHeaders::None, false, "", "", ""},
        {ProxyHeaders::Via, true, "", "", ""},
        {ProxyHeaders::Transparent, false, client, client, "for=" + client},
        {ProxyHeaders::ForgedFor, false, forged, "", ""},
        {ProxyHeaders::ForgedFor | ProxyHeaders::ForwardedFor, false, forged + ", " + client, "",
         ""},
        {ProxyHeaders::Via | ProxyHeaders::Transparent, true, client, client, "for=" + client},
    };
    for (const Case& c : cases) {
        const Proxy& p = proxyAdding(c.headers);
        SCOPED_TRACE(proxyHeadersName(c.headers) + " " + p.proxyString());
        const std::string via = c.via ? "1.1 " + p.address + " (vorsa-sandbox)" : "";
        const bool revealed = !c.realIp.empty() || c.forwardedFor.find(client) != std::string::npos;

        auto page = vorsa::test::fetch(sb().url(Endpoint::Judge, "/azenv.php"), p.proxyString());
        ASSERT_EQ(page.status, 200);
        EXPECT_EQ(judgeLine(page.body, "REMOTE_ADDR"), p.address);
        EXPECT_EQ(judgeLine(page.body, "HTTP_VIA"), via);
        EXPECT_EQ(judgeLine(page.body, "HTTP_X_FORWARDED_FOR"), c.forwardedFor);
        EXPECT_EQ(judgeLine(page.body, "HTTP_X_REAL_IP"), c.realIp);
        EXPECT_EQ(judgeLine(page.body, "HTTP_FORWARDED"), c.forwarded);
        // Only what the proxy adds can give the client away.
        EXPECT_EQ(vorsa::test::containsAddress(page.body, client), revealed);

        auto json =
            jsonOf(vorsa::test::fetch(sb().url(Endpoint::Judge, "/get"), p.proxyString()).body);
        EXPECT_EQ(str(json[QStringLiteral("origin")]), p.address);
        QJsonObject headers = json[QStringLiteral("headers")].toObject();
        EXPECT_EQ(str(headers[QStringLiteral("Via")]), via);
        EXPECT_EQ(str(headers[QStringLiteral("X-Forwarded-For")]), c.forwardedFor);
        EXPECT_EQ(str(headers[QStringLiteral("X-Real-Ip")]), c.realIp);

        // The silent judge answers, and shows nothing of anyone.
        auto silent =
            vorsa::test::fetch(sb().url(Endpoint::Judge, "/azenv-silent.php"), p.proxyString());
        EXPECT_EQ(silent.status, 200);
        EXPECT_EQ(silent.body.find("127.0.0."), std::string::npos);
        EXPECT_EQ(silent.body.find(" = "), std::string::npos);
    }
}

TEST_F(JudgeTest, TunnelsAddNothingAndChainsAppend) {
    const Proxy& transparent = proxyAdding(ProxyHeaders::Via | ProxyHeaders::Transparent);
    // Through CONNECT the proxy cannot touch the request: the judge sees only its address.
    FetchOptions o;
    o.proxy = transparent.proxyString();
    o.caPem = sb().caCertificatePem();
    auto overTls = fetchWith(sb().url(Endpoint::TlsJudge, "/azenv.php"), o);
    ASSERT_EQ(overTls.code, CURLE_OK) << curl_easy_strerror(overTls.code);
    EXPECT_EQ(judgeLine(overTls.body, "REMOTE_ADDR"), transparent.address);
    EXPECT_EQ(judgeLine(overTls.body, "HTTPS"), "on");
    EXPECT_EQ(overTls.body.find("HTTP_X_FORWARDED_FOR"), std::string::npos);
    EXPECT_EQ(overTls.body.find("HTTP_VIA"), std::string::npos);
    EXPECT_FALSE(vorsa::test::containsAddress(overTls.body, kClient));

    FetchOptions socks;
    socks.proxy = sb().proxy(ProxyKind::Socks5, Behaviour::Forward).proxyString();
    socks.proxyType = CURLPROXY_SOCKS5_HOSTNAME;
    auto overSocks = fetchWith(sb().url(Endpoint::Judge, "/azenv.php"), socks);
    EXPECT_FALSE(vorsa::test::containsAddress(overSocks.body, kClient));

    // A request that already went through a proxy keeps that hop in front of ours.
    FetchOptions chained;
    chained.proxy = transparent.proxyString();
    chained.headers = {"X-Forwarded-For: 10.1.2.3", "Via: 1.0 upstream"};
    auto page = fetchWith(sb().url(Endpoint::Judge, "/azenv.php"), chained);
    EXPECT_EQ(judgeLine(page.body, "HTTP_X_FORWARDED_FOR"), "10.1.2.3, " + kClient);
    EXPECT_EQ(judgeLine(page.body, "HTTP_VIA"),
              "1.0 upstream, 1.1 " + transparent.address + " (vorsa-sandbox)");
}

TEST_F(JudgeTest, JsonJudgeStaysValidJsonWhateverTheHeaderBytes) {
    vorsa::test::RawClient client("127.0.0.254", sb().port(Endpoint::Judge));
    ASSERT_TRUE(client.connected());
    client.send(
        std::string("GET /get HTTP/1.1\r\nHost: j\r\nConnection: close\r\n"
                    "X-Odd: a\"b\\c\x01\x7f\xc4\xfa\r\n\r\n"));
    std::string answer = client.receiveAll();
    std::size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    auto json = jsonOf(answer.substr(body + 4));
    QString odd = json[QStringLiteral("headers")].toObject()[QStringLiteral("X-Odd")].toString();
    EXPECT_EQ(odd, QString::fromLatin1("a\"b\\c\x01\x7f\xc4\xfa"));
}

TEST(SandboxPages, PagesForTestsFromOptionsAndWhileRunning) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Options o;
    o.proxies = repeat(ProxyKind::Socks5, Behaviour::Forward, 2);
    o.pages["/lists/socks5.txt"] = {"198.51.100.9:1080\n"};
    o.pages["/http.txt"] = {"hidden\n"};  // hides the built-in list
    o.pages["/q?x=1"] = {"one"};
    o.pages["/q"] = {"any", "text/html; charset=gb2312"};
    o.pages["/gone"] = {"", "text/html", 503};
    Sandbox sb(o);
    const struct Case {
        const char* pathAndQuery;
        long status;
        const char* body;
        const char* contentType;
    } cases[] = {
        {"/lists/socks5.txt", 200, "198.51.100.9:1080\n", "text/plain"},
        {"/http.txt", 200, "hidden\n", "text/plain"},
        {"/q?x=1", 200, "one", "text/plain"},
        {"/q?x=2", 200, "any", "text/html; charset=gb2312"},
        {"/gone", 503, "", "text/html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pathAndQuery);
        auto r = vorsa::test::fetch(sb.url(c.pathAndQuery));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.contentType, c.contentType);
    }

    // A page that needs the proxies' ports, added once they are known, on every listener.
    std::string list;
    for (const Proxy& p : sb.proxies())
        list += p.proxyString() + "\n";
    sb.setPage("/mine/socks5.txt", {list});
    FetchOptions trusted;
    trusted.caPem = sb.caCertificatePem();
    for (Endpoint e : {Endpoint::Server, Endpoint::Judge, Endpoint::Tls, Endpoint::TlsJudge}) {
        SCOPED_TRACE(endpointName(e));
        EXPECT_EQ(fetchWith(sb.url(e, "/mine/socks5.txt"), trusted).body, list);
    }

    // Replaced while requests for it run: every answer is one of the versions, whole.
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            std::string body = vorsa::test::fetch(sb.url("/mine/socks5.txt")).body;
            torn += body != list && body.rfind("v", 0) != 0;
        }
    });
    for (int i = 0; i < 50; ++i)
        sb.setPage("/mine/socks5.txt", {"v" + std::to_string(i) + "\n"});
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(vorsa::test::fetch(sb.url("/mine/socks5.txt")).body, "v49\n");
}

TEST(SandboxOptions, TheJudgeAddressCanMoveOrGo) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Options moved;
    moved.proxies = {};
    moved.judgeAddress = "127.0.0.253";
    Sandbox sb(moved);
    auto r = vorsa::test::fetch(sb.url(Endpoint::Judge, "/azenv.php"));
    EXPECT_EQ(judgeLine(r.body, "HTTP_HOST"),
              "127.0.0.253:" + std::to_string(sb.port(Endpoint::Judge)));
    // The certificate names the moved address too.
    FetchOptions trusted;
    trusted.caPem = sb.caCertificatePem();
    EXPECT_EQ(fetchWith(sb.url(Endpoint::TlsJudge, "/https-check"), trusted).code, CURLE_OK);

    Options none;
    none.proxies = {};
    none.judgeAddress = "";
    Sandbox without(none);
    EXPECT_THROW(without.port(Endpoint::Judge), std::out_of_range);
    EXPECT_THROW(without.baseUrl(Endpoint::TlsJudge), std::out_of_range);
    EXPECT_NO_THROW(without.port(Endpoint::Tls));

    Options clash;
    clash.firstProxyAddress = 250;
    clash.proxies = repeat(Behaviour::Forward, 5);  // .250 to .254, the judge's address
    EXPECT_THROW(Sandbox{clash}, std::runtime_error);
    clash.judgeAddress = "127.0.0.249";
    EXPECT_NO_THROW(Sandbox{clash});
}

}  // namespace
