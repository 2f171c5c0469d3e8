#include "sysproxy/system_proxy.h"

#include "platform/codec.h"
#include "platform/internet_settings.h"
#include "platform/original_proxy.h"
#include "platform/proxy_announce.h"
#include "table/main_host.h"

namespace vorsa {

namespace {

constexpr int kStepPause = 100;

// Before the program changes the desktop's setting for the first time its own setting is kept,
// so that "恢复原代理设置" can put it back. A copy that cannot be written is said; the switch
// itself goes on, as the design has it.
void keepOriginal(MainHost& host) {
    try {
        keepOriginalProxySetting();
    } catch (const std::exception& e) {
        host.showinfo(gbk::text("原代理设置未能保存：") + e.what());
    }
}

}  // namespace

std::string getproxy() {
    InternetSettingsValues v;
    try {
        v = readInternetSettings();
    } catch (const std::exception&) {
        return {};
    }
    if (v.ProxyEnable == 1 && v.ProxyServer)
        return *v.ProxyServer;
    return {};
}

std::string startupProxyText() {
    const std::string proxy = getproxy();
    return gbk::text("当前代理为：") + (proxy.empty() ? gbk::text("停用") : proxy);
}

void setproxy(MainHost& host, const std::string& proxy) {
    keepOriginal(host);
    writeInternetSettings(1, proxy);
    host.pause(kStepPause);
    announceProxy(proxy);
    host.pause(kStepPause);
    const bool followed = refreshFromStore();
    notifySettingsChanged();
    host.pause(kStepPause);
    host.midshowinfo(gbk::text("当前代理为：") + proxy);
    if (!followed)
        host.showinfo(gbk::text("浏览器面板不能经SOCKS4代理访问网页，网页验证将直接连接"));
}

void disableproxy(MainHost& host) {
    keepOriginal(host);
    writeInternetSettings(0, std::nullopt);
    host.pause(kStepPause);
    announceDirect();
    host.pause(kStepPause);
    refreshFromStore();
    notifySettingsChanged();
    host.midshowinfo(gbk::text("当前代理为：禁用"));
}

std::string RowProxy::entry() const {
    return gbk::trim(ip) + ":" + gbk::trim(port);
}

std::string RowProxy::serverText() const {
    return proxyServerText(entry(), protocol);
}

std::optional<RowProxy> proxyOfRow(const StringGridModel& grid, int row) {
    if (row < 1 || row >= grid.gridRowCount())
        return std::nullopt;
    // The address cell is tested as it stands, the port trimmed, as 启用代理 always did.
    RowProxy p{grid.cell(1, row), gbk::trim(grid.cell(2, row)), protocolOfCell(grid.cell(3, row))};
    if (p.ip.empty() || p.port.empty())
        return std::nullopt;
    return p;
}

void switchToProxy(MainHost& host, const RowProxy& p) {
    // The row's protocol says in which form the desktop takes it: SOCKS as "socks=host:port".
    if (isSocks(p.protocol))
        noteSocksProtocol(p.entry(), p.protocol);
    setproxy(host, p.serverText());
}

std::optional<RowProxy> actstartExecute(MainHost& host) {
    const int row = host.gridSelection().bottom;
    std::optional<RowProxy> p = proxyOfRow(host.grid(), row);
    if (!p)
        return std::nullopt;
    if (host.grid().cell(5, row) == gbk::text("⊙")) {
        host.showMessage(gbk::text("此代理无效 "));
        return std::nullopt;
    }
    switchToProxy(host, *p);
    return p;
}

void actstopproxyExecute(MainHost& host) {
    disableproxy(host);
}

bool actrestoreproxyExecute(MainHost& host) {
    const ProxyRestore restore = restoreOriginalProxySetting();
    if (!restore.restored) {
        host.showinfo(gbk::text("没有保存的原代理设置，无需恢复"));
        return false;
    }
    host.pause(kStepPause);
    refreshFromStore();
    notifySettingsChanged();
    host.pause(kStepPause);
    host.midshowinfo(startupProxyText());
    std::string text = gbk::text("已恢复原代理设置");
    if (restore.skipped > 0)
        text +=
            gbk::text("（") + std::to_string(restore.skipped) + gbk::text("项已损坏，保持不变）");
    host.showinfo(text);
    return true;
}

}  // namespace vorsa
