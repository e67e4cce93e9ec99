// The retained scene's drawing backend and its items.
//
// The backend (`ZelSceneImpl`) owns a scene's OpenGL ES 2.0 context, four shader programs
// (plain colour, per-vertex gradient, YUV texture, RGBA texture), a stack of 32
// model-view-projection matrices mirrored into a uniform array, and the GL names that items let
// go of until the next frame deletes them on the drawing thread. Its operations run only on the
// thread that has the context current.
//
// Items share a header (identifier, operations, optional transform and event handler, visible
// and hit-testable flags, a recursive mutex). Groups hold other items in insertion order and
// pass the scenes they are attached to down to every descendant; transforms place an item by a
// matrix or a look-at camera; shapes give video items their outline. Locks are taken from parent
// to child.
#ifndef ZEL_UI_SCENE_H
#define ZEL_UI_SCENE_H

#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSharedPtr.h"
#include "Ui/ZelOpenGlCharacterSet.h"
#include "Ui/ZelOpenGlContext.h"
#include "Ui/ZelVoidPtrMap.h"
#include "Utils/ZelBasicTypesContainer.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelUnordered.h"
#include "Video/Common/ZelVideoFrame.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_SCENE_MATRIX_STACK 32
#define ZEL_SCENE_HIT_PATH 64

struct ZelSceneImpl;
struct ZelSceneItem;
struct ZelSceneShape;

/* The projection of a view: logical size, near and far, the fit and orthographic flags, and the
   half extents that the scene computes before each draw. */
typedef struct ZelSceneProjection {
    double width, height;
    double nearZ, farZ;
    ZelUint8 fit;
    ZelUint8 orthographic;
    double halfWidth, halfHeight;
} ZelSceneProjection;

/* An item's image on the GPU. */
typedef struct ZelSceneTexture {
    ZelInt32 width, height;           /* allocated size of texture 0 */
    ZelInt32 frameWidth, frameHeight; /* of the frame last uploaded */
    ZelInt32 kind;                    /* ZEL_SCENETEXTURE_* */
    ZelUint format;                   /* GL_RGBA or GL_LUMINANCE */
    ZelUint textureCount;
    ZelUint textures[3];
    ZelInt32 textureWidths[3], textureHeights[3];
    ZelUint bufferCount;
    ZelUint buffers[6];
    ZelUint bufferIndex;
    double pictureX, pictureY, pictureWidth, pictureHeight; /* where the item last drew it */
} ZelSceneTexture;

#define ZEL_SCENETEXTURE_None 0
#define ZEL_SCENETEXTURE_Rgba 2
#define ZEL_SCENETEXTURE_Yuv 3

/* One program: its name, the locations of the 32 stack entries and of the index, then its own. */
typedef struct ZelSceneProgram {
    ZelUint program;
    ZelInt32 matrixStack[ZEL_SCENE_MATRIX_STACK];
    ZelInt32 stackIndex;
    ZelInt32 extra[2]; /* colour: jitter, color; textures: texMatrix */
} ZelSceneProgram;

/* The state of a multi-line text draw: the lines started so far and the step between lines. */
typedef struct ZelSceneLineState {
    ZelUint lineCount;
    double lineStep;
} ZelSceneLineState;

/* The backend's operations in slot order (the scene's OpenGL ES 2.0 table). */
typedef struct ZelSceneImplOperations {
    ZelBool (*initContext)(struct ZelSceneImpl *x);
    void (*setProjection)(struct ZelSceneImpl *x, const ZelSceneProjection *projection);
    void (*pushMatrix)(struct ZelSceneImpl *x);
    void (*popMatrix)(struct ZelSceneImpl *x);
    void (*pushMultMatrix)(struct ZelSceneImpl *x, const float *matrix);
    void (*translate)(struct ZelSceneImpl *x, double tx, double ty, double tz);
    void (*scale)(struct ZelSceneImpl *x, double sx, double sy, double sz);
    void (*setColor)(struct ZelSceneImpl *x, const ZelUint8 *rgb, ZelUint8 alpha);
    void (*reserved8)(struct ZelSceneImpl *x);
    void (*reserved9)(struct ZelSceneImpl *x);
    void (*drawRect)(struct ZelSceneImpl *x, double x0, double y0, double x1, double y1);
    void (*drawGradientRect)(struct ZelSceneImpl *x, double x0, double y0, double x1, double y1, const ZelUint8 *rgb12,
                             const ZelUint8 *alpha4);
    void (*bindVertices)(struct ZelSceneImpl *x, const float *vertices, ZelSizeT bytes);
    void (*unbindVertices)(struct ZelSceneImpl *x);
    void (*loadYuvTexture)(struct ZelSceneImpl *x, ZelSceneTexture *texture, const ZelVideoFrame *frame);
    void (*loadRgbaTexture)(struct ZelSceneImpl *x, ZelSceneTexture *texture, const ZelVideoFrame *frame);
    void (*drawTexture)(struct ZelSceneImpl *x, const ZelSceneTexture *texture, struct ZelSceneShape *shape, const float *texMatrix);
    void (*setJitter)(struct ZelSceneImpl *x, double px, double py);
    void (*drawText)(struct ZelSceneImpl *x, const ZelUint *codePoints, ZelOpenGlCharacterSet *set, ZelSceneLineState *lines,
                     ZelBool mask);
    void (*destroy)(struct ZelSceneImpl *x, ZelAllocator *allocator);
} ZelSceneImplOperations;

typedef struct ZelSceneImpl {
    const ZelSceneImplOperations *operations;
    ZelOpenGlContext context;
    ZelVector_ZelUint texturesToDelete;
    ZelVector_ZelUint buffersToDelete;
    ZelOpenGlCharacterSets characterSets; /* one per font */
    ZelMutex mutex; /* recursive */
    ZelUint8 pixelBufferObjects; /* always off */
    ZelUint8 glStateInitialised;
    ZelUint8 offScreen;
    void *scene;       /* the owning scene */
    void *currentView; /* the view being drawn (its mutex and rectangle give the jitter scale) */
    ZelSceneProgram programs[4]; /* colour, gradient, YUV, RGBA */
    float matrixStack[ZEL_SCENE_MATRIX_STACK][16];
    ZelInt32 stackIndex;
    ZelUint vertexBuffer;
    ZelInt32 viewWidth, viewHeight; /* of the view being drawn, in pixels (the jitter's scale) */
    ZelAllocator *allocator;
} ZelSceneImpl;

/* The program slots. */
#define ZEL_SCENEPROGRAM_Color 0
#define ZEL_SCENEPROGRAM_Gradient 1
#define ZEL_SCENEPROGRAM_Yuv 2
#define ZEL_SCENEPROGRAM_Rgba 3

/* The backend on a new context: off screen into a framebuffer of the size, or on the view's
   surface; 24 depth bits and 1 stencil bit; sharing the share backend's context when given.
   NULL (nothing held) when the context cannot be made or is not OpenGL ES 2 or later. */
ZelSceneImpl *ZelSceneImplConstruct(ZelSceneImpl *x, const ZelViewId *viewId, ZelBool offScreen, ZelInt32 width, ZelInt32 height,
                                    const ZelSceneImpl *share, ZelAllocator *allocator);

ZelBool ZelOpenGlSceneV2InitContext(ZelSceneImpl *x);
void ZelOpenGlSceneV2SetProjection(ZelSceneImpl *x, const ZelSceneProjection *projection);
void ZelOpenGlSceneV2PushMatrix(ZelSceneImpl *x);
void ZelOpenGlSceneV2PopMatrix(ZelSceneImpl *x);
void ZelOpenGlSceneV2PushMultMatrix(ZelSceneImpl *x, const float *matrix);
void ZelOpenGlSceneV2Translate(ZelSceneImpl *x, double tx, double ty, double tz);
void ZelOpenGlSceneV2Scale(ZelSceneImpl *x, double sx, double sy, double sz);
void ZelOpenGlSceneV2SetColor(ZelSceneImpl *x, const ZelUint8 *rgb, ZelUint8 alpha);
void ZelOpenGlSceneV2DrawRect(ZelSceneImpl *x, double x0, double y0, double x1, double y1);
/* Corner colours in the order (x0, y0), (x1, y0), (x1, y1), (x0, y1). */
void ZelOpenGlSceneV2DrawGradientRect(ZelSceneImpl *x, double x0, double y0, double x1, double y1, const ZelUint8 *rgb12,
                                      const ZelUint8 *alpha4);
void ZelOpenGlSceneV2BindVertices(ZelSceneImpl *x, const float *vertices, ZelSizeT bytes);
void ZelOpenGlSceneV2UnbindVertices(ZelSceneImpl *x);
/* An I420 frame (three planes) into three luminance textures; zero-sized frames and frames
   without three planes are ignored. */
void ZelOpenGlSceneV2LoadYuvTexture(ZelSceneImpl *x, ZelSceneTexture *texture, const ZelVideoFrame *frame);
void ZelOpenGlSceneLoadRgbaTexture_(ZelSceneImpl *x, ZelSceneTexture *texture, const ZelVideoFrame *frame);
/* Draws the shape's fill with the texture; the texture matrix's scale (0, 5) and translation
   (12, 13) map shape coordinates to texture coordinates. */
void ZelOpenGlSceneV2DrawTexture(ZelSceneImpl *x, const ZelSceneTexture *texture, struct ZelSceneShape *shape, const float *texMatrix);
void ZelOpenGlSceneV2SetJitter(ZelSceneImpl *x, double px, double py);
void ZelOpenGlSceneV2DrawText(ZelSceneImpl *x, const ZelUint *codePoints, ZelOpenGlCharacterSet *set, ZelSceneLineState *lines,
                              ZelBool mask);
void ZelOpenGlSceneV2Destroy(ZelSceneImpl *x, ZelAllocator *allocator);

/* The OpenGL ES 2.0 table. */
const ZelSceneImplOperations *ZelOpenGlSceneV2Operations_(void);
/* Hands the texture's GL names to the deletion vectors; the texture becomes empty. */
void ZelSceneImplReleaseTexture_(ZelSceneImpl *x, ZelSceneTexture *texture);
/* Deletes what items let go of (context current). */
void ZelSceneImplFlushReleased_(ZelSceneImpl *x);
/* The character set of the font on this backend, made on first use; NULL on failure. */
ZelOpenGlCharacterSet *ZelSceneImplGetCharacters_(ZelSceneImpl *x, const ZelSharedPtr *font);
/* Logs "%s: OpenGL error %d. (%s)" for every pending error; the number of errors. */
ZelUint ZelOpenGlSceneCheckError(const char *context);
/* The name of an OpenGL error code. */
const char *ZelOpenGlSceneErrorName_(ZelUint code);

/* ---- Items ---- */

typedef ZelUint ZelSceneItemId;

typedef struct ZelSceneItemOperations {
    void (*attach)(struct ZelSceneItem *item, void *scene, ZelUint count);
    void (*detach)(struct ZelSceneItem *item, void *scene, ZelUint count);
    void (*draw)(struct ZelSceneItem *item, ZelSceneImpl *scene);
    ZelBool (*hitTest)(struct ZelSceneItem *item, const float *p0, const float *p1, float *t, ZelSceneItemId *path,
                       ZelSceneItemId *pathEnd, float *coordinates);
    ZelBool (*event)(struct ZelSceneItem *item, const ZelSceneItemId *path, const ZelSceneItemId *pathEnd, const float *coordinates,
                     void *argument, void *viewData);
} ZelSceneItemOperations;

/* A transform: {Push, Pop, Unproject} and its parameter block. */
typedef struct ZelSceneTransformOperations {
    void (*push)(const void *transform, ZelSceneImpl *scene);
    void (*pop)(const void *transform, ZelSceneImpl *scene);
    void (*unproject)(const void *transform, const float *in, float *out);
} ZelSceneTransformOperations;

typedef struct ZelSceneTransformBase {
    const ZelSceneTransformOperations *operations;
    float *parameters;
    ZelAllocator *allocator;
} ZelSceneTransformBase;

/* Matrix (16 floats, columns X axis, Y axis, Z axis, origin) then its inverse. */
typedef ZelSceneTransformBase ZelSceneTransform;
/* Inverse of the camera matrix (the view matrix), the camera matrix, eye, target, up, forward. */
typedef ZelSceneTransformBase ZelSceneLookAt;

typedef void (*ZelSceneItemEventHandler)(struct ZelSceneItem *item, const float *coordinates, void *argument, void *viewData);

typedef struct ZelSceneItem {
    ZelSceneItemId id;
    const ZelSceneItemOperations *operations;
    ZelSceneTransformBase *transform;
    ZelSceneItemEventHandler handler;
    ZelUint8 visible;
    ZelUint8 hitTestable;
    ZelMutex mutex; /* recursive */
} ZelSceneItem;

typedef struct ZelSceneItemIndex {
    ZelSceneItem *item;
    ZelListNode_ZelVoidPtr *node; /* its node in the children list */
} ZelSceneItemIndex;

ZEL_UNORDERED_DECLARE(ZelSceneItemId, ZelSceneItemIndex)

typedef struct ZelSceneGroup {
    ZelSceneItem header;
    ZelUnordered_ZelSceneItemId__ZelSceneItemIndex children;
    ZelList_ZelVoidPtr childList; /* drawing and hit-testing order */
    ZelAllocator *allocator;
    ZelMap_ZelVoidPtr__ZelUint scenes; /* scene to the times this group is in it */
    ZelAllocator *scenesAllocator;
} ZelSceneGroup;

/* A new identifier: one process-wide counter from 1, never shared by two items. */
ZelSceneItemId ZelSceneItemNextId_(void);
/* The common header: a new identifier, the operations, no transform or handler, both flags set.
   NULL when the mutex cannot be made. */
ZelSceneItem *ZelSceneItemConstruct_(ZelSceneItem *x, const ZelSceneItemOperations *operations);
void ZelSceneItemDestruct_(ZelSceneItem *x);
/* The leaf answer to an event: the handler, when set, is called; true. */
ZelBool ZelSceneItemLeafEvent_(ZelSceneItem *item, const ZelSceneItemId *path, const ZelSceneItemId *pathEnd, const float *coordinates,
                               void *argument, void *viewData);
/* Adds or subtracts counts of a scene in a scene map; false when the count could not be stored.
   Detaching erases the entry when the count reaches 0; the result then tells whether the map
   became empty. */
ZelBool ZelSceneMapAttach_(ZelMap_ZelVoidPtr__ZelUint *map, void *scene, ZelUint count);
ZelBool ZelSceneMapDetach_(ZelMap_ZelVoidPtr__ZelUint *map, void *scene, ZelUint count);

ZelSceneGroup *ZelSceneGroupConstruct(ZelSceneGroup *x, ZelAllocator *allocator);
void ZelSceneGroupDestruct(ZelSceneGroup *x);
/* False when an item with that identifier is a child already (or memory runs out). */
ZelBool ZelSceneGroupAddItem(ZelSceneGroup *x, ZelSceneItem *item);
void ZelSceneGroupRemoveItem(ZelSceneGroup *x, ZelSceneItem *item);
/* Where the ray from p0 to p1 meets the plane at depth z: false when the plane lies behind the
   ray start, at or beyond the parameter limit t, or the result is not finite (a singular
   transform on the way); otherwise the parameter and the hit point. */
ZelBool ZelSceneRayMeetsPlane_(const float *p0, const float *p1, double z, double t, double *f, double *hx, double *hy);
/* Draws an item in place: through its transform when it has one. */
void ZelSceneItemDrawPlaced_(ZelSceneItem *item, ZelSceneImpl *scene);

ZelSceneTransform *ZelSceneTransformConstruct(ZelSceneTransform *x, float ox, float oy, float oz, float xx, float xy, float xz,
                                              float yx, float yy, float yz, float zx, float zy, float zz, ZelAllocator *allocator);
void ZelSceneTransformSetOrigin(ZelSceneTransform *x, float ox, float oy, float oz);
void ZelSceneTransformDestruct(ZelSceneTransform *x);
ZelSceneLookAt *ZelSceneLookAtConstruct(ZelSceneLookAt *x, float eyeX, float eyeY, float eyeZ, float targetX, float targetY,
                                        float targetZ, float upX, float upY, float upZ, ZelAllocator *allocator);
void ZelSceneLookAtDestruct(ZelSceneLookAt *x);

/* A shape: its operations and then its data. */
typedef struct ZelSceneShapeOperations {
    void (*bind)(struct ZelSceneShape *shape, ZelSceneImpl *scene);
    void (*unbind)(struct ZelSceneShape *shape, ZelSceneImpl *scene);
    void (*fill)(struct ZelSceneShape *shape, ZelSceneImpl *scene);
    void (*outline)(struct ZelSceneShape *shape, ZelSceneImpl *scene); /* or NULL */
    ZelBool (*contains)(struct ZelSceneShape *shape, double x, double y); /* or NULL */
} ZelSceneShapeOperations;

typedef struct ZelSceneShape {
    const ZelSceneShapeOperations *operations;
} ZelSceneShape;

/* The default rectangle: the outer rectangle (0, 0)..(w, h) and the inner one inset by b. */
typedef struct ZelSceneRectShape {
    ZelSceneShape base;
    float vertices[16];
} ZelSceneRectShape;

ZelSceneRectShape *ZelSceneRectShapeInit(ZelSceneRectShape *x, double width, double height, double border);

#ifdef __cplusplus
}
#endif

#endif
