// Picture output through ZelH264DecoderGetVideoFrame, with our encoder and x264 as the peers:
// fully decoded access units handed out equal to the encoder's reconstruction of the layer (and,
// for AVC streams, to ffmpeg's decode, cropped alike); the refusals (nothing to show, a layer out
// of range, a busy decoder, a lower layer in single-loop operation) keep what was decoded; the
// frame interpolation's queue and held frame; pictures kept past the decoder's destruction; a
// layer that did not arrive concealed from the layer below; and failing allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Video/H264/Codec/Decoder/ZelH264DecCodecModules_test.h"
#include "Video/H264/Codec/Decoder/ZelH264DecPeerStreams.h"
#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"
#include "Video/H264/Codec/Encoder/ZelH264EncLayers_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfigEdit_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"

namespace h264_dec_output_test {
namespace {

// The top layer of the layered streams: exactly four times the base layer's macroblocks.
constexpr ZelUint32 kOutTopW = 320, kOutTopH = 192;

int OutUnitType(const std::string &u) { return u.empty() ? -1 : u[0] & 31; }

// The units of an Annex B stream grouped by access unit: a base-layer slice that starts a picture
// (first_mb_in_slice 0) starts one, together with the parameter sets, SEI and prefix units just
// before it.
std::vector<std::vector<std::string>> OutAccessUnits(const std::string &stream)
{
    std::vector<std::vector<std::string>> aus;
    std::vector<std::string> lead;
    bool sliceSeen = false;
    for (const std::string &u : zeltest::SplitAnnexB(stream)) {
        const int type = OutUnitType(u);
        if (type != 1 && type != 5 && type != 20) {
            lead.push_back(u);
            continue;
        }
        const bool starts = type != 20 && u.size() > 1 && (u[1] & 0x80) != 0;
        if (aus.empty() || (starts && sliceSeen)) aus.emplace_back();
        sliceSeen = true;
        aus.back().insert(aus.back().end(), lead.begin(), lead.end());
        lead.clear();
        aus.back().push_back(u);
    }
    if (!aus.empty()) aus.back().insert(aus.back().end(), lead.begin(), lead.end());
    return aus;
}

// The visible I420 planes of a frame, packed.
std::string OutVisiblePlanes(const ZelVideoFrame *frame, ZelUint32 *width = nullptr, ZelUint32 *height = nullptr)
{
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
    if (width != nullptr) *width = impl->width;
    if (height != nullptr) *height = impl->height;
    std::string out;
    for (ZelUint32 p = 0; p < 3 && p < impl->numPlanes; ++p) {
        const ZelVideoPlane &pl = impl->planes[p];
        for (ZelUint32 y = 0; y < pl.height; ++y)
            out.append(reinterpret_cast<const char *>(pl.buffer + pl.offset + std::size_t(y) * pl.pitch), pl.width);
    }
    return out;
}

std::string OutPicture(const std::string &pictures, std::size_t index, ZelUint32 width, ZelUint32 height)
{
    const std::size_t bytes = std::size_t(width) * height * 3 / 2;
    return pictures.size() >= (index + 1) * bytes ? pictures.substr(index * bytes, bytes) : std::string();
}

// Samples that differ, for failure messages.
std::size_t OutDiffs(const std::string &a, const std::string &b)
{
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    std::size_t n = 0;
    for (std::size_t k = 0; k < a.size(); ++k) n += a[k] != b[k];
    return n;
}

// The decoder as the plug-in drives it: one NAL unit a call, pictures taken with the output call.
class OutDecoder {
public:
    struct Settings {
        ZelUint32 layers = 2;
        ZelUint32 loopMode = 2;
        ZelUint32 interpolation = 0;
    };
    OutDecoder(const Settings &s, ZelAllocator *allocator)
    {
        ZelH264DecCfg cfg;
        ZelH264DecCfgConstruct(&cfg);
        ZelH264DecCfgSetMaxSLyrs(&cfg, s.layers);
        ZelH264DecCfgSetDecLoopMode(&cfg, s.loopMode);
        ZelH264DecCfgSetInterpolationType(&cfg, s.interpolation);
        made_ = ZelH264DecoderConstruct(&dec, &cfg, allocator) == &dec;
        ZelH264DecCfgDestruct(&cfg);
        if (made_ && s.layers > 1) made_ = ZelH264DecoderSetNumSLyrsToDecode(&dec, s.layers, s.loopMode) == 0;
        frameMade_ = ZelVideoFrameConstructDefault(&frame, allocator) != nullptr;
    }
    ~OutDecoder()
    {
        Destroy();
        if (frameMade_) ZelVideoFrameDestruct(&frame);
    }
    OutDecoder(const OutDecoder &) = delete;
    OutDecoder &operator=(const OutDecoder &) = delete;

    bool Made() const { return made_ && frameMade_; }
    void Destroy()
    {
        if (made_) ZelH264DecoderDestruct(&dec);
        made_ = false;
    }
    // The units of the access unit that keep accepts (all without it); the status of each.
    std::vector<ZelH264Status> Feed(const std::vector<std::string> &au, bool tl0, ZelUint32 timestamp,
                                    const std::function<bool(const std::string &)> &keep = {})
    {
        std::vector<ZelH264Status> out;
        for (const std::string &u : au) {
            if (keep && !keep(u)) continue;
            ZelDataBuffer b{};
            b.data = reinterpret_cast<ZelUint8 *>(const_cast<char *>(u.data()));
            b.length = ZelUint(u.size());
            out.push_back(ZelH264DecoderDecode(&dec, &b, tl0 ? 1 : 0, timestamp, nullptr));
        }
        return out;
    }
    ZelH264Status Get(ZelUint32 layer)
    {
        interpolated = 7;
        return ZelH264DecoderGetVideoFrame(&dec, layer, &frame, &info, &interpolated);
    }
    std::string Picture(ZelUint32 *w = nullptr, ZelUint32 *h = nullptr) const { return OutVisiblePlanes(&frame, w, h); }

    ZelH264Decoder dec{};
    ZelVideoFrame frame{};
    ZelDecodedImageInfo info{};
    ZelBool interpolated = 0;

private:
    bool made_ = false, frameMade_ = false;
};

bool OutIsBaseUnit(const std::string &u) { return zeltest::UnitDqId(u) == 0; }

ZelUint32 OutTs(std::size_t au) { return ZelUint32(1000 + 3000 * au); }

// A stream of our encoder and its reconstructions.
struct OutStream {
    zeltest::LayeredStream coded;
    std::vector<std::vector<std::string>> aus;
};

// Codes frames of lavfi's test source with our encoder: one layer (AVC) or two dyadic spatial
// layers, the pictures' types in order (I for IDR/intra in every layer, P predicted); temporal
// mode 0 codes every picture as a reference, 1 every other one as a non-reference picture of
// temporal level 1.
OutStream OutEncode(ZelUint dependencyLayers, ZelUint32 width, ZelUint32 height, const std::string &types,
                    ZelUint32 sliceBytes = 1200, ZelVideoDecodingLoopMode loop = ZelVideoDecodingLoopModeAllDouble,
                    ZelUint temporalMode = 0)
{
    OutStream out;
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelH264EncoderConfig cfg{};
    if (ZelH264EncoderConfigConstructDefault_(&cfg, heap) == nullptr) {
        ADD_FAILURE() << "configuration";
        return out;
    }
    EXPECT_EQ(ZelH264EncoderConfigConfigureDependencyMode(&cfg, (dependencyLayers - 1) * 3 + temporalMode), 0u);
    EXPECT_EQ(ZelH264EncoderConfigSetResolution(&cfg, ZelInt(width), ZelInt(height)), 0u);
    ZelH264EncoderConfigSetMaxThreads(&cfg, 1);
    auto *x = zeltest::EditH264Config(&cfg);
    x->annexB = true;
    x->reconstructAllTemporalLayers = true;
    x->deblocking = ZelVideoDeblockingNormalWithoutMismatch;
    x->decodingLoopMode = loop;
    for (ZelUint d = 0; d < dependencyLayers; ++d) {
        auto *rc = zeltest::EditH264Rc(&cfg, d, 0);
        rc->automaticMinMaxQpControl = false;
        rc->qpMin = rc->qpMax = ZelUint8(d == 0 ? 32 : 30);
    }
    const std::string yuv = zeltest::LavfiSource(
        "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=30", ZelUint32(types.size()));
    std::vector<std::vector<ZelInt32>> frameTypes;
    for (char t : types)
        frameTypes.push_back(std::vector<ZelInt32>(4, t == 'I' ? ZEL_H264_ENC_FRAME_INTRA : ZEL_H264_ENC_FRAME_PREDICTED));
    out.coded = zeltest::EncodeLayered(&cfg, yuv, width, height, heap, frameTypes, sliceBytes);
    ZelH264EncoderConfigDestruct(&cfg);
    out.aus = OutAccessUnits(out.coded.stream);
    EXPECT_EQ(out.aus.size(), types.size());
    return out;
}

class H264DecOutput : public zeltest::H264CodecModulesTest {
protected:
    void SetUp() override
    {
        ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
        H264CodecModulesTest::SetUp();
    }
    // Two layers: IDR, then predicted pictures, an intra picture at index 5.
    static const OutStream &TwoLayers()
    {
        static const OutStream s = OutEncode(2, kOutTopW, kOutTopH, "IPPPPIPP");
        return s;
    }
    // The same, coded for decoders that reconstruct the top layer alone.
    static const OutStream &TwoLayersSingleLoop()
    {
        static const OutStream s = OutEncode(2, kOutTopW, kOutTopH, "IPPPPIPP", 1200, ZelVideoDecodingLoopModeAllSingle);
        return s;
    }
    // One layer of several slices a picture.
    static const OutStream &OneLayerSlices()
    {
        static const OutStream s = OutEncode(1, 160, 96, "IPPI", 300);
        return s;
    }
};

TEST_F(H264DecOutput, FullyDecodedPicturesEqualTheEncodersReconstructionOncePerAccessUnit)
{
    const OutStream &s = TwoLayers();
    ASSERT_EQ(s.coded.widths.size(), 2u);
    for (const bool tl0 : {true, false}) {
        SCOPED_TRACE(tl0 ? "temporal level 0" : "no new reference pictures");
        OutDecoder d({}, ledger_);
        ASSERT_TRUE(d.Made());
        EXPECT_EQ(d.Get(1), ZEL_H264_STATUS_NoDecodedImage) << "nothing decoded yet";
        for (std::size_t f = 0; f < s.aus.size(); ++f) {
            SCOPED_TRACE(f);
            for (const ZelH264Status st : d.Feed(s.aus[f], tl0, OutTs(f))) EXPECT_EQ(st, ZEL_H264_STATUS_Success);
            // Either layer of a multiple-loop picture may be shown; one picture an access unit.
            const ZelUint32 layer = ZelUint32(f % 2 == 0 ? 1 : 0);
            ASSERT_EQ(d.Get(layer), ZEL_H264_STATUS_Success);
            ZelUint32 w = 0, h = 0;
            const std::string got = d.Picture(&w, &h);
            EXPECT_EQ(w, s.coded.widths[layer]);
            EXPECT_EQ(h, s.coded.heights[layer]);
            const std::string want = OutPicture(s.coded.layers[layer], f, w, h);
            EXPECT_TRUE(got == want) << OutDiffs(got, want) << " samples differ in layer " << layer;
            EXPECT_EQ(d.interpolated, 0);
            EXPECT_EQ(d.info.timestamp, OutTs(f));
            EXPECT_EQ(d.info.concealed, 0);
            EXPECT_EQ(d.info.display, 1);
            EXPECT_EQ(d.Get(layer), ZEL_H264_STATUS_NoDecodedImage) << "asked twice";
            EXPECT_EQ(d.dec.currentSet, 0u) << "a fully decoded access unit keeps the frame sets";
        }
    }
}

TEST_F(H264DecOutput, AvcPicturesEqualFfmpegsDecodeCroppedAlike)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("x264"), "x264 (tools/install-deps.sh)");
    ZelTempDir dir("decoutputavc");
    constexpr int kFrames = 6;
    struct Case {
        const char *what;
        std::string stream;
    };
    std::vector<Case> cases;
    zeltest::WriteFadingTexture(dir.Path("in.yuv"), kFrames, 640, 360);
    cases.push_back({"x264, deblocked, CABAC", zeltest::X264Encode(dir.Path("in.yuv"), "640x360", kFrames,
                                                                   dir.Path("x264.264"), {"--keyint", "4"})});
    cases.push_back({"our encoder", OutEncode(1, 640, 360, "IPPIPP").coded.stream});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.stream.empty());
        {
            std::ofstream(dir.Path("s.264"), std::ios::binary) << c.stream;
        }
        const std::string theirs = zeltest::FfmpegDecode(dir.Path("s.264"), dir.Path("s.yuv"));
        ASSERT_EQ(theirs.size(), std::size_t(640 * 360 * 3 / 2) * kFrames);
        OutDecoder d({1, 2, 0}, ledger_);
        ASSERT_TRUE(d.Made());
        const auto aus = OutAccessUnits(c.stream);
        ASSERT_EQ(aus.size(), std::size_t(kFrames));
        for (std::size_t f = 0; f < aus.size(); ++f) {
            for (const ZelH264Status st : d.Feed(aus[f], true, OutTs(f))) EXPECT_EQ(st, ZEL_H264_STATUS_Success);
            ASSERT_EQ(d.Get(0), ZEL_H264_STATUS_Success) << f;
            ZelUint32 w = 0, h = 0;
            const std::string got = d.Picture(&w, &h);
            ASSERT_EQ(w, 640u);
            ASSERT_EQ(h, 360u) << "the SPS's crop offsets count pairs of rows";
            const std::string want = OutPicture(theirs, f, w, h);
            EXPECT_TRUE(got == want) << OutDiffs(got, want) << " samples differ in picture " << f;
        }
    }
}

TEST_F(H264DecOutput, RefusalsKeepTheDecodedPictures)
{
    const OutStream &s = TwoLayers();
    OutDecoder d({}, ledger_);
    ASSERT_TRUE(d.Made());
    for (std::size_t f = 0; f < s.aus.size(); ++f) {
        SCOPED_TRACE(f);
        d.Feed(s.aus[f], true, OutTs(f));
        {
            ZelLogCapture log("debug@ZelH264Decoder");
            EXPECT_EQ(d.Get(2), ZEL_H264_STATUS_InvalidDependencyQualityLayer) << "layer numSLyrsToDecode";
            EXPECT_EQ(log.Count("Invalid dependency/quality layer"), 1u);
        }
        d.dec.contexts[0]->busy = 1;
        EXPECT_EQ(d.Get(1), ZEL_H264_STATUS_DecoderThreadsBusy);
        d.dec.contexts[0]->busy = 0;
        if (f % 2 == 1) {
            // A layer whose picture buffer was taken back has nothing to hand out: the access unit
            // is done with, and the pictures after it still decode from their references.
            ZelH264DecSLyrData *top = (d.dec.currentSet == 0 ? d.dec.sLyrData : d.dec.sLyrDataSibling)[1];
            ZelH264CodecImage *const picture = top->curPic;
            top->curPic = nullptr;
            EXPECT_EQ(d.Get(1), ZEL_H264_STATUS_DecodedImageBufferReset);
            top->curPic = picture;
            EXPECT_EQ(d.Get(1), ZEL_H264_STATUS_NoDecodedImage);
            continue;
        }
        // The picture is still there, and so are the references of the pictures after it.
        ASSERT_EQ(d.Get(1), ZEL_H264_STATUS_Success);
        const std::string got = d.Picture(), want = OutPicture(s.coded.layers[1], f, kOutTopW, kOutTopH);
        EXPECT_TRUE(got == want) << OutDiffs(got, want) << " samples differ";
        EXPECT_EQ(d.Get(2), ZEL_H264_STATUS_NoDecodedImage) << "after the picture went";
    }
}

TEST_F(H264DecOutput, SingleLoopRefusesALowerLayerWithoutGivingThePictureUp)
{
    // The same stream decoded without refusals is the reference: a refused picture stays in the
    // decoded picture buffer for the pictures that predict from it.
    const OutStream &s = TwoLayersSingleLoop();
    OutDecoder d({2, 0, 0}, ledger_), plain({2, 0, 0}, ledger_);
    ASSERT_TRUE(d.Made());
    ASSERT_TRUE(plain.Made());
    for (std::size_t f = 0; f < s.aus.size(); ++f) {
        SCOPED_TRACE(f);
        for (const ZelH264Status st : d.Feed(s.aus[f], f == 0, OutTs(f))) EXPECT_EQ(st, ZEL_H264_STATUS_Success);
        plain.Feed(s.aus[f], f == 0, OutTs(f));
        ASSERT_EQ(plain.Get(1), ZEL_H264_STATUS_Success);
        if (f % 2 == 1) {
            ZelLogCapture log("debug@ZelH264Decoder");
            EXPECT_EQ(d.Get(0), ZEL_H264_STATUS_NoBaseImageForSingleLoop);
            EXPECT_EQ(log.records.size(), 0u) << "47 is not logged";
            EXPECT_EQ(d.Get(1), ZEL_H264_STATUS_NoDecodedImage) << "the picture is done with";
            continue;
        }
        ASSERT_EQ(d.Get(1), ZEL_H264_STATUS_Success);
        const std::string got = d.Picture(), want = plain.Picture();
        EXPECT_TRUE(got == want) << OutDiffs(got, want) << " samples differ";
        if (f == 0 || f >= 5) {
            const std::string coded = OutPicture(s.coded.layers[1], f, kOutTopW, kOutTopH);
            EXPECT_TRUE(got == coded) << OutDiffs(got, coded) << " samples differ from the encoder's";
        }
    }
}

TEST_F(H264DecOutput, PicturesKeptOutliveTheDecoder)
{
    const OutStream &s = TwoLayers();
    ZelVideoFrame kept{};
    {
        OutDecoder d({}, ledger_);
        ASSERT_TRUE(d.Made());
        d.Feed(s.aus[0], true, OutTs(0));
        ASSERT_EQ(d.Get(1), ZEL_H264_STATUS_Success);
        ASSERT_NE(ZelVideoFrameConstructCopy(&kept, &d.frame), nullptr);
        d.Destroy();
        // The renderer still shows the last picture of a source that left.
        const std::string want = OutPicture(s.coded.layers[1], 0, kOutTopW, kOutTopH);
        EXPECT_TRUE(d.Picture() == want);
    }
    EXPECT_GT(ledger_.outstanding(), 0u) << "the picture's storage stays";
    EXPECT_TRUE(OutVisiblePlanes(&kept) == OutPicture(s.coded.layers[1], 0, kOutTopW, kOutTopH));
    ZelVideoFrameDestruct(&kept);
    EXPECT_EQ(ledger_.outstanding(), 0u) << "the last picture takes the allocator with it";
}

TEST_F(H264DecOutput, InterpolatedFramesComeOneACallBeforeTheHeldFrame)
{
    const OutStream &s = OneLayerSlices();
    ASSERT_EQ(s.aus.size(), 4u);
    std::vector<std::string> firstSlice;
    for (const std::string &u : s.aus[3])
        if (firstSlice.empty() && (OutUnitType(u) == 1 || OutUnitType(u) == 5)) firstSlice.push_back(u);
    ASSERT_LT(firstSlice.size(), s.aus[3].size()) << "an intra picture of several slices";
    OutDecoder d({1, 2, 1}, ledger_);
    ASSERT_TRUE(d.Made());
    const ZelUint32 w = s.coded.widths[0], h = s.coded.heights[0];
    d.Feed(s.aus[0], true, OutTs(0));
    ASSERT_EQ(d.Get(0), ZEL_H264_STATUS_Success);
    EXPECT_EQ(d.interpolated, 0) << "nothing to interpolate from yet";
    EXPECT_TRUE(d.Picture() == OutPicture(s.coded.layers[0], 0, w, h));
    EXPECT_EQ(d.Get(0), ZEL_H264_STATUS_NoDecodedImage);

    // 3000 ticks apart: one picture half way.
    d.Feed(s.aus[1], true, OutTs(1));
    ASSERT_EQ(d.Get(0), ZEL_H264_STATUS_Success);
    EXPECT_EQ(d.interpolated, 1);
    EXPECT_EQ(d.info.interpolated, 1);
    EXPECT_EQ(d.info.display, 1);
    EXPECT_EQ(d.info.timestamp, OutTs(0) + 1500);
    {
        ZelLogCapture log("debug@ZelH264Decoder");
        ASSERT_EQ(d.Get(0), ZEL_H264_STATUS_Success);
        EXPECT_EQ(d.interpolated, 0) << "the held frame";
        EXPECT_EQ(d.info.timestamp, OutTs(1));
        EXPECT_TRUE(d.Picture() == OutPicture(s.coded.layers[0], 1, w, h));
        EXPECT_EQ(log.Count("Output prev image"), 0u);
    }
    EXPECT_EQ(d.Get(0), ZEL_H264_STATUS_NoDecodedImage);

    // The held frame asked for once the next picture has begun: its timestamp is the older one.
    d.Feed(s.aus[2], true, OutTs(2));
    ASSERT_EQ(d.Get(0), ZEL_H264_STATUS_Success);
    ASSERT_EQ(d.interpolated, 1);
    d.Feed(firstSlice, true, OutTs(3));
    {
        ZelLogCapture log("warning@ZelH264Decoder");
        ASSERT_EQ(d.Get(0), ZEL_H264_STATUS_Success);
        EXPECT_EQ(d.interpolated, 0);
        EXPECT_EQ(d.info.timestamp, OutTs(2));
        const std::string text = "Output prev image x->di ts = " + std::to_string(OutTs(3)) +
                                 ", x->fi->prevFrame ts = " + std::to_string(OutTs(2));
        EXPECT_EQ(log.Count(text), 1u);
    }
    EXPECT_EQ(d.Get(0), ZEL_H264_STATUS_NoDecodedImage);
}

TEST_F(H264DecOutput, FailingAllocationsInOutputLeaveNothingBehind)
{
    const OutStream &s = TwoLayers();
    for (const ZelUint32 interpolation : {0u, 1u}) {
        SCOPED_TRACE(interpolation);
        ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
            ZelVideoFrame kept{};
            bool keeping = false;
            {
                OutDecoder d({2, 2, interpolation}, ledger);
                if (!d.Made()) return;
                for (std::size_t f = 0; f < 2; ++f) {
                    d.Feed(s.aus[f], true, OutTs(f));
                    const ZelH264Status st = d.Get(1);
                    if (st == ZEL_H264_STATUS_Success && !keeping)
                        keeping = ZelVideoFrameConstructCopy(&kept, &d.frame) != nullptr;
                }
            }
            if (keeping) ZelVideoFrameDestruct(&kept);
        });
    }
}


// Mean absolute difference of two pictures of the same size.
double OutMeanDiff(const std::string &a, const std::string &b)
{
    if (a.size() != b.size() || a.empty()) return 255;
    double sum = 0;
    for (std::size_t k = 0; k < a.size(); ++k) sum += std::abs(int(ZelUint8(a[k])) - int(ZelUint8(b[k])));
    return sum / double(a.size());
}

TEST_F(H264DecOutput, AMissingEnhancementLayerIsConcealedFromTheLayerBelow)
{
    const OutStream &s = TwoLayers();
    constexpr std::size_t kDropped = 2, kIntra = 5;
    for (const bool tl0 : {true, false}) {
        SCOPED_TRACE(tl0 ? "temporal level 0: late slices may come" : "no new reference pictures");
        OutDecoder d({}, ledger_);
        ASSERT_TRUE(d.Made());
        ZelLogCapture log("debug@ZelH264Decoder");
        for (std::size_t f = 0; f < s.aus.size(); ++f) {
            SCOPED_TRACE(f);
            std::function<bool(const std::string &)> keep;
            if (f == kDropped) keep = OutIsBaseUnit;
            for (const ZelH264Status st : d.Feed(s.aus[f], tl0, OutTs(f), keep)) EXPECT_EQ(st, ZEL_H264_STATUS_Success);
            const ZelUint32 setBefore = d.dec.currentSet;
            ASSERT_EQ(d.Get(1), ZEL_H264_STATUS_Success);
            ZelUint32 w = 0, h = 0;
            const std::string got = d.Picture(&w, &h);
            ASSERT_EQ(w, kOutTopW);
            ASSERT_EQ(h, kOutTopH);
            const std::string want = OutPicture(s.coded.layers[1], f, w, h);
            EXPECT_EQ(d.info.concealed, f == kDropped ? 1 : 0);
            EXPECT_EQ(d.info.timestamp, OutTs(f));
            if (f == kDropped) {
                // The base layer upsampled with its motion and residual: near the real picture.
                EXPECT_LT(OutMeanDiff(got, want), 12.0);
                EXPECT_EQ(d.dec.currentSet, tl0 ? 1 - setBefore : setBefore)
                    << "the concealed picture's frame set waits for its late slices";
                EXPECT_EQ(d.Get(1), ZEL_H264_STATUS_NoDecodedImage);
            } else if (f < kDropped || f >= kIntra) {
                EXPECT_TRUE(got == want) << OutDiffs(got, want) << " samples differ";
            } else {
                // Predicted from the concealed picture: close, not equal.
                EXPECT_LT(OutMeanDiff(got, want), 12.0);
            }
        }
        EXPECT_EQ(log.Count("Cannot conceal"), 0u);
    }
}

// A concealed picture is taken from the layer's frame list like a decoded one: once the layer
// decodes its next picture, the concealed one stands in the buffer as a reference picture, is
// held for its late slices, or goes back to the list. The top layer lost in every other access
// unit of a long stream, each loss concealed and handed out, then the next access unit decoded
// whole: the top layer's list keeps the pictures it had after the first access unit, whether the
// lost pictures are reference pictures that may get late slices, reference pictures that may
// not, or non-reference pictures.
TEST_F(H264DecOutput, ConcealedPicturesReturnToTheFrameList)
{
    const std::string types = "I" + std::string(23, 'P');
    struct Case {
        const char *name;
        ZelUint temporalMode;
        bool lostAtTl0; // the lost pictures are reference pictures of temporal level 0
    };
    for (const Case &k : {Case{"every picture a reference, losses at temporal level 0", 0, true},
                          Case{"every picture a reference, no new reference pictures", 0, false},
                          Case{"the non-reference pictures of temporal level 1 lost", 1, false},
                          Case{"the reference pictures of temporal level 0 lost", 1, true}}) {
        SCOPED_TRACE(k.name);
        const OutStream s = OutEncode(2, kOutTopW, kOutTopH, types, 1200, ZelVideoDecodingLoopModeAllDouble, k.temporalMode);
        OutDecoder d({}, ledger_);
        ASSERT_TRUE(d.Made());
        // With temporal levels the losses are the pictures of one level; without, every other.
        const std::size_t lostPhase = k.temporalMode != 0 && k.lostAtTl0 ? 0 : 1;
        ZelUint32 images = 0;
        std::size_t concealed = 0;
        for (std::size_t f = 0; f < s.aus.size(); ++f) {
            SCOPED_TRACE(f);
            const bool lost = f > 0 && f % 2 == lostPhase;
            const bool tl0 = k.temporalMode == 0 ? k.lostAtTl0 : f % 2 == 0;
            std::function<bool(const std::string &)> keep;
            if (lost) keep = OutIsBaseUnit;
            for (const ZelH264Status st : d.Feed(s.aus[f], tl0, OutTs(f), keep)) EXPECT_EQ(st, ZEL_H264_STATUS_Success);
            ASSERT_EQ(d.Get(1), ZEL_H264_STATUS_Success);
            EXPECT_EQ(d.info.concealed, lost ? 1 : 0);
            concealed += d.info.concealed;
            const ZelFrameList *fl = (d.dec.currentSet == 0 ? d.dec.sLyrData : d.dec.sLyrDataSibling)[1]->frameList;
            ASSERT_NE(fl, nullptr);
            if (f == 0) images = fl->numImages;
            EXPECT_EQ(fl->numImages, images);
        }
        EXPECT_EQ(concealed, (s.aus.size() - (lostPhase == 0 ? 1 : 0)) / 2);
    }
}

TEST_F(H264DecOutput, ConcealmentRefusals)
{
    const OutStream &s = TwoLayers();
    {
        SCOPED_TRACE("an IDR access unit without its enhancement layer");
        OutDecoder d({}, ledger_);
        ASSERT_TRUE(d.Made());
        d.Feed(s.aus[0], true, OutTs(0), OutIsBaseUnit);
        ZelLogCapture log("debug@ZelH264Decoder");
        EXPECT_EQ(d.Get(1), ZEL_H264_STATUS_CannotConcealIdr);
        EXPECT_EQ(log.Count("Cannot conceal IDR"), 1u);
        EXPECT_EQ(d.Get(1), ZEL_H264_STATUS_NoDecodedImage) << "the picture is given up";
    }
    {
        SCOPED_TRACE("an enhancement layer of more than four times the base layer's macroblocks");
        OutDecoder d({}, ledger_);
        ASSERT_TRUE(d.Made());
        d.Feed(s.aus[0], true, OutTs(0));
        ASSERT_EQ(d.Get(1), ZEL_H264_STATUS_Success);
        d.Feed(s.aus[1], true, OutTs(1), OutIsBaseUnit);
        ZelH264DecSLyrData *base = d.dec.currentSet == 0 ? d.dec.sLyrData[0] : d.dec.sLyrDataSibling[0];
        ASSERT_EQ(base->numMbs * 4, (d.dec.currentSet == 0 ? d.dec.sLyrData[1] : d.dec.sLyrDataSibling[1])->numMbs)
            << "exactly four times is concealed in the test above";
        const ZelUint32 numMbs = base->numMbs;
        base->numMbs = numMbs - 1;
        ZelLogCapture log("debug@ZelH264Decoder");
        EXPECT_EQ(d.Get(1), ZEL_H264_STATUS_CannotConceal);
        base->numMbs = numMbs;
        EXPECT_EQ(log.Count("Cannot conceal"), 1u);
        EXPECT_EQ(d.Get(1), ZEL_H264_STATUS_NoDecodedImage);
    }
}

TEST_F(H264DecOutput, ANewStreamAfterAFrameSetSwapDecodesCleanly)
{
    const OutStream &a = TwoLayers();
    // Another size (new sequence parameter sets), and the same size again (new lists).
    const OutStream b = OutEncode(2, 256, 128, "IPP");
    for (const OutStream *next : {&b, &a}) {
        OutDecoder d({}, ledger_);
        ASSERT_TRUE(d.Made());
        for (std::size_t f = 0; f < 3; ++f) {
            std::function<bool(const std::string &)> keep;
            if (f == 2) keep = OutIsBaseUnit;
            d.Feed(a.aus[f], true, OutTs(f), keep);
            ASSERT_EQ(d.Get(1), ZEL_H264_STATUS_Success);
        }
        ASSERT_EQ(d.dec.currentSet, 1u) << "the concealed picture's set waits for late slices";
        for (std::size_t f = 0; f < next->aus.size(); ++f) {
            SCOPED_TRACE(f);
            for (const ZelH264Status st : d.Feed(next->aus[f], true, OutTs(10 + f))) EXPECT_EQ(st, ZEL_H264_STATUS_Success);
            ASSERT_EQ(d.Get(1), ZEL_H264_STATUS_Success);
            ZelUint32 w = 0, h = 0;
            const std::string got = d.Picture(&w, &h);
            const std::string want = OutPicture(next->coded.layers[1], f, next->coded.widths[1], next->coded.heights[1]);
            EXPECT_TRUE(got == want) << OutDiffs(got, want) << " samples differ";
        }
    }
}

TEST_F(H264DecOutput, FailingAllocationsInConcealmentLeaveNothingBehind)
{
    const OutStream &s = TwoLayers();
    for (const bool tl0 : {true, false}) {
        SCOPED_TRACE(tl0);
        ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
            OutDecoder d({}, ledger);
            if (!d.Made()) return;
            for (std::size_t f = 0; f < 4; ++f) {
                std::function<bool(const std::string &)> keep;
                if (f == 2) keep = OutIsBaseUnit;
                d.Feed(s.aus[f], tl0, OutTs(f), keep);
                d.Get(1);
            }
        });
    }
}

} // namespace
} // namespace h264_dec_output_test

namespace h264_dec_output_test {
namespace {

ZelH264DecSLyrData *OutLayerRecord(ZelH264Decoder &dec, ZelUint32 layer)
{
    return (dec.currentSet == 0 ? dec.sLyrData : dec.sLyrDataSibling)[layer];
}

TEST_F(H264DecOutput, ALayerBelowOfANewSizeIsNotConcealedFromUntilItsLayerAboveComes)
{
    // The layer above keeps the old stream's size and ratio until its own slices of the new
    // stream come: concealing it from a layer below of another size would read and write by the
    // wrong ratio. The new stream's pictures decode exactly once its upper layer is there.
    const OutStream &a = TwoLayers();
    const OutStream b = OutEncode(2, 640, 384, "IPIP");
    for (const bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "after a frame-set swap" : "without a swap");
        OutDecoder d({}, ledger_);
        ASSERT_TRUE(d.Made());
        for (std::size_t f = 0; f < 3; ++f) {
            std::function<bool(const std::string &)> keep;
            if (f == 2 && swapped) keep = OutIsBaseUnit;
            d.Feed(a.aus[f], true, OutTs(f), keep);
            ASSERT_EQ(d.Get(1), ZEL_H264_STATUS_Success);
        }
        ASSERT_EQ(d.dec.currentSet, swapped ? 1u : 0u);
        ZelLogCapture log("debug@ZelH264Decoder");
        for (std::size_t f = 0; f < b.aus.size(); ++f) {
            SCOPED_TRACE(f);
            const bool upperComes = f >= 2;
            std::function<bool(const std::string &)> keep;
            if (!upperComes) keep = OutIsBaseUnit;
            for (const ZelH264Status st : d.Feed(b.aus[f], true, OutTs(10 + f), keep))
                EXPECT_EQ(st, ZEL_H264_STATUS_Success);
            if (f == 0) {
                // The new stream's first picture is shown as its base layer: an IDR picture is
                // not concealed.
                ASSERT_EQ(d.Get(0), ZEL_H264_STATUS_Success);
                ZelUint32 w = 0;
                d.Picture(&w);
                EXPECT_EQ(w, 320u);
                continue;
            }
            const ZelH264Status st = d.Get(1);
            if (!upperComes) {
                EXPECT_EQ(st, ZEL_H264_STATUS_CannotConceal);
                EXPECT_EQ(OutLayerRecord(d.dec, 1)->width, kOutTopW) << "the layer above is the old stream's still";
                continue;
            }
            ASSERT_EQ(st, ZEL_H264_STATUS_Success);
            ZelUint32 w = 0, h = 0;
            const std::string got = d.Picture(&w, &h);
            ASSERT_EQ(w, 640u);
            const std::string want = OutPicture(b.coded.layers[1], f, w, h);
            EXPECT_TRUE(got == want) << OutDiffs(got, want) << " samples differ";
        }
        EXPECT_EQ(log.Count("Cannot conceal"), 1u) << "the P picture without its layer above";
    }
}

TEST_F(H264DecOutput, ALayerTwiceItsReferenceLayersSizeIsNeverTakenForAQualityLayer)
{
    // A slice of the layer above whose header claims a quality layer (quality_id 1): a quality
    // layer refines its reference layer's picture in place, which is half this layer's size.
    // Neither its decoding nor the concealment of the picture may write into that picture.
    const OutStream &s = TwoLayers();
    constexpr std::size_t kRelabelled = 2, kIntra = 5;
    for (const bool tl0 : {false, true}) {
        SCOPED_TRACE(tl0 ? "temporal level 0" : "no new reference pictures");
        OutDecoder d({}, ledger_);
        ASSERT_TRUE(d.Made());
        for (std::size_t f = 0; f < s.aus.size(); ++f) {
            SCOPED_TRACE(f);
            // Without the scalability information the layer is the one after the complete ones,
            // whatever its ids.
            std::vector<std::string> au;
            for (std::string u : s.aus[f]) {
                if (OutUnitType(u) == 6) continue;
                if (f == kRelabelled && OutUnitType(u) == 20) u[2] = char((u[2] & 0xF0) | 1);
                au.push_back(u);
            }
            const std::vector<ZelH264Status> st = d.Feed(au, tl0, OutTs(f));
            const ZelH264Status out = d.Get(1);
            if (f == kRelabelled) {
                const ZelH264DecSLyrData *x = OutLayerRecord(d.dec, 1);
                EXPECT_EQ(x->nalHeader.quality_id, 1) << "the record took the header";
                EXPECT_EQ(x->width, 2 * OutLayerRecord(d.dec, 0)->width);
                EXPECT_NE(st.back(), ZEL_H264_STATUS_Success) << "the slice is refused";
                EXPECT_EQ(out, ZEL_H264_STATUS_CannotConceal) << "nor is the picture concealed as a quality layer";
            }
            // The pictures that predict from the one given up differ; the next intra picture
            // decodes exactly again.
            if (f >= kRelabelled && f < kIntra) continue;
            for (const ZelH264Status u : st) EXPECT_EQ(u, ZEL_H264_STATUS_Success);
            ASSERT_EQ(out, ZEL_H264_STATUS_Success);
            const std::string got = d.Picture(), want = OutPicture(s.coded.layers[1], f, kOutTopW, kOutTopH);
            EXPECT_TRUE(got == want) << OutDiffs(got, want) << " samples differ";
        }
    }
}

} // namespace
} // namespace h264_dec_output_test
