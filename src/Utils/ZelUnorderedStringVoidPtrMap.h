// The hash map from byte strings to untyped pointers (hash ZelStringHash, keys compared with
// ZelStringEqual). A node holds a copy of the key, on the key's own allocator, and the
// pointer; what the pointer points to is never touched.
#ifndef ZEL_UTILS_UNORDERED_STRING_VOID_PTR_MAP_H
#define ZEL_UTILS_UNORDERED_STRING_VOID_PTR_MAP_H

#include "Utils/ZelString.h"
#include "Utils/ZelUnordered.h"

#ifdef __cplusplus
extern "C" {
#endif

ZEL_UNORDERED_DECLARE(ZelString, ZelVoidPtr)

#ifdef __cplusplus
}
#endif

#endif
