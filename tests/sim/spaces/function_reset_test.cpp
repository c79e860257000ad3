// The function's reset behind the driver (a lost configuration, or D3hot to D0 on a function
// without No_Soft_Reset): the MAC's own spaces, MAC OCP and EXT_MAC, go back to their power-on
// values with the register window; the PHY and the management firmware's space keep theirs.

#include <qxe_spaces.h>

#include "sim_fixture.h"

namespace qxe::sim::test {
namespace {

class FunctionResetTest : public SimTest {
 protected:
  // The MAC OCP door completes inside the command write.
  void Ocp(uint32_t address, uint16_t value) {
    dev->MmioWrite(0xB0, 4, 0x80000000u | (address / 2) << 16 | value);
  }
  uint16_t OcpRead(uint32_t address) {
    dev->MmioWrite(0xB0, 4, (address / 2) << 16);
    return static_cast<uint16_t>(dev->MmioRead(0xB0, 4));
  }
  // EXT_MAC dwords of space type `type` (0 the MAC's, 2 the firmware's) through the door.
  void Ext(uint32_t address, uint32_t value, uint32_t type = 0) {
    dev->MmioWrite(0x70, 4, value);
    dev->MmioWrite(0x74, 4, 0x80000000u | type << 16 | 0xF000 | address);
    ASSERT_NE(Poll(0x74, false), 0u);
  }
  uint32_t ExtRead(uint32_t address, uint32_t type = 0) {
    dev->MmioWrite(0x74, 4, type << 16 | 0xF000 | address);
    EXPECT_NE(Poll(0x74, true), 0u);
    return dev->MmioRead(0x70, 4);
  }
  // A PHY register through its door.
  void Phy(uint8_t reg, uint16_t value) {
    dev->MmioWrite(0x60, 4, 0x80000000u | uint32_t(reg) << 16 | value);
    ASSERT_NE(Poll(0x60, false), 0u);
  }
  uint16_t PhyRead(uint8_t reg) {
    dev->MmioWrite(0x60, 4, uint32_t(reg) << 16);
    EXPECT_NE(Poll(0x60, true), 0u);
    return static_cast<uint16_t>(dev->MmioRead(0x60, 4));
  }
};

// Both ways the function is reset, on the plain spaces and on the installed models (the MAC OCP
// model, and EXT_MAC behind the management firmware's tap).
TEST_F(FunctionResetTest, MacSpacesGoBackToTheirPowerOnValues) {
  const struct {
    const char* Name;
    bool Models;
    bool ThroughD3hot;  // D3hot to D0 without No_Soft_Reset, else the configuration lost
  } rows[] = {{"plain spaces, configuration lost", false, false},
              {"plain spaces, D3hot to D0", false, true},
              {"models with firmware, configuration lost", true, false},
              {"models with firmware, D3hot to D0", true, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    DeviceConfig config;
    config.PmNoSoftReset = !row.ThroughD3hot;
    if (row.Models) config.ManagementFirmware = 53;
    Make(config);
    if (row.Models) InstallSpaceModels(*dev, {}, &trace);
    // The chip's own values: a factory word in MAC OCP, the station address in EXT_MAC.
    if (row.Models) {
      dynamic_cast<MacOcpModel*>(dev->GetSpace(Space::MacOcp))->Set(0xDD00, 0x1234);
    } else {
      dynamic_cast<PlainSpace*>(dev->GetSpace(Space::MacOcp))->Set(0xDD00, 0x1234);
    }
    const uint32_t station = ExtRead(0xE0);
    ASSERT_NE(station, 0u);

    // What a driver programs.
    Ocp(0xDD00, 0x5555);
    Ocp(0xE428, 0x0010);
    Ocp(0xFC26, 0x8000);
    Ext(0xDC, 0x00000001);
    Ext(0x1A8, 0xFC000000);
    Ext(0xE0, 0x11223344);
    Ext(0x80, 0xA5A50001, 2);
    Phy(4, 0x01E1);

    if (row.ThroughD3hot) {
      dev->CfgWrite(0x44, 1, 0x03);
      dev->CfgWrite(0x44, 1, 0x00);
    } else {
      dev->LoseConfig();
    }
    dev->CfgWrite(0x04, 2, 0x0007);  // the window decodes again

    EXPECT_EQ(OcpRead(0xDD00), 0x1234u) << "the chip's own value";
    EXPECT_EQ(OcpRead(0xE428), 0u);
    EXPECT_EQ(OcpRead(0xFC26), 0u) << "the microcontroller patch is off";
    EXPECT_EQ(ExtRead(0xDC), 0u);
    EXPECT_EQ(ExtRead(0x1A8), 0u);
    EXPECT_EQ(ExtRead(0xE0), station) << "the chip's own value";
    EXPECT_EQ(ExtRead(0x80, 2), 0xA5A50001u) << "the firmware's space is not the function's";
    EXPECT_EQ(PhyRead(4), 0x01E1u) << "the PHY keeps its registers";
  }
}

}  // namespace
}  // namespace qxe::sim::test
