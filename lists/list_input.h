#pragma once

#include "platform/proxy_protocol.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorsa {

class InputStream;
class ProxyListLines;

// Reads a proxy list (a file or standard input) for vorsa-cli, through the one list reader.
// Lines end at CR LF, a lone CR or a lone LF, and the text ends at its first NUL byte. The
// shape is told from the first 64 KiB: a text of lines (ip:port lists, lines with schemes,
// blanks or flags, CSV, JSON lines) is read as a stream, a line at a time, with memory bounded
// by kMaxLine (a longer line is skipped without being kept); a whole document (JSON, an HTML
// or Markdown table, XML) is read whole, up to kMaxDocument. A line of the program's own
// format (ip:port, blanks around either trimmed, or our text export) gives its proxy by that
// rule; any other line gives what the list reader finds in it. Only proxies with a plain host
// of at most the address field's size and a port 1..65535 are handed on; the lines (or the
// entries of a document) that give none are counted (the heading line of our own text export
// is neither).
class ListInput {
public:
    ListInput();
    ~ListInput();
    ListInput(const ListInput&) = delete;
    ListInput& operator=(const ListInput&) = delete;

    static constexpr std::size_t kMaxLine = 4096;
    static constexpr std::size_t kMaxDocument = (std::size_t{64} << 20) - 1;
    using Row = std::function<void(std::string_view ip, std::string_view port,
                                   std::optional<ProxyProtocol> protocol)>;

    struct Counts {
        long long lines = 0;    // lines seen, blank ones included (0 for a document)
        long long usable = 0;   // handed to row
        long long skipped = 0;  // lines not blank that gave no usable proxy, or a document's
                                // entries that gave none
        long long tooLong = 0;  // of the skipped: lines longer than kMaxLine
        bool endedAtNul = false;
        bool document = false;  // read as a whole document
    };

    // Reads in to its end (or to the first NUL, or until stop, asked between blocks, says
    // so). False with a message (UTF-8) when reading failed or a document is larger than
    // kMaxDocument; the rows before the failure were handed on.
    bool read(InputStream& in, const Row& row, std::string& error,
              const std::function<bool()>& stop = nullptr);
    const Counts& counts() const { return m_counts; }

    // The address and port of one line by the program's own rule (split at the first ':',
    // our export's "port@place#speedms" read as its port), when they make a usable proxy.
    static bool usableLine(std::string_view line, std::string& ip, std::string& port);
    // Whether an address and a port make a usable proxy.
    static bool usable(std::string_view ip, std::string_view port);

private:
    void endLine(const Row& row);
    // Splits text into lines, going on with the line the last call left open.
    void feed(std::string_view text, const Row& row);

    Counts m_counts;
    std::string m_line;
    bool m_overlong = false;
    bool m_pendingCr = false;  // the last byte was a CR: an LF right after it ends nothing
    bool m_open = false;       // a line has begun and not ended
    std::unique_ptr<ProxyListLines> m_lines;  // the list reader's rules for other lines
};

}  // namespace vorsa
