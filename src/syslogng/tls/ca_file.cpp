// The CA file on its own: PEM certificates, each a CA and valid now.
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "syslogng/tls/openssl_text.h"
#include "syslogng/tls/tls_check.h"
#include "unique_fd.h"

namespace tavo::syslogng {
namespace {

// A CA file larger than this is no certificate file anyone meant.
constexpr off_t kMaxCaFileSize = off_t{1024} * 1024;

// The whole file, or false with `error` set.
bool ReadSmallFile(const std::string &path, std::string *content, std::string *error) {
  // The type and size checks below go through this open descriptor, not the path, so they describe
  // the very file that is then read.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  // The short circuit keeps fstat away from a failed open, whose errno then supplies the text.
  if (!fd.Valid() || ::fstat(fd.Get(), &status) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  // open with O_RDONLY also succeeds on a directory, so the type needs its own test.
  if (!S_ISREG(status.st_mode)) {
    *error = "not a regular file";
    return false;
  }
  // A file of exactly 1048576 bytes still passes.
  if (status.st_size > kMaxCaFileSize) {
    *error = "larger than 1 MiB, too large for a CA file";
    return false;
  }
  std::array<char, 4096> buffer{};
  content->clear();
  while (true) {
    // A read may return less than the buffer holds; only 0 means the end. A 5000-byte file
    // typically comes as 4096, 904 and then 0.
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
    // Only the first `got` bytes are new; after a short read the rest of the buffer is left over
    // from earlier rounds.
    content->append(buffer.data(), static_cast<std::size_t>(got));
  }
}

// OpenSSL sets EXFLAG_BCONS when the extension is present and EXFLAG_CA when it says CA:TRUE, so a
// certificate with CA:FALSE fails as well as one without the extension.
bool IsCa(X509 *cert) {
  const uint32_t flags = X509_get_extension_flags(cert);
  return (flags & EXFLAG_BCONS) != 0 && (flags & EXFLAG_CA) != 0;
}

// One certificate of the CA file: a CA, and valid now. Appends what it found
// and returns the reason for a refusal, or an empty text.
std::string CheckCaCertificate(X509 *cert, int number, std::vector<std::string> *lines) {
  const std::string label =
      "certificate " + std::to_string(number) + " (" + NameText(X509_get_subject_name(cert)) + ")";
  const std::string notBefore = TimeText(X509_get0_notBefore(cert));
  const std::string notAfter = TimeText(X509_get0_notAfter(cert));
  std::string refusal;
  // The first matching case wins: an expired certificate that is also no CA is reported as no CA.
  if (!IsCa(cert)) {
    refusal = label + " is not a CA certificate (it has no basicConstraints CA:TRUE); " +
              "it may be the server's own certificate: use the certificate of the CA " +
              "that signed the server's certificate";
  } else if (X509_cmp_current_time(X509_get0_notBefore(cert)) > 0) {
    refusal = label + " is not valid yet (from " + notBefore + "): check this device's clock";
  } else if (X509_cmp_current_time(X509_get0_notAfter(cert)) < 0) {
    refusal = label + " expired on " + notAfter + ": get the CA's current certificate";
  }
  lines->push_back(
      refusal.empty() ? label + ": a CA, valid from " + notBefore + " until " + notAfter : refusal);
  return refusal;
}

}  // namespace

CaFileResult CheckCaCertificates(const std::string &path) {
  CaFileResult result;
  std::string content;
  std::string error;
  if (!ReadSmallFile(path, &content, &error)) {
    result.reason = "the CA file " + path + " cannot be read: " + error;
    result.lines.push_back(result.reason);
    return result;
  }
  // The BIO reads straight from `content` without copying it, so `content` must stay alive and
  // unchanged until the loop is done.
  const OpenSslPtr<BIO> bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  if (!bio) {
    result.reason = "out of memory reading the CA file";
    result.lines.push_back(result.reason);
    return result;
  }
  int number = 0;
  // Each call resumes where the last one stopped and skips text between the PEM blocks.
  while (const OpenSslPtr<X509> cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
    ++number;
    const std::string refusal = CheckCaCertificate(cert.get(), number, &result.lines);
    // A refusal doesn't stop the loop. If certificate 2 of 3 has expired and 3 is no CA, `lines`
    // gets three entries and `reason` names certificate 2.
    if (!refusal.empty() && result.reason.empty()) {
      result.reason = refusal;
    }
  }
  ERR_clear_error();  // the end of the file reads as an error
  if (number == 0) {
    result.outcome = CaFileOutcome::kNoCertificate;
    result.reason = "the CA file " + path + " holds no PEM certificate (no '-----BEGIN " +
                    "CERTIFICATE-----' block): give the CA certificate in PEM form";
    result.lines.push_back(result.reason);
    return result;
  }
  result.outcome = result.reason.empty() ? CaFileOutcome::kGood : CaFileOutcome::kBadCertificate;
  return result;
}

}  // namespace tavo::syslogng
