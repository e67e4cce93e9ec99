// HMAC-SHA1 (RFC 2104): a keyed MAC over messages hashed in pieces. The context is a plain
// record owned by the caller; nothing here allocates, logs or locks.
#ifndef ZEL_CRYPTO_HMAC_SHA1_H
#define ZEL_CRYPTO_HMAC_SHA1_H

#include "Crypto/ZelSha1.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelHmacSha1 {
    ZelSha1 work;  /* the hash of the message being authenticated */
    ZelSha1 inner; /* SHA-1 after the key block XOR 0x36; restarts work */
    ZelSha1 outer; /* SHA-1 after the key block XOR 0x5c; starts the outer hash */
} ZelHmacSha1;

/* Prepares the context for the first message under the key; NULL (every context wiped) when
   the key cannot be absorbed or is NULL with a non-zero length. */
ZelHmacSha1 *ZelHmacSha1Construct(ZelHmacSha1 *hmac, const void *key, ZelSizeT keyLength);

/* Absorbs message bytes; the result of the SHA-1 update (false after a final, until reset). */
ZelBool ZelHmacSha1Update(ZelHmacSha1 *hmac, const void *bytes, ZelSizeT length);

/* Writes the first `outputLength` (at most 20) bytes of the MAC. False, changing nothing, for
   a longer output; false when the message was already finished. */
ZelBool ZelHmacSha1Final(ZelHmacSha1 *hmac, ZelUint8 *output, ZelSizeT outputLength);

/* Drops the message (finished or not) so that the next one can start; true. */
ZelBool ZelHmacSha1Reset(ZelHmacSha1 *hmac);

/* Wipes all three contexts. */
void ZelHmacSha1Destruct(ZelHmacSha1 *hmac);

/* The seven test cases of RFC 2202, full 20-byte MACs. */
ZelBool ZelHmacSha1SelfTest(void);

#ifdef __cplusplus
}
#endif

#endif
