// Every capability, limit and offload field of every ChipType, as the identification,
// capability and limit tables give them, expanded by hand into one row per chip. Each chip is
// started by the driver's own start-up on the simulated controller of its personality; the
// row names every field that is not 0 (the columns list the fields checked). Two runs: one
// with standard frames and every offload, flow control, EEE and receive-side scaling asked
// for; one with jumbo frames for the clamp and the offloads withdrawn with them.

#include "startup/startup_fixture.h"

#include "hw/chip.h"
#include "qxe_spaces.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qxe::test {
namespace {

// Turns hand-written text rows into expected adapter values and holds them against what the driver
// leaves in its adapter. The column table joins a field's name to a small reader function, and
// everything else meets by that name: a run's column string says which fields to read, its common
// string and a chip's row say what they must hold. Check drives the two full runs and gives each
// row a device of its own: prepare it, start it, compare, halt it. The second-pass test calls the
// capability steps by hand instead, to see two fields before start-up clears them. The last test
// covers the one ChipType without a row.
struct Column {
    // The name by which rows and column strings refer to the field, matched letter for letter. It
    // points at a string literal made by the macros below, so it stays valid for the whole program
    // and nobody frees it. An array element carries its index in the name, as in
    // VariantMarkers[3].
    const char* Name;
    // Fetches the field from the adapter passed in, converted to 32 bits so that flags, counts and
    // masks all compare as one type. This is a plain function pointer, and a lambda converts to
    // one only while it captures nothing. A reader therefore knows its field and nothing about a
    // particular adapter, and the same table serves every device of every test.
    uint32_t (*Read)(PMP_ADAPTER);
};
// The field's identifier is used twice, once as text and once as a member access, so the name and
// the value read cannot drift apart. Renaming the adapter field breaks the build at its COL line,
// but the rows are only text: they have to be changed by hand, or the old name is reported as
// having no column. The conversion to uint32_t turns a flag into 0 or 1 and would turn a signed -1
// into 4294967295.
#define COL(f) Column{#f, [](PMP_ADAPTER a) { return uint32_t(a->f); }}
// The same for one element of an array field. The adjacent literals join into one name, so
// COL_AT(SavedQueueInterruptMask, 2) is called SavedQueueInterruptMask[2] and reads that element.
// The name has no space in it, and must not have one, because Words cuts the rows at white space
// and would split it into two unknown names.
#define COL_AT(f, i) Column{#f "[" #i "]", [](PMP_ADAPTER a) { return uint32_t(a->f[i]); }}

// The lookup table that ColumnNamed searches; its order carries no meaning. An entry here checks
// nothing by itself: the name must also stand in the column string of a run, since CompareRow
// reads only the names listed there. The other way round, a name listed for a run without an entry
// here ends the comparison of a row at that name. To add a field, add its COL line, its name in
// the column string, and its value in each row where it is not 0.
const Column kColumns[] = {
    COL(AcceptErrorFrames),
    COL(AcceptErrorFramesChip),
    COL(AdvancedEeeExtra),
    COL(AdvancedEeeStyle),
    COL(AdvancedEeeSubfeature),
    COL(AdvancedEeeSubfeatureCapable),
    COL(AipsCapable),
    COL(AnRestartGuard),
    COL(AsfExtraRegs),
    COL(AsfFlagCapture),
    COL(AsfRegsB),
    COL(AsfRegsC),
    COL(AsfRegsPresent),
    COL(AsfUsesCtrlRegD0),
    COL(AspmControlEnabled),
    COL(AspmStartStopStep),
    COL(BusyThreshold1),
    COL(BusyThreshold2),
    COL(BusyThresholdPercent),
    COL(ChipConfig3Bit2),
    COL(ChipFamilyFlag),
    COL(ChipL1L0sLatency),
    COL(ChipSubVariant),
    COL(ClearChipConfig2Bit5),
    COL(ComboActive),
    COL(ComboCfgFunction),
    COL(ComboPciConfigStyle),
    COL(ComboType),
    COL(CsrF1Bit7Wanted),
    COL(DashEnabled),
    COL(DashFwSemaphoreCapable),
    COL(DashOcpKick),
    COL(DashOcpMethod),
    COL(DashType),
    COL(DashUseFwSemaphore),
    COL(DelayTxPollingDivider),
    COL(DisklessBootActive),
    COL(DmaAddress64),
    COL(DmaConfigDone),
    COL(EEE),
    COL(EEEPlus),
    COL(ENPWMode),
    COL(EeeCapable),
    COL(EeePlusBlocked),
    COL(EeePlusCapable),
    COL(EepromAbsentStrap),
    COL(EepromAddressWidth),
    COL(EepromByteSwapped),
    COL(EepromI2cPossible),
    COL(EepromIsI2c),
    COL(EepromMacLayout2),
    COL(EepromPresent),
    COL(EfuseType),
    COL(ExtMac17ABit3Capable),
    COL(ExtMacCcTuneEnabled),
    COL(ExtMacWriteUnlock),
    COL(FePowerQuirk),
    COL(FlowControl),
    COL(ForceAcceptAllPhys),
    COL(ForceAllMulticast),
    COL(Forced100LinkQuirk),
    COL(GigaLiteActive),
    COL(GigaLiteCapable),
    COL(GppswStyle),
    COL(GreenEthernetOn),
    COL(GreenEthernetSupported),
    COL(GreenEthernetV2On),
    COL(GreenEthernetV2Supported),
    COL(HasF8Window),
    COL(HdsCapable),
    COL(HpqSendActive),
    COL(HwOptionV2),
    COL(HwParaMask),
    COL(IPChecksumOffloadIPv4),
    COL(IntrTimerValue),
    COL(IpOptionsCapable),
    COL(Ipv6ChecksumCapable),
    COL(Is3230Class),
    COL(IsCardbus),
    COL(IsGigabit),
    COL(IsPciExpress),
    COL(JumboPacket),
    COL(KeepAliveOffloadStyle),
    COL(KeepPmeOnSleep),
    COL(L1L0sLT),
    COL(L1L0sLTDisabled),
    COL(L1PowerSaveActive),
    COL(L1PowerSaveCapable),
    COL(L1Style),
    COL(LateGenRxConfig),
    COL(LedEeeViaPhyOcp),
    COL_AT(LineIntClearedFlags, 0),
    COL(LinkUpQuirkA),
    COL(LinkWakeStyle),
    COL(LowPowerFlag),
    COL(LsoV1Capable),
    COL(LsoV1IPv4),
    COL(LsoV1MaxSize),
    COL(LsoV2IPv4),
    COL(LsoV2IPv6),
    COL(LsoV2Ipv4MaxSize),
    COL(LsoV2Ipv6MaxSize),
    COL(LtrCapable),
    COL(LtrObffPresent),
    COL(LtrObffState),
    COL(MRRSize),
    COL(MTXCSZ),
    COL(MacAddressMirror),
    COL(MacOcpD412Valid),
    COL(MacOcpD412Value),
    COL(MacOcpSetMode),
    COL(MacTimerLinkUp),
    COL(MagicPacketStyle),
    COL(MaxFrameSize),
    COL(MaxRssQueues),
    COL(MsiSupported),
    COL(NeedPadBuffer),
    COL(NewChipInterruptMask),
    COL(NewSendPath),
    COL(NoDynamicThreshold),
    COL(NoEeprom),
    COL(NumRfd),
    COL(NumRssQueues),
    COL(NumTcb),
    COL(NumTcbHPQ),
    COL(NumTxDesc),
    COL(NumTxDescHPQ),
    COL(ObffCapable),
    COL(OcpD400FeatureCapable),
    COL(OcpD400FeatureEnabled),
    COL(OffloadAttrSupported),
    COL(OffloadCsrD3Bit7Hold),
    COL(OffloadUsesCsrD3Bit7),
    COL(OobForceRxChecksum),
    COL(OobKeepsLinkSpeed),
    COL(OobRequireReady),
    COL(OobRxSniffing),
    COL(OobSemaphoreNeeded),
    COL(PPSW),
    COL(PcMakerOffloadCapable),
    COL(PciConfigCheckEnabled),
    COL(PciConfigSaved),
    COL(PciConfigViaChip),
    COL(PermAddrInExtMac),
    COL(PhyConfigOptimize),
    COL(PhyDownClearD0Bit6),
    COL(PhyLockedByDiag),
    COL(PhyLoopbackRecovery),
    COL(PhyOcpDiagAllowed),
    COL(PhyOcpMode),
    COL(PhyPatchEnabled),
    COL(PhyPatchOptimize),
    COL(PhyPatchSkip),
    COL(PhyPatchTailQuirk),
    COL(PhyPatchVersion),
    COL(PhyPowerSave100Capable),
    COL(PhyPowerSaveDisallowed),
    COL(PhyReg16Quirk),
    COL(PhyResetOnAnRestart),
    COL(PhySettleDelayFlag),
    COL(PhyTuneValid),
    COL(PhyTuneValue),
    COL(PllDownDc18Write),
    COL(PllPowerDownSupported),
    COL(PowerFeature1000Wanted),
    COL(PowerFeature12Style),
    COL(PowerFeature13Enabled),
    COL(PowerFeature13Style),
    COL(PowerFeature14Capable),
    COL(PowerFeature20000Capable),
    COL(PowerFeature20000Enabled),
    COL(PowerFeature23Enabled),
    COL(PowerFeature23Style),
    COL(ProtocolOffloadStyle),
    COL(QnHwCapabilityValue),
    COL(RDBSize),
    COL(RMPT),
    COL(RSS),
    COL(RegD2Bit3Enable),
    COL(RegF2Bit3Capable),
    COL(RestoreCtrlReg18),
    COL(RootPortL0sOffChip),
    COL(RssHashWaitQuirk),
    COL(RssQueueCount),
    COL(RxCfgExtraEnable),
    COL(RxCfgExtraSelect),
    COL(RxDescFormat),
    COL(RxDescFormatSupported),
    COL(RxDescSize),
    COL(RxExtra4),
    COL(RxOptimizeThreshold),
    COL(RxRecoveryQuirk),
    COL(RxSplitFrameQuirk),
    COL(S5KeepOverrideMacAddrActive),
    COL(SaveCtrlReg18),
    COL(SavedChipConfig4Bit6),
    COL(SavedCtrlReg18),
    COL(SavedInterruptMask),
    COL_AT(SavedQueueInterruptMask, 0),
    COL_AT(SavedQueueInterruptMask, 1),
    COL_AT(SavedQueueInterruptMask, 2),
    COL(SelectiveSuspendStyle),
    COL(SetSiblingConfig44Bits),
    COL(ShutdownEeeOff),
    COL(ShutdownPhyModeStyle),
    COL(ShutdownPhyReconfig),
    COL(SignalInLinkStatus),
    COL(SignalSenseOnWait),
    COL(SinglePhyMode),
    COL(SkipEepromIdQuirk),
    COL(SkipMacMcuPatch),
    COL(SleepAspmStep),
    COL(SleepMcuPatchCapable),
    COL(SleepMcuStep),
    COL(SleepPcieStep),
    COL(SleepPhyStepA),
    COL(SleepPhyStepB),
    COL(SleepPhyStepC),
    COL(SleepPllStep),
    COL(SwBroadcastFilter),
    COL(SwChecksumIpOptions),
    COL(SwLsoV1),
    COL(SwLsoV2),
    COL(SwUnicastFilter),
    COL(TCPChecksumOffloadIPv4),
    COL(TCPChecksumOffloadIPv6),
    COL(TDBSize),
    COL(TallyDisabled),
    COL(TcpOptionsCapable),
    COL(TeredoRsOffloadStyle),
    COL(TimerInterruptMask),
    COL(TxCfgBit7Src),
    COL(TxChecksumNoCoalesce),
    COL(TxDescPerTcb),
    COL(TxOptimizeThreshold),
    COL(TxReverseFill),
    COL(TxShortFrameCopy),
    COL(UDPChecksumOffloadIPv4),
    COL(UDPChecksumOffloadIPv6),
    COL(UdpChecksumCopyCapable),
    COL(UdpCopyEarlyComplete),
    COL(UnknownRevision),
    COL_AT(VariantMarkers, 0),
    COL_AT(VariantMarkers, 1),
    COL_AT(VariantMarkers, 2),
    COL_AT(VariantMarkers, 3),
    COL_AT(VariantMarkers, 4),
    COL_AT(VariantMarkers, 5),
    COL_AT(VariantMarkers, 6),
    COL(WakeCaptureStyle),
    COL(WakeCaptureSupported),
    COL(WakeCrcSlotCount),
    COL(WakeEngineEnabled),
    COL(WakeFrameDumpSize),
    COL(WakeFrameStyle),
    COL(WakePatternSlotCount),
    COL(WakeSlotTotal),
    COL(ZlkOffloadStyle),
};
#undef COL
#undef COL_AT

// One chip's expectations as text. The same type serves both full runs and the second-pass table,
// so the meaning of a row depends on the column string it is compared under: a field the row
// leaves out is expected to be 0 if the run lists it, and is not looked at if the run does not.
struct ChipRow {
    // Used twice by Check: AddChip gets it to pick the simulated controller, and after the start
    // the adapter's own ChipType must equal it. A row with the wrong number is therefore tested
    // against that other chip's values, not skipped.
    int Chip;
    // Words separated by blanks, with no blank around the equals sign, since each word is parsed
    // alone. Numbers may be decimal or hexadecimal with 0x. Writing Name=0 is allowed and has a
    // use: the row is read after the run's common string and wins over it, so it can take back a
    // value that holds for the other chips, as the row of chip 0 does with EepromPresent.
    const char* Fields;     // "Name" for 1, "Name=value" otherwise; "D64": 1 on 64-bit builds
};

// The fields checked on every chip of the standard-frame run. Listing a name that no row mentions
// is a real check, because the field must then be 0 on all of them: GigaLiteCapable is set for
// chips 61 and 62, for example, while GigaLiteActive is expected to stay 0 everywhere. The order
// decides only the order of the failure messages. Each literal except the last ends in a blank;
// without it the last name of one line and the first of the next would join into a single unknown
// name.
const char* const kRunAColumns =
    "IsPciExpress UnknownRevision Is3230Class HasF8Window PhyOcpDiagAllowed "
    "SleepMcuPatchCapable DashType PhyOcpMode PhyPowerSave100Capable LedEeeViaPhyOcp "
    "PciConfigViaChip ComboCfgFunction RootPortL0sOffChip AspmControlEnabled "
    "AspmStartStopStep SetSiblingConfig44Bits SleepPcieStep PowerFeature20000Capable "
    "PowerFeature20000Enabled ComboType ComboPciConfigStyle ComboActive PllPowerDownSupported "
    "LineIntClearedFlags[0] SleepPhyStepB SleepPhyStepC L1L0sLT MRRSize TDBSize RDBSize "
    "ChipFamilyFlag MaxRssQueues MsiSupported RSS DmaConfigDone DmaAddress64 "
    "OffloadAttrSupported LsoV1Capable Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable "
    "LsoV1MaxSize LsoV2Ipv4MaxSize LsoV2Ipv6MaxSize MTXCSZ SwLsoV1 SwChecksumIpOptions "
    "SwLsoV2 JumboPacket LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4 "
    "TCPChecksumOffloadIPv6 UDPChecksumOffloadIPv4 UDPChecksumOffloadIPv6 "
    "IPChecksumOffloadIPv4 FlowControl ENPWMode PPSW NeedPadBuffer TxChecksumNoCoalesce "
    "TxShortFrameCopy NumTcb TxDescPerTcb NumTxDesc NumTxDescHPQ NumTcbHPQ BusyThreshold1 "
    "BusyThreshold2 IntrTimerValue BusyThresholdPercent RMPT MaxFrameSize WakeCrcSlotCount "
    "WakePatternSlotCount WakeFrameStyle MagicPacketStyle WakeSlotTotal WakeFrameDumpSize "
    "ExtMac17ABit3Capable WakeEngineEnabled WakeCaptureStyle WakeCaptureSupported "
    "LinkWakeStyle SelectiveSuspendStyle PowerFeature13Style PowerFeature23Style "
    "PowerFeature23Enabled PowerFeature12Style OcpD400FeatureCapable PowerFeature14Capable "
    "AipsCapable GigaLiteCapable HwOptionV2 RegF2Bit3Capable OffloadUsesCsrD3Bit7 "
    "CsrF1Bit7Wanted ShutdownPhyModeStyle GppswStyle PhyDownClearD0Bit6 L1Style "
    "ProtocolOffloadStyle EeeCapable EeePlusCapable AdvancedEeeSubfeatureCapable "
    "AdvancedEeeStyle AdvancedEeeExtra OobSemaphoreNeeded GreenEthernetSupported "
    "GreenEthernetV2Supported PhyResetOnAnRestart AnRestartGuard ExtMacWriteUnlock "
    "ExtMacCcTuneEnabled LinkUpQuirkA MacAddressMirror MacOcpSetMode TxReverseFill "
    "TxCfgBit7Src NewSendPath FePowerQuirk NewChipInterruptMask RxSplitFrameQuirk RxExtra4 "
    "AcceptErrorFramesChip AcceptErrorFrames ForceAcceptAllPhys ForceAllMulticast "
    "SwUnicastFilter SwBroadcastFilter RxCfgExtraSelect RxCfgExtraEnable "
    "RxDescFormatSupported HdsCapable LateGenRxConfig SaveCtrlReg18 EfuseType "
    "SignalSenseOnWait SignalInLinkStatus SleepPhyStepA SleepAspmStep SleepMcuStep "
    "SleepPllStep PhyTuneValid PhyTuneValue MacOcpD412Valid MacOcpD412Value AsfRegsPresent "
    "AsfExtraRegs OobRxSniffing AsfRegsB AsfRegsC OobForceRxChecksum RestoreCtrlReg18 "
    "AsfFlagCapture OobRequireReady OobKeepsLinkSpeed AsfUsesCtrlRegD0 PhyReg16Quirk "
    "RxRecoveryQuirk PhyLoopbackRecovery DashOcpKick DashOcpMethod DashFwSemaphoreCapable "
    "DashUseFwSemaphore PhyPatchEnabled PhyPatchVersion SkipMacMcuPatch EepromI2cPossible "
    "EepromMacLayout2 EepromAddressWidth PcMakerOffloadCapable ZlkOffloadStyle "
    "TeredoRsOffloadStyle QnHwCapabilityValue IsGigabit PermAddrInExtMac "
    "S5KeepOverrideMacAddrActive PciConfigSaved PciConfigCheckEnabled DelayTxPollingDivider "
    "EEE ShutdownEeeOff EEEPlus EeePlusBlocked NumRssQueues RssQueueCount NumRfd RxDescFormat "
    "RxDescSize TimerInterruptMask SavedInterruptMask SavedQueueInterruptMask[0] "
    "SavedQueueInterruptMask[1] SavedQueueInterruptMask[2] TxOptimizeThreshold "
    "RxOptimizeThreshold LowPowerFlag EepromPresent PhyPatchSkip SkipEepromIdQuirk "
    "ChipSubVariant VariantMarkers[0] VariantMarkers[1] VariantMarkers[2] VariantMarkers[3] "
    "VariantMarkers[4] VariantMarkers[5] VariantMarkers[6] SinglePhyMode PhySettleDelayFlag "
    "L1L0sLTDisabled ChipL1L0sLatency EepromAbsentStrap HpqSendActive PhyPatchOptimize "
    "PhyPatchTailQuirk PowerFeature13Enabled OcpD400FeatureEnabled MacTimerLinkUp "
    "OffloadCsrD3Bit7Hold KeepPmeOnSleep PllDownDc18Write PhyConfigOptimize "
    "Forced100LinkQuirk ClearChipConfig2Bit5 RegD2Bit3Enable SavedCtrlReg18 "
    "SavedChipConfig4Bit6 UdpChecksumCopyCapable UdpCopyEarlyComplete ChipConfig3Bit2 "
    "IsCardbus TallyDisabled DisklessBootActive PhyLockedByDiag PhyPowerSaveDisallowed "
    "KeepAliveOffloadStyle DashEnabled GreenEthernetOn GreenEthernetV2On "
    "AdvancedEeeSubfeature NoDynamicThreshold NoEeprom EepromIsI2c EepromByteSwapped "
    "HwParaMask ShutdownPhyReconfig PowerFeature1000Wanted LtrObffState ObffCapable "
    "LtrCapable L1PowerSaveCapable L1PowerSaveActive LtrObffPresent RssHashWaitQuirk "
    "GigaLiteActive";
// Every chip of this run (the boards' EEPROMs carry the maker's identification words, which
// a known chip finds):
const char* const kRunACommon =
    "RDBSize=7 DmaConfigDone JumboPacket=1514 NumTcbHPQ=8 BusyThreshold1=10240 "
    "BusyThreshold2=10240 IntrTimerValue=10240 BusyThresholdPercent=100 RMPT=32 "
    "MaxFrameSize=1514 EepromAddressWidth=6 S5KeepOverrideMacAddrActive EepromPresent";
// Several numbers of a row depend on each other and have to be changed together. NumTxDesc is
// NumTcb times TxDescPerTcb, and NumTxDescHPQ is the common NumTcbHPQ of 8 times TxDescPerTcb:
// chip 8 has 42 * 24 = 1008 and 8 * 24 = 192. WakeSlotTotal is the sum of the two slot counts, and
// WakeFrameDumpSize is 16 per pattern slot plus 8 per CRC slot: chip 6 has 2 + 6 = 8 and 6 * 16 +
// 2 * 8 = 112. With N receive queues the first N - 1 entries of SavedQueueInterruptMask are 3.
// Chip 1 has no row.
const ChipRow kRunA[] = {
    {0,
     "IsPciExpress UnknownRevision SleepPcieStep TDBSize=7 MaxRssQueues MsiSupported "
     "DmaAddress64=D64 LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 "
     "FlowControl=3 ENPWMode PPSW NumTcb=128 TxDescPerTcb=16 NumTxDesc=2048 NumTxDescHPQ=128 "
     "NewChipInterruptMask RxDescFormatSupported SaveCtrlReg18 SignalSenseOnWait "
     "SignalInLinkStatus PhyPatchEnabled SkipMacMcuPatch IsGigabit PciConfigSaved "
     "PciConfigCheckEnabled DelayTxPollingDivider=3 NumRssQueues RssQueueCount NumRfd=64 "
     "RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 "
     "TxOptimizeThreshold=100 RxOptimizeThreshold=100 LowPowerFlag PhyPatchSkip EepromPresent=0"},
    {2,
     "SleepPcieStep TDBSize=7 MaxRssQueues OffloadAttrSupported LsoV1Capable "
     "LsoV1MaxSize=32000 LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 "
     "TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 "
     "IPChecksumOffloadIPv4=3 FlowControl=3 PPSW NeedPadBuffer NumTcb=64 TxDescPerTcb=16 "
     "NumTxDesc=1024 NumTxDescHPQ=128 WakeCrcSlotCount=2 WakePatternSlotCount=3 WakeFrameStyle "
     "MagicPacketStyle WakeSlotTotal=5 WakeFrameDumpSize=64 RxDescFormatSupported IsGigabit "
     "DelayTxPollingDivider=3 NumRssQueues RssQueueCount NumRfd=64 RxDescFormat RxDescSize=16 "
     "TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 TxOptimizeThreshold=100 "
     "RxOptimizeThreshold=100 PhyPatchSkip"},
    {3,
     "SleepPcieStep TDBSize=7 MaxRssQueues OffloadAttrSupported LsoV1Capable "
     "LsoV1MaxSize=32000 LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 "
     "TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 "
     "IPChecksumOffloadIPv4=3 FlowControl=3 PPSW NeedPadBuffer NumTcb=64 TxDescPerTcb=16 "
     "NumTxDesc=1024 NumTxDescHPQ=128 WakeCrcSlotCount=2 WakePatternSlotCount=3 WakeFrameStyle "
     "MagicPacketStyle WakeSlotTotal=5 WakeFrameDumpSize=64 RxDescFormatSupported IsGigabit "
     "DelayTxPollingDivider=3 NumRssQueues RssQueueCount NumRfd=64 RxDescFormat RxDescSize=16 "
     "TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 TxOptimizeThreshold=100 "
     "RxOptimizeThreshold=100 PhyPatchSkip"},
    {4,
     "SleepPcieStep TDBSize=7 MaxRssQueues OffloadAttrSupported LsoV1Capable "
     "LsoV1MaxSize=32000 LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 "
     "TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 "
     "IPChecksumOffloadIPv4=3 FlowControl=3 PPSW NeedPadBuffer NumTcb=64 TxDescPerTcb=16 "
     "NumTxDesc=1024 NumTxDescHPQ=128 WakeCrcSlotCount=2 WakePatternSlotCount=3 WakeFrameStyle "
     "MagicPacketStyle WakeSlotTotal=5 WakeFrameDumpSize=64 RxDescFormatSupported IsGigabit "
     "DelayTxPollingDivider=3 NumRssQueues RssQueueCount NumRfd=64 RxDescFormat RxDescSize=16 "
     "TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 TxOptimizeThreshold=100 "
     "RxOptimizeThreshold=100 PhyPatchSkip"},
    {5,
     "SleepPcieStep TDBSize=7 MaxRssQueues OffloadAttrSupported LsoV1Capable "
     "LsoV1MaxSize=32000 MTXCSZ=32500 LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 "
     "TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 "
     "IPChecksumOffloadIPv4=3 FlowControl=3 PPSW NeedPadBuffer NumTcb=64 TxDescPerTcb=16 "
     "NumTxDesc=1024 NumTxDescHPQ=128 WakeCrcSlotCount=2 WakePatternSlotCount=3 WakeFrameStyle "
     "MagicPacketStyle WakeSlotTotal=5 WakeFrameDumpSize=64 RxSplitFrameQuirk "
     "RxDescFormatSupported IsGigabit DelayTxPollingDivider=3 NumRssQueues RssQueueCount "
     "NumRfd=64 RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 "
     "TxOptimizeThreshold=100 RxOptimizeThreshold=100 PhyPatchSkip"},
    {6,
     "SleepPcieStep TDBSize=7 MaxRssQueues OffloadAttrSupported LsoV1Capable "
     "LsoV1MaxSize=32000 LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 "
     "TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 "
     "IPChecksumOffloadIPv4=3 FlowControl=3 PPSW NeedPadBuffer NumTcb=64 TxDescPerTcb=16 "
     "NumTxDesc=1024 NumTxDescHPQ=128 WakeCrcSlotCount=2 WakePatternSlotCount=6 "
     "WakeFrameStyle=5 MagicPacketStyle WakeSlotTotal=8 WakeFrameDumpSize=112 "
     "RxSplitFrameQuirk RxDescFormatSupported IsGigabit DelayTxPollingDivider=3 NumRssQueues "
     "RssQueueCount NumRfd=64 RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 "
     "SavedInterruptMask=0x0115 TxOptimizeThreshold=100 RxOptimizeThreshold=100 PhyPatchSkip"},
    {7,
     "IsPciExpress SleepPcieStep MRRSize=5 TDBSize=5 MaxRssQueues DmaAddress64=D64 "
     "OffloadAttrSupported LsoV1MaxSize=32000 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 "
     "TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 "
     "IPChecksumOffloadIPv4=3 FlowControl=3 PPSW TxChecksumNoCoalesce TxShortFrameCopy "
     "NumTcb=64 TxDescPerTcb=16 NumTxDesc=1024 NumTxDescHPQ=128 WakeCrcSlotCount=2 "
     "WakePatternSlotCount=3 WakeFrameStyle MagicPacketStyle WakeSlotTotal=5 "
     "WakeFrameDumpSize=64 RxDescFormatSupported IsGigabit PciConfigSaved "
     "PciConfigCheckEnabled DelayTxPollingDivider=2 NumRssQueues RssQueueCount NumRfd=64 "
     "RxDescFormat RxDescSize=16 TimerInterruptMask=0x4040 SavedInterruptMask=0x01D5 "
     "TxOptimizeThreshold=100 RxOptimizeThreshold=100 PhyPatchSkip"},
    {8,
     "IsPciExpress SleepPcieStep MRRSize=5 TDBSize=7 MaxRssQueues DmaAddress64=D64 "
     "OffloadAttrSupported LsoV1Capable LsoV1MaxSize=64000 LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 "
     "TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 "
     "UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 PPSW TxChecksumNoCoalesce "
     "TxShortFrameCopy NumTcb=42 TxDescPerTcb=24 NumTxDesc=1008 NumTxDescHPQ=192 "
     "WakeCrcSlotCount=2 WakePatternSlotCount=3 WakeFrameStyle MagicPacketStyle "
     "WakeSlotTotal=5 WakeFrameDumpSize=64 RxDescFormatSupported IsGigabit PciConfigSaved "
     "PciConfigCheckEnabled DelayTxPollingDivider=2 NumRssQueues RssQueueCount NumRfd=64 "
     "RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 SavedInterruptMask=0x0195 "
     "TxOptimizeThreshold=100 RxOptimizeThreshold=100 PhyPatchSkip"},
    {9,
     "IsPciExpress SleepPcieStep MRRSize=5 TDBSize=7 MaxRssQueues DmaAddress64=D64 "
     "OffloadAttrSupported LsoV1Capable LsoV1MaxSize=64000 LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 "
     "TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 "
     "UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 PPSW TxChecksumNoCoalesce "
     "TxShortFrameCopy NumTcb=42 TxDescPerTcb=24 NumTxDesc=1008 NumTxDescHPQ=192 "
     "WakePatternSlotCount=6 WakeFrameStyle=2 MagicPacketStyle WakeSlotTotal=6 "
     "WakeFrameDumpSize=96 RxDescFormatSupported IsGigabit PciConfigSaved "
     "PciConfigCheckEnabled DelayTxPollingDivider=2 NumRssQueues RssQueueCount NumRfd=64 "
     "RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 SavedInterruptMask=0x0195 "
     "TxOptimizeThreshold=100 RxOptimizeThreshold=100 PhyPatchSkip"},
    {10,
     "IsPciExpress SleepPcieStep MRRSize=5 TDBSize=5 MaxRssQueues DmaAddress64=D64 "
     "OffloadAttrSupported LsoV1MaxSize=32000 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 "
     "TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 "
     "IPChecksumOffloadIPv4=3 FlowControl=3 PPSW TxChecksumNoCoalesce TxShortFrameCopy "
     "NumTcb=64 TxDescPerTcb=16 NumTxDesc=1024 NumTxDescHPQ=128 WakeCrcSlotCount=2 "
     "WakePatternSlotCount=3 WakeFrameStyle MagicPacketStyle WakeSlotTotal=5 "
     "WakeFrameDumpSize=64 RxExtra4 RxDescFormatSupported PciConfigSaved PciConfigCheckEnabled "
     "DelayTxPollingDivider=2 NumRssQueues RssQueueCount NumRfd=64 RxDescFormat RxDescSize=16 "
     "TimerInterruptMask=0x4040 SavedInterruptMask=0x01D5 TxOptimizeThreshold=100 "
     "RxOptimizeThreshold=100 PhyPatchSkip"},
    {11,
     "IsPciExpress SleepPcieStep MRRSize=5 TDBSize=7 MaxRssQueues DmaAddress64=D64 "
     "OffloadAttrSupported LsoV1Capable LsoV1MaxSize=32000 LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 "
     "TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 "
     "UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 PPSW TxChecksumNoCoalesce "
     "TxShortFrameCopy NumTcb=64 TxDescPerTcb=16 NumTxDesc=1024 NumTxDescHPQ=128 "
     "WakeCrcSlotCount=2 WakePatternSlotCount=3 WakeFrameStyle MagicPacketStyle "
     "WakeSlotTotal=5 WakeFrameDumpSize=64 RxExtra4 RxDescFormatSupported PciConfigSaved "
     "PciConfigCheckEnabled DelayTxPollingDivider=2 NumRssQueues RssQueueCount NumRfd=64 "
     "RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 SavedInterruptMask=0x0195 "
     "TxOptimizeThreshold=100 RxOptimizeThreshold=100 PhyPatchSkip"},
    {12,
     "IsPciExpress SleepPcieStep TDBSize=7 MaxRssQueues DmaAddress64=D64 OffloadAttrSupported "
     "LsoV1MaxSize=32000 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 "
     "UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 "
     "PPSW NumTcb=64 TxDescPerTcb=16 NumTxDesc=1024 NumTxDescHPQ=128 WakeCrcSlotCount=2 "
     "WakePatternSlotCount=3 WakeFrameStyle MagicPacketStyle WakeSlotTotal=5 "
     "WakeFrameDumpSize=64 FePowerQuirk RxExtra4 RxDescFormatSupported PciConfigSaved "
     "PciConfigCheckEnabled DelayTxPollingDivider=2 NumRssQueues RssQueueCount NumRfd=64 "
     "RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 SavedInterruptMask=0x0195 "
     "TxOptimizeThreshold=100 RxOptimizeThreshold=100 PhyPatchSkip"},
    {13,
     "IsPciExpress SleepPcieStep TDBSize=7 MaxRssQueues DmaAddress64=D64 OffloadAttrSupported "
     "LsoV1Capable LsoV1MaxSize=32000 LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 "
     "TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 "
     "IPChecksumOffloadIPv4=3 PPSW TxChecksumNoCoalesce TxShortFrameCopy NumTcb=64 "
     "TxDescPerTcb=16 NumTxDesc=1024 NumTxDescHPQ=128 WakeCrcSlotCount=2 "
     "WakePatternSlotCount=6 WakeFrameStyle=4 MagicPacketStyle WakeSlotTotal=8 "
     "WakeFrameDumpSize=112 FePowerQuirk RxExtra4 RxDescFormatSupported PciConfigSaved "
     "PciConfigCheckEnabled DelayTxPollingDivider=2 NumRssQueues RssQueueCount NumRfd=64 "
     "RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 SavedInterruptMask=0x0195 "
     "TxOptimizeThreshold=100 RxOptimizeThreshold=100 PhyPatchSkip"},
    {14,
     "IsPciExpress SleepPcieStep L1L0sLT=39 MRRSize=5 TDBSize=7 MaxRssQueues=2 MsiSupported "
     "RSS DmaAddress64=D64 OffloadAttrSupported LsoV1Capable Ipv6ChecksumCapable "
     "IpOptionsCapable TcpOptionsCapable LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=16000 "
     "LsoV2Ipv6MaxSize=16000 MTXCSZ=64500 SwLsoV1 SwChecksumIpOptions LsoV1IPv4 LsoV2IPv4 "
     "LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 "
     "UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 PPSW NumTcb=128 TxDescPerTcb=64 "
     "NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=8 WakeFrameStyle=3 MagicPacketStyle "
     "WakeSlotTotal=8 WakeFrameDumpSize=128 GreenEthernetSupported RxDescFormatSupported "
     "SaveCtrlReg18 SignalSenseOnWait SignalInLinkStatus IsGigabit PciConfigSaved "
     "PciConfigCheckEnabled DelayTxPollingDivider=8 NumRssQueues=2 RssQueueCount=2 NumRfd=32 "
     "RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 SavedInterruptMask=0x0195 "
     "SavedQueueInterruptMask[0]=3 TxOptimizeThreshold=100 RxOptimizeThreshold=100 "
     "PhyPatchSkip"},
    {15,
     "IsPciExpress SleepPcieStep PllPowerDownSupported L1L0sLT=39 MRRSize=5 TDBSize=7 "
     "MaxRssQueues=2 MsiSupported RSS DmaAddress64=D64 OffloadAttrSupported LsoV1Capable "
     "Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable LsoV1MaxSize=64000 "
     "LsoV2Ipv4MaxSize=16000 LsoV2Ipv6MaxSize=16000 MTXCSZ=64500 SwLsoV1 SwChecksumIpOptions "
     "LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 "
     "UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 "
     "PPSW NumTcb=128 TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=8 "
     "WakeFrameStyle=3 MagicPacketStyle WakeSlotTotal=8 WakeFrameDumpSize=128 "
     "GreenEthernetSupported NewChipInterruptMask RxDescFormatSupported SaveCtrlReg18 "
     "SignalSenseOnWait SignalInLinkStatus IsGigabit PciConfigSaved PciConfigCheckEnabled "
     "DelayTxPollingDivider=8 NumRssQueues=2 RssQueueCount=2 NumRfd=32 RxDescFormat "
     "RxDescSize=16 TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 "
     "SavedQueueInterruptMask[0]=3 TxOptimizeThreshold=100 RxOptimizeThreshold=100 "
     "PhyPatchSkip"},
    {16,
     "IsPciExpress SleepPcieStep PllPowerDownSupported L1L0sLT=39 MRRSize=5 TDBSize=7 "
     "MaxRssQueues=2 MsiSupported RSS DmaAddress64=D64 OffloadAttrSupported LsoV1Capable "
     "Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable LsoV1MaxSize=64000 "
     "LsoV2Ipv4MaxSize=16000 LsoV2Ipv6MaxSize=16000 MTXCSZ=64500 SwLsoV1 SwChecksumIpOptions "
     "LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 "
     "UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 "
     "PPSW NumTcb=128 TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=8 "
     "WakeFrameStyle=3 MagicPacketStyle WakeSlotTotal=8 WakeFrameDumpSize=128 "
     "GreenEthernetSupported NewChipInterruptMask RxDescFormatSupported SaveCtrlReg18 "
     "SignalSenseOnWait SignalInLinkStatus IsGigabit PciConfigSaved PciConfigCheckEnabled "
     "DelayTxPollingDivider=8 NumRssQueues=2 RssQueueCount=2 NumRfd=32 RxDescFormat "
     "RxDescSize=16 TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 "
     "SavedQueueInterruptMask[0]=3 TxOptimizeThreshold=100 RxOptimizeThreshold=100 "
     "PhyPatchSkip"},
    {17,
     "IsPciExpress SleepPcieStep PllPowerDownSupported L1L0sLT=39 MRRSize=5 TDBSize=7 "
     "MaxRssQueues=2 MsiSupported RSS DmaAddress64=D64 OffloadAttrSupported LsoV1Capable "
     "Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable LsoV1MaxSize=64000 "
     "LsoV2Ipv4MaxSize=16000 LsoV2Ipv6MaxSize=16000 MTXCSZ=64500 SwLsoV1 SwChecksumIpOptions "
     "LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 "
     "UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 "
     "PPSW NumTcb=128 TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=8 "
     "WakeFrameStyle=3 MagicPacketStyle WakeSlotTotal=8 WakeFrameDumpSize=128 "
     "GreenEthernetSupported NewChipInterruptMask RxDescFormatSupported SaveCtrlReg18 "
     "SignalSenseOnWait SignalInLinkStatus IsGigabit PciConfigSaved PciConfigCheckEnabled "
     "DelayTxPollingDivider=8 NumRssQueues=2 RssQueueCount=2 NumRfd=32 RxDescFormat "
     "RxDescSize=16 TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 "
     "SavedQueueInterruptMask[0]=3 TxOptimizeThreshold=100 RxOptimizeThreshold=100 "
     "PhyPatchSkip"},
    {18,
     "IsPciExpress HasF8Window SleepPcieStep PllPowerDownSupported TDBSize=7 MaxRssQueues=2 "
     "MsiSupported RSS DmaAddress64=D64 OffloadAttrSupported Ipv6ChecksumCapable "
     "IpOptionsCapable TcpOptionsCapable LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 "
     "LsoV2Ipv6MaxSize=64000 LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 "
     "TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 "
     "IPChecksumOffloadIPv4=3 PPSW NumTcb=64 TxDescPerTcb=64 NumTxDesc=4096 NumTxDescHPQ=512 "
     "WakePatternSlotCount=8 WakeFrameStyle=3 MagicPacketStyle WakeSlotTotal=8 "
     "WakeFrameDumpSize=128 FePowerQuirk NewChipInterruptMask RxDescFormatSupported "
     "SaveCtrlReg18 EfuseType SignalSenseOnWait SignalInLinkStatus PciConfigSaved "
     "PciConfigCheckEnabled DelayTxPollingDivider=3 NumRssQueues=2 RssQueueCount=2 NumRfd=32 "
     "RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 "
     "SavedQueueInterruptMask[0]=3 TxOptimizeThreshold=100 RxOptimizeThreshold=100 "
     "PhyPatchSkip"},
    {19,
     "IsPciExpress HasF8Window SleepPcieStep PllPowerDownSupported TDBSize=7 MaxRssQueues=2 "
     "MsiSupported RSS DmaAddress64=D64 OffloadAttrSupported Ipv6ChecksumCapable "
     "IpOptionsCapable TcpOptionsCapable LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 "
     "LsoV2Ipv6MaxSize=64000 LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 "
     "TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 "
     "IPChecksumOffloadIPv4=3 PPSW NumTcb=64 TxDescPerTcb=64 NumTxDesc=4096 NumTxDescHPQ=512 "
     "WakePatternSlotCount=8 WakeFrameStyle=3 MagicPacketStyle WakeSlotTotal=8 "
     "WakeFrameDumpSize=128 FePowerQuirk NewChipInterruptMask RxDescFormatSupported "
     "SaveCtrlReg18 EfuseType SignalSenseOnWait SignalInLinkStatus PciConfigSaved "
     "PciConfigCheckEnabled DelayTxPollingDivider=3 NumRssQueues=2 RssQueueCount=2 NumRfd=32 "
     "RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 "
     "SavedQueueInterruptMask[0]=3 TxOptimizeThreshold=100 RxOptimizeThreshold=100 "
     "PhyPatchSkip"},
    {20,
     "IsPciExpress HasF8Window SleepPcieStep PllPowerDownSupported TDBSize=7 MaxRssQueues=2 "
     "MsiSupported RSS DmaAddress64=D64 OffloadAttrSupported Ipv6ChecksumCapable "
     "IpOptionsCapable TcpOptionsCapable LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 "
     "LsoV2Ipv6MaxSize=64000 LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 "
     "TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 "
     "IPChecksumOffloadIPv4=3 PPSW NumTcb=64 TxDescPerTcb=64 NumTxDesc=4096 NumTxDescHPQ=512 "
     "WakePatternSlotCount=8 WakeFrameStyle=3 MagicPacketStyle WakeSlotTotal=8 "
     "WakeFrameDumpSize=128 FePowerQuirk NewChipInterruptMask RxDescFormatSupported "
     "SaveCtrlReg18 EfuseType SignalSenseOnWait SignalInLinkStatus PciConfigSaved "
     "PciConfigCheckEnabled DelayTxPollingDivider=3 NumRssQueues=2 RssQueueCount=2 NumRfd=32 "
     "RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 "
     "SavedQueueInterruptMask[0]=3 TxOptimizeThreshold=100 RxOptimizeThreshold=100 "
     "PhyPatchSkip"},
    {21,
     "IsPciExpress HasF8Window SleepPcieStep PllPowerDownSupported TDBSize=7 MaxRssQueues=2 "
     "MsiSupported RSS DmaAddress64=D64 OffloadAttrSupported Ipv6ChecksumCapable "
     "IpOptionsCapable TcpOptionsCapable LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 "
     "LsoV2Ipv6MaxSize=64000 LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 "
     "TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 "
     "IPChecksumOffloadIPv4=3 PPSW NumTcb=64 TxDescPerTcb=64 NumTxDesc=4096 NumTxDescHPQ=512 "
     "WakePatternSlotCount=8 WakeFrameStyle=3 MagicPacketStyle WakeSlotTotal=8 "
     "WakeFrameDumpSize=128 FePowerQuirk NewChipInterruptMask RxDescFormatSupported "
     "SaveCtrlReg18 EfuseType SignalSenseOnWait SignalInLinkStatus PciConfigSaved "
     "PciConfigCheckEnabled DelayTxPollingDivider=3 NumRssQueues=2 RssQueueCount=2 NumRfd=32 "
     "RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 "
     "SavedQueueInterruptMask[0]=3 TxOptimizeThreshold=100 RxOptimizeThreshold=100 "
     "PhyPatchSkip"},
    {22,
     "IsPciExpress Is3230Class HasF8Window SleepPcieStep PllPowerDownSupported TDBSize=7 "
     "MaxRssQueues=2 MsiSupported RSS DmaAddress64=D64 OffloadAttrSupported "
     "Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable LsoV1MaxSize=64000 "
     "LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 "
     "TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 "
     "UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 PPSW NumTcb=64 TxDescPerTcb=64 "
     "NumTxDesc=4096 NumTxDescHPQ=512 WakePatternSlotCount=8 WakeFrameStyle=3 MagicPacketStyle "
     "WakeSlotTotal=8 WakeFrameDumpSize=128 FePowerQuirk NewChipInterruptMask RxExtra4 "
     "RxDescFormatSupported SaveCtrlReg18 EfuseType SignalSenseOnWait SignalInLinkStatus "
     "PciConfigSaved PciConfigCheckEnabled DelayTxPollingDivider=3 NumRssQueues=2 "
     "RssQueueCount=2 NumRfd=32 RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 "
     "SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 TxOptimizeThreshold=100 "
     "RxOptimizeThreshold=100 EepromPresent PhyPatchSkip"},
    {23,
     "IsPciExpress Is3230Class HasF8Window SleepPcieStep PllPowerDownSupported TDBSize=7 "
     "MaxRssQueues=2 MsiSupported RSS DmaAddress64=D64 OffloadAttrSupported "
     "Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable LsoV1MaxSize=64000 "
     "LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 "
     "TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 "
     "UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 PPSW NumTcb=64 TxDescPerTcb=64 "
     "NumTxDesc=4096 NumTxDescHPQ=512 WakePatternSlotCount=8 WakeFrameStyle=3 MagicPacketStyle "
     "WakeSlotTotal=8 WakeFrameDumpSize=128 FePowerQuirk NewChipInterruptMask "
     "RxDescFormatSupported SaveCtrlReg18 EfuseType SignalSenseOnWait SignalInLinkStatus "
     "PciConfigSaved PciConfigCheckEnabled DelayTxPollingDivider=3 NumRssQueues=2 "
     "RssQueueCount=2 NumRfd=32 RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 "
     "SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 TxOptimizeThreshold=100 "
     "RxOptimizeThreshold=100 EepromPresent PhyPatchSkip"},
    {24,
     "IsPciExpress Is3230Class HasF8Window SleepPcieStep PllPowerDownSupported TDBSize=7 "
     "MaxRssQueues=2 MsiSupported RSS DmaAddress64=D64 OffloadAttrSupported "
     "Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable LsoV1MaxSize=64000 "
     "LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 "
     "TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 "
     "UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 PPSW NumTcb=64 TxDescPerTcb=64 "
     "NumTxDesc=4096 NumTxDescHPQ=512 WakePatternSlotCount=8 WakeFrameStyle=3 MagicPacketStyle "
     "WakeSlotTotal=8 WakeFrameDumpSize=128 FePowerQuirk NewChipInterruptMask "
     "RxDescFormatSupported SaveCtrlReg18 EfuseType SignalSenseOnWait SignalInLinkStatus "
     "PciConfigSaved PciConfigCheckEnabled DelayTxPollingDivider=3 NumRssQueues=2 "
     "RssQueueCount=2 NumRfd=32 RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 "
     "SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 TxOptimizeThreshold=100 "
     "RxOptimizeThreshold=100 EepromPresent PhyPatchSkip"},
    {25,
     "IsPciExpress Is3230Class HasF8Window PciConfigViaChip SleepPcieStep "
     "PllPowerDownSupported TDBSize MaxRssQueues=2 MsiSupported RSS DmaAddress64=D64 "
     "OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable "
     "LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 LsoV1IPv4 LsoV2IPv4 "
     "LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 "
     "UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 PPSW NumTcb=64 TxDescPerTcb=64 "
     "NumTxDesc=4096 NumTxDescHPQ=512 WakePatternSlotCount=8 WakeFrameStyle=3 MagicPacketStyle "
     "WakeSlotTotal=8 WakeFrameDumpSize=128 FePowerQuirk NewChipInterruptMask "
     "RxDescFormatSupported SaveCtrlReg18 EfuseType SignalSenseOnWait SignalInLinkStatus "
     "PciConfigSaved PciConfigCheckEnabled DelayTxPollingDivider=3 NumRssQueues=2 "
     "RssQueueCount=2 NumRfd=32 RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 "
     "SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 TxOptimizeThreshold=100 "
     "RxOptimizeThreshold=100 EepromPresent PhyPatchSkip"},
    {26,
     "IsPciExpress HasF8Window AspmControlEnabled AspmStartStopStep SleepPcieStep "
     "PllPowerDownSupported L1L0sLT=35 TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported "
     "RSS DmaAddress64=D64 OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable "
     "TcpOptionsCapable LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 "
     "LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 "
     "UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 PPSW NumTcb=64 "
     "TxDescPerTcb=64 NumTxDesc=4096 NumTxDescHPQ=512 WakePatternSlotCount=8 WakeFrameStyle=3 "
     "MagicPacketStyle WakeSlotTotal=8 WakeFrameDumpSize=128 OffloadUsesCsrD3Bit7 "
     "CsrF1Bit7Wanted ProtocolOffloadStyle EeeCapable EeePlusCapable "
     "AdvancedEeeSubfeatureCapable AnRestartGuard MacAddressMirror NewSendPath "
     "NewChipInterruptMask RxDescFormatSupported SaveCtrlReg18 EfuseType=2 SignalSenseOnWait "
     "SignalInLinkStatus SleepAspmStep PhyPatchEnabled PciConfigSaved PciConfigCheckEnabled "
     "DelayTxPollingDivider=3 EEE ShutdownEeeOff EEEPlus EeePlusBlocked NumRssQueues=4 "
     "RssQueueCount=4 NumRfd=18 RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 "
     "SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 SavedQueueInterruptMask[1]=3 "
     "SavedQueueInterruptMask[2]=3 TxOptimizeThreshold RxOptimizeThreshold"},
    {27,
     "IsPciExpress HasF8Window AspmControlEnabled AspmStartStopStep SleepPcieStep "
     "PllPowerDownSupported L1L0sLT=35 TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported "
     "RSS DmaAddress64=D64 OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable "
     "TcpOptionsCapable LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 "
     "LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 "
     "UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 PPSW NumTcb=64 "
     "TxDescPerTcb=64 NumTxDesc=4096 NumTxDescHPQ=512 WakePatternSlotCount=8 WakeFrameStyle=3 "
     "MagicPacketStyle WakeSlotTotal=8 WakeFrameDumpSize=128 OffloadUsesCsrD3Bit7 "
     "CsrF1Bit7Wanted ProtocolOffloadStyle EeeCapable EeePlusCapable "
     "AdvancedEeeSubfeatureCapable AnRestartGuard MacAddressMirror NewSendPath "
     "NewChipInterruptMask RxDescFormatSupported SaveCtrlReg18 EfuseType=2 SignalSenseOnWait "
     "SignalInLinkStatus SleepAspmStep PhyPatchEnabled PciConfigSaved PciConfigCheckEnabled "
     "DelayTxPollingDivider=3 EEE ShutdownEeeOff EEEPlus EeePlusBlocked NumRssQueues=4 "
     "RssQueueCount=4 NumRfd=18 RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 "
     "SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 SavedQueueInterruptMask[1]=3 "
     "SavedQueueInterruptMask[2]=3 TxOptimizeThreshold RxOptimizeThreshold"},
    {28,
     "IsPciExpress HasF8Window AspmControlEnabled AspmStartStopStep SleepPcieStep "
     "PllPowerDownSupported L1L0sLT=35 TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported "
     "RSS DmaAddress64=D64 OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable "
     "TcpOptionsCapable LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 "
     "LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 "
     "UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 PPSW NumTcb=64 "
     "TxDescPerTcb=64 NumTxDesc=4096 NumTxDescHPQ=512 WakePatternSlotCount=8 WakeFrameStyle=3 "
     "MagicPacketStyle WakeSlotTotal=8 WakeFrameDumpSize=128 OffloadUsesCsrD3Bit7 "
     "CsrF1Bit7Wanted ProtocolOffloadStyle EeeCapable EeePlusCapable "
     "AdvancedEeeSubfeatureCapable AnRestartGuard MacAddressMirror NewSendPath "
     "NewChipInterruptMask RxDescFormatSupported SaveCtrlReg18 EfuseType=2 SignalSenseOnWait "
     "SignalInLinkStatus SleepAspmStep PhyPatchEnabled PciConfigSaved PciConfigCheckEnabled "
     "DelayTxPollingDivider=3 EEE ShutdownEeeOff EEEPlus EeePlusBlocked NumRssQueues=4 "
     "RssQueueCount=4 NumRfd=18 RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 "
     "SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 SavedQueueInterruptMask[1]=3 "
     "SavedQueueInterruptMask[2]=3 TxOptimizeThreshold=10 RxOptimizeThreshold=10"},
    {29,
     "IsPciExpress HasF8Window AspmControlEnabled AspmStartStopStep SleepPcieStep "
     "PllPowerDownSupported L1L0sLT=35 TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported "
     "RSS DmaAddress64=D64 OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable "
     "TcpOptionsCapable LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 "
     "LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 "
     "UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 PPSW NumTcb=64 "
     "TxDescPerTcb=64 NumTxDesc=4096 NumTxDescHPQ=512 WakePatternSlotCount=8 WakeFrameStyle=3 "
     "MagicPacketStyle WakeSlotTotal=8 WakeFrameDumpSize=128 OffloadUsesCsrD3Bit7 "
     "CsrF1Bit7Wanted ShutdownPhyModeStyle ProtocolOffloadStyle=3 EeeCapable EeePlusCapable "
     "AdvancedEeeSubfeatureCapable AnRestartGuard MacAddressMirror NewSendPath "
     "NewChipInterruptMask RxDescFormatSupported SaveCtrlReg18 EfuseType=2 SignalSenseOnWait "
     "SignalInLinkStatus SleepAspmStep PhyPatchEnabled PciConfigSaved PciConfigCheckEnabled "
     "DelayTxPollingDivider=3 EEE ShutdownEeeOff EEEPlus EeePlusBlocked NumRssQueues=4 "
     "RssQueueCount=4 NumRfd=18 RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 "
     "SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 SavedQueueInterruptMask[1]=3 "
     "SavedQueueInterruptMask[2]=3 TxOptimizeThreshold=10 RxOptimizeThreshold=10"},
    {30,
     "IsPciExpress HasF8Window AspmControlEnabled AspmStartStopStep SleepPcieStep "
     "PllPowerDownSupported L1L0sLT=35 TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported "
     "RSS DmaAddress64=D64 OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable "
     "TcpOptionsCapable LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 "
     "LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 "
     "UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 PPSW NumTcb=64 "
     "TxDescPerTcb=64 NumTxDesc=4096 NumTxDescHPQ=512 WakePatternSlotCount=8 WakeFrameStyle=3 "
     "MagicPacketStyle WakeSlotTotal=8 WakeFrameDumpSize=128 OffloadUsesCsrD3Bit7 "
     "CsrF1Bit7Wanted ShutdownPhyModeStyle ProtocolOffloadStyle=3 EeeCapable EeePlusCapable "
     "AdvancedEeeSubfeatureCapable AnRestartGuard MacAddressMirror NewSendPath "
     "NewChipInterruptMask RxDescFormatSupported SaveCtrlReg18 EfuseType=2 SignalSenseOnWait "
     "SignalInLinkStatus SleepAspmStep PhyPatchEnabled PciConfigSaved PciConfigCheckEnabled "
     "DelayTxPollingDivider=3 EEE ShutdownEeeOff EEEPlus EeePlusBlocked NumRssQueues=4 "
     "RssQueueCount=4 NumRfd=18 RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 "
     "SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 SavedQueueInterruptMask[1]=3 "
     "SavedQueueInterruptMask[2]=3 TxOptimizeThreshold=10 RxOptimizeThreshold=10"},
    {31,
     "IsPciExpress HasF8Window AspmControlEnabled AspmStartStopStep SleepPcieStep "
     "PllPowerDownSupported TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported RSS "
     "DmaAddress64=D64 OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable "
     "TcpOptionsCapable LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 "
     "LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 "
     "UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 NumTcb=64 "
     "TxDescPerTcb=64 NumTxDesc=4096 NumTxDescHPQ=512 WakePatternSlotCount=8 WakeFrameStyle=3 "
     "MagicPacketStyle WakeSlotTotal=8 WakeFrameDumpSize=128 OffloadUsesCsrD3Bit7 "
     "CsrF1Bit7Wanted L1Style=5 ProtocolOffloadStyle=3 EeeCapable EeePlusCapable "
     "AdvancedEeeSubfeatureCapable MacAddressMirror NewSendPath NewChipInterruptMask "
     "RxDescFormatSupported SaveCtrlReg18 EfuseType=2 SignalSenseOnWait SignalInLinkStatus "
     "SleepAspmStep PhyPatchEnabled PciConfigSaved PciConfigCheckEnabled "
     "DelayTxPollingDivider=3 EEE EEEPlus EeePlusBlocked NumRssQueues=4 RssQueueCount=4 "
     "NumRfd=18 RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 "
     "SavedQueueInterruptMask[0]=3 SavedQueueInterruptMask[1]=3 SavedQueueInterruptMask[2]=3 "
     "TxOptimizeThreshold=10 RxOptimizeThreshold=10"},
    {32,
     "IsPciExpress HasF8Window AspmControlEnabled AspmStartStopStep SleepPcieStep "
     "PllPowerDownSupported TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported RSS "
     "DmaAddress64=D64 OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable "
     "TcpOptionsCapable LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 "
     "LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 "
     "UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 NumTcb=64 "
     "TxDescPerTcb=64 NumTxDesc=4096 NumTxDescHPQ=512 WakePatternSlotCount=8 WakeFrameStyle=3 "
     "MagicPacketStyle WakeSlotTotal=8 WakeFrameDumpSize=128 OffloadUsesCsrD3Bit7 "
     "CsrF1Bit7Wanted L1Style=5 ProtocolOffloadStyle=3 EeeCapable EeePlusCapable "
     "AdvancedEeeSubfeatureCapable MacAddressMirror NewSendPath NewChipInterruptMask "
     "RxDescFormatSupported SaveCtrlReg18 EfuseType=2 SignalSenseOnWait SignalInLinkStatus "
     "SleepAspmStep PhyPatchEnabled PciConfigSaved PciConfigCheckEnabled "
     "DelayTxPollingDivider=3 EEE EEEPlus EeePlusBlocked NumRssQueues=4 RssQueueCount=4 "
     "NumRfd=18 RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 "
     "SavedQueueInterruptMask[0]=3 SavedQueueInterruptMask[1]=3 SavedQueueInterruptMask[2]=3 "
     "TxOptimizeThreshold=10 RxOptimizeThreshold=10"},
    {33,
     "IsPciExpress HasF8Window SleepPcieStep PllPowerDownSupported L1L0sLT=19 MRRSize=5 "
     "TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported RSS DmaAddress64=D64 "
     "OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable "
     "LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 LsoV1IPv4 LsoV2IPv4 "
     "LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 "
     "UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 PPSW NumTcb=128 "
     "TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=8 WakeFrameStyle=3 "
     "MagicPacketStyle WakeSlotTotal=8 WakeFrameDumpSize=128 GreenEthernetSupported "
     "TxReverseFill NewSendPath NewChipInterruptMask RxDescFormatSupported SaveCtrlReg18 "
     "SignalSenseOnWait SignalInLinkStatus PhyPatchEnabled IsGigabit PciConfigSaved "
     "PciConfigCheckEnabled DelayTxPollingDivider=4 NumRssQueues=4 RssQueueCount=4 NumRfd=18 "
     "RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 "
     "SavedQueueInterruptMask[0]=3 SavedQueueInterruptMask[1]=3 SavedQueueInterruptMask[2]=3 "
     "TxOptimizeThreshold=100 RxOptimizeThreshold=100 LowPowerFlag"},
    {34,
     "IsPciExpress HasF8Window SleepPcieStep PllPowerDownSupported L1L0sLT=19 MRRSize=5 "
     "TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported RSS DmaAddress64=D64 "
     "OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable "
     "LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 LsoV1IPv4 LsoV2IPv4 "
     "LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 "
     "UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 PPSW NumTcb=128 "
     "TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=8 WakeFrameStyle=3 "
     "MagicPacketStyle WakeSlotTotal=8 WakeFrameDumpSize=128 GreenEthernetSupported "
     "TxReverseFill NewSendPath NewChipInterruptMask RxExtra4 RxDescFormatSupported "
     "SaveCtrlReg18 SignalSenseOnWait SignalInLinkStatus PhyPatchEnabled IsGigabit "
     "PciConfigSaved PciConfigCheckEnabled DelayTxPollingDivider=4 NumRssQueues=4 "
     "RssQueueCount=4 NumRfd=18 RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 "
     "SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 SavedQueueInterruptMask[1]=3 "
     "SavedQueueInterruptMask[2]=3 TxOptimizeThreshold=100 RxOptimizeThreshold=100 "
     "LowPowerFlag"},
    {35,
     "IsPciExpress HasF8Window SleepPcieStep PllPowerDownSupported L1L0sLT=19 MRRSize=5 "
     "TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported RSS DmaAddress64=D64 "
     "OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable "
     "LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 LsoV1IPv4 LsoV2IPv4 "
     "LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 "
     "UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 PPSW NumTcb=128 "
     "TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=8 WakeFrameStyle=3 "
     "MagicPacketStyle WakeSlotTotal=8 WakeFrameDumpSize=128 GreenEthernetSupported "
     "TxReverseFill NewSendPath NewChipInterruptMask RxDescFormatSupported SaveCtrlReg18 "
     "SignalSenseOnWait SignalInLinkStatus PhyPatchEnabled IsGigabit PciConfigSaved "
     "PciConfigCheckEnabled DelayTxPollingDivider=4 NumRssQueues=4 RssQueueCount=4 NumRfd=18 "
     "RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 "
     "SavedQueueInterruptMask[0]=3 SavedQueueInterruptMask[1]=3 SavedQueueInterruptMask[2]=3 "
     "TxOptimizeThreshold=100 RxOptimizeThreshold=100 LowPowerFlag"},
    {36,
     "IsPciExpress HasF8Window AspmControlEnabled SleepPcieStep PllPowerDownSupported "
     "L1L0sLT=32 MRRSize=5 TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported RSS "
     "DmaAddress64=D64 OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable "
     "TcpOptionsCapable LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 "
     "LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 "
     "UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 "
     "PPSW NumTcb=128 TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=8 "
     "WakeFrameStyle=3 MagicPacketStyle WakeSlotTotal=8 WakeFrameDumpSize=128 "
     "OffloadUsesCsrD3Bit7 CsrF1Bit7Wanted ProtocolOffloadStyle EeeCapable "
     "AdvancedEeeSubfeatureCapable MacAddressMirror TxReverseFill NewSendPath "
     "NewChipInterruptMask RxDescFormatSupported SaveCtrlReg18 EfuseType=2 SignalSenseOnWait "
     "SignalInLinkStatus SleepPhyStepA SleepAspmStep AsfRegsPresent OobRxSniffing AsfRegsB "
     "AsfRegsC OobForceRxChecksum RestoreCtrlReg18 AsfFlagCapture OobRequireReady "
     "AsfUsesCtrlRegD0 PhyPatchEnabled PhyPatchVersion=87 IsGigabit PciConfigSaved "
     "PciConfigCheckEnabled DelayTxPollingDivider=4 EEE NumRssQueues=4 RssQueueCount=4 "
     "NumRfd=18 RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 "
     "SavedQueueInterruptMask[0]=3 SavedQueueInterruptMask[1]=3 SavedQueueInterruptMask[2]=3 "
     "TxOptimizeThreshold=10 RxOptimizeThreshold=10 LowPowerFlag"},
    {37,
     "IsPciExpress HasF8Window AspmControlEnabled SleepPcieStep PllPowerDownSupported "
     "L1L0sLT=32 MRRSize=5 TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported RSS "
     "DmaAddress64=D64 OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable "
     "TcpOptionsCapable LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 "
     "LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 "
     "UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 "
     "PPSW NumTcb=128 TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=8 "
     "WakeFrameStyle=3 MagicPacketStyle WakeSlotTotal=8 WakeFrameDumpSize=128 "
     "OffloadUsesCsrD3Bit7 CsrF1Bit7Wanted ProtocolOffloadStyle EeeCapable "
     "AdvancedEeeSubfeatureCapable GreenEthernetV2Supported MacAddressMirror TxReverseFill "
     "NewSendPath NewChipInterruptMask RxDescFormatSupported SaveCtrlReg18 EfuseType=2 "
     "SignalSenseOnWait SignalInLinkStatus SleepPhyStepA SleepAspmStep AsfRegsPresent "
     "OobRxSniffing AsfRegsB AsfRegsC OobForceRxChecksum RestoreCtrlReg18 AsfFlagCapture "
     "OobRequireReady AsfUsesCtrlRegD0 PhyPatchEnabled PhyPatchVersion=87 IsGigabit "
     "PciConfigSaved PciConfigCheckEnabled DelayTxPollingDivider=4 EEE NumRssQueues=4 "
     "RssQueueCount=4 NumRfd=18 RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 "
     "SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 SavedQueueInterruptMask[1]=3 "
     "SavedQueueInterruptMask[2]=3 TxOptimizeThreshold=10 RxOptimizeThreshold=10 LowPowerFlag"},
    {38,
     "IsPciExpress HasF8Window AspmControlEnabled SleepPcieStep PllPowerDownSupported "
     "L1L0sLT=32 MRRSize=5 TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported RSS "
     "DmaAddress64=D64 OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable "
     "TcpOptionsCapable LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 "
     "LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 "
     "UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 "
     "PPSW NumTcb=128 TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=8 "
     "WakeFrameStyle=3 MagicPacketStyle WakeSlotTotal=8 WakeFrameDumpSize=128 "
     "OffloadUsesCsrD3Bit7 CsrF1Bit7Wanted ProtocolOffloadStyle EeeCapable "
     "AdvancedEeeSubfeatureCapable GreenEthernetV2Supported MacAddressMirror TxReverseFill "
     "NewSendPath NewChipInterruptMask RxDescFormatSupported SaveCtrlReg18 EfuseType=2 "
     "SignalSenseOnWait SignalInLinkStatus SleepPhyStepA SleepAspmStep AsfRegsPresent "
     "OobRxSniffing AsfRegsB AsfRegsC OobForceRxChecksum RestoreCtrlReg18 AsfFlagCapture "
     "AsfUsesCtrlRegD0 PhyPatchEnabled PhyPatchVersion=87 IsGigabit PciConfigSaved "
     "PciConfigCheckEnabled DelayTxPollingDivider=4 EEE NumRssQueues=4 RssQueueCount=4 "
     "NumRfd=18 RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 "
     "SavedQueueInterruptMask[0]=3 SavedQueueInterruptMask[1]=3 SavedQueueInterruptMask[2]=3 "
     "TxOptimizeThreshold=10 RxOptimizeThreshold=10 LowPowerFlag"},
    {39,
     "IsPciExpress HasF8Window AspmControlEnabled PowerFeature20000Capable "
     "PowerFeature20000Enabled PllPowerDownSupported LineIntClearedFlags[0] L1L0sLT=39 "
     "MRRSize=5 TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported RSS DmaAddress64=D64 "
     "OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable "
     "LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 LsoV1IPv4 LsoV2IPv4 "
     "LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 "
     "UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 PPSW NeedPadBuffer "
     "TxShortFrameCopy NumTcb=128 TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 "
     "WakePatternSlotCount=8 WakeFrameStyle=6 MagicPacketStyle=2 WakeSlotTotal=8 "
     "WakeFrameDumpSize=128 PowerFeature23Style PowerFeature23Enabled OffloadUsesCsrD3Bit7 "
     "ProtocolOffloadStyle=2 EeeCapable EeePlusCapable AdvancedEeeSubfeatureCapable "
     "GreenEthernetV2Supported PhyResetOnAnRestart TxCfgBit7Src NewSendPath "
     "NewChipInterruptMask RxCfgExtraSelect RxCfgExtraEnable RxDescFormatSupported=2 "
     "HdsCapable SaveCtrlReg18 EfuseType=3 SignalSenseOnWait SignalInLinkStatus "
     "PhyPatchEnabled PhyPatchVersion=85 EepromI2cPossible EepromMacLayout2 IsGigabit "
     "PciConfigSaved PciConfigCheckEnabled DelayTxPollingDivider=4 EEE EEEPlus EeePlusBlocked "
     "NumRssQueues=4 RssQueueCount=4 NumRfd=18 RxDescFormat=2 RxDescSize=32 "
     "TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 "
     "SavedQueueInterruptMask[1]=3 SavedQueueInterruptMask[2]=3 TxOptimizeThreshold=10 "
     "RxOptimizeThreshold=10 LowPowerFlag"},
    {40,
     "IsPciExpress HasF8Window AspmControlEnabled PowerFeature20000Capable "
     "PowerFeature20000Enabled PllPowerDownSupported LineIntClearedFlags[0] L1L0sLT=39 "
     "MRRSize=5 TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported RSS DmaAddress64=D64 "
     "OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable "
     "LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=16000 LsoV2Ipv6MaxSize=16000 MTXCSZ=16500 SwLsoV2 "
     "LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 "
     "UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 "
     "PPSW NeedPadBuffer TxShortFrameCopy NumTcb=128 TxDescPerTcb=64 NumTxDesc=8192 "
     "NumTxDescHPQ=512 WakePatternSlotCount=8 WakeFrameStyle=6 MagicPacketStyle=2 "
     "WakeSlotTotal=8 WakeFrameDumpSize=128 PowerFeature23Style PowerFeature23Enabled "
     "OffloadUsesCsrD3Bit7 ProtocolOffloadStyle=2 EeeCapable EeePlusCapable "
     "AdvancedEeeSubfeatureCapable GreenEthernetV2Supported PhyResetOnAnRestart "
     "ExtMacCcTuneEnabled TxCfgBit7Src NewSendPath NewChipInterruptMask ForceAcceptAllPhys "
     "ForceAllMulticast SwUnicastFilter SwBroadcastFilter RxCfgExtraSelect RxCfgExtraEnable "
     "RxDescFormatSupported=2 HdsCapable SaveCtrlReg18 EfuseType=3 SignalSenseOnWait "
     "SignalInLinkStatus PhyPatchEnabled PhyPatchVersion=85 EepromI2cPossible EepromMacLayout2 "
     "IsGigabit PciConfigSaved PciConfigCheckEnabled DelayTxPollingDivider=4 EEE EEEPlus "
     "NumRssQueues=4 RssQueueCount=4 NumRfd=18 RxDescFormat=2 RxDescSize=32 "
     "TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 "
     "SavedQueueInterruptMask[1]=3 SavedQueueInterruptMask[2]=3 TxOptimizeThreshold=10 "
     "RxOptimizeThreshold=10 LowPowerFlag"},
    {41,
     "IsPciExpress HasF8Window AspmControlEnabled SleepPcieStep PowerFeature20000Capable "
     "PowerFeature20000Enabled PllPowerDownSupported LineIntClearedFlags[0] L1L0sLT=39 "
     "MRRSize=5 TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported RSS DmaAddress64=D64 "
     "OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable "
     "LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 LsoV1IPv4 LsoV2IPv4 "
     "LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 "
     "UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 PPSW NumTcb=128 "
     "TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=8 WakeFrameStyle=6 "
     "MagicPacketStyle=2 WakeSlotTotal=8 WakeFrameDumpSize=128 PowerFeature23Style=2 "
     "PowerFeature23Enabled OffloadUsesCsrD3Bit7 CsrF1Bit7Wanted ShutdownPhyModeStyle=2 "
     "ProtocolOffloadStyle=2 EeeCapable EeePlusCapable AdvancedEeeSubfeatureCapable "
     "GreenEthernetV2Supported PhyResetOnAnRestart ExtMacWriteUnlock ExtMacCcTuneEnabled "
     "TxCfgBit7Src NewSendPath NewChipInterruptMask ForceAllMulticast RxDescFormatSupported=2 "
     "HdsCapable SaveCtrlReg18 EfuseType=3 SignalSenseOnWait SignalInLinkStatus SleepAspmStep "
     "PhyPatchEnabled PhyPatchVersion=68 EepromI2cPossible EepromMacLayout2 IsGigabit "
     "PermAddrInExtMac PciConfigSaved PciConfigCheckEnabled DelayTxPollingDivider=4 EEE "
     "EEEPlus NumRssQueues=4 RssQueueCount=4 NumRfd=18 RxDescFormat=2 RxDescSize=32 "
     "TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 "
     "SavedQueueInterruptMask[1]=3 SavedQueueInterruptMask[2]=3 TxOptimizeThreshold=10 "
     "RxOptimizeThreshold=10 LowPowerFlag"},
    {42,
     "IsPciExpress HasF8Window AspmControlEnabled SleepPcieStep PowerFeature20000Capable "
     "PowerFeature20000Enabled PllPowerDownSupported LineIntClearedFlags[0] L1L0sLT=39 "
     "MRRSize=5 TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported RSS DmaAddress64=D64 "
     "OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable "
     "LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 LsoV1IPv4 LsoV2IPv4 "
     "LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 "
     "UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 PPSW NumTcb=128 "
     "TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=8 WakeFrameStyle=6 "
     "MagicPacketStyle=2 WakeSlotTotal=8 WakeFrameDumpSize=128 PowerFeature23Style=2 "
     "PowerFeature23Enabled OffloadUsesCsrD3Bit7 CsrF1Bit7Wanted ShutdownPhyModeStyle=2 "
     "ProtocolOffloadStyle=2 EeeCapable EeePlusCapable AdvancedEeeSubfeatureCapable "
     "GreenEthernetV2Supported PhyResetOnAnRestart ExtMacWriteUnlock ExtMacCcTuneEnabled "
     "TxCfgBit7Src NewSendPath NewChipInterruptMask RxDescFormatSupported=2 HdsCapable "
     "SaveCtrlReg18 EfuseType=3 SignalSenseOnWait SignalInLinkStatus SleepAspmStep "
     "PhyPatchEnabled PhyPatchVersion=68 EepromI2cPossible EepromMacLayout2 IsGigabit "
     "PermAddrInExtMac PciConfigSaved PciConfigCheckEnabled DelayTxPollingDivider=4 EEE "
     "EEEPlus NumRssQueues=4 RssQueueCount=4 NumRfd=18 RxDescFormat=2 RxDescSize=32 "
     "TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 "
     "SavedQueueInterruptMask[1]=3 SavedQueueInterruptMask[2]=3 TxOptimizeThreshold=10 "
     "RxOptimizeThreshold=10 LowPowerFlag"},
    {43,
     "IsPciExpress HasF8Window PhyOcpDiagAllowed SleepMcuPatchCapable PhyOcpMode "
     "AspmControlEnabled SleepPcieStep PowerFeature20000Capable PowerFeature20000Enabled "
     "PllPowerDownSupported LineIntClearedFlags[0] SleepPhyStepB SleepPhyStepC L1L0sLT=23 "
     "MRRSize=5 TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported RSS DmaAddress64=D64 "
     "OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable "
     "LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 LsoV1IPv4 LsoV2IPv4 "
     "LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 "
     "UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 PPSW NumTcb=128 "
     "TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=16 WakeFrameStyle=7 "
     "MagicPacketStyle=2 WakeSlotTotal=16 WakeFrameDumpSize=256 ExtMac17ABit3Capable "
     "WakeEngineEnabled WakeCaptureStyle SelectiveSuspendStyle PowerFeature13Style "
     "PowerFeature23Style=2 PowerFeature23Enabled RegF2Bit3Capable OffloadUsesCsrD3Bit7 "
     "CsrF1Bit7Wanted GppswStyle L1Style=4 ProtocolOffloadStyle=4 EeeCapable EeePlusCapable "
     "AdvancedEeeSubfeatureCapable GreenEthernetV2Supported LinkUpQuirkA TxCfgBit7Src "
     "NewSendPath NewChipInterruptMask RxCfgExtraSelect=2 RxCfgExtraEnable "
     "RxDescFormatSupported=2 HdsCapable LateGenRxConfig SaveCtrlReg18 EfuseType=3 "
     "SignalSenseOnWait SignalInLinkStatus SleepAspmStep SleepMcuStep SleepPllStep "
     "PhyPatchEnabled PhyPatchVersion=66 EepromI2cPossible EepromMacLayout2 "
     "PcMakerOffloadCapable TeredoRsOffloadStyle=3 QnHwCapabilityValue=4 IsGigabit "
     "PermAddrInExtMac PciConfigSaved PciConfigCheckEnabled DelayTxPollingDivider=4 EEE "
     "EEEPlus NumRssQueues=4 RssQueueCount=4 NumRfd=18 RxDescFormat=2 RxDescSize=32 "
     "TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 "
     "SavedQueueInterruptMask[1]=3 SavedQueueInterruptMask[2]=3 TxOptimizeThreshold=10 "
     "RxOptimizeThreshold=10 LowPowerFlag"},
    {44,
     "IsPciExpress HasF8Window PhyOcpDiagAllowed SleepMcuPatchCapable PhyOcpMode "
     "AspmControlEnabled SleepPcieStep PowerFeature20000Capable PowerFeature20000Enabled "
     "PllPowerDownSupported SleepPhyStepB SleepPhyStepC L1L0sLT=23 MRRSize=5 TDBSize=7 "
     "ChipFamilyFlag MaxRssQueues=4 MsiSupported RSS DmaAddress64=D64 OffloadAttrSupported "
     "Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable LsoV1MaxSize=64000 "
     "LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 "
     "TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 "
     "UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 PPSW NumTcb=128 "
     "TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=16 WakeFrameStyle=7 "
     "MagicPacketStyle=2 WakeSlotTotal=16 WakeFrameDumpSize=256 ExtMac17ABit3Capable "
     "WakeEngineEnabled WakeCaptureStyle SelectiveSuspendStyle PowerFeature13Style "
     "PowerFeature23Style=2 PowerFeature23Enabled RegF2Bit3Capable OffloadUsesCsrD3Bit7 "
     "GppswStyle L1Style=4 ProtocolOffloadStyle=4 EeeCapable EeePlusCapable "
     "AdvancedEeeSubfeatureCapable GreenEthernetV2Supported LinkUpQuirkA TxCfgBit7Src "
     "NewSendPath NewChipInterruptMask RxCfgExtraSelect=2 RxCfgExtraEnable "
     "RxDescFormatSupported=2 HdsCapable LateGenRxConfig SaveCtrlReg18 EfuseType=3 "
     "SignalSenseOnWait SignalInLinkStatus SleepAspmStep SleepMcuStep SleepPllStep "
     "PhyPatchEnabled EepromI2cPossible EepromMacLayout2 IsGigabit PermAddrInExtMac "
     "PciConfigSaved PciConfigCheckEnabled DelayTxPollingDivider=4 EEE EEEPlus NumRssQueues=4 "
     "RssQueueCount=4 NumRfd=18 RxDescFormat=2 RxDescSize=32 TimerInterruptMask=0x4000 "
     "SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 SavedQueueInterruptMask[1]=3 "
     "SavedQueueInterruptMask[2]=3 TxOptimizeThreshold=10 RxOptimizeThreshold=10 LowPowerFlag"},
    {45,
     "IsPciExpress HasF8Window PhyOcpDiagAllowed SleepMcuPatchCapable PhyOcpMode "
     "AspmControlEnabled SleepPcieStep PowerFeature20000Capable PllPowerDownSupported "
     "SleepPhyStepB L1L0sLT=23 MRRSize=5 TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported "
     "RSS DmaAddress64=D64 OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable "
     "TcpOptionsCapable LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 "
     "LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 "
     "UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 "
     "PPSW NumTcb=128 TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=16 "
     "WakeFrameStyle=7 MagicPacketStyle=2 WakeSlotTotal=16 WakeFrameDumpSize=256 "
     "ExtMac17ABit3Capable WakeEngineEnabled WakeCaptureStyle PowerFeature13Style "
     "PowerFeature23Style=2 PowerFeature23Enabled PowerFeature12Style RegF2Bit3Capable "
     "OffloadUsesCsrD3Bit7 CsrF1Bit7Wanted GppswStyle L1Style ProtocolOffloadStyle=4 "
     "EeeCapable EeePlusCapable AdvancedEeeSubfeatureCapable AdvancedEeeExtra "
     "GreenEthernetV2Supported MacOcpSetMode=2 TxCfgBit7Src NewSendPath NewChipInterruptMask "
     "RxCfgExtraSelect=2 RxCfgExtraEnable RxDescFormatSupported=2 HdsCapable LateGenRxConfig "
     "SaveCtrlReg18 EfuseType=3 SignalSenseOnWait SignalInLinkStatus SleepAspmStep "
     "SleepMcuStep PhyPatchEnabled EepromI2cPossible EepromMacLayout2 IsGigabit "
     "PermAddrInExtMac PciConfigSaved PciConfigCheckEnabled DelayTxPollingDivider=4 EEE "
     "EEEPlus NumRssQueues=4 RssQueueCount=4 NumRfd=18 RxDescFormat=2 RxDescSize=32 "
     "TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 "
     "SavedQueueInterruptMask[1]=3 SavedQueueInterruptMask[2]=3 TxOptimizeThreshold=10 "
     "RxOptimizeThreshold=10 LowPowerFlag"},
    {46,
     "IsPciExpress HasF8Window PhyOcpDiagAllowed SleepMcuPatchCapable PhyOcpMode "
     "PhyPowerSave100Capable LedEeeViaPhyOcp AspmControlEnabled SleepPcieStep "
     "PowerFeature20000Capable PllPowerDownSupported LineIntClearedFlags[0] L1L0sLT=23 "
     "MRRSize=5 TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported RSS DmaAddress64=D64 "
     "OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable "
     "LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 LsoV1IPv4 LsoV2IPv4 "
     "LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 "
     "UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 PPSW NumTcb=128 "
     "TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=16 WakeFrameStyle=7 "
     "MagicPacketStyle=2 WakeSlotTotal=16 WakeFrameDumpSize=256 ExtMac17ABit3Capable "
     "WakeEngineEnabled WakeCaptureStyle=2 WakeCaptureSupported LinkWakeStyle=2 "
     "SelectiveSuspendStyle PowerFeature13Style PowerFeature23Style=2 PowerFeature23Enabled "
     "PowerFeature12Style RegF2Bit3Capable OffloadUsesCsrD3Bit7 CsrF1Bit7Wanted GppswStyle "
     "L1Style=4 ProtocolOffloadStyle=4 EeeCapable EeePlusCapable AdvancedEeeSubfeatureCapable "
     "AdvancedEeeStyle AdvancedEeeExtra GreenEthernetV2Supported MacOcpSetMode=2 TxCfgBit7Src "
     "NewSendPath NewChipInterruptMask RxCfgExtraSelect=2 RxCfgExtraEnable "
     "RxDescFormatSupported=2 HdsCapable LateGenRxConfig SaveCtrlReg18 EfuseType=3 "
     "SignalSenseOnWait SignalInLinkStatus SleepAspmStep SleepMcuStep SleepPllStep "
     "PhyPatchEnabled PhyPatchVersion EepromI2cPossible EepromMacLayout2 PcMakerOffloadCapable "
     "TeredoRsOffloadStyle=4 QnHwCapabilityValue=4 IsGigabit PermAddrInExtMac PciConfigSaved "
     "PciConfigCheckEnabled DelayTxPollingDivider=4 EEE EEEPlus NumRssQueues=4 RssQueueCount=4 "
     "NumRfd=18 RxDescFormat=2 RxDescSize=32 TimerInterruptMask=0x4000 "
     "SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 SavedQueueInterruptMask[1]=3 "
     "SavedQueueInterruptMask[2]=3 TxOptimizeThreshold=10 RxOptimizeThreshold=10 LowPowerFlag"},
    {47,
     "IsPciExpress SleepPcieStep PllPowerDownSupported L1L0sLT=39 MRRSize=5 TDBSize=7 "
     "MaxRssQueues=2 MsiSupported RSS DmaAddress64=D64 OffloadAttrSupported LsoV1Capable "
     "Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable LsoV1MaxSize=64000 "
     "LsoV2Ipv4MaxSize=16000 LsoV2Ipv6MaxSize=16000 MTXCSZ=64500 SwLsoV1 SwChecksumIpOptions "
     "LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 "
     "UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 PPSW "
     "NumTcb=128 TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=8 "
     "WakeFrameStyle=3 MagicPacketStyle WakeSlotTotal=8 WakeFrameDumpSize=128 "
     "GreenEthernetSupported RxDescFormatSupported SaveCtrlReg18 SignalSenseOnWait "
     "SignalInLinkStatus AsfRegsPresent OobRxSniffing AsfRegsB AsfRegsC OobForceRxChecksum "
     "RestoreCtrlReg18 AsfFlagCapture OobRequireReady OobKeepsLinkSpeed IsGigabit "
     "PciConfigSaved PciConfigCheckEnabled DelayTxPollingDivider=8 NumRssQueues=2 "
     "RssQueueCount=2 NumRfd=32 RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 "
     "SavedInterruptMask=0x0195 SavedQueueInterruptMask[0]=3 TxOptimizeThreshold=100 "
     "RxOptimizeThreshold=100 PhyPatchSkip"},
    {48,
     "IsPciExpress SleepPcieStep PllPowerDownSupported L1L0sLT=39 MRRSize=5 TDBSize=7 "
     "MaxRssQueues=2 MsiSupported RSS DmaAddress64=D64 OffloadAttrSupported LsoV1Capable "
     "Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable LsoV1MaxSize=64000 "
     "LsoV2Ipv4MaxSize=16000 LsoV2Ipv6MaxSize=16000 MTXCSZ=64500 SwLsoV1 SwChecksumIpOptions "
     "LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 "
     "UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 "
     "PPSW NumTcb=128 TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=8 "
     "WakeFrameStyle=3 MagicPacketStyle WakeSlotTotal=8 WakeFrameDumpSize=128 "
     "GreenEthernetSupported NewChipInterruptMask RxDescFormatSupported SaveCtrlReg18 "
     "SignalSenseOnWait SignalInLinkStatus AsfRegsPresent OobRxSniffing AsfRegsB AsfRegsC "
     "OobForceRxChecksum RestoreCtrlReg18 AsfFlagCapture OobRequireReady OobKeepsLinkSpeed "
     "IsGigabit PciConfigSaved PciConfigCheckEnabled DelayTxPollingDivider=8 NumRssQueues=2 "
     "RssQueueCount=2 NumRfd=32 RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 "
     "SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 TxOptimizeThreshold=100 "
     "RxOptimizeThreshold=100 PhyPatchSkip"},
    {49,
     "IsPciExpress SleepPcieStep PllPowerDownSupported L1L0sLT=39 MRRSize=5 TDBSize=7 "
     "MaxRssQueues=2 MsiSupported RSS DmaAddress64=D64 OffloadAttrSupported LsoV1Capable "
     "Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable LsoV1MaxSize=64000 "
     "LsoV2Ipv4MaxSize=16000 LsoV2Ipv6MaxSize=16000 MTXCSZ=64500 SwLsoV1 SwChecksumIpOptions "
     "LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 "
     "UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 "
     "PPSW NumTcb=128 TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=8 "
     "WakeFrameStyle=3 MagicPacketStyle WakeSlotTotal=8 WakeFrameDumpSize=128 "
     "GreenEthernetSupported NewChipInterruptMask RxDescFormatSupported SaveCtrlReg18 "
     "SignalSenseOnWait SignalInLinkStatus AsfRegsPresent AsfExtraRegs OobRxSniffing AsfRegsB "
     "AsfRegsC OobForceRxChecksum RestoreCtrlReg18 AsfFlagCapture OobRequireReady "
     "OobKeepsLinkSpeed IsGigabit PciConfigSaved PciConfigCheckEnabled DelayTxPollingDivider=8 "
     "NumRssQueues=2 RssQueueCount=2 NumRfd=32 RxDescFormat RxDescSize=16 "
     "TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 "
     "TxOptimizeThreshold=100 RxOptimizeThreshold=100 PhyPatchSkip"},
    {50,
     "IsPciExpress SleepPcieStep PllPowerDownSupported L1L0sLT=39 MRRSize=5 TDBSize=7 "
     "MaxRssQueues=2 MsiSupported RSS DmaAddress64=D64 OffloadAttrSupported LsoV1Capable "
     "Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable LsoV1MaxSize=64000 "
     "LsoV2Ipv4MaxSize=16000 LsoV2Ipv6MaxSize=16000 MTXCSZ=64500 SwLsoV1 SwChecksumIpOptions "
     "LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 "
     "UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 "
     "PPSW NumTcb=128 TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=8 "
     "WakeFrameStyle=3 MagicPacketStyle WakeSlotTotal=8 WakeFrameDumpSize=128 "
     "GreenEthernetSupported NewChipInterruptMask RxDescFormatSupported SaveCtrlReg18 "
     "SignalSenseOnWait SignalInLinkStatus AsfRegsPresent AsfExtraRegs OobRxSniffing AsfRegsB "
     "AsfRegsC OobForceRxChecksum RestoreCtrlReg18 AsfFlagCapture OobRequireReady "
     "OobKeepsLinkSpeed IsGigabit PciConfigSaved PciConfigCheckEnabled DelayTxPollingDivider=8 "
     "NumRssQueues=2 RssQueueCount=2 NumRfd=32 RxDescFormat RxDescSize=16 "
     "TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 "
     "TxOptimizeThreshold=100 RxOptimizeThreshold=100 PhyPatchSkip"},
    {51,
     "IsPciExpress HasF8Window DashType PciConfigViaChip SleepPcieStep PllPowerDownSupported "
     "L1L0sLT=23 MRRSize=5 TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported RSS "
     "DmaAddress64=D64 OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable "
     "TcpOptionsCapable LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 "
     "LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 "
     "UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 "
     "PPSW NumTcb=128 TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=8 "
     "WakeFrameStyle=3 MagicPacketStyle WakeSlotTotal=8 WakeFrameDumpSize=128 NewSendPath "
     "NewChipInterruptMask RxDescFormatSupported SaveCtrlReg18 EfuseType SignalSenseOnWait "
     "SignalInLinkStatus PhyReg16Quirk RxRecoveryQuirk DashOcpKick DashOcpMethod "
     "DashFwSemaphoreCapable DashUseFwSemaphore PhyPatchEnabled IsGigabit PciConfigSaved "
     "PciConfigCheckEnabled DelayTxPollingDivider=4 NumRssQueues=4 RssQueueCount=4 NumRfd=18 "
     "RxDescFormat RxDescSize=16 TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 "
     "SavedQueueInterruptMask[0]=3 SavedQueueInterruptMask[1]=3 SavedQueueInterruptMask[2]=3 "
     "TxOptimizeThreshold=100 RxOptimizeThreshold=100 LowPowerFlag"},
    {52,
     "IsPciExpress HasF8Window DashType PciConfigViaChip SleepPcieStep PllPowerDownSupported "
     "L1L0sLT=23 MRRSize=5 TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported RSS "
     "DmaAddress64=D64 OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable "
     "TcpOptionsCapable LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 "
     "LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 "
     "UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 "
     "PPSW NumTcb=128 TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=8 "
     "WakeFrameStyle=3 MagicPacketStyle WakeSlotTotal=8 WakeFrameDumpSize=128 NewSendPath "
     "NewChipInterruptMask RxDescFormatSupported SaveCtrlReg18 EfuseType SignalSenseOnWait "
     "SignalInLinkStatus RxRecoveryQuirk DashOcpMethod DashFwSemaphoreCapable "
     "DashUseFwSemaphore PhyPatchEnabled IsGigabit PciConfigSaved PciConfigCheckEnabled "
     "DelayTxPollingDivider=4 NumRssQueues=4 RssQueueCount=4 NumRfd=18 RxDescFormat "
     "RxDescSize=16 TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 "
     "SavedQueueInterruptMask[0]=3 SavedQueueInterruptMask[1]=3 SavedQueueInterruptMask[2]=3 "
     "TxOptimizeThreshold=100 RxOptimizeThreshold=100 LowPowerFlag"},
    {53,
     "IsPciExpress HasF8Window DashType PciConfigViaChip SleepPcieStep PllPowerDownSupported "
     "L1L0sLT=23 MRRSize=5 TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported RSS "
     "DmaAddress64=D64 OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable "
     "TcpOptionsCapable LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 "
     "LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 "
     "UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 "
     "PPSW NumTcb=128 TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=8 "
     "WakeFrameStyle=3 MagicPacketStyle WakeSlotTotal=8 WakeFrameDumpSize=128 NewSendPath "
     "NewChipInterruptMask RxDescFormatSupported SaveCtrlReg18 EfuseType SignalSenseOnWait "
     "SignalInLinkStatus RxRecoveryQuirk DashOcpMethod DashFwSemaphoreCapable "
     "DashUseFwSemaphore PhyPatchEnabled IsGigabit PciConfigSaved PciConfigCheckEnabled "
     "DelayTxPollingDivider=4 NumRssQueues=4 RssQueueCount=4 NumRfd=18 RxDescFormat "
     "RxDescSize=16 TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 "
     "SavedQueueInterruptMask[0]=3 SavedQueueInterruptMask[1]=3 SavedQueueInterruptMask[2]=3 "
     "TxOptimizeThreshold=100 RxOptimizeThreshold=100 LowPowerFlag"},
    {54,
     "IsPciExpress HasF8Window DashType PciConfigViaChip SleepPcieStep PllPowerDownSupported "
     "L1L0sLT=23 MRRSize=5 TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported RSS "
     "DmaAddress64=D64 OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable "
     "TcpOptionsCapable LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 "
     "LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 "
     "UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 "
     "PPSW NumTcb=128 TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=8 "
     "WakeFrameStyle=3 MagicPacketStyle WakeSlotTotal=8 WakeFrameDumpSize=128 NewSendPath "
     "NewChipInterruptMask RxDescFormatSupported SaveCtrlReg18 EfuseType SignalSenseOnWait "
     "SignalInLinkStatus DashOcpMethod DashFwSemaphoreCapable DashUseFwSemaphore "
     "PhyPatchEnabled IsGigabit PciConfigSaved PciConfigCheckEnabled DelayTxPollingDivider=4 "
     "NumRssQueues=4 RssQueueCount=4 NumRfd=18 RxDescFormat RxDescSize=16 "
     "TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 "
     "SavedQueueInterruptMask[1]=3 SavedQueueInterruptMask[2]=3 TxOptimizeThreshold=100 "
     "RxOptimizeThreshold=100 LowPowerFlag"},
    {55,
     "IsPciExpress HasF8Window PhyOcpDiagAllowed SleepMcuPatchCapable DashType=2 PhyOcpMode "
     "PciConfigViaChip ComboCfgFunction=2 AspmControlEnabled SleepPcieStep "
     "PllPowerDownSupported LineIntClearedFlags[0] SleepPhyStepB L1L0sLT=23 MRRSize=5 "
     "TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported RSS DmaAddress64=D64 "
     "OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable "
     "LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 LsoV1IPv4 LsoV2IPv4 "
     "LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 "
     "UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 PPSW NumTcb=128 "
     "TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=32 WakeFrameStyle=8 "
     "MagicPacketStyle=2 WakeSlotTotal=32 WakeFrameDumpSize=512 ExtMac17ABit3Capable=2 "
     "WakeEngineEnabled WakeCaptureStyle SelectiveSuspendStyle PowerFeature13Style "
     "PowerFeature23Style=2 PowerFeature23Enabled RegF2Bit3Capable OffloadUsesCsrD3Bit7 "
     "CsrF1Bit7Wanted L1Style=2 ProtocolOffloadStyle=4 EeeCapable EeePlusCapable "
     "AdvancedEeeSubfeatureCapable OobSemaphoreNeeded GreenEthernetV2Supported TxCfgBit7Src "
     "NewSendPath NewChipInterruptMask RxCfgExtraSelect=2 RxCfgExtraEnable "
     "RxDescFormatSupported=2 HdsCapable LateGenRxConfig SaveCtrlReg18 EfuseType=3 "
     "SignalSenseOnWait SignalInLinkStatus SleepAspmStep DashOcpMethod=2 "
     "DashFwSemaphoreCapable DashUseFwSemaphore PhyPatchEnabled PhyPatchVersion=21 IsGigabit "
     "PermAddrInExtMac PciConfigSaved PciConfigCheckEnabled DelayTxPollingDivider=4 EEE "
     "EEEPlus NumRssQueues=4 RssQueueCount=4 NumRfd=18 RxDescFormat=2 RxDescSize=32 "
     "TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 "
     "SavedQueueInterruptMask[1]=3 SavedQueueInterruptMask[2]=3 TxOptimizeThreshold=10 "
     "RxOptimizeThreshold=10 LowPowerFlag"},
    {56,
     "IsPciExpress HasF8Window PhyOcpDiagAllowed SleepMcuPatchCapable DashType=2 PhyOcpMode "
     "PhyPowerSave100Capable LedEeeViaPhyOcp PciConfigViaChip ComboCfgFunction=2 "
     "AspmControlEnabled SleepPcieStep PllPowerDownSupported LineIntClearedFlags[0] L1L0sLT=23 "
     "MRRSize=5 TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported RSS DmaAddress64=D64 "
     "OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable "
     "LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 LsoV1IPv4 LsoV2IPv4 "
     "LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 "
     "UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 PPSW NumTcb=128 "
     "TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=32 WakeFrameStyle=8 "
     "MagicPacketStyle=2 WakeSlotTotal=32 WakeFrameDumpSize=512 ExtMac17ABit3Capable=2 "
     "WakeEngineEnabled WakeCaptureStyle SelectiveSuspendStyle PowerFeature13Style "
     "PowerFeature23Style=2 PowerFeature23Enabled PowerFeature12Style RegF2Bit3Capable "
     "OffloadUsesCsrD3Bit7 CsrF1Bit7Wanted L1Style=4 ProtocolOffloadStyle=4 EeeCapable "
     "EeePlusCapable AdvancedEeeSubfeatureCapable AdvancedEeeStyle=3 OobSemaphoreNeeded "
     "GreenEthernetV2Supported LinkUpQuirkA TxCfgBit7Src NewSendPath NewChipInterruptMask "
     "RxCfgExtraSelect=2 RxCfgExtraEnable RxDescFormatSupported=2 HdsCapable LateGenRxConfig "
     "SaveCtrlReg18 EfuseType=3 SignalSenseOnWait SignalInLinkStatus SleepAspmStep "
     "SleepMcuStep DashOcpMethod=2 DashFwSemaphoreCapable DashUseFwSemaphore PhyPatchEnabled "
     "PhyPatchVersion=21 IsGigabit PermAddrInExtMac PciConfigSaved PciConfigCheckEnabled "
     "DelayTxPollingDivider=4 EEE EEEPlus NumRssQueues=4 RssQueueCount=4 NumRfd=18 "
     "RxDescFormat=2 RxDescSize=32 TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 "
     "SavedQueueInterruptMask[0]=3 SavedQueueInterruptMask[1]=3 SavedQueueInterruptMask[2]=3 "
     "TxOptimizeThreshold=10 RxOptimizeThreshold=10 LowPowerFlag"},
    {57,
     "IsPciExpress HasF8Window PhyOcpDiagAllowed SleepMcuPatchCapable DashType=2 PhyOcpMode "
     "PhyPowerSave100Capable LedEeeViaPhyOcp PciConfigViaChip ComboCfgFunction=2 "
     "AspmControlEnabled SleepPcieStep PllPowerDownSupported L1L0sLT=23 MRRSize=5 TDBSize=7 "
     "ChipFamilyFlag MaxRssQueues=4 MsiSupported RSS DmaAddress64=D64 OffloadAttrSupported "
     "Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable LsoV1MaxSize=64000 "
     "LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 "
     "TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 "
     "UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 PPSW NumTcb=128 "
     "TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=32 WakeFrameStyle=8 "
     "MagicPacketStyle=2 WakeSlotTotal=32 WakeFrameDumpSize=512 ExtMac17ABit3Capable=2 "
     "WakeEngineEnabled WakeCaptureStyle=2 WakeCaptureSupported LinkWakeStyle=3 "
     "SelectiveSuspendStyle PowerFeature13Style PowerFeature23Style=2 PowerFeature23Enabled "
     "PowerFeature12Style RegF2Bit3Capable OffloadUsesCsrD3Bit7 CsrF1Bit7Wanted L1Style=4 "
     "ProtocolOffloadStyle=4 EeeCapable EeePlusCapable AdvancedEeeSubfeatureCapable "
     "AdvancedEeeStyle=3 OobSemaphoreNeeded GreenEthernetV2Supported LinkUpQuirkA TxCfgBit7Src "
     "NewSendPath NewChipInterruptMask RxCfgExtraSelect=2 RxCfgExtraEnable "
     "RxDescFormatSupported=2 HdsCapable LateGenRxConfig SaveCtrlReg18 EfuseType=3 "
     "SignalSenseOnWait SignalInLinkStatus SleepAspmStep SleepMcuStep SleepPllStep "
     "DashOcpMethod=2 DashFwSemaphoreCapable DashUseFwSemaphore PhyPatchEnabled "
     "PhyPatchVersion=21 TeredoRsOffloadStyle=4 IsGigabit PermAddrInExtMac PciConfigSaved "
     "PciConfigCheckEnabled DelayTxPollingDivider=4 EEE EEEPlus NumRssQueues=4 RssQueueCount=4 "
     "NumRfd=18 RxDescFormat=2 RxDescSize=32 TimerInterruptMask=0x4000 "
     "SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 SavedQueueInterruptMask[1]=3 "
     "SavedQueueInterruptMask[2]=3 TxOptimizeThreshold=10 RxOptimizeThreshold=10 LowPowerFlag"},
    {58,
     "IsPciExpress HasF8Window PciConfigViaChip ComboCfgFunction AspmControlEnabled "
     "SleepPcieStep PowerFeature20000Capable PowerFeature20000Enabled ComboType "
     "ComboPciConfigStyle ComboActive PllPowerDownSupported LineIntClearedFlags[0] L1L0sLT=39 "
     "MRRSize=5 TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported RSS DmaAddress64=D64 "
     "OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable "
     "LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 LsoV1IPv4 LsoV2IPv4 "
     "LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 "
     "UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 PPSW NumTcb=128 "
     "TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=8 WakeFrameStyle=6 "
     "MagicPacketStyle=2 WakeSlotTotal=8 WakeFrameDumpSize=128 OffloadUsesCsrD3Bit7 "
     "CsrF1Bit7Wanted ShutdownPhyModeStyle=2 ProtocolOffloadStyle=2 EeeCapable EeePlusCapable "
     "AdvancedEeeSubfeatureCapable GreenEthernetV2Supported PhyResetOnAnRestart "
     "ExtMacWriteUnlock ExtMacCcTuneEnabled TxCfgBit7Src NewSendPath NewChipInterruptMask "
     "RxDescFormatSupported=2 HdsCapable SaveCtrlReg18 EfuseType=3 SignalSenseOnWait "
     "SignalInLinkStatus SleepAspmStep PhyPatchEnabled PhyPatchVersion=68 EepromI2cPossible "
     "EepromMacLayout2 IsGigabit PermAddrInExtMac PciConfigSaved PciConfigCheckEnabled "
     "DelayTxPollingDivider=4 EEE EEEPlus EeePlusBlocked NumRssQueues=4 RssQueueCount=4 "
     "NumRfd=18 RxDescFormat=2 RxDescSize=32 TimerInterruptMask=0x4000 "
     "SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 SavedQueueInterruptMask[1]=3 "
     "SavedQueueInterruptMask[2]=3 TxOptimizeThreshold=10 RxOptimizeThreshold=10 LowPowerFlag"},
    {59,
     "IsPciExpress HasF8Window PhyOcpDiagAllowed SleepMcuPatchCapable PhyOcpMode "
     "PhyPowerSave100Capable LedEeeViaPhyOcp PciConfigViaChip ComboCfgFunction=3 "
     "AspmControlEnabled SleepPcieStep PowerFeature20000Capable ComboType=2 "
     "ComboPciConfigStyle=2 ComboActive PllPowerDownSupported LineIntClearedFlags[0] "
     "L1L0sLT=23 MRRSize=5 TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported RSS "
     "DmaAddress64=D64 OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable "
     "TcpOptionsCapable LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 "
     "LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 "
     "UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 "
     "PPSW NumTcb=128 TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=16 "
     "WakeFrameStyle=7 MagicPacketStyle=2 WakeSlotTotal=16 WakeFrameDumpSize=256 "
     "ExtMac17ABit3Capable WakeEngineEnabled WakeCaptureStyle=2 WakeCaptureSupported "
     "LinkWakeStyle=2 SelectiveSuspendStyle PowerFeature13Style=2 PowerFeature23Style=2 "
     "PowerFeature23Enabled PowerFeature12Style=2 RegF2Bit3Capable OffloadUsesCsrD3Bit7 "
     "CsrF1Bit7Wanted GppswStyle L1Style=3 ProtocolOffloadStyle=4 EeeCapable EeePlusCapable "
     "AdvancedEeeSubfeatureCapable AdvancedEeeStyle=2 AdvancedEeeExtra "
     "GreenEthernetV2Supported TxCfgBit7Src NewSendPath NewChipInterruptMask "
     "RxCfgExtraSelect=2 RxCfgExtraEnable RxDescFormatSupported=2 HdsCapable LateGenRxConfig "
     "SaveCtrlReg18 EfuseType=3 SignalSenseOnWait SignalInLinkStatus SleepAspmStep "
     "SleepMcuStep SleepPllStep PhyPatchEnabled PhyPatchVersion=18 EepromI2cPossible "
     "EepromMacLayout2 PcMakerOffloadCapable TeredoRsOffloadStyle=4 QnHwCapabilityValue=4 "
     "IsGigabit PermAddrInExtMac PciConfigSaved PciConfigCheckEnabled DelayTxPollingDivider=4 "
     "EEE EEEPlus NumRssQueues=4 RssQueueCount=4 NumRfd=18 RxDescFormat=2 RxDescSize=32 "
     "TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 "
     "SavedQueueInterruptMask[1]=3 SavedQueueInterruptMask[2]=3 TxOptimizeThreshold=10 "
     "RxOptimizeThreshold=10 LowPowerFlag"},
    {60,
     "IsPciExpress HasF8Window PciConfigViaChip ComboCfgFunction AspmControlEnabled "
     "AspmStartStopStep SleepPcieStep ComboPciConfigStyle ComboActive PllPowerDownSupported "
     "LineIntClearedFlags[0] L1L0sLT=39 MRRSize=5 TDBSize=7 ChipFamilyFlag MaxRssQueues=4 "
     "MsiSupported RSS DmaAddress64=D64 OffloadAttrSupported Ipv6ChecksumCapable "
     "IpOptionsCapable TcpOptionsCapable LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 "
     "LsoV2Ipv6MaxSize=64000 LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 "
     "TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 "
     "IPChecksumOffloadIPv4=3 PPSW NumTcb=128 TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 "
     "WakePatternSlotCount=8 WakeFrameStyle=6 MagicPacketStyle=2 WakeSlotTotal=8 "
     "WakeFrameDumpSize=128 OffloadUsesCsrD3Bit7 CsrF1Bit7Wanted ShutdownPhyModeStyle=3 "
     "ProtocolOffloadStyle=2 EeeCapable EeePlusCapable AdvancedEeeSubfeatureCapable "
     "AnRestartGuard ExtMacWriteUnlock TxCfgBit7Src NewSendPath NewChipInterruptMask RxExtra4 "
     "AcceptErrorFramesChip AcceptErrorFrames RxDescFormatSupported=2 SaveCtrlReg18 "
     "EfuseType=3 SignalSenseOnWait SignalInLinkStatus SleepAspmStep PhyLoopbackRecovery "
     "PhyPatchEnabled EepromMacLayout2 PermAddrInExtMac PciConfigSaved PciConfigCheckEnabled "
     "DelayTxPollingDivider=4 EEE EEEPlus EeePlusBlocked NumRssQueues=4 RssQueueCount=4 "
     "NumRfd=18 RxDescFormat=2 RxDescSize=32 TimerInterruptMask=0x4000 "
     "SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 SavedQueueInterruptMask[1]=3 "
     "SavedQueueInterruptMask[2]=3 TxOptimizeThreshold=10 RxOptimizeThreshold=10 LowPowerFlag"},
    {61,
     "IsPciExpress HasF8Window PhyOcpDiagAllowed SleepMcuPatchCapable PhyOcpMode "
     "PhyPowerSave100Capable LedEeeViaPhyOcp AspmControlEnabled SleepPcieStep "
     "PowerFeature20000Capable PowerFeature20000Enabled PllPowerDownSupported L1L0sLT=23 "
     "MRRSize=5 TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported RSS DmaAddress64=D64 "
     "OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable "
     "LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 LsoV1IPv4 LsoV2IPv4 "
     "LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 "
     "UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 PPSW NumTcb=128 "
     "TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=32 WakeFrameStyle=9 "
     "MagicPacketStyle=2 WakeSlotTotal=32 WakeFrameDumpSize=512 ExtMac17ABit3Capable=2 "
     "WakeEngineEnabled WakeCaptureStyle=2 WakeCaptureSupported LinkWakeStyle=4 "
     "SelectiveSuspendStyle=2 PowerFeature13Style PowerFeature23Style=2 PowerFeature23Enabled "
     "PowerFeature12Style OcpD400FeatureCapable PowerFeature14Capable AipsCapable "
     "GigaLiteCapable HwOptionV2=0x2000 RegF2Bit3Capable OffloadUsesCsrD3Bit7 CsrF1Bit7Wanted "
     "GppswStyle=2 PhyDownClearD0Bit6 L1Style=6 ProtocolOffloadStyle=4 EeeCapable "
     "EeePlusCapable AdvancedEeeSubfeatureCapable AdvancedEeeStyle=4 AdvancedEeeExtra "
     "GreenEthernetV2Supported MacOcpSetMode TxCfgBit7Src NewSendPath NewChipInterruptMask "
     "RxCfgExtraSelect=2 RxCfgExtraEnable RxDescFormatSupported=2 LateGenRxConfig "
     "SaveCtrlReg18 EfuseType=3 SignalSenseOnWait SignalInLinkStatus SleepAspmStep "
     "SleepPllStep MacOcpD412Valid MacOcpD412Value=4000 PhyPatchEnabled PhyPatchVersion=24 "
     "EepromI2cPossible EepromMacLayout2 PcMakerOffloadCapable ZlkOffloadStyle=4 "
     "TeredoRsOffloadStyle=5 QnHwCapabilityValue=12 IsGigabit PermAddrInExtMac PciConfigSaved "
     "PciConfigCheckEnabled DelayTxPollingDivider=4 EEE EEEPlus NumRssQueues=4 RssQueueCount=4 "
     "NumRfd=18 RxDescFormat=2 RxDescSize=32 TimerInterruptMask=0x4000 "
     "SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 SavedQueueInterruptMask[1]=3 "
     "SavedQueueInterruptMask[2]=3 TxOptimizeThreshold=10 RxOptimizeThreshold=10 LowPowerFlag"},
    {62,
     "IsPciExpress HasF8Window PhyOcpDiagAllowed SleepMcuPatchCapable PhyOcpMode "
     "PhyPowerSave100Capable LedEeeViaPhyOcp AspmControlEnabled SleepPcieStep "
     "PowerFeature20000Capable PowerFeature20000Enabled PllPowerDownSupported L1L0sLT=23 "
     "MRRSize=5 TDBSize=7 ChipFamilyFlag MaxRssQueues=4 MsiSupported RSS DmaAddress64=D64 "
     "OffloadAttrSupported Ipv6ChecksumCapable IpOptionsCapable TcpOptionsCapable "
     "LsoV1MaxSize=64000 LsoV2Ipv4MaxSize=64000 LsoV2Ipv6MaxSize=64000 LsoV1IPv4 LsoV2IPv4 "
     "LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 "
     "UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 PPSW NumTcb=128 "
     "TxDescPerTcb=64 NumTxDesc=8192 NumTxDescHPQ=512 WakePatternSlotCount=32 WakeFrameStyle=9 "
     "MagicPacketStyle=2 WakeSlotTotal=32 WakeFrameDumpSize=512 ExtMac17ABit3Capable=2 "
     "WakeEngineEnabled WakeCaptureStyle=2 WakeCaptureSupported LinkWakeStyle=4 "
     "SelectiveSuspendStyle=2 PowerFeature13Style PowerFeature23Style=2 PowerFeature23Enabled "
     "PowerFeature12Style OcpD400FeatureCapable PowerFeature14Capable AipsCapable "
     "GigaLiteCapable HwOptionV2=0x2000 RegF2Bit3Capable OffloadUsesCsrD3Bit7 CsrF1Bit7Wanted "
     "GppswStyle=2 PhyDownClearD0Bit6 L1Style=6 ProtocolOffloadStyle=4 EeeCapable "
     "EeePlusCapable AdvancedEeeSubfeatureCapable AdvancedEeeStyle=4 AdvancedEeeExtra "
     "GreenEthernetV2Supported MacOcpSetMode TxCfgBit7Src NewSendPath NewChipInterruptMask "
     "RxCfgExtraSelect=2 RxCfgExtraEnable RxDescFormatSupported=2 LateGenRxConfig "
     "SaveCtrlReg18 EfuseType=3 SignalSenseOnWait SignalInLinkStatus SleepAspmStep "
     "SleepPllStep PhyTuneValid PhyTuneValue=0x091C MacOcpD412Valid MacOcpD412Value=4000 "
     "PhyPatchEnabled PhyPatchVersion=24 EepromI2cPossible EepromMacLayout2 "
     "PcMakerOffloadCapable ZlkOffloadStyle=4 TeredoRsOffloadStyle=5 QnHwCapabilityValue=12 "
     "IsGigabit PermAddrInExtMac PciConfigSaved PciConfigCheckEnabled DelayTxPollingDivider=4 "
     "EEE EEEPlus NumRssQueues=4 RssQueueCount=4 NumRfd=18 RxDescFormat=2 RxDescSize=32 "
     "TimerInterruptMask=0x4000 SavedInterruptMask=0x0115 SavedQueueInterruptMask[0]=3 "
     "SavedQueueInterruptMask[1]=3 SavedQueueInterruptMask[2]=3 TxOptimizeThreshold=10 "
     "RxOptimizeThreshold=10 LowPowerFlag"},
};

// The fields that the frame size can move, and a few beside them. Ipv6ChecksumCapable and
// IpOptionsCapable stand in no row of this run, so they must read 0 on every chip, although the
// standard-frame run expects both from chip 14 upwards. That pair is how the run proves that a
// capability itself is withdrawn and not just the setting that uses it. Fields driven by settings
// this run does not make, such as EEE or RSS, are left out.
const char* const kRunBColumns =
    "JumboPacket LsoV1Capable Ipv6ChecksumCapable IpOptionsCapable LsoV1IPv4 LsoV2IPv4 "
    "LsoV2IPv6 TCPChecksumOffloadIPv4 TCPChecksumOffloadIPv6 UDPChecksumOffloadIPv4 "
    "UDPChecksumOffloadIPv6 IPChecksumOffloadIPv4 FlowControl ENPWMode MRRSize MaxFrameSize";
// Every chip of this run:
const char* const kRunBCommon =
    "";
// JumboPacket is the size left after the chip's own limit is applied to the 9216 asked for. Above
// 1514 the expected MaxFrameSize is 4 less, as in 7168 and 7164; at 1514 the two are equal. The
// rows with a larger size have no LSO fields and their checksum settings drop from 3 to 2. Chips
// 12 and 13 are held at 1514 and keep theirs. FlowControl cannot be copied from the other run:
// chip 7 has it there and not here, chip 26 has it here and not there.
const ChipRow kRunB[] = {
    {0,
     "JumboPacket=1514 FlowControl=3 ENPWMode MaxFrameSize=1514"},
    {2,
     "JumboPacket=7168 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MaxFrameSize=7164"},
    {3,
     "JumboPacket=7168 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MaxFrameSize=7164"},
    {4,
     "JumboPacket=7168 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MaxFrameSize=7164"},
    {5,
     "JumboPacket=7168 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MaxFrameSize=7164"},
    {6,
     "JumboPacket=7168 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MaxFrameSize=7164"},
    {7,
     "JumboPacket=4096 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 ENPWMode "
     "MRRSize=2 MaxFrameSize=4092"},
    {8,
     "JumboPacket=4096 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 ENPWMode "
     "MRRSize=2 MaxFrameSize=4092"},
    {9,
     "JumboPacket=4096 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 ENPWMode "
     "MRRSize=2 MaxFrameSize=4092"},
    {10,
     "JumboPacket=4096 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 ENPWMode "
     "MRRSize=2 MaxFrameSize=4092"},
    {11,
     "JumboPacket=4096 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 ENPWMode "
     "MRRSize=2 MaxFrameSize=4092"},
    {12,
     "JumboPacket=1514 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 TCPChecksumOffloadIPv6=3 "
     "UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 IPChecksumOffloadIPv4=3 FlowControl=3 "
     "MaxFrameSize=1514"},
    {13,
     "JumboPacket=1514 LsoV1Capable LsoV1IPv4 LsoV2IPv4 LsoV2IPv6 TCPChecksumOffloadIPv4=3 "
     "TCPChecksumOffloadIPv6=3 UDPChecksumOffloadIPv4=3 UDPChecksumOffloadIPv6=3 "
     "IPChecksumOffloadIPv4=3 MaxFrameSize=1514"},
    {14,
     "JumboPacket=6144 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 ENPWMode "
     "MRRSize=2 MaxFrameSize=6140"},
    {15,
     "JumboPacket=6144 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=2 MaxFrameSize=6140"},
    {16,
     "JumboPacket=6144 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=2 MaxFrameSize=6140"},
    {17,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=2 MaxFrameSize=9212"},
    {18,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 ENPWMode "
     "MaxFrameSize=9212"},
    {19,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 ENPWMode "
     "MaxFrameSize=9212"},
    {20,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 ENPWMode "
     "MaxFrameSize=9212"},
    {21,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 ENPWMode "
     "MaxFrameSize=9212"},
    {22,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 ENPWMode "
     "MaxFrameSize=9212"},
    {23,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 ENPWMode "
     "MaxFrameSize=9212"},
    {24,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 ENPWMode "
     "MaxFrameSize=9212"},
    {25,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 ENPWMode "
     "MaxFrameSize=9212"},
    {26,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MaxFrameSize=9212"},
    {27,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MaxFrameSize=9212"},
    {28,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MaxFrameSize=9212"},
    {29,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MaxFrameSize=9212"},
    {30,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MaxFrameSize=9212"},
    {31,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MaxFrameSize=9212"},
    {32,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MaxFrameSize=9212"},
    {33,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=2 MaxFrameSize=9212"},
    {34,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=2 MaxFrameSize=9212"},
    {35,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=2 MaxFrameSize=9212"},
    {36,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=5 MaxFrameSize=9212"},
    {37,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=5 MaxFrameSize=9212"},
    {38,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=5 MaxFrameSize=9212"},
    {39,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=5 MaxFrameSize=9212"},
    {40,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=5 MaxFrameSize=9212"},
    {41,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=5 MaxFrameSize=9212"},
    {42,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=5 MaxFrameSize=9212"},
    {43,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=5 MaxFrameSize=9212"},
    {44,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=5 MaxFrameSize=9212"},
    {45,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=5 MaxFrameSize=9212"},
    {46,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=5 MaxFrameSize=9212"},
    {47,
     "JumboPacket=6144 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 ENPWMode "
     "MRRSize=2 MaxFrameSize=6140"},
    {48,
     "JumboPacket=6144 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=2 MaxFrameSize=6140"},
    {49,
     "JumboPacket=6144 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=2 MaxFrameSize=6140"},
    {50,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=2 MaxFrameSize=9212"},
    {51,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=5 MaxFrameSize=9212"},
    {52,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=5 MaxFrameSize=9212"},
    {53,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=5 MaxFrameSize=9212"},
    {54,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=5 MaxFrameSize=9212"},
    {55,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=5 MaxFrameSize=9212"},
    {56,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=5 MaxFrameSize=9212"},
    {57,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=5 MaxFrameSize=9212"},
    {58,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=5 MaxFrameSize=9212"},
    {59,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=5 MaxFrameSize=9212"},
    {60,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=5 MaxFrameSize=9212"},
    {61,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=5 MaxFrameSize=9212"},
    {62,
     "JumboPacket=9216 TCPChecksumOffloadIPv4=2 TCPChecksumOffloadIPv6=2 "
     "UDPChecksumOffloadIPv4=2 UDPChecksumOffloadIPv6=2 IPChecksumOffloadIPv4=2 FlowControl=3 "
     "ENPWMode MRRSize=5 MaxFrameSize=9212"},
};

// Splits a column string or a row into its words. Any run of blanks counts as one separator, and
// blanks at either end produce nothing, so the result never contains an empty word and text
// without words gives an empty list. The text must not be null, because a string is built from it.
std::vector<std::string> Words(const char* text)
{
    std::vector<std::string> out;
    // The stream works on its own copy of the text, so the words pushed below do not point into
    // the literal and can outlive this call.
    std::istringstream in(text);
    // The extraction is also the loop condition: it skips leading white space, reads up to the
    // next, and fails once nothing is left, which ends the loop before an empty word could be
    // pushed.
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Finds the reader for a name, or returns null when the table has none. The two callers treat null
// differently: Expected notes a failure and goes on parsing, while CompareRow gives up on the row
// because it has nothing to read the field with. The pointer refers into the constant table, so it
// may be kept and must not be freed.
const Column* ColumnNamed(const std::string& name)
{
    // The loop variable has to be a reference. Its address is returned, and with a copy that
    // address would point at a local that is gone after the return. The search is linear, which is
    // enough for a table of this size. Should a name ever appear twice, the first entry is the one
    // used.
    for (const Column& c : kColumns) {
        // This compares characters, because one side is a std::string; between two char pointers
        // the same operator would compare addresses. The match covers the whole name, so EEE does
        // not find EEEPlus, and upper and lower case differ.
        if (name == c.Name) return &c;
    }
    // Reached for a misspelt name, for a field with no COL line, and for two names run together by
    // a missing blank between two literals of a row.
    return nullptr;
}

// The expected value of every column named by the common part and the chip's row.
std::map<std::string, uint32_t> Expected(const char* common, const char* row)
{
    // Holds one value for each name, however often the name is written. Names that neither text
    // mentions are not in the map at all; CompareRow reads their absence as an expected 0.
    std::map<std::string, uint32_t> want;
    // The order matters: the common part goes first so that the chip's row can replace what it
    // says. For chip 0 the common text sets EepromPresent to 1 and the row's EepromPresent=0 then
    // overwrites it. The other way round, the common value would win on every chip. Neither
    // pointer may be null, since both go to Words.
    for (const char* part : {common, row}) {
        // The list returned by Words is a temporary, but a range-for keeps the object it walks
        // over alive until the loop ends, so the reference to each word stays valid in the body.
        for (const std::string& w : Words(part)) {
            // Position of the equals sign, or npos for a bare name. The two forms are told apart
            // by this value twice below, once to cut the name and once to decide whether there is
            // a number to parse.
            const size_t eq = w.find('=');
            // For a bare name eq is npos, and substr with npos as its length takes the rest of the
            // string, so the one expression serves both forms: MRRSize=5 gives MRRSize, and
            // IsGigabit gives IsGigabit.
            const std::string name = w.substr(0, eq);
            // A name without a number stands for 1, which lets the rows list flags by name only.
            // The same goes for a count that happens to be 1: a bare MaxRssQueues in the rows of
            // chips 2 to 13 means one queue, not merely some value other than 0.
            uint32_t value = 1;
            if (eq != std::string::npos) {
                // Everything after the first equals sign, without the sign itself. A word that
                // ends in the sign leaves nothing here, and the conversion below then throws
                // std::invalid_argument instead of yielding 0.
                const std::string v = w.substr(eq + 1);
                // D64 is compared as text before any number is parsed, because it depends on the
                // build: 0 for x86 and 1 otherwise. For the rest, base 0 lets the prefix choose
                // the base, so 0x0115 becomes 277 and 4000 stays 4000. It also means that a
                // leading zero selects octal: 010 would be read as 8, so decimal values in the
                // rows must not be padded with zeros.
                value = v == "D64" ? (Build().X86 ? 0 : 1) : uint32_t(std::stoul(v, nullptr, 0));
            }
            // Catches a misspelt name in a row or in the common text. It has to be the non-fatal
            // form, because the fatal ASSERT macros contain a plain return and compile only in
            // functions that return void, while this one returns the map. After a failure the
            // parsing goes on, so one pass reports all unknown names of the row.
            EXPECT_NE(ColumnNamed(name), nullptr) << "no column " << name;
            // Assignment through the index operator replaces an earlier value, where insert would
            // keep the first one. The override of a common value by a chip's row rests on this.
            // Repeating a value is harmless: the rows of chips 22 to 25 name EepromPresent again
            // with the same 1.
            want[name] = value;
        }
    }
    return want;
}

// The second capability pass alone, for the two fields the root-port search clears again at
// start-up when it finds no root port (as on this platform): chips not listed have both 0.
const ChipRow kSecondPass[] = {
    {10, "RootPortL0sOffChip"}, {11, "RootPortL0sOffChip"}, {12, "RootPortL0sOffChip"},
    {13, "RootPortL0sOffChip"}, {18, "RootPortL0sOffChip"}, {19, "RootPortL0sOffChip"},
    {20, "RootPortL0sOffChip"}, {21, "RootPortL0sOffChip"}, {22, "RootPortL0sOffChip"},
    {23, "RootPortL0sOffChip"}, {24, "RootPortL0sOffChip"}, {25, "RootPortL0sOffChip"},
    {26, "RootPortL0sOffChip"}, {27, "RootPortL0sOffChip"}, {51, "SetSiblingConfig44Bits"},
    {52, "SetSiblingConfig44Bits"}, {53, "SetSiblingConfig44Bits"}, {54, "SetSiblingConfig44Bits"},
};
// Both names also stand in kRunAColumns, and no row of kRunA mentions them, so the two tests
// together pin both moments: the second pass sets these fields as listed above, and a full
// start-up on this platform ends with them at 0. A change in the pass fails the one test, a change
// in the later clearing fails the other.
const char* const kSecondPassColumns = "RootPortL0sOffChip SetSiblingConfig44Bits";

// Compares the columns of one adapter with the chip's row; one line per difference.
void CompareRow(PMP_ADAPTER a, int chip, const std::vector<std::string>& checked,
                const std::map<std::string, uint32_t>& want)
{
    // First direction: every column of the run is read, whether or not the row mentions it.
    // Walking the row instead would miss a field that the driver sets and the table does not know
    // about, which is the mistake a new chip or a changed capability rule is most likely to cause.
    for (const std::string& name : checked) {
        // Looked up again for each chip rather than resolved once per run. That keeps the column
        // list a plain list of names, which the second loop below needs as well.
        const Column* column = ColumnNamed(name);
        // Without a reader the call below would go through a null pointer, so this check has to be
        // fatal. It leaves CompareRow only, not the test: the remaining columns of this chip are
        // not compared, and the caller still goes on to halt or free the device. The name is
        // printed because the trace of the callers gives only the chip.
        ASSERT_NE(column, nullptr) << name;
        // A find instead of the index operator, which a const map does not offer and which would
        // add an entry for each missing name.
        const auto it = want.find(name);
        // This is where leaving a field out of a row turns into a statement: no entry means that
        // the field must be 0. A chip's row therefore has to name each listed field that is not 0,
        // unless the common text already does.
        const uint32_t expected = it == want.end() ? 0u : it->second;
        const uint32_t got = column->Read(a);
        // A plain comparison with a message of its own takes the place of EXPECT_EQ, so that a
        // failure is one line with chip, field and both values. A wrong start-up can differ in
        // many fields at once, and such lines can be read down like the table itself.
        if (got != expected) {
            // Non-fatal, so all differences of the chip appear in one run. Both values are printed
            // in decimal, also where the row is written in hexadecimal: a SavedInterruptMask
            // expected as 0x0115 shows up as 277, and 0x0195 as 405. Keep that in mind when
            // searching the rows for a number from the log.
            ADD_FAILURE() << "ChipType " << chip << " " << name << " is " << got << ", the table says " << expected;
        }
    }
    // Second direction: each name the row or the common text gives must belong to this run. The
    // loop above looks only at listed columns, so a value for any other field would be ignored
    // without a word and look tested. MsiSupported in a row of kRunB, for instance, has an entry
    // in the column table and passes the parsing, and only this loop objects to it.
    for (const auto& [name, value] : want) {
        // Not fatal, so every stray name of the row is reported. The search compares whole names
        // in the run's list and not in the big column table, which is a different question from
        // the one Expected asks: there the name must exist at all, here it must be compared in
        // this run.
        EXPECT_NE(std::find(checked.begin(), checked.end(), name), checked.end())
            << name << " is not a column of this run";
    }
}

// Adds to the start-up fixture what a row-by-row comparison needs: preparing the words a chip
// finds in its indirect spaces, and one loop that takes a whole table through start-up. The two
// full runs differ only in the arguments they pass to Check. Both helpers return void because they
// use the fatal assertions.
class ChipTableTest : public StartupTest {
protected:
    // Factory words the newest chips read at start-up: MAC OCP 0xDD00 (the PHY tuning word,
    // 0x1234 gives fields 0, 9, 1, 12: 0x091C) and the PHY's clock count at page 0xC42
    // register 19 (4000 gives 16000000 / 4000 = 4000). Every chip with the spaces gets them.
    void SeedFactoryWords(int device)
    {
        // The models belong to one simulated device, so this can be done only after AddChip has
        // returned its number. It also has to come before Start, because the driver reads these
        // words while it starts up.
        sim::SpaceModels* models = Host().SpaceModelsOf(device);
        // Guards the two accesses below. A failure here returns from this helper only, and Check
        // would still go on to start the device, so the first message in the log is the one to
        // look at.
        ASSERT_NE(models, nullptr);
        // The pointer is null on a chip without this space, and the word is then skipped. Giving
        // it to every chip that has the space, and not only to those known to use it, makes the
        // run sharper: PhyTuneValue is expected as 0x091C in the row of chip 62 and must stay 0 on
        // all the others, although the word is there to be read.
        if (models->MacOcp) models->MacOcp->Set(0xDD00, 0x1234);
        // The arguments are page, register and value. What comes of it is MacOcpD412Value=4000 in
        // the rows of chips 61 and 62. The divisor and the quotient happen to be the same number
        // here, so a result of 4000 does not by itself tell whether the division took place;
        // another seed would need the rows changed to its quotient.
        if (models->Phy) models->Phy->Set(0xC42, 19, 4000);
    }

    // Takes every row of a table through one full life of a device, with the same registry values
    // for each chip, so that differences between rows come from the chip alone. The table is
    // passed as a pointer with its length because an array loses its size on the way into a
    // function. The column string and the common text belong to the table and have to be passed
    // together with it.
    void Check(const std::vector<std::pair<std::string, uint32_t>>& registry, const char* columns,
               const char* common, const ChipRow* rows, size_t count)
    {
        // Split once, outside the loop, since the columns are the same for every chip of the run.
        // The row and the common text are parsed inside it, because their result differs from chip
        // to chip.
        const std::vector<std::string> checked = Words(columns);
        // Only chips that have a row are run. Nothing here notices a ChipType that is absent from
        // the table, so a new chip needs its own row in kRunA and in kRunB to be covered by the
        // two runs.
        for (size_t i = 0; i < count; ++i) {
            const ChipRow& row = rows[i];
            // Every failure inside this iteration gets the chip's number added, also those raised
            // in SeedFactoryWords and Expected, which are not told which chip they work for. The
            // trace ends with the iteration, so it never names the chip before.
            SCOPED_TRACE(::testing::Message() << "ChipType " << row.Chip);
            // The rows are the chip database's; what an enabled management firmware changes
            // afterwards is the firmware tests' business, so the DASH chips run without it.
            const int device = AddChip(row.Chip, [](sim::DeviceConfig& c) { c.ManagementFirmware = 0; });
            // Placed between creating the device and starting it: the models exist from AddChip
            // on, and start-up reads the words. Seeded any later, chips 61 and 62 would have
            // started without them.
            SeedFactoryWords(device);
            // Writes the settings under the key of this device alone, as DWORD values, before the
            // driver starts and reads them. A device is new for each row, so no setting of an
            // earlier chip can carry over, and a keyword that the run does not pass is simply not
            // set by it.
            for (const auto& [name, value] : registry) Host().AdapterKey(device).SetDword(name, value);
            // Fatal, because there is no started adapter to compare when start-up fails. It leaves
            // Check altogether: the chips after this one are not run, so a log that ends at one
            // ChipType says nothing about the later rows.
            ASSERT_EQ(Start(device), NDIS_STATUS_SUCCESS);
            // Asked for after the successful start, since it is the driver's own start-up that
            // sets up this adapter. The pointer is used only up to the Halt below.
            PMP_ADAPTER a = AdapterOf(device);
            // Shows that identification arrived at the chip the row was written for. If it had
            // taken the device for another ChipType, the comparison would report a long list of
            // differing fields whose common cause is this one value, so the run stops here with
            // the cause instead.
            ASSERT_EQ(a->ChipType, uint32_t(row.Chip));
            // The expected values are built as an argument, so faults in the row's text are
            // reported just before the differences, under the same trace. The adapter is read as
            // start-up left it; no traffic or request has gone through the device in between.
            CompareRow(a, row.Chip, checked, Expected(common, row.Fields));
            // Comes after the comparison, because the adapter is still being read there. The fatal
            // check in CompareRow returns only from that function, so a row with an unknown column
            // still reaches this line, and its device does not stay running while the next chip is
            // started.
            Halt(device);
        }
    }
};

// Asks for more than many chips can give, so the rows show the limits as well as the features. Of
// the 128 transmit buffers chip 0 gets 128, chip 2 gets 64 and chip 8 gets 42. EEE is switched on
// for all and appears only in rows that also have EeeCapable, and RSS only where MaxRssQueues is
// at least 2. The frame size is not set, and the common text expects 1514 on every chip.
TEST_F(ChipTableTest, StandardFramesEveryOffloadAskedFor)
{
    // Names with an asterisk are the standardized keywords of NDIS, the others are the driver's
    // own. A value asked for here need not be the value the adapter ends up with: flow control is
    // asked for with 1, while the rows hold 3 or nothing. ENPWMode is asked for on every chip too,
    // and only chip 0, the one row without any LSO field, keeps it. Changing a value here means
    // going through the rows again.
    Check({{"*TransmitBuffers", 128}, {"*PriorityVLANTag", 1}, {"*RSS", 1}, {"*FlowControl", 1}, {"EEE", 1},
           {"PPSW", 1}, {"ENPWMode", 1}, {"*LsoV1IPv4", 1}, {"*LsoV2IPv4", 1}, {"*LsoV2IPv6", 1},
           {"*TCPChecksumOffloadIPv4", 3}, {"*TCPChecksumOffloadIPv6", 3}, {"*UDPChecksumOffloadIPv4", 3},
           {"*UDPChecksumOffloadIPv6", 3}, {"*IPChecksumOffloadIPv4", 3}},
          kRunAColumns, kRunACommon, kRunA, std::size(kRunA));
}

// Asks every chip for the same 9216-byte frames and lets the rows tell how far each one follows.
// Chips 2 to 6 stop at 7168, chips 7 to 11 at 4096, chips 14 to 16 at 6144, chip 17 gets the full
// size, and chips 0, 12 and 13 stay at 1514. The offloads are requested exactly as in the other
// run, so a lower value here comes from the frame size.
TEST_F(ChipTableTest, JumboFramesClampAndWithdrawOffloads)
{
    // The checksum settings ask for 3 and come out as 2 wherever the frame size is above 1514.
    // ENPWMode shows the opposite movement: it is kept in all rows that have lost their LSO fields
    // and is missing for chips 12 and 13, which still have them. MRRSize is not set here at all,
    // yet it falls from 5 to 2 for some chips, such as 7 to 11 and 33 to 35, and stays at 5 for
    // others, such as 36.
    Check({{"*JumboPacket", 9216}, {"*FlowControl", 1}, {"ENPWMode", 1}, {"*LsoV1IPv4", 1}, {"*LsoV2IPv4", 1},
           {"*LsoV2IPv6", 1}, {"*TCPChecksumOffloadIPv4", 3}, {"*TCPChecksumOffloadIPv6", 3},
           {"*UDPChecksumOffloadIPv4", 3}, {"*UDPChecksumOffloadIPv6", 3}, {"*IPChecksumOffloadIPv4", 3}},
          kRunBColumns, kRunBCommon, kRunB, std::size(kRunB));
}

// Looks at the adapter in the middle of what a start does. A full start-up would end with both
// fields at 0 on this platform whatever the pass had decided, so the steps are called one by one
// and stopped right after the pass in question. The device is never started, which is why there is
// no Start and no Halt in this test.
TEST_F(ChipTableTest, SecondPassBeforeTheRootPortSearch)
{
    // Only these two columns are compared. The other fields are in an intermediate state at this
    // point, and the rows of the full runs describe the state after start-up.
    const std::vector<std::string> checked = Words(kSecondPassColumns);
    // Goes over the chip numbers and not over the table, so that the chips without a row are
    // checked as well: both fields must be 0 for them. The upper bound is written out here, unlike
    // in the other tests, which follow the length of their tables. A new ChipType above 62 has to
    // be added by raising it.
    for (int chip = 0; chip <= 62; ++chip) {
        // This number is the unsupported part. It has no expected capabilities, and its refusal is
        // checked by the test at the end.
        if (chip == 1) continue;
        // CompareRow prints the number itself, but the checks in Expected do not, and neither
        // would a failure in one of the fixture's own helpers.
        SCOPED_TRACE(::testing::Message() << "ChipType " << chip);
        // The device is created without the factory words and registry values that Check adds. The
        // words show up in PhyTuneValue and MacOcpD412Value, and neither field is compared here.
        const int device = AddChip(chip);
        // Here the test gets the adapter from the fixture, where in the full runs the driver's
        // start-up provides it. It is therefore the test's job to hand it back with FreeAdapter at
        // the end of each round.
        PMP_ADAPTER a = AllocAdapter(device);
        // Has to come before the driver steps below: they are given nothing but the adapter
        // pointer, so the adapter must already be tied to this device's registers when they reach
        // for the chip.
        MapRegisters(a, device);
        // The steps are passed as one function and work on the adapter through the reference
        // capture. The comparison further down relies on them having finished by the time Run
        // returns.
        Run([&] {
            // The first of seven steps whose order is part of the test. The settings are read
            // first, then the chip is identified, and only then are capabilities decided, since
            // those are looked up for a known ChipType. Moving a step, or leaving one out, would
            // hand the last pass an adapter in a state that the rows do not describe.
            NICReadRegParameters(a);
            NICIdentifyChip(a);
            // The first capability pass. Its results are part of what the second one starts from,
            // so it is run here although this test does not compare anything it decides on its
            // own.
            NICSetChipCapFlag(a);
            HwApplyBiosSetting(a);
            NICReadPciIds(a);
            NICApplyPlatformQuirks(a);
            // The pass under test, and for that reason the last call. The root-port search that
            // follows in a full start-up is left out on purpose: it finds no root port on this
            // platform and would set both fields back to 0, and the rows for chips 10 to 13, 18 to
            // 27 and 51 to 54 would have nothing left to show.
            NICSetHwCapabilities2(a);
        });
        // Starts out naming no field and is replaced only when the table has a row for this chip,
        // so an unlisted chip is compared under the rule that a column without an entry must be 0.
        const char* fields = "";
        // The table is searched by chip number because it has gaps and cannot be indexed by it.
        // The loop does not stop at a match, so with two rows for one chip the later one would
        // count; as it stands, each chip is listed at most once.
        for (const ChipRow& r : kSecondPass) {
            if (r.Chip == chip) fields = r.Fields;
        }
        // The same comparison as in the full runs, so each chip is checked on both fields in both
        // directions. For chip 10 RootPortL0sOffChip must be 1 and SetSiblingConfig44Bits 0, for
        // chip 51 it is the reverse, and for chip 14 both must be 0. No listed chip has the two
        // together.
        CompareRow(a, chip, checked, Expected("", fields));
        // The counterpart of AllocAdapter above, once per chip. It is also reached when the
        // comparison has failed, because the fatal check in there returns only from CompareRow.
        FreeAdapter(a);
    }
}

// The unsupported part is refused before any capability is decided.
TEST_F(ChipTableTest, UnsupportedPartHasNoRow)
{
    // The device exists on the simulated bus like any other; what is tested is that the driver
    // turns it down. It is added without seeds or settings, as nothing of them is expected to
    // matter before the refusal.
    const int device = AddChip(1);
    // The status is converted to unsigned because the constant does not fit a signed 32-bit
    // number: as a signed value it would be negative, and the comparison would mix signs. The
    // exact code is required, so a start that fails for some other reason does not pass. The check
    // is not fatal, and the log below is looked at in either case.
    EXPECT_EQ(uint32_t(Start(device)), 0xC0010006u);
    // Compares the whole list, so the refusal must leave exactly this one entry: a missing entry,
    // a second one or a different code fails. The second number is signed, which is how -1 can
    // stand in it. The extra parentheses around the expected list are needed, because the
    // preprocessor does not treat angle brackets or braces as grouping and would cut the macro's
    // arguments at the commas inside them.
    EXPECT_EQ(LogEntries(), (std::vector<std::pair<uint32_t, int64_t>>{{0xC000138B, -1}}));
}

}  // namespace
}  // namespace qxe::test
