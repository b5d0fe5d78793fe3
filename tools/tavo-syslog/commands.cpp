// show, set, test, apply and service: each a few calls of the library.
#include "commands.h"

#include <ctime>
#include <iostream>
#include <string>

#include "explain.h"
#include "settings_edit.h"
#include "tavosyslogclient.h"
#include "usage.h"

namespace tavo::tool {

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
// cannot replace the keys it failed to read with empty values.
int RunSet(const Invocation &invocation) {
  const std::string &path = *invocation.file;
  TavoSyslogSetting record;
  if (const int status = CandidateRecord(invocation, MissingFile::kStartEmpty, &record);
      status != kExitOk) {
    return status;
  }
  if (record.SettingSave(path) != 0) {
    Complain(path + ": could not be saved; the file was left as it was");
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
// file and the running job exactly as they were.
int RunApply(const Invocation &invocation) {
  const std::string &path = *invocation.file;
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
    std::cout << "FAILED: the connection test passed, but " << path
              << " could not be saved; the file was left as it was and the client job was "
                 "not restarted\n";
    return kExitFailed;
  }
  if (record.ServiceEnable(SYSLOG_SERVICE_RESTART) != 0) {
    std::cout << "FAILED: the connection test passed and " << path
              << " was saved, but the client job did not restart; it may be stopped now "
                 "(see 'tavo-syslog show "
              << path << "', start it with 'tavo-syslog service start')\n";
    return kExitFailed;
  }
  std::cout << "OK: the connection test passed, " << path
            << " was saved and the client job restarted\n";
  return kExitOk;
}

int RunService(const Invocation &invocation) {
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
    std::cout << "FAILED: " << action.failed << '\n';
    return kExitFailed;
  }
  std::cout << "OK: " << action.done << '\n';
  return kExitOk;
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
  }
  return kExitFailed;
}

}  // namespace tavo::tool
