// ZelStreamFramer: the interface between a byte stream (TCP, TLS, a proxy tunnel) and a packet
// handler. Received bytes go in and come back as packets through a callback; a packet to send
// goes in as a gather list and comes out, framed, through a send function. Every framer embeds
// this record first as `baseFramer` and is called through it, with its owner as second argument.
#ifndef ZEL_TRANSPORT_STREAM_FRAMER_H
#define ZEL_TRANSPORT_STREAM_FRAMER_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZelSocketPacketInfo;

/* One piece of a gather list. */
typedef struct ZelGatherBuffer {
    const void *data;
    ZelUint length;
} ZelGatherBuffer;

typedef struct ZelStreamFramer ZelStreamFramer;

/* A packet, or a part of one (complete tells whether these bytes end it). `data` points into the
   framer's receive buffer and is valid only during the call. packetInfo is NULL on streams. */
typedef void (*ZelStreamFramerPacketCallback)(ZelStreamFramer *framer, const ZelUint8 *data, ZelUint length,
                                              ZelBool complete, const struct ZelSocketPacketInfo *packetInfo,
                                              void *callbackData);
/* Sends the whole gather list on the stream. */
typedef ZelBool (*ZelStreamFramerSendFunction)(ZelStreamFramer *framer, const ZelGatherBuffer *buffers, ZelUint count,
                                               void *sendData);

typedef ZelBool (*ZelStreamFramerDataReceivedFn)(ZelStreamFramer *framer, void *owner, const ZelUint8 *data,
                                                 ZelUint length, ZelBool streamFlag,
                                                 ZelStreamFramerPacketCallback callback, void *callbackData);
typedef ZelBool (*ZelStreamFramerSendDataFn)(ZelStreamFramer *framer, void *owner, const ZelGatherBuffer *buffers,
                                             ZelUint count, ZelBool last, ZelStreamFramerSendFunction send,
                                             void *sendData);
typedef void (*ZelStreamFramerResetFn)(ZelStreamFramer *framer, void *owner);

struct ZelStreamFramer {
    ZelStreamFramerDataReceivedFn dataReceived;
    ZelStreamFramerSendDataFn sendData;
    ZelStreamFramerResetFn reset;
    void *owner; /* the framer object that implements the functions */
};

ZelStreamFramer *ZelStreamFramerConstruct(ZelStreamFramer *framer, ZelStreamFramerDataReceivedFn dataReceived,
                                          ZelStreamFramerSendDataFn sendData, ZelStreamFramerResetFn reset, void *owner);
void ZelStreamFramerDestruct(ZelStreamFramer *framer);

#ifdef __cplusplus
}
#endif

#endif
