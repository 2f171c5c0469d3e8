#pragma once

// Addresses, ports and protocol names as the list reader meets them in any shape.
#include "platform/proxy_protocol.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace vorsa::listreader {

inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Non-empty and ASCII digits only.
bool allDigits(std::string_view s);

// ASCII blanks, control bytes and the no-break space (UTF-8 C2 A0) removed at both ends.
std::string_view trimBlank(std::string_view s);

// One find of the address:port pattern \d+\.\d+\.\d+\.\d+:\d+ (ASCII digits): the address
// is [begin, colon), the port (colon, end).
struct PatternMatch {
    std::size_t begin = 0;
    std::size_t colon = 0;
    std::size_t end = 0;

    std::string_view ip(std::string_view text) const { return text.substr(begin, colon - begin); }
    std::string_view port(std::string_view text) const {
        return text.substr(colon + 1, end - colon - 1);
    }
};

// The match that starts at pos, if there is one. Every digit run is taken whole, as the
// pattern's greedy \d+ takes it before a non-digit.
bool patternMatchAt(std::string_view text, std::size_t pos, PatternMatch& match);

// Every match of the pattern, leftmost first, each search going on right after the previous
// match. A try that fails skips the rest of its digit run: a try from inside the run would
// fail at the same place, so this finds what a backtracking search finds, in linear time.
// A visitor that returns bool stops the search by returning false.
template <typename Visit>
void forEachPatternMatch(std::string_view text, Visit&& visit) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        if (!isDigit(text[i])) {
            ++i;
            continue;
        }
        PatternMatch m;
        if (patternMatchAt(text, i, m)) {
            if constexpr (std::is_same_v<decltype(visit(m)), bool>) {
                if (!visit(m))
                    return;
            } else {
                visit(m);
            }
            i = m.end;
            continue;
        }
        while (i < n && isDigit(text[i]))
            ++i;
    }
}

// Four runs of ASCII digits joined by dots, nothing else.
bool isQuadShaped(std::string_view s);

// A dotted quad as a resolver reads it one way only: four numbers 0..255, no leading zero.
bool isCanonicalQuad(std::string_view s);

// A port 1..65535 written with ASCII digits, as its decimal text without leading zeros.
std::optional<std::string> portText(std::string_view s);

// An address as lists write it in a cell or a field: "1.2.3.4", "1.2.3.4:80",
// "socks5://1.2.3.4:80/". A text that carries credentials ("user:pass@1.2.3.4:80",
// "1.2.3.4:80:user:pass") is told apart: a record has no field for them.
struct AddressText {
    enum Kind { None, Address, Credentials };
    Kind kind = None;
    std::string_view ip;
    std::string_view port;  // empty when the text names none
    std::optional<ProxyProtocol> scheme;
};
AddressText parseAddressText(std::string_view text);

// "http", "https", "socks4", "socks4a", "socks5", "socks5h", ASCII case-insensitive.
std::optional<ProxyProtocol> protocolOfName(std::string_view word);

// The protocols a list names for one proxy, of which one is taken.
class ProtocolSet {
public:
    void add(ProxyProtocol protocol) { m_bits |= bit(protocol); }
    bool has(ProxyProtocol protocol) const { return (m_bits & bit(protocol)) != 0; }
    bool empty() const { return m_bits == 0; }
    void clear() { m_bits = 0; }

    // Every protocol name among the words of a field or cell ("HTTP", "http,https",
    // "HTTP/HTTPS"); other words are passed over.
    void addWords(std::string_view text);

    // An HTTP-family value wins, HTTPS over HTTP; else SOCKS5 over SOCKS4.
    std::optional<ProxyProtocol> preferred() const;

private:
    static unsigned bit(ProxyProtocol p) { return 1u << static_cast<unsigned>(p); }
    unsigned m_bits = 0;
};

// A cell or field that says yes: yes, y, true, 1, +, a tick (ASCII case-insensitive; the
// ticks and 是 in UTF-8 or GBK).
bool isTruthy(std::string_view value);

// One protocol from what a row says: its protocol names first, else the scheme of its
// address, else its per-protocol yes/no columns; a yes for HTTPS makes an HTTP row HTTPS.
std::optional<ProxyProtocol> rowProtocol(const ProtocolSet& names,
                                         std::optional<ProxyProtocol> scheme,
                                         const ProtocolSet& flags);

// ASCII letters lowered; other bytes unchanged.
std::string lowerAscii(std::string_view s);

}  // namespace vorsa::listreader
