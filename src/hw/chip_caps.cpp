// The chip database: turns ChipType, the identity flags, the registry configuration and a few
// chip and configuration registers into the capability and style fields the rest of the driver
// tests instead of ChipType. The steps run in a fixed order; each reads what earlier ones wrote.
#include "hw/channel.h"
#include "hw/chip.h"
#include "hw/helpers.h"
#include "hw/platform_tables.h"
#include "hw_access.h"
#include "firmware/asf.h"
#include "phy_mac/pcie_link_power.h"
#include "phy_mac/phy_power_save.h"
#include "phy_mac/rx_tuning.h"

namespace {

// What a chip offers by its ChipType alone. Fields that also depend on a variant marker, a
// register or the registry are finished by the steps below.
struct CHIP_CAPS_ROW {
    // Wake-on-LAN hardware.
    UCHAR WakeSlotsFromTable;       // 0 for ChipType 0: the slot counts stay as they were
    // Slot counts for this chip, both filled from WakeFrameStyle in MakeCapsRow. They size the
    // wake frame dump, in which a pattern slot takes twice the space of a CRC slot.
    UCHAR WakeCrcSlotCount;
    UCHAR WakePatternSlotCount;
    // Selects the slot counts and the magic packet style together, so a new style value needs its
    // own case in MakeCapsRow or it gets the default of 2 CRC and 3 pattern slots.
    UCHAR WakeFrameStyle;
    UCHAR MagicPacketStyle;
    // Holds 0, 1 or 2, not just a yes or no. Any non-zero value also switches WakeEngineEnabled on
    // in step 5.
    UCHAR ExtMac17ABit3Capable;
    UCHAR WakeCaptureStyle;
    UCHAR LinkWakeStyle;
    // 0 withdraws the SelectiveSuspend setting, and with it the update of OcpD400FeatureEnabled in
    // step 6.
    UCHAR SelectiveSuspendStyle;
    // Power-saving features.
    UCHAR PowerFeature13Style;
    UCHAR PowerFeature23Style;
    UCHAR PowerFeature12Style;
    UCHAR LateT;                    // ChipType 61-62: OCP D400, feature 14, AIPS, GigaLite
    UCHAR RegF2Bit3Capable;
    UCHAR OffloadUsesCsrD3Bit7;
    UCHAR CsrF1Bit7Chip;
    UCHAR ShutdownPhyModeStyle;     // ChipType 30 becomes 4 when CtrlRegEF bit 2 is set
    UCHAR GppswStyle;
    // 0 skips the whole LTR and OBFF step, including its configuration reads. The value 1, held by
    // ChipType 45, is also what lets OBFF be reported.
    UCHAR L1Style;
    // 0 means the chip cannot answer for a sleeping host, and step 35 then clears PMARPOffload and
    // PMNSOffload.
    UCHAR ProtocolOffloadStyle;
    UCHAR SleepAspmExcluded;
    UCHAR SleepMcuStep;
    UCHAR SleepPllStep;
    UCHAR SleepPhyStepA;
    // EEE and green Ethernet.
    UCHAR EeeCapable;
    UCHAR EeePlusCapable;
    UCHAR AdvancedEeeSubfeatureCapable;
    UCHAR AdvancedEeeStyle;
    UCHAR AdvancedEeeExtra;
    UCHAR OobSemaphoreNeeded;
    UCHAR GreenEthernetChip;        // before the variant markers are applied
    UCHAR GreenEthernetV2Chip;
    // These chips still count as EeePlusCapable. EEEPlus stays set for them and EeePlusBlocked is
    // raised beside it, so both fields have to be looked at together.
    UCHAR EeePlusBlockedChip;
    // PHY, MAC and receive path.
    UCHAR PhyResetOnAnRestart;
    UCHAR AnRestartGuard;
    UCHAR ExtMacWriteUnlock;
    UCHAR ExtMacCcTuneEnabled;
    UCHAR LinkUpQuirkA;
    UCHAR MacAddressMirror;
    UCHAR MacOcpSetMode;
    UCHAR TxReverseFill;
    UCHAR TxCfgBit7Src;
    UCHAR NewSendPath;
    UCHAR FePowerQuirk;
    UCHAR NewChipInterruptMask;
    UCHAR RxSplitFrameQuirk;
    UCHAR RxExtra4;
    UCHAR RxCfgExtraSelect;
    // Highest receive descriptor format the chip handles, 1 or 2. The format really used is chosen
    // in step 39 from the queue count and header-data split.
    UCHAR RxDescFormatSupported;
    UCHAR HdsChip;                  // before the variant marker of 39-40
    UCHAR LateGenRxConfig;
    UCHAR SaveCtrlReg18;
    UCHAR EfuseType;
    UCHAR SignalSense;
    UCHAR DelayTxPollingDivider;    // 0: the delayed transmit kick is switched off
    UCHAR EdtOff;
    UCHAR PowerDownPllOff;
    // Management firmware, ASF and the out-of-band channel.
    UCHAR AsfChip;                  // before the variant markers of 36-38
    UCHAR AsfExtraRegs;
    // Shares its chip list with AsfChip, but the variant markers are not applied to it. A marked
    // variant can therefore lose AsfRegsPresent and still get this group of flags.
    UCHAR OobAsfGroup;              // OobRxSniffing, AsfRegsB, AsfRegsC, ... (same chips)
    UCHAR OobRequireReady;
    UCHAR OobKeepsLinkSpeed;
    UCHAR AsfUsesCtrlRegD0;
    UCHAR PhyReg16Quirk;
    UCHAR RxRecoveryQuirk;
    UCHAR PhyLoopbackRecovery;
    UCHAR DashOcpKick;
    UCHAR DashOcpMethod;
    // PHY code patch, MAC address and EEPROM.
    UCHAR PhyPatchEnabled;
    // Passed on only when PhyPatchEnabled is set. 0 means that no version is listed for the chip.
    USHORT PhyPatchVersion;
    UCHAR EepromI2cPossible;
    UCHAR EepromMacLayout2;
    UCHAR EepromByteSwapChip;
    UCHAR PermAddrInExtMac;
    // Link power: LTR chips whose MAC L1 power save is used, and chips that publish LTR/OBFF.
    UCHAR L1PowerSaveChip;
    UCHAR LtrObffChip;
};

// Computes one row from the chip number alone, at compile time, so nothing read from the adapter
// can enter here. The row starts zeroed, which makes 0 the answer for a chip in none of a field's
// lists. Chip numbers do not follow feature order: 58 often goes with 41-42 and 59 with 43-46,
// while 47-54 mostly stand apart from their neighbours. Replacing the lists by comparisons such as
// "43 and up" would change the result for those chips.
constexpr CHIP_CAPS_ROW MakeCapsRow(ULONG c)
{
    // Turns list membership into 0 or 1 so that it can be stored straight in a UCHAR field. The
    // list is a 64-bit mask with one bit for each ChipType.
    auto in = [c](uint64_t mask) -> UCHAR { return ChipIn(mask, c) ? 1 : 0; };
    CHIP_CAPS_ROW r{};

    // Wake-on-LAN table.
    r.WakeSlotsFromTable = c != 0;
    // Has to be set before the switch, which derives the two slot counts and the magic packet
    // style from it.
    r.WakeFrameStyle = ChipGroupWakeFrameStyle(c);
    switch (r.WakeFrameStyle) {
    case 0: r.WakeCrcSlotCount = 0; r.WakePatternSlotCount = 0; r.MagicPacketStyle = 0; break;
    case 5: r.WakeCrcSlotCount = 2; r.WakePatternSlotCount = 6; r.MagicPacketStyle = 1; break;
    case 2: r.WakeCrcSlotCount = 0; r.WakePatternSlotCount = 6; r.MagicPacketStyle = 1; break;
    case 4: r.WakeCrcSlotCount = 2; r.WakePatternSlotCount = 6; r.MagicPacketStyle = 1; break;
    case 3: r.WakeCrcSlotCount = 0; r.WakePatternSlotCount = 8; r.MagicPacketStyle = 1; break;
    case 6: r.WakeCrcSlotCount = 0; r.WakePatternSlotCount = 8; r.MagicPacketStyle = 2; break;
    case 7: r.WakeCrcSlotCount = 0; r.WakePatternSlotCount = 16; r.MagicPacketStyle = 2; break;
    case 8: r.WakeCrcSlotCount = 0; r.WakePatternSlotCount = 32; r.MagicPacketStyle = 2; break;
    case 9: r.WakeCrcSlotCount = 0; r.WakePatternSlotCount = 32; r.MagicPacketStyle = 2; break;
    // Any other style gets the small layout. With 2 CRC and 3 pattern slots, step 5 computes 5
    // slots in total and a dump of (2 + 2 * 3) * 8 = 64 bytes.
    default: r.WakeCrcSlotCount = 2; r.WakePatternSlotCount = 3; r.MagicPacketStyle = 1; break;
    }
    r.ExtMac17ABit3Capable = in(ChipRange(43, 46) | ChipBit(59))                 ? 1
                             : in(ChipRange(55, 57) | ChipRange(61, 62))         ? 2
                                                                                 : 0;
    r.WakeCaptureStyle = in(ChipRange(43, 45) | ChipRange(55, 56))                         ? 1
                         : in(ChipBit(46) | ChipBit(57) | ChipBit(59) | ChipRange(61, 62)) ? 2
                                                                                           : 0;
    // The values are style numbers, not levels: 46 and 59 get 2, 57 gets 3, and 61-62 get 4. Zero
    // makes step 7 withdraw WakeOnLinkChg.
    r.LinkWakeStyle = in(ChipBit(46) | ChipBit(59)) ? 2 : c == 57 ? 3 : in(ChipRange(61, 62)) ? 4 : 0;
    r.SelectiveSuspendStyle =
        in(ChipRange(43, 44) | ChipBit(46) | ChipRange(55, 57) | ChipBit(59)) ? 1
        : in(ChipRange(61, 62))                                              ? 2
                                                                             : 0;

    // Power-saving features.
    r.PowerFeature13Style = in(ChipRange(43, 46) | ChipRange(55, 57) | ChipRange(61, 62)) ? 1
                            : c == 59                                                    ? 2
                                                                                         : 0;
    r.PowerFeature23Style =
        in(ChipRange(39, 40))                                                          ? 1
        : in(ChipRange(41, 46) | ChipRange(55, 57) | ChipBit(59) | ChipRange(61, 62)) ? 2
                                                                                       : 0;
    r.PowerFeature12Style = in(ChipRange(45, 46) | ChipRange(56, 57) | ChipRange(61, 62)) ? 1
                            : c == 59                                                    ? 2
                                                                                         : 0;
    r.LateT = in(ChipRange(61, 62));
    r.RegF2Bit3Capable = in(ChipRange(43, 46) | ChipRange(55, 57) | ChipBit(59) | ChipRange(61, 62));
    r.OffloadUsesCsrD3Bit7 = in(ChipRange(26, 32) | ChipRange(36, 46) | ChipRange(55, 62));
    r.CsrF1Bit7Chip = in(ChipRange(26, 32) | ChipRange(36, 38) | ChipRange(41, 43) |
                         ChipRange(45, 46) | ChipRange(55, 62));
    // ChipType 30 starts with style 1 here, because its final style depends on a register that
    // cannot be read at compile time.
    r.ShutdownPhyModeStyle = (c == 29 || c == 30)                 ? 1
                             : in(ChipRange(41, 42) | ChipBit(58)) ? 2
                             : c == 60                            ? 3
                                                                  : 0;
    r.GppswStyle = in(ChipRange(43, 46) | ChipBit(59)) ? 1 : in(ChipRange(61, 62)) ? 2 : 0;
    // The conditions are tried from top to bottom and their chip lists do not overlap, so their
    // order has no effect. Keep it that way when adding a chip: listed twice, it would silently
    // take the earlier style.
    r.L1Style = in(ChipRange(31, 32))                                    ? 5
                : in(ChipRange(43, 44) | ChipBit(46) | ChipRange(56, 57)) ? 4
                : c == 45                                                ? 1
                : c == 55                                                ? 2
                : c == 59                                                ? 3
                : in(ChipRange(61, 62))                                  ? 6
                                                                         : 0;
    r.ProtocolOffloadStyle =
        in(ChipRange(26, 28) | ChipRange(36, 38))                                  ? 1
        : in(ChipRange(39, 42) | ChipBit(58) | ChipBit(60))                        ? 2
        : in(ChipRange(29, 32))                                                    ? 3
        : in(ChipRange(43, 46) | ChipRange(55, 57) | ChipBit(59) | ChipRange(61, 62)) ? 4
                                                                                   : 0;
    r.SleepAspmExcluded = in(ChipRange(39, 40));
    r.SleepMcuStep = in(ChipRange(43, 46) | ChipRange(56, 57) | ChipBit(59));
    r.SleepPllStep = in(ChipRange(43, 44) | ChipBit(46) | ChipBit(57) | ChipBit(59) | ChipRange(61, 62));
    r.SleepPhyStepA = in(ChipRange(36, 38));

    // EEE and green Ethernet.
    r.EeeCapable = in(ChipRange(26, 32) | ChipRange(36, 46) | ChipRange(55, 62));
    r.EeePlusCapable = in(ChipRange(26, 32) | ChipRange(39, 46) | ChipRange(55, 62));
    r.AdvancedEeeSubfeatureCapable = in(ChipRange(26, 32) | ChipRange(36, 46) | ChipRange(55, 62));
    r.AdvancedEeeStyle = c == 46                  ? 1
                         : c == 59                ? 2
                         : in(ChipRange(56, 57))  ? 3
                         : in(ChipRange(61, 62))  ? 4
                                                  : 0;
    r.AdvancedEeeExtra = in(ChipRange(45, 46) | ChipBit(59) | ChipRange(61, 62));
    r.OobSemaphoreNeeded = in(ChipRange(55, 57));
    // No chip is in both this list and the GreenEthernetV2 list below. A V2 chip that loses V2
    // through a variant marker therefore has no older form to fall back on, and step 34 clears
    // EnableGreenEthernet for it.
    r.GreenEthernetChip = in(ChipRange(14, 17) | ChipRange(47, 50) | ChipRange(33, 35));
    r.GreenEthernetV2Chip =
        in(ChipRange(39, 46) | ChipRange(55, 59) | ChipRange(37, 38) | ChipRange(61, 62));
    r.EeePlusBlockedChip = in(ChipRange(26, 32) | ChipBit(39) | ChipBit(58) | ChipBit(60));

    // PHY, MAC and receive path.
    r.PhyResetOnAnRestart = in(ChipRange(39, 42) | ChipBit(58));
    r.AnRestartGuard = in(ChipRange(26, 30) | ChipBit(60));
    r.ExtMacWriteUnlock = in(ChipRange(41, 42) | ChipBit(58) | ChipBit(60));
    r.ExtMacCcTuneEnabled = in(ChipRange(40, 42) | ChipBit(58));
    r.LinkUpQuirkA = in(ChipRange(43, 44) | ChipRange(56, 57));
    r.MacAddressMirror = in(ChipRange(26, 32) | ChipRange(36, 38));
    r.MacOcpSetMode = in(ChipRange(45, 46)) ? 2 : in(ChipRange(61, 62)) ? 1 : 0;
    r.TxReverseFill = in(ChipRange(33, 38));
    r.TxCfgBit7Src = in(ChipRange(39, 46) | ChipRange(55, 62));
    // Leaves out 0-25 and also 47-50, which sit numerically inside the newer range but stay on the
    // older path.
    r.NewSendPath = in(ChipRange(26, 46) | ChipRange(51, 62));
    r.FePowerQuirk = in(ChipRange(12, 13) | ChipRange(18, 25));
    // Every chip but 2-14 and 47: the interrupt routine picks its mask by this flag and only
    // the older chips have their transmit doorbell rung again.
    r.NewChipInterruptMask = !in(ChipRange(2, 14) | ChipBit(47));
    r.RxSplitFrameQuirk = in(ChipRange(5, 6));
    r.RxExtra4 = in(ChipRange(10, 13) | ChipBit(22) | ChipBit(34));
    r.RxCfgExtraSelect = in(ChipRange(39, 40))                                          ? 1
                         : in(ChipRange(43, 46) | ChipRange(55, 57) | ChipBit(59) |
                              ChipRange(61, 62))                                        ? 2
                                                                                        : 0;
    // The only values are 1 and 2. Step 39 compares with exactly 2 before it considers the 32-byte
    // format.
    r.RxDescFormatSupported = in(ChipRange(39, 46) | ChipRange(55, 62)) ? 2 : 1;
    r.HdsChip = in(ChipRange(39, 46) | ChipRange(55, 59));
    r.LateGenRxConfig = in(ChipRange(43, 46) | ChipRange(55, 57) | ChipBit(59) | ChipRange(61, 62));
    r.SaveCtrlReg18 = in(ChipBit(0) | ChipRange(14, 62));
    r.EfuseType = in(ChipRange(18, 25) | ChipRange(51, 54))   ? 1
                  : in(ChipRange(26, 32) | ChipRange(36, 38)) ? 2
                  : in(ChipRange(39, 46) | ChipRange(55, 62)) ? 3
                                                              : 0;
    r.SignalSense = in(ChipBit(0) | ChipRange(14, 62));
    // ChipTypes 0-6 and 18-32 fall through to 0, and for them step 8 clears UseDelayTxPolling.
    r.DelayTxPollingDivider = in(ChipRange(14, 17) | ChipRange(47, 50))   ? 8
                              : in(ChipRange(33, 46) | ChipRange(51, 62)) ? 4
                              : in(ChipRange(7, 13))                      ? 2
                                                                          : 0;
    r.EdtOff = in(ChipRange(25, 32));
    r.PowerDownPllOff = in(ChipBit(26) | ChipRange(51, 52));

    // Management firmware, ASF and the out-of-band channel.
    r.AsfChip = in(ChipRange(36, 38) | ChipRange(47, 50));
    r.AsfExtraRegs = in(ChipRange(49, 50));
    r.OobAsfGroup = in(ChipRange(36, 38) | ChipRange(47, 50));
    r.OobRequireReady = in(ChipRange(36, 37) | ChipRange(47, 50));
    r.OobKeepsLinkSpeed = in(ChipRange(47, 50));
    r.AsfUsesCtrlRegD0 = in(ChipRange(36, 38));
    r.PhyReg16Quirk = c == 51;
    r.RxRecoveryQuirk = in(ChipRange(51, 53));
    r.PhyLoopbackRecovery = c == 60;
    r.DashOcpKick = c == 51;
    r.DashOcpMethod = in(ChipRange(51, 54)) ? 1 : in(ChipRange(55, 57)) ? 2 : 0;

    // PHY code patch, MAC address and EEPROM.
    r.PhyPatchEnabled = in(ChipBit(0) | ChipGroupFamilyFlag);
    // Chips outside these lists get version 0 even when PhyPatchEnabled is set for them. ChipTypes
    // 44, 45 and 60 are examples.
    r.PhyPatchVersion = in(ChipRange(36, 38))                  ? 87
                        : in(ChipRange(39, 40))                ? 85
                        : in(ChipRange(41, 42) | ChipBit(58))  ? 68
                        : c == 43                              ? 66
                        : c == 46                              ? 1
                        : in(ChipRange(55, 57))                ? 21
                        : c == 59                              ? 18
                        : in(ChipRange(61, 62))                ? 24
                                                               : 0;
    r.EepromI2cPossible = in(ChipRange(39, 46) | ChipRange(58, 59) | ChipRange(61, 62));
    r.EepromMacLayout2 = in(ChipRange(39, 46) | ChipRange(58, 62));
    r.EepromByteSwapChip = in(ChipRange(26, 32) | ChipRange(36, 38));
    r.PermAddrInExtMac = in(ChipRange(41, 46) | ChipRange(55, 62));

    // This list and the next differ on purpose-relevant chips: 45, 46 and 55-57 may use the L1
    // power save without publishing LTR/OBFF, while 59 publishes it without using the power save.
    r.L1PowerSaveChip = in(ChipRange(31, 32) | ChipRange(43, 46) | ChipRange(55, 57) | ChipRange(61, 62));
    r.LtrObffChip = in(ChipRange(31, 32) | ChipRange(43, 44) | ChipBit(59) | ChipRange(61, 62));
    return r;
}

// Evaluated by the compiler, so the lookup needs no start-up code and the rows are constant. An
// index outside the table yields row 0.
constexpr auto CapsTable = BuildChipRowTable<CHIP_CAPS_ROW>(MakeCapsRow);

// PC-maker sleep offloads by ChipType and PCI revision (EXT_MAC byte 0xE6 picks the keep-alive
// or ZLK form on some). 0xFF in Revision matches any revision; 0xFF in a byte condition means
// the style applies whatever the byte holds.
struct PC_MAKER_OFFLOAD_ROW {
    // Inclusive range of ChipType. A row for a single chip repeats the number in ChipHi.
    UCHAR ChipLo;
    UCHAR ChipHi;
    // Rows are searched from the top, so a row for one revision has to stand above the AnyValue
    // row of the same chip. If the two rows of ChipType 43 were swapped, revision 17 would never
    // reach its own styles.
    UCHAR Revision;
    // 0 still lets the styles of the row be stored, but no capability value is published. The row
    // of ChipType 57 does this: it sets a Teredo style only.
    UCHAR Capable;
    UCHAR KeepAliveStyle;
    // Value that EXT_MAC byte 0xE6 must have for KeepAliveStyle to apply. On a mismatch the
    // adapter's style field is left as it was.
    UCHAR KeepAliveWhenByte;
    UCHAR ZlkStyle;
    UCHAR ZlkWhenByte;
    UCHAR TeredoStyle;
};

// Also rules out 0xFF as a value to match: a revision or EXT_MAC byte of 0xFF cannot be asked for
// in the table.
constexpr UCHAR AnyValue = 0xFF;

// First matching row wins.
constexpr PC_MAKER_OFFLOAD_ROW PcMakerOffloadTable[] = {
    {42, 42, 11, 1, 1, 1, 1, 0, 0},
    {43, 43, 17, 1, 3, 1, 3, 0, 0},
    {43, 43, AnyValue, 1, 0, AnyValue, 0, AnyValue, 3},
    {46, 46, AnyValue, 1, 0, AnyValue, 0, AnyValue, 4},
    {57, 57, AnyValue, 0, 0, AnyValue, 0, AnyValue, 4},
    {58, 58, 15, 1, 2, 1, 0, AnyValue, 0},
    {59, 59, 20, 1, 4, 1, 0, AnyValue, 0},
    {59, 59, 18, 1, 0, AnyValue, 5, AnyValue, 4},
    {59, 59, AnyValue, 1, 0, AnyValue, 0, AnyValue, 4},
    {61, 62, AnyValue, 1, 0, AnyValue, 4, AnyValue, 5},
};

// Subsystem IDs (vendor low, device high) of the boards that always run RIACP.
constexpr ULONG RiacpBoards[] = {
    0xFF30u << 16 | 0x1179,
    0x0827u << 16 | 0x1854,
    0x3926u << 16 | 0x17AA,
};

// Used for two checks: the low half of PciVendorDevice for an unknown chip, and the vendor word of
// the EEPROM.
constexpr USHORT MakerVendorId = 0x1D2F;
// Device IDs that make an unknown chip gigabit.
constexpr USHORT UnknownChipGigabitDevices[] = {0xC5A2, 0xC5A6, 0xC5A3, 0xC5A1};

constexpr USHORT EepromSignature = 0xC5C9;

// Exchanges the two bytes of a word: 0xC5C9 becomes 0xC9C5 and 0x1D2F becomes 0x2F1D.
constexpr USHORT ByteSwap16(USHORT v) { return (USHORT)((v >> 8) | (v << 8)); }

// Tests one bit of an option or register value. The bit number must be below 32, since a larger
// shift of a ULONG is undefined.
inline bool Bit(ULONG value, ULONG bit) { return (value >> bit) & 1; }

}  // namespace

// Runs once at start-up, after NICSetHwCapabilities2 and NICSetRssQueueCapability. Many flags are
// only ever set here and keep their earlier value when their condition fails, so the function does
// not reset an adapter that has already been through it. Registry choices are cleared in place
// when the chip lacks the feature, which lets later code test the option alone. Before moving a
// step, check which fields it reads: several depend on a choice that an earlier step has
// withdrawn.
void NICSetHwCapabilities(PMP_ADAPTER Adapter)
{
    const ULONG chip = Adapter->ChipType;
    // A ChipType outside the table gets the row of the unknown chip, so the lookup cannot run past
    // the end.
    const CHIP_CAPS_ROW& row = CapsTable[chip];
    // Variant markers narrow what the ChipType alone promises. VariantRevision8, for example,
    // blocks AsfRegsPresent in step 14 and clears EEE in step 33.
    const UCHAR* markers = Adapter->VariantMarkers;

    // 1. Registry-derived flags.
    if (Adapter->Diskless) Adapter->DisklessBootActive = 1;
    if (Adapter->TestPhyMode) Adapter->PhyLockedByDiag = 1;
    if (Bit(Adapter->HwOption, 4)) Adapter->PhyPowerSaveDisallowed = 1;
    if (Bit(Adapter->HwOption, 13)) Adapter->WakeOnLinkUp = 1;
    // Speed settings 0 and 6 cannot be combined with a forced mode. Clearing ForceMode this early
    // matters because step 33 turns EEE off whenever it is still set.
    if (Adapter->SpeedDuplex == 0 || Adapter->SpeedDuplex == 6) Adapter->ForceMode = 0;

    // 2. Bus mode: only the PCI chips can sit behind a CardBus bridge.
    if (Adapter->IsPciExpress) {
        Adapter->ChipConfig3Bit2 = 0;
        Adapter->IsCardbus = 0;
    } else {
        const UCHAR config3 = HwReadReg8(Adapter, ChipConfigReg3);
        Adapter->ChipConfig3Bit2 = (config3 >> 2) & 1;
        if (config3 & 0x08) {
            Adapter->IsCardbus = 1;
            // Set only when the register itself reports CardBus. RunAsCardbusMode below forces
            // IsCardbus but leaves the tally setting alone.
            Adapter->TallyDisabled = 1;
        } else {
            Adapter->IsCardbus = 0;
        }
        if (Adapter->RunAsCardbusMode) Adapter->IsCardbus = 1;
    }

    // 3. Power features 0x2000 and 0x800000.
    Adapter->PowerFeature13Style = row.PowerFeature13Style;
    // Three things must agree: a style for the chip, HwOption bit 15 and DisablePBA at 0.
    if (Adapter->PowerFeature13Style && Bit(Adapter->HwOption, 15) && Adapter->DisablePBA == 0) {
        Adapter->PowerFeature13Enabled = 1;
    }
    // Comes after the enable above so that this opt-out bit wins when both option bits are set.
    if (Bit(Adapter->HwOptionV2, 9)) Adapter->PowerFeature13Enabled = 0;
    if (Bit(Adapter->HwOptionV2, 20)) Adapter->KeepPmeOnSleep = 1;
    Adapter->PowerFeature23Style = row.PowerFeature23Style;
    Adapter->PowerFeature23Enabled = Adapter->PowerFeature23Style != 0;

    // 4. Gigabit or fast Ethernet.
    if (chip == CHIP_UNKNOWN) {
        Adapter->IsGigabit = 0;
        // PciVendorDevice holds the vendor in its low half and the device in its high half. An
        // unknown chip counts as fast Ethernet unless both match, so a foreign vendor with a
        // matching device number is not taken for gigabit.
        if ((Adapter->PciVendorDevice & 0xFFFF) == MakerVendorId) {
            for (USHORT device : UnknownChipGigabitDevices) {
                if ((Adapter->PciVendorDevice >> 16) == device) Adapter->IsGigabit = 1;
            }
        }
    } else {
        Adapter->IsGigabit = ChipIn(ChipGroupFastEthernet, chip) ? 0 : 1;
    }
    // The variant markers have the last word over both branches above. This has to be settled
    // before AutoDisableGigabit just below and GigaLite in step 6, which are cleared for a part
    // that is not gigabit.
    if (markers[VariantNoJumboDevice] || markers[VariantCsrF1Bit0] ||
        markers[VariantExtMacE6Is10C] || markers[VariantExtMacE6Is10T]) {
        Adapter->IsGigabit = 0;
    }
    if (!Adapter->IsGigabit) Adapter->AutoDisableGigabit = 0;

    // 5. Wake-on-LAN hardware.
    if (row.WakeSlotsFromTable) {
        Adapter->WakeCrcSlotCount = row.WakeCrcSlotCount;
        Adapter->WakePatternSlotCount = row.WakePatternSlotCount;
    }
    Adapter->WakeFrameStyle = row.WakeFrameStyle;
    Adapter->MagicPacketStyle = row.MagicPacketStyle;
    // No row of the table exceeds 32 slots; the largest have exactly 0 + 32. The limit therefore
    // matters for ChipType 0, whose counts were set elsewhere and are kept.
    if (Adapter->WakeCrcSlotCount + Adapter->WakePatternSlotCount > 32) {
        Adapter->WakePatternSlotCount = 32 - Adapter->WakeCrcSlotCount;
    }
    Adapter->WakeSlotTotal = Adapter->WakeCrcSlotCount + Adapter->WakePatternSlotCount;
    // Each CRC slot takes 8 bytes and each pattern slot 16. With 2 CRC and 6 pattern slots this is
    // (2 + 12) * 8 = 112 bytes; with 32 pattern slots alone it is 512.
    Adapter->WakeFrameDumpSize =
        (Adapter->WakeCrcSlotCount + 2 * Adapter->WakePatternSlotCount) * 8;
    Adapter->ExtMac17ABit3Capable = row.ExtMac17ABit3Capable;
    if (Adapter->ExtMac17ABit3Capable) Adapter->WakeEngineEnabled = 1;
    Adapter->WakeCaptureStyle = row.WakeCaptureStyle;
    Adapter->WakeCaptureSupported = Adapter->WakeCaptureStyle == 2;
    Adapter->SelectiveSuspendStyle = row.SelectiveSuspendStyle;
    // Must precede step 6, which looks at SelectiveSuspend before it updates
    // OcpD400FeatureEnabled.
    if (!Adapter->SelectiveSuspendStyle) Adapter->SelectiveSuspend = 0;

    // 6. Features of ChipType 61-62.
    if (row.LateT) {
        Adapter->OcpD400FeatureCapable = 1;
        Adapter->PowerFeature14Capable = 1;
        Adapter->AipsCapable = 1;
        Adapter->GigaLiteCapable = 1;
    }
    if (Adapter->SelectiveSuspend) {
        // HwOptionV2 bit 14 is an opt-out. Without selective suspend this assignment is skipped
        // and the field keeps its earlier value.
        Adapter->OcpD400FeatureEnabled =
            (Adapter->OcpD400FeatureCapable && !Bit(Adapter->HwOptionV2, 14)) ? 1 : 0;
    }
    // Changes the option word in memory only, so code that later tests bit 13 sees it set on these
    // chips whatever the registry said.
    if (Adapter->PowerFeature14Capable) Adapter->HwOptionV2 |= 1u << 13;
    if (Bit(Adapter->HwOptionV2, 19)) Adapter->MacTimerLinkUp = 1;
    if (!Adapter->AipsCapable) Adapter->AIPSMode = 0;
    // Depends on the IsGigabit result of step 4, including the corrections made there for
    // variants.
    if (!Adapter->GigaLiteCapable || !Adapter->IsGigabit) Adapter->GigaLite = 0;
    // GigaLite becomes active only with the two speed settings that also clear ForceMode in step
    // 1. With another setting the option stays set but inactive.
    if (Adapter->GigaLite && (Adapter->SpeedDuplex == 0 || Adapter->SpeedDuplex == 6)) {
        Adapter->GigaLiteActive = 1;
    }

    // 7. Wake on link change.
    Adapter->LinkWakeStyle = row.LinkWakeStyle;
    if (!Adapter->LinkWakeStyle) Adapter->WakeOnLinkChg = 0;

    // 8. Delayed transmit kick.
    if (!Adapter->IsPciExpress || chip == CHIP_UNKNOWN || row.DelayTxPollingDivider == 0) {
        // The divider is left unwritten in this branch, so it means something only while
        // UseDelayTxPolling is set.
        Adapter->UseDelayTxPolling = 0;
    } else {
        Adapter->DelayTxPollingDivider = row.DelayTxPollingDivider;
    }

    // 9. The configuration header the lost-configuration recovery restores.
    if (Adapter->IsPciExpress) {
        NICSavePciConfigHeader(Adapter);
        Adapter->PciConfigSaved = 1;
    }

    // 10. PLL power-down is never safe on these chips.
    if (row.PowerDownPllOff) {
        Adapter->PowerDownPll = 0;
        // Stores the withdrawn choice in the registry as well, so the stored setting agrees with
        // the field.
        NICWriteRegString(Adapter->AdapterHandle, u"PowerDownPll", u"0");
    }

    // 11.
    if (row.RxSplitFrameQuirk) Adapter->RxSplitFrameQuirk = 1;

    // 12. Link-power flags, then the optimisation thresholds.
    if (Adapter->AspmState != 0 || Adapter->ClkReqState == 1 ||
        Adapter->ParentBridgeAspmActive == 1) {
        NICDeriveLinkPowerFlags(Adapter);
    }
    NICDefaultOptimizeThresholds(Adapter);

    // 13.
    Adapter->PhyResetOnAnRestart = row.PhyResetOnAnRestart;
    // HwOption bit 23 is an opt-out: the flag is wanted by default on the listed chips.
    if (row.CsrF1Bit7Chip && !Bit(Adapter->HwOption, 23)) Adapter->CsrF1Bit7Wanted = 1;
    Adapter->SleepPhyStepA = row.SleepPhyStepA;
    if (Adapter->AspmControlEnabled && !row.SleepAspmExcluded) Adapter->SleepAspmStep = 1;
    Adapter->ShutdownPhyModeStyle = row.ShutdownPhyModeStyle;
    // The chip test comes first, so CtrlRegEF is read only on this chip. Bit 2 set replaces the
    // table's style 1 by 4.
    if (chip == CHIP_QX3250N_E && (HwReadReg8(Adapter, CtrlRegEF) & 0x04)) {
        Adapter->ShutdownPhyModeStyle = 4;
    }
    // Tested after the register override, so the option is withdrawn only when the final style is
    // 0.
    if (!Adapter->ShutdownPhyModeStyle) Adapter->ShutdownPhyMode = 0;
    Adapter->NewChipInterruptMask = row.NewChipInterruptMask;

    // 14. ASF registers and the out-of-band channel. The EXT_MAC lock is not needed yet: no
    // other path touches the chip during start-up.
    if (row.AsfChip && !markers[VariantCsrF1Bit0] && !markers[VariantRevision8]) {
        // The two markers name variants of these chips without usable ASF registers. Leaving the
        // flag unset also skips the ASF set-up and disable calls below.
        Adapter->AsfRegsPresent = 1;
    }
    if (row.OobAsfGroup) {
        Adapter->OobRxSniffing = 1;
        Adapter->AsfRegsB = 1;
        Adapter->AsfRegsC = 1;
        Adapter->OobForceRxChecksum = 1;
        Adapter->RestoreCtrlReg18 = 1;
        Adapter->AsfFlagCapture = 1;
    }
    Adapter->OobRequireReady = row.OobRequireReady;
    Adapter->OobKeepsLinkSpeed = row.OobKeepsLinkSpeed;
    Adapter->AsfUsesCtrlRegD0 = row.AsfUsesCtrlRegD0;
    Adapter->AsfExtraRegs = row.AsfExtraRegs;
    // The set-up reads the flags above: it runs once they are all in place.
    if (Adapter->AsfRegsPresent) {
        // Bit 6 of ChipConfigReg2 decides between setting ASF up and disabling it. One of the two
        // calls is made whenever the registers exist.
        if (HwReadReg8(Adapter, ChipConfigReg2) & 0x40) {
            NICSetupAsf(Adapter, FALSE);
        } else {
            NICDisableAsf(Adapter);
        }
    }
    Adapter->PhyReg16Quirk = row.PhyReg16Quirk;
    Adapter->RxRecoveryQuirk = row.RxRecoveryQuirk;
    Adapter->PhyLoopbackRecovery = row.PhyLoopbackRecovery;

    // 15.
    if (ChipIn(ChipRange(36, 38), chip) && Bit(Adapter->HwOptimize, 1) &&
        (HwReadReg8(Adapter, I2cEepromReg) & 0x81) == 0x81) {
        // Needs ChipType 36-38, HwOptimize bit 1, and both bit 7 and bit 0 of I2cEepromReg. A
        // reading of 0x80 or 0x01 alone is not enough.
        Adapter->RegD2Bit3Enable = 1;
    }
    if (row.SaveCtrlReg18) {
        Adapter->SaveCtrlReg18 = 1;
        // Takes a copy of the values the registers hold at this point of start-up. CtrlReg18 is
        // kept whole, but only bit 6 of ChipConfigReg4 is kept.
        Adapter->SavedCtrlReg18 = HwReadReg16(Adapter, CtrlReg18);
        Adapter->SavedChipConfig4Bit6 = (HwReadReg8(Adapter, ChipConfigReg4) >> 6) & 1;
    }

    // 16. Receive filtering quirks.
    if (row.RxExtra4) Adapter->RxExtra4 = 1;
    // ForceMode has already been through step 1, so the quirk needs a mode that is really forced,
    // at speed setting 3 or 4.
    if (ChipIn(ChipRange(18, 21), chip) && Adapter->ForceMode &&
        (Adapter->SpeedDuplex == 3 || Adapter->SpeedDuplex == 4)) {
        Adapter->Forced100LinkQuirk = 1;
    }
    if (chip == CHIP_QX5200R_B) Adapter->ForceAcceptAllPhys = 1;
    if (chip == CHIP_QX5200RK_A1 || Bit(Adapter->HwOption, 8)) Adapter->ForceAllMulticast = 1;
    if (Bit(Adapter->HwOptionV2, 11)) Adapter->SwUnicastFilter = 1;
    if (Bit(Adapter->HwOptionV2, 12)) Adapter->SwBroadcastFilter = 1;
    // Accepting all physical addresses lets in frames meant for other stations. The unicast and
    // broadcast software filters are therefore forced on with it, whatever their own option bits
    // say.
    if (Adapter->ForceAcceptAllPhys) {
        Adapter->ForceAllMulticast = 1;
        Adapter->SwUnicastFilter = 1;
        Adapter->SwBroadcastFilter = 1;
    }

    // 17.
    if (row.SignalSense) {
        Adapter->SignalSenseOnWait = 1;
        Adapter->SignalInLinkStatus = 1;
    }

    // 18.
    Adapter->PhyPatchEnabled = row.PhyPatchEnabled;
    Adapter->EfuseType = row.EfuseType;
    if (row.EdtOff) Adapter->EnableEDT = 0;

    // 19. Boards that always run the receive-interrupt coalescing policy.
    for (ULONG board : RiacpBoards) {
        // The whole 32-bit value must match, with the vendor in the low half and the device in the
        // high half; 0x08271854 is one of the entries. A listed board overrides a registry setting
        // that had RIACP off.
        if (Adapter->PciSubsystem == board) Adapter->RIACP = 1;
    }
    if (Adapter->RIACP) {
        Adapter->InterruptModeration = 1;
        // Only a missing value gets the default of 200. A SwIML from the configuration is kept,
        // and its two copies are then left alone too.
        if (Adapter->SwIML == 0) {
            Adapter->SwIML = 200;
            Adapter->SwIMLCopy[0] = 200;
            Adapter->SwIMLCopy[1] = 200;
        }
        Adapter->RiacpForce = 0;
    }

    // 20.
    Adapter->ExtMacWriteUnlock = row.ExtMacWriteUnlock;
    Adapter->ExtMacCcTuneEnabled = row.ExtMacCcTuneEnabled;
    Adapter->LinkUpQuirkA = row.LinkUpQuirkA;
    Adapter->AnRestartGuard = row.AnRestartGuard;
    // Reads PowerDownPll after step 10, which may have withdrawn it.
    if (chip == CHIP_QX5200R_B && Adapter->PowerDownPll) Adapter->PllDownDc18Write = 1;

    // 21.
    if (chip == CHIP_QX3420 && !Adapter->AcceptErrorFrames) {
        // Records that the chip, and not the configuration, switched error frames on. It is set
        // only when the option was off before.
        Adapter->AcceptErrorFramesChip = 1;
        Adapter->AcceptErrorFrames = 1;
    }
    // Error frames and monitor mode need the same receive setting as the RxExtra4 chips, so the
    // flag is raised for them on any ChipType.
    if (Adapter->AcceptErrorFrames || Adapter->MonitorModeEnabled) Adapter->RxExtra4 = 1;
    Adapter->RxCfgExtraSelect = row.RxCfgExtraSelect;
    Adapter->RxCfgExtraEnable = Adapter->RxCfgExtraSelect != 0;

    // 22. The branded board: identified by revision and EXT_MAC byte 0xE6.
    if (ChipIn(ChipRange(61, 62), chip)) {
        const UCHAR e6 = HwExtMacReadByte(Adapter, EXT_MAC_SPACE_MAC, 0xE6, TRUE);
        // Revision and byte have to match as a pair: 22 goes with 2 and 23 with 3. Revision 22
        // with byte 3 does not qualify. Step 36 acts on the result.
        if ((Adapter->RevisionID == 22 && e6 == 2) || (Adapter->RevisionID == 23 && e6 == 3)) {
            Adapter->UdpChecksumCopyCapable = 1;
        }
    }

    // 23. PC-maker sleep offloads and the capability value the maker's utilities read.
    for (const PC_MAKER_OFFLOAD_ROW& offload : PcMakerOffloadTable) {
        // Passes over rows whose chip range or revision does not fit. The loop ends at the first
        // row that does, even if its byte conditions then turn out not to hold.
        if (chip < offload.ChipLo || chip > offload.ChipHi ||
            (offload.Revision != AnyValue && offload.Revision != Adapter->RevisionID)) {
            continue;
        }
        UCHAR e6 = 0;
        // Avoids the EXT_MAC access when neither style depends on the byte. The 0 left in e6 is
        // then not used, because both conditions below are AnyValue.
        if (offload.KeepAliveWhenByte != AnyValue || offload.ZlkWhenByte != AnyValue) {
            e6 = HwExtMacReadByte(Adapter, EXT_MAC_SPACE_MAC, 0xE6, TRUE);
        }
        Adapter->PcMakerOffloadCapable = offload.Capable;
        // The two byte conditions are judged separately. For ChipType 43 revision 17, a byte of 1
        // selects keep-alive style 3 and a byte of 0 selects ZLK style 3; any other byte selects
        // neither.
        if (offload.KeepAliveWhenByte == AnyValue || offload.KeepAliveWhenByte == e6) {
            Adapter->KeepAliveOffloadStyle = offload.KeepAliveStyle;
        }
        if (offload.ZlkWhenByte == AnyValue || offload.ZlkWhenByte == e6) {
            Adapter->ZlkOffloadStyle = offload.ZlkStyle;
        }
        Adapter->TeredoRsOffloadStyle = offload.TeredoStyle;
        break;
    }
    if (Adapter->PcMakerOffloadCapable) {
        Adapter->QnHwCapabilityValue = 0;
        if (Adapter->KeepAliveOffloadStyle) {
            Adapter->QnHwCapabilityValue = 2;
#if QXE_NDIS_VERSION >= 0x620
            // The SMBIOS test is made at most once: the outcome is marked in the registry as well
            // as in the adapter, also when the platform does not qualify. An existing
            // ZaonHwCapability value skips the SMBIOS test entirely.
            if (Adapter->ZaonPlatformChecked == 0) {
                if (!NICRegStringExists(Adapter->AdapterHandle, u"ZaonHwCapability") &&
                    HwSmbiosCheckZaonCapable(Adapter)) {
                    NICPublishZaonHelperPath(Adapter);
                }
                NICWriteRegString(Adapter->AdapterHandle, u"ZaonPlatformChecked", u"1");
                Adapter->ZaonPlatformChecked = 1;
            }
#endif
        }
        // The value is a sum of independent parts: 2 for keep-alive, 8 for ZLK and 4 for Teredo.
        // ChipTypes 61-62 have ZLK style 4 and Teredo style 5 and so publish 8 + 4 = 12.
        if (Adapter->ZlkOffloadStyle) Adapter->QnHwCapabilityValue += 8;
        if (Adapter->TeredoRsOffloadStyle) Adapter->QnHwCapabilityValue += 4;
        NICWriteRegDword(Adapter->AdapterHandle, u"QnHwCapability", Adapter->QnHwCapabilityValue);
    }

    // 24.
    if ((HwReadReg8(Adapter, ChipConfigReg2) & 0x20) &&
        (Bit(Adapter->HwOption, 12) || ChipIn(ChipRange(39, 40), chip))) {
        // ChipConfigReg2 bit 5 must be set in the hardware first. ChipTypes 39-40 then need no
        // option, while other chips need HwOption bit 12.
        Adapter->ClearChipConfig2Bit5 = 1;
    }
    Adapter->SleepPllStep = row.SleepPllStep;
    if (ChipIn(ChipRange(14, 17) | ChipRange(47, 50), chip) && Bit(Adapter->HwOptimize, 4)) {
        Adapter->PhyConfigOptimize = 1;
    }
    Adapter->DashOcpKick = row.DashOcpKick;
    Adapter->SleepMcuStep = row.SleepMcuStep;
    Adapter->RxDescFormatSupported = row.RxDescFormatSupported;
    Adapter->PermAddrInExtMac = row.PermAddrInExtMac;
    // There are two versions of this registry setting. The chips that keep the permanent address
    // in EXT_MAC follow the V2 one and the rest follow the older one; later code needs only the
    // merged field.
    Adapter->S5KeepOverrideMacAddrActive = Adapter->PermAddrInExtMac
                                               ? Adapter->S5NicKeepOverrideMacAddrV2
                                               : Adapter->S5NicKeepOverrideMacAddr;
    Adapter->PowerFeature12Style = row.PowerFeature12Style;

    // 25.
    NICSetLowPowerFlag(Adapter);

    // 26. Per-family capabilities.
    Adapter->FePowerQuirk = row.FePowerQuirk;
    // Only ChipTypes 33-35 lose support through the no-jumbo marker. The same marker on 14-17 or
    // 47-50 changes nothing here.
    Adapter->GreenEthernetSupported =
        row.GreenEthernetChip &&
        !(ChipIn(ChipRange(33, 35), chip) && markers[VariantNoJumboDevice]);
    Adapter->NewSendPath = row.NewSendPath;
    Adapter->EeeCapable = row.EeeCapable;
    Adapter->EeePlusCapable = row.EeePlusCapable;
    Adapter->AdvancedEeeSubfeatureCapable = row.AdvancedEeeSubfeatureCapable;
    Adapter->ProtocolOffloadStyle = row.ProtocolOffloadStyle;
    Adapter->OffloadUsesCsrD3Bit7 = row.OffloadUsesCsrD3Bit7;
    Adapter->L1Style = row.L1Style;
    Adapter->TxReverseFill = row.TxReverseFill;
    Adapter->EepromI2cPossible = row.EepromI2cPossible;
    Adapter->EepromMacLayout2 = row.EepromMacLayout2;
    // The revision 6 marker removes header-data split from ChipTypes 39-40 alone. Step 29 then
    // clears the HeaderDataSplit option, before step 39 chooses the descriptor format.
    Adapter->HdsCapable = row.HdsChip && !(ChipIn(ChipRange(39, 40), chip) && markers[VariantRevision6]);
    {
        // Each chip range has its own disqualifying marker, and a marker has no effect outside its
        // range.
        bool v2 = row.GreenEthernetV2Chip;
        if (ChipIn(ChipRange(37, 38), chip) && markers[VariantCsrF1Bit0]) v2 = false;
        if (ChipIn(ChipRange(45, 46), chip) && markers[VariantExtMacE6Is10C]) v2 = false;
        if (ChipIn(ChipRange(61, 62), chip) && markers[VariantExtMacE6Is10T]) v2 = false;
        Adapter->GreenEthernetV2Supported = v2;
    }
    Adapter->TxCfgBit7Src = row.TxCfgBit7Src;
    Adapter->RegF2Bit3Capable = row.RegF2Bit3Capable;
    Adapter->AdvancedEeeStyle = row.AdvancedEeeStyle;
    Adapter->MacOcpSetMode = row.MacOcpSetMode;
    Adapter->DashOcpMethod = row.DashOcpMethod;
    Adapter->DashFwSemaphoreCapable = ChipIn(ChipGroupDash, chip);
    Adapter->AdvancedEeeExtra = row.AdvancedEeeExtra;
    Adapter->OobSemaphoreNeeded = row.OobSemaphoreNeeded;
    Adapter->MacAddressMirror = row.MacAddressMirror;

    // 27.
    if (Adapter->EepromAbsentStrap) {
        // The strap overrules the chip table. With EepromI2cPossible cleared, step 38 takes the
        // three-wire branch without reading the pin.
        Adapter->NoEeprom = 1;
        Adapter->EepromI2cPossible = 0;
    }

    // 28. MAC-side L1 power save: LTR and OBFF as the platform left them (or as the registry
    // asks), published for the utilities.
    if (Adapter->L1Style) {
        ULONG ltrObff = 0;
        if (NICReadRegDword(Adapter->AdapterHandle, u"LTROBFF", &ltrObff) == NDIS_STATUS_SUCCESS &&
            (ltrObff & 0xFF) != 0) {
            // A registry value with a non-zero low byte replaces what the platform left in
            // configuration byte 0x99. A value of 0, or none at all, leaves the platform's setting
            // in place.
            HwPciConfigWriteByte(Adapter, 0x99, (UCHAR)ltrObff, TRUE);
        }
        // Read back from the chip even after the write, so the flags below follow what the
        // hardware holds and not what was asked for.
        Adapter->LtrObffState = HwPciConfigReadByte(Adapter, 0x99, TRUE);
        if ((Adapter->LtrObffState & 0x60) && Adapter->L1Style == 1) Adapter->ObffCapable = 1;
        if (Adapter->LtrObffState & 0x04) Adapter->LtrCapable = 1;
        // LTR alone is not enough; the chip must also be on the power-save list. With 0x04 in byte
        // 0x99, ChipType 61 gets the L1 power save, while ChipType 59 only publishes the state.
        if (Adapter->LtrCapable && row.L1PowerSaveChip) {
            Adapter->L1PowerSaveCapable = 1;
            Adapter->L1PowerSaveActive = 1;
        }
        if (row.LtrObffChip && (Adapter->LtrCapable || Adapter->ObffCapable)) {
            Adapter->LtrObffPresent = 1;
            // The published value shares its name with the setting read above. Unless it is
            // changed in between, the next start finds it there and writes its low byte back to
            // 0x99.
            NICWriteRegDword(Adapter->AdapterHandle, u"LTROBFF", Adapter->LtrObffState);
        }
    }

    // 29.
    if (Adapter->PowerFeature12Style && (HwPciConfigReadByte(Adapter, 0x180, TRUE) & 0x03)) {
        Adapter->PowerFeature1000Wanted = 1;
    }
    if (Adapter->OffloadUsesCsrD3Bit7 && Bit(Adapter->HwOptionV2, 3)) {
        Adapter->OffloadCsrD3Bit7Hold = 1;
    }
    // HwOption bit 26 is an opt-out: the firmware semaphore is used by default where the chip has
    // it.
    if (Adapter->DashFwSemaphoreCapable && !Bit(Adapter->HwOption, 26)) {
        Adapter->DashUseFwSemaphore = 1;
    }
    if (!Adapter->HdsCapable) Adapter->HeaderDataSplit = 0;

    // 30. PHY code patch: the platform firmware may force or forbid it.
    if (Adapter->PhyPatchEnabled) {
        // Set before HwPhyCheckPatchVersion is called, and the decision below looks at
        // PhyPatchLoaded only after that call. Keep the three in this order.
        Adapter->PhyPatchVersion = row.PhyPatchVersion;
        HwPhyCheckPatchVersion(Adapter);
        // The first condition that holds decides: bit 0 of the platform override skips the patch,
        // then bit 1 forces it, even for an unknown revision or a patch already loaded. The
        // driver's own reasons come last. If nothing applies, PhyPatchSkip keeps its value.
        if (Adapter->BiosPhyPatchOverride & 0x1) {
            Adapter->PhyPatchSkip = 1;
        } else if (Adapter->BiosPhyPatchOverride & 0x2) {
            Adapter->PhyPatchSkip = 0;
        } else if (Adapter->UnknownRevision || Adapter->PhyPatchLoaded) {
            Adapter->PhyPatchSkip = 1;
        } else if (Adapter->DisklessBootActive) {
            Adapter->PhyPatchSkip = 1;
            // Reached only when the diskless boot is what caused the skip; it asks for the PHY
            // set-up at shutdown if DisklessOption is non-zero.
            Adapter->ShutdownPhyReconfig = Adapter->DisklessOption != 0;
        }
    } else {
        Adapter->PhyPatchSkip = 1;
    }

    // 31.
    if (Bit(Adapter->HwOptionV2, 6)) {
        // Bit 6 forces the patch and wins over bit 7 and over an unknown revision. With none of
        // them set, the field is left unchanged.
        Adapter->SkipMacMcuPatch = 0;
    } else if (Bit(Adapter->HwOptionV2, 7) || Adapter->UnknownRevision) {
        Adapter->SkipMacMcuPatch = 1;
    }

    // 32. Is the management firmware running? A read that never reached the firmware gives
    // all ones, which would look like a running firmware: only a completed read counts.
    Adapter->DashEnabled = 0;
    if (Adapter->DashType == 2) {
        ULONG status = 0;
        // One byte is read and only its bit 0 counts. If the read fails, DashEnabled stays 0 as
        // set above.
        if (HwDashOcpReadChecked(Adapter, 0x128, 1, TRUE, &status)) {
            Adapter->DashEnabled = status & 0x01;
        }
    } else if (Adapter->DashType == 1) {
        const ULONG address = (chip == CHIP_QX5200MQ_D) ? 0xB8 : 0x10;
        ULONG status = 0;
        if (HwDashOcpReadChecked(Adapter, address, 2, TRUE, &status)) {
            // For a 16-bit status this tests the top bit: 0x8000 counts as running and 0x7FFF does
            // not.
            Adapter->DashEnabled = status >= 0x8000;
        }
    }
    // Running firmware takes back earlier choices, among them the RxRecoveryQuirk from step 14.
    // With HwAccessSerialize at 0, HwAccessBegin no longer takes HwAccessLock or makes its D3
    // test. The interrupt masks of step 40 also depend on this result, so it must be known before
    // then.
    if (Adapter->DashEnabled) {
        Adapter->RxRecoveryQuirk = 0;
        Adapter->LinkDownPhyOffActive = 0;
        Adapter->HwAccessSerialize = 0;
    }

    // 33. Energy-efficient Ethernet.
    if (Adapter->EeeCapable) {
        // On ChipTypes 26-30 bit 0 of CtrlRegEF switches EEE off in hardware terms, and the
        // registry option follows it.
        if (ChipIn(ChipRange(26, 30), chip) && (HwReadReg8(Adapter, CtrlRegEF) & 0x01)) {
            Adapter->EEE = 0;
        }
        if (markers[VariantRevision8]) Adapter->EEE = 0;
        // Looks at EEE after the register and marker checks but before ForceMode clears it below.
        // In a forced mode ShutdownEeeOff can therefore be set while EEE ends up 0.
        if (ChipIn(ChipRange(26, 30), chip) && Adapter->EEE) Adapter->ShutdownEeeOff = 1;
    } else {
        Adapter->EEE = 0;
    }
    Adapter->AdvancedEeeSubfeature = 0;
    if (Adapter->ForceMode) Adapter->EEE = 0;
    // A chip without the feature loses the option. A blocked chip keeps the option and is only
    // marked.
    if (!Adapter->EeePlusCapable) {
        Adapter->EEEPlus = 0;
    } else if (Adapter->EEEPlus && row.EeePlusBlockedChip) {
        Adapter->EeePlusBlocked = 1;
    }

    // 34. Green Ethernet.
    if (Adapter->GreenEthernetV2Supported) {
        if (Adapter->EnableGreenEthernet) Adapter->GreenEthernetV2On = 1;
    } else if (!Adapter->GreenEthernetSupported) {
        // Also reached by V2 chips whose variant marker removed V2, since none of them is on the
        // older list.
        Adapter->EnableGreenEthernet = 0;
    } else if (Adapter->EnableGreenEthernet) {
        Adapter->GreenEthernetOn = 1;
    }

    // 35.
    if (Adapter->ProtocolOffloadStyle == 0) {
        Adapter->PMARPOffload = 0;
        Adapter->PMNSOffload = 0;
    }

    // 36.
    if (Adapter->UdpChecksumCopyCapable) {
        if (Adapter->QuenUdp) Adapter->UdpCopyEarlyComplete = 1;
        // Takes back the flag that HwOptionV2 bit 19 may have set in step 6.
        Adapter->MacTimerLinkUp = 0;
    }

    // 37. Receive queues.
    if (Adapter->RSS) {
        // Zero means "not chosen", and a request above the chip's limit is treated the same way:
        // both become MaxRssQueues.
        if (Adapter->NumRssQueues == 0 || Adapter->NumRssQueues > Adapter->MaxRssQueues) {
            Adapter->NumRssQueues = Adapter->MaxRssQueues;
        }
        // Covers a MaxRssQueues of 0, so that NumRssQueues is at least 1 from here on.
        if (Adapter->NumRssQueues == 0) Adapter->NumRssQueues = 1;
        // The ring count is 4 or 2 and does not follow NumRssQueues exactly: a request for 3 gives
        // two rings, and so does a request for 1 while RSS is on.
        Adapter->RssQueueCount = Adapter->NumRssQueues >= 4 ? 4 : 2;
    } else {
        Adapter->NumRssQueues = 1;
        Adapter->RssQueueCount = 1;
    }
    {
        // RssQueueCount is 1, 2 or 4 here, so the division is defined. 512 buffers on 4 queues
        // give 128 each. 50 buffers give 12, which is raised to 18, so the queues together may
        // hold more than ReceiveBuffers asked for.
        ULONG rfd = Adapter->ReceiveBuffers / Adapter->RssQueueCount;
        if (rfd < 18) rfd = 18;
        if (rfd > 65535) rfd = 65535;
        Adapter->NumRfd = rfd;
    }

    // 38. EEPROM: a two-wire part when the chip can have one and its pin says so, else a
    // three-wire part whose address width a receive-configuration strap gives.
    if (!Adapter->EepromI2cPossible || !(HwReadReg8(Adapter, I2cEepromReg) & 0x04)) {
        // The strap is bit 6 of ReceiveConfigReg: 7 address bits reach 128 locations and 6 reach
        // 64.
        Adapter->EepromAddressWidth = (HwReadReg32(Adapter, ReceiveConfigReg) & 0x40) ? 7 : 6;
    } else {
        Adapter->EepromIsI2c = 1;
        if (row.EepromByteSwapChip) Adapter->EepromByteSwapped = 1;
    }
    // An unknown chip is not probed, and EepromPresent keeps its earlier value.
    if (chip != CHIP_UNKNOWN) {
        if (Adapter->Is3230Class) {
            // This class is judged by a register bit instead of the EEPROM's contents, and the
            // sense is inverted: bit 0 clear means present.
            if (!(HwReadReg8(Adapter, CtrlRegDF) & 0x01)) Adapter->EepromPresent = 1;
        } else {
            USHORT id = 0;
            USHORT vendor = 0;
            // A failed read leaves EepromPresent untouched. The EEPROM's kind and address width
            // have been settled above by the time the words are read.
            if (HwEepromReadIdWords(Adapter, &id, &vendor)) {
                USHORT wantId = EepromSignature;
                USHORT wantVendor = MakerVendorId;
                if (Adapter->EepromByteSwapped) {
                    wantId = ByteSwap16(wantId);
                    wantVendor = ByteSwap16(wantVendor);
                }
                if (id == wantId && vendor == wantVendor) Adapter->EepromPresent = 1;
            }
        }
    }

    // 39. Receive descriptors: the 32-byte format with several queues or header-data split.
    Adapter->RxDescFormat = 1;
    // Step 37 must have fixed RssQueueCount and step 29 must have cleared HeaderDataSplit for
    // chips without it. With a single queue, both split flags are needed to leave the 16-byte
    // format.
    if (Adapter->RxDescFormatSupported == 2 &&
        (Adapter->RssQueueCount >= 2 || (Adapter->HeaderDataSplit && Adapter->HdsActive))) {
        Adapter->RxDescFormat = 2;
    }
    if (Adapter->RxDescFormat == 2) {
        Adapter->RxDescSize = 32;
        // Limited to format 2 with several queues; a single queue that uses format 2 for
        // header-data split does not get the quirk.
        if (Adapter->RssQueueCount >= 2 && Adapter->ProcessorVendor == 2) {
            Adapter->RssHashWaitQuirk = 1;
        }
    } else {
        Adapter->RxDescSize = 16;
    }

    // 40.
    NICSetInterruptMaskDefaults(Adapter);

    // 41. Factory PHY tuning word of ChipType 62, kept in MAC OCP 0xDD00/0xDD02.
    if (chip == CHIP_QX5200T_B) {
        // The write to 0xDD02 comes before both reads, and the fields below are taken from what is
        // read back afterwards.
        HwMacOcpWrite(Adapter, 0xDD02, 0x807D, TRUE);
        const ULONG a = HwMacOcpRead(Adapter, 0xDD02, TRUE);
        const ULONG b = HwMacOcpRead(Adapter, 0xDD00, TRUE);
        // The 16-bit word is scattered over two registers as four 4-bit fields. This one takes its
        // top bit from bit 7 of 0xDD02 and the rest from bits 13-15 of 0xDD00. The last field
        // skips bit 3 of 0xDD00 and uses bits 4 and 0-2.
        const ULONG f1 = (((a >> 7) & 1) << 3) | ((b >> 13) & 7);
        const ULONG f2 = (b >> 9) & 0xF;
        const ULONG f3 = (b >> 5) & 0xF;
        const ULONG f4 = (((b >> 4) & 1) << 3) | (b & 7);
        // All four fields at 15 count as no tuning word. A single field with another value makes
        // the whole word valid.
        if (f1 != 15 || f2 != 15 || f3 != 15 || f4 != 15) {
            Adapter->PhyTuneValid = 1;
            // Packs the fields as hex digits, the first one highest. With 0x0080 in 0xDD02 and
            // 0x2A31 in 0xDD00 the fields are 9, 5, 1 and 9, which gives 0x9519.
            Adapter->PhyTuneValue = (USHORT)(f1 * 4096 + f2 * 256 + f3 * 16 + f4);
        } else {
            Adapter->PhyTuneValid = 0;
        }
    }

    // 42. MAC OCP 0xD412 value derived from the PHY's measured clock on ChipType 61-62.
    if (ChipIn(ChipRange(61, 62), chip)) {
        // PHY register 31 is set to 0xC42 for the read of register 19 and put back to 0 right
        // after, so later PHY accesses do not run with the changed selection.
        HwMdioWrite(Adapter, 31, 0xC42);
        const ULONG v = HwMdioRead(Adapter, 19) & 0x3FFF;
        HwMdioWrite(Adapter, 31, 0);
        // A zero reading would divide by zero. In that case neither the value nor its valid flag
        // is written.
        if (v != 0) {
            // The value is the reciprocal of the reading, cut to 12 bits: a reading of 8000 gives
            // 2000, stored as 0x7D0.
            Adapter->MacOcpD412Value = (USHORT)((16000000 / v) & 0xFFF);
            Adapter->MacOcpD412Valid = 1;
        }
    }

    // 43.
    Adapter->GppswStyle = row.GppswStyle;
    if (Adapter->GppswStyle == 2) Adapter->PhyDownClearD0Bit6 = 1;
    Adapter->LateGenRxConfig = row.LateGenRxConfig;
}

// Fills fields only and touches no register. It reads DashEnabled, MaxRssQueues and HwOptimize, so
// the firmware decision of step 32 has to be made before it is called.
void NICSetInterruptMaskDefaults(PMP_ADAPTER Adapter)
{
    const ULONG chip = Adapter->ChipType;
    const bool oldest = chip == CHIP_QX5200K || chip == CHIP_QX3100;

    // The two oldest chips carry one more bit, 0x0040, and the same bit also distinguishes their
    // SavedInterruptMask below.
    Adapter->TimerInterruptMask = oldest ? 0x4040 : 0x4000;
    // HwOptimize bit 5 adds one more interrupt source to the timer mask: 0x4000 becomes 0x4004.
    if (Bit(Adapter->HwOptimize, 5)) Adapter->TimerInterruptMask |= 0x0004;

    if (oldest) {
        // The three base masks are nested: 0x0115 is common to all, the middle group adds 0x0080,
        // and the oldest chips add 0x0040 on top of that.
        Adapter->SavedInterruptMask = 0x01D5;
    } else if (ChipIn(ChipRange(8, 9) | ChipRange(11, 14) | ChipBit(47), chip)) {
        Adapter->SavedInterruptMask = 0x0195;
    } else {
        Adapter->SavedInterruptMask = 0x0115;
    }

    if (Adapter->DashEnabled) {
        // The firmware's bits go into both masks, so its events are seen whichever of them is in
        // use. For DashType 2 the timer mask 0x4000 becomes 0xD000; for the other type 0x0115
        // becomes 0xA915.
        const USHORT firmware = Adapter->DashType == 2 ? 0x9000 : 0xA800;
        Adapter->TimerInterruptMask |= firmware;
        Adapter->SavedInterruptMask |= firmware;
    }

    // Follows what the chip can do, not whether RSS is on or how many queues were chosen in step
    // 37.
    if (Adapter->MaxRssQueues >= 2) Adapter->SavedQueueInterruptMask[0] = 3;
    // Tests for exactly 4. With 2 or 3 queues possible, only entry 0 is written and entries 1 and
    // 2 keep their earlier values.
    if (Adapter->MaxRssQueues == 4) {
        Adapter->SavedQueueInterruptMask[1] = 3;
        Adapter->SavedQueueInterruptMask[2] = 3;
    }
}
