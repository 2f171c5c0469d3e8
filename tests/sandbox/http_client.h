#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string>
#include <vector>

namespace vorsa::test {

struct Fetched {
    CURLcode code = CURLE_OK;
    long status = 0;
    long connectStatus = 0;  // a proxy's answer to CONNECT, 0 when none was sent
    std::string body;
    std::string contentType;
    long long elapsedMs = 0;
};

struct FetchOptions {
    std::string proxy;                // "127.0.0.2:41234"; "" goes direct
    long proxyType = CURLPROXY_HTTP;  // CURLPROXY_SOCKS4A, CURLPROXY_SOCKS5_HOSTNAME, ...
    long timeoutMs = 20000;
    std::string userAgent = "sandbox-test/1.0";
    std::string caPem;                 // the CA to trust for https; "" the system's
    std::vector<std::string> headers;  // extra request headers, "Name: value"
};

// One blocking GET with libcurl. Never follows redirects.
inline Fetched fetchWith(const std::string& url, const FetchOptions& o) {
    Fetched out;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, o.proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYTYPE, o.proxyType);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, o.proxy.empty() ? "*" : "");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, o.timeoutMs);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, o.userAgent.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_blob ca{const_cast<char*>(o.caPem.data()), o.caPem.size(), CURL_BLOB_COPY};
    if (!o.caPem.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca);
    curl_slist* headers = nullptr;
    for (const std::string& h : o.headers)
        headers = curl_slist_append(headers, h.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* user) {
            static_cast<std::string*>(user)->append(data, size * n);
            return size * n;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
    auto start = std::chrono::steady_clock::now();
    out.code = curl_easy_perform(curl);
    out.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &out.connectStatus);
    char* type = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        out.contentType = type;
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return out;
}

// True when text holds address as a whole address, not as the start of a longer one: a proxy
// at 127.0.0.18 does not contain the client's 127.0.0.1.
inline bool containsAddress(const std::string& text, const std::string& address) {
    auto partOfAddress = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
    for (std::size_t p = text.find(address); p != std::string::npos;
         p = text.find(address, p + 1)) {
        const std::size_t end = p + address.size();
        if ((p == 0 || !partOfAddress(text[p - 1])) &&
            (end == text.size() || !partOfAddress(text[end])))
            return true;
    }
    return false;
}

// One blocking GET with libcurl; proxy "" goes direct, else through that HTTP proxy.
inline Fetched fetch(const std::string& url, const std::string& proxy = {}, long timeoutMs = 20000,
                     const std::string& userAgent = "sandbox-test/1.0") {
    FetchOptions o;
    o.proxy = proxy;
    o.timeoutMs = timeoutMs;
    o.userAgent = userAgent;
    return fetchWith(url, o);
}

}  // namespace vorsa::test
