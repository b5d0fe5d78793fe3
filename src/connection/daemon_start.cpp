// Handing the configuration under test to the test script, which starts the
// private syslog-ng test daemon from it.
#include <syslog.h>

#include <cstdio>
#include <string>

#include "connection/connection_test.h"
#include "tavo_env.h"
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
bool SetVariable(Env &env, const char *name, const std::string &value, const char *message) {
  if (value.find('\0') != std::string::npos || !env.SetEnv(name, value.c_str())) {
    syslog(LOG_ERR, "%s", message);
    return false;
  }
  return true;
}

// Sets the seven variables in their order, stopping at the first that fails.
bool SetVariables(Env &env, const TestSettings &settings) {
  // One buffer is reused for each composed value; the environment keeps its
  // own copies.
  char buffer[512];
  if (!SetVariable(env, kVarServer, settings.server,
                   "Fail to set environment variable (SYSLOGNG_CLIENT_IP)")) {
    return false;
  }
  std::snprintf(buffer, sizeof buffer, "%d", settings.port);
  if (!SetVariable(env, kVarPort, buffer,
                   "Fail to set environment variable (SYSLOGNG_CLIENT_PORT)")) {
    return false;
  }
  std::snprintf(buffer, sizeof buffer, "%s", settings.transMode == 0 ? "tcp" : "udp");
  if (!SetVariable(env, kVarTransMode, buffer,
                   "Fail to set environment variable (SYSLOGNG_CLIENT_TRANS_MODE)")) {
    return false;
  }
  // TLS is on only for the value 1; the settings file treats every non-zero
  // value as on, but the launch follows its own rule.
  std::snprintf(buffer, sizeof buffer, "%s", settings.ssl == 1 ? "1" : "0");
  if (!SetVariable(env, kVarSsl, buffer,
                   "Fail to set environment variable (SYSLOGNG_CLIENT_SSL)")) {
    return false;
  }
  if (!SetVariable(env, kVarCertPath, settings.certPath,
                   "Fail to set environment variable (SYSLOGNG_CLIENT_CA_FILE_PATH)")) {
    return false;
  }
  std::snprintf(buffer, sizeof buffer, "%s", settings.format == 1 ? "ietf" : "bsd");
  if (!SetVariable(env, kVarFormat, buffer,
                   "Fail to set environment variable (SYSLOGNG_CLIENT_FORMAT)")) {
    return false;
  }
  const char *addressType = BlQUILIsv6IpAddrValid(settings.server.c_str()) != 0 ? "6" : "4";
  return SetVariable(env, kVarAddressType, addressType,
                     "Fail to set environment variable (SYSLOGNG_CLIENT_IPTYPE)");
}

// Removes all seven, set or not. The order differs from the order of setting
// (format before the CA path); what the process held before is not restored.
void UnsetVariables(Env &env) {
  for (const char *name :
       {kVarServer, kVarPort, kVarTransMode, kVarSsl, kVarFormat, kVarCertPath, kVarAddressType}) {
    env.UnsetEnv(name);
  }
}

}  // namespace

int TestDaemonStart(Env &env, const TestPaths &paths, const TestSettings &settings) {
  int result = -1;
  if (SetVariables(env, settings)) {
    if (QUILCExecl(paths.testScript.c_str(), kStartRunFlags, "start", nullptr) < 0) {
      syslog(LOG_ERR, "Fail to to execute test runscript");
    } else {
      result = 0;
    }
  }
  UnsetVariables(env);
  return result;
}

}  // namespace tavo
