// The CA file checks and the verified handshake, with OpenSSL.
#include "explain_tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "unique_fd.h"

namespace tavo::tool {
namespace {

// A CA file larger than this is no certificate file anyone meant.
constexpr off_t kMaxCaFileSize = off_t{1024} * 1024;

// One deleter for the OpenSSL types used here: the pointer's type picks the overload, so each
// object gets its matching free function. unique_ptr does not call it for a null pointer.
struct OpenSslFree {
  void operator()(BIO *bio) const { BIO_free(bio); }
  void operator()(X509 *cert) const { X509_free(cert); }
  void operator()(SSL_CTX *ctx) const { SSL_CTX_free(ctx); }
  void operator()(SSL *ssl) const { SSL_free(ssl); }
  void operator()(GENERAL_NAMES *names) const { GENERAL_NAMES_free(names); }
};
template <typename T>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree>;

// The text that `print` writes into a memory BIO.
template <typename Print>
std::string BioText(Print print) {
  // The callbacks report failure as zero or a negative number, so anything not above zero yields
  // "?". The caller can then still build its message around the missing text.
  const OpenSslPtr<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || print(bio.get()) <= 0) {
    return "?";
  }
  char *data = nullptr;
  // `data` points into the BIO's own buffer, which has no terminating zero and goes away with
  // `bio`. The text is therefore copied out by its length before returning.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::string TimeText(const ASN1_TIME *time) {
  return BioText([time](BIO *bio) { return ASN1_TIME_print(bio, time); });
}

// Clearing ASN1_STRFLGS_ESC_MSB from the one-line format leaves bytes above 127 as they are, so a
// name with accented letters stays readable instead of turning into hex escapes.
std::string NameText(const X509_NAME *name) {
  return BioText([name](BIO *bio) {
    return X509_NAME_print_ex(bio, name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
  });
}

// The names and addresses a server certificate is for (subjectAltName).
std::string AltNamesText(X509 *cert) {
  // The call hands over a newly built list that must be freed, or null when the certificate has no
  // such extension. With null the loop below does not run and the result is "none".
  const OpenSslPtr<GENERAL_NAMES> names(
      static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  std::string text;
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME *name = sk_GENERAL_NAME_value(names.get(), i);
    std::string entry;
    if (name->type == GEN_DNS) {
      const ASN1_IA5STRING *dns = name->d.dNSName;
      // The length comes from the ASN.1 string and not from a search for a terminating zero.
      entry = std::string(reinterpret_cast<const char *>(ASN1_STRING_get0_data(dns)),  // NOLINT
                          static_cast<std::size_t>(ASN1_STRING_length(dns)));
    } else if (name->type == GEN_IPADD) {
      const ASN1_OCTET_STRING *ip = name->d.iPAddress;
      std::array<char, INET6_ADDRSTRLEN> buffer{};
      const int family = ASN1_STRING_length(ip) == 16 ? AF_INET6 : AF_INET;
      if (inet_ntop(family, ASN1_STRING_get0_data(ip), buffer.data(), buffer.size()) != nullptr) {
        entry = buffer.data();
      }
    }
    // Entries of other kinds, such as mail addresses, leave `entry` empty and are skipped without
    // a stray comma.
    if (!entry.empty()) {
      text += (text.empty() ? "" : ", ") + entry;
    }
  }
  return text.empty() ? "none" : text;
}

// The whole file, or false with `error` set.
bool ReadSmallFile(const std::string &path, std::string *content, std::string *error) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (!fd.Valid() || ::fstat(fd.Get(), &status) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  // The type and size are asked of the open descriptor, not of the path, so they describe the same
  // file that is read below even if the path is replaced meanwhile.
  if (!S_ISREG(status.st_mode)) {
    *error = "not a regular file";
    return false;
  }
  if (status.st_size > kMaxCaFileSize) {
    *error = "larger than 1 MiB, too large for a CA file";
    return false;
  }
  std::array<char, 4096> buffer{};
  content->clear();
  while (true) {
    // A read may return less than the buffer holds, so only 0 counts as the end of the file. An
    // interrupted read is repeated and loses nothing.
    const ssize_t got = ::read(fd.Get(), buffer.data(), buffer.size());
    if (got == 0) {
      return true;
    }
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      *error = std::strerror(errno);
      return false;
    }
    content->append(buffer.data(), static_cast<std::size_t>(got));
  }
}

// Both flags are needed: EXFLAG_BCONS says that the basicConstraints extension is present,
// EXFLAG_CA that the certificate counts as a CA.
bool IsCa(X509 *cert) {
  const uint32_t flags = X509_get_extension_flags(cert);
  return (flags & EXFLAG_BCONS) != 0 && (flags & EXFLAG_CA) != 0;
}

// One certificate of the CA file: a CA, and valid now.
bool CheckCaCertificate(X509 *cert, int number, std::vector<std::string> *lines) {
  const std::string label =
      "certificate " + std::to_string(number) + " (" + NameText(X509_get_subject_name(cert)) + ")";
  const std::string notBefore = TimeText(X509_get0_notBefore(cert));
  const std::string notAfter = TimeText(X509_get0_notAfter(cert));
  // The kind is checked before the dates, so a server certificate that has also expired is
  // reported as the wrong kind of certificate. Each path through this function adds exactly one
  // line.
  if (!IsCa(cert)) {
    lines->push_back(label + " is not a CA certificate (it has no basicConstraints CA:TRUE); " +
                     "it may be the server's own certificate: use the certificate of the CA " +
                     "that signed the server's certificate");
    return false;
  }
  // The comparison is positive when the given time is still to come and negative when it has
  // passed. Hence `> 0` for the start of validity and `< 0` for its end.
  if (X509_cmp_current_time(X509_get0_notBefore(cert)) > 0) {
    lines->push_back(label + " is not valid yet (from " + notBefore +
                     "): check this device's clock");
    return false;
  }
  if (X509_cmp_current_time(X509_get0_notAfter(cert)) < 0) {
    lines->push_back(label + " expired on " + notAfter + ": get the CA's current certificate");
    return false;
  }
  lines->push_back(label + ": a CA, valid from " + notBefore + " until " + notAfter);
  return true;
}

bool IsAddressLiteral(const std::string &server) {
  std::array<unsigned char, sizeof(in6_addr)> buffer{};
  return inet_pton(AF_INET, server.c_str(), buffer.data()) == 1 ||
         inet_pton(AF_INET6, server.c_str(), buffer.data()) == 1;
}

// What a failed verification means, in words a person acts on.
std::string VerifyAdvice(long result, const std::string &server, X509 *peer) {
  // `peer` may be null when no certificate arrived, so each branch that reads it has a replacement
  // text.
  switch (result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return "the server's certificate is not signed by this CA file's CA (it was issued by " +
             (peer != nullptr ? NameText(X509_get_issuer_name(peer)) : std::string("?")) +
             "): use the CA certificate that issued the server's certificate";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "the server's certificate has expired" +
             (peer != nullptr ? " (on " + TimeText(X509_get0_notAfter(peer)) + ")"
                              : std::string()) +
             ": the server needs a new certificate";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "the server's certificate is not valid yet: check this device's clock";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "the server's certificate is not for '" + server +
             "' (it is for: " + (peer != nullptr ? AltNamesText(peer) : std::string("?")) +
             "): set the server to one of those names, or give the server a certificate " +
             "for this one";
    default:
      return std::string("the server's certificate was not accepted: ") +
             X509_verify_cert_error_string(result);
  }
}

// The reason a handshake failed without a verification error.
std::string HandshakeFailure() {
  // errno is saved first, because the OpenSSL calls below may change it.
  const int saved = errno;
  // This takes the oldest error of the thread's queue. It belongs to this handshake only because
  // VerifyServer empties the queue before it starts.
  const unsigned long code = ERR_get_error();
  if (code != 0) {
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    return std::string("no TLS handshake: ") + text.data() +
           " (is the port a TLS port of the server?)";
  }
  // EAGAIN is how a blocking socket reports that its receive timeout ran out.
  if (saved == EAGAIN || saved == EWOULDBLOCK) {
    return "no TLS handshake: the server did not answer in time (is the port a TLS port?)";
  }
  return "no TLS handshake: the server closed the connection (is the port a TLS port?)";
}

// Keeps the first verification error in the long that the SSL's ex data 0
// points to, and lets the handshake finish: the server's certificate is then
// at hand to say what is wrong with it. Nothing is sent over the connection.
int KeepFirstError(int ok, X509_STORE_CTX *store) {
  if (ok == 0) {
    auto *ssl =
        static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto *first = ssl != nullptr ? static_cast<long *>(SSL_get_ex_data(ssl, 0)) : nullptr;
    // Later errors do not replace the first. If the issuer is unknown and the name does not match
    // either, the advice is about the issuer.
    if (first != nullptr && *first == X509_V_OK) {
      *first = X509_STORE_CTX_get_error(store);
    }
  }
  // Returning 1 overrides OpenSSL's verdict, so a completed handshake proves nothing by itself.
  // VerifyServer must also look at the stored error.
  return 1;
}

// The context: the CA file as the only trust anchor, peer verification on.
OpenSslPtr<SSL_CTX> VerifyingContext(const std::string &caFile) {
  OpenSslPtr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()));
  if (ctx) {
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, KeepFirstError);
    // The null argument means that no certificate directory is added. If the file cannot be loaded
    // the context is dropped, and the caller sees null.
    if (SSL_CTX_load_verify_locations(ctx.get(), caFile.c_str(), nullptr) != 1) {
      ctx.reset();
    }
  }
  return ctx;
}

// The name or address that the server's certificate must carry.
bool ExpectPeer(SSL *ssl, const std::string &server) {
  // The parameters belong to `ssl` and must not be freed here.
  X509_VERIFY_PARAM *param = SSL_get0_param(ssl);
  // An address is compared with the certificate's IP entries, and no server name is sent, since
  // that TLS extension carries host names only.
  if (IsAddressLiteral(server)) {
    return X509_VERIFY_PARAM_set1_ip_asc(param, server.c_str()) == 1;
  }
  // "*.example.com" can still match, but a pattern such as "www*.example.com" cannot.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // SSL_set_tlsext_host_name, spelled out: the macro casts away const in C
  // style. OpenSSL copies the name.
  std::string name = server;
  // Length 0 tells OpenSSL to measure the string itself. The name is also sent to the server, so
  // that one with several certificates can pick the right one.
  return X509_VERIFY_PARAM_set1_host(param, server.c_str(), 0) == 1 &&
         SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, name.data()) == 1;
}

}  // namespace

bool CheckCaFile(const std::string &path, std::vector<std::string> *lines) {
  std::string content;
  std::string error;
  if (!ReadSmallFile(path, &content, &error)) {
    lines->push_back("the CA file " + path + " cannot be read: " + error);
    return false;
  }
  // The BIO reads straight from `content` without copying it, so `content` must stay unchanged and
  // outlive it. The size limit keeps the length well within an int.
  const OpenSslPtr<BIO> bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  if (!bio) {
    lines->push_back("out of memory reading the CA file");
    return false;
  }
  int number = 0;
  bool good = true;
  // The reader skips plain text and other kinds of PEM blocks, so the file may carry notes between
  // its certificates.
  while (const OpenSslPtr<X509> cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
    ++number;
    // The check stands before `&& good` so that it runs for every certificate read. With an
    // expired first and a good second one, both get a line and the result is false.
    good = CheckCaCertificate(cert.get(), number, lines) && good;
  }
  ERR_clear_error();  // the end of the file reads as an error
  if (number == 0) {
    lines->push_back("the CA file " + path + " holds no PEM certificate (no '-----BEGIN " +
                     "CERTIFICATE-----' block): give the CA certificate in PEM form");
    return false;
  }
  return good;
}

bool VerifyServer(int fd, const std::string &server, const std::string &caFile,
                  std::vector<std::string> *lines) {
  // Errors left by earlier OpenSSL calls on this thread would otherwise be taken for the reason of
  // this handshake's failure.
  ERR_clear_error();
  const OpenSslPtr<SSL_CTX> ctx = VerifyingContext(caFile);
  const OpenSslPtr<SSL> ssl(ctx ? SSL_new(ctx.get()) : nullptr);
  long result = X509_V_OK;
  // KeepFirstError writes through the address stored here, so `result` must be set up before
  // SSL_connect and live until the handshake is over. SSL_set_fd leaves `fd` with the caller:
  // freeing the SSL does not close it.
  if (!ssl || !ExpectPeer(ssl.get(), server) || SSL_set_fd(ssl.get(), fd) != 1 ||
      SSL_set_ex_data(ssl.get(), 0, &result) != 1) {
    lines->push_back("cannot set up TLS with the CA file " + caFile);
    return false;
  }
  const int connected = SSL_connect(ssl.get());
  // This pointer is borrowed from `ssl` and is null if the server sent no certificate.
  X509 *peer = SSL_get0_peer_certificate(ssl.get());
  if (result == X509_V_OK) {
    result = SSL_get_verify_result(ssl.get());
  }
  // Both conditions are needed: with KeepFirstError, SSL_connect can return 1 for a certificate
  // that failed verification.
  if (connected == 1 && result == X509_V_OK) {
    lines->push_back(std::string("verified handshake (") + SSL_get_version(ssl.get()) +
                     "): the server's certificate " + NameText(X509_get_subject_name(peer)) +
                     " is signed by the CA file's CA and is for '" + server + "'");
    SSL_shutdown(ssl.get());
    return true;
  }
  // A verification error goes first, as it says more than a handshake error. HandshakeFailure is
  // reached only when the handshake itself did not complete.
  lines->push_back(result != X509_V_OK ? VerifyAdvice(result, server, peer) : HandshakeFailure());
  if (connected == 1) {
    SSL_shutdown(ssl.get());
  }
  return false;
}

}  // namespace tavo::tool
