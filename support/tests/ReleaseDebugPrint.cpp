// Compiled twice by check-release-debug-print.py, without optimisation: once
// as the default build, once with DEBUG_RELEASE_BUILD. The progress message's
// format text must be in the first object only, the error message's in both.
#include "support/Debug.h"

void ReportBothLevels(UINTN Status) {
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "progress message kept only in the default build %r\n", Status);
  DEBUG_PRINT(DEBUG_LEVEL_ERROR, "error message kept in both builds %r\n", Status);
  DEBUG_PRINT(DEBUG_LEVEL_VERBOSE, "trace message kept only in the default build %r\n", Status);
}
