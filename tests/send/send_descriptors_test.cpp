// The descriptors of the send path's branches as the controller takes them, whole, per ring form
// (newer and older layout, the high-priority ring, the ring filled in reverse) and per branch:
// the copy, the coalesced frame, mapped fragments, the pad of a short frame, the split header of
// a large send on the chips that need it.

#include "offload/offload_reference.h"
#include "send/send_fixture.h"
#include "send/taken_descriptors.h"

namespace qxe::test {
namespace {

class SendDescriptorsTest : public SendTest {
protected:
    // Regions every row may name: the coalesce buffer of any block ("buf"), the pad buffer and
    // the data of each MDL of the list's NET_BUFFER ("mdl0", "mdl1", ...).
    std::vector<HostRegion> Regions(PMP_ADAPTER a, PNET_BUFFER_LIST list)
    {
        std::vector<HostRegion> regions;
        for (auto [mem, count] : {std::pair{a->TcbMem, a->NumTcb}, std::pair{a->TcbMemHPQ, a->NumTcbHPQ}}) {
            auto* tcbs = static_cast<PMP_TCB>(mem);
            for (ULONG i = 0; tcbs != nullptr && i < count; i++) {
                const auto* b = tcbs[i].TxBuf;
                if (b != nullptr) regions.push_back({"buf", static_cast<uint64_t>(b->BufferPa.QuadPart), b->BufferSize});
            }
        }
        if (a->NeedPadBuffer) regions.push_back({"pad", static_cast<uint64_t>(a->PadBufferPa.QuadPart), 256});
        static const std::vector<std::string> kMdl = [] {
            std::vector<std::string> names;
            for (int i = 0; i < 80; i++) names.push_back("mdl" + std::to_string(i));
            return names;
        }();
        size_t n = 0;
        for (PMDL m = NET_BUFFER_FIRST_MDL(NET_BUFFER_LIST_FIRST_NB(list)); m != nullptr && n < kMdl.size();
             m = m->Next, n++) {
            regions.push_back({kMdl[n].c_str(), reinterpret_cast<uint64_t>(MmGetMdlVirtualAddress(m)), m->ByteCount, true});
        }
        return regions;
    }
};

// The descriptors of a frame mapped fragment by fragment, one MDL each, in order: the first
// and last fragment bits on the ends, `pad` bytes of the pad buffer after them when given.
WriteLines Mapped(const std::vector<ULONG>& fragments, ULONG pad = 0)
{
    WriteLines out;
    const size_t n = fragments.size() + (pad != 0 ? 1 : 0);
    for (size_t i = 0; i < n; i++) {
        const bool padLine = pad != 0 && i == fragments.size();
        const uint32_t cmd = 0x80000000u | (i == 0 ? 0x20000000u : 0) | (i == n - 1 ? 0x10000000u : 0) |
                             (padLine ? pad : fragments[i]);
        char line[80];
        std::snprintf(line, sizeof line, "NPQ +%zu 0x%08x 0x00000000 %s", i, cmd,
                      padLine ? "pad+0x0" : ("mdl" + std::to_string(i) + "+0x0").c_str());
        out.push_back(line);
    }
    return out;
}

// Descriptor words: bit 31 owned, 30 ring end, 29 first and 28 last fragment, the length in bits
// 0-15. Older layout large send: segment size in bits 16-26 and bit 27. DescVlanInfo: the tag
// bytes in network order in bits 0-15 and bit 17 when the tag is inserted.
TEST_F(SendDescriptorsTest, EachBranchHandsOverItsDescriptorsWhole)
{
    struct Row {
        const char* Name;
        int Chip;
        Registry Reg;
        USHORT Speed;
        size_t Length;
        std::vector<ULONG> Mdls;        // the split of the frame (empty: one MDL)
        ULONG Priority;                 // 802.1Q user priority of the list (0: none)
        ULONG LsoMss;                   // a version-1 large send of this segment size (0: none)
        WriteLines Expected;
    } rows[] = {
        {"copy, newer layout", 62, {{"HwOption", 1}}, 1000, 1000, {}, 0, 0,
         {"NPQ +0 0xb00003e8 0x00000000 buf+0x0"}},
        {"copy, older layout", 9, {{"HwOption", 1}}, 1000, 1000, {}, 0, 0,
         {"NPQ +0 0xb00003e8 0x00000000 buf+0x0"}},
        {"mapped fragments, newer layout", 62, {}, 100, 1000, {300, 300, 400}, 0, 0,
         {"NPQ +0 0xa000012c 0x00000000 mdl0+0x0",
          "NPQ +1 0x8000012c 0x00000000 mdl1+0x0",
          "NPQ +2 0x90000190 0x00000000 mdl2+0x0"}},
        {"mapped fragments, older layout", 9, {}, 100, 1000, {300, 300, 400}, 0, 0,
         {"NPQ +0 0xa000012c 0x00000000 mdl0+0x0",
          "NPQ +1 0x8000012c 0x00000000 mdl1+0x0",
          "NPQ +2 0x90000190 0x00000000 mdl2+0x0"}},
        {"mapped fragments, ring filled in reverse", 33, {}, 100, 1000, {300, 300, 400}, 0, 0,
         {"NPQ +0 0xa000012c 0x00000000 mdl0+0x0",
          "NPQ +1 0x8000012c 0x00000000 mdl1+0x0",
          "NPQ +2 0x90000190 0x00000000 mdl2+0x0"}},
        // Priority 5: tag control word 0xA000, bytes 0xA0 0x00.
        {"mapped fragments, high-priority ring", 9, {{"*PriorityVLANTag", 1}, {"HwOption", 0x01000000}}, 100, 1000,
         {300, 300, 400}, 5, 0,
         {"HPQ +0 0xa000012c 0x000200a0 mdl0+0x0",
          "HPQ +1 0x8000012c 0x000200a0 mdl1+0x0",
          "HPQ +2 0x90000190 0x000200a0 mdl2+0x0"}},
        {"high-priority ring of the newer send path: copied", 62, {{"*PriorityVLANTag", 1}, {"HwOption", 0x01000000}},
         100, 1000, {300, 300, 400}, 5, 0,
         {"HPQ +0 0xb00003e8 0x000200a0 buf+0x0"}},
        {"more fragments than a block may use: coalesced", 4, {}, 100, 1400,
         {20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20}, 0, 0,
         {"NPQ +0 0xb0000578 0x00000000 buf+0x0"}},
        // A block's descriptors exactly filled by the fragments (16 on ChipType 4, 24 on 9, 64
        // on 62), and one fragment more: copied into the coalesce buffer, one descriptor. A short
        // frame counts its pad: 15 fragments and the pad fill the 16.
        {"16 fragments fill a block of 16: mapped", 4, {}, 100, 1280, std::vector<ULONG>(15, 80), 0, 0,
         Mapped(std::vector<ULONG>(16, 80))},
        {"24 fragments fill a block of 24: mapped", 9, {}, 100, 1440, std::vector<ULONG>(23, 60), 0, 0,
         Mapped(std::vector<ULONG>(24, 60))},
        {"25 fragments on a block of 24: coalesced", 9, {}, 100, 1500, std::vector<ULONG>(24, 60), 0, 0,
         {"NPQ +0 0xb00005dc 0x00000000 buf+0x0"}},
        {"64 fragments fill a block of 64: mapped", 62, {}, 100, 1280, std::vector<ULONG>(63, 20), 0, 0,
         Mapped(std::vector<ULONG>(64, 20))},
        {"65 fragments on a block of 64: copied", 62, {}, 100, 1300, std::vector<ULONG>(64, 20), 0, 0,
         {"NPQ +0 0xb0000514 0x00000000 buf+0x0"}},
        {"45-byte frame in 15 fragments and the pad of 15 fill the 16", 4, {}, 100, 45, std::vector<ULONG>(14, 3), 0, 0,
         Mapped(std::vector<ULONG>(15, 3), 15)},
        {"fragments coalesced at gigabit without the send routine's copy", 62, {{"HwOption", 1}, {"NoTxPktCopy", 1}},
         1000, 1000, {300, 300}, 0, 0,
         {"NPQ +0 0xb00003e8 0x00000000 buf+0x0"}},
        {"42-byte frame mapped: pad of 18", 4, {}, 100, 42, {}, 0, 0,
         {"NPQ +0 0xa000002a 0x00000000 mdl0+0x0",
          "NPQ +1 0x90000012 0x00000000 pad+0x0"}},
        {"30-byte frame copied: pad of 30", 4, {}, 1000, 30, {}, 0, 0,
         {"NPQ +0 0xa000001e 0x00000000 buf+0x0",
          "NPQ +1 0x9000001e 0x00000000 pad+0x0"}},
        // Sixteen fragments and the pad would be 17 descriptors: copied, the element 60 bytes,
        // and the pad still by the frame's own 30.
        {"30-byte frame in 16 fragments: copied to 60, pad of 30", 4, {}, 100, 30,
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0, 0,
         {"NPQ +0 0xa000003c 0x00000000 buf+0x0",
          "NPQ +1 0x9000001e 0x00000000 pad+0x0"}},
        // Segment size 1460 (0x5b4) in bits 16-26, bit 27: the first element of 1514 bytes is
        // split after the 54 bytes of headers.
        {"large send, header split off", 9, {{"*LsoV1IPv4", 1}}, 100, 1514, {}, 0, 1460,
         {"NPQ +0 0xadb40036 0x00000000 mdl0+0x0",
          "NPQ +1 0x9db405b4 0x00000000 mdl0+0x36"}},
        {"large send one byte short of a split", 9, {{"*LsoV1IPv4", 1}}, 100, 1514, {}, 0, 1461,
         {"NPQ +0 0xbdb505ea 0x00000000 mdl0+0x0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        FreshHost();
        PMP_ADAPTER a = StartSending(row.Chip, row.Reg, row.Speed);
        ASSERT_NE(a, nullptr);
        Host().DeviceKnobsOf(Device()).SgElementSplit = 1u << 30;
        Dev().Partner().SetMaxFrameSize(10000);
        std::vector<uint8_t> frame = Frame(row.Length, 5);
        if (row.LsoMss != 0) {
            frame = offload::kScapyLargeSends[0].Frame;
            frame.resize(row.Length);
        }
        std::vector<ULONG> mdls = row.Mdls;
        if (!mdls.empty()) {
            ULONG sum = 0;
            for (ULONG m : mdls) sum += m;
            mdls.push_back(ULONG(row.Length - sum));
        }
        host::SendSpec spec = List({frame}, mdls);
        if (row.Priority != 0) {
            NDIS_NET_BUFFER_LIST_8021Q_INFO q;
            q.Value = nullptr;
            q.TagHeader.UserPriority = row.Priority;
            spec.Info.push_back({Ieee8021QNetBufferListInfo, ULONG_PTR(q.Value)});
        }
        if (row.LsoMss != 0) {
            spec.Info.push_back({TcpLargeSendNetBufferListInfo, offload::LargeSendRequest(row.LsoMss, 34, false, false)});
        }
        PNET_BUFFER_LIST list = Host().BuildSendChain({spec});
        const std::vector<HostRegion> regions = Regions(a, list);
        Dev().ClearTakenTxDescriptors();
        Host().Send(Device(), list, DISPATCH_LEVEL);
        Drain();
        EXPECT_TRUE(SameWrites(DescriptorLines(Dev().TakenTxDescriptors(), regions, a->NumTxDesc, a->NumTxDescHPQ),
                               row.Expected));
        Complete(a);
        EXPECT_EQ(Host().SendsOutstanding(Device()), 0u);
        EXPECT_FALSE(Dev().Partner().Frames().empty());
    }
}

}  // namespace
}  // namespace qxe::test
