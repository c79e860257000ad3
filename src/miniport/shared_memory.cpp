// Shared memory and descriptor rings: release of what start-up allocated for the data path.

#include "miniport/miniport.h"

VOID NICFreeSharedMemoryBlock(PMP_ADAPTER Adapter, MP_SHARED_MEMORY* Block)
{
    if (Block->AllocVa != nullptr) {
        NdisMFreeSharedMemory(Adapter->AdapterHandle, Block->AllocSize, TRUE, Block->AllocVa, Block->AllocPa);
        Block->AllocVa = nullptr;
        Block->AllocPa.QuadPart = 0;
        Block->AllocSize = 0;
    }
}

VOID NICFreeRfd(PMP_ADAPTER Adapter, PMP_RFD Rfd)
{
    if (Rfd->Mdl != nullptr) {
        NdisFreeMdl(Rfd->Mdl);
        Rfd->Mdl = nullptr;
    }
    if (Rfd->NetBufferList != nullptr) {
        NdisFreeNetBufferList(Rfd->NetBufferList);
        Rfd->NetBufferList = nullptr;
    }
    // A slice of the queue's buffer block goes back with the block.
    if (!(Rfd->RfdFlags & RFD_FLAG_FROM_BLOCK) && Rfd->SharedVa != nullptr) {
        NdisMFreeSharedMemory(Adapter->AdapterHandle, Adapter->RecvBufAllocSize, TRUE, Rfd->SharedVa,
                              Rfd->SharedPa);
    }
    Rfd->SharedVa = nullptr;
    Rfd->BufferVa = nullptr;
    if (Rfd->HeaderMdl != nullptr) {
        NdisFreeMdl(Rfd->HeaderMdl);
        Rfd->HeaderMdl = nullptr;
    }
    if (Rfd->DataMdl != nullptr) {
        NdisFreeMdl(Rfd->DataMdl);
        Rfd->DataMdl = nullptr;
    }
}
