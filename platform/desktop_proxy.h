#pragma once

#include "internet_settings.h"
#include "original_proxy.h"

#include <optional>
#include <string>

// The desktop's own proxy settings behind the Internet Settings store (internal to platform/).
namespace vorsa {

// GSettings org.gnome.system.proxy, where the schema is installed and the settings backend
// keeps what is written (dconf, keyfile); the "memory" backend of a machine without a
// desktop does not count.
bool gsettingsProxyAvailable();
InternetSettingsValues readGSettingsProxy();
// Throws std::runtime_error when the desktop settings cannot be written.
void writeGSettingsProxy(std::optional<int> enable, const std::optional<std::string>& server);

// KDE Plasma: ~/.config/kioslaverc, group "Proxy Settings". kdeDesktop() is true where
// XDG_CURRENT_DESKTOP names KDE.
bool kdeDesktop();
std::string kioslavercPath();
InternetSettingsValues readKdeProxy();
void writeKdeProxy(std::optional<int> enable, const std::optional<std::string>& server);
// The signal KDE's own proxy settings module sends, so that running KDE programs re-read
// kioslaverc. Only where a session bus is known; never fails the caller.
void notifyKdeProxyChanged();

// The user's config folder: $XDG_CONFIG_HOME when absolute, else ~/.config; "" when unknown.
std::string userConfigDir();

// The ProxyServer text for an http, an https and a socks entry: the http one alone when the
// first two are the same (or https is empty), else a per-protocol list of the two; where both
// are empty, "socks=" and the socks entry (or "").
std::string composeProxyServer(const std::string& http, const std::string& https,
                               const std::string& socks = std::string());

// Each store's own values, as the copy of the original setting keeps them (original_proxy).
// A key the copy lacks had no value of its own: restoring resets it (GSettings) or removes it
// (kioslaverc, the INI file). A restore returns how many values of the copy it could not use
// (damaged or edited by hand) and left as they are; it throws when the store cannot be written.
StoreCopy copyGSettingsProxy();
int restoreGSettingsProxy(const StoreCopy& copy);
StoreCopy copyKdeProxy();
int restoreKdeProxy(const StoreCopy& copy);
StoreCopy copyIniStore();
int restoreIniStore(const StoreCopy& copy);

}  // namespace vorsa
