// The SMRAM of QEMU's pc and q35 machines as the test bed's SMM uses it.
#include "machine/pei/platform/SmramLayout.h"

#include "hw/HostBridge.h"
#include "hw/HostBridgeSmram.h"
#include "hw/QemuFwCfg.h"
#include "machine/pei/core/Console.h"
#include "machine/pei/platform/PciConfig.h"
#include "support/Processor.h"

namespace {

// Below this RAM size QEMU's q35 puts all of it below 4 GiB.
constexpr UINT64 Q35AllRamLow = 0xB0000000ull;

// pc: SMM's data right above the S3 stack; SMBASEs 0x400 apart downwards
// from 0xB0000, so every entry (from 0xB7400) and state save area stays in
// the ASEG part.
constexpr UINTN PcHandlerData = SMM_S3_STACK_BASE + SMM_S3_STACK_SIZE;
constexpr UINTN PcSmbaseStep = 0x400;
// q35: SMM's data at TSEG + 0x1000, SMBASEs 64 KiB apart from TSEG's base.
constexpr UINTN TsegDataOffset = 0x1000;
constexpr UINTN TsegSmbaseStep = 0x10000;

SmramLayout mLayout;

// Up to 8 little-endian bytes of an item.
UINT64 FwCfgRead(UINT16 Key, UINTN Bytes) {
  PortWrite16(FW_CFG_SELECTOR_PORT, Key);
  UINT32 Halves[2] = {0, 0};
  for (UINTN Index = 0; Index < Bytes; Index++) Halves[Index / 4] |= (UINT32)PortRead8(FW_CFG_DATA_PORT) << (8 * (Index % 4));
  return ((UINT64)Halves[1] << 32) | Halves[0];
}

constexpr EFI_SMRAM_DESCRIPTOR AsegPart = {SMRAM_ASEG_PART, SMRAM_ASEG_PART, SMRAM_ASEG_PART_SIZE, EFI_SMRAM_CLOSED};

}  // namespace

UINT32 ProcessorCount(void) { return (UINT32)FwCfgRead(FW_CFG_NB_CPUS, 2); }

const SmramLayout *FindSmramLayout(void) {
  UINT16 DeviceId = PciRead16(HOST_BRIDGE_DEVICE_ID);
  mLayout = {};
  mLayout.HostBridgeId = DeviceId;
  mLayout.Regions[0] = AsegPart;
  mLayout.RegionCount = 1;
  if (DeviceId == HOST_BRIDGE_1237) {
    mLayout.SmramRegister = I440FX_SMRAM;
    mLayout.HandlerData = PcHandlerData;
    return &mLayout;
  }
  if (DeviceId != HOST_BRIDGE_29C0) return nullptr;
  UINT64 RamSize = FwCfgRead(FW_CFG_RAM_SIZE, 8);
  if (RamSize >= Q35AllRamLow) return nullptr;
  UINTN TsegBase = (UINTN)RamSize - SMRAM_TSEG_1MB_SIZE;
  mLayout.SmramRegister = Q35_SMRAM;
  mLayout.HasTseg = TRUE;
  mLayout.LockEnforced = TRUE;
  mLayout.HandlerData = TsegBase + TsegDataOffset;
  mLayout.Regions[1] = {TsegBase, TsegBase, SMRAM_TSEG_1MB_SIZE, EFI_SMRAM_CLOSED};
  mLayout.RegionCount = 2;
  return &mLayout;
}

UINTN SmbaseOf(const SmramLayout &Layout, UINTN Index) {
  if (Layout.HasTseg) return (UINTN)Layout.Regions[1].PhysicalStart + Index * TsegSmbaseStep;
  return SMRAM_ASEG_PART - Index * PcSmbaseStep;
}

UINT8 ReadSmram(const SmramLayout &Layout) { return PciRead8(Layout.SmramRegister); }
void WriteSmram(const SmramLayout &Layout, UINT8 Value) { PciWrite8(Layout.SmramRegister, Value); }
UINT8 ReadEsmramc(void) { return PciRead8(Q35_ESMRAMC); }
void WriteEsmramc(UINT8 Value) { PciWrite8(Q35_ESMRAMC, Value); }

void PrintSmram(const SmramLayout &Layout, const CHAR8 *What) {
  if (Layout.HasTseg) {
    Print("[smm] %a: SMRAM register 0x%02x, ESMRAMC 0x%02x\n", What, ReadSmram(Layout), ReadEsmramc());
  } else {
    Print("[smm] %a: SMRAM register 0x%02x\n", What, ReadSmram(Layout));
  }
}
