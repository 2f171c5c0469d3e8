#include "listreader/list_reader.h"
#include "listreader/proxy_list_lines.h"
#include "listreader/table_layout.h"
#include "platform/codec.h"
#include "platform/file_io.h"
#include "platform/text_lines.h"
#include "tests/listreader/pattern_oracle.h"

#include "fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vorsa {
namespace {

std::string fixture(const std::string& name) {
    std::string bytes;
    EXPECT_TRUE(readFileBytes(std::string(VORSA_FIXTURES_DIR) + "/" + name, bytes)) << name;
    return bytes;
}

std::string rowText(const ListedProxy& r) {
    std::string s = r.ip + ":" + r.port;
    if (r.protocol)
        s += " " + std::string(protocolName(*r.protocol));
    return s;
}

struct Read {
    std::vector<std::string> rows;
    ListReadStats stats;
};

Read read(std::string_view text, const std::string& url) {
    Read r;
    r.stats = readProxyList(text, ListOrigin{url},
                            [&](const ListedProxy& p) { r.rows.push_back(rowText(p)); });
    return r;
}

// What vorsa-cli does with a stream: the shape from the first kListShapePrefix bytes, then,
// for a line shape, one line at a time.
Read readStreaming(std::string_view text, const std::string& url) {
    Read r;
    const ListShape shape = guessListShape(text.substr(0, kListShapePrefix));
    if (!isLineShape(shape))
        return read(text, url);  // a whole-text shape: read whole, up to its limit
    ProxyListLines lines(shape, ListOrigin{url});
    forEachLine(text, [&](std::string_view line) {
        lines.line(line, [&](const ListedProxy& p) { r.rows.push_back(rowText(p)); });
    });
    r.stats = lines.stats();
    return r;
}

std::vector<std::string> oracleRows(std::string_view text, bool dropNonPublic) {
    std::vector<std::string> out;
    for (const auto& [ip, port] : test::patternOracle(text))
        if (!dropNonPublic || !isNonPublicIPv4(ip))
            out.push_back(ip + ":" + port);
    return out;
}

std::vector<std::string> withoutProtocols(const std::vector<std::string>& rows) {
    std::vector<std::string> out;
    for (const std::string& r : rows)
        out.push_back(r.substr(0, r.find(' ')));
    return out;
}

void expectSameStats(const ListReadStats& a, const ListReadStats& b) {
    EXPECT_EQ(a.shape, b.shape);
    EXPECT_EQ(a.rows, b.rows);
    EXPECT_EQ(a.credentialsSkipped, b.credentialsSkipped);
    EXPECT_EQ(a.nonPublicSkipped, b.nonPublicSkipped);
    EXPECT_EQ(a.invalidSkipped, b.invalidSkipped);
}

struct FixtureCase {
    const char* file;
    const char* url;
    ListShape shape;
    std::vector<std::string> rows;
    long long credentials = 0;
    long long nonPublic = 0;
    long long invalid = 0;
};

const FixtureCase kFixtures[] = {
    {"spys_style.txt",
     "http://list.example.com/proxy.txt",
     ListShape::Lines,
     {"192.0.2.10:8080", "192.0.2.11:3128 HTTPS", "192.0.2.12:80 HTTPS", "192.0.2.13:8000"},
     0,
     1},
    {"scheme_lines.txt",
     "https://lists.example.net/mixed.txt",
     ListShape::Lines,
     {"192.0.2.20:8080 HTTP", "192.0.2.21:443 HTTPS", "192.0.2.22:1080 SOCKS4",
      "192.0.2.23:1080 SOCKS4", "192.0.2.24:1080 SOCKS5", "192.0.2.25:9050 SOCKS5", "192.0.2.29:21",
      "192.0.2.30:3128"},
     3},
    {"columns.txt",
     "https://lists.example.net/columns.txt",
     ListShape::Lines,
     {"198.51.100.1:8080 HTTP", "198.51.100.2:1080 SOCKS5", "198.51.100.3:3128 HTTPS",
      "198.51.100.4:80", "198.51.100.5:8118 HTTPS", "198.51.100.7:8080", "198.51.100.8:3128"},
     0,
     0,
     2},
    {"api_list.json",
     "https://api.example.org/v1/proxies?format=json",
     ListShape::Json,
     {"203.0.113.1:80 HTTP", "203.0.113.2:1080 SOCKS5", "203.0.113.3:8080 HTTPS",
      "203.0.113.4:3128", "203.0.113.7:4145 SOCKS4"},
     1,
     1,
     2},
    {"api_wrapped.json",
     "https://api.example.org/api/proxy-list?limit=500&page=1",
     ListShape::Json,
     {"192.0.2.40:8080 HTTP", "192.0.2.41:1080 SOCKS5", "192.0.2.42:3128 HTTPS",
      "192.0.2.43:4145 SOCKS4"}},
    {"by_protocol.json",
     "",
     ListShape::Json,
     {"192.0.2.50:8080 HTTP", "192.0.2.51:80 HTTP", "192.0.2.52:4145 SOCKS4",
      "192.0.2.53:1080 SOCKS5", "10.0.0.9:1080 SOCKS5"}},
    {"lines.jsonl",
     "https://stream.example.com/feed/socks5.jsonl",
     ListShape::JsonLines,
     {"198.51.100.60:1080 SOCKS5", "198.51.100.61:1081 SOCKS4", "198.51.100.62:8080 HTTP",
      "198.51.100.64:1082 SOCKS5"},
     0,
     0,
     1},
    {"free_list.csv",
     "https://www.example.com/proxy-list.csv",
     ListShape::Csv,
     {"192.0.2.70:8080 HTTPS", "192.0.2.71:3128", "192.0.2.72:80 HTTPS", "192.0.2.73:80"},
     0,
     1},
    {"flags.tsv",
     "https://example.com/export/flags.tsv",
     ListShape::Csv,
     {"192.0.2.80:8080 HTTP", "192.0.2.81:1080 SOCKS5", "192.0.2.82:443 HTTPS",
      "192.0.2.83:4145 SOCKS4", "192.0.2.84:9999"}},
    {"table.html",
     "https://www.example.com/",
     ListShape::HtmlTable,
     {"203.0.113.90:8080 HTTPS", "203.0.113.91:3128", "203.0.113.92:80 HTTPS",
      "203.0.113.93:8118 HTTPS"},
     0,
     1},
    {"table_gbk.html",
     "http://www.example.cn/free/",
     ListShape::HtmlTable,
     {"198.51.100.110:9000 HTTP", "198.51.100.111:1080 SOCKS5", "198.51.100.112:8443 HTTPS",
      "198.51.100.113:4145 SOCKS4", "198.51.100.114:3128 HTTPS"}},
    {"readme.md",
     "https://raw.example.com/user/repo/main/README.md",
     ListShape::MarkdownTable,
     {"192.0.2.120:8080 HTTP", "192.0.2.121:1080 SOCKS5", "192.0.2.122:3128 HTTPS",
      "192.0.2.123:8000 SOCKS4"}},
    {"proxies.xml",
     "https://feeds.example.com/proxies.xml",
     ListShape::Xml,
     {"198.51.100.130:8080 HTTP", "198.51.100.131:1080 SOCKS5", "198.51.100.132:3128"},
     0,
     0,
     1},
    {"proxy_attributes.xml",
     "http://127.0.0.1:8790/list.xml",
     ListShape::Xml,
     {"192.0.2.140:8080 HTTPS", "10.20.30.40:3128 HTTP", "192.0.2.141:1080 SOCKS4",
      "192.0.2.142:1080 SOCKS5", "192.0.2.143:8000", "192.0.2.144:8001"}},
};

class FixtureTest : public testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureTest, RowsAndCounts) {
    const FixtureCase& c = GetParam();
    const std::string text = fixture(std::string("lists/") + c.file);
    const Read r = read(text, c.url);
    EXPECT_EQ(listShapeName(r.stats.shape), listShapeName(c.shape));
    EXPECT_EQ(r.rows, c.rows);
    EXPECT_EQ(r.stats.rows, static_cast<long long>(c.rows.size()));
    EXPECT_EQ(r.stats.credentialsSkipped, c.credentials);
    EXPECT_EQ(r.stats.nonPublicSkipped, c.nonPublic);
    EXPECT_EQ(r.stats.invalidSkipped, c.invalid);
    if (isLineShape(c.shape)) {
        const Read streamed = readStreaming(text, c.url);
        EXPECT_EQ(streamed.rows, r.rows);
        expectSameStats(streamed.stats, r.stats);
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, FixtureTest, testing::ValuesIn(kFixtures), [](const auto& info) {
    std::string name = info.param.file;
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
});

// The address:port pattern's own cases: what the custom-URL source found, it still finds.
TEST(ListReader, PatternFindsWhatItFoundBefore) {
    const std::string tenMb = [] {
        std::string s;
        while (s.size() < (4u << 20))
            s += "12.34.56.78:3128 <td>\xB6\xA5 ";
        return s + "1.2.3.";
    }();
    const std::vector<std::string> cases = {
        "1.2.3.4:80",
        "1.2.3.4.5:80",
        "10.0.0.1:12345678 x",
        "proxy 9.9.9.9:\n8080",
        "9.9.\n9.9:80",
        "1.1.1.1:80 1.1.1.1:80\r\n<td>1.1.1.1:80</td>",
        "1.2.3.4:5.6.7.8:9",
        "1.2.3.4:5x6.7.8.9:10",
        "999.888.777.666:0",
        "1.2.3.4 : 80\n1.2.3.4",
        "\xA3\xB1.2.3.4:80\xB6\xA5 5.6.7.8:81\xA3\xB1",
        "",
        "\r\n\r\n",
        "a\0b 1.2.3.4:80\0 5.6.7.8:1",
        "<p>1.2.3.4:80 HTTP \xB8\xDF\xC4\xE4<br /></p>\r\n<p>5.6.7.8:8080</p>",
        "0001.02.3.4:00080",
        tenMb,
    };
    for (const std::string& text : cases) {
        const Read r = read(text, "");
        EXPECT_EQ(withoutProtocols(r.rows), oracleRows(text, false))
            << text.substr(0, 60) << " (" << listShapeName(r.stats.shape) << ")";
    }
    EXPECT_EQ(read("1.2.3.4.5:80", "").rows, std::vector<std::string>{"2.3.4.5:80"});
    EXPECT_EQ(read("x 10.0.0.1:123456 y", "").rows, std::vector<std::string>{"10.0.0.1:123456"});
    EXPECT_EQ(read("999.888.777.666:0", "").rows, std::vector<std::string>{"999.888.777.666:0"});
}

TEST(ListReader, NonPublicAddresses) {
    const struct {
        const char* ip;
        bool nonPublic;
    } addresses[] = {
        {"0.1.2.3", true},         {"9.255.255.255", false},   {"10.0.0.0", true},
        {"11.0.0.1", false},       {"100.63.255.255", false},  {"100.64.0.0", true},
        {"100.127.255.255", true}, {"100.128.0.0", false},     {"127.0.0.1", true},
        {"127.64.1.1", true},      {"169.253.1.1", false},     {"169.254.169.254", true},
        {"172.15.255.255", false}, {"172.16.0.1", true},       {"172.31.255.255", true},
        {"172.32.0.0", false},     {"192.167.1.1", false},     {"192.168.0.1", true},
        {"192.169.0.1", false},    {"223.255.255.255", false}, {"224.0.0.1", true},
        {"255.255.255.255", true}, {"999.1.1.1", true},        {"010.0.0.1", true},
        {"0177.0.0.1", true},      {"8.8.8.8", false},         {"203.0.113.5", false},
        {"1.2.3", false},          {"localhost", false},       {"", false},
    };
    for (const auto& a : addresses)
        EXPECT_EQ(isNonPublicIPv4(a.ip), a.nonPublic) << a.ip;

    const struct {
        const char* url;
        bool mayList;
    } origins[] = {
        {"", true},
        {"file:///home/u/list.txt", true},
        {"http://127.0.0.1:8790/ip/a.html", true},
        {"http://localhost/list.txt", true},
        {"http://LOCALHOST.:8080/", true},
        {"http://10.1.2.3/", true},
        {"http://192.168.1.1:80/x?y=1", true},
        {"http://user:pw@127.0.0.1/", true},
        {"http://[::1]:8080/list", true},
        {"https://example.com/list.txt", false},
        {"https://8.8.8.8/list.txt", false},
        {"http://127.0.0.1.example.com/", false},
        {"http://localhost.example.com/", false},
        {"http://127.0.0.1@example.com/", false},
        {"http://[2001:db8::1]/", false},
        {"http://2130706433/", false},
        {"list.txt", false},
    };
    for (const auto& o : origins)
        EXPECT_EQ(originMayListNonPublic(ListOrigin{o.url}), o.mayList) << o.url;

    // Every shape, the pattern included, from a public host and from a file.
    const std::string article =
        "<html><body><p>1.2.3.4:80</p><p>10.0.0.1:8080</p><p>127.0.0.1:3128</p>"
        "<p>172.20.0.1:80</p><p>5.6.7.8:81</p></body></html>";
    const std::string json = R"([{"ip":"10.0.0.1","port":80},{"ip":"1.2.3.4","port":80}])";
    const std::string lines = "192.168.0.1:80\n1.2.3.4:80\nsocks5://127.0.0.2:1080\n";
    const struct {
        const std::string* text;
        const char* url;
        std::vector<std::string> rows;
        long long skipped;
    } reads[] = {
        {&article, "https://example.com/a.html", {"1.2.3.4:80", "5.6.7.8:81"}, 3},
        {&article,
         "",
         {"1.2.3.4:80", "10.0.0.1:8080", "127.0.0.1:3128", "172.20.0.1:80", "5.6.7.8:81"},
         0},
        {&article,
         "http://127.0.0.1:8790/a.html",
         {"1.2.3.4:80", "10.0.0.1:8080", "127.0.0.1:3128", "172.20.0.1:80", "5.6.7.8:81"},
         0},
        {&json, "https://example.com/api", {"1.2.3.4:80"}, 1},
        {&json, "", {"10.0.0.1:80", "1.2.3.4:80"}, 0},
        {&lines, "https://example.com/l.txt", {"1.2.3.4:80"}, 2},
        {&lines,
         "http://localhost/l.txt",
         {"192.168.0.1:80", "1.2.3.4:80", "127.0.0.2:1080 SOCKS5"},
         0},
    };
    for (const auto& c : reads) {
        const Read r = read(*c.text, c.url);
        EXPECT_EQ(r.rows, c.rows) << c.url << " " << c.text->substr(0, 20);
        EXPECT_EQ(r.stats.nonPublicSkipped, c.skipped) << c.url;
    }
}

TEST(ListReader, CredentialLinesAreSkipped) {
    const std::string text =
        "1.2.3.4:80\n"
        "user:pass@5.6.7.8:8080\n"
        "http://user:pass@5.6.7.9:8080\n"
        "SOCKS5://u:p@5.6.7.10:1080 fast\n"
        "5.6.7.11:3128:user:pass\n"
        "user:pass:5.6.7.12:3128\n"
        "bob:pw@5.6.7.13:3128,ZZ,elite\n"
        "9.9.9.9:81\n";
    const Read r = read(text, "https://example.com/list.txt");
    EXPECT_EQ(r.stats.shape, ListShape::Lines);
    EXPECT_EQ(r.rows, (std::vector<std::string>{"1.2.3.4:80", "9.9.9.9:81"}));
    EXPECT_EQ(r.stats.credentialsSkipped, 6);

    const std::string csv = "proxy,username,password\n1.2.3.4:80,,\n5.6.7.8:80,bob,secret\n";
    const Read c = read(csv, "");
    EXPECT_EQ(c.rows, std::vector<std::string>{"1.2.3.4:80"});
    EXPECT_EQ(c.stats.credentialsSkipped, 1);
}

TEST(ListReader, LineRules) {
    const struct {
        const char* text;
        std::vector<std::string> rows;
    } cases[] = {
        {"1.2.3.4:80 socks5\n5.6.7.8:81 [HTTPS]\n", {"1.2.3.4:80 SOCKS5", "5.6.7.8:81 HTTPS"}},
        {"1.2.3.4:80 HTTP/HTTPS\n5.6.7.8:81 socks4/socks5\n",
         {"1.2.3.4:80 HTTPS", "5.6.7.8:81 SOCKS5"}},
        // Words that merely contain a protocol name, or that stand beside another address.
        {"1.2.3.4:80 from https://example.com/\n5.6.7.8:81 socks5 9.9.9.9:82\n",
         {"1.2.3.4:80", "5.6.7.8:81", "9.9.9.9:82"}},
        {"1.2.3.4:80 US-H-S!\n5.6.7.8:81 US-N\n", {"1.2.3.4:80 HTTPS", "5.6.7.8:81"}},
        {"1.2.3.4\t8080\tsocks4\n5.6.7.8 3128\n", {"1.2.3.4:8080 SOCKS4", "5.6.7.8:3128"}},
        {"1.2.3.4;8080\n5.6.7.8 | 3128 | https\n", {"1.2.3.4:8080", "5.6.7.8:3128 HTTPS"}},
        {"\xEF\xBB\xBF"
         "1.2.3.4:80 socks5\n  5.6.7.8:81\n",
         {"1.2.3.4:80 SOCKS5", "5.6.7.8:81"}},
        {"http://1.2.3.4:80\nhttp://5.6.7.8:81/path extra 9.9.9.9:82\n",
         {"1.2.3.4:80 HTTP", "5.6.7.8:81 HTTP", "9.9.9.9:82"}},
        {"1.2.3.4 80 via 5.6.7.8:81\n9.9.9.9 82\n", {"1.2.3.4:80", "5.6.7.8:81", "9.9.9.9:82"}},
    };
    for (const auto& c : cases) {
        const Read r = read(c.text, "");
        EXPECT_EQ(r.stats.shape, ListShape::Lines) << c.text;
        EXPECT_EQ(r.rows, c.rows) << c.text;
        EXPECT_EQ(readStreaming(c.text, "").rows, r.rows) << c.text;
    }
}

TEST(ListReader, InvalidEntriesOfNewShapes) {
    const struct {
        const char* text;
        long long invalid;
    } cases[] = {
        {R"([{"ip":"256.1.1.1","port":80},{"ip":"1.2.3.4","port":0},)"
         R"({"ip":"1.2.3.4","port":65536},{"ip":"1.2.3.4","port":"80a"},)"
         R"({"ip":"01.2.3.4","port":80},{"ip":"1.2.3.4","port":8e3},{"ip":"1.2.3.4","port":""}])",
         7},
        {"1.2.3.256 80\n1.2.3.4 0\n1.2.3.4 123456\n001.2.3.4 80\n", 4},
        {"ip,port\n1.2.3.4,70000\n300.2.3.4,80\n", 2},
        {"<table><tr><th>IP</th><th>Port</th></tr><tr><td>1.2.3.999</td><td>80</td></tr>"
         "<tr><td>1.2.3.4</td><td>0</td></tr></table>",
         2},
    };
    for (const auto& c : cases) {
        const Read r = read(c.text, "");
        EXPECT_TRUE(r.rows.empty()) << c.text;
        EXPECT_EQ(r.stats.invalidSkipped, c.invalid) << c.text;
        EXPECT_NE(r.stats.shape, ListShape::Pattern) << c.text;
    }
    // The pattern's rows stay as they were found, in a list as in any page.
    EXPECT_EQ(read("300.1.1.1:80\n1.2.3.4:99999\n", "").rows,
              (std::vector<std::string>{"300.1.1.1:80", "1.2.3.4:99999"}));
}

// Under an address header, a cell may carry the port itself when the port column has none.
TEST(ListReader, AddressCellsCarryingThePort) {
    const struct {
        const char* text;
        std::vector<std::string> rows;
    } cases[] = {
        {"<table><tr><th>IP</th><th>Port</th><th>Type</th></tr>"
         "<tr><td>1.2.3.4:8080</td><td>-</td><td>socks5</td></tr>"
         "<tr><td>5.6.7.8:8080</td><td>3128</td><td>http</td></tr></table>",
         {"1.2.3.4:8080 SOCKS5", "5.6.7.8:3128 HTTP"}},
        {"ip,port,type\n1.2.3.4:3128,,https\n", {"1.2.3.4:3128 HTTPS"}},
        {"| Proxy | Country |\n|---|---|\n| socks4://1.2.3.4:4145 | ZZ |\n",
         {"1.2.3.4:4145 SOCKS4"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read(c.text, "").rows, c.rows) << c.text;
}

TEST(ListReader, ListNameGivesTheProtocolRowsDoNotState) {
    const struct {
        const char* url;
        std::optional<ProxyProtocol> protocol;
    } cases[] = {
        {"https://raw.example.com/u/SOCKS-List/master/socks5.txt", ProxyProtocol::Socks5},
        {"https://raw.example.com/u/list/main/SOCKS4.txt", ProxyProtocol::Socks4},
        {"https://example.com/socks.txt?x=1", ProxyProtocol::Socks5},
        {"https://example.com/socks4a_list", ProxyProtocol::Socks4},
        {"https://example.com/socks5/http.txt", std::nullopt},
        {"https://example.com/get?type=socks5", ProxyProtocol::Socks5},
        {"https://raw.example.com/u/socks5_list/master/proxy.txt", ProxyProtocol::Socks5},
        {"https://api.example.com/v2/?request=get&protocol=socks4", ProxyProtocol::Socks4},
        {"https://api.example.com/v2/?request=get&protocol=http", std::nullopt},
        {"https://socks5.example.com/", std::nullopt},
        {"https://socks5.example.com", std::nullopt},
        {"file:///home/u/socks5.txt", ProxyProtocol::Socks5},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(protocolOfListName(ListOrigin{c.url}), c.protocol) << c.url;

    const std::string text = "1.2.3.4:1080\nhttp://5.6.7.8:8080\n";
    EXPECT_EQ(read(text, "https://example.com/socks4.txt").rows,
              (std::vector<std::string>{"1.2.3.4:1080 SOCKS4", "5.6.7.8:8080 HTTP"}));
    EXPECT_EQ(read("<p>1.2.3.4:1080</p>", "https://example.com/free-socks.html").rows,
              std::vector<std::string>{"1.2.3.4:1080 SOCKS5"});
}

// A structured shape wins once it recognises an entry; otherwise the text is read as lines.
TEST(ListReader, MixedDocuments) {
    const std::string tableAndText =
        "<html><body><p>also 9.9.9.9:99</p><table><tr><th>IP</th><th>Port</th></tr>"
        "<tr><td>1.2.3.4</td><td>80</td></tr></table></body></html>";
    EXPECT_EQ(read(tableAndText, "").rows, std::vector<std::string>{"1.2.3.4:80"});

    const std::string noListTable =
        "<html><body><table><tr><td>Name</td><td>1.2.3.4:80 (HTTP)</td></tr></table>"
        "<p>9.9.9.9:99</p></body></html>";
    const Read r = read(noListTable, "");
    EXPECT_EQ(r.stats.shape, ListShape::Pattern);
    EXPECT_EQ(r.rows, oracleRows(noListTable, false));

    const std::string jsonWithoutEntries = R"({"status":"ok","note":"try 1.2.3.4:80"})";
    EXPECT_EQ(read(jsonWithoutEntries, "").rows, std::vector<std::string>{"1.2.3.4:80"});

    // Broken JSON of a line list: read as the list it is.
    const Read lines = read("[SOCKS5] 1.2.3.4:1080\n[SOCKS5] 5.6.7.8:1080\n", "");
    EXPECT_EQ(lines.rows, (std::vector<std::string>{"1.2.3.4:1080", "5.6.7.8:1080"}));
}

TEST(ListReader, DesignPagesReadAsTheyWere) {
    const struct {
        const char* file;
        ListShape shape;
    } pages[] = {
        {"cnp_header_space.html", ListShape::Pattern},
        {"cnp_list.html", ListShape::Pattern},
        // A table with an address and a port column: the pattern found nothing here.
        {"haozs_article.html", ListShape::HtmlTable},
        {"proxycn_list.html", ListShape::Pattern},
        {"proxylists.txt", ListShape::Lines},
        {"proxynet_list.html", ListShape::HtmlTable},
        {"ros_feed.xml", ListShape::Pattern},
        {"ros_indented.xml", ListShape::Pattern},
    };
    for (const auto& page : pages) {
        const std::string text = fixture(std::string("harvest/") + page.file);
        for (const std::string url : {"", "https://www.example.com/p/list.html"}) {
            const Read r = read(text, url);
            EXPECT_EQ(listShapeName(r.stats.shape), listShapeName(page.shape)) << page.file;
            const std::vector<std::string> oracle = oracleRows(text, !url.empty());
            if (isLineShape(r.stats.shape)) {
                EXPECT_EQ(withoutProtocols(r.rows), oracle) << page.file;
            } else {
                std::vector<std::string> got = withoutProtocols(r.rows);
                for (const std::string& row : oracle) {
                    auto it = std::find(got.begin(), got.end(), row);
                    EXPECT_NE(it, got.end()) << page.file << " lost " << row;
                    if (it != got.end())
                        got.erase(it);
                }
            }
        }
    }
    EXPECT_EQ(read(fixture("harvest/haozs_article.html"), "").rows,
              (std::vector<std::string>{"121.11.87.171:80", "61.135.208.184:8080",
                                        "219.137.229.214:3128"}));
    EXPECT_EQ(read(fixture("harvest/proxynet_list.html"), "").rows,
              (std::vector<std::string>{"200.65.129.1:3128 HTTP", "189.47.193.22:80",
                                        "201.12.1.9:8080 HTTP"}));
}

// Bytes of no shape at all: no crash, the pattern's rows where the shape is Pattern, only
// valid rows from the structured shapes, and the line object agreeing with the whole read.
TEST(ListReader, GarbageInput) {
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    using namespace std::string_literals;
    const std::string alphabets[] = {
        "0123456789.:"s,
        "0123456789.:{}[]\",: \n\r\t<>/tdrhip"s,
        "0123456789.:\0\xFF\xA3\xB1@|;,#-S"s,
    };
    std::vector<std::string> inputs;
    for (int i = 0; i < 60; ++i) {
        const std::string& alphabet = alphabets[i % 3];
        std::string s(static_cast<std::size_t>(next() % 4000), ' ');
        for (char& c : s)
            c = alphabet[next() % alphabet.size()];
        inputs.push_back(std::move(s));
    }
    std::string binary(1 << 20, '\0');
    for (char& c : binary)
        c = static_cast<char>(next() >> 56);
    inputs.push_back(binary);
    inputs.push_back(std::string(1 << 20, '['));
    inputs.push_back(std::string(1 << 20, '<'));
    inputs.push_back(std::string(1 << 20, '\0'));
    // Cut short: a value that may have lost its end is no row.
    inputs.push_back("[{\"ip\":\"1.2.3.4\",\"port\":8080}, {\"ip\":\"5.6.7.8\",\"port\":80");
    inputs.push_back("<table><tr><td>1.2.3.4</td><td>8080</td><tr><td>5.6.7.8</td><td>80");
    inputs.push_back(
        "<list><proxy><ip>1.2.3.4</ip><port>8080</port></proxy><proxy><ip>5.6.7.8"
        "</ip><port>80</port>");
    for (const std::string& text : inputs) {
        for (const std::string url : {"", "https://example.com/x"}) {
            const Read r = read(text, url);
            for (const std::string& row : r.rows)
                ASSERT_EQ(row.substr(0, row.find(' ')).find_first_not_of("0123456789.:"),
                          std::string::npos);
            if (r.stats.shape == ListShape::Pattern) {
                EXPECT_EQ(withoutProtocols(r.rows), oracleRows(text, !url.empty()));
            }
            if (isLineShape(r.stats.shape)) {
                const Read streamed = readStreaming(text, url);
                EXPECT_EQ(streamed.rows, r.rows);
                expectSameStats(streamed.stats, r.stats);
            }
        }
    }
    for (std::size_t i = inputs.size() - 3; i < inputs.size(); ++i)
        EXPECT_EQ(read(inputs[i], "").rows, std::vector<std::string>{"1.2.3.4:8080"}) << inputs[i];
}

TEST(ListReader, DeepNestingIsPassedOver) {
    std::string deep = "[{\"ip\":\"1.2.3.4\",\"port\":80},";
    deep += std::string(200000, '[') + std::string(200000, ']');
    deep += ",{\"ip\":\"5.6.7.8\",\"port\":81,\"x\":" + std::string(100000, '{') + "]";
    const Read r = read(deep, "");
    EXPECT_EQ(r.rows, std::vector<std::string>{"1.2.3.4:80"});

    std::string xml = "<list><proxy ip=\"1.2.3.4\" port=\"80\"/>";
    for (int i = 0; i < 100000; ++i)
        xml += "<a>";
    xml += "<proxy ip=\"9.9.9.9\" port=\"99\"/>";
    const Read x = read(xml, "");
    EXPECT_EQ(x.rows, std::vector<std::string>{"1.2.3.4:80"});
}

// A caller that reads the first kListShapePrefix bytes, guesses, then streams, gets what the
// whole read gets, also where the prefix ends inside a line.
TEST(ListReader, LineObjectAgreesWithWholeRead) {
    std::string csv = "# export\r\nIP;Port;Type\r\n";
    std::string lines = "free proxies, updated hourly\n";
    for (int i = 0; csv.size() < 3 * kListShapePrefix; ++i) {
        const std::string ip =
            "198.51." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250 + 1);
        csv += ip + ";" + std::to_string(1000 + i % 60000) + ";" + (i % 3 ? "socks5" : "http") +
               "\r\n";
        lines += (i % 5 == 0 ? "socks4://" : "") + ip + (i % 2 ? ":" : " ") +
                 std::to_string(i % 65536) + (i % 7 == 0 ? " US-H-S" : "") + "\n";
        if (i % 101 == 0)
            lines += "u:p@" + ip + ":80\n";
    }
    for (const std::string* text : {&csv, &lines}) {
        const Read whole = read(*text, "https://example.com/list.txt");
        const Read streamed = readStreaming(*text, "https://example.com/list.txt");
        EXPECT_TRUE(isLineShape(whole.stats.shape));
        EXPECT_GT(whole.rows.size(), 1000u);
        EXPECT_EQ(streamed.rows, whole.rows);
        expectSameStats(streamed.stats, whole.stats);
    }
    EXPECT_EQ(read(csv, "").stats.shape, ListShape::Csv);
    EXPECT_EQ(read(lines, "").stats.shape, ListShape::Lines);
    EXPECT_THROW(ProxyListLines(ListShape::Json, ListOrigin{}), std::invalid_argument);
}

TEST(ListReader, ChineseHeaderWordsInGbkAndUtf8) {
    using listreader::ColumnRole;
    const struct {
        const char* utf8;
        ColumnRole role;
    } words[] = {
        {"IP地址", ColumnRole::Address},      {"代理IP", ColumnRole::Address},
        {"代理IP地址", ColumnRole::Address},  {"代理地址", ColumnRole::Address},
        {"服务器地址", ColumnRole::Address},  {"代理", ColumnRole::AddressPort},
        {"IP:端口", ColumnRole::AddressPort}, {"端口", ColumnRole::Port},
        {"端口号：", ColumnRole::Port},       {"类型", ColumnRole::Protocol},
        {"协议", ColumnRole::Protocol},       {"代理类型", ColumnRole::Protocol},
        {"协议类型", ColumnRole::Protocol},   {"代理协议", ColumnRole::Protocol},
        {"用户名", ColumnRole::Credential},   {"密码", ColumnRole::Credential},
        {"位置", ColumnRole::Other},
    };
    for (const auto& w : words) {
        EXPECT_EQ(listreader::columnRoleOf(w.utf8), w.role) << w.utf8;
        EXPECT_EQ(listreader::columnRoleOf(gbk::text(w.utf8)), w.role) << w.utf8;
    }
}

TEST(ListReader, ReadsOnManyThreadsAtOnce) {
    std::vector<std::string> texts;
    std::vector<std::vector<std::string>> want;
    for (const FixtureCase& c : kFixtures) {
        texts.push_back(fixture(std::string("lists/") + c.file));
        want.push_back(read(texts.back(), c.url).rows);
    }
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (std::size_t i = 0; i < texts.size(); ++i)
                    if (read(texts[i], kFixtures[i].url).rows != want[i])
                        ++failures[static_cast<std::size_t>(t)];
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace vorsa
