// The reference-count header embedded in a shared object: the object lives while any holder
// keeps a reference, and the holder that gives back the last one destroys it.
#ifndef ZEL_OS_REF_COUNTED_H
#define ZEL_OS_REF_COUNTED_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelRefCounted ZelRefCounted;
typedef void (*ZelRefCountedDestroyFn)(ZelRefCounted *header);

struct ZelRefCounted {
    ZelInt32 refCount;              /* changed only atomically */
    ZelRefCountedDestroyFn destroy; /* called with the header when the count reaches 0 */
};

/* One reference, held by the caller. NULL when given NULL. */
ZelRefCounted *ZelRefCountedConstruct(ZelRefCounted *header, ZelRefCountedDestroyFn destroy);
/* Takes a further reference; any thread. */
void ZelRefCountedRetain(ZelRefCounted *header);
/* Gives back one reference; the call that takes the count from 1 to 0 calls destroy. A count
   that would fall below 0 is a broken invariant. */
void ZelRefCountedRelease(ZelRefCounted *header);

#ifdef __cplusplus
}
#endif

#endif
