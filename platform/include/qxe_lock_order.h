// The lock order of a driver's adapter context, as data the driver carries in its image.
//
// This is our stand-in's verifier surface, not an NDIS call: the driver places one
// QXE_LOCK_ORDER record in the section QXE_LOCK_ORDER_SECTION of its image and imports
// nothing for it. The platform reads the record whenever it loads a driver (a deliverable
// file, or the program a linked driver is part of) and checks every spin-lock and read-write
// lock acquisition in a bound adapter context against it; a system that does not know the
// section never reads it.
//
// PLATFORM: record QXE_LOCK_ORDER | section ".qxe_lockorder" of the driver image | read at
// driver load, before DriverEntry | verifier: locks by offset in the adapter context (bound
// from the registration attributes) get the record's names ("<ContextName>-><Name>") and
// ranks; a lock taken while one of an equal or higher rank is held fails ("lock-order")
// unless the pair is listed; nothing may be taken while a leaf lock is held; rank 0 names a
// lock without giving it a place in the order (cycle detection still applies).
#pragma once

#include <ntddk.h>

#define QXE_LOCK_ORDER_SECTION ".qxe_lockorder"
#define QXE_LOCK_ORDER_MAGIC 0x4B434F4CUL  // "LOCK"
#define QXE_LOCK_ORDER_MAX_LOCKS 48
#define QXE_LOCK_ORDER_MAX_PAIRS 16
#define QXE_LOCK_NAME_LENGTH 32

// The lock's field holds nothing may be taken while it is held.
#define QXE_LOCK_LEAF 0x0001

typedef struct QXE_LOCK_ENTRY {
    ULONG Offset;                       // of the lock, or of the pointer to a read-write lock
    USHORT Rank;                        // outermost first; 0: named only
    USHORT Flags;                       // QXE_LOCK_LEAF
    CHAR Name[QXE_LOCK_NAME_LENGTH];    // the field's name, NUL-terminated
} QXE_LOCK_ENTRY;

// Two locks of one rank that may nest, outer first (by offset).
typedef struct QXE_LOCK_PAIR {
    ULONG Outer;
    ULONG Inner;
} QXE_LOCK_PAIR;

typedef struct QXE_LOCK_ORDER {
    ULONG Magic;                        // QXE_LOCK_ORDER_MAGIC
    ULONG Size;                         // sizeof(QXE_LOCK_ORDER)
    CHAR ContextName[QXE_LOCK_NAME_LENGTH];  // how the driver's code names its context
    ULONG LockCount;
    ULONG PairCount;
    QXE_LOCK_ENTRY Locks[QXE_LOCK_ORDER_MAX_LOCKS];
    QXE_LOCK_PAIR Pairs[QXE_LOCK_ORDER_MAX_PAIRS];
} QXE_LOCK_ORDER;
