// The sending side of a media connection: placeholder header extensions that give a media packet
// its final header length before FEC protects it; at the moment of sending, the final extension
// block (whatever the caller's block holds, then TFRC with the ABA round-trip time and the send
// time, then the next session sequence number), the traffic class's IP precedence, the FEC
// packets that protect the packet corrected to the final header, and the packet sent through the
// RTP session; and the record in which the owner queues a packet until that moment.
#ifndef ZEL_MEDIAPAYLOAD_MEDIA_CONNECTION_SEND_H
#define ZEL_MEDIAPAYLOAD_MEDIA_CONNECTION_SEND_H

#include "MediaPayload/ZelAba.h"
#include "MediaPayload/ZelMediaConnection.h"
#include "MediaPayload/ZelUlpFecPacket.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes counted per packet for the IP and UDP headers. */
#define ZEL_MEDIA_CONNECTION_IpUdpOverhead 28u
/* Room of a new extension block. */
#define ZEL_MEDIA_CONNECTION_ExtensionBufferSize 32u
/* Round-trip times from here on do not fit the TFRC element. */
#define ZEL_MEDIA_CONNECTION_TfrcRoundTripLimit 0x1000000u

/* The traffic classes' precedence slots, then RTCP's. */
#define ZEL_MEDIA_CONNECTION_RtcpPrecedence 3

/* Placeholder TFRC and session-sequence elements (zero values) behind what the extension buffer
   (NULL: none) holds, padded and set on the header with the one-byte profile; a header without any
   element has its extension flag cleared. The caller's buffer is not changed. False, logged, when
   memory runs out. */
ZelBool ZelMediaConnectionAddDummyExtensionHeaders(ZelMediaConnection *mc, ZelRtpHeader *header, const ZelDataBuffer *extension);

/* Sends one packet with the final extension block on a copy of the header, corrects the FEC
   packets of the list (NULL: none) to that header and counts the bits sent. Returns payload
   length + header length + 28, or 0 (nothing sent) when the header copy, the block or an element
   cannot be made, for a round-trip time of 0x1000000 us or more, and when the session cannot
   send. */
ZelUint ZelMediaConnectionSendRtp(ZelMediaConnection *mc, const ZelRtpHeader *header, const ZelDataBuffer *extension,
                                  const ZelDataBuffer *payload, ZelUint32 timeLow, ZelUint32 timeHigh, ZelInt32 trafficClass, ZelAba *aba,
                                  const ZelList_ZelSharedPtr_ZelUlpFecPacket *fecPackets);

/* RTP precedence of traffic classes 0, 1, 2 and RTCP's (-1: leave the socket alone); RTCP's is
   applied at once. True. */
ZelBool ZelMediaConnectionSetRtcpPrecedence(ZelMediaConnection *mc, ZelInt32 class0, ZelInt32 class1, ZelInt32 class2, ZelInt32 rtcp);

/* One RTP packet queued in the owner's rate shaper until it is sent. */
typedef struct ZelMediaConnectionRtpData {
    ZelUint32 source; /* the owner's sender key */
    ZelRtpHeader header;
    ZelDataBuffer extension; /* when hasExtension */
    ZelDataBuffer payload;
    ZelDataBuffer secondary; /* when hasSecondary */
    ZelList_ZelSharedPtr_ZelUlpFecPacket fecPackets; /* when hasFecPackets */
    ZelMedia media;                                  /* when hasMedia */
    ZelBool hasExtension;
    ZelBool hasSecondary;
    ZelBool hasMedia;
    ZelBool hasFecPackets;
    ZelUint16 layer;
    ZelUint32 timeLow;
    ZelUint32 timeHigh;
    ZelInt32 trafficClass;
    ZelInt32 value;
    ZelBool flag1;
    ZelBool flag2;
    ZelAllocator *allocator;
} ZelMediaConnectionRtpData;

/* A record from the allocator holding a copy of the header, shared references to the buffers
   given, a copy of the FEC list and the media; NULL (nothing held) on failure. */
ZelMediaConnectionRtpData *ZelMediaConnectionRtpDataConstruct(ZelUint32 source, const ZelRtpHeader *header, const ZelDataBuffer *extension,
                                                              const ZelDataBuffer *payload, const ZelDataBuffer *secondary,
                                                              const ZelMedia *media, ZelInt32 value, ZelUint32 timeLow, ZelUint32 timeHigh,
                                                              ZelInt32 trafficClass, ZelBool flag1, ZelBool flag2,
                                                              const ZelList_ZelSharedPtr_ZelUlpFecPacket *fecPackets, ZelUint16 layer,
                                                              ZelAllocator *allocator);
void ZelMediaConnectionRtpDataDestruct(ZelMediaConnectionRtpData *data);

#ifdef __cplusplus
}
#endif

#endif
