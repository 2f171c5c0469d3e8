// "恢复原代理设置": the desktop's own proxy setting, kept before the program first changed it,
// comes back byte for byte in every store after the program switched it on, over and off.
#include "platform/file_io.h"
#include "platform/internet_settings.h"
#include "platform/original_proxy.h"
#include "sysproxy/system_proxy.h"
#include "tests/support/fake_host.h"
#include "tests/support/keyfile_desktop.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

using vorsa::test::FakeHost;

namespace {

// The keyfile store in a folder of our own, set up before anything runs.
const std::string g_dir = vorsa::test::makeKeyfileDesktop("vorsa-restore-test");

const std::string g_keyfile = g_dir + "/config/glib-2.0/settings/keyfile";
const std::string g_kioslaverc = g_dir + "/config/kioslaverc";

// A file's bytes, or "<none>" when there is no such file.
std::string bytesOf(const std::string& path) {
    std::string out;
    return vorsa::readFileBytes(path, out) ? out : std::string("<none>");
}

// Three switches on grid row 1: an HTTP row, a SOCKS5 row, then 禁用代理.
void enableEnableDisable(FakeHost& host) {
    auto& g = host.grid();
    g.setGridRowCount(2);
    g.setCell(1, 1, "127.0.0.5");
    g.setCell(2, 1, "3128");
    g.setCell(3, 1, "HTTP");
    ASSERT_TRUE(vorsa::actstartExecute(host));
    g.setCell(2, 1, "1080");
    g.setCell(3, 1, "SOCKS5");
    ASSERT_TRUE(vorsa::actstartExecute(host));
    EXPECT_EQ(vorsa::getproxy(), "socks=127.0.0.5:1080");
    vorsa::actstopproxyExecute(host);
    EXPECT_TRUE(vorsa::originalProxySettingKept());
}

void restoreAndExpectNothingKept(FakeHost& host) {
    host.events.clear();
    vorsa::actrestoreproxyExecute(host);
    const std::vector<std::string> said = {"pause:100", "pause:100", "midshowinfo:" + host.panel2(),
                                           "showinfo:已恢复原代理设置"};
    EXPECT_EQ(host.events, said);
    EXPECT_FALSE(vorsa::originalProxySettingKept());
    EXPECT_FALSE(vorsa::fileExists(vorsa::originalProxySettingPath()))
        << bytesOf(vorsa::originalProxySettingPath());
    // Nothing is kept any more: a second restore changes nothing and says so.
    host.events.clear();
    vorsa::actrestoreproxyExecute(host);
    EXPECT_EQ(host.events, std::vector<std::string>{"showinfo:没有保存的原代理设置，无需恢复"});
}

class GSettingsRestore : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vorsa::test::haveProxySchema())
            GTEST_SKIP() << "org.gnome.system.proxy is not installed";
        ::unsetenv("VORSA_INTERNET_SETTINGS");
        ::unsetenv("XDG_CURRENT_DESKTOP");
        ASSERT_EQ(vorsa::proxyStoreKind(), vorsa::ProxyStoreKind::GSettings);
        ASSERT_FALSE(vorsa::originalProxySettingKept());
    }
};

// The cases build on each other in one process, as the backend keeps its values in memory:
// first a user with no proxy setting of their own (other keys of the schema only), then one
// with a configuration script and a manual HTTP proxy of their own.
TEST_F(GSettingsRestore, KeyfileComesBackByteForByte) {
    vorsa::test::setDesktopProxyValue(nullptr, "ignore-hosts",
                                      g_variant_new_parsed("['localhost', '10.0.0.0/8']"));
    const std::string bare = bytesOf(g_keyfile);
    ASSERT_EQ(bare, "[system/proxy]\nignore-hosts=['localhost', '10.0.0.0/8']\n");
    FakeHost host;
    enableEnableDisable(host);
    ASSERT_NE(bytesOf(g_keyfile), bare);
    restoreAndExpectNothingKept(host);
    EXPECT_EQ(bytesOf(g_keyfile), bare);
    EXPECT_EQ(host.panel2(), "当前代理为：停用");

    vorsa::test::setDesktopProxyValue(nullptr, "mode", g_variant_new_string("manual"));
    vorsa::test::setDesktopProxyValue(nullptr, "autoconfig-url",
                                      g_variant_new_string("http://127.0.0.1/proxy.pac"));
    vorsa::test::setDesktopProxyValue("http", "host", g_variant_new_string("10.1.1.1"));
    vorsa::test::setDesktopProxyValue("http", "port", g_variant_new_int32(8080));
    vorsa::test::setDesktopProxyValue("ftp", "host", g_variant_new_string("10.1.1.2"));
    vorsa::test::setDesktopProxyValue("socks", "host", g_variant_new_string("10.1.1.3"));
    vorsa::test::setDesktopProxyValue("socks", "port", g_variant_new_int32(1080));
    // A key at its default, but the user's own value: it is written back, not reset.
    vorsa::test::setDesktopProxyValue("https", "port", g_variant_new_int32(0));
    const std::string own = bytesOf(g_keyfile);
    enableEnableDisable(host);
    restoreAndExpectNothingKept(host);
    EXPECT_EQ(bytesOf(g_keyfile), own);
    EXPECT_EQ(host.panel2(), "当前代理为：10.1.1.1:8080");
    EXPECT_EQ(vorsa::getproxy(), "10.1.1.1:8080");
}

// The copy is taken before the first change only, and kept across runs (it is a file): a
// second program start that switches again does not replace it with the program's own proxy.
TEST_F(GSettingsRestore, TheFirstChangeIsWhatComesBack) {
    vorsa::test::setDesktopProxyValue(nullptr, "mode", g_variant_new_string("none"));
    const std::string before = bytesOf(g_keyfile);
    {
        FakeHost firstRun;
        vorsa::setproxy(firstRun, "127.0.0.5:3128");
    }
    std::string copy = bytesOf(vorsa::originalProxySettingPath());
    {
        FakeHost secondRun;
        vorsa::setproxy(secondRun, "127.0.0.6:3128");
        vorsa::disableproxy(secondRun);
    }
    EXPECT_EQ(bytesOf(vorsa::originalProxySettingPath()), copy);
    FakeHost host;
    vorsa::actrestoreproxyExecute(host);
    EXPECT_EQ(bytesOf(g_keyfile), before);
}

// A copy edited by hand or damaged: the values that make no sense for their key are passed
// over (and counted), the others come back; garbage never crashes the restore.
TEST_F(GSettingsRestore, DamagedCopyRestoresWhatItCan) {
    vorsa::test::setDesktopProxyValue(nullptr, "mode", g_variant_new_string("none"));
    FakeHost host;
    vorsa::setproxy(host, "127.0.0.5:3128");
    std::ofstream(vorsa::originalProxySettingPath(), std::ios::trunc)
        << "[gsettings]\nmode='bogus'\nhttp/host='10.2.2.2'\nhttp/port=70000\n"
           "https/port='x'\nsocks/host=\\x00\xff\n[other]\n\xff\xfe=junk\n";
    host.events.clear();
    vorsa::actrestoreproxyExecute(host);
    EXPECT_EQ(host.panel1(), "已恢复原代理设置（4项已损坏，保持不变）");
    // The one usable value is back; the damaged ones stay as they were.
    GSettings* http = g_settings_new("org.gnome.system.proxy.http");
    gchar* h = g_settings_get_string(http, "host");
    EXPECT_STREQ(h, "10.2.2.2");
    EXPECT_EQ(g_settings_get_int(http, "port"), 3128);
    g_free(h);
    g_object_unref(http);
    EXPECT_FALSE(vorsa::originalProxySettingKept());
}

// KDE: kioslaverc (every other line stays as it is) and GSettings for the GTK programs.
TEST(KdeRestore, KioslavercAndKeyfileComeBackByteForByte) {
    if (!vorsa::test::haveProxySchema())
        GTEST_SKIP() << "org.gnome.system.proxy is not installed";
    ::unsetenv("VORSA_INTERNET_SETTINGS");
    ::setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
    ASSERT_EQ(vorsa::proxyStoreKind(), vorsa::ProxyStoreKind::Kde);
    struct Case {
        const char* name;
        const char* kioslaverc;  // nullptr: no file
    };
    const Case cases[] = {
        {"group with keys of its own",
         "[Cache]\nCacheSize=100\n\n[Proxy Settings]\nNoProxyFor=localhost\nProxyType=2\n"
         "Proxy Config Script=http://wpad/wpad.dat\nhttpProxy=http://10.9.9.9 8000\n"
         "\n[Other]\nx=1\n"},
        {"keys written otherwise than the switch writes them",
         "[Proxy Settings]\nProxyType = 0\nhttpProxy[$e]=http://10.9.9.9:8000/\n"
         "httpsProxy=\nsocksProxy=socks://10.9.9.8 1080\n"},
        {"no proxy group", "[Cache]\nCacheSize=100\n"},
        {"no proxy group, a blank line last", "[Cache]\nCacheSize=100\n\n"},
        {"no file", nullptr},
        {"an empty file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(g_kioslaverc.c_str());
        if (c.kioslaverc)
            std::ofstream(g_kioslaverc, std::ios::binary) << c.kioslaverc;
        const std::string keyfile = bytesOf(g_keyfile);
        FakeHost host;
        enableEnableDisable(host);
        ASSERT_NE(bytesOf(g_kioslaverc), c.kioslaverc ? c.kioslaverc : "<none>");
        restoreAndExpectNothingKept(host);
        EXPECT_EQ(bytesOf(g_kioslaverc), c.kioslaverc ? c.kioslaverc : "<none>");
        EXPECT_EQ(bytesOf(g_keyfile), keyfile);
    }

    // A damaged line of the copy is passed over; a key the original lacked still goes.
    std::ofstream(g_kioslaverc, std::ios::binary | std::ios::trunc) << "[Proxy Settings]\n";
    FakeHost host;
    vorsa::setproxy(host, "127.0.0.5:3128");
    std::string copy = bytesOf(vorsa::originalProxySettingPath());
    const auto at = copy.find("[kioslaverc]\n");
    ASSERT_NE(at, std::string::npos) << copy;
    copy.insert(at + 13, "ProxyType=httpProxy=1\nhttpsProxy=httpsProxy=a\\x0Ab\n");
    std::ofstream(vorsa::originalProxySettingPath(), std::ios::trunc) << copy;
    vorsa::actrestoreproxyExecute(host);
    EXPECT_EQ(host.panel1(), "已恢复原代理设置（2项已损坏，保持不变）");
    EXPECT_EQ(bytesOf(g_kioslaverc),
              "[Proxy Settings]\nProxyType=1\nhttpsProxy=http://127.0.0.5 3128\n");
    ::unlink(g_kioslaverc.c_str());
    ::unsetenv("XDG_CURRENT_DESKTOP");
}

// The INI store of our own: its two values come back, a file the switch made goes again, and
// a copy of another INI file (the sandbox demo's) is no copy of this one.
TEST(IniRestore, ValuesAndFileComeBack) {
    const std::string ini = g_dir + "/own/internet-settings.ini";
    ::setenv("VORSA_INTERNET_SETTINGS", ini.c_str(), 1);
    struct Case {
        const char* name;
        const char* original;  // nullptr: no file
        const char* after;     // what the file holds after the restore
    };
    const Case cases[] = {
        {"no file", nullptr, "<none>"},
        {"values of its own", "[Internet Settings]\nProxyEnable=1\nProxyServer=10.9.9.9:80\n",
         "[Internet Settings]\nProxyEnable=1\nProxyServer=10.9.9.9:80\n"},
        {"one value and another key", "[Internet Settings]\nOther=x\nProxyEnable=0\n",
         "[Internet Settings]\nOther=x\nProxyEnable=0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(ini.c_str());
        if (c.original) {
            ::mkdir((g_dir + "/own").c_str(), 0700);
            std::ofstream(ini, std::ios::binary) << c.original;
        }
        FakeHost host;
        enableEnableDisable(host);
        restoreAndExpectNothingKept(host);
        EXPECT_EQ(bytesOf(ini), c.after);
    }

    FakeHost host;
    const std::string own = bytesOf(ini);
    vorsa::setproxy(host, "127.0.0.5:3128");
    const std::string demo = g_dir + "/demo/internet-settings.ini";
    ::setenv("VORSA_INTERNET_SETTINGS", demo.c_str(), 1);
    EXPECT_FALSE(vorsa::originalProxySettingKept());
    vorsa::setproxy(host, "127.0.0.6:3128");
    vorsa::actrestoreproxyExecute(host);
    EXPECT_EQ(bytesOf(demo), "<none>");
    ::setenv("VORSA_INTERNET_SETTINGS", ini.c_str(), 1);
    EXPECT_TRUE(vorsa::originalProxySettingKept());
    vorsa::actrestoreproxyExecute(host);
    EXPECT_EQ(bytesOf(ini), own);
    EXPECT_FALSE(vorsa::fileExists(vorsa::originalProxySettingPath()));

    // A demo that ended (its file removed) leaves no copy behind once the next switch comes.
    ::setenv("VORSA_INTERNET_SETTINGS", demo.c_str(), 1);
    vorsa::setproxy(host, "127.0.0.6:3128");
    EXPECT_NE(bytesOf(vorsa::originalProxySettingPath()).find(demo), std::string::npos);
    ::unlink(demo.c_str());
    ::setenv("VORSA_INTERNET_SETTINGS", ini.c_str(), 1);
    vorsa::setproxy(host, "127.0.0.5:3128");
    EXPECT_EQ(bytesOf(vorsa::originalProxySettingPath()).find(demo), std::string::npos);
    vorsa::actrestoreproxyExecute(host);
    EXPECT_EQ(bytesOf(ini), own);
    ::unsetenv("VORSA_INTERNET_SETTINGS");
}

// A copy that cannot be written is said; the switch itself goes on as the design has it.
TEST(KeepOriginal, UnwritableCopyDoesNotStopTheSwitch) {
    const std::string ini = g_dir + "/unwritable/internet-settings.ini";
    ::setenv("VORSA_INTERNET_SETTINGS", ini.c_str(), 1);
    // A folder where the copy should be: no process, root included, can write it.
    const std::string copy = vorsa::originalProxySettingPath();
    ASSERT_EQ(std::system(("mkdir -p '" + copy + "/x'").c_str()), 0);
    FakeHost host;
    vorsa::setproxy(host, "127.0.0.5:3128");
    EXPECT_EQ(host.panel1().rfind("原代理设置未能保存：", 0), 0u) << host.panel1();
    EXPECT_EQ(vorsa::getproxy(), "127.0.0.5:3128");
    EXPECT_EQ(host.panel2(), "当前代理为：127.0.0.5:3128");
    ASSERT_EQ(std::system(("rm -rf '" + copy + "'").c_str()), 0);
    ::unsetenv("VORSA_INTERNET_SETTINGS");
}

}  // namespace
