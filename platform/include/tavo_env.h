// The library's view of its own process and machine: sleeping, the clock, the
// host name and the environment. The connection test reaches these through an
// Env passed in beside its paths, never through libc directly, so that the
// tests can count its pauses, fix its clock and host name and watch what it
// hands to the test script without waiting or touching libc.
//
// SystemEnv (src/env/system_env.h) is the real one. An Env keeps no state the
// library relies on between calls; a caller owns it and passes it by reference.
#ifndef TAVO_ENV_H
#define TAVO_ENV_H

#include <cstddef>
#include <ctime>

namespace tavo {

class Env {
 public:
  Env() = default;
  virtual ~Env() = default;
  Env(const Env &) = delete;
  Env &operator=(const Env &) = delete;
  Env(Env &&) = delete;
  Env &operator=(Env &&) = delete;

  // Pauses the calling thread for about `microseconds`; an interrupted pause
  // may end early. Nothing else changes.
  virtual void SleepMicroseconds(unsigned int microseconds) = 0;

  // The current calendar time, in seconds since the epoch.
  virtual std::time_t Now() = 0;

  // Breaks `time` down in the local time zone into `*local`. True on success;
  // on false `*local` is left exactly as it was.
  virtual bool LocalTime(std::time_t time, std::tm *local) = 0;

  // Copies the machine's host name into `name`, which holds `size` bytes.
  // True on success: `name` then holds the name and, when it fits, its NUL
  // (as gethostname leaves it: a caller that must have a NUL keeps a byte of
  // its own back). False when the name cannot be read.
  virtual bool HostName(char *name, std::size_t size) = 0;

  // Sets the process environment variable `name` to `value`, replacing what it
  // held. True on success; on false the environment is as it was.
  virtual bool SetEnv(const char *name, const char *value) = 0;

  // Removes `name` from the process environment; removing a variable that is
  // not set is no fault. Nothing is reported.
  virtual void UnsetEnv(const char *name) = 0;
};

}  // namespace tavo

#endif  // TAVO_ENV_H
