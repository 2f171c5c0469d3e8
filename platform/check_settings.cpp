#include "check_settings.h"

#include "codec.h"
#include "file_io.h"
#include "hosts_config.h"

#include <QString>

#include <cstdlib>
#include <mutex>
#include <optional>

namespace vorsa {

namespace {

// A bundle of every public CA is about 200 KB; a file far larger is no certificate file.
constexpr std::size_t kMaxCaFileBytes = 16u << 20;

std::mutex g_mutex;
std::optional<CheckSettings> g_settings;

// The shipped judges: "URL MARKER BYTES" per judge= line, the marker in UTF-8. A line that
// does not make a judge is passed over (the file is ours; its tests keep it right).
std::vector<CheckJudge> shippedJudges() {
    std::vector<CheckJudge> out;
    for (const ShippedEntry& e : shippedEntries("judges")) {
        if (e.key != "judge")
            continue;
        const auto a = e.value.find(' ');
        const auto b = e.value.rfind(' ');
        if (a == std::string::npos || b <= a)
            continue;
        const CheckJudge j{e.value.substr(0, a),
                           gbk::fromUnicode(QString::fromUtf8(gbk::trim(e.value.substr(a, b - a)))),
                           std::size_t(std::strtoul(e.value.c_str() + b + 1, nullptr, 10))};
        if (usableCheckUrl(j.url) && !j.marker.empty() && j.bytes >= j.marker.size() &&
            j.bytes <= kMaxCheckBytes)
            out.push_back(j);
    }
    return out;
}

// The shipped pages for the HTTPS fact: "page = URL" lines of [https].
std::vector<std::string> shippedHttpsPages() {
    std::vector<std::string> out;
    for (const ShippedEntry& e : shippedEntries("https"))
        if (e.key == "page" && usableCheckUrl(e.value) && e.value.rfind("https://", 0) == 0)
            out.push_back(e.value);
    return out;
}

// A marker of the file (UTF-8) in GBK; "" when it has no faithful GBK form.
std::string gbkMarkerOf(const std::string& utf8) {
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    const std::string gbkMarker = gbk::fromUnicode(text);
    // Text that is not valid UTF-8, or has no GBK form, would never be found again.
    const bool roundTrips = !gbkMarker.empty() && gbk::toUnicode(gbkMarker) == text &&
                            text.toUtf8().toStdString() == utf8;
    return roundTrips ? gbkMarker : std::string();
}

void setInForce(CheckSettings& s, const CheckJudge& j) {
    s.url = j.url;
    s.marker = j.marker;
    s.bytes = j.bytes;
}

}  // namespace

// http:// or https://, a usable host part, then nothing a request line could not carry.
bool usableCheckUrl(const std::string& url) {
    if (url.size() > 2048)
        return false;
    for (const char ch : url) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= ' ' || c >= 0x7f)
            return false;
    }
    const auto scheme = url.find("://");
    if (scheme == std::string::npos)
        return false;
    const auto rest = url.find_first_of("/?#", scheme + 3);
    return !normalisedHostBase(url.substr(0, rest)).empty();
}

bool factsMayBeLearned(const CheckSettings& s) {
    return !s.httpsPages.empty() || !s.echoJudge.url.empty() || !hostConfigured("iplookup");
}

CheckSettings defaultCheckSettings() {
    CheckSettings s;
    // Public https pages only beside the public judges: a configured IP-lookup site means the
    // user's own (or the simulated) web, whose proxies may never reach the real one.
    if (hostConfigured("iplookup")) {
        s.judges.push_back({hostBase("iplookup") + "/ip2city.asp", gbk::text("您的IP地址"), 120});
    } else {
        s.judges = shippedJudges();
        s.httpsPages = shippedHttpsPages();
    }
    // With no judge the url stays empty; a marker and a window of the user's own still apply
    // to a page named by url=.
    setInForce(s,
               s.judges.empty() ? CheckJudge{"", gbk::text("您的IP地址"), 120} : s.judges.front());
    return s;
}

CheckSettings makeCheckSettings(const std::string* url, const std::string* markerUtf8,
                                const std::string* bytes) {
    CheckSettings s = defaultCheckSettings();
    const CheckSettings defaults = s;
    if (url) {
        if (usableCheckUrl(*url))
            s.url = *url;
        else
            s.problems.push_back(
                gbk::text("检测页设置无效：url 须是带主机名的 http:// 或 https:// 地址"));
    }
    if (bytes) {
        std::size_t n = 0;
        bool ok = !bytes->empty() && bytes->size() <= 8;
        for (const char c : *bytes)
            ok = ok && c >= '0' && c <= '9';
        if (ok)
            for (const char c : *bytes)
                n = n * 10 + std::size_t(c - '0');
        if (ok && n >= 1 && n <= kMaxCheckBytes)
            s.bytes = n;
        else
            s.problems.push_back(gbk::text("检测页设置无效：bytes 须是 1 到 1048576 之间的整数"));
    }
    if (markerUtf8) {
        const std::string gbkMarker = gbkMarkerOf(*markerUtf8);
        if (markerUtf8->empty())
            s.problems.push_back(gbk::text("检测页设置无效：marker 不能为空"));
        else if (gbkMarker.empty())
            s.problems.push_back(
                gbk::text("检测页设置无效：marker 须是可用 GBK 表示的 UTF-8 文字"));
        else
            s.marker = gbkMarker;
    }
    if (s.marker.size() > s.bytes) {
        s.problems.push_back(gbk::text("检测页设置无效：marker 比读取的字节数 bytes 还长"));
        s.marker = defaults.marker;
        s.bytes = defaults.bytes;
    }
    for (std::string& p : s.problems)
        p += gbk::text("，已改用默认值");
    // A url of the user's own is the one judge; a marker and a window of their own apply to
    // every judge.
    if (s.url != defaults.url) {
        s.judges = {CheckJudge{s.url, s.marker, s.bytes}};
    } else {
        for (CheckJudge& j : s.judges) {
            if (s.marker != defaults.marker)
                j.marker = s.marker;
            if (s.bytes != defaults.bytes)
                j.bytes = s.bytes;
        }
    }
    return s;
}

void applyFactSettings(CheckSettings& s, const std::string* httpsUrl, const std::string* judgeUrl,
                       const std::string* judgeMarkerUtf8, const std::string* caFile) {
    std::vector<std::string> problems;
    if (httpsUrl) {
        if (usableCheckUrl(*httpsUrl) && httpsUrl->rfind("https://", 0) == 0)
            s.httpsPages = {*httpsUrl};
        else
            problems.push_back(gbk::text("检测页设置无效：https_url 须是带主机名的 https:// 地址"));
    }
    if (judgeUrl) {
        if (usableCheckUrl(*judgeUrl))
            s.echoJudge = CheckJudge{*judgeUrl, "", kEchoAnswerBytes};
        else
            problems.push_back(
                gbk::text("检测页设置无效：judge_url 须是带主机名的 http:// 或 https:// 地址"));
    }
    if (judgeMarkerUtf8) {
        const std::string gbkMarker = gbkMarkerOf(*judgeMarkerUtf8);
        if (judgeMarkerUtf8->empty())
            problems.push_back(gbk::text("检测页设置无效：judge_marker 不能为空"));
        else if (gbkMarker.empty() || gbkMarker.size() > kEchoAnswerBytes)
            problems.push_back(
                gbk::text("检测页设置无效：judge_marker 须是可用 GBK 表示的 UTF-8 文字"));
        else
            s.echoJudge.marker = gbkMarker;
    }
    if (s.echoJudge.url.empty())
        s.echoJudge.marker.clear();
    if (caFile) {
        std::string pem;
        const bool readable = !caFile->empty() && caFile->front() == '/' &&
                              readFileCapped(*caFile, kMaxCaFileBytes, pem) == FileRead::Ok;
        if (readable && pem.find("-----BEGIN CERTIFICATE-----") != std::string::npos)
            s.caFile = *caFile;
        else
            problems.push_back(
                gbk::text("检测页设置无效：ca_file 须是可读的 PEM 证书文件的绝对路径"));
    }
    for (std::string& p : problems)
        s.problems.push_back(p + gbk::text("，已改用默认值"));
}

CheckSettings checkSettings() {
    std::lock_guard lock(g_mutex);
    if (!g_settings) {
        const auto url = hostsFileValue("check", "url");
        const auto marker = hostsFileValue("check", "marker");
        const auto bytes = hostsFileValue("check", "bytes");
        g_settings = makeCheckSettings(url ? &*url : nullptr, marker ? &*marker : nullptr,
                                       bytes ? &*bytes : nullptr);
        const auto httpsUrl = hostsFileValue("check", "https_url");
        const auto judgeUrl = hostsFileValue("check", "judge_url");
        const auto judgeMarker = hostsFileValue("check", "judge_marker");
        const auto caFile = hostsFileValue("check", "ca_file");
        applyFactSettings(*g_settings, httpsUrl ? &*httpsUrl : nullptr,
                          judgeUrl ? &*judgeUrl : nullptr, judgeMarker ? &*judgeMarker : nullptr,
                          caFile ? &*caFile : nullptr);
    }
    return *g_settings;
}

void reloadCheckSettings() {
    std::lock_guard lock(g_mutex);
    g_settings.reset();
}

void useCheckJudge(const CheckJudge& judge) {
    std::lock_guard lock(g_mutex);
    if (g_settings)
        setInForce(*g_settings, judge);
}

}  // namespace vorsa
