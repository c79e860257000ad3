// The two EEPROM parts as register hooks (private to sim/spaces).
#pragma once

#include <vector>

#include "qxe_spaces.h"

namespace qxe::sim {

// 93C46/56/66 on EepromCommandReg: active while bits 7-6 are 10b (programming mode); bit 3
// chip select, bit 2 clock, bit 1 data into the part, bit 0 data out of the part.
class MicrowireEeprom : public EepromModel, public RegisterHook {
 public:
  MicrowireEeprom(Device& device, Trace* trace, EepromKind kind,
                  const std::vector<uint16_t>& words, uint32_t cycleUs);

  // Past the end, reads give 0xFFFF and SetWord does nothing. Neither is traced or counted in
  // writes_.
  uint16_t Word(uint32_t index) const override;
  void SetWord(uint32_t index, uint16_t value) override;
  uint32_t Words() const override { return static_cast<uint32_t>(words_.size()); }
  void SetWriteCycleUs(uint32_t us) override { cycleUs_ = us; }
  void SetNeverReady(bool never) override { neverReady_ = never; }
  unsigned Writes() const override { return writes_; }

  void OnRead(Device& device, uint32_t offset, unsigned bytes, uint32_t& value) override;
  void OnWrite(Device& device, uint32_t offset, unsigned bytes, uint32_t written,
               uint32_t previous) override;

 private:
  enum class State { WaitStart, Opcode, Address, ReadData, WriteData, Done };
  // A fully clocked command waits here until chip select falls; Deselect then carries it out, or
  // drops it if writes are disabled.
  enum class Pending { None, Erase, Write };
  void RisingEdge(bool bit);
  void AddressComplete(uint32_t address);
  void Deselect();
  bool Ready() const;
  void Emit(bool write, uint32_t address, uint16_t value);

  Device& device_;
  Trace* trace_;
  std::vector<uint16_t> words_;
  // Clocked address bits can exceed what the array needs: with 128 words and 8 bits, address 0x85
  // is masked to word 5.
  unsigned addressBits_ = 6;
  uint32_t cycleUs_;
  bool neverReady_ = false;
  unsigned writes_ = 0;

  bool selected_ = false;
  bool clock_ = false;
  State state_ = State::WaitStart;
  unsigned bits_ = 0;
  uint32_t shift_ = 0;
  uint32_t opcode_ = 0;
  uint32_t address_ = 0;
  uint16_t data_ = 0;
  uint16_t readWord_ = 0;
  // Bits of readWord_ already put out; at 16 the next clock edge loads the following word,
  // wrapping to word 0 at the end.
  unsigned outIndex_ = 0;
  bool outBit_ = true;
  // Outlasts deselection, so one enable command covers later writes until a disable command.
  bool writeEnabled_ = false;
  Pending pending_ = Pending::None;
  // Must survive Deselect, because the busy status appears only when the part is selected again.
  bool programStarted_ = false;
  bool statusShown_ = false;
  uint64_t busyUntil_ = 0;
};

// 24C16 on I2cEepromReg: bit 7 SCL, bit 6 SDA level and bit 5 SDA drive (driver side), bit 4
// the SDA line as read, bit 3 interface enable. Device address 1010bbb, bbb = address bits
// 10-8; 16-byte pages.
class TwoWireEeprom : public EepromModel, public RegisterHook {
 public:
  TwoWireEeprom(Device& device, Trace* trace, const std::vector<uint16_t>& words,
                uint32_t cycleUs);

  uint16_t Word(uint32_t index) const override;
  void SetWord(uint32_t index, uint16_t value) override;
  uint32_t Words() const override { return static_cast<uint32_t>(bytes_.size() / 2); }
  void SetWriteCycleUs(uint32_t us) override { cycleUs_ = us; }
  void SetNeverReady(bool never) override { neverReady_ = never; }
  void SetNoAcknowledge(bool never) override { noAck_ = never; }
  unsigned Writes() const override { return writes_; }

  void OnRead(Device& device, uint32_t offset, unsigned bytes, uint32_t& value) override;
  void OnWrite(Device& device, uint32_t offset, unsigned bytes, uint32_t written,
               uint32_t previous) override;

 private:
  enum class State { Idle, DeviceAddress, WordAddress, WriteData, AckOut, ReadData, AckIn };
  bool Line(uint8_t pins) const;
  bool Busy() const;
  void Start();
  void Stop();
  // The address wraps within 16 bytes: three bytes from 0x1E land at 0x1E, 0x1F and 0x10.
  void Commit();
  void Rising(bool sda);
  // Acts on what Rising counted, so the part changes SDA only while SCL is low and never fakes a
  // start or stop.
  void Falling();
  void AcknowledgeThen(State next);
  void LoadReadByte();
  void Emit(bool write, uint32_t address, uint8_t value);

  Device& device_;
  Trace* trace_;
  std::vector<uint8_t> bytes_;
  uint32_t cycleUs_;
  bool neverReady_ = false;
  bool noAck_ = false;
  unsigned writes_ = 0;
  uint64_t busyUntil_ = 0;

  bool scl_ = true;
  // Line level after the part has reacted to the last write, so its own change of SDA isn't taken
  // for the driver's.
  bool sda_ = true;
  State state_ = State::Idle;
  State afterAck_ = State::Idle;
  unsigned bits_ = 0;
  uint32_t shift_ = 0;
  // Device address 0xA6 gives block 3; with word address 0x12 the pointer becomes 0x312.
  uint32_t block_ = 0;
  bool reading_ = false;
  // Kept across a repeated start, which lets a write of the address alone set up a read.
  uint32_t pointer_ = 0;
  uint32_t pendingAddress_ = 0;
  std::vector<uint8_t> pendingBytes_;
  bool slaveDriving_ = false;
  bool slaveBit_ = true;
  bool masterAck_ = false;
  uint8_t readByte_ = 0xFF;
};

}  // namespace qxe::sim
