// The participant's record and what its call, its devices and the tests reach of it. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_PARTICIPANT_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_PARTICIPANT_INTERNAL_H

#include <atomic>
#include <mutex>
#include <vector>

#include "Audio/Common/ZelAudioFrame.h"
#include "Client/ZelRemoteParticipant.h"
#include "Media/Common/ZelMediaFrame.h"
#include "Os/ZelMutex.h"
#include "Os/ZelThread.h"
#include "TesmoClient/Internal/TesmoObject.h"
#include "TesmoClient/Internal/TesmoStats.h"
#include "TesmoClient/TesmoRemoteCamera.h"
#include "TesmoClient/TesmoRemoteWindowShare.h"
#include "TesmoClient/TesmoParticipant.h"

/* Where the audio-level thread also hands each received frame's energy (its cameras' renderers
   show it): a test's own observer. */
typedef void (*TesmoParticipantEnergySink_)(void *data, const TesmoParticipant *participant, ZelInt energy);

struct TesmoParticipantImpl {
    ZelUint8 constructed;
    tesmo::WeakSelf self; /* the remote participant's user data points at it */
    ZelAllocator *allocator;
    ZelString name;
    ZelString id;
    ZelString givenUserId;
    void *userData;
    ZelSharedPtr endpoint; /* weak */
    ZelSharedPtr user;     /* weak */
    ZelSharedPtr call;     /* strong while the participant is the call's peer */
    ZelUint8 isCall;
    ZelSharedPtr room; /* weak: the room holds its participants */
    ZelUint8 isRoom;
    ZelUint8 derivedUserIdSet;
    ZelString derivedUserId;
    std::atomic<ZelInt64> lastSyncTime; /* monotonic ns of the last lip-sync */
    ZelRemoteParticipant remoteParticipant; /* strong */
    ZelMutex sourceMutex;                   /* recursive: the device list */
    ZelVector_TesmoRemoteMicrophone microphones;
    ZelVector_TesmoRemoteCamera cameras;
    ZelVector_TesmoRemoteWindowShare windowShares;
    ZelThread audioThread; /* "Update audio levels" */
    ZelFifo_ZelAudioFrame audioQueue;
    std::atomic<bool> audioStopped; /* a refused push then is no full queue */
    std::mutex audioJoin;           /* one joiner of the level thread at a time */
    std::atomic<TesmoParticipantEnergySink_> energySink;
    std::atomic<void *> energySinkData;
    /* The blocks each source's user data points at (the source's own handle of its device),
       under the source mutex: released with the participant when the sources outlive it; those
       of sources a hang-up found unlisted stay, emptied, until then. */
    std::vector<ZelSharedPtr *> sourceHandles;
    /* Under the source mutex: the devices (by object) being told to the owner as added, which
       happens outside the mutex, and those of them whose removal came meanwhile: their adder
       tells that removal once its own report has returned, so that the owner always hears a
       device's removal after its addition and a route made for it is always taken down. */
    std::vector<const void *> announcing;
    std::vector<const void *> removedWhileAnnounced;
    /* Under the source mutex: set once the devices were taken off or disabled (a hang-up, the
       peer's end); a source added later makes no device. */
    bool devicesClosed = false;
};

extern "C" {

/* The peer of a call, over the client call's remote participant; its audio-level thread runs.
   NULL, nothing held, on failure. */
TesmoParticipant *TesmoParticipantConstructForCall(TesmoParticipant *participant, const ZelSharedPtr *call,
                                                   const ZelRemoteParticipant *remoteParticipant, ZelAllocator *allocator);
/* A participant of a room (which it holds weakly), over the client room's remote participant;
   its audio-level thread runs. NULL, nothing held, on failure. */
TesmoParticipant *TesmoParticipantConstructForRoom(TesmoParticipant *participant, const ZelSharedPtr *room,
                                                   const ZelRemoteParticipant *remoteParticipant, ZelAllocator *allocator);
/* The owning room as a strong handle in out; false (out empty) for a call's participant or when
   the room is gone. */
ZelBool TesmoParticipantGetRoom(const TesmoParticipant *participant, ZelSharedPtr *out);
/* Stops the audio-level queue and joins its thread; again does nothing. */
void TesmoParticipantStopAudio(const TesmoParticipant *participant);
/* The participant leaves with its devices: each is told removed to the owner, disabled and let
   go (a participant whose sources are still listed when it leaves would otherwise keep them). */
void TesmoParticipantRemoveDevices_(const TesmoParticipant *participant);
/* The call's source events: a microphone made for an audio source and told to the call; its
   "paused" property followed; the microphone disabled and dropped. False when the participant
   has no owner. */
ZelBool TesmoParticipantAddRemoteSource(const TesmoParticipant *participant, const ZelRemoteSource *source);
ZelBool TesmoParticipantUpdateRemoteSource(const TesmoParticipant *participant, const ZelRemoteSource *source);
ZelBool TesmoParticipantRemoveRemoteSource(const TesmoParticipant *participant, const ZelRemoteSource *source);
/* A decoded frame of one of its sources: to the source's device without waiting, its energy to
   the audio-level thread (dropped with a WARNING when 250 wait), then the lip-sync at most every
   3 s. */
void TesmoParticipantMediaReceived(const TesmoParticipant *participant, const ZelRemoteSource *source, const ZelMediaFrame *frame);
/* The lip-sync step on its own (the clock decides whether it runs); true when it ran. */
ZelBool TesmoParticipantSyncSources(const TesmoParticipant *participant);
ZelInt32 TesmoParticipantAudioLevelsThread_(ZelThread *thread, void *data);

/* The cameras' playout bounds from the speakers' playback delays (ns; zeros not counted). */
void TesmoParticipantPlayoutBounds_(const ZelInt64 *delays, ZelSizeT count, ZelInt64 *minimum, ZelInt64 *maximum);
/* The account id a tenant login reads from a participant's user id: before its last at sign,
   with the last underscore made an at sign. False when there is no such form. */
ZelBool TesmoParticipantDeriveUserId_(const ZelString *given, ZelString *derived);

/* Name (as the log shows it), id, the given user id and one record per microphone; false
   when the name cannot be written. */
ZelBool TesmoParticipantGetStats(const TesmoParticipant *participant, TesmoParticipantStats *stats);
/* A copy of the contact the participant's signalling named, constructed in the storage on the
   participant's allocator; NULL when it named none or the copy cannot be made. */
struct TesmoContact *TesmoParticipantGetContact(const TesmoParticipant *participant, struct TesmoContact *storage);
const ZelRemoteParticipant *TesmoParticipantGetRemoteParticipant_(const TesmoParticipant *participant);
const ZelSharedPtr *TesmoParticipantGetCall(const TesmoParticipant *participant);
/* The peer's cameras, as strong handles appended to the vector; true. */
ZelBool TesmoParticipantGetRemoteCameras(const TesmoParticipant *participant, ZelVector_TesmoRemoteCamera *cameras);
/* A strong copy of the peer's camera (InteractiveVideo) or window share (NoninteractiveVideo)
   whose id is the text; false (out untouched) when it has none. */
ZelBool TesmoParticipantFindRemoteVideo_(const TesmoParticipant *participant, ZelSourceType type, const ZelString *id, ZelSharedPtr *out);
/* What the participant's cameras ask of its call: the sink constraints of a shown source (by its
   id), their removal, the count of statically shown sources, the refresh of the dynamic choice
   (a call has none) and the re-evaluation after a rendering update. Each true. */
ZelBool TesmoParticipantUpdateVideoSinkConstraints(const TesmoParticipant *participant, ZelUint32 maxWidth, ZelUint32 maxHeight,
                                                   ZelInt64 frameInterval, const ZelRemoteSource *source);
ZelBool TesmoParticipantRemoveVideoSinkConstraints(const TesmoParticipant *participant, const ZelString *sourceId);
ZelBool TesmoParticipantUpdateStaticSourceCount(const TesmoParticipant *participant, ZelBool increment);
ZelBool TesmoParticipantRefreshDynamicCameras(const TesmoParticipant *participant);
ZelBool TesmoParticipantProcessVideoSinkConstraintsAfterRenderingUpdate(const TesmoParticipant *participant);
/* Test seam: called on the adding thread with each device just listed, before its owner is
   told of it (NULL: none). */
typedef void (*TesmoParticipantDeviceListedHook_)(const TesmoParticipant *participant, ZelSourceType type, const ZelSharedPtr *device);
void TesmoParticipantSetDeviceListedHook_(TesmoParticipantDeviceListedHook_ hook);
/* Test seam: who else hears the energies (NULL: only the cameras). */
void TesmoParticipantSetEnergySink_(const TesmoParticipant *participant, TesmoParticipantEnergySink_ sink, void *data);

} // extern "C"

#endif
