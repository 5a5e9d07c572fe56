// Local APIC mode, ID and the raw IPI send, in xAPIC and x2APIC mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/Debug.h"
#include "fakes/FakeLocalApic.h"
#include "fakes/ProcessorDouble.h"
#include "wakeup/LocalApic.h"

namespace wakeup_test {
namespace {

using fakes::Op;
using fakes::Operation;

// The fake APIC answers the register and MSR accesses that the module makes through the processor
// double, and cpu.trace keeps them in order. The module goes from the CPUID family to the base
// MSR, from there to the mode, and then uses either memory-mapped registers or MSRs. apic is built
// from cpu, so it must stay declared after it.
class LocalApicTest : public ::testing::Test {
 protected:
  void SetUp() override { mDebugPort = {}; }
  fakes::ProcessorDouble cpu;
  fakes::FakeLocalApic apic{cpu};
};

// Family 5 gives EAX 0x05F0: the family is bits 8 to 11. Without the MSR, the base is the fixed
// 0xFEE00000 and the mode can only be xAPIC.
TEST_F(LocalApicTest, FamilyFiveHasTheDefaultBaseAndXapicWithoutReadingTheMsr) {
  for (uint32_t family : {4u, 5u}) {
    cpu.cpuid[1].eax = family << 8 | 0x0F0;  // model bits must not count
    apic.apicBaseMsr = 0;                     // would assert if it were read
    EXPECT_EQ(LocalApicBaseMsrPresent(), FALSE);
    EXPECT_EQ(LocalApicBase(), 0xFEE00000u);
    EXPECT_EQ(CurrentApicMode(), (UINTN)APIC_MODE_XAPIC);
  }
  EXPECT_EQ(cpu.Count(Op::RdMsr), 0u);
  cpu.cpuid[1].eax = 0x0F00;  // family 15
  EXPECT_EQ(LocalApicBaseMsrPresent(), TRUE);
}

// Only (EAX >> 8) & 0xF decides: 0x1500 gives 5 and so FALSE, 0x00F00F00 gives 15 and so TRUE.
TEST_F(LocalApicTest, OnlyFamiliesFourAndFiveLackTheBaseMsr) {
  struct Case {
    uint32_t eax;
    BOOLEAN present;
  } cases[] = {{0x0300, TRUE},  {0x0400, FALSE}, {0x05FF, FALSE}, {0x0600, TRUE},
               {0x1500, FALSE},  // processor type bits are not the family
               {0x00F00F00, TRUE}};  // nor are the extended family bits
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.eax);
    cpu.cpuid[1].eax = c.eax;
    EXPECT_EQ(LocalApicBaseMsrPresent(), c.present);
  }
}

// The first value has the low half 0xFEC00D00, and clearing twelve bits leaves 0xFEC00000. The
// second keeps bit 12 and gives 0xFEC01000.
TEST_F(LocalApicTest, BaseIsTheMsrLowHalfWithoutItsLowTwelveBits) {
  apic.apicBaseMsr = 0x0000000FFEC00D00ull;  // bits above 31 are dropped
  EXPECT_EQ(LocalApicBase(), 0xFEC00000u);
  apic.apicBaseMsr = 0xFEC01FFFull;  // bit 12 is the lowest address bit
  EXPECT_EQ(LocalApicBase(), 0xFEC01000u);
}

// The architectural register numbers, written out here: the fake decodes the
// same named constants as the module, so only literals catch a wrong one.
TEST_F(LocalApicTest, TheIdComesFromMsr0x1BThenTheIdRegisterOrMsr0x802) {
  // In xAPIC mode the ID is the top byte of the register: 0x03000000 >> 24 = 3.
  apic.xapicId = 0x03000000;
  cpu.cpuid[0] = {0x1, 0, 0, 0};  // no leaf 0x0B
  cpu.cpuid[1].ebx = 0x03000000;
  cpu.trace.clear();
  EXPECT_EQ(CurrentApicId(), 3u);
  for (const Operation &o : cpu.TraceOf(Op::RdMsr)) EXPECT_EQ(o.a, 0x1Bu) << o;
  // The ID register is at base + 0x20 and is read exactly once.
  EXPECT_EQ(cpu.TraceOf(Op::MmioRead), (std::vector<Operation>{{Op::MmioRead, 0xFEE00020, 0x03000000, 32}}));

  apic.SetX2Apic(true);
  apic.x2apicId = 0x00012345;
  cpu.trace.clear();
  EXPECT_EQ(CurrentApicId(), 0x00012345u);
  // Finding the mode reads MSR 0x1B too, so 0x802 is looked for among the reads, and the loop then
  // rules out other indexes.
  std::vector<uint32_t> msrs;
  for (const Operation &o : cpu.TraceOf(Op::RdMsr)) msrs.push_back(o.a);
  EXPECT_NE(std::find(msrs.begin(), msrs.end(), 0x802u), msrs.end());
  for (uint32_t index : msrs) EXPECT_TRUE(index == 0x1B || index == 0x802) << std::hex << index;
}

TEST_F(LocalApicTest, ModeFollowsExtdAndADisabledApicAsserts) {
  EXPECT_EQ(CurrentApicMode(), (UINTN)APIC_MODE_XAPIC);
  apic.SetX2Apic(true);
  EXPECT_EQ(CurrentApicMode(), (UINTN)APIC_MODE_X2APIC);
  // EN is bit 11 (0x800) and EXTD bit 10 (0x400); this value has only the second.
  apic.apicBaseMsr = 0xFEE00400;  // EXTD without EN
  EXPECT_THROW(CurrentApicMode(), fakes::Halted);
  EXPECT_NE(cpu.console.find("): ApicBaseMsr.Bits.EN != 0\r\n"), std::string::npos) << cpu.console;
}

// The 64-bit value is 0x123 << 32 | 0x4200. Destination and command go out in one write, so there
// is no half-written state to guard: no interrupt masking and no polling.
TEST_F(LocalApicTest, X2apicSendIsOneMsrWriteWithTheDestinationAbove) {
  apic.SetX2Apic(true);
  cpu.trace.clear();
  SendIpiRaw(0x4200, 0x123);
  ASSERT_EQ(apic.sent.size(), 1u);
  EXPECT_EQ(cpu.TraceOf(Op::WrMsr), (std::vector<Operation>{{Op::WrMsr, 0x830, 0x0000012300004200ull}}));
  EXPECT_EQ(cpu.Count(Op::Cli) + cpu.Count(Op::Sti) + cpu.Count(Op::MmioRead), 0u);
}

// Two writes make up an xAPIC send, so interrupts are off around the pair, and the high word found
// at the start is put back for whoever was using it.
TEST_F(LocalApicTest, XapicSendWaitsBeforeAndAfterAndPutsTheHighWordBack) {
  apic.icrHigh = 0x5A000000;
  apic.pendingReads = 2;      // a send is still pending when we start
  apic.pendingAfterSend = 1;  // and ours takes one read to be delivered
  cpu.trace.clear();
  SendIpiRaw(0xC4200, 0);
  ASSERT_EQ(apic.sent.size(), 1u);
  EXPECT_EQ(apic.sent[0].icrLow, 0xC4200u);
  EXPECT_EQ(apic.sent[0].destination, 0u);
  EXPECT_EQ(apic.icrHigh, 0x5A000000u);

  // Keeps only register accesses and interrupt switching; the other operations in the trace are
  // left out of the comparison.
  std::vector<Operation> mmio;
  for (const auto &o : cpu.trace)
    if (o.op == Op::MmioRead || o.op == Op::MmioWrite || o.op == Op::Cli || o.op == Op::Sti) mmio.push_back(o);
  // Bit 12 (0x1000) of the low word at 0x300 means a send is pending: two reads show it before
  // ours, and 0xC5200 is our 0xC4200 with that bit set. The high word at 0x310 must be written
  // before the low one, because the low write sends, and it is restored only once the bit has
  // cleared.
  std::vector<Operation> expected = {
      {Op::Cli},
      {Op::MmioRead, 0xFEE00310, 0x5A000000, 32},
      {Op::MmioRead, 0xFEE00300, 0x1000, 32},
      {Op::MmioRead, 0xFEE00300, 0x1000, 32},
      {Op::MmioRead, 0xFEE00300, 0, 32},
      {Op::MmioWrite, 0xFEE00310, 0, 32},
      {Op::MmioWrite, 0xFEE00300, 0xC4200, 32},
      {Op::MmioRead, 0xFEE00300, 0xC5200, 32},
      {Op::MmioRead, 0xFEE00300, 0xC4200, 32},
      {Op::MmioWrite, 0xFEE00310, 0x5A000000, 32},
      {Op::Sti},
  };
  EXPECT_EQ(mmio, expected);
}

TEST_F(LocalApicTest, XapicDestinationGoesToBits24To31AndMustFitEightBits) {
  SendIpiRaw(0x4200, 0x7);
  SendIpiRaw(0x4200, 0xFF);
  ASSERT_EQ(apic.sent.size(), 2u);
  EXPECT_EQ(apic.sent[0].destination, 7u);
  EXPECT_EQ(apic.sent[1].destination, 0xFFu);
  // The register values themselves, apart from how the fake decodes them.
  std::vector<Operation> highWrites;
  for (const auto &o : cpu.trace)
    if (o.op == Op::MmioWrite && o.a == 0xFEE00310) highWrites.push_back(o);
  // 7 << 24 is 0x07000000. The 0 after each destination is the earlier high word being put back.
  EXPECT_EQ(highWrites, (std::vector<Operation>{{Op::MmioWrite, 0xFEE00310, 0x07000000, 32},
                                                {Op::MmioWrite, 0xFEE00310, 0, 32},
                                                {Op::MmioWrite, 0xFEE00310, 0xFF000000, 32},
                                                {Op::MmioWrite, 0xFEE00310, 0, 32}}));
  EXPECT_EQ(cpu.console, "");
  // 0x100 << 24 does not fit in 32 bits and would leave 0, addressing the wrong processor. The
  // check stops the call before anything is sent.
  EXPECT_THROW(SendIpiRaw(0x4200, 0x100), fakes::Halted);
  EXPECT_NE(cpu.console.find("): ApicId <= 0xff\r\n"), std::string::npos) << cpu.console;
  EXPECT_EQ(apic.sent.size(), 2u);
}

// InitialApicId takes EDX of leaf 0xB if the leaf exists and the low 16 bits of its EBX are not
// zero, else the top byte of leaf 1 EBX. In xAPIC mode CurrentApicId prefers the ID register,
// unless the initial ID is above 255 and cannot fit there. So 0xFF in leaf 0xB with register
// 0x07000000 gives 7, while 0x100 gives 0x100.
TEST_F(LocalApicTest, ApicIdAndInitialApicId) {
  struct Case {
    const char *name;
    bool x2apic;
    // registerId and leaf1Ebx carry the ID in their top byte. The third case gives them different
    // IDs, 9 and 5, to show which source each function used.
    uint32_t maxLeaf, leafBEbx, leafBEdx, leaf1Ebx, registerId;
    uint32_t currentId, initialId;
  } cases[] = {
      {"x2APIC: MSR 0x802 as it is", true, 0xB, 1, 0x77, 0, 0, 0x00012345, 0x00012345},
      {"xAPIC, leaf 0xB with an ID above 255", false, 0xB, 1, 0x123, 0x05000000, 0x05000000, 0x123, 0x123},
      {"xAPIC, leaf 0xB empty: leaf 1", false, 0xB, 0x00010000, 0x123, 0x05000000, 0x09000000, 9, 5},
      {"xAPIC, no leaf 0xB: leaf 1", false, 0xA, 1, 0x123, 0x03000000, 0x03000000, 3, 3},
      {"xAPIC, leaf 0xB ID below 256: register", false, 0xD, 2, 0x42, 0x42000000, 0x42000000, 0x42, 0x42},
      {"xAPIC, leaf 0xB ID 255: register", false, 0xB, 1, 0xFF, 0, 0x07000000, 7, 0xFF},
      {"xAPIC, leaf 0xB ID 256", false, 0xB, 1, 0x100, 0, 0x07000000, 0x100, 0x100},
      {"xAPIC, leaf 0xB EBX bit 15 only", false, 0xB, 0x8000, 0x123, 0, 0x07000000, 0x123, 0x123},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    apic.SetX2Apic(c.x2apic);
    apic.x2apicId = 0x00012345;
    apic.xapicId = c.registerId;
    cpu.cpuid[0] = {c.maxLeaf, 0, 0, 0};
    cpu.cpuidEx[{0xB, 0}] = {0, c.leafBEbx, 0, c.leafBEdx};
    cpu.cpuid[1].ebx = c.leaf1Ebx;
    EXPECT_EQ(CurrentApicId(), c.currentId);
    EXPECT_EQ(InitialApicId(), c.initialId);
  }
}

}  // namespace
}  // namespace wakeup_test
