// The wake logic: the wake-frame registers of each layout as the matcher reads them, pattern
// matching while asleep (the CRC-16 of the frame bytes a slot's mask selects against the
// slot's CRC), the wake-packet capture registers, and the sleeping switch.
#include "wake.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "frames.h"

namespace qxe::sim {

namespace {

// Wake-capture registers (EXT_MAC words).
constexpr uint32_t kCaptureStatus = 0x17A;  // bit 0 capture on, bit 4 a wake was captured
// These addresses name 16-bit halves. Bit 1 picks the upper half of the 32-bit word, so 0x52C and
// 0x52E are the two halves of one word.
constexpr uint32_t kWakeInfo = 0x52A;
constexpr uint32_t kWakeLength = 0x52C;     // with the FCS
constexpr uint32_t kSavedLength = 0x52E;    // capture style 1
constexpr uint32_t kCaptureFrame = 0x530;   // capture style 1: 128 bytes
constexpr uint32_t kCaptureBytes = 128;
constexpr uint32_t kCaptureStart = 0x5B6;   // capture style 2: offset in MAC OCP memory
constexpr uint16_t kCaptureOffset = 0x0100; // where this model puts the frame

// Link-change wake switches (LinkWakeStyle 2-4): MAC OCP 0xE0C6 bit 1 wakes on a link loss;
// a link that comes up wakes with ChipConfigReg3 bit 4 as well and, on styles 3 and 4, the
// generation's setting of the other 0xE0C6 bits.
constexpr uint32_t kLinkWakeOcp = 0xE0C6;
constexpr uint16_t kLinkWakeOn = 0x0002;
constexpr uint32_t kLinkUpWakeReg = 0x54;        // ChipConfigReg3
constexpr uint8_t kLinkUpWakeBit = 0x10;
constexpr uint16_t kWakeInfoLinkChange = 0x0040;
struct LinkWakeSetting {
  uint16_t Set;
  uint16_t Clear;
};
// Indexed by LinkWakeStyle. Set lists the bits that must be 1 and Clear those that must be 0 for a
// link-up wake; the zeros of style 2 demand nothing more.
constexpr LinkWakeSetting kLinkWakeSetting[5] = {{0, 0}, {0, 0}, {0, 0}, {0x0011, 0x000C}, {0x0011, 0x002C}};

// Magic-packet switches.
constexpr uint32_t kMagicConfigReg = 0x54;       // style 1: bit 5
constexpr uint32_t kMagicConfigBit = 0x20;
constexpr uint32_t kMagicExtMacReg = 0xDC;       // style 2: bit 16
constexpr uint32_t kMagicExtMacBit = 0x10000;

// Mask registers in the window: per slot the registers of its words (2: a 64-byte frame).
struct WindowSlot {
  unsigned words;
  uint32_t reg[4];
};
// Styles 1, 4 and 5 take their first five slots from this table. The first two have only two mask
// words, and the unused register entries are never read.
constexpr WindowSlot kWindowA[5] = {{2, {0x84, 0x88}},
                                    {2, {0x8C, 0x90}},
                                    {4, {0x94, 0x98, 0x9C, 0xA0}},
                                    {4, {0xA4, 0xA8, 0xAC, 0xB0}},
                                    {4, {0xB4, 0xB8, 0xBC, 0xC0}}};
constexpr WindowSlot kWindowB[6] = {{4, {0x84, 0x88, 0x8C, 0x90}}, {4, {0xF0, 0xF4, 0xF8, 0xFC}},
                                    {4, {0x94, 0x98, 0x9C, 0xA0}}, {4, {0xA4, 0xA8, 0xAC, 0xB0}},
                                    {4, {0xB4, 0xB8, 0xBC, 0xC0}}, {4, {0x18, 0x1C, 0x70, 0x74}}};

unsigned SlotsOf(uint8_t style) {
  // Styles 4 and 5 have the five window slots plus three reached through the door or the index
  // window, which makes eight.
  static constexpr unsigned kSlots[10] = {0, 5, 6, 8, 8, 8, 8, 16, 32, 32};
  return style < 10 ? kSlots[style] : 0;
}

// The hardware's CRC-16: 0x1021, all ones to start, data bits least significant first.
uint16_t WakeCrc(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& mask) {
  uint16_t crc = 0xFFFF;
  // Each mask bit stands for one frame byte, so a 16-byte mask covers the first 128 bytes. Mask
  // bits beyond the end of a short frame have no effect.
  const size_t bits = std::min(frame.size(), mask.size() * 8);
  for (size_t i = 0; i < bits; ++i) {
    // An unselected byte is left out of the CRC altogether, not counted as zero.
    if (!((mask[i / 8] >> (i % 8)) & 1)) continue;
    uint8_t byte = frame[i];
    for (int b = 0; b < 8; ++b, byte >>= 1) {
      const bool top = crc & 0x8000;
      crc = static_cast<uint16_t>(crc << 1);
      // The polynomial goes in when the bit shifted out differs from the data bit. From 0xFFFF a
      // first data bit of 1 gives 0xFFFE, and a 0 gives 0xEFDF.
      if (top != static_cast<bool>(byte & 1)) crc ^= 0x1021;
    }
  }
  return crc;
}

void PutWords(std::vector<uint8_t>& mask, unsigned at, uint32_t word) {
  // Low byte first, so bit n of the first word selects frame byte n: a word of 0x00000005 selects
  // bytes 0 and 2.
  for (unsigned b = 0; b < 4; ++b) mask[at + b] = static_cast<uint8_t>(word >> (8 * b));
}

class IndexWindowHook : public RegisterHook {
 public:
  explicit IndexWindowHook(WakeLogic& wake) : wake_(wake) {}
  void OnWrite(Device&, uint32_t offset, unsigned bytes, uint32_t, uint32_t) override {
    // The command runs only when the write covers the lowest byte of the command register. Writing
    // the data register alone moves nothing, so the data must be in place before the command.
    if (offset <= win::ExtMacCmd && offset + bytes > win::ExtMacCmd) wake_.WindowWritten();
  }

 private:
  WakeLogic& wake_;
};

}  // namespace

void WakeLogic::Install() {
  const uint8_t style = d.config.WakeFrameStyle;
  // The limits are checked before any hook is added, so a rejected configuration leaves the hook
  // list as it was.
  if (style > 9 || d.config.WakeCaptureStyle > 2 || d.config.MagicPacketStyle > 2) {
    throw std::invalid_argument("WakeFrameStyle must be 0..9, WakeCaptureStyle and MagicPacketStyle 0..2");
  }
  // Layouts 2 and 5 use the registers the EXT_MAC door has on later generations.
  if ((style == 2 || style == 5) && (d.config.Doors & DoorBit(Door::ExtMac))) {
    throw std::invalid_argument("wake-frame layouts 2 and 5 overlap the EXT_MAC door");
  }
  if (style == 5) {
    // The hook keeps a reference to this object, which must therefore live as long as the hook can
    // be called.
    d.hooks.push_back({win::ExtMacData, win::ExtMacCmd + 3, std::make_shared<IndexWindowHook>(*this)});
  }
}

// Index in bits 0-9, bit 15 write: the entry takes the data register, or the data register
// shows the entry, with no handshake.
void WakeLogic::WindowWritten() {
  const uint32_t command = d.Load(win::ExtMacCmd, 4);
  // Command 0x8007 copies the data register into entry 7; command 0x0007 copies entry 7 back into
  // the data register.
  uint32_t& entry = entries[command & 0x3FF];
  if (command & 0x8000) {
    entry = d.Load(win::ExtMacData, 4);
  } else {
    d.Store(win::ExtMacData, 4, entry);
  }
}

uint32_t WakeLogic::ExtMacRead(uint32_t address) {
  IndirectAccess a;
  a.Via = Door::ExtMac;
  a.Address = address & ~3u;
  IndirectSpace* space = d.spaces[static_cast<unsigned>(Space::ExtMac)].get();
  const uint32_t v = space != nullptr ? space->Read(a) : 0;
  // The space is read in aligned 32-bit words. An address with bit 1 set yields the upper half
  // alone, any other the whole word, so callers that want the lower half must cut it out
  // themselves.
  return (address & 2) ? v >> 16 : v;
}

void WakeLogic::ExtMacWrite16(uint32_t address, uint16_t value) {
  IndirectAccess a;
  a.Via = Door::ExtMac;
  a.Write = true;
  a.Address = address & ~3u;
  // The half to be written is chosen by its byte lanes, with the data shifted to match; the
  // neighbouring register in the same word keeps its value.
  a.ByteEnables = (address & 2) ? 0xC : 0x3;
  a.Data = static_cast<uint32_t>(value) << ((address & 2) ? 16 : 0);
  if (IndirectSpace* space = d.spaces[static_cast<unsigned>(Space::ExtMac)].get()) space->Write(a);
}

void WakeLogic::ExtMacWrite32(uint32_t address, uint32_t value) {
  ExtMacWrite16(address, static_cast<uint16_t>(value));
  ExtMacWrite16(address + 2, static_cast<uint16_t>(value >> 16));
}

uint16_t WakeLogic::OcpRead(uint32_t address) {
  IndirectAccess a;
  a.Via = Door::MacOcp;
  // Addresses are cut to 16 bits and made even. Here a halfword is addressed directly, so no shift
  // is needed as in the EXT_MAC helpers.
  a.Address = address & 0xFFFE;
  a.ByteEnables = 0x3;
  IndirectSpace* space = d.spaces[static_cast<unsigned>(Space::MacOcp)].get();
  return space != nullptr ? static_cast<uint16_t>(space->Read(a)) : 0;
}

void WakeLogic::OcpWrite(uint32_t address, uint16_t value) {
  IndirectAccess a;
  a.Via = Door::MacOcp;
  a.Write = true;
  a.Address = address & 0xFFFE;
  a.ByteEnables = 0x3;
  a.Data = value;
  if (IndirectSpace* space = d.spaces[static_cast<unsigned>(Space::MacOcp)].get()) space->Write(a);
}

std::vector<WakeFrameSlot> WakeLogic::Frames() {
  const uint8_t style = d.config.WakeFrameStyle;
  // The slots are built from the registers on each call, so the result follows the latest driver
  // writes. Unused slots stay in the list, which keeps the list index equal to the slot number.
  std::vector<WakeFrameSlot> slots(SlotsOf(style));
  auto crcPair = [this](uint32_t address, unsigned half) {
    return static_cast<uint16_t>(ExtMacRead(address) >> (16 * half));
  };
  for (unsigned s = 0; s < slots.size(); ++s) {
    WakeFrameSlot& slot = slots[s];
    slot.Mask.assign(16, 0);
    const bool windowSlot = (style == 1 || style == 4 || style == 5) ? s < 5 : style == 2;
    if (windowSlot) {
      const WindowSlot& w = style == 2 ? kWindowB[s] : kWindowA[s];
      // Two words shrink the mask to 8 bytes, enough for 64 frame bytes; four words keep it at 16.
      slot.Mask.resize(4 * w.words);
      for (unsigned k = 0; k < w.words; ++k) PutWords(slot.Mask, 4 * k, d.Load(w.reg[k], 4));
      slot.Crc = (style == 2 && s >= 4) ? static_cast<uint16_t>(d.Load(0xCC, 4) >> (16 * (s - 4)))
                                        : static_cast<uint16_t>(d.Load(0xC4 + 2 * s, 2));
    } else if (style == 3 || style == 4) {
      // In style 4 the door's rows begin with slot 5, hence the subtraction: slot 6 reads its mask
      // from row 0x10.
      const uint32_t row = style == 3 ? 0x10 * s : 0x10 * (s - 5);
      for (unsigned k = 0; k < 4; ++k) PutWords(slot.Mask, 4 * k, ExtMacRead(row + 4 * k));
      if (style == 3) {
        slot.Crc = crcPair(0x80 + 4 * (s / 2), s % 2);
      } else {
        slot.Crc = s == 7 ? crcPair(0x84, 0) : crcPair(0x80, s - 5);
      }
    } else if (style == 5) {
      // Five entries per slot, four of mask and one of CRC: slot 6 has its mask in entries 5 to 8
      // and its CRC in entry 9.
      const unsigned entry = 5 * (s - 5);
      for (unsigned k = 0; k < 4; ++k) PutWords(slot.Mask, 4 * k, entries[entry + k]);
      slot.Crc = static_cast<uint16_t>(entries[entry + 4]);
    } else if (style >= 6) {
      // Transposed: byte j of every slot's mask sits in one group of registers.
      for (unsigned j = 0; j < 16; ++j) {
        uint8_t byte = 0;
        if (style == 8 || style == 9) {
          const unsigned g = s / 8, k = s % 8;
          if (style == 8) {
            // Each mask byte has a 32-byte row, with 8 bytes per group of eight slots. Slot 13,
            // mask byte 2 is group 1, position 5: the word at 0x7C4C, bits 8 to 15.
            const uint32_t at = 0x7C00 + 32 * j + 8 * g + (k >= 4 ? 4 : 0);
            const uint32_t word = OcpRead(at) | static_cast<uint32_t>(OcpRead(at + 2)) << 16;
            byte = static_cast<uint8_t>(word >> (8 * (k % 4)));
          } else {
            // Here the mask byte is split into nibbles, the high ones 0x10 further on. Slot 13,
            // mask byte 2 takes bits 20 to 23 of the words at 0x7C44 and 0x7C54.
            const uint32_t at = 0x7C00 + 32 * j + 4 * g;
            const uint32_t lo = OcpRead(at) | static_cast<uint32_t>(OcpRead(at + 2)) << 16;
            const uint32_t hi = OcpRead(at + 0x10) | static_cast<uint32_t>(OcpRead(at + 0x12)) << 16;
            byte = static_cast<uint8_t>(((lo >> (4 * k)) & 0xF) | (((hi >> (4 * k)) & 0xF) << 4));
          }
        } else {
          // Slots 8 to 15 have a second block at 0x480. Slot 9, mask byte 2 is in the word at
          // 0x490, bits 8 to 15.
          const uint32_t base = s < 8 ? 8 * j : 0x480 + 8 * j;
          const unsigned k = s % 8;
          byte = static_cast<uint8_t>(ExtMacRead(base + (k >= 4 ? 4 : 0)) >> (8 * (k % 4)));
        }
        slot.Mask[j] = byte;
      }
      if (s < 8) {
        slot.Crc = crcPair(0x80 + 4 * (s / 2), s % 2);
      } else if (style == 7) {
        // Two CRCs share a word, the even slot in the low half: slot 11 is the upper half of
        // 0x314.
        slot.Crc = crcPair(0x310 + 4 * ((s - 8) / 2), s % 2);
      } else {
        slot.Crc = OcpRead(0xC100 + 2 * (s - 8));
      }
    }
    // An empty mask must not count as a pattern: it selects no bytes, so its CRC would be 0xFFFF
    // for every frame, and a slot holding that CRC would match them all.
    slot.Active = std::any_of(slot.Mask.begin(), slot.Mask.end(), [](uint8_t b) { return b != 0; });
    // One bit per slot, sixteen to a register: slot 20 is bit 4 of 0xC142. A set bit overrides a
    // mask that still has bits in it.
    if (style >= 7 && s < 32 && (OcpRead(0xC140 + 2 * (s / 16)) >> (s % 16)) & 1) {
      slot.Active = false;  // marked free
    }
  }
  return slots;
}

// Six 0xFF bytes, then the station address sixteen times, anywhere in the frame; only while
// the chip's magic-packet switch is on.
bool WakeLogic::MagicPacket(const std::vector<uint8_t>& data) {
  bool on = false;
  if (d.config.MagicPacketStyle == 1) {
    on = (d.Load(kMagicConfigReg, 1) & kMagicConfigBit) != 0;
  } else if (d.config.MagicPacketStyle == 2) {
    on = (ExtMacRead(kMagicExtMacReg) & kMagicExtMacBit) != 0;
  }
  if (!on) return false;
  const uint8_t* station = &d.regs[win::IAAddress];
  const size_t need = 6 + 16 * 6;
  // The pattern is 102 bytes long. Adding to the offset, not subtracting from the size, keeps a
  // shorter frame from wrapping the unsigned arithmetic; such a frame never enters the loop.
  for (size_t at = 0; at + need <= data.size(); ++at) {
    bool match = std::all_of(data.begin() + at, data.begin() + at + 6, [](uint8_t b) { return b == 0xFF; });
    for (size_t r = 0; match && r < 16; ++r) {
      match = std::equal(station, station + 6, data.begin() + at + 6 + 6 * r);
    }
    if (match) return true;
  }
  return false;
}

bool WakeLogic::Inspect(const WireFrame& frame) {
  // The result says whether the wake logic was armed and took the frame, not whether the frame
  // woke the chip: a bad FCS or a frame without a match also returns true.
  if (!armed) return false;
  if (frame.BadFcs) {
    d.Evt("wake: frame with a bad FCS ignored");
    return true;
  }
  if (MagicPacket(frame.Data)) {
    Wake(0x0001, -1, frame.Data);
    return true;
  }
  const std::vector<WakeFrameSlot> slots = Frames();
  for (unsigned s = 0; s < slots.size(); ++s) {
    // Slots are tried in order, so the lowest matching one is reported. Its number goes into the
    // high byte of the info: slot 3 gives 0x0300, while a magic packet gives 0x0001.
    if (slots[s].Active && WakeCrc(frame.Data, slots[s].Mask) == slots[s].Crc) {
      Wake(static_cast<uint16_t>(s << 8), static_cast<int>(s), frame.Data);
      return true;
    }
  }
  d.Evt("wake: frame of " + std::to_string(frame.Data.size()) + " bytes matches no wake frame");
  return true;
}

void WakeLogic::Wake(uint16_t info, int slot, const std::vector<uint8_t>& frame) {
  // Disarming comes with the wake, so later frames and link changes are no longer examined until
  // the logic is armed again.
  armed = false;
  woken = true;
  last = WakeEvent{info, slot, frame, d.Now()};
  // PME_Status is set by any wake; the PME message goes out only with PME_En.
  if (d.pmCap != 0) {
    d.cfg[d.pmCap + 5u] |= 0x80;
    if (d.cfg[d.pmCap + 5u] & 0x01) d.Evt("PME");
  }
  const uint32_t status = ExtMacRead(kCaptureStatus);
  if (d.config.WakeCaptureStyle != 0 && (status & 0x1) && frame.empty()) {
    // No frame woke it (a link change): the reason and no length.
    ExtMacWrite16(kWakeInfo, info);
    // A length below 4 makes Captured() return nothing, so an older frame still in the registers
    // is not taken for this wake's.
    ExtMacWrite16(kWakeLength, 0);
    ExtMacWrite16(kCaptureStatus, static_cast<uint16_t>(status | 0x10));
  } else if (d.config.WakeCaptureStyle != 0 && (status & 0x1)) {
    std::vector<uint8_t> wire = frame;
    const uint32_t fcs = frames::Fcs(frame.data(), frame.size());
    // The FCS is appended low byte first and counts in the length register: a 60-byte frame
    // reports 64.
    for (int b = 0; b < 4; ++b) wire.push_back(static_cast<uint8_t>(fcs >> (8 * b)));
    ExtMacWrite16(kWakeInfo, info);
    ExtMacWrite16(kWakeLength, static_cast<uint16_t>(std::min<size_t>(wire.size(), 0xFFFF)));
    if (d.config.WakeCaptureStyle == 1) {
      const size_t saved = std::min<size_t>(wire.size(), kCaptureBytes);
      ExtMacWrite16(kSavedLength, static_cast<uint16_t>(saved));
      // All 128 bytes are written, with zeros after the saved part, so nothing of an earlier,
      // longer capture remains.
      for (uint32_t k = 0; k < kCaptureBytes; k += 4) {
        uint32_t word = 0;
        for (uint32_t b = 0; b < 4; ++b) {
          if (k + b < saved) word |= static_cast<uint32_t>(wire[k + b]) << (8 * b);
        }
        ExtMacWrite32(kCaptureFrame + k, word);
      }
    } else {
      ExtMacWrite16(kCaptureStart, kCaptureOffset);
      const uint32_t base = d.config.WakeCaptureOcpBase + kCaptureOffset;
      for (size_t k = 0; k < wire.size(); k += 2) {
        // An odd last byte is stored in the low half with zero above it.
        const uint16_t word = static_cast<uint16_t>(wire[k] | (k + 1 < wire.size() ? wire[k + 1] << 8 : 0));
        OcpWrite(static_cast<uint32_t>(base + k), word);
      }
    }
    // The captured flag goes in last, after reason, length and data, and the other status bits
    // keep the values read at the start.
    ExtMacWrite16(kCaptureStatus, static_cast<uint16_t>(status | 0x10));
  }
  char text[48];
  if (slot >= 0) {
    std::snprintf(text, sizeof text, "wake: pattern slot %d", slot);
  } else {
    std::snprintf(text, sizeof text, "wake: info 0x%04x", info);
  }
  d.Evt(text);
  // The sink runs after the state and the capture registers are complete, so it can already read
  // them.
  if (sink) sink(last);
}

void WakeLogic::LinkChanged(bool up) {
  const uint8_t style = d.config.LinkWakeStyle;
  if (!armed || style < 2 || style > 4) return;
  const uint16_t ocp = OcpRead(kLinkWakeOcp);
  // This switch governs both directions. A link loss needs nothing more; a link that comes up must
  // pass the tests below as well.
  if (!(ocp & kLinkWakeOn)) return;
  if (up) {
    const LinkWakeSetting& s = kLinkWakeSetting[style];
    // With style 4, 0x0013 passes: both Set bits are 1 and no Clear bit is. 0x0017 fails, because
    // bit 2 belongs to the Clear mask 0x002C.
    if (!(d.Load(kLinkUpWakeReg, 1) & kLinkUpWakeBit) || (ocp & s.Set) != s.Set || (ocp & s.Clear) != 0) {
      return;
    }
  }
  d.Evt(up ? "wake: link up" : "wake: link down");
  // The empty frame makes Wake() record the reason with a length of zero.
  Wake(kWakeInfoLinkChange, -1, {});
}

std::vector<uint8_t> WakeLogic::Captured() {
  if (!(ExtMacRead(kCaptureStatus) & 0x10)) return {};
  const uint32_t length = ExtMacRead(kWakeLength) & 0xFFFF;
  // The length includes the 4-byte FCS, which is not returned. This check also keeps length - 4
  // from wrapping below.
  if (length < 4) return {};
  std::vector<uint8_t> out;
  if (d.config.WakeCaptureStyle == 1) {
    const uint32_t saved = std::min<uint32_t>(ExtMacRead(kSavedLength) & 0xFFFF, kCaptureBytes);
    // Both limits matter: a 200-byte frame yields the 128 saved bytes, while a 126-byte frame has
    // 128 saved but yields 126, because the last two belong to the FCS.
    for (uint32_t k = 0; k < saved && k < length - 4; ++k) {
      out.push_back(static_cast<uint8_t>(ExtMacRead(kCaptureFrame + (k & ~3u)) >> (8 * (k % 4))));
    }
  } else if (d.config.WakeCaptureStyle == 2) {
    const uint32_t base = d.config.WakeCaptureOcpBase + (ExtMacRead(kCaptureStart) & 0xFFFF);
    for (uint32_t k = 0; k < length - 4; ++k) {
      out.push_back(static_cast<uint8_t>(OcpRead(base + (k & ~1u)) >> (8 * (k % 2))));
    }
  }
  return out;
}

// --- Device ----------------------------------------------------------------------------------

void Device::SetWakeArmed(bool armed) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  // Arming leaves the record of the previous wake in place, so LastWake() goes on returning it
  // until the next one.
  impl_->wake->armed = armed;
  impl_->Evt(armed ? "wake armed" : "wake disarmed");
}

bool Device::Sleeping() const {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  return impl_->wake->armed;
}

void Device::Wake(uint16_t info, const std::vector<uint8_t>& frame) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  // This wakes without asking whether the logic is armed; slot -1 marks a wake that came from no
  // pattern. The mutex is recursive, so a sink called from here may use the device on the same
  // thread.
  impl_->wake->Wake(info, -1, frame);
}

void Device::SetWakeSink(std::function<void(const WakeEvent&)> sink) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  impl_->wake->sink = std::move(sink);
}

bool Device::LastWake(WakeEvent* event) const {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  // Before the first wake the caller's event is left untouched.
  if (!impl_->wake->woken) return false;
  *event = impl_->wake->last;
  return true;
}

std::vector<WakeFrameSlot> Device::WakeFrames() {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  return impl_->wake->Frames();
}

std::vector<uint8_t> Device::CapturedWakePacket() {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  return impl_->wake->Captured();
}

}  // namespace qxe::sim
