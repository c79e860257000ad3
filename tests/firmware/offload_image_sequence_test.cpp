// The protocol-offload program download written whole: per chip group and offload set, every
// write of the download in every space, in order, against the sequence typed from the hardware
// description (offload_image_sequence.inc). The code words themselves are the maker's; the
// test holds the programs to what is known of them: the first word, the words all nine share,
// the one word by which two programs of a group differ, and which of the nine a row loads,
// told by the program's own words (two programs of a group may have the same length).

#include <cstring>
#include <map>

#include "firmware/mcu_images.h"
#include "phy_mac/phy_mac_fixture.h"
#include "requests/power_requests.h"
#include "support/build_info.h"
#include "support/build_only.h"
#include "support/write_sequence.h"

namespace qxe::test {
namespace {

#include "firmware/offload_image_sequence.inc"

class OffloadImageSequenceTest : public PhyMacTest {
protected:
    void SetUp() override
    {
        PhyMacTest::SetUp();
        if (HwLoadOffloadFirmware == nullptr) GTEST_SKIP() << "no protocol offload before NDIS 6.20";
    }
    void TearDown() override
    {
        AccessTrace().ClearWriteLog();
        PhyMacTest::TearDown();
    }
};

struct Row {
    const char* Name;
    int Chip;
    bool Arp, Ns;
    const char* Image;   // the program the row loads (its image record); "" when none
    std::vector<const WriteLines*> Expected;
};

// The code words of the image record of that name, as the write log prints them.
std::vector<std::string> RecordWords(const char* name)
{
    std::vector<std::string> out;
    for (ULONG i = 0; i < McuImageCatalogueCount; ++i) {
        const IMAGE_CATALOGUE_ENTRY& e = McuImageCatalogue[i];
        if (std::strcmp(e.Name, name) != 0 || e.Kind != ImageKindWords) continue;
        const auto* words = static_cast<const IMAGE_WORDS*>(e.Record);
        for (ULONG k = 0; k < words->Count; ++k) {
            char text[8];
            std::snprintf(text, sizeof text, "0x%04x", words->Words[k]);
            out.push_back(text);
        }
    }
    return out;
}

// The code words of a download (MAC OCP below 0x8000), in order.
std::vector<std::string> CodeWords(const WriteLines& lines)
{
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        unsigned address = 0;
        char value[16] = {};
        if (std::sscanf(line.c_str(), "OCP.MAC W16 %x %15s", &address, value) == 2 && address < 0x8000) {
            out.push_back(value);
        }
    }
    return out;
}

TEST_F(OffloadImageSequenceTest, EachGroupAndOffloadSetLoadsItsProgramWhole)
{
    const Row rows[] = {
        {"26 ARP", 26, true, false, "OffloadCodeArp", {&kD3Bit6On, &kCodeTo4E6, &kDataDefault, &kD3Bit6Off}},
        {"27 NS", 27, false, true, "OffloadCodeNs", {&kD3Bit6On, &kCodeTo4E6, &kDataDefault, &kD3Bit6Off}},
        {"28 ARP and NS", 28, true, true, "OffloadCodeArpNs", {&kD3Bit6On, &kCodeTo4E4, &kDataDefault, &kD3Bit6Off}},
        {"36 ARP and NS", 36, true, true, "OffloadCodeArpNs", {&kD3Bit6On, &kCodeTo4E4, &kDataDefault, &kD3Bit6Off}},
        {"37 NS", 37, false, true, "OffloadCodeNs", {&kD3Bit6On, &kCodeTo4E6, &kDataDefault, &kD3Bit6Off}},
        {"38 ARP", 38, true, false, "OffloadCodeArp", {&kD3Bit6On, &kCodeTo4E6, &kDataDefault, &kD3Bit6Off}},
        {"29 ARP", 29, true, false, "OffloadCodeArpT29", {&kD3Bit6On, &kCodeTo5EC, &kData29, &kD3Bit6Off}},
        {"29 ARP and NS", 29, true, true, "OffloadCodeArpNsT29", {&kD3Bit6On, &kCodeTo5EA, &kData29, &kD3Bit6Off}},
        {"29 NS", 29, false, true, "OffloadCodeNsT29", {&kD3Bit6On, &kCodeTo5EA, &kData29, &kD3Bit6Off}},
        {"30 ARP", 30, true, false, "OffloadCodeArpT30", {&kD3Bit6On, &kCodeTo5FE, &kData30, &kD3Bit6Off}},
        {"31 ARP and NS", 31, true, true, "OffloadCodeArpNsT30", {&kD3Bit6On, &kCodeTo5FC, &kData30, &kD3Bit6Off}},
        {"32 NS", 32, false, true, "OffloadCodeNsT30", {&kD3Bit6On, &kCodeTo5FC, &kData30, &kD3Bit6Off}},
        {"32 ARP", 32, true, false, "OffloadCodeArpT30", {&kD3Bit6On, &kCodeTo5FE, &kData30, &kD3Bit6Off}},
        {"32 ARP and NS", 32, true, true, "OffloadCodeArpNsT30", {&kD3Bit6On, &kCodeTo5FC, &kData30, &kD3Bit6Off}},
        // Beside 26-32 and 36-38 the default group's program goes without MacStatusCtrlReg bit 6.
        {"25 ARP", 25, true, false, "OffloadCodeArp", {&kCodeTo4E6, &kDataDefault}},
        {"33 NS", 33, false, true, "OffloadCodeNs", {&kCodeTo4E6, &kDataDefault}},
        {"35 ARP and NS", 35, true, true, "OffloadCodeArpNs", {&kCodeTo4E4, &kDataDefault}},
        {"39 ARP", 39, true, false, "OffloadCodeArp", {&kCodeTo4E6, &kDataDefault}},
        // Neither offload active: no program, the bracket all the same.
        {"28 neither", 28, false, false, "", {&kD3Bit6On, &kD3Bit6Off}},
        {"32 neither", 32, false, false, "", {&kD3Bit6On, &kD3Bit6Off}},
    };
    std::map<std::string, std::vector<std::string>> code;   // by program
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        Start(row.Chip);
        a->TargetIsS5 = 0;
        a->HaltShutdownState = 0;
        a->KeepAliveRequestA = 0;
        if (row.Arp) {
            a->PmProtocolOffloads |= MP_PM_OFFLOAD_ARP;
            a->ArpOffloadSlotUsed = 1;
        }
        if (row.Ns) {
            a->PmProtocolOffloads |= MP_PM_OFFLOAD_NS;
            a->NsOffloadSlotUsed[1] = 1;
        }
        Dev().PokeReg(0xD3, 1, 0x85);
        AccessTrace().Mark("image");
        Run([&] { HwLoadOffloadFirmware(a, TRUE); }, DISPATCH_LEVEL);
        const WriteLines written = LoggedLines(AccessTrace(), "image", Dev().Index());
        EXPECT_TRUE(SameWrites(written, Expand(row.Expected)));
        if (*row.Image) {
            // The row's own program, word for word: not another of the same length.
            const std::vector<std::string> words = RecordWords(row.Image);
            ASSERT_FALSE(words.empty()) << row.Image;
            EXPECT_EQ(CodeWords(written), words) << "program " << row.Image;
            code.emplace(row.Image, words);
        }
        AccessTrace().ClearWriteLog();
        FreeAdapter(a);
        a = nullptr;
        ResetHost();
    }
    ASSERT_EQ(code.size(), 9u);
    // All nine programs begin with the same 15 words.
    const std::vector<std::string>& head = code.begin()->second;
    for (const auto& [image, words] : code) {
        ASSERT_GE(words.size(), 15u) << image;
        EXPECT_TRUE(std::equal(head.begin(), head.begin() + 15, words.begin())) << image;
    }
    // In groups 29 and 30-32 the ARP-and-NS program and the NS program differ in the word at
    // code address 0x001E alone.
    for (const char* group : {"T29", "T30"}) {
        const std::vector<std::string>& both = code[std::string("OffloadCodeArpNs") + group];
        const std::vector<std::string>& ns = code[std::string("OffloadCodeNs") + group];
        ASSERT_EQ(both.size(), ns.size()) << group;
        std::vector<size_t> differ;
        for (size_t k = 0; k < both.size(); ++k) {
            if (both[k] != ns[k]) differ.push_back(2 * k);
        }
        EXPECT_EQ(differ, std::vector<size_t>{0x1E}) << group;
    }
}

}  // namespace
}  // namespace qxe::test
