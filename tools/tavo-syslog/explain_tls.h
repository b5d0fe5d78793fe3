// The TLS stages of explain: the CA file on its own, then a verified
// handshake with the server.
#ifndef TAVO_TOOL_EXPLAIN_TLS_H
#define TAVO_TOOL_EXPLAIN_TLS_H

#include <string>
#include <vector>

namespace tavo::tool {

// Checks that the file at `path` holds PEM certificates, each a CA
// (basicConstraints CA:TRUE) and valid now. Appends what it found and, on
// failure, what to do to `lines`; true when every check passed.
bool CheckCaFile(const std::string &path, std::vector<std::string> *lines);

// A TLS handshake over the connected socket `fd` that verifies the server's
// chain against the CA file alone and its name (or, for an address literal,
// its address) against `server`. Appends the outcome to `lines`; true when
// the server was verified.
bool VerifyServer(int fd, const std::string &server, const std::string &caFile,
                  std::vector<std::string> *lines);

}  // namespace tavo::tool

#endif  // TAVO_TOOL_EXPLAIN_TLS_H
