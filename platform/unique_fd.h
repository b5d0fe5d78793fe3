// The stand-in uses the library's descriptor owner.
#ifndef TAVO_PLATFORM_UNIQUE_FD_H
#define TAVO_PLATFORM_UNIQUE_FD_H

#include "common/unique_fd.h"

namespace tavo::platform {

using tavo::UniqueFd;

}  // namespace tavo::platform

#endif  // TAVO_PLATFORM_UNIQUE_FD_H
