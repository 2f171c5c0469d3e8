#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A simulated web on loopback for tests and demos: one HTTP/1.1 server on 127.0.0.1 that
// serves every page the program reads (on a second address for judge pages too, and over TLS
// with a test CA made at start-up), and a set of HTTP, SOCKS4 and SOCKS5 proxies on 127.0.0.2,
// 127.0.0.3, ... with chosen behaviours. The server and the proxies run on one event thread of
// their own, TLS on a second; both start with the constructor and stop with the destructor
// (well under a second), so the thread that creates it may block freely. Nothing here ever
// connects outside 127.0.0.0/8 (and Options::serverAddress and judgeAddress).
namespace vorsa::sandbox {

enum class ProxyKind {
    Http,    // forward proxy for plain requests, CONNECT tunnels for the rest
    Socks4,  // SOCKS4 and SOCKS4a (the client may send a host name)
    Socks5,  // SOCKS5 without authentication, CONNECT only; IPv4 and host-name targets
};

// "HTTP", "SOCKS4", "SOCKS5" for logs and test names.
const char* proxyKindName(ProxyKind kind);

enum class Behaviour {
    Forward,         // forwards the request; the web sees the proxy's own address
    ForwardDelayed,  // waits delayMs after the request arrived, then forwards
    Answer404,       // HTTP only: answers "404 Not Found" itself
    Answer502,       // HTTP only: answers "502 Bad Gateway" itself
    StripMarker,     // forwards, but removes the check marker (GBK "您的IP地址") from the body;
                     // a tunnel overwrites it with blanks, keeping the lengths
    CloseAtOnce,     // accepts and closes the connection without reading
    NeverAnswer,     // accepts, reads, never answers; holds the socket until the client goes
    NotListening,    // an address and port with nothing bound: connections are refused
    Refuse,          // refuses every request: HTTP 403, SOCKS4 0x5B, SOCKS5 0x05
    RefuseConnect,   // HTTP only: forwards plain requests, answers CONNECT with 403
};

// "Forward", "ForwardDelayed", ... for logs and test names.
const char* behaviourName(Behaviour behaviour);

// Headers an HTTP proxy adds to the plain requests it forwards; flags, combined with |.
// None is an elite proxy, Via alone an anonymous one, the client's address a transparent one,
// ForgedFor a distorting one. A CONNECT tunnel carries bytes as they are and adds nothing.
enum class ProxyHeaders : unsigned {
    None = 0,
    Via = 1u << 0,           // "Via: 1.1 <proxy address> (vorsa-sandbox)"
    ForwardedFor = 1u << 1,  // "X-Forwarded-For: <client address>"
    RealIp = 1u << 2,        // "X-Real-IP: <client address>"
    Forwarded = 1u << 3,     // "Forwarded: for=<client address>"
    ForgedFor = 1u << 4,     // "X-Forwarded-For: <forgedAddress()>", neither client nor proxy
    Transparent = ForwardedFor | RealIp | Forwarded,
};
constexpr ProxyHeaders operator|(ProxyHeaders a, ProxyHeaders b) {
    return ProxyHeaders(unsigned(a) | unsigned(b));
}
constexpr bool contains(ProxyHeaders set, ProxyHeaders flags) {
    return (unsigned(set) & unsigned(flags)) == unsigned(flags) && flags != ProxyHeaders::None;
}
// "None", "Via", "Via+ForwardedFor", ... for logs and test names.
std::string proxyHeadersName(ProxyHeaders headers);

// The address ProxyHeaders::ForgedFor claims (203.0.113.77, a documentation address that is
// never contacted).
const std::string& forgedAddress();

struct ProxyDescription {
    Behaviour behaviour = Behaviour::Forward;
    int delayMs = 0;  // ForwardDelayed only
    ProxyKind kind = ProxyKind::Http;
    ProxyHeaders headers = ProxyHeaders::None;  // HTTP only
};

// n proxies of one behaviour, for building Options::proxies.
std::vector<ProxyDescription> repeat(Behaviour behaviour, int n, int delayMs = 0);
std::vector<ProxyDescription> repeat(ProxyKind kind, Behaviour behaviour, int n, int delayMs = 0);

// The demo mix: 6 forwarding proxies (delays 0, 0, 40, 80, 150, 300 ms) and 2 of every
// failing kind (404, 502, StripMarker, CloseAtOnce, NeverAnswer, NotListening): 18 in all.
std::vector<ProxyDescription> defaultProxies();
// The same mix for a kind: HTTP is defaultProxies(); a SOCKS mix has 2 Refuse in place of the
// 404 and 502 ones (16 in all).
std::vector<ProxyDescription> defaultProxies(ProxyKind kind);

struct Proxy {
    Behaviour behaviour = Behaviour::Forward;
    int delayMs = 0;
    int index = 0;        // position in proxies()
    std::string address;  // "127.0.0.2"
    std::uint16_t port = 0;
    ProxyKind kind = ProxyKind::Http;
    ProxyHeaders headers = ProxyHeaders::None;
    // "127.0.0.2:41234", the proxy string the program stores and checks
    std::string proxyString() const;
    // "http://127.0.0.2:41234", "socks4a://...", "socks5h://..." (the proxy resolves names)
    std::string proxyUrl() const;
};

// A page a test adds (Options::pages, Sandbox::setPage): served as it is on every listener.
struct Page {
    std::string body = {};
    std::string contentType = "text/plain";
    int status = 200;
};

// The server's listeners. Each serves every page; the TLS ones add "/https-check".
enum class Endpoint {
    Server,        // http://<serverAddress>:port(): the value of every hosts.ini key
    Judge,         // http://<judgeAddress>:P, for judge pages (see Options::judgeAddress)
    Tls,           // https://<serverAddress>:P, certified by caCertificatePem()
    TlsJudge,      // https://<judgeAddress>:P, certified by caCertificatePem()
    TlsUntrusted,  // https://<serverAddress>:P, the right names from a CA nobody trusts
    TlsWrongName,  // https://<serverAddress>:P, certified by the test CA for another name only
};

// "server", "judge", "tls", "tls-judge", "tls-untrusted", "tls-wrong-name": the listener
// field of the request log.
const char* endpointName(Endpoint endpoint);

struct Options {
    std::uint16_t port = 0;  // server port on serverAddress; 0 picks a free one
    // Where the server listens: loopback, or an address that a test put on "lo" inside a
    // network namespace of its own (browsers never send loopback hosts through a proxy).
    // The proxies forward to 127.0.0.0/8, to this address and to judgeAddress only.
    std::string serverAddress = "127.0.0.1";
    std::uint16_t proxyPort = 0;  // the same port on every proxy address; 0: a free one each
    int firstProxyAddress = 2;    // proxies get 127.0.0.<first>, <first + 1>, ... (<= 254)
    std::vector<ProxyDescription> proxies = defaultProxies();
    // > 0: the plain-text list "/http.txt" and the custom-URL article pages also carry this
    // many synthetic addresses 10.x.y.z:port (text only, never contacted), for benchmarks.
    int scale = 0;
    std::size_t maxConnections = 16384;  // further connections are accepted and closed
    std::size_t maxLogEntries = 200000;  // the oldest log entries are dropped beyond this
    // A second address of the server, for judge pages. A client that connects directly comes
    // from 127.0.0.1, so a judge on 127.0.0.1 would echo the client's own address in its Host
    // header. "" leaves the judge endpoints out. Must not be a proxy's address.
    std::string judgeAddress = "127.0.0.254";
    std::uint16_t judgePort = 0;  // 0 picks a free one
    std::uint16_t tlsPort = 0;    // Tls and TlsJudge; 0 picks a free one each
    // Pages for tests, key: path ("/lists/socks5.txt") or path?query. They hide a built-in
    // page of the same path.
    std::map<std::string, Page> pages = {};
};

// One request as a listener received it (after its header was complete).
struct LoggedRequest {
    std::string method;     // "GET"; "CONNECT" (HTTP or SOCKS), "BIND", "UDP" (SOCKS)
    std::string target;     // as on the request line: "/x?y" or "http://127.0.0.1:P/x?y";
                            // "host:port" for a tunnel
    std::string path;       // "/x" (also for an absolute-form target)
    std::string query;      // "y" (without '?'), empty when none
    std::string host;       // Host header
    std::string userAgent;  // User-Agent header
    std::string peer;       // the connecting address, "127.0.0.2"
    std::string listener;   // endpointName() or the receiving proxy's proxyString()
    int proxyIndex = -1;    // -1 for the server, else the receiving proxy's index
};

// One proxy row a source page lists, as the harvest should store it (values upper-cased
// where the source upper-cases them).
struct ExpectedRow {
    std::string source;  // "cnp", "proxycn", "haozs", "proxynet", "ros", "proxylists",
                         // "antipalivo", "custom"
    std::string Ip, Port, Protocol, Location;  // GBK bytes
};

class Sandbox {
public:
    // Binds everything and starts the event threads. Throws std::runtime_error when a
    // listener cannot be bound (for example a fixed port in use) or a proxy's kind cannot
    // have its behaviour or headers (SOCKS with Answer404, say).
    explicit Sandbox(Options options = {});
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    std::uint16_t port() const;
    // "http://<serverAddress>:P" without a trailing slash: the value of every hosts.ini key.
    std::string baseUrl() const;
    // baseUrl() + pathAndQuery ("/ip2city.asp")
    std::string url(std::string_view pathAndQuery) const;

    // The same for each listener; port() and baseUrl() throw std::out_of_range for the judge
    // endpoints when Options::judgeAddress is "".
    std::uint16_t port(Endpoint endpoint) const;
    std::string baseUrl(Endpoint endpoint) const;
    std::string url(Endpoint endpoint, std::string_view pathAndQuery) const;

    // The test CA (PEM) behind Endpoint::Tls and TlsJudge, new for every sandbox; a client
    // trusts it through CURLOPT_CAINFO or CURLOPT_CAINFO_BLOB.
    const std::string& caCertificatePem() const;
    // Writes caCertificatePem() to path; throws std::runtime_error when it cannot.
    void writeCaCertificate(const std::string& path) const;

    // Serves page at pathAndQuery from now on, as Options::pages does. Thread-safe.
    void setPage(const std::string& pathAndQuery, Page page);

    const std::vector<Proxy>& proxies() const;
    // HTTP proxies only, as before there were other kinds.
    std::vector<Proxy> proxiesWith(Behaviour behaviour) const;
    // The first HTTP proxy of that behaviour; throws std::out_of_range when there is none.
    const Proxy& proxy(Behaviour behaviour) const;
    std::vector<Proxy> proxiesWith(ProxyKind kind, Behaviour behaviour) const;
    const Proxy& proxy(ProxyKind kind, Behaviour behaviour) const;

    // Thread-safe snapshot of the request log, oldest first.
    std::vector<LoggedRequest> requests() const;
    std::size_t requestCount() const;
    void clearRequests();

    // The [hosts] INI that points every endpoint key at baseUrl().
    std::string hostsIni() const;
    // Writes hostsIni() to path; throws std::runtime_error when it cannot.
    void writeHostsIni(const std::string& path) const;

    // Every row the source pages list (HTTP proxies only), in page order, duplicates across
    // sources included.
    // Portal D's first article (entry 0 of the article list, never downloaded) is left out,
    // and so are synthetic rows (see Options::scale).
    std::vector<ExpectedRow> expectedRows() const;
    // The de-duplicated, sorted "ip:port" set a full harvest of all three groups yields,
    // synthetic addresses included when Options::scale > 0.
    std::vector<std::string> expectedHarvest() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// The GBK bytes of the check marker "您的IP地址".
const std::string& checkMarker();

// The location (GBK) that "/ips.asp?ip=X&action=2" carries in the program's layout for the
// address ip, or "" when its page has none the program can use. Usually one of ten places
// picked by the address; 198.51.100.1, .3, .4, .45 and .46 have pages made for test cases
// (see README.md).
std::string locationOf(const std::string& ip);

}  // namespace vorsa::sandbox
