#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorsa {

// One line of an INI text, as every INI file the program reads is read: hosts.ini, the
// Internet Settings file, KDE's kioslaverc. Lines are trimmed; "[name]" opens a section,
// "key=value" is an entry of the section it stands in, a line opening with ';' or '#' is a
// comment, and anything else is kept as Other (no reader uses it). These files are written by
// users and other programs: any bytes give some lines, never an error.
struct IniLine {
    enum Kind { Blank, Comment, Section, Entry, Other };
    Kind kind = Blank;
    // The section the line stands in: the text between the brackets of the last header, as
    // written (not trimmed, not case-folded); "" before any header and after a header whose
    // line does not end in ']'. For a Section line, its own name.
    std::string section;
    std::string key;    // Entry: the text before the first '=', trimmed
    std::string value;  // Entry: the text after it, trimmed
};

// The lines of an INI text split at CR, LF or CR LF (see splitLines), one IniLine each; a
// UTF-8 byte-order mark at the start is passed over.
std::vector<IniLine> parseIni(std::string_view bytes);
std::vector<IniLine> parseIniLines(const std::vector<std::string>& lines);

// A value of any bytes written as one entry's value that parseIni reads back whole: line
// ends, NUL and the blanks at either end (which the reader trims) become \xHH, a backslash
// becomes two. unescapeIniValue undoes it; other text comes back as it is.
std::string escapeIniValue(std::string_view value);
std::string unescapeIniValue(std::string_view text);

}  // namespace vorsa
