// The access trace: fixed line formats that outside tools parse (sim/README.md).
#include <cinttypes>
#include <cstdio>

#include "qxe_sim.h"

namespace qxe::sim {

namespace {

std::string DeviceSuffix(unsigned device) {
  // Device 0 carries no suffix; device 1 shows as "@1" directly after the space name or after EVT.
  return device == 0 ? std::string() : "@" + std::to_string(device);
}

}  // namespace

Trace::Trace() = default;

Trace::Trace(FILE* file) : file_(file) {}

// A failed open leaves the file null and makes Ok() false; the object stays usable, and its output
// calls then return without writing.
Trace::Trace(const std::string& path) : file_(std::fopen(path.c_str(), "w")), ownsFile_(true) {
  failed_ = file_ == nullptr;
}

Trace::Trace(LineSink sink) : sink_(std::move(sink)) {}

Trace::~Trace() {
  // A FILE* handed in by the caller stays open, because only the path constructor sets the
  // ownership flag.
  if (ownsFile_ && file_ != nullptr) {
    std::fclose(file_);
  }
}

bool Trace::Ok() const { return !failed_; }

unsigned Trace::Attach() {
  std::lock_guard<std::mutex> guard(mutex_);
  return devices_++;
}

std::string Trace::FormatAccess(uint64_t timeUs, unsigned device, std::string_view space,
                                bool write, unsigned widthBits, uint32_t address,
                                uint32_t value) {
  char buffer[160];
  const std::string suffix = DeviceSuffix(device);
  // The value is zero-padded to the access width, the address is not: a 32-bit write of 1 to 0x10
  // in CFG on device 1 at 1500 gives "1500 CFG@1 W32 0x10 0x00000001". The space name needs an
  // explicit length because a string_view need not end in a null.
  std::snprintf(buffer, sizeof buffer, "%" PRIu64 " %.*s%s %c%u 0x%" PRIx32 " 0x%0*" PRIx32,
                timeUs, static_cast<int>(space.size()), space.data(), suffix.c_str(),
                write ? 'W' : 'R', widthBits, address, static_cast<int>(widthBits / 4), value);
  return buffer;
}

std::string Trace::FormatEvent(uint64_t timeUs, unsigned device, std::string_view text) {
  return std::to_string(timeUs) + " EVT" + DeviceSuffix(device) + " " + std::string(text);
}

void Trace::Access(uint64_t timeUs, unsigned device, std::string_view space, bool write,
                   unsigned widthBits, uint32_t address, uint32_t value, bool doorRegister) {
  // Writes are recorded before the output check, so they are kept even when there is neither a
  // file nor a sink.
  if (write) {
    Record(timeUs, device, space, widthBits, address, value, doorRegister);
  }
  if (file_ == nullptr && !sink_) {
    return;
  }
  Emit(FormatAccess(timeUs, device, space, write, widthBits, address, value));
}

void Trace::Event(uint64_t timeUs, unsigned device, std::string_view text) {
  if (file_ == nullptr && !sink_) {
    return;
  }
  Emit(FormatEvent(timeUs, device, text));
}

void Trace::Emit(const std::string& line) {
  // The lock spans the text, its newline and the sink call, so lines from several threads do not
  // mix. The mutex is not recursive: a sink must not call back into the same trace.
  std::lock_guard<std::mutex> guard(mutex_);
  if (file_ != nullptr) {
    std::fputs(line.c_str(), file_);
    std::fputc('\n', file_);
  }
  if (sink_) {
    sink_(line);
  }
}

}  // namespace qxe::sim
