// Module initialisation tables, and small arithmetic helpers.
#ifndef ZEL_UTILS_MISC_H
#define ZEL_UTILS_MISC_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One initialise/uninitialise pair of a module table; either may be NULL. */
typedef struct ZelInitTableEntry {
    ZelBool (*initialize)(void);
    void (*uninitialize)(void);
} ZelInitTableEntry;

/* When *initCount is 0 or less, runs the initialise functions in order (a NULL one counts as
   success); on a failure runs the uninitialise functions of the entries before it in reverse
   order and returns false with the count unchanged. Otherwise, or after success, counts up.
   The count is not guarded: a module table is initialised and uninitialised from one thread at
   a time (the application's setup and teardown), never concurrently. */
ZEL_EXPORT ZelBool ZelInitTableInitializeEx(const ZelInitTableEntry *table, ZelUint count, ZelInt *initCount);

/* Counts down; at zero runs the uninitialise functions from the last entry to the first. An
   uninitialisation without a matching initialisation stops the process. */
ZEL_EXPORT void ZelInitTableUninitializeEx(const ZelInitTableEntry *table, ZelUint count, ZelInt *initCount);

/* Least common multiple; 0 when either argument is 0. The result is the true multiple cut to
   32 bits: callers pass values whose multiple fits. */
ZEL_EXPORT ZelUint ZelLcm(ZelUint a, ZelUint b);

#ifdef __cplusplus
}
#endif

#define ZEL_ARRAY_COUNT(a) ((ZelUint)(sizeof(a) / sizeof((a)[0])))

#endif
