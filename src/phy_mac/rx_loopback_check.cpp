// The receive-engine loopback check: one test frame to the adapter's own address through the
// normal transmit ring, looked for in receive queue 0.

#include "phy_mac/chip_stop.h"
#include "miniport/receive.h"
#include "miniport/rx_internal.h"
#include "requests/packet_filter.h"
#include "hw/helpers.h"
#include "hw_access.h"

namespace {

constexpr ULONG TestFrameLength = 60;
constexpr ULONG TestHeaderLength = 14;
constexpr ULONG TestPayloadLength = TestFrameLength - TestHeaderLength;
constexpr UCHAR TestTypeHigh = 0x88;
constexpr UCHAR TestTypeLow = 0x88;

// Destination: our address; source: all ones (no station sends from it, so the frame cannot be
// mistaken for traffic); type 0x8888; payload 0, 1, 2, ... 45.
VOID BuildTestFrame(PMP_ADAPTER Adapter, PUCHAR Frame)
{
    NdisMoveMemory(Frame, Adapter->CurrentAddress, 6);
    for (ULONG i = 6; i < 12; ++i) {
        Frame[i] = 0xFF;
    }
    Frame[12] = TestTypeHigh;
    Frame[13] = TestTypeLow;
    for (ULONG i = 0; i < TestPayloadLength; ++i) {
        Frame[TestHeaderLength + i] = static_cast<UCHAR>(i);
    }
}

// TRUE for a frame that is not the check's own: a complete header that does not carry the test
// frame's source and type. Anything shorter cannot be traffic (the chip drops frames without a
// full header) and is taken for a damaged test frame.
BOOLEAN IsOtherTraffic(const UCHAR* Frame, ULONG Length)
{
    if (Length < TestHeaderLength) {
        return FALSE;
    }
    for (ULONG i = 6; i < 12; ++i) {
        if (Frame[i] != 0xFF) {
            return TRUE;
        }
    }
    return Frame[12] != TestTypeHigh || Frame[13] != TestTypeLow;
}

// The payload compared only when the frame is long enough to hold it and lies inside the
// buffer: a short frame leaves older bytes in the buffer that must not count as the pattern.
BOOLEAN PayloadIntact(const UCHAR* Frame, ULONG FrameLength, ULONG DescLength, ULONG Room)
{
    if (FrameLength < TestFrameLength || DescLength > Room) {
        return FALSE;
    }
    for (ULONG i = 0; i < TestPayloadLength; ++i) {
        if (Frame[TestHeaderLength + i] != static_cast<UCHAR>(i)) {
            return FALSE;
        }
    }
    return TRUE;
}

// Hands the test frame to the controller in the normal ring's next slot: everything else of the
// descriptor first, the ownership byte last.
VOID PostTestDescriptor(PMP_ADAPTER Adapter, ULONG Slot)
{
    auto* desc = reinterpret_cast<volatile UCHAR*>(static_cast<PUCHAR>(Adapter->TxDescVa) + Slot * TX_DESC_SIZE);
    *reinterpret_cast<volatile ULONG64*>(desc + 8) = static_cast<ULONG64>(Adapter->TxPatchBufferPa.QuadPart);
    *reinterpret_cast<volatile ULONG*>(desc + 4) = 0;
    desc[0] = static_cast<UCHAR>(TestFrameLength);
    desc[1] = 0;
    desc[2] = 0;
    KeMemoryBarrier();
    desc[3] = (Slot + 1 == Adapter->NumTxDesc) ? 0xF0 : 0xB0;
}

BOOLEAN TxSlotOwned(PMP_ADAPTER Adapter, ULONG Slot)
{
    const auto* desc = static_cast<const volatile UCHAR*>(Adapter->TxDescVa) + Slot * TX_DESC_SIZE;
    return (desc[3] & (TX_FLAG_HW_OWNED >> 8)) != 0;
}

enum class RX_LOOK { Waiting, Passed, Failed };

// One look at queue 0: frames of other traffic at the head stay on the ring for the receive
// pass; the test frame is judged where it is found and taken off the ring only when it is the
// head (a frame further in must keep its ring order). Left behind other traffic, it is marked so
// that the receive pass gives its buffer back without indicating it.
RX_LOOK LookForTestFrame(PMP_ADAPTER Adapter)
{
    PLIST_ENTRY entry = Adapter->RecvList[0].Flink;
    BOOLEAN atHead = TRUE;
    while (entry != &Adapter->RecvList[0]) {
        PMP_RFD rfd = CONTAINING_RECORD(entry, MP_RFD, Link);
        const RX_DESC* desc = NICRxDescAt(Adapter, 0, rfd->DescIndex);
        if (NICGetRxDescStatus(Adapter, desc) & RX_STATUS_HW_OWNED) {
            return RX_LOOK::Waiting;
        }
        // The rest of the descriptor is read only after its ownership was seen clear.
        KeMemoryBarrier();
        const ULONG descLength = reinterpret_cast<const volatile RX_DESC*>(desc)->RxDescWord0 & RX_BUFFER_SIZE_MASK;
        const ULONG frameLength = descLength >= 4 ? descLength - 4 : 0;
        const ULONG room = MpRfdRoom(Adapter, rfd);
        const auto* frame = static_cast<const UCHAR*>(rfd->BufferVa);
        const ULONG visible = frameLength < room ? frameLength : room;
        if (IsOtherTraffic(frame, visible)) {
            entry = entry->Flink;
            atHead = FALSE;
            continue;
        }
        const BOOLEAN intact = PayloadIntact(frame, frameLength, descLength, room);
        if (atHead) {
            RemoveEntryList(&rfd->Link);
            Adapter->nRecvHw[0]--;
            rfd->RfdFlags &= ~RFD_FLAG_ON_LIST;
            rfd->FrameLength = frameLength;
            NICGiveRfdToHardware(Adapter, rfd, 0);
        } else {
            rfd->RfdFlags |= RFD_FLAG_CHECK_FRAME;
        }
        return intact ? RX_LOOK::Passed : RX_LOOK::Failed;
    }
    return RX_LOOK::Waiting;
}

BOOLEAN RunCheck(PMP_ADAPTER Adapter)
{
    if (Adapter->TxPatchBufferVa == nullptr || Adapter->TxDescVa == nullptr || Adapter->NumTxDesc == 0) {
        return FALSE;
    }
    // Only a free slot: the next one may still hold a frame the chip has not sent.
    const ULONG slot = Adapter->NextTxDesc;
    if (Adapter->TxDescInUse >= Adapter->NumTxDesc || TxSlotOwned(Adapter, slot)) {
        return FALSE;
    }
    BuildTestFrame(Adapter, static_cast<PUCHAR>(Adapter->TxPatchBufferVa));
    PostTestDescriptor(Adapter, slot);
    Adapter->NextTxDesc = static_cast<USHORT>(slot + 1 >= Adapter->NumTxDesc ? 0 : slot + 1);
    ++Adapter->TxDescInUse;
    KeMemoryBarrier();
    HwWriteReg8(Adapter, TxPollingReg, TX_POLL_NPQ);
    HwWriteReg8(Adapter, TxPollingReg, TX_POLL_NPQ);

    BOOLEAN sent = FALSE;
    for (ULONG wait = 0; wait < 10 && !sent; ++wait) {
        NICDelayUs(1000);
        sent = !TxSlotOwned(Adapter, slot);
    }
    if (!sent) {
        // The slot stays the chip's (and counted) until the rings are rebuilt.
        Adapter->RxCheckTxSlotHeld = 1;
        return FALSE;
    }
    --Adapter->TxDescInUse;

    for (ULONG tries = 0; tries < 10; ++tries) {
        NICDelayUs(1000);
        const RX_LOOK look = LookForTestFrame(Adapter);
        if (look != RX_LOOK::Waiting) {
            return look == RX_LOOK::Passed;
        }
    }
    return FALSE;
}

}  // namespace

BOOLEAN HwRxLoopbackCheck(PMP_ADAPTER Adapter)
{
    const ULONG savedFilter = Adapter->PacketFilter;
    Adapter->PacketFilter = NDIS_PACKET_TYPE_DIRECTED;
    NICSetPacketFilter(Adapter, NDIS_PACKET_TYPE_DIRECTED);
    const BOOLEAN result = RunCheck(Adapter);
    Adapter->PacketFilter = savedFilter;
    NICSetPacketFilter(Adapter, savedFilter);
    return result;
}
