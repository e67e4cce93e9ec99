// Conference tiles: the participants and video streams of a conference as tiles laid out over
// one or more scene views, and the stream requests that the layout implies.
//
// The owner (a local renderer) adds participants and their streams; the tiles decide which tile
// goes where (DoLayout, run by the scene for the primary view on every frame) and answer with
// update batches: which streams to receive at which size and rate (mode 0 off, 1 on, 2 left to
// the server's dynamic slots), which dynamic slots to fill. Batches reach the owner on the
// object's own thread "TilesUpdate".
//
// Locks: the object lock (recursive) guards all state; the update mutex guards only the removed
// marks of participants and streams and the update callback. No call waits for the update mutex
// while it holds the object lock. The update callback runs on "TilesUpdate" under the update
// mutex and must not call into the tiles: were a remove to wait for the update mutex with the
// object lock held, such a call would deadlock against it. Removals therefore mark their record
// only after releasing the object lock, so a callback that calls in anyway blocks no one for
// good; a removal returns only once no callback can still see the record. A stream or
// participant removed before its batch is delivered never reaches the callback.
#ifndef ZEL_UI_CONFERENCE_TILES_H
#define ZEL_UI_CONFERENCE_TILES_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"
#include "Ui/ZelConferenceTilesChrome.h"
#include "Ui/ZelOpenGlScene.h"
#include "Utils/ZelLayoutMaker.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelConferenceTiles ZelConferenceTiles;
typedef struct ZelConferenceTilesParticipant ZelConferenceTilesParticipant;
typedef struct ZelConferenceTilesStream ZelConferenceTilesStream;
typedef struct ZelConferenceTilesView ZelConferenceTilesView;

#define ZEL_CONFERENCETILES_KIND_CAMERA 2
#define ZEL_CONFERENCETILES_KIND_SHARE 3
#define ZEL_CONFERENCETILES_MAX_TILES 96u
#define ZEL_CONFERENCETILES_MAX_VIEW_TILES 32u

/* Stream modes of the requests. */
#define ZEL_CONFERENCETILES_MODE_OFF 0
#define ZEL_CONFERENCETILES_MODE_ON 1
#define ZEL_CONFERENCETILES_MODE_AUTO 2

typedef struct ZelConferenceTilesStreamMode {
    ZelConferenceTilesStream *stream;
    ZelInt32 mode;
    ZelUint8 hasFormat; /* width, height and frameRate hold (mode 1 only) */
    ZelUint32 width, height;
    double frameRate;
} ZelConferenceTilesStreamMode;

typedef struct ZelConferenceTilesSlotRequest {
    ZelUint32 slot;
    ZelUint8 on;
    ZelUint8 hasFormat;
    ZelUint32 width, height;
    double frameRate;
} ZelConferenceTilesSlotRequest;

typedef struct ZelConferenceTilesParticipantVideo {
    ZelConferenceTilesParticipant *participant;
    ZelUint8 flag;
} ZelConferenceTilesParticipantVideo;

/* Runs on "TilesUpdate" under the update mutex: never call into the tiles from it. */
typedef void (*ZelConferenceTilesUpdateCallback)(ZelConferenceTiles *tiles, const ZelConferenceTilesStreamMode *modes,
                                                 ZelSizeT modeCount, const ZelConferenceTilesSlotRequest *slots,
                                                 ZelSizeT slotCount, const ZelConferenceTilesParticipantVideo *videos,
                                                 ZelSizeT videoCount, void *owner);
/* Codes 0 start, 1 change, 2 stop, 3 nudge. Runs after the object lock is released. */
typedef void (*ZelConferenceTilesCameraCallback)(ZelConferenceTiles *tiles, ZelConferenceTilesStream *stream, ZelInt32 code,
                                                 double pan, double tilt, double zoom, void *owner);

/* NULL, nothing held, when a step fails. The layout maker is built with the aspect and fixed
   allowances; percentB reaches it as 0 whatever the owner passes. */
ZelConferenceTiles *ZelConferenceTilesConstruct(ZelUint32 aspectWidth, ZelUint32 aspectHeight, ZelInt32 percentA,
                                                ZelInt32 percentB, ZelBool barsShown, ZelBool urgencyExemption,
                                                double labelHeightFactor, void *owner, ZelAllocator *allocator);
/* Stops and joins "TilesUpdate"; the owner destroys its views and removes its participants and
   streams first (what is left is released here). */
void ZelConferenceTilesDestruct(ZelConferenceTiles *tiles);
void ZelConferenceTilesSetUpdateCallback(ZelConferenceTiles *tiles, ZelConferenceTilesUpdateCallback callback);
void ZelConferenceTilesSetCameraCallback(ZelConferenceTiles *tiles, ZelConferenceTilesCameraCallback callback);

/* Views. The first view made is the primary view: its scene view's before-draw runs DoLayout. */
ZelConferenceTilesView *ZelConferenceTilesCreateView(ZelConferenceTiles *tiles);
void ZelConferenceTilesDestroyView(ZelConferenceTiles *tiles, ZelConferenceTilesView *view);
/* The scene view to add to a scene; its user data is the tiles view. */
const ZelSceneView *ZelConferenceTilesViewGetSceneView(const ZelConferenceTilesView *view);
ZelConferenceTilesView *ZelConferenceTilesViewFromSceneView(const ZelSceneView *sceneView);
/* Capacity = min(count, 32). */
void ZelConferenceTilesSetMaxTiles(ZelConferenceTilesView *view, ZelUint32 count);
ZelUint32 ZelConferenceTilesViewGetMaxTiles(const ZelConferenceTilesView *view);
/* The view's rectangle becomes (0, 0, width, height) of the viewport. */
void ZelConferenceTilesViewSetPosition(ZelConferenceTilesView *view, const ZelRect *viewport, ZelBool relayout);
void ZelConferenceTilesViewSetPixelScale(ZelConferenceTilesView *view, float scale);
void ZelConferenceTilesViewAcceptShares(ZelConferenceTilesView *view, ZelBool accept);

/* Object operations. */
ZelConferenceTilesParticipant *ZelConferenceTilesAddParticipant(ZelConferenceTiles *tiles, const char *name, ZelBool remote,
                                                                void *user);
void ZelConferenceTilesSetSelectedParticipants(ZelConferenceTiles *tiles, ZelConferenceTilesParticipant *const *participants,
                                               ZelSizeT count);
void ZelConferenceTilesSetBigTileCount(ZelConferenceTiles *tiles, ZelInt32 count);
/* Stores min(count, 96). */
void ZelConferenceTilesSetMaxDynamicStreams(ZelConferenceTiles *tiles, ZelUint32 count);
ZelUint32 ZelConferenceTilesGetMaxDynamicStreams(const ZelConferenceTiles *tiles);
void ZelConferenceTilesSetMaxRemoteTiles(ZelConferenceTiles *tiles, ZelUint32 count);
/* The stream's tile, else its participant's own tile; NULL clears the focus. */
void ZelConferenceTilesSetFocus(ZelConferenceTiles *tiles, ZelConferenceTilesStream *stream);
void ZelConferenceTilesSetSharesInLayout(ZelConferenceTiles *tiles, ZelBool flag);
void ZelConferenceTilesSetBackgroundColor(ZelConferenceTiles *tiles, const ZelUint8 *rgb);
/* Multiplies the process-wide animation durations; a negative or non-finite result becomes 0
   (an animation of 0 ends at once). */
void ZelConferenceTilesScaleAnimationDurations(double factor);
/* Resets them to their base values (1000, 1000, 500, 500, 1000, 3000 ms). */
void ZelConferenceTilesResetAnimationDurations(void);
double ZelConferenceTilesGetAnimationDuration(ZelUint index);

/* Participants. Remove ends the caller's reference. */
void ZelConferenceTilesParticipantRemove(ZelConferenceTilesParticipant *participant);
ZelConferenceTilesStream *ZelConferenceTilesParticipantAddStream(ZelConferenceTilesParticipant *participant, ZelInt32 kind,
                                                                 const char *name, void *user);
void ZelConferenceTilesParticipantSetName(ZelConferenceTilesParticipant *participant, const char *name);
void ZelConferenceTilesParticipantSetRecording(ZelConferenceTilesParticipant *participant, ZelBool flag);
void ZelConferenceTilesParticipantSetHidden(ZelConferenceTilesParticipant *participant, ZelBool flag);
void ZelConferenceTilesParticipantSetDynamic(ZelConferenceTilesParticipant *participant, ZelBool flag);
void *ZelConferenceTilesParticipantGetUser(const ZelConferenceTilesParticipant *participant);

/* Streams. Remove ends the caller's reference. */
void ZelConferenceTilesStreamRemove(ZelConferenceTilesStream *stream);
/* Takes the frame's size as the tile's video size (when the stream drives a tile). */
void ZelConferenceTilesStreamPushFrame(ZelConferenceTilesStream *stream, const ZelVideoFrame *frame);
void ZelConferenceTilesStreamSetPinned(ZelConferenceTilesStream *stream, ZelBool flag);
void *ZelConferenceTilesStreamGetUser(const ZelConferenceTilesStream *stream);

/* The frame step (normally run by the scene for the primary view), at the monotonic time. */
void ZelConferenceTilesDoLayout(ZelConferenceTiles *tiles);

/* Bars and the switches of what tiles show besides their video. The bars show on a tap, a shown
   button or timer mode 1, and hide again 5 s after the last touch unless the timer mode holds
   them; the frame step runs the auto-hide and the timer. */
void ZelConferenceTilesSetTitle(ZelConferenceTiles *tiles, const char *text);
void ZelConferenceTilesSetTimerMode(ZelConferenceTiles *tiles, ZelInt32 mode); /* ZEL_CONFERENCETILES_TIMER_* */
void ZelConferenceTilesShowBars(ZelConferenceTiles *tiles, ZelBool show);
void ZelConferenceTilesSetStatusBarEnabled(ZelConferenceTiles *tiles, ZelBool flag);
void ZelConferenceTilesSetButtonBarEnabled(ZelConferenceTiles *tiles, ZelBool flag);
void ZelConferenceTilesShowViewLabel(ZelConferenceTiles *tiles, ZelBool flag);
void ZelConferenceTilesShowDebugInfo(ZelConferenceTiles *tiles, ZelBool flag);
void ZelConferenceTilesShowStatistics(ZelConferenceTiles *tiles, ZelBool flag);
void ZelConferenceTilesShowAudioMeters(ZelConferenceTiles *tiles, ZelBool flag);
void ZelConferenceTilesSetBorderStyle(ZelConferenceTiles *tiles, ZelInt32 style);

/* A finger on a view, in the view's pixels: a tap on a tile toggles the bars once no second tap
   follows within 300 ms (the frame step decides); a double tap focuses the tile or ends its
   focus; a tap on no tile toggles the bars at once; a move of 16 pixels or more is no tap. */
#define ZEL_CONFERENCETILES_TOUCH_DOWN 0
#define ZEL_CONFERENCETILES_TOUCH_UP 1
#define ZEL_CONFERENCETILES_TOUCH_MOVE 2
void ZelConferenceTilesViewTouch(ZelConferenceTilesView *view, ZelInt32 type, ZelInt32 x, ZelInt32 y);

typedef struct ZelConferenceTilesChromeState {
    ZelConferenceTilesBars bars;
    ZelConferenceTilesLabelSwitches labels;
    ZelInt32 borderStyle;
    char title[128];
} ZelConferenceTilesChromeState;
void ZelConferenceTilesGetChrome(const ZelConferenceTiles *tiles, ZelConferenceTilesChromeState *out);

/* What a tile shows, for the owner's statistics and for tests. */
typedef struct ZelConferenceTilesTileState {
    ZelInt32 state;     /* 0 active, 1 removal requested, 2 waiting to remove */
    ZelInt32 placement; /* 0 none, 1 in a view, 2 in a strip, 3 parked */
    ZelRect target;
    double rect[4];     /* the animated rectangle now */
    double depth[2];
    ZelBool floating;
    ZelBool focused;
    ZelBool showsAvatar;
    const ZelConferenceTilesStream *stream; /* the stream it shows, NULL for the avatar */
    const ZelConferenceTilesView *view;
} ZelConferenceTilesTileState;
/* The stream's own tile, else (for a camera of a remote participant) its participant's tile. */
ZelBool ZelConferenceTilesStreamGetTile(const ZelConferenceTilesStream *stream, ZelConferenceTilesTileState *out);
ZelBool ZelConferenceTilesParticipantGetTile(const ZelConferenceTilesParticipant *participant, ZelConferenceTilesTileState *out);
ZelSizeT ZelConferenceTilesGetTileCount(const ZelConferenceTiles *tiles);
/* 0 idle, 1 animating, 2 settling. */
ZelInt32 ZelConferenceTilesGetLayoutState(const ZelConferenceTiles *tiles);

/* Test seams: while held, batches wait in the pending ring ("TilesUpdate" is not woken); the
   number of batches posted and not yet recycled. */
void ZelConferenceTilesHoldUpdates_(ZelConferenceTiles *tiles, ZelBool hold);
ZelSizeT ZelConferenceTilesUpdatesInFlight_(const ZelConferenceTiles *tiles);

#ifdef __cplusplus
}
#endif

#endif
