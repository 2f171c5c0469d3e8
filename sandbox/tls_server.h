#pragma once

#include "sandbox/http_engine.h"

#include <memory>
#include <thread>

namespace vorsa::sandbox {

class Certificates;
class RequestLog;

// The HTTPS endpoints (Endpoint::Tls, TlsJudge, TlsUntrusted, TlsWrongName): every page of
// the site over TLS, with non-blocking OpenSSL on an epoll thread of its own, so that a burst
// of handshakes never holds up the plain server or the proxies.
class TlsServer {
public:
    // Binds the listeners; throws std::runtime_error. Nothing is served before start().
    TlsServer(const Options& options, const Certificates& certificates, RequestLog& log);
    ~TlsServer();

    // Starts the event thread; handler runs on it (and on the plain server's thread).
    void start(Handler handler);

    // 0 for an endpoint it does not serve.
    std::uint16_t port(Endpoint endpoint) const;

    struct Loop;

private:
    std::unique_ptr<Loop> m_loop;
    std::thread m_thread;
};

}  // namespace vorsa::sandbox
