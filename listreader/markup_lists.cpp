#include "listreader/markup_lists.h"

#include "listreader/markup_scanner.h"
#include "listreader/record_fields.h"
#include "listreader/table_layout.h"
#include "platform/text_lines.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorsa::listreader {

namespace {

constexpr std::size_t kCellBytes = 256;
constexpr std::size_t kMaxCells = 128;  // cells of one row; more are dropped
constexpr std::size_t kMaxTables = 32;  // tables open inside each other; deeper ones are no list
constexpr std::size_t kMaxElements = 256;
constexpr int kMaxSpan = 64;
const std::string kOverflowCell = "\x01";  // a cell too long to be an address or a port

class HtmlTables final : public MarkupHandler {
public:
    explicit HtmlTables(RowFilter& filter) : m_filter(filter) {}

    void startTag(std::string_view name, std::string_view attributes, bool) override;
    void endTag(std::string_view name) override;
    void text(std::string_view raw, bool) override;
    void finish();

private:
    struct Table {
        std::optional<TableLayout> layout;
        std::vector<std::string> cells;  // [0, count) the cells of the row being read
        std::size_t count = 0;
        bool inRow = false;
        bool inCell = false;
        bool cellFull = false;
        int span = 1;
    };

    Table* current() { return m_open > 0 && m_skipped == 0 ? &m_tables[m_open - 1] : nullptr; }
    void endCell(Table& t);
    void endRow(Table& t);

    RowFilter& m_filter;
    std::vector<Table> m_tables;  // [0, m_open) open
    std::size_t m_open = 0;
    std::size_t m_skipped = 0;  // tables open past kMaxTables
};

int colspanOf(std::string_view attributes) {
    int span = 1;
    forEachAttribute(attributes, [&](std::string_view name, std::string_view value) {
        if (name != "colspan")
            return;
        int v = 0;
        for (const char c : trimBlank(value)) {
            if (!isDigit(c))
                break;
            v = std::min(v * 10 + (c - '0'), kMaxSpan);
        }
        span = std::max(v, 1);
    });
    return span;
}

void HtmlTables::startTag(std::string_view name, std::string_view attributes, bool) {
    if (name == "table") {
        if (m_skipped > 0 || m_open >= kMaxTables) {
            ++m_skipped;
            return;
        }
        if (m_open == m_tables.size())
            m_tables.emplace_back();
        Table& t = m_tables[m_open++];
        t.layout.reset();
        t.count = 0;
        t.inRow = t.inCell = t.cellFull = false;
        return;
    }
    Table* t = current();
    if (!t)
        return;
    if (name == "tr") {
        endCell(*t);
        endRow(*t);
        t->inRow = true;
    } else if (name == "td" || name == "th") {
        endCell(*t);
        t->inRow = true;  // a cell without its <tr> opens the row
        if (t->count >= kMaxCells)
            return;
        if (t->count == t->cells.size())
            t->cells.emplace_back();
        t->cells[t->count].clear();
        t->inCell = true;
        t->cellFull = false;
        t->span = colspanOf(attributes);
    } else if (t->inCell && !t->cellFull &&
               (name == "br" || name == "p" || name == "div" || name == "li")) {
        t->cells[t->count] += ' ';
    }
}

void HtmlTables::endTag(std::string_view name) {
    if (name == "table") {
        if (m_skipped > 0) {
            --m_skipped;
        } else if (m_open > 0) {
            Table& t = m_tables[m_open - 1];
            endCell(t);
            endRow(t);
            --m_open;
        }
        return;
    }
    Table* t = current();
    if (!t)
        return;
    if (name == "td" || name == "th") {
        endCell(*t);
    } else if (name == "tr" || name == "thead" || name == "tbody" || name == "tfoot") {
        endCell(*t);
        endRow(*t);
    }
}

void HtmlTables::text(std::string_view raw, bool) {
    Table* t = current();
    if (t && t->inCell && !t->cellFull)
        t->cellFull = !appendDecoded(t->cells[t->count], raw, kCellBytes);
}

void HtmlTables::endCell(Table& t) {
    if (!t.inCell)
        return;
    t.inCell = false;
    if (t.cellFull)
        t.cells[t.count] = kOverflowCell;
    ++t.count;
    for (int k = 1; k < t.span && t.count < kMaxCells; ++k) {
        if (t.count == t.cells.size())
            t.cells.emplace_back();
        t.cells[t.count++].clear();
    }
}

void HtmlTables::endRow(Table& t) {
    if (!t.inRow)
        return;
    t.inRow = false;
    const std::span<const std::string> cells(t.cells.data(), t.count);
    t.count = 0;
    if (cells.empty())
        return;
    if (t.layout) {
        readTableRow(*t.layout, cells, m_filter);
    } else if (auto header = tableHeader(cells)) {
        t.layout = std::move(header);
    } else {
        readBareRow(cells, m_filter);
    }
}

void HtmlTables::finish() {
    // The text ended inside the tables: a cell still open may have been cut short and is
    // dropped; the row's closed cells are read.
    while (m_open > 0) {
        Table& t = m_tables[m_open - 1];
        t.inCell = false;
        endRow(t);
        --m_open;
    }
}

class XmlList final : public MarkupHandler {
public:
    explicit XmlList(RowFilter& filter) : m_filter(filter) {}

    void startTag(std::string_view name, std::string_view attributes, bool selfClosing) override;
    void endTag(std::string_view name) override;
    void text(std::string_view raw, bool cdata) override;
    void finish();

private:
    struct Element {
        std::string name;
        FieldKey key = FieldKey::Other;
        RecordFields fields;
        ProtocolSet attributeNames;  // what the element's own attributes say, kept for
        ProtocolSet attributeFlags;  // every record read inside it
        std::string text;
        bool textFull = false;
        bool hasChildren = false;
    };

    void close();

    RowFilter& m_filter;
    std::vector<Element> m_stack;  // [0, m_depth) open
    std::size_t m_depth = 0;
    std::size_t m_skipped = 0;  // elements open past kMaxElements
    std::string m_value;
};

void XmlList::startTag(std::string_view name, std::string_view attributes, bool selfClosing) {
    if (m_skipped > 0 || m_depth >= kMaxElements) {
        if (!selfClosing)
            ++m_skipped;
        return;
    }
    if (m_depth > 0)
        m_stack[m_depth - 1].hasChildren = true;
    if (m_depth == m_stack.size())
        m_stack.emplace_back();
    Element& e = m_stack[m_depth++];
    e.name.assign(name);
    e.key = fieldKeyOf(name);
    e.fields.clear();
    e.text.clear();
    e.textFull = false;
    e.hasChildren = false;
    forEachAttribute(attributes, [&](std::string_view attribute, std::string_view value) {
        const FieldKey key = fieldKeyOf(attribute);
        if (key == FieldKey::Other)
            return;
        m_value.clear();
        appendDecoded(m_value, value, kFieldBytes + 1);
        e.fields.set(key, m_value, false);
    });
    e.attributeNames = e.fields.names;
    e.attributeFlags = e.fields.flags;
    if (selfClosing)
        close();
}

void XmlList::endTag(std::string_view name) {
    if (m_skipped > 0) {
        --m_skipped;
        return;
    }
    std::size_t open = m_depth;
    while (open > 0 && m_stack[open - 1].name != name)
        --open;
    if (open == 0)
        return;  // an end tag nothing opened
    while (m_depth >= open)
        close();
}

void XmlList::text(std::string_view raw, bool cdata) {
    if (m_depth == 0 || m_skipped > 0)
        return;
    Element& e = m_stack[m_depth - 1];
    if (e.textFull)
        return;
    if (cdata) {
        const std::size_t room = kFieldBytes + 1 - std::min(e.text.size(), kFieldBytes + 1);
        e.text.append(raw.substr(0, room));
        e.textFull = raw.size() > room;
    } else {
        e.textFull = !appendDecoded(e.text, raw, kFieldBytes + 1);
    }
}

void XmlList::close() {
    Element& e = m_stack[m_depth - 1];
    Element* parent = m_depth >= 2 ? &m_stack[m_depth - 2] : nullptr;
    if (e.fields.named()) {
        e.fields.finish(m_filter, std::nullopt);
    } else if (!e.hasChildren && e.key != FieldKey::Other) {
        const bool address = e.key == FieldKey::Address || e.key == FieldKey::Proxy;
        if (address && (!parent || !e.fields.names.empty() || !e.fields.flags.empty())) {
            // <proxy type="socks5">1.2.3.4:1080</proxy>: a record of its own
            readAddressEntry(e.text, std::nullopt, e.fields.names, e.fields.flags, m_filter);
        } else if (parent) {
            if (address && parent->fields.named()) {
                // The next <ip> or <proxy> in one element: the one before is a record.
                parent->fields.finish(m_filter, std::nullopt);
                parent->fields.clear();
                parent->fields.names = parent->attributeNames;
                parent->fields.flags = parent->attributeFlags;
            }
            parent->fields.set(e.key, e.text, false);
        }
    }
    --m_depth;
}

void XmlList::finish() {
    // Elements still open when the text ends may have been cut short: none is a record.
    m_depth = 0;
}

bool hasPipe(std::string_view line) {
    return line.find('|') != std::string_view::npos;
}

bool isSeparatorRow(std::string_view line) {
    const std::string_view t = trimBlank(line);
    return !t.empty() && t.find('-') != std::string_view::npos &&
           t.find_first_not_of("|-: \t") == std::string_view::npos;
}

void splitMarkdownRow(std::string_view line, std::vector<std::string>& cells) {
    cells.clear();
    std::string_view t = trimBlank(line);
    if (!t.empty() && t.front() == '|')
        t.remove_prefix(1);
    if (!t.empty() && t.back() == '|')
        t.remove_suffix(1);
    std::size_t i = 0;
    while (cells.size() < kMaxCells) {
        const std::size_t bar = t.find('|', i);
        std::string_view cell =
            trimBlank(t.substr(i, bar == std::string_view::npos ? t.npos : bar - i));
        while (!cell.empty() && (cell.front() == '`' || cell.front() == '*'))
            cell.remove_prefix(1);
        while (!cell.empty() && (cell.back() == '`' || cell.back() == '*'))
            cell.remove_suffix(1);
        cells.emplace_back(cell.size() > kCellBytes ? std::string_view(kOverflowCell) : cell);
        if (bar == std::string_view::npos)
            break;
        i = bar + 1;
    }
}

}  // namespace

void readHtmlTables(std::string_view html, RowFilter& filter) {
    HtmlTables tables(filter);
    scanMarkup(html, true, tables);
    tables.finish();
}

void readXmlList(std::string_view xml, RowFilter& filter) {
    XmlList list(filter);
    scanMarkup(xml, false, list);
    list.finish();
}

void readMarkdownTables(std::string_view text, RowFilter& filter) {
    std::optional<TableLayout> layout;
    bool inTable = false;
    std::string_view previous;
    std::vector<std::string> cells;
    forEachLine(text, [&](std::string_view line) {
        if (inTable) {
            if (hasPipe(line)) {
                if (layout) {
                    splitMarkdownRow(line, cells);
                    readTableRow(*layout, cells, filter);
                }
                return;
            }
            inTable = false;
            layout.reset();
        }
        if (hasPipe(previous) && isSeparatorRow(line)) {
            splitMarkdownRow(previous, cells);
            layout = tableHeader(cells);
            inTable = true;
            previous = {};
            return;
        }
        previous = line;
    });
}

bool hasMarkdownListHeader(std::string_view text) {
    bool found = false;
    std::string_view previous;
    std::vector<std::string> cells;
    forEachLine(text, [&](std::string_view line) {
        if (!found && hasPipe(previous) && isSeparatorRow(line)) {
            splitMarkdownRow(previous, cells);
            found = tableHeader(cells).has_value();
        }
        previous = line;
    });
    return found;
}

}  // namespace vorsa::listreader
