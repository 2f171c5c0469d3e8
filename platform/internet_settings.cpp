#include "internet_settings.h"

#include "codec.h"
#include "desktop_proxy.h"
#include "file_io.h"
#include "hosts_config.h"
#include "ini_file.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace vorsa {

namespace {

constexpr const char* kSectionHeader = "[Internet Settings]";
constexpr std::string_view kSection = "internet settings";
constexpr std::size_t kMaxStoreBytes = std::size_t{1} << 20;

std::mutex g_mutex;

using Values = std::map<std::string, std::string>;

// Every name=value of the section, in file order by name; names as written.
Values readValues(const std::string& path) {
    Values out;
    std::string bytes;
    if (readFileCapped(path, kMaxStoreBytes, bytes) != FileRead::Ok)
        return out;
    for (const IniLine& line : parseIni(bytes))
        if (line.kind == IniLine::Entry && gbk::toLowerAscii(line.section) == kSection)
            out[line.key] = unescapeIniValue(line.value);
    return out;
}

std::optional<int> parseInteger(const std::string& text) {
    const std::string t = gbk::trim(text);
    if (t.empty() || t.size() > 12)
        return std::nullopt;
    std::size_t i = t[0] == '-' ? 1 : 0;
    if (i == t.size())
        return std::nullopt;
    long long n = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9')
            return std::nullopt;
        n = n * 10 + (t[i] - '0');
    }
    if (t[0] == '-')
        n = -n;
    // A DWORD: 0..0xFFFFFFFF, kept as the int of the same bits; negatives as written.
    if (n < INT_MIN || n > 0xFFFFFFFFLL)
        return std::nullopt;
    return static_cast<int>(static_cast<unsigned int>(n));
}

// Renamed into place, so a reader in another process never sees half a file.
void writeAll(const std::string& path, const Values& values) {
    std::string text = std::string(kSectionHeader) + "\n";
    for (const auto& [k, v] : values)
        text += k + "=" + escapeIniValue(v) + "\n";
    replaceFileBytes(path, text);
}

std::string storePath() {
    std::string path = internetSettingsPath();
    if (path.empty())
        throw std::runtime_error("no folder for the Internet Settings");
    return path;
}

void writeValues(const Values& changes) {
    std::lock_guard lock(g_mutex);
    const std::string path = storePath();
    Values values = readValues(path);
    for (const auto& [name, value] : changes)
        values[name] = value;
    writeAll(path, values);
}

constexpr const char* kStoreKeys[] = {"ProxyEnable", "ProxyServer"};

}  // namespace

std::string internetSettingsPath() {
    if (const char* env = std::getenv("VORSA_INTERNET_SETTINGS"); env && *env)
        return env;
    const std::string folder = userConfigFolder();
    return folder.empty() ? folder : folder + "/internet-settings.ini";
}

namespace {

InternetSettingsValues readIniStore() {
    std::lock_guard lock(g_mutex);
    InternetSettingsValues out;
    const std::string path = internetSettingsPath();
    if (path.empty())
        return out;
    const Values values = readValues(path);
    if (auto it = values.find("ProxyEnable"); it != values.end())
        out.ProxyEnable = parseInteger(it->second);
    if (auto it = values.find("ProxyServer"); it != values.end())
        out.ProxyServer = it->second;
    return out;
}

void writeIniStore(std::optional<int> enable, const std::optional<std::string>& server) {
    Values changes;
    if (enable)
        changes["ProxyEnable"] = std::to_string(*enable);
    if (server)
        changes["ProxyServer"] = *server;
    writeValues(changes);
}

}  // namespace

StoreCopy copyIniStore() {
    std::lock_guard lock(g_mutex);
    StoreCopy copy;
    const std::string path = internetSettingsPath();
    if (path.empty())
        return copy;
    copy["@file"] = fileExists(path) ? "1" : "0";
    const Values values = readValues(path);
    for (const char* key : kStoreKeys)
        if (const auto it = values.find(key); it != values.end())
            copy[key] = it->second;
    return copy;
}

int restoreIniStore(const StoreCopy& copy) {
    std::lock_guard lock(g_mutex);
    const std::string path = storePath();
    Values values = readValues(path);
    for (const char* key : kStoreKeys) {
        if (const auto it = copy.find(key); it != copy.end())
            values[key] = it->second;
        else
            values.erase(key);
    }
    // A file the first switch made goes again when nothing else was written to it.
    const auto file = copy.find("@file");
    if (values.empty() && file != copy.end() && file->second == "0")
        std::remove(path.c_str());
    else
        writeAll(path, values);
    return 0;
}

ProxyStoreKind proxyStoreKind() {
    if (const char* env = std::getenv("VORSA_INTERNET_SETTINGS"); env && *env)
        return ProxyStoreKind::IniFile;
    if (kdeDesktop())
        return ProxyStoreKind::Kde;
    if (gsettingsProxyAvailable())
        return ProxyStoreKind::GSettings;
    return ProxyStoreKind::IniFile;
}

InternetSettingsValues readInternetSettings() {
    switch (proxyStoreKind()) {
        case ProxyStoreKind::Kde:
            return readKdeProxy();
        case ProxyStoreKind::GSettings:
            return readGSettingsProxy();
        case ProxyStoreKind::IniFile:
            break;
    }
    return readIniStore();
}

void writeInternetSettings(std::optional<int> enable, const std::optional<std::string>& server) {
    switch (proxyStoreKind()) {
        case ProxyStoreKind::Kde:
            writeKdeProxy(enable, server);
            // GTK and GNOME programs on a Plasma desktop read GSettings.
            if (gsettingsProxyAvailable())
                writeGSettingsProxy(enable, server);
            return;
        case ProxyStoreKind::GSettings:
            writeGSettingsProxy(enable, server);
            return;
        case ProxyStoreKind::IniFile:
            break;
    }
    writeIniStore(enable, server);
}

void writeProxyEnable(int value) {
    writeInternetSettings(value, std::nullopt);
}

void writeProxyServer(const std::string& value) {
    writeInternetSettings(std::nullopt, value);
}

std::optional<std::string> preconfiguredProxy() {
    const InternetSettingsValues v = readInternetSettings();
    if (v.ProxyEnable != 1 || !v.ProxyServer || v.ProxyServer->empty())
        return std::nullopt;
    return v.ProxyServer;
}

std::optional<ProxyEntry> parseProxyEntry(std::string_view name) {
    if (name.empty() || name.size() > 255)
        return std::nullopt;
    ProxyEntry out;
    std::string_view host = name;
    std::string_view port;
    auto isDigit = [](unsigned char c) { return c >= '0' && c <= '9'; };
    if (name.front() == '[') {
        const auto close = name.find(']');
        if (close == std::string_view::npos || close < 2)
            return std::nullopt;
        host = name.substr(1, close - 1);
        const std::string_view rest = name.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || rest.size() < 2))
            return std::nullopt;
        port = rest.empty() ? rest : rest.substr(1);
        for (unsigned char c : host)
            if (!(isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
                  c == '.'))
                return std::nullopt;
    } else {
        const auto colon = name.find(':');
        if (colon != std::string_view::npos) {
            host = name.substr(0, colon);
            port = name.substr(colon + 1);
            if (port.empty())
                return std::nullopt;
        }
        if (host.empty())
            return std::nullopt;
        for (unsigned char c : host)
            if (!(isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                  c == '-' || c == '_'))
                return std::nullopt;
    }
    out.host = std::string(host);
    if (!port.empty()) {
        if (port.size() > 5)
            return std::nullopt;
        for (unsigned char c : port) {
            if (!isDigit(c))
                return std::nullopt;
            out.port = out.port * 10 + (c - '0');
        }
        if (out.port < 1 || out.port > 65535)
            return std::nullopt;
    }
    return out;
}

std::string proxyForScheme(const std::string& proxyServer, const std::string& scheme) {
    std::string server = gbk::trim(proxyServer);
    if (server.find('=') == std::string::npos)
        return server;
    std::string plain, http, own;
    std::size_t start = 0;
    while (start <= server.size()) {
        std::size_t end = server.find_first_of("; ", start);
        if (end == std::string::npos)
            end = server.size();
        const std::string entry = server.substr(start, end - start);
        const auto eq = entry.find('=');
        if (eq == std::string::npos) {
            if (plain.empty())
                plain = entry;
        } else {
            const std::string name = gbk::toLowerAscii(entry.substr(0, eq));
            const std::string value = entry.substr(eq + 1);
            if (name == scheme && own.empty())
                own = value;
            if (name == "http" && http.empty())
                http = value;
        }
        start = end + 1;
    }
    if (!own.empty())
        return own;
    if (!plain.empty())
        return plain;
    return scheme == "https" ? http : std::string();
}

namespace {

std::mutex g_socksMutex;
std::map<std::string, ProxyProtocol> g_socksVersions;

}  // namespace

void noteSocksProtocol(const std::string& entry, ProxyProtocol protocol) {
    std::lock_guard lock(g_socksMutex);
    g_socksVersions[entry] = protocol;
}

std::optional<ProxyRoute> proxyRoute(const std::string& proxyServer, const std::string& scheme) {
    ProxyRoute route;
    route.entry = proxyForScheme(proxyServer, scheme);
    if (route.entry.empty() && proxyServer.find('=') != std::string::npos) {
        route.entry = proxyForScheme(proxyServer, "socks");
        if (!route.entry.empty()) {
            std::lock_guard lock(g_socksMutex);
            const auto known = g_socksVersions.find(route.entry);
            route.protocol = known != g_socksVersions.end() ? known->second : ProxyProtocol::Socks5;
        }
    }
    if (!route.entry.empty() && !isPlainProxyName(route.entry))
        return std::nullopt;
    return route;
}

std::string curlProxyUrl(const ProxyRoute& route) {
    if (route.entry.empty())
        return {};
    switch (route.protocol) {
        case ProxyProtocol::Socks5:
            return "socks5h://" + route.entry;
        case ProxyProtocol::Socks4:
            return "socks4a://" + route.entry;
        default:
            return "http://" + route.entry;
    }
}

std::string proxyServerText(const std::string& entry, ProxyProtocol protocol) {
    return isSocks(protocol) ? "socks=" + entry : entry;
}

bool isPlainProxyName(std::string_view name) {
    return parseProxyEntry(name).has_value();
}

}  // namespace vorsa
