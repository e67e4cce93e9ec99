#include "TesmoClient/Internal/TesmoVideoFrameNormalizationInternal.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "Os/ZelMemory.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "common/ZelLogCapture.h"

namespace tesmo_video_frame_normalization_threads_test {
namespace {

class ThreadsVideoFrameNormalization : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(TesmoEndpointInitialize()); }
    static void TearDownTestSuite() { TesmoEndpointUninitialize(); }
};

// Frames are told apart by their width (16 per frame number); the recorder's normalisation may
// be held back per frame until another frame has been normalised, or until opened.
struct Recorder {
    std::mutex m;
    std::condition_variable cv;
    std::set<ZelUint32> normalized;
    std::vector<ZelUint32> sent;
    std::map<ZelUint32, ZelUint32> waitFor;  // frame -> frame that must be normalised first
    std::set<ZelUint32> held;                // frames held until released
    bool fail = false;

    static ZelBool Normalize(void *context, const ZelVideoFrame *in, ZelVideoFrame *out)
    {
        Recorder *r = static_cast<Recorder *>(context);
        const ZelUint32 n = ZelVideoFrameGetImpl(in)->width / 16;
        std::unique_lock<std::mutex> lock(r->m);
        r->cv.wait(lock, [&] {
            auto w = r->waitFor.find(n);
            return r->held.count(n) == 0 && (w == r->waitFor.end() || r->normalized.count(w->second) != 0);
        });
        r->normalized.insert(n);
        r->cv.notify_all();
        if (r->fail && n == 2) return false;
        return ZelVideoFrameAssign(out, in) != nullptr;
    }
    static void Send(void *context, const ZelVideoFrame *frame)
    {
        Recorder *r = static_cast<Recorder *>(context);
        std::lock_guard<std::mutex> lock(r->m);
        r->sent.push_back(ZelVideoFrameGetImpl(frame)->width / 16);
        r->cv.notify_all();
    }
    void Release(ZelUint32 n)
    {
        std::lock_guard<std::mutex> lock(m);
        held.erase(n);
        cv.notify_all();
    }
    void WaitSent(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return sent.size() >= count; });
    }
    void WaitNormalized(ZelUint32 n)
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return normalized.count(n) != 0; });
    }
    std::vector<ZelUint32> Sent()
    {
        std::lock_guard<std::mutex> lock(m);
        return sent;
    }
};

const TesmoVideoFrameNormalizationCalls kCalls = {Recorder::Normalize, Recorder::Send};

ZelVideoFrame Frame(ZelUint32 n)
{
    ZelMediaFormat i420;
    ZelMediaFormatConstructFromString(&i420, "I420");
    ZelVideoFrame f;
    EXPECT_NE(ZelVideoFrameConstructWithFormat(&f, &i420, 16 * n, 2, nullptr, 0, nullptr, ZelAllocatorGetDefault()), nullptr);
    return f;
}

bool Deal(TesmoVideoFrameNormalizationRing *ring, ZelUint32 n)
{
    ZelVideoFrame f = Frame(n);
    const bool ok = TesmoVideoFrameNormalizationRingAddFrame(ring, &f);
    ZelVideoFrameDestruct(&f);
    return ok;
}

TEST_F(ThreadsVideoFrameNormalization, RingSizesFollowTheCaptureHeight)
{
    const ZelUint32 cases[][2] = {{0, 0}, {720, 0}, {721, 1}, {1079, 1}, {1080, 3}, {2159, 3}, {2160, 6}, {4320, 6}};
    for (const auto &c : cases) EXPECT_EQ(TesmoVideoFrameNormalizationThreadCount(c[0]), c[1]) << c[0];
}

// Three workers, frames 1 to 6: the streams get them in capture order although worker 1 (frame
// 2) finishes after worker 2 (frame 3); a failed normalisation sends nothing but keeps the turn
// going.
TEST_F(ThreadsVideoFrameNormalization, FramesAreSentInTheOrderTheyWereDealt)
{
    for (bool fail : {false, true}) {
        Recorder r;
        r.waitFor[2] = 3;
        r.waitFor[5] = 6;
        r.fail = fail;
        TesmoVideoFrameNormalizationRing ring;
        TesmoVideoFrameNormalizationRingConstruct(&ring);
        ASSERT_TRUE(TesmoVideoFrameNormalizationRingStart(&ring, 3, &kCalls, &r, ZelAllocatorGetDefault()));
        for (ZelUint32 n = 1; n <= 3; ++n) EXPECT_TRUE(Deal(&ring, n));
        r.WaitSent(fail ? 2 : 3);
        for (ZelUint32 n = 4; n <= 6; ++n) EXPECT_TRUE(Deal(&ring, n));
        r.WaitSent(fail ? 5 : 6);
        TesmoVideoFrameNormalizationRingClear(&ring);
        EXPECT_EQ(r.Sent(), fail ? std::vector<ZelUint32>({1, 3, 4, 5, 6}) : std::vector<ZelUint32>({1, 2, 3, 4, 5, 6}));
    }
}

// A frame for a worker that is still busy is dropped with a warning; the ring does not move on,
// so the next frame goes to the same worker once it is free.
TEST_F(ThreadsVideoFrameNormalization, AFrameForABusyWorkerIsDropped)
{
    Recorder r;
    r.held.insert(1);
    ZelLogCapture log;
    TesmoVideoFrameNormalizationRing ring;
    TesmoVideoFrameNormalizationRingConstruct(&ring);
    ASSERT_TRUE(TesmoVideoFrameNormalizationRingStart(&ring, 1, &kCalls, &r, ZelAllocatorGetDefault()));
    EXPECT_TRUE(Deal(&ring, 1));
    EXPECT_FALSE(Deal(&ring, 2));
    EXPECT_EQ(log.Count("TesmoVideoFrameNormalizationDataAddFrame Nomalization thread is not ready. Falling behind."), 1u);
    EXPECT_EQ(ring.next, 0u);
    r.Release(1);
    r.WaitSent(1);
    EXPECT_TRUE(Deal(&ring, 3));
    r.WaitSent(2);
    TesmoVideoFrameNormalizationRingClear(&ring);
    EXPECT_EQ(r.Sent(), std::vector<ZelUint32>({1, 3}));
}

// Clearing while a worker waits for its turn wakes and ends it; nothing is sent after the
// clear has returned, and a cleared ring takes no frames.
TEST_F(ThreadsVideoFrameNormalization, ClearingEndsWaitingWorkersAndSendsNothingAfter)
{
    Recorder r;
    r.held.insert(1);
    TesmoVideoFrameNormalizationRing ring;
    TesmoVideoFrameNormalizationRingConstruct(&ring);
    ASSERT_TRUE(TesmoVideoFrameNormalizationRingStart(&ring, 3, &kCalls, &r, ZelAllocatorGetDefault()));
    EXPECT_TRUE(Deal(&ring, 1));
    EXPECT_TRUE(Deal(&ring, 2));
    r.WaitNormalized(2);  // worker 1 now waits for its turn behind the held frame 1
    r.Release(1);
    TesmoVideoFrameNormalizationRingClear(&ring);
    const std::vector<ZelUint32> atClear = r.Sent();
    EXPECT_TRUE(atClear.empty() || atClear == std::vector<ZelUint32>({1}) || atClear == std::vector<ZelUint32>({1, 2}));
    EXPECT_FALSE(Deal(&ring, 3));
    EXPECT_EQ(r.Sent(), atClear);
    // Cleared twice is cleared.
    TesmoVideoFrameNormalizationRingClear(&ring);
}

}  // namespace
}  // namespace tesmo_video_frame_normalization_threads_test
