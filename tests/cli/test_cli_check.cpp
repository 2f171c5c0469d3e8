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
    for (const QJsonValue& v : doc.array()) {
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
        for (const QJsonValue& v :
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

}  // namespace
}  // namespace vorsa::test
