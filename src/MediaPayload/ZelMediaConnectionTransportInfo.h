// The transport information of a media connection for statistics: per component (RTP, then
// RTCP) the addresses actually in use (the local socket's and the remote one; over ICE also the
// selected pair's candidate addresses), the network interface the local address belongs to and
// the transport's names. A component without both addresses yields an empty record.
#ifndef ZEL_MEDIAPAYLOAD_MEDIA_CONNECTION_TRANSPORT_INFO_H
#define ZEL_MEDIAPAYLOAD_MEDIA_CONNECTION_TRANSPORT_INFO_H

#include "MediaPayload/ZelMediaConnection.h"
#include "Transport/ZelNetworkInterface.h"
#include "Transport/ZelSocketAddress.h"
#include "Transport/ZelTransportAddress.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Component types of a record. */
#define ZEL_MEDIA_CONNECTION_TRANSPORT_INFO_Rtp 0u
#define ZEL_MEDIA_CONNECTION_TRANSPORT_INFO_Rtcp 1u
/* The longest address text kept. */
#define ZEL_MEDIA_CONNECTION_TRANSPORT_INFO_MaxText 255u

typedef struct ZelMediaConnectionTransportInfo {
    ZelUint32 connectionId;
    ZelUint32 componentType; /* RTP 0, RTCP 1 */
    ZelMediaType mediaType;
    ZelBool valid;   /* addresses were available */
    ZelBool pending; /* gathering or connecting was still going on */
    ZelBool hasInternalLocal;
    ZelBool hasExternalRemote;
    ZelBool hasExternalLocal;
    ZelBool hasInternalRemote;
    ZelSocketAddress internalLocalAddress;  /* the local socket's */
    ZelSocketAddress externalRemoteAddress; /* the selected ICE pair's remote candidate */
    ZelSocketAddress externalLocalAddress;  /* the selected ICE pair's local candidate */
    ZelSocketAddress internalRemoteAddress; /* the remote address in use */
    ZelString internalLocalAddressText;
    ZelString externalRemoteAddressText;
    ZelString externalLocalAddressText;
    ZelString internalRemoteAddressText;
    ZelNetworkInterfaceType interfaceType; /* NotApplicable when no interface holds the local address */
    ZelString interfaceName;
    ZelString transportName;         /* the transport's type ("UDP", "TCP") */
    ZelString transportProtocolName; /* the transport's name */
} ZelMediaConnectionTransportInfo;

/* A record of the two addresses: their texts, the transport's names and, for a local IP address,
   the first listed network interface that holds it. NULL (nothing held) when an address cannot be
   written as text or memory runs out (the interface list included). */
ZelMediaConnectionTransportInfo *ZelMediaConnectionTransportInfoConstruct(ZelMediaConnectionTransportInfo *info, ZelUint32 connectionId,
                                                                          ZelUint32 componentType, ZelMediaType mediaType,
                                                                          const ZelTransportAddress *local, const ZelTransportAddress *remote,
                                                                          ZelBool pending, ZelAllocator *allocator);
/* Not valid, no address, empty texts, interface type NotApplicable. */
ZelMediaConnectionTransportInfo *ZelMediaConnectionTransportInfoConstructEmpty(ZelMediaConnectionTransportInfo *info,
                                                                               ZelUint32 connectionId, ZelUint32 componentType,
                                                                               ZelMediaType mediaType, ZelBool pending,
                                                                               ZelAllocator *allocator);
/* Strings copied first; NULL (nothing held) on failure. */
ZelMediaConnectionTransportInfo *ZelMediaConnectionTransportInfoConstructCopy(ZelMediaConnectionTransportInfo *info,
                                                                              const ZelMediaConnectionTransportInfo *other);
void ZelMediaConnectionTransportInfoDestruct(ZelMediaConnectionTransportInfo *info);
/* The selected ICE pair's candidate addresses; false when a text cannot be made. */
ZelBool ZelMediaConnectionTransportInfoSetExternalAddresses(ZelMediaConnectionTransportInfo *info, const ZelTransportAddress *externalLocal,
                                                            const ZelTransportAddress *externalRemote);

ZEL_VECTOR_DECLARE(ZelMediaConnectionTransportInfo)

/* Appends the RTP and then the RTCP record; false (what was appended stays) when a record
   cannot be made or appended. */
ZelBool ZelMediaConnectionGetTransportInfo(ZelMediaConnection *mc, ZelVector_ZelMediaConnectionTransportInfo *infos);

#ifdef __cplusplus
}
#endif

#endif
