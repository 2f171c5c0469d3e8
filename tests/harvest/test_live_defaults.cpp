// The program with nothing configured, as the installed program starts on a new machine: no
// hosts.ini names the design's own sites, so none of them (and nothing at the sandbox's old
// built-in address) is asked; the shipped source list is what a harvest reads. The shipped
// defaults are a copy aimed at the sandbox: no real address is ever contacted from here.
#include "harvest/udlclass.h"
#include "harvest/worker_thread.h"
#include "harvest_test_env.h"
#include "platform/file_io.h"
#include "platform/hosts_config.h"
#include "platform/page_download.h"
#include "platform/user_choices.h"
#include "sandbox/sandbox.h"
#include "tests/support/fake_host.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>

namespace vorsa {
namespace {

// Counts connections to one loopback port (the sandbox's former built-in address), so that a
// test can say nothing went there; -1 when the port is taken by something else.
class ConnectionCounter {
public:
    explicit ConnectionCounter(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_fd, 16) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~ConnectionCounter() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int accepted() {
        if (m_fd < 0)
            return -1;
        int n = 0;
        while (true) {
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                return n;
            ::close(c);
            ++n;
        }
    }

private:
    int m_fd = -1;
};

class LiveDefaults : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("VORSA_HOSTS");
        ::setenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8().constData(),
                 1);
        ::setenv("VORSA_DEFAULTS", shipped().c_str(), 1);
        reloadHosts();
        DownloadLimits limits;
        limits.connectTimeoutMs = 1000;
        limits.totalTimeoutMs = 3000;
        setDownloadLimits(limits);
    }
    void TearDown() override {
        setDownloadLimits(DownloadLimits{});
        ::unsetenv("VORSA_DEFAULTS");
        reloadHosts();
    }
    std::string shipped() const { return m_dir.filePath(QStringLiteral("shipped")).toStdString(); }

    QTemporaryDir m_dir;
};

TEST_F(LiveDefaults, NothingConfiguredHarvestsTheShippedListsOnly) {
    ConnectionCounter formerDefault(8790);
    sandbox::Sandbox web;
    replaceFileBytes(shipped() + "/sources.txt", "# the shipped lists, here the sandbox's\n" +
                                                     web.url("/http_highanon.txt") + "\n" +
                                                     web.url("/http.txt") + "\n");
    replaceFileBytes(shipped() + "/defaults.ini",
                     "[judges]\njudge = " + web.url("/ip2city.asp") + " 您的IP地址 120\n");
    reloadHosts();
    ASSERT_FALSE(designSitesConfigured());
    EXPECT_EQ(defaultDownOption(), "101");

    test::FakeHost host;
    host.pumpEvents = true;
    const SourceGroupMarks marks = downOptionMarks(readdownoption());
    std::copy(marks.begin(), marks.end(), host.groups);
    tdaili daili(host);
    daili.OnMessage = [&](const std::string& text) { host.showinfo(text); };
    ASSERT_TRUE(test::pumpUntil([] { return harvestRunningWorkers() == 0; }));
    EXPECT_EQ(daili.CustomUrls->count(), 2);  // discovery asked no portal
    EXPECT_EQ(daili.ArticleUrls->count(), 0);

    web.clearRequests();
    actdownExecute(host, daili);
    ASSERT_TRUE(test::pumpUntil([&] { return daili.JobCount == 0 && !host.state().Busy; }, 30000));

    std::set<std::string> expected, got;
    for (const sandbox::ExpectedRow& row : web.expectedRows())
        if (row.source == "proxylists")
            expected.insert(row.Ip + ":" + row.Port);
    for (int i = 1; i <= host.table().count(); ++i)
        got.insert(host.table().at(i).text(Field::Ip) + ":" + host.table().at(i).text(Field::Port));
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(got, expected);

    // The domestic jobs ran and asked for nothing; only the shipped lists were fetched.
    std::set<std::string> asked;
    for (const sandbox::LoggedRequest& r : web.requests())
        asked.insert(r.path);
    EXPECT_EQ(asked, (std::set<std::string>{"/http_highanon.txt", "/http.txt"}));
    EXPECT_EQ(daili.unconfiguredSources(), (std::vector<std::string>{"cnp", "proxycn"}));
    EXPECT_NE(std::find(host.events.begin(), host.events.end(),
                        "showinfo:未在 hosts.ini 中配置的网站不下载：cnp, proxycn"),
              host.events.end());
    EXPECT_FALSE(daili.nothingReachable());
    const int former = formerDefault.accepted();
    if (former >= 0) {
        EXPECT_EQ(former, 0) << "something went to 127.0.0.1:8790";
    }
}

TEST_F(LiveDefaults, ASavedChoiceAndTheUsersOwnListsWin) {
    sandbox::Sandbox web;
    replaceFileBytes(shipped() + "/sources.txt", web.url("/http.txt") + "\n");
    replaceFileBytes(m_dir.filePath(QStringLiteral("config/VORSASOFT/sources.txt")).toStdString(),
                     web.url("/http_highanon.txt") + "\n");
    reloadHosts();
    test::FakeHost host;
    tdaili daili(host);
    ASSERT_TRUE(test::pumpUntil([] { return harvestRunningWorkers() == 0; }));
    ASSERT_EQ(daili.CustomUrls->count(), 1);
    EXPECT_EQ(daili.CustomUrls->at(0), web.url("/http_highanon.txt"));

    savedownoption("010");
    EXPECT_EQ(readdownoption(), "010");
    // A hosts.ini that names the design's sites: the first start takes the domestic ones only.
    test::pointHostsAt(web.baseUrl());
    EXPECT_EQ(defaultDownOption(), "100");
}

// With no network at all every page fails at the connect step: the harvest ends saying so,
// after its own texts, instead of showing an empty table without a word.
TEST_F(LiveDefaults, NoSourceReachableIsSaid) {
    const std::string nowhere = "http://127.0.0.1:1";  // refused at once
    replaceFileBytes(shipped() + "/sources.txt",
                     nowhere + "/http.txt\n" + nowhere + "/api?format=json\n");
    reloadHosts();
    test::FakeHost host;
    host.pumpEvents = true;
    host.groups[0] = host.groups[1] = false;
    host.groups[2] = true;
    tdaili daili(host);
    daili.OnMessage = [&](const std::string& text) { host.showinfo(text); };
    ASSERT_TRUE(test::pumpUntil([] { return harvestRunningWorkers() == 0; }));
    actdownExecute(host, daili);
    ASSERT_TRUE(test::pumpUntil([&] { return daili.JobCount == 0 && !host.state().Busy; }, 30000));
    EXPECT_TRUE(daili.nothingReachable());
    ASSERT_FALSE(host.events.empty());
    EXPECT_EQ(host.events.back(), "showinfo:无法连接任何代理来源，请检查网络连接");
}

}  // namespace
}  // namespace vorsa
