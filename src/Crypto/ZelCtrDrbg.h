// The deterministic random bit generator of the system: CTR_DRBG (NIST SP 800-90A) on AES-128
// with the block-cipher derivation function, without prediction resistance. It is seeded from
// both system clocks and "/dev/urandom", reseeds itself every 100,000 requests and compares
// every output block with the one before (the continuous test). Nothing here logs: failures
// are results, and callers report them.
//
// Counter arithmetic on V carries through all 128 bits, in the generator's own increments and
// in the counter mode that serves its update.
#ifndef ZEL_CRYPTO_CTR_DRBG_H
#define ZEL_CRYPTO_CTR_DRBG_H

#include "Crypto/ZelAes.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_CTR_DRBG_MAX_REQUEST 500          /* bytes per generation */
#define ZEL_CTR_DRBG_MAX_PERSONALIZATION 100  /* bytes */
#define ZEL_CTR_DRBG_MAX_ADDITIONAL_INPUT 100 /* bytes, at reseed */
#define ZEL_CTR_DRBG_ENTROPY_LENGTH 125       /* bytes of system entropy per seeding */
#define ZEL_CTR_DRBG_NONCE_LENGTH 8
#define ZEL_CTR_DRBG_RESEED_INTERVAL 100000u  /* requests between seedings */

/* One generator. All zero is an uninstantiated generator; every failure that ends a generator
   zeroes the whole record. The key record points into itself: never move a live generator. */
typedef struct ZelCtrDrbg {
    ZelAesKey key;                  /* the current AES-128 key */
    ZelUint8 v[16];                 /* the counter V, big-endian */
    ZelUint reseedCounter;          /* requests since the last seeding; 1 right after it */
    ZelUint8 previousBlock[16];     /* the last output block, for the continuous test */
    const ZelUint8 *testEntropy;    /* entropy of the known-answer test, NULL otherwise */
    ZelSizeT testEntropyLength;
    ZelUint8 instantiated;          /* 1 once instantiation succeeded */
    ZelUint8 testMode;              /* 1 only on the known-answer test's own generators */
} ZelCtrDrbg;

/* Instantiates with system entropy, a nonce from the process-wide counter and the optional
   personalisation (at most 100 bytes), then primes the continuous test with one discarded
   block. The generator, or NULL with a zeroed record. Needs the crypto module initialised. */
ZelCtrDrbg *ZelCtrDrbgConstruct(ZelCtrDrbg *generator, const ZelUint8 *personalization, ZelSizeT length);

/* Fills `length` (at most 500) bytes. A due reseed happens here. False at once, changing
   nothing, for more than 500 bytes or an uninstantiated generator; any other failure zeroes the
   generator, so that every later request fails too. */
ZelBool ZelCtrDrbgGenerate(ZelCtrDrbg *generator, ZelUint8 *buffer, ZelSizeT length);

/* Zeroes the key record, then the whole record. */
void ZelCtrDrbgDestruct(ZelCtrDrbg *generator);

/* Steps of the crypto module's initialisation: the nonce counter's mutex and the generator's
   known-answer test (false, with nothing left behind, when the test fails). */
ZelBool ZelCtrDrbgInitialize(void);
void ZelCtrDrbgUninitialize(void);

/* Steps of the crypto module's initialisation: the "/dev/urandom" stream the entropy comes
   from. It is read unbuffered, so that no entropy waits in process memory (where a forked
   child would find the same bytes). */
ZelBool ZelRandomOpenDevice(void);
void ZelRandomCloseDevice(void);

#ifdef __cplusplus
}
#endif

#endif
