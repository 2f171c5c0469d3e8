#pragma once

#include <array>
#include <string>

namespace vorsa {

// The choices the user makes in the source-group menu, kept in the program's own settings key
// (SettingsStore "VORSASOFT"/"vorsadaili"). The window and vorsa-cli both read them here.

// DownOption: one '1' (checked) or '0' per item of the source-group menu, in menu order
// (domestic sites, foreign sites, the custom URL list).
inline constexpr int kSourceGroups = 3;
using SourceGroupMarks = std::array<bool, kSourceGroups>;

// The choice a first start takes while nothing is stored: the domestic sites, and the custom
// URL list too where no hosts.ini names the program's own sites (the shipped lists are then
// what a harvest can find).
std::string defaultDownOption();

// The stored "downoption" text as it is (the caller checks its length), or the default when
// nothing is stored (or it is not a string).
std::string readdownoption();
// Stores text as "downoption"; a store that cannot be written is passed over.
void savedownoption(const std::string& text);

// A choice of the settings menu beside the source groups ("fastcheck", "autoswitch", ...),
// stored with them as a value of its own, "1" or "0": the stored one, or byDefault while none
// is stored (or it is neither).
bool readMenuChoice(const char* name, bool byDefault);
// Stores it; a store that cannot be written is passed over.
void saveMenuChoice(const char* name, bool on);

// The marks a DownOption text gives: '1' is checked, any other character not; a text whose
// length is not one per item gives the domestic sites alone.
SourceGroupMarks downOptionMarks(const std::string& text);
// The text of the marks, '1' or '0' per item.
std::string downOptionText(const SourceGroupMarks& marks);

}  // namespace vorsa
