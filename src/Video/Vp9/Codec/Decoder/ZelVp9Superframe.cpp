/*
 * Finds the frames packed into one unit by reading the index at the unit's end and adding its
 * little-endian sizes up to start offsets. The frame count is stored only after each size has
 * fitted, so a refused index leaves it at 0 although some starts may already be written.
 */
#include "Video/Vp9/Codec/Decoder/ZelVp9Superframe.h"

#include "Video/Vp9/Codec/Common/ZelVp9Types.h"

extern "C" {

ZelInt32 ZelVp9ReadSuperframeIndex_(ZelVp9SuperframeIndex *index, const ZelUint8 *unit, ZelUint32 length)
{
    index->frames = 0;
    index->start[0] = 0;
    if (length == 0) return ZEL_VP9_STATUS_InvalidBitstream;
    const ZelUint8 marker = unit[length - 1];
    if ((marker & 0xe0) != 0xc0) return ZEL_VP9_STATUS_Ok;
    const ZelUint32 frames = (marker & 7u) + 1, sizeBytes = ((marker >> 3) & 3u) + 1;
    const ZelUint32 indexBytes = 2 + frames * sizeBytes;
    // Only a unit that holds the whole index has one; a shorter unit is one frame.
    if (length < indexBytes || unit[length - indexBytes] != marker) return ZEL_VP9_STATUS_Ok;
    const ZelUint8 *p = unit + length - indexBytes + 1;
    const ZelUint64 limit = length - indexBytes;
    // 64 bits wide, so eight 4-byte sizes cannot wrap round the limit check.
    ZelUint64 end = 0;
    for (ZelUint32 i = 0; i < frames; ++i) {
        ZelUint32 size = 0;
        for (ZelUint32 b = 0; b < sizeBytes; ++b) size |= ZelUint32(*p++) << (8 * b);
        end += size;
        if (end > limit) return ZEL_VP9_STATUS_InvalidBitstream;
        index->start[i + 1] = ZelUint32(end);
    }
    index->frames = frames;
    return ZEL_VP9_STATUS_Ok;
}

} // extern "C"
