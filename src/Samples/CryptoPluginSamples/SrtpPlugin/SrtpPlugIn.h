// The SRTP crypto plug-in: fills the RTP session's crypto tables over libsrtp2, whose AES
// counter-mode cipher and HMAC-SHA1 authenticator it replaces by the system's own at start-up,
// so that every SRTP operation (key derivation included) runs on our primitives. One transmit
// and one receive libsrtp session per RTP session; process-wide packet and byte counters
// reported in the log once a second at most.
#ifndef ZEL_SAMPLES_SRTP_PLUGIN_H
#define ZEL_SAMPLES_SRTP_PLUGIN_H

#include "Os/ZelAllocator.h"
#include "Rtp/ZelRtpSession.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Embedded by its owner; a pointer to it is a pointer to the generic interface. */
typedef struct SrtpPlugIn {
    const ZelCryptoPlugInTable *ops;
    ZelAllocator *allocator;
    ZelUint32 allowedUnprotected; /* ZEL_SRTP_ALLOW_... bits; 0 after construction */
} SrtpPlugIn;

/* The index of the "SrtpPlugIn" log category; -1 before initialisation. */
extern ZelInt srtpPlugInLogCategory;

/* Brings up what the plug-in stands on, libsrtp with our types among them (reference counted). */
ZelBool SrtpPlugInInitialize(void);
void SrtpPlugInUninitialize(void);

/* NULL when given NULL. */
SrtpPlugIn *SrtpPlugInConstruct(SrtpPlugIn *plugIn, ZelAllocator *allocator);
ZelCryptoPlugIn *SrtpPlugInGetBase(SrtpPlugIn *plugIn);
/* What its sessions may leave unprotected (ZEL_SRTP_ALLOW_... bits, the same setting as the
   signalling path's). Crypto data without encryption or authentication that the bits do not
   permit is refused (false, nothing set); RTCP without authentication always is. */
void SrtpPlugInSetAllowedUnprotected(SrtpPlugIn *plugIn, ZelUint32 allowed);
void SrtpPlugInDestruct(SrtpPlugIn *plugIn);

#ifdef __cplusplus
}
#endif

#endif
