// link: zel_h264decoder zel_testsupport
// Macroblock parsing plus reconstruction per macroblock over x264-coded 640x360 pictures (an
// intra picture and P pictures each predicted from the one before; baseline, high with the 8x8
// transform, and high with CABAC): slice header, skip runs or skip flags, neighbour fills, the
// CAVLC or CABAC macroblock layer and its reconstruction, as the decoder's slice loop runs them
// (no deblocking). The baseline for the
// decode benchmark of the whole decoder against ffmpeg -threads 1. Instruction counts:
//   valgrind --tool=callgrind build/<dir>/bench/ZelH264DecMb_bench --benchmark_filter=Baseline
// Needs x264 (tools/install-deps.sh); without it the benchmark reports an error and skips.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Video/H264/Codec/Common/ZelH264Mb.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "Video/H264/Codec/Decoder/ZelH264DecCabac.h"
#include "Video/H264/Codec/Decoder/ZelH264DecMb.h"
#include "Video/H264/Codec/Decoder/ZelH264DecPeerNalUnits.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSyntax.h"
#include "Video/H264/Codec/Decoder/ZelH264DecVlc.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"

namespace {

ZelAllocator gHeap = {[](ZelAllocator *, ZelSizeT size) { return std::malloc(size); },
                      [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

struct Stream {
    std::vector<ZelH264DecSpsEntry> sps = std::vector<ZelH264DecSpsEntry>(ZEL_H264_DEC_MAX_SPS);
    std::vector<ZelH264DecPpsEntry> pps = std::vector<ZelH264DecPpsEntry>(ZEL_H264_DEC_MAX_PPS);
    std::vector<std::vector<ZelUint8>> slices; // NAL unit header byte, RBSP, four bytes of room
    bool ok = false;
};

Stream Encode(const std::vector<std::string> &options)
{
    Stream st;
    if (!zeltest::ProgramExists("x264")) return st;
    ZelTempDir dir("h264decmbbench");
    {
        std::ofstream yuv(dir.Path("in.yuv"), std::ios::binary);
        std::mt19937 rng(3);
        for (int f = 0; f < 3; ++f)
            for (int i = 0; i < 640 * 360 * 3 / 2; ++i) {
                const int x = i % 640, y = (i / 640) % 360;
                yuv.put(static_cast<char>(((x + 3 * f) / 6 + y / 9) % 2 * 120 + 40 + int(rng() % 24)));
            }
    }
    std::vector<std::string> cmd = {"x264", "--quiet", "--input-res", "640x360", "--fps", "25", "--bframes", "0",
                                    "--keyint", "3", "--ref", "1", "--no-deblock", "--threads", "1", "-o", dir.Path("s.264")};
    cmd.insert(cmd.end(), options.begin(), options.end());
    cmd.push_back(dir.Path("in.yuv"));
    if (zeltest::RunProgram(cmd).exitCode != 0) return st;
    for (std::vector<ZelUint8> &nal : zeltest::H264PeerNalUnits(ZelTempDir::Contents(dir.Path("s.264")))) {
        const int type = nal[0] & 0x1F;
        const ZelUint size = ZelUint(nal.size() - 1);
        nal.insert(nal.end(), 4, 0);
        ZelBitstream bs;
        ZelBitstreamConstruct(&bs, nal.data() + 1, size, 0);
        bs.bufSize = size + 4;
        if (type == 7) {
            ZelH264DecSpsEntry *e = nullptr;
            if (ZelGetSpsRbspToTheList(&bs, st.sps.data(), &e, false) <= 0) return st;
        } else if (type == 8) {
            ZelH264DecPpsEntry *e = nullptr;
            if (ZelGetPpsRbsp(&bs, st.pps.data(), &e) == 0) return st;
        } else if (type == 1 || type == 5) {
            st.slices.push_back(nal);
        }
    }
    st.ok = !st.slices.empty();
    return st;
}

ZelUint8 Availability(ZelUint32 mb, ZelUint32 first, ZelUint32 w)
{
    const ZelUint32 c = mb % w;
    ZelUint8 a = 0;
    if (c > 0 && mb - 1 >= first) a |= ZEL_H264_AVAIL_A;
    if (mb >= w && mb - w >= first) a |= ZEL_H264_AVAIL_B;
    if (mb >= w && c + 1 < w && mb - w + 1 >= first) a |= ZEL_H264_AVAIL_C;
    if (mb > w && c > 0 && mb - w - 1 >= first) a |= ZEL_H264_AVAIL_D;
    return a;
}

// Every slice of the stream through the slice loop; the macroblocks parsed and reconstructed.
long DecodeAll(Stream &st, ZelH264DecSLyrData &layer, ZelH264DecContext &ctx)
{
    long done = 0;
    int picture = -1;
    for (std::vector<ZelUint8> &nal : st.slices) {
        layer.nalHeader.nal_ref_idc = ZelUint8((nal[0] >> 5) & 3);
        layer.nalHeader.nal_unit_type = ZelUint8(nal[0] & 0x1F);
        ZelBitstream &bs = ctx.slice.bitstream;
        ZelBitstreamConstruct(&bs, nal.data() + 1, ZelUint(nal.size() - 5), 0);
        bs.bufSize = ZelUint(nal.size() - 1);
        ZelUint bits = 0;
        const ZelH264Status s = ZelGetSliceHeaderAvc(st.sps.data(), st.pps.data(), &layer, &ctx, &bits);
        if (s == ZEL_H264_STATUS_SpsChanged && ZelH264DecSLyrDataConstruct(&layer, &gHeap) == nullptr) return -1;
        if (s != ZEL_H264_STATUS_Success && s != ZEL_H264_STATUS_SpsChanged) return -1;
        const ZelUint32 w = layer.mbWidth, first = ctx.slice.sh.first_mb_in_slice;
        if (first == 0) {
            if (picture >= 0) {
                ZelH264CodecImagePad(layer.curPic);
                layer.frameList->refPicList0[0] = layer.curPic;
            }
            ++picture;
            layer.curPic = layer.frameList->images[picture % 2];
            ZelH264DecSLyrDataSetScalingMatrices(&layer, false);
        }
        const bool p = ctx.slice.sh.slice_type == ZEL_H264_SLICE_P;
        ctx.numRefPics = p ? 1 : 0;
        if (layer.pps->entropy_coding_mode_flag) {
            ZelH264DecCabacStartSlice(&ctx);
            for (ZelUint32 mb = first; mb < layer.numMbs; ++mb) {
                ZelH264MbRecord &r = layer.mbs[mb];
                const ZelUint8 avail = Availability(mb, first, w);
                layer.mbAvailMap[mb] = avail;
                ZelH264SliceSetMb_(&ctx.slice, mb, avail, w);
                ZelH264FillMbNeighboursCabac_(&r, avail, w, &ctx.slice);
                if (p && ZelH264DecCabacSkipFlag(&ctx)) {
                    ZelH264Mv mvp{};
                    ZelH264PredictPSkipMv_(ctx.slice.nbr.mvCache, ctx.slice.nbr.refIdxCache, avail, &mvp);
                    r.mode = ZEL_H264_MB_PSKIP;
                    ZelH264DecCabacClearSkippedMb(&r);
                    std::memset(r.totalCoeff, 0, sizeof r.totalCoeff);
                    std::memset(r.ref_idx_l0, 0, sizeof r.ref_idx_l0);
                    for (ZelH264Mv &v : r.mvL0) v = mvp;
                } else if (ZelGetMbDataCabac(&layer, &ctx, mb) == 0) {
                    return -1;
                }
                if (ZelDecodeMB(&ctx, &layer, mb, false) != ZEL_H264_STATUS_Success) return -1;
                ZelH264DecContextClearCoefficients(&ctx);
                ++done;
                if (ZelH264DecCabacEndOfSlice(&ctx)) break;
            }
            continue;
        }
        auto place = [&](ZelUint32 mb) {
            const ZelUint8 avail = Availability(mb, first, w);
            layer.mbAvailMap[mb] = avail;
            ZelH264SliceSetMb_(&ctx.slice, mb, avail, w);
            ZelH264FillMbNeighbours_(&layer.mbs[mb], avail, w, &ctx.slice.nbr);
            return avail;
        };
        for (ZelUint32 mb = first; mb < layer.numMbs && 8 * bs.size - bs.bitPos > 8;) {
            if (p) {
                ZelUint32 run = 0;
                ZelH264GetUe32(&bs, &run);
                for (; run > 0 && mb < layer.numMbs; --run, ++mb) {
                    ZelH264MbRecord &r = layer.mbs[mb];
                    const ZelUint8 avail = place(mb);
                    ZelH264Mv mvp{};
                    ZelH264PredictPSkipMv_(ctx.slice.nbr.mvCache, ctx.slice.nbr.refIdxCache, avail, &mvp);
                    r.mode = ZEL_H264_MB_PSKIP;
                    r.coded_block_pattern = 0;
                    std::memset(r.totalCoeff, 0, sizeof r.totalCoeff);
                    std::memset(r.ref_idx_l0, 0, sizeof r.ref_idx_l0);
                    for (ZelH264Mv &v : r.mvL0) v = mvp;
                    if (ZelDecodeMB(&ctx, &layer, mb, false) != ZEL_H264_STATUS_Success) return -1;
                    ++done;
                }
                if (mb >= layer.numMbs || 8 * bs.size - bs.bitPos <= 8) break;
            }
            place(mb);
            if (ZelGetMbDataCavlc(&layer, &ctx, mb) == 0) return -1;
            if (ZelDecodeMB(&ctx, &layer, mb, false) != ZEL_H264_STATUS_Success) return -1;
            ZelH264DecContextClearCoefficients(&ctx);
            ++done;
            ++mb;
        }
    }
    return done;
}

void Run(benchmark::State &state, const std::vector<std::string> &options)
{
    ZelH264DecoderInitialize();
    Stream st = Encode(options);
    if (!st.ok) {
        state.SkipWithError("x264 is needed to make the pictures");
        return;
    }
    ZelH264DecSLyrData layer{};
    auto ctx = std::make_unique<ZelH264DecContext>();
    long total = 0;
    for (auto _ : state) {
        const long n = DecodeAll(st, layer, *ctx);
        if (n < 0) {
            state.SkipWithError("a slice was refused");
            break;
        }
        total += n;
    }
    state.SetItemsProcessed(total);
    state.counters["macroblocks"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
    ZelH264DecSLyrDataDestruct(&layer);
    ZelH264DecoderUninitialize();
}

void BM_MbDecodeBaseline(benchmark::State &state) { Run(state, {"--profile", "baseline", "--qp", "26"}); }
void BM_MbDecodeHigh8x8(benchmark::State &state)
{
    Run(state, {"--profile", "high", "--no-cabac", "--8x8dct", "--partitions", "all", "--qp", "22"});
}

void BM_MbDecodeHighCabac(benchmark::State &state)
{
    Run(state, {"--profile", "high", "--8x8dct", "--partitions", "all", "--qp", "22"});
}

BENCHMARK(BM_MbDecodeBaseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MbDecodeHigh8x8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MbDecodeHighCabac)->Unit(benchmark::kMicrosecond);

} // namespace
