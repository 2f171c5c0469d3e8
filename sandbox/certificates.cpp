#include "sandbox/certificates.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace vorsa::sandbox {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

[[noreturn]] void fail(const char* what) {
    ERR_clear_error();
    throw std::runtime_error(std::string("sandbox: cannot make the test certificates: ") + what);
}

Key newKey() {
    Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!key)
        fail("key");
    return key;
}

void addExtension(X509* cert, X509V3_CTX& ctx, int nid, const std::string& value) {
    X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value.c_str());
    const bool added = ext && X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    if (!added)
        fail("extension");
}

void addName(X509_NAME* name, const char* field, const std::string& value) {
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
}

// A certificate of key for commonName, issued by issuer with issuerKey, or self-signed when
// issuer is null. Without altNames it is a CA.
Cert makeCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer,
                     EVP_PKEY* issuerKey, const std::string& altNames) {
    Cert cert(X509_new(), X509_free);
    if (!cert)
        fail("certificate");
    std::uint64_t serial = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), (serial >> 1) | 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    addName(name, "O", "vorsa-sandbox");
    addName(name, "CN", commonName);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    const bool ca = altNames.empty();
    addExtension(cert.get(), ctx, NID_basic_constraints,
                 ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExtension(cert.get(), ctx, NID_key_usage,
                 ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    addExtension(cert.get(), ctx, NID_subject_key_identifier, "hash");
    if (!ca) {
        addExtension(cert.get(), ctx, NID_authority_key_identifier, "keyid:always");
        addExtension(cert.get(), ctx, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), ctx, NID_subject_alt_name, altNames);
    }
    if (X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) <= 0)
        fail("signature");
    return cert;
}

SSL_CTX* serverContext(X509* cert, EVP_PKEY* key) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx)
        fail("context");
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // Writes go out in parts from a buffer that may move; idle connections give their
    // buffers back, which matters with thousands of them.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                              SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
    if (SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        SSL_CTX_free(ctx);
        fail("context");
    }
    return ctx;
}

std::string pemOf(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio || PEM_write_bio_X509(bio, cert) != 1) {
        BIO_free(bio);
        fail("PEM");
    }
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, std::size_t(n));
    BIO_free(bio);
    return pem;
}

}  // namespace

Certificates::Certificates(const std::vector<std::string>& addresses) {
    std::string names = "DNS:localhost";
    for (const std::string& a : addresses)
        names += ",IP:" + a;
    Key caKey = newKey();
    Cert ca = makeCertificate(caKey.get(), "vorsa-sandbox test CA", nullptr, nullptr, {});
    Key otherKey = newKey();
    Cert other =
        makeCertificate(otherKey.get(), "vorsa-sandbox untrusted CA", nullptr, nullptr, {});
    // One key for the three server certificates: what differs between them is the signer
    // and the names.
    Key key = newKey();
    Cert trusted = makeCertificate(key.get(), "localhost", ca.get(), caKey.get(), names);
    Cert untrusted = makeCertificate(key.get(), "localhost", other.get(), otherKey.get(), names);
    Cert wrong = makeCertificate(key.get(), "wrong-name.invalid", ca.get(), caKey.get(),
                                 "DNS:wrong-name.invalid");
    m_caPem = pemOf(ca.get());
    try {
        m_trusted = serverContext(trusted.get(), key.get());
        m_untrusted = serverContext(untrusted.get(), key.get());
        m_wrongName = serverContext(wrong.get(), key.get());
    } catch (...) {
        SSL_CTX_free(m_trusted);
        SSL_CTX_free(m_untrusted);
        throw;
    }
}

Certificates::~Certificates() {
    SSL_CTX_free(m_trusted);
    SSL_CTX_free(m_untrusted);
    SSL_CTX_free(m_wrongName);
}

}  // namespace vorsa::sandbox
