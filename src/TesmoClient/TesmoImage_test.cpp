/*
 * Checks that a frame made from a built-in image borrows the image's pixels instead of copying
 * them, and that it gives back its own memory when it ends or cannot be made. A ledger allocator
 * counts the blocks outstanding, which separates the frame's memory from the library's.
 */
#include "TesmoClient/Internal/TesmoImage.h"

#include <gtest/gtest.h>

#include "common/ZelLedgerAllocator.h"

namespace {

const ZelVideoFrameImpl *Impl(const ZelVideoFrame *f) { return ZelVideoFrameGetImpl(f); }

TEST(TesmoImageTest, FramesLieOverTheImagesOwnPixelsAsOneRgbaPlane)
{
    const struct {
        const TesmoImage *image;
        ZelUint32 width, height;
    } cases[] = {{TesmoImageGetTile_(), 640, 360}, {TesmoImageGetLocalRenderer_(), 2, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        ASSERT_EQ(c.image->width, c.width);
        ASSERT_EQ(c.image->height, c.height);
        // Every pixel opaque: the image hides whatever lies below it.
        for (std::size_t i = 3; i < std::size_t{c.width} * c.height * 4; i += 4) ASSERT_EQ(c.image->pixels[i], 0xFF) << i;
        ZelLedgerAllocator ledger;
        ZelVideoFrame frame;
        ASSERT_NE(TesmoVideoFrameConstructFromImage(&frame, c.image, ledger), nullptr);
        const ZelVideoFrameImpl *f = Impl(&frame);
        ZelMediaFormat rgba;
        ZelMediaFormatConstructFromString(&rgba, "RGBA");
        EXPECT_TRUE(ZelMediaFormatEqual(&f->base.format, &rgba));
        EXPECT_EQ(f->width, c.width);
        EXPECT_EQ(f->height, c.height);
        // The same pointer, not equal bytes: this is what proves that nothing was copied.
        EXPECT_EQ(f->base.data, c.image->pixels);
        // Four bytes a pixel without padding: 640 * 4 * 360 = 921600 for the tile, 2 * 4 * 2 = 16
        // for the local renderer.
        EXPECT_EQ(f->base.size, c.width * 4 * c.height);
        // Without a release function the frame's end leaves the pixels alone.
        EXPECT_EQ(f->base.release, nullptr);
        EXPECT_EQ(f->base.allocator, ledger.get());
        ASSERT_EQ(f->numPlanes, 1u);
        EXPECT_EQ(f->planes[0].buffer, c.image->pixels);
        EXPECT_EQ(f->planes[0].pitch, c.width * 4);
        EXPECT_EQ(f->planes[0].pixelStride, 4u);
        EXPECT_EQ(f->planes[0].width, c.width);
        EXPECT_EQ(f->planes[0].height, c.height);
        // The frame does take memory of its own, so the zero after its end means something.
        EXPECT_GT(ledger.outstanding(), 0u);
        ZelVideoFrameDestruct(&frame);
        // The pixels are the library's: the frame's end gives back its own blocks only.
        EXPECT_EQ(ledger.outstanding(), 0u);
        // Reads the image once more after the frame has gone.
        EXPECT_EQ(c.image->pixels[3], 0xFF);
    }
    // The same image each time: nothing is rebuilt per call.
    EXPECT_EQ(TesmoImageGetTile_()->pixels, cases[0].image->pixels);
}

TEST(TesmoImageTest, AFrameThatCannotBeMadeLeavesNothingBehind)
{
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelVideoFrame frame;
        // A frame is destructed just when it was made; after a null result there is none to end.
        if (TesmoVideoFrameConstructFromImage(&frame, TesmoImageGetTile_(), ledger) != nullptr) ZelVideoFrameDestruct(&frame);
    });
}

} // namespace
