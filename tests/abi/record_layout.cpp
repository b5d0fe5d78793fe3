// Prints the layout of SyslogSocketRecord as this target lays it out: its
// size, then the offset of each field in order.
#include <cstddef>
#include <cstdio>

#include "tavo_platform.h"

int main() {
  std::printf("%zu %zu %zu %zu %zu %zu %zu %zu %zu\n", sizeof(SyslogSocketRecord),
              offsetof(SyslogSocketRecord, format), offsetof(SyslogSocketRecord, facility),
              offsetof(SyslogSocketRecord, severity), offsetof(SyslogSocketRecord, timestamp),
              offsetof(SyslogSocketRecord, hostname), offsetof(SyslogSocketRecord, appName),
              offsetof(SyslogSocketRecord, message), offsetof(SyslogSocketRecord, reserved));
  return 0;
}
