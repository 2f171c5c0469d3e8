#include "harvest/undownurl.h"

#include "listreader/list_reader.h"

namespace vorsa {

ListReadStats readDownurlPage(std::string_view page, const std::string& url, const RowSink& emit) {
    return readProxyList(page, ListOrigin{url}, [&](const ListedProxy& found) {
        HarvestRow row;
        row.Ip = found.ip;
        row.Port = found.port;
        if (found.protocol)
            row.Protocol = protocolName(*found.protocol);
        emit(row);
    });
}

void readDownurl(std::string_view page, const std::string& url, const RowSink& emit) {
    readDownurlPage(page, url, emit);
}

void parseDownurlLines(const std::vector<std::string>& lines, const RowSink& emit) {
    std::string joined;
    std::size_t total = 0;
    for (const std::string& line : lines)
        total += line.size() + 2;
    joined.reserve(total);
    for (const std::string& line : lines) {
        joined += line;
        joined += "\r\n";
    }
    readDownurlPage(joined, std::string(), emit);
}

}  // namespace vorsa
