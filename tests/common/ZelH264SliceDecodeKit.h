// Decoding an encoder's Annex B stream with the two peers its tests compare against: ffmpeg
// with -err_detect explode, and our decoder unit by unit. Both give the visible pictures as
// I420 bytes, to be compared with the encoder's reconstructions. Also a stream cut into the
// decode calls of each layer's picture, and such calls made from several threads at once.
#ifndef ZEL_TESTS_COMMON_H264_SLICE_DECODE_KIT_H
#define ZEL_TESTS_COMMON_H264_SLICE_DECODE_KIT_H

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelDataBuffer.h"
#include "Video/H264/Codec/Decoder/ZelH264DecPeerStreams.h"
#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"
#include "common/ZelOpenH264Peer.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"
#include "common/ZelTestSync.h"

namespace zeltest {

// ffmpeg's decode (-err_detect explode) of an Annex B stream as I420; empty on failure.
inline std::string FfmpegExplode(const std::string &stream)
{
    ZelTempDir dir("encslice");
    std::ofstream(dir.Path("s.264"), std::ios::binary) << stream;
    if (RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-threads", "1", "-err_detect",
                    "explode", "-i", dir.Path("s.264"), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-y",
                    dir.Path("s.yuv")})
            .exitCode != 0)
        return {};
    return ZelTempDir::Contents(dir.Path("s.yuv"));
}

// Our decoder as the peer tests drive it: built with the settings they name, fed a unit or an
// access unit at a time, its layers' visible pictures compared or copied out, and destroyed
// with the object (before the allocator it was built on goes).
class H264TestDecoder {
public:
    struct Settings {
        bool annexB = false;
        ZelUint32 layers = 1;
        ZelUint32 threads = 0;        // 0: the decoder's default
        ZelInt32 loopMode = -1;       // -1: the decoder's default
    };

    H264TestDecoder(const Settings &s, ZelAllocator *allocator)
    {
        ZelH264DecCfg cfg;
        ZelH264DecCfgConstruct(&cfg);
        ZelH264DecCfgSetAnnexB(&cfg, s.annexB ? 1 : 0);
        ZelH264DecCfgSetMaxSLyrs(&cfg, s.layers);
        if (s.threads != 0) ZelH264DecCfgSetMaxThreads(&cfg, s.threads);
        if (s.loopMode >= 0) ZelH264DecCfgSetDecLoopMode(&cfg, ZelUint32(s.loopMode));
        made_ = ZelH264DecoderConstruct(&dec, &cfg, allocator) == &dec;
        ZelH264DecCfgDestruct(&cfg);
    }
    ~H264TestDecoder()
    {
        if (made_) ZelH264DecoderDestruct(&dec);
    }
    H264TestDecoder(const H264TestDecoder &) = delete;
    H264TestDecoder &operator=(const H264TestDecoder &) = delete;

    bool Made() const { return made_; }

    // The decode call over bytes (a NAL unit, or an access unit in Annex B mode).
    ZelH264Status Decode(const std::string &bytes, ZelUint32 *layers, ZelBool tl0 = 0)
    {
        ZelDataBuffer b{};
        b.data = reinterpret_cast<ZelUint8 *>(const_cast<char *>(bytes.data()));
        b.length = ZelUint(bytes.size());
        return ZelH264DecoderDecode(&dec, &b, tl0, 0, layers);
    }

    // The visible area of a layer's picture, as its SPS crops it.
    struct Visible {
        ZelUint16 left = 0, right = 0, top = 0, bottom = 0;
        int width = 0, height = 0;
    };
    Visible VisibleArea(ZelUint32 layer)
    {
        Visible v;
        EXPECT_EQ(ZelH264DecoderGetSLyrCropOffsets(&dec, layer, &v.left, &v.right, &v.top, &v.bottom),
                  ZEL_H264_STATUS_Success);
        v.width = int(ZelH264DecoderGetSLyrWidth(&dec, layer)) - v.left - v.right;
        v.height = int(ZelH264DecoderGetSLyrHeight(&dec, layer)) - v.top - v.bottom;
        return v;
    }

    // A layer's picture is width x height when cropped and equals picture index of theirs (raw
    // I420 pictures of that size).
    void ExpectPicture(ZelUint32 layer, const std::string &theirs, int index, int width, int height)
    {
        const Visible v = VisibleArea(layer);
        ASSERT_EQ(v.width, width) << "layer " << layer;
        ASSERT_EQ(v.height, height) << "layer " << layer;
        EXPECT_EQ(PictureDiffs(dec.sLyrData[layer]->curPic->image, theirs, index, width, height, v.left, v.top), 0)
            << "layer " << layer << ", picture " << index;
    }

    // A layer's visible picture appended to out as I420.
    void AppendPicture(ZelUint32 layer, std::string *out)
    {
        const Visible v = VisibleArea(layer);
        const ZelUint32 w = ZelUint32(v.width), h = ZelUint32(v.height), l = v.left, t = v.top;
        const ZelVideoCodecImage &img = dec.sLyrData[layer]->curPic->image;
        for (ZelUint32 y = 0; y < h; ++y)
            out->append(reinterpret_cast<const char *>(img.lumaOrigin + (y + t) * img.lumaPitch + l), w);
        for (const ZelUint8 *plane : {img.uOrigin, img.vOrigin})
            for (ZelUint32 y = 0; y < h / 2; ++y)
                out->append(reinterpret_cast<const char *>(plane + (y + t / 2) * img.chromaPitch + l / 2), w / 2);
    }

    ZelH264Decoder dec{};

private:
    bool made_ = false;
};

// Our decoder's picture of the stream's units fed one by one (Annex B off): the visible I420
// bytes; every unit must decode with status 0.
inline std::string OurDecode(const std::string &stream, ZelAllocator *allocator)
{
    H264TestDecoder::Settings s;
    s.threads = 1;
    H264TestDecoder dec(s, allocator);
    if (!dec.Made()) {
        ADD_FAILURE() << "decoder";
        return {};
    }
    std::string out;
    int unit = 0;
    for (const std::string &nal : SplitAnnexB(stream)) {
        ZelUint32 layers = 0;
        const ZelH264Status st = dec.Decode(nal, &layers);
        EXPECT_EQ(st, ZEL_H264_STATUS_Success) << "unit " << unit;
        ++unit;
        if (layers == 1) dec.AppendPicture(0, &out);
    }
    return out;
}

// frames I420 pictures of content that moves by (3, 1) samples a picture, with detail at every
// scale, so that predicted pictures code inter and intra macroblocks with residual throughout.
inline std::string MovingTexture(ZelUint32 width, ZelUint32 height, ZelUint32 frames)
{
    std::string yuv;
    for (ZelUint32 f = 0; f < frames; ++f)
        for (int plane = 0; plane < 3; ++plane) {
            const ZelUint32 w = plane == 0 ? width : width / 2, h = plane == 0 ? height : height / 2;
            for (ZelUint32 y = 0; y < h; ++y)
                for (ZelUint32 x = 0; x < w; ++x) {
                    const ZelUint32 sx = x + 3 * f, sy = y + f;
                    yuv += char(plane == 0 ? ((sx / 8 + sy / 8) % 2 ? 190 : 50) + (sx * sy) % 17 + (sx / 32) * 3
                                           : 90 + 30 * plane + (sx + 2 * sy) % 29);
                }
        }
    return yuv;
}

// The decode calls of an Annex B stream for a decoder with annexB set: each unit a call of its own
// (with its start code), but a prefix unit, which goes with the slice after it. Consecutive slices
// of one layer's picture (one DQ id, a new picture at first_mb_in_slice 0) form one group, in
// stream order; every other unit is a group of its own.
struct H264CallGroup {
    bool slices = false;
    int dqId = 0;       // dependency_id x 16 + quality_id of the slices
    // temporal_id of the slices: from their scalable header or their prefix unit; base-layer
    // slices without prefix units take that of the scalable slices of their access unit.
    int temporalId = 0;
    std::vector<std::string> calls;
};

inline std::vector<H264CallGroup> GroupLayerPictures(const std::string &stream)
{
    std::vector<H264CallGroup> out;
    std::string prefix;
    std::size_t unitStart = 0; // the access unit's first group
    bool unitTemporalIdKnown = false;
    for (const std::string &nal : SplitAnnexB(stream)) {
        if (nal.empty()) continue;
        const int type = nal[0] & 31;
        const std::string call = std::string("\0\0\0\1", 4) + nal;
        if (type == 14) {
            prefix = call;
            continue;
        }
        const bool svc = type == 20;
        if ((type != 1 && type != 5 && !svc) || nal.size() < (svc ? 5u : 2u)) {
            out.push_back(H264CallGroup{false, 0, 0, {prefix + call}});
            prefix.clear();
            continue;
        }
        // The SVC header of the slice, or of its prefix unit; first_mb_in_slice is 0 when the
        // header's first bit (ue(v) 0) is set.
        const std::string &ext = svc ? nal : prefix.size() >= 8 ? prefix.substr(4) : std::string();
        const int dq = ext.size() >= 4 ? ext[2] & 0x7F : 0;
        const int tid = ext.size() >= 4 ? (ZelUint8(ext[3]) >> 5) & 7 : 0;
        const bool first = (ZelUint8(nal[svc ? 4 : 1]) & 0x80) != 0;
        if (first || out.empty() || !out.back().slices || out.back().dqId != dq) {
            if (dq == 0) {
                unitStart = out.size();
                unitTemporalIdKnown = false;
            }
            out.push_back(H264CallGroup{true, dq, tid, {}});
        }
        if (!ext.empty() && !unitTemporalIdKnown) {
            for (std::size_t k = unitStart; k < out.size(); ++k)
                if (out[k].slices) out[k].temporalId = tid;
            unitTemporalIdKnown = true;
        }
        out.back().calls.push_back(prefix + call);
        prefix.clear();
    }
    return out;
}

// One decode call's outcome.
struct H264DecodeCallResult {
    bool made = false;
    ZelH264Status status = ZEL_H264_STATUS_Success;
    ZelUint32 layers = 0;
};

// The decode calls made from `threads` threads at once, all let go by one gate: thread t makes
// calls t, t + threads, t + 2 x threads ... in turn. The outcomes by call.
inline std::vector<H264DecodeCallResult> DecodeAtOnce(H264TestDecoder &dec, const std::vector<std::string> &inputs,
                                                      int threads, ZelBool tl0 = 0)
{
    std::vector<H264DecodeCallResult> out(inputs.size());
    Gate go;
    Counter ready;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            ready.Add();
            if (!go.Wait()) return;
            for (std::size_t k = std::size_t(t); k < inputs.size(); k += std::size_t(threads)) {
                out[k].status = dec.Decode(inputs[k], &out[k].layers, tl0);
                out[k].made = true;
            }
        });
    EXPECT_TRUE(ready.WaitFor(threads));
    go.Open();
    for (std::thread &t : pool) t.join();
    return out;
}

// Tests that compare our decoder with OpenH264 and ffmpeg on OpenH264's streams: both peers
// present (the test skips, or fails under CI, where one is missing) and the decoder's tables
// set up for the test's length.
class OpenH264DecoderTest : public testing::Test {
protected:
    void SetUp() override
    {
        ZEL_REQUIRE_PEER(peer_.Available(), "libopenh264 (tools/install-deps.sh)");
        ZEL_REQUIRE_PEER(ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
        ASSERT_TRUE(ZelH264DecoderInitialize());
        initialized_ = true;
    }
    void TearDown() override
    {
        if (initialized_) ZelH264DecoderUninitialize();
    }

    // Frames of the fading texture at width x height: the clip OpenH264's encoder codes.
    std::string Clip(int frames, int width, int height)
    {
        WriteFadingTexture(dir_.Path("in.yuv"), frames, width, height);
        return ZelTempDir::Contents(dir_.Path("in.yuv"));
    }

    // ffmpeg's decode of the access units as one Annex B stream; empty on failure.
    std::string FfmpegDecodeUnits(const std::vector<std::string> &aus)
    {
        std::string stream;
        for (const std::string &au : aus) stream += au;
        {
            std::ofstream(dir_.Path("s.264"), std::ios::binary) << stream;
        }
        return FfmpegDecode(dir_.Path("s.264"), dir_.Path("s.yuv"));
    }

    OpenH264Peer peer_;
    ZelTempDir dir_{"h264decopenh264"};

private:
    bool initialized_ = false;
};

} // namespace zeltest

#endif
