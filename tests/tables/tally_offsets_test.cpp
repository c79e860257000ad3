// The tally block as the controller lays it out: a distinct value is placed at every field's
// offset and width when the controller reports the dump done, and each statistic is checked
// to come from its own offset (a field read at the wrong offset or width picks up a
// neighbour's bytes).

#include "requests/oid_fixture.h"

#include <cstring>
#include <memory>

namespace qxe::test {
namespace {

struct TallyField {
    uint32_t Offset;
    unsigned Bytes;
    uint64_t Value;
};

// Values whose every byte differs, so that a wrong offset or width shows.
const TallyField kBlock[] = {
    {0x00, 8, 0x0807060504030201ull},  // frames sent
    {0x08, 8, 0x1817161514131211ull},  // frames received
    {0x10, 8, 0x2827262524232221ull},  // send errors
    {0x18, 4, 0x34333231},             // receive errors
    {0x1C, 2, 0x3635},                 // receive without buffer
    {0x1E, 2, 0x3837},                 // reserved
    {0x20, 4, 0x44434241},             // one collision
    {0x24, 4, 0x48474645},             // more collisions
    {0x28, 8, 0x5857565554535251ull},  // unicast received
    {0x30, 8, 0x6867666564636261ull},  // broadcast received
    {0x38, 4, 0x74737271},             // multicast received
    {0x3C, 2, 0x7675},                 // too many collisions
    {0x3E, 2, 0x7877},                 // underrun
};

// Writes the block into host memory as the poll sees the dump finished.
class BlockAtDumpEnd : public sim::RegisterHook {
public:
    explicit BlockAtDumpEnd(uint8_t* block) : block_(block) {}
    void OnRead(sim::Device&, uint32_t offset, unsigned, uint32_t& value) override
    {
        if (offset != 0x10 || (value & 0x08) != 0) return;
        for (const TallyField& f : kBlock) std::memcpy(block_ + f.Offset, &f.Value, f.Bytes);
    }

private:
    uint8_t* block_;
};

using TallyOffsetsTest = OidTest;

TEST_F(TallyOffsetsTest, EveryStatisticComesFromItsOwnOffset)
{
    Start(46);
    Dev().AddRegisterHook(0x10, 0x13, std::make_shared<BlockAtDumpEnd>(static_cast<uint8_t*>(Adapter()->TallyVa)));

    const std::pair<uint32_t, uint64_t> oids[] = {
        {0x00020101, 0x0807060504030201ull},  // frames sent
        {0x00020102, 0x1817161514131211ull},  // frames received
        {0x00020103, 0x2827262524232221ull},  // send errors
        {0x00020104, 0x34333231},             // receive errors
        {0x0002020D, 0x34333231},             // CRC errors: the receive errors
        {0x00020105, 0x3635},                 // no buffer
        {0x01020102, 0x44434241},             // one collision
        {0x01020103, 0x48474645},             // more collisions
        {0x01020202, 0x7675},                 // too many collisions
        {0x01020204, 0x7877},                 // underrun
    };
    for (const auto& [oid, want] : oids) {
        auto r = Query(oid, 8);
        ASSERT_EQ(r.Status, NDIS_STATUS_SUCCESS) << std::hex << oid;
        EXPECT_EQ(U64(r), want) << std::hex << oid;
    }

    auto info = Query(0x00020106, 152);
    ASSERT_EQ(info.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(U64(info, 8), uint64_t(0x3635 + 0x34333231));  // discards: no buffer + errors
    EXPECT_EQ(U64(info, 16), 0x34333231u);                    // in errors
    EXPECT_EQ(U64(info, 32), 0x5857565554535251ull);          // unicast received
    EXPECT_EQ(U64(info, 40), 0x74737271u);                    // multicast received
    EXPECT_EQ(U64(info, 48), 0x6867666564636261ull);          // broadcast received
    EXPECT_EQ(U64(info, 88), 0x2827262524232221ull);          // out errors
    EXPECT_EQ(U64(info, 96), 0x7675u);                        // out discards
}

}  // namespace
}  // namespace qxe::test
