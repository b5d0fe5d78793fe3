// Starting, stopping and restarting the client service job.
#include "service/client_job.h"
#include "tavo_platform.h"
#include "tavosyslogclient.h"

namespace {

// Only the sign of a platform result counts: every non-negative value is success.
int JobStart() { return QUILServicectlJobStart(tavo::kClientJobName) < 0 ? -1 : 0; }
int JobStop() { return QUILServicectlJobStop(tavo::kClientJobName) < 0 ? -1 : 0; }

}  // namespace

int TavoSyslogSetting::ServiceEnable(SYSLOG_SERVICE_ENABLE_CMD cmd) {
  switch (cmd) {
    case SYSLOG_SERVICE_ENABLE:
      return JobStart();
    case SYSLOG_SERVICE_DISABLE:
      return JobStop();
    case SYSLOG_SERVICE_RESTART:
      // A restart is a stop and then a start; a failed stop leaves the job as
      // the service manager left it and nothing is started.
      if (JobStop() < 0) {
        return -1;
      }
      return JobStart();
  }
  return -1;  // an unknown command touches nothing
}
