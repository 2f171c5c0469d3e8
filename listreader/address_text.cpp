#include "listreader/address_text.h"

namespace vorsa::listreader {

namespace {

bool isBlankByte(unsigned char c) {
    return c <= ' ' || c == 0x7F;
}

bool equalsLower(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i])
            return false;
    }
    return true;
}

bool isAlnum(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

bool allDigits(std::string_view s) {
    if (s.empty())
        return false;
    for (const char c : s)
        if (!isDigit(c))
            return false;
    return true;
}

std::string_view trimBlank(std::string_view s) {
    for (;;) {
        if (!s.empty() && isBlankByte(static_cast<unsigned char>(s.front())))
            s.remove_prefix(1);
        else if (s.size() >= 2 && s[0] == '\xC2' && s[1] == '\xA0')
            s.remove_prefix(2);
        else
            break;
    }
    for (;;) {
        if (!s.empty() && isBlankByte(static_cast<unsigned char>(s.back())))
            s.remove_suffix(1);
        else if (s.size() >= 2 && s[s.size() - 2] == '\xC2' && s.back() == '\xA0')
            s.remove_suffix(2);
        else
            break;
    }
    return s;
}

bool patternMatchAt(std::string_view text, std::size_t pos, PatternMatch& match) {
    const std::size_t n = text.size();
    std::size_t i = pos;
    std::size_t colon = 0;
    for (int group = 0; group < 4; ++group) {
        const std::size_t start = i;
        while (i < n && isDigit(text[i]))
            ++i;
        if (i == start || i >= n || text[i] != (group < 3 ? '.' : ':'))
            return false;
        if (group == 3)
            colon = i;
        ++i;
    }
    const std::size_t portStart = i;
    while (i < n && isDigit(text[i]))
        ++i;
    if (i == portStart)
        return false;
    match = {pos, colon, i};
    return true;
}

bool isQuadShaped(std::string_view s) {
    int groups = 0;
    std::size_t i = 0;
    const std::size_t n = s.size();
    for (;;) {
        const std::size_t start = i;
        while (i < n && isDigit(s[i]))
            ++i;
        if (i == start)
            return false;
        ++groups;
        if (i == n)
            return groups == 4;
        if (s[i] != '.' || groups == 4)
            return false;
        ++i;
    }
}

bool isCanonicalQuad(std::string_view s) {
    if (!isQuadShaped(s))
        return false;
    std::size_t i = 0;
    while (i <= s.size()) {
        std::size_t dot = s.find('.', i);
        if (dot == std::string_view::npos)
            dot = s.size();
        const std::string_view part = s.substr(i, dot - i);
        if (part.size() > 3 || (part.size() > 1 && part[0] == '0'))
            return false;
        int value = 0;
        for (const char c : part)
            value = value * 10 + (c - '0');
        if (value > 255)
            return false;
        i = dot + 1;
    }
    return true;
}

std::optional<std::string> portText(std::string_view s) {
    if (!allDigits(s))
        return std::nullopt;
    while (s.size() > 1 && s.front() == '0')
        s.remove_prefix(1);
    if (s.size() > 5)
        return std::nullopt;
    int value = 0;
    for (const char c : s)
        value = value * 10 + (c - '0');
    if (value < 1 || value > 65535)
        return std::nullopt;
    return std::string(s);
}

AddressText parseAddressText(std::string_view text) {
    AddressText out;
    std::string_view s = trimBlank(text);
    const std::size_t sep = s.find("://");
    if (sep != std::string_view::npos && sep > 0 && sep <= 10) {
        out.scheme = protocolOfScheme(s.substr(0, sep));
        if (!out.scheme)
            return out;  // ftp://, vmess://: no proxy of ours
        s.remove_prefix(sep + 3);
    }
    // Anything after the host and port: a path, or more after a blank or a separator.
    const std::size_t stop = s.find_first_of("/ \t,;|");
    if (stop != std::string_view::npos)
        s = s.substr(0, stop);
    const std::size_t at = s.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view host = s.substr(at + 1);
        const std::size_t colon = host.find(':');
        if (at > 0 && colon != std::string_view::npos && colon > 0 &&
            allDigits(host.substr(colon + 1)))
            out.kind = AddressText::Credentials;
        return out;
    }
    std::string_view fields[5];
    std::size_t count = 0;
    for (std::size_t i = 0; count < 5;) {
        const std::size_t colon = s.find(':', i);
        fields[count++] = s.substr(i, colon == std::string_view::npos ? s.npos : colon - i);
        if (colon == std::string_view::npos)
            break;
        i = colon + 1;
    }
    if (count == 4 && !fields[2].empty() && !fields[3].empty() && isQuadShaped(fields[0]) &&
        allDigits(fields[1])) {
        out.kind = AddressText::Credentials;  // ip:port:user:pass
        return out;
    }
    if (count == 4 && !fields[0].empty() && !fields[1].empty() && isQuadShaped(fields[2]) &&
        allDigits(fields[3])) {
        out.kind = AddressText::Credentials;  // user:pass:ip:port
        return out;
    }
    if (count > 2 || !isQuadShaped(fields[0]))
        return out;
    if (count == 2 && !allDigits(fields[1]))
        return out;
    out.kind = AddressText::Address;
    out.ip = fields[0];
    if (count == 2)
        out.port = fields[1];
    return out;
}

std::optional<ProxyProtocol> protocolOfName(std::string_view word) {
    if (word.size() < 4 || word.size() > 7)
        return std::nullopt;
    return protocolOfScheme(word);
}

void ProtocolSet::addWords(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        while (i < n && !isAlnum(text[i]))
            ++i;
        const std::size_t start = i;
        while (i < n && isAlnum(text[i]))
            ++i;
        if (i > start)
            if (const auto p = protocolOfName(text.substr(start, i - start)))
                add(*p);
    }
}

std::optional<ProxyProtocol> ProtocolSet::preferred() const {
    if (has(ProxyProtocol::Https))
        return ProxyProtocol::Https;
    if (has(ProxyProtocol::Http))
        return ProxyProtocol::Http;
    if (has(ProxyProtocol::Socks5))
        return ProxyProtocol::Socks5;
    if (has(ProxyProtocol::Socks4))
        return ProxyProtocol::Socks4;
    return std::nullopt;
}

bool isTruthy(std::string_view value) {
    const std::string_view v = trimBlank(value);
    static constexpr std::string_view kYes[] = {
        "yes",          "y", "true", "1", "+",
        "\xE2\x9C\x93",  // ✓
        "\xE2\x9C\x94",  // ✔
        "\xE2\x88\x9A",  // √ in UTF-8
        "\xA1\xCC",      // √ in GBK
        "\xE6\x98\xAF",  // 是 in UTF-8
        "\xCA\xC7",      // 是 in GBK
    };
    for (const std::string_view yes : kYes)
        if (equalsLower(v, yes))
            return true;
    return false;
}

std::optional<ProxyProtocol> rowProtocol(const ProtocolSet& names,
                                         std::optional<ProxyProtocol> scheme,
                                         const ProtocolSet& flags) {
    std::optional<ProxyProtocol> p = names.preferred();
    if (!p)
        p = scheme;
    if (!p)
        return flags.preferred();
    if (*p == ProxyProtocol::Http && flags.has(ProxyProtocol::Https))
        return ProxyProtocol::Https;
    return p;
}

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace vorsa::listreader
