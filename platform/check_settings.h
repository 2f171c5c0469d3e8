#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vorsa {

// A page a proxy check may fetch through the proxy: its URL, the marker (GBK bytes) the reply
// must carry and how many body bytes are read for it.
struct CheckJudge {
    std::string url;
    std::string marker;
    std::size_t bytes = 0;
};

// Where every proxy check goes and what the reply must carry (the judge in force), and the
// pages that may judge, in order of preference. Where the IP-lookup site is configured its
// /ip2city.asp is the one judge; elsewhere the judges shipped for the real web
// ([judges] of the shipped defaults.ini). The [check] section of hosts.ini overrides: url=
// makes that page the one judge, marker= (UTF-8) and bytes= apply to every judge. A missing
// key keeps its default, a value that makes no sense is refused (with a message in problems)
// and its default used. With no judge at all the url is empty.
struct CheckSettings {
    std::string url;
    std::string marker;
    std::size_t bytes = 0;
    std::vector<CheckJudge> judges;
    std::vector<std::string> problems;  // GBK, one line per refused value
};

inline constexpr std::size_t kMaxCheckBytes = std::size_t{1} << 20;

CheckSettings defaultCheckSettings();

// Checks raw values as they stand in the file (nullptr = not given).
CheckSettings makeCheckSettings(const std::string* url, const std::string* markerUtf8,
                                const std::string* bytes);

// The settings of the hosts files, read once (reloadCheckSettings() forgets them).
CheckSettings checkSettings();
void reloadCheckSettings();
// Makes judge (one of checkSettings().judges, found to answer) the judge in force.
void useCheckJudge(const CheckJudge& judge);

// Whether url is an http:// or https:// address with a usable host and nothing a request
// line could not carry.
bool usableCheckUrl(const std::string& url);

}  // namespace vorsa
