// The endpoint's record and the calls the other public objects make on it. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_ENDPOINT_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_ENDPOINT_INTERNAL_H

#include <atomic>

#include "Os/ZelMutex.h"
#include "Os/ZelProperties.h"
#include "Signaling/ZelChatMessage.h"
#include "TesmoClient/Internal/TesmoAsyncExecutor.h"
#include "TesmoClient/Internal/TesmoCodec.h"
#include "TesmoClient/Internal/TesmoEndpointIdentity.h"
#include "TesmoClient/Internal/TesmoLoggerInternal.h"
#include "TesmoClient/Internal/TesmoObject.h"
#include "TesmoClient/Internal/TesmoStats.h"
#include "TesmoClient/Internal/TesmoUserHandle.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoNetworkInterface.h"
#include "DeviceManager/ZelAudioCapturerManager.h"
#include "DeviceManager/ZelAudioPlaybackManager.h"
#include "DeviceManager/ZelLocationManager.h"
#include "DeviceManager/ZelVideoCapturerManager.h"
#include "Transport/ZelNetworkInterfaceManager.h"
#include "Ui/ZelScreen.h"
#include "Ui/ZelWindowCapturer.h"
#include "Video/Common/ZelVideoFrame.h"

/* The listener groups of the remote devices that rooms and calls announce: cameras,
   microphones and window shares of the other participants (with their state), and the remote
   speakers and renderers that stand for the far side while media is live. Every handle is the
   raiser's; any of user, call, room and participant may be absent (NULL or empty). */
struct TesmoEndpointRemoteSourceSlots {
    void (*onAdded)(TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user, const ZelSharedPtr *call,
                    const ZelSharedPtr *room, const ZelSharedPtr *participant);
    void (*onRemoved)(TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user, const ZelSharedPtr *call,
                      const ZelSharedPtr *room, const ZelSharedPtr *participant);
    void (*onStateUpdated)(TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user, const ZelSharedPtr *call,
                           const ZelSharedPtr *room, const ZelSharedPtr *participant, ZelInt32 state);
};
struct TesmoEndpointRemoteSinkSlots {
    void (*onAdded)(TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user, const ZelSharedPtr *call,
                    const ZelSharedPtr *room);
    void (*onRemoved)(TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user, const ZelSharedPtr *call,
                      const ZelSharedPtr *room);
};

/* The listener group of one kind of local device: found and lost by the device managers,
   selected, and every other state it reports. */
struct TesmoEndpointLocalDeviceSlots {
    void (*onAdded)(TesmoEndpoint *endpoint, const ZelSharedPtr *device);
    void (*onRemoved)(TesmoEndpoint *endpoint, const ZelSharedPtr *device);
    void (*onSelected)(TesmoEndpoint *endpoint, const ZelSharedPtr *device);
    void (*onStateUpdated)(TesmoEndpoint *endpoint, const ZelSharedPtr *device, ZelInt32 state);
};

/* What the interface manager's callback is handed: the endpoint's record, reached only once its
   construction ended (before, the callback returns at once and takes no handle of it). */
struct TesmoEndpointImpl;
struct TesmoEndpointNetworkFeed_ {
    std::atomic<bool> ready;
    TesmoEndpointImpl *endpoint;
};

/* The listener group of the device's network interfaces. */
struct TesmoEndpointNetworkInterfaceSlots {
    void (*onAdded)(TesmoEndpoint *endpoint, const TesmoNetworkInterface *networkInterface);
    void (*onRemoved)(TesmoEndpoint *endpoint, const TesmoNetworkInterface *networkInterface);
    void (*onSelected)(TesmoEndpoint *endpoint, const TesmoNetworkInterface *networkInterface,
                       TesmoNetworkInterfaceTransportType transportType);
    void (*onStateUpdated)(TesmoEndpoint *endpoint, const TesmoNetworkInterface *networkInterface, TesmoNetworkInterfaceState state);
};

/* How many records the application's log listener may be kept waiting for while another thread
   delivers to it. */
#define TESMO_ENDPOINT_LOG_BACKLOG 64

/* The kinds of local device the device managers report, in the order of the endpoint's lists
   (also the index a device reports its own state with). */
enum TesmoEndpointLocalKind_ {
    TESMO_ENDPOINT_LOCAL_Camera,
    TESMO_ENDPOINT_LOCAL_Microphone,
    TESMO_ENDPOINT_LOCAL_Monitor,
    TESMO_ENDPOINT_LOCAL_WindowShare,
    TESMO_ENDPOINT_LOCAL_Speaker,
    TESMO_ENDPOINT_LOCAL_Count_
};

/* The kinds of remote device the endpoint keeps, in the order of its lists. */
enum TesmoEndpointRemoteKind_ {
    TESMO_ENDPOINT_REMOTE_Camera,
    TESMO_ENDPOINT_REMOTE_Microphone,
    TESMO_ENDPOINT_REMOTE_WindowShare,
    TESMO_ENDPOINT_REMOTE_Speaker,
    TESMO_ENDPOINT_REMOTE_Renderer,
    TESMO_ENDPOINT_REMOTE_Count_
};

/* The members that exist so far, in their order; the device managers, device lists and listener
   groups, the composite renderer, the users and the statistics collection come with the parts
   that use them. */
struct TesmoEndpointImpl {
    ZelUint8 constructed;
    tesmo::WeakSelf self;
    ZelAllocator *allocator;
    void *userData;
    TesmoConsoleLogger consoleLogger;
    TesmoFileLogger fileLogger;
    ZelBool fileLoggerEnabled;
    ZelBool logEventSinkPresent;
    ZelBool debugLoggerPresent;
    ZelBool debugEnabled;
    TesmoEndpointIdentity identity;
    ZelString endpointId;
    ZelString applicationTag;
    ZelNetworkInterfaceManager networkInterfaceManager; /* started: its thread calls the endpoint */
    ZelInt32 mediaState;
    ZelInt32 mode;
    ZelMutex mutex; /* recursive */
    TesmoNetworkInterface networkInterfaceForSignaling; /* "any" */
    TesmoNetworkInterface networkInterfaceForMedia;     /* "any" */
    ZelMutex microphoneMutex; /* recursive */
    ZelMutex viewMutex;       /* recursive */
    ZelVector_TesmoCodecVideo videoCodecs;
    ZelVector_TesmoCodecAudio audioCodecs;
    ZelSharedPtr executor; /* "Execute Async": one thread, 1000 waiting jobs */
    TesmoEndpointStats stats; /* empty until collected */
    ZelString statsText;      /* the JSON form of stats */
    ZelBool disabled;
    ZelList_TesmoUserHandle users; /* weak, one weak count each; under the endpoint mutex */
    /* By TesmoEndpointRemoteKind_, one use count per entry; under the endpoint mutex. */
    ZelList_TesmoObjectHandle remoteDevices[TESMO_ENDPOINT_REMOTE_Count_];
    tesmo::ListenerGroup<TesmoEndpointRemoteSourceSlots> remoteCameraListeners;
    tesmo::ListenerGroup<TesmoEndpointRemoteSourceSlots> remoteMicrophoneListeners;
    tesmo::ListenerGroup<TesmoEndpointRemoteSourceSlots> remoteWindowShareListeners;
    tesmo::ListenerGroup<TesmoEndpointRemoteSinkSlots> remoteSpeakerListeners;
    tesmo::ListenerGroup<TesmoEndpointRemoteSinkSlots> remoteRendererListeners;
    ZelList_TesmoObjectHandle localDevices[TESMO_ENDPOINT_LOCAL_Count_];
    tesmo::ListenerGroup<TesmoEndpointLocalDeviceSlots> localDeviceListeners[TESMO_ENDPOINT_LOCAL_Count_];
    /* Where the device is, in whole arc-minutes, once known (a login's latency test finds it);
       under the endpoint mutex. */
    ZelBool locationSet;
    ZelInt32 latitudeMinutes, longitudeMinutes;
    /* Device selection, under the endpoint mutex (the microphone's slots under the microphone
       mutex too). The advanced selection of every kind, by TesmoEndpointLocalKind_ and, last,
       the renderers: one use count per entry, in selection order. */
    ZelList_TesmoObjectHandle advanced[TESMO_ENDPOINT_LOCAL_Count_ + 1];
    /* The simple selection of each kind and, for cameras, microphones and speakers, the default
       device the device managers named, whether the selection follows it and the privacy. */
    ZelSharedPtr selectedDevice[TESMO_ENDPOINT_LOCAL_Count_];
    ZelBool selectedPresent[TESMO_ENDPOINT_LOCAL_Count_];
    ZelSharedPtr defaultDevice[TESMO_ENDPOINT_LOCAL_Count_];
    ZelBool defaultPresent[TESMO_ENDPOINT_LOCAL_Count_];
    ZelBool followDefault[TESMO_ENDPOINT_LOCAL_Count_];
    ZelBool privacy[TESMO_ENDPOINT_LOCAL_Count_];
    ZelBool previewCameraInGreenRoom, previewCameraLive;
    /* Views, under the view mutex: one renderer per view shown individually (its user data a
       TesmoDevice block of the device it shows), or the composite renderer. */
    ZelList_TesmoObjectHandle viewRenderers;
    ZelBool compositeRendererAssigned;
    ZelSharedPtr compositeRenderer;
    ZelUint32 compositeRemoteSources;
    /* The picture new view renderers start with (under the view mutex; empty: none). */
    ZelVideoFrame rendererFrame;
    ZelBool rendererFramePresent;
    /* Every local renderer the endpoint made and announced, one use count per entry (under the
       endpoint mutex), and the application's listener of them. */
    ZelList_TesmoObjectHandle localRenderers;
    tesmo::ListenerGroup<TesmoEndpointLocalDeviceSlots> localRendererListeners;
    /* Detection: the device managers' registrations of the endpoint, whether each runs, and the
       calls that start and stop them. Started and stopped under the detection mutex, never
       under the endpoint mutex (a manager reports its devices while it starts). */
    ZelMutex detectionMutex; /* recursive */
    ZelVideoCapturerManager videoCapturerManager;
    ZelAudioCapturerManager audioCapturerManager;
    ZelAudioPlaybackManager audioPlaybackManager;
    ZelBool cameraDetection, microphoneDetection, speakerDetection;
    ZelWindowCapturerManager windowCapturerManager;
    ZelScreenManager screenManager; /* built while monitor detection runs */
    ZelBool windowShareDetection, monitorDetection;
    ZelLocationManager locationManager;
    ZelBool locationDetection;
    const struct TesmoEndpointDetectionCalls_ *detectionCalls;
    /* Log control: the sink that hands every record to the application's listener, the debug
       log server, and the pool the statistics name. */
    TesmoLogEventLogger logEventSink;
    TesmoDebugLogger debugLogger;
    /* What hands the sink's records to the application's log listener (its listener, the
       records waiting for it, the count of those it was not given): made with the first
       registration, it may outlive the endpoint by the deliveries still under way. */
    struct TesmoEndpointLogRelay_ *logRelay;
    ZelString poolId;
    ZelBool poolIdSet;
    /* The device's network interfaces as the interface manager last reported them (one use count
       each) and their listener group. The manager's thread changes the list and tells the group
       under networkMutex, and a registration replays under it, so that each interface is told
       once; made before the manager starts and kept until it stopped. */
    ZelMutex networkMutex; /* recursive */
    ZelList_TesmoObjectHandle networkInterfaces;
    tesmo::ListenerGroup<TesmoEndpointNetworkInterfaceSlots> networkInterfaceListeners;
    TesmoEndpointNetworkFeed_ networkFeed;
    /* The list's and its interfaces' allocator: the library's (the manager's thread allocates
       there, never on an allocator the application gave the endpoint). */
    ZelAllocator *networkAllocator;
};

/* The index of the renderers in the advanced selection. */
constexpr int TESMO_ENDPOINT_SELECT_Renderer = TESMO_ENDPOINT_LOCAL_Count_;

/* Remote device events of rooms and calls: each keeps the kind's list and tells the kind's
   listener group (outside the endpoint mutex). A removal of a device the list does not hold
   still tells the group, as the raiser saw it go. */
void TesmoEndpointOnRemoteCameraAdded_(const TesmoEndpoint *endpoint, const ZelSharedPtr *camera, const ZelSharedPtr *user,
                                       const ZelSharedPtr *call, const ZelSharedPtr *room, const ZelSharedPtr *participant);
void TesmoEndpointOnRemoteCameraRemoved_(const TesmoEndpoint *endpoint, const ZelSharedPtr *camera, const ZelSharedPtr *user,
                                         const ZelSharedPtr *call, const ZelSharedPtr *room, const ZelSharedPtr *participant);
void TesmoEndpointOnRemoteCameraUpdated_(const TesmoEndpoint *endpoint, const ZelSharedPtr *camera, const ZelSharedPtr *user,
                                         const ZelSharedPtr *call, const ZelSharedPtr *room, const ZelSharedPtr *participant,
                                         ZelInt32 state);
void TesmoEndpointOnRemoteMicrophoneAdded_(const TesmoEndpoint *endpoint, const ZelSharedPtr *microphone, const ZelSharedPtr *user,
                                           const ZelSharedPtr *call, const ZelSharedPtr *room, const ZelSharedPtr *participant);
void TesmoEndpointOnRemoteMicrophoneRemoved_(const TesmoEndpoint *endpoint, const ZelSharedPtr *microphone, const ZelSharedPtr *user,
                                             const ZelSharedPtr *call, const ZelSharedPtr *room, const ZelSharedPtr *participant);
void TesmoEndpointOnRemoteMicrophoneUpdated_(const TesmoEndpoint *endpoint, const ZelSharedPtr *microphone, const ZelSharedPtr *user,
                                             const ZelSharedPtr *call, const ZelSharedPtr *room, const ZelSharedPtr *participant,
                                             ZelInt32 state);
void TesmoEndpointOnRemoteWindowShareAdded_(const TesmoEndpoint *endpoint, const ZelSharedPtr *share, const ZelSharedPtr *user,
                                            const ZelSharedPtr *call, const ZelSharedPtr *room, const ZelSharedPtr *participant);
void TesmoEndpointOnRemoteWindowShareRemoved_(const TesmoEndpoint *endpoint, const ZelSharedPtr *share, const ZelSharedPtr *user,
                                              const ZelSharedPtr *call, const ZelSharedPtr *room, const ZelSharedPtr *participant);
void TesmoEndpointOnRemoteWindowShareUpdated_(const TesmoEndpoint *endpoint, const ZelSharedPtr *share, const ZelSharedPtr *user,
                                              const ZelSharedPtr *call, const ZelSharedPtr *room, const ZelSharedPtr *participant,
                                              ZelInt32 state);
void TesmoEndpointOnRemoteSpeakerAdded_(const TesmoEndpoint *endpoint, const ZelSharedPtr *speaker, const ZelSharedPtr *user,
                                        const ZelSharedPtr *call, const ZelSharedPtr *room);
void TesmoEndpointOnRemoteSpeakerRemoved_(const TesmoEndpoint *endpoint, const ZelSharedPtr *speaker, const ZelSharedPtr *user,
                                          const ZelSharedPtr *call, const ZelSharedPtr *room);
void TesmoEndpointOnRemoteRendererAdded_(const TesmoEndpoint *endpoint, const ZelSharedPtr *renderer, const ZelSharedPtr *user,
                                         const ZelSharedPtr *call, const ZelSharedPtr *room);
void TesmoEndpointOnRemoteRendererRemoved_(const TesmoEndpoint *endpoint, const ZelSharedPtr *renderer, const ZelSharedPtr *user,
                                           const ZelSharedPtr *call, const ZelSharedPtr *room);
/* A local renderer the endpoint made: listed (with the debug overlay while debugging and the
   renderer frame when one is set) and told to the local renderer group; false (nothing told) when
   it cannot be listed. */
ZelBool TesmoEndpointOnLocalRendererAdded_(const TesmoEndpoint *endpoint, const ZelSharedPtr *renderer);
/* One the endpoint listed leaves the list, is told to the group and is unselected from every room
   and call; false (nothing told) for one it does not list. */
ZelBool TesmoEndpointOnLocalRendererRemoved_(const TesmoEndpoint *endpoint, const ZelSharedPtr *renderer);
/* The views showing the device (of the TesmoDeviceType type) let it go; the views stay. */
void TesmoEndpointDetachViews_(const TesmoEndpoint *endpoint, ZelInt32 type, const ZelSharedPtr *device);
/* The renderer list, its group and the renderer frame; false (nothing held) when the group's guard
   cannot be made. The destruct releases every listed renderer. */
ZelBool TesmoEndpointViewsConstruct_(TesmoEndpointImpl *e);
void TesmoEndpointViewsDestruct_(TesmoEndpointImpl *e);
/* The number of local renderers the endpoint lists. */
ZelSizeT TesmoEndpointGetLocalRendererCount_(const TesmoEndpoint *endpoint);

/* The number of devices of the kind the endpoint holds. */
ZelSizeT TesmoEndpointGetRemoteDeviceCount_(const TesmoEndpoint *endpoint, TesmoEndpointRemoteKind_ kind);
/* The groups' guards and the empty lists; false (nothing held) when a guard cannot be made. */
ZelBool TesmoEndpointRemoteDevicesConstruct_(TesmoEndpointImpl *e);
/* Releases every listed device and the groups. */
void TesmoEndpointRemoteDevicesDestruct_(TesmoEndpointImpl *e);

/* Whether a location is known; setting one keeps it for every later login of its users. */
ZelBool TesmoEndpointIsLocationSet(const TesmoEndpoint *endpoint);
/* The known location in whole arc-minutes; false (outputs untouched) while none is. */
ZelBool TesmoEndpointGetLocation_(const TesmoEndpoint *endpoint, ZelInt32 *latitudeMinutes, ZelInt32 *longitudeMinutes);

/* Queues function(copy of properties) on the endpoint's work thread; false (not called) when
   the job cannot be queued. Not after TesmoEndpointDisable. */
ZelBool TesmoEndpointExecuteAsync(const TesmoEndpoint *endpoint, TesmoAsyncFunction function, const ZelProperties *properties);
/* The same, but false at once while the work thread's queue is full. */
ZelBool TesmoEndpointTryExecuteAsync_(const TesmoEndpoint *endpoint, TesmoAsyncFunction function, const ZelProperties *properties);
/* Each true. Queues the reconfiguration of the local cameras, window shares and monitors. */
ZelBool TesmoEndpointReconfigureLocalVideoSources(const TesmoEndpoint *endpoint);
/* A far-end camera-control message offered to every local camera (each takes those addressed
   to it); a WARNING when none did. True when one took it. */
ZelBool TesmoEndpointProcessRemoteFecc_(const TesmoEndpoint *endpoint, const ZelFeccMessage *message);
/* The endpoint's media state: 0 at construction, 1 in the green room (connected, local media only
   previewed), 2 live (a room's media enabled). Rooms switch it: live when their media is enabled
   (the room then mixes at most three speakers), green room when it ends or fails on its way. */
void TesmoEndpointSetMediaGreenRoom(const TesmoEndpoint *endpoint);
void TesmoEndpointSetMediaLive(const TesmoEndpoint *endpoint, ZelSharedPtr *room);
void TesmoEndpointSetMediaState_(const TesmoEndpoint *endpoint, ZelInt32 state);
ZelInt32 TesmoEndpointGetMediaState_(const TesmoEndpoint *endpoint);
/* The job of TesmoEndpointReconfigureLocalVideoSources: the endpoint under "pointer". */
void TesmoEndpointReconfigureLocalVideoSources_(ZelProperties *properties);
ZelBool TesmoEndpointReconfigureLocalMicrophones(const TesmoEndpoint *endpoint);
ZelBool TesmoEndpointSetLocalMicrophoneEnergy(const TesmoEndpoint *endpoint, ZelInt32 energy);

/* Assigns the endpoint's codec lists to the caller's vectors; true. */
ZelBool TesmoEndpointGetAudioVideoCodecPreference(const TesmoEndpoint *endpoint, ZelVector_TesmoCodecVideo *videoCodecs,
                                                  ZelVector_TesmoCodecAudio *audioCodecs);

/* Fills stats (constructed empty on the endpoint's allocator) with the endpoint's identifier,
   the collection time, its tag, the library's version texts, the platform and processor and the
   host's network interfaces; true. */
ZelBool TesmoEndpointBuildStats(const TesmoEndpoint *endpoint, TesmoEndpointStats *stats);
/* A fresh build stored in the endpoint and returned: valid until the next call or the endpoint's
   end. Calls on one endpoint must not overlap. */
const TesmoEndpointStats *TesmoEndpointGetStats(const TesmoEndpoint *endpoint);
/* The type texts of the statistics, by interface type number: "OTHER" ... "N/A", else "". */
const char *TesmoEndpointInterfaceTypeText_(ZelInt type);

/* The interfaces media may use: every current one while the media choice is "any", else the one
   equal to the choice; false when the list cannot be read or the chosen interface is gone (the
   output then unchanged). */
ZelBool TesmoEndpointGetNetworkInterfacesForMedia(const TesmoEndpoint *endpoint, ZelVector_ZelNetworkInterface *interfaces);
/* The network interface manager's callback; data is the endpoint's weak self-reference. */
void TesmoEndpointNetworkInterfaceChanged_(ZelNetworkInterfaceManager *manager, const ZelVector_ZelNetworkInterface *interfaces,
                                          void *data);

/* The users constructed on the endpoint: a user registers its weak handle when it is whole, and
   its teardown drops every entry that no longer yields a user. */
void TesmoEndpointOnUserAdded(const TesmoEndpoint *endpoint, const TesmoUserHandle *user);
void TesmoEndpointOnUserRemoved(const TesmoEndpoint *endpoint, const TesmoUserImpl *user);
/* A room registered with one of the endpoint's users; the devices it is handed come with the
   device selection. */
void TesmoEndpointOnRoomAdded(const TesmoEndpoint *endpoint, const ZelSharedPtr *room);
void TesmoEndpointOnRoomRemoved(const TesmoEndpoint *endpoint);
/* Strong handles of the users still alive, in construction order (the caller releases them). */
void TesmoEndpointGetUsers_(const TesmoEndpoint *endpoint, ZelVector_TesmoObjectHandle *users);

/* The library's initialisation count (tests). */
ZelInt TesmoEndpointGetInitializationCount_(void);

#endif
