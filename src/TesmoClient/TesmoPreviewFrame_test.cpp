// Preview images as bitmap files in data URI texts: the file layout for the small sizes whose
// Base64 padding differs, ImageMagick's identify and python3's base64 reading what we write, the
// BGRA pixels byte for byte, frames that cannot be written and refused memory.
#include "TesmoClient/Internal/TesmoPreviewFrame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "Utils/ZelBase64.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"
#include "ui/ZelShareTestPlatforms.h"

namespace {

constexpr char kPrefix[] = "data:image/bmp;base64,";

class TesmoPreviewFrameTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(TesmoEndpointInitialize()); }
    void TearDown() override { TesmoEndpointUninitialize(); }
};

// A BGRA frame whose pixel (x, y) is {x, y, 7, 255}.
bool Gradient(ZelVideoFrame *frame, ZelUint32 w, ZelUint32 h)
{
    if (!zeltest::MakeShareFrame(frame, w, h)) return false;
    const ZelVideoPlane &p = ZelVideoFrameGetImpl(frame)->planes[0];
    for (ZelUint32 y = 0; y < h; ++y)
        for (ZelUint32 x = 0; x < w; ++x) {
            ZelUint8 *px = p.buffer + p.offset + y * p.pitch + x * 4;
            px[0] = ZelUint8(x);
            px[1] = ZelUint8(y);
            px[2] = 7;
            px[3] = 255;
        }
    return true;
}

std::vector<ZelUint8> Decode(const std::string &base64)
{
    std::vector<ZelUint8> out(ZEL_BASE64_DECODED_SIZE(base64.size()) + 1);
    ZelSizeT length = 0;
    EXPECT_TRUE(ZelBase64Decode(base64.c_str(), out.data(), &length));
    out.resize(length);
    return out;
}

ZelUint32 Le32(const std::vector<ZelUint8> &b, std::size_t at)
{
    return ZelUint32(b[at]) | ZelUint32(b[at + 1]) << 8 | ZelUint32(b[at + 2]) << 16 | ZelUint32(b[at + 3]) << 24;
}

// The file for each small size: its length, the signed size fields, the text's length and its
// padding (the 54 header bytes make 2x2 and 1x1 end on "==", 2x1 on "=", 3x1 on none).
TEST_F(TesmoPreviewFrameTest, SmallFramesGiveTheBitmapFileAndItsPadding)
{
    const struct {
        ZelUint32 w, h;
        std::size_t fileBytes, base64Chars;
        const char *padding;
    } cases[] = {{2, 2, 70, 96, "=="}, {3, 1, 66, 88, ""}, {2, 1, 62, 84, "="}, {1, 1, 58, 80, "=="}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        ZelVideoFrame frame;
        ASSERT_TRUE(Gradient(&frame, c.w, c.h));
        ZelString text;
        ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
        ASSERT_TRUE(TesmoVideoFrameGetBmpDataUri(&frame, &text, ZelAllocatorGetDefault()));
        const std::string uri = ZelStringCStr(&text);
        ZelStringDestruct(&text);
        ASSERT_EQ(uri.rfind(kPrefix, 0), 0u);
        EXPECT_EQ(uri.size(), 22 + c.base64Chars);
        const std::string body = uri.substr(22);
        const std::size_t pad = std::string(c.padding).size();
        EXPECT_EQ(body.substr(body.size() - pad), c.padding);
        if (pad < 2) {
            EXPECT_NE(body[body.size() - pad - 1], '=');
        }
        const std::vector<ZelUint8> file = Decode(body);
        ASSERT_EQ(file.size(), c.fileBytes);
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        EXPECT_EQ(Le32(file, 2), c.fileBytes);
        EXPECT_EQ(Le32(file, 10), 54u);
        EXPECT_EQ(Le32(file, 14), 40u);
        EXPECT_EQ(Le32(file, 18), c.w);
        EXPECT_EQ(ZelInt32(Le32(file, 22)), -ZelInt32(c.h)) << "top row first";
        EXPECT_EQ(file[26] | file[27] << 8, 1);
        EXPECT_EQ(file[28] | file[29] << 8, 32);
        EXPECT_EQ(Le32(file, 30), 0u);
        EXPECT_EQ(Le32(file, 34), c.fileBytes - 54);
        EXPECT_EQ(Le32(file, 38), 2835u);
        EXPECT_EQ(Le32(file, 42), 2835u);
        EXPECT_EQ(Le32(file, 46), 0u);
        EXPECT_EQ(Le32(file, 50), 0u);
        // The pixels, top row first, B G R A.
        for (ZelUint32 y = 0; y < c.h; ++y)
            for (ZelUint32 x = 0; x < c.w; ++x) {
                const std::size_t at = 54 + 4 * (y * c.w + x);
                EXPECT_EQ(std::vector<ZelUint8>(file.begin() + at, file.begin() + at + 4), (std::vector<ZelUint8>{ZelUint8(x), ZelUint8(y), 7, 255}));
            }
        ZelVideoFrameDestruct(&frame);
    }
    // The 2x2 file's size fields and the 1x1 file's length, as bytes.
    ZelVideoFrame frame;
    ASSERT_TRUE(Gradient(&frame, 2, 2));
    ZelDataBuffer file;
    ZelDataBufferConstruct(&file, 0, ZelAllocatorGetDefault());
    ASSERT_TRUE(TesmoVideoFrameWriteBmp_(&file, &frame, ZelAllocatorGetDefault()));
    const ZelUint8 *b = ZelDataBufferGetDataConst(&file);
    EXPECT_EQ(std::vector<ZelUint8>(b + 18, b + 26), (std::vector<ZelUint8>{0x02, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}));
    ZelVideoFrameDestruct(&frame);
    ASSERT_TRUE(Gradient(&frame, 1, 1));
    ASSERT_TRUE(TesmoVideoFrameWriteBmp_(&file, &frame, ZelAllocatorGetDefault())) << "the buffer is written again from its start";
    EXPECT_EQ(ZelDataBufferGetLength(&file), 58u);
    b = ZelDataBufferGetDataConst(&file);
    EXPECT_EQ(std::vector<ZelUint8>(b + 2, b + 6), (std::vector<ZelUint8>{0x3A, 0, 0, 0}));
    ZelDataBufferDestruct(&file);
    ZelVideoFrameDestruct(&frame);
}

// Other readers take what we write: python3's base64 gives back the file we wrote, and
// ImageMagick's identify reads it as a Windows bitmap of the frame's size with its pixels where
// they were (top row first), also from an I420 frame converted on the way.
TEST_F(TesmoPreviewFrameTest, OtherReadersReadTheFileAndTheText)
{
    ZEL_REQUIRE_PEER(zeltest::RunProgram({"identify", "-version"}).exitCode == 0, "ImageMagick's identify");
    ZelTempDir dir;
    const struct {
        ZelUint32 w, h;
        const char *format;
        const char *pixels; // identify's p{1,0} and p{0,1}
    } cases[] = {{2, 2, "BGRA", " srgba(7,0,1,1) srgba(7,1,0,1)"}, {6, 4, "I420", ""}};
    for (const auto &c : cases) {
        ZelVideoFrame frame;
        if (std::string(c.format) == "BGRA") {
            ASSERT_TRUE(Gradient(&frame, c.w, c.h));
        } else {
            ASSERT_TRUE(zeltest::MakeShareFrame(&frame, c.w, c.h, 0, 0, 0x80, c.format));
        }
        ZelString text;
        ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
        ASSERT_TRUE(TesmoVideoFrameGetBmpDataUri(&frame, &text, ZelAllocatorGetDefault()));
        const std::string body = std::string(ZelStringCStr(&text)).substr(22);
        ZelStringDestruct(&text);
        ZelDataBuffer file;
        ZelDataBufferConstruct(&file, 0, ZelAllocatorGetDefault());
        ASSERT_TRUE(TesmoVideoFrameWriteBmp_(&file, &frame, ZelAllocatorGetDefault()));
        const std::string written(reinterpret_cast<const char *>(ZelDataBufferGetDataConst(&file)), ZelDataBufferGetLength(&file));
        ZelDataBufferDestruct(&file);
        ZelVideoFrameDestruct(&frame);

        const zeltest::ProgramResult decoded = zeltest::RunProgram(
            {"python3", "-c", "import base64,sys; sys.stdout.buffer.write(base64.b64decode(sys.stdin.read(), validate=True))"}, body);
        ASSERT_EQ(decoded.exitCode, 0);
        EXPECT_EQ(decoded.out, written);

        const std::string path = dir.path() + "/preview-" + std::to_string(c.w) + ".bmp";
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(written.data(), 1, written.size(), f), written.size());
        std::fclose(f);
        const std::string format = std::string("%m %w %h") + (c.pixels[0] != 0 ? " %[pixel:p{1,0}] %[pixel:p{0,1}]" : "");
        const zeltest::ProgramResult identified = zeltest::RunProgram({"identify", "-format", format, path});
        ASSERT_EQ(identified.exitCode, 0) << path;
        EXPECT_EQ(identified.out, "BMP3 " + std::to_string(c.w) + " " + std::to_string(c.h) + c.pixels);
    }
}

// A frame without pixels, and one too large for a bitmap buffer, give no text: the out text keeps
// what it held and a log line says why.
TEST_F(TesmoPreviewFrameTest, AFrameThatCannotBeWrittenLeavesTheTextAlone)
{
    ZelLogCapture log("warning@TesmoClient");
    ZelVideoFrame empty;
    ZelVideoFrameConstructDefault(&empty, ZelAllocatorGetDefault());
    ZelString text;
    ZelStringConstructCStr(&text, "before", ZelAllocatorGetDefault());
    EXPECT_FALSE(TesmoVideoFrameGetBmpDataUri(&empty, &text, ZelAllocatorGetDefault()));
    EXPECT_STREQ(ZelStringCStr(&text), "before");
    EXPECT_GE(log.Count("TesmoVideoFrameWriteBmp_"), 1u);
    ZelVideoFrameDestruct(&empty);
    // 12000 x 12000 BGRA is 576 MB: more than a data buffer takes.
    ZelVideoFrame huge;
    ZelMediaFormat bgra;
    ZelMediaFormatConstructFromString(&bgra, "BGRA");
    ASSERT_NE(ZelVideoFrameConstructWithFormat(&huge, &bgra, 12000, 12000, nullptr, 0, nullptr, ZelAllocatorGetDefault()), nullptr);
    EXPECT_FALSE(TesmoVideoFrameGetBmpDataUri(&huge, &text, ZelAllocatorGetDefault()));
    EXPECT_STREQ(ZelStringCStr(&text), "before");
    EXPECT_EQ(log.Count("12000x12000 frame too large for a bitmap file"), 1u);
    ZelVideoFrameDestruct(&huge);
    ZelStringDestruct(&text);
}

// Every refused allocation of the conversion, the file or the text gives false, leaves the text
// as it was and nothing allocated.
TEST_F(TesmoPreviewFrameTest, RefusedMemoryLeavesNothingAndTheTextUnchanged)
{
    ZelVideoFrame frame;
    ASSERT_TRUE(zeltest::MakeShareFrame(&frame, 4, 2, 0, 0, 0x11, "I420"));
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelString text;
        ZelStringConstructCStr(&text, "before", ZelAllocatorGetDefault());
        if (TesmoVideoFrameGetBmpDataUri(&frame, &text, ledger.get())) {
            EXPECT_EQ(ZelStringLength(&text), 22u + 4 * ((54 + 32 + 2) / 3));
        } else {
            EXPECT_STREQ(ZelStringCStr(&text), "before");
        }
        ZelStringDestruct(&text);
    });
    EXPECT_GE(rounds, 2u);
    ZelVideoFrameDestruct(&frame);
}

} // namespace
