#pragma once

#include "sandbox/http_engine.h"
#include "sandbox/sandbox.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vorsa::sandbox {

// Every page of the simulated web. Built once, before the event threads start, and only read
// afterwards, so serving needs no lock; only the pages a test adds while it runs have one.
class Site {
public:
    Site(const Options& options, const std::vector<Proxy>& proxies, std::string baseUrl);

    // Runs on the plain server's thread and on the TLS thread.
    HttpResponse handle(const HttpRequest& request, const ClientInfo& client) const;

    void setPage(const std::string& pathAndQuery, Page page);

    const std::vector<ExpectedRow>& expectedRows() const { return m_expected; }
    std::vector<std::string> expectedHarvest() const;

private:
    void addPage(const std::string& pathAndQuery, std::string body,
                 std::string contentType = "text/html; charset=gb2312");
    void buildLookupPages();
    void buildListSources();
    void buildPortals();
    void buildSocksLists();
    bool extraPage(const HttpRequest& request, HttpResponse& out) const;
    std::string articlePage(const std::vector<std::string>& bodyLines) const;
    HttpResponse checkPage(const std::string& query, const std::string& peer) const;
    HttpResponse echoPage(const std::string& peer) const;
    HttpResponse locationPage(const std::string& query) const;
    HttpResponse judgePage(const HttpRequest& request, const ClientInfo& client) const;
    HttpResponse jsonJudgePage(const HttpRequest& request, const ClientInfo& client) const;

    const Options& m_options;
    const std::vector<Proxy>& m_proxies;
    std::string m_baseUrl;
    std::map<std::string, HttpResponse> m_pages;  // key: path, or path + "?" + query
    mutable std::mutex m_extraMutex;
    std::map<std::string, Page> m_extra;  // Options::pages and setPage(); same keys
    std::vector<ExpectedRow> m_expected;
    std::vector<std::string> m_synthetic;  // "ip:port" of the scaled lists
    std::vector<std::string> m_locations;  // GBK, picked per address
    std::string m_checkHead, m_checkTail, m_echoHead, m_echoTail;
    std::string m_locationHead, m_locationMarker, m_locationTail, m_noLocation;
};

}  // namespace vorsa::sandbox
