// The vector of byte strings: every element is a ZelString that the vector owns; copies of
// elements are new strings on the allocator of the string they copy.
#ifndef ZEL_UTILS_STRING_VECTOR_H
#define ZEL_UTILS_STRING_VECTOR_H

#include "Utils/ZelString.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

ZEL_VECTOR_DECLARE(ZelString)
ZEL_VECTOR_DECLARE_EQUAL(ZelString)

#ifdef __cplusplus
}
#endif

#endif
