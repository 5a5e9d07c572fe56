// Linux x86 boot protocol, 32-bit entry: the protected-mode part of the
// bzImage at a kernel_alignment boundary, boot_params filled from the setup
// header, the kernel entered with ESI = boot_params, CS 0x10, DS/ES/SS 0x18,
// interrupts off, EBP = EDI = EBX = 0.
#include "machine/pei/os/LinuxBoot.h"

#include "machine/pei/core/Console.h"
#include "machine/pei/core/Descriptors.h"
#include "support/BaseMemory.h"

namespace {

// Offsets in the bzImage file and in boot_params (the setup header sits at
// the same offset in both).
constexpr UINTN SetupSectsOffset = 0x1F1;
// The magic also anchors the header's end: the byte just before it, at 0x201, is a jump length
// counted from here.
constexpr UINTN HeaderMagicOffset = 0x202;
constexpr UINT32 HeaderMagic = 0x53726448;   // "HdrS"
constexpr UINTN VersionOffset = 0x206;
constexpr UINTN JumpLengthOffset = 0x201;    // the header ends at 0x202 + this byte
constexpr UINTN TypeOfLoaderOffset = 0x210;
constexpr UINTN LoadFlagsOffset = 0x211;
constexpr UINTN Code32StartOffset = 0x214;
constexpr UINTN RamdiskImageOffset = 0x218;
constexpr UINTN RamdiskSizeOffset = 0x21C;
constexpr UINTN CmdLinePtrOffset = 0x228;
constexpr UINTN InitrdAddrMaxOffset = 0x22C;
constexpr UINTN KernelAlignmentOffset = 0x230;
constexpr UINTN RelocatableOffset = 0x234;
constexpr UINTN CmdLineSizeOffset = 0x238;
constexpr UINTN PrefAddressOffset = 0x258;
constexpr UINTN InitSizeOffset = 0x260;
constexpr UINTN AcpiRsdpAddrOffset = 0x070;
constexpr UINTN E820EntriesOffset = 0x1E8;
constexpr UINTN E820TableOffset = 0x2D0;
constexpr UINTN BootParamsSize = 0x1000;

constexpr UINT8 LoadedHigh = 0x01;
constexpr UINT8 QuietFlag = 0x20;
constexpr UINT8 UndefinedLoader = 0xFF;
// Major version in the high byte, minor in the low one: 0x020E is 2.14.
constexpr UINT16 LowestVersion = 0x020E;      // acpi_rsdp_addr in boot_params

// Size does not count itself, so an entry with Size 20 is followed by the next one 24 bytes on.
struct __attribute__((packed)) MultibootMmapEntry {
  UINT32 Size;                                // of the rest of the entry
  UINT64 Base;
  UINT64 Length;
  UINT32 Type;
};

// Packed because the kernel reads the table in steps of 20 bytes; padding after Type would shift
// each entry after the first.
struct __attribute__((packed)) BootE820Entry {
  UINT64 Base;
  UINT64 Length;
  UINT32 Type;
};
static_assert(sizeof(BootE820Entry) == 20, "boot_params E820 entry");

// Copies the bytes out because header fields lie at odd offsets, such as the command line's
// neighbours in boot_params, and packed entries may be unaligned.
template <typename T> T Field(const UINT8 *Base, UINTN Offset) {
  T Value;
  MemCopy(&Value, Base + Offset, sizeof(T));
  return Value;
}

template <typename T> void SetField(UINT8 *Base, UINTN Offset, T Value) { MemCopy(Base + Offset, &Value, sizeof(T)); }

// Matches a whole last path component: "/boot/bzImage" and "bzImage" end with "bzImage",
// "old-bzImage" does not. Anything after the name, such as module arguments, prevents a match.
// Tail[-1] is read only when Tail is past the start of Path.
BOOLEAN EndsWith(const CHAR8 *Path, const CHAR8 *Name) {
  UINTN PathLength = AsciiStringLength(Path);
  UINTN NameLength = AsciiStringLength(Name);
  if (PathLength < NameLength) return FALSE;
  const CHAR8 *Tail = Path + PathLength - NameLength;
  return (Tail == Path || Tail[-1] == '/') && MemCompare(Tail, Name, NameLength) == 0;
}

// Returns the first match. Empty modules are passed over, so a caller can rely on ModEnd -
// ModStart being at least 1.
const MultibootModule *FindModule(const MultibootInfo *Info, const CHAR8 *Name) {
  if ((Info->Flags & MULTIBOOT_INFO_MODS) == 0) return nullptr;
  const auto *List = (const MultibootModule *)Info->ModsAddr;
  for (UINTN Index = 0; Index < Info->ModsCount; Index++) {
    if (List[Index].String != 0 && List[Index].ModEnd > List[Index].ModStart &&
        EndsWith((const CHAR8 *)List[Index].String, Name)) {
      return &List[Index];
    }
  }
  return nullptr;
}

// Adds the half-open range from Base to End. An empty or backward range succeeds without an entry,
// which lets AppendRam pass leftovers unchecked. A range that continues the last entry with the
// same type extends it, even when the map is full; FALSE means a new entry had no room.
BOOLEAN Append(E820Range *Map, UINTN *Count, UINT64 Base, UINT64 End, UINT32 Type) {
  if (End <= Base) return TRUE;
  if (*Count > 0) {
    E820Range &Last = Map[*Count - 1];
    if (Last.Type == Type && Last.Base + Last.Length == Base) {
      Last.Length += End - Base;
      return TRUE;
    }
  }
  if (*Count == LINUX_MAX_E820) return FALSE;
  Map[(*Count)++] = {Base, End - Base, Type};
  return TRUE;
}

// A RAM range with the reserved ranges (sorted by base) taken out of it.
BOOLEAN AppendRam(E820Range *Map, UINTN *Count, UINT64 Base, UINT64 End, const E820Range *Reserved,
                  UINTN ReservedCount) {
  // Cursor is the first address not yet described. RAM 0-0x9000 with 0x2000-0x3000 reserved
  // becomes RAM 0-0x2000, reserved 0x2000-0x3000 and RAM 0x3000-0x9000. Sorted holes are required,
  // because Cursor never moves back.
  UINT64 Cursor = Base;
  for (UINTN Index = 0; Index < ReservedCount; Index++) {
    UINT64 HoleBase = Reserved[Index].Base;
    UINT64 HoleEnd = HoleBase + Reserved[Index].Length;
    // Holes wholly outside what is left of the range add nothing, so a reserved range outside RAM
    // gets no entry from here.
    if (HoleEnd <= Cursor || HoleBase >= End) continue;
    if (HoleBase > Cursor && !Append(Map, Count, Cursor, HoleBase, E820_RAM)) return FALSE;
    // The hole is clipped to the RAM range at both ends, as it may begin before the range or run
    // past it.
    UINT64 ReservedFrom = HoleBase > Cursor ? HoleBase : Cursor;
    UINT64 ReservedTo = HoleEnd < End ? HoleEnd : End;
    if (!Append(Map, Count, ReservedFrom, ReservedTo, E820_RESERVED)) return FALSE;
    Cursor = ReservedTo;
  }
  // When the last hole reaches End, this range is empty and Append adds nothing.
  return Append(Map, Count, Cursor, End, E820_RAM);
}

// TRUE when no RAM entry of the map touches a reserved range and the map's
// entries are sorted and disjoint.
BOOLEAN MapKeepsReserved(const E820Range *Map, UINTN Count, const E820Range *Reserved, UINTN ReservedCount) {
  for (UINTN Index = 0; Index < Count; Index++) {
    // Entries may touch but not overlap. Since BuildE820Map keeps the order of the multiboot map,
    // an unsorted or overlapping source map is caught here.
    if (Index > 0 && Map[Index].Base < Map[Index - 1].Base + Map[Index - 1].Length) return FALSE;
    if (Map[Index].Type != E820_RAM) continue;
    for (UINTN Hole = 0; Hole < ReservedCount; Hole++) {
      // Half-open overlap test: RAM that ends exactly where a hole begins passes.
      if (Map[Index].Base < Reserved[Hole].Base + Reserved[Hole].Length &&
          Reserved[Hole].Base < Map[Index].Base + Map[Index].Length) {
        return FALSE;
      }
    }
  }
  return TRUE;
}

}  // namespace

BOOLEAN BuildE820Map(const MultibootInfo *Info, const E820Range *Reserved, UINTN ReservedCount, E820Range *Map,
                     UINTN *Count) {
  *Count = 0;
  if ((Info->Flags & MULTIBOOT_INFO_MEM_MAP) == 0 || Info->MmapLength == 0) {
    Print("[linux] no multiboot memory map\n");
    return FALSE;
  }
  // AppendRam depends on this order. Ranges that touch are accepted.
  for (UINTN Index = 1; Index < ReservedCount; Index++) {
    if (Reserved[Index].Base < Reserved[Index - 1].Base + Reserved[Index - 1].Length) {
      Print("[linux] the reserved ranges overlap or are not sorted\n");
      return FALSE;
    }
  }
  UINTN Offset = 0;
  while (Offset + sizeof(MultibootMmapEntry) <= Info->MmapLength) {
    auto Entry = Field<MultibootMmapEntry>((const UINT8 *)Info->MmapAddr, Offset);
    UINT64 End = Entry.Base + Entry.Length;
    // Reserved ranges are cut out of RAM only; entries of other types pass through with their own
    // type.
    BOOLEAN Fits = Entry.Type == E820_RAM ? AppendRam(Map, Count, Entry.Base, End, Reserved, ReservedCount)
                                          : Append(Map, Count, Entry.Base, End, Entry.Type);
    if (!Fits) {
      Print("[linux] more than %d E820 entries\n", LINUX_MAX_E820);
      return FALSE;
    }
    // The step follows the entry's own Size, which may be larger than the fields read here.
    Offset += Entry.Size + sizeof(Entry.Size);
  }
  // Checks the finished map independently of how AppendRam carved it.
  if (!MapKeepsReserved(Map, *Count, Reserved, ReservedCount)) {
    PrintFailure("[linux] FAIL: the E820 map is out of order or gives the OS memory the test bed keeps\n");
    return FALSE;
  }
  return TRUE;
}

BOOLEAN LoadLinux(const MultibootInfo *Info, const LinuxLayout &Layout, const CHAR8 *KernelName,
                  const CHAR8 *InitrdName, LinuxKernel *Kernel) {
  const MultibootModule *KernelFile = FindModule(Info, KernelName);
  const MultibootModule *InitrdFile = FindModule(Info, InitrdName);
  if (KernelFile == nullptr || InitrdFile == nullptr) {
    Print("[linux] %a or %a is not among the multiboot modules\n", KernelName, InitrdName);
    return FALSE;
  }
  const auto *File = (const UINT8 *)KernelFile->ModStart;
  UINTN FileSize = KernelFile->ModEnd - KernelFile->ModStart;
  // The minimum size also keeps the setup header fields read below inside the file.
  if (FileSize < 0x1000 || Field<UINT32>(File, HeaderMagicOffset) != HeaderMagic) {
    Print("[linux] %a: no setup header\n", KernelName);
    return FALSE;
  }
  UINT16 Version = Field<UINT16>(File, VersionOffset);
  UINT32 Alignment = Field<UINT32>(File, KernelAlignmentOffset);
  UINT64 Preferred = Field<UINT64>(File, PrefAddressOffset);
  // A setup_sects of 0 means 4, and the boot sector adds one more: 0 gives (4 + 1) * 512 = 2560
  // bytes.
  UINTN SetupSize = ((UINTN)(File[SetupSectsOffset] == 0 ? 4 : File[SetupSectsOffset]) + 1) * 512;
  Print("[linux] %a: boot protocol %d.%02d, setup %d bytes, protected-mode part %d bytes, "
        "kernel_alignment 0x%x, pref_address 0x%lx, init_size 0x%x\n",
        KernelName, Version >> 8, Version & 0xFF, SetupSize, FileSize - SetupSize, Alignment, Preferred,
        Field<UINT32>(File, InitSizeOffset));
  if (Version < LowestVersion || (File[LoadFlagsOffset] & LoadedHigh) == 0 || SetupSize >= FileSize) {
    Print("[linux] %a: needs boot protocol 2.14 or later and a kernel loaded high\n", KernelName);
    return FALSE;
  }
  // At its preferred address any kernel may run; elsewhere it must be relocatable and the address
  // a multiple of its alignment. Alignment is tested for 0 before it divides.
  if (Layout.KernelLoad != Preferred &&
      (File[RelocatableOffset] == 0 || Alignment == 0 || Layout.KernelLoad % Alignment != 0)) {
    Print("[linux] %a: cannot run at 0x%x\n", KernelName, Layout.KernelLoad);
    return FALSE;
  }
  // Counted from 0x1F1, this is 0x11 plus the jump byte: 0x6A gives 0x7B bytes. The check that
  // follows keeps the later copy inside Kernel->Header.
  UINTN HeaderLength = HeaderMagicOffset + File[JumpLengthOffset] - SetupSectsOffset;
  if (HeaderLength > sizeof(Kernel->Header)) {
    Print("[linux] %a: a setup header of %d bytes\n", KernelName, HeaderLength);
    return FALSE;
  }
  // TSEG is no RAM for the OS: SMM alone reaches it once it is enabled.
  E820Range Reserved[LINUX_MAX_E820];
  UINTN ReservedCount = Layout.ReservedCount;
  // One slot is held back for SMRAM even when there is none, so Layout may bring at most
  // LINUX_MAX_E820 - 1 ranges.
  if (ReservedCount + 1 > ARRAY_COUNT(Reserved)) return FALSE;
  MemCopy(Reserved, Layout.Reserved, ReservedCount * sizeof(E820Range));
  if (Layout.Smram.Length != 0) {
    // Appended last without sorting; BuildE820Map refuses the list if this range does not lie
    // above the others.
    Reserved[ReservedCount++] = Layout.Smram;
    Print("[linux] SMRAM 0x%lx-0x%lx reserved in the E820 map\n", Layout.Smram.Base,
          Layout.Smram.Base + Layout.Smram.Length - 1);
  }
  if (!BuildE820Map(Info, Reserved, ReservedCount, Kernel->Map, &Kernel->MapCount)) return FALSE;
  UINTN InitrdSize = InitrdFile->ModEnd - InitrdFile->ModStart;
  // initrd_addr_max is the highest address the initramfs may occupy, so its last byte is compared.
  // This is the last check: a refusal leaves both load addresses unwritten.
  if (Layout.InitrdLoad + InitrdSize - 1 > Field<UINT32>(File, InitrdAddrMaxOffset)) {
    Print("[linux] %a above initrd_addr_max\n", InitrdName);
    return FALSE;
  }
  // The copies go above the modules; memmove semantics are not needed.
  MemCopy((void *)Layout.KernelLoad, File + SetupSize, FileSize - SetupSize);
  MemCopy((void *)Layout.InitrdLoad, (const void *)InitrdFile->ModStart, InitrdSize);
  // Saved so that StartLinux can fill boot_params without the module, whose memory may be
  // overwritten in between.
  MemCopy(Kernel->Header, File + SetupSectsOffset, HeaderLength);
  Kernel->HeaderLength = HeaderLength;
  Kernel->Initrd = Layout.InitrdLoad;
  Kernel->InitrdSize = InitrdSize;
  Print("[linux] kernel at 0x%x, initramfs at 0x%x (%d bytes)\n", Layout.KernelLoad, Layout.InitrdLoad, InitrdSize);
  return TRUE;
}

void StartLinux(const LinuxLayout &Layout, const LinuxKernel &Kernel, const CHAR8 *CommandLine,
                UINT64 RsdpAddress) {
  auto *Params = (UINT8 *)Layout.BootParams;
  // Zeroed first, so fields the boot loader does not set read as 0 to the kernel.
  MemZero(Params, BootParamsSize);
  // From here on the loader's fields are written over the copied header, so this copy has to
  // precede them.
  MemCopy(Params + SetupSectsOffset, Kernel.Header, Kernel.HeaderLength);
  Params[TypeOfLoaderOffset] = UndefinedLoader;
  // With the quiet flag clear, the kernel's early messages are not suppressed.
  Params[LoadFlagsOffset] = (UINT8)(Params[LoadFlagsOffset] & ~QuietFlag);
  SetField<UINT32>(Params, Code32StartOffset, Layout.KernelLoad);
  SetField<UINT32>(Params, RamdiskImageOffset, Kernel.Initrd);
  SetField<UINT32>(Params, RamdiskSizeOffset, Kernel.InitrdSize);
  UINTN LineLength = AsciiStringLength(CommandLine);
  // The length without its terminator must be below cmdline_size; the copy then takes one byte
  // more for the terminating zero.
  if (LineLength >= Field<UINT32>(Params, CmdLineSizeOffset)) {
    Print("[linux] the command line is longer than cmdline_size\n");
    ExitQemu(TESTBED_EXIT_FAIL);
  }
  MemCopy((void *)Layout.CommandLine, CommandLine, LineLength + 1);
  SetField<UINT32>(Params, CmdLinePtrOffset, Layout.CommandLine);
  SetField<UINT64>(Params, AcpiRsdpAddrOffset, RsdpAddress);

  const E820Range *Map = Kernel.Map;
  // The count fits the byte, as the map holds at most 128 entries. They end at 0x2D0 + 128 * 20 =
  // 0xCD0, inside the zeroed page.
  Params[E820EntriesOffset] = (UINT8)Kernel.MapCount;
  for (UINTN Index = 0; Index < Kernel.MapCount; Index++) {
    Print("[linux] e820 0x%016lx-0x%016lx %a\n", Map[Index].Base, Map[Index].Base + Map[Index].Length - 1,
          Map[Index].Type == E820_RAM ? "usable" : Map[Index].Type == E820_RESERVED ? "reserved" : "other");
    // Converted field by field because E820Range is not packed and its size may differ from the 20
    // bytes the kernel expects.
    SetField<BootE820Entry>(Params, E820TableOffset + Index * sizeof(BootE820Entry),
                            {Map[Index].Base, Map[Index].Length, Map[Index].Type});
  }
  Print("[linux] boot_params at 0x%x, command line \"%a\", RSDP at 0x%lx\n", Layout.BootParams, CommandLine,
        RsdpAddress);
  // Quiet runs keep this one line of the boot.
  PrintSummary("[linux] entering the kernel at its 32-bit entry point 0x%x\n", Layout.KernelLoad);
  // The inputs sit in ESI and ECX, which the sequence does not clear. The near jump leaves CS as
  // it is, so the code must already run on selector 0x10. The memory clobber makes the compiler
  // finish its writes to boot_params first. Once SS and EBP change, no C code may follow.
  __asm__ __volatile__(
      "cli\n"
      "movw $0x18, %%ax\n"          // TESTBED_DATA32_SELECTOR
      "movw %%ax, %%ds\n"
      "movw %%ax, %%es\n"
      "movw %%ax, %%fs\n"
      "movw %%ax, %%gs\n"
      "movw %%ax, %%ss\n"
      "xorl %%ebp, %%ebp\n"
      "xorl %%edi, %%edi\n"
      "xorl %%ebx, %%ebx\n"
      "jmp *%%ecx\n"
      :
      : "S"(Layout.BootParams), "c"(Layout.KernelLoad)
      : "eax", "memory");
  __builtin_unreachable();
}
