// MP_ADAPTER: the one context record of an adapter. NDIS hands it back as the miniport
// adapter context on every call; every subsystem reads and writes its fields directly.
//
// Fields are grouped in sections; each section is owned by the code that sets its fields.
// Keep a field in the section of the code that writes it, under its documented name.
#pragma once

#include <ndis.h>
#include "hw_regs.h"
#include "chip_type.h"
#include "mp_records.h"
#include "reg_params.h"
#include "tally_counters.h"
#include "descriptors.h"

// Receive queues the adapter context has room for.
constexpr ULONG MP_MAX_RX_QUEUES = 4;
// Watchdog ticks the traffic averages run over.
constexpr ULONG MP_TRAFFIC_SLOTS = 3;
// Transmit control blocks one queue can have (room for the software-segmentation headers).
constexpr ULONG MP_MAX_TCB = 128;
// Software-segmentation header buffer of one control block.
constexpr ULONG MP_SW_LSO_HEADER_SIZE = 8192;
// MSI-X table entries whose contents are saved for the lost-configuration recovery.
constexpr ULONG MP_MSIX_SAVED_ENTRIES = 4;
// Multicast addresses the hash is programmed from.
constexpr ULONG MP_MAX_MCAST_LIST = 32;
// Receive-side scaling: indirection entries (4-byte processor numbers) and key bytes.
constexpr ULONG MP_RSS_TABLE_ENTRIES = 128;
constexpr ULONG MP_RSS_KEY_SIZE = 40;
// The protocol-offload record of the power-management requests.
constexpr ULONG MP_PM_PROTOCOL_OFFLOAD_SIZE = 240;
// Hardware-test facility: queued test frames and receive-copy buffers.
constexpr ULONG HW_TEST_MAX_FRAMES = 500;
constexpr ULONG HW_TEST_RX_COPY_BUFFERS = 10;

// Flags bits.
constexpr ULONG fMP_ADAPTER_SG_DMA_REGISTERED = 0x00000001;
constexpr ULONG fMP_ADAPTER_RECV_LOOKASIDE = 0x00000004;
constexpr ULONG fMP_ADAPTER_INTERRUPT_IN_USE = 0x00000008;
// The function was reset behind the driver (its PCI configuration lost, found and restored):
// the chip's registers stay at their power-on values, ring bases 0, until a reset or the return
// to D0 programs it again (HwConfigure). No engine may be started meanwhile.
constexpr ULONG fMP_ADAPTER_REGISTERS_LOST = 0x00400000;
constexpr ULONG fMP_ADAPTER_SURPRISE_REMOVED = 0x00800000;
constexpr ULONG fMP_ADAPTER_RESET_IN_PROGRESS = 0x01000000;
constexpr ULONG fMP_ADAPTER_NO_CABLE = 0x02000000;
constexpr ULONG fMP_ADAPTER_HARDWARE_ERROR = 0x04000000;
constexpr ULONG fMP_ADAPTER_REMOVE_IN_PROGRESS = 0x08000000;
constexpr ULONG fMP_ADAPTER_HALT_IN_PROGRESS = 0x10000000;
constexpr ULONG fMP_ADAPTER_LINK_DETECTION = 0x20000000;
constexpr ULONG fMP_ADAPTER_LOW_POWER = 0x40000000;
// Any of these makes the send path refuse or hold new sends.
constexpr ULONG fMP_ADAPTER_NOT_READY_MASK = 0x7FF00000;

// AdapterState values.
constexpr ULONG MP_ADAPTER_PAUSED = 0;
constexpr ULONG MP_ADAPTER_PAUSING = 1;
constexpr ULONG MP_ADAPTER_RUNNING = 2;

// HaltShutdownState bits.
constexpr UCHAR MP_HALT_STATE_HALT = 0x01;
constexpr UCHAR MP_HALT_STATE_SHUTDOWN = 0x02;
constexpr UCHAR MP_HALT_STATE_SURPRISE_REMOVED = 0x04;
// A crashing system's shutdown is running: no accessor may take a lock (another processor,
// stopped by the crash, may hold it).
constexpr UCHAR MP_HALT_STATE_CRASH = 0x08;

// A field one processor changes while another reads it without the lock that orders its
// writers (the interrupt routine against the control paths, the send path against the
// interrupt's re-kick): stored and taken whole, no barrier. Writers stay serialised by their
// own lock or context; the wrapper only keeps a reader from seeing half a store.
inline UCHAR MpReadNoFence(UCHAR const volatile* Source) { return ReadUCharNoFence(Source); }
inline ULONG MpReadNoFence(ULONG const volatile* Source) { return ReadULongNoFence(Source); }
inline void MpWriteNoFence(UCHAR volatile* Destination, UCHAR Value) { WriteUCharNoFence(Destination, Value); }
inline void MpWriteNoFence(ULONG volatile* Destination, ULONG Value) { WriteULongNoFence(Destination, Value); }

template <typename T>
struct MP_SHARED {
    T Value;
    operator T() const { return MpReadNoFence(&Value); }
    MP_SHARED& operator=(T New)
    {
        MpWriteNoFence(&Value, New);
        return *this;
    }
    MP_SHARED& operator+=(T Add) { return *this = static_cast<T>(MpReadNoFence(&Value) + Add); }
    MP_SHARED& operator-=(T Sub) { return *this = static_cast<T>(MpReadNoFence(&Value) - Sub); }
    MP_SHARED& operator++() { return *this += 1; }
    MP_SHARED& operator--() { return *this -= 1; }
};

// The receive-scaling processor map: the processor that serves each receive queue, and the
// queue of each processor. The interrupt routine and the deferred calls read it without a
// lock, so a rebuild fills the copy they are not reading and then publishes it
// (src/miniport/rss_cpu_map.h): a reader sees the old map or the new one whole.
struct MP_RSS_CPU_MAP {
    UCHAR QueueValid[MP_MAX_RX_QUEUES];
    ULONG QueueCpu[MP_MAX_RX_QUEUES];
    PULONG CpuToQueue;  // RssCpuTableEntries entries (this copy's half of RssCpuToQueueTable), or null
};

struct MP_ADAPTER {
    // ---- NDIS handles and ownership ------------------------------------------------------
    NDIS_HANDLE AdapterHandle;
    MP_ADAPTER** pGlobalAdapterSlot;    // this adapter's entry of GlobalAdapterSlots, or null
    PVOID RawAdapterMemory;             // the pool block the record was carved from
    ULONG RawAdapterSize;

    // ---- station address ------------------------------------------------------------------
    UCHAR PermanentAddress[6];
    UCHAR CurrentAddress[6];
    UCHAR NetworkAddressOverride;       // CurrentAddress came from the registry
    UCHAR PermAddrInExtMac;
    UCHAR PermAddrFromIdRegs;

    // ---- state words ---------------------------------------------------------------------
    ULONG Flags;
    ULONG AdapterState;
    UCHAR HaltShutdownState;
    UCHAR InterruptClosedForGood;       // MpInterruptClosedForGood
    MP_SHARED<ULONG> MediaState;        // 0 unknown, 1 connected, 2 disconnected
    ULONG MediaDuplexState;
    ULONG64 LinkSpeedBps;               // all ones = unknown
    ULONG CurrentPowerState;            // NDIS device power state, 1 = D0
    ULONG NextPowerState;
    UCHAR DevicePowerState;             // PCI power state last written: 0 D0, 3 D3
    USHORT CurrentSpeed;                // Mbit/s
    UCHAR LinkWaitCount;
    ULONG PacketFilter;
    MP_SHARED<UCHAR> SendRecvStarted;

    // ---- reference counts and their events -----------------------------------------------
    LONG RefCount;
    LONG WatchdogTimerRefCount;
    LONG CheckForHangTimerRefCount;
    LONG DpcRefCount[MP_MAX_RX_QUEUES];
    NDIS_EVENT WatchdogTimerDoneEvent;
    NDIS_EVENT CheckForHangDoneEvent;
    NDIS_EVENT DpcDoneEvent[MP_MAX_RX_QUEUES];
    NDIS_EVENT RefDoneEvent;            // the last RefCount holder out sets it

    // ---- deferred work -------------------------------------------------------------------
    NDIS_HANDLE ResetWorkItem;
    NDIS_HANDLE PauseWorkItem;
    NDIS_HANDLE PowerWorkItem;          // ends a set-power request that pended
    NDIS_HANDLE WatchdogTimer;
    NDIS_HANDLE CheckForHangTimer;
    UCHAR WatchdogEnabled;
    UCHAR CheckForHangTimerActive;
    // A timer's count holds its creation reference, one for the arming whose call is still to
    // come (the timer queued, or its call queued: Armed, under Lock) and one per run under way
    // (Runs, which a set-power waits for).
    UCHAR WatchdogTimerArmed;
    UCHAR CheckForHangTimerArmed;
    LONG WatchdogTimerRuns;
    LONG CheckForHangTimerRuns;
    // Set once, for good, by the halt's last timer stop and the system shutdown (under Lock; a
    // crashing system's without): no timer is armed any more, and a routine that starts
    // leaves the device alone.
    ULONG TimersStopped;

    // ---- locks ---------------------------------------------------------------------------
    // Nesting order, outermost first: Lock, SendLock, RecvLock 0-3, ControlRegLock, the other
    // register-sequence locks, HwAccessLock, I2cEepromRegLock. ControlDeviceLock is a leaf.
    NDIS_SPIN_LOCK Lock;
    NDIS_SPIN_LOCK SendLock;
    NDIS_SPIN_LOCK RecvLock[MP_MAX_RX_QUEUES];
    NDIS_SPIN_LOCK ControlRegLock;
    NDIS_SPIN_LOCK PhyAccessLock;
    NDIS_SPIN_LOCK ExtMacLock;
    NDIS_SPIN_LOCK MacOcpLock;
    NDIS_SPIN_LOCK PmLock;
    NDIS_SPIN_LOCK EphyLock;
    NDIS_SPIN_LOCK PciConfigLock;
    NDIS_SPIN_LOCK DashLock;
    NDIS_SPIN_LOCK DashCpuLock;
    NDIS_SPIN_LOCK DashUsbLock;
    NDIS_SPIN_LOCK OobEventLock;
    NDIS_SPIN_LOCK FwSendLock;
    NDIS_SPIN_LOCK FwRecvLock;
    NDIS_SPIN_LOCK TallyLock;
    NDIS_SPIN_LOCK WakePatternLock;
    NDIS_SPIN_LOCK EfuseLock;
    NDIS_SPIN_LOCK HwAccessLock;
    NDIS_SPIN_LOCK I2cEepromRegLock;
    NDIS_SPIN_LOCK ControlDeviceLock;
    PNDIS_RW_LOCK_EX SwIntMitiIntervalLock;     // none on NDIS 6.0

    // ---- request and power bookkeeping ---------------------------------------------------
    PNDIS_OID_REQUEST PendedOidRequest;         // NDIS request parked during link detection
    PNDIS_OID_REQUEST PendedInternalRequest;    // the control device's parked request
    // The set-power request while it is in the driver, NDIS's or the tool's (Lock): a reset
    // that arrives meanwhile, or that waited for the watchdog the sleep stops, is held
    // (ResetHeldForPower) and completed after it with ResetHeldStatus (success once its
    // hardware work ran).
    PNDIS_OID_REQUEST SetPowerRequest;
    // Counts the set-powers marked in SetPowerRequest (Lock). NDIS may hand the next request over
    // in the memory of the one just completed: the end of a set-power tells its own marks from
    // the next one's by this count, not by the address.
    ULONG SetPowerSerial;
    UCHAR ResetHeldForPower;
    NDIS_STATUS ResetHeldStatus;
    // A set-power, NDIS's or the tool's, from its start to its end (Lock): no request of the
    // control device reaches the controller meanwhile. SetPowerDeferred: NDIS's request found
    // the controller busy (ChipRequestsInside, ChipWorkInside, ResetHardwareRunning, a timer
    // routine under way) and its work item runs the transition to SetPowerState once the
    // controller is quiet.
    // SleepBegun: from the start of a set-power to D1-D3 (written under Lock, read whole) until
    // the return to D0 begins: the timers stay stopped (a reset's hardware work leaves them
    // so), and sends meet a device that NDIS knows is going to sleep.
    UCHAR PowerChangeUnderWay;
    UCHAR SetPowerDeferred;
    ULONG SetPowerState;
    ULONG SleepBegun;
    // The device state of NDIS's last set-power (Lock; 0 before the first, the adapter starting
    // in D0): while it is D1-D3 the power state is NDIS's and the bus driver's, and the tool's
    // set-power is refused.
    ULONG NdisDeviceState;
    // A reset's hardware work (NICResetHardware) under way on some processor (Lock).
    UCHAR ResetHardwareRunning;
    // The pause's chip reset for a transmitter that ignores its switch-off (Lock): deferred
    // calls neither recover the receiver nor reopen meanwhile, as during a reset's.
    UCHAR TakeBackResetRunning;
    // The status MpShutDownResetWorkItem completes a reset with, one the system shutdown met or
    // took from the watchdog (Lock).
    NDIS_STATUS ResetShutDownStatus;
    // Resets NDIS handed over whose answer has not reached it yet (counted in under SendLock,
    // out once the answer is returned or completed). From NDIS 6.30 on NDIS takes that answer
    // for the end of every send: the send path refuses new lists meanwhile.
    LONG ResetsUnanswered;
    // Requests inside the driver that reach the controller (Lock): diagnostic rows, statistics
    // reads, the tool's sets and set-power, the receive-scaling set's rebuild. Each counts
    // itself in while the adapter is in D0 and no set-power is under way (the tool's set-power
    // at its start, from D0 or the sleep it made itself).
    LONG ChipRequestsInside;
    // Routines that reach the device beside the requests above (Lock): a reset's hardware work,
    // a set-power's transition, the pause's take-back of a stalled ring, NDIS's hang check, a
    // tool's configuration-space row (which a sleeping function answers too). Each counts itself
    // in only before the system shutdown began (the hang check also only in D0 with no set-power
    // under way); the power-off shutdown waits for the count to drain before it powers down, and
    // a set-power before it changes the power state.
    LONG ChipWorkInside;
    // A set-power waiting for the controller to be quiet: the reset or request that leaves it
    // so sets the event while a waiter is counted (interlocked).
    LONG ChipQuietWaiters;
    NDIS_EVENT ChipQuietEvent;
    LIST_ENTRY WakePatternList;
    LIST_ENTRY ArpOffloadList;
    LIST_ENTRY NsOffloadList;
    WAKE_PATTERN_SLOT WakePatternSlots[WAKE_PATTERN_SLOTS];
    UCHAR WakePatternSlotUsed[WAKE_PATTERN_SLOTS];
    PM_ARP_OFFLOAD_ENTRY ArpOffloadEntries;
    UCHAR ArpOffloadSlotUsed;
    PM_NS_OFFLOAD_ENTRY NsOffloadEntries[NS_OFFLOAD_ENTRIES];
    UCHAR NsOffloadSlotUsed[NS_OFFLOAD_ENTRIES];
    UCHAR ArpSlotForS5;
    UCHAR NsSlotForS5;
    UCHAR S5NsOffloadSlotUsed[NS_OFFLOAD_ENTRIES];  // per slot: added while "S5ARPOffload" was on
    UCHAR MagicPacketPatternSet;
    ULONG MagicPacketPatternId;
    // Hardware-test facility (HwTestMode is set from the registry).
    UCHAR HwTestRxCopy;
    ULONG HwTestTxCount;
    ULONG HwTestRxCount;
    ULONG HwTestRxErrCount;
    ULONG HwTestPacketNumber;
    PVOID HwTestTxBuffers[HW_TEST_MAX_FRAMES];
    PMDL HwTestTxMdls[HW_TEST_MAX_FRAMES];
    PNET_BUFFER HwTestTxNbs[HW_TEST_MAX_FRAMES];
    ULONG HwTestTxLengths[HW_TEST_MAX_FRAMES];
    PVOID HwTestRxCopyBuffers[HW_TEST_RX_COPY_BUFFERS];
    NDIS_HANDLE HwTestNblPool;
    NDIS_HANDLE HwTestNbPool;
    PNET_BUFFER_LIST HwTestNbl;
    // Control device: the adapter's "DeviceInstanceID" string, read on first use.
    PVOID DeviceInstanceIdCache;
    NDIS_HANDLE ControlDeviceHandle;            // null while no device is registered
    PDEVICE_OBJECT ControlDeviceObject;
    LONG ControlDeviceOpenCount;                // 0 or 1 (ControlDeviceLock)
    UCHAR ControlRequestBusy;                   // an I/O control is inside the driver (ControlDeviceLock)

    // ---- data-path queues ----------------------------------------------------------------
    MP_NBL_QUEUE SendWaitQueue;
    MP_NBL_QUEUE SendWaitQueueHPQ;
    ULONG nWaitSend;
    ULONG nWaitSendHPQ;
    LONG nBusySend;
    LONG nBusySendHPQ;
    // Lists a completion pass took out under SendLock and is handing to NDIS with the lock
    // dropped (interlocked): a pause waits for them as for the busy ones.
    LONG nSendCompleting;
    // A set-power waiting for the lists still in flight: the hand-over that ends the last one
    // sets the event while a waiter is counted (interlocked).
    LONG SendsSettledWaiters;
    NDIS_EVENT SendsSettledEvent;
    LIST_ENTRY RecvList[MP_MAX_RX_QUEUES];      // posted to the ring, in ring order
    LIST_ENTRY RecvWaitList[MP_MAX_RX_QUEUES];  // spares
    LIST_ENTRY RecvPendList[MP_MAX_RX_QUEUES];  // lent to NDIS
    ULONG nRecvHw[MP_MAX_RX_QUEUES];            // on RecvList
    ULONG nWaitRecv[MP_MAX_RX_QUEUES];          // on RecvWaitList
    // The list whose NET_BUFFERs are being handed out while SendLock may be dropped.
    PNET_BUFFER_LIST SendingNbl;
    PNET_BUFFER_LIST SendingNblHPQ;
    ULONG SendWaitFlushes;              // wait-queue flushes so far (a resume notices one)
    ULONG DelayTxPollingCount;          // NET_BUFFERs of the current list handed out
    LONG nSgPending;                    // mappings requested and not yet delivered
    ULONG UdpSendCount;                 // UDP-checksum sends (with UdpRateMonitor)

    // ---- PCI device and resources --------------------------------------------------------
    USHORT VendorID;
    USHORT DeviceID;
    UCHAR RevisionID;
    USHORT SubVendorID;
    USHORT SubSystemID;
    ULONG IoBaseAddress;
    ULONG IoRange;
    ULONG InterruptLevel;
    ULONG InterruptVector;
    NDIS_PHYSICAL_ADDRESS MemPhysAddress;
    ULONG MemLength;
    PVOID PortOffset;                   // registered I/O port range, or null
    PUCHAR CSRAddress;                  // mapped 256-byte register window, or null
    NDIS_HANDLE InterruptHandle;
    ULONG InterruptType;                // 1 line-based, 2 message-signalled
    PIO_INTERRUPT_MESSAGE_INFO MessageInfoTable;
    UCHAR MsixCapOffset;
    USHORT MsixTableSize;
    ULONG MsixCapDwords[3];
    ULONG MsiMessageAddress[2];         // granted message: address low, high
    ULONG MsiMessageData;
    // Each MSI-X table entry's own saved copy: address low, address high, data, vector
    // control. Entry 0 is the granted message; the others hold what the chip had at start-up.
    ULONG MsixSavedTable[MP_MSIX_SAVED_ENTRIES][4];
    UCHAR MsiInUse;
    NDIS_HANDLE NdisSgDmaHandle;
    ULONG ScatterGatherListSize;

    // ---- registry configuration (generated from the parameter table) ---------------------
    QXE_REG_PARAMETERS(QXE_REG_DECLARE_FIELD)
    // Derived from the table when it is read.
    UCHAR AutoCrossoverDetPresent;      // the registry has "AutoCrossoverDet"
    UCHAR AiForceDpx;                   // 0 auto, 1 half, 2 full
    USHORT AiTempSpeed;                 // 0 auto, 10, 100 or 1000
    ULONG SwIMLCopy[2];
    ULONG SwIML100Copy[2];
    ULONG AdvertiseLowerSpeeds;
    ULONG NumTcb;
    ULONG NumTcbHPQ;
    UCHAR WolLinkSpeed;
    UCHAR RxExtra4;
    UCHAR AcceptErrorFrames;
    ULONG HwTestMode;

    // ---- register channel and hardware I/O error latch -----------------------------------
    // Error latch (hw_io_error.cpp); the reason words HwIoStatusV1/V2 are registry fields.
    UCHAR HwIoErrV1Flags[32];           // byte n: bit n of a version-0 reason was recorded
    UCHAR HwIoErrV2Flags[3];            // byte n: bit n of a version-1 reason was recorded
    UCHAR HwIoErrorLatched;             // 1 blocks the gated accessors; never cleared
    UCHAR HwIoBlockDisabled;            // override: while set the latch has no effect

    // ---- indirect register spaces (PHY, OCP, EXT_MAC, EPHY, DASH, EEPROM, eFuse) ---------
    USHORT PhyPage;                     // last value written to PHY register 31 (0 at start)
    UCHAR PhyPowered;                   // set by the PHY power-up/down routines; PHY-side
                                        // time-outs count as I/O errors only while it is set

    // ---- chip identity, capabilities, limits and platform quirks -------------------------
    // Identification (set once, never changed afterwards).
    ULONG ChipType;                     // CHIP_TYPE: 0 unknown, 1 unsupported, 2-62 supported
    ULONG ChipSubVariant;               // ChipType 35: 1 through SUB 0x300000 or an unknown SUB
    ULONG Is3230Class;                  // ChipType 22 (SUB 0x400000), 23, 24, 25
    UCHAR IsPciExpress;
    UCHAR UnknownRevision;              // newest settings; no PHY-patch version check
    UCHAR HasF8Window;                  // the 0xF8 write window may be used
    UCHAR SkipEepromIdQuirk;
    UCHAR VariantMarkers[VariantMarkerCount];
    UCHAR DeviceGoneAtIdentify;         // TCR read all ones: the device no longer answers

    // PCI identity, BIOS settings and board quirks.
    ULONG PciVendorDevice;              // configuration dword 0x00
    ULONG PciSubsystem;                 // configuration dword 0x2C
    ULONG BiosSetting;                  // raw BiosSettingReg
    UCHAR BiosPhyPatchOverride;         // 1 skip, 2 force the PHY code patch
    USHORT SavedPciCommand;
    struct {
        USHORT Bar0Low;                 // word at 0x10
        ULONG Bar[4];                   // dwords at 0x18, 0x1C, 0x20, 0x24
        UCHAR InterruptLine;            // byte at 0x3C
        ULONG Subsystem;                // dword at 0x2C
        ULONG Ext164;                   // dwords at 0x164 and 0x168
        ULONG Ext168;
    } SavedPciConfig;
    UCHAR PciConfigCheckEnabled;        // the whole header was saved
    UCHAR PciConfigSaved;
    UCHAR WakeOnPatternSaved;
    UCHAR WakeOnMagicPacketSaved;
    UCHAR WolCapSaved;
    UCHAR WolFollowsPowerProfile;
    UCHAR PhyBoardQuirkA;
    UCHAR PhyBoardQuirkB;
    UCHAR EphyBoardQuirkA;
    UCHAR EphyBoardQuirkB;
    UCHAR EphyBoardQuirkC;
    UCHAR BoardQuirkNoLsoV2;
    UCHAR BoardQuirkStartStop;
    UCHAR ForceSlave;
    UCHAR ShutdownPhyMode;

    // Second capability pass (runs first): access modes, firmware generation, combo chip.
    UCHAR PhyOcpDiagAllowed;
    UCHAR SleepMcuPatchCapable;
    UCHAR DashType;                     // 1 or 2: management firmware generation
    UCHAR PhyOcpMode;                   // PHY registers reached through the PHY_OCP door
    UCHAR PhySettleDelayFlag;
    UCHAR PhyPowerSave100Capable;
    UCHAR LedEeeViaPhyOcp;
    UCHAR PciConfigViaChip;             // single configuration bytes through the chip window
    UCHAR ComboCfgFunction;
    UCHAR RootPortL0sOffChip;
    UCHAR L1L0sLTDisabled;
    UCHAR ChipL1L0sLatency;
    UCHAR AspmControlEnabled;
    UCHAR AspmStartStopStep;
    UCHAR SetSiblingConfig44Bits;
    UCHAR SleepPcieStep;
    UCHAR EepromAbsentStrap;
    UCHAR PowerFeature20000Capable;
    UCHAR PowerFeature20000Enabled;
    UCHAR ComboType;
    UCHAR ComboPciConfigStyle;
    UCHAR ComboActive;
    UCHAR PllPowerDownSupported;
    UCHAR LineIntClearedFlags[4];
    UCHAR SleepPhyStepB;
    UCHAR SleepPhyStepC;
    UCHAR HpqSendActive;
    UCHAR PhyPatchOptimize;
    UCHAR PhyPatchTailQuirk;

    // Chip capabilities: wake-on-LAN hardware.
    ULONG WakeCrcSlotCount;
    ULONG WakePatternSlotCount;
    ULONG WakeSlotTotal;
    ULONG WakeFrameDumpSize;
    UCHAR WakeFrameStyle;
    UCHAR MagicPacketStyle;
    UCHAR ExtMac17ABit3Capable;
    UCHAR WakeEngineEnabled;
    UCHAR WakeCaptureStyle;
    UCHAR WakeCaptureSupported;
    UCHAR LinkWakeStyle;
    UCHAR SelectiveSuspendStyle;
    // Power-saving features.
    UCHAR PowerFeature13Style;
    UCHAR PowerFeature13Enabled;
    UCHAR PowerFeature23Style;
    UCHAR PowerFeature23Enabled;
    UCHAR PowerFeature12Style;
    UCHAR PowerFeature1000Wanted;
    UCHAR PowerFeature14Capable;
    UCHAR OcpD400FeatureCapable;
    UCHAR OcpD400FeatureEnabled;
    UCHAR AipsCapable;
    UCHAR GigaLiteCapable;
    UCHAR GigaLiteActive;
    UCHAR MacTimerLinkUp;
    UCHAR RegF2Bit3Capable;
    UCHAR OffloadUsesCsrD3Bit7;
    UCHAR OffloadCsrD3Bit7Hold;
    UCHAR CsrF1Bit7Wanted;
    UCHAR ShutdownPhyModeStyle;
    UCHAR GppswStyle;
    UCHAR PhyDownClearD0Bit6;           // set with GppswStyle 2
    UCHAR L1Style;
    UCHAR ProtocolOffloadStyle;
    UCHAR SleepPhyStepA;
    UCHAR SleepAspmStep;
    UCHAR SleepMcuStep;
    UCHAR SleepPllStep;
    UCHAR KeepPmeOnSleep;
    // EEE and green Ethernet.
    UCHAR EeeCapable;
    UCHAR EeePlusCapable;
    UCHAR EeePlusBlocked;
    UCHAR AdvancedEeeSubfeatureCapable;
    UCHAR AdvancedEeeSubfeature;
    UCHAR AdvancedEeeStyle;
    UCHAR AdvancedEeeExtra;
    UCHAR OobSemaphoreNeeded;
    UCHAR GreenEthernetSupported;
    UCHAR GreenEthernetOn;
    UCHAR GreenEthernetV2Supported;
    UCHAR GreenEthernetV2On;
    UCHAR ShutdownEeeOff;
    // PHY, MAC and receive path.
    UCHAR IsGigabit;
    UCHAR IsCardbus;
    UCHAR ChipConfig3Bit2;
    UCHAR TallyDisabled;
    UCHAR DisklessBootActive;
    UCHAR PhyLockedByDiag;              // a diagnostic tool holds the PHY
    UCHAR PhyPowerSaveDisallowed;
    UCHAR PhyResetOnAnRestart;
    UCHAR AnRestartGuard;
    UCHAR ExtMacWriteUnlock;            // EXT_MAC writes need the configuration-write unlock
    UCHAR ExtMacCcTuneEnabled;
    UCHAR LinkUpQuirkA;
    UCHAR PllDownDc18Write;
    UCHAR PhyConfigOptimize;
    UCHAR Forced100LinkQuirk;
    UCHAR MacAddressMirror;
    UCHAR MacOcpSetMode;
    UCHAR TxReverseFill;
    UCHAR TxCfgBit7Src;
    UCHAR NewSendPath;
    UCHAR FePowerQuirk;
    UCHAR NewChipInterruptMask;
    UCHAR RxSplitFrameQuirk;
    UCHAR AcceptErrorFramesChip;
    UCHAR ForceAcceptAllPhys;
    UCHAR ForceAllMulticast;
    UCHAR SwUnicastFilter;
    UCHAR SwBroadcastFilter;
    UCHAR RxCfgExtraSelect;
    UCHAR RxCfgExtraEnable;
    UCHAR HdsCapable;
    UCHAR LateGenRxConfig;
    UCHAR SaveCtrlReg18;
    USHORT SavedCtrlReg18;
    UCHAR SavedChipConfig4Bit6;
    UCHAR ClearChipConfig2Bit5;
    UCHAR RegD2Bit3Enable;
    UCHAR EfuseType;                    // eFuse command format: 1, 2 or 3 (0 none)
    UCHAR SignalSenseOnWait;
    UCHAR SignalInLinkStatus;
    UCHAR RiacpForce;
    UCHAR PhyTuneValid;
    USHORT PhyTuneValue;
    UCHAR MacOcpD412Valid;
    USHORT MacOcpD412Value;
    UCHAR UdpChecksumCopyCapable;       // the branded board
    UCHAR UdpCopyEarlyComplete;
    UCHAR S5KeepOverrideMacAddrActive;
    // Management firmware, ASF and the out-of-band channel.
    UCHAR AsfRegsPresent;
    UCHAR AsfExtraRegs;
    UCHAR OobRxSniffing;
    UCHAR AsfRegsB;
    UCHAR AsfRegsC;
    UCHAR OobForceRxChecksum;
    UCHAR RestoreCtrlReg18;
    UCHAR AsfFlagCapture;
    UCHAR OobRequireReady;              // out-of-band reads need the channel set up
    UCHAR OobKeepsLinkSpeed;
    UCHAR AsfUsesCtrlRegD0;
    UCHAR PhyReg16Quirk;
    UCHAR RxRecoveryQuirk;
    UCHAR PhyLoopbackRecovery;
    UCHAR DashOcpKick;
    UCHAR DashOcpMethod;                // 1: DASH_OCP doors, 2: EXT_MAC out-of-band space
    UCHAR DashFwSemaphoreCapable;
    UCHAR DashUseFwSemaphore;           // every DASH_OCP access takes the firmware semaphore
    // Acquires of that semaphore, and of the OOB semaphore, that found the firmware out of its
    // window: a routine's time-out met before the latest of them spares it no longer
    // (firmware/fw_routine.cpp). Stored and taken whole: aligned to their size, which the 32-bit
    // layout of a structure does not give a 64-bit field.
    alignas(8) ULONG64 DashFwSemaphoreFreed;
    alignas(8) ULONG64 OobSemaphoreFreed;
    UCHAR DashEnabled;                  // management firmware present and in use
    // PHY code patch, MAC microcontroller patch, EEPROM.
    UCHAR PhyPatchEnabled;
    USHORT PhyPatchVersion;
    UCHAR PhyPatchSkip;
    UCHAR PhyPatchPreCheckFailed;       // the ChipType 43 pre-check refused; never cleared
    UCHAR ShutdownPhyReconfig;
    UCHAR SkipMacMcuPatch;
    UCHAR EepromI2cPossible;
    UCHAR EepromMacLayout2;
    USHORT EepromAddressWidth;          // Microwire: 6 (93C46), or 7 when the strap says 8
    UCHAR EepromIsI2c;
    UCHAR EepromByteSwapped;
    UCHAR EepromPresent;
    UCHAR NoEeprom;
    // PC-maker sleep offloads.
    UCHAR PcMakerOffloadCapable;
    UCHAR KeepAliveOffloadStyle;
    UCHAR ZlkOffloadStyle;
    UCHAR TeredoRsOffloadStyle;
    UCHAR TeredoOffloadType;            // the second Teredo engine form; no chip sets it
    ULONG QnHwCapabilityValue;
    // MAC L1 power save, LTR and OBFF.
    UCHAR LtrObffState;                 // configuration byte 0x99
    UCHAR ObffCapable;
    UCHAR LtrCapable;
    UCHAR L1PowerSaveCapable;
    UCHAR L1PowerSaveActive;
    UCHAR LtrObffPresent;
    // Receive layout and interrupt masks.
    ULONG RssQueueCount;                // receive queues in use: 1, 2 or 4
    ULONG NumRfd;
    USHORT RxDescFormatSupported;
    USHORT RxDescFormat;                // 1: 16-byte descriptors, 2: 32-byte
    USHORT RxDescSize;
    UCHAR RssHashWaitQuirk;
    USHORT TimerInterruptMask;
    USHORT SavedInterruptMask;
    USHORT SavedQueueInterruptMask[3];

    // Resource limits and offload defaults.
    UCHAR ChipFamilyFlag;
    ULONG MaxRssQueues;                 // receive queues the chip has: 1, 2 or 4
    UCHAR MsiSupported;
    UCHAR DmaAddress64;
    UCHAR DmaConfigDone;
    ULONG TxDescPerTcb;
    USHORT NumTxDesc;
    USHORT NumTxDescHPQ;
    UCHAR OffloadAttrSupported;
    UCHAR LsoV1Capable;
    UCHAR Ipv6ChecksumCapable;
    UCHAR IpOptionsCapable;
    UCHAR TcpOptionsCapable;
    ULONG LsoV1MaxSize;
    ULONG LsoV2Ipv4MaxSize;
    ULONG LsoV2Ipv6MaxSize;
    UCHAR SwLsoV1;
    UCHAR SwChecksumIpOptions;
    UCHAR SwLsoV2;
    UCHAR NeedPadBuffer;
    UCHAR TxShortFrameCopy;
    UCHAR TxChecksumNoCoalesce;
    UCHAR NoDynamicThreshold;
    ULONG BusyThreshold1;
    ULONG BusyThreshold2;
    ULONG IntrTimerValue;
    ULONG BusyThresholdPercent;

    // Read by the capability code; set by code of other subsystems (link power, receive
    // tuning, receive-side scaling, PHY power saving, the out-of-band channel), kept here
    // until those sections exist.
    UCHAR HwAccessSerialize;            // every register access takes HwAccessLock
    UCHAR AspmState;
    UCHAR ClkReqState;
    UCHAR ParentBridgeAspmActive;
    UCHAR LinkDownPhyOffActive;
    UCHAR LowPowerFlag;
    ULONG ProcessorVendor;
    USHORT PhyPatchVersionCurrent;
    UCHAR OobChannelReady;
    UCHAR AsfFlagWasSet;
    ULONG HostIpv4Address;

    // ---- MAC configuration, station address, PHY set-up and link ------------------------
    // Result of the last link detection.
    USHORT CurrentDuplex;               // 1 half, 2 full (CurrentSpeed is with the state words)
    UCHAR LinkAutoNeg;                  // the link came up by auto-negotiation
    UCHAR LinkParallelDetection;        // ... by parallel detection (the partner does not negotiate)
    UCHAR LinkStatusPauseBit6;          // LinkStatusReg bits 6 and 5 as last read
    UCHAR LinkStatusPauseBit5;
    UCHAR LinkDownMacPowerSaveActive;   // link-down MAC power save in effect (cleared by HwConfigure)
    // Counter modes chosen once by HwClearAllCounters for the statistics code.
    UCHAR TallyResetAtInit;             // the tally block is reset through its address register
    UCHAR TallySoftwareOkCount;         // sent/received OK counts come from the software counters
    UCHAR TallyBaselineMode;            // counters are reported against a saved baseline
    // Statistics counters HwClearAllCounters zeroes (the statistics code fills them).
    ULONG64 GoodTransmits;
    ULONG64 GoodReceives;
    ULONG TxAbort;
    ULONG TxUnderrun;
    ULONG OneCollisions;
    ULONG MoreCollisions;
    ULONG TxDeferred;
    ULONG LateCollisions;
    ULONG CarrierSenseLost;
    ULONG AlignmentErrors;
    ULONG RcvOverrun;
    // Read by this section, set by code of other subsystems (PCI Express link power, receive
    // offload and header-data-split configuration, diagnostics, power-profile events, shared
    // memory, platform tables, the PHY watchdogs); kept here until those sections exist.
    UCHAR ClkReqModeA;
    UCHAR ClkReqModeB;
    UCHAR ClkReqModeC;
    UCHAR ClkReqPhyTune;
    UCHAR L1SettingsRestore;
    UCHAR LinkDownL1Enabled;
    UCHAR LinkDownMacPowerSaveCapable;
    UCHAR LinkDownMacPowerSaveEnabled;
    UCHAR LinkDownMacPowerSaveHold;
    UCHAR AutoDisableGigabitActive;
    ULONG PowerProfile;                 // 0 on battery, non-zero on AC
    LONG PowerProfileSetAsleep;         // a profile came while the PHY slept or a set-power was
                                        // under way: D0 or the set-power's end writes it
    UCHAR RxChecksumIPv4Ip;             // receive checksum checks of the offload configuration
    UCHAR RxChecksumIPv4Tcp;
    UCHAR RxChecksumIPv4Udp;
    UCHAR RxChecksumIPv6Tcp;
    UCHAR RxChecksumIPv6Udp;
    ULONG HdsHeaderSize;                // header buffer size of header-data split
    UCHAR LoopbackTestActive;           // the hardware-test loopback runs
    UCHAR DiagMacLoopback;              // a diagnostic request put the MAC in loopback
    ULONG PhyNoSignalCount;
    UCHAR GigaAdvertNoLinkCount;        // disconnected ticks with gigabit advertised
    UCHAR CheckClkReqBeforePllDown;     // the PLL stays up while CLKREQ is on
    NDIS_PHYSICAL_ADDRESS FwRecvDescPa; // management-firmware ring blocks (aligned addresses)
    NDIS_PHYSICAL_ADDRESS FwSendDescPa;
    UCHAR NicBusDevFn[3];               // the NIC's own bus, device and function

    // ---- shared memory, rings, counters --------------------------------------------------
    PVOID TcbMem;                       // NumTcb control blocks, then NumTcb MP_TXBUF records
    PVOID SgListMem;
    PVOID TcbMemHPQ;
    PVOID SgListMemHPQ;
    ULONG CacheFillSize;
    ULONG TxCopyBufSize;
    SINGLE_LIST_ENTRY SendBufferFreeList;       // MP_TXBUF records owning a buffer and an MDL
    SINGLE_LIST_ENTRY SendBufferFreeListHPQ;
    UCHAR SendBuffersInOneBlock;
    MP_SHARED_MEMORY SendBufferBlock;
    MP_SHARED_MEMORY SendBufferBlockHPQ;
    MP_SHARED_MEMORY TxPatchBuffer;
    MP_SENDING_ENTRY* pMemSendingTcbList;
    MP_SENDING_ENTRY* pMemSendingTcbListHPQ;
    PVOID Ipv6UdpParseBuffer;
    MP_SHARED_MEMORY TallyMem;
    PVOID TallyVa;
    NDIS_PHYSICAL_ADDRESS TallyPa;
    MP_SHARED_MEMORY TxDescMem;
    PVOID TxDescVa;
    NDIS_PHYSICAL_ADDRESS TxDescPa;
    MP_SHARED_MEMORY TxDescMemHPQ;
    PVOID TxDescVaHPQ;
    NDIS_PHYSICAL_ADDRESS TxDescPaHPQ;
    MP_SHARED_MEMORY PadBufferMem;
    PVOID PadBufferVa;
    NDIS_PHYSICAL_ADDRESS PadBufferPa;
    PVOID SwLsoHeaderMemVa[MP_MAX_TCB]; // one 8192-byte block per control block
    NDIS_PHYSICAL_ADDRESS SwLsoHeaderMemPa[MP_MAX_TCB];
    NPAGED_LOOKASIDE_LIST RecvLookaside;
    PULONG RssCpuToQueueTable;
    ULONG RssCpuToQueueTableSize;
    NDIS_HANDLE RecvNblPoolHandle;
    ULONG RecvBufAllocSize;
    MP_SHARED_MEMORY RfdBlock[MP_MAX_RX_QUEUES];
    MP_SHARED_MEMORY RxDescMem[MP_MAX_RX_QUEUES];
    PVOID RxDescVa[MP_MAX_RX_QUEUES];
    NDIS_PHYSICAL_ADDRESS RxDescPa[MP_MAX_RX_QUEUES];
    MP_SHARED_MEMORY HdsHeaderMem[MP_MAX_RX_QUEUES];
    UCHAR HdsActive;                    // header-data split granted and in use
    ULONG MaxFrameSize;                 // largest frame including the 14-byte header
    // Transmit rings (NPQ / HPQ): control blocks in use run from CurrSendHead to CurrSendTail;
    // the sending lists record blocks in the order their descriptors were written.
    PMP_TCB CurrSendHead;
    PMP_TCB CurrSendTail;
    PMP_TCB CurrSendHeadHPQ;
    PMP_TCB CurrSendTailHPQ;
    MP_SENDING_ENTRY* SendingTcbWrite;
    MP_SENDING_ENTRY* SendingTcbRead;
    LONG nSendingTcb;
    MP_SENDING_ENTRY* SendingTcbWriteHPQ;
    MP_SENDING_ENTRY* SendingTcbReadHPQ;
    LONG nSendingTcbHPQ;
    USHORT NextTxDesc;
    USHORT NextTxDescHPQ;
    MP_SHARED<ULONG> TxDescInUse;
    MP_SHARED<ULONG> TxDescInUseHPQ;
    ULONG TxDescDoneCount;
    ULONG TxByteCount;                  // bytes of NPQ descriptors written; the watchdog samples it
    UCHAR TxDescMemRetry;               // the ring was allocated with fewer descriptors per block
    PVOID TxPatchBufferVa;              // 256-aligned inside TxPatchBuffer
    NDIS_PHYSICAL_ADDRESS TxPatchBufferPa;
    MP_COPY_SGL CopySgl;                // list handed to the writers after a copy (SendLock)
    // Per-class transmit counters, in this order.
    ULONG64 DirectedFramesXmit;
    ULONG64 DirectedBytesXmit;
    ULONG64 MulticastFramesXmit;
    ULONG64 MulticastBytesXmit;
    ULONG64 BroadcastFramesXmit;
    ULONG64 BroadcastBytesXmit;
    // Receive rings, per queue.
    USHORT NumRxDesc[MP_MAX_RX_QUEUES];
    ULONG nRecvRfd[MP_MAX_RX_QUEUES];   // buffers posted at initialisation
    ULONG RxDescFillIdx[MP_MAX_RX_QUEUES];  // next slot to post into
    ULONG RecvPassBound[MP_MAX_RX_QUEUES];
    ULONG HdsHeaderOffset;              // bytes kept free before the data (header-data split)
    // Management-firmware rings (DASH type 2): aligned addresses, sizes and current indexes.
    PVOID FwSendDescVa;
    PVOID FwRecvDescVa;
    PVOID FwSendBufVa;
    PVOID FwRecvBufVa;
    NDIS_PHYSICAL_ADDRESS FwSendBufPa;
    NDIS_PHYSICAL_ADDRESS FwRecvBufPa;
    ULONG FwSendRingSize;
    ULONG FwRecvRingSize;
    ULONG FwSendBufSize;
    ULONG FwRecvBufSize;
    ULONG FwSendRingIndex;
    ULONG FwRecvRingIndex;
    // Receive-queue mapping read by the service routines (set by the receive-side-scaling
    // set-up; kept here until that section exists).
    ULONG ProcessorCount;
    ULONG RssCpuTableEntries;
    ULONG RssBaseCpuNumber;
    MP_RSS_CPU_MAP RssCpuMaps[2];
    LONG RssCpuMapSeq;  // the published map is RssCpuMaps[RssCpuMapSeq & 1]; taken only in rss_cpu_map.*
    // Interrupt service: state, notes for the deferred call and counters.
    MP_SHARED<UCHAR> InterruptEnabled;
    MP_SHARED<UCHAR> QueueInterruptEnabled[MP_MAX_RX_QUEUES];
    MP_SHARED<UCHAR> IntrTrafficSeen;
    MP_SHARED<UCHAR> IntrTimerMode;
    MP_SHARED<UCHAR> IntrTimerArmed;
    // Chosen under the write side of SwIntMitiIntervalLock; the deferred call reads it without
    // the lock to pick how it reopens the interrupt.
    MP_SHARED<UCHAR> DynamicModerationOn;
    USHORT LastInterruptStatus;
    UCHAR LastQueueInterruptStatus[MP_MAX_RX_QUEUES - 1];
    UCHAR SysErrInterrupt;
    MP_SHARED<UCHAR> RxOverflowRecovery;
    UCHAR FwRxPrepareEvent;
    UCHAR FwRxEvent;
    UCHAR FwReplyEvent;
    UCHAR FwRxRestartEvent;
    UCHAR DashOobRequestPending;
    MP_SHARED<ULONG> RxOverflowCount;
    MP_SHARED<ULONG> RxFifoOverflowCount;
    ULONG RxQueueOverflowCount[MP_MAX_RX_QUEUES - 1];
    // Read by the service routines and start-up, set by the link-power code and the watchdog
    // (kept here until those sections exist).
    UCHAR RiacpGate;
    UCHAR AspmTrafficOff;
    UCHAR ParentBridgeL0sRemoved;
    // Start-up results.
    USHORT PhyIdentifier1;
    USHORT PhyIdentifier2;
    UCHAR BridgeQuirk;                  // the EEPROM ID words were rewritten for a bridge
    ULONG PnPCapabilities;              // "PnPCapabilities" of the adapter key
    // Send-path switches set by the capability set-up and the private requests.
    UCHAR UdpMatchEnable;
    ULONG UdpMatchValue;
    UCHAR UdpRateMonitor;

    // ---- receive path, watchdog and link state --------------------------------------------
    // Deferred calls: the receive pass bound per queue and its halving under a send backlog,
    // the pass figures and their running totals (the watchdog samples the totals).
    UCHAR RecvPassHalve[MP_MAX_RX_QUEUES];
    UCHAR RecvPassRestore[MP_MAX_RX_QUEUES];    // the backlog ended: the bound goes back up
    ULONG RecvPassBoundSaved[MP_MAX_RX_QUEUES]; // the bound before the first halving (0: none)
    USHORT RecvPassFrames[MP_MAX_RX_QUEUES];
    ULONG RecvPassBytes[MP_MAX_RX_QUEUES];
    ULONG RecvFramesTotal[MP_MAX_RX_QUEUES];
    ULONG RecvBytesTotal[MP_MAX_RX_QUEUES];
    ULONG RecvFramesReported[MP_MAX_RX_QUEUES];
    USHORT RecvPassFramesMax[MP_MAX_RX_QUEUES];
    // Results of the deferred call's event handling.
    UCHAR SystemErrorPending;           // read and cleared by the hang check
    UCHAR SysErrCountMode;              // set by a diagnostic request: count instead
    ULONG SysErrCount;
    USHORT WaitSendMax;                 // largest nWaitSend seen
    ULONG DashOobStopCount;
    // Receive pass and return.
    LONG RecvRefCount;                  // base + running passes + lists lent to NDIS
    UCHAR RecvIndicating[MP_MAX_RX_QUEUES];
    ULONG RxDescDoneCount;
    ULONG RxCrcErrorCount;
    ULONG RxSplitFrameCount;
    ULONG RxLengthErrorCount;           // descriptors whose lengths did not fit the buffers
    ULONG RxResourcesCount;
    ULONG RxResourcesQueueCount[MP_MAX_RX_QUEUES];
    ULONG LoopbackRxCount;
    ULONG LoopbackTestSavedTcr;         // TCR before the diagnostic loopback test
    LONG LoopbackEndHeld;               // a test ended during a set-power: its end clears the
                                        // loopback bit the return to D0 may have written
    ULONG DashNotify25Count;            // firmware notifications a diagnostic request sent
    // Management-firmware mailbox: the last message from the firmware and the reply to the
    // last send (buffers of the mailbox; null while it has none), the out-of-band flags.
    PUCHAR OobRxBuffer;
    ULONG OobRxLength;
    USHORT FwRecvMsgKind;
    PUCHAR OobReplyBuffer;
    ULONG OobReplyLength;
    UCHAR OobReqArmed;
    UCHAR OobAckArmed;
    UCHAR OobReqReceived;
    UCHAR OobAckReceived;
    ULONG ReturnFastPathMiss;
    ULONG ReturnUnknownNbl;
    ULONG ReturnForeignNbl;
    // Receive checks: IPv4 header, TCP/IPv6, TCP/IPv4, UDP/IPv6, UDP/IPv4 failures.
    ULONG RxChecksumErrorCount[5];
    ULONG HdsSplitCount[MP_MAX_RX_QUEUES];
    // Start and stop of the data path.
    UCHAR SendRecvStartBlocked;         // low-power entry until the return to D0
    UCHAR SendRecvShutdownBlocked;      // the shutdown sequence, for good
    UCHAR ShutdownPoweredDown;          // the shutdown handler's power-down has ended
    ULONG ForceTxIfg;                   // 0-5, a diagnostic request
    UCHAR TxLoopbackHeld;
    ULONG SavedTcrForLoopback;
    UCHAR RxCheckTxSlotHeld;            // the loopback check's descriptor is still the chip's
    // Watchdog: tick count, link and reset hand-over.
    ULONG WatchdogTickCount;
    ULONG DisconnectTicks;
    UCHAR LinkChangeForced;             // a reset completed on link-up: no second indication
    UCHAR MediaStateFromPhy;
    UCHAR ResetPending;
    UCHAR ResetCompletePending;
    UCHAR ResetAwaitLinkUp;
    ULONG ResetSettleTicks;
    ULONG ResetWaitLimit;
    ULONG ResetCompletedCount;
    ULONG ResetRequestCount;            // resets NDIS asked for
    ULONG ResetPendedCount;             // refused, pended or left to the watchdog
    ULONG HangCountNPQ;                 // hang answers for a stuck normal queue
    ULONG HangCountHPQ;                 // ... and for a stuck high-priority queue
    UCHAR AutoDisableGigabitLinkSet;
    ULONG AutoDisableGigabitTicks;
    UCHAR LinkDownPhyOffState;          // 0, 1 PHY off, 2 waking, 3 awake, 4 connected
    // Traffic of the last three ticks and the decisions taken from it.
    ULONG RxRateSlot;
    ULONG RxFramesHistory[MP_MAX_RX_QUEUES][MP_TRAFFIC_SLOTS];
    ULONG RxBytesHistory[MP_MAX_RX_QUEUES][MP_TRAFFIC_SLOTS];
    UCHAR RxQueueWatchFlag[MP_MAX_RX_QUEUES];
    ULONG TxRateSlot;
    ULONG TxDescHistory[MP_TRAFFIC_SLOTS];
    ULONG TxBytesHistory[MP_TRAFFIC_SLOTS];
    UCHAR RxTrafficHigh;
    UCHAR TxTrafficHigh;
    ULONG AspmQuietTicks;
    UCHAR RootPortAspmOff;
    ULONG RootPortAspmQuietTicks;
    UCHAR L0sLatencyIdle;
    UCHAR DynModerationLevel;
    ULONG DimTickCount;
    UCHAR ComboPerfHigh;
    UCHAR ComboFlag1Seen;
    // Read here, set by code of other subsystems (PCI Express link power flags, the PHY
    // watchdogs, wake indications, statistics, the management firmware); kept here until those
    // sections exist.
    UCHAR AspmWatchdogActive;
    UCHAR AspmTrafficModeA;
    UCHAR AspmTrafficModeB;
    UCHAR L0sLatencyModeA;
    UCHAR L0sLatencyModeB;
    UCHAR EdtAspmActive;
    UCHAR EphyRetuneInDpc;
    UCHAR LinkPowerPciConfigCheck;      // the PCI configuration may be lost while the link sleeps
    UCHAR L1SettingsDisabled;
    ULONG PhyTuneTick;
    UCHAR WakePacketPending;
    UCHAR TallyRecheckPending;
    UCHAR DashFwStopping;

    // ---- power, wake and link power ------------------------------------------------------
    UCHAR TargetIsS5;
    UCHAR AoacPlatform;
    UCHAR ZlkOffloadActive;             // a sleep keep-alive engine is requested
    ULONG PmWakeUpFlags;                // bit 0 pattern, bit 1 magic packet
    UCHAR PhyPatchLoaded;
    ULONG FeaturesOnMask;               // one bit per hardware power-saving feature now on
    PVOID PowerStateCallbackObject;
    PVOID PowerStateCallbackHandle;
    PUCHAR WpdPacketBuffer;             // wake-reason buffer (chips that capture wake packets)
    ULONG WpdPacketBufferSize;
    ULONG WakePacketOffset;             // the captured packet in WpdPacketBuffer
    ULONG WakePacketSavedSize;
    ULONG WakePacketFullSize;
    ULONG MediaStateAtSleep;            // MediaState when the last sleep began
    // What the last sleep armed, copied with MediaStateAtSleep (under PmLock) when it began:
    // the D0 entry, and a halt or shutdown of the sleeping adapter, undo that sleep, whatever a
    // request changed meanwhile (a wake request made asleep is for the next sleep).
    ULONG SleepMediaWakeFlags;          // PmMediaWakeFlags
    ULONG SleepWakeUpFlags;             // PmWakeUpFlags
    UCHAR SleepTargetIsS5;              // TargetIsS5
    UCHAR SleepEngineRequested;         // a PC-maker sleep engine (Teredo, keep-alive, ZLK) asked for
    UCHAR PmWakeSetAsleep;              // a wake request came while asleep: the D0 return keeps it
    ULONG SleepPatternSlots;            // bit n: wake-frame slot n held a pattern of the OS's
    ULONG SleepPatternIds[WAKE_PATTERN_SLOTS];  // its id, for the wake reason
    ULONG SleepMagicPatternId;          // the id a magic-packet wake reports (0: none given)
    // Wake-frame image: each stored pattern's mask words and CRC, programmed at sleep entry.
    ULONG WakeFrameMaskImage[WAKE_PATTERN_SLOTS][4];
    ULONG WakeFrameShortMaskImage[2][2];    // rows 0-1 of the layouts with 64-byte first frames
    USHORT WakeFrameCrcImage[WAKE_PATTERN_SLOTS];
    PVOID ParentBridgeLinkCtlMapping;   // 4-byte mapping of the root port's Link Control dword
    PUCHAR ParentBridgeLinkCtlPtr;
    UCHAR ParentBridgeLinkCtl;
    // PCI Express link power: the root port found, the L1-settings parts, the derived flags
    // no other section keeps, and the sleep offload's claim on CtrlRegF2 bit 6.
    UCHAR ParentBridgeFound;
    UCHAR ParentBridgeBusDevFn[3];
    UCHAR ParentBridgePcieCapOffset;    // 0: no PCI Express capability known
    UCHAR L1RestoreAspm;
    UCHAR L1RestoreClkReq;
    UCHAR L1RestoreCsr6E;
    UCHAR SleepOffloadUsesCsrF2Bit6;
    // Power transitions: the progress marker (1, 101-115, 100 on the way up; 2, 201-213, 200 on
    // the way down), what the low-power entry arms or saves, and what the D0 entry undoes.
    ULONG PowerTransitionStep;
    UCHAR WakeOnLinkUpArmed;            // link-up wake armed by the last low-power entry
    UCHAR SavedRxDesc0[16];             // queue 0's first receive descriptor (ChipType 7, 8, 10, 11)
    UCHAR EepromIdRewritten;            // the EEPROM ID word holds its sleep value
    // PC-maker sleep engines the requests asked for, and the interval word of each request.
    UCHAR TeredoOffloadCapable;
    UCHAR KeepAliveRequestA;
    UCHAR KeepAliveRequestB;
    UCHAR ZlkDhcpTimeoutSet;
    ULONG KeepAliveInterval;            // second word of the stored keep-alive request
    ULONG ZlkContentInterval;           // second word of the stored ZLK content request
    // The PC-maker engines' parameter blocks, copied into the controller at sleep entry.
    // Byte arrays reach the controller as little-endian words; slot 0 and slot 1 per engine.
    UCHAR KeepAliveIpAddress[4];
    UCHAR KeepAliveMacAddress[6];
    USHORT KeepAlivePort[2];
    UCHAR KeepAliveLength[2];
    UCHAR KeepAliveSlotValid;           // bit n: slot n's network information was given
    UCHAR KeepAlivePacket[2][100];
    UCHAR WakeMatchData[120];
    UCHAR WakeMatchLength;
    ULONG TimerWakeValue;
    UCHAR ZlkIpAddress[4];
    UCHAR ZlkMacAddress[6];
    USHORT ZlkPort[2];
    UCHAR ZlkContentLength[2];
    UCHAR ZlkContent[2][100];
    USHORT ZlkAckControl;
    UCHAR ZlkAckPacketInfo[64];
    UCHAR ZlkAckPacketInfoLength;
    UCHAR ZlkWakePacketInfo[64];
    UCHAR ZlkWakePacketInfoLength;
    ULONG ZlkDhcpTimeout;
    UCHAR TeredoInfo[68];
    UCHAR TeredoRsPacket[104];
    UCHAR OrloPmMode;                   // the PC-maker power-management mode was set

    // ---- management firmware -------------------------------------------------------------
    PVOID OobReqEvent;                  // referenced user events of the firmware requests
    PVOID OobAckEvent;
    UCHAR OobReqEventClaimed;
    UCHAR OobAckEventClaimed;
    MP_SHARED_MEMORY FwSendDescMem;
    MP_SHARED_MEMORY FwSendBufMem;
    MP_SHARED_MEMORY FwRecvDescMem;
    MP_SHARED_MEMORY FwRecvBufMem;

    // ---- requests and statistics ---------------------------------------------------------
    // Diagnostic lock of the private register-level requests: open while NDIS or a control-
    // device handle holds it open.
    UCHAR DiagEnabled;
    UCHAR DiagOpenedByNdis;             // an NDIS request opened it
    PFILE_OBJECT DiagOpenHandle;        // the control-device handle that opened it, or null
    UCHAR DiagAccessCodeRead;           // DiagAccessCode holds the registry value
    ULONG DiagAccessCode;
    ULONG CurrentLookahead;             // 0 until first answered or set
    // Packet filter and multicast list.
    ULONG MCAddressCount;
    UCHAR MCList[MP_MAX_MCAST_LIST][6];
    UCHAR MulticastHold;                // the hash is not reprogrammed from the list meanwhile
    // Task offload: both records are rebuilt together from the registry switches.
    NDIS_OFFLOAD OffloadHardwareCapabilities;
    NDIS_OFFLOAD OffloadCurrentConfig;
    ULONG OffloadEncapsulation[6];      // IPv4 enabled, type, header size; then IPv6 the same
    // Receive-side scaling.
    UCHAR RssActive;
    ULONG RssHashInformation;
    PROCESSOR_NUMBER RssIndirectionEntries[MP_RSS_TABLE_ENTRIES];
    PPROCESSOR_NUMBER RssIndirectionTable;      // RssIndirectionEntries once a table was set
    ULONG RssIndirectionTableSize;              // bytes
    UCHAR RssHashKey[MP_RSS_KEY_SIZE];
    ULONG RssHashKeySize;
    ULONG RssTableCopy[8];                      // the two 128-bit queue maps as written
    ULONG RssKeyCopy[11];                       // ten key words and the hash configuration
    // Header-data split: granted configuration and the combine flags NDIS set.
    ULONG HdsHardwareCapabilities;
    ULONG HdsCurrentCapabilities;
    ULONG HdsFlags;
    ULONG HdsCombineFlags;
    // Statistics: values folded from the tally block, and the software per-class counters.
    ULONG64 TallyShadow[5];             // XmitOk, RcvOk, RcvDirected, broadcast, multicast
    ULONG64 DirectedFramesRcv;
    ULONG64 DirectedBytesRcv;
    ULONG64 MulticastFramesRcvSw;
    ULONG64 MulticastBytesRcv;
    ULONG64 BroadcastFramesRcvSw;
    ULONG64 BroadcastBytesRcv;
    ULONG64 XmitErrors;
    ULONG RcvErrors;
    ULONG RcvNoBuffers;
    ULONG64 RcvDirectedReported;
    ULONG64 RcvBroadcastReported;
    ULONG64 RcvMulticastReported;
    TALLY_COUNTERS TallyBaseline;       // read and written under TallyLock
    ULONG TallyDumpCount;
    UCHAR TallyBaselineTaken;
    // Power-management requests: what the sets stored and the PC-maker locks on them.
    UCHAR PmeD3ColdCapable;             // PMC offers PME from D3cold
    UCHAR SavedPciPmeEnable;            // PME enable remembered before sleep (ChipType 7-13)
    ULONG PmProtocolOffloads;           // bit 0 ARP, bit 1 NS
    ULONG PmMediaWakeFlags;
    ULONG PnpWakeUpEnable;
    UCHAR PmParametersLocked;
    ULONG OrloSavedProtocolOffloads;
    ULONG OrloSavedWakeUpFlags;
    UCHAR OrloPatternsLocked;
    ULONG RefusedWolPatternCount;
    UCHAR OrloPmOffloadRecord[MP_PM_PROTOCOL_OFFLOAD_SIZE];
    UCHAR FwSendBusy;                   // a firmware mailbox send awaits its reply
    // Firmware mailbox bookkeeping: the last message handed over, and what the receive side
    // counted (a message with no event of its kind registered, a request clipped to the buffer).
    USHORT FwSendLength;
    USHORT FwSendKind;
    ULONG OobEventMissed;
    ULONG OobRxOversize;
};
typedef MP_ADAPTER* PMP_ADAPTER;

// The processor the caller runs on (NDIS 6.20 numbers them across processor groups).
inline ULONG MpCurrentProcessor()
{
#if QXE_NDIS_VERSION >= 0x620
    return NdisCurrentProcessorIndex();
#else
    return KeGetCurrentProcessorNumber();
#endif
}

// The adapter flags change under several locks (link change, reset, removal, start-up) and the
// send and interrupt paths read them without one: every change is one interlocked operation, so
// two processors never undo each other's change, and a reader takes the word whole.
inline ULONG MpAdapterFlags(const MP_ADAPTER* Adapter) { return ReadULongNoFence(&Adapter->Flags); }
inline void MP_SET_FLAG(PMP_ADAPTER Adapter, ULONG Flag)
{
    InterlockedOr(reinterpret_cast<LONG volatile*>(&Adapter->Flags), static_cast<LONG>(Flag));
}
inline void MP_CLEAR_FLAG(PMP_ADAPTER Adapter, ULONG Flag)
{
    InterlockedAnd(reinterpret_cast<LONG volatile*>(&Adapter->Flags), static_cast<LONG>(~Flag));
}

// Set once the OS reports the device removed: from then on every read returns all ones and
// no firmware is left to share a semaphore with.
inline BOOLEAN MpDeviceGone(const MP_ADAPTER* Adapter)
{
    return (MpAdapterFlags(Adapter) & fMP_ADAPTER_REMOVE_IN_PROGRESS) != 0;
}

// The chip's registers are at their power-on values behind a restored configuration: its
// engines would fetch descriptors from ring base 0, so none is started until it is programmed.
inline BOOLEAN MpRegistersLost(const MP_ADAPTER* Adapter)
{
    return (MpAdapterFlags(Adapter) & fMP_ADAPTER_REGISTERS_LOST) != 0;
}

// The halt, the shutdown and the removal mark HaltShutdownState while routines on other
// processors read it (a removal's PnP event beside a set-power, a crashing system's shutdown
// beside anything): its bits are set and cleared whole and the byte is read whole.
inline UCHAR MpHaltShutdownState(const MP_ADAPTER* Adapter)
{
    return ReadUCharNoFence(&Adapter->HaltShutdownState);
}
inline VOID MpMarkHaltShutdown(PMP_ADAPTER Adapter, UCHAR Bits)
{
    InterlockedOr8(reinterpret_cast<CHAR volatile*>(&Adapter->HaltShutdownState), static_cast<CHAR>(Bits));
}
inline VOID MpClearHaltShutdown(PMP_ADAPTER Adapter, UCHAR Bits)
{
    InterlockedAnd8(reinterpret_cast<CHAR volatile*>(&Adapter->HaltShutdownState), static_cast<CHAR>(~Bits));
}

// The power-down of a system shutdown (or of the halt) has begun: from then on only the
// shutdown handler and a later halt reach the device. The power-off shutdown marks it under
// Lock, so that a routine that looks under Lock and counts itself in (ChipWorkInside,
// ChipRequestsInside) is waited for; a crashing system's shutdown marks it without a lock.
inline BOOLEAN MpShutDown(const MP_ADAPTER* Adapter)
{
    return (MpHaltShutdownState(Adapter) & MP_HALT_STATE_SHUTDOWN) != 0;
}

// A system shutdown that no halt preceded: the machine is going to S5 and the chip keeps
// what the shutdown armed for it.
inline BOOLEAN MpInSystemShutdown(const MP_ADAPTER* Adapter)
{
    return (MpHaltShutdownState(Adapter) & (MP_HALT_STATE_HALT | MP_HALT_STATE_SHUTDOWN)) == MP_HALT_STATE_SHUTDOWN;
}

// The power-down (halt, system or crashing shutdown) has closed the interrupt for good: from
// then on no service routine, deferred call or re-opening callback touches the device. Set
// together with the masks' close, synchronised with the interrupt (a crashing system's with an
// interlocked store just before its close, which takes no lock), and read without a lock.
inline BOOLEAN MpInterruptClosedForGood(const MP_ADAPTER* Adapter)
{
    return ReadUCharNoFence(&Adapter->InterruptClosedForGood) != 0;
}

// The power state is set synchronised with the interrupt and read by deferred calls, the
// receive pass and requests on other processors: taken and stored whole.
inline ULONG MpPowerState(const MP_ADAPTER* Adapter) { return ReadULongNoFence(&Adapter->CurrentPowerState); }
inline void MpSetPowerState(PMP_ADAPTER Adapter, ULONG State) { WriteULongNoFence(&Adapter->CurrentPowerState, State); }

// What one routine met of the management firmware's semaphores: the adapter it runs for, and
// for each semaphore whose acquire ran out in it, the count of acquires that had found the
// firmware out by then, plus one (0: none ran out).
struct MP_FW_ROUTINE {
    PMP_ADAPTER Adapter;
    ULONG64 DashTimedOut;
    ULONG64 OobTimedOut;
};

// A routine that may wait for the management firmware's semaphores (an NDIS handler, a work
// item, a timer routine, the deferred call's firmware work) is one of these from its start to
// its end, at the IRQL NDIS calls it at: an acquire that runs out then spares the rest of that
// routine only, and every other routine, one nested in it too, waits for a held semaphore
// again. Its record is the thread's below DISPATCH_LEVEL and the processor's at or above it;
// the end gives back what the record held before (the routine it was nested in). It touches
// no adapter memory at its end, which may come after the adapter is freed.
class FW_ROUTINE {
public:
    explicit FW_ROUTINE(PMP_ADAPTER Adapter);
    ~FW_ROUTINE();
    FW_ROUTINE(const FW_ROUTINE&) = delete;
    FW_ROUTINE& operator=(const FW_ROUTINE&) = delete;

private:
    MP_FW_ROUTINE* Record;      // nullptr: none to be had, each acquire waits
    MP_FW_ROUTINE Outer;
    BOOLEAN ClaimedThread;      // the thread's record was taken at the start: freed at the end
};

// NDIS has the device in D1-D3, or is taking it there: from the start of a set-power to D1-D3
// until the set-power to D0 begins. A sleeping function answers configuration space only, so
// requests then keep what they set for the return to D0 and leave the controller alone.
// NextPowerState changes with the data-path locks held and is stored whole.
inline BOOLEAN MpInLowPower(const MP_ADAPTER* Adapter)
{
    return ReadULongNoFence(&Adapter->NextPowerState) != NdisDeviceStateD0;
}

// Frame and byte counters of the data path that statistics requests read without its locks,
// taken whole (a 64-bit value read in two halves on x86 could mix two counts). The send side
// adds under SendLock, one writer at a time; the receive queues add on their own processors
// under locks of their own, so theirs are interlocked or two queues would lose counts.
inline ULONG64 MpCounter(const ULONG64& Counter) { return ReadULong64NoFence(&Counter); }
inline void MpCounterAdd(ULONG64& Counter, ULONG64 Value) { WriteULong64NoFence(&Counter, Counter + Value); }
inline void MpCounterAddShared(ULONG64& Counter, ULONG64 Value)
{
    InterlockedExchangeAdd64(reinterpret_cast<LONG64 volatile*>(&Counter), static_cast<LONG64>(Value));
}
