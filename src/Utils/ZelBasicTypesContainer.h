// Containers of the plain types: a vector per number type, of pointers and of pairs of 64-bit
// integers; a list of pointers; a map from unsigned integers to pointers.
#ifndef ZEL_UTILS_BASIC_TYPES_CONTAINER_H
#define ZEL_UTILS_BASIC_TYPES_CONTAINER_H

#include "Utils/ZelList.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelUnordered.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

ZEL_PAIR_DECLARE(ZelInt64, ZelInt64)

ZEL_VECTOR_DECLARE(ZelInt8)
ZEL_VECTOR_DECLARE(ZelUint8)
ZEL_VECTOR_DECLARE(ZelBool)
ZEL_VECTOR_DECLARE(ZelInt16)
ZEL_VECTOR_DECLARE(ZelUint16)
ZEL_VECTOR_DECLARE(ZelInt)
ZEL_VECTOR_DECLARE(ZelUint)
ZEL_VECTOR_DECLARE(ZelFloat32)
ZEL_VECTOR_DECLARE(ZelInt64)
ZEL_VECTOR_DECLARE(ZelUint64)
ZEL_VECTOR_DECLARE(ZelFloat64)
ZEL_VECTOR_DECLARE(ZelVoidPtr)
ZEL_VECTOR_DECLARE(ZelPair_ZelInt64__ZelInt64)

ZEL_LIST_DECLARE(ZelVoidPtr)

/* Owners hash a key to its own value. */
ZEL_UNORDERED_DECLARE(ZelUint, ZelVoidPtr)

#ifdef __cplusplus
}
#endif

#endif
