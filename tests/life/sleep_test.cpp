// A sleep and the return to D0 as the system drives them, through the set-power request, and
// the traffic after them: what the partner sends is what the driver indicates, an adapter whose
// PCI configuration was lost behind its back before or during the sleep comes back whole, and
// every send the driver holds at the sleep goes back before the request completes.

#include "life/life_fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "support/device_access_count.h"

namespace qxe::test {
namespace {

class SleepTest : public LifeTest {
protected:
    NDIS_STATUS SetPower(ULONG state)
    {
        std::vector<uint8_t> data(sizeof(state));
        std::memcpy(data.data(), &state, sizeof(state));
        return H().Set(Device(), OID_PNP_SET_POWER, data).Status;
    }

    // D3 and back to D0; with Paused the adapter is paused first and restarted after, the order
    // NDIS keeps for drivers that do not stay running through a suspend. Between the two,
    // Asleep runs (the device in D3).
    void SleepAndWake(bool paused, const std::function<void()>& asleep = nullptr)
    {
        if (paused) ASSERT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
        const uint64_t entered = H().Now();
        ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
        sleepEntryUs = H().Now() - entered;
        H().AdvanceTime(100000);
        if (asleep) asleep();
        ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        if (paused) ASSERT_EQ(H().RestartAdapter(Device()), NDIS_STATUS_SUCCESS);
    }

    uint64_t sleepEntryUs = 0;   // virtual time the last D3 request took

    // Started with the link at 100 Mbit/s, where every frame is mapped.
    void StartWithEveryFrameMapped()
    {
        LifeOptions options;
        options.Link = false;
        Start(options);
        Dev().Partner().LinkUp(100, true);
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
    }

    ULONG64 ReceivedOk()
    {
        const auto r = H().Query(Device(), OID_GEN_RCV_OK, sizeof(ULONG64));
        EXPECT_EQ(r.Status, NDIS_STATUS_SUCCESS);
        ULONG64 value = 0;
        std::memcpy(&value, r.Data.data(), std::min<size_t>(r.Data.size(), sizeof(value)));
        return value;
    }

    // The partner sends `count` frames to the adapter: every one must be indicated, byte for
    // byte and in order, and nothing else.
    void ExpectFramesIndicatedIntact(uint32_t count, uint32_t tag)
    {
        const size_t mark = H().Received().size();
        std::vector<std::vector<uint8_t>> sent;
        for (uint32_t i = 0; i < count; i++) {
            sent.push_back(FrameTo(Adapter()->CurrentAddress, 64 + (i * 97) % 1400, tag + i));
            Dev().Partner().Send({sent.back()});
            H().AdvanceTime(200);
        }
        H().AdvanceTime(5000);
        std::vector<std::vector<uint8_t>> got;
        for (size_t i = mark; i < H().Received().size(); i++) {
            if (H().Received()[i].Adapter == Device()) got.push_back(H().Received()[i].Data);
        }
        EXPECT_EQ(got.size(), sent.size());
        for (size_t i = 0; i < std::min(got.size(), sent.size()); i++) {
            EXPECT_TRUE(got[i] == sent[i]) << "frame " << i << " indicated " << got[i].size() << " bytes starting 0x"
                                           << std::hex << int(got[i].empty() ? 0 : got[i][0]) << std::dec
                                           << ", not the partner's " << sent[i].size();
        }
    }
};

// ChipType 7, 8, 10 and 11 keep their first receive descriptor aside over the sleep and write
// it back after the reset at D0. The receive ring is refilled from its head when the sleep
// starts, so the descriptor written back must be the one that points at the buffer the driver
// now records there: otherwise the controller fills a buffer the driver parked and the first
// frame indicated is whatever that slot's buffer held. Both orders a system uses, on the four
// chips and on one that keeps no descriptor.
TEST_F(SleepTest, FramesAfterTheWakeAreThePartnersByteForByte)
{
    struct Row {
        const char* Name;
        int Chip;
        bool Paused;
    };
    const Row rows[] = {
        {"ChipType 7", 7, false},           {"ChipType 7, paused first", 7, true},
        {"ChipType 8", 8, false},           {"ChipType 8, paused first", 8, true},
        {"ChipType 10", 10, false},         {"ChipType 10, paused first", 10, true},
        {"ChipType 11", 11, false},         {"ChipType 11, paused first", 11, true},
        {"ChipType 62", 62, false},         {"ChipType 62, paused first", 62, true},
    };
    EachRow(rows, [&](const Row& row) {
        LifeOptions options;
        options.Chip = row.Chip;
        Start(options);
        ExpectFramesIndicatedIntact(8, 0);
        const ULONG64 before = ReceivedOk();
        SleepAndWake(row.Paused);
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
        ExpectFramesIndicatedIntact(6, 100);
        EXPECT_EQ(ReceivedOk() - before, 6u) << "the receive counter counts the partner's frames only";
    });
}

// A configuration space lost behind the driver (the platform powered the device off) before the
// sleep, or while the device sat in D3: D3 entry finds a device that answers all ones and
// latches the I/O block; the return to D0 must see the loss, restore the base addresses and the
// interrupt set-up, lift the block and carry traffic both ways again. Both ends of the PCI
// Express chip range, the two forms of the power-state register, a chip the driver does not know
// and the two chips whose firmware handshake takes the out-of-band semaphore: on a device that
// answers nothing every wait of the sleep ends at its bound, none repeated for each access the
// latch refuses, so the request ends within a second.
TEST_F(SleepTest, ConfigurationLostBehindTheDriverComesBackAfterTheSleep)
{
    struct Row {
        const char* Name;
        int Chip;
        bool LostAsleep;
    };
    const Row rows[] = {
        {"ChipType 0, lost before the sleep", 0, false},   {"ChipType 0, lost in D3", 0, true},
        {"ChipType 7, lost before the sleep", 7, false},   {"ChipType 7, lost in D3", 7, true},
        {"ChipType 12, lost before the sleep", 12, false}, {"ChipType 12, lost in D3", 12, true},
        {"ChipType 13, lost before the sleep", 13, false}, {"ChipType 13, lost in D3", 13, true},
        {"ChipType 62, lost before the sleep", 62, false}, {"ChipType 62, lost in D3", 62, true},
        {"ChipType 51, lost before the sleep", 51, false}, {"ChipType 52, lost before the sleep", 52, false},
    };
    EachRow(rows, [&](const Row& row) {
        LifeOptions options;
        options.Chip = row.Chip;
        Start(options);
        const uint32_t command = Dev().PeekCfg(0x04, 2);
        const uint64_t memoryBar = Dev().MmioBarBase();
        const uint32_t line = Dev().PeekCfg(0x3C, 1);
        ASSERT_NE(memoryBar, 0u);
        const uint64_t first = Send(16);
        H().AdvanceTime(20000);
        ASSERT_EQ(Completed(first), 16u);

        if (!row.LostAsleep) Dev().LoseConfig();
        SleepAndWake(false, [&] {
            if (row.LostAsleep) Dev().LoseConfig();
        });
        EXPECT_LT(sleepEntryUs, 1000000u);

        EXPECT_EQ(Dev().PeekCfg(0x04, 2), command);
        EXPECT_EQ(Dev().MmioBarBase(), memoryBar);
        EXPECT_EQ(Dev().PeekCfg(0x3C, 1), line);
        EXPECT_EQ(Adapter()->HwIoStatusV2 & 0x1, 0x1u) << "the restore is recorded";
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected)) << "the link is indicated again";
        const uint64_t partnerBefore = Dev().Partner().Counters().Received;
        const uint64_t again = Send(32);
        H().AdvanceTime(50000);
        EXPECT_EQ(Completed(again), 32u);
        EXPECT_EQ(Dev().Partner().Counters().Received - partnerBefore, 32u);
        ExpectFramesIndicatedIntact(16, 300);
    });
}

// Sends on a ring the controller no longer serves and sends queued while link detection runs,
// held when the set-power comes. Before NDIS 6.30 NDIS pauses the adapter first, so the driver
// holds none by then; afterwards the adapter keeps running and the sleep gives them back.
TEST_F(SleepTest, SendsHeldAtTheSetPowerComeBackBeforeItCompletes)
{
    const struct {
        const char* Name;
        bool Detecting;  // link detection queues every list; else the transmitter is stuck
    } rows[] = {{"on the ring", false}, {"queued for link detection", true}};
    EachRow(rows, [&](const auto& row) {
        PMP_ADAPTER a = Start();
        if (row.Detecting) {
            Run([&] { a->Flags |= fMP_ADAPTER_LINK_DETECTION; });
        } else {
            Dev().SetTransmitHeld(true);
        }
        const uint64_t id = Send(20);
        H().AdvanceTime(1000);
        ASSERT_EQ(H().SendsOutstanding(Device()), 20u);
        ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
        if (NdisAtLeast(0x630)) {
            EXPECT_EQ(H().StateOf(Device()), host::AdapterState::Running);
            EXPECT_EQ(Completed(id, NDIS_STATUS_LOW_POWER_STATE), 20u);
        } else {
            EXPECT_EQ(H().StateOf(Device()), host::AdapterState::Paused);
            EXPECT_EQ(Completed(id, 0xFFFFFFFF), 20u);
        }
        Dev().SetTransmitHeld(false);
        ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(H().StateOf(Device()), host::AdapterState::Running);
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
        const uint64_t after = Send(3);
        H().AdvanceTime(2000);
        EXPECT_EQ(Completed(after), 3u);
    });
}

// A send call on another processor drops SendLock for a mapping; meanwhile the sleep stops the
// data path and flushes. What the call had not yet placed (the lists behind, the NET_BUFFERs
// behind in the same list) goes back inside the call, not onto a ring nobody sends from. The
// set-power is answered only once the call is out: its work item, which waits for that, runs
// on a processor of its own after the call returns.
TEST_F(SleepTest, ASendCallRunningAcrossTheSleepPlacesNothingAfterIt)
{
    if (!NdisAtLeast(0x630)) {
        GTEST_SKIP() << "NDIS pauses the adapter before the sleep";
    }
    const struct {
        const char* Name;
        size_t Lists;
        size_t NetBuffers;  // per list
    } rows[] = {{"the lists behind", 3, 1}, {"the NET_BUFFERs behind", 1, 3}};
    EachRow(rows, [&](const auto& row) {
        StartWithEveryFrameMapped();
        host::DeviceKnobs& knobs = H().DeviceKnobsOf(Device());
        int mappings = 0;
        ULONG state = NdisDeviceStateD3;
        NDIS_OID_REQUEST request;
        host::Host::InitOidRequest(request, NdisRequestSetInformation, OID_PNP_SET_POWER, &state, sizeof(state));
        NDIS_STATUS answer = 0;
        const size_t answered = H().OidCompletions(Device()).size();
        knobs.SgRequested = [&](PNET_BUFFER) {
            if (mappings++ == 0) {
                H().HoldWorkItems(true);
                answer = H().StartOid(Device(), &request, PASSIVE_LEVEL);  // processor 0
            }
        };
        static const UCHAR peer[6] = {0x02, 0, 0, 0, 0, 0x99};
        std::vector<host::SendSpec> lists(row.Lists);
        for (size_t l = 0; l < row.Lists; l++) {
            for (size_t n = 0; n < row.NetBuffers; n++) {
                lists[l].NetBuffers.push_back({FrameTo(peer, 200, uint32_t(l * 8 + n))});
            }
        }
        const uint64_t first = H().SendCompletions().size() + 1;
        H().Send(Device(), H().BuildSendChain(lists), DISPATCH_LEVEL, 0, 2);
        knobs.SgRequested = nullptr;
        EXPECT_EQ(answer, NDIS_STATUS_PENDING) << "answered with the send call still out";
        EXPECT_EQ(H().OidCompletions(Device()).size(), answered);
        H().HoldWorkItems(false);
        H().RunToIdle();
        ASSERT_EQ(H().OidCompletions(Device()).size(), answered + 1);
        EXPECT_EQ(H().OidCompletions(Device()).back().Request, &request);
        EXPECT_EQ(H().OidCompletions(Device()).back().Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(mappings, 1) << "nothing mapped after the stop";
        EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
        EXPECT_EQ(Completed(first, NDIS_STATUS_LOW_POWER_STATE), row.Lists);
        ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
    });
}

// A list whose mapping another processor delivers 20 ms after the set-power came: the sleep's
// flush released its block, and the list goes back when the mapping arrives. The request
// does not spin for it (the deferred call that brings the mapping cannot run on a processor
// held at dispatch level): at dispatch level it answers pending at once, and either way it
// completes at the moment the list comes back, no earlier (the platform checks that no send
// is left with the driver) and no later.
TEST_F(SleepTest, ASetPowerCompletesWhenTheListOfALateMappingComesBack)
{
    if (!NdisAtLeast(0x630)) {
        GTEST_SKIP() << "NDIS pauses the adapter before the sleep";
    }
    const struct {
        const char* Name;
        KIRQL Irql;
    } rows[] = {{"passive level", PASSIVE_LEVEL}, {"dispatch level", DISPATCH_LEVEL}};
    EachRow(rows, [&](const auto& row) {
        StartWithEveryFrameMapped();
        host::DeviceKnobs& knobs = H().DeviceKnobsOf(Device());
        knobs.SgMode = host::DeviceKnobs::SgDelivery::Deferred;  // processor 1's deferred call
        knobs.SgDeferredDelayUs = 20000;  // well after the sleep's own steps

        // The set-power comes once the send call has returned, before processor 1 runs.
        ULONG state = NdisDeviceStateD3;
        NDIS_OID_REQUEST request;
        host::Host::InitOidRequest(request, NdisRequestSetInformation, OID_PNP_SET_POWER, &state, sizeof(state));
        NDIS_STATUS answer = 0;
        uint64_t answered = 0;
        H().Schedule(H().Now(), [&] {
            ASSERT_EQ(H().SendsOutstanding(Device()), 1u);
            answer = H().StartOid(Device(), &request, row.Irql);
            answered = H().Now();
        });
        const uint64_t id = Send(1);
        knobs.SgMode = host::DeviceKnobs::SgDelivery::Immediate;
        H().AdvanceTime(50000);

        ASSERT_EQ(Completed(id, NDIS_STATUS_LOW_POWER_STATE), 1u);
        const uint64_t back = H().SendCompletions().back().TimeUs;
        if (row.Irql == DISPATCH_LEVEL || answer == NDIS_STATUS_PENDING) {
            EXPECT_EQ(answer, NDIS_STATUS_PENDING);
            ASSERT_FALSE(H().OidCompletions(Device()).empty());
            const auto power = H().OidCompletions(Device()).back();
            EXPECT_EQ(power.Request, &request);
            EXPECT_EQ(power.Status, NDIS_STATUS_SUCCESS);
            EXPECT_EQ(power.TimeUs, back);
        } else {
            EXPECT_EQ(answer, NDIS_STATUS_SUCCESS);
            EXPECT_EQ(answered, back);
        }
        EXPECT_EQ(H().SendsOutstanding(Device()), 0u);

        ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
        const uint64_t after = Send(3);
        H().AdvanceTime(2000);
        EXPECT_EQ(Completed(after), 3u);
    });
}

// NDIS's set-power to D3 arrives on another processor while the watchdog's timer routine is
// between two accesses to the PHY (it found the link lost and powers the PHY up to negotiate
// again): the sleep waits for the routine (pending, in its work item, the system's worker
// threads being busy until the routine is done), so that nothing the routine does reaches the
// sleeping function; and no tick starts in the sleep.
TEST_F(SleepTest, ASetPowerWaitsForATimerRoutineUnderWay)
{
    LifeOptions options;
    options.Chip = 10;  // its PHY is reached through the window's PHY access register
    Start(options);
    const bool paused = !NdisAtLeast(0x630);
    if (paused) {
        ASSERT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
    }
    ULONG state = NdisDeviceStateD3;
    NDIS_OID_REQUEST request;
    host::Host::InitOidRequest(request, NdisRequestSetInformation, OID_PNP_SET_POWER, &state, sizeof(state));
    const NDIS_STATUS answer = SleepInsideTheWatchdogsPhyAccess(
        request, [&] { EXPECT_GE(Adapter()->WatchdogTimerRuns, 1) << "not the watchdog's routine"; });
    EXPECT_EQ(answer, NDIS_STATUS_PENDING) << "the sleep ran under the timer routine";
    H().HoldWorkItems(false);
    H().RunToIdle();
    ASSERT_FALSE(H().OidCompletions(Device()).empty());
    EXPECT_EQ(H().OidCompletions(Device()).back().Request, &request);
    EXPECT_EQ(H().OidCompletions(Device()).back().Status, NDIS_STATUS_SUCCESS);
    H().AdvanceTime(3000000);  // a tick in the sleep would reach the sleeping function
    ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
    if (paused) {
        ASSERT_EQ(H().RestartAdapter(Device()), NDIS_STATUS_SUCCESS);
    }
    Dev().Partner().LinkUp(1000, true);
    ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
}

// The set-power to D3 completes from its work item (it waited for a timer routine under way,
// as above), and NDIS, which has its answer, hands the set-power to D0 over on another processor
// at once, before that work item has returned. A reset meets that transition (another processor,
// at a scheduling point of it): it is held until the set-power to D0 reaches NDIS, so that one
// pends. The work item of the first must leave the second's marks and its held reset alone:
// both requests reach NDIS, then the reset.
TEST_F(SleepTest, ASetPowerHandedOverAsTheLastCompletesKeepsItsHeldReset)
{
    // NDIS may hand the next set-power over in the request memory the last one came in.
    const struct {
        const char* Name;
        bool SameMemory;
    } rows[] = {{"a request of its own", false}, {"the last request's memory", true}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Chip = 10;
        Start(options);
        const bool paused = !NdisAtLeast(0x630);
        if (paused) {
            ASSERT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
        }
        ULONG sleep = NdisDeviceStateD3;
        ULONG wake = NdisDeviceStateD0;
        NDIS_OID_REQUEST toD3;
        NDIS_OID_REQUEST ownD0;
        NDIS_OID_REQUEST& toD0 = row.SameMemory ? toD3 : ownD0;
        host::Host::InitOidRequest(toD3, NdisRequestSetInformation, OID_PNP_SET_POWER, &sleep, sizeof(sleep));
        NDIS_STATUS toD0Answer = 0;
        NDIS_STATUS resetAnswer = 0;
        ASSERT_EQ(SleepInsideTheWatchdogsPhyAccess(toD3), NDIS_STATUS_PENDING);
        bool handedOver = false;
        H().DeviceKnobsOf(Device()).OidCompleted = [&](PNDIS_OID_REQUEST request, NDIS_STATUS) {
            if (request != &toD3 || handedOver) return;
            handedOver = true;
            // The system's worker threads are busy until the first work item is done.
            H().HoldWorkItems(true);
            H().Schedule(H().Now() + 1, [&] { resetAnswer = H().StartReset(Device(), PASSIVE_LEVEL, 2); });
            host::Host::InitOidRequest(toD0, NdisRequestSetInformation, OID_PNP_SET_POWER, &wake, sizeof(wake));
            toD0Answer = H().StartOid(Device(), &toD0, PASSIVE_LEVEL, false, 1);
        };
        H().HoldWorkItems(false);
        H().RunToIdle();
        H().DeviceKnobsOf(Device()).OidCompleted = nullptr;
        H().HoldWorkItems(false);
        H().RunToIdle();
        EXPECT_EQ(resetAnswer, NDIS_STATUS_PENDING) << "the reset did not meet the return to D0";
        EXPECT_EQ(toD0Answer, NDIS_STATUS_PENDING) << "the return to D0 did not hold the reset";
        const auto& completions = H().OidCompletions(Device());
        ASSERT_GE(completions.size(), 2u);
        EXPECT_EQ(completions[completions.size() - 2].Request, &toD3);
        ASSERT_NO_FATAL_FAILURE(ExpectSetPowerBeforeReset(toD0, toD0Answer, NDIS_STATUS_SOFT_ERRORS));
        if (paused) {
            ASSERT_EQ(H().RestartAdapter(Device()), NDIS_STATUS_SUCCESS);
        }
        Dev().Partner().LinkUp(100, true);
        ExpectSendsGoOut();
    });
}

// The interrupt's deferred call has taken a frame from the ring and is about to indicate it
// when the machine stops running its processor (0); NDIS's set-power to D3 comes on processor 1
// meanwhile. On a real machine a processor in a deferred call is not preempted, so the sleep's
// bounded waits for the call (its indication, then the call itself) end when the call does: the
// frame goes up while the device is still in D0, never after the request completed.
TEST_F(SleepTest, ASleepWaitsForADeferredCallTheMachineDoesNotRun)
{
    if (!NdisAtLeast(0x630)) {
        GTEST_SKIP() << "NDIS pauses the adapter before the sleep, which waits for the indication itself";
    }
    Start();
    static thread_local bool parkHere = false;
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    std::atomic<bool> parked{false};
    std::atomic<bool> asleep{false};
    NDIS_STATUS d3 = 0;
    H().SetCallHook([&](std::string_view call) {
        if (!parkHere || call != "NdisMIndicateReceiveNetBufferLists") return false;
        H().Descheduled([&] {
            parked = true;
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return released; });
        });
        return true;
    });
    IdleProcessorAndTimer machine(H(), [] { parkHere = true; }, 200);
    H().Locked([&] { Dev().Partner().Send({FrameTo(Adapter()->CurrentAddress, 64, 1)}); });
    while (!parked.load()) std::this_thread::yield();
    std::thread os([&] {
        H().BindThread(1);
        d3 = SetPower(NdisDeviceStateD3);
        asleep = true;
    });
    // Processor 0 runs again once the clock waits for it (or, were it not held, once the
    // request has completed).
    while (!asleep.load() && !H().ClockWaitsFor(0)) std::this_thread::sleep_for(std::chrono::microseconds(50));
    EXPECT_FALSE(asleep.load()) << "the set-power completed while the deferred call stood still";
    {
        std::lock_guard<std::mutex> lock(m);
        released = true;
    }
    cv.notify_all();
    os.join();
    machine.Stop();
    EXPECT_EQ(d3, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(H().Received().size(), 1u);
    H().ReturnReceived(Device());
    ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
}

// NDIS's hang check and a sleep on two processors, ChipType 46 with message interrupts and its PCI
// configuration lost behind the driver's back: the check's repair writes the configuration back,
// then the MSI-X table through the register window. A set-power to D3 that NDIS hands over on
// processor 1 once the repair is under way (at its first configuration write) waits for it: it
// pends (the system's worker threads busy until the check is done) and completes with success
// only afterwards, so that nothing of the repair reaches the function in D3 (the platform fails
// any register access to it). A check that comes while a set-power to D3 is under way (right after
// the set-power's look at the controller) leaves the device alone and asks for nothing: the return
// to D0 finds the lost configuration.
TEST_F(SleepTest, NdisHangCheckAndASleepNeverOverlap)
{
    const struct {
        const char* Name;
        bool CheckFirst;
    } rows[] = {{"the set-power during the check's repair", true}, {"the check during the set-power", false}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Chip = 46;
        options.Knobs = [](host::DeviceKnobs& k) { k.MessageInterrupts = true; };
        PMP_ADAPTER a = Start(options);
        ASSERT_EQ(a->InterruptType, NDIS_CONNECT_MESSAGE_BASED);
        const bool paused = !NdisAtLeast(0x630);
        if (paused) {
            ASSERT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
        }
        Dev().LoseConfig();
        if (row.CheckFirst) {
            ULONG state = NdisDeviceStateD3;
            NDIS_OID_REQUEST request;
            host::Host::InitOidRequest(request, NdisRequestSetInformation, OID_PNP_SET_POWER, &state, sizeof(state));
            NDIS_STATUS answer = 0;
            bool inCheck = false;
            H().SetCallHook([&](std::string_view call) {
                if (!inCheck || call != "NdisMSetBusData") return false;
                H().HoldWorkItems(true);
                answer = H().StartOid(Device(), &request, PASSIVE_LEVEL, false, 1);
                return true;
            });
            inCheck = true;
            EXPECT_TRUE(H().CheckForHang(Device(), PASSIVE_LEVEL)) << "the repair asks for the reset";
            inCheck = false;
            H().SetCallHook(nullptr);
            EXPECT_EQ(answer, NDIS_STATUS_PENDING) << "the sleep ran under the hang check's repair";
            H().HoldWorkItems(false);
            H().RunToIdle();
            ASSERT_FALSE(H().OidCompletions(Device()).empty());
            EXPECT_EQ(H().OidCompletions(Device()).back().Request, &request);
            EXPECT_EQ(H().OidCompletions(Device()).back().Status, NDIS_STATUS_SUCCESS);
        } else {
            bool inSetPower = false;
            BOOLEAN hung = TRUE;
            uint32_t accesses = 0;
            std::string described;
            H().SetCallReturnHook([&](std::string_view call) {
                if (!inSetPower || call != "NdisReleaseSpinLock" || !a->PowerChangeUnderWay) return false;
                DeviceAccessCount count(H(), Dev());
                hung = H().CheckForHang(Device(), PASSIVE_LEVEL);
                count.Stop();
                accesses = count.Total();
                described = count.Describe();
                return true;
            });
            inSetPower = true;
            EXPECT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
            inSetPower = false;
            H().SetCallReturnHook(nullptr);
            EXPECT_FALSE(hung);
            EXPECT_EQ(accesses, 0u) << "the check reached the device beside the set-power: " << described;
        }
        EXPECT_EQ(Dev().PowerState(), 3u);
        ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        if (paused) {
            ASSERT_EQ(H().RestartAdapter(Device()), NDIS_STATUS_SUCCESS);
        }
    });
}

}  // namespace
}  // namespace qxe::test
