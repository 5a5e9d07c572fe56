// The processor as the operating system's waking vector finds it: the PEI IDT
// put back, and every other register as the boot script executor left it
// (this module loads no GDT or segment, writes no control register or MSR and
// leaves the interrupt flag as it found it); the 32-bit vector on the 64-byte
// stack inside the resume stack, the 16-bit one through the executor's routine.
#include <gtest/gtest.h>

#include "wakeup/tests/ResumeFixture.h"

namespace wakeup_test {
namespace {

struct Left {
  bool interrupts;
  uint16_t dataSelector, cs;
  uint32_t cr0, cr3, cr4;
  GdtrImage gdtr;
};

TEST_F(ResumeTest, TheWakingVectorFindsTheRegistersTheExecutorLeftAndThePeiIdt) {
  alignas(8) static uint8_t executorGdt[24] = {};
  const Left cases[] = {
      {false, 0x28, 0x20, 0x80000011, 0x00123000, 0x00000020,
       {23, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(executorGdt))}},
      {true, 0x18, 0x10, 0x00000033, 0, 0, {0x3F, 0x00000800}},
  };
  for (bool thirtyTwo : {true, false}) {
    for (const Left &left : cases) {
      SCOPED_TRACE(testing::Message() << (thirtyTwo ? "32-bit" : "16-bit") << " vector, interrupts "
                                      << (left.interrupts ? "on" : "off"));
      Facs().XFirmwareWakingVector = thirtyTwo ? gFakeStackEntry[kOs32Entry] : 0;
      cpu.trace.clear();
      events.clear();
      os32Entry.reset();
      realModeCall.reset();
      executorLeaves = [&] {
        cpu.interruptsEnabled = left.interrupts;
        cpu.dataSelector = left.dataSelector;
        cpu.cs = left.cs;
        cpu.cr0 = left.cr0;
        cpu.cr3 = left.cr3;
        cpu.cr4 = left.cr4;
        cpu.gdtr = left.gdtr;
      };
      ASSERT_EQ(RunResume(), thirtyTwo ? Outcome::Os32 : Outcome::Os16) << cpu.console;

      // The IDTR the PEI phase had, whose services slot the module used on the way.
      EXPECT_EQ(UINTN{cpu.idtr.Base}, UINTN{stateAtExecutorEntry.SavedIdtr.Base});
      EXPECT_EQ(UINT16{cpu.idtr.Limit}, UINT16{stateAtExecutorEntry.SavedIdtr.Limit});
      EXPECT_EQ(cpu.interruptsEnabled, left.interrupts);
      EXPECT_EQ(cpu.dataSelector, left.dataSelector);
      EXPECT_EQ(cpu.cs, left.cs);
      EXPECT_EQ(cpu.cr0, left.cr0);
      EXPECT_EQ(cpu.cr3, left.cr3);
      EXPECT_EQ(cpu.cr4, left.cr4);
      EXPECT_EQ(UINTN{cpu.gdtr.Base}, UINTN{left.gdtr.Base});
      EXPECT_EQ(UINT16{cpu.gdtr.Limit}, UINT16{left.gdtr.Limit});

      // From the executor's return on: one LIDT of the saved IDTR, and none of
      // the operations that change what the vector would find.
      size_t from = 0;
      for (const Event &e : events) {
        if (e.what == "Executor") from = e.tracePosition;
      }
      ASSERT_GT(from, 0u);
      size_t lidts = 0;
      for (size_t at = from; at < cpu.trace.size(); at++) {
        const fakes::Operation &op = cpu.trace[at];
        switch (op.op) {
          case fakes::Op::Lidt:
            lidts++;
            EXPECT_EQ(op.a, UINTN{stateAtExecutorEntry.SavedIdtr.Base}) << op;
            break;
          case fakes::Op::Lgdt:
          case fakes::Op::LoadDataSegments:
          case fakes::Op::WriteCr0:
          case fakes::Op::WriteCr3:
          case fakes::Op::WriteCr4:
          case fakes::Op::WrMsr:
          case fakes::Op::EnablePaging64:
          case fakes::Op::Cli:
          case fakes::Op::Sti:
            ADD_FAILURE() << "after the executor's return: " << op;
            break;
          default:
            break;
        }
      }
      EXPECT_EQ(lidts, 1u);

      if (thirtyTwo) {
        // Its 64-byte stack lies in the frame of the stage the executor
        // returned into, just below the resume stack it was given.
        ASSERT_TRUE(os32Entry.has_value());
        const uintptr_t top = os32Entry->esp + 12;
        const uintptr_t resumeStack = static_cast<uintptr_t>(V(stateAtExecutorEntry.ResumeStack));
        EXPECT_EQ(top % 4, 0u);
        EXPECT_LE(top, resumeStack);
        EXPECT_GE(top - 0x40, resumeStack - 0x1000) << "the stack is not S3ResumeBootOs' own";
        EXPECT_EQ(os32Entry->returnAddress, 0u);
        EXPECT_EQ(os32Entry->context1 | os32Entry->context2, 0u);
        EXPECT_FALSE(realModeCall.has_value());
      } else {
        ASSERT_TRUE(realModeCall.has_value());
        EXPECT_EQ(*realModeCall, std::make_pair(kWakingVector16, 0u));
        EXPECT_FALSE(os32Entry.has_value());
      }
    }
  }
}

}  // namespace
}  // namespace wakeup_test
