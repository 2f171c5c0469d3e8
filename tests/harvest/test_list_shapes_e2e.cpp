// Every published list shape through the custom URL source: the fixtures of each shape served
// by the sandbox, downloaded and read by the real worker, give the rows and protocols the list
// reader gives for that page (whose own rules are pinned row by row in its own tests); and a
// public page never makes a non-public address a row.
#include "fixtures.h"
#include "harvest/undownurl.h"
#include "harvest/url_list.h"
#include "harvest/worker_thread.h"
#include "harvest_test_env.h"
#include "listreader/list_reader.h"
#include "platform/file_io.h"
#include "sandbox/sandbox.h"
#include "tests/support/fake_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vorsa {
namespace {

std::vector<std::string> fixtureNames() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(VORSA_FIXTURES_DIR "/lists"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string rowText(const std::string& ip, const std::string& port, const std::string& protocol) {
    return ip + ":" + port + (protocol.empty() ? "" : " " + protocol);
}

TEST(ListShapesEndToEnd, EveryShapeThroughTheCustomUrlSource) {
    sandbox::Sandbox web;
    test::pointHostsAt(web.baseUrl());
    SharedUrlList urls;
    std::vector<std::string> expected;
    for (const std::string& name : fixtureNames()) {
        std::string text;
        ASSERT_TRUE(readFileBytes(VORSA_FIXTURES_DIR "/lists/" + name, text)) << name;
        // Paths named like the fixture, so a name that says socks says it here too.
        const std::string path = "/lists/" + name;
        web.setPage(path, sandbox::Page{text, "text/plain", 200});
        urls.append(web.url(path));
        readProxyList(text, ListOrigin{web.url(path)}, [&](const ListedProxy& p) {
            expected.push_back(
                rowText(p.ip, p.port, p.protocol ? std::string(protocolName(*p.protocol)) : ""));
        });
    }
    ASSERT_GT(expected.size(), 50u);
    // A page that downloads but names no proxy is told, once.
    web.setPage("/lists/nothing.html",
                sandbox::Page{"<html><body>sold out</body></html>", "text/html", 200});
    urls.append(web.url("/lists/nothing.html"));

    test::FakeHost host;
    host.pumpEvents = true;
    host.table().opentable();
    auto* worker = new Tdownurl(host);
    worker->UrlList = &urls;
    worker->FreeOnTerminate = true;
    std::vector<std::string> empty;
    worker->OnTerminate = [&](TWorkerThread* w) {
        empty = static_cast<SourceWorker*>(w)->emptyPages();
    };
    worker->Start();
    ASSERT_TRUE(test::pumpUntil([] { return harvestRunningWorkers() == 0; }, 30000));
    test::pumpUntil([&] { return false; }, 100);  // the completion and the deferred delete

    std::vector<std::string> got;
    for (int i = 1; i <= host.table().count(); ++i) {
        const ProxyRecord& r = host.table().at(i);
        got.push_back(rowText(r.text(Field::Ip), r.text(Field::Port), r.text(Field::Protocol)));
        // A page that states no protocol leaves the cell without a value, as the design's
        // custom source does.
        EXPECT_EQ(r.isNull(Field::Protocol), r.text(Field::Protocol).empty());
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(empty, std::vector<std::string>{web.url("/lists/nothing.html")});
}

// A page on a public host names no address of the user's own network or machine; the same page
// from a loopback host (the simulated web) does.
TEST(ListShapesEndToEnd, NonPublicAddressesOnlyFromNonPublicPages) {
    const std::string page =
        "10.1.2.3:8080\n127.0.0.1:3128\n192.168.1.1:80\n172.16.0.1:1080\n100.64.0.1:80\n"
        "169.254.1.1:80\n0.1.2.3:80\n224.0.0.1:80\n8.8.4.4:3128\n";
    auto rows = [&](const std::string& url) {
        std::vector<std::string> out;
        readDownurlPage(page, url, [&](const HarvestRow& r) { out.push_back(r.Ip); });
        return out;
    };
    EXPECT_EQ(rows("https://lists.example.com/http.txt"), std::vector<std::string>{"8.8.4.4"});
    EXPECT_EQ(rows("http://127.0.0.1:8790/http.txt").size(), 9u);
    EXPECT_EQ(rows("http://192.168.0.2/http.txt").size(), 9u);
}

}  // namespace
}  // namespace vorsa
