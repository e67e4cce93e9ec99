// Built-in images: the connector's tile image (640 x 360) and the local renderer's (2 x 2), and
// the video frame shown over one of them. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_IMAGE_H
#define TESMO_CLIENT_INTERNAL_TESMO_IMAGE_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"
#include "Video/Common/ZelVideoFrame.h"

/* width x height pixels of four bytes (R, G, B, A), rows without padding. The pixels are the
   library's and live as long as the process. */
typedef struct TesmoImage {
    ZelUint32 width;
    ZelUint32 height;
    const ZelUint8 *pixels;
} TesmoImage;

const TesmoImage *TesmoImageGetTile_(void);
const TesmoImage *TesmoImageGetLocalRenderer_(void);

/* An "RGBA" frame over the image's own pixels (nothing copied, nothing released): one plane of
   pitch width x 4. The frame's allocator is the one given. NULL when the frame cannot be made. */
ZelVideoFrame *TesmoVideoFrameConstructFromImage(ZelVideoFrame *frame, const TesmoImage *image, ZelAllocator *allocator);

#endif
