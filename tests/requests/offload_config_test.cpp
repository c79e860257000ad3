// Offload, receive-side scaling and header-data-split configuration: the offload records and
// their parameters with the indication, the RSS parameter checks (hostile offsets and sizes
// included) and programming, and the header-data-split parameters.

#include "requests/oid_fixture.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "miniport/rss_cpu_map.h"
#include "requests/offload_config.h"

namespace qxe::test {
namespace {

using OffloadConfigTest = OidTest;

// A snapshot by value, so a later rebuild of the adapter's record does not change what a test has
// already taken.
NDIS_OFFLOAD Current(PMP_ADAPTER a) { return a->OffloadCurrentConfig; }

// The capabilities record follows the capability fields alone, while the current record is cut
// down further by the switches. IPv6 receive TCP checksum shows it: 1 in the capabilities, 0 in
// the current record, since its switch only covers transmit.
TEST_F(OffloadConfigTest, RecordsFollowTheSwitchesAndCapabilities)
{
    // The hook's values appear in the records read right after Start, so it has to run before the
    // driver builds them. A field set later needs a rebuild, as at the end of this test.
    Start(46, [](PMP_ADAPTER a) {
        a->OffloadAttrSupported = 1;
        a->Ipv6ChecksumCapable = 1;
        a->TcpOptionsCapable = 1;
        a->IpOptionsCapable = 1;
        a->LsoV1Capable = 1;
        a->LsoV1MaxSize = 64000;
        a->LsoV2Ipv4MaxSize = 60000;
        a->LsoV2Ipv6MaxSize = 50000;
        // In a checksum switch bit 0 stands for transmit and bit 1 for receive: 2 is receive only,
        // 3 both, 1 transmit only. The four switches here take different values, so mixed-up
        // directions show in the checks below.
        a->TCPChecksumOffloadIPv4 = 2;
        a->UDPChecksumOffloadIPv4 = 3;
        a->IPChecksumOffloadIPv4 = 1;
        a->TCPChecksumOffloadIPv6 = 1;
        a->LsoV2IPv4 = 1;
    });
    PMP_ADAPTER a = Adapter();
    const NDIS_OFFLOAD caps = a->OffloadHardwareCapabilities;
    const NDIS_OFFLOAD cur = Current(a);
    EXPECT_EQ(cur.Header.Type, NDIS_OBJECT_TYPE_OFFLOAD);
    // The size in the header depends on the NDIS version of the build. The current-configuration
    // query below must write exactly this many bytes, although its buffer holds 200.
    EXPECT_EQ(cur.Header.Size, NdisAtLeast(0x620) ? 156 : 112);
    EXPECT_EQ(caps.Checksum.IPv4Transmit.Encapsulation, ULONG(NDIS_ENCAPSULATION_IEEE_802_3));
    EXPECT_EQ(caps.Checksum.IPv4Transmit.IpOptionsSupported, 1u);
    EXPECT_EQ(caps.Checksum.IPv6Receive.TcpChecksum, 1u);
    // Receive-only TCP checksum: received, not sent.
    EXPECT_EQ(cur.Checksum.IPv4Receive.TcpChecksum, 1u);
    EXPECT_EQ(cur.Checksum.IPv4Transmit.TcpChecksum, 0u);
    EXPECT_EQ(a->RxChecksumIPv4Tcp, 1);
    EXPECT_EQ(cur.Checksum.IPv4Transmit.UdpChecksum, 1u);
    EXPECT_EQ(cur.Checksum.IPv4Receive.UdpChecksum, 1u);
    EXPECT_EQ(cur.Checksum.IPv4Transmit.IpChecksum, 1u);
    EXPECT_EQ(cur.Checksum.IPv4Receive.IpChecksum, 0u);
    EXPECT_EQ(cur.Checksum.IPv6Transmit.TcpChecksum, 1u);
    EXPECT_EQ(cur.Checksum.IPv6Transmit.TcpOptionsSupported, 1u);
    EXPECT_EQ(cur.Checksum.IPv6Receive.TcpChecksum, 0u);
    EXPECT_EQ(cur.LsoV1.IPv4.MaxOffLoadSize, 64000u);
    EXPECT_EQ(cur.LsoV1.IPv4.MinSegmentCount, 2u);
    EXPECT_EQ(cur.LsoV2.IPv4.MaxOffLoadSize, 60000u);
    // The hook does not turn the IPv6 large-send switch on, so the current record offers 0 while
    // the capabilities still state 50000.
    EXPECT_EQ(cur.LsoV2.IPv6.MaxOffLoadSize, 0u);
    EXPECT_EQ(caps.LsoV2.IPv6.MaxOffLoadSize, 50000u);

    // The queries answer the records as they stand.
    auto answer = Query(OID_TCP_OFFLOAD_CURRENT_CONFIG, 200);
    EXPECT_EQ(answer.BytesWritten, cur.Header.Size);
    EXPECT_EQ(0, std::memcmp(answer.Data.data(), &cur, cur.Header.Size));
    auto hw = Query(OID_TCP_OFFLOAD_HARDWARE_CAPABILITIES, 200);
    EXPECT_EQ(0, std::memcmp(hw.Data.data(), &caps, caps.Header.Size));

    // Priority tagging carries the tag out of band in every offload.
    a->PriorityVLANTag = 1;
    NDIS_MINIPORT_ADAPTER_OFFLOAD_ATTRIBUTES attributes;
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    ULONG length = 0;
    // Called directly to rebuild both records in the adapter with the tag setting just changed.
    // The local snapshots taken above keep the old contents and are not used after this.
    NICBuildOffloadConfig(a, &attributes, &status, &length);
    EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(length, NDIS_SIZEOF_MINIPORT_ADAPTER_OFFLOAD_ATTRIBUTES_REVISION_1);
    // The attributes point at the adapter's own record instead of holding a copy, so the adapter
    // must stay alive while they are in use.
    EXPECT_EQ(attributes.DefaultOffloadConfiguration, &a->OffloadCurrentConfig);
    for (const NDIS_OFFLOAD* o : {&a->OffloadCurrentConfig, &a->OffloadHardwareCapabilities}) {
        // 10 is 2, the IEEE 802.3 encapsulation, plus 8, the tag carried out of band.
        EXPECT_EQ(o->Checksum.IPv4Transmit.Encapsulation, 10u);
        EXPECT_EQ(o->Checksum.IPv4Receive.Encapsulation, 10u);
        EXPECT_EQ(o->Checksum.IPv6Transmit.Encapsulation, 10u);
        EXPECT_EQ(o->Checksum.IPv6Receive.Encapsulation, 10u);
        EXPECT_EQ(o->LsoV1.IPv4.Encapsulation, 10u);
        EXPECT_EQ(o->LsoV2.IPv4.Encapsulation, 10u);
    }
}

// Everything behind the header is zero, which means "no change" for each parameter, so a test sets
// only what it wants altered. A revision other than 3, such as the unknown 9 used below, gets the
// revision 1 size.
NDIS_OFFLOAD_PARAMETERS Parameters(UCHAR revision)
{
    NDIS_OFFLOAD_PARAMETERS p{};
    p.Header = {NDIS_OBJECT_TYPE_DEFAULT, revision,
                USHORT(revision == 3 ? NDIS_SIZEOF_OFFLOAD_PARAMETERS_REVISION_3 : NDIS_SIZEOF_OFFLOAD_PARAMETERS_REVISION_1)};
    return p;
}

// The caller chooses the length: fewer bytes than the record give the cut-off requests of the
// length test. It must not exceed the object behind the pointer, as nothing here checks it.
std::vector<uint8_t> Raw(const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

TEST_F(OffloadConfigTest, ParametersChangeTheSwitchesAndAreIndicated)
{
    Start(46, [](PMP_ADAPTER a) { a->OffloadAttrSupported = 1; a->LsoV1Capable = 1; });
    PMP_ADAPTER a = Adapter();
    NDIS_OFFLOAD_PARAMETERS p = Parameters(1);
    p.TCPIPv4Checksum = NDIS_OFFLOAD_PARAMETERS_RX_ENABLED_TX_DISABLED;
    p.UDPIPv4Checksum = NDIS_OFFLOAD_PARAMETERS_TX_RX_ENABLED;
    p.LsoV2IPv6 = NDIS_OFFLOAD_PARAMETERS_LSOV2_ENABLED;
    // Drops whatever Start indicated, so that the count of exactly one below belongs to this
    // request.
    Host().ClearRecorders();
    auto r = Set(OID_TCP_OFFLOAD_PARAMETERS, Raw(&p, NDIS_SIZEOF_OFFLOAD_PARAMETERS_REVISION_1));
    ASSERT_EQ(r.Status, NDIS_STATUS_SUCCESS);
    // The stored switch is the NDIS parameter less one: receive only is 3 in NDIS and becomes 2,
    // both directions is 4 and becomes 3. Parameter 0 never reaches this step, because it leaves
    // the switch alone.
    EXPECT_EQ(a->TCPChecksumOffloadIPv4, 2);
    EXPECT_EQ(a->UDPChecksumOffloadIPv4, 3);
    EXPECT_EQ(a->IPChecksumOffloadIPv4, 0);  // 0: no change
    // The switch changes; without IPv6 checksums the configuration still has no IPv6 large send.
    EXPECT_EQ(a->LsoV2IPv6, 1);
    EXPECT_EQ(a->OffloadCurrentConfig.LsoV2.IPv6.MaxOffLoadSize, 0u);
    EXPECT_EQ(Dev().PeekReg(0xE0, 2) & 0x20, 0x20u);

    const auto& indications = Host().StatusIndications();
    ASSERT_EQ(indications.size(), 1u);
    EXPECT_EQ(indications[0].Code, NDIS_STATUS_TASK_OFFLOAD_CURRENT_CONFIG);
    // The indication carries the whole record. The size has to match first, because the comparison
    // below takes its length from the payload.
    ASSERT_EQ(indications[0].Payload.size(), a->OffloadCurrentConfig.Header.Size);
    EXPECT_EQ(0, std::memcmp(indications[0].Payload.data(), &a->OffloadCurrentConfig, indications[0].Payload.size()));

    // Everything off clears the receive-checksum bit.
    p = Parameters(1);
    p.TCPIPv4Checksum = p.UDPIPv4Checksum = NDIS_OFFLOAD_PARAMETERS_TX_RX_DISABLED;
    p.LsoV2IPv6 = NDIS_OFFLOAD_PARAMETERS_LSOV2_DISABLED;
    ASSERT_EQ(Set(OID_TCP_OFFLOAD_PARAMETERS, Raw(&p, 20)).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Dev().PeekReg(0xE0, 2) & 0x20, 0u);

    // An unknown revision changes no switch.
    p = Parameters(9);
    p.TCPIPv4Checksum = NDIS_OFFLOAD_PARAMETERS_TX_RX_ENABLED;
    ASSERT_EQ(Set(OID_TCP_OFFLOAD_PARAMETERS, Raw(&p, 20)).Status, NDIS_STATUS_SUCCESS);
    // The request succeeds all the same; the switch is still 0 from the request before, which had
    // turned it off.
    EXPECT_EQ(a->TCPChecksumOffloadIPv4, 0);
}

TEST_F(OffloadConfigTest, ParametersLengthFollowsTheRevision)
{
    Start(46, [](PMP_ADAPTER a) { a->OffloadAttrSupported = 1; });
    NDIS_OFFLOAD_PARAMETERS p = Parameters(1);
    // One byte less than the revision asks for: revision 1 needs 20 bytes and revision 3 needs 24.
    // The refusal reports the full length, so the caller can retry with it.
    auto r = Set(OID_TCP_OFFLOAD_PARAMETERS, Raw(&p, 19));
    EXPECT_EQ(r.Status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(r.BytesNeeded, 20u);
    p = Parameters(3);
    r = Set(OID_TCP_OFFLOAD_PARAMETERS, Raw(&p, 23));
    EXPECT_EQ(r.Status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(r.BytesNeeded, 24u);
    EXPECT_EQ(Set(OID_TCP_OFFLOAD_PARAMETERS, Raw(&p, 24)).Status, NDIS_STATUS_SUCCESS);
    // The request that has just succeeded is refused once the flag is cleared, so support is
    // looked up for each request and not only at start.
    Adapter()->OffloadAttrSupported = 0;
    EXPECT_EQ(Set(OID_TCP_OFFLOAD_PARAMETERS, Raw(&p, 24)).Status, NDIS_STATUS_NOT_SUPPORTED);
}

// ---- receive-side scaling ----

struct RssRecord {
    std::vector<uint8_t> Bytes;
    // A view into Bytes, not a copy. Resizing Bytes may move the storage, so call this again
    // afterwards and do not keep an old reference. It is meaningful only while Bytes still holds
    // the full structure.
    NDIS_RECEIVE_SCALE_PARAMETERS& Header() { return *reinterpret_cast<NDIS_RECEIVE_SCALE_PARAMETERS*>(Bytes.data()); }
};

// A revision-2 record with the table (processor numbers) and key behind it.
RssRecord MakeRss(const std::vector<uint8_t>& cpus, size_t keySize,
                  ULONG hashInfo = NdisHashFunctionToeplitz | NDIS_HASH_TCP_IPV4 | NDIS_HASH_IPV4)
{
    RssRecord r;
    // Sized once before the reference below is taken, since a later resize could leave it
    // dangling. The layout is a 40-byte header, 4 bytes per table entry, then the key: 128 entries
    // and a 40-byte key give 40 + 512 + 40 = 592 bytes, with the key at 552.
    r.Bytes.resize(sizeof(NDIS_RECEIVE_SCALE_PARAMETERS) + cpus.size() * 4 + keySize);
    auto& p = r.Header();
    p.Header = {NDIS_OBJECT_TYPE_RSS_PARAMETERS, 2, USHORT(sizeof(p))};
    p.HashInformation = hashInfo;
    p.IndirectionTableSize = USHORT(cpus.size() * 4);
    p.IndirectionTableOffset = sizeof(p);
    p.HashSecretKeySize = USHORT(keySize);
    p.HashSecretKeyOffset = ULONG(sizeof(p) + cpus.size() * 4);
    for (size_t i = 0; i < cpus.size(); i++) {
        // The group comes first and takes two bytes, so the processor number is byte 2 of each
        // 4-byte entry. The read-back check further down relies on this.
        PROCESSOR_NUMBER n{0, cpus[i], 0};
        std::memcpy(&r.Bytes[sizeof(p) + 4 * i], &n, 4);
    }
    // Each key byte differs from the others, so a swapped or shifted byte shows in the registers.
    // The first four, 0x10 to 0x13, read as the word 0x13121110.
    for (size_t i = 0; i < keySize; i++) r.Bytes[p.HashSecretKeyOffset + i] = uint8_t(0x10 + i);
    return r;
}

void RssReady(PMP_ADAPTER a)
{
    a->RssQueueCount = 4;
    a->MaxRssQueues = 4;
    a->NumRssQueues = 4;
    // With scaling already active a request only reprograms the table, key and hash. The test that
    // turns scaling on resets this to 0 to force the rebuild of reception.
    a->RssActive = 1;  // reception already laid out for the queues
    // Tests check that this is still 1 after refused and accepted requests alike.
    a->WatchdogEnabled = 1;
}

uint32_t ExtMac(sim::Device& dev, uint32_t address)
{
    auto* space = dynamic_cast<sim::PlainSpace*>(dev.GetSpace(sim::Space::ExtMac));
    // If the space is absent or of another type, the result is a value no test expects. A 0 here
    // would let the "cleared" checks pass without reading anything.
    return space != nullptr ? space->Get(address) : 0xDEADBEEF;
}

TEST_F(OffloadConfigTest, RssParametersWithHostileOffsetsAndSizesAreRefused)
{
    Start(46, RssReady);
    struct Case {
        const char* Name;
        // Receives a well-formed record and spoils one aspect of it, so that the status can be
        // traced to that aspect.
        std::function<void(RssRecord&)> Damage;
        NDIS_STATUS Status;
    };
    // The wrapping offsets are chosen so that a 32-bit sum would look valid: 0xFFFFFFF0 + 512
    // comes to 496 and 0xFFFFFFFC + 40 to 36, both inside the 592 bytes. The table moved by 64
    // ends at 104 + 512 = 616, plainly past the end.
    const Case cases[] = {
        {"revision 1", [](RssRecord& r) { r.Header().Header.Revision = 1; }, NDIS_STATUS_INVALID_DATA},
        {"record cut short", [](RssRecord& r) { r.Bytes.resize(39); }, NDIS_STATUS_BUFFER_TOO_SHORT},
        {"table past the end", [](RssRecord& r) { r.Header().IndirectionTableOffset += 64; }, NDIS_STATUS_BUFFER_TOO_SHORT},
        {"table offset wraps", [](RssRecord& r) { r.Header().IndirectionTableOffset = 0xFFFFFFF0; }, NDIS_STATUS_BUFFER_TOO_SHORT},
        {"key offset wraps", [](RssRecord& r) { r.Header().HashSecretKeyOffset = 0xFFFFFFFC; }, NDIS_STATUS_BUFFER_TOO_SHORT},
        {"masks wrap", [](RssRecord& r) { r.Header().ProcessorMasksOffset = 0xFFFFFFFF; r.Header().ProcessorMasksEntrySize = 2; }, NDIS_STATUS_BUFFER_TOO_SHORT},
        {"unknown hash bit", [](RssRecord& r) { r.Header().HashInformation |= 0x4000; }, NDIS_STATUS_INVALID_DATA},
        {"IPv6 extension hash", [](RssRecord& r) { r.Header().HashInformation |= NDIS_HASH_IPV6_EX; }, NDIS_STATUS_NOT_SUPPORTED},
        {"no hash type", [](RssRecord& r) { r.Header().HashInformation = NdisHashFunctionToeplitz; }, NDIS_STATUS_INVALID_DATA},
        {"key of 44 bytes", [](RssRecord& r) { r.Bytes.resize(r.Bytes.size() + 4); r.Header().HashSecretKeySize = 44; }, NDIS_STATUS_RESOURCES},
        {"table of 129 entries", [](RssRecord& r) {
             r.Bytes.resize(r.Bytes.size() + 4);
             // 516 bytes are 129 entries of 4. The record has grown by 4 and the key moves from
             // 552 to 556, so everything still lies inside the buffer and only the entry count is
             // too large.
             r.Header().IndirectionTableSize = 516;
             r.Header().HashSecretKeyOffset = 40 + 516;
         }, NDIS_STATUS_RESOURCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Built anew for each case, with the largest table and key that are accepted: 128 entries
        // and 40 bytes. One more entry, or a key of 44 bytes, is refused for resources.
        RssRecord r = MakeRss(std::vector<uint8_t>(128, 1), 40);
        c.Damage(r);
        auto result = Set(OID_GEN_RECEIVE_SCALE_PARAMETERS, r.Bytes);
        EXPECT_EQ(result.Status, c.Status);
        if (c.Status == NDIS_STATUS_BUFFER_TOO_SHORT) {
            // The length asked for must be more than was given, also where an offset wraps;
            // otherwise a caller would retry with the same size and fail again.
            EXPECT_GT(result.BytesNeeded, r.Bytes.size());
        }
        // A refused request stores nothing: the table size is still the 0 it had before the first
        // case.
        EXPECT_EQ(Adapter()->RssIndirectionTableSize, 0u);
        EXPECT_EQ(Adapter()->WatchdogEnabled, 1);
    }
    // Even a well-formed record is refused when there is only one queue to spread frames over.
    Adapter()->RssQueueCount = 1;
    EXPECT_EQ(Set(OID_GEN_RECEIVE_SCALE_PARAMETERS, MakeRss({0, 1}, 40).Bytes).Status, NDIS_STATUS_NOT_SUPPORTED);
}

TEST_F(OffloadConfigTest, RssTableKeyAndHashConfigurationReachTheController)
{
    Start(46, RssReady);
    PMP_ADAPTER a = Adapter();
    // 128 entries over processors 0-3: the queue of entry i is i % 4.
    std::vector<uint8_t> cpus(128);
    for (size_t i = 0; i < cpus.size(); i++) cpus[i] = uint8_t(i % 4);
    auto r = Set(OID_GEN_RECEIVE_SCALE_PARAMETERS, MakeRss(cpus, 40).Bytes);
    ASSERT_EQ(r.Status, NDIS_STATUS_SUCCESS);
    // Entry i sits at bit i % 32 of word i / 32, and the two bits of its queue number are split
    // over two register blocks. Queues 0, 1, 2, 3 repeating give bit 0 the pattern 1010 (0xA) and
    // bit 1 the pattern 1100 (0xC).
    for (unsigned w = 0; w < 4; w++) {
        EXPECT_EQ(Dev().PeekReg(0x90 + 4 * w, 4), 0xAAAAAAAAu) << w;  // queue bit 0
        EXPECT_EQ(Dev().PeekReg(0xA0 + 4 * w, 4), 0xCCCCCCCCu) << w;  // queue bit 1
    }
    for (unsigned w = 0; w < 10; w++) {
        // Key bytes are packed lowest first, four to a register, which makes ten words of the
        // 40-byte key.
        const uint32_t key = uint32_t(0x10 + 4 * w) | uint32_t(0x11 + 4 * w) << 8 | uint32_t(0x12 + 4 * w) << 16 |
                             uint32_t(0x13 + 4 * w) << 24;
        EXPECT_EQ(ExtMac(Dev(), 0x90 + 4 * w), key) << w;
    }
    EXPECT_EQ(ExtMac(Dev(), 0xB8), 0x10703u);  // TCP/IPv4, IPv4, 2^7 entries, four queues
    // The map is held in two copies, and the low bit of the sequence number selects the one to
    // read.
    EXPECT_EQ(a->RssCpuMaps[a->RssCpuMapSeq & 1].QueueCpu[3], 3u);

    // The parameters read back as set.
    auto q = Query(OID_GEN_RECEIVE_SCALE_PARAMETERS, 1024);
    ASSERT_EQ(q.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(q.BytesWritten, 40u + 512 + 40);
    EXPECT_EQ(U32(q, 4) >> 16, 0u);  // base processor
    EXPECT_EQ(U32(q, 8), ULONG(NdisHashFunctionToeplitz | NDIS_HASH_TCP_IPV4 | NDIS_HASH_IPV4));
    // Entry 5 starts at 40 + 20, and its processor number follows the two group bytes, at byte 62.
    EXPECT_EQ(q.Data[40 + 4 * 5 + 2], 1);  // entry 5: processor 1
    EXPECT_EQ(q.Data[40 + 512], 0x10);
    auto shortQuery = Query(OID_GEN_RECEIVE_SCALE_PARAMETERS, 591);
    EXPECT_EQ(shortQuery.Status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(shortQuery.BytesNeeded, 592u);

    // A 16-byte key writes four words and clears the other six.
    ASSERT_EQ(Set(OID_GEN_RECEIVE_SCALE_PARAMETERS, MakeRss(cpus, 16).Bytes).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ExtMac(Dev(), 0x90), 0x13121110u);
    // The 40-byte key left these six words non-zero, so zeros here prove that they were cleared
    // and not merely skipped.
    for (unsigned w = 4; w < 10; w++) EXPECT_EQ(ExtMac(Dev(), 0x90 + 4 * w), 0u) << w;

    // Table sizes: two entries give one halving, one entry none, so that every hash selects it.
    struct SizeCase {
        std::vector<uint8_t> Cpus;
        // Base-2 logarithm of the entry count, found in bits 8-15 of the hash configuration word;
        // the 0x10703 above has 7 there for 128 entries.
        uint32_t Exponent;
    };
    const SizeCase sizes[] = {{{0, 1}, 1}, {{2}, 0}, {std::vector<uint8_t>(64, 0), 6}};
    for (const auto& s : sizes) {
        ASSERT_EQ(Set(OID_GEN_RECEIVE_SCALE_PARAMETERS, MakeRss(s.Cpus, 40).Bytes).Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ((ExtMac(Dev(), 0xB8) >> 8) & 0xFF, s.Exponent) << s.Cpus.size();
    }

    // Unchanged flags keep what was set.
    auto keep = MakeRss({3, 3}, 40, NdisHashFunctionToeplitz | NDIS_HASH_IPV6);
    // The record carries another table and another hash type, so applying any part marked
    // unchanged would show in the checks below.
    keep.Header().Flags = NDIS_RSS_PARAM_FLAG_ITABLE_UNCHANGED | NDIS_RSS_PARAM_FLAG_HASH_INFO_UNCHANGED |
                          NDIS_RSS_PARAM_FLAG_HASH_KEY_UNCHANGED;
    ASSERT_EQ(Set(OID_GEN_RECEIVE_SCALE_PARAMETERS, keep.Bytes).Status, NDIS_STATUS_SUCCESS);
    // The size is in bytes: the last size case set 64 entries of 4.
    EXPECT_EQ(a->RssIndirectionTableSize, 256u);
    EXPECT_EQ(a->RssHashInformation, ULONG(NdisHashFunctionToeplitz | NDIS_HASH_TCP_IPV4 | NDIS_HASH_IPV4));
    EXPECT_EQ(a->WatchdogEnabled, 1);
}

TEST_F(OffloadConfigTest, RssOnAndOffRebuildReception)
{
    Start(46, [](PMP_ADAPTER a) {
        RssReady(a);
        a->RssActive = 0;
    });
    PMP_ADAPTER a = Adapter();
    // Both registers are set to a running state first, so that the cleared bits below are the work
    // of the request.
    Dev().PokeReg(0x44, 4, 0x0000000E);  // accepting frames
    Dev().PokeReg(0x37, 1, 0x0C);        // receiver and transmitter on
    ASSERT_EQ(Set(OID_GEN_RECEIVE_SCALE_PARAMETERS, MakeRss({0, 1, 2, 3}, 40).Bytes).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->RssActive, 1);
    // Reception stopped taking frames while the layout changed.
    EXPECT_EQ(Dev().PeekReg(0x44, 4) & 0x3F, 0u);
    // These bits were 0 in the value poked above, so 7 shows that the receive configuration was
    // written anew and not only stripped of its accept bits.
    EXPECT_EQ(Dev().PeekReg(0x44, 4) >> 8 & 0x7, 7u);
    EXPECT_EQ(Dev().PeekReg(0x37, 1) & 0x08, 0u);
    EXPECT_NE(ExtMac(Dev(), 0x90), 0u);

    // Hash function 0 turns it off and clears the controller's copy.
    auto off = MakeRss({0, 1}, 40, NDIS_HASH_IPV4);
    ASSERT_EQ(Set(OID_GEN_RECEIVE_SCALE_PARAMETERS, off.Bytes).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->RssActive, 0);
    EXPECT_EQ(a->RssIndirectionTableSize, 0u);
    EXPECT_EQ(a->RssHashKeySize, 0u);
    // Eight words cover both blocks of queue bits, 0x90-0x9F and 0xA0-0xAF. The next loop covers
    // the ten key words and the hash configuration at 0xB8.
    for (unsigned w = 0; w < 8; w++) EXPECT_EQ(Dev().PeekReg(0x90 + 4 * w, 4), 0u) << w;
    for (uint32_t offset = 0x90; offset <= 0xB8; offset += 4) EXPECT_EQ(ExtMac(Dev(), offset), 0u) << offset;
    auto q = Query(OID_GEN_RECEIVE_SCALE_PARAMETERS, 64);
    // With scaling off only the header comes back, without table or key.
    EXPECT_EQ(q.BytesWritten, 40u);

    // The disable flag does the same.
    ASSERT_EQ(Set(OID_GEN_RECEIVE_SCALE_PARAMETERS, MakeRss({0, 1}, 40).Bytes).Status, NDIS_STATUS_SUCCESS);
    auto flagged = MakeRss({0, 1}, 40);
    flagged.Header().Flags = NDIS_RSS_PARAM_FLAG_DISABLE_RSS;
    // Sent at DISPATCH_LEVEL, where a thread may not block, so the path that turns scaling off has
    // to finish without waiting.
    ASSERT_EQ(Set(OID_GEN_RECEIVE_SCALE_PARAMETERS, flagged.Bytes, 0, DISPATCH_LEVEL).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->RssActive, 0);
}

TEST_F(OffloadConfigTest, RssMapsTheFirstFourProcessorsToQueues)
{
    Start(46, RssReady);
    PMP_ADAPTER a = Adapter();
    // Queues are handed out in the order in which processors first appear in the table: 5, 6, 7
    // and 8 get queues 0 to 3, and repeats reuse theirs.
    ASSERT_EQ(Set(OID_GEN_RECEIVE_SCALE_PARAMETERS, MakeRss({5, 6, 5, 7, 8, 9, 6, 9}, 40).Bytes).Status, 0);
    MP_RSS_CPU_VIEW map;
    // The second argument is the processor whose own queue is wanted: 7 was the third to appear,
    // hence queue 2.
    MpRssReadCpuMap(a, 7, &map);
    EXPECT_EQ(map.QueueCpu[0], 5u);
    EXPECT_EQ(map.QueueCpu[1], 6u);
    EXPECT_EQ(map.QueueCpu[2], 7u);
    EXPECT_EQ(map.QueueCpu[3], 8u);
    for (int q = 0; q < 4; q++) EXPECT_EQ(map.QueueValid[q], 1);
    EXPECT_EQ(map.QueueOfCpu, 2u);
    // Entries: 5→0, 6→1, 5→0, 7→2, 8→3, 9→0 (fifth processor), 6→1, 9→0.
    EXPECT_EQ(Dev().PeekReg(0x90, 4), 0x52u);   // queue bit 0: entries 1, 4, 6
    // Entries 1, 4 and 6 give 0x02 + 0x10 + 0x40 = 0x52 above; entries 3 and 4 give 0x08 + 0x10 =
    // 0x18. Entry 4 is in both words because its queue is 3.
    EXPECT_EQ(Dev().PeekReg(0xA0, 4), 0x18u);   // queue bit 1: entries 3, 4
}

// The interrupt routine and the deferred calls read the processor map without a lock while a
// receive-scaling request rebuilds it on another processor: each read sees the map before the
// request or after it, whole, never one half-built (queues without a processor, or
// processors of both).
TEST_F(OffloadConfigTest, ReadersOfTheProcessorMapSeeItWholeWhileItIsRebuilt)
{
    Start(46, RssReady);
    PMP_ADAPTER a = Adapter();
    // The two sets share no processor, so a map mixed from both matches neither.
    const std::vector<uint8_t> low = {1, 2, 3, 4}, high = {5, 6, 7, 8};
    // One map has to be in place before the reader starts, or its first reads would find neither
    // set and count as torn.
    ASSERT_EQ(Set(OID_GEN_RECEIVE_SCALE_PARAMETERS, MakeRss(low, 40).Bytes).Status, 0);
    const auto lowBytes = MakeRss(low, 40).Bytes, highBytes = MakeRss(high, 40).Bytes;
    std::atomic<bool> done{false};
    std::atomic<unsigned> torn{0}, reads{0};
    std::thread reader([&] {
        while (!done.load(std::memory_order_relaxed)) {
            MP_RSS_CPU_VIEW map;
            MpRssReadCpuMap(a, 3, &map);
            bool isLow = true, isHigh = true;
            for (unsigned q = 0; q < 4; q++) {
                isLow &= map.QueueValid[q] == 1 && map.QueueCpu[q] == low[q];
                isHigh &= map.QueueValid[q] == 1 && map.QueueCpu[q] == high[q];
            }
            isLow &= map.QueueOfCpu == 2;   // processor 3 serves queue 2
            isHigh &= map.QueueOfCpu == 0;  // and none in the other map
            // A read counts as torn when it matches neither map in full, which includes the queue
            // found for processor 3.
            torn += !isLow && !isHigh;
            ++reads;
        }
    });
    // On a loaded machine the reader may not be scheduled for a while: each rebuild starts only
    // once the reader has been seen reading again, so that it runs alongside every one.
    const auto readerMoves = [&](unsigned seen) {
        while (reads.load() == seen) std::this_thread::yield();
    };
    readerMoves(0);
    // The low map is in place, so the even rounds install the high one and the odd rounds the low
    // one: each request really changes the map. The first torn read ends the loop early.
    for (unsigned i = 0; i < 400 && torn.load() == 0; i++) {
        const unsigned seen = reads.load();
        const NDIS_STATUS status = Set(OID_GEN_RECEIVE_SCALE_PARAMETERS, i % 2 ? lowBytes : highBytes).Status;
        readerMoves(seen);
        if (status != NDIS_STATUS_SUCCESS) {
            done = true;
            // FAIL returns from the test, and destroying a thread that has not been joined ends
            // the whole process, so the reader is stopped and joined first.
            reader.join();
            FAIL() << "set " << i << ": 0x" << std::hex << status;
        }
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0u) << "reads of a half-built map, of " << reads.load();
}

TEST_F(OffloadConfigTest, HeaderDataSplitParameters)
{
    if (!NdisAtLeast(0x620)) GTEST_SKIP() << "not in this build";
    Start(46, [](PMP_ADAPTER a) {
        a->HeaderDataSplit = 1;
        a->HdsHardwareCapabilities = 15;
        a->HdsCurrentCapabilities = 15;
        a->HdsFlags = 1;
        a->HdsHeaderOffset = 64;
        a->HdsHeaderSize = 256;
    });
    NDIS_HD_SPLIT_PARAMETERS p{};
    p.Header = {NDIS_OBJECT_TYPE_DEFAULT, 1, 8};
    p.HDSplitCombineFlags = NDIS_HD_SPLIT_COMBINE_ALL_HEADERS;
    // Leaves only the indication caused by the set below, which must be exactly one.
    Host().ClearRecorders();
    auto r = SetValue(OID_GEN_HD_SPLIT_PARAMETERS, p);
    ASSERT_EQ(r.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.BytesWritten, 8u);
    EXPECT_EQ(Adapter()->HdsCombineFlags, 1u);
    const auto& indications = Host().StatusIndications();
    ASSERT_EQ(indications.size(), 1u);
    EXPECT_EQ(indications[0].Code, NDIS_STATUS_HD_SPLIT_CURRENT_CONFIG);
    auto config = Query(OID_GEN_HD_SPLIT_CURRENT_CONFIG, 28);
    ASSERT_EQ(config.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(indications[0].Payload, config.Data);
    // The first word is the header read as little-endian: type 0x80, revision 1, size 0x1C, which
    // is 28 bytes or seven words. The others are the hook's values, with the combine flag just set
    // among them.
    const uint32_t words[] = {0x001C0180, 15, 15, 1, 1, 64, 256};
    for (int i = 0; i < 7; i++) EXPECT_EQ(U32(config, 4 * i), words[i]) << i;
    auto params = Query(OID_GEN_HD_SPLIT_PARAMETERS, 8);
    EXPECT_EQ(U32(params, 4), 1u);

    // Seven zero bytes have no valid header either, yet the answer is about the length, so the
    // length is checked before the contents.
    auto shortSet = Set(OID_GEN_HD_SPLIT_PARAMETERS, std::vector<uint8_t>(7));
    EXPECT_EQ(shortSet.Status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(shortSet.BytesNeeded, 8u);
    // The header now claims 12 bytes while the record has 8.
    p.Header.Size = 12;
    EXPECT_EQ(SetValue(OID_GEN_HD_SPLIT_PARAMETERS, p).Status, NDIS_STATUS_INVALID_DATA);
    Adapter()->HeaderDataSplit = 0;
    // The record still has the wrong header size, but the answer changes to not supported: the
    // feature switch is checked before the header.
    EXPECT_EQ(SetValue(OID_GEN_HD_SPLIT_PARAMETERS, p).Status, NDIS_STATUS_NOT_SUPPORTED);
}

TEST_F(OffloadConfigTest, CapabilityRecords)
{
    Start(46, [](PMP_ADAPTER a) {
        a->NumRssQueues = 2;
        a->RssQueueCount = 2;
        a->PmeD3ColdCapable = 1;
        a->WakeCaptureSupported = 1;
        a->SelectiveSuspend = 1;
        a->ProtocolOffloadStyle = 1;
        a->WakeOnLinkChg = 1;
        a->WakeCrcSlotCount = 8;
        a->WakePatternSlotCount = 24;
    });
    auto rss = Query(OID_GEN_RECEIVE_SCALE_CAPABILITIES, 20);
    ASSERT_EQ(rss.Status, NDIS_STATUS_SUCCESS);
    // Header as little-endian: type 0x88, revision 2, size 0x12. The record is 18 bytes long,
    // which is why the last word is masked to its low half below.
    EXPECT_EQ(U32(rss, 0), 0x00120288u);
    EXPECT_EQ(U32(rss, 4), 0x02000301u);
    EXPECT_EQ(U32(rss, 8), 1u);
    EXPECT_EQ(U32(rss, 12), 2u);
    EXPECT_EQ(U32(rss, 16) & 0xFFFF, 128u);
    if (!NdisAtLeast(0x620)) return;     // NDIS 6.0 registers the older record
    // These are the attributes the driver registered while starting, so the hook had to set the
    // wake fields beforehand.
    const auto general = Host().GeneralAttributesOf(0);
    ASSERT_TRUE(general->PmCapabilities.has_value());
    const NDIS_PM_CAPABILITIES& pm = *general->PmCapabilities;
    EXPECT_EQ(pm.Flags, 3u);
    EXPECT_EQ(pm.SupportedWoLPacketPatterns, 3u);
    // The two kinds of wake slot are added up: 8 + 24 = 32.
    EXPECT_EQ(pm.NumTotalWoLPatterns, 32u);
    EXPECT_EQ(pm.MaxWoLPacketSaveBuffer, 1514u);
    EXPECT_EQ(pm.SupportedProtocolOffloads, 3u);
    EXPECT_EQ(pm.NumNSOffloadIPv6Addresses, 2u);
    EXPECT_EQ(pm.MinLinkChangeWakeUp, NdisDeviceStateD3);
    EXPECT_EQ(pm.SupportedWakeUpEvents, 3u);
}

}  // namespace
}  // namespace qxe::test
