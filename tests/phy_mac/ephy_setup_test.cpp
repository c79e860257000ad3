// PCIe-PHY set-up: every chip's EPHY set against a register file seeded with a pattern, with
// the expected writes worked out from the sets written in their own notation ("rN := v" writes
// v, "rN -c +s" clears c and sets s in what the register holds).

#include "phy_mac/phy_mac_fixture.h"

namespace qxe::test {
namespace {

// Runs HwEphyConfig for one chip after another on a simulated register file and compares the
// recorded EPHY writes, in order, with writes worked out from a short text notation. The device
// and the expectation start from the same values: Seed fills both, and a case's overrides replace
// the seed on both sides. Expected then replays the notation on its own copy of the registers, so
// a read-modify-write is predicted from whatever earlier steps left there. Seeding and Prepare
// must come after Start and before the trace is cleared, or the trace would hold more than the
// routine's own writes.
class EphySetupTest : public PhyMacTest {};

// Gives each register its own starting value, so a modify step that reads the wrong register
// produces a wrong result. Register 3, for example, holds 0x5AA5 ^ 0x0333 = 0x5996.
uint16_t Seed(unsigned reg) { return static_cast<uint16_t>(0x5AA5 ^ (reg * 0x0111)); }

// The writes the notation makes on a register file seeded by Seed (and the overrides).
std::vector<std::string> Expected(const std::string& text, std::map<unsigned, uint16_t> regs)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string op;
    // Steps are split at semicolons and replayed in order. An empty text runs no step and returns
    // an empty list, which is how a case says that the chip gets no EPHY write.
    while (std::getline(in, op, ';')) {
        std::istringstream words(op);
        std::string reg;
        words >> reg;
        if (reg.empty()) continue;
        // The register number is decimal after the leading letter, while the values below are
        // parsed as hexadecimal.
        const unsigned r = static_cast<unsigned>(std::stoul(reg.substr(1)));
        // A register is seeded at its first use only; later steps see the result of earlier ones.
        // "r25 +0x0200; r25 +0x0020" goes from 0x400C to 0x420C and then 0x422C, as two writes.
        // The map is passed by value, so the caller's overrides stay as they were.
        if (!regs.count(r)) regs[r] = Seed(r);
        uint16_t value = regs[r];
        std::string word;
        while (words >> word) {
            if (word == ":=") {
                words >> word;
                value = static_cast<uint16_t>(std::stoul(word, nullptr, 16));
            } else if (word[0] == '-') {
                // Words act in the order written, and one step makes a single write at its end.
                // "r12 -0x37D0 +0x0820" takes the seed 0x5669 to 0x4029 and then 0x4829, and only
                // 0x4829 is expected on the bus.
                value &= static_cast<uint16_t>(~std::stoul(word.substr(1), nullptr, 16));
            } else if (word[0] == '+') {
                value |= static_cast<uint16_t>(std::stoul(word.substr(1), nullptr, 16));
            }
        }
        regs[r] = value;
        // A write is expected even when the step leaves the value unchanged, because the seed may
        // already have the bits in the wanted state.
        out.push_back("W16 " + phymac::TraceHex(r) + " " + phymac::TraceHex(value));
    }
    return out;
}

struct EphyCase {
    const char* What;
    int Chip;
    std::function<void(PMP_ADAPTER)> Prepare;
    // Registers whose seed is replaced, both in the device and in Expected. Needed where the
    // routine decides by what a register reads.
    std::map<unsigned, uint16_t> Overrides;
    std::string Set;
};

TEST_F(EphySetupTest, EverySetAsWritten)
{
    // Sequences shared by several chips. Register 25 is changed here in four separate steps, and
    // merging them would no longer match, since each step is compared as its own write.
    const std::string set26 =
        "r7 +0x4000; r25 +0x0200; r25 +0x0020; r30 +0x2000; r3 +0x0001; r25 +0x0100; "
        "r25 +0x0004; r10 +0x0020";
    const std::string set40 = "r9 +0x0080; r25 +0x0224; r0 +0x0008; r12 -0x3DF0 +0x0200";
    const std::string set43 = "r0 -0x0008; r12 -0x37D0 +0x0820; r30 +0x0001; r25 -0x8000";
    // The two flags are set together; the cases using this helper expect an additional clearing of
    // 0x4000 in register 3 after the chip's own set.
    const auto l1 = [](PMP_ADAPTER a) { a->LinkDownL1Enabled = 1; a->L1SettingsRestore = 1; };
    // Repeated registers are deliberate: chips 19 and 20 end by writing 0x2E65 and then 0x6E65 to
    // register 1, which takes bit 14 low and high again. For chip 23, register 3 reading 0x00FB
    // removes only the register 3 write from the set.
    const EphyCase cases[] = {
        {"2", 2, {}, {}, ""},
        {"10", 10, {}, {}, "r1 := 0x1BD3"},
        {"14", 14, {}, {}, "r6 -0x0080"},
        {"15", 15, {}, {}, "r1 +0x0001; r3 -0x0400 +0x0020"},
        {"16", 16, {}, {}, "r2 -0x0400 +0x0220"},
        {"17", 17, {}, {}, ""},
        {"19", 19, {}, {},
         "r1 := 0x6E65; r2 := 0x091F; r3 := 0xC0FB; r6 := 0xAFB5; r7 := 0x0E00; r25 := 0xEC80; "
         "r1 := 0x2E65; r1 := 0x6E65"},
        {"20", 20, {}, {}, "r3 := 0xC0FB; r6 := 0xAF35; r1 := 0x2E65; r1 := 0x6E65"},
        {"21", 21, {}, {}, "r1 +0x0180; r3 -0xC022 +0x0700"},
        {"22 of the 3230 class", 22, [](PMP_ADAPTER a) { a->Is3230Class = 1; }, {},
         "r1 +0x0180; r3 -0xC022 +0x0700; r6 := 0xAF35"},
        {"22 whose register 3 reads 0x00FB", 22, [](PMP_ADAPTER a) { a->Is3230Class = 0; },
         {{3, 0x00FB}}, "r1 +0x0180"},
        {"23", 23, {}, {}, "r1 := 0x6FE5; r3 := 0x05D9; r6 := 0xAF35; r25 := 0xEC90"},
        {"23 whose register 3 reads 0x00FB", 23, {}, {{3, 0x00FB}},
         "r1 := 0x6FE5; r6 := 0xAF35; r25 := 0xEC90"},
        {"24, CLKREQ with L1, ASPM, quirk C; then the L1 tweak", 24,
         [&](PMP_ADAPTER a) {
             l1(a);
             a->ClkReqState = 1;
             a->AspmState = 3;
             a->EphyBoardQuirkC = 1;
             // Both quirks are on here, and the expected register 2 value is 0x121F, not the
             // 0x091F of the next case with quirk B alone: quirk C takes precedence.
             a->EphyBoardQuirkB = 1;
         },
         {},
         "r1 := 0x6FE5; r3 := 0x05D9; r6 := 0xAF35; r25 := 0xECFA; r16 -0x0004; r2 := 0x121F; "
         "r3 -0x4000"},
        {"24, CLKREQ without L1, ASPM, quirk B", 24,
         [](PMP_ADAPTER a) { a->ClkReqState = 1; a->AspmState = 2; a->EphyBoardQuirkB = 1; }, {},
         "r1 := 0x6FE5; r3 := 0x05D9; r6 := 0xAF35; r25 := 0xECFA; r16 +0x0004; r2 := 0x091F"},
        {"24, ASPM without quirks", 24, [](PMP_ADAPTER a) { a->ClkReqState = 0; a->AspmState = 1; }, {},
         "r1 := 0x6FE5; r3 := 0x05D9; r6 := 0xAF35; r25 := 0xECFA; r2 := 0x011F"},
        {"25 with the L1 tweak", 25, l1, {},
         "r1 := 0x6FE5; r3 := 0x0599; r6 := 0xAF25; r7 := 0x8E68; r7 +0x0020; r3 -0x4000"},
        {"27", 27, {}, {}, set26 + "; r5 +0x2000"},
        {"29", 29, {}, {}, set26 + "; r30 +0x8000; r5 +0x2000"},
        {"31", 31, {}, {}, ""},
        {"34 with an EEPROM", 34, [](PMP_ADAPTER a) { a->EepromPresent = 1; }, {},
         "r1 := 0x7C7F; r2 := 0x011F; r3 -0xFFB0 +0x05B0; r6 := 0xB271; r7 := 0xCE00"},
        {"34 without", 34, [](PMP_ADAPTER a) { a->EepromPresent = 0; }, {},
         "r1 := 0x7C7F; r2 := 0x011F; r3 -0xFFF0 +0x05F0; r6 := 0xB271; r7 := 0xCE00"},
        {"35 sub-variant 0", 35, [](PMP_ADAPTER a) { a->ChipSubVariant = 0; }, {},
         "r1 := 0x7C7D; r2 := 0x091F; r3 := 0xC5BA; r6 := 0xB279; r7 := 0xAF00; r30 := 0xB8EB"},
        {"35 sub-variant 1 with the L1 tweak", 35,
         [&](PMP_ADAPTER a) { a->ChipSubVariant = 1; l1(a); }, {},
         "r1 := 0x6C7F; r2 := 0x011F; r3 -0xFFF0 +0x01B0; r26 := 0x0546; r28 := 0x80C4; "
         "r29 := 0x78E5; r10 := 0x8100; r3 -0x4000; r29 +0x0001"},
        {"35 sub-variant 2", 35, [](PMP_ADAPTER a) { a->ChipSubVariant = 2; }, {}, ""},
        {"36", 36, {}, {},
         "r0 +0x0004; r3 := 0x856A; r6 := 0x9E24; r7 +0x2000; r10 +0x0280; r30 -0x4000; "
         "r25 := 0xFE6C; r10 +0x0040"},
        {"38 with quirk A", 38, [](PMP_ADAPTER a) { a->EphyBoardQuirkA = 1; }, {},
         "r0 -0x0200 +0x0100; r0 +0x0004; r6 -0x0002 +0x0001; r6 +0x0030; r7 +0x2000; "
         "r0 +0x0020; r3 -0x5800 +0x2000; r3 +0x0001; r1 -0x0800 +0x1000; r7 +0x4000; "
         "r30 +0x2000; r25 := 0xFE6C; r10 +0x0040; r0 -0x0020"},
        {"39", 39, {}, {},
         "r6 := 0xF020; r7 := 0x01FF; r0 := 0x5027; r1 := 0x0003; r2 := 0x2D16; r3 := 0x6D49; "
         "r8 := 0x0006; r10 := 0x00C8; " + set40},
        {"40", 40, {}, {}, set40},
        {"41", 41, {}, {}, "r6 -0x00C0; r6 +0x0020; r8 -0x0001; r8 +0x0002; " + set40},
        {"42", 42, {}, {}, set40},
        {"44", 44, {}, {}, set43},
        {"45", 45, {}, {}, "r0 +0x0008; r12 -0x3DF0 +0x0200"},
        {"46", 46, {}, {},
         set43 + "; r25 := 0x7C00; r30 := 0x20EB; r13 := 0x1666; r0 +0x0080; r6 := 0xF050"},
        {"47", 47, {}, {}, "r1 +0x0001; r2 -0x0800 +0x1000; r3 +0x0042; r6 -0x0080; r7 +0x2000"},
        {"48", 48, {}, {}, ""},
        {"52", 52, {}, {}, ""},
        {"54", 54, {}, {}, "r11 +0x0048; r25 -0x0020 +0x0050; r12 -0x0100 +0x0020; r16 -0x0004"},
        {"55", 55, {}, {}, "r0 := 0x10AB; r6 := 0xF030; r8 := 0x2006; r13 := 0x1666; r12 -0x3FF0"},
        {"56", 56, {}, {}, "r0 := 0x10A3; r25 := 0xFC00; r30 := 0x20EA"},
        {"57", 57, {}, {}, "r0 := 0x10A3; r25 := 0x7C00; r30 := 0x20EB; r13 := 0x1666"},
        {"58", 58, {}, {},
         "r6 -0x00C0; r6 +0x0020; r15 := 0x5200; r30 +0x4000; r25 +0x0224; r0 +0x0008; "
         "r12 -0x3DF0 +0x0200"},
        {"59", 59, {}, {},
         set43 + "; r25 -0x0021; r30 +0x2000; r13 -0x0100; r13 +0x0200; r0 +0x0080; r6 +0x0010"},
        {"60", 60, {}, {}, "r25 := 0xFF64"},
        {"62", 62, {}, {},
         "r30 -0x0800; r30 +0x0001; r29 +0x0800; r5 := 0x2089; r6 := 0x5881; r4 := 0x154A; "
         "r1 := 0x068B"},
    };
    for (const EphyCase& tc : cases) {
        SCOPED_TRACE(tc.What);
        Start(tc.Chip);
        // Seeding needs the concrete register file type. The assertion ends the test before a null
        // pointer could be used.
        auto* ephy = dynamic_cast<sim::PlainSpace*>(Dev().GetSpace(sim::Space::Ephy));
        ASSERT_NE(ephy, nullptr);
        for (unsigned r = 0; r < 32; ++r) {
            ephy->Set(r, tc.Overrides.count(r) ? tc.Overrides.at(r) : Seed(r));
        }
        // Many cases have no preparation, and calling an empty std::function would throw.
        if (tc.Prepare) tc.Prepare(a);
        AccessLines().clear();
        Run([&] { HwEphyConfig(a); });
        // The lists are compared whole, so a missing, additional or reordered write fails the
        // case.
        EXPECT_EQ(Writes("EPHY"), Expected(tc.Set, tc.Overrides));
        FreeAdapter(a);
        a = nullptr;
        ResetHost();
    }
}

TEST_F(EphySetupTest, UnknownChipTouchesNothing)
{
    Start(0);
    // The L1 flags are on to show that the tweak is not applied to an unknown chip either. The
    // whole access trace must be empty, not just the EPHY writes.
    a->LinkDownL1Enabled = 1;
    a->L1SettingsRestore = 1;
    Run([&] { HwEphyConfig(a); });
    EXPECT_TRUE(AccessLines().empty());
}

}  // namespace
}  // namespace qxe::test
