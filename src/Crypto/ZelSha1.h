// SHA-1 message digest (FIPS 180-2), hashed in pieces. The context is a plain record owned by
// the caller; copying it is a plain copy. Nothing here allocates, logs or locks.
#ifndef ZEL_CRYPTO_SHA1_H
#define ZEL_CRYPTO_SHA1_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_SHA1_DIGEST_SIZE 20
#define ZEL_SHA1_BLOCK_SIZE 64

typedef struct ZelSha1 {
    ZelUint64 bitCount;                 /* message bits absorbed so far */
    ZelUint32 state[5];                 /* chaining words */
    ZelUint8 block[ZEL_SHA1_BLOCK_SIZE]; /* bytes that do not yet fill a block */
    ZelInt32 blockUsed;                 /* bytes held in block (0..63); -1 once finished */
} ZelSha1;

/* Initialises the context for a new message; returns it. */
ZelSha1 *ZelSha1Construct(ZelSha1 *sha1);

/* Makes `destination` (uninitialised before) a copy of `source`; returns it. */
ZelSha1 *ZelSha1ConstructCopy(ZelSha1 *destination, const ZelSha1 *source);

/* Overwrites `destination` with a copy of `source`; returns it. */
ZelSha1 *ZelSha1Assign(ZelSha1 *destination, const ZelSha1 *source);

/* Absorbs `length` bytes. False, changing nothing, on a finished context, when the bit count
   would pass 2^64 - 1, or for NULL bytes with a non-zero length. */
ZelBool ZelSha1Update(ZelSha1 *sha1, const void *bytes, ZelSizeT length);

/* Writes the 20-byte digest and finishes the context; false on a finished context. */
ZelBool ZelSha1Final(ZelSha1 *sha1, ZelUint8 digest[ZEL_SHA1_DIGEST_SIZE]);

/* Wipes the context and marks it finished; returns it. */
ZelSha1 *ZelSha1Destruct(ZelSha1 *sha1);

/* The known answers of FIPS 180-2 ("abc", the 448-bit message, one million "a"). */
ZelBool ZelSha1SelfTest(void);

#ifdef __cplusplus
}
#endif

#endif
