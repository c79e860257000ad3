// The write log beside the access trace (sim/README.md, the write log).
#include <cinttypes>
#include <cstdio>
#include <stdexcept>

#include "qxe_sim.h"

namespace qxe::sim {

LogSpace LogSpaceOf(std::string_view token) {
  struct Prefix {
    std::string_view text;
    bool exact;
    LogSpace space;
  };
  // Longer tokens first where one is the start of another.
  static constexpr Prefix kTokens[] = {
      {"MMIO", true, LogSpace::Mmio},          {"PORT", true, LogSpace::Port},
      {"CFG.F", false, LogSpace::PciConfig},   {"CFG", true, LogSpace::Cfg},
      {"PHY.", false, LogSpace::Phy},          {"OCP.PHY", true, LogSpace::PhyOcp},
      {"OCP.MAC", true, LogSpace::MacOcp},     {"EXTMAC.MSIX", true, LogSpace::MsixTable},
      {"EXTMAC", true, LogSpace::ExtMac},      {"DASH.OCP", true, LogSpace::DashOcp},
      {"DASH.CPU", true, LogSpace::DashCpu},   {"DASH.USB", true, LogSpace::DashUsb},
      {"DASH.F8", true, LogSpace::F8Window},   {"EPHY", true, LogSpace::Ephy},
      {"EFUSE", true, LogSpace::Efuse},        {"EEPROM", true, LogSpace::Eeprom},
  };
  // Exact entries must match the whole token, the others only its beginning: "CFG" is Cfg, while a
  // token starting with "CFG.F" is PciConfig. An unlisted token, or a longer form of an exact one,
  // falls through to Other.
  for (const Prefix& p : kTokens) {
    if (p.exact ? token == p.text : token.substr(0, p.text.size()) == p.text) {
      return p.space;
    }
  }
  return LogSpace::Other;
}

std::string LoggedWrite::Text() const {
  char buffer[64];
  // The value is zero-padded to one hex digit per four bits, the address is not: a 16-bit write of
  // 0x2A to 0x8100 reads "W16 0x8100 0x002a".
  std::snprintf(buffer, sizeof buffer, "W%u 0x%" PRIx32 " 0x%0*" PRIx32, WidthBits, Address,
                static_cast<int>(WidthBits / 4), Value);
  return buffer;
}

std::string LoggedWrite::Line() const { return Token + " " + Text(); }

void Trace::Record(uint64_t timeUs, unsigned device, std::string_view space, unsigned widthBits,
                   uint32_t address, uint32_t value, bool doorRegister) {
  // Copied under the lock and called after its release, so SetWriteContext can replace the
  // original meanwhile.
  std::function<std::string()> context;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!logging_) {
      return;
    }
    context = context_;
  }
  LoggedWrite entry;
  entry.Device = device;
  entry.Token = std::string(space);
  // The door flag overrides the token for filtering, while Token keeps the original text.
  entry.Space = doorRegister ? LogSpace::Door : LogSpaceOf(space);
  entry.WidthBits = widthBits;
  entry.Address = address;
  entry.Value = value;
  entry.TimeUs = timeUs;
  if (context) {
    entry.Context = context();  // may call back into the host: not under the lock
  }
  std::lock_guard<std::mutex> guard(mutex_);
  log_.push_back(std::move(entry));
}

void Trace::Mark(const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  // The first mark is what turns logging on; Record drops writes until then.
  logging_ = true;
  // A mark is the index of the next entry to be logged. Reusing a name moves the mark forward.
  marks_[name] = log_.size();
}

size_t Trace::MarkAt(std::string_view name) const {
  // Runs under the caller's lock; taking mutex_ again here would deadlock, as it is not recursive.
  auto it = marks_.find(name);
  if (it == marks_.end()) {
    throw std::invalid_argument("no write-log mark \"" + std::string(name) + "\"");
  }
  return it->second;
}

std::vector<LoggedWrite> Trace::WritesSince(std::string_view mark, LogSpace space,
                                            unsigned device) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return Collect(MarkAt(mark), log_.size(), space, device);
}

std::vector<LoggedWrite> Trace::WritesBetween(std::string_view mark, std::string_view to,
                                              LogSpace space, unsigned device) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const size_t begin = MarkAt(mark);
  const size_t end = MarkAt(to);
  // The range is half open: marks at 3 and 5 return entries 3 and 4, and equal marks return
  // nothing.
  if (end < begin) {
    throw std::invalid_argument("write-log mark \"" + std::string(to) + "\" lies before \"" +
                                std::string(mark) + "\"");
  }
  return Collect(begin, end, space, device);
}

std::vector<LoggedWrite> Trace::Collect(size_t begin, size_t end, LogSpace space,
                                        unsigned device) const {
  std::vector<LoggedWrite> out;
  for (size_t i = begin; i < end; ++i) {
    const LoggedWrite& w = log_[i];
    // The device must always match; LogSpace::Any lifts only the space filter. Matches are copied
    // out in log order, so the result outlives a later clear.
    if (w.Device == device && (space == LogSpace::Any || w.Space == space)) {
      out.push_back(w);
    }
  }
  return out;
}

void Trace::SetWriteContext(std::function<std::string()> context) {
  std::lock_guard<std::mutex> guard(mutex_);
  context_ = std::move(context);
}

void Trace::ClearWriteLog() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Marks are indices into the log, so they have to go with it. Logging stays off until the next
  // Mark, but the context function is kept.
  logging_ = false;
  log_.clear();
  marks_.clear();
}

}  // namespace qxe::sim
