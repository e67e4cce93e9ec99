// PBKDF2 with HMAC-SHA1 (RFC 8018), the key stretching under SCRAM-SHA-1 logins. Plain
// functions over caller memory: nothing here allocates, logs or locks.
#ifndef ZEL_CRYPTO_PBKDF2_H
#define ZEL_CRYPTO_PBKDF2_H

#include "Crypto/ZelHmacSha1.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Block `index` (from 1) of the derived key: U1 xor ... xor Uc, U1 = HMAC(password, salt ||
   INT(index)), Uj = HMAC(password, Uj-1). `hmac` is keyed with the password. False when a
   hash step fails or the count is 0. */
ZelBool ZelPbkdf2Sha1Block(ZelHmacSha1 *hmac, const void *salt, ZelSizeT saltLength, ZelUint32 iterations,
                           ZelUint32 index, ZelUint8 block[ZEL_SHA1_DIGEST_SIZE]);
/* `outputLength` bytes of derived key: whole 20-byte blocks, the last one cut. False (the
   output wiped) for a count of 0, an output beyond (2^32 - 1) blocks, or a failed hash step. */
ZelBool ZelPbkdf2Sha1(const void *password, ZelSizeT passwordLength, const void *salt, ZelSizeT saltLength,
                      ZelUint32 iterations, ZelUint8 *output, ZelSizeT outputLength);

#ifdef __cplusplus
}
#endif

#endif
