#include "proxy_protocol.h"

#include <string>

namespace vorsa {

namespace {

std::string upperTrimmed(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.remove_suffix(1);
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace

ProxyProtocol protocolOfCell(std::string_view cell) {
    const std::string name = upperTrimmed(cell);
    if (name == "HTTPS")
        return ProxyProtocol::Https;
    if (name == "SOCKS4" || name == "SOCKS4A")
        return ProxyProtocol::Socks4;
    if (name == "SOCKS5" || name == "SOCKS5H")
        return ProxyProtocol::Socks5;
    return ProxyProtocol::Http;
}

std::optional<ProxyProtocol> protocolOfScheme(std::string_view scheme) {
    if (scheme.find_first_of(" \t\r\n") != std::string_view::npos)
        return std::nullopt;
    const std::string name = upperTrimmed(scheme);
    if (name == "HTTP")
        return ProxyProtocol::Http;
    if (name == "HTTPS")
        return ProxyProtocol::Https;
    if (name == "SOCKS4" || name == "SOCKS4A")
        return ProxyProtocol::Socks4;
    if (name == "SOCKS5" || name == "SOCKS5H")
        return ProxyProtocol::Socks5;
    return std::nullopt;
}

std::string_view protocolName(ProxyProtocol protocol) {
    switch (protocol) {
        case ProxyProtocol::Https:
            return "HTTPS";
        case ProxyProtocol::Socks4:
            return "SOCKS4";
        case ProxyProtocol::Socks5:
            return "SOCKS5";
        case ProxyProtocol::Http:
            break;
    }
    return "HTTP";
}

std::string_view protocolScheme(ProxyProtocol protocol) {
    switch (protocol) {
        case ProxyProtocol::Https:
            return "https";
        case ProxyProtocol::Socks4:
            return "socks4";
        case ProxyProtocol::Socks5:
            return "socks5";
        case ProxyProtocol::Http:
            break;
    }
    return "http";
}

}  // namespace vorsa
