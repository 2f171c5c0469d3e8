#pragma once

#include <map>
#include <string>

namespace vorsa {

// The desktop's proxy setting as it was before this program first changed it, kept in the
// user's config folder (original-proxy.ini) until "恢复原代理设置" puts it back, across runs.
// Each store keeps its own values: GSettings the mode, the autoconfig URL and host and port of
// every protocol, each with or without a value of the user's own; kioslaverc the lines of its
// proxy keys, present or absent; the INI file its ProxyEnable and ProxyServer. Where KDE is
// the desktop both kioslaverc and GSettings are kept, as the switch writes both.

// Values of one store by key; a key that is missing had no value of its own. Keys starting
// with '@' say something about the store itself (its file, its group).
using StoreCopy = std::map<std::string, std::string>;

// Takes a copy of the store in force unless one of it is kept already. Throws
// std::runtime_error when the copy cannot be written.
void keepOriginalProxySetting();

// Whether a copy of the store in force is kept.
bool originalProxySettingKept();

struct ProxyRestore {
    bool restored = false;  // a copy was kept and has been put back (and forgotten)
    int skipped = 0;        // values of the copy that could not be used, left as they were
};
// Puts the copy of the store in force back and forgets it; restored is false when none is
// kept. Throws std::runtime_error when the store cannot be written (the copy is then kept).
// Announcing the change is the caller's.
ProxyRestore restoreOriginalProxySetting();

// The file the copies live in; "" when there is no config folder.
std::string originalProxySettingPath();

}  // namespace vorsa
