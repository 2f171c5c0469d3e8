#pragma once

#include "listreader/list_reader.h"

#include <optional>
#include <string_view>

namespace vorsa::listreader {

// What the origin of a text allows and says, worked out once a read.
struct ListPolicy {
    bool mayListNonPublic = false;
    std::optional<ProxyProtocol> nameProtocol;

    static ListPolicy of(const ListOrigin& origin);
};

// The last step of every shape: the checks, the counts, the list's own protocol, the hand-over.
class RowFilter {
public:
    RowFilter(const ListPolicy& policy, ListReadStats& stats, const ListRowSink& emit)
        : m_policy(policy), m_stats(stats), m_emit(emit) {}

    // A row the address:port pattern found: taken as found, without range checks.
    void pattern(std::string_view ip, std::string_view port, std::optional<ProxyProtocol> protocol);
    // An entry of a structured shape: a canonical dotted quad and a port 1..65535 (written
    // without leading zeros), else counted as invalid.
    void entry(std::string_view ip, std::string_view port, std::optional<ProxyProtocol> protocol);
    void credentials();

    // Entries seen so far, whether handed on or skipped; the pattern's rows do not count.
    long long entries() const { return m_entries; }

private:
    void hand(std::string_view ip, std::string_view port, std::optional<ProxyProtocol> protocol);

    const ListPolicy& m_policy;
    ListReadStats& m_stats;
    const ListRowSink& m_emit;
    ListedProxy m_row;  // reused, so a row costs no allocation once the strings have grown
    long long m_entries = 0;
};

}  // namespace vorsa::listreader
