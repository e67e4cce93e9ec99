#include "Ui/ZelOpenGlRenderer.h"

extern "C" {

ZelOpenGlRenderer *ZelOpenGlRendererConstruct(ZelOpenGlRenderer *x, struct ZelWindow *window, ZelAllocator *allocator)
{
    (void)x;
    (void)window;
    (void)allocator;
    return nullptr;
}

void ZelOpenGlRendererDestruct(ZelOpenGlRenderer *x) { (void)x; }

ZelInt32 ZelOpenGlRendererRenderImageToTextureV2(ZelOpenGlRenderer *x, const ZelVideoFrame *frame, const ZelRenderRect *rect)
{
    (void)x;
    (void)frame;
    (void)rect;
    return 6;
}

} // extern "C"
