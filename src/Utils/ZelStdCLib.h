// The thin layer over the platform's C library that the whole system uses for bounded
// formatting and copying, number parsing and a few text helpers.
#ifndef ZEL_UTILS_STDCLIB_H
#define ZEL_UTILS_STDCLIB_H

#include <stdarg.h>

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The length of the complete output (terminator not counted), whatever the platform reports
   for an output that does not fit; a buffer of size > 0 is always terminated. */
ZelInt ZelVSNPrintf(char *buf, ZelSizeT size, const char *format, va_list args) __attribute__((format(printf, 3, 0)));
ZelInt ZelSNPrintf(char *buf, ZelSizeT size, const char *format, ...) __attribute__((format(printf, 3, 4)));
ZelUint ZelStrLCpy(char *dst, const char *src, ZelSizeT size);
ZelSizeT ZelStrLCat(char *dst, const char *src, ZelSizeT size);
char *ZelStrToLower(char *s);
double ZelStrToDouble(const char *s, char **end, ZelBool *outOfRange);
ZelSizeT ZelWcsLen(const ZelUint *s);
char *ZelGetStackTrace(char *buf, ZelSizeT size, ZelUint maxFrames, ZelUint skipFrames, const char *separator);

#ifdef __cplusplus
}
#endif

#endif
