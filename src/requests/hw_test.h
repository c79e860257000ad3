// Hardware-test facility: test frames a production tool queues and sends through the normal
// send path, with received frames checked against them.
#pragma once

#include "mp_adapter.h"

// Size of every test send buffer and receive-copy buffer.
constexpr ULONG HW_TEST_BUFFER_SIZE = 2000;
// Bit 15 of the send flags marks a test send.
constexpr ULONG HW_TEST_SEND_FLAG = 0x8000;
// The append's input: the 8-byte header and a frame of 52 to 1514 bytes.
constexpr ULONG HW_TEST_MIN_ADD_INPUT = 60;
constexpr ULONG HW_TEST_MAX_ADD_INPUT = 1522;
// Output of the receive-copy query: the header and the ten copy buffers.
constexpr ULONG HW_TEST_RECV_PKT_OUTPUT = 8 + 10 * HW_TEST_BUFFER_SIZE;

// Frees the test resources (each only when present, clearing its pointer) and the control
// device's identity cache. PASSIVE_LEVEL or DISPATCH_LEVEL.
VOID HwTestFreeResources(PMP_ADAPTER Adapter);

#if QXE_NDIS_VERSION >= 0x620
// The test OIDs the control device's I/O controls answer themselves.
BOOLEAN HwTestIsTestQuery(NDIS_OID Oid);
BOOLEAN HwTestIsTestSet(NDIS_OID Oid);
// A test query: the answer from byte 8 of Buffer (OutputLength bytes in all), *Information the
// bytes answered. PASSIVE_LEVEL.
NDIS_STATUS HwTestQueryOid(PMP_ADAPTER Adapter, NDIS_OID Oid, PUCHAR Buffer, ULONG OutputLength,
                           PULONG_PTR Information);
// A test set (the facility is on): the value from byte 8 of Buffer. PASSIVE_LEVEL.
NDIS_STATUS HwTestSetOid(PMP_ADAPTER Adapter, NDIS_OID Oid, PUCHAR Buffer, ULONG InputLength);
// The control-device handle closed: the loopback test it may have left running ends and the
// PHY is released, unless NDIS holds the diagnostic lock open. PASSIVE_LEVEL.
VOID HwTestHandleClosed(PMP_ADAPTER Adapter, PFILE_OBJECT Handle);
#endif
