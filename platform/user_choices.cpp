#include "user_choices.h"

#include "hosts_config.h"
#include "settings_store.h"

namespace vorsa {

namespace {

SettingsStore store() {
    return SettingsStore("VORSASOFT", "vorsadaili");
}

}  // namespace

std::string defaultDownOption() {
    // Without the program's own sites configured the shipped lists are what a harvest can
    // find, so a first start on the real web takes the custom URL group too.
    return designSitesConfigured() ? "100" : "101";
}

std::string readdownoption() {
    const std::string v = store().readString("downoption");
    return v.empty() ? defaultDownOption() : v;
}

void savedownoption(const std::string& text) {
    store().writeString("downoption", text);
}

bool readMenuChoice(const char* name, bool byDefault) {
    const std::string v = store().readString(name);
    return v == "1" ? true : v == "0" ? false : byDefault;
}

void saveMenuChoice(const char* name, bool on) {
    store().writeString(name, on ? "1" : "0");
}

SourceGroupMarks downOptionMarks(const std::string& text) {
    // A stored text of another length is no choice of this menu: the domestic sites.
    const std::string marks = text.size() == kSourceGroups ? text : std::string("100");
    SourceGroupMarks out{};
    for (int i = 0; i < kSourceGroups; ++i)
        out[static_cast<std::size_t>(i)] = marks[static_cast<std::size_t>(i)] == '1';
    return out;
}

std::string downOptionText(const SourceGroupMarks& marks) {
    std::string text;
    for (const bool checked : marks)
        text += checked ? '1' : '0';
    return text;
}

}  // namespace vorsa
