/*
 * Checks the resize arithmetic, the resized pixels and the conversion of capturer capabilities
 * into public records. The plan is tested alone with a table of sizes; whole frames made from a
 * synthetic picture are then resized and compared with ffmpeg's output, with their own input or by
 * size. Failure is covered in two ways: requests that cannot be met, and bodies run repeatedly
 * with a ledger allocator, which must cope with any allocation being refused. Frames and records
 * are constructed and destructed by hand, so each path through a test has to release what it made.
 */
#include "TesmoClient/TesmoVideoCapability.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "TesmoClient/Internal/TesmoVideoCapabilityInternal.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"

namespace tesmo_video_capability_test {
namespace {

ZelMediaFormat Format(const char *text)
{
    ZelMediaFormat f;
    ZelMediaFormatConstructFromString(&f, text);
    return f;
}

// A camera-like I420 picture: gradients, a disc and fine texture in luma, slopes in chroma.
std::vector<ZelUint8> Picture(int w, int h)
{
    // Luma takes w * h bytes and each chroma plane a quarter of that, which needs even edges.
    // 1280x720 gives 921600 + 2 * 230400 = 1382400 bytes.
    std::vector<ZelUint8> p(std::size_t(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double dx = x - w * 0.6, dy = y - h * 0.4;
            // For the 16:9 sizes used here the sum stays between about 20 and 225, so the clamp
            // cuts nothing off and leaves no flat clipped areas that would make a comparison
            // easier.
            double v = 40 + 120.0 * x / w + 40.0 * y / h + (std::sqrt(dx * dx + dy * dy) < h * 0.25 ? 50 : 0);
            v += 20 * std::sin(x * 0.21) * std::cos(y * 0.13);
            p[std::size_t(y) * w + x] = ZelUint8(std::clamp(v, 0.0, 255.0));
        }
    }
    ZelUint8 *u = p.data() + std::size_t(w) * h, *v = u + std::size_t(w / 2) * (h / 2);
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
            // U rises from left to right and V falls from top to bottom, so swapped planes or a
            // swapped axis would change the picture clearly.
            u[std::size_t(y) * (w / 2) + x] = ZelUint8(60 + 120 * x / (w / 2));
            v[std::size_t(y) * (w / 2) + x] = ZelUint8(200 - 120 * y / (h / 2));
        }
    }
    return p;
}

// The frame is returned by value and the caller has to destruct it once. Callers also keep the
// pixel vector alive for as long as the frame.
ZelVideoFrame MakeFrame(const std::vector<ZelUint8> &pixels, int w, int h, ZelAllocator *allocator)
{
    const ZelMediaFormat i420 = Format("I420");
    ZelVideoFrame f;
    EXPECT_NE(ZelVideoFrameConstructWithFormat(&f, &i420, ZelUint32(w), ZelUint32(h), pixels.data(), pixels.size(), nullptr,
                                               allocator),
              nullptr);
    return f;
}

// The three planes of an I420 frame, packed.
std::vector<ZelUint8> Packed(const ZelVideoFrame &f)
{
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(&f);
    std::vector<ZelUint8> out;
    for (ZelUint32 i = 0; i < 3; ++i) {
        const ZelVideoPlane &p = impl->planes[i];
        for (ZelUint32 y = 0; y < p.height; ++y) {
            // Rows are found through offset and pitch, since a plane may have padding after each
            // row. Only the visible width is copied, which makes frames with different pitches
            // comparable.
            const ZelUint8 *row = p.buffer + p.offset + std::size_t(y) * p.pitch;
            out.insert(out.end(), row, row + p.width);
        }
    }
    return out;
}

// Peak signal-to-noise ratio in decibels; higher means more alike. Both vectors must have the
// same, nonzero length, as b is read with the indexes of a. Bytes that all differ by 1 give a mean
// square error of 1 and about 48 dB.
double Psnr(const std::vector<ZelUint8> &a, const std::vector<ZelUint8> &b)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    const double mse = sum / double(a.size());
    // Equal data would divide by zero, so a fixed 99 stands for a perfect match.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

class TesmoVideoCapabilityTest : public testing::Test {
protected:
    // Runs once before the first test of the suite, not before each one, and is paired with a
    // single uninitialize after the last.
    static void SetUpTestSuite() { ASSERT_TRUE(TesmoEndpointInitialize()); }
    static void TearDownTestSuite() { TesmoEndpointUninitialize(); }
};

// The geometry of a resize: the asked size turned for a picture shown turned, the centred crop
// to the target's aspect, or the letter-box inside it, and what leaves nothing to make.
TEST_F(TesmoVideoCapabilityTest, ResizePlansCropOrLetterBoxAndRefuseWhatLeavesNothing)
{
    struct Case {
        ZelUint32 iw, ih, w, h;
        ZelUint rotation;
        bool preserve;
        bool ok;
        bool crop;
        ZelUint32 cw, ch, cx, cy, ow, oh;
    };
    // Columns after the flags are crop width, height, left and top, then output width and height.
    // Row 5 is turned by 90, so the target is 480x640: the crop width is 720 * 480 / 640 = 540 and
    // the left edge (1280 - 540) / 2 = 370. In row 7 the fitted width 360 * 1281 / 721 is about
    // 639.6, which ends as the even 638. In the 2x4000 row a width of 2 leaves a height of about
    // 1, which evens to 0 and is refused.
    const Case cases[] = {
        {1280, 720, 640, 480, 0, false, true, true, 960, 720, 160, 0, 640, 480},
        {1280, 720, 640, 480, 0, true, true, false, 0, 0, 0, 0, 640, 360},
        {1280, 720, 640, 360, 0, false, true, false, 0, 0, 0, 0, 640, 360},
        {640, 480, 1280, 720, 0, false, true, true, 640, 360, 0, 60, 1280, 720},
        {1280, 720, 640, 480, 90, false, true, true, 540, 720, 370, 0, 480, 640},
        {1280, 720, 640, 480, 90, true, true, false, 0, 0, 0, 0, 480, 270},
        {1281, 721, 640, 360, 0, true, true, true, 1280, 720, 0, 0, 638, 360},
        {1281, 721, 641, 361, 0, false, true, true, 1280, 720, 0, 0, 640, 360},
        {1280, 720, 0, 480, 0, false, false, false, 0, 0, 0, 0, 0, 0},
        {1280, 720, 1, 480, 0, true, false, false, 0, 0, 0, 0, 0, 0},
        {1, 720, 640, 480, 0, true, false, false, 0, 0, 0, 0, 0, 0},
        {1280, 720, 2, 4000, 0, true, false, false, 0, 0, 0, 0, 0, 0},
        {100000, 720, 640, 480, 0, false, false, false, 0, 0, 0, 0, 0, 0},
        {1280, 720, 640, 0xFFFFFFFFu, 0, false, false, false, 0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        TesmoVideoFrameResizePlan_ p;
        const bool ok = TesmoVideoFrameResizePlan_Make(&p, c.iw, c.ih, c.w, c.h, c.rotation, c.preserve);
        const std::string what = std::to_string(c.iw) + "x" + std::to_string(c.ih) + " to " + std::to_string(c.w) + "x" +
                                 std::to_string(c.h) + " r" + std::to_string(c.rotation) + (c.preserve ? " preserve" : "");
        // Ends the test on a mismatch, because the plan's fields mean nothing if the result is not
        // the expected one.
        ASSERT_EQ(ok, c.ok) << what;
        if (!ok) continue;
        EXPECT_EQ(p.crop, c.crop) << what;
        // Without a crop the four crop fields are not compared, so the zeros in those rows are
        // fillers.
        if (c.crop) {
            EXPECT_EQ(p.cropWidth, c.cw) << what;
            EXPECT_EQ(p.cropHeight, c.ch) << what;
            EXPECT_EQ(p.cropLeft, c.cx) << what;
            EXPECT_EQ(p.cropTop, c.cy) << what;
        }
        EXPECT_EQ(p.outputWidth, c.ow) << what;
        EXPECT_EQ(p.outputHeight, c.oh) << what;
    }
}

// A 720p frame cropped to 4:3 and scaled, or letter-boxed, equals what ffmpeg's crop and scale
// filters make of it (within the difference of two scaling kernels).
TEST_F(TesmoVideoCapabilityTest, ResizedFramesMatchFfmpegsCropAndScale)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg on PATH (Debian package ffmpeg)");
    ZelTempDir dir("tesmoresize");
    const std::vector<ZelUint8> src = Picture(1280, 720);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before ffmpeg opens it.
    std::ofstream(dir.Path("in.yuv"), std::ios::binary).write(reinterpret_cast<const char *>(src.data()), std::streamsize(src.size()));
    struct Case {
        bool preserve;
        const char *filter;
        ZelUint32 ow, oh;
    };
    // The crop filter takes width:height:left:top, so 960:720:160:0 is the same rectangle the plan
    // computes for 640x480. The second case asks for the same size but keeps the aspect, which
    // gives 640x360.
    const Case cases[] = {
        {false, "crop=960:720:160:0,scale=640:480:flags=lanczos", 640, 480},
        {true, "scale=640:360:flags=lanczos", 640, 360},
    };
    const ZelMediaFormat i420 = Format("I420");
    for (const Case &c : cases) {
        // Raw video has no header, so format and size are given on the command line. The -y option
        // lets the second case overwrite out.yuv from the first, and -nostdin keeps ffmpeg from
        // reading the test's input.
        const zeltest::ProgramResult r = zeltest::RunProgram(
            {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "1280x720", "-i",
             dir.Path("in.yuv"), "-vf", c.filter, "-f", "rawvideo", "-pix_fmt", "yuv420p", dir.Path("out.yuv")});
        ASSERT_EQ(r.exitCode, 0) << c.filter;
        std::ifstream in(dir.Path("out.yuv"), std::ios::binary);
        const std::vector<ZelUint8> theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Guards against a short or missing output file before the bytes are compared.
        ASSERT_EQ(theirs.size(), std::size_t(c.ow) * c.oh * 3 / 2);

        ZelVideoFrame input = MakeFrame(src, 1280, 720, ZelAllocatorGetDefault());
        ZelVideoFrame out;
        // The output has to be a constructed frame, since the resize assigns to it.
        ZelVideoFrameConstructDefault(&out, ZelAllocatorGetDefault());
        ASSERT_TRUE(TesmoVideoFrameResizeFrame(&input, &out, 640, 480, &i420, c.preserve, ZelAllocatorGetDefault()));
        const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(&out);
        EXPECT_EQ(impl->width, c.ow);
        EXPECT_EQ(impl->height, c.oh);
        const std::vector<ZelUint8> ours = Packed(out);
        // Psnr reads both vectors by the same index, so equal sizes are a condition for the calls
        // below.
        ASSERT_EQ(ours.size(), theirs.size());
        const std::size_t luma = std::size_t(c.ow) * c.oh;
        // Luma and chroma are measured apart: luma is two thirds of the bytes and could hide an
        // error in the chroma planes. 35 dB is a mean square error of about 20.6, or roughly 4.5
        // levels per sample.
        EXPECT_GT(Psnr({ours.begin(), ours.begin() + std::ptrdiff_t(luma)}, {theirs.begin(), theirs.begin() + std::ptrdiff_t(luma)}), 35.0)
            << c.filter;
        EXPECT_GT(Psnr({ours.begin() + std::ptrdiff_t(luma), ours.end()}, {theirs.begin() + std::ptrdiff_t(luma), theirs.end()}), 35.0)
            << c.filter;
        ZelVideoFrameDestruct(&out);
        ZelVideoFrameDestruct(&input);
    }
}

// A frame of the asked size is only converted: the picture comes back as it went in.
TEST_F(TesmoVideoCapabilityTest, AFrameOfTheAskedSizeIsConvertedAndNotScaled)
{
    const std::vector<ZelUint8> src = Picture(1280, 720);
    ZelVideoFrame input = MakeFrame(src, 1280, 720, ZelAllocatorGetDefault());
    ZelVideoFrame out;
    ZelVideoFrameConstructDefault(&out, ZelAllocatorGetDefault());
    const ZelMediaFormat i420 = Format("I420");
    ASSERT_TRUE(TesmoVideoFrameResizeFrame(&input, &out, 1280, 720, &i420, false, ZelAllocatorGetDefault()));
    // Compares byte for byte and not by Psnr, because this path returns after the first conversion
    // and has no scaling to blur the picture.
    EXPECT_EQ(Packed(out), src);
    ZelVideoFrameDestruct(&out);
    ZelVideoFrameDestruct(&input);
}

// A picture captured turned is turned upright first; one shown turned to the application gets
// the asked size turned.
TEST_F(TesmoVideoCapabilityTest, TurnedPicturesAreResizedInTheOrientationTheyAreShownIn)
{
    struct Case {
        ZelUint rotation, relativeToApp;
        bool preserve;
        ZelUint32 ow, oh;
    };
    // In rows with a rotation the first conversion turns the pixels, so the plan sees an upright
    // picture and the asked 640x480 as it is. In rows with relativeToApp the pixels stay landscape
    // and the target is turned to 480x640; 270 counts like 90, and keeping the aspect gives 480 *
    // 720 / 1280 = 270 for the height.
    const Case cases[] = {
        {90, 0, false, 640, 480},  // upright 720x1280, cropped to 720x540
        {90, 0, true, 270, 480},   // 9:16 inside 640x480
        {0, 90, false, 480, 640},  // shown turned: 480x640 of the landscape picture
        {0, 270, true, 480, 270},
        {180, 0, false, 640, 480},
    };
    const std::vector<ZelUint8> src = Picture(1280, 720);
    const ZelMediaFormat i420 = Format("I420");
    for (const Case &c : cases) {
        ZelVideoFrame input = MakeFrame(src, 1280, 720, ZelAllocatorGetDefault());
        if (c.rotation != 0) ASSERT_TRUE(ZelVideoFrameSetRotation(&input, c.rotation));
        if (c.relativeToApp != 0) ASSERT_TRUE(ZelVideoFrameSetRotationRelativeToApp(&input, c.relativeToApp));
        ZelVideoFrame out;
        ZelVideoFrameConstructDefault(&out, ZelAllocatorGetDefault());
        ASSERT_TRUE(TesmoVideoFrameResizeFrame(&input, &out, 640, 480, &i420, c.preserve, ZelAllocatorGetDefault()));
        // Only sizes are checked here; the pixels are not compared.
        EXPECT_EQ(ZelVideoFrameGetImpl(&out)->width, c.ow) << c.rotation << " " << c.relativeToApp << " " << c.preserve;
        EXPECT_EQ(ZelVideoFrameGetImpl(&out)->height, c.oh) << c.rotation << " " << c.relativeToApp << " " << c.preserve;
        ZelVideoFrameDestruct(&out);
        ZelVideoFrameDestruct(&input);
    }
}

// A failed resize says so, keeps out as it was, and refused memory leaves nothing behind.
TEST_F(TesmoVideoCapabilityTest, FailedResizesWarnAndLeaveTheOutputAlone)
{
    ZelLogCapture log;
    const std::vector<ZelUint8> src = Picture(64, 36);
    const ZelMediaFormat h264 = Format("H264"), i420 = Format("I420");
    ZelVideoFrame input = MakeFrame(src, 64, 36, ZelAllocatorGetDefault());
    ZelVideoFrame out;
    // A copy of the input shares its underlying object, which gives the output a known content
    // that can be recognised afterwards.
    ZelVideoFrameConstructCopy(&out, &input);
    // The two failures come from different places: no conversion to H264 is made, and a width of 1
    // evens to 0, so the plan is refused. Both are logged with the same wording, and without
    // rotation the asked size is printed unturned.
    EXPECT_FALSE(TesmoVideoFrameResizeFrame(&input, &out, 32, 18, &h264, false, ZelAllocatorGetDefault()));
    EXPECT_FALSE(TesmoVideoFrameResizeFrame(&input, &out, 1, 18, &i420, false, ZelAllocatorGetDefault()));
    EXPECT_EQ(log.Count("TesmoVideoFrameResizeFrame Failed with rotation 0 width/height 32x18 image width/hegiht 64x36"), 1u);
    EXPECT_EQ(log.Count("TesmoVideoFrameResizeFrame Failed with rotation 0 width/height 1x18 image width/hegiht 64x36"), 1u);
    // The same object pointer as before shows that neither failed call assigned to the output.
    EXPECT_EQ(out.base.sp.object, input.base.sp.object);
    ZelVideoFrameDestruct(&out);

    // The body has to accept success and failure alike, as it runs with memory refused at
    // different points. The input comes from the default allocator, so refusals fall on the output
    // and the resize itself.
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelVideoFrame result;
        // Nothing was constructed in this case, so there is nothing to destruct.
        if (ZelVideoFrameConstructDefault(&result, ledger) == nullptr) return;
        // 64x36 to 32x24 needs a crop to 48x36 and a scale, so the run goes through both
        // conversions and the release of both intermediate frames.
        if (TesmoVideoFrameResizeFrame(&input, &result, 32, 24, &i420, false, ledger)) {
            EXPECT_EQ(ZelVideoFrameGetImpl(&result)->width, 32u);
        }
        // Needed after a failed resize too, since the frame was constructed before the call.
        ZelVideoFrameDestruct(&result);
    });
    ZelVideoFrameDestruct(&input);
}

// A capturer's capability becomes the public record: size, ranges in order, formats by their
// public names (a code without one reads as NULL); copies are deep.
TEST_F(TesmoVideoCapabilityTest, CapturerCapabilitiesBecomePublicRecordsAndCopiesAreDeep)
{
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        // The source is built from the default allocator and only the conversion and copy use the
        // ledger, so a refusal cannot damage the source.
        ZelAllocator *heap = ZelAllocatorGetDefault();
        ZelVideoCapturerCapability cap;
        ZelVideoCapturerCapabilityConstructDefault(&cap, heap);
        cap.width = 1280;
        cap.height = 720;
        ZelVector_ZelMediaFormat formats;
        ZelVector_ZelMediaFormatConstruct(&formats, heap);
        const ZelMediaFormat nv21 = Format("NV21"), h264 = Format("H264"), mjpg = Format("MJPG");
        ZelVector_ZelMediaFormatPushBack(&formats, &nv21);
        ZelVector_ZelMediaFormatPushBack(&formats, &h264);
        ZelVideoCapturerFrameIntervalRange r;
        ZelVideoCapturerFrameIntervalRangeConstruct(&r, 66666666, 33333333, 100, &formats, heap);
        ZelVideoCapturerCapabilityAddRange(&cap, &r);
        ZelVideoCapturerFrameIntervalRangeDestruct(&r);
        // The vector is reused for the second range while the first still has to read NV21 and
        // H264 below, so this also relies on the range having its own copy.
        ZelVector_ZelMediaFormatClear(&formats);
        ZelVector_ZelMediaFormatPushBack(&formats, &mjpg);
        // Added second although its intervals are longer; it is expected first when read back.
        ZelVideoCapturerFrameIntervalRangeConstruct(&r, 100000000, 66666666, 0, &formats, heap);
        ZelVideoCapturerCapabilityAddRange(&cap, &r);
        ZelVideoCapturerFrameIntervalRangeDestruct(&r);
        ZelVector_ZelMediaFormatDestruct(&formats);
        ASSERT_EQ(ZelVector_ZelVideoCapturerFrameIntervalRangeSize(&cap.ranges), 2u);

        ZelVector_ZelVideoCapturerCapability caps;
        ZelVector_ZelVideoCapturerCapabilityConstruct(&caps, heap);
        ZelVector_ZelVideoCapturerCapabilityPushBack(&caps, &cap);
        ZelVideoCapturerCapabilityDestruct(&cap);

        ZelVector_TesmoVideoCapability out;
        ZelVector_TesmoVideoCapabilityConstruct(&out, ledger);
        EXPECT_TRUE(ZelVector_TesmoVideoCapabilityAppendFromCapturer(&out, &caps, ledger));
        // The vector holds one entry or none: a refusal while the record is built leaves that
        // capability out.
        if (ZelVector_TesmoVideoCapabilitySize(&out) == 1) {
            TesmoVideoCapability copy;
            if (TesmoVideoCapabilityConstructCopy(&copy, ZelVector_TesmoVideoCapabilityAt(&out, 0)) != nullptr) {
                // Destructed before the copy is read, so a copy that shared ranges or formats with
                // it would be caught. The other two branches destruct the vector themselves, which
                // makes it exactly once on each path.
                ZelVector_TesmoVideoCapabilityDestruct(&out); // the copy stands alone
                EXPECT_EQ(TesmoVideoCapabilityGetWidth(&copy), 1280u);
                EXPECT_EQ(TesmoVideoCapabilityGetHeight(&copy), 720u);
                const ZelVector_TesmoVideoFrameIntervalRange *ranges = TesmoVideoCapabilityGetRanges(&copy);
                ASSERT_EQ(ZelVector_TesmoVideoFrameIntervalRangeSize(ranges), 2u);
                // The capturer keeps its ranges longest interval first.
                const TesmoVideoFrameIntervalRange *first = ZelVector_TesmoVideoFrameIntervalRangeAt(ranges, 0);
                const TesmoVideoFrameIntervalRange *second = ZelVector_TesmoVideoFrameIntervalRangeAt(ranges, 1);
                EXPECT_EQ(TesmoVideoFrameIntervalRangeGetRange(first)->begin, 100000000);
                EXPECT_EQ(TesmoVideoFrameIntervalRangeGetRange(first)->end, 66666666);
                ASSERT_EQ(ZelVector_TesmoMediaFormatSize(TesmoVideoFrameIntervalRangeGetFormats(first)), 1u);
                EXPECT_EQ(*ZelVector_TesmoMediaFormatAt(TesmoVideoFrameIntervalRangeGetFormats(first), 0), TESMO_MEDIAFORMAT_MJPG);
                EXPECT_EQ(TesmoVideoFrameIntervalRangeGetRange(second)->begin, 66666666);
                EXPECT_EQ(TesmoVideoFrameIntervalRangeGetRange(second)->end, 33333333);
                EXPECT_EQ(TesmoVideoFrameIntervalRangeGetStep(second), 100);
                const ZelVector_TesmoMediaFormat *f = TesmoVideoFrameIntervalRangeGetFormats(second);
                ASSERT_EQ(ZelVector_TesmoMediaFormatSize(f), 2u);
                EXPECT_EQ(*ZelVector_TesmoMediaFormatAt(f, 0), TESMO_MEDIAFORMAT_NV21);
                // H264 has no public name, yet keeps its place in the list as the null format, so
                // the count stays 2.
                EXPECT_EQ(*ZelVector_TesmoMediaFormatAt(f, 1), TESMO_MEDIAFORMAT_NULL);
                TesmoVideoCapabilityDestruct(&copy);
            } else {
                ZelVector_TesmoVideoCapabilityDestruct(&out);
            }
        } else {
            // A refusal must not leave a half-filled capability in the vector, so no entry is the
            // one other outcome accepted.
            EXPECT_EQ(ZelVector_TesmoVideoCapabilitySize(&out), 0u);
            ZelVector_TesmoVideoCapabilityDestruct(&out);
        }
        ZelVector_ZelVideoCapturerCapabilityDestruct(&caps);
    });
}

} // namespace
} // namespace tesmo_video_capability_test
