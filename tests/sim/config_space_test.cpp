// PCI configuration space: identity, BARs, capabilities, power states and the loss of the
// configuration.
#include "sim_fixture.h"

namespace qxe::sim::test {
namespace {

// The driver's MSI-X capability walk: follow the pointers from 0x34 while they move forward.
uint8_t FindCapability(Device& dev, uint8_t id) {
  uint32_t p = 0x34;
  for (;;) {
    const uint32_t q = dev.CfgRead(p, 1);
    if (q == 0) return 0;
    if (dev.CfgRead(q, 1) == id) return static_cast<uint8_t>(q);
    if (p >= q) return 0;
    p = q + 1;
  }
}

TEST_F(SimTest, HeaderIdentityAndReadOnlyFields) {
  DeviceConfig config;
  config.DeviceId = 0xC5B2;
  config.SubVendorId = 0x17AA;
  config.SubSystemId = 0x2131;
  config.RevisionId = 6;
  Make(config);
  EXPECT_EQ(dev->CfgRead(0x00, 4), 0xC5B21D2Fu);
  EXPECT_EQ(dev->CfgRead(0x08, 1), 6u);
  EXPECT_EQ(dev->CfgRead(0x0B, 1), 0x02u) << "network controller";
  EXPECT_EQ(dev->CfgRead(0x2C, 4), 0x213117AAu);
  EXPECT_EQ(dev->CfgRead(0x3D, 1), 1u);
  EXPECT_EQ(dev->CfgRead(0x06, 2) & 0x10, 0x10u) << "capability list";

  dev->CfgWrite(0x00, 4, 0);
  dev->CfgWrite(0x2C, 4, 0);
  EXPECT_EQ(dev->CfgRead(0x00, 4), 0xC5B21D2Fu);
  EXPECT_EQ(dev->CfgRead(0x2C, 4), 0x213117AAu);
  EXPECT_EQ(dev->CfgRead(0x04, 2), 0x0007u);
  dev->CfgWrite(0x04, 2, 0xFFFF);
  EXPECT_EQ(dev->CfgRead(0x04, 2), 0x0547u) << "only the implemented command bits stick";
}

TEST_F(SimTest, BarsHoldTheResourcesAndSizeLikePci) {
  DeviceConfig config;
  config.IoBase = 0xD000;
  config.MmioBase = 0x1'2345'6700;
  Make(config);
  EXPECT_EQ(dev->CfgRead(0x10, 4), 0xD001u);
  EXPECT_EQ(dev->CfgRead(0x18, 4), 0x23456704u) << "64-bit memory BAR";
  EXPECT_EQ(dev->CfgRead(0x1C, 4), 0x1u);
  EXPECT_EQ(dev->IoBarBase(), 0xD000u);
  EXPECT_EQ(dev->MmioBarBase(), 0x123456700u);

  dev->CfgWrite(0x10, 4, 0xFFFFFFFF);
  dev->CfgWrite(0x18, 4, 0xFFFFFFFF);
  dev->CfgWrite(0x20, 4, 0xFFFFFFFF);
  EXPECT_EQ(dev->CfgRead(0x10, 4), 0xFFFFFF01u) << "256 ports";
  EXPECT_EQ(dev->CfgRead(0x18, 4), 0xFFFFFF04u) << "256-byte window";
  EXPECT_EQ(dev->CfgRead(0x20, 4), 0xFFFFC004u) << "MSI-X table BAR";

  DeviceConfig pci;
  pci.PciExpress = false;
  pci.HasIoPorts = false;
  pci.MmioBase = 0xFEBF0000;
  Make(pci);
  EXPECT_EQ(dev->CfgRead(0x10, 4), 0u) << "no I/O BAR";
  EXPECT_EQ(dev->CfgRead(0x14, 4), 0xFEBF0000u) << "32-bit memory BAR";
  EXPECT_EQ(dev->MmioBarBase(), 0xFEBF0000u);
}

TEST_F(SimTest, CapabilityLayoutPciExpressAndPci) {
  Make();
  EXPECT_EQ(dev->CfgSpaceSize(), 4096u);
  EXPECT_EQ(FindCapability(*dev, 0x01), 0x40);
  EXPECT_EQ(FindCapability(*dev, 0x05), 0x50);
  EXPECT_EQ(FindCapability(*dev, 0x10), 0x70);
  EXPECT_EQ(FindCapability(*dev, 0x11), 0xB0);
  EXPECT_EQ(dev->MsixCapOffset(), 0xB0);
  EXPECT_EQ((dev->CfgRead(0xB2, 2) & 0x7FF) + 1, 4u);
  EXPECT_EQ(dev->CfgRead(0x43, 1) & 0x80, 0x80u) << "PME from D3cold";

  // Link Control (ASPM, clock power management) and Device Control 2 (LTR, OBFF) take writes.
  dev->CfgWrite(0x80, 1, 0x03);
  dev->CfgWrite(0x81, 1, 0x01);
  dev->CfgWrite(0x99, 1, 0x64);
  EXPECT_EQ(dev->CfgRead(0x80, 2), 0x0103u);
  EXPECT_EQ(dev->CfgRead(0x99, 1), 0x64u);
  dev->CfgWrite(0x164, 4, 0x12345678);
  EXPECT_EQ(dev->CfgRead(0x164, 4), 0x12345678u);

  DeviceConfig pci;
  pci.PciExpress = false;
  pci.HasMsi = false;
  pci.HasMsix = false;
  Make(pci);
  EXPECT_EQ(dev->CfgSpaceSize(), 256u);
  EXPECT_EQ(FindCapability(*dev, 0x01), 0xDC) << "PMCSR at 0xE0 on PCI chips";
  EXPECT_EQ(FindCapability(*dev, 0x11), 0);
  EXPECT_EQ(dev->CfgRead(0x164, 4), 0xFFFFFFFFu) << "no extended space";
  EXPECT_EQ(dev->CfgRead(0xFE, 4), 0xFFFFFFFFu) << "past the end";
}

TEST_F(SimTest, MsixControlKeepsItsTableSize) {
  DeviceConfig config;
  config.MsixTableSize = 8;
  Make(config);
  dev->CfgWrite(0xB2, 2, 0xFFFF);
  EXPECT_EQ(dev->CfgRead(0xB2, 2), 0xC007u);
  EXPECT_EQ(dev->CfgRead(0xB4, 4), 4u) << "table in BAR 4 at offset 0";
}

// A function that lost its configuration (a hot reset, a power loss behind the driver) comes
// back with its registers at their power-on values too: masks and status closed (its interrupt
// line quiet), engines off, ring bases cleared, what the driver wrote over the ID registers and
// TCR gone, and a door command under way never completes.
TEST_F(SimTest, LostConfigurationGoesBackToPowerOn) {
  Make();
  auto* table = dynamic_cast<MsixTableSpace*>(dev->GetSpace(Space::MsixTable));
  ASSERT_NE(table, nullptr);
  table->Set(0, 0, 0xFEE00000);
  table->Set(0, 3, 0);
  dev->CfgWrite(0xB2, 2, 0x8000);
  dev->CfgWrite(0x164, 4, 0x11);
  dev->CfgWrite(0x168, 4, 0x22);
  ASSERT_EQ(dev->MmioRead(0x40, 4), 0x54100000u);
  dev->MmioWrite(0x3C, 2, 0x0105);
  dev->RaiseInterruptStatus(0x0100);
  dev->CfgWrite(0x04, 2, 0x0007);
  dev->MmioWrite(0x50, 1, 0xC0);
  dev->MmioWrite(0x00, 4, 0x44332211);
  dev->MmioWrite(0x50, 1, 0x00);
  dev->MmioWrite(0x20, 4, 0x12345000);
  dev->MmioWrite(0x37, 1, 0x0C);
  dev->MmioWrite(0x40, 4, 0x54100301);
  dev->MmioWrite(0x60, 4, 0x80040123);   // a PHY write under way

  dev->LoseConfig();
  EXPECT_EQ(dev->CfgRead(0x04, 2), 0u);
  EXPECT_EQ(dev->CfgRead(0x10, 4), 1u) << "I/O indicator only";
  EXPECT_EQ(dev->CfgRead(0x18, 4), 4u);
  EXPECT_EQ(dev->CfgRead(0x1C, 4), 0u);
  EXPECT_EQ(dev->CfgRead(0x20, 4), 4u);
  EXPECT_EQ(dev->CfgRead(0x3C, 1), 0u);
  EXPECT_EQ(dev->CfgRead(0x164, 4), 0u);
  EXPECT_EQ(dev->CfgRead(0x168, 4), 0u);
  EXPECT_EQ(dev->CfgRead(0xB2, 2), 0x0003u) << "MSI-X disabled, table size kept";
  EXPECT_EQ(table->Get(0, 0), 0u);
  EXPECT_EQ(table->Get(0, 3), 1u) << "entries masked again";
  EXPECT_EQ(dev->CfgRead(0x00, 4), 0xC5A81D2Fu) << "identity survives";
  EXPECT_EQ(dev->CfgRead(0x2C, 4), 0x00011D2Fu);
  EXPECT_EQ(dev->MmioRead(0x40, 4), 0xFFFFFFFFu) << "memory decoding is off";
  EXPECT_EQ(LinesWith("EVT config lost").size(), 1u);

  EXPECT_FALSE(dev->LineAsserted());

  // What the recovery writes back brings the window back, at its power-on values.
  dev->CfgWrite(0x04, 2, 0x0007);
  dev->CfgWrite(0x18, 4, 0xF7C00000);
  EXPECT_EQ(dev->MmioBarBase(), 0xF7C00000u);
  EXPECT_FALSE(dev->LineAsserted());
  EXPECT_EQ(dev->MmioRead(0x40, 4), 0x54100000u) << "TCR: its version bits only";
  EXPECT_EQ(dev->MmioRead(0x3C, 2), 0u);
  EXPECT_EQ(dev->MmioRead(0x3E, 2), 0u);
  EXPECT_EQ(dev->MmioRead(0x37, 1), 0u);
  EXPECT_EQ(dev->MmioRead(0x20, 4), 0u);
  EXPECT_EQ(dev->MmioRead(0x00, 4), 0x54585102u) << "the factory station address";
  Step(10);
  EXPECT_EQ(dev->MmioRead(0x60, 4), 0u) << "the PHY write never completes";
  EXPECT_TRUE(LinesWith("PHY").empty());
}

// At each start the bus driver writes the resources it assigned: a function that kept them sees
// no change; one that lost its configuration gets its base addresses, interrupt line and
// decodes back, nothing else of it.
TEST_F(SimTest, AssignedResourcesComeBackAtAStart) {
  Make();
  dev->CfgWrite(0xB2, 2, 0x8000);
  dev->CfgWrite(0x04, 2, 0x0406);   // INTx off, I/O decode off: the driver's business
  dev->AssignResources();
  EXPECT_EQ(dev->CfgRead(0x04, 2), 0x0407u) << "the enables ORed in";
  dev->CfgWrite(0x04, 2, 0x0007);
  dev->AssignResources();
  EXPECT_TRUE(LinesWith("EVT resources assigned").size() == 1u) << "nothing changed the second time";

  dev->LoseConfig();
  dev->AssignResources();
  EXPECT_EQ(dev->CfgRead(0x04, 2), 0x0007u);
  EXPECT_EQ(dev->CfgRead(0x10, 4), 0x0000E001u);
  EXPECT_EQ(dev->CfgRead(0x18, 4), 0xF7C00004u);
  EXPECT_EQ(dev->CfgRead(0x3C, 1), 0x0Bu);
  EXPECT_EQ(dev->CfgRead(0xB2, 2), 0x0003u) << "MSI-X stays off: the driver restores it";
  EXPECT_EQ(dev->MmioRead(0x40, 4), 0x54100000u) << "the window decodes, at its power-on values";
  EXPECT_EQ(LinesWith("EVT resources assigned").size(), 2u);
}

TEST_F(SimTest, D3hotSilencesTheWindowAndThePorts) {
  Make();
  dev->MmioWrite(0x08, 4, 0x11223344);
  dev->CfgWrite(0x44, 1, 0x03);
  EXPECT_EQ(dev->PowerState(), 3);
  EXPECT_EQ(dev->MmioRead(0x08, 4), 0xFFFFFFFFu);
  EXPECT_EQ(dev->MmioRead(0x08, 1), 0xFFu);
  EXPECT_EQ(dev->PortRead(0x50, 1), 0xFFu);
  dev->MmioWrite(0x08, 4, 0);
  EXPECT_EQ(dev->PeekReg(0x08, 4), 0x11223344u) << "writes are dropped";
  EXPECT_EQ(dev->CfgRead(0x00, 2), 0x1D2Fu) << "configuration still answers";

  dev->CfgWrite(0x44, 1, 0x00);
  EXPECT_EQ(dev->MmioRead(0x08, 4), 0x11223344u);
  EXPECT_EQ(dev->CfgRead(0x04, 2), 0x0007u) << "No_Soft_Reset: the configuration stays";
  EXPECT_EQ(LinesWith("EVT power D3hot").size(), 1u);
  EXPECT_EQ(LinesWith("EVT power D0").size(), 1u);
}

// A device whose configuration is lost while it sleeps lost its power: it comes back in D0, its
// receiver no longer the wake logic.
TEST_F(SimTest, ConfigurationLostInD3hotEndsTheSleep) {
  Make();
  dev->CfgWrite(0x44, 1, 0x03);
  ASSERT_TRUE(dev->Sleeping());
  dev->LoseConfig();
  EXPECT_EQ(dev->PowerState(), 0);
  EXPECT_FALSE(dev->Sleeping());
  EXPECT_EQ(LinesWith("EVT wake disarmed").size(), 1u);
  dev->LoseConfig();
  EXPECT_EQ(LinesWith("EVT wake disarmed").size(), 1u) << "a device awake has nothing to disarm";
}

TEST_F(SimTest, PmcsrBits) {
  Make();
  dev->CfgWrite(0x44, 1, 0x01);  // D1 is not supported: the state field keeps D0
  EXPECT_EQ(dev->PowerState(), 0);
  dev->PokeCfg(0x45, 1, 0x80);   // a wake event set PME status
  dev->CfgWrite(0x45, 1, 0x81);  // write one to clear it, PME enable on
  EXPECT_EQ(dev->CfgRead(0x44, 2), 0x0108u) << "PME enable and No_Soft_Reset";
  dev->CfgWrite(0x44, 2, 0x0000);
  EXPECT_EQ(dev->CfgRead(0x44, 2), 0x0008u);
}

TEST_F(SimTest, D3hotToD0WithoutNoSoftResetLosesTheConfiguration) {
  DeviceConfig config;
  config.PmNoSoftReset = false;
  Make(config);
  dev->CfgWrite(0x44, 1, 0x03);
  dev->CfgWrite(0x44, 1, 0x00);
  EXPECT_EQ(dev->CfgRead(0x04, 2), 0u);
  EXPECT_EQ(dev->MmioRead(0x40, 4), 0xFFFFFFFFu);
  EXPECT_EQ(LinesWith("EVT config reset").size(), 1u);
}

TEST_F(SimTest, SetupAndMasksFromTheConfiguration) {
  DeviceConfig config;
  // A semaphore byte the driver and the firmware share, and a value the firmware left.
  config.ConfigMasks = {{0xD4, 3, 0x010101, 0}};
  config.ConfigSetup = {{0x164, 4, 0xABCD0000}};
  config.ConfigPowerOn = {{0x42, 2, 0xFE02}};
  Make(config);
  EXPECT_EQ(dev->CfgRead(0x42, 2), 0xFE02u);
  EXPECT_EQ(dev->CfgRead(0x164, 4), 0xABCD0000u);
  dev->CfgWrite(0xD4, 4, 0xFFFFFFFF);
  EXPECT_EQ(dev->CfgRead(0xD4, 4), 0x00010101u);
  dev->LoseConfig();
  EXPECT_EQ(dev->CfgRead(0x42, 2), 0xFE02u) << "power-on values survive";
  EXPECT_EQ(dev->CfgRead(0x164, 4), 0u) << "setup values do not";
}

}  // namespace
}  // namespace qxe::sim::test
