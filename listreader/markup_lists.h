#pragma once

#include "listreader/row_filter.h"

#include <string_view>

namespace vorsa::listreader {

// Rows of HTML tables (nested ones too): by a header row that names the address and port
// columns, or, in a table without one, a cell holding a dotted quad with the port in the next
// cell. Script and style contents are no text; colspan keeps cells under their header.
void readHtmlTables(std::string_view html, RowFilter& filter);

// Proxies in XML: an element whose children (<ip>, <host>, <address>, <port>, <protocol>,
// <type>, ...) or attributes (<proxy ip="" port=""/>) name an address and a port, or an
// <ip>/<proxy> element holding "ip:port".
void readXmlList(std::string_view xml, RowFilter& filter);

// Rows of Markdown tables whose header names the address column (and the port, unless the
// addresses carry it).
void readMarkdownTables(std::string_view text, RowFilter& filter);

// Whether text holds the header of such a table (a row followed by a |---| row).
bool hasMarkdownListHeader(std::string_view text);

}  // namespace vorsa::listreader
