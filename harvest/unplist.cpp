#include "harvest/unplist.h"

#include "harvest/ufun.h"

namespace vorsa {

void parseProxylistsLines(const std::vector<std::string>& lines, const RowSink& emit) {
    for (const std::string& line : lines) {
        if (line.find(':') != std::string::npos)
            emit(splitAddressPort(line));
    }
}

}  // namespace vorsa
