#pragma once

#include <glib.h>

#include <string>

// A desktop proxy store of the test's own: GSettings on its keyfile backend and kioslaverc in
// a fresh folder, so the user's own settings are never touched. GSettings picks its backend
// once per process, so call this before anything runs (a namespace-scope initialiser).
namespace vorsa::test {

// Makes /tmp/<prefix>-XXXXXX (removed at exit), points GSETTINGS_BACKEND and XDG_CONFIG_HOME
// there and clears what would choose another store; returns the folder.
std::string makeKeyfileDesktop(const char* prefix);

// Whether the GNOME proxy schema is installed.
bool haveProxySchema();

// Sets key of org.gnome.system.proxy (of its child schema "http", "socks", ... when child is
// not null) as another program would, and waits until it is written.
void setDesktopProxyValue(const char* child, const char* key, GVariant* value);

}  // namespace vorsa::test
