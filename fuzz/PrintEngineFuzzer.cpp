// The print engine with a format text taken from the input, arguments from a
// 64-slot pool (pointer slots point at exact-size buffers built from the
// input), every buffer size from 0 to 300, and each entry point.
//
// Properties: nothing is stored at or past BufferSize characters (the buffer
// is an exact heap block; the bytes after the terminator keep their guard
// value), the output is terminated whenever BufferSize > 0, the result counts
// the characters before the terminator, what is stored is the start of the
// output the same call gives with room to spare, 8-bit and 16-bit output
// agree in length and low bytes, and the entry assertions halt with their
// report and store nothing.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/ArgumentSlots.h"
#include "fuzz/AssertionReport.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/PrintDirectivePlan.h"
#include "support/Debug.h"
#include "support/Print.h"
#include "fakes/ProcessorDouble.h"

namespace {

using fuzz::SlotKind;

constexpr unsigned kMaxBufferSize = 300;
constexpr unsigned kRoomToSpare = 4096;
constexpr uint8_t kGuard = 0xA5;

enum Entry : uint8_t { ValueNarrow, ValueWide, Ascii, Wide };
enum Fault : uint8_t { NoFault, NullBuffer, NullFormat, OddWideBuffer, Debug, HugeNarrowSize };

struct Case {
  unsigned size;        // BufferSize as the entry point takes it
  Entry entry;
  bool oddByte;         // FormatWide: an odd byte count
  Fault fault;
  bool releaseHalt;
  bool consoleAbsent;
  uint32_t level;       // DebugMessage level
  uint32_t slots[fuzz::kArgumentSlots];
  std::string format;
  const char *text;  // the format in an exact heap block, terminator included
};

// Argument buffers, each an exact heap block so a read past its end is seen.
struct Pool {
  std::vector<std::unique_ptr<char[]>> texts8;
  std::vector<std::unique_ptr<char16_t[]>> texts16;
  std::unique_ptr<uint8_t[]> unalignedText16;  // text16 #0 at an odd address
  std::unique_ptr<uint8_t[]> guid;             // 16 bytes at offset 0 and 1
  std::unique_ptr<EFI_TIME> time;
};

Pool BuildPool(fuzz::FuzzInput &in) {
  Pool pool;
  for (int i = 0; i < 4; ++i) {
    std::string text = in.UntilZero();
    pool.texts8.emplace_back(new char[text.size() + 1]);
    memcpy(pool.texts8.back().get(), text.c_str(), text.size() + 1);
  }
  for (int i = 0; i < 2; ++i) {
    std::u16string text;
    for (uint16_t unit; in.Remaining() >= 2 && (unit = in.U16()) != 0;) text += static_cast<char16_t>(unit);
    pool.texts16.emplace_back(new char16_t[text.size() + 1]);
    memcpy(pool.texts16.back().get(), text.c_str(), (text.size() + 1) * 2);
    if (i == 0) {
      pool.unalignedText16.reset(new uint8_t[(text.size() + 1) * 2 + 1]);
      memcpy(pool.unalignedText16.get() + 1, text.c_str(), (text.size() + 1) * 2);
    }
  }
  std::string guid = in.Bytes(16);
  guid.resize(16, '\0');
  pool.guid.reset(new uint8_t[17]);
  memcpy(pool.guid.get(), guid.data(), 16);
  pool.guid[16] = pool.guid[15];
  std::string time = in.Bytes(sizeof(EFI_TIME));
  time.resize(sizeof(EFI_TIME), '\0');
  pool.time.reset(new EFI_TIME);
  memcpy(pool.time.get(), time.data(), sizeof(EFI_TIME));
  return pool;
}

// Pointer slots get a pointer of their kind (or null), chosen by the slot's value.
uint32_t PointerFor(SlotKind kind, uint32_t value, const Pool &pool) {
  auto address = [](const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); };
  switch (kind) {
    case SlotKind::Text8:
      return (value & 7) == 0 ? 0 : address(pool.texts8[(value >> 3) % 4].get());
    case SlotKind::Text16:
      switch ((value & 7) % 4) {
        case 0: return 0;
        case 3: return address(pool.unalignedText16.get() + 1);
        default: return address(pool.texts16[(value & 7) % 2].get());
      }
    case SlotKind::Guid:
      return (value & 3) == 0 ? 0 : address(pool.guid.get() + ((value & 3) == 1 ? 0 : 1));
    case SlotKind::Time:
      return (value & 3) == 0 ? 0 : address(pool.time.get());
    case SlotKind::Integer:
      break;
  }
  return value;
}

Case ReadCase(fuzz::FuzzInput &in) {
  Case c;
  c.size = in.U16() % (kMaxBufferSize + 1);
  const uint8_t mode = in.Byte();
  c.entry = static_cast<Entry>(mode & 3);
  c.oddByte = (mode & 4) != 0;
  c.fault = static_cast<Fault>(((mode >> 3) & 7) % 6);
  c.releaseHalt = (mode & 0x40) != 0;
  c.consoleAbsent = (mode & 0x80) != 0;
  static constexpr uint32_t kLevels[] = {DEBUG_LEVEL_ERROR, DEBUG_LEVEL_INFO, DEBUG_LEVEL_VERBOSE, 0};
  const uint8_t levelChoice = in.Byte();
  for (uint32_t &slot : c.slots) slot = in.U32();
  c.level = kLevels[levelChoice & 3] != 0 ? kLevels[levelChoice & 3] : c.slots[0];
  c.format = in.UntilZero();
  return c;
}

// One call of FormatIntoBuffer through FormatValue with the whole slot pool.
UINTN Format(void *buffer, UINTN size, UINTN flags, const char *format, const uint32_t *s) {
  return FormatValue(buffer, size, flags, format, ARGUMENT_SLOTS(s));
}

// An exact heap block of Bytes bytes filled with the guard value, optionally
// starting at an odd address.
struct Block {
  Block(size_t bytes, bool odd) : storage(new uint8_t[bytes + odd]), data(storage.get() + odd), size(bytes) {
    memset(storage.get(), kGuard, bytes + odd);
  }
  bool Untouched(size_t from) const {
    for (size_t i = from; i < size; ++i)
      if (data[i] != kGuard) return false;
    return true;
  }
  std::unique_ptr<uint8_t[]> storage;
  uint8_t *data;
  size_t size;
};

// The directives take exactly the slots they name: a "%a" appended to the
// format prints the text in the slot after them.
void CheckConsumption(const Case &c, size_t slotsTaken, bool cutDirective,
                      const std::vector<uint8_t> &reference, UINTN referenceLength) {
  static const char kMarker[] = "|end of argument slots|";
  constexpr UINTN kMarkerLength = sizeof(kMarker) - 1;
  if (cutDirective || referenceLength + kMarkerLength >= kRoomToSpare - 1) return;
  uint32_t slots[fuzz::kArgumentSlots];
  memcpy(slots, c.slots, sizeof slots);
  slots[slotsTaken] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(kMarker));
  std::vector<uint8_t> out(kRoomToSpare, kGuard);
  const std::string format = c.format + "%a";
  const UINTN length = Format(out.data(), kRoomToSpare, 0, format.c_str(), slots);
  FUZZ_CHECK(length == referenceLength + kMarkerLength &&
                 memcmp(out.data(), reference.data(), referenceLength) == 0 &&
                 memcmp(out.data() + referenceLength, kMarker, kMarkerLength) == 0,
             "the format took other than its %zu argument slots", slotsTaken);
}

void CheckOutput(const Block &out, UINTN characters, UINTN length, unsigned width,
                 const std::vector<uint8_t> &reference, UINTN referenceLength) {
  if (characters == 0) {
    FUZZ_CHECK(length == 0, "BufferSize 0 returned %u", length);
    FUZZ_CHECK(out.Untouched(0), "BufferSize 0 stored something");
    return;
  }
  const UINTN expected = referenceLength < characters - 1 ? referenceLength : characters - 1;
  FUZZ_CHECK(length == expected, "size %u: returned %u, expected %u", characters, length, expected);
  FUZZ_CHECK(memcmp(out.data, reference.data(), length * width) == 0,
             "size %u: stored text is not the start of the full output", characters);
  for (unsigned b = 0; b < width; ++b)
    FUZZ_CHECK(out.data[length * width + b] == 0, "size %u: no terminator at %u", characters, length);
  FUZZ_CHECK(out.Untouched((length + 1) * width), "size %u: stored past the terminator", characters);
}

void ExpectAssertion(fakes::ProcessorDouble &cpu, const Case &c, const char *text) {
  if (c.consoleAbsent) {
    FUZZ_CHECK(cpu.console.empty(), "assertion printed to an absent console");
    return;
  }
  FUZZ_CHECK(fuzz::EndsWithReport(cpu.console, text),
             "assertion report \"%s\" expected, console holds \"%s\"", text, cpu.console.c_str());
}

// The entry assertions: each halts with its report (or, released, returns 0)
// and stores nothing.
void RunFault(fakes::ProcessorDouble &cpu, const Case &c) {
  const char *format = c.fault == NullFormat ? nullptr : c.text;
  const unsigned characters = c.size == 0 ? 1 : c.size;
  const bool wide = c.fault == OddWideBuffer;
  Block out(characters * (wide ? 2 : 1), wide);
  void *buffer = c.fault == NullBuffer ? nullptr : out.data;
  const char *text = nullptr;
  bool halted = false;
  UINTN length = 0;
  try {
    switch (c.fault) {
      case OddWideBuffer:
        text = "(((UINTN) (StartOfBuffer)) & 0x01) == 0";
        length = FormatWide(reinterpret_cast<CHAR16 *>(out.data), characters * 2, format,
                            ARGUMENT_SLOTS(c.slots));
        break;
      case HugeNarrowSize:
        text = "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))";
        length = Format(buffer, PCD_MAXIMUM_ASCII_STRING_LENGTH + 1 + c.size, 0, format, c.slots);
        break;
      default:
        text = c.fault == NullBuffer ? "(Buffer != ((void *) 0))" : "(Format != ((void *) 0))";
        length = Format(buffer, characters, (c.entry == ValueWide) ? WIDE_OUTPUT : 0, format, c.slots);
        break;
    }
  } catch (const fakes::Halted &) {
    halted = true;
  }
  FUZZ_CHECK(halted != c.releaseHalt, "assertion \"%s\": halted %d with releaseHalt %d", text,
             halted, c.releaseHalt);
  FUZZ_CHECK(length == 0, "a failed entry check returned %u", length);
  FUZZ_CHECK(out.Untouched(0), "a failed entry check stored output");
  ExpectAssertion(cpu, c, text);
}

// BufferSize 0 takes no look at Buffer or Format: returns 0, stores nothing.
void RunEmpty(const Case &c) {
  const char *format = (c.slots[1] & 1) ? nullptr : c.text;
  void *buffer = (c.slots[1] & 2) ? nullptr : reinterpret_cast<void *>(1);
  FUZZ_CHECK(Format(buffer, 0, (c.slots[1] & 4) ? WIDE_OUTPUT : 0, format, c.slots) == 0,
             "BufferSize 0 with null pointers returned non-zero");
}

void RunDebugMessage(fakes::ProcessorDouble &cpu, const Case &c,
                     const std::vector<uint8_t> &reference, UINTN referenceLength) {
  DebugMessage(c.level, c.text, ARGUMENT_SLOTS(c.slots));
  std::string expected;
  if ((c.level & DEBUG_LEVEL_MASK) != 0 && !c.consoleAbsent) {
    const UINTN length = referenceLength < DEBUG_MESSAGE_SIZE - 1 ? referenceLength : DEBUG_MESSAGE_SIZE - 1;
    expected.assign(reinterpret_cast<const char *>(reference.data()), length);
  }
  FUZZ_CHECK(cpu.console == expected, "DebugMessage level 0x%X wrote %zu bytes, expected %zu",
             c.level, cpu.console.size(), expected.size());
}

void RunEntry(const Case &c, const std::vector<uint8_t> &reference8, UINTN length8,
              const std::vector<uint8_t> &reference16, UINTN length16) {
  const bool wide = c.entry == ValueWide || c.entry == Wide;
  const unsigned width = wide ? 2 : 1;
  const unsigned bytes = c.entry == Wide ? c.size * 2 + c.oddByte : c.size * width;
  Block out(bytes, false);
  UINTN length = 0;
  switch (c.entry) {
    case ValueNarrow: length = Format(out.data, c.size, 0, c.text, c.slots); break;
    case ValueWide: length = Format(out.data, c.size, WIDE_OUTPUT, c.text, c.slots); break;
    case Ascii:
      length = FormatAscii(reinterpret_cast<CHAR8 *>(out.data), c.size, c.text,
                           ARGUMENT_SLOTS(c.slots));
      break;
    case Wide:
      length = FormatWide(reinterpret_cast<CHAR16 *>(out.data), bytes, c.text,
                          ARGUMENT_SLOTS(c.slots));
      break;
  }
  if (wide) {
    CheckOutput(out, c.size, length, 2, reference16, length16);
  } else {
    CheckOutput(out, c.size, length, 1, reference8, length8);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::FuzzInput in(data, size);
  Case c = ReadCase(in);
  Pool pool = BuildPool(in);

  // One slot stays free for the end-of-arguments marker.
  std::vector<SlotKind> kinds;
  bool cutDirective;
  c.format.resize(fuzz::PlanSlots(c.format, fuzz::kArgumentSlots - 1, kinds, cutDirective));
  for (size_t i = 0; i < kinds.size(); ++i) c.slots[i] = PointerFor(kinds[i], c.slots[i], pool);
  std::unique_ptr<char[]> text(new char[c.format.size() + 1]);
  memcpy(text.get(), c.format.c_str(), c.format.size() + 1);
  c.text = text.get();

  fakes::ProcessorDouble cpu;
  mDebugPort = {};
  cpu.cpuid[1] = {};
  cpu.consoleProbeValue = c.consoleAbsent ? 0xFF : 0xE9;
  cpu.releaseHalt = c.releaseHalt;

  // The same call with room to spare, in both output widths.
  std::vector<uint8_t> reference8(kRoomToSpare, kGuard), reference16(kRoomToSpare * 2, kGuard);
  const UINTN length8 = Format(reference8.data(), kRoomToSpare, 0, c.text, c.slots);
  const UINTN length16 = Format(reference16.data(), kRoomToSpare, WIDE_OUTPUT, c.text, c.slots);
  FUZZ_CHECK(length8 == length16, "8-bit output has %u characters, 16-bit %u", length8, length16);
  for (UINTN i = 0; i < length8; ++i)
    FUZZ_CHECK(reference8[i] == reference16[i * 2], "character %u differs between widths", i);
  FUZZ_CHECK(cpu.console.empty() && cpu.halts == 0, "a valid call printed or halted");
  CheckConsumption(c, kinds.size(), cutDirective, reference8, length8);

  switch (c.fault) {
    case NoFault: RunEntry(c, reference8, length8, reference16, length16); break;
    case Debug: RunDebugMessage(cpu, c, reference8, length8); break;
    default:
      RunEmpty(c);
      RunFault(cpu, c);
      break;
  }
  return 0;
}
