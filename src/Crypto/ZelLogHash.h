// The key behind the log's hashing of sensitive strings (user and participant names in log
// records and statistics). Initialising this module brings up the random module and the log,
// draws a 20-byte key, sets up an HMAC-SHA1 context with it and installs that as the log's
// string hasher; the key itself is wiped at once and never shown, logged or kept elsewhere.
// Codes are equal for equal strings within one run of the process and unrelated between runs.
//
// Whether strings are hashed at all is the log's flag (ZelLogSetHashStrings); this module never
// changes it. While hashing is on and no key is installed the log leaves such strings out.
#ifndef ZEL_CRYPTO_LOG_HASH_H
#define ZEL_CRYPTO_LOG_HASH_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Counted; a failure undoes the finished steps. */
ZelBool ZelLogHashInitialize(void);
/* The last release removes the hasher from the log before wiping the key, then releases the
   log and the random module. */
void ZelLogHashUninitialize(void);

#ifdef __cplusplus
}
#endif

#endif
