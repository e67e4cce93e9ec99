/*
 * Converts the VP9 RTP payload descriptor between its octets and a plain record, and registers the
 * two log categories used for VP9 payloads. Reading goes through a small bit reader in wire order,
 * with each optional part chosen by the flags octet and added to descriptorLength. The frame
 * header behind the descriptor is looked at but not counted. Writing covers a narrower form than
 * reading: layer indices present, non-flexible mode, and a picture ID in 15 bits. The category
 * numbers and the initialization count are the only shared state.
 */
#include "Video/Vp9/Payload/ZelVp9Rtp.h"

#include <algorithm>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Utils/ZelUtils.h"
#include "Video/Payload/ZelVideoPacketTracker.h"

#define FILE_ "Video/Vp9/Payload/ZelVp9Rtp"

namespace {

// -1 means not registered; the Register functions report failure while the value is still -1.
ZelInt gPayloadCategory = -1;
ZelInt gTrackerCategory = -1;

ZelBool RegisterPayload()
{
    ZelLogRegisterCategoryInto(&gPayloadCategory, "ZelVp9Payload", "VP9 Payload Formatting");
    return gPayloadCategory != -1;
}

ZelBool RegisterTracker()
{
    ZelLogRegisterCategoryInto(&gTrackerCategory, "ZelVp9PacketTracker", "State of received and non-received packets in a VP9 RTP stream");
    return gTrackerCategory != -1;
}

// The utility, OS and video payload modules come before the categories that stand on them. The two
// category rows have nothing to undo, hence the null entries.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelVideoPayloadInitialize, ZelVideoPayloadUninitialize},
    {RegisterPayload, nullptr},
    {RegisterTracker, nullptr},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();
// Handed to both initialize and uninitialize, so the two must be called in pairs.
ZelInt gInitCount = 0;

// Reads bits, most significant first, from n octets; every read is checked against n.
class Reader {
public:
    // Widened before the multiplication so that a large octet count cannot wrap.
    Reader(const ZelUint8 *data, ZelUint n) : data_(data), bits_(ZelUint64(n) * 8) {}
    bool Has(ZelUint64 nBits) const { return pos_ + nBits <= bits_; }
    // Makes no bounds check of its own: the caller asks Has or HasOctets first, or already knows
    // that the bits are there. pos_ >> 3 picks the octet and 7 - (pos_ & 7) the bit in it, so
    // Bits(3) at the start of 0x43 gives 010, which is 2.
    ZelUint32 Bits(ZelUint nBits)
    {
        ZelUint32 v = 0;
        for (ZelUint i = 0; i < nBits; ++i, ++pos_) v = (v << 1) | ((data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1);
        return v;
    }
    bool HasOctets(ZelUint64 n) const { return Has(n * 8); }

private:
    const ZelUint8 *data_;
    ZelUint64 bits_;
    ZelUint64 pos_ = 0;
};

// Takes one octet, or two for profile 3, and leaves descriptorLength alone. 0x82 is 10 00 0 0 1 0:
// marker 2, profile bits 0, a key frame that is shown. On false, fields may already have been
// overwritten.
bool ReadFrameHeader(ZelVp9RtpPayloadDescriptor *x, Reader &r)
{
    if (!r.Has(8)) return false;
    const ZelUint32 c = r.Bits(8);
    x->frameMarker = ZelUint8(c >> 6);
    if (x->frameMarker != 2) return false;
    x->profileBits = ZelUint8((c >> 4) & 3);
    if (x->profileBits != 3) {
        x->showExistingFrame = (c >> 3) & 1;
        x->frameType = (c >> 2) & 1;
        x->showFrame = (c >> 1) & 1;
        x->errorResilientMode = c & 1;
        return true;
    }
    // Profile 3 has one more reserved bit here, which must be 0. It moves the later fields down by
    // one, so errorResilientMode falls into the next octet.
    if ((c >> 3) & 1) return false;
    if (!r.Has(8)) return false;
    x->showExistingFrame = (c >> 2) & 1;
    x->frameType = (c >> 1) & 1;
    x->showFrame = c & 1;
    x->errorResilientMode = ZelUint8(r.Bits(1));
    return true;
}

// Keeps a reused record from showing the header of an earlier packet. As 0 in frameType also
// stands for a key frame, that field says something only when startOfFrame is set.
void ClearFrameHeader(ZelVp9RtpPayloadDescriptor *x)
{
    x->frameMarker = x->profileBits = x->showExistingFrame = x->frameType = x->showFrame = x->errorResilientMode = 0;
}

} // namespace

extern "C" {

ZelBool ZelVp9PayloadInitialize(void) { return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }
ZelInt ZelVp9PacketTrackerGetLogCategory(void) { return gTrackerCategory; }
void ZelVp9PayloadUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

// {5, 5, 2} becomes {2, 5} and gives 2; slots past the new count hold leftovers. Counts of 0 and 1
// come back unchanged.
ZelUint8 ZelVp9RtpSortRefDiffs_(ZelUint8 *d, ZelUint8 r)
{
    if (r < 2) return r;
    std::sort(d, d + r);
    return ZelUint8(std::unique(d, d + r) - d);
}

void ZelVp9RtpPayloadDescriptorWriteToDataBuffer(const ZelVp9RtpPayloadDescriptor *x, ZelDataBuffer *b)
{
    // I, P, L and B together give 0x80 + 0x40 + 0x20 + 0x08 = 0xE8. The lowest bit is left at 0.
    const ZelUint8 flags = ZelUint8((x->pictureIdPresent ? 0x80 : 0) | (x->interPicturePredicted ? 0x40 : 0) |
                                    (x->layerIdPresent ? 0x20 : 0) | (x->flexibleMode ? 0x10 : 0) |
                                    (x->startOfFrame ? 0x08 : 0) | (x->endOfFrame ? 0x04 : 0) |
                                    (x->scalabilityStructurePresent ? 0x02 : 0));
    ZelDataBufferWriteBits8(b, flags, 8);
    // The top bit announces the 15-bit form, which is used even for small values. A descriptor
    // read with a 7-bit picture ID therefore comes out one octet longer.
    if (x->pictureIdPresent) ZelDataBufferWriteBits16(b, ZelUint16(0x8000 | (x->pictureId & 0x7FFF)), 16);
    // With L set and F clear, the layer octet and TL0PICIDX both follow, so neither write below
    // needs a condition.
    ZEL_ASSERT_TEXT(x->layerIdPresent, "x->layerIdPresent", __func__, FILE_);
    ZEL_ASSERT_TEXT(!x->flexibleMode, "!x->flexibleMode", __func__, FILE_);
    // tId 2, sId 1 and D set give 010 0 001 1, which is 0x43.
    ZelDataBufferWriteBits8(b, ZelUint8(((x->tId & 7) << 5) | (x->switchingUpPoint ? 0x10 : 0) | ((x->sId & 7) << 1) |
                                        (x->interLayerDependency ? 1 : 0)),
                            8);
    ZelDataBufferWriteBits8(b, x->tl0PicIdx, 8);
    if (!x->scalabilityStructurePresent) return;
    ZEL_ASSERT_TEXT(x->numSLyrs > 0 && x->numSLyrs <= ZEL_VP9_MAX_SPATIAL_LYRS,
                    "x->numSLyrs > 0 && x->numSLyrs <= ZEL_VP9_MAX_SPATIAL_LYRS", __func__, FILE_);
    ZEL_ASSERT_TEXT(x->gofSize <= ZEL_VP9_MAX_PICS_IN_GOF, "x->gofSize <= ZEL_VP9_MAX_PICS_IN_GOF", __func__, FILE_);
    // The layer count travels as count minus one in three bits, so only 1 to 8 can be expressed.
    // Two layers with sizes and no group give 001 1 0 000, which is 0x30.
    ZelDataBufferWriteBits8(b, ZelUint8(((x->numSLyrs - 1) << 5) | ((x->resolutionPresent & 1) << 4) |
                                        (x->gofSize != 0 ? 0x08 : 0)),
                            8);
    if (x->resolutionPresent & 1) {
        for (ZelUint i = 0; i < x->numSLyrs; ++i) {
            ZelDataBufferWriteBits16(b, x->widths[i], 16);
            ZelDataBufferWriteBits16(b, x->heights[i], 16);
        }
    }
    if (x->gofSize == 0) return;
    ZelDataBufferWriteBits8(b, x->gofSize, 8);
    for (ZelUint idx = 0; idx < x->gofSize; ++idx) {
        ZelDataBufferWriteBits8(b, ZelUint8(((x->tIdsInGof[idx] & 7) << 5) | ((x->switchingUpPointsInGof[idx] & 1) << 4) |
                                            ((x->numRefsInGof[idx] & 3) << 2)),
                                8);
        ZEL_ASSERT_TEXT(x->numRefsInGof[idx] <= ZEL_VP9_MAX_REF_PICS, "x->numRefsInGof[idx] <= ZEL_VP9_MAX_REF_PICS",
                        __func__, FILE_);
        // Uses the same two-bit mask as the octet above, so the number of difference octets
        // matches the count announced there.
        for (ZelUint k = 0; k < (x->numRefsInGof[idx] & 3u); ++k) ZelDataBufferWriteBits8(b, x->pIdDiffsInGof[idx][k], 8);
    }
}

ZelVp9RtpPayloadDescriptor *ZelVp9RtpPayloadDescriptorReadFrameHeaderFromDataBuffer(ZelVp9RtpPayloadDescriptor *x,
                                                                                   const ZelDataBuffer *b,
                                                                                   ZelUint offset, ZelUint size)
{
    // The sum is made in 64 bits so that a large offset cannot wrap past the length check.
    if (ZelUint64(offset) + size > ZelDataBufferGetLength(b)) return nullptr;
    Reader r(ZelDataBufferGetDataConst(b) + offset, size);
    return ReadFrameHeader(x, r) ? x : nullptr;
}

ZelVp9RtpPayloadDescriptor *ZelVp9RtpPayloadDescriptorReadFromDataBuffer(ZelVp9RtpPayloadDescriptor *x,
                                                                       const ZelDataBuffer *b, ZelUint offset,
                                                                       ZelUint n)
{
    // Cleared before the first refusal, so a reused record does not keep old counts.
    x->numRefs = x->numSLyrs = x->gofSize = 0;
    if (n == 0 || ZelUint64(offset) + n > ZelDataBufferGetLength(b)) return nullptr;
    Reader r(ZelDataBufferGetDataConst(b) + offset, n);
    x->descriptorLength = 1;
    const ZelUint32 f = r.Bits(8);
    x->pictureIdPresent = (f >> 7) & 1;
    x->interPicturePredicted = (f >> 6) & 1;
    x->layerIdPresent = (f >> 5) & 1;
    x->flexibleMode = (f >> 4) & 1;
    x->startOfFrame = (f >> 3) & 1;
    x->endOfFrame = (f >> 2) & 1;
    x->scalabilityStructurePresent = (f >> 1) & 1;
    if (x->pictureIdPresent) {
        if (n == 1) return nullptr;
        // A clear first bit means a 7-bit ID, a set one a 15-bit ID. 0x05 gives ID 5 and length 2;
        // 0x80 0x05 gives the same ID and length 3, so pictureIdMax is kept to tell where the ID
        // wraps.
        if (r.Bits(1) == 0) {
            x->pictureId = ZelUint16(r.Bits(7));
            x->pictureIdMax = 127;
            x->descriptorLength = 2;
        } else {
            if (n < 3) return nullptr;
            x->pictureId = ZelUint16(r.Bits(15));
            x->pictureIdMax = 32767;
            x->descriptorLength = 3;
        }
    } else if (x->flexibleMode) {
        // Flexible mode expresses references as distances from the picture ID, so it is refused
        // without one.
        return nullptr;
    }
    if (x->layerIdPresent) {
        if (!r.HasOctets(1)) return nullptr;
        x->tId = ZelUint8(r.Bits(3));
        x->switchingUpPoint = r.Bits(1);
        x->sId = ZelUint8(r.Bits(3));
        x->interLayerDependency = r.Bits(1);
        ++x->descriptorLength;
        // TL0PICIDX is on the wire only in non-flexible mode, where a layer octet without it is
        // refused.
        if (!x->flexibleMode) {
            if (!r.HasOctets(1)) return nullptr;
            x->tl0PicIdx = ZelUint8(r.Bits(8));
            ++x->descriptorLength;
        } else {
            x->tl0PicIdx = 0;
        }
    } else {
        // Without layer indices the packet counts as base layer.
        x->tId = x->sId = x->tl0PicIdx = 0;
    }
    if (x->interPicturePredicted && x->flexibleMode) {
        // Each octet holds a 7-bit difference and a low bit saying that another follows: 0x0B is 5
        // with more to come, 0x04 is 2 and the last. The loop also ends at three, the room in
        // pIdDiffs.
        for (bool more = true; more && x->numRefs < ZEL_VP9_MAX_REF_PICS;) {
            if (!r.HasOctets(1)) return nullptr;
            x->pIdDiffs[x->numRefs++] = ZelUint8(r.Bits(7));
            more = r.Bits(1) != 0;
            ++x->descriptorLength;
        }
        // Repeats may lower numRefs, but descriptorLength still counts every octet read.
        x->numRefs = ZelVp9RtpSortRefDiffs_(x->pIdDiffs, x->numRefs);
    }
    if (x->scalabilityStructurePresent) {
        if (!r.HasOctets(1)) return nullptr;
        ++x->descriptorLength;
        // Three bits plus one give 1 to 8, which the size tables can hold.
        x->numSLyrs = ZelUint8(r.Bits(3) + 1);
        x->resolutionPresent = r.Bits(1);
        const bool g = r.Bits(1) != 0;
        r.Bits(3);
        if (x->resolutionPresent) {
            // One check covers the whole loop below, at two octets each for width and height per
            // layer.
            if (!r.HasOctets(4u * x->numSLyrs)) return nullptr;
            for (ZelUint i = 0; i < x->numSLyrs; ++i) {
                x->widths[i] = ZelUint16(r.Bits(16));
                x->heights[i] = ZelUint16(r.Bits(16));
            }
            x->descriptorLength += 4 * x->numSLyrs;
        }
        if (g) {
            if (!r.HasOctets(1)) return nullptr;
            const ZelUint32 ng = r.Bits(8);
            ++x->descriptorLength;
            // A group larger than the tables is read past, and the structure is not kept.
            const bool keep = ng <= ZEL_VP9_MAX_PICS_IN_GOF;
            x->gofSize = keep ? ZelUint8(ng) : 0;
            for (ZelUint i = 0; i < ng; ++i) {
                if (!r.HasOctets(1)) return nullptr;
                const ZelUint8 t = ZelUint8(r.Bits(3));
                const ZelBool u = r.Bits(1);
                const ZelUint8 refs = ZelUint8(r.Bits(2));
                r.Bits(2);
                ++x->descriptorLength;
                // refs comes from two bits and is at most 3, so it fits a row of pIdDiffsInGof;
                // the octets themselves must still be present.
                if (!r.HasOctets(refs)) return nullptr;
                for (ZelUint k = 0; k < refs; ++k) {
                    const ZelUint8 diff = ZelUint8(r.Bits(8));
                    if (keep) x->pIdDiffsInGof[i][k] = diff;
                    ++x->descriptorLength;
                }
                if (!keep) continue;
                x->tIdsInGof[i] = t;
                x->switchingUpPointsInGof[i] = u;
                x->numRefsInGof[i] = ZelVp9RtpSortRefDiffs_(x->pIdDiffsInGof[i], refs);
            }
            if (!keep) {
                ZEL_LOG(ZEL_LOGLEVEL_WARNING, gPayloadCategory, FILE_,
                        "Scalability structure with %u pictures in its group is ignored (at most %d are supported)",
                        unsigned(ng), ZEL_VP9_MAX_PICS_IN_GOF);
                // Callers now see a packet without a structure, while descriptorLength still spans
                // the skipped octets, so the payload is found in the right place.
                x->scalabilityStructurePresent = 0;
                x->numSLyrs = 0;
                x->resolutionPresent = 0;
            }
        }
    }
    if (x->startOfFrame) {
        // These octets belong to the payload and are not added to descriptorLength. A
        // start-of-frame packet with nothing behind its descriptor is refused.
        if (!ReadFrameHeader(x, r)) return nullptr;
    } else {
        ClearFrameHeader(x);
    }
    return x;
}

ZelInt32 ZelVp9RtpPayloadDescriptorGetLength(const ZelVp9RtpPayloadDescriptor *x) { return x->descriptorLength; }

ZelVp9RtpPayloadDescriptor *ZelVp9RtpPayloadDescriptorAssign(ZelVp9RtpPayloadDescriptor *x,
                                                             const ZelVp9RtpPayloadDescriptor *o)
{
    // Also keeps memcpy from being given the same memory as source and target.
    if (x == o) return x;
    x->pictureIdPresent = o->pictureIdPresent;
    x->interPicturePredicted = o->interPicturePredicted;
    x->layerIdPresent = o->layerIdPresent;
    x->flexibleMode = o->flexibleMode;
    x->startOfFrame = o->startOfFrame;
    x->endOfFrame = o->endOfFrame;
    x->scalabilityStructurePresent = o->scalabilityStructurePresent;
    x->pictureId = o->pictureId;
    x->pictureIdMax = o->pictureIdMax;
    x->tId = o->tId;
    x->switchingUpPoint = o->switchingUpPoint;
    x->sId = o->sId;
    x->interLayerDependency = o->interLayerDependency;
    x->tl0PicIdx = o->tl0PicIdx;
    x->numRefs = o->numRefs;
    x->numSLyrs = o->numSLyrs;
    x->resolutionPresent = o->resolutionPresent;
    x->gofSize = o->gofSize;
    x->descriptorLength = o->descriptorLength;
    // The flags and counts were copied above, so the tests on x see the new values. Arrays are
    // copied only as far as these make them valid; the rest of the target keeps its old content.
    if (x->interPicturePredicted && x->flexibleMode) {
        ZEL_ASSERT_TEXT(x->numRefs > 0 && x->numRefs <= ZEL_VP9_MAX_REF_PICS,
                        "x->numRefs > 0 && x->numRefs <= ZEL_VP9_MAX_REF_PICS", __func__, FILE_);
        std::memcpy(x->pIdDiffs, o->pIdDiffs, x->numRefs);
    }
    if (x->scalabilityStructurePresent) {
        if (x->numSLyrs != 0 && x->resolutionPresent) {
            const ZelUint n = std::min<ZelUint>(x->numSLyrs, ZEL_VP9_MAX_SPATIAL_LYRS);
            std::memcpy(x->widths, o->widths, n * sizeof x->widths[0]);
            std::memcpy(x->heights, o->heights, n * sizeof x->heights[0]);
        }
        ZEL_ASSERT_TEXT(x->gofSize <= ZEL_VP9_MAX_PICS_IN_GOF, "x->gofSize <= ZEL_VP9_MAX_PICS_IN_GOF", __func__, FILE_);
        for (ZelUint i = 0; i < x->gofSize; ++i) {
            x->tIdsInGof[i] = o->tIdsInGof[i];
            x->switchingUpPointsInGof[i] = o->switchingUpPointsInGof[i];
            x->numRefsInGof[i] = o->numRefsInGof[i];
            // The copy is capped at three octets, the width of one row.
            std::memcpy(x->pIdDiffsInGof[i], o->pIdDiffsInGof[i], std::min<ZelUint>(o->numRefsInGof[i], ZEL_VP9_MAX_REF_PICS));
        }
    }
    return x;
}

} // extern "C"
