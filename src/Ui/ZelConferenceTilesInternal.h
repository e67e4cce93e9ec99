// What the parts of the conference tiles object share: its records, the tiles, meters, bars,
// strips and strokes they hold, and the helpers more than one part calls. Not part of the
// installed interface.
#ifndef ZEL_UI_CONFERENCE_TILES_INTERNAL_H
#define ZEL_UI_CONFERENCE_TILES_INTERNAL_H

#include "Ui/ZelConferenceTiles.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "Os/ZelMutex.h"
#include "Os/ZelSemaphore.h"
#include "Os/ZelThread.h"
#include "Os/ZelTime.h"
#include "Ui/ZelMatrix4.h"
#include "Ui/ZelSceneTextItem.h"
#include "Ui/ZelSceneVideoItem.h"
#include "Utils/ZelMediaFormat.h"
#include "Utils/ZelMotionProfile.h"
#include "Video/Common/ZelVideoFrame.h"

namespace zel::tiles {

constexpr ZelUint32 kMaxTiles = ZEL_CONFERENCETILES_MAX_TILES;
constexpr ZelUint32 kMaxViewTiles = ZEL_CONFERENCETILES_MAX_VIEW_TILES;
constexpr ZelUint32 kSlots = 96;
constexpr ZelSizeT kNameSize = 128;
constexpr ZelUint32 kAvatarWidth = 160, kAvatarHeight = 128;
constexpr double kReportedFps = 30.0;

// Camera and icon moves, bars, quick layouts, normal layouts, the settle time after a layout.
constexpr double kBaseDurations[6] = {1000, 1000, 500, 500, 1000, 3000};
inline std::atomic<double> gDurations[6] = {{1000}, {1000}, {500}, {500}, {1000}, {3000}};
enum { D1, D2, D3, D4, D5, D6 };

inline double Duration(int i) { return gDurations[i].load(std::memory_order_relaxed); }

// Colours, three bytes each, by their offset.
constexpr ZelUint8 kPalette[45] = {255, 255, 255, 128, 0,   0,   236, 185, 128, 255, 255, 255, 40, 40, 40,
                                   30,  30,  30,  80,  80,  80,  16,  32,  64,  128, 128, 128, 160, 0,  0,
                                   255, 0,   0,   40,  40,  40,  0,   65,  117, 255, 255, 255, 255, 255, 255};
enum {
    kViewBackground = 0,
    kFrameRateBackground = 6,
    kNameText = 9,
    kNameBackground = 12,
    kNoVideoFill = 15,
    kRemovedFill = 18,
    kVideoFill = 21,
    kBorderNormal = 24,
    kBorderFirst = 27,
    kBarBackground = 33,
    kButtonBackground = 36,
};
inline const ZelUint8 *Colour(int offset) { return kPalette + offset; }

// The built-in pictures: 13 icons of 64 x 64 and the avatar of 160 x 128, RGBA, drawn once.
constexpr ZelUint32 kIcons = 13, kIconSide = 64;
enum {
    kIconPin = 0, kIconPinned = 1, kIconToStrip = 2, kIconFromStrip = 3, kIconPad = 4, kIconZoom = 5,
    kIconStripShow = 6, kIconStripHide = 7, kIconShareShow = 8, kIconShareHide = 9,
    kIconLeft = 10, kIconRight = 11, kIconRecording = 12, kAvatar = 13, kFrames = 14
};

// A growable array through the object's allocator.
template <class T> struct Array {
    T *data = nullptr;
    ZelSizeT count = 0, capacity = 0;
    bool Push(ZelAllocator *allocator, const T &value)
    {
        if (count == capacity) {
            const ZelSizeT grown = capacity == 0 ? 8 : capacity * 2;
            T *bigger = static_cast<T *>(ZelAllocatorAllocate(allocator, grown * sizeof(T)));
            if (bigger == nullptr) return false;
            if (count != 0) std::memcpy(static_cast<void *>(bigger), data, count * sizeof(T));
            if (data != nullptr) ZelAllocatorDeallocate(allocator, data, capacity * sizeof(T));
            data = bigger;
            capacity = grown;
        }
        data[count++] = value;
        return true;
    }
    void Release(ZelAllocator *allocator)
    {
        if (data != nullptr) ZelAllocatorDeallocate(allocator, data, capacity * sizeof(T));
        data = nullptr;
        count = capacity = 0;
    }
};

struct Tile;
struct Meter;

struct Update {
    Update *next;
    Array<ZelConferenceTilesStreamMode> modes;
    Array<ZelConferenceTilesSlotRequest> slots;
    Array<ZelConferenceTilesParticipantVideo> videos;
};

struct Slot {
    ZelRect rect;
    ZelConferenceTilesView *view;
    bool allLarge;
};

} // namespace zel::tiles

using namespace zel::tiles;

struct ZelConferenceTilesView {
    ZelConferenceTiles *tiles;
    ZelSceneView scene;
    ZelUint64 creation;
    ZelRect rect;
    ZelUint32 capacity;
    float pixelScale;
    bool acceptsShares, acceptsLocalCamera;
    double reportedFps;
    ZelUint32 smoothedMilliFps; // thousandths of frames a second
    std::atomic<ZelUint> frames; // the scene's frame count, stored before each draw
    ZelUint previousFrames;
    Tile *assigned[kMaxTiles];
    ZelUint32 assignedCount, autoCount;
    ZelRect area;
    // Scene items: the root's placement (view pixels, y down, over the centred projection),
    // the group of the tiles shown here and the drawing-rate label.
    ZelSceneTransform placement;
    ZelSceneGroup tileGroup;
    ZelSceneTextItem rateLabel;
    // Rotation (0-3) of the layout against the viewport, and the camera that turns it upright:
    // centre x, y and angle, animated; the angle is the quarter-turn count times pi/2.
    ZelInt32 rotation;
    ZelRect unrotated;
    ZelAnimatedValues camera;
    double cameraValues[3];
    ZelInt32 quarterTurns;
    bool cameraActive, cameraRequested, cameraJump;
    double cameraDuration;
    // The corner icon: its item and its animated left and top.
    ZelSceneVideoItem corner;
    ZelAnimatedValues cornerAnimation;
    double cornerValues[2];
    bool cornerActive, cornerRequested, cornerJump;
    double cornerDuration;
};

struct ZelConferenceTilesParticipant {
    std::atomic<int> refs;
    ZelConferenceTiles *tiles;
    char name[kNameSize];
    char audioText[kNameSize];
    ZelTime firstSince; // when it became rank 0 of the selection
    bool remote, hidden, dynamic, recording;
    bool removed; // under the update mutex
    ZelUint32 generation, rank;
    ZelUint64 creation;
    void *user;
    Tile *ownTile;
    ZelConferenceTilesStream *streams; // cameras first
};

struct ZelConferenceTilesStream {
    std::atomic<int> refs;
    ZelConferenceTilesParticipant *participant; // a reference
    ZelInt32 kind;
    char name[kNameSize];
    void *user;
    Tile *tile; // the tile it drives (its own or its participant's), NULL for none
    bool ownTile;
    bool pinned;
    bool cameraControllable, controlsEnabled, mirrored;
    bool removed; // under the update mutex
    ZelConferenceTilesStream *next;
};

struct ZelConferenceTilesButton {
    std::atomic<int> refs;
    ZelConferenceTiles *tiles;
    ZelConferenceTilesButtonClickCallback click;
    void *context;
    ZelSceneVideoItem item;
    ZelInt32 bar; // 0 the status bar, 1 the button bar
    bool shown, listed;
    ZelInt32 strip; // the strip it toggles, -1 for none
    ZelUint32 presses, clicks;
    ZelTime pressDeadline;
    ZelConferenceTilesBox box; // in the primary view
    ZelConferenceTilesButton *next; // in its bar
};

namespace zel::tiles {

struct Tile {
    Tile *prev, *next;
    ZelInt32 kind;
    ZelConferenceTilesParticipant *participant; // a reference
    ZelConferenceTilesStream *stream;           // not a reference: the stream clears it on removal
    bool remote, dynamic, pinned, fitted, showsAvatar;
    ZelInt32 state, placementRequest, placement;
    ZelRect target;
    bool placedBefore; // had a target in a view
    ZelConferenceTilesView *view;
    double depth[2];
    ZelUint32 videoWidth, videoHeight;
    ZelInt32 mode;
    ZelUint32 requestWidth, requestHeight;
    double requestRate;
    bool hadRequest, participantVideo;
    ZelAnimatedValues animation;
    double values[4];
    bool active, requested, jump;
    double duration;
    // Scene items, all in the tile's group, which sits in its holder view's tile group.
    ZelSceneGroup group;
    ZelSceneVideoItem video, nameBackground, pin, strip, pad, zoom;
    ZelSceneTextItem name, resolution, frameRate, statistics;
    ZelConferenceTilesView *holder;
    char resolutionText[32], frameRateText[16], statisticsText[96];
    ZelConferenceTilesIcons icons;
    ZelConferenceTilesLabels labels;
    bool raise;
    // Video and thumbnails.
    ZelUint64 frames;
    ZelUint32 thumbFrames;
    bool hasVideoSize, thumbCapture, refresh, parked, visibleInStrip, frameClearPending;
    bool controlsEnabled, cameraControllable;
    Array<Meter *> meters; // by source id
    void *dragStroke;
};

struct Meter {
    ZelSceneVideoItem item;
    ZelConferenceTilesBox box;
    double depth;
    ZelTime updated;
    ZelInt32 level;
    ZelUint32 id;
    Tile *tile;
    Meter *prev, *next; // the live list, most recent first; next alone in the free stack
};

struct Bar {
    ZelSceneGroup group;
    ZelSceneTransform transform;
    ZelSceneVideoItem background;
    ZelAnimatedValues animation; // offset, width
    double values[2];
    bool active, requested, jump;
    double duration;
    ZelConferenceTilesButton *buttons;
    ZelUint32 shownButtons;
    bool needsLayout;
};

struct Strip {
    Array<Tile *> tiles;
    ZelConferenceTilesStripScroll scroll;
    ZelConferenceTilesButton *button;
    ZelSceneTextItem badge;
    ZelSceneVideoItem left, right;
    bool leftVisible, rightVisible, badgeVisible;
    char badgeText[16];
    ZelInt32 showIcon, hideIcon;
};

// A finger: where it went down and what it touches.
struct Stroke {
    ZelInt32 pointer;
    ZelInt32 state; // 0 idle, 1 on a bar button, 2 on a tile, 3 dragging, 4 pinching, 5 on nothing
    ZelInt32 x, y;   // the last point
    ZelInt32 x0, y0; // where it went down
    Tile *tile;
    Stroke *partner;
    ZelConferenceTilesButton *pressed;
    bool panTile;
};

// What a touch leaves to run once the object lock is released.
struct Deferred {
    ZelConferenceTilesStream *stream; // a reference, for a camera nudge
    double pan, tilt, zoom;
    ZelConferenceTilesButton *click; // a reference
};

} // namespace zel::tiles

struct ZelConferenceTiles {
    ZelAllocator *allocator;
    ZelConferenceTilesUpdateCallback updateCallback; // under the update mutex
    std::atomic<ZelConferenceTilesCameraCallback> cameraCallback;
    void *owner;
    ZelMutex lock;
    ZelMutex updateMutex;
    ZelUint32 aspectWidth, aspectHeight;
    ZelLayoutMaker maker;
    Array<ZelConferenceTilesView *> views;
    ZelConferenceTilesView *primary;
    ZelUint64 nextCreation;
    Tile *first, *last;
    ZelSizeT tileCount;
    ZelInt32 bigTileOverride;
    ZelUint32 generation;
    ZelUint32 maxDynamicStreams, maxRemoteTiles;
    ZelInt32 layoutState;
    bool dirty, urgent, quick, shorten;
    double start, duration;
    Tile *focused, *floating;
    ZelConferenceTilesView *focusView;
    ZelInt32 dockHorizontal, dockVertical;
    bool barsShown, urgencyExemption, sharesInLayout;
    double labelHeightFactor;
    ZelConferenceTilesChromeState chrome;
    ZelConferenceTilesTaps taps;
    Stroke stroke;             // the single-pointer finger
    Array<Stroke *> strokes;   // fingers by pointer id, reused
    ZelVideoFrame frames[kFrames];
    ZelUint32 framesBuilt;
    ZelSceneGroup chromeGroup; // the bars and strip arrows, in the primary view's root
    ZelConferenceTilesView *chromeHolder;
    Bar bars[2];               // the status bar (bottom) and the button bar (top)
    ZelSceneTextItem titleLabel, timerLabel;
    bool titleInBar, timerInBar;
    Array<ZelConferenceTilesButton *> clicked; // oldest first
    Strip strips[2];           // the participant strip and the share strip
    Meter *meters, *freeMeters;
    ZelUint32 recorders;
    ZelConferenceTilesButton *recordingButton;
    ZelUint32 barAnimations;   // the bars' animation requests taken so far
    ZelVideoFrame cornerIcon;  // a copy of the owner's, or the built-in icon 1
    bool cornerShown;
    ZelUint32 cornerWidth, cornerHeight;
    ZelVideoFrame avatar;      // a copy of the owner's, or the built-in avatar
    bool haveOrigin;
    ZelInt32 originX, originY; // the first view's origin
    ZelInt32 cameraTileMode;   // how camera tiles fit their picture (ZEL_SCENEVIDEO_*)
    ZelUint8 background[3];
    double statisticsTime; // 0 until the first frame step
    struct {
        ZelUint32 width, height;
        double rate;
        bool requested;
    } slotCache[kSlots];
    Update *pendingFirst, *pendingLast, *free;
    std::atomic<ZelSizeT> inFlight; // posted and not yet back in the free ring
    bool held;
    ZelUint32 heldPosts;
    ZelThread thread;
    ZelSemaphore semaphore;
    std::atomic<bool> stop;
};

namespace zel::tiles {

struct Locked {
    explicit Locked(ZelMutex *m) : m_(m) { ZelMutexLock(m_); }
    ~Locked() { ZelMutexUnlock(m_); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
    ZelMutex *m_;
};

inline double NowMs() { return static_cast<double>(ZelTimeGetCurrentMonotonicTime()) / 1e6; }

inline ZelInt32 Width(const ZelRect &r) { return r.right - r.left; }
inline ZelInt32 Height(const ZelRect &r) { return r.bottom - r.top; }

// Updates and references.
void CopyName(char *to, const char *from);
void Request(ZelConferenceTiles *x, bool urgent, bool quick = false);
void ReleaseParticipant(ZelConferenceTilesParticipant *p);
void ReleaseStream(ZelConferenceTilesStream *s);
Update *TakeUpdate(ZelConferenceTiles *x);
void PostUpdate(ZelConferenceTiles *x, Update *u);
bool QueueMode(ZelConferenceTiles *x, Update *u, ZelConferenceTilesStream *s, ZelInt32 mode, ZelUint32 w, ZelUint32 h, double rate);

// Scene items.
void PlaceVideo(ZelSceneVideoItem *item, const ZelConferenceTilesBox &b, double z);
void PlaceText(ZelSceneTextItem *item, const ZelConferenceTilesBox &b, double z);
void SetVisible(ZelSceneGroup *parent, ZelSceneItem *item, bool visible);
bool IsVisible(ZelSceneItem *item);
bool MakeText(ZelSceneTextItem *item, const char *text, const ZelUint8 *colour, ZelAllocator *allocator);
void SetText(ZelSceneTextItem *item, const char *text);
void ShowFrame(ZelSceneVideoItem *item, const ZelVideoFrame *frame);
bool BuildFrames(ZelConferenceTiles *x);
void FreeFrames(ZelConferenceTiles *x);
bool TileItemsBuild(ZelConferenceTiles *x, Tile *t);
void SetAvatarFrame(ZelConferenceTiles *x, Tile *t);
void HomeTile(ZelConferenceTiles *x, Tile *t);
void MeterFree(ZelConferenceTiles *x, Meter *m);
void MeterRetire(ZelConferenceTiles *x, Meter *m);
void TileItemsFree(ZelConferenceTiles *x, Tile *t);
ZelConferenceTilesBox CurrentBox(const Tile *t);
void RefreshIcons(ZelConferenceTiles *x, Tile *t);
void LayoutLabels(ZelConferenceTiles *x, Tile *t);
void ApplyTile(ZelConferenceTiles *x, Tile *t);
void SetBorder(ZelConferenceTiles *x, Tile *t);

// Bars, strips and buttons.
void RequestBar(Bar *b, double duration, bool jump);
void StepBar(ZelConferenceTiles *x, int index, double now);
void SyncBars(ZelConferenceTiles *x);
void LayoutButtons(ZelConferenceTiles *x, int index);
void ReleaseButton(ZelConferenceTilesButton *bt);
void SetButtonAlpha(ZelConferenceTilesButton *bt, ZelUint8 alpha);
Strip &StripOf(ZelConferenceTiles *x, const Tile *t);
bool StripShown(const Strip &s);
void StripLayout(ZelConferenceTiles *x, Strip &s, bool clear);
void StripRefresh(ZelConferenceTiles *x, Strip &s);
void StripGeometry(ZelConferenceTiles *x, ZelConferenceTilesView *v);
void ButtonUnlist(ZelConferenceTiles *x, ZelConferenceTilesButton *bt);
void FreeChrome(ZelConferenceTiles *x, int steps, int stripSteps0, int stripSteps1);
bool BuildChrome(ZelConferenceTiles *x);
void SetRecordingLocked(ZelConferenceTiles *x, ZelConferenceTilesParticipant *p, bool flag);

// Tiles and layout.
Tile *TileConstruct(ZelConferenceTiles *x, ZelInt32 kind, ZelConferenceTilesParticipant *p);
void AddTile(ZelConferenceTiles *x, Tile *t);
void RequestRemoval(ZelConferenceTiles *x, Tile *t);
void QueueStreamModes(ZelConferenceTiles *x, bool full);
void RemoveTile(ZelConferenceTiles *x, Tile *t);

// Frames and views.
void BeforeDraw(ZelSceneView *, ZelUint frame, void *userData);
double StepStatistics(ZelConferenceTiles *x, double t);
void TileTexts(ZelConferenceTiles *x, Tile *t, double elapsed);
void BlinkBorder(ZelConferenceTiles *x, Tile *t, ZelTime now);
void StepClicked(ZelConferenceTiles *x, ZelTime now);
void StepMeters(ZelConferenceTiles *x, ZelTime now);
void StepStrip(ZelConferenceTiles *x, Strip &sp, ZelTime now);
void HomeChrome(ZelConferenceTiles *x);
bool ViewItemsBuild(ZelConferenceTiles *x, ZelConferenceTilesView *v);
void ViewItemsFree(ZelConferenceTiles *x, ZelConferenceTilesView *v);
void PlaceView(ZelConferenceTilesView *v);
void CameraTarget(ZelConferenceTilesView *v, double *out);
void StepView(ZelConferenceTiles *x, ZelConferenceTilesView *v, double now);
void RequestCamera(ZelConferenceTilesView *v, double duration, bool jump);
void RequestCorner(ZelConferenceTilesView *v, double duration, bool jump);
ZelRect Rotated(const ZelRect &u, ZelInt32 rotation);
void ToLayout(const ZelConferenceTilesView *v, ZelInt32 px, ZelInt32 py, ZelInt32 *lx, ZelInt32 *ly);
void DestroyViewRecord(ZelConferenceTiles *x, ZelConferenceTilesView *v);

} // namespace zel::tiles

#endif
