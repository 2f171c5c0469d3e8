#include "ini_file.h"

#include "codec.h"
#include "text_lines.h"

namespace vorsa {

std::vector<IniLine> parseIni(std::string_view bytes) {
    // Editors on some systems open a UTF-8 file with a byte-order mark.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    return parseIniLines(splitLines(bytes));
}

std::vector<IniLine> parseIniLines(const std::vector<std::string>& lines) {
    std::vector<IniLine> out;
    out.reserve(lines.size());
    std::string section;
    for (const std::string& raw : lines) {
        IniLine& one = out.emplace_back();
        const std::string line = gbk::trim(raw);
        if (line.empty()) {
            one.section = section;
            continue;
        }
        if (line.front() == ';' || line.front() == '#') {
            one.kind = IniLine::Comment;
            one.section = section;
            continue;
        }
        if (line.front() == '[') {
            section = line.size() >= 2 && line.back() == ']' ? line.substr(1, line.size() - 2)
                                                             : std::string();
            one.kind = IniLine::Section;
            one.section = section;
            continue;
        }
        one.section = section;
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            one.kind = IniLine::Other;
            continue;
        }
        one.kind = IniLine::Entry;
        one.key = gbk::trim(std::string_view(line).substr(0, eq));
        one.value = gbk::trim(std::string_view(line).substr(eq + 1));
    }
    return out;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string escapeIniValue(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(v[i]);
        const bool edge = i == 0 || i + 1 == v.size();
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n' || c == '\r' || c == 0 || (edge && c <= 32)) {
            static const char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string unescapeIniValue(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size() && v[i + 1] == '\\') {
            out.push_back('\\');
            ++i;
        } else if (v[i] == '\\' && i + 3 < v.size() && v[i + 1] == 'x' && hexValue(v[i + 2]) >= 0 &&
                   hexValue(v[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hexValue(v[i + 2]) * 16 + hexValue(v[i + 3])));
            i += 3;
        } else {
            out.push_back(v[i]);
        }
    }
    return out;
}

}  // namespace vorsa
