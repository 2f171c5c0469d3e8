// check, list and lookup against the simulated web, and every output format: the bytes of
// txt, html and csv are the window's export of the same rows, JSON parses. The check's limits
// and the default number of checks in flight.
#include "cli_test_env.h"

#include "lists/import_export.h"
#include "platform/codec.h"
#include "table/proxy_table.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace vorsa::test {
namespace {

using sandbox::Behaviour;

struct Row {
    std::string ip, port, location;
    std::optional<std::int32_t> speed;
};

// The rows as the window's table would hold them, written by the window's export. The file's
// date-time text is the one moment the program wrote it: every second of the run is tried.
bool equalsWindowExport(const std::string& bytes, const std::vector<Row>& rows, int format,
                        const CliRun& run, const std::string& scratch) {
    ProxyTable table;
    table.opentable();
    for (const Row& r : rows) {
        table.addrecord();
        table.setfield(Field::Ip, r.ip);
        table.setfield(Field::Port, r.port);
        if (!r.location.empty())
            table.setfield(Field::Location, r.location);
        if (r.speed) {
            table.setflag(Field::Verified, true);
            table.setinteger(Field::Speed, *r.speed);
        }
        table.postrecord();
    }
    for (QDateTime t = run.started.addSecs(-1); t <= run.ended.addSecs(1); t = t.addSecs(1)) {
        QDateTime now = t;
        now.setTime(QTime(t.time().hour(), t.time().minute(), t.time().second()));
        exportlist(table, scratch, format, now);
        if (readFile(scratch) == bytes)
            return true;
    }
    return false;
}

// The rows of an export of verified sandbox proxies (ip:port and speed), read back.
std::vector<Row> rowsOfExport(const std::string& bytes, int format) {
    std::vector<Row> rows;
    const std::vector<std::string> fileLines = lines(QByteArray::fromStdString(bytes));
    for (const std::string& line : fileLines) {
        std::string addr, speed;
        if (format == TextList && line.find("ms") == line.size() - 2 &&
            line.find('@') != std::string::npos) {
            addr = line.substr(0, line.find('@'));
            speed = line.substr(line.find('#') + 1, line.size() - line.find('#') - 3);
        } else if (format == HtmlTable && line.rfind("<tr><td>127.", 0) == 0) {
            addr = line.substr(8, line.find("</td>") - 8);
            const auto s = line.find("</td><td>") + 9;
            speed = line.substr(s, line.find("</td></tr>") - s);
        } else if (format == CsvTable && line.rfind("\"127.", 0) == 0) {
            const auto q = [&](int n) {
                std::size_t pos = 0;
                for (int i = 0; i < n; ++i)
                    pos = line.find(',', pos) + 1;
                const auto end = line.find(',', pos);
                std::string cell = line.substr(pos, end - pos);
                return cell.size() >= 2 ? cell.substr(1, cell.size() - 2) : std::string();
            };
            addr = q(0) + ":" + q(1);
            speed = q(5);
        } else {
            continue;
        }
        const auto colon = addr.find(':');
        rows.push_back({addr.substr(0, colon), addr.substr(colon + 1), "", std::stoi(speed)});
    }
    return rows;
}

std::set<std::string> proxiesWith(sandbox::Sandbox& web, Behaviour b) {
    std::set<std::string> out;
    for (const sandbox::Proxy& p : web.proxiesWith(b))
        out.insert(p.proxyString());
    return out;
}

// Every proxy of the demo mix but the two that never answer (they would hold the check for
// its full timeout).
QByteArray demoList(sandbox::Sandbox& web) {
    QByteArray list;
    for (const sandbox::Proxy& p : web.proxies())
        if (p.behaviour != Behaviour::NeverAnswer)
            list += QByteArray::fromStdString(p.proxyString()) + "\r\n";
    return list;
}

TEST(CliCheck, PassedProxiesSortedBySpeedInEveryFormat) {
    CliEnv env;
    const QByteArray list = demoList(env.web());
    writeFile(env.path("in.txt"), list.toStdString());
    std::set<std::string> good = proxiesWith(env.web(), Behaviour::Forward);
    for (const std::string& p : proxiesWith(env.web(), Behaviour::ForwardDelayed))
        good.insert(p);

    // To a pipe: ip:port lines (their order by speed is checked on the files below, which
    // carry the speeds).
    const CliRun plain = env.run(qargs({"check"}), list);
    ASSERT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    EXPECT_TRUE(plain.err.isEmpty()) << "stderr is no terminal: " << plain.err.toStdString();
    const std::vector<std::string> got = lines(plain.out);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), good);

    // Every request went to the check page with the validation's user agent.
    bool sawCheck = false;
    for (const sandbox::LoggedRequest& r : env.web().requests()) {
        if (r.listener != "server")
            continue;
        EXPECT_EQ(r.path, "/ip2city.asp");
        EXPECT_EQ(r.userAgent, "Internet Explorer 7.0");
        sawCheck = true;
    }
    EXPECT_TRUE(sawCheck);

    // JSON: UTF-8, parses, the passed proxies with their speeds in ascending order.
    const CliRun json =
        env.run({QStringLiteral("check"), QString::fromStdString(env.path("in.txt")),
                 QStringLiteral("-o"), QString::fromStdString(env.path("out.json"))});
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    QJsonParseError error;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(readFile(env.path("out.json"))), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    std::set<std::string> inJson;
    int lastSpeed = -1;
    for (const QJsonValue v : doc.array()) {
        const QJsonObject o = v.toObject();
        inJson.insert(o.value(u"ip").toString().toStdString() + ":" +
                      std::to_string(o.value(u"port").toInt()));
        EXPECT_TRUE(o.value(u"verified").toBool());
        EXPECT_TRUE(o.value(u"protocol").isNull());
        EXPECT_TRUE(o.value(u"location").isNull());
        const int speed = o.value(u"speed_ms").toInt(-1);
        EXPECT_GE(speed, lastSpeed);
        lastSpeed = speed;
    }
    EXPECT_EQ(inJson, good);

    // txt, html and csv: the window's export of the rows they hold, byte for byte.
    const std::pair<const char*, int> formats[] = {
        {"txt", TextList}, {"html", HtmlTable}, {"csv", CsvTable}};
    for (const auto& [name, format] : formats) {
        SCOPED_TRACE(name);
        const std::string out = env.path(std::string("out.") + name);
        const CliRun r =
            env.run({QStringLiteral("check"), QString::fromStdString(env.path("in.txt")),
                     QStringLiteral("--format"), QString::fromUtf8(name), QStringLiteral("-o"),
                     QString::fromStdString(out)});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const std::string bytes = readFile(out);
        // The rows back from the file (ip:port and speed), then written by the window's code.
        const std::vector<Row> rows = rowsOfExport(bytes, format);
        std::set<std::string> addrs;
        for (const Row& row : rows)
            addrs.insert(row.ip + ":" + row.port);
        EXPECT_EQ(addrs, good);
        EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                                   [](const Row& a, const Row& b) { return *a.speed < *b.speed; }));
        EXPECT_TRUE(equalsWindowExport(bytes, rows, format, r, env.path("window.out")));
    }
}

TEST(CliCheck, NothingPassingExits1AndLeavesTheOutputAlone) {
    CliEnv env;
    QByteArray list;
    for (Behaviour b : {Behaviour::Answer404, Behaviour::Answer502, Behaviour::StripMarker,
                        Behaviour::CloseAtOnce, Behaviour::NotListening})
        list += QByteArray::fromStdString(env.web().proxy(b).proxyString()) + "\n";
    const std::string out = env.path("kept.txt");
    writeFile(out, "what was there\n");
    const CliRun r =
        env.run({QStringLiteral("check"), QStringLiteral("-o"), QString::fromStdString(out)}, list);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("no usable proxy")) << r.err.toStdString();
    EXPECT_EQ(readFile(out), "what was there\n");
}

// A listener whose accept queue is full: the kernel drops further connection attempts, so a
// connect to it neither succeeds nor is refused until the client gives up.
class StuckListener {
public:
    StuckListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(m_fd, 0) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "no listener";
        m_port = ntohs(a.sin_port);
        for (int i = 0; i < 3; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            [[maybe_unused]] const int r = ::connect(c, reinterpret_cast<sockaddr*>(&a), len);
            m_fillers.push_back(c);
        }
        QThread::msleep(200);
    }
    ~StuckListener() {
        for (const int c : m_fillers)
            ::close(c);
        ::close(m_fd);
    }
    std::string proxyString() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
};

// --timeout gives up a proxy that accepted and sent nothing, --connect-timeout one that never
// completes the connect, each when its own limit is over and long before the defaults.
TEST(CliCheck, TimeoutsGiveUpSilentProxiesAndStuckConnects) {
    CliEnv env;
    const StuckListener stuck;
    struct Case {
        const char* name;
        std::string proxy;
        std::vector<const char*> limits;
        int atLeastMs;
    } cases[] = {
        {"silent",
         env.web().proxy(Behaviour::NeverAnswer).proxyString(),
         {"--timeout", "1.5"},
         1500},
        // Longer than the default 3 s, so that the default would show.
        {"stuck connect", stuck.proxyString(), {"--connect-timeout", "5", "--timeout", "30"}, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList args = {QStringLiteral("check"), QStringLiteral("-")};
        for (const char* a : c.limits)
            args << QString::fromUtf8(a);
        QElapsedTimer clock;
        clock.start();
        const CliRun r = env.run(args, QByteArray::fromStdString(c.proxy + "\n"));
        const qint64 took = clock.elapsed();
        EXPECT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("no usable proxy")) << r.err.toStdString();
        EXPECT_GE(took, c.atLeastMs);
        EXPECT_LT(took, 25000) << "the default limits (3 s + 30 s) or --timeout 30 were waited for";
    }
}

// By default as many checks are out at once as the open-file limit allows, the soft limit
// raised to the hard one first: seen as the requests the never-answering proxies hold.
TEST(CliCheck, DefaultJobsFollowTheOpenFileLimit) {
    // 400 silent proxies, more than the former fixed default of 256: a sandbox has at most
    // 253 addresses, so a second one adds ports of its own.
    sandbox::Options o;
    o.proxies = sandbox::repeat(Behaviour::NeverAnswer, 200);
    CliEnv env(o);
    sandbox::Sandbox more(o);
    std::string list;
    for (const sandbox::Sandbox* web : {&env.web(), &more})
        for (const sandbox::Proxy& p : web->proxies())
            list += p.proxyString() + "\n";
    writeFile(env.path("silent.txt"), list);
    rlimit lim{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
    const long long hard =
        lim.rlim_max == RLIM_INFINITY ? 1 << 20 : static_cast<long long>(lim.rlim_max);
    struct Case {
        const char* name;
        const char* ulimit;
        long long inFlight;
    } cases[] = {
        // 100 descriptors, 64 of them kept back for the rest of the process.
        {"low hard limit", "ulimit -n 100", 36},
        {"soft limit raised to the hard one", "ulimit -Sn 100", std::min(400LL, hard - 64)},
    };
    // The requests the proxies received (the check page's own direct probe is not one).
    auto held = [&] {
        long long n = 0;
        for (const sandbox::Sandbox* web : {&env.web(), &more})
            for (const sandbox::LoggedRequest& r : web->requests())
                n += r.proxyIndex >= 0 ? 1 : 0;
        return n;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.web().clearRequests();
        more.clearRequests();
        QProcess p;
        p.setProcessEnvironment(env.environment());
        p.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"),
                 QString::fromUtf8(c.ulimit) +
                     QStringLiteral("; exec \"$0\" check --timeout 60 \"$1\""),
                 QStringLiteral(VORSA_CLI_EXE), QString::fromStdString(env.path("silent.txt"))});
        ASSERT_TRUE(p.waitForStarted(10000));
        QElapsedTimer clock;
        clock.start();
        while (held() < c.inFlight && clock.elapsed() < 40000 && p.state() == QProcess::Running)
            QThread::msleep(20);
        QThread::msleep(500);  // more would show up by now
        EXPECT_EQ(held(), c.inFlight) << p.readAllStandardError().toStdString();
        p.kill();
        p.waitForFinished(10000);
    }
}

// list and lookup write deterministic rows: the bytes of each format are compared with the
// window's export of the same rows directly.
TEST(CliCheck, ListAndLookupWriteTheWindowsExportBytes) {
    CliEnv env;
    const std::vector<std::string> ips = {"127.0.0.2", "198.51.100.1", "127.0.0.9", "10.1.2.3"};
    QByteArray input;
    for (std::size_t i = 0; i < ips.size(); ++i)
        input += QByteArray::fromStdString(ips[i] + ":" + std::to_string(8000 + i)) + "\n";
    input += "127.0.0.9:8002\n";  // a repeated line: dropped
    writeFile(env.path("in.txt"), input.toStdString());

    const std::pair<const char*, int> formats[] = {
        {"txt", TextList}, {"html", HtmlTable}, {"csv", CsvTable}};
    for (const bool withLookup : {false, true}) {
        std::vector<Row> rows;
        for (std::size_t i = 0; i < ips.size(); ++i)
            rows.push_back({ips[i], std::to_string(8000 + i),
                            withLookup ? sandbox::locationOf(ips[i]) : std::string(),
                            std::nullopt});
        if (withLookup)
            for (Row& r : rows)
                if (r.location.empty())
                    r.location = gbk::text("未知");
        for (const auto& [name, format] : formats) {
            SCOPED_TRACE(std::string(withLookup ? "lookup " : "list ") + name);
            const std::string out = env.path(std::string("out.") + name);
            const CliRun r = env.run({QString::fromUtf8(withLookup ? "lookup" : "list"),
                                      QString::fromStdString(env.path("in.txt")),
                                      QStringLiteral("-o"), QString::fromStdString(out)});
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_TRUE(equalsWindowExport(readFile(out), rows, format, r, env.path("window.out")));
        }
    }
    // To a pipe, lookup gives ip:port, a tab and the location in the terminal's encoding.
    const CliRun plain =
        env.run({QStringLiteral("lookup"), QString::fromStdString(env.path("in.txt"))});
    ASSERT_EQ(plain.exitCode, 0);
    const std::vector<std::string> got = lines(plain.out);
    ASSERT_EQ(got.size(), ips.size());
    EXPECT_EQ(got[1],
              "198.51.100.1:8001\t" +
                  gbk::toUnicode(sandbox::locationOf("198.51.100.1")).toLocal8Bit().toStdString());
}

// The check page is asked directly first: where it does not answer no proxy is judged by it,
// the output is left as it was, and the exit status says the run failed.
TEST(CliCheck, ACheckPageThatDoesNotAnswerChecksNothing) {
    CliEnv env;
    std::string hosts = readFile(env.path("hosts.ini"));
    writeFile(env.path("hosts.ini"), hosts + "\n[check]\nurl=http://127.0.0.1:1/ip2city.asp\n");
    writeFile(env.path("in.txt"),
              env.web().proxy(sandbox::Behaviour::Forward).proxyString() + "\n");
    writeFile(env.path("out.txt"), "the old file\n");
    const CliRun r = env.run({QStringLiteral("check"), QString::fromStdString(env.path("in.txt")),
                              QStringLiteral("-o"), QString::fromStdString(env.path("out.txt"))});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(
        r.err.contains("the check page cannot be reached, so no proxy was checked: "
                       "http://127.0.0.1:1/ip2city.asp"))
        << r.err.toStdString();
    EXPECT_EQ(readFile(env.path("out.txt")), "the old file\n");
    for (const sandbox::LoggedRequest& req : env.web().requests())
        EXPECT_LT(req.proxyIndex, 0) << "a proxy was asked";
}

// SOCKS lists: a line that names its protocol is checked by it; a bare ip:port by --protocol,
// and --protocol auto tries HTTP, SOCKS5, then SOCKS4, writing the protocol that passed.
TEST(CliCheck, SocksByTheLineOrByProtocol) {
    using sandbox::ProxyKind;
    sandbox::Options o;
    o.proxies = {{Behaviour::Forward, 0, ProxyKind::Http},
                 {Behaviour::Forward, 0, ProxyKind::Socks5},
                 {Behaviour::Forward, 0, ProxyKind::Socks4},
                 {Behaviour::Refuse, 0, ProxyKind::Socks5}};
    CliEnv env(o);
    const auto& px = env.web().proxies();
    std::string bare;
    for (const sandbox::Proxy& p : px)
        bare += p.proxyString() + "\n";
    writeFile(env.path("bare.txt"), bare);
    auto passed = [&](const QStringList& extra) {
        QStringList args = {QStringLiteral("check"), QString::fromStdString(env.path("bare.txt")),
                            QStringLiteral("-o"), QString::fromStdString(env.path("out.json"))};
        args += extra;
        const CliRun r = env.run(args);
        std::map<std::string, std::string> got;  // ip -> protocol
        if (r.exitCode != 0)
            return got;
        for (const QJsonValue v :
             QJsonDocument::fromJson(QByteArray::fromStdString(readFile(env.path("out.json"))))
                 .array()) {
            const QJsonValue protocol = v.toObject().value(u"protocol");
            got[v.toObject().value(u"ip").toString().toStdString()] =
                protocol.isNull() ? "-" : protocol.toString().toStdString();
        }
        return got;
    };
    using Got = std::map<std::string, std::string>;
    EXPECT_EQ(passed({}), (Got{{px[0].address, "-"}}));
    EXPECT_EQ(passed({QStringLiteral("--protocol"), QStringLiteral("socks5")}),
              (Got{{px[1].address, "socks5"}}));
    EXPECT_EQ(passed({QStringLiteral("--protocol"), QStringLiteral("auto")}),
              (Got{{px[0].address, "http"}, {px[1].address, "socks5"}, {px[2].address, "socks4"}}));

    // Schemes on the lines win over --protocol.
    writeFile(env.path("bare.txt"), "socks4://" + px[2].proxyString() + "\nsocks5://" +
                                        px[1].proxyString() + "\nhttp://" + px[0].proxyString() +
                                        "\n");
    EXPECT_EQ(passed({QStringLiteral("--protocol"), QStringLiteral("socks5")}),
              (Got{{px[0].address, "http"}, {px[1].address, "socks5"}, {px[2].address, "socks4"}}));

    const CliRun bad = env.run(qargs({"check", "--protocol", "https"}));
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains("--protocol takes http, socks4, socks5 or auto"));
}

// --https and --anonymity: JSON says both for every proxy (null where not asked), the filters
// keep what they require, and the window's formats keep their bytes.
TEST(CliCheck, HttpsAndAnonymityInJsonAndTheFilters) {
    using sandbox::ProxyHeaders;
    using sandbox::ProxyKind;
    sandbox::Options o;
    o.firstProxyAddress = 10;  // addresses that start with the user's 127.0.0.1
    o.proxies = {{Behaviour::Forward, 0, ProxyKind::Http, ProxyHeaders::None},
                 {Behaviour::Forward, 0, ProxyKind::Http, ProxyHeaders::Via},
                 {Behaviour::Forward, 0, ProxyKind::Http, ProxyHeaders::ForwardedFor},
                 {Behaviour::RefuseConnect, 0, ProxyKind::Http, ProxyHeaders::None},
                 {Behaviour::Forward, 0, ProxyKind::Socks5, ProxyHeaders::None},
                 {Behaviour::StripMarker, 0, ProxyKind::Http, ProxyHeaders::None},
                 {Behaviour::NotListening, 0, ProxyKind::Http, ProxyHeaders::None}};
    CliEnv env(o);
    const auto& px = env.web().proxies();
    std::string list;
    for (const sandbox::Proxy& p : px)
        list += (p.kind == ProxyKind::Socks5 ? "socks5://" : "") + p.proxyString() + "\n";
    writeFile(env.path("in.txt"), list);
    env.web().writeCaCertificate(env.path("ca.pem"));
    const std::string designHosts = readFile(env.path("hosts.ini"));
    const std::string facts =
        "\n[check]\nhttps_url=" + env.web().url(sandbox::Endpoint::Tls, "/https-check") +
        "\njudge_url=" + env.web().url(sandbox::Endpoint::Judge, "/azenv.php") +
        "\nca_file=" + env.path("ca.pem") + "\n";
    writeFile(env.path("hosts.ini"), designHosts + facts);

    struct Facts {
        QJsonValue https, anonymity;
    };
    // ip -> the two values, from a run with extra arguments; exit status and stderr beside.
    auto run = [&](const QStringList& extra, CliRun* out = nullptr) {
        QStringList args = {QStringLiteral("check"), QString::fromStdString(env.path("in.txt")),
                            QStringLiteral("-o"), QString::fromStdString(env.path("out.json"))};
        args += extra;
        std::remove(env.path("out.json").c_str());
        const CliRun r = env.run(args);
        if (out)
            *out = r;
        std::map<std::string, Facts> got;
        for (const QJsonValue v :
             QJsonDocument::fromJson(QByteArray::fromStdString(readFile(env.path("out.json"))))
                 .array()) {
            const QJsonObject obj = v.toObject();
            EXPECT_TRUE(obj.contains(u"https") && obj.contains(u"anonymity"));
            got[obj.value(u"ip").toString().toStdString()] = {obj.value(u"https"),
                                                              obj.value(u"anonymity")};
        }
        return got;
    };
    const auto fact = [](const char* text) {
        return std::string(text) == "true"    ? QJsonValue(true)
               : std::string(text) == "false" ? QJsonValue(false)
               : std::string(text) == "null"  ? QJsonValue(QJsonValue::Null)
                                              : QJsonValue(QString::fromUtf8(text));
    };
    const auto expectFacts =
        [&](const std::map<std::string, Facts>& got,
            const std::vector<std::pair<int, std::pair<const char*, const char*>>>& want) {
            std::set<std::string> wanted;
            for (const auto& [i, f] : want) {
                SCOPED_TRACE(px[i].proxyString());
                wanted.insert(px[i].address);
                const auto it = got.find(px[i].address);
                ASSERT_NE(it, got.end());
                EXPECT_EQ(it->second.https, fact(f.first));
                EXPECT_EQ(it->second.anonymity, fact(f.second));
            }
            std::set<std::string> ips;
            for (const auto& [ip, f] : got)
                ips.insert(ip);
            EXPECT_EQ(ips, wanted);
        };

    // Not asked: the keys are there, null.
    CliRun r;
    expectFacts(run({}, &r), {{0, {"null", "null"}},
                              {1, {"null", "null"}},
                              {2, {"null", "null"}},
                              {3, {"null", "null"}},
                              {4, {"null", "null"}}});
    for (const sandbox::LoggedRequest& req : env.web().requests())
        EXPECT_NE(req.listener, "tls") << "the https page was asked without --https";

    const QStringList both = {QStringLiteral("--https"), QStringLiteral("--anonymity")};
    expectFacts(run(both, &r), {{0, {"true", "elite"}},
                                {1, {"true", "anonymous"}},
                                {2, {"true", "transparent"}},
                                {3, {"false", "elite"}},
                                {4, {"true", "elite"}}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    expectFacts(run(qargs({"--https"})), {{0, {"true", "null"}},
                                          {1, {"true", "null"}},
                                          {2, {"true", "null"}},
                                          {3, {"false", "null"}},
                                          {4, {"true", "null"}}});
    expectFacts(run(qargs({"--require", "https"})), {{0, {"true", "null"}},
                                                     {1, {"true", "null"}},
                                                     {2, {"true", "null"}},
                                                     {4, {"true", "null"}}});
    expectFacts(run(qargs({"--min-anonymity", "anonymous"})), {{0, {"null", "elite"}},
                                                               {1, {"null", "anonymous"}},
                                                               {3, {"null", "elite"}},
                                                               {4, {"null", "elite"}}});
    expectFacts(run(qargs({"--min-anonymity=elite", "--require=https"})),
                {{0, {"true", "elite"}}, {4, {"true", "elite"}}});

    // The window's formats keep their bytes: the same rows as the window would write them
    // (HTTP proxies, whose rows carry no protocol).
    std::string httpList;
    for (const sandbox::Proxy& p : px)
        if (p.kind == ProxyKind::Http)
            httpList += p.proxyString() + "\n";
    writeFile(env.path("http.txt"), httpList);
    for (const auto& [name, format] :
         {std::pair<const char*, int>{"csv", CsvTable}, {"html", HtmlTable}, {"txt", TextList}}) {
        SCOPED_TRACE(name);
        const std::string out = env.path(std::string("facts.") + name);
        const CliRun e =
            env.run({QStringLiteral("check"), QString::fromStdString(env.path("http.txt")),
                     QStringLiteral("--https"), QStringLiteral("--anonymity"), QStringLiteral("-o"),
                     QString::fromStdString(out)});
        ASSERT_EQ(e.exitCode, 0) << e.err.toStdString();
        const std::string bytes = readFile(out);
        std::vector<Row> rows = rowsOfExport(bytes, format);
        EXPECT_EQ(rows.size(), 4u);
        EXPECT_TRUE(equalsWindowExport(bytes, rows, format, e, env.path("window.out")));
    }

    // Pages that cannot tell: said once, the values null; a requirement that cannot be met
    // checks nothing.
    writeFile(env.path("hosts.ini"), designHosts);
    expectFacts(run(both, &r), {{0, {"null", "null"}},
                                {1, {"null", "null"}},
                                {2, {"null", "null"}},
                                {3, {"null", "null"}},
                                {4, {"null", "null"}}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains("HTTPS not tested: no https page")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("anonymity not told: the check page does not echo the request"))
        << r.err.toStdString();
    for (const QStringList& required :
         {qargs({"--require", "https"}), qargs({"--min-anonymity", "anonymous"})}) {
        SCOPED_TRACE(required.join(u' ').toStdString());
        writeFile(env.path("out.json"), "the old file");
        const CliRun f = env.run(
            QStringList{QStringLiteral("check"), QString::fromStdString(env.path("in.txt")),
                        QStringLiteral("-o"), QString::fromStdString(env.path("out.json"))} +
            required);
        EXPECT_EQ(f.exitCode, 1);
        EXPECT_EQ(readFile(env.path("out.json")), "the old file");
    }
    // An https page that does not answer directly, and a judge that echoes nothing.
    writeFile(env.path("hosts.ini"),
              designHosts + "\n[check]\nhttps_url=" +
                  env.web().url(sandbox::Endpoint::TlsUntrusted, "/https-check") +
                  "\njudge_url=" + env.web().url(sandbox::Endpoint::Judge, "/azenv-silent.php") +
                  "\nca_file=" + env.path("ca.pem") + "\n");
    expectFacts(run(both, &r), {{0, {"null", "null"}},
                                {1, {"null", "null"}},
                                {2, {"null", "null"}},
                                {3, {"null", "null"}},
                                {4, {"null", "null"}}});
    EXPECT_TRUE(r.err.contains("HTTPS not tested: the https page cannot be reached directly: " +
                               env.web().url(sandbox::Endpoint::TlsUntrusted, "/https-check")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("does not echo the request")) << r.err.toStdString();
}

}  // namespace
}  // namespace vorsa::test
