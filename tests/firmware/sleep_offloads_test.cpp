// The sleep-time engines as the controller sees them: the microcontroller code loaded before
// sleep, the Teredo, keep-alive and ZLK parameter blocks in MAC OCP and EXT_MAC per engine
// type, the requests that fill them (hostile records refused), and the NDIS 6.0 power-off test.
#include <cstring>
#include <phy_patch_model.h>

#include "firmware/sleep_offloads.h"
#include "firmware/mcu_images.h"
#include "oid_codes.h"
#include "phy_mac/phy_mac_fixture.h"
#include "power/low_power.h"
#include "requests/request_services.h"
#include "support/build_info.h"
#include "support/build_only.h"

// The tests compare the address of each function with nullptr and skip where the build has none. A
// test that calls one without that check would jump through a null pointer in such a build.
VOID HwLoadSleepMcuPatch(PMP_ADAPTER, BOOLEAN) QXE_BUILD_ONLY;
BOOLEAN NICCanPowerOffAtDx60(PMP_ADAPTER) QXE_BUILD_ONLY;

namespace qxe::test {
namespace {

using OcpWrites = std::vector<std::pair<uint32_t, uint16_t>>;
using Bytes = std::vector<uint8_t>;

// Stores the value low byte first, whatever the host's byte order. The buffer must already hold at
// + 4 bytes, because nothing here grows it. 1000 (0x3E8) becomes E8 03 00 00.
void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Records as the utilities send them.
Bytes NetInfo(uint32_t slot, uint16_t port, uint8_t length)
{
    // 20 bytes is the exact size the handlers take; the refusal table sends 19 and gets
    // NDIS_STATUS_INVALID_LENGTH. The slot is at 0, ten address bytes at 4, the port at 14 and the
    // packet length at 16. Bytes 17 to 19 stay zero.
    Bytes b(20, 0);
    Put32(b, 0, slot);
    const uint8_t addr[10] = {0xC0, 0xA8, 0x01, 0x14, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(&b[4], addr, 10);
    Put16(b, 14, port);
    b[16] = length;
    return b;
}
Bytes PacketRecord(uint32_t slot, uint32_t interval, const Bytes& packet, size_t total = 0)
{
    // A total of 0 sizes the record to fit the packet exactly. Another total sets the record size
    // apart from the length field, which lets a case claim more data than it carries. It must
    // cover the 12-byte header, or the stores below run past the end.
    Bytes b(total ? total : 12 + packet.size(), 0);
    Put32(b, 0, slot);
    Put32(b, 4, interval);
    // The claimed length is the full packet size even when total cuts the record short. With a
    // 100-byte packet and a total of 40, the field says 100 while 28 bytes follow the header.
    Put32(b, 8, static_cast<uint32_t>(packet.size()));
    std::memcpy(&b[12], packet.data(), std::min(packet.size(), b.size() - 12));
    return b;
}
Bytes Counting(size_t n, uint8_t first = 0)
{
    // Neighbouring bytes differ, so a copy that is shifted, swapped or cut short shows up in a
    // comparison. Values wrap after 0xFF; starting at 0xA0, byte 12 is 0xAC.
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

// Shared by the tests below: it runs driver code against the microcontroller model, returns the
// MAC OCP writes in order, and reads EXT_MAC back as final state. EXT_MAC stores don't appear in
// the captured list, so a test has to check both.
class SleepOffloadTest : public PhyMacTest {
protected:
    sim::MacMcuModel& Mcu() { return *models.MacMcu; }

    OcpWrites Capture(const std::function<void()>& fn, KIRQL irql = DISPATCH_LEVEL)
    {
        // Start and the requests that arm an engine may have left writes in the model's log.
        // Clearing it first makes the result hold just what fn wrote, which the exact-count checks
        // depend on.
        Mcu().ClearWrites();
        Run(fn, irql);
        OcpWrites out;
        for (const auto& w : Mcu().Writes()) out.emplace_back(w.Address, w.Value);
        return out;
    }

    // The model is read by dword, so the low two address bits are dropped. Ext16 then picks the
    // half by bit 1 of the address: 0xDE reads the dword at 0xDC and shifts it right by 16.
    uint32_t Ext32(uint32_t address) { return Space(sim::Space::ExtMac).Get(address & ~3u); }
    uint16_t Ext16(uint32_t address) { return static_cast<uint16_t>(Ext32(address) >> (8 * (address & 2))); }
    void SetExt16(uint32_t address, uint16_t value)
    {
        // Writing byte by byte leaves the other half of the dword as it was. A plain dword store
        // would also change the neighbouring word, which a test may have preset.
        SetSpaceByte(sim::Space::ExtMac, address, static_cast<uint8_t>(value));
        SetSpaceByte(sim::Space::ExtMac, address + 1, static_cast<uint8_t>(value >> 8));
    }

    // The three request handlers share this signature, so one helper serves them all. The record
    // is taken by value because the handler gets a non-const pointer to it.
    NDIS_STATUS Request(NDIS_STATUS (*handler)(PMP_ADAPTER, NDIS_OID, PVOID, ULONG, PULONG, PULONG), NDIS_OID oid,
                        Bytes b, ULONG* needed = nullptr)
    {
        ULONG read = 0, need = 0;
        // Starting from a failure status means a handler that did not run cannot pass for a
        // success.
        NDIS_STATUS status = NDIS_STATUS_FAILURE;
        // An empty record goes in as a null buffer of length 0, the form in which the tests send
        // the disable requests.
        Run([&] { status = handler(a, oid, b.empty() ? nullptr : b.data(), static_cast<ULONG>(b.size()), &read, &need); });
        if (needed) *needed = need;
        return status;
    }
    NDIS_STATUS KeepAlive(NDIS_OID oid, const Bytes& b, ULONG* n = nullptr) { return Request(NICSetKeepAliveOffloadRequest, oid, b, n); }
    NDIS_STATUS Zlk(NDIS_OID oid, const Bytes& b, ULONG* n = nullptr) { return Request(NICSetZlkOffloadRequest, oid, b, n); }
    NDIS_STATUS Teredo(NDIS_OID oid, const Bytes& b, ULONG* n = nullptr) { return Request(NICSetTeredoOffloadRequest, oid, b, n); }

    void Next()
    {
        // Ends a pass of a case loop, so that the next Start builds a new adapter and no register
        // or flag set by one case reaches the next. The pointer is cleared because the adapter
        // behind it is gone.
        FreeAdapter(a);
        a = nullptr;
        ResetHost();
    }
};

// Last value written to an address, or -1.
int Last(const OcpWrites& w, uint32_t address)
{
    // An int keeps "not written" apart from each 16-bit value: a stored 0xFFFF comes back as
    // 65535, not as -1.
    int v = -1;
    for (const auto& [addr, value] : w) if (addr == address) v = value;
    return v;
}
size_t IndexOf(const OcpWrites& w, uint32_t address)
{
    // A missing address yields w.size(), which sorts after each real index. An order check
    // therefore proves something only when both addresses are known to be present, which the
    // callers confirm with Last or Range.
    for (size_t i = 0; i < w.size(); ++i) if (w[i].first == address) return i;
    return w.size();
}
// The writes to [first, last], in order.
OcpWrites Range(const OcpWrites& w, uint32_t first, uint32_t last)
{
    OcpWrites out;
    // Both bounds are inclusive, and repeated writes to one address are all kept. The size of the
    // result is thus a number of writes, not of distinct addresses.
    for (const auto& x : w) if (x.first >= first && x.first <= last) out.push_back(x);
    return out;
}
// Words of a byte array as the engine takes them: first byte in the low half.
OcpWrites WordsOf(uint32_t first, const Bytes& b, size_t count)
{
    OcpWrites out;
    // count must be even and no larger than the array, since the loop reads b[i + 1]. Bytes 01 02
    // at 0xD1C0 become the single write 0x0201 to that address.
    for (size_t i = 0; i < count; i += 2) out.emplace_back(first + i, static_cast<uint16_t>(b[i] | b[i + 1] << 8));
    return out;
}

// ---- sleep-time microcontroller code -------------------------------------------------------

TEST_F(SleepOffloadTest, BaseRegisterCodeBeforeSleep)
{
    if (HwLoadSleepMcuPatch == nullptr) GTEST_SKIP() << "no protocol offload in this build";
    struct Case {
        int Chip, Revision;
        // LastAddress follows from Words, as code starts at 0x3000 and takes two bytes a word: 68
        // words end at 0x3000 + 2 * 67 = 0x3086. Keep the two in step when a code block changes.
        uint32_t Words, LastAddress;
        OcpWrites Stores;
        // With 0xFFFF before, a zero bit marks what the load cleared: 0xFFDF is bit 5 of 0xDE,
        // 0xFFFE is bit 0 of 0xD6.
        uint16_t De, D6;   // EXT_MAC words after the load, both 0xFFFF before
    };
    const Case cases[] = {
        {40, 6, 68, 0x3086, {{0xFC2E, 0x3000}, {0xFC2C, 0x04FF}, {0xFC2A, 0x0EAF}, {0xFC28, 0x0FA9}}, 0xFFDF, 0xFFFF},
        {40, 7, 91, 0x30B4, {{0xFC2E, 0x3000}, {0xFC2C, 0x04FF}, {0xFC2A, 0x0F4D}, {0xFC28, 0x0F39}}, 0xFFFF, 0xFFFF},
        {41, 1, 101, 0x30C8, {{0xFC2E, 0x3000}, {0xFC2A, 0x10D3}, {0xFC2C, 0x1149}}, 0xFFFF, 0xFFFE},
        {42, 1, 30, 0x303A, {{0xFC2E, 0x3000}, {0xFC26, 0x112B}, {0xFC28, 0x0203}, {0xFC2A, 0}, {0xFC2C, 0}}, 0xFFFF, 0xFFFF},
        {58, 1, 30, 0x303A, {{0xFC2E, 0x3000}, {0xFC26, 0x115D}, {0xFC28, 0x01DF}, {0xFC2A, 0}, {0xFC2C, 0}}, 0xFFFF, 0xFFFE},
        {60, 1, 55, 0x306C, {{0xFC2E, 0x3000}, {0xFC2C, 0x04FF}, {0xFC2A, 0x0F4D}}, 0xFFFF, 0xFFFE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Chip) + " rev " + std::to_string(c.Revision));
        // The raw stores pass the write-block mask that stops the MAC OCP accessor.
        Start(c.Chip, {}, {{"HwParaMask", 0x800}});
        // Overrides the revision on the started adapter, since the choice of code depends on it:
        // ChipType 40 loads 68 words at revision 6 and 91 at revision 7.
        a->RevisionID = static_cast<UCHAR>(c.Revision);
        SetExt16(0xDE, 0xFFFF);
        SetExt16(0xD6, 0xFFFF);
        const OcpWrites w = Capture([&] { HwLoadSleepMcuPatch(a, TRUE); });
        // The exact count rules out extra writes. It is an ASSERT because the indexing and
        // iterator arithmetic below would leave the list if it were shorter.
        ASSERT_EQ(w.size(), c.Words + c.Stores.size());
        for (uint32_t i = 0; i < c.Words; ++i) ASSERT_EQ(w[i].first, 0x3000 + 2 * i);
        EXPECT_EQ(w[c.Words - 1].first, c.LastAddress);
        // What follows the code must be these stores in this order. The code is therefore complete
        // in memory before 0xFC2E and the other registers that refer to it are written.
        EXPECT_EQ(OcpWrites(w.begin() + c.Words, w.end()), c.Stores);
        EXPECT_EQ(Ext16(0xDE), c.De);
        EXPECT_EQ(Ext16(0xD6), c.D6);
        Next();
    }
}

TEST_F(SleepOffloadTest, BaseRegisterCodeNotLoaded)
{
    if (HwLoadSleepMcuPatch == nullptr) GTEST_SKIP() << "no protocol offload in this build";
    struct Case {
        const char* What;
        int Chip, Revision;
        UCHAR KeepAliveA, KeepAliveB, Zlk;
    };
    // Two rows use a chip or revision that has no code. The others take a pair that does load in
    // the test above and set one request flag, so the flag alone must be what stops the load.
    const Case cases[] = {
        {"ChipType 40 revision 5", 40, 5, 0, 0, 0},     {"ChipType 39", 39, 1, 0, 0, 0},
        {"keep-alive requested", 42, 1, 1, 0, 0},       {"timer wake requested", 58, 1, 0, 1, 0},
        {"ZLK requested", 42, 1, 0, 0, 1},              {"keep-alive on ChipType 40", 40, 6, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Start(c.Chip);
        a->RevisionID = static_cast<UCHAR>(c.Revision);
        a->KeepAliveRequestA = c.KeepAliveA;
        a->KeepAliveRequestB = c.KeepAliveB;
        a->ZlkOffloadActive = c.Zlk;
        // All ones makes a stray clear visible: the ChipType 40 revision 6 load would turn this
        // into 0xFFDF.
        SetExt16(0xDE, 0xFFFF);
        EXPECT_TRUE(Capture([&] { HwLoadSleepMcuPatch(a, TRUE); }).empty());
        EXPECT_EQ(Ext16(0xDE), 0xFFFF);
        Next();
    }
}

TEST_F(SleepOffloadTest, TeredoCodeByChip)
{
    struct Case {
        int Chip;
        uint32_t Words, LastAddress;
        // Pre holds the writes between the clear step and the code, Breakpoints those after it.
        // Breakpoints lists the registers that get a value; the others keep the zero from the
        // clear step.
        OcpWrites Pre, Breakpoints;
    };
    const Case cases[] = {
        {43, 300, 0xFA56, {{0xE434, 0x0004}, {0xE43C, 0x0004}},
         {{0xFC28, 0x0075}, {0xFC2A, 0x04A1}, {0xFC2C, 0x030B}, {0xFC2E, 0x059B}, {0xFC30, 0x0659},
          {0xFC32, 0x18E7}, {0xFC34, 0x152F}, {0xFC36, 0x1961}}},
        {46, 233, 0xF9D0, {{0xE434, 0x0004}}, {{0xFC28, 0x1A19}}},
        {59, 238, 0xF9DA, {{0xE434, 0x0004}},
         {{0xFC28, 0x1C81}, {0xFC2A, 0x0743}, {0xFC2C, 0x0801}, {0xFC2E, 0x00A9}, {0xFC30, 0x012D},
          {0xFC32, 0x07C1}, {0xFC34, 0x081B}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Chip);
        // Neither the skip flag nor "HwBpMask" applies to the sleep-time load.
        Start(c.Chip, {}, {{"HwBpMask", 0xFFFFFFFF}, {"HwOptionV2", 0x80}});
        // Both fields must be non-zero for a load. The second table below clears one at a time and
        // expects no writes.
        a->SleepMcuPatchCapable = 1;
        a->TeredoRsOffloadStyle = c.Chip == 43 ? 3 : 4;
        const OcpWrites w = Capture([&] { HwLoadMcuPatchTeredoByChip(a, TRUE); });
        OcpWrites expected;
        // The clear step zeroes the eight breakpoints first and then the base at 0xFC26, so no old
        // hook points into code that is being replaced. For ChipType 43 that makes nine writes
        // plus two in Pre, and the code starts at index 11.
        for (uint32_t r = 0xFC28; r <= 0xFC36; r += 2) expected.emplace_back(r, 0);
        expected.emplace_back(0xFC26, 0);
        expected.insert(expected.end(), c.Pre.begin(), c.Pre.end());
        // Guards the iterator arithmetic below, and requires at least one write after the code.
        ASSERT_GT(w.size(), expected.size() + c.Words);
        EXPECT_EQ(OcpWrites(w.begin(), w.begin() + expected.size()), expected);
        const size_t code = expected.size();
        for (uint32_t i = 0; i < c.Words; ++i) ASSERT_EQ(w[code + i].first, 0xF800 + 2 * i);
        EXPECT_EQ(w[code + c.Words - 1].first, c.LastAddress);
        // The base register is set once the code is in place, and the breakpoints come after it.
        OcpWrites tail{{0xFC26, 0x8000}};
        tail.insert(tail.end(), c.Breakpoints.begin(), c.Breakpoints.end());
        EXPECT_EQ(OcpWrites(w.begin() + code + c.Words, w.end()), tail);
        EXPECT_TRUE(Mcu().PatchOn());
        Next();
    }
    // No code where the chip has none, without the patch interface, or without the engine.
    struct None {
        int Chip;
        UCHAR Capable, Style;
    };
    // ChipType 57 and 61 have both fields set but no code of their own. ChipType 43 and 46 do have
    // code and each lack one of the two fields.
    for (const None& n : {None{57, 1, 4}, None{61, 1, 5}, None{43, 0, 3}, None{46, 1, 0}}) {
        SCOPED_TRACE(n.Chip);
        Start(n.Chip);
        a->SleepMcuPatchCapable = n.Capable;
        a->TeredoRsOffloadStyle = n.Style;
        EXPECT_TRUE(Capture([&] { HwLoadMcuPatchTeredoByChip(a, TRUE); }).empty());
        Next();
    }
}

// ---- Teredo ----------------------------------------------------------------------------------

TEST_F(SleepOffloadTest, TeredoParametersPerType)
{
    struct Case {
        int Chip;
        UCHAR Style;
        // The start value shows how the word is written. Types 3 and 4 lose the old bits, while
        // type 5 keeps them: 0x0042 | 0x8100 = 0x8142.
        uint16_t Word174;   // 0x0042 before
    };
    for (const Case& c : {Case{43, 3, 0x0001}, Case{46, 4, 0x0100}, Case{61, 5, 0x8142}}) {
        SCOPED_TRACE(c.Chip);
        Start(c.Chip);
        a->TeredoRsOffloadStyle = c.Style;
        // The counting bytes fill the whole record and the head then replaces the first 12. From
        // byte 12 on, each value is 0xA0 plus its offset, which ties the dwords checked at 0x2C8
        // and 0x2D4 to bytes 12 and 24.
        Bytes info = Counting(68, 0xA0);
        // An IPv4 address, a MAC address and, in the last two bytes, the little-endian 0x1234 that
        // is expected at 0x274.
        const uint8_t head[12] = {0xC0, 0xA8, 0x01, 0x14, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x34, 0x12};
        std::memcpy(info.data(), head, 12);
        ASSERT_EQ(Teredo(OID_USERDEF_QNL_TEREDO_SET_INFO, info), NDIS_STATUS_SUCCESS);
        // A 200-byte packet request stores the first 104 bytes.
        const Bytes packet = Counting(200, 1);
        ASSERT_EQ(Teredo(OID_USERDEF_QNL_TEREDO_SET_RS_PACKET, packet), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(a->TeredoOffloadCapable, 1);
        SetExt16(0x174, 0x0042);
        // The word goes from 0x0001 to 0x021F, so programming adds bits 1 to 4 and bit 9.
        SetExt16(0xDE, 0x0001);
        const OcpWrites w = Capture([&] { HwProgramTeredoRsOffload(a, TRUE); });

        EXPECT_EQ(Ext16(0xF0), 0xFFFF);
        // The MAC address is expected twice: at 0xF2 after a word of 0xFFFF, and again from 0x258.
        // The dwords from 0xF8 to 0x16C that follow the first copy are filled with ones.
        EXPECT_EQ(Ext16(0xF2), 0x1100);
        EXPECT_EQ(Ext32(0xF4), 0x55443322u);
        EXPECT_EQ(Ext32(0x258), 0x33221100u);
        EXPECT_EQ(Ext16(0x25C), 0x5544);
        for (uint32_t d = 0xF8; d <= 0x16C; d += 4) EXPECT_EQ(Ext32(d), 0xFFFFFFFFu) << d;
        EXPECT_EQ(Ext32(0x1F0), 0x1401A8C0u);
        EXPECT_EQ(Ext16(0xDE), 0x021F);
        EXPECT_EQ(Ext16(0x174), c.Word174);
        EXPECT_EQ(Ext16(0x274), 0x1234);
        // Bytes 12-27 of the tunnel information (0xAC onwards) in four dwords.
        EXPECT_EQ(Ext32(0x2C8), 0xAFAEADACu);
        EXPECT_EQ(Ext32(0x2D4), 0xBBBAB9B8u);
        // The list is compared whole, so 52 packet words and the two closing stores are the
        // complete MAC OCP traffic. Bytes 104 to 199 of the request must not appear, and 0xE42A
        // and 0xE428 come after the packet.
        OcpWrites expected = WordsOf(0xD1C0, packet, 104);
        expected.emplace_back(0xE42A, 0x0700);
        expected.emplace_back(0xE428, 0x0019);
        EXPECT_EQ(w, expected);
        Next();
    }
}

// ---- keep-alive ------------------------------------------------------------------------------

class KeepAliveTest : public SleepOffloadTest {
protected:
    // 120 bytes is the largest match record accepted; the refusal table sends 121.
    const Bytes Match = Counting(120, 0x40);

    // Both slots' network information, a packet per slot (slot index 5 selects slot 1) and
    // 120 bytes of wake-match data.
    void Arm(int chip, UCHAR style)
    {
        Start(chip);
        a->KeepAliveOffloadStyle = style;
        // The lengths 0x20 and 0x30 sent here are meant to be replaced by those of the packets
        // that follow, 4 and 2. Sending the network information last would change what the length
        // checks see.
        ASSERT_EQ(KeepAlive(OID_ORLO_NETINFO_SET, NetInfo(0, 0x1234, 0x20)), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(KeepAlive(OID_ORLO_NETINFO_SET, NetInfo(7, 0x5678, 0x30)), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(KeepAlive(OID_ORLO_KEEP_ALIVE_SET, PacketRecord(0, 1000, {1, 2, 3, 4})), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(KeepAlive(OID_ORLO_KEEP_ALIVE_SET, PacketRecord(5, 1000, {0xAA, 0xBB})), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(KeepAlive(OID_ORLO_WAKEUP_MATCH_SET, Match), NDIS_STATUS_SUCCESS);
        Bytes timer(4);
        Put32(timer, 0, 5000);
        // Kept for later instead of sent, so that a test can first program the engine without the
        // timer and then switch it on.
        timerRequest = timer;
        SetExt16(0xDE, 0x0001);
    }
    OcpWrites Program() { return Capture([&] { HwProgramKeepAliveOffload(a, TRUE); }); }
    Bytes timerRequest;
};

TEST_F(KeepAliveTest, OlderTypes)
{
    for (UCHAR style : {1, 2}) {
        SCOPED_TRACE(int(style));
        Arm(style == 1 ? 42 : 58, style);
        OcpWrites w = Program();
        EXPECT_EQ(Last(w, 0xC700), 0xFFFF);
        EXPECT_EQ(Range(w, 0xC702, 0xC706), (OcpWrites{{0xC702, 0x1100}, {0xC704, 0x3322}, {0xC706, 0x5544}}));
        // One write for each word from 0xC708 to 0xC77E: 0x76 / 2 + 1 = 60. Types 1 and 2 take the
        // address block through MAC OCP, where the newer types use EXT_MAC from 0xF0.
        EXPECT_EQ(Range(w, 0xC708, 0xC77E).size(), 60u);
        EXPECT_EQ(Ext32(0x1F0), 0x1401A8C0u);
        // Both ports share a dword, slot 0 in the low half and slot 1 in the high half.
        EXPECT_EQ(Ext32(0x274), 0x56781234u);
        EXPECT_EQ(Ext16(0xDE), 0x315F);
        // The keep-alive request after the network information decides the lengths.
        EXPECT_EQ(Last(w, 0xCB48), 0x0204);
        EXPECT_EQ(Last(w, 0xCB4A), 120);
        EXPECT_EQ(Range(w, 0xCB54, 0xCBCB), WordsOf(0xCB54, Match, 120));
        EXPECT_EQ(Range(w, 0xCA80, 0xCA82), (OcpWrites{{0xCA80, 0x0201}, {0xCA82, 0x0403}}));
        // Slot 1's content starts 0x64 bytes after slot 0's at 0xCA80, which is the 100-byte size
        // of a slot.
        EXPECT_EQ(Last(w, 0xCAE4), 0xBBAA);
        EXPECT_EQ(Last(w, 0xCB52), 1);
        EXPECT_EQ(Last(w, 0xCB50), 0);
        if (style == 1) {
            // Type 1 writes 0xCB52 before the match data, so the order of the two is part of the
            // expected sequence.
            EXPECT_LT(IndexOf(w, 0xCB52), IndexOf(w, 0xCB54));
            EXPECT_EQ(Last(w, 0xC8CA), -1);
        } else {
            EXPECT_EQ(Last(w, 0xC8CA), 0);
            EXPECT_EQ(Last(w, 0xC8C8), -1);
            EXPECT_EQ(w.back(), std::make_pair(uint32_t{0xC8CC}, uint16_t{0}));
        }
        // The timer mode: type 2 switches the engine with 0xC8C8; type 1 has no timer mode.
        ASSERT_EQ(KeepAlive(OID_ORLO_TIMERWAKEUP_SET, timerRequest), NDIS_STATUS_SUCCESS);
        w = Program();
        if (style == 1) {
            EXPECT_EQ(Last(w, 0xCB52), 1);
            EXPECT_EQ(Last(w, 0xC8CA), -1);
        } else {
            // The requested timer value of 5000 reaches the register as 5.
            EXPECT_EQ(Last(w, 0xC8CA), 5);
            EXPECT_EQ(Last(w, 0xC8C8), 1);
            EXPECT_EQ(Last(w, 0xCB52), -1);
        }
        // Disabled slots: still armed, lengths and ports 0.
        ASSERT_EQ(KeepAlive(OID_ORLO_WAKEUP_DISABLE, {}), NDIS_STATUS_SUCCESS);
        w = Program();
        EXPECT_EQ(Last(w, 0xCB48), 0);
        EXPECT_EQ(Ext32(0x274), 0u);
        Next();
    }
}

TEST_F(KeepAliveTest, NewerTypes)
{
    struct Case {
        int Chip;
        UCHAR Style;
        // TimerHooks differ from Hooks for type 3 alone, where 0xFC2C goes from 0x152F to 0. The
        // zero is still written. Both lists start with the base register 0xFC26.
        OcpWrites Hooks, TimerHooks;
        uint16_t Mode;
    };
    const Case cases[] = {
        {43, 3,
         {{0xFC26, 0x8000}, {0xFC28, 0x0075}, {0xFC2C, 0x152F}, {0xFC2E, 0x1617}, {0xFC30, 0x1961}, {0xFC32, 0x0323}},
         {{0xFC26, 0x8000}, {0xFC28, 0x0075}, {0xFC2C, 0x0000}, {0xFC2E, 0x1617}, {0xFC30, 0x1961}, {0xFC32, 0x0323}},
         0x0001},
        {59, 4, {{0xFC26, 0x8000}, {0xFC2C, 0x1C81}, {0xFC2E, 0x0465}},
         {{0xFC26, 0x8000}, {0xFC2C, 0x1C81}, {0xFC2E, 0x0465}}, 0x0100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Chip);
        Arm(c.Chip, c.Style);
        // Preset to ones to show that programming clears the low four bits and leaves the rest:
        // 0xFFF0.
        SetExt16(0x5F0, 0xFFFF);
        OcpWrites w = Program();
        EXPECT_EQ(Ext32(0xC8), 0x01800003u);
        // These types keep the ports in two separate words, unlike the single dword at 0x274 of
        // the older types.
        EXPECT_EQ(Ext16(0x2C2), 0x1234);
        EXPECT_EQ(Ext16(0x2C4), 0x5678);
        EXPECT_EQ(Ext16(0x176), 0x0860);
        EXPECT_EQ(Ext16(0x178), 0x0060);
        EXPECT_EQ(Ext16(0xDE), 0x0401);
        EXPECT_EQ(Ext16(0x5F0), 0xFFF0);
        // Code: type 3 the block at 0x6400 first, type 4 the patch at 0xF800 first.
        const size_t block = IndexOf(w, 0x6400), patch = IndexOf(w, 0xF800);
        EXPECT_EQ(Range(w, 0x6400, 0x67FF).size(), c.Style == 3 ? 318u : 323u);
        EXPECT_EQ(Range(w, 0xF800, 0xFBFF).size(), c.Style == 3 ? 168u : 133u);
        // Compares two truth values, so it checks both directions: the block comes first for type
        // 3 and must not for type 4. The counts above prove that both parts were written.
        EXPECT_EQ(block < patch, c.Style == 3);
        EXPECT_EQ(Last(w, 0x6802), 0x0204);
        EXPECT_EQ(Last(w, 0x6800), 120);
        // 108 bytes of the match data, not 120.
        EXPECT_EQ(Range(w, 0x6808, 0x687F), WordsOf(0x6808, Match, 108));
        EXPECT_EQ(Last(w, 0x6880), 0x0201);
        EXPECT_EQ(Last(w, 0x68E4), 0xBBAA);
        // The last three writes are checked below, and the hooks must sit directly in front of
        // them. With six hooks that is the span from end - 9 to end - 3, so the code is loaded
        // before the hooks go in.
        EXPECT_EQ(OcpWrites(w.end() - 2 - 1 - c.Hooks.size(), w.end() - 3), c.Hooks);
        EXPECT_EQ(OcpWrites(w.end() - 3, w.end()),
                  (OcpWrites{{0xC0BC, c.Mode}, {0xE42A, 0x0002}, {0xE428, 0x0019}}));
        EXPECT_EQ(a->SleepOffloadUsesCsrF2Bit6, 1);
        // The timer mode: 0xD2E4 enables it, and type 3 leaves its send hook 0xFC2C off.
        ASSERT_EQ(KeepAlive(OID_ORLO_TIMERWAKEUP_SET, timerRequest), NDIS_STATUS_SUCCESS);
        w = Program();
        EXPECT_EQ(Last(w, 0xD2E6), 5);
        EXPECT_EQ(OcpWrites(w.end() - 3 - c.TimerHooks.size(), w.end() - 3), c.TimerHooks);
        // In the timer mode 0xD2E4 takes the place that 0xC0BC had; the two closing stores stay
        // the same.
        EXPECT_EQ(OcpWrites(w.end() - 3, w.end()),
                  (OcpWrites{{0xD2E4, 1}, {0xE42A, 0x0002}, {0xE428, 0x0019}}));
        Next();
    }
}

// ---- ZLK -------------------------------------------------------------------------------------

class ZlkTest : public SleepOffloadTest {
protected:
    const Bytes Ack = Counting(64, 0x80);
    // Much shorter than the 64-byte field it goes into, so the zero padding after it can be
    // checked.
    const Bytes Wake = Counting(10, 0x60);

    void Arm(int chip, UCHAR style, bool dhcp)
    {
        Start(chip);
        a->ZlkOffloadStyle = style;
        ASSERT_EQ(Zlk(OID_KORVANE_SET_ZLK_INFO, NetInfo(0, 0x1234, 0x20)), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(Zlk(OID_KORVANE_SET_ZLK_INFO, NetInfo(7, 0x5678, 0x30)), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(Zlk(OID_KORVANE_SET_ZLK_CONTENT, PacketRecord(0, 800, {1, 2, 3, 4})), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(Zlk(OID_KORVANE_SET_ZLK_CONTENT, PacketRecord(7, 800, {0xAA, 0xBB})), NDIS_STATUS_SUCCESS);
        Bytes ack(68);
        // The record is 68 bytes: a word at 0, the length at 2 and up to 64 bytes of description
        // from 4. 64 is the largest length accepted.
        Put16(ack, 0, 1);
        Put16(ack, 2, 64);
        std::memcpy(&ack[4], Ack.data(), 64);
        ASSERT_EQ(Zlk(OID_KORVANE_SET_ZLK_ACKPKTINFO, ack), NDIS_STATUS_SUCCESS);
        // A two-byte length and a fixed 64-byte field. The size stays 66 however few bytes are
        // used; 65 is refused.
        Bytes wp(66);
        Put16(wp, 0, 10);
        std::memcpy(&wp[2], Wake.data(), 10);
        ASSERT_EQ(Zlk(OID_KORVANE_SET_ZLK_WPINFO, wp), NDIS_STATUS_SUCCESS);
        if (dhcp) {
            // 8 x 1000 / 800 = 10.
            Bytes t(4);
            Put32(t, 0, 8);
            ASSERT_EQ(Zlk(OID_KORVANE_SET_ZLK_DHCP_TIMEOUT, t), NDIS_STATUS_SUCCESS);
        }
        EXPECT_EQ(a->ZlkOffloadActive, 1);
        SetExt16(0xDE, 0x0001);
    }
    OcpWrites Program() { return Capture([&] { HwProgramZlkOffload(a, TRUE); }); }
};

TEST_F(ZlkTest, Type1)
{
    Arm(42, 1, true);
    const OcpWrites w = Program();
    EXPECT_EQ(Range(w, 0xC702, 0xC706), (OcpWrites{{0xC702, 0x1100}, {0xC704, 0x3322}, {0xC706, 0x5544}}));
    EXPECT_EQ(Ext32(0x258), 0x33221100u);
    EXPECT_EQ(Ext32(0x1F0), 0x1401A8C0u);
    EXPECT_EQ(Ext32(0x274), 0x56781234u);
    EXPECT_EQ(Ext16(0xDE), 0x315F);
    EXPECT_EQ(Last(w, 0xCB4C), 1);
    EXPECT_EQ(Last(w, 0xCB48), 0x0204);
    // The description length is in the high byte and the wake pattern length in the low byte: 64
    // and 10 give 0x400A.
    EXPECT_EQ(Last(w, 0xCB4A), 0x400A);
    // The whole 64-byte field is written, so the 54 bytes after the pattern are expected as zeros
    // and replace what the engine held there.
    Bytes wake64 = Wake;
    wake64.resize(64);
    EXPECT_EQ(Range(w, 0xCB54, 0xCB93), WordsOf(0xCB54, wake64, 64));
    // The first 48 bytes of the acknowledgement description.
    EXPECT_EQ(Range(w, 0xCB94, 0xCBC3), WordsOf(0xCB94, Ack, 48));
    // The count of 10 is stored last but for its zero second word, after 0xCBC8 and 0xCBCA are
    // cleared.
    EXPECT_EQ(OcpWrites(w.end() - 6, w.end()),
              (OcpWrites{{0xC8C8, 1}, {0xCB52, 1}, {0xCBC8, 0}, {0xCBCA, 0}, {0xCBC4, 10}, {0xCBC6, 0}}));
}

TEST_F(ZlkTest, Types3And4)
{
    for (UCHAR style : {3, 4}) {
        SCOPED_TRACE(int(style));
        // Type 3 runs with a DHCP timeout and type 4 without one, which is why type 4 must leave
        // 0xD2C8 unwritten.
        Arm(style == 3 ? 43 : 61, style, style == 3);
        SetExt16(0x5F0, 0xFFFF);
        const OcpWrites w = Program();
        EXPECT_EQ(Ext16(0xF2), 0x1100);
        EXPECT_EQ(Ext32(0x16C), 0xFFFFFFFFu);
        EXPECT_EQ(Ext16(0x2C2), 0x1234);
        EXPECT_EQ(Ext16(0x2C4), 0x5678);
        EXPECT_EQ(Ext16(0xDE), 0x0403);
        // Type 3 clears bits 0 to 3 and 8 to 11 of the word; type 4 leaves it alone.
        EXPECT_EQ(Ext16(0x5F0), style == 3 ? 0xF0F0 : 0xFFFF);
        EXPECT_EQ(Last(w, 0xD2E6), 1);
        EXPECT_EQ(Last(w, 0x6802), 0x0204);
        EXPECT_EQ(Last(w, 0x6800), 0x400A);
        EXPECT_EQ(Range(w, 0x6848, 0x6877), WordsOf(0x6848, Ack, 48));
        // Nothing of the description past its 48 bytes: the gap stays unwritten and slot 0's
        // content keeps its first word.
        EXPECT_TRUE(Range(w, 0x6878, 0x687F).empty());
        EXPECT_EQ(Last(w, 0x6880), 0x0201);
        EXPECT_EQ(Last(w, 0xD2E4), 1);
        EXPECT_EQ(Last(w, 0xC0BC), style == 3 ? 0x0001 : 0x0100);
        if (style == 3) {
            EXPECT_EQ(Range(w, 0xF800, 0xFBFF).size(), 463u);
            EXPECT_TRUE(Mcu().PatchOn());
            // These come from the model's final state, so they hold whatever the order of the
            // clear step and the hook stores.
            EXPECT_EQ(Mcu().Breakpoint(1), 0);
            EXPECT_EQ(Mcu().Breakpoint(3), 0x1617);
            EXPECT_EQ(Mcu().Breakpoint(6), 0x0323);
            EXPECT_EQ(OcpWrites(w.end() - 4, w.end()), (OcpWrites{{0xD2CC, 0}, {0xD2CE, 0}, {0xD2C8, 10}, {0xD2CA, 0}}));
        } else {
            // No code and no hooks: the patch stays off after the clear step.
            EXPECT_TRUE(Range(w, 0xF800, 0xFBFF).empty());
            EXPECT_FALSE(Mcu().PatchOn());
            EXPECT_EQ(Last(w, 0xD2C8), -1);
        }
        Next();
    }
}

TEST_F(ZlkTest, Type5)
{
    // No DHCP timeout is sent, and the count is still expected in the closing writes, as zero.
    Arm(59, 5, false);
    const OcpWrites w = Program();
    EXPECT_EQ(Range(w, 0xF800, 0xFBFF).size(), 498u);
    EXPECT_EQ(Last(w, 0xE434), 4);
    // Type 5 takes the ports through MAC OCP, where types 3 and 4 have them in EXT_MAC at 0x2C2
    // and 0x2C4.
    EXPECT_EQ(Last(w, 0xCDB2), 0x1234);
    EXPECT_EQ(Last(w, 0xCDB4), 0x5678);
    EXPECT_EQ(Ext16(0xDE), 0x0403);
    EXPECT_EQ(Mcu().Breakpoint(0), 0x1C81);
    EXPECT_EQ(Mcu().Breakpoint(3), 0x0465);
    EXPECT_EQ(Range(w, 0x6848, 0x6877), WordsOf(0x6848, Ack, 48));
    // Without a DHCP timeout type 5 clears the count.
    EXPECT_EQ(OcpWrites(w.end() - 6, w.end()),
              (OcpWrites{{0xD2E4, 1}, {0xC0BC, 0x8100}, {0xD2CC, 0}, {0xD2CE, 0}, {0xD2C8, 0}, {0xD2CA, 0}}));
}

// ---- requests --------------------------------------------------------------------------------

TEST_F(SleepOffloadTest, HostileRecordsAreRefused)
{
    // Selects which of the three request handlers gets the record.
    enum Family { Orlo, Korvane, Ter };
    struct Case {
        const char* What;
        Family F;
        NDIS_OID Oid;
        Bytes Record;
        NDIS_STATUS Status;
        ULONG Needed;   // checked when not 0
    };
    Bytes ack(68), ackHuge(68), wp(66);
    // These records have the right size and a bad length field, so the size check cannot be what
    // refuses them. 65 is one past the 64-byte limit, and 0xFFFF is the largest value the field
    // can hold.
    Put16(ack, 2, 65);
    Put16(ackHuge, 2, 0xFFFF);
    Put16(wp, 0, 65);
    const Bytes full = Counting(100);
    // The rows probe both sides of each limit. A slot record is at most 12 + 100 = 112 bytes, the
    // size reported back for a wrong one. Too short gives INVALID_LENGTH, too long
    // BUFFER_OVERFLOW, a length field over the limit INVALID_DATA, and an interval under 80
    // INVALID_PARAMETER.
    const Case cases[] = {
        {"keep-alive 11 bytes", Orlo, OID_ORLO_KEEP_ALIVE_SET, Bytes(11), NDIS_STATUS_INVALID_LENGTH, 112},
        {"keep-alive 113 bytes", Orlo, OID_ORLO_KEEP_ALIVE_SET, PacketRecord(0, 800, {1}, 113), NDIS_STATUS_BUFFER_OVERFLOW, 112},
        {"keep-alive length 101", Orlo, OID_ORLO_KEEP_ALIVE_SET, PacketRecord(0, 800, Counting(101), 112), NDIS_STATUS_INVALID_DATA, 0},
        {"keep-alive length past the record", Orlo, OID_ORLO_KEEP_ALIVE_SET, PacketRecord(0, 800, full, 40), NDIS_STATUS_INVALID_LENGTH, 112},
        {"keep-alive interval 0", Orlo, OID_ORLO_KEEP_ALIVE_SET, PacketRecord(0, 0, {1, 2}), NDIS_STATUS_INVALID_PARAMETER, 0},
        {"keep-alive interval 79", Orlo, OID_ORLO_KEEP_ALIVE_SET, PacketRecord(0, 79, {1, 2}), NDIS_STATUS_INVALID_PARAMETER, 0},
        {"wake match 121 bytes", Orlo, OID_ORLO_WAKEUP_MATCH_SET, Bytes(121), NDIS_STATUS_BUFFER_OVERFLOW, 120},
        {"timer 3 bytes", Orlo, OID_ORLO_TIMERWAKEUP_SET, Bytes(3), NDIS_STATUS_INVALID_LENGTH, 4},
        {"network information 19 bytes", Orlo, OID_ORLO_NETINFO_SET, Bytes(19), NDIS_STATUS_INVALID_LENGTH, 20},
        // A slot holds 100 bytes: a longer packet length would send the next slot's bytes.
        {"network information length 101", Orlo, OID_ORLO_NETINFO_SET, NetInfo(0, 0x1234, 101), NDIS_STATUS_INVALID_DATA, 0},
        {"network information length 200", Orlo, OID_ORLO_NETINFO_SET, NetInfo(1, 0x1234, 200), NDIS_STATUS_INVALID_DATA, 0},
        {"ZLK info 19 bytes", Korvane, OID_KORVANE_SET_ZLK_INFO, Bytes(19), NDIS_STATUS_INVALID_LENGTH, 20},
        {"ZLK info length 101", Korvane, OID_KORVANE_SET_ZLK_INFO, NetInfo(0, 0x1234, 101), NDIS_STATUS_INVALID_DATA, 0},
        {"ZLK info length 200", Korvane, OID_KORVANE_SET_ZLK_INFO, NetInfo(1, 0x1234, 200), NDIS_STATUS_INVALID_DATA, 0},
        {"ZLK content 11 bytes", Korvane, OID_KORVANE_SET_ZLK_CONTENT, Bytes(11), NDIS_STATUS_INVALID_LENGTH, 112},
        {"ZLK content 113 bytes", Korvane, OID_KORVANE_SET_ZLK_CONTENT, PacketRecord(0, 800, {1}, 113), NDIS_STATUS_BUFFER_OVERFLOW, 112},
        {"ZLK content length 101", Korvane, OID_KORVANE_SET_ZLK_CONTENT, PacketRecord(0, 800, Counting(101), 112), NDIS_STATUS_INVALID_DATA, 0},
        {"ZLK content past the record", Korvane, OID_KORVANE_SET_ZLK_CONTENT, PacketRecord(0, 800, full, 12), NDIS_STATUS_INVALID_LENGTH, 112},
        {"ZLK interval 0", Korvane, OID_KORVANE_SET_ZLK_CONTENT, PacketRecord(0, 0, {1, 2}), NDIS_STATUS_INVALID_PARAMETER, 0},
        {"ZLK interval 79", Korvane, OID_KORVANE_SET_ZLK_CONTENT, PacketRecord(1, 79, {1, 2}), NDIS_STATUS_INVALID_PARAMETER, 0},
        {"ZLK ack 67 bytes", Korvane, OID_KORVANE_SET_ZLK_ACKPKTINFO, Bytes(67), NDIS_STATUS_INVALID_LENGTH, 68},
        {"ZLK ack length 65", Korvane, OID_KORVANE_SET_ZLK_ACKPKTINFO, ack, NDIS_STATUS_INVALID_DATA, 0},
        {"ZLK ack length 0xFFFF", Korvane, OID_KORVANE_SET_ZLK_ACKPKTINFO, ackHuge, NDIS_STATUS_INVALID_DATA, 0},
        {"ZLK wake length 65", Korvane, OID_KORVANE_SET_ZLK_WPINFO, wp, NDIS_STATUS_INVALID_DATA, 0},
        {"ZLK wake 65 bytes", Korvane, OID_KORVANE_SET_ZLK_WPINFO, Bytes(65), NDIS_STATUS_INVALID_LENGTH, 66},
        {"ZLK timeout 3 bytes", Korvane, OID_KORVANE_SET_ZLK_DHCP_TIMEOUT, Bytes(3), NDIS_STATUS_INVALID_LENGTH, 4},
        {"Teredo info 67 bytes", Ter, OID_USERDEF_QNL_TEREDO_SET_INFO, Bytes(67), NDIS_STATUS_INVALID_LENGTH, 68},
        {"Teredo packet 103 bytes", Ter, OID_USERDEF_QNL_TEREDO_SET_RS_PACKET, Bytes(103), NDIS_STATUS_INVALID_LENGTH, 104},
    };
    Start(43);
    // All three engines are switched on, so a refusal comes from the record and not from a missing
    // engine.
    a->KeepAliveOffloadStyle = 3;
    a->ZlkOffloadStyle = 3;
    a->TeredoRsOffloadStyle = 3;
    // The parameter blocks: from the request flags to the last Teredo byte, and the ZLK flag.
    auto* first = reinterpret_cast<const uint8_t*>(&a->TeredoOffloadCapable);
    auto* end = reinterpret_cast<const uint8_t*>(&a->OrloPmMode);
    // Taken once, before the first case. The adapter is not restarted between cases, so a byte
    // left behind by one refused record also fails the cases after it.
    const Bytes before(first, end);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        ULONG needed = 0;
        const NDIS_STATUS s = c.F == Orlo ? KeepAlive(c.Oid, c.Record, &needed)
                              : c.F == Korvane ? Zlk(c.Oid, c.Record, &needed)
                                               : Teredo(c.Oid, c.Record, &needed);
        EXPECT_EQ(s, c.Status);
        if (c.Needed) {
            EXPECT_EQ(needed, c.Needed);
        }
        EXPECT_TRUE(Bytes(first, end) == before);
        EXPECT_EQ(a->ZlkOffloadActive, 0);
    }
    // The limits themselves are accepted.
    EXPECT_EQ(KeepAlive(OID_ORLO_KEEP_ALIVE_SET, PacketRecord(0, 80, full)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->KeepAliveLength[0], 100);
    EXPECT_EQ(KeepAlive(OID_ORLO_NETINFO_SET, NetInfo(1, 0x1234, 100)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->KeepAliveLength[1], 100);
    EXPECT_EQ(Zlk(OID_KORVANE_SET_ZLK_INFO, NetInfo(1, 0x1234, 100)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->ZlkContentLength[1], 100);
    // The record refused above, with its length lowered from 65 to 64 and nothing else changed.
    Put16(ack, 2, 64);
    EXPECT_EQ(Zlk(OID_KORVANE_SET_ZLK_ACKPKTINFO, ack), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Zlk(OID_KORVANE_SET_ZLK_CONTENT, PacketRecord(0, 80, full)), NDIS_STATUS_SUCCESS);
    // ZLK and Teredo exclude each other; the Teredo packet is never dropped.
    EXPECT_EQ(Teredo(OID_USERDEF_QNL_TEREDO_SET_RS_PACKET, Bytes(104)), NDIS_STATUS_NOT_ACCEPTED);
    EXPECT_EQ(Zlk(OID_KORVANE_SET_ZLK_DISABLE, {}), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Teredo(OID_USERDEF_QNL_TEREDO_SET_RS_PACKET, Bytes(104)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Zlk(OID_KORVANE_SET_ZLK_CONTENT, PacketRecord(0, 80, {1, 2})), NDIS_STATUS_NOT_ACCEPTED);
    Next();

    // A chip without the engines refuses every family.
    Start(43);
    a->KeepAliveOffloadStyle = 0;
    a->ZlkOffloadStyle = 0;
    a->TeredoRsOffloadStyle = 0;
    // The records have valid sizes, and even the disable request is refused, so the missing engine
    // is what decides.
    EXPECT_EQ(KeepAlive(OID_ORLO_TIMERWAKEUP_SET, Bytes(4)), NDIS_STATUS_NOT_ACCEPTED);
    EXPECT_EQ(Zlk(OID_KORVANE_SET_ZLK_DISABLE, {}), NDIS_STATUS_NOT_ACCEPTED);
    EXPECT_EQ(Teredo(OID_USERDEF_QNL_TEREDO_SET_INFO, Bytes(68)), NDIS_STATUS_NOT_ACCEPTED);
    Next();
}

// ---- the NDIS 6.0 power-off test -------------------------------------------------------------

TEST_F(SleepOffloadTest, PowerOffTestOfTheNdis60Builds)
{
    if (NICCanPowerOffAtDx60 == nullptr) GTEST_SKIP() << "NDIS 6.20 and later use their own test";
    struct Case {
        const char* What;
        std::function<void(PMP_ADAPTER)> Set;
        bool PowerOff;
    };
    // Rows set one condition at a time, except where a pair matters. Teredo keeps the PHY powered
    // when the packet flag and the keyword are both set; either alone does not. Armed keep-alive
    // and ZLK don't prevent power-off.
    const Case cases[] = {
        {"nothing needs the PHY", [](PMP_ADAPTER) {}, true},
        {"a wake-up", [](PMP_ADAPTER x) { x->PnpWakeUpEnable = 2; }, false},
        {"management firmware", [](PMP_ADAPTER x) { x->DashEnabled = 1; }, false},
        {"ASF channel", [](PMP_ADAPTER x) { x->OobChannelReady = 1; }, false},
        {"Teredo allowed", [](PMP_ADAPTER x) { x->TeredoOffloadCapable = 1; x->TeredoOffload = 1; }, false},
        {"fiber", [](PMP_ADAPTER x) { x->HwFiberModeVer = 1; }, false},
        {"Teredo packet, keyword 0", [](PMP_ADAPTER x) { x->TeredoOffloadCapable = 1; x->TeredoOffload = 0; }, true},
        {"keyword without packet", [](PMP_ADAPTER x) { x->TeredoOffloadCapable = 0; x->TeredoOffload = 1; }, true},
        {"keep-alive and ZLK armed", [](PMP_ADAPTER x) { x->KeepAliveRequestA = 1; x->KeepAliveRequestB = 1; x->ZlkOffloadActive = 1; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Start(43);
        // Clears the conditions that Start may have set, so the one applied by Set decides the
        // result. Set must therefore run last. TeredoOffload needs no reset, as it has no effect
        // while TeredoOffloadCapable is 0.
        a->PnpWakeUpEnable = 0;
        a->PmMediaWakeFlags = 0;
        a->DashEnabled = 0;
        a->OobChannelReady = 0;
        a->TeredoOffloadCapable = 0;
        a->HwFiberModeVer = 0;
        c.Set(a);
        // The answer must be the same at both interrupt levels.
        for (KIRQL irql : {KIRQL(PASSIVE_LEVEL), KIRQL(DISPATCH_LEVEL)}) {
            BOOLEAN r = FALSE;
            Run([&] { r = NICCanPowerOffAtDx60(a); }, irql);
            EXPECT_EQ(r != FALSE, c.PowerOff);
        }
        Next();
    }
}

}  // namespace
}  // namespace qxe::test
