// ZelStunStreamFramer: STUN messages over a byte stream (TCP, TLS). A STUN message delimits
// itself (20-byte header whose length field counts the attributes with their padding), so the
// framer only cuts received bytes back into whole messages; sending adds nothing.
#ifndef ZEL_STUN_STREAM_FRAMER_H
#define ZEL_STUN_STREAM_FRAMER_H

#include "Os/ZelAllocator.h"
#include "Transport/ZelStreamFramer.h"
#include "Utils/ZelString.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelStunStreamFramer {
    ZelStreamFramer baseFramer;
    ZelString buffer;      /* received bytes not yet delivered */
    ZelUint currentLength; /* whole length of the message at the buffer's front; 0 while unknown */
    ZelBool *destructed;   /* set while a data-received call runs on this framer */
} ZelStunStreamFramer;

/* Empty buffer; the base carries the three functions below with the framer as owner. */
ZelStunStreamFramer *ZelStunStreamFramerConstruct(ZelStunStreamFramer *framer, ZelAllocator *allocator);
/* May be called from the delivery callback of the framer itself: the running call then returns
   true at once without touching the framer. */
void ZelStunStreamFramerDestruct(ZelStunStreamFramer *framer);

/* Delivers each complete message (complete = true, no packet info). False when the bytes cannot
   be kept, or when the stream is malformed (a message starting with a byte above 0x3F): that is
   logged in "ZelTransport" and the undelivered bytes stay. */
ZelBool ZelStunStreamFramerDataReceived(ZelStreamFramer *framer, void *owner, const ZelUint8 *data, ZelUint length,
                                        ZelBool streamFlag, ZelStreamFramerPacketCallback callback, void *callbackData);
/* Hands the buffers to send unchanged; its result. */
ZelBool ZelStunStreamFramerSendData(ZelStreamFramer *framer, void *owner, const ZelGatherBuffer *buffers, ZelUint count,
                                    ZelBool endOfMessage, ZelStreamFramerSendFunction send, void *sendData);
/* Drops the undelivered bytes. */
void ZelStunStreamFramerReset(ZelStreamFramer *framer, void *owner);

#ifdef __cplusplus
}
#endif

#endif
