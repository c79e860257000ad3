// The eFuse array in its three command styles against the fuse model: command words, the
// 17-bit code words, burning one byte of a word, and time-outs.

#include "hw_access_fixture.h"

namespace qxe::test {
namespace {

class EfuseTest : public HwAccessTest {
protected:
    void StartStyle(UCHAR style)
    {
        sim::DeviceConfig config;
        config.EfuseStyle = style;
        sim::SpaceModelOptions options;
        options.EfuseBytes = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
        Start(config, options);
        a->EfuseType = style;
    }
};

TEST_F(EfuseTest, ReadAndBurnInEveryStyle)
{
    struct Case {
        UCHAR style;
        ULONG address;
        const char* readCommand;    // EfuseAccessReg as written for the read
        UCHAR expected;
    };
    const Case cases[] = {
        {1, 0x05, "W32 0xdc 0x00000500", 0xBA},
        {2, 0x05, "W32 0xdc 0x00040000", 0xBA},
        {2, 0x06, "W32 0xdc 0x00060000", 0xDC},
        {3, 0x07, "W32 0xdc 0x80030000", 0xFE},
        {3, 0x04, "W32 0xdc 0x80020000", 0x98},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << "style " << int(tc.style) << " address " << tc.address);
        Restart();
        StartStyle(tc.style);
        EXPECT_EQ(Call([&] { return HwEfuseReadByte(a, tc.address); }), tc.expected);
        EXPECT_EQ(Ops("MMIO").front(), tc.readCommand);

        // Burning clears bits; the other byte of the word is written as 0xFF and keeps its fuses.
        const UCHAR other = models.Efuse->Byte(tc.address ^ 1);
        Run([&] { HwEfuseWriteByte(a, tc.address, 0x0F); });
        EXPECT_EQ(models.Efuse->Byte(tc.address), UCHAR(tc.expected & 0x0F));
        EXPECT_EQ(models.Efuse->Byte(tc.address ^ 1), other);
        EXPECT_EQ(Call([&] { return HwEfuseReadByte(a, tc.address); }), UCHAR(tc.expected & 0x0F));
        EXPECT_EQ(a->HwIoStatusV1, 0u);
    }
}

TEST_F(EfuseTest, CodeWords)
{
    StartStyle(2);
    struct Case {
        ULONG wordAddress;
        USHORT word;
        ULONG code;     // bits 0-16 of the style-2 write command
    };
    const Case cases[] = {
        {3, 0xFFFF, 0x1FFF7},    // 0 inserted at bit 3
        {16, 0xFFFF, 0x0FFFF},   // ... at bit 16
        {17, 0xFFFF, 0x17FFF},   // ... at bit 15
        {0, 0x8001, 0x10002},    // ... at bit 0
        {35, 0x00F0, 0x001E0},   // only the word address modulo 32 counts
    };
    for (const Case& tc : cases) {
        const ULONG command = HwEfuseEncodeWriteCommand(a, tc.wordAddress, tc.word);
        EXPECT_EQ(command, 0x80000000u | (tc.wordAddress & 0x7F) << 17 | tc.code)
            << "word address " << tc.wordAddress;
        // What the door reads back carries the word address in bits 17-21.
        EXPECT_EQ(HwEfuseDecodeReadValue(a, (tc.wordAddress & 0x7F) << 17 | tc.code), tc.word);
    }
    a->EfuseType = 3;
    EXPECT_EQ(HwEfuseEncodeWriteCommand(a, 16, 0xFFFF), 0x40000000u | 16u << 16 | 0xFFFF);
    EXPECT_EQ(HwEfuseEncodeWriteCommand(a, 17, 0xFFFF), 0x40000000u | 17u << 16 | 0x7FFF | 1u << 23);
    EXPECT_EQ(HwEfuseDecodeReadValue(a, 17u << 16 | 0x7FFF | 1u << 23), 0xFFFF);
}

TEST_F(EfuseTest, TimeOutsGiveZeroAndRecordTheirReason)
{
    StartStyle(3);
    Dev().SetDoorNeverCompletes(sim::Door::Efuse, true);
    a->HwIoBlockDisabled = 1;
    Host().ClearStalls();
    EXPECT_EQ(Call([&] { return HwEfuseReadByte(a, 2); }), 0);
    EXPECT_EQ(a->HwIoStatusV1, HwIoReasonEfuseRead);
    EXPECT_EQ(Host().Stalls().back(), 20u);

    a->HwIoStatusV1 = 0;
    AccessLines().clear();
    Run([&] { HwEfuseWriteByte(a, 2, 0x00); });
    EXPECT_EQ(a->HwIoStatusV1, HwIoReasonEfuseWrite);
    const auto ops = Ops("MMIO");
    EXPECT_EQ(ops.size(), 1u + a->CHNLWCnt);            // the command and its polls of bit 30
    EXPECT_EQ(ops.front().substr(0, 13), "W32 0xdc 0x40");

    a->EfuseType = 0;
    AccessLines().clear();
    EXPECT_EQ(Call([&] { return HwEfuseReadByte(a, 2); }), 0);
    Run([&] { HwEfuseWriteByte(a, 2, 0x00); });
    EXPECT_TRUE(AccessLines().empty());
}

TEST_F(EfuseTest, DumpReadsTheFirst256Bytes)
{
    StartStyle(1);
    std::vector<UCHAR> buffer(256, 0);
    Run([&] { HwEfuseDump(a, buffer.data()); });
    EXPECT_EQ(buffer[0], 0x10);
    EXPECT_EQ(buffer[7], 0xFE);
    EXPECT_EQ(buffer[255], 0xFF);
    EXPECT_EQ(Ops("EFUSE").size(), 256u);
}

}  // namespace
}  // namespace qxe::test
