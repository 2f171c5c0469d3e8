#include "listreader/markup_scanner.h"

namespace vorsa::listreader {

namespace {

constexpr std::size_t kNameBytes = 32;

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isNameChar(char c) {
    return isLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':' || c == '.';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The '>' that ends a tag whose name ends at i. A quote opens a value only right after '=',
// as browsers read it, so a stray quote in a broken attribute cannot swallow the page.
std::size_t tagEnd(std::string_view doc, std::size_t i) {
    const std::size_t n = doc.size();
    while (i < n) {
        const char c = doc[i];
        if (c == '>')
            return i;
        ++i;
        if (c != '=')
            continue;
        while (i < n && detail::isSpace(doc[i]))
            ++i;
        if (i < n && (doc[i] == '"' || doc[i] == '\'')) {
            const std::size_t close = doc.find(doc[i], i + 1);
            if (close == std::string_view::npos)
                return close;
            i = close + 1;
        }
    }
    return std::string_view::npos;
}

// Where "</name" begins (ASCII case-insensitive) at or after i.
std::size_t findEndTag(std::string_view doc, std::size_t i, std::string_view name) {
    const std::size_t n = doc.size();
    for (;;) {
        const std::size_t p = doc.find("</", i);
        if (p == std::string_view::npos)
            return p;
        std::size_t k = 0;
        while (k < name.size() && p + 2 + k < n && lower(doc[p + 2 + k]) == name[k])
            ++k;
        if (k == name.size() && (p + 2 + k >= n || !isNameChar(doc[p + 2 + k])))
            return p;
        i = p + 2;
    }
}

void appendUtf8(std::string& out, unsigned long cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return;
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

// The entity at raw[i] == '&' appended to out; the index of its ';', or npos when there is
// no entity we know there.
std::size_t appendEntity(std::string& out, std::string_view raw, std::size_t i) {
    // Entities are short: looking further for the ';' would make a run of '&' quadratic.
    const std::size_t semi = raw.substr(0, i + 12).find(';', i + 1);
    if (semi == std::string_view::npos || semi == i + 1)
        return std::string_view::npos;
    const std::string_view e = raw.substr(i + 1, semi - i - 1);
    if (e[0] == '#') {
        const bool hex = e.size() > 1 && (e[1] == 'x' || e[1] == 'X');
        std::size_t k = hex ? 2 : 1;
        if (k >= e.size())
            return std::string_view::npos;
        unsigned long cp = 0;
        for (; k < e.size(); ++k) {
            const char c = e[k];
            unsigned digit = 0;
            if (c >= '0' && c <= '9')
                digit = static_cast<unsigned>(c - '0');
            else if (hex && lower(c) >= 'a' && lower(c) <= 'f')
                digit = static_cast<unsigned>(lower(c) - 'a' + 10);
            else
                return std::string_view::npos;
            cp = cp * (hex ? 16 : 10) + digit;
            if (cp > 0x10FFFF)
                cp = 0x110000;
        }
        appendUtf8(out, cp);
        return semi;
    }
    static constexpr struct {
        std::string_view name;
        char value;
    } kNamed[] = {{"amp", '&'},  {"lt", '<'},    {"gt", '>'},
                  {"quot", '"'}, {"apos", '\''}, {"nbsp", ' '}};
    for (const auto& named : kNamed)
        if (e == named.name) {
            out += named.value;
            return semi;
        }
    return std::string_view::npos;
}

}  // namespace

bool appendDecoded(std::string& out, std::string_view raw, std::size_t limit) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (out.size() >= limit)
            return false;
        const char c = raw[i];
        if (c == '&') {
            const std::size_t end = appendEntity(out, raw, i);
            if (end != std::string_view::npos) {
                i = end;
                continue;
            }
        }
        out += c;
    }
    return true;
}

void scanMarkup(std::string_view doc, bool html, MarkupHandler& handler) {
    const std::size_t n = doc.size();
    std::string name;
    std::size_t i = 0;
    while (i < n) {
        const std::size_t lt = doc.find('<', i);
        if (lt == std::string_view::npos) {
            handler.text(doc.substr(i), false);
            return;
        }
        if (lt > i)
            handler.text(doc.substr(i, lt - i), false);
        i = lt;
        const std::string_view rest = doc.substr(i);
        if (rest.starts_with("<!--")) {
            const std::size_t end = doc.find("-->", i + 4);
            if (end == std::string_view::npos)
                return;
            i = end + 3;
            continue;
        }
        if (!html && rest.starts_with("<![CDATA[")) {
            const std::size_t end = doc.find("]]>", i + 9);
            handler.text(doc.substr(i + 9, end == std::string_view::npos ? n : end - i - 9), true);
            if (end == std::string_view::npos)
                return;
            i = end + 3;
            continue;
        }
        if (rest.size() > 1 && (rest[1] == '!' || rest[1] == '?')) {
            const std::size_t end = doc.find('>', i + 2);
            if (end == std::string_view::npos)
                return;
            i = end + 1;
            continue;
        }
        const bool closing = rest.size() > 1 && rest[1] == '/';
        std::size_t j = i + 1 + (closing ? 1 : 0);
        if (j >= n || !isLetter(doc[j])) {
            handler.text(doc.substr(i, 1), false);
            ++i;
            continue;
        }
        const std::size_t nameStart = j;
        while (j < n && isNameChar(doc[j]))
            ++j;
        std::string_view raw = doc.substr(nameStart, j - nameStart);
        if (const std::size_t colon = raw.rfind(':'); colon != std::string_view::npos)
            raw.remove_prefix(colon + 1);
        name.clear();
        for (std::size_t k = 0; k < raw.size() && k < kNameBytes; ++k)
            name += lower(raw[k]);
        const std::size_t gt = tagEnd(doc, j);
        if (gt == std::string_view::npos)
            return;
        const std::string_view attributes = doc.substr(j, gt - j);
        const bool selfClosing = !attributes.empty() && attributes.back() == '/';
        if (closing)
            handler.endTag(name);
        else
            handler.startTag(name, attributes, selfClosing);
        i = gt + 1;
        if (html && !closing && !selfClosing && (name == "script" || name == "style")) {
            const std::size_t end = findEndTag(doc, i, name);
            if (end == std::string_view::npos)
                return;
            i = end;
        }
    }
}

}  // namespace vorsa::listreader
