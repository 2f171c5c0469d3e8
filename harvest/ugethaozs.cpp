#include "harvest/ugethaozs.h"

#include "harvest/ufun.h"
#include "platform/codec.h"

#include <string_view>

namespace vorsa {

namespace {

// Pages shorter than this are not searched for the header row.
constexpr std::size_t kSearchedMinimum = 20;

bool isHeaderRow(const std::string& line) {
    const std::string lower = gbk::toLowerAscii(line);
    return lower.find("<tr bgcolor=") != std::string::npos &&
           lower.find("#ffffff") != std::string::npos;
}

}  // namespace

void parseHaozsLines(const std::vector<std::string>& lines, const RowSink& emit) {
    const std::size_t count = lines.size();
    std::size_t header = 0;
    if (count >= kSearchedMinimum) {
        header = count - 19;
        for (std::size_t i = 0; i <= count - 20; ++i) {
            if (isHeaderRow(lines[i])) {
                header = i;
                break;
            }
        }
    }
    std::size_t r = header + 1;
    for (;;) {
        // A row or its step line past the end ends the page.
        if (r + 2 >= count)
            return;
        if (gbk::toUpperAscii(lines[r]).find("TD") == std::string::npos)
            return;
        HarvestRow row;
        row.Ip = UpperTdCell(lines[r]);
        row.Port = UpperTdCell(lines[r + 1]);
        row.Location = UpperTdCell(lines[r + 2]);
        emit(row);
        r += 5;
        if (r >= count)
            return;
        if (lines[r].find("<tr") != std::string::npos)
            ++r;
        if (count < 15 || r > count - 15)
            return;
    }
}

}  // namespace vorsa
