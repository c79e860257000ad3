// The control device's I/O controls with any code, input and output length, through an
// unlocked handle with the hardware-test facility on. Input: records of [code choice]
// [output length, 2 bytes][input length, 2 bytes][input bytes].
#include "harness.h"

#include <cstring>

#include "oid_codes.h"

namespace {

using namespace qxe;

int g_device = -1;
uint64_t g_handle = 0;
unsigned g_inputs = 0;

// Network device type, buffered, read and write: the tool's query, set, identity and the
// fourth code; anything else must be refused.
constexpr ULONG kCodes[] = {0x0012C818, 0x0012C81C, 0x0012C820, 0x0012C824};

void Start()
{
    auto& h = host::Get();
    if (g_device >= 0) {
        h.CloseDevice(g_handle);
        fuzz::HaltAndUnload(g_device);
    }
    fuzz::FreshHost();
    // The diagnostic requests read and write the data register of the legacy parallel port.
    h.HostKnobs().AllowParallelPort = true;
    g_device = fuzz::StartAdapter({46, true, true, {}, {}});
    fuzz::Check(h.OpenDevice("\\DosDevices\\QuenlarCard{5A1E0C7D-3B2F-4C11-9E0A-77D0C0FFEE01}",
                             host::Host::Caller::Administrator, &g_handle) == STATUS_SUCCESS,
                "open");
    // The diagnostic lock opened with the default access code.
    std::vector<uint8_t> unlock(12, 0);
    const NDIS_OID enable = OID_USERDEF_QNL_ENABLE_DIAG;
    std::memcpy(unlock.data(), &enable, 4);
    const uint8_t code[4] = {0x35, 0x7A, 0x4E, 0x2D};
    std::memcpy(unlock.data() + 8, code, 4);
    fuzz::Check(h.DeviceIoControl(g_handle, kCodes[0], unlock, 12).Status == STATUS_SUCCESS, "unlock");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (g_inputs++ % 128 == 0) {
        Start();
    }
    auto& h = host::Get();
    fuzz::Input in(data, size);
    for (int n = 0; n < 16 && !in.Empty(); n++) {
        const uint8_t choice = in.U8();
        // The host models buffered transfers only (method bits 0).
        const ULONG code = choice < 0xF0 ? kCodes[choice % 4] : (in.U32() & ~3u);
        const ULONG out = in.U16() % 24576;
        std::vector<uint8_t> input = in.Bytes(in.U16() % 4096);
        const auto r = h.DeviceIoControl(g_handle, code, input, out);
        fuzz::Check(r.Information <= out, "answer longer than the output buffer");
        fuzz::Check(NT_SUCCESS(r.Status) || r.Information == 0, "failed request returned bytes");
        fuzz::Settle(g_device, 1000);
    }
    fuzz::Check(h.Failures().empty(), "verifier failures");
    return 0;
}
