// The eFuse array: bytes for command style 1, 17-bit code words of 16-bit words for styles 2
// and 3 (a 0 bit inserted at a position that depends on the word address).
#include <algorithm>

#include "qxe_spaces.h"

namespace qxe::sim {

namespace {

constexpr size_t kEfuseBytes = 2048;  // the largest array a command can address

uint32_t CodeBit(uint32_t wordAddress) {
  const uint32_t k = wordAddress & 31;
  return k < 16 ? (k & 15) : 16 - (k & 15);
}

}  // namespace

EfuseModel::EfuseModel(uint8_t style, std::vector<uint8_t> bytes)
    : style_(style), bytes_(kEfuseBytes, 0xFF) {
  std::copy_n(bytes.begin(), std::min(bytes.size(), bytes_.size()), bytes_.begin());
}

uint32_t EfuseModel::Encode(uint32_t wordAddress, uint16_t word) {
  const uint32_t p = CodeBit(wordAddress);
  const uint32_t low = word & ((1u << p) - 1);
  return low | (static_cast<uint32_t>(word) >> p) << (p + 1);
}

uint16_t EfuseModel::Decode(uint32_t wordAddress, uint32_t code) {
  const uint32_t p = CodeBit(wordAddress);
  const uint32_t low = code & ((1u << p) - 1);
  return static_cast<uint16_t>(low | (code >> (p + 1)) << p);
}

uint8_t EfuseModel::Byte(uint32_t address) const {
  return address < bytes_.size() ? bytes_[address] : 0xFF;
}

void EfuseModel::SetByte(uint32_t address, uint8_t value) {
  if (address < bytes_.size()) {
    bytes_[address] = value;
  }
}

uint32_t EfuseModel::Read(const IndirectAccess& access) {
  if (style_ == 1) {
    return Byte(access.Address);
  }
  const uint32_t address = access.Address & ~1u;
  const uint16_t word = static_cast<uint16_t>(Byte(address) | Byte(address + 1) << 8);
  return Encode(address / 2, word);
}

// Burning only clears bits: a 1 in the written data leaves the fuse as it is.
void EfuseModel::Write(const IndirectAccess& access) {
  if (style_ == 1) {
    if (access.Address < bytes_.size()) {
      bytes_[access.Address] &= static_cast<uint8_t>(access.Data);
    }
    return;
  }
  const uint32_t address = access.Address & ~1u;
  const uint16_t word = Decode(address / 2, access.Data);
  if (address + 1 < bytes_.size()) {
    bytes_[address] &= static_cast<uint8_t>(word);
    bytes_[address + 1] &= static_cast<uint8_t>(word >> 8);
  }
}

std::string EfuseModel::TraceToken(const IndirectAccess&) const { return "EFUSE"; }

}  // namespace qxe::sim
