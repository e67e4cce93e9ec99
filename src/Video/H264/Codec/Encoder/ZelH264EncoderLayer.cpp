/*
 * Builds and frees the memory of one encoder layer: its pictures, its frame list, the grid of the
 * hierarchical search, the arrays with an entry per macroblock and the tables of vector limits.
 * Construction stores each piece in the layer as soon as it is made and, when one fails, runs the
 * destructor, which tells what exists by the pointers that are not null. The layer must therefore
 * arrive with those pointers null and with its sizes, configuration and links to other layers
 * already set. The sizes must stay the same until destruction, because they give the byte counts
 * handed back to the allocator. Two further functions work on the layer separately: one brings the
 * search grid in line with the configuration, the other gives the layer an input picture of its
 * own.
 */
#include "Video/H264/Codec/Encoder/ZelH264EncoderLayer.h"

#include <algorithm>
#include <cstring>

#include "Video/CodecCommon/ZelHierarchicalMe.h"
#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/CodecCommon/ZelVideoCodecImage.h"
#include "Video/H264/Codec/Common/ZelH264Mb.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Encoder/ZelH264EncConceal.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264MeHme.h"

namespace {

// A count of zero still asks for one element, so a null pointer means a failed allocation and not
// an empty array. Without `zeroed` the contents are undefined until somebody writes them.
template <typename T>
bool AllocateArray(ZelAllocator *allocator, T **p, ZelSizeT count, bool zeroed)
{
    *p = static_cast<T *>(ZelAllocatorAllocate(allocator, sizeof(T) * std::max<ZelSizeT>(count, 1)));
    if (*p == nullptr) return false;
    if (zeroed) std::memset(static_cast<void *>(*p), 0, sizeof(T) * std::max<ZelSizeT>(count, 1));
    return true;
}

// The count must be the one the array was allocated with, since the byte size is worked out again
// here with the same minimum of one element. A null pointer is skipped, which lets the destructor
// run over a half-built layer.
template <typename T>
void FreeArray(ZelAllocator *allocator, T **p, ZelSizeT count)
{
    if (*p == nullptr) return;
    ZelAllocatorDeallocate(allocator, *p, sizeof(T) * std::max<ZelSizeT>(count, 1));
    *p = nullptr;
}

template <typename T>
bool AllocateRecord(ZelAllocator *allocator, T **p)
{
    *p = static_cast<T *>(ZelAllocatorAllocate(allocator, sizeof(T)));
    if (*p != nullptr) std::memset(static_cast<void *>(*p), 0, sizeof(T));
    return *p != nullptr;
}

// A codec image in its own record; the record goes back when the image cannot be built.
bool MakeImage(ZelAllocator *allocator, ZelVideoCodecImage **image, ZelUint32 width, ZelUint32 height, bool s16,
               ZelUint16 lumaMargin, ZelUint16 chromaMargin)
{
    if (!AllocateRecord(allocator, image)) return false;
    const bool ok = s16 ? ZelVideoCodecImageConstructS16(*image, width, height, lumaMargin, chromaMargin, allocator) != nullptr
                        : ZelVideoCodecImageConstruct(*image, width, height, lumaMargin, chromaMargin, 0, false, 0,
                                                      allocator) != nullptr;
    if (ok) return true;
    // The image's constructor failed, so only the record is returned. Clearing the pointer keeps a
    // later FreeImage from destructing an image that was never built.
    ZelAllocatorDeallocate(allocator, *image, sizeof **image);
    *image = nullptr;
    return false;
}

// The image is destructed before its record is returned, because the record holds what the
// destructor needs.
void FreeImage(ZelAllocator *allocator, ZelVideoCodecImage **image)
{
    if (*image == nullptr) return;
    ZelVideoCodecImageDestruct(*image);
    ZelAllocatorDeallocate(allocator, *image, sizeof **image);
    *image = nullptr;
}

// Reads the motion search entry 0, 0 whichever layer's configuration pointer is passed in; Build
// asks only for a layer without a lowerLayer.
bool SearchesHierarchically(const ZelH264EncoderConfig *config)
{
    const ZelVideoMeConfig *h = ZelH264EncoderConfigGetMeConfig(config, 0, 0);
    return ZelVideoMeConfigS0GetImpl_(&ZelVideoMeConfigGetImpl_(h)->content)->method == ZelVideoMeMethodHierarchical;
}

bool BuildGrid(sLyrData *layer)
{
    const ZelVideoHierarchicalMeConfig *h = ZelH264EncoderConfigGetHierarchicalMeConfig(layer->config, 0, 0);
    const auto *c = ZelVideoHierarchicalMeConfigS0GetImpl_(&ZelVideoHierarchicalMeConfigGetImpl_(h)->content);
    if (!AllocateRecord(layer->allocator, &layer->hmeGrid)) return false;
    if (ZelHierarchicalMeGridConstruct(layer->hmeGrid, layer->widthInMbs, layer->heightInMbs, c->sparseX, c->sparseY,
                                       c->srX, c->srY, c->blkSize, layer->allocator) != nullptr)
        return true;
    // As with images, the record goes back and the pointer returns to null, so that a non-null
    // hmeGrid means a constructed grid.
    ZelAllocatorDeallocate(layer->allocator, layer->hmeGrid, sizeof *layer->hmeGrid);
    layer->hmeGrid = nullptr;
    return false;
}

bool BuildFrameList(sLyrData *layer, ZelUint32 maxFrameNum, ZelUint8 frameListSize)
{
    ZelAllocator *a = layer->allocator;
    if (!AllocateRecord(a, &layer->refList)) return false;
    layer->refList->maxFrameNum = maxFrameNum;
    // At least two frames are asked for here, even with fewer reference frames: numRefFrames 1
    // gives 2, while 4 stays 4.
    const ZelUint32 tl0Frames = std::max<ZelUint32>(layer->numRefFrames, 2);
    if (ZelFrameListConstruct(layer->refList, frameListSize, layer->width, layer->height, 0, true, tl0Frames, a) !=
        nullptr)
        return true;
    ZelAllocatorDeallocate(a, layer->refList, sizeof *layer->refList);
    layer->refList = nullptr;
    return false;
}

// Returns false at the first failure and undoes none of the earlier steps; the caller must run the
// destructor. Some steps depend on earlier ones: the companion images need the frame list, and the
// masks and limits need their arrays.
bool Build(sLyrData *layer, ZelUint32 maxFrameNum, ZelUint8 frameListSize)
{
    ZelAllocator *a = layer->allocator;
    const ZelUint32 w = layer->width, h = layer->height, n = layer->numMbs;
    // Two different links are consulted: lowerLayer being null makes this a base, while belowLayer
    // decides whether the residual and prediction pictures are needed.
    const bool sqBase = layer->lowerLayer == nullptr;
    if (layer->belowLayer != nullptr &&
        (!MakeImage(a, &layer->residualImage, w, h, true, ZEL_H264_ENC_LUMA_MARGIN, ZEL_H264_ENC_CHROMA_MARGIN) ||
         !MakeImage(a, &layer->predictionImage, w, h, false, ZEL_H264_ENC_LUMA_MARGIN, ZEL_H264_ENC_CHROMA_MARGIN)))
        return false;
    if (!BuildFrameList(layer, maxFrameNum, frameListSize)) return false;
    // A layer that another layer predicts from keeps its intra macroblocks as they are before
    // its loop filter runs: the layer above predicts from those samples, as a decoder does.
    if (layer->upperLayer != nullptr &&
        !MakeImage(a, &layer->ilIntraImage, w, h, false, ZEL_H264_ENC_LUMA_MARGIN, ZEL_H264_ENC_CHROMA_MARGIN))
        return false;
    // The dequantised coefficients of each picture, which a concealed picture of the layer above
    // inherits its residual from (ZelH264EncConceal.h).
    if (ZelH264EncConcealNeedsBaseCoefficients_(layer) && layer->ilResidualImage == nullptr &&
        !MakeImage(a, &layer->concealCoefImage, w, h, true, ZEL_H264_ENC_LUMA_MARGIN, ZEL_H264_ENC_CHROMA_MARGIN))
        return false;
    if (sqBase) {
        // The companion images are made even when the search is not hierarchical, so
        // ZelH264EncoderSLyrDataSetUpHme_ has only the grid to add if the configuration changes
        // later.
        if (ZelFrameListCreateHmeImages(layer->refList, a) != 0) return false;
        if (!MakeImage(a, &layer->scratchImage, w, h, false, 0, 0)) return false;
        if (SearchesHierarchically(layer->config) && !BuildGrid(layer)) return false;
    }
    // And its residual picture, which the layer above refines (16-bit; per macroblock the
    // dequantised coefficients or the spatial residual, zero where none was coded): a layer twice
    // its size upsamples it, a quality layer over a layer that is itself scalable refines its
    // coefficients. (A quality layer over the base codes its own residual whole.)
    if (layer->upperLayer != nullptr &&
        (layer->upperLayer->sMode != ZelVideoSpatialModeOneToOne || layer->lowerLayer != nullptr) &&
        !MakeImage(a, &layer->ilResidualImage, w, h, true, ZEL_H264_ENC_LUMA_MARGIN, ZEL_H264_ENC_CHROMA_MARGIN))
        return false;
    // The residual picture is made only when upperLayer is set, so upperLayer can be read here
    // without a test of its own. The array has eight entries per macroblock, and the destructor
    // has to repeat that factor.
    if (layer->ilResidualImage != nullptr && layer->upperLayer->sMode == ZelVideoSpatialModeOneToOne &&
        !AllocateArray(a, &layer->ilChromaDc, 8 * ZelSizeT(n), true))
        return false;
    // Only meMbInfo starts at zero. The neighbour masks are filled just below, but mbs,
    // edgeAvailability and sliceStarts hold undefined values until a later step writes them.
    if (!AllocateArray(a, &layer->mbs, n, false) || !AllocateArray(a, &layer->meMbInfo, n, true) ||
        !AllocateArray(a, &layer->mbAvailability, n, false) || !AllocateArray(a, &layer->edgeAvailability, n, false) ||
        !AllocateArray(a, &layer->sliceStarts, n, false))
        return false;
    ZelH264EncoderFillNeighbourMask_(layer->mbAvailability, layer->widthInMbs, layer->heightInMbs);
    // Horizontal limits depend only on the macroblock's column and vertical ones only on its row,
    // so one entry per column or row is enough.
    if (!AllocateArray(a, &layer->mvClampMinX, layer->widthInMbs, false) ||
        !AllocateArray(a, &layer->mvClampMaxX, layer->widthInMbs, false) ||
        !AllocateArray(a, &layer->mvClampMinY, layer->heightInMbs, false) ||
        !AllocateArray(a, &layer->mvClampMaxY, layer->heightInMbs, false) ||
        !AllocateArray(a, &layer->windowMinX, layer->widthInMbs, false) ||
        !AllocateArray(a, &layer->windowMaxX, layer->widthInMbs, false) ||
        !AllocateArray(a, &layer->windowMinY, layer->heightInMbs, false) ||
        !AllocateArray(a, &layer->windowMaxY, layer->heightInMbs, false))
        return false;
    ZelH264EncoderFillVectorLimits_(w, layer->widthInMbs, layer->mvClampMinX, layer->mvClampMaxX, layer->windowMinX,
                                    layer->windowMaxX);
    ZelH264EncoderFillVectorLimits_(h, layer->heightInMbs, layer->mvClampMinY, layer->mvClampMaxY, layer->windowMinY,
                                    layer->windowMaxY);
    if (!AllocateArray(a, &layer->noSkip, n, true)) return false;
    if (sqBase && !AllocateArray(a, &layer->uncoveredMbs, n, true)) return false;
    return true;
}

// Pictures wider than 8186 samples have limits beyond 16 bits: held at the 16-bit range, which
// only narrows the search.
ZelInt16 Clamp16(ZelInt32 v) { return ZelInt16(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

} // namespace

extern "C" {

// Fills the limits along one axis, so it is called once for columns and once for rows. The quarter
// limits are in quarter samples and let a macroblock start from 18 samples before the picture to 2
// past its end; the full limits are in whole samples and allow 8 either way. With size 320, entry
// 0 gets -72 to 1288 and -8 to 328, and entry 19, at offset 304, gets -1288 to 72 and -312 to 24.
void ZelH264EncoderFillVectorLimits_(ZelUint32 size, ZelUint32 count, ZelInt16 *quarterMin, ZelInt16 *quarterMax,
                                     ZelInt16 *fullMin, ZelInt16 *fullMax)
{
    for (ZelUint32 u = 0; u < count; ++u) {
        const ZelInt32 offset = 16 * ZelInt32(u), s = ZelInt32(size);
        quarterMin[u] = Clamp16(-(offset + 18) * 4);
        // At size 8192 the first entry would be 8192 * 4 + 8 = 32776, which is held at 32767.
        quarterMax[u] = Clamp16((s - offset) * 4 + 8);
        fullMin[u] = Clamp16(-(offset + 8));
        fullMax[u] = Clamp16(s - offset + 8);
    }
}

// Considers the picture's edges only, not slices. The four tests are independent, so a picture one
// macroblock high loses both its top and bottom neighbours, and a corner neighbour may be cleared
// twice without effect.
void ZelH264EncoderFillNeighbourMask_(ZelUint8 *mask, ZelUint32 widthInMbs, ZelUint32 heightInMbs)
{
    for (ZelUint32 y = 0; y < heightInMbs; ++y)
        for (ZelUint32 x = 0; x < widthInMbs; ++x) {
            ZelUint32 m = ZEL_H264_NEIGHBOUR_ALL;
            if (y == 0) m &= ~(ZEL_H264_NEIGHBOUR_TOP_LEFT | ZEL_H264_NEIGHBOUR_TOP_RIGHT | ZEL_H264_NEIGHBOUR_TOP);
            if (y + 1 == heightInMbs) m &= ~ZEL_H264_NEIGHBOUR_BOTTOM;
            if (x == 0) m &= ~(ZEL_H264_NEIGHBOUR_TOP_LEFT | ZEL_H264_NEIGHBOUR_LEFT);
            if (x + 1 == widthInMbs) m &= ~(ZEL_H264_NEIGHBOUR_TOP_RIGHT | ZEL_H264_NEIGHBOUR_RIGHT);
            mask[y * widthInMbs + x] = ZelUint8(m);
        }
}

// Returns the layer, or null after freeing everything built so far. The layer record itself is not
// freed and stays with the caller.
sLyrData *ZelH264EncoderSLyrDataConstruct_(sLyrData *layer, ZelUint32 maxFrameNum, ZelUint8 frameListSize,
                                           ZelAllocator *allocator)
{
    // Set before anything else, because both Build and the destructor take the allocator from the
    // layer.
    layer->allocator = allocator;
    layer->tl0PicIdx = 0;
    layer->idrPicId = 0;
    if (Build(layer, maxFrameNum, frameListSize)) return layer;
    ZelH264EncoderSLyrDataDestruct_(layer);
    return nullptr;
}

// Works on a complete or a partly built layer. Each pointer it frees is set to null, so a second
// call finds nothing left to free.
void ZelH264EncoderSLyrDataDestruct_(sLyrData *layer)
{
    ZelAllocator *a = layer->allocator;
    const ZelUint32 n = layer->numMbs;
    FreeImage(a, &layer->residualImage);
    FreeImage(a, &layer->predictionImage);
    FreeImage(a, &layer->ilIntraImage);
    FreeImage(a, &layer->concealCoefImage);
    if (layer->refList != nullptr) {
        ZelFrameListDestruct(layer->refList); // its companion images with it
        ZelAllocatorDeallocate(a, layer->refList, sizeof *layer->refList);
        layer->refList = nullptr;
    }
    FreeImage(a, &layer->scratchImage);
    FreeImage(a, &layer->ilResidualImage);
    if (layer->hmeGrid != nullptr) {
        ZelHierarchicalMeGridDestruct(layer->hmeGrid);
        ZelAllocatorDeallocate(a, layer->hmeGrid, sizeof *layer->hmeGrid);
        layer->hmeGrid = nullptr;
    }
    FreeArray(a, &layer->ilChromaDc, 8 * ZelSizeT(n));
    FreeArray(a, &layer->mbs, n);
    FreeArray(a, &layer->meMbInfo, n);
    FreeArray(a, &layer->mbAvailability, n);
    FreeArray(a, &layer->edgeAvailability, n);
    FreeArray(a, &layer->sliceStarts, n);
    FreeArray(a, &layer->mvClampMinX, layer->widthInMbs);
    FreeArray(a, &layer->mvClampMaxX, layer->widthInMbs);
    FreeArray(a, &layer->mvClampMinY, layer->heightInMbs);
    FreeArray(a, &layer->mvClampMaxY, layer->heightInMbs);
    FreeArray(a, &layer->windowMinX, layer->widthInMbs);
    FreeArray(a, &layer->windowMaxX, layer->widthInMbs);
    FreeArray(a, &layer->windowMinY, layer->heightInMbs);
    FreeArray(a, &layer->windowMaxY, layer->heightInMbs);
    FreeArray(a, &layer->noSkip, n);
    FreeArray(a, &layer->uncoveredMbs, n);
    // An input picture the layer does not own is neither freed nor cleared here.
    if (layer->ownsInputImage) FreeImage(a, &layer->inputImage);
    layer->ownsInputImage = 0;
}

// Call it after the configuration's search settings change. If the search is not hierarchical, an
// existing grid is kept as it is, so a non-null hmeGrid alone does not show which search is
// configured. False is returned only when a new grid cannot be built.
ZelBool ZelH264EncoderSLyrDataSetUpHme_(sLyrData *layer)
{
    if (!SearchesHierarchically(layer->config)) return true;
    if (layer->hmeGrid == nullptr) return BuildGrid(layer);
    const ZelVideoHierarchicalMeConfig *h = ZelH264EncoderConfigGetHierarchicalMeConfig(layer->config, 0, 0);
    const auto *c = ZelVideoHierarchicalMeConfigS0GetImpl_(&ZelVideoHierarchicalMeConfigGetImpl_(h)->content);
    // Only steps, ranges and block size are passed on, not the picture size, so this does not
    // serve for a layer whose dimensions changed.
    ZelHierarchicalMeGridReconfigure(layer->hmeGrid, c->sparseX, c->sparseY, c->srX, c->srY, c->blkSize);
    return true;
}

// A repeated call keeps the picture already owned. Otherwise the inputImage pointer is
// overwritten, and it is null if the allocation fails.
ZelBool ZelH264EncoderSLyrDataAddInputImage_(sLyrData *layer)
{
    if (layer->ownsInputImage) return true;
    if (!MakeImage(layer->allocator, &layer->inputImage, layer->width, layer->height, false, 0, 0)) return false;
    // Set only once the picture exists, since this flag is what makes the destructor free it.
    layer->ownsInputImage = 1;
    return true;
}

} // extern "C"
