// Translation between received or sent session descriptions and the signalling model: MSDL
// capabilities, connections, media, keys, components and candidate addresses on one side,
// ZelCapabilities, ZelConnection, ZelPayload/ZelMedia, ZelSrtpParameters, ZelComponent and
// ZelTransportAddress on the other. Stateless: every function builds a new value on the given
// allocator (its last argument) and leaves its input untouched. Records return their first
// argument or NULL, addresses true or false; a failure leaves nothing to release. Keys pass
// through unchanged and are never logged.
#ifndef ZEL_MSDL_MSDL_TRANSLATION_H
#define ZEL_MSDL_MSDL_TRANSLATION_H

#include "MediaTransport/ZelConnection.h"
#include "Msdl/ZelMsdl.h"
#include "Signaling/ZelCapabilities.h"
#include "Transport/ZelTransport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A NULL description gives empty capabilities. NULL only when the capabilities cannot be made. */
ZelCapabilities *ZelCapabilitiesConstructFromMsdl(ZelCapabilities *out, const ZelMsdlCapabilities *msdl,
                                                  ZelTransportManager *manager, ZelAllocator *allocator);
ZelMsdlCapabilities *ZelMsdlCapabilitiesConstructFromGeneric(ZelMsdlCapabilities *out, const ZelCapabilities *capabilities,
                                                             ZelAllocator *allocator);

/* NULL for a connection type other than audio, streaming audio, video or application. */
ZelConnection *ZelConnectionConstructFromMsdl(ZelConnection *out, const ZelMsdlConnection *msdl,
                                              ZelTransportManager *manager, ZelAllocator *allocator);
ZelMsdlConnection *ZelMsdlConnectionConstructFromGeneric(ZelMsdlConnection *out, const ZelConnection *connection,
                                                         ZelAllocator *allocator);

/* The media's id goes to *payloadType. NULL for an unknown media type text. */
ZelMedia *ZelMediaConstructFromMsdl(ZelMedia *out, ZelMediaType defaultType, const ZelMsdlMedia *msdl,
                                    ZelUint *payloadType, ZelAllocator *allocator);

ZelFeedbackMessage *ZelFeedbackMessageConstructFromMsdl(ZelFeedbackMessage *out, const ZelMsdlFeedbackMessage *msdl,
                                                        ZelAllocator *allocator);
ZelMsdlFeedbackMessage *ZelMsdlFeedbackMessageConstructFromGeneric(ZelMsdlFeedbackMessage *out,
                                                                   const ZelFeedbackMessage *message,
                                                                   ZelAllocator *allocator);

/* Keys: Base64 text on the wire, bytes in the record; a text that does not decode fails the key. */
ZelSrtpParameters *ZelSrtpConstructFromMsdl(ZelSrtpParameters *out, const ZelMsdlSrtp *msdl, ZelAllocator *allocator);
/* A NULL keying gives keying without a key list. */
ZelMsdlSrtp *ZelMsdlSrtpConstructFromGeneric(ZelMsdlSrtp *out, const ZelSrtpParameters *srtp, ZelAllocator *allocator);
ZelMasterKey *ZelMasterKeyConstructFromMsdl(ZelMasterKey *out, const ZelMsdlMasterKey *msdl, ZelAllocator *allocator);
ZelMsdlMasterKey *ZelMsdlMasterKeyConstructFromGeneric(ZelMsdlMasterKey *out, const ZelMasterKey *key,
                                                       ZelAllocator *allocator);

/* NULL for a type other than exactly "RTP" or "RTCP/AVPF". */
ZelComponent *ZelComponentConstructFromMsdl(ZelComponent *out, const ZelMsdlComponent *msdl, ZelTransportManager *manager,
                                            ZelAllocator *allocator);
ZelMsdlComponent *ZelMsdlComponentConstructFromGeneric(ZelMsdlComponent *out, const ZelComponent *component,
                                                       ZelAllocator *allocator);
ZelComponentAuthentication *ZelAuthenticationConstructFromMsdl(ZelComponentAuthentication *out,
                                                               const ZelMsdlAuthentication *msdl, ZelAllocator *allocator);

/* False for an absent or unregistered transport, a value, type or related address that does not
   parse, or a connection mode out of range. */
ZelBool ZelMsdlTranslateToTransportAddress(ZelTransportAddress *out, const ZelMsdlAddress *msdl,
                                           ZelTransportManager *manager, ZelAllocator *allocator);
/* False for an address text or related address over 255 characters or a connection mode
   outside 1..3. */
ZelBool ZelMsdlAddressConstructFromTransportAddress(ZelMsdlAddress *out, const ZelTransportAddress *address,
                                                    ZelAllocator *allocator);

#ifdef __cplusplus
}
#endif

#endif
