#include "sandbox/socks_protocol.h"

namespace vorsa::sandbox::socks {

namespace {

// A user id or a host name longer than this is not a client we serve.
constexpr std::size_t kMaxField = 255;

std::uint8_t byteAt(std::string_view in, std::size_t i) {
    return static_cast<std::uint8_t>(in[i]);
}

std::uint16_t portAt(std::string_view in, std::size_t i) {
    return std::uint16_t(byteAt(in, i) << 8 | byteAt(in, i + 1));
}

std::string dotted(std::string_view in, std::size_t i) {
    return std::to_string(byteAt(in, i)) + "." + std::to_string(byteAt(in, i + 1)) + "." +
           std::to_string(byteAt(in, i + 2)) + "." + std::to_string(byteAt(in, i + 3));
}

// The NUL-terminated field starting at pos: its end, npos while incomplete, or Bad when it
// grows past the limit.
Parse field(std::string_view in, std::size_t pos, std::size_t& end) {
    end = in.find('\0', pos);
    if (end == std::string_view::npos)
        return in.size() - pos > kMaxField ? Parse::Bad : Parse::NeedMore;
    return end - pos > kMaxField ? Parse::Bad : Parse::Done;
}

}  // namespace

Parse parseSocks4(std::string_view in, Request& out) {
    if (in.empty())
        return Parse::NeedMore;
    if (byteAt(in, 0) != 4)
        return Parse::Bad;
    if (in.size() < 9)
        return Parse::NeedMore;
    out.command = byteAt(in, 1);
    out.addressType = 1;
    out.port = portAt(in, 2);
    std::size_t userEnd = 0;
    Parse p = field(in, 8, userEnd);
    if (p != Parse::Done)
        return p;
    const bool named =
        byteAt(in, 4) == 0 && byteAt(in, 5) == 0 && byteAt(in, 6) == 0 && byteAt(in, 7) != 0;
    if (!named) {
        out.host = dotted(in, 4);
        out.length = userEnd + 1;
        return Parse::Done;
    }
    std::size_t hostEnd = 0;
    p = field(in, userEnd + 1, hostEnd);
    if (p != Parse::Done)
        return p;
    out.addressType = 3;
    out.host = std::string(in.substr(userEnd + 1, hostEnd - userEnd - 1));
    out.length = hostEnd + 1;
    return Parse::Done;
}

Parse parseGreeting(std::string_view in, bool& noAuth, std::size_t& length) {
    if (in.empty())
        return Parse::NeedMore;
    if (byteAt(in, 0) != 5)
        return Parse::Bad;
    if (in.size() < 2)
        return Parse::NeedMore;
    const std::size_t methods = byteAt(in, 1);
    if (methods == 0)
        return Parse::Bad;
    if (in.size() < 2 + methods)
        return Parse::NeedMore;
    noAuth = in.substr(2, methods).find('\0') != std::string_view::npos;
    length = 2 + methods;
    return Parse::Done;
}

Parse parseSocks5(std::string_view in, Request& out) {
    if (in.empty())
        return Parse::NeedMore;
    if (byteAt(in, 0) != 5)
        return Parse::Bad;
    if (in.size() < 4)
        return Parse::NeedMore;
    out.command = byteAt(in, 1);
    out.addressType = byteAt(in, 3);
    switch (out.addressType) {
        case 1:
            if (in.size() < 10)
                return Parse::NeedMore;
            out.host = dotted(in, 4);
            out.port = portAt(in, 8);
            out.length = 10;
            return Parse::Done;
        case 3: {
            if (in.size() < 5)
                return Parse::NeedMore;
            const std::size_t n = byteAt(in, 4);
            if (in.size() < 5 + n + 2)
                return Parse::NeedMore;
            out.host = std::string(in.substr(5, n));
            out.port = portAt(in, 5 + n);
            out.length = 5 + n + 2;
            return Parse::Done;
        }
        case 4:
            if (in.size() < 22)
                return Parse::NeedMore;
            out.host.clear();  // never connected to: IPv6 gets a failure reply
            out.port = portAt(in, 20);
            out.length = 22;
            return Parse::Done;
        default:
            out.host.clear();
            out.length = 4;
            return Parse::Done;
    }
}

std::string socks4Reply(std::uint8_t code, std::uint16_t port, std::uint32_t address) {
    std::string r(8, '\0');
    r[1] = char(code);
    r[2] = char(port >> 8);
    r[3] = char(port & 0xFF);
    for (int i = 0; i < 4; ++i)
        r[4 + i] = char((address >> (24 - 8 * i)) & 0xFF);
    return r;
}

std::string socks5Reply(std::uint8_t code, std::uint32_t address, std::uint16_t port) {
    std::string r(10, '\0');
    r[0] = 5;
    r[1] = char(code);
    r[3] = 1;
    for (int i = 0; i < 4; ++i)
        r[4 + i] = char((address >> (24 - 8 * i)) & 0xFF);
    r[8] = char(port >> 8);
    r[9] = char(port & 0xFF);
    return r;
}

}  // namespace vorsa::sandbox::socks
