// One stream this endpoint sends into a room or a call: its signalling description, the
// constraints the resource manager reads, and, while registered, the media session's sender.
// The owner (room or call) hands out ids, hears of additions, removals and updates, and chooses
// the codec from the far end's offer. A shared handle: the last use destroys the record.
#ifndef ZEL_CLIENT_LOCAL_SOURCE_H
#define ZEL_CLIENT_LOCAL_SOURCE_H

#include <cstdint>

#include "Client/ZelClientMediaSession.h"
#include "Client/ZelResourceManagerRecords.h"
#include "Client/ZelClientSender.h"
#include "MediaTransport/ZelConnection.h"
#include "Os/ZelSharedPtr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registration states. */
#define ZEL_LOCALSOURCE_STATE_Registering 0
#define ZEL_LOCALSOURCE_STATE_Registered 1
#define ZEL_LOCALSOURCE_STATE_Stopping 2
#define ZEL_LOCALSOURCE_STATE_Unregistered 3

/* Constraint kinds: video (also the two "other" types) and audio. */
#define ZEL_LOCALSOURCECONSTRAINTS_Video 0
#define ZEL_LOCALSOURCECONSTRAINTS_Audio 1

/* The stream's constraints as the resource manager reads them; the records of either kind carry
   the public layer's source word. */
typedef struct ZelLocalSourceConstraints {
    ZelInt32 kind;
    uintptr_t sourceHandle;
} ZelLocalSourceConstraints;

typedef struct ZelLocalSource {
    ZelSharedPtr sp;
} ZelLocalSource;

/* Lists of handles: each element holds one strong reference. */
ZEL_VECTOR_DECLARE(ZelLocalSource)

typedef struct ZelLocalSourceOps ZelLocalSourceOps;
/* The owner's table; every operation gets the address of the owner's field that holds it. */
struct ZelLocalSourceOps {
    ZelUint32 (*nextSourceId)(const ZelLocalSourceOps **owner);
    void (*sourceAdded)(const ZelLocalSourceOps **owner, const ZelLocalSource *source);
    void (*sourceRemoved)(const ZelLocalSourceOps **owner, const ZelLocalSource *source);
    void (*sourceUpdated)(const ZelLocalSourceOps **owner, const ZelLocalSource *source);
    ZelSizeT (*codecChoice)(const ZelLocalSourceOps **owner, const ZelLocalSource *source, const ZelVector_ZelPayload *offer);
};

typedef struct ZelLocalSourceImpl {
    ZelMutex mutex; /* recursive; guards source, state and sender */
    ZelSource source;
    ZelInt32 state;
    ZelLocalSourceConstraints constraints;
    /* Owned: what the video kind asks of the stream (ZelLocalSourceSetVideoConstraints); NULL
       asks nothing beyond the default operating mode. */
    ZelVideoSourceConstraints *videoConstraints;
    ZelClientMediaSession *session;
    ZelClientSender *sender; /* non-NULL exactly while registered */
    const ZelLocalSourceOps **ownerOperations;
    uintptr_t userData;
    ZelAllocator *allocator;
} ZelLocalSourceImpl;

ZelLocalSource *ZelLocalSourceImplConstruct(ZelLocalSource *handle, ZelSourceType type, const ZelLocalSourceConstraints *constraints,
                                            const char *name, uintptr_t userData, ZelClientMediaSession *session,
                                            const ZelLocalSourceOps **ownerOperations, ZelAllocator *allocator);
void ZelLocalSourceImplDestruct(void *record, ZelAllocator *allocator);
ZelLocalSource *ZelLocalSourceConstructCopy(ZelLocalSource *handle, const ZelLocalSource *other);
void ZelLocalSourceDestruct(ZelLocalSource *handle);

/* Registration result of the session (0 to 4); also 4 when not unregistered or out of memory. */
ZelInt ZelLocalSourceRegister(const ZelLocalSource *handle);
void ZelLocalSourceStop(const ZelLocalSource *handle);
void ZelLocalSourceUpdate(const ZelLocalSource *handle);
/* 1 no sender, 2 no connection or destination yet, else the sender's encode result. */
ZelInt ZelLocalSourceSendFrame(const ZelLocalSource *handle, const ZelMediaFrame *frame);
ZelBool ZelLocalSourceSetProperty(const ZelLocalSource *handle, const ZelProperty *property);
void ZelLocalSourceSetSignal(const ZelLocalSource *handle, const char *signal);
/* NULL empties the control id (not controllable) and keeps the parameters. */
void ZelLocalSourceSetRemoteControl(const ZelLocalSource *handle, const ZelRemoteControl *control);
void ZelLocalSourceSetState(const ZelLocalSource *handle, ZelUint32 value);
/* The installed encoder's codec description into *out; false without a sender or an encoder. */
ZelBool ZelLocalSourceGetEncoderInfo(const ZelLocalSource *handle, ZelMedia *out);
/* The sender's encoder runs discontinuous transmission (ZelClientSenderGetEncoderDtx). */
ZelBool ZelLocalSourceGetEncoderDtx(const ZelLocalSource *handle);
/* The sender's statistics with its current rates; false without a sender. */
ZelBool ZelLocalSourceGetSendStats(const ZelLocalSource *handle, ZelClientSenderStatistics *out);
ZelInt32 ZelLocalSourceGetRegistrationState(const ZelLocalSource *handle);
uintptr_t ZelLocalSourceGetUserData(const ZelLocalSource *handle);
/* The owner's word for the source (also the source handle its constraints are filed with); set it
   before the source is registered, so that the session, its manager and the owner's encoder and
   decoder events all name the source by it. */
void ZelLocalSourceSetUserData(const ZelLocalSource *handle, uintptr_t userData);
const ZelSource *ZelLocalSourceGetSource(const ZelLocalSource *handle);
ZelSourceType ZelLocalSourceGetType(const ZelLocalSource *handle);
const ZelLocalSourceConstraints *ZelLocalSourceGetConstraints(const ZelLocalSource *handle);
void ZelLocalSourceSetConstraints(const ZelLocalSource *handle, const ZelLocalSourceConstraints *constraints);
/* Keeps a copy of what the video kind asks of the stream (NULL: the default record), the one the
   owner's resource manager is given; false, the record kept as it was, when the copy cannot be
   made. The source handle of the kept copy is the constraints' own. */
ZelBool ZelLocalSourceSetVideoConstraints(const ZelLocalSource *handle, const ZelVideoSourceConstraints *constraints);
/* What the owner's resource manager knows of a registered source whose constraints are of the
   video kind: filed under the source's id (with its user-data word), refreshed, or forgotten.
   False for the audio kind, when a copy cannot be made, or when the manager refuses (it is
   disabled, or the id is not filed). */
#define ZEL_LOCALSOURCE_FILE_Add 0
#define ZEL_LOCALSOURCE_FILE_Update 1
#define ZEL_LOCALSOURCE_FILE_Remove 2
ZelBool ZelLocalSourceFileVideoConstraints_(const ZelLocalSource *handle, ZelInt32 step);
/* Appends a copy of the description; nothing is appended when that fails. */
void ZelLocalSourceAppendSource(const ZelLocalSource *handle, ZelVector_ZelSource *sources);
ZelBool ZelLocalSourceShow_(const ZelLocalSource *handle, const ZelSourceShowParameters *parameters);
void ZelLocalSourceHide_(const ZelLocalSource *handle);
/* Chooses the sender's codec from the far end's connection descriptions, or clears its encoder. */
void ZelLocalSourceSetRemoteConnections(const ZelLocalSource *handle, const ZelVector_ZelConnection *connections);

#ifdef __cplusplus
}
#endif

#endif
