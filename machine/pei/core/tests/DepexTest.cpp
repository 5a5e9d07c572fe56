// The test bed's dependency-expression evaluator against a set of installed PPIs.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "machine/pei/core/Depex.h"
#include "support/BaseMemory.h"

namespace {

// The tests use these three only as distinct identities; nothing depends on their values beyond
// their being different.
constexpr EFI_GUID A = {0x0065D394, 0x9951, 0x4144, {0x82, 0xA3, 0x0A, 0xFC, 0x85, 0x79, 0xC2, 0x51}};
constexpr EFI_GUID B = {0x229832D3, 0x7A30, 0x4B36, {0xB8, 0x27, 0xF4, 0x0C, 0xB7, 0xD4, 0x54, 0x36}};
constexpr EFI_GUID C = {0x6D582DBC, 0xDB85, 0x4514, {0x8F, 0xCC, 0x5A, 0xDF, 0x62, 0x27, 0xB1, 0x47}};

// The evaluator's callback receives a GUID and no context, so the set it searches has to be
// global. It holds borrowed pointers, which must stay valid while an expression is evaluated.
std::vector<const EFI_GUID *> gInstalled;

BOOLEAN Installed(const EFI_GUID *Guid) {
  for (const EFI_GUID *Entry : gInstalled) {
    // Compares the contents, not the pointers: Push copies a GUID's bytes into the expression, so
    // an address there can never equal &A.
    if (GuidEqual(Entry, Guid)) return TRUE;
  }
  return FALSE;
}

// Builds an expression byte by byte. Each call returns the object itself, so calls chain in the
// order of the bytes. Nothing is checked, which lets the tests write malformed expressions as
// easily as sound ones.
struct Code {
  std::vector<UINT8> Bytes;
  Code &Op(UINT8 Value) { Bytes.push_back(Value); return *this; }
  // Adds 17 bytes, the opcode and the 16 of the GUID as they lie in memory. The offsets expected
  // further down count on that size.
  Code &Push(const EFI_GUID &Guid) {
    Bytes.push_back(EFI_DEP_PUSH);
    const auto *Raw = (const UINT8 *)&Guid;
    Bytes.insert(Bytes.end(), Raw, Raw + sizeof(Guid));
    return *this;
  }
};

DepexVerdict Evaluate(const Code &Expression, std::initializer_list<const EFI_GUID *> Present) {
  // Replaces the set of the previous call, so no PPI stays installed from one expression to the
  // next.
  gInstalled.assign(Present);
  // An empty section is still a section: its body pointer is not null.
  static const UINT8 EmptyBody = 0;
  // data() of an empty vector may be null, and a null pointer means no expression at all, which is
  // true. An empty section must come out malformed instead.
  const UINT8 *Bytes = Expression.Bytes.empty() ? &EmptyBody : Expression.Bytes.data();
  return EvaluateDepex(Bytes, Expression.Bytes.size(), Installed);
}

// In the nested rows B is installed and A is not, so A OR B leaves TRUE. With C installed NOT
// leaves FALSE on top and AND yields FALSE; with C missing both operands are TRUE.
TEST(Depex, OperatorsFollowTheirTruthTables) {
  struct Case {
    const char *What;
    Code Expression;
    // Only a view of the braced list. The pointers behind it live as long as the table, but a Case
    // copied out of it would not take them along.
    std::initializer_list<const EFI_GUID *> Present;
    DepexResult Result;
  };
  const Case Cases[] = {
      {"PUSH of an installed PPI", Code().Push(A).Op(EFI_DEP_END), {&A}, DepexTrue},
      {"PUSH of a missing PPI", Code().Push(A).Op(EFI_DEP_END), {&B}, DepexFalse},
      {"AND, one missing", Code().Push(A).Push(B).Op(EFI_DEP_AND).Op(EFI_DEP_END), {&A}, DepexFalse},
      {"AND, both there", Code().Push(A).Push(B).Op(EFI_DEP_AND).Op(EFI_DEP_END), {&A, &B}, DepexTrue},
      {"OR, one there", Code().Push(A).Push(B).Op(EFI_DEP_OR).Op(EFI_DEP_END), {&B}, DepexTrue},
      {"OR, none there", Code().Push(A).Push(B).Op(EFI_DEP_OR).Op(EFI_DEP_END), {}, DepexFalse},
      {"NOT of a missing PPI", Code().Push(C).Op(EFI_DEP_NOT).Op(EFI_DEP_END), {}, DepexTrue},
      {"NOT of an installed PPI", Code().Push(C).Op(EFI_DEP_NOT).Op(EFI_DEP_END), {&C}, DepexFalse},
      {"TRUE", Code().Op(EFI_DEP_TRUE).Op(EFI_DEP_END), {}, DepexTrue},
      {"FALSE", Code().Op(EFI_DEP_FALSE).Op(EFI_DEP_END), {&A}, DepexFalse},
      // (A OR B) AND NOT C: the order of the stack matters.
      {"nested, C there",
       Code().Push(A).Push(B).Op(EFI_DEP_OR).Push(C).Op(EFI_DEP_NOT).Op(EFI_DEP_AND).Op(EFI_DEP_END), {&B, &C},
       DepexFalse},
      {"nested, C missing",
       Code().Push(A).Push(B).Op(EFI_DEP_OR).Push(C).Op(EFI_DEP_NOT).Op(EFI_DEP_AND).Op(EFI_DEP_END), {&B},
       DepexTrue},
  };
  for (const Case &Entry : Cases) {
    EXPECT_EQ(Evaluate(Entry.Expression, Entry.Present).Result, Entry.Result) << Entry.What;
  }
}

// Both B and C are missing, and the verdict has to name B, which is pushed first. An expression
// that is false through the FALSE opcode has no PPI to name, so HasMissing stays unset.
TEST(Depex, FalseNamesTheFirstMissingPpi) {
  DepexVerdict Verdict = Evaluate(Code().Push(A).Push(B).Op(EFI_DEP_AND).Push(C).Op(EFI_DEP_AND).Op(EFI_DEP_END), {&A});
  ASSERT_EQ(Verdict.Result, DepexFalse);
  ASSERT_TRUE(Verdict.HasMissing);
  EXPECT_TRUE(GuidEqual(&Verdict.Missing, &B));
  EXPECT_FALSE(Evaluate(Code().Op(EFI_DEP_FALSE).Op(EFI_DEP_END), {}).HasMissing);
}

TEST(Depex, NoExpressionRunsAtOnce) {
  EXPECT_EQ(EvaluateDepex(nullptr, 0, Installed).Result, DepexTrue);
}

TEST(Depex, MalformedExpressionsAreRefusedWithTheirByte) {
  struct Case {
    const char *What;
    Code Expression;
    // The offset of the opcode at fault. "AND with one operand" gives 17, as the PUSH before it
    // fills bytes 0 to 16. Without an END it is the expression's length, and with bytes after END
    // it is the END itself, not the byte behind it.
    UINTN At;
  };
  Code CutPush = Code().Push(A);
  // Keeps the opcode and 9 of the GUID's 16 bytes.
  CutPush.Bytes.resize(10);
  const Case Cases[] = {
      {"empty", Code(), 0},
      {"no END", Code().Op(EFI_DEP_TRUE), 1},
      {"PUSH cut short", CutPush, 0},
      {"AND with one operand", Code().Push(A).Op(EFI_DEP_AND).Op(EFI_DEP_END), 17},
      {"OR with none", Code().Op(EFI_DEP_OR).Op(EFI_DEP_END), 0},
      {"NOT with none", Code().Op(EFI_DEP_NOT).Op(EFI_DEP_END), 0},
      {"END with two values", Code().Op(EFI_DEP_TRUE).Op(EFI_DEP_TRUE).Op(EFI_DEP_END), 2},
      {"END with none", Code().Op(EFI_DEP_END), 0},
      {"bytes after END", Code().Op(EFI_DEP_TRUE).Op(EFI_DEP_END).Op(EFI_DEP_END), 1},
      {"BEFORE", Code().Op(EFI_DEP_BEFORE).Op(EFI_DEP_END), 0},
      {"AFTER", Code().Op(EFI_DEP_AFTER).Op(EFI_DEP_END), 0},
      {"SOR", Code().Op(EFI_DEP_SOR).Op(EFI_DEP_TRUE).Op(EFI_DEP_END), 0},
      {"unknown opcode", Code().Op(EFI_DEP_TRUE).Op(0x0A).Op(EFI_DEP_END), 1},
  };
  for (const Case &Entry : Cases) {
    DepexVerdict Verdict = Evaluate(Entry.Expression, {&A});
    EXPECT_EQ(Verdict.Result, DepexMalformed) << Entry.What;
    EXPECT_EQ(Verdict.At, Entry.At) << Entry.What;
  }
}

TEST(Depex, StackHoldsExactlyItsDepth) {
  // DEPEX_STACK_DEPTH values fit, one more is refused.
  Code Full, Over;
  for (UINTN Index = 0; Index < DEPEX_STACK_DEPTH; Index++) Full.Op(EFI_DEP_TRUE);
  // One AND fewer than there are values, as each takes two and leaves one. END accepts only a
  // single value left on the stack.
  for (UINTN Index = 1; Index < DEPEX_STACK_DEPTH; Index++) Full.Op(EFI_DEP_AND);
  Full.Op(EFI_DEP_END);
  EXPECT_EQ(Evaluate(Full, {}).Result, DepexTrue);
  // The <= makes this one push more than the stack holds. The ANDs below match that number, so the
  // expression is balanced and its depth is the only fault.
  for (UINTN Index = 0; Index <= DEPEX_STACK_DEPTH; Index++) Over.Push(A);
  for (UINTN Index = 0; Index < DEPEX_STACK_DEPTH; Index++) Over.Op(EFI_DEP_AND);
  Over.Op(EFI_DEP_END);
  DepexVerdict Verdict = Evaluate(Over, {&A});
  EXPECT_EQ(Verdict.Result, DepexMalformed);
  // Each PUSH is 17 bytes long, so the first one that does not fit starts behind DEPEX_STACK_DEPTH
  // whole ones.
  EXPECT_EQ(Verdict.At, DEPEX_STACK_DEPTH * 17);
}

}  // namespace
