// The plug-in's libsrtp types and helpers, for its tests, fuzz target and benchmark.
#ifndef ZEL_SAMPLES_SRTP_PLUGIN_INTERNAL_H
#define ZEL_SAMPLES_SRTP_PLUGIN_INTERNAL_H

#include <srtp2/auth.h>
#include <srtp2/cipher.h>
#include <srtp2/srtp.h>

#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Our AES integer counter mode, one record per libsrtp id (SRTP_AES_ICM_128, _192, _256),
   sharing the functions; each carries test data of its own key length. */
extern const srtp_cipher_type_t srtpTesmoAesIcm128;
extern const srtp_cipher_type_t srtpTesmoAesIcm192;
extern const srtp_cipher_type_t srtpTesmoAesIcm256;
/* Our HMAC-SHA1 (id SRTP_HMAC_SHA1). */
extern const srtp_auth_type_t srtpTesmoHmacSha1;

/* The text of a libsrtp status; "unknown libsrtp error" past the table. */
const char *SrtpStatusText(int status);

#ifdef __cplusplus
}
#endif

#endif
