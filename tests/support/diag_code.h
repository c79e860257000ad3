// The built-in access code that opens the diagnostic requests (OID_USERDEF_QNL_ENABLE_DIAG).
#pragma once

#include <cstdint>

namespace qxe::test {

inline constexpr uint8_t kDiagCode[4] = {0x35, 0x7A, 0x4E, 0x2D};

}  // namespace qxe::test
