// Slice threads coding an enhancement-layer picture of four fixed slices: the inherited-motion
// decision (with the full search where the motion breaks), the record update that overwrites
// decided vectors, and the macroblock QPs with the motion-boundary test, run by 1, 2 and 4
// threads. Every result is the same whatever the number of threads: the analysis compares the
// snapshot of inherited vectors, and the boundary test reads only neighbours its own thread
// decided. Under ThreadSanitizer no access races.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "common/ZelH264MeTestKit.h"
#include "common/ZelLedgerAllocator.h"
#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264ElDecision.h"
#include "Video/H264/Codec/Encoder/ZelH264MeCost.h"
#include "Video/H264/Codec/Encoder/ZelH264MeMc.h"
#include "Video/H264/Codec/Encoder/ZelH264RateControl.h"

namespace h264elthreads_test {
namespace {

using zeltest::MeLayer;

// The picture is 64 macroblocks in 8 rows of 8, or 128x128 luma samples, and each of the four
// slices takes two rows, so 16 macroblocks.
constexpr ZelUint32 kW = 8, kH = 8, kSlices = 4;

// Flattens all the compared results into one list of integers, so equality covers each macroblock
// field in a fixed order.
struct Outcome {
    std::vector<int> values;
    bool operator==(const Outcome &o) const { return values == o.values; }
};

// Builds the picture, runs the slices on the given number of threads and collects the results.
// Both random sources have fixed seeds and everything is rebuilt on each call, so two calls can
// differ only through threading.
Outcome CodePicture(unsigned threads)
{
    // Declared before the layer that takes memory from it, so it is destroyed after that layer.
    ZelLedgerAllocator ledger;
    MeLayer l(kW, kH, ledger.get());
    EXPECT_TRUE(l.ok);
    ZelVideoMeConfig me{};
    EXPECT_NE(ZelVideoMeConfigConstruct(&me, ZelVideoMeMethodFast, ZelVideoMeAccuracyModeQtrPel, 8, 8, true, false,
                                        false, false, ZelVideoMeNonSquareBlockModeAll, false, false, true, true, true,
                                        false, 1, false, ledger.get()),
              nullptr);
    sLyrData &layer = l.layer;
    layer.meConfig = &me;
    layer.sMode = 1;
    // Content moving by (3, -2); inherited vectors from a coarse base, broken in places.
    zeltest::MePlane tex(16 * kW, 16 * kH, 32);
    tex.FillSmooth(21);
    MeLayer::PaintAll(l.ref, [&](int x, int y) { return int(*tex.At(x, y)); });
    MeLayer::PaintAll(l.cur, [&](int x, int y) {
        // Clamping keeps the moved position within the plane's 32-sample border: x + 3 stays in
        // -32..159 for a 128-sample width.
        const int sx = std::min(std::max(x + 3, -32), 16 * int(kW) + 31);
        const int sy = std::min(std::max(y - 2, -32), 16 * int(kH) + 31);
        return int(*tex.At(sx, sy));
    });
    std::mt19937 rng(5);
    for (ZelUint32 m = 0; m < layer.numMbs; ++m) {
        ZelH264Mb &mb = l.mbs[m];
        mb.mode = ZEL_H264_MB_INTER + ZEL_H264_MB_BASEMOTION;
        mb.mb_type = (rng() % 6 == 0) ? 3 : 0;
        // Vectors are in quarter samples, so the true motion (3, -2) is (12, -8). The x drawn here
        // is 4, 12 or 20 and the y is -8 or 0, so some macroblocks inherit the right vector and
        // others miss by two samples.
        const ZelH264Mv v{ZelInt16(12 + 8 * int(rng() % 3) - 8), ZelInt16(-8 + 8 * int(rng() % 2))};
        for (ZelH264Mv &x : mb.mvL0) x = v;
        mb.base_mode_flag = 1;
        for (ZelUint8 &f : mb.motion_prediction_flag_l0) f = 1;
        l.info[m].mbFlags = (rng() % 7 == 0) ? 7 : 0;
    }
    // Availability inside the picture, then cut at the four slice starts.
    std::vector<ZelUint8> avail(layer.numMbs), edges(layer.numMbs), starts(layer.numMbs);
    for (ZelUint32 m = 0; m < layer.numMbs; ++m) {
        const ZelUint32 x = m % kW, y = m / kW;
        // Bits are 8 for left, 4 for above, 2 for above right and 1 for above left. The edge mask
        // below adds 16 for right and 32 for below, and it is not passed to the slice cut, so it
        // describes the picture's own borders.
        avail[m] = ZelUint8((x > 0 ? 8 : 0) | (y > 0 ? 4 : 0) | (y > 0 && x + 1 < kW ? 2 : 0) | (x > 0 && y > 0 ? 1 : 0));
        edges[m] = ZelUint8((x > 0 ? 8 : 0) | (x + 1 < kW ? 16 : 0) | (y > 0 ? 4 : 0) | (y + 1 < kH ? 32 : 0));
    }
    const ZelUint32 firstMbs[kSlices] = {0, 2 * kW, 4 * kW, 6 * kW};
    ZelH264UpdateMbAvailabilityForSlices_(avail.data(), starts.data(), firstMbs, kSlices, kW, layer.numMbs);
    layer.mbAvailability = avail.data();
    layer.edgeAvailability = edges.data();
    layer.sliceStarts = starts.data();
    std::vector<ZelH264Mv> snapshot(16 * layer.numMbs);
    layer.inheritedMvs = snapshot.data();
    // The snapshot must be complete before a thread starts, because the update step overwrites
    // mvL0 while other slices are still being analysed.
    ZelMESnapshotInheritedMvs_(&layer, 0, layer.numMbs - 1);
    // Rate control: an enhancement layer testing motion boundaries.
    ZelRC rc{};
    ZelRCConstruct(&rc, 1, 1, 30, 30, 10, 51, 0, 51, 1, 0);
    rc.frameQp = 32;
    sLyrData lower{};
    std::vector<ZelUint32> boundary(layer.numMbs, 7);
    layer.rc = &rc;
    layer.lowerLayer = &lower;
    layer.mbQpAdapt = 1;
    layer.mbQpOffset = 100;
    layer.boundaryThreshold = 8;
    layer.boundaryFlags = boundary.data();

    std::vector<ZelUint32> costs(layer.numMbs), qps(layer.numMbs);
    // One thread's work: with two threads, the first codes slices 0 and 2 and the second 1 and 3.
    // Context and slice state are local to the thread, and costs and qps are written only at the
    // thread's own macroblock indices.
    const auto codeSlices = [&](unsigned first) {
        ZelH264MeContext ctx;
        ZelH264MeContextInit(&ctx);
        ZelMEConfigure_(&layer, &me, &ctx);
        auto slice = std::make_unique<ZelH264EncSlice>();
        const ZelInt16 *const xb[2] = {layer.mvClampMinX, layer.mvClampMaxX};
        const ZelInt16 *const yb[2] = {layer.mvClampMinY, layer.mvClampMaxY};
        for (unsigned s = first; s < kSlices; s += threads) {
            for (ZelUint32 m = firstMbs[s]; m < firstMbs[s] + 2 * kW; ++m) {
                ZelH264SliceSetMb_(slice.get(), m, avail[m], kW);
                // The order within a macroblock matters: neighbours are filled before the decision
                // uses them, the update stores the decided vectors, and only then does the QP step
                // run its boundary test on them.
                ZelH264FillMbNeighbours_(&l.mbs[m], avail[m], kW, &slice->nbr);
                ZelMEInterDecisionEl_(&ctx, &layer, slice.get(), &l.mbs[m], &l.info[m], 4, &costs[m]);
                ZelMEUpdateMBStruct_(xb, yb, slice.get(), &ctx, &l.mbs[m], true);
                qps[m] = ZelUint32(ZelH264RcMbQp_(&rc, &layer, m, &l.mbs[m], &l.info[m]));
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(codeSlices, t);
    // The threads hold references to locals of this function, so all are joined before the results
    // are read or those locals go away.
    for (std::thread &t : pool) t.join();

    Outcome o;
    int full = 0, boundaries = 0;
    for (ZelUint32 m = 0; m < layer.numMbs; ++m) {
        const ZelH264Mb &mb = l.mbs[m];
        o.values.insert(o.values.end(), {int(mb.mb_type), int(mb.mode), int(mb.base_mode_flag),
                                         int(l.info[m].edgeFlags), int(costs[m]), int(qps[m]), int(boundary[m])});
        for (const ZelH264Mv &v : mb.mvL0) o.values.insert(o.values.end(), {v.x, v.y});
        // Every macroblock started as inter with the base-motion bit, so a plain inter mode here
        // means that the decision dropped the inherited motion.
        full += mb.mode == ZEL_H264_MB_INTER;
        boundaries += int(boundary[m]);
    }
    EXPECT_GT(full, 3) << "some macroblocks take the full search";
    EXPECT_GT(boundaries, 0);
    ZelVideoMeConfigDestruct(&me);
    return o;
}

TEST(ThreadsH264ElDecision, OneTwoAndFourSliceThreadsGiveTheSamePicture)
{
    // The single-thread run codes slices 0 to 3 in order and serves as the reference for the other
    // two.
    const Outcome one = CodePicture(1);
    EXPECT_TRUE(CodePicture(2) == one);
    EXPECT_TRUE(CodePicture(4) == one);
}

} // namespace
} // namespace h264elthreads_test
