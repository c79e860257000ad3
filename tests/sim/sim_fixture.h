// A virtual clock, a trace collector and a device, as the host would wire them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qxe_sim.h"

namespace qxe::sim::test {

class SimTest : public ::testing::Test {
 protected:
  void Make(const DeviceConfig& config = DeviceConfig{}) {
    dev = std::make_unique<Device>(config, &now, &trace);
  }

  // The clock moves as a driver stall would move it.
  void Step(uint64_t us) {
    now += us;
    dev->Advance();
  }

  // The channel protocol as the driver runs it: wait, read the door, until bit 31 of `flagReg`
  // shows `wantSet`, at most `bound` polls. Returns the poll count, or 0 on time-out.
  unsigned Poll(uint32_t flagReg, bool wantSet, unsigned bound = 100,
                uint32_t flag = 0x80000000) {
    for (unsigned polls = 1; polls <= bound; ++polls) {
      Step(1);
      if (((dev->MmioRead(flagReg, 4) & flag) != 0) == wantSet) {
        return polls;
      }
    }
    return 0;
  }

  bool HasLine(const std::string& line) const {
    for (const auto& l : lines) {
      if (l == line) return true;
    }
    return false;
  }

  std::vector<std::string> LinesWith(const std::string& part) const {
    std::vector<std::string> out;
    for (const auto& l : lines) {
      if (l.find(part) != std::string::npos) out.push_back(l);
    }
    return out;
  }

  uint64_t now = 1000;
  std::vector<std::string> lines;
  Trace trace{[this](std::string_view line) { lines.emplace_back(line); }};
  std::unique_ptr<Device> dev;
};

}  // namespace qxe::sim::test
