// The serial EEPROM against the part models: Microwire words at both address widths (window
// and I/O port), the two-wire part, identification words, the station address by layout,
// dumps, and writes that fail.

#include "hw_access_fixture.h"

namespace qxe::test {
namespace {

// Starts a simulated adapter with a chosen EEPROM part model behind it, calls the driver's EEPROM
// and chip configuration routines, and compares the results with the model's contents and the
// recorded trace of accesses. The part kind goes to the simulator as an option and to the driver
// as adapter fields, so StartWith has to run before a test touches the model, the device or the
// adapter. A test that moves on to another part calls Restart and then StartWith again. The trace
// accumulates, so tests clear it before they judge a later step by itself.
class EepromTest : public HwAccessTest {
protected:
    // The adapter fields are set after Start and must agree with the model. The two-wire part sets
    // only EepromIsI2c; the kinds that fall to the default, None among them, get width 7.
    void StartWith(sim::EepromKind kind, std::vector<uint16_t> words = {})
    {
        sim::SpaceModelOptions options;
        options.Eeprom = kind;
        options.EepromWords = std::move(words);
        Start(sim::DeviceConfig(), options);
        switch (kind) {
        case sim::EepromKind::Microwire93C46: a->EepromAddressWidth = 6; break;
        case sim::EepromKind::TwoWire24C16: a->EepromIsI2c = 1; break;
        default: a->EepromAddressWidth = 7; break;
        }
    }

    // Call this after StartWith: it takes the port range from the running device's configuration
    // and registers it, which fills in PortOffset.
    void UsePorts()
    {
        const sim::DeviceConfig& config = Dev().Config();
        a->IoBaseAddress = config.IoBase;
        a->IoRange = config.IoLength;
        Run([&] {
            NdisMRegisterIoPortRange(&a->PortOffset, a->AdapterHandle, config.IoBase,
                                     config.IoLength);
        });
        ASSERT_NE(a->PortOffset, nullptr);
    }
};

TEST_F(EepromTest, MicrowireWordsAtBothAddressWidths)
{
    struct Case {
        sim::EepromKind kind;
        bool ports;
        ULONG word;
    };
    const Case cases[] = {
        {sim::EepromKind::Microwire93C46, false, 0x3F},
        {sim::EepromKind::Microwire93C46, true, 0x07},
        {sim::EepromKind::Microwire93C56, false, 0x7E},
        {sim::EepromKind::Microwire93C66, true, 0xC1},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << int(tc.kind) << " word " << Hex(tc.word));
        // A fresh device for each case keeps the count of two writes and the erased neighbour
        // (0xFFFF) independent of the case before.
        Restart();
        StartWith(tc.kind);
        if (tc.ports) {
            UsePorts();
        }
        models.Eeprom->SetWord(tc.word, 0xA55A);
        EXPECT_EQ(Call([&] { return HwEepromReadWord(a, tc.word); }), 0xA55A);
        EXPECT_TRUE(Call([&] { return HwEepromWriteWord(a, tc.word, 0x1234); }));
        EXPECT_EQ(models.Eeprom->Word(tc.word), 0x1234);
        EXPECT_EQ(models.Eeprom->Writes(), 2u);   // erase, then write
        EXPECT_EQ(Call([&] { return HwEepromReadWord8(a, tc.word); }), 0x1234);
        // Neighbours are untouched: the address reached the part whole.
        EXPECT_EQ(models.Eeprom->Word(tc.word - 1), 0xFFFF);
        // The trace of the path not chosen must stay empty, which proves that the whole exchange
        // went through the other one.
        EXPECT_EQ(Ops(tc.ports ? "MMIO" : "PORT").size(), 0u);
    }
}

TEST_F(EepromTest, MicrowireReadTrace)
{
    StartWith(sim::EepromKind::Microwire93C46);
    models.Eeprom->SetWord(0x05, 0x8001);
    // Bits 5-4 are set beforehand so that the first pin write can show they survive: 0x30 with
    // 0x80 and 0x08 added is 0xB8.
    Dev().PokeReg(0x50, 1, 0x30);
    EXPECT_EQ(Call([&] { return HwEepromReadWord(a, 0x05); }), 0x8001);
    EXPECT_EQ(Ops("EEPROM"), (std::vector<std::string>{"R16 0x5 0x8001"}));

    // Every pin change is written, after reading the register back. Collect the writes and
    // check the frame: select, start bit and READ (1 1 0), six address bits, 16 clocks, deselect.
    std::vector<unsigned> writes;
    size_t reads = 0;
    for (const auto& op : Ops("MMIO")) {
        // The fixed offsets rely on byte accesses: in "W8 0x50 0xb8" the address fills characters
        // 2 to 7 and the value starts at 8. A wider access such as W16 would shift the fields and
        // fail here.
        ASSERT_EQ(op.substr(2, 6), " 0x50 ") << op;      // nothing but the pin register
        if (op[0] == 'W') {
            writes.push_back(std::stoul(op.substr(8), nullptr, 16));
        } else {
            ++reads;
        }
    }
    // Select (1 write); 3 + 6 bits shifted out at 3 writes each plus one closing write per
    // call; 16 clocked reads at 2 writes each; deselect (3). Each change reads back first.
    EXPECT_EQ(writes.size(), 1u + (3 * 3 + 1) + (6 * 3 + 1) + 16 * 2 + 3);
    // The sum is 1 + 7 + 13 + 48 + 3 = 72 reads. A bit shifted out counts two reads for its three
    // writes, a bit clocked in three reads for its two writes.
    EXPECT_EQ(reads, 1u + (1 + 3 * 2) + (1 + 6 * 2) + 16 * 3 + 3);
    EXPECT_EQ(writes.front(), 0xB8u);                   // bits 5-4 kept, program mode, select
    std::vector<int> sent;                              // data-out at each rising clock edge
    unsigned clockEdges = 0;
    unsigned previous = writes.front();
    for (unsigned w : writes) {
        // A rising edge is bit 2 going from 0 to 1 while select (bit 3) is high; data-out is bit
        // 1. Only the first nine edges carry the command and address, so later ones are counted
        // but not collected.
        if ((w & 0x04) && !(previous & 0x04) && (w & 0x08)) {
            ++clockEdges;
            if (sent.size() < 9) {
                sent.push_back((w >> 1) & 1);
            }
        }
        previous = w;
    }
    // READ is 1 1 0, then address 0x05 in six bits, highest first: 0 0 0 1 0 1.
    EXPECT_EQ(sent, (std::vector<int>{1, 1, 0, 0, 0, 0, 1, 0, 1}));
    EXPECT_EQ(clockEdges, 3u + 6u + 16u);
    EXPECT_EQ(writes.back() & 0x0A, 0u);                // chip select and data-out low
}

TEST_F(EepromTest, TwoWireWordsAndAddressing)
{
    StartWith(sim::EepromKind::TwoWire24C16);
    models.Eeprom->SetWord(0x90, 0xC0DE);
    EXPECT_EQ(Call([&] { return HwEepromReadWord(a, 0x90); }), 0xC0DE);
    // Word 0x90 is byte 0x120: device 0xA2 (block 1), word address 0x20.
    EXPECT_EQ(Ops("EEPROM"), (std::vector<std::string>{"R8 0x120 0xde", "R8 0x121 0xc0"}));

    AccessLines().clear();
    EXPECT_TRUE(Call([&] { return HwEepromWriteWord(a, 0x91, 0xBEEF); }));
    // The low byte goes to the even address: word 0x91 is byte 0x122, so 0xBEEF is stored as 0xEF,
    // then 0xBE.
    EXPECT_EQ(Ops("EEPROM"), (std::vector<std::string>{"W8 0x122 0xef", "W8 0x123 0xbe"}));
    EXPECT_EQ(Call([&] { return HwEepromReadWord(a, 0x91); }), 0xBEEF);
    EXPECT_EQ(Dev().PeekReg(0xD2, 1) & 0x08, 0u);       // interface enable off afterwards

    // An odd start address and an odd length show that the byte read is not tied to words. It
    // begins at the erased high byte of word 0x8F and runs on through words 0x90 and 0x91.
    UCHAR bytes[5] = {};
    Run([&] { HwEepromI2cRead(a, 0x11F, bytes, 5); });
    const UCHAR expected[5] = {0xFF, 0xDE, 0xC0, 0xEF, 0xBE};
    EXPECT_EQ(0, memcmp(bytes, expected, 5));
}

TEST_F(EepromTest, WritesThatFailAreReported)
{
    StartWith(sim::EepromKind::Microwire93C66);
    models.Eeprom->SetNeverReady(true);
    EXPECT_FALSE(Call([&] { return HwEepromWriteWord(a, 3, 0x1111); }));

    Restart();
    StartWith(sim::EepromKind::TwoWire24C16);
    models.Eeprom->SetNoAcknowledge(true);
    EXPECT_FALSE(Call([&] { return HwEepromWriteWord(a, 3, 0x1111); }));
    EXPECT_EQ(models.Eeprom->Writes(), 0u);

    // With NoEeprom set, each routine must return its failure value (FALSE, or 0 for a word)
    // without a single access, hence the trace cleared just before.
    a->NoEeprom = 1;
    AccessLines().clear();
    EXPECT_FALSE(Call([&] { return HwEepromWriteWord(a, 3, 0x1111); }));
    EXPECT_EQ(Call([&] { return HwEepromReadWord(a, 3); }), 0);
    EXPECT_FALSE(Call([&] { return HwEepromReadMacAddress(a); }));
    EXPECT_TRUE(AccessLines().empty());
}

TEST_F(EepromTest, IdentificationWords)
{
    StartWith(sim::EepromKind::Microwire93C46, {0xC5C9, 0x1D2F});
    // Bits 3-2 are set as well as bits 5-4, so the later 0x30 shows that the pins are left low and
    // only bits 5-4 are kept.
    Dev().PokeReg(0x50, 1, 0x3C);
    USHORT word0 = 0, word1 = 0;
    EXPECT_TRUE(Call([&] { return HwEepromReadIdWords(a, &word0, &word1); }));
    EXPECT_EQ(word0, 0xC5C9);
    EXPECT_EQ(word1, 0x1D2F);
    EXPECT_EQ(Dev().PeekReg(0x50, 1), 0x30u);           // mode 00, bits 5-4 kept

    EXPECT_TRUE(Call([&] { return HwEepromWriteIdWords(a, 0, 0); }));
    // The value 7 is a marker that neither word in the part holds, so a store of the zeros would
    // show.
    word0 = word1 = 7;
    EXPECT_FALSE(Call([&] { return HwEepromReadIdWords(a, &word0, &word1); }));
    EXPECT_EQ(word0, 7);                                // not stored when both read 0
}

TEST_F(EepromTest, StationAddressByLayout)
{
    struct Case {
        UCHAR layout2, swapped;
        std::vector<uint16_t> words;
        BOOLEAN valid;
        UCHAR address[6];
    };
    // The first layout takes words 7 to 9, the second starts at word 2. Word 0x1122 gives bytes 22
    // 11, or 11 22 when swapped. A single nonzero byte is enough for a valid address; all zeros
    // and all ones are refused.
    const Case cases[] = {
        {0, 0, {0, 0, 0, 0, 0, 0, 0, 0x1122, 0x3344, 0x5566}, TRUE,
         {0x22, 0x11, 0x44, 0x33, 0x66, 0x55}},
        {0, 1, {0, 0, 0, 0, 0, 0, 0, 0x1122, 0x3344, 0x5566}, TRUE,
         {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
        {1, 0, {0, 0, 0x0100, 0, 0}, TRUE, {0x00, 0x01, 0, 0, 0, 0}},
        {1, 0, {0, 0, 0, 0, 0}, FALSE, {0, 0, 0, 0, 0, 0}},
        {1, 0, {0, 0, 0xFFFF, 0xFFFF, 0xFFFF}, FALSE, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& tc : cases) {
        Restart();
        StartWith(sim::EepromKind::Microwire93C46, tc.words);
        a->EepromMacLayout2 = tc.layout2;
        a->EepromByteSwapped = tc.swapped;
        EXPECT_EQ(Call([&] { return HwEepromReadMacAddress(a); }), tc.valid);
        EXPECT_EQ(0, memcmp(a->PermanentAddress, tc.address, 6));   // kept even when refused
    }
}

TEST_F(EepromTest, DumpsBySize)
{
    StartWith(sim::EepromKind::Microwire93C46, {0x0102, 0x0304});
    // The 0xEE fill marks bytes the dump did not write. The buffer must hold 1024 bytes even
    // though this part fills only 128.
    std::vector<UCHAR> buffer(1024, 0xEE);
    Run([&] { HwEepromDump(a, buffer.data(), 1023, FALSE); });
    EXPECT_EQ(buffer[0], 0xEE);                         // too short: nothing
    Run([&] { HwEepromDump(a, buffer.data(), 1024, FALSE); });
    EXPECT_EQ(buffer[0], 0x02);
    EXPECT_EQ(buffer[3], 0x03);
    EXPECT_EQ(buffer[127], 0xFF);                       // 64 words
    EXPECT_EQ(buffer[128], 0xEE);
    // One read per word, and the total also covers the refused dump, which therefore read nothing.
    EXPECT_EQ(Ops("EEPROM").size(), 64u);
}

TEST_F(EepromTest, ChipConfigurationBitsUnderTheUnlock)
{
    StartWith(sim::EepromKind::None);
    // All bits start set, so the result 0xDF (0xFF without 0x20) proves that only the requested
    // bit was cleared.
    Dev().PokeReg(0x53, 1, 0xFF);
    Run([&] { HwClearChipConfigBits(a, 2, 0x20); });
    EXPECT_EQ(Dev().PeekReg(0x53, 1), 0xDFu);
    // Bits 7-6 of register 0x50 must be back at 0 afterwards, so the unlock does not outlast the
    // call.
    EXPECT_EQ(Dev().PeekReg(0x50, 1) & 0xC0, 0u);
}

}  // namespace
}  // namespace qxe::test
