// The capture capabilities of the device manager's cameras as public records, and the frame
// resizing that cameras, window shares and the sending streams use to bring a frame to the size
// and format they need. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_VIDEO_CAPABILITY_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_VIDEO_CAPABILITY_INTERNAL_H

#include "DeviceManager/ZelVideoCapturerCapability.h"
#include "TesmoClient/TesmoVideoCapability.h"
#include "Video/Common/ZelVideoFrame.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The capturer's size and ranges, each range's formats by their public names, in order. NULL,
   nothing held, when memory fails. */
TesmoVideoCapability *TesmoVideoCapabilityConstructFromCapturerCapability(TesmoVideoCapability *capability,
                                                                          const ZelVideoCapturerCapability *source,
                                                                          ZelAllocator *allocator);
/* One converted capability per capturer capability, appended in order; one that cannot be made
   is left out. True. */
ZelBool ZelVector_TesmoVideoCapabilityAppendFromCapturer(ZelVector_TesmoVideoCapability *capabilities,
                                                         const ZelVector_ZelVideoCapturerCapability *source,
                                                         ZelAllocator *allocator);

/* Where a resize takes its picture from and what it makes of it, for a converted picture of
   imageWidth by imageHeight turned by rotation degrees on screen. */
typedef struct TesmoVideoFrameResizePlan_ {
    ZelUint32 targetWidth, targetHeight; /* the asked size, turned when the picture shows turned */
    ZelBool crop;                        /* whether the picture is cropped before it is scaled */
    ZelUint32 cropWidth, cropHeight, cropLeft, cropTop;
    ZelUint32 outputWidth, outputHeight; /* each even */
} TesmoVideoFrameResizePlan_;

/* The plan: with preserve, the largest rectangle of the image's aspect inside the target (an odd
   image edge cropped to even); without, the image cropped, centred, to the target's aspect and
   scaled to it. False when the sizes leave nothing to make (a zero or odd-rounded-to-zero edge,
   or edges beyond what a frame can hold). */
ZelBool TesmoVideoFrameResizePlan_Make(TesmoVideoFrameResizePlan_ *plan, ZelUint32 imageWidth, ZelUint32 imageHeight,
                                       ZelUint32 width, ZelUint32 height, ZelUint rotation, ZelBool preserveAspect);

/* Brings the input to the format and to width by height: one conversion when the input is that
   size already (edges rounded down to even), else a conversion and then a crop and scale. On
   success out holds the new frame (its old content released); on failure a WARNING, false, and
   out unchanged. */
ZelBool TesmoVideoFrameResizeFrame(const ZelVideoFrame *input, ZelVideoFrame *out, ZelUint32 width, ZelUint32 height,
                                   const ZelMediaFormat *format, ZelBool preserveAspect, ZelAllocator *allocator);

#ifdef __cplusplus
}
#endif

#endif
