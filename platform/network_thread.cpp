#include "platform/network_thread.h"

#include "platform/tick_count.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace vorsa::net {

void ensureCurlInitialised() {
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

Transfer::Transfer(CURL* easy, std::size_t bodyLimit, Done done)
    : m_easy(easy), m_bodyLimit(bodyLimit), m_done(std::move(done)) {
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_PRIVATE, this);
}

Transfer::~Transfer() {
    giveBackEasyHandle(m_easy);
}

namespace {

// Enough for the turnover between a burst of completions and the starts they make room for;
// a larger idle pool would only hold memory after a run.
constexpr std::size_t kIdleEasyHandles = 1024;

struct EasyPool {
    std::mutex mutex;
    std::vector<CURL*> idle;
};

EasyPool& easyPool() {
    static auto* pool = new EasyPool;  // never destroyed: transfers may end during exit
    return *pool;
}

}  // namespace

CURL* takeEasyHandle(bool& reused) {
    EasyPool& pool = easyPool();
    {
        std::lock_guard lock(pool.mutex);
        if (!pool.idle.empty()) {
            CURL* easy = pool.idle.back();
            pool.idle.pop_back();
            reused = true;
            return easy;
        }
    }
    ensureCurlInitialised();
    reused = false;
    return curl_easy_init();
}

void giveBackEasyHandle(CURL* easy) {
    if (!easy)
        return;
    EasyPool& pool = easyPool();
    {
        std::lock_guard lock(pool.mutex);
        if (pool.idle.size() < kIdleEasyHandles) {
            pool.idle.push_back(easy);
            return;
        }
    }
    curl_easy_cleanup(easy);
}

curl_slist* noCacheHeaders() {
    static curl_slist* headers = [] {
        curl_slist* list = curl_slist_append(nullptr, "Cache-Control: no-cache");
        return curl_slist_append(list, "Pragma: no-cache");
    }();
    return headers;
}

curl_slist* bareProxyHeaders() {
    static curl_slist* headers = [] {
        curl_slist* list = curl_slist_append(nullptr, "Cache-Control: no-cache");
        list = curl_slist_append(list, "Pragma: no-cache");
        // An empty value removes the header curl would add.
        return curl_slist_append(list, "Proxy-Connection:");
    }();
    return headers;
}

const CaDefaults& caDefaults() {
    static const CaDefaults defaults = [] {
        ensureCurlInitialised();
        CaDefaults d;
        if (CURL* easy = curl_easy_init()) {
            char* text = nullptr;
            if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &text) == CURLE_OK && text)
                d.file = text;
            text = nullptr;
            if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &text) == CURLE_OK && text)
                d.folder = text;
            curl_easy_cleanup(easy);
        }
        return d;
    }();
    return defaults;
}

std::size_t Transfer::onWrite(char* data, std::size_t size, std::size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::size_t bytes = size * n;
    const std::size_t room = t->m_bodyLimit - t->m_body.size();
    if (bytes < room) {
        t->m_body.append(data, bytes);
        return bytes;
    }
    // Enough is here: keep what fits and end the transfer. curl then reports a write error,
    // which finish() does not count against the answer.
    t->m_body.append(data, room);
    t->m_stoppedAtLimit = true;
    return 0;
}

void Transfer::finish(CURLcode result) {
    m_doneTick = GetTickCount();
    long code = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &code);
    m_status = code;
    const bool ok = result == CURLE_OK || (result == CURLE_WRITE_ERROR && m_stoppedAtLimit);
    m_bodyFailed = !ok && m_body.empty();
}

NetworkThread& NetworkThread::instance() {
    static NetworkThread thread;
    return thread;
}

namespace {

std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// epoll's key of a socket: its multi handle's index + 1 above, the descriptor below; 0 is
// the wake-up.
constexpr std::uint64_t kWakeKey = 0;

std::uint64_t socketKey(std::uint32_t multi, curl_socket_t socket) {
    return (std::uint64_t(multi) + 1) << 32 | std::uint32_t(socket);
}

std::size_t socketMulti(std::uint64_t key) {
    return static_cast<std::size_t>((key >> 32) - 1);
}

curl_socket_t socketFd(std::uint64_t key) {
    return static_cast<curl_socket_t>(key & 0xffffffffu);
}

}  // namespace

NetworkThread::NetworkThread() {
    ensureCurlInitialised();
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_epoll < 0 || m_wakeFd < 0)
        throw std::runtime_error("network thread: no epoll or eventfd");
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = kWakeKey;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &e);
    m_thread = std::thread([this] { run(); });
}

NetworkThread::~NetworkThread() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    wake();
    if (m_thread.joinable())
        m_thread.join();
    for (auto& m : m_multis)
        curl_multi_cleanup(m->handle);
    ::close(m_wakeFd);
    ::close(m_epoll);
}

void NetworkThread::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void NetworkThread::submit(std::unique_ptr<Transfer> transfer) {
    m_inFlight.fetch_add(1, std::memory_order_relaxed);
    bool wasEmpty = false;
    {
        std::lock_guard lock(m_mutex);
        wasEmpty = m_queue.empty();
        m_queue.push_back(std::move(transfer));
    }
    // The thread takes the whole queue each round: one wake-up per burst of submissions.
    if (wasEmpty)
        wake();
}

NetworkThread::Multi& NetworkThread::multiWithRoom() {
    for (auto& m : m_multis)
        if (m->transfers < kTransfersPerMulti)
            return *m;
    auto m = std::make_unique<Multi>();
    m->handle = curl_multi_init();
    m->thread = this;
    m->index = static_cast<std::uint32_t>(m_multis.size());
    curl_multi_setopt(m->handle, CURLMOPT_SOCKETFUNCTION, &NetworkThread::onSocket);
    curl_multi_setopt(m->handle, CURLMOPT_SOCKETDATA, m.get());
    m_multis.push_back(std::move(m));
    return *m_multis.back();
}

int NetworkThread::onSocket(CURL*, curl_socket_t socket, int what, void* self, void* socketp) {
    auto* multi = static_cast<Multi*>(self);
    const int epoll = multi->thread->m_epoll;
    if (what == CURL_POLL_REMOVE) {
        // curl says so before it closes the socket.
        epoll_ctl(epoll, EPOLL_CTL_DEL, socket, nullptr);
        curl_multi_assign(multi->handle, socket, nullptr);
        return 0;
    }
    epoll_event e{};
    e.events = (what & CURL_POLL_IN ? EPOLLIN : 0u) | (what & CURL_POLL_OUT ? EPOLLOUT : 0u);
    e.data.u64 = socketKey(multi->index, socket);
    if (!socketp) {
        if (epoll_ctl(epoll, EPOLL_CTL_ADD, socket, &e) != 0 && errno == EEXIST)
            epoll_ctl(epoll, EPOLL_CTL_MOD, socket, &e);
        // Any non-null value: the socket is known to epoll.
        curl_multi_assign(multi->handle, socket, multi);
    } else if (epoll_ctl(epoll, EPOLL_CTL_MOD, socket, &e) != 0 && errno == ENOENT) {
        epoll_ctl(epoll, EPOLL_CTL_ADD, socket, &e);
    }
    return 0;
}

void NetworkThread::run() {
    pthread_setname_np(pthread_self(), "vorsa-network");
    struct Running {
        std::unique_ptr<Transfer> transfer;
        Multi* multi = nullptr;
    };
    std::unordered_map<CURL*, Running> running;
    std::deque<std::unique_ptr<Transfer>> incoming;
    std::vector<epoll_event> events(256);
    std::vector<std::pair<CURL*, CURLcode>> ended;
    auto completeOne = [this](std::unique_ptr<Transfer> t) {
        t->complete();
        t.reset();
        m_inFlight.fetch_sub(1, std::memory_order_relaxed);
    };
    int stillRunning = 0;
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                break;
            incoming.swap(m_queue);
        }
        for (auto& t : incoming) {
            CURL* easy = t->easy();
            Multi& m = multiWithRoom();
            if (curl_multi_add_handle(m.handle, easy) != CURLM_OK) {
                t->finish(CURLE_FAILED_INIT);
                completeOne(std::move(t));
                continue;
            }
            ++m.transfers;
            // A new transfer starts on curl's timeout handling, which is due at once.
            m.timerDue = 0;
            running.emplace(easy, Running{std::move(t), &m});
        }
        incoming.clear();

        int waitMs = -1;
        const std::int64_t now = steadyMs();
        for (const auto& m : m_multis)
            if (m->timerDue >= 0) {
                const int due =
                    static_cast<int>(std::clamp<std::int64_t>(m->timerDue - now, 0, 60000));
                waitMs = waitMs < 0 ? due : std::min(waitMs, due);
            }
        const int n = epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), waitMs);
        for (int i = 0; i < n; ++i) {
            const std::uint64_t key = events[i].data.u64;
            const std::uint32_t ev = events[i].events;
            if (key == kWakeKey) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t r = ::read(m_wakeFd, &count, sizeof count);
                continue;
            }
            const int mask = (ev & (EPOLLIN | EPOLLHUP) ? CURL_CSELECT_IN : 0) |
                             (ev & EPOLLOUT ? CURL_CSELECT_OUT : 0) |
                             (ev & EPOLLERR ? CURL_CSELECT_ERR : 0);
            curl_multi_socket_action(m_multis[socketMulti(key)]->handle, socketFd(key), mask,
                                     &stillRunning);
        }
        const std::int64_t after = steadyMs();
        for (auto& m : m_multis) {
            if (m->timerDue >= 0 && after >= m->timerDue)
                curl_multi_socket_action(m->handle, CURL_SOCKET_TIMEOUT, 0, &stillRunning);
            // Asked after every round rather than through curl's timer callback, which stays
            // silent when the earliest timer has not changed (also when we woke a little
            // early).
            long timeoutMs = -1;
            curl_multi_timeout(m->handle, &timeoutMs);
            m->timerDue = timeoutMs < 0 ? -1 : steadyMs() + timeoutMs;

            // Every message is read before any handle is removed: curl 7.88 looks for the
            // removed handle's message in the list of those not yet read, which made a burst
            // of k completions (the connect timeouts of a burst of starts) cost k * k.
            ended.clear();
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(m->handle, &queued))
                if (msg->msg == CURLMSG_DONE)
                    ended.emplace_back(msg->easy_handle, msg->data.result);
            for (const auto& [easy, result] : ended) {
                curl_multi_remove_handle(m->handle, easy);
                --m->transfers;
                auto it = running.find(easy);
                if (it == running.end())
                    continue;
                std::unique_ptr<Transfer> t = std::move(it->second.transfer);
                running.erase(it);
                t->finish(result);
                completeOne(std::move(t));
            }
        }
    }
    for (auto& [easy, r] : running)
        curl_multi_remove_handle(r.multi->handle, easy);
}

}  // namespace vorsa::net
