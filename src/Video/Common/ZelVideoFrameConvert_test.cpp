// Frame conversion: the convertible-format table, converted construction (sharing, refusals, the
// compressed source's block margins), the pipeline's sharing, fused rotation with its re-expressed
// crop, the flipped copy of a half turn with mirror, the scaling kernels chosen by ratio, the
// checks, sharpening levels, orientation correction, output properties, and every conversion
// under refused allocations leaving nothing behind.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/Common/ZelVideoCommon.h"
#include "Video/Common/ZelVideoFilter.h"
#include "Video/Common/ZelVideoFrameConvert.h"
#include "Video/Common/ZelVideoRotate.h"
#include "Video/Common/ZelVideoScaler.h"
#include "common/ZelLedgerAllocator.h"

namespace frame_convert_test {
namespace {

// Returned by value, so a test can keep the format in a local and pass its address to the calls
// that take a pointer.
ZelMediaFormat Fmt(const char *code)
{
    ZelMediaFormat f;
    ZelMediaFormatConstructFromString(&f, code);
    return f;
}

// Two handles on one picture give the same pointer here, which is how the tests tell a shared
// frame from a copy.
ZelVideoFrameImpl *I(const ZelVideoFrame *f) { return ZelVideoFrameGetImpl(f); }
// Address of the sample in column x, row y of a plane. The plane's offset leads past the margins
// to the first visible sample, and x advances by the plane's pixel stride.
ZelUint8 *At(const ZelVideoFrame *f, int plane, ZelUint32 x, ZelUint32 y)
{
    const ZelVideoPlane &p = I(f)->planes[plane];
    // The row is widened to ZelSizeT before it is multiplied by the pitch, so the product is not
    // cut to 32 bits.
    return p.buffer + p.offset + ZelSizeT(y) * p.pitch + x * p.pixelStride;
}

// A frame of format with random samples in every plane.
bool RandomFrame(ZelVideoFrame *f, const char *format, ZelUint32 w, ZelUint32 h, unsigned seed,
                 ZelAllocator *a = ZelAllocatorGetDefault())
{
    // A false return means f was not constructed, so the caller must not destruct it; the tests
    // stop there through ASSERT_TRUE.
    const ZelMediaFormat fmt = Fmt(format);
    if (ZelVideoFrameConstructWithFormat(f, &fmt, w, h, nullptr, 0, nullptr, a) == nullptr) return false;
    // A fixed seed repeats the same bytes on each run, and different seeds keep two frames of one
    // test apart.
    std::mt19937 rng(seed);
    ZelVideoFrameImpl *impl = I(f);
    // The fill runs over the whole size of a plane, margins and row padding included. A conversion
    // that reads beside the picture then picks up noise, not a plausible zero.
    for (ZelUint32 i = 0; i < impl->numPlanes; ++i)
        for (ZelUint32 k = 0; k < impl->planes[i].size; ++k) impl->planes[i].buffer[k] = ZelUint8(rng());
    return true;
}

// The visible samples of an I420 frame, plane after plane.
std::vector<ZelUint8> Samples(const ZelVideoFrame *f)
{
    // The result leaves out pitch, margins and padding, so frames laid out differently compare
    // equal when their pictures do. A row contributes width times pixelStride bytes, starting at
    // its first visible column.
    std::vector<ZelUint8> out;
    const ZelVideoFrameImpl *impl = I(f);
    for (ZelUint32 i = 0; i < impl->numPlanes; ++i)
        for (ZelUint32 y = 0; y < impl->planes[i].height; ++y)
            for (ZelUint32 x = 0; x < impl->planes[i].width * impl->planes[i].pixelStride; ++x) out.push_back(At(f, int(i), 0, y)[x]);
    return out;
}

// The library is brought up once before the first test and shut down after the last, not around
// single tests, so frames must be destructed within the test that made them.
class FrameConvertTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelVideoCommonInitialize()); }
    static void TearDownTestSuite() { ZelVideoCommonUninitialize(); }
    ZelAllocator *heap = ZelAllocatorGetDefault();
};

// Positions run from 0 to 24. An absent format gives -1, so a caller has to check the sign before
// it uses the result as an index.
TEST_F(FrameConvertTest, TheConvertibleFormatTable)
{
    const ZelMediaFormat i420 = Fmt("I420"), none = Fmt("NULL"), argb = Fmt("ARGB"), mjpg = Fmt("MJPG");
    EXPECT_EQ(ZelVideoFrameGetConvertibleFormatIndex(&i420), 3);
    EXPECT_EQ(ZelVideoFrameGetConvertibleFormatIndex(&none), -1);
    EXPECT_EQ(ZelVideoFrameGetConvertibleFormatIndex(&argb), 24);
    EXPECT_EQ(ZelVideoFrameGetConvertibleFormatIndex(&mjpg), 0);
    ZelVector_ZelMediaFormat v;
    ZelVector_ZelMediaFormatConstruct(&v, heap);
    // One element is already there before the table is added: it has to move from position 0 to
    // 25, which shows that the 25 formats go in front and keep their order (I420 still at 3).
    ASSERT_TRUE(ZelVector_ZelMediaFormatPushBack(&v, &none));
    ASSERT_TRUE(ZelVideoFrameAppendConvertibleFormats(&v));
    ASSERT_EQ(ZelVector_ZelMediaFormatSize(&v), 26u);
    EXPECT_TRUE(ZelMediaFormatEqual(&v.begin[3], &i420));
    EXPECT_TRUE(ZelMediaFormatEqual(&v.begin[25], &none));
    ZelVector_ZelMediaFormatDestruct(&v);
}

// A refused construction leaves the output handle unbuilt, so it is reused for the next call
// without a destruct; a successful one is destructed even when it merely shares the source.
TEST_F(FrameConvertTest, ConvertedConstructionSharesRefusesAndPadsCompressedPictures)
{
    ZelVideoFrame src, out;
    ASSERT_TRUE(RandomFrame(&src, "I420", 64, 48, 1));
    const ZelMediaFormat i420 = Fmt("I420"), rgba = Fmt("RGBA"), jpeg = Fmt("JPEG");
    ASSERT_NE(ZelVideoFrameConstructConverted(&out, &i420, &src, heap), nullptr);
    EXPECT_EQ(I(&out), I(&src)) << "its own format: shared";
    ZelVideoFrameDestruct(&out);
    EXPECT_EQ(ZelVideoFrameConstructConverted(&out, &jpeg, &src, heap), nullptr);
    ZelVideoFrameDestruct(&src);

    ZelVideoFrame nv12, mid, rgb;
    ASSERT_TRUE(RandomFrame(&nv12, "NV12", 64, 48, 2));
    EXPECT_EQ(ZelVideoFrameConstructConverted(&rgb, &rgba, &nv12, heap), nullptr) << "neither side I420";
    ASSERT_NE(ZelVideoFrameConstructConverted(&mid, &i420, &nv12, heap), nullptr);
    // Luma passes from NV12 to I420 unchanged, so random samples can be compared directly.
    EXPECT_EQ(*At(&mid, 0, 5, 7), *At(&nv12, 0, 5, 7));
    // A U, V pair takes two samples of the interleaved row, so U of column 3 lies at 2 * 3 = 6.
    EXPECT_EQ(*At(&mid, 1, 3, 2), *At(&nv12, 1, 6, 2)) << "U from the interleaved pairs";
    ASSERT_NE(ZelVideoFrameConstructConverted(&rgb, &rgba, &mid, heap), nullptr);
    EXPECT_EQ(I(&rgb)->planes[0].width, 64u);
    ZelVideoFrameDestruct(&rgb);
    ZelVideoFrameDestruct(&mid);
    ZelVideoFrameDestruct(&nv12);

    // A compressed picture of 70 x 46 is decoded into planes that span whole 16 x 16 blocks.
    std::ifstream in(std::string(ZEL_JPEG_FIXTURES) + "/baseline-2x2-70x46.jpg", std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as the
    // declaration of a function.
    std::vector<ZelUint8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const ZelMediaFormat mjpg = Fmt("MJPG");
    ZelVideoFrame compressed, decoded;
    ASSERT_NE(ZelVideoFrameConstructWithFormat(&compressed, &mjpg, 70, 46, bytes.data(), bytes.size(), nullptr, heap), nullptr);
    ASSERT_NE(ZelVideoFrameConstructConverted(&decoded, &i420, &compressed, heap), nullptr);
    // The reference points into the decoded frame and is valid until that frame is destructed.
    const ZelVideoPlane &luma = I(&decoded)->planes[0];
    // 70 rounded up to a multiple of 16 is 80, and 46 becomes 48. The decoder writes whole blocks,
    // so the planes need this room beyond the visible picture.
    EXPECT_GE(luma.pitch, 80u) << "a right margin of 10";
    // Size divided by pitch is the number of rows the plane has room for, which may exceed its
    // visible height.
    EXPECT_GE(luma.size / luma.pitch, 48u) << "a bottom margin of 2";
    ZelVideoFrame viaPipeline;
    // Without a transform the pipeline must give the same picture as the direct construction.
    ASSERT_NE(ZelVideoFrameConvert(&viaPipeline, &i420, nullptr, &compressed, heap), nullptr);
    EXPECT_EQ(Samples(&viaPipeline), Samples(&decoded));
    ZelVideoFrameDestruct(&viaPipeline);
    ZelVideoFrameDestruct(&decoded);
    ZelVideoFrameDestruct(&compressed);
}

// Sharing holds as long as format, size and layout all stay as they are; a margin alone forces a
// new frame, though the picture does not change.
TEST_F(FrameConvertTest, APipelineWithNothingToDoSharesTheSource)
{
    ZelVideoFrame src, out;
    ASSERT_TRUE(RandomFrame(&src, "I420", 64, 48, 3));
    const ZelMediaFormat i420 = Fmt("I420");
    ASSERT_NE(ZelVideoFrameConvert(&out, &i420, nullptr, &src, heap), nullptr);
    EXPECT_EQ(I(&out), I(&src));
    ZelVideoFrameDestruct(&out);
    ZelVideoFrameTransform t;
    ZelVideoFrameTransformConstructDefault(&t);
    t.leftMargin = 16;
    ASSERT_NE(ZelVideoFrameConvert(&out, &i420, &t, &src, heap), nullptr);
    EXPECT_NE(I(&out), I(&src)) << "other margins: a copy";
    // Rows above the picture add whole pitches to the offset, so the remainder is the column of
    // the first visible sample, here the left margin.
    EXPECT_EQ(I(&out)->planes[0].offset % I(&out)->planes[0].pitch, 16u);
    EXPECT_EQ(Samples(&out), Samples(&src));
    ZelVideoFrameDestruct(&out);
    ZelVideoFrameDestruct(&src);
}

// The fused conversion and rotation of a camera frame, against conversion, rotation and crop done
// one after the other.
TEST_F(FrameConvertTest, FusedRotationReExpressesTheCrop)
{
    const ZelMediaFormat i420 = Fmt("I420");
    for (const char *format : {"NV21", "NV12", "YUY2", "UYVY"}) {
        for (ZelUint32 rotation : {90u, 180u, 270u}) {
            ZelVideoFrame src, plain, rotated, expected, fused;
            ASSERT_TRUE(RandomFrame(&src, format, 64, 48, 4));
            ASSERT_NE(ZelVideoFrameConstructConverted(&plain, &i420, &src, heap), nullptr);
            ZelVideoFrameTransform t;
            ZelVideoFrameTransformConstructDefault(&t);
            t.rotation = rotation;
            // The reference starts from the I420 copy, so here the rotation runs apart from the
            // format conversion.
            ASSERT_NE(ZelVideoFrameConvert(&rotated, &i420, &t, &plain, heap), nullptr);
            // The crop (x 0, y 0, 20 x 10) in source terms, taken from the rotated picture.
            ZelVideoFrameTransform c;
            ZelVideoFrameTransformConstructDefault(&c);
            const bool turned = rotation != 180;
            // A quarter turn exchanges the sides: the 20 x 10 crop is 10 x 20 in the rotated
            // picture.
            c.cropWidth = turned ? 10 : 20, c.cropHeight = turned ? 20 : 10;
            // A clockwise quarter turn takes row y to column 47 - y, so rows 0 to 9 become columns
            // 38 to 47 and the crop starts at 48 - 0 - 10 = 38. A half turn takes column x to 63 -
            // x, which gives 64 - 0 - 20 = 44. The zeros stand for the crop's own left and top.
            c.cropLeft = rotation == 90 ? 48 - 0 - 10 : rotation == 180 ? 64 - 0 - 20 : 0;
            // After 270 degrees column x becomes row 63 - x, so columns 0 to 19 end up in rows 44
            // to 63. These offsets, like those for the left side, are even, so the half-size
            // chroma planes are cut at whole samples.
            c.cropTop = rotation == 90 ? 0 : rotation == 180 ? 48 - 0 - 10 : 64 - 0 - 20;
            ASSERT_NE(ZelVideoFrameConvert(&expected, &i420, &c, &rotated, heap), nullptr);
            // Now crop and rotation go into one call on the camera frame, with the crop given in
            // the source's orientation.
            t.cropWidth = 20, t.cropHeight = 10;
            ASSERT_NE(ZelVideoFrameConvert(&fused, &i420, &t, &src, heap), nullptr);
            EXPECT_EQ(I(&fused)->width, turned ? 10u : 20u);
            // NV21 and NV12 are compared sample by sample; for YUY2 and UYVY the check is the
            // width above.
            if (std::string(format)[0] == 'N') {
                EXPECT_EQ(Samples(&fused), Samples(&expected)) << format << " " << rotation;
            }
            ZelVideoFrameDestruct(&fused);
            ZelVideoFrameDestruct(&expected);
            ZelVideoFrameDestruct(&rotated);
            ZelVideoFrameDestruct(&plain);
            ZelVideoFrameDestruct(&src);
        }
    }
}

// The half turn takes (x, y) to (63 - x, 47 - y) and the mirror then takes the column back to x,
// leaving (x, 47 - y): a vertical flip that needs no rotated intermediate frame.
TEST_F(FrameConvertTest, AHalfTurnWithMirrorIsOneFlippedCopyAndThePropertiesFollow)
{
    ZelVideoFrame src, out, flipped, expected;
    ASSERT_TRUE(RandomFrame(&src, "I420", 64, 48, 5));
    ASSERT_TRUE(ZelVideoFrameSetRotation(&src, 90));
    // Pixel size 4 x 3, rotation 90 and mirrored are the starting values from which the expected
    // output properties below follow.
    ASSERT_TRUE(ZelVideoFrameSetProperties(&src, 4, 3, 90, true, 0, false));
    const ZelMediaFormat rgba = Fmt("RGBA"), i420 = Fmt("I420");
    ZelVideoFrameTransform t;
    ZelVideoFrameTransformConstructDefault(&t);
    t.rotation = 180, t.mirror = true;
    // The output's memory comes from this allocator, so out has to be destructed before the ledger
    // goes out of scope.
    ZelLedgerAllocator ledger;
    ASSERT_NE(ZelVideoFrameConvert(&out, &rgba, &t, &src, ledger), nullptr);
    // The same by hand: a vertical flip of every plane, then RGBA.
    ASSERT_TRUE(RandomFrame(&flipped, "I420", 64, 48, 6));
    // The target was filled from another seed than the source, so a row the copy missed would show
    // as a difference.
    const ZelVideoFrameImpl *s = I(&src), *f = I(&flipped);
    ZelVideoCopyPlanes3_(s->planes[0].buffer + s->planes[0].offset, ZelInt32(s->planes[0].pitch), s->planes[1].buffer + s->planes[1].offset,
                         ZelInt32(s->planes[1].pitch), s->planes[2].buffer + s->planes[2].offset, ZelInt32(s->planes[2].pitch),
                         f->planes[0].buffer + f->planes[0].offset, ZelInt32(f->planes[0].pitch), f->planes[1].buffer + f->planes[1].offset,
                         ZelInt32(f->planes[1].pitch), f->planes[2].buffer + f->planes[2].offset, ZelInt32(f->planes[2].pitch), 64, 48, true);
    ASSERT_NE(ZelVideoFrameConstructConverted(&expected, &rgba, &flipped, heap), nullptr);
    EXPECT_EQ(Samples(&out), Samples(&expected));
    // The turn is added to the one recorded in the source: 90 + 180 = 270.
    EXPECT_EQ(ZelVideoFrameGetRotation(&out), 270u);
    ZelProperties *props = &I(&out)->base.properties;
    // Mirroring a picture already marked as mirrored cancels out, and the property is then absent
    // rather than set to false.
    EXPECT_EQ(ZelPropertiesGetPropertyCStr(props, ZEL_VIDEOFRAME_PROPERTY_MIRRORED), nullptr) << "mirrored toggled off";
    ZelSizeT pw = 0, ph = 0;
    EXPECT_TRUE(ZelVideoFrameGetPixelSize(&out, &pw, &ph));
    EXPECT_EQ(pw, 4u) << "a half turn keeps the pixel size";
    ZelVideoFrameDestruct(&out);
    // A quarter turn exchanges the pixel size.
    t.rotation = 90, t.mirror = false;
    ASSERT_NE(ZelVideoFrameConvert(&out, &i420, &t, &src, heap), nullptr);
    EXPECT_TRUE(ZelVideoFrameGetPixelSize(&out, &pw, &ph));
    // The 4 x 3 pixel lies on its side after the quarter turn and becomes 3 x 4.
    EXPECT_EQ(pw, 3u);
    // 90 + 90 = 180: the source still says 90, since the first conversion changed the properties
    // of its output and not those of the source.
    EXPECT_EQ(ZelVideoFrameGetRotation(&out), 180u);
    ZelVideoFrameDestruct(&out);
    ZelVideoFrameDestruct(&expected);
    ZelVideoFrameDestruct(&flipped);
    ZelVideoFrameDestruct(&src);
}

TEST_F(FrameConvertTest, ScalingChoosesItsKernelByRatioAndRefusesOddSizes)
{
    ZelVideoFrame src, out;
    ASSERT_TRUE(RandomFrame(&src, "I420", 640, 480, 7));
    const ZelMediaFormat i420 = Fmt("I420");
    const ZelVideoFrameImpl *s = I(&src);
    ZelVideoFrameTransform t;
    ZelVideoFrameTransformConstructDefault(&t);
    // Exactly half in both directions, so the result must equal that of the dedicated halving
    // kernel.
    t.scaleWidth = 320, t.scaleHeight = 240;
    ASSERT_NE(ZelVideoFrameConvert(&out, &i420, &t, &src, heap), nullptr);
    std::vector<ZelUint8> half(320 * 240);
    ZelDownscaleHalf(s->planes[0].buffer + s->planes[0].offset, ZelInt32(s->planes[0].pitch), half.data(), 320, 320, 240, false,
                     false);
    // The reference is packed with a pitch of 320, so column 17 of row 33 is at 33 * 320 + 17. The
    // second sample is the last of the picture, where a kernel could go wrong at the edge.
    EXPECT_EQ(*At(&out, 0, 17, 33), half[33 * 320 + 17]);
    EXPECT_EQ(*At(&out, 0, 319, 239), half[239 * 320 + 319]);
    ZelVideoFrameDestruct(&out);
    // An odd width has no whole half for the chroma planes; the call fails and leaves nothing to
    // destruct.
    t.scaleWidth = 321;
    EXPECT_EQ(ZelVideoFrameConvert(&out, &i420, &t, &src, heap), nullptr);
    // Three quarters in both directions has no halving step, so the general scaler is the
    // reference, built for the same pair of sizes.
    t.scaleWidth = 480, t.scaleHeight = 360;
    ASSERT_NE(ZelVideoFrameConvert(&out, &i420, &t, &src, heap), nullptr);
    ZelVideoScaler scaler;
    ASSERT_NE(ZelVideoScalerConstruct(&scaler, 640, 480, 480, 360, heap), nullptr);
    std::vector<ZelUint8> scaled(480 * 360);
    ZelVideoScalerScale(&scaler, s->planes[0].buffer + s->planes[0].offset, ZelInt32(s->planes[0].pitch), 640, 480,
                        scaled.data(), 480, 480, 360);
    ZelVideoScalerDestruct(&scaler);
    EXPECT_EQ(*At(&out, 0, 100, 200), scaled[200 * 480 + 100]);
    ZelVideoFrameDestruct(&out);
    ZelVideoFrameDestruct(&src);
}

TEST_F(FrameConvertTest, ChecksRefuseWhatCannotBeDone)
{
    ZelVideoFrame src, out;
    ASSERT_TRUE(RandomFrame(&src, "I420", 64, 48, 8));
    struct Case {
        const char *what, *format;
        std::function<void(ZelVideoFrameTransform *)> set;
    };
    // One setting per case is out of bounds. The crop starts at 6 and is 60 wide, so it would end
    // at 66 in a picture 64 wide; its height of 8 fits.
    const Case cases[] = {
        {"dither into yuv2", "yuv2", [](ZelVideoFrameTransform *t) { t->dither = 1; }},
        {"dither into NV12", "NV12", [](ZelVideoFrameTransform *t) { t->dither = 1; }},
        {"into JPEG", "JPEG", [](ZelVideoFrameTransform *) {}},
        {"a crop outside", "I420", [](ZelVideoFrameTransform *t) { t->cropWidth = 60, t->cropHeight = 8, t->cropLeft = 6; }},
        {"sharpen level 7", "I420", [](ZelVideoFrameTransform *t) { t->sharpenLevel = 7; }},
        {"into a format of no table", "YV12", [](ZelVideoFrameTransform *) {}},
    };
    // A fresh default transform per case keeps the setting of one case from causing the refusal of
    // the next.
    for (const Case &c : cases) {
        ZelVideoFrameTransform t;
        ZelVideoFrameTransformConstructDefault(&t);
        c.set(&t);
        const ZelMediaFormat f = Fmt(c.format);
        EXPECT_EQ(ZelVideoFrameConvert(&out, &f, &t, &src, heap), nullptr) << c.what;
    }
    ZelVideoFrameDestruct(&src);
}

TEST_F(FrameConvertTest, SharpeningLevelsAndOrientationCorrection)
{
    ZelVideoFrame src, dst;
    ASSERT_TRUE(RandomFrame(&src, "I420", 64, 48, 9));
    // Sharpening writes into a frame that must already exist in the source's size and format;
    // other random contents show that it was really written.
    ASSERT_TRUE(RandomFrame(&dst, "I420", 64, 48, 10));
    // 7 and 0 lie just outside the range of levels. Level 0 means no sharpening in a transform,
    // but this direct call refuses it.
    EXPECT_FALSE(ZelVideoFrameSharpen(&dst, &src, nullptr, 7));
    EXPECT_FALSE(ZelVideoFrameSharpen(&dst, &src, nullptr, 0));
    // Without a scratch frame the function has to find its own work area.
    ASSERT_TRUE(ZelVideoFrameSharpen(&dst, &src, nullptr, 6));
    const ZelVideoFrameImpl *s = I(&src);
    std::vector<ZelUint8> tmp(64 * 48), expected(64 * 48);
    // Level 6 corresponds to the kernel's last argument being 0, so the two scales do not share
    // their numbers.
    ZelSharpen(s->planes[0].buffer + s->planes[0].offset, ZelInt32(s->planes[0].pitch), 64, 48, tmp.data(), 64,
               expected.data(), 64, 0);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(*At(&dst, 0, ZelUint32(x), ZelUint32(y)), expected[y * 64 + x]);
    EXPECT_EQ(*At(&dst, 1, 9, 9), *At(&src, 1, 9, 9)) << "chroma copied";

    struct Case {
        ZelUint rotation;
        bool mirrored, ok;
        ZelUint32 correction;
        bool mirror;
    };
    // The correction rotates first and mirrors second. Unmirrored, 90 is undone by 360 - 90 = 270.
    // With a mirror, the turn before it acts in the opposite direction, so another 90 followed by
    // a mirror restores the picture. 45 is no quarter turn and is refused.
    const Case cases[] = {{90, false, true, 270, false}, {90, true, true, 90, true}, {45, false, false, 0, false},
                          {0, true, true, 0, true},      {180, false, true, 180, false}};
    for (const Case &c : cases) {
        ASSERT_TRUE(ZelVideoFrameSetProperties(&src, 0, 0, c.rotation, c.mirrored, 0, false));
        // The source is reused from case to case, so a mirrored property left by an earlier case
        // is removed by name where none is expected.
        if (!c.mirrored) ZelPropertiesRemovePropertyCStr(&I(&src)->base.properties, ZEL_VIDEOFRAME_PROPERTY_MIRRORED);
        ZelVideoFrameTransform t;
        // Starting from the defaults lets the refused case prove that the transform is left alone:
        // rotation 0, no mirror.
        ZelVideoFrameTransformConstructDefault(&t);
        EXPECT_EQ(ZelVideoFrameTransformSetFromProperties(&src, &t), c.ok) << c.rotation;
        EXPECT_EQ(t.rotation, c.correction) << c.rotation;
        EXPECT_EQ(bool(t.mirror), c.mirror) << c.rotation;
    }
    ZelVideoFrameDestruct(&dst);
    ZelVideoFrameDestruct(&src);
}

TEST_F(FrameConvertTest, EveryConversionUnderRefusalsLeavesNothingBehind)
{
    ZelVideoFrame src;
    // The source comes from the default allocator, so the refusals strike the conversion's own
    // allocations.
    ASSERT_TRUE(RandomFrame(&src, "NV21", 64, 48, 11));
    const ZelMediaFormat rgba = Fmt("RGBA");
    ZelVideoFrameTransform t;
    ZelVideoFrameTransformConstructDefault(&t);
    // Crop, scale, rotation, mirror, sharpening and the change of format are all requested, so a
    // refusal can fall in many places of the pipeline.
    t.rotation = 90, t.cropWidth = 40, t.cropHeight = 32, t.scaleWidth = 30, t.scaleHeight = 20, t.mirror = true,
    t.sharpenLevel = 3;
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelVideoFrame out;
        // A refused conversion returns NULL and out must not be touched; a successful one is
        // released within the round, while its ledger still exists.
        if (ZelVideoFrameConvert(&out, &rgba, &t, &src, ledger) != nullptr) {
            // The scaled 30 x 20 picture is turned a quarter, so its height of 20 becomes the
            // width.
            EXPECT_EQ(I(&out)->width, 20u);
            ZelVideoFrameDestruct(&out);
        }
    });
    // The lower bound on the rounds guards against a loop that ends early without having refused
    // several allocations.
    EXPECT_GT(rounds, 6u);
    ZelVideoFrameDestruct(&src);
}

} // namespace
} // namespace frame_convert_test
