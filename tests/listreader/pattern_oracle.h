#pragma once

// The custom-URL address search as it was before the list reader: the page's lines joined
// with CR LF and one regular expression over a Latin-1 view of the bytes. Kept apart from the
// reader, as the oracle its Pattern shape must equal.
#include "platform/text_lines.h"

#include <QRegularExpression>
#include <QString>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorsa::test {

inline std::vector<std::pair<std::string, std::string>> patternOracle(std::string_view page) {
    const std::vector<std::string> lines = splitLines(page);
    std::string joined;
    for (const std::string& line : lines) {
        joined += line;
        joined += "\r\n";
    }
    thread_local const QRegularExpression pattern(
        QStringLiteral("\\d+\\.\\d+\\.\\d+\\.\\d+\\:\\d+"));
    const QString text = QString::fromLatin1(joined.data(), static_cast<qsizetype>(joined.size()));
    std::vector<std::pair<std::string, std::string>> rows;
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const std::string found = joined.substr(static_cast<std::size_t>(match.capturedStart()),
                                                static_cast<std::size_t>(match.capturedLength()));
        const std::size_t colon = found.find(':');
        rows.emplace_back(found.substr(0, colon), found.substr(colon + 1));
    }
    return rows;
}

}  // namespace vorsa::test
