// The opcode walk over held forms: every opcode of every forms package in
// order, and a malformed length ends the walk of its package without reading
// past it.
#include "machine/uefi/IfrWalk.h"
#include "machine/uefi/tests/LayerFixture.h"

namespace {

using Bytes = std::vector<UINT8>;

Bytes FormsPackage(const Bytes &opcodes) {
  UINT32 length = (UINT32)(4 + opcodes.size());
  Bytes out = {(UINT8)length, (UINT8)(length >> 8), (UINT8)(length >> 16), EFI_HII_PACKAGE_FORMS};
  out.insert(out.end(), opcodes.begin(), opcodes.end());
  return out;
}

// The first byte of each opcode the walk yields, and where it lies.
std::vector<std::pair<UINT8, size_t>> Walk(const Bytes &forms) {
  HeldList list{};
  list.Forms = (UINT8 *)forms.data();
  list.FormsLength = (UINT32)forms.size();
  IfrCursor cursor;
  IfrStart(&cursor, &list);
  std::vector<std::pair<UINT8, size_t>> seen;
  for (const UINT8 *op; (op = IfrNext(&cursor));) seen.push_back({op[0], (size_t)(op - forms.data())});
  return seen;
}

TEST(IfrWalk, EveryOpCodeOfEveryPackage) {
  Bytes forms = FormsPackage({0x0E, 0x83, 0xAA, 0x29, 0x02});
  Bytes second = FormsPackage({0x01, 0x04, 0, 0});
  forms.insert(forms.end(), second.begin(), second.end());
  using Seen = std::vector<std::pair<UINT8, size_t>>;
  EXPECT_EQ(Walk(forms), (Seen{{0x0E, 4}, {0x29, 7}, {0x01, 13}}));
}

TEST(IfrWalk, AMalformedLengthEndsItsPackageOnly) {
  using Seen = std::vector<std::pair<UINT8, size_t>>;
  const Bytes next = FormsPackage({0x29, 0x02});
  const std::pair<const char *, Bytes> cases[] = {
      {"a length of 0", {0x0E, 0x00, 0x29, 0x02}},
      {"a length of 1", {0x0E, 0x01, 0x29, 0x02}},
      {"a length past the package", {0x0E, 0x05, 0x29, 0x02}},
      {"half a header at the end", {0x0E}},
  };
  for (const auto &[name, opcodes] : cases) {
    SCOPED_TRACE(name);
    Bytes forms = FormsPackage(opcodes);
    size_t nextAt = forms.size() + 4;
    forms.insert(forms.end(), next.begin(), next.end());
    EXPECT_EQ(Walk(forms), (Seen{{0x29, nextAt}}));
  }
  // The length that ends exactly at the package's end is whole.
  EXPECT_EQ(Walk(FormsPackage({0x0E, 0x04, 0x29, 0x02})), (Seen{{0x0E, 4}}));
}

}  // namespace
