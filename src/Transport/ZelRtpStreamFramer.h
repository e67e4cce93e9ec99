// ZelRtpStreamFramer: RTP and RTCP over a stream (RFC 4571): every packet is preceded by its
// length as a 16-bit big-endian number. Complete-only framers deliver whole packets; partial
// framers deliver bytes as they arrive and mark the end of each packet.
#ifndef ZEL_TRANSPORT_RTP_STREAM_FRAMER_H
#define ZEL_TRANSPORT_RTP_STREAM_FRAMER_H

#include "Os/ZelAllocator.h"
#include "Transport/ZelStreamFramer.h"
#include "Utils/ZelString.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelRtpStreamFramer {
    ZelStreamFramer baseFramer;
    ZelString sendBuffer;    /* pieces of a packet sent with last false */
    ZelString receiveBuffer; /* received bytes not yet consumed */
    ZelUint pendingLength;   /* length of the packet being received; 0 while a prefix is expected */
    ZelBool *destructed;     /* set while a receive call runs on this framer */
} ZelRtpStreamFramer;

ZelRtpStreamFramer *ZelRtpStreamFramerConstruct(ZelRtpStreamFramer *framer, ZelBool completeOnly, ZelAllocator *allocator);
/* May be called from a packet callback of the framer itself. */
void ZelRtpStreamFramerDestruct(ZelRtpStreamFramer *framer);

ZelBool ZelRtpStreamFramerDataReceivedForCompleteOnly(ZelStreamFramer *framer, void *owner, const ZelUint8 *data,
                                                      ZelUint length, ZelBool streamFlag,
                                                      ZelStreamFramerPacketCallback callback, void *callbackData);
ZelBool ZelRtpStreamFramerDataReceivedForPartial(ZelStreamFramer *framer, void *owner, const ZelUint8 *data,
                                                 ZelUint length, ZelBool streamFlag,
                                                 ZelStreamFramerPacketCallback callback, void *callbackData);
/* last false keeps the pieces; last true sends prefix, kept pieces and these in one gather list.
   Packets of 65536 bytes or more are refused. */
ZelBool ZelRtpStreamFramerSendData(ZelStreamFramer *framer, void *owner, const ZelGatherBuffer *buffers, ZelUint count,
                                   ZelBool last, ZelStreamFramerSendFunction send, void *sendData);
void ZelRtpStreamFramerReset(ZelStreamFramer *framer, void *owner);

#ifdef __cplusplus
}
#endif

#endif
