// Power-management I/O block set-up for the host bridges of the virtual machine.
#include "wakeup/AcpiTimerLib.h"

#include "hw/HostBridge.h"
#include "hw/Ich9Lpc.h"
#include "hw/Piix4Pm.h"
#include "support/Debug.h"
#include "wakeup/PciConfig.h"

// The platform's PM base on each chipset; the base register keeps its other bits.
#define PM_IO_BASE_1237 0xB000u
#define PM_IO_BASE_29C0 0x0600u
#define PIIX4_PMBA_KEEP_MASK (~PIIX4_PMBA_BASE_MASK)
#define ICH9_PMBASE_KEEP_MASK (~ICH9_PMBASE_BASE_MASK)
// The masks keep bits 0-5 and 16-31 on PIIX4, and bits 0-6 and 16-31 on ICH9. Since 0xB000 &
// 0xFFFF003F is 0, ORing the base in cannot disturb a kept bit.
static_assert(PIIX4_PMBA_KEEP_MASK == 0xFFFF003Fu && (PM_IO_BASE_1237 & PIIX4_PMBA_KEEP_MASK) == 0,
              "0xB000 fits the PIIX4 base bits");
static_assert(ICH9_PMBASE_KEEP_MASK == 0xFFFF007Fu && (PM_IO_BASE_29C0 & ICH9_PMBASE_KEEP_MASK) == 0,
              "0x0600 fits the ICH9 base bits");

namespace {

// One row per chipset. AcpiEnableBit is used twice: to test whether decoding is already on, and to
// switch it on.
struct PmBlockSetUp {
  UINT16 HostBridgeDeviceId;
  UINTN PmBaseRegister;
  UINT32 PmBaseAndMask;
  UINT32 PmBaseOrValue;
  UINTN AcpiControlRegister;
  UINT8 AcpiEnableBit;
};

// The base is programmed before decoding is switched on.
constexpr PmBlockSetUp kPmBlockSetUps[] = {
    {.HostBridgeDeviceId = HOST_BRIDGE_1237,
     .PmBaseRegister = PIIX4_PMBA,
     .PmBaseAndMask = PIIX4_PMBA_KEEP_MASK,
     .PmBaseOrValue = PM_IO_BASE_1237,
     .AcpiControlRegister = PIIX4_PMREGMISC,
     .AcpiEnableBit = PIIX4_PMREGMISC_PMIOSE},
    {.HostBridgeDeviceId = HOST_BRIDGE_29C0,
     .PmBaseRegister = ICH9_PMBASE,
     .PmBaseAndMask = ICH9_PMBASE_KEEP_MASK,
     .PmBaseOrValue = PM_IO_BASE_29C0,
     .AcpiControlRegister = ICH9_ACPI_CNTL,
     .AcpiEnableBit = ICH9_ACPI_CNTL_ACPI_EN},
};

// Returns a pointer into the constant table, which stays valid for good, or null when no row
// matches.
const PmBlockSetUp *FindSetUp(UINT16 HostBridgeDeviceId) {
  for (const PmBlockSetUp &SetUp : kPmBlockSetUps) {
    if (SetUp.HostBridgeDeviceId == HostBridgeDeviceId) {
      return &SetUp;
    }
  }
  return nullptr;
}

}  // namespace

// Picks the row for the host bridge found in PCI configuration space, then programs base and
// enable bit unless decoding is already on.
extern "C" RETURN_STATUS AcpiTimerLibConstructor(void) {
  UINT16 HostBridgeDeviceId = PciRead16(HOST_BRIDGE_DEVICE_ID);
  // This bridge succeeds with no register touched. It has no table row, so the test must come
  // before the lookup or it would end in the assertion.
  if (HostBridgeDeviceId == HOST_BRIDGE_0D57) {
    return EFI_SUCCESS;
  }
  const PmBlockSetUp *SetUp = FindSetUp(HostBridgeDeviceId);
  if (SetUp == nullptr) {
    DEBUG_PRINT(DEBUG_LEVEL_ERROR, "%a: Unknown Host Bridge Device ID: 0x%04x\n",
                "AcpiTimerLibConstructor", HostBridgeDeviceId);
    ASSERT(FALSE);
    return EFI_UNSUPPORTED;  // only reached if a debugger releases the assertion
  }
  // A set enable bit means the block is already decoded, so its base is left as found and a second
  // call changes nothing.
  if ((PciRead8(SetUp->AcpiControlRegister) & SetUp->AcpiEnableBit) != 0) {
    return EFI_SUCCESS;
  }
  // Clears the old base and sets the new one: a register holding 0x00000001 on PIIX4 becomes
  // 0x0000B001.
  PciAndThenOr32(SetUp->PmBaseRegister, SetUp->PmBaseAndMask, SetUp->PmBaseOrValue);
  PciAndThenOr8(SetUp->AcpiControlRegister, 0xFF, SetUp->AcpiEnableBit);
  return EFI_SUCCESS;
}
