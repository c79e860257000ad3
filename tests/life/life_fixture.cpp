/*
 * Brings one adapter up through the host, drives sends, receives, power changes and removal on it,
 * and halts it again. Start stores the device number and adapter pointer that the other LifeTest
 * methods rely on, so it comes first; TearDown clears them, so one fixture can run several rows.
 * Time is virtual: frames and link changes take effect as the helpers advance the host's clock,
 * and results are then read from its completion lists. IdleProcessorAndTimer instead uses real
 * threads for processor 0 and the clock.
 */
#include "life/life_fixture.h"

#include <qxe_spaces.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>

namespace qxe::test {

void LifeTest::TearDown()
{
    // A test may have halted the adapter itself, and a failed start leaves started_ false; neither
    // gets a halt here.
    if (started_ && Host().StateOf(device_) != host::AdapterState::Halted &&
        Host().StateOf(device_) != host::AdapterState::Created) {
        Host().ReturnReceived(device_);
        Host().HaltAdapter(device_);
    }
    started_ = false;
    adapter_ = nullptr;
    device_ = -1;
    DriverTest::TearDown();
    // The trace itself lives as long as the fixture: the devices that reach it outlive this.
    Host().SetAccessTrace(nullptr);
    // Cleared after the trace is detached, since the halt above still records writes that would
    // otherwise show up in the next row.
    writes_.clear();
}

// The order matters: Device edits the configuration before the device is built from it, while the
// registry, Key, Knobs and BeforeStart need the device number and must run before initialization
// reads their settings.
PMP_ADAPTER LifeTest::Start(const LifeOptions& options)
{
    if (options.DrvOption != 0) {
        Host().ServiceKey().SetDword("DrvOption", options.DrvOption);
        Host().EnableTrace(0xFF, 0xFFFFFFFF);
    }
    EXPECT_EQ(EnterDriver(), STATUS_SUCCESS);
    if (options.RecordWrites) {
        trace_ = std::make_unique<sim::Trace>([this](std::string_view line) {
            unsigned long long time = 0;
            unsigned width = 0, offset = 0, value = 0;
            char space[16] = {};
            // A line such as "120 MMIO W4 60 80000000" yields all five fields and is kept as
            // offset 0x60, value 0x80000000. A line without the W stops the scan early and is
            // dropped, as is a write to another space.
            if (std::sscanf(std::string(line).c_str(), "%llu %15s W%u %x %x", &time, space, &width, &offset, &value) ==
                    5 &&
                std::string(space) == "MMIO") {
                writes_.push_back({offset, value});
            }
        });
        Host().SetAccessTrace(trace_.get());
    }
    sim::DeviceConfig config = sim::PersonalityFor(options.Chip);
    if (options.Device) options.Device(config);
    device_ = AddDevice(config);
    sim::SeedPersonalitySpaces(Host().Device(device_), options.Chip);
    for (const auto& [name, value] : options.Registry) Host().AdapterKey(device_).SetDword(name, value);
    if (options.Key) options.Key(Host().AdapterKey(device_));
    if (options.Knobs) options.Knobs(Host().DeviceKnobsOf(device_));
    if (options.BeforeStart) options.BeforeStart(device_);
    EXPECT_EQ(Host().InitializeAdapter(device_), NDIS_STATUS_SUCCESS);
    adapter_ = static_cast<PMP_ADAPTER>(Host().AdapterContext(device_));
    // Without a context the caller gets nullptr and TearDown has nothing to halt.
    started_ = adapter_ != nullptr;
    if (!started_) return nullptr;
    if (options.Restart) {
        EXPECT_EQ(Host().RestartAdapter(device_), NDIS_STATUS_SUCCESS);
        // What a bound protocol asks for first: directed, multicast and broadcast frames.
        EXPECT_EQ(Host().Set(device_, OID_GEN_CURRENT_PACKET_FILTER, {0x0B, 0, 0, 0}).Status, NDIS_STATUS_SUCCESS);
    }
    if (options.Link) {
        Dev().Partner().LinkUp(1000, true);
        EXPECT_TRUE(WaitMedia(MediaConnectStateConnected));
    }
    return adapter_;
}

// Moves in steps of 100 ms, so a bound of 250000 us waits up to 300000. If the state already
// holds, no time passes.
bool LifeTest::WaitMedia(ULONG state, uint64_t boundUs)
{
    for (uint64_t waited = 0; adapter_->MediaState != state && waited < boundUs; waited += 100000) {
        Host().AdvanceTime(100000);
    }
    return adapter_->MediaState == state;
}

// Needs a length of at least 14, as the header is written unconditionally. Only the low byte of n
// counts: it ends the source address and shifts the payload, so with n = 3 byte 14 holds 17.
std::vector<uint8_t> LifeTest::FrameTo(const UCHAR* destination, size_t length, uint32_t n) const
{
    std::vector<uint8_t> f(length, 0);
    std::memcpy(f.data(), destination, 6);
    f[6] = 0x02;
    f[11] = static_cast<uint8_t>(n);
    f[12] = 0x88;   // a local experimental type: no checksum work on either side
    f[13] = 0xB5;
    for (size_t i = 14; i < length; i++) f[i] = static_cast<uint8_t>(i + n);
    return f;
}

void LifeTest::RemovalSeen()
{
    // Gone before the event is delivered, so the driver handles the event with the device already
    // absent.
    Dev().SetGone(true);
    Host().PnPEvent(device_, NdisDevicePnPEventSurpriseRemoved);
}

uint64_t LifeTest::Send(uint32_t count, KIRQL irql, bool highPriority)
{
    static const UCHAR peer[6] = {0x02, 0, 0, 0, 0, 0x99};
    std::vector<host::SendSpec> lists;
    for (uint32_t i = 0; i < count; i++) {
        host::SendSpec spec;
        // Lengths run from 60 to 1459 bytes and wrap: list 34 has 1454 bytes, list 35 has 95.
        spec.NetBuffers.push_back({FrameTo(peer, 60 + (i * 41) % 1400, i)});
        if (highPriority) {
            NDIS_NET_BUFFER_LIST_8021Q_INFO q;
            q.Value = nullptr;
            q.TagHeader.UserPriority = 6;
            spec.Info.push_back({Ieee8021QNetBufferListInfo, reinterpret_cast<ULONG_PTR>(q.Value)});
        }
        lists.push_back(spec);
    }
    PNET_BUFFER_LIST chain = Host().BuildSendChain(lists);
    // Lists are numbered from 1 in sending order.
    const uint64_t first = Host().SendCompletions().size() + Host().SendsOutstanding(device_) + 1;
    // The first id is worked out before this call because the send itself changes both counts.
    // With 5 lists completed and 2 outstanding, the new chain starts at 8.
    Host().Send(device_, chain, irql);
    return first;
}

void LifeTest::PartnerSends(uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        // Lengths grow by 13 without wrapping: the 112th frame has 1507 bytes, and the 113th would
        // have 1520, past an untagged standard frame's 1514.
        Dev().Partner().Send({FrameTo(adapter_->CurrentAddress, 64 + i * 13, 200 + i)});
        if (i % 8 == 7) Host().AdvanceTime(100);
    }
    Host().AdvanceTime(1000);
}

size_t LifeTest::Completed(uint64_t firstId, NDIS_STATUS status) const
{
    size_t n = 0;
    for (const auto& c : host::Get().SendCompletions()) {
        // There is no upper id, so lists from later sends count too.
        if (c.Id >= firstId && (status == static_cast<NDIS_STATUS>(0xFFFFFFFF) || c.Status == status)) n++;
    }
    return n;
}

bool LifeTest::Traced(const std::string& text) const
{
    for (const auto& t : host::Get().TraceTexts()) {
        if (t.find(text) != std::string::npos) return true;
    }
    return false;
}

NDIS_STATUS LifeTest::SetPower(NDIS_DEVICE_POWER_STATE state)
{
    const ULONG value = state;
    std::vector<uint8_t> data(sizeof(value));
    std::memcpy(data.data(), &value, sizeof(value));
    return Host().Set(device_, OID_PNP_SET_POWER, data).Status;
}

namespace {

// Runs an action once, inside the first write to a register made while the adapter's Lock is
// free, after it is armed: another processor acting while a routine of the driver is between
// two of its register accesses (and could take the Lock).
class OnFirstWrite : public sim::RegisterHook {
public:
    std::function<void()> Action;
    void OnWrite(sim::Device&, uint32_t, unsigned, uint32_t, uint32_t) override
    {
        const auto held = host::Get().LocksHeld();
        if (Action && std::find(held.begin(), held.end(), "Adapter->Lock") == held.end()) {
            // Action is emptied before the call, because the action may write the same register
            // and re-enter this hook. The empty Action also tells the waiting loop that it ran.
            auto action = std::move(Action);
            Action = nullptr;
            action();
        }
    }
};

}  // namespace

// The request must outlive this call when the answer is pending. Work items are still held on
// return, so the caller decides when they run.
NDIS_STATUS LifeTest::SleepInsideTheWatchdogsPhyAccess(NDIS_OID_REQUEST& request, const std::function<void()>& inside)
{
    auto hook = std::make_shared<OnFirstWrite>();
    Dev().AddRegisterHook(0x60, 0x63, hook);  // the PHY access register
    NDIS_STATUS answer = 0;
    Dev().Partner().Unplug();
    // Armed only after the unplug; until then the installed hook lets writes pass.
    hook->Action = [&] {
        if (inside) inside();
        Host().HoldWorkItems(true);
        answer = Host().StartOid(device_, &request, PASSIVE_LEVEL, false, 1);
    };
    // Gives the watchdog up to 5 s of virtual time.
    for (int i = 0; i < 50 && hook->Action; i++) {
        Host().AdvanceTime(100000);
    }
    // The action refers to this function's locals, so the hook must not stay installed past the
    // return.
    Dev().RemoveRegisterHook(hook.get());
    // If the action never ran, answer is still 0, which reads as success; this check tells the two
    // apart.
    EXPECT_FALSE(hook->Action) << "the watchdog did not reach the PHY";
    return answer;
}

host::NetBufferSpec LifeTest::UnmappableScatteredFrame(uint32_t tag) const
{
    static const UCHAR peer[6] = {0x02, 0, 0, 0, 0, 0x99};
    host::NetBufferSpec nb;
    nb.Data = FrameTo(peer, 1000, tag);
    // The pieces must add up to the frame: 70 of 10 bytes and one of 300 make 1000.
    nb.MdlSizes.assign(70, 10);
    nb.MdlSizes.push_back(300);
    nb.Unmapped = true;
    nb.FailMapping = true;
    return nb;
}

void LifeTest::StartMappingEveryFrame(LifeOptions options)
{
    // Start would otherwise bring the link up at 1000 Mbit/s.
    options.Link = false;
    Start(options);
    Dev().Partner().LinkUp(100, true);
    ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
}

uint64_t LifeTest::SendFromProcessor2(size_t count)
{
    static const UCHAR peer[6] = {0x02, 0, 0, 0, 0, 0x99};
    std::vector<host::SendSpec> lists(count);
    for (size_t l = 0; l < lists.size(); l++) {
        lists[l].NetBuffers.push_back({FrameTo(peer, 200, uint32_t(l))});
    }
    // Counts completions only, so no earlier send may be outstanding here, unlike in Send.
    const uint64_t first = Host().SendCompletions().size() + 1;
    Host().Send(device_, Host().BuildSendChain(lists), DISPATCH_LEVEL, 0, 2);
    return first;
}

void LifeTest::ExpectSent(uint32_t count, uint64_t withinUs)
{
    const uint64_t first = Send(count);
    Host().AdvanceTime(withinUs);
    EXPECT_EQ(Completed(first), count);
}

void LifeTest::ExpectSendsGoOut()
{
    ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
    ExpectSent(8, 2000);
}

void LifeTest::ExpectSetPowerBeforeReset(const NDIS_OID_REQUEST& request, NDIS_STATUS answer, NDIS_STATUS resetStatus)
{
    // Expects the device's only reset so far; an earlier one in the same test would fail this.
    ASSERT_EQ(Host().ResetCompletions(device_).size(), 1u);
    const auto reset = Host().ResetCompletions(device_).back();
    EXPECT_EQ(static_cast<uint32_t>(reset.Status), static_cast<uint32_t>(resetStatus));
    if (answer == NDIS_STATUS_PENDING) {
        ASSERT_FALSE(Host().OidCompletions(device_).empty());
        const auto power = Host().OidCompletions(device_).back();
        EXPECT_EQ(power.Request, &request);
        EXPECT_EQ(power.Status, NDIS_STATUS_SUCCESS);
        // Only a pending set-power leaves a completion whose order can be compared; an immediate
        // answer must simply be success.
        EXPECT_LT(power.Sequence, reset.Sequence);
    } else {
        EXPECT_EQ(answer, NDIS_STATUS_SUCCESS);
    }
    EXPECT_FALSE(adapter_->Flags & fMP_ADAPTER_RESET_IN_PROGRESS);
}

std::map<uint32_t, uint32_t> LifeTest::MacRegisters()
{
    std::map<uint32_t, uint32_t> set;
    const sim::MacOcpModel& ocp = *Host().SpaceModelsOf(device_)->MacOcp;
    for (uint32_t a = 0; a < 0x10000; a += 2) {
        if (const uint16_t v = ocp.Get(a)) set[a] = v;
    }
    sim::IndirectSpace& ext = *Dev().GetSpace(sim::Space::ExtMac);
    for (uint32_t a = 0; a < 0x10000; a += 4) {
        sim::IndirectAccess access;
        access.Via = sim::Door::ExtMac;
        access.Address = a;
        // The offset keeps the two spaces apart in one map: EXT_MAC 0x1C8 is stored under 0x101C8.
        if (const uint32_t v = ext.Read(access)) set[0x10000 + a] = v;
    }
    return set;
}

// Compares one way: a register that was 0 in the earlier snapshot and is set now goes unnoticed.
void LifeTest::ExpectMacRegistersBack(const std::map<uint32_t, uint32_t>& expected)
{
    const std::map<uint32_t, uint32_t> now = MacRegisters();
    for (const auto& [address, value] : expected) {
        // MAC OCP 0xDD02 selects the factory word 0xDD00 shows (ChipType 62), once, at
        // identification: no setting.
        if (address == 0xDD02) continue;
        const auto it = now.find(address);
        // MacRegisters leaves out zeros, so a missing address means the register now reads 0.
        EXPECT_EQ(it == now.end() ? 0 : it->second, value)
            << (address >= 0x10000 ? "EXT_MAC 0x" : "MAC OCP 0x") << std::hex << (address & 0xFFFF);
    }
}

// started_ stays set; TearDown sees the Halted state and does not halt twice.
void LifeTest::Halt()
{
    Host().ReturnReceived(device_);
    Host().HaltAdapter(device_);
}

IdleProcessorAndTimer::IdleProcessorAndTimer(host::Host& h, std::function<void()> OnProcessor0, uint64_t TickUs,
                                             bool Runs)
    : h_(h), runs_(Runs), tickUs_(TickUs)
{
    // Threaded mode is on before either thread starts and goes off only after both have ended.
    h_.SetThreaded(true);
    processor0_ = std::thread([this, OnProcessor0] {
        h_.BindThread(0);
        OnProcessor0();
        while (!stop_.load()) {
            if (runs_.load()) {
                h_.Idle();
            } else {
                std::this_thread::yield();
            }
        }
    });
    timer_ = std::thread([this] {
        while (!stop_.load()) {
            h_.Tick(tickUs_.load());
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
}

void IdleProcessorAndTimer::Stop()
{
    // Makes a second call harmless, as when the destructor follows an explicit Stop.
    if (!processor0_.joinable()) return;
    stop_ = true;
    // Waits for whatever processor 0 is running, so a routine held there must be released first or
    // this never returns.
    processor0_.join();
    timer_.join();
    h_.SetThreaded(false);
}

}  // namespace qxe::test
