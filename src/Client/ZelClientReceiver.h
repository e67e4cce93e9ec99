// One remote source of a media session: its description, its name and the connection its packets
// come over. Counted: constructed with one use, the release that reaches zero tears it down. The
// packet path, decoders and statistics build on this record.
#ifndef ZEL_CLIENT_CLIENT_RECEIVER_H
#define ZEL_CLIENT_CLIENT_RECEIVER_H

#include "MediaPayload/ZelMediaConnection.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Signaling/ZelSource.h"
#include "Utils/ZelString.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelClientMediaSession ZelClientMediaSession;

/* Gives back the owner's word when the receiver goes. */
typedef void (*ZelClientReceiverUserDataRelease)(void *userData, ZelAllocator *allocator);

typedef struct ZelClientReceiver {
    ZelMutex mutex; /* recursive; guards the fields */
    ZelSource source;
    ZelString name;
    ZelInt32 useCount; /* atomic */
    ZelClientMediaSession *session;
    void *userData; /* the owner's word for this source */
    ZelClientReceiverUserDataRelease userDataRelease; /* NULL: the word is not freed here */
    ZelAllocator *allocator;
    ZelMediaConnection *connection; /* owned handle: the connection of the last packet */
} ZelClientReceiver;

/* The receiver in `memory` (allocated from `allocator`, freed by the last release), or NULL with
   everything built given back. */
ZelClientReceiver *ZelClientReceiverConstruct(ZelClientReceiver *memory, const ZelSource *source, ZelClientMediaSession *session,
                                              const ZelMediaConnection *connection, void *userData,
                                              ZelClientReceiverUserDataRelease userDataRelease, ZelAllocator *allocator);
void ZelClientReceiverAcquire(ZelClientReceiver *receiver);
void ZelClientReceiverRelease(ZelClientReceiver *receiver);
/* name is zero-terminated; false when it cannot be stored (the old name stays). */
ZelBool ZelClientReceiverSetName(ZelClientReceiver *receiver, const char *name);

#ifdef __cplusplus
}
#endif

#endif
