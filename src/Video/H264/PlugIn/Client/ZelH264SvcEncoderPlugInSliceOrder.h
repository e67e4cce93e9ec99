// Slice order of the H.264 SVC encoder plug-in. The encoder's slice threads write the slices of a
// spatial layer in parallel and hand them over in whatever order they finish. Unless arbitrary
// slice order is allowed for the layer, packetisation must see them in slice-thread order, each
// thread's slices in the order that thread produced them. The orderer passes the slices of the
// active thread on at once and caches those of later threads (a new reference on the slice's
// buffer, in the per-thread data of the encoder plug-in base) until every earlier thread has
// delivered its last slice; no slice waits longer than that.
//
// Locks: called under the plug-in mutex of the base, which guards the order and the thread data.
#ifndef ZEL_VIDEO_H264_PLUGIN_CLIENT_H264_SVC_ENCODER_PLUG_IN_SLICE_ORDER_H
#define ZEL_VIDEO_H264_PLUGIN_CLIENT_H264_SVC_ENCODER_PLUG_IN_SLICE_ORDER_H

#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"

extern "C" {

#define ZEL_H264SVC_MAX_SPATIAL_LAYERS 6

/* Receives one slice in order; `last` is set on the last slice of its thread. */
typedef void (*ZelH264SvcSliceSink)(void *context, const ZelDataBuffer *slice, ZelUint32 sLyr, ZelBool last);

typedef struct ZelH264SvcSliceOrder {
    ZelUint32 activeNonAsoThread; /* the thread whose slices may pass now */
    ZelUint32 threadsCompleted[ZEL_H264SVC_MAX_SPATIAL_LAYERS]; /* threads of that layer that gave their last slice */
} ZelH264SvcSliceOrder;

/* Starts a frame: no thread completed, thread 0 active. */
void ZelH264SvcSliceOrderReset(ZelH264SvcSliceOrder *order);

/* Hands `slice` of `thread` (below numThreads, which threads holds data for) of spatial layer sLyr
   on to sink in order, or caches it. The count of completed threads of the layer is raised before
   sink sees a last slice. False only when a slice that had to wait could not be cached: nothing
   is changed then. */
ZelBool ZelH264SvcSliceOrderAdd(ZelH264SvcSliceOrder *order, ZelVector_ZelVideoEncoderPlugInNonAsoThreadData *threads,
                                ZelUint32 thread, ZelUint32 numThreads, ZelBool aso, const ZelDataBuffer *slice,
                                ZelUint32 sLyr, ZelBool last, ZelH264SvcSliceSink sink, void *context);

} // extern "C"

#endif
