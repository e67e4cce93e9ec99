// The room's record and the calls its user and the connector make on it. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_ROOM_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_ROOM_INTERNAL_H

#include <atomic>
#include <string>
#include <vector>

#include "Client/ZelResourceManagerRecords.h"
#include "Client/ZelRoom.h"
#include "Os/ZelMutex.h"
#include "Os/ZelTimer.h"
#include "Signaling/ZelRoomProperties.h"
#include "Transport/ZelTransport.h"
#include "Utils/ZelStringVector.h"
#include "TesmoClient/Internal/TesmoRoomStatisticsProvider.h"
#include "TesmoClient/Internal/TesmoObject.h"
#include "TesmoClient/Internal/TesmoStats.h"
#include "TesmoClient/TesmoRemoteRenderer.h"
#include "TesmoClient/TesmoRemoteSpeaker.h"
#include "TesmoClient/TesmoRemoteWindowShare.h"
#include "TesmoClient/Internal/TesmoUserHandle.h"
#include "TesmoClient/TesmoRoom.h"
#include "TesmoClient/TesmoRoomShares.h"
#include "TesmoClient/TesmoUser.h"

struct TesmoRoomParticipantSlots {
    TesmoRoomOnParticipantJoined onJoined;
    TesmoRoomOnParticipantLeft onLeft;
    TesmoRoomOnDynamicParticipantChanged onDynamicChanged;
    TesmoRoomOnLoudestParticipantChanged onLoudestChanged;
};

struct TesmoRoomPropertiesSlots {
    TesmoRoomOnRoomPropertiesChanged onRoomPropertiesChanged;
};

struct TesmoRoomSubjectSlots {
    TesmoRoomOnSetSubject onSetSubject;
};

struct TesmoRoomMessageSlots {
    TesmoRoomOnMessageReceived onReceived;
    TesmoRoomOnMessageAcknowledged onAcknowledged;
    TesmoRoomOnMessageRead onRead;
    TesmoRoomOnMessageTypingIndication onTypingIndication;
};

struct TesmoRoomResourceSlots {
    TesmoRoomOnAvailableResourcesChanged onAvailableResourcesChanged;
    TesmoRoomOnMaxRemoteSourcesChanged onMaxRemoteSourcesChanged;
};

/* The members that exist so far, in their order; participants, listener groups, devices, source
   limits beyond the three below, statistics and transports come with the parts that use them. */
struct TesmoRoomImpl {
    ZelUint8 constructed;
    tesmo::WeakSelf self;
    TesmoUser user;         /* strong */
    ZelSharedPtr endpoint;  /* weak */
    ZelAllocator *allocator;
    void *userData;
    /* Set by the last Enter and EnableMedia; read on the client room's threads. */
    std::atomic<TesmoRoomOnEntered> onEntered;
    std::atomic<TesmoRoomOnExited> onExited;
    std::atomic<TesmoRoomOnMediaRouteAcquired> onMediaRouteAcquired;
    std::atomic<TesmoRoomOnMediaEnabled> onMediaEnabled;
    std::atomic<TesmoRoomOnMediaFailed> onMediaFailed;
    std::atomic<TesmoRoomOnMediaDisabled> onMediaDisabled;
    tesmo::ListenerGroup<TesmoRoomParticipantSlots> participantListeners;
    std::atomic<TesmoRoomOnRecorderInCall> onRecorderInCall;
    ZelString creationKey;
    ZelString id;
    ZelRoom clientRoom; /* strong */
    ZelMutex participantMutex; /* recursive: the participant table and the recorder count */
    ZelUnordered_ZelString__TesmoObjectHandle participants; /* id -> participant (strong) */
    ZelInt32 recorderCount;
    ZelMutex roomMutex; /* recursive: the state, the id and the remote sinks */
    ZelInt32 state;     /* TesmoRoomState */
    ZelInt32 roomType;  /* TesmoRoomType */
    ZelVector_ZelString memberIds; /* a conversation's members; under the room mutex */
    ZelInt32 maxAudioSources, maxVideoSources, maxRemoteSources;
    /* The chat: its listener group and the one pending search's callback. */
    tesmo::ListenerGroup<TesmoRoomMessageSlots> messageListeners;
    std::atomic<TesmoRoomOnMessageSearchResults> onMessageSearchResults;
    ZelMutex sourceCountMutex; /* recursive: the static source count */
    ZelUint32 staticSourceCount;
    /* The selected local devices, in the order of adding (strong handles); under the room mutex. */
    ZelList_TesmoLocalCamera cameras;
    ZelList_TesmoLocalMicrophone microphones;
    ZelList_TesmoLocalSpeaker speakers;
    ZelList_TesmoLocalRenderer renderers;
    ZelList_TesmoObjectHandle windowShares, monitors; /* sent like the cameras */
    /* Built when media is enabled, gone at its teardown. */
    TesmoRemoteRenderer remoteRenderer;
    TesmoRemoteSpeaker remoteSpeaker;
    ZelReflectorInfo reflector;
    ZelVector_ZelConnection connections;
    /* What the reflector's properties asked for; owned, NULL when none. */
    ZelTransport *webProxyTransport;
    ZelTransport *proxyTransport;
    ZelVector_ZelString turnServers;
    /* Every 10 s while media is enabled: the endpoint's statistics go out as "client_stats". */
    ZelTimer statisticsTimer;
    /* What a platform statistics dialog reads of the room (none on this platform). */
    ZelRoomStatisticsProvider statisticsProvider;
    /* The conference's selection, one participant per slot; the dynamic participants and their
       cameras as last reported, and one generation record for each; under the selection mutex. */
    ZelVector_TesmoParticipant selectedParticipants;
    ZelVector_TesmoParticipant reportedParticipants;
    ZelVector_TesmoRemoteCamera reportedCameras;
    ZelVector_TesmoParticipantGenerationStats generationStats;
    ZelMutex selectionMutex; /* recursive */
    /* The configuration and subject listeners, and the callbacks of the one pending request of
       each kind (written by the request, read by its answer). */
    tesmo::ListenerGroup<TesmoRoomPropertiesSlots> propertiesListeners;
    tesmo::ListenerGroup<TesmoRoomSubjectSlots> subjectListeners;
    std::atomic<TesmoRoomOnGetRoomPropertiesResult> onGetRoomPropertiesResult;
    std::atomic<TesmoRoomOnSetRoomPropertiesResult> onSetRoomPropertiesResult;
    std::atomic<TesmoRoomOnSetFavoriteResult> onSetFavoriteResult;
    std::atomic<TesmoRoomOnDeleteResult> onDeleteResult;
    std::atomic<TesmoRoomOnGetHistoryResults> onGetHistoryResults;
    /* Resource management: the renderer of the dynamic selection (weak, under its mutex) and the
       resource manager's listeners. */
    ZelMutex resourceMutex; /* recursive */
    ZelSharedPtr dynamicRenderer;
    tesmo::ListenerGroup<TesmoRoomResourceSlots> resourceListeners;
};

/* What a reflector's property set asks of the room: a web proxy ("WEBPROXY_ADDR" string,
   "WEBPROXY_PORT" int, "WEBPROXY_AUTH" string, and "WEBPROXY_ONTLS" or "WEBPROXY_ONTLS12"), a
   conference proxy ("PROXY_ADDR" string, "PROXY_PORT" int, and "PROXY_ONTLS" or
   "PROXY_ONTLS12"), and TURN servers (the string values of the nested set "turn", in its order).
   A TLS flag is true only when present as a boolean true; a member of another type builds
   nothing. */
typedef struct TesmoRoomReflectorPlan_ {
    ZelBool webProxy;
    ZelString webProxyAddress, webProxyAuthorization;
    ZelInt webProxyPort;
    ZelBool webProxyTls, webProxyTls12;
    ZelBool proxy;
    ZelString proxyAddress;
    ZelInt proxyPort;
    ZelBool proxyTls, proxyTls12;
    ZelBool turn;
    ZelVector_ZelString turnServers;
} TesmoRoomReflectorPlan_;
/* False (the plan empty and destructible) when memory runs out. */
ZelBool TesmoRoomReflectorPlanRead_(TesmoRoomReflectorPlan_ *plan, ZelProperties *properties, ZelAllocator *allocator);
void TesmoRoomReflectorPlanDestruct_(TesmoRoomReflectorPlan_ *plan);

/* A room at a full address ("room@service"), or named by a plain id, under the creation key.
   NULL, the handle empty and nothing held, on failure. */
TesmoRoom *TesmoRoomConstructExisting(TesmoRoom *room, const TesmoUser *user, const char *address, const ZelString *creationKey,
                                      ZelAllocator *allocator);
TesmoRoom *TesmoRoomConstructFromId(TesmoRoom *room, const TesmoUser *user, const char *id, const ZelString *creationKey,
                                    ZelAllocator *allocator);
/* A room around a client room an invitation made (the record takes its own handle); no key, the
   id from the client room once it has one. */
TesmoRoom *TesmoRoomConstructIncoming(TesmoRoom *room, const TesmoUser *user, ZelRoom *clientRoom, ZelAllocator *allocator);
/* A new public topic room with its title and description; its id comes from the service. */
TesmoRoom *TesmoRoomConstructTopic(TesmoRoom *room, const TesmoUser *user, const char *name, const char *description,
                                   const ZelString *creationKey, ZelAllocator *allocator);
/* A new private conversation of the members (each its owner), named by the service. */
TesmoRoom *TesmoRoomConstructConversation(TesmoRoom *room, const TesmoUser *user, const ZelVector_ZelString *memberIds,
                                          const ZelString *creationKey, ZelAllocator *allocator);
TesmoRoomImpl *TesmoRoomGetImpl_(const TesmoRoom *room);
void TesmoRoomSetType_(TesmoRoom *room, TesmoRoomType type);
/* The media failure of a room: a room on its way to media is put back to disabled, and its
   application hears OnMediaFailed with the reason. */
void TesmoRoomReportMediaFailed_(TesmoRoom *room, TesmoRoomMediaFailReason reason);
TesmoRoomType TesmoRoomGetType_(const TesmoRoom *room);
/* Replaces the conversation's member ids with copies; false (unchanged) when memory runs out. */
ZelBool TesmoRoomSetMemberIds(TesmoRoom *room, const ZelVector_ZelString *memberIds);
/* Appends copies of the member ids; false when memory runs out. */
ZelBool TesmoRoomGetMemberIds_(TesmoRoom *room, ZelVector_ZelString *memberIds);

/* The renderers' requests, passed to the client room; the first and the last always true. */
ZelBool TesmoRoomUpdateVideoSinkConstraints(TesmoRoom *room, const ZelVideoSinkConstraints *constraints);
ZelBool TesmoRoomProcessVideoSinkConstraintsAfterRenderingUpdate(TesmoRoom *room);
ZelBool TesmoRoomRemoveVideoSinkConstraints(TesmoRoom *room, const ZelVideoSinkKey *key);
/* One more or one fewer source shown outside the conference's selection; never below zero
   (WARNING "Currently static source count is invalid"). */
void TesmoRoomUpdateStaticSourceCount_(TesmoRoom *room, ZelBool increase);
ZelUint32 TesmoRoomGetStaticSourceCount_(TesmoRoom *room);

/* Fills the statistics record from the client room's media session and the room's own figures;
   true. */
ZelBool TesmoRoomGetStats(TesmoRoom *room, TesmoRoomStats *stats);
/* False, nothing changed, when the room's endpoint is gone. */
ZelBool TesmoRoomSetState_(TesmoRoomImpl *room, TesmoRoomState state);
/* Stops the client room and takes the room out of its user's registry. */
void TesmoRoomTerminate_(TesmoRoomImpl *room);
const ZelString *TesmoRoomGetCreationKey_(const TesmoRoom *room);

/* The participants' part of the room record: built (false, nothing held, when a part cannot be
   made) and destroyed (each participant's sources disabled first). */
bool TesmoRoomParticipantsConstruct_(TesmoRoomImpl *room);
/* The chat's listener group (false when its guard cannot be made) and the client user's chat
   events; their end. */
bool TesmoRoomChatConstruct_(TesmoRoomImpl *room);
void TesmoRoomChatDestruct_(TesmoRoomImpl *room);
void TesmoRoomInstallChatCallbacks_(ZelUserCallbacks *callbacks);
/* The configuration's and subject's listener groups (false, nothing held, when a guard cannot be
   made) and their end; the client user's subject event. */
bool TesmoRoomPropertiesConstruct_(TesmoRoomImpl *room);
void TesmoRoomPropertiesDestruct_(TesmoRoomImpl *room);
void TesmoRoomInstallPropertiesCallbacks_(ZelUserCallbacks *callbacks);
/* The client room's favourite and deletion answers and configuration changes, to this room. */
void TesmoRoomInstallRoomCallbacks_(TesmoRoomImpl *room);
/* The public form of signalling properties, on the allocator; NULL, nothing held, on failure. */
TesmoRoomProperties *TesmoRoomPropertiesConstructFromZelRoomProperties(TesmoRoomProperties *properties, const ZelRoomProperties *from,
                                                                      ZelAllocator *allocator);
/* Fills signalling properties (normally empty) from the public ones, each member with its bit;
   false when memory runs out (what was filled stays, for the caller's destruction). */
ZelBool TesmoRoomPropertiesToZelRoomProperties(const TesmoRoomProperties *properties, ZelRoomProperties *to);
/* A history answer's messages as public ones, in order (one that cannot be kept is left out). */
void TesmoRoomHistoryMessages_(const ZelVector_ZelChatMessage *messages, ZelVector_TesmoChatMessage *out, ZelAllocator *allocator);
/* A message search answer's records as public messages, in order: records without a user id
   left out, every field read afresh. */
void TesmoRoomSearchMessages_(const ZelSearchResult *result, ZelVector_TesmoChatMessage *out, ZelAllocator *allocator);
/* The conditions on "message" a search text makes (see TesmoRoomMessageSearch). */
std::vector<std::string> TesmoRoomSearchPieces_(const char *text);
void TesmoRoomParticipantsDestruct_(TesmoRoomImpl *room);
/* The dynamic participants reported again: to onDynamicChanged when forced or when they
   changed. */
void TesmoRoomReportDynamicParticipants_(TesmoRoom *room, ZelBool forced);
/* One entry of the conference's selection: its participant (NULL: one the room does not know,
   which ends the selection) and its slot (negative: no place). */
typedef struct TesmoRoomSelectionSlot_ {
    const TesmoParticipant *participant;
    ZelInt32 slot;
} TesmoRoomSelectionSlot_;
/* The selection's places: first cut to the slot count; then each entry in order, up to an unknown
   participant, puts its participant at its slot, growing the places to the slot count with empty
   handles when they are fewer (a slot no entry names stays empty); an entry without a place or
   beyond the slots is skipped. False when memory runs out (what was applied stays). */
ZelBool TesmoRoomApplySelection_(ZelVector_TesmoParticipant *selected, const TesmoRoomSelectionSlot_ *entries, ZelSizeT count, ZelSizeT slots);
/* The client user's participant, source and media entries of every room. */
void TesmoRoomInstallParticipantCallbacks_(ZelUserCallbacks *callbacks);
/* The participant of the room under the client's remote participant, as a strong handle in out;
   false (out empty) when the room has none. */
ZelBool TesmoRoomFindParticipant_(TesmoRoomImpl *room, const ZelRemoteParticipant *remote, ZelSharedPtr *out);

/* The device lists of the record (construction cannot fail). */
bool TesmoRoomDevicesConstruct_(TesmoRoomImpl *room);
void TesmoRoomDevicesDestruct_(TesmoRoomImpl *room);
/* The selected cameras and microphones attached to (connect) or detached from the room's remote
   renderer and speaker. */
void TesmoRoomConnectLocalDevices_(TesmoRoomImpl *room, ZelBool connect);
/* The endpoint's forms: never exclusive; microphones and speakers with echo cancellation. */
void TesmoRoomAddLocalCamera_(TesmoRoom *room, const TesmoLocalCamera *camera);
void TesmoRoomRemoveLocalCamera_(TesmoRoom *room, const TesmoLocalCamera *camera);
void TesmoRoomAddLocalMicrophone_(TesmoRoom *room, const TesmoLocalMicrophone *microphone);
void TesmoRoomRemoveLocalMicrophone_(TesmoRoom *room, const TesmoLocalMicrophone *microphone);
void TesmoRoomAddLocalRenderer_(TesmoRoom *room, const TesmoLocalRenderer *renderer);
void TesmoRoomRemoveLocalRenderer_(TesmoRoom *room, const TesmoLocalRenderer *renderer);
void TesmoRoomAddLocalSpeaker_(TesmoRoom *room, const TesmoLocalSpeaker *speaker);
void TesmoRoomAddLocalWindowShare_(TesmoRoom *room, const TesmoLocalWindowShare *windowShare);
void TesmoRoomRemoveLocalWindowShare_(TesmoRoom *room, const TesmoLocalWindowShare *windowShare);
void TesmoRoomAddLocalMonitor_(TesmoRoom *room, const TesmoLocalMonitor *monitor);
void TesmoRoomRemoveLocalMonitor_(TesmoRoom *room, const TesmoLocalMonitor *monitor);
/* The selected window shares and monitors, a new reference each, in the order of adding;
   false when the vector cannot grow. */
ZelBool TesmoRoomGetSelectedLocalWindowShares_(TesmoRoom *room, ZelVector_TesmoObjectHandle *windowShares);
ZelBool TesmoRoomGetSelectedLocalMonitors_(TesmoRoom *room, ZelVector_TesmoObjectHandle *monitors);
void TesmoRoomRemoveLocalSpeaker_(TesmoRoom *room, const TesmoLocalSpeaker *speaker);
/* A participant's camera or microphone came, changed (state: a TesmoDeviceState) or went: the
   selected renderers (speakers) receive it or let it go, the endpoint is told with the room and
   the participant, and a camera's coming or going reports the dynamic participants again (a
   camera that went also leaves the reported ones). Nothing happens once the endpoint is gone. */
void TesmoRoomOnRemoteCameraAdded_(TesmoRoom *room, const TesmoRemoteCamera *camera, const TesmoParticipant *participant);
void TesmoRoomOnRemoteCameraRemoved_(TesmoRoom *room, const TesmoRemoteCamera *camera, const TesmoParticipant *participant);
void TesmoRoomOnRemoteCameraUpdated_(TesmoRoom *room, const TesmoRemoteCamera *camera, const TesmoParticipant *participant, ZelInt32 state);
/* The user's far-end camera-control entry (userReference: the user's weak self): a message from
   a participant of one of the user's rooms or calls goes to the endpoint's cameras; one from
   anybody else is logged and dropped. */
void TesmoRoomOnRemoteFeccCallback(ZelUser *clientUser, const void *message, uintptr_t userReference);
/* A participant's shared screen or window: shown in every selected renderer (added), taken from
   them (removed), then told to the endpoint; an update reaches the endpoint only. */
void TesmoRoomOnRemoteWindowShareAdded_(TesmoRoom *room, const TesmoRemoteWindowShare *share, const TesmoParticipant *participant);
void TesmoRoomOnRemoteWindowShareRemoved_(TesmoRoom *room, const TesmoRemoteWindowShare *share, const TesmoParticipant *participant);
void TesmoRoomOnRemoteWindowShareUpdated_(TesmoRoom *room, const TesmoRemoteWindowShare *share, const TesmoParticipant *participant,
                                          ZelInt32 state);
void TesmoRoomOnRemoteMicrophoneAdded_(TesmoRoom *room, const TesmoRemoteMicrophone *microphone, const TesmoParticipant *participant);
void TesmoRoomOnRemoteMicrophoneRemoved_(TesmoRoom *room, const TesmoRemoteMicrophone *microphone, const TesmoParticipant *participant);
void TesmoRoomOnRemoteMicrophoneUpdated_(TesmoRoom *room, const TesmoRemoteMicrophone *microphone, const TesmoParticipant *participant,
                                         ZelInt32 state);
/* The most speakers the room mixes: stored for the next enable, and applied to the client room
   at once while media is enabled. */
void TesmoRoomSetMaxAudioSources_(TesmoRoom *room, ZelUint32 count);
/* Stores the most remote sources the room's renderers may show, tells the dynamic renderer and
   onMaxRemoteSourcesChanged. */
void TesmoRoomNotifyMaxRemoteSources_(TesmoRoomImpl *room, ZelUint32 count);
/* The resource part of the record (false, nothing held, when its guard cannot be made), its end,
   and the client room's resource-manager entries (the sinks' count and configurations, the
   encoders' configurations, the local video sources' reconfiguration). */
bool TesmoRoomResourcesConstruct_(TesmoRoomImpl *room);
void TesmoRoomResourcesDestruct_(TesmoRoomImpl *room);
void TesmoRoomInstallResourceCallbacks_(TesmoRoomImpl *room);
/* The renderer's report that a generation is shown (enabled) or not, kept in its record; a
   generation without a record is logged. True. */
ZelBool TesmoRoomUpdateGenerationStats_(TesmoRoom *room, ZelSizeT generation, ZelBool enabled);
/* The available resources of the filled statistics, logged and told to
   onAvailableResourcesChanged. */
void TesmoRoomCalculateAvailableResourcesChanged(TesmoRoom *room, const TesmoRoomStats *stats);
/* What a media session measures, into the statistics of its room or call: the resource
   manager's processor usage and pixel rates, the bit rates, each kind of media's send figures
   and rate shaper queues, and one transport record per valid media connection. */
void TesmoRoomFillSessionStats_(ZelClientMediaSession *session, TesmoRoomStats *stats);
/* One record per valid entry, appended; false, the entries before it kept, when memory runs out. */
ZelBool TesmoRoomAppendTransportInfo_(const ZelVector_ZelMediaConnectionTransportInfo *connections,
                                     ZelVector_TesmoMediaConnectionTransportInfo *out);
/* The "client_stats" report's text: the endpoint's statistics as JSON, cut down to the room's
   own user (the conference hears of nobody else on the endpoint). False when they cannot be
   built or written. */
ZelBool TesmoRoomBuildStatisticsReport_(TesmoRoomImpl *room, const TesmoEndpoint *endpoint, ZelString *text);

/* The client user's room entries, installed by every room into its user's client user. */
void TesmoRoomInstallClientCallbacks_(ZelUserCallbacks *callbacks);

/* The room's remote renderer and speaker, named after the room's id. NULL, the handle empty, on
   failure. */
TesmoRemoteRenderer *TesmoRemoteRendererConstructFromRoom(TesmoRemoteRenderer *renderer, TesmoRoom *room, ZelAllocator *allocator);
TesmoRemoteSpeaker *TesmoRemoteSpeakerConstructFromRoom(TesmoRemoteSpeaker *speaker, TesmoRoom *room, ZelAllocator *allocator);

#endif
