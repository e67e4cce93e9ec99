// ZelTurnStreamFramer: the TCP stream between a TURN client and its server, on which STUN
// messages (first byte 0x00..0x3F) and ChannelData messages (first byte 0x40..0x7F: channel
// number, length, data, zero bytes up to a multiple of 4) follow each other. Received bytes are
// cut back into messages (ChannelData delivered without its padding); sent ChannelData gets its
// padding. Once passThrough is set (a TCP relay connection bound to its peer) every received byte
// is delivered as it comes.
#ifndef ZEL_TURN_STREAM_FRAMER_H
#define ZEL_TURN_STREAM_FRAMER_H

#include "Os/ZelAllocator.h"
#include "Transport/ZelStreamFramer.h"
#include "Utils/ZelString.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The "ZelTurn" log category; -1 (nothing logged) until the TURN module registers it. */
extern ZelInt zelTurnLogCategory;

typedef struct ZelTurnStreamFramer {
    ZelStreamFramer baseFramer;
    ZelString buffer;            /* received bytes not yet delivered */
    ZelUint currentLength;       /* length of the message at the buffer's front, padding not counted; 0 while unknown */
    ZelUint sendLength;          /* ChannelData sent in pieces: its bytes so far; STUN sent in pieces: 1; else 0 */
    ZelBool receivingChannelData; /* the message at the buffer's front is ChannelData */
    ZelBool sendingChannelData;  /* the message being sent is ChannelData */
    ZelBool passThrough;         /* deliver everything unframed */
    ZelBool *destructed;         /* set while a data-received call runs on this framer */
} ZelTurnStreamFramer;

ZelTurnStreamFramer *ZelTurnStreamFramerConstruct(ZelTurnStreamFramer *framer, ZelAllocator *allocator);
/* May be called from the delivery callback of the framer itself. */
void ZelTurnStreamFramerDestruct(ZelTurnStreamFramer *framer);

/* Delivers each complete message (complete = true, no packet info), or with passThrough all bytes
   at once. False when the bytes cannot be kept, or on a message starting with a byte of 0x80 or
   more (logged in "ZelTransport"; the undelivered bytes stay). */
ZelBool ZelTurnStreamFramerDataReceived(ZelStreamFramer *framer, void *owner, const ZelUint8 *data, ZelUint length,
                                        ZelBool streamFlag, ZelStreamFramerPacketCallback callback, void *callbackData);
/* Sends the pieces of a message as they come; after the last piece (endOfMessage) of a ChannelData
   message, a second send of 1 to 3 zero bytes pads it to a multiple of 4. */
ZelBool ZelTurnStreamFramerSendData(ZelStreamFramer *framer, void *owner, const ZelGatherBuffer *buffers, ZelUint count,
                                    ZelBool endOfMessage, ZelStreamFramerSendFunction send, void *sendData);
/* Drops the undelivered bytes and the state of a message being sent; passThrough stays. */
void ZelTurnStreamFramerReset(ZelStreamFramer *framer, void *owner);

#ifdef __cplusplus
}
#endif

#endif
