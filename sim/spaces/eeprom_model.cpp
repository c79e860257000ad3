// Serial EEPROMs driven through pin registers: a Microwire 93Cx6 part on EepromCommandReg
// (window offset 0x50, also I/O port base + 0x50) and a two-wire 24C16 part on I2cEepromReg
// (window offset 0xD2).
#include <algorithm>

#include "eeprom_models.h"

namespace qxe::sim {

namespace {

// EepromCommandReg pins.
constexpr uint8_t kMwDataIn = 0x01;   // driven by the part
constexpr uint8_t kMwDataOut = 0x02;
constexpr uint8_t kMwClock = 0x04;
constexpr uint8_t kMwSelect = 0x08;
constexpr uint8_t kModeMask = 0xC0;
constexpr uint8_t kModeProgram = 0x80;

// I2cEepromReg pins.
constexpr uint8_t kScl = 0x80;
constexpr uint8_t kSdaLevel = 0x40;
constexpr uint8_t kSdaDrive = 0x20;
constexpr uint8_t kSdaIn = 0x10;
constexpr uint8_t kI2cEnable = 0x08;

constexpr uint32_t kTwoWireBytes = 2048;
constexpr uint32_t kTwoWirePage = 16;

}  // namespace

// --- Microwire -------------------------------------------------------------------------------

MicrowireEeprom::MicrowireEeprom(Device& device, Trace* trace, EepromKind kind,
                                 const std::vector<uint16_t>& words, uint32_t cycleUs)
    : device_(device), trace_(trace), cycleUs_(cycleUs) {
  switch (kind) {
    case EepromKind::Microwire93C46: words_.assign(64, 0xFFFF); addressBits_ = 6; break;
    case EepromKind::Microwire93C56: words_.assign(128, 0xFFFF); addressBits_ = 8; break;
    default: words_.assign(256, 0xFFFF); addressBits_ = 8; break;
  }
  std::copy_n(words.begin(), std::min(words.size(), words_.size()), words_.begin());
}

uint16_t MicrowireEeprom::Word(uint32_t index) const {
  return index < words_.size() ? words_[index] : 0xFFFF;
}

void MicrowireEeprom::SetWord(uint32_t index, uint16_t value) {
  if (index < words_.size()) {
    words_[index] = value;
  }
}

bool MicrowireEeprom::Ready() const { return !neverReady_ && device_.Now() >= busyUntil_; }

void MicrowireEeprom::Emit(bool write, uint32_t address, uint16_t value) {
  if (trace_ != nullptr) {
    trace_->Access(device_.Now(), device_.Index(), "EEPROM", write, 16, address, value);
  }
}

void MicrowireEeprom::OnRead(Device&, uint32_t offset, unsigned bytes, uint32_t& value) {
  (void)offset, (void)bytes;
  // The data-out pin of the part counts only while it is selected: the shifted data bit, the
  // ready status after a program command, else pulled up.
  if (!selected_) {
    return;
  }
  bool out = true;
  if (state_ == State::ReadData) {
    out = outBit_;
  } else if (statusShown_) {
    out = Ready();
  }
  value = out ? (value | kMwDataIn) : (value & ~static_cast<uint32_t>(kMwDataIn));
}

void MicrowireEeprom::OnWrite(Device& device, uint32_t, unsigned, uint32_t, uint32_t) {
  const uint8_t pins = static_cast<uint8_t>(device.PeekReg(0x50, 1));
  const bool active = (pins & kModeMask) == kModeProgram;
  const bool select = active && (pins & kMwSelect) != 0;
  const bool clock = active && (pins & kMwClock) != 0;
  const bool data = (pins & kMwDataOut) != 0;

  if (selected_ && !select) {
    Deselect();
  } else if (!selected_ && select) {
    selected_ = true;
    // After a program command the part shows busy/ready on its data pin while selected.
    statusShown_ = programStarted_;
    state_ = State::WaitStart;
  }
  if (select && clock && !clock_) {
    RisingEdge(data);
  }
  clock_ = clock;
}

void MicrowireEeprom::Deselect() {
  selected_ = false;
  statusShown_ = false;
  // A complete erase or write command starts its program cycle when chip select falls.
  if ((pending_ == Pending::Erase || pending_ == Pending::Write) && writeEnabled_) {
    const uint16_t value = pending_ == Pending::Erase ? 0xFFFF : data_;
    SetWord(address_, value);
    ++writes_;
    Emit(true, address_, value);
    busyUntil_ = device_.Now() + cycleUs_;
    programStarted_ = true;
  }
  pending_ = Pending::None;
  state_ = State::WaitStart;
}

void MicrowireEeprom::RisingEdge(bool bit) {
  switch (state_) {
    case State::WaitStart:
      if (bit) {
        // A start bit ends the status display of the last program cycle.
        statusShown_ = false;
        programStarted_ = false;
        state_ = State::Opcode;
        bits_ = 0;
        shift_ = 0;
      }
      break;
    case State::Opcode:
      shift_ = shift_ << 1 | bit;
      if (++bits_ == 2) {
        opcode_ = shift_;
        state_ = State::Address;
        bits_ = 0;
        shift_ = 0;
      }
      break;
    case State::Address:
      shift_ = shift_ << 1 | bit;
      if (++bits_ == addressBits_) {
        AddressComplete(shift_);
      }
      break;
    case State::ReadData:
      // Each edge puts the next bit out, most significant first; after the last bit of a word
      // the part goes on with the next word.
      if (outIndex_ == 16) {
        address_ = (address_ + 1) % words_.size();
        readWord_ = Word(address_);
        Emit(false, address_, readWord_);
        outIndex_ = 0;
      }
      outBit_ = ((readWord_ >> (15 - outIndex_)) & 1) != 0;
      ++outIndex_;
      break;
    case State::WriteData:
      shift_ = shift_ << 1 | bit;
      if (++bits_ == 16) {
        data_ = static_cast<uint16_t>(shift_);
        pending_ = Pending::Write;
        state_ = State::Done;
      }
      break;
    case State::Done:
      break;
  }
}

void MicrowireEeprom::AddressComplete(uint32_t address) {
  const uint32_t mask = static_cast<uint32_t>(words_.size() - 1);
  bits_ = 0;
  shift_ = 0;
  switch (opcode_) {
    case 0x2:  // READ: a dummy 0, then the data
      address_ = address & mask;
      readWord_ = Word(address_);
      Emit(false, address_, readWord_);
      outBit_ = false;
      outIndex_ = 0;
      state_ = State::ReadData;
      break;
    case 0x1:  // WRITE: 16 data bits follow
      address_ = address & mask;
      state_ = State::WriteData;
      break;
    case 0x3:  // ERASE
      address_ = address & mask;
      pending_ = Pending::Erase;
      state_ = State::Done;
      break;
    default: {  // 00: the two top address bits select the command
      const uint32_t sub = (address >> (addressBits_ - 2)) & 3;
      if (sub == 0x3) {
        writeEnabled_ = true;
      } else if (sub == 0x0) {
        writeEnabled_ = false;
      }
      state_ = State::Done;
      break;
    }
  }
}

// --- two-wire --------------------------------------------------------------------------------

TwoWireEeprom::TwoWireEeprom(Device& device, Trace* trace, const std::vector<uint16_t>& words,
                             uint32_t cycleUs)
    : device_(device), trace_(trace), bytes_(kTwoWireBytes, 0xFF), cycleUs_(cycleUs) {
  for (size_t i = 0; i < words.size() && 2 * i + 1 < bytes_.size(); ++i) {
    bytes_[2 * i] = static_cast<uint8_t>(words[i]);
    bytes_[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
  }
}

uint16_t TwoWireEeprom::Word(uint32_t index) const {
  if (2 * index + 1 >= bytes_.size()) {
    return 0xFFFF;
  }
  return static_cast<uint16_t>(bytes_[2 * index] | bytes_[2 * index + 1] << 8);
}

void TwoWireEeprom::SetWord(uint32_t index, uint16_t value) {
  if (2 * index + 1 < bytes_.size()) {
    bytes_[2 * index] = static_cast<uint8_t>(value);
    bytes_[2 * index + 1] = static_cast<uint8_t>(value >> 8);
  }
}

void TwoWireEeprom::Emit(bool write, uint32_t address, uint8_t value) {
  if (trace_ != nullptr) {
    trace_->Access(device_.Now(), device_.Index(), "EEPROM", write, 8, address, value);
  }
}

bool TwoWireEeprom::Busy() const { return neverReady_ || device_.Now() < busyUntil_; }

// The SDA line: wired AND of the driver (when it drives) and the part (when it pulls low).
bool TwoWireEeprom::Line(uint8_t pins) const {
  const bool driver = (pins & kSdaDrive) ? (pins & kSdaLevel) != 0 : true;
  return driver && !(slaveDriving_ && !slaveBit_);
}

void TwoWireEeprom::OnRead(Device& device, uint32_t offset, unsigned bytes, uint32_t& value) {
  (void)offset, (void)bytes;
  const uint8_t pins = static_cast<uint8_t>(device.PeekReg(0xD2, 1));
  const bool line = (pins & kI2cEnable) ? Line(pins) : true;
  value = line ? (value | kSdaIn) : (value & ~static_cast<uint32_t>(kSdaIn));
}

void TwoWireEeprom::OnWrite(Device& device, uint32_t, unsigned, uint32_t, uint32_t) {
  const uint8_t pins = static_cast<uint8_t>(device.PeekReg(0xD2, 1));
  if (!(pins & kI2cEnable)) {
    // Interface off: the bus is idle, and a write without its stop is abandoned.
    pendingBytes_.clear();
    scl_ = true;
    sda_ = true;
    state_ = State::Idle;
    slaveDriving_ = false;
    return;
  }
  const bool scl = (pins & kScl) != 0;
  const bool sda = Line(pins);
  if (scl && scl_ && sda != sda_) {
    if (!sda) {
      Start();
    } else {
      Stop();
    }
  } else if (scl && !scl_) {
    Rising(sda);
  } else if (!scl && scl_) {
    Falling();
  }
  scl_ = scl;
  sda_ = Line(pins);
}

// Only the stop starts a write cycle: data bytes followed by a (repeated) start are dropped.
void TwoWireEeprom::Start() {
  state_ = State::DeviceAddress;
  bits_ = 0;
  shift_ = 0;
  slaveDriving_ = false;
  pendingBytes_.clear();
}

void TwoWireEeprom::Stop() {
  state_ = State::Idle;
  slaveDriving_ = false;
  Commit();
}

// Written bytes reach the array at the stop and start the write cycle.
void TwoWireEeprom::Commit() {
  if (pendingBytes_.empty()) {
    return;
  }
  const uint32_t page = pendingAddress_ & ~(kTwoWirePage - 1);
  uint32_t offset = pendingAddress_ & (kTwoWirePage - 1);
  for (uint8_t byte : pendingBytes_) {
    const uint32_t address = page + offset;
    bytes_[address] = byte;
    ++writes_;
    Emit(true, address, byte);
    offset = (offset + 1) % kTwoWirePage;  // a page write wraps within its page
  }
  pendingBytes_.clear();
  busyUntil_ = device_.Now() + cycleUs_;
}

void TwoWireEeprom::Rising(bool sda) {
  switch (state_) {
    case State::DeviceAddress:
    case State::WordAddress:
    case State::WriteData:
      shift_ = shift_ << 1 | sda;
      ++bits_;
      break;
    case State::AckOut:
      break;
    case State::ReadData:
      ++bits_;
      break;
    case State::AckIn:
      // The driver's acknowledge: 0 asks for the next byte, 1 ends the read.
      masterAck_ = !sda;
      break;
    case State::Idle:
      break;
  }
}

void TwoWireEeprom::Falling() {
  switch (state_) {
    case State::DeviceAddress:
      if (bits_ == 8) {
        const uint8_t address = static_cast<uint8_t>(shift_);
        bits_ = 0;
        if ((address & 0xF0) != 0xA0 || Busy() || noAck_) {
          state_ = State::Idle;  // not addressed, or busy with a write cycle: no acknowledge
          break;
        }
        block_ = (address >> 1) & 7;
        reading_ = (address & 1) != 0;
        AcknowledgeThen(reading_ ? State::ReadData : State::WordAddress);
      }
      break;
    case State::WordAddress:
      if (bits_ == 8) {
        pointer_ = block_ << 8 | (shift_ & 0xFF);
        pendingAddress_ = pointer_;
        AcknowledgeThen(State::WriteData);
      }
      break;
    case State::WriteData:
      if (bits_ == 8) {
        pendingBytes_.push_back(static_cast<uint8_t>(shift_));
        AcknowledgeThen(State::WriteData);
      }
      break;
    case State::AckOut:
      // The acknowledge clock is over.
      slaveDriving_ = false;
      state_ = afterAck_;
      bits_ = 0;
      shift_ = 0;
      if (state_ == State::ReadData) {
        LoadReadByte();
      }
      break;
    case State::ReadData:
      if (bits_ == 8) {
        slaveDriving_ = false;
        masterAck_ = false;
        state_ = State::AckIn;
      } else {
        slaveBit_ = ((readByte_ >> (7 - bits_)) & 1) != 0;
      }
      break;
    case State::AckIn:
      if (masterAck_) {
        pointer_ = (pointer_ + 1) % kTwoWireBytes;
        state_ = State::ReadData;
        bits_ = 0;
        LoadReadByte();
      } else {
        state_ = State::Idle;
      }
      break;
    case State::Idle:
      break;
  }
}

// Pulls SDA low for the acknowledge clock; the next falling edge moves on to `next`.
void TwoWireEeprom::AcknowledgeThen(State next) {
  bits_ = 0;
  shift_ = 0;
  slaveDriving_ = true;
  slaveBit_ = false;
  afterAck_ = next;
  state_ = State::AckOut;
}

void TwoWireEeprom::LoadReadByte() {
  readByte_ = bytes_[pointer_ % kTwoWireBytes];
  Emit(false, pointer_, readByte_);
  slaveDriving_ = true;
  slaveBit_ = (readByte_ & 0x80) != 0;
}

}  // namespace qxe::sim
