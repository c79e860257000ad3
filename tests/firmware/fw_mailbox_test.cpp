// The management firmware's mailbox against the firmware side of the model: messages both ways
// on every chip with the firmware, the rings' wrap and ownership, and the limits of the
// buffers the messages are copied to.

#include "../chip/chip_fixture.h"
#include "life/life_fixture.h"

#include <qxe_fw_mailbox.h>
#include <mgmt_firmware_model.h>

#include "firmware/fw_mailbox.h"
#include "hw/helpers.h"
#include "hw_access.h"
#include "miniport/initialize.h"
#include "miniport/data_path_services.h"
#include "requests/request_services.h"
#include "oid_codes.h"
#include "support/write_sequence.h"

namespace qxe::test {
namespace {

sim::Trace& MailboxTrace()
{
    static sim::Trace trace{sim::Trace::LineSink([](std::string_view) {})};
    return trace;
}

struct MailboxChip {
    int Chip;
    unsigned Generation;
    uint32_t StatusWord;   // generation 1
};
const MailboxChip kChips[] = {
    {51, 1, 0x10}, {52, 1, 0x10}, {53, 1, 0x10}, {54, 1, 0xB8}, {55, 2, 0}, {56, 2, 0}, {57, 2, 0},
};

// The first generation's register steps around its window read (FwMailboxTest.FirstGeneration-
// PathsWhole): the send's status-word read and its doorbell (the kind 0x0123), the
// announcement's kind read and the slot handed back.
const WriteLines kSendHead = {"held FwSendLock DashLock"};
const WriteLines kSendDoorbell = {"held FwSendLock ExtMacLock", "EXTMAC W16 0xc0 0x0123"};
const WriteLines kAnnounceHead = {"held FwRecvLock DashLock"};
const WriteLines kAnnounceHandBack = {"held FwRecvLock", "MMIO W8 0x38 0x20"};

class FwMailboxTest : public ChipTest {
protected:
    // A chip whose firmware reports itself enabled, through the capability steps, with the
    // mailbox memory start-up would allocate and the ring addresses as the MAC configuration
    // writes them.
    PMP_ADAPTER StartChip(const MailboxChip& c)
    {
        Host().SetAccessTrace(&MailboxTrace());
        PMP_ADAPTER a = Make(c.Chip);
        if (c.Generation == 2) {
            SetSpaceByte(sim::Space::DashOcp, 0x128, 0x01);
        } else {
            Space(sim::Space::DashOcp).Set(c.StatusWord & ~3u, 0x8000u << (8 * (c.StatusWord & 3)));
        }
        RunCapabilities(a);
        EXPECT_EQ(a->DashEnabled, 1);
        EXPECT_EQ(a->DashType, c.Generation);
        Dev().CfgWrite(0x04, 2, Dev().CfgRead(0x04, 2) | 0x06);   // memory decode, bus master

        sim::FwMailboxOptions options;
        options.Generation = c.Generation;
        if (c.Generation == 1) options.StatusWordAddress = c.StatusWord;
        fw = sim::InstallFwMailbox(Dev(), options);

        Run([&] {
            ASSERT_EQ(NICInitScatterGatherDma(a), NDIS_STATUS_SUCCESS);
            Block(a, &a->FwSendDescMem, 4 * 16, &a->FwSendDescVa, &a->FwSendDescPa);
            Block(a, &a->FwSendBufMem, 4 * 1520, &a->FwSendBufVa, &a->FwSendBufPa);
            Block(a, &a->FwRecvDescMem, 4 * 16, &a->FwRecvDescVa, &a->FwRecvDescPa);
            Block(a, &a->FwRecvBufMem, 4 * 1520, &a->FwRecvBufVa, &a->FwRecvBufPa);
            a->OobRxBuffer = static_cast<PUCHAR>(
                NdisAllocateMemoryWithTagPriority(a->AdapterHandle, 1520, MP_MEMORY_TAG, NormalPoolPriority));
            a->OobReplyBuffer = static_cast<PUCHAR>(
                NdisAllocateMemoryWithTagPriority(a->AdapterHandle, 1520, MP_MEMORY_TAG, NormalPoolPriority));
            a->FwSendRingSize = a->FwRecvRingSize = 4;
            a->FwSendBufSize = a->FwRecvBufSize = 1520;
            if (c.Generation == 2) {
                HwDashResetFwRings(a, TRUE);
            } else {
                HwExtMacWriteEx(a, EXT_MAC_SPACE_MAC, 0xF8, a->FwRecvDescPa.LowPart, TRUE);
                HwExtMacWriteEx(a, EXT_MAC_SPACE_MAC, 0xFC, (ULONG)a->FwRecvDescPa.HighPart, TRUE);
                HwExtMacWriteEx(a, EXT_MAC_SPACE_MAC, 0xF0, a->FwSendDescPa.LowPart, TRUE);
                HwExtMacWriteEx(a, EXT_MAC_SPACE_MAC, 0xF4, (ULONG)a->FwSendDescPa.HighPart, TRUE);
            }
        });
        return a;
    }

    static void Block(PMP_ADAPTER a, MP_SHARED_MEMORY* m, ULONG size, PVOID* va, PNDIS_PHYSICAL_ADDRESS pa)
    {
        NdisMAllocateSharedMemory(a->AdapterHandle, size, TRUE, &m->AllocVa, &m->AllocPa);
        ASSERT_NE(m->AllocVa, nullptr);
        m->AllocSize = size;
        NdisZeroMemory(m->AllocVa, size);
        *va = m->AllocVa;
        *pa = m->AllocPa;
    }

    NDIS_STATUS Send(PMP_ADAPTER a, const std::vector<uint8_t>& m, USHORT kind = 0x0123)
    {
        NDIS_STATUS s = NDIS_STATUS_FAILURE;
        Run([&] { s = NICFwMailboxSend(a, m.data(), (ULONG)m.size(), kind); }, DISPATCH_LEVEL);
        return s;
    }
    void Dpc(const std::function<void()>& fn) { Run(fn, DISPATCH_LEVEL); }

    uint16_t MainStatus() { return (uint16_t)Dev().PeekReg(0x3E, 2); }
    uint8_t DashStatus() { return (uint8_t)Dev().PeekReg(0xFB, 1); }

    // Takes a delivered message the way each generation's events ask for it.
    void Receive(PMP_ADAPTER a, unsigned generation)
    {
        if (generation == 1) {
            ASSERT_TRUE(MainStatus() & 0x0800) << "announcement";
            Dpc([&] { NICFwMailboxRxPrepare(a); });
            ASSERT_TRUE(MainStatus() & 0x8000) << "delivery";
        } else {
            ASSERT_TRUE(DashStatus() & 0x01);
        }
        Dpc([&] { NICFwMailboxHandleRx(a); });
        // Acknowledged, as the service routine would, so the next message raises them anew.
        Dev().PokeReg(0x3E, 2, MainStatus() & ~0xA800u);
        Dev().PokeReg(0xFB, 1, 0);
    }

    static std::vector<uint8_t> Message(size_t n, uint8_t kind, uint8_t byte4 = 0, uint8_t seed = 1)
    {
        std::vector<uint8_t> m(n);
        for (size_t i = 0; i < n; ++i) m[i] = uint8_t(seed + i * 7);
        if (n > 6) m[6] = kind;
        if (n > 4) m[4] = byte4;
        return m;
    }

    std::shared_ptr<sim::FwMailboxModel> fw;
};

TEST_F(FwMailboxTest, SendLimitsAndASecondSendWhileOnePends)
{
    for (const MailboxChip& c : {kChips[0], kChips[4]}) {
        SCOPED_TRACE(::testing::Message() << "ChipType " << c.Chip);
        PMP_ADAPTER a = StartChip(c);
        EXPECT_EQ(Send(a, std::vector<uint8_t>(1521, 1)), NDIS_STATUS_BUFFER_OVERFLOW);
        EXPECT_EQ(Send(a, {}), NDIS_STATUS_BUFFER_TOO_SHORT);
        EXPECT_TRUE(fw->Taken().empty());
        ASSERT_EQ(Send(a, std::vector<uint8_t>(1520, 2)), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(fw->Taken().size(), 1u);
        EXPECT_EQ(fw->Taken()[0].Bytes.size(), 1520u);
        // Before the reply event: generation 1 refuses, generation 2 sends nothing.
        EXPECT_EQ(Send(a, {1, 2, 3}), c.Generation == 1 ? NDIS_STATUS_FAILURE : NDIS_STATUS_SUCCESS);
        EXPECT_EQ(fw->Taken().size(), 1u);
        FreeAdapter(a);
    }
    // Generation 1 sends only while the firmware says it is ready.
    PMP_ADAPTER a = StartChip(kChips[3]);
    fw->SetReady(false);
    EXPECT_EQ(Send(a, {1, 2, 3}), NDIS_STATUS_FAILURE);
    fw->SetReady(true);
    EXPECT_EQ(Send(a, {1, 2, 3}), NDIS_STATUS_SUCCESS);
    FreeAdapter(a);
}

// Replies are copied only when they fit the reply buffer: 1 to 1519 bytes.
TEST_F(FwMailboxTest, RepliesNeverExceedTheReplyBuffer)
{
    struct Case {
        uint16_t Reported;
        ULONG Expected;
    };
    const Case cases[] = {{1519, 1519}, {1520, 0}, {2000, 0}, {0xFFFF, 0}};
    for (const MailboxChip& c : {kChips[0], kChips[6]}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(::testing::Message() << "ChipType " << c.Chip << " reply " << k.Reported);
            PMP_ADAPTER a = StartChip(c);
            fw->SetReply(Message(1519, 0), k.Reported);
            ASSERT_EQ(Send(a, {1, 2, 3}), NDIS_STATUS_SUCCESS);
            Dpc([&] { NICFwMailboxFetchReply(a); });
            EXPECT_EQ(a->OobReplyLength, k.Expected);
            EXPECT_EQ(a->FwSendBusy, 0);
            FreeAdapter(a);
        }
    }
}

TEST_F(FwMailboxTest, SendRingWrapsAndRepliesComeFromTheNextSlot)
{
    PMP_ADAPTER a = StartChip(kChips[5]);
    for (unsigned i = 0; i < 6; ++i) {
        SCOPED_TRACE(::testing::Message() << "message " << i);
        const std::vector<uint8_t> reply = Message(10 + i, 0, 0, uint8_t(i));
        fw->SetReply(reply);
        ASSERT_EQ(Send(a, Message(20 + i, 0x33)), NDIS_STATUS_SUCCESS);
        const auto taken = fw->Taken();
        ASSERT_EQ(taken.size(), i + 1);
        EXPECT_EQ(taken[i].Slot, i % 4);
        EXPECT_EQ(taken[i].Flags, i % 4 == 3 ? 0xF000 : 0xB000);
        Dpc([&] { NICFwMailboxFetchReply(a); });
        ASSERT_EQ(a->OobReplyLength, reply.size());
        EXPECT_EQ(std::vector<uint8_t>(a->OobReplyBuffer, a->OobReplyBuffer + reply.size()), reply);
    }
    FreeAdapter(a);
}

TEST_F(FwMailboxTest, ReceiveRingTakesAtMostFourAndHandsEverySlotBack)
{
    PMP_ADAPTER a = StartChip(kChips[4]);
    a->OobReqArmed = 1;
    // Four fill the ring; the fifth finds no descriptor of the firmware's.
    for (uint8_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(fw->Deliver(Message(30 + i, 0x91, 0, i)));
    }
    EXPECT_FALSE(fw->Deliver(Message(8, 0x91)));
    Dpc([&] { NICFwMailboxHandleRx(a); });
    EXPECT_EQ(a->OobRxLength, 33u);   // the last one taken
    EXPECT_EQ(a->FwRecvRingIndex, 0u);  // past the ring's end: back to its first slot
    for (unsigned slot = 0; slot < 4; ++slot) {
        const auto d = fw->RxDescriptor(slot);
        EXPECT_EQ(d.first, 1520);
        EXPECT_EQ(d.second, slot == 3 ? 0xC000 : 0x8000);
    }
    // Around the ring again; with nobody waiting the messages are still taken.
    a->OobReqArmed = 0;
    a->OobRxLength = 0;
    for (uint8_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(fw->Deliver(Message(12, 0x91)));
        Dpc([&] { NICFwMailboxHandleRx(a); });
    }
    EXPECT_EQ(a->OobRxLength, 0u);
    EXPECT_EQ(a->FwRecvRingIndex, 3u);
    EXPECT_EQ(fw->RxDescriptor(2).second, 0x8000);
    FreeAdapter(a);
}

// A firmware with more to say refills each descriptor as soon as it sees it handed back, while
// the receive pass is still taking the ones after it: the pass stops after four messages all
// the same, and the rest waits for the next one. Message n is 20 + n bytes long, so the last
// length taken names the last message taken.
TEST_F(FwMailboxTest, ReceivePassTakesAtMostFourWhileTheFirmwareRefills)
{
    struct Pass {
        ULONG LastTaken;   // 0: nothing taken
        ULONG Index;       // FwRecvRingIndex after the pass
    };
    struct Case {
        const char* Name;
        uint8_t Waiting;   // messages waiting behind the four that fill the ring
        std::vector<Pass> Passes;
    };
    const Case cases[] = {
        {"none waiting", 0, {{4, 0}, {0, 0}}},
        {"three waiting: refilled into slots 0-2 during the first pass", 3, {{4, 0}, {7, 3}, {0, 3}}},
        {"five waiting", 5, {{4, 0}, {8, 0}, {9, 1}, {0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        PMP_ADAPTER a = StartChip(kChips[4]);
        a->OobReqArmed = 1;
        for (uint8_t n = 1; n <= 4; ++n) ASSERT_TRUE(fw->Deliver(Message(20 + n, 0x91, 0, n)));
        for (uint8_t n = 5; n < 5 + c.Waiting; ++n) fw->Post(Message(20 + n, 0x91, 0, n));
        for (size_t pass = 0; pass < c.Passes.size(); ++pass) {
            SCOPED_TRACE(::testing::Message() << "pass " << pass + 1);
            a->OobRxLength = 0;
            Dpc([&] { NICFwMailboxHandleRx(a); });
            const Pass& want = c.Passes[pass];
            EXPECT_EQ(a->OobRxLength, want.LastTaken != 0 ? 20 + want.LastTaken : 0u);
            EXPECT_EQ(a->FwRecvRingIndex, want.Index);
        }
        EXPECT_EQ(fw->Delivered(), 4u + c.Waiting);
        FreeAdapter(a);
    }
}

// A send writes one register, the flag that a descriptor was filled (DashCtrlRegF9 bit 1, the
// ring already on: 0xA9 to 0xAB), and hands the descriptor over whole: owned, one piece, ring end
// on slot 3. A descriptor the firmware has not given back yet is refused and left as it is.
TEST_F(FwMailboxTest, SendHandsOverItsDescriptorOrRefusesOneTheFirmwareStillOwns)
{
    struct Case {
        const char* Name;
        unsigned Before;      // messages sent and answered before
        bool StillOwned;      // the firmware has not taken the descriptor at the index
        NDIS_STATUS Status;
        WriteLines Writes;
        uint16_t TakenFlags;  // 0: nothing taken
        ULONG IndexAfter;
    };
    const Case cases[] = {
        {"slot 0", 0, false, NDIS_STATUS_SUCCESS, {"MMIO W8 0xf9 0xab"}, 0xB000, 1},
        {"slot 3: the ring's end", 3, false, NDIS_STATUS_SUCCESS, {"MMIO W8 0xf9 0xab"}, 0xF000, 0},
        {"slot 1 still the firmware's", 1, true, NDIS_STATUS_FAILURE, {}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        PMP_ADAPTER a = StartChip(kChips[5]);
        for (unsigned i = 0; i < c.Before; ++i) {
            ASSERT_EQ(Send(a, Message(10, 0x33)), NDIS_STATUS_SUCCESS);
            Dpc([&] { NICFwMailboxFetchReply(a); });
        }
        auto* desc = static_cast<uint8_t*>(a->FwSendDescVa) + 16 * c.Before;
        auto* buffer = static_cast<uint8_t*>(a->FwSendBufVa) + 1520 * c.Before;
        if (c.StillOwned) {
            const uint8_t held[4] = {9, 0, 0x00, 0xB0};   // length 9, owned, one piece
            std::memcpy(desc, held, 4);
            std::memset(buffer, 0xEE, 16);
        }
        const size_t takenBefore = fw->Taken().size();
        MailboxTrace().Mark("send");
        EXPECT_EQ(Send(a, Message(12, 0x44)), c.Status);
        EXPECT_TRUE(SameWrites(LoggedLines(MailboxTrace(), "send", Dev().Index()), c.Writes));
        MailboxTrace().ClearWriteLog();
        EXPECT_EQ(a->FwSendRingIndex, c.IndexAfter);
        if (c.TakenFlags != 0) {
            ASSERT_EQ(fw->Taken().size(), takenBefore + 1);
            EXPECT_EQ(fw->Taken().back().Slot, c.Before);
            EXPECT_EQ(fw->Taken().back().Flags, c.TakenFlags);
            EXPECT_EQ(fw->Taken().back().Bytes, Message(12, 0x44));
            EXPECT_EQ(a->FwSendBusy, 1);
        } else {
            EXPECT_EQ(fw->Taken().size(), takenBefore);
            EXPECT_EQ(a->FwSendBusy, 0);
            EXPECT_EQ(std::vector<uint8_t>(desc, desc + 4), (std::vector<uint8_t>{9, 0, 0x00, 0xB0}));
            EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 16), std::vector<uint8_t>(16, 0xEE));
        }
        FreeAdapter(a);
    }
}

TEST_F(FwMailboxTest, OversizedRequestsAreClippedAndEventsOfTheOtherKindCounted)
{
    for (const MailboxChip& c : {kChips[1], kChips[4]}) {
        SCOPED_TRACE(::testing::Message() << "ChipType " << c.Chip);
        PMP_ADAPTER a = StartChip(c);
        const uint64_t ackHandle = Host().CreateUserEvent();
        Run([&] {
            PVOID ev = nullptr;
            ASSERT_EQ(ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(ackHandle)), GENERIC_ALL,
                                                *ExEventObjectType, UserMode, &ev, nullptr),
                      STATUS_SUCCESS);
            a->OobAckEvent = ev;
        });
        a->OobReqArmed = 1;
        ASSERT_TRUE(fw->Deliver(Message(1520, 0x91), 0x91, 2000));
        Receive(a, c.Generation);
        EXPECT_EQ(a->OobRxLength, 1520u);
        EXPECT_EQ(a->OobRxOversize, 1u);
        EXPECT_EQ(a->OobReqReceived, 1);
        EXPECT_EQ(a->OobEventMissed, 1u);
        EXPECT_FALSE(Host().UserEventSignalled(ackHandle));

        // An acknowledgement counts only with byte 4 = 2.
        if (c.Generation == 2) {
            ASSERT_TRUE(fw->Deliver(Message(16, 0x92, 1)));
            Receive(a, 2);
            EXPECT_EQ(a->OobAckReceived, 0);
            EXPECT_FALSE(Host().UserEventSignalled(ackHandle));
        }
        ASSERT_TRUE(fw->Deliver(Message(16, 0x92, 2), 0x92));
        Receive(a, c.Generation);
        EXPECT_EQ(a->OobAckReceived, 1);
        EXPECT_TRUE(Host().UserEventSignalled(ackHandle));
        FreeAdapter(a);
    }
}

// The first generation's paths whole, with the locks each step names: the send reads the
// firmware's status word under DashLock (the window semaphore in configuration bytes 0xD4/0xD6
// brackets each window access of these chips; on ChipType 51 the window's command is followed by
// CtrlReg7C := 0 and a 2 ms wait) and rings the EXT_MAC doorbell word 0xC0 with the kind under
// ExtMacLock, all inside FwSendLock; the reply is fetched without a register write; the
// announcement reads the kind under DashLock and hands the receive slot back (TxPollingReg
// 0x20) inside FwRecvLock; a delivered acknowledgement, while acknowledgements are wanted, is
// answered with EXT_MAC byte 0xE8 := 7 under ExtMacLock and DASH_OCP byte 0x30 := 1 under
// DashLock, both with Lock still held and the message locks released, also when its byte 4 is
// not 2. Beside the writes, what the firmware finds in host memory: the send descriptor owned
// with the message's length and bytes and the kind at the doorbell, the receive slot handed
// back whole (1520 bytes, owned).
TEST_F(FwMailboxTest, FirstGenerationPathsWhole)
{
    const WriteLines window54 = {"CFG W8 0xd4 0x01", "CFG W8 0xd6 0x01", "CFG W8 0xd4 0x00"};
    const WriteLines window51 = {"CFG W8 0xd4 0x01", "MMIO W32 0x7c 0x00000000", "wait 2 ms", "CFG W8 0xd6 0x01",
                                 "CFG W8 0xd4 0x00"};
    const WriteLines ack54 = {"held Lock ExtMacLock", "EXTMAC W8 0xe8 0x07", "held Lock DashLock", "CFG W8 0xd4 0x01",
                              "DASH.OCP W8 0x30 0x01", "CFG W8 0xd6 0x01", "CFG W8 0xd4 0x00"};
    struct Case {
        const char* Name;
        const MailboxChip* Chip;
        bool AckWanted;
        uint8_t Byte4;
        const WriteLines* Window;   // one window read bracketed by the semaphore
        const WriteLines* Ack;      // null: not compared (51's window write lands inside the kick's wait)
    };
    const Case cases[] = {
        {"54, acknowledgement wanted", &kChips[3], true, 2, &window54, &ack54},
        {"54, acknowledgement that does not count", &kChips[3], true, 5, &window54, &ack54},
        {"54, acknowledgement not wanted", &kChips[3], false, 2, &window54, &ack54},
        {"51, acknowledgement wanted", &kChips[0], true, 2, &window51, nullptr},
    };
    SequenceOptions options;
    options.WaitsFromUs = 1000;
    options.Locks = {"Lock", "FwSendLock", "FwRecvLock", "OobEventLock", "ExtMacLock", "DashLock"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        PMP_ADAPTER a = StartChip(*c.Chip);
        MailboxTrace().SetWriteContext(HeldLockContext);
        auto written = [&](const char* mark) { return LoggedLines(MailboxTrace(), mark, Dev().Index(), options); };

        fw->SetReply({9, 8, 7});
        MailboxTrace().Mark("send");
        ASSERT_EQ(Send(a, Message(12, 0x44)), NDIS_STATUS_SUCCESS);
        EXPECT_TRUE(SameWrites(written("send"), Expand({&kSendHead, c.Window, &kSendDoorbell})));
        ASSERT_EQ(fw->Taken().size(), 1u);
        EXPECT_EQ(fw->Taken()[0].Bytes, Message(12, 0x44));
        EXPECT_EQ(fw->Taken()[0].Kind, 0x0123);
        EXPECT_EQ(fw->Taken()[0].Flags, 0x8000);

        MailboxTrace().Mark("reply");
        Dpc([&] { NICFwMailboxFetchReply(a); });
        EXPECT_TRUE(SameWrites(written("reply"), {}));
        EXPECT_EQ(a->OobReplyLength, 3u);
        EXPECT_EQ(a->FwSendBusy, 0);

        a->OobAckArmed = c.AckWanted;
        ASSERT_TRUE(fw->Deliver(Message(16, 0x92, c.Byte4), 0x92));
        ASSERT_TRUE(MainStatus() & 0x0800) << "announcement";
        MailboxTrace().Mark("announce");
        Dpc([&] { NICFwMailboxRxPrepare(a); });
        EXPECT_TRUE(SameWrites(written("announce"), Expand({&kAnnounceHead, c.Window, &kAnnounceHandBack})));
        EXPECT_EQ(a->FwRecvMsgKind, 0x92u);
        // The firmware took the slot handed back and delivered into it at once.
        EXPECT_EQ(fw->Delivered(), 1u);
        EXPECT_EQ(fw->RxDescriptor(0), std::make_pair(uint16_t(16), uint16_t(0x0000)));

        ASSERT_TRUE(MainStatus() & 0x8000) << "delivery";
        MailboxTrace().Mark("deliver");
        Dpc([&] { NICFwMailboxHandleRx(a); });
        if (c.Ack != nullptr) EXPECT_TRUE(SameWrites(written("deliver"), c.AckWanted ? *c.Ack : WriteLines{}));
        EXPECT_EQ(a->OobAckReceived, c.AckWanted && c.Byte4 == 2 ? 1 : 0);
        MailboxTrace().SetWriteContext(nullptr);
        MailboxTrace().ClearWriteLog();
        FreeAdapter(a);
    }
}

// A started adapter whose firmware exchanges messages with a management tool: the tool's
// requests go through the OID path, the firmware's events through the interrupt, the service
// routine and the deferred call, as on hardware. Nothing of the driver is called directly.
class FwMailboxInterruptTest : public LifeTest {
protected:
    static constexpr ULONG kAccessCode = 0x5A17C0DE;   // the tool's diagnostic access code

    PMP_ADAPTER StartWithFirmware(const MailboxChip& c)
    {
        LifeOptions o;
        o.Chip = c.Chip;
        o.Registry = {{"DiagAccessCode", kAccessCode}};
        o.BeforeStart = [&](int device) {
            // The firmware, enabled, answers the driver's handshakes and semaphore.
            ASSERT_NE(Host().SpaceModelsOf(device), nullptr);
            sim::Device& d = Host().Device(device);
            control = std::dynamic_pointer_cast<sim::MgmtFirmwareModel>(d.SpaceModel(sim::Space::DashOcp));
            if (control == nullptr) control = sim::InstallMgmtFirmware(d, sim::MgmtFirmwareOptions::ForChip(c.Chip));
            sim::FwMailboxOptions options;
            options.Generation = c.Generation;
            if (c.Generation == 1) options.StatusWordAddress = c.StatusWord;
            fw = sim::InstallFwMailbox(d, options);
        };
        PMP_ADAPTER a = Start(o);
        if (a == nullptr) return nullptr;
        EXPECT_EQ(a->DashEnabled, 1);
        EXPECT_EQ(a->DashType, c.Generation);
        std::vector<uint8_t> code(4);
        std::memcpy(code.data(), &kAccessCode, 4);
        EXPECT_EQ(Tool(OID_USERDEF_QNL_ENABLE_DIAG, code).Status, NDIS_STATUS_SUCCESS);
        return a;
    }

    // The adapter of a table's next row, on a fresh host (the row before is halted) but for the
    // first.
    PMP_ADAPTER StartRow(const MailboxChip& c, bool first)
    {
        if (!first) {
            TearDown();
            SetUp();
        }
        return StartWithFirmware(c);
    }

    // A query of the tool's with its input in the buffer.
    host::OidResult Tool(NDIS_OID oid, std::vector<uint8_t> buffer)
    {
        NDIS_OID_REQUEST request;
        host::Host::InitOidRequest(request, NdisRequestQueryInformation, oid, buffer.data(),
                                   static_cast<ULONG>(buffer.size()));
        host::OidResult r;
        r.Status = Host().StartOid(Device(), &request);
        r.BytesWritten = request.DATA.QUERY_INFORMATION.BytesWritten;
        r.Data = std::move(buffer);
        return r;
    }

    static uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

    // Time for the firmware's interrupts to be serviced.
    void Settle() { Host().AdvanceTime(2000); }

    // From now on every write is logged with the locks the processor holds at it; set before
    // the device is added.
    void LogWritesWithLocks()
    {
        lockTrace_.SetWriteContext([] {
            std::string held;
            for (const auto& name : host::Get().LocksHeld()) held += name + " ";
            return held;
        });
        Host().SetAccessTrace(&lockTrace_);
    }

    std::shared_ptr<sim::FwMailboxModel> fw;
    std::shared_ptr<sim::MgmtFirmwareModel> control;
    sim::Trace lockTrace_;
};

// Five messages each way: both rings wrap on the second generation, and the single slots of
// the first are used again and again.
TEST_F(FwMailboxInterruptTest, RoundTripsThroughTheInterruptOnEveryFirmwareChip)
{
    for (size_t row = 0; row < std::size(kChips); ++row) {
        const MailboxChip& c = kChips[row];
        SCOPED_TRACE(::testing::Message() << "ChipType " << c.Chip);
        PMP_ADAPTER a = StartRow(c, row == 0);
        ASSERT_NE(a, nullptr);
        const uint64_t claimedBefore = Host().InterruptStatsOf(Device()).Claimed;

        for (uint8_t n = 0; n < 5; ++n) {
            SCOPED_TRACE(::testing::Message() << "message " << int(n));
            // The tool sends: 16-bit length, the message, 16-bit kind.
            std::vector<uint8_t> out(20 + n);
            for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(0x40 + n + i);
            std::vector<uint8_t> send = {uint8_t(out.size()), 0};
            send.insert(send.end(), out.begin(), out.end());
            send.push_back(0x34);
            send.push_back(0x12);
            std::vector<uint8_t> reply(8 + n, uint8_t(0xA0 + n));
            fw->SetReply(reply);
            ASSERT_EQ(Tool(OID_USERDEF_QNL_SEND_TO_FW, send).Status, NDIS_STATUS_SUCCESS);
            ASSERT_EQ(fw->Taken().size(), n + 1u);
            EXPECT_EQ(fw->Taken()[n].Bytes, out);
            // Handed over as the firmware must find it: owned (generation 2: one piece, ring end on
            // the last slot), the kind at the doorbell on generation 1.
            if (c.Generation == 1) {
                EXPECT_EQ(fw->Taken()[n].Kind, 0x1234);
                EXPECT_EQ(fw->Taken()[n].Flags, 0x8000);
            } else {
                EXPECT_EQ(fw->Taken()[n].Slot, n % 4u);
                EXPECT_EQ(fw->Taken()[n].Flags, n % 4 == 3 ? 0xF000 : 0xB000);
            }
            Settle();
            // The reply event has run: the tool reads the reply (length, then the bytes).
            auto r = Tool(OID_USERDEF_QNL_QUERY_SEND_TO_FW_COMPLETE, std::vector<uint8_t>(64));
            ASSERT_EQ(r.Status, NDIS_STATUS_SUCCESS);
            ASSERT_EQ(U16(r.Data, 0), reply.size());
            EXPECT_EQ(std::vector<uint8_t>(r.Data.begin() + 2, r.Data.begin() + 2 + reply.size()), reply);

            // The firmware sends a request the tool polls for.
            ASSERT_EQ(Tool(OID_USERDEF_QNL_DASH_OOB_REQ, std::vector<uint8_t>(4)).Status, NDIS_STATUS_SUCCESS);
            std::vector<uint8_t> in(30 + n);
            for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(0x10 * n + i);
            in[6] = 0x91;
            ASSERT_TRUE(fw->Deliver(in, 0x91));
            Settle();
            auto done = Tool(OID_USERDEF_QNL_DASH_OOB_REQ_COMPLETE, std::vector<uint8_t>(4));
            ASSERT_EQ(done.Status, NDIS_STATUS_SUCCESS);
            EXPECT_EQ(done.Data[0], 1) << "request received";
            auto got = Tool(OID_USERDEF_QNL_QUERY_RCV_FROM_FW_BUF, std::vector<uint8_t>(128));
            ASSERT_EQ(got.Status, NDIS_STATUS_SUCCESS);
            ASSERT_EQ(U16(got.Data, 0), in.size());
            EXPECT_EQ(std::vector<uint8_t>(got.Data.begin() + 2, got.Data.begin() + 2 + in.size()), in);
            EXPECT_EQ(U16(got.Data, 2 + in.size()), 0x0091);
        }
        EXPECT_EQ(fw->Delivered(), 5u);
        // A reset stops the chip: the firmware has nothing left to deliver, so the stop finds
        // its traffic done (no failure reason 0x100000).
        Host().ResetAdapter(Device());
        Settle();
        EXPECT_EQ(a->HwIoStatusV1 & 0x100000u, 0u);
        // Generation 1: an announcement and a delivery per message, and a reply each; generation
        // 2: one interrupt per event at least.
        EXPECT_GE(Host().InterruptStatsOf(Device()).Claimed - claimedBefore, c.Generation == 1 ? 15u : 10u);
        if (c.Generation == 2) {
            // The message ring went round: five taken from four slots, each handed back.
            EXPECT_EQ(a->FwRecvRingIndex, 1u);
            EXPECT_EQ(fw->RxDescriptor(0), std::make_pair(uint16_t(1520), uint16_t(0x8000)));
            EXPECT_EQ(fw->RxDescriptor(3), std::make_pair(uint16_t(1520), uint16_t(0xC000)));
        }
    }
}

// A message is at most 1520 bytes each way. A tool's message of 1520 bytes reaches the firmware
// whole and one of 1521 is refused with NDIS_STATUS_BUFFER_OVERFLOW, nothing handed over; a
// request the firmware delivers with the length 1520 reaches the tool whole, one whose length
// says 1521 is clipped to the 1520 bytes the buffer holds and counted, and nothing lands past the
// driver's copy of it (its pool block's red zone is checked when the halt frees it).
TEST_F(FwMailboxInterruptTest, MessagesAtTheLimitAndOnePast)
{
    for (size_t row : {size_t(0), size_t(6)}) {
        const MailboxChip& c = kChips[row];
        SCOPED_TRACE(::testing::Message() << "ChipType " << c.Chip);
        PMP_ADAPTER a = StartRow(c, row == 0);
        ASSERT_NE(a, nullptr);
        for (const size_t length : {size_t(1520), size_t(1521)}) {
            SCOPED_TRACE(length);
            std::vector<uint8_t> out(length);
            for (size_t i = 0; i < length; ++i) out[i] = uint8_t(0x31 + i * 5);
            std::vector<uint8_t> send = {uint8_t(length), uint8_t(length >> 8)};
            send.insert(send.end(), out.begin(), out.end());
            send.push_back(0x34);
            send.push_back(0x12);
            fw->SetReply({1, 2, 3});
            const size_t taken = fw->Taken().size();
            const auto r = Tool(OID_USERDEF_QNL_SEND_TO_FW, send);
            if (length == 1520) {
                EXPECT_EQ(r.Status, NDIS_STATUS_SUCCESS);
                ASSERT_EQ(fw->Taken().size(), taken + 1);
                EXPECT_EQ(fw->Taken().back().Bytes, out);
                Settle();
                EXPECT_EQ(Tool(OID_USERDEF_QNL_QUERY_SEND_TO_FW_COMPLETE, std::vector<uint8_t>(16)).Status,
                          NDIS_STATUS_SUCCESS);
            } else {
                EXPECT_EQ(r.Status, NDIS_STATUS_BUFFER_OVERFLOW);
                EXPECT_EQ(fw->Taken().size(), taken);
            }
        }
        for (const uint16_t reported : {uint16_t(1520), uint16_t(1521)}) {
            SCOPED_TRACE(reported);
            ASSERT_EQ(Tool(OID_USERDEF_QNL_DASH_OOB_REQ, std::vector<uint8_t>(4)).Status, NDIS_STATUS_SUCCESS);
            std::vector<uint8_t> in(1520);
            for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(0x17 + i * 3 + reported);
            in[6] = 0x91;
            ASSERT_TRUE(fw->Deliver(in, 0x91, reported));
            Settle();
            const auto got = Tool(OID_USERDEF_QNL_QUERY_RCV_FROM_FW_BUF, std::vector<uint8_t>(1530));
            ASSERT_EQ(got.Status, NDIS_STATUS_SUCCESS);
            ASSERT_EQ(U16(got.Data, 0), 1520u);
            EXPECT_EQ(std::vector<uint8_t>(got.Data.begin() + 2, got.Data.begin() + 1522), in);
            EXPECT_EQ(U16(got.Data, 1522), 0x0091);
            EXPECT_EQ(a->OobRxOversize, reported == 1521 ? 1u : 0u);
        }
    }
}

// The firmware asks for its ring to be restarted: the deferred call stops the ring, waits for
// the firmware to go idle, starts it again and then writes both ring addresses once more, with
// FwSendLock held from the restart to the last address so that no message is handed over to a
// ring whose addresses the firmware does not have yet.
TEST_F(FwMailboxInterruptTest, RestartRequestOfTheSecondGeneration)
{
    LogWritesWithLocks();
    PMP_ADAPTER a = StartWithFirmware(kChips[6]);
    ASSERT_NE(a, nullptr);
    control->ClearLog();
    lockTrace_.Mark("restart");
    fw->RequestRestart();
    Settle();
    size_t ringWrites = 0;
    for (const auto& w : lockTrace_.WritesSince("restart", sim::LogSpace::DashOcp, Dev().Index())) {
        if (w.Address < 0x890 || w.Address > 0x89C) continue;
        ++ringWrites;
        EXPECT_NE(w.Context.find("Adapter->FwSendLock "), std::string::npos) << w.Line() << " held: " << w.Context;
    }
    EXPECT_EQ(ringWrites, 4u);
    std::vector<std::string> seen;
    for (const auto& w : control->Writes()) {
        if (w.Where == 'R' && w.Address == 0xF9) seen.push_back(sim::MgmtFirmwareModel::Describe(w));
        if (w.Where == 'O' && w.Address >= 0x890 && w.Address <= 0x89C) seen.push_back(sim::MgmtFirmwareModel::Describe(w));
    }
    char rx[32], tx[32];
    std::snprintf(rx, sizeof rx, "O W4 0x890 0x%x", unsigned(a->FwRecvDescPa.LowPart));
    std::snprintf(tx, sizeof tx, "O W4 0x898 0x%x", unsigned(a->FwSendDescPa.LowPart));
    const std::vector<std::string> expected = {"R W1 0xf9 0xa8", "R W1 0xf9 0xa9", rx, "O W4 0x894 0x0", tx,
                                               "O W4 0x89c 0x0"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(Dev().PeekReg(0xFB, 1) & 0x40, 0u) << "event acknowledged";
    // Messages still flow afterwards.
    fw->SetReply({1, 2, 3});
    std::vector<uint8_t> send = {2, 0, 0x55, 0x66, 0, 0};
    ASSERT_EQ(Tool(OID_USERDEF_QNL_SEND_TO_FW, send).Status, NDIS_STATUS_SUCCESS);
    Settle();
    auto r = Tool(OID_USERDEF_QNL_QUERY_SEND_TO_FW_COMPLETE, std::vector<uint8_t>(16));
    ASSERT_EQ(r.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(r.Data.begin(), r.Data.begin() + 5), (std::vector<uint8_t>{3, 0, 1, 2, 3}));
}

// The firmware answers a message and sends one of its own while the deferred call, on its
// restart request, waits for it to go idle. The wait acknowledges its idle bit only: the reply
// and the message stand for the service routine, the tool collects both, and the next message
// really goes out (a reply lost would leave the send slot taken for ever).
TEST_F(FwMailboxInterruptTest, EventsRaisedDuringTheIdleWaitAreStillDelivered)
{
    PMP_ADAPTER a = StartWithFirmware(kChips[6]);
    ASSERT_NE(a, nullptr);
    control->SetIdleAfterReads(20);   // about 1 ms of polling
    fw->SetReply({7, 8, 9});
    fw->SetReplyDelay(300);
    ASSERT_EQ(Tool(OID_USERDEF_QNL_SEND_TO_FW, {2, 0, 0x55, 0x66, 0, 0}).Status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(fw->Taken().size(), 1u);
    ASSERT_EQ(Tool(OID_USERDEF_QNL_DASH_OOB_REQ, std::vector<uint8_t>(4)).Status, NDIS_STATUS_SUCCESS);
    std::vector<uint8_t> in(24, 0x3C);
    in[6] = 0x91;
    Dev().Schedule(Host().Now() + 600, [&] { EXPECT_TRUE(fw->Deliver(in, 0x91)); });
    const uint32_t readsBefore = control->InterruptStatusReads();
    fw->RequestRestart();
    Settle();
    ASSERT_EQ(fw->Delivered(), 1u);
    // Twenty polls 50 us apart: the reply (300 us) and the message (600 us) came inside the wait.
    EXPECT_GE(control->InterruptStatusReads() - readsBefore, 20u);

    auto r = Tool(OID_USERDEF_QNL_QUERY_SEND_TO_FW_COMPLETE, std::vector<uint8_t>(16));
    ASSERT_EQ(r.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(r.Data.begin(), r.Data.begin() + 5), (std::vector<uint8_t>{3, 0, 7, 8, 9}));
    auto done = Tool(OID_USERDEF_QNL_DASH_OOB_REQ_COMPLETE, std::vector<uint8_t>(4));
    ASSERT_EQ(done.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(done.Data[0], 1) << "request received";
    auto got = Tool(OID_USERDEF_QNL_QUERY_RCV_FROM_FW_BUF, std::vector<uint8_t>(64));
    ASSERT_EQ(got.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(got.Data.begin() + 2, got.Data.begin() + 2 + in.size()), in);

    ASSERT_EQ(Tool(OID_USERDEF_QNL_SEND_TO_FW, {1, 0, 0x77, 0, 0}).Status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(fw->Taken().size(), 2u) << "the second message went out";
    EXPECT_EQ(fw->Taken()[1].Bytes, std::vector<uint8_t>{0x77});
}

}  // namespace
}  // namespace qxe::test
