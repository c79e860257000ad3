// A data-path fixture: a small test miniport whose start-up builds the adapter with the
// driver's own routines (identification and capabilities, shared memory and rings, interrupt
// service and deferred calls, MAC configuration, the watchdog), so that the receive path, the
// start and stop of the data path, the watchdog and the link-change handler run against the
// simulated controller exactly as NDIS drives them: initialize, restart, interrupts, DPCs,
// timers, indications and returns.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <qxe_host.h>
#include <qxe_sim.h>

#include "miniport/miniport.h"
#include "support/build_info.h"
#include "support/build_only.h"

namespace qxe::test {

struct DataPathOptions {
    int Chip = 46;
    // Values of the adapter's registry key ("*RSS", "*NumRssQueues", "*ReceiveBuffers", ...).
    std::vector<std::pair<std::string, uint32_t>> Registry;
    std::function<void(sim::DeviceConfig&)> Device;
    std::function<void(host::DeviceKnobs&)> Knobs;
    // Runs in start-up after the chip database, before the rings are built.
    std::function<void(PMP_ADAPTER)> BeforeRings;
    // Receive-side scaling programmed as the RSS request would: a hash key, the TCP/IPv4 and
    // IPv4 hash types and an indirection table spreading entries over the queues in turn.
    bool ProgramRss = true;
    // The reset and OID handlers of the harness (defaults: reset succeeds at once, every OID
    // is not supported).
    std::function<NDIS_STATUS(PMP_ADAPTER, PBOOLEAN)> Reset;
    std::function<NDIS_STATUS(PMP_ADAPTER, PNDIS_OID_REQUEST)> Oid;
    // The packet filter a protocol set (directed, multicast, broadcast).
    ULONG PacketFilter = NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_MULTICAST | NDIS_PACKET_TYPE_BROADCAST;
};

class DataPathTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    host::Host& Host() { return host::Get(); }
    sim::Device& Dev() { return Host().Device(device_); }
    sim::LinkPartner& Partner() { return Dev().Partner(); }
    PMP_ADAPTER Adapter() { return adapter_; }
    int DeviceIndex() const { return device_; }

    // Adds the device and starts the adapter (initialize, restart). Asserts success.
    PMP_ADAPTER Start(const DataPathOptions& options = DataPathOptions());
    // Plugs a partner offering one mode and lets the watchdog bring the link up.
    void LinkUp(uint16_t speed = 1000, bool full = true);
    // Runs the world for the time given (timers, DPCs, returns).
    void Advance(uint64_t us) { Host().AdvanceTime(us); }
    // Runs driver code at the IRQL given on processor 0.
    void Run(const std::function<void()>& fn, KIRQL irql = PASSIVE_LEVEL)
    {
        Host().RunAt(irql, fn, 0, "test");
    }
    // Runs fn at DISPATCH_LEVEL holding Lock, SendLock and the four receive locks, as the
    // start and stop of the data path expect.
    void UnderDataPathLocks(const std::function<void()>& fn);
    // Frames the host received since the last MarkReceived (data only).
    std::vector<std::vector<uint8_t>> ReceivedData() const;
    void MarkReceived() { receivedMark_ = host::Get().Received().size(); }

    // A well-formed frame to this adapter: Ethernet header, IPv4, UDP, payload of the size
    // asked (at least 0), a sequence number in the first four payload bytes.
    std::vector<uint8_t> UdpFrame(size_t totalLength, uint32_t sequence, uint16_t sourcePort = 1000,
                                  uint16_t destPort = 2000, uint32_t sourceIp = 0x0A000001) const;

private:
    int device_ = -1;
    PMP_ADAPTER adapter_ = nullptr;
    bool started_ = false;
    size_t receivedMark_ = 0;
};

// The options the harness's initialize reads (set by DataPathTest::Start).
DataPathOptions& HarnessOptions();
extern "C" NTSTATUS DataPathHarnessEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

}  // namespace qxe::test
