// Hardware-test facility.

#include "requests/hw_test.h"
#include "miniport/miniport.h"

VOID HwTestFreeResources(PMP_ADAPTER Adapter)
{
    NICFreePool(Adapter->DeviceInstanceIdCache);
#if QXE_NDIS_VERSION >= 0x620
    for (ULONG i = 0; i < HW_TEST_MAX_FRAMES; i++) {
        NICFreePool(Adapter->HwTestTxBuffers[i]);
    }
    for (ULONG i = 0; i < HW_TEST_MAX_FRAMES; i++) {
        if (Adapter->HwTestTxMdls[i] != nullptr) {
            NdisFreeMdl(Adapter->HwTestTxMdls[i]);
            Adapter->HwTestTxMdls[i] = nullptr;
        }
    }
    for (ULONG i = 0; i < HW_TEST_MAX_FRAMES; i++) {
        if (Adapter->HwTestTxNbs[i] != nullptr) {
            NdisFreeNetBuffer(Adapter->HwTestTxNbs[i]);
            Adapter->HwTestTxNbs[i] = nullptr;
        }
    }
    for (ULONG i = 0; i < HW_TEST_RX_COPY_BUFFERS; i++) {
        NICFreePool(Adapter->HwTestRxCopyBuffers[i]);
    }
    if (Adapter->HwTestNbPool != nullptr) {
        NdisFreeNetBufferPool(Adapter->HwTestNbPool);
        Adapter->HwTestNbPool = nullptr;
    }
    if (Adapter->HwTestNbl != nullptr) {
        NdisFreeNetBufferList(Adapter->HwTestNbl);
        Adapter->HwTestNbl = nullptr;
    }
    if (Adapter->HwTestNblPool != nullptr) {
        NdisFreeNetBufferListPool(Adapter->HwTestNblPool);
        Adapter->HwTestNblPool = nullptr;
    }
#endif
}
