// The driver option word through DriverEntry and unload: a value too short to be a DWORD is
// not read, and the service key is closed on every path, also when the buffer for the value
// cannot be had.

#include "support/driver_fixture.h"

#include <string>

namespace qxe::test {
namespace {

using host::FaultPoint;
using host::RegValue;

class DriverEntryMendsTest : public DriverTest {
protected:
    // Loads the driver with the service key's "DrvOption", unloads it and returns the option
    // word it ran with and the unload's leak report.
    std::pair<ULONG, std::string> LoadAndUnload(const RegValue& value, const host::FaultRule* fault)
    {
        ResetHost();
        Host().ServiceKey().Set("DrvOption", value);
        if (fault != nullptr) Host().InjectFault(*fault);
        EXPECT_EQ(EnterDriver(), STATUS_SUCCESS);
        Host().ClearFaults();
        const ULONG option = DrvOption;
        Host().Unload();
        return {option, Host().LeakReport()};
    }
};

TEST_F(DriverEntryMendsTest, OptionWordOnlyFromAWholeDword)
{
    // 0x02 in two bytes: read whole it would also take what lies behind the value.
    auto [option, leaks] = LoadAndUnload(RegValue::Raw(REG_DWORD, {0x02, 0x00}), nullptr);
    EXPECT_EQ(option, 0u);
    EXPECT_EQ(leaks, "");
    std::tie(option, leaks) = LoadAndUnload(RegValue::Raw(REG_DWORD, {0x02, 0x00, 0x00, 0x00}), nullptr);
    EXPECT_EQ(option, 0x02u);
    EXPECT_EQ(leaks, "");
}

TEST_F(DriverEntryMendsTest, ServiceKeyClosedWhenTheValueBufferIsRefused)
{
    // The value's buffer is the driver's first allocation.
    const host::FaultRule fault{FaultPoint::PoolAllocation, 1, 1, 0, 0x544C4E51};  // "QNLT"
    auto [option, leaks] = LoadAndUnload(RegValue::Dword(0x02), &fault);
    EXPECT_EQ(option, 0u);
    EXPECT_EQ(leaks.find("registry key"), std::string::npos) << leaks;
    EXPECT_EQ(leaks, "");
}

}  // namespace
}  // namespace qxe::test
