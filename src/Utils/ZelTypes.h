// Basic scalar types shared by the whole system, C-compatible.
#ifndef ZEL_UTILS_TYPES_H
#define ZEL_UTILS_TYPES_H

#include <stddef.h>
#include <stdint.h>

#include "Utils/ZelExport.h"

#ifdef __cplusplus
#include <cstdbool>
#else
#include <stdbool.h>
#endif

typedef bool ZelBool;
typedef int8_t ZelInt8;
typedef uint8_t ZelUint8;
typedef int16_t ZelInt16;
typedef uint16_t ZelUint16;
typedef int32_t ZelInt;
typedef uint32_t ZelUint;
typedef int32_t ZelInt32;
typedef uint32_t ZelUint32;
typedef int64_t ZelInt64;
typedef uint64_t ZelUint64;
typedef float ZelFloat32;
typedef double ZelFloat64;
typedef size_t ZelSizeT;
typedef uintptr_t ZelUintPtr;
typedef void *ZelVoidPtr;

/* Searches report a missing match as this position. */
#define ZEL_NPOS ((ZelUint)0xFFFFFFFFu)

#endif
