// The extended-page PHY patch images (ChipType 36-42, 58): one step list per chip generation,
// run by HwPhyExtPageDownload with the chip's code tables.

#include "phy_patch/phy_patch.h"
#include "phy_patch/phy_patch_ext_page.h"

namespace {

// Each builder fills the same five fields in the order operation, register and three operands, so
// a list is constant data and does no PHY access itself. Page names register 31, the page select,
// with the page as first operand. The steps after it work on that page until the next Page or Ext,
// so moving a step across one of them changes which register it reaches.
constexpr EXT_STEP Page(USHORT p) { return {ExtOpPage, 31, p, 0, 0}; }
// Once an Ext step has run, the lists move to a neighbouring extended page with a plain W(30, n).
// That holds only while no Page step comes between: after Page(0), register 30 is an ordinary
// register, which the setup list polls for the PHY state.
constexpr EXT_STEP Ext(USHORT e) { return {ExtOpSelect, 30, e, 0, 0}; }
// Takes the same operands as Ext but its own operation; only the ChipType 39 list uses it.
constexpr EXT_STEP ExtVia4(USHORT e) { return {ExtOpSelectVia4, 30, e, 0, 0}; }
constexpr EXT_STEP W(UCHAR reg, USHORT value) { return {ExtOpWrite, reg, value, 0, 0}; }
// Keep is an AND mask and set is ORed in afterwards: Rmw(0, 0xFF7F, 0) clears only bit 7, and
// Rmw(1, 0xFFFF, 0x0001) sets bit 0 and leaves the rest alone.
constexpr EXT_STEP Rmw(UCHAR reg, USHORT keep, USHORT set) { return {ExtOpUpdate, reg, keep, set, 0}; }
// The poll is met when the masked value equals want, so several bits can be checked as one number.
// PollEq(30, 0x03FF, 0x000C, 200) accepts 0x040C, because bit 10 is outside the mask, and rejects
// 0x000D. Attempts bounds the wait.
constexpr EXT_STEP PollEq(UCHAR reg, USHORT mask, USHORT want, USHORT attempts)
{
    return {ExtOpPoll, reg, mask, want, attempts};
}
// Using the bit as both mask and wanted value means that bit must read 1: PollSet(0, 0x0080, 200)
// waits for bit 7 and ignores the others. With more than one bit, all of them would have to be
// set.
constexpr EXT_STEP PollSet(UCHAR reg, USHORT bit, USHORT attempts) { return PollEq(reg, bit, bit, attempts); }
constexpr EXT_STEP PollClear(UCHAR reg, USHORT bit, USHORT attempts) { return PollEq(reg, bit, 0, attempts); }
// For operations that name no register; the register field stays 0 and the operands mean what the
// operation makes of them, such as address and value in Op(ExtOpUcWrite, 0x8B94, 0x82CD).
constexpr EXT_STEP Op(EXT_OP op, USHORT a = 0, USHORT b = 0, USHORT c = 0) { return {op, 0, a, b, c}; }
// The register is fixed at 23, so extended page 0x23 must be selected first, as every list using
// it does. Release(0xFFFE, 0) drops bit 0, while Release(0xFFFF, 0x0002) keeps everything and adds
// bit 1.
constexpr EXT_STEP Release(USHORT keep, USHORT set) { return {ExtOpRelease, 23, keep, set, 0}; }

// N is deduced from the array, so the count follows when steps are added or removed. Only the
// pointer is kept, so the array must outlive the result; the lists here have static storage.
template <ULONG N>
constexpr EXT_STEPS Steps(const EXT_STEP (&steps)[N])
{
    return {steps, N};
}
// Fills the second list slot of images whose whole sequence is in one list.
constexpr EXT_STEPS NoSteps = {nullptr, 0};

// ChipType 36: fixed wait instead of handshakes, parameter writes before the PCS RAM, the
// extended page 0x40 table between the two memories, and plain start bits.
const EXT_STEP StepsQX5200N1[] = {
    Page(2), W(11, 0x09D7),
    Ext(0x23), W(23, 0x0113),
    Ext(0x2F), W(23, 0x1820),
    Page(0), W(0, 0x1200),
    Op(ExtOpWait20ms),
    W(21, 0x0006),
    Ext(0x2F), W(23, 0x188E), W(24, 0x9BFE),
    Page(2), W(11, 0x89D7),
    Page(6), W(0, 0x5A30),
    Ext(0x20), W(21, 0x0100), W(23, 0x000A), W(27, 0xA03E),
    W(30, 0x21), W(25, 0x2929), W(26, 0x1005),
    W(30, 0x40), W(24, 0x0001), W(26, 0x510F),
    W(30, 0x41), W(28, 0x0008), W(22, 0x31CA), W(21, 0x0662), W(23, 0x000C),
    W(30, 0x42), W(21, 0x0D00),
    W(30, 0x28), W(21, 0x0010),
    Ext(0x23), Op(ExtOpPcs, 1),
    Page(0),
    Ext(0x2F), W(23, 0x188F), W(24, 0x9BFF),
    Page(0), W(23, 0x2179),
    Ext(0x40), W(24, 0x0004), Op(ExtOpTable40),
    Page(0), W(23, 0x2149),
    Ext(0x40), W(24, 0x0000),
    Page(5), Op(ExtOpUcLoad),
    W(1, 0x0341), W(0, 0x00C5),
    Page(0),
    Ext(0x23), W(23, 0x0112),
    Page(0), W(21, 0x1006),
};

// ChipType 37 and 38: stop the PHY, wait for its state 0x00C and for page-5 register 7 bit 5
// to clear (the recovery writes when it does not), and prepare both memories.
const EXT_STEP SetupQX5200N[] = {
    Page(0), W(0, 0x1800),
    Ext(0x23), W(23, 0x0117),
    Ext(0x2C), W(27, 0x5000),
    Page(0), W(22, 0x4104),
    PollEq(30, 0x03FF, 0x000C, 200),
    Page(5), {ExtOpPollSoft, 7, 0x0020, 0x0000, 200},
    {ExtOpIf, 7, 0x0020, 0x0020, 9},
    Ext(0xA1), W(23, 0x1000), W(23, 0x0000), W(23, 0x2000), W(30, 0x2F), W(24, 0x9BFB),
    Page(5), W(7, 0x0000), Page(0),
    Page(5), Op(ExtOpUcStart), Rmw(0, 0xFF7F, 0),
    Page(2), Rmw(8, 0xFF7F, 0), Page(0),
};

// Runs after SetupQX5200N and depends on it: the setup clears bit 7 of page-5 register 0, so the
// ready poll here waits for a newly set bit, and the release drops bit 0 of register 23, which the
// setup set with 0x0117. The single UcWrite steps follow the block write and come before the two
// start bits, so the memory is complete when the start is requested.
const EXT_STEP StepsQX5200N2[] = {
    Ext(0x23), Op(ExtOpPcs, 0),
    Page(0), W(23, 0x2179),
    Ext(0x40), Op(ExtOpTable40), W(24, 0x0001),
    Page(0), W(23, 0x2100),
    Page(5), Op(ExtOpUcStart), Op(ExtOpUcClear, 0x8B88, 0, 4), Op(ExtOpUcBlock),
    Op(ExtOpUcWrite, 0x8B64, 0x0000), Op(ExtOpUcWrite, 0x8B94, 0x82CD),
    Op(ExtOpUcWrite, 0x8B85, 0x2000), Op(ExtOpUcWrite, 0x8AEE, 0x03B8),
    Op(ExtOpUcWrite, 0x8AE8, 0x0002),
    Rmw(1, 0xFFFF, 0x0001), Rmw(0, 0xFFFF, 0x0001),
    Page(0), Page(5), PollSet(0, 0x0080, 200),
    Ext(0x23), Release(0xFFFE, 0),
    Ext(0x28), W(21, 0x0010),
    Ext(0x41), W(21, 0x0802), W(22, 0x2185),
    Page(0),
};

// Variant A loads the extended page 0x42 table before the ready poll and sets four more bits
// after the release step; variant B has neither.
const EXT_STEP StepsQX5200N3A[] = {
    Ext(0x23), Op(ExtOpPcs, 0),
    Page(5), Op(ExtOpUcLoad),
    Rmw(1, 0xFFFF, 0x0001), Rmw(0, 0xFFFF, 0x0001),
    Page(0), W(23, 0x2179), Page(1), W(16, 0xF274),
    Ext(0x42), W(21, 0x0F00), Op(ExtOpTable42), W(21, 0x0D00), W(21, 0x0100),
    Page(1), W(16, 0xF074), Page(0), W(23, 0x2149),
    Page(5), PollSet(0, 0x0080, 200),
    Ext(0x23), Release(0xFFFE, 0),
    Page(0), Ext(0x23), Rmw(23, 0xFFFF, 0x4000),
    W(30, 0x20), Rmw(27, 0xFFFF, 0x0080),
    W(30, 0x41), W(21, 0x0E02),
    W(30, 0x28), Rmw(25, 0xFFFF, 0x8000),
    Page(0),
};

// Start bits, ready poll and release must stay in this order. As in variant A, the poll relies on
// the setup list having cleared bit 7 of page-5 register 0.
const EXT_STEP StepsQX5200N3B[] = {
    Ext(0x23), Op(ExtOpPcs, 0),
    Page(5), Op(ExtOpUcLoad),
    Rmw(1, 0xFFFF, 0x0001), Rmw(0, 0xFFFF, 0x0001),
    Page(0),
    Page(5), PollSet(0, 0x0080, 200),
    Ext(0x23), Release(0xFFFE, 0),
    Page(0),
};

// ChipType 39 reaches every extended page through page 4 and leaves some through page 2.
const EXT_STEP StepsQX5200R1[] = {
    Page(0), W(0, 0x1800), Rmw(21, 0xEFFF, 0),
    Op(ExtOpWait20ms),
    ExtVia4(0x23), {ExtOpAckPoll, 23, 0x0800, 0x0001, 200},
    Rmw(23, 0xFFFF, 0x0001),
    ExtVia4(0x2C), W(27, 0x5000), W(30, 0x2D), W(25, 0x0004), Page(2), Page(0),
    PollEq(30, 0x03FF, 0x0014, 200),
    Page(5), {ExtOpPollSoft, 7, 0x0020, 0x0000, 200},
    {ExtOpIf, 7, 0x0020, 0x0020, 10},
    ExtVia4(0xA1), W(23, 0x1000), W(23, 0x0000), W(23, 0x2000), W(30, 0x2F), W(24, 0x9BFB),
    Page(5), W(7, 0x0000), Page(2), Page(0),
    Page(5), Op(ExtOpUcStart), Rmw(0, 0xFF7F, 0),
    ExtVia4(0x23), Op(ExtOpPcs, 1), Page(2), Page(0),
    Page(5), Op(ExtOpUcDownload),
    Page(0), Page(5), PollSet(0, 0x0080, 200),
    Page(1), W(11, 0x6C14), W(20, 0x7F3D), W(28, 0xFAFE), W(8, 0x07C5), W(16, 0xF090),
    Page(3), W(20, 0x641A), W(26, 0x0606), W(18, 0xF480), W(19, 0x0747), Page(0),
    Page(3), W(13, 0x0207), W(2, 0x5FD0), Page(0),
    Page(3), W(9, 0xA20F), Page(0),
    Op(ExtOpGreen),
    ExtVia4(0x23), Rmw(23, 0xFFFE, 0x0004),
    Page(2), Page(0),
};

// Bit 0 of register 23 is waited to clear before any memory is loaded, so the release step has no
// bit left to drop and its masks change nothing. Writing 0x0004 and then 0x0000 to register 24
// brackets the extended page 0x40 table. Register 0 gets its final value last, after both memories
// and the tuning writes.
const EXT_STEP StepsQX5200R2[] = {
    Page(0), W(0, 0x1800), Rmw(21, 0xEFFF, 0), W(0, 0x4800),
    Ext(0x2F), PollSet(28, 0x0080, 1000),
    Page(0), W(0, 0x1800),
    Ext(0x23), PollClear(23, 0x0001, 200),
    Page(5), Op(ExtOpUcStart),
    Ext(0x23), Op(ExtOpPcs, 1),
    Page(2), Page(0), W(23, 0x2160),
    Ext(0x40), W(24, 0x0004), Op(ExtOpTable40),
    Page(0), W(23, 0x2100), Ext(0x40), W(24, 0x0000), Page(0),
    Page(5), Op(ExtOpUcDownload),
    Page(0), Page(5), PollSet(0, 0x0080, 200),
    Page(3), W(9, 0xA20F), Page(0),
    Op(ExtOpGreen),
    Ext(0x42), W(24, 0x2300), Page(0),
    Ext(0x23), Release(0xFFFF, 0),
    Page(0), W(0, 0x9200),
};

// ChipType 41, and 58, which runs the same sequence with its own tables.
const EXT_STEP StepsQX5200RKA1[] = {
    Page(0), W(0, 0x1800), Rmw(21, 0xEFFF, 0), W(0, 0x4800),
    Ext(0x2F), PollSet(28, 0x0080, 1000),
    Page(0), W(0, 0x1800),
    Ext(0x23), PollClear(24, 0x0001, 200),
    Page(5), Op(ExtOpUcStart),
    Ext(0x23), Op(ExtOpPcs, 1),
    Page(0), Page(5), Op(ExtOpUcDownload),
    Page(0), Page(5), PollSet(0, 0x0080, 200),
    Ext(0x23), Release(0xFFFF, 0x0002),
    Page(0), Page(3), W(9, 0xA20F), Page(0), Page(3), W(1, 0x328A), Page(0),
    Op(ExtOpGreen),
    Page(0), W(0, 0x9200),
};

// Shorter than the ChipType 41 list: register 0 takes 0x9800 instead of 0x4800 followed by 0x1800,
// and the bit 7 poll of register 28 is the only poll step. There is no ready poll between the UC
// RAM download and the release.
const EXT_STEP StepsQX5200RKA2[] = {
    Page(0), W(0, 0x1800), Rmw(21, 0xEFFF, 0), W(0, 0x9800),
    Ext(0x2F), PollSet(28, 0x0080, 1000),
    Ext(0x23), Op(ExtOpPcs, 1),
    Page(0), Page(5), Op(ExtOpUcDownload),
    Page(0), Ext(0x23), Release(0xFFFF, 0x0002),
    Page(0), Op(ExtOpGreen),
    Page(0), W(0, 0x9200),
};

// The slots after the step lists are the chip's own PCS table, the main PCS table, UC RAM, the
// extended page 0x40 table, its optional part, and the extended page 0x42 table. A list containing
// ExtOpTable40 or ExtOpTable42 needs the matching slot filled.
const EXT_IMAGE ImageQX5200N1 = {{Steps(StepsQX5200N1), NoSteps}, nullptr, &PhyPcsQX5200N1,
                                 &PhyUcRamQX5200N1, &PhyExt40QX5200N1, nullptr, nullptr};
// SetupQX5200N is shared with both ChipType 38 images, so a change to it reaches all three.
const EXT_IMAGE ImageQX5200N2 = {{Steps(SetupQX5200N), Steps(StepsQX5200N2)}, nullptr,
                                 &PhyPcsQX5200N2, &PhyUcRamQX5200N2, &PhyExt40QX5200N2, nullptr,
                                 nullptr};
// Variants A and B differ in their PCS tables but share one UC RAM table; an edit to
// PhyUcRamQX5200N3 changes both.
const EXT_IMAGE ImageQX5200N3A = {{Steps(SetupQX5200N), Steps(StepsQX5200N3A)}, nullptr,
                                  &PhyPcsQX5200N3A, &PhyUcRamQX5200N3, nullptr, nullptr,
                                  &PhyExt42QX5200N3A};
const EXT_IMAGE ImageQX5200N3B = {{Steps(SetupQX5200N), Steps(StepsQX5200N3B)}, nullptr,
                                  &PhyPcsQX5200N3B, &PhyUcRamQX5200N3, nullptr, nullptr, nullptr};
// Does not use the shared setup list: its own steps wait for PHY state 0x014 where the setup waits
// for 0x00C.
const EXT_IMAGE ImageQX5200R1 = {{Steps(StepsQX5200R1), NoSteps}, nullptr, &PhyPcsQX5200R1,
                                 &PhyUcRamQX5200R1, nullptr, nullptr, nullptr};
// Fills both PCS slots, its own table and PhyPcsCommon. The common table also serves ChipType 41,
// 42 and 58, so it must stay valid for all four.
const EXT_IMAGE ImageQX5200R2 = {{Steps(StepsQX5200R2), NoSteps}, &PhyPcsOwnQX5200R2,
                                 &PhyPcsCommon, &PhyUcRamQX5200R2, &PhyExt40FixedQX5200R2,
                                 &PhyExt40OptionalQX5200R2, nullptr};
const EXT_IMAGE ImageQX5200RKA1 = {{Steps(StepsQX5200RKA1), NoSteps}, &PhyPcsOwnQX5200RKA1,
                                   &PhyPcsCommon, &PhyUcRamQX5200RKA1, nullptr, nullptr, nullptr};
const EXT_IMAGE ImageQX5200RKA2 = {{Steps(StepsQX5200RKA2), NoSteps}, nullptr, &PhyPcsCommon,
                                   &PhyUcRamQX5200RKA2, nullptr, nullptr, nullptr};
// The own-table slot is null here, unlike ChipType 41, so the shared ExtOpPcs step has only the
// common table to work from. Changing StepsQX5200RKA1 changes both chips.
const EXT_IMAGE ImageQX5410 = {{Steps(StepsQX5200RKA1), NoSteps}, nullptr, &PhyPcsCommon,
                               &PhyUcRamQX5410, nullptr, nullptr, nullptr};

}  // namespace

// Every image's last list ends with page 0 selected, which keeps the page state HwLoadPhyPatch
// expects, and the download's result goes back to it unchanged.
BOOLEAN HwPhyPatchQX5200N1(PMP_ADAPTER Adapter) { return HwPhyExtPageDownload(Adapter, ImageQX5200N1); }
BOOLEAN HwPhyPatchQX5200N2(PMP_ADAPTER Adapter) { return HwPhyExtPageDownload(Adapter, ImageQX5200N2); }
// Chosen by LoadQX5200N3 only when eFuse byte 34 reads 12; any other value takes variant B.
BOOLEAN HwPhyPatchQX5200N3A(PMP_ADAPTER Adapter) { return HwPhyExtPageDownload(Adapter, ImageQX5200N3A); }
BOOLEAN HwPhyPatchQX5200N3B(PMP_ADAPTER Adapter) { return HwPhyExtPageDownload(Adapter, ImageQX5200N3B); }
BOOLEAN HwPhyPatchQX5200R1(PMP_ADAPTER Adapter) { return HwPhyExtPageDownload(Adapter, ImageQX5200R1); }
BOOLEAN HwPhyPatchQX5200R2(PMP_ADAPTER Adapter) { return HwPhyExtPageDownload(Adapter, ImageQX5200R2); }
BOOLEAN HwPhyPatchQX5200RKA1(PMP_ADAPTER Adapter) { return HwPhyExtPageDownload(Adapter, ImageQX5200RKA1); }
BOOLEAN HwPhyPatchQX5200RKA2(PMP_ADAPTER Adapter) { return HwPhyExtPageDownload(Adapter, ImageQX5200RKA2); }
BOOLEAN HwPhyPatchQX5410(PMP_ADAPTER Adapter) { return HwPhyExtPageDownload(Adapter, ImageQX5410); }
