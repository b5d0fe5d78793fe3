/*
 * Forwards to libc and keeps no state of its own; failures surface only as false from the bool
 * methods.
 */
#include "env/system_env.h"

#include <unistd.h>

#include <cstdlib>

namespace tavo {

void SystemEnv::SleepMicroseconds(unsigned int microseconds) {
  ::usleep(static_cast<useconds_t>(microseconds));
}

std::time_t SystemEnv::Now() { return std::time(nullptr); }

bool SystemEnv::LocalTime(std::time_t time, std::tm *local) {
  // localtime_r writes `*local` only on success.
  std::tm broken{};
  if (::localtime_r(&time, &broken) == nullptr) {
    return false;
  }
  *local = broken;
  return true;
}

// A truncated name may lack its NUL, so the caller keeps a zeroed byte beyond `size`.
bool SystemEnv::HostName(char *name, std::size_t size) { return ::gethostname(name, size) == 0; }

bool SystemEnv::SetEnv(const char *name, const char *value) {
  // setenv copies both strings, so the caller may release them afterwards.
  return ::setenv(name, value, 1) == 0;
}

void SystemEnv::UnsetEnv(const char *name) { ::unsetenv(name); }

}  // namespace tavo
