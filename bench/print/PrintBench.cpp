// The print engine against the C library's vsnprintf on representative debug
// messages, each pair written so that both give the same bytes. Both go in
// through a variadic wrapper with a 256-byte buffer, as DebugMessage does;
// callgrind counts only EnginePrint or LibcPrint (--toggle-collect).
//   print_bench list                 case names, one a line
//   print_bench check                each case's output, and whether both match
//   print_bench CASE engine|libc N   N calls of one side
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/Print.h"

// Each case function sends one message through the engine or the C library, chosen by a bool, into
// a caller's buffer of at least 256 bytes, and returns the length. The case table drives all three
// modes: list prints its names, check runs both sides of each entry and compares them, and a named
// case repeats one side for counting.
extern "C" const EFI_GUID CallerGuid = {0x89E549B0, 0x7CFE, 0x449D,
                                        {0x9B, 0xA3, 0x10, 0xD8, 0xB2, 0x31, 0x2D, 0x71}};

// Kept out of line and unmangled so that callgrind can toggle on this name.
extern "C" __attribute__((noinline)) int EnginePrint(char *buffer, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int length = (int)FormatIntoBuffer(buffer, 256, 0, format, arguments);
  va_end(arguments);
  return length;
}

extern "C" __attribute__((noinline)) int LibcPrint(char *buffer, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // vsnprintf returns the untruncated length, so a case must stay below 256 characters for check
  // to compare within its buffers.
  int length = vsnprintf(buffer, 256, format, arguments);
  va_end(arguments);
  return length;
}

namespace {

const EFI_GUID kGuid = {0x7235C51C, 0x0C80, 0x4CAB, {0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1}};
#define LINE_200 \
  "S3 resume: boot script executor at 0x00800000, FACS at 0x07FE0000, waking vector 0x0009A000 in real mode; " \
  "the lock box store at 0x806000 holds 12 records; SMM ends PEI, then SMRAM is locked for good\r\n"
static_assert(sizeof(LINE_200) - 1 == 200, "a 200-character line");

int PlainText(bool engine, char *b) {
  return engine ? EnginePrint(b, "Loading PEIM at 0x7FE3C000 EntryPoint 0x7FE3C240\r\n")
                : LibcPrint(b, "Loading PEIM at 0x7FE3C000 EntryPoint 0x7FE3C240\r\n");
}
// The pair matches only if the engine turns the status into "Not Found" and a bare \n into \r\n;
// the C side spells out both.
int NameAndStatus(bool engine, char *b) {
  return engine ? EnginePrint(b, "%a: %r\n", "RestoreLockBox", 0x8000000Eu)
                : LibcPrint(b, "%s: %s\r\n", "RestoreLockBox", "Not Found");
}
// The engine's %08x is paired with %08X, as its hex digits must come out in upper case: 0x1A gives
// 0000001A.
int HexFields(bool engine, char *b) {
  const unsigned a = 0x80000000, s = 0x7F000, c = 0xC0010131, d = 0x1A;
  return engine ? EnginePrint(b, "Base %08x Size %08x MSR %08x Value %08x\n", a, s, c, d)
                : LibcPrint(b, "Base %08X Size %08X MSR %08X Value %08X\r\n", a, s, c, d);
}
int Guid(bool engine, char *b) {
  const EFI_GUID &g = kGuid;
  return engine ? EnginePrint(b, "Install PPI: %g\n", &g)
                : LibcPrint(b, "Install PPI: %08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X\r\n",
                            g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                            g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}
// The line is itself the format, so it must hold no percent sign.
int LongLine(bool engine, char *b) {
  return engine ? EnginePrint(b, LINE_200) : LibcPrint(b, LINE_200);
}

struct Case {
  const char *name;
  int (*run)(bool engine, char *buffer);
};
constexpr Case kCases[] = {
    {"plain-text", PlainText}, {"name-status", NameAndStatus}, {"hex-fields", HexFields},
    {"guid", Guid},            {"line-200", LongLine},
};

const Case *Find(const char *name) {
  for (const auto &c : kCases)
    if (strcmp(c.name, name) == 0) return &c;
  return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "list") == 0) {
    for (const auto &c : kCases) printf("%s\n", c.name);
    return 0;
  }
  if (argc == 2 && strcmp(argv[1], "check") == 0) {
    int mismatches = 0;
    for (const auto &c : kCases) {
      char engine[256], libc[256];
      int e = c.run(true, engine), l = c.run(false, libc);
      // Equal lengths are required first, then the terminator is compared too: name-status gives
      // 27 characters, so 28 bytes.
      bool same = e == l && memcmp(engine, libc, e + 1) == 0;
      mismatches += !same;
      printf("%s %s %d\n", c.name, same ? "identical" : "DIFFERENT", e);
    }
    return mismatches == 0 ? 0 : 1;
  }
  // A wrong argument count leaves this null, and the test below then stops before reading argv[2].
  const Case *c = argc == 4 ? Find(argv[1]) : nullptr;
  if (c == nullptr || (strcmp(argv[2], "engine") != 0 && strcmp(argv[2], "libc") != 0)) {
    fprintf(stderr, "usage: %s list | check | CASE engine|libc CALLS\n", argv[0]);
    return 2;
  }
  const bool engine = strcmp(argv[2], "engine") == 0;
  char buffer[256];
  // Text that is no number gives 0 from atol, so nothing runs and the exit code is still 0.
  for (long n = atol(argv[3]); n > 0; --n) c->run(engine, buffer);
  return 0;
}
