// Test helper: a peer encoder's stream read by our parsers the way the decode call's slice loop
// reads it, for the tests and benchmarks that walk slices macroblock by macroblock themselves:
// each unit's payload with the room the reader needs after it, the parameter-set lists, the
// slice header into a layer and a context, and the neighbour availability and slice end that
// the walks ask of every macroblock.
#pragma once

#include <cstdlib>
#include <vector>

#include "Video/H264/Codec/Common/ZelH264Mb.h"
#include "Video/H264/Codec/Decoder/ZelH264DecPeerNalUnits.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSyntax.h"
#include "Video/H264/Codec/Decoder/ZelH264DecVlc.h"

namespace zeltest {

// The process heap, for walks whose allocations are not what they test.
inline ZelAllocator *H264PeerHeap()
{
    static ZelAllocator heap = {[](ZelAllocator *, ZelSizeT size) -> void * { return std::malloc(size); },
                                [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT,
                                nullptr};
    return &heap;
}

// A reader over the payload of a unit of H264PeerNalUnits (its header byte left out): four zero
// bytes go after the data, which the reader's window runs into at the end of a slice.
inline ZelBitstream H264PeerPayload(std::vector<ZelUint8> &nal)
{
    const ZelUint size = ZelUint(nal.size() - 1);
    nal.insert(nal.end(), 4, 0);
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, nal.data() + 1, size, 0);
    bs.bufSize = size + 4;
    return bs;
}

// Availability of the neighbours A, B, C and D of a macroblock inside its slice (first, its first
// macroblock) in a picture w macroblocks wide.
inline ZelUint8 H264SliceAvailability(ZelUint32 mb, ZelUint32 first, ZelUint32 w)
{
    const ZelUint32 c = mb % w;
    ZelUint8 a = 0;
    if (c > 0 && mb - 1 >= first) a |= ZEL_H264_AVAIL_A;
    if (mb >= w && mb - w >= first) a |= ZEL_H264_AVAIL_B;
    if (mb >= w && c + 1 < w && mb - w + 1 >= first) a |= ZEL_H264_AVAIL_C;
    if (mb > w && c > 0 && mb - w - 1 >= first) a |= ZEL_H264_AVAIL_D;
    return a;
}

// Whether only the stop bit and its alignment zeros remain.
inline bool H264AtTrailingBits(const ZelBitstream &bs)
{
    const ZelUint left = 8 * bs.size - bs.bitPos;
    return left >= 1 && left <= 8 && (ZelH264PeekBits32(&bs) >> (32 - left)) == 1u << (left - 1);
}

// The parameter sets of a stream, and its slice headers read against them.
struct H264PeerParameterSets {
    enum Unit { Other, ParameterSet, Slice, Refused };

    // An SPS or a PPS goes into its list (Refused where its parser refuses it); for a slice
    // (types 1 and 5) the payload reader is left in *payload.
    Unit Read(std::vector<ZelUint8> &nal, ZelBitstream *payload)
    {
        const int type = nal[0] & 0x1F;
        *payload = H264PeerPayload(nal);
        if (type == 7) {
            ZelH264DecSpsEntry *e = nullptr;
            return ZelGetSpsRbspToTheList(payload, sps.data(), &e, false) > 0 ? ParameterSet : Refused;
        }
        if (type == 8) {
            ZelH264DecPpsEntry *e = nullptr;
            return ZelGetPpsRbsp(payload, pps.data(), &e) > 0 ? ParameterSet : Refused;
        }
        return type == 1 || type == 5 ? Slice : Other;
    }

    // As Read; a slice's header is read into layer and ctx (whose reader is left after it), with
    // *status its parser's status: success, or a changed SPS whose size the layer must take.
    Unit Read(std::vector<ZelUint8> &nal, ZelH264DecSLyrData &layer, ZelH264DecContext &ctx, ZelH264Status *status)
    {
        ZelBitstream bs;
        const Unit unit = Read(nal, &bs);
        if (unit != Slice) return unit;
        layer.nalHeader.nal_ref_idc = ZelUint8((nal[0] >> 5) & 3);
        layer.nalHeader.nal_unit_type = ZelUint8(nal[0] & 0x1F);
        ctx.slice.bitstream = bs;
        ZelUint bits = 0;
        *status = ZelGetSliceHeaderAvc(sps.data(), pps.data(), &layer, &ctx, &bits);
        return unit;
    }

    std::vector<ZelH264DecSpsEntry> sps = std::vector<ZelH264DecSpsEntry>(ZEL_H264_DEC_MAX_SPS);
    std::vector<ZelH264DecPpsEntry> pps = std::vector<ZelH264DecPpsEntry>(ZEL_H264_DEC_MAX_PPS);
};

} // namespace zeltest
