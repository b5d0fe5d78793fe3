// The service job that runs the remote-syslog client. The settings load asks
// whether it runs; ServiceEnable starts and stops it.
#ifndef TAVO_SERVICE_CLIENT_JOB_H
#define TAVO_SERVICE_CLIENT_JOB_H

namespace tavo {

inline constexpr char kClientJobName[] = "pkg-Orvane-client";

}  // namespace tavo

#endif  // TAVO_SERVICE_CLIENT_JOB_H
