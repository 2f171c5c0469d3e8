#pragma once

#include <string>
#include <vector>

namespace vorsa {

class MainHost;

// The two IP-echo pages "网页验证" alternates between: [verify] first= and second= of the
// user's hosts.ini, else the design's pages where a hosts.ini names their hosts, else the
// pages shipped for the real web. "" when there is none.
std::string externalEchoUrl();  // first=, or hosts key "echo" + "/showip.asp"
std::string makerEchoUrl();     // second=, or hosts key "maker" + "/yourip.php"
// The page the browser panel opens at start-up: second=, or "maker" + "/proxy/showip.asp".
std::string startupEchoUrl();
// The [verify] values of the user's hosts.ini that were refused (GBK, one line each).
std::vector<std::string> verifySettingProblems();

// "网页验证": tag 1 opens the maker's page, anything else the external one; the other page's
// cached copies are deleted, so the next press fetches it anew. tag is btnvail's Tag.
void actvailExecute(MainHost& host, int& tag);

// Deletes every normal entry of the URL cache whose source URL contains target.
void delcache(const std::string& target);

}  // namespace vorsa
