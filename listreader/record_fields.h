#pragma once

// The fields of one proxy record in JSON objects and XML elements, by their keys.
#include "listreader/address_text.h"
#include "listreader/row_filter.h"

#include <optional>
#include <string>
#include <string_view>

namespace vorsa::listreader {

enum class FieldKey : unsigned char {
    Other,
    Address,    // ip, host, address, ip_address, hostname
    Proxy,      // proxy: "ip:port" or "scheme://ip:port"
    ProxyList,  // proxies: a list of such texts
    Port,
    Protocol,  // protocol, protocols, type, scheme
    Http,      // per-protocol yes/no, or a list of "ip:port" texts of that protocol
    Https,
    Socks4,
    Socks5,
    Credential,  // user name or password
};

// ASCII case-insensitive, '_' and '-' ignored: "ip_address", "ipAddress" and "IP-Address" are
// one key.
FieldKey fieldKeyOf(std::string_view key);

// The protocol a per-protocol key names (Http .. Socks5).
std::optional<ProxyProtocol> protocolOfKey(FieldKey key);

// Field texts longer than this are nothing we read: an address with a port and a scheme is
// far shorter.
inline constexpr std::size_t kFieldBytes = 256;

struct RecordFields {
    std::string address;
    std::string proxy;
    std::string port;
    bool hasPort = false;
    ProtocolSet names;
    ProtocolSet flags;
    bool credentials = false;

    void clear();
    bool named() const { return !address.empty() || !proxy.empty(); }
    // A value under key; isTrue for a JSON true.
    void set(FieldKey key, std::string_view value, bool isTrue);
    // Hands the record to filter when it names an address with a port. inherited: the
    // protocol of a list the record stands in. True when it was an entry.
    bool finish(RowFilter& filter, std::optional<ProxyProtocol> inherited) const;
};

// An "ip:port" text standing alone in a list (a JSON array, an XML element) as an entry.
bool readAddressEntry(std::string_view text, std::optional<ProxyProtocol> listProtocol,
                      const ProtocolSet& names, const ProtocolSet& flags, RowFilter& filter);

}  // namespace vorsa::listreader
