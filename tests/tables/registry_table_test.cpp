// The registry keyword table, written out row by row: every keyword is read through the
// adapter key at its bounds and just outside them, and the field it fills is checked. The
// values here are typed from the keyword list, not taken from the driver's table.

#include "support/driver_fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace qxe::test {
namespace {

// Checks how the driver turns registry keywords into adapter fields by comparing
// NICReadRegParameters with a second, hand-typed table. Each row carries a keyword, the place and
// width of its field, its default and range, and the builds that read it. One test writes a probe
// value per row, runs the read and compares the fields with an expectation worked out in two
// steps: what the range check lets through, then the rewrites some keywords undergo afterwards.
// The other test leaves the key empty and rebuilds the read order from trace texts. Both filter
// the rows by the NDIS version of the build.
enum Builds { All, From620, From630 };

struct Row {
    const char* Keyword;
    size_t Offset;      // the field of the same name
    unsigned Bits;      // its width
    // Both bounds are inclusive. They are 32 bits wide even for narrow fields, so one past the
    // maximum of a 16-bit row, 65535 + 1 = 65536, can still be written and must be refused rather
    // than cut down to 0.
    uint32_t Default, Min, Max;
    Builds In;
};

// The width written in a row must be the width of the field it names.
template <unsigned Declared, unsigned Typed> constexpr unsigned Width()
{
    // Declared comes from sizeof on the real field and Typed from the row, so a row that says 8
    // for a two-byte field stops the build instead of making FieldOf read too few bytes.
    static_assert(Declared == Typed, "field width differs from the keyword table");
    return Typed;
}

// The field is a separate argument because a keyword may start with an asterisk, which no
// identifier can. The same token feeds offsetof and sizeof, so place and width cannot refer to
// different fields.
#define ROW(keyword, field, bits, def, min, max, builds) \
    Row{keyword, offsetof(MP_ADAPTER, field), Width<sizeof(MP_ADAPTER::field) * 8, bits>(), def, min, max, builds}

// Order counts: RowsOfThisBuildAreReadInOrder compares this list with the driver's reads position
// by position. A row added or removed must also change the totals in that test for the builds that
// read it.
const Row kRows[] = {
    ROW("*JumboPacket", JumboPacket, 16, 1514, 1514, 9216, All),
    ROW("MWIEnable", MWIEnable, 8, 1, 0, 1, All),
    ROW("UseStatPkts", UseStatPkts, 8, 0, 0, 1, All),
    ROW("*UDPChecksumOffloadIPv4", UDPChecksumOffloadIPv4, 8, 0, 0, 3, All),
    ROW("*LsoV1IPv4", LsoV1IPv4, 8, 0, 0, 1, All),
    ROW("*InterruptModeration", InterruptModeration, 8, 0, 0, 1, All),
    ROW("*PriorityVLANTag", PriorityVLANTag, 8, 0, 0, 3, All),
    ROW("*FlowControl", FlowControl, 8, 0, 0, 3, All),
    ROW("*SpeedDuplex", SpeedDuplex, 8, 0, 0, 6, All),
    ROW("*ReceiveBuffers", ReceiveBuffers, 16, 64, 1, 65535, All),
    ROW("*TransmitBuffers", TransmitBuffers, 16, 16, 1, 128, All),
    ROW("RunAsCardbusMode", RunAsCardbusMode, 16, 0, 0, 1, All),
    ROW("*UDPChecksumOffloadIPv6", UDPChecksumOffloadIPv6, 8, 0, 0, 3, All),
    ROW("*LsoV2IPv4", LsoV2IPv4, 8, 0, 0, 1, All),
    ROW("*LsoV2IPv6", LsoV2IPv6, 8, 0, 0, 1, All),
    ROW("*IPChecksumOffloadIPv4", IPChecksumOffloadIPv4, 8, 0, 0, 3, All),
    ROW("*TCPChecksumOffloadIPv4", TCPChecksumOffloadIPv4, 8, 0, 0, 3, All),
    ROW("*TCPChecksumOffloadIPv6", TCPChecksumOffloadIPv6, 8, 0, 0, 3, All),
    ROW("*SelectiveSuspend", SelectiveSuspend, 8, 0, 0, 1, From630),
    ROW("WakeOnLinkChg", WakeOnLinkChg, 8, 0, 0, 1, From630),
    ROW("AIPSMode", AIPSMode, 8, 0, 0, 1, From630),
    ROW("*RSS", RSS, 8, 0, 0, 1, All),
    ROW("*NumRssQueues", NumRssQueues, 32, 4, 1, 4, From630),
    ROW("AutoDisableGigabit", AutoDisableGigabit, 8, 0, 0, 2, All),
    ROW("AutoLinkDownPhyOff", AutoLinkDownPhyOff, 8, 0, 0, 2, All),
    ROW("AutoLinkDownPcieMacOff", AutoLinkDownPcieMacOff, 8, 0, 0, 2, All),
    ROW("PerformanceSetting", PerformanceSetting, 8, 0, 0, 1, All),
    ROW("RxDpcMaxPktInd", RxDpcMaxPktInd, 16, 32, 4, 512, All),
    ROW("UseDelayTxPolling", UseDelayTxPolling, 8, 0, 0, 1, All),
    ROW("EnableEngMode", EnableEngMode, 8, 0, 0, 1, All),
    ROW("RxBusyThreshold", RxBusyThreshold, 32, 20480, 4096, 40960, All),
    ROW("TxBusyThreshold", TxBusyThreshold, 32, 9472, 4096, 20480, All),
    ROW("DelayTxPollingDivider", DelayTxPollingDivider, 8, 3, 2, 10, All),
    ROW("S5WakeOnLan", S5WakeOnLan, 8, 1, 0, 2, All),
    ROW("S5ARPOffload", S5ARPOffload, 8, 0, 0, 1, All),
    ROW("S0MgcPkt", S0MgcPkt, 8, 0, 0, 1, All),
    ROW("S5NicKeepOverrideMacAddr", S5NicKeepOverrideMacAddr, 8, 1, 0, 1, All),
    ROW("S5NicKeepOverrideMacAddrV2", S5NicKeepOverrideMacAddrV2, 8, 1, 0, 1, All),
    ROW("PowerDownPll", PowerDownPll, 8, 0, 0, 1, All),
    ROW("EnableAspm", EnableAspm, 8, 1, 0, 1, All),
    ROW("LimitCbJumboFrame", LimitCbJumboFrame, 8, 1, 0, 1, All),
    ROW("TestPhyMode", TestPhyMode, 8, 0, 0, 1, All),
    ROW("SinglePhyMode", SinglePhyMode, 8, 0, 0, 1, All),
    ROW("SinglePhyDebugMode", SinglePhyDebugMode, 8, 1, 0, 1, All),
    ROW("KeepFrameCrc", KeepFrameCrc, 8, 0, 0, 1, All),
    ROW("RegVlanid", RegVlanid, 16, 0, 0, 4094, All),
    ROW("NoBlockNewChipType", NoBlockNewChipType, 8, 0, 0, 1, All),
    ROW("AutoCrossoverDet", AutoCrossoverDet, 8, 1, 0, 1, All),
    ROW("WolShutdownLinkSpeed", WolShutdownLinkSpeed, 8, 1, 0, 2, All),
    ROW("WolCap", WolCap, 8, 3, 0, 3, All),
    ROW("NoTxPktCopy", NoTxPktCopy, 8, 0, 0, 1, All),
    ROW("ForceTxPktNotAccepted", ForceTxPktNotAccepted, 8, 0, 0, 1, All),
    ROW("ForceRxPktNotAccepted", ForceRxPktNotAccepted, 8, 0, 0, 1, All),
    ROW("EnableGreenEthernet", EnableGreenEthernet, 8, 0, 0, 1, All),
    ROW("ForceMode", ForceMode, 8, 0, 0, 1, All),
    ROW("EEE", EEE, 8, 0, 0, 1, All),
    ROW("EEEPlus", EEEPlus, 8, 1, 0, 1, All),
    ROW("AdvancedEEE", AdvancedEEE, 8, 1, 0, 1, All),
    ROW("DeviceRemovable", DeviceRemovable, 8, 0, 0, 1, All),
    ROW("ForceEnableClkReq", ForceEnableClkReq, 8, 0, 0, 1, All),
    ROW("HwParaMask", HwParaMask, 32, 0, 0, 0xFFFFFFFF, All),
    ROW("HwOptimize", HwOptimize, 32, 0, 0, 0xFFFFFFFF, All),
    ROW("HwOption", HwOption, 32, 0, 0, 0xFFFFFFFF, All),
    ROW("HwOptionV2", HwOptionV2, 32, 0, 0, 0xFFFFFFFF, All),
    ROW("HwWolCrcVal", HwWolCrcVal, 32, 0, 0, 0xFFFFFFFF, All),
    ROW("HwBpMask", HwBpMask, 32, 0, 0, 0xFFFFFFFF, All),
    ROW("HwIoStatusV1", HwIoStatusV1, 32, 0, 0, 0xFFFFFFFF, All),
    ROW("HwIoStatusV2", HwIoStatusV2, 32, 0, 0, 0xFFFFFFFF, All),
    ROW("HwFPSM", HwFPSM, 32, 0, 0, 0xFFFFFFFF, All),
    ROW("SwIML", SwIML, 32, 0, 0, 0xFFFFFFFF, All),
    ROW("SwIML100", SwIML100, 32, 0, 0, 0xFFFFFFFF, All),
    ROW("LogDisconnectEvent", LogDisconnectEvent, 8, 0, 0, 1, All),
    ROW("EnableEDT", EnableEDT, 8, 0, 0, 1, All),
    ROW("RIACP", RIACP, 8, 0, 0, 1, All),
    ROW("DisablePBA", DisablePBA, 8, 0, 0, 1, All),
    ROW("PPSW", PPSW, 8, 0, 0, 1, All),
    ROW("GPPSW", GPPSW, 8, 0, 0, 1, All),
    ROW("ENPWMode", ENPWMode, 8, 0, 0, 1, All),
    ROW("Diskless", Diskless, 8, 0, 0, 1, All),
    ROW("DisklessOption", DisklessOption, 8, 0, 0, 1, All),
    ROW("TxOptimizeThreshold", TxOptimizeThreshold, 32, 0, 0, 0xFFFFFFFF, All),
    ROW("RxOptimizeThreshold", RxOptimizeThreshold, 32, 0, 0, 0xFFFFFFFF, All),
    ROW("CRSPDThreshold", CRSPDThreshold, 32, 0, 0, 0xFFFFFFFF, All),
    ROW("ComboPerfAdjust", ComboPerfAdjust, 8, 0, 0, 2, All),
    ROW("CFHTime", CFHTime, 32, 2, 0, 0xFFFFFFFF, All),
    ROW("LDWTime", LDWTime, 32, 30, 0, 0xFFFFFFFF, All),
    ROW("RMPT", RMPT, 16, 32, 0, 65535, All),
    ROW("CHNLWTime", CHNLWTime, 32, 1, 0, 0xFFFFFFFF, All),
    ROW("CHNLWCnt", CHNLWCnt, 32, 20000, 0, 0xFFFFFFFF, All),
    ROW("L1L0sLT", L1L0sLT, 32, 0, 0, 63, All),
    ROW("MRRSize", MRRSize, 8, 0, 0, 8, All),
    ROW("WakeOnLinkUp", WakeOnLinkUp, 8, 0, 0, 1, All),
    ROW("PBPFA", PBPFA, 32, 0, 0, 0xFF1F07, All),
    ROW("HwPFA", HwPFA, 32, 0, 0, 0xFF1F07, All),
    ROW("TDBSize", TDBSize, 32, 0xFFFFFFFF, 0, 0xFFFFFFFF, All),
    ROW("RDBSize", RDBSize, 32, 0xFFFFFFFF, 0, 0xFFFFFFFF, All),
    ROW("TeredoOffload", TeredoOffload, 8, 1, 0, 1, All),
    ROW("MonitorModeEnabled", MonitorModeEnabled, 8, 0, 0, 1, All),
    ROW("GigaLite", GigaLite, 8, 0, 0, 1, All),
    ROW("QuenUdp", QuenUdp, 8, 1, 0, 1, All),
    ROW("MaxWaitSendQueueSize", MaxWaitSendQueueSize, 32, 0, 0, 0x7FFFFFFF, All),
    ROW("MTXCSZ", MTXCSZ, 32, 0, 0, 0xFFFFFFFF, All),
    ROW("UCEM", UCEM, 32, 0, 0, 0xFFFFFFFF, All),
    ROW("HwFiberModeVer", HwFiberModeVer, 32, 0, 0, 1, All),
    ROW("*WakeOnPattern", WakeOnPattern, 8, 0, 0, 1, From620),
    ROW("*WakeOnMagicPacket", WakeOnMagicPacket, 8, 0, 0, 1, From620),
    ROW("*PMARPOffload", PMARPOffload, 8, 0, 0, 1, From620),
    ROW("*PMNSOffload", PMNSOffload, 8, 0, 0, 1, From620),
    ROW("*HeaderDataSplit", HeaderDataSplit, 8, 0, 0, 1, From620),
    ROW("ZaonPlatformChecked", ZaonPlatformChecked, 8, 0, 0, 1, From620),
};
#undef ROW

bool InThisBuild(const Row& r)
{
    // From620 means 6.20 and later, so a 6.30 build reads all three groups and a 6.20 build reads
    // All and From620.
    return r.In == All || (r.In == From620 && NdisAtLeast(0x620)) || (r.In == From630 && NdisAtLeast(0x630));
}

uint32_t FieldOf(PMP_ADAPTER a, const Row& r)
{
    // Zeroed first because the copy fills just the low one, two or four bytes on a little-endian
    // machine; a 16-bit field holding 1514 then compares equal to a 32-bit 1514.
    uint32_t v = 0;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(a) + r.Offset, r.Bits / 8);
    return v;
}

// What a row's field holds after the read, given the value it took (its own or the
// default), with the rewrites that follow the table.
struct Derived {
    uint32_t EnableEngMode, S5ARPOffload, HwOption;
};

// The first matching rule returns, and a keyword without a rule keeps the value it took.
uint32_t AfterDerivation(const std::string& k, uint32_t taken, const Derived& d)
{
    // With the mode off, these six ignore the registry. EnableEngMode has default 0 and maximum 1,
    // so of the five probes the maximum one alone shows their own values, such as 512 for
    // RxDpcMaxPktInd; the others expect 0 there.
    if (d.EnableEngMode == 0) {
        if (k == "RxDpcMaxPktInd" || k == "UseStatPkts" || k == "RunAsCardbusMode") return 0;
        // 2 lies outside the row's own range of 0 to 1, so it can come from this rewrite but not
        // from the key.
        if (k == "PerformanceSetting") return 2;
        if (k == "RxBusyThreshold") return 20480;
        if (k == "TxBusyThreshold") return 9472;
    }
    if (k == "*FlowControl") return taken != 0 ? 3 : 0;
    if (k == "*SpeedDuplex" && taken == 5) return 0;
    // Zero is within range for these six, so it passes the range check and is replaced afterwards.
    // For five of them the replacement equals the row's default; MaxWaitSendQueueSize has default
    // 0 and so becomes 32000 even when the keyword is missing.
    if (taken == 0) {
        if (k == "CFHTime") return 2;
        if (k == "LDWTime") return 30;
        if (k == "CHNLWTime") return 1;
        if (k == "CHNLWCnt") return 20000;
        if (k == "MaxWaitSendQueueSize") return 32000;
        if (k == "RMPT") return 32;
    }
    if (k == "HwOptionV2" && d.S5ARPOffload != 0) return taken | 1;
    if (k == "NoBlockNewChipType" && (d.HwOption & 0x20)) return 1;
    return taken;
}

class RegistryTableTest : public DriverTest {
protected:
    enum class Probe { Absent, Min, Max, BelowMin, AboveMax };

    // The value a probe writes for a row; false when the probe has no value for it.
    static bool ProbeValue(const Row& r, Probe p, uint32_t* v)
    {
        switch (p) {
        case Probe::Absent: return false;
        case Probe::Min: *v = r.Min; return true;
        case Probe::Max: *v = r.Max; return true;
        // For a minimum of 0 the subtraction wraps to 0xFFFFFFFF, but the false result tells the
        // caller to ignore it. RxDpcMaxPktInd, with minimum 4, gives 3.
        case Probe::BelowMin: *v = r.Min - 1; return r.Min != 0;
        // A maximum of 0xFFFFFFFF has nothing above it: the sum wraps to 0 and the probe is
        // dropped. RegVlanid gives 4095.
        case Probe::AboveMax: *v = r.Max + 1; return r.Max != 0xFFFFFFFF;
        }
        return false;
    }
    // Gives the value after the range check alone. An out-of-range value falls back to the default
    // and is not clamped: *TransmitBuffers written as 129 should give 16, not 128.
    static uint32_t Taken(const Row& r, Probe p)
    {
        uint32_t v = 0;
        if (!ProbeValue(r, p, &v)) return r.Default;
        return (p == Probe::Min || p == Probe::Max) ? v : r.Default;
    }
    static uint32_t TakenFor(const char* keyword, Probe p)
    {
        for (const Row& r : kRows) {
            if (std::strcmp(r.Keyword, keyword) == 0) return InThisBuild(r) ? Taken(r, p) : 0;
        }
        // A misspelt or removed keyword must fail the test, since a silent 0 would look like a
        // setting that is off.
        ADD_FAILURE() << keyword;
        return 0;
    }
};

// Every row of this build at once, for each probe: the keyword at its minimum, at its
// maximum, one below and one above (out of range takes the default), and missing.
TEST_F(RegistryTableTest, EveryKeywordAtAndBeyondItsBounds)
{
    const std::pair<Probe, const char*> probes[] = {
        {Probe::Absent, "missing"}, {Probe::Min, "minimum"}, {Probe::Max, "maximum"},
        {Probe::BelowMin, "minimum - 1"}, {Probe::AboveMax, "maximum + 1"},
    };
    for (const auto& [probe, what] : probes) {
        SCOPED_TRACE(what);
        const int device = AddDevice();
        auto& key = Host().AdapterKey(device);
        key.Clear();
        // Rows a build lacks are written too: their fields must stay 0.
        for (const Row& r : kRows) {
            uint32_t v = 0;
            if (ProbeValue(r, probe, &v)) key.SetDword(r.Keyword, v);
        }
        PMP_ADAPTER a = AllocAdapter(device);
        // Starts as a failure so that the check below cannot pass unless the read really ran.
        NDIS_STATUS status = NDIS_STATUS_FAILURE;
        Run([&] { status = NICReadRegParameters(a); });
        ASSERT_EQ(status, NDIS_STATUS_SUCCESS);     // no row is required

        // Worked out from the same probe as the rows, because one key holds them all: at the
        // maximum, EnableEngMode and S5ARPOffload are 1 and HwOption has all its bits set.
        const Derived d{TakenFor("EnableEngMode", probe), TakenFor("S5ARPOffload", probe),
                        TakenFor("HwOption", probe)};
        for (const Row& r : kRows) {
            const uint32_t want = InThisBuild(r) ? AfterDerivation(r.Keyword, Taken(r, probe), d) : 0;
            EXPECT_EQ(FieldOf(a, r), want) << r.Keyword;
        }
        FreeAdapter(a);
    }
}

// The rows are read in table order, and a build reads exactly its own rows.
TEST_F(RegistryTableTest, RowsOfThisBuildAreReadInOrder)
{
    Host().ServiceKey().SetDword("DrvOption", 0x04);
    ASSERT_EQ(EnterDriver(), STATUS_SUCCESS);
    Host().EnableTrace(TRACE_LEVEL_VERBOSE, 0xFFFFFFFF);
    const int device = AddDevice();
    // With an empty key each row falls to its default, and the filter below relies on that mark to
    // find the lines.
    Host().AdapterKey(device).Clear();
    PMP_ADAPTER a = AllocAdapter(device);
    Run([&] { NICReadRegParameters(a); });

    std::vector<std::string> read;
    const std::string suffix = " = 0x";
    for (const std::string& t : Host().TraceTexts()) {
        const size_t at = t.find(suffix);
        // Keeps the text before the suffix: a line starting with "MWIEnable = 0x" and marked
        // (default) yields MWIEnable. Other traces are passed over.
        if (at != std::string::npos && t.find("(default)") != std::string::npos) read.push_back(t.substr(0, at));
    }
    std::vector<std::string> want;
    for (const Row& r : kRows) {
        if (InThisBuild(r)) want.push_back(r.Keyword);
    }
    // 100 rows for all builds, 6 more from 6.20 and 4 more from 6.30. The count catches a row
    // missing from this table even if the driver lacks it too.
    EXPECT_EQ(want.size(), NdisAtLeast(0x630) ? 110u : NdisAtLeast(0x620) ? 106u : 100u);
    EXPECT_EQ(read, want);
    FreeAdapter(a);
}

}  // namespace
}  // namespace qxe::test
