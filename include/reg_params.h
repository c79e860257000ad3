// The adapter's registry parameter table, written once as data.
//
// Each row is X(keyword, field, width in bits, default, minimum, maximum, builds). The same
// list declares the MP_ADAPTER fields (inside the registry section of mp_adapter.h) and builds
// the constant MP_REG_ENTRY table (registry_params.cpp), so the two cannot drift apart.
// A row's field is the keyword without its leading asterisk. Builds: ALL, NDIS620 (6.20 and
// later), NDIS630 (6.30 and later). Fields of rows a build leaves out still exist and stay 0.
#pragma once

// Field type of a row by its width in bits.
template <int Bits> struct MpRegFieldType;
// The primary template above has no body, so a row whose width is not 8, 16 or 32 stops the build
// where its field is declared instead of producing a field of the wrong size. This width holds 0
// to 255. The largest maximum among the 8-bit rows is 10 (DelayTxPollingDivider), so there is room
// to spare, but a row whose maximum goes above 255 must move to a wider type or the stored value
// loses its high bits.
template <> struct MpRegFieldType<8> { typedef unsigned char Type; };
// Holds 0 to 65535, which *ReceiveBuffers and RMPT use to the full: raising either maximum by one
// means moving that row to 32 bits. Narrowing a row loses data too. The *JumboPacket maximum 9216
// is 0x2400, whose low byte is 0, so an 8-bit field would store 0. Arithmetic on such a field is
// done in int after promotion: 65535 + 1 is 65536 inside an expression but 0 once stored back.
template <> struct MpRegFieldType<16> { typedef unsigned short Type; };
// unsigned int stays 32 bits wide on hosts where unsigned long has 64, so the field width matches
// the row. The sign matters as well: many rows allow values up to 0xFFFFFFFF, and TDBSize and
// RDBSize have it as their default. In a signed field that value would read as -1 and fall below
// the minimum 0 in a signed comparison. MaxWaitSendQueueSize stops at 0x7FFFFFFF, the largest
// value that is still positive as a LONG.
template <> struct MpRegFieldType<32> { typedef unsigned int Type; };

// X is the name of a macro with seven parameters, applied to the rows in order; with
// QXE_REG_DECLARE_FIELD the first row becomes MpRegFieldType<16>::Type JumboPacket. Row order is
// therefore field order, and moving a row shifts the offsets of the fields around it. Each default
// lies between its row's minimum and maximum. The list is one logical line: a row added at the end
// needs a backslash on the row before it, and a // comment between rows would swallow the rest.
#define QXE_REG_PARAMETERS(X) \
    X("*JumboPacket",                JumboPacket,                 16,       1514, 1514,       9216, ALL) \
    X("MWIEnable",                   MWIEnable,                    8,          1,    0,          1, ALL) \
    X("UseStatPkts",                 UseStatPkts,                  8,          0,    0,          1, ALL) \
    X("*UDPChecksumOffloadIPv4",     UDPChecksumOffloadIPv4,       8,          0,    0,          3, ALL) \
    X("*LsoV1IPv4",                  LsoV1IPv4,                    8,          0,    0,          1, ALL) \
    X("*InterruptModeration",        InterruptModeration,          8,          0,    0,          1, ALL) \
    X("*PriorityVLANTag",            PriorityVLANTag,              8,          0,    0,          3, ALL) \
    X("*FlowControl",                FlowControl,                  8,          0,    0,          3, ALL) \
    X("*SpeedDuplex",                SpeedDuplex,                  8,          0,    0,          6, ALL) \
    X("*ReceiveBuffers",             ReceiveBuffers,              16,         64,    1,      65535, ALL) \
    X("*TransmitBuffers",            TransmitBuffers,             16,         16,    1,        128, ALL) \
    X("RunAsCardbusMode",            RunAsCardbusMode,            16,          0,    0,          1, ALL) \
    X("*UDPChecksumOffloadIPv6",     UDPChecksumOffloadIPv6,       8,          0,    0,          3, ALL) \
    X("*LsoV2IPv4",                  LsoV2IPv4,                    8,          0,    0,          1, ALL) \
    X("*LsoV2IPv6",                  LsoV2IPv6,                    8,          0,    0,          1, ALL) \
    X("*IPChecksumOffloadIPv4",      IPChecksumOffloadIPv4,        8,          0,    0,          3, ALL) \
    X("*TCPChecksumOffloadIPv4",     TCPChecksumOffloadIPv4,       8,          0,    0,          3, ALL) \
    X("*TCPChecksumOffloadIPv6",     TCPChecksumOffloadIPv6,       8,          0,    0,          3, ALL) \
    X("*SelectiveSuspend",           SelectiveSuspend,             8,          0,    0,          1, NDIS630) \
    X("WakeOnLinkChg",               WakeOnLinkChg,                8,          0,    0,          1, NDIS630) \
    X("AIPSMode",                    AIPSMode,                     8,          0,    0,          1, NDIS630) \
    X("*RSS",                        RSS,                          8,          0,    0,          1, ALL) \
    X("*NumRssQueues",               NumRssQueues,                32,          4,    1,          4, NDIS630) \
    X("AutoDisableGigabit",          AutoDisableGigabit,           8,          0,    0,          2, ALL) \
    X("AutoLinkDownPhyOff",          AutoLinkDownPhyOff,           8,          0,    0,          2, ALL) \
    X("AutoLinkDownPcieMacOff",      AutoLinkDownPcieMacOff,       8,          0,    0,          2, ALL) \
    X("PerformanceSetting",          PerformanceSetting,           8,          0,    0,          1, ALL) \
    X("RxDpcMaxPktInd",              RxDpcMaxPktInd,              16,         32,    4,        512, ALL) \
    X("UseDelayTxPolling",           UseDelayTxPolling,            8,          0,    0,          1, ALL) \
    X("EnableEngMode",               EnableEngMode,                8,          0,    0,          1, ALL) \
    X("RxBusyThreshold",             RxBusyThreshold,             32,      20480, 4096,      40960, ALL) \
    X("TxBusyThreshold",             TxBusyThreshold,             32,       9472, 4096,      20480, ALL) \
    X("DelayTxPollingDivider",       DelayTxPollingDivider,        8,          3,    2,         10, ALL) \
    X("S5WakeOnLan",                 S5WakeOnLan,                  8,          1,    0,          2, ALL) \
    X("S5ARPOffload",                S5ARPOffload,                 8,          0,    0,          1, ALL) \
    X("S0MgcPkt",                    S0MgcPkt,                     8,          0,    0,          1, ALL) \
    X("S5NicKeepOverrideMacAddr",    S5NicKeepOverrideMacAddr,     8,          1,    0,          1, ALL) \
    X("S5NicKeepOverrideMacAddrV2",  S5NicKeepOverrideMacAddrV2,   8,          1,    0,          1, ALL) \
    X("PowerDownPll",                PowerDownPll,                 8,          0,    0,          1, ALL) \
    X("EnableAspm",                  EnableAspm,                   8,          1,    0,          1, ALL) \
    X("LimitCbJumboFrame",           LimitCbJumboFrame,            8,          1,    0,          1, ALL) \
    X("TestPhyMode",                 TestPhyMode,                  8,          0,    0,          1, ALL) \
    X("SinglePhyMode",               SinglePhyMode,                8,          0,    0,          1, ALL) \
    X("SinglePhyDebugMode",          SinglePhyDebugMode,           8,          1,    0,          1, ALL) \
    X("KeepFrameCrc",                KeepFrameCrc,                 8,          0,    0,          1, ALL) \
    X("RegVlanid",                   RegVlanid,                   16,          0,    0,       4094, ALL) \
    X("NoBlockNewChipType",          NoBlockNewChipType,           8,          0,    0,          1, ALL) \
    X("AutoCrossoverDet",            AutoCrossoverDet,             8,          1,    0,          1, ALL) \
    X("WolShutdownLinkSpeed",        WolShutdownLinkSpeed,         8,          1,    0,          2, ALL) \
    X("WolCap",                      WolCap,                       8,          3,    0,          3, ALL) \
    X("NoTxPktCopy",                 NoTxPktCopy,                  8,          0,    0,          1, ALL) \
    X("ForceTxPktNotAccepted",       ForceTxPktNotAccepted,        8,          0,    0,          1, ALL) \
    X("ForceRxPktNotAccepted",       ForceRxPktNotAccepted,        8,          0,    0,          1, ALL) \
    X("EnableGreenEthernet",         EnableGreenEthernet,          8,          0,    0,          1, ALL) \
    X("ForceMode",                   ForceMode,                    8,          0,    0,          1, ALL) \
    X("EEE",                         EEE,                          8,          0,    0,          1, ALL) \
    X("EEEPlus",                     EEEPlus,                      8,          1,    0,          1, ALL) \
    X("AdvancedEEE",                 AdvancedEEE,                  8,          1,    0,          1, ALL) \
    X("DeviceRemovable",             DeviceRemovable,              8,          0,    0,          1, ALL) \
    X("ForceEnableClkReq",           ForceEnableClkReq,            8,          0,    0,          1, ALL) \
    X("HwParaMask",                  HwParaMask,                  32,          0,    0, 0xFFFFFFFF, ALL) \
    X("HwOptimize",                  HwOptimize,                  32,          0,    0, 0xFFFFFFFF, ALL) \
    X("HwOption",                    HwOption,                    32,          0,    0, 0xFFFFFFFF, ALL) \
    X("HwOptionV2",                  HwOptionV2,                  32,          0,    0, 0xFFFFFFFF, ALL) \
    X("HwWolCrcVal",                 HwWolCrcVal,                 32,          0,    0, 0xFFFFFFFF, ALL) \
    X("HwBpMask",                    HwBpMask,                    32,          0,    0, 0xFFFFFFFF, ALL) \
    X("HwIoStatusV1",                HwIoStatusV1,                32,          0,    0, 0xFFFFFFFF, ALL) \
    X("HwIoStatusV2",                HwIoStatusV2,                32,          0,    0, 0xFFFFFFFF, ALL) \
    X("HwFPSM",                      HwFPSM,                      32,          0,    0, 0xFFFFFFFF, ALL) \
    X("SwIML",                       SwIML,                       32,          0,    0, 0xFFFFFFFF, ALL) \
    X("SwIML100",                    SwIML100,                    32,          0,    0, 0xFFFFFFFF, ALL) \
    X("LogDisconnectEvent",          LogDisconnectEvent,           8,          0,    0,          1, ALL) \
    X("EnableEDT",                   EnableEDT,                    8,          0,    0,          1, ALL) \
    X("RIACP",                       RIACP,                        8,          0,    0,          1, ALL) \
    X("DisablePBA",                  DisablePBA,                   8,          0,    0,          1, ALL) \
    X("PPSW",                        PPSW,                         8,          0,    0,          1, ALL) \
    X("GPPSW",                       GPPSW,                        8,          0,    0,          1, ALL) \
    X("ENPWMode",                    ENPWMode,                     8,          0,    0,          1, ALL) \
    X("Diskless",                    Diskless,                     8,          0,    0,          1, ALL) \
    X("DisklessOption",              DisklessOption,               8,          0,    0,          1, ALL) \
    X("TxOptimizeThreshold",         TxOptimizeThreshold,         32,          0,    0, 0xFFFFFFFF, ALL) \
    X("RxOptimizeThreshold",         RxOptimizeThreshold,         32,          0,    0, 0xFFFFFFFF, ALL) \
    X("CRSPDThreshold",              CRSPDThreshold,              32,          0,    0, 0xFFFFFFFF, ALL) \
    X("ComboPerfAdjust",             ComboPerfAdjust,              8,          0,    0,          2, ALL) \
    X("CFHTime",                     CFHTime,                     32,          2,    0, 0xFFFFFFFF, ALL) \
    X("LDWTime",                     LDWTime,                     32,         30,    0, 0xFFFFFFFF, ALL) \
    X("RMPT",                        RMPT,                        16,         32,    0,      65535, ALL) \
    X("CHNLWTime",                   CHNLWTime,                   32,          1,    0, 0xFFFFFFFF, ALL) \
    X("CHNLWCnt",                    CHNLWCnt,                    32,      20000,    0, 0xFFFFFFFF, ALL) \
    X("L1L0sLT",                     L1L0sLT,                     32,          0,    0,         63, ALL) \
    X("MRRSize",                     MRRSize,                      8,          0,    0,          8, ALL) \
    X("WakeOnLinkUp",                WakeOnLinkUp,                 8,          0,    0,          1, ALL) \
    X("PBPFA",                       PBPFA,                       32,          0,    0,   0xFF1F07, ALL) \
    X("HwPFA",                       HwPFA,                       32,          0,    0,   0xFF1F07, ALL) \
    X("TDBSize",                     TDBSize,                     32, 0xFFFFFFFF,    0, 0xFFFFFFFF, ALL) \
    X("RDBSize",                     RDBSize,                     32, 0xFFFFFFFF,    0, 0xFFFFFFFF, ALL) \
    X("TeredoOffload",               TeredoOffload,                8,          1,    0,          1, ALL) \
    X("MonitorModeEnabled",          MonitorModeEnabled,           8,          0,    0,          1, ALL) \
    X("GigaLite",                    GigaLite,                     8,          0,    0,          1, ALL) \
    X("QuenUdp",                     QuenUdp,                      8,          1,    0,          1, ALL) \
    X("MaxWaitSendQueueSize",        MaxWaitSendQueueSize,        32,          0,    0, 0x7FFFFFFF, ALL) \
    X("MTXCSZ",                      MTXCSZ,                      32,          0,    0, 0xFFFFFFFF, ALL) \
    X("UCEM",                        UCEM,                        32,          0,    0, 0xFFFFFFFF, ALL) \
    X("HwFiberModeVer",              HwFiberModeVer,              32,          0,    0,          1, ALL) \
    X("*WakeOnPattern",              WakeOnPattern,                8,          0,    0,          1, NDIS620) \
    X("*WakeOnMagicPacket",          WakeOnMagicPacket,            8,          0,    0,          1, NDIS620) \
    X("*PMARPOffload",               PMARPOffload,                 8,          0,    0,          1, NDIS620) \
    X("*PMNSOffload",                PMNSOffload,                  8,          0,    0,          1, NDIS620) \
    X("*HeaderDataSplit",            HeaderDataSplit,              8,          0,    0,          1, NDIS620) \
    X("ZaonPlatformChecked",         ZaonPlatformChecked,          8,          0,    0,          1, NDIS620)

// Row selection by build: QXE_REG_IF_<builds>(row) keeps the row or drops it.
#define QXE_REG_IF_ALL(...) __VA_ARGS__
#if QXE_NDIS_VERSION >= 0x620
// Variadic because a row may expand to text with bare commas, such as a braced initializer; a
// macro with one named parameter would be rejected for having too many arguments, while
// __VA_ARGS__ puts the commas back as they were. The name ends in a row's builds word, so a user
// can paste that word onto QXE_REG_IF_ to pick the right macro. A new builds word needs a macro of
// its own here, in both the keeping and the dropping form.
#define QXE_REG_IF_NDIS620(...) __VA_ARGS__
#else
// Expands to nothing, so the row leaves no trace as long as its separating comma is inside the
// parentheses; a comma written after the call would survive and leave a gap in the list. The
// versions are compared as hexadecimal numbers whose digits read like the release: 6.20 is 0x620.
// If QXE_NDIS_VERSION is not defined, the preprocessor takes it as 0 and this dropping form is
// chosen.
#define QXE_REG_IF_NDIS620(...)
#endif
#if QXE_NDIS_VERSION >= 0x630
// Tested apart from the 6.20 condition, but the thresholds nest: a build at 0x630 satisfies both
// and keeps the ALL, NDIS620 and NDIS630 rows, while one at 0x620 keeps the first two groups and
// drops *SelectiveSuspend, WakeOnLinkChg, AIPSMode and *NumRssQueues. The field declaration macro
// ignores the builds column, so these choices do not change the structure layout.
#define QXE_REG_IF_NDIS630(...) __VA_ARGS__
#else
// Dropping a row also drops its default and its range, which matters for *NumRssQueues, the one
// build-limited row with a minimum above 0. Below 6.30 its field stays 0 although the row says 1
// to 4 with default 4, so code built for those versions must not divide by it or take it as a
// count of at least one. For the other build-limited rows 0 is inside the allowed range and equals
// the default.
#define QXE_REG_IF_NDIS630(...)
#endif

// Declares one field of MP_ADAPTER per row (every build).
#define QXE_REG_DECLARE_FIELD(Keyword, Field, Bits, Default, Min, Max, Builds) \
    MpRegFieldType<Bits>::Type Field;
