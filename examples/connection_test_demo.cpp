// Tests a server configuration end to end, as a program of the log package
// would before saving it, and shows the library's reasons when it fails.
//
// Usage: connection_test_demo SERVER PORT tcp|udp|tls bsd|ietf [CA-FILE]
// Prints OK or FAILED and exits 0 or 1; 2 for bad arguments.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tavosyslogclient.h"

int main(int argc, char **argv) {
  if (argc < 5 || argc > 6) {
    std::fprintf(stderr, "usage: %s SERVER PORT tcp|udp|tls bsd|ietf [CA-FILE]\n", argv[0]);
    return 2;
  }
  const std::string transport = argv[3];
  const std::string format = argv[4];
  char *end = nullptr;
  const long port = std::strtol(argv[2], &end, 10);
  if (*argv[2] == '\0' || *end != '\0' || port < 1 || port > 65535 ||
      (transport != "tcp" && transport != "udp" && transport != "tls") ||
      (format != "bsd" && format != "ietf")) {
    std::fprintf(stderr, "%s: bad port, transport or format\n", argv[0]);
    return 2;
  }

  TavoSyslogSetting record;
  record.ServerSet(argv[1]);
  record.PortSet(static_cast<int>(port));
  record.TransModeSet(transport == "udp" ? 1 : 0);
  record.SSLSet(transport == "tls" ? 1 : 0);
  record.FormatSet(format == "ietf" ? 1 : 0);
  record.CertPathSet(argc == 6 ? argv[5] : "");

  // The library logs its reasons under the caller's identity; LOG_PERROR
  // shows them on the terminal too.
  openlog("connection_test_demo", LOG_PERROR, LOG_USER);
  std::printf("testing %s port %ld over %s, %s format ...\n", argv[1], port, transport.c_str(),
              format.c_str());
  std::fflush(stdout);
  const int result = record.SendTestLogMsg();
  std::printf("%s\n", result == 0 ? "OK" : "FAILED");
  closelog();
  return result == 0 ? 0 : 1;
}
