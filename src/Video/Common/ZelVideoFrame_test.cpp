// Video frames: the plane layout of every format, construction over new and caller memory with
// the buffer checks, sharing and making writable, crop, the layout tests, the deduction of
// interleaved chroma, and the properties; every constructor and setter gives back what it took
// when an allocation is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Video/Common/ZelVideoCommon.h"
#include "Video/Common/ZelVideoFrame.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

// The text is a four-character format name; a shorter name is padded with spaces to four, as "Y8
// " is in the layout cases.
ZelMediaFormat VideoFormat(const char *text)
{
    ZelMediaFormat f;
    ZelMediaFormatConstructFromString(&f, text);
    return f;
}

// The part of a ZelVideoPlane that the tables spell out; buffer and pixel stride are checked
// apart. The tables fill it by position, and the order differs from ZelVideoPlane, where the pixel
// stride stands between pitch and offset, so the fields must not be reordered. The offset is in
// bytes from the plane's buffer to its first visible sample.
struct PlaneWant {
    ZelUint32 size, width, height, pitch, offset;
};

class VideoFrameTest : public ::testing::Test {
protected:
    // Brought up once for the program: the log forgets its categories when it goes down.
    static void SetUpTestSuite() { ASSERT_TRUE(ZelVideoCommonInitialize()); }
};

// Counts the release callbacks of frames over caller memory.
struct Releases {
    int calls = 0;
    void *data = nullptr;
    // Static so that it can be passed as a plain callback; the Releases object itself travels as
    // the context. The data pointer is recorded so a test can tell that the frame hands back the
    // caller's pointer and not the pixel address.
    static void Release(void *data, ZelUint32, void *context)
    {
        auto *self = static_cast<Releases *>(context);
        ++self->calls;
        self->data = data;
    }
};

TEST_F(VideoFrameTest, EveryFormatIsLaidOutWithItsMargins)
{
    // One call of the layout function with the planes it must give. An empty plane list means
    // refusal, because the function then returns 0 planes and the test compares that count with
    // the list's size.
    struct Case {
        const char *format;
        ZelUint32 width, height, left, right, top, bottom;
        bool align;
        std::vector<PlaneWant> planes;
    };
    // In the unaligned 5 x 4 I420 case the luma has 2 + 4 + 2 = 8 rows of 11 bytes and starts at 2
    // * 11 + 3 = 25. Chroma halves rounding up: 5 columns become 3 and a margin of 3 becomes 2, so
    // its pitch is 7 and it starts at 1 * 7 + 2 = 9. Aligning turns 11 into 16 and 7 into 8 for
    // YU12, but leaves the NV21 pitch at 8 and the UYVY pitch at 6.
    const Case cases[] = {
        // 1 x 1 aligned: pitches 16 and 8.
        {"I420", 1, 1, 0, 0, 0, 0, true, {{16, 1, 1, 16, 0}, {8, 1, 1, 8, 0}, {8, 1, 1, 8, 0}}},
        // Odd width with margins: luma 3 + 5 + 3, chroma 2 + 3 + 2.
        {"I420", 5, 4, 3, 3, 2, 2, false, {{11 * 8, 5, 4, 11, 2 * 11 + 3}, {7 * 4, 3, 2, 7, 7 + 2}, {7 * 4, 3, 2, 7, 7 + 2}}},
        {"YU12", 5, 4, 3, 3, 2, 2, true, {{16 * 8, 5, 4, 16, 2 * 16 + 3}, {8 * 4, 3, 2, 8, 8 + 2}, {8 * 4, 3, 2, 8, 8 + 2}}},
        {"NV12", 640, 480, 0, 0, 0, 0, false, {{640 * 480, 640, 480, 640, 0}, {640 * 240, 320, 240, 640, 0}}},
        // The chroma plane keeps the full top and bottom margins.
        {"NV21", 5, 5, 1, 2, 2, 1, true, {{8 * 8, 5, 5, 8, 2 * 8 + 1}, {8 * 6, 3, 3, 8, 2 * 8 + 1}}},
        {"YUY2", 4, 2, 1, 1, 1, 0, false, {{12 * 3, 4, 2, 12, 2 * (1 + 6)}}},
        {"UYVY", 3, 3, 0, 0, 0, 0, true, {{6 * 3, 3, 3, 6, 0}}},
        {"24BG", 2, 2, 0, 1, 0, 0, false, {{9 * 2, 2, 2, 9, 0}}},
        {"BGRA", 3, 2, 1, 0, 0, 1, false, {{16 * 3, 3, 2, 16, 4}}},
        // One byte a pixel, and three lines for every pair of rows.
        {"BYR1", 4, 4, 0, 0, 0, 0, false, {{16, 4, 4, 4, 0}}},
        {"M420", 4, 3, 0, 0, 0, 0, false, {{4 * 6, 4, 3, 4, 0}}},
        {"M420", 4, 2, 1, 1, 2, 0, false, {{6 * 6, 4, 2, 6, 6 * 3 + 1}}},
        // Refusals: compressed with a margin, formats without a layout, an odd M420 top.
        {"MJPG", 4, 4, 1, 0, 0, 0, false, {}},
        {"Y8  ", 4, 4, 0, 0, 0, 0, false, {}},
        {"NULL", 4, 4, 0, 0, 0, 0, false, {}},
        {"M420", 4, 2, 0, 0, 1, 0, false, {}},
        // More than 2^31 bytes is refused instead of wrapping.
        {"BGRA", 65536, 8193, 0, 0, 0, 0, false, {}},
        {"I420", 0xFFFFFFFFu, 2, 0, 0, 0, 0, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        const ZelMediaFormat format = VideoFormat(c.format);
        ZelVideoPlane planes[4] = {};
        // A null buffer of size 0 asks for the geometry alone, so sizes, pitches and offsets can
        // be checked for pictures far larger than the test could allocate.
        const ZelUint32 n = ZelVideoPlaneConstructArrayFromFormatWithMargins(
            4, planes, &format, nullptr, 0, c.width, c.height, c.left, c.right, c.top, c.bottom, c.align);
        ASSERT_EQ(n, c.planes.size());
        for (ZelUint32 i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(planes[i].buffer, nullptr);
            EXPECT_EQ(planes[i].size, c.planes[i].size);
            EXPECT_EQ(planes[i].width, c.planes[i].width);
            EXPECT_EQ(planes[i].height, c.planes[i].height);
            EXPECT_EQ(planes[i].pitch, c.planes[i].pitch);
            EXPECT_EQ(planes[i].offset, c.planes[i].offset);
            EXPECT_EQ(planes[i].pixelStride, 1u);
        }
        // Too few plane slots give nothing.
        if (n > 1) {
            // A slot count one below the need must return 0 and not the planes that would fit, so
            // a caller can't take a luma plane alone for a whole picture.
            EXPECT_EQ(ZelVideoPlaneConstructArrayFromFormatWithMargins(n - 1, planes, &format, nullptr, 0, c.width,
                                                                       c.height, c.left, c.right, c.top, c.bottom,
                                                                       c.align),
                      0u);
        }
    }
    // Compressed data is one plane over the whole buffer.
    std::uint8_t jpeg[100];
    const ZelMediaFormat mjpg = VideoFormat("JPEG");
    ZelVideoPlane p[4];
    // The plane's size comes from the 100 bytes passed in, not from 64 x 48. The pitch is 0
    // because compressed data has no rows to step through, so code that walks rows by pitch can't
    // be used on such a plane.
    ASSERT_EQ(ZelVideoPlaneConstructArrayFromFormatWithMargins(4, p, &mjpg, jpeg, sizeof jpeg, 64, 48, 0, 0, 0, 0, true), 1u);
    EXPECT_EQ(p[0].buffer, jpeg);
    EXPECT_EQ(p[0].size, 100u);
    EXPECT_EQ(p[0].pitch, 0u);
    EXPECT_EQ(p[0].width, 64u);
}

TEST_F(VideoFrameTest, CameraBufferOfWrongSizeIsRefusedWhenShortAndKeptWhenLong)
{
    struct Case {
        const char *format;
        ZelUint32 width, height;
        std::size_t exact;
    };
    // The exact sizes for 6 x 4: luma takes 24 bytes, I420 adds two 3 x 2 chroma planes of 6 bytes
    // each, and NV21 and M420 carry the same 12 chroma bytes interleaved, 36 in all. BYR1 has one
    // byte a pixel and no chroma, so 24.
    const Case cases[] = {{"I420", 6, 4, 24 + 6 + 6}, {"NV21", 6, 4, 24 + 12}, {"M420", 6, 4, 36}, {"BYR1", 6, 4, 24}};
    for (const Case &c : cases) {
        // Each format is tried one byte short and one byte long, for I420 with 35 and 37 bytes. A
        // short buffer would let reads run past its end and is refused; a long one still holds the
        // whole picture and is only warned about.
        for (int delta : {-1, 1}) {
            SCOPED_TRACE(std::string(c.format) + (delta < 0 ? " short" : " long"));
            ZelLogCapture log("warning@ZelVideoCommon");
            ZelLedgerAllocator ledger;
            // One byte more than the exact size is really allocated, so the size claimed in the
            // long case is backed by memory.
            std::vector<std::uint8_t> pixels(c.exact + 1);
            const std::size_t size = c.exact + delta;
            Releases releases;
            int owner = 0;
            const ZelMediaFormat format = VideoFormat(c.format);
            ZelVideoFrame frame;
            // The owner pointer is deliberately not the pixel pointer: the frame must keep the
            // first as its data, for the release callback, and use the second for its planes.
            ZelVideoFrame *made = ZelVideoFrameConstructFromBufferWithFormat(
                &frame, &format, &owner, 1, &releases, Releases::Release, c.width, c.height, pixels.data(), size,
                nullptr, ledger);
            // One message for each wrong size, no more: a refused frame must not be reported again
            // at a later step of the construction.
            ASSERT_EQ(log.records.size(), 1u);
            const std::string text = std::string("Video frame buffer too ") + (delta < 0 ? "small" : "large") + ": 6 x 4 " +
                                     c.format + " frame is " + std::to_string(size) + " bytes, expected " +
                                     std::to_string(c.exact);
            EXPECT_EQ(log.records[0].message, text);
            EXPECT_EQ(log.records[0].level, ZelUint(delta < 0 ? ZEL_LOGLEVEL_ERROR : ZEL_LOGLEVEL_WARNING));
            if (delta < 0) {
                EXPECT_EQ(made, nullptr);
                EXPECT_EQ(ledger.outstanding(), 0u);
            } else {
                ASSERT_NE(made, nullptr);
                const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(&frame);
                EXPECT_EQ(impl->planes[0].buffer, pixels.data());
                EXPECT_EQ(impl->base.data, &owner);
                ZelVideoFrameDestruct(&frame);
                EXPECT_EQ(releases.calls, 1);
                EXPECT_EQ(releases.data, &owner);
            }
            // When construction fails the callback must not run, since the caller still owns the
            // memory and would otherwise release it twice. When it succeeds, the frame's end runs
            // it exactly once.
            EXPECT_EQ(releases.calls, delta < 0 ? 0 : 1);
        }
    }
}

TEST_F(VideoFrameTest, NewFramesHaveAlignedI420PlanesAndCopiedPixels)
{
    ZelLedgerAllocator ledger;
    // A 1 x 1 "I420" gets pitches 16 and 8 and 64 bytes of slack.
    const ZelMediaFormat i420 = VideoFormat("I420");
    const std::uint8_t one[3] = {10, 20, 30};
    ZelVideoFrame frame;
    // The three input bytes are the whole tightly packed picture, one sample for each plane.
    // Copying has to spread them to planes of pitch 16, 8 and 8, so each is looked up through its
    // plane's own buffer and offset.
    ASSERT_NE(ZelVideoFrameConstructWithFormat(&frame, &i420, 1, 1, one, 3, nullptr, ledger), nullptr);
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(&frame);
    EXPECT_EQ(impl->base.size, 16u + 8 + 8 + 64);
    EXPECT_EQ(impl->numPlanes, 3u);
    const ZelUint32 pitches[3] = {16, 8, 8};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(impl->planes[i].pitch, pitches[i]);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(impl->planes[i].buffer) % 16, 0u);
        EXPECT_EQ(impl->planes[i].buffer[impl->planes[i].offset], one[i]);
    }
    ZelVideoFrameDestruct(&frame);

    // Re-pitch: luma pitch 20 and chroma pitch 12 become 32 and 16, wider than twice the chroma.
    std::vector<std::uint8_t> y(20 * 4), u(12 * 2), v(12 * 2);
    // The three planes get separate value ranges, 0 to 79, 100 to 123 and 200 to 223, so a row
    // copied from the wrong plane can't compare equal by chance.
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = std::uint8_t(i);
    for (std::size_t i = 0; i < u.size(); ++i) u[i] = std::uint8_t(100 + i), v[i] = std::uint8_t(200 + i);
    // Fields in order: buffer, size, width, height, pitch, pixel stride, offset. Luma and U start
    // one byte into their rows and V at the row's start, so the copy must treat each plane's
    // offset by itself.
    const ZelVideoPlane given[3] = {{y.data(), 80, 18, 4, 20, 1, 1},
                                    {u.data(), 24, 11, 2, 12, 1, 1},
                                    {v.data(), 24, 11, 2, 12, 1, 0}};
    ASSERT_NE(ZelVideoFrameConstruct(&frame, &i420, 18, 4, given, 3, nullptr, ledger), nullptr);
    impl = ZelVideoFrameGetImpl(&frame);
    // The pitch grows to the next aligned value and the size follows it, 32 * 4 for luma. The
    // offsets 1, 1 and 0 stay as given, since they lie within the first row and a wider pitch
    // doesn't move them.
    const PlaneWant want[3] = {{32 * 4, 18, 4, 32, 1}, {16 * 2, 11, 2, 16, 1}, {16 * 2, 11, 2, 16, 0}};
    const std::vector<std::uint8_t> *src[3] = {&y, &u, &v};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const ZelVideoPlane &p = impl->planes[i];
        EXPECT_EQ(p.size, want[i].size);
        EXPECT_EQ(p.pitch, want[i].pitch);
        EXPECT_EQ(p.offset, want[i].offset);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p.buffer) % 16, 0u);
        // Every row from its first visible sample to the end of the source row is copied.
        for (ZelUint32 row = 0; row < given[i].height; ++row) {
            // The bytes left in a source row after its offset: 20 - 1 = 19 for luma, 12 - 1 = 11
            // for U and 12 - 0 = 12 for V. For luma that is one byte more than the 18 visible
            // samples, so the right margin must have been copied too. Going on for a full pitch
            // would read into the next row, and past the source's end on the last one.
            const ZelUint32 bytes = given[i].pitch - given[i].offset % given[i].pitch;
            EXPECT_EQ(std::memcmp(p.buffer + p.offset + row * p.pitch, src[i]->data() + given[i].offset + row * given[i].pitch,
                                  bytes),
                      0);
        }
    }
    ZelVideoFrameDestruct(&frame);

    // The empty frame.
    ASSERT_NE(ZelVideoFrameConstructDefault(&frame, ledger), nullptr);
    impl = ZelVideoFrameGetImpl(&frame);
    const ZelMediaFormat null = VideoFormat("NULL");
    EXPECT_TRUE(ZelMediaFormatEqual(&impl->base.format, &null));
    EXPECT_EQ(impl->base.size, 0u);
    EXPECT_EQ(impl->base.data, nullptr);
    EXPECT_EQ(impl->numPlanes, 0u);
    EXPECT_EQ(impl->width, 0u);
    ZelVideoFrameDestruct(&frame);
    // Checked once after all three frames are gone, so it covers the aligned, the re-pitched and
    // the empty frame together.
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST_F(VideoFrameTest, ConstructorsGiveBackEverythingWhenAnAllocationIsRefused)
{
    const ZelMediaFormat nv12 = VideoFormat("NV12");
    // 48 bytes fit an 8 x 4 picture in both formats used here: 32 of luma and 16 of chroma,
    // interleaved for NV12 and in two planes of 8 for I420.
    std::vector<std::uint8_t> pixels(8 * 6);
    for (const char *name : {"NV12", "I420"}) {
        SCOPED_TRACE(name);
        const ZelMediaFormat format = VideoFormat(name);
        // The refusal may hit any allocation in the body, so each step has to accept both outcomes
        // and end only the frames that were really constructed.
        ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
            ZelProperties props;
            // The properties use an allocator of their own, so the refusals fall on the frame's
            // work and never on the preparation of its input.
            ZelPropertiesConstruct(&props, ZelLogCapture::Heap());
            ZelPropertiesSetUintCStr(&props, "rotation", 90, true);
            ZelVideoFrame frame;
            if (ZelVideoFrameConstructWithFormat(&frame, &format, 8, 4, pixels.data(), 48, &props, ledger) != nullptr) {
                EXPECT_EQ(ZelVideoFrameGetRotation(&frame), 90u);
                // A second holder, then a frame of one's own.
                ZelVideoFrame other;
                ZelVideoFrameConstructCopy(&other, &frame);
                // This may fail here. Then both handles still share one frame and the two
                // destructs below remain correct, so only success has something to check.
                if (ZelVideoFrameMakeWritable(&frame)) {
                    EXPECT_NE(ZelVideoFrameGetImpl(&frame), ZelVideoFrameGetImpl(&other));
                }
                ZelVideoFrameDestruct(&other);
                ZelVideoFrameDestruct(&frame);
            }
            ZelPropertiesDestruct(&props);
        });
    }
    // Frames over caller memory have a second duty when refused: the release callback must not
    // run, because the memory was never taken over. On success it runs once, when the only handle
    // goes.
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        Releases releases;
        ZelVideoFrame frame;
        if (ZelVideoFrameConstructFromBufferWithFormat(&frame, &nv12, pixels.data(), 48, &releases, Releases::Release,
                                                       8, 4, pixels.data(), 48, nullptr, ledger) != nullptr) {
            ZelVideoFrameDestruct(&frame);
            EXPECT_EQ(releases.calls, 1);
        } else {
            EXPECT_EQ(releases.calls, 0);
        }
    });
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelVideoFrame frame;
        if (ZelVideoFrameConstructDefault(&frame, ledger) != nullptr) ZelVideoFrameDestruct(&frame);
    });
}

TEST_F(VideoFrameTest, MakeWritableGivesASharedFrameItsOwnCopyOfTheGeometry)
{
    ZelLedgerAllocator ledger;
    const ZelMediaFormat i420 = VideoFormat("I420");
    // 64 bytes of luma and twice 16 of chroma, all set to 7, so that a later write through one
    // copy shows up if the buffers are still shared.
    std::vector<std::uint8_t> pixels(16 * 4 + 8 * 2 * 2, 7);
    ZelVideoFrame frame;
    ASSERT_NE(ZelVideoFrameConstructWithFormat(&frame, &i420, 16, 4, pixels.data(), pixels.size(), nullptr, ledger),
              nullptr);
    ASSERT_TRUE(ZelVideoFrameSetRotation(&frame, 270));
    // Alone: nothing changes.
    const ZelVideoFrameImpl *first = ZelVideoFrameGetImpl(&frame);
    EXPECT_TRUE(ZelVideoFrameMakeWritable(&frame));
    EXPECT_EQ(ZelVideoFrameGetImpl(&frame), first);

    ZelVideoFrame other;
    ZelVideoFrameConstructCopy(&other, &frame);
    // Refused: the handle is unchanged and nothing is kept.
    const std::size_t before = ledger.outstanding();
    // Making a shared frame writable needs new memory. When that is refused, the handle must still
    // point to the shared frame with the ledger's count as before, so the caller can go on reading
    // from it.
    ledger.refuseAll();
    EXPECT_FALSE(ZelVideoFrameMakeWritable(&frame));
    EXPECT_EQ(ZelVideoFrameGetImpl(&frame), first);
    EXPECT_EQ(ledger.outstanding(), before);
    ledger.refuseNone();

    ASSERT_TRUE(ZelVideoFrameMakeWritable(&frame));
    const ZelVideoFrameImpl *mine = ZelVideoFrameGetImpl(&frame);
    ASSERT_NE(mine, first);
    EXPECT_EQ(ZelVideoFrameGetImpl(&other), first);
    // A count of 1 shows that the first handle gave up its share when it moved to the copy. Were
    // the share kept, the old frame would never be freed and the ledger would not be empty at the
    // end.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&other.base.sp), 1);
    EXPECT_EQ(mine->width, first->width);
    EXPECT_EQ(mine->numPlanes, 3u);
    // The copy keeps pitch, size and offset, not just the visible picture, so positions worked out
    // for the old frame are valid in the new one; only the buffers differ.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(mine->planes[i].pitch, first->planes[i].pitch);
        EXPECT_EQ(mine->planes[i].size, first->planes[i].size);
        EXPECT_EQ(mine->planes[i].offset, first->planes[i].offset);
        EXPECT_NE(mine->planes[i].buffer, first->planes[i].buffer);
    }
    EXPECT_EQ(ZelVideoFrameGetRotation(&frame), 270u);
    // Clears the whole luma plane of the copy, then reads the first frame, which must still hold
    // 7. Different buffer addresses alone would not rule out overlapping memory.
    std::memset(mine->planes[0].buffer, 0, mine->planes[0].size);
    EXPECT_EQ(first->planes[0].buffer[0], 7);
    ZelVideoFrameDestruct(&other);
    ZelVideoFrameDestruct(&frame);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST_F(VideoFrameTest, CropMovesOriginsOnlyWhenEveryPlaneHasRoom)
{
    struct Case {
        const char *format;
        ZelUint32 width, height, x, y;
        bool ok;
        std::vector<PlaneWant> planes; // after the crop of a 16 x 8 frame
    };
    // The origin is rounded down to whole chroma samples for I420 and NV12. For I420, x 3 and y 5
    // give chroma 3 / 2 = 1 and 5 / 2 = 2, so luma moves by 2 and 4 to offset 4 * 16 + 2 = 66 and
    // chroma to 2 * 8 + 1 = 17. YUY2 keeps x 3, which is 6 bytes into row 1. A 16 wide crop at x 2
    // is refused, since 2 + 16 exceeds 16.
    const Case cases[] = {
        // Luma by 2 columns and 4 rows, chroma by 1 and 2.
        {"I420", 8, 2, 3, 5, true, {{128, 8, 2, 16, 4 * 16 + 2}, {32, 4, 1, 8, 2 * 8 + 1}, {32, 4, 1, 8, 2 * 8 + 1}}},
        {"NV12", 7, 3, 3, 3, true, {{128, 7, 3, 16, 2 * 16 + 2}, {64, 4, 2, 16, 16 + 2}}},
        {"YUY2", 5, 2, 3, 1, true, {{256, 5, 2, 32, 32 + 6}}},
        {"I420", 16, 8, 2, 0, false, {}},
        {"BGRA", 1, 1, 16, 0, true, {{512, 1, 1, 64, 64}}},
        {"BGRA", 2, 1, 15, 7, false, {}},
        {"MJPG", 1, 1, 0, 0, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.x) + "," + std::to_string(c.y));
        ZelLedgerAllocator ledger;
        const ZelMediaFormat format = VideoFormat(c.format);
        ZelVideoFrame frame;
        std::vector<std::uint8_t> jpeg(10);
        // MJPG is the one format in the table that begins with M, and it gets its 10 bytes of
        // data. The others are built without pixels, since only their geometry is looked at.
        ASSERT_NE(ZelVideoFrameConstructWithFormat(&frame, &format, 16, 8, c.format[0] == 'M' ? jpeg.data() : nullptr,
                                                   jpeg.size(), nullptr, ledger),
                  nullptr);
        ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(&frame);
        const ZelVideoFrameImpl before = *impl;
        EXPECT_EQ(ZelVideoFrameCrop(&frame, c.width, c.height, c.x, c.y), c.ok);
        if (!c.ok) {
            // The whole record is compared, so a crop that is refused because of one plane can't
            // have moved another plane or changed the frame's width and height first.
            EXPECT_EQ(std::memcmp(&before, impl, sizeof before), 0);
        } else {
            EXPECT_EQ(impl->width, c.width);
            EXPECT_EQ(impl->height, c.height);
            for (std::size_t i = 0; i < c.planes.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(impl->planes[i].offset, c.planes[i].offset);
                EXPECT_EQ(impl->planes[i].width, c.planes[i].width);
                EXPECT_EQ(impl->planes[i].height, c.planes[i].height);
                // The size stays that of the uncropped plane, 128 for I420 luma, as a crop moves
                // the origin and narrows the picture but leaves the memory as it is.
                EXPECT_EQ(impl->planes[i].size, c.planes[i].size);
            }
        }
        ZelVideoFrameDestruct(&frame);
    }
}

TEST_F(VideoFrameTest, RoomAndMarginTestsReadThePlanes)
{
    ZelLedgerAllocator ledger;
    const ZelMediaFormat i420 = VideoFormat("I420");
    ZelVideoPlane planes[4];
    // The planes this gives: luma has pitch 4 + 10 + 2 = 16 and 2 + 6 + 2 = 10 rows, chroma has
    // pitch 2 + 5 + 1 = 8 and 1 + 3 + 1 = 5 rows. The checks below all follow from these numbers.
    ASSERT_EQ(ZelVideoPlaneConstructArrayFromFormatWithMargins(4, planes, &i420, nullptr, 0, 10, 6, 4, 2, 2, 2, true), 3u);
    ZelVideoFrame frame;
    ASSERT_NE(ZelVideoFrameConstruct(&frame, &i420, 10, 6, planes, 3, nullptr, ledger), nullptr);
    // Chroma margins count in chroma samples, not halved: the layout's own margins (4, 2, 2, 2)
    // leave the chroma planes only (2, 1, 1, 1).
    EXPECT_FALSE(ZelVideoFrameHasMargins_(&frame, 10, 6, 4, 2, 2, 2));
    EXPECT_TRUE(ZelVideoFrameHasMargins_(&frame, 10, 6, 2, 1, 1, 1));
    EXPECT_TRUE(ZelVideoFrameHasMargins_(&frame, 10, 6, 0, 0, 0, 0));
    // A left margin of 3 fits luma, which has 4, but not chroma, which has 2. In the next check a
    // bottom margin of 2 fails the same way against the single spare chroma row.
    EXPECT_FALSE(ZelVideoFrameHasMargins_(&frame, 10, 6, 3, 1, 1, 1));
    EXPECT_FALSE(ZelVideoFrameHasMargins_(&frame, 10, 6, 2, 1, 1, 2));
    // Twelve columns would fit from the origin, as the next check shows, so it is the size that
    // fails here: the frame is 10 wide.
    EXPECT_FALSE(ZelVideoFrameHasMargins_(&frame, 12, 6, 0, 0, 0, 0));
    // Luma: 16 - 4 = 12 columns and 10 - 2 = 8 rows of room; chroma: 8 - 2 = 6 and 5 - 1 = 4.
    EXPECT_TRUE(ZelVideoFrameCanHold(&frame, 12, 8));
    EXPECT_FALSE(ZelVideoFrameCanHold(&frame, 13, 8));
    EXPECT_FALSE(ZelVideoFrameCanHold(&frame, 12, 9));
    ZelVideoFrameDestruct(&frame);

    const ZelMediaFormat jpeg = VideoFormat("JPEG");
    std::uint8_t bytes[8] = {};
    ASSERT_NE(ZelVideoFrameConstructWithFormat(&frame, &jpeg, 2, 2, bytes, 8, nullptr, ledger), nullptr);
    // Even a picture smaller than the frame's 2 x 2 is refused, because compressed data offers no
    // rows to write pixels into.
    EXPECT_FALSE(ZelVideoFrameCanHold(&frame, 1, 1));
    EXPECT_EQ(std::memcmp(ZelVideoFrameGetImpl(&frame)->planes[0].buffer, bytes, 8), 0);
    ZelVideoFrameDestruct(&frame);
}

TEST_F(VideoFrameTest, InterleavedCameraChromaIsDeducedAsNv12OrNv21)
{
    std::uint8_t memory[64] = {};
    std::uint8_t *const y = memory, *const chroma = memory + 32;
    struct Case {
        const char *name;
        ZelVideoPlane u, v;
        const char *format; // nullptr: the deduction fails
        ZelVideoPlane want;
    };
    // U and V samples lie two bytes apart. If V starts one byte after U the pair reads as NV12, if
    // U starts one byte after V as NV21, whether the step is in the offset or in the buffer
    // pointer. The merged plane begins at the lower address, and its size is that of the plane
    // starting first plus one byte for the other's last sample: 15 + 1 = 16 or 16 + 1 = 17. Planes
    // 8 bytes apart or with pitches 4 and 6 can't be merged.
    const Case cases[] = {
        {"V after U", {chroma, 15, 2, 2, 4, 2, 0}, {chroma, 16, 2, 2, 4, 2, 1}, "NV12", {chroma, 16, 2, 2, 4, 1, 0}},
        {"U after V, offset", {chroma, 15, 2, 2, 4, 2, 1}, {chroma, 16, 2, 2, 4, 2, 0}, "NV21", {chroma, 17, 2, 2, 4, 1, 0}},
        {"U after V, buffer", {chroma + 1, 15, 2, 2, 4, 2, 0}, {chroma, 16, 2, 2, 4, 2, 0}, "NV21", {chroma, 17, 2, 2, 4, 1, 0}},
        {"unrelated", {chroma, 8, 2, 2, 4, 2, 0}, {chroma + 8, 8, 2, 2, 4, 2, 0}, nullptr, {}},
        {"unequal pitch", {chroma, 15, 2, 2, 4, 2, 0}, {chroma + 1, 16, 2, 2, 6, 2, 0}, nullptr, {}},
    };
    const ZelMediaFormat i420 = VideoFormat("I420");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLedgerAllocator ledger;
        const ZelVideoPlane planes[3] = {{y, 16, 4, 4, 4, 1, 0}, c.u, c.v};
        ZelVideoFrame frame;
        // Built over the caller's memory so that the planes stay exactly where the case puts them;
        // the deduction depends on their addresses. The memory is a local array, so no release
        // callback is given.
        ASSERT_NE(ZelVideoFrameConstructFromBuffer(&frame, &i420, memory, 64, nullptr, nullptr, 4, 4, planes, 3, nullptr,
                                                   ledger),
                  nullptr);
        ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(&frame);
        EXPECT_EQ(ZelVideoFrameDeduceInterleavedFormat(&frame), c.format != nullptr);
        if (c.format != nullptr) {
            const ZelMediaFormat want = VideoFormat(c.format);
            EXPECT_TRUE(ZelMediaFormatEqual(&impl->base.format, &want));
            EXPECT_EQ(impl->numPlanes, 2u);
            // Buffer and offset are compared as a sum, since only the address of the first chroma
            // sample matters and not how it is split between the two.
            EXPECT_EQ(impl->planes[1].buffer + impl->planes[1].offset, c.want.buffer + c.want.offset);
            EXPECT_EQ(impl->planes[1].size, c.want.size);
            EXPECT_EQ(impl->planes[1].pixelStride, 1u);
            EXPECT_EQ(impl->planes[2].buffer, nullptr);
        } else {
            // A failed deduction must leave a usable I420 frame with its three planes, so that the
            // caller can still read the chroma through its strides.
            EXPECT_TRUE(ZelMediaFormatEqual(&impl->base.format, &i420));
            EXPECT_EQ(impl->numPlanes, 3u);
        }
        // Unit strides everywhere: nothing to deduce.
        if (c.format != nullptr) {
            EXPECT_TRUE(ZelVideoFrameDeduceInterleavedFormat(&frame));
        }
        ZelVideoFrameDestruct(&frame);
    }
}

TEST_F(VideoFrameTest, PropertiesHaveDefaultsAndMultiValueSettersSetAllOrNone)
{
    ZelLedgerAllocator ledger;
    ZelVideoFrame frame;
    ASSERT_NE(ZelVideoFrameConstructDefault(&frame, ledger), nullptr);
    // Both start at 9 so that a failed read which wrote a default of 0 would be noticed.
    ZelSizeT pw = 9, ph = 9;
    EXPECT_FALSE(ZelVideoFrameGetPixelSize(&frame, &pw, &ph));
    EXPECT_EQ(pw, 9u);
    EXPECT_EQ(ZelVideoFrameGetRotation(&frame), 0u);
    EXPECT_EQ(ZelVideoFrameGetRotationRelativeToApp(&frame), 0u);
    EXPECT_EQ(ZelVideoFrameGetQuality(&frame), 0);
    EXPECT_FALSE(ZelVideoFrameGetInterpolated(&frame));
    // A value of another type reads as the default.
    ASSERT_TRUE(ZelPropertiesSetIntCStr(&ZelVideoFrameGetImpl(&frame)->base.properties, "rotation", 90, true));
    EXPECT_EQ(ZelVideoFrameGetRotation(&frame), 0u);

    // This also replaces the signed rotation stored just above with an unsigned one, which is why
    // 180 can be read back afterwards.
    ASSERT_TRUE(ZelVideoFrameSetProperties(&frame, 4, 3, 180, true, -5, true));
    EXPECT_TRUE(ZelVideoFrameGetPixelSize(&frame, &pw, &ph));
    EXPECT_EQ(pw, 4u);
    EXPECT_EQ(ph, 3u);
    EXPECT_EQ(ZelVideoFrameGetRotation(&frame), 180u);
    EXPECT_EQ(ZelVideoFrameGetQuality(&frame), -5);
    EXPECT_TRUE(ZelVideoFrameGetInterpolated(&frame));
    ASSERT_TRUE(ZelVideoFrameSetRotationRelativeToApp(&frame, 90));
    EXPECT_EQ(ZelVideoFrameGetRotationRelativeToApp(&frame), 90u);

    // Layer 2 on a frame without "layers": three sets, the first two empty.
    ASSERT_TRUE(ZelVideoFrameSetLayerProperties(&frame, 2, 320, 180, true, 15.0, 30));
    ASSERT_TRUE(ZelVideoFrameSetLayerConcealed(&frame, 0, true));
    ZelProperties *set = &ZelVideoFrameGetImpl(&frame)->base.properties;
    ZelVector_ZelPropertyValue *layers = ZelPropertyValueGetVector(ZelPropertiesGetPropertyCStr(set, "layers"));
    ASSERT_NE(layers, nullptr);
    ASSERT_EQ(ZelVector_ZelPropertyValueSize(layers), 3u);
    ZelVector_ZelString names;
    ZelVector_ZelStringConstruct(&names, ZelLogCapture::Heap());
    // Layer 1 exists only to fill the gap up to index 2 and must hold no names. Layer 0 was such
    // an empty set too, until marking it concealed gave it its one name.
    ASSERT_TRUE(ZelPropertiesGetNames(ZelPropertyValueGetProperties(ZelVector_ZelPropertyValueAt(layers, 1)), &names));
    EXPECT_EQ(ZelVector_ZelStringSize(&names), 0u);
    ASSERT_TRUE(ZelPropertiesGetNames(ZelPropertyValueGetProperties(ZelVector_ZelPropertyValueAt(layers, 0)), &names));
    EXPECT_EQ(ZelVector_ZelStringSize(&names), 1u);
    ZelVector_ZelStringDestruct(&names);
    ZelProperties *layer2 = ZelPropertyValueGetProperties(ZelVector_ZelPropertyValueAt(layers, 2));
    EXPECT_EQ(*ZelPropertiesGetSizeTCStr(layer2, "width"), 320u);
    EXPECT_EQ(*ZelPropertiesGetFloat64CStr(layer2, "fps"), 15.0);
    EXPECT_EQ(*ZelPropertiesGetUintCStr(layer2, "qp"), 30u);
    ZelVideoFrameDestruct(&frame);

    // Under each refusal: every name of the call or none of them.
    struct Setter {
        // One setter that stores several values, with the names it must leave behind. A failure
        // halfway must not leave some of them, as a reader would then combine new values with
        // missing ones.
        const char *name;
        std::function<bool(const ZelVideoFrame *)> set;
        std::vector<const char *> names;
    };
    const Setter setters[] = {
        {"properties", [](const ZelVideoFrame *f) { return ZelVideoFrameSetProperties(f, 1, 1, 90, false, 3, false); },
         {"pixelWidth", "pixelHeight", "rotation", "mirrored", "quality", "interpolated"}},
        {"generation", [](const ZelVideoFrame *f) { return ZelVideoFrameSetGeneration(f, 1, 2, 3); },
         {"generationRound", "generationRank", "generationSize"}},
        {"layer info", [](const ZelVideoFrame *f) { return ZelVideoFrameSetLayerInfo(f, 1, 2, 0); },
         {"activeSpatialLayers", "maxSpatialLayers", "temporalLayer"}},
        {"layer", [](const ZelVideoFrame *f) { return ZelVideoFrameSetLayerProperties(f, 1, 2, 3, false, 1.5, 4); },
         {"width", "height", "precice", "fps", "qp"}},
    };
    for (const Setter &s : setters) {
        SCOPED_TRACE(s.name);
        ZelForEachRefusal([&](ZelLedgerAllocator &refusing) {
            ZelVideoFrame f;
            if (ZelVideoFrameConstructDefault(&f, refusing) == nullptr) return;
            ZelProperties *props = &ZelVideoFrameGetImpl(&f)->base.properties;
            const bool ok = s.set(&f);
            refusing.refuseNone(); // the look-ups below make names of their own
            // The layer setter's names live in the set of layer 1.
            if (std::string(s.name) == "layer") {
                ZelPropertyValue *layers = ZelPropertiesGetPropertyCStr(props, "layers");
                ZelVector_ZelPropertyValue *v = layers != nullptr ? ZelPropertyValueGetVector(layers) : nullptr;
                props = v != nullptr && ZelVector_ZelPropertyValueSize(v) > 1
                            ? ZelPropertyValueGetProperties(ZelVector_ZelPropertyValueAt(v, 1))
                            : nullptr;
                EXPECT_TRUE(props != nullptr || !ok);
            }
            std::size_t present = 0;
            for (const char *name : s.names) present += props != nullptr && ZelPropertiesGetPropertyCStr(props, name) != nullptr;
            // Either the full number or 0, so 6 or 0 for "properties". Values set to false, such
            // as "mirrored" there, count as well: they must be stored and not left out.
            EXPECT_EQ(present, ok ? s.names.size() : 0u);
            ZelVideoFrameDestruct(&f);
        });
    }
}

// A frame of another media type reaching the geometry is a broken invariant.
TEST_F(VideoFrameTest, GeometryOfANonVideoFrameStopsTheProcess)
{
    const ZelMediaFormat pcm = VideoFormat("in16");
    ZelMediaFrame audio;
    ASSERT_NE(ZelMediaFrameConstruct(&audio, nullptr, 0, &pcm, ZEL_MEDIATYPE_Audio, nullptr, ZelLogCapture::Heap()), nullptr);
    // This copies the handle without raising the use count, so this frame is never destructed; the
    // audio handle alone gives the frame back.
    ZelVideoFrame frame{audio};
    // The call runs in a child process that is expected to end, so this process goes on with the
    // audio frame intact.
    EXPECT_DEATH(ZelVideoFrameCanHold(&frame, 1, 1),
                 ZelAssertionRegex("ZelMediaFrameGetType(&f->base) == ZEL_MEDIATYPE_Video", "ZelVideoFrameGetImpl",
                                   "Video/Common/ZelVideoFrameInline"));
    ZelVideoFrame shared;
    // Converting from a media frame is the checked way in: another media type gives null here,
    // where the geometry functions stop the process.
    EXPECT_EQ(ZelVideoFrameConstructFromMediaFrame(&shared, &audio), nullptr);
    ZelMediaFrameDestruct(&audio);
    // A video frame passed as a media frame comes back as a shared video frame.
    ZelVideoFrame video;
    ASSERT_NE(ZelVideoFrameConstructDefault(&video, ZelLogCapture::Heap()), nullptr);
    ASSERT_EQ(ZelVideoFrameConstructFromMediaFrame(&shared, &video.base), &shared);
    EXPECT_EQ(ZelVideoFrameGetImpl(&shared), ZelVideoFrameGetImpl(&video));
    EXPECT_EQ(ZelSharedPtrGetUseCount(&video.base.sp), 2);
    ZelVideoFrameDestruct(&shared);
    ZelVideoFrameDestruct(&video);
}

} // namespace
