// The PHY patch version marker per chip: the version each chip's image carries, where the
// marker lies, the accesses that write and read it, and the patch taken as present only when
// the word read back equals that chip's version.
#include "phy_patch/phy_patch_fixture.h"

namespace qxe::test {
namespace {

enum class Marker { None, Page5At8B60, Page5At8B30, Sram801E };

struct MarkerRow {
    int Chip;
    USHORT Version;   // 0: the chip carries none
    Marker Where;
};

const MarkerRow MarkerRows[] = {
    {36, 0x0057, Marker::Page5At8B60}, {37, 0x0057, Marker::Page5At8B60}, {38, 0x0057, Marker::Page5At8B60},
    {39, 0x0055, Marker::Page5At8B30}, {40, 0x0055, Marker::Page5At8B30}, {41, 0x0044, Marker::Page5At8B30},
    {42, 0x0044, Marker::Page5At8B30}, {58, 0x0044, Marker::Page5At8B30}, {43, 0x0042, Marker::Sram801E},
    {46, 0x0001, Marker::Sram801E},    {55, 0x0015, Marker::Sram801E},    {56, 0x0015, Marker::Sram801E},
    {57, 0x0015, Marker::Sram801E},    {59, 0x0012, Marker::Sram801E},    {61, 0x0018, Marker::Sram801E},
    {62, 0x0018, Marker::Sram801E},    {32, 0x0000, Marker::None},        {60, 0x0000, Marker::None},
};

class PhyPatchMarkerTest : public PhyPatchTest {
protected:
    void SetMarker(const MarkerRow& row, USHORT word)
    {
        switch (row.Where) {
        case Marker::Page5At8B60: models.Phy->SetRam(sim::PhyModel::kRamPage5, 0x8B60, word); break;
        case Marker::Page5At8B30: models.Phy->SetRam(sim::PhyModel::kRamPage5, 0x8B30, word); break;
        case Marker::Sram801E: models.Phy->SetRam(sim::PhyModel::kRamPageA43, 0x801E, word); break;
        case Marker::None: break;
        }
    }
    // Page select, address write and the data register (written, or read: "?").
    static Strings Access(const MarkerRow& row, const std::string& data)
    {
        switch (row.Where) {
        case Marker::Page5At8B60: return {"page=0x5", "p0x5:5=0x8b60", "p0x5:6" + data};
        case Marker::Page5At8B30: return {"page=0x5", "p0x5:5=0x8b30", "p0x5:6" + data};
        case Marker::Sram801E: return {"page=0xa43", "p0xa43:19=0x801e", "p0xa43:20" + data};
        case Marker::None: break;
        }
        return {};
    }
};

TEST_F(PhyPatchMarkerTest, MarkerWrittenAndComparedWithTheChipsVersion)
{
    for (const MarkerRow& row : MarkerRows) {
        SCOPED_TRACE(row.Chip);
        StartClause22(row.Chip);
        ASSERT_EQ(a->PhyPatchEnabled, 1);
        EXPECT_EQ(a->PhyPatchVersion, row.Version);

        // Written: the version into the marker, then page 0 (twice: the marker's own close and
        // the routine's last step).
        AccessLines().clear();
        Run([&] { HwPhyPatchWriteVersion(a); });
        Strings want = Access(row, "=" + phymac::TraceHex(row.Version));
        if (row.Where != Marker::None) want.push_back("page=0x0");
        want.push_back("page=0x0");
        EXPECT_EQ(PhyAccesses(), want);
        EXPECT_EQ(a->PhyPatchVersionCurrent, row.Version);

        // Read back: equal to the chip's version, another chip's version, and one bit off.
        struct Read {
            USHORT Word;
            UCHAR Loaded;
        };
        const Read reads[] = {{row.Version, row.Where != Marker::None},
                              {static_cast<USHORT>(row.Version == 0x0044 ? 0x0055 : 0x0044), 0},
                              {static_cast<USHORT>(row.Version ^ 0x0100), 0}};
        for (const Read& r : reads) {
            SCOPED_TRACE(r.Word);
            SetMarker(row, r.Word);
            a->PhyPatchLoaded = 1;
            AccessLines().clear();
            Run([&] { HwPhyCheckPatchVersion(a); });
            want = Access(row, "?");
            if (row.Where != Marker::None) {
                want.push_back("page=0x0");
                EXPECT_EQ(a->PhyPatchVersionCurrent, r.Word);
            }
            EXPECT_EQ(PhyAccesses(), want);
            EXPECT_EQ(a->PhyPatchLoaded, r.Loaded);
        }
        Next();
    }
}

}  // namespace
}  // namespace qxe::test
