// Handing the configuration under test to the test script, which starts the
// private syslog-ng test daemon from it.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "connection/connection_test.h"
#include "tavo_platform.h"

namespace tavo {
namespace {

constexpr char kVarServer[] = "SYSLOGNG_CLIENT_IP";
constexpr char kVarPort[] = "SYSLOGNG_CLIENT_PORT";
constexpr char kVarTransMode[] = "SYSLOGNG_CLIENT_TRANS_MODE";
constexpr char kVarSsl[] = "SYSLOGNG_CLIENT_SSL";
constexpr char kVarCertPath[] = "SYSLOGNG_CLIENT_CA_FILE_PATH";
constexpr char kVarFormat[] = "SYSLOGNG_CLIENT_FORMAT";
constexpr char kVarAddressType[] = "SYSLOGNG_CLIENT_IPTYPE";

// The flags value of the start run, as the platform's runner takes it.
constexpr int kStartRunFlags = 1;

// Sets `name` to `value`, replacing what the environment held. A value with a
// NUL byte would reach the script cut short, so it is not set at all. On
// failure logs `message` and returns false.
bool SetVariable(const char *name, const std::string &value, const char *message) {
  if (value.find('\0') != std::string::npos || setenv(name, value.c_str(), 1) < 0) {
    syslog(LOG_ERR, "%s", message);
    return false;
  }
  return true;
}

// Sets the seven variables in their order, stopping at the first that fails.
bool SetVariables(const std::string &server, int port, int transMode, int ssl,
                  const std::string &certPath, int format) {
  // One buffer is reused for each composed value; the environment keeps its
  // own copies.
  char buffer[512];
  if (!SetVariable(kVarServer, server, "Fail to set environment variable (SYSLOGNG_CLIENT_IP)")) {
    return false;
  }
  std::snprintf(buffer, sizeof buffer, "%d", port);
  if (!SetVariable(kVarPort, buffer, "Fail to set environment variable (SYSLOGNG_CLIENT_PORT)")) {
    return false;
  }
  std::snprintf(buffer, sizeof buffer, "%s", transMode == 0 ? "tcp" : "udp");
  if (!SetVariable(kVarTransMode, buffer,
                   "Fail to set environment variable (SYSLOGNG_CLIENT_TRANS_MODE)")) {
    return false;
  }
  // TLS is on only for the value 1; the settings file treats every non-zero
  // value as on, but the launch follows its own rule.
  std::snprintf(buffer, sizeof buffer, "%s", ssl == 1 ? "1" : "0");
  if (!SetVariable(kVarSsl, buffer, "Fail to set environment variable (SYSLOGNG_CLIENT_SSL)")) {
    return false;
  }
  if (!SetVariable(kVarCertPath, certPath,
                   "Fail to set environment variable (SYSLOGNG_CLIENT_CA_FILE_PATH)")) {
    return false;
  }
  std::snprintf(buffer, sizeof buffer, "%s", format == 1 ? "ietf" : "bsd");
  if (!SetVariable(kVarFormat, buffer,
                   "Fail to set environment variable (SYSLOGNG_CLIENT_FORMAT)")) {
    return false;
  }
  const char *addressType = BlQUILIsv6IpAddrValid(server.c_str()) != 0 ? "6" : "4";
  return SetVariable(kVarAddressType, addressType,
                     "Fail to set environment variable (SYSLOGNG_CLIENT_IPTYPE)");
}

// Removes all seven, set or not. The order differs from the order of setting
// (format before the CA path); what the process held before is not restored.
void UnsetVariables() {
  for (const char *name :
       {kVarServer, kVarPort, kVarTransMode, kVarSsl, kVarFormat, kVarCertPath, kVarAddressType}) {
    unsetenv(name);
  }
}

}  // namespace

int TestDaemonStart(const TestPaths &paths, std::string server, int port, int transMode, int ssl,
                    std::string certPath, int format) {
  int result = -1;
  if (SetVariables(server, port, transMode, ssl, certPath, format)) {
    if (QUILCExecl(paths.testScript.c_str(), kStartRunFlags, "start", nullptr) < 0) {
      syslog(LOG_ERR, "Fail to to execute test runscript");
    } else {
      result = 0;
    }
  }
  UnsetVariables();
  return result;
}

}  // namespace tavo
