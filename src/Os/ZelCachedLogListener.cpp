/*
 * Keeps logged records in a ring and hands them out by sequence number. The listener callback
 * turns a log record into a reference-counted copy with its own texts, then stores a handle to it
 * in the ring and advances the counter under the lock. The reader walks forward from a requested
 * number, filters the kept records and appends shared handles to the caller's vector. Because
 * handles share the record, one that the ring has since overwritten stays readable for whoever
 * fetched it.
 */
#include "Os/ZelCachedLogListener.h"

#include <cstring>

#include "Os/ZelMutex.h"
#include "Utils/ZelVectorImpl.h"

namespace {

// Tells the vector how to handle its elements: Copy builds a handle in a raw slot, Assign replaces
// a live one, and both report failure as false.
struct CachedLogRecordTraits {
    using Type = ZelCachedLogRecord;
    static bool Copy(ZelCachedLogRecord *slot, const ZelCachedLogRecord *src)
    {
        return ZelSharedPtrConstructCopy(slot, src) != nullptr;
    }
    static bool Assign(ZelCachedLogRecord *x, const ZelCachedLogRecord *src) { return ZelSharedPtrAssign(x, src) != nullptr; }
    static void Destroy(ZelCachedLogRecord *x) { ZelSharedPtrDestruct(x); }
};

// The handle must not be empty: the getters dereference the result without a check.
const ZelCachedLogRecordImpl *Impl(const ZelCachedLogRecord *x)
{
    return static_cast<const ZelCachedLogRecordImpl *>(ZelSharedPtrGet(x));
}

// Needs all five strings constructed, though they may still be empty. It leaves the memory of the
// record itself to the caller.
void DestroyImpl(ZelCachedLogRecordImpl *r)
{
    ZelStringDestruct(&r->threadName);
    ZelStringDestruct(&r->message);
    ZelStringDestruct(&r->functionName);
    ZelStringDestruct(&r->file);
    ZelStringDestruct(&r->categoryName);
}

void CachedLogRecordDeleter(void *object, ZelAllocator *allocator)
{
    auto *r = static_cast<ZelCachedLogRecordImpl *>(object);
    DestroyImpl(r);
    ZelAllocatorDeallocate(allocator, r, sizeof *r);
}

using Locked = zel::MutexLock;

void CachedLogListenerCallback(ZelLogListener *listener, const ZelLogRecord *record)
{
    auto *x = static_cast<ZelCachedLogListener *>(listener->data);
    const ZelUint64 s = x->next;
    ZelCachedLogRecord r;
    // The index is one above the sequence number, so the record with number 0 gets index 1. The
    // allocation and text copies happen before the lock is taken, which keeps readers from waiting
    // on them.
    if (ZelCachedLogRecordConstruct(&r, s + 1, record->level, record->category, ZelLogCategoryGetName(record->category),
                                    record->file, record->line, record->function, record->message, record->threadName,
                                    record->threadId, record->time, x->allocator) == nullptr)
        return; // not cached: the sequence number is not used
    {
        Locked guard(&x->lock);
        if (ZelVector_ZelCachedLogRecordSize(&x->records) < x->maxRecords) {
            ZelVector_ZelCachedLogRecordPushBack(&x->records, &r); // when it cannot grow, nothing is stored
        } else {
            // Overwrites the oldest record once the ring is full. With maxRecords 4 and s = 9,
            // slot 1 is reused and number 5 drops out.
            ZelSharedPtrAssign(ZelVector_ZelCachedLogRecordAt(&x->records, s % x->maxRecords), &r);
        }
        x->next = s + 1;
    }
    // Gives up the callback's own reference; the handle in the ring keeps the record alive.
    ZelSharedPtrDestruct(&r);
}

bool Contains(const ZelString *message, const char *text)
{
    // A plain, case-sensitive substring search, with no wildcards.
    return std::strstr(ZelStringCStr(message), text) != nullptr;
}

} // namespace

ZEL_VECTOR_DEFINE(ZelCachedLogRecord, CachedLogRecordTraits, "Os/ZelCachedLogListener")

extern "C" {

ZelCachedLogRecord *ZelCachedLogRecordConstruct(ZelCachedLogRecord *x, ZelUint64 index, ZelUint level, ZelInt category,
                                                const char *categoryName, const char *file, ZelUint line,
                                                const char *functionName, const char *message, const char *threadName,
                                                ZelThreadId threadId, ZelTime eventTime, ZelAllocator *allocator)
{
    // Makes the handle empty first, so it is in a defined state if the allocation below fails.
    ZelSharedPtrConstructEmpty(x);
    auto *r = static_cast<ZelCachedLogRecordImpl *>(ZelAllocatorAllocate(allocator, sizeof(ZelCachedLogRecordImpl)));
    if (r == nullptr) return nullptr;
    r->allocator = allocator;
    r->index = index;
    r->level = level;
    r->category = category;
    r->line = line;
    r->threadId = threadId;
    r->eventTime = eventTime;
    ZelString *texts[] = {&r->categoryName, &r->file, &r->functionName, &r->message, &r->threadName};
    const char *values[] = {categoryName, file, functionName, message, threadName};
    // All five strings are constructed before the first assignment, because a failure part-way
    // through ends in DestroyImpl, which destructs all of them.
    for (ZelString *t : texts) ZelStringConstructDefault(t, allocator);
    bool ok = true;
    for (int i = 0; i < 5 && ok; ++i) ok = ZelStringAssignCStr(texts[i], values[i] != nullptr ? values[i] : "") != nullptr;
    // Until the shared pointer is constructed, the record belongs to this function, so both kinds
    // of failure free it here.
    if (!ok || ZelSharedPtrConstruct(x, r, allocator, CachedLogRecordDeleter) == nullptr) {
        DestroyImpl(r);
        ZelAllocatorDeallocate(allocator, r, sizeof *r);
        return nullptr;
    }
    return x;
}

ZelUint64 ZelCachedLogRecordGetIndex(const ZelCachedLogRecord *x) { return Impl(x)->index; }
ZelUint ZelCachedLogRecordGetLevel(const ZelCachedLogRecord *x) { return Impl(x)->level; }
ZelInt ZelCachedLogRecordGetCategory(const ZelCachedLogRecord *x) { return Impl(x)->category; }
const ZelString *ZelCachedLogRecordGetCategoryName(const ZelCachedLogRecord *x) { return &Impl(x)->categoryName; }
const ZelString *ZelCachedLogRecordGetFile(const ZelCachedLogRecord *x) { return &Impl(x)->file; }
ZelUint ZelCachedLogRecordGetLine(const ZelCachedLogRecord *x) { return Impl(x)->line; }
const ZelString *ZelCachedLogRecordGetFunctionName(const ZelCachedLogRecord *x) { return &Impl(x)->functionName; }
const ZelString *ZelCachedLogRecordGetMessage(const ZelCachedLogRecord *x) { return &Impl(x)->message; }
const ZelString *ZelCachedLogRecordGetThreadName(const ZelCachedLogRecord *x) { return &Impl(x)->threadName; }
ZelThreadId ZelCachedLogRecordGetThreadId(const ZelCachedLogRecord *x) { return Impl(x)->threadId; }
ZelTime ZelCachedLogRecordGetEventTime(const ZelCachedLogRecord *x) { return Impl(x)->eventTime; }

ZelCachedLogListener *ZelCachedLogListenerConstruct(ZelCachedLogListener *x, ZelUint64 maxRecords, ZelAllocator *allocator)
{
    if (maxRecords == 0) return nullptr; // a ring needs a slot
    // The lock comes first because it is the step whose failure is checked; at that point there is
    // nothing else to undo.
    if (ZelMutexConstruct(&x->lock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    x->allocator = allocator;
    ZelLogListenerConstruct(&x->listener, CachedLogListenerCallback, x, allocator);
    ZelVector_ZelCachedLogRecordConstruct(&x->records, allocator);
    x->maxRecords = maxRecords;
    x->next = 0;
    return x;
}

void ZelCachedLogListenerDestruct(ZelCachedLogListener *x)
{
    ZelVector_ZelCachedLogRecordDestruct(&x->records);
    ZelLogListenerDestruct(&x->listener);
    ZelMutexDestruct(&x->lock);
}

ZelLogListener *ZelCachedLogListenerGetListener(ZelCachedLogListener *x) { return &x->listener; }

ZelUint64 ZelCachedLogListenerGetRecords(ZelCachedLogListener *x, ZelUint64 start, ZelUint64 maxRecords,
                                         const char *bodyFilter, const char *notInBodyFilter,
                                         const char *levelCategoryFilter, ZelVector_ZelCachedLogRecord *output)
{
    const bool levelFilter = levelCategoryFilter != nullptr && levelCategoryFilter[0] != '\0';
    const bool body = bodyFilter != nullptr && bodyFilter[0] != '\0';
    const bool notInBody = notInBodyFilter != nullptr && notInBodyFilter[0] != '\0';
    ZelLogListener filter;
    // This listener has no callback and receives no records. It only parses the filter text and
    // answers level and category questions in the loop.
    ZelLogListenerConstruct(&filter, nullptr, nullptr, x->allocator);
    if (levelFilter) ZelLogListenerSetLevelsAndCategories(&filter, levelCategoryFilter, false);
    ZelUint64 appended = 0;
    ZelUint64 d = start;
    for (;;) {
        // The lock is taken anew for each record, so logging threads can get in between two steps
        // of a long scan.
        Locked guard(&x->lock);
        if (d >= x->next || appended >= maxRecords) break; // full: the next answer starts at d
        const ZelUint64 c = ZelVector_ZelCachedLogRecordSize(&x->records);
        if (c != 0) {
            // With 4 records kept and next = 10, a start of 2 gives 10 - 2 = 8 > 4, so d jumps to
            // 6, found in slot 6 % 4 = 2. The check is repeated on each pass because new records
            // may have overwritten number d since the last one.
            if (x->next - d > c) d = x->next - c; // older than the oldest kept
            const ZelCachedLogRecord *r = ZelVector_ZelCachedLogRecordAt(&x->records, d % c);
            const ZelCachedLogRecordImpl *impl = Impl(r);
            const bool pass = (!levelFilter || ZelLogListenerGetLevelCategory(&filter, impl->level, impl->category)) &&
                              (!body || Contains(&impl->message, bodyFilter)) &&
                              (!notInBody || !Contains(&impl->message, notInBodyFilter));
            if (pass && ZelVector_ZelCachedLogRecordPushBack(output, r)) ++appended;
        }
        // Records the filters reject are passed over too, so the returned number can lie further
        // on than the count of appended records suggests.
        ++d;
    }
    ZelLogListenerDestruct(&filter);
    return d;
}

} // extern "C"
