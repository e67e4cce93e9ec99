/*
 * Keeps a digital pan, tilt and zoom model and cuts captured frames to the window it describes.
 * Commands and clock updates both change the three axes under the model's lock: a Go command sets
 * just a wished speed, and the position moves in later updates, while Nudge and Set move it at
 * once. Normalising a frame reads the positions through the crop rectangle but does not advance
 * them, so motion needs regular update calls. The model has to be constructed before any of this,
 * as every access takes its lock.
 */
#include "TesmoClient/Internal/TesmoLocalCameraControlInternal.h"

#include <cmath>

#include "TesmoClient/Internal/TesmoVideoCapabilityInternal.h"
#include "Utils/ZelString.h"

namespace {

void AxisConstruct(TesmoDigitalPtzAxis *axis)
{
    axis->minimum = 0.0;
    axis->maximum = 1.0;
    axis->position = 0.0;
    axis->velocity = 0.0;
    axis->targetSpeed = 0.0;
}

double Clamp(const TesmoDigitalPtzAxis *axis, double v)
{
    if (v < axis->minimum) return axis->minimum;
    if (v > axis->maximum) return axis->maximum;
    return v;
}

// Names match exactly, so "Pan" finds no axis; NULL tells the caller to skip the command.
TesmoDigitalPtzAxis *AxisNamed(TesmoDigitalPtz *ptz, const ZelString *name)
{
    if (ZelStringCompareCStr(name, "pan") == 0) return &ptz->pan;
    if (ZelStringCompareCStr(name, "tilt") == 0) return &ptz->tilt;
    if (ZelStringCompareCStr(name, "zoom") == 0) return &ptz->zoom;
    return nullptr;
}

// Speed eases towards a third of the asked speed at 4/3 positions per second squared; an edge
// stops the motion.
void AxisStep(TesmoDigitalPtzAxis *axis, double dt)
{
    const double goal = axis->targetSpeed / 3.0;
    const double change = 4.0 / 3.0 * dt;
    // The speed is held at the goal once a step would pass it, so it cannot swing around it. From
    // rest with a target speed of 3, the goal is 1; a step of 0.75 s changes the speed by 1 and,
    // as the new speed applies to the whole step, moves the position by 0.75.
    if (axis->velocity >= goal) {
        axis->velocity -= change;
        if (axis->velocity < goal) axis->velocity = goal;
    } else {
        axis->velocity += change;
        if (axis->velocity > goal) axis->velocity = goal;
    }
    axis->position += axis->velocity * dt;
    // The negated comparison is also true for a position that is not a number, which then falls
    // back to the minimum.
    if (!(axis->position >= axis->minimum) || axis->position > axis->maximum) {
        axis->position = axis->position > axis->maximum ? axis->maximum : axis->minimum;
        axis->velocity = 0.0;
        axis->targetSpeed = 0.0;
    }
}

// A view's hold on the frame whose samples it shows.
struct ViewHold {
    ZelVideoFrame frame;
    // Kept here because the release callback is handed nothing but the data pointer, and needs the
    // allocator to free the hold.
    ZelAllocator *allocator;
};

void ReleaseViewHold(void *, ZelUint32, void *data)
{
    ViewHold *hold = static_cast<ViewHold *>(data);
    ZelVideoFrameDestruct(&hold->frame);
    ZelAllocatorDeallocate(hold->allocator, hold, sizeof *hold);
}

// A frame of its own geometry over the samples of another, which it keeps alive.
ZelBool SharedView(const ZelVideoFrame *frame, ZelVideoFrame *view, ZelAllocator *allocator)
{
    ViewHold *hold = static_cast<ViewHold *>(ZelAllocatorAllocate(allocator, sizeof(ViewHold)));
    if (!hold) return false;
    hold->allocator = allocator;
    if (!ZelVideoFrameConstructCopy(&hold->frame, frame)) {
        ZelAllocatorDeallocate(allocator, hold, sizeof *hold);
        return false;
    }
    ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
    if (!ZelVideoFrameConstructFromBuffer(view, &impl->base.format, impl->base.data, impl->base.size, hold, ReleaseViewHold,
                                          impl->width, impl->height, impl->planes, impl->numPlanes,
                                          &impl->base.properties, allocator)) {
        // No view exists to run the callback later, so the hold and its frame copy are released by
        // hand.
        ReleaseViewHold(nullptr, 0, hold);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

// Yields NULL when the lock cannot be made; such a model must be neither used nor destructed.
TesmoDigitalPtz *TesmoDigitalPtzConstruct(TesmoDigitalPtz *ptz)
{
    AxisConstruct(&ptz->pan);
    AxisConstruct(&ptz->tilt);
    AxisConstruct(&ptz->zoom);
    ptz->lastUpdate = ZelTimeGetCurrentMonotonicTime();
    if (!ZelMutexConstruct(&ptz->lock, ZEL_MUTEX_TYPE_DEFAULT)) return nullptr;
    return ptz;
}

void TesmoDigitalPtzDestruct(TesmoDigitalPtz *ptz) { ZelMutexDestruct(&ptz->lock); }

void TesmoDigitalPtzProcessCommands(TesmoDigitalPtz *ptz, const ZelVector_ZelFeccCommand *commands)
{
    ZelMutexLock(&ptz->lock);
    const ZelSizeT n = ZelVector_ZelFeccCommandSize(commands);
    for (ZelSizeT i = 0; i < n; ++i) {
        const ZelFeccCommand *c = ZelVector_ZelFeccCommandAt(commands, i);
        TesmoDigitalPtzAxis *axis = AxisNamed(ptz, &c->axis);
        if (!axis) continue;
        switch (c->type) {
            case ZEL_FECCCOMMANDTYPE_Go:
                // A remote peer's speed is only a wish: nothing it sends may make the position
                // leave the frame or stop being a number.
                if (!std::isfinite(c->u.velocity)) break;
                // The cut bounds both directions alike. The speed reached is a third of this
                // value, approached step by step in AxisStep.
                axis->targetSpeed = std::fmax(-TESMO_DIGITALPTZ_MAX_SPEED, std::fmin(TESMO_DIGITALPTZ_MAX_SPEED, c->u.velocity));
                break;
            case ZEL_FECCCOMMANDTYPE_Stop:
                // The velocity stays, so the axis glides to rest over the next updates instead of
                // halting at once.
                axis->targetSpeed = 0.0;
                break;
            case ZEL_FECCCOMMANDTYPE_Nudge:
                axis->position = Clamp(axis, axis->position + c->u.nudges * 0.1);
                // Motion under way is cancelled, or the next update would carry the axis away from
                // the place just chosen.
                axis->velocity = 0.0;
                axis->targetSpeed = 0.0;
                break;
            case ZEL_FECCCOMMANDTYPE_Set:
                if (!std::isfinite(c->u.value)) break;
                axis->position = Clamp(axis, c->u.value);
                axis->velocity = 0.0;
                axis->targetSpeed = 0.0;
                break;
            default:
                break;
        }
    }
    ZelMutexUnlock(&ptz->lock);
}

void TesmoDigitalPtzUpdateAt_(TesmoDigitalPtz *ptz, ZelTime now)
{
    ZelMutexLock(&ptz->lock);
    // Times are in nanoseconds, the step in seconds. A time not later than the last update gives a
    // step of 0, so the positions stay and lastUpdate never runs backwards.
    const double dt = now > ptz->lastUpdate ? double(now - ptz->lastUpdate) / 1e9 : 0.0;
    AxisStep(&ptz->pan, dt);
    AxisStep(&ptz->tilt, dt);
    AxisStep(&ptz->zoom, dt);
    if (now > ptz->lastUpdate) ptz->lastUpdate = now;
    ZelMutexUnlock(&ptz->lock);
}

void TesmoDigitalPtzUpdate(TesmoDigitalPtz *ptz) { TesmoDigitalPtzUpdateAt_(ptz, ZelTimeGetCurrentMonotonicTime()); }

void TesmoDigitalPtzGetPositions_(TesmoDigitalPtz *ptz, double *pan, double *tilt, double *zoom)
{
    // One lock spans the three reads, so they belong to the same moment.
    ZelMutexLock(&ptz->lock);
    *pan = ptz->pan.position;
    *tilt = ptz->tilt.position;
    *zoom = ptz->zoom.position;
    ZelMutexUnlock(&ptz->lock);
}

ZelBool TesmoDigitalPtzGetCropRect(TesmoDigitalPtz *ptz, ZelUint32 width, ZelUint32 height, ZelRect *rect)
{
    double pan, tilt, zoom;
    TesmoDigitalPtzGetPositions_(ptz, &pan, &tilt, &zoom);
    // Working in halves and doubling keeps every edge of the window even, which suits chroma
    // sampled at half size. For 1280x720 with all positions at 0.5, the scale is 0.625 and the
    // halves 400 and 225; left is 2 * 120 = 240 and top 2 * 67 = 134, giving 240,134 to 1040,584.
    const ZelUint32 halfW = width / 2, halfH = height / 2;
    const double scale = 1.0 - 0.75 * zoom;
    const ZelUint32 hw = ZelUint32(double(halfW) * scale), hh = ZelUint32(double(halfH) * scale);
    const ZelInt left = ZelInt(2 * ZelUint32(double(halfW - hw) * pan));
    // Tilt runs upwards while rows count downwards, hence 1 - tilt: tilt 1 puts the window at the
    // top.
    const ZelInt top = ZelInt(2 * ZelUint32((1.0 - tilt) * double(halfH - hh)));
    rect->left = left;
    rect->top = top;
    rect->right = left + ZelInt(2 * hw);
    rect->bottom = top + ZelInt(2 * hh);
    // True when the window is smaller than the picture. An odd width or height gives true even at
    // zoom 0, since the window is rounded down to even.
    return 2 * hw != width || 2 * hh != height;
}

ZelBool TesmoLocalCameraNormalizeFrameWith_(const ZelVideoFrame *frame, ZelUint32 aspectWidth, ZelUint32 aspectHeight,
                                            TesmoDigitalPtz *ptz, ZelVideoFrame *out, ZelAllocator *allocator)
{
    ZelVideoFrame copy;
    // The rotation is set on this copy, so the caller's frame keeps its own.
    if (!ZelVideoFrameConstructCopy(&copy, frame)) return false;
    ZelBool ok = ZelVideoFrameSetRotation(&copy, ZelVideoFrameGetRotationRelativeToApp(&copy));
    if (ok) {
        const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(&copy);
        ZelRect r = {0, 0, ZelInt(impl->width), ZelInt(impl->height)};
        ZelRectFitAspect(&r, aspectWidth, aspectHeight, true);
        // Rounded down to even: a 642x362 frame at 16:9 fits 642x361 and is sent as 642x360.
        ZelUint32 targetWidth = ZelUint32(r.right - r.left) & ~1u;
        ZelUint32 targetHeight = ZelUint32(r.bottom - r.top) & ~1u;
        ZelRect crop;
        ZelVideoFrame view;
        ZelBool haveView = false;
        if (TesmoDigitalPtzGetCropRect(ptz, targetWidth, targetHeight, &crop)) {
            // The window lies in the aspect-cropped picture, which is centred in the frame; it
            // is cut from a view of its own so that the caller's frame stays whole.
            haveView = SharedView(&copy, &view, allocator);
            // The two offsets add up: 640x480 at 16:9 leaves 60 rows above the fitted part, and at
            // zoom 0.5 and tilt 0 the 224-row window starts 136 rows into it, so the cut begins at
            // row 196.
            ok = haveView && ZelVideoFrameCrop(&view, ZelUint32(crop.right - crop.left), ZelUint32(crop.bottom - crop.top),
                                               ZelUint32(r.left + crop.left), ZelUint32(r.top + crop.top));
            targetWidth = ZelUint32(crop.right - crop.left);
            targetHeight = ZelUint32(crop.bottom - crop.top);
        }
        if (ok) {
            ZelMediaFormat i420;
            ZelMediaFormatConstructFromString(&i420, "I420");
            // Without a window the whole copy goes in, and the resize itself makes the centred cut
            // to the target's shape.
            ok = TesmoVideoFrameResizeFrame(haveView ? &view : &copy, out, targetWidth, targetHeight, &i420, false,
                                            allocator);
        }
        // Tied to haveView and not to ok, as a view whose crop failed still holds its frame and
        // must be destructed.
        if (haveView) ZelVideoFrameDestruct(&view);
    }
    ZelVideoFrameDestruct(&copy);
    return ok;
}

}  // extern "C"
