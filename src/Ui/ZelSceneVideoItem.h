// A scene item that shows a stream of video frames in a rectangle: frames are buffered for
// timed display, uploaded on the scene thread, fitted in one of four modes, zoomed and panned,
// clipped through the stencil buffer where the picture does not cover the rectangle, and framed
// by an optional border. Setters and frame feeding take the item's mutex; GL work happens only
// in Draw. The item's GL names go back to a scene when it leaves that scene for the last time.
#ifndef ZEL_UI_SCENE_VIDEO_ITEM_H
#define ZEL_UI_SCENE_VIDEO_ITEM_H

#include "Os/ZelAllocator.h"
#include "Ui/ZelScene.h"
#include "Ui/ZelVoidPtrMap.h"
#include "Utils/ZelTypes.h"
#include "Video/Common/ZelVideoBuffer.h"
#include "Video/Common/ZelVideoFrame.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_SCENEVIDEO_Fill 0
#define ZEL_SCENEVIDEO_Fit 1
#define ZEL_SCENEVIDEO_Native 2
#define ZEL_SCENEVIDEO_WholeScale 3

typedef struct ZelSceneVideoItem {
    ZelSceneItem header;
    ZelInt32 fitMode;
    ZelUint8 mirrored;
    ZelUint8 background[3];
    ZelUint8 backgroundAlpha;
    ZelUint8 border;
    ZelUint8 borderColor[3];
    ZelUint8 borderAlpha;
    double borderWidth;
    ZelSceneShape *shape; /* NULL: the default rectangle */
    double x0, y0, x1, y1, z;
    double maxScale;
    ZelUint8 maxScaleSet;
    double panX, panY;
    double overflowX, overflowY;
    double zoom;
    ZelVideoBuffer buffer;
    ZelVideoFrame frame;
    ZelMap_ZelVoidPtr__ZelUint scenes;
    ZelAllocator *scenesAllocator;
    ZelSceneTexture *texture;
    ZelAllocator *allocator;
} ZelSceneVideoItem;

ZelSceneVideoItem *ZelSceneVideoItemConstruct(ZelSceneVideoItem *x, ZelAllocator *allocator);
void ZelSceneVideoItemDestruct(ZelSceneVideoItem *x);
void ZelSceneVideoItemSetFitMode(ZelSceneVideoItem *x, ZelInt32 mode);
void ZelSceneVideoItemSetMirrored(ZelSceneVideoItem *x, ZelBool mirrored);
void ZelSceneVideoItemSetBackgroundColor(ZelSceneVideoItem *x, const ZelUint8 *rgb);
void ZelSceneVideoItemSetBackgroundAlpha(ZelSceneVideoItem *x, ZelUint8 alpha);
void ZelSceneVideoItemSetBorder(ZelSceneVideoItem *x, ZelBool border);
void ZelSceneVideoItemSetBorderColor(ZelSceneVideoItem *x, const ZelUint8 *rgb);
void ZelSceneVideoItemSetBorderWidth(ZelSceneVideoItem *x, double width);
void ZelSceneVideoItemSetRect(ZelSceneVideoItem *x, double x0, double y0, double x1, double y1, double z);
void ZelSceneVideoItemSetMaxScale(ZelSceneVideoItem *x, double scale);
void ZelSceneVideoItemSetPan(ZelSceneVideoItem *x, double panX, double panY);
void ZelSceneVideoItemPan(ZelSceneVideoItem *x, double dx, double dy);
void ZelSceneVideoItemZoom(ZelSceneVideoItem *x, double factor);
ZelBool ZelSceneVideoItemAddFrame(ZelSceneVideoItem *x, const ZelVideoFrame *frame);
ZelBool ZelSceneVideoItemSetBufferParameters(ZelSceneVideoItem *x, ZelInt64 minDelay, ZelInt64 maxDelay);
ZelBool ZelSceneVideoItemSetName(ZelSceneVideoItem *x, const char *name);
ZelVideoBufferStats *ZelSceneVideoItemGetStatistics(ZelSceneVideoItem *x);
/* The buffer emptied and the current frame dropped: the item shows its background. */
void ZelSceneVideoItemClear(ZelSceneVideoItem *x);

/* The fitted size (fw, fh) of a display size (dw, dh) in a w x h rectangle by the item's mode
   and maximum scale. */
void ZelSceneVideoItemFit_(const ZelSceneVideoItem *x, double w, double h, double dw, double dh, double *fw, double *fh);
/* The zoom clamped for a fitted size: at most 4, at least what keeps the rectangle covered
   (1 when the fitted picture lies inside it); a non-finite zoom becomes the lower bound. */
double ZelSceneVideoItemClampZoom_(double zoom, double w, double h, double dw, double dh, double fw, double fh);

#ifdef __cplusplus
}
#endif

#endif
