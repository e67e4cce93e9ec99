/*
 * Draws the newest due video frame into a rectangle or a custom shape, with fitting, zoom, pan,
 * mirroring, a background and a border. Producers add frames to a buffer; a scene's draw takes the
 * due one, uploads it to the item's texture and works out where the picture lies. That draw also
 * writes back the clamped zoom, the overflow that panning divides by and the picture rectangle
 * that hit tests read, so those values date from the last draw. The item's mutex guards its
 * fields, while the buffer is called without it in places. GL work happens only in calls that get
 * a scene, so setters and frame producers make none.
 */
#include "Ui/ZelSceneVideoItem.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Ui/ZelOpenGlScene.h"
#include "Video/Common/ZelVideoFrameConvert.h"

namespace {

// The cast holds only as long as the header is the first member of the video item.
ZelSceneVideoItem *VideoItem(ZelSceneItem *item) { return reinterpret_cast<ZelSceneVideoItem *>(item); }

// Holds the item's mutex for a scope, so the early returns in drawing, hit testing and clearing
// release it too. It cannot be copied, as a copy would unlock a second time.
class VideoItemLock {
public:
    explicit VideoItemLock(ZelSceneVideoItem *x) : m_(&x->header.mutex) { ZelMutexLock(m_); }
    ~VideoItemLock() { ZelMutexUnlock(m_); }
    VideoItemLock(const VideoItemLock &) = delete;
    VideoItemLock &operator=(const VideoItemLock &) = delete;

private:
    ZelMutex *m_;
};

bool IsFrameFormat(const ZelVideoFrameImpl *f, const char *name)
{
    ZelMediaFormat want;
    ZelMediaFormatConstructFromString(&want, name);
    return f->base.format.code == want.code;
}

// The empty test has to come first, because the frame's data is reached through that pointer. A
// frame with a zero side counts as no picture, which keeps zero out of the divisions in the
// fitting code.
bool HasPicture(const ZelVideoFrame *frame)
{
    if (ZelSharedPtrIsEmpty(&frame->base.sp)) return false;
    const ZelVideoFrameImpl *f = ZelVideoFrameGetImpl(frame);
    return f->width != 0 && f->height != 0;
}

// The map of scenes decides two things elsewhere: when the texture is given up, and whether
// AddFrame may let frames queue.
void VideoAttach(ZelSceneItem *item, void *scene, ZelUint count)
{
    ZelSceneVideoItem *x = VideoItem(item);
    VideoItemLock lock(x);
    ZelSceneMapAttach_(&x->scenes, scene, count);
}

void VideoDetach(ZelSceneItem *item, void *scene, ZelUint count)
{
    ZelSceneVideoItem *x = VideoItem(item);
    VideoItemLock lock(x);
    // Leaving the last scene hands the GL names to that scene, which deletes them on its thread.
    if (ZelSceneMapDetach_(&x->scenes, scene, count)) ZelSceneImplReleaseTexture_(static_cast<ZelOpenGlScene *>(scene)->impl, x->texture);
}

// Takes the frame due now from the buffer and uploads what changed.
void Upload(ZelSceneVideoItem *x, ZelSceneImpl *scene)
{
    ZelVideoFrame due;
    bool fresh = false;
    if (ZelVideoBufferGetFrame(&x->buffer, &due)) {
        // After the swap the frame shown so far is in the local variable, so the destruct releases
        // the old picture and the item keeps the new one.
        ZelMediaFrameSwap(&x->frame.base, &due.base);
        ZelVideoFrameDestruct(&due);
        fresh = true;
    }
    ZelSceneTexture *t = x->texture;
    const bool valid = HasPicture(&x->frame);
    // Without a picture the texture goes too, so the draw falls back to the plain background. This
    // is how Clear takes effect, on the next draw.
    if (!valid) {
        if (t->kind != ZEL_SCENETEXTURE_None) ZelSceneImplReleaseTexture_(scene, t);
        return;
    }
    // An unchanged frame is not uploaded again. A texture of kind None goes on, so the kept frame
    // can be loaded even when no new one is due.
    if (!fresh && t->kind != ZEL_SCENETEXTURE_None) return;
    const ZelVideoFrameImpl *f = ZelVideoFrameGetImpl(&x->frame);
    if (IsFrameFormat(f, "I420")) {
        ZelOpenGlSceneV2LoadYuvTexture(scene, t, &x->frame);
    } else if (IsFrameFormat(f, "RGBA")) {
        ZelOpenGlSceneLoadRgbaTexture_(scene, t, &x->frame);
    } else {
        ZelMediaFormat i420;
        ZelMediaFormatConstructFromString(&i420, "I420");
        ZelVideoFrame converted;
        // A frame that does not convert is skipped: the previous texture stays.
        if (ZelVideoFrameConstructConverted(&converted, &i420, &x->frame, x->allocator) == nullptr) return;
        // The converted frame replaces the original, so a later upload of the same frame takes the
        // I420 branch and converts nothing.
        ZelMediaFrameSwap(&x->frame.base, &converted.base);
        ZelVideoFrameDestruct(&converted);
        ZelOpenGlSceneV2LoadYuvTexture(scene, t, &x->frame);
    }
}

// Paints the background through whichever shape is in use, which the caller must have bound.
// Blending is on only for a translucent background and is off again afterwards.
void FillShape(ZelSceneVideoItem *x, ZelSceneImpl *scene, ZelSceneShape *shape)
{
    ZelOpenGlSceneV2SetColor(scene, x->background, x->backgroundAlpha);
    if (x->backgroundAlpha != 255) glEnable(GL_BLEND);
    shape->operations->fill(shape, scene);
    if (x->backgroundAlpha != 255) glDisable(GL_BLEND);
}

void VideoDraw(ZelSceneItem *item, ZelSceneImpl *scene)
{
    ZelSceneVideoItem *x = VideoItem(item);
    VideoItemLock lock(x);
    // Without a transform the matrix is saved here and restored at the end. With one, this
    // function neither pushes nor pops, and its translation and scaling are still on the matrix
    // when it returns.
    const bool placed = item->transform == nullptr;
    if (placed) ZelOpenGlSceneV2PushMatrix(scene);
    ZelOpenGlSceneV2Translate(scene, x->x0, x->y0, x->z);
    const double w = x->x1 - x->x0, h = x->y1 - x->y0;
    ZelSceneRectShape rect;
    ZelSceneShape *shape = x->shape;
    double side = 1, offX = 0, offY = 0;
    if (shape != nullptr) {
        // A custom shape is defined in a unit square, which is scaled to the shorter side and
        // centred. An item of 4 x 2 gives side 2, offX 1 and offY 0.
        side = w > h ? h : w;
        offX = w > h ? (w - h) / 2 : 0;
        offY = w > h ? 0 : (h - w) / 2;
        ZelOpenGlSceneV2Translate(scene, offX, offY, 0);
        ZelOpenGlSceneV2Scale(scene, side, side, 1);
    } else {
        // The plain rectangle lives on the stack for this one draw and is already in item units,
        // so it needs no scaling.
        shape = &ZelSceneRectShapeInit(&rect, w, h, x->borderWidth)->base;
    }
    shape->operations->bind(shape, scene);
    Upload(x, scene);
    ZelSceneTexture *t = x->texture;
    if (t->kind == ZEL_SCENETEXTURE_None || t->frameWidth == 0 || t->frameHeight == 0) {
        FillShape(x, scene, shape);
    } else {
        ZelSizeT pw = 1, ph = 1;
        ZelVideoFrameGetPixelSize(&x->frame, &pw, &ph);
        // Non-square pixels are folded into the width: 720 columns at a pixel size of 16:15 count
        // as 768. A zero height of the pixel is taken as 1 to keep the division valid.
        const double dw = static_cast<double>(t->frameWidth) * static_cast<double>(pw) / static_cast<double>(ph == 0 ? 1 : ph);
        const double dh = t->frameHeight;
        double fw = 0, fh = 0;
        ZelSceneVideoItemFit_(x, w, h, dw, dh, &fw, &fh);
        // The clamped value is stored, so the next zoom step multiplies what was really shown and
        // not a value that has run far past the limit.
        x->zoom = ZelSceneVideoItemClampZoom_(x->zoom, w, h, dw, dh, fw, fh);
        const double sw = fw * x->zoom, sh = fh * x->zoom;
        double ox = sw - w, oy = sh - h;
        // Pan divides by these, so an axis with next to no overflow gets 1 instead of a value near
        // zero.
        x->overflowX = ox < 0.01 ? 1.0 : ox;
        x->overflowY = oy < 0.01 ? 1.0 : oy;
        // Pan counts only on an axis where the picture is larger than the item; otherwise it is
        // centred.
        const double px = ox > 0 ? x->panX : 0.5, py = oy > 0 ? x->panY : 0.5;
        // With w = 4 and sw = 6 the overflow is 2: pan 0.5 gives -1 to 5, pan 0 gives -2 to 4 and
        // pan 1 gives 0 to 6. A picture of width 2 lies from 1 to 3.
        double rx1 = px * ox + w, rx0 = rx1 - sw, ry1 = py * oy + h, ry0 = ry1 - sh;
        // Stored relative to the item's corner and in item units, before the change to shape units
        // below, because VideoHitTest reads it in that form.
        t->pictureX = rx0;
        t->pictureY = ry0;
        t->pictureWidth = sw;
        t->pictureHeight = sh;
        if (x->shape != nullptr) {
            // Undoes the translation and scaling applied for a custom shape, so that picture and
            // shape share one coordinate system.
            rx0 = (rx0 - offX) / side, rx1 = (rx1 - offX) / side, ry0 = (ry0 - offY) / side, ry1 = (ry1 - offY) / side;
        }
        // The frame may fill only part of its texture: 640 columns in a width of 1024 end at
        // 0.625.
        const double smax = static_cast<double>(t->frameWidth) / t->width, tmax = static_cast<double>(t->frameHeight) / t->height;
        float tm[16] = {};
        // The matrix, in column order, takes a position to a texture coordinate. Unmirrored, rx0
        // gives 0 and rx1 gives smax; mirrored, the two change places. Vertically ry1 gives 0 and
        // ry0 gives tmax, which puts the first row of the picture at the upper edge.
        const double sScale = smax / (rx1 - rx0), tScale = tmax / (ry1 - ry0);
        if (x->mirrored != 0) {
            tm[0] = static_cast<float>(-sScale);
            tm[12] = static_cast<float>(smax + rx0 * sScale);
        } else {
            tm[0] = static_cast<float>(sScale);
            tm[12] = static_cast<float>(-rx0 * sScale);
        }
        tm[5] = static_cast<float>(-tScale);
        tm[13] = static_cast<float>(ry1 * tScale);
        tm[10] = tm[15] = 1;
        const bool rgba = t->kind == ZEL_SCENETEXTURE_Rgba;
        // The stencil is needed when the picture leaves bars or the shape is not the plain
        // rectangle: the texture may appear only where shape and picture overlap. Otherwise the
        // picture covers the whole rectangle and can be drawn directly.
        if (ox < 0 || oy < 0 || x->shape != nullptr) {
            glEnable(GL_STENCIL_TEST);
            glStencilFunc(GL_ALWAYS, 1, 1);
            // While the background is painted, the stencil is set to zero over the shape, which
            // removes marks left there by earlier drawing.
            glStencilOp(GL_KEEP, GL_ZERO, GL_ZERO);
            FillShape(x, scene, shape);
            shape->operations->unbind(shape, scene);
            // The test never passes, so the picture's rectangle leaves no colour; the failing
            // pixels are set to 1 instead. The shape is unbound around this, since the rectangle
            // is drawn as geometry of its own.
            glStencilFunc(GL_NEVER, 1, 1);
            glStencilOp(GL_REPLACE, GL_KEEP, GL_KEEP);
            ZelOpenGlSceneV2DrawRect(scene, rx0, ry0, rx1, ry1);
            shape->operations->bind(shape, scene);
            // Now the shape is drawn with the texture where the stencil holds 1, so the bars keep
            // the background painted before.
            glStencilFunc(GL_EQUAL, 1, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
            if (rgba) glEnable(GL_BLEND);
            ZelOpenGlSceneV2DrawTexture(scene, t, shape, tm);
            if (rgba) glDisable(GL_BLEND);
            glDisable(GL_STENCIL_TEST);
        } else {
            // The picture hides the background here, so painting it matters only under an RGBA
            // picture, which may be transparent in places.
            if (rgba && x->backgroundAlpha != 0) FillShape(x, scene, shape);
            if (rgba) glEnable(GL_BLEND);
            ZelOpenGlSceneV2DrawTexture(scene, t, shape, tm);
            if (rgba) glDisable(GL_BLEND);
        }
    }
    if (x->border != 0 && x->borderAlpha != 0) {
        ZelOpenGlSceneV2SetColor(scene, x->borderColor, x->borderAlpha);
        // The outline lies in the same plane as the picture, and the offset lets their depths
        // differ. Only the switch is set here, not the amount. A shape without an outline
        // operation gets no border.
        glEnable(GL_POLYGON_OFFSET_FILL);
        if (x->borderAlpha != 255) glEnable(GL_BLEND);
        if (shape->operations->outline != nullptr) shape->operations->outline(shape, scene);
        glDisable(GL_BLEND);
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
    shape->operations->unbind(shape, scene);
    if (placed) ZelOpenGlSceneV2PopMatrix(scene);
}

// Intersects the ray with the item's plane and tests the point against the shape or the rectangle.
// On a hit, c is the position within the picture as last drawn, from 0 to 1 across it and beyond
// that range over the bars; mirroring is not taken into account. On a miss, t and c stay
// untouched.
ZelBool VideoHitTest(ZelSceneItem *item, const float *p0, const float *p1, float *t, ZelSceneItemId *, ZelSceneItemId *, float *c)
{
    ZelSceneVideoItem *x = VideoItem(item);
    VideoItemLock lock(x);
    double f = 0, hx = 0, hy = 0;
    if (!ZelSceneRayMeetsPlane_(p0, p1, x->z, *t, &f, &hx, &hy)) return 0;
    if (x->shape != nullptr) {
        const double w = x->x1 - x->x0, h = x->y1 - x->y0;
        // Must match the placement in VideoDraw, or hits would not fall on the shape as drawn.
        const double side = w > h ? h : w, offX = w > h ? (w - h) / 2 : 0, offY = w > h ? 0 : (h - w) / 2;
        const double ux = (hx - x->x0 - offX) / side, uy = (hy - x->y0 - offY) / side;
        if (x->shape->operations->contains == nullptr || !x->shape->operations->contains(x->shape, ux, uy)) return 0;
    } else if (hx < x->x0 || hx > x->x1 || hy < x->y0 || hy > x->y1) {
        return 0;
    }
    const ZelSceneTexture *tx = x->texture;
    if (tx->pictureWidth != 0 && tx->pictureHeight != 0) {
        c[0] = static_cast<float>((hx - x->x0 - tx->pictureX) / tx->pictureWidth);
        c[1] = static_cast<float>((hy - x->y0 - tx->pictureY) / tx->pictureHeight);
    } else {
        c[0] = c[1] = 0;
    }
    *t = static_cast<float>(f);
    return 1;
}

const ZelSceneItemOperations kVideoOperations = {VideoAttach, VideoDetach, VideoDraw, VideoHitTest, ZelSceneItemLeafEvent_};

} // namespace

extern "C" {

void ZelSceneVideoItemFit_(const ZelSceneVideoItem *x, double w, double h, double dw, double dh, double *fw, double *fh)
{
    // Compares the aspect ratios by cross-multiplying, without a division: 3 * 1920 = 5760 is more
    // than 4 * 1080 = 4320, so this picture is wider.
    const bool wider = h * dw > w * dh;
    switch (x->fitMode) {
    case ZEL_SCENEVIDEO_Fill:
    case ZEL_SCENEVIDEO_Fit: {
        // Fill takes the height of a wider picture, fit its width.
        const bool byHeight = wider == (x->fitMode == ZEL_SCENEVIDEO_Fill);
        if (byHeight) {
            *fh = x->maxScaleSet != 0 ? std::min(h, x->maxScale * dh) : h;
            *fw = dw * *fh / dh;
        } else {
            *fw = x->maxScaleSet != 0 ? std::min(w, x->maxScale * dw) : w;
            *fh = dh * *fw / dw;
        }
        break;
    }
    case ZEL_SCENEVIDEO_WholeScale: {
        double s = std::min(w / dw, h / dh);
        if (x->maxScaleSet != 0) s = std::min(s, x->maxScale);
        // Rounds down to a whole factor but never below 1: 320 x 240 in 1000 x 700 allows 2.92 and
        // is drawn at 2. A picture larger than the item, or a maximum below 1, still gives 1.
        s = std::max(1.0, std::floor(s));
        *fw = dw * s;
        *fh = dh * s;
        break;
    }
    default:
        *fw = dw;
        *fh = dh;
        break;
    }
}

// The lower limit is 1 when the fitted picture lies inside the item; otherwise it is the zoom that
// shows the whole picture, as in 4 / 5.33 = 0.75 for a filled 4 x 3 item. A zoom that is not
// finite falls back to that limit, and 4 is the upper one.
double ZelSceneVideoItemClampZoom_(double zoom, double w, double h, double dw, double dh, double fw, double fh)
{
    double low = 1;
    if (!(fw <= w && fh <= h)) low = h * dw > w * dh ? w / fw : h / fh;
    if (!std::isfinite(zoom)) return low;
    if (zoom > 4) return 4;
    return zoom < low ? low : zoom;
}

ZelSceneVideoItem *ZelSceneVideoItemConstruct(ZelSceneVideoItem *x, ZelAllocator *allocator)
{
    // Zeroing first leaves the shape null, the border off and the maximum scale unset; only the
    // other defaults are written below.
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    if (ZelSceneItemConstruct_(&x->header, &kVideoOperations) == nullptr) return nullptr;
    x->fitMode = ZEL_SCENEVIDEO_Fill;
    x->background[0] = x->background[1] = x->background[2] = 32;
    x->backgroundAlpha = 255;
    x->borderColor[0] = x->borderColor[1] = x->borderColor[2] = 128;
    x->borderAlpha = 255;
    x->borderWidth = 0.02;
    x->x1 = x->y1 = 1;
    x->panX = x->panY = 0.5;
    x->overflowX = x->overflowY = 1.0;
    x->zoom = 1.0;
    x->allocator = allocator;
    // From here each failure releases what was built before it, in reverse order, so a null result
    // leaves nothing for the caller to destruct.
    if (ZelVideoBufferConstruct(&x->buffer, allocator) == nullptr) {
        ZelSceneItemDestruct_(&x->header);
        return nullptr;
    }
    if (ZelVideoFrameConstructDefault(&x->frame, allocator) == nullptr) {
        ZelVideoBufferDestruct(&x->buffer);
        ZelSceneItemDestruct_(&x->header);
        return nullptr;
    }
    x->texture = static_cast<ZelSceneTexture *>(ZelAllocatorAllocate(allocator, sizeof(ZelSceneTexture)));
    if (x->texture == nullptr) {
        ZelVideoFrameDestruct(&x->frame);
        ZelVideoBufferDestruct(&x->buffer);
        ZelSceneItemDestruct_(&x->header);
        return nullptr;
    }
    std::memset(static_cast<void *>(x->texture), 0, sizeof *x->texture);
    x->texture->format = GL_RGBA;
    ZelMap_ZelVoidPtr__ZelUintConstruct(&x->scenes, allocator);
    x->scenesAllocator = allocator;
    return x;
}

// Frees the texture's record without any GL call. The GL names are handed over when the last scene
// detaches, so the item has to be out of its scenes before this.
void ZelSceneVideoItemDestruct(ZelSceneVideoItem *x)
{
    ZelAllocatorDeallocate(x->allocator, x->texture, sizeof *x->texture);
    ZelMap_ZelVoidPtr__ZelUintDestruct(&x->scenes);
    ZelVideoFrameDestruct(&x->frame);
    ZelVideoBufferDestruct(&x->buffer);
    ZelSceneItemDestruct_(&x->header);
}

void ZelSceneVideoItemSetFitMode(ZelSceneVideoItem *x, ZelInt32 mode)
{
    VideoItemLock lock(x);
    x->fitMode = mode;
}
void ZelSceneVideoItemSetMirrored(ZelSceneVideoItem *x, ZelBool mirrored)
{
    VideoItemLock lock(x);
    x->mirrored = mirrored ? 1 : 0;
}
void ZelSceneVideoItemSetBackgroundColor(ZelSceneVideoItem *x, const ZelUint8 *rgb)
{
    VideoItemLock lock(x);
    std::memcpy(x->background, rgb, 3);
}
void ZelSceneVideoItemSetBackgroundAlpha(ZelSceneVideoItem *x, ZelUint8 alpha)
{
    VideoItemLock lock(x);
    x->backgroundAlpha = alpha;
}
void ZelSceneVideoItemSetBorder(ZelSceneVideoItem *x, ZelBool border)
{
    VideoItemLock lock(x);
    x->border = border ? 1 : 0;
}
void ZelSceneVideoItemSetBorderColor(ZelSceneVideoItem *x, const ZelUint8 *rgb)
{
    VideoItemLock lock(x);
    std::memcpy(x->borderColor, rgb, 3);
}
void ZelSceneVideoItemSetBorderWidth(ZelSceneVideoItem *x, double width)
{
    VideoItemLock lock(x);
    x->borderWidth = width;
}
void ZelSceneVideoItemSetRect(ZelSceneVideoItem *x, double x0, double y0, double x1, double y1, double z)
{
    VideoItemLock lock(x);
    x->x0 = x0, x->y0 = y0, x->x1 = x1, x->y1 = y1, x->z = z;
}
// Giving a scale also switches the limit on, so 0 is a limit and does not mean none.
void ZelSceneVideoItemSetMaxScale(ZelSceneVideoItem *x, double scale)
{
    VideoItemLock lock(x);
    x->maxScale = scale;
    x->maxScaleSet = 1;
}
void ZelSceneVideoItemSetPan(ZelSceneVideoItem *x, double panX, double panY)
{
    VideoItemLock lock(x);
    x->panX = std::clamp(panX, 0.0, 1.0);
    x->panY = std::clamp(panY, 0.0, 1.0);
}
// Moves the picture by a distance in item units. With an overflow of 2 from the last draw, a dx of
// 0.5 changes the pan by 0.25, which shifts the picture by 0.5. At the ends the pan stops.
void ZelSceneVideoItemPan(ZelSceneVideoItem *x, double dx, double dy)
{
    VideoItemLock lock(x);
    x->panX = std::clamp(x->panX + dx / x->overflowX, 0.0, 1.0);
    x->panY = std::clamp(x->panY + dy / x->overflowY, 0.0, 1.0);
}
// Not limited here, as the limits depend on the picture's size; the next draw clamps the product.
void ZelSceneVideoItemZoom(ZelSceneVideoItem *x, double factor)
{
    VideoItemLock lock(x);
    x->zoom *= factor;
}
ZelBool ZelSceneVideoItemAddFrame(ZelSceneVideoItem *x, const ZelVideoFrame *frame)
{
    bool drawn = false;
    {
        // The lock covers only the look at the scenes; the buffer calls below run without it.
        VideoItemLock lock(x);
        drawn = ZelMap_ZelVoidPtr__ZelUintBegin(&x->scenes) != ZelMap_ZelVoidPtr__ZelUintEnd(&x->scenes);
    }
    // Only a scene's draw takes frames out of the buffer. An item that no scene draws (a tile of
    // a renderer with no screen, one whose view is gone) keeps its newest frame alone: a queue of
    // older ones would only wait there to be dropped, and would keep the decoder's pictures in
    // use all that time.
    if (!drawn) ZelVideoBufferClear(&x->buffer);
    return ZelVideoBufferAddFrame(&x->buffer, frame);
}
ZelBool ZelSceneVideoItemSetBufferParameters(ZelSceneVideoItem *x, ZelInt64 minDelay, ZelInt64 maxDelay)
{
    return ZelVideoBufferSetDelays(&x->buffer, minDelay, maxDelay);
}
ZelBool ZelSceneVideoItemSetName(ZelSceneVideoItem *x, const char *name) { return ZelVideoBufferSetName(&x->buffer, name); }
ZelVideoBufferStats *ZelSceneVideoItemGetStatistics(ZelSceneVideoItem *x) { return ZelVideoBufferGetStats(&x->buffer); }
void ZelSceneVideoItemClear(ZelSceneVideoItem *x)
{
    ZelVideoBufferClear(&x->buffer);
    VideoItemLock lock(x);
    ZelVideoFrame empty;
    // If the empty frame cannot be made, the last picture stays in place, though the queued ones
    // are already gone.
    if (ZelVideoFrameConstructDefault(&empty, x->allocator) == nullptr) return;
    ZelMediaFrameSwap(&x->frame.base, &empty.base);
    ZelVideoFrameDestruct(&empty);
}

} // extern "C"
