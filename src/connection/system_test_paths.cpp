// The connection test's paths as this build was configured: the one place the
// generated system_paths.h is read.
#include "connection/connection_test.h"
#include "connection/system_paths.h"

namespace tavo {

TestPaths SystemTestPaths() {
  return {kTestScriptPath,  kTestInputSocketPath, kTestControlSocketPath,
          kTestPidFilePath, kTestLockPath,        kTestInternalLogPath};
}

}  // namespace tavo
