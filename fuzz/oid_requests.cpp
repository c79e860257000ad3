// OID requests with buffers of any length and content, queries and sets of every OID the
// adapter lists as supported (and of any other code), at passive and dispatch level, with the
// diagnostic lock open so that the private requests reach their records.
// Input: records of [OID choice][flags][length, 2 bytes][buffer bytes]; flags bit 0 a set,
// bit 1 dispatch level, bit 2 a query whose buffer starts with the bytes (a private request's
// record).
#include "harness.h"

#include "oid_codes.h"

namespace {

using namespace qxe;

int g_device = -1;
unsigned g_inputs = 0;
std::vector<NDIS_OID> g_oids;

void Start()
{
    if (g_device >= 0) {
        fuzz::HaltAndUnload(g_device);
    }
    fuzz::FreshHost();
    // The diagnostic requests read and write the data register of the legacy parallel port.
    host::Get().HostKnobs().AllowParallelPort = true;
    g_device = fuzz::StartAdapter();
    g_oids = host::Get().GeneralAttributesOf(g_device)->SupportedOids;
    fuzz::Check(!g_oids.empty(), "supported OID list");
    // The diagnostic lock opened with the default access code.
    const auto unlock = host::Get().QueryWithInput(g_device, OID_USERDEF_QNL_ENABLE_DIAG, {0x35, 0x7A, 0x4E, 0x2D});
    fuzz::Check(unlock.Status == NDIS_STATUS_SUCCESS, "unlock");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A fresh adapter now and then: halt checks what the requests left behind, and state
    // drifts less far from the start.
    if (g_inputs++ % 128 == 0) {
        Start();
    }
    auto& h = host::Get();
    fuzz::Input in(data, size);
    for (int n = 0; n < 16 && !in.Empty(); n++) {
        const uint8_t choice = in.U8();
        const uint8_t flags = in.U8();
        const ULONG length = in.U16() % 4096;
        const NDIS_OID oid = choice == 0xFF ? in.U32() : g_oids[choice % g_oids.size()];
        const KIRQL irql = (flags & 2) ? DISPATCH_LEVEL : PASSIVE_LEVEL;
        if (flags & 4) {
            std::vector<uint8_t> buffer = in.Bytes(length);
            buffer.resize(length, 0xCC);
            const host::OidResult r = h.QueryWithInput(g_device, oid, buffer, irql);
            if (r.Status == NDIS_STATUS_SUCCESS) {
                fuzz::Check(r.BytesWritten <= length, "query wrote past the buffer");
            }
        } else if (flags & 1) {
            std::vector<uint8_t> buffer = in.Bytes(length);
            buffer.resize(length);
            const host::OidResult r = h.Set(g_device, oid, buffer, irql);
            if (r.Status == NDIS_STATUS_SUCCESS) {
                fuzz::Check(r.BytesWritten <= length, "set read past the buffer");
            }
        } else {
            const host::OidResult r = h.Query(g_device, oid, length, irql);
            if (r.Status == NDIS_STATUS_SUCCESS) {
                fuzz::Check(r.BytesWritten <= length, "query wrote past the buffer");
            }
        }
        fuzz::Settle(g_device, 1000);
    }
    fuzz::Check(h.Failures().empty(), "verifier failures");
    return 0;
}
