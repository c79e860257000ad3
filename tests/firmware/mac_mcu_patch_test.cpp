// The MAC microcontroller's run-time patch: per chip the clear step, the code, the switch and
// the breakpoints in their order, "HwBpMask", the PC-maker pre-steps, and the reload that
// start-up and the return to D0 run.
#include <phy_patch_model.h>

#include "firmware/mac_mcu_patch.h"
#include "firmware/mcu_images.h"
#include "miniport/outside_calls.h"
#include "phy_mac/phy_mac_fixture.h"
#include "startup/startup_fixture.h"

namespace qxe::test {
namespace {

using OcpWrites = std::vector<std::pair<uint32_t, uint16_t>>;

struct Bp {
    uint32_t Reg;
    uint16_t Value;
};

struct RuntimeCase {
    int Chip;
    uint32_t CodeWords;
    uint32_t LastCodeAddress;
    std::vector<Bp> Breakpoints;
};

// Per chip: code words, last code address and breakpoint registers, with HwBpMask 0.
const RuntimeCase Runtime[] = {
    {43, 201, 0xF990, {{0xFC28, 0x0075}, {0xFC2A, 0x02B1}, {0xFC2C, 0x0991}, {0xFC2E, 0x059B},
                       {0xFC30, 0x0659}, {0xFC32, 0x0000}, {0xFC34, 0x02C7}, {0xFC36, 0x0279}}},
    {45, 111, 0xF8DC, {{0xFC28, 0x0493}, {0xFC2A, 0x0205}, {0xFC2C, 0x0589}, {0xFC2E, 0x0647},
                       {0xFC30, 0x0000}, {0xFC32, 0x0215}, {0xFC34, 0x0285}}},
    {46, 131, 0xF904, {{0xFC2A, 0x0A2F}, {0xFC2C, 0x0297}, {0xFC2E, 0x0A61}, {0xFC30, 0x00A9},
                       {0xFC32, 0x012D}}},
    {56, 235, 0xF9D4, {{0xFC28, 0x2549}, {0xFC2A, 0x06A5}, {0xFC2C, 0x0763}}},
    {57, 45, 0xF858, {{0xFC28, 0x0BB3}}},
    {59, 111, 0xF8DC, {{0xFC2A, 0x0743}, {0xFC2C, 0x0801}, {0xFC2E, 0x0BE9}, {0xFC30, 0x02FD},
                       {0xFC32, 0x0C25}, {0xFC34, 0x00A9}, {0xFC36, 0x012D}}},
    {61, 129, 0xF900, {{0xFC28, 0x00E2}, {0xFC2A, 0x0210}, {0xFC2C, 0x1A04}, {0xFC2E, 0x0B26},
                       {0xFC30, 0x0F02}, {0xFC32, 0x0CA0}, {0xFC38, 0x003F}}},
    {62, 129, 0xF900, {{0xFC28, 0x00E2}, {0xFC2A, 0x0210}, {0xFC2C, 0x1A04}, {0xFC2E, 0x0B26},
                       {0xFC30, 0x0F02}, {0xFC32, 0x0CA0}, {0xFC38, 0x003F}}},
};

class MacMcuPatchTest : public PhyMacTest {
protected:
    sim::MacMcuModel& Mcu() { return *models.MacMcu; }

    OcpWrites Load(BOOLEAN takeLock = FALSE, KIRQL irql = PASSIVE_LEVEL)
    {
        Mcu().ClearWrites();
        Run([&] { HwLoadMacMcuPatch(a, takeLock); }, irql);
        return Seen();
    }

    OcpWrites Seen()
    {
        OcpWrites out;
        for (const auto& w : Mcu().Writes()) out.emplace_back(w.Address, w.Value);
        return out;
    }

    // The whole load of an enable-register patch as the step list gives it; the code words are
    // the image's.
    static OcpWrites Expected(const RuntimeCase& c, const IMAGE_WORDS& code)
    {
        OcpWrites w;
        if (c.Chip == 43) {
            w = {{0xE43C, 0}, {0xE43E, 0}, {0xE434, 0x0004}, {0xE43C, 0x0004}};
        }
        for (uint32_t r = 0xFC28; r <= 0xFC36; r += 2) w.emplace_back(r, 0);
        w.emplace_back(0xFC26, 0);
        for (uint32_t i = 0; i < c.CodeWords; ++i) w.emplace_back(0xF800 + 2 * i, code.Words[i]);
        if (c.Chip == 43) w.emplace_back(0xDE30, 0x0080);
        w.emplace_back(0xFC26, 0x8000);
        for (const Bp& bp : c.Breakpoints) w.emplace_back(bp.Reg, bp.Value);
        return w;
    }

    static const IMAGE_WORDS& CodeOf(int chip)
    {
        switch (chip) {
        case 43: return McuRuntime43;
        case 45: return McuRuntime45;
        case 46: return McuRuntime46;
        case 56: return McuRuntime56;
        case 57: return McuRuntime57;
        case 59: return McuRuntime59;
        default: return McuRuntime61;
        }
    }

    void Next()
    {
        FreeAdapter(a);
        a = nullptr;
        ResetHost();
    }
};

TEST_F(MacMcuPatchTest, RuntimePatchPerChip)
{
    for (const RuntimeCase& c : Runtime) {
        SCOPED_TRACE(c.Chip);
        Start(c.Chip);
        ASSERT_EQ(a->SkipMacMcuPatch, 0);
        const IMAGE_WORDS& code = CodeOf(c.Chip);
        ASSERT_EQ(code.Count, c.CodeWords);
        EXPECT_EQ(0xF800 + 2 * (code.Count - 1), c.LastCodeAddress);
        EXPECT_EQ(Load(), Expected(c, code));
        EXPECT_TRUE(Mcu().PatchOn());
        // The same under the locks at dispatch level.
        EXPECT_EQ(Load(TRUE, DISPATCH_LEVEL), Expected(c, code));
        Next();
    }
}

TEST_F(MacMcuPatchTest, BreakpointMask)
{
    // All eight breakpoints of ChipType 43 suppressed: code and switch still written.
    Start(43, {}, {{"HwBpMask", 0xFFFFFFFF}});
    OcpWrites w = Load();
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.back(), std::make_pair(uint32_t{0xFC26}, uint16_t{0x8000}));
    Next();

    // Bit n suppresses breakpoint n; bit 7 on ChipType 59 takes 0xFC36 away.
    Start(59, {}, {{"HwBpMask", 0x80}});
    w = Load();
    EXPECT_EQ(w.back(), std::make_pair(uint32_t{0xFC34}, uint16_t{0x00A9}));
    Next();

    // Bit 0 on ChipType 46 and 59 changes nothing: 0xFC28 is not part of their patch.
    for (int chip : {46, 59}) {
        Start(chip);
        const OcpWrites plain = Load();
        Next();
        Start(chip, {}, {{"HwBpMask", 1}});
        EXPECT_EQ(Load(), plain) << chip;
        Next();
    }

    // ChipType 61 and 62: the six registers always, then the enable register masked.
    struct EnableCase {
        int Chip;
        UCHAR Variant;
        uint32_t Mask;
        uint16_t Enable;
    };
    const EnableCase cases[] = {
        {61, 0, 0, 0x003F},          {61, 1, 0, 0x0033},         {61, 1, 1, 0x0032},
        {61, 1, 0xFFFFFFC0, 0x0033}, {62, 0, 0x0000FF00, 0x003F}, {62, 0, 0x21, 0x001E},
    };
    for (const EnableCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Chip) + " mask " + std::to_string(c.Mask));
        Start(c.Chip, {}, {{"HwBpMask", c.Mask}});
        a->VariantMarkers[VariantExtMacE6Is10T] = c.Variant;
        w = Load();
        ASSERT_GE(w.size(), 7u);
        const OcpWrites tail(w.end() - 7, w.end());
        EXPECT_EQ(tail, (OcpWrites{{0xFC28, 0x00E2}, {0xFC2A, 0x0210}, {0xFC2C, 0x1A04}, {0xFC2E, 0x0B26},
                                {0xFC30, 0x0F02}, {0xFC32, 0x0CA0}, {0xFC38, c.Enable}}));
        Next();
    }
}

TEST_F(MacMcuPatchTest, ChipsWithoutRuntimePatchAndTheSkipFlag)
{
    // Chips outside the list: nothing, not even the clear step.
    for (int chip : {44, 55, 60, 42, 58}) {
        Start(chip);
        EXPECT_TRUE(Load().empty()) << chip;
        Next();
    }
    // "HwOptionV2" bit 7 sets SkipMacMcuPatch: no clear, no code, no switch.
    Start(43, {}, {{"HwOptionV2", 0x80}});
    ASSERT_EQ(a->SkipMacMcuPatch, 1);
    EXPECT_TRUE(Load().empty());
    Next();
    // Bit 6 wins over bit 7.
    Start(43, {}, {{"HwOptionV2", 0xC0}});
    EXPECT_EQ(a->SkipMacMcuPatch, 0);
    EXPECT_FALSE(Load().empty());
    Next();
}

TEST_F(MacMcuPatchTest, PcMakerEngineCodeBeforeThePatch)
{
    // The engine code in the base-register form: raw stores from 0x3000, then the base and hook
    // registers of the chip. They reach the chip even where the write-block mask bit 11 stops
    // the MAC OCP accessor, and with SkipMacMcuPatch set.
    struct Case {
        const char* What;
        int Chip;
        UCHAR KeepAlive;
        UCHAR Zlk;
        uint32_t Words;
        uint16_t First;
        OcpWrites Hooks;
    };
    const OcpWrites hooks42 = {{0xFC2E, 0x3000}, {0xFC26, 0x112B}, {0xFC28, 0x0203}, {0xFC2A, 0x107D},
                            {0xFC2C, 0x142D}};
    const Case cases[] = {
        {"42 keep-alive type 1", 42, 1, 0, 323, 0xE13F, hooks42},
        {"58 keep-alive type 2", 58, 2, 0, 510, 0xE1F6,
         {{0xFC2E, 0x3000}, {0xFC26, 0x1431}, {0xFC28, 0x01DF}, {0xFC2A, 0x0061}, {0xFC2C, 0x10BF}}},
        {"42 ZLK type 1", 42, 0, 1, 379, 0xE177, hooks42},
    };
    for (const Case& c : cases) {
        for (uint32_t paraMask : {0u, 0x800u}) {
            SCOPED_TRACE(std::string(c.What) + (paraMask ? " with the write block" : ""));
            Start(c.Chip, {}, {{"HwParaMask", paraMask}, {"HwOptionV2", 0x80}});
            a->KeepAliveOffloadStyle = c.KeepAlive;
            a->ZlkOffloadStyle = c.Zlk;
            const OcpWrites w = Load(TRUE);
            ASSERT_EQ(w.size(), c.Words + 5);
            for (uint32_t i = 0; i < c.Words; ++i) EXPECT_EQ(w[i].first, 0x3000 + 2 * i);
            EXPECT_EQ(w[0].second, c.First);
            EXPECT_EQ(OcpWrites(w.end() - 5, w.end()), c.Hooks);
            Next();
        }
    }
    // The write block stops every write of the enable-register patch.
    Start(43, {}, {{"HwParaMask", 0x800}});
    EXPECT_TRUE(Load().empty());
    Next();
}

TEST_F(MacMcuPatchTest, ReloadedWhenTheChipComesBackToD0)
{
    // The return to D0 takes the sleep engines back and reloads the patch, with the locks.
    Start(46);
    Load();
    models.MacOcp->Set(0xFC26, 0);
    models.MacOcp->Set(0xFC2A, 0);
    EXPECT_FALSE(Mcu().PatchOn());
    Mcu().ClearWrites();
    Run([&] { HwExitSleepOffload(a, TRUE); });
    EXPECT_TRUE(Mcu().PatchOn());
    EXPECT_EQ(Mcu().Breakpoint(1), 0x0A2F);
    // The sleep engines' own clears come first; the patch load ends the exit.
    const OcpWrites seen = Seen();
    const OcpWrites expected = Expected(Runtime[2], McuRuntime46);
    ASSERT_GE(seen.size(), expected.size());
    EXPECT_EQ(OcpWrites(seen.end() - static_cast<std::ptrdiff_t>(expected.size()), seen.end()), expected);
    Next();
}

// Start-up over every chip that carries a run-time patch: the PHY patch with its marker and
// the MAC microcontroller patch with its code words, as the model saw them.
class PatchStartupTest : public StartupTest {};

TEST_F(PatchStartupTest, EveryChipLoadsItsPatchesAtStartUp)
{
    struct Case {
        int Chip;
        uint16_t PhyMarker;     // 0: the chip has no SRAM marker
        unsigned PhyRequests;   // patch requests the PHY saw (the advanced-EEE switch at start-up
                                // raises one more on 46, 59, 61 and 62 to hold the PHY's MCU)
        unsigned McuWords;      // MAC microcontroller code words from 0xF800
    };
    // ChipType 45 has neither a PHY image nor a marker: its patch step only passes the
    // dispatcher and is recorded as done.
    const Case cases[] = {
        {43, 0x0042, 3, 201}, {45, 0, 0, 111},      {46, 0x0001, 2, 131}, {55, 0x0015, 1, 0},
        {56, 0x0015, 0, 235}, {57, 0x0015, 0, 45}, {59, 0x0012, 2, 111}, {61, 0x0018, 2, 129},
        {62, 0x0018, 2, 129},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Chip);
        const int device = AddChip(c.Chip);
        sim::SpaceModels* models = Host().SpaceModelsOf(device);
        ASSERT_NE(models, nullptr);
        ASSERT_EQ(Start(device), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(models->PhyPatch->SramMarker(), c.PhyMarker);
        EXPECT_EQ(models->PhyPatch->Raises(), c.PhyRequests);
        EXPECT_FALSE(models->PhyPatch->RequestRaised());
        EXPECT_EQ(AdapterOf(device)->PhyPatchLoaded, 1);
        unsigned code = 0;
        for (const auto& w : models->MacMcu->Writes()) code += w.Address >= 0xF800 && w.Address < 0xFC00;
        EXPECT_EQ(code, c.McuWords);
        EXPECT_EQ(models->MacMcu->PatchOn(), c.McuWords != 0);
        FreshHost();
    }
}

}  // namespace
}  // namespace qxe::test
