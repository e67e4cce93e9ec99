// Translation between the signalling core's session capabilities and Jingle contents: whole
// contents (RTP description with payload types, parameters, feedback, header extensions, SDES
// crypto and source descriptions; ICE-UDP transport) both ways, and the pieces they are made of:
// the SDES crypto suites, one SRTP master key to and from a crypto element, candidates, sources.
// Nothing here keeps state; what is built comes from the allocator given. Keys never reach a log.
#ifndef ZEL_XMPP_JINGLE_TRANSLATION_H
#define ZEL_XMPP_JINGLE_TRANSLATION_H

#include "MediaTransport/ZelConnection.h"
#include "Signaling/ZelCapabilities.h"
#include "Signaling/ZelSource.h"
#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"
#include "Transport/ZelTransport.h"
#include "Transport/ZelTransportAddress.h"
#include "Xsd/ZelJingleIceUdpXsd.h"
#include "Xsd/ZelJingleRtpXsd.h"
#include "Xsd/ZelJingleSourceDescXsd.h"
#include "Xsd/ZelJingleXsd.h"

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
#define ZEL_JINGLE_CRYPTO_ALLOW_UNENCRYPTED_SRTP ZEL_SRTP_ALLOW_UNENCRYPTED_SRTP
#define ZEL_JINGLE_CRYPTO_ALLOW_UNENCRYPTED_SRTCP ZEL_SRTP_ALLOW_UNENCRYPTED_SRTCP
#define ZEL_JINGLE_CRYPTO_ALLOW_UNAUTHENTICATED_SRTP ZEL_SRTP_ALLOW_UNAUTHENTICATED_SRTP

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

/* Capabilities to the contents of a jingle element (out is constructed here): the content of
   the first video connection, then that of the first audio connection (further connections are
   not sent); with both, the video content carries the video sources and the audio content the
   audio sources, with one of them its content carries every source. Without such a connection,
   a source-only content for the video sources, then one for the audio sources. Candidates are
   numbered across the contents. NULL, nothing held, when there is neither a connection nor a
   source to send, or when memory runs out. */
ZelVector_ZelJingleContent *ZelJingleContentsConstructFromCapabilities(ZelVector_ZelJingleContent *out,
                                                                       const ZelCapabilities *capabilities,
                                                                       ZelAllocator *allocator);

/* One connection as a content named after its id: description of its media kind with its SDES
   keys (a key that fits no suite is left out), payload types with their feedback, parameters
   and rtx/red bindings, feedback and header extensions of the connection, the sources given
   (may be NULL), and its ICE-UDP transport. Candidates are numbered from *nextCandidateId on
   (NULL: from 1). False, nothing held, when memory runs out. */
ZelBool ZelJingleContentConstructFromConnection(const ZelConnection *connection, const ZelVector_ZelSource *sources,
                                                ZelUint32 *nextCandidateId, ZelJingleContent *content,
                                                ZelAllocator *allocator);

/* A content without connection, named after the media type ("audio" or "video"): the sources'
   descriptions and an empty transport. False, nothing held, when memory runs out. */
ZelBool ZelJingleContentConstructFromSources(ZelMediaType mediaType, const ZelVector_ZelSource *sources,
                                             ZelJingleContent *content, ZelAllocator *allocator);

/* The contents of a received jingle element (contents may be NULL) as capabilities, constructed
   here: one connection per content that has payload types or ICE credentials, the sources of
   every content; bandwidth 100000000, limit all bits, complete. A crypto line that switches
   protection off is refused unless allowed (ZEL_JINGLE_CRYPTO_ALLOW_...) permits it; the plain
   form permits none. What does not translate is logged and left out, the rest kept; running out
   of memory drops the part in hand. NULL only when the capabilities cannot be constructed. */
ZelCapabilities *ZelCapabilitiesConstructFromJingle(ZelCapabilities *out, const ZelVector_ZelJingleContent *contents,
                                                    ZelTransportManager *manager, ZelAllocator *allocator);
ZelCapabilities *ZelCapabilitiesConstructFromJingleWithPolicy(ZelCapabilities *out, const ZelVector_ZelJingleContent *contents,
                                                              ZelTransportManager *manager, ZelUint32 allowed,
                                                              ZelAllocator *allocator);

#ifdef __cplusplus
}
#endif

#endif
