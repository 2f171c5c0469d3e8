#include "lists/list_input.h"

#include "listreader/list_reader.h"
#include "listreader/proxy_list_lines.h"
#include "lists/import_export.h"
#include "platform/codec.h"
#include "platform/file_io.h"
#include "platform/internet_settings.h"

#include <charconv>

namespace vorsa {

namespace {

// The address field's size: a longer host would be cut on its way into the table and the
// check would go to another host.
constexpr std::size_t kIpFieldBytes = 50;

}  // namespace

ListInput::ListInput() = default;
ListInput::~ListInput() = default;

bool ListInput::usable(std::string_view ip, std::string_view port) {
    if (ip.empty() || port.empty() || ip.size() > kIpFieldBytes)
        return false;
    // The port is digits only; the address a plain host (never a bracketed IPv6 address, whose
    // colons the import's first-colon split cannot carry).
    int value = 0;
    const auto r = std::from_chars(port.data(), port.data() + port.size(), value);
    if (r.ec != std::errc() || r.ptr != port.data() + port.size() || value < 1 || value > 65535 ||
        port.front() == '+' || ip.front() == '[')
        return false;
    return parseProxyEntry(ip).has_value();
}

bool ListInput::usableLine(std::string_view line, std::string& ip, std::string& port) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    ip = gbk::trim(line.substr(0, colon));
    const std::string_view rest = line.substr(colon + 1);
    const auto exported = exportedRecord(rest);
    port = exported ? std::string(exported->port) : gbk::trim(rest);
    return usable(ip, port);
}

void ListInput::endLine(const Row& row) {
    ++m_counts.lines;
    if (m_overlong) {
        ++m_counts.skipped;
        ++m_counts.tooLong;
    } else if (!gbk::trim(m_line).empty() && !isExportHeading(m_line)) {
        std::string ip, port;
        long long found = 0;
        if (usableLine(m_line, ip, port)) {
            row(ip, port, std::nullopt);
            found = 1;
        } else {
            m_lines->line(m_line, [&](const ListedProxy& p) {
                if (!usable(p.ip, p.port))
                    return;
                row(p.ip, p.port, p.protocol);
                ++found;
            });
        }
        m_counts.usable += found;
        m_counts.skipped += found == 0 ? 1 : 0;
    }
    m_line.clear();
    m_overlong = false;
}

void ListInput::feed(std::string_view text, const Row& row) {
    for (const char c : text) {
        if (c == '\n' && m_pendingCr) {
            m_pendingCr = false;
            continue;
        }
        m_pendingCr = c == '\r';
        if (c == '\r' || c == '\n') {
            endLine(row);
            m_open = false;
            continue;
        }
        m_open = true;
        if (m_overlong)
            continue;
        if (m_line.size() >= kMaxLine) {
            m_overlong = true;
            m_line.clear();
            m_line.shrink_to_fit();
            continue;
        }
        m_line += c;
    }
}

bool ListInput::read(InputStream& in, const Row& row, std::string& error,
                     const std::function<bool()>& stop) {
    // The beginning tells the shape: read up to that much (or the end, or a NUL) first.
    std::string text;
    bool atEnd = false;
    char buf[65536];
    auto readMore = [&]() -> bool {
        for (;;) {
            if (stop && stop())
                return atEnd = true;
            const long got = in.read(buf, sizeof buf, error);
            if (got == InputStream::kInterrupted)
                continue;
            if (got < 0)
                return false;
            if (got == 0)
                return atEnd = true;
            const std::string_view block(buf, static_cast<std::size_t>(got));
            const auto nul = block.find('\0');
            text.append(block.substr(0, nul));
            if (nul != std::string_view::npos) {
                m_counts.endedAtNul = true;
                return atEnd = true;
            }
            return true;
        }
    };
    while (!atEnd && text.size() < kListShapePrefix)
        if (!readMore())
            return false;
    ListShape shape = guessListShape(std::string_view(text).substr(0, kListShapePrefix));

    if (!isLineShape(shape)) {
        while (!atEnd) {
            if (text.size() > kMaxDocument) {
                error = "a list of this kind is read whole, and this one is larger than 64 MiB";
                return false;
            }
            if (!readMore())
                return false;
        }
        std::vector<ListedProxy> found;
        const ListReadStats stats =
            readProxyList(text, ListOrigin{}, [&](const ListedProxy& p) { found.push_back(p); });
        if (!isLineShape(stats.shape)) {
            m_counts.document = true;
            for (const ListedProxy& p : found) {
                if (usable(p.ip, p.port)) {
                    row(p.ip, p.port, p.protocol);
                    ++m_counts.usable;
                } else {
                    ++m_counts.skipped;
                }
            }
            m_counts.skipped +=
                stats.credentialsSkipped + stats.invalidSkipped + stats.nonPublicSkipped;
            return true;
        }
        // It named no entry as such a document: its lines are read as lines are.
        shape = stats.shape;
    }

    m_lines = std::make_unique<ProxyListLines>(shape, ListOrigin{});
    for (;;) {
        feed(text, row);
        text.clear();
        if (atEnd)
            break;
        if (!readMore())
            return false;
    }
    if (m_open)
        endLine(row);
    return true;
}

}  // namespace vorsa
