// MAC OCP registers and the clause-22 management interface bit-banged through four of them.
#include <cstdio>

#include "qxe_spaces.h"

namespace qxe::sim {

namespace {

constexpr uint32_t kPinDataIn = 0xDC04;
constexpr uint32_t kPinMode = 0xDC06;
constexpr uint32_t kPinClock = 0xDC08;
constexpr uint32_t kPinDataOut = 0xDC0A;
constexpr uint16_t kDataOutput = 0x0040;
constexpr uint16_t kDataInBit = 0x0040;
constexpr uint16_t kClockBits = 0x0F00;
constexpr uint16_t kDataBits = 0x000F;

// Clause-22 frame lengths.
constexpr unsigned kOpcodeBits = 2;
constexpr unsigned kAddressBits = 5;
constexpr unsigned kDataBitsPerFrame = 16;

}  // namespace

MacOcpModel::MacOcpModel(std::shared_ptr<PhyModel> phy, Trace* trace, Device* device)
    : phy_(std::move(phy)), trace_(trace), device_(device) {}

uint16_t MacOcpModel::Get(uint32_t address) const {
  auto it = cells_.find(address & 0xFFFE);
  return it == cells_.end() ? 0 : it->second;
}

void MacOcpModel::Set(uint32_t address, uint16_t value) {
  cells_[address & 0xFFFE] = value;
  powerOn_[address & 0xFFFE] = value;
}

void MacOcpModel::ConfigLost() {
  cells_ = powerOn_;
  clock_ = false;
  frame_ = MdioFrame{};
  state_ = Mdio::Idle;
  bits_ = 0;
  shift_ = 0;
  ones_ = 0;
  edges_ = 0;
  phyDriving_ = false;
}

// The management data line: what the driver drives when its pin is an output, what the PHY
// drives during a read's data phase, else the pull-up.
bool MacOcpModel::DataLine() const {
  if (Get(kPinMode) & kDataOutput) {
    return (Get(kPinDataOut) & kDataBits) == kDataBits;
  }
  return phyDriving_ ? phyBit_ : true;
}

uint32_t MacOcpModel::Read(const IndirectAccess& access) {
  uint16_t value = Get(access.Address);
  if ((access.Address & 0xFFFE) == kPinDataIn) {
    value = static_cast<uint16_t>(DataLine() ? (value | kDataInBit) : (value & ~kDataInBit));
  }
  return value;
}

void MacOcpModel::Write(const IndirectAccess& access) {
  const uint32_t address = access.Address & 0xFFFE;
  const uint16_t value = static_cast<uint16_t>(access.Data);
  cells_[address] = value;
  if (observer_ != nullptr) {
    observer_->OnWrite(address, value);
  }
  if (address == kPinClock) {
    // Bits 8-11 all ones drive the clock high, all zeros low; a mixed value leaves it.
    const uint16_t level = value & kClockBits;
    const bool high = level == kClockBits ? true : (level == 0 ? false : clock_);
    if (high && !clock_) {
      clock_ = true;
      ClockRisingEdge();
    }
    clock_ = high;
  }
}

std::string MacOcpModel::TraceToken(const IndirectAccess&) const { return "OCP.MAC"; }

void MacOcpModel::EndFrame() {
  frames_.push_back(frame_);
  if (trace_ != nullptr && device_ != nullptr && frame_.PhyAddress == 0) {
    char space[16];
    std::snprintf(space, sizeof space, "PHY.%04x", static_cast<unsigned>(phy_->Page()));
    trace_->Access(device_->Now(), device_->Index(), space, !frame_.Read, 16, frame_.Register,
                   frame_.Data);
  }
  frame_ = MdioFrame{};
  state_ = Mdio::Idle;
  ones_ = 0;
  edges_ = 0;
  phyDriving_ = false;
}

// One rising edge of the management clock: the PHY samples the line, or moves its output.
void MacOcpModel::ClockRisingEdge() {
  const bool bit = DataLine();
  ++edges_;
  switch (state_) {
    case Mdio::Idle:
      if (bit) {
        ++ones_;
      } else {
        state_ = Mdio::Start;
      }
      break;
    case Mdio::Start:
      // The second start bit; further zeros keep the PHY waiting for it.
      if (bit) {
        frame_.PreambleBits = ones_;
        state_ = Mdio::Opcode;
        bits_ = 0;
        shift_ = 0;
      }
      break;
    case Mdio::Opcode:
      shift_ = shift_ << 1 | bit;
      if (++bits_ == kOpcodeBits) {
        if (shift_ != 0x2 && shift_ != 0x1) {
          ones_ = shift_ == 0x3 ? 2 : 0;  // not a frame: keep counting idle ones
          state_ = Mdio::Idle;
          edges_ = 0;
          break;
        }
        frame_.Read = shift_ == 0x2;
        state_ = Mdio::PhyAddress;
        bits_ = 0;
        shift_ = 0;
      }
      break;
    case Mdio::PhyAddress:
      shift_ = shift_ << 1 | bit;
      if (++bits_ == kAddressBits) {
        frame_.PhyAddress = static_cast<uint8_t>(shift_);
        state_ = Mdio::Register;
        bits_ = 0;
        shift_ = 0;
      }
      break;
    case Mdio::Register:
      shift_ = shift_ << 1 | bit;
      if (++bits_ == kAddressBits) {
        frame_.Register = static_cast<uint8_t>(shift_);
        frame_.EdgesBeforeTurnaround = edges_;
        bits_ = 0;
        shift_ = 0;
        if (frame_.Read) {
          // Only the PHY at address 0 answers; the others leave the line to the pull-up.
          readValue_ = frame_.PhyAddress == 0 ? phy_->ReadRegister(frame_.Register) : 0xFFFF;
          frame_.Data = readValue_;
          state_ = Mdio::ReadData;
        } else {
          state_ = Mdio::WriteTurnaround;
        }
      }
      break;
    case Mdio::ReadData:
      // Edge 1 is the turnaround: the PHY drives 0. Edges 2-17 put data bits 15..0 on the
      // line; edge 18 releases it.
      ++bits_;
      if (bits_ == 1) {
        phyDriving_ = frame_.PhyAddress == 0;
        phyBit_ = false;
      } else if (bits_ <= 1 + kDataBitsPerFrame) {
        phyBit_ = ((readValue_ >> (kDataBitsPerFrame + 1 - bits_)) & 1) != 0;
      } else {
        EndFrame();
      }
      break;
    case Mdio::WriteTurnaround:
      if (++bits_ == 2) {
        state_ = Mdio::WriteData;
        bits_ = 0;
        shift_ = 0;
      }
      break;
    case Mdio::WriteData:
      shift_ = shift_ << 1 | bit;
      if (++bits_ == kDataBitsPerFrame) {
        frame_.Data = static_cast<uint16_t>(shift_);
        if (frame_.PhyAddress == 0) {
          phy_->WriteRegister(frame_.Register, frame_.Data);
        }
        EndFrame();
      }
      break;
  }
}

}  // namespace qxe::sim
