// Slice record set-up and the availability corrections at slice starts.
#include "Video/H264/Codec/Common/ZelH264Slice.h"

#include <cstring>

#include "Video/CodecCommon/ZelBlkNeighbors.h"

namespace {

// Prepares a slice record with its bitstream buffer, points it at one macroblock after another,
// and removes neighbour bits that would reach across a slice start. The per-macroblock set-up
// takes one availability byte by value and turns it into block maps. The slice-start functions
// edit a picture-wide array of such bytes, guided by the marks in sliceStarts. They mostly clear
// bits, so the array must already describe the picture's edges.
constexpr ZelUint8 kNeighbourBits = ZEL_H264_AVAIL_A | ZEL_H264_AVAIL_B | ZEL_H264_AVAIL_C | ZEL_H264_AVAIL_D;

} // namespace

extern "C" {

ZelH264EncSlice *ZelH264SliceConstruct_(ZelH264EncSlice *slice, ZelAllocator *allocator)
{
    // Zeroing first leaves bitstream.buf null if the allocation fails, so ZelH264SliceDestruct_
    // then returns at once.
    std::memset(static_cast<void *>(slice), 0, sizeof *slice);
    slice->allocator = allocator;
    auto *buffer = static_cast<ZelUint8 *>(ZelAllocatorAllocate(allocator, ZEL_H264_SLICE_BITSTREAM_BYTES));
    if (buffer == nullptr) return nullptr;
    ZelBitstreamConstruct(&slice->bitstream, buffer, ZEL_H264_SLICE_BITSTREAM_BYTES, 0);
    slice->idle = 1;
    return slice;
}

// Releases the buffer alone, not the record's own memory. Clearing buf makes a second call do
// nothing.
void ZelH264SliceDestruct_(ZelH264EncSlice *slice)
{
    if (slice->bitstream.buf == nullptr) return;
    // The buffer was taken with a known size; our allocators check it, so it goes back with it.
    ZelAllocatorDeallocate(slice->allocator, slice->bitstream.buf, ZEL_H264_SLICE_BITSTREAM_BYTES);
    slice->bitstream.buf = nullptr;
}

void ZelH264SetMbBlkNeighbors_(ZelUint8 *mapY, ZelUint8 *mapC, ZelUint8 availability)
{
    // The maps depend on the left, above, above-right and above-left bits alone; building them
    // for every macroblock cost more than the intra decisions that read them.
    struct Maps {
        ZelUint8 y[16][16], c[16][4];
    };
    // A local static is initialised once even if several threads arrive together, and is only read
    // afterwards.
    static const Maps maps = [] {
        Maps m{};
        for (ZelUint8 bits = 0; bits < 16; ++bits) ZelBlkNeighborsSetLcuBlkNeighborsDual(m.y[bits], 4, m.c[bits], 2, bits);
        return m;
    }();
    constexpr ZelUint8 kBits = ZEL_BLK_NEIGHBOR_LEFT | ZEL_BLK_NEIGHBOR_ABOVE | ZEL_BLK_NEIGHBOR_ABOVE_RIGHT |
                               ZEL_BLK_NEIGHBOR_ABOVE_LEFT;
    static_assert(kBits == 15, "the four bits index the maps");
    // The masked value is itself the row index: 19 & 15 picks row 3.
    std::memcpy(mapY, maps.y[availability & kBits], 16);
    std::memcpy(mapC, maps.c[availability & kBits], 4);
}

void ZelH264SliceSetMb_(ZelH264EncSlice *slice, ZelUint32 mbAddr, ZelUint8 availability, ZelUint32 widthInMbs)
{
    slice->mbAddr = mbAddr;
    // widthInMbs must not be 0. With width 11, address 25 gives column 3, row 2.
    slice->mbX = mbAddr % widthInMbs;
    slice->mbY = mbAddr / widthInMbs;
    ZelH264SetMbBlkNeighbors_(slice->blkNeighborsY, slice->blkNeighborsC, availability);
    slice->ownMotion = 0;
    slice->cbpY = slice->cbpC = slice->cbpIntraY = slice->cbpIntraC = 0;
    slice->transform8x8Allowed = 1;
}

void ZelH264UpdateMbAvailability_(ZelUint8 *availabilityBytes, ZelUint8 *sliceStarts, ZelUint32 firstMb,
                                  ZelUint32 widthInMbs, ZelUint32 numMbs)
{
    const ZelUint32 a = firstMb, w = widthInMbs, n = numMbs;
    if (a >= n) return;
    availabilityBytes[a] = ZelUint8(availabilityBytes[a] & ~kNeighbourBits);
    // Written only when not marked yet: an earlier slice's correction may be reading it.
    if (!sliceStarts[a]) sliceStarts[a] = 1;
    bool ranThrough = true;
    for (ZelUint32 j = 1; j < w; ++j) {
        if (a + j >= n) {
            ranThrough = false;
            break;
        }
        // The next slice corrects its own bytes from here on.
        if (sliceStarts[a + j]) {
            ranThrough = false;
            break;
        }
        availabilityBytes[a + j] =
            ZelUint8(availabilityBytes[a + j] & ~(ZEL_H264_AVAIL_B | ZEL_H264_AVAIL_C | ZEL_H264_AVAIL_D));
    }
    if (!ranThrough || a + w >= n) return;
    // The loop cleared C here too, but this macroblock's above-right neighbour is firstMb itself.
    // With width 4 and firstMb 6, macroblock 9 regains C; a start in column 0 has no such
    // neighbour.
    if (w > 1 && a % w != 0) availabilityBytes[a + w - 1] = ZelUint8(availabilityBytes[a + w - 1] | ZEL_H264_AVAIL_C);
    // Its above-left neighbour is firstMb - 1, in an earlier slice: 10 looks at 5. A marked start
    // is left to its own correction.
    if (!sliceStarts[a + w]) availabilityBytes[a + w] = ZelUint8(availabilityBytes[a + w] & ~ZEL_H264_AVAIL_D);
}

// Marks are only set, never cleared, so one left from another slice layout would end a walk early.
void ZelH264MarkSliceStarts_(ZelUint8 *sliceStarts, const ZelUint32 *firstMbs, ZelUint32 count, ZelUint32 numMbs)
{
    for (ZelUint32 i = 0; i < count; ++i)
        if (firstMbs[i] < numMbs) sliceStarts[firstMbs[i]] = 1;
}

void ZelH264UpdateMbAvailabilityForSlices_(ZelUint8 *availabilityBytes, ZelUint8 *sliceStarts,
                                           const ZelUint32 *firstMbs, ZelUint32 count, ZelUint32 widthInMbs,
                                           ZelUint32 numMbs)
{
    ZelH264MarkSliceStarts_(sliceStarts, firstMbs, count, numMbs);
    for (ZelUint32 i = 0; i < count; ++i)
        ZelH264UpdateMbAvailability_(availabilityBytes, sliceStarts, firstMbs[i], widthInMbs, numMbs);
}

} // extern "C"
