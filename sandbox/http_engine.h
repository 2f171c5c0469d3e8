#pragma once

#include "sandbox/sandbox.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vorsa::sandbox {

class RequestLog;

struct HttpRequest {
    std::string method, target, version;
    std::string path, query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string header(std::string_view name) const;  // case-insensitive, "" when absent
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/html";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // extra ones (Location, ...)
};

// Who sent a request, as a page sees it.
struct ClientInfo {
    std::string address;  // "127.0.0.2"
    std::uint16_t port = 0;
    bool tls = false;
};

using Handler = std::function<HttpResponse(const HttpRequest&, const ClientInfo&)>;

// Parses a request head (request line and header lines, without the blank line).
// False on anything that is not a plausible HTTP/1.x request.
bool parseRequestHead(std::string_view head, HttpRequest& out);

// Splits "http://host:port/p?q" or "/p?q" into path and query.
void splitTarget(std::string_view target, std::string& path, std::string& query);

// For an absolute "http://" target: the IPv4 loopback address and port to connect to.
// False for other schemes, other hosts (names other than "localhost" are never resolved)
// and anything outside 127.0.0.0/8 but serverAddress and judgeAddress.
bool loopbackTarget(std::string_view target, std::string& address, std::uint16_t& port,
                    std::string_view serverAddress = "127.0.0.1",
                    std::string_view judgeAddress = {});

// The same rule for the "host:port" of a CONNECT request (the port is required).
bool loopbackAuthority(std::string_view authority, std::string& address, std::uint16_t& port,
                       std::string_view serverAddress, std::string_view judgeAddress);

// The same rule for a host alone, as a SOCKS client names it.
bool loopbackHost(std::string_view host, std::string& address, std::string_view serverAddress,
                  std::string_view judgeAddress);

std::string serializeResponse(const HttpResponse& response, bool keepAlive, bool headOnly);

// Answers every complete request at the front of in (removing it) into out and logs it as
// received by listener. False when the connection is to close once out is sent.
bool serveRequests(std::string& in, std::string& out, const Handler& handler,
                   const ClientInfo& client, RequestLog& log, const char* listener);

// Overwrites every occurrence of needle in text with blanks, so that lengths stay (a tunnel
// cannot correct a Content-Length), and moves a tail that may begin the next occurrence
// from text into carry.
void scrubStream(std::string& text, std::string_view needle, std::string& carry);

// The event thread that runs the plain HTTP listeners and every proxy (epoll, non-blocking
// sockets).
class HttpEngine {
public:
    // Binds the server, the judge address and the proxies (filling in their ports); throws
    // std::runtime_error. Nothing is served before start().
    HttpEngine(const Options& options, std::vector<Proxy>& proxies, RequestLog& log);
    ~HttpEngine();

    // Starts the event thread; handler runs on it and must be ready before this call.
    void start(Handler handler);

    std::uint16_t port() const { return m_port; }
    std::uint16_t judgePort() const { return m_judgePort; }

    struct Loop;

private:
    std::uint16_t m_port = 0;
    std::uint16_t m_judgePort = 0;
    std::unique_ptr<Loop> m_loop;
    std::thread m_thread;
};

}  // namespace vorsa::sandbox
