// vorsa-cli reads every published list shape through the list reader: each fixture on standard
// input gives, in its JSON output, the proxies and protocols the reader finds in a local file
// (repeats checked once). No proxy is contacted: list reads and writes only.
#include "cli_test_env.h"
#include "fixtures.h"
#include "listreader/list_reader.h"
#include "platform/file_io.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace vorsa::test {
namespace {

TEST(CliLists, EveryShapeOnStandardInput) {
    CliEnv env;
    for (const auto& e : std::filesystem::directory_iterator(VORSA_FIXTURES_DIR "/lists")) {
        SCOPED_TRACE(e.path().filename().string());
        std::string text;
        ASSERT_TRUE(readFileBytes(e.path().string(), text));
        std::vector<std::string> expected;
        std::set<std::string> seen;
        readProxyList(text, ListOrigin{}, [&](const ListedProxy& p) {
            if (seen.insert(p.ip + ":" + p.port).second)
                expected.push_back(p.ip + ":" + p.port + "|" +
                                   (p.protocol ? std::string(protocolScheme(*p.protocol)) : "-"));
        });
        const std::string out = env.path("out.json");
        const CliRun r = env.run({QStringLiteral("list"), QStringLiteral("-"), QStringLiteral("-o"),
                                  QString::fromStdString(out)},
                                 QByteArray::fromStdString(text));
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        std::vector<std::string> got;
        for (const QJsonValue& v :
             QJsonDocument::fromJson(QByteArray::fromStdString(readFile(out))).array()) {
            const QJsonObject o = v.toObject();
            const QJsonValue protocol = o.value(u"protocol");
            got.push_back(o.value(u"ip").toString().toStdString() + ":" +
                          std::to_string(o.value(u"port").toInt()) + "|" +
                          (protocol.isNull() ? "-" : protocol.toString().toStdString()));
        }
        EXPECT_EQ(got, expected);
    }
}

// The plain output writes a SOCKS proxy with its scheme, which check reads back as SOCKS.
TEST(CliLists, SocksKeepsItsSchemeInPlainOutput) {
    CliEnv env;
    const CliRun r = env.run(qargs({"list", "-"}),
                             "socks5://192.0.2.1:1080\n192.0.2.2 3128 socks4\n"
                             "192.0.2.3:8080 HTTPS\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(lines(r.out),
              (std::vector<std::string>{"socks5://192.0.2.1:1080", "socks4://192.0.2.2:3128",
                                        "192.0.2.3:8080"}));
}

}  // namespace
}  // namespace vorsa::test
