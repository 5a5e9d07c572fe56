// Power-management I/O block set-up for the host bridges of the virtual machine.
#include "wakeup/AcpiTimerLib.h"

#include "support/Debug.h"
#include "wakeup/PciConfig.h"

// Host bridge 00:00.0: device ID at offset 2.
#define HOST_BRIDGE_DEVICE_ID PCI_CONFIG_ADDRESS(0, 0, 0, 0x02)

// 0x1237: the power-management function is 00:01.3.
#define PIIX4_PMBA PCI_CONFIG_ADDRESS(0, 1, 3, 0x40)
#define   PIIX4_PMBA_KEEP_MASK 0xFFFF003Fu  // bits 6-15: the I/O base
#define PIIX4_PMREGMISC PCI_CONFIG_ADDRESS(0, 1, 3, 0x80)
#define   PIIX4_PMREGMISC_PMIOSE 0x01u  // decode the PM I/O block

// 0x29C0: the LPC bridge is 00:1F.0.
#define ICH9_PMBASE PCI_CONFIG_ADDRESS(0, 0x1F, 0, 0x40)
#define   ICH9_PMBASE_KEEP_MASK 0xFFFF007Fu  // bits 7-15: the I/O base
#define ICH9_ACPI_CNTL PCI_CONFIG_ADDRESS(0, 0x1F, 0, 0x44)
#define   ICH9_ACPI_CNTL_ACPI_EN 0x80u

#define PM_IO_BASE_1237 0xB000u
#define PM_IO_BASE_29C0 0x0600u

#define HOST_BRIDGE_1237 0x1237
#define HOST_BRIDGE_29C0 0x29C0
#define HOST_BRIDGE_0D57 0x0D57  // power-management block needs no set-up

namespace {

struct PmBlockSetUp {
  UINT16 HostBridgeDeviceId;
  UINTN PmBaseRegister;
  UINT32 PmBaseAndMask;
  UINT32 PmBaseOrValue;
  UINTN AcpiControlRegister;
  UINT8 AcpiEnableBit;
};

constexpr PmBlockSetUp kPmBlockSetUps[] = {
    {HOST_BRIDGE_1237, PIIX4_PMBA, PIIX4_PMBA_KEEP_MASK, PM_IO_BASE_1237, PIIX4_PMREGMISC,
     PIIX4_PMREGMISC_PMIOSE},
    {HOST_BRIDGE_29C0, ICH9_PMBASE, ICH9_PMBASE_KEEP_MASK, PM_IO_BASE_29C0, ICH9_ACPI_CNTL,
     ICH9_ACPI_CNTL_ACPI_EN},
};

const PmBlockSetUp *FindSetUp(UINT16 HostBridgeDeviceId) {
  for (const PmBlockSetUp &SetUp : kPmBlockSetUps) {
    if (SetUp.HostBridgeDeviceId == HostBridgeDeviceId) {
      return &SetUp;
    }
  }
  return nullptr;
}

}  // namespace

extern "C" RETURN_STATUS AcpiTimerLibConstructor(void) {
  UINT16 HostBridgeDeviceId = PciRead16(HOST_BRIDGE_DEVICE_ID);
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
  if ((PciRead8(SetUp->AcpiControlRegister) & SetUp->AcpiEnableBit) != 0) {
    return EFI_SUCCESS;
  }
  PciAndThenOr32(SetUp->PmBaseRegister, SetUp->PmBaseAndMask, SetUp->PmBaseOrValue);
  PciAndThenOr8(SetUp->AcpiControlRegister, 0xFF, SetUp->AcpiEnableBit);
  return EFI_SUCCESS;
}
