// Connections and components: the negotiated description of one media line of a session, its
// RTP profile, transport components with candidate addresses and SRTP settings, the payload
// types with the media description behind each, feedback messages, header extensions, ICE
// credentials and SRTP master keys. Connections are plain values: copies share only the media
// descriptions. Payload types are held three ways that the payload setters keep consistent: in
// offer order, as payload type -> media for incoming RTP and as media -> payload type for
// outgoing RTP.
#ifndef ZEL_MEDIATRANSPORT_CONNECTION_H
#define ZEL_MEDIATRANSPORT_CONNECTION_H

#include "MediaTransport/ZelMedia.h"
#include "Os/ZelAllocator.h"
#include "Transport/ZelTransportAddress.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelUnordered.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

/* RTP profiles of a connection. */
#define ZEL_CONNECTION_PROFILE_AVP 1u
#define ZEL_CONNECTION_PROFILE_AVPF 2u

/* Components: the ICE component number is the id + 1. */
#define ZEL_COMPONENT_RTP 0u
#define ZEL_COMPONENT_RTCP 1u

/* What FindKey gives for a media that no entry holds. */
#define ZEL_PAYLOAD_TYPE_NONE 255u

typedef enum ZelMediaDirection {
    ZEL_MEDIADIRECTION_SendRecv = 0,
    ZEL_MEDIADIRECTION_Inactive = 1,
    ZEL_MEDIADIRECTION_RecvOnly = 2,
    ZEL_MEDIADIRECTION_SendOnly = 3,
} ZelMediaDirection;

/* An RTP header extension agreed for a connection. */
typedef struct ZelExtensionHeader {
    ZelString uri;
    ZelUint32 id; /* the id used in packets */
    ZelMediaDirection direction;
} ZelExtensionHeader;

ZelExtensionHeader *ZelExtensionHeaderConstruct(ZelExtensionHeader *header, const char *uri, ZelUint32 id,
                                                ZelMediaDirection direction, ZelAllocator *allocator);
ZelExtensionHeader *ZelExtensionHeaderConstructCopy(ZelExtensionHeader *header, const ZelExtensionHeader *other);
ZelExtensionHeader *ZelExtensionHeaderAssign(ZelExtensionHeader *header, const ZelExtensionHeader *other);
void ZelExtensionHeaderDestruct(ZelExtensionHeader *header);
ZelMediaDirection ZelExtensionHeaderGetDirection(const ZelExtensionHeader *header);
ZelBool ZelExtensionHeaderSetDirection(ZelExtensionHeader *header, ZelMediaDirection direction);
ZEL_VECTOR_DECLARE(ZelExtensionHeader)

/* SRTP master key, salt and MKI as raw bytes. The key and salt bytes are wiped before their
   storage is freed or replaced. */
typedef struct ZelMasterKey {
    ZelString salt;
    ZelUint32 saltLength;
    ZelString key;
    ZelUint32 keyLength;
    ZelUint32 keyDerivationRate; /* 0 when not given */
    ZelBool hasMki;
    ZelString mki;
    ZelUint32 mkiLength;
    ZelUint32 replayWindowSize; /* 0 when not given */
    ZelUint32 lifetime;         /* 0 when not given */
    ZelAllocator *allocator;
} ZelMasterKey;

/* No MKI, derivation rate, replay window or lifetime. NULL, nothing held, on failure. */
ZelMasterKey *ZelMasterKeyConstruct(ZelMasterKey *key, const void *saltBytes, ZelUint32 saltLength, const void *keyBytes,
                                    ZelUint32 keyLength, ZelAllocator *allocator);
ZelMasterKey *ZelMasterKeyConstructCopy(ZelMasterKey *key, const ZelMasterKey *other);
/* NULL, key unchanged, on failure. */
ZelMasterKey *ZelMasterKeyAssign(ZelMasterKey *key, const ZelMasterKey *other);
void ZelMasterKeyDestruct(ZelMasterKey *key);
ZEL_VECTOR_DECLARE(ZelMasterKey)

typedef struct ZelSrtpParameters {
    ZelVector_ZelMasterKey masterKeys;
    ZelAllocator *allocator;
} ZelSrtpParameters;

ZelSrtpParameters *ZelSrtpParametersConstruct(ZelSrtpParameters *srtp, ZelAllocator *allocator);
void ZelSrtpParametersDestruct(ZelSrtpParameters *srtp);

/* What an SRTP setup may leave without protection, where the path that sets it up has such a
   setting. 0, the default, allows nothing of it. RTCP always stays authenticated. */
#define ZEL_SRTP_ALLOW_UNENCRYPTED_SRTP 1u
#define ZEL_SRTP_ALLOW_UNENCRYPTED_SRTCP 2u
#define ZEL_SRTP_ALLOW_UNAUTHENTICATED_SRTP 4u

/* The one rule of every path that sets up SRTP (received descriptions of any kind, the crypto
   plug-in): false when media would go without encryption or without authentication that the
   allowed bits do not permit. */
ZelBool ZelSrtpProtectionAllowed(ZelBool rtpEncrypted, ZelBool rtcpEncrypted, ZelBool rtpAuthenticated, ZelBool rtcpAuthenticated,
                                 ZelUint32 allowed);

/* SRTP settings of a component. Lengths are 0 when not given. */
typedef struct ZelComponentAuthentication {
    ZelString method;
    ZelString mode;
    ZelUint32 keyLength;
    ZelUint32 tagLength;
    ZelBool hasMode;
    ZelAllocator *allocator;
} ZelComponentAuthentication;

typedef struct ZelComponentEncryption {
    ZelString method;
    ZelString mode;
    ZelBool hasMode;
    ZelUint32 keyLength; /* bits */
    ZelAllocator *allocator;
} ZelComponentEncryption;

/* The method copied; mode empty, lengths 0, no mode. NULL, nothing held, on failure. */
ZelComponentAuthentication *ZelComponentAuthenticationConstruct(ZelComponentAuthentication *record, const char *method,
                                                                ZelAllocator *allocator);
void ZelComponentAuthenticationDestruct(ZelComponentAuthentication *record);
ZelComponentEncryption *ZelComponentEncryptionConstruct(ZelComponentEncryption *record, const char *method,
                                                        ZelAllocator *allocator);
void ZelComponentEncryptionDestruct(ZelComponentEncryption *record);

typedef struct ZelComponent {
    ZelUint32 id;                               /* ZEL_COMPONENT_RTP or ZEL_COMPONENT_RTCP */
    ZelComponentAuthentication *authentication; /* owned; NULL when not given */
    ZelComponentEncryption *encryption;         /* owned; NULL when not given */
    ZelVector_ZelTransportAddress addresses;    /* candidate addresses in order */
    ZelAllocator *allocator;                    /* of the owned records */
} ZelComponent;

/* No SRTP settings; addresses copied from the given vector, or none when it is NULL. */
ZelComponent *ZelComponentConstruct(ZelComponent *component, ZelUint32 id, const ZelVector_ZelTransportAddress *addresses,
                                    ZelAllocator *allocator);
/* On the other's allocator. NULL, nothing held, on failure. */
ZelComponent *ZelComponentConstructCopy(ZelComponent *component, const ZelComponent *other);
/* Creates, assigns or frees each owned record to match other. NULL, component unchanged, on
   failure. */
ZelComponent *ZelComponentAssign(ZelComponent *component, const ZelComponent *other);
void ZelComponentDestruct(ZelComponent *component);
/* Create the record when there is none (else replace its method); a non-NULL mode is stored and
   marked present; the lengths are stored as given. False, component unchanged, when memory runs
   out. */
ZelBool ZelComponentSetEncryption(ZelComponent *component, const char *method, const char *mode, ZelUint32 keyLength);
ZelBool ZelComponentSetAuthentication(ZelComponent *component, const char *method, const char *mode, ZelUint32 keyLength,
                                      ZelUint32 tagLength);
ZEL_VECTOR_DECLARE(ZelComponent)

/* One payload type with its (shared) media description. */
typedef struct ZelPayload {
    ZelUint32 payloadType;
    ZelMedia media;
} ZelPayload;
ZEL_VECTOR_DECLARE(ZelPayload)

/* payload type -> media (the hash is the payload type) and media -> payload type (ZelMediaHash,
   ZelMediaEqual). Insert adds a pair only when its key is absent. */
ZEL_UNORDERED_DECLARE(ZelUint, ZelMedia)
ZEL_UNORDERED_DECLARE(ZelMedia, ZelUint)
ZelUint ZelPayloadTypeHash(const ZelUint *payloadType);
ZelUint ZelMediaKeyHash(const ZelMedia *media);
/* The media stored under the payload type, or NULL. */
ZelMedia *ZelUnordered_ZelUint__ZelMediaGet(const ZelUnordered_ZelUint__ZelMedia *map, ZelUint payloadType);
/* The payload type stored for a media equal to the given one, or NULL. */
ZelUint *ZelUnordered_ZelMedia__ZelUintGet(const ZelUnordered_ZelMedia__ZelUint *map, const ZelMedia *media);
/* The payload type of the first entry, in the map's order, whose media equals the given one, or
   ZEL_PAYLOAD_TYPE_NONE. */
ZelUint ZelUnordered_ZelUint__ZelMediaFindKey(const ZelUnordered_ZelUint__ZelMedia *map, const ZelMedia *media);

typedef struct ZelConnection {
    ZelUint32 id;
    ZelMediaType mediaType; /* audio, video or application */
    ZelString username;     /* ICE username; meaningful when hasUsername */
    ZelString password;     /* ICE password; meaningful when hasPassword */
    ZelUint32 profile;      /* ZEL_CONNECTION_PROFILE_AVP or _AVPF */
    ZelVector_ZelComponent components;
    ZelVector_ZelPayload payloads; /* offer order */
    ZelUnordered_ZelUint__ZelMedia payloadTypeToMedia;
    ZelUnordered_ZelMedia__ZelUint mediaToPayloadType;
    ZelVector_ZelFeedbackMessage feedbackMessages;
    ZelVector_ZelExtensionHeader extensionHeaders;
    ZelSrtpParameters *srtp; /* owned; NULL when not given */
    ZelBool optional;
    ZelBool noBandwidthFeedback;
    ZelBool useExtensionHeaders; /* false: the media connection adds none of its own */
    ZelBool rtcpMux;
    ZelBool hasExtensionHeaders;
    ZelBool hasFeedbackMessages;
    ZelBool payloadsValid; /* the last payload setter left the vector and both maps consistent */
    ZelBool hasUsername;
    ZelBool hasPassword;
    ZelAllocator *allocator;
} ZelConnection;

/* rtcpMux and useExtensionHeaders set, every other flag clear, nothing held. NULL, nothing held,
   on failure. */
ZelConnection *ZelConnectionConstruct(ZelConnection *connection, ZelUint32 id, ZelMediaType mediaType, ZelUint32 profile,
                                      ZelAllocator *allocator);
/* Every member copied (media descriptions shared, SRTP parameters in a record of the copy's
   own). NULL, nothing held, on failure. */
ZelConnection *ZelConnectionConstructCopy(ZelConnection *connection, const ZelConnection *other);
/* NULL on failure: the connection stays valid and destructible, holding part of other. */
ZelConnection *ZelConnectionAssign(ZelConnection *connection, const ZelConnection *other);
void ZelConnectionDestruct(ZelConnection *connection);
/* Exchanges two connections whole; never fails. */
void ZelConnectionSwap(ZelConnection *a, ZelConnection *b);

/* The first component with the id, or NULL. */
ZelComponent *ZelConnectionGetComponent(const ZelConnection *connection, ZelUint32 id);

/* The payload setters. SetPayloads keeps every entry in the vector; in the maps a repeated
   payload type keeps its first media and a repeated media its first payload type. SetMedia numbers
   the media 1, 2, 3 ... and fails (leaving no payloads) when two are equal. SetPayloadTypeMap
   takes the map as the incoming one, builds the outgoing one from it and renumbers the entries
   of the vector by their media; it fails when the map holds a media twice or lacks one of the
   vector's. False also when memory runs out (payloadsValid then clear). */
ZelBool ZelConnectionSetPayloads(ZelConnection *connection, const ZelVector_ZelPayload *payloads);
ZelBool ZelConnectionSetMedia(ZelConnection *connection, const ZelVector_ZelMedia *medias);
ZelBool ZelConnectionSetPayloadTypeMap(ZelConnection *connection, const ZelUnordered_ZelUint__ZelMedia *map);
/* out (constructed) becomes a copy of the payloads; NULL when the copy fails. */
ZelVector_ZelPayload *ZelConnectionGetPayloads(const ZelConnection *connection, ZelVector_ZelPayload *out);
/* out (constructed) becomes the media of every payload in order; NULL when memory runs out. */
ZelVector_ZelMedia *ZelConnectionGetMedia(const ZelConnection *connection, ZelVector_ZelMedia *out);
/* Copies the SRTP parameters into the connection (a record of its own is made when it has none);
   NULL removes them. False, the connection unchanged, when memory runs out. */
ZelBool ZelConnectionSetSrtp(ZelConnection *connection, const ZelSrtpParameters *srtp);

ZEL_VECTOR_DECLARE(ZelConnection)

#ifdef __cplusplus
}
#endif

#endif
