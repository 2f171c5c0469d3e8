#include "user_choices.h"

#include "settings_store.h"

namespace vorsa {

namespace {

SettingsStore store() {
    return SettingsStore("VORSASOFT", "vorsadaili");
}

}  // namespace

std::string defaultDownOption() {
    return "100";
}

std::string readdownoption() {
    const std::string v = store().readString("downoption");
    return v.empty() ? defaultDownOption() : v;
}

void savedownoption(const std::string& text) {
    store().writeString("downoption", text);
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
