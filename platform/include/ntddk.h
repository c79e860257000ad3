// Kernel and HAL surface of the qxe platform: base types with kernel widths, lists,
// interlocked operations, IRQL, pool, registry, I/O request records, physical mapping,
// port and register access, strings and the firmware-table and object calls.
//
// Written for this project from what the driver needs. Every call that is not marked
// inline here is a function exported by the platform library with C linkage.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#if !defined(__cplusplus)
#error "the qxe platform headers are C++ only"
#endif

// C linkage leaves the names unmangled, so two of these functions cannot share a name with
// different parameters. The visibility attribute keeps a function exported even when the library
// is built with hidden visibility as its default. The macro opens a linkage specification, so it
// can be used at namespace scope but not inside a function or class.
#define QXE_PLATFORM_API extern "C" __attribute__((visibility("default")))

// ---- base types (kernel widths on both architectures) -----------------------------------
#define VOID void
#define CONST const
#define IN
#define OUT
#define OPTIONAL
#define NTAPI
#define NTKERNELAPI

typedef void* PVOID;
typedef void** PPVOID;
typedef char CHAR;
typedef CHAR* PCHAR;
typedef CHAR* PSTR;
typedef const CHAR* PCSTR;
// Explicitly signed, because the sign of plain char depends on the target; negative values survive
// on both architectures.
typedef signed char CCHAR;
typedef uint8_t UCHAR;
typedef UCHAR* PUCHAR;
typedef int16_t SHORT;
typedef int16_t CSHORT;
typedef uint16_t USHORT;
typedef USHORT* PUSHORT;
// Fixed at 32 bits because long has 64 on 64-bit Unix-like hosts. Records, status values and the
// 32-bit interlocked operations depend on this width.
typedef int32_t LONG;
typedef LONG* PLONG;
typedef uint32_t ULONG;
typedef ULONG* PULONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef UINT* PUINT;
typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
// 64-bit integers are 8-aligned inside records on both architectures, as on the kernel's
// own 32-bit ABI, so records crossing the outside boundary have one layout per size.
typedef int64_t __attribute__((aligned(8))) LONG64;
// Without the attribute, 32-bit x86 would align this type to 4 inside a record: a ULONG followed
// by a ULONG64 would take 12 bytes there and 16 on the 64-bit build. With it, the second field is
// at offset 8 in both.
typedef uint64_t __attribute__((aligned(8))) ULONG64;
typedef int64_t __attribute__((aligned(8))) LONGLONG;
typedef uint64_t __attribute__((aligned(8))) ULONGLONG;
typedef int64_t __attribute__((aligned(8))) INT64;
typedef uint64_t __attribute__((aligned(8))) UINT64;
typedef ULONG64* PULONG64;
typedef uintptr_t ULONG_PTR;
typedef ULONG_PTR* PULONG_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t SIZE_T;
typedef SIZE_T* PSIZE_T;
typedef ULONG_PTR KAFFINITY;
// One byte wide, so assigning a masked flag word can lose the answer: a value of 0x100 becomes 0.
// Compare with != 0 before storing a test of a high bit.
typedef UCHAR BOOLEAN;
typedef BOOLEAN* PBOOLEAN;
// 16 bits, unlike wchar_t on hosts where that has 32. String constants must therefore be written
// u"..."; an L"..." literal has another type and does not convert.
typedef char16_t WCHAR;
typedef WCHAR* PWCHAR;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;
typedef LONG NTSTATUS;
typedef NTSTATUS* PNTSTATUS;
typedef UCHAR KIRQL;
typedef KIRQL* PKIRQL;
typedef PVOID HANDLE;
typedef HANDLE* PHANDLE;
typedef ULONG ACCESS_MASK;
typedef CCHAR KPROCESSOR_MODE;
typedef LONG KPRIORITY;
typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;

#define TRUE 1
#define FALSE 0

// Both halves overlay QuadPart in little-endian order: 0x100000010 has HighPart 1 and LowPart
// 0x10. Do address arithmetic on QuadPart, since adding 0x20 to a LowPart of 0xFFFFFFF0 wraps to
// 0x10 and the carry never reaches HighPart.
typedef union LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    };
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

// Differs from LARGE_INTEGER in sign alone: with the top bit set this QuadPart is a large value,
// while the other one is negative.
typedef union ULARGE_INTEGER {
    struct {
        ULONG LowPart;
        ULONG HighPart;
    };
    struct {
        ULONG LowPart;
        ULONG HighPart;
    } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

typedef LARGE_INTEGER PHYSICAL_ADDRESS, *PPHYSICAL_ADDRESS;

typedef struct GUID {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
} GUID, *LPGUID;
typedef const GUID* LPCGUID;

// Tests just the sign bit, so STATUS_PENDING (0x103) counts as success and needs its own
// comparison. Warnings such as STATUS_BUFFER_OVERFLOW (0x80000005) are negative and count as
// failure, even though the call may have delivered part of its data.
#define NT_SUCCESS(Status) (((NTSTATUS)(Status)) >= 0)
#define UNREFERENCED_PARAMETER(P) ((void)(P))
// Needs a real array. Given a pointer, such as an array passed as a function parameter, it still
// compiles and yields the pointer size divided by the element size.
#define ARRAYSIZE(A) (sizeof(A) / sizeof((A)[0]))
#define RTL_NUMBER_OF(A) ARRAYSIZE(A)
#define FIELD_OFFSET(type, field) ((LONG)__builtin_offsetof(type, field))
// The null pointer is not dereferenced, because sizeof does not evaluate its operand.
#define RTL_FIELD_SIZE(type, field) (sizeof(((type*)0)->field))
// Bytes from the start of the record to the end of the field, without trailing padding or later
// fields. For GROUP_AFFINITY through Group on a 64-bit build this is 8 + 2 = 10, while sizeof
// gives 16. Useful for records whose later fields belong to newer revisions.
#define RTL_SIZEOF_THROUGH_FIELD(type, field) \
    (__builtin_offsetof(type, field) + RTL_FIELD_SIZE(type, field))
// Steps back from a member to the record around it: with the field at offset 0x10, address 0x1010
// gives 0x1000. The address must really be that field of that type. A list head passed by mistake
// yields a pointer to something that is not a record, so list walks must stop at the head first.
#define CONTAINING_RECORD(address, type, field) \
    ((type*)((PCHAR)(address) - (ULONG_PTR)__builtin_offsetof(type, field)))

// ---- status values ----------------------------------------------------------------------
#define STATUS_SUCCESS                   ((NTSTATUS)0x00000000)
#define STATUS_PENDING                   ((NTSTATUS)0x00000103)
#define STATUS_BUFFER_OVERFLOW           ((NTSTATUS)0x80000005)
#define STATUS_DEVICE_BUSY               ((NTSTATUS)0x80000011)
// Negative, so NT_SUCCESS is false for it. An enumeration loop has to tell this normal end apart
// from a real error.
#define STATUS_NO_MORE_ENTRIES           ((NTSTATUS)0x8000001A)
#define STATUS_UNSUCCESSFUL              ((NTSTATUS)0xC0000001)
#define STATUS_INVALID_HANDLE            ((NTSTATUS)0xC0000008)
#define STATUS_INVALID_PARAMETER         ((NTSTATUS)0xC000000D)
#define STATUS_ACCESS_DENIED             ((NTSTATUS)0xC0000022)
#define STATUS_BUFFER_TOO_SMALL          ((NTSTATUS)0xC0000023)
#define STATUS_OBJECT_TYPE_MISMATCH      ((NTSTATUS)0xC0000024)
#define STATUS_OBJECT_NAME_NOT_FOUND     ((NTSTATUS)0xC0000034)
#define STATUS_INSUFFICIENT_RESOURCES    ((NTSTATUS)0xC000009A)
#define STATUS_DEVICE_NOT_READY          ((NTSTATUS)0xC00000A3)
#define STATUS_NOT_SUPPORTED             ((NTSTATUS)0xC00000BB)
#define STATUS_INTERNAL_ERROR            ((NTSTATUS)0xC00000E5)
#define STATUS_INVALID_BUFFER_SIZE       ((NTSTATUS)0xC0000206)
#define STATUS_NOT_FOUND                 ((NTSTATUS)0xC0000225)

// ---- IRQL -------------------------------------------------------------------------------
#define PASSIVE_LEVEL  0
#define LOW_LEVEL      0
#define APC_LEVEL      1
#define DISPATCH_LEVEL 2
#if defined(__i386__)
#define HIGH_LEVEL 31
#else
#define HIGH_LEVEL 15
#endif

QXE_PLATFORM_API KIRQL KeGetCurrentIrql(void);
// OldIrql receives the level to hand back to KeLowerIrql. Raises and lowers must nest, and NewIrql
// must not be below the current level.
QXE_PLATFORM_API void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
QXE_PLATFORM_API void KeLowerIrql(KIRQL NewIrql);
QXE_PLATFORM_API ULONG KeGetCurrentProcessorNumber(void);
// The thread the caller runs on (in a deferred call, the thread it interrupted): one per real
// thread of the host, whichever processor it plays.
typedef struct _KTHREAD* PKTHREAD;
QXE_PLATFORM_API PKTHREAD KeGetCurrentThread(void);
// Stall the calling processor; the platform advances its clock by exactly this much and
// lets the controller progress. Never more than 50 microseconds per call.
QXE_PLATFORM_API void KeStallExecutionProcessor(ULONG MicroSeconds);

// A full barrier; the simulated controller may read what the driver stored up to here.
QXE_PLATFORM_API void KeMemoryBarrier(void);

// PASSIVE_LEVEL: returns once every DPC queued before the call, on any processor, has run (a
// timer's routine among them), the one running now included.
QXE_PLATFORM_API void KeFlushQueuedDpcs(void);

// ---- interlocked operations (real atomics, full barrier) ---------------------------------
inline LONG InterlockedIncrement(LONG volatile* Addend)
{
    // Returns the value after the addition, unlike InterlockedExchangeAdd, which returns the one
    // before it: from 4, this returns 5 and InterlockedExchangeAdd(p, 1) returns 4.
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* Addend)
{
    // Returns the new value. When several owners drop a count, just one of them sees 0, and that
    // one can do the final cleanup; reading the count again afterwards would lose this guarantee.
    return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* Addend, LONG Value)
{
    return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* Target, LONG Value)
{
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedOr(LONG volatile* Destination, LONG Value)
{
    // Returns the bits as they were before the change, so the caller can tell whether it was the
    // one to set a flag. Setting 0x2 in 0x1 returns 0x1 and leaves 0x3; a second caller gets 0x3
    // back.
    return __atomic_fetch_or(Destination, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedAnd(LONG volatile* Destination, LONG Value)
{
    // Value is the mask of bits to keep, so clearing a flag passes its complement: ~0x2 turns 0x3
    // into 0x1 and returns 0x3.
    return __atomic_fetch_and(Destination, Value, __ATOMIC_SEQ_CST);
}
inline CHAR InterlockedOr8(CHAR volatile* Destination, CHAR Value)
{
    // Works on a single byte, so neighbouring byte fields are not rewritten. The result is a CHAR
    // and may be negative when bit 7 is set; test it with a mask instead of comparing it with
    // 0x80.
    return __atomic_fetch_or(Destination, Value, __ATOMIC_SEQ_CST);
}
inline CHAR InterlockedAnd8(CHAR volatile* Destination, CHAR Value)
{
    return __atomic_fetch_and(Destination, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand)
{
    // The builtin writes the value it found into Comparand when the comparison fails, and on
    // success Comparand already equals the old value. Returning it thus reports the earlier
    // content in both cases: with 5 stored, comparand 5 and exchange 9 return 5 and store 9, while
    // comparand 4 returns 5 and stores nothing. The false argument asks for the strong form, which
    // does not fail spuriously, so no retry loop is needed for that.
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return Comparand;
}
inline LONG64 InterlockedExchangeAdd64(LONG64 volatile* Addend, LONG64 Value)
{
    return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedExchangePointer(PVOID volatile* Target, PVOID Value)
{
    // Swapping in null takes the pointer out in one step: of several callers racing to release it,
    // one receives the pointer and the others receive null.
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* Destination, PVOID Exchange,
                                               PVOID Comparand)
{
    // Works like the 32-bit form. The exchange took place exactly when the returned pointer equals
    // the comparand passed in; with a null comparand this fills an empty slot once.
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return Comparand;
}

// ---- reads and writes without ordering: whole (never torn, also 64-bit on x86), no barrier ---
inline UCHAR ReadUCharNoFence(UCHAR const volatile* Source)
{
    // Relaxed order promises just an untorn value. Seeing a flag through this read says nothing
    // about other data written before the flag was set; use the acquire form for that.
    return __atomic_load_n(Source, __ATOMIC_RELAXED);
}
inline void WriteUCharNoFence(UCHAR volatile* Destination, UCHAR Value)
{
    __atomic_store_n(Destination, Value, __ATOMIC_RELAXED);
}
inline ULONG ReadULongNoFence(ULONG const volatile* Source)
{
    return __atomic_load_n(Source, __ATOMIC_RELAXED);
}
inline void WriteULongNoFence(ULONG volatile* Destination, ULONG Value)
{
    __atomic_store_n(Destination, Value, __ATOMIC_RELAXED);
}
inline PVOID ReadPointerNoFence(PVOID const volatile* Source)
{
    return __atomic_load_n(Source, __ATOMIC_RELAXED);
}
inline ULONG64 ReadULong64NoFence(ULONG64 const volatile* Source)
{
    // On 32-bit x86 two plain 32-bit reads could mix halves: while a counter goes from 0xFFFFFFFF
    // to 0x100000000, a reader might get 0x1FFFFFFFF or 0. The atomic load returns one value or
    // the other.
    return __atomic_load_n(Source, __ATOMIC_RELAXED);
}
inline void WriteULong64NoFence(ULONG64 volatile* Destination, ULONG64 Value)
{
    __atomic_store_n(Destination, Value, __ATOMIC_RELAXED);
}

// ---- reads with acquire and writes with release semantics: whole, and ordered -------------
// A read with acquire keeps every later access of the caller after it; a write with release
// keeps every earlier access before it (plain moves on x86).
inline LONG ReadAcquire(LONG const volatile* Source)
{
    return __atomic_load_n(Source, __ATOMIC_ACQUIRE);
}
inline LONG ReadNoFence(LONG const volatile* Source)
{
    return __atomic_load_n(Source, __ATOMIC_RELAXED);
}
inline UCHAR ReadUCharAcquire(UCHAR const volatile* Source)
{
    return __atomic_load_n(Source, __ATOMIC_ACQUIRE);
}
inline void WriteUCharRelease(UCHAR volatile* Destination, UCHAR Value)
{
    // Pairs with an acquire read of the same variable: fill the record first, then store the flag
    // here, and a reader that sees the flag through ReadUCharAcquire also sees the filled record.
    // It does not hold back later reads of the storing thread; where a store must be visible
    // before a following read, use KeMemoryBarrier.
    __atomic_store_n(Destination, Value, __ATOMIC_RELEASE);
}
inline ULONG ReadULongAcquire(ULONG const volatile* Source)
{
    return __atomic_load_n(Source, __ATOMIC_ACQUIRE);
}
inline void WriteULongRelease(ULONG volatile* Destination, ULONG Value)
{
    __atomic_store_n(Destination, Value, __ATOMIC_RELEASE);
}

// ---- memory helpers (inline over the three memory functions the compiler may emit) ------
#define RtlZeroMemory(Destination, Length) ((void)__builtin_memset((Destination), 0, (Length)))
// The length comes before the fill byte, the reverse of memset; swapped arguments compile without
// an error.
#define RtlFillMemory(Destination, Length, Fill) \
    ((void)__builtin_memset((Destination), (Fill), (Length)))
// The two ranges must not overlap, as with memcpy. Length counts bytes, not elements.
#define RtlCopyMemory(Destination, Source, Length) \
    ((void)__builtin_memcpy((Destination), (Source), (Length)))
// True means equal, the opposite sense of memcmp's result. A length of 0 compares as equal.
#define RtlEqualMemory(Source1, Source2, Length) \
    (__builtin_memcmp((Source1), (Source2), (Length)) == 0)

// ---- lists ------------------------------------------------------------------------------
typedef struct LIST_ENTRY {
    struct LIST_ENTRY* Flink;
    struct LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

// An empty list is a head pointing at itself both ways. A zeroed head is not an empty list:
// IsListEmpty would say FALSE and an insertion would write through a null pointer.
inline void InitializeListHead(PLIST_ENTRY ListHead) { ListHead->Flink = ListHead->Blink = ListHead; }
inline BOOLEAN IsListEmpty(const LIST_ENTRY* ListHead) { return ListHead->Flink == ListHead; }
// Returns TRUE when the list is empty afterwards, since both neighbours are then the head. With A
// and B queued, removing A finds B and the head and returns FALSE; removing B then returns TRUE.
// The entry keeps its old links, so removing it a second time would rewrite its former neighbours
// and can corrupt the list.
inline BOOLEAN RemoveEntryList(PLIST_ENTRY Entry)
{
    PLIST_ENTRY Flink = Entry->Flink;
    PLIST_ENTRY Blink = Entry->Blink;
    Blink->Flink = Flink;
    Flink->Blink = Blink;
    return Flink == Blink;
}
// There is no test for an empty list: the result would then be the head itself, which is not part
// of a record. Check IsListEmpty first, under the same lock as the removal.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY ListHead)
{
    PLIST_ENTRY Entry = ListHead->Flink;
    RemoveEntryList(Entry);
    return Entry;
}
inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY ListHead)
{
    PLIST_ENTRY Entry = ListHead->Blink;
    RemoveEntryList(Entry);
    return Entry;
}
// Together with RemoveHeadList this gives first-in, first-out order. The old tail is read before
// the head's Blink is overwritten, as it must be linked to the new entry. None of the list helpers
// locks, so callers sharing a list must serialise, and an entry must not be on another list
// through the same links.
inline void InsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry)
{
    PLIST_ENTRY Blink = ListHead->Blink;
    Entry->Flink = ListHead;
    Entry->Blink = Blink;
    Blink->Flink = Entry;
    ListHead->Blink = Entry;
}
inline void InsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry)
{
    PLIST_ENTRY Flink = ListHead->Flink;
    Entry->Flink = Flink;
    Entry->Blink = ListHead;
    Flink->Blink = Entry;
    ListHead->Flink = Entry;
}

typedef struct SINGLE_LIST_ENTRY {
    struct SINGLE_LIST_ENTRY* Next;
} SINGLE_LIST_ENTRY, *PSINGLE_LIST_ENTRY;

// Last in, first out with PopEntryList. These are plain reads and writes; two unsynchronised
// pushes could both read the same Next and lose an entry.
inline void PushEntryList(PSINGLE_LIST_ENTRY ListHead, PSINGLE_LIST_ENTRY Entry)
{
    Entry->Next = ListHead->Next;
    ListHead->Next = Entry;
}
// Unlike the doubly linked removals, this handles an empty list, returning null and leaving the
// head alone. The popped entry's Next still points into the list until it is pushed again or
// cleared.
inline PSINGLE_LIST_ENTRY PopEntryList(PSINGLE_LIST_ENTRY ListHead)
{
    PSINGLE_LIST_ENTRY Entry = ListHead->Next;
    if (Entry != nullptr) {
        ListHead->Next = Entry->Next;
    }
    return Entry;
}

// ---- strings ----------------------------------------------------------------------------
typedef struct UNICODE_STRING {
    USHORT Length;         // bytes, not counting a terminator
    USHORT MaximumLength;  // bytes
    // May lack a terminator, so use Length / 2 characters. RTL_CONSTANT_STRING("abc") gives Length
    // 6 and MaximumLength 8, the difference being the terminator.
    PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

// A counted string over a u"..." literal.
#define RTL_CONSTANT_STRING(s) \
    { (USHORT)(sizeof(u"" s) - sizeof(WCHAR)), (USHORT)sizeof(u"" s), (PWSTR)(u"" s) }

QXE_PLATFORM_API void RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString);
// Bounded, always NUL-terminated; STATUS_BUFFER_OVERFLOW on truncation. Conversions:
// %d %u %x %X %p %s %c with flags '0' and '-', width, and the l/ll/I64 size prefixes.
QXE_PLATFORM_API NTSTATUS RtlStringCbVPrintfA(PSTR Dest, SIZE_T DestSize, PCSTR Format, va_list Args);
// DestSize is in bytes and includes the terminator. A truncated result is still a usable string,
// yet its status fails NT_SUCCESS; a caller content with shortened text must accept
// STATUS_BUFFER_OVERFLOW as well.
QXE_PLATFORM_API NTSTATUS RtlStringCbPrintfA(PSTR Dest, SIZE_T DestSize, PCSTR Format, ...);
// Formats into the counted string's buffer (MaximumLength bytes); wide conversions %s (a
// WCHAR string), %d %u %x; STATUS_BUFFER_OVERFLOW on truncation.
QXE_PLATFORM_API NTSTATUS RtlUnicodeStringPrintf(PUNICODE_STRING DestinationString, PCWSTR Format, ...);

// ---- pool -------------------------------------------------------------------------------
typedef enum POOL_TYPE {
    NonPagedPool = 0,
    PagedPool = 1,
    // 512 is 0x200, the same bit as POOL_NX_ALLOCATION, so NonPagedPool ORed with that flag equals
    // this value.
    NonPagedPoolNx = 512,
} POOL_TYPE;
#define POOL_NX_ALLOCATION 0x200

// Not zeroed: the platform fills new blocks with a junk pattern.
QXE_PLATFORM_API PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
QXE_PLATFORM_API void ExFreePoolWithTag(PVOID P, ULONG Tag);
QXE_PLATFORM_API void ExFreePool(PVOID P);

// Same signature as ExAllocatePoolWithTag. A driver routine of this type can thus stand in for the
// pool call, and FREE_FUNCTION below, which receives no tag, is its counterpart shaped like
// ExFreePool.
typedef PVOID ALLOCATE_FUNCTION(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
typedef ALLOCATE_FUNCTION* PALLOCATE_FUNCTION;
typedef VOID FREE_FUNCTION(PVOID Buffer);
typedef FREE_FUNCTION* PFREE_FUNCTION;

// ---- objects, access and registry --------------------------------------------------------
#define OBJ_INHERIT           0x00000002
#define OBJ_CASE_INSENSITIVE  0x00000040
#define OBJ_KERNEL_HANDLE     0x00000200

#define DELETE                0x00010000
#define SYNCHRONIZE           0x00100000
#define GENERIC_READ          0x80000000
#define GENERIC_WRITE         0x40000000
#define GENERIC_EXECUTE       0x20000000
#define GENERIC_ALL           0x10000000
#define KEY_QUERY_VALUE       0x0001
#define KEY_SET_VALUE         0x0002
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY            0x0010
// Combines 0x20000 with KEY_QUERY_VALUE, KEY_ENUMERATE_SUB_KEYS and KEY_NOTIFY (0x1 + 0x8 + 0x10 =
// 0x19). It gives no right to set values.
#define KEY_READ              0x20019
#define KEY_WRITE             0x20006
#define KEY_ALL_ACCESS        0xF003F
#define SYMBOLIC_LINK_QUERY   0x0001

#define KernelMode 0
#define UserMode   1

#define REG_NONE       0
#define REG_SZ         1
#define REG_EXPAND_SZ  2
#define REG_BINARY     3
#define REG_DWORD      4
#define REG_MULTI_SZ   7

typedef struct OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;

// Stores the name pointer, not a copy, so the string and its buffer must stay valid until the open
// call that uses this record has returned. A null root means the name is a full path; otherwise it
// is relative to that handle.
inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES p, PUNICODE_STRING n, ULONG a, HANDLE r,
                                       PVOID s)
{
    p->Length = sizeof(OBJECT_ATTRIBUTES);
    p->RootDirectory = r;
    p->Attributes = a;
    p->ObjectName = n;
    p->SecurityDescriptor = s;
    p->SecurityQualityOfService = nullptr;
}

typedef enum KEY_INFORMATION_CLASS {
    KeyBasicInformation = 0,
    KeyNodeInformation = 1,
    KeyFullInformation = 2,
} KEY_INFORMATION_CLASS;

typedef enum KEY_VALUE_INFORMATION_CLASS {
    KeyValueBasicInformation = 0,
    KeyValueFullInformation = 1,
    KeyValuePartialInformation = 2,
} KEY_VALUE_INFORMATION_CLASS;

// Variable-length record: Name starts at offset 16 and runs for NameLength bytes. A four-character
// name needs 16 + 8 = 24 bytes, and a longer one needs more than sizeof provides. Add a terminator
// in separate space before using the name as a C string.
typedef struct KEY_BASIC_INFORMATION {
    LARGE_INTEGER LastWriteTime;
    ULONG TitleIndex;
    ULONG NameLength;  // bytes
    WCHAR Name[1];     // not terminated
} KEY_BASIC_INFORMATION, *PKEY_BASIC_INFORMATION;

typedef struct KEY_VALUE_BASIC_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG NameLength;
    WCHAR Name[1];
} KEY_VALUE_BASIC_INFORMATION, *PKEY_VALUE_BASIC_INFORMATION;

// The name sits at the end of the fixed part and the value's data elsewhere in the same buffer.
// Find the data through DataOffset, not by adding NameLength to the address of Name, because there
// may be padding between them.
typedef struct KEY_VALUE_FULL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataOffset;  // from the start of this record
    ULONG DataLength;
    ULONG NameLength;  // bytes
    WCHAR Name[1];
} KEY_VALUE_FULL_INFORMATION, *PKEY_VALUE_FULL_INFORMATION;

// Carries no name, so it suits lookups by a known name. Data starts at offset 12: a REG_DWORD
// needs 12 + 4 = 16 bytes. Check Type and DataLength before reading Data as a number, since the
// registry can hold a value of another type under that name.
typedef struct KEY_VALUE_PARTIAL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];
} KEY_VALUE_PARTIAL_INFORMATION, *PKEY_VALUE_PARTIAL_INFORMATION;

QXE_PLATFORM_API NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                                    POBJECT_ATTRIBUTES ObjectAttributes);
QXE_PLATFORM_API NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                                          KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                          PVOID KeyValueInformation, ULONG Length, PULONG ResultLength);
// Index counts from 0, and STATUS_NO_MORE_ENTRIES marks the end. Deleting or adding subkeys during
// the walk can shift the indexes, so entries may be skipped or seen twice.
QXE_PLATFORM_API NTSTATUS ZwEnumerateKey(HANDLE KeyHandle, ULONG Index,
                                         KEY_INFORMATION_CLASS KeyInformationClass,
                                         PVOID KeyInformation, ULONG Length, PULONG ResultLength);
QXE_PLATFORM_API NTSTATUS ZwEnumerateValueKey(HANDLE KeyHandle, ULONG Index,
                                              KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                              PVOID KeyValueInformation, ULONG Length,
                                              PULONG ResultLength);
QXE_PLATFORM_API NTSTATUS ZwClose(HANDLE Handle);
QXE_PLATFORM_API NTSTATUS ZwOpenSymbolicLinkObject(PHANDLE LinkHandle, ACCESS_MASK DesiredAccess,
                                                   POBJECT_ATTRIBUTES ObjectAttributes);
QXE_PLATFORM_API NTSTATUS ZwQuerySymbolicLinkObject(HANDLE LinkHandle, PUNICODE_STRING LinkTarget,
                                                    PULONG ReturnedLength);

// ---- opaque system objects ---------------------------------------------------------------
typedef struct DRIVER_OBJECT DRIVER_OBJECT, *PDRIVER_OBJECT;
// These types are declared without a definition: a driver can keep and pass pointers, but sizeof,
// a member access or a local variable of the type does not compile.
typedef struct DEVICE_OBJECT DEVICE_OBJECT, *PDEVICE_OBJECT;
typedef struct FILE_OBJECT FILE_OBJECT, *PFILE_OBJECT;
typedef struct KEVENT KEVENT, *PKEVENT, *PRKEVENT;
typedef struct CALLBACK_OBJECT CALLBACK_OBJECT, *PCALLBACK_OBJECT;
typedef struct OBJECT_TYPE OBJECT_TYPE, *POBJECT_TYPE;
typedef struct KINTERRUPT KINTERRUPT, *PKINTERRUPT;

typedef NTSTATUS DRIVER_INITIALIZE(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
typedef DRIVER_INITIALIZE* PDRIVER_INITIALIZE;
typedef VOID DRIVER_UNLOAD(PDRIVER_OBJECT DriverObject);
typedef DRIVER_UNLOAD* PDRIVER_UNLOAD;

// ---- MDL ----------------------------------------------------------------------------------
typedef struct MDL {
    // Links the next piece of a buffer made of several parts. ByteCount covers this piece alone,
    // so a total length needs a walk along the chain.
    struct MDL* Next;
    CSHORT Size;
    CSHORT MdlFlags;
    PVOID Process;
    PVOID MappedSystemVa;  // valid when MDL_MAPPED_TO_SYSTEM_VA or MDL_SOURCE_IS_NONPAGED_POOL
    PVOID StartVa;         // page-aligned start of the described range
    ULONG ByteCount;
    ULONG ByteOffset;      // offset of the first byte from StartVa
} MDL, *PMDL;

#define MDL_MAPPED_TO_SYSTEM_VA     0x0001
#define MDL_PAGES_LOCKED            0x0002
#define MDL_SOURCE_IS_NONPAGED_POOL 0x0004

inline ULONG MmGetMdlByteCount(const MDL* Mdl) { return Mdl->ByteCount; }
// With StartVa 0x5000 and ByteOffset 0x234 the result is 0x5234. This is the address the buffer
// was described with, which need not be mapped for the caller; for access to the data use
// MappedSystemVa when the flags say it is valid.
inline PVOID MmGetMdlVirtualAddress(const MDL* Mdl)
{
    return (PVOID)((PCHAR)Mdl->StartVa + Mdl->ByteOffset);
}
inline ULONG MmGetMdlByteOffset(const MDL* Mdl) { return Mdl->ByteOffset; }

typedef enum MEMORY_CACHING_TYPE {
    MmNonCached = 0,
    MmCached = 1,
    MmWriteCombined = 2,
} MEMORY_CACHING_TYPE;

typedef enum MM_PAGE_PRIORITY {
    LowPagePriority = 0,
    NormalPagePriority = 16,
    HighPagePriority = 32,
} MM_PAGE_PRIORITY;
// Meant to be ORed into the priority passed to the mapping call. The bit lies clear of the
// priority values 0, 16 and 32, so both parts can be told apart.
#define MdlMappingNoExecute 0x40000000

#define PAGE_NOACCESS  0x01
#define PAGE_READONLY  0x02
#define PAGE_READWRITE 0x04
#define PAGE_NOCACHE   0x200

// For host-built MDLs marked unmapped: returns the backing address and marks the MDL mapped.
QXE_PLATFORM_API PVOID MmMapLockedPagesSpecifyCache(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode,
                                                    MEMORY_CACHING_TYPE CacheType, PVOID RequestedAddress,
                                                    ULONG BugCheckOnFailure, ULONG Priority);
QXE_PLATFORM_API void KeFlushIoBuffers(PMDL Mdl, BOOLEAN ReadOperation, BOOLEAN DmaOperation);

// TRUE when the simulated machine has memory above 4 GiB.
extern "C" __attribute__((visibility("default"))) BOOLEAN Mm64BitPhysicalAddress;

// ---- physical mapping ---------------------------------------------------------------------
QXE_PLATFORM_API PVOID MmMapIoSpace(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes,
                                    MEMORY_CACHING_TYPE CacheType);
// Takes PAGE_ protection bits where MmMapIoSpace takes a caching type; an uncached read/write
// mapping is PAGE_READWRITE | PAGE_NOCACHE, or 0x204. The two kinds of argument must not be
// exchanged.
QXE_PLATFORM_API PVOID MmMapIoSpaceEx(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes, ULONG Protect);
// Expects the base address and the byte count of the original mapping, so both have to be kept for
// as long as the mapping lives.
QXE_PLATFORM_API void MmUnmapIoSpace(PVOID BaseAddress, SIZE_T NumberOfBytes);

// ---- register and port access --------------------------------------------------------------
// Addresses must lie inside a live mapping (the register window or an ECAM mapping); the
// window's address is a token that faults when dereferenced.
QXE_PLATFORM_API UCHAR READ_REGISTER_UCHAR(volatile UCHAR* Register);
QXE_PLATFORM_API USHORT READ_REGISTER_USHORT(volatile USHORT* Register);
// The pointer type sets the access width and also scales arithmetic: adding 1 to a ULONG pointer
// moves 4 bytes. Add a register's byte offset to a byte pointer first and cast afterwards.
QXE_PLATFORM_API ULONG READ_REGISTER_ULONG(volatile ULONG* Register);
QXE_PLATFORM_API void WRITE_REGISTER_UCHAR(volatile UCHAR* Register, UCHAR Value);
QXE_PLATFORM_API void WRITE_REGISTER_USHORT(volatile USHORT* Register, USHORT Value);
QXE_PLATFORM_API void WRITE_REGISTER_ULONG(volatile ULONG* Register, ULONG Value);

// Port I/O: the 32-bit form takes the port number as a pointer.
QXE_PLATFORM_API UCHAR READ_PORT_UCHAR(PUCHAR Port);
QXE_PLATFORM_API ULONG READ_PORT_ULONG(PULONG Port);
QXE_PLATFORM_API void WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value);
QXE_PLATFORM_API void WRITE_PORT_ULONG(PULONG Port, ULONG Value);
// The 64-bit forms.
QXE_PLATFORM_API UCHAR __inbyte(USHORT Port);
QXE_PLATFORM_API void __outbyte(USHORT Port, UCHAR Data);
QXE_PLATFORM_API ULONG __indword(USHORT Port);
QXE_PLATFORM_API void __outdword(USHORT Port, ULONG Data);

// ---- I/O requests -------------------------------------------------------------------------
#define IRP_MJ_CREATE           0x00
#define IRP_MJ_CREATE_NAMED_PIPE 0x01
#define IRP_MJ_CLOSE            0x02
#define IRP_MJ_READ             0x03
#define IRP_MJ_WRITE            0x04
#define IRP_MJ_DEVICE_CONTROL   0x0E
#define IRP_MJ_INTERNAL_DEVICE_CONTROL 0x0F
#define IRP_MJ_SHUTDOWN         0x10
#define IRP_MJ_CLEANUP          0x12
#define IRP_MJ_SET_QUOTA        0x1A
#define IRP_MJ_PNP              0x1B
// The highest valid index, not a count: a dispatch table with a slot for each major function needs
// 0x1B + 1 = 28 entries.
#define IRP_MJ_MAXIMUM_FUNCTION 0x1B

#define IO_NO_INCREMENT 0

#define FILE_DEVICE_NETWORK 0x00000012
#define METHOD_BUFFERED     0
#define METHOD_IN_DIRECT    1
#define METHOD_OUT_DIRECT   2
#define METHOD_NEITHER      3
#define FILE_ANY_ACCESS     0
#define FILE_READ_ACCESS    0x0001
#define FILE_WRITE_ACCESS   0x0002
#define FILE_READ_ATTRIBUTES 0x0080  // IoGetDeviceObjectPointer of a volume
// Packs method into bits 0-1, function into 2-13, access into 14-15 and device type into 16-31.
// FILE_DEVICE_NETWORK with function 0x800, METHOD_BUFFERED and FILE_ANY_ACCESS gives 0x120000 |
// 0x2000 = 0x122000. A function number of 0x1000 or more would spill into the access bits.
#define CTL_CODE(DeviceType, Function, Method, Access) \
    (((ULONG)(DeviceType) << 16) | ((ULONG)(Access) << 14) | ((ULONG)(Function) << 2) | (ULONG)(Method))

typedef struct IO_STATUS_BLOCK {
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

typedef struct IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    // The arms share storage, so MajorFunction must be checked before one of them is read.
    union {
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    PDEVICE_OBJECT DeviceObject;
    PFILE_OBJECT FileObject;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;

typedef struct IRP {
    CSHORT Type;
    USHORT Size;
    PMDL MdlAddress;
    ULONG Flags;
    union {
        struct IRP* MasterIrp;
        LONG IrpCount;
        // Input and output use the same memory, so copy what is still needed from the input before
        // writing the reply. With 8 bytes in and 64 out the block has 64 bytes, of which the
        // caller supplied 8.
        PVOID SystemBuffer;  // METHOD_BUFFERED: max(input, output) bytes
    } AssociatedIrp;
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    BOOLEAN PendingReturned;
    BOOLEAN Cancel;
    PVOID UserBuffer;
    PIO_STACK_LOCATION CurrentStackLocation;
} IRP, *PIRP;

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp) { return Irp->CurrentStackLocation; }

typedef NTSTATUS DRIVER_DISPATCH(PDEVICE_OBJECT DeviceObject, PIRP Irp);
typedef DRIVER_DISPATCH* PDRIVER_DISPATCH;

// Fill in IoStatus first. After this call the request belongs to the I/O system again and may
// already be freed, so a status needed for the return value has to be kept in a local variable.
QXE_PLATFORM_API void IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost);
inline void IoCompleteRequest(PIRP Irp, CCHAR PriorityBoost) { IofCompleteRequest(Irp, PriorityBoost); }

// ---- resources ----------------------------------------------------------------------------
typedef enum INTERFACE_TYPE {
    InterfaceTypeUndefined = -1,
    Internal = 0,
    Isa = 1,
    PCIBus = 5,
} INTERFACE_TYPE;

#define CmResourceTypeNull      0
#define CmResourceTypePort      1
#define CmResourceTypeInterrupt 2
#define CmResourceTypeMemory    3
#define CmResourceTypeDma       4

// Being 0, this cannot be tested with a mask: an interrupt is level-sensitive when the LATCHED bit
// is clear. A message interrupt carries LATCHED and MESSAGE together, which makes 3.
#define CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE 0x0000
#define CM_RESOURCE_INTERRUPT_LATCHED         0x0001
#define CM_RESOURCE_INTERRUPT_MESSAGE         0x0002
#define CM_RESOURCE_INTERRUPT_POLICY_INCLUDED 0x0004

#define CmResourceShareUndetermined     0
#define CmResourceShareDeviceExclusive  1
#define CmResourceShareDriverExclusive  2
#define CmResourceShareShared           3

typedef enum IRQ_DEVICE_POLICY {
    IrqPolicyMachineDefault = 0,
    IrqPolicyAllCloseProcessors = 1,
    IrqPolicyOneCloseProcessor = 2,
    IrqPolicyAllProcessorsInMachine = 3,
    // Goes with the TargetedProcessors mask of the interrupt descriptor, which names the
    // processors wanted.
    IrqPolicySpecifiedProcessors = 4,
    IrqPolicySpreadMessagesAcrossAllProcessors = 5,
} IRQ_DEVICE_POLICY;

typedef enum IRQ_PRIORITY {
    IrqPriorityUndefined = 0,
    IrqPriorityLow = 1,
    IrqPriorityNormal = 2,
    IrqPriorityHigh = 3,
} IRQ_PRIORITY;

// Requirements: alternative lists packed one after another, each a header followed by its
// descriptors, so a walker finds list n+1 right after list n's last descriptor.
typedef struct IO_RESOURCE_DESCRIPTOR {
    UCHAR Option;
    // Selects the arm of the union below: a port, memory or interrupt range is read through its
    // own member, and the same bytes mean something else for another type.
    UCHAR Type;
    UCHAR ShareDisposition;
    UCHAR Spare1;
    USHORT Flags;
    USHORT Spare2;
    union {
        struct {
            ULONG Length;
            ULONG Alignment;
            PHYSICAL_ADDRESS MinimumAddress;
            PHYSICAL_ADDRESS MaximumAddress;
        } Port;
        struct {
            ULONG Length;
            ULONG Alignment;
            PHYSICAL_ADDRESS MinimumAddress;
            PHYSICAL_ADDRESS MaximumAddress;
        } Memory;
        struct {
            ULONG MinimumVector;
            ULONG MaximumVector;
            IRQ_DEVICE_POLICY AffinityPolicy;
            USHORT Group;
            IRQ_PRIORITY PriorityPolicy;
            KAFFINITY TargetedProcessors;
        } Interrupt;
        struct {
            ULONG Data[3];
        } DevicePrivate;
    } u;
} IO_RESOURCE_DESCRIPTOR, *PIO_RESOURCE_DESCRIPTOR;

// Descriptors is declared with one element but holds Count of them. On a 64-bit build a descriptor
// takes 40 bytes, so a list with Count 3 takes 8 + 3 * 40 = 128 bytes, while sizeof gives 48 for a
// single one. The next list starts at Descriptors + Count.
typedef struct IO_RESOURCE_LIST {
    USHORT Version;
    USHORT Revision;
    ULONG Count;
    IO_RESOURCE_DESCRIPTOR Descriptors[1];
} IO_RESOURCE_LIST, *PIO_RESOURCE_LIST;

typedef struct IO_RESOURCE_REQUIREMENTS_LIST {
    ULONG ListSize;  // bytes of the whole record
    INTERFACE_TYPE InterfaceType;
    ULONG BusNumber;
    ULONG SlotNumber;
    ULONG Reserved[3];
    ULONG AlternativeLists;
    // Only the first list can be reached by indexing. Index 1 assumes one descriptor per list and
    // lands among list 0's own descriptors when it has more, so walk by each list's Count,
    // AlternativeLists times. A change that adds descriptors must allocate a larger record and
    // raise ListSize with it.
    IO_RESOURCE_LIST List[1];
} IO_RESOURCE_REQUIREMENTS_LIST, *PIO_RESOURCE_REQUIREMENTS_LIST;

typedef struct CM_PARTIAL_RESOURCE_DESCRIPTOR {
    UCHAR Type;
    UCHAR ShareDisposition;
    USHORT Flags;
    union {
        // Generic, Port and Memory have the same layout, so Start and Length can be read through
        // Generic for either kind of range.
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Generic;
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Port;
        struct {
            ULONG Level;
            ULONG Vector;
            KAFFINITY Affinity;
        } Interrupt;
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Memory;
        struct {
            ULONG Data[3];
        } DevicePrivate;
    } u;
} CM_PARTIAL_RESOURCE_DESCRIPTOR, *PCM_PARTIAL_RESOURCE_DESCRIPTOR;

typedef struct CM_PARTIAL_RESOURCE_LIST {
    USHORT Version;
    USHORT Revision;
    ULONG Count;
    // Count elements follow one another at a fixed size, so plain indexing from 0 to Count - 1
    // works. An allocation or copy of sizeof bytes covers a single descriptor.
    CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[1];
} CM_PARTIAL_RESOURCE_LIST, *PCM_PARTIAL_RESOURCE_LIST;

// ---- processors, DMA lists ---------------------------------------------------------------
typedef struct GROUP_AFFINITY {
    // Bits are relative to the group: processor 3 of group 1 is Mask 0x8 with Group 1.
    // PROCESSOR_NUMBER below holds the index 3 itself, so converting between the two takes a
    // shift.
    KAFFINITY Mask;
    USHORT Group;
    USHORT Reserved[3];
} GROUP_AFFINITY, *PGROUP_AFFINITY;

typedef struct PROCESSOR_NUMBER {
    USHORT Group;
    UCHAR Number;
    UCHAR Reserved;
} PROCESSOR_NUMBER, *PPROCESSOR_NUMBER;

typedef struct SCATTER_GATHER_ELEMENT {
    PHYSICAL_ADDRESS Address;
    ULONG Length;
    ULONG_PTR Reserved;
} SCATTER_GATHER_ELEMENT, *PSCATTER_GATHER_ELEMENT;

// Size a list of n elements as the offset of Elements plus n element sizes: on a 64-bit build
// three need 16 + 3 * 24 = 88 bytes. MP_COPY_SGL relies on this layout, so a change to the leading
// fields must be made in both.
typedef struct SCATTER_GATHER_LIST {
    ULONG NumberOfElements;
    ULONG_PTR Reserved;
    SCATTER_GATHER_ELEMENT Elements[1];
} SCATTER_GATHER_LIST, *PSCATTER_GATHER_LIST;

// ---- events and callbacks -----------------------------------------------------------------
QXE_PLATFORM_API LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);

typedef VOID CALLBACK_FUNCTION(PVOID CallbackContext, PVOID Argument1, PVOID Argument2);
typedef CALLBACK_FUNCTION* PCALLBACK_FUNCTION;
// Arrives in Argument1 of the power-state callback as a number in pointer form, not as an address.
// Argument2 is then 0 when the system is about to leave its working state and 1 when it has come
// back.
#define PO_CB_SYSTEM_STATE_LOCK 3

QXE_PLATFORM_API NTSTATUS ExCreateCallback(PCALLBACK_OBJECT* CallbackObject, POBJECT_ATTRIBUTES ObjectAttributes,
                                           BOOLEAN Create, BOOLEAN AllowMultipleCallbacks);
// NULL on failure.
QXE_PLATFORM_API PVOID ExRegisterCallback(PCALLBACK_OBJECT CallbackObject, PCALLBACK_FUNCTION CallbackFunction,
                                          PVOID CallbackContext);
// Takes the registration returned by ExRegisterCallback, not the callback object. The reference
// from ExCreateCallback is separate and is dropped with ObDereferenceObject.
QXE_PLATFORM_API void ExUnregisterCallback(PVOID CallbackRegistration);

// Success adds a reference that must be balanced by one dereference; it keeps the object alive
// even after the handle is closed. Naming ObjectType makes a handle to another kind of object fail
// instead of being used as the wrong type.
QXE_PLATFORM_API NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess,
                                                    POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode,
                                                    PVOID* Object, PVOID HandleInformation);
QXE_PLATFORM_API void ObDereferenceObject(PVOID Object);
QXE_PLATFORM_API void ObDereferenceObjectDeferDelete(PVOID Object);
// The variable holds the address of the type pointer, so pass *ExEventObjectType where a
// POBJECT_TYPE is expected.
extern "C" __attribute__((visibility("default"))) POBJECT_TYPE* ExEventObjectType;

// ---- power information --------------------------------------------------------------------
typedef enum POWER_INFORMATION_LEVEL {
    SystemPowerPolicyAc = 0,
    PlatformInformation = 61,
} POWER_INFORMATION_LEVEL;

typedef struct POWER_PLATFORM_INFORMATION {
    BOOLEAN AoAc;
} POWER_PLATFORM_INFORMATION, *PPOWER_PLATFORM_INFORMATION;

QXE_PLATFORM_API NTSTATUS ZwPowerInformation(POWER_INFORMATION_LEVEL InformationLevel, PVOID InputBuffer,
                                             ULONG InputBufferLength, PVOID OutputBuffer,
                                             ULONG OutputBufferLength);

// ---- firmware tables, WMI, devices and volumes ----------------------------------------------
QXE_PLATFORM_API NTSTATUS AuxKlibInitialize(void);
// Zero length answers STATUS_BUFFER_TOO_SMALL with the size in ReturnLength.
QXE_PLATFORM_API NTSTATUS AuxKlibGetSystemFirmwareTable(ULONG FirmwareTableProviderSignature,
                                                        ULONG FirmwareTableID, PVOID FirmwareTableBuffer,
                                                        ULONG BufferLength, PULONG ReturnLength);

#define WMIGUID_QUERY 0x0001

typedef struct WNODE_HEADER {
    ULONG BufferSize;
    ULONG ProviderId;
    ULONG64 HistoricalContext;
    LARGE_INTEGER TimeStamp;
    GUID Guid;
    ULONG ClientContext;
    ULONG Flags;
} WNODE_HEADER, *PWNODE_HEADER;

// A fixed part followed by names and data in one buffer. The first instance's data is at the
// record's own address plus DataBlockOffset; with InstanceCount 0 there is none to read.
typedef struct WNODE_ALL_DATA {
    WNODE_HEADER WnodeHeader;
    ULONG DataBlockOffset;  // from the start of this record
    ULONG InstanceCount;
    ULONG OffsetInstanceNameOffsets;
    ULONG FixedInstanceSize;
} WNODE_ALL_DATA, *PWNODE_ALL_DATA;

// The returned block object carries a reference, released with ObDereferenceObject once the
// queries are done.
QXE_PLATFORM_API NTSTATUS IoWMIOpenBlock(LPCGUID DataBlockGuid, ULONG DesiredAccess, PVOID* DataBlockObject);
// NULL buffer answers STATUS_BUFFER_TOO_SMALL with the size in *InOutBufferSize.
QXE_PLATFORM_API NTSTATUS IoWMIQueryAllData(PVOID DataBlockObject, PULONG InOutBufferSize, PVOID OutBuffer);
// The reference is taken on the file object: dropping that with ObDereferenceObject ends the use
// of both, so the device pointer must not be used afterwards without a reference of its own.
QXE_PLATFORM_API NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING ObjectName, ACCESS_MASK DesiredAccess,
                                                   PFILE_OBJECT* FileObject, PDEVICE_OBJECT* DeviceObject);
// The DOS name's buffer is allocated by the platform; the caller frees it with ExFreePool.
QXE_PLATFORM_API NTSTATUS IoVolumeDeviceToDosName(PVOID VolumeDeviceObject, PUNICODE_STRING DosName);
