#pragma once

// The rules for one line of a line-shaped text, shared by the shape guess and the readers.
#include "listreader/address_text.h"
#include "listreader/row_filter.h"
#include "listreader/table_layout.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorsa::listreader {

// Where a line's content begins: after a UTF-8 byte order mark (first line only) and blanks.
std::size_t contentStart(std::string_view line, bool firstLine);

enum class LineLook {
    Blank,
    Comment,   // "#", "//" or ";" first
    ListLine,  // a proxy by the list rules (credentials included)
    Other,
};
LineLook lookOfLine(std::string_view line, bool firstLine);

// Every find of the address:port pattern in text, handed on as found.
void readPattern(std::string_view text, RowFilter& filter);

// One line by the list rules: the pattern's finds with the protocol its record line states,
// a blank-separated "ip port" row before them, or nothing for a credential line.
void readListLine(std::string_view line, bool firstLine, RowFilter& filter);

struct CsvLayout {
    char delimiter = ',';
    TableLayout layout;
};

// The cells of a CSV/TSV line; double quotes group a cell ("" inside is a quote).
void splitCsv(std::string_view line, char delimiter, std::vector<std::string>& cells);

// A header line: tab, comma, semicolon or bar between cells that name the address and port.
std::optional<CsvLayout> csvHeader(std::string_view line, std::vector<std::string>& scratch);

}  // namespace vorsa::listreader
