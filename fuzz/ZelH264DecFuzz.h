// What the decoder's parser targets share: an input that carries its own parameter sets. The
// input is a list of parts, each a two-byte big-endian length and that many bytes: a sequence
// parameter set RBSP (its first byte says whether it is a subset one), a picture parameter set
// RBSP, then the unit under test. Every part is held in a block of exactly its size, so a
// read past it is caught. The macroblock targets also share a slice over a small picture and
// the checks every decoded macroblock must pass.
#ifndef ZEL_H264_DEC_FUZZ_H
#define ZEL_H264_DEC_FUZZ_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"
#include "Video/H264/Codec/Common/ZelH264Mb.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "Video/H264/Codec/Decoder/ZelH264DecMb.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSyntax.h"

// One part as an RBSP in a block of its own.
class ZelH264DecFuzzPart {
public:
    ZelH264DecFuzzPart(const uint8_t *data, std::size_t size) : size_(size)
    {
        block_ = static_cast<ZelUint8 *>(std::malloc(size == 0 ? 1 : size));
        if (size != 0) std::memcpy(block_, data, size);
        ZelBitstreamConstruct(&bs, block_, ZelUint(size), 0);
    }
    ~ZelH264DecFuzzPart() { std::free(block_); }
    ZelH264DecFuzzPart(const ZelH264DecFuzzPart &) = delete;
    ZelH264DecFuzzPart &operator=(const ZelH264DecFuzzPart &) = delete;
    std::size_t size() const { return size_; }
    ZelBitstream bs;

private:
    ZelUint8 *block_;
    std::size_t size_;
};

// Splits the input into its parts; the last part takes whatever remains.
inline std::vector<std::vector<uint8_t>> ZelH264DecFuzzParts(const uint8_t *data, std::size_t size, std::size_t count)
{
    std::vector<std::vector<uint8_t>> parts;
    while (parts.size() + 1 < count && size >= 2) {
        const std::size_t n = std::min<std::size_t>(size - 2, std::size_t(data[0]) << 8 | data[1]);
        parts.emplace_back(data + 2, data + 2 + n);
        data += 2 + n;
        size -= 2 + n;
    }
    parts.emplace_back(data, data + size);
    return parts;
}

// Reads the SPS and PPS parts into the lists; true when both were taken.
inline bool ZelH264DecFuzzParameterSets(const std::vector<uint8_t> &spsPart, const std::vector<uint8_t> &ppsPart,
                                        ZelH264DecSpsEntry *spsList, ZelH264DecPpsEntry *ppsList, bool subset)
{
    ZelH264DecFuzzPart sps(spsPart.data(), spsPart.size());
    ZelH264DecSpsEntry *chosenSps = nullptr;
    const ZelInt32 spsBits = ZelGetSpsRbspToTheList(&sps.bs, spsList, &chosenSps, subset);
    if (spsBits <= 0) return false;
    CHECK(chosenSps != nullptr && chosenSps->received);
    ZelH264DecFuzzPart pps(ppsPart.data(), ppsPart.size());
    ZelH264DecPpsEntry *chosenPps = nullptr;
    const ZelUint ppsBits = ZelGetPpsRbsp(&pps.bs, ppsList, &chosenPps);
    if (ppsBits == 0) {
        CHECK(chosenPps == nullptr || !chosenPps->received);
        return false;
    }
    CHECK(chosenPps != nullptr && chosenPps->received);
    return true;
}

// The input's slice (parts: SPS, PPS, then the NAL unit header byte and the slice RBSP) over a
// picture of at most 400 macroblocks and 4 references: the slice header parsed, the layer's
// buffers built, the other picture the reference with its margins filled as a finished
// picture's are. ok() is false when the input makes no such slice.
class ZelH264DecFuzzSliceBed {
public:
    ZelH264DecFuzzSliceBed(const uint8_t *data, std::size_t size)
    {
        const auto parts = ZelH264DecFuzzParts(data, size, 3);
        if (parts.size() != 3 || parts[2].empty()) return;
        static std::vector<ZelH264DecSpsEntry> spsList(ZEL_H264_DEC_MAX_SPS);
        static std::vector<ZelH264DecPpsEntry> ppsList(ZEL_H264_DEC_MAX_PPS);
        for (auto &e : spsList) e.received = 0;
        for (auto &e : ppsList) e.received = 0;
        if (!ZelH264DecFuzzParameterSets(parts[0], parts[1], spsList.data(), ppsList.data(), false)) return;
        const ZelUint8 nal = parts[2][0];
        slice_ = std::make_unique<ZelH264DecFuzzPart>(parts[2].data() + 1, parts[2].size() - 1);
        layer.nalHeader.nal_ref_idc = ZelUint8((nal >> 5) & 3);
        layer.nalHeader.nal_unit_type = (nal & 0x1F) == 5 ? 5 : 1;
        ctx.slice.bitstream = slice_->bs;
        ZelUint bits = 0;
        const ZelH264Status st = ZelGetSliceHeaderAvc(spsList.data(), ppsList.data(), &layer, &ctx, &bits);
        if (st != ZEL_H264_STATUS_Success && st != ZEL_H264_STATUS_SpsChanged) return;
        // Small pictures only: the layer's buffers are built per input.
        if ((layer.sps->pic_width_in_mbs_minus1 + 1u) * (layer.sps->pic_height_in_map_units_minus1 + 1u) > 400 ||
            layer.sps->max_num_ref_frames > 4)
            return;
        if (ZelH264DecSLyrDataConstruct(&layer, ZelFuzzHeap()) == nullptr) return;
        built_ = true;
        ZelH264DecSLyrDataSetScalingMatrices(&layer, true);
        ZelH264DecSLyrDataSetScalingMatrices(&layer, false);
        layer.curPic = layer.frameList->images[0];
        ZelH264CodecImagePad(layer.frameList->images[1]);
        layer.frameList->refPicList0[0] = layer.frameList->images[1];
        ZelH264DecContextTakeReferences(&ctx, &layer, P() ? 1 : 0);
    }
    ~ZelH264DecFuzzSliceBed()
    {
        if (built_) ZelH264DecSLyrDataDestruct(&layer);
    }
    ZelH264DecFuzzSliceBed(const ZelH264DecFuzzSliceBed &) = delete;
    ZelH264DecFuzzSliceBed &operator=(const ZelH264DecFuzzSliceBed &) = delete;

    bool ok() const { return built_; }
    bool P() const { return ctx.slice.sh.slice_type == ZEL_H264_SLICE_P; }

    // What every macroblock that parsed and reconstructed leaves: the reader inside the data, a
    // QP of 0 to 51, a known mode, reference indices below the active count, a chroma mode and
    // QP delta in their ranges.
    void CheckDecoded(ZelUint32 mb) const
    {
        const ZelBitstream &bs = ctx.slice.bitstream;
        CHECK(bs.bitPos <= 8 * bs.size);
        CHECK(ctx.sliceQpY <= 51);
        const ZelH264MbRecord &r = layer.mbs[mb];
        CHECK(r.mode <= ZEL_H264_MB_IPCM || r.mode == ZEL_H264_MB_INTER);
        if (r.mode == ZEL_H264_MB_INTER)
            for (ZelUint8 ref : r.ref_idx_l0) CHECK(ref <= ctx.slice.sh.num_ref_idx_l0_active_minus1);
        CHECK(r.intra_chroma_pred_mode <= 3 && r.mb_qp_delta >= -26 && r.mb_qp_delta <= 25);
    }

    ZelH264DecSLyrData layer{};
    ZelH264DecContext ctx{};

private:
    std::unique_ptr<ZelH264DecFuzzPart> slice_;
    bool built_ = false;
};

#endif
