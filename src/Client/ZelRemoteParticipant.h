// The other parties of a room or call and the streams they offer: remote participants and remote
// sources, both counted records behind `ZelSharedPtr` handles, and the life tokens with which the
// owner (the room or the call) pairs every "added" callback with exactly one "removed".
//
// A participant holds its sources and a source its participant; the owner breaks that cycle by
// removing or replacing the sources. A token holds its parents strongly, so releases run children
// first: a participant's sources before the participant, every participant before the owner's
// connection. Acquire and release run with no participant or source mutex held, on whichever
// thread takes the token or drops its last handle, and only while the owner lives.
#ifndef ZEL_CLIENT_REMOTE_PARTICIPANT_H
#define ZEL_CLIENT_REMOTE_PARTICIPANT_H

#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSharedPtr.h"
#include "Signaling/ZelContact.h"
#include "Signaling/ZelSource.h"
#include "Utils/ZelString.h"
#include "Utils/ZelUnordered.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelClientMediaSession ZelClientMediaSession;
typedef struct ZelClientReceiverStatistics ZelClientReceiverStatistics;

/* Handles: one strong reference each (empty: core.ref NULL). */
typedef struct ZelRemoteParticipant {
    ZelSharedPtr core;
} ZelRemoteParticipant;
typedef struct ZelRemoteSource {
    ZelSharedPtr core;
} ZelRemoteSource;
typedef struct ZelCallLife {
    ZelSharedPtr core;
} ZelCallLife;
typedef struct ZelMediaLife {
    ZelSharedPtr core;
} ZelMediaLife;
typedef struct ZelRemoteParticipantLife {
    ZelSharedPtr core;
} ZelRemoteParticipantLife;
typedef struct ZelRemoteParticipantMediaLife {
    ZelSharedPtr core;
} ZelRemoteParticipantMediaLife;
typedef struct ZelRemoteSourceLife {
    ZelSharedPtr core;
} ZelRemoteSourceLife;

ZEL_VECTOR_DECLARE(ZelRemoteSource)
ZEL_VECTOR_DECLARE(ZelRemoteParticipant)
/* Participants by participant id (hash ZelStringHash); each entry holds one strong reference. */
ZEL_UNORDERED_DECLARE(ZelString, ZelRemoteParticipant)

/* The owner's table of what the public API asks of a remote source. The owner embeds one field
   pointing at its table; participants and sources keep that field's address and hand it back as
   the first argument, from which the owner finds itself. */
typedef struct ZelRemoteSourceOps ZelRemoteSourceOps;
struct ZelRemoteSourceOps {
    ZelBool (*show)(const ZelRemoteSourceOps *const *ops, const ZelRemoteSource *source, const ZelSourceShowParameters *parameters);
    ZelBool (*requestUpdate)(const ZelRemoteSourceOps *const *ops, const ZelRemoteSource *source);
    ZelBool (*hide)(const ZelRemoteSourceOps *const *ops, const ZelRemoteSource *source);
    ZelBool (*control)(const ZelRemoteSourceOps *const *ops, const ZelRemoteSource *source, const void *command);
    /* A source record went, with its participant and its userData; may be NULL. */
    void (*destroyed)(const ZelRemoteSourceOps *const *ops, const ZelRemoteParticipant *participant, void *userData);
};

/* Life slot states. */
#define ZEL_LIFESTATE_None 0
#define ZEL_LIFESTATE_Starting 1
#define ZEL_LIFESTATE_Alive 2
#define ZEL_LIFESTATE_Ended 3

typedef struct ZelRemoteParticipantImpl {
    ZelMutex mutex; /* recursive: flags, sources, life slots */
    ZelString id;
    ZelString name;
    ZelString userId;
    ZelContact contact; /* valid when hasContact */
    ZelVector_ZelRemoteSource sources;
    ZelBool isLocal;
    ZelBool hasContact;
    ZelBool recording;
    ZelBool hidden;
    ZelBool selectable;
    ZelClientMediaSession *session;
    const ZelRemoteSourceOps *const *remoteSourceOps;
    ZelInt32 lifeState;
    ZelRemoteParticipantLife life;
    ZelInt32 mediaLifeState; /* ending returns it to None */
    ZelRemoteParticipantMediaLife mediaLife;
    void *userData;
    ZelAllocator *allocator;
} ZelRemoteParticipantImpl;

typedef struct ZelRemoteSourceImpl {
    ZelMutex mutex; /* recursive: source */
    ZelSource source;
    ZelRemoteParticipant participant;
    ZelClientMediaSession *session;
    const ZelRemoteSourceOps *const *remoteSourceOps;
    ZelInt32 lifeState;
    ZelRemoteSourceLife life;
    void *userData;
    ZelAllocator *allocator;
} ZelRemoteSourceImpl;

/* Acquire and release operations of the tokens; `owner` is the owner object. */
typedef void (*ZelCallLifeOp)(void *owner);
typedef void (*ZelRemoteParticipantLifeOp)(const ZelRemoteParticipant *participant, void *owner);
typedef struct ZelRemoteParticipantLifeImpl ZelRemoteParticipantLifeImpl;
typedef void (*ZelRemoteParticipantMediaLifeOp)(const ZelRemoteParticipantLifeImpl *participantLife, void *owner);
typedef void (*ZelRemoteSourceLifeOp)(const ZelRemoteSource *source, void *owner);

typedef struct ZelCallLifeImpl {
    ZelSharedPtr owner; /* weak */
    ZelCallLifeOp release;
} ZelCallLifeImpl;
typedef struct ZelMediaLifeImpl {
    ZelCallLife callLife;
    ZelCallLifeOp release;
} ZelMediaLifeImpl;
struct ZelRemoteParticipantLifeImpl {
    ZelRemoteParticipant participant;
    ZelCallLife callLife;
    ZelRemoteParticipantLifeOp release;
};
typedef struct ZelRemoteParticipantMediaLifeImpl {
    ZelRemoteParticipantLife participantLife;
    ZelMediaLife mediaLife;
    ZelRemoteParticipantMediaLifeOp release;
} ZelRemoteParticipantMediaLifeImpl;
typedef struct ZelRemoteSourceLifeImpl {
    ZelRemoteSource source;
    ZelRemoteParticipantLife participantLife;
    ZelRemoteParticipantMediaLife mediaLife; /* may be empty */
    ZelRemoteSourceLifeOp release;
} ZelRemoteSourceLifeImpl;

/* ---- Participants ---- */

/* userId, contact and sources may be NULL. A source whose registration with the session fails
   fails the whole construction. NULL, everything given back, on failure. */
ZelRemoteParticipant *ZelRemoteParticipantImplConstruct(ZelRemoteParticipant *out, const ZelString *id, const ZelString *name,
                                                        const ZelString *userId, const ZelContact *contact, ZelBool isLocal,
                                                        const ZelVector_ZelSource *sources, ZelClientMediaSession *session,
                                                        const ZelRemoteSourceOps *const *remoteSourceOps, ZelAllocator *allocator);
/* Releases the handle and leaves it empty. */
void ZelRemoteParticipantRelease(ZelRemoteParticipant *participant);
ZelRemoteParticipant *ZelRemoteParticipantCopy(ZelRemoteParticipant *out, const ZelRemoteParticipant *participant);
static inline ZelRemoteParticipantImpl *ZelRemoteParticipantGetImpl(const ZelRemoteParticipant *p)
{
    return (ZelRemoteParticipantImpl *)p->core.object;
}
const char *ZelRemoteParticipantGetIdCStr(const ZelRemoteParticipant *participant);
const char *ZelRemoteParticipantGetNameCStr(const ZelRemoteParticipant *participant);
const ZelString *ZelRemoteParticipantGetId(const ZelRemoteParticipant *participant);
const ZelString *ZelRemoteParticipantGetUserId(const ZelRemoteParticipant *participant);
const ZelContact *ZelRemoteParticipantGetContact(const ZelRemoteParticipant *participant);
ZelBool ZelRemoteParticipantIsLocal(const ZelRemoteParticipant *participant);
ZelBool ZelRemoteParticipantIsRecording(const ZelRemoteParticipant *participant);
ZelBool ZelRemoteParticipantIsHidden(const ZelRemoteParticipant *participant);
ZelBool ZelRemoteParticipantIsSelectable(const ZelRemoteParticipant *participant);
/* True when any flag changed. */
ZelBool ZelRemoteParticipantSetFlags(const ZelRemoteParticipant *participant, ZelBool recording, ZelBool hidden, ZelBool selectable);
void ZelRemoteParticipantSetUserData(const ZelRemoteParticipant *participant, void *userData);
void *ZelRemoteParticipantGetUserData(const ZelRemoteParticipant *participant);
/* Appends strong copies; false when memory ran out (out holds those appended). */
ZelBool ZelRemoteParticipantGetSources(const ZelRemoteParticipant *participant, ZelVector_ZelRemoteSource *out);
/* Moves every source into out and unregisters each from the session. */
void ZelRemoteParticipantRemoveSources(const ZelRemoteParticipant *participant, ZelVector_ZelRemoteSource *out);
/* Reconciles the sources with the list by source id: a kept source gets the new description and
   goes to updated, a new one is made (a failure skips it) and goes to added, a missing one goes to
   removed and is unregistered. The list's order becomes the participant's. */
void ZelRemoteParticipantUpdateSources(const ZelRemoteParticipant *participant, const ZelVector_ZelSource *sources,
                                       ZelVector_ZelRemoteSource *added, ZelVector_ZelRemoteSource *removed,
                                       ZelVector_ZelRemoteSource *updated);

void ZelRemoteParticipantStartLife(const ZelRemoteParticipant *participant, const ZelCallLife *callLife, ZelRemoteParticipantLifeOp acquire,
                                   ZelRemoteParticipantLifeOp release, ZelAllocator *allocator);
/* out with a new reference while the life is alive, else NULL (out empty). */
ZelRemoteParticipantLife *ZelRemoteParticipantGetLife(const ZelRemoteParticipant *participant, ZelRemoteParticipantLife *out);
void ZelRemoteParticipantEndLife(const ZelRemoteParticipant *participant);
void ZelRemoteParticipantStartMediaLife(const ZelRemoteParticipant *participant, const ZelRemoteParticipantLife *participantLife,
                                        const ZelMediaLife *mediaLife, ZelRemoteParticipantMediaLifeOp acquire,
                                        ZelRemoteParticipantMediaLifeOp release, ZelBool recording, ZelBool hidden,
                                        ZelBool selectable, ZelAllocator *allocator);
ZelRemoteParticipantMediaLife *ZelRemoteParticipantGetMediaLife(const ZelRemoteParticipant *participant,
                                                                ZelRemoteParticipantMediaLife *out);
void ZelRemoteParticipantEndMediaLife(const ZelRemoteParticipant *participant);

/* ---- Sources ---- */

/* Registers the source with the participant's session; NULL, everything given back, when that or
   anything else fails. */
ZelRemoteSource *ZelRemoteSourceImplConstruct(ZelRemoteSource *out, const ZelSource *source, const ZelRemoteParticipant *participant,
                                              ZelAllocator *allocator);
void ZelRemoteSourceRelease(ZelRemoteSource *source);
ZelRemoteSource *ZelRemoteSourceCopy(ZelRemoteSource *out, const ZelRemoteSource *source);
static inline ZelRemoteSourceImpl *ZelRemoteSourceGetImpl(const ZelRemoteSource *s)
{
    return (ZelRemoteSourceImpl *)s->core.object;
}
ZelSource *ZelRemoteSourceGetSource(const ZelRemoteSource *source);
const ZelSource *ZelRemoteSourceGetSourceConst(const ZelRemoteSource *source);
const ZelRemoteParticipant *ZelRemoteSourceGetParticipant(const ZelRemoteSource *source);
ZelSourceType ZelRemoteSourceGetType(const ZelRemoteSource *source);
const ZelString *ZelRemoteSourceGetSignal(const ZelRemoteSource *source);
ZelBool ZelRemoteSourceIsControllable(const ZelRemoteSource *source);
/* True when the source description's flag word (`dynamic`) is set. */
ZelBool ZelRemoteSourceIsActive(const ZelRemoteSource *source);
ZelBool ZelRemoteSourceShow(const ZelRemoteSource *source, const ZelSourceShowParameters *parameters);
ZelBool ZelRemoteSourceRequestUpdate(const ZelRemoteSource *source);
ZelBool ZelRemoteSourceHide(const ZelRemoteSource *source);
ZelBool ZelRemoteSourceControl(const ZelRemoteSource *source, const void *command);
typedef struct ZelMedia ZelMedia;
/* What the media session's receiver of the source counted, and its decoder's codec description
   (out made here); false, nothing made, while the source's life is over or it has no receiver
   (or decoder). */
ZelBool ZelRemoteSourceGetReceiverStats(const ZelRemoteSource *source, ZelClientReceiverStatistics *out);
ZelBool ZelRemoteSourceGetDecoderStats(const ZelRemoteSource *source, ZelMedia *out);
void ZelRemoteSourceSetUserData(const ZelRemoteSource *source, void *userData);
void *ZelRemoteSourceGetUserData(const ZelRemoteSource *source);
/* Runs visit on the user data under the source's mutex (against its owner's change of it, e.g.
   to copy the handle it points at); false without user data or when visit says so. visit must
   not call back into the source's life or its owner. */
ZelBool ZelRemoteSourceVisitUserData(const ZelRemoteSource *source, ZelBool (*visit)(void *userData, void *context), void *context);
/* mediaLife may be NULL or empty. */
void ZelRemoteSourceStartLife(const ZelRemoteSource *source, const ZelRemoteParticipantLife *participantLife,
                              const ZelRemoteParticipantMediaLife *mediaLife, ZelRemoteSourceLifeOp acquire,
                              ZelRemoteSourceLifeOp release, ZelAllocator *allocator);
ZelRemoteSourceLife *ZelRemoteSourceGetLife(const ZelRemoteSource *source, ZelRemoteSourceLife *out);
void ZelRemoteSourceEndLife(const ZelRemoteSource *source);

/* ---- Owner tokens ---- */

/* Runs acquire on the owner (the caller holds it strongly) and keeps a weak reference; the last
   handle's release runs release while the owner still lives. NULL when memory runs out (acquire
   did not run). */
ZelCallLife *ZelCallLifeConstruct(ZelCallLife *out, const ZelSharedPtr *owner, ZelCallLifeOp acquire, ZelCallLifeOp release,
                                  ZelAllocator *allocator);
/* NULL, acquire not run, when the owner is gone or memory runs out. */
ZelMediaLife *ZelMediaLifeConstruct(ZelMediaLife *out, const ZelCallLife *callLife, ZelCallLifeOp acquire, ZelCallLifeOp release,
                                    ZelAllocator *allocator);
/* Each releases the handle and leaves it empty. */
void ZelCallLifeRelease(ZelCallLife *life);
void ZelMediaLifeRelease(ZelMediaLife *life);
void ZelRemoteParticipantLifeRelease(ZelRemoteParticipantLife *life);
void ZelRemoteParticipantMediaLifeRelease(ZelRemoteParticipantMediaLife *life);
void ZelRemoteSourceLifeRelease(ZelRemoteSourceLife *life);

#ifdef __cplusplus
}
#endif

#endif
