// Hardware-test facility: test frames a production tool queues and sends through the normal
// send path, with received frames checked against them.
#pragma once

#include "mp_adapter.h"

// Frees the test resources (each only when present, clearing its pointer) and the control
// device's identity cache. PASSIVE_LEVEL or DISPATCH_LEVEL.
VOID HwTestFreeResources(PMP_ADAPTER Adapter);
