// ZelJsonScan: the JSON tokenizer's inner scans, each in a portable form and, on x86, in vector
// forms that look at 16 or 32 bytes at a time. Every form of a scan gives the same answer.
//
// Each scan looks at [p, end) and never reads past end, where the text's terminating zero
// stands (end is the text's end as strlen finds it, so *end is readable and p <= end); it gives
// the first byte that ends the run, or end when the run reaches it.
// The parser calls the best forms through the pointers below, which the web module's
// initialisation sets from the processor's features (before it, the baseline forms).
#ifndef ZEL_WEB_JSON_SCAN_H
#define ZEL_WEB_JSON_SCAN_H

#include "Os/ZelProcessor.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef const char *(*ZelJsonScanFn)(const char *p, const char *end);

/* The end of a run of plain string text: the first '"', '\\' or zero byte. */
const char *ZelJsonStringStop_C(const char *p, const char *end);
/* The end of a run of white space (tab, line feed, form feed, carriage return, space). */
const char *ZelJsonSpaceEnd_C(const char *p, const char *end);
/* The end of a run of decimal digits (eight at a time in a word, in every form). */
const char *ZelJsonDigitEnd_C(const char *p, const char *end);

#if defined(__x86_64__) || defined(__i386__)
#define ZEL_JSON_X86 1
const char *ZelJsonStringStop_Sse2(const char *p, const char *end);
const char *ZelJsonStringStop_Avx2(const char *p, const char *end);
const char *ZelJsonSpaceEnd_Sse2(const char *p, const char *end);
const char *ZelJsonSpaceEnd_Avx2(const char *p, const char *end);
#endif

/* The string hash of the n (< 16) bytes at p, where 16 bytes can be read. */
ZelUint ZelJsonShortNameHash_(const char *p, ZelUint n);

/* The value of the number text p[0..n) when it is a plain integer or short decimal that one exact
   division reads as strtod would (false: strtod must read it). */
ZelBool ZelJsonNumberFast_(const char *p, ZelSizeT n, double *value);

/* The forms in use. */
extern ZelJsonScanFn ZelJsonStringStop;
extern ZelJsonScanFn ZelJsonSpaceEnd;

/* Chooses the forms for the processor described. */
void ZelJsonSetSimdFunctions_(const ZelProcessorInfo *info);
/* The web module's entry: the forms for this processor. */
ZelBool ZelJsonInitializeModule_(void);

#ifdef __cplusplus
}
#endif

#endif
