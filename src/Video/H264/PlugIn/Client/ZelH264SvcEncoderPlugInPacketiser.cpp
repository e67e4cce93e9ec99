#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInPacketiser.h"

#include "Os/ZelAssert.h"

#define FILE_ "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInPacketiser"

namespace {

void ClearPending(ZelH264SvcPacketiser *x)
{
    ZelVector_ZelDataBufferClear(&x->pending);
    x->pendingSize = 0;
}

// The leading units (PACSI in an SVC frame; the parameter sets and SEIs on the first packet of an
// intra frame), then the held back units, then prefix and slice when there are; sent as one
// packet of the flags.
bool SendPacket(ZelH264SvcPacketiser *x, const ZelDataBuffer *prefix, const ZelDataBuffer *slice,
                const ZelH264SvcPayloadFlags *flags)
{
    ZelVector_ZelDataBuffer nals;
    ZelVector_ZelDataBufferConstruct(&nals, x->allocator);
    const bool withLeading = x->isIntra && !x->layerSent && x->leading != nullptr;
    const ZelDataBuffer *first = !ZelVectorEmpty(ZelDataBuffer)(&x->pending) ? x->pending.begin
                                 : prefix != nullptr                          ? prefix
                                                                              : slice;
    bool ok;
    if (x->svc) {
        ZelH264SvcLeadingInfo info = x->frame;
        info.svc = true;
        info.firstPacketOfFrame = !x->layerSent;
        info.firstOfLayer = !x->layerSent;
        info.lastOfLayer = flags->lastOfLayer;
        ok = ZelH264SvcEncoderPlugInAddLeadingNals_(&nals, first, &info, withLeading ? x->leading : nullptr, nullptr,
                                                    x->allocator) != 0;
    } else {
        ok = !withLeading || ZelH264SvcEncoderPlugInAddLeadingNals_(&nals, first, &x->frame, x->leading, nullptr,
                                                                    x->allocator) != 0;
    }
    const ZelSizeT leadingCount = ZelVectorSize(ZelDataBuffer)(&nals);
    ok = ok && ZelVector_ZelDataBufferReserve(&nals, leadingCount + ZelVectorSize(ZelDataBuffer)(&x->pending) + 2);
    if (ok) {
        for (const ZelDataBuffer *n = x->pending.begin; n != x->pending.end; ++n)
            ZelVector_ZelDataBufferPushBack(&nals, n); // reserved: cannot fail
        if (prefix != nullptr) ZelVector_ZelDataBufferPushBack(&nals, prefix);
        if (slice != nullptr) ZelVector_ZelDataBufferPushBack(&nals, slice);
        ok = ZelH264SvcEncoderPlugInSendNals_(&nals, ZelUint32(leadingCount), x->mode, x->maxPayloadSize, flags,
                                              x->sink, x->context, &x->sentBytes, x->allocator) != 0;
    }
    ZelVector_ZelDataBufferDestruct(&nals);
    x->layerSent = true;
    ClearPending(x);
    return ok;
}

ZelBool AddSlice(ZelH264SvcPacketiser *x, const ZelDataBuffer *prefix, const ZelDataBuffer *slice, ZelBool last,
                 ZelUint32 threadsCompleted)
{
    ZEL_ASSERT_TEXT(threadsCompleted <= x->numThreads, "threadsCompleted <= numThreads",
                    "ZelH264SvcPacketiserAddSlice", FILE_);
    const bool lastPacket = threadsCompleted == x->numThreads;
    const bool intraStart = x->isIntra && !x->layerSent;
    const ZelUint32 unitsPerSlice = prefix != nullptr ? 2 : 1;
    if (x->aggregation && x->mode != 0) {
        const ZelUint32 budget =
            ZelH264SvcEncoderPlugInSliceBudget_(x->maxPayloadSize, intraStart ? ZelH264SvcPacketiserIntraExtraOverhead(x) : 0);
        const ZelUint32 size = ZelDataBufferGetLength(slice);
        const ZelUint32 prefixSize = prefix != nullptr ? ZelDataBufferGetLength(prefix) + 2 : 0;
        if (!ZelVectorEmpty(ZelDataBuffer)(&x->pending) && (!last || budget < x->pendingSize + prefixSize + size + 2)) {
            const ZelH264SvcPayloadFlags flags{false, x->isIntra, intraStart, false};
            if (!SendPacket(x, nullptr, nullptr, &flags)) return false;
        }
        if (last && !lastPacket) {
            ZEL_ASSERT_TEXT(ZelVectorSize(ZelDataBuffer)(&x->pending) < x->numThreads * unitsPerSlice,
                            "pending < numThreads * unitsPerSlice", "ZelH264SvcPacketiserAddSlice", FILE_);
            if (prefix != nullptr) ZelVector_ZelDataBufferPushBack(&x->pending, prefix); // reserved at the start
            ZelVector_ZelDataBufferPushBack(&x->pending, slice);
            x->pendingSize += prefixSize + size + 2;
            return true;
        }
    }
    const ZelH264SvcPayloadFlags flags{lastPacket, x->isIntra, x->isIntra && !x->layerSent, lastPacket};
    return SendPacket(x, prefix, slice, &flags);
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
    x->svc = false;
    x->frame = ZelH264SvcLeadingInfo{};
    x->frame.isIntra = isIntra;
    x->frame.firstPacketOfFrame = true;
    return true;
}

ZelBool ZelH264SvcPacketiserStartSvcFrame(ZelH264SvcPacketiser *x, ZelInt32 mode, ZelBool aggregation,
                                          ZelUint32 maxPayloadSize, ZelUint32 numThreads,
                                          const ZelH264SvcLeadingInfo *frame, const ZelVector_ZelDataBuffer *leading)
{
    ZelH264SvcLeadingInfo info = *frame;
    info.svc = true;
    info.firstPacketOfFrame = true;
    ZEL_ASSERT_TEXT(!x->tl0Known || ZelH264SvcEncoderPlugInTl0Follows_(&info, x->lastTl0),
                    "tl0PicIdx follows lastTl0", "ZelH264SvcPacketiserStartSvcFrame", FILE_);
    ClearPending(x);
    // a prefix NAL unit held back with each thread's last slice
    if (!ZelVector_ZelDataBufferReserve(&x->pending, 2 * numThreads)) return false;
    if (!ZelH264SvcPacketiserStartFrame(x, mode, aggregation, maxPayloadSize, numThreads, info.isIntra, leading))
        return false;
    x->svc = true;
    x->frame = info;
    x->tl0Known = true;
    x->lastTl0 = info.tl0PicIdx;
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
    return AddSlice(x, nullptr, slice, last, threadsCompleted);
}

ZelBool ZelH264SvcPacketiserAddSvcSlice(ZelH264SvcPacketiser *x, const ZelDataBuffer *prefix, const ZelDataBuffer *slice,
                                        ZelBool last, ZelUint32 threadsCompleted)
{
    return AddSlice(x, prefix, slice, last, threadsCompleted);
}

ZelBool ZelH264SvcPacketiserIsIdle(const ZelH264SvcPacketiser *x) { return ZelVectorEmpty(ZelDataBuffer)(&x->pending); }

} // extern "C"
