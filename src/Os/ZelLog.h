// The log: the one diagnostic channel of the system. Modules register their categories when
// they initialise; code logs records with a level, a category, its source position and a
// formatted message; the log hands each record to every added listener whose filter admits
// that level and category. The whole state is process-wide.
//
// Logging from a module:
//
//     ZEL_LOG(ZEL_LOGLEVEL_ERROR, zelFileLogCategory, "Os/ZelFile", "Error opening file %s: %s", path, text);
//
// A disabled record costs one relaxed atomic load and a bit test: no lock, no formatting, and
// the arguments are not evaluated. Code that prepares costly text asks ZelLogIsEnabled first.
//
// Registering a module's categories. Each module keeps its category index in a variable of its
// own, registers it in its initialise function (an entry of the module's initialisation table,
// after the entry that brings up the log, such as the operating-system library or the memory
// module) and fails its initialisation when the registry is full:
//
//     ZelInt zelFileLogCategory = -1;
//     ZelBool ZelFileInitialize(void)
//     {
//         zelFileLogCategory = ZelLogRegisterCategory("ZelFile", "File input and output");
//         return zelFileLogCategory != -1;
//     }
//
// The name and description must be literal text (the registry keeps the pointers). Registering
// a name again gives the index it already has; categories are never unregistered. A record
// logged with an index that is not registered is delivered under "ZelUnknown", followed by a
// warning, where a listener admits every category at its level.
//
// Sensitive strings (user names, identifiers) are passed through ZelLogHashString before they
// are logged or reported; passwords, tokens, keys and PINs are never logged at all.
#ifndef ZEL_OS_LOG_H
#define ZEL_OS_LOG_H

#include <stdarg.h>

#include "Os/ZelThread.h"
#include "Os/ZelTime.h"
#include "Utils/ZelBitSet.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZelLogLevel {
    ZEL_LOGLEVEL_FATAL = 0,
    ZEL_LOGLEVEL_ERROR = 1,
    ZEL_LOGLEVEL_WARNING = 2,
    ZEL_LOGLEVEL_INFO = 3,
    ZEL_LOGLEVEL_DEBUG = 4,
    ZEL_LOGLEVEL_SENT = 5,     /* protocol traffic sent */
    ZEL_LOGLEVEL_RECEIVED = 6, /* protocol traffic received */
    ZEL_LOGLEVEL_ENTER = 7,    /* entry of a function or callback */
    ZEL_LOGLEVEL_LEAVE = 8,    /* exit of a function or callback */
    ZEL_LOGLEVEL_INVALID = 9   /* a text that names no level */
} ZelLogLevel;

#define ZEL_LOG_NUM_LEVELS 9
#define ZEL_LOG_MAX_CATEGORIES 512
/* Messages of this many bytes or more are cut to ZEL_LOG_MESSAGE_SIZE - 1. */
#define ZEL_LOG_MESSAGE_SIZE 1024

/* Handed to listeners by address; valid only during the callback. */
typedef struct ZelLogRecord {
    ZelUint level;
    ZelInt category;
    const char *file;
    ZelUint line;
    const char *function;
    const char *message;
    const char *threadName; /* "[System thread]" for a thread not started through ZelThread */
    ZelThreadId threadId;
    ZelTime time; /* wall clock, nanoseconds since the epoch (microsecond resolution) */
} ZelLogRecord;

typedef struct ZelLogListener ZelLogListener;
typedef void (*ZelLogListenerCallback)(ZelLogListener *listener, const ZelLogRecord *record);

/* Owned by its creator; removed from the log before it is destructed. */
struct ZelLogListener {
    ZelLogListenerCallback callback;
    ZelBitSet levelCategories[ZEL_LOG_NUM_LEVELS]; /* admitted categories per level */
    void *data;
};

/* Counted; the first call sets the log up, the last uninitialise tears it down. */
ZEL_EXPORT ZelBool ZelLogInitialize(void);
ZEL_EXPORT void ZelLogUninitialize(void);

/* The index of the name (the existing one when it is registered already), or -1 when 512
   categories are registered or the log is not initialised. Both texts must live as long as the
   process. */
ZEL_EXPORT ZelInt ZelLogRegisterCategory(const char *name, const char *description);
/* A module's registration on each of its first initialisations: the log forgets its categories
   when its last user goes, so an index kept from an earlier life of the log may name another
   category or none. Stores the index (-1 on failure) and says whether there is one. */
ZEL_EXPORT ZelBool ZelLogRegisterCategoryInto(ZelInt *index, const char *name, const char *description);
/* NULL when the index is not registered. */
ZEL_EXPORT const char *ZelLogCategoryGetName(ZelInt category);
ZEL_EXPORT const char *ZelLogCategoryGetDescription(ZelInt category);
/* Exact, case-sensitive; -1 when not registered. */
ZEL_EXPORT ZelInt ZelLogCategoryFind(const char *name);
/* The number of registered categories. */
ZEL_EXPORT ZelInt ZelLogCategoryGetCount(void);
/* The index of "ZelUnknown". */
ZEL_EXPORT ZelInt ZelLogCategoryGetUnknown(void);
/* Case-insensitive level name; ZEL_LOGLEVEL_INVALID for anything else. */
ZEL_EXPORT ZelUint ZelLogLevelFromString(const char *text);
/* "FATAL" ... "LEAVE"; NULL above 8. */
ZEL_EXPORT const char *ZelLogLevelGetName(ZelUint level);

/* Empty sets: nothing admitted. Never fails. A NULL allocator takes the default allocator. */
ZEL_EXPORT ZelLogListener *ZelLogListenerConstruct(ZelLogListener *listener, ZelLogListenerCallback callback, void *data,
                                                   ZelAllocator *allocator);
ZEL_EXPORT void ZelLogListenerDestruct(ZelLogListener *listener);

/* Appends (no duplicate check); false when the list cannot grow. */
ZEL_EXPORT ZelBool ZelLogAddListener(ZelLogListener *listener);
/* Removes the first occurrence; false when it was not added. */
ZEL_EXPORT ZelBool ZelLogRemoveListener(ZelLogListener *listener);

/* Applies a filter text: tokens separated by spaces, tabs and commas, each
   [modifiers]level[@category]. Modifiers: '+' additive, '!' or '-' negated, '=' exact level.
   Level: a level name, "*"/"all", or "none" (every level, negated). Without '=' a level widens
   to the more important ones (WARNING admits FATAL and ERROR too; a negated level removes only
   itself), SENT and RECEIVED go together, ENTER and LEAVE go together. Category: a registered
   name, "*"/"all"/absent (every category, also those registered later), or "none" (every
   category, negated). Unless the first token is additive or negated, or keep is true, the sets
   are cleared before it is applied. The first bad token ends the call with false; the tokens
   before it stay applied. */
ZEL_EXPORT ZelBool ZelLogListenerSetLevelsAndCategories(ZelLogListener *listener, const char *text, ZelBool keep);
/* False for a level above 8 or an unregistered category. */
ZEL_EXPORT ZelBool ZelLogListenerSetLevelCategory(ZelLogListener *listener, ZelUint level, ZelInt category, ZelBool enable);
ZEL_EXPORT ZelBool ZelLogListenerGetLevelCategory(const ZelLogListener *listener, ZelUint level, ZelInt category);
/* The set must hold only registered categories, or every unregistered index as well (the
   all-categories set); false otherwise or for a level above 8. */
ZEL_EXPORT ZelBool ZelLogListenerEnableCategories(ZelLogListener *listener, const ZelBitSet *categories, ZelUint level);
ZEL_EXPORT ZelBool ZelLogListenerDisableCategories(ZelLogListener *listener, const ZelBitSet *categories, ZelUint level);
/* Levels 0 to 8 by bit; bits 9 to 63 must be all clear or all set. */
ZEL_EXPORT ZelBool ZelLogListenerEnableCategoryLevels(ZelLogListener *listener, ZelUint64 levelMask, ZelInt category);
ZEL_EXPORT ZelBool ZelLogListenerDisableCategoryLevels(ZelLogListener *listener, ZelUint64 levelMask, ZelInt category);
/* Empties all nine sets; true. */
ZEL_EXPORT ZelBool ZelLogListenerClear(ZelLogListener *listener);
/* Every index 0 to 511, registered or not. */
ZEL_EXPORT const ZelBitSet *ZelLogGetAllCategories(void);

/* Whether any added listener admits the pair. */
ZEL_EXPORT ZelBool ZelLogIsEnabled(ZelUint level, ZelInt category);

ZEL_EXPORT void ZelLogPrintf(ZelUint level, ZelInt category, const char *file, ZelUint line, const char *function,
                             const char *format, ...) __attribute__((format(printf, 6, 7)));
ZEL_EXPORT void ZelLogVPrintf(ZelUint level, ZelInt category, const char *file, ZelUint line, const char *function,
                              const char *format, va_list args) __attribute__((format(printf, 6, 0)));
/* Delivers an already formatted message. */
void ZelLogDo_(ZelUint level, ZelInt category, const char *file, ZelUint line, const char *function,
               const char *message);

/* The log lock (recursive; only while the log is initialised), for a caller whose change to its listener must not interleave with
   a delivery: while it is held no record reaches any listener from another thread. */
void ZelLogLock_(void);
void ZelLogUnlock_(void);
/* For a listener's callback: run(data) is called on this thread once it no longer holds the log
   lock (at once when it does not), outside every delivery, so that a listener can hand a record
   on without keeping other threads' records waiting. Asked again for the same run and data before
   it ran, it runs once. 1 when asked, 2 when already asked, 0 when this thread's few places are
   taken (nothing will run). */
ZelInt ZelLogRunWhenReleased_(void (*run)(void *data), void *data);

/* A printf-like output called with its data first, possibly several times per record. */
typedef int (*ZelLogSink)(void *data, const char *format, ...);
/* The columns form "time|level|category|thread|text" (the function name as text for ENTER and
   LEAVE records) or the plain form "time: level: category: thread[: file:line][: function]
   [: message]", each ending in a line break. */
ZEL_EXPORT void ZelLogFormatRecord(const ZelLogRecord *record, ZelBool columns, ZelLogSink sink, void *sinkData);

/* Hashing of sensitive strings: only 1 switches it on. */
ZEL_EXPORT void ZelLogSetHashStrings(ZelInt flag);
/* With hashing off, a copy of the source. With hashing on, 40 lowercase hexadecimal digits of
   the keyed hash of the source's bytes (the same for equal strings within one run), or, while
   no keyed hash is installed, nothing: the text is left out rather than shown in the clear.
   NULL when the destination cannot take the text. */
ZEL_EXPORT ZelString *ZelLogHashString(const ZelString *source, ZelString *destination);

/* The keyed hash behind ZelLogHashString: a 20-byte code of the bytes under a key that never
   leaves the process. The hashing module installs it when it sets up its key and removes it
   (NULL) before wiping the key; calls are serialised by the log. */
typedef ZelBool (*ZelLogStringHashFn)(void *context, const void *bytes, ZelSizeT length, ZelUint8 code[20]);
ZEL_EXPORT void ZelLogSetStringHasher(ZelLogStringHashFn hash, void *context);

/* The quick test behind ZEL_LOG: one relaxed atomic load of the level's admitted set. Programs
   outside the project (ZEL_INTERNAL undefined) ask ZelLogIsEnabled, which gives the same answer. */
#ifdef ZEL_INTERNAL
extern ZelUint64 zelLogEnabled_[ZEL_LOG_NUM_LEVELS][ZEL_LOG_MAX_CATEGORIES / 64];

static inline ZelBool ZelLogQuickTest_(ZelUint level, ZelInt category)
{
    if (level >= ZEL_LOG_NUM_LEVELS || (ZelUint)category >= ZEL_LOG_MAX_CATEGORIES) return false;
    return ((__atomic_load_n(&zelLogEnabled_[level][(ZelUint)category / 64], __ATOMIC_RELAXED) >>
             ((ZelUint)category % 64)) & 1) != 0;
}
#else
static inline ZelBool ZelLogQuickTest_(ZelUint level, ZelInt category) { return ZelLogIsEnabled(level, category); }
#endif

#define ZEL_LOG(level, category, file, ...)                                                              \
    do {                                                                                                 \
        if (__builtin_expect(ZelLogQuickTest_((level), (category)), 0))                                  \
            ZelLogPrintf((level), (category), (file), __LINE__, __func__, __VA_ARGS__);                  \
    } while (0)

#define ZEL_LOG_FATAL(category, file, ...) ZEL_LOG(ZEL_LOGLEVEL_FATAL, category, file, __VA_ARGS__)
#define ZEL_LOG_ERROR(category, file, ...) ZEL_LOG(ZEL_LOGLEVEL_ERROR, category, file, __VA_ARGS__)
#define ZEL_LOG_WARNING(category, file, ...) ZEL_LOG(ZEL_LOGLEVEL_WARNING, category, file, __VA_ARGS__)
#define ZEL_LOG_INFO(category, file, ...) ZEL_LOG(ZEL_LOGLEVEL_INFO, category, file, __VA_ARGS__)
#define ZEL_LOG_DEBUG(category, file, ...) ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category, file, __VA_ARGS__)
#define ZEL_LOG_SENT(category, file, ...) ZEL_LOG(ZEL_LOGLEVEL_SENT, category, file, __VA_ARGS__)
#define ZEL_LOG_RECEIVED(category, file, ...) ZEL_LOG(ZEL_LOGLEVEL_RECEIVED, category, file, __VA_ARGS__)
#define ZEL_LOG_ENTER(category, file) ZEL_LOG(ZEL_LOGLEVEL_ENTER, category, file, "%s", "")
#define ZEL_LOG_LEAVE(category, file) ZEL_LOG(ZEL_LOGLEVEL_LEAVE, category, file, "%s", "")

#ifdef __cplusplus
}
#endif

#endif
