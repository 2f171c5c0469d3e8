#pragma once

#include "listreader/line_rules.h"
#include "listreader/list_reader.h"
#include "listreader/row_filter.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorsa {

// A line-shaped text (Pattern, Lines, Csv, JsonLines) read a line at a time, with memory
// bounded by the longest line: feeding it every line of a text, split as forEachLine splits
// (CR LF, lone CR, lone LF), gives what readProxyList gives for that text when the text's
// shape is the one passed here. A CSV header stays in force for the lines after it.
// One object per text; not shared between threads.
class ProxyListLines {
public:
    // shape: what guessListShape said of the text's beginning; a whole-text shape throws
    // std::invalid_argument.
    ProxyListLines(ListShape shape, const ListOrigin& origin);

    // One line without its line end.
    void line(std::string_view line, const ListRowSink& emit);

    const ListReadStats& stats() const { return m_stats; }

private:
    listreader::ListPolicy m_policy;
    ListReadStats m_stats;
    bool m_first = true;
    std::optional<listreader::CsvLayout> m_csv;
    std::vector<std::string> m_cells;
};

}  // namespace vorsa
