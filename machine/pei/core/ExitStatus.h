// The test bed's verdicts: the value it writes to QEMU's isa-debug-exit port,
// and the exit status QEMU then ends with, (value << 1) | 1. The runners read
// this table too (runner/exit_status.py): one #define per line, the status
// and what it means in its comment.
#pragma once

#define TESTBED_EXIT_PASS 0x10       // 33: every check of the scenario held
#define TESTBED_EXIT_FAIL 0x11       // 35: a check failed, or the test bed gave up
#define TESTBED_EXIT_EXCEPTION 0x12  // 37: a processor exception the test bed caught
#define TESTBED_EXIT_WAKE32 0x32     // 101: the 32-bit OS waking vector was reached and its checks held
#define TESTBED_EXIT_WAKE16 0x16     // 45: the 16-bit OS waking vector was reached in real mode

// For assembly text: the value as a literal.
#define TESTBED_EXIT_TEXT(Name) TESTBED_EXIT_TEXT_(Name)
#define TESTBED_EXIT_TEXT_(Value) #Value
