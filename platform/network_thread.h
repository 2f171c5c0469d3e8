#pragma once

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The internals of the internet session layer: one transfer per request, and the one
// network thread that drives every asynchronous transfer through a curl multi handle.
namespace vorsa::net {

// One request on one easy handle, with at most bodyLimit body bytes kept.
class Transfer {
public:
    using Done = std::function<void(Transfer&)>;

    // Takes the easy handle; it is given back to the pool when the transfer goes.
    Transfer(CURL* easy, std::size_t bodyLimit, Done done);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* easy() const { return m_easy; }
    // Records how curl ended the transfer and reads the status code.
    void finish(CURLcode result);
    void complete() {
        if (m_done)
            m_done(*this);
    }

    // The tick count (GetTickCount) when curl had ended the transfer: the moment the reply
    // was in, taken on the network side so that the time a result waits to be handled on
    // the main thread never counts.
    std::uint32_t doneTick() const { return m_doneTick; }

    // A status line came back (a refused, timed-out or garbled exchange has none).
    bool answered() const { return m_status > 0; }
    long status() const { return m_status; }
    std::string takeBody() { return std::move(m_body); }
    // The body broke off (not by our own stop at the limit) before any byte came.
    bool bodyFailed() const { return m_bodyFailed; }

private:
    static std::size_t onWrite(char* data, std::size_t size, std::size_t n, void* self);

    CURL* m_easy;
    std::size_t m_bodyLimit;
    Done m_done;
    std::string m_body;
    bool m_stoppedAtLimit = false;
    long m_status = 0;
    bool m_bodyFailed = false;
    std::uint32_t m_doneTick = 0;
};

// Lives from its first use to the end of the process. Transfers still running when the
// process ends are dropped without a completion.
//
// The thread waits on epoll for the sockets curl asks for and hands curl only the sockets
// that are ready (curl's socket interface), so a round costs what happened in it, not what
// is in flight: with curl_multi_poll every wake-up polled and walked all transfers.
//
// The transfers are spread over several multi handles, at most kTransfersPerMulti in each.
// curl 7.88 keeps every connection in its multi's connection cache, one entry per proxy
// host:port in 97 chains, and a connection's end walks the whole cache to find its entry:
// with thousands of checks in flight, each through a proxy of its own, that walk was most of
// the network thread's time.
class NetworkThread {
public:
    static NetworkThread& instance();
    ~NetworkThread();

    // Any thread. The transfer's completion runs on the network thread, exactly once.
    void submit(std::unique_ptr<Transfer> transfer);

    std::size_t inFlight() const { return m_inFlight.load(std::memory_order_relaxed); }

    static constexpr int kTransfersPerMulti = 256;

private:
    // A multi handle and what the thread knows of it; made on the network thread as needed
    // and kept to the end.
    struct Multi {
        CURLM* handle = nullptr;
        NetworkThread* thread = nullptr;
        std::uint32_t index = 0;  // in m_multis
        int transfers = 0;        // added and not yet removed
        // When curl wants its timeout handling, in steady-clock milliseconds; -1 for never.
        std::int64_t timerDue = -1;
    };

    NetworkThread();
    void run();
    void wake();
    Multi& multiWithRoom();
    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* socketp);

    std::vector<std::unique_ptr<Multi>> m_multis;  // the network thread's
    int m_epoll = -1;
    int m_wakeFd = -1;  // eventfd: new transfers or the stop
    std::mutex m_mutex;
    std::deque<std::unique_ptr<Transfer>> m_queue;
    bool m_stop = false;
    std::atomic<std::size_t> m_inFlight{0};
    std::thread m_thread;
};

// curl_global_init exactly once, before any handle.
void ensureCurlInitialised();

// Easy handles are kept for the next request instead of being made anew: curl is built for
// reusing them, and a new one costs a 16 KiB buffer and its defaults, more than a check's own
// work on loopback. A request sets its complete list of options every time, so nothing of an
// earlier request is left over. (curl_easy_reset is not used: on curl 7.88 it restores the
// default receive buffer size without resizing the buffer that the handle already has.)
// Any thread. nullptr when curl cannot make one; reused says whether it had been used.
CURL* takeEasyHandle(bool& reused);
void giveBackEasyHandle(CURL* easy);

// One header list that never changes, for every request: "Cache-Control: no-cache" and
// "Pragma: no-cache". Never freed.
curl_slist* noCacheHeaders();
// The same without curl's "Proxy-Connection" header, for requests a judge echoes.
curl_slist* bareProxyHeaders();

// The trust store curl was built with (the system's bundle file and certificate folder); a
// pooled handle may have been given another file, so every request names them again. Empty
// where curl has none.
struct CaDefaults {
    std::string file;
    std::string folder;
};
const CaDefaults& caDefaults();

}  // namespace vorsa::net
