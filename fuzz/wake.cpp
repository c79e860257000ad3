// Wake patterns and protocol-offload records as the system hands them over (any length and
// content, added and removed in any order), and the PC maker's sleep-engine parameters as its
// utilities send them, then a sleep with wake armed, frames from the wire while asleep and the
// return to full power. Input: records of [kind][length, 2 bytes][record bytes]; kinds 0-6 are
// the system's records, 8-15 the utilities' requests; kind 7 ends with the sleep and the
// following bytes are frames.
#include "harness.h"

#include <cstring>

#include "oid_codes.h"

namespace {

using namespace qxe;

int g_device = -1;
unsigned g_inputs = 0;

const NDIS_OID kRecordOids[] = {
    OID_PNP_ADD_WAKE_UP_PATTERN, OID_PNP_REMOVE_WAKE_UP_PATTERN, OID_PM_ADD_WOL_PATTERN,
    OID_PM_REMOVE_WOL_PATTERN,   OID_PM_ADD_PROTOCOL_OFFLOAD,    OID_PM_REMOVE_PROTOCOL_OFFLOAD,
    OID_PM_PARAMETERS,
};

// The keep-alive and ZLK engines' requests; the sleep programs what they stored.
const NDIS_OID kSleepEngineOids[] = {
    OID_ORLO_KEEP_ALIVE_SET,  OID_ORLO_WAKEUP_MATCH_SET,   OID_ORLO_TIMERWAKEUP_SET,       OID_ORLO_NETINFO_SET,
    OID_KORVANE_SET_ZLK_INFO, OID_KORVANE_SET_ZLK_CONTENT, OID_KORVANE_SET_ZLK_ACKPKTINFO, OID_KORVANE_SET_ZLK_WPINFO,
};

void Start()
{
    if (g_device >= 0) {
        fuzz::HaltAndUnload(g_device);
    }
    fuzz::FreshHost();
    // Chips of two wake-frame layouts: one with the sleep wake engine and packet capture.
    g_device = fuzz::StartAdapter({(g_inputs / 128) % 2 ? 62 : 46, false, true, {}, {}});
}

NDIS_STATUS SetU32(NDIS_OID oid, uint32_t value)
{
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &value, 4);
    return host::Get().Set(g_device, oid, b).Status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (g_inputs++ % 128 == 0) {
        Start();
    }
    auto& h = host::Get();
    fuzz::Input in(data, size);
    bool sleep = false;
    for (int n = 0; n < 16 && !in.Empty(); n++) {
        const uint8_t kind = in.U8() % 16;
        if (kind == 7) {
            sleep = true;
            break;
        }
        std::vector<uint8_t> record = in.Bytes(in.U16() % 2048);
        h.Set(g_device, kind < 7 ? kRecordOids[kind] : kSleepEngineOids[kind - 8], record);
    }
    if (sleep) {
        // Every wake source the old interface names, then the sleep.
        SetU32(OID_PNP_ENABLE_WAKE_UP, in.U8() & 7);
        SetU32(OID_PNP_SET_POWER, NdisDeviceStateD3);
        sim::Device& dev = h.Device(g_device);
        for (int n = 0; n < 8 && !in.Empty(); n++) {
            sim::WireFrame frame;
            frame.Data = in.Bytes(in.U16() % 1600);
            dev.Partner().Send(frame);
            h.AdvanceTime(100);
        }
        h.AdvanceTime(1000);
        fuzz::Check(SetU32(OID_PNP_SET_POWER, NdisDeviceStateD0) == NDIS_STATUS_SUCCESS, "back to D0");
        fuzz::Settle(g_device, 1000);
    }
    fuzz::Settle(g_device, 1000);
    fuzz::Check(h.Failures().empty(), "verifier failures");
    return 0;
}
