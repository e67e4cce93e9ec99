// MD5 message digest (RFC 1321), hashed in pieces. The context is a plain record owned by the
// caller; nothing here allocates, logs or locks.
#ifndef ZEL_CRYPTO_MD5_H
#define ZEL_CRYPTO_MD5_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_MD5_DIGEST_SIZE 16
#define ZEL_MD5_BLOCK_SIZE 64

typedef struct ZelMd5 {
    ZelUint64 bitCount;                /* message bits absorbed so far */
    ZelUint32 state[4];                /* chaining words */
    ZelUint8 block[ZEL_MD5_BLOCK_SIZE]; /* bytes that do not yet fill a block */
    ZelInt32 blockUsed;                /* bytes held in block (0..63); -1 once finished */
} ZelMd5;

/* Initialises the context for a new message; returns it. */
ZelMd5 *ZelMd5Construct(ZelMd5 *md5);

/* Absorbs `length` bytes. False, changing nothing, on a finished context, when the bit count
   would pass 2^64 - 1, or for NULL bytes with a non-zero length. */
ZelBool ZelMd5Update(ZelMd5 *md5, const void *bytes, ZelSizeT length);

/* Writes the 16-byte digest and finishes the context; false on a finished context. */
ZelBool ZelMd5Final(ZelMd5 *md5, ZelUint8 digest[ZEL_MD5_DIGEST_SIZE]);

/* Wipes the context and marks it finished. */
void ZelMd5Destruct(ZelMd5 *md5);

#ifdef __cplusplus
}
#endif

#endif
