// The decode call: x264 streams (CAVLC and CABAC, several slices, several reference pictures,
// deblocking at its extremes) fed through ZelH264DecoderDecode alone, one NAL unit per call and
// as Annex B access units, every picture equal to ffmpeg's decode; and the call's refusals with
// their statuses and log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Video/H264/Codec/Decoder/ZelH264DecPeerStreams.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSyntax.h"
#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSyntax.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestSync.h"

namespace h264_dec_decode_test {
namespace {

using zeltest::SplitAnnexB;

int TypeOf(const std::string &unit) { return unit.empty() ? -1 : unit[0] & 0x1F; }
// A slice whose first_mb_in_slice is 0 (its ue(v) code is the single bit 1).
bool StartsPicture(const std::string &unit)
{
    return (TypeOf(unit) == 1 || TypeOf(unit) == 5) && unit.size() > 1 && (ZelUint8(unit[1]) & 0x80) != 0;
}

ZelDataBuffer View(const std::string &bytes)
{
    ZelDataBuffer b{};
    b.data = reinterpret_cast<ZelUint8 *>(const_cast<char *>(bytes.data()));
    b.length = ZelUint(bytes.size());
    return b;
}

class H264DecDecode : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelH264DecoderInitialize()); }
    void TearDown() override
    {
        if (made_) ZelH264DecoderDestruct(&dec_);
        ZelH264DecoderUninitialize();
    }
    void Make(ZelAllocator *a, bool annexB, ZelUint32 threads = 1, ZelUint32 layers = 1)
    {
        ZelH264DecCfg cfg;
        ZelH264DecCfgConstruct(&cfg);
        ZelH264DecCfgSetAnnexB(&cfg, annexB ? 1 : 0);
        ZelH264DecCfgSetMaxSLyrs(&cfg, layers);
        ZelH264DecCfgSetMaxThreads(&cfg, threads);
        ASSERT_EQ(ZelH264DecoderConstruct(&dec_, &cfg, a), &dec_);
        made_ = true;
    }
    ZelH264Status Feed(const std::string &bytes, ZelUint32 *layers = nullptr)
    {
        const ZelDataBuffer b = View(bytes);
        return ZelH264DecoderDecode(&dec_, &b, 0, 0, layers);
    }
    // Differences of the layer's current picture, cropped, from ffmpeg's picture index.
    int Diffs(const std::string &theirs, int index)
    {
        ZelUint16 l = 0, r = 0, t = 0, b = 0;
        EXPECT_EQ(ZelH264DecoderGetSLyrCropOffsets(&dec_, 0, &l, &r, &t, &b), ZEL_H264_STATUS_Success);
        const int w = int(ZelH264DecoderGetSLyrWidth(&dec_, 0)) - l - r;
        const int h = int(ZelH264DecoderGetSLyrHeight(&dec_, 0)) - t - b;
        return zeltest::PictureDiffs(dec_.sLyrData[0]->curPic->image, theirs, index, w, h, l, t);
    }

    // Destroys the decoder of a round before the round's allocator goes, whatever ends the round.
    struct EndOfRound {
        H264DecDecode *test;
        ~EndOfRound()
        {
            if (test->made_) ZelH264DecoderDestruct(&test->dec_);
            test->made_ = false;
        }
    };

    ZelLedgerAllocator ledger_;
    ZelH264Decoder dec_{};
    bool made_ = false;
    ZelTempDir dir_{"h264decdecode"};
};

// Every picture of x264 streams over the coding tools, decoded through the call alone: one NAL
// unit per call, and whole access units in Annex B; each equals ffmpeg's picture.
TEST_F(H264DecDecode, X264StreamsDecodeEqualToFfmpeg)
{
    ZEL_REQUIRE_H264_PEERS();
    const int frames = 12;
    zeltest::WriteFadingTexture(dir_.Path("in.yuv"), frames);
    const std::vector<std::vector<std::string>> matrix = {
        {"--profile", "baseline", "--slices", "4", "--qp", "30", "--ref", "4", "--deblock", "3:-2"},
        {"--profile", "main", "--no-cabac", "--weightp", "1", "--slice-max-size", "1000", "--ref", "2"},
        {"--profile", "main", "--slices", "3", "--qp", "26", "--deblock", "6:6"},
        {"--profile", "high", "--8x8dct", "--cqm", "jvt", "--partitions", "all", "--ref", "16", "--deblock", "-6:-6"},
        {"--profile", "high", "--8x8dct", "--weightp", "2", "--slice-max-size", "1500", "--keyint", "5"},
        {"--profile", "high", "--no-cabac", "--8x8dct", "--qp", "36", "--constrained-intra"},
    };
    for (std::size_t m = 0; m < matrix.size(); ++m) {
        SCOPED_TRACE(m);
        const std::string file = dir_.Path("s.264");
        const std::string stream = zeltest::X264Encode(dir_.Path("in.yuv"), "640x360", frames, file, matrix[m]);
        ASSERT_FALSE(stream.empty());
        const std::string theirs = zeltest::FfmpegDecode(file, dir_.Path("s.yuv"));
        ASSERT_EQ(theirs.size(), std::size_t(frames) * 640 * 360 * 3 / 2);
        const std::vector<std::string> units = SplitAnnexB(stream);
        for (bool annexB : {false, true}) {
            SCOPED_TRACE(annexB ? "Annex B access units" : "single NAL units");
            ZelLedgerAllocator ledger;
            EndOfRound destroy{this};
            ZelLogCapture log("debug@ZelH264Decoder");
            Make(ledger, annexB);
            int picture = 0;
            ZelUint32 layers = 0;
            if (!annexB) {
                for (const std::string &u : units) {
                    ASSERT_EQ(Feed(u, &layers), ZEL_H264_STATUS_Success)
                        << "unit type " << TypeOf(u) << ", picture " << picture << ": "
                        << (log.records.empty() ? "" : log.records.back().message);
                    if (layers == 1) {
                        EXPECT_EQ(Diffs(theirs, picture), 0) << "picture " << picture;
                        ++picture;
                    }
                }
            } else {
                std::string au;
                const std::string startCode("\0\0\0\1", 4);
                for (std::size_t k = 0; k < units.size(); ++k) {
                    au += startCode + units[k];
                    const bool last = k + 1 == units.size() || StartsPicture(units[k + 1]) ||
                                      (TypeOf(units[k + 1]) >= 6 && TypeOf(units[k + 1]) <= 9);
                    if (!last || (TypeOf(units[k]) != 1 && TypeOf(units[k]) != 5)) continue;
                    ASSERT_EQ(Feed(au, &layers), ZEL_H264_STATUS_Success)
                        << "picture " << picture << ": " << (log.records.empty() ? "" : log.records.back().message);
                    EXPECT_EQ(layers, 1u);
                    EXPECT_EQ(Diffs(theirs, picture), 0) << "picture " << picture;
                    ++picture;
                    au.clear();
                }
            }
            EXPECT_EQ(picture, frames);
        }
    }
}

// Low quantisers, where levels are largest and deblocking only acts through its offsets: x264
// streams of full-range noise and of testsrc2 at every QP from 0 to 12, baseline CAVLC, high
// profile CABAC with the 8x8 transform (deblocking offsets raised so that low QPs filter) and high
// profile CAVLC with the 8x8 transform (whose levels may exceed baseline's escape), decode to
// ffmpeg's pictures bit for bit. QP 0 is forced through the rate factor's QP range, since a
// constant QP of 0 makes x264 code losslessly. One IDR picture, then P pictures.
TEST_F(H264DecDecode, LowQpX264StreamsDecodeEqualToFfmpeg)
{
    ZEL_REQUIRE_H264_PEERS();
    constexpr int kFrames = 3, kW = 96, kH = 64;
    const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
    const std::pair<const char *, std::string> sources[] = {
        {"noise", zeltest::FullRangeNoise(size)},
        {"testsrc2", "testsrc2=size=" + size + ":rate=25"},
    };
    const std::pair<const char *, std::vector<std::string>> profiles[] = {
        {"baseline CAVLC", {"--profile", "baseline"}},
        {"high CABAC 8x8", {"--profile", "high", "--8x8dct", "--deblock", "6:6"}},
        {"high CAVLC 8x8", {"--profile", "high", "--8x8dct", "--no-cabac"}},
    };
    for (const auto &[name, lavfi] : sources) {
        const std::string input = dir_.Path(std::string(name) + ".yuv");
        ASSERT_EQ(zeltest::FfmpegSource(lavfi, kFrames, input).size(), std::size_t(kFrames) * kW * kH * 3 / 2) << name;
        for (const auto &[profile, options] : profiles) {
            std::vector<std::string> streams;
            for (int qp = 0; qp <= 12; ++qp) {
                std::vector<std::string> o = options;
                const std::string q = std::to_string(qp);
                o.insert(o.end(), {"--crf", "1", "--qpmin", q, "--qpmax", q, "--ipratio", "1"});
                streams.push_back(zeltest::X264Encode(input, size, kFrames, dir_.Path("lowqp.264"), o));
                ASSERT_FALSE(streams.back().empty()) << profile << ", QP " << qp;
            }
            // The streams' pictures in turn, kFrames each.
            const std::string theirs = zeltest::FfmpegDecodeJoined(streams, dir_.Path("joined.264"));
            ASSERT_EQ(theirs.size(), streams.size() * kFrames * kW * kH * 3 / 2);
            for (int qp = 0; qp <= 12; ++qp) {
                SCOPED_TRACE(std::string(name) + ", " + profile + ", QP " + std::to_string(qp));
                ZelLedgerAllocator ledger;
                EndOfRound destroy{this};
                Make(ledger, false);
                int picture = 0;
                for (const std::string &u : SplitAnnexB(streams[std::size_t(qp)])) {
                    ZelUint32 layers = 0;
                    ASSERT_EQ(Feed(u, &layers), ZEL_H264_STATUS_Success) << "unit type " << TypeOf(u);
                    if (layers == 1) {
                        EXPECT_EQ(Diffs(theirs, qp * kFrames + picture), 0) << "picture " << picture;
                        ++picture;
                    }
                }
                EXPECT_EQ(picture, kFrames);
            }
        }
    }
}

std::string FromHex(const char *hex)
{
    std::string out;
    for (const char *p = hex; p[0] != 0 && p[1] != 0; p += 2) out += char(std::stoi(std::string(p, 2), nullptr, 16));
    return out;
}

// An intra macroblock whose prediction mode reads a neighbour it does not have is refused, not
// predicted: here an Intra_16x16 macroblock in the picture's first column asks for horizontal
// prediction, whose left samples would come from the picture's margin, which nothing has written
// yet. The picture never depends on memory that was never written.
TEST_F(H264DecDecode, IntraModeWithoutItsNeighboursIsRefused)
{
    ZelLedgerAllocator ledger;
    Make(ledger, true);
    // Parameter sets, then a 4x3-macroblock SPS with an IDR slice whose fifth macroblock (the
    // second row's first) is Intra_16x16 horizontal.
    Feed(FromHex("000001674200000168cec80000016f53800c4b0ad441b2540000016848e0bc"));
    EXPECT_EQ(Feed(FromHex("0000016742c00adc470000016588843a0a60bfdbe4975e5fea32dffc5b5b5b5b5b5b5b5b5b5b5b5b5b")),
              ZEL_H264_STATUS_UnsupportedPredictionType);
    ZelH264DecoderDestruct(&dec_);
    made_ = false;
}

// Frame lists a quality layer decodes into without owning them: a quality layer only borrows the
// list of the layer below, so when that layer gives the list up the quality layer lets go of it
// and the list is released; nothing is left once the decoder goes. Calls in Annex B to a decoder
// of two layers.
TEST_F(H264DecDecode, ListsGivenUpUnderAQualityLayerAreReleased)
{
    struct Case {
        const char *what;
        std::vector<const char *> calls;
    };
    const Case cases[] = {
        {"the base rebuilds its list (a new SPS asks more reference frames) under a quality layer",
         {// parameter sets with a subset SPS
          "000001674200000168cec80000016f53800c4b0ad441b2540000016848e0bc",
          // an SPS, an IDR slice of the base and one of a quality layer over it
          "0000016742c00adc470000016588843a0a60bfdbe4975e5fea32dffc5b5b5b5b5b5b5b5b5b5b5b5b5b00000174c06507b475ff",
          // a new SPS and another IDR slice of the base
          "000001674d400ad9047a0000016588843a60"}},
        {"a spatial layer above turns quality layer, its second record still holding a spatial header",
         {// parameter sets, an IDR slice of the base and one of a spatial layer over it
          "0000016742c00adc4700000168cec80000016f53800c4b0ad441b2540000016848e0bc0000016588843a0a609d3534"
          "0280efe0025d47efd507b8636f6853fb7ab4c8db5feab6fa32dfaf4f6be9fcf8af7d83c7bfad86bbd5bdfc54ffd2a2ea"
          "fe9b3ede915eaf84000085be3f3dcfa6d7afebdabdf3bd597bb3ee324edf1497ddf755a400000174c01007b4012bc475",
          // an IDR slice of a quality layer in the spatial layer's place
          "00000167a400000174c05d07b401ff",
          // a new SPS and another IDR slice of the base
          "0000016742c00ad9047a0000016588840872"}},
    };
    for (const Case &c : cases) {
        ZelLedgerAllocator ledger;
        Make(ledger, true, 1, 2);
        for (const char *call : c.calls) {
            const ZelH264Status st = Feed(FromHex(call));
            EXPECT_TRUE(int(st) >= 0 && int(st) < ZEL_H264_STATUS_COUNT) << c.what;
        }
        ZelH264DecoderDestruct(&dec_);
        made_ = false;
        EXPECT_EQ(ledger.outstanding(), 0u) << c.what;
    }
}

// The units of one small x264 stream (two slices a picture) shared by the cases below.
class H264DecDecodeUnits : public H264DecDecode {
protected:
    void SetUp() override
    {
        H264DecDecode::SetUp();
        ZEL_REQUIRE_H264_PEERS();
        zeltest::WriteFadingTexture(dir_.Path("small.yuv"), 2, 64, 48);
        const std::string stream = zeltest::X264Encode(dir_.Path("small.yuv"), "64x48", 2, dir_.Path("small.264"),
                                                       {"--profile", "baseline", "--qp", "30", "--slices", "2"});
        ASSERT_FALSE(stream.empty());
        for (const std::string &u : SplitAnnexB(stream)) {
            if (TypeOf(u) == 7) sps_ = u;
            if (TypeOf(u) == 8) pps_ = u;
            if (TypeOf(u) == 5) idr_.push_back(u);
            if (TypeOf(u) == 1) p_.push_back(u);
        }
        ASSERT_FALSE(sps_.empty() || pps_.empty());
        ASSERT_EQ(idr_.size(), 2u);
        ASSERT_EQ(p_.size(), 2u);
        log_ = std::make_unique<ZelLogCapture>("debug@ZelH264Decoder");
    }
    void TearDown() override
    {
        log_.reset();
        H264DecDecode::TearDown();
    }
    static std::string AnnexB(std::initializer_list<std::string> units)
    {
        std::string out;
        for (const std::string &u : units) out += std::string("\0\0\0\1", 4) + u;
        return out;
    }

    std::string sps_, pps_;
    std::vector<std::string> idr_, p_;
    std::unique_ptr<ZelLogCapture> log_;
};

// The layer count reports the slice that completes the layer, and only that one.
TEST_F(H264DecDecodeUnits, LayersOutFollowsTheLastSlice)
{
    Make(ledger_, true);
    ZelUint32 layers = 7;
    EXPECT_EQ(Feed(AnnexB({sps_, pps_, idr_[0], idr_[1]}), &layers), ZEL_H264_STATUS_Success);
    EXPECT_EQ(layers, 1u);
    EXPECT_EQ(Feed(AnnexB({p_[0]}), &layers), ZEL_H264_STATUS_Success);
    EXPECT_EQ(layers, 0u) << "half the picture";
    EXPECT_EQ(Feed(AnnexB({p_[1], pps_}), &layers), ZEL_H264_STATUS_Success);
    EXPECT_EQ(layers, 0u) << "the last unit is a parameter set";
    EXPECT_EQ(dec_.sLyrData[0]->decodedMbs, dec_.sLyrData[0]->numMbs);
}

// A parameter set of our own writing: the unit's bytes, escaped.
template <typename Write> std::string OwnUnit(Write write)
{
    std::vector<ZelUint8> bytes(256, 0);
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, bytes.data(), ZelUint(bytes.size() - 8), 0);
    write(&bs);
    return zeltest::H264EscapeUnit(std::string(bytes.begin(), bytes.begin() + std::ptrdiff_t((bs.bitPos + 7) / 8)));
}

// Statuses that end the call (or, for a parameter set, end it as its last unit), with the
// input that causes each, its own log line and the call's line with the status text. A refused
// parameter set leaves its entry empty: slices naming it are refused until a valid one comes.
TEST_F(H264DecDecodeUnits, RefusalsEndTheCall)
{
    Make(ledger_, true);
    std::string partition = p_[0];
    partition[0] = char((partition[0] & 0xE0) | 2);
    // SPS 0 (or subset SPS 0 of the scalable baseline profile) of the stream's size with field
    // coding (frame_mbs_only_flag 0).
    const auto fieldSps = [](ZelUint8 type, ZelUint profile) {
        return OwnUnit([&](ZelBitstream *bs) {
            ZelH264HighLevelPutNalHeader(bs, 3, type);
            ZelPutBits(bs, profile, 8);
            ZelPutBits(bs, 0, 8);
            ZelPutBits(bs, 30, 8);
            ZelPutUe32(bs, 0); // seq_parameter_set_id
            if (profile == 83) {
                for (ZelUint v : {1u, 0u, 0u}) ZelPutUe32(bs, v); // 4:2:0, 8-bit luma and chroma
                ZelPutBits(bs, 0, 2);                              // no bypass, no scaling matrices
            }
            for (ZelUint v : {0u, 2u, 1u}) ZelPutUe32(bs, v); // log2_max_frame_num_minus4, poc type, refs
            ZelPutOneBit(bs, 0);
            ZelPutUe32(bs, 3);
            ZelPutUe32(bs, 2);
            for (ZelUint bit : {0u, 0u, 1u, 0u, 0u}) ZelPutOneBit(bs, bit); // frame_mbs_only_flag 0 first
            ZelPutSliceTrailingBits(bs, false);
        });
    };
    // A valid subset SPS 0 of the same size for the scalable baseline profile.
    const std::string subsetSps = OwnUnit([](ZelBitstream *bs) {
        ZelH264Sps sps;
        ZelH264HighLevelInitSps(&sps, 83, 0, false, 64, 48, 4, 3, 1, 40000000, 0);
        ZelH264HighLevelPutSps(bs, &sps, false);
    });
    // PPS 0 over SPS 0 with pic_init_qp_minus26 30 (qp 56).
    const std::string qpPps = OwnUnit([](ZelBitstream *bs) {
        ZelH264Pps pps;
        ZelInitPps(&pps, 0, 0, 0, 26, 0);
        pps.pic_init_qp_minus26 = 30;
        ZelPutPpsRbsp(bs, &pps, false);
    });
    const auto empty = [](const void *entry, std::size_t size) {
        const auto *b = static_cast<const ZelUint8 *>(entry);
        return std::all_of(b, b + size, [](ZelUint8 v) { return v == 0; });
    };
    struct Case {
        const char *what;
        std::string input;
        ZelH264Status status;
        const char *line;
        std::function<bool()> holdsAfter = nullptr; // the state the refusal leaves
    } cases[] = {
        {"a data partition before a valid slice", AnnexB({sps_, pps_, partition, idr_[0]}),
         ZEL_H264_STATUS_UnsupportedNalType, "Unsupported NAL type",
         [&] { return dec_.sLyrData[0]->decodedMbs == 0; }}, // ended before the IDR slice
        {"no start code", sps_, ZEL_H264_STATUS_InvalidNalByte, "Invalid NAL byte"},
        {"a P slice before any picture", AnnexB({sps_, pps_, p_[0]}), ZEL_H264_STATUS_InvalidSliceHeader,
         "The slice header contains an invalid value"},
        {"an unsupported SPS in place of the valid one", AnnexB({sps_, pps_, idr_[0], idr_[1], fieldSps(7, 66)}),
         ZEL_H264_STATUS_UnsupportedSps, "Field coding is not supported",
         [&] { return empty(&dec_.sps[0], sizeof dec_.sps[0]); }},
        {"an IDR slice whose SPS was refused", AnnexB({idr_[0]}), ZEL_H264_STATUS_NoInitialParameter,
         "No initial parameter: SPS 0"},
        {"an unsupported subset SPS in place of a valid one", AnnexB({subsetSps, fieldSps(15, 83)}),
         ZEL_H264_STATUS_UnsupportedSps, "Field coding is not supported",
         [&] { return dec_.sps[0].received == 0 && empty(&dec_.subsetSps[0], sizeof dec_.subsetSps[0]); }},
        {"an invalid PPS in place of the valid one", AnnexB({sps_, pps_, qpPps}), ZEL_H264_STATUS_UnsupportedPps,
         "Invalid pic_init_qp_minus26 (30)", [&] { return empty(&dec_.pps[0], sizeof dec_.pps[0]); }},
        {"an IDR slice whose PPS was refused", AnnexB({sps_, idr_[0]}), ZEL_H264_STATUS_NoInitialParameter,
         "No initial parameter: PPS 0"},
    };
    // The valid subset SPS is taken (the refusal below empties a filled entry).
    EXPECT_EQ(Feed(AnnexB({subsetSps})), ZEL_H264_STATUS_Success);
    EXPECT_EQ(dec_.subsetSps[0].received, 1u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        log_->records.clear();
        ZelUint32 layers = 9;
        EXPECT_EQ(Feed(c.input, &layers), c.status);
        EXPECT_GE(log_->Count(c.line), 1u);
        ASSERT_FALSE(log_->records.empty());
        EXPECT_EQ(log_->records.back().message, std::string(ZelH264GetErrorString(c.status))) << "the call's line";
        EXPECT_EQ(layers, 0u);
        if (c.holdsAfter) {
            EXPECT_TRUE(c.holdsAfter());
        }
    }
    // After the refusals the stream, its parameter sets sent again, still decodes from its IDR
    // picture.
    ZelUint32 layers = 0;
    EXPECT_EQ(Feed(AnnexB({sps_, pps_, idr_[0], idr_[1], p_[0], p_[1]}), &layers), ZEL_H264_STATUS_Success);
    EXPECT_EQ(layers, 1u);
}

// A slice decoded a second time is refused with 26; the picture keeps what it had and completes
// with its other slice.
TEST_F(H264DecDecodeUnits, DuplicateSliceIsRefusedAndKeepsThePicture)
{
    Make(ledger_, false);
    ASSERT_EQ(Feed(sps_), ZEL_H264_STATUS_Success);
    ASSERT_EQ(Feed(pps_), ZEL_H264_STATUS_Success);
    ZelUint32 layers = 0;
    ASSERT_EQ(Feed(idr_[0], &layers), ZEL_H264_STATUS_Success);
    const ZelUint32 half = dec_.sLyrData[0]->decodedMbs;
    EXPECT_GT(half, 0u);
    EXPECT_EQ(Feed(idr_[0], &layers), ZEL_H264_STATUS_PossibleDuplicateSlice);
    EXPECT_EQ(log_->Count("Possible duplicate slice"), 1u);
    EXPECT_EQ(dec_.sLyrData[0]->decodedMbs, half);
    ASSERT_EQ(Feed(idr_[1], &layers), ZEL_H264_STATUS_Success);
    EXPECT_EQ(layers, 1u);
}

// A P slice cut short, given up in the middle of its macroblocks, leaves nothing behind in the
// decoding context: the IDR picture decoded after it equals the same picture decoded before it.
TEST_F(H264DecDecodeUnits, SliceCutShortLeavesNothingToThePictureAfter)
{
    const auto picture = [this] {
        const ZelVideoCodecImage &img = dec_.sLyrData[0]->curPic->image;
        std::string out;
        for (ZelUint32 y = 0; y < 48; ++y)
            out.append(reinterpret_cast<const char *>(img.lumaOrigin + y * img.lumaPitch), 64);
        for (const ZelUint8 *plane : {img.uOrigin, img.vOrigin})
            for (ZelUint32 y = 0; y < 24; ++y)
                out.append(reinterpret_cast<const char *>(plane + y * img.chromaPitch), 32);
        return out;
    };
    for (const int percent : {40, 55, 70, 85}) {
        SCOPED_TRACE(percent);
        ZelLedgerAllocator ledger;
        EndOfRound destroy{this};
        Make(ledger, false);
        for (const std::string &u : {sps_, pps_, idr_[0], idr_[1]}) ASSERT_EQ(Feed(u), ZEL_H264_STATUS_Success);
        const std::string before = picture();
        const std::string cut = p_[0].substr(0, p_[0].size() * std::size_t(percent) / 100);
        EXPECT_NE(Feed(cut), ZEL_H264_STATUS_Success);
        ZelUint32 layers = 0;
        for (const std::string &u : {idr_[0], idr_[1]}) ASSERT_EQ(Feed(u, &layers), ZEL_H264_STATUS_Success);
        ASSERT_EQ(layers, 1u);
        const std::string after = picture();
        ASSERT_EQ(after.size(), before.size());
        int differ = 0;
        for (std::size_t k = 0; k < after.size(); ++k) differ += after[k] != before[k];
        EXPECT_EQ(differ, 0) << "samples";
    }
}

// An IDR picture whose SPS now describes more than 400000 macroblocks is refused with 54 before
// anything is rebuilt; a P slice after an SPS that asks for more reference pictures than the
// frame list holds is refused with 55.
TEST_F(H264DecDecodeUnits, SpsChangesRefused)
{
    Make(ledger_, false);
    for (const std::string &u : {sps_, pps_, idr_[0], idr_[1]}) ASSERT_EQ(Feed(u), ZEL_H264_STATUS_Success);
    const ZelH264DecSLyrData &layer = *dec_.sLyrData[0];
    const ZelH264MbRecord *mbs = layer.mbs;
    const ZelUint32 numMbs = layer.numMbs;
    ZelH264Sps &active = dec_.sps[0].sps;
    const ZelH264Sps saved = active;
    active.pic_width_in_mbs_minus1 = 999;
    active.pic_height_in_map_units_minus1 = 400;
    log_->records.clear();
    EXPECT_EQ(Feed(idr_[0]), ZEL_H264_STATUS_UnsupportedResolution);
    EXPECT_EQ(log_->Count("Unsupported resolution"), 2u) << "the slice's line and the call's";
    EXPECT_EQ(layer.mbs, mbs);
    EXPECT_EQ(layer.numMbs, numMbs);
    active = saved;
    active.max_num_ref_frames = ZelUint8(saved.max_num_ref_frames + 3);
    log_->records.clear();
    EXPECT_EQ(Feed(p_[0]), ZEL_H264_STATUS_SpsChangeNotIdr);
    EXPECT_GE(log_->Count("SPS can only change for IDR"), 1u);
    // An IDR picture takes the new SPS with a frame list for its reference pictures.
    EXPECT_EQ(Feed(idr_[0]), ZEL_H264_STATUS_Success);
    EXPECT_EQ(layer.frameList->numRefFrames, active.max_num_ref_frames);
    EXPECT_EQ(dec_.sLyrDataSibling[0]->frameList, layer.frameList);
    ZelUint32 layers = 0;
    EXPECT_EQ(Feed(idr_[1], &layers), ZEL_H264_STATUS_Success);
    EXPECT_EQ(layers, 1u);
}

// An IDR picture of exactly 400000 macroblocks passes the size check: the layer is rebuilt for
// it (here the allocator refuses that rebuild, so the call ends with 4 from the rebuild, not 54).
TEST_F(H264DecDecodeUnits, LargestPictureIsAccepted)
{
    Make(ledger_, false);
    for (const std::string &u : {sps_, pps_, idr_[0], idr_[1]}) ASSERT_EQ(Feed(u), ZEL_H264_STATUS_Success);
    ZelH264Sps &active = dec_.sps[0].sps;
    active.pic_width_in_mbs_minus1 = 999;
    active.pic_height_in_map_units_minus1 = 399;
    log_->records.clear();
    ledger_.refuseAll();
    EXPECT_EQ(Feed(idr_[0]), ZEL_H264_STATUS_MemoryAllocationError);
    ledger_.refuseNone();
    EXPECT_EQ(log_->Count("Unsupported resolution"), 0u);
    EXPECT_EQ(log_->Count("Memory allocation error: sLyrData"), 1u);
}

// An IDR slice must be intra: a P slice in an IDR NAL unit (our own header writer over x264's
// parameter sets, every macroblock skipped) is refused with 25 and its slice type.
TEST_F(H264DecDecodeUnits, IdrSliceOfTypePIsRefused)
{
    Make(ledger_, false);
    for (const std::string &u : {sps_, pps_}) ASSERT_EQ(Feed(u), ZEL_H264_STATUS_Success);
    ZelH264EncLayerSyntax enc{};
    enc.nal.nal_ref_idc = 3;
    enc.nal.nal_unit_type = 5;
    enc.sps = &dec_.sps[0].sps;
    enc.pps = &dec_.pps[0].pps;
    auto slice = std::make_unique<ZelH264EncSlice>();
    ZelInitSliceHeader(&enc, &slice->sh);
    slice->sh.slice_type = ZEL_H264_SLICE_P;
    slice->qp = 30;
    std::vector<ZelUint8> bytes(256, 0);
    ZelBitstreamConstruct(&slice->bitstream, bytes.data(), ZelUint(bytes.size() - 8), 0);
    ZelPutSliceHeaderAvc(&enc, slice.get(), false);
    const ZelUint32 mbs = ZelUint32(enc.sps->pic_width_in_mbs_minus1 + 1) * (enc.sps->pic_height_in_map_units_minus1 + 1u);
    ZelPutUe32(&slice->bitstream, mbs);
    ZelPutSliceTrailingBits(&slice->bitstream, false);
    const std::string unit(bytes.begin(), bytes.begin() + std::ptrdiff_t(slice->bitstream.bytePos));
    ASSERT_EQ(unit.find(std::string("\0\0", 2)), std::string::npos) << "no escaping needed";
    EXPECT_EQ(Feed(unit), ZEL_H264_STATUS_UnsupportedSliceType);
    EXPECT_EQ(log_->Count("Unsupported slice type: an IDR frame consists of unsupported slice type 0"), 1u);
    EXPECT_EQ(Feed(idr_[0]), ZEL_H264_STATUS_Success) << "the real IDR picture decodes after it";
}

// The display orientation of an SEI message travels with the pictures decoded after it, until a
// cancelling message.
TEST_F(H264DecDecodeUnits, DisplayOrientationIsStoredWithThePicture)
{
    Make(ledger_, false);
    auto sei = [](ZelUint8 cancel) {
        ZelH264DisplayOrientation o{};
        o.display_orientation_cancel_flag = cancel;
        o.anticlockwise_rotation = 16384;
        o.display_orientation_repetition_period = 1;
        std::vector<ZelUint8> bytes(64, 0);
        ZelBitstream bs;
        ZelBitstreamConstruct(&bs, bytes.data(), ZelUint(bytes.size() - 8), 0);
        ZelPutBits(&bs, 6, 8);
        ZelPutBits(&bs, ZEL_H264_SEI_DisplayOrientation, 8);
        ZelH264HighLevelPutDisplayOrientation(&o, &bs);
        ZelPutSliceTrailingBits(&bs, false);
        return std::string(bytes.begin(), bytes.begin() + std::ptrdiff_t(bs.bytePos));
    };
    for (const std::string &u : {sps_, pps_, sei(0), idr_[0], idr_[1]}) ASSERT_EQ(Feed(u), ZEL_H264_STATUS_Success);
    const ZelH264CodecImage *first = dec_.sLyrData[0]->curPic;
    ASSERT_NE(first->image.frame, nullptr);
    EXPECT_EQ(ZelVideoFrameGetRotation(first->image.frame), 90u);
    for (const std::string &u : {sei(1), p_[0], p_[1]}) ASSERT_EQ(Feed(u), ZEL_H264_STATUS_Success);
    const ZelH264CodecImage *second = dec_.sLyrData[0]->curPic;
    ASSERT_NE(second, first);
    EXPECT_EQ(ZelVideoFrameGetRotation(second->image.frame), 0u);
}

// The first IDR slice with its macroblock data replaced by an mb_type out of range: the header
// as coded (its length from the product's own header parser), then ue(v) 26 and the stop bit.
std::string BrokenIdrSlice(const std::string &sps, const std::string &pps, const std::string &idr)
{
    auto rbsp = [](const std::string &unit) {
        std::string out;
        int zeros = 0;
        for (std::size_t k = 1; k < unit.size(); ++k) {
            const char b = unit[k];
            if (zeros >= 2 && b == 3) {
                zeros = 0;
                continue;
            }
            zeros = b == 0 ? zeros + 1 : 0;
            out += b;
        }
        return out;
    };
    std::vector<ZelH264DecSpsEntry> spsList(ZEL_H264_DEC_MAX_SPS);
    std::vector<ZelH264DecPpsEntry> ppsList(ZEL_H264_DEC_MAX_PPS);
    std::string spsRbsp = rbsp(sps) + std::string(8, '\0'), ppsRbsp = rbsp(pps) + std::string(8, '\0');
    std::string idrRbsp = rbsp(idr) + std::string(8, '\0');
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, reinterpret_cast<ZelUint8 *>(spsRbsp.data()), ZelUint(spsRbsp.size() - 8), 0);
    ZelH264DecSpsEntry *se = nullptr;
    EXPECT_GT(ZelGetSpsRbspToTheList(&bs, spsList.data(), &se, false), 0);
    ZelBitstreamConstruct(&bs, reinterpret_cast<ZelUint8 *>(ppsRbsp.data()), ZelUint(ppsRbsp.size() - 8), 0);
    ZelH264DecPpsEntry *pe = nullptr;
    EXPECT_GT(ZelGetPpsRbsp(&bs, ppsList.data(), &pe), 0u);
    ZelH264DecSLyrData layer{};
    layer.nalHeader.nal_unit_type = 5;
    layer.nalHeader.nal_ref_idc = 3;
    auto ctx = std::make_unique<ZelH264DecContext>();
    ZelBitstreamConstruct(&ctx->slice.bitstream, reinterpret_cast<ZelUint8 *>(idrRbsp.data()),
                          ZelUint(idrRbsp.size() - 8), 0);
    ZelUint bits = 0;
    const ZelH264Status st = ZelGetSliceHeaderAvc(spsList.data(), ppsList.data(), &layer, ctx.get(), &bits);
    EXPECT_TRUE(st == ZEL_H264_STATUS_Success || st == ZEL_H264_STATUS_SpsChanged);
    std::vector<int> out;
    for (ZelUint k = 0; k < bits; ++k) out.push_back((ZelUint8(idrRbsp[k / 8]) >> (7 - k % 8)) & 1);
    for (char c : std::string("0000110111")) out.push_back(c - '0'); // ue(v) 26, then the stop bit
    while (out.size() % 8 != 0) out.push_back(0);
    std::string body;
    for (std::size_t k = 0; k < out.size(); k += 8) {
        int v = 0;
        for (int b = 0; b < 8; ++b) v = v << 1 | out[k + std::size_t(b)];
        body += char(v);
    }
    std::string unit(1, idr[0]);
    int zeros = 0;
    for (char b : body) {
        if (zeros >= 2 && ZelUint8(b) <= 3) {
            unit += '\3';
            zeros = 0;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        unit += b;
    }
    return unit;
}

// A listener that holds the thread that logs a line containing a text until released.
struct HoldingListener {
    explicit HoldingListener(std::string text) : text(std::move(text))
    {
        ZelLogListenerConstruct(&listener, &HoldingListener::Callback, this, ZelLogCapture::Heap());
        EXPECT_TRUE(ZelLogListenerSetLevelsAndCategories(&listener, "debug@ZelH264Decoder", false));
        EXPECT_TRUE(ZelLogAddListener(&listener));
    }
    ~HoldingListener()
    {
        ZelLogRemoveListener(&listener);
        ZelLogListenerDestruct(&listener);
    }
    static void Callback(ZelLogListener *l, const ZelLogRecord *r)
    {
        auto *self = static_cast<HoldingListener *>(l->data);
        if (std::string(r->message).find(self->text) == std::string::npos) return;
        self->held.Open();
        self->release.Wait();
    }
    std::string text;
    ZelLogListener listener;
    zeltest::Gate held, release;
};

class ThreadsH264DecDecode : public H264DecDecodeUnits {};

// With one context, a call made while another decodes its macroblocks is refused at once with
// 53, without waiting for it; the first call ends with its own status.
TEST_F(ThreadsH264DecDecode, CallBeyondTheContextsIsRefusedAtOnce)
{
    Make(ledger_, false);
    for (const std::string &u : {sps_, pps_}) ASSERT_EQ(Feed(u), ZEL_H264_STATUS_Success);
    const std::string broken = BrokenIdrSlice(sps_, pps_, idr_[0]);
    HoldingListener hold("Invalid mb_type (26)");
    ZelH264Status first = ZEL_H264_STATUS_Success;
    std::thread worker([&] { first = Feed(broken); });
    const bool held = hold.held.Wait();
    EXPECT_TRUE(held) << "the broken macroblock was not refused";
    if (held) {
        EXPECT_EQ(Feed(idr_[0]), ZEL_H264_STATUS_DecoderThreadsBusy);
    }
    hold.release.Open();
    worker.join();
    EXPECT_EQ(first, ZEL_H264_STATUS_InvalidBitstream);
    EXPECT_EQ(Feed(idr_[0]), ZEL_H264_STATUS_Success) << "the context is free again";
}

// A layer-count change asked for while a call decodes macroblocks is kept pending and applied
// by that call when it ends, all contexts idle; its status becomes the call's.
TEST_F(ThreadsH264DecDecode, LayerCountChangeDuringADecodeTakesEffectAtItsEnd)
{
    Make(ledger_, false, 1, 2);
    for (const std::string &u : {sps_, pps_}) ASSERT_EQ(Feed(u), ZEL_H264_STATUS_Success);
    const std::string broken = BrokenIdrSlice(sps_, pps_, idr_[0]);
    HoldingListener hold("Invalid mb_type (26)");
    ZelH264Status first = ZEL_H264_STATUS_GeneralError;
    std::thread worker([&] { first = Feed(broken); });
    const bool held = hold.held.Wait();
    EXPECT_TRUE(held) << "the broken macroblock was not refused";
    if (held) {
        EXPECT_EQ(ZelH264DecoderSetNumSLyrsToDecode(&dec_, 1, 2), ZEL_H264_STATUS_Success);
        EXPECT_EQ(dec_.numSLyrsToDecode, 2u) << "not while the call decodes";
        EXPECT_EQ(dec_.pendingNumSLyrs, 1u);
    }
    hold.release.Open();
    worker.join();
    if (held) {
        EXPECT_EQ(first, ZEL_H264_STATUS_Success) << "the change's status";
        EXPECT_EQ(dec_.numSLyrsToDecode, 1u);
        EXPECT_EQ(dec_.decLoopMode, 2u);
        EXPECT_EQ(dec_.pendingNumSLyrs, 0u);
    }
    ZelUint32 layers = 0;
    for (const std::string &u : {idr_[0], idr_[1]}) EXPECT_EQ(Feed(u, &layers), ZEL_H264_STATUS_Success);
    EXPECT_EQ(layers, 1u) << "one layer completes the picture now";
}

// Sizes: an input of 100001 bytes is refused before anything else; an RBSP of 99500 bytes is
// read, one of 99501 refused.
TEST_F(H264DecDecodeUnits, InputAndRbspSizeLimits)
{
    Make(ledger_, false);
    EXPECT_EQ(Feed(std::string(100001, '\x0C')), ZEL_H264_STATUS_BitstreamTooLarge);
    EXPECT_EQ(log_->Count("Bitstream too large"), 1u);
    // Filler data (type 12) is ignored whatever it holds, so only its size matters.
    EXPECT_EQ(Feed(std::string(1, '\x0C') + std::string(99500, '\xFF')), ZEL_H264_STATUS_Success);
    EXPECT_EQ(Feed(std::string(1, '\x0C') + std::string(99501, '\xFF')), ZEL_H264_STATUS_BitstreamTooLarge);
}

// Every refused allocation, from the decoder's construction through the layer it builds for its
// first IDR picture, leaves nothing behind once the decoder is destroyed.
TEST_F(H264DecDecodeUnits, FailedAllocationsLeaveNothing)
{
    const std::string in = AnnexB({sps_, pps_, idr_[0], idr_[1], p_[0], p_[1]});
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelH264DecCfg cfg;
        ZelH264DecCfgConstruct(&cfg);
        ZelH264DecCfgSetAnnexB(&cfg, 1);
        ZelH264DecCfgSetMaxSLyrs(&cfg, 1);
        ZelH264Decoder d{};
        if (ZelH264DecoderConstruct(&d, &cfg, ledger) == nullptr) return;
        const ZelDataBuffer b = View(in);
        ZelUint32 layers = 0;
        (void)ZelH264DecoderDecode(&d, &b, 0, 0, &layers);
        ZelH264DecoderDestruct(&d);
    });
}

} // namespace
} // namespace h264_dec_decode_test
