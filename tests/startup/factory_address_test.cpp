// The station address start-up takes from where the board keeps it (the EXT_MAC copy on the
// chips that have one, else the EEPROM at word 2 or 7, else the ID registers), as the address
// queries report it and as the wire sees it: a frame from the partner to that address is
// indicated, one to another board's address is not. Each board of a run has its own.

#include <array>

#include "life/life_fixture.h"
#include "startup/startup_fixture.h"
#include "support/sim_seed.h"

#include <qxe_spaces.h>

namespace qxe::test {
namespace {

using Address = std::array<uint8_t, 6>;

class FactoryAddressTest : public LifeTest {
protected:
    Address Queried(NDIS_OID oid)
    {
        const auto r = H().Query(Device(), oid, 6);
        EXPECT_EQ(r.Status, NDIS_STATUS_SUCCESS);
        Address address{};
        if (r.Data.size() >= 6) std::copy(r.Data.begin(), r.Data.begin() + 6, address.begin());
        return address;
    }

    // Whether a frame from the partner to `destination` is indicated.
    bool AnswersTo(const Address& destination)
    {
        const size_t before = H().Received().size();
        Dev().Partner().Send({FrameTo(destination.data(), 100, 7)});
        H().AdvanceTime(2000);
        const auto& received = H().Received();
        for (size_t i = before; i < received.size(); i++) {
            if (std::equal(destination.begin(), destination.end(), received[i].Data.begin())) return true;
        }
        return false;
    }
};

struct FactoryRow {
    const char* Name;
    int Chip;
    Address Expected;
};

// The model's factory addresses: 02-51-58, TCR bits 24-31, bits 20-23 in the high nibble, the
// board (0 here).
const FactoryRow kFactoryRows[] = {
    {"PCI part, EEPROM word 7", 2, {0x02, 0x51, 0x58, 0x00, 0x80, 0x00}},
    {"fast Ethernet part whose EEPROM a strap announces", 23, {0x02, 0x51, 0x58, 0x34, 0xD0, 0x00}},
    {"last EEPROM word 7 part before word 2", 38, {0x02, 0x51, 0x58, 0x2C, 0x20, 0x00}},
    {"EEPROM word 2", 40, {0x02, 0x51, 0x58, 0x2C, 0x90, 0x00}},
    {"first EXT_MAC copy", 41, {0x02, 0x51, 0x58, 0x48, 0x00, 0x00}},
    {"management firmware part, EEPROM word 7", 54, {0x02, 0x51, 0x58, 0x28, 0xB0, 0x00}},
    {"newest part, EXT_MAC copy", 62, {0x02, 0x51, 0x58, 0x54, 0x10, 0x00}},
};

TEST_F(FactoryAddressTest, ReportedAndAnsweredOnEveryGeneration)
{
    EachRow(kFactoryRows, [&](const FactoryRow& row) {
        LifeOptions options;
        options.Chip = row.Chip;
        ASSERT_NE(Start(options), nullptr);
        EXPECT_EQ(Queried(OID_802_3_PERMANENT_ADDRESS), row.Expected);
        EXPECT_EQ(Queried(OID_802_3_CURRENT_ADDRESS), row.Expected);
        Address nextBoard = row.Expected;
        nextBoard[5] = 0x01;
        EXPECT_FALSE(AnswersTo(nextBoard));
        EXPECT_TRUE(AnswersTo(row.Expected));
    });
}

// Each place holds an address of its own, every byte told apart, so that the place read and
// the byte order show in what is reported and answered.
const Address kIdRegisters = {0x02, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
const Address kExtMac = {0x06, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
const Address kEepromWord2 = {0x0A, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5};
const Address kEepromWord7 = {0x0E, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5};
const Address kZeros = {};
const Address kOnes = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

struct SourceRow {
    const char* Name;
    int Chip;
    Address ExtMac;
    Address Word2;
    bool Signature;       // EEPROM words 0-1 hold the maker's identification
    Address Expected;
};

const SourceRow kSourceRows[] = {
    {"EEPROM word 7", 38, kExtMac, kEepromWord2, true, kEepromWord7},
    {"EEPROM word 7 behind the strap", 23, kExtMac, kEepromWord2, true, kEepromWord7},
    {"EEPROM word 2", 40, kExtMac, kEepromWord2, true, kEepromWord2},
    {"EEPROM without its identification", 40, kExtMac, kEepromWord2, false, kIdRegisters},
    {"EEPROM address erased", 40, kExtMac, kOnes, true, kIdRegisters},
    {"EXT_MAC copy", 46, kExtMac, kEepromWord2, true, kExtMac},
    {"EXT_MAC copy of zeros", 62, kZeros, kEepromWord2, true, kIdRegisters},
    {"EXT_MAC copy of all ones", 62, kOnes, kEepromWord2, true, kIdRegisters},
};

TEST_F(FactoryAddressTest, TakenFromWhereTheChipKeepsItInItsByteOrder)
{
    EachRow(kSourceRows, [&](const SourceRow& row) {
        LifeOptions options;
        options.Chip = row.Chip;
        options.BeforeStart = [&](int device) {
            sim::Device& dev = H().Device(device);
            const auto low = [](const Address& a) {
                return uint32_t(a[0] | a[1] << 8 | a[2] << 16 | uint32_t(a[3]) << 24);
            };
            dev.PokeReg(0x00, 4, low(kIdRegisters));
            dev.PokeReg(0x04, 2, kIdRegisters[4] | kIdRegisters[5] << 8);
            SeedExtMac(dev, 0xE0, 4, low(row.ExtMac));
            SeedExtMac(dev, 0xE4, 2, row.ExtMac[4] | row.ExtMac[5] << 8);
            sim::EepromModel& eeprom = *H().SpaceModelsOf(device)->Eeprom;
            if (!row.Signature) eeprom.SetWord(0, 0xFFFF);
            for (uint32_t i = 0; i < 3; i++) {
                eeprom.SetWord(2 + i, uint16_t(row.Word2[2 * i] | row.Word2[2 * i + 1] << 8));
                eeprom.SetWord(7 + i, uint16_t(kEepromWord7[2 * i] | kEepromWord7[2 * i + 1] << 8));
            }
        };
        ASSERT_NE(Start(options), nullptr);
        EXPECT_EQ(Queried(OID_802_3_PERMANENT_ADDRESS), row.Expected);
        if (row.Expected != kIdRegisters) EXPECT_FALSE(AnswersTo(kIdRegisters));
        EXPECT_TRUE(AnswersTo(row.Expected));
    });
}

// Two boards of the same chip in one run: each reports, and its chip answers to, its own.
TEST_F(StartupTest, EachBoardOfARunHasItsOwnAddress)
{
    const int first = AddChip(62);
    const int second = AddChip(62);
    ASSERT_EQ(Start(first), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Start(second), NDIS_STATUS_SUCCESS);
    const auto one = Host().Query(first, OID_802_3_PERMANENT_ADDRESS, 6);
    const auto two = Host().Query(second, OID_802_3_PERMANENT_ADDRESS, 6);
    EXPECT_EQ(one.Data, (std::vector<uint8_t>{0x02, 0x51, 0x58, 0x54, 0x10, 0x00}));
    EXPECT_EQ(two.Data, (std::vector<uint8_t>{0x02, 0x51, 0x58, 0x54, 0x10, 0x01}));
    EXPECT_EQ(Host().Device(first).PeekReg(0x04, 2), 0x0010u);
    EXPECT_EQ(Host().Device(second).PeekReg(0x04, 2), 0x0110u);
}

}  // namespace
}  // namespace qxe::test
