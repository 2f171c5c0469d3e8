#include "listreader/record_fields.h"

namespace vorsa::listreader {

FieldKey fieldKeyOf(std::string_view key) {
    if (key.size() > 24)
        return FieldKey::Other;
    std::string k;
    for (char c : key) {
        if (c == '_' || c == '-')
            continue;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        k += c;
    }
    static constexpr struct {
        std::string_view name;
        FieldKey key;
    } kKeys[] = {
        {"ip", FieldKey::Address},         {"host", FieldKey::Address},
        {"hostname", FieldKey::Address},   {"address", FieldKey::Address},
        {"ipaddress", FieldKey::Address},  {"ipaddr", FieldKey::Address},
        {"proxy", FieldKey::Proxy},        {"proxies", FieldKey::ProxyList},
        {"port", FieldKey::Port},          {"protocol", FieldKey::Protocol},
        {"protocols", FieldKey::Protocol}, {"type", FieldKey::Protocol},
        {"types", FieldKey::Protocol},     {"scheme", FieldKey::Protocol},
        {"proxytype", FieldKey::Protocol}, {"http", FieldKey::Http},
        {"https", FieldKey::Https},        {"ssl", FieldKey::Https},
        {"socks4", FieldKey::Socks4},      {"socks4a", FieldKey::Socks4},
        {"socks5", FieldKey::Socks5},      {"socks5h", FieldKey::Socks5},
        {"user", FieldKey::Credential},    {"username", FieldKey::Credential},
        {"login", FieldKey::Credential},   {"password", FieldKey::Credential},
        {"pass", FieldKey::Credential},    {"passwd", FieldKey::Credential},
    };
    for (const auto& entry : kKeys)
        if (entry.name == k)
            return entry.key;
    return FieldKey::Other;
}

std::optional<ProxyProtocol> protocolOfKey(FieldKey key) {
    switch (key) {
        case FieldKey::Http:
            return ProxyProtocol::Http;
        case FieldKey::Https:
            return ProxyProtocol::Https;
        case FieldKey::Socks4:
            return ProxyProtocol::Socks4;
        case FieldKey::Socks5:
            return ProxyProtocol::Socks5;
        default:
            return std::nullopt;
    }
}

void RecordFields::clear() {
    address.clear();
    proxy.clear();
    port.clear();
    hasPort = false;
    names.clear();
    flags.clear();
    credentials = false;
}

void RecordFields::set(FieldKey key, std::string_view value, bool isTrue) {
    const std::string_view v = trimBlank(value);
    if (v.size() > kFieldBytes)
        return;
    switch (key) {
        case FieldKey::Address:
            address.assign(v);
            break;
        case FieldKey::Proxy:
            proxy.assign(v);
            break;
        case FieldKey::Port:
            port.assign(v);
            hasPort = true;
            break;
        case FieldKey::Protocol:
            names.addWords(v);
            break;
        case FieldKey::Http:
        case FieldKey::Https:
        case FieldKey::Socks4:
        case FieldKey::Socks5:
            if (isTrue || isTruthy(v))
                flags.add(*protocolOfKey(key));
            break;
        case FieldKey::Credential:
            credentials = credentials || !v.empty();
            break;
        default:
            break;
    }
}

bool RecordFields::finish(RowFilter& filter, std::optional<ProxyProtocol> inherited) const {
    AddressText a = parseAddressText(address);
    const AddressText viaProxy = parseAddressText(proxy);
    if (a.kind == AddressText::None)
        a = viaProxy;
    if (a.kind == AddressText::Credentials) {
        filter.credentials();
        return true;
    }
    if (a.kind != AddressText::Address)
        return false;
    const std::string_view p = hasPort && !port.empty() ? std::string_view(port) : a.port;
    if (p.empty() && !hasPort)
        return false;
    if (credentials) {
        filter.credentials();
        return true;
    }
    const auto scheme = a.scheme ? a.scheme : viaProxy.scheme;
    auto protocol = rowProtocol(names, scheme, flags);
    filter.entry(a.ip, p, protocol ? protocol : inherited);
    return true;
}

bool readAddressEntry(std::string_view text, std::optional<ProxyProtocol> listProtocol,
                      const ProtocolSet& names, const ProtocolSet& flags, RowFilter& filter) {
    const AddressText a = parseAddressText(text);
    if (a.kind == AddressText::Credentials) {
        filter.credentials();
        return true;
    }
    if (a.kind != AddressText::Address || a.port.empty())
        return false;
    auto protocol = rowProtocol(names, a.scheme, flags);
    filter.entry(a.ip, a.port, protocol ? protocol : listProtocol);
    return true;
}

}  // namespace vorsa::listreader
