#pragma once

// The columns of a list table (CSV/TSV, HTML, Markdown) named by its header row.
#include "listreader/row_filter.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorsa::listreader {

enum class ColumnRole : unsigned char {
    Other,
    Address,      // ip, host, IP地址, ...: the address, maybe with ":port"
    AddressPort,  // proxy, ip:port, 代理: the address with its port
    Port,
    Protocol,  // protocol, type, 类型, 协议, ...: protocol names
    FlagHttp,  // one column per protocol with yes/no values
    FlagHttps,
    FlagSocks4,
    FlagSocks5,
    Credential,  // user name or password
};

// The role a header cell names. Chinese words match in GBK and in UTF-8.
ColumnRole columnRoleOf(std::string_view headerCell);

struct TableLayout {
    std::vector<ColumnRole> roles;
    int address = -1;  // first address column
    int port = -1;     // first port column
};

// The layout of a header row: one that names an address column and a port column, or a
// column of addresses with their ports.
std::optional<TableLayout> tableHeader(std::span<const std::string> cells);

// One row of a table with a header. False when the row names no address with a port (four
// digit groups, digits for the port): it is no entry, and nothing was counted.
bool readTableRow(const TableLayout& layout, std::span<const std::string> cells, RowFilter& filter);

// A row of a table without a header: a cell holding a dotted quad and the next one digits
// only; a cell that holds nothing but protocol names gives the protocol.
bool readBareRow(std::span<const std::string> cells, RowFilter& filter);

}  // namespace vorsa::listreader
