// The adapter's registry values: every keyword the driver reads, with any type, size and
// value, then start-up (which may refuse), traffic, a reset and halt. Each input is a whole
// driver lifetime; nothing may be left behind. Input: records of [keyword choice][type]
// [length][value bytes].
#include "harness.h"

#include <string>

#include <chip_personalities.h>

namespace {

using namespace qxe;

// Keywords read outside the parameter table.
const char* const kOtherKeywords[] = {
    "NetworkAddress", "HwOption", "DiagAccessCode", "PnPCapabilities", "ASPM", "CLKREQ", "LTROBFF",
    "PowerDownPll", "HwPFA", "PBPFA", "BiosSetting", "DeviceRemovable", "LogDisconnectEvent",
    "QnHwCapability", "ZaonHwCapability", "ZaonPlatformChecked", "HwIoStatusV1", "HwIoStatusV2",
    "NetCfgInstanceId", "DeviceInstanceID",
};
constexpr uint32_t kTypes[] = {REG_DWORD, REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_BINARY, 11 /* a quadword */, REG_NONE};
constexpr int kChips[] = {2, 10, 26, 36, 46, 55, 62};

std::string Keyword(unsigned choice)
{
    const unsigned table = NICRegTableSize;
    if (choice < table) {
        const NDIS_STRING& n = NICRegTable[choice].RegName;
        return host::ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(n.Buffer), n.Length / 2));
    }
    return kOtherKeywords[(choice - table) % std::size(kOtherKeywords)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& h = host::Get();
    fuzz::Input in(data, size);
    fuzz::FreshHost();
    const int chip = kChips[in.U8() % std::size(kChips)];
    h.AddDevice(sim::PersonalityFor(chip));
    const int device = h.DeviceCount() - 1;
    sim::SeedPersonalitySpaces(h.Device(device), chip);
    for (int n = 0; n < 24 && !in.Empty(); n++) {
        const std::string name = Keyword(in.U8());
        const uint8_t type = in.U8();
        std::vector<uint8_t> value = in.Bytes(in.U8() % 64);
        if (type < std::size(kTypes) && kTypes[type] == REG_DWORD) {
            value.resize(4);
        }
        h.AdapterKey(device).Set(name, host::RegValue::Raw(type < std::size(kTypes) ? kTypes[type] : type, value));
    }
    if (h.InitializeAdapter(device) == NDIS_STATUS_SUCCESS) {
        h.RestartAdapter(device);
        h.Device(device).Partner().LinkUp(1000, true);
        h.AdvanceTime(3000000);
        std::vector<host::SendSpec> lists(4);
        for (size_t i = 0; i < lists.size(); i++) {
            std::vector<uint8_t> frame(60 + 400 * i, uint8_t(i));
            frame[0] = 0x02;
            frame[12] = 0x88;
            frame[13] = 0xB5;
            lists[i].NetBuffers.push_back({frame});
        }
        h.Send(device, h.BuildSendChain(lists), DISPATCH_LEVEL);
        h.AdvanceTime(10000);
        h.ResetAdapter(device);
        h.AdvanceTime(10000);
    }
    fuzz::HaltAndUnload(device);
    return 0;
}
