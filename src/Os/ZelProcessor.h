// What the library knows about the processor it runs on: vendor and model, the CPUID
// signature and brand, the instruction-set features the codecs choose their kernels by, the
// core counts and clocks, one record per logical CPU; and CPU-time samples from the kernel's
// counters, turned into a load percentage.
#ifndef ZEL_OS_PROCESSOR_H
#define ZEL_OS_PROCESSOR_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Architectures: 1 and 2 take the x86 paths, 4 and 5 the ARM ones. */
enum {
    ZEL_PROCESSOR_ARCH_X86 = 1,
    ZEL_PROCESSOR_ARCH_X86_64 = 2,
    ZEL_PROCESSOR_ARCH_ARM = 4,
    ZEL_PROCESSOR_ARCH_ARM64 = 5
};

/* Vendors, indexes of the vendor-name table. */
enum {
    ZEL_PROCESSOR_VENDOR_UNKNOWN = 0,
    ZEL_PROCESSOR_VENDOR_INTEL = 1,
    ZEL_PROCESSOR_VENDOR_AMD = 2,
    ZEL_PROCESSOR_VENDOR_ARM = 3,
    ZEL_PROCESSOR_VENDOR_QUALCOMM = 4,
    ZEL_PROCESSOR_VENDOR_APPLE = 5
};

/* Number of rows of the model-name table (0 = "Unknown"). */
#define ZEL_PROCESSOR_MODEL_COUNT 61

/* One logical CPU. */
typedef struct ZelProcessorCore {
    ZelUint architecture; /* copied from the record */
    ZelUint vendor;
    ZelUint model;
    ZelUint mhz;   /* this CPU's maximum clock, 0 when unknown */
    ZelUint index; /* the logical CPU number */
    /* ARM identification; x86 leaves these 0. */
    ZelUint armImplementer;
    ZelUint armVariant;
    ZelUint armArchitecture;
    ZelUint armPart;
    ZelUint armRevision;
} ZelProcessorCore;

ZEL_VECTOR_DECLARE(ZelProcessorCore)

/* A CPU-time sample, in clock ticks. */
typedef struct ZelProcessorCpuTimes {
    ZelUint64 idle;
    ZelUint64 total;
} ZelProcessorCpuTimes;

typedef struct ZelProcessorInfo ZelProcessorInfo;

/* context: 0 reads the machine's own counters; otherwise it is the address of a
   zero-terminated directory that stands for the file-system root (the record's own
   timesContext is passed here). */
typedef ZelBool (*ZelProcessorGetCpuTimesFn)(const ZelProcessorInfo *info, ZelProcessorCpuTimes *sample,
                                             ZelUintPtr context);
typedef ZelBool (*ZelProcessorGetCoreCpuTimesFn)(const ZelProcessorInfo *info, ZelProcessorCpuTimes *samples,
                                                 ZelSizeT *count);

struct ZelProcessorInfo {
    ZelUint architecture;
    ZelUint vendor;
    ZelUint model;
    ZelUint physicalCores;
    ZelUint logicalCores;
    ZelUint mhz; /* the highest maximum clock found, 0 when none */
    char vendorId[13];
    char brand[49];
    ZelUint familyId;
    ZelUint modelId;
    ZelUint stepping;
    ZelUint8 hasHtt;
    ZelUint8 hasSse;
    ZelUint8 hasSse2;
    ZelUint8 hasSse3;
    ZelUint8 hasSsse3;
    ZelUint8 hasSse41;
    ZelUint8 hasSse42;
    ZelUint8 hasAesNi;
    ZelUint8 hasAvx;
    ZelUint8 hasAvx2;
    ZelAllocator *allocator; /* of the core vector */
    ZelVector_ZelProcessorCore cores;
    ZelProcessorGetCpuTimesFn getCpuTimes;
    ZelProcessorGetCoreCpuTimesFn getCoreCpuTimes;
    ZelUintPtr timesContext;
    ZelUint8 warningsLogged;
    ZelUint8 infoLogged;
    ZelUint8 hasNeon; /* ARM: the SIMD extension (every 64-bit ARM core has it) */
};

/* The module's pair in the operating-system layer's table: builds the process-wide record. */
ZelBool ZelProcessorInitialize(void);
void ZelProcessorUninitialize(void);

/* Describes this machine; NULL when "/proc/cpuinfo" cannot be read (nothing is then held). */
ZelProcessorInfo *ZelProcessorConstruct(ZelProcessorInfo *x, ZelAllocator *allocator);
/* Gives the core vector's storage back. */
void ZelProcessorDestruct(ZelProcessorInfo *x);

/* The process-wide record (valid between initialisation and release); reports what was found
   on first use. */
ZelProcessorInfo *ZelProcessorGetInfo(void);

/* The name of a model number, "Unknown" for 0 and for numbers beyond the table. */
const char *ZelProcessorModelGetName(ZelUint model);
/* The name of a vendor index, "Unknown" for numbers beyond the table. */
const char *ZelProcessorVendorGetName(ZelUint vendor);

/* The whole machine's idle and total ticks since boot. False when the counters cannot be read. */
ZelBool ZelProcessorGetCpuTimes(const ZelProcessorInfo *info, ZelProcessorCpuTimes *sample, ZelUintPtr context);
/* One sample per CPU: *count is the room in samples on entry and one more than the highest CPU
   number found on return (CPUs at 1024 and beyond are left out). False when the counters cannot
   be read (*count is then 0). */
ZelBool ZelProcessorGetCoreCpuTimes(const ZelProcessorInfo *info, ZelProcessorCpuTimes *samples, ZelSizeT *count);
/* The busy percentage (0 to 100) between two samples of the whole machine; with equal totals,
   the load since boot of the current one (0 when its total is 0). */
ZelUint ZelProcessorGetCpuUsage(const ZelProcessorCpuTimes *previous, const ZelProcessorCpuTimes *current);

#ifdef __cplusplus
}
#endif

#endif
