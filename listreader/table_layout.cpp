#include "listreader/table_layout.h"

#include "listreader/address_text.h"

#include <string_view>

namespace vorsa::listreader {

namespace {

// Header words, written as the normalised cell (see normalisedHeader). The Chinese ones come
// twice, GBK first, then UTF-8, since pages come in either.
#define DAILI_GBK "\xB4\xFA\xC0\xED"            /* 代理 */
#define DAILI_UTF8 "\xE4\xBB\xA3\xE7\x90\x86"   /* 代理 */
#define DIZHI_GBK "\xB5\xD8\xD6\xB7"            /* 地址 */
#define DIZHI_UTF8 "\xE5\x9C\xB0\xE5\x9D\x80"   /* 地址 */
#define DUANKOU_GBK "\xB6\xCB\xBF\xDA"          /* 端口 */
#define DUANKOU_UTF8 "\xE7\xAB\xAF\xE5\x8F\xA3" /* 端口 */
#define LEIXING_GBK "\xC0\xE0\xD0\xCD"          /* 类型 */
#define LEIXING_UTF8 "\xE7\xB1\xBB\xE5\x9E\x8B" /* 类型 */
#define XIEYI_GBK "\xD0\xAD\xD2\xE9"            /* 协议 */
#define XIEYI_UTF8 "\xE5\x8D\x8F\xE8\xAE\xAE"   /* 协议 */

struct HeaderWord {
    std::string_view word;
    ColumnRole role;
};

constexpr HeaderWord kHeaderWords[] = {
    {"ip", ColumnRole::Address},
    {"ip address", ColumnRole::Address},
    {"ipaddress", ColumnRole::Address},
    {"ip addr", ColumnRole::Address},
    {"host", ColumnRole::Address},
    {"hostname", ColumnRole::Address},
    {"address", ColumnRole::Address},
    {"ip" DIZHI_GBK, ColumnRole::Address},
    {"ip" DIZHI_UTF8, ColumnRole::Address},
    {DAILI_GBK "ip", ColumnRole::Address},
    {DAILI_UTF8 "ip", ColumnRole::Address},
    {DAILI_GBK "ip" DIZHI_GBK, ColumnRole::Address},
    {DAILI_UTF8 "ip" DIZHI_UTF8, ColumnRole::Address},
    {DAILI_GBK DIZHI_GBK, ColumnRole::Address},
    {DAILI_UTF8 DIZHI_UTF8, ColumnRole::Address},
    {"\xB7\xFE\xCE\xF1\xC6\xF7" DIZHI_GBK, ColumnRole::Address},               // 服务器地址
    {"\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8" DIZHI_UTF8, ColumnRole::Address},  // 服务器地址
    {"proxy", ColumnRole::AddressPort},
    {"proxies", ColumnRole::AddressPort},
    {"ip:port", ColumnRole::AddressPort},
    {"ip port", ColumnRole::AddressPort},
    {"host:port", ColumnRole::AddressPort},
    {"proxy:port", ColumnRole::AddressPort},
    {"ip:" DUANKOU_GBK, ColumnRole::AddressPort},
    {"ip:" DUANKOU_UTF8, ColumnRole::AddressPort},
    {DAILI_GBK, ColumnRole::AddressPort},
    {DAILI_UTF8, ColumnRole::AddressPort},
    {"port", ColumnRole::Port},
    {DUANKOU_GBK, ColumnRole::Port},
    {DUANKOU_UTF8, ColumnRole::Port},
    {DUANKOU_GBK "\xBA\xC5", ColumnRole::Port},       // 端口号
    {DUANKOU_UTF8 "\xE5\x8F\xB7", ColumnRole::Port},  // 端口号
    {"protocol", ColumnRole::Protocol},
    {"protocols", ColumnRole::Protocol},
    {"type", ColumnRole::Protocol},
    {"types", ColumnRole::Protocol},
    {"scheme", ColumnRole::Protocol},
    {"proxy type", ColumnRole::Protocol},
    {"proxy protocol", ColumnRole::Protocol},
    {"version", ColumnRole::Protocol},  // socks lists: "Socks4" / "Socks5"
    {LEIXING_GBK, ColumnRole::Protocol},
    {LEIXING_UTF8, ColumnRole::Protocol},
    {XIEYI_GBK, ColumnRole::Protocol},
    {XIEYI_UTF8, ColumnRole::Protocol},
    {DAILI_GBK LEIXING_GBK, ColumnRole::Protocol},
    {DAILI_UTF8 LEIXING_UTF8, ColumnRole::Protocol},
    {XIEYI_GBK LEIXING_GBK, ColumnRole::Protocol},
    {XIEYI_UTF8 LEIXING_UTF8, ColumnRole::Protocol},
    {DAILI_GBK XIEYI_GBK, ColumnRole::Protocol},
    {DAILI_UTF8 XIEYI_UTF8, ColumnRole::Protocol},
    {"http", ColumnRole::FlagHttp},
    {"https", ColumnRole::FlagHttps},
    {"ssl", ColumnRole::FlagHttps},
    {"socks4", ColumnRole::FlagSocks4},
    {"socks4a", ColumnRole::FlagSocks4},
    {"socks5", ColumnRole::FlagSocks5},
    {"socks5h", ColumnRole::FlagSocks5},
    {"user", ColumnRole::Credential},
    {"username", ColumnRole::Credential},
    {"user name", ColumnRole::Credential},
    {"login", ColumnRole::Credential},
    {"password", ColumnRole::Credential},
    {"pass", ColumnRole::Credential},
    {"\xD3\xC3\xBB\xA7\xC3\xFB", ColumnRole::Credential},              // 用户名
    {"\xE7\x94\xA8\xE6\x88\xB7\xE5\x90\x8D", ColumnRole::Credential},  // 用户名
    {"\xC3\xDC\xC2\xEB", ColumnRole::Credential},                      // 密码
    {"\xE5\xAF\x86\xE7\xA0\x81", ColumnRole::Credential},              // 密码
};

#undef DAILI_GBK
#undef DAILI_UTF8
#undef DIZHI_GBK
#undef DIZHI_UTF8
#undef DUANKOU_GBK
#undef DUANKOU_UTF8
#undef LEIXING_GBK
#undef LEIXING_UTF8
#undef XIEYI_GBK
#undef XIEYI_UTF8

constexpr std::size_t kLongestHeader = 48;

// Lower-case ASCII, '_' '-' '.' as blanks, one blank between words, no decoration ('*', '`')
// and no colon at the end ("IP:", "端口："), so "IP_Address" and "IP address" are one word.
std::string normalisedHeader(std::string_view cell) {
    std::string out;
    bool blank = false;
    for (char c : trimBlank(cell)) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c == '*' || c == '`')
            continue;
        if (c == '_' || c == '-' || c == '.' || c == ' ' || c == '\t') {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += c;
        if (out.size() > kLongestHeader)
            return {};
    }
    for (;;) {
        if (!out.empty() && out.back() == ':')
            out.pop_back();
        else if (out.size() >= 2 && out.compare(out.size() - 2, 2, "\xA3\xBA") == 0)
            out.resize(out.size() - 2);  // ： in GBK
        else if (out.size() >= 3 && out.compare(out.size() - 3, 3, "\xEF\xBC\x9A") == 0)
            out.resize(out.size() - 3);  // ： in UTF-8
        else
            break;
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
    }
    return out;
}

std::string_view cellAt(std::span<const std::string> cells, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= cells.size())
        return {};
    return trimBlank(cells[static_cast<std::size_t>(index)]);
}

// A cell that names protocols and nothing else: "HTTP", "socks5", "HTTP, HTTPS".
bool onlyProtocolNames(std::string_view cell, ProtocolSet& out) {
    ProtocolSet found;
    std::size_t i = 0;
    const std::size_t n = cell.size();
    while (i < n) {
        while (i < n && (cell[i] == ' ' || cell[i] == ',' || cell[i] == '/' || cell[i] == '|'))
            ++i;
        const std::size_t start = i;
        while (i < n && cell[i] != ' ' && cell[i] != ',' && cell[i] != '/' && cell[i] != '|')
            ++i;
        if (i == start)
            break;
        const auto p = protocolOfName(cell.substr(start, i - start));
        if (!p)
            return false;
        found.add(*p);
    }
    if (found.empty())
        return false;
    if (const auto p = found.preferred())
        out.add(*p);
    return true;
}

}  // namespace

ColumnRole columnRoleOf(std::string_view headerCell) {
    const std::string word = normalisedHeader(headerCell);
    if (word.empty())
        return ColumnRole::Other;
    for (const HeaderWord& w : kHeaderWords)
        if (w.word == word)
            return w.role;
    return ColumnRole::Other;
}

std::optional<TableLayout> tableHeader(std::span<const std::string> cells) {
    TableLayout layout;
    layout.roles.reserve(cells.size());
    bool combined = false;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const ColumnRole role = columnRoleOf(cells[i]);
        layout.roles.push_back(role);
        const int index = static_cast<int>(i);
        if ((role == ColumnRole::Address || role == ColumnRole::AddressPort) &&
            layout.address < 0) {
            layout.address = index;
            combined = role == ColumnRole::AddressPort;
        }
        if (role == ColumnRole::Port && layout.port < 0)
            layout.port = index;
    }
    if (layout.address < 0 || (layout.port < 0 && !combined))
        return std::nullopt;
    return layout;
}

bool readTableRow(const TableLayout& layout, std::span<const std::string> cells,
                  RowFilter& filter) {
    const AddressText address = parseAddressText(cellAt(cells, layout.address));
    if (address.kind == AddressText::Credentials) {
        filter.credentials();
        return true;
    }
    if (address.kind != AddressText::Address)
        return false;
    // The port column's number; else the one the address carries ("1.2.3.4:80" under "IP").
    std::string_view port = cellAt(cells, layout.port);
    if (!allDigits(port))
        port = address.port;
    if (!allDigits(port))
        return false;
    ProtocolSet names, flags;
    bool credentials = false;
    const std::size_t columns = std::min(cells.size(), layout.roles.size());
    for (std::size_t i = 0; i < columns; ++i) {
        const std::string_view cell = trimBlank(cells[i]);
        switch (layout.roles[i]) {
            case ColumnRole::Protocol:
                names.addWords(cell);
                break;
            case ColumnRole::FlagHttp:
                if (isTruthy(cell))
                    flags.add(ProxyProtocol::Http);
                break;
            case ColumnRole::FlagHttps:
                if (isTruthy(cell))
                    flags.add(ProxyProtocol::Https);
                break;
            case ColumnRole::FlagSocks4:
                if (isTruthy(cell))
                    flags.add(ProxyProtocol::Socks4);
                break;
            case ColumnRole::FlagSocks5:
                if (isTruthy(cell))
                    flags.add(ProxyProtocol::Socks5);
                break;
            case ColumnRole::Credential:
                credentials = credentials || !cell.empty();
                break;
            default:
                break;
        }
    }
    if (credentials) {
        filter.credentials();
        return true;
    }
    filter.entry(address.ip, port, rowProtocol(names, address.scheme, flags));
    return true;
}

bool readBareRow(std::span<const std::string> cells, RowFilter& filter) {
    for (std::size_t i = 0; i + 1 < cells.size(); ++i) {
        const std::string_view ip = trimBlank(cells[i]);
        const std::string_view port = trimBlank(cells[i + 1]);
        if (!isQuadShaped(ip) || !allDigits(port))
            continue;
        ProtocolSet names;
        for (std::size_t k = 0; k < cells.size(); ++k)
            if (k != i && k != i + 1)
                onlyProtocolNames(trimBlank(cells[k]), names);
        filter.entry(ip, port, names.preferred());
        return true;
    }
    return false;
}

}  // namespace vorsa::listreader
