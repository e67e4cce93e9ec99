// The picture scaler: phase counts of the ratios, the refusal above 1024 phases, every phase
// summing to 64 (flat planes stay flat), the identity phase peaking at its fifth tap, the kernel
// table, the order of the passes through the intermediate plane, plain copies of equal sizes,
// construction under refused allocations, and the first scalers built on several threads sharing
// one complete table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/Common/ZelVideoCommon.h"
#include "Video/Common/ZelVideoResample.h"
#include "Video/Common/ZelVideoScaler.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestSync.h"

namespace video_scaler_test {
namespace {

// The module started for one test (its processor record chooses the vector forms), stopped after.
struct VideoCommonUp {
    VideoCommonUp() : ok(ZelVideoCommonInitialize()) {}
    ~VideoCommonUp()
    {
        // Uninitialize is paired only with an initialization that succeeded.
        if (ok) ZelVideoCommonUninitialize();
    }
    // A copy would uninitialize the module a second time when it is destroyed.
    VideoCommonUp(const VideoCommonUp &) = delete;
    VideoCommonUp &operator=(const VideoCommonUp &) = delete;
    bool ok;
};

// Phase p holds the 8 signed coefficients from index p * 8, so phase 2 is entries 16 to 23.
int PhaseSum(const ZelVideoScalerFilter &f, ZelUint32 phase)
{
    int s = 0;
    for (int t = 0; t < 8; ++t) s += f.table[phase * 8 + t];
    return s;
}

TEST(VideoScaler, PhaseCountsAndEveryPhaseSummingTo64)
{
    struct Case {
        ZelUint32 in, out, phases;
    };
    // The expected count is out / gcd(in, out): 1280 to 720 has gcd 80 and 9 phases, 720 to 1280
    // has the same gcd and 16. The last two are the extremes: a single output sample needs 1
    // phase, and 3 to 1024 has no common factor and reaches the limit of 1024.
    const Case cases[] = {{640, 480, 3}, {480, 640, 4}, {1280, 720, 9}, {1280, 1280, 1}, {720, 1280, 16},
                          {1280, 960, 3}, {176, 144, 9}, {1920, 1080, 9}, {1024, 1, 1},   {3, 1024, 1024}};
    for (const Case &c : cases) {
        ZelLedgerAllocator ledger;
        ZelVideoScalerFilter f;
        ASSERT_NE(ZelVideoScalerFilterConstruct_(c.in, &f, c.out, 4, ledger), nullptr) << c.in << " to " << c.out;
        EXPECT_EQ(f.phaseCount, c.phases) << c.in << " to " << c.out;
        // 64 is 1 << 6, matching the rounding 32 and shift 6 given to the passes further down. A
        // flat plane therefore keeps its level: for 99, (99 * 64 + 32) >> 6 = 6368 >> 6 = 99.
        for (ZelUint32 p = 0; p < f.phaseCount; ++p) ASSERT_EQ(PhaseSum(f, p), 64) << c.in << " to " << c.out << " phase " << p;
        ZelAllocatorDeallocate(ledger, f.table, f.phaseCount * 8);
    }
    ZelVideoScalerFilter same;
    ASSERT_NE(ZelVideoScalerFilterConstruct_(1280, &same, 1280, 4, ZelAllocatorGetDefault()), nullptr);
    // Equal sizes give one phase, and its largest coefficient has to be at index 4, the first one
    // after the half-length of 4.
    EXPECT_EQ(std::max_element(same.table, same.table + 8) - same.table, 4);
    ZelAllocatorDeallocate(ZelAllocatorGetDefault(), same.table, 8);
}

TEST(VideoScaler, MoreThan1024PhasesAreRefusedLeavingNothing)
{
    ZelLedgerAllocator ledger;
    ZelVideoScaler s;
    // 1280 and 1279 share no factor, so the horizontal direction would need 1279 phases.
    EXPECT_EQ(ZelVideoScalerConstruct(&s, 1280, 720, 1279, 720, ledger), nullptr);
    // Here the width alone would be accepted (1280 to 640 is 1 phase) and only the height refuses,
    // so whatever was built for the other direction has to be given back too.
    EXPECT_EQ(ZelVideoScalerConstruct(&s, 1280, 720, 640, 1031, ledger), nullptr) << "1031 phases vertically";
    EXPECT_EQ(ledger.outstanding(), 0u);
    ASSERT_NE(ZelVideoScalerConstruct(&s, 1280, 3, 640, 1024, ledger), nullptr) << "1024 phases are allowed";
    EXPECT_EQ(s.vertical.phaseCount, 1024u);
    ZelVideoScalerDestruct(&s);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(VideoScaler, TheKernelTable)
{
    const ZelVideoScalerKernelTable &t = *ZelVideoScalerGetKernelTable_();
    // The peak is the cut-off in the table's scale: 0.83 * 32768 = 27197.4, stored as 27197.
    EXPECT_EQ(t.value[0], 27197);
    // Falling from the peak to the first zero near pi / 2.607522 = 1.2048 (table step 1233.7).
    for (int k = 1; k <= 1233; ++k) ASSERT_GT(t.value[k], 0) << k;
    EXPECT_LT(t.value[1234], 0);
    EXPECT_LT(t.value[1024], t.value[512]);
    for (int k = 1; k < 16384; ++k) ASSERT_EQ(t.difference[k], t.value[k] - t.value[k - 1]) << k;
    // The first entry has no predecessor, so its difference is 0 and the loop above starts at 1.
    EXPECT_EQ(t.difference[0], 0);
    // Under the window the tail fades out.
    EXPECT_LE(std::abs(t.value[16383]), 1);
}

// A plane whose pitch may exceed its width. All bytes start as 0xCD, so a write into the padding
// after a row can be seen.
struct TestPlane {
    TestPlane(ZelUint32 w, ZelUint32 h, ZelUint32 pitch) : w(w), h(h), pitch(pitch), bytes(std::size_t(pitch) * h, 0xCD) {}
    ZelUint32 w, h, pitch;
    std::vector<ZelUint8> bytes;
    // The samples without the padding, so that planes of different pitch can be compared. With
    // width 64 and pitch 70, row 2 is bytes 140 to 203.
    std::vector<ZelUint8> Samples() const
    {
        std::vector<ZelUint8> out;
        for (ZelUint32 y = 0; y < h; ++y) out.insert(out.end(), bytes.begin() + y * pitch, bytes.begin() + y * pitch + w);
        return out;
    }
};

TEST(VideoScaler, TheReducingPassComesFirstThroughTheIntermediatePlane)
{
    struct Case {
        ZelUint32 sw, sh, dw, dh;
        bool horizontalFirst;
        std::size_t intermediate;
    };
    // The height alone settles the order: horizontal first when it shrinks, vertical first when it
    // grows, whatever the width does. The last two cases show it with the directions opposed:
    // 320x240 to 160x480 goes vertically first through 320 x 480 bytes, and 320x240 to 640x120
    // horizontally first through 640 x 240.
    const Case cases[] = {{640, 480, 480, 360, true, 480 * 480}, {320, 240, 640, 480, false, 320 * 480},
                          {320, 240, 160, 480, false, 320 * 480}, {320, 240, 640, 120, true, 640 * 240}};
    std::mt19937 rng(21);
    for (const Case &c : cases) {
        ZelLedgerAllocator ledger;
        ZelVideoScaler s;
        ASSERT_NE(ZelVideoScalerConstruct(&s, c.sw, c.sh, c.dw, c.dh, ledger), nullptr);
        EXPECT_TRUE(ledger.owns(s.intermediate));
        // The intermediate plane dwarfs the coefficient tables (640 to 480 takes 3 phases of 8
        // bytes), so the largest request is its exact size.
        EXPECT_EQ(ledger.largestRequest(), c.intermediate);
        // Pitches that differ from the widths, and from each other, make a mix-up of pitch and
        // width show in the samples.
        TestPlane src(c.sw, c.sh, c.sw + 9), dst(c.dw, c.dh, c.dw + 3);
        for (auto &b : src.bytes) b = ZelUint8(rng());
        ASSERT_TRUE(ZelVideoScalerScale(&s, src.bytes.data(), ZelInt32(src.pitch), c.sw, c.sh, dst.bytes.data(),
                                        ZelInt32(dst.pitch), c.dw, c.dh));
        // The same two passes by hand, in the expected order.
        std::vector<ZelUint8> mid(c.intermediate);
        TestPlane expected(c.dw, c.dh, c.dw + 3);
        if (c.horizontalFirst) {
            // The first pass changes the width only: the intermediate plane has dw columns, is
            // packed, and still has all sh source rows for the vertical pass to read.
            ZelScaleHorizontal8Tap(src.bytes.data(), ZelInt32(src.pitch), c.sw, c.sh, mid.data(), ZelInt32(c.dw), c.dw,
                                   s.horizontal.table, s.horizontal.phaseCount, 32, 6);
            ZelScaleVertical8Tap(mid.data(), ZelInt32(c.dw), c.dw, c.sh, expected.bytes.data(), ZelInt32(expected.pitch), c.dh,
                                 s.vertical.table, s.vertical.phaseCount, 32, 6);
        } else {
            // The other way round, the intermediate plane keeps the source width and already has
            // the output's dh rows.
            ZelScaleVertical8Tap(src.bytes.data(), ZelInt32(src.pitch), c.sw, c.sh, mid.data(), ZelInt32(c.sw), c.dh,
                                 s.vertical.table, s.vertical.phaseCount, 32, 6);
            ZelScaleHorizontal8Tap(mid.data(), ZelInt32(c.sw), c.sw, c.dh, expected.bytes.data(), ZelInt32(expected.pitch), c.dw,
                                   s.horizontal.table, s.horizontal.phaseCount, 32, 6);
        }
        EXPECT_EQ(dst.Samples(), expected.Samples()) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;
        // The chroma planes at half the sizes use the same tables and plane.
        TestPlane chroma(c.sw / 2, c.sh / 2, c.sw / 2), chromaOut(c.dw / 2, c.dh / 2, c.dw / 2);
        std::fill(chroma.bytes.begin(), chroma.bytes.end(), 99);
        // Halving both sizes keeps their ratio and so the phases: 320 to 240 is 3, like 640 to
        // 480. The intermediate plane needs only a quarter of its luma size.
        ZelVideoScalerScale(&s, chroma.bytes.data(), ZelInt32(chroma.pitch), c.sw / 2, c.sh / 2, chromaOut.bytes.data(),
                            ZelInt32(chromaOut.pitch), c.dw / 2, c.dh / 2);
        EXPECT_EQ(chromaOut.Samples(), std::vector<ZelUint8>(std::size_t(c.dw / 2) * (c.dh / 2), 99));
        ZelVideoScalerDestruct(&s);
    }
}

TEST(VideoScaler, EqualSizesCopyAndOneChangedDirectionTakesOnePass)
{
    std::mt19937 rng(22);
    ZelVideoScaler s;
    ASSERT_NE(ZelVideoScalerConstruct(&s, 64, 48, 64, 48, ZelAllocatorGetDefault()), nullptr);
    // With no second pass there is nothing to hold between passes, so no plane is allocated; the
    // same goes for the one-direction scaler below.
    EXPECT_EQ(s.intermediate, nullptr);
    TestPlane src(64, 48, 70), dst(64, 48, 80);
    for (auto &b : src.bytes) b = ZelUint8(rng());
    ZelVideoScalerScale(&s, src.bytes.data(), 70, 64, 48, dst.bytes.data(), 80, 64, 48);
    EXPECT_EQ(dst.Samples(), src.Samples());
    // Byte 64 is the first padding byte of row 0 (width 64, pitch 80) and must still hold the fill
    // value.
    EXPECT_EQ(dst.bytes[64], 0xCD) << "the pitch's tail untouched";
    ZelVideoScalerDestruct(&s);

    ASSERT_NE(ZelVideoScalerConstruct(&s, 64, 48, 64, 36, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(s.intermediate, nullptr);
    TestPlane shorter(64, 36, 64), expected(64, 36, 64);
    ZelVideoScalerScale(&s, src.bytes.data(), 70, 64, 48, shorter.bytes.data(), 64, 64, 36);
    // 48 rows to 36 is 3 phases. A single vertical pass straight from source to output has to give
    // the same samples.
    ZelScaleVertical8Tap(src.bytes.data(), 70, 64, 48, expected.bytes.data(), 64, 36, s.vertical.table, s.vertical.phaseCount,
                         32, 6);
    EXPECT_EQ(shorter.Samples(), expected.Samples());
    ZelVideoScalerDestruct(&s);
}

// Whole scalings of a textured picture (patterns, edges, noise) and of noise, luma and chroma
// planes through the module's chosen passes and through the portable ones: every output sample,
// hashed together per case, is what the scaler gave before its passes ran on vectors.
TEST(VideoScaler, ScalingsMatchTheStoredResults)
{
    // Declared first, so the module is running before a scaler is built and is stopped only when
    // the test returns.
    const VideoCommonUp up;
    ASSERT_TRUE(up.ok);
    struct Case {
        ZelUint32 sw, sh, dw, dh;
        ZelUint64 digest;
    };
    const Case cases[] = {{1280, 720, 960, 540, 0x35d861f75f9dfc17ull}, {1280, 720, 640, 360, 0x0f37d43ce7371bbbull},
                          {1280, 720, 426, 240, 0x2029e038191b6a0eull}, {640, 360, 1280, 720, 0xcd60d5ae62a35830ull},
                          {352, 288, 176, 144, 0x8857d0b6e8eecb2aull},  {640, 480, 400, 300, 0x3bfc2a7a9cb44b60ull},
                          {960, 540, 640, 360, 0xa854dd1f1176110aull}, {320, 180, 300, 170, 0xebcea05dc3d434f4ull}};
    // One generator runs through all cases, so a picture depends on the draws before it. Adding,
    // removing or reordering cases changes the pictures that follow, and with them their digests.
    std::mt19937 rng(160);
    for (const Case &c : cases) {
        ZelVideoScaler s;
        ASSERT_NE(ZelVideoScalerConstruct(&s, c.sw, c.sh, c.dw, c.dh, ZelAllocatorGetDefault()), nullptr);
        // One digest covers four scalings: the textured picture and the noise, each at the luma
        // sizes and at half of them.
        ZelUint64 x = 1469598103934665603ull;
        for (int kind = 0; kind < 2; ++kind)
            for (ZelUint32 div : {1u, 2u}) {
                const ZelUint32 sw = c.sw / div, sh = c.sh / div, dw = c.dw / div, dh = c.dh / div;
                TestPlane src(sw, sh, sw + 5), dst(dw, dh, dw + 7), plain(dw, dh, dw + 7);
                for (ZelUint32 y = 0; y < sh; ++y)
                    for (ZelUint32 i = 0; i < sw; ++i) {
                        // A sweep of rising frequency, a fine ripple, a 37 x 29 checkerboard and
                        // noise of -4 to 4 around 128. The extremes are 128 - 119 = 9 and 128 +
                        // 119 = 247, so the clamp below cuts nothing.
                        const double v = 128 + 50 * std::sin(0.00004 * i * i + 0.02 * y) + 30 * std::sin(0.9 * i) * std::cos(0.7 * y) +
                                         (((i / 37 + y / 29) % 2) ? 35 : -35) + int(rng() % 9) - 4;
                        // v is computed for the noise picture too, so a sample there takes two
                        // draws, one inside v and one here. Skipping v for that kind would shift
                        // the sequence and change the digests.
                        src.bytes[std::size_t(y) * src.pitch + i] =
                            kind == 0 ? ZelUint8(std::clamp(v, 0.0, 255.0)) : ZelUint8(rng());
                    }
                ASSERT_TRUE(ZelVideoScalerScale(&s, src.bytes.data(), ZelInt32(src.pitch), sw, sh, dst.bytes.data(),
                                                ZelInt32(dst.pitch), dw, dh));
                // The portable passes in the scaler's order (both sizes change in every case).
                const bool horizontalFirst = dh < sh;
                std::vector<ZelUint8> mid(horizontalFirst ? std::size_t(dw) * sh : std::size_t(sw) * dh);
                if (horizontalFirst) {
                    ZelScaleHorizontal8Tap(src.bytes.data(), ZelInt32(src.pitch), sw, sh, mid.data(), ZelInt32(dw), dw,
                                           s.horizontal.table, s.horizontal.phaseCount, 32, 6);
                    ZelScaleVertical8Tap(mid.data(), ZelInt32(dw), dw, sh, plain.bytes.data(), ZelInt32(plain.pitch), dh,
                                         s.vertical.table, s.vertical.phaseCount, 32, 6);
                } else {
                    ZelScaleVertical8Tap(src.bytes.data(), ZelInt32(src.pitch), sw, sh, mid.data(), ZelInt32(sw), dh,
                                         s.vertical.table, s.vertical.phaseCount, 32, 6);
                    ZelScaleHorizontal8Tap(mid.data(), ZelInt32(sw), sw, dh, plain.bytes.data(), ZelInt32(plain.pitch), dw,
                                           s.horizontal.table, s.horizontal.phaseCount, 32, 6);
                }
                const std::vector<ZelUint8> out = dst.Samples();
                // Compared before hashing, so a difference between the chosen and the portable
                // passes is reported by itself, apart from a change both share, which only the
                // digest shows.
                ASSERT_EQ(out, plain.Samples()) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh << " / " << div;
                // Xor, then multiply, as in FNV-1a: the result depends on the order of the samples
                // as well as on their values. The padding is not hashed.
                for (ZelUint8 b : out) x = (x ^ b) * 1099511628211ull;
            }
        ZelVideoScalerDestruct(&s);
        EXPECT_EQ(x, c.digest) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh << ": 0x" << std::hex << x;
    }
}

TEST(VideoScaler, ConstructionUnderRefusalsLeavesNothing)
{
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelVideoScaler s;
        // Only a scaler that was built is destructed. After a refusal nothing is released here, so
        // the constructor must have returned its earlier allocations itself. These sizes change
        // both directions and so need two tables and the intermediate plane.
        if (ZelVideoScalerConstruct(&s, 1280, 720, 960, 540, ledger) != nullptr) ZelVideoScalerDestruct(&s);
    });
}

TEST(ThreadsVideoScaler, TheFirstScalersOnSeveralThreadsShareOneCompleteTable)
{
    constexpr int kThreads = 6;
    // The threads wait at the gate until all are created, so their constructions overlap. The
    // kernel table is built once per process, so they meet its first build when no earlier test
    // has used it.
    zeltest::Gate start;
    zeltest::Counter done;
    // Sized before the threads start and not resized afterwards; each thread writes only its own
    // element, so no lock is needed.
    std::vector<std::vector<ZelInt8>> tables(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // i is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            start.Wait();
            ZelVideoScaler s;
            // A failed construction leaves this thread's table empty, which the final comparison
            // reports as a difference.
            if (ZelVideoScalerConstruct(&s, 1280, 720, 960, 540, ZelAllocatorGetDefault()) != nullptr) {
                tables[i].assign(s.horizontal.table, s.horizontal.table + 8 * s.horizontal.phaseCount);
                ZelVideoScalerDestruct(&s);
            }
            done.Add();
        });
    }
    start.Open();
    EXPECT_TRUE(done.WaitFor(kThreads));
    // The join has to come before the tables are read, and before the std::thread objects are
    // destroyed, which would end the program if they were still joinable.
    for (auto &t : threads) t.join();
    ZelVideoScalerFilter reference;
    ASSERT_NE(ZelVideoScalerFilterConstruct_(1280, &reference, 960, 4, ZelAllocatorGetDefault()), nullptr);
    // Copied before the table is freed. 1280 to 960 is 3 phases, so the 24 bytes are also the size
    // passed to the deallocation.
    const std::vector<ZelInt8> expected(reference.table, reference.table + 8 * reference.phaseCount);
    ZelAllocatorDeallocate(ZelAllocatorGetDefault(), reference.table, expected.size());
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(tables[i], expected) << "thread " << i;
}

} // namespace
} // namespace video_scaler_test
