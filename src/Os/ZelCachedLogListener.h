// A log listener that keeps the most recent records in memory, so that a debugging client can
// fetch them by sequence number with filters. The first record cached has sequence number 0
// (its index is 1); the record with sequence number k sits in slot k modulo maxRecords while
// it is kept.
#ifndef ZEL_OS_CACHED_LOG_LISTENER_H
#define ZEL_OS_CACHED_LOG_LISTENER_H

#include "Os/ZelLog.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSharedPtr.h"
#include "Utils/ZelString.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelCachedLogRecordImpl {
    ZelAllocator *allocator;
    ZelUint64 index; /* sequence number + 1 */
    ZelUint level;
    ZelInt category;
    ZelString categoryName; /* the registered name at logging time */
    ZelString file;
    ZelUint line;
    ZelString functionName;
    ZelString message;
    ZelString threadName;
    ZelThreadId threadId;
    ZelTime eventTime;
} ZelCachedLogRecordImpl;

/* A shared handle to a ZelCachedLogRecordImpl; copies share the record. */
typedef ZelSharedPtr ZelCachedLogRecord;

ZEL_VECTOR_DECLARE(ZelCachedLogRecord)

/* NULL when the record or its texts cannot be allocated (nothing is then held). NULL texts are
   taken as empty. */
ZelCachedLogRecord *ZelCachedLogRecordConstruct(ZelCachedLogRecord *x, ZelUint64 index, ZelUint level, ZelInt category,
                                                const char *categoryName, const char *file, ZelUint line,
                                                const char *functionName, const char *message, const char *threadName,
                                                ZelThreadId threadId, ZelTime eventTime, ZelAllocator *allocator);
ZelUint64 ZelCachedLogRecordGetIndex(const ZelCachedLogRecord *x);
ZelUint ZelCachedLogRecordGetLevel(const ZelCachedLogRecord *x);
ZelInt ZelCachedLogRecordGetCategory(const ZelCachedLogRecord *x);
const ZelString *ZelCachedLogRecordGetCategoryName(const ZelCachedLogRecord *x);
const ZelString *ZelCachedLogRecordGetFile(const ZelCachedLogRecord *x);
ZelUint ZelCachedLogRecordGetLine(const ZelCachedLogRecord *x);
const ZelString *ZelCachedLogRecordGetFunctionName(const ZelCachedLogRecord *x);
const ZelString *ZelCachedLogRecordGetMessage(const ZelCachedLogRecord *x);
const ZelString *ZelCachedLogRecordGetThreadName(const ZelCachedLogRecord *x);
ZelThreadId ZelCachedLogRecordGetThreadId(const ZelCachedLogRecord *x);
ZelTime ZelCachedLogRecordGetEventTime(const ZelCachedLogRecord *x);

typedef struct ZelCachedLogListener {
    ZelAllocator *allocator;
    ZelLogListener listener;             /* data points back at this record */
    ZelVector_ZelCachedLogRecord records; /* a ring of at most maxRecords */
    ZelUint64 maxRecords;
    ZelUint64 next; /* records taken so far: the next sequence number */
    ZelMutex lock;  /* recursive; serialises the callback with readers */
} ZelCachedLogListener;

/* NULL when maxRecords is 0 or the lock cannot be created. */
ZelCachedLogListener *ZelCachedLogListenerConstruct(ZelCachedLogListener *x, ZelUint64 maxRecords, ZelAllocator *allocator);
void ZelCachedLogListenerDestruct(ZelCachedLogListener *x);
ZelLogListener *ZelCachedLogListenerGetListener(ZelCachedLogListener *x);

/* Appends to output (shared references that stay valid after the call) the kept records from
   sequence number start on that pass the filters: a non-empty level-category filter (the filter
   language of the log) must admit the record, a non-empty body filter must occur in its message
   and a non-empty not-in-body filter must not; NULL filters are empty. A start older than the
   oldest record kept begins at the oldest. At most maxRecords records are appended; the result
   is the sequence number to ask with next, continuing exactly where this answer ended. */
ZelUint64 ZelCachedLogListenerGetRecords(ZelCachedLogListener *x, ZelUint64 start, ZelUint64 maxRecords,
                                         const char *bodyFilter, const char *notInBodyFilter,
                                         const char *levelCategoryFilter, ZelVector_ZelCachedLogRecord *output);

#ifdef __cplusplus
}
#endif

#endif
