// Property of the print engine over generated formats and arguments: for every
// BufferSize from 0 to 300 it stores nothing at or past Buffer + BufferSize
// characters, terminates whenever BufferSize > 0, returns the number of
// characters before the terminator, and what it stores is the start of the
// output it gives with room to spare.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/Print.h"

namespace {

constexpr UINTN kMaxSize = 300;
constexpr UINTN kGuard = 64;  // characters of guard region past the buffer
constexpr UINT8 kFill = 0xA5;
constexpr size_t kSlots = 40;

const EFI_GUID kGuid = {0x7235C51C, 0x0C80, 0x4CAB, {0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1}};
const EFI_TIME kTime = {2024, 3, 9, 7, 5, 0, 0, 0, 0, 0, 0};
const char *const kTexts[] = {"", "a", "hello", "\xE9\x80\xFF", "0123456789012345678901234567890123456789"};
const char *const kLiterals[] = {"text ", "\t\x7F\x80\xFF$&", "a longer literal run"};
const char16_t *const kWideTexts[] = {u"", u"w", u"wide text", u"\u20AC\u00E9\uFFFF"};

struct Generated {
  std::string format;
  std::vector<UINT32> slots;
};

UINT32 Ptr(const void *pointer) { return (UINT32)(UINTN)pointer; }

// One format of literal characters, line breaks and directives, with the
// argument slots its directives take.
Generated Generate(std::mt19937 &random) {
  auto pick = [&](UINT32 n) { return (UINT32)(random() % n); };
  Generated g;
  const UINT32 elements = 1 + pick(14);
  for (UINT32 e = 0; e < elements && g.slots.size() + 6 < kSlots; ++e) {
    switch (pick(6)) {
      case 0:
        g.format += kLiterals[pick(3)];
        break;
      case 1:
        g.format += "\n\r\n\r\r\n"[pick(6)];
        break;
      default: {
        std::string d = "%";
        for (UINT32 f = pick(4); f > 0; --f) d += " +,-0l"[pick(6)];
        const bool isLong = d.find('l') != std::string::npos;
        g.format += d;
        switch (pick(4)) {
          case 0: g.format += std::to_string(pick(40)); break;
          case 1: g.format += '*'; g.slots.push_back(pick(2) ? pick(50) : (UINT32)random()); break;
          default: break;
        }
        if (pick(3) == 0) {
          g.format += '.';
          if (pick(2)) {
            g.format += std::to_string(pick(40));
          } else {
            g.format += '*';
            g.slots.push_back(pick(50));
          }
        }
        const char type = "adduxXpcsSgtrq%\n"[pick(16)];
        g.format += type;
        switch (type) {
          case 'a': g.slots.push_back(pick(6) ? Ptr(kTexts[pick(5)]) : 0); break;
          case 's':
          case 'S': g.slots.push_back(pick(5) ? Ptr(kWideTexts[pick(4)]) : 0); break;
          case 'g': g.slots.push_back(pick(4) ? Ptr(&kGuid) : 0); break;
          case 't': g.slots.push_back(pick(4) ? Ptr(&kTime) : 0); break;
          case 'c':
          case 'r':
          case 'p': g.slots.push_back((UINT32)random()); break;
          case 'd':
          case 'u':
          case 'x':
          case 'X':
            g.slots.push_back((UINT32)random());
            if (isLong) g.slots.push_back(pick(2) ? (UINT32)random() : 0xFFFFFFFF);
            break;
          default: break;  // unknown types and line breaks take no slot
        }
      }
    }
  }
  if (pick(8) == 0) g.format += '%';  // a directive cut off by the end
  return g;
}

UINTN Run(void *buffer, UINTN size, UINTN flags, const Generated &g) {
  std::vector<UINT32> s = g.slots;
  s.resize(kSlots, 0);
  return FormatValue(buffer, size, flags, g.format.c_str(), s[0], s[1], s[2], s[3], s[4], s[5],
                     s[6], s[7], s[8], s[9], s[10], s[11], s[12], s[13], s[14], s[15], s[16],
                     s[17], s[18], s[19], s[20], s[21], s[22], s[23], s[24], s[25], s[26], s[27],
                     s[28], s[29], s[30], s[31], s[32], s[33], s[34], s[35], s[36], s[37], s[38],
                     s[39]);
}

void CheckEveryBufferSize(const Generated &g, UINTN flags) {
  const UINTN width = (flags & WIDE_OUTPUT) ? 2 : 1;
  // The reference: the same call with far more room than any output needs.
  std::vector<UINT8> full(4096 * width, kFill);
  // (A huge "*" width may fill it; its first 300 characters still serve.)
  const UINTN fullLength = Run(full.data(), 4096, flags, g);
  std::vector<UINT8> buffer((kMaxSize + kGuard) * width);
  for (UINTN size = 0; size <= kMaxSize; ++size) {
    memset(buffer.data(), kFill, buffer.size());
    const UINTN length = Run(buffer.data(), size, flags, g);
    SCOPED_TRACE(::testing::Message() << "format \"" << g.format << "\" size " << size
                                      << " flags " << flags);
    for (UINTN at = size * width; at < buffer.size(); ++at) {
      ASSERT_EQ(buffer[at], kFill) << "stored at byte " << at << " of a " << size << "-character buffer";
    }
    if (size == 0) {
      ASSERT_EQ(length, 0u);
      continue;
    }
    const UINTN expected = fullLength < size - 1 ? fullLength : size - 1;
    ASSERT_EQ(length, expected);
    // The characters before the terminator, then the terminator.
    ASSERT_EQ(memcmp(buffer.data(), full.data(), length * width), 0);
    for (UINTN b = 0; b < width; ++b) ASSERT_EQ(buffer[length * width + b], 0);
  }
}

TEST(PrintProperty, NeverStoresPastTheBufferAndAlwaysTerminates) {
  std::mt19937 random(20261220);
  for (int i = 0; i < 400; ++i) {
    const Generated g = Generate(random);
    CheckEveryBufferSize(g, 0);
    CheckEveryBufferSize(g, WIDE_OUTPUT);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
