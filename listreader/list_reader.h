#pragma once

// One reader for the proxy lists people publish. Pure functions of their arguments, safe to
// call from any number of threads at once; texts are bytes (GBK, UTF-8 or anything else).
//
// Shapes. guessListShape looks at the first kListShapePrefix bytes:
//   '{' or '[' first           Json (a JSON value, or several one after another), or
//                              JsonLines when the first line is a whole object and the
//                              next line opens another
//   a Markdown table naming an address column                     MarkdownTable
//   '<' first                  HtmlTable for an HTML page, else Xml
//   a CSV/TSV header (delimiter tab , ; or |) naming the address and the port among the
//   first five lines that say something                            Csv
//   at least half of those lines are list lines (below)            Lines
//   anything else                                                  Pattern
// Json, MarkdownTable, HtmlTable and Xml are read whole; they win when they recognise at least
// one entry (an address of four digit groups with a port, even one skipped below), and then
// nothing outside their records is read. A record cut off by the end of the text is no row.
// Otherwise, and for the line shapes, the text is read line by line: Pattern lines as the
// address:port pattern reads them (exactly the old custom-URL search), list lines (Lines,
// Csv, JsonLines) by the list rules:
//   - a JSON object or array on a line is read as JSON, alone;
//   - after a CSV/TSV header, a line that gives an entry by its columns gives only that;
//   - a line whose first word carries credentials is skipped and counted;
//   - otherwise every pattern find of the line, as the pattern gives it, and besides:
//     "scheme://ip:port" gives the first its protocol, "ip:port" followed by protocol words
//     or a spys flag ("US-H-S": -S is HTTPS) too, and "ip port [words]" (blanks or one of
//     , ; | between) is a row of its own before them.
//   So a plain ip:port list gives the pattern's rows, maybe with a protocol.
//
// Protocols: what the row says (scheme, column, field, type cell; of several names an HTTP one
// wins, HTTPS over HTTP, else SOCKS5 over SOCKS4), else what the list's own name says (see
// protocolOfListName), else nothing.
//
// Rows of the structured shapes need a valid dotted quad (0..255, no leading zeros) and a
// port 1..65535, else they are counted as invalid; the pattern's rows are taken as found.
// An address in a non-public range is taken only from a local file or from a page whose own
// host is non-public or localhost, in every shape; otherwise it is counted.
#include "platform/proxy_protocol.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorsa {

struct ListedProxy {
    std::string ip;
    std::string port;
    std::optional<ProxyProtocol> protocol;  // what the list states; nullopt when it states nothing

    bool operator==(const ListedProxy&) const = default;
};

enum class ListShape { Pattern, Lines, Json, JsonLines, Csv, HtmlTable, MarkdownTable, Xml };

std::string_view listShapeName(ListShape shape);

// Line shapes can be read a line at a time (ProxyListLines); the others need the whole text.
bool isLineShape(ListShape shape);

struct ListReadStats {
    ListShape shape = ListShape::Pattern;
    long long rows = 0;                // handed on
    long long credentialsSkipped = 0;  // entries that carry a user name or password
    long long nonPublicSkipped = 0;    // non-public addresses from a public page
    long long invalidSkipped = 0;      // structured entries with a bad address or port
};

// Where a text comes from: the page's URL, or "" (or a file: URL) for a local file or stdin.
struct ListOrigin {
    std::string url;
};

using ListRowSink = std::function<void(const ListedProxy&)>;

// How much of a text the shape is guessed from.
inline constexpr std::size_t kListShapePrefix = std::size_t{64} << 10;

// The shape of a text from its first kListShapePrefix bytes. Pass that much, or the whole
// text when it is shorter: a line cut by the limit is not looked at.
ListShape guessListShape(std::string_view text);

// Every proxy of a whole text, handed to emit in document order.
ListReadStats readProxyList(std::string_view text, const ListOrigin& origin,
                            const ListRowSink& emit);

// 0/8, 10/8, 100.64/10, 127/8, 169.254/16, 172.16/12, 192.168/16, 224/4 and above, and any
// address with a leading zero in a group (a resolver may read it as octal). False for a text
// that is no dotted quad.
bool isNonPublicIPv4(std::string_view dottedQuad);

// A local file, or a page whose own host is non-public, "localhost" or [::1]. Host names are
// never resolved: any other name is public.
bool originMayListNonPublic(const ListOrigin& origin);

// What a list's own name says: the last segment of the URL's path containing "socks5" gives
// SOCKS5, "socks4" SOCKS4, "socks" SOCKS5 (ASCII case-insensitive); a last segment that names
// http says nothing; else the rest of the path and the query are read the same way
// (".../socks5_list/proxy.txt", "?protocol=socks4"); else nothing.
std::optional<ProxyProtocol> protocolOfListName(const ListOrigin& origin);

}  // namespace vorsa
