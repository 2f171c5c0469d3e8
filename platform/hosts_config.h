#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorsa {

// Base address "http://host[:port]" (no trailing slash) of a web endpoint key: cnp, proxycn,
// proxynet, ros, proxylists, antipalivo, portal_a, portal_b, portal_c, portal_d, iplookup,
// echo, maker. Read once: $VORSA_HOSTS, hosts.ini beside the executable, the user's config
// folder (~/.config/VORSASOFT/hosts.ini, honouring XDG_CONFIG_HOME). Each key is taken from
// the first of these that holds a valid value for it, so a missing, unreadable or malformed
// file (or one bad line) only loses what it got wrong. A key no file names has no address:
// "" here, and the program never contacts that site.
std::string hostBase(std::string_view key);
// Whether a hosts file names key.
bool hostConfigured(std::string_view key);
// Whether a hosts file names any of the sites above: the program is set up for the sites it
// was made for (the simulated web, or the user's own hosts.ini). Without, it runs on the
// shipped defaults for the real web.
bool designSitesConfigured();

void reloadHosts();  // tests: forget what was read, read again on next use

// The folder of the defaults shipped for the real web (defaults.ini, sources.txt):
// $VORSA_DEFAULTS when set (tests point it at their own), else share/vorsa beside the
// executable's folder (/usr/bin/../share/vorsa installed, build/share/vorsa in a build);
// "" when there is none.
std::string shippedDefaultsFolder();
// The entries of one section of the shipped defaults.ini, in file order (several may have the
// same key). Read once, with the hosts files.
struct ShippedEntry {
    std::string key, value;
};
std::vector<ShippedEntry> shippedEntries(std::string_view section);

// The raw value (trimmed, bytes as in the file) of key in another section of the same files,
// e.g. [check] or [locations]; the first file in the order above that has the key wins.
// The caller checks it: it is untrusted input.
std::optional<std::string> hostsFileValue(std::string_view section, std::string_view key);

// Every key the program looks up, in the order above.
std::span<const std::string_view> hostKeys();

// The value a hosts file line must have to count: http:// or https://, a host name, IPv4
// address or [IPv6] address, an optional port 1..65535, nothing else (one trailing '/' is
// dropped). Returns the normalised base, or "" when the value is not usable.
std::string normalisedHostBase(std::string_view value);

// The folder of the running executable, "" when unknown.
std::string executableDirectory();
// The user's config folder of the program ($XDG_CONFIG_HOME or ~/.config, then /VORSASOFT);
// "" when neither is set.
std::string userConfigFolder();

}  // namespace vorsa
