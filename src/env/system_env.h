// The real Env: each call is the libc call of the same job, on this process
// and this machine.
#ifndef TAVO_ENV_SYSTEM_ENV_H
#define TAVO_ENV_SYSTEM_ENV_H

#include <cstddef>
#include <ctime>

#include "tavo_env.h"

namespace tavo {

class SystemEnv final : public Env {
 public:
  SystemEnv() = default;
  ~SystemEnv() override = default;
  SystemEnv(const SystemEnv &) = delete;
  SystemEnv &operator=(const SystemEnv &) = delete;
  SystemEnv(SystemEnv &&) = delete;
  SystemEnv &operator=(SystemEnv &&) = delete;

  void SleepMicroseconds(unsigned int microseconds) override;  // usleep
  std::time_t Now() override;                                  // time
  bool LocalTime(std::time_t time, std::tm *local) override;   // localtime_r
  bool HostName(char *name, std::size_t size) override;        // gethostname
  bool SetEnv(const char *name, const char *value) override;   // setenv, replacing
  void UnsetEnv(const char *name) override;                    // unsetenv
};

}  // namespace tavo

#endif  // TAVO_ENV_SYSTEM_ENV_H
