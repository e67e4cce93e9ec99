// The frame pool: frames let go come back as buffers the next frames reuse, at most the kept
// number of them; a frame asked for while all are out takes a buffer of its own; a new size
// frees the old size's buffers; frames outlive the pool; frames let go on another thread come
// back the same way; and under every refused allocation a frame or the pool is refused with
// nothing held.
#include "Video/Common/ZelVideoFramePool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "Utils/ZelMediaFormat.h"
#include "common/ZelLedgerAllocator.h"

namespace video_frame_pool_test {
namespace {

// An I420 picture of w x h whose samples count up from seed.
std::vector<ZelUint8> Picture(ZelUint32 w, ZelUint32 h, unsigned seed)
{
    std::vector<ZelUint8> p(std::size_t(w) * h + 2 * std::size_t((w + 1) / 2) * ((h + 1) / 2));
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = ZelUint8(seed + i * 7);
    return p;
}

ZelMediaFormat I420()
{
    ZelMediaFormat f;
    ZelMediaFormatConstructFromString(&f, "I420");
    return f;
}

// The frame's planes as the picture laid out without margins.
void ExpectHolds(const ZelVideoFrame &frame, const std::vector<ZelUint8> &picture, ZelUint32 w, ZelUint32 h)
{
    const ZelVideoFrameImpl *f = ZelVideoFrameGetImpl(&frame);
    ASSERT_EQ(f->width, w);
    ASSERT_EQ(f->height, h);
    ASSERT_EQ(f->numPlanes, 3u);
    std::size_t at = 0;
    for (ZelUint32 i = 0; i < 3; ++i) {
        const ZelVideoPlane &p = f->planes[i];
        for (ZelUint32 row = 0; row < p.height; ++row, at += p.width)
            ASSERT_EQ(std::memcmp(p.buffer + p.offset + std::size_t(row) * p.pitch, picture.data() + at, p.width), 0)
                << "plane " << i << " row " << row;
    }
    EXPECT_EQ(at, picture.size());
}

TEST(VideoFramePool, FramesLetGoAreReusedUpToTheKeptNumber)
{
    ZelLedgerAllocator ledger;
    const ZelMediaFormat i420 = I420();
    const ZelUint32 w = 64, h = 48;
    ZelVideoFramePool pool;
    ASSERT_NE(ZelVideoFramePoolConstruct(&pool, 2, ledger), nullptr);
    ZelVideoFrame a, b, c, d;
    const auto pa = Picture(w, h, 1), pb = Picture(w, h, 2), pc = Picture(w, h, 3), pd = Picture(w, h, 4);
    ASSERT_NE(ZelVideoFramePoolConstructFrame(&pool, &a, &i420, w, h, pa.data(), pa.size(), nullptr), nullptr);
    ASSERT_NE(ZelVideoFramePoolConstructFrame(&pool, &b, &i420, w, h, pb.data(), pb.size(), nullptr), nullptr);
    EXPECT_EQ(ZelVideoFramePoolGetAllocationCount(&pool), 2u);
    const ZelUint8 *bufferA = ZelVideoFrameGetImpl(&a)->planes[0].buffer;
    ExpectHolds(a, pa, w, h);
    ExpectHolds(b, pb, w, h);

    // A copy of a handle keeps the buffer out; the last handle gives it back.
    ZelVideoFrame shared;
    ZelVideoFrameConstructCopy(&shared, &a);
    ZelVideoFrameDestruct(&a);
    EXPECT_EQ(ZelVideoFramePoolGetFreeCount(&pool), 0u);
    ZelVideoFrameDestruct(&shared);
    EXPECT_EQ(ZelVideoFramePoolGetFreeCount(&pool), 1u);

    ASSERT_NE(ZelVideoFramePoolConstructFrame(&pool, &c, &i420, w, h, pc.data(), pc.size(), nullptr), nullptr);
    EXPECT_EQ(ZelVideoFrameGetImpl(&c)->planes[0].buffer, bufferA) << "a's buffer reused";
    EXPECT_EQ(ZelVideoFramePoolGetAllocationCount(&pool), 2u);
    ExpectHolds(c, pc, w, h);

    // All kept buffers out: one more of its own, freed when it comes back to a full pool.
    ASSERT_NE(ZelVideoFramePoolConstructFrame(&pool, &d, &i420, w, h, pd.data(), pd.size(), nullptr), nullptr);
    EXPECT_EQ(ZelVideoFramePoolGetAllocationCount(&pool), 3u);
    ExpectHolds(d, pd, w, h);
    ZelVideoFrameDestruct(&b);
    ZelVideoFrameDestruct(&c);
    ZelVideoFrameDestruct(&d);
    EXPECT_EQ(ZelVideoFramePoolGetFreeCount(&pool), 2u) << "d's buffer freed, not kept";
    EXPECT_EQ(ZelVideoFramePoolGetAllocationCount(&pool), 3u);
    ZelVideoFramePoolDestruct(&pool);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(VideoFramePool, ANewSizeFreesTheOldSizesBuffers)
{
    ZelLedgerAllocator ledger;
    const ZelMediaFormat i420 = I420();
    ZelVideoFramePool pool;
    ASSERT_NE(ZelVideoFramePoolConstruct(&pool, 2, ledger), nullptr);
    const auto big = Picture(64, 48, 5), small = Picture(32, 16, 6);
    ZelVideoFrame a, b, c;
    ASSERT_NE(ZelVideoFramePoolConstructFrame(&pool, &a, &i420, 64, 48, big.data(), big.size(), nullptr), nullptr);
    ASSERT_NE(ZelVideoFramePoolConstructFrame(&pool, &b, &i420, 64, 48, big.data(), big.size(), nullptr), nullptr);
    ZelVideoFrameDestruct(&a);
    ASSERT_EQ(ZelVideoFramePoolGetFreeCount(&pool), 1u);
    ASSERT_NE(ZelVideoFramePoolConstructFrame(&pool, &c, &i420, 32, 16, small.data(), small.size(), nullptr), nullptr);
    ExpectHolds(c, small, 32, 16);
    EXPECT_EQ(ZelVideoFramePoolGetAllocationCount(&pool), 3u) << "the 64x48 buffer is not reused for 32x16";
    EXPECT_EQ(ZelVideoFramePoolGetFreeCount(&pool), 0u);
    ZelVideoFrameDestruct(&b);
    EXPECT_EQ(ZelVideoFramePoolGetFreeCount(&pool), 0u) << "a buffer of the old size is freed as it comes back";
    ZelVideoFrameDestruct(&c);
    EXPECT_EQ(ZelVideoFramePoolGetFreeCount(&pool), 1u);
    ZelVideoFramePoolDestruct(&pool);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// Frames held past the pool's end, and frames let go on a consumer's thread.
TEST(ThreadsVideoFramePool, FramesOutliveThePoolAndComeBackFromAnyThread)
{
    ZelLedgerAllocator ledger;
    const ZelMediaFormat i420 = I420();
    const auto p = Picture(32, 16, 7);
    ZelVideoFramePool pool;
    ASSERT_NE(ZelVideoFramePoolConstruct(&pool, 2, ledger), nullptr);
    std::vector<ZelVideoFrame> frames(40);
    for (unsigned round = 0; round < 10; ++round) {
        for (unsigned i = 0; i < 4; ++i)
            ASSERT_NE(ZelVideoFramePoolConstructFrame(&pool, &frames[round * 4 + i], &i420, 32, 16, p.data(), p.size(), nullptr),
                      nullptr);
        std::thread consumer([&] {
            for (unsigned i = 0; i < 4; ++i) ZelVideoFrameDestruct(&frames[round * 4 + i]);
        });
        consumer.join();
        EXPECT_EQ(ZelVideoFramePoolGetFreeCount(&pool), 2u);
    }
    EXPECT_EQ(ZelVideoFramePoolGetAllocationCount(&pool), 2u + 10 * 2) << "two reused each round, two of their own";
    ZelVideoFrame kept;
    ASSERT_NE(ZelVideoFramePoolConstructFrame(&pool, &kept, &i420, 32, 16, p.data(), p.size(), nullptr), nullptr);
    ZelVideoFramePoolDestruct(&pool);
    ExpectHolds(kept, p, 32, 16);
    std::thread([&] { ZelVideoFrameDestruct(&kept); }).join();
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(VideoFramePool, ARefusedAllocationLeavesNothing)
{
    const ZelMediaFormat i420 = I420();
    const auto p = Picture(32, 16, 8);
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelVideoFramePool pool;
        if (ZelVideoFramePoolConstruct(&pool, 2, ledger) == nullptr) {
            EXPECT_EQ(pool.state, nullptr);
            return;
        }
        std::vector<ZelVideoFrame> frames(3);
        std::vector<bool> made(3);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const ZelUint32 before = ZelVideoFramePoolGetFreeCount(&pool);
            made[i] = ZelVideoFramePoolConstructFrame(&pool, &frames[i], &i420, 32, 16, p.data(), p.size(), nullptr) != nullptr;
            if (made[i]) ExpectHolds(frames[i], p, 32, 16);
            else EXPECT_GE(ZelVideoFramePoolGetFreeCount(&pool), before) << "a taken buffer went back";
            if (i == 0 && made[0]) {
                ZelVideoFrameDestruct(&frames[0]);
                made[0] = false;
            }
        }
        ZelVideoFramePoolDestruct(&pool);
        for (std::size_t i = 0; i < frames.size(); ++i)
            if (made[i]) ZelVideoFrameDestruct(&frames[i]);
    });
    EXPECT_GT(rounds, 5u);
}

} // namespace
} // namespace video_frame_pool_test
