// link: zel_h264decoder zel_testsupport
// Macroblock parsing plus reconstruction per macroblock over x264-coded 640x360 pictures (an
// intra picture and P pictures each predicted from the one before; baseline, high with the 8x8
// transform, and high with CABAC): slice header, skip runs or skip flags, neighbour fills, the
// CAVLC or CABAC macroblock layer and its reconstruction, as the decoder's slice loop runs them
// (no deblocking). The baseline for the
// decode benchmark of the whole decoder against ffmpeg -threads 1. Instruction counts:
//   valgrind --tool=callgrind build/<dir>/bench/ZelH264DecMb_bench --benchmark_filter=Baseline
// Needs x264 (tools/install-deps.sh); without it the benchmark reports an error and skips.
// Run: taskset -c N build/bench/bench/ZelH264DecMb_bench (a Release tree: docs/benchmarks.md).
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
#include "Video/H264/Codec/Decoder/ZelH264DecPeerSlices.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSyntax.h"
#include "Video/H264/Codec/Decoder/ZelH264DecVlc.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"

namespace {

// Encodes a short patterned clip with the x264 program, keeps its slice NAL units in memory and
// times a slice loop over them. Encode runs once, before timing starts, and its parameter sets and
// slices travel in one Stream to DecodeAll, which each benchmark iteration calls on the whole
// clip. The layer data and decoder context live across iterations, while the picture count and
// references start afresh in each call. Slices must go through in stream order, because each P
// picture predicts from the picture rebuilt just before it.
struct Stream {
    zeltest::H264PeerParameterSets sets;
    std::vector<std::vector<ZelUint8>> slices; // NAL unit header byte, RBSP, four bytes of room
    // Stays false on each early return from Encode, even when some slices were already collected,
    // so test this and not the slice count.
    bool ok = false;
};

Stream Encode(const std::vector<std::string> &options)
{
    Stream st;
    if (!zeltest::ProgramExists("x264")) return st;
    ZelTempDir dir("h264decmbbench");
    {
        // The inner scope closes the stream, so the samples are flushed to disk before x264 opens
        // the file.
        std::ofstream yuv(dir.Path("in.yuv"), std::ios::binary);
        // The fixed seed gives the same noise on each run, which keeps instruction counts
        // comparable.
        std::mt19937 rng(3);
        for (int f = 0; f < 3; ++f)
            for (int i = 0; i < 640 * 360 * 3 / 2; ++i) {
                const int x = i % 640, y = (i / 640) % 360;
                // A checkerboard of 6x9 cells, shifted 3 samples a frame, with noise on top.
                // Values run from 0 + 40 + 0 = 40 to 120 + 40 + 23 = 183, so they fit a byte. The
                // chroma bytes come from the same formula, with y wrapping at 360.
                yuv.put(static_cast<char>(((x + 3 * f) / 6 + y / 9) % 2 * 120 + 40 + int(rng() % 24)));
            }
    }
    // Three frames with a key interval of 3 and no B frames give one intra picture and two P
    // pictures. One reference suits the single list entry DecodeAll fills, and deblocking is off
    // because the loop applies none, so its references match the encoder's.
    std::vector<std::string> cmd = {"x264", "--quiet", "--input-res", "640x360", "--fps", "25", "--bframes", "0",
                                    "--keyint", "3", "--ref", "1", "--no-deblock", "--threads", "1", "-o", dir.Path("s.264")};
    cmd.insert(cmd.end(), options.begin(), options.end());
    cmd.push_back(dir.Path("in.yuv"));
    if (zeltest::RunProgram(cmd).exitCode != 0) return st;
    for (std::vector<ZelUint8> &nal : zeltest::H264PeerNalUnits(ZelTempDir::Contents(dir.Path("s.264")))) {
        ZelBitstream bs;
        const zeltest::H264PeerParameterSets::Unit unit = st.sets.Read(nal, &bs);
        if (unit == zeltest::H264PeerParameterSets::Refused) return st;
        if (unit == zeltest::H264PeerParameterSets::Slice) st.slices.push_back(nal);
    }
    st.ok = !st.slices.empty();
    return st;
}

// Every slice of the stream through the slice loop; the macroblocks parsed and reconstructed.
long DecodeAll(Stream &st, ZelH264DecSLyrData &layer, ZelH264DecContext &ctx)
{
    long done = 0;
    int picture = -1;
    for (std::vector<ZelUint8> &nal : st.slices) {
        // A header byte of 0x65, for example, splits into nal_ref_idc 3 and nal_unit_type 5.
        layer.nalHeader.nal_ref_idc = ZelUint8((nal[0] >> 5) & 3);
        layer.nalHeader.nal_unit_type = ZelUint8(nal[0] & 0x1F);
        // A reference into the context, so the header parser and the macroblock parsers advance
        // one shared position.
        ZelBitstream &bs = ctx.slice.bitstream;
        // The 5 taken off is the header byte plus the four bytes of room, which leaves the payload
        // length; bufSize then counts the room as well.
        ZelBitstreamConstruct(&bs, nal.data() + 1, ZelUint(nal.size() - 5), 0);
        bs.bufSize = ZelUint(nal.size() - 1);
        ZelUint bits = 0;
        const ZelH264Status s = ZelGetSliceHeaderAvc(st.sets.sps.data(), st.sets.pps.data(), &layer, &ctx, &bits);
        // The layer's arrays and dimensions are used just below, so a changed SPS has the layer
        // constructed again first.
        if (s == ZEL_H264_STATUS_SpsChanged && ZelH264DecSLyrDataConstruct(&layer, zeltest::H264PeerHeap()) == nullptr) return -1;
        if (s != ZEL_H264_STATUS_Success && s != ZEL_H264_STATUS_SpsChanged) return -1;
        const ZelUint32 w = layer.mbWidth, first = ctx.slice.sh.first_mb_in_slice;
        // Macroblock 0 opens a new picture. The finished one is padded before it becomes the
        // reference, since motion vectors may point outside the picture.
        if (first == 0) {
            if (picture >= 0) {
                ZelH264CodecImagePad(layer.curPic);
                layer.frameList->refPicList0[0] = layer.curPic;
            }
            ++picture;
            // Two images alternate: pictures 0, 1 and 2 use images 0, 1 and 0, so a picture never
            // overwrites its own reference.
            layer.curPic = layer.frameList->images[picture % 2];
            ZelH264DecSLyrDataSetScalingMatrices(&layer, false);
        }
        const bool p = ctx.slice.sh.slice_type == ZEL_H264_SLICE_P;
        ZelH264DecContextTakeReferences(&ctx, &layer, p ? 1 : 0);
        if (layer.pps->entropy_coding_mode_flag) {
            ZelH264DecCabacStartSlice(&ctx);
            for (ZelUint32 mb = first; mb < layer.numMbs; ++mb) {
                ZelH264MbRecord &r = layer.mbs[mb];
                const ZelUint8 avail = zeltest::H264SliceAvailability(mb, first, w);
                layer.mbAvailMap[mb] = avail;
                ZelH264SliceSetMb_(&ctx.slice, mb, avail, w);
                ZelH264FillMbNeighboursCabac_(&r, avail, w, &ctx.slice);
                if (p && ZelH264DecCabacSkipFlag(&ctx)) {
                    ZelH264Mv mvp{};
                    // Needs the motion caches filled by the neighbour step just above.
                    ZelH264PredictPSkipMv_(ctx.slice.nbr.mvCache, ctx.slice.nbr.refIdxCache, avail, &mvp);
                    r.mode = ZEL_H264_MB_PSKIP;
                    ZelH264DecCabacClearSkippedMb(&r);
                    // Records are reused from picture to picture, so a skipped macroblock must
                    // overwrite what the last one left.
                    std::memset(r.totalCoeff, 0, sizeof r.totalCoeff);
                    std::memset(r.ref_idx_l0, 0, sizeof r.ref_idx_l0);
                    for (ZelH264Mv &v : r.mvL0) v = mvp;
                } else if (ZelGetMbDataCabac(&layer, &ctx, mb) == 0) {
                    return -1;
                }
                if (ZelDecodeMB(&ctx, &layer, mb, false) != ZEL_H264_STATUS_Success) return -1;
                ZelH264DecContextClearCoefficients(&ctx);
                ++done;
                // The end flag is coded after each macroblock, skipped ones included.
                if (ZelH264DecCabacEndOfSlice(&ctx)) break;
            }
            continue;
        }
        auto place = [&](ZelUint32 mb) {
            const ZelUint8 avail = zeltest::H264SliceAvailability(mb, first, w);
            layer.mbAvailMap[mb] = avail;
            ZelH264SliceSetMb_(&ctx.slice, mb, avail, w);
            ZelH264FillMbNeighbours_(&layer.mbs[mb], avail, w, &ctx.slice.nbr);
            return avail;
        };
        for (ZelUint32 mb = first; mb < layer.numMbs && 8 * bs.size - bs.bitPos > 8;) {
            if (p) {
                ZelUint32 run = 0;
                // A run precedes each coded macroblock in a P slice, and may be 0. A run of 3 at
                // macroblock 10 handles 10 to 12 and leaves mb at 13.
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
                // A slice may end in a skip run with no macroblock layer behind it, so the end is
                // tested again before parsing.
                if (mb >= layer.numMbs || 8 * bs.size - bs.bitPos <= 8) break;
            }
            place(mb);
            if (ZelGetMbDataCavlc(&layer, &ctx, mb) == 0) return -1;
            if (ZelDecodeMB(&ctx, &layer, mb, false) != ZEL_H264_STATUS_Success) return -1;
            // Leaves the coefficients zero for the next macroblock; the skip path above parses
            // none and needs no clearing.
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
    // A 640x360 picture has 40 x 23 = 920 macroblocks, so a pass over three pictures adds at most
    // 2760.
    state.SetItemsProcessed(total);
    state.counters["macroblocks"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
    ZelH264DecSLyrDataDestruct(&layer);
    ZelH264DecoderUninitialize();
}

void BM_MbDecodeBaseline(benchmark::State &state) { Run(state, {"--profile", "baseline", "--qp", "26"}); }
void BM_MbDecodeHigh8x8(benchmark::State &state)
{
    // The high profile would otherwise get CABAC from x264; turning it off keeps this case on the
    // CAVLC branch.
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
