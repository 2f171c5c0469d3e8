#include "harvest/uproxycn.h"

#include "harvest/ufun.h"

#include <string_view>

namespace vorsa {

namespace {

constexpr std::string_view kRowMarker =
    "<TR align=\"center\" bgcolor=\"#fbfbfb\" onDblClick=\"clip(";
// The page puts the marker at the start of the line and one quote after it, so the
// address begins right behind: at offset 55 (character 56), wherever the marker is.
constexpr std::size_t kAddressStart = 55;
constexpr std::string_view kAddressEnd = ");alert(";

}  // namespace

void parseProxycnLines(const std::vector<std::string>& lines, const RowSink& emit) {
    const std::size_t count = lines.size();
    // The last two lines are never part of the table.
    for (std::size_t i = 0; i + 2 < count; ++i) {
        const std::string_view line = lines[i];
        if (line.find(kRowMarker) == std::string_view::npos)
            continue;
        // The address stops two characters before ");alert(": the quote in front of it
        // closes the handler's argument. No end, or an end before the start: empty text.
        std::string_view address;
        const std::size_t end = line.find(kAddressEnd);
        if (end != std::string_view::npos && end > kAddressStart)
            address = line.substr(kAddressStart, end - 1 - kAddressStart);
        emit(splitAddressPort(address));
    }
}

}  // namespace vorsa
