#pragma once

#include "platform/proxy_protocol.h"

#include <optional>
#include <string>

namespace vorsa {

class MainHost;
class StringGridModel;

// The system proxy in force: ProxyServer when ProxyEnable is 1, else "" (also when the store
// cannot be read or holds no integer).
std::string getproxy();

// Makes proxy ("ip:port") the system proxy: the store first (a failed write ends the
// command there), then this process and the other programs are told, 100 ms apart, and the
// second status panel shows it. Before the first change the desktop's own setting is kept
// (see keepOriginalProxySetting).
void setproxy(MainHost& host, const std::string& proxy);

// Switches the system proxy off; the stored proxy stays.
void disableproxy(MainHost& host);

// The proxy a grid row names: its address (as the cell has it), port (trimmed) and protocol
// (the "协议" cell).
struct RowProxy {
    std::string ip;
    std::string port;
    ProxyProtocol protocol = ProxyProtocol::Http;

    // "ip:port", both trimmed
    std::string entry() const;
    // The ProxyServer text that makes it the desktop's proxy (see proxyServerText).
    std::string serverText() const;
};
// nullopt when the row does not exist or has an empty address or port cell.
std::optional<RowProxy> proxyOfRow(const StringGridModel& grid, int row);

// The switch of "启用代理": the desktop's proxy becomes p in the form its protocol needs.
void switchToProxy(MainHost& host, const RowProxy& p);

// "启用代理": the proxy of the bottom row of the grid selection; a row marked "⊙" is refused.
// Returns the proxy it switched to, nullopt when it switched nothing.
std::optional<RowProxy> actstartExecute(MainHost& host);

// "禁用代理".
void actstopproxyExecute(MainHost& host);

// "恢复原代理设置": puts back the desktop's setting as it was before the program first changed
// it and announces it; says so when no copy is kept. True when a copy was put back.
bool actrestoreproxyExecute(MainHost& host);

// The text the second status panel shows at start-up.
std::string startupProxyText();

}  // namespace vorsa
