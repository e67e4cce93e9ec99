// ZelPacketStreamFramer: signalling packets over a stream. A packet travels as one or more
// pieces, each an 8-byte header ("QZ", 0, continuation flag 1 or 0, body length as a 32-bit
// big-endian number) and a body; the packet is the concatenation of the bodies.
#ifndef ZEL_TRANSPORT_PACKET_STREAM_FRAMER_H
#define ZEL_TRANSPORT_PACKET_STREAM_FRAMER_H

#include "Os/ZelAllocator.h"
#include "Transport/ZelStreamFramer.h"
#include "Utils/ZelString.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Complete-only framers hold a packet until its last piece arrived; a packet whose bodies add
   up to more than this is refused like a malformed header. */
#define ZEL_PACKET_STREAM_FRAMER_MAX_PACKET ((ZelUint)16 * 1024 * 1024)

typedef struct ZelPacketStreamFramer {
    ZelStreamFramer baseFramer;
    ZelString receiveBuffer; /* received bytes not yet consumed */
    ZelUint pendingLength;   /* partial mode: body bytes of the current piece still to deliver */
    ZelBool *destructed;     /* set while a receive call runs on this framer */
    ZelBool finalPiece;      /* partial mode: the current piece ends its packet */
    ZelUint maxPacket;       /* complete-only mode: the longest packet taken, at most the fixed maximum */
} ZelPacketStreamFramer;

ZelPacketStreamFramer *ZelPacketStreamFramerConstruct(ZelPacketStreamFramer *framer, ZelBool completeOnly,
                                                      ZelAllocator *allocator);
/* Complete-only mode: packets longer than maxPacket (0 or above the fixed maximum: the fixed
   maximum) are refused like a malformed header, as soon as a header announces them. */
void ZelPacketStreamFramerSetMaxPacket(ZelPacketStreamFramer *framer, ZelUint maxPacket);
/* May be called from a packet callback of the framer itself. */
void ZelPacketStreamFramerDestruct(ZelPacketStreamFramer *framer);

ZelBool ZelPacketStreamFramerDataReceivedForCompleteOnly(ZelStreamFramer *framer, void *owner, const ZelUint8 *data,
                                                         ZelUint length, ZelBool streamFlag,
                                                         ZelStreamFramerPacketCallback callback, void *callbackData);
ZelBool ZelPacketStreamFramerDataReceivedForPartial(ZelStreamFramer *framer, void *owner, const ZelUint8 *data,
                                                    ZelUint length, ZelBool streamFlag,
                                                    ZelStreamFramerPacketCallback callback, void *callbackData);
/* Sends one piece at once (continuation flag 1 unless last); nothing is buffered. */
ZelBool ZelPacketStreamFramerSendData(ZelStreamFramer *framer, void *owner, const ZelGatherBuffer *buffers,
                                      ZelUint count, ZelBool last, ZelStreamFramerSendFunction send, void *sendData);
void ZelPacketStreamFramerReset(ZelStreamFramer *framer, void *owner);

#ifdef __cplusplus
}
#endif

#endif
