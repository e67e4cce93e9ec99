/*
 * Hands the NAL units of a packet to a host callback, one call per payload, and adds what each
 * call returns to the caller's byte count. The list sender picks the payload boundaries and adapts
 * the flags to each part. A part of one unit goes through the unit sender, which may cut it up,
 * while a longer part is built into a temporary STAP-A. Payloads leave in list order, so a failure
 * cuts the sequence short but never reorders it. No state is kept between calls.
 */
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInPayload.h"

#include "Video/H264/Payload/ZelH264Rtp.h"

namespace {

// One payload of the NAL units [first, last): alone, or joined into a STAP-A.
bool SendRange(const ZelDataBuffer *first, const ZelDataBuffer *last, ZelUint32 maxPayloadSize,
               const ZelH264SvcPayloadFlags *flags, ZelH264SvcPayloadSink sink, void *context, ZelUint32 *sentBytes,
               ZelAllocator *allocator)
{
    // Callers pass at least one unit. A lone unit takes this way because only the unit sender can
    // cut one that exceeds the limit.
    if (last - first == 1) return ZelH264SvcEncoderPlugInSendUnit_(first, maxPayloadSize, flags, sink, context, sentBytes,
                                                                   allocator) != 0;
    ZelVector_ZelDataBuffer view{}; // borrows the units: its storage is never grown or freed here
    view.begin = const_cast<ZelDataBuffer *>(first);
    view.end = const_cast<ZelDataBuffer *>(last);
    ZelDataBuffer stap;
    ZelDataBufferConstruct(&stap, 0, allocator); // no storage: cannot fail
    if (!ZelH264RtpPacketBuildStapA(&view, &stap, allocator)) {
        // The sink has not been called yet, so a failed build leaves *sentBytes as it was.
        ZelDataBufferDestruct(&stap);
        return false;
    }
    *sentBytes += sink(context, &stap, flags);
    ZelDataBufferDestruct(&stap);
    return true;
}

ZelUint32 StapSize(const ZelDataBuffer *first, const ZelDataBuffer *last)
{
    // One byte for the STAP-A header, then two length bytes ahead of each unit: units of 12 and 5
    // bytes give 1 + 14 + 7 = 22.
    ZelUint32 size = 1;
    for (const ZelDataBuffer *n = first; n != last; ++n) size += 2 + ZelDataBufferGetLength(n);
    return size;
}

} // namespace

extern "C" {

ZelBool ZelH264SvcEncoderPlugInSendUnit_(const ZelDataBuffer *nal, ZelUint32 maxPayloadSize,
                                         const ZelH264SvcPayloadFlags *flags, ZelH264SvcPayloadSink sink, void *context,
                                         ZelUint32 *sentBytes, ZelAllocator *allocator)
{
    const ZelUint32 length = ZelDataBufferGetLength(nal);
    // The last two tests guard the cutting below: a unit under two bytes has nothing after its
    // header to cut, and a limit of 2 or less leaves no room beside the two FU bytes, so the
    // subtraction would give zero or wrap. Such units go out whole.
    if (length <= maxPayloadSize || length < 2 || maxPayloadSize <= 2) {
        *sentBytes += sink(context, nal, flags);
        return true;
    }
    // FU-A: the indicator keeps F and NRI of the unit under type 28, the FU header carries the
    // unit's type with S on the first fragment and E on the last; the unit's header byte is not
    // repeated, everything after it is cut into pieces of the room left.
    const ZelUint8 *data = ZelDataBufferGetDataConst(nal);
    // With a limit of 300 the room is 298, so a unit of 700 bytes has its remaining 699 cut into
    // 298, 298 and 103.
    const ZelUint32 room = maxPayloadSize - 2;
    for (ZelUint32 at = 1; at < length;) {
        const ZelUint32 n = length - at < room ? length - at : room;
        // Both cannot be true at once: the unit is longer than the limit, so its body never fits
        // in one fragment.
        const bool start = at == 1, end = at + n == length;
        // A unit with header 0x65 gives the indicator 0x7c, and the FU header 0x85 on the first
        // fragment, 0x05 in between and 0x45 on the last.
        const ZelUint8 head[2] = {ZelUint8((data[0] & 0xe0) | 28),
                                  ZelUint8((start ? 0x80 : 0) | (end ? 0x40 : 0) | (data[0] & 0x1f))};
        ZelDataBuffer fragment; // a buffer per payload: the host may keep a reference to it
        if (ZelDataBufferConstruct(&fragment, n + 2, allocator) == nullptr) return false;
        ZelDataBufferWriteBytes(&fragment, head, 2);
        ZelDataBufferWriteBytes(&fragment, data + at, n);
        fragment.bitPos = 0;
        // Work on a copy, since the caller's flags are needed again for the next fragment; isIntra
        // stays the same on all of them.
        ZelH264SvcPayloadFlags f = *flags;
        f.intraStart = flags->intraStart && start;
        f.marker = flags->marker && end;
        f.lastOfLayer = flags->lastOfLayer && end;
        *sentBytes += sink(context, &fragment, &f);
        ZelDataBufferDestruct(&fragment);
        at += n;
    }
    return true;
}

ZelUint32 ZelH264SvcEncoderPlugInSliceBudget_(ZelUint32 maxPayloadSize, ZelUint32 intraExtraOverhead)
{
    const ZelUint32 floor = maxPayloadSize < ZEL_H264SVC_MIN_SLICE_BUDGET ? maxPayloadSize : ZEL_H264SVC_MIN_SLICE_BUDGET;
    // Comparing before subtracting keeps the unsigned result from wrapping. For a maximum of 1200
    // the floor applies from an overhead of 944 on; for a maximum of 200 the difference is 0, so
    // any overhead gives 200.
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
        // The size limit is not consulted in this mode: units are neither joined nor cut.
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
    // A count that covers the whole list, or more, means no split, as does 0. A split therefore
    // always leaves at least one unit on each side, as SendRange needs.
    const ZelDataBuffer *split = begin + (leadingCount < ZelUint32(end - begin) ? leadingCount : 0);
    if (split != begin && StapSize(begin, end) > maxPayloadSize) {
        // The frame and layer go on in the second payload, so the first must not claim to end
        // them.
        ZelH264SvcPayloadFlags lead = *flags;
        lead.marker = false;
        lead.lastOfLayer = false;
        if (!SendRange(begin, split, maxPayloadSize, &lead, sink, context, sentBytes, allocator)) return false;
        ZelH264SvcPayloadFlags rest = *flags;
        // The leading payload has already announced the start of the intra frame.
        rest.intraStart = false;
        return SendRange(split, end, maxPayloadSize, &rest, sink, context, sentBytes, allocator);
    }
    return SendRange(begin, end, maxPayloadSize, flags, sink, context, sentBytes, allocator);
}

} // extern "C"
