/*
 * Builds and tears down one spatial layer's record. The constructor clears the record, derives the
 * sizes from width and height, then allocates in a chain where the first failure skips the
 * remaining steps and hands the half-built record to the destructor. The destructor therefore
 * works from null pointers and flags, and computes each buffer's size again from the record's
 * counts, which must not change in between. Layers are linked in both directions: a lower layer
 * points to its upper one and registers itself there.
 */
#include "Video/Vp9/Codec/Encoder/ZelVp9EncLayer.h"

#include <cstring>

#include "Video/Vp9/Codec/Common/ZelVp9CabacInLine.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncoderImages.h"

namespace {

template <typename T> T *Allocate(ZelAllocator *a, ZelSizeT n)
{
    void *p = ZelAllocatorAllocate(a, n * sizeof(T));
    if (p != nullptr) std::memset(p, 0, n * sizeof(T));
    return static_cast<T *>(p);
}

// The count must be the one given to Allocate, because the allocator is told the size again on
// release. Clearing the caller's pointer makes a second call do nothing.
template <typename T> void Free(ZelAllocator *a, T *&p, ZelSizeT n)
{
    if (p != nullptr) ZelAllocatorDeallocate(a, p, n * sizeof(T));
    p = nullptr;
}

// Bytes of the five above-context rows: partition, segment prediction, non-zero Y, U and V.
ZelSizeT AboveBytes(const ZelVp9EncSLyrData *x, int row)
{
    const ZelSizeT n = x->aboveLen;
    switch (row) {
    case 0:
    case 1:
        return n;
    case 2:
        return 2 * n + 8;
    default:
        return n + 4;
    }
}

void DefaultHdr(ZelVp9Hdr *h)
{
    std::memset(h, 0, sizeof *h);
    h->profile = 0;
    h->frame_type = ZEL_VP9_NON_KEY_FRAME;
    h->show_frame = 1;
    h->error_resilient_mode = 1;
    h->frame_parallel_decoding_mode = 1;
    h->base_q_idx = 150;
    h->reference_mode = ZEL_VP9_SINGLE_REFERENCE;
}

} // namespace

extern "C" {

ZelVp9EncSLyrData *ZelVp9EncSLyrDataConstruct(ZelVp9EncSLyrData *x, ZelVp9EncSLyrData *upper, ZelUint32 width, ZelUint32 height,
                                              ZelUint8 sId, ZelUint32 extraPics, ZelBool isLowest, ZelAllocator *allocator)
{
    // Must come before anything can fail: the destructor tells what was built by what is no longer
    // zero.
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    x->alloc = allocator;
    DefaultHdr(&x->hdr);
    x->frameWidth = x->renderWidth = width;
    x->frameHeight = x->renderHeight = height;
    x->miCols = ZelUint16((width + 7) / 8);
    x->miRows = ZelUint16((height + 7) / 8);
    x->numMis = ZelUint32(x->miCols) * x->miRows;
    x->sb64Cols = ZelUint16((x->miCols + 7) / 8);
    x->sb64Rows = ZelUint16((x->miRows + 7) / 8);
    // Counts whole superblocks, so units past the picture's edge have entries too. At 200x120
    // there are 25x15 units (numMis 375) but 4x2 superblocks, giving 512 entries in rows of
    // aboveLen, 32.
    x->numSbMis = 64u * x->sb64Cols * x->sb64Rows;
    x->aboveLen = 8u * x->sb64Cols;
    x->mbCols = (width + 15) / 16;
    x->mbRows = (height + 15) / 16;
    x->numMbs = x->mbCols * x->mbRows;
    ZelVp9GetTileColBounds_(&x->minLog2TileCols, &x->maxLog2TileCols, x->sb64Cols);
    // Starts with the fewest tile columns the format allows for this width.
    x->tile_cols_log2 = x->minLog2TileCols;
    x->tile_rows_log2 = 0;
    x->sId = sId;
    x->intraAllowed = isLowest ? 1 : 0;
    x->speedLevel = 1;
    x->reconstructPicture = 1;
    x->loopFilterPicture = 1;

    bool ok = (x->motionField = Allocate<ZelVp9MotionFieldEntry>(allocator, x->numMbs)) != nullptr;
    if (ok && upper != nullptr) {
        x->upper = upper;
        upper->sLyrDataRl = x;
        x->inputFrom = ZEL_INPUTIMAGE_OwnDownsampled;
        for (int i = 0; ok && i < 2; ++i)
            ok = (x->dsImage[i] = ZelVp9EncImageNew_(x->mbCols * 16, x->mbRows * 16, 0, 0, allocator)) != nullptr;
    }
    ok = ok && (x->picList = ZelVp9PicListConstruct(&x->picListStore, extraPics, width, height, allocator)) != nullptr;
    if (ok && isLowest) {
        ok = ZelVp9PicListConstructCompanions(x->picList) == ZEL_VP9_STATUS_Ok &&
             (x->hme = ZelHierarchicalMeGridConstruct(&x->hmeStore, x->mbCols, x->mbRows, 2, 2, 8, 8, 8, allocator)) != nullptr &&
             // The search's 8x8 blocks of the last column reach 4 samples past the quarter
             // picture's right edge: it is made with a margin, padded like the reference's.
             (x->hmeImage = ZelVideoCodecImageCreate(x->mbCols * 16, x->mbRows * 16, 16, 0, allocator)) != nullptr;
        x->hmeOwned = 1;
    }
    ok = ok && (x->mi = Allocate<ZelVp9Mi>(allocator, x->numSbMis)) != nullptr &&
         (x->miInter[0] = Allocate<ZelVp9MiInter>(allocator, x->numSbMis)) != nullptr &&
         (x->miInter[1] = Allocate<ZelVp9MiInter>(allocator, x->numSbMis)) != nullptr;
    for (int r = 0; ok && r < 5; ++r) ok = (x->aboveContexts[r] = Allocate<ZelUint8>(allocator, AboveBytes(x, r))) != nullptr;
    if (ok) {
        ok = ZelVp9LoopFilterConstruct_(&x->lfMasks, x->aboveLen, 8u * x->sb64Rows, allocator) != nullptr;
        // The masks are embedded in the record, so no pointer shows whether they were built; this
        // flag does.
        x->lfMasksBuilt = ok ? 1 : 0;
    }
    if (!ok) {
        ZelVp9EncSLyrDataDestruct(x);
        return nullptr;
    }
    return x;
}

void ZelVp9EncSLyrDataDestruct(ZelVp9EncSLyrData *x)
{
    if (x == nullptr) return;
    ZelAllocator *a = x->alloc;
    if (x->lfMasksBuilt) ZelVp9LoopFilterDestruct_(&x->lfMasks, 8u * x->sb64Rows, a);
    x->lfMasksBuilt = 0;
    for (int r = 0; r < 5; ++r) Free(a, x->aboveContexts[r], AboveBytes(x, r));
    Free(a, x->miInter[1], x->numSbMis);
    Free(a, x->miInter[0], x->numSbMis);
    Free(a, x->mi, x->numSbMis);
    if (x->hmeImage != nullptr) ZelVideoCodecImageDelete(x->hmeImage);
    x->hmeImage = nullptr;
    if (x->hme != nullptr) ZelHierarchicalMeGridDestruct(x->hme);
    x->hme = nullptr;
    x->hmeOwned = 0;
    if (x->picList != nullptr) {
        ZelVp9PicListDestructCompanions(x->picList);
        ZelVp9PicListDestruct(x->picList);
    }
    x->picList = nullptr;
    for (ZelVideoCodecImage *&image : x->dsImage) ZelVp9EncImageDelete_(&image, a);
    // Reads the upper record, so a lower layer has to be destroyed before its upper one. The link
    // is cut only if it still names this layer.
    if (x->upper != nullptr && x->upper->sLyrDataRl == x) x->upper->sLyrDataRl = nullptr;
    x->upper = nullptr;
    Free(a, x->motionField, x->numMbs);
}

} // extern "C"
