// The list reader on any bytes (the first one picks the origin): where the text is of no
// shape, exactly the old address search; every row of a structured shape a dotted quad with a
// port; in a list read line by line, only the pattern's own finds may break those ranges, and
// the line object gives what the whole read gives; nothing non-public from a public page.
#include "listreader/address_text.h"
#include "listreader/list_reader.h"
#include "listreader/proxy_list_lines.h"
#include "platform/text_lines.h"
#include "tests/listreader/pattern_oracle.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace vorsa;

bool only(const std::string& s, std::string_view allowed) {
    return !s.empty() && s.find_first_not_of(allowed) == std::string::npos;
}

bool valid(const ListedProxy& row) {
    return listreader::isCanonicalQuad(row.ip) && listreader::portText(row.port) == row.port;
}

void check(bool ok) {
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static const char* const kOrigins[] = {"", "http://127.0.0.1:8790/ip/a.html",
                                           "https://lists.example.com/socks5.txt",
                                           "https://www.example.com/free/list"};
    const ListOrigin origin{kOrigins[data[0] % 4]};
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::vector<ListedProxy> rows;
    const ListReadStats stats =
        readProxyList(text, origin, [&](const ListedProxy& row) { rows.push_back(row); });
    check(stats.rows == static_cast<long long>(rows.size()));

    const bool publicOrigin = !originMayListNonPublic(origin);
    const auto nameProtocol = protocolOfListName(origin);
    for (const ListedProxy& row : rows) {
        check(only(row.ip, "0123456789.") && only(row.port, "0123456789"));
        check(!publicOrigin || !isNonPublicIPv4(row.ip));
    }

    std::vector<std::pair<std::string, std::string>> oracle;
    for (auto& found : test::patternOracle(text))
        if (!publicOrigin || !isNonPublicIPv4(found.first))
            oracle.push_back(std::move(found));

    if (stats.shape == ListShape::Pattern) {
        check(rows.size() == oracle.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            check(rows[i].ip == oracle[i].first && rows[i].port == oracle[i].second &&
                  rows[i].protocol == nameProtocol);
    } else if (!isLineShape(stats.shape)) {
        for (const ListedProxy& row : rows)
            check(valid(row));
    } else {
        std::map<std::pair<std::string, std::string>, int> finds;
        for (const auto& found : oracle)
            ++finds[found];
        for (const ListedProxy& row : rows)
            if (!valid(row))
                check(finds[{row.ip, row.port}]-- > 0);

        const ListShape guess = guessListShape(text.substr(0, kListShapePrefix));
        if (isLineShape(guess)) {
            check(guess == stats.shape);
            ProxyListLines lines(guess, origin);
            std::size_t next = 0;
            forEachLine(text, [&](std::string_view line) {
                lines.line(line, [&](const ListedProxy& row) {
                    check(next < rows.size() && rows[next] == row);
                    ++next;
                });
            });
            const ListReadStats& s = lines.stats();
            check(next == rows.size() && s.rows == stats.rows &&
                  s.credentialsSkipped == stats.credentialsSkipped &&
                  s.nonPublicSkipped == stats.nonPublicSkipped &&
                  s.invalidSkipped == stats.invalidSkipped);
        }
    }
    return 0;
}
