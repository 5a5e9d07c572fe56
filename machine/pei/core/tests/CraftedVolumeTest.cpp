// The test bed's volume reader and dependency evaluator on volumes built in
// the test: one table of malformed (and borderline sound) volumes, each
// sealed again after its edit, so the fault under test is the only one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "machine/pei/core/tests/CraftedVolume.h"

namespace {

using crafted::Bytes;

// Answers FALSE for each PPI, so the evaluator's verdict here comes from the expression alone. The
// table asks only whether an expression is malformed, and a plain false verdict counts as sound.
BOOLEAN NothingInstalled(const EFI_GUID *) { return FALSE; }

// One row of the table. The test applies Shape, builds, applies Edit, seals and reads, in that
// order. When VolumeWhy is set the test stops after comparing it, so the columns behind it count
// for nothing in such a row.
struct Case {
  const char *What;
  // Changes the description, so sizes and offsets are still worked out by the build and stay
  // consistent. Faults in those computed numbers themselves need Edit.
  std::function<void(crafted::Volume &)> Shape;        // before the build
  std::function<void(crafted::Volume &, Bytes &)> Edit;  // after it; sealed again
  const char *VolumeWhy;   // the volume refused so, or null
  UINTN FileCount;         // PEIMs accepted
  // Null demands a RefusalCount of 0, a text demands exactly 1 with that reason. A row cannot
  // express two refusals.
  const char *Refusal;     // the one file refused so, or null for none
  // Tells a file that is passed over from one that stops the walk. With the second of three files
  // at fault, FileCount is 2 if the walk goes on to the third and 1 if it ends there.
  BOOLEAN WalkEnds;        // the walk stopped before the free space
  const char *DepexWhy;    // the first PEIM's expression malformed so, or null for sound
};

// Fills the Shape column of rows that need no change. An empty std::function in its place would
// throw when the test calls it.
void Nothing(crafted::Volume &) {}
void NoEdit(crafted::Volume &, Bytes &) {}

// The sound volume that the rows start from. It is returned by value, so what one row does to its
// files cannot reach the next.
crafted::Volume Three() {
  crafted::Volume Out;
  Out.Files = {crafted::Peim(1, "One"), crafted::Peim(2, "Two"), crafted::Peim(3, "Three")};
  return Out;
}

// FvLength lies at 0x20, behind the 16-byte zero vector and the 16-byte file system GUID of the
// volume header. The buffer must hold at least 0x28 bytes.
void SetLength(Bytes &Out, UINT64 Length) { std::memcpy(&Out[0x20], &Length, 8); }

// Most rows depart from the sound volume in one respect, and the sound rows among them hold the
// other side of a bound. The file index a row touches matters for FileCount: a fault that ends the
// walk at file 1 leaves one PEIM, at file 2 it leaves two.
const Case Cases[] = {
    {"a sound volume", Nothing, NoEdit, nullptr, 3, nullptr, FALSE, nullptr},
    {"a DRIVER file is not a PEIM", [](crafted::Volume &V) { V.Files[1].Type = 0x07; }, NoEdit, nullptr, 2,
     "not a PEIM", FALSE, nullptr},
    {"a RAW file is not a PEIM", [](crafted::Volume &V) { V.Files[1].Type = 0x01; }, NoEdit, nullptr, 2,
     "not a PEIM", FALSE, nullptr},
    {"a PEI core is not a PEIM", [](crafted::Volume &V) { V.Files[2].Type = 0x04; }, NoEdit, nullptr, 2,
     "not a PEIM", FALSE, nullptr},
    {"a combined PEIM/driver is not a PEIM", [](crafted::Volume &V) { V.Files[0].Type = 0x08; }, NoEdit, nullptr, 2,
     "not a PEIM", FALSE, nullptr},
    {"a pad file is skipped",
     [](crafted::Volume &V) {
       // Placed between the first and second PEIM, so the reader has to step over it to find the
       // rest. A pad file counts neither as a PEIM nor as a refusal.
       crafted::File Pad;
       Pad.Name = {};
       Pad.Type = EFI_FV_FILETYPE_FFS_PAD;
       Pad.Attributes = 0;
       Pad.Sections = {Bytes(40, 0xFF)};
       V.Files.insert(V.Files.begin() + 1, Pad);
     },
     NoEdit, nullptr, 3, nullptr, FALSE, nullptr},
    {"a pad file with a name",
     [](crafted::Volume &V) {
       crafted::File Pad = crafted::Peim(9, "Pad");
       Pad.Type = EFI_FV_FILETYPE_FFS_PAD;
       // The refusal text covers a name and contents that are not erased. These bytes stay 0xFF,
       // so the contents give no cause for it. The file is refused, yet the walk goes on and all
       // three PEIMs are accepted.
       Pad.Sections = {Bytes(40, 0xFF)};
       V.Files.insert(V.Files.begin() + 1, Pad);
     },
     NoEdit, nullptr, 3, "pad file named or not erased", FALSE, nullptr},
    {"a second PEI_DEPEX section",
     [](crafted::Volume &V) { V.Files[1].Sections.push_back(crafted::Expression({EFI_DEP_FALSE, EFI_DEP_END})); },
     NoEdit, nullptr, 2, "two PEI_DEPEX sections", FALSE, nullptr},
    {"a second PE32 section",
     [](crafted::Volume &V) { V.Files[2].Sections.push_back(crafted::Section(EFI_SECTION_PE32, Bytes(8, 1))); },
     NoEdit, nullptr, 2, "two PE32 sections", FALSE, nullptr},
    {"no PE32 section", [](crafted::Volume &V) { V.Files[0].Sections.erase(V.Files[0].Sections.begin() + 1); },
     NoEdit, nullptr, 2, "no PE32 section", FALSE, nullptr},
    {"FvLength a block longer than the volume", Nothing,
     [](crafted::Volume &, Bytes &B) { SetLength(B, B.size() + 0x200); }, "FvLength is not the size of the volume",
     0, nullptr, FALSE, nullptr},
    {"FvLength a block shorter than the volume", Nothing,
     [](crafted::Volume &, Bytes &B) { SetLength(B, B.size() - 0x200); }, "FvLength is not the size of the volume",
     0, nullptr, FALSE, nullptr},
    {"a block map one block long", Nothing, [](crafted::Volume &, Bytes &B) { crafted::Put32(B, 0x38, B[0x38] + 1); },
     "block map does not cover the volume", 0, nullptr, FALSE, nullptr},
    {"a block map one block short", Nothing, [](crafted::Volume &, Bytes &B) { crafted::Put32(B, 0x38, B[0x38] - 1); },
     "block map does not cover the volume", 0, nullptr, FALSE, nullptr},
    {"a block map of bigger blocks", Nothing,
     [](crafted::Volume &, Bytes &B) { crafted::Put32(B, 0x3C, 0x400); }, "block map does not cover the volume", 0,
     nullptr, FALSE, nullptr},
    // Sections of size 0 to 3 never move the walk on: refused, not walked forever.
    {"a section of size 0", Nothing,
     [](crafted::Volume &V, Bytes &B) { crafted::Put24(B, V.FileOffsets[1] + 24, 0); }, nullptr, 2,
     "section runs past the end of the file", FALSE, nullptr},
    {"a section of size 3", Nothing,
     [](crafted::Volume &V, Bytes &B) { crafted::Put24(B, V.FileOffsets[1] + 24, 3); }, nullptr, 2,
     "section runs past the end of the file", FALSE, nullptr},
    {"a skipped section of size 0",
     [](crafted::Volume &V) { V.Files[1].Sections.insert(V.Files[1].Sections.begin(), crafted::Section(0x19, Bytes(4))); },
     [](crafted::Volume &V, Bytes &B) { crafted::Put24(B, V.FileOffsets[1] + 24, 0); }, nullptr, 2,
     "section runs past the end of the file", FALSE, nullptr},
    {"a section of size 4 (a header alone)",
     [](crafted::Volume &V) { V.Files[1].Sections.insert(V.Files[1].Sections.begin(), crafted::Section(0x19, {})); },
     NoEdit, nullptr, 3, nullptr, FALSE, nullptr},
    {"a section one byte past its file", Nothing,
     [](crafted::Volume &V, Bytes &B) {
       // Offset of the UI section's size field: 24 bytes of file header, then 8 for the dependency
       // section and 68 for the PE32 section. With the file at 0x48 that gives 0xAC. The sum must
       // follow if the sections of crafted::Peim change size or order.
       UINTN Ui = V.FileOffsets[0] + 24 + 8 + 68;
       // The UI section is the file's last, so one byte more already crosses the file's end. The
       // file's own size is untouched, which lets the walk find the next file.
       crafted::Put24(B, Ui, crafted::Get24(B, Ui) + 1);
     },
     nullptr, 2, "section runs past the end of the file", FALSE, nullptr},
    {"the last file ends at the volume's end",
     [](crafted::Volume &V) {
       V.ExactFit = TRUE;
       // The name's seven letters and its null take 16 bytes in 16-bit characters, and the section
       // header adds 4.
       V.Files[2].Sections.back() = crafted::Ui("Lastone");   // 20 bytes: the file ends 8-byte aligned
     },
     NoEdit, nullptr, 3, nullptr, FALSE, nullptr},
    {"the last file one byte past the volume's end", [](crafted::Volume &V) { V.ExactFit = TRUE; },
     [](crafted::Volume &V, Bytes &B) { crafted::Put24(B, V.FileOffsets[2] + 20, (UINT32)(B.size() - V.FileOffsets[2] + 1)); },
     nullptr, 2, "size runs past the volume", TRUE, nullptr},
    {"a file smaller than its header", Nothing,
     [](crafted::Volume &V, Bytes &B) { crafted::Put24(B, V.FileOffsets[1] + 20, 23); }, nullptr, 1,
     "size runs past the volume", TRUE, nullptr},
    {"a large file in FFS2", [](crafted::Volume &V) { V.Files[1].Attributes |= FFS_ATTRIB_LARGE_FILE; }, NoEdit,
     nullptr, 1, "large file in an FFS2 volume", TRUE, nullptr},
    {"a deleted file", [](crafted::Volume &V) { V.Files[1].State &= (UINT8)~0x10; }, NoEdit, nullptr, 2,
     "state is not a complete, valid file", FALSE, nullptr},
    {"data not aligned as its attribute says",
     [](crafted::Volume &V) {
       // The volume's alignment is raised along with the file's, so it cannot be the cause of the
       // refusal. What is left is the offset: 0x60 is 96, not a multiple of 128.
       V.Alignment = 128;
       V.Files[0].Attributes |= 2 << FFS_ATTRIB_DATA_ALIGNMENT_SHIFT;   // 128: the data lies at 0x60
     },
     NoEdit, nullptr, 2, "data not aligned as its attribute says", FALSE, nullptr},
    {"data aligned more than the volume",
     [](crafted::Volume &V) {
       V.Files[0].Attributes |= 1 << FFS_ATTRIB_DATA_ALIGNMENT_SHIFT;   // 16: 0x60 is so aligned, the volume only 8
     },
     NoEdit, nullptr, 2, "data aligned more than the volume", FALSE, nullptr},
    {"data aligned above 64 KiB", [](crafted::Volume &V) { V.Files[1].Attributes |= FFS_ATTRIB_DATA_ALIGNMENT_2; },
     NoEdit, nullptr, 2, "data alignment above 64 KiB", FALSE, nullptr},
    {"data aligned as its attribute and the volume say",
     [](crafted::Volume &V) {
       // The sound counterpart of the row on data aligned more than the volume: the same
       // attribute, but now the volume is aligned to 16 as well, and 0x60 is 6 times 16.
       V.Alignment = 16;
       V.Files[0].Attributes |= 1 << FFS_ATTRIB_DATA_ALIGNMENT_SHIFT;
     },
     NoEdit, nullptr, 3, nullptr, FALSE, nullptr},
    // The evaluator on what the reader found.
    {"a PUSH one byte short",
     [](crafted::Volume &V) { V.Files[0].Sections[0] = crafted::Expression({EFI_DEP_PUSH, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}); },
     NoEdit, nullptr, 3, nullptr, FALSE, "PUSH without a whole GUID"},
    {"a PUSH and its GUID, no END",
     [](crafted::Volume &V) { V.Files[0].Sections[0] = crafted::Expression({EFI_DEP_PUSH, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}); },
     NoEdit, nullptr, 3, nullptr, FALSE, "no END"},
    {"NOT on an empty stack",
     [](crafted::Volume &V) { V.Files[0].Sections[0] = crafted::Expression({EFI_DEP_NOT, EFI_DEP_TRUE, EFI_DEP_END}); },
     NoEdit, nullptr, 3, nullptr, FALSE, "NOT without an operand"},
    {"an empty expression", [](crafted::Volume &V) { V.Files[0].Sections[0] = crafted::Expression({}); }, NoEdit,
     nullptr, 3, nullptr, FALSE, "no END"},
};

// The case's name in failure reports and CTest's test names.
void PrintTo(const Case &Entry, std::ostream *Out) { *Out << Entry.What; }

class CraftedVolume : public testing::TestWithParam<Case> {};

TEST_P(CraftedVolume, IsReadAsTheTableSays) {
  const Case &Entry = GetParam();
  // A walk that never ends fails this case within seconds, by name.
  alarm(10);
  crafted::Volume Shape = Three();
  Entry.Shape(Shape);
  // Build has to stand between the two steps: the edits write into the built bytes, at places they
  // find through the shape's FileOffsets.
  Bytes Data = Shape.Build();
  Entry.Edit(Shape, Data);
  // Without this the reader would meet stale checksums after an edit and report those instead of
  // the fault the row is about.
  crafted::Volume::Seal(Data);
  // The file entries point into Data rather than holding copies, so Data has to live until the
  // expression has been evaluated below.
  FvVolume Read;
  const CHAR8 *Why = ReadFirmwareVolume(Data.data(), Data.size(), &Read);
  // Cancels the timer, which would otherwise run on into later cases of the same process and end
  // it there. The evaluation below runs without a time limit.
  alarm(0);
  if (Entry.VolumeWhy != nullptr) {
    ASSERT_NE(Why, nullptr) << "the volume was taken";
    EXPECT_STREQ(Why, Entry.VolumeWhy);
    return;
  }
  ASSERT_EQ(Why, nullptr) << "the volume was refused: " << Why;
  EXPECT_EQ(Read.FileCount, Entry.FileCount);
  if (Entry.Refusal == nullptr) {
    // Refusals[0] is read only when the count says there is one.
    EXPECT_EQ(Read.RefusalCount, 0u) << "refused: " << (Read.RefusalCount ? Read.Refusals[0].Why : "");
  } else {
    ASSERT_EQ(Read.RefusalCount, 1u);
    EXPECT_STREQ(Read.Refusals[0].Why, Entry.Refusal);
  }
  EXPECT_EQ(Read.WalkEnd != nullptr, Entry.WalkEnds) << (Read.WalkEnd ? Read.WalkEnd : "the walk reached the end");
  if (Entry.DepexWhy != nullptr) {
    ASSERT_GT(Read.FileCount, 0u);
    // Files[0] is the first accepted file, not always the first in the volume. The rows with a
    // DepexWhy accept all three, so here it is the file whose expression they replaced.
    DepexVerdict Verdict = EvaluateDepex(Read.Files[0].Depex, Read.Files[0].DepexSize, NothingInstalled);
    ASSERT_EQ(Verdict.Result, DepexMalformed);
    EXPECT_STREQ(Verdict.Why, Entry.DepexWhy);
  } else if (Read.FileCount > 0) {
    // True and false both pass. In rows that refuse the first file this looks at the expression of
    // the next one accepted.
    EXPECT_NE(EvaluateDepex(Read.Files[0].Depex, Read.Files[0].DepexSize, NothingInstalled).Result, DepexMalformed);
  }
}

// Turns a description into a name googletest accepts, which must be unique and made of letters,
// digits and underscores. Each run of other characters becomes one underscore, and none is left at
// either end: "a section of size 4 (a header alone)" gives a_section_of_size_4_a_header_alone. Two
// rows that differ only in punctuation would collide.
std::string CaseName(const testing::TestParamInfo<Case> &Info) {
  std::string Name;
  for (const char *C = Info.param.What; *C != '\0'; C++) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold.
    if (isalnum((unsigned char)*C)) Name += *C;
    else if (!Name.empty() && Name.back() != '_') Name += '_';
  }
  while (!Name.empty() && Name.back() == '_') Name.pop_back();
  return Name;
}

INSTANTIATE_TEST_SUITE_P(Table, CraftedVolume, testing::ValuesIn(Cases), CaseName);

}  // namespace
