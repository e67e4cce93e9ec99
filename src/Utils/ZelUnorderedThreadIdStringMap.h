// The hash map from thread ids to byte strings (a name or label per thread). Keys compare with
// ZelThreadIdEqual; the hash is the constructor's, ZelUnorderedThreadIdHash serving by default.
// A node holds a copy of the string on the string's own allocator.
#ifndef ZEL_UTILS_UNORDERED_THREAD_ID_STRING_MAP_H
#define ZEL_UTILS_UNORDERED_THREAD_ID_STRING_MAP_H

#include "Os/ZelThread.h"
#include "Utils/ZelString.h"
#include "Utils/ZelUnordered.h"

#ifdef __cplusplus
extern "C" {
#endif

ZEL_UNORDERED_DECLARE(ZelThreadId, ZelString)

/* ZelThreadIdHash folded to 32 bits. */
ZelUint ZelUnorderedThreadIdHash(const ZelThreadId *id);

#ifdef __cplusplus
}
#endif

#endif
