// show, set, test, apply and service: each a few calls of the library.
#include "commands.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

#include "explain.h"
#include "job_files.h"
#include "settings_edit.h"
#include "status.h"
#include "tavosyslogclient.h"
#include "usage.h"

namespace tavo::tool {
namespace {

// How long start, restart and apply wait for the destination's first verdict
// after the job has started.
constexpr std::chrono::milliseconds kStartReportBound{3000};

}  // namespace

int RunShow(const Invocation &invocation) {
  TavoSyslogSetting record;
  if (const int status = LoadRecord(*invocation.file, MissingFile::kRefuse, &record);
      status != kExitOk) {
    return status;
  }
  PrintSettings(record, std::cout);
  return kExitOk;
}

// A file that exists but does not load completely is refused, so that a save
// cannot replace the keys it failed to read with empty values. The settings
// lock is held from the load to the save: a second set waits, then loads what
// the first one saved.
int RunSet(const Invocation &invocation) {
  const std::string &path = *invocation.file;
  SettingsLock lock;
  if (!lock.Acquire(path, kSettingsLockWait)) {
    return kExitFailed;
  }
  TavoSyslogSetting record;
  if (const int status = CandidateRecord(invocation, MissingFile::kStartEmpty, &record);
      status != kExitOk) {
    return status;
  }
  if (record.SettingSave(path) != 0) {
    Complain(path + ": could not be saved (" + SaveFailureReason(path) +
             "); the file was left as it was");
    return kExitFailed;
  }
  std::cout << path << ": saved\n";
  return kExitOk;
}

int RunTest(const Invocation &invocation) {
  TavoSyslogSetting record;
  if (const int status = CandidateRecord(invocation, MissingFile::kRefuse, &record);
      status != kExitOk) {
    return status;
  }
  const std::time_t started = std::time(nullptr);
  if (record.SendTestLogMsg() != 0) {
    // What the library logged is on stderr by now; the reason follows it.
    std::cerr << std::flush;
    std::cout << "FAILED: " << FailureReason(record, started)
              << "\n(run 'tavo-syslog explain' with the same arguments to see every stage)\n";
    return kExitFailed;
  }
  std::cout << "OK\n";
  if (record.TransModeGet() == 1) {
    std::cout << "(over UDP the message was sent; its delivery cannot be verified)\n";
  }
  return kExitOk;
}

// The candidate is tested before anything changes: a failing test leaves the
// file and the running job exactly as they were. The settings lock is held
// from the load to the save, as in set.
int RunApply(const Invocation &invocation) {
  const std::time_t began = std::time(nullptr);
  const std::string &path = *invocation.file;
  SettingsLock lock;
  if (!lock.Acquire(path, kSettingsLockWait)) {
    std::cout << "FAILED: " << path << " was not changed and the client job was not touched\n";
    return kExitFailed;
  }
  TavoSyslogSetting record;
  if (const int status = CandidateRecord(invocation, MissingFile::kStartEmpty, &record);
      status != kExitOk) {
    return status;
  }
  if (record.SendTestLogMsg() != 0) {
    std::cout << "FAILED: the connection test did not pass ('tavo-syslog explain' tells why); "
              << path << " was not changed and the client job was not touched\n";
    return kExitFailed;
  }
  if (record.SettingSave(path) != 0) {
    std::cout << "FAILED: the connection test passed, but " << path << " could not be saved ("
              << SaveFailureReason(path)
              << "); the file was left as it was and the client job was not restarted\n";
    return kExitFailed;
  }
  if (record.ServiceEnable(SYSLOG_SERVICE_RESTART) != 0) {
    const std::string refused = StartRefusalText(began);
    std::cout << "FAILED: the connection test passed and " << path
              << " was saved, but the client job did not restart" << refused
              << "; it may be stopped now (see 'tavo-syslog show " << path << "'"
              << (refused.empty() ? ", start it with 'tavo-syslog service start')\n" : ")\n");
    return kExitFailed;
  }
  return ReportAfterStart(
      "the connection test passed, " + path + " was saved and the client job restarted",
      kStartReportBound, std::cout);
}

int RunService(const Invocation &invocation) {
  const std::time_t began = std::time(nullptr);
  struct Action {
    SYSLOG_SERVICE_ENABLE_CMD command;
    const char *done;
    const char *failed;
  };
  Action action{SYSLOG_SERVICE_ENABLE, "the client job started", "the client job did not start"};
  if (invocation.service == ServiceAction::kStop) {
    action = {SYSLOG_SERVICE_DISABLE, "the client job stopped", "the client job did not stop"};
  } else if (invocation.service == ServiceAction::kRestart) {
    action = {SYSLOG_SERVICE_RESTART, "the client job restarted",
              "the client job did not restart (it may be stopped now)"};
  }
  TavoSyslogSetting record;
  if (record.ServiceEnable(action.command) != 0) {
    // A stop has no settings to refuse.
    const bool started = invocation.service != ServiceAction::kStop;
    std::cout << "FAILED: " << action.failed << (started ? StartRefusalText(began) : "") << '\n';
    return kExitFailed;
  }
  if (invocation.service == ServiceAction::kStop) {
    std::cout << "OK: " << action.done << '\n';
    return kExitOk;
  }
  return ReportAfterStart(action.done, kStartReportBound, std::cout);
}

int RunCommand(const Invocation &invocation) {
  switch (invocation.command) {
    case Command::kHelp:
      PrintUsage(std::cout);
      return kExitOk;
    case Command::kShow:
      return RunShow(invocation);
    case Command::kSet:
      return RunSet(invocation);
    case Command::kTest:
      return RunTest(invocation);
    case Command::kExplain:
      return RunExplain(invocation);
    case Command::kApply:
      return RunApply(invocation);
    case Command::kService:
      return RunService(invocation);
    case Command::kStatus:
      return RunStatus(invocation);
  }
  return kExitFailed;
}

int FinishOutput(int status) {
  errno = 0;
  std::cout.flush();
  if (std::cout) {
    return status;
  }
  const int error = errno;
  Complain(std::string("standard output could not be written") +
           (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
  return status == kExitOk ? kExitFailed : status;
}

}  // namespace tavo::tool
