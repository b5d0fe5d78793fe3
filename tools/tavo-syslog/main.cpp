// tavo-syslog: the remote-syslog client's settings from the command line.
#include <syslog.h>

#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "options.h"

int main(int argc, char **argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  tavo::tool::Invocation invocation;
  std::string error;
  if (tavo::tool::ParseArguments(args, &invocation, &error) != tavo::tool::kExitOk) {
    std::cerr << "tavo-syslog: " << error << '\n';
    return tavo::tool::kExitUsage;
  }
  // The library reports its failures through syslog(3); LOG_PERROR shows them
  // on the terminal as well.
  openlog("tavo-syslog", LOG_PERROR, LOG_USER);
  const int status = tavo::tool::RunCommand(invocation);
  closelog();
  return tavo::tool::FinishOutput(status);
}
