// The frame renderer of a window: draws decoded I420 frames into the window's surface with
// OpenGL ES 2.0 (BT.601 limited-range YUV to RGB on the graphics processor, optional luma
// sharpening, and dithering with a noise texture), then the window's labels over them (text
// with an optional background box and an optional RGBA picture). It owns an EGL context on the
// window's native window and is used only by the window's render thread, each call between a
// make-current and a clear-current of that context.
#ifndef ZEL_UI_OPENGL_RENDERER_H
#define ZEL_UI_OPENGL_RENDERER_H

#include "Os/ZelAllocator.h"
#include "Ui/ZelOpenGlCharacterSet.h"
#include "Ui/ZelOpenGlContext.h"
#include "Utils/ZelTypes.h"
#include "Video/Common/ZelVideoFrame.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZelWindow;

typedef struct ZelRenderRect {
    ZelInt32 left, top, right, bottom;
} ZelRenderRect;

/* A picture texture of a label. */
typedef struct ZelOpenGlPictureTexture {
    ZelUint texture;
    double sMax, tMax;
} ZelOpenGlPictureTexture;

/* A node of the renderer's picture list. */
typedef struct ZelOpenGlPictureNode {
    struct ZelOpenGlPictureNode *previous, *next;
    ZelOpenGlPictureTexture *picture;
} ZelOpenGlPictureNode;

typedef struct ZelOpenGlPictureList {
    ZelOpenGlPictureNode *first, *last;
    ZelAllocator *allocator;
} ZelOpenGlPictureList;

typedef struct ZelOpenGlYuvProgram {
    ZelUint program;
    ZelUint8 uniformsInitialised;
    ZelInt32 projection, dx, dy, sharpenWeight, ditherWeight;
} ZelOpenGlYuvProgram;

typedef struct ZelOpenGlRenderer {
    struct ZelWindow *window; /* not owned */
    ZelOpenGlContext context;
    ZelOpenGlCharacterSets characterSets; /* one per font met in a label */
    ZelOpenGlPictureList pictures;
    ZelInt32 textureWidth, textureHeight; /* luma pitch and frame height; 0 while no textures exist */
    ZelAllocator *allocator;
    ZelUint textureVertexShader, yuvFragmentShaders[4], rgbaFragmentShader, colorVertexShader, colorFragmentShader;
    ZelOpenGlYuvProgram yuvPrograms[4]; /* bit 0 sharpening, bit 1 dithering */
    ZelUint rgbaProgram;
    ZelInt32 rgbaProjection, rgbaTexture;
    ZelUint colorProgram;
    ZelInt32 colorProjection, colorModelView, colorColor;
    ZelUint planeTextures[3]; /* Y, U, V */
    ZelUint noiseTexture;     /* 0 until first needed */
    ZelUint quadBuffer, noiseBuffer;
    float projection[16];
    float modelView[16];
    ZelInt32 lastWidth, lastHeight; /* of the last frame drawn; 0 before the first */
    ZelRenderRect lastRect;
    ZelUint8 *scratch; /* rows of a plane re-laid for its texture; NULL until needed */
    ZelSizeT scratchSize;
} ZelOpenGlRenderer;

/* The statuses of ZelOpenGlRendererRenderImageToTextureV2. */
#define ZEL_OPENGLRENDERER_Drawn 1
#define ZEL_OPENGLRENDERER_DeviceLimit 3
#define ZEL_OPENGLRENDERER_GlError 5
#define ZEL_OPENGLRENDERER_NotCurrent 6

/* The renderer on the window's native window, or NULL (nothing left behind, the reason logged
   as a warning). Tells the window that sharpening happens here. */
ZelOpenGlRenderer *ZelOpenGlRendererConstruct(ZelOpenGlRenderer *x, struct ZelWindow *window, ZelAllocator *allocator);
void ZelOpenGlRendererDestruct(ZelOpenGlRenderer *x);
/* Draws the frame (NULL: the last frame again) into the rectangle, then the labels, and
   presents: 1 drawn, 3 a limit of the device stopped the frame, 5 an OpenGL error, 6 the
   context could not be made current. */
ZelInt32 ZelOpenGlRendererRenderImageToTextureV2(ZelOpenGlRenderer *x, const ZelVideoFrame *frame, const ZelRenderRect *rect);

/* The 512 x 512 luminance noise of dithering. */
const ZelUint8 *ZelOpenGlRendererNoise_(void);
#define ZEL_OPENGLRENDERER_NOISE_SIZE 512

#ifdef __cplusplus
}
#endif

#endif
