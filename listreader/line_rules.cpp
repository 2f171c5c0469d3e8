#include "listreader/line_rules.h"

namespace vorsa::listreader {

namespace {

constexpr std::size_t kCellBytes = 256;
constexpr std::size_t kMaxCells = 128;
constexpr std::size_t kLongestHeaderLine = 1024;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isFieldSeparator(char c) {
    return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '|' || c == '\r' || c == '\n';
}

struct LineRecord {
    enum Kind { None, Credentials, AtMatch, Separate };
    Kind kind = None;
    std::size_t at = 0;  // AtMatch: where its pattern find begins
    std::optional<ProxyProtocol> scheme;
    std::string_view ip, port;  // Separate
    // Where the words after the record begin; npos where they are no words of it
    // ("1.2.3.4:80<br>", "1.2.3.4:80:extra").
    std::size_t rest = std::string_view::npos;
};

// What the first word of a line is: "scheme://ip:port", "ip:port", "ip port" (blanks or one
// of , ; | between), or a word with credentials.
LineRecord analyse(std::string_view line, std::size_t start) {
    LineRecord r;
    const std::string_view t = line.substr(start);
    const std::string_view word = t.substr(0, t.find_first_of(" \t"));
    if (parseAddressText(word).kind == AddressText::Credentials) {
        r.kind = LineRecord::Credentials;
        return r;
    }
    PatternMatch m;
    const std::size_t sep = word.find("://");
    if (sep != std::string_view::npos) {
        const auto scheme = protocolOfScheme(word.substr(0, sep));
        if (scheme && patternMatchAt(line, start + sep + 3, m)) {
            r.kind = LineRecord::AtMatch;
            r.at = m.begin;
            r.scheme = scheme;
        }
        return r;
    }
    if (patternMatchAt(line, start, m)) {
        r.kind = LineRecord::AtMatch;
        r.at = m.begin;
        if (m.end == line.size() || isFieldSeparator(line[m.end]))
            r.rest = m.end;
        return r;
    }
    const std::size_t n = line.size();
    std::size_t i = start;
    while (i < n && (isDigit(line[i]) || line[i] == '.'))
        ++i;
    const std::string_view ip = line.substr(start, i - start);
    if (!isQuadShaped(ip))
        return r;
    std::size_t j = i;
    while (j < n && isBlank(line[j]))
        ++j;
    if (j < n && (line[j] == ',' || line[j] == ';' || line[j] == '|')) {
        ++j;
        while (j < n && isBlank(line[j]))
            ++j;
    }
    if (j == i)
        return r;
    std::size_t k = j;
    while (k < n && isDigit(line[k]))
        ++k;
    if (k == j || (k < n && !isFieldSeparator(line[k])))
        return r;
    r.kind = LineRecord::Separate;
    r.ip = ip;
    r.port = line.substr(j, k - j);
    r.rest = k;
    return r;
}

// spys-style flags: country, anonymity (N, A, H), "-S" for SSL, "!" for another outgoing
// address: "US-H", "AR-N-S!".
bool spysFlag(std::string_view w, bool& ssl) {
    auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    if (w.size() < 4 || !upper(w[0]) || !upper(w[1]) || w[2] != '-' ||
        (w[3] != 'N' && w[3] != 'A' && w[3] != 'H'))
        return false;
    const std::string_view tail = w.substr(4);
    if (tail.empty() || tail == "!") {
        ssl = false;
        return true;
    }
    if (tail == "-S" || tail == "-S!") {
        ssl = true;
        return true;
    }
    return false;
}

// The protocol the words after a record name: whole words ("socks5", "HTTP/HTTPS",
// "[https]") or a spys flag. Words that only contain a name ("https://...") say nothing.
std::optional<ProxyProtocol> wordsProtocol(std::string_view rest) {
    ProtocolSet found;
    std::size_t i = 0;
    const std::size_t n = rest.size();
    while (i < n) {
        while (i < n && isFieldSeparator(rest[i]))
            ++i;
        const std::size_t start = i;
        while (i < n && !isFieldSeparator(rest[i]))
            ++i;
        std::string_view w = rest.substr(start, i - start);
        while (!w.empty() && std::string_view("()[]{}<>\"'").find(w.front()) != w.npos)
            w.remove_prefix(1);
        while (!w.empty() && std::string_view("()[]{}<>\"'").find(w.back()) != w.npos)
            w.remove_suffix(1);
        if (w.empty())
            continue;
        bool ssl = false;
        if (spysFlag(w, ssl)) {
            if (ssl)
                found.add(ProxyProtocol::Https);
            continue;
        }
        ProtocolSet parts;
        bool all = true;
        std::size_t p = 0;
        while (all && p <= w.size()) {
            std::size_t slash = w.find('/', p);
            if (slash == std::string_view::npos)
                slash = w.size();
            const auto protocol = protocolOfName(w.substr(p, slash - p));
            all = protocol.has_value();
            if (protocol)
                parts.add(*protocol);
            p = slash + 1;
        }
        if (all)
            for (const ProxyProtocol proto : {ProxyProtocol::Http, ProxyProtocol::Https,
                                              ProxyProtocol::Socks4, ProxyProtocol::Socks5})
                if (parts.has(proto))
                    found.add(proto);
    }
    return found.preferred();
}

}  // namespace

std::size_t contentStart(std::string_view line, bool firstLine) {
    std::size_t i = 0;
    if (firstLine && line.starts_with("\xEF\xBB\xBF"))
        i = 3;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    return i;
}

LineLook lookOfLine(std::string_view line, bool firstLine) {
    const std::size_t start = contentStart(line, firstLine);
    const std::string_view t = trimBlank(line.substr(start));
    if (t.empty())
        return LineLook::Blank;
    if (t.front() == '#' || t.front() == ';' || t.starts_with("//"))
        return LineLook::Comment;
    const LineRecord r = analyse(line, start);
    switch (r.kind) {
        case LineRecord::Credentials:
        case LineRecord::Separate:
            return LineLook::ListLine;
        case LineRecord::AtMatch:
            return r.scheme || r.rest != std::string_view::npos ? LineLook::ListLine
                                                                : LineLook::Other;
        default:
            return LineLook::Other;
    }
}

void readPattern(std::string_view text, RowFilter& filter) {
    forEachPatternMatch(text, [&](const PatternMatch& m) {
        filter.pattern(m.ip(text), m.port(text), std::nullopt);
    });
}

void readListLine(std::string_view line, bool firstLine, RowFilter& filter) {
    const LineRecord r = analyse(line, contentStart(line, firstLine));
    if (r.kind == LineRecord::Credentials) {
        filter.credentials();
        return;
    }
    // The words name the record's protocol only where no other address stands among them.
    int finds = 0;
    if (r.kind == LineRecord::Separate || (r.kind == LineRecord::AtMatch && !r.scheme))
        forEachPatternMatch(line, [&finds](const PatternMatch&) { return ++finds < 2; });
    std::optional<ProxyProtocol> protocol;
    if (r.kind == LineRecord::Separate) {
        filter.entry(r.ip, r.port, finds == 0 ? wordsProtocol(line.substr(r.rest)) : std::nullopt);
    } else if (r.kind == LineRecord::AtMatch) {
        protocol = r.scheme;
        if (!protocol && r.rest != std::string_view::npos && finds == 1)
            protocol = wordsProtocol(line.substr(r.rest));
    }
    forEachPatternMatch(line, [&](const PatternMatch& m) {
        filter.pattern(m.ip(line), m.port(line),
                       r.kind == LineRecord::AtMatch && m.begin == r.at ? protocol : std::nullopt);
    });
}

void splitCsv(std::string_view line, char delimiter, std::vector<std::string>& cells) {
    cells.clear();
    const std::size_t n = line.size();
    std::size_t i = 0;
    while (cells.size() < kMaxCells) {
        std::string& cell = cells.emplace_back();
        while (i < n && isBlank(line[i]) && line[i] != delimiter)
            ++i;
        if (i < n && line[i] == '"') {
            ++i;
            while (i < n) {
                if (line[i] == '"') {
                    if (i + 1 < n && line[i + 1] == '"') {
                        if (cell.size() <= kCellBytes)
                            cell += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (cell.size() <= kCellBytes)
                    cell += line[i];
                ++i;
            }
        }
        const std::size_t end = line.find(delimiter, i);
        const std::size_t stop = end == std::string_view::npos ? n : end;
        if (cell.empty() && stop > i)
            cell.assign(line.substr(i, std::min(stop - i, kCellBytes + 1)));
        if (cell.size() > kCellBytes)
            cell = "\x01";  // too long to be an address or a port, whatever it begins with
        if (end == std::string_view::npos)
            break;
        i = end + 1;
    }
}

std::optional<CsvLayout> csvHeader(std::string_view line, std::vector<std::string>& scratch) {
    if (line.size() > kLongestHeaderLine)
        return std::nullopt;
    // A line with an address in it ("1.2", "3.4") names no columns: most lines go no further.
    for (std::size_t i = 1; i + 1 < line.size(); ++i)
        if (line[i] == '.' && isDigit(line[i - 1]) && isDigit(line[i + 1]))
            return std::nullopt;
    for (const char delimiter : {'\t', ',', ';', '|'}) {
        if (line.find(delimiter) == std::string_view::npos)
            continue;
        splitCsv(line, delimiter, scratch);
        if (scratch.size() < 2)
            continue;
        if (auto layout = tableHeader(scratch))
            return CsvLayout{delimiter, std::move(*layout)};
    }
    return std::nullopt;
}

}  // namespace vorsa::listreader
