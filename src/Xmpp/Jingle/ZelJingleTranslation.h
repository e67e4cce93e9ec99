// Translation between the signalling core's session capabilities and Jingle contents: the SDES
// crypto suites that the RTP description can carry, and the conversion of one SRTP master key
// with its component parameters to and from a crypto element. Nothing here keeps state; what is
// built comes from the allocator given. Keys never reach a log.
#ifndef ZEL_XMPP_JINGLE_TRANSLATION_H
#define ZEL_XMPP_JINGLE_TRANSLATION_H

#include "MediaTransport/ZelConnection.h"
#include "Signaling/ZelSource.h"
#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"
#include "Transport/ZelTransport.h"
#include "Transport/ZelTransportAddress.h"
#include "Xsd/ZelJingleIceUdpXsd.h"
#include "Xsd/ZelJingleRtpXsd.h"
#include "Xsd/ZelJingleSourceDescXsd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One SDES crypto suite: SRTP cipher and authentication as the components hold them. */
typedef struct ZelCryptoSuite {
    const char *name;
    const char *cipher;
    const char *mode;
    ZelUint32 keyBits;
    const char *hash;
    const char *mac;
    ZelUint32 tagBits;
    ZelUint32 saltBits;
} ZelCryptoSuite;

/* The suite whose name equals the text exactly, or NULL. */
const ZelCryptoSuite *ZelCryptoSuiteFind(const char *name);
/* The name of the first suite whose cipher, mode and key bits equal the component's encryption
   and whose hash, MAC and tag bits equal its authentication (a missing text compares as empty),
   or NULL. */
const char *ZelCryptoSuiteFindByParameters(const ZelComponent *component);

/* What a received crypto line may switch off. The default (0) refuses every such line. */
#define ZEL_JINGLE_CRYPTO_ALLOW_UNENCRYPTED_SRTP 1u
#define ZEL_JINGLE_CRYPTO_ALLOW_UNENCRYPTED_SRTCP 2u
#define ZEL_JINGLE_CRYPTO_ALLOW_UNAUTHENTICATED_SRTP 4u

/* Builds the crypto element of one master key for the RTP component's parameters, with the
   given tag (each line of an offer has its own). KDR and WSH are written only when set. False,
   nothing held, when the parameters match no suite, the key or salt length does not fit the
   suite, or memory runs out. */
ZelBool ZelJingleRtpCryptoElementTypeConstructFromGeneric(const ZelMasterKey *key, const ZelComponent *rtp, ZelUint32 tag,
                                                          ZelJingleRtpCryptoElementType *crypto, ZelAllocator *allocator);

/* Reads one crypto element into key (constructed here on the allocator) and records the suite's
   parameters on the components that exist (either may be NULL). Refused (false, nothing held,
   components unchanged): an unknown suite, over-long parameters, an inline key that does not
   decode to exactly the suite's key and salt length, a malformed lifetime or MKI, or a flag that
   switches protection off and that allowed does not permit. */
ZelBool ZelMasterKeyConstructFromJingle(const ZelJingleRtpCryptoElementType *crypto, ZelComponent *rtp, ZelComponent *rtcp,
                                        ZelUint32 allowed, ZelMasterKey *key, ZelAllocator *allocator);

/* Reads one ICE-UDP candidate into address (constructed here): the transport registered under
   the candidate's protocol (matched without regard to case), the address and port, foundation,
   priority, type and related address. False, nothing held, when no transport carries the
   protocol, an address does not parse or the priority does not fit 32 bits. */
ZelBool ZelTransportAddressConstructFromJingleCandidate(const ZelJingleCandidate *candidate, ZelTransportAddress *address,
                                                        ZelTransportManager *manager, ZelAllocator *allocator);

/* Writes one transport address of a component (ZEL_COMPONENT_RTP or _RTCP) as a candidate with
   the given id (each candidate of an offer has its own). False, nothing held, when the address
   has no text of fewer than 256 characters, its port does not parse, or memory runs out. */
ZelBool ZelJingleCandidateConstructFromTransportAddress(const ZelTransportAddress *address, ZelUint32 componentIndex,
                                                        ZelUint32 id, ZelJingleCandidate *candidate, ZelAllocator *allocator);

/* Writes the ICE-UDP transport of a connection: ufrag and pwd when it has them, usertcpmux
   always, one candidate per address of each component (components in order, addresses in
   order). Candidates are numbered from *nextId on, which is advanced past the last one, so
   that every candidate of an offer has its own id; an address that cannot be written is left
   out. False, nothing held, when memory runs out. */
ZelBool ZelJingleTransportConstructFromConnection(const ZelConnection *connection, ZelUint32 *nextId,
                                                  ZelJingleTransport *transport, ZelAllocator *allocator);

/* Reads the ICE-UDP transport into the connection: ufrag and pwd with their flags, RTCP
   multiplexing, and the candidates as addresses of the RTP component (component 1; also of
   the RTCP component when usertcpmux is set) or of the RTCP component (component 2), each
   component created when its first candidate comes. Candidates that do not convert, and other
   component numbers, are dropped. False when memory runs out: the connection then holds what
   was read before. */
ZelBool ZelConnectionReadJingleTransport(ZelConnection *connection, const ZelJingleTransport *transport,
                                         ZelTransportManager *manager);

/* Writes a source description: name = id, cname = name, content = the source type's name,
   signal when the source has one, dyn only when it is not dynamic, the primary and (when
   present) secondary SSRC as unsigned decimal numbers, one parameter per property, and rc when
   it has a remote control. False, nothing held, when memory runs out. */
ZelBool ZelJingleSourceConstructFromGeneric(const ZelSource *source, ZelJingleSource *out, ZelAllocator *allocator);

/* Reads a source description (the inverse). False, nothing held, when its content names no
   source type, it has no ssrc, an ssrc is not an unsigned 32-bit decimal number, or memory
   runs out. */
ZelBool ZelSourceConstructFromJingle(const ZelJingleSource *in, ZelSource *source, ZelAllocator *allocator);

#ifdef __cplusplus
}
#endif

#endif
