#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInPacketiser.h"

#include "Os/ZelAssert.h"

#define FILE_ "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInPacketiser"

namespace {

void ClearPending(ZelH264SvcPacketiser *x)
{
    ZelVector_ZelDataBufferClear(&x->pending);
    x->pendingSize = 0;
}

// Bytes of the units in a STAP-A: each with its 2-byte size field.
ZelUint32 UnitBytes(const ZelDataBuffer *first, const ZelDataBuffer *last)
{
    ZelUint32 size = 0;
    for (const ZelDataBuffer *n = first; n != last; ++n) size += 2 + ZelDataBufferGetLength(n);
    return size;
}

// One payload of the units [first, last) with the flags.
bool Emit(ZelH264SvcPacketiser *x, const ZelDataBuffer *first, const ZelDataBuffer *last,
          const ZelH264SvcPayloadFlags *flags)
{
    ZelVector_ZelDataBuffer view{}; // borrows the units: its storage is never grown or freed here
    view.begin = const_cast<ZelDataBuffer *>(first);
    view.end = const_cast<ZelDataBuffer *>(last);
    return ZelH264SvcEncoderPlugInSendNals_(&view, 0, x->mode, x->maxPayloadSize, flags, x->sink, x->context,
                                            &x->sentBytes, x->allocator) != 0;
}

// The leading units of a packet of layer `info` (PACSI, with paramSets when given) followed by
// the units [first, last), sent as one payload.
bool EmitLed(ZelH264SvcPacketiser *x, const ZelH264SvcLeadingInfo *info, const ZelDataBuffer *header,
             const ZelVector_ZelDataBuffer *paramSets, const ZelDataBuffer *first, const ZelDataBuffer *last,
             const ZelH264SvcPayloadFlags *flags)
{
    ZelVector_ZelDataBuffer nals;
    ZelVector_ZelDataBufferConstruct(&nals, x->allocator);
    bool ok = ZelH264SvcEncoderPlugInAddLeadingNals_(&nals, header, info, paramSets, nullptr, x->allocator) != 0;
    ok = ok && ZelVector_ZelDataBufferReserve(&nals, ZelVectorSize(ZelDataBuffer)(&nals) + ZelSizeT(last - first));
    if (ok) {
        for (const ZelDataBuffer *n = first; n != last; ++n) ZelVector_ZelDataBufferPushBack(&nals, n); // reserved
        ok = Emit(x, nals.begin, nals.end, flags);
    }
    ZelVector_ZelDataBufferDestruct(&nals);
    return ok;
}

// The units of one SVC packet: the leading units of the frame's first packet, then body. One
// STAP-A led by PACSI when it fits. Otherwise the parameter sets and SEIs go ahead in STAP-As led
// by PACSI units of their own (as many as they need), and the body gets its own PACSI unit. A body
// that does not fit even so is parted: its last units, as many as fit behind a PACSI unit (at
// least the slice), go in a STAP-A led by a PACSI unit of their own after the rest, so that the
// receiver's tracker sees the slice's layer and indices too. Only a slice too large for that is
// sent alone or in fragments (a fragmentation unit cannot carry a PACSI unit). A PACSI unit never
// goes alone and no payload exceeds the maximum.
bool SendSvc(ZelH264SvcPacketiser *x, const ZelH264SvcLeadingInfo *info, const ZelVector_ZelDataBuffer *paramSets,
             const ZelDataBuffer *first, const ZelDataBuffer *last, const ZelH264SvcPayloadFlags *flags)
{
    const ZelUint32 pacsi = 2 + ZEL_H264SVC_PACSI_BYTES;
    const ZelUint32 body = UnitBytes(first, last);
    const ZelUint32 lead = paramSets == nullptr ? 0 : UnitBytes(paramSets->begin, paramSets->end);
    if (1 + pacsi + lead + body <= x->maxPayloadSize) return EmitLed(x, info, first, paramSets, first, last, flags);

    ZelH264SvcLeadingInfo next = *info;
    ZelH264SvcPayloadFlags rest = *flags;
    if (lead != 0) {
        ZelH264SvcLeadingInfo ahead = *info;
        ahead.lastOfLayer = false;
        ZelH264SvcPayloadFlags aheadFlags = *flags;
        aheadFlags.marker = false;
        aheadFlags.lastOfLayer = false;
        // Groups of parameter sets and SEIs, each as many as fit behind a PACSI unit (at least one).
        for (const ZelDataBuffer *g = paramSets->begin; g != paramSets->end;) {
            const ZelDataBuffer *e = g + 1;
            ZelUint32 size = 1 + pacsi + 2 + ZelDataBufferGetLength(g);
            while (e != paramSets->end && size + 2 + ZelDataBufferGetLength(e) <= x->maxPayloadSize)
                size += 2 + ZelDataBufferGetLength(e++);
            ahead.firstPacketOfFrame = false; // the units are passed as the body: none added
            if (!EmitLed(x, &ahead, first, nullptr, g, e, &aheadFlags)) return false;
            ahead.firstOfLayer = false;
            aheadFlags.intraStart = false;
            g = e;
        }
        next.firstOfLayer = false;
        rest.intraStart = false;
    }
    next.firstPacketOfFrame = false;
    if (1 + pacsi + body <= x->maxPayloadSize)
        return EmitLed(x, &next, first, nullptr, first, last, &rest);
    // The tail that fits behind a PACSI unit of its own; the whole body does not, so some units
    // stay ahead of it. Every unit of the body is of one layer's picture: the PACSI unit of the
    // tail takes its header from the body's first unit (the prefix of a base-layer slice).
    const ZelDataBuffer *tail = last;
    for (ZelUint32 size = 1 + pacsi; tail != first && size + 2 + ZelDataBufferGetLength(tail - 1) <= x->maxPayloadSize;
         --tail)
        size += 2 + ZelDataBufferGetLength(tail - 1);
    const bool sliceLed = tail != last;
    const ZelDataBuffer *ahead = sliceLed ? tail : last - 1;
    if (ahead != first) {
        ZelH264SvcLeadingInfo before = next;
        before.lastOfLayer = false;
        ZelH264SvcPayloadFlags beforeFlags = rest;
        beforeFlags.marker = false;
        beforeFlags.lastOfLayer = false;
        if (!EmitLed(x, &before, first, nullptr, first, ahead, &beforeFlags)) return false;
        next.firstOfLayer = false;
        rest.intraStart = false;
    }
    if (sliceLed) return EmitLed(x, &next, first, nullptr, tail, last, &rest);
    return ZelH264SvcEncoderPlugInSendUnit_(last - 1, x->maxPayloadSize, &rest, x->sink, x->context, &x->sentBytes,
                                            x->allocator) != 0;
}

// The held back units (withPending), then prefix and slice when there are, as the packet of the
// flags, led by what leads a packet of the frame.
bool SendPacket(ZelH264SvcPacketiser *x, const ZelH264SvcLayerSlice *s, bool withPending,
                const ZelH264SvcPayloadFlags *flags)
{
    const bool withLeading = x->isIntra && !x->layerSent && x->leading != nullptr;
    ZelVector_ZelDataBuffer units;
    ZelVector_ZelDataBufferConstruct(&units, x->allocator);
    bool ok = ZelVector_ZelDataBufferReserve(&units, ZelVectorSize(ZelDataBuffer)(&x->pending) + 2) != 0;
    if (ok) {
        if (withPending)
            for (const ZelDataBuffer *n = x->pending.begin; n != x->pending.end; ++n)
                ZelVector_ZelDataBufferPushBack(&units, n); // reserved: cannot fail
        if (s->prefix != nullptr) ZelVector_ZelDataBufferPushBack(&units, s->prefix);
        if (s->slice != nullptr) ZelVector_ZelDataBufferPushBack(&units, s->slice);
    }
    if (ok && x->svc && x->mode != 0) {
        ZelH264SvcLeadingInfo info = x->frame;
        info.svc = true;
        info.firstPacketOfFrame = !x->layerSent;
        info.firstOfLayer = !x->sentOfLayer[s->sLyr];
        info.lastOfLayer = flags->lastOfLayer;
        info.idrPicId = s->idrPicId;
        ok = SendSvc(x, &info, withLeading ? x->leading : nullptr, units.begin, units.end, flags);
    } else if (ok && withLeading) {
        ZelVector_ZelDataBuffer nals;
        ZelVector_ZelDataBufferConstruct(&nals, x->allocator);
        ok = ZelVector_ZelDataBufferReserve(&nals, ZelVectorSize(ZelDataBuffer)(x->leading) +
                                                       ZelVectorSize(ZelDataBuffer)(&units)) != 0;
        if (ok) {
            for (const ZelDataBuffer *n = x->leading->begin; n != x->leading->end; ++n)
                ZelVector_ZelDataBufferPushBack(&nals, n); // reserved
            for (const ZelDataBuffer *n = units.begin; n != units.end; ++n) ZelVector_ZelDataBufferPushBack(&nals, n);
            ok = ZelH264SvcEncoderPlugInSendNals_(&nals, ZelUint32(ZelVectorSize(ZelDataBuffer)(x->leading)), x->mode,
                                                  x->maxPayloadSize, flags, x->sink, x->context, &x->sentBytes,
                                                  x->allocator) != 0;
        }
        ZelVector_ZelDataBufferDestruct(&nals);
    } else if (ok) {
        ok = Emit(x, units.begin, units.end, flags);
    }
    ZelVector_ZelDataBufferDestruct(&units);
    x->layerSent = true;
    x->sentOfLayer[s->sLyr] = true;
    if (withPending) ClearPending(x);
    return ok;
}

// Whether the held back units and the slice fit one packet with what leads it.
bool FitsWithPending(const ZelH264SvcPacketiser *x, const ZelH264SvcLayerSlice *s)
{
    const bool intraFirst = x->isIntra && !x->layerSent;
    const ZelUint32 budget = ZelH264SvcEncoderPlugInSliceBudget_(
        x->maxPayloadSize, intraFirst ? ZelH264SvcPacketiserIntraExtraOverhead(x) : 0);
    const ZelUint32 need = 1 + (x->svc ? 2 + ZEL_H264SVC_PACSI_BYTES : 0) + x->pendingSize +
                           (s->prefix != nullptr ? 2 + ZelDataBufferGetLength(s->prefix) : 0) + 2 +
                           ZelDataBufferGetLength(s->slice);
    return need <= budget;
}

ZelBool AddLayerSlice(ZelH264SvcPacketiser *x, const ZelH264SvcLayerSlice *s)
{
    ZEL_ASSERT_TEXT(s->sLyr < x->numLayers, "sLyr < numLayers", "ZelH264SvcPacketiserAddLayerSlice", FILE_);
    ZEL_ASSERT_TEXT(s->threadsCompleted <= x->numThreads, "threadsCompleted <= numThreads",
                    "ZelH264SvcPacketiserAddLayerSlice", FILE_);
    const bool lastPacket = s->threadsCompleted == x->numThreads;
    const bool topLayer = s->sLyr + 1 == x->numLayers;
    const ZelUint32 unitsPerSlice = s->prefix != nullptr ? 2 : 1;
    if (x->aggregation && x->mode != 0 && (s->last || !s->aso)) {
        if (!ZelVectorEmpty(ZelDataBuffer)(&x->pending) && (!s->last || !FitsWithPending(x, s))) {
            const ZelH264SvcPayloadFlags flags{false, x->isIntra, x->isIntra && !x->layerSent, false};
            ZelH264SvcLayerSlice none{};
            none.sLyr = s->sLyr;
            none.idrPicId = s->idrPicId;
            if (!SendPacket(x, &none, true, &flags)) return false;
        }
        if (s->last && !lastPacket) {
            ZEL_ASSERT_TEXT(ZelVectorSize(ZelDataBuffer)(&x->pending) < x->numThreads * unitsPerSlice,
                            "pending < numThreads * unitsPerSlice", "ZelH264SvcPacketiserAddLayerSlice", FILE_);
            if (s->prefix != nullptr) ZelVector_ZelDataBufferPushBack(&x->pending, s->prefix); // reserved at the start
            ZelVector_ZelDataBufferPushBack(&x->pending, s->slice);
            x->pendingSize += (s->prefix != nullptr ? 2 + ZelDataBufferGetLength(s->prefix) : 0) + 2 +
                              ZelDataBufferGetLength(s->slice);
            return true;
        }
    }
    const ZelH264SvcPayloadFlags flags{lastPacket && topLayer, x->isIntra, x->isIntra && !x->layerSent, lastPacket};
    return SendPacket(x, s, s->last != 0, &flags);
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
    x->numLayers = 1;
    ZelVector_ZelDataBufferConstruct(&x->pending, allocator);
}

void ZelH264SvcPacketiserDestruct(ZelH264SvcPacketiser *x) { ZelVector_ZelDataBufferDestruct(&x->pending); }

ZelBool ZelH264SvcPacketiserStartFrame(ZelH264SvcPacketiser *x, ZelInt32 mode, ZelBool aggregation,
                                       ZelUint32 maxPayloadSize, ZelUint32 numThreads, ZelBool isIntra,
                                       const ZelVector_ZelDataBuffer *leading)
{
    ClearPending(x);
    // a prefix NAL unit held back with each thread's last slice
    if (!ZelVector_ZelDataBufferReserve(&x->pending, 2 * numThreads)) return false;
    x->mode = mode;
    x->aggregation = aggregation;
    x->maxPayloadSize = maxPayloadSize;
    x->numThreads = x->frameThreads = numThreads;
    x->numLayers = 1;
    x->isIntra = isIntra;
    x->leading = leading;
    x->layerSent = false;
    for (ZelBool &sent : x->sentOfLayer) sent = false;
    x->sentBytes = 0;
    x->svc = false;
    x->frame = ZelH264SvcLeadingInfo{};
    x->frame.isIntra = isIntra;
    x->frame.firstPacketOfFrame = true;
    return true;
}

ZelBool ZelH264SvcPacketiserStartLayers(ZelH264SvcPacketiser *x, ZelInt32 mode, ZelBool aggregation,
                                        ZelUint32 maxPayloadSize, ZelUint32 numThreads, ZelUint32 numLayers,
                                        const ZelH264SvcLeadingInfo *frame, const ZelVector_ZelDataBuffer *leading)
{
    ZEL_ASSERT_TEXT(numLayers >= 1 && numLayers <= ZEL_H264SVC_MAX_SPATIAL_LAYERS,
                    "numLayers >= 1 && numLayers <= ZEL_H264SVC_MAX_SPATIAL_LAYERS", "ZelH264SvcPacketiserStartLayers",
                    FILE_);
    ZelH264SvcLeadingInfo info = *frame;
    info.svc = true;
    info.firstPacketOfFrame = true;
    ZEL_ASSERT_TEXT(!x->tl0Known || ZelH264SvcEncoderPlugInTl0Follows_(&info, x->lastTl0),
                    "tl0PicIdx follows lastTl0", "ZelH264SvcPacketiserStartLayers", FILE_);
    if (!ZelH264SvcPacketiserStartFrame(x, mode, aggregation, maxPayloadSize, numThreads, info.isIntra, leading))
        return false;
    x->numLayers = numLayers;
    x->svc = true;
    x->frame = info;
    x->tl0Known = true;
    x->lastTl0 = info.tl0PicIdx;
    return true;
}

ZelBool ZelH264SvcPacketiserStartSvcFrame(ZelH264SvcPacketiser *x, ZelInt32 mode, ZelBool aggregation,
                                          ZelUint32 maxPayloadSize, ZelUint32 numThreads,
                                          const ZelH264SvcLeadingInfo *frame, const ZelVector_ZelDataBuffer *leading)
{
    return ZelH264SvcPacketiserStartLayers(x, mode, aggregation, maxPayloadSize, numThreads, 1, frame, leading);
}

ZelUint32 ZelH264SvcPacketiserIntraExtraOverhead(const ZelH264SvcPacketiser *x)
{
    if (x->mode == 0 || x->leading == nullptr) return 0;
    return UnitBytes(x->leading->begin, x->leading->end);
}

ZelUint32 ZelH264SvcPacketiserSliceBudget(const ZelH264SvcPacketiser *x, ZelUint32 sLyr, ZelBool basePrefix,
                                          ZelBool mayBeFirst)
{
    if (x->mode == 0) return x->maxPayloadSize; // every unit alone
    const bool opensIntraFrame = x->isIntra && sLyr == 0 && !x->layerSent && mayBeFirst && x->leading != nullptr;
    ZelUint32 overhead = 0;
    if (x->svc) overhead = 1 + 2 + ZEL_H264SVC_PACSI_BYTES + 2 + (basePrefix ? 2 + ZEL_H264SVC_PREFIX_MAX_BYTES : 0);
    if (opensIntraFrame) overhead = (overhead == 0 ? 1 + 2 : overhead) + ZelH264SvcPacketiserIntraExtraOverhead(x);
    return ZelH264SvcEncoderPlugInSliceBudget_(x->maxPayloadSize, overhead);
}

ZelBool ZelH264SvcPacketiserAddSlice(ZelH264SvcPacketiser *x, const ZelDataBuffer *slice, ZelBool last,
                                     ZelUint32 threadsCompleted)
{
    return ZelH264SvcPacketiserAddSvcSlice(x, nullptr, slice, last, threadsCompleted);
}

ZelBool ZelH264SvcPacketiserAddSvcSlice(ZelH264SvcPacketiser *x, const ZelDataBuffer *prefix, const ZelDataBuffer *slice,
                                        ZelBool last, ZelUint32 threadsCompleted)
{
    ZelH264SvcLayerSlice s{};
    s.idrPicId = x->frame.idrPicId;
    s.prefix = prefix;
    s.slice = slice;
    s.last = last;
    s.threadsCompleted = threadsCompleted;
    return AddLayerSlice(x, &s);
}

ZelBool ZelH264SvcPacketiserAddLayerSlice(ZelH264SvcPacketiser *x, const ZelH264SvcLayerSlice *slice)
{
    return AddLayerSlice(x, slice);
}

void ZelH264SvcPacketiserSetLayerThreads(ZelH264SvcPacketiser *x, ZelUint32 numThreads)
{
    x->numThreads = numThreads != 0 && numThreads <= x->frameThreads ? numThreads : x->frameThreads;
}

ZelBool ZelH264SvcPacketiserIsIdle(const ZelH264SvcPacketiser *x) { return ZelVectorEmpty(ZelDataBuffer)(&x->pending); }

} // extern "C"
