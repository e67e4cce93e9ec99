// The frame driver on the encoder's pool: with setters racing it (a thread changes the frame
// rate, the bit rate, the overheads, the degradation callback and rate-control settings of the
// configuration while another codes pictures) every picture still decodes in libvpx to the
// encoder's reconstruction, and the coding thread only ever sees whole values; and pictures of
// several tile columns and superblock rows, whose rows the threads share, decode to it too.
#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Utils/ZelMediaFormat.h"
#include "Video/CodecCommon/ZelVideoConfigRecords.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9Encoder.h"
#include "common/ZelVp9ModeDecisionBed.h"

namespace vp9_encoder_driver_threads_test {
namespace {

// Codes moving synthetic I420 pictures through the frame driver and checks the resulting stream
// against libvpx. Both tests pass Acquire and Release to the encode call with a Delivered as their
// data: Release copies the coded bytes into frames, and after the call the test appends the
// layer's cropped reconstruction to recons. The two vectors must therefore grow in the same order,
// since they are compared index by index once the last picture is coded. Encoders live between
// ZelVp9EncoderInitialize and ZelVp9EncoderUninitialize and are destructed before the latter.
struct Delivered {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<std::vector<uint8_t>> recons;
    // One buffer is lent for all layer frames, so its bytes have to be copied out in Release
    // before the next Acquire resets it.
    ZelDataBuffer buffer{};
    ZelVp9Encoder *e = nullptr;
};

// Every delivered frame decodes in libvpx to the reconstruction kept beside it.
void ExpectLibvpxDecodesToTheReconstructions(const Delivered &d)
{
    vpx_codec_ctx_t vpx;
    // A single decoder takes the whole stream, because inter frames predict from pictures decoded
    // earlier. Skipping or reordering a frame would spoil the ones after it.
    ASSERT_EQ(vpx_codec_dec_init(&vpx, vpx_codec_vp9_dx(), nullptr, 0), VPX_CODEC_OK);
    for (std::size_t i = 0; i < d.frames.size(); ++i) {
        ASSERT_EQ(vpx_codec_decode(&vpx, d.frames[i].data(), unsigned(d.frames[i].size()), nullptr, 0), VPX_CODEC_OK) << i;
        vpx_codec_iter_t it = nullptr;
        vpx_image_t *img = vpx_codec_get_frame(&vpx, &it);
        ASSERT_NE(img, nullptr);
        std::vector<uint8_t> out;
        for (int p = 0; p < 3; ++p) {
            // 4:2:0 chroma rounds up, so a luma width of 201 would give 101 chroma samples. Rows
            // are copied one at a time because the stride may exceed the visible width.
            const unsigned w = p ? (img->d_w + 1) / 2 : img->d_w, h = p ? (img->d_h + 1) / 2 : img->d_h;
            for (unsigned y = 0; y < h; ++y) out.insert(out.end(), img->planes[p] + y * img->stride[p], img->planes[p] + y * img->stride[p] + w);
        }
        // A mismatch does not end the loop, so the log shows at which frame the drift starts and
        // how far it spreads.
        EXPECT_EQ(out, d.recons[i]) << "frame " << i;
    }
    vpx_codec_destroy(&vpx);
}

ZelDataBuffer *Acquire(ZelInt32, ZelUint32 *, void *data)
{
    auto *d = static_cast<Delivered *>(data);
    // Release tells a coded frame from an empty one by the length, so a length left from the
    // previous frame would deliver old bytes again.
    d->buffer.length = 0;
    return &d->buffer;
}

void Release(ZelInt32, ZelDataBuffer *b, void *data)
{
    auto *d = static_cast<Delivered *>(data);
    // A buffer that comes back empty carries no frame. Storing it would shift frames against
    // recons.
    if (b->length != 0) d->frames.emplace_back(b->data, b->data + b->length);
}

// Packs the visible Y, U and V samples without row gaps, in the layout the decoder side builds, so
// that the two vectors compare directly. The result is a copy and stays valid while the encoder
// codes on.
std::vector<uint8_t> Crop(const ZelVideoCodecImage *img, ZelUint32 w, ZelUint32 h)
{
    std::vector<uint8_t> out;
    for (ZelUint32 p = 0; p < 3; ++p) {
        const ZelUint32 pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
        const ZelUint8 *o = p == 0 ? img->lumaOrigin : p == 1 ? img->uOrigin : img->vOrigin;
        const ZelUint32 pitch = p ? img->chromaPitch : img->lumaPitch;
        for (ZelUint32 y = 0; y < ph; ++y) out.insert(out.end(), o + y * pitch, o + y * pitch + pw);
    }
    return out;
}

std::atomic<int> gCallbacks{0};
void OnResolution(const ZelGdResolutionNotice *, void *) { gCallbacks.fetch_add(1); }

TEST(ThreadsVp9EncoderDriver, SettersRacingTheCodingThreadLeaveEveryPictureDecodable)
{
    ASSERT_TRUE(ZelVp9EncoderInitialize());
    {
        ZelVideoOperatingMode mode;
        ASSERT_NE(ZelVideoOperatingModeConstruct(&mode, ZelVideoOperatingModeLevelMed, ZelVideoOperatingModeLevelMed,
                                                 ZelVideoOperatingModeLevelMed, ZelVideoOperatingModeLevelMed, ZelAllocatorGetDefault()),
                  nullptr);
        ZelVp9EncoderConfig cfg;
        ASSERT_NE(ZelVp9EncoderConfigConstructFromOperatingMode_(&cfg, &mode, ZelAllocatorGetDefault()), nullptr);
        ZelVideoOperatingModeDestruct(&mode);
        ASSERT_EQ(ZelVp9EncoderConfigSetResolution(&cfg, 320, 192), ZEL_VP9_STATUS_Ok);
        ASSERT_NE(ZelVp9EncoderConfigSetMaxThreads(&cfg, 4), nullptr);
        ASSERT_NE(ZelVp9EncoderConfigSetNumDependencyLayers(&cfg, 2), nullptr);
        auto *x = ZEL_WRITE(ZelVp9EncoderConfig, &cfg);
        // A picture dropped by graceful degradation delivers nothing, which would break the count
        // of two frames per picture checked below.
        ZEL_WRITE(ZelVideoGracefulDegradationConfig, &x->gracefulDegradation)->enable = false;
        x->reconstructAllTemporalLayers = true; // every picture compared, not only references
        ZelVp9Encoder e;
        ASSERT_NE(ZelVp9EncoderConstruct(&e, &cfg, ZelAllocatorGetDefault()), nullptr);
        ZelVp9EncoderConfigDestruct(&cfg);
        Delivered d;
        ZelDataBufferConstruct(&d.buffer, 4u << 20, ZelAllocatorGetDefault());
        d.e = &e;

        std::atomic<bool> coding{true};
        std::atomic<int> changes{0};
        std::thread setter([&] {
            ZelUint32 i = 0;
            // Until the coding thread is done, and at least a few rounds whatever the timing.
            while (coding.load() || i < 8) {
                // Counting starts at 1, so the first round sets 15 frames a second, bit rate 400,
                // overhead 401 for layer 1 and temporal layer 1, and ratio 101. The remainders
                // keep the layer indices below 2 and 3, so the setters are expected to return 0.
                ++i;
                EXPECT_EQ(ZelVp9EncoderSetFrameRate(&e, i % 2 ? 15 : 30), 0);
                EXPECT_EQ(ZelVp9EncoderSetBitRate(&e, 300 + 100 * (i % 4)), 0);
                EXPECT_EQ(ZelVp9EncoderSetPacketOverhead(&e, i % 2, i % 3, 400 + i % 50), 0);
                EXPECT_EQ(ZelVp9EncoderSetGdCallback(&e, OnResolution, &d), 0);
                ZelVp9EncoderConfig c;
                // The lock is held from here until the configuration is set back, which makes the
                // read, the edit and the write one step for the coding thread.
                ZelVp9EncoderGetEncoderConfigAndLock(&e, &c);
                auto *x = ZEL_WRITE(ZelVp9EncoderConfig, &c);
                auto *dl = ZEL_WRITE(ZelVp9EncoderDependencyLayerConfig, &x->dependencyLayerConfigs.begin[0]);
                auto *basic = ZEL_WRITE(ZelVideoEncoderDependencyLayerConfig, &dl->basicDLyrCfg);
                auto *q = ZEL_WRITE(ZelVideoEncoderQualityLayerConfig, &basic->qualityLayerConfigs.begin[0]);
                ZEL_WRITE(ZelVideoRateController, &q->rateController)->bitRateRatio = 100 + i % 3;
                EXPECT_EQ(ZelVp9EncoderSetEncoderConfigAndUnlock(&e, &c), 0);
                ZelVp9EncoderConfigDestruct(&c);
                changes.fetch_add(1);
            }
        });
        ZelMediaFormat i420;
        ZelMediaFormatConstructFromString(&i420, "I420");
        const ZelInt32 types[3] = {0, 0, 0}, modes[3] = {0, 0, 0};
        for (int n = 0; n < 12; ++n) {
            std::vector<uint8_t> bytes;
            // The planes follow each other without gaps: 320 x 192 luma and twice 160 x 96 chroma,
            // 92160 bytes. The offsets slide the pattern by 3 columns and 1 row a picture, giving
            // the encoder motion to predict.
            for (ZelUint32 p = 0; p < 3; ++p)
                for (ZelUint32 y = 0; y < (p ? 96u : 192u); ++y)
                    for (ZelUint32 x = 0; x < (p ? 160u : 320u); ++x) bytes.push_back(uint8_t(zeltest::Vp9Detail(p, ZelInt32(x) + 3 * n, ZelInt32(y) + n)));
            ZelVideoFrame f;
            ASSERT_NE(ZelVideoFrameConstructWithFormat(&f, &i420, 320, 192, bytes.data(), bytes.size(), nullptr, ZelAllocatorGetDefault()),
                      nullptr);
            const std::size_t before = d.frames.size();
            ASSERT_EQ(ZelVp9EncoderEncodeFromVideoFrame(&e, types, &f, Acquire, Release, &d, modes), 0);
            ZelVideoFrameDestruct(&f);
            ASSERT_EQ(d.frames.size(), before + 2);
            // The setter thread may take the lock now: the reconstructions are read under it.
            ZelVp9EncoderConfig c;
            // The configuration is fetched for the lock that comes with it. Nothing is edited, so
            // a plain unlock ends the section, and the fetched configuration still has to be
            // destructed.
            ZelVp9EncoderGetEncoderConfigAndLock(&e, &c);
            // Layer 0 goes first, matching the order in which the frames are delivered: picture n
            // owns entries 2n and 2n + 1. Sizes are read per layer.
            for (ZelUint32 k = 0; k < 2; ++k) d.recons.push_back(Crop(e.sLyrData[k]->recPic, e.sLyrData[k]->frameWidth, e.sLyrData[k]->frameHeight));
            ZelVp9EncoderUnlock(&e);
            ZelVp9EncoderConfigDestruct(&c);
        }
        // The flag must fall before the join, or the setter would loop forever. The join in turn
        // precedes the encoder's destruction, because the setter works on it by reference.
        coding.store(false);
        setter.join();
        EXPECT_GE(changes.load(), 8);
        ExpectLibvpxDecodesToTheReconstructions(d);
        ZelVp9EncoderDestruct(&e);
        ZelDataBufferDestruct(&d.buffer);
    }
    ZelVp9EncoderUninitialize();
}

// Four tile columns of several superblock rows each, on 4 and on 7 threads: the threads share
// the rows of the mode decision and of the loop filter, and each picture decodes in libvpx to
// the encoder's reconstruction, its loop filter included (a row filtered or decided before the
// row above had passed its neighbours would leave other samples than the decoder's).
TEST(ThreadsVp9EncoderDriver, SuperblockRowsSharedByThePoolDecodeToTheReconstruction)
{
    ASSERT_TRUE(ZelVp9EncoderInitialize());
    {
        // VP9 tiles are at least 256 samples wide, so 1024 allows four columns. With superblocks
        // of 64 samples, a height of 320 makes five rows.
        constexpr ZelUint32 kW = 1024, kH = 320;
        for (int threads : {4, 7}) {
            SCOPED_TRACE(threads);
            ZelVideoOperatingMode mode;
            ASSERT_NE(ZelVideoOperatingModeConstruct(&mode, ZelVideoOperatingModeLevelMed, ZelVideoOperatingModeLevelMed,
                                                     ZelVideoOperatingModeLevelLow, ZelVideoOperatingModeLevelMed, ZelAllocatorGetDefault()),
                      nullptr);
            ZelVp9EncoderConfig cfg;
            ASSERT_NE(ZelVp9EncoderConfigConstructFromOperatingMode_(&cfg, &mode, ZelAllocatorGetDefault()), nullptr);
            ZelVideoOperatingModeDestruct(&mode);
            ASSERT_EQ(ZelVp9EncoderConfigSetResolution(&cfg, kW, kH), ZEL_VP9_STATUS_Ok);
            ASSERT_NE(ZelVp9EncoderConfigSetMaxThreads(&cfg, threads), nullptr);
            ASSERT_NE(ZelVp9EncoderConfigSetNumDependencyLayers(&cfg, 1), nullptr);
            auto *x = ZEL_WRITE(ZelVp9EncoderConfig, &cfg);
            ZEL_WRITE(ZelVideoGracefulDegradationConfig, &x->gracefulDegradation)->enable = false;
            x->reconstructAllTemporalLayers = true;
            ZelVp9Encoder e;
            ASSERT_NE(ZelVp9EncoderConstruct(&e, &cfg, ZelAllocatorGetDefault()), nullptr);
            ZelVp9EncoderConfigDestruct(&cfg);
            // The tile count sits in slot 1 when the hierarchical search is used and in slot 0
            // otherwise. With fewer tiles the test could pass without exercising the sharing it is
            // meant for.
            ASSERT_EQ(e.numTiles[e.useHier ? 1 : 0], 4u);
            ZelVp9EncoderSetBitRate(&e, 1500);
            Delivered d;
            ZelDataBufferConstruct(&d.buffer, 4u << 20, ZelAllocatorGetDefault());
            d.e = &e;
            ZelMediaFormat i420;
            ZelMediaFormatConstructFromString(&i420, "I420");
            const ZelInt32 types[3] = {0, 0, 0}, modes[3] = {0, 0, 0};
            for (int n = 0; n < 6; ++n) {
                std::vector<uint8_t> bytes;
                for (ZelUint32 p = 0; p < 3; ++p)
                    for (ZelUint32 y = 0; y < (p ? kH / 2 : kH); ++y)
                        for (ZelUint32 x = 0; x < (p ? kW / 2 : kW); ++x)
                            bytes.push_back(uint8_t(zeltest::Vp9Detail(p, ZelInt32(x) + 5 * n, ZelInt32(y) + 2 * n)));
                ZelVideoFrame f;
                ASSERT_NE(ZelVideoFrameConstructWithFormat(&f, &i420, kW, kH, bytes.data(), bytes.size(), nullptr, ZelAllocatorGetDefault()),
                          nullptr);
                ASSERT_EQ(ZelVp9EncoderEncodeFromVideoFrame(&e, types, &f, Acquire, Release, &d, modes), 0);
                ZelVideoFrameDestruct(&f);
                ASSERT_EQ(d.frames.size(), std::size_t(n) + 1);
                // No lock is needed here, as no other thread calls this encoder. The copy is taken
                // before the next picture is coded.
                d.recons.push_back(Crop(e.sLyrData[0]->recPic, kW, kH));
            }
            // At level 0 VP9 applies no loop filter, and a wrong row order in it would go
            // unnoticed. The header read here is that of the last picture coded.
            ASSERT_NE(e.sLyrData[0]->hdr.loop_filter_level, 0) << "the loop filter is part of what is compared";
            ExpectLibvpxDecodesToTheReconstructions(d);
            ZelVp9EncoderDestruct(&e);
            ZelDataBufferDestruct(&d.buffer);
        }
    }
    ZelVp9EncoderUninitialize();
}

} // namespace
} // namespace vp9_encoder_driver_threads_test
