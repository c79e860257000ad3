// The out-of-band (ASF) channel: its set-up, and the two looks the receive path takes at every
// frame while the channel is up (the peer's hardware address from its ARP traffic, and the
// management frames the engine answers itself). Frame offsets count from the destination
// address; multi-byte fields are in network order.

#include "firmware/asf.h"

#include "hw/channel.h"
#include "hw/helpers.h"
#include "hw_access.h"
#include "miniport/data_path_services.h"

namespace {

constexpr USHORT ETHERTYPE_ARP = 0x0806;
constexpr USHORT ETHERTYPE_IPV4 = 0x0800;
constexpr USHORT RMCP_PORT = 623;
constexpr USHORT RMCP_SECURE_PORT = 664;
constexpr UCHAR RMCP_VERSION = 6;
constexpr UCHAR RMCP_CLASS_ASF = 6;
constexpr UCHAR RMCP_CLASS_ASF_ACK = 0x86;
constexpr UCHAR ASF_RAKP_MESSAGE_3 = 0xC2;
constexpr ULONG ASF_CTRL = 0x0C;

// A received frame as the filters read it: every byte they test must lie inside the frame,
// whatever the buffer behind it holds.
struct RX_FRAME_VIEW {
    const UCHAR* Bytes;
    ULONG Length;

    BOOLEAN Has(ULONG End) const { return Length >= End; }
    // FALSE when the frame ends before the byte.
    BOOLEAN ByteIs(ULONG Offset, UCHAR Value) const { return Has(Offset + 1) && Bytes[Offset] == Value; }
    BOOLEAN WordIs(ULONG Offset, USHORT Value) const
    {
        return Has(Offset + 2) && (USHORT)(Bytes[Offset] << 8 | Bytes[Offset + 1]) == Value;
    }
    // Four bytes as they lie in the frame, the first in the lowest byte.
    ULONG Raw32(ULONG Offset) const
    {
        return (ULONG)Bytes[Offset] | (ULONG)Bytes[Offset + 1] << 8 | (ULONG)Bytes[Offset + 2] << 16 |
               (ULONG)Bytes[Offset + 3] << 24;
    }
};

RX_FRAME_VIEW ViewOf(PMP_RFD Rfd)
{
    return RX_FRAME_VIEW{static_cast<const UCHAR*>(Rfd->BufferVa), Rfd->BufferVa != nullptr ? Rfd->FrameLength : 0};
}

BOOLEAN IsSecureAsfControlMessage(UCHAR Type)
{
    // Reset, power-up, unconditional power-down, power-cycle reset; presence ping, capabilities,
    // system state, open and close session; RAKP messages 1 and 3.
    return (Type >= 0x10 && Type <= 0x13) || (Type >= 0x80 && Type <= 0x84) || Type == 0xC0 ||
           Type == ASF_RAKP_MESSAGE_3;
}

// The peer finished its session handshake (RAKP message 3 from the peer, no error): the engine
// is told through bit 4 of its control register. A read that failed is not written back.
VOID NoteSessionOpened(PMP_ADAPTER Adapter)
{
    ULONG ctrl;
    if (HwExtMacReadChecked(Adapter, EXT_MAC_SPACE_OOB, ASF_CTRL, 4, TRUE, &ctrl)) {
        HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_OOB, ASF_CTRL, ctrl | 0x10, TRUE);
    }
}

}  // namespace

VOID NICDisableAsf(PMP_ADAPTER Adapter)
{
    Adapter->OobChannelReady = 0;
    Adapter->AsfFlagWasSet = 0;
    Adapter->HostIpv4Address = 0;
    if (Adapter->AsfUsesCtrlRegD0) {
        HwWriteReg8(Adapter, CtrlRegD0, (UCHAR)(HwReadReg8(Adapter, CtrlRegD0) | 0x80));
    }
}

VOID NICSetupAsf(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    NICDisableAsf(Adapter);
    if (!Adapter->AsfRegsPresent) return;

    // Before any read: the chips that refuse out-of-band reads while the channel is down.
    Adapter->OobChannelReady = 1;
    if (Adapter->AsfUsesCtrlRegD0) {
        HwWriteReg8(Adapter, CtrlRegD0, (UCHAR)(HwReadReg8(Adapter, CtrlRegD0) & ~0x80));
    }
    if (Adapter->AsfFlagCapture) {
        Adapter->AsfFlagWasSet = (HwExtMacReadEx(Adapter, EXT_MAC_SPACE_OOB, ASF_CTRL, TakeLock) >> 1) & 1;
    }
    // Peer IPv4 address: bytes 0x16-0x19 of the engine, in order.
    Adapter->HostIpv4Address = (HwExtMacReadEx(Adapter, EXT_MAC_SPACE_OOB, 0x18, TakeLock) << 16) |
                               (HwExtMacReadEx(Adapter, EXT_MAC_SPACE_OOB, 0x14, TakeLock) >> 16);
    // A read that failed comes back as all ones; written back, it would set every bit of the
    // firmware's register.
    if (Adapter->AsfExtraRegs) {
        const ULONG old = HwExtMacReadEx(Adapter, EXT_MAC_SPACE_OOB, 0x1EC, TakeLock);
        if (old != 0xFFFFFFFF) {
            HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_OOB, 0x1EC, (old & ~0xF8u) | 0x07, TakeLock);
        }
    }
    if (Adapter->AsfRegsC) {
        const ULONG old = HwExtMacReadEx(Adapter, EXT_MAC_SPACE_OOB, ASF_CTRL, TakeLock);
        if (old != 0xFFFFFFFF) {
            HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_OOB, ASF_CTRL, old & ~0x1404u, TakeLock);
        }
    }
}

// DISPATCH_LEVEL under ExtMacLock: an ARP request or reply sent by the peer refreshes the
// peer's hardware address in the engine.
VOID NICDashSniffArp(PMP_ADAPTER Adapter, PMP_RFD Rfd)
{
    if (!Adapter->OobChannelReady) {
        return;
    }
    const RX_FRAME_VIEW f = ViewOf(Rfd);
    // The sender's protocol address ends at byte 31.
    if (!f.Has(32) || !f.WordIs(12, ETHERTYPE_ARP) || !f.WordIs(14, 1) || !f.WordIs(16, ETHERTYPE_IPV4) ||
        !(f.WordIs(20, 1) || f.WordIs(20, 2))) {
        return;
    }
    if (Adapter->HostIpv4Address == 0 || f.Raw32(28) != Adapter->HostIpv4Address) {
        return;
    }
    HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_OOB, 0x10, f.Raw32(22), TRUE);
    HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_OOB, 0x14, (USHORT)(f.Bytes[26] | f.Bytes[27] << 8), TRUE);
}

// DISPATCH_LEVEL under ExtMacLock: TRUE for an RMCP frame the engine answers itself (the host
// must not see it). On UDP port 623 the RMCP header is at byte 42 and the ASF message at 46;
// on port 664 an 8-byte session header comes first (50 and 54).
BOOLEAN NICDashIsFirmwarePacket(PMP_ADAPTER Adapter, PMP_RFD Rfd)
{
    if (!Adapter->OobChannelReady) {
        return FALSE;
    }
    const RX_FRAME_VIEW f = ViewOf(Rfd);
    if (!f.WordIs(12, ETHERTYPE_IPV4) || !f.ByteIs(14, 0x45) || !f.ByteIs(23, 17)) {
        return FALSE;
    }
    const BOOLEAN secure = f.WordIs(36, RMCP_SECURE_PORT);
    const BOOLEAN plain = f.WordIs(36, RMCP_PORT);

    // Secure ASF: always the host's; the peer's RAKP message 3 is noted for the engine.
    if (secure && f.ByteIs(50, RMCP_VERSION) && f.ByteIs(53, RMCP_CLASS_ASF)) {
        if (f.Has(63) && Adapter->HostIpv4Address != 0 && f.Raw32(26) == Adapter->HostIpv4Address &&
            f.Bytes[58] == ASF_RAKP_MESSAGE_3 && f.Bytes[61] == 0x14 && f.Bytes[62] == 0) {
            NoteSessionOpened(Adapter);
        }
        return FALSE;
    }
    // Plain RMCP: acknowledged ASF, presence ping, capabilities and system state requests.
    if (plain && f.ByteIs(42, RMCP_VERSION)) {
        if (f.ByteIs(45, RMCP_CLASS_ASF_ACK) || f.ByteIs(50, 0x80) || f.ByteIs(50, 0x81) || f.ByteIs(50, 0x82)) {
            return TRUE;
        }
    }
    // Secure RMCP of any other class.
    if (secure && f.ByteIs(50, RMCP_VERSION)) {
        if (f.ByteIs(53, RMCP_CLASS_ASF_ACK) || (f.Has(59) && IsSecureAsfControlMessage(f.Bytes[58]))) {
            return TRUE;
        }
    }
    return FALSE;
}
