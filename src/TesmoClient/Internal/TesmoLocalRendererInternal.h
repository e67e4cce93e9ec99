// The local renderer's records, the calls through which it reaches its window, scene and tile
// layout, and the neighbours (participants, rooms, cameras) it asks. Internal.
//
// The tile layout is the user-interface library's conference tiles unless another is set
// (TesmoLocalRendererSetTilesCalls_; NULL: none, and no renderer can be made). The window and
// the scene are the user-interface library's; a test may hand its own.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_LOCAL_RENDERER_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_LOCAL_RENDERER_INTERNAL_H

#include <jni.h>

#include <atomic>
#include <mutex>

#include "Client/ZelResourceManagerRecords.h"
#include "Os/ZelMutex.h"
#include "Signaling/ZelChatMessage.h"
#include "TesmoClient/Internal/TesmoObject.h"
#include "TesmoClient/Internal/TesmoStats.h"
#include "TesmoClient/Internal/TesmoUserHandle.h"
#include "TesmoClient/TesmoLocalRenderer.h"
#include "Ui/ZelScreen.h"
#include "Utils/ZelUnorderedStringVoidPtrMap.h"
#include "Video/Common/ZelVideoFrame.h"

extern "C" {

/* The registry of local renderers by browser view: the view's word to a weak renderer handle. */
ZEL_UNORDERED_DECLARE(ZelUintPtr, TesmoWeakObject)

/* What the layout decided for one stream and one dynamic slot. */
typedef struct TesmoTilesStreamDecision_ {
    void *sceneStream;
    ZelInt32 mode; /* 0 off, 1 on, 2 auto */
    ZelUint8 hasSize;
    ZelUint32 width, height;
} TesmoTilesStreamDecision_;

typedef struct TesmoTilesSlotDecision_ {
    ZelUint32 slot;
    ZelUint8 show;
    ZelUint8 hasSize;
    ZelUint32 width, height;
} TesmoTilesSlotDecision_;

typedef void (*TesmoTilesStreamChange_)(void *user, const TesmoTilesStreamDecision_ *streams, ZelSizeT streamCount,
                                        const TesmoTilesSlotDecision_ *slots, ZelSizeT slotCount);
typedef void (*TesmoTilesCameraControl_)(void *sceneStream, ZelInt32 phase, double pan, double tilt, double zoom, void *user);

typedef struct TesmoTilesRect_ {
    ZelInt32 left, top, right, bottom;
} TesmoTilesRect_;

/* The tile layout: layout, view, participant and stream are its own objects. */
typedef struct TesmoTilesCalls_ {
    void *(*construct)(ZelInt32 a, ZelInt32 b, ZelInt32 c, ZelInt32 d, ZelInt32 e, ZelInt32 f, ZelInt32 g, double h, void *user,
                       ZelAllocator *allocator);
    void (*destruct)(void *layout);
    /* The layout's view in the scene (a ZelSceneView); NULL when it has none. */
    const void *(*getView)(void *layout);
    void (*releaseView)(void *layout, const void *view);
    void (*setCallbacks)(void *layout, TesmoTilesStreamChange_ streamChange, TesmoTilesCameraControl_ cameraControl);
    void (*viewSetBounds)(const void *view, const TesmoTilesRect_ *rect, ZelInt32 zero, ZelUint8 flag);
    void (*viewSetScale)(const void *view, float scale);
    void (*viewInput)(const void *view, ZelInt32 type, const void *data); /* 4, 5 and 6 */
    void (*viewPointerEvent)(const void *view, ZelInt32 type, const void *data);
    void (*viewTouchEvent)(const void *view, const void *data);
    void (*viewSetMaxStreams)(const void *view, ZelUint32 count);
    void *(*addParticipant)(void *layout, const char *label, ZelBool remote, void *user);
    void (*setSelectedParticipants)(void *layout, void *const *participants, ZelSizeT count);
    void (*setTileCountOption)(void *layout, ZelUint32 count);
    void (*setMaxVideoSources)(void *layout, ZelUint32 count);
    void (*showLabels)(void *layout, ZelBool show);
    void (*showDebugInfo)(void *layout, ZelBool show);
    void (*showDebugStatistics)(void *layout, ZelBool show);
    void (*showAudioMeters)(void *layout, ZelBool show);
    void (*setLabelMode)(void *layout, ZelInt32 mode);
    void (*setFirstStateFlag)(void *layout, ZelBool flag);
    void (*setSecondStateFlag)(void *layout, ZelBool flag);
    void (*setShareTileOption)(void *layout, ZelBool flag);
    void (*setCameraTileOption)(void *layout, ZelInt32 value);
    /* Multiplies this layout's animation durations (as given at construction) by the factor. */
    void (*scaleAnimations)(void *layout, double factor);
    void (*setBackgroundColor)(void *layout, const ZelUint8 *rgb);
    void (*setTileImage)(void *layout, const ZelVideoFrame *frame);
    void (*setFillImage)(void *layout, const ZelVideoFrame *frame);
    void (*participantDestruct)(void *participant);
    /* The scene stream keeps handleCopy and hands it back through streamGetHandle. */
    void *(*participantAddStream)(void *participant, const char *label, ZelInt32 kind, TesmoLocalRendererStream *handleCopy);
    void (*participantSetLabel)(void *participant, const char *label);
    void (*participantSetRecording)(void *participant, ZelBool recording);
    void (*participantSetAudioEnergy)(void *participant, ZelInt32 zero, ZelUint32 energy);
    TesmoLocalRendererStream *(*streamGetHandle)(void *stream);
    void (*streamDestruct)(void *stream);
    void (*streamPutFrame)(void *stream, const ZelVideoFrame *frame);
    void (*streamSetMirror)(void *stream, ZelBool mirror);
    void (*streamSetDelay)(void *stream, ZelInt64 minimum, ZelInt64 maximum);
    void (*streamSetStatic)(void *stream, ZelBool isStatic);
    void (*streamShowCameraControl)(void *stream, ZelBool show);
    void (*streamSetFlag)(void *stream, ZelInt32 value);
} TesmoTilesCalls_;

/* Scene options of a renderer: three flags set, the fourth clear, 30 frames a second. */
typedef struct TesmoSceneOptions_ {
    ZelUint8 flags[4];
    ZelUint32 rate;
} TesmoSceneOptions_;

/* The window and the scene. */
typedef struct TesmoRendererSurfaceCalls_ {
    /* Window event callback: (window, type, data, callback data). */
    void *(*windowConstructOnScreen)(const char *title, const ZelScreen *screen, ZelInt32 width, ZelInt32 height,
                                     void (*event)(void *window, ZelInt32 type, const void *data, void *user), void *user,
                                     ZelAllocator *allocator);
    void *(*windowConstructInView)(const void *viewId, const TesmoTilesRect_ *rect,
                                   void (*event)(void *window, ZelInt32 type, const void *data, void *user), void *user,
                                   ZelAllocator *allocator);
    void (*windowDestruct)(void *window);
    void (*windowShow)(void *window);
    void (*windowSetPosition)(void *window, const TesmoTilesRect_ *rect);
    ZelBool (*windowHasSurface)(void *window);
    float (*windowGetScale)(void *window);
    TesmoTilesRect_ (*windowGetRect)(void *window);
    /* The window's own Java view (what the scene draws into) and the view it sits in. */
    jobject (*windowGetView)(void *window);
    jobject (*windowGetParentView)(void *window);
    void *(*sceneConstruct)(const jobject *view, ZelInt32 width, ZelInt32 height, const TesmoSceneOptions_ *options, void *user,
                            ZelAllocator *allocator);
    void (*sceneDestruct)(void *scene);
    void (*sceneStart)(void *scene);
    void (*sceneStop)(void *scene);
    void (*sceneSetSize)(void *scene, ZelInt32 width, ZelInt32 height);
    ZelBool (*sceneAddView)(void *scene, const void *view);
    void (*sceneRemoveView)(void *scene, const void *view);
    ZelInt64 (*sceneFrameInterval)(void *scene);
    ZelUint32 (*sceneTotalFrames)(void *scene);
    ZelUint32 (*sceneTotalPixels)(void *scene);
    /* JNI global references of the view (NULL calls: none is kept). */
    jobject (*newGlobalRef)(jobject view);
    void (*deleteGlobalRef)(jobject view);
    ZelBool (*isSameObject)(jobject a, jobject b, ZelBool *answered);
} TesmoRendererSurfaceCalls_;

/* What the renderer asks of participants, rooms, cameras and monitors; each may be NULL (a
   missing text reads as "", a missing answer as false, a missing room call does nothing). The
   modules of those objects register them. */
typedef struct TesmoLocalRendererNeighbourCalls_ {
    const ZelString *(*participantGetName)(const TesmoParticipant *participant);
    const ZelString *(*participantGetId)(const TesmoParticipant *participant);
    ZelBool (*participantIsRecording)(const TesmoParticipant *participant);
    void (*participantAfterRenderingUpdate)(const TesmoParticipant *participant);
    /* For a device of type local camera. */
    ZelBool (*cameraIsFront)(const TesmoDevice *device);
    const ZelString *(*cameraPreviewLabel)(const TesmoDevice *device);
    const ZelScreen *(*monitorGetScreen)(const TesmoLocalMonitor *monitor);
    /* room is a strong handle of the room, held for the call. */
    void (*roomUpdateSinkConstraints)(const ZelSharedPtr *room, const ZelVideoSinkConstraints *constraints);
    void (*roomRemoveSinkConstraints)(const ZelSharedPtr *room, ZelUint32 kind, const ZelString *key, ZelUint32 slot);
    void (*roomUpdateDynamicSlot)(const ZelSharedPtr *room, ZelUint32 slot, ZelBool show);
    void (*roomUpdateGenerationStats)(const ZelSharedPtr *room, ZelUint32 slot, ZelBool show);
    void (*roomAfterRenderingUpdate)(const ZelSharedPtr *room);
} TesmoLocalRendererNeighbourCalls_;

/* The user-interface library's conference tiles (the default tile layout), and the tiles behind
   one of its layouts. */
const TesmoTilesCalls_ *TesmoLocalRendererConferenceTilesCalls_(void);
struct ZelConferenceTiles *TesmoLocalRendererConferenceTilesOf_(void *layout);

/* The neighbours' own operations: the table in force unless a test sets another. */
const TesmoLocalRendererNeighbourCalls_ *TesmoLocalRendererRealNeighbourCalls_(void);

/* Each kept by address; NULL: tiles none (no renderer can be made), surface the user-interface
   library's window and scene, neighbours their own operations. For renderers made afterwards. */
void TesmoLocalRendererSetTilesCalls_(const TesmoTilesCalls_ *calls);
void TesmoLocalRendererSetSurfaceCalls_(const TesmoRendererSurfaceCalls_ *calls);
void TesmoLocalRendererSetNeighbourCalls_(const TesmoLocalRendererNeighbourCalls_ *calls);

/* One entry of the participants table: the streams of one participant (or local source). */
typedef struct TesmoLocalRendererParticipantImpl {
    void *sceneParticipant;
    ZelInt32 streamCount;
} TesmoLocalRendererParticipantImpl;

struct TesmoLocalRendererImpl {
    ZelUint8 constructed;
    tesmo::WeakSelf self;
    ZelAllocator *allocator;
    ZelString id;
    ZelString name;
    void *userData;
    ZelUint8 advancedSelected;
    ZelUint8 paused;
    ZelSharedPtr room; /* weak; empty when no room's dynamic renderer */
    ZelMutex roomLock; /* the room reference */
    jobject viewReference;
    void *window;
    void *scene;
    void *layout;
    const void *layoutView;
    ZelUint32 width, height;
    /* recursive: the scene field and the size, which window events (on the platform's thread)
       and the application's calls change; the scene's own thread never takes it */
    ZelMutex sceneLock;
    ZelMutex lock; /* recursive: the participants table */
    ZelUnordered_ZelString__ZelVoidPtr participants; /* key -> TesmoLocalRendererParticipantImpl */
    ZelVideoFrame fillImage;
    const TesmoTilesCalls_ *tiles;
    const TesmoRendererSurfaceCalls_ *surface;
};

/* A source's camera-control callback: the commands of one gesture on its tile. */
typedef void (*TesmoLocalRendererStreamCameraControl_)(const TesmoLocalRendererStream *stream, void *data,
                                                       const ZelVector_ZelFeccCommand *commands);

struct TesmoLocalRendererStreamImpl {
    ZelUint8 constructed;
    ZelAllocator *allocator;
    tesmo::WeakSelf self;
    TesmoParticipant participant;
    ZelUint8 hasParticipant;
    TesmoDevice device;
    TesmoLocalRendererStreamChangeCallback changeCallback;
    void *changeData;
    ZelString name;
    ZelString key;
    /* Written on the layout's thread, read by the sources from theirs. */
    std::atomic<ZelUint32> width, height;
    std::atomic<ZelInt64> frameInterval;
    std::atomic<ZelInt32> mode;
    TesmoLocalRendererStream renderer;
    std::atomic<void *> sceneParticipant;
    std::atomic<void *> sceneStream;
    /* Held while a source hands the tile a picture, a delay, an energy or a label, and while the
       removal takes the tile away: no source uses a tile the removal destroys. */
    std::mutex sceneUse;
    /* The source's camera-control callback and its data (under sceneUse); empty until the source
       turns the tile's controls on. */
    TesmoLocalRendererStreamCameraControl_ cameraControl;
    void *cameraControlData;
};

/* The tile's camera controls on or off for the stream's source, with the callback that gets each
   gesture as far-end camera-control commands; nothing without a tile. */
void TesmoLocalRendererStreamShowCameraControl(const TesmoLocalRendererStream *stream, ZelBool show,
                                               TesmoLocalRendererStreamCameraControl_ callback, void *data);
/* The layout's camera-control callback: a gesture (0 START, 1 CHANGE, 2 STOP, 3 NUDGE) of the
   tile's controls, turned into commands for the stream's source. */
void TesmoLocalRendererImplControlCamera_(void *sceneStream, ZelInt32 phase, double pan, double tilt, double zoom, void *renderer);

/* The layout's stream-change callback, and the one slot decision it applies. */
void TesmoLocalRendererImplProcessStreamChange(void *renderer, const TesmoTilesStreamDecision_ *streams, ZelSizeT streamCount,
                                               const TesmoTilesSlotDecision_ *slots, ZelSizeT slotCount);
void TesmoLocalRendererImplProcessDynamicChange(TesmoLocalRendererImpl *renderer, ZelUint32 slot, ZelUint32 width,
                                                ZelUint32 height, ZelInt64 frameInterval, ZelBool show);
/* The window's events (types of the user-interface library's windows). */
void TesmoLocalRendererWindowEvent_(void *window, ZelInt32 type, const void *data, void *renderer);
/* A room makes the renderer its dynamic renderer (NULL: no longer). */
ZelBool TesmoLocalRendererSetRoom_(const TesmoLocalRenderer *renderer, const ZelSharedPtr *room);
/* The room's order of selected participants. */
void TesmoLocalRendererSelectedParticipantsChanged(const TesmoLocalRenderer *renderer, const TesmoParticipant *participants,
                                                   ZelSizeT count);
void TesmoLocalRendererLoudestParticipantChanged(const TesmoLocalRenderer *renderer, const TesmoParticipant *participant,
                                                 ZelBool audioOnly);
/* Drops one stream from its participant's entry; the last one takes the entry and its scene
   participant away. */
void TesmoLocalRendererRemoveParticipant(const TesmoLocalRenderer *renderer, const ZelString *key);
/* Fills name, id, size, the set rate and, while a scene exists, the scene's counters; the
   fields it does not fill keep their values. */
ZelBool TesmoLocalRendererGetStats(const TesmoLocalRenderer *renderer, TesmoLocalRendererStats *stats);
/* Name (hashed when the log hides names), key as id, size; bufferSize is left as it was. */
ZelBool TesmoLocalRendererGetStreamStats(const TesmoLocalRendererStream *stream, TesmoLocalRendererStreamStats *stats);
/* Whether a scene exists now (for tests and statistics). */
ZelBool TesmoLocalRendererHasScene_(const TesmoLocalRenderer *renderer);

/* The local renderers' module of the library's table: builds the empty process-wide registry of
   renderers by browser view (weak handles under a recursive mutex), and frees it; a second
   initialise before an uninitialise changes nothing. False only when the platform refuses the
   mutex or memory for the map's buckets. No log category. */
ZelBool TesmoLocalRendererInitialize(void);
void TesmoLocalRendererUninitialize(void);
/* How many renderers the registry holds, -1 while it is not built (for tests). */
ZelInt TesmoLocalRendererRegistryCount_(void);

/* The user-interface library's window and scene (the default surface calls). */
const TesmoRendererSurfaceCalls_ *TesmoLocalRendererUiSurfaceCalls_(void);
/* The calls the renderer's module and its streams use now. */
const TesmoTilesCalls_ *TesmoLocalRendererTilesCalls_(void);
const TesmoLocalRendererNeighbourCalls_ *TesmoLocalRendererNeighbourCallsNow_(void);

} // extern "C"

/* The renderer's room, promoted into a strong handle for one call (released by the caller);
   false, room empty, when there is none or it went. */
bool TesmoLocalRendererLockRoom_(TesmoLocalRendererImpl *renderer, ZelSharedPtr *room);

#endif
