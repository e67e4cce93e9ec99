/*
 * Delivers log records to added listeners, with a quick test in front so that unwanted records
 * cost little. Categories get indexes in a registry that only grows while the log is up; each
 * listener holds one category set per level, and the union of these sets is kept in
 * zelLogEnabled_. A printf call passes the quick test, formats its text, then hands it to the
 * delivery, which calls the admitting listeners under one recursive lock. Changes to added
 * listeners take that lock and rebuild the union. The first initialise builds the shared state and
 * the last uninitialise empties it.
 */
#include "Os/ZelLog.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "Os/ZelAllocatorInternal.h"
#include "Os/ZelAssert.h"
#include "Os/ZelLogErrorScope.h"
#include "Os/ZelMemory.h"
#include "Os/ZelMutex.h"
#include "Utils/ZelBasicTypesContainer.h"
#include "Utils/ZelStdCLib.h"
#include "Utils/ZelTokenizer.h"

extern "C" {
// For each level, the union of the added listeners' category sets. A set bit says that some
// listener takes the pair; which one is settled under the lock.
ZelUint64 zelLogEnabled_[ZEL_LOG_NUM_LEVELS][ZEL_LOG_MAX_CATEGORIES / 64];
}

namespace {

constexpr const char *kFile = "Os/ZelLog";
constexpr ZelUint kWords = ZEL_LOG_MAX_CATEGORIES / 64;

// Indexed by level number, for printing and for parsing alike, so the order must stay that of the
// ZEL_LOGLEVEL_ constants.
constexpr const char *kLevelNames[ZEL_LOG_NUM_LEVELS] = {"FATAL", "ERROR", "WARNING", "INFO", "DEBUG",
                                                         "SENT",  "RECEIVED", "ENTER", "LEAVE"};

// The log's own allocator: the platform heap directly. It does not log failures, because the
// memory module logs through the log.

struct LogState {
    ZelAllocator allocator;
    ZelMutex lock; // recursive: listeners may log and change listeners from their callbacks
    ZelBitSet registered;
    ZelVector_ZelVoidPtr names;        // const char *, reserved for every index at initialisation
    ZelVector_ZelVoidPtr descriptions; // so that unlocked readers never see storage move
    ZelBitSet allCategories;
    ZelVector_ZelVoidPtr listeners;
    // Index that stands in for a category which is not registered when a record is delivered.
    ZelInt unknownCategory;
    // Strings are hashed only while this is 1. It is set without the lock, so it is accessed
    // through atomic_ref.
    ZelInt hashStrings;
    ZelLogStringHashFn hash;
    void *hashContext;
};

LogState state;
// Initialisations not yet undone; atomic, since modules come up and go while other threads log.
std::atomic<ZelInt> initCount{0};
// Published after an entry is appended; unlocked readers of the registry read up to it.
std::atomic<ZelInt> categoryCount{0};
// Added listeners; a log call returns at once while there is none.
std::atomic<ZelSizeT> listenerCount{0};

// The table is a plain array that is read without the lock, so its words are written through an
// atomic view.
std::atomic_ref<ZelUint64> EnabledWord(ZelUint level, ZelUint word) { return std::atomic_ref<ZelUint64>(zelLogEnabled_[level][word]); }

// Work a listener left for after the delivery (ZelLogRunWhenReleased_): per thread, run when
// the thread's outermost hold of the log lock ends, in the order it was asked for.
struct Deferred {
    void (*run)(void *data);
    void *data;
};
constexpr int kDeferred = 8;
// This thread's holds of the log lock, nested ones included. The recursive mutex does not tell
// when the last of them ends; this count does.
thread_local int tHolds = 0;
// Innermost error scope of this thread; the scopes form a stack through their outer pointers.
thread_local ZelLogErrorScope *tErrorScope = nullptr;
thread_local bool tRunningDeferred = false;
thread_local int tDeferredCount = 0;
thread_local Deferred tDeferred[kDeferred];

// Each item leaves the queue before it runs, so work may ask for itself again and gets a new
// place. With A and B queued and A asking for C, the order is A, B, C: the nested request returns
// at the flag below and the outer loop picks C up.
void RunDeferred()
{
    // What the work logs, and the work that asks for more, is taken by this same loop.
    if (tRunningDeferred) return;
    tRunningDeferred = true;
    while (tDeferredCount > 0) {
        const Deferred d = tDeferred[0];
        for (int i = 1; i < tDeferredCount; ++i) tDeferred[i - 1] = tDeferred[i];
        --tDeferredCount;
        d.run(d.data);
    }
    tRunningDeferred = false;
}

void Acquire()
{
    ZelMutexLock(&state.lock);
    ++tHolds;
}

// The mutex is released before the count is tested, so deferred work starts while this thread no
// longer holds the log lock. An inner release, say from 2 holds to 1, leaves the queue alone.
void Release()
{
    ZelMutexUnlock(&state.lock);
    if (--tHolds == 0 && tDeferredCount > 0) RunDeferred();
}

// Holds the log lock for a scope. Leaving the scope may run deferred work, so code after a guarded
// block cannot assume that the log is as the block left it.
class Locked {
public:
    Locked() { Acquire(); }
    ~Locked() { Release(); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
};

// The range is tested first because the cast would turn -1 into a huge index.
bool IsRegistered(ZelInt category)
{
    return category >= 0 && category < ZEL_LOG_MAX_CATEGORIES && ZelBitSetTest(&state.registered, static_cast<ZelUint>(category));
}

ZelLogListener *ListenerAt(ZelSizeT i) { return static_cast<ZelLogListener *>(*ZelVector_ZelVoidPtrAt(&state.listeners, i)); }

// The unions are fixed 512-bit words per level, rebuilt in place: an unlocked quick test reads
// either the old or the new word, never released storage.
void RebuildUnions()
{
    // The caller holds the lock. The union is collected here first and each word is then stored
    // once; clearing the table and filling it in place would let an unlocked test miss a category
    // that stays enabled throughout.
    ZelUint64 words[ZEL_LOG_NUM_LEVELS][kWords] = {};
    const ZelSizeT n = ZelVector_ZelVoidPtrSize(&state.listeners);
    for (ZelSizeT i = 0; i < n; ++i) {
        const ZelLogListener *l = ListenerAt(i);
        for (ZelUint level = 0; level < ZEL_LOG_NUM_LEVELS; ++level) {
            const ZelBitSet *s = &l->levelCategories[level];
            // A listener's set may have fewer words than the table; the missing ones add nothing.
            const ZelSizeT count = ZelVector_ZelUint64Size(s);
            for (ZelSizeT w = 0; w < count && w < kWords; ++w) words[level][w] |= s->begin[w];
        }
    }
    for (ZelUint level = 0; level < ZEL_LOG_NUM_LEVELS; ++level)
        for (ZelUint w = 0; w < kWords; ++w) EnabledWord(level, w).store(words[level][w], std::memory_order_relaxed);
}

void RebuildUnionsLocked()
{
    // Lets a listener be cleared while the log is down, when there is neither a lock to take nor a
    // listener list to read.
    if (initCount <= 0) return;
    Locked guard;
    RebuildUnions();
}

// Undoes the set-up steps that ran, in reverse order.
void TearDown(int stepsDone)
{
    // The numbers are the values of step in SetUp once each part exists, so 6 undoes everything. A
    // new part needs its number in both places. The containers go before the allocator that their
    // storage came from.
    if (stepsDone >= 6) ZelVector_ZelVoidPtrDestruct(&state.listeners);
    if (stepsDone >= 5) ZelVector_ZelUint64Destruct(&state.allCategories);
    if (stepsDone >= 4) ZelVector_ZelVoidPtrDestruct(&state.descriptions);
    if (stepsDone >= 3) ZelVector_ZelVoidPtrDestruct(&state.names);
    if (stepsDone >= 2) ZelVector_ZelUint64Destruct(&state.registered);
    if (stepsDone >= 1) ZelMutexDestruct(&state.lock);
    ZelAllocatorDestruct(&state.allocator);
    // Left empty, not dangling: a caller that still holds a set of the log (the all-categories
    // set) or reads the registry after the last uninitialise sees no storage at all.
    state.registered = {};
    state.names = {};
    state.descriptions = {};
    state.allCategories = {};
    state.listeners = {};
}

bool SetUp()
{
    ZelAllocatorConstruct(&state.allocator, HeapAllocate, HeapDeallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr);
    if (ZelMutexConstruct(&state.lock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        TearDown(0);
        return false;
    }
    int step = 1;
    ZelVector_ZelUint64Construct(&state.registered, &state.allocator);
    ++step;
    ZelVector_ZelVoidPtrConstruct(&state.names, &state.allocator);
    ++step;
    ZelVector_ZelVoidPtrConstruct(&state.descriptions, &state.allocator);
    ++step;
    ZelVector_ZelUint64Construct(&state.allCategories, &state.allocator);
    ++step;
    ZelVector_ZelVoidPtrConstruct(&state.listeners, &state.allocator);
    ++step;
    // All the storage of the registry is taken here. Readers without the lock index names and
    // descriptions directly, so the vectors must not grow later; the registration limit is the
    // same ZEL_LOG_MAX_CATEGORIES.
    if (!ZelBitSetReserve(&state.registered, ZEL_LOG_MAX_CATEGORIES) ||
        !ZelVector_ZelVoidPtrReserve(&state.names, ZEL_LOG_MAX_CATEGORIES) ||
        !ZelVector_ZelVoidPtrReserve(&state.descriptions, ZEL_LOG_MAX_CATEGORIES) ||
        !ZelBitSetSetRange(&state.allCategories, 0, ZEL_LOG_MAX_CATEGORIES)) {
        TearDown(step);
        return false;
    }
    for (auto &level : zelLogEnabled_)
        for (auto &w : level) std::atomic_ref<ZelUint64>(w).store(0, std::memory_order_relaxed);
    categoryCount.store(0, std::memory_order_relaxed);
    listenerCount.store(0, std::memory_order_relaxed);
    // String hashing starts switched off and without a hasher each time the log comes up, so both
    // must be set after the initialise.
    state.hashStrings = 0;
    state.hash = nullptr;
    state.hashContext = nullptr;
    return true;
}

// Returns the index of the name, which is its position in the vectors. A name already present
// keeps its first index and description, and the new description is ignored. The pointers are
// stored, not the text, so both strings must stay valid and unchanged while the log is up.
ZelInt RegisterLocked(const char *name, const char *description)
{
    const ZelInt n = categoryCount.load(std::memory_order_relaxed);
    for (ZelInt i = 0; i < n; ++i)
        if (std::strcmp(static_cast<const char *>(*ZelVector_ZelVoidPtrAt(&state.names, i)), name) == 0) return i;
    if (n >= ZEL_LOG_MAX_CATEGORIES) return -1;
    void *namePtr = const_cast<char *>(name);
    void *descriptionPtr = const_cast<char *>(description);
    // Within the storage reserved at initialisation: these appends never move the entries.
    if (!ZelBitSetSet(&state.registered, static_cast<ZelUint>(n))) return -1;
    // The bit set and the two vectors must agree, so a failed append takes back the steps before
    // it. The count has not moved yet, so unlocked readers saw none of this.
    if (!ZelVector_ZelVoidPtrPushBack(&state.names, &namePtr)) {
        ZelBitSetReset(&state.registered, static_cast<ZelUint>(n));
        return -1;
    }
    if (!ZelVector_ZelVoidPtrPushBack(&state.descriptions, &descriptionPtr)) {
        ZelVector_ZelVoidPtrPopBack(&state.names);
        ZelBitSetReset(&state.registered, static_cast<ZelUint>(n));
        return -1;
    }
    // The release order pairs with the acquire loads in the getters: a reader that sees n + 1 also
    // sees the name and description at n.
    categoryCount.store(n + 1, std::memory_order_release);
    return n;
}

const char *LevelText(ZelUint level) { return level < ZEL_LOG_NUM_LEVELS ? kLevelNames[level] : nullptr; }

bool AdmitsLocked(const ZelLogListener *l, ZelUint level, ZelInt category)
{
    return ZelBitSetTest(&l->levelCategories[level], static_cast<ZelUint>(category));
}

// ---- Filter language -------------------------------------------------------------------

constexpr ZelUint kAllLevels = (1u << ZEL_LOG_NUM_LEVELS) - 1;

// Turns a level into a mask of levels. Plain "warning" (2) gives (1 << 3) - 1 = 7, that is FATAL,
// ERROR and WARNING, while "-warning" gives 4 and removes WARNING alone. SENT with RECEIVED and
// ENTER with LEAVE go in pairs, negated or not; "=sent" gives just SENT.
ZelUint Widen(ZelUint level, bool exact, bool negated)
{
    if (exact) return 1u << level;
    switch (level) {
    case ZEL_LOGLEVEL_SENT:
    case ZEL_LOGLEVEL_RECEIVED: return (1u << ZEL_LOGLEVEL_SENT) | (1u << ZEL_LOGLEVEL_RECEIVED);
    case ZEL_LOGLEVEL_ENTER:
    case ZEL_LOGLEVEL_LEAVE: return (1u << ZEL_LOGLEVEL_ENTER) | (1u << ZEL_LOGLEVEL_LEAVE);
    default: return negated ? 1u << level : (1u << (level + 1)) - 1; // FATAL up to the level
    }
}

bool IsAll(const char *s) { return std::strcmp(s, "*") == 0 || strcasecmp(s, "all") == 0; }

// One parsed word of a filter: the levels as a mask, the categories they apply to, and whether
// they are added or removed. The category index counts only when allCategories is false.
struct Token {
    ZelUint levels = 0;
    bool additive = false;
    bool negated = false;
    bool allCategories = true;
    ZelInt category = -1;
};

// Reads modifiers, a level and an optional "@category", and cuts the text in place at the "@".
// "+info@Net" gives the mask 15 (FATAL to INFO), additive, for the category Net. Modifiers may
// repeat and come in any order, but only before the level.
bool ParseToken(char *text, Token *t)
{
    bool exact = false;
    bool negatedByModifier = false;
    for (;; ++text) {
        if (*text == '+') {
            t->additive = true;
        } else if (*text == '!' || *text == '-') {
            negatedByModifier = true;
        } else if (*text == '=') {
            exact = true;
        } else {
            break;
        }
    }
    t->negated = negatedByModifier;
    char *at = std::strchr(text, '@');
    const char *categoryPart = nullptr;
    if (at != nullptr) {
        *at = '\0';
        categoryPart = at + 1;
    }
    if (IsAll(text)) {
        t->levels = kAllLevels;
    } else if (strcasecmp(text, "none") == 0) {
        // "none" is a removal of every level, so "none@Net" silences Net and leaves the other
        // categories as they are.
        t->levels = kAllLevels;
        t->negated = true;
    } else {
        const ZelUint level = ZelLogLevelFromString(text);
        if (level >= ZEL_LOG_NUM_LEVELS) return false;
        t->levels = Widen(level, exact, negatedByModifier);
    }
    if (categoryPart == nullptr || IsAll(categoryPart)) {
        t->allCategories = true;
    } else if (strcasecmp(categoryPart, "none") == 0) {
        // "@none" turns the word into a removal from all categories: "warning@none" takes FATAL,
        // ERROR and WARNING away everywhere.
        t->allCategories = true;
        t->negated = true;
    } else {
        Locked guard;
        t->allCategories = false;
        t->category = -1;
        const ZelInt n = categoryCount.load(std::memory_order_relaxed);
        for (ZelInt i = 0; i < n; ++i)
            if (std::strcmp(static_cast<const char *>(*ZelVector_ZelVoidPtrAt(&state.names, i)), categoryPart) == 0)
                t->category = i;
        // A category must be registered before a filter can name it. The comparison is
        // case-sensitive, unlike that of the levels.
        if (t->category < 0) return false;
    }
    return true;
}

// Changes the listener's sets only; the caller rebuilds the union. It stops at the first level
// that fails, and the levels before it stay changed.
bool ApplyToken(ZelLogListener *l, const Token &t)
{
    bool ok = true;
    for (ZelUint level = 0; level < ZEL_LOG_NUM_LEVELS && ok; ++level) {
        if ((t.levels & (1u << level)) == 0) continue;
        ZelBitSet *s = &l->levelCategories[level];
        if (t.allCategories) {
            ok = t.negated ? ZelBitSetAndNot(s, &state.allCategories) : ZelBitSetOr(s, &state.allCategories);
        } else {
            ok = t.negated ? ZelBitSetReset(s, static_cast<ZelUint>(t.category))
                           : ZelBitSetSet(s, static_cast<ZelUint>(t.category));
        }
    }
    return ok;
}

// A category set fits a listener when its unregistered members are none or all of them.
bool AcceptableSet(const ZelBitSet *categories)
{
    return ZelBitSetIsUniform(categories, &state.registered, ZEL_LOG_MAX_CATEGORIES);
}

// The bits above the known levels must be all clear or all set. With 9 levels, mask 5 passes and
// so does ~0, meaning every level, but 1 << 9 leaves a high part of 1 and is refused.
bool MaskUniform(ZelUint64 mask)
{
    const ZelUint64 high = mask >> ZEL_LOG_NUM_LEVELS;
    return high == 0 || high == (~ZelUint64{0} >> ZEL_LOG_NUM_LEVELS);
}

// Refuses a mixed mask or an unregistered category before it touches any set. If a set operation
// fails midway, the levels already changed stay so, which is why the union is rebuilt in either
// case.
bool ChangeCategoryLevels(ZelLogListener *l, ZelUint64 mask, ZelInt category, bool enable)
{
    if (!MaskUniform(mask)) return false;
    Locked guard;
    if (!IsRegistered(category)) return false;
    bool ok = true;
    for (ZelUint level = 0; level < ZEL_LOG_NUM_LEVELS && ok; ++level) {
        if ((mask >> level & 1) == 0) continue;
        ok = enable ? ZelBitSetSet(&l->levelCategories[level], static_cast<ZelUint>(category))
                    : ZelBitSetReset(&l->levelCategories[level], static_cast<ZelUint>(category));
    }
    RebuildUnions();
    return ok;
}

} // namespace

extern "C" {

// Counted: the first call builds the state and later ones only add to the count. A failed call is
// not counted, so it must not be matched by an uninitialise.
ZelBool ZelLogInitialize(void)
{
    if (initCount <= 0) {
        if (!SetUp()) return false;
        // Registered first in an empty registry, so it has index 0.
        const ZelInt unknown = RegisterLocked("ZelUnknown", "Log records with an unknown or unregistered log category");
        if (unknown < 0) {
            TearDown(6);
            return false;
        }
        state.unknownCategory = unknown;
    }
    ++initCount;
    return true;
}

// Only the call that brings the count to zero takes the log down. The enabled bits and the
// category count are cleared before the storage is released, so a lookup that starts after that
// finds no category to read.
void ZelLogUninitialize(void)
{
    const ZelInt left = --initCount;
    ZEL_ASSERT_TEXT(left >= 0, "initCount >= 0", "ZelLogUninitialize", kFile);
    if (left != 0) return;
    for (auto &level : zelLogEnabled_)
        for (auto &w : level) std::atomic_ref<ZelUint64>(w).store(0, std::memory_order_relaxed);
    listenerCount.store(0, std::memory_order_relaxed);
    categoryCount.store(0, std::memory_order_relaxed);
    state.hash = nullptr;
    state.hashContext = nullptr;
    state.hashStrings = 0;
    TearDown(6);
}

// Returns -1 when the log is down, the name is null or the registry is full. Indexes hold until
// the last uninitialise; after a new start, categories must be registered again.
ZelInt ZelLogRegisterCategory(const char *name, const char *description)
{
    if (initCount <= 0 || name == nullptr) return -1;
    Locked guard;
    return RegisterLocked(name, description != nullptr ? description : "");
}

ZelBool ZelLogRegisterCategoryInto(ZelInt *index, const char *name, const char *description)
{
    *index = ZelLogRegisterCategory(name, description);
    return *index != -1;
}

// Takes no lock: the acquire load limits the index to published entries, and their storage does
// not move while the log is up. Null for an index outside that range.
const char *ZelLogCategoryGetName(ZelInt category)
{
    if (category < 0 || category >= categoryCount.load(std::memory_order_acquire)) return nullptr;
    return static_cast<const char *>(state.names.begin[category]);
}

const char *ZelLogCategoryGetDescription(ZelInt category)
{
    if (category < 0 || category >= categoryCount.load(std::memory_order_acquire)) return nullptr;
    return static_cast<const char *>(state.descriptions.begin[category]);
}

ZelInt ZelLogCategoryFind(const char *name)
{
    if (initCount <= 0 || name == nullptr) return -1;
    Locked guard;
    const ZelInt n = categoryCount.load(std::memory_order_relaxed);
    for (ZelInt i = 0; i < n; ++i)
        if (std::strcmp(static_cast<const char *>(state.names.begin[i]), name) == 0) return i;
    return -1;
}

ZelInt ZelLogCategoryGetCount(void) { return categoryCount.load(std::memory_order_acquire); }

ZelInt ZelLogCategoryGetUnknown(void) { return initCount > 0 ? state.unknownCategory : -1; }

ZelUint ZelLogLevelFromString(const char *text)
{
    if (text == nullptr) return ZEL_LOGLEVEL_INVALID;
    for (ZelUint i = 0; i < ZEL_LOG_NUM_LEVELS; ++i)
        if (strcasecmp(text, kLevelNames[i]) == 0) return i;
    return ZEL_LOGLEVEL_INVALID;
}

const char *ZelLogLevelGetName(ZelUint level) { return LevelText(level); }

// Points into the log's own state, so it needs no release; after the last uninitialise the set is
// empty.
const ZelBitSet *ZelLogGetAllCategories(void) { return &state.allCategories; }

// The caller owns the scope. It must stay alive until it is left on the same thread, because the
// thread keeps a pointer to it.
void ZelLogErrorScopeEnter_(ZelLogErrorScope *scope)
{
    scope->text[0] = '\0';
    scope->outer = tErrorScope;
    tErrorScope = scope;
}

void ZelLogErrorScopeLeave_(ZelLogErrorScope *scope)
{
    // Only the innermost scope is taken off, so scopes must be left in the reverse order of entry.
    if (tErrorScope == scope) tErrorScope = scope->outer;
}

void ZelLogErrorScopeNote_(ZelUint level, const char *message)
{
    ZelLogErrorScope *scope = tErrorScope;
    // The scope keeps the first FATAL or ERROR message and ignores later ones; an empty text marks
    // a scope that has none yet.
    if (scope == nullptr || level > ZEL_LOGLEVEL_ERROR || scope->text[0] != '\0' || message == nullptr) return;
    // Cut to the scope's size, always terminated.
    const std::size_t n = std::min(std::strlen(message), sizeof scope->text - 1);
    std::memcpy(scope->text, message, n);
    scope->text[n] = '\0';
}

// The sets start empty, so the listener takes nothing until a filter or an enable call fills them.
ZelLogListener *ZelLogListenerConstruct(ZelLogListener *listener, ZelLogListenerCallback callback, void *data,
                                        ZelAllocator *allocator)
{
    // NULL takes the default allocator, as every other constructor does.
    if (allocator == nullptr) allocator = ZelAllocatorGetDefault();
    listener->callback = callback;
    for (auto &s : listener->levelCategories) ZelVector_ZelUint64Construct(&s, allocator);
    listener->data = data;
    return listener;
}

// Does not take the listener off the log. Remove it first, since the log keeps a bare pointer and
// reads the sets at each rebuild.
void ZelLogListenerDestruct(ZelLogListener *listener)
{
    for (auto &s : listener->levelCategories) ZelVector_ZelUint64Destruct(&s);
    listener->callback = nullptr;
    listener->data = nullptr;
}

void ZelLogLock_(void) { Acquire(); }

void ZelLogUnlock_(void) { Release(); }

// Returns 1 when the work was queued or run, 2 when the same function and data already wait, and 0
// when the queue is full and the request was dropped. The work runs on the calling thread, so its
// data must live until then.
ZelInt ZelLogRunWhenReleased_(void (*run)(void *data), void *data)
{
    for (int i = 0; i < tDeferredCount; ++i)
        if (tDeferred[i].run == run && tDeferred[i].data == data) return 2;
    if (tDeferredCount == kDeferred) return 0;
    tDeferred[tDeferredCount++] = Deferred{run, data};
    // Asked outside the lock: nothing to wait for.
    if (tHolds == 0) RunDeferred();
    return 1;
}

// Stores the pointer, so the listener must outlive its stay in the log. Duplicates are not looked
// for: a listener added twice gets each record twice and must be removed twice.
ZelBool ZelLogAddListener(ZelLogListener *listener)
{
    if (initCount <= 0) return false;
    Locked guard;
    void *p = listener;
    if (!ZelVector_ZelVoidPtrPushBack(&state.listeners, &p)) return false;
    listenerCount.store(ZelVector_ZelVoidPtrSize(&state.listeners), std::memory_order_relaxed);
    RebuildUnions();
    return true;
}

// Callbacks run under the same lock, so once this returns no other thread is still inside this
// listener's callback on account of the removed entry. False when the listener was not added.
ZelBool ZelLogRemoveListener(ZelLogListener *listener)
{
    if (initCount <= 0) return false;
    Locked guard;
    const ZelSizeT n = ZelVector_ZelVoidPtrSize(&state.listeners);
    for (ZelSizeT i = 0; i < n; ++i) {
        if (ListenerAt(i) == listener) {
            ZelVector_ZelVoidPtrErase(&state.listeners, ZelVector_ZelVoidPtrAt(&state.listeners, i));
            listenerCount.store(n - 1, std::memory_order_relaxed);
            RebuildUnions();
            return true;
        }
    }
    return false;
}

// Applies the words of a filter from left to right, so later words refine earlier ones:
// "info,-info@Net" takes FATAL to INFO everywhere and then drops INFO for Net. A bad word ends the
// run with false, but the words before it stay applied.
ZelBool ZelLogListenerSetLevelsAndCategories(ZelLogListener *listener, const char *text, ZelBool keep)
{
    // The filter names registered categories and "all" stands for the log's own set: neither
    // exists while the log is down.
    if (initCount <= 0) return false;
    if (text == nullptr) return true;
    Locked guard;
    char buffer[ZEL_LOG_MESSAGE_SIZE];
    // Parsing writes into the text, so it works on a copy; text beyond ZEL_LOG_MESSAGE_SIZE - 1
    // characters is cut off.
    ZelStrLCpy(buffer, text, sizeof buffer);
    ZelTokenizer tokenizer;
    ZelTokenizerConstruct(&tokenizer, buffer);
    bool first = true;
    bool ok = true;
    for (char *token; ok && (token = ZelTokenizerNext(&tokenizer, " \t,", true, false)) != nullptr;) {
        Token t;
        if (!ParseToken(token, &t)) {
            ok = false;
            break;
        }
        // Only a plain first word replaces the old filter. "+debug", "-debug" or keep builds on
        // what the listener has. A first word that does not parse never gets here, so the old
        // filter survives it.
        if (first && !t.additive && !t.negated && !keep) ZelLogListenerClear(listener);
        first = false;
        ok = ApplyToken(listener, t);
        RebuildUnionsLocked();
    }
    ZelTokenizerDestruct(&tokenizer);
    return ok;
}

// Changes exactly one level, without the widening of the filter language: enabling WARNING here
// does not enable ERROR.
ZelBool ZelLogListenerSetLevelCategory(ZelLogListener *listener, ZelUint level, ZelInt category, ZelBool enable)
{
    if (level >= ZEL_LOG_NUM_LEVELS || initCount <= 0) return false;
    Locked guard;
    if (!IsRegistered(category)) return false;
    ZelBitSet *s = &listener->levelCategories[level];
    const bool ok = enable ? ZelBitSetSet(s, static_cast<ZelUint>(category)) : ZelBitSetReset(s, static_cast<ZelUint>(category));
    RebuildUnions();
    return ok;
}

// Asks this listener's own set, not the union, so the answer does not depend on whether it was
// added.
ZelBool ZelLogListenerGetLevelCategory(const ZelLogListener *listener, ZelUint level, ZelInt category)
{
    if (level >= ZEL_LOG_NUM_LEVELS || category < 0) return false;
    return ZelBitSetTest(&listener->levelCategories[level], static_cast<ZelUint>(category));
}

// Adds a whole set at one level and refuses one that singles out some unregistered categories.
ZelBool ZelLogListenerEnableCategories(ZelLogListener *listener, const ZelBitSet *categories, ZelUint level)
{
    if (level >= ZEL_LOG_NUM_LEVELS || initCount <= 0) return false;
    Locked guard;
    if (!AcceptableSet(categories)) return false;
    const bool ok = ZelBitSetOr(&listener->levelCategories[level], categories);
    RebuildUnions();
    return ok;
}

ZelBool ZelLogListenerDisableCategories(ZelLogListener *listener, const ZelBitSet *categories, ZelUint level)
{
    if (level >= ZEL_LOG_NUM_LEVELS || initCount <= 0) return false;
    Locked guard;
    if (!AcceptableSet(categories)) return false;
    const bool ok = ZelBitSetAndNot(&listener->levelCategories[level], categories);
    RebuildUnions();
    return ok;
}

ZelBool ZelLogListenerEnableCategoryLevels(ZelLogListener *listener, ZelUint64 levelMask, ZelInt category)
{
    if (initCount <= 0) return false;
    return ChangeCategoryLevels(listener, levelMask, category, true);
}

ZelBool ZelLogListenerDisableCategoryLevels(ZelLogListener *listener, ZelUint64 levelMask, ZelInt category)
{
    if (initCount <= 0) return false;
    return ChangeCategoryLevels(listener, levelMask, category, false);
}

// Also works while the log is down; the rebuild is then skipped.
ZelBool ZelLogListenerClear(ZelLogListener *listener)
{
    for (auto &s : listener->levelCategories) ZelBitSetClear(&s);
    RebuildUnionsLocked();
    return true;
}

// A negative quick answer is final and costs no lock. A positive one is asked again under the
// lock, so that a listener change in progress is finished first.
ZelBool ZelLogIsEnabled(ZelUint level, ZelInt category)
{
    if (!ZelLogQuickTest_(level, category)) return false;
    Locked guard;
    return ZelLogQuickTest_(level, category);
}

// Calls the admitting listeners one after another under the lock, so records from different
// threads do not mix. The record and its strings are on loan: a listener that needs them after its
// callback must copy them.
void ZelLogDo_(ZelUint level, ZelInt category, const char *file, ZelUint line, const char *function, const char *message)
{
    if (listenerCount.load(std::memory_order_relaxed) == 0) return;
    ZEL_ASSERT_TEXT(level < ZEL_LOG_NUM_LEVELS, "level < ZEL_LOG_NUM_LEVELS", "ZelLogDo_", kFile);
    if (!ZelLogQuickTest_(level, category)) return;
    bool replaced = false;
    {
        Locked guard;
        if (initCount <= 0) return;
        if (!IsRegistered(category)) {
            // The record is kept under the unknown category instead of being lost, and the sets
            // are then asked about that category, not the one passed in.
            category = state.unknownCategory;
            replaced = true;
        }
        ZelLogRecord record;
        bool filled = false;
        // Walks by index and reads the size on each pass, because a callback may add or remove
        // listeners and thereby move the storage.
        for (ZelSizeT i = 0; i < ZelVector_ZelVoidPtrSize(&state.listeners); ++i) {
            ZelLogListener *l = ListenerAt(i);
            if (!AdmitsLocked(l, level, category)) continue;
            if (!filled) {
                // Looked up only for a record that some listener takes.
                const ZelThread *thread = ZelThreadGetCurrent();
                record.level = level;
                record.category = category;
                record.file = file != nullptr ? file : "";
                record.line = line;
                record.function = function != nullptr ? function : "";
                record.message = message != nullptr ? message : "";
                record.threadName = thread != nullptr ? thread->name : "[System thread]";
                record.threadId = ZelThreadIdGetCurrent();
                record.time = ZelTimeGetCurrentWallTime();
                filled = true;
            }
            l->callback(l, &record);
        }
    }
    // Sent after the guard has ended, as a record of its own. The unknown category is registered,
    // so this call does not lead to another warning.
    if (replaced)
        ZelLogDo_(ZEL_LOGLEVEL_WARNING, state.unknownCategory, file, line, function,
                  "Log called with unknown or uninitialized category");
}

void ZelLogVPrintf(ZelUint level, ZelInt category, const char *file, ZelUint line, const char *function,
                   const char *format, va_list args)
{
    if (!ZelLogQuickTest_(level, category)) {
        // A level outside the table still reaches the assertion of ZelLogDo_.
        if (level < ZEL_LOG_NUM_LEVELS) return;
        ZelLogDo_(level, category, file, line, function, "");
        return;
    }
    {
        // Waits for a listener change in progress and looks again, so that no text is formatted
        // for a listener just removed. The lock is let go before the formatting.
        Locked guard;
        if (!ZelLogQuickTest_(level, category)) return;
    }
    char buffer[ZEL_LOG_MESSAGE_SIZE];
    const ZelInt needed = ZelVSNPrintf(buffer, sizeof buffer, format, args);
    // Noted before the delivery: the first error wins, so an error that a callback logs on this
    // thread cannot take the place of this one.
    ZelLogErrorScopeNote_(level, buffer);
    ZelLogDo_(level, category, file, line, function, buffer);
    // The formatter returns the length the text needed, without the terminator. A length equal to
    // the buffer size has therefore already lost a character.
    if (needed >= ZEL_LOG_MESSAGE_SIZE)
        ZelLogDo_(ZEL_LOGLEVEL_WARNING, category, file, line, function, "Formatted log message truncated");
}

void ZelLogPrintf(ZelUint level, ZelInt category, const char *file, ZelUint line, const char *function,
                  const char *format, ...)
{
    va_list args;
    va_start(args, format);
    ZelLogVPrintf(level, category, file, line, function, format, args);
    va_end(args);
}

// Writes one record through the sink: a single call for the column form, several for the plain
// form. A caller whose sink is shared must keep the pieces together itself.
void ZelLogFormatRecord(const ZelLogRecord *record, ZelBool columns, ZelLogSink sink, void *sinkData)
{
    // Local calendar time; 64-bit seconds, so dates past 2038 print as such.
    ZelTime seconds = record->time / ZEL_NSECS_PER_SEC;
    ZelTime nanos = record->time % ZEL_NSECS_PER_SEC;
    // Times before 1970 leave a negative remainder. A time of -1 ns becomes second -1 with
    // 999999999 ns, printed as .999 of the second before the epoch.
    if (nanos < 0) {
        nanos += ZEL_NSECS_PER_SEC;
        --seconds;
    }
    struct tm tm = {};
    tm.tm_mday = 0;
    int millis = static_cast<int>(nanos / 1000000);
    const time_t t = static_cast<time_t>(seconds);
    if (localtime_r(&t, &tm) == nullptr) {
        // A time that the calendar cannot express prints as 1900-01-00 00:00:00.000, so the line
        // keeps its shape.
        tm = {};
        millis = 0;
    }
    char timeText[64];
    ZelSNPrintf(timeText, sizeof timeText, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    const char *levelText = LevelText(record->level);
    const char *categoryText = ZelLogCategoryGetName(record->category);
    auto text = [](const char *s) { return s != nullptr ? s : ""; };
    if (columns) {
        // The column form has one text field; ENTER and LEAVE put the function name there instead
        // of the message. Level names are padded to 8 characters, category and thread names padded
        // or cut to 15.
        const bool enterLeave = record->level == ZEL_LOGLEVEL_ENTER || record->level == ZEL_LOGLEVEL_LEAVE;
        sink(sinkData, "%s|%-8s|%-15.15s|%-15.15s|%s\n", timeText, text(levelText), text(categoryText),
             text(record->threadName), text(enterLeave ? record->function : record->message));
        return;
    }
    sink(sinkData, "%s: %s: %s: %s", timeText, text(levelText), text(categoryText), text(record->threadName));
    if (record->file != nullptr && record->file[0] != '\0' && record->line != 0)
        sink(sinkData, ": %s:%d", record->file, static_cast<int>(record->line));
    if (record->function != nullptr && record->function[0] != '\0') sink(sinkData, ": %s", record->function);
    if (record->message != nullptr && record->message[0] != '\0') sink(sinkData, ": %s", record->message);
    sink(sinkData, "\n");
}

void ZelLogSetHashStrings(ZelInt flag)
{
    std::atomic_ref<ZelInt>(state.hashStrings).store(flag, std::memory_order_relaxed);
}

// The context is used under the log lock for as long as the hasher is set, so it must stay valid
// until it is replaced or the log goes down.
void ZelLogSetStringHasher(ZelLogStringHashFn hash, void *context)
{
    if (initCount <= 0) return;
    Locked guard;
    state.hash = hash;
    state.hashContext = context;
}

// Copies the source unchanged unless hashing is on and the log is up; otherwise writes 40 hex
// digits for the 20-byte code. Returns null when the destination cannot grow to hold them.
ZelString *ZelLogHashString(const ZelString *source, ZelString *destination)
{
    if (std::atomic_ref<ZelInt>(state.hashStrings).load(std::memory_order_relaxed) != 1 || initCount <= 0)
        return ZelStringAssign(destination, source);
    ZelUint8 code[20];
    bool hashed = false;
    {
        // One keyed context serves every caller: its steps never interleave.
        Locked guard;
        if (state.hash != nullptr)
            hashed = state.hash(state.hashContext, ZelStringCStr(source), ZelStringLength(source), code);
    }
    // Emptied only after the source has been hashed, so that old text in the destination does not
    // outlive a failure below.
    ZelStringAssignCStr(destination, "");
    if (!hashed) return destination; // no key: the text is left out, never shown in the clear
    if (ZelStringCapacity(destination) < 40 && !ZelStringReserve(destination, 40)) return nullptr;
    char hex[41];
    // Each step writes two digits and a terminator, which the next step overwrites: byte 0 fills
    // positions 0 to 2, byte 19 positions 38 to 40, hence 41 characters.
    for (int i = 0; i < 20; ++i) ZelSNPrintf(hex + 2 * i, 3, "%02x", code[i]);
    return ZelStringAssignCStrLen(destination, hex, 40);
}

} // extern "C"
