#include "hosts_config.h"

#include "codec.h"
#include "file_io.h"
#include "ini_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace vorsa {

namespace {

// A hosts file is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxHostsFileBytes = std::size_t{256} << 10;

constexpr std::array<std::string_view, 13> kKeys = {
    "cnp",      "proxycn",  "proxynet", "ros",      "proxylists", "antipalivo", "portal_a",
    "portal_b", "portal_c", "portal_d", "iplookup", "echo",       "maker"};

using HostMap = std::map<std::string, std::string, std::less<>>;

struct HostsFiles {
    HostMap hosts;   // [hosts]: key -> normalised base
    HostMap values;  // every other section: "section.key" -> raw trimmed value
    // The shipped defaults.ini: lower-cased section -> its entries in file order.
    std::map<std::string, std::vector<ShippedEntry>, std::less<>> shipped;
};

std::mutex g_mutex;
std::optional<HostsFiles> g_hosts;

bool isHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

// One file: the [hosts] section (bad values left out) and the raw values of other sections.
HostsFiles readHostsFile(const std::string& path) {
    HostsFiles out;
    std::string bytes;
    if (readFileCapped(path, kMaxHostsFileBytes, bytes) != FileRead::Ok)
        return out;
    for (const IniLine& line : parseIni(bytes)) {
        const std::string section = gbk::toLowerAscii(gbk::trim(line.section));
        if (line.kind != IniLine::Entry || section.empty())
            continue;
        const std::string key = gbk::toLowerAscii(line.key);
        // A later line of the same key wins, as in most INI readers.
        if (section != "hosts") {
            std::string name = section;
            name += '.';
            name += key;
            out.values[name] = line.value;
            continue;
        }
        const std::string base = normalisedHostBase(line.value);
        if (!base.empty())
            out.hosts[key] = base;
    }
    return out;
}

}  // namespace

std::string executableDirectory() {
    std::string buf(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0)
        return {};
    buf.resize(static_cast<std::size_t>(n));
    const auto slash = buf.rfind('/');
    return slash == std::string::npos ? std::string() : buf.substr(0, slash);
}

std::string userConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/VORSASOFT";
    const char* home = std::getenv("HOME");
    if (home && *home)
        return std::string(home) + "/.config/VORSASOFT";
    return {};
}

namespace {

HostsFiles loadAll() {
    std::vector<std::string> files;
    if (const char* env = std::getenv("VORSA_HOSTS"); env && *env)
        files.emplace_back(env);
    if (const std::string exe = executableDirectory(); !exe.empty())
        files.push_back(exe + "/hosts.ini");
    if (const std::string cfg = userConfigFolder(); !cfg.empty())
        files.push_back(cfg + "/hosts.ini");
    HostsFiles merged;
    for (const std::string& f : files) {
        HostsFiles one = readHostsFile(f);
        for (auto& [key, base] : one.hosts)
            merged.hosts.try_emplace(key, base);  // the earlier file keeps the key
        for (auto& [key, value] : one.values)
            merged.values.try_emplace(key, value);
    }
    // Our own file, never the user's: it names no site of the [hosts] kind.
    std::string bytes;
    if (const std::string folder = shippedDefaultsFolder();
        !folder.empty() &&
        readFileCapped(folder + "/defaults.ini", kMaxHostsFileBytes, bytes) == FileRead::Ok)
        for (const IniLine& line : parseIni(bytes))
            if (line.kind == IniLine::Entry)
                merged.shipped[gbk::toLowerAscii(gbk::trim(line.section))].push_back(
                    {gbk::toLowerAscii(line.key), line.value});
    return merged;
}

}  // namespace

std::string normalisedHostBase(std::string_view value) {
    std::string_view rest;
    std::string scheme;
    const std::string lower = gbk::toLowerAscii(value);
    if (lower.rfind("http://", 0) == 0)
        scheme = "http://";
    else if (lower.rfind("https://", 0) == 0)
        scheme = "https://";
    else
        return {};
    rest = value.substr(scheme.size());
    if (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    std::string_view host = rest;
    std::string_view port;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos || close < 2)
            return {};
        for (char c : rest.substr(1, close - 1))
            if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'))
                return {};
        host = rest.substr(0, close + 1);
        std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return {};
            port = after.substr(1);
            if (port.empty())
                return {};
        }
    } else {
        const auto colon = rest.find(':');
        if (colon != std::string_view::npos) {
            host = rest.substr(0, colon);
            port = rest.substr(colon + 1);
            if (port.empty())
                return {};
        }
        if (host.empty())
            return {};
        for (char c : host)
            if (!isHostChar(c))
                return {};
    }
    if (!port.empty()) {
        if (port.size() > 5)
            return {};
        long n = 0;
        for (char c : port) {
            if (c < '0' || c > '9')
                return {};
            n = n * 10 + (c - '0');
        }
        if (n < 1 || n > 65535)
            return {};
    }
    std::string out = scheme;
    out.append(host);
    if (!port.empty()) {
        out.push_back(':');
        out.append(port);
    }
    return out;
}

namespace {

const HostsFiles& hostsFiles() {
    if (!g_hosts)
        g_hosts = loadAll();
    return *g_hosts;
}

}  // namespace

std::string hostBase(std::string_view key) {
    std::lock_guard lock(g_mutex);
    const HostMap& hosts = hostsFiles().hosts;
    const auto it = hosts.find(gbk::toLowerAscii(key));
    return it == hosts.end() ? std::string() : it->second;
}

bool hostConfigured(std::string_view key) {
    return !hostBase(key).empty();
}

bool designSitesConfigured() {
    std::lock_guard lock(g_mutex);
    const HostMap& hosts = hostsFiles().hosts;
    for (std::string_view key : kKeys)
        if (hosts.count(key))
            return true;
    return false;
}

std::string shippedDefaultsFolder() {
    if (const char* env = std::getenv("VORSA_DEFAULTS"); env && *env)
        return env;
    const std::string exe = executableDirectory();
    const auto slash = exe.rfind('/');
    if (slash == std::string::npos)
        return {};
    const std::string folder = exe.substr(0, slash) + "/share/vorsa";
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? folder : std::string();
}

std::vector<ShippedEntry> shippedEntries(std::string_view section) {
    std::lock_guard lock(g_mutex);
    const auto& shipped = hostsFiles().shipped;
    const auto it = shipped.find(gbk::toLowerAscii(section));
    return it == shipped.end() ? std::vector<ShippedEntry>() : it->second;
}

std::optional<std::string> hostsFileValue(std::string_view section, std::string_view key) {
    std::lock_guard lock(g_mutex);
    const HostMap& values = hostsFiles().values;
    std::string name = gbk::toLowerAscii(section);
    name += '.';
    name += gbk::toLowerAscii(key);
    const auto it = values.find(name);
    if (it == values.end())
        return std::nullopt;
    return it->second;
}

void reloadHosts() {
    std::lock_guard lock(g_mutex);
    g_hosts.reset();
}

std::span<const std::string_view> hostKeys() {
    return kKeys;
}

}  // namespace vorsa
