#include "proxy_announce.h"

#include "codec.h"
#include "desktop_proxy.h"
#include "internet_settings.h"

#include <QNetworkProxy>

#include <gio/gio.h>

namespace vorsa {

bool announceProxy(const std::string& server) {
    // Only a plain host[:port] reaches Qt; anything else in the store means direct.
    const auto route = proxyRoute(server, "http");
    const auto entry = route ? parseProxyEntry(route->entry) : std::nullopt;
    if (!entry) {
        announceDirect();
        return true;
    }
    // Qt, and with it the browser engine, speaks HTTP and SOCKS5 proxies, not SOCKS4.
    if (route->protocol == ProxyProtocol::Socks4) {
        announceDirect();
        return false;
    }
    const auto type = route->protocol == ProxyProtocol::Socks5 ? QNetworkProxy::Socks5Proxy
                                                               : QNetworkProxy::HttpProxy;
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(type, gbk::toUnicode(entry->host),
                      static_cast<quint16>(entry->port > 0 ? entry->port : 80)));
    return true;
}

void announceDirect() {
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

bool refreshFromStore() {
    if (const auto server = preconfiguredProxy())
        return announceProxy(*server);
    announceDirect();
    return true;
}

void notifySettingsChanged() {
    switch (proxyStoreKind()) {
        case ProxyStoreKind::Kde:
            notifyKdeProxyChanged();
            break;
        case ProxyStoreKind::GSettings:
            // The write is the announcement: dconf tells every reader itself.
            g_settings_sync();
            break;
        case ProxyStoreKind::IniFile:
            break;  // a store of our own: no other program reads it
    }
}

}  // namespace vorsa
