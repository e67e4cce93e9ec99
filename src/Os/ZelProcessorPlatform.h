// Where the processor module gets its facts: a directory standing for the file-system root
// (so that "/proc" and "/sys" can be fixture trees) and the CPUID and XGETBV instructions (so
// that any processor can be described on this one). Internal to the library and its tests.
#ifndef ZEL_OS_PROCESSOR_PLATFORM_H
#define ZEL_OS_PROCESSOR_PLATFORM_H

#include "Os/ZelProcessor.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelProcessorPlatform {
    /* Prefix of every path read ("/proc/cpuinfo" becomes root + "/proc/cpuinfo"); NULL or ""
       for the machine's own files. Must outlive the record: its sampling functions use it. */
    const char *root;
    /* CPUID can be executed (the ID flag of EFLAGS toggles). */
    ZelBool (*cpuidUsable)(void *context);
    /* regs receives EAX, EBX, ECX, EDX of the leaf and sub-leaf. */
    void (*cpuid)(void *context, ZelUint leaf, ZelUint subleaf, ZelUint regs[4]);
    /* The extended control register 0 (XGETBV with ECX 0). */
    ZelUint64 (*xgetbv0)(void *context);
    void *context;
} ZelProcessorPlatform;

/* This machine: its own files and its own instructions. */
const ZelProcessorPlatform *ZelProcessorPlatformNative(void);

/* ZelProcessorConstruct on the given platform. */
ZelProcessorInfo *ZelProcessorConstructOn(ZelProcessorInfo *x, ZelAllocator *allocator,
                                          const ZelProcessorPlatform *platform);

/* ZelProcessorGetInfo's reports (once each, when their level is enabled) for any record. */
ZelProcessorInfo *ZelProcessorGetInfoOf_(ZelProcessorInfo *x);

#ifdef __cplusplus
}
#endif

#endif
