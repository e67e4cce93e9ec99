// The retained scene: views of item trees drawn continuously, on a thread of its own named
// "Scene", into an Android surface or an off-screen framebuffer, at a capped frame rate. Owner
// threads change views and items while the scene draws; the scene's mutex guards its views, size
// and state, each view's mutex its fields, and each item itself. Stop must not be called from
// the "Scene" thread.
#ifndef ZEL_UI_OPENGL_SCENE_H
#define ZEL_UI_OPENGL_SCENE_H

#include <jni.h>

#include "Os/ZelAllocator.h"
#include "Os/ZelInterruptableSleeper.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSharedPtr.h"
#include "Os/ZelThread.h"
#include "Os/ZelTime.h"
#include "Ui/ZelScene.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"
#include "Video/Common/ZelVideoFrame.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A shared handle to a ZelSceneViewImpl. */
typedef ZelSharedPtr ZelSceneView;
ZEL_VECTOR_DECLARE(ZelSceneView)

typedef struct ZelSceneRect {
    ZelInt32 left, top, right, bottom; /* pixels, top-left origin */
} ZelSceneRect;

typedef void (*ZelSceneViewBeforeDraw)(ZelSceneView *view, ZelUint frame, void *userData);

typedef struct ZelSceneViewImpl {
    ZelMutex mutex; /* recursive */
    ZelSceneRect rect;
    ZelSceneProjection projection;
    ZelUint8 clearColor[3];
    ZelUint8 visible, colorClear, depth;
    ZelSceneGroup root;
    ZelSceneViewBeforeDraw beforeDraw; /* written by the owner */
    void *userData;
} ZelSceneViewImpl;

struct ZelOpenGlScene;
typedef void (*ZelOpenGlScenePreFrame)(struct ZelOpenGlScene *scene, ZelUint frame, void *userData);
/* The frame: RGBA, rows bottom-up as OpenGL reads them. */
typedef void (*ZelOpenGlSceneCapture)(struct ZelOpenGlScene *scene, const ZelVideoFrame *frame, ZelUint frameCounter, void *userData);

/* Four flag bytes (the second selects the OpenGL 2.0 backend and must be set, the fourth draws
   off screen) and the frame-rate limit (0: 60). */
typedef struct ZelOpenGlSceneConfig {
    ZelUint8 flags[4];
    ZelUint32 rateLimit;
} ZelOpenGlSceneConfig;

#define ZEL_OPENGLSCENE_Stopped 0
#define ZEL_OPENGLSCENE_Running 1
#define ZEL_OPENGLSCENE_Stopping 2

typedef struct ZelOpenGlScene {
    ZelMutex mutex; /* recursive */
    jobject surface; /* global reference, or NULL */
    ZelVector_ZelSceneView views;
    ZelInt32 width, height;
    ZelUint8 sizeChanged;
    ZelInt32 state;
    ZelUint frameCounter;
    ZelUint framesSinceReport, framesTotal, pixelsSinceReport, pixelsTotal;
    ZelTime lastFrame, lastReport;
    ZelTime frameInterval;
    ZelInt64 averagePeriod; /* INT64_MAX until the first report */
    ZelOpenGlScenePreFrame preFrame; /* written by the owner */
    ZelOpenGlSceneCapture capture;   /* written by the owner */
    void *userData;
    ZelSceneImpl *impl;
    ZelAllocator *allocator;
    ZelThread thread;
    ZelInterruptableSleeper pacing; /* the wait between frames, which a stop ends */
} ZelOpenGlScene;

/* The scene or NULL (nothing held): a NULL configuration means on screen at 60 frames a
   second; a configuration whose second flag is 0 is refused. */
ZelOpenGlScene *ZelOpenGlSceneConstruct(ZelOpenGlScene *x, const jobject *surface, ZelInt32 width, ZelInt32 height,
                                        const ZelOpenGlSceneConfig *config, const ZelOpenGlScene *share, void *userData,
                                        ZelAllocator *allocator);
void ZelOpenGlSceneDestruct(ZelOpenGlScene *x);
/* True when the thread runs, also when it ran already or is stopping. */
ZelBool ZelOpenGlSceneStart(ZelOpenGlScene *x);
void ZelOpenGlSceneStop(ZelOpenGlScene *x);
void ZelOpenGlSceneSetSize(ZelOpenGlScene *x, ZelInt32 width, ZelInt32 height);
/* False when memory runs out. */
ZelBool ZelOpenGlSceneAddView(ZelOpenGlScene *x, const ZelSceneView *view);
void ZelOpenGlSceneRemoveView(ZelOpenGlScene *x, const ZelSceneView *view);
ZelUint ZelOpenGlSceneGetFrameCount(ZelOpenGlScene *x);
ZelUint ZelOpenGlSceneGetPixelCount(ZelOpenGlScene *x);
ZelInt64 ZelOpenGlSceneGetFramePeriod(ZelOpenGlScene *x);
/* One pass of the render loop (the context current on the calling thread). */
void ZelSceneRender_(ZelOpenGlScene *x, ZelVector_ZelSceneView *views);

ZelSceneView *ZelSceneViewConstruct(ZelSceneView *x, void *userData, ZelAllocator *allocator);
ZelSceneViewImpl *ZelSceneViewGet(const ZelSceneView *x);
void ZelSceneViewSetRect(ZelSceneView *x, const ZelSceneRect *rect);
void ZelSceneViewSetProjection(ZelSceneView *x, double width, double height, double nearZ, double farZ, ZelBool fit);
void ZelSceneViewSetClearColor(ZelSceneView *x, const ZelUint8 *rgb);
void ZelSceneViewSetClear(ZelSceneView *x, ZelBool flag);
void ZelSceneViewSetDepthTest(ZelSceneView *x, ZelBool flag);
/* The half extents of the projection for a view of w x h pixels. */
void ZelSceneViewComputeHalfExtents_(ZelSceneProjection *projection, ZelInt32 w, ZelInt32 h);
/* True when an item took the event of a touch at the surface point (x, y). */
ZelBool ZelSceneViewHitTest(ZelSceneView *x, double px, double py, void *argument);

#ifdef __cplusplus
}
#endif

#endif
