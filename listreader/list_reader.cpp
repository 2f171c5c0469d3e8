#include "listreader/list_reader.h"

#include "listreader/address_text.h"
#include "listreader/json_list.h"
#include "listreader/line_rules.h"
#include "listreader/markup_lists.h"
#include "listreader/proxy_list_lines.h"
#include "listreader/row_filter.h"
#include "platform/text_lines.h"

namespace vorsa {

using namespace listreader;

namespace {

// Lines from the top of a text that decide between Csv, Lines and Pattern.
constexpr int kHeaderLines = 5;

char lowerChar(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool startsWithNoCase(std::string_view text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size())
        return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i)
        if (lowerChar(text[i]) != lowerPrefix[i])
            return false;
    return true;
}

bool containsNoCase(std::string_view text, std::string_view lowerWord) {
    for (std::size_t i = 0; i + lowerWord.size() <= text.size(); ++i)
        if (startsWithNoCase(text.substr(i), lowerWord))
            return true;
    return false;
}

// The complete lines of a shape guess's view: a line the size limit cut is left out.
std::string_view completeLines(std::string_view text) {
    if (text.size() < kListShapePrefix)
        return text;
    const std::string_view view = text.substr(0, kListShapePrefix);
    const std::size_t end = view.find_last_of("\r\n");
    return end == std::string_view::npos ? std::string_view() : view.substr(0, end + 1);
}

std::string_view skipBomAndSpace(std::string_view s) {
    if (s.starts_with("\xEF\xBB\xBF"))
        s.remove_prefix(3);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' ||
                          s.front() == '\n' || s.front() == '\f' || s.front() == '\v'))
        s.remove_prefix(1);
    return s;
}

// The first line is one whole object and the next line that says something opens another.
bool looksLikeJsonLines(std::string_view lines) {
    int seen = 0;
    bool yes = false;
    bool done = false;
    forEachLine(skipBomAndSpace(lines), [&](std::string_view line) {
        if (done)
            return;
        const std::string_view t = trimBlank(line);
        if (t.empty())
            return;
        if (seen++ == 0) {
            done = !(t.front() == '{' && t.back() == '}');
        } else {
            yes = t.front() == '{';
            done = true;
        }
    });
    return yes;
}

bool looksLikeHtml(std::string_view head) {
    for (const std::string_view tag : {"<!doctype html", "<html", "<head", "<body", "<table", "<tr",
                                       "<td", "<div", "<p>", "<br"})
        if (containsNoCase(head, tag))
            return true;
    return false;
}

// Csv, Lines or Pattern, from the lines that say something.
ListShape lineShapeOf(std::string_view lines) {
    long long said = 0;
    long long listed = 0;
    bool csv = false;
    bool first = true;
    std::vector<std::string> cells;
    forEachLine(lines, [&](std::string_view line) {
        const LineLook look = lookOfLine(line, first);
        first = false;
        if (look == LineLook::Blank || look == LineLook::Comment)
            return;
        ++said;
        if (said <= kHeaderLines && !csv && csvHeader(line, cells))
            csv = true;
        if (look == LineLook::ListLine)
            ++listed;
    });
    if (csv)
        return ListShape::Csv;
    if (listed > 0 && 2 * listed >= said)
        return ListShape::Lines;
    return ListShape::Pattern;
}

ListReadStats readLines(std::string_view text, ListShape shape, const ListOrigin& origin,
                        const ListRowSink& emit) {
    if (shape == ListShape::Pattern) {
        // The pattern never spans a line end, so one pass over the text finds what a pass
        // per line finds.
        ListReadStats stats;
        const ListPolicy policy = ListPolicy::of(origin);
        RowFilter filter(policy, stats, emit);
        readPattern(text, filter);
        return stats;
    }
    ProxyListLines lines(shape, origin);
    forEachLine(text, [&](std::string_view line) { lines.line(line, emit); });
    return lines.stats();
}

}  // namespace

std::string_view listShapeName(ListShape shape) {
    switch (shape) {
        case ListShape::Pattern:
            return "pattern";
        case ListShape::Lines:
            return "lines";
        case ListShape::Json:
            return "json";
        case ListShape::JsonLines:
            return "json-lines";
        case ListShape::Csv:
            return "csv";
        case ListShape::HtmlTable:
            return "html-table";
        case ListShape::MarkdownTable:
            return "markdown-table";
        case ListShape::Xml:
            return "xml";
    }
    return "pattern";
}

bool isLineShape(ListShape shape) {
    return shape == ListShape::Pattern || shape == ListShape::Lines || shape == ListShape::Csv ||
           shape == ListShape::JsonLines;
}

ListShape guessListShape(std::string_view text) {
    const std::string_view head = skipBomAndSpace(text.substr(0, kListShapePrefix));
    const std::string_view lines = completeLines(text);
    if (head.empty())
        return ListShape::Pattern;
    if (head.front() == '{' || head.front() == '[')
        return looksLikeJsonLines(lines) ? ListShape::JsonLines : ListShape::Json;
    if (hasMarkdownListHeader(lines))
        return ListShape::MarkdownTable;
    if (head.front() == '<')
        return looksLikeHtml(head) ? ListShape::HtmlTable : ListShape::Xml;
    return lineShapeOf(lines);
}

ListReadStats readProxyList(std::string_view text, const ListOrigin& origin,
                            const ListRowSink& emit) {
    const ListShape shape = guessListShape(text);
    if (isLineShape(shape))
        return readLines(text, shape, origin, emit);
    ListReadStats stats;
    stats.shape = shape;
    const ListPolicy policy = ListPolicy::of(origin);
    RowFilter filter(policy, stats, emit);
    switch (shape) {
        case ListShape::Json:
            readJsonList(text, filter);
            break;
        case ListShape::HtmlTable:
            readHtmlTables(text, filter);
            break;
        case ListShape::MarkdownTable:
            readMarkdownTables(text, filter);
            break;
        case ListShape::Xml:
            readXmlList(text, filter);
            break;
        default:
            break;
    }
    if (filter.entries() > 0)
        return stats;
    // Nothing recognised (nothing handed on either): the text is read as lines are.
    return readLines(text, lineShapeOf(completeLines(text)), origin, emit);
}

bool isNonPublicIPv4(std::string_view q) {
    if (!isQuadShaped(q))
        return false;
    unsigned octet[4] = {};
    std::size_t i = 0;
    for (unsigned& value : octet) {
        const std::size_t start = i;
        while (i < q.size() && q[i] != '.') {
            value = std::min(value * 10 + static_cast<unsigned>(q[i] - '0'), 1000u);
            ++i;
        }
        if (i - start > 1 && q[start] == '0')
            return true;  // 010.0.0.1 may be read as octal: it could be anything
        ++i;
    }
    const unsigned a = octet[0];
    const unsigned b = octet[1];
    return a == 0 || a == 10 || a == 127 || a >= 224 || (a == 100 && b >= 64 && b <= 127) ||
           (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

bool originMayListNonPublic(const ListOrigin& origin) {
    const std::string_view url = origin.url;
    if (url.empty() || startsWithNoCase(url, "file:"))
        return true;
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return false;
    std::string_view authority = url.substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) {
        const std::string host = lowerAscii(authority.substr(1, authority.find(']') - 1));
        return host == "::1" || host == "0:0:0:0:0:0:0:1";
    }
    std::string host = lowerAscii(authority.substr(0, authority.find(':')));
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    return host == "localhost" || isNonPublicIPv4(host);
}

namespace {

std::optional<ProxyProtocol> socksNamed(std::string_view lowerText) {
    if (lowerText.find("socks5") != std::string_view::npos)
        return ProxyProtocol::Socks5;
    if (lowerText.find("socks4") != std::string_view::npos)
        return ProxyProtocol::Socks4;
    if (lowerText.find("socks") != std::string_view::npos)
        return ProxyProtocol::Socks5;
    return std::nullopt;
}

}  // namespace

std::optional<ProxyProtocol> protocolOfListName(const ListOrigin& origin) {
    std::string_view rest = origin.url;
    rest = rest.substr(0, rest.find('#'));
    if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest.remove_prefix(scheme + 3);
        const std::size_t slash = rest.find_first_of("/?");
        if (slash == std::string_view::npos)
            return std::nullopt;  // no path: the host's name is no list's name
        rest.remove_prefix(slash);
    }
    const std::string_view path = rest.substr(0, rest.find('?'));
    const std::string file = lowerAscii(path.substr(path.rfind('/') + 1));
    if (auto named = socksNamed(file))
        return named;
    // A file named for HTTP lists HTTP proxies, whatever folder it lies in; otherwise the
    // folders and the query may say it ("socks5_list/proxy.txt", "?protocol=socks4").
    if (file.find("http") != std::string::npos)
        return std::nullopt;
    return socksNamed(lowerAscii(rest));
}

}  // namespace vorsa
