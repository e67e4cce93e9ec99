/*
 * Feeds pairs of pictures with chosen sizes, samples and timestamps to the interpolator and checks
 * what waits afterwards: its info, its samples, its plane layout and the state of the pool. Most
 * tests go through a small fixture that initialises the codec library before it constructs the
 * state and tears both down in reverse order. Some checks read the state's own fields, since the
 * pool size and the entry in use can't be seen through the calls. The last test covers the
 * decoded-picture info record on its own.
 */
#include "Video/CodecCommon/ZelFrameInterpolation.h"

#include <gtest/gtest.h>

#include <vector>

#include "Os/ZelMemory.h"
#include "Video/CodecCommon/ZelVideoCodecCommon.h"
#include "Video/Common/ZelVideoCommon.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVideoPictureKit.h"

namespace {

// A decoded picture with every sample at value (plus a gradient when asked), and its info.
struct DecodedPicture {
    // A sample is value + plane number + (x + y) % 3, cut to 8 bits, so planes and neighbouring
    // samples differ and a swapped plane or a shifted column shows up. With value 10, plane 1 at
    // (1, 1) holds 10 + 1 + 2 = 13.
    DecodedPicture(ZelUint32 w, ZelUint32 h, ZelUint32 ts, ZelUint8 value, ZelUint16 rotation = 0)
    {
        ok = zeltest::MakeI420(&frame, w, h, [value](int p, ZelUint32 x, ZelUint32 y) {
            return ZelUint8(value + p + (x + y) % 3);
        });
        ZelDecodedImageInfoConstructDefault(&info);
        info.timestamp = ts;
        info.rotation = rotation;
    }
    ~DecodedPicture()
    {
        // The frame has no initial value of its own, so it may be destructed only if MakeI420
        // succeeded.
        if (ok) ZelVideoFrameDestruct(&frame);
    }
    // A copy would hold the same frame handle and both destructors would release it.
    DecodedPicture(const DecodedPicture &) = delete;
    DecodedPicture &operator=(const DecodedPicture &) = delete;
    ZelVideoFrame frame;
    ZelDecodedImageInfo info;
    bool ok = false;
};

class Interpolator {
public:
    explicit Interpolator(ZelAllocator *allocator = ZelAllocatorGetDefault(), ZelUint32 margin = 96)
    {
        EXPECT_TRUE(ZelVideoCodecCommonInitialize());
        // A null result means nothing is held, so ok_ decides both whether a test may go on and
        // whether the destructor has a state to destruct.
        ok_ = ZelFrameInterpolationConstruct(&s_, allocator, margin, margin / 2) != nullptr;
    }
    ~Interpolator()
    {
        if (ok_) ZelFrameInterpolationDestruct(&s_);
        // Comes after the state is gone and balances the initialise call of the constructor, also
        // when the construction failed.
        ZelVideoCodecCommonUninitialize();
    }
    Interpolator(const Interpolator &) = delete;
    Interpolator &operator=(const Interpolator &) = delete;
    bool ok() const { return ok_; }
    ZelFrameInterpolation *get() { return &s_; }
    void Pass(const DecodedPicture &p) { ZelFrameInterpolationInterpolate_(&s_, &p.frame, &p.info); }

private:
    ZelFrameInterpolation s_;
    bool ok_ = false;
};

TEST(FrameInterpolation, OnePictureHalfWayForGapsFrom2340To3599)
{
    struct Case {
        ZelUint32 gap;
        bool interpolated;
        ZelUint32 half;
    };
    // Both ends of the range are tried from either side. Odd gaps round the half way point up:
    // 2341 / 2 gives 1171 and 3599 / 2 gives 1800. The last gap is a step backwards: 90000 +
    // 0xFFFFF000 wraps to 85904, which is 4096 ticks earlier, and must not count as a short gap.
    const Case cases[] = {{2339, false, 0}, {2340, true, 1170}, {2341, true, 1171}, {3000, true, 1500},
                          {3599, true, 1800}, {3600, false, 0}, {0xFFFFF000u, false, 0}};
    for (const Case &c : cases) {
        // A new state for each case, so the pair before it can't serve as the previous picture.
        Interpolator in;
        ASSERT_TRUE(in.ok());
        DecodedPicture a(32, 16, 90000, 10, 90), b(32, 16, 90000 + c.gap, 50, 0);
        in.Pass(a);
        EXPECT_EQ(ZelFrameInterpolationGetNumFrames(in.get()), 0u) << "the first picture resets the pool";
        EXPECT_EQ(in.get()->count, 4u);
        in.Pass(b);
        ASSERT_EQ(ZelFrameInterpolationGetNumFrames(in.get()), c.interpolated ? 1u : 0u) << c.gap;
        if (!c.interpolated) continue;
        ZelVideoFrame out;
        // GetFrame replaces a live handle, so out has to be constructed first even though its
        // content is thrown away.
        ASSERT_NE(ZelVideoFrameConstructDefault(&out, ZelAllocatorGetDefault()), nullptr);
        ZelDecodedImageInfo info;
        ZelDecodedImageInfoConstructDefault(&info);
        ZelFrameInterpolationGetFrame(in.get(), &out, &info);
        EXPECT_EQ(ZelFrameInterpolationGetNumFrames(in.get()), 0u);
        EXPECT_EQ(info.timestamp, 90000 + c.half) << c.gap;
        EXPECT_EQ(info.interpolated, 1);
        EXPECT_EQ(info.concealed, 0);
        EXPECT_EQ(info.rotation, 0) << "the smaller rotation";
        // Each sample is the rounded mean of both inputs. At plane 1 (0, 0) that is (11 + 51 + 1)
        // / 2 = 31.
        for (int p = 0; p < 3; ++p) {
            const ZelUint32 pw = p == 0 ? 32 : 16, ph = p == 0 ? 16 : 8;
            for (ZelUint32 y = 0; y < ph; ++y)
                for (ZelUint32 x = 0; x < pw; ++x)
                    ASSERT_EQ(zeltest::SampleAt(&out, p, x, y),
                              (zeltest::SampleAt(&a.frame, p, x, y) + zeltest::SampleAt(&b.frame, p, x, y) + 1) / 2);
        }
        ZelVideoFrameDestruct(&out);
    }
}

TEST(FrameInterpolation, AnOddSizedPictureTakesItsLastColumnAndRowFromTheNewerOne)
{
    Interpolator in;
    ASSERT_TRUE(in.ok());
    DecodedPicture a(33, 17, 0, 10), b(33, 17, 3000, 100);
    in.Pass(a);
    in.Pass(b);
    ASSERT_EQ(ZelFrameInterpolationGetNumFrames(in.get()), 1u);
    // Looks at the waiting entry in place instead of taking it with GetFrame; index names the
    // entry last written.
    const ZelVideoFrame &out = in.get()->entries[in.get()->index].frame;
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(&out);
    EXPECT_EQ(impl->planes[0].pitch, 33u + 2 * 96);
    // 17 is the chroma width of 33 rounded up, so the pitch is 17 + 192 = 209 and the first chroma
    // sample lies at 96 * 209 + 96 = 20160.
    EXPECT_EQ(impl->planes[1].pitch, 17u + 2 * 96) << "the chroma border is the full margin";
    EXPECT_EQ(impl->planes[1].offset, 96u * impl->planes[1].pitch + 96);
    for (int p = 0; p < 3; ++p) {
        // aw and ah bound the averaged area, the even part of the picture. Outside it the newer
        // picture's sample is expected alone: luma (32, 0) is 100 + 32 % 3 = 102.
        const ZelUint32 pw = p == 0 ? 33 : 17, ph = p == 0 ? 17 : 9, aw = p == 0 ? 32 : 16, ah = p == 0 ? 16 : 8;
        for (ZelUint32 y = 0; y < ph; ++y) {
            for (ZelUint32 x = 0; x < pw; ++x) {
                const int na = zeltest::SampleAt(&a.frame, p, x, y), nb = zeltest::SampleAt(&b.frame, p, x, y);
                const int expected = x < aw && y < ah ? (na + nb + 1) / 2 : nb;
                ASSERT_EQ(zeltest::SampleAt(&out, p, x, y), expected) << p << " " << x << "," << y;
            }
        }
    }
}

TEST(FrameInterpolation, ASizeChangeResetsThePoolWithoutAPicture)
{
    Interpolator in;
    ASSERT_TRUE(in.ok());
    // Both gaps are 3000, within the range, so the size change alone explains why b yields no
    // picture.
    DecodedPicture a(32, 16, 0, 10), b(64, 32, 3000, 20), c(64, 32, 6000, 30);
    in.Pass(a);
    in.Pass(b);
    EXPECT_EQ(ZelFrameInterpolationGetNumFrames(in.get()), 0u);
    EXPECT_EQ(in.get()->width, 64u);
    EXPECT_EQ(in.get()->count, 4u);
    in.Pass(c);
    EXPECT_EQ(ZelFrameInterpolationGetNumFrames(in.get()), 1u) << "measured against the picture after the reset";
}

TEST(FrameInterpolation, ThePoolGrowsToTenWhileConsumersHoldEveryFrame)
{
    Interpolator in;
    ASSERT_TRUE(in.ok());
    std::vector<ZelVideoFrame> held;
    std::vector<int> firstSample;
    ZelUint32 ts = 0;
    DecodedPicture first(16, 16, ts, 0);
    in.Pass(first);
    for (int i = 1; i <= 12; ++i) {
        ts += 3000;
        // This picture is destructed at the end of the round, although the next round's mean still
        // needs its samples.
        DecodedPicture next(16, 16, ts, ZelUint8(i * 10));
        in.Pass(next);
        ASSERT_EQ(ZelFrameInterpolationGetNumFrames(in.get()), 1u) << i;
        ZelVideoFrame out;
        ASSERT_NE(ZelVideoFrameConstructDefault(&out, ZelAllocatorGetDefault()), nullptr);
        ZelDecodedImageInfo info;
        ZelFrameInterpolationGetFrame(in.get(), &out, &info);
        // The plain struct copy hands the reference over to the vector. That is why out isn't
        // destructed here; the loop near the end releases each handle once.
        held.push_back(out);
        firstSample.push_back(zeltest::SampleAt(&out, 0, 0, 0));
        // The pool stays at 4 for the first four rounds, grows by one a round to 10, and stays
        // there in rounds 11 and 12 although all ten frames are held.
        EXPECT_EQ(in.get()->count, std::min(std::max(4, i), 10)) << i;
    }
    for (std::size_t i = 0; i < held.size(); ++i)
        EXPECT_EQ(zeltest::SampleAt(&held[i], 0, 0, 0), firstSample[i]) << "a consumer's frame never changes under it";
    for (ZelVideoFrame &f : held) ZelVideoFrameDestruct(&f);
    // Frames given back are free again: the next picture reuses the first entry.
    ts += 3000;
    DecodedPicture last(16, 16, ts, 200);
    in.Pass(last);
    EXPECT_EQ(in.get()->index, 0u);
    EXPECT_EQ(in.get()->count, 10u);
}

TEST(FrameInterpolation, GetFrameWithNothingWaitingChangesNothing)
{
    Interpolator in;
    ASSERT_TRUE(in.ok());
    DecodedPicture a(16, 16, 0, 10);
    ZelVideoFrame out;
    // An 8x8 picture, unlike the 16x16 one passed in, so a replaced handle would show in the
    // width.
    ASSERT_TRUE(zeltest::MakeI420(&out, 8, 8, [](int, ZelUint32, ZelUint32) { return ZelUint8(3); }));
    ZelDecodedImageInfo info;
    ZelDecodedImageInfoConstructDefault(&info);
    info.timestamp = 77;
    in.Pass(a);
    ZelFrameInterpolationGetFrame(in.get(), &out, &info);
    EXPECT_EQ(info.timestamp, 77u);
    EXPECT_EQ(ZelVideoFrameGetImpl(&out)->width, 8u);
    ZelVideoFrameDestruct(&out);
}

TEST(FrameInterpolation, RefusedAllocationsLeaveNothingBehind)
{
    // Initialised once around all the runs, outside the allocator under test.
    ASSERT_TRUE(ZelVideoCodecCommonInitialize());
    DecodedPicture a(16, 16, 0, 10), b(16, 16, 3000, 20);
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelFrameInterpolation s;
        // With a null result there is nothing to destruct, so the run ends here.
        if (ZelFrameInterpolationConstruct(&s, ledger, 8, 4) == nullptr) return;
        ZelFrameInterpolationInterpolate_(&s, &a.frame, &a.info);
        ZelFrameInterpolationInterpolate_(&s, &b.frame, &b.info);
        // The interpolate call returns nothing, so the waiting count is the only sign whether a
        // picture came out in spite of a refusal.
        if (ZelFrameInterpolationGetNumFrames(&s) != 0) {
            ZelVideoFrame out;
            // Gives GetFrame the live handle it needs; the destruct below releases whatever out
            // refers to by then.
            ZelVideoFrameConstructCopy(&out, &a.frame);
            ZelDecodedImageInfo info;
            ZelFrameInterpolationGetFrame(&s, &out, &info);
            ZelVideoFrameDestruct(&out);
        }
        ZelFrameInterpolationDestruct(&s);
    });
    ZelVideoCodecCommonUninitialize();
}

TEST(DecodedImageInfo, DefaultsQuantisersAndNullRecords)
{
    ASSERT_TRUE(ZelVideoCodecCommonInitialize());
    ZelDecodedImageInfo info;
    ASSERT_EQ(ZelDecodedImageInfoConstructDefault(&info), &info);
    EXPECT_EQ(ZelDecodedImageInfoGetDisplay(&info), 1);
    // 255 is the answer for a layer whose quantiser was never set, and further down for a null
    // record too.
    for (ZelUint32 l = 0; l < 8; ++l) EXPECT_EQ(ZelDecodedImageInfoGetQp(&info, l), 255);
    info.qp[5] = 30;
    EXPECT_EQ(ZelDecodedImageInfoGetQp(&info, 5), 30);
    EXPECT_EQ(ZelDecodedImageInfoGetQp(&info, 6), 255);
    ZelDecodedImageInfoSetConcealed(&info, true);
    ZelDecodedImageInfoSetDisplay(&info, false);
    ZelDecodedImageInfo copy;
    // The copy was never constructed, so the assignment has to work on raw storage.
    ASSERT_EQ(ZelDecodedImageInfoAssign(&copy, &info), &copy);
    EXPECT_TRUE(ZelDecodedImageInfoGetConcealed(&copy));
    EXPECT_FALSE(ZelDecodedImageInfoGetDisplay(&copy));
    ZelDecodedImageInfoDestruct(&copy);
    // Destruction puts the display flag back to its default, which shows because the copied value
    // was false.
    EXPECT_TRUE(ZelDecodedImageInfoGetDisplay(&copy));
    ZelLogCapture log("debug@ZelVideoCodecCommon");
    EXPECT_EQ(ZelDecodedImageInfoConstructDefault(nullptr), nullptr);
    EXPECT_EQ(ZelDecodedImageInfoAssign(&info, nullptr), nullptr);
    EXPECT_EQ(ZelDecodedImageInfoGetTimestamp(nullptr), 0u);
    EXPECT_EQ(ZelDecodedImageInfoGetQp(nullptr, 0), 255);
    // One message for each of the four calls with a null record above.
    EXPECT_EQ(log.Count("Invalid decoder"), 4u);
    ZelVideoCodecCommonUninitialize();
}

} // namespace
