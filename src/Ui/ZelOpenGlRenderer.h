// The YUV frame renderer that draws a window's frames. Its drawing comes with the scene
// renderer; until then it cannot be built, and a window's presentation reports that (4).
#ifndef ZEL_UI_OPENGL_RENDERER_H
#define ZEL_UI_OPENGL_RENDERER_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"
#include "Video/Common/ZelVideoFrame.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZelWindow;

typedef struct ZelOpenGlRenderer {
    struct ZelWindow *window;
    ZelAllocator *allocator;
} ZelOpenGlRenderer;

typedef struct ZelRenderRect {
    ZelInt32 left, top, right, bottom;
} ZelRenderRect;

/* NULL: no renderer can be built yet. */
ZelOpenGlRenderer *ZelOpenGlRendererConstruct(ZelOpenGlRenderer *x, struct ZelWindow *window, ZelAllocator *allocator);
void ZelOpenGlRendererDestruct(ZelOpenGlRenderer *x);
/* 1 when drawn and presented; 6 when the context cannot be made current. */
ZelInt32 ZelOpenGlRendererRenderImageToTextureV2(ZelOpenGlRenderer *x, const ZelVideoFrame *frame, const ZelRenderRect *rect);

#ifdef __cplusplus
}
#endif

#endif
