#pragma once

#include "listreader/row_filter.h"

#include <string_view>

namespace vorsa::listreader {

// Proxies in JSON: objects with an address key (ip, host, address, ip_address, proxy) and a
// port, at any depth, in document order of their ends; "ip:port" texts in the top array or in
// arrays under proxies / proxy / ip or under a protocol name ({"socks5": ["1.2.3.4:1080"]}).
// Several values may follow one another (JSON lines). Iterative: nesting deeper than a cap is
// passed over, not followed. Reading stops at the first syntax error; what came before stays.
// True when the whole text was read without one.
bool readJsonList(std::string_view text, RowFilter& filter);

}  // namespace vorsa::listreader
