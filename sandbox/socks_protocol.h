#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The server side of SOCKS4, SOCKS4a and SOCKS5 (no authentication) as byte parsers and reply
// builders, kept apart from the sockets so that any bytes can be fed to them.
namespace vorsa::sandbox::socks {

enum class Parse {
    NeedMore,  // the message is not complete yet
    Bad,       // not this protocol, or over its limits: close without a reply
    Done,
};

struct Request {
    int command = 0;      // 1 CONNECT, 2 BIND, 3 UDP ASSOCIATE (SOCKS5 only)
    int addressType = 0;  // SOCKS5: 1 IPv4, 3 name, 4 IPv6, anything else as sent
    std::string host;     // "127.0.0.1", or the name a SOCKS4a / SOCKS5 client sent
    std::uint16_t port = 0;
    std::size_t length = 0;  // bytes the request took; what follows is tunnel data
};

// SOCKS4 reply codes.
constexpr std::uint8_t kSocks4Granted = 0x5A;
constexpr std::uint8_t kSocks4Rejected = 0x5B;

// SOCKS5 reply codes.
constexpr std::uint8_t kSucceeded = 0x00;
constexpr std::uint8_t kGeneralFailure = 0x01;
constexpr std::uint8_t kNotAllowed = 0x02;
constexpr std::uint8_t kHostUnreachable = 0x04;
constexpr std::uint8_t kConnectionRefused = 0x05;
constexpr std::uint8_t kCommandNotSupported = 0x07;
constexpr std::uint8_t kAddressTypeNotSupported = 0x08;

// VN CD DSTPORT DSTIP USERID NUL, and for 4a (DSTIP 0.0.0.x, x != 0) HOST NUL after it.
Parse parseSocks4(std::string_view in, Request& out);

// VER NMETHODS METHODS: noAuth tells whether method 0 (no authentication) was offered.
Parse parseGreeting(std::string_view in, bool& noAuth, std::size_t& length);

// VER CMD RSV ATYP DST.ADDR DST.PORT. An address type this server does not know ends the
// request after its fourth byte (Done, with that addressType), since its length is unknown.
Parse parseSocks5(std::string_view in, Request& out);

// 8 bytes: 0, code, port, address (both informational for the client).
std::string socks4Reply(std::uint8_t code, std::uint16_t port = 0, std::uint32_t address = 0);

// VER REP RSV ATYP=1 BND.ADDR BND.PORT; address and port in host byte order.
std::string socks5Reply(std::uint8_t code, std::uint32_t address = 0, std::uint16_t port = 0);

}  // namespace vorsa::sandbox::socks
