#include "sysproxy/web_verification.h"

#include "platform/check_settings.h"
#include "platform/codec.h"
#include "platform/hosts_config.h"
#include "platform/url_cache.h"
#include "table/main_host.h"

namespace vorsa {

namespace {

// A page of [verify]: the user's hosts.ini first, else the page on the design's own host,
// else the page shipped for the real web; "" when there is none.
std::string echoPage(const char* verifyKey, const char* hostsKey, const char* path) {
    if (const auto own = hostsFileValue("verify", verifyKey); own && usableCheckUrl(*own))
        return *own;
    if (hostConfigured(hostsKey))
        return hostBase(hostsKey) + path;
    std::string shipped;
    for (const ShippedEntry& e : shippedEntries("verify"))
        if (e.key == verifyKey && usableCheckUrl(e.value))
            shipped = e.value;
    return shipped;
}

}  // namespace

std::string externalEchoUrl() {
    return echoPage("first", "echo", "/showip.asp");
}

std::string makerEchoUrl() {
    return echoPage("second", "maker", "/yourip.php");
}

std::string startupEchoUrl() {
    return echoPage("second", "maker", "/proxy/showip.asp");
}

std::vector<std::string> verifySettingProblems() {
    std::vector<std::string> problems;
    for (const char* key : {"first", "second"})
        if (const auto own = hostsFileValue("verify", key); own && !usableCheckUrl(*own))
            problems.push_back(gbk::text("验证网页设置无效：") + key +
                               gbk::text(" 须是带主机名的 http:// 或 https:// 地址，已改用默认值"));
    return problems;
}

void actvailExecute(MainHost& host, int& tag) {
    const std::string external = externalEchoUrl();
    const std::string maker = makerEchoUrl();
    if (external.empty() && maker.empty()) {
        host.showinfo(gbk::text("没有可用的验证网页：请在 hosts.ini 的 [verify] 中设置"));
        return;
    }
    const bool makers = tag == 1;
    const std::string& page = makers ? maker : external;
    const std::string& other = makers ? external : maker;
    // With one page only, every press opens that one.
    host.navigate(page.empty() ? other : page);
    host.pause(150);
    if (!page.empty() && !other.empty())
        delcache(other);
    tag = makers ? 0 : 1;
}

void delcache(const std::string& target) {
    UrlCache& cache = UrlCache::instance();
    UrlCache::Entry entry;
    const UrlCache::FindHandle find = cache.findFirst(entry);
    if (!find)
        return;
    do {
        if ((entry.type & UrlCache::NORMAL_CACHE_ENTRY) &&
            entry.sourceUrl.find(target) != std::string::npos)
            cache.deleteEntry(entry.sourceUrl);
    } while (cache.findNext(find, entry));
    cache.findClose(find);
}

}  // namespace vorsa
