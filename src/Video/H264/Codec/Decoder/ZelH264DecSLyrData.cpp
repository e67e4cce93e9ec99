/*
 * Builds, shares and releases the picture-sized storage of a decoder layer record, and forms the
 * inter prediction of one macroblock from its reference pictures. The constructor derives the
 * sizes from the active SPS and allocates the macroblock arrays, the frame list and the vector
 * bounds; the copy constructor allocates its own arrays but borrows the list and the bounds, and
 * ownsShared tells the destructor which case it has. Prediction reads its reference list, weights
 * and PPS from the slice context, so ZelH264DecContextTakeReferences has to fill that context
 * before ZelMcDecoder runs. Allocation failures come back as null, and a partition that names no
 * usable reference as an invalid bitstream status.
 */
#include "Video/H264/Codec/Decoder/ZelH264DecSLyrData.h"

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/H264/Codec/Common/ZelH264Mc.h"
#include "Video/H264/Codec/Decoder/ZelH264DecContext.h"

namespace {

constexpr const char *kFile = "Video/H264/Codec/Decoder/ZelH264DecSLyrData";

// Zeroed memory for count elements, or null when the allocator refuses. The same count has to be
// handed to Give later, because deallocation passes the byte size back to the allocator.
template <typename T> T *Take(ZelAllocator *allocator, ZelSizeT count)
{
    void *p = ZelAllocatorAllocate(allocator, sizeof(T) * count);
    if (p != nullptr) std::memset(p, 0, sizeof(T) * count);
    return static_cast<T *>(p);
}

// The pointer is taken by reference and cleared, so giving the same member twice releases it once.
template <typename T> void Give(ZelAllocator *allocator, T *&p, ZelSizeT count)
{
    if (p != nullptr) ZelAllocatorDeallocate(allocator, p, sizeof(T) * count);
    p = nullptr;
}

// The image is destructed while its struct still exists, then the struct is freed: the reverse
// order would read released memory.
void GiveImage(ZelAllocator *allocator, ZelVideoCodecImage *&image)
{
    if (image == nullptr) return;
    ZelVideoCodecImageDestruct(image);
    ZelAllocatorDeallocate(allocator, image, sizeof *image);
    image = nullptr;
}

// Forgets the pointers without releasing anything, so it belongs after ZelH264DecSLyrDataDestruct
// or on a record that holds nothing. Once it has run, a failure halfway through construction can
// call the destructor, which then finds only what this attempt allocated.
void ClearBuffers(ZelH264DecSLyrData *s)
{
    s->curPic = nullptr;
    s->tcoeffImg = nullptr;
    s->resReconImg = nullptr;
    s->intraBlSrc = nullptr;
    s->intraBlImg = nullptr;
    s->chromaDcCb = nullptr;
    s->chromaDcCr = nullptr;
    s->mbs = nullptr;
    s->mbBorderMap = nullptr;
    s->mbAvailMap = nullptr;
    s->sliceStartMap = nullptr;
    s->mvClipXMin = s->mvClipXMax = s->mvClipYMin = s->mvClipYMax = nullptr;
    s->frameList = nullptr;
}

// The sizes of the record's picture, from the active SPS; false for an SPS-less record.
bool TakeSizes(ZelH264DecSLyrData *s)
{
    if (s->sps == nullptr) return false;
    // The SPS fields are one less than the counts: 39 gives 40 macroblocks and a width of 640. The
    // height takes one map unit as one macroblock row, so 67 gives 68 rows and 1088 samples. These
    // are coded sizes, before any cropping.
    s->mbWidth = ZelUint16(s->sps->pic_width_in_mbs_minus1 + 1u);
    s->mbHeight = ZelUint16(s->sps->pic_height_in_map_units_minus1 + 1u);
    s->width = 16u * s->mbWidth;
    s->height = 16u * s->mbHeight;
    s->numMbs = ZelUint32(s->mbWidth) * s->mbHeight;
    s->decodedMbs = s->numMbs;
    return true;
}

// Macroblock records with their sample offsets, and the three maps with the border bits.
bool BuildMbArrays(ZelH264DecSLyrData *s)
{
    ZelAllocator *a = s->allocator;
    s->mbs = Take<ZelH264MbRecord>(a, s->numMbs);
    s->mbBorderMap = Take<ZelUint8>(a, s->numMbs);
    s->mbAvailMap = Take<ZelUint8>(a, s->numMbs);
    s->sliceStartMap = Take<ZelUint8>(a, s->numMbs);
    // Arrays that were obtained stay in the record when another one fails; both callers then go
    // through Fail, which releases them.
    if (s->mbs == nullptr || s->mbBorderMap == nullptr || s->mbAvailMap == nullptr || s->sliceStartMap == nullptr)
        return false;
    const ZelUint32 w = s->mbWidth, h = s->mbHeight;
    // 63 sets the six low bits, and the loops below clear those that point outside the picture.
    // Macroblock 0 loses the three upper bits in the first loop and the left one in the second. In
    // a picture one macroblock wide or high, both edges clear bits of the same entry, which the
    // masking allows.
    std::memset(s->mbBorderMap, 63, s->numMbs);
    for (ZelUint32 c = 0; c < w; ++c) {
        s->mbBorderMap[c] &= ZelUint8(~(ZEL_H264_DEC_NBR_UPPER_LEFT | ZEL_H264_DEC_NBR_UPPER_RIGHT |
                                        ZEL_H264_DEC_NBR_UPPER));
        s->mbBorderMap[(h - 1) * w + c] &= ZelUint8(~ZEL_H264_DEC_NBR_LOWER);
    }
    for (ZelUint32 r = 0; r < h; ++r) {
        s->mbBorderMap[r * w] &= ZelUint8(~(ZEL_H264_DEC_NBR_UPPER_LEFT | ZEL_H264_DEC_NBR_LEFT));
        s->mbBorderMap[r * w + w - 1] &= ZelUint8(~(ZEL_H264_DEC_NBR_UPPER_RIGHT | ZEL_H264_DEC_NBR_RIGHT));
    }
    // ZelMcDecoder adds these offsets to a reference's plane origins and does the rest of its
    // addressing with the image's own pitch, so the pitches computed here must equal those of the
    // pictures in the frame list. Column 2 of row 1 lies at 32 + 16 x lumaPitch in luma and 16 + 8
    // x chromaPitch in chroma.
    const ZelInt32 lumaPitch = ZelInt32(s->width + 2 * ZEL_H264_REF_LUMA_MARGIN);
    const ZelInt32 chromaPitch = ZelInt32(s->width / 2 + 2 * ZEL_H264_REF_CHROMA_MARGIN);
    for (ZelUint32 r = 0; r < h; ++r)
        for (ZelUint32 c = 0; c < w; ++c) {
            ZelH264MbRecord &mb = s->mbs[r * w + c];
            mb.lumaOffset = ZelInt32(16 * c) + ZelInt32(16 * r) * lumaPitch;
            mb.chromaOffset = ZelInt32(8 * c) + ZelInt32(8 * r) * chromaPitch;
        }
    return true;
}

// Releases what a half-built record holds and gives the null its caller returns. The record itself
// stays the caller's. The sizes must already be set and ClearBuffers must have run, as the
// destructor relies on both.
ZelH264DecSLyrData *Fail(ZelH264DecSLyrData *s)
{
    ZelH264DecSLyrDataDestruct(s);
    return nullptr;
}

void CopyWeights(ZelH264DecSLyrData *to, const ZelH264DecSLyrData *from)
{
    std::memcpy(to->weightScale4x4, from->weightScale4x4, sizeof to->weightScale4x4);
    std::memcpy(to->weightScale8x8, from->weightScale8x8, sizeof to->weightScale8x8);
}

// Explicit weighted prediction in place, exact for every weight and offset the header carries.
// Within the header's ranges (denominator at most 7, weight -128..128 with the implied 1 << 7,
// offset -128..127) every step fits 16 bits without saturating, so the vector kernel gives the
// same samples; anything else takes the 32-bit loop.
// The default weight (what a reference without its own weights gets) gives every sample back:
// (p 2^d + 2^(d-1)) >> d is p, and p + 0 stays in range.
inline bool DefaultWeight(ZelUint32 logWD, ZelInt32 w, ZelInt32 o)
{
    // The test of logWD stands before the shift, so a large denominator from the stream never
    // reaches a shift wider than the type.
    return o == 0 && logWD < 16 && w == (ZelInt32(1) << logWD);
}

void Weight(ZelUint32 logWD, ZelInt32 w, ZelInt32 o, ZelUint8 *block, ZelInt32 pitch, ZelInt32 width,
            ZelInt32 height)
{
    if (DefaultWeight(logWD, w, o)) return;
    // The range test comes before the casts to 16 bits, which could otherwise turn a large value
    // into a plausible small one. At the limits with denominator 0 the results are 255 x 128 + 127
    // = 32767 and 255 x -128 - 128 = -32768, just inside 16 bits.
    if (logWD <= 7 && w >= -128 && w <= 128 && o >= -128 && o <= 127 &&
        (width == 16 || width == 8 || width == 4 || width == 2)) {
        ZelH264WeightedPred_Sse_(ZelUint16(logWD), ZelInt16(w), ZelInt16(o), block, pitch, width, height);
        return;
    }
    // Half the divisor, for rounding; denominator 0 has no shift, and 1 << -1 would be undefined.
    // With logWD 5, weight 40 and offset -3, a sample of 100 becomes (4000 + 16 >> 5) - 3 = 122,
    // while 250 becomes 310 and is clamped to 255.
    const ZelInt32 round = logWD >= 1 ? 1 << (logWD - 1) : 0;
    for (ZelInt32 y = 0; y < height; ++y)
        for (ZelInt32 x = 0; x < width; ++x) {
            ZelUint8 &p = block[y * pitch + x];
            const ZelInt32 v = logWD >= 1 ? ((p * w + round) >> logWD) + o : p * w + o;
            p = ZelUint8(std::clamp(v, 0, 255));
        }
}

// A full-sample partition of W x H: each row a single move, the rows unrolled (a still picture
// copies most of its macroblocks). Pairs copy Cb and Cr, which share offsets and pitches, in one
// pass.
template <ZelUint32 W, ZelUint32 H>
__attribute__((always_inline)) inline void CopyRows(const ZelUint8 *src, ZelInt32 ss, ZelUint8 *dst, ZelInt32 ds)
{
    for (ZelUint32 y = 0; y < H; ++y) std::memcpy(dst + ZelInt32(y) * ds, src + ZelInt32(y) * ss, W);
}

template <ZelUint32 W, ZelUint32 H>
void CopyPlanes(const ZelUint8 *const *src, ZelInt32 ss, ZelUint8 *const *dst, ZelInt32 ds, int planes)
{
    CopyRows<W, H>(src[0], ss, dst[0], ds);
    // The second pointers are read for two planes only, as the luma caller passes the address of a
    // single pointer.
    if (planes == 2) CopyRows<W, H>(src[1], ss, dst[1], ds);
}

// Partitions of 16, 8 and 4 samples a side (luma, one plane) or 8, 4 and 2 (chroma, two).
void CopyPartition(const ZelUint8 *const *src, ZelInt32 ss, ZelUint8 *const *dst, ZelInt32 ds, ZelUint32 w, ZelUint32 h,
                   int planes)
{
    // Width and height packed into one key: 8x4 is 2052. Each size that Partitions yields, as it
    // stands for luma or halved for chroma, has a case here; a new partition size would still copy
    // correctly through the default, one plane at a time.
    switch (w << 8 | h) {
    case 16 << 8 | 16: return CopyPlanes<16, 16>(src, ss, dst, ds, planes);
    case 16 << 8 | 8: return CopyPlanes<16, 8>(src, ss, dst, ds, planes);
    case 8 << 8 | 16: return CopyPlanes<8, 16>(src, ss, dst, ds, planes);
    case 8 << 8 | 8: return CopyPlanes<8, 8>(src, ss, dst, ds, planes);
    case 8 << 8 | 4: return CopyPlanes<8, 4>(src, ss, dst, ds, planes);
    case 4 << 8 | 8: return CopyPlanes<4, 8>(src, ss, dst, ds, planes);
    case 4 << 8 | 4: return CopyPlanes<4, 4>(src, ss, dst, ds, planes);
    case 4 << 8 | 2: return CopyPlanes<4, 2>(src, ss, dst, ds, planes);
    case 2 << 8 | 4: return CopyPlanes<2, 4>(src, ss, dst, ds, planes);
    case 2 << 8 | 2: return CopyPlanes<2, 2>(src, ss, dst, ds, planes);
    default:
        for (int k = 0; k < planes; ++k) ZelCopyBlock(src[k], ss, dst[k], ds, w, h);
    }
}

// blk8 selects the reference index, which the partitions of one 8x8 block share, and first4x4
// selects the vector, so both have to agree with x and y.
struct Partition {
    ZelUint32 x, y, w, h; // luma samples inside the macroblock
    ZelUint32 blk8;       // the 8x8 block holding it
    ZelUint32 first4x4;   // z-order index of its first 4x4 block
};

// z-order index of the 4x4 block at (x, y) in 4x4 units.
constexpr ZelUint32 ZIndex(ZelUint32 x4, ZelUint32 y4)
{
    // Blocks count in z-order inside each 8x8 block, and the 8x8 blocks do the same inside the
    // macroblock: (3, 1) is 4 + 2 + 1 = 7 and (2, 2) is 8 + 4 = 12.
    return (y4 / 2) * 8 + (x4 / 2) * 4 + (y4 % 2) * 2 + (x4 % 2);
}

// A macroblock whose motion comes from the reference layer keeps its partitioning: its mode is
// the inter mode with the base-motion bit.
bool Partitioned(const ZelH264MbRecord *mb) { return (mb->mode & 0x7Fu) == ZEL_H264_MB_INTER; }

// Writes the partitions in coding order and returns their number. out needs room for 16: four 8x8
// blocks, each split into four 4x4 blocks.
ZelUint32 Partitions(const ZelH264MbRecord *mb, Partition *out)
{
    if (!Partitioned(mb)) {
        out[0] = {0, 0, 16, 16, 0, 0};
        return 1;
    }
    // Types 3 and 4 both go on to the loop over the 8x8 blocks; they are P_8x8 and P_8x8ref0 in
    // the standard's table.
    ZEL_ASSERT_TEXT(mb->mb_type <= 4, "mb->mb_type <= 4", "ZelMcDecoder", kFile);
    switch (mb->mb_type) {
    case 0: out[0] = {0, 0, 16, 16, 0, 0}; return 1;
    case 1:
        out[0] = {0, 0, 16, 8, 0, 0};
        // The lower half starts at 4x4 position (0, 2), which is z-order index 8 in 8x8 block 2.
        // The right half of type 2 starts at (2, 0), index 4 in block 1.
        out[1] = {0, 8, 16, 8, 2, 8};
        return 2;
    case 2:
        out[0] = {0, 0, 8, 16, 0, 0};
        out[1] = {8, 0, 8, 16, 1, 4};
        return 2;
    default: break;
    }
    ZelUint32 n = 0;
    for (ZelUint32 b = 0; b < 4; ++b) {
        const ZelUint32 bx = (b % 2) * 8, by = (b / 2) * 8;
        // The remainder maps every value to one of four shapes, so a block adds at most four
        // entries. For block 3 with shape 2 the entries start at (8, 8) and (12, 8), with vector
        // indices 12 and 13.
        switch (mb->sub_mb_type[b] % 4) {
        case 0: out[n++] = {bx, by, 8, 8, b, ZIndex(bx / 4, by / 4)}; break;
        case 1:
            out[n++] = {bx, by, 8, 4, b, ZIndex(bx / 4, by / 4)};
            out[n++] = {bx, by + 4, 8, 4, b, ZIndex(bx / 4, by / 4 + 1)};
            break;
        case 2:
            out[n++] = {bx, by, 4, 8, b, ZIndex(bx / 4, by / 4)};
            out[n++] = {bx + 4, by, 4, 8, b, ZIndex(bx / 4 + 1, by / 4)};
            break;
        default:
            for (ZelUint32 k = 0; k < 4; ++k) {
                const ZelUint32 x = bx + (k % 2) * 4, y = by + (k / 2) * 4;
                out[n++] = {x, y, 4, 4, b, ZIndex(x / 4, y / 4)};
            }
            break;
        }
    }
    return n;
}

} // namespace

extern "C" {

// Fills only the members that are still null, so calling it again keeps existing buffers and
// retries the others. The width, height and numMbs must be set first. The allocator has to be the
// record's own, since the destructor releases through s->allocator. On a null return, the buffers
// made so far stay in the record.
ZelH264DecSLyrData *ZelH264DecSLyrDataConstructBuffers(ZelH264DecSLyrData *s, ZelAllocator *allocator)
{
    ZEL_ASSERT_TEXT(s != nullptr, "x", "ZelH264DecSLyrDataConstructBuffers", kFile);
    for (int k = 0; k < 3; ++k) {
        ZelVideoCodecImage *&slot = k == 0 ? s->tcoeffImg : k == 1 ? s->resReconImg : s->intraBlImg;
        if (slot != nullptr) continue;
        auto *image = static_cast<ZelVideoCodecImage *>(ZelAllocatorAllocate(allocator, sizeof(ZelVideoCodecImage)));
        // A failure moves on to the next slot; the test after the loop reports it.
        if (image == nullptr) continue;
        const ZelVideoCodecImage *made =
            k < 2 ? ZelVideoCodecImageConstructS16(image, s->width, s->height, ZEL_H264_REF_LUMA_MARGIN,
                                                   ZEL_H264_REF_CHROMA_MARGIN, allocator)
                  : ZelVideoCodecImageConstruct(image, s->width, s->height, ZEL_H264_REF_LUMA_MARGIN,
                                                ZEL_H264_REF_CHROMA_MARGIN, 0, false, 0, allocator);
        // The slot has not been set yet, so the destructor would not find this struct: it must be
        // released here.
        if (made == nullptr) {
            ZelAllocatorDeallocate(allocator, image, sizeof *image);
            continue;
        }
        slot = image;
    }
    if (s->tcoeffImg == nullptr || s->resReconImg == nullptr || s->intraBlImg == nullptr) return nullptr;
    // Four DC levels per macroblock for each chroma component, the 2x2 block of 4:2:0. The
    // destructor repeats this count.
    if (s->chromaDcCb == nullptr) s->chromaDcCb = Take<ZelInt32>(allocator, 4 * ZelSizeT(s->numMbs));
    if (s->chromaDcCr == nullptr) s->chromaDcCr = Take<ZelInt32>(allocator, 4 * ZelSizeT(s->numMbs));
    return s->chromaDcCb != nullptr && s->chromaDcCr != nullptr ? s : nullptr;
}

// Expects a record that is either zeroed or already built, since builtWidth, builtHeight and the
// layer links are read before anything is set. The SPS must be in place, and for a nonzero
// quality_id also a reference layer that has been built.
ZelH264DecSLyrData *ZelH264DecSLyrDataConstruct(ZelH264DecSLyrData *s, ZelAllocator *allocator)
{
    if (s == nullptr) return nullptr;
    // The old storage goes first: the destructor computes its release sizes from the old
    // macroblock counts and uses the old allocator, and the lines below overwrite both.
    if (s->builtWidth != 0 || s->builtHeight != 0) ZelH264DecSLyrDataDestruct(s);
    s->allocator = allocator;
    ClearBuffers(s);
    if (!TakeSizes(s)) return nullptr;
    if (s->upperLayer != nullptr && ZelH264DecSLyrDataConstructBuffers(s, allocator) == nullptr) return Fail(s);
    if (!BuildMbArrays(s)) return Fail(s);
    // Set before the list and the vector bounds exist, so that Fail releases whichever of them was
    // made.
    s->ownsShared = 1;
    s->prepared = 1;
    // A quality layer uses the list of its reference layer instead of making one, so that layer
    // has to be built earlier and keep its list while this record uses it.
    if (s->nalHeader.quality_id != 0) {
        if (s->refLayer == nullptr || s->refLayer->frameList == nullptr) return Fail(s);
        s->frameList = s->refLayer->frameList;
    } else {
        auto *fl = static_cast<ZelFrameList *>(ZelAllocatorAllocate(allocator, sizeof(ZelFrameList)));
        if (fl == nullptr) return Fail(s);
        std::memset(static_cast<void *>(fl), 0, sizeof *fl);
        // Set after the clearing and before the list is constructed. A field value of 0 gives 16
        // frame numbers, 4 gives 256.
        fl->maxFrameNum = 1u << (s->sps->log2_max_frame_num_minus4 + 4u);
        if (ZelFrameListConstruct(fl, s->sps->max_num_ref_frames, s->width, s->height, 0, false, 0, allocator) ==
            nullptr) {
            // s->frameList is still null at this point, so Fail would miss this struct.
            ZelAllocatorDeallocate(allocator, fl, sizeof *fl);
            return Fail(s);
        }
        s->frameList = fl;
    }
    // One block carries all four bound arrays: two of mbWidth entries, then two of mbHeight. For
    // 40 x 23 macroblocks that is 126 entries, with mvClipYMin at 80 and mvClipYMax at 103.
    // mvClipXMin is the start of the block and the only one of the four that may be released.
    ZelInt16 *clip = Take<ZelInt16>(allocator, 2 * ZelSizeT(s->mbWidth) + 2 * ZelSizeT(s->mbHeight));
    if (clip == nullptr) return Fail(s);
    s->mvClipXMin = clip;
    s->mvClipXMax = clip + s->mbWidth;
    s->mvClipYMin = clip + 2 * s->mbWidth;
    s->mvClipYMax = clip + 2 * s->mbWidth + s->mbHeight;
    // Bounds in quarter samples for a block at the macroblock's left edge: it may start from 18
    // samples left of the picture up to 2 samples past its right side. For width 640 and column 2
    // they are -200 and 2440, which lead to x = 32 - 50 = -18 and x = 32 + 610 = 642. Each bound
    // is a multiple of 8, so a clamped component has no fraction in luma or chroma. The rows work
    // the same way.
    for (ZelUint32 c = 0; c < s->mbWidth; ++c) {
        s->mvClipXMin[c] = ZelInt16(-72 - 64 * ZelInt32(c));
        s->mvClipXMax[c] = ZelInt16(4 * (ZelInt32(s->width) - 16 * ZelInt32(c)) + 8);
    }
    for (ZelUint32 r = 0; r < s->mbHeight; ++r) {
        s->mvClipYMin[r] = ZelInt16(-72 - 64 * ZelInt32(r));
        s->mvClipYMax[r] = ZelInt16(4 * (ZelInt32(s->height) - 16 * ZelInt32(r)) + 8);
    }
    // 16 in every position is the standard's flat scaling list, which favours no frequency.
    for (auto &m : s->weightScale4x4) std::fill(std::begin(m), std::end(m), 16);
    for (auto &m : s->weightScale8x8) std::fill(std::begin(m), std::end(m), 16);
    // Set only after everything has succeeded: nonzero sizes mark a record that has storage to
    // release before it is built again.
    s->builtWidth = s->width;
    s->builtHeight = s->height;
    s->finished = 1;
    return s;
}

// Makes s a second record for the same picture size, with macroblock arrays of its own but the
// frame list and vector bounds of r. Those remain r's, so r must not be destructed or rebuilt
// while s still uses them.
ZelH264DecSLyrData *ZelH264DecSLyrDataConstructCopy(ZelH264DecSLyrData *s, const ZelH264DecSLyrData *r)
{
    if (s == nullptr || r == nullptr) return nullptr;
    s->nalHeader = r->nalHeader;
    s->sps = r->sps;
    s->pps = r->pps;
    s->resamplingMode = r->resamplingMode;
    // The destructor runs before the sizes are replaced, because it needs the old ones. A record
    // that was already built keeps its own allocator; a fresh one adopts that of r.
    if (s->builtWidth != 0 || s->builtHeight != 0)
        ZelH264DecSLyrDataDestruct(s);
    else
        s->allocator = r->allocator;
    s->width = r->width;
    s->height = r->height;
    s->mbWidth = r->mbWidth;
    s->mbHeight = r->mbHeight;
    s->numMbs = r->numMbs;
    s->decodedMbs = r->decodedMbs;
    ClearBuffers(s);
    // Cleared after the destructor has read the old value and before any call of Fail, so that
    // neither a failure here nor a later destruction releases what belongs to r.
    s->ownsShared = 0;
    if (s->upperLayer != nullptr && ZelH264DecSLyrDataConstructBuffers(s, s->allocator) == nullptr) return Fail(s);
    if (!BuildMbArrays(s)) return Fail(s);
    s->mvClipXMin = r->mvClipXMin;
    s->mvClipXMax = r->mvClipXMax;
    s->mvClipYMin = r->mvClipYMin;
    s->mvClipYMax = r->mvClipYMax;
    s->frameList = r->frameList;
    s->prepared = 1;
    CopyWeights(s, r);
    s->builtWidth = r->width;
    s->builtHeight = r->height;
    s->finished = 1;
    return s;
}

// Releases the contents but not the record. The counts are recomputed from numMbs, mbWidth and
// mbHeight, so these must not change between building and this call. The released pointers end up
// null, which makes a second call harmless.
void ZelH264DecSLyrDataDestruct(ZelH264DecSLyrData *s)
{
    if (s == nullptr) return;
    ZelAllocator *a = s->allocator;
    GiveImage(a, s->tcoeffImg);
    GiveImage(a, s->resReconImg);
    GiveImage(a, s->intraBlImg);
    s->intraBlSrc = nullptr;
    Give(a, s->chromaDcCb, 4 * ZelSizeT(s->numMbs));
    Give(a, s->chromaDcCr, 4 * ZelSizeT(s->numMbs));
    Give(a, s->mbs, s->numMbs);
    Give(a, s->mbBorderMap, s->numMbs);
    Give(a, s->mbAvailMap, s->numMbs);
    Give(a, s->sliceStartMap, s->numMbs);
    if (s->ownsShared) {
        // A sibling that uses this list loses its pointer before the list goes, or it would keep
        // the address of released memory. The comparison needs s->frameList, so it has to come
        // before that is cleared.
        if (s->sibling != nullptr && s->sibling->frameList == s->frameList) s->sibling->frameList = nullptr;
        // A quality layer decodes into its reference layer's list, which may have been rebuilt
        // since: only the reference layer releases it.
        // A record without a reference layer has no list to borrow, whatever its header says.
        const bool borrowed = s->refLayer != nullptr &&
                              (s->nalHeader.quality_id != 0 || s->refLayer->frameList == s->frameList);
        if (s->frameList != nullptr && !borrowed) {
            ZelFrameListDestruct(s->frameList);
            ZelAllocatorDeallocate(a, s->frameList, sizeof(ZelFrameList));
        }
        Give(a, s->mvClipXMin, 2 * ZelSizeT(s->mbWidth) + 2 * ZelSizeT(s->mbHeight));
    }
    // The other three bounds point into the block just released; a record that only borrowed them
    // simply drops them.
    s->mvClipXMin = s->mvClipXMax = s->mvClipYMin = s->mvClipYMax = nullptr;
    s->frameList = nullptr;
    s->builtWidth = 0;
    s->builtHeight = 0;
}

// Predicts the macroblock into dstY, dstCb and dstCr, which point at its own top left sample,
// while the references are addressed from their plane origins through the record's offsets. mb has
// to be an element of s->mbs, since its position comes from its index. On an invalid reference the
// partitions already predicted stay written.
ZelH264Status ZelMcDecoder(ZelH264DecSLyrData *s, const ZelH264DecContext *ctx, ZelH264MbRecord *mb,
                           ZelUint8 *dstY, ZelInt32 pitchY, ZelUint8 *dstCb, ZelUint8 *dstCr, ZelInt32 pitchC)
{
    // The slice's own list and weights: the layer's may already be those of a later slice.
    ZelH264CodecImage *const *list = ctx->refPicList0;
    // The slice's position when it is on this macroblock (the decoding loop's case), which spares
    // the division.
    const ZelUint32 index = ZelUint32(mb - s->mbs);
    const bool here = ctx->slice.mbAddr == index;
    // In a picture 40 macroblocks wide, index 45 is column 5 of row 1.
    const ZelUint32 col = here ? ctx->slice.mbX : index % s->mbWidth, row = here ? ctx->slice.mbY : index / s->mbWidth;
    const ZelH264Pps *pps = ZelH264DecContextPps(ctx, s);
    const bool weighted = pps != nullptr && pps->weighted_pred_flag != 0;
    if (mb->mode == ZEL_H264_MB_PSKIP && ctx->numRefPics > 0 && list[0] != nullptr)
        std::fill(std::begin(mb->refPicId), std::end(mb->refPicId), list[0]->imageId);
    // One partition; whole: the macroblock's only one (16x16, as skipped and most coded ones are),
    // its sizes constants and its copies unrolled here.
    const auto predict = [&](const Partition &p, bool whole, bool halves) __attribute__((always_inline)) {
        // Unsigned on purpose: a negative index read from the record never passes.
        const ZelUint32 refIdx = ZelUint32(ZelInt32(ZelInt8(mb->ref_idx_l0[p.blk8])));
        // A stored byte of 255 is read as -1 and becomes 4294967295, which fails the first test.
        // Both bounds are tested before the list is indexed; the null test catches entries that
        // hold no picture.
        if (refIdx >= ctx->numRefPics || refIdx >= ZEL_FRAME_LIST_ENTRIES || list[refIdx] == nullptr) return false;
        const ZelH264CodecImage *ref = list[refIdx];
        if (whole) {
            std::fill(std::begin(mb->refPicId), std::end(mb->refPicId), ref->imageId);
        } else if (halves) {
            // 16x8 and 8x16 partitions cover whole 8x8 blocks.
            for (ZelUint32 b = 0; b < 4; ++b) {
                const ZelUint32 bx = (b % 2) * 8, by = (b / 2) * 8;
                // For the lower 16x8 partition, blocks 2 and 3 pass this test and take the
                // picture's id.
                if (bx >= p.x && bx < p.x + p.w && by >= p.y && by < p.y + p.h) mb->refPicId[b] = ref->imageId;
            }
        } else {
            mb->refPicId[p.blk8] = ref->imageId;
        }
        const ZelH264Mv mv = mb->mvL0[p.first4x4];
        // The bounds hold for the macroblock's left edge, so the partition's own offset is taken
        // off in quarter samples. At x = 8 in column 2 the lower bound is -200 - 32 = -232, and
        // the partition again starts at 40 - 58 = -18. The record keeps the unclamped vector.
        const ZelInt32 mvx = std::min(std::max(ZelInt32(mv.x), s->mvClipXMin[col] - 4 * ZelInt32(p.x)),
                                      s->mvClipXMax[col] - 4 * ZelInt32(p.x));
        const ZelInt32 mvy = std::min(std::max(ZelInt32(mv.y), s->mvClipYMin[row] - 4 * ZelInt32(p.y)),
                                      s->mvClipYMax[row] - 4 * ZelInt32(p.y));
        const ZelVideoCodecImage &img = ref->image;
        const ZelInt32 lp = ZelInt32(img.lumaPitch), cp = ZelInt32(img.chromaPitch);
        // The shift rounds down and the mask used below gives the rest, also for negative vectors:
        // -5 is -2 whole samples plus 3 quarters.
        const ZelUint8 *srcY = img.lumaOrigin + mb->lumaOffset + ZelInt32(p.y) * lp + ZelInt32(p.x) +
                               (mvy >> 2) * lp + (mvx >> 2);
        ZelUint8 *dY = dstY + ZelInt32(p.y) * pitchY + ZelInt32(p.x);
        // With chroma at half resolution the same vector counts eighths of a chroma sample: 13 is
        // 3 whole samples and 1 quarter in luma, but 1 whole sample and 5 eighths in chroma.
        const ZelInt32 cOff = mb->chromaOffset + ZelInt32(p.y / 2) * cp + ZelInt32(p.x / 2) + (mvy >> 3) * cp + (mvx >> 3);
        if (p.x == 0 && p.y == 0) {
            // The reference rows the macroblock four to the right reads if its vector is this one
            // (neighbours' motion mostly is), and the picture rows it writes: a quarter of them
            // here, the quarter by the column, so that over four macroblocks all are asked for
            // ahead of their use. A prefetch changes no sample and may point anywhere.
            const auto fetch = [](const ZelUint8 *base, std::ptrdiff_t at) {
                // The sum is formed as an integer because the address may lie outside the plane,
                // where pointer arithmetic itself would be undefined.
                __builtin_prefetch(reinterpret_cast<const void *>(reinterpret_cast<std::uintptr_t>(base) + at));
            };
            // Column 6 gives 2, hence luma rows 8 to 11 and chroma rows 4 and 5. The 64 and 32
            // added below are four macroblocks of luma and of chroma samples.
            const std::ptrdiff_t quarter = col & 3;
            for (std::ptrdiff_t r = 0; r < 4; ++r) {
                fetch(srcY, 64 + (4 * quarter + r) * lp);
                fetch(dstY, 64 + (4 * quarter + r) * pitchY);
            }
            for (std::ptrdiff_t r = 0; r < 2; ++r) {
                fetch(img.uOrigin, cOff + 32 + (2 * quarter + r) * cp);
                fetch(img.vOrigin, cOff + 32 + (2 * quarter + r) * cp);
                fetch(dstCb, 32 + (2 * quarter + r) * pitchC);
                fetch(dstCr, 32 + (2 * quarter + r) * pitchC);
            }
        }
        if ((mvx & 3) != 0 || (mvy & 3) != 0)
            ZelH264LumaMc(srcY, lp, dY, pitchY, mvx & 3, mvy & 3, ZelInt32(p.w), ZelInt32(p.h));
        else if (whole)
            CopyRows<16, 16>(srcY, lp, dY, pitchY);
        else
            CopyPartition(&srcY, lp, &dY, pitchY, p.w, p.h, 1);
        ZelUint8 *dCb = dstCb + ZelInt32(p.y / 2) * pitchC + ZelInt32(p.x / 2);
        ZelUint8 *dCr = dstCr + ZelInt32(p.y / 2) * pitchC + ZelInt32(p.x / 2);
        // Chroma needs its own test: a vector component of 4 is one whole luma sample but half a
        // chroma sample.
        if ((mvx & 7) != 0 || (mvy & 7) != 0) {
            ZelH264ChromaMcPair(img.uOrigin + cOff, img.vOrigin + cOff, cp, dCb, dCr, pitchC, mvx & 7, mvy & 7,
                                ZelInt32(p.w / 2), ZelInt32(p.h / 2));
        } else if (whole) {
            // Full-sample chroma (still content, a zero vector): the rows moved here, as luma's.
            CopyRows<8, 8>(img.uOrigin + cOff, cp, dCb, pitchC);
            CopyRows<8, 8>(img.vOrigin + cOff, cp, dCr, pitchC);
        } else {
            const ZelUint8 *const from[2] = {img.uOrigin + cOff, img.vOrigin + cOff};
            ZelUint8 *const to[2] = {dCb, dCr};
            CopyPartition(from, cp, to, pitchC, p.w / 2, p.h / 2, 2);
        }
        if (weighted) {
            // Tested here, so that a reference with the default weights (most of them) costs no
            // call.
            const ZelH264DecPredWeightTable &wt = ctx->weights;
            const ZelUint32 ld = wt.luma_log2_weight_denom, cd = wt.chroma_log2_weight_denom;
            // Weighting works in place on the predicted samples, so it has to follow the copy or
            // interpolation above. Luma and chroma have separate denominators, and Cb and Cr have
            // separate weights.
            if (!DefaultWeight(ld, wt.luma_weight_l0[refIdx], wt.luma_offset_l0[refIdx]))
                Weight(ld, wt.luma_weight_l0[refIdx], wt.luma_offset_l0[refIdx], dY, pitchY, ZelInt32(p.w),
                       ZelInt32(p.h));
            for (ZelUint32 c = 0; c < 2; ++c)
                if (!DefaultWeight(cd, wt.chroma_weight_l0[refIdx][c], wt.chroma_offset_l0[refIdx][c]))
                    Weight(cd, wt.chroma_weight_l0[refIdx][c], wt.chroma_offset_l0[refIdx][c], c == 0 ? dCb : dCr,
                           pitchC, ZelInt32(p.w / 2), ZelInt32(p.h / 2));
        }
        return true;
    };
    // The single 16x16 case, skipped macroblocks included, bypasses Partitions. Below it, a type
    // under 3 can only be 1 or 2, the two halved shapes that predict is told of.
    if (!Partitioned(mb) || mb->mb_type == 0)
        return predict(Partition{0, 0, 16, 16, 0, 0}, true, false) ? ZEL_H264_STATUS_Success
                                                                   : ZEL_H264_STATUS_InvalidBitstream;
    Partition parts[16];
    const ZelUint32 count = Partitions(mb, parts);
    for (ZelUint32 k = 0; k < count; ++k)
        if (!predict(parts[k], false, mb->mb_type < 3)) return ZEL_H264_STATUS_InvalidBitstream;
    return ZEL_H264_STATUS_Success;
}

// Whatever the context held is overwritten without being released, so a context in use has to go
// through ZelH264DecContextDestruct first.
ZelH264DecContext *ZelH264DecContextConstruct(ZelH264DecContext *ctx, ZelAllocator *allocator)
{
    if (ctx == nullptr) return nullptr;
    // Clears everything after the slice, which therefore has to remain the first member; the slice
    // is set up by its own constructor.
    std::memset(reinterpret_cast<char *>(ctx) + sizeof ctx->slice, 0, sizeof *ctx - sizeof ctx->slice);
    if (ZelH264SliceConstruct_(&ctx->slice, allocator) == nullptr) return nullptr;
    // Remembers the slice's own buffer, because the reader in slice.bitstream may later be pointed
    // at other data.
    ctx->sliceBuffer = ctx->slice.bitstream.buf;
    return ctx;
}

// Gives the context its own copy of the list pointers, weights and PPS pointer, so that parsing a
// later slice into the layer does not change them. The pictures themselves are not copied and must
// stay alive. Entries from n on are null; without a frame list all are null while numRefPics is
// still n, and the null test in ZelMcDecoder then refuses the macroblock.
void ZelH264DecContextTakeReferences(ZelH264DecContext *ctx, const ZelH264DecSLyrData *s, ZelUint32 numRefPics)
{
    const ZelUint32 n = std::min<ZelUint32>(numRefPics, ZEL_FRAME_LIST_ENTRIES);
    for (ZelUint32 k = 0; k < ZEL_FRAME_LIST_ENTRIES; ++k)
        ctx->refPicList0[k] = k < n && s->frameList != nullptr ? s->frameList->refPicList0[k] : nullptr;
    ctx->numRefPics = n;
    ctx->weights = s->weights;
    ctx->pps = s->pps;
}

const ZelH264Pps *ZelH264DecContextPps(const ZelH264DecContext *ctx, const ZelH264DecSLyrData *s)
{
    // The PPS taken with the slice has priority, and the layer's serves a context that has none.
    // The result can be null, which ZelMcDecoder treats as unweighted.
    return ctx != nullptr && ctx->pps != nullptr ? ctx->pps : s->pps;
}

void ZelH264DecContextDestruct(ZelH264DecContext *ctx)
{
    if (ctx == nullptr) return;
    // Released first, because the allocator is read from the slice that is destructed at the end.
    if (ctx->rbsp != nullptr) ZelAllocatorDeallocate(ctx->slice.allocator, ctx->rbsp, ctx->rbspBytes);
    ctx->rbsp = nullptr;
    ctx->rbspBytes = 0;
    // Puts back the buffer saved at construction, so that the slice's destructor gets its own
    // buffer and not the data last read.
    if (ctx->sliceBuffer != nullptr) ctx->slice.bitstream.buf = ctx->sliceBuffer;
    ZelH264SliceDestruct_(&ctx->slice);
}

} // extern "C"
