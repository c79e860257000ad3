// OID name trace: the name of every OID that reaches the query and set handlers, written to the
// software trace when the driver option asks for it.

#include "requests/oid_request.h"
#include "miniport/miniport.h"
#include "oid_name_table.h"

VOID MpTraceOidName(NDIS_OID Oid)
{
    for (const MP_OID_NAME& Entry : MpOidNameTable) {
        if (Entry.Oid == Oid) {
            QxeTraceText(TRACE_LEVEL_INFORMATION, MP_TRACE_FLAG_OID_NAME, Entry.Name);
            return;
        }
    }
    QxeTraceNumber(TRACE_LEVEL_INFORMATION, MP_TRACE_FLAG_OID_NAME, Oid);
}

VOID MpDebugTraceOidName(NDIS_OID Oid)
{
    if ((DrvOption & DRV_OPTION_DEBUG_PRINT) == 0) {
        return;
    }
    MpTraceOidName(Oid);
}
