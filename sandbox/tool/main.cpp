// vorsa-sandbox [--port N] [--hosts-out FILE] [--ca-out FILE] [--scale N] [--socks]
//               [--http-extras]
// Serves the simulated web on loopback until SIGINT or SIGTERM.
#include "sandbox/sandbox.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

using namespace vorsa::sandbox;

bool readNumber(const char* text, long lo, long hi, long& out) {
    char* end = nullptr;
    out = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && out >= lo && out <= hi;
}

int usage() {
    std::fprintf(stderr,
                 "usage: vorsa-sandbox [--port N] [--hosts-out FILE] [--ca-out FILE] [--scale N]\n"
                 "                     [--socks] [--http-extras]\n");
    return 2;
}

// The HTTP proxies beyond the demo mix: one per header behaviour, and the two refusing ones.
std::vector<ProxyDescription> httpExtras() {
    std::vector<ProxyDescription> extras;
    for (ProxyHeaders h : {ProxyHeaders::Via, ProxyHeaders::Via | ProxyHeaders::Transparent,
                           ProxyHeaders::ForgedFor})
        extras.push_back({Behaviour::Forward, 0, ProxyKind::Http, h});
    extras.push_back({Behaviour::RefuseConnect});
    extras.push_back({Behaviour::Refuse});
    return extras;
}

void printUrls(const Sandbox& sandbox) {
    std::printf("vorsa-sandbox serving %s\n", sandbox.baseUrl().c_str());
    struct Line {
        Endpoint endpoint;
        const char* what;
    } lines[] = {
        {Endpoint::Judge, "judge pages /azenv.php /get /azenv-silent.php"},
        {Endpoint::Tls, "https, certified by the test CA (--ca-out)"},
        {Endpoint::TlsJudge, "https judge pages"},
        {Endpoint::TlsUntrusted, "https, a CA nobody trusts"},
        {Endpoint::TlsWrongName, "https, certified for wrong-name.invalid only"},
    };
    for (const Line& l : lines) {
        try {
            std::printf("%-14s %-28s %s\n", endpointName(l.endpoint),
                        sandbox.baseUrl(l.endpoint).c_str(), l.what);
        } catch (const std::out_of_range&) {
            // no judge address
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    options.port = 8790;
    std::string hostsOut, caOut;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        long value = 0;
        if (arg == "--port" && i + 1 < argc && readNumber(argv[i + 1], 0, 65535, value)) {
            options.port = std::uint16_t(value);
            ++i;
        } else if (arg == "--scale" && i + 1 < argc && readNumber(argv[i + 1], 0, 5000000, value)) {
            options.scale = int(value);
            ++i;
        } else if (arg == "--hosts-out" && i + 1 < argc) {
            hostsOut = argv[++i];
        } else if (arg == "--ca-out" && i + 1 < argc) {
            caOut = argv[++i];
        } else if (arg == "--socks") {
            for (ProxyKind kind : {ProxyKind::Socks4, ProxyKind::Socks5})
                for (const ProxyDescription& desc : defaultProxies(kind))
                    options.proxies.push_back(desc);
        } else if (arg == "--http-extras") {
            for (const ProxyDescription& desc : httpExtras())
                options.proxies.push_back(desc);
        } else {
            return usage();
        }
    }
    // A fixed port gives fixed addresses to the judge (same port) and to HTTPS (the next).
    options.judgePort = options.port;
    options.tlsPort = options.port > 0 && options.port < 65535 ? options.port + 1 : 0;

    // Block the signals before any thread starts, so only sigwait below sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        Sandbox sandbox(options);
        if (!hostsOut.empty())
            sandbox.writeHostsIni(hostsOut);
        if (!caOut.empty())
            sandbox.writeCaCertificate(caOut);
        printUrls(sandbox);
        for (const auto& p : sandbox.proxies()) {
            std::string extra;
            if (p.delayMs > 0)
                extra += " " + std::to_string(p.delayMs) + " ms";
            if (p.headers != ProxyHeaders::None)
                extra += " adds " + proxyHeadersName(p.headers);
            std::printf("proxy %-21s %-6s %s%s\n", p.proxyString().c_str(), proxyKindName(p.kind),
                        behaviourName(p.behaviour), extra.c_str());
        }
        if (!hostsOut.empty())
            std::printf("hosts file %s\n", hostsOut.c_str());
        if (!caOut.empty())
            std::printf("CA certificate %s\n", caOut.c_str());
        std::fflush(stdout);
        int received = 0;
        sigwait(&signals, &received);
        std::printf("vorsa-sandbox stopping\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorsa-sandbox: %s\n", e.what());
        return 1;
    }
    return 0;
}
