// Walks through the settings flow on the public interface alone: fill a
// record, save it, load it back into a fresh record, show what came back and
// what the service manager says of the client job.
//
// Usage: settings_demo FILE
#include <cstdio>
#include <string>

#include "tavosyslogclient.h"

namespace {

void Show(TavoSyslogSetting &record) {
  std::printf("  service    %d\n", record.ServiceGet());
  std::printf("  server     %s\n", record.ServerGet().c_str());
  std::printf("  port       %d\n", record.PortGet());
  std::printf("  transport  %s\n", record.TransModeGet() == 1 ? "udp" : "tcp");
  std::printf("  tls        %s\n", record.SSLGet() == 1 ? "on" : "off");
  std::printf("  format     %s\n", record.FormatGet() == 1 ? "ietf" : "bsd");
  std::printf("  ca file    %s\n", record.CertPathGet().c_str());
  std::printf("  facilities %s\n", record.FacilityStrGet().c_str());
  std::printf("  severities %s\n", record.SeverityStrGet().c_str());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];

  TavoSyslogSetting record;
  record.ServerSet("127.0.0.1");
  record.PortSet(6514);
  record.TransModeSet(0);
  record.SSLSet(1);
  record.FormatSet(1);
  record.CertPathSet("/etc/ssl/certs/syslog-ca.pem");
  record.FacilityStrSet("kern,user,daemon");
  record.SeverityStrSet("emerg,alert,crit,err");
  if (record.SettingSave(path) != 0) {
    std::fprintf(stderr, "cannot save the settings to %s\n", path.c_str());
    return 1;
  }
  std::printf("saved %s\n", path.c_str());

  TavoSyslogSetting loaded;
  if (loaded.SettingLoad(path) != 0) {
    std::fprintf(stderr, "cannot load the settings from %s\n", path.c_str());
    return 1;
  }
  std::printf("loaded back:\n");
  Show(loaded);
  std::printf("client job state %d (1 running, 0 stopped, negative: unknown)\n",
              loaded.ServiceGet());
  return 0;
}
