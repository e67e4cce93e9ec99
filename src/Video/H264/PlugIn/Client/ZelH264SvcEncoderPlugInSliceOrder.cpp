/*
 * Puts the slices of parallel threads in thread order with one cursor, activeNonAsoThread, and a
 * slice cache per thread. A slice goes straight to the sink when aso is set or its thread is at
 * the cursor; one from a thread ahead of the cursor is cached. A last slice at the cursor moves it
 * on and drains the caches it then reaches. The cursor returns to 0 by itself after the final
 * thread, but threadsCompleted is zeroed only by the reset, which therefore has to come before
 * each frame.
 */
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInSliceOrder.h"

#include "Os/ZelAssert.h"

#define FILE_ "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInSliceOrder"

namespace {

void Deliver(ZelH264SvcSliceOrder *order, const ZelDataBuffer *slice, ZelUint32 sLyr, ZelBool last,
             ZelH264SvcSliceSink sink, void *context)
{
    if (last) ++order->threadsCompleted[sLyr];
    sink(context, slice, sLyr, last);
}

} // namespace

extern "C" {

void ZelH264SvcSliceOrderReset(ZelH264SvcSliceOrder *order) { *order = ZelH264SvcSliceOrder{}; }

ZelBool ZelH264SvcSliceOrderAdd(ZelH264SvcSliceOrder *order, ZelVector_ZelVideoEncoderPlugInNonAsoThreadData *threads,
                                ZelUint32 thread, ZelUint32 numThreads, ZelBool aso, const ZelDataBuffer *slice,
                                ZelUint32 sLyr, ZelBool last, ZelH264SvcSliceSink sink, void *context)
{
    ZEL_ASSERT_TEXT(thread < numThreads, "id < numThreads", "ZelH264SvcSliceOrderAdd", FILE_);
    ZEL_ASSERT_TEXT(sLyr < ZEL_H264SVC_MAX_SPATIAL_LAYERS, "sLyr < ZEL_H264SVC_MAX_SPATIAL_LAYERS",
                    "ZelH264SvcSliceOrderAdd", FILE_);
    // The cursor and the caches stay untouched here, so a following layer in fixed order still
    // starts at thread 0.
    if (aso) {
        Deliver(order, slice, sLyr, last, sink, context);
        return true;
    }
    // With one thread the vector is never read: thread 0 is never ahead of the cursor, and the
    // call returns before the drain.
    ZEL_ASSERT_TEXT(numThreads == 1 || ZelVectorSize(ZelVideoEncoderPlugInNonAsoThreadData)(threads) >= numThreads,
                    "numThreads == 1 || threads for every thread", "ZelH264SvcSliceOrderAdd", FILE_);
    ZEL_ASSERT_TEXT(thread >= order->activeNonAsoThread, "id >= basePlugIn->activeNonAsoThread",
                    "ZelH264SvcSliceOrderAdd", FILE_);
    if (thread > order->activeNonAsoThread) {
        ZelVideoEncoderPlugInNonAsoThreadData *data = ZelVectorAt(ZelVideoEncoderPlugInNonAsoThreadData)(threads, thread);
        ZelVideoEncoderPlugInNonAsoSliceData cached{};
        cached.buffer = *slice; // the vector's copy takes its own reference
        cached.length = ZelDataBufferGetLength(slice);
        cached.codecValue = sLyr;
        cached.codecFlag = last ? 1 : 0;
        if (!ZelVector_ZelVideoEncoderPlugInNonAsoSliceDataPushBack(&data->slices, &cached)) return false;
        // Set only once the slice is stored; otherwise the drain could step past this thread
        // without its last slice.
        data->flag = last ? 1 : 0;
        return true;
    }
    Deliver(order, slice, sLyr, last, sink, context);
    if (!last || numThreads == 1) return true;
    ++order->activeNonAsoThread;
    // If threads 2 and 1 of three finished first, thread 0's last slice brings the cursor to 1;
    // the loop drains thread 1, then 2, and ends at 3.
    while (order->activeNonAsoThread < numThreads) {
        ZelVideoEncoderPlugInNonAsoThreadData *data =
            ZelVectorAt(ZelVideoEncoderPlugInNonAsoThreadData)(threads, order->activeNonAsoThread);
        for (ZelVideoEncoderPlugInNonAsoSliceData *s = data->slices.begin; s != data->slices.end; ++s) {
            ZEL_ASSERT_TEXT(s->codecValue == sLyr, "sliceData->sLyr == sLyr", "ZelH264SvcSliceOrderAdd", FILE_);
            Deliver(order, &s->buffer, s->codecValue, s->codecFlag != 0, sink, context);
        }
        // Slices left here would be delivered again when the cursor next reaches this thread.
        ZelVector_ZelVideoEncoderPlugInNonAsoSliceDataClear(&data->slices);
        // This thread is still producing: the cursor rests on it and its further slices skip the
        // cache.
        if (!data->flag) return true;
        data->flag = 0;
        ++order->activeNonAsoThread;
        ZEL_ASSERT_TEXT(order->activeNonAsoThread == order->threadsCompleted[sLyr],
                        "basePlugIn->activeNonAsoThread == basePlugIn->threadsCompleted[sLyr]",
                        "ZelH264SvcSliceOrderAdd", FILE_);
    }
    order->activeNonAsoThread = 0;
    return true;
}

} // extern "C"
