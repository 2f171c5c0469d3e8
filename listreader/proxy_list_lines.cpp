#include "listreader/proxy_list_lines.h"

#include "listreader/json_list.h"

#include <stdexcept>

namespace vorsa {

using namespace listreader;

ProxyListLines::ProxyListLines(ListShape shape, const ListOrigin& origin)
    : m_policy(ListPolicy::of(origin)) {
    if (!isLineShape(shape))
        throw std::invalid_argument("ProxyListLines: not a line shape");
    m_stats.shape = shape;
}

void ProxyListLines::line(std::string_view line, const ListRowSink& emit) {
    RowFilter filter(m_policy, m_stats, emit);
    const bool first = m_first;
    m_first = false;
    if (m_stats.shape == ListShape::Pattern) {
        readPattern(line, filter);
        return;
    }
    const std::string_view content = line.substr(contentStart(line, first));
    if (!content.empty() && (content.front() == '{' || content.front() == '[')) {
        // A JSON line speaks for itself, by its keys only, once it reads as JSON or names
        // a proxy.
        if (readJsonList(content, filter) || filter.entries() > 0)
            return;
    }
    if (m_csv) {
        splitCsv(line, m_csv->delimiter, m_cells);
        if (readTableRow(m_csv->layout, m_cells, filter))
            return;
    }
    if (auto header = csvHeader(line, m_cells)) {
        m_csv = std::move(header);
        return;
    }
    readListLine(line, first, filter);
}

}  // namespace vorsa
