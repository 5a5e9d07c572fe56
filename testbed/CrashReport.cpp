// The named regions of crash reports; read by the test main's signal handler.
#include "testbed/CrashReport.h"

namespace testbed {
namespace {

struct Region {
  const void *start;
  size_t size;
  const char *what;
};
Region gRegions[64];

}  // namespace

void NameRegion(const void *start, size_t size, const char *what) {
  for (Region &r : gRegions) {
    if (r.start == nullptr) {
      r = {start, size, what};
      return;
    }
  }
}

void ForgetRegion(const void *start) {
  for (Region &r : gRegions)
    if (r.start == start) r = {};
}

const char *RegionOf(uintptr_t address, uintptr_t *offset) {
  for (const Region &r : gRegions) {
    uintptr_t start = reinterpret_cast<uintptr_t>(r.start);
    if (r.start != nullptr && address - start < r.size) {
      *offset = address - start;
      return r.what;
    }
  }
  return nullptr;
}

}  // namespace testbed
