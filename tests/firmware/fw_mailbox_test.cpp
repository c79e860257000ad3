// The management firmware's mailbox against the firmware side of the model: messages both ways
// on every chip with the firmware, the rings' wrap and ownership, and the limits of the
// buffers the messages are copied to.

#include "../chip/chip_fixture.h"

#include <qxe_fw_mailbox.h>

#include "firmware/fw_mailbox.h"
#include "hw/helpers.h"
#include "hw_access.h"
#include "miniport/initialize.h"
#include "miniport/data_path_services.h"
#include "requests/request_services.h"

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

TEST_F(FwMailboxTest, MessagesRoundTripOnEveryFirmwareChip)
{
    for (const MailboxChip& c : kChips) {
        SCOPED_TRACE(::testing::Message() << "ChipType " << c.Chip);
        PMP_ADAPTER a = StartChip(c);

        // Towards the firmware, and its reply.
        const std::vector<uint8_t> out = Message(40, 0x11);
        const std::vector<uint8_t> reply = Message(24, 0x22, 0, 9);
        fw->SetReply(reply);
        ASSERT_EQ(Send(a, out, 0x0191), NDIS_STATUS_SUCCESS);
        auto taken = fw->Taken();
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken[0].Bytes, out);
        if (c.Generation == 1) {
            EXPECT_EQ(taken[0].Kind, 0x0191);
            EXPECT_EQ(taken[0].Flags, 0x8000);
            EXPECT_TRUE(MainStatus() & 0x2000);
        } else {
            EXPECT_EQ(taken[0].Flags, 0xB000);
            EXPECT_TRUE(DashStatus() & 0x04);
        }
        EXPECT_EQ(a->FwSendBusy, 1);
        Dpc([&] { NICFwMailboxFetchReply(a); });
        EXPECT_EQ(a->FwSendBusy, 0);
        ASSERT_EQ(a->OobReplyLength, reply.size());
        EXPECT_EQ(std::vector<uint8_t>(a->OobReplyBuffer, a->OobReplyBuffer + reply.size()), reply);

        // From the firmware: a request a tool polls for.
        a->OobReqArmed = 1;
        const std::vector<uint8_t> in = Message(60, 0x91);
        ASSERT_TRUE(fw->Deliver(in, 0x91));
        Receive(a, c.Generation);
        EXPECT_EQ(a->OobReqReceived, 1);
        EXPECT_EQ(a->FwRecvMsgKind, 0x91);
        ASSERT_EQ(a->OobRxLength, in.size());
        EXPECT_EQ(std::vector<uint8_t>(a->OobRxBuffer, a->OobRxBuffer + in.size()), in);
        // Generation 2 hands the slot straight back, ready for 1520 bytes (generation 1 at
        // the next announcement).
        if (c.Generation == 2) {
            const auto desc = fw->RxDescriptor(0);
            EXPECT_EQ(desc.first, 1520);
            EXPECT_EQ(desc.second, 0x8000);
        }
        FreeAdapter(a);
    }
}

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

// Generation 1 tells the firmware an acknowledgement was taken whenever one is wanted, even
// one that does not count.
TEST_F(FwMailboxTest, AcknowledgementCommandOnTheFirstGeneration)
{
    for (uint8_t byte4 : {2, 5}) {
        SCOPED_TRACE(::testing::Message() << "byte 4 = " << int(byte4));
        PMP_ADAPTER a = StartChip(kChips[0]);
        a->OobAckArmed = 1;
        ASSERT_TRUE(fw->Deliver(Message(16, 0x92, byte4), 0x92));
        MailboxTrace().Mark("ack");
        Receive(a, 1);
        EXPECT_EQ(a->OobAckReceived, byte4 == 2 ? 1 : 0);
        std::vector<std::pair<sim::LogSpace, uint32_t>> writes;   // (space, dword address)
        for (const auto& w : MailboxTrace().WritesSince("ack", sim::LogSpace::Any, Dev().Index())) {
            if (w.Space == sim::LogSpace::ExtMac && (w.Address & ~3u) == 0xE8) {
                EXPECT_EQ((w.Value >> (8 * (w.Address & 3))) & 0xFF, 7u) << w.Line();
                writes.push_back({w.Space, 0xE8});
            }
            if (w.Space == sim::LogSpace::DashOcp && (w.Address & ~3u) == 0x30) {
                EXPECT_EQ((w.Value >> (8 * (w.Address & 3))) & 0xFF, 1u) << w.Line();
                writes.push_back({w.Space, 0x30});
            }
        }
        const std::vector<std::pair<sim::LogSpace, uint32_t>> expected = {{sim::LogSpace::ExtMac, 0xE8},
                                                                          {sim::LogSpace::DashOcp, 0x30}};
        EXPECT_EQ(writes, expected);
        MailboxTrace().ClearWriteLog();
        FreeAdapter(a);
    }
}

}  // namespace
}  // namespace qxe::test
