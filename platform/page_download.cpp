#include "page_download.h"

#include "file_io.h"
#include "internet_settings.h"

#include <curl/curl.h>

#include <mutex>

namespace vorsa {

namespace {

// The agent string of the browser whose download service this stands in for; some list
// sites answer other agents with an empty page.
constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)";

std::mutex g_limitsMutex;
DownloadLimits g_limits;
DownloadObserver g_observer;

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    FileReplacer* file = nullptr;
    long long written = 0;
    long long maxBytes = 0;
    bool tooLarge = false;
    bool writeFailed = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (sink->written + static_cast<long long>(n) > sink->maxBytes) {
        sink->tooLarge = true;
        return 0;  // aborts the transfer with CURLE_WRITE_ERROR
    }
    if (!sink->file->write(std::string_view(data, n))) {
        sink->writeFailed = true;
        return 0;
    }
    sink->written += static_cast<long long>(n);
    return n;
}

std::string schemeOf(const std::string& url) {
    const auto colon = url.find("://");
    std::string s = colon == std::string::npos ? std::string() : url.substr(0, colon);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

bool isUnreachable(int result) {
    switch (result) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
            return true;
        default:
            return false;
    }
}

void setDownloadLimits(const DownloadLimits& limits) {
    std::lock_guard lock(g_limitsMutex);
    g_limits = limits;
}

DownloadLimits downloadLimits() {
    std::lock_guard lock(g_limitsMutex);
    return g_limits;
}

void setDownloadObserver(DownloadObserver observer) {
    std::lock_guard lock(g_limitsMutex);
    g_observer = std::move(observer);
}

int URLDownloadToFile(const std::string& url, const std::string& path) {
    return URLDownloadToFile(url, path, downloadLimits());
}

int URLDownloadToFile(const std::string& url, const std::string& path,
                      const DownloadLimits& limits) {
    DownloadObserver observer;
    {
        std::lock_guard lock(g_limitsMutex);
        observer = g_observer;
    }
    if (observer)
        observer(url, path);
    if (url.empty() || path.empty() || url.find('\0') != std::string::npos ||
        path.find('\0') != std::string::npos)
        return -1;
    const std::string scheme = schemeOf(url);
    if (scheme != "http" && scheme != "https")
        return CURLE_UNSUPPORTED_PROTOCOL;
    // The program's downloads follow the system proxy of the store, and nothing else: an
    // empty proxy also keeps http_proxy and friends of the environment out. The store's
    // ProxyServer may be text from a web page (a harvested row): only a plain host:port
    // reaches curl.
    std::string proxy;
    if (const auto server = preconfiguredProxy()) {
        const auto route = proxyRoute(*server, scheme);
        if (!route)
            return CURLE_COULDNT_RESOLVE_PROXY;
        proxy = curlProxyUrl(*route);
    }
    initCurlOnce();

    // Written beside the target and renamed over it only once the whole body is in.
    FileReplacer file(path);
    if (!file.ok())
        return -1;
    Sink sink;
    sink.file = &file;
    sink.maxBytes = limits.maxBytes;

    CURL* curl = curl_easy_init();
    if (!curl)
        return -1;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(limits.maxRedirects));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limits.totalTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024L);

    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");

    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);

    if (rc != CURLE_OK)
        return sink.tooLarge ? CURLE_FILESIZE_EXCEEDED : sink.writeFailed ? -1 : rc;
    if (status < 200 || status > 299)
        return status > 0 ? static_cast<int>(status) : CURLE_WEIRD_SERVER_REPLY;
    return file.commit() ? 0 : -1;
}

}  // namespace vorsa
