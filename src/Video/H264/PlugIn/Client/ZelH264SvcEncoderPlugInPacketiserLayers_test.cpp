// Our encoder's two-layer frames (a quality layer over the base, CAVLC and CABAC, one and three
// slice threads, two temporal levels, an IDR picture in the middle) through the packetiser as the
// plug-in drives it: the base's slices behind the encoder's prefix NAL unit, the layer's scalable
// slices after them, the parameter sets of both layers leading each IDR frame. The payloads must
// all be STAP-As led by the PACSI unit of their layer within the maximum payload size; the NAL
// units our payload parser takes out of them (PACSI dropped) must decode, by our decoder with both
// layers, to the encoder's reconstruction of the layer above, and by ffmpeg (which skips the
// scalable units) to its reconstruction of the base.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"
#include "Video/H264/Codec/Encoder/ZelH264EncFrame.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSlice_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfigEdit_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderParamSets.h"
#include "Video/H264/Payload/ZelH264Rtp.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInPacketiser.h"
#include "common/ZelH264SliceDecodeKit.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelVideoPictureKit.h"

namespace {

// Both dimensions are multiples of 16, so a picture is whole macroblocks and needs no cropping. A
// packed 4:2:0 picture takes 320 * 176 * 3 / 2 = 84480 bytes, and every size check below is a
// multiple of that. The IDR picture at index 6 leaves pictures before and after it that are coded
// from earlier ones.
constexpr ZelUint32 kLayersWidth = 320, kLayersHeight = 176, kLayersFrames = 9, kLayersMaxPayload = 1200;
constexpr std::size_t kLayersIdrFrame = 6;
constexpr std::size_t kLayersPictureBytes = kLayersWidth * kLayersHeight * 3 / 2;

struct LayersCase {
    const char *name;
    int threads;
    bool cabac;
};

// Appends the picture row by row without its padding, since the pitch may exceed the width. The
// result is packed I420 (56320 bytes of luma, then 14080 each of U and V), the layout of ffmpeg's
// raw output, so pictures from the encoder, our decoder and ffmpeg compare byte for byte.
void LayersAppendPicture(std::string *out, const ZelVideoCodecImage &img)
{
    for (ZelUint32 y = 0; y < kLayersHeight; ++y)
        out->append(reinterpret_cast<const char *>(img.lumaOrigin + y * img.lumaPitch), kLayersWidth);
    for (const ZelUint8 *plane : {img.uOrigin, img.vOrigin})
        for (ZelUint32 y = 0; y < kLayersHeight / 2; ++y)
            out->append(reinterpret_cast<const char *>(plane + y * img.chromaPitch), kLayersWidth / 2);
}

// Owns a list of NAL units for the length of a scope. The packetiser gets plain pointers into v,
// so an instance must outlive the calls that use it, and no unit may be added while such pointers
// are in use, as growth can move the elements.
struct LayersBuffers {
    explicit LayersBuffers(ZelAllocator *allocator) : allocator(allocator) { ZelVector_ZelDataBufferConstruct(&v, allocator); }
    ~LayersBuffers() { ZelVector_ZelDataBufferDestruct(&v); }
    bool Add(const std::string &n)
    {
        ZelDataBuffer b;
        if (ZelDataBufferConstruct(&b, n.size(), allocator) == nullptr) return false;
        ZelDataBufferWriteBytes(&b, n.data(), ZelUint(n.size()));
        // Rewinds the buffer after the write, so that a reader starts at the first byte.
        b.bitPos = 0;
        const bool ok = ZelVector_ZelDataBufferPushBack(&v, &b);
        // The local buffer is given up whether or not the push succeeded, so a failed Add leaks
        // nothing into the ledger's count.
        ZelDataBufferDestruct(&b);
        return ok;
    }
    ZelAllocator *allocator;
    ZelVector_ZelDataBuffer v;
};

// The payloads' NAL units as Annex B (PACSI dropped); every payload checked on the way.
struct LayersReceiver {
    ZelAllocator *allocator;
    std::string stream;
    // Packets counted by the quality_id of their PACSI unit: index 0 for the base, 1 for the
    // quality layer.
    std::size_t payloads = 0, ofLayer[2] = {0, 0};
    // The packetiser's sink. It undoes the aggregation at once, so stream grows in sending order,
    // which is the decoding order both decoders rely on. The checks are EXPECTs because an ASSERT
    // can't return from a function that has a result.
    static ZelUint32 Take(void *context, const ZelDataBuffer *payload, const ZelH264SvcPayloadFlags *)
    {
        auto *self = static_cast<LayersReceiver *>(context);
        ++self->payloads;
        EXPECT_LE(payload->length, kLayersMaxPayload);
        EXPECT_EQ(ZelH264RtpPacketGetType(payload), ZEL_H264PACKETTYPE_StapA);
        ZelVector_ZelDataBuffer units;
        ZelVector_ZelDataBufferConstruct(&units, self->allocator);
        EXPECT_TRUE(ZelH264RtpPacketParseStapA(payload, &units));
        for (const ZelDataBuffer *u = units.begin; u != units.end; ++u) {
            // The first unit must parse as PACSI. It describes the packet and isn't part of the
            // coded video, so it is counted and kept out of the stream.
            if (u == units.begin) {
                ZelH264SvcPacsi pacsi;
                ZelH264SvcPacsiConstruct(&pacsi, self->allocator);
                EXPECT_NE(ZelH264SvcRtpPacketParsePacsi(&pacsi, u, self->allocator), nullptr);
                // the quality layer names itself by quality_id
                if (pacsi.header.quality_id < 2) ++self->ofLayer[pacsi.header.quality_id];
                ZelH264SvcPacsiDestruct(&pacsi);
                continue;
            }
            // The length 4 is given explicitly because the start code begins with zero bytes, at
            // which a plain C string would end.
            self->stream += std::string("\0\0\0\1", 4) + std::string(reinterpret_cast<const char *>(u->data), u->length);
        }
        ZelVector_ZelDataBufferDestruct(&units);
        // The packetiser adds up what its sink reports as the frame's sent bytes, so the sink
        // answers with the whole payload, PACSI included.
        return payload->length;
    }
};

class H264SvcEncoderPlugInPacketiserLayers : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelH264EncoderInitialize()); }
    void TearDown() override { ZelH264EncoderUninitialize(); }
    ZelLedgerAllocator ledger_;
};

// Each case runs encoder, packetiser and receiver over all nine frames and only then decodes the
// collected stream twice. The encoder's own reconstruction is the reference, so any unit lost,
// reordered or altered on the way shows up as a picture mismatch.
TEST_F(H264SvcEncoderPlugInPacketiserLayers, TwoLayerFramesDecodeFromTheirPacketsAsTheEncoderReconstructedThem)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    ZelTempDir dir("svcpktlayers");
    ASSERT_EQ(zeltest::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                                   "testsrc2=size=320x176:rate=30", "-frames:v", std::to_string(kLayersFrames),
                                   "-pix_fmt", "yuv420p", "-f", "rawvideo", "-y", dir.Path("s.yuv")})
                  .exitCode,
              0);
    const std::string yuv = ZelTempDir::Contents(dir.Path("s.yuv"));
    ASSERT_EQ(yuv.size(), kLayersPictureBytes * kLayersFrames);
    const LayersCase cases[] = {{"CAVLC, one thread", 1, false}, {"CABAC, three threads", 3, true}};
    for (const LayersCase &c : cases) {
        SCOPED_TRACE(c.name);
        ZelH264EncoderConfig cfg{};
        ASSERT_NE(ZelH264EncoderConfigConstructDefault_(&cfg, ledger_), nullptr);
        ASSERT_EQ(ZelH264EncoderConfigConfigureDependencyMode(&cfg, 0), 0u);
        {
            // The second quality layer starts as a clone of the first, so the two differ only in
            // what is set per layer further down. The count is set along with the vector, because
            // both describe the number of layers.
            ZelVideoEncoderQualityLayerConfig second{};
            ASSERT_NE(ZelVideoEncoderQualityLayerConfigClone(
                          &second, &zeltest::EditH264Layer(&cfg, 0)->qualityLayerConfigs.begin[0]),
                      nullptr);
            ASSERT_TRUE(ZelVector_ZelVideoEncoderQualityLayerConfigPushBack(
                &zeltest::EditH264Layer(&cfg, 0)->qualityLayerConfigs, &second));
            ZelVideoEncoderQualityLayerConfigDestruct(&second);
            zeltest::EditH264Layer(&cfg, 0)->numQualityLayers = 2;
        }
        ASSERT_EQ(ZelH264EncoderConfigSetResolution(&cfg, kLayersWidth, kLayersHeight), 0u);
        ZelH264EncoderConfigSetMaxThreads(&cfg, c.threads);
        auto *x = zeltest::EditH264Config(&cfg);
        // Start codes are needed here because the test takes slices and parameter sets apart with
        // SplitAnnexB. The packetiser is then given bare NAL units.
        x->annexB = true;
        // Every frame's reconstruction is compared, also that of the upper temporal level, so each
        // picture has to be reconstructed in full.
        x->reconstructAllTemporalLayers = true;
        x->deblocking = ZelVideoDeblockingNormalWithoutMismatch;
        x->temporalMode = ZelVideoTemporalMode_2;
        for (ZelUint q = 0; q < 2; ++q) {
            zeltest::EditH264Quality(&cfg, 0, q)->entropyCodingMode =
                c.cabac ? ZelVideoEntropyCodingModeCabac : ZelVideoEntropyCodingModeCavlc;
            auto *rc = zeltest::EditH264Rc(&cfg, 0, q);
            rc->automaticMinMaxQpControl = false;
            // Equal minimum and maximum pin the quantiser whatever the target bit rate asks for.
            // The base at 38 is coarse and the layer at 26 much finer, which makes the two
            // reconstructions differ, as is checked after the last frame.
            rc->qpMin = rc->qpMax = q == 0 ? 38 : 26;
        }
        ASSERT_TRUE(ZelH264EncoderConfigSetCorrectProfileIdcValues(&cfg));
        ZelH264Encoder e{};
        ASSERT_NE(ZelH264EncoderConstruct(&e, &cfg, ledger_), nullptr);
        // The loops below index two layers without further checks.
        ASSERT_EQ(e.numSQLyrs, 2u);
        ZelH264EncoderSetFrameRate(&e, 30);
        ZelH264EncoderSetTargetBitRate(&e, 1500);

        // Holds the base's SPS and PPSs first, then those of the quality layer. The packetiser
        // expects this layer order, and the filter for ffmpeg further down depends on it too. The
        // list is built once and outlives all the frames it leads.
        LayersBuffers leading(ledger_);
        for (ZelUint i = 0; i < 2; ++i) {
            ZelDataBuffer sps{}, ppss[ZEL_H264_ENC_MAX_PPS_PER_SQ_LAYER]{};
            ASSERT_NE(ZelDataBufferConstruct(&sps, ZEL_H264_ENC_PARAM_SET_BYTES, ledger_), nullptr);
            for (ZelDataBuffer &b : ppss) ASSERT_NE(ZelDataBufferConstruct(&b, ZEL_H264_ENC_PARAM_SET_BYTES, ledger_), nullptr);
            ZelUint count = 0;
            EXPECT_EQ(ZelH264EncoderGetSps(&e, i, &sps), 0u);
            std::string sets(reinterpret_cast<const char *>(sps.data), sps.length);
            EXPECT_EQ(ZelH264EncoderGetPpss(&e, i, ppss, &count), 0u);
            for (ZelUint k = 0; k < count; ++k) sets.append(reinterpret_cast<const char *>(ppss[k].data), ppss[k].length);
            // The sets were joined into one string and are split again here, so that each buffer
            // holds exactly one NAL unit without its start code.
            for (const std::string &n : zeltest::SplitAnnexB(sets)) EXPECT_TRUE(leading.Add(n));
            ZelDataBufferDestruct(&sps);
            for (ZelDataBuffer &b : ppss) ZelDataBufferDestruct(&b);
        }

        LayersReceiver receiver{ledger_, {}};
        ZelH264SvcPacketiser packetiser;
        // One packetiser serves all the frames of a case, since it carries the last tl0 index from
        // one frame to the next and checks the new one against it.
        ZelH264SvcPacketiserConstruct(&packetiser, &LayersReceiver::Take, &receiver, ledger_);
        std::string reconstruction[2];
        std::size_t framesSent = 0;
        for (std::size_t f = 0; f < kLayersFrames; ++f) {
            SCOPED_TRACE(f);
            const char *p = yuv.data() + f * kLayersPictureBytes;
            ZelVideoFrame frame{};
            ASSERT_TRUE(zeltest::MakeI420FromPacked(&frame, kLayersWidth, kLayersHeight, p));
            // The slice budget of the base layer opening an IDR frame: the least of the frame.
            zeltest::SliceOutput slices(ledger_, kLayersMaxPayload - 1 - 10 - 2 - 18 - 80);
            ZelInt32 types[2] = {0, 0};
            // Asks for an IDR picture in both layers. Frame 0 is one without being asked, which
            // the check of idr below confirms for both positions.
            if (f == kLayersIdrFrame) types[0] = types[1] = 3;
            ASSERT_EQ(ZelH264EncoderEncodeFromVideoFrame(&e, types, &frame, &zeltest::SliceOutput::Get,
                                                         &zeltest::SliceOutput::Deliver, &slices, nullptr),
                      0u);
            ZelVideoFrameDestruct(&frame);
            // The pictures are taken right after the encode, before the next frame can replace
            // them.
            for (ZelUint i = 0; i < 2; ++i) LayersAppendPicture(&reconstruction[i], e.sqLyrs[i]->codedImage->image);
            // Each range holds a thread's slices of both layers, the base's first.
            std::vector<std::vector<std::string>> ofLayer[2];
            // The low five bits of a NAL unit's first byte are its type, and 20 is a scalable
            // slice, so it goes to the upper layer and everything else to the base. Both layers
            // get a new list per range, even if it stays empty, so ofLayer[l][t] is thread t in
            // either layer.
            for (const auto &range : slices.slices) {
                for (auto &l : ofLayer) l.emplace_back();
                for (const std::string &s : range)
                    for (const std::string &n : zeltest::SplitAnnexB(s)) ofLayer[(n[0] & 31) == 20 ? 1 : 0].back().push_back(n);
            }
            ASSERT_EQ(ofLayer[0].size(), std::size_t(c.threads));
            // The prefix describes the frame just coded, so it is fetched anew after each encode.
            // One unit serves every base slice of the frame. The 16 bytes match
            // ZEL_H264SVC_PREFIX_MAX_BYTES.
            ZelDataBuffer prefixBytes{};
            ASSERT_NE(ZelDataBufferConstruct(&prefixBytes, 16, ledger_), nullptr);
            EXPECT_EQ(ZelH264EncoderGetPrefixNal(&e, &prefixBytes), 0u);
            const std::vector<std::string> prefixUnits = zeltest::SplitAnnexB(
                std::string(reinterpret_cast<const char *>(prefixBytes.data), prefixBytes.length));
            ZelDataBufferDestruct(&prefixBytes);
            ASSERT_EQ(prefixUnits.size(), 1u);
            LayersBuffers prefix(ledger_);
            ASSERT_TRUE(prefix.Add(prefixUnits[0]));

            const bool idr = ZelH264EncoderIsLayerIntra(&e, 0) != 0;
            EXPECT_EQ(idr, f == 0 || f == kLayersIdrFrame);
            // The IDR picture id stays zero here, because in a frame of several layers each slice
            // brings that of its own layer.
            ZelH264SvcLeadingInfo info{};
            info.isIntra = idr;
            info.temporalId = ZelUint8(ZelH264EncoderGetLayerTemporalId(&e, 0));
            info.tl0PicIdx = ZelUint8(ZelH264EncoderGetLayerTl0PicIdx(&e, 0));
            // Mode 1 with aggregation, so the threads' small last slices may share a packet. The
            // slices were coded to at most 1200 - 1 - 10 - 2 - 18 - 80 = 1089 bytes: the STAP-A
            // header, PACSI and its size field, the slice's size field, the prefix and its size
            // field, and 80 bytes for the parameter sets. Frames that aren't IDR have no leading
            // units.
            ASSERT_TRUE(ZelH264SvcPacketiserStartLayers(&packetiser, 1, true, kLayersMaxPayload, ZelUint32(c.threads), 2,
                                                        &info, idr ? &leading.v : nullptr));
            ++framesSent;
            // Layers outside, threads inside: the packetiser needs all the slices of the base
            // before the first of the quality layer, and within a layer the slices in thread
            // order.
            for (ZelUint32 l = 0; l < 2; ++l) {
                ZelUint32 completed = 0;
                for (ZelUint32 t = 0; t < ZelUint32(c.threads); ++t) {
                    const std::vector<std::string> &units = ofLayer[l][t];
                    ASSERT_FALSE(units.empty());
                    LayersBuffers buffers(ledger_);
                    for (const std::string &n : units) ASSERT_TRUE(buffers.Add(n));
                    for (std::size_t k = 0; k < units.size(); ++k) {
                        const bool last = k + 1 == units.size();
                        // Counts threads within one layer and includes the current slice. With
                        // three threads the last slices carry 1, 2 and 3, and the 3 tells the
                        // packetiser that the layer is complete, so it holds nothing back any
                        // longer.
                        completed += last ? 1 : 0;
                        ZelH264SvcLayerSlice s{};
                        s.sLyr = l;
                        s.idrPicId = ZelH264EncoderGetLayerIdrPicId(&e, l);
                        s.prefix = l == 0 ? prefix.v.begin : nullptr;
                        s.slice = buffers.v.begin + k;
                        s.last = last;
                        s.threadsCompleted = completed;
                        EXPECT_TRUE(ZelH264SvcPacketiserAddLayerSlice(&packetiser, &s));
                    }
                }
            }
            // A slice still held here would be missing from this frame's packets.
            EXPECT_TRUE(ZelH264SvcPacketiserIsIdle(&packetiser));
        }
        ZelH264SvcPacketiserDestruct(&packetiser);
        ZelH264EncoderDestruct(&e);
        ZelH264EncoderConfigDestruct(&cfg);
        EXPECT_EQ(framesSent, kLayersFrames);
        // The layers never share a packet, so nine frames give at least nine packets for each.
        EXPECT_GE(receiver.ofLayer[0], kLayersFrames);
        EXPECT_GE(receiver.ofLayer[1], kLayersFrames);
        EXPECT_NE(reconstruction[0], reconstruction[1]); // the layer above refines the base

        // Our decoder with both layers: every picture of the layer above.
        std::string decoded;
        {
            ZelH264DecCfg dcfg;
            ZelH264DecCfgConstruct(&dcfg);
            ZelH264DecCfgSetMaxSLyrs(&dcfg, 2);
            ZelH264DecCfgSetMaxThreads(&dcfg, 1);
            ZelH264Decoder dec{};
            ASSERT_EQ(ZelH264DecoderConstruct(&dec, &dcfg, ledger_), &dec);
            EXPECT_EQ(ZelH264DecoderSetNumSLyrsToDecode(&dec, 2, 0), ZEL_H264_STATUS_Success);
            for (const std::string &nal : zeltest::SplitAnnexB(receiver.stream)) {
                // The buffer only borrows the string's bytes, hence the cast and no destruct. The
                // string must stay alive during the decode call.
                ZelDataBuffer b{};
                b.data = reinterpret_cast<ZelUint8 *>(const_cast<char *>(nal.data()));
                b.length = ZelUint(nal.size());
                ZelUint32 layers = 0;
                EXPECT_EQ(ZelH264DecoderDecode(&dec, &b, 0, 0, &layers), ZEL_H264_STATUS_Success) << "type " << (nal[0] & 31);
                // A picture of three slice threads arrives as several units of type 20, so the
                // type alone would append it more than once. The picture is taken only when the
                // decoder reports two layers, and layers starts at 0 for every unit so that no
                // earlier report counts.
                if ((nal[0] & 31) == 20 && layers == 2) LayersAppendPicture(&decoded, dec.sLyrData[1]->curPic->image);
            }
            ZelH264DecoderDestruct(&dec);
            ZelH264DecCfgDestruct(&dcfg);
        }
        EXPECT_EQ(decoded.size(), reconstruction[1].size());
        // Compared as a bool so that a mismatch doesn't print two strings of 760320 bytes each.
        // The size check before it tells missing pictures from wrong ones.
        EXPECT_TRUE(decoded == reconstruction[1]) << "our two-layer decode of the payloads";
        // ffmpeg skips the prefix and scalable units: the base. The layer's parameter sets (its
        // subset SPS and the PPSs after it, which refer to an SPS ffmpeg does not read) are for a
        // decoder of scalable layers: they are left out, as a receiver of the base alone leaves them.
        std::string base;
        bool layerSets = false;
        for (const std::string &nal : zeltest::SplitAnnexB(receiver.stream)) {
            const int type = nal[0] & 31;
            // The flag turns on at a subset SPS (15) and stays on only while PPSs (8) follow. For
            // the types 7, 8, 15, 8, 14 it reads false, false, true, true, false: the base's own
            // PPS is kept, the layer's sets are dropped, and the next unit ends the run.
            layerSets = type == 15 || (layerSets && type == 8);
            if (!layerSets) base += std::string("\0\0\0\1", 4) + nal;
        }
        const std::string viaFfmpeg = zeltest::FfmpegExplode(base);
        EXPECT_EQ(viaFfmpeg.size(), reconstruction[0].size());
        EXPECT_TRUE(viaFfmpeg == reconstruction[0]) << "ffmpeg's base of the payloads";
    }
    // Checked after both cases, when everything built from the ledger has been destructed.
    EXPECT_EQ(ledger_.outstanding(), 0u);
}

} // namespace
