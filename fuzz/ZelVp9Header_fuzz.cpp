// link: zel_vp9decoder zel_base
// VP9 frame units from outside: the superframe index and the uncompressed header of each frame
// it names, on arbitrary bytes, then the compressed header where the frame holds it, and the
// block syntax readers (partitions, vectors, coefficient tokens) over the bytes that follow. Every frame lies inside the unit, the reader never passes the
// frame's end (the sanitizer sees the exact-size copy), a header either succeeds with sizes the
// format allows or fails with its status and an ERROR line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Os/ZelLog.h"
#include "Video/Vp9/Codec/Common/ZelVp9DefaultProbs.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9DecCompressedHdr.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9DecHdr.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9DecSyntax.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9Superframe.h"
#include "ZelFuzz.h"

namespace {

ZelUint gErrors = 0;

void Count(ZelLogListener *, const ZelLogRecord *r)
{
    if (r->level == ZEL_LOGLEVEL_ERROR) ++gErrors;
}

// Symbols of the tile syntax until the partition is spent: every token lands inside its block with
// a value the categories allow, every vector difference is at most the largest class's.
void ReadTileSymbols(ZelBitstream *bs, const ZelVp9FrameContext &fc)
{
    const ZelUint32 rest = bs->size - bs->bytePos;
    ZelVp9DecCabac cabac{};
    if (!ZelVp9CabacInit_(&cabac, bs, rest)) return;
    static ZelInt16 coef[32 * 32];
    static ZelUint8 cache[32 * 32];
    const ZelUint8 above[8] = {1, 0, 1, 0, 0, 1, 0, 0}, left[8] = {0, 0, 0, 1, 0, 0, 0, 0};
    ZelVp9Counts counts{};
    for (ZelUint32 round = 0; round < 64 && cabac.bytesLeft > 0; ++round) {
        const ZelUint32 txLog2 = 2 + round % 4;
        std::memset(coef, 0, sizeof coef);
        const ZelUint32 eob = ZelVp9ReadCoefTokenGreaterThan4_(coef, 32, cache, above, left, txLog2, round & 1, (round >> 1) & 1,
                                                               round % 10, &fc, &counts, &cabac);
        CHECK(eob <= (1u << (2 * txLog2)));
        const ZelUint32 side = 1u << txLog2;
        for (ZelUint32 r = 0; r < 32; ++r)
            for (ZelUint32 c = 0; c < 32; ++c) {
                const ZelInt32 v = coef[r * 32 + c];
                CHECK(v >= -16450 && v <= 16450);
                CHECK(v == 0 || (r < side && c < side));
            }
        const ZelVp9Mv best = {ZelInt16(round * 3), ZelInt16(-ZelInt32(round))};
        ZelVp9Mv mv{};
        ZelVp9ReadMv_(&cabac, &fc, &counts, round & 1, &best, &mv);
        CHECK(std::abs(mv.x - best.x) <= 16384 && std::abs(mv.y - best.y) <= 16384);
        const ZelUint32 part = ZelVp9ReadPartition_(&cabac, &fc, &counts, ZelUint8(round), ZelUint8(round >> 2), 3 + round % 4,
                                                    round % 3 != 0, round % 5 != 0);
        CHECK(part <= ZEL_VP9_PART_SPLIT);
    }
    ZelVp9CabacExit_(&cabac);
    CHECK(bs->bytePos <= bs->size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static ZelLogListener listener;
    static const bool up = [] {
        if (!ZelLogInitialize() || !ZelVp9DecoderInitializeLogCategory_()) return false;
        static ZelAllocator heap = {[](ZelAllocator *, ZelSizeT n) { return std::malloc(n); },
                                    [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};
        ZelLogListenerConstruct(&listener, Count, nullptr, &heap);
        return ZelLogListenerSetLevelsAndCategories(&listener, "all", false) && ZelLogAddListener(&listener);
    }();
    CHECK(up);
    if (size > 1 << 16) return 0;
    std::vector<std::uint8_t> unit(data, data + size);
    ZelVp9SuperframeIndex index{};
    const ZelInt32 status = ZelVp9ReadSuperframeIndex_(&index, unit.data(), ZelUint32(unit.size()));
    CHECK(status == 0 || status == 23);
    if (status != 0) return 0;
    const ZelUint32 frames = index.frames ? index.frames : 1;
    if (index.frames == 0) index.start[1] = ZelUint32(size);
    // Slots alternate between finished and empty, so found_ref meets both.
    ZelVp9DecRefSlotInfo slots[8] = {};
    for (int s = 0; s < 8; s += 2) slots[s] = {1, ZelUint32(16 * (s + 1)), ZelUint32(8 * (s + 1))};
    for (ZelUint32 f = 0; f < frames; ++f) {
        CHECK(index.start[f] <= index.start[f + 1] && index.start[f + 1] <= size);
        std::vector<std::uint8_t> frame(unit.begin() + index.start[f], unit.begin() + index.start[f + 1]);
        ZelBitstream bs{};
        ZelBitstreamConstruct(&bs, frame.data(), ZelUint(frame.size()), 0);
        bs.size = ZelUint(frame.size());
        ZelVp9Hdr hdr{};
        ZelVp9DecFrameSize fs{};
        const ZelUint before = gErrors;
        const ZelInt32 s = ZelVp9HdrReadUncompressedHdr_(&hdr, &fs, &bs, slots);
        CHECK(s == 0 || s == 34 || s == 35);
        CHECK(bs.bytePos <= frame.size());
        if (s != 0) {
            CHECK(gErrors == before + 1);
            continue;
        }
        CHECK(gErrors == before);
        if (!hdr.show_existing_frame) {
            CHECK(fs.width >= 1 && fs.width <= 65536 && fs.height >= 1 && fs.height <= 65536);
            CHECK(fs.tile_cols_log2 >= fs.minLog2TileCols && fs.tile_cols_log2 <= fs.maxLog2TileCols);
            CHECK(hdr.header_size_in_bytes > 0 && bs.lastByteBit == 0);
            // A partition that starts with its marker bit set is refused; any other reads, and
            // no update leaves a probability at 0 or makes one of the unused entries non-zero.
            ZelVp9DecCabac cabac{};
            if (!ZelVp9CabacInit_(&cabac, &bs, hdr.header_size_in_bytes)) continue;
            ZelVp9FrameContext fc = ZelVp9DefaultFrameContext;
            CHECK(ZelVp9HdrReadCompressedHdr_(&hdr, &fc, &cabac) == 0);
            ZelVp9CabacExit_(&cabac);
            CHECK(bs.bytePos <= frame.size());
            CHECK(hdr.tx_mode <= ZEL_VP9_TX_MODE_SELECT && hdr.reference_mode <= ZEL_VP9_REFERENCE_MODE_SELECT);
            const auto *got = reinterpret_cast<const std::uint8_t *>(&fc);
            const auto *was = reinterpret_cast<const std::uint8_t *>(&ZelVp9DefaultFrameContext);
            for (std::size_t i = 0; i < sizeof fc; ++i) CHECK((got[i] == 0) == (was[i] == 0));
            ReadTileSymbols(&bs, fc);
        }
    }
    return 0;
}
