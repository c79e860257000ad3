// Frames from the wire and receive write-backs the controller model is told to spoil: any
// length and content, bad frame checks, write-back lengths that disagree with the frame, and
// status bits (error bits on good frames, a first fragment without its last), with and
// without header-data split. Input: records of [kind][length, 2 bytes][kind's fields][frame].
#include "harness.h"

#include <cstring>

namespace {

using namespace qxe;

int g_device = -1;
unsigned g_inputs = 0;

// The adapters the inputs rotate through: plain, header-data split, several receive queues,
// and a chip that checks every frame's checksums again in software, its split headers joined to
// their data when they fit the 64 bytes of backfill and left apart when they do not.
const fuzz::AdapterOptions kAdapters[] = {
    {46, false, true, {}, {}},
    {46, false, true, {{"*HeaderDataSplit", 1}, {"*RSS", 0}},
     [](host::DeviceKnobs& k) {
         k.HdsGranted = true;
         k.HdsBackfillSize = 128;
         k.HdsMaxHeaderSize = 128;
     }},
    {62, false, true, {{"*RSS", 1}}, {}},
    {39, false, true,
     {{"*HeaderDataSplit", 1}, {"*IPChecksumOffloadIPv4", 3}, {"*TCPChecksumOffloadIPv4", 3},
      {"*UDPChecksumOffloadIPv4", 3}, {"*TCPChecksumOffloadIPv6", 3}, {"*UDPChecksumOffloadIPv6", 3}},
     [](host::DeviceKnobs& k) {
         k.HdsGranted = true;
         k.HdsBackfillSize = 64;
         k.HdsMaxHeaderSize = 128;
     }},
};

void Start()
{
    if (g_device >= 0) {
        fuzz::HaltAndUnload(g_device);
    }
    fuzz::FreshHost();
    g_device = fuzz::StartAdapter(kAdapters[(g_inputs / 128) % std::size(kAdapters)]);
    // Promiscuous: every frame reaches the receive path, whatever its destination.
    fuzz::Check(host::Get().Set(g_device, OID_GEN_CURRENT_PACKET_FILTER, {0x2F, 0, 0, 0}).Status ==
                    NDIS_STATUS_SUCCESS,
                "packet filter");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (g_inputs++ % 128 == 0) {
        Start();
    }
    auto& h = host::Get();
    sim::Device& dev = h.Device(g_device);
    PMP_ADAPTER a = fuzz::AdapterOf(g_device);
    fuzz::Input in(data, size);
    for (int n = 0; n < 16 && !in.Empty(); n++) {
        const uint8_t kind = in.U8();
        const size_t length = in.U16() % 10000;
        if (kind & 1) {
            dev.OverrideNextRxLength(in.U16());
        }
        if (kind & 2) {
            const uint16_t word0 = in.U16();
            const uint16_t set = in.U16();
            dev.OverrideNextRxBits(word0, set, in.U16());
        }
        sim::WireFrame frame;
        frame.Data = in.Bytes(length);
        frame.BadFcs = (kind & 4) != 0;
        if ((kind & 8) && frame.Data.size() >= 6) {
            std::memcpy(frame.Data.data(), a->CurrentAddress, 6);
        }
        dev.Partner().Send(frame);
        if (kind & 0x10) {
            h.AdvanceTime(50);
        }
    }
    fuzz::Settle(g_device, 2000);
    fuzz::Check(h.Failures().empty(), "verifier failures");
    return 0;
}
