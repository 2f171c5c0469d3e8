#include "tests/support/keyfile_desktop.h"

#include <gio/gio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace vorsa::test {

std::string makeKeyfileDesktop(const char* prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    std::string dir = ::mkdtemp(tmpl.data()) ? tmpl : "/tmp";
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::unsetenv("VORSA_INTERNET_SETTINGS");
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    static char* removeAtExit = ::strdup(dir.c_str());
    std::atexit([] {
        [[maybe_unused]] int rc =
            std::system((std::string("rm -rf '") + removeAtExit + "'").c_str());
    });
    return dir;
}

bool haveProxySchema() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* s =
        source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
    if (s)
        g_settings_schema_unref(s);
    return s != nullptr;
}

void setDesktopProxyValue(const char* child, const char* key, GVariant* value) {
    GSettings* p = g_settings_new("org.gnome.system.proxy");
    GSettings* s = child ? g_settings_get_child(p, child) : p;
    g_settings_set_value(s, key, value);
    g_settings_sync();
    if (child)
        g_object_unref(s);
    g_object_unref(p);
}

}  // namespace vorsa::test
