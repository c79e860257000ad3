// Control device: the parts the OID handlers use. The device's own registration, dispatch
// routine and I/O controls are declared with its implementation.
#pragma once

#include "mp_adapter.h"

// The internal request the control device builds around a tool's OID: the OID request, then
// the event its caller waits on, then the completion status, then the file object of the
// tool's open handle (the diagnostic lock is tied to it).
struct MP_CONTROL_REQUEST {
    NDIS_OID_REQUEST Request;
    NDIS_EVENT Event;
    NDIS_STATUS Status;
    PFILE_OBJECT FileObject;
};

// TRUE when the request is the control device's own (its port number). Any IRQL.
BOOLEAN MpIsControlDeviceRequest(PNDIS_OID_REQUEST Request);

// Completes a parked internal request: clears PendedInternalRequest, stores the status in the
// request's status slot and wakes its waiting caller. Called with Lock held. DISPATCH_LEVEL or
// below.
VOID MpCompleteControlOidRequest(PMP_ADAPTER Adapter, PNDIS_OID_REQUEST Request, NDIS_STATUS Status);

#if QXE_NDIS_VERSION >= 0x620
// I/O control codes of the device (network device type, buffered, read and write access).
constexpr ULONG IOCTL_MP_QUERY_OID = 0x0012C818;
constexpr ULONG IOCTL_MP_SET_OID = 0x0012C81C;
constexpr ULONG IOCTL_MP_GET_ADAPTER_IDENTITY = 0x0012C820;

// An OID I/O control buffer: the OID code, a word that is carried but never read, the data.
constexpr ULONG MP_CONTROL_OID_HEADER = 8;
constexpr ULONG MP_CONTROL_OID_MIN_BUFFER = 12;

// The identity record and its fields; the 32-bit builds' record is 4 bytes shorter.
#if QXE_X86
constexpr ULONG MP_IDENTITY_RECORD_SIZE = 1020;
#else
constexpr ULONG MP_IDENTITY_RECORD_SIZE = 1024;
#endif
constexpr ULONG MP_IDENTITY_DESCRIPTION = MP_IDENTITY_RECORD_SIZE - 614;
constexpr ULONG MP_IDENTITY_DESCRIPTION_MAX = 200;
constexpr ULONG MP_IDENTITY_STATION_ADDRESS = MP_IDENTITY_DESCRIPTION + 200;
constexpr ULONG MP_IDENTITY_VENDOR_ID = MP_IDENTITY_STATION_ADDRESS + 6;
constexpr ULONG MP_IDENTITY_DEVICE_ID = MP_IDENTITY_VENDOR_ID + 2;
constexpr ULONG MP_IDENTITY_IO_BASE = MP_IDENTITY_DEVICE_ID + 2;
constexpr ULONG MP_IDENTITY_DEVICE_INSTANCE = MP_IDENTITY_IO_BASE + 4;
constexpr ULONG MP_DEVICE_INSTANCE_ID_SIZE = 400;

// Longest wait for a parked internal request before the tool is released (milliseconds).
constexpr UINT MP_CONTROL_REQUEST_WAIT_MS = 30000;

// MPRegisterDevice and MPDeregisterDevice are declared with start-up's calls
// (miniport/outside_calls.h); the device is open to SYSTEM and Administrators only.
// The dispatch routine of every major function of the device. PASSIVE_LEVEL.
NTSTATUS MPDispatch(PDEVICE_OBJECT DeviceObject, PIRP Irp);

// The OID I/O controls: a query answered from Buffer + 8 (OutputLength counts the whole
// buffer, the input must hold the 8-byte header; *Information the bytes answered), a set
// (hardware-test mode only).
NDIS_STATUS MpControlQueryOid(PMP_ADAPTER Adapter, PUCHAR Buffer, ULONG InputLength, ULONG OutputLength,
                              PULONG_PTR Information, PFILE_OBJECT FileObject);
NDIS_STATUS MpControlSetOid(PMP_ADAPTER Adapter, PUCHAR Buffer, ULONG InputLength, PFILE_OBJECT FileObject);
// Carries one OID into the query or set handler as an internal request; *ByteCount is what
// the handler wrote or read, at most Length. Waits (bounded) for a parked query.
NDIS_STATUS MpIssueControlOidRequest(PMP_ADAPTER Adapter, ULONG Carried, NDIS_REQUEST_TYPE Type, NDIS_OID Oid,
                                     PVOID Buffer, ULONG Length, PULONG ByteCount, PFILE_OBJECT FileObject);
// The IRP status a tool sees for an NDIS status of the OID path.
NTSTATUS MpControlMapStatus(NDIS_STATUS Status);
#endif
