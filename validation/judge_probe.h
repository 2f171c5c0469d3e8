#pragma once

#include "platform/check_settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorsa {

// What asking the judges directly found.
struct JudgeProbeResult {
    bool found = false;
    CheckJudge judge;        // the first judge (in order of preference) that passed
    std::string ownAddress;  // the address that judge saw: this machine's own public address
    std::string answer;      // its answer, the first kAnswerBytes of it
    std::vector<std::string> failed;  // the URLs of the judges that did not pass, in order
};

// The check page is checked before it judges anyone: every judge is asked at once, directly
// (no proxy), with a check's own limits (its connect and receive timeouts, its user agent), and
// passes by a check's own rule (status 200, its marker within its first bytes). The probe
// waits, running the event loop, until the most preferred judge that passed is known (every
// judge before it failed) or all have failed. Main thread.
JudgeProbeResult probeJudges(const std::vector<CheckJudge>& judges);

// How much of a judge's answer is kept for what it tells beyond the marker.
inline constexpr std::size_t kAnswerBytes = std::size_t{64} << 10;

// The client address a judge's answer shows: an azenv-style "REMOTE_ADDR = a", httpbin's
// "origin": "a", else the first IPv4 address in it; "" when it shows none.
std::string addressSeenByJudge(std::string_view answer);

// The dotted quad (octets 0..255) whose text starts at text[at], when it is a whole one (not
// part of a longer run of digits and dots): its value, and in end where its text ends.
std::optional<std::uint32_t> dottedQuadAt(std::string_view text, std::size_t at, std::size_t& end);

// This machine's public address as the last successful probe found it; "" before one.
std::string ownPublicAddress();
void setOwnPublicAddress(std::string address);

}  // namespace vorsa
