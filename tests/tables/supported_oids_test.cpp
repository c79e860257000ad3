// The supported-OID list of each build, whole and in order, as the codes are written in the
// request interface: what start-up registers and what OID_GEN_SUPPORTED_LIST answers.

#include "startup/startup_fixture.h"

#include <cstring>
#include <vector>

namespace qxe::test {
namespace {

// Rows 1-29 are common to every build.
const uint32_t kCommonHead[] = {
    0x00010101, 0x00010102, 0x00010103, 0x00010104, 0x00010105, 0x00010106, 0x00010107,
    0x00010108, 0x00010109, 0x0001010A, 0x0001010B, 0x0001010C, 0x0001010D, 0x00010116,
    0x0001010E, 0x0001010F, 0x00010110, 0x00010111, 0x00010113, 0x00010114, 0x00010115,
    0x00020101, 0x00020102, 0x00020103, 0x00020104, 0x00020105, 0x00020106, 0x0002020D,
    0x0002020E,
};
// Rows 31-56.
const uint32_t kCommonMiddle[] = {
    0x00020201, 0x00020202, 0x00020203, 0x00020204, 0x00020205, 0x00020206, 0x00020207,
    0x00020208, 0x00020209, 0x0002020A, 0x0002020B, 0x0002020C, 0x01010101, 0x01010102,
    0x01010103, 0x01010104, 0x01020101, 0x01020102, 0x01020103, 0x01020201, 0x01020202,
    0x01020203, 0x01020204, 0x01020205, 0x01020206, 0x01020207,
};
// Rows 59-65.
const uint32_t kCommonTail[] = {
    0x00010209, 0xFC01020B, 0xFC01020C, 0xFC01020D, 0x0101010A, 0x00010204, 0x00010203,
};

// Builds the expected list by setting the shared blocks around the codes that differ by build.
// Order is part of the result, so each insert goes at the end and the sequence of statements is
// the sequence of rows.
std::vector<uint32_t> ListOfThisBuild()
{
    std::vector<uint32_t> list(std::begin(kCommonHead), std::end(kCommonHead));
    if (NdisAtLeast(0x620)) {
        list.push_back(0x00010213);                             // physical medium (extended)
        list.insert(list.end(), std::begin(kCommonMiddle), std::end(kCommonMiddle));
        list.insert(list.end(), {0xFD010101, 0xFD010102});      // set and query power
        list.insert(list.end(), std::begin(kCommonTail), std::end(kCommonTail));
        // These seven are listed from 6.20 on and close the list, bringing it to 29 + 1 + 26 + 2 +
        // 7 + 7 = 72.
        list.insert(list.end(), {0x0001021E, 0x00010220,        // header-data split
                                 0xFD010109, 0xFD01010A, 0xFD01010B, 0xFD01010D, 0xFD01010F});
    } else {
        list.push_back(0x00010202);                             // physical medium
        list.insert(list.end(), std::begin(kCommonMiddle), std::end(kCommonMiddle));
        // Six codes stand here where the newer list has two, so the shared tail begins at row 63
        // instead of 59 and ends the list at 69.
        list.insert(list.end(), {0xFD010100, 0xFD010101, 0xFD010102, 0xFD010103, 0xFD010104, 0xFD010106});
        list.insert(list.end(), std::begin(kCommonTail), std::end(kCommonTail));
    }
    return list;
}

TEST_F(StartupTest, SupportedOidListOfThisBuildWholeAndInOrder)
{
    const std::vector<uint32_t> want = ListOfThisBuild();
    // Checks the typed list itself before the driver is asked, so a code dropped from a block
    // shows up as a wrong count and not as a driver mismatch.
    ASSERT_EQ(want.size(), NdisAtLeast(0x620) ? 72u : 69u);

    const int device = AddChip(46);
    ASSERT_EQ(Start(device), NDIS_STATUS_SUCCESS);
    const auto general = Host().GeneralAttributesOf(device);
    ASSERT_TRUE(general.has_value());
    EXPECT_EQ(std::vector<uint32_t>(general->SupportedOids.begin(), general->SupportedOids.end()), want);

    // 512 bytes leave room to spare: the list takes 288 bytes from 6.20 on and 276 before.
    auto answer = Host().Query(device, 0x00010101, 512);
    ASSERT_EQ(answer.Status, NDIS_STATUS_SUCCESS);
    // Must hold before the copy below, which relies on BytesWritten fitting the vector's
    // want.size() entries of four bytes.
    ASSERT_EQ(answer.BytesWritten, want.size() * 4);
    std::vector<uint32_t> answered(want.size());
    std::memcpy(answered.data(), answer.Data.data(), answer.BytesWritten);
    EXPECT_EQ(answered, want);

    // One byte short: nothing written, the whole length asked for.
    auto shortAnswer = Host().Query(device, 0x00010101, ULONG(want.size() * 4 - 1));
    // With 287 or 275 bytes the request must fail as a whole, not return the codes that would fit.
    EXPECT_EQ(uint32_t(shortAnswer.Status), 0xC0010016u);
    EXPECT_EQ(shortAnswer.BytesNeeded, want.size() * 4);
}

}  // namespace
}  // namespace qxe::test
