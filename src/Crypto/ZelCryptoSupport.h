// What the crypto primitives share: the processor features that choose their accelerated
// paths, the hook that restricts those features (so the portable paths can be exercised on
// any processor), and wiping of secrets.
#ifndef ZEL_CRYPTO_SUPPORT_H
#define ZEL_CRYPTO_SUPPORT_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Processor features the crypto primitives use, as bits. */
enum {
    ZEL_CRYPTO_CPU_AESNI = 1u << 0, /* CPUID leaf 1, ECX bit 25 */
    ZEL_CRYPTO_CPU_SSSE3 = 1u << 1, /* CPUID leaf 1, ECX bit 9 */
    ZEL_CRYPTO_CPU_SSE41 = 1u << 2, /* CPUID leaf 1, ECX bit 19 */
    ZEL_CRYPTO_CPU_SHA = 1u << 3,   /* CPUID leaf 7 sub-leaf 0, EBX bit 29: the SHA extensions */
    /* The 256-bit AES instructions (leaf 7 sub-leaf 0, ECX bit 9) with AVX2 (EBX bit 5), the
       operating system saving the 256-bit registers (XCR0 bits 1 and 2, read with XGETBV). */
    ZEL_CRYPTO_CPU_VAES = 1u << 4,
    ZEL_CRYPTO_CPU_ALL = ZEL_CRYPTO_CPU_AESNI | ZEL_CRYPTO_CPU_SSSE3 | ZEL_CRYPTO_CPU_SSE41 | ZEL_CRYPTO_CPU_SHA |
                         ZEL_CRYPTO_CPU_VAES
};

/* The features the processor has (read once with CPUID), less those the hook below withholds. */
ZelUint ZelCryptoCpuFeatures(void);

/* The features the processor has, whatever the hook says. */
ZelUint ZelCryptoCpuDetectedFeatures(void);

/* Test hook: from now on only the features in `allowed` count. SHA-1 chooses its block
   function again at once; when an AES implementation is selected, it is selected again (with
   its known-answer tests), and the result of that selection is returned; otherwise true.
   ZEL_CRYPTO_CPU_ALL gives the processor's own choice back. Not for use while other threads
   hash or encrypt. */
ZelBool ZelCryptoCpuRestrict(ZelUint allowed);

/* Shorthand for the hook: true forces every portable path, false gives the processor's back. */
ZelBool ZelCryptoForcePortable(ZelBool force);

/* The choices the features make, for the hook and for tests. */
void ZelSha1SelectTransform(void); /* chooses SHA-1's block function again */
ZelBool ZelSha1UsesSsse3(void);    /* SHA-1 computes its message schedule in SSSE3 vectors */
ZelBool ZelSha1UsesShaExtensions(void); /* SHA-1 runs its rounds on the SHA extensions */
ZelBool ZelAesUsesAesNi(void);     /* the selected AES blocks run on AES-NI */
ZelBool ZelAesCtrUsesAesNi(void);  /* the selected counter mode runs on AES-NI */
ZelBool ZelAesCtrUsesVaes(void);   /* ... on the 256-bit AES instructions */

/* Zeroes `length` bytes in a way the compiler may not drop as a dead store. */
void ZelCryptoWipe(void *data, ZelSizeT length);

#ifdef __cplusplus
}
#endif

#endif
