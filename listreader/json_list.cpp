#include "listreader/json_list.h"

#include "listreader/record_fields.h"

#include <vector>

namespace vorsa::listreader {

namespace {

// Deeper nesting is skipped over by counting brackets, so no input can make the frames grow
// past this.
constexpr std::size_t kMaxDepth = 256;
constexpr std::size_t kKeyBytes = 32;

struct Frame {
    bool object = false;
    FieldKey key = FieldKey::Other;  // object: the key of the value being read
    RecordFields fields;             // object
    enum class Items : unsigned char { None, Protocols, Entries };
    Items items = Items::None;                  // array: what its texts are
    std::optional<ProxyProtocol> listProtocol;  // array of one protocol, and its objects
};

class JsonReader {
public:
    JsonReader(std::string_view text, RowFilter& filter) : m_t(text), m_filter(filter) {}

    bool run();

private:
    enum class State { Value, ArrayFirst, ObjectFirst, Key, Colon, After };

    Frame& top() { return m_frames[m_depth - 1]; }
    void skipSpace();
    bool readString(std::string* out, std::size_t limit);
    bool skipNested();
    void push(bool object);
    void pop() { --m_depth; }
    void closeObject();
    void deliver(std::string_view text, bool isTrue);

    std::string_view m_t;
    std::size_t m_i = 0;
    RowFilter& m_filter;
    std::vector<Frame> m_frames;  // [0, m_depth) open; the rest kept for their buffers
    std::size_t m_depth = 0;
    std::string m_text;
};

void JsonReader::skipSpace() {
    while (m_i < m_t.size()) {
        const char c = m_t[m_i];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return;
        ++m_i;
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendCodePoint(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// m_i at the opening quote; after the closing one on success. At most limit bytes of the
// decoded text go to out.
bool JsonReader::readString(std::string* out, std::size_t limit) {
    const std::size_t n = m_t.size();
    ++m_i;
    for (;;) {
        std::size_t j = m_i;
        while (j < n && m_t[j] != '"' && m_t[j] != '\\')
            ++j;
        if (out && out->size() < limit)
            out->append(m_t.substr(m_i, std::min(j - m_i, limit - out->size())));
        m_i = j;
        if (m_i >= n)
            return false;
        if (m_t[m_i] == '"') {
            ++m_i;
            return true;
        }
        if (m_i + 1 >= n)
            return false;
        const char e = m_t[m_i + 1];
        m_i += 2;
        char plain = 0;
        switch (e) {
            case '"':
            case '\\':
            case '/':
                plain = e;
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u': {
                if (m_i + 4 > n)
                    return false;
                unsigned cp = 0;
                for (int k = 0; k < 4; ++k) {
                    const int h = hexValue(m_t[m_i + k]);
                    if (h < 0)
                        return false;
                    cp = cp * 16 + static_cast<unsigned>(h);
                }
                m_i += 4;
                if (cp >= 0xD800 && cp < 0xDC00 && m_i + 6 <= n && m_t[m_i] == '\\' &&
                    m_t[m_i + 1] == 'u') {
                    unsigned low = 0;
                    bool ok = true;
                    for (int k = 0; k < 4 && ok; ++k) {
                        const int h = hexValue(m_t[m_i + 2 + k]);
                        ok = h >= 0;
                        low = low * 16 + static_cast<unsigned>(h < 0 ? 0 : h);
                    }
                    if (ok && low >= 0xDC00 && low < 0xE000) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        m_i += 6;
                    }
                }
                if (cp >= 0xD800 && cp < 0xE000)
                    cp = 0xFFFD;  // a lone surrogate
                if (out && out->size() < limit)
                    appendCodePoint(*out, cp);
                continue;
            }
            default:
                return false;
        }
        if (out && out->size() < limit)
            *out += plain;
    }
}

// m_i at an opening bracket past the depth cap; after its closing bracket on success.
bool JsonReader::skipNested() {
    std::size_t depth = 0;
    while (m_i < m_t.size()) {
        const char c = m_t[m_i];
        if (c == '"') {
            if (!readString(nullptr, 0))
                return false;
            continue;
        }
        ++m_i;
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0)
                return true;
        }
    }
    return false;
}

void JsonReader::push(bool object) {
    Frame::Items items = Frame::Items::None;
    std::optional<ProxyProtocol> listProtocol;
    if (m_depth == 0) {
        items = object ? Frame::Items::None : Frame::Items::Entries;
    } else {
        const Frame& parent = top();
        if (object) {
            if (!parent.object && parent.items == Frame::Items::Entries)
                listProtocol = parent.listProtocol;
        } else if (parent.object) {
            switch (parent.key) {
                case FieldKey::Protocol:
                    items = Frame::Items::Protocols;
                    break;
                case FieldKey::Http:
                case FieldKey::Https:
                case FieldKey::Socks4:
                case FieldKey::Socks5:
                    items = Frame::Items::Entries;
                    listProtocol = protocolOfKey(parent.key);
                    break;
                case FieldKey::Address:
                case FieldKey::Proxy:
                case FieldKey::ProxyList:
                    items = Frame::Items::Entries;
                    break;
                default:
                    break;
            }
        }
    }
    if (m_depth == m_frames.size())
        m_frames.emplace_back();
    Frame& f = m_frames[m_depth++];
    f.object = object;
    f.key = FieldKey::Other;
    f.fields.clear();
    f.items = items;
    f.listProtocol = listProtocol;
}

void JsonReader::closeObject() {
    const Frame& f = top();
    if (f.fields.named())
        f.fields.finish(m_filter, f.listProtocol);
    pop();
}

void JsonReader::deliver(std::string_view text, bool isTrue) {
    if (m_depth == 0)
        return;
    Frame& f = top();
    if (f.object) {
        if (f.key != FieldKey::Other)
            f.fields.set(f.key, text, isTrue);
        return;
    }
    if (f.items == Frame::Items::Protocols)
        m_frames[m_depth - 2].fields.names.addWords(text);
    else if (f.items == Frame::Items::Entries)
        readAddressEntry(text, f.listProtocol, {}, {}, m_filter);
}

bool JsonReader::run() {
    const std::size_t n = m_t.size();
    State s = State::Value;
    for (;;) {
        skipSpace();
        if (m_i >= n)
            return m_depth == 0;
        const char c = m_t[m_i];
        switch (s) {
            case State::ArrayFirst:
                if (c == ']') {
                    ++m_i;
                    pop();
                    s = State::After;
                } else {
                    s = State::Value;
                }
                continue;
            case State::ObjectFirst:
                if (c == '}') {
                    ++m_i;
                    closeObject();
                    s = State::After;
                } else {
                    s = State::Key;
                }
                continue;
            case State::Value:
                if (c == '{' || c == '[') {
                    if (m_depth >= kMaxDepth) {
                        if (!skipNested())
                            return false;
                        s = State::After;
                        continue;
                    }
                    push(c == '{');
                    ++m_i;
                    s = c == '{' ? State::ObjectFirst : State::ArrayFirst;
                    continue;
                }
                m_text.clear();
                if (c == '"') {
                    if (!readString(&m_text, kFieldBytes + 1))
                        return false;
                    deliver(m_text, false);
                } else if (c == '-' || (c >= '0' && c <= '9')) {
                    while (m_i < n && std::string_view("0123456789+-.eE").find(m_t[m_i]) !=
                                          std::string_view::npos) {
                        if (m_text.size() <= kFieldBytes)
                            m_text += m_t[m_i];
                        ++m_i;
                    }
                    deliver(m_text, false);
                } else if (m_t.substr(m_i, 4) == "true") {
                    m_i += 4;
                    deliver("true", true);
                } else if (m_t.substr(m_i, 5) == "false") {
                    m_i += 5;
                    deliver("false", false);
                } else if (m_t.substr(m_i, 4) == "null") {
                    m_i += 4;
                    deliver("", false);
                } else {
                    return false;
                }
                s = State::After;
                continue;
            case State::Key:
                if (c != '"')
                    return false;
                m_text.clear();
                if (!readString(&m_text, kKeyBytes))
                    return false;
                top().key = fieldKeyOf(m_text);
                s = State::Colon;
                continue;
            case State::Colon:
                if (c != ':')
                    return false;
                ++m_i;
                s = State::Value;
                continue;
            case State::After:
                if (m_depth == 0) {
                    s = State::Value;
                    continue;
                }
                ++m_i;
                if (top().object) {
                    if (c == ',')
                        s = State::Key;
                    else if (c == '}')
                        closeObject();
                    else
                        return false;
                } else {
                    if (c == ',')
                        s = State::Value;
                    else if (c == ']')
                        pop();
                    else
                        return false;
                }
                continue;
        }
    }
}

}  // namespace

bool readJsonList(std::string_view text, RowFilter& filter) {
    JsonReader reader(text, filter);
    return reader.run();
}

}  // namespace vorsa::listreader
