// The PHY register model's status register: the link bit latches low, as on standard PHYs, so
// a loss between two reads is reported once, by either way into the PHY.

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

}  // namespace
}  // namespace qxe::sim::test
