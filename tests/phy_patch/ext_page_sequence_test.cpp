// The extended-page PHY downloads (ChipType 36-42, 58) checked whole: every page select,
// register write and register read of each image, in order, against the sequence typed from
// the hardware description (ext_page_sequences.inc). A wrong value, a dropped, extra or swapped
// step and a wrong row all fail the same comparison.
#include "phy_patch/phy_patch_fixture.h"
#include "support/write_sequence.h"

namespace qxe::test {
namespace {

#include "phy_patch/ext_page_sequences.inc"

using Routine = BOOLEAN (*)(PMP_ADAPTER);
using Builder = Strings (*)(const ExtOptions&);

struct ExtRow {
    const char* Name;
    int Chip;
    Routine Image;
    Builder Sequence;
    ExtOptions Options;
    uint16_t Reg23;      // extended page 0x23 register 23 before the download
    size_t Writes;       // write steps the description counts for this path
    size_t Reads;        // read steps
};

Strings Chip38A(const ExtOptions& o) { return Chip38(o, true); }
Strings Chip38B(const ExtOptions& o) { return Chip38(o, false); }
Strings Chip41(const ExtOptions& o) { return Chip41Or58(o, false); }
Strings Chip58(const ExtOptions& o) { return Chip41Or58(o, true); }

const ExtOptions Plain{};
const ExtOptions Quirk{true, false, false};
const ExtOptions Optimize{false, true, false};

const ExtRow Rows[] = {
    {"36", 36, HwPhyPatchQX5200N1, Chip36, Plain, 0, 2383, 0},
    {"37", 37, HwPhyPatchQX5200N2, Chip37, Plain, 0, 1332, 9},
    {"37 tail quirk", 37, HwPhyPatchQX5200N2, Chip37, Quirk, 0, 1332, 9},
    // The step list gives 1,371 writes without the ten recovery writes; the summary count of
    // 1,382 with them is one more than the steps it sums.
    {"38 A", 38, HwPhyPatchQX5200N3A, Chip38A, Plain, 0, 1371, 12},
    {"38 B", 38, HwPhyPatchQX5200N3B, Chip38B, Quirk, 0, 1319, 9},
    // 2,499 write steps, 13 of them conditional: the acknowledgement write taken, the twelve
    // recovery writes not.
    {"39", 39, HwPhyPatchQX5200R1, Chip39, Plain, 0x0000, 2487, 12},
    {"40", 40, HwPhyPatchQX5200R2, Chip40, Plain, 0x0024, 922, 7},
    {"40 optimized, tail quirk", 40, HwPhyPatchQX5200R2, Chip40, {true, true, false}, 0x0024, 930, 7},
    {"41", 41, HwPhyPatchQX5200RKA1, Chip41, Plain, 0x0005, 847, 7},
    {"41 tail quirk", 41, HwPhyPatchQX5200RKA1, Chip41, Quirk, 0x0005, 847, 7},
    {"42", 42, HwPhyPatchQX5200RKA2, Chip42, Plain, 0x0005, 310, 5},
    {"58", 58, HwPhyPatchQX5410, Chip58, Plain, 0x0005, 534, 7},
};

class ExtPageSequenceTest : public PhyPatchTest {
protected:
    // The chip on the clause-22 door, its PHY answering as that chip's does, the registers the
    // images read preset (ext_page_sequences.inc lists them).
    void StartRow(const ExtRow& row)
    {
        StartClause22(row.Chip);
        Patch().AnswerAsChip(row.Chip);
        a->PhyPatchTailQuirk = row.Options.Quirk;
        a->PhyPatchOptimize = row.Options.Optimize;
        a->GreenEthernetV2Supported = row.Options.Green;
        a->GreenEthernetV2On = row.Options.Green;
        a->ForceMode = 0;
        models.Phy->Set(0, 21, 0x1F06);
        models.Phy->Set(2, 8, 0x00F0);
        models.Phy->Set(5, 0, 0x0F0E);
        models.Phy->Set(5, 1, row.Options.Green ? 0x0140 : 0x0340);
        models.Phy->Set(3, 16, 0x1634);
        models.Phy->Set(3, 25, 0x0F01);
        models.Phy->SetRam(sim::PhyModel::kRamPage5, 0xE142, 0x0100);
        models.Phy->SetRam(sim::PhyModel::kRamPage5, 0xE140, 0x0200);
        Patch().SetExtRegister(0x20, 27, 0x0003);
        Patch().SetExtRegister(0x28, 25, 0x0005);
        Patch().SetExtRegister(0x23, 23, row.Reg23);
        AccessLines().clear();
    }

    static size_t Count(const Strings& lines, bool reads)
    {
        size_t n = 0;
        for (const std::string& l : lines) n += (l.back() == '?') == reads;
        return n;
    }
};

TEST_F(ExtPageSequenceTest, EveryAccessOfEachImageInOrder)
{
    for (const ExtRow& row : Rows) {
        SCOPED_TRACE(row.Name);
        const Strings want = row.Sequence(row.Options);
        // The typed sequence itself against the description's step counts.
        EXPECT_EQ(Count(want, false), row.Writes);
        EXPECT_EQ(Count(want, true), row.Reads);
        StartRow(row);
        EXPECT_TRUE(Call([&] { return row.Image(a); }));
        EXPECT_TRUE(SameWrites(PhyAccesses(), want));
        EXPECT_EQ(models.Phy->Page(), 0);
        Next();
    }
}

TEST_F(ExtPageSequenceTest, GreenStepOnInsideTheDownload)
{
    // The newer-PHY Green Ethernet switch on: its accesses sit at the image's Green step (after
    // the page-3 writes, before the restart on 41 and 58; between the page-3 write and extended
    // page 0x42 on 40; before the closing release step on 39), and the feature bit follows.
    const ExtOptions green{false, false, true};
    const ExtRow greenRows[] = {
        {"39 green", 39, HwPhyPatchQX5200R1, Chip39, green, 0x0000, 2487, 12},
        {"40 green", 40, HwPhyPatchQX5200R2, Chip40, green, 0x0024, 922, 7},
        {"42 green", 42, HwPhyPatchQX5200RKA2, Chip42, green, 0x0005, 310, 5},
        {"58 green", 58, HwPhyPatchQX5410, Chip58, green, 0x0005, 534, 7},
    };
    for (const ExtRow& row : greenRows) {
        SCOPED_TRACE(row.Name);
        StartRow(row);
        a->FeaturesOnMask = 0;
        EXPECT_TRUE(Call([&] { return row.Image(a); }));
        EXPECT_TRUE(SameWrites(PhyAccesses(), row.Sequence(row.Options)));
        EXPECT_EQ(a->FeaturesOnMask & 0x200000, 0x200000u);
        Next();
    }
}

}  // namespace
}  // namespace qxe::test
