// The backing-store spaces every door starts with.
#include <cstdio>

#include "device_impl.h"

namespace qxe::sim {

// --- PlainSpace ------------------------------------------------------------------------------

PlainSpace::PlainSpace(std::string token, uint32_t fill) : token_(std::move(token)), fill_(fill) {}

// The selector sits above the 32-bit address, so one address under two selectors names two cells:
// selector 2 with address 0x10 gives key 0x200000010.
uint64_t PlainSpace::Key(uint32_t address, uint8_t selector) {
  return (static_cast<uint64_t>(selector) << 32) | address;
}

uint32_t PlainSpace::Get(uint32_t address, uint8_t selector) const {
  auto it = cells_.find(Key(address, selector));
  // A cell nobody wrote reads as the fill value, and the lookup does not create it.
  return it == cells_.end() ? fill_ : it->second;
}

void PlainSpace::Set(uint32_t address, uint32_t value, uint8_t selector) {
  cells_[Key(address, selector)] = value;
  // Set also changes the power-on image, so the value survives ConfigLost, while Write changes the
  // live cell alone.
  powerOn_[Key(address, selector)] = value;
}

uint32_t PlainSpace::Read(const IndirectAccess& access) {
  return Get(access.Address, access.Function);
}

void PlainSpace::Write(const IndirectAccess& access) {
  const uint32_t mask = LaneMask(access.ByteEnables);
  const uint32_t old = Get(access.Address, access.Function);
  // Disabled byte lanes keep what the cell held, or the fill value if it was never written. Old
  // 0x11223344, mask 0x0000FFFF and data 0xAABBCCDD store 0x1122CCDD.
  cells_[Key(access.Address, access.Function)] = (old & ~mask) | (access.Data & mask);
}

std::string PlainSpace::TraceToken(const IndirectAccess&) const { return token_; }

void PlainSpace::ConfigLost() {
  // Without the flag the contents outlive the loss. With it the whole map is replaced, so a cell
  // that only Write ever touched reads as the fill value again.
  if (resetsWithFunction_) {
    cells_ = powerOn_;
  }
}

// --- PhySpace --------------------------------------------------------------------------------

namespace {
constexpr uint8_t kPhyPageSelect = 31;
}

uint32_t PhySpace::Read(const IndirectAccess& access) {
  const uint8_t reg = static_cast<uint8_t>(access.Address);
  // Register 31 answers on every page with the page number itself; any other register is looked up
  // in the page selected by an earlier write.
  return reg == kPhyPageSelect ? page_ : Get(page_, reg);
}

void PhySpace::Write(const IndirectAccess& access) {
  const uint8_t reg = static_cast<uint8_t>(access.Address);
  if (reg == kPhyPageSelect) {
    page_ = static_cast<uint16_t>(access.Data);
  } else {
    Set(page_, reg, static_cast<uint16_t>(access.Data));
  }
}

std::string PhySpace::TraceToken(const IndirectAccess&) const {
  char token[16];
  std::snprintf(token, sizeof token, "PHY.%04x", static_cast<unsigned>(page_));
  return token;
}

uint16_t PhySpace::Page() const { return page_; }

uint16_t PhySpace::Get(uint16_t page, uint8_t reg) const {
  if (reg == kPhyPageSelect) {
    return page_;
  }
  // The register is 8 bits wide and fills the low byte, so pages cannot overlap: page 0x0A43,
  // register 0x10 is stored at 0x0A4310.
  return static_cast<uint16_t>(store_.Get((static_cast<uint32_t>(page) << 8) | reg));
}

void PhySpace::Set(uint16_t page, uint8_t reg, uint16_t value) {
  // For the page-select register the page argument is ignored and the space's current page
  // changes, which redirects later Read and Write calls.
  if (reg == kPhyPageSelect) {
    page_ = value;
    return;
  }
  store_.Set((static_cast<uint32_t>(page) << 8) | reg, value);
}

// --- MsixTableSpace --------------------------------------------------------------------------

namespace {
constexpr unsigned kMsixVectorControl = 3;
constexpr uint32_t kMsixMasked = 1;
}  // namespace

MsixTableSpace::MsixTableSpace(uint16_t entries) : words_(entries * 4u) { ConfigLost(); }

uint32_t MsixTableSpace::Read(const IndirectAccess& access) {
  // An entry takes four words, or 16 bytes: address 0x1C is word 7, the vector control of entry 1.
  // Past the table, reads give 0 and writes are dropped.
  const uint32_t word = access.Address / 4;
  return word < words_.size() ? words_[word] : 0;
}

void MsixTableSpace::Write(const IndirectAccess& access) {
  const uint32_t word = access.Address / 4;
  if (word >= words_.size()) {
    return;
  }
  const uint32_t mask = LaneMask(access.ByteEnables);
  words_[word] = (words_[word] & ~mask) | (access.Data & mask);
}

std::string MsixTableSpace::TraceToken(const IndirectAccess&) const { return "EXTMAC.MSIX"; }

void MsixTableSpace::ConfigLost() {
  for (size_t i = 0; i < words_.size(); ++i) {
    // Every vector starts masked with its other words zero; the constructor relies on this too for
    // the initial state.
    words_[i] = (i % 4 == kMsixVectorControl) ? kMsixMasked : 0;
  }
}

uint32_t MsixTableSpace::Get(uint16_t entry, unsigned word) const {
  const size_t i = entry * 4u + word;
  // The index test alone is not enough: entry 0 with word 5 would land inside the table, on word 1
  // of entry 1.
  return word < 4 && i < words_.size() ? words_[i] : 0;
}

void MsixTableSpace::Set(uint16_t entry, unsigned word, uint32_t value) {
  const size_t i = entry * 4u + word;
  if (word < 4 && i < words_.size()) {
    words_[i] = value;
  }
}

// --- the configuration door's default space --------------------------------------------------

namespace {

class ChipConfigSpace : public IndirectSpace {
 public:
  explicit ChipConfigSpace(Device& device) : device_(device) {}

  uint32_t Read(const IndirectAccess& access) override {
    // Function 0 is the device's own configuration space, so it goes through the device; other
    // functions only need storage and share one plain space, kept apart by the selector.
    return access.Function == 0 ? device_.ChipCfgRead(access.Address) : others_.Read(access);
  }

  void Write(const IndirectAccess& access) override {
    if (access.Function == 0) {
      device_.ChipCfgWrite(access.Address, access.ByteEnables, access.Data);
    } else {
      others_.Write(access);
    }
  }

  std::string TraceToken(const IndirectAccess& access) const override {
    return "CFG.F" + std::to_string(access.Function);
  }

 private:
  // Held by reference, so the device must outlive this space.
  Device& device_;
  PlainSpace others_{"CFG"};
};

}  // namespace

std::shared_ptr<IndirectSpace> MakeChipConfigSpace(Device& device) {
  return std::make_shared<ChipConfigSpace>(device);
}

}  // namespace qxe::sim
