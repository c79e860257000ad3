// The diagnostic requests of the maker's tools checked whole: the IRP status each NDIS status
// of the control device's OID path becomes, every entry of the internal-variable record, the
// forced inter-frame gap (every write of each mode, and a mode out of range ignored), and the
// register dumps with the writes that put the PHY page and the link power bits back.

#include "life/write_log_fixture.h"

#include <phy_patch_model.h>
#include <qxe_spaces.h>

#include <cstring>
#include <functional>
#include <set>

#include "oid_codes.h"
#include "support/build_only.h"

namespace qxe::test {
namespace {

// The NDIS statuses of the OID path and what a tool sees for them on the control device.
TEST(ControlDeviceStatusMap, EveryStatusOfThePath)
{
    if (&MpControlMapStatus == nullptr) GTEST_SKIP() << "the NDIS 6.0 builds have no control device";
    const struct {
        uint32_t Ndis;
        uint32_t Irp;
    } rows[] = {
        {0x00000000, 0x00000000},   // success
        {0x00000103, 0x00000103},   // pending
        {0x80000005, 0x80000005},   // buffer overflow
        {0xC0000001, 0xC0000001},   // failure
        {0xC000009A, 0xC000009A},   // resources
        {0xC00000BB, 0xC00000BB},   // not supported
        {0xC0010016, 0xC0000023},   // buffer too short: buffer too small
        {0xC0010014, 0xC0000206},   // invalid length: invalid buffer size
        {0xC0010015, 0xC000000D},   // invalid data: invalid parameter
        {0xC0010006, 0x8000001A},   // adapter not found: no more entries
        {0xC0010011, 0xC00000A3},   // adapter not ready: device not ready
        {0x00010003, 0xC0000001},   // not accepted (the diagnostic lock): unsuccessful
        {0xC001000C, 0xC0000001},   // request aborted: unsuccessful
        {0xC0010017, 0xC0000001},   // invalid OID: unsuccessful
    };
    for (const auto& row : rows) {
        EXPECT_EQ(static_cast<uint32_t>(MpControlMapStatus(static_cast<NDIS_STATUS>(row.Ndis))), row.Irp)
            << std::hex << row.Ndis;
    }
}

class DiagSequenceTest : public WriteLogLifeTest {
protected:
    // A private query through NDIS with the buffer as given (the record goes in and comes back).
    NDIS_STATUS Query(NDIS_OID oid, std::vector<uint8_t>& buffer)
    {
        NDIS_OID_REQUEST request;
        host::Host::InitOidRequest(request, NdisRequestQueryInformation, oid, buffer.data(),
                                   static_cast<ULONG>(buffer.size()));
        return H().StartOid(Device(), &request);
    }
    // Opens the diagnostic lock with the built-in access code.
    void Unlock()
    {
        std::vector<uint8_t> code = {0x35, 0x7A, 0x4E, 0x2D};
        ASSERT_EQ(Query(OID_USERDEF_QNL_ENABLE_DIAG, code), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(Adapter()->DiagEnabled, 1);
    }
};

// Every source of the record set to a value of its own (u8 and u16 sources above half their
// range, so that a sign extension shows), the record read into a buffer of 0xA5 bytes: each
// entry at its offset, zero-extended, the seven reserved words 0, and the offsets the record
// does not name untouched. Queue counts 2 and 4 for the two receive-scaling flags. The adapter's
// and the watchdog's reference counts are the idle adapter's own (diag_counts_test.cpp).
TEST_F(DiagSequenceTest, InternalVariableRecordWhole)
{
    PMP_ADAPTER a = Start();
    ASSERT_NE(a, nullptr);
    for (ULONG queues : {2u, 4u}) {
        SCOPED_TRACE(queues);
        std::vector<std::function<void()>> undo;
        auto set = [&undo](auto& field, auto value) {
            auto old = field;
            undo.push_back([&field, old] { field = old; });
            field = value;
        };
        Run([&] {
            set(a->nBusySend, LONG(0x10000004));
            set(a->nWaitSend, 0x10000008u);
            set(a->nRecvHw[0], 0x1000000Cu);
            set(a->nWaitRecv[0], 0x10000010u);
            set(a->DpcRefCount[0], LONG(0x1000001C));
            set(a->DpcRefCount[1], LONG(0x10000020));
            set(a->PacketFilter, 0x10000024u);
            set(a->ChipType, 0x10000028u);
            set(a->LinkAutoNeg, UCHAR(0x82));
            set(a->LinkParallelDetection, UCHAR(0x83));
            set(a->PmeD3ColdCapable, UCHAR(0x84));
            set(a->RxOverflowCount, 0x10000038u);
            set(a->RxQueueWatchFlag[0], UCHAR(0x85));
            set(a->RxQueueWatchFlag[1], UCHAR(0x86));
            set(a->DynModerationLevel, UCHAR(0x87));
            set(a->RxSplitFrameCount, 0x1000004Cu);
            set(a->ResetRequestCount, 0x10000050u);
            set(a->HangCountNPQ, 0x10000054u);
            set(a->HangCountHPQ, 0x10000058u);
            set(a->ResetCompletedCount, 0x10000074u);
            set(a->ResetPendedCount, 0x10000078u);
            set(a->SwIML, 0x1000007Cu);
            set(a->SwIMLCopy[0], 0x10000080u);
            set(a->SwIMLCopy[1], 0x10000084u);
            set(a->BusyThresholdPercent, 0x10000088u);
            set(a->BusyThreshold1, 0x1000008Cu);
            set(a->BusyThreshold2, 0x10000090u);
            set(a->IntrTimerValue, 0x10000094u);
            set(a->CacheFillSize, 0x10000098u);
            set(a->PermAddrFromIdRegs, UCHAR(0x88));
            set(a->LinkStatusPauseBit6, UCHAR(0x89));
            set(a->LinkStatusPauseBit5, UCHAR(0x8A));
            set(a->RxFifoOverflowCount, 0x100000A8u);
            set(a->RxQueueOverflowCount[0], 0x100000ACu);
            set(a->RxQueueOverflowCount[1], 0x100000B0u);
            set(a->RxQueueOverflowCount[2], 0x100000B4u);
            set(a->HwIoErrorLatched, UCHAR(0x8B));
            for (int i = 0; i <= 28; i++) set(a->HwIoErrV1Flags[i], UCHAR(0xC0 + i));
            set(a->MsiSupported, UCHAR(0x8C));
            set(a->InterruptType, 0x100000F8u);
            for (int i = 0; i < 5; i++) set(a->RxChecksumErrorCount[i], 0x10000118u + 4u * ULONG(i));
            set(a->NoBlockNewChipType, UCHAR(0x8D));
            set(a->AutoCrossoverDet, UCHAR(0x8E));
            set(a->RegVlanid, USHORT(0x8134));
            set(a->LimitCbJumboFrame, UCHAR(0x8F));
            set(a->TestPhyMode, UCHAR(0x90));
            set(a->SinglePhyMode, UCHAR(0x91));
            set(a->KeepFrameCrc, UCHAR(0x92));
            set(a->UseDelayTxPolling, UCHAR(0x93));
            set(a->DelayTxPollingDivider, UCHAR(0x94));
            set(a->NoTxPktCopy, UCHAR(0x95));
            set(a->ForceTxPktNotAccepted, UCHAR(0x96));
            set(a->ForceTxIfg, 0x10000158u);
            set(a->ForceRxPktNotAccepted, UCHAR(0x97));
            set(a->LowPowerFlag, UCHAR(0x98));
            for (int q = 0; q < 4; q++) {
                set(a->RecvFramesReported[q], 0x10000164u + 4u * ULONG(q));
                set(a->RecvPassFramesMax[q], USHORT(0x8174 + 4 * q));
            }
            set(a->WaitSendMax, USHORT(0x8184));
            set(a->SinglePhyDebugMode, UCHAR(0x99));
            set(a->DashEnabled, UCHAR(0x9A));
            for (int q = 1; q < 4; q++) {
                set(a->nRecvHw[q], 0x10000184u + 8u * ULONG(q));
                set(a->nWaitRecv[q], 0x10000188u + 8u * ULONG(q));
            }
            set(a->RssQueueCount, queues);
            set(a->RssActive, UCHAR(0x9B));
            set(a->ProcessorCount, 0x100001A8u);
            set(a->RssCpuTableEntries, 0x100001ACu);
            set(a->HwParaMask, 0x100001B0u);
            set(a->HwIoStatusV1, 0x100001B4u);
        });
        std::vector<uint8_t> record(456, 0xA5);
        const NDIS_STATUS status = Query(OID_USERDEF_QNL_DUMP_DRV_INTERNAL_VAR, record);
        Run([&] {
            for (auto it = undo.rbegin(); it != undo.rend(); ++it) (*it)();
        });
        ASSERT_EQ(status, NDIS_STATUS_SUCCESS);

        std::vector<uint8_t> expected(456, 0xA5);
        auto put = [&](size_t at, uint32_t value, size_t size = 4) { std::memcpy(&expected[at], &value, size); };
        put(0, 2);
        const uint32_t words[][2] = {
            {4, 0x10000004},   {8, 0x10000008},   {12, 0x1000000C},  {16, 0x10000010},  {20, 1},
            {24, 1},           {28, 0x1000001C},  {32, 0x10000020},  {36, 0x10000024},  {40, 0x10000028},
            {44, 0x82},        {48, 0x83},        {52, 0x84},        {56, 0x10000038},  {60, 0x85},
            {64, 0x86},        {68, 0x87},        {76, 0x1000004C},  {80, 0x10000050},  {84, 0x10000054},
            {88, 0x10000058},  {116, 0x10000074}, {120, 0x10000078}, {124, 0x1000007C}, {128, 0x10000080},
            {132, 0x10000084}, {136, 0x10000088}, {140, 0x1000008C}, {144, 0x10000090}, {148, 0x10000094},
            {152, 0x10000098}, {156, 0x88},       {160, 0x89},       {164, 0x8A},       {168, 0x100000A8},
            {172, 0x100000AC}, {176, 0x100000B0}, {180, 0x100000B4}, {184, 0x8B},       {244, 0x8C},
            {248, 0x100000F8}, {280, 0x10000118}, {284, 0x1000011C}, {288, 0x10000120}, {292, 0x10000124},
            {296, 0x10000128}, {300, 0x8D},       {304, 0x8E},       {308, 0x8134},     {312, 0x8F},
            {316, 0x90},       {320, 0x91},       {324, 0x92},       {328, 0x93},       {332, 0x94},
            {336, 0x95},       {340, 0x96},       {344, 0x10000158}, {348, 0x97},       {352, 0x98},
            {356, 0x10000164}, {360, 0x10000168}, {364, 0x1000016C}, {368, 0x10000170}, {372, 0x8174},
            {376, 0x8178},     {380, 0x817C},     {384, 0x8180},     {388, 0x8184},     {396, 0x1000018C},
            {400, 0x10000190}, {404, 0x10000194}, {408, 0x10000198}, {412, 0x1000019C}, {416, 0x100001A0},
            {424, 0x100001A8}, {428, 0x100001AC}, {432, 0x100001B0}, {436, 0x100001B4},
        };
        for (const auto& w : words) put(w[0], w[1]);
        for (uint32_t i = 0; i <= 13; i++) put(188 + 4 * i, 0xC0 + i);   // error flags 0-13 as words
        for (uint32_t at = 252; at < 280; at += 4) put(at, 0);
        put(392, 0x99, 1);
        put(393, 0x9A, 1);
        put(420, 1, 2);                        // two queues or more
        put(422, 0x9B, 1);
        put(423, queues >= 4 ? 1 : 0, 1);
        for (uint32_t i = 14; i <= 28; i++) put(440 + (i - 14), 0xC0 + i, 1);   // flags 14-28 as bytes
        for (size_t at = 0; at < 456; at++) {
            EXPECT_EQ(record[at], expected[at]) << "byte " << at;
        }
    }
}

// The adapter, send and receive-queue locks, as a request that stops or starts the data path
// holds them.
const std::vector<std::string> kDataPathLocks = {"Lock", "SendLock", "RecvLock[0]", "RecvLock[1]", "RecvLock[2]",
                                                 "RecvLock[3]"};

// The forced inter-frame gap on a running adapter (ChipType 46, burst sizes 6 and 5, full
// duplex without parallel detection, directed, multicast and broadcast frames): each mode below
// 6 is kept and the transmitter and receiver are started again with its gap bits in TCR, under
// the adapter, send and receive locks, without a wait; 6 and above change nothing and write
// nothing; with the data path stopped a mode is kept, not applied.
TEST_F(DiagSequenceTest, ForcedInterFrameGapModes)
{
    PMP_ADAPTER a = Start();
    ASSERT_NE(a, nullptr);
    Unlock();
    const struct {
        uint32_t Mode;
        uint32_t Tcr;    // 0: the request is ignored
    } rows[] = {{0, 0x03000500}, {1, 0x03000500}, {2, 0x01080500}, {3, 0x03080500}, {4, 0x01000500},
                {5, 0x02000500}, {6, 0},          {7, 0},          {0xFFFFFFFF, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Mode);
        Run([&] {
            a->TDBSize = 5;
            a->RDBSize = 6;
            a->TxReverseFill = 0;
            a->TxCfgBit7Src = 0;
            a->LinkParallelDetection = 0;
            a->ForceTxIfg = 3;
        });
        Dev().PokeReg(0xF2, 1, 0x49);
        Log().Mark("gap");
        std::vector<uint8_t> mode(4);
        std::memcpy(mode.data(), &row.Mode, 4);
        EXPECT_EQ(Query(OID_USERDEF_QNL_PROT_DRV_FORCE_TX_IFG, mode), NDIS_STATUS_SUCCESS);
        if (row.Tcr == 0) {
            EXPECT_EQ(a->ForceTxIfg, 3u);
            EXPECT_TRUE(SameWrites(WritesSince("gap", {{}, 1000, kDataPathLocks}), {}));
            continue;
        }
        EXPECT_EQ(a->ForceTxIfg, row.Mode);
        // Receive configuration (burst 6 and the chip's extra bits 0x0800), TCR, CtrlReg57 4,
        // both engines on, the packet filter (an empty multicast hash, byte-reversed and
        // exchanged; then the accept bits 0x0E), CtrlRegF2 bit 3 off.
        char tcr[40];
        std::snprintf(tcr, sizeof tcr, "MMIO W32 0x40 0x%08x", row.Tcr);
        EXPECT_TRUE(SameWrites(WritesSince("gap", {{}, 1000, kDataPathLocks}),
                               {"held Lock SendLock RecvLock[0] RecvLock[1] RecvLock[2] RecvLock[3]",
                                "MMIO W32 0x44 0x00000e00", tcr, "MMIO W8 0x57 0x04", "MMIO W8 0x37 0x0c",
                                "MMIO W32 0x8 0x00000000", "MMIO W32 0xc 0x00000000", "MMIO W32 0x44 0x00000e0e",
                                "MMIO W8 0xf2 0x41"}));
    }
    // With the data path stopped (no cable: it never started) a mode is only kept for the next
    // start; nothing is written.
    TearDown();
    SetUp();
    LifeOptions noCable;
    noCable.Link = false;
    a = Start(noCable);
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 200 && (a->Flags & fMP_ADAPTER_LINK_DETECTION); i++) H().AdvanceTime(100000);
    ASSERT_FALSE(a->Flags & fMP_ADAPTER_LINK_DETECTION);
    Unlock();
    Log().Mark("stopped");
    std::vector<uint8_t> mode = {2, 0, 0, 0};
    EXPECT_EQ(Query(OID_USERDEF_QNL_PROT_DRV_FORCE_TX_IFG, mode), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->ForceTxIfg, 2u);
    EXPECT_TRUE(SameWrites(WritesSince("stopped"), {}));
}

// The PHY dumps on a chip with the paged PHY door (ChipType 41), writes and data: each selects
// its page under PhyAccessLock, reads, and ends on page 0. The page dump of 200 bytes covers
// pages 0-2 (64 bytes each, registers 0-31 as 16-bit words; register 31 reads the page
// select) and leaves the last 8 bytes as they were; the UC RAM dump selects page 5 and sets
// the RAM address (0x8000 + 2i) before each word; the PCS RAM dump selects page 7, extension
// page 0x23, the word index before each word, and closes with register 22 := 0x300. The PHY's
// registers and memories hold values of their own so that each word returned names where it
// was read (page 0's status and vendor signal registers hold what a PHY with its link up
// reports).
TEST_F(DiagSequenceTest, PhyDumpsWholeWithTheirData)
{
    LifeOptions options;
    options.Chip = 41;
    ASSERT_NE(Start(options), nullptr);
    ASSERT_TRUE(Adapter()->PhyPatchEnabled);
    Unlock();
    sim::SpaceModels& models = *H().SpaceModelsOf(Device());
    auto word = [](unsigned page, unsigned reg) { return uint16_t(0x4000 | page << 8 | reg << 1); };
    for (unsigned page = 0; page < 3; page++) {
        for (unsigned reg = 0; reg < 31; reg++) models.Phy->Set(uint16_t(page), uint8_t(reg), word(page, reg));
    }
    models.Phy->Set(0, 1, word(0, 1) | 0x0024);    // link up, auto-negotiation complete
    models.Phy->Set(0, 23, word(0, 23) | 0x8000);  // signal
    models.Phy->Set(0, 27, word(0, 27) & ~1u);     // no "no signal"
    for (unsigned i = 0; i < 8292 / 2; i++) {
        models.Phy->SetRam(sim::PhyModel::kRamPage5, uint16_t(0x8000 + 2 * i), uint16_t(0xA000 + i));
    }
    ASSERT_NE(models.PhyPatch, nullptr);
    for (unsigned i = 0; i < 2036 / 2; i++) models.PhyPatch->SetPcsWord(uint16_t(i), uint16_t(0x5000 + i));

    WriteLines page = {"held PhyAccessLock", "PHY.0000 W16 0x1f 0x0000", "PHY.0000 W16 0x1f 0x0000", "PHY.0000 W16 0x1f 0x0001",
                       "PHY.0001 W16 0x1f 0x0000", "PHY.0000 W16 0x1f 0x0002", "PHY.0002 W16 0x1f 0x0000"};
    // Registers 16-30 of a small page share the PHY's storage with the next page's (page p
    // register r lies at p * 16 + (r - 16) * 2 of its address space): what the PHY holds there
    // is the last value set.
    std::vector<uint16_t> pageData;
    for (unsigned p = 0; p < 3; p++) {
        for (unsigned reg = 0; reg < 31; reg++) pageData.push_back(models.Phy->Get(uint16_t(p), uint8_t(reg)));
        pageData.push_back(uint16_t(p));
    }
    WriteLines uc = {"held PhyAccessLock", "PHY.0000 W16 0x1f 0x0005"};
    std::vector<uint16_t> ucData;
    char line[40];
    for (unsigned i = 0; i < 1490 / 2; i++) {
        std::snprintf(line, sizeof line, "PHY.0005 W16 0x5 0x%04x", 0x8000 + 2 * i);
        uc.push_back(line);
        ucData.push_back(uint16_t(0xA000 + i));
    }
    uc.push_back("PHY.0005 W16 0x1f 0x0000");
    WriteLines pcs = {"held PhyAccessLock", "PHY.0000 W16 0x1f 0x0007", "PHY.0007 W16 0x1e 0x0023"};
    std::vector<uint16_t> pcsData;
    for (unsigned i = 0; i < 2036 / 2; i++) {
        std::snprintf(line, sizeof line, "PHY.0007 W16 0x15 0x%04x", i);
        pcs.push_back(line);
        pcsData.push_back(uint16_t(0x5000 + i));
    }
    pcs.push_back("PHY.0007 W16 0x16 0x0300");
    pcs.push_back("PHY.0007 W16 0x1f 0x0000");
    // A longer dump reads in pieces of 2048 words, each a whole access from the page select to
    // page 0 again (a set-power may end the dump between two).
    WriteLines pcsPieces;
    std::vector<uint16_t> pcsPiecesData;
    for (unsigned from = 0; from < 6132 / 2; from += 2048) {
        pcsPieces.insert(pcsPieces.end(), {"PHY.0000 W16 0x1f 0x0007", "PHY.0007 W16 0x1e 0x0023"});
        for (unsigned i = from; i < 6132 / 2 && i < from + 2048; i++) {
            std::snprintf(line, sizeof line, "PHY.0007 W16 0x15 0x%04x", i);
            pcsPieces.push_back(line);
            pcsPiecesData.push_back(i < 2036 / 2 ? uint16_t(0x5000 + i) : 0);   // past the words set: 0
        }
        pcsPieces.insert(pcsPieces.end(), {"PHY.0007 W16 0x16 0x0300", "PHY.0007 W16 0x1f 0x0000"});
    }
    pcsPieces.insert(pcsPieces.begin(), "held PhyAccessLock");
    // The UC RAM dump past one piece the same way: pieces of 2048 words, each from page 5 to
    // page 0 again, the RAM address before each word.
    WriteLines ucPieces;
    std::vector<uint16_t> ucPiecesData;
    for (unsigned from = 0; from < 8292 / 2; from += 2048) {
        ucPieces.push_back("PHY.0000 W16 0x1f 0x0005");
        for (unsigned i = from; i < 8292 / 2 && i < from + 2048; i++) {
            std::snprintf(line, sizeof line, "PHY.0005 W16 0x5 0x%04x", 0x8000 + 2 * i);
            ucPieces.push_back(line);
            ucPiecesData.push_back(uint16_t(0xA000 + i));
        }
        ucPieces.push_back("PHY.0005 W16 0x1f 0x0000");
    }
    ucPieces.insert(ucPieces.begin(), "held PhyAccessLock");
    const struct {
        const char* Name;
        NDIS_OID Oid;
        size_t Length;
        const WriteLines* Expected;
        const std::vector<uint16_t>* Data;
    } rows[] = {{"pages", OID_USERDEF_QNL_PHY_DUMP_REG, 200, &page, &pageData},
                {"UC RAM", OID_USERDEF_QNL_PHY_DUMP_UC_RAM_CODE, 1490, &uc, &ucData},
                {"UC RAM in pieces", OID_USERDEF_QNL_PHY_DUMP_UC_RAM_CODE, 8292, &ucPieces, &ucPiecesData},
                {"PCS RAM", OID_USERDEF_QNL_PHY_DUMP_PCS_RAM_CODE, 2036, &pcs, &pcsData},
                {"PCS RAM in pieces", OID_USERDEF_QNL_PHY_DUMP_PCS_RAM_CODE, 6132, &pcsPieces, &pcsPiecesData}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        Log().Mark("dump");
        std::vector<uint8_t> buffer(row.Length, 0xEE);
        EXPECT_EQ(Query(row.Oid, buffer), NDIS_STATUS_SUCCESS);
        EXPECT_TRUE(SameWrites(WritesSince("dump", {{}, 0, {"PhyAccessLock"}}), *row.Expected));
        EXPECT_EQ(Adapter()->PhyPage, 0);
        std::vector<uint8_t> expected(row.Length, 0xEE);
        for (size_t i = 0; i < row.Data->size(); i++) {
            expected[2 * i] = uint8_t((*row.Data)[i]);
            expected[2 * i + 1] = uint8_t((*row.Data)[i] >> 8);
        }
        for (size_t at = 0; at + 1 < row.Length; at += 2) {
            EXPECT_EQ(buffer[at] | buffer[at + 1] << 8, expected[at] | expected[at + 1] << 8) << "word " << at / 2;
        }
    }
}

// The DASH_OCP dump past one piece of 64 dwords (two whole and one short, through the door of
// ChipType 52 and the EXT_MAC way of 55): each dword of the buffer holds the address it names,
// the short piece's too, and the bytes past the last whole dword are left as they were. The
// firmware's live registers hold what it and the driver's accesses keep there, not the value
// set: the status word 0x10 and the PHY door 0x60 (first generation), the firmware's semaphore
// flag 0x110 and its running flag 0x124 (second).
TEST_F(DiagSequenceTest, DashOcpDumpInPiecesHoldsEachAddress)
{
    const struct {
        const char* Name;
        int Chip;
    } rows[] = {{"door, ChipType 52", 52}, {"EXT_MAC, ChipType 55", 55}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Chip = row.Chip;
        ASSERT_NE(Start(options), nullptr);
        ASSERT_NE(Adapter()->DashType, 0);
        Unlock();
        sim::DashOcpModel& ocp = *H().SpaceModelsOf(Device())->DashOcp;
        constexpr size_t kLength = 256 * 2 + 102;   // 153 dwords and 2 bytes
        for (uint32_t address = 0; address < kLength; address += 4) ocp.Set(address, 0xD5000000u | address << 8 | 0x5A);
        std::vector<uint8_t> buffer(kLength, 0xEE);
        ASSERT_EQ(Query(OID_USERDEF_QNL_DASH_OCP_DUMP_REG, buffer), NDIS_STATUS_SUCCESS);
        const std::set<size_t> live = {0x10, 0x60, 0x110, 0x124};
        for (size_t i = 0; i < kLength / 4; i++) {
            if (live.count(4 * i)) continue;
            const uint32_t seen = buffer[4 * i] | buffer[4 * i + 1] << 8 | buffer[4 * i + 2] << 16 |
                                  uint32_t(buffer[4 * i + 3]) << 24;
            EXPECT_EQ(seen, 0xD5000000u | uint32_t(4 * i) << 8 | 0x5A) << "dword " << i;
        }
        EXPECT_EQ(buffer[kLength - 2], 0xEE);
        EXPECT_EQ(buffer[kLength - 1], 0xEE);
    });
}

// The PCIe PHY dump switches ASPM (ChipConfigReg5 bit 0) and CLKREQ (ChipConfigReg2 bit 7) off
// around the reads and back on only where they were on (ChipType 46), all under EphyLock and
// HwAccessLock inside it, and returns registers 0-30 as 16-bit words.
TEST_F(DiagSequenceTest, EphyDumpPutsTheLinkPowerBitsBack)
{
    PMP_ADAPTER a = Start();
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->AspmControlEnabled);
    Unlock();
    const WriteLines off = {"held EphyLock HwAccessLock",
                            "MMIO W8 0x50 0xc0", "MMIO W8 0x56 0x40", "MMIO W8 0x50 0x00",
                            "MMIO W8 0x50 0xc0", "MMIO W8 0x53 0x01", "MMIO W8 0x50 0x00"};
    const WriteLines aspmBack = {"MMIO W8 0x50 0xc0", "MMIO W8 0x56 0x41", "MMIO W8 0x50 0x00"};
    const WriteLines clkReqBack = {"MMIO W8 0x50 0xc0", "MMIO W8 0x53 0x81", "MMIO W8 0x50 0x00"};
    const struct {
        const char* Name;
        uint8_t Config5;
        uint8_t Config2;
        std::vector<const WriteLines*> Expected;
    } rows[] = {{"both on", 0x41, 0x81, {&off, &aspmBack, &clkReqBack}},
                {"ASPM only", 0x41, 0x01, {&off, &aspmBack}},
                {"CLKREQ only", 0x40, 0x81, {&off, &clkReqBack}},
                {"both off", 0x40, 0x01, {&off}}};
    // The PCIe PHY's registers 0-30 hold values of their own; the dump returns them in order.
    auto* ephy = dynamic_cast<sim::PlainSpace*>(Dev().GetSpace(sim::Space::Ephy));
    ASSERT_NE(ephy, nullptr);
    std::vector<uint8_t> ephyData;
    for (uint32_t reg = 0; reg < 31; reg++) {
        ephy->Set(reg, 0xE000 + 0x11 * reg);
        ephyData.push_back(uint8_t(0x11 * reg));
        ephyData.push_back(uint8_t((0xE000 + 0x11 * reg) >> 8));
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        Dev().PokeReg(0x56, 1, row.Config5);
        Dev().PokeReg(0x53, 1, row.Config2);
        Log().Mark("dump");
        std::vector<uint8_t> buffer(62);
        EXPECT_EQ(Query(OID_USERDEF_QNL_EPHY_DUMP_REG, buffer), NDIS_STATUS_SUCCESS);
        EXPECT_TRUE(SameWrites(WritesSince("dump", {{}, 0, {"EphyLock", "HwAccessLock"}}), Expand(row.Expected)));
        EXPECT_EQ(buffer, ephyData);
    }
}

}  // namespace
}  // namespace qxe::test
