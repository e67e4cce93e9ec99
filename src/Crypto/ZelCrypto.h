// The crypto module: its initialisation chooses the AES routines by the processor's features
// and proves them, SHA-1, HMAC-SHA1 and the random generator with their known answers, and
// opens the entropy device, before anything may use them. The shared library runs it when it
// is loaded (ZelCryptoLoad) and releases that reference when it is unloaded (ZelCryptoUnload);
// the random module initialises it again, so a failure at load is retried there.
#ifndef ZEL_CRYPTO_CRYPTO_H
#define ZEL_CRYPTO_CRYPTO_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Counted: the first call runs every step, later ones only count. On a failure the finished
   steps are undone (the AES table is left empty) and the count stays unchanged. */
ZelBool ZelCryptoInitialize(void);
/* Does nothing while the count is 0; the last release destroys the nonce mutex, closes the
   device and empties the AES table. */
void ZelCryptoUninitialize(void);

/* The library's load and unload: initialise once, ignoring the result; release that one
   reference only if it was taken. Load, unload and initialisation never run concurrently. */
void ZelCryptoLoad(void);
void ZelCryptoUnload(void);

#ifdef __cplusplus
}
#endif

#endif
