// GDT, IDT with exception reports, and the services slot below the IDT.
#include "machine/pei/core/Descriptors.h"

#include "hw/SegmentDescriptor.h"
#include "machine/pei/core/Console.h"

namespace {

constexpr UINTN ExceptionVectors = 32;
constexpr UINT8 InterruptGate32 = 0x8E;  // present, DPL 0, 32-bit interrupt gate

struct IdtGate {
  UINT16 OffsetLow;
  UINT16 Selector;
  UINT8 Reserved;
  UINT8 TypeAttributes;
  UINT16 OffsetHigh;
};
static_assert(sizeof(IdtGate) == 8, "IDT gate");

// The services slot is the 32-bit word right below the first gate.
struct alignas(8) SlottedIdt {
  UINT32 Padding;
  UINT32 ServicesSlot;
  IdtGate Gates[ExceptionVectors];
};
static_assert(__builtin_offsetof(SlottedIdt, Gates) - __builtin_offsetof(SlottedIdt, ServicesSlot) == 4,
              "slot at IDT base - 4");

SlottedIdt mIdt;

struct ExceptionFrame {
  UINT32 Vector;
  UINT32 ErrorCode;
  UINT32 Eip;
  UINT32 Cs;
  UINT32 Eflags;
};

}  // namespace

// Descriptors (low word, high word): base 0; 4 GiB flat for the 32-bit pair,
// 64 KiB byte-granular for the 16-bit pair the real-mode drop passes through.
constexpr UINT32 Flat32 = SEGMENT_FLAG_4K_GRANULAR | SEGMENT_FLAG_32BIT;
static_assert(SEGMENT_HIGH_WORD(SEGMENT_DATA_ACCESS, Flat32, 0xF) == 0x00CF9300u &&
                  SEGMENT_HIGH_WORD(SEGMENT_CODE_ACCESS, 0, 0) == 0x00009B00u,
              "flat 32-bit data, 64-KiB 16-bit code");
extern "C" alignas(8) const UINT32 TestBedGdtTable[] = {
    0, 0,                                                                   // 0x00 null
    0, 0,                                                                   // 0x08 null
    SEGMENT_LOW_WORD, SEGMENT_HIGH_WORD(SEGMENT_CODE_ACCESS, Flat32, 0xF),  // 0x10 32-bit code
    SEGMENT_LOW_WORD, SEGMENT_HIGH_WORD(SEGMENT_DATA_ACCESS, Flat32, 0xF),  // 0x18 32-bit data
    0, 0,                                                                   // 0x20 null
    SEGMENT_LOW_WORD, SEGMENT_HIGH_WORD(SEGMENT_CODE_ACCESS, 0, 0),         // 0x28 16-bit code
    SEGMENT_LOW_WORD, SEGMENT_HIGH_WORD(SEGMENT_DATA_ACCESS, 0, 0),         // 0x30 16-bit data
};
static_assert(sizeof(TestBedGdtTable) == TESTBED_GDT_SIZE, "the re-entry stub loads this many bytes");

extern "C" const UINT32 ExceptionStubs[ExceptionVectors];

extern "C" __attribute__((noreturn, used)) void ReportException(const ExceptionFrame *Frame) {
  PrintFailure("[pei] exception %d, error code 0x%x, at %x:%x, eflags 0x%x\n", Frame->Vector,
        Frame->ErrorCode, Frame->Cs, Frame->Eip, Frame->Eflags);
  ExitQemu(TESTBED_EXIT_EXCEPTION);
}

// One stub per vector: vectors 8, 10-14, 17, 21, 29 and 30 push an error code
// of their own, the others push 0 in its place.
__asm__(
    ".macro EXCEPTION_STUB vector, errorcode\n"
    "ExceptionStub\\vector:\n"
    ".if \\errorcode == 0\n"
    "  pushl $0\n"
    ".endif\n"
    "  pushl $\\vector\n"
    "  jmp ExceptionCommon\n"
    ".endm\n"
    ".text\n"
    "ExceptionCommon:\n"
    "  cld\n"
    "  movl %esp, %eax\n"
    "  pushl %eax\n"
    "  call ReportException\n"
    "EXCEPTION_STUB 0,0\n EXCEPTION_STUB 1,0\n EXCEPTION_STUB 2,0\n EXCEPTION_STUB 3,0\n"
    "EXCEPTION_STUB 4,0\n EXCEPTION_STUB 5,0\n EXCEPTION_STUB 6,0\n EXCEPTION_STUB 7,0\n"
    "EXCEPTION_STUB 8,1\n EXCEPTION_STUB 9,0\n EXCEPTION_STUB 10,1\n EXCEPTION_STUB 11,1\n"
    "EXCEPTION_STUB 12,1\n EXCEPTION_STUB 13,1\n EXCEPTION_STUB 14,1\n EXCEPTION_STUB 15,0\n"
    "EXCEPTION_STUB 16,0\n EXCEPTION_STUB 17,1\n EXCEPTION_STUB 18,0\n EXCEPTION_STUB 19,0\n"
    "EXCEPTION_STUB 20,0\n EXCEPTION_STUB 21,1\n EXCEPTION_STUB 22,0\n EXCEPTION_STUB 23,0\n"
    "EXCEPTION_STUB 24,0\n EXCEPTION_STUB 25,0\n EXCEPTION_STUB 26,0\n EXCEPTION_STUB 27,0\n"
    "EXCEPTION_STUB 28,0\n EXCEPTION_STUB 29,1\n EXCEPTION_STUB 30,1\n EXCEPTION_STUB 31,0\n"
    ".section .rodata\n"
    ".balign 4\n"
    ".globl ExceptionStubs\n"
    "ExceptionStubs:\n"
    ".irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n"
    "  .long ExceptionStub\\n\n"
    ".endr\n"
    ".text\n");

void TestBedGdtr(GdtrImage *Image) {
  Image->Limit = sizeof(TestBedGdtTable) - 1;
  Image->Base = (UINT32)(UINTN)TestBedGdtTable;
}

void TestBedIdtr(IdtrImage *Image) {
  Image->Limit = sizeof(mIdt.Gates) - 1;
  Image->Base = (UINT32)(UINTN)mIdt.Gates;
}

void LoadDescriptorTables(void) {
  GdtrImage Gdtr;
  TestBedGdtr(&Gdtr);
  CpuWriteGdtr(&Gdtr);
  __asm__ __volatile__("ljmp %0, $1f\n1:" : : "i"(TESTBED_CODE32_SELECTOR) : "memory");
  LoadDataSegments(TESTBED_DATA32_SELECTOR);

  for (UINTN Vector = 0; Vector < ExceptionVectors; Vector++) {
    UINT32 Handler = ExceptionStubs[Vector];
    mIdt.Gates[Vector] = {(UINT16)Handler, TESTBED_CODE32_SELECTOR, 0, InterruptGate32,
                          (UINT16)(Handler >> 16)};
  }
  IdtrImage Idtr;
  TestBedIdtr(&Idtr);
  CpuWriteIdtr(&Idtr);
}

void SetServicesSlot(const EFI_PEI_SERVICES **PeiServices) {
  mIdt.ServicesSlot = (UINT32)(UINTN)PeiServices;
}
