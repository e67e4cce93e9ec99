// Codec images: construction with margins re-pitched by the frame, quarter-size creation, edge
// padding into the margins (corners from the corner samples), windows by crop offsets, writable
// copies of shared frames, chained free flags, 16-bit images, the I420 binding assertion, and
// every constructor leaving nothing behind when an allocation is refused.
#include "Video/CodecCommon/ZelVideoCodecImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "Os/ZelProperties.h"
#include "Utils/ZelMediaFormat.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"

namespace codec_image_test {
namespace {

// An absent property reads as 0xFFFFFFFF, which no 16-bit margin can equal, so a missing property
// is not mistaken for a padding of 0.
ZelUint LumaPadding(const ZelVideoCodecImage &image)
{
    const ZelPropertyValue *v = ZelPropertiesGetPropertyConstCStr(&ZelVideoFrameGetImpl(image.frame)->base.properties,
                                                                  ZEL_VIDEOFRAME_PROPERTY_LUMA_PADDING);
    return v == nullptr ? 0xFFFFFFFFu : v->value.uintValue;
}

// Writes a distinct value into every visible sample of a plane.
void FillPicture(ZelUint8 *origin, ZelUint32 pitch, ZelUint32 width, ZelUint32 height, ZelUint8 seed)
{
    // Values wrap at 256, but horizontal neighbours differ by 7 and vertical ones by 13, so a copy
    // taken one column or row off shows up.
    for (ZelUint32 y = 0; y < height; ++y)
        for (ZelUint32 x = 0; x < width; ++x) origin[y * pitch + x] = ZelUint8(seed + 7 * x + 13 * y);
}

// The sample a padded plane must hold at (x, y), coordinates relative to the origin and
// possibly inside the margins: the nearest visible sample.
ZelUint8 Expected(const ZelUint8 *origin, ZelUint32 pitch, int width, int height, int x, int y)
{
    // Clamps to the picture: at width 100, x = -5 reads column 0 and x = 103 reads column 99.
    // Clamping both axes gives the corner sample in the corners.
    const int cx = x < 0 ? 0 : (x >= width ? width - 1 : x);
    const int cy = y < 0 ? 0 : (y >= height ? height - 1 : y);
    return origin[cy * int(pitch) + cx];
}

// Coordinates are signed and the pitch is cast to int, because a negative y times an unsigned
// pitch would wrap. A mismatch ends this helper only; the calling test goes on.
void ExpectPadded(const ZelUint8 *origin, ZelUint32 pitch, int width, int height, int margin, const char *plane)
{
    for (int y = -margin; y < height + margin; ++y)
        for (int x = -margin; x < width + margin; ++x)
            ASSERT_EQ(origin[y * int(pitch) + x], Expected(origin, pitch, width, height, x, y))
                << plane << " at " << x << "," << y;
}

// Follows a construction whose requested pitches the frame widens, and checks that origins and
// pitches are those of the frame and not those asked for.
TEST(VideoCodecImage, ConstructionRePitchesThePlanesAndPlacesTheOriginsInsideTheMargins)
{
    ZelLedgerAllocator ledger;
    ZelVideoCodecImage image;
    ASSERT_EQ(ZelVideoCodecImageConstruct(&image, 100, 50, 32, 16, 6, false, 9, ledger), &image);
    // The request was 100 + 2 * 32 = 164 for luma and 50 + 2 * 16 = 82 for chroma; the frame makes
    // them 176 and 88.
    EXPECT_EQ(image.lumaPitch, 176u);
    EXPECT_EQ(image.chromaPitch, 88u);
    // The offset has to use the widened pitch: 32 * 176 + 32 = 5664, where the requested pitch
    // would have given 5280.
    EXPECT_EQ(image.lumaOrigin, image.lumaBuffer + 32 * 176 + 32);
    EXPECT_EQ(image.uOrigin, image.uBuffer + 16 * 88 + 16);
    EXPECT_EQ(image.vOrigin, image.vBuffer + 16 * 88 + 16);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image.lumaBuffer) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image.uBuffer) % 16, 0u);
    EXPECT_EQ(image.width, 100u);
    EXPECT_EQ(image.height, 50u);
    EXPECT_EQ(image.lumaMargin, 32u);
    EXPECT_EQ(image.chromaMargin, 16u);
    EXPECT_EQ(image.value, 9u);
    EXPECT_EQ(image.shown, 1u);
    EXPECT_FALSE(image.padded);
    EXPECT_EQ(image.visibleWidth, 100u);
    EXPECT_EQ(image.visibleHeight, 50u);
    EXPECT_EQ(image.visibleLeft, 0u);
    EXPECT_EQ(image.visibleTop, 0u);
    ASSERT_NE(image.blocks, nullptr);
    // Compares the product, which is the byte size handed back at destruction: 6 * 64 = 384.
    EXPECT_EQ(image.blockCount * image.blockBytes, 6 * ZEL_VIDEO_CODEC_IMAGE_BLOCK_BYTES);
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(image.frame);
    EXPECT_EQ(ZelMediaFormatToFourCC(&impl->base.format), ZelUint('I') | ZelUint('4') << 8 | ZelUint('2') << 16 | ZelUint('0') << 24);
    EXPECT_EQ(impl->planes[1].width, 50u);
    EXPECT_EQ(impl->planes[1].height, 25u);
    // A new frame has the image's handle as its only holder.
    EXPECT_TRUE(ZelVideoCodecImageIsFrameExclusive(&image));

    // The short form of the per-block records.
    ZelVideoCodecImage small;
    // Odd sizes without margins: chroma width is (9 + 1) / 2 = 5, and three short records take 48
    // bytes.
    ASSERT_NE(ZelVideoCodecImageConstruct(&small, 9, 7, 0, 0, 3, true, 0, ledger), nullptr);
    EXPECT_EQ(small.blockCount * small.blockBytes, 3 * ZEL_VIDEO_CODEC_IMAGE_SHORT_BLOCK_BYTES);
    EXPECT_EQ(ZelVideoFrameGetImpl(small.frame)->planes[1].width, 5u) << "chroma rounds up";
    EXPECT_EQ(small.lumaPitch % 16, 0u);
    EXPECT_EQ(small.chromaPitch % 8, 0u);
    ZelVideoCodecImageDestruct(&small);
    ZelVideoCodecImageDestruct(&image);
    // The record is on the stack, so it can still be read here and must have been zeroed.
    EXPECT_EQ(image.frame, nullptr);
    EXPECT_EQ(image.lumaOrigin, nullptr);
}

TEST(VideoCodecImage, CreateMakesAQuarterSizeRecordAndDeleteGivesEverythingBack)
{
    ZelLedgerAllocator ledger;
    // Quarter size is per side, so 1280 x 720 becomes 320 x 180. No block count is passed, hence
    // the null array.
    ZelVideoCodecImage *image = ZelVideoCodecImageCreate(1280, 720, 16, 8, ledger);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 320u);
    EXPECT_EQ(image->height, 180u);
    EXPECT_EQ(image->blocks, nullptr);
    ZelVideoCodecImageDelete(image);
    // Neither side divides by 4: 320.75 and 180.5 both drop to the whole number below.
    ZelVideoCodecImage *odd = ZelVideoCodecImageCreate(1283, 722, 0, 0, ledger);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->width, 320u);
    EXPECT_EQ(odd->height, 180u);
    ZelVideoCodecImageDelete(odd);
    // Null is accepted by both release functions, which lets a failed creation be passed on
    // without a test.
    ZelVideoCodecImageDelete(nullptr);
    ZelVideoCodecImageDestruct(nullptr);
}

TEST(VideoCodecImage, PaddingFillsEveryMarginFromTheNearestEdgeSample)
{
    struct Case {
        ZelUint32 width, height;
        ZelUint16 luma, chroma;
    };
    // The cases cover even and odd sizes, then a luma margin of 0 with padded chroma and the
    // reverse. The odd ones matter because chroma must round up here just as in the constructor.
    const Case cases[] = {{100, 50, 32, 16}, {17, 9, 8, 4}, {33, 15, 0, 6}, {16, 16, 5, 0}};
    ZelLedgerAllocator ledger;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " margins " << c.luma << "," << c.chroma);
        ZelVideoCodecImage image;
        ASSERT_NE(ZelVideoCodecImageConstruct(&image, c.width, c.height, c.luma, c.chroma, 0, false, 0, ledger), nullptr);
        const int cw = int(c.width + 1) / 2;
        const int ch = int(c.height + 1) / 2;
        // Each plane gets its own seed, so that padding one plane from another would be seen.
        FillPicture(image.lumaOrigin, image.lumaPitch, c.width, c.height, 1);
        FillPicture(image.uOrigin, image.chromaPitch, cw, ch, 50);
        FillPicture(image.vOrigin, image.chromaPitch, cw, ch, 99);
        ZelVideoCodecImagePad(&image);
        ExpectPadded(image.lumaOrigin, image.lumaPitch, int(c.width), int(c.height), c.luma, "luma");
        ExpectPadded(image.uOrigin, image.chromaPitch, cw, ch, c.chroma, "U");
        ExpectPadded(image.vOrigin, image.chromaPitch, cw, ch, c.chroma, "V");
        // In the third case chroma is padded but luma has no margin, so the flag must stay false
        // and the property must read 0.
        EXPECT_EQ(image.padded, c.luma != 0);
        EXPECT_EQ(LumaPadding(image), c.luma);

        // Every field the reset touches is first given a different value, shown included, which is
        // set to 0 because the reset returns it to 1.
        image.paddingState = 5;
        image.valid = 1;
        image.paddingExtra = 7;
        image.inUse = 1;
        image.shown = 0;
        ZelVideoCodecImageResetPadding(&image);
        EXPECT_EQ(image.paddingState, 0u);
        EXPECT_EQ(image.valid, 0u);
        EXPECT_EQ(image.paddingExtra, 0u);
        EXPECT_EQ(image.inUse, 0u);
        EXPECT_EQ(image.shown, 1u);
        EXPECT_FALSE(image.padded);
        EXPECT_EQ(LumaPadding(image), 0u);
        ZelVideoCodecImageDestruct(&image);
    }
}

// Calls the plane function directly on a plain array, which makes the bytes it must not touch
// visible.
TEST(VideoCodecImage, PadPlanePadsTopAndBottomOnlyWhenAsked)
{
    // A 6 x 3 picture with margin 2 in a plain buffer; untouched bytes keep 0xEE.
    constexpr ZelUint32 pitch = 10, margin = 2;
    // Seven rows are the 3 picture rows plus 2 margin rows above and below; pitch 10 is 6 + 2 * 2,
    // so the array has no spare bytes.
    ZelUint8 plane[pitch * 7];
    for (const bool top : {false, true}) {
        for (const bool bottom : {false, true}) {
            // Refilled for each combination, or margins written by the previous one would hide a
            // row that was skipped or wrongly padded.
            std::memset(plane, 0xEE, sizeof plane);
            ZelUint8 *o = plane + margin * pitch + margin;
            FillPicture(o, pitch, 6, 3, 3);
            ZelVideoCodecImagePadPlane(o, pitch, 6, 3, top, bottom, margin);
            for (int y = -2; y < 5; ++y) {
                // Picture rows count as padded in all four combinations, since the side margins do
                // not depend on the two flags.
                const bool padded = (y >= 0 && y < 3) || (y < 0 && top) || (y >= 3 && bottom);
                for (int x = -2; x < 8; ++x) {
                    const ZelUint8 want = padded ? Expected(o, pitch, 6, 3, x, y) : ZelUint8(0xEE);
                    ASSERT_EQ(o[y * int(pitch) + x], want) << "top " << top << " bottom " << bottom << " at " << x << "," << y;
                }
            }
        }
    }
}

// Drives the window through offsets and through absolute coordinates, and compares the frame's
// plane offset each time with the one noted at the start.
TEST(VideoCodecImage, CropOffsetsCountPairsOfSamplesAndMoveTheFramesWindow)
{
    ZelLedgerAllocator ledger;
    ZelVideoCodecImage image;
    ASSERT_NE(ZelVideoCodecImageConstruct(&image, 100, 50, 32, 16, 0, false, 0, ledger), nullptr);
    // Read once and used after each crop: the test relies on the frame changing its plane
    // descriptions in place.
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(image.frame);
    const ZelUint32 offset = impl->planes[0].offset;

    ZelVideoCodecImageSetCropOffsets(&image, 0, 0, 0, 0);
    EXPECT_EQ(impl->planes[0].width, 100u) << "a window equal to the current one does nothing";
    EXPECT_EQ(impl->planes[0].offset, offset);

    // One pair off each side: 100 - 2 - 2 = 96 samples wide, starting at sample 2. With one byte
    // per luma sample the plane offset grows by 2.
    ZelVideoCodecImageSetCropOffsets(&image, 0, 0, 1, 1);
    EXPECT_EQ(image.visibleWidth, 96u);
    EXPECT_EQ(image.visibleLeft, 2u);
    EXPECT_EQ(image.visibleHeight, 50u);
    EXPECT_EQ(impl->planes[0].width, 96u);
    EXPECT_EQ(impl->planes[0].offset, offset + 2);

    // A second window is taken relative to the first.
    ZelVideoCodecImageSetCropOffsets(&image, 1, 2, 2, 1);
    // Offsets still count from the full picture: 100 - 4 - 2 = 94 wide and 50 - 2 - 4 = 44 high.
    // The frame itself is asked to move by only 2 columns and 2 rows.
    EXPECT_EQ(image.visibleWidth, 94u);
    EXPECT_EQ(image.visibleHeight, 44u);
    EXPECT_EQ(image.visibleLeft, 4u);
    EXPECT_EQ(image.visibleTop, 2u);
    // The total from the first offset is 4 columns and 2 rows, 4 + 2 * 176 = 356 bytes. Passing
    // the absolute position to the frame would add the earlier 2 columns twice.
    EXPECT_EQ(impl->planes[0].offset, offset + 4 + 2 * image.lumaPitch);
    EXPECT_EQ(impl->planes[0].height, 44u);
    EXPECT_EQ(image.lumaOrigin, image.lumaBuffer + offset) << "the cached origins stay where they were";

    // The frame only crops inside what it shows: a wider window is refused and changes nothing.
    ZelVideoCodecImageSetVisibleWindow(&image, 100, 50, 0, 0);
    // Going from left 4 back to 0 wraps in unsigned arithmetic, the frame refuses it, and the
    // image must then keep its old fields.
    EXPECT_EQ(image.visibleWidth, 94u);
    EXPECT_EQ(image.visibleLeft, 4u);
    EXPECT_EQ(impl->planes[0].offset, offset + 4 + 2 * image.lumaPitch);
    // This one lies inside the present window, which spans columns 4 to 97 and rows 2 to 45, so it
    // is accepted.
    ZelVideoCodecImageSetVisibleWindow(&image, 90, 40, 6, 4);
    EXPECT_EQ(image.visibleWidth, 90u);
    EXPECT_EQ(impl->planes[0].offset, offset + 6 + 4 * image.lumaPitch);

    // The bit above the low 16 must be dropped, leaving 90.
    ZelVideoCodecImageSetRotation(&image, 0x10000 + 90);
    EXPECT_EQ(ZelVideoFrameGetRotation(image.frame), 90u);
    ZelVideoCodecImageDestruct(&image);
}

// Compares addresses before and after, first with a single holder and then with a second handle on
// the same frame.
TEST(VideoCodecImage, MakeWritableGivesASharedFrameItsOwnSamplesAndRereadsTheOrigins)
{
    ZelLedgerAllocator ledger;
    ZelVideoCodecImage image;
    ASSERT_NE(ZelVideoCodecImageConstruct(&image, 32, 16, 8, 4, 0, false, 0, ledger), nullptr);
    ZelUint8 *before = image.lumaOrigin;
    EXPECT_TRUE(ZelVideoCodecImageMakeWritable(&image));
    EXPECT_EQ(image.lumaOrigin, before) << "an exclusive frame stays";

    // A copied handle shares the frame, which raises the use count to 2 and ends exclusivity
    // without any change to the image.
    ZelVideoFrame handedOut;
    ASSERT_NE(ZelVideoFrameConstructCopy(&handedOut, image.frame), nullptr);
    EXPECT_FALSE(ZelVideoCodecImageIsFrameExclusive(&image));
    ASSERT_TRUE(ZelVideoCodecImageMakeWritable(&image));
    EXPECT_TRUE(ZelVideoCodecImageIsFrameExclusive(&image));
    EXPECT_NE(image.lumaOrigin, before);
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(image.frame);
    // The cached origins must follow the frame to its new memory; otherwise the codec would go on
    // writing into the samples of the other handle.
    EXPECT_EQ(image.lumaOrigin, impl->planes[0].buffer + impl->planes[0].offset);
    EXPECT_EQ(image.uOrigin, impl->planes[1].buffer + impl->planes[1].offset);
    EXPECT_EQ(image.vOrigin, impl->planes[2].buffer + impl->planes[2].offset);
    // The other holder keeps the original samples at the original address; it is the image that
    // moves.
    EXPECT_EQ(ZelVideoFrameGetImpl(&handedOut)->planes[0].buffer + ZelVideoFrameGetImpl(&handedOut)->planes[0].offset, before);
    ZelVideoFrameDestruct(&handedOut);
    ZelVideoCodecImageDestruct(&image);

    ZelVideoCodecImage header;
    // A record without a frame must answer false to both calls, which means they test the frame
    // before reading through it.
    ZelVideoCodecImageConstructHeader(&header, 64, 32);
    EXPECT_FALSE(ZelVideoCodecImageIsFrameExclusive(&header));
    EXPECT_FALSE(ZelVideoCodecImageMakeWritable(&header));
}

TEST(VideoCodecImage, BindingAndCopyingPointersShareTheFramesPlanesWithoutOwningThem)
{
    ZelLedgerAllocator ledger;
    ZelVideoCodecImage owner;
    ASSERT_NE(ZelVideoCodecImageConstruct(&owner, 40, 20, 8, 4, 0, false, 0, ledger), nullptr);
    ZelVideoCodecImage view;
    // Begins at 0 x 0, so the size and pitches seen later can only come from the bound frame.
    ZelVideoCodecImageConstructHeader(&view, 0, 0);
    EXPECT_EQ(view.lumaPitch, 0u);
    ZelVideoCodecImageSetPtrsFromVideoFrame(&view, owner.frame);
    EXPECT_EQ(view.lumaOrigin, owner.lumaOrigin);
    EXPECT_EQ(view.uOrigin, owner.uOrigin);
    EXPECT_EQ(view.vOrigin, owner.vOrigin);
    EXPECT_EQ(view.width, 40u);
    EXPECT_EQ(view.height, 20u);
    EXPECT_EQ(view.lumaPitch, owner.lumaPitch);
    EXPECT_EQ(view.chromaPitch, owner.chromaPitch);
    // Binding stores no handle, so the view does not keep the frame alive. That is why the owner
    // is destructed after view and copy.
    EXPECT_EQ(view.frame, nullptr);

    ZelVideoCodecImage copy;
    // Built as 1 x 1 so that the copied width of 40 cannot be mistaken for its own.
    ZelVideoCodecImageConstructHeader(&copy, 1, 1);
    ZelVideoCodecImageCopyPlanePointers(&copy, &owner);
    EXPECT_EQ(copy.lumaOrigin, owner.lumaOrigin);
    EXPECT_EQ(copy.vOrigin, owner.vOrigin);
    EXPECT_EQ(copy.chromaPitch, owner.chromaPitch);
    EXPECT_EQ(copy.width, 40u);
    ZelVideoCodecImageDestruct(&view); // owns nothing: the ledger would see a double free
    ZelVideoCodecImageDestruct(&copy);
    EXPECT_EQ(copy.lumaOrigin, nullptr);
    ZelVideoCodecImageDestruct(&owner);

    ZelVideoCodecImage header;
    ZelVideoCodecImageConstructHeader(&header, 100, 40);
    // A header derives its pitches from the width alone: 100 and 100 / 2 = 50, with no margins and
    // no rounding by a frame.
    EXPECT_EQ(header.lumaPitch, 100u);
    EXPECT_EQ(header.chromaPitch, 50u);
    EXPECT_EQ(header.allocator, nullptr);
    EXPECT_EQ(header.shown, 1u);
    ZelVideoCodecImageDestruct(&header);
    EXPECT_EQ(header.width, 0u);
}

// GoogleTest runs suites whose names end in DeathTest ahead of the others, which is why this test
// has its own suite name.
TEST(VideoCodecImageDeathTest, BindingAFrameOfAnotherFormatStopsTheProcess)
{
    ZelLedgerAllocator ledger;
    ZelMediaFormat nv12;
    ZelMediaFormatConstructFromString(&nv12, "NV12");
    ZelVideoFrame frame;
    ASSERT_NE(ZelVideoFrameConstructWithFormat(&frame, &nv12, 8, 4, nullptr, 0, nullptr, ledger), nullptr);
    ZelVideoCodecImage image;
    ZelVideoCodecImageConstructHeader(&image, 8, 4);
    // The statement runs in a child process, so the test process goes on and still has to release
    // frame and format below. The expected text includes the function and file names given to the
    // assertion.
    EXPECT_DEATH(ZelVideoCodecImageSetPtrsFromVideoFrame(&image, &frame),
                 ZelAssertionRegex("ZelMediaFormatToFourCC(ZelVideoFrameGetFormat(src)) == ZEL_MEDIAFORMAT_I420",
                                   "ZelVideoCodecImageSetPtrsFromVideoFrame", "Video/CodecCommon/ZelVideoCodecImage"));
    ZelVideoFrameDestruct(&frame);
    ZelMediaFormatDestruct(&nv12);
}

// Odd sizes show how this path rounds: 9 x 5 luma has 4 x 2 chroma, while an 8-bit image of that
// size would have 5 x 3.
TEST(VideoCodecImage, SixteenBitImagesOwnTheirPlanesAndPadTheirChromaByOne)
{
    ZelLedgerAllocator ledger;
    ZelVideoCodecImage image;
    ASSERT_EQ(ZelVideoCodecImageConstructS16(&image, 9, 5, 2, 1, ledger), &image);
    // Pitches are exactly width plus margins, 9 + 4 = 13 and 4 + 2 = 6, because no frame widens
    // them.
    EXPECT_EQ(image.lumaPitch, 13u);
    EXPECT_EQ(image.chromaPitch, 6u);
    EXPECT_TRUE(image.ownsS16Planes);
    EXPECT_EQ(image.frame, nullptr);
    EXPECT_EQ(image.lumaOriginS16, image.lumaBufferS16 + 2 * 13 + 2);
    EXPECT_EQ(image.uOriginS16, image.uBufferS16 + 6 + 1);
    // Luma takes 13 * 9 = 117 elements and each chroma plane 6 * 4 = 24, together 165. An exact
    // match also shows that nothing besides the three planes was allocated.
    EXPECT_EQ(ledger.outstandingBytes(), (13u * 9 + 2u * 6 * 4) * sizeof(ZelInt16));

    // Chroma is 4 x 2; every element of the padded 6 x 4 area must be its nearest sample.
    for (ZelInt16 *o : {image.uOriginS16, image.vOriginS16}) {
        // Writes all 24 elements, from o - 7, the start of the buffer, to o + 16. No sample has
        // the value -1, so an unpadded element stands out.
        for (int i = -1; i < 4 * 6 - 1; ++i) o[i - 6] = -1;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) o[y * 6 + x] = ZelInt16(-300 + 10 * y + x);
    }
    ZelVideoCodecImagePadS16Chroma(&image);
    for (const ZelInt16 *o : {image.uOriginS16, image.vOriginS16})
        for (int y = -1; y <= 2; ++y)
            for (int x = -1; x <= 4; ++x) {
                const int cx = x < 0 ? 0 : (x > 3 ? 3 : x);
                const int cy = y < 0 ? 0 : (y > 1 ? 1 : y);
                EXPECT_EQ(o[y * 6 + x], -300 + 10 * cy + cx) << x << "," << y;
            }
    ZelVideoCodecImageDestruct(&image);
    // Destruction works out the sizes again from the record, and they must match what was
    // allocated for the count to return to 0.
    EXPECT_EQ(ledger.outstandingBytes(), 0u);
}

TEST(VideoCodecImage, FreeFlagsFollowTheChainToItsEnd)
{
    ZelVideoCodecImage images[3];
    for (auto &i : images) ZelVideoCodecImageConstructHeader(&i, 16, 16);
    // The header constructor leaves next null, so the last image ends the chain without being
    // linked to anything.
    images[0].next = &images[1];
    images[1].next = &images[2];
    ZelVideoCodecImageSetFreeFlagChained(&images[0], 1);
    for (const auto &i : images) EXPECT_EQ(i.isFree, 1u);
    // Starting in the middle must leave the first image's flag at 1, since the walk goes forward
    // only.
    ZelVideoCodecImageSetFreeFlagChained(&images[1], 0);
    EXPECT_EQ(images[0].isFree, 1u);
    EXPECT_EQ(images[1].isFree, 0u);
    EXPECT_EQ(images[2].isFree, 0u);
}

TEST(VideoCodecImage, EveryConstructorLeavesNothingBehindWhenAnAllocationIsRefused)
{
    // The callbacks must cope with both outcomes, as the constructor may succeed or return null
    // depending on which request is refused.
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelVideoCodecImage image;
        if (ZelVideoCodecImageConstruct(&image, 100, 50, 32, 16, 4, false, 0, ledger) != nullptr) {
            ZelVideoCodecImagePad(&image);
            ZelVideoCodecImageDestruct(&image);
        } else {
            // After a failure the record is zeroed and is not destructed here; the constructor
            // itself must have returned what it took.
            EXPECT_EQ(image.frame, nullptr);
        }
    });
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        // Creation takes memory for the record as well as for the picture. A null result goes
        // straight into Delete, which ignores it.
        ZelVideoCodecImageDelete(ZelVideoCodecImageCreate(640, 360, 32, 16, ledger));
    });
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelVideoCodecImage image;
        // If U or V is refused, the luma buffer already exists, so a null pointer here shows that
        // the partial set was released and cleared.
        if (ZelVideoCodecImageConstructS16(&image, 33, 17, 4, 2, ledger) != nullptr) ZelVideoCodecImageDestruct(&image);
        else EXPECT_EQ(image.lumaBufferS16, nullptr);
    });
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelVideoCodecImage image;
        if (ZelVideoCodecImageConstructEmpty(&image, 64, 48, ledger) != nullptr) {
            EXPECT_EQ(image.lumaPitch, 64u);
            EXPECT_EQ(image.chromaPitch, 32u);
            ZelVideoCodecImageDestruct(&image);
        }
    });
    ZelLedgerAllocator ledger;
    // A null record is turned down before anything is allocated.
    EXPECT_EQ(ZelVideoCodecImageConstructEmpty(nullptr, 1, 1, ledger), nullptr);
}

} // namespace
} // namespace codec_image_test
