// The tool's usage text, which --help prints.
#include "usage.h"

namespace tavo::tool {

// Writes the command summary as one fixed block to the stream the caller picks, without flushing
// it or choosing an exit status. Nothing in the text is computed, so a changed option, time limit
// or exit status has to be edited here by hand; the 3 for a job that is not running, for instance,
// repeats kExitNotRunning.
void PrintUsage(std::ostream &out) {
  // In the raw literal, line breaks and indentation print as typed. The text starts right after
  // the opening parenthesis to avoid a blank first line. A closing parenthesis directly followed
  // by a double quote would end it early.
  out << R"(Usage: tavo-syslog COMMAND [ARGUMENTS]

Shows, edits, tests and applies the remote-syslog client's settings.

Commands:
  show FILE              print the settings in FILE and the client job's state
  set FILE [OPTIONS]     change the settings in FILE (a missing FILE is created)
  test [FILE] [OPTIONS]  send a test message with these settings; prints OK or FAILED
  explain [FILE] [OPTIONS]
                         check the settings stage by stage and say where they fail
  apply FILE [OPTIONS]   test the settings; only when the test passes, save them
                         into FILE and restart the client job
  service start|stop|restart
                         start, stop or restart the client job; after a start,
                         report within 3 s a destination that does not deliver
  status                 whether the client job runs and delivers: connection,
                         written/queued/dropped counts, last error
  help, --help, -h       print this text

Options (for set, test, explain and apply; they go on top of FILE's settings):
  --server HOST          server host name or IP address
  --port N               server port, 1-65535
  --tcp | --udp          transport
  --tls | --no-tls       TLS (over TCP) on or off
  --ca PATH              CA certificate file (PEM) that verifies the server
  --format bsd|ietf      message format: bsd (RFC 3164) or ietf (RFC 5424)
  --facilities LIST      comma-separated facility names, e.g. kern,auth,local0
  --severities LIST      comma-separated severity names, e.g. emerg,alert,crit,err

Exit status: 0 success, 1 failure, 2 bad arguments; status: 0 delivering,
1 running but not delivering, 3 not running.
)";
}

}  // namespace tavo::tool
