/*
 * Builds the NAL units that go ahead of a packet's own units, and checks that a frame's tl0 index
 * is in sequence. Room for the whole list is reserved first, then the PACSI unit, parameter sets
 * and SEIs are appended in that order, and a failing step empties the list again. No state is kept
 * between calls: the caller remembers the last index and passes it in.
 */
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInLeading.h"

#include "Video/H264/Payload/ZelH264Rtp.h"

namespace {

ZelSizeT CountOf(const ZelVector_ZelDataBuffer *v) { return v == nullptr ? 0 : ZelVectorSize(ZelDataBuffer)(v); }

bool AppendAll(ZelVector_ZelDataBuffer *nals, const ZelVector_ZelDataBuffer *units)
{
    // A null list is a success with nothing to add, in line with the 0 that CountOf gives for it.
    if (units == nullptr) return true;
    for (const ZelDataBuffer *n = units->begin; n != units->end; ++n)
        if (!ZelVector_ZelDataBufferPushBack(nals, n)) return false;
    return true;
}

// The PACSI unit of the packet, appended to nals.
bool AppendPacsi(ZelVector_ZelDataBuffer *nals, const ZelDataBuffer *firstNal, const ZelH264SvcLeadingInfo *info,
                 ZelAllocator *allocator)
{
    ZelH264SvcPacsi pacsi;
    ZelH264SvcPacsiConstruct(&pacsi, allocator);
    // A null result skips the field setup but not the two Destruct calls at the end, which run on
    // every path.
    bool ok = ZelH264SvcRtpPacketGetNalHeader(&pacsi.header, firstNal) != nullptr;
    ZelDataBuffer unit;
    ZelDataBufferConstruct(&unit, 0, allocator); // no storage: cannot fail
    if (ok) {
        pacsi.header.nal_unit_type = 30;
        pacsi.X = 1;
        pacsi.Y = 1;
        pacsi.A = info->isIntra ? 1 : 0;
        pacsi.P = 0;
        pacsi.C = info->isIntra ? 1 : 0;
        pacsi.S = info->firstOfLayer ? 1 : 0;
        pacsi.E = info->lastOfLayer ? 1 : 0;
        pacsi.TL0PICIDX = info->tl0PicIdx;
        pacsi.IDRPICID = info->idrPicId;
        ok = ZelH264SvcRtpPacketBuildPacsi(&pacsi, &unit, allocator) != 0;
        unit.bitPos = 0;
        ok = ok && ZelVector_ZelDataBufferPushBack(nals, &unit);
    }
    ZelDataBufferDestruct(&unit);
    ZelH264SvcPacsiDestruct(&pacsi);
    return ok;
}

} // namespace

extern "C" {

ZelBool ZelH264SvcEncoderPlugInTl0Follows_(const ZelH264SvcLeadingInfo *info, ZelUint8 lastTl0)
{
    if (info->isIntra && info->firstPacketOfFrame) return true;
    // The sum is an int, so the cast is what brings 255 + 1 back to 0; as 256 it could match no
    // index.
    if (info->firstPacketOfFrame && info->temporalId == 0) return info->tl0PicIdx == ZelUint8(lastTl0 + 1);
    return info->tl0PicIdx == lastTl0;
}

ZelBool ZelH264SvcEncoderPlugInAddLeadingNals_(ZelVector_ZelDataBuffer *nals, const ZelDataBuffer *firstNal,
                                               const ZelH264SvcLeadingInfo *info,
                                               const ZelVector_ZelDataBuffer *paramSets,
                                               const ZelVector_ZelDataBuffer *seis, ZelAllocator *allocator)
{
    const bool withParamSets = info->isIntra && info->firstPacketOfFrame;
    const ZelSizeT count = (info->svc ? 1 : 0) + (withParamSets ? CountOf(paramSets) : 0) + CountOf(seis);
    bool ok = ZelVector_ZelDataBufferReserve(nals, count) != 0;
    ok = ok && (!info->svc || AppendPacsi(nals, firstNal, info, allocator));
    ok = ok && (!withParamSets || AppendAll(nals, paramSets));
    ok = ok && AppendAll(nals, seis);
    // Drops what earlier steps added, such as the PACSI unit when a parameter set cannot be
    // appended.
    if (!ok) ZelVector_ZelDataBufferClear(nals);
    return ok;
}

} // extern "C"
