#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInPayload.h"

#include "Video/H264/Payload/ZelH264Rtp.h"

namespace {

// One payload of the NAL units [first, last): alone, or joined into a STAP-A.
bool SendRange(const ZelDataBuffer *first, const ZelDataBuffer *last, const ZelH264SvcPayloadFlags *flags,
               ZelH264SvcPayloadSink sink, void *context, ZelUint32 *sentBytes, ZelAllocator *allocator)
{
    if (last - first == 1) {
        *sentBytes += sink(context, first, flags);
        return true;
    }
    ZelVector_ZelDataBuffer view{}; // borrows the units: its storage is never grown or freed here
    view.begin = const_cast<ZelDataBuffer *>(first);
    view.end = const_cast<ZelDataBuffer *>(last);
    ZelDataBuffer stap;
    ZelDataBufferConstruct(&stap, 0, allocator); // no storage: cannot fail
    if (!ZelH264RtpPacketBuildStapA(&view, &stap, allocator)) {
        ZelDataBufferDestruct(&stap);
        return false;
    }
    *sentBytes += sink(context, &stap, flags);
    ZelDataBufferDestruct(&stap);
    return true;
}

ZelUint32 StapSize(const ZelDataBuffer *first, const ZelDataBuffer *last)
{
    ZelUint32 size = 1;
    for (const ZelDataBuffer *n = first; n != last; ++n) size += 2 + ZelDataBufferGetLength(n);
    return size;
}

} // namespace

extern "C" {

ZelUint32 ZelH264SvcEncoderPlugInSliceBudget_(ZelUint32 maxPayloadSize, ZelUint32 intraExtraOverhead)
{
    const ZelUint32 floor = maxPayloadSize < ZEL_H264SVC_MIN_SLICE_BUDGET ? maxPayloadSize : ZEL_H264SVC_MIN_SLICE_BUDGET;
    if (intraExtraOverhead >= maxPayloadSize - floor) return floor;
    return maxPayloadSize - intraExtraOverhead;
}

ZelBool ZelH264SvcEncoderPlugInSendNals_(const ZelVector_ZelDataBuffer *nals, ZelUint32 leadingCount,
                                         ZelInt32 packetizationMode, ZelUint32 maxPayloadSize,
                                         const ZelH264SvcPayloadFlags *flags, ZelH264SvcPayloadSink sink,
                                         void *context, ZelUint32 *sentBytes, ZelAllocator *allocator)
{
    const ZelDataBuffer *begin = nals->begin, *end = nals->end;
    if (begin == end) return true;
    if (packetizationMode == 0) {
        for (const ZelDataBuffer *n = begin; n != end; ++n) {
            const bool lastNal = n + 1 == end;
            ZelH264SvcPayloadFlags f;
            f.marker = flags->marker && lastNal;
            f.isIntra = flags->isIntra && ZelH264RtpPacketContainsIntraOrParameterSet(n);
            f.intraStart = flags->intraStart && n == begin;
            f.lastOfLayer = flags->lastOfLayer && lastNal;
            *sentBytes += sink(context, n, &f);
        }
        return true;
    }
    const ZelDataBuffer *split = begin + (leadingCount < ZelUint32(end - begin) ? leadingCount : 0);
    if (split != begin && StapSize(begin, end) > maxPayloadSize) {
        ZelH264SvcPayloadFlags lead = *flags;
        lead.marker = false;
        lead.lastOfLayer = false;
        if (!SendRange(begin, split, &lead, sink, context, sentBytes, allocator)) return false;
        ZelH264SvcPayloadFlags rest = *flags;
        rest.intraStart = false;
        return SendRange(split, end, &rest, sink, context, sentBytes, allocator);
    }
    return SendRange(begin, end, flags, sink, context, sentBytes, allocator);
}

} // extern "C"
