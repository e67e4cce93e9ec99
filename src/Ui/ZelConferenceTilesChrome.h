// What the conference tiles draw and decide besides the video, as plain state and geometry the
// tiles object drives under its lock: the two bars (visibility, auto-hide, the elapsed-time timer),
// button and label placement, audio meters, per-tile texts, the corner icon, the thumbnail
// strip's scroll range and fling, and the rules that turn touches into taps, drags, zooms and
// camera nudges. Nothing here locks, allocates or reads a clock: every timed rule takes `now`
// (monotonic nanoseconds) from its caller, so it runs the same on a real or a virtual clock.
#ifndef ZEL_UI_CONFERENCE_TILES_CHROME_H
#define ZEL_UI_CONFERENCE_TILES_CHROME_H

#include "Os/ZelTime.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelConferenceTilesBox {
    double left, top, right, bottom;
} ZelConferenceTilesBox;

#define ZEL_CONFERENCETILES_MS ((ZelTime)1000000)

/* ---- Texts (each returns false and leaves `out` as it was when the text does not fit) ---- */

/* Elapsed time: "%02d:%02d" within an hour either way, else "%d:%02d:%02d". */
ZelBool ZelConferenceTilesFormatTimer(ZelInt64 seconds, char *out, ZelSizeT size);
/* "%u x %u" */
ZelBool ZelConferenceTilesFormatResolution(ZelUint32 width, ZelUint32 height, char *out, ZelSizeT size);
/* Frames over the elapsed milliseconds as a whole rate, rounded to nearest ("0" for no time). */
ZelBool ZelConferenceTilesFormatFrameRate(ZelUint64 frames, ZelUint64 elapsedMs, char *out, ZelSizeT size);
/* "V: %u ms / %u. A: %s": a video duration in nanoseconds shown in milliseconds, a count, and the
 * participant's audio text (NULL = empty). */
ZelBool ZelConferenceTilesFormatStatistics(ZelUint64 durationNs, ZelUint32 count, const char *audio, char *out,
                                           ZelSizeT size);

/* ---- Bars ---- */

#define ZEL_CONFERENCETILES_TIMER_NONE 0  /* bare bars */
#define ZEL_CONFERENCETILES_TIMER_HOLD 1  /* the title, and the bars stay shown */
#define ZEL_CONFERENCETILES_TIMER_CLOCK 2 /* the title and the elapsed time */

typedef struct ZelConferenceTilesBars {
    ZelUint8 autoHide;          /* 1 */
    ZelUint8 shown;             /* from the constructor */
    ZelUint8 statusEnabled;     /* 1: becomes the status bar's visibility each time the bars show */
    ZelUint8 buttonEnabled;     /* 1 */
    ZelUint8 statusVisible, buttonVisible;
    ZelUint8 titleShown, timerShown; /* which labels the status bar holds */
    ZelUint32 holdCount;
    ZelTime hideDeadline;
    ZelInt32 timerMode;
    ZelTime timerStart;
    ZelTime timerNextTick;
    ZelUint32 animations; /* bar animations requested so far (both bars each time) */
    char timerText[16];
} ZelConferenceTilesBars;

void ZelConferenceTilesBarsInit(ZelConferenceTilesBars *bars, ZelBool shown);
void ZelConferenceTilesBarsShow(ZelConferenceTilesBars *bars, ZelTime now);
void ZelConferenceTilesBarsHide(ZelConferenceTilesBars *bars);
void ZelConferenceTilesBarsSetTimerMode(ZelConferenceTilesBars *bars, ZelInt32 mode, ZelTime now);
/* A touch on a bar button or its release: keeps the bars up for 5 s more unless held. */
void ZelConferenceTilesBarsTouched(ZelConferenceTilesBars *bars, ZelTime now);
/* Frame step: the timer text once a second while shown in clock mode, then the auto-hide. */
void ZelConferenceTilesBarsStep(ZelConferenceTilesBars *bars, ZelTime now);

/* Status bar of width W with `count` shown buttons: title, timer and button boxes (y relative to
 * the bar's bottom edge). */
void ZelConferenceTilesLayoutStatusBar(double width, ZelSizeT count, ZelConferenceTilesBox *title,
                                       ZelConferenceTilesBox *timer, ZelConferenceTilesBox *buttons);
/* Button bar of width W with `count` shown buttons; badges (may be NULL) get each button's count
 * badge box, for the buttons that are strip buttons. */
void ZelConferenceTilesLayoutButtonBar(double width, ZelSizeT count, ZelConferenceTilesBox *buttons,
                                       ZelConferenceTilesBox *badges);

/* ---- Audio meters ---- */

#define ZEL_CONFERENCETILES_METER_FLOOR (-96)
#define ZEL_CONFERENCETILES_METER_LIFETIME (250 * ZEL_CONFERENCETILES_MS)

/* The new level from the old: four parts old to one part new (integer division). */
ZelInt32 ZelConferenceTilesMeterSmooth(ZelInt32 oldLevel, ZelInt32 dB);
/* The lit part of a meter at `level`: from the left edge when wider than tall, else from the top.
 * False when nothing is lit. */
ZelBool ZelConferenceTilesMeterFill(const ZelConferenceTilesBox *meter, ZelInt32 level, ZelConferenceTilesBox *lit);
ZelBool ZelConferenceTilesMeterIsStale(ZelTime updated, ZelTime now);

/* ---- Tile labels and icons ---- */

typedef struct ZelConferenceTilesLabelSwitches {
    ZelUint8 names, debugInfo, statistics, meters;
    double heightFactor;
} ZelConferenceTilesLabelSwitches;

typedef struct ZelConferenceTilesLabels {
    ZelConferenceTilesBox name, resolution, frameRate, statistics, nameBackground;
    double nameBackgroundDepth;
} ZelConferenceTilesLabels;

/* Labels over the tile rectangle (left, top, right, bottom) at depths z, z2; `meters` receives
 * `meterCount` boxes in source order. False (nothing laid) when the tile shows too few rows. */
ZelBool ZelConferenceTilesLayoutLabels(const ZelConferenceTilesBox *tile, double z, double z2,
                                       const ZelConferenceTilesLabelSwitches *switches, ZelSizeT meterCount,
                                       ZelConferenceTilesBox *meters, ZelConferenceTilesLabels *out);

typedef struct ZelConferenceTilesIcons {
    ZelUint8 pinShown, stripShown, cameraShown;
    ZelInt32 pinIcon, stripIcon;
    ZelConferenceTilesBox pin, strip, zoom, pad;
} ZelConferenceTilesIcons;

/* Which of a tile's buttons show and where, over its rectangle (left, top, width, height). */
void ZelConferenceTilesLayoutIcons(double left, double top, double width, double height, ZelBool focused,
                                   ZelBool pinned, ZelBool stripRequested, ZelBool cameraControllable,
                                   ZelConferenceTilesIcons *out);

/* Border colour in the blinking style during the first second after a participant became first:
 * red at full strength in the first, third and fifth fifth of the second, darker between. */
void ZelConferenceTilesBlinkColor(ZelTime sinceFirst, ZelUint8 rgb[3]);

/* The corner icon of w x h in a view (left, top, right, bottom): 4 px in from the top right
 * corner, centred along an axis where it does not fit. */
void ZelConferenceTilesPlaceCornerIcon(const ZelConferenceTilesBox *view, double w, double h, ZelConferenceTilesBox *out);

/* ---- Thumbnail strip scrolling ---- */

#define ZEL_CONFERENCETILES_STRIP_IDLE 0
#define ZEL_CONFERENCETILES_STRIP_DRAGGING 1
#define ZEL_CONFERENCETILES_STRIP_FLINGING 2
#define ZEL_CONFERENCETILES_STRIP_MAX_VELOCITY 4000.0
#define ZEL_CONFERENCETILES_STRIP_REFRESH_PERIOD ((ZelTime)60000 * ZEL_CONFERENCETILES_MS)

typedef struct ZelConferenceTilesStripScroll {
    ZelInt32 left, top, right, bottom; /* the strip's rectangle in the primary view */
    ZelInt32 thumbWidth;
    ZelSizeT count;
    ZelInt32 offset, minimum, maximum;
    double velocity;
    ZelInt32 state;
    ZelTime scrollTime;
    ZelUint8 springLow, springHigh;
    ZelUint8 leftNeeded, rightNeeded;
    ZelUint8 shown;
    ZelTime refreshTime; /* an hour before `now` at construction: the first opening refreshes */
} ZelConferenceTilesStripScroll;

typedef struct ZelConferenceTilesThumbPlace {
    ZelInt32 x;
    ZelUint8 visible, parked;
} ZelConferenceTilesThumbPlace;

void ZelConferenceTilesStripInit(ZelConferenceTilesStripScroll *strip, ZelTime now);
/* The range for `count` thumbnails of the aspect in the rectangle, the offset kept in range when
 * not scrolling, and which arrows are needed. */
void ZelConferenceTilesStripSetRange(ZelConferenceTilesStripScroll *strip, ZelInt32 left, ZelInt32 top, ZelInt32 right,
                                     ZelInt32 bottom, ZelUint32 aspectWidth, ZelUint32 aspectHeight, ZelSizeT count);
void ZelConferenceTilesStripPlaceThumb(const ZelConferenceTilesStripScroll *strip, ZelSizeT index,
                                       ZelConferenceTilesThumbPlace *out);
/* A finger on a thumbnail of an idle strip: false when the strip is busy. */
ZelBool ZelConferenceTilesStripGrab(ZelConferenceTilesStripScroll *strip, ZelTime now);
void ZelConferenceTilesStripDrag(ZelConferenceTilesStripScroll *strip, ZelInt32 dx, ZelTime now);
void ZelConferenceTilesStripRelease(ZelConferenceTilesStripScroll *strip);
/* One frame of a fling; true when the thumbnails moved (lay them out again). */
ZelBool ZelConferenceTilesStripStep(ZelConferenceTilesStripScroll *strip, ZelTime now);
/* The strip is opened: true when its thumbnails are due a new picture (at most once a minute). */
ZelBool ZelConferenceTilesStripOpen(ZelConferenceTilesStripScroll *strip, ZelTime now);

/* ---- Touch ---- */

#define ZEL_CONFERENCETILES_TAP_WINDOW (300 * ZEL_CONFERENCETILES_MS)
#define ZEL_CONFERENCETILES_DRAG_THRESHOLD 16
#define ZEL_CONFERENCETILES_CAMERA_NUDGE 3

/* A finger that moved this far (Manhattan) from where it went down drags instead of tapping. */
ZelBool ZelConferenceTilesIsDrag(ZelInt32 x0, ZelInt32 y0, ZelInt32 x, ZelInt32 y);

typedef struct ZelConferenceTilesTaps {
    const void *lastTile;
    ZelTime deadline;
} ZelConferenceTilesTaps;

/* A tap on `tile`: true when it is the second tap of a double tap (the pending tap is dropped),
 * false when it waits for its window. */
ZelBool ZelConferenceTilesTap(ZelConferenceTilesTaps *taps, const void *tile, ZelTime now);
/* Frame step: the tile whose single tap is confirmed now, or NULL. */
const void *ZelConferenceTilesTapConfirm(ZelConferenceTilesTaps *taps, ZelTime now);

/* A touch at (u, v) in [0, 1] of a tile's camera pad (pad true) or zoom control: false when it
 * asks for nothing, else the nudge's pan, tilt and zoom, each -1, 0 or 1. */
ZelBool ZelConferenceTilesCameraControlTouch(ZelBool pad, double u, double v, double *pan, double *tilt, double *zoom);

/* The zoom factor of a wheel turn: 1.0625 per step up, 16/17 per step down. */
double ZelConferenceTilesWheelZoomFactor(ZelInt32 wheel);
/* The pinch ratio of a finger moving from (x0, y0) to (x, y) with its partner at (px, py); 1 when
 * the old distance is below a pixel (the step is skipped). */
double ZelConferenceTilesPinchRatio(double px, double py, double x0, double y0, double x, double y);
/* A zoom times a factor, never below `lowest` nor non-finite. */
double ZelConferenceTilesApplyZoom(double zoom, double factor, double lowest);
/* A finger's movement in a view turned by `rotation` quarter turns, in tile coordinates. */
void ZelConferenceTilesRotateMovement(ZelInt32 rotation, ZelInt32 dx, ZelInt32 dy, ZelInt32 *tx, ZelInt32 *ty);
/* Where a dropped floating tile docks from the free space left, right, above and below it: each
 * dock 0 (left/top), 1 (middle) or 2 (right/bottom); never both in the middle. */
void ZelConferenceTilesDockFloating(double freeLeft, double freeRight, double freeTop, double freeBottom,
                                    ZelInt32 *horizontal, ZelInt32 *vertical);

#ifdef __cplusplus
}
#endif

#endif
