// The frame pool: video frames over pixel buffers that come back to the pool when the frame's
// last handle goes, for a source that delivers one picture after another at the same size (a
// camera) and would otherwise take and free a whole picture's memory for each. Each frame is
// built as ZelVideoFrameConstructFromBufferWithFormat builds it (its own record and property
// set), its pixels copied in; only the buffer is reused. The pool keeps at most `keep` free
// buffers; a frame asked for while all of them are out takes a new buffer, freed when it comes
// back to a full pool. Buffers of another size than the one asked for last are freed as they
// come back. Frames may outlive the pool's owner: the pool's record goes with the last of them.
// Any thread may build frames and let them go.
#ifndef ZEL_VIDEO_COMMON_VIDEO_FRAME_POOL_H
#define ZEL_VIDEO_COMMON_VIDEO_FRAME_POOL_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelMediaFormat.h"
#include "Utils/ZelTypes.h"
#include "Video/Common/ZelVideoFrame.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelVideoFramePoolState ZelVideoFramePoolState;

typedef struct ZelVideoFramePool {
    ZelVideoFramePoolState *state; /* shared with the frames that are out */
} ZelVideoFramePool;

/* keep: the free buffers kept (at least 1). NULL, nothing held, when memory fails. */
ZelVideoFramePool *ZelVideoFramePoolConstruct(ZelVideoFramePool *pool, ZelUint32 keep, ZelAllocator *allocator);
/* Frees the free buffers; the ones still out are freed as their frames go. */
void ZelVideoFramePoolDestruct(ZelVideoFramePool *pool);

/* A frame of the format laid out without margins over a pooled buffer of pixelsSize bytes into
   which pixels (pixelsSize bytes) are copied; properties as ZelVideoFrameConstruct takes them.
   NULL, nothing held and the pool as it was, on failure (memory, a layout the size cannot
   hold). */
ZelVideoFrame *ZelVideoFramePoolConstructFrame(ZelVideoFramePool *pool, ZelVideoFrame *frame, const ZelMediaFormat *format,
                                               ZelUint32 width, ZelUint32 height, const void *pixels, ZelSizeT pixelsSize,
                                               const ZelProperties *properties);

/* The free buffers held now, and the buffers taken from the allocator so far (for tests and
   statistics). */
ZelUint32 ZelVideoFramePoolGetFreeCount(const ZelVideoFramePool *pool);
ZelUint32 ZelVideoFramePoolGetAllocationCount(const ZelVideoFramePool *pool);

#ifdef __cplusplus
}
#endif

#endif
