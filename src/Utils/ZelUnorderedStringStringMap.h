// The hash map from byte strings to byte strings (hash ZelStringHash, keys compared with
// ZelStringEqual). A node holds copies of the key and the value, each on the allocator of the
// string it copies.
#ifndef ZEL_UTILS_UNORDERED_STRING_STRING_MAP_H
#define ZEL_UTILS_UNORDERED_STRING_STRING_MAP_H

#include "Utils/ZelString.h"
#include "Utils/ZelUnordered.h"

#ifdef __cplusplus
extern "C" {
#endif

ZEL_UNORDERED_DECLARE(ZelString, ZelString)

#ifdef __cplusplus
}
#endif

#endif
