// The descriptor writer keeps every offload value inside its own bits: a value too large for
// its field never reaches the ownership, fragment or kind bits beside it.

#include "send/send_fixture.h"

#include "descriptors.h"

namespace qxe::test {
namespace {

// Calls the descriptor writer directly with a hand-filled control block, so a test can pass
// offload values of its own choosing and look at the raw ring afterwards.
class DescriptorTest : public SendTest {
protected:
    // Writes one block of two 40-byte fragments with the given large-send values, transmitter
    // held and no doorbell, and returns the two descriptors' flag words.
    std::pair<USHORT, USHORT> WriteLargeSend(PMP_ADAPTER a, ULONG mss, UCHAR version, ULONG tcpOffset, UCHAR ip)
    {
        // A running transmitter could take the descriptors and clear their ownership bits before
        // they are read back. It stays held when the helper returns.
        Dev().SetTransmitHeld(true);
        USHORT flags[2] = {0, 0};
        Run([&] {
            // The Dpr form of the lock requires DISPATCH_LEVEL, which Run is given below. The lock
            // is kept until the flags are read, so the ring position cannot move in between.
            NdisDprAcquireSpinLock(&a->SendLock);
            PMP_TCB tcb = a->CurrSendTail;
            tcb->NetBuffer = nullptr;
            tcb->NetBufferList = nullptr;
            tcb->Mss = mss;
            tcb->LsoVersion = version;
            tcb->TcpHeaderOffset = tcpOffset;
            tcb->IpVersion = ip;
            tcb->ChecksumCmd = 0;
            tcb->VlanTag = 0;
            auto* list = reinterpret_cast<PSCATTER_GATHER_LIST>(&a->CopySgl);
            list->NumberOfElements = 2;
            for (ULONG i = 0; i < 2; i++) {
                // Both fragments lie back to back in the block's own buffer. Their 80 bytes exceed
                // the 60-byte minimum frame, so no pad descriptor joins the two.
                list->Elements[i].Address.QuadPart = tcb->TxBuf->BufferPa.QuadPart + i * 40;
                list->Elements[i].Length = 40;
            }
            // Taken before the call, so that the readback starts at the slot the writer was about
            // to fill.
            const USHORT first = a->NextTxDesc;
            EXPECT_EQ(NICSendNetBuffer(a, tcb, list, MP_SGL_MAPPED, 0), NDIS_STATUS_SUCCESS);
            EXPECT_EQ(tcb->DescCount, 2u);
            for (ULONG i = 0; i < 2; i++) {
                // The pair may straddle the end of the ring, hence the modulo on the slot number.
                const auto* desc = static_cast<const UCHAR*>(a->TxDescVa) + ((first + i) % a->NumTxDesc) * TX_DESC_SIZE;
                // Bytes 2 and 3 are the upper half of the little-endian command word: 0xA000012C
                // would give 0xA000, without the length.
                flags[i] = USHORT(desc[2] | (desc[3] << 8));
            }
            NdisDprReleaseSpinLock(&a->SendLock);
        }, DISPATCH_LEVEL);
        return {flags[0], flags[1]};
    }
};

TEST_F(DescriptorTest, OldLayoutSegmentSizeStaysInItsElevenBits)
{
    PMP_ADAPTER a = StartSending(9);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(ChipUsesOldDescriptor(a->ChipType));
    // 0x3FFF is the eleven-bit 0x07FF plus 0x3800, three bits that would land on the large-send,
    // last-fragment and first-fragment flags. The clear last-fragment bit on the first descriptor
    // and first-fragment bit on the second show that they were cut off.
    const auto [first, second] = WriteLargeSend(a, 0x3FFF, 1, 0, 4);
    EXPECT_EQ(first & TX_OLD_MSS_MASK, 0x07FF);
    EXPECT_NE(first & TX_FLAG_LARGE_SEND, 0);
    EXPECT_NE(first & TX_FLAG_FIRST_FRAG, 0);
    EXPECT_EQ(first & TX_FLAG_LAST_FRAG, 0);
    EXPECT_EQ(second & TX_FLAG_FIRST_FRAG, 0);
    EXPECT_NE(second & TX_FLAG_LAST_FRAG, 0);
    EXPECT_NE(first & TX_FLAG_HW_OWNED, 0);
}

TEST_F(DescriptorTest, NewLayoutTcpOffsetStaysInItsSevenBits)
{
    PMP_ADAPTER a = StartSending(62);
    ASSERT_NE(a, nullptr);
    ASSERT_FALSE(ChipUsesOldDescriptor(a->ChipType));
    // 200 does not fit seven bits; the writer keeps the IPv4 kind and leaves the IPv6 kind clear.
    const auto [first, second] = WriteLargeSend(a, 1460, 2, 200, 4);
    // Seven bits of 200 leave 72. The lost bit, worth 128, would have landed just above the offset
    // field.
    EXPECT_EQ((first >> 2) & TX_LSO2_MAX_TCP_OFFSET, 200u & TX_LSO2_MAX_TCP_OFFSET);
    EXPECT_NE(first & (TX_LSO2_IPV4 << 2), 0);
    EXPECT_EQ(first & (TX_LSO2_IPV6 << 2), 0);
    EXPECT_EQ(first & TX_FLAG_LAST_FRAG, 0);
    EXPECT_EQ(second & TX_FLAG_FIRST_FRAG, 0);
    // A fitting offset is written as is.
    const auto [plain, unused] = WriteLargeSend(a, 1460, 2, 34, 6);
    (void)unused;
    EXPECT_EQ((plain >> 2) & TX_LSO2_MAX_TCP_OFFSET, 34u);
    EXPECT_NE(plain & (TX_LSO2_IPV6 << 2), 0);
    EXPECT_EQ(plain & (TX_LSO2_IPV4 << 2), 0);
}

TEST_F(DescriptorTest, AFullRingTakesNothing)
{
    PMP_ADAPTER a = StartSending(62);
    ASSERT_NE(a, nullptr);
    Run([&] {
        NdisDprAcquireSpinLock(&a->SendLock);
        const ULONG inUse = a->TxDescInUse;
        const USHORT next = a->NextTxDesc;
        // With one descriptor short of the whole ring counted as used, a frame of two fragments
        // cannot fit.
        a->TxDescInUse = a->NumTxDesc - 1;
        PMP_TCB tcb = a->CurrSendTail;
        tcb->NetBuffer = nullptr;
        tcb->Mss = 0;
        auto* list = reinterpret_cast<PSCATTER_GATHER_LIST>(&a->CopySgl);
        list->NumberOfElements = 2;
        for (ULONG i = 0; i < 2; i++) {
            list->Elements[i].Address.QuadPart = tcb->TxBuf->BufferPa.QuadPart + i * 40;
            list->Elements[i].Length = 40;
        }
        EXPECT_EQ(NICSendNetBuffer(a, tcb, list, MP_SGL_MAPPED, 0), NDIS_STATUS_RESOURCES);
        // A refusal must leave the ring position, the count and the next slot's ownership as they
        // were, or the controller could take a descriptor that belongs to no frame.
        EXPECT_EQ(a->NextTxDesc, next);
        EXPECT_EQ(a->TxDescInUse, a->NumTxDesc - 1u);
        const auto* desc = static_cast<const UCHAR*>(a->TxDescVa) + next * TX_DESC_SIZE;
        EXPECT_EQ(desc[3] & (TX_FLAG_HW_OWNED >> 8), 0);
        // The true count goes back before the lock is released, so no other user of the ring sees
        // the made-up one.
        a->TxDescInUse = inUse;
        NdisDprReleaseSpinLock(&a->SendLock);
    }, DISPATCH_LEVEL);
}

}  // namespace
}  // namespace qxe::test
