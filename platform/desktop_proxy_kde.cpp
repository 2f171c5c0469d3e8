#include "desktop_proxy.h"

#include "codec.h"
#include "file_io.h"
#include "ini_file.h"
#include "text_lines.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vorsa {

namespace {

constexpr std::string_view kGroup = "Proxy Settings";
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;

std::mutex g_mutex;

// The lines of kioslaverc; none when it is missing, not a file or implausibly large.
std::vector<std::string> readLines(const std::string& path) {
    std::string bytes;
    readFileCapped(path, kMaxFileBytes, bytes);
    return splitLines(bytes);
}

// "key", "key[$e]" and "key[de]" name the same setting; the bare key is what KDE writes.
std::string keyName(const IniLine& line) {
    std::string key = line.key;
    if (const auto bracket = key.find('['); bracket != std::string::npos)
        key.resize(bracket);
    return key;
}

// Values of the proxy group by key.
std::vector<std::pair<std::string, std::string>> proxyGroup(const std::vector<std::string>& lines) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const IniLine& line : parseIniLines(lines))
        if (line.kind == IniLine::Entry && line.section == kGroup)
            out.emplace_back(keyName(line), line.value);
    return out;
}

std::string value(const std::vector<std::pair<std::string, std::string>>& group,
                  const std::string& key) {
    std::string out;
    for (const auto& [k, v] : group)
        if (k == key)
            out = v;  // the last one wins, as in KConfig
    return out;
}

// KDE writes "http://host port"; "host:port" and "http://host:port/" are read as well.
std::string entryFromKde(std::string v) {
    if (const auto scheme = v.find("://"); scheme != std::string::npos)
        v = v.substr(scheme + 3);
    if (const auto space = v.find(' '); space != std::string::npos) {
        std::string port = gbk::trim(std::string_view(v).substr(space + 1));
        v = v.substr(0, space) + ":" + port;
    }
    if (!v.empty() && v.back() == '/')
        v.pop_back();
    const auto ep = parseProxyEntry(v);
    if (!ep)
        return gbk::trim(v);  // as stored; readers check before they use it
    return ep->host + ":" + std::to_string(ep->port > 0 ? ep->port : 80);
}

// KDE's own form of an entry of scheme ("http" or "socks").
std::string entryToKde(const std::string& entry, const char* scheme) {
    const auto ep = parseProxyEntry(entry);
    if (!ep)
        return {};
    return std::string(scheme) + "://" + ep->host + " " +
           std::to_string(ep->port > 0 ? ep->port : 80);
}

}  // namespace

std::string userConfigDir() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return xdg;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.config";
    return {};
}

bool kdeDesktop() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    if (!desktop)
        return false;
    // A colon-separated list, such as "KDE" or "ubuntu:KDE".
    const std::string list = std::string(":") + desktop + ":";
    return list.find(":KDE:") != std::string::npos;
}

std::string kioslavercPath() {
    const std::string dir = userConfigDir();
    return dir.empty() ? std::string() : dir + "/kioslaverc";
}

InternetSettingsValues readKdeProxy() {
    std::lock_guard lock(g_mutex);
    InternetSettingsValues out;
    const auto group = proxyGroup(readLines(kioslavercPath()));
    out.ProxyEnable = value(group, "ProxyType") == "1" ? 1 : 0;
    const std::string http = value(group, "httpProxy");
    const std::string https = value(group, "httpsProxy");
    const std::string socks = value(group, "socksProxy");
    const std::string server = composeProxyServer(http.empty() ? http : entryFromKde(http),
                                                  https.empty() ? https : entryFromKde(https),
                                                  socks.empty() ? socks : entryFromKde(socks));
    if (!server.empty())
        out.ProxyServer = server;
    return out;
}

void writeKdeProxy(std::optional<int> enable, const std::optional<std::string>& server) {
    std::lock_guard lock(g_mutex);
    const std::string path = kioslavercPath();
    if (path.empty())
        throw std::runtime_error("no folder for kioslaverc");
    std::vector<std::pair<std::string, std::string>> changes;
    if (enable)
        changes.emplace_back("ProxyType", *enable == 1 ? "1" : "0");
    if (server) {
        const std::string socks = proxyForScheme(*server, "socks");
        if (!socks.empty() && proxyForScheme(*server, "http").empty()) {
            // A SOCKS proxy alone: every program goes through it, none through an HTTP one.
            changes.emplace_back("httpProxy", "");
            changes.emplace_back("httpsProxy", "");
            const std::string kde = entryToKde(socks, "socks");
            if (!kde.empty())
                changes.emplace_back("socksProxy", kde);
        } else {
            for (const char* scheme : {"http", "https"}) {
                const std::string kde = entryToKde(proxyForScheme(*server, scheme), "http");
                if (!kde.empty())
                    changes.emplace_back(std::string(scheme) + "Proxy", kde);
            }
        }
    }

    // Every other line of the file stays as it is; changed keys are replaced in place and
    // missing ones added at the end of the group.
    std::vector<std::string> lines = readLines(path);
    const std::vector<IniLine> ini = parseIniLines(lines);
    std::vector<bool> done(changes.size(), false);
    std::size_t groupEnd = std::string::npos;
    for (std::size_t i = 0; i < ini.size(); ++i) {
        if (ini[i].section != kGroup)
            continue;
        if (ini[i].kind != IniLine::Blank)
            groupEnd = i + 1;
        if (ini[i].kind != IniLine::Entry)
            continue;
        for (std::size_t c = 0; c < changes.size(); ++c) {
            if (keyName(ini[i]) == changes[c].first) {
                lines[i] = changes[c].first + "=" + changes[c].second;
                done[c] = true;
            }
        }
    }
    std::vector<std::string> added;
    for (std::size_t c = 0; c < changes.size(); ++c)
        if (!done[c])
            added.push_back(changes[c].first + "=" + changes[c].second);
    if (groupEnd == std::string::npos) {
        if (!lines.empty() && !lines.back().empty())
            lines.emplace_back();
        lines.emplace_back("[" + std::string(kGroup) + "]");
        lines.insert(lines.end(), added.begin(), added.end());
    } else {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(groupEnd), added.begin(),
                     added.end());
    }
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    replaceFileBytes(path, text);
}

void notifyKdeProxyChanged() {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        return;  // never start a bus just to say this
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return;
    g_dbus_connection_emit_signal(bus, nullptr, "/KIO/Scheduler", "org.kde.KIO.Scheduler",
                                  "reparseSlaveConfiguration", g_variant_new("(s)", ""), nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

std::string composeProxyServer(const std::string& http, const std::string& https,
                               const std::string& socks) {
    if (http.empty() && https.empty())
        return socks.empty() ? std::string() : "socks=" + socks;
    if (https.empty() || https == http)
        return http;
    if (http.empty())
        return "https=" + https;
    return "http=" + http + ";https=" + https;
}

namespace {

// The keys of the proxy group the copy keeps: every proxy of KDE's settings module, and its
// mode and automatic configuration.
constexpr const char* kKdeKeys[] = {"ProxyType", "httpProxy",  "httpsProxy",
                                    "ftpProxy",  "socksProxy", "Proxy Config Script"};

bool isBlank(const std::string& line) {
    return gbk::trim(line).empty();
}

// A line of the copy that can stand in kioslaverc for key: one entry of that key.
bool usableLine(const std::string& line, const char* key) {
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return false;
    const std::vector<IniLine> parsed = parseIniLines({line});
    return parsed.size() == 1 && parsed[0].kind == IniLine::Entry && keyName(parsed[0]) == key;
}

}  // namespace

StoreCopy copyKdeProxy() {
    std::lock_guard lock(g_mutex);
    StoreCopy copy;
    std::string bytes;
    const FileRead read = readFileCapped(kioslavercPath(), kMaxFileBytes, bytes);
    copy["@file"] = read == FileRead::Missing ? "0" : "1";
    const std::vector<std::string> lines = splitLines(bytes);
    const std::vector<IniLine> ini = parseIniLines(lines);
    bool group = false;
    for (std::size_t i = 0; i < ini.size(); ++i) {
        if (ini[i].section != kGroup)
            continue;
        group = group || ini[i].kind == IniLine::Section;
        if (ini[i].kind != IniLine::Entry)
            continue;
        // The line as it stands, so that putting it back gives the same bytes.
        for (const char* key : kKdeKeys)
            if (keyName(ini[i]) == key)
                copy[key] = lines[i];
    }
    copy["@group"] = group ? "1" : "0";
    // The switch puts a blank line before a group it adds after other lines.
    if (!group)
        copy["@blank"] = !lines.empty() && !lines.back().empty() ? "1" : "0";
    return copy;
}

int restoreKdeProxy(const StoreCopy& copy) {
    std::lock_guard lock(g_mutex);
    const std::string path = kioslavercPath();
    if (path.empty())
        throw std::runtime_error("no folder for kioslaverc");
    auto flag = [&](const char* name) {
        const auto it = copy.find(name);
        return it != copy.end() && it->second == "1";
    };
    int skipped = 0;
    struct Wanted {
        const char* key;
        std::optional<std::string> line;  // none: the key goes
        bool placed = false;
    };
    std::vector<Wanted> wanted;
    for (const char* key : kKdeKeys) {
        const auto it = copy.find(key);
        if (it == copy.end())
            wanted.push_back({key, std::nullopt});
        else if (usableLine(it->second, key))
            wanted.push_back({key, it->second});
        else
            ++skipped;  // left as it is
    }

    // Each key's first line becomes the kept one, its other lines go; keys the group lacks
    // are added at its end, as the switch adds them.
    std::vector<std::string> lines = readLines(path);
    const std::vector<IniLine> ini = parseIniLines(lines);
    std::vector<bool> drop(lines.size(), false);
    std::size_t groupEnd = std::string::npos;
    for (std::size_t i = 0; i < ini.size(); ++i) {
        if (ini[i].section != kGroup)
            continue;
        if (ini[i].kind != IniLine::Blank)
            groupEnd = i + 1;
        if (ini[i].kind != IniLine::Entry)
            continue;
        for (Wanted& w : wanted) {
            if (keyName(ini[i]) != w.key)
                continue;
            if (w.line && !w.placed) {
                lines[i] = *w.line;
                w.placed = true;
            } else {
                drop[i] = true;
            }
        }
    }
    std::vector<std::string> added;
    for (const Wanted& w : wanted)
        if (w.line && !w.placed)
            added.push_back(*w.line);
    std::vector<std::string> out;
    for (std::size_t i = 0; i <= lines.size(); ++i) {
        if (i == groupEnd)
            out.insert(out.end(), added.begin(), added.end());
        if (i < lines.size() && !drop[i])
            out.push_back(lines[i]);
    }
    if (groupEnd == std::string::npos && !added.empty()) {
        if (!out.empty() && !out.back().empty())
            out.emplace_back();
        out.emplace_back("[" + std::string(kGroup) + "]");
        out.insert(out.end(), added.begin(), added.end());
    }

    // A group the switch added goes again once nothing is left in it.
    if (!flag("@group")) {
        for (std::size_t h = 0; h < out.size(); ++h) {
            if (gbk::trim(out[h]) != "[" + std::string(kGroup) + "]")
                continue;
            std::size_t end = h + 1;
            bool empty = true;
            for (; end < out.size(); ++end) {
                const std::string t = gbk::trim(out[end]);
                if (!t.empty() && t.front() == '[')
                    break;
                empty = empty && t.empty();
            }
            if (!empty)
                break;
            std::size_t begin = h;
            if (end == out.size() && flag("@blank") && begin > 0 && isBlank(out[begin - 1]))
                --begin;
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(begin),
                      out.begin() + static_cast<std::ptrdiff_t>(end));
            break;
        }
    }
    const bool nothing = std::all_of(out.begin(), out.end(), isBlank);
    if (nothing && copy.count("@file") && !flag("@file")) {
        std::remove(path.c_str());
        return skipped;
    }
    std::string text;
    for (const std::string& l : out)
        text += l + "\n";
    replaceFileBytes(path, text);
    return skipped;
}

}  // namespace vorsa
