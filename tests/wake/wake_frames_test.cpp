// Wake-frame registers: the CRC-16 against the independent reference, each layout's register
// image of known patterns as the simulated wake logic decodes it, the layouts' odd corners, the
// raw copies of the sleep wake engine, clearing, and the diagnostic copy.

#include "wake/wake_fixture.h"

namespace qxe::test {
namespace {

// The CRC runs over the selected pattern bytes alone, and an empty selection returns 0xFFFF,
// whether the pattern is empty or its mask is zero.
TEST(WakeFrameCrc, MatchesTheReference)
{
    struct Case {
        const char* Name;
        KnownPattern P;
    };
    // Mask bit n of byte m selects pattern byte 8 * m + n, lowest bit first. 0x05 has bits 0 and 2
    // set, so it takes 'a' and 'c'; 0xA5 in mask byte 3 has bits 0, 2, 5 and 7 set, so it takes
    // bytes 24, 26, 29 and 31.
    const Case cases[] = {
        {"abc, all three", Abc()},
        {"abc, first and third", {{'a', 'b', 'c'}, {0x05}, 0x15BB}},
        {"empty pattern", {{}, {}, 0xFFFF}},
        {"no byte selected", {{'a', 'b', 'c'}, {0x00}, 0xFFFF}},
        {"frame fields", FrameFields()},
        {"100-byte ramp", Ramp100()},
        {"mask byte 3 = A5", {WakeFramePrefix(32), {0, 0, 0, 0xA5}, 0x0758}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NICWakePatternCrc16(c.P.Pattern.data(), ULONG(c.P.Pattern.size()), c.P.Mask.data(),
                                      ULONG(c.P.Mask.size())),
                  c.P.Crc)
            << c.Name;
    }
}

// The flag after the mask size picks the slot width: TRUE packs for a 128-byte slot, FALSE for a
// 64-byte one. The CRC and the mask words must be cut at the same byte, or the chip would compare
// a CRC taken over other bytes than its mask selects.
TEST(WakeFrameCrc, PackingCutsTheFrameAndTheMaskToTheSlotWidth)
{
    const KnownPattern p = Ramp100();
    USHORT crc = 0;
    ULONG words[4] = {};
    NICPackWakePattern(p.Pattern.data(), ULONG(p.Pattern.size()), p.Mask.data(), ULONG(p.Mask.size()), TRUE, &crc,
                       words);
    EXPECT_EQ(crc, 0x8B06);
    EXPECT_EQ(words[0], 0xFFFFFFFFu);
    EXPECT_EQ(words[2], 0xFFFFFFFFu);
    // Mask byte 12 covers bytes 96-103, so its upper four bits lie past the 100-byte pattern; the
    // packed word keeps them all the same.
    EXPECT_EQ(words[3], 0x000000FFu);  // mask byte 12 in the low byte of word 3

    ULONG shortWords[4] = {};
    NICPackWakePattern(p.Pattern.data(), ULONG(p.Pattern.size()), p.Mask.data(), ULONG(p.Mask.size()), FALSE, &crc,
                       shortWords);
    // The CRC now covers bytes 0-63 only, so it differs from the full one, and mask words 2 and 3
    // (bytes 64-127) must stay zero.
    EXPECT_EQ(crc, kRamp100First64Crc);
    EXPECT_EQ(shortWords[1], 0xFFFFFFFFu);
    EXPECT_EQ(shortWords[2], 0u);
    EXPECT_EQ(shortWords[3], 0u);
}

class WakeFramesTest : public WakeTest {};

// The simulated chip decodes a mask at the slot's full width, so a shorter expected mask needs
// trailing zeros before the vectors can compare equal.
Bytes Padded(const Bytes& mask, size_t n)
{
    Bytes b = mask;
    b.resize(n, 0);
    return b;
}

TEST_F(WakeFramesTest, EachLayoutHoldsTheKnownPatterns)
{
    for (const WakeChip& c : kLayouts) {
        SCOPED_TRACE("layout " + std::to_string(c.Style) + " on chip " + std::to_string(c.Chip));
        Fresh();
        const int dev = StartWake(c);
        // The order of adding fixes the slots checked below. Without a first pool they fill as 0,
        // 1, 2. With one, the 40-byte and 3-byte patterns take slots 0 and 1, and the 100-byte
        // ramp, too long for 64 bytes, goes to slot 2, the first of the second pool.
        ASSERT_EQ(AddPattern(FrameFields()), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(AddPattern(Ramp100()), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(AddPattern(Abc()), NDIS_STATUS_SUCCESS);
        Program(dev);

        // With a first pool the short patterns take its two 64-byte slots.
        struct Expect {
            ULONG Slot;
            KnownPattern P;
            size_t MaskBytes;
        };
        const bool pools = c.CrcSlots == 2;
        const Expect expected[] = {
            {0, FrameFields(), pools ? 8u : 16u},
            {pools ? 2u : 1u, Ramp100(), 16},
            {pools ? 1u : 2u, Abc(), pools ? 8u : 16u},
        };
        const auto frames = Dev(dev).WakeFrames();
        ASSERT_EQ(frames.size(), c.CrcSlots + c.PatternSlots);
        for (const auto& e : expected) {
            SCOPED_TRACE("slot " + std::to_string(e.Slot));
            EXPECT_TRUE(frames[e.Slot].Active);
            EXPECT_EQ(frames[e.Slot].Crc, e.P.Crc);
            EXPECT_EQ(frames[e.Slot].Mask, Padded(e.P.Mask, e.MaskBytes));
        }
        // Both arrangements use exactly slots 0-2, so from 3 on nothing may be armed.
        for (size_t s = 3; s < frames.size(); s++) {
            EXPECT_FALSE(frames[s].Active) << "slot " << s;
        }

        // The sleep wake engine also gets the raw bytes of slot 2 (abc).
        const ULONG abcSlot = pools ? 1 : 2;
        if (c.RawStyle == 1) {
            // Words are little-endian: 'a' (0x61) is the low byte and 'b' (0x62) the high one. For
            // slot 2 the address is 0x7800 + 0x100 = 0x7900.
            EXPECT_EQ(Ocp(0x7800 + 0x80 * abcSlot), 0x6261);
            EXPECT_EQ(Ocp(0x7802 + 0x80 * abcSlot), 0x0063);  // the odd byte alone
        } else if (c.RawStyle == 2) {
            // In this style a zero lead word opens each slot's area, so the pattern starts two
            // bytes in; for slot 2 the area begins at 0x6A00 + 0x114 = 0x6B14.
            EXPECT_EQ(Ocp(0x6A00 + 0x8A * abcSlot), 0x0000);
            EXPECT_EQ(Ocp(0x6A02 + 0x8A * abcSlot), 0x6261);
            EXPECT_EQ(Ocp(0x6A04 + 0x8A * abcSlot), 0x0063);
            EXPECT_EQ(Ocp(0x6A06 + 0x8A * abcSlot), 0x0000);
        }
    }
}

// A stored record longer than the engine's area of its slot (possible only if a bad record got
// in) must not spill into the next slot's area.
TEST_F(WakeFramesTest, RawPatternCopyStaysInsideItsSlot)
{
    struct Case {
        WakeChip Chip;
        uint32_t NextSlotArea;    // first address of slot 1's area
        uint32_t LastOwnWord;     // last word of slot 0's area
    };
    const Case cases[] = {
        {kLayouts[6], 0x7880, 0x787E},  // 0x80 bytes a slot
        {kLayouts[8], 0x6A8A, 0x6A88},  // a lead word, then 0x88 bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Chip.Chip);
        Fresh();
        const int dev = StartWake(c.Chip);
        PMP_ADAPTER a = Adapter(dev);
        // The record is built and linked by hand, so it doesn't pass through the request that adds
        // patterns. Its 4 mask bytes and 140 pattern bytes fill the 144-byte record, and the
        // pattern is longer than either area (128 or 136 bytes).
        WAKE_PATTERN_SLOT& slot = a->WakePatternSlots[0];
        slot.SlotIndex = 0;
        slot.MaskSize = 4;
        slot.PatternSize = 140;
        // The bytes run from 0x10 to 0x9F, none of them zero, so a written word can't be mistaken
        // for an empty one.
        for (ULONG i = 0; i < 144; i++) slot.MaskAndPattern[i] = UCHAR(0x10 + i);
        a->WakePatternSlotUsed[0] = 1;
        InsertTailList(&a->WakePatternList, &slot.Link);
        // The marker must be in place before programming: slot 1 is unused, so only a copy running
        // over from slot 0 could change it.
        Run([&] { HwMacOcpWrite(a, c.NextSlotArea, 0xBEEF, TRUE); });
        Program(dev);
        EXPECT_EQ(Ocp(c.NextSlotArea), 0xBEEF);
        // Shows that the copy fills its area to the end, so the marker didn't survive merely
        // because too little was copied.
        EXPECT_NE(Ocp(c.LastOwnWord), 0);
    }
}

TEST_F(WakeFramesTest, PairedCrcWordKeepsTheOtherSlotWhenOneIsRemoved)
{
    StartWake(kLayouts[1]);  // layout 2: 0xCC holds slots 4 (low) and 5 (high)
    // Differing priorities let the same pattern be stored four times, filling slots 0-3 so that
    // the next two land in the pair sharing 0xCC.
    for (uint32_t p = 1; p <= 4; p++) ASSERT_EQ(AddPattern(Abc(), p), NDIS_STATUS_SUCCESS);
    const KnownPattern firstAndThird = {{'a', 'b', 'c'}, {0x05}, 0x15BB};
    ASSERT_EQ(AddPattern(firstAndThird, 9), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(AddPattern(Abc(), 10), NDIS_STATUS_SUCCESS);
    Program();
    EXPECT_EQ(Dev().PeekReg(0xCC, 4), 0x5B8615BBu);

    ASSERT_EQ(Set(OID_PNP_REMOVE_WAKE_UP_PATTERN, PacketPattern(firstAndThird.Mask, firstAndThird.Pattern, 9)).Status,
              NDIS_STATUS_SUCCESS);
    Program();
    // Slot 4's low half goes to zero while slot 5's CRC, 0x5B86, stays in the high half.
    EXPECT_EQ(Dev().PeekReg(0xCC, 4), 0x5B860000u);
}

TEST_F(WakeFramesTest, NibbleLayoutSplitsEachMaskByte)
{
    StartWake(kLayouts[8]);  // layout 9
    // Three fillers take slots 0-2. A slot owns four bits of each mask word, so slot 3 starts at
    // bit 4 * 3 = 12.
    for (uint32_t p = 1; p <= 3; p++) ASSERT_EQ(AddPattern(Abc(), p), NDIS_STATUS_SUCCESS);
    const KnownPattern a5 = {WakeFramePrefix(32), {0, 0, 0, 0xA5}, 0x0758};
    ASSERT_EQ(AddPattern(a5), NDIS_STATUS_SUCCESS);  // slot 3
    Program();
    // Byte position 3: slot 3's nibbles at bits 12-15 of the low- and high-nibble words.
    EXPECT_EQ((ExtMac(8 * 3) >> 12) & 0xF, 0x5u);
    EXPECT_EQ((ExtMac(8 * 3 + 4) >> 12) & 0xF, 0xAu);
    EXPECT_EQ((Ocp(0x7C00 + 32 * 3) >> 12) & 0xF, 0x5u);
    EXPECT_EQ((Ocp(0x7C10 + 32 * 3) >> 12) & 0xF, 0xAu);
    EXPECT_EQ(Dev().WakeFrames()[3].Crc, 0x0758);
    // Slots 0-3 used: their free bits clear.
    EXPECT_EQ(Ocp(0xC140), 0xFFF0);
    // This word holds the free bits of slots 16-31, all still unused.
    EXPECT_EQ(Ocp(0xC142), 0xFFFF);
}

TEST_F(WakeFramesTest, ClearingLeavesNoFrameArmed)
{
    struct Reg {
        char Space;       // 'W' window, 'E' EXT_MAC, 'O' MAC OCP
        uint32_t Address;
        unsigned Bytes;
        uint32_t Value;
    };
    struct Case {
        WakeChip Chip;
        std::vector<Reg> Regs;
    };
    const Case cases[] = {
        {kLayouts[0], {{'W', 0xC4, 2, 0xABCD}, {'W', 0xCC, 2, 0xABCD}, {'W', 0x84, 4, 0}}},
        {kLayouts[1], {{'W', 0xCA, 2, 0xABCD}, {'W', 0xCC, 4, 0x1234ABCD}, {'W', 0x74, 4, 0}}},
        {kLayouts[2], {{'E', 0x80, 4, 0x1234ABCD}, {'E', 0x8C, 4, 0x1234ABCD}}},
        {kLayouts[3], {{'W', 0xC6, 2, 0xABCD}, {'E', 0x84, 4, 0x1234ABCD}}},
        {kLayouts[4], {{'W', 0xC8, 2, 0xABCD}}},
        {kLayouts[5], {{'E', 0x88, 4, 0x1234ABCD}}},
        {kLayouts[6], {{'E', 0x310, 4, 0}, {'O', 0xC140, 2, 0xFFFF}}},
        {kLayouts[7], {{'O', 0xC100, 2, 0}, {'O', 0xC142, 2, 0xFFFF}, {'O', 0x7E00, 2, 0}}},
        {kLayouts[8], {{'O', 0xC12E, 2, 0}, {'O', 0xC140, 2, 0xFFFF}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("layout " + std::to_string(c.Chip.Style));
        Fresh();
        // A recognisable value, neither zero nor a pattern's CRC: layouts 1-6 must show it in
        // their CRC registers after clearing, whole in a 32-bit register and as 0xABCD in a 16-bit
        // one.
        const int dev = StartWake(c.Chip, [](PMP_ADAPTER a) { a->HwWolCrcVal = 0x1234ABCD; });
        ASSERT_EQ(AddPattern(FrameFields()), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(AddPattern(Ramp100()), NDIS_STATUS_SUCCESS);
        Program(dev);
        Clear(dev);
        for (const auto& f : Dev(dev).WakeFrames()) {
            EXPECT_FALSE(f.Active);
        }
        if (c.Chip.Style == 5) {
            EXPECT_EQ(Dev(dev).WakeFrames()[5].Crc, 0xABCD);  // index-window CRC entry, low half
        }
        for (const auto& r : c.Regs) {
            // Bytes matters for the window alone; the two indirect helpers have fixed widths.
            const uint32_t got = r.Space == 'W'   ? Dev(dev).PeekReg(r.Address, r.Bytes)
                                 : r.Space == 'E' ? ExtMac(r.Address, dev)
                                                  : Ocp(r.Address, dev);
            EXPECT_EQ(got, r.Value) << r.Space << " 0x" << std::hex << r.Address;
        }
    }
}

TEST_F(WakeFramesTest, DiagnosticCopyCoversTheMaskRegisters)
{
    struct Case {
        WakeChip Chip;
        size_t Bytes;
        size_t Probe;          // a buffer word and where it must land
        char Space;
        uint32_t Address;
    };
    const Case cases[] = {
        {kLayouts[0], 64, 15, 'W', 0xC0},  {kLayouts[1], 96, 20, 'W', 0x18},
        {kLayouts[2], 128, 31, 'E', 0x7C}, {kLayouts[3], 112, 27, 'E', 0x2C},
        {kLayouts[4], 112, 16, 'I', 0},    {kLayouts[5], 128, 0, 'E', 0x00},
        {kLayouts[6], 128, 1, 'E', 0x04},  {kLayouts[7], 0, 0, 0, 0},
        {kLayouts[8], 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("layout " + std::to_string(c.Chip.Style));
        Fresh();
        const int dev = StartWake(c.Chip);
        PMP_ADAPTER a = Adapter(dev);
        Bytes load(256);
        // The step is odd, so all 256 byte values differ and a misplaced word shows. Word 1, for
        // example, is 0x322B241D.
        for (size_t i = 0; i < load.size(); i++) load[i] = uint8_t(i * 7 + 1);
        Bytes dump(256, 0xEE);
        Run([&] {
            NdisAcquireSpinLock(&a->PmLock);
            NICLoadWakePatternRegs(a, load.data());
            NICDumpWakePatternRegs(a, dump.data());
            NdisReleaseSpinLock(&a->PmLock);
        });
        EXPECT_TRUE(std::equal(dump.begin(), dump.begin() + c.Bytes, load.begin()));
        // The first byte past the image must keep its fill; the loaded data has no 0xEE at these
        // offsets, so one byte too many would be noticed.
        EXPECT_EQ(dump[c.Bytes], 0xEE) << "copied past the layout's registers";
        if (c.Bytes == 0) continue;
        // A round trip alone would also pass if loading and dumping shared the same wrong address,
        // so one word is looked up in the chip itself.
        uint32_t word;
        std::memcpy(&word, load.data() + 4 * c.Probe, 4);
        uint32_t got = 0;
        if (c.Space == 'W') got = Dev(dev).PeekReg(c.Address, 4);
        if (c.Space == 'E') got = ExtMac(c.Address, dev);
        if (c.Space == 'I') {
            const auto mask = Dev(dev).WakeFrames()[5].Mask;  // index entry 0 = slot 5, word 0
            std::memcpy(&got, mask.data(), 4);
        }
        EXPECT_EQ(got, word);
    }
}

}  // namespace
}  // namespace qxe::test
