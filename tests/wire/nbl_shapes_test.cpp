// Sent lists whose data starts inside their MDL chain (a non-zero data offset, the offset
// running over several short MDLs) reach the wire as exactly their data, on the copy and the
// scatter-gather paths and on both transmit layouts.

#include "wire/wire_fixture.h"

namespace qxe::test {
namespace {

using NblShapeTest = WireTest;

TEST_F(NblShapeTest, DataOffsetsAndShortMdlsSendOnlyTheData)
{
    struct Shape {
        const char* What;
        ULONG Offset;
        std::vector<ULONG> Mdls;  // the last MDL takes the rest
    } shapes[] = {
        {"offset inside the first MDL", 37, {}},
        {"offset past two short MDLs", 9, {4, 3, 5, 1, 14}},
        {"offset ending exactly on an MDL", 6, {6, 1, 1, 12}},
    };
    for (int chip : {62, 9}) {
        for (USHORT speed : {USHORT(1000), USHORT(100)}) {  // gigabit copies, 100 Mbit/s maps
            SCOPED_TRACE(std::to_string(chip) + " at " + std::to_string(speed));
            PMP_ADAPTER a = Bring(chip, {}, nullptr, speed);
            ASSERT_NE(a, nullptr);
            for (const Shape& s : shapes) {
                SCOPED_TRACE(s.What);
                host::SendSpec list;
                host::NetBufferSpec nb;
                nb.Data = Ipv4Frame(kPeer, 300, 5);
                nb.DataOffset = s.Offset;
                nb.MdlSizes = s.Mdls;
                list.NetBuffers.push_back(nb);
                const auto wire = SendAndCollect({list});
                ASSERT_EQ(wire.size(), 1u);
                EXPECT_EQ(wire[0], nb.Data);
                EXPECT_EQ(Host().SendsOutstanding(device), 0u);
            }
        }
    }
}

}  // namespace
}  // namespace qxe::test
