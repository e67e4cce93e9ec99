// One local source of a media session: its description, the connection it is sent on, whether
// the session has enabled it, and what it was last asked to show and to spend. Counted: built
// with one use, the release that reaches zero tears it down. The encoder, packet and rate paths
// build on this record.
#ifndef ZEL_CLIENT_CLIENT_SENDER_H
#define ZEL_CLIENT_CLIENT_SENDER_H

#include "Media/Common/ZelMediaFrame.h"
#include "MediaPayload/ZelMediaConnection.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Signaling/ZelSource.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelClientMediaSession ZelClientMediaSession;

/* Gives back the owner's word when the sender goes. */
typedef void (*ZelClientSenderUserDataRelease)(void *userData, ZelAllocator *allocator);

typedef struct ZelClientSender {
    ZelMutex mutex; /* recursive; guards the fields that change */
    ZelSource source;
    ZelBool enabled;            /* the session shows the source; 0 at construction */
    ZelSourceShowParameters showParameters; /* the last show parameters; zero at construction */
    ZelUint32 targetBitRate;    /* bits per second; 0 at construction */
    ZelInt32 preferredBitRate;  /* the session's override; -1: ask the encoder */
    ZelBool hasSent;
    ZelUint8 payloadType; /* 255 until a codec is selected */
    ZelMediaConnection *connection; /* owned handle: the connection the source is sent on */
    ZelInt32 useCount;              /* atomic */
    ZelClientMediaSession *session;
    void *userData;
    ZelClientSenderUserDataRelease userDataRelease; /* NULL: the word is not freed here */
    ZelAllocator *allocator;
    ZelInt32 shaperCategory; /* the rate shaper's category of the source type */
    /* Set under the mutex once the session has taken the sender out of its maps: a show that
       found it just before then must not take a connection use nobody gives back. */
    ZelBool unregistered;
} ZelClientSender;

/* The rate shaper's category of a source type: types 0, 1, 2 and 3 give 0, 3, 1 and 2, any other
   type 3. */
ZelInt32 ZelClientSenderShaperCategory(ZelSourceType type);
/* The sender in `memory` (allocated from `allocator`, freed by the last release), or NULL with
   everything built given back. */
ZelClientSender *ZelClientSenderConstruct(ZelClientSender *memory, const ZelSource *source, ZelClientMediaSession *session,
                                          const ZelMediaConnection *connection, void *userData, ZelAllocator *allocator);
void ZelClientSenderAcquire(ZelClientSender *sender);
void ZelClientSenderRelease(ZelClientSender *sender);

/* Results of handing a frame to the sender. */
#define ZEL_CLIENTSENDER_EncodeOk 0
#define ZEL_CLIENTSENDER_EncodeNotShown 3
#define ZEL_CLIENTSENDER_EncodePaused 4
#define ZEL_CLIENTSENDER_EncodeNoEncoder 5
#define ZEL_CLIENTSENDER_EncodeRefused 6
/* Hands a frame to the encoder: 3 while the source is not shown, 5 without an encoder. */
ZelInt ZelClientSenderEncode(ZelClientSender *sender, const ZelMediaFrame *frame);
/* Sends with the codec from now on: false, with an ERROR record, when the session has no encoder
   plug-in registered under its encoding name. */
ZelBool ZelClientSenderSelectCodec(ZelClientSender *sender, const ZelMedia *codec, ZelUint8 payloadType);
/* Takes the encoder out; the source sends nothing until a codec is selected again. */
void ZelClientSenderClearEncoder(ZelClientSender *sender);

#ifdef __cplusplus
}
#endif

#endif
