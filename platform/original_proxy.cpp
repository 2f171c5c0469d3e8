#include "original_proxy.h"

#include "desktop_proxy.h"
#include "file_io.h"
#include "hosts_config.h"
#include "ini_file.h"
#include "internet_settings.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace vorsa {

namespace {

constexpr std::size_t kMaxCopyBytes = std::size_t{1} << 20;
constexpr const char* kGSettings = "gsettings";
constexpr const char* kKde = "kioslaverc";
// The INI store is named with its file: a copy of another file's values (the sandbox demo's,
// say) is no copy of the store in force, and stays for that file.
constexpr std::string_view kIni = "internet-settings ";

std::mutex g_mutex;

using Copies = std::map<std::string, StoreCopy>;  // by section, i.e. by store

bool knownStore(const std::string& section) {
    return section == kGSettings || section == kKde ||
           (section.size() > kIni.size() && section.compare(0, kIni.size(), kIni) == 0);
}

// The copies by store; a section that names no store (a damaged file) is passed over and goes
// with the next write.
Copies readCopies(const std::string& path) {
    Copies out;
    std::string bytes;
    if (path.empty() || readFileCapped(path, kMaxCopyBytes, bytes) != FileRead::Ok)
        return out;
    for (const IniLine& line : parseIni(bytes)) {
        if (!knownStore(line.section))
            continue;
        if (line.kind == IniLine::Section)
            out[line.section];
        else if (line.kind == IniLine::Entry)
            out[line.section][line.key] = unescapeIniValue(line.value);
    }
    return out;
}

void writeCopies(const std::string& path, const Copies& copies) {
    if (copies.empty()) {
        std::remove(path.c_str());
        return;
    }
    std::string text =
        "; The desktop's proxy setting before vorsa first changed it, one section per store.\n"
        "; \"Restore\" puts it back and removes it; a key that is missing had no value.\n";
    for (const auto& [section, values] : copies) {
        text += "\n[" + section + "]\n";
        for (const auto& [key, value] : values)
            text += key + "=" + escapeIniValue(value) + "\n";
    }
    replaceFileBytes(path, text);
}

// The stores the switch writes, as the copy names them.
std::vector<std::string> storesInForce() {
    switch (proxyStoreKind()) {
        case ProxyStoreKind::Kde:
            if (gsettingsProxyAvailable())
                return {kKde, kGSettings};
            return {kKde};
        case ProxyStoreKind::GSettings:
            return {kGSettings};
        case ProxyStoreKind::IniFile:
            break;
    }
    const std::string path = internetSettingsPath();
    // A name that cannot stand in a section header has no copy.
    if (path.find_first_of("\r\n") != std::string::npos)
        return {};
    return {std::string(kIni) + path};
}

bool kept(const Copies& copies, const std::string& store) {
    return copies.count(store) > 0;
}

StoreCopy take(const std::string& store) {
    if (store == kGSettings)
        return copyGSettingsProxy();
    if (store == kKde)
        return copyKdeProxy();
    return copyIniStore();
}

int put(const std::string& store, const StoreCopy& copy) {
    if (store == kGSettings)
        return restoreGSettingsProxy(copy);
    if (store == kKde)
        return restoreKdeProxy(copy);
    return restoreIniStore(copy);
}

}  // namespace

std::string originalProxySettingPath() {
    const std::string folder = userConfigFolder();
    return folder.empty() ? folder : folder + "/original-proxy.ini";
}

void keepOriginalProxySetting() {
    std::lock_guard lock(g_mutex);
    const std::string path = originalProxySettingPath();
    if (path.empty())
        throw std::runtime_error("no config folder for the copy of the proxy setting");
    Copies copies = readCopies(path);
    bool changed = false;
    // The copy of an INI file that is gone (a sandbox demo's, made for one run) goes too.
    const std::vector<std::string> inForce = storesInForce();
    for (auto it = copies.begin(); it != copies.end();) {
        const bool ini = it->first.compare(0, kIni.size(), kIni) == 0;
        const bool gone = ini && !fileExists(it->first.substr(kIni.size()));
        if (gone && std::find(inForce.begin(), inForce.end(), it->first) == inForce.end()) {
            it = copies.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    for (const std::string& store : inForce) {
        if (kept(copies, store))
            continue;
        copies[store] = take(store);
        changed = true;
    }
    if (changed)
        writeCopies(path, copies);
}

bool originalProxySettingKept() {
    std::lock_guard lock(g_mutex);
    const Copies copies = readCopies(originalProxySettingPath());
    for (const std::string& store : storesInForce())
        if (kept(copies, store))
            return true;
    return false;
}

ProxyRestore restoreOriginalProxySetting() {
    std::lock_guard lock(g_mutex);
    const std::string path = originalProxySettingPath();
    Copies copies = readCopies(path);
    ProxyRestore result;
    try {
        for (const std::string& store : storesInForce()) {
            if (!kept(copies, store))
                continue;
            result.skipped += put(store, copies[store]);
            copies.erase(store);
            result.restored = true;
        }
    } catch (...) {
        // What was put back is forgotten; the rest stays for another try.
        if (result.restored)
            writeCopies(path, copies);
        throw;
    }
    if (result.restored)
        writeCopies(path, copies);
    return result;
}

}  // namespace vorsa
