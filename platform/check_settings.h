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
//
// What a check learns beyond its mark has pages of its own, in the same section:
// - https_url= an https:// page fetched through every proxy that passed, with its certificate
//   verified. Without one, the pages shipped for it ([https] of defaults.ini) where the shipped
//   judges are in use; none where the IP-lookup site is configured.
// - judge_url= a page that echoes the request (azenv, httpbin's /get), read for what the proxy
//   tells about the user; judge_marker= (UTF-8), when given, must be in its answer. Without
//   one, the judge in force serves where it echoes the request.
// - ca_file= an absolute path to a PEM file of certificates trusted for https pages in place of
//   the system's store.
struct CheckSettings {
    std::string url;
    std::string marker;
    std::size_t bytes = 0;
    std::vector<CheckJudge> judges;
    std::vector<std::string> problems;         // GBK, one line per refused value
    std::vector<std::string> httpsPages = {};  // in order of preference; empty: none
    CheckJudge echoJudge = {};  // url "" when none is named; marker "" for any answer
    std::string caFile = {};    // "" for the system's store
};

inline constexpr std::size_t kMaxCheckBytes = std::size_t{1} << 20;
// How much of an echo judge's answer is read.
inline constexpr std::size_t kEchoAnswerBytes = std::size_t{64} * 1024;

CheckSettings defaultCheckSettings();

// Checks raw values as they stand in the file (nullptr = not given).
CheckSettings makeCheckSettings(const std::string* url, const std::string* markerUtf8,
                                const std::string* bytes);
// Adds the pages of the two facts from raw values (nullptr = not given), refusing nonsense as
// above.
void applyFactSettings(CheckSettings& s, const std::string* httpsUrl, const std::string* judgeUrl,
                       const std::string* judgeMarkerUtf8, const std::string* caFile);

// The settings of the hosts files, read once (reloadCheckSettings() forgets them).
CheckSettings checkSettings();
// Whether a run may learn the two facts with these settings: an https page, an echo judge,
// or the shipped judges (which echo the request). Not with the program's own IP-lookup page
// as the only judge, which echoes nothing.
bool factsMayBeLearned(const CheckSettings& s);
void reloadCheckSettings();
// Makes judge (one of checkSettings().judges, found to answer) the judge in force.
void useCheckJudge(const CheckJudge& judge);

// Whether url is an http:// or https:// address with a usable host and nothing a request
// line could not carry.
bool usableCheckUrl(const std::string& url);

}  // namespace vorsa
