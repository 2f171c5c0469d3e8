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

}  // namespace vorsa
