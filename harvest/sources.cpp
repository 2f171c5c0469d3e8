#include "harvest/sources.h"

#include "harvest/ugethaozs.h"
#include "harvest/unantipalivo.h"
#include "harvest/uncnp.h"
#include "harvest/undownurl.h"
#include "harvest/unplist.h"
#include "harvest/unpnet.h"
#include "harvest/unros.h"
#include "harvest/uproxycn.h"

namespace vorsa {

namespace {

using List = SourceDescription::List;
using Pages = std::vector<SourcePage>;

// Numbered pages first..last: the URL and the temp name of page n.
template <typename Url>
Pages numbered(int first, int last, const char* suffix, Url url) {
    Pages pages;
    for (int n = first; n <= last; ++n)
        pages.push_back({url(std::to_string(n), n), std::to_string(n) + suffix});
    return pages;
}

Pages cnpPages(const std::string& base, const SharedUrlList*) {
    return numbered(1, 10, ".cnp",
                    [&](const std::string& n, int) { return base + "/proxy" + n + ".html"; });
}

Pages proxycnPages(const std::string& base, const SharedUrlList*) {
    return numbered(0, 5, ".pcn", [&](const std::string& n, int i) {
        return i == 0 ? base + "/html_proxy/30fastproxy-1.html"
                      : base + "/html_proxy/http-" + n + ".html";
    });
}

Pages proxynetPages(const std::string& base, const SharedUrlList*) {
    return numbered(1, 5, ".pnet", [&](const std::string& n, int i) {
        return base + "/lista-proxy/lista-" + n + "-" + std::to_string(i + 16) + ".html";
    });
}

Pages rosPages(const std::string& base, const SharedUrlList*) {
    return {{base + "/proxy/l100.xml", "1.ros"}, {base + "/proxy/plab100.xml", "2.ros"}};
}

Pages proxylistsPages(const std::string& base, const SharedUrlList*) {
    return {{base + "/http_highanon.txt", "pn.1st"}, {base + "/http.txt", "pn.2st"}};
}

Pages antipalivoPages(const std::string& base, const SharedUrlList*) {
    return {{base + "/proxy/list", "x.anti"}};
}

// The entries of a list from index first on, each as it stands, named by its index.
Pages listed(const SharedUrlList* urls, int first, const char* suffix) {
    Pages pages;
    if (!urls)
        return pages;
    const std::vector<std::string> entries = urls->snapshot();
    for (int i = first; i < static_cast<int>(entries.size()); ++i)
        pages.push_back({entries[static_cast<std::size_t>(i)], std::to_string(i) + suffix});
    return pages;
}

// Entry 0 of the article list is never downloaded.
Pages haozsPages(const std::string&, const SharedUrlList* urls) {
    return listed(urls, 1, ".hao");
}

Pages downurlPages(const std::string&, const SharedUrlList* urls) {
    return listed(urls, 0, ".xurl");
}

template <typename Worker>
SourceWorker* make(MainHost& host) {
    return new Worker(host);
}

constexpr SourceFields kBare{false, false, false};
constexpr SourceFields kWithProtocol{true, true, false};
constexpr SourceFields kWithLocation{false, true, false};
constexpr SourceFields kStatedProtocol{true, false, true};

// name, tag, group, job-start message, hosts key, list, cells written, pages, parser of the
// lines (or reader of the page), delete only an existing temp file, 300 ms after the start,
// pages without proxies told, worker.
const SourceDescription kSources[] = {
    {"tdowncnp", "cnp", 0, "正在从cnp下载，请稍候...", "cnp", List::None, kWithProtocol, cnpPages,
     parseCnpLines, nullptr, true, true, false, make<tdowncnp>},
    {"Tproxycn", "proxycn", 0, "正在从proxycn下载，请稍候...", "proxycn", List::None, kBare,
     proxycnPages, parseProxycnLines, nullptr, true, true, false, make<Tproxycn>},
    {"Tgethaozs", "haozs", 0, "正在从haozs下载，请稍候...", "", List::Articles, kWithLocation,
     haozsPages, parseHaozsLines, nullptr, true, true, false, make<Tgethaozs>},
    {"Tproxynet", "proxynet", 1, "正在从proxynet网站下载，请稍候...", "proxynet", List::None,
     kWithProtocol, proxynetPages, parseProxynetLines, nullptr, true, true, false, make<Tproxynet>},
    {"tdownros", "ros", 1, "正在从rosinstrument网站下载，请稍候...", "ros", List::None, kBare,
     rosPages, parseRosLines, nullptr, false, true, false, make<tdownros>},
    {"Tproxylists", "proxylists", 1, "正在从proxylists网站下载，请稍候...", "proxylists",
     List::None, kBare, proxylistsPages, parseProxylistsLines, nullptr, false, true, false,
     make<Tproxylists>},
    {"Tantipalivo", "antipalivo", 1, "正在从antipalivo下载，请稍候...", "antipalivo", List::None,
     kBare, antipalivoPages, parseAntipalivoLines, nullptr, true, true, false, make<Tantipalivo>},
    // Every list the user or discovery names, of any shape the list reader knows.
    {"Tdownurl", "xurl", 2, "正在从特定网站下载地址，请稍候...", "", List::Custom, kStatedProtocol,
     downurlPages, nullptr, readDownurl, false, false, true, make<Tdownurl>},
};

}  // namespace

std::span<const SourceDescription> harvestSources() {
    return kSources;
}

const SourceDescription& sourceDescription(SourceId id) {
    return kSources[static_cast<std::size_t>(id)];
}

}  // namespace vorsa
