// Certificate fields as text.
#include "syslogng/tls/openssl_text.h"

#include <arpa/inet.h>

#include <array>
#include <cstddef>

namespace tavo::syslogng {
namespace {

// The text that `print` writes into a memory BIO.
template <typename Print>
std::string BioText(Print print) {
  const OpenSslPtr<BIO> bio(BIO_new(BIO_s_mem()));
  // The OpenSSL print functions passed in report failure with 0 or less, and the caller then gets
  // "?" in place of a text.
  if (!bio || print(bio.get()) <= 0) {
    return "?";
  }
  // `data` points into the BIO's own memory, which has no terminating NUL and goes away with
  // `bio`; hence the copy by length.
  char *data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

}  // namespace

std::string TimeText(const ASN1_TIME *time) {
  return BioText([time](BIO *bio) { return ASN1_TIME_print(bio, time); });
}

std::string NameText(const X509_NAME *name) {
  return BioText([name](BIO *bio) {
    // Without ASN1_STRFLGS_ESC_MSB, bytes above 127 stay as they are, so a UTF-8 name remains
    // readable instead of turning into backslash escapes.
    return X509_NAME_print_ex(bio, name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
  });
}

std::string AltNamesText(X509 *cert) {
  const OpenSslPtr<GENERAL_NAMES> names(
      static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  std::string text;
  // `names` is null for a certificate without the extension; the loop is then skipped and the
  // result is "none".
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME *name = sk_GENERAL_NAME_value(names.get(), i);
    std::string entry;
    if (name->type == GEN_DNS) {
      const ASN1_IA5STRING *dns = name->d.dNSName;
      entry = std::string(reinterpret_cast<const char *>(ASN1_STRING_get0_data(dns)),  // NOLINT
                          static_cast<std::size_t>(ASN1_STRING_length(dns)));
    } else if (name->type == GEN_IPADD) {
      const ASN1_OCTET_STRING *ip = name->d.iPAddress;
      // INET6_ADDRSTRLEN has room for either family's text with its NUL.
      std::array<char, INET6_ADDRSTRLEN> buffer{};
      const int family = ASN1_STRING_length(ip) == 16 ? AF_INET6 : AF_INET;
      if (inet_ntop(family, ASN1_STRING_get0_data(ip), buffer.data(), buffer.size()) != nullptr) {
        entry = buffer.data();
      }
    }
    // Other kinds of entry, such as mail addresses, leave `entry` empty and add no separator.
    if (!entry.empty()) {
      text += (text.empty() ? "" : ", ") + entry;
    }
  }
  return text.empty() ? "none" : text;
}

}  // namespace tavo::syslogng
