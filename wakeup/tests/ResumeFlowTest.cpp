// The module entry and the whole S3 resume on the fake platform, without and
// with SMM, down to the waking vector.
#include <gtest/gtest.h>

#include "fakes/FakePciConfig.h"
#include "wakeup/LockBoxStore.h"
#include "wakeup/tests/ResumeFixture.h"

namespace wakeup_test {
namespace {

using fakes::Op;
using fakes::Operation;
using S = fakes::FakePeiFoundation::Service;

constexpr StatusReport kBootScriptProgress = {0x00000001, 0x03031005, 0, true};
constexpr StatusReport kOsWakeProgress = {0x00000001, 0x03031006, 0, true};

uint32_t Address(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// ---------------------------------------------------------------- normal boot

TEST_F(ResumeTest, NormalBootRunsBothConstructorsInOrderAndInstallsOnePpi) {
  fakes::FakePciConfig pci{cpu};
  pci.SetHostBridge(0x29C0);
  pci.Set32(PCI_CONFIG_ADDRESS(0, 31, 0, 0x40), 0);
  pci.Set32(PCI_CONFIG_ADDRESS(0, 31, 0, 0x44), 0);
  *PlatformMemory::At<uint32_t>(LOCK_BOX_STORE_BASE) = 0;  // unsigned store
  mLockBoxStore = {};
  std::vector<uint32_t> signatureAtChipsetWrites;
  pci.onDataWrite = [&] { signatureAtChipsetWrites.push_back(*PlatformMemory::At<uint32_t>(LOCK_BOX_STORE_BASE)); };
  // The services slot of the IDT is empty: the entry must use its argument.
  pei.SetServicesSlot(0);

  EXPECT_EQ(RunEntry(), EFI_SUCCESS);

  EXPECT_EQ(signatureAtChipsetWrites, (std::vector<uint32_t>{0, 0}));  // chipset first
  EXPECT_EQ(*PlatformMemory::At<uint32_t>(LOCK_BOX_STORE_BASE), LOCK_BOX_STORE_SIGNATURE);
  EXPECT_EQ(mLockBoxStore.FirstRecord, 0x80600Cu);
  EXPECT_EQ(pci.Get32(PCI_CONFIG_ADDRESS(0, 31, 0, 0x40)), 0x600u);
  ASSERT_EQ(InstalledPpis().size(), 1u);
  EXPECT_TRUE(fakes::SameGuid(*InstalledPpis()[0], gEfiPeiS3Resume2PpiGuid));
  const EFI_PEI_PPI_DESCRIPTOR *d = pei.ppis.back().descriptor;
  EXPECT_EQ(d->Flags, 0x80000010u);
  auto *ppi = static_cast<EFI_PEI_S3_RESUME2_PPI *>(d->Ppi);
  EXPECT_EQ(ppi->S3RestoreConfig2, &S3RestoreConfig2);
  EXPECT_EQ(pei.servicesArguments, (std::vector<const EFI_PEI_SERVICES **>{pei.PeiServices()}));
  EXPECT_EQ(*PlatformMemory::At<uint32_t>(kAcpiS3Context), 0u);  // no lock box restored
  EXPECT_EQ(*PlatformMemory::At<uint32_t>(kExtraHome), 0u);
  EXPECT_EQ(cpu.console, "");
}

TEST_F(ResumeTest, EntryChecksBothTheConstructorAndTheInstall) {
  fakes::FakePciConfig pci{cpu};
  pci.SetHostBridge(0x0D57);
  pei.FailNth(S::InstallPpi, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_THROW(RunEntry(), fakes::Halted);
  EXPECT_EQ(cpu.console.rfind("\r\nASSERT_EFI_ERROR (Status = Out of Resources)\r\nASSERT wakeup/ModuleEntry.cpp(", 0), 0u)
      << cpu.console;
  EXPECT_TRUE(ConsoleHas("): !(((INTN)(RETURN_STATUS)(Status)) < 0)\r\n"));

  // Where assertions return, an unknown bridge and a failed install still end in success.
  cpu.console.clear();
  cpu.releaseHalt = true;
  pci.SetHostBridge(0x1234);
  pei.FailNth(S::InstallPpi, 2, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(RunEntry(), EFI_SUCCESS);
  EXPECT_TRUE(ConsoleHas("\r\nASSERT_RETURN_ERROR (Status = Unsupported)\r\n")) << cpu.console;
  EXPECT_EQ(*PlatformMemory::At<uint32_t>(LOCK_BOX_STORE_BASE), LOCK_BOX_STORE_SIGNATURE);
}

// ------------------------------------------------------------ resume, no SMM

TEST_F(ResumeTest, ResumeWithoutSmmReachesTheSixteenBitWakingVector) {
  EXPECT_EQ(RunResume(), Outcome::Os16) << cpu.console;

  // Records restored in place, the extra in-place lock box too.
  EXPECT_EQ(memcmp(PlatformMemory::At(kAcpiS3Context), savedContext, sizeof(ACPI_S3_CONTEXT)), 0);
  EXPECT_EQ(V(PlatformMemory::At<BOOT_SCRIPT_EXECUTOR_VARIABLE>(kExecutorVariable)->BootScriptExecutorEntrypoint),
            gFakeStackEntry[kExecutorEntry]);
  EXPECT_EQ(memcmp(PlatformMemory::At(kExtraHome), PlatformMemory::At(static_cast<uint32_t>(extraBox->SavedAt)), kExtraLength), 0);

  // The executor: on its stack, (AcpiS3Context, PeiS3ResumeState), return address 0.
  ASSERT_TRUE(executorEntry.has_value());
  EXPECT_EQ(executorEntry->esp, kExecutorStackBase + kExecutorStackSize - 12);
  EXPECT_EQ(executorEntry->returnAddress, 0u);
  EXPECT_EQ(executorEntry->context1, kAcpiS3Context);
  const PEI_S3_RESUME_STATE &state = stateAtExecutorEntry;
  EXPECT_EQ(V(state.ReturnSelector), 0x10u);
  EXPECT_EQ(V(state.ResumeEntry), Address(reinterpret_cast<void *>(&S3ResumeBootOs)));
  EXPECT_EQ(V(state.ResumeStack) >> 32, 0u);
  EXPECT_EQ(V(state.ResumeStack) % 4, 0u);
  EXPECT_EQ(V(state.SavedIdtr.Base), pei.IdtBase());
  EXPECT_EQ(V(state.SavedIdtr.Limit), 256u * 8 - 1);
  EXPECT_EQ(pei.Calls(S::AllocatePool), 1u);
  // One exact 40-byte block, handed over as it is: the executor's two fields
  // still hold what the pool held.
  ASSERT_EQ(pei.Pool().size(), 1u);
  EXPECT_EQ(pei.Pool()[0].size, 40u);
  EXPECT_EQ(executorEntry->context2, Address(pei.Pool()[0].data));
  const uint64_t poolFill = 0x0101010101010101ull * fakes::FakePeiFoundation::kPoolFill;
  EXPECT_EQ(V(state.ScriptStatus), poolFill);
  EXPECT_EQ(V(state.RealModeTransfer), poolFill);
  EXPECT_TRUE(interruptsAtExecutorEntry);
  EXPECT_EQ(dataSelectorAtExecutorEntry, 0x18);
  // The GDT is loaded before the IDTR is saved; no SMI is sent.
  EXPECT_LT(TracePositionOf(Op::Lgdt), TracePositionOf(Op::Sidt, cpu.Count(Op::Sidt) - 1));
  EXPECT_EQ(apic.sent.size(), 0u);
  EXPECT_EQ(cpu.Count(Op::RdMsr), 0u);  // nothing asked the APIC

  // Back from the executor: the PEI IDT again, the two PPIs, the 16-bit vector.
  EXPECT_EQ(V(cpu.idtr.Base), pei.IdtBase());
  ASSERT_EQ(InstalledPpis().size(), 2u);
  EXPECT_TRUE(fakes::SameGuid(*InstalledPpis()[0], gPostScriptSignalGuid));
  EXPECT_TRUE(fakes::SameGuid(*InstalledPpis()[1], gEfiPeiEndOfPeiPhasePpiGuid));
  for (size_t i = fixturePpis; i < pei.ppis.size(); ++i) {
    EXPECT_EQ(pei.ppis[i].descriptor->Flags, 0x80000010u);
    EXPECT_EQ(pei.ppis[i].descriptor->Ppi, nullptr);
  }
  EXPECT_EQ(reports, (std::vector<StatusReport>{kBootScriptProgress, kOsWakeProgress}));
  ASSERT_TRUE(realModeCall.has_value());
  EXPECT_EQ(*realModeCall, std::make_pair(kWakingVector16, 0u));
  EXPECT_TRUE(messages.size() == 1 && fakes::SameGuid(messages[0].guid, gEndOfS3ResumeGuid));

  const uint32_t state32 = executorEntry->context2;
  std::vector<std::string> expected = {
      Line("Enter S3 PEIM"),
      Line("AcpiS3Context = %X", kAcpiS3Context),
      Line("Waking Vector = %X", kWakingVector16),
      Line("AcpiS3Context->AcpiFacsTable = %X", kFacs),
      Line("AcpiS3Context->IdtrProfile = 1DDD0"),
      Line("AcpiS3Context->S3NvsPageTableAddress = 5000"),
      Line("AcpiS3Context->S3DebugBufferAddress = 7000"),
      Line("AcpiS3Context->BootScriptStackBase = %X", kExecutorStackBase),
      Line("AcpiS3Context->BootScriptStackSize = %X", kExecutorStackSize),
      Line("EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint = %X", gFakeStackEntry[kExecutorEntry]),
      Line("S3ResumeExecuteBootScript()"),
      Line("PeiS3ResumeState - %X", state32),
      Line("transfer control to Standalone Boot Script Executor"),
      Line("Signal EndOfS3Resume"),
      Line("Signal 96F5296D-05F7-4F3C-8467-E456890E0CB5 to SMM - Enter"),
      Line("Signal 96F5296D-05F7-4F3C-8467-E456890E0CB5 to SMM - Exit (Success)"),
      Line("Transfer to 16bit OS waking vector - %X", kWakingVector16),
  };
  EXPECT_EQ(ConsoleLines(), expected);
}

}  // namespace
}  // namespace wakeup_test
