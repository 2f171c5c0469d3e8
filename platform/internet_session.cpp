#include "platform/internet_session.h"

#include "platform/internet_settings.h"
#include "platform/network_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>

namespace vorsa {
namespace {

std::atomic<std::uint32_t> g_defaultReceiveTimeout{30000};

bool isHttpUrl(const std::string& url) {
    auto startsWith = [&](const char* p) {
        const std::size_t n = std::strlen(p);
        return url.size() > n && url.compare(0, n, p) == 0;
    };
    return startsWith("http://") || startsWith("https://");
}

// The proxy of a session, "" for a direct connection; nullopt when the options are unusable.
std::optional<std::string> proxyFor(const SessionOptions& o) {
    switch (o.access) {
        case AccessType::Direct:
            return std::string();
        case AccessType::PreConfig:
        case AccessType::PreConfigWithNoAutoProxy: {
            const auto server = preconfiguredProxy();
            if (!server)
                return std::string();
            const auto route = proxyRoute(*server, "http");
            if (!route)
                return std::nullopt;
            return curlProxyUrl(*route);
        }
        case AccessType::Proxy:
            if (!isPlainProxyName(o.proxy))
                return std::nullopt;
            return curlProxyUrl(ProxyRoute{o.proxyProtocol, o.proxy});
    }
    return std::nullopt;
}

std::unique_ptr<net::Transfer> makeTransfer(const SessionOptions& o, const std::string& url,
                                            std::size_t bodyLimit, net::Transfer::Done done) {
    if (!isHttpUrl(url) || url.find_first_of(std::string_view("\0\r\n ", 4)) != std::string::npos)
        return nullptr;
    const auto proxy = proxyFor(o);
    if (!proxy)
        return nullptr;
    bool reused = false;
    CURL* easy = net::takeEasyHandle(reused);
    if (!easy)
        return nullptr;
    auto t = std::make_unique<net::Transfer>(easy, bodyLimit, std::move(done));

    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, o.followRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER,
                     o.bareProxyRequest ? net::bareProxyHeaders() : net::noCacheHeaders());
    // Verified against the system's bundle, or the caller's file in its place. Named on every
    // request: a pooled handle keeps what its last request was given. The certificate folder
    // only where there is no bundle: with a folder set, curl parses the whole store for every
    // connection instead of keeping it parsed in the multi handle.
    const net::CaDefaults& ca = net::caDefaults();
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string& caFile = o.caFile.empty() ? ca.file : o.caFile;
    curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.empty() ? nullptr : caFile.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH,
                     caFile.empty() && !ca.folder.empty() ? ca.folder.c_str() : nullptr);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, o.userAgent.c_str());
    // An empty proxy switches off the environment's proxy variables as well, and an empty
    // no-proxy list sends loopback targets through the proxy too.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy->c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    const std::uint32_t connectMs = o.connectTimeoutMs ? o.connectTimeoutMs : 60000;
    const std::uint32_t receiveMs =
        o.receiveTimeoutMs ? o.receiveTimeoutMs : InternetSession::defaultReceiveTimeout();
    const long wholeMs = o.timeoutMs ? static_cast<long>(o.timeoutMs)
                                     : static_cast<long>(connectMs) + static_cast<long>(receiveMs);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMs));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, wholeMs);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Each check goes through a proxy of its own: a connection is never worth keeping.
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    // libcurl caches even a numeric host's "resolution" for a minute and walks its whole
    // cache after every transfer, so a long list of proxies cost O(list) per check. Every
    // check goes to a proxy of its own: nothing is worth caching.
    curl_easy_setopt(easy, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    // Only a few body bytes are ever wanted; the smallest receive buffer curl takes keeps
    // thousands of requests in flight cheap (each holds one while it runs). (It is set with
    // the first request and kept; curl refuses to change the size afterwards.)
    if (!reused)
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 1024L);
    return t;
}

std::unique_ptr<InternetRequest> requestFrom(net::Transfer& t) {
    if (!t.answered())
        return nullptr;
    return std::make_unique<InternetRequest>(t.status(), t.takeBody(), t.bodyFailed(),
                                             t.doneTick());
}

}  // namespace

InternetRequest::InternetRequest(long status, std::string body, bool bodyFailed,
                                 std::uint32_t arrivedTick)
    : m_arrivedTick(arrivedTick),
      m_status(status),
      m_body(std::move(body)),
      m_bodyFailed(bodyFailed) {}

bool InternetRequest::queryStatusCode(std::string& text) const {
    if (m_status <= 0)
        return false;
    text = std::to_string(m_status);
    return true;
}

bool InternetRequest::readFile(char* buffer, std::size_t size, std::size_t& read) {
    read = 0;
    if (m_bodyFailed)
        return false;
    read = std::min(size, m_body.size() - m_readPos);
    if (read)
        std::memcpy(buffer, m_body.data() + m_readPos, read);
    m_readPos += read;
    return true;
}

namespace {

// Results for receivers on the main thread, in the order they were posted. The main thread is
// woken by one queued call for a burst of results and serves them one at a time. While an
// entry runs and others wait behind it, a further call is queued, so that a handler that lets
// events run (a status message) or waits for another result serves the waiting entries there,
// still in order.
class MainThreadMailbox {
public:
    using Entry = std::pair<std::shared_ptr<CompletionTarget>, std::function<void(QObject*)>>;

    void post(Entry entry) {
        bool wake = false;
        {
            std::lock_guard lock(m_mutex);
            m_entries.push_back(std::move(entry));
            wake = !m_wakePending;
            m_wakePending = true;
        }
        if (wake)
            wakeMainThread();
    }

private:
    void wakeMainThread() {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this] { serve(); }, Qt::QueuedConnection);
    }

    void serve() {
        {
            std::lock_guard lock(m_mutex);
            m_wakePending = false;
        }
        for (;;) {
            Entry entry;
            bool wake = false;
            {
                std::lock_guard lock(m_mutex);
                if (m_entries.empty())
                    return;
                entry = std::move(m_entries.front());
                m_entries.pop_front();
                wake = !m_entries.empty() && !m_wakePending;
                if (wake)
                    m_wakePending = true;
            }
            if (wake)
                wakeMainThread();
            // Detaching happens on this thread, so a receiver seen here is alive for the call.
            if (QObject* receiver = entry.first->receiver())
                entry.second(receiver);
        }
    }

    std::mutex m_mutex;
    std::deque<Entry> m_entries;
    bool m_wakePending = false;
};

MainThreadMailbox& mainThreadMailbox() {
    // Never destroyed: a result may still be posted while the process ends.
    static auto* mailbox = new MainThreadMailbox;
    return *mailbox;
}

}  // namespace

void CompletionTarget::post(std::function<void(QObject* receiver)> fn) {
    std::lock_guard lock(m_mutex);
    if (!m_receiver)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    std::shared_ptr<CompletionTarget> self = weak_from_this().lock();
    if (app && self && m_receiver->thread() == app->thread()) {
        mainThreadMailbox().post({std::move(self), std::move(fn)});
        return;
    }
    // Under the lock the receiver cannot be destroyed; once queued, Qt drops the call if
    // the receiver goes before its thread gets to it.
    QMetaObject::invokeMethod(
        m_receiver, [receiver = m_receiver, fn = std::move(fn)] { fn(receiver); },
        Qt::QueuedConnection);
}

void CompletionTarget::detach() {
    std::lock_guard lock(m_mutex);
    m_receiver = nullptr;
}

QObject* CompletionTarget::receiver() {
    std::lock_guard lock(m_mutex);
    return m_receiver;
}

InternetSession::InternetSession(SessionOptions options) : m_options(std::move(options)) {}

std::unique_ptr<InternetRequest> InternetSession::openUrl(const std::string& url,
                                                          std::size_t bodyLimit) {
    auto t = makeTransfer(m_options, url, bodyLimit, nullptr);
    if (!t)
        return nullptr;
    t->finish(curl_easy_perform(t->easy()));
    return requestFrom(*t);
}

bool InternetSession::openUrlAsync(const std::string& url, std::size_t bodyLimit, Completion done) {
    auto t = makeTransfer(m_options, url, bodyLimit, [done = std::move(done)](net::Transfer& t) {
        std::unique_ptr<InternetRequest> request = requestFrom(t);
        if (done)
            done(request.get());
    });
    if (!t)
        return false;
    net::NetworkThread::instance().submit(std::move(t));
    return true;
}

void InternetSession::setDefaultReceiveTimeout(std::uint32_t ms) {
    g_defaultReceiveTimeout.store(ms ? ms : 30000);
}

std::uint32_t InternetSession::defaultReceiveTimeout() {
    return g_defaultReceiveTimeout.load();
}

std::size_t InternetSession::requestsInFlight() {
    return net::NetworkThread::instance().inFlight();
}

}  // namespace vorsa
