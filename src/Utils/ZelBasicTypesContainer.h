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

ZEL_VECTOR_DECLARE_API(ZelInt8, ZEL_EXPORT)
ZEL_VECTOR_DECLARE_API(ZelUint8, ZEL_EXPORT)
ZEL_VECTOR_DECLARE_API(ZelBool, ZEL_EXPORT)
ZEL_VECTOR_DECLARE_API(ZelInt16, ZEL_EXPORT)
ZEL_VECTOR_DECLARE_API(ZelUint16, ZEL_EXPORT)
ZEL_VECTOR_DECLARE_API(ZelInt, ZEL_EXPORT)
ZEL_VECTOR_DECLARE_API(ZelUint, ZEL_EXPORT)
ZEL_VECTOR_DECLARE_API(ZelFloat32, ZEL_EXPORT)
ZEL_VECTOR_DECLARE_API(ZelInt64, ZEL_EXPORT)
ZEL_VECTOR_DECLARE_API(ZelUint64, ZEL_EXPORT)
ZEL_VECTOR_DECLARE_API(ZelFloat64, ZEL_EXPORT)
ZEL_VECTOR_DECLARE_API(ZelVoidPtr, ZEL_EXPORT)
ZEL_VECTOR_DECLARE_API(ZelPair_ZelInt64__ZelInt64, ZEL_EXPORT)

ZEL_LIST_DECLARE_API(ZelVoidPtr, ZEL_EXPORT)

/* Owners hash a key to its own value. */
ZEL_UNORDERED_DECLARE_API(ZelUint, ZelVoidPtr, ZEL_EXPORT)

#ifdef __cplusplus
}
#endif

#endif
