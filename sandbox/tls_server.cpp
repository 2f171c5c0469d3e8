#include "sandbox/tls_server.h"

#include "sandbox/certificates.h"
#include "sandbox/request_log.h"
#include "sandbox/socket_util.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <unordered_map>

namespace vorsa::sandbox {

namespace {

// A client that sends requests but never reads its answers stops being read beyond this.
constexpr std::size_t kMaxPendingOut = 4u << 20;
// The most one SSL_write is given; OpenSSL cuts it into records itself.
constexpr std::size_t kWriteChunk = 1u << 20;

}  // namespace

struct TlsServer::Loop {
    struct Conn {
        std::uint64_t id = 0;
        int fd = -1;
        SSL* ssl = nullptr;
        const char* listener = "tls";
        std::string peer;
        std::uint16_t peerPort = 0;
        std::string in;
        std::string out;
        std::size_t outPos = 0;
        bool handshakeDone = false;
        bool closeAfterFlush = false;
        bool wantWrite = false;  // OpenSSL waits for the socket to take bytes
        bool wantRead = false;   // a write waits for bytes from the client
        std::uint32_t events = 0;

        ~Conn() {
            SSL_free(ssl);
            if (fd >= 0)
                close(fd);
        }
    };

    struct Listener {
        int fd = -1;
        Endpoint endpoint = Endpoint::Tls;
        SSL_CTX* context = nullptr;
        std::uint16_t port = 0;
    };

    const Options& options;
    RequestLog& log;
    Handler handler;
    int epfd = -1;
    int wakefd = -1;
    int spareFd = -1;
    std::atomic<bool> stopping{false};
    std::vector<Listener> listeners;  // epoll id = index + 1
    std::unordered_map<std::uint64_t, std::unique_ptr<Conn>> conns;
    std::uint64_t nextId = 1ull << 32;

    Loop(const Options& o, RequestLog& l) : options(o), log(l) {}

    ~Loop() {
        conns.clear();
        for (auto& l : listeners)
            close(l.fd);
        if (wakefd >= 0)
            close(wakefd);
        if (spareFd >= 0)
            close(spareFd);
        if (epfd >= 0)
            close(epfd);
    }

    static std::size_t pending(const Conn& c) { return c.out.size() - c.outPos; }

    void setInterest(Conn& c) {
        std::uint32_t ev = 0;
        const bool reading = !c.closeAfterFlush && pending(c) <= kMaxPendingOut;
        if (reading || c.wantRead || !c.handshakeDone)
            ev |= EPOLLIN | EPOLLRDHUP;
        if (c.wantWrite || pending(c) > 0)
            ev |= EPOLLOUT;
        if (ev == c.events)
            return;
        epoll_event e{};
        e.events = ev;
        e.data.u64 = c.id;
        epoll_ctl(epfd, c.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c.fd, &e);
        c.events = ev;
    }

    void drop(Conn& c) {
        ERR_clear_error();
        epoll_ctl(epfd, EPOLL_CTL_DEL, c.fd, nullptr);
        conns.erase(c.id);
    }

    // False when c is gone: the handshake failed or the client went.
    bool handshake(Conn& c) {
        ERR_clear_error();
        int r = SSL_do_handshake(c.ssl);
        if (r == 1) {
            c.handshakeDone = true;
            c.wantWrite = false;
            return true;
        }
        int err = SSL_get_error(c.ssl, r);
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
            drop(c);  // a client that refuses our certificate ends here
            return false;
        }
        c.wantWrite = err == SSL_ERROR_WANT_WRITE;
        setInterest(c);
        return false;
    }

    // Reads what the client sent, decrypted, until OpenSSL wants more; false when c is gone.
    bool readAll(Conn& c) {
        char buf[16 * 1024];
        for (;;) {
            ERR_clear_error();
            int n = SSL_read(c.ssl, buf, int(sizeof buf));
            if (n > 0) {
                c.in.append(buf, std::size_t(n));
                continue;
            }
            int err = SSL_get_error(c.ssl, n);
            if (err == SSL_ERROR_WANT_READ)
                return true;
            if (err == SSL_ERROR_WANT_WRITE) {
                c.wantWrite = true;
                return true;
            }
            drop(c);  // close_notify, end of stream, a reset or a broken record
            return false;
        }
    }

    // Sends what is pending; false when c is gone (an error, or closed after its answer).
    bool writeAll(Conn& c) {
        c.wantWrite = false;
        c.wantRead = false;
        while (c.outPos < c.out.size()) {
            ERR_clear_error();
            // Only ever appended to, so a retry sees the same bytes, possibly more of them.
            int n = SSL_write(c.ssl, c.out.data() + c.outPos,
                              int(std::min(c.out.size() - c.outPos, kWriteChunk)));
            if (n > 0) {
                c.outPos += std::size_t(n);
                continue;
            }
            int err = SSL_get_error(c.ssl, n);
            if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ) {
                c.wantWrite = err == SSL_ERROR_WANT_WRITE;
                c.wantRead = err == SSL_ERROR_WANT_READ;
                return true;
            }
            drop(c);
            return false;
        }
        c.out.clear();
        c.outPos = 0;
        if (c.closeAfterFlush) {
            SSL_shutdown(c.ssl);  // close_notify, best effort: the answer is complete anyway
            drop(c);
            return false;
        }
        return true;
    }

    void drive(Conn& c) {
        if (!c.handshakeDone && !handshake(c))
            return;
        for (;;) {
            const bool wasPaused = pending(c) > kMaxPendingOut;
            if (!wasPaused && !c.closeAfterFlush && !readAll(c))
                return;
            if (!c.closeAfterFlush && !c.in.empty()) {
                ClientInfo client{c.peer, c.peerPort, true};
                if (!serveRequests(c.in, c.out, handler, client, log, c.listener))
                    c.closeAfterFlush = true;
            }
            if (!writeAll(c))
                return;
            // OpenSSL may hold decrypted bytes that no socket event will announce.
            if (wasPaused && pending(c) <= kMaxPendingOut)
                continue;
            break;
        }
        setInterest(c);
    }

    void acceptAll(const Listener& l) {
        for (;;) {
            sockaddr_in a{};
            int fd = acceptOne(l.fd, spareFd, a);
            if (fd < 0)
                return;
            if (conns.size() >= options.maxConnections) {
                close(fd);
                continue;
            }
            SSL* ssl = SSL_new(l.context);
            if (!ssl || SSL_set_fd(ssl, fd) != 1) {
                SSL_free(ssl);
                close(fd);
                ERR_clear_error();
                continue;
            }
            SSL_set_accept_state(ssl);
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto conn = std::make_unique<Conn>();
            conn->id = nextId++;
            conn->fd = fd;
            conn->ssl = ssl;
            conn->listener = endpointName(l.endpoint);
            conn->peer = addressText(a);
            conn->peerPort = ntohs(a.sin_port);
            Conn& c = *conn;
            conns.emplace(c.id, std::move(conn));
            setInterest(c);
        }
    }

    void run() {
        // OpenSSL writes to its socket with write(), not send(MSG_NOSIGNAL): a client that goes
        // in the middle of an answer would raise SIGPIPE and end the whole process. Blocked
        // here, it stays pending on this thread and the write fails with EPIPE.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        std::vector<epoll_event> events(1024);
        while (!stopping.load()) {
            int n = epoll_wait(epfd, events.data(), int(events.size()), -1);
            if (n < 0 && errno != EINTR)
                break;
            for (int i = 0; i < n; ++i) {
                std::uint64_t id = events[i].data.u64;
                if (id == 0)
                    continue;  // wake-up: the loop condition decides
                if (id <= listeners.size()) {
                    acceptAll(listeners[id - 1]);
                    continue;
                }
                auto it = conns.find(id);
                if (it != conns.end())
                    drive(*it->second);
            }
        }
    }
};

TlsServer::TlsServer(const Options& options, const Certificates& certificates, RequestLog& log)
    : m_loop(std::make_unique<Loop>(options, log)) {
    Loop& loop = *m_loop;
    loop.epfd = epoll_create1(EPOLL_CLOEXEC);
    loop.wakefd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    loop.spareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (loop.epfd < 0 || loop.wakefd < 0)
        throw std::runtime_error("sandbox: epoll setup failed");
    epoll_event we{};
    we.events = EPOLLIN;
    we.data.u64 = 0;
    epoll_ctl(loop.epfd, EPOLL_CTL_ADD, loop.wakefd, &we);

    auto addListener = [&](const std::string& address, std::uint16_t port, Endpoint endpoint,
                           SSL_CTX* context) {
        int fd = bindListener(address, port, true);
        loop.listeners.push_back({fd, endpoint, context, boundPort(fd)});
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = loop.listeners.size();
        epoll_ctl(loop.epfd, EPOLL_CTL_ADD, fd, &e);
    };
    addListener(options.serverAddress, options.tlsPort, Endpoint::Tls, certificates.trusted());
    if (!options.judgeAddress.empty())
        addListener(options.judgeAddress, options.tlsPort, Endpoint::TlsJudge,
                    certificates.trusted());
    addListener(options.serverAddress, 0, Endpoint::TlsUntrusted, certificates.untrusted());
    addListener(options.serverAddress, 0, Endpoint::TlsWrongName, certificates.wrongName());
}

void TlsServer::start(Handler handler) {
    m_loop->handler = std::move(handler);
    m_thread = std::thread([this] { m_loop->run(); });
}

TlsServer::~TlsServer() {
    m_loop->stopping.store(true);
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(m_loop->wakefd, &one, sizeof one);
    if (m_thread.joinable())
        m_thread.join();
    m_loop.reset();
}

std::uint16_t TlsServer::port(Endpoint endpoint) const {
    for (const auto& l : m_loop->listeners)
        if (l.endpoint == endpoint)
            return l.port;
    return 0;
}

}  // namespace vorsa::sandbox
