#include "listreader/row_filter.h"

#include "listreader/address_text.h"

namespace vorsa::listreader {

ListPolicy ListPolicy::of(const ListOrigin& origin) {
    return {originMayListNonPublic(origin), protocolOfListName(origin)};
}

void RowFilter::pattern(std::string_view ip, std::string_view port,
                        std::optional<ProxyProtocol> protocol) {
    hand(ip, port, protocol);
}

void RowFilter::entry(std::string_view ip, std::string_view port,
                      std::optional<ProxyProtocol> protocol) {
    ++m_entries;
    const auto canonicalPort = portText(port);
    if (!canonicalPort || !isCanonicalQuad(ip)) {
        ++m_stats.invalidSkipped;
        return;
    }
    hand(ip, *canonicalPort, protocol);
}

void RowFilter::credentials() {
    ++m_entries;
    ++m_stats.credentialsSkipped;
}

void RowFilter::hand(std::string_view ip, std::string_view port,
                     std::optional<ProxyProtocol> protocol) {
    if (!m_policy.mayListNonPublic && isNonPublicIPv4(ip)) {
        ++m_stats.nonPublicSkipped;
        return;
    }
    m_row.ip.assign(ip);
    m_row.port.assign(port);
    m_row.protocol = protocol ? protocol : m_policy.nameProtocol;
    ++m_stats.rows;
    m_emit(m_row);
}

}  // namespace vorsa::listreader
