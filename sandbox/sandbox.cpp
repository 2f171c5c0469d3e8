#include "sandbox/sandbox.h"

#include "sandbox/certificates.h"
#include "sandbox/http_engine.h"
#include "sandbox/request_log.h"
#include "sandbox/site.h"
#include "sandbox/tls_server.h"

#include <fstream>
#include <stdexcept>

namespace vorsa::sandbox {

const char* proxyKindName(ProxyKind kind) {
    switch (kind) {
        case ProxyKind::Http:
            return "HTTP";
        case ProxyKind::Socks4:
            return "SOCKS4";
        case ProxyKind::Socks5:
            return "SOCKS5";
    }
    return "?";
}

const char* behaviourName(Behaviour behaviour) {
    switch (behaviour) {
        case Behaviour::Forward:
            return "Forward";
        case Behaviour::ForwardDelayed:
            return "ForwardDelayed";
        case Behaviour::Answer404:
            return "Answer404";
        case Behaviour::Answer502:
            return "Answer502";
        case Behaviour::StripMarker:
            return "StripMarker";
        case Behaviour::CloseAtOnce:
            return "CloseAtOnce";
        case Behaviour::NeverAnswer:
            return "NeverAnswer";
        case Behaviour::NotListening:
            return "NotListening";
        case Behaviour::Refuse:
            return "Refuse";
        case Behaviour::RefuseConnect:
            return "RefuseConnect";
    }
    return "?";
}

std::string proxyHeadersName(ProxyHeaders headers) {
    static const std::pair<ProxyHeaders, const char*> names[] = {
        {ProxyHeaders::Via, "Via"},
        {ProxyHeaders::ForwardedFor, "ForwardedFor"},
        {ProxyHeaders::RealIp, "RealIp"},
        {ProxyHeaders::Forwarded, "Forwarded"},
        {ProxyHeaders::ForgedFor, "ForgedFor"},
    };
    std::string out;
    for (const auto& [flag, name] : names)
        if (contains(headers, flag))
            out += (out.empty() ? "" : "+") + std::string(name);
    return out.empty() ? "None" : out;
}

const std::string& forgedAddress() {
    static const std::string address = "203.0.113.77";
    return address;
}

const char* endpointName(Endpoint endpoint) {
    switch (endpoint) {
        case Endpoint::Server:
            return "server";
        case Endpoint::Judge:
            return "judge";
        case Endpoint::Tls:
            return "tls";
        case Endpoint::TlsJudge:
            return "tls-judge";
        case Endpoint::TlsUntrusted:
            return "tls-untrusted";
        case Endpoint::TlsWrongName:
            return "tls-wrong-name";
    }
    return "?";
}

std::vector<ProxyDescription> repeat(Behaviour behaviour, int n, int delayMs) {
    return repeat(ProxyKind::Http, behaviour, n, delayMs);
}

std::vector<ProxyDescription> repeat(ProxyKind kind, Behaviour behaviour, int n, int delayMs) {
    return std::vector<ProxyDescription>(
        n > 0 ? std::size_t(n) : 0, ProxyDescription{behaviour, delayMs, kind, ProxyHeaders::None});
}

std::vector<ProxyDescription> defaultProxies() {
    return defaultProxies(ProxyKind::Http);
}

std::vector<ProxyDescription> defaultProxies(ProxyKind kind) {
    std::vector<ProxyDescription> mix = repeat(kind, Behaviour::Forward, 2);
    for (int delay : {40, 80, 150, 300})
        mix.push_back({Behaviour::ForwardDelayed, delay, kind});
    std::vector<Behaviour> failing = {Behaviour::Answer404, Behaviour::Answer502};
    if (kind != ProxyKind::Http)
        failing = {Behaviour::Refuse};
    for (Behaviour b : {Behaviour::StripMarker, Behaviour::CloseAtOnce, Behaviour::NeverAnswer,
                        Behaviour::NotListening})
        failing.push_back(b);
    for (Behaviour b : failing)
        for (const ProxyDescription& one : repeat(kind, b, 2))
            mix.push_back(one);
    return mix;
}

std::string Proxy::proxyString() const {
    return address + ":" + std::to_string(port);
}

std::string Proxy::proxyUrl() const {
    switch (kind) {
        case ProxyKind::Socks4:
            return "socks4a://" + proxyString();
        case ProxyKind::Socks5:
            return "socks5h://" + proxyString();
        case ProxyKind::Http:
            break;
    }
    return "http://" + proxyString();
}

namespace {

// A SOCKS proxy has no pages to answer with and no request head to add to.
void checkKindFits(const ProxyDescription& desc) {
    if (desc.kind == ProxyKind::Http)
        return;
    const std::string kind = std::string("sandbox: a ") + proxyKindName(desc.kind) + " proxy ";
    if (desc.behaviour == Behaviour::Answer404 || desc.behaviour == Behaviour::Answer502 ||
        desc.behaviour == Behaviour::RefuseConnect)
        throw std::runtime_error(kind + "cannot be " + behaviourName(desc.behaviour));
    if (desc.headers != ProxyHeaders::None)
        throw std::runtime_error(kind + "cannot add headers (" + proxyHeadersName(desc.headers) +
                                 ")");
}

}  // namespace

// Declared so that the event threads stop before what they read goes.
struct Sandbox::Impl {
    Options options;
    std::vector<Proxy> proxies;
    std::unique_ptr<RequestLog> log;
    std::unique_ptr<Certificates> certificates;
    std::unique_ptr<Site> site;
    std::unique_ptr<HttpEngine> engine;
    std::unique_ptr<TlsServer> tls;
};

Sandbox::Sandbox(Options options) : m_impl(std::make_unique<Impl>()) {
    Impl& d = *m_impl;
    d.options = std::move(options);
    const int first = d.options.firstProxyAddress;
    if (first < 2 || first + int(d.options.proxies.size()) - 1 > 254)
        throw std::runtime_error("sandbox: proxy addresses must lie within 127.0.0.2..254");
    for (std::size_t i = 0; i < d.options.proxies.size(); ++i) {
        const ProxyDescription& desc = d.options.proxies[i];
        checkKindFits(desc);
        Proxy p;
        p.behaviour = desc.behaviour;
        p.delayMs = desc.delayMs;
        p.kind = desc.kind;
        p.headers = desc.headers;
        p.index = int(i);
        p.address = "127.0.0." + std::to_string(first + int(i));
        if (p.address == d.options.judgeAddress)
            throw std::runtime_error("sandbox: the judge address " + p.address +
                                     " is a proxy's; move firstProxyAddress or judgeAddress");
        d.proxies.push_back(p);
    }
    std::vector<std::string> names = {"127.0.0.1"};
    for (const std::string& a : {d.options.serverAddress, d.options.judgeAddress})
        if (!a.empty() && a != names.front())
            names.push_back(a);
    d.log = std::make_unique<RequestLog>(d.options.maxLogEntries);
    d.certificates = std::make_unique<Certificates>(names);
    d.engine = std::make_unique<HttpEngine>(d.options, d.proxies, *d.log);
    d.tls = std::make_unique<TlsServer>(d.options, *d.certificates, *d.log);
    d.site = std::make_unique<Site>(d.options, d.proxies, baseUrl());
    Site* site = d.site.get();
    auto handler = [site](const HttpRequest& request, const ClientInfo& client) {
        return site->handle(request, client);
    };
    d.engine->start(handler);
    d.tls->start(handler);
}

Sandbox::~Sandbox() {
    // The event threads go first: they are the only readers of the site.
    m_impl->engine.reset();
    m_impl->tls.reset();
}

std::uint16_t Sandbox::port() const {
    return m_impl->engine->port();
}

std::string Sandbox::baseUrl() const {
    return "http://" + m_impl->options.serverAddress + ":" + std::to_string(port());
}

std::string Sandbox::url(std::string_view pathAndQuery) const {
    return baseUrl() + std::string(pathAndQuery);
}

std::uint16_t Sandbox::port(Endpoint endpoint) const {
    std::uint16_t p = 0;
    switch (endpoint) {
        case Endpoint::Server:
            p = m_impl->engine->port();
            break;
        case Endpoint::Judge:
            p = m_impl->engine->judgePort();
            break;
        default:
            p = m_impl->tls->port(endpoint);
            break;
    }
    if (p == 0)
        throw std::out_of_range(std::string("sandbox: no endpoint ") + endpointName(endpoint));
    return p;
}

std::string Sandbox::baseUrl(Endpoint endpoint) const {
    const bool judge = endpoint == Endpoint::Judge || endpoint == Endpoint::TlsJudge;
    const bool tls = endpoint != Endpoint::Server && endpoint != Endpoint::Judge;
    const std::uint16_t p = port(endpoint);
    return std::string(tls ? "https://" : "http://") +
           (judge ? m_impl->options.judgeAddress : m_impl->options.serverAddress) + ":" +
           std::to_string(p);
}

std::string Sandbox::url(Endpoint endpoint, std::string_view pathAndQuery) const {
    return baseUrl(endpoint) + std::string(pathAndQuery);
}

const std::string& Sandbox::caCertificatePem() const {
    return m_impl->certificates->caPem();
}

void Sandbox::writeCaCertificate(const std::string& path) const {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << caCertificatePem();
    file.close();
    if (!file)
        throw std::runtime_error("sandbox: cannot write " + path);
}

void Sandbox::setPage(const std::string& pathAndQuery, Page page) {
    m_impl->site->setPage(pathAndQuery, std::move(page));
}

const std::vector<Proxy>& Sandbox::proxies() const {
    return m_impl->proxies;
}

std::vector<Proxy> Sandbox::proxiesWith(Behaviour behaviour) const {
    return proxiesWith(ProxyKind::Http, behaviour);
}

const Proxy& Sandbox::proxy(Behaviour behaviour) const {
    return proxy(ProxyKind::Http, behaviour);
}

std::vector<Proxy> Sandbox::proxiesWith(ProxyKind kind, Behaviour behaviour) const {
    std::vector<Proxy> out;
    for (const Proxy& p : m_impl->proxies)
        if (p.kind == kind && p.behaviour == behaviour)
            out.push_back(p);
    return out;
}

const Proxy& Sandbox::proxy(ProxyKind kind, Behaviour behaviour) const {
    for (const Proxy& p : m_impl->proxies)
        if (p.kind == kind && p.behaviour == behaviour)
            return p;
    throw std::out_of_range(std::string("sandbox: no ") + proxyKindName(kind) + " proxy of kind " +
                            behaviourName(behaviour));
}

std::vector<LoggedRequest> Sandbox::requests() const {
    return m_impl->log->requests();
}
std::size_t Sandbox::requestCount() const {
    return m_impl->log->count();
}
void Sandbox::clearRequests() {
    m_impl->log->clear();
}

std::string Sandbox::hostsIni() const {
    std::string out = "[hosts]\n";
    for (const char* key :
         {"cnp", "proxycn", "proxynet", "ros", "proxylists", "antipalivo", "portal_a", "portal_b",
          "portal_c", "portal_d", "iplookup", "echo", "maker"})
        out += std::string(key) + "=" + baseUrl() + "\n";
    return out;
}

void Sandbox::writeHostsIni(const std::string& path) const {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << hostsIni();
    file.close();
    if (!file)
        throw std::runtime_error("sandbox: cannot write " + path);
}

std::vector<ExpectedRow> Sandbox::expectedRows() const {
    return m_impl->site->expectedRows();
}

std::vector<std::string> Sandbox::expectedHarvest() const {
    return m_impl->site->expectedHarvest();
}

}  // namespace vorsa::sandbox
