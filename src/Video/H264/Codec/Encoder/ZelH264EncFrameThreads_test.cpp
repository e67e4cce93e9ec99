// The encode call on two and four threads (ThreadSanitizer watches the image pass, the slice
// ranges, the work the threads share between them, with and without the hierarchical search,
// and the driver): moving content over several frames, in slices of at most 600 bytes, decodes
// with our decoder to the encoder's reference pictures. The threads poll for each other only
// where each can have a processor: on one processor the four threads sleep in their waits and
// hand no job over, and code the same way.
#include <gtest/gtest.h>

#include <sched.h>

#include <string>

#include "Video/H264/Codec/Encoder/ZelH264EncFrame.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSlice_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderParamSets.h"
#include "common/ZelVideoPictureKit.h"

namespace h264_enc_frame_threads_test {
namespace {

constexpr ZelUint32 kW = 320, kH = 180;

TEST(ThreadsH264EncFrame, FramesOnSeveralThreadsDecodeToTheReconstruction)
{
    ASSERT_TRUE(ZelH264EncoderInitialize());
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int processors = CPU_COUNT(&all);
    // However the test ends, this thread runs on every processor again.
    struct RestoreAffinity {
        const cpu_set_t &set;
        ~RestoreAffinity() { sched_setaffinity(0, sizeof set, &set); }
    } restore{all};
    struct Case {
        int threads;
        bool oneProcessor; // the encoder (and so its pool) made on one processor only
        bool hierarchical; // the coarse vectors measured and refined by every thread
    } cases[] = {{2, false, false}, {4, false, false}, {4, true, false}, {4, false, true}};
    for (const Case &c : cases) {
        const int threads = c.threads;
        SCOPED_TRACE(testing::Message() << threads << " threads" << (c.oneProcessor ? " on one processor" : "")
                                        << (c.hierarchical ? ", hierarchical search" : ""));
        if (c.oneProcessor) {
            cpu_set_t one;
            CPU_ZERO(&one);
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &all)) {
                    CPU_SET(cpu, &one);
                    break;
                }
            ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        }
        ZelLedgerAllocator ledger;
        ZelH264EncoderConfig cfg{};
        ASSERT_NE(ZelH264EncoderConfigConstructDefault_(&cfg, ledger), nullptr);
        ASSERT_EQ(ZelH264EncoderConfigConfigureDependencyMode(&cfg, 2), 0u);
        ASSERT_EQ(ZelH264EncoderConfigSetResolution(&cfg, kW, kH), 0u);
        ZelH264EncoderConfigSetMaxThreads(&cfg, threads);
        zeltest::EditH264Config(&cfg)->annexB = true;
        // The default deblocking lets pictures above level 1 tell the decoder not to filter while
        // the encoder's own reference is filtered: at a high QP a level-2 reference differs at
        // slice edges by design. Compared picture for picture, both must filter alike.
        zeltest::EditH264Config(&cfg)->deblocking = ZelVideoDeblockingNormalWithoutMismatch;
        auto *q = zeltest::EditH264Quality(&cfg, 0, 0);
        q->entropyCodingMode = ZelVideoEntropyCodingModeCavlc;
        q->transformSelection = ZelVideoTransformSelection_4x4Only;
        q->profileIdc = 66;
        // Every temporal level searches hierarchically, so that every predicted picture does.
        for (ZelUint t = 0; c.hierarchical && t < 4; ++t) {
            zeltest::EditH264Hierarchical(&cfg, 0, t, 2, 8, 4);
            zeltest::EditH264Me(&cfg, 0, t)->refineHme = true;
        }
        ZelH264Encoder e{};
        ASSERT_NE(ZelH264EncoderConstruct(&e, &cfg, ledger), nullptr);
        // The pool's workers took the constructing thread's processors; this one gets all back.
        if (c.oneProcessor) {
            ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
        }
        EXPECT_EQ(e.numThreads, ZelUint(threads));
        EXPECT_EQ(e.spinWaits != 0, !c.oneProcessor && processors >= threads);
        std::string stream, reconstruction;
        {
            ZelDataBuffer sps{}, ppss[ZEL_H264_ENC_MAX_PPS_PER_SQ_LAYER]{};
            ASSERT_NE(ZelDataBufferConstruct(&sps, ZEL_H264_ENC_PARAM_SET_BYTES, ledger), nullptr);
            for (ZelDataBuffer &b : ppss) ASSERT_NE(ZelDataBufferConstruct(&b, ZEL_H264_ENC_PARAM_SET_BYTES, ledger), nullptr);
            ZelUint count = 0;
            EXPECT_EQ(ZelH264EncoderGetSps(&e, 0, &sps), 0u);
            EXPECT_EQ(ZelH264EncoderGetPpss(&e, 0, ppss, &count), 0u);
            stream.append(reinterpret_cast<const char *>(sps.data), sps.length);
            for (ZelUint k = 0; k < count; ++k) stream.append(reinterpret_cast<const char *>(ppss[k].data), ppss[k].length);
            ZelDataBufferDestruct(&sps);
            for (ZelDataBuffer &b : ppss) ZelDataBufferDestruct(&b);
        }
        std::vector<bool> reference;
        for (ZelUint32 f = 0; f < 5; ++f) {
            ZelVideoFrame frame{};
            ASSERT_TRUE(zeltest::MakeI420(&frame, kW, kH, [&](int p, ZelUint32 x, ZelUint32 y) {
                const ZelUint32 sx = x + 3 * f, sy = y + f;
                return ZelUint8(p == 0 ? ((sx / 8 + sy / 8) % 2 ? 200 : 40) + (sx * sy) % 13 : 100 + p * 20 + (sx + sy) % 30);
            }));
            zeltest::SliceOutput out(ledger, 600);
            ZelInt32 types[1] = {0};
            EXPECT_EQ(ZelH264EncoderEncodeFromVideoFrame(&e, types, &frame, &zeltest::SliceOutput::Get,
                                                         &zeltest::SliceOutput::Deliver, &out, nullptr),
                      0u);
            ZelVideoFrameDestruct(&frame);
            if (e.gd->frameDropped) continue;
            stream += out.Picture();
            const sLyrData *l = e.sqLyrs[0];
            const ZelVideoCodecImage &img = l->codedImage->image;
            std::string picture;
            for (ZelUint32 y = 0; y < kH; ++y) picture.append(reinterpret_cast<const char *>(img.lumaOrigin + y * img.lumaPitch), kW);
            for (const ZelUint8 *plane : {img.uOrigin, img.vOrigin})
                for (ZelUint32 y = 0; y < kH / 2; ++y)
                    picture.append(reinterpret_cast<const char *>(plane + y * img.chromaPitch), kW / 2);
            reconstruction += picture;
            reference.push_back(e.syntax[0].nal.nal_ref_idc != 0);
        }
        // Without polling no job went through a hand-off slot.
        if (!e.spinWaits) {
            for (const ZelH264EncHandOff &h : e.handOffs) {
                EXPECT_EQ(__atomic_load_n(&h.state, __ATOMIC_ACQUIRE), ZelUint32(ZEL_H264_ENC_HANDOFF_IDLE));
            }
        }
        ZelH264EncoderDestruct(&e);
        ZelH264EncoderConfigDestruct(&cfg);
        const std::string ours = zeltest::OurDecode(stream, ledger);
        ASSERT_EQ(ours.size(), reconstruction.size());
        const std::size_t bytes = kW * kH * 3 / 2;
        for (std::size_t f = 0; f < reference.size(); ++f) {
            if (reference[f]) {
                EXPECT_TRUE(ours.compare(f * bytes, bytes, reconstruction, f * bytes, bytes) == 0) << f;
            }
        }
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
    ZelH264EncoderUninitialize();
}

} // namespace
} // namespace h264_enc_frame_threads_test
