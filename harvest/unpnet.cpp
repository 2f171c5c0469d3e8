#include "harvest/unpnet.h"

#include "harvest/ufun.h"
#include "platform/codec.h"

#include <string_view>

namespace vorsa {

namespace {

constexpr std::string_view kTableMarker =
    "<div class=\"content\"><table id=\"proxy-list\" width=\"100%\">";
// The header row and its cells take the eight lines after the marker.
constexpr std::size_t kFirstRowOffset = 9;
constexpr std::size_t kRowLines = 7;

}  // namespace

void parseProxynetLines(const std::vector<std::string>& lines, const RowSink& emit) {
    const std::size_t count = lines.size();
    std::size_t marker = 0;
    while (marker < count && lines[marker].find(kTableMarker) == std::string::npos)
        ++marker;
    if (marker >= count)
        return;
    // r < count - 8 keeps the four cell lines inside the page.
    for (std::size_t r = marker + kFirstRowOffset; r + 8 < count; r += kRowLines) {
        if (gbk::trim(lines[r]) == "</table>")
            return;
        HarvestRow row;
        row.Ip = UpperTdCell(lines[r]);
        row.Port = UpperTdCell(lines[r + 1]);
        row.Protocol = UpperTdCell(lines[r + 2]);
        row.Location = UpperTdCell(lines[r + 3]);
        emit(row);
    }
}

}  // namespace vorsa
