// The EEPROM self-test of the diagnostic tools, as the part sees it: the address-width probe,
// word 0x2F read, overwritten with 0x5A5A, read back and written back, and the pin register
// left as the test found it. Every word the part delivers or takes is compared whole.

#include "hw_access_fixture.h"

#include "requests/diag_routines.h"

namespace qxe::test {
namespace {

class EepromSelfTestTest : public HwAccessTest {};

std::string Byte(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

// Microwire parts of both address widths (each word write is an erase, seen as 0xFFFF, and
// the write), the two-wire part (bytes, low byte first, at byte address 0x5E), and a board
// without an EEPROM, which fails the test without touching anything.
TEST_F(EepromSelfTestTest, WordRestoredAndPinsLeftAsFound)
{
    const struct {
        const char* Name;
        sim::EepromKind Kind;
        bool Present;
        uint32_t PinRegister;     // EepromCommandReg, or I2cEepromReg for the two-wire part
        uint8_t Pins;             // its contents before the test
        uint8_t Reads;            // what it reads then (a two-wire part holds data-in, bit 4, high)
        ULONG Result;
        std::vector<std::string> Part;   // what the part saw, in order
    } rows[] = {
        {"93C46", sim::EepromKind::Microwire93C46, true, 0x50, 0x30, 0x30, 1,
         {"R16 0x0 0x8129", "R16 0x2f 0x1234", "W16 0x2f 0xffff", "W16 0x2f 0x5a5a", "R16 0x2f 0x5a5a",
          "W16 0x2f 0xffff", "W16 0x2f 0x1234"}},
        {"93C66", sim::EepromKind::Microwire93C66, true, 0x50, 0x20, 0x20, 1,
         {"R16 0x0 0x8129", "R16 0x2f 0x1234", "W16 0x2f 0xffff", "W16 0x2f 0x5a5a", "R16 0x2f 0x5a5a",
          "W16 0x2f 0xffff", "W16 0x2f 0x1234"}},
        {"two-wire", sim::EepromKind::TwoWire24C16, true, 0xD2, 0x04, 0x14, 1,
         {"R8 0x5e 0x34", "R8 0x5f 0x12", "W8 0x5e 0x5a", "W8 0x5f 0x5a", "R8 0x5e 0x5a", "R8 0x5f 0x5a",
          "W8 0x5e 0x34", "W8 0x5f 0x12"}},
        {"no EEPROM", sim::EepromKind::Microwire93C46, false, 0x50, 0x30, 0x30, 2001, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        Restart();
        sim::SpaceModelOptions options;
        options.Eeprom = row.Kind;
        options.EepromWords = {0x8129};
        Start(sim::DeviceConfig(), options);
        a->EepromPresent = row.Present ? 1 : 0;
        a->EepromIsI2c = row.Kind == sim::EepromKind::TwoWire24C16 ? 1 : 0;
        a->EepromAddressWidth = row.Kind == sim::EepromKind::Microwire93C46 ? 6 : 8;
        models.Eeprom->SetWord(0x2F, 0x1234);
        Dev().PokeReg(row.PinRegister, 1, row.Pins);
        AccessLines().clear();

        EXPECT_EQ(Call([&] { return HwEepromTest(a); }), row.Result);
        EXPECT_EQ(Ops("EEPROM"), row.Part);
        EXPECT_EQ(models.Eeprom->Word(0x2F), 0x1234);
        // The pins are all the test touches (the probe's always on EepromCommandReg), and the
        // pin register of the part ends as the test found it.
        std::vector<std::string> writes;
        for (const std::string& op : Ops("MMIO")) {
            ASSERT_TRUE(op.substr(2, 6) == " 0x50 " || op.substr(2, 6) == " 0xd2 ") << op;
            if (op[0] == 'W' && std::stoul(op.substr(3, 4), nullptr, 16) == row.PinRegister) writes.push_back(op);
        }
        if (!row.Present) {
            EXPECT_TRUE(Ops("MMIO").empty());
            continue;
        }
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back(), "W8 " + Hex(row.PinRegister) + " " + Byte(row.Reads));
    }
}

}  // namespace
}  // namespace qxe::test
