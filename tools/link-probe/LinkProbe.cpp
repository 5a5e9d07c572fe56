// Linked into each image's own link by check-link-probe.py: a structure copy
// and a structure clear large and unaligned enough that the code generator
// emits calls to memcpy and memset, which the image must then resolve.
#include "efi/Types.h"

namespace {

struct __attribute__((packed)) ProbeRecord {
  UINT8 Lead;
  UINT32 Words[75];
  UINT8 Tail[3];
};
static_assert(sizeof(ProbeRecord) == 304);

}  // namespace

extern "C" void LinkProbeCopy(void *To, const void *From) {
  *((ProbeRecord *)((UINT8 *)To + 1)) = *((const ProbeRecord *)((const UINT8 *)From + 3));
}

extern "C" void LinkProbeClear(void *To) { *((ProbeRecord *)((UINT8 *)To + 1)) = {}; }
