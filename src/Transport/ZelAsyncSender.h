// ZelAsyncSender: sending on a non-blocking stream socket from any thread without blocking and
// without losing order. Every send appends its bytes to a queue; the bytes leave the queue only
// on the socket engine's thread, from the socket listener's writable callback, as far as the
// socket takes them. The negative writable condition tells it that the socket is congested. It
// closes gracefully (drain, then report) or at once, and tells its owner through the close
// callback, exactly once, that it closed and why.
#ifndef ZEL_TRANSPORT_ASYNC_SENDER_H
#define ZEL_TRANSPORT_ASYNC_SENDER_H

#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Os/ZelTime.h"
#include "Transport/ZelSocket.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelStreamFramer.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The queue's limit at construction: 10 MiB. */
#define ZEL_ASYNC_SENDER_DEFAULT_MAX_BUFFER_SIZE 10485760u

typedef enum ZelAsyncSenderState {
    ZEL_ASYNC_SENDER_OPEN_ = 0,
    ZEL_ASYNC_SENDER_CLOSING_ = 1, /* a shut-down waits for the queue to drain */
    ZEL_ASYNC_SENDER_CLOSED_ = 2,
} ZelAsyncSenderState;

typedef struct ZelAsyncSender ZelAsyncSender;

/* Called once, on the transition to closed: status 0 for an orderly close, else the status of
   the send that failed. Called without the sender's lock; the sender may be destructed in it. */
typedef void (*ZelAsyncSenderCloseCallback)(ZelAsyncSender *sender, ZelSocketStatus status);

/* The waiting bytes lie in a chain of fixed blocks, oldest first: a send fills the last block and
   takes more as it needs them, a partial send moves the first block's start, and a block whose
   bytes all left goes back to a short list of spares (see ZelAsyncSender.cpp). So queued bytes are
   copied once, in, and never moved while the queue grows or drains. The queue string stays empty;
   its allocator is the one the blocks come from. */
#define ZEL_ASYNC_SENDER_BLOCK_BYTES_ 65520u

typedef struct ZelAsyncSenderBlock_ ZelAsyncSenderBlock_;
struct ZelAsyncSenderBlock_ {
    ZelAsyncSenderBlock_ *next;
    ZelUint32 begin; /* the first byte not yet sent */
    ZelUint32 end;   /* one past the last byte stored */
    char bytes[ZEL_ASYNC_SENDER_BLOCK_BYTES_];
};

struct ZelAsyncSender {
    ZelMutex mutex;                          /* recursive */
    ZelString queue;                         /* empty: its allocator serves the blocks below */
    ZelUint32 maxBufferSize;
    ZelInt32 state;                          /* ZelAsyncSenderState */
    ZelSocketListener *sockListener;         /* NULL until the socket is connected */
    ZelAsyncSenderCloseCallback closeCallback;
    ZelTime waitingSince;                    /* since the head of the queue waits; ZEL_TIME_INFINITE when none */
    ZelTime congestedSince;                  /* ZEL_TIME_INFINITE when not congested */
    void *callbackData;
    ZelAsyncSenderBlock_ *head;              /* the oldest block with bytes to send; NULL when none wait */
    ZelAsyncSenderBlock_ *tail;              /* the block being filled; NULL when none wait */
    ZelAsyncSenderBlock_ *spares;            /* emptied blocks kept for the next sends */
    ZelUint32 queued;                        /* bytes accepted and not yet sent */
    ZelUint32 spareCount;
};

/* Open, empty, maximum 10 MiB; installs no callback (the first send does). NULL with
   everything undone on failure. */
ZelAsyncSender *ZelAsyncSenderConstruct(ZelAsyncSender *sender, ZelSocketListener *listener,
                                        ZelAsyncSenderCloseCallback closeCallback, void *callbackData,
                                        ZelAllocator *allocator);
/* Queues the bytes of the gather list as one block, or refuses them all (not open, over the
   maximum, no memory). Never writes to the socket. */
ZelBool ZelAsyncSenderSendMsg(ZelAsyncSender *sender, const ZelGatherBuffer *buffers, ZelUint count);
/* Bytes a send may still add before the maximum refuses it: 0 once the sender is not open. A
   layer that must know whether a send will be taken before it commits to it (an encrypting one,
   whose record cannot be taken back) asks this first; the room only grows until its next send. */
ZelUint32 ZelAsyncSenderRoom(ZelAsyncSender *sender);
/* Attaches the listener once the socket is connected (or changes it); queued bytes then flow. */
ZelBool ZelAsyncSenderSetSocketListener(ZelAsyncSender *sender, ZelSocketListener *listener);
/* Bytes already queued are never dropped; the queue's storage shrinks toward the new maximum. */
ZelBool ZelAsyncSenderSetMaxBufferSize(ZelAsyncSender *sender, ZelUint32 size);
/* Graceful close: at once when nothing is queued, else once the queue drained. */
void ZelAsyncSenderShutdown(ZelAsyncSender *sender);
/* Immediate close; queued bytes are discarded. */
void ZelAsyncSenderStop(ZelAsyncSender *sender);
void ZelAsyncSenderDestruct(ZelAsyncSender *sender);

#ifdef __cplusplus
}
#endif

#endif
