// The sleep-time offload engines and the MAC microcontroller patch: the calls the power
// sequences make. Each takes its own register-sequence lock when TakeLock is TRUE; none fails.
#pragma once

#include "mp_adapter.h"

#if QXE_NDIS_VERSION >= 0x620
// ProtocolOffloadStyle 2 or 4: the station address into the offload engine (EXT_MAC 0xF0-0xF7).
VOID HwWriteOffloadMacAddress(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// ProtocolOffloadStyle 1 or 3: the protocol-offload image for the active ARP and NS offloads.
VOID HwLoadOffloadFirmware(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// One protocol-offload image each (code from MAC OCP 0, constants from 0x8000), by chip group
// (default, ChipType 29, ChipType 30-32) and offload set.
VOID HwLoadOffloadFwArp(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwLoadOffloadFwArpNs(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwLoadOffloadFwNs(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwLoadOffloadFwArpT29(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwLoadOffloadFwArpNsT29(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwLoadOffloadFwNsT29(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwLoadOffloadFwArpT30(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwLoadOffloadFwArpNsT30(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwLoadOffloadFwNsT30(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// The stored ARP entry / NS entries into the offload engine's tables.
VOID HwProgramArpOffload(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwProgramNsOffload(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
#endif
// The sleep-time MAC microcontroller code (ChipType 40-42, 58, 60) unless a PC-maker engine
// was requested.
VOID HwLoadSleepMcuPatch(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// The PC-maker sleep engines: the Teredo patch by chip, the Teredo router solicitation, the
// keep-alive and the ZLK engines with their stored parameters.
VOID HwLoadMcuPatchTeredoByChip(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwProgramTeredoRsOffload(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwProgramKeepAliveOffload(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwProgramZlkOffload(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// The second Teredo engine form, in place of the router solicitation; no chip has it.
VOID HwProgramTeredoOffload(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// The sleep-time engine code of keep-alive types 3 and 4 and of ZLK types 3 and 5; each holds
// MacOcpLock (when TakeLock) while it writes and writes nothing for the other types.
VOID HwLoadMcuPatchKeepAliveV3(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwLoadMcuPatchZlkV3(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// The MAC microcontroller's run-time patch, loaded at start-up and on every return to D0.
VOID HwLoadMacMcuPatch(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
