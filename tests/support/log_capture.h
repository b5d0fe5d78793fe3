// Captures the lines that the code under test sends to the system log at
// error priority, as the calling program would see them on its terminal.
//
// While a LogCapture lives, the process's log identity is "tavo-test" with
// LOG_PERROR, the log mask lets LOG_ERR alone through, and standard error goes
// into a pipe. A line logged at any other priority, or under another log
// identity, does not come back as an expected line, so both are checked too.
#ifndef TAVO_TESTS_LOG_CAPTURE_H
#define TAVO_TESTS_LOG_CAPTURE_H

#include <string>
#include <vector>

namespace tavo::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  // Ends the capture and returns the messages logged since it began, without
  // the identity prefix, one entry per line. Later calls return the same.
  std::vector<std::string> Lines();

 private:
  void Stop();

  int savedStderr_ = -1;
  int readEnd_ = -1;
  int oldMask_ = 0;
  bool stopped_ = false;
  std::vector<std::string> lines_;
};

}  // namespace tavo::testing

#endif  // TAVO_TESTS_LOG_CAPTURE_H
