#pragma once

#include <optional>
#include <string_view>

namespace vorsa {

// What kind of proxy a row is: the "协议" cell as data. A cell that names no proxy protocol
// (empty, or a list site's own type text) is an HTTP proxy, as every row was before lists
// said otherwise. HTTPS is an HTTP proxy that also tunnels TLS (CONNECT).
enum class ProxyProtocol { Http, Https, Socks4, Socks5 };

// The protocol a "协议" cell names, ASCII case-insensitive after trimming: "HTTPS",
// "SOCKS4"/"SOCKS4A", "SOCKS5"/"SOCKS5H"; anything else is Http.
ProxyProtocol protocolOfCell(std::string_view cell);

// The protocol a URL scheme names ("http", "https", "socks4", "socks4a", "socks5",
// "socks5h"; ASCII case-insensitive, without "://"); nullopt for any other scheme.
std::optional<ProxyProtocol> protocolOfScheme(std::string_view scheme);

// "HTTP", "HTTPS", "SOCKS4", "SOCKS5": what a row's "协议" cell holds for it.
std::string_view protocolName(ProxyProtocol protocol);

// "http", "https", "socks4", "socks5": the scheme written before an address of that kind.
std::string_view protocolScheme(ProxyProtocol protocol);

inline bool isSocks(ProxyProtocol protocol) {
    return protocol == ProxyProtocol::Socks4 || protocol == ProxyProtocol::Socks5;
}

}  // namespace vorsa
