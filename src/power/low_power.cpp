// Low-power entry: the sleep sequence that stops the data path, arms the wake sources, chooses
// what happens to the PHY and puts the link power and the power features into their sleep
// settings; and the predicates that decide what may wake the system.
//
// Every step stores its code in PowerTransitionStep before it starts, so that a hang during
// sleep entry can be located from a memory dump.

#include "power/low_power.h"
#include "hw/pci_power_state.h"
#include "power/power_locks.h"
#include "power/power_step.h"
#include "power/sleep_offload_exit.h"
#include "power/wake_frames.h"
#include "requests/oid_request.h"
#include "requests/packet_filter.h"
#include "requests/power_requests.h"
#include "miniport/data_path_services.h"
#include "miniport/dpc.h"
#include "miniport/interrupt.h"
#include "miniport/outside_calls.h"
#include "miniport/receive.h"
#include "miniport/start_stop.h"
#include "phy_mac/chip_control.h"
#include "phy_mac/pcie_link_power.h"
#include "phy_mac/phy_mac.h"
#include "phy_mac/phy_power_save.h"
#include "phy_mac/power_features.h"
#include "phy_mac/rx_tuning.h"
#include "firmware/sleep_offloads.h"
#include "hw/combo_chip.h"
#include "hw/helpers.h"
#include "hw_access.h"

namespace {

// PHY registers of the sleep link settings.
constexpr UCHAR PhyControl = 0;
constexpr UCHAR PhyAdvertise = 4;
constexpr UCHAR PhyGigaControl = 9;
constexpr UCHAR PhyPage = 31;
// The value is the selector field 0x01 plus the 10BASE-T half-duplex (0x20) and full-duplex (0x40)
// bits of the standard advertisement register: 0x01 | 0x20 | 0x40 = 0x61. The 100 Mbit bits stay
// clear, so negotiation cannot settle on that speed.
constexpr USHORT PhyAdvertise10Only = 0x0061;
// Link status: bit 1 link up; all ones when the device is gone.
constexpr UCHAR LinkUpBit = 0x02;
// All ones has LinkUpBit set too (0xFF & 0x02 is nonzero), so the bit by itself cannot tell a
// vanished device from a link that is up. HwSetPowerLow compares with this value before it tests
// the bit.
constexpr UCHAR LinkStatusGone = 0xFF;
// Frames up to this size (with FCS) reach the wake logic.
constexpr USHORT SleepReceiveSizeLimit = 1523;
constexpr ULONG SleepEngineSetup = 0x01800003;
// The S5 wake rule that looks at the PnP capabilities lets these bits pass.
constexpr ULONG PnPCapabilitiesWakeBits = 0x120;
constexpr USHORT EepromIdSleep = 0xC5C9;
constexpr USHORT EepromVendorId = 0x1D2F;

BOOLEAN TeredoActive(PMP_ADAPTER Adapter)
{
    return Adapter->TeredoOffloadCapable && Adapter->TeredoOffload;
}

// A PC-maker sleep engine (Teredo, keep-alive or ZLK) was requested.
BOOLEAN PcMakerEngineRequested(PMP_ADAPTER Adapter)
{
    return TeredoActive(Adapter) || Adapter->KeepAliveRequestA || Adapter->KeepAliveRequestB ||
           Adapter->ZlkOffloadActive;
}

// Packet wakes: the NDIS 6.20 builds read the power-management parameters with their registry
// switches, the NDIS 6.0 builds the wake-up enable flags alone (they have no such switches).
BOOLEAN MagicWakeRequested(PMP_ADAPTER Adapter)
{
#if QXE_NDIS_VERSION >= 0x620
    // Both conditions must hold: the registry switch and the flag from the power-management
    // request. A request alone does not arm the wake when the switch is off, although
    // NICIsAnyWakeEnabled still counts its flag.
    return Adapter->WakeOnMagicPacket && (Adapter->PmWakeUpFlags & MP_PM_WOL_MAGIC);
#else
    return (Adapter->PnpWakeUpEnable & NDIS_PNP_WAKE_UP_MAGIC_PACKET) != 0;
#endif
}

BOOLEAN PatternWakeRequested(PMP_ADAPTER Adapter)
{
#if QXE_NDIS_VERSION >= 0x620
    return Adapter->WakeOnPattern && (Adapter->PmWakeUpFlags & MP_PM_WOL_BITMAP);
#else
    return (Adapter->PnpWakeUpEnable & NDIS_PNP_WAKE_UP_PATTERN_MATCH) != 0;
#endif
}

BOOLEAN ProtocolOffloadActive(PMP_ADAPTER Adapter)
{
#if QXE_NDIS_VERSION >= 0x620
    return NICIsProtocolOffloadActive(Adapter);
#else
    UNREFERENCED_PARAMETER(Adapter);
    return FALSE;
#endif
}

BOOLEAN ArpOffloadActive(PMP_ADAPTER Adapter)
{
#if QXE_NDIS_VERSION >= 0x620
    return NICIsArpOffloadActive(Adapter);
#else
    UNREFERENCED_PARAMETER(Adapter);
    return FALSE;
#endif
}

BOOLEAN NsOffloadActive(PMP_ADAPTER Adapter)
{
#if QXE_NDIS_VERSION >= 0x620
    return NICIsNsOffloadActive(Adapter);
#else
    UNREFERENCED_PARAMETER(Adapter);
    return FALSE;
#endif
}

// The engine-start commands carry an interval derived from a request: it is kept to its
// 16-bit field so that it can never reach the address bits of the command.
USHORT EngineInterval(ULONG RequestWord)
{
    // The word is divided by eight and shortened by ten, so a request word of 800 gives 100 - 10 =
    // 90. The cast then keeps the low 16 bits.
    return static_cast<USHORT>((RequestWord >> 3) - 10);
}

VOID StallTimes(ULONG Count, ULONG Microseconds)
{
    // This is a busy wait that keeps the processor for Count times Microseconds: the call with
    // 1000 and 10 spins for about 10 ms. Splitting the time keeps each single stall short.
    for (ULONG i = 0; i < Count; ++i) {
        NdisStallExecution(Microseconds);
    }
}

// ---- the PHY in sleep ----------------------------------------------------------------------

// Style 1: 10 Mbit only, with the PHY's own power saving on.
VOID SleepPhyModeStyle1(PMP_ADAPTER Adapter)
{
    // Register 31 selects the page that the following register numbers refer to, so it is written
    // before every group of accesses. The sequence must end on page 0 again, because the standard
    // registers 0, 4 and 9 are addressed there. SleepPhy holds PhyAccessLock throughout, which
    // keeps other users of that lock from changing the page midway.
    HwMdioWriteEx(Adapter, PhyPage, 0, TRUE);
    HwMdioWriteEx(Adapter, PhyAdvertise, PhyAdvertise10Only, TRUE);
    // In the standard control register 0x1000 enables auto-negotiation and 0x0200 restarts it. The
    // restart has to follow the write of the advertisement, or the link would keep the speed it
    // negotiated from the old abilities.
    HwMdioWriteEx(Adapter, PhyControl, 0x1200, TRUE);
    HwMdioWriteEx(Adapter, 24, 0x0310, TRUE);
    NICDelayUs(20000);
    HwMdioWriteEx(Adapter, PhyPage, 5, TRUE);
    HwMdioWriteEx(Adapter, 26, static_cast<USHORT>(HwMdioReadEx(Adapter, 26, TRUE) | 0x0101), TRUE);
    NICDelayUs(30000);
    HwMdioWriteEx(Adapter, PhyPage, 0, TRUE);
    HwMdioWriteEx(Adapter, 24, 0x8310, TRUE);
}

// Style 2: 10 Mbit only, no gigabit advertisement.
VOID SleepPhyModeStyle2(PMP_ADAPTER Adapter)
{
    HwMdioWriteEx(Adapter, PhyPage, 0, TRUE);
    HwMdioWriteEx(Adapter, PhyAdvertise, PhyAdvertise10Only, TRUE);
    HwMdioWriteEx(Adapter, PhyGigaControl, 0, TRUE);
    // This is 0x1200 as in style 1 plus the standard reset bit 0x8000. The reset comes after the
    // advertisement and gigabit registers are written and before the paged registers are touched.
    HwMdioWriteEx(Adapter, PhyControl, 0x9200, TRUE);
    HwMdioWriteEx(Adapter, PhyPage, 5, TRUE);
    HwMdioWriteEx(Adapter, 5, 0x8B80, TRUE);
    // A read-modify-write that clears bit 7 alone (0xFF7F is the complement of 0x0080). The write
    // to register 5 just before has to come first, and both need page 5.
    HwMdioWriteEx(Adapter, 6, static_cast<USHORT>(HwMdioReadEx(Adapter, 6, TRUE) & 0xFF7F), TRUE);
    NICDelayUs(1000);
    HwMdioWriteEx(Adapter, PhyPage, 7, TRUE);
    HwMdioWriteEx(Adapter, 30, 0x002C, TRUE);
    HwMdioWriteEx(Adapter, 22, static_cast<USHORT>(HwMdioReadEx(Adapter, 22, TRUE) & 0xFBFF), TRUE);
    HwMdioWriteEx(Adapter, PhyPage, 0, TRUE);
}

VOID SleepPhy(PMP_ADAPTER Adapter, BOOLEAN PowerOff, BOOLEAN KeepLinkWake)
{
    // Power-off wins over KeepLinkWake. The remaining outcomes are to leave the link untouched, or
    // to power the PHY up and give the link its sleep speed. HwSetPowerLow passes the power-off
    // decision it made at its start, so wake requests that arrive later do not change it here.
    if (PowerOff) {
        if (Adapter->SleepPhyStepB) {
            HwKeepExtMac1ABLowBits(Adapter, TRUE);
        }
        if (Adapter->SleepPhyStepC) {
            HwWriteReg8(Adapter, CtrlRegD0, static_cast<UCHAR>(HwReadReg8(Adapter, CtrlRegD0) & ~0x40));
        }
        PmStepLock phy(&Adapter->PhyAccessLock);
        HwDisablePhyPowerSave80Legacy(Adapter);
        HwPhyPowerDown(Adapter, 1, TRUE);
        return;
    }
    if (KeepLinkWake) {
        return;    // a link-change wake needs the link as it is
    }
    PmStepLock phy(&Adapter->PhyAccessLock);
    // The PHY has to be up before its registers are rewritten. ArmMediaWake may have powered it
    // down earlier in the same sleep entry, when selective suspend was armed in AIPS mode with a
    // link.
    HwPhyPowerUp(Adapter, 1, TRUE);
    if (Adapter->ShutdownPhyMode) {
        if (Adapter->ShutdownPhyModeStyle == 1) {
            SleepPhyModeStyle1(Adapter);
        } else if (Adapter->ShutdownPhyModeStyle == 2) {
            // Any style other than 1 or 2 leaves the PHY powered up with its link settings as they
            // are. With ShutdownPhyMode off, a WolLinkSpeed of 2 has the same effect, and other
            // values reprogram the speed and restart negotiation.
            SleepPhyModeStyle2(Adapter);
        }
    } else if (Adapter->WolLinkSpeed != 2) {
        if (Adapter->FePowerQuirk) {
            HwPhyReset(Adapter, TRUE);
            HwPhyConfig(Adapter, TRUE, 0, 0, TRUE);
        }
        // The speed programming decides the sleeping link's speed under ExtMacLock.
        (void)HwSetSpeedDuplex(Adapter, TRUE, TRUE, TRUE);
        HwPhyRestartAutoNeg(Adapter, TRUE, TRUE);
    }
}

// ---- the wake sources ------------------------------------------------------------------------

// What the sleep arms, read once under PmLock so that it is consistent with the request path;
// the register programming then takes each register-sequence lock on its own, except for the
// wake frames, which are written from the stored patterns under PmLock (the request path adds
// and removes patterns, and the diagnostic test-write loads the registers, under it).
struct WAKE_PLAN {
    // This is decided from the same locked reading as the flags below. Whether the engine is
    // started at once or merely gets its D3 bit at the end of HwEnableWakeOnLan depends on the
    // chip, not on the plan.
    BOOLEAN NeedEngine;
    BOOLEAN ProtocolOffload;
    BOOLEAN Arp;
    BOOLEAN Ns;
    BOOLEAN Magic;
    BOOLEAN Pattern;
    BOOLEAN Capture;
    BOOLEAN LinkUpArmed;
    // Copied from PmMediaWakeFlags. HwSetPowerLow takes its decision to keep the link from
    // SleepMediaWakeFlags instead, so a change to one field does not carry over to the other.
    ULONG MediaFlags;
    BOOLEAN Teredo;
    BOOLEAN KeepAliveA;
    BOOLEAN KeepAliveB;
    BOOLEAN Zlk;
    // Both words are the raw request values. EngineInterval converts them when StartPcMakerEngine
    // issues the start commands, so they must not be converted here as well.
    ULONG KeepAliveWord;
    ULONG ZlkWord;
};

WAKE_PLAN PlanWake(PMP_ADAPTER Adapter)
{
    // The caller must hold PmLock, since the fields read here are changed by the request path. The
    // function reads adapter state and writes no register itself, so the lock can be dropped
    // before the slow programming starts.
    WAKE_PLAN plan{};
    plan.NeedEngine = NICNeedSleepWakeEngine(Adapter);
    plan.ProtocolOffload = ProtocolOffloadActive(Adapter);
    plan.Arp = ArpOffloadActive(Adapter);
    plan.Ns = NsOffloadActive(Adapter);
    // A system shutdown is a sleep towards S5 as well: the magic-packet wake it switched on for
    // S5 stays on when it arms a sleep engine through here.
    const BOOLEAN towardsS5 = Adapter->TargetIsS5 == 1 || MpInSystemShutdown(Adapter);
    // Magic wake comes either from a request or from the S5 permission. With S5WakeOnLan at 1,
    // power management available and no magic-packet request, a sleep towards S5 still arms it,
    // while a sleep to a lighter state does not.
    plan.Magic = MagicWakeRequested(Adapter) || (NICIsS5WolAllowed(Adapter) && towardsS5);
    plan.Pattern = PatternWakeRequested(Adapter);
    plan.Capture = Adapter->WakeCaptureSupported && NICIsLowPowerActive(Adapter);
    plan.LinkUpArmed = Adapter->WakeOnLinkUpArmed != 0;
    plan.MediaFlags = Adapter->PmMediaWakeFlags;
    plan.Teredo = TeredoActive(Adapter);
    plan.KeepAliveA = Adapter->KeepAliveRequestA != 0;
    plan.KeepAliveB = Adapter->KeepAliveRequestB != 0;
    plan.Zlk = Adapter->ZlkOffloadActive != 0;
    plan.KeepAliveWord = Adapter->KeepAliveInterval;
    plan.ZlkWord = Adapter->ZlkContentInterval;
    return plan;
}

VOID MacOcpOr(PMP_ADAPTER Adapter, ULONG Address, USHORT Bits, BOOLEAN TakeLock)
{
    // The lock spans both the read and the write. Otherwise a change made to another bit of the
    // same register between the two would be overwritten with its old value.
    PmStepLock lock(&Adapter->MacOcpLock, TakeLock);
    HwMacOcpWrite(Adapter, Address, static_cast<USHORT>(HwMacOcpRead(Adapter, Address, TakeLock) | Bits), TakeLock);
}

VOID StartWakeEngine(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    // D3 bit 7 is kept clear while the engine is set up and is set again only after the second
    // wait for the link list. Bit 15 of 0xE8DE is raised between the two waits and bit 14 after D3
    // bit 7 is back, so the steps must not be reordered. ExtMacLock is released before the waits,
    // and MacOcpOr takes its own lock for each update.
    HwClearCsrD3Bit7(Adapter);
    {
        PmStepLock lock(&Adapter->ExtMacLock, TakeLock);
        HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, 0xC8, SleepEngineSetup, TakeLock);
        HwExtMacWriteByteEx(Adapter, EXT_MAC_SPACE_MAC, 0xCC, 0x4A, TakeLock);
        HwExtMacWriteByteEx(Adapter, EXT_MAC_SPACE_MAC, 0xD0, 0x5A, TakeLock);
    }
    HwWaitLinkListReady(Adapter);
    MacOcpOr(Adapter, 0xE8DE, 0x8000, TakeLock);
    HwWaitLinkListReady(Adapter);
    HwSetCsrD3Bit7(Adapter);
    MacOcpOr(Adapter, 0xE8DE, 0x4000, TakeLock);
}

VOID ArmProtocolOffloads(PMP_ADAPTER Adapter, const WAKE_PLAN& Plan, BOOLEAN TakeLock)
{
    // The style picks how the chip is prepared: 2 and 4 write the MAC address and later set enable
    // bits, 1 and 3 load firmware instead. The ARP and NS data are programmed after that
    // preparation, and the sleep MCU patch is loaded after the data.
    const UCHAR style = Adapter->ProtocolOffloadStyle;
#if QXE_NDIS_VERSION >= 0x620
    if (style == 2 || style == 4) {
        HwWriteOffloadMacAddress(Adapter, TakeLock);
    } else if (style == 1 || style == 3) {
        HwLoadOffloadFirmware(Adapter, TakeLock);
    }
    if (Plan.Arp) {
        HwProgramArpOffload(Adapter, TakeLock);
    }
    if (Plan.Ns) {
        HwProgramNsOffload(Adapter, TakeLock);
    }
#endif
    HwWriteReg16(Adapter, ControlWordReg, static_cast<USHORT>(HwReadReg16(Adapter, ControlWordReg) | 0x0040));
    if (style == 2 && Adapter->ChipType == 58) {
        HwWaitLinkListReady(Adapter);
        MacOcpOr(Adapter, 0xD4DE, 0x8000, TakeLock);
        HwWaitLinkListReady(Adapter);
    }
    HwLoadSleepMcuPatch(Adapter, TakeLock);
    if (style == 2 || style == 4) {
        PmStepLock lock(&Adapter->ExtMacLock, TakeLock);
        // Only bit 0 survives the read, so enables left by an earlier sleep are dropped. With bit
        // 0 set and both offloads planned the result is 0x01 | 0x02 | 0x1C = 0x1F; with bit 0
        // clear and ARP alone it is 0x02. The write comes last, when the addresses and the patch
        // are already in place.
        USHORT enables = static_cast<USHORT>(HwExtMacReadWordEx(Adapter, EXT_MAC_SPACE_MAC, 0xDE, TakeLock) & 0x0001);
        enables |= Plan.Arp ? 0x0002 : 0;
        enables |= Plan.Ns ? 0x001C : 0;
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0xDE, enables, TakeLock);
    }
}

VOID ArmMediaWake(PMP_ADAPTER Adapter, ULONG MediaFlags, BOOLEAN TakeLock)
{
    // The three flags are independent and may all be set in one call. Selective suspend also
    // chooses a power saving for the waiting time: with AIPS mode and a link the PHY is powered
    // down, otherwise the MAC's D400 saving is switched on. Neither happens without
    // OcpD400FeatureEnabled.
    if (MediaFlags & MP_PM_WAKE_SELECTIVE_SUSPEND) {
        HwSetChipConfigBits(Adapter, 5, 0x70);
        HwSetChipConfigBits(Adapter, 3, 0x10);
        HwSetChipConfigBits(Adapter, 2, 0x20);
        if (Adapter->OcpD400FeatureEnabled) {
            if (Adapter->AIPSMode && (HwReadReg8(Adapter, LinkStatusReg) & LinkUpBit)) {
                PmStepLock phy(&Adapter->PhyAccessLock, TakeLock);
                HwPhyPowerDown(Adapter, TRUE, TakeLock);
            } else {
                HwEnableMacOcpD400PowerSave(Adapter, TakeLock);
                HwSetMacOcpD408Bit1(Adapter, TRUE, TakeLock);
            }
        }
    }
    if (MediaFlags & MP_PM_WAKE_LINK_CHANGE) {
        HwEnableLinkChangeWake(Adapter, TakeLock);
    }
    if (MediaFlags & MP_PM_WAKE_MEDIA_DISCONNECT) {
        HwEnableLinkChangeWakeBit1(Adapter, TakeLock);
    }
}

VOID ArmPcMakerEngines(PMP_ADAPTER Adapter, const WAKE_PLAN& Plan, BOOLEAN TakeLock)
{
    // HwEnableWakeOnLan calls this on every sleep, even with no engine requested, because the ZLK
    // part must also clear what an earlier sleep left behind. Adapter->Lock is held for the whole
    // function and MacOcpLock is taken inside it, an order that new code here has to keep. The MCU
    // patch goes in before the engines are programmed.
    PmStepLock lock(&Adapter->Lock, TakeLock);
    HwLoadMcuPatchTeredoByChip(Adapter, TakeLock);
    // At most one Teredo variant is programmed. A nonzero TeredoOffloadType takes precedence, and
    // the RS variant is used when that type is zero.
    if (Plan.Teredo && Adapter->TeredoOffloadType != 0) {
        HwProgramTeredoOffload(Adapter, TakeLock);
    } else if (Plan.Teredo && Adapter->TeredoRsOffloadStyle != 0) {
        HwProgramTeredoRsOffload(Adapter, TakeLock);
    }
    if (Plan.KeepAliveA || Plan.KeepAliveB) {
        HwProgramKeepAliveOffload(Adapter, TakeLock);
    }
    if (Adapter->ZlkOffloadStyle != 0) {
        if (Plan.Zlk) {
            HwProgramZlkOffload(Adapter, TakeLock);
        } else {
            // No ZLK request for this sleep: the engine is cleared.
            PmStepLock ocp(&Adapter->MacOcpLock, TakeLock);
            // The clearing value depends on the style: 1 and 3 are cleared with zero, 4 and 5 with
            // 0x00FF in a register of their own. Other styles get no write.
            switch (Adapter->ZlkOffloadStyle) {
            case 1: HwMacOcpWriteRaw(Adapter, 0xCB50, 0x0000, TakeLock); break;
            case 3: HwMacOcpWriteRaw(Adapter, 0xC0BC, 0x0000, TakeLock); break;
            case 4:
            case 5: HwMacOcpWriteRaw(Adapter, 0xC0C4, 0x00FF, TakeLock); break;
            default: break;
            }
        }
    }
}

// The engine-start commands: the keep-alive or ZLK interval and the start value.
VOID StartPcMakerEngine(PMP_ADAPTER Adapter, const WAKE_PLAN& Plan, BOOLEAN TakeLock)
{
    // At most one engine is started: with Teredo no start command is sent, and keep-alive takes
    // precedence over ZLK. PmLock is taken before MacOcpLock, and both are held so that the
    // interval and the start value go out as one pair.
    if (Plan.Teredo) {
        return;
    }
    const BOOLEAN keepAlive = Plan.KeepAliveA || Plan.KeepAliveB;
    PmStepLock pm(&Adapter->PmLock, TakeLock);
    PmStepLock ocp(&Adapter->MacOcpLock, TakeLock);
    if (!keepAlive && Plan.Zlk) {
        // The interval is written before the start value 0x0019, so the engine starts with the new
        // interval. Styles 1 and 5 differ from the remaining ones in the register pair or in the
        // write routine they need.
        const USHORT interval = EngineInterval(Plan.ZlkWord);
        if (Adapter->ZlkOffloadStyle == 5) {
            HwMacOcpWrite(Adapter, 0xE42A, interval, TakeLock);
            HwMacOcpWrite(Adapter, 0xE428, 0x0019, TakeLock);
        } else if (Adapter->ZlkOffloadStyle == 1) {
            HwMacOcpWriteRaw(Adapter, 0xE422, interval, TakeLock);
            HwMacOcpWriteRaw(Adapter, 0xE420, 0x0019, TakeLock);
        } else {
            HwMacOcpWriteRaw(Adapter, 0xE42A, interval, TakeLock);
            HwMacOcpWriteRaw(Adapter, 0xE428, 0x0019, TakeLock);
        }
    } else if (keepAlive && (Adapter->KeepAliveOffloadStyle == 1 || Adapter->KeepAliveOffloadStyle == 2)) {
        // Request A supplies its own interval: a KeepAliveWord of 800 gives 90. When B is
        // requested alone there is no interval to derive, and the fixed 0x007C is used.
        HwMacOcpWriteRaw(Adapter, 0xE422, Plan.KeepAliveA ? EngineInterval(Plan.KeepAliveWord) : 0x007C, TakeLock);
        HwMacOcpWriteRaw(Adapter, 0xE420, 0x0019, TakeLock);
    }
}

}  // namespace

// ---- predicates --------------------------------------------------------------------------------

BOOLEAN NICIsS5WolAllowed(PMP_ADAPTER Adapter)
{
    if (!NICIsPmAvailable(Adapter)) {
        return FALSE;
    }
    // Mode 2 passes when no capability bit outside 0x120 is set: 0x20 and 0x100 are allowed, 0x10
    // is refused. A value of zero passes too, which includes the zero that NICReadPnPCapabilities
    // stores after a failed registry read.
    switch (Adapter->S5WakeOnLan) {
    case 1: return TRUE;
    case 2: return (Adapter->PnPCapabilities & ~PnPCapabilitiesWakeBits) == 0;
    default: return FALSE;
    }
}

#if QXE_NDIS_VERSION >= 0x620
BOOLEAN NICIsArpOffloadActive(PMP_ADAPTER Adapter)
{
    const BOOLEAN arp = (Adapter->PmProtocolOffloads & MP_PM_OFFLOAD_ARP) != 0;
    // Without the request flag the answer is FALSE. With it, keep-alive request A makes the answer
    // TRUE at once, and neither the address slot nor the S5 rules below are looked at.
    if (!arp || Adapter->KeepAliveRequestA) {
        return arp;
    }
    const BOOLEAN shutdown = MpInSystemShutdown(Adapter);
    // For an ordinary sleep one used address slot is enough. A shutdown or a sleep to S5 needs
    // more: a slot marked for S5, the S5 wake permission and the S5ARPOffload setting. The same
    // request can therefore be active for one sleep target and inactive for the other.
    if (!shutdown && Adapter->TargetIsS5 == 0) {
        if (!Adapter->ArpOffloadSlotUsed) {
            MpDebugPrint(MP_TRACE, "ARP offload enabled without an entry\n");
            return FALSE;
        }
        return TRUE;
    }
    if (!Adapter->ArpSlotForS5) {
        return FALSE;
    }
    return NICIsS5WolAllowed(Adapter) && Adapter->S5ARPOffload;
}

BOOLEAN NICIsNsOffloadActive(PMP_ADAPTER Adapter)
{
    const BOOLEAN ns = (Adapter->PmProtocolOffloads & MP_PM_OFFLOAD_NS) != 0;
    if (!ns || Adapter->KeepAliveRequestA) {
        return ns;
    }
    // One used entry is enough. Unlike the ARP test there is no distinction by sleep target, so an
    // NS request with an entry counts as active on the way to S5 as well.
    for (ULONG i = 0; i < NS_OFFLOAD_ENTRIES; ++i) {
        if (Adapter->NsOffloadSlotUsed[i] == 1) {
            return TRUE;
        }
    }
    MpDebugPrint(MP_TRACE, "NS offload enabled without an entry\n");
    return FALSE;
}

BOOLEAN NICIsProtocolOffloadActive(PMP_ADAPTER Adapter)
{
    return NICIsArpOffloadActive(Adapter) || NICIsNsOffloadActive(Adapter);
}
#endif

BOOLEAN NICNeedSleepWakeEngine(PMP_ADAPTER Adapter)
{
    // A pattern request alone does not need the engine; it also takes a wake-frame style from 7 to
    // 9 or WakeEngineEnabled. A magic-packet request does not count here at all. PlanWake calls
    // this with PmLock held, so no lock may be taken on this path.
    const BOOLEAN patterns = PatternWakeRequested(Adapter);
    return ProtocolOffloadActive(Adapter) || PcMakerEngineRequested(Adapter) ||
           (Adapter->WakeFrameStyle >= 7 && Adapter->WakeFrameStyle <= 9 && patterns) ||
           (Adapter->WakeCaptureSupported && NICIsLowPowerActive(Adapter)) ||
           (Adapter->WakeEngineEnabled && patterns);
}

BOOLEAN NICIsAnyWakeEnabled(PMP_ADAPTER Adapter)
{
    // PmLock is taken here, so a caller must not already hold it. The raw request flags are tested
    // without the registry switches, which errs towards keeping the PHY powered.
    PmStepLock pm(&Adapter->PmLock);
#if QXE_NDIS_VERSION >= 0x620
    return Adapter->PmMediaWakeFlags != 0 || Adapter->PmWakeUpFlags != 0;
#else
    return Adapter->PmMediaWakeFlags != 0 || Adapter->PnpWakeUpEnable != 0;
#endif
}

BOOLEAN NICCanPowerOffAtDx(PMP_ADAPTER Adapter)
{
    // The answer is fetched before any lock is taken, because NICIsAnyWakeEnabled takes PmLock
    // itself. The result starts from wake-up and firmware needs, and the later tests can only turn
    // it to FALSE. TRUE means that no wake request, management firmware, sleep engine, protocol
    // offload or fiber link needs the PHY.
    const BOOLEAN wake = NICIsAnyWakeEnabled(Adapter);
    BOOLEAN result;
    {
        PmStepLock ext(&Adapter->ExtMacLock);
        result = !Adapter->DashEnabled && !Adapter->OobChannelReady && !wake;
    }
    PmStepLock pm(&Adapter->PmLock);
    if (TeredoActive(Adapter)) {
        result = FALSE;
    }
#if QXE_NDIS_VERSION >= 0x620
    if (Adapter->KeepAliveRequestA || Adapter->KeepAliveRequestB || Adapter->ZlkOffloadActive) {
        return FALSE;
    }
    if (Adapter->PmProtocolOffloads != 0) {
        return FALSE;
    }
#endif
    return result && Adapter->HwFiberModeVer == 0;
}

#if QXE_NDIS_VERSION < 0x620
// The NDIS 6.0 builds know no protocol offloads and arm no keep-alive or ZLK engine, so only
// wake-up, the management firmware, the ASF channel, the Teredo engine and fiber keep the PHY
// up. Every test runs; the three locks are taken one after the other, never nested.
BOOLEAN NICCanPowerOffAtDx60(PMP_ADAPTER Adapter)
{
    BOOLEAN result = TRUE;
    if (NICIsAnyWakeEnabled(Adapter)) {
        result = FALSE;
    }
    {
        PmStepLock ext(&Adapter->ExtMacLock);
        if (Adapter->DashEnabled || Adapter->OobChannelReady) {
            result = FALSE;
        }
    }
    {
        PmStepLock pm(&Adapter->PmLock);
        if (Adapter->TeredoOffloadCapable && Adapter->TeredoOffload) {
            result = FALSE;
        }
    }
    if (Adapter->HwFiberModeVer != 0) {
        result = FALSE;
    }
    return result;
}
#endif

BOOLEAN NICCanPowerOffPhy(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->HwFiberModeVer != 0) {
        return FALSE;
    }
    // Outside a system shutdown, the firmware's needs decide and the wake settings are not
    // consulted. During a shutdown the S5 wake permission must be absent as well. Fiber has
    // already been refused above in either case.
    const BOOLEAN firmwareNeedsLink = Adapter->DashEnabled || Adapter->OobChannelReady;
    if (MpInSystemShutdown(Adapter)) {
        BOOLEAN s5Wake;
        {
            PmStepLock pm(&Adapter->PmLock, TakeLock);
            s5Wake = NICIsS5WolAllowed(Adapter);
        }
        return !s5Wake && !firmwareNeedsLink;
    }
    return !firmwareNeedsLink;
}

BOOLEAN NICWakePatternSlotsEmpty(PMP_ADAPTER Adapter)
{
    // The comparison is for equality, not a bit test: with magic packet enabled too, the flags are
    // 0x3 rather than 0x2 and the answer is FALSE. TRUE therefore means that pattern match is the
    // sole enabled wake-up and that no pattern is stored for it.
    if (Adapter->PnpWakeUpEnable != NDIS_PNP_WAKE_UP_PATTERN_MATCH) {
        return FALSE;
    }
    ULONG slots = Adapter->WakeCrcSlotCount + Adapter->WakePatternSlotCount;
    // The sum of the two counts is limited to the array size, so the loop cannot index past
    // WakePatternSlotUsed. If both counts are zero the loop does not run and the slots are
    // reported empty.
    if (slots > WAKE_PATTERN_SLOTS) {
        slots = WAKE_PATTERN_SLOTS;
    }
    for (ULONG i = 0; i < slots; i++) {
        if (Adapter->WakePatternSlotUsed[i]) {
            return FALSE;
        }
    }
    return TRUE;
}

VOID NICReadPnPCapabilities(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    ULONG value = 0;
    if (NICReadRegDword(Adapter->AdapterHandle, u"PnPCapabilities", &value) != NDIS_STATUS_SUCCESS) {
        // A failed read stores zero, whatever the helper left in the variable. The registry is
        // read before PmLock is taken, so the lock covers just the store.
        value = 0;
    }
    PmStepLock pm(&Adapter->PmLock, TakeLock);
    Adapter->PnPCapabilities = value;
}

BOOLEAN HwGetCsr53Bit6(PMP_ADAPTER Adapter)
{
    return (HwReadReg8(Adapter, ChipConfigReg2) & 0x40) != 0;
}

// ---- the sequences -----------------------------------------------------------------------------

VOID HwEnableWakeOnLan(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    MpDebugPrint(MP_TRACE, "WoL: patterns 0x%x offloads 0x%x media 0x%x linkchg %u aips %u\n",
                 Adapter->PmWakeUpFlags, Adapter->PmProtocolOffloads, Adapter->PmMediaWakeFlags,
                 Adapter->WakeOnLinkChg, Adapter->AIPSMode);
    HwWriteReg16(Adapter, ReceiveSizeLimitReg, SleepReceiveSizeLimit);

    WAKE_PLAN plan;
    {
        // All decisions come from this one reading. A request that changes the flags afterwards
        // cannot leave half of the wake sources armed by the old settings and half by the new.
        PmStepLock pm(&Adapter->PmLock, TakeLock);
        plan = PlanWake(Adapter);
    }

    // Chips without RegF2Bit3Capable get no engine start here. For those whose offloads use D3 bit
    // 7, the bit is remembered and set as the last step, after everything it enables has been
    // programmed.
    BOOLEAN setD3Bit7 = FALSE;
    if (plan.NeedEngine) {
        if (Adapter->RegF2Bit3Capable) {
            StartWakeEngine(Adapter, TakeLock);
        } else {
            setD3Bit7 = Adapter->OffloadUsesCsrD3Bit7 != 0;
        }
    }
    if (plan.ProtocolOffload) {
        ArmProtocolOffloads(Adapter, plan, TakeLock);
    }
    // Magic-packet wake is first switched off unconditionally and then enabled if planned. Without
    // this step a setting left from earlier would stay armed in a sleep that did not ask for it.
    HwDisableMagicPacketWake(Adapter, TakeLock);
    if (plan.LinkUpArmed) {
        HwSetChipConfigBits(Adapter, 3, 0x10);
    }
    if (plan.Magic) {
        HwEnableMagicPacketWake(Adapter, TakeLock);
    }
    if (plan.Pattern) {
        PmStepLock pm(&Adapter->PmLock, TakeLock);
        NICProgramWakePatternRegs(Adapter, TakeLock);
    }
    if (Adapter->WakeEngineEnabled) {
        PmStepLock ext(&Adapter->ExtMacLock, TakeLock);
        HwSetExtMac17ABit3(Adapter);
    }
    if (plan.Capture) {
        PmStepLock ext(&Adapter->ExtMacLock, TakeLock);
        HwSetExtMac17ABit0(Adapter);
    }
    if (plan.MediaFlags != 0) {
        ArmMediaWake(Adapter, plan.MediaFlags, TakeLock);
    }

    ArmPcMakerEngines(Adapter, plan, TakeLock);
    // The order is to program the engines, toggle the DC bit, set D3 bit 7 and only then send the
    // start commands. Teredo takes part up to the D3 bit, but StartPcMakerEngine returns early for
    // it.
    if (plan.Teredo || plan.KeepAliveA || plan.KeepAliveB || plan.Zlk) {
        HwToggleExtMacDcBit0(Adapter, TakeLock);
        PmStepLock pm(&Adapter->PmLock, TakeLock);
        HwSetCsrD3Bit7(Adapter);
    }
    StartPcMakerEngine(Adapter, plan, TakeLock);
    if (Adapter->ZlkDhcpTimeoutSet && Adapter->ZlkOffloadStyle == 1 && !Adapter->PhyPowerSaveDisallowed) {
        PmStepLock phy(&Adapter->PhyAccessLock, TakeLock);
        HwMdioWriteEx(Adapter, PhyPage, 0, TakeLock);
        HwMdioWriteEx(Adapter, 21, static_cast<USHORT>(HwMdioReadEx(Adapter, 21, TakeLock) & ~0x1000), TakeLock);
    }
    if (setD3Bit7) {
        PmStepLock pm(&Adapter->PmLock, TakeLock);
        HwSetCsrD3Bit7(Adapter);
    }
}

VOID HwSetPowerLow(PMP_ADAPTER Adapter)
{
    const BOOLEAN atDispatch = KeGetCurrentIrql() >= DISPATCH_LEVEL;

    NICSetPowerTransitionStep(Adapter, 201);
#if QXE_NDIS_VERSION >= 0x620
    // This is decided before the sequence changes any state and is then used twice: to skip the
    // loopback recovery and to choose the PHY's fate in SleepPhy. It must be called with no lock
    // held, since it takes ExtMacLock and PmLock itself.
    const BOOLEAN powerOff = NICCanPowerOffAtDx(Adapter);
#else
    const BOOLEAN powerOff = NICCanPowerOffAtDx60(Adapter);
#endif
    {
        PmStepLock access(&Adapter->HwAccessLock);
        // ASPM and CLKREQ stay off while the sleep registers are programmed. Step 207 chooses
        // their final sleep setting.
        HwDisableAspmClkReq(Adapter);
    }
    if (Adapter->MacAddressMirror) {
        HwClearMacAddressMirror(Adapter);
    }
    if (Adapter->DashEnabled) {
        PmStepLock dash(&Adapter->DashLock);
        HwDashSetOcp10Bit8(Adapter, FALSE, TRUE);
    }
    if (PcMakerEngineRequested(Adapter) && Adapter->WolLinkSpeed != 2) {
        PmStepLock phy(&Adapter->PhyAccessLock);
        HwPhyReset(Adapter, TRUE);
    }
    {
        PmStepLock lock(&Adapter->Lock);
        if (Adapter->LinkDownL1Enabled) {
            HwRestoreL1Settings(Adapter, TRUE);
        }
        if (Adapter->LinkDownMacPowerSaveEnabled) {
            if (!Adapter->LinkDownMacPowerSaveHold) {
                HwWriteReg8(Adapter, CtrlReg6E, static_cast<UCHAR>(HwReadReg8(Adapter, CtrlReg6E) & ~0x01));
            }
            Adapter->LinkDownMacPowerSaveActive = 0;
        }
    }
    BOOLEAN linkUpArmed;
    {
        PmStepLock pm(&Adapter->PmLock);
        // Waking on link-up makes sense only when the link is down at sleep entry, and only to let
        // a magic or pattern wake work once a cable is connected. A status of 0x00 arms it; 0x02
        // (already up) and 0xFF (device gone) do not.
        if (Adapter->WakeOnLinkUp && (MagicWakeRequested(Adapter) || PatternWakeRequested(Adapter))) {
            const UCHAR link = HwReadReg8(Adapter, LinkStatusReg);
            if (link != LinkStatusGone && !(link & LinkUpBit)) {
                Adapter->WakeOnLinkUpArmed = 1;
            }
        }
        linkUpArmed = Adapter->WakeOnLinkUpArmed != 0;
    }
    if (Adapter->PhyLoopbackRecovery && !powerOff && !linkUpArmed) {
        HwPhyLoopbackRecover(Adapter, atDispatch);
    }

    NICSetPowerTransitionStep(Adapter, 202);
    {
        // The adapter locks cover the interrupt, the receiver and transmitter, the software queues
        // and the block flag together, so a path that takes these locks sees the data path either
        // running or fully stopped. PmLock is nested inside them just long enough to read the
        // offload state.
        const BOOLEAN locksAtDispatch = NICAcquireAdapterLocks(Adapter);
        NICDisableInterrupt(Adapter);
        HwStopRxTx(Adapter);
        BOOLEAN offload;
        {
            PmStepLock pm(&Adapter->PmLock);
            offload = ProtocolOffloadActive(Adapter);
        }
        if (offload) {
            HwWaitTxRxFifoEmpty(Adapter);
        }
        NICStopSendRecv(Adapter, TRUE, TRUE, TRUE);
        Adapter->SendRecvStartBlocked = 1;
        NICReleaseAdapterLocks(Adapter, locksAtDispatch);
    }

    NICSetPowerTransitionStep(Adapter, 203);
    const ULONG chip = Adapter->ChipType;
    {
        // The flush hands lists back with SendLock dropped and retakes it the way it is told
        // the lock was taken: told the truth, so that the level saved in the lock at a raise
        // (another processor may take the lock meanwhile and save its own) is never lost.
        const BOOLEAN sendAtDispatch = MpAcquireSpinLock(&Adapter->SendLock);
        NICResetRings(Adapter, TRUE, sendAtDispatch);
        MpReleaseSpinLock(&Adapter->SendLock, sendAtDispatch);
    }
    MpAcquireRxQueueLocks(Adapter, atDispatch);
    NICResetRecv(Adapter);
    if (chip == 7 || chip == 8 || chip == 10 || chip == 11) {
        // The first descriptor is kept aside only once the refill has posted the buffer the
        // driver records there: D0 writes this copy back, and an older one would point the
        // controller at a buffer that now waits elsewhere.
        HwSetupRxForSleepOldChip(Adapter);
    }
    MpReleaseRxQueueLocks(Adapter, atDispatch);
    if (HwSleepStopsBusMaster(Adapter)) {
        // The receiver just left on would read descriptors after the set-power completes, and
        // again once the system brings the function back to D0 before our D0 entry resets it.
        HwStopBusMasterForSleep(Adapter);
    }
    if (Adapter->RestoreCtrlReg18) {
        HwWriteReg16(Adapter, CtrlReg18, Adapter->SavedCtrlReg18);
        if (Adapter->SavedChipConfig4Bit6) {
            HwSetChipConfigBits(Adapter, 4, 0x40);
        } else {
            HwClearChipConfigBits(Adapter, 4, 0x40);
        }
    }

    NICSetPowerTransitionStep(Adapter, 204);
    // The wake sources are armed after the rings were reset, because arming lowers the receive
    // size limit and reprograms registers that the running data path still relied on.
    HwEnableWakeOnLan(Adapter, TRUE);

    NICSetPowerTransitionStep(Adapter, 205);
    BOOLEAN keepLinkWake;
    BOOLEAN arp;
    {
        PmStepLock pm(&Adapter->PmLock);
        keepLinkWake = Adapter->SleepMediaWakeFlags != 0 && Adapter->SleepTargetIsS5 == 0;
        arp = ArpOffloadActive(Adapter);
    }
    {
        // The ARP offload answers instead of the management firmware.
        PmStepLock ext(&Adapter->ExtMacLock);
        if (Adapter->AsfFlagWasSet && arp) {
            HwDisableAsfFlag(Adapter, TRUE);
        }
    }
    // Any old wake status is cleared before the PME setting is written. A status still pending
    // when PME is enabled would signal a wake at once.
    HwClearPmeStatus(Adapter);
    HwSetPmeByState(Adapter);

    NICSetPowerTransitionStep(Adapter, 206);
    if (Adapter->GreenEthernetOn) {
        PmStepLock phy(&Adapter->PhyAccessLock);
        HwEnableGreenEthernet(Adapter, 100);
    }
    if (Adapter->ExtMacCcTuneEnabled && (chip == 40 || chip == 41 || chip == 42 || chip == 58)) {
        PmStepLock ext(&Adapter->ExtMacLock);
        HwExtMacWrite(Adapter, EXT_MAC_SPACE_MAC, 0x1BC, 0x1F);
        HwExtMacWrite(Adapter, EXT_MAC_SPACE_MAC, 0x1DC, chip == 40 ? 0x3F : 0x2D);
    }
    if (Adapter->ShutdownEeeOff) {
        HwDisableEee(Adapter, TRUE);
    }
    if (Adapter->EEEPlus && Adapter->EeePlusBlocked) {
        HwEnableEeePlus(Adapter, TRUE);
    }
    if (Adapter->RxDescFormatSupported == 2) {
        PmStepLock ext(&Adapter->ExtMacLock);
        HwExtMacWriteWord(Adapter, EXT_MAC_SPACE_MAC, 0xC0, 0);
    }

    NICSetPowerTransitionStep(Adapter, 207);
    {
        PmStepLock access(&Adapter->HwAccessLock);
        if (Adapter->SleepPhyStepA == 1) {
            HwClearCsrF1Bit7(Adapter);
        }
        // Bit 22 of HwOptionV2 forces ASPM and CLKREQ off and is tested first, so it beats bit 21,
        // which forces them on: 0x600000 has both and ends up off. With neither bit, they go off
        // only for SleepAspmStep on a platform that is not AOAC.
        if (Adapter->HwOptionV2 & (1u << 22)) {
            HwDisableAspmClkReq(Adapter);
        } else if (Adapter->HwOptionV2 & (1u << 21)) {
            HwEnableAspmClkReq(Adapter);
        } else if (!Adapter->AoacPlatform && Adapter->SleepAspmStep) {
            HwDisableAspmClkReq(Adapter);
        } else {
            HwEnableAspmClkReq(Adapter);
        }
    }

    NICSetPowerTransitionStep(Adapter, 208);
    HwClearJumboConfigBits(Adapter);
    MpAcquireRxQueueLocks(Adapter, atDispatch);
    Adapter->MulticastHold = 1;
    {
        PmStepLock pm(&Adapter->PmLock);
        HwSetReceiveConfigC(Adapter);
    }
    {
        PmStepLock pm(&Adapter->PmLock);
        if (Adapter->TargetIsS5 && NICIsS5WolAllowed(Adapter)) {
            // Bit 25 of HwOption asks for all-ones masks outright. Otherwise LateGenRxConfig does,
            // unless bit 15 of HwOptionV2 is set. The alternative writes zeros to both registers.
            const BOOLEAN all = (Adapter->HwOption & (1u << 25)) ||
                                (!(Adapter->HwOptionV2 & (1u << 15)) && Adapter->LateGenRxConfig);
            NICWriteMulticastRegisters(Adapter, all ? 0xFFFFFFFF : 0, all ? 0xFFFFFFFF : 0);
        }
    }
    MpReleaseRxQueueLocks(Adapter, atDispatch);
    if (Adapter->SleepMcuStep) {
        PmStepLock ext(&Adapter->ExtMacLock);
        HwExtMacWriteWord(Adapter, EXT_MAC_SPACE_MAC, 0x2F8, 0x0064);
    }

    NICSetPowerTransitionStep(Adapter, 209);
    if (Adapter->L1Style != 0) {
        if (Adapter->L1PowerSaveCapable) {
            HwEnableL1(Adapter, TRUE);
        }
        HwDisableMacL1PowerSave(Adapter, TRUE);
    }
    if (Adapter->PowerFeature12Style != 0) {
        HwDisablePowerFeature1000(Adapter, TRUE);
    }
    if (Adapter->PhyPowerSave100Capable) {
        PmStepLock phy(&Adapter->PhyAccessLock);
        HwDisablePhyPowerSave100(Adapter, TRUE);
    }

    NICSetPowerTransitionStep(Adapter, 210);
    SleepPhy(Adapter, powerOff, keepLinkWake);

    NICSetPowerTransitionStep(Adapter, 211);
    if (Adapter->PowerFeature13Style != 0) {
        HwDisablePowerFeature2000(Adapter, TRUE);
    }
    if (Adapter->ClkReqModeA) {
        if (chip >= 47 && chip <= 50) {
            HwSetChipConfigBits(Adapter, 2, 0x80);
            HwSetChipConfigBits(Adapter, 4, 0x04);
        }
        PmStepLock access(&Adapter->HwAccessLock);
        HwSetClkReq(Adapter, FALSE);
    }
    if (chip == 37 || chip == 38) {
        PmStepLock ephy(&Adapter->EphyLock);
        HwEphyWriteEx(Adapter, 0x19, 0xFF64, TRUE);
    } else if (chip == 24) {
        PmStepLock ephy(&Adapter->EphyLock);
        HwEphyWriteEx(Adapter, 0x10, static_cast<USHORT>(HwEphyRead(Adapter, 0x10, TRUE) & ~0x0004), TRUE);
    }
    if (Adapter->ClearChipConfig2Bit5 || (Adapter->SleepPllStep && NICIsAnyWakeEnabled(Adapter))) {
        HwSetChipConfigBits(Adapter, 2, 0x20);
    }
    // This must stay behind the other steps on chip configuration register 2: it clears the same
    // bit 0x20 that the test above and the selective-suspend part of ArmMediaWake may have set, so
    // KeepPmeOnSleep has the last word.
    if (Adapter->KeepPmeOnSleep) {
        HwClearChipConfigBits(Adapter, 2, 0x20);
    }
    if (Adapter->ComboActive) {
        HwComboSyncOnStop(Adapter, TRUE);
    }
    if (Adapter->DashEnabled) {
        HwDashNotifyDriverState(Adapter, FALSE, TRUE);
    }
    if (Adapter->BridgeQuirk) {
        // The sleep value lets the chip reload its settings when it powers up from D3cold;
        // the return to D0 (or the next start-up) writes the usual word back.
        Adapter->EepromIdRewritten = 1;
        HwEepromWriteIdWords(Adapter, EepromIdSleep, EepromVendorId);
        StallTimes(1000, 10);
    }

    NICSetPowerTransitionStep(Adapter, 212);
    if (Adapter->HwOptionV2 & 0x1) {
        HwClearMacOcpFC26Block(Adapter, TRUE);
    }
    if (Adapter->RegF2Bit3Capable) {
        HwClearCsrF2Bit3(Adapter);
    }

    NICSetPowerTransitionStep(Adapter, 213);
    BOOLEAN toD3;
    {
        PmStepLock pm(&Adapter->PmLock);
        toD3 = Adapter->TargetIsS5 == 1;
    }
    // Only a sleep to S5 with SleepPcieStep writes the power state here. It has to be the last
    // action of the sequence, since a function in D3hot answers its configuration space only and
    // further register accesses would be lost.
    if (toD3 && Adapter->SleepPcieStep) {
        HwSetPciPowerState(Adapter, 3, TRUE);
    }
}
