#include "harvest/unros.h"

#include "harvest/ufun.h"

namespace vorsa {

void parseRosLines(const std::vector<std::string>& lines, const RowSink& emit) {
    const std::size_t count = lines.size();
    if (count < 2)
        return;
    // The feed's image block ends on a line of its own; the items follow it.
    std::size_t start = 0;
    while (start <= count - 2 && lines[start] != "</image>")
        ++start;
    if (start > count - 2)
        return;
    // The last two lines close the channel and the feed.
    for (std::size_t i = start; i + 2 < count; ++i) {
        if (lines[i].find("</title>") == std::string::npos)
            continue;
        std::string line = lines[i];
        emit(splitAddressPort(GetTag(line, "title")));
    }
}

}  // namespace vorsa
