// Start and stop of transmission and reception, with the PCI Express power overrides that hold
// while the data path runs, the receive-only forms, and the two power-state callbacks.
#pragma once

#include "mp_adapter.h"

// Programs the transmit and receive configuration, switches both engines on, hands the receive
// ring back to the controller and holds PCIe power saving off. Does nothing while a low-power
// entry or the shutdown blocks it. The caller holds Lock, SendLock and the four receive locks.
// Always NDIS_STATUS_SUCCESS.
NDIS_STATUS NICStartSendRecv(PMP_ADAPTER Adapter, BOOLEAN AtDispatch);
// Undoes the power overrides (UndoPower), quiesces and resets the chip and closes the interrupt
// (the firmware's sources stay open, unless the service routine is gated shut: a sleep, the
// power-down). WaitFifo waits for the FIFOs to drain before the reset; TakeLock takes the
// register-sequence locks inside. The caller holds Lock, SendLock and the four receive locks.
VOID NICStopSendRecv(PMP_ADAPTER Adapter, BOOLEAN UndoPower, BOOLEAN WaitFifo, BOOLEAN TakeLock);
// Receive filters off, power features that would disturb the reset off, then the chip's
// software reset (bounded, not reported when it does not finish).
VOID NICStopAndResetChip(PMP_ADAPTER Adapter, BOOLEAN WaitFifo, BOOLEAN TakeLock);
// Receive-only start and stop, around a change of the receive-side scaling layout.
NDIS_STATUS NICStartRecv(PMP_ADAPTER Adapter);
VOID NICStopRecv(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// Transmit-only stop and start, around taking back a ring the transmitter no longer works
// through. The stop switches the transmitter off (the frame on the wire finishes and is given
// back) and waits, 20 x 50 us, until neither queue's request is pending: TRUE when the
// transmitter stopped, FALSE when it still works (only the chip's reset stops it then);
// *WasOn tells whether it was on. The caller holds SendLock.
BOOLEAN NICStopSend(PMP_ADAPTER Adapter, PBOOLEAN WasOn);
VOID NICStartSend(PMP_ADAPTER Adapter);
// Closes the interrupt (idle mask) synchronised with it; with Restart rebuilds the receive
// rings, starts reception and opens the interrupt again. The caller holds no adapter lock.
VOID NICReinitUnderInterruptSync(PMP_ADAPTER Adapter, BOOLEAN Restart, BOOLEAN AtDispatch);
// Writes PermanentAddress back to the chip when the address in use differs.
VOID NICRestoreStationAddress(PMP_ADAPTER Adapter);
// EXT_MAC 0xDC bit 0 cleared and set again on the chips that need it after a configuration
// change; ExtMacLock when TakeLock.
VOID HwToggleExtMacDcBit0(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// Interrupt-synchronised callbacks: the power state the service and receive paths see; the
// way to sleep closes every interrupt source with it, and nothing opens one until the return to
// D0 opens the firmware's with it. Both return FALSE.
BOOLEAN MpSyncSetPowerStateD0(NDIS_HANDLE SynchronizeContext);
BOOLEAN MpSyncSetPowerStateD3(NDIS_HANDLE SynchronizeContext);
