// What reaches an adapter NDIS has put to sleep: requests of every kind and the hang check (a
// halt and a shutdown: stop_asleep_test.cpp). From the completion of a set-power to D1-D3 until the set-power to D0 begins
// the platform fails any memory or I/O-port access to the controller (a sleeping function
// answers its configuration space only), so each of them shows at once if it touches the chip.
// A request keeps what it sets, and the return to D0 puts it in force; a diagnostic request
// that needs the chip is refused, one that needs only the driver's state is answered.

#include "life/life_fixture.h"
#include "support/offload_parameters.h"

#include <algorithm>
#include <cstring>

#include "oid_codes.h"
#include "support/build_info.h"
#include "support/rss_parameters.h"
#include "wake/wake_fixture.h"
#include "support/diag_code.h"

namespace qxe::test {
namespace {

constexpr uint8_t kGroup[6] = {0x01, 0x00, 0x5E, 0x7F, 0x00, 0x01};
constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// A status the chip decides: success where it has the feature, not-supported where it has not.
constexpr NDIS_STATUS kByChip = 0xFFFFFFFF;

Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

template <class T>
Bytes Record(const T& r, size_t size = sizeof(T))
{
    Bytes b(size);
    std::memcpy(b.data(), &r, size);
    return b;
}

Bytes Encapsulation()
{
    NDIS_OFFLOAD_ENCAPSULATION e{};
    e.Header = {NDIS_OBJECT_TYPE_OFFLOAD_ENCAPSULATION, NDIS_OFFLOAD_ENCAPSULATION_REVISION_1,
                static_cast<USHORT>(NDIS_SIZEOF_OFFLOAD_ENCAPSULATION_REVISION_1)};
    e.IPv4 = {1, NDIS_ENCAPSULATION_IEEE_802_3, 14};
    return Record(e);
}

Bytes ModerationOff()
{
    NDIS_INTERRUPT_MODERATION_PARAMETERS m{};
    m.Header = {NDIS_OBJECT_TYPE_DEFAULT, NDIS_INTERRUPT_MODERATION_PARAMETERS_REVISION_1,
                static_cast<USHORT>(NDIS_SIZEOF_INTERRUPT_MODERATION_PARAMETERS_REVISION_1)};
    m.InterruptModeration = NdisInterruptModerationDisabled;
    return Record(m);
}

Bytes HeaderSplit()
{
    NDIS_HD_SPLIT_PARAMETERS h{};
    h.Header = {NDIS_OBJECT_TYPE_DEFAULT, NDIS_HD_SPLIT_PARAMETERS_REVISION_1,
                static_cast<USHORT>(NDIS_SIZEOF_HD_SPLIT_PARAMETERS_REVISION_1)};
    return Record(h);
}

Bytes MagicPacketWake()
{
    Bytes b(20);
    b[0] = 0x80;
    b[1] = 1;
    b[2] = 20;
    PutU32(b, 8, 0x2);   // EnabledWoLPacketPatterns: magic packet
    return b;
}

struct Request {
    const char* Name;
    NDIS_REQUEST_TYPE Type;
    NDIS_OID Oid;
    Bytes Data;               // a set's record; a query's buffer (its length)
    NDIS_STATUS Expected;     // kByChip: success or not-supported
    unsigned Ndis = 0x600;    // the first build that has it
    unsigned Upto = 0x640;    // the last
};

class LowPowerRequestTest : public LifeTest {
protected:
    host::OidResult Issue(const Request& r)
    {
        return r.Type == NdisRequestSetInformation ? H().Set(Device(), r.Oid, r.Data)
                                                   : H().QueryWithInput(Device(), r.Oid, r.Data);
    }

    // The partner sends one frame to the destination given: TRUE when the driver indicated it.
    bool Passes(const uint8_t* destination, uint32_t tag)
    {
        const size_t mark = H().Received().size();
        Dev().Partner().Send({FrameTo(destination, 100, tag)});
        H().AdvanceTime(5000);
        H().ReturnReceived(Device());
        for (size_t i = mark; i < H().Received().size(); i++) {
            if (H().Received()[i].Adapter == Device()) return true;
        }
        return false;
    }

    void OpenDiagnostics()
    {
        ASSERT_EQ(H().QueryWithInput(Device(), OID_USERDEF_QNL_ENABLE_DIAG, Bytes(kDiagCode, kDiagCode + 4)).Status,
                  NDIS_STATUS_SUCCESS);
    }
};

// The requests NDIS may hand a sleeping adapter, sets and queries, in every build that has them;
// a chip of each generation and each low-power state. None may touch the chip (the platform's
// rule), none is parked (the watchdog that would answer it sleeps too, and NDIS sends no
// set-power while a request is pending). After D0 the filter and the multicast list set while
// asleep decide what passes (the protocol's filter before the sleep let broadcasts through and
// no multicast group), and with every receive check and large send turned off the receive
// checksum bit of the control word (window 0xE0 bit 5) is clear.
TEST_F(LowPowerRequestTest, RequestsWhileAsleepTouchNothingAndHoldAfterD0)
{
    const Request requests[] = {
        {"packet filter: directed and multicast", NdisRequestSetInformation, OID_GEN_CURRENT_PACKET_FILTER, Le32(0x03),
         NDIS_STATUS_SUCCESS},
        {"multicast list", NdisRequestSetInformation, OID_802_3_MULTICAST_LIST, Bytes(kGroup, kGroup + 6),
         NDIS_STATUS_SUCCESS},
        {"lookahead", NdisRequestSetInformation, OID_GEN_CURRENT_LOOKAHEAD, Le32(256), NDIS_STATUS_SUCCESS},
        {"interrupt moderation", NdisRequestSetInformation, OID_GEN_INTERRUPT_MODERATION, ModerationOff(),
         NDIS_STATUS_SUCCESS},
        {"offload parameters", NdisRequestSetInformation, OID_TCP_OFFLOAD_PARAMETERS, OffloadsOff(), kByChip},
        {"offload encapsulation", NdisRequestSetInformation, OID_OFFLOAD_ENCAPSULATION, Encapsulation(), kByChip},
        {"receive-side scaling", NdisRequestSetInformation, OID_GEN_RECEIVE_SCALE_PARAMETERS, RssParameters(4),
         kByChip},
        {"teaming", NdisRequestSetInformation, OID_USERDEF_QNL_TEAMING_SETTING, Le32(1), NDIS_STATUS_SUCCESS},
        {"wake-up pattern", NdisRequestSetInformation, OID_PNP_ADD_WAKE_UP_PATTERN,
         PacketPattern(Abc().Mask, Abc().Pattern), NDIS_STATUS_SUCCESS, 0x600, 0x600},
        {"wake-up enable", NdisRequestSetInformation, OID_PNP_ENABLE_WAKE_UP, Le32(0x3), NDIS_STATUS_SUCCESS, 0x600,
         0x600},
        {"wake-up pattern removed", NdisRequestSetInformation, OID_PNP_REMOVE_WAKE_UP_PATTERN,
         PacketPattern(Abc().Mask, Abc().Pattern), NDIS_STATUS_SUCCESS, 0x600, 0x600},
        {"power-management parameters", NdisRequestSetInformation, OID_PM_PARAMETERS, MagicPacketWake(),
         NDIS_STATUS_SUCCESS, 0x620},
        {"wake-on-LAN pattern", NdisRequestSetInformation, OID_PM_ADD_WOL_PATTERN, WolPattern(7, Abc().Mask, Abc().Pattern),
         NDIS_STATUS_SUCCESS, 0x620},
        {"wake-on-LAN pattern removed", NdisRequestSetInformation, OID_PM_REMOVE_WOL_PATTERN, Le32(7),
         NDIS_STATUS_SUCCESS, 0x620},
        {"protocol offload", NdisRequestSetInformation, OID_PM_ADD_PROTOCOL_OFFLOAD, ProtocolOffload(1, 9), kByChip,
         0x620},
        {"protocol offload removed", NdisRequestSetInformation, OID_PM_REMOVE_PROTOCOL_OFFLOAD, Le32(9), kByChip, 0x620},
        {"header-data split", NdisRequestSetInformation, OID_GEN_HD_SPLIT_PARAMETERS, HeaderSplit(), kByChip, 0x620},
        {"frames sent", NdisRequestQueryInformation, OID_GEN_XMIT_OK, Bytes(8), NDIS_STATUS_SUCCESS},
        {"frames received", NdisRequestQueryInformation, OID_GEN_RCV_OK, Bytes(8), NDIS_STATUS_SUCCESS},
        {"receive errors", NdisRequestQueryInformation, OID_GEN_RCV_ERROR, Bytes(8), NDIS_STATUS_SUCCESS},
        {"alignment errors", NdisRequestQueryInformation, OID_802_3_RCV_ERROR_ALIGNMENT, Bytes(8), NDIS_STATUS_SUCCESS},
        {"statistics", NdisRequestQueryInformation, OID_GEN_STATISTICS, Bytes(sizeof(NDIS_STATISTICS_INFO)),
         NDIS_STATUS_SUCCESS},
        {"link speed", NdisRequestQueryInformation, OID_GEN_LINK_SPEED, Bytes(4), NDIS_STATUS_SUCCESS},
        {"media state", NdisRequestQueryInformation, OID_GEN_MEDIA_CONNECT_STATUS, Bytes(4), NDIS_STATUS_SUCCESS},
        {"scaling parameters", NdisRequestQueryInformation, OID_GEN_RECEIVE_SCALE_PARAMETERS, Bytes(1024), kByChip},
        {"offload configuration", NdisRequestQueryInformation, OID_TCP_OFFLOAD_CURRENT_CONFIG, Bytes(512), kByChip},
        {"moderation", NdisRequestQueryInformation, OID_GEN_INTERRUPT_MODERATION, Bytes(12), NDIS_STATUS_SUCCESS},
        {"power query", NdisRequestQueryInformation, OID_PNP_QUERY_POWER, Le32(NdisDeviceStateD0), NDIS_STATUS_SUCCESS},
    };
    struct Row {
        const char* Name;
        int Chip;
        ULONG State;
    };
    const Row rows[] = {
        {"ChipType 62 in D3", 62, NdisDeviceStateD3},
        {"ChipType 33 in D2", 33, NdisDeviceStateD2},
        {"ChipType 5 (PCI) in D1", 5, NdisDeviceStateD1},
    };
    EachRow(rows, [&](const Row& row) {
        LifeOptions options;
        options.Chip = row.Chip;
        options.Registry = {{"*RSS", 1}, {"*NumRssQueues", 4}};
        Start(options);
        ASSERT_TRUE(Passes(kBroadcast, 1)) << "the filter before the sleep lets broadcasts through";
        ASSERT_FALSE(Passes(kGroup, 2)) << "and no multicast group";
        ASSERT_EQ(SetPower(static_cast<NDIS_DEVICE_POWER_STATE>(row.State)), NDIS_STATUS_SUCCESS);

        bool offloadsOff = false;
        for (const Request& r : requests) {
            if (!NdisAtLeast(r.Ndis) || Build().NdisVersion > r.Upto) continue;
            SCOPED_TRACE(r.Name);
            const auto result = Issue(r);
            EXPECT_FALSE(result.Pended);
            if (r.Expected == kByChip) {
                EXPECT_TRUE(result.Status == NDIS_STATUS_SUCCESS || result.Status == NDIS_STATUS_NOT_SUPPORTED)
                    << std::hex << result.Status;
            } else {
                EXPECT_EQ(result.Status, r.Expected) << std::hex << result.Status;
            }
            offloadsOff |= r.Oid == OID_TCP_OFFLOAD_PARAMETERS && result.Status == NDIS_STATUS_SUCCESS;
        }
        EXPECT_FALSE(H().CheckForHang(Device())) << "a sleeping adapter is not hung";

        ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
        EXPECT_TRUE(Passes(Adapter()->CurrentAddress, 3));
        EXPECT_TRUE(Passes(kGroup, 4)) << "the multicast list set while asleep";
        EXPECT_FALSE(Passes(kBroadcast, 5)) << "the filter set while asleep";
        if (offloadsOff) {
            EXPECT_EQ(Dev().PeekReg(0xE0, 2) & 0x20, 0u) << "no receive check, no large send";
        }
        EXPECT_FALSE(H().CheckForHang(Device()));
    });
}

// The private diagnostic requests of the maker's tools, asleep: those that read or write the
// controller (its registers and every space behind them, the EEPROM, the eFuse, the self-tests)
// are refused as the device not being ready; those that read the driver's own state are
// answered, and so is the function's configuration space, which a sleeping function still
// answers (the 256 bytes of the header, without the extended dwords that come through the
// chip). Back in D0 the refused ones work again.
TEST_F(LowPowerRequestTest, DiagnosticsWhileAsleepReachOnlyTheDriverAndConfigurationSpace)
{
    const struct Diag {
        const char* Name;
        NDIS_OID Oid;
        Bytes Record;
        NDIS_STATUS Expected;
        ULONG Written;   // when answered
    } diags[] = {
        {"register self-test", OID_USERDEF_QNL_REGISTER_TEST, Bytes(4), NDIS_STATUS_ADAPTER_NOT_READY, 0},
        {"MAC register read", OID_USERDEF_QNL_MAC_READ_REG, {0x40, 0, 4, 0, 0, 0, 0, 0}, NDIS_STATUS_ADAPTER_NOT_READY, 0},
        {"MAC register write", OID_USERDEF_QNL_MAC_CHG_REG, {0x38, 0, 2, 0, 0, 0, 0, 0}, NDIS_STATUS_ADAPTER_NOT_READY, 0},
        {"window dump", OID_USERDEF_QNL_MAC_DUMP_REG, {4, 0, 0, 0}, NDIS_STATUS_ADAPTER_NOT_READY, 0},
        {"PHY register read", OID_USERDEF_QNL_PHY_READ_REG, {0, 0, 1, 0, 0, 0}, NDIS_STATUS_ADAPTER_NOT_READY, 0},
        {"PHY restart", OID_USERDEF_QNL_PHY_RESTART_NWAY, Bytes(2), NDIS_STATUS_ADAPTER_NOT_READY, 0},
        {"EXT_MAC dump", OID_USERDEF_QNL_EXT_MAC_DUMP_REG, Bytes(256), NDIS_STATUS_ADAPTER_NOT_READY, 0},
        {"EEPROM word", OID_USERDEF_QNL_EEPROM_READ_REG, Bytes(4), NDIS_STATUS_ADAPTER_NOT_READY, 0},
        {"eFuse byte", OID_USERDEF_QNL_EFUSE_READ_REG, Bytes(4), NDIS_STATUS_ADAPTER_NOT_READY, 0},
        {"loopback test", OID_USERDEF_QNL_LOOPBACK_TEST_START, Bytes(4), NDIS_STATUS_ADAPTER_NOT_READY, 0},
        {"ASF set-up", OID_USERDEF_QNL_SETUP_ASF, Bytes(8), NDIS_STATUS_ADAPTER_NOT_READY, 0},
        {"device information", OID_USERDEF_QNL_DIAG_DEV_INFO, Bytes(40), NDIS_STATUS_SUCCESS, 40},
        {"driver variables", OID_USERDEF_QNL_DUMP_DRV_INTERNAL_VAR, Bytes(456), NDIS_STATUS_SUCCESS, 456},
        {"interrupt counter", OID_USERDEF_QNL_INTR_GET_COUNTER, Bytes(4), NDIS_STATUS_SUCCESS, 4},
        {"PHY lock", OID_USERDEF_QNL_PHY_LOCK_START, Bytes(4), NDIS_STATUS_SUCCESS, 4},
        {"PHY unlock", OID_USERDEF_QNL_PHY_LOCK_END, Bytes(4), NDIS_STATUS_SUCCESS, 4},
        {"configuration space", OID_USERDEF_QNL_GET_PCI_CONFIG_SPACE_ALL, Bytes(260), NDIS_STATUS_SUCCESS, 256},
        {"configuration write: cache line size", OID_USERDEF_QNL_PCICONFIG_CHG_VALUE, {0x0C, 0, 1, 0, 0x10, 0, 0, 0},
         NDIS_STATUS_SUCCESS, 8},
    };
    Start();
    OpenDiagnostics();
    ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
    for (const Diag& q : diags) {
        SCOPED_TRACE(q.Name);
        Bytes record = q.Record;
        record.resize(std::max<size_t>(record.size(), q.Oid == OID_USERDEF_QNL_MAC_DUMP_REG ? 256 : 0));
        const auto r = H().QueryWithInput(Device(), q.Oid, record);
        EXPECT_EQ(r.Status, q.Expected) << std::hex << r.Status;
        if (q.Expected == NDIS_STATUS_SUCCESS) EXPECT_EQ(r.BytesWritten, q.Written);
        if (q.Oid == OID_USERDEF_QNL_GET_PCI_CONFIG_SPACE_ALL) {
            EXPECT_EQ(r.Data[0] | r.Data[1] << 8, 0x1D2F) << "the vendor";
        }
    }
    EXPECT_EQ(Dev().PeekCfg(0x0C, 1), 0x10u) << "configuration space stays writable";

    ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
    const auto tcr = H().QueryWithInput(Device(), OID_USERDEF_QNL_MAC_READ_REG, {0x40, 0, 4, 0, 0, 0, 0, 0});
    EXPECT_EQ(tcr.Status, NDIS_STATUS_SUCCESS);
    uint32_t value = 0;
    std::memcpy(&value, tcr.Data.data() + 4, 4);
    EXPECT_EQ(value, Dev().PeekReg(0x40, 4)) << "the register read again after D0";
}

// NDIS may ask a sleeping adapter whether it hangs: it does not (it sends nothing), and the check
// reaches nothing, not even a configuration the platform lost meanwhile: the return to D0 finds
// that and restores it, and the link and traffic come back.
TEST_F(LowPowerRequestTest, HangCheckWhileAsleepLeavesALostConfigurationToD0)
{
    Start();
    const uint32_t command = Dev().PeekCfg(0x04, 2);
    ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
    Dev().LoseConfig();
    EXPECT_FALSE(H().CheckForHang(Device()));
    EXPECT_NE(Dev().PeekCfg(0x04, 2), command) << "nothing restored while asleep";
    ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Dev().PeekCfg(0x04, 2), command);
    ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
    const uint64_t first = Send(8);
    H().AdvanceTime(20000);
    EXPECT_EQ(Completed(first), 8u);
}

// NDIS asks for a low-power state from D0 only; a second request while the adapter sleeps (the
// same state again, or a deeper one) is answered and touches no register of the sleeping
// function, and the return to D0 then brings the traffic back.
TEST_F(LowPowerRequestTest, ASecondLowPowerRequestWhileAsleepTouchesNothing)
{
    struct Row {
        const char* Name;
        int Chip;
        ULONG First, Second;
    };
    const Row rows[] = {
        {"ChipType 62, D3 twice", 62, NdisDeviceStateD3, NdisDeviceStateD3},
        {"ChipType 33, D2 then D3", 33, NdisDeviceStateD2, NdisDeviceStateD3},
    };
    EachRow(rows, [&](const Row& row) {
        LifeOptions options;
        options.Chip = row.Chip;
        Start(options);
        ASSERT_EQ(SetPower(static_cast<NDIS_DEVICE_POWER_STATE>(row.First)), NDIS_STATUS_SUCCESS);
        Bytes state(4);
        PutU32(state, 0, row.Second);
        EXPECT_EQ(H().Set(Device(), OID_PNP_SET_POWER, state).Status, NDIS_STATUS_SUCCESS);
        for (const auto& failure : H().Failures()) {
            ADD_FAILURE() << failure.Check << ": " << failure.Message;
        }
        H().ClearFailures();
        ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
        const uint64_t first = Send(8);
        H().AdvanceTime(20000);
        EXPECT_EQ(Completed(first), 8u);
    });
}

}  // namespace
}  // namespace qxe::test
