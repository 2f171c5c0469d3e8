// The INI reader on any bytes: hosts.ini, the Internet Settings file and KDE's kioslaverc are
// written by users and other programs. Every line gives one IniLine, and what it holds
// follows the reader's rules.
#include "platform/ini_file.h"
#include "platform/text_lines.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<vorsa::IniLine> lines = vorsa::parseIni(bytes);
    const bool bom = bytes.substr(0, 3) == "\xEF\xBB\xBF";
    if (lines.size() != vorsa::splitLines(bom ? bytes.substr(3) : bytes).size())
        std::abort();
    for (const vorsa::IniLine& line : lines) {
        if (line.kind == vorsa::IniLine::Entry && line.key.find('=') != std::string::npos)
            std::abort();
        if (line.kind != vorsa::IniLine::Entry && (!line.key.empty() || !line.value.empty()))
            std::abort();
        if (line.section.find('\n') != std::string::npos ||
            line.section.find('\r') != std::string::npos)
            std::abort();
    }
    return 0;
}
