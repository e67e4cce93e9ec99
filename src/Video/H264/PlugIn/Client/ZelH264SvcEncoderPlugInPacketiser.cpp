#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInPacketiser.h"

#include "Os/ZelAssert.h"

#define FILE_ "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInPacketiser"

namespace {

void ClearPending(ZelH264SvcPacketiser *x)
{
    ZelVector_ZelDataBufferClear(&x->pending);
    x->pendingSize = 0;
}

// The leading units (on the first packet of an intra frame), then the held back slices, then
// slice when there is one; sent as one packet of the flags.
bool SendPacket(ZelH264SvcPacketiser *x, const ZelDataBuffer *slice, const ZelH264SvcPayloadFlags *flags)
{
    ZelVector_ZelDataBuffer nals;
    ZelVector_ZelDataBufferConstruct(&nals, x->allocator);
    const bool withLeading = x->isIntra && !x->layerSent && x->leading != nullptr;
    const ZelSizeT leadingCount = withLeading ? ZelVectorSize(ZelDataBuffer)(x->leading) : 0;
    bool ok = ZelVector_ZelDataBufferReserve(&nals, leadingCount + ZelVectorSize(ZelDataBuffer)(&x->pending) + 1);
    if (ok) {
        if (withLeading)
            for (const ZelDataBuffer *n = x->leading->begin; n != x->leading->end; ++n)
                ZelVector_ZelDataBufferPushBack(&nals, n); // reserved: cannot fail
        for (const ZelDataBuffer *n = x->pending.begin; n != x->pending.end; ++n)
            ZelVector_ZelDataBufferPushBack(&nals, n);
        if (slice != nullptr) ZelVector_ZelDataBufferPushBack(&nals, slice);
        ok = ZelH264SvcEncoderPlugInSendNals_(&nals, ZelUint32(leadingCount), x->mode, x->maxPayloadSize, flags,
                                              x->sink, x->context, &x->sentBytes, x->allocator) != 0;
    }
    ZelVector_ZelDataBufferDestruct(&nals);
    x->layerSent = true;
    ClearPending(x);
    return ok;
}

} // namespace

extern "C" {

void ZelH264SvcPacketiserConstruct(ZelH264SvcPacketiser *x, ZelH264SvcPayloadSink sink, void *context,
                                   ZelAllocator *allocator)
{
    *x = ZelH264SvcPacketiser{};
    x->allocator = allocator;
    x->sink = sink;
    x->context = context;
    x->mode = 0;
    x->maxPayloadSize = 1200;
    ZelVector_ZelDataBufferConstruct(&x->pending, allocator);
}

void ZelH264SvcPacketiserDestruct(ZelH264SvcPacketiser *x) { ZelVector_ZelDataBufferDestruct(&x->pending); }

ZelBool ZelH264SvcPacketiserStartFrame(ZelH264SvcPacketiser *x, ZelInt32 mode, ZelBool aggregation,
                                       ZelUint32 maxPayloadSize, ZelUint32 numThreads, ZelBool isIntra,
                                       const ZelVector_ZelDataBuffer *leading)
{
    ClearPending(x);
    if (!ZelVector_ZelDataBufferReserve(&x->pending, numThreads)) return false;
    x->mode = mode;
    x->aggregation = aggregation;
    x->maxPayloadSize = maxPayloadSize;
    x->numThreads = numThreads;
    x->isIntra = isIntra;
    x->leading = leading;
    x->layerSent = false;
    x->sentBytes = 0;
    return true;
}

ZelUint32 ZelH264SvcPacketiserIntraExtraOverhead(const ZelH264SvcPacketiser *x)
{
    if (x->mode == 0 || x->leading == nullptr) return 0;
    ZelUint32 size = 0;
    for (const ZelDataBuffer *n = x->leading->begin; n != x->leading->end; ++n) size += 2 + ZelDataBufferGetLength(n);
    return size;
}

ZelBool ZelH264SvcPacketiserAddSlice(ZelH264SvcPacketiser *x, const ZelDataBuffer *slice, ZelBool last,
                                     ZelUint32 threadsCompleted)
{
    ZEL_ASSERT_TEXT(threadsCompleted <= x->numThreads, "threadsCompleted <= numThreads",
                    "ZelH264SvcPacketiserAddSlice", FILE_);
    const bool lastPacket = threadsCompleted == x->numThreads;
    const bool intraStart = x->isIntra && !x->layerSent;
    if (x->aggregation && x->mode != 0) {
        const ZelUint32 budget =
            ZelH264SvcEncoderPlugInSliceBudget_(x->maxPayloadSize, intraStart ? ZelH264SvcPacketiserIntraExtraOverhead(x) : 0);
        const ZelUint32 size = ZelDataBufferGetLength(slice);
        if (!ZelVectorEmpty(ZelDataBuffer)(&x->pending) && (!last || budget < x->pendingSize + size + 2)) {
            const ZelH264SvcPayloadFlags flags{false, x->isIntra, intraStart, false};
            if (!SendPacket(x, nullptr, &flags)) return false;
        }
        if (last && !lastPacket) {
            ZEL_ASSERT_TEXT(ZelVectorSize(ZelDataBuffer)(&x->pending) < x->numThreads, "pending < numThreads",
                            "ZelH264SvcPacketiserAddSlice", FILE_);
            ZelVector_ZelDataBufferPushBack(&x->pending, slice); // reserved at the frame's start
            x->pendingSize += size + 2;
            return true;
        }
    }
    const ZelH264SvcPayloadFlags flags{lastPacket, x->isIntra, x->isIntra && !x->layerSent, lastPacket};
    return SendPacket(x, slice, &flags);
}

ZelBool ZelH264SvcPacketiserIsIdle(const ZelH264SvcPacketiser *x) { return ZelVectorEmpty(ZelDataBuffer)(&x->pending); }

} // extern "C"
