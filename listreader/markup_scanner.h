#pragma once

// A forgiving, linear tag scanner for HTML and XML: no tree, no recursion, nothing kept but
// the tag being read. Comments, declarations and processing instructions are passed over;
// an unclosed tag or comment ends the text.
#include <cstddef>
#include <string>
#include <string_view>

namespace vorsa::listreader {

class MarkupHandler {
public:
    virtual ~MarkupHandler() = default;
    // name is lower-cased ASCII, without a namespace prefix; attributes is the raw text
    // between the name and the closing '>'.
    virtual void startTag(std::string_view name, std::string_view attributes, bool selfClosing) = 0;
    virtual void endTag(std::string_view name) = 0;
    // Text between tags, entities still in it; a CDATA section's text comes as it is.
    virtual void text(std::string_view raw, bool cdata) = 0;
};

// html: the contents of script and style elements are skipped, and CDATA sections are not
// recognised.
void scanMarkup(std::string_view doc, bool html, MarkupHandler& handler);

// Every attribute of a tag's attribute text, as visit(lowerCaseName, rawValue).
template <typename Visit>
void forEachAttribute(std::string_view attributes, Visit&& visit);

// Appends raw text with the common entities decoded (&amp; &lt; &gt; &quot; &apos; &nbsp;
// and numeric ones, the latter as UTF-8) until out holds limit bytes. False when text was
// left out for the limit.
bool appendDecoded(std::string& out, std::string_view raw, std::size_t limit);

// --- implementation of the template ---

namespace detail {
inline bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}
}  // namespace detail

template <typename Visit>
void forEachAttribute(std::string_view a, Visit&& visit) {
    std::size_t i = 0;
    const std::size_t n = a.size();
    std::string name;
    while (i < n) {
        while (i < n && (detail::isSpace(a[i]) || a[i] == '/'))
            ++i;
        const std::size_t start = i;
        while (i < n && !detail::isSpace(a[i]) && a[i] != '=' && a[i] != '/')
            ++i;
        if (i == start) {
            ++i;
            continue;
        }
        name.assign(a.substr(start, i - start));
        for (char& c : name)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        while (i < n && detail::isSpace(a[i]))
            ++i;
        std::string_view value;
        if (i < n && a[i] == '=') {
            ++i;
            while (i < n && detail::isSpace(a[i]))
                ++i;
            if (i < n && (a[i] == '"' || a[i] == '\'')) {
                const char quote = a[i++];
                std::size_t close = a.find(quote, i);
                if (close == std::string_view::npos)
                    close = n;
                value = a.substr(i, close - i);
                i = close + 1;
            } else {
                const std::size_t vs = i;
                while (i < n && !detail::isSpace(a[i]))
                    ++i;
                value = a.substr(vs, i - vs);
            }
        }
        visit(std::string_view(name), value);
    }
}

}  // namespace vorsa::listreader
