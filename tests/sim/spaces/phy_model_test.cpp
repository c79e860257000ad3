// The PHY register model's status register: the link bit latches low, as on standard PHYs, so
// a loss between two reads is reported once, by either way into the PHY. Its transitions take
// time: the standard block answers all ones for a while after a reset starts and, on the PHY
// that reports its power state, after a power-up; that state reads powered down, then starting,
// then ready.

#include <qxe_spaces.h>

#include "sim_fixture.h"

namespace qxe::sim::test {
namespace {

constexpr uint16_t kLink = 0x0004;

TEST_F(SimTest, PhyLinkLossReadsDownOnceThenTheCurrentState) {
  Make();
  const SpaceModels models = InstallSpaceModels(*dev, SpaceModelOptions{}, &trace);
  PhyModel& phy = *models.Phy;
  phy.SetLink(false);
  phy.SetLink(true);
  EXPECT_EQ(phy.ReadRegister(1) & kLink, kLink) << "a link that was never up lost nothing";
  EXPECT_EQ(phy.ReadRegister(1) & kLink, kLink);

  // Down and up again between two reads: the first read tells of the loss.
  phy.SetLink(false);
  phy.SetLink(true);
  EXPECT_EQ(phy.Get(0, 1) & kLink, kLink) << "the raw register is not the latch";
  EXPECT_EQ(phy.ReadRegister(1) & kLink, 0);
  EXPECT_EQ(phy.ReadRegister(1) & kLink, kLink);

  // The OCP view reads the same register and the same latch.
  phy.SetLink(false);
  phy.SetLink(true);
  EXPECT_EQ(phy.OcpRead(0xA402) & kLink, 0);
  EXPECT_EQ(phy.ReadRegister(1) & kLink, kLink);

  // A read while the link is down takes the loss; coming back is not latched.
  phy.SetLink(false);
  EXPECT_EQ(phy.ReadRegister(1) & kLink, 0);
  phy.SetLink(true);
  EXPECT_EQ(phy.ReadRegister(1) & kLink, kLink);
}

constexpr uint32_t kControl = 0xA400;
constexpr uint32_t kStateWord = 0xA420;

// The newest PHY reports its power state in OCP 0xA420 bits 0-2 (page 0xA42 register 16, which
// is also page 0 register 16): ready (3) from power-on, powered down (2) as soon as control bit
// 11 is set, and after the power-up nothing at all from the standard block for 200 us (all
// ones, the state word among it, by either door), then starting (1) until 1500 us, then ready.
// The other pages answer throughout; the other bits of the word are storage and the state bits
// ignore writes.
TEST_F(SimTest, PhyStateFollowsThePowerDownBitWithItsStartUpTime) {
  DeviceConfig config;
  config.PhyReportsState = true;
  Make(config);
  const SpaceModels models = InstallSpaceModels(*dev, SpaceModelOptions{}, &trace);
  PhyModel& phy = *models.Phy;
  EXPECT_EQ(phy.OcpRead(kStateWord), 0x0003) << "ready from power-on";
  phy.OcpWrite(kStateWord, 0x0500);
  EXPECT_EQ(phy.OcpRead(kStateWord), 0x0503) << "bits 3-15 stored, the state kept";

  phy.OcpWrite(kControl, 0x1800);
  EXPECT_EQ(phy.OcpRead(kStateWord) & 7, 2) << "powered down";
  Step(5000);
  EXPECT_EQ(phy.OcpRead(kStateWord) & 7, 2);

  phy.OcpWrite(kControl, 0x1000);
  phy.WriteRegister(31, 0x0A44);
  phy.WriteRegister(17, 0x1234);      // another page takes writes and answers
  const struct {
    uint64_t At;
    uint16_t State;      // OCP 0xA420 (bits 0-2), or all ones
    uint16_t Control;    // OCP 0xA400
  } times[] = {{0, 0xFFFF, 0xFFFF}, {199, 0xFFFF, 0xFFFF}, {200, 0x0501, 0x1000},
               {1499, 0x0501, 0x1000}, {1500, 0x0503, 0x1000}};
  const uint64_t upAt = now;
  for (const auto& t : times) {
    SCOPED_TRACE(t.At);
    Step(upAt + t.At - now);
    EXPECT_EQ(phy.OcpRead(kStateWord), t.State);
    EXPECT_EQ(phy.OcpRead(kControl), t.Control);
    phy.WriteRegister(31, 0);
    EXPECT_EQ(phy.ReadRegister(16), t.State) << "page 0 register 16 is the same word";
    phy.WriteRegister(31, 0x0A42);
    EXPECT_EQ(phy.ReadRegister(16), t.State) << "page 0xA42 register 16 is the same word";
    phy.WriteRegister(31, 0x0A44);
    EXPECT_EQ(phy.ReadRegister(17), 0x1234) << "other pages answer";
  }

  // A power-up by the reset (control back to its power-on value) is a power-up too.
  phy.OcpWrite(kControl, 0x1800);
  phy.OcpWrite(kControl, 0x9000);
  EXPECT_EQ(phy.OcpRead(kStateWord), 0xFFFF);
  Step(1500);
  EXPECT_EQ(phy.OcpRead(kStateWord), 0x0503);
}

// The older PHYs keep no state there: OCP 0xA420 is storage, and a power-up leaves the
// standard block answering. Every PHY answers all ones from its standard block for 200 us after
// a reset starts (pages other than 0 still answer; a write goes where it went), unless the
// model is given 0.
TEST_F(SimTest, PhyResetSilencesTheStandardBlockForItsConfiguredTime) {
  DeviceConfig config;
  config.PhyReportsState = false;
  Make(config);
  SpaceModels models = InstallSpaceModels(*dev, SpaceModelOptions{}, &trace);
  PhyModel& phy = *models.Phy;
  phy.OcpWrite(kStateWord, 0x0000);
  phy.OcpWrite(kControl, 0x1800);
  phy.OcpWrite(kControl, 0x1000);
  EXPECT_EQ(phy.OcpRead(kStateWord), 0x0000) << "no state, and no silence after a power-up";
  EXPECT_EQ(phy.ReadRegister(0), 0x1000);

  phy.WriteRegister(0, 0x9000);
  EXPECT_EQ(phy.ReadRegister(0), 0xFFFF);
  EXPECT_EQ(phy.OcpRead(0xA402), 0xFFFF) << "the OCP view of the standard block";
  phy.WriteRegister(31, 4);
  phy.WriteRegister(25, 0x0040);
  EXPECT_EQ(phy.ReadRegister(25), 0x0040) << "page 4 answers and takes writes";
  phy.WriteRegister(31, 0);
  Step(199);
  EXPECT_EQ(phy.ReadRegister(0), 0xFFFF);
  Step(1);
  EXPECT_EQ(phy.ReadRegister(0), 0x1140) << "reset over: power-on values";

  PhyModel::Timing off;
  off.UnreachableUs = 0;
  phy.SetTiming(off);
  phy.WriteRegister(0, 0x9000);
  EXPECT_EQ(phy.ReadRegister(0), 0x1140) << "0: the PHY answers at once";
}

}  // namespace
}  // namespace qxe::sim::test
