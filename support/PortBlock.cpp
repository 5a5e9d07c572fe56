// Port block transfers that stay correct under AMD SEV without SEV-ES, where
// string I/O instructions cannot be used and each element goes out singly.
#include "hw/AmdSev.h"
#include "hw/Cpuid.h"
#include "support/Debug.h"
#include "support/Processor.h"

#define MSR_SEV_STATUS_ENABLED_MASK (MSR_SEV_STATUS_SEV_ENABLED | MSR_SEV_STATUS_SEV_ES_ENABLED)
#define MSR_SEV_STATUS_SEV_ONLY MSR_SEV_STATUS_SEV_ENABLED  // SEV enabled, SEV-ES not enabled
static_assert(MSR_SEV_STATUS_ENABLED_MASK == 0x3u, "SEV and SEV-ES");

extern "C" {

BOOLEAN SevWithoutEsActive(void) {
  UINT32 Eax, Ecx;
  CpuidLeaf(CPUID_VERSION_INFO, nullptr, nullptr, &Ecx, nullptr);
  if ((Ecx & CPUID_VERSION_INFO_ECX_HYPERVISOR) == 0) {
    return FALSE;
  }
  CpuidLeaf(CPUID_EXTENDED_FUNCTION, &Eax, nullptr, nullptr, nullptr);
  if ((INT32)Eax < (INT32)CPUID_MEMORY_ENCRYPTION_INFO) {
    return FALSE;
  }
  CpuidLeaf(CPUID_MEMORY_ENCRYPTION_INFO, &Eax, nullptr, nullptr, nullptr);
  if ((Eax & CPUID_MEMORY_ENCRYPTION_EAX_SEV) == 0) {
    return FALSE;
  }
  UINT32 Status = (UINT32)ReadMsr64(MSR_SEV_STATUS);
  return (BOOLEAN)((Status & MSR_SEV_STATUS_ENABLED_MASK) == MSR_SEV_STATUS_SEV_ONLY);
}

void PortWriteBlock8(UINT16 Port, UINTN Count, const UINT8 *Buffer) {
  if (!SevWithoutEsActive()) {
    PortWriteString8(Port, Buffer, Count);
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    PortWrite8(Port, Buffer[Index]);
  }
}

}  // extern "C"
