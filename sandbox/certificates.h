#pragma once

#include <openssl/types.h>

#include <string>
#include <vector>

namespace vorsa::sandbox {

// The test CA and the certificates of the TLS endpoints, made with OpenSSL at start-up: EC
// P-256 keys (quick to make and to use), SHA-256 signatures, valid from an hour ago for a
// year. Nothing is written to disk; the CA's private key lives only in this object.
class Certificates {
public:
    // addresses: the IPv4 names the good certificate carries beside "localhost".
    explicit Certificates(const std::vector<std::string>& addresses);
    ~Certificates();
    Certificates(const Certificates&) = delete;
    Certificates& operator=(const Certificates&) = delete;

    const std::string& caPem() const { return m_caPem; }

    // Server contexts (TLS 1.2 and later), owned by this object.
    SSL_CTX* trusted() const { return m_trusted; }      // the addresses, signed by the CA
    SSL_CTX* untrusted() const { return m_untrusted; }  // the same names, from a CA nobody has
    SSL_CTX* wrongName() const { return m_wrongName; }  // only "wrong-name.invalid", by the CA

private:
    std::string m_caPem;
    SSL_CTX* m_trusted = nullptr;
    SSL_CTX* m_untrusted = nullptr;
    SSL_CTX* m_wrongName = nullptr;
};

}  // namespace vorsa::sandbox
