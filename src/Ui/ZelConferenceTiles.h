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
typedef struct ZelConferenceTilesButton ZelConferenceTilesButton;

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

/* Runs after the object lock is released: it may call into the tiles. */
typedef void (*ZelConferenceTilesButtonClickCallback)(ZelConferenceTilesButton *button);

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
/* The view's rectangle becomes (0, 0, width, height) of the viewport, turned by its rotation. */
void ZelConferenceTilesViewSetPosition(ZelConferenceTilesView *view, const ZelRect *viewport, ZelBool relayout);
/* With an origin (the view's top left on a desktop shared by several views): the first view's
   origin is kept, and with more than one view a view lies at its origin less that one. */
typedef struct ZelConferenceTilesPoint {
    ZelInt32 x, y;
} ZelConferenceTilesPoint;
void ZelConferenceTilesViewSetPositionEx(ZelConferenceTilesView *view, const ZelRect *viewport, const ZelConferenceTilesPoint *origin,
                                         ZelBool relayout);
/* 0-3: the layout turns by quarter turns against the viewport (1 half a turn, 2 and 3 a quarter
   either way); the view's camera turns it upright along the shorter way. Touches stay in the
   viewport's pixels. */
void ZelConferenceTilesViewSetRotation(ZelConferenceTilesView *view, ZelInt32 rotation);
ZelInt32 ZelConferenceTilesViewGetRotation(const ZelConferenceTilesView *view);
/* The camera's centre x, y and angle now. */
void ZelConferenceTilesViewGetCamera(const ZelConferenceTilesView *view, double *values);
/* The view's rectangle in layout coordinates. */
ZelRect ZelConferenceTilesViewGetRect(const ZelConferenceTilesView *view);
/* An icon shown 4 pixels in from each view's top right corner (centred where it does not fit);
   NULL hides it. The frame is shared, not copied pixel by pixel. */
void ZelConferenceTilesSetCornerIcon(ZelConferenceTiles *tiles, const ZelVideoFrame *frame);
void ZelConferenceTilesGetCornerIcon(const ZelConferenceTilesView *view, ZelBool *shown, ZelConferenceTilesBox *box);
/* How camera tiles fit their picture in their rectangle (ZEL_SCENEVIDEO_Fill, _Fit, _Native or
   _WholeScale; Fill at first), for every camera tile now and later. */
void ZelConferenceTilesSetCameraTileMode(ZelConferenceTiles *tiles, ZelInt32 mode);
/* The picture of participants without video from now on; NULL the built-in one again. */
void ZelConferenceTilesSetAvatar(ZelConferenceTiles *tiles, const ZelVideoFrame *frame);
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
/* A level of one of the participant's audio sources, shown as a meter on its tile while meters
   are shown; a meter not updated for 250 ms goes. */
void ZelConferenceTilesParticipantSetAudioLevel(ZelConferenceTilesParticipant *participant, ZelUint32 sourceId, ZelInt32 dB);
/* The audio part of the tile's statistics text. */
void ZelConferenceTilesParticipantSetAudioText(ZelConferenceTilesParticipant *participant, const char *text);
void *ZelConferenceTilesParticipantGetUser(const ZelConferenceTilesParticipant *participant);

/* Streams. Remove ends the caller's reference. */
void ZelConferenceTilesStreamRemove(ZelConferenceTilesStream *stream);
/* Takes the frame's size as the tile's video size (when the stream drives a tile). */
void ZelConferenceTilesStreamPushFrame(ZelConferenceTilesStream *stream, const ZelVideoFrame *frame);
void ZelConferenceTilesStreamSetPinned(ZelConferenceTilesStream *stream, ZelBool flag);
/* The far-end camera can be steered: a focused tile shows its camera pad and zoom control. */
void ZelConferenceTilesStreamSetCameraControllable(ZelConferenceTilesStream *stream, ZelBool flag);
/* Off: the tile shows none of its buttons (on at first). */
void ZelConferenceTilesStreamSetControlsEnabled(ZelConferenceTilesStream *stream, ZelBool flag);
/* The tile's picture mirrored left to right (a local camera). */
void ZelConferenceTilesStreamSetMirrored(ZelConferenceTilesStream *stream, ZelBool flag);
/* Passed to the tile's video item's frame buffer. */
void ZelConferenceTilesStreamSetBufferDelays(ZelConferenceTilesStream *stream, ZelInt64 minimumDelay, ZelInt64 secondDelay);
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
   focus; a tap on no tile toggles the bars at once; a move of 16 pixels or more is no tap but a
   drag (the floating local camera moves, a strip scrolls, else the video pans). A touch on a bar
   button clicks it when the finger lifts on it; a tile's pin and strip buttons act on the touch;
   its camera pad and zoom control send one nudge to the camera callback. The wheel (type 3)
   zooms the video under the point. Clicks and nudges run after the object lock is released. */
#define ZEL_CONFERENCETILES_TOUCH_DOWN 0
#define ZEL_CONFERENCETILES_TOUCH_UP 1
#define ZEL_CONFERENCETILES_TOUCH_MOVE 2
#define ZEL_CONFERENCETILES_TOUCH_WHEEL 3
void ZelConferenceTilesViewTouch(ZelConferenceTilesView *view, ZelInt32 type, ZelInt32 x, ZelInt32 y);
void ZelConferenceTilesViewTouchEvent(ZelConferenceTilesView *view, ZelInt32 type, ZelInt32 x, ZelInt32 y, ZelInt32 wheel);
/* One finger of several, by its pointer id: down takes a free stroke, move and up reach the
   finger's stroke (an id without one is ignored). Two fingers on one tile pinch its video. */
#define ZEL_CONFERENCETILES_POINTER_DOWN 0
#define ZEL_CONFERENCETILES_POINTER_MOVE 1
#define ZEL_CONFERENCETILES_POINTER_UP 2
void ZelConferenceTilesViewPointer(ZelConferenceTilesView *view, ZelInt32 action, ZelInt32 pointerId, ZelInt32 x, ZelInt32 y);

/* Buttons: with a click callback a button goes to the top button bar and can be tapped, without
   one to the status bar. A new button is hidden. Remove ends the caller's reference. */
ZelConferenceTilesButton *ZelConferenceTilesAddButton(ZelConferenceTiles *tiles, ZelConferenceTilesButtonClickCallback click,
                                                      void *context);
void ZelConferenceTilesButtonShow(ZelConferenceTilesButton *button, ZelBool flag);
void ZelConferenceTilesButtonSetIcon(ZelConferenceTilesButton *button, const ZelVideoFrame *frame);
void ZelConferenceTilesButtonRemove(ZelConferenceTilesButton *button);
void *ZelConferenceTilesButtonGetContext(const ZelConferenceTilesButton *button);
typedef struct ZelConferenceTilesButtonState {
    ZelBool shown;
    ZelUint32 presses, clicks;
    ZelUint8 alpha;
    ZelConferenceTilesBox box; /* in the primary view */
} ZelConferenceTilesButtonState;
void ZelConferenceTilesButtonGetState(const ZelConferenceTilesButton *button, ZelConferenceTilesButtonState *out);
/* The status bar's recording indicator (shown while a participant records). */
ZelConferenceTilesButton *ZelConferenceTilesGetRecordingButton(ZelConferenceTiles *tiles);
/* 0 the participant strip, 1 the share strip. */
ZelConferenceTilesButton *ZelConferenceTilesGetStripButton(ZelConferenceTiles *tiles, ZelUint index);

typedef struct ZelConferenceTilesStripState {
    ZelConferenceTilesStripScroll scroll;
    ZelSizeT count;
    ZelBool leftArrowVisible, rightArrowVisible, badgeVisible;
    char badge[16];
} ZelConferenceTilesStripState;
void ZelConferenceTilesGetStrip(const ZelConferenceTiles *tiles, ZelUint index, ZelConferenceTilesStripState *out);

/* What the bars show now. */
typedef struct ZelConferenceTilesBarState {
    ZelBool visible;         /* the bar's group */
    double offset, width;    /* the animated values */
    ZelConferenceTilesBox background; /* in the primary view */
} ZelConferenceTilesBarState;
/* 0 the status bar (bottom), 1 the button bar (top). */
void ZelConferenceTilesGetBar(const ZelConferenceTiles *tiles, ZelUint index, ZelConferenceTilesBarState *out);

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
    /* Its scene items. */
    ZelBool inScene;       /* its group is in a view's tile group */
    ZelUint8 fill[3];      /* the video item's background */
    ZelBool border;
    ZelUint8 borderColor[3];
    double zoom, panX, panY;
    ZelInt32 fitMode; /* ZEL_SCENEVIDEO_* */
    ZelBool nameShown, debugShown, statisticsShown;
    char name[128], resolution[32], frameRate[16], statistics[96];
    ZelConferenceTilesBox nameBox, resolutionBox, frameRateBox, statisticsBox;
    ZelConferenceTilesIcons icons;
    ZelSizeT meterCount;
    ZelConferenceTilesBox meters[4]; /* the first four, lit part */
    ZelInt32 meterLevels[4];
    /* Strip membership and thumbnails. */
    ZelBool visibleInStrip, parked, thumbnailCapture, refresh;
    ZelUint32 videoWidth, videoHeight;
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
