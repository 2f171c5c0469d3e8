#include "sandbox/http_engine.h"

#include "sandbox/request_log.h"
#include "sandbox/socket_util.h"
#include "sandbox/socks_protocol.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>
#include <unordered_map>

namespace vorsa::sandbox {

namespace {

constexpr std::size_t kMaxHead = std::size_t{32} << 10;
constexpr std::size_t kMaxRequestBody = 1 << 20;
constexpr std::size_t kMaxStripBuffer = 64u << 20;
// Reading from one side of a relay pauses while this much is still waiting for the other.
constexpr std::size_t kRelayHighWater = 1u << 20;
// A SOCKS greeting and request together never need more.
constexpr std::size_t kMaxSocksRequest = 1024;

using Clock = std::chrono::steady_clock;

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 413:
            return "Payload Too Large";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

bool parseIpv4(std::string_view text, in_addr& out) {
    if (text.empty() || text.size() > 15)
        return false;
    std::string s(text);
    return inet_pton(AF_INET, s.c_str(), &out) == 1;
}

// 1..65535 in decimal digits only.
bool parsePort(std::string_view digits, std::uint16_t& port) {
    if (digits.empty() || digits.size() > 5)
        return false;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + unsigned(c - '0');
    }
    if (value == 0 || value > 65535)
        return false;
    port = std::uint16_t(value);
    return true;
}

// A complete answer that ends the connection, as the proxies and the server give on errors.
std::string errorAnswer(int status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.contentType = "text/html";
    r.body = std::move(body);
    return serializeResponse(r, false, false);
}

LoggedRequest logEntry(const HttpRequest& req, const std::string& peer, std::string listener,
                       int proxyIndex) {
    LoggedRequest entry;
    entry.method = req.method;
    entry.target = req.target;
    entry.path = req.path;
    entry.query = req.query;
    entry.host = req.header("Host");
    entry.userAgent = req.header("User-Agent");
    entry.peer = peer;
    entry.proxyIndex = proxyIndex;
    entry.listener = std::move(listener);
    return entry;
}

// Removes every occurrence of needle from the body of a complete HTTP response and
// corrects its Content-Length.
std::string stripFromBody(const std::string& response, const std::string& needle) {
    std::size_t headEnd = response.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return response;
    std::string head = response.substr(0, headEnd + 2);
    std::string body = response.substr(headEnd + 4);
    for (std::size_t p = body.find(needle); p != std::string::npos; p = body.find(needle, p))
        body.erase(p, needle.size());
    std::string out;
    std::size_t pos = 0;
    while (pos < head.size()) {
        std::size_t eol = head.find("\r\n", pos);
        std::string line = head.substr(pos, eol - pos);
        pos = eol + 2;
        if (startsWithNoCase(line, "content-length:"))
            line = "Content-Length: " + std::to_string(body.size());
        out += line + "\r\n";
    }
    return out + "\r\n" + body;
}

bool hopByHop(std::string_view header) {
    return equalsNoCase(header, "Proxy-Connection") || equalsNoCase(header, "Connection") ||
           equalsNoCase(header, "Keep-Alive") || equalsNoCase(header, "Proxy-Authorization");
}

// The request a forwarding HTTP proxy sends on: hop-by-hop headers dropped, the proxy's own
// headers added (to a header of the same name the client sent, where a chain would add), and
// the upstream told to close after its answer.
std::string upstreamRequest(const HttpRequest& req, const Proxy& p, const std::string& client) {
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& [key, value] : req.headers)
        if (!hopByHop(key))
            headers.emplace_back(key, value);
    auto add = [&headers](std::string_view name, const std::string& value, bool append) {
        for (auto& [key, old] : headers) {
            if (equalsNoCase(key, name)) {
                if (append && !old.empty()) {
                    old += ", ";
                    old += value;
                } else {
                    old = value;
                }
                return;
            }
        }
        headers.emplace_back(std::string(name), value);
    };
    if (contains(p.headers, ProxyHeaders::Via))
        add("Via", "1.1 " + p.address + " (vorsa-sandbox)", true);
    if (contains(p.headers, ProxyHeaders::ForgedFor))
        add("X-Forwarded-For", forgedAddress(), true);
    if (contains(p.headers, ProxyHeaders::ForwardedFor))
        add("X-Forwarded-For", client, true);
    if (contains(p.headers, ProxyHeaders::RealIp))
        add("X-Real-IP", client, false);
    if (contains(p.headers, ProxyHeaders::Forwarded))
        add("Forwarded", "for=" + client, true);
    std::string up =
        req.method + " " + req.path + (req.query.empty() ? "" : "?" + req.query) + " HTTP/1.1\r\n";
    for (const auto& [key, value] : headers) {
        up += key;
        up += ": ";
        up += value;
        up += "\r\n";
    }
    return up + "Connection: close\r\n\r\n";
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalsNoCase(key, name))
            return value;
    return {};
}

void splitTarget(std::string_view target, std::string& path, std::string& query) {
    if (startsWithNoCase(target, "http://") || startsWithNoCase(target, "https://")) {
        std::size_t scheme = target.find("://") + 3;
        std::size_t slash = target.find_first_of("/?", scheme);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    std::size_t hash = target.find('#');
    if (hash != std::string_view::npos)
        target = target.substr(0, hash);
    std::size_t q = target.find('?');
    path = std::string(target.substr(0, q));
    query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
    if (path.empty() || path[0] != '/')
        path.insert(path.begin(), '/');
}

bool loopbackHost(std::string_view host, std::string& address, std::string_view serverAddress,
                  std::string_view judgeAddress) {
    if (equalsNoCase(host, "localhost"))
        host = "127.0.0.1";
    in_addr a{};
    if (!parseIpv4(host, a))
        return false;
    if ((ntohl(a.s_addr) >> 24) != 127 && host != serverAddress && host != judgeAddress)
        return false;
    address = std::string(host);
    return true;
}

bool loopbackAuthority(std::string_view authority, std::string& address, std::uint16_t& port,
                       std::string_view serverAddress, std::string_view judgeAddress) {
    if (authority.find('@') != std::string_view::npos)
        return false;
    std::size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos || !parsePort(authority.substr(colon + 1), port))
        return false;
    return loopbackHost(authority.substr(0, colon), address, serverAddress, judgeAddress);
}

bool loopbackTarget(std::string_view target, std::string& address, std::uint16_t& port,
                    std::string_view serverAddress, std::string_view judgeAddress) {
    if (!startsWithNoCase(target, "http://"))
        return false;
    std::string_view rest = target.substr(7);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find(':') == std::string_view::npos) {
        if (authority.find('@') != std::string_view::npos)
            return false;
        port = 80;
        return loopbackHost(authority, address, serverAddress, judgeAddress);
    }
    return loopbackAuthority(authority, address, port, serverAddress, judgeAddress);
}

bool parseRequestHead(std::string_view head, HttpRequest& out) {
    std::size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    std::size_t s1 = line.find(' ');
    std::size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
    if (s1 == 0 || s2 == std::string_view::npos || s2 == s1 + 1)
        return false;
    out.method = std::string(line.substr(0, s1));
    out.target = std::string(line.substr(s1 + 1, s2 - s1 - 1));
    out.version = std::string(line.substr(s2 + 1));
    if (out.version.rfind("HTTP/1.", 0) != 0)
        return false;
    for (char c : out.method)
        if (c < 'A' || c > 'Z')
            return false;
    out.headers.clear();
    std::size_t pos = eol == std::string_view::npos ? head.size() : eol + 2;
    while (pos < head.size()) {
        std::size_t next = head.find("\r\n", pos);
        if (next == std::string_view::npos)
            next = head.size();
        std::string_view h = head.substr(pos, next - pos);
        pos = next + 2;
        std::size_t colon = h.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return false;
        out.headers.emplace_back(std::string(h.substr(0, colon)),
                                 std::string(trimmed(h.substr(colon + 1))));
    }
    splitTarget(out.target, out.path, out.query);
    return true;
}

std::string serializeResponse(const HttpResponse& r, bool keepAlive, bool headOnly) {
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reasonPhrase(r.status) +
                      "\r\nServer: vorsa-sandbox\r\n";
    if (!r.contentType.empty())
        out += "Content-Type: " + r.contentType + "\r\n";
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    for (const auto& [key, value] : r.headers) {
        out += key;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    if (!headOnly)
        out += r.body;
    return out;
}

bool serveRequests(std::string& in, std::string& out, const Handler& handler,
                   const ClientInfo& client, RequestLog& log, const char* listener) {
    for (;;) {
        std::size_t end = in.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (in.size() > kMaxHead) {
                out += errorAnswer(431, "request head too large\n");
                return false;
            }
            return true;
        }
        HttpRequest req;
        if (!parseRequestHead(std::string_view(in).substr(0, end), req)) {
            out += errorAnswer(400, "bad request\n");
            return false;
        }
        std::size_t bodyLength = 0;
        std::string cl = req.header("Content-Length");
        if (!cl.empty()) {
            char* endp = nullptr;
            unsigned long long v = std::strtoull(cl.c_str(), &endp, 10);
            if (*endp != '\0' || v > kMaxRequestBody) {
                out += errorAnswer(413, "request body too large\n");
                return false;
            }
            bodyLength = std::size_t(v);
        }
        if (in.size() < end + 4 + bodyLength)
            return true;
        in.erase(0, end + 4 + bodyLength);
        log.record(logEntry(req, client.address, listener, -1));
        std::string connection = req.header("Connection");
        bool keepAlive = req.version == "HTTP/1.1" ? !equalsNoCase(connection, "close")
                                                   : equalsNoCase(connection, "keep-alive");
        HttpResponse r;
        try {
            r = handler(req, client);
        } catch (const std::exception&) {
            r = HttpResponse{};
            r.status = 500;
            r.body = "internal error\n";
        }
        out += serializeResponse(r, keepAlive, req.method == "HEAD");
        if (!keepAlive)
            return false;
    }
}

void scrubStream(std::string& text, std::string_view needle, std::string& carry) {
    if (needle.empty())
        return;
    for (std::size_t p = text.find(needle); p != std::string::npos;
         p = text.find(needle, p + needle.size()))
        text.replace(p, needle.size(), needle.size(), ' ');
    for (std::size_t k = std::min(needle.size() - 1, text.size()); k > 0; --k) {
        if (std::string_view(text).substr(text.size() - k) == needle.substr(0, k)) {
            carry = text.substr(text.size() - k);
            text.resize(text.size() - k);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------

struct HttpEngine::Loop {
    enum class Role { ServerClient, ProxyClient, Upstream };

    struct Conn {
        std::uint64_t id = 0;
        int fd = -1;
        Role role = Role::ServerClient;
        int proxy = -1;
        const char* listener = "server";  // ServerClient: the endpoint it came in on
        std::string peer;
        std::uint16_t peerPort = 0;
        std::string in;
        std::string out;
        std::size_t outPos = 0;
        bool closeAfterFlush = false;
        bool headDone = false;    // ProxyClient: the request is complete
        bool holding = false;     // NeverAnswer: read and drop
        bool connecting = false;  // Upstream: connect() in progress
        bool strip = false;       // Upstream: buffer the whole answer, then strip
        bool scrub = false;       // Upstream of a tunnel: blank the marker as it passes
        bool gotBytes = false;    // Upstream: anything arrived
        bool tunnel = false;      // ProxyClient: CONNECT or SOCKS, bytes relayed as they are
        bool tunnelOpen = false;  // ProxyClient: the client was told that the tunnel stands
        bool greeted = false;     // ProxyClient of a SOCKS5 proxy: the method choice was sent
        std::uint64_t partner = 0;
        std::string pendingUpstream;  // ProxyClient: request bytes until the upstream exists
        std::string carry;            // Upstream with scrub: a tail that may begin the marker
        std::string targetAddress;
        std::uint16_t targetPort = 0;
        std::uint32_t events = 0;
    };

    struct Listener {
        int fd = -1;
        int proxy = -1;  // -1: a server endpoint
        const char* name = "server";
    };

    const Options& options;
    std::vector<Proxy>& proxies;
    RequestLog& log;
    Handler handler;
    int epfd = -1;
    int wakefd = -1;
    int spareFd = -1;
    std::atomic<bool> stopping{false};
    std::vector<Listener> listeners;  // epoll id = index + 1
    std::unordered_map<std::uint64_t, std::unique_ptr<Conn>> conns;
    std::multimap<Clock::time_point, std::uint64_t> timers;
    std::uint64_t nextId = 1ull << 32;
    std::string marker = checkMarker();

    Loop(const Options& o, std::vector<Proxy>& p, RequestLog& l) : options(o), proxies(p), log(l) {}

    ~Loop() {
        for (auto& [id, c] : conns)
            close(c->fd);
        for (auto& l : listeners)
            if (l.fd >= 0)
                close(l.fd);
        if (wakefd >= 0)
            close(wakefd);
        if (spareFd >= 0)
            close(spareFd);
        if (epfd >= 0)
            close(epfd);
    }

    Conn* find(std::uint64_t id) {
        auto it = conns.find(id);
        return it == conns.end() ? nullptr : it->second.get();
    }

    static std::size_t pending(const Conn& c) { return c.out.size() - c.outPos; }

    const Proxy& proxyOf(const Conn& c) const { return proxies[std::size_t(c.proxy)]; }

    // Reading from one side of a relay pauses while the other side has much left to send;
    // a client that sends requests but never reads its answers stops being read.
    bool paused(const Conn& c) {
        if (c.role == Role::ServerClient)
            return pending(c) > 4 * kRelayHighWater;
        Conn* other = c.partner ? find(c.partner) : nullptr;
        return other && pending(*other) > kRelayHighWater;
    }

    void setInterest(Conn& c) {
        std::uint32_t ev = EPOLLRDHUP;
        if (!paused(c) && !c.connecting)
            ev |= EPOLLIN;
        if (c.connecting || c.outPos < c.out.size())
            ev |= EPOLLOUT;
        if (ev == c.events)
            return;
        epoll_event e{};
        e.events = ev;
        e.data.u64 = c.id;
        epoll_ctl(epfd, c.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c.fd, &e);
        c.events = ev;
    }

    Conn& add(int fd, Role role, int proxy, std::string peer) {
        auto conn = std::make_unique<Conn>();
        conn->id = nextId++;
        conn->fd = fd;
        conn->role = role;
        conn->proxy = proxy;
        conn->peer = std::move(peer);
        Conn& c = *conn;
        conns.emplace(c.id, std::move(conn));
        return c;
    }

    void drop(std::uint64_t id) {
        auto it = conns.find(id);
        if (it == conns.end())
            return;
        std::unique_ptr<Conn> c = std::move(it->second);
        conns.erase(it);
        epoll_ctl(epfd, EPOLL_CTL_DEL, c->fd, nullptr);
        close(c->fd);
        if (c->partner) {
            Conn* other = find(c->partner);
            if (!other)
                return;
            other->partner = 0;
            if (c->role == Role::Upstream) {
                upstreamEnded(*other, *c);
            } else {
                drop(other->id);
            }
        }
    }

    // What a tunnel's client is told when its target cannot be reached or is not allowed.
    std::string tunnelFailure(const Conn& client, std::uint8_t socks5Code) const {
        switch (proxyOf(client).kind) {
            case ProxyKind::Socks4:
                return socks::socks4Reply(socks::kSocks4Rejected);
            case ProxyKind::Socks5:
                return socks::socks5Reply(socks5Code);
            case ProxyKind::Http:
                break;
        }
        return errorAnswer(502, "cannot reach the target\n");
    }

    void refuseTunnel(Conn& c, std::uint8_t socks5Code) {
        c.out += tunnelFailure(c, socks5Code);
        c.closeAfterFlush = true;
        flush(c);
    }

    // The client's upstream is gone: pass on what is left and close after it.
    void upstreamEnded(Conn& client, Conn& upstream) {
        if (client.tunnel) {
            if (!client.tunnelOpen)
                client.out += tunnelFailure(client, socks::kConnectionRefused);
            else if (upstream.scrub)
                client.out += upstream.carry;
        } else if (!upstream.gotBytes) {
            client.out += errorAnswer(502, "upstream closed without an answer\n");
        } else if (upstream.strip) {
            client.out += stripFromBody(upstream.in, marker);
        }
        client.closeAfterFlush = true;
        flush(client);
    }

    // The upstream of a tunnel is connected: tell the client, in its proxy's protocol.
    void tunnelOpened(Conn& client, const Conn& upstream) {
        client.tunnelOpen = true;
        sockaddr_in local{};
        socklen_t len = sizeof local;
        getsockname(upstream.fd, reinterpret_cast<sockaddr*>(&local), &len);
        switch (proxyOf(client).kind) {
            case ProxyKind::Http:
                client.out += "HTTP/1.1 200 Connection established\r\n\r\n";
                break;
            case ProxyKind::Socks4:
                client.out += socks::socks4Reply(socks::kSocks4Granted, ntohs(local.sin_port),
                                                 ntohl(local.sin_addr.s_addr));
                break;
            case ProxyKind::Socks5:
                client.out += socks::socks5Reply(socks::kSucceeded, ntohl(local.sin_addr.s_addr),
                                                 ntohs(local.sin_port));
                break;
        }
        flush(client);
    }

    void flush(Conn& c) {
        if (c.connecting) {
            setInterest(c);
            return;
        }
        while (c.outPos < c.out.size()) {
            ssize_t n = send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos, MSG_NOSIGNAL);
            if (n > 0) {
                c.outPos += std::size_t(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (n < 0 && errno == EINTR)
                continue;
            drop(c.id);
            return;
        }
        if (c.outPos == c.out.size()) {
            c.out.clear();
            c.outPos = 0;
            if (c.closeAfterFlush) {
                drop(c.id);
                return;
            }
        }
        setInterest(c);
        if (c.partner)
            if (Conn* other = find(c.partner))
                setInterest(*other);
    }

    void answer(Conn& c, int status, std::string body) {
        c.out += errorAnswer(status, std::move(body));
        c.closeAfterFlush = true;
        flush(c);
    }

    // Server side: every complete request in the buffer, in order.
    void serve(Conn& c) {
        ClientInfo client{c.peer, c.peerPort, false};
        if (!c.closeAfterFlush && !serveRequests(c.in, c.out, handler, client, log, c.listener))
            c.closeAfterFlush = true;
        flush(c);
    }

    // HTTP proxy side, once the request head is complete.
    void proxyHead(Conn& c) {
        std::size_t end = c.in.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (c.in.size() > kMaxHead)
                answer(c, 431, "request head too large\n");
            return;
        }
        c.headDone = true;
        HttpRequest req;
        if (!parseRequestHead(std::string_view(c.in).substr(0, end), req)) {
            answer(c, 400, "bad request\n");
            return;
        }
        const Proxy& p = proxyOf(c);
        log.record(logEntry(req, c.peer, p.proxyString(), p.index));
        switch (p.behaviour) {
            case Behaviour::NeverAnswer:
                c.holding = true;
                c.in.clear();
                return;
            case Behaviour::Answer404:
                answer(c, 404, "<html><body>404 Not Found</body></html>\n");
                return;
            case Behaviour::Answer502:
                answer(c, 502, "<html><body>502 Bad Gateway</body></html>\n");
                return;
            case Behaviour::Refuse:
                answer(c, 403, "<html><body>403 Forbidden</body></html>\n");
                return;
            default:
                break;
        }
        if (req.method == "CONNECT") {
            if (p.behaviour == Behaviour::RefuseConnect) {
                answer(c, 403, "<html><body>403 CONNECT is not allowed</body></html>\n");
                return;
            }
            if (!loopbackAuthority(req.target, c.targetAddress, c.targetPort, options.serverAddress,
                                   options.judgeAddress)) {
                answer(c, 502, "only loopback targets are tunnelled\n");
                return;
            }
            c.tunnel = true;
            c.pendingUpstream = c.in.substr(end + 4);
            c.in.clear();
            startUpstream(c);
            return;
        }
        if (!loopbackTarget(req.target, c.targetAddress, c.targetPort, options.serverAddress,
                            options.judgeAddress)) {
            answer(c, 502, "only loopback http targets are forwarded\n");
            return;
        }
        c.pendingUpstream = upstreamRequest(req, p, c.peer) + c.in.substr(end + 4);
        c.in.clear();
        startUpstream(c);
    }

    // SOCKS proxy side: the greeting (SOCKS5), then the request.
    void socksRequest(Conn& c) {
        const Proxy& p = proxyOf(c);
        if (p.behaviour == Behaviour::NeverAnswer) {
            c.holding = true;
            c.in.clear();
            return;
        }
        const bool five = p.kind == ProxyKind::Socks5;
        if (five && !c.greeted) {
            bool noAuth = false;
            std::size_t length = 0;
            socks::Parse greeting = socks::parseGreeting(c.in, noAuth, length);
            if (greeting == socks::Parse::NeedMore)
                return;
            if (greeting == socks::Parse::Bad) {
                drop(c.id);
                return;
            }
            c.in.erase(0, length);
            c.greeted = true;
            c.out += noAuth ? std::string("\x05\x00", 2) : std::string("\x05\xFF", 2);
            if (!noAuth) {
                c.closeAfterFlush = true;
                flush(c);
                return;
            }
        }
        socks::Request req;
        socks::Parse parsed = five ? socks::parseSocks5(c.in, req) : socks::parseSocks4(c.in, req);
        if (parsed == socks::Parse::NeedMore && c.in.size() > kMaxSocksRequest)
            parsed = socks::Parse::Bad;
        if (parsed == socks::Parse::NeedMore) {
            flush(c);  // the method choice
            return;
        }
        if (parsed == socks::Parse::Bad) {
            drop(c.id);
            return;
        }
        c.headDone = true;
        c.tunnel = true;
        c.pendingUpstream = c.in.substr(req.length);
        c.in.clear();

        LoggedRequest entry;
        entry.method = req.command == 1   ? "CONNECT"
                       : req.command == 2 ? "BIND"
                       : req.command == 3 ? "UDP"
                                          : "?";
        entry.target = req.host + ":" + std::to_string(req.port);
        entry.peer = c.peer;
        entry.listener = p.proxyString();
        entry.proxyIndex = p.index;
        log.record(std::move(entry));

        if (req.command != 1)
            return refuseTunnel(c, socks::kCommandNotSupported);
        if (five && req.addressType != 1 && req.addressType != 3)
            return refuseTunnel(c, socks::kAddressTypeNotSupported);
        if (p.behaviour == Behaviour::Refuse)
            return refuseTunnel(c, socks::kConnectionRefused);
        if (req.port == 0 ||
            !loopbackHost(req.host, c.targetAddress, options.serverAddress, options.judgeAddress))
            return refuseTunnel(c, socks::kNotAllowed);
        c.targetPort = req.port;
        flush(c);
        if (find(c.id))
            startUpstream(c);
    }

    void startUpstream(Conn& c) {
        const Proxy& p = proxyOf(c);
        if (p.behaviour == Behaviour::ForwardDelayed && p.delayMs > 0) {
            timers.emplace(Clock::now() + std::chrono::milliseconds(p.delayMs), c.id);
            return;
        }
        connectUpstream(c);
    }

    void connectUpstream(Conn& c) {
        const Proxy& p = proxyOf(c);
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            if (c.tunnel)
                refuseTunnel(c, socks::kGeneralFailure);
            else
                answer(c, 502, "proxy out of sockets\n");
            return;
        }
        // The web must see the proxy's own address, as it would with a real proxy host.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, p.address.c_str(), &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(c.targetPort);
        inet_pton(AF_INET, c.targetAddress.c_str(), &remote.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            (connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 &&
             errno != EINPROGRESS)) {
            const bool refused = errno == ECONNREFUSED;
            close(fd);
            if (c.tunnel)
                refuseTunnel(c, refused ? socks::kConnectionRefused : socks::kHostUnreachable);
            else
                answer(c, 502, "cannot reach the target\n");
            return;
        }
        Conn& up = add(fd, Role::Upstream, c.proxy, p.address);
        up.connecting = true;
        up.strip = p.behaviour == Behaviour::StripMarker && !c.tunnel;
        up.scrub = p.behaviour == Behaviour::StripMarker && c.tunnel;
        up.out = std::move(c.pendingUpstream);
        c.pendingUpstream.clear();
        up.partner = c.id;
        c.partner = up.id;
        setInterest(up);
    }

    void readable(Conn& c) {
        char buf[64 * 1024];
        for (;;) {
            ssize_t n = recv(c.fd, buf, sizeof buf, 0);
            if (n > 0) {
                if (!onBytes(c, buf, std::size_t(n)))
                    return;
                if (paused(c))
                    break;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            drop(c.id);  // end of stream or a reset
            return;
        }
        if (Conn* still = find(c.id))
            setInterest(*still);
    }

    // False when c is gone.
    bool onBytes(Conn& c, const char* data, std::size_t n) {
        std::uint64_t id = c.id;
        switch (c.role) {
            case Role::ServerClient:
                if (c.closeAfterFlush)
                    return true;
                c.in.append(data, n);
                serve(c);
                return find(id) != nullptr;
            case Role::ProxyClient:
                if (c.holding || c.closeAfterFlush)
                    return true;
                if (c.headDone) {
                    if (Conn* up = find(c.partner)) {
                        up->out.append(data, n);
                        flush(*up);
                    } else if (c.pendingUpstream.size() < kMaxRequestBody) {
                        c.pendingUpstream.append(data, n);
                    }
                    return find(id) != nullptr;
                }
                c.in.append(data, n);
                if (proxyOf(c).kind == ProxyKind::Http)
                    proxyHead(c);
                else
                    socksRequest(c);
                return find(id) != nullptr;
            case Role::Upstream: {
                c.gotBytes = true;
                if (c.strip) {
                    if (c.in.size() + n > kMaxStripBuffer) {
                        drop(id);
                        return false;
                    }
                    c.in.append(data, n);
                    return true;
                }
                Conn* client = find(c.partner);
                if (!client) {
                    drop(id);
                    return false;
                }
                if (c.scrub) {
                    std::string chunk = std::move(c.carry);
                    c.carry.clear();
                    chunk.append(data, n);
                    scrubStream(chunk, marker, c.carry);
                    client->out += chunk;
                } else {
                    client->out.append(data, n);
                }
                flush(*client);
                return find(id) != nullptr;
            }
        }
        return true;
    }

    void writable(Conn& c) {
        if (c.connecting) {
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                drop(c.id);  // the client gets a 502 or its tunnel's failure reply
                return;
            }
            c.connecting = false;
            Conn* client = find(c.partner);
            if (client && client->tunnel) {
                std::uint64_t id = c.id;
                tunnelOpened(*client, c);
                if (!find(id))
                    return;
            }
        }
        flush(c);
    }

    void acceptAll(const Listener& l) {
        for (;;) {
            sockaddr_in a{};
            int fd = acceptOne(l.fd, spareFd, a);
            if (fd < 0)
                return;
            if (conns.size() >= options.maxConnections ||
                (l.proxy >= 0 &&
                 proxies[std::size_t(l.proxy)].behaviour == Behaviour::CloseAtOnce)) {
                close(fd);
                continue;
            }
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Conn& c = add(fd, l.proxy < 0 ? Role::ServerClient : Role::ProxyClient, l.proxy,
                          addressText(a));
            c.peerPort = ntohs(a.sin_port);
            c.listener = l.name;
            setInterest(c);
        }
    }

    void runTimers() {
        auto now = Clock::now();
        while (!timers.empty() && timers.begin()->first <= now) {
            std::uint64_t id = timers.begin()->second;
            timers.erase(timers.begin());
            if (Conn* c = find(id))
                connectUpstream(*c);
        }
    }

    int nextTimeoutMs() {
        if (timers.empty())
            return -1;
        auto wait =
            std::chrono::ceil<std::chrono::milliseconds>(timers.begin()->first - Clock::now());
        return wait.count() < 0 ? 0 : int(wait.count());
    }

    void run() {
        std::vector<epoll_event> events(1024);
        while (!stopping.load()) {
            int n = epoll_wait(epfd, events.data(), int(events.size()), nextTimeoutMs());
            if (n < 0 && errno != EINTR)
                break;
            for (int i = 0; i < n; ++i) {
                std::uint64_t id = events[i].data.u64;
                std::uint32_t ev = events[i].events;
                if (id == 0)
                    continue;  // wake-up: the loop condition decides
                if (id <= listeners.size()) {
                    acceptAll(listeners[id - 1]);
                    continue;
                }
                Conn* c = find(id);
                if (!c)
                    continue;
                if (ev & EPOLLOUT) {
                    writable(*c);
                    c = find(id);
                    if (!c)
                        continue;
                }
                if (ev & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                    if (c->connecting) {
                        writable(*c);  // a failed connect shows up as an error here
                        continue;
                    }
                    readable(*c);
                }
            }
            runTimers();
        }
    }
};

HttpEngine::HttpEngine(const Options& options, std::vector<Proxy>& proxies, RequestLog& log) {
    raiseFileLimit();
    m_loop = std::make_unique<Loop>(options, proxies, log);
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

    auto addListener = [&](int fd, int proxy, const char* name) {
        loop.listeners.push_back({fd, proxy, name});
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = loop.listeners.size();
        epoll_ctl(loop.epfd, EPOLL_CTL_ADD, fd, &e);
    };
    int serverFd = bindListener(options.serverAddress, options.port, true);
    m_port = boundPort(serverFd);
    addListener(serverFd, -1, endpointName(Endpoint::Server));
    if (!options.judgeAddress.empty()) {
        int judgeFd = bindListener(options.judgeAddress, options.judgePort, true);
        m_judgePort = boundPort(judgeFd);
        addListener(judgeFd, -1, endpointName(Endpoint::Judge));
    }
    for (Proxy& p : proxies) {
        if (p.behaviour == Behaviour::NotListening) {
            // Reserve a port the way a listener would get one, then let it go again.
            int fd = bindListener(p.address, options.proxyPort, false);
            p.port = boundPort(fd);
            close(fd);
            continue;
        }
        int fd = bindListener(p.address, options.proxyPort, true);
        p.port = boundPort(fd);
        addListener(fd, p.index, "proxy");
    }
}

void HttpEngine::start(Handler handler) {
    m_loop->handler = std::move(handler);
    m_thread = std::thread([this] { m_loop->run(); });
}

HttpEngine::~HttpEngine() {
    m_loop->stopping.store(true);
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(m_loop->wakefd, &one, sizeof one);
    if (m_thread.joinable())
        m_thread.join();
    m_loop.reset();
}

}  // namespace vorsa::sandbox
