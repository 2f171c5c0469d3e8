#include "lists/import_export.h"

#include "listreader/list_reader.h"
#include "platform/codec.h"
#include "platform/file_io.h"
#include "platform/text_lines.h"
#include "table/grid_routines.h"

#include <QFile>

#include <algorithm>
#include <charconv>
#include <optional>
#include <stdexcept>

namespace vorsa {

namespace {

const ExportFilter kFilters[4] = {
    {"文本(IP:PORT)", "*.txt", ".txt"},
    {"*.html", "*.html", ".html"},
    {"*.csv", "*.csv", ".csv"},
    {"文本(IP:PORT 位置 延时)", "*.txt", ".txt"},
};

// A file name for messages, in the program's code page.
std::string displayName(const std::string& fileName) {
    return gbk::fromUnicode(QFile::decodeName(QByteArray::fromStdString(fileName)));
}

[[noreturn]] void fail(const char* whatUtf8, const std::string& fileName) {
    throw std::runtime_error(gbk::text(whatUtf8) + displayName(fileName) + gbk::text("”。"));
}

// The export's bytes, written in blocks through the file layer: beside the target and renamed
// over it at commit(), or in place where the target is a device or a pipe. Dropped without
// commit, it leaves the target as it was.
class ExportFile {
public:
    explicit ExportFile(const std::string& target)
        : m_target(target), m_file(target, FileReplacer::Options{0666, false, 0700}) {
        // 0666 before the umask: the mode a plain create would give.
        if (!m_file.ok())
            fail("无法创建文件“", target);
        m_buffer.reserve(kBlock + 4096);
    }

    std::string& buffer() { return m_buffer; }
    void flushIfFull() {
        if (m_buffer.size() >= kBlock)
            flush();
    }
    void commit() {
        flush();
        if (!m_file.commit())
            fail("无法写入文件“", m_target);
    }

private:
    static constexpr std::size_t kBlock = 1 << 20;

    void flush() {
        if (!m_file.write(m_buffer))
            fail("无法写入文件“", m_target);
        m_buffer.clear();
    }

    std::string m_target;
    FileReplacer m_file;
    std::string m_buffer;
};

void appendSpeed(std::string& out, const ProxyRecord& rec) {
    if (!rec.Speed)
        return;
    char digits[16];
    const auto r = std::to_chars(digits, digits + sizeof digits, *rec.Speed);
    out.append(digits, r.ptr);
}

const std::string& unknownPlace() {
    static const std::string text = gbk::text("未知");
    return text;
}

// Ip ":" Port "@" location "#" speed "ms"; with schemes, "scheme://" before a proxy that is no
// plain HTTP one.
void appendTextLine(std::string& out, const ProxyRecord& rec, bool withScheme) {
    if (withScheme && rec.Protocol) {
        const ProxyProtocol protocol = protocolOfCell(*rec.Protocol);
        if (protocol != ProxyProtocol::Http) {
            out += protocolScheme(protocol);
            out += "://";
        }
    }
    if (rec.Ip)
        out += *rec.Ip;
    out += ':';
    if (rec.Port)
        out += *rec.Port;
    out += '@';
    const std::string place = rec.Location ? gbk::trim(*rec.Location) : std::string();
    out += place.empty() ? unknownPlace() : place;
    out += '#';
    appendSpeed(out, rec);
    out += "ms\r\n";
}

// Addresses come from web pages: markup in them must stay text in the exported page.
void appendHtmlEscaped(std::string& out, const std::optional<std::string>& text) {
    if (!text)
        return;
    for (const char c : *text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
}

void appendHtmlLine(std::string& out, const ProxyRecord& rec) {
    out += "<tr><td>";
    appendHtmlEscaped(out, rec.Ip);
    out += ':';
    appendHtmlEscaped(out, rec.Port);
    out += "</td><td>";
    appendSpeed(out, rec);
    out += "</td></tr>\r\n";
}

// Q(x): x in double quotes, inner double quotes doubled.
void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

// A stored text in a CSV cell: '%' escapes NUL, LF, CR and itself, then Q().
void appendCsvText(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '\0':
                out += "%0";
                break;
            case '\n':
                out += "%n";
                break;
            case '\r':
                out += "%c";
                break;
            case '%':
                out += "%%";
                break;
            case '"':
                out += "\"\"";
                break;
            default:
                out += c;
        }
    }
    out += '"';
}

void appendCsvLine(std::string& out, const ProxyRecord& rec) {
    const std::optional<std::string>* texts[4] = {&rec.Ip, &rec.Port, &rec.Protocol, &rec.Location};
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            out += ',';
        if (*texts[i])
            appendCsvText(out, **texts[i]);
    }
    out += ',';
    if (rec.Verified)
        out += *rec.Verified ? "\"True\"" : "\"False\"";
    out += ',';
    if (rec.Speed) {
        out += '"';
        appendSpeed(out, rec);
        out += '"';
    }
    out += ",\r\n";
}

std::string csvHead() {
    struct Def {
        Field field;
        const char* type;
        int size;
        int width;
    };
    const Def defs[kFieldCount] = {
        {Field::Ip, "String", 50, 50},       {Field::Port, "String", 8, 8},
        {Field::Protocol, "String", 10, 10}, {Field::Location, "String", 40, 40},
        {Field::Verified, "Boolean", 0, 5},  {Field::Speed, "Integer", 0, 10},
    };
    std::string out = "\"@@FILE VERSION@@\",\"251\"\r\n\"@@TABLEDEF START@@\"\r\n";
    for (const Def& d : defs) {
        std::string line = fieldKey(d.field) + "=" + d.type + "," + std::to_string(d.size) + ",";
        appendQuoted(line, fieldKey(d.field));
        line += ",";
        appendQuoted(line, "");
        line += "," + std::to_string(d.width) + ",Data,";
        appendQuoted(line, "");
        appendQuoted(out, line);
        out += "\r\n";
    }
    out += "\"@@INDEXDEF START@@\"\r\n\"@@INDEXDEF END@@\"\r\n\"@@TABLEDEF END@@\"\r\n";
    for (int i = 0; i < kFieldCount; ++i) {
        appendQuoted(out, fieldKey(static_cast<Field>(i)));
        out += ',';
    }
    out += "\r\n";
    return out;
}

// A GBK text as a JSON string (UTF-8; controls, quotes and backslashes escaped).
void appendJsonString(std::string& out, const std::string& gbkText) {
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = gbk::toUnicode(gbkText).toUtf8();
    out += '"';
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    out += '"';
}

void appendJsonText(std::string& out, const std::optional<std::string>& text) {
    const std::string trimmed = text ? gbk::trim(*text) : std::string();
    if (trimmed.empty())
        out += "null";
    else
        appendJsonString(out, trimmed);
}

void appendJsonLine(std::string& out, const ProxyRecord& rec, bool last) {
    out += "{\"ip\":";
    appendJsonString(out, rec.Ip ? gbk::trim(*rec.Ip) : std::string());
    out += ",\"port\":";
    const std::string port = rec.Port ? gbk::trim(*rec.Port) : std::string();
    int value = 0;
    const auto parsed = std::from_chars(port.data(), port.data() + port.size(), value);
    if (!port.empty() && parsed.ec == std::errc() && parsed.ptr == port.data() + port.size() &&
        value >= 1 && value <= 65535)
        out += std::to_string(value);
    else
        out += "null";
    out += ",\"protocol\":";
    // A protocol a list stated is written by its scheme name; any other type text as it stands.
    const std::string protocol = rec.Protocol ? gbk::trim(*rec.Protocol) : std::string();
    if (protocolOfScheme(protocol))
        out += "\"" + std::string(protocolScheme(*protocolOfScheme(protocol))) + "\"";
    else
        appendJsonText(out, rec.Protocol);
    out += ",\"location\":";
    appendJsonText(out, rec.Location);
    out += ",\"verified\":";
    out += rec.Verified ? (*rec.Verified ? "true" : "false") : "null";
    out += ",\"speed_ms\":";
    if (rec.Speed)
        appendSpeed(out, rec);
    else
        out += "null";
    // Always present, null where not tested or not told, so that the format stays one.
    out += ",\"https\":";
    out += rec.Facts.https == HttpsSupport::Yes  ? "true"
           : rec.Facts.https == HttpsSupport::No ? "false"
                                                 : "null";
    out += ",\"anonymity\":";
    switch (rec.Facts.anonymity) {
        case Anonymity::Transparent:
            out += "\"transparent\"";
            break;
        case Anonymity::Anonymous:
            out += "\"anonymous\"";
            break;
        case Anonymity::Elite:
            out += "\"elite\"";
            break;
        case Anonymity::Unknown:
            out += "null";
            break;
    }
    out += last ? "}\n" : "},\n";
}

// The locale's long time without its time-zone part ("t"): the time of day with seconds.
QString longTimeFormat(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'')
            quoted = !quoted;
        if (quoted || c != u't') {
            out += c;
            continue;
        }
        while (i + 1 < format.size() && format.at(i + 1) == u't')
            ++i;
        if (out.endsWith(u' '))
            out.chop(1);
        else if (i + 1 < format.size() && format.at(i + 1) == u' ')
            ++i;
    }
    return out.trimmed();
}

}  // namespace

const ExportFilter* exportFilter(int format) {
    if (format < 1 || format > 4)
        return nullptr;
    return &kFilters[format - 1];
}

bool isExportHeading(std::string_view line) {
    static const std::string heading = gbk::text("Vorsa智能代理最新验证:");
    return line.starts_with(heading);
}

std::optional<ExportedRecord> exportedRecord(std::string_view rest) {
    const auto at = rest.find('@');
    const auto hash = rest.rfind('#');
    if (at == std::string_view::npos || at == 0 || at > 5 || hash == std::string_view::npos ||
        hash < at || !rest.ends_with("ms"))
        return std::nullopt;
    const auto digits = [](std::string_view t) {
        return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string_view port = rest.substr(0, at);
    const std::string_view speed = rest.substr(hash + 1, rest.size() - hash - 3);
    if (!digits(port) || !digits(speed))
        return std::nullopt;
    return ExportedRecord{port, rest.substr(at + 1, hash - at - 1)};
}

std::string exportDateTime(const QDateTime& now, const QLocale& locale) {
    QString text = locale.toString(now.date(), locale.dateFormat(QLocale::ShortFormat));
    if (now.time() != QTime(0, 0))
        text += u' ' + locale.toString(now.time(), longTimeFormat(locale));
    return gbk::fromUnicode(text);
}

namespace {

// A line of our text export with the scheme of its protocol before it (the autosave's form):
// the protocol and the rest of the line; nullopt for any other line.
std::optional<std::pair<ProxyProtocol, std::string_view>> schemedRecord(std::string_view line) {
    const auto scheme = line.find("://");
    if (scheme == std::string_view::npos)
        return std::nullopt;
    const auto protocol = protocolOfScheme(line.substr(0, scheme));
    const std::string_view rest = line.substr(scheme + 3);
    const auto colon = rest.find(':');
    if (!protocol || colon == std::string_view::npos || !exportedRecord(rest.substr(colon + 1)))
        return std::nullopt;
    return std::make_pair(*protocol, rest);
}

}  // namespace

bool isOwnListFormat(std::string_view bytes) {
    bool own = true;
    bool proxies = false;
    forEachLine(bytes, [&](std::string_view line) {
        const auto colon = line.find(':');
        // Lines without a ':' name no proxy by the plain rule (a place of our export that held
        // a line break leaves one); blank lines and our heading neither.
        if (!own || colon == std::string_view::npos || isExportHeading(line))
            return;
        proxies = true;
        if (exportedRecord(line.substr(colon + 1)) || schemedRecord(line))
            return;  // our own export's [scheme://]ip:port@place#speedms
        // ip:port with nothing else on the line.
        const std::string text = gbk::trim(line);
        own = text.find("://") == std::string::npos &&
              text.find_first_of(" \t") == std::string::npos &&
              std::string_view("{[<|\"").find(text.front()) == std::string_view::npos;
    });
    return own && proxies;
}

void importlist(ProxyTable& table, const std::string& fileName) {
    std::string bytes;
    if (!readFileBytes(fileName, bytes))
        fail("无法读取文件“", fileName);
    const auto nul = bytes.find('\0');
    if (nul != std::string::npos)
        bytes.resize(nul);
    // A list in another shape (JSON, CSV, HTML, lines with schemes or flags, ...) is read by
    // the list reader, which knows them; a file of ours, or one it finds nothing in, by the
    // plain rule below.
    if (!isOwnListFormat(bytes)) {
        std::vector<ListedProxy> found;
        readProxyList(bytes, ListOrigin{}, [&found](const ListedProxy& p) { found.push_back(p); });
        if (!found.empty()) {
            cleartable(table);
            table.opentable();
            for (const ListedProxy& p : found) {
                table.addrecord();
                table.setfield(Field::Ip, p.ip);
                table.setfield(Field::Port, p.port);
                if (p.protocol)
                    table.setfield(Field::Protocol, protocolName(*p.protocol));
                table.postrecord();
            }
            return;
        }
    }
    cleartable(table);
    table.opentable();
    forEachLine(bytes, [&table](std::string_view line) {
        std::optional<ProxyProtocol> protocol;
        if (const auto schemed = schemedRecord(line)) {
            protocol = schemed->first;
            line = schemed->second;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || isExportHeading(line))
            return;
        const std::string_view rest = line.substr(colon + 1);
        const auto exported = exportedRecord(rest);
        table.addrecord();
        table.setfield(Field::Ip, line.substr(0, colon));
        table.setfield(Field::Port, exported ? exported->port : rest);
        if (exported && exported->place != unknownPlace())
            table.setfield(Field::Location, exported->place);
        if (protocol)
            table.setfield(Field::Protocol, protocolName(*protocol));
        table.postrecord();
    });
}

namespace {

void writeExport(ProxyTable& table, const std::string& fileName, int format, bool withSchemes,
                 const QDateTime& now, const QLocale& locale) {
    ExportFile file(fileName);
    std::string& out = file.buffer();
    table.opentable();
    table.gofirst();
    const int n = table.count();
    switch (format) {
        case HtmlTable:
            out += "<html><head><title>";
            out += "Vorsa智能代理最新验证，   时间：";  // the one UTF-8 text of the exports
            out += exportDateTime(now, locale);
            out += "</title></head><body><table><tr><td>" + gbk::text("IP:端口") + "</td><td>" +
                   gbk::text("速度(ms)") + "</td></tr>\r\n";
            break;
        case CsvTable:
            out += csvHead();
            break;
        default:
            out += gbk::text("Vorsa智能代理最新验证:") + exportDateTime(now, locale) + "\r\n";
    }
    for (int i = 0; i < n; ++i) {
        const ProxyRecord& rec = table.current();
        if (format == HtmlTable)
            appendHtmlLine(out, rec);
        else if (format == CsvTable)
            appendCsvLine(out, rec);
        else
            appendTextLine(out, rec, withSchemes);
        file.flushIfFull();
        table.gonext();
    }
    if (format == HtmlTable)
        out += "</table></body></html>\r\n";
    file.commit();
}

}  // namespace

void exportlist(ProxyTable& table, const std::string& fileName, int format, const QDateTime& now,
                const QLocale& locale) {
    if (!exportFilter(format) || table.count() == 0)
        return;
    writeExport(table, fileName, format, false, now, locale);
}

void exportTextWithSchemes(ProxyTable& table, const std::string& fileName, const QDateTime& now,
                           const QLocale& locale) {
    if (table.count() == 0)
        return;
    writeExport(table, fileName, TextList, true, now, locale);
}

void exportjson(ProxyTable& table, const std::string& fileName) {
    if (table.count() == 0)
        return;
    ExportFile file(fileName);
    std::string& out = file.buffer();
    table.opentable();
    table.gofirst();
    const int n = table.count();
    out += "[\n";
    for (int i = 0; i < n; ++i) {
        appendJsonLine(out, table.current(), i + 1 == n);
        file.flushIfFull();
        table.gonext();
    }
    out += "]\n";
    file.commit();
}

int exportFormatNamed(std::string_view name) {
    if (name == "txt")
        return TextList;
    if (name == "html")
        return HtmlTable;
    if (name == "csv")
        return CsvTable;
    if (name == "json")
        return JsonList;
    return 0;
}

int exportFormatOfFile(std::string_view fileName) {
    const auto slash = fileName.rfind('/');
    const auto start = slash == std::string_view::npos ? 0 : slash + 1;
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot < start)
        return TextList;
    const int format = exportFormatNamed(fileName.substr(dot + 1));
    return format != 0 ? format : TextList;
}

void writeList(ProxyTable& table, const std::string& fileName, int format) {
    if (format == JsonList)
        exportjson(table, fileName);
    else
        exportlist(table, fileName, format);
}

std::string forceExtension(std::string_view fileName, int format) {
    const ExportFilter* filter = exportFilter(format);
    std::string name(fileName);
    if (!filter)
        return name;
    const auto slash = name.rfind('/');
    const auto start = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot >= start)
        name.resize(dot);
    return name + filter->extension;
}

void importChosenFile(MainHost& host, const std::string& fileName) {
    if (fileExists(fileName))
        importlist(host.table(), fileName);
    refreshgrid(host);
}

void exportChosenFile(ProxyTable& table, ExportChoice& remembered, const std::string& chosenName,
                      int format, const QDateTime& now, const QLocale& locale) {
    remembered.format = format;
    remembered.fileName = chosenName;
    exportlist(table, forceExtension(gbk::trim(chosenName), format), format, now, locale);
}

}  // namespace vorsa
