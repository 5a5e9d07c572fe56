/*
 * Finds out how the local APIC is reached and uses that to read this processor's ID and send IPIs.
 * Mode decides the path: xAPIC goes through memory-mapped registers at the base address, x2APIC
 * through MSRs. Processors without the base MSR are treated as xAPIC at the default address. The
 * two ID functions call each other, but in any one mode only one of them does, so the calls end.
 */
#include "wakeup/LocalApic.h"

#include "hw/Cpuid.h"
#include "hw/LocalApic.h"
#include "support/BaseMemory.h"
#include "support/Debug.h"
#include "support/Processor.h"
#include "wakeup/CpuPrimitives.h"

// IA32_APIC_BASE: its bits EXTD and EN are read through the image in CurrentApicMode.
extern "C" {

BOOLEAN LocalApicBaseMsrPresent(void) {
  UINT32 Eax;
  CpuidLeaf(CPUID_VERSION_INFO, &Eax, nullptr, nullptr, nullptr);
  UINT32 Family = CPUID_FAMILY(Eax);
  // Families 4 and 5 are taken to lack the MSR, so callers must check here before reading it.
  return (BOOLEAN)(Family != 4 && Family != 5);
}

UINT32 LocalApicBase(void) {
  if (!LocalApicBaseMsrPresent()) {
    return DEFAULT_LOCAL_APIC_BASE;
  }
  // Bits above 31 of the base do not fit a 32-bit address and are dropped.
  return (UINT32)ReadMsr64(MSR_IA32_APIC_BASE) & APIC_BASE_ADDRESS_MASK;
}

UINTN CurrentApicMode(void) {
  if (!LocalApicBaseMsrPresent()) {
    return APIC_MODE_XAPIC;
  }
  // Register image of IA32_APIC_BASE, used only here.
  union {
    struct {
      UINT32 Reserved0 : 10;
      UINT32 EXTD : 1;
      UINT32 EN : 1;
      UINT32 ApicBase : 20;
      UINT32 ApicBaseHi : 32;
    } Bits;
    UINT64 Uint64;
  } ApicBaseMsr;
  static_assert(sizeof(ApicBaseMsr) == 8, "IA32_APIC_BASE image");
  ApicBaseMsr.Uint64 = ReadMsr64(MSR_IA32_APIC_BASE);
  ASSERT(ApicBaseMsr.Bits.EN != 0);
  return ApicBaseMsr.Bits.EXTD != 0 ? APIC_MODE_X2APIC : APIC_MODE_XAPIC;
}

// Spins with no timeout until the previous IPI has been accepted.
static void WaitForIcrIdle(UINT32 Base) {
  while ((MemRead32(Base + XAPIC_ICR_LOW_OFFSET) & ICR_DELIVERY_STATUS) != 0) {
  }
}

void SendIpiRaw(UINT32 IcrLow, UINT32 ApicId) {
  if (CurrentApicMode() != APIC_MODE_XAPIC) {
    // One write carries both halves: ID 3 with low word 0x4200 gives 0x0000000300004200.
    WriteMsr64(MSR_X2APIC_ICR, ShiftLeft64(ApicId, 32) | IcrLow);
    return;
  }
  ASSERT(ApicId <= 0xff);
  // The xAPIC command takes two writes. An interrupt handler sending its own IPI between them
  // could change the destination.
  BOOLEAN InterruptState = DisableInterruptsSaving();
  UINT32 Base = LocalApicBase();
  UINT32 SavedIcrHigh = MemRead32(Base + XAPIC_ICR_HIGH_OFFSET);
  WaitForIcrIdle(Base);
  MemWrite32(Base + XAPIC_ICR_HIGH_OFFSET, ApicId << XAPIC_ICR_DESTINATION_SHIFT);
  // Writing the low word sends the IPI, so the destination must already be in the high word.
  MemWrite32(Base + XAPIC_ICR_LOW_OFFSET, IcrLow);
  WaitForIcrIdle(Base);
  MemWrite32(Base + XAPIC_ICR_HIGH_OFFSET, SavedIcrHigh);
  RestoreInterruptState(InterruptState);
}

UINT32 CurrentApicId(void) {
  UINT32 ApicId;
  if (CurrentApicMode() == APIC_MODE_XAPIC) {
    ApicId = MemRead32(LocalApicBase() + XAPIC_ID_OFFSET);
  } else {
    ApicId = (UINT32)ReadMsr64(MSR_X2APIC_ID);
  }
  if (CurrentApicMode() != APIC_MODE_XAPIC) {
    return ApicId;
  }
  UINT32 InitApicId = InitialApicId();
  // The xAPIC ID register holds only 8 bits, so a wider ID is taken from CPUID instead.
  if (InitApicId > 0xFF) {
    return InitApicId;
  }
  return ApicId >> XAPIC_ID_SHIFT;
}

UINT32 InitialApicId(void) {
  if (CurrentApicMode() != APIC_MODE_XAPIC) {
    return CurrentApicId();
  }
  UINT32 MaxLeaf;
  CpuidLeaf(CPUID_SIGNATURE, &MaxLeaf, nullptr, nullptr, nullptr);
  if (MaxLeaf >= CPUID_EXTENDED_TOPOLOGY) {
    UINT32 Ebx, Edx;
    CpuidLeafEx(CPUID_EXTENDED_TOPOLOGY, 0, nullptr, &Ebx, nullptr, &Edx);
    // A zero processor count means the topology leaf holds no data, and the 8-bit ID of the
    // version leaf is used.
    if ((Ebx & CPUID_TOPOLOGY_EBX_PROCESSORS) != 0) {
      return Edx;
    }
  }
  UINT32 Ebx;
  CpuidLeaf(CPUID_VERSION_INFO, nullptr, &Ebx, nullptr, nullptr);
  return CPUID_INITIAL_APIC_ID(Ebx);
}

}  // extern "C"
