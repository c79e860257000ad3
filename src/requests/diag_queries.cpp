// The private diagnostic queries of the maker's tools: reads, writes and dumps of every
// register space, EEPROM and eFuse access, self-tests, counters, the firmware mailbox and the
// out-of-band flags. Most are closed by the diagnostic lock. Every offset, width, register
// number and length in a record is checked against the space it addresses before use.

#include "requests/request_services.h"
#include "requests/oid_request.h"
#include "requests/diag_routines.h"
#include "requests/power_requests.h"
#include "miniport/adapter_life.h"
#include "miniport/dpc.h"
#include "miniport/outside_calls.h"
#include "miniport/start_stop.h"
#include "miniport/data_path_services.h"
#include "phy_mac/phy_mac.h"
#include "phy_mac/pcie_link_power.h"
#include "power/wake_frames.h"
#include "hw/pci_power_state.h"
#include "firmware/asf.h"
#include "hw/helpers.h"
#include "hw_access.h"
#include "hw_regs.h"
#include "oid_codes.h"

namespace {

// Locked rows are refused with NDIS_STATUS_NOT_ACCEPTED while DiagEnabled is zero, and that test
// comes before the length test, so a tool without the diagnostic lock is not told how large a
// buffer such a request needs. Open rows run whatever the lock's state.
enum class DIAG_GATE : UCHAR { Open, Locked };

// What a row's action reaches: the driver's own state (and the function's configuration space,
// which a sleeping function still answers), or the controller's registers and the spaces
// behind them, which it does not.
enum class DIAG_REACH : UCHAR { Driver, Chip };

// One request of the table. NICQueryPrivateInformation tests Gate, then Length, then Reach, and
// RunRow finds the action by the Oid again, so a new request needs both a row here and a case
// there.
struct DIAG_ROW {
    NDIS_OID Oid;
    DIAG_GATE Gate;
    ULONG Length;   // answer length and minimum buffer
    // Chip rows are counted in and out around RunRow by the common frame. A Driver row gets no
    // such bracket: the two that touch configuration space enter and leave by themselves inside
    // RunRow.
    DIAG_REACH Reach;
};

// The requests answered through the common frame, with their lock, answer length and reach.
constexpr DIAG_ROW DiagRows[] = {
    {OID_USERDEF_QNL_GET_PCI_CONFIG_SPACE_ALL, DIAG_GATE::Open, 256, DIAG_REACH::Driver},
    {OID_USERDEF_QNL_REGISTER_TEST, DIAG_GATE::Locked, 4, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_EEPROM_TEST, DIAG_GATE::Locked, 4, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_LOOPBACK_TEST_START, DIAG_GATE::Locked, 4, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_LOOPBACK_TEST_END, DIAG_GATE::Locked, 4, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_DIAG_DEV_INFO, DIAG_GATE::Open, 40, DIAG_REACH::Driver},
    {OID_USERDEF_QNL_DUMP_DRV_INTERNAL_VAR, DIAG_GATE::Open, 456, DIAG_REACH::Driver},
    {OID_USERDEF_QNL_MAC_DUMP_REG, DIAG_GATE::Locked, 256, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_MAC_CHG_REG, DIAG_GATE::Locked, 8, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_MAC_READ_REG, DIAG_GATE::Locked, 8, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_PHY_CHG_REG, DIAG_GATE::Locked, 6, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_PHY_READ_REG, DIAG_GATE::Locked, 6, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_PHY_CHG_REG_NO_PAGENUM, DIAG_GATE::Locked, 6, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_PHY_READ_REG_NO_PAGENUM, DIAG_GATE::Locked, 6, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_PHY_OCP_READ_REG, DIAG_GATE::Locked, 6, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_PHY_OCP_CHG_REG, DIAG_GATE::Locked, 6, DIAG_REACH::Chip},
    // The record is 8 bytes; the 2 the table names would leave width and value unread.
    {OID_USERDEF_QNL_PCICONFIG_CHG_VALUE, DIAG_GATE::Locked, 8, DIAG_REACH::Driver},
    {OID_USERDEF_QNL_EXT_MAC_CHG_REG, DIAG_GATE::Locked, 6, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_DASH_EXT_MAC_CHG_REG, DIAG_GATE::Locked, 6, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_ASF_CHG_REG, DIAG_GATE::Locked, 6, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_EPHY_CHG_REG, DIAG_GATE::Locked, 4, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_EEPROM_READ_REG, DIAG_GATE::Locked, 4, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_EEPROM_WRITE_REG, DIAG_GATE::Locked, 4, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_EEPROM_READ_93C66_REG, DIAG_GATE::Locked, 4, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_EEPROM_WRITE_93C66_REG, DIAG_GATE::Locked, 4, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_EFUSE_READ_REG, DIAG_GATE::Locked, 4, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_EFUSE_WRITE_REG, DIAG_GATE::Locked, 4, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_ENABLE_EFUSE_WRITE, DIAG_GATE::Locked, 4, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_DISABLE_EFUSE_WRITE, DIAG_GATE::Locked, 4, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_MAC_OCP_READ_REG, DIAG_GATE::Locked, 4, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_MAC_OCP_CHG_REG, DIAG_GATE::Locked, 4, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_DASH_OCP_READ_REG, DIAG_GATE::Locked, 6, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_DASH_OCP_CHG_REG, DIAG_GATE::Locked, 6, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_DASH_OCP_CHG_REG_BYTE, DIAG_GATE::Locked, 3, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_DASH_OCP_CHG_REG_WORD, DIAG_GATE::Locked, 4, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_DASH_CPU_CHG_REG, DIAG_GATE::Locked, 6, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_DASH_USB_CHG_REG, DIAG_GATE::Locked, 6, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_PHY_DUMP_REG, DIAG_GATE::Locked, 64, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_EEPROM_DUMP_REG, DIAG_GATE::Locked, 1024, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_EEPROM_DUMP_93C66_REG, DIAG_GATE::Locked, 1024, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_EXT_MAC_DUMP_REG, DIAG_GATE::Locked, 256, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_EXT_MAC_DUMP_512_REG, DIAG_GATE::Locked, 512, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_EPHY_DUMP_REG, DIAG_GATE::Locked, 62, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_ASF_DUMP_REG, DIAG_GATE::Locked, 1024, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_EFUSE_DUMP_REG, DIAG_GATE::Locked, 256, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_DASH_OCP_DUMP_REG, DIAG_GATE::Locked, 256, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_DASH_CPU_DUMP_REG, DIAG_GATE::Locked, 256, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_DASH_USB_DUMP_REG, DIAG_GATE::Locked, 256, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_PHY_DUMP_UC_RAM_CODE, DIAG_GATE::Locked, 1490, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_PHY_DUMP_PCS_RAM_CODE, DIAG_GATE::Locked, 2036, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_WAKEUP_PTN_RW_TEST_GET_LEN, DIAG_GATE::Locked, 4, DIAG_REACH::Driver},
    {OID_USERDEF_QNL_WAKEUP_PTN_RW_TEST_READ, DIAG_GATE::Locked, 0, DIAG_REACH::Chip},    // WakeFrameDumpSize
    {OID_USERDEF_QNL_WAKEUP_PTN_RW_TEST_WRITE, DIAG_GATE::Locked, 0, DIAG_REACH::Chip},   // WakeFrameDumpSize
    {OID_USERDEF_QNL_PHY_RESTART_NWAY, DIAG_GATE::Locked, 2, DIAG_REACH::Chip},
    {OID_USERDEF_QNL_PHY_LOCK_START, DIAG_GATE::Locked, 4, DIAG_REACH::Driver},
    {OID_USERDEF_QNL_PHY_LOCK_END, DIAG_GATE::Locked, 4, DIAG_REACH::Driver},
    {OID_USERDEF_QNL_INTR_CLEAR_COUNTER, DIAG_GATE::Locked, 4, DIAG_REACH::Driver},
    {OID_USERDEF_QNL_INTR_GET_COUNTER, DIAG_GATE::Locked, 4, DIAG_REACH::Driver},
    {OID_USERDEF_QNL_PROT_DRV_FORCE_TX_IFG, DIAG_GATE::Locked, 4, DIAG_REACH::Driver},
    {OID_USERDEF_QNL_IO_READ_LPT1, DIAG_GATE::Locked, 4, DIAG_REACH::Driver},
    {OID_USERDEF_QNL_IO_WRITE_LPT1, DIAG_GATE::Locked, 4, DIAG_REACH::Driver},
    {OID_USERDEF_QNL_DASH_OOB_REQ, DIAG_GATE::Locked, 4, DIAG_REACH::Driver},
    {OID_USERDEF_QNL_DASH_OOB_ACK, DIAG_GATE::Locked, 4, DIAG_REACH::Driver},
    {OID_USERDEF_QNL_DETACH_OOB_REQ, DIAG_GATE::Locked, 4, DIAG_REACH::Driver},
    {OID_USERDEF_QNL_DETACH_OOB_ACK, DIAG_GATE::Locked, 4, DIAG_REACH::Driver},
    {OID_USERDEF_QNL_DASH_OOB_REQ_COMPLETE, DIAG_GATE::Locked, 4, DIAG_REACH::Driver},
    {OID_USERDEF_QNL_DASH_OOB_ACK_COMPLETE, DIAG_GATE::Locked, 4, DIAG_REACH::Driver},
    {OID_USERDEF_QNL_SETUP_ASF, DIAG_GATE::Locked, 8, DIAG_REACH::Chip},
};

// Also the MAC dump row's Length in DiagRows: MacDump fills this many bytes without a length
// argument, so the two numbers must stay equal.
constexpr ULONG MAC_WINDOW_SIZE = 256;
// Register 31 is both the page select and the last register of a page, which is why this and the
// next constant hold the same number for two different uses.
constexpr UCHAR PHY_PAGE_SELECT = 31;
constexpr UCHAR PHY_LAST_REGISTER = 31;
constexpr ULONG PHY_PAGE_BYTES = 64;      // 32 registers of 16 bits
// The part read through the bus in one call. The configuration-space row's minimum length is the
// same 256, so this read fits each buffer that passes the length test.
constexpr ULONG PCI_CONFIG_HEADER = 256;
constexpr ULONG PCI_EXPRESS_CONFIG_SPACE = 4096;
// Combined by OR with an offset below 0x1000, so the two do not overlap: offset 0x100 goes out as
// 0xF100 and the last dword, 0xFFC, as 0xFFFC.
constexpr ULONG PCI_EXPRESS_WINDOW = 0xF000;
constexpr USHORT LPT1_DATA_PORT = 0x378;
// Must equal the Length of the device-info row, since FillDeviceInfo clears and fills this many
// bytes without looking at the caller's length.
constexpr ULONG DEV_INFO_SIZE = 40;
constexpr ULONG RX_CHECKSUM_BIT = 0x20;   // ControlWordReg bit 5

// A linear search that returns the first match. The pointer leads into the constant table and
// stays valid; null means the OID has no row, which the caller answers with
// NDIS_STATUS_NOT_SUPPORTED.
const DIAG_ROW* FindRow(NDIS_OID Oid)
{
    for (const auto& Row : DiagRows) {
        if (Row.Oid == Oid) {
            return &Row;
        }
    }
    return nullptr;
}

// Copies the bytes instead of casting the pointer, because several records pack a 32-bit value at
// byte 2, where a direct load would be misaligned. None of these helpers checks At: the row's
// minimum length, or the length tests in FirmwareQuery, must already cover the field.
USHORT GetU16(const UCHAR* Buffer, ULONG At)
{
    USHORT v;
    NdisMoveMemory(&v, Buffer + At, 2);
    return v;
}

ULONG GetU32(const UCHAR* Buffer, ULONG At)
{
    ULONG v;
    NdisMoveMemory(&v, Buffer + At, 4);
    return v;
}

// The store counterparts of GetU16 and GetU32, with the same two rules: any alignment will do, and
// the caller vouches that the field lies inside the buffer.
VOID PutU16(PUCHAR Buffer, ULONG At, USHORT Value) { NdisMoveMemory(Buffer + At, &Value, 2); }
VOID PutU32(PUCHAR Buffer, ULONG At, ULONG Value) { NdisMoveMemory(Buffer + At, &Value, 4); }
VOID PutU8(PUCHAR Buffer, ULONG At, UCHAR Value) { Buffer[At] = Value; }

// ChipType 0 and the range 14 to 62, both ends included: 13 and 63 give FALSE. ExtMacWrite asks
// this before a plain EXT_MAC write.
BOOLEAN ChipHasExtMac(PMP_ADAPTER Adapter)
{
    return Adapter->ChipType == 0 || (Adapter->ChipType >= 14 && Adapter->ChipType <= 62);
}

// The bytes a dump that runs to the caller's length can reach before its addresses wrap onto
// the start of the space again (and read it twice, or for as long as the buffer lasts).
ULONG DumpSpace(PMP_ADAPTER Adapter, NDIS_OID Oid)
{
    // Meant for the dump requests named here only: any other OID falls into the default and gets
    // the PCS figure. The results are bytes, not words, so the 16384 words of the micro-code RAM
    // are 0x8000.
    switch (Oid) {
    case OID_USERDEF_QNL_GET_PCI_CONFIG_SPACE_ALL:
        return Adapter->IsPciExpress ? PCI_EXPRESS_CONFIG_SPACE : PCI_CONFIG_HEADER;
    case OID_USERDEF_QNL_PHY_DUMP_REG:
        return 0x1000 * PHY_PAGE_BYTES;    // a page names OCP addresses page x 16: 12 bits of it count
    case OID_USERDEF_QNL_EXT_MAC_DUMP_REG:
        return 0x10000;                    // 16-bit addresses
    case OID_USERDEF_QNL_DASH_OCP_DUMP_REG:
        // The door's dword command carries 12 address bits; the EXT_MAC way carries 16.
        return Adapter->DashOcpMethod == 1 ? 0x1000 : 0x10000;
    case OID_USERDEF_QNL_PHY_DUMP_UC_RAM_CODE:
        return 0x8000;                     // word i at 0x8000 + 2i in a 16-bit register
    default:                               // OID_USERDEF_QNL_PHY_DUMP_PCS_RAM_CODE
        return 0x20000;                    // word i in a 16-bit register
    }
}

// The smaller of the caller's length and the space. For the EXT_MAC dump a 512-byte buffer gives
// 512, and a buffer of 100000 bytes gives 65536. The result can exceed the row's Length, which is
// only the minimum.
ULONG DumpLength(PMP_ADAPTER Adapter, NDIS_OID Oid, ULONG Length)
{
    const ULONG Space = DumpSpace(Adapter, Oid);
    return Length < Space ? Length : Space;
}

// A long dump in pieces, Read taking the dump's lock around each: once a set-power is under way
// (it waits for a tool's request inside the driver about 2 s only) the dump ends between two
// pieces and answers the bytes it read.
constexpr ULONG DASH_DUMP_PIECE = 256;    // 64 dwords: about 130 ms on ChipType 51
constexpr ULONG PCS_DUMP_PIECE = 4096;    // 2048 words: about 90 ms
constexpr ULONG UC_DUMP_PIECE = 4096;     // 2048 words: about 90 ms
// Read gets half-open byte ranges. With Length 10000 and Piece 4096 they are 0 to 4096, 4096 to
// 8192 and 8192 to 10000. The power state is asked after a piece, so at least one is read; the
// return value is the count of bytes covered and becomes the answer's length.
template <typename READ>
ULONG DumpInPieces(PMP_ADAPTER Adapter, ULONG Length, ULONG Piece, READ&& Read)
{
    ULONG Done = 0;
    do {
        // Compares what is left with Piece rather than Done + Piece with Length, so the sum is
        // formed only when it stays within Length and cannot wrap. Done never exceeds Length, so
        // the subtraction cannot go below zero.
        const ULONG To = Length - Done < Piece ? Length : Done + Piece;
        Read(Done, To);
        Done = To;
    } while (Done < Length && !MpPowerChangeWaiting(Adapter));
    return Done;
}

// A sequence lock around one access.
struct SEQ_LOCK {
    // Lock is declared before AtDispatch and the destructor needs both: the value the acquire
    // returned must be handed back to the release of the same lock.
    PNDIS_SPIN_LOCK Lock;
    BOOLEAN AtDispatch;
    explicit SEQ_LOCK(PNDIS_SPIN_LOCK L) : Lock(L), AtDispatch(MpAcquireSpinLock(L)) {}
    // Runs on each way out of the scope, which is what lets the handlers return from the middle of
    // a locked block. Several guards in one scope are released in the reverse order of their
    // declaration.
    ~SEQ_LOCK() { MpReleaseSpinLock(Lock, AtDispatch); }
    // A copy would release the same lock a second time when it is destroyed.
    SEQ_LOCK(const SEQ_LOCK&) = delete;
    SEQ_LOCK& operator=(const SEQ_LOCK&) = delete;
};

// Clearing first leaves bytes 0 to 7, which no field uses, at zero. The last field starts at 36
// and ends at 40, the size of the record. Of the physical address only the low 32 bits are
// answered: 0x1F0000000 is reported as 0xF0000000.
VOID FillDeviceInfo(PMP_ADAPTER Adapter, PUCHAR Buffer)
{
    NdisZeroMemory(Buffer, DEV_INFO_SIZE);
    PutU32(Buffer, 8, Adapter->IoBaseAddress);
    PutU32(Buffer, 12, Adapter->InterruptVector);
    PutU32(Buffer, 16, Adapter->MemPhysAddress.LowPart);
    PutU32(Buffer, 20, Adapter->VendorID);
    PutU32(Buffer, 24, Adapter->DeviceID);
    PutU32(Buffer, 28, Adapter->SubVendorID);
    PutU32(Buffer, 32, Adapter->SubSystemID);
    PutU32(Buffer, 36, Adapter->RevisionID);
}

// The record's reference counts as the tools read them (any IRQL): the adapter's own reference
// (1 until the halt lets go of it) and the watchdog timer's creation reference with one more
// per routine running. The driver's counters hold more (the short holds of routines past a
// completion, a control-device request's, the timer's arming), which a tool would read as
// routines running. The halt drops the creation references and then the adapter's own right
// after its last timer stop; only a tool's request that entered before the halt can see that.
BOOLEAN HaltLetsGoOfReferences(const MP_ADAPTER* Adapter)
{
    // Both conditions are needed: once the halt has begun but its timers are not yet stopped for
    // good, the references are still held and the two counts below must go on showing them.
    return (MpHaltShutdownState(Adapter) & MP_HALT_STATE_HALT) != 0 && MpTimersStoppedForGood(Adapter);
}
ULONG AdapterReferences(const MP_ADAPTER* Adapter) { return HaltLetsGoOfReferences(Adapter) ? 0 : 1; }
ULONG WatchdogReferences(PMP_ADAPTER Adapter)
{
    // With the timer created and one routine running the answer is 1 + 1 = 2. Without a timer, or
    // once the halt has let go, only the running routines count.
    const ULONG Creation = Adapter->WatchdogTimer != nullptr && !HaltLetsGoOfReferences(Adapter) ? 1 : 0;
    // Read as the timer's routine writes it, on another processor.
    return Creation + ULONG(InterlockedCompareExchange(&Adapter->WatchdogTimerRuns, 0, 0));
}

// Fills the 456-byte record of the internal-variable row at fixed offsets, which are the tools'
// layout and must not move when a field of the adapter does. Gaps such as 72 and 92 to 115 keep
// what the caller's buffer held. No lock is taken here, so values that change together may come
// from slightly different moments.
VOID FillInternalVariables(PMP_ADAPTER Adapter, PUCHAR B)
{
    // Offsets the record does not name are not written.
    PutU32(B, 0, 2);
    PutU32(B, 4, ULONG(Adapter->nBusySend));
    PutU32(B, 8, ULONG(Adapter->nWaitSend));
    PutU32(B, 12, ULONG(Adapter->nRecvHw[0]));
    PutU32(B, 16, ULONG(Adapter->nWaitRecv[0]));
    PutU32(B, 20, AdapterReferences(Adapter));
    PutU32(B, 24, WatchdogReferences(Adapter));
    PutU32(B, 28, ULONG(Adapter->DpcRefCount[0]));
    PutU32(B, 32, ULONG(Adapter->DpcRefCount[1]));
    PutU32(B, 36, Adapter->PacketFilter);
    PutU32(B, 40, Adapter->ChipType);
    PutU32(B, 44, Adapter->LinkAutoNeg);
    PutU32(B, 48, Adapter->LinkParallelDetection);
    PutU32(B, 52, Adapter->PmeD3ColdCapable);
    PutU32(B, 56, Adapter->RxOverflowCount);
    PutU32(B, 60, Adapter->RxQueueWatchFlag[0]);
    PutU32(B, 64, Adapter->RxQueueWatchFlag[1]);
    PutU32(B, 68, Adapter->DynModerationLevel);
    PutU32(B, 76, Adapter->RxSplitFrameCount);
    PutU32(B, 80, Adapter->ResetRequestCount);
    PutU32(B, 84, Adapter->HangCountNPQ);
    PutU32(B, 88, Adapter->HangCountHPQ);
    PutU32(B, 116, Adapter->ResetCompletedCount);
    PutU32(B, 120, Adapter->ResetPendedCount);
    PutU32(B, 124, Adapter->SwIML);
    PutU32(B, 128, Adapter->SwIMLCopy[0]);
    PutU32(B, 132, Adapter->SwIMLCopy[1]);
    PutU32(B, 136, Adapter->BusyThresholdPercent);
    PutU32(B, 140, Adapter->BusyThreshold1);
    PutU32(B, 144, Adapter->BusyThreshold2);
    PutU32(B, 148, Adapter->IntrTimerValue);
    PutU32(B, 152, Adapter->CacheFillSize);
    PutU32(B, 156, Adapter->PermAddrFromIdRegs);
    PutU32(B, 160, Adapter->LinkStatusPauseBit6);
    PutU32(B, 164, Adapter->LinkStatusPauseBit5);
    PutU32(B, 168, Adapter->RxFifoOverflowCount);
    // Queue 0's count is the dword at 168 just above. Queue 1 goes to 172 from element 0, and
    // queue 3 to 180 from element 2.
    for (ULONG q = 1; q < 4; q++) {
        PutU32(B, 168 + 4 * q, Adapter->RxQueueOverflowCount[q - 1]);  // the array starts at queue 1
    }
    PutU32(B, 184, Adapter->HwIoErrorLatched);
    // The first 14 flags are dwords at 188 to 243. Flags 14 to 28 did not get dwords here and
    // follow as single bytes at the end of the record.
    for (ULONG i = 0; i < 14; i++) {
        PutU32(B, 188 + 4 * i, Adapter->HwIoErrV1Flags[i]);
    }
    PutU32(B, 244, Adapter->MsiSupported);
    PutU32(B, 248, Adapter->InterruptType);
    // Unlike the gaps, these seven dwords at 252 to 279 belong to the record and are answered as
    // zero.
    for (ULONG at = 252; at < 280; at += 4) {
        PutU32(B, at, 0);
    }
    for (ULONG i = 0; i < 5; i++) {
        PutU32(B, 280 + 4 * i, Adapter->RxChecksumErrorCount[i]);
    }
    PutU32(B, 300, Adapter->NoBlockNewChipType);
    PutU32(B, 304, Adapter->AutoCrossoverDet);
    PutU32(B, 308, Adapter->RegVlanid);
    PutU32(B, 312, Adapter->LimitCbJumboFrame);
    PutU32(B, 316, Adapter->TestPhyMode);
    PutU32(B, 320, Adapter->SinglePhyMode);
    PutU32(B, 324, Adapter->KeepFrameCrc);
    PutU32(B, 328, Adapter->UseDelayTxPolling);
    PutU32(B, 332, Adapter->DelayTxPollingDivider);
    PutU32(B, 336, Adapter->NoTxPktCopy);
    PutU32(B, 340, Adapter->ForceTxPktNotAccepted);
    PutU32(B, 344, Adapter->ForceTxIfg);
    PutU32(B, 348, Adapter->ForceRxPktNotAccepted);
    PutU32(B, 352, Adapter->LowPowerFlag);
    // Two arrays side by side, not interleaved: the reported frames take 356 to 371 and the maxima
    // 372 to 387, one dword for each of the four queues.
    for (ULONG q = 0; q < 4; q++) {
        PutU32(B, 356 + 4 * q, Adapter->RecvFramesReported[q]);
        PutU32(B, 372 + 4 * q, Adapter->RecvPassFramesMax[q]);
    }
    PutU32(B, 388, Adapter->WaitSendMax);
    PutU8(B, 392, UCHAR(Adapter->SinglePhyDebugMode));
    PutU8(B, 393, UCHAR(Adapter->DashEnabled));
    // Queue 0's pair stands at 12 and 16. The other queues follow here as pairs 8 bytes apart:
    // queue 1 at 396 and 400, queue 3 at 412 and 416.
    for (ULONG q = 1; q < 4; q++) {
        PutU32(B, 396 + 8 * (q - 1), ULONG(Adapter->nRecvHw[q]));
        PutU32(B, 400 + 8 * (q - 1), ULONG(Adapter->nWaitRecv[q]));
    }
    // The queue count is answered as two flags, this one for at least 2 queues and the byte at 423
    // for at least 4. Two queues read as 1 and 0, four as 1 and 1.
    PutU16(B, 420, Adapter->RssQueueCount >= 2 ? 1 : 0);
    PutU8(B, 422, UCHAR(Adapter->RssActive));
    PutU8(B, 423, Adapter->RssQueueCount >= 4 ? 1 : 0);
    PutU32(B, 424, Adapter->ProcessorCount);
    PutU32(B, 428, Adapter->RssCpuTableEntries);
    PutU32(B, 432, Adapter->HwParaMask);
    PutU32(B, 436, Adapter->HwIoStatusV1);
    // One byte for each flag: flag 14 lands at 440 and flag 28 at 454, the last byte written in
    // the 456-byte record.
    for (ULONG i = 14; i <= 28; i++) {
        PutU8(B, 440 + (i - 14), UCHAR(Adapter->HwIoErrV1Flags[i]));
    }
}

// The whole configuration space: the header through the bus, the PCI Express extension dword
// by dword through the chip's window while whole dwords fit, up to the end of the space (the
// window's offset would wrap back onto the header). The dwords past the header come through
// the chip's window, which a sleeping function does not answer: without ThroughChip (the
// function sleeps, or a set-power is under way) the caller gets the header alone.
NDIS_STATUS ReadPciConfigAll(PMP_ADAPTER Adapter, PUCHAR Buffer, ULONG Length, BOOLEAN ThroughChip)
{
    Length = DumpLength(Adapter, OID_USERDEF_QNL_GET_PCI_CONFIG_SPACE_ALL, Length);
    NDIS_STATUS Status = NDIS_STATUS_SUCCESS;
    // A short count from the bus turns the whole request into a failure. The extension loop does
    // not depend on it, but on failure the caller reports zero bytes written.
    if (NdisMGetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, 0, Buffer, PCI_CONFIG_HEADER) !=
        PCI_CONFIG_HEADER) {
        Status = NDIS_STATUS_FAILURE;
    }
    if (Adapter->IsPciExpress && ThroughChip) {
        for (ULONG Offset = PCI_CONFIG_HEADER; Offset < Length; Offset += 4) {
            ULONG Value;
            {
                // Held for one dword at a time. A full extension is (4096 - 256) / 4 = 960 reads,
                // and other users of PciConfigLock get their turn between them.
                SEQ_LOCK Guard(&Adapter->PciConfigLock);
                Value = HwPciConfigRead(Adapter, Offset | PCI_EXPRESS_WINDOW, TRUE);
            }
            // The caller's length need not be a multiple of 4. With 262 bytes the dword at 256 is
            // stored, while the one at 260 would end at 264, past the buffer, and is dropped.
            if (Offset + 4 <= Length) {
                PutU32(Buffer, Offset, Value);
            }
        }
    }
    return Status;
}

// MAC register record: offset, width, value. The access must lie inside the 256-byte window.
NDIS_STATUS MacRegisterAccess(PMP_ADAPTER Adapter, PUCHAR Buffer, BOOLEAN Write)
{
    // Both 16-bit fields are widened before use, so the sum of offset and width below cannot wrap.
    const ULONG Offset = GetU16(Buffer, 0);
    const ULONG Width = GetU16(Buffer, 2);
    if (Offset >= MAC_WINDOW_SIZE) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    // An access may end exactly at the window's end: offset 0xFC with width 4 reaches 0x100 and
    // passes, while offset 0xFE with width 4 would reach 0x102 and is refused. A width other than
    // 1, 2 or 4 passes all the tests, touches no register and answers success with the record
    // unchanged.
    if ((Width == 1 || Width == 2 || Width == 4) && Offset + Width > MAC_WINDOW_SIZE) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    // The window takes naturally aligned accesses only: a split one reaches two registers at
    // once (the offset comes from user mode).
    if ((Width == 2 || Width == 4) && Offset % Width != 0) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const ULONG Value = GetU32(Buffer, 4);
    SEQ_LOCK Guard(&Adapter->ControlRegLock);
    if (Write) {
        if (Width == 1) {
            HwWriteReg8(Adapter, Offset, UCHAR(Value));
        } else if (Width == 2) {
            HwWriteReg16(Adapter, Offset, USHORT(Value));
        } else if (Width == 4) {
            HwWriteReg32(Adapter, Offset, Value);
            // The driver's loopback flag follows bit 17 of a dword written to TCR: 0x20000 sets it
            // to 1, and a value without that bit sets it to 0.
            if (Offset == TCR) {
                Adapter->DiagMacLoopback = (Value & 0x20000) ? 1 : 0;
            }
        }
    } else if (Width == 1) {
        // Narrow reads are answered as a full dword, so the upper bytes of the value field do not
        // keep what the tool sent: a register byte of 0x5A comes back as 0x0000005A.
        PutU32(Buffer, 4, HwReadReg8(Adapter, Offset));
    } else if (Width == 2) {
        PutU32(Buffer, 4, HwReadReg16(Adapter, Offset));
    } else if (Width == 4) {
        PutU32(Buffer, 4, HwReadReg32(Adapter, Offset));
    }
    return NDIS_STATUS_SUCCESS;
}

VOID MacDump(PMP_ADAPTER Adapter, PUCHAR Buffer)
{
    // The request's width and the answer share the buffer, so the width must be taken out before
    // the first register overwrites it. Widths 1, 2 and 4 make 256, 128 and 64 accesses; any other
    // width gives 256 zero bytes.
    const ULONG Width = GetU32(Buffer, 0);
    if (Width == 1) {
        for (ULONG i = 0; i < MAC_WINDOW_SIZE; i++) {
            Buffer[i] = HwReadReg8(Adapter, i);
        }
    } else if (Width == 2) {
        for (ULONG i = 0; i < MAC_WINDOW_SIZE; i += 2) {
            PutU16(Buffer, i, HwReadReg16(Adapter, i));
        }
    } else if (Width == 4) {
        for (ULONG i = 0; i < MAC_WINDOW_SIZE; i += 4) {
            PutU32(Buffer, i, HwReadReg32(Adapter, i));
        }
    } else {
        NdisZeroMemory(Buffer, MAC_WINDOW_SIZE);
    }
}

// Paged and unpaged PHY access; the register must be one of the 32 a page holds.
NDIS_STATUS PhyAccess(PMP_ADAPTER Adapter, NDIS_OID Oid, PUCHAR Buffer)
{
    // The record is page, register and value, 16 bits each. The two requests without a page number
    // ignore the first field but keep the layout, so the register is still at byte 2.
    const USHORT Page = GetU16(Buffer, 0);
    const USHORT Register = GetU16(Buffer, 2);
    const USHORT Value = GetU16(Buffer, 4);
    if (Register > PHY_LAST_REGISTER) {
        return NDIS_STATUS_INVALID_DATA;
    }
    const UCHAR Reg = UCHAR(Register);
    const BOOLEAN Ocp = Oid == OID_USERDEF_QNL_PHY_OCP_READ_REG || Oid == OID_USERDEF_QNL_PHY_OCP_CHG_REG;
    // The OCP requests have a permission of their own beyond the diagnostic lock. It is tested
    // before PhyAccessLock is taken and before the PHY is touched.
    if (Ocp && !Adapter->PhyOcpDiagAllowed) {
        return NDIS_STATUS_NOT_SUPPORTED;
    }
    // One hold covers selecting the page, the access and the return to page 0. If the lock were
    // let go in between, another user of it could find a foreign page selected, or change the page
    // under this access.
    SEQ_LOCK Guard(&Adapter->PhyAccessLock);
    switch (Oid) {
    case OID_USERDEF_QNL_PHY_CHG_REG:
        HwMdioWriteRawLocked(Adapter, PHY_PAGE_SELECT, Page);
        HwMdioWriteRawLocked(Adapter, Reg, Value);
        HwMdioWriteRawLocked(Adapter, PHY_PAGE_SELECT, 0);
        break;
    case OID_USERDEF_QNL_PHY_READ_REG:
        HwMdioWriteRawLocked(Adapter, PHY_PAGE_SELECT, Page);
        PutU16(Buffer, 4, HwMdioRead(Adapter, Reg));
        HwMdioWriteRawLocked(Adapter, PHY_PAGE_SELECT, 0);
        break;
    // Works on whatever page is selected at the moment. The paged requests put page 0 back when
    // they are done, so after one of them this reaches page 0.
    case OID_USERDEF_QNL_PHY_CHG_REG_NO_PAGENUM:
        HwMdioWriteRawLocked(Adapter, Reg, Value);
        break;
    case OID_USERDEF_QNL_PHY_READ_REG_NO_PAGENUM:
        PutU16(Buffer, 4, HwMdioRead(Adapter, Reg));
        break;
    case OID_USERDEF_QNL_PHY_OCP_READ_REG:
        HwPhyOcpDiagWrite(Adapter, PHY_PAGE_SELECT, Page, TRUE);
        PutU16(Buffer, 4, HwPhyOcpDiagRead(Adapter, Reg));
        HwPhyOcpDiagWrite(Adapter, PHY_PAGE_SELECT, 0, TRUE);
        break;
    // The OCP write, the only one of the six PHY requests left. It follows the same three steps as
    // the paged write, through the OCP routines.
    default:
        HwPhyOcpDiagWrite(Adapter, PHY_PAGE_SELECT, Page, TRUE);
        HwPhyOcpDiagWrite(Adapter, Reg, Value, TRUE);
        HwPhyOcpDiagWrite(Adapter, PHY_PAGE_SELECT, 0, TRUE);
        break;
    }
    return NDIS_STATUS_SUCCESS;
}

// The offset and width come from user mode and the bus routine writes wherever it is told:
// a record must end inside the function's own configuration space, which the driver knows
// from the chip's bus (4096 bytes on PCI Express, 256 on conventional PCI). The function's
// power state belongs to NDIS and the bus driver: a record that reaches its power-management
// control and status register would wake, or put to sleep, a function behind their backs.
NDIS_STATUS PciConfigWrite(PMP_ADAPTER Adapter, PUCHAR Buffer)
{
    const ULONG Offset = GetU16(Buffer, 0);
    const ULONG Width = GetU16(Buffer, 2);
    ULONG Value = GetU32(Buffer, 4);
    // An odd width is not an error here: the request succeeds and nothing is written. An access
    // that leaves the space is refused instead.
    if (Width != 1 && Width != 2 && Width != 4) {
        return NDIS_STATUS_SUCCESS;
    }
    const ULONG Space = Adapter->IsPciExpress ? PCI_EXPRESS_CONFIG_SPACE : PCI_CONFIG_HEADER;
    // On PCI Express, offset 0xFFE with width 2 ends at 0x1000 and passes, while width 4 would end
    // at 0x1002 and is refused. On conventional PCI offset 0x100 is already outside. Widths are
    // limited to 4 by now and offsets to 16 bits, so the sum cannot wrap.
    if (Offset + Width > Space || HwPciConfigReachesPmcsr(Adapter, Offset, Width)) {
        return NDIS_STATUS_INVALID_DATA;
    }
    KeStallExecutionProcessor(1);
    // With the HwParaMaskPciConfigWrite bit set, writes are dropped except at offset 4, the PCI
    // command register. A dropped write still answers success, so the tool cannot tell from the
    // status.
    if (!(Adapter->HwParaMask & HwParaMaskPciConfigWrite) || Offset == 4) {
        NdisMSetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, Offset, &Value, Width);
    }
    KeStallExecutionProcessor(1);
    return NDIS_STATUS_SUCCESS;
}

// The record is a 16-bit address followed by a 16-bit word, and a read puts its word over the one
// the tool sent. The 93C66 requests differ from the plain ones only in the access routine.
// ControlRegLock is held for the whole word transfer, and an adapter marked as having no EEPROM is
// refused before it.
NDIS_STATUS EepromAccess(PMP_ADAPTER Adapter, NDIS_OID Oid, PUCHAR Buffer)
{
    if (Adapter->NoEeprom) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const ULONG Address = GetU16(Buffer, 0);
    const USHORT Value = GetU16(Buffer, 2);
    SEQ_LOCK Guard(&Adapter->ControlRegLock);
    switch (Oid) {
    case OID_USERDEF_QNL_EEPROM_READ_REG:
        PutU16(Buffer, 2, HwEepromReadWord(Adapter, Address));
        break;
    case OID_USERDEF_QNL_EEPROM_WRITE_REG:
        HwEepromWriteWord(Adapter, Address, Value);
        break;
    case OID_USERDEF_QNL_EEPROM_READ_93C66_REG:
        PutU16(Buffer, 2, HwEepromReadWord8(Adapter, Address));
        break;
    default:
        HwEepromWriteWord8(Adapter, Address, Value);
        break;
    }
    return NDIS_STATUS_SUCCESS;
}

// Serves the DASH_OCP read as well as the writes of three spaces, each under its own lock. The
// value follows the 16-bit offset directly, at byte 2, so the row lengths are 6 for a dword, 4 for
// a word and 3 for a byte.
NDIS_STATUS DashWrite(PMP_ADAPTER Adapter, NDIS_OID Oid, PUCHAR Buffer)
{
    const ULONG Offset = GetU16(Buffer, 0);
    switch (Oid) {
    case OID_USERDEF_QNL_DASH_OCP_READ_REG: {
        SEQ_LOCK Guard(&Adapter->DashLock);
        PutU32(Buffer, 2, HwDashOcpRead(Adapter, Offset, TRUE));
        return NDIS_STATUS_SUCCESS;
    }
    case OID_USERDEF_QNL_DASH_OCP_CHG_REG:
    case OID_USERDEF_QNL_DASH_OCP_CHG_REG_BYTE:
    case OID_USERDEF_QNL_DASH_OCP_CHG_REG_WORD: {
        if (Adapter->DashType == 0) {
            return NDIS_STATUS_NOT_ACCEPTED;
        }
        SEQ_LOCK Guard(&Adapter->DashLock);
        if (Oid == OID_USERDEF_QNL_DASH_OCP_CHG_REG) {
            HwDashOcpWrite(Adapter, Offset, GetU32(Buffer, 2), TRUE);
        } else if (Oid == OID_USERDEF_QNL_DASH_OCP_CHG_REG_BYTE) {
            HwDashOcpWriteByte(Adapter, Offset, Buffer[2], TRUE);
        } else {
            HwDashOcpWriteWord(Adapter, Offset, GetU16(Buffer, 2), TRUE);
        }
        return NDIS_STATUS_SUCCESS;
    }
    case OID_USERDEF_QNL_DASH_CPU_CHG_REG: {
        // The CPU space, and the USB space in the default below, are reached on DashType 1 only;
        // the OCP writes above need just a nonzero type.
        if (Adapter->DashType != 1) {
            return NDIS_STATUS_NOT_ACCEPTED;
        }
        SEQ_LOCK Guard(&Adapter->DashCpuLock);
        HwDashCpuWrite(Adapter, Offset, GetU32(Buffer, 2), TRUE);
        return NDIS_STATUS_SUCCESS;
    }
    default: {
        if (Adapter->DashType != 1) {
            return NDIS_STATUS_NOT_ACCEPTED;
        }
        SEQ_LOCK Guard(&Adapter->DashUsbLock);
        HwDashUsbWrite(Adapter, Offset, GetU32(Buffer, 2));
        return NDIS_STATUS_SUCCESS;
    }
    }
}

// Three requests share one record and one lock but have different gates: the chip type for the
// plain write, DashType 1 for the DASH one, and the presence of the ASF registers for the third.
NDIS_STATUS ExtMacWrite(PMP_ADAPTER Adapter, NDIS_OID Oid, PUCHAR Buffer)
{
    const ULONG Offset = GetU16(Buffer, 0);
    const ULONG Value = GetU32(Buffer, 2);
    if (Oid == OID_USERDEF_QNL_EXT_MAC_CHG_REG && !ChipHasExtMac(Adapter)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    if (Oid == OID_USERDEF_QNL_DASH_EXT_MAC_CHG_REG && Adapter->DashType != 1) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    if (Oid == OID_USERDEF_QNL_ASF_CHG_REG && !Adapter->AsfRegsPresent) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    SEQ_LOCK Guard(&Adapter->ExtMacLock);
    if (Oid == OID_USERDEF_QNL_ASF_CHG_REG) {
        // Tested with ExtMacLock already held, unlike the gates above, so that the test and the
        // write fall under one hold. The guard releases the lock on this return too.
        if (!Adapter->OobChannelReady) {
            return NDIS_STATUS_NOT_ACCEPTED;
        }
        // The second argument picks the space behind the same door: 2 for the ASF registers, 0 for
        // the other two requests.
        HwExtMacWrite(Adapter, 2, Offset, Value);
    } else {
        HwExtMacWrite(Adapter, 0, Offset, Value);
    }
    return NDIS_STATUS_SUCCESS;
}

// The tool's address must lie in the chip's array: the command fields would wrap a larger one
// onto a lower byte, and an eFuse bit once burnt stays so.
NDIS_STATUS EfuseAccess(PMP_ADAPTER Adapter, NDIS_OID Oid, PUCHAR Buffer)
{
    const ULONG Address = GetU16(Buffer, 0);
    const BOOLEAN Write = Oid == OID_USERDEF_QNL_EFUSE_WRITE_REG;
    // Only the byte read and the byte write carry an address. The enable and disable requests skip
    // the test, whatever their record holds. Write is passed on because the answer may depend on
    // the direction.
    if ((Write || Oid == OID_USERDEF_QNL_EFUSE_READ_REG) && !HwEfuseAddressValid(Adapter, Address, Write)) {
        return NDIS_STATUS_INVALID_DATA;
    }
    SEQ_LOCK Guard(&Adapter->EfuseLock);
    switch (Oid) {
    case OID_USERDEF_QNL_EFUSE_READ_REG:
        // The byte is answered as a 16-bit value at byte 2, so the whole 4-byte record is defined.
        // The write below takes only the single byte there.
        PutU16(Buffer, 2, HwEfuseReadByte(Adapter, Address));
        break;
    case OID_USERDEF_QNL_EFUSE_WRITE_REG:
        HwEfuseWriteByte(Adapter, Address, Buffer[2]);
        break;
    case OID_USERDEF_QNL_ENABLE_EFUSE_WRITE:
        HwEnableEfuseWrite(Adapter);
        break;
    default:
        HwDisableEfuseWrite(Adapter);
        break;
    }
    return NDIS_STATUS_SUCCESS;
}

VOID EphyDump(PMP_ADAPTER Adapter, PUCHAR Buffer)
{
    // EphyLock is the outer lock and HwAccessLock the inner one. Code that needs both must take
    // them in this order, or two processors could each wait for the other.
    SEQ_LOCK Ephy(&Adapter->EphyLock);
    SEQ_LOCK Access(&Adapter->HwAccessLock);
    BOOLEAN Aspm = FALSE;
    BOOLEAN ClkReq = FALSE;
    if (Adapter->AspmControlEnabled) {
        // Both states are read before they are switched off for the dump, because afterwards the
        // registers no longer tell. Only what was on is switched back on: with ASPM on and CLKREQ
        // off beforehand, only ASPM returns.
        Aspm = (HwReadReg8(Adapter, 0x56) & 0x01) != 0;
        ClkReq = (HwReadReg8(Adapter, 0x53) & 0x80) != 0;
        HwDisableAspmClkReq(Adapter);
    }
    // The 62 bytes equal the row's Length, the smallest buffer that gets this far.
    HwDumpEphyRegs(Adapter, Buffer, 62);
    if (Adapter->AspmControlEnabled) {
        if (Aspm) {
            HwSetChipConfig5Aspm(Adapter);
        }
        if (ClkReq) {
            HwSetChipConfig2ClkReq(Adapter);
        }
    }
}

VOID RestartNway(PMP_ADAPTER Adapter)
{
    {
        // Link detection is armed and its wait count restarted before the PHY is touched, so the
        // link change that follows is met by a fresh count. The inner scope ends here so that Lock
        // is not held while PhyAccessLock is.
        SEQ_LOCK Guard(&Adapter->Lock);
        MP_SET_FLAG(Adapter, fMP_ADAPTER_LINK_DETECTION);
        Adapter->LinkWaitCount = 0;
    }
    SEQ_LOCK Guard(&Adapter->PhyAccessLock);
    // On these adapters the reset and the configuration come first: the speed and duplex are then
    // set on the PHY as it stands after the reset, and the restart at the end negotiates with
    // them.
    if (Adapter->FePowerQuirk) {
        HwPhyReset(Adapter, TRUE);
        HwPhyConfig(Adapter, 0, 0, 0, TRUE);
    }
    (void)HwSetSpeedDuplex(Adapter, FALSE, 0, TRUE);
    HwPhyRestartAutoNeg(Adapter, 0, TRUE);
}

VOID ForceTxIfg(PMP_ADAPTER Adapter, ULONG Mode)
{
    // Modes 0 to 5 are taken. Anything larger is ignored without an error, and the request still
    // answers success.
    if (Mode >= 6) {
        return;
    }
    Adapter->ForceTxIfg = Mode;
    const BOOLEAN AtDispatch = NICAcquireAdapterLocks(Adapter);
    // A running data path is restarted under the adapter locks after the new mode has been stored.
    // When it is stopped, storing the mode is all that happens.
    if (Adapter->SendRecvStarted) {
        NICStartSendRecv(Adapter, TRUE);
    }
    NICReleaseAdapterLocks(Adapter, AtDispatch);
}

// The out-of-band request and acknowledgement pairs.
ULONG OobFlags(PMP_ADAPTER Adapter, NDIS_OID Oid)
{
    // Without DASH there is nothing to arm or poll: the six requests succeed with the answer 0.
    if (!Adapter->DashEnabled) {
        return 0;
    }
    const BOOLEAN Ack = Oid == OID_USERDEF_QNL_DASH_OOB_ACK || Oid == OID_USERDEF_QNL_DETACH_OOB_ACK ||
                        Oid == OID_USERDEF_QNL_DASH_OOB_ACK_COMPLETE;
    // References, so the code below serves both directions and changes the adapter's own flags.
    // The pair is picked by the request before the lock is taken; the values are touched only
    // under OobEventLock.
    UCHAR& Armed = Ack ? Adapter->OobAckArmed : Adapter->OobReqArmed;
    UCHAR& Received = Ack ? Adapter->OobAckReceived : Adapter->OobReqReceived;
    ULONG Answer = 0;
    {
        SEQ_LOCK Guard(&Adapter->OobEventLock);
        // Arming also drops an event left from before. A completion request then answers 0 until
        // Received is set, answers that value once and clears it, so the next poll is 0 again.
        // When the pair is not armed the answer stays 0.
        if (Oid == OID_USERDEF_QNL_DASH_OOB_REQ || Oid == OID_USERDEF_QNL_DASH_OOB_ACK) {
            Armed = 1;
            Received = 0;
        } else if (Oid == OID_USERDEF_QNL_DETACH_OOB_REQ || Oid == OID_USERDEF_QNL_DETACH_OOB_ACK) {
            Armed = 0;
            Received = 0;
        } else if (Armed) {
            Answer = Received;
            Received = 0;
        }
    }
    // Detaching also gives up a firmware send still marked busy; otherwise the send-complete query
    // would go on answering 0xFFFF. OobEventLock has been released by now, so the two locks are
    // not nested.
    if (Oid == OID_USERDEF_QNL_DETACH_OOB_REQ || Oid == OID_USERDEF_QNL_DETACH_OOB_ACK) {
        SEQ_LOCK Guard(&Adapter->FwSendLock);
        Adapter->FwSendBusy = 0;
    }
    return Answer;
}

VOID SetupAsf(PMP_ADAPTER Adapter, PUCHAR Buffer)
{
    // The record is an enable dword followed by an IPv4 address. The address is stored only when
    // enabling, so a disable leaves the old one in place.
    const ULONG Enable = GetU32(Buffer, 0);
    const BOOLEAN AtDispatch = NICAcquireAdapterLocks(Adapter);
    // The Dpr form of the acquire is valid only at DISPATCH_LEVEL, which the adapter locks taken
    // just before provide. They must therefore stay outermost: the release below goes in reverse,
    // ExtMacLock, ControlRegLock, then the adapter locks.
    NdisDprAcquireSpinLock(&Adapter->ControlRegLock);
    NdisDprAcquireSpinLock(&Adapter->ExtMacLock);
    if (Adapter->AsfRegsPresent) {
        if (Enable == 0) {
            NICDisableAsf(Adapter);
        } else {
            NICSetupAsf(Adapter, TRUE);
            Adapter->HostIpv4Address = GetU32(Buffer, 4);
        }
        // Switching ASF can change whether receive checksumming is needed, so the bit is worked
        // out anew: one user, be it the out-of-band channel, a receive checksum or a large-send
        // offload, keeps it on. A word of 0x0021 becomes 0x0001 when none is left. ControlRegLock
        // covers the read and the write back.
        const BOOLEAN Checksum = (Adapter->OobChannelReady && Adapter->OobForceRxChecksum) ||
                                 Adapter->RxChecksumIPv4Ip || Adapter->RxChecksumIPv4Tcp ||
                                 Adapter->RxChecksumIPv4Udp || Adapter->RxChecksumIPv6Tcp || Adapter->RxChecksumIPv6Udp || Adapter->LsoV1IPv4 || Adapter->LsoV2IPv4 ||
                                 Adapter->LsoV2IPv6;
        const USHORT Word = HwReadReg16(Adapter, ControlWordReg);
        HwWriteReg16(Adapter, ControlWordReg,
                     USHORT(Checksum ? (Word | RX_CHECKSUM_BIT) : (Word & ~RX_CHECKSUM_BIT)));
    } else if ((Adapter->VariantMarkers[VariantCsrF1Bit0] || Adapter->VariantMarkers[VariantRevision8]) &&
               !Adapter->OobRequireReady) {
        HwClearChipConfigBits(Adapter, 2, 0x40);
    }
    NdisDprReleaseSpinLock(&Adapter->ExtMacLock);
    NdisDprReleaseSpinLock(&Adapter->ControlRegLock);
    NICReleaseAdapterLocks(Adapter, AtDispatch);
}

// The firmware-mailbox requests, whose gates and lengths depend on their records.
NDIS_STATUS FirmwareQuery(PMP_ADAPTER Adapter, NDIS_OID Oid, PUCHAR Buffer, ULONG Length, PULONG Written,
                          PULONG Needed)
{
    // Tested in the cases after the length, the reverse of the table's order: a tool without the
    // diagnostic lock but with a short buffer still learns the needed size. Needed reaches the
    // request only with NDIS_STATUS_BUFFER_TOO_SHORT.
    const BOOLEAN Unlocked = Adapter->DiagEnabled != 0;
    switch (Oid) {
    case OID_USERDEF_QNL_QUERY_RCV_FROM_FW_BUF: {
        if (!Adapter->DashEnabled) {
            return NDIS_STATUS_NOT_ACCEPTED;
        }
        SEQ_LOCK Guard(&Adapter->FwRecvLock);
        const ULONG Message = Adapter->OobRxBuffer != nullptr ? Adapter->OobRxLength : 0;
        // A message is answered as its 16-bit length, its bytes and a 16-bit kind: 60 bytes need 2
        // + 60 + 2 = 64. With no message waiting the answer is the zero length alone, 2 bytes.
        const ULONG Need = Message == 0 ? 2 : Message + 4;
        if (Length < Need) {
            *Needed = Need;
            return NDIS_STATUS_BUFFER_TOO_SHORT;
        }
        if (!Unlocked) {
            return NDIS_STATUS_NOT_ACCEPTED;
        }
        PutU16(Buffer, 0, USHORT(Message));
        if (Message != 0) {
            NdisMoveMemory(Buffer + 2, Adapter->OobRxBuffer, Message);
            PutU16(Buffer, 2 + Message, Adapter->FwRecvMsgKind);
            // Marks the message as taken, so the next query answers length 0. It is done only
            // after the copy and under the same lock; a query refused for its length or for the
            // diagnostic lock leaves the message waiting.
            Adapter->OobRxLength = 0;
        }
        *Written = Need;
        return NDIS_STATUS_SUCCESS;
    }
    case OID_USERDEF_QNL_SEND_TO_FW: {
        if (!Adapter->DashEnabled) {
            return NDIS_STATUS_NOT_ACCEPTED;
        }
        if (Length < 4) {
            *Needed = 4;
            return NDIS_STATUS_BUFFER_TOO_SHORT;
        }
        if (!Unlocked) {
            return NDIS_STATUS_NOT_ACCEPTED;
        }
        const ULONG Message = GetU16(Buffer, 0);
        // The record has the same frame as the received one: for 100 message bytes the kind stands
        // at byte 102 and the buffer must hold 104. Message comes from a 16-bit field, so the sum
        // cannot wrap.
        if (Message + 4 > Length) {
            return NDIS_STATUS_INVALID_LENGTH;
        }
        // Held from the state tests through the send, because MpChipOpenLocked's answer counts
        // only while the lock that guards it is held.
        SEQ_LOCK Guard(&Adapter->Lock);
        if (Adapter->DashType == 2 && Adapter->DashFwStopping) {
            return NDIS_STATUS_NOT_ACCEPTED;
        }
        // The mailbox is in the sleeping function, in one a set-power is taking to or from
        // D3, or in one the system shutdown left as it armed it.
        if (!MpChipOpenLocked(Adapter)) {
            return NDIS_STATUS_ADAPTER_NOT_READY;
        }
        *Written = 4;
        return NICFwMailboxSend(Adapter, Buffer + 2, Message, GetU16(Buffer, 2 + Message));
    }
    case OID_USERDEF_QNL_QUERY_SEND_TO_FW_COMPLETE: {
        if (!Adapter->DashEnabled) {
            return NDIS_STATUS_NOT_ACCEPTED;
        }
        if (Length < 2) {
            *Needed = 2;
            return NDIS_STATUS_BUFFER_TOO_SHORT;
        }
        if (!Unlocked) {
            return NDIS_STATUS_NOT_ACCEPTED;
        }
        SEQ_LOCK Guard(&Adapter->FwSendLock);
        // While the send is under way the length field answers 0xFFFF in place of a reply length,
        // and a reply is not looked at. The tool polls until another value comes.
        if (Adapter->FwSendBusy) {
            PutU16(Buffer, 0, 0xFFFF);
            *Written = 2;
            return NDIS_STATUS_SUCCESS;
        }
        const ULONG Reply = Adapter->OobReplyBuffer != nullptr ? Adapter->OobReplyLength : 0;
        // A reply that does not fit is refused and kept, since its length is cleared only after
        // the copy: the tool can ask again with a larger buffer. This status does not carry the
        // needed size.
        if (Reply + 2 > Length) {
            return NDIS_STATUS_INVALID_LENGTH;
        }
        PutU16(Buffer, 0, USHORT(Reply));
        if (Reply != 0) {
            NdisMoveMemory(Buffer + 2, Adapter->OobReplyBuffer, Reply);
        }
        Adapter->OobReplyLength = 0;
        *Written = Reply + 2;
        return NDIS_STATUS_SUCCESS;
    }
    case OID_USERDEF_QNL_DASH_FW_NOTIFY: {
        if (Adapter->DashType != 2) {
            return NDIS_STATUS_NOT_ACCEPTED;
        }
        {
            // The three locks nest in this order, Lock, FwSendLock, FwRecvLock. Other code that
            // holds more than one of them must follow it. The block around them ends before the
            // answer is prepared.
            SEQ_LOCK Outer(&Adapter->Lock);
            SEQ_LOCK Send(&Adapter->FwSendLock);
            SEQ_LOCK Recv(&Adapter->FwRecvLock);
            if (Adapter->DashFwStopping) {
                return NDIS_STATUS_NOT_ACCEPTED;
            }
            if (!MpChipOpenLocked(Adapter)) {
                return NDIS_STATUS_ADAPTER_NOT_READY;
            }
            HwDashNotifyCode25(Adapter, TRUE);
            Adapter->DashNotify25Count++;
        }
        if (Length < 4) {
            *Needed = 4;
            return NDIS_STATUS_BUFFER_TOO_SHORT;
        }
        *Written = 4;
        return NDIS_STATUS_SUCCESS;
    }
    default: {   // OID_USERDEF_QNL_DASH_FW_READY
        if (Adapter->DashType != 2) {
            return NDIS_STATUS_NOT_ACCEPTED;
        }
        if (Length < 1) {
            *Needed = 1;
            return NDIS_STATUS_BUFFER_TOO_SHORT;
        }
        SEQ_LOCK Guard(&Adapter->Lock);
        // One byte, 1 unless the firmware is being stopped. Only driver state is read, so this
        // also answers while the adapter sleeps.
        Buffer[0] = Adapter->DashFwStopping == 0 ? 1 : 0;
        *Written = 1;
        return NDIS_STATUS_SUCCESS;
    }
    }
}

// Must name the same requests as FirmwareQuery handles: its default takes any OID it does not know
// for the firmware-ready query.
BOOLEAN IsFirmwareQuery(NDIS_OID Oid)
{
    return Oid == OID_USERDEF_QNL_QUERY_RCV_FROM_FW_BUF || Oid == OID_USERDEF_QNL_SEND_TO_FW ||
           Oid == OID_USERDEF_QNL_QUERY_SEND_TO_FW_COMPLETE || Oid == OID_USERDEF_QNL_DASH_FW_NOTIFY ||
           Oid == OID_USERDEF_QNL_DASH_FW_READY;
}

// The action of one row once its lock and length have passed. *Written starts at the row's
// answer length.
NDIS_STATUS RunRow(PMP_ADAPTER Adapter, NDIS_OID Oid, PUCHAR Buffer, ULONG Length, PULONG Written)
{
    // Cases that break have this value stored as the first dword of the answer, 0 unless they set
    // it. Cases that return have filled the buffer themselves or have nothing to answer.
    ULONG Value = 0;
    switch (Oid) {
    case OID_USERDEF_QNL_GET_PCI_CONFIG_SPACE_ALL: {
        // One look at the power state for both the length and the read. Configuration space
        // answers in D1-D3 too, but nothing reaches the device once the system shutdown began.
        const BOOLEAN ThroughChip = MpEnterChipRequest(Adapter);
        // The second entry is tried only when the first was refused, for instance because the
        // function sleeps: the header can still be read then. Exactly one of the two is held
        // afterwards, and ThroughChip remembers which one has to be left.
        if (!ThroughChip && !MpEnterChipWork(Adapter)) {
            return NDIS_STATUS_ADAPTER_NOT_READY;
        }
        *Written = ThroughChip ? DumpLength(Adapter, Oid, Length) : PCI_CONFIG_HEADER;
        const NDIS_STATUS Status = ReadPciConfigAll(Adapter, Buffer, Length, ThroughChip);
        if (ThroughChip) {
            MpLeaveChipRequest(Adapter);
        } else {
            MpLeaveChipWork(Adapter);
        }
        return Status;
    }
    case OID_USERDEF_QNL_REGISTER_TEST:
        Value = HwRegisterSelfTest(Adapter);
        break;
    case OID_USERDEF_QNL_EEPROM_TEST:
        Value = HwEepromTest(Adapter);
        break;
    case OID_USERDEF_QNL_LOOPBACK_TEST_START:
        HwLoopbackTestStart(Adapter);
        break;
    case OID_USERDEF_QNL_LOOPBACK_TEST_END:
        // Taken before the test is ended, so the answer is the count of the test that this request
        // closes.
        Value = Adapter->LoopbackRxCount;
        HwLoopbackTestEnd(Adapter);
        break;
    case OID_USERDEF_QNL_DIAG_DEV_INFO:
        FillDeviceInfo(Adapter, Buffer);
        return NDIS_STATUS_SUCCESS;
    case OID_USERDEF_QNL_DUMP_DRV_INTERNAL_VAR:
        FillInternalVariables(Adapter, Buffer);
        return NDIS_STATUS_SUCCESS;
    case OID_USERDEF_QNL_MAC_DUMP_REG:
        MacDump(Adapter, Buffer);
        return NDIS_STATUS_SUCCESS;
    case OID_USERDEF_QNL_MAC_CHG_REG:
        return MacRegisterAccess(Adapter, Buffer, TRUE);
    case OID_USERDEF_QNL_MAC_READ_REG:
        return MacRegisterAccess(Adapter, Buffer, FALSE);
    case OID_USERDEF_QNL_PHY_CHG_REG:
    case OID_USERDEF_QNL_PHY_READ_REG:
    case OID_USERDEF_QNL_PHY_CHG_REG_NO_PAGENUM:
    case OID_USERDEF_QNL_PHY_READ_REG_NO_PAGENUM:
    case OID_USERDEF_QNL_PHY_OCP_READ_REG:
    case OID_USERDEF_QNL_PHY_OCP_CHG_REG:
        return PhyAccess(Adapter, Oid, Buffer);
    case OID_USERDEF_QNL_PCICONFIG_CHG_VALUE: {
        // The row's reach is Driver, so the common frame has not counted this request in. It must
        // enter by itself, and leave on each status PciConfigWrite returns.
        if (!MpEnterChipWork(Adapter)) {
            return NDIS_STATUS_ADAPTER_NOT_READY;
        }
        const NDIS_STATUS Status = PciConfigWrite(Adapter, Buffer);
        MpLeaveChipWork(Adapter);
        return Status;
    }
    case OID_USERDEF_QNL_EXT_MAC_CHG_REG:
    case OID_USERDEF_QNL_DASH_EXT_MAC_CHG_REG:
    case OID_USERDEF_QNL_ASF_CHG_REG:
        return ExtMacWrite(Adapter, Oid, Buffer);
    case OID_USERDEF_QNL_EPHY_CHG_REG: {
        if (!Adapter->IsPciExpress) {
            return NDIS_STATUS_NOT_ACCEPTED;
        }
        SEQ_LOCK Guard(&Adapter->EphyLock);
        // The register number is the byte at 0 and the value the word at 2; the byte between them
        // is not used.
        HwEphyWrite(Adapter, Buffer[0], GetU16(Buffer, 2));
        return NDIS_STATUS_SUCCESS;
    }
    case OID_USERDEF_QNL_EEPROM_READ_REG:
    case OID_USERDEF_QNL_EEPROM_WRITE_REG:
    case OID_USERDEF_QNL_EEPROM_READ_93C66_REG:
    case OID_USERDEF_QNL_EEPROM_WRITE_93C66_REG:
        return EepromAccess(Adapter, Oid, Buffer);
    case OID_USERDEF_QNL_EFUSE_READ_REG:
    case OID_USERDEF_QNL_EFUSE_WRITE_REG:
    case OID_USERDEF_QNL_ENABLE_EFUSE_WRITE:
    case OID_USERDEF_QNL_DISABLE_EFUSE_WRITE:
        return EfuseAccess(Adapter, Oid, Buffer);
    case OID_USERDEF_QNL_MAC_OCP_READ_REG:
    case OID_USERDEF_QNL_MAC_OCP_CHG_REG: {
        if (!Adapter->SleepMcuPatchCapable) {
            return NDIS_STATUS_NOT_SUPPORTED;
        }
        SEQ_LOCK Guard(&Adapter->MacOcpLock);
        if (Oid == OID_USERDEF_QNL_MAC_OCP_READ_REG) {
            PutU16(Buffer, 2, HwMacOcpRead(Adapter, GetU16(Buffer, 0), TRUE));
        } else {
            HwMacOcpWrite(Adapter, GetU16(Buffer, 0), GetU16(Buffer, 2), TRUE);
        }
        *Written = Length;
        return NDIS_STATUS_SUCCESS;
    }
    case OID_USERDEF_QNL_DASH_OCP_READ_REG:
        *Written = Length;
        return DashWrite(Adapter, Oid, Buffer);
    case OID_USERDEF_QNL_DASH_OCP_CHG_REG:
    case OID_USERDEF_QNL_DASH_OCP_CHG_REG_BYTE:
    case OID_USERDEF_QNL_DASH_OCP_CHG_REG_WORD:
    case OID_USERDEF_QNL_DASH_CPU_CHG_REG:
    case OID_USERDEF_QNL_DASH_USB_CHG_REG:
        return DashWrite(Adapter, Oid, Buffer);
    case OID_USERDEF_QNL_PHY_DUMP_REG: {
        // Page by page: all of them take seconds through the MDIO door, longer than a set-power
        // waits for a request inside the driver. Once one is under way the dump ends between two
        // pages, answering the pages it read.
        const ULONG Pages = DumpLength(Adapter, Oid, Length) / PHY_PAGE_BYTES;
        ULONG Page = 0;
        // The lock is taken anew for each page and the power state is asked before each one, the
        // first included, so the dump can end with 0 bytes. A buffer of 8192 bytes asks for 128
        // pages; stopped after 10, it answers 640.
        for (; Page < Pages && !MpPowerChangeWaiting(Adapter); Page++) {
            SEQ_LOCK Guard(&Adapter->PhyAccessLock);
            HwDumpPhyPage(Adapter, USHORT(Page), Buffer + PHY_PAGE_BYTES * Page, PHY_PAGE_BYTES);
        }
        *Written = Page == Pages ? DumpLength(Adapter, Oid, Length) : PHY_PAGE_BYTES * Page;
        return NDIS_STATUS_SUCCESS;
    }
    case OID_USERDEF_QNL_EEPROM_DUMP_REG:
    case OID_USERDEF_QNL_EEPROM_DUMP_93C66_REG: {
        SEQ_LOCK Guard(&Adapter->ControlRegLock);
        // The last argument chooses the 93C66 way of addressing. Both rows demand the 1024 bytes
        // written here.
        HwEepromDump(Adapter, Buffer, 1024, Oid == OID_USERDEF_QNL_EEPROM_DUMP_93C66_REG);
        return NDIS_STATUS_SUCCESS;
    }
    case OID_USERDEF_QNL_EXT_MAC_DUMP_REG: {
        SEQ_LOCK Guard(&Adapter->ExtMacLock);
        *Written = DumpLength(Adapter, Oid, Length);
        HwDumpExtMacRegs(Adapter, Buffer, *Written);
        return NDIS_STATUS_SUCCESS;
    }
    case OID_USERDEF_QNL_EXT_MAC_DUMP_512_REG: {
        SEQ_LOCK Guard(&Adapter->ExtMacLock);
        HwDumpExtMacRegs512(Adapter, Buffer, 512);
        return NDIS_STATUS_SUCCESS;
    }
    case OID_USERDEF_QNL_EPHY_DUMP_REG:
        EphyDump(Adapter, Buffer);
        return NDIS_STATUS_SUCCESS;
    case OID_USERDEF_QNL_ASF_DUMP_REG: {
        if (!Adapter->AsfRegsPresent) {
            return NDIS_STATUS_NOT_ACCEPTED;
        }
        SEQ_LOCK Guard(&Adapter->ExtMacLock);
        if (!Adapter->OobChannelReady) {
            return NDIS_STATUS_NOT_ACCEPTED;
        }
        HwDumpAsfRegs(Adapter, Buffer, 1024);
        return NDIS_STATUS_SUCCESS;
    }
    case OID_USERDEF_QNL_EFUSE_DUMP_REG: {
        SEQ_LOCK Guard(&Adapter->EfuseLock);
        HwEfuseDump(Adapter, Buffer);
        return NDIS_STATUS_SUCCESS;
    }
    case OID_USERDEF_QNL_DASH_OCP_DUMP_REG: {
        // In pieces: on ChipType 51 every access costs the firmware's 2 ms kick, and the whole
        // space takes longer than a set-power waits for a tool's request.
        *Written = DumpInPieces(Adapter, DumpLength(Adapter, Oid, Length), DASH_DUMP_PIECE, [&](ULONG From, ULONG To) {
            SEQ_LOCK Guard(&Adapter->DashLock);
            HwDumpDashOcpRegs(Adapter, Buffer, From, To);
        });
        return NDIS_STATUS_SUCCESS;
    }
    case OID_USERDEF_QNL_DASH_CPU_DUMP_REG: {
        SEQ_LOCK Guard(&Adapter->DashCpuLock);
        HwDumpDashCpuRegs(Adapter, Buffer, 256);
        return NDIS_STATUS_SUCCESS;
    }
    case OID_USERDEF_QNL_DASH_USB_DUMP_REG: {
        SEQ_LOCK Guard(&Adapter->DashUsbLock);
        HwDumpDashUsbRegs(Adapter, Buffer, 256);
        return NDIS_STATUS_SUCCESS;
    }
    case OID_USERDEF_QNL_PHY_DUMP_UC_RAM_CODE:
    case OID_USERDEF_QNL_PHY_DUMP_PCS_RAM_CODE: {
        // Both RAM dumps depend on this flag beyond the diagnostic lock; without it nothing is
        // read from the PHY.
        if (!Adapter->PhyPatchEnabled) {
            return NDIS_STATUS_NOT_ACCEPTED;
        }
        // Through the PHY the micro-code RAM's 16384 words take about 0.7 s and the PCS RAM's
        // 65536 about 3 s, all at dispatch level under PhyAccessLock: in pieces, as the DASH_OCP
        // dump, the lock let go between two.
        if (Oid == OID_USERDEF_QNL_PHY_DUMP_UC_RAM_CODE) {
            *Written = DumpInPieces(Adapter, DumpLength(Adapter, Oid, Length), UC_DUMP_PIECE, [&](ULONG From, ULONG To) {
                SEQ_LOCK Guard(&Adapter->PhyAccessLock);
                HwDumpPhyUcRamCode(Adapter, Buffer, From, To);
            });
            return NDIS_STATUS_SUCCESS;
        }
        *Written = DumpInPieces(Adapter, DumpLength(Adapter, Oid, Length), PCS_DUMP_PIECE, [&](ULONG From, ULONG To) {
            SEQ_LOCK Guard(&Adapter->PhyAccessLock);
            HwDumpPhyPcsRamCode(Adapter, Buffer, From, To);
        });
        return NDIS_STATUS_SUCCESS;
    }
    case OID_USERDEF_QNL_WAKEUP_PTN_RW_TEST_GET_LEN:
        // The size the pattern read and write below demand of their buffers. A tool asks for it
        // first, as their rows hold 0 and the real minimum is known only at run time.
        Value = Adapter->WakeFrameDumpSize;
        break;
    case OID_USERDEF_QNL_WAKEUP_PTN_RW_TEST_READ: {
        SEQ_LOCK Guard(&Adapter->PmLock);
        NICDumpWakePatternRegs(Adapter, Buffer);  // Length >= WakeFrameDumpSize, checked above
        return NDIS_STATUS_SUCCESS;
    }
    case OID_USERDEF_QNL_WAKEUP_PTN_RW_TEST_WRITE: {
        // The load takes no length: it relies on the caller having held the buffer to
        // WakeFrameDumpSize. PmLock keeps other holders of it from changing the wake patterns
        // midway.
        SEQ_LOCK Guard(&Adapter->PmLock);
        NICLoadWakePatternRegs(Adapter, Buffer);
        return NDIS_STATUS_SUCCESS;
    }
    case OID_USERDEF_QNL_PHY_RESTART_NWAY:
        RestartNway(Adapter);
        return NDIS_STATUS_SUCCESS;
    case OID_USERDEF_QNL_PHY_LOCK_START:
    case OID_USERDEF_QNL_PHY_LOCK_END: {
        // Changed under the lock that PHY accesses take, so the flag flips between two accesses
        // and not in the middle of one. The answer is 0 for both requests.
        SEQ_LOCK Guard(&Adapter->PhyAccessLock);
        Adapter->PhyLockedByDiag = Oid == OID_USERDEF_QNL_PHY_LOCK_START ? 1 : 0;
        break;
    }
    case OID_USERDEF_QNL_INTR_CLEAR_COUNTER: {
        SEQ_LOCK Guard(&Adapter->Lock);
        // Clearing starts a counting round: the count goes to 0 and the mode to 1. The get-counter
        // request reads the count and sets the mode back to 0, both under one hold of Lock.
        Adapter->SysErrCount = 0;
        Adapter->SysErrCountMode = 1;
        break;
    }
    case OID_USERDEF_QNL_INTR_GET_COUNTER: {
        SEQ_LOCK Guard(&Adapter->Lock);
        Value = Adapter->SysErrCount;
        Adapter->SysErrCountMode = 0;
        break;
    }
    case OID_USERDEF_QNL_PROT_DRV_FORCE_TX_IFG:
        ForceTxIfg(Adapter, GetU32(Buffer, 0));
        return NDIS_STATUS_SUCCESS;
    case OID_USERDEF_QNL_IO_READ_LPT1:
        // A fixed I/O port of the machine, not a register of this adapter, which is why these two
        // rows have the reach Driver and do not ask for the adapter's power state.
        Value = READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(ULONG_PTR(LPT1_DATA_PORT)));
        break;
    case OID_USERDEF_QNL_IO_WRITE_LPT1:
        WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(ULONG_PTR(LPT1_DATA_PORT)), Buffer[0]);
        return NDIS_STATUS_SUCCESS;
    case OID_USERDEF_QNL_SETUP_ASF:
        SetupAsf(Adapter, Buffer);
        return NDIS_STATUS_SUCCESS;
    // A table row without a case of its own would also end here, and OobFlags would take it for a
    // poll of the request pair and could consume a waiting event. Each new row therefore needs its
    // case above.
    default:   // the out-of-band pairs
        Value = OobFlags(Adapter, Oid);
        break;
    }
    // Four bytes are written whatever the row says, so a case may break only when its row's Length
    // is at least 4. The autonegotiation restart has 2 and returns instead.
    PutU32(Buffer, 0, Value);
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

NDIS_STATUS NICQueryPrivateInformation(PMP_ADAPTER Adapter, PNDIS_OID_REQUEST Request)
{
    auto& Query = Request->DATA.QUERY_INFORMATION;
    const NDIS_OID Oid = Query.Oid;
    const ULONG Length = Query.InformationBufferLength;
    auto Buffer = static_cast<PUCHAR>(Query.InformationBuffer);
    Query.BytesWritten = 0;
    Query.BytesNeeded = 0;
    // An empty request may come without a buffer; the length tests further on deal with it. A
    // nonzero length with a null pointer would be dereferenced by the handlers.
    if (Length != 0 && Buffer == nullptr) {
        return NDIS_STATUS_INVALID_DATA;
    }

    NDIS_STATUS Status;
    ULONG Written = 0;
    ULONG Needed = 0;
    // Recognised but not served: the status differs from the NDIS_STATUS_NOT_SUPPORTED an unknown
    // OID gets below.
    if (Oid == OID_USERDEF_QNL_SEND_PKT_REDIRECT) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    if (IsFirmwareQuery(Oid)) {
        Status = FirmwareQuery(Adapter, Oid, Buffer, Length, &Written, &Needed);
    } else {
        const DIAG_ROW* Row = FindRow(Oid);
        if (Row == nullptr) {
            return NDIS_STATUS_NOT_SUPPORTED;
        }
        if (Row->Gate == DIAG_GATE::Locked && !Adapter->DiagEnabled) {
            return NDIS_STATUS_NOT_ACCEPTED;
        }
        ULONG Minimum = Row->Length;
        // The table holds 0 for these two because the size is the adapter's own. Without this step
        // a buffer of any length would pass, and the pattern routines take no length.
        if (Oid == OID_USERDEF_QNL_WAKEUP_PTN_RW_TEST_READ || Oid == OID_USERDEF_QNL_WAKEUP_PTN_RW_TEST_WRITE) {
            Minimum = Adapter->WakeFrameDumpSize;
        }
        if (Length < Minimum) {
            Query.BytesNeeded = Minimum;
            return NDIS_STATUS_BUFFER_TOO_SHORT;
        }
        // A function NDIS put to sleep answers its configuration space only; a row that
        // reaches the controller counts itself in, so that a set-power waits for it.
        const BOOLEAN ReachesChip = Row->Reach == DIAG_REACH::Chip;
        if (ReachesChip && !MpEnterChipRequest(Adapter)) {
            return NDIS_STATUS_ADAPTER_NOT_READY;
        }
        // Preset to the smallest answer. Dumps that run to the caller's length, or end early,
        // overwrite it in RunRow.
        Written = Minimum;
        Status = RunRow(Adapter, Oid, Buffer, Length, &Written);
        // RunRow's early returns all come back to this point, so the count taken above is dropped
        // once whatever the status. A missed leave would keep a set-power waiting.
        if (ReachesChip) {
            MpLeaveChipRequest(Adapter);
        }
    }
    // The table's own short-buffer answer has already returned above, so Needed here comes from
    // FirmwareQuery. With any status other than this and success both counts stay at the 0 set on
    // entry.
    if (Status == NDIS_STATUS_BUFFER_TOO_SHORT) {
        Query.BytesNeeded = Needed;
    } else if (Status == NDIS_STATUS_SUCCESS) {
        Query.BytesWritten = Written;
        Query.BytesNeeded = Written;
    }
    return Status;
}
