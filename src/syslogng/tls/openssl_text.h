// OpenSSL owners and the texts of certificate fields.
#ifndef TAVO_SYSLOGNG_TLS_OPENSSL_TEXT_H
#define TAVO_SYSLOGNG_TLS_OPENSSL_TEXT_H

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace tavo::syslogng {

struct OpenSslFree {
  void operator()(BIO *bio) const { BIO_free(bio); }
  void operator()(X509 *cert) const { X509_free(cert); }
  void operator()(SSL_CTX *ctx) const { SSL_CTX_free(ctx); }
  void operator()(SSL *ssl) const { SSL_free(ssl); }
  void operator()(GENERAL_NAMES *names) const { GENERAL_NAMES_free(names); }
};
template <typename T>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree>;

// "Jan  1 00:00:00 2020 GMT"
std::string TimeText(const ASN1_TIME *time);

// "CN = Tavo Test CA"
std::string NameText(const X509_NAME *name);

// The names and addresses a certificate is for (subjectAltName), "a, b", or
// "none".
std::string AltNamesText(X509 *cert);

}  // namespace tavo::syslogng

#endif  // TAVO_SYSLOGNG_TLS_OPENSSL_TEXT_H
