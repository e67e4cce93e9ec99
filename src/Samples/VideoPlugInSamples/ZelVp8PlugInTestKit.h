// What the tests of the VP8 plug-ins share: the encoder made through its table on the client
// video host's sender (its packets caught there), frames sent to it one at a time, its packets grouped back into coded frames with their
// descriptors, libvpx's decoder as the judge of what it coded, and the decoder made through its
// table on the host's receiver with packets handed to it as the receiver hands them.
#ifndef ZEL_SAMPLES_VIDEO_PLUGIN_SAMPLES_VP8_PLUG_IN_TEST_KIT_H
#define ZEL_SAMPLES_VIDEO_PLUGIN_SAMPLES_VP8_PLUG_IN_TEST_KIT_H

#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <functional>
#include <string>
#include <vector>

#include "Crypto/ZelMd5.h"
#include "Samples/VideoPlugInSamples/Vp8PlugIn/ZelVp8DecoderPlugIn.h"
#include "Samples/VideoPlugInSamples/Vp8PlugIn/ZelVp8EncoderPlugIn.h"
#include "Video/Vp8/Payload/ZelVp8Rtp.h"
#include "common/ZelDecoderPlugInDriver.h"
#include "common/ZelRtpCapture.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelVideoEncoderTestKit.h"
#include "common/ZelWaitUntil.h"

namespace zeltest {

constexpr ZelInt64 kFrameNs = 33333333;

// One coded frame as the host received it: its packets in order.
struct SentFrame {
    std::vector<zeltest::ClientVideoHost::Sent> packets;
    ZelVp8RtpPayloadDescriptor d{}; // of the first packet
    std::vector<ZelUint8> bytes;    // the VP8 frame, reassembled
};

inline ZelVp8RtpPayloadDescriptor Descriptor(const std::vector<ZelUint8> &packet)
{
    std::vector<ZelUint8> copy = packet;
    ZelDataBuffer b = {nullptr, copy.data(), ZelUint(copy.size()), 0};
    ZelVp8RtpPayloadDescriptor d{};
    EXPECT_NE(ZelVp8RtpPayloadDescriptorReadFromDataBuffer(&d, &b), nullptr);
    return d;
}

inline std::vector<SentFrame> Frames(const std::vector<zeltest::ClientVideoHost::Sent> &sent)
{
    std::vector<SentFrame> out;
    bool open = false;
    for (const auto &s : sent) {
        if (!open) out.emplace_back();
        SentFrame &f = out.back();
        const ZelVp8RtpPayloadDescriptor d = Descriptor(s.bytes);
        if (!open) f.d = d;
        f.packets.push_back(s);
        f.bytes.insert(f.bytes.end(), s.bytes.begin() + d.descriptorLength, s.bytes.end());
        open = !s.info.marker;
    }
    return out;
}

inline std::size_t Markers(const zeltest::ClientVideoHost &host)
{
    std::size_t n = 0;
    for (const auto &s : host.SentSnapshot()) n += s.info.marker;
    return n;
}

class Vp8EncoderUnderTest {
public:
    explicit Vp8EncoderUnderTest(zeltest::ClientVideoHost &host) : host_(host), source_(2, 0xBEEF), media_("VP8")
    {
        EXPECT_TRUE(ZelVp8PlugInInitialize());
        object_ = table_->construct(source_.get(), media_.get(), host.sender(), 0x77, ZelAllocatorGetDefault());
        if (object_ != nullptr) zeltest::ClientVideoHost::CatchEncoder(&object_->header);
    }
    ~Vp8EncoderUnderTest()
    {
        if (object_ != nullptr) table_->destruct(object_);
        ZelVp8PlugInUninitialize();
    }
    Vp8EncoderUnderTest(const Vp8EncoderUnderTest &) = delete;
    Vp8EncoderUnderTest &operator=(const Vp8EncoderUnderTest &) = delete;
    bool ok() const { return object_ != nullptr; }
    ZelVp8EncoderPlugIn *get() { return reinterpret_cast<ZelVp8EncoderPlugIn *>(object_); }
    ZelVideoEncoderObject *object() { return object_; }
    const ZelVideoEncoderPlugIn *table() const { return table_; }

    // One moving-ramp frame at the sample time; waits until its last packet was sent.
    bool Encode(ZelUint32 w, ZelUint32 h, ZelInt64 sampleTime)
    {
        const int shift = int(sampleTime / kFrameNs);
        return Encode(w, h, sampleTime, [shift](int p, ZelUint32 x, ZelUint32 y) {
            return ZelUint8(16 + p * 40 + (x + y + ZelUint32(shift) * 3) % 200);
        });
    }
    // The same with the samples given (plane, x, y).
    bool Encode(ZelUint32 w, ZelUint32 h, ZelInt64 sampleTime, const std::function<ZelUint8(int, ZelUint32, ZelUint32)> &sample)
    {
        ZelVideoFrame frame;
        if (!zeltest::MakeI420(&frame, w, h, sample)) return false;
        ZelMediaFrameSetTimes(&frame.base, sampleTime, sampleTime);
        const std::size_t before = Markers(host_);
        const bool queued = table_->sendFrame(object_, &frame.base);
        ZelVideoFrameDestruct(&frame);
        return queued && zeltest::WaitUntil([&] { return Markers(host_) > before; });
    }

private:
    zeltest::ClientVideoHost &host_;
    zeltest::TestSource source_;
    zeltest::TestMedia media_;
    const ZelVideoEncoderPlugIn *table_ = ZelVp8EncoderPlugInGet();
    ZelVideoEncoderObject *object_ = nullptr;
};

// libvpx's own decoder over a sequence of frames: the visible I420 planes of each picture,
// packed; empty when a frame fails, gives no picture or one of another size.
inline std::vector<std::vector<ZelUint8>> DecodePictures(const std::vector<std::vector<ZelUint8>> &frames, ZelUint32 w,
                                                         ZelUint32 h)
{
    vpx_codec_ctx_t dec;
    if (vpx_codec_dec_init(&dec, vpx_codec_vp8_dx(), nullptr, 0) != VPX_CODEC_OK) return {};
    std::vector<std::vector<ZelUint8>> out;
    for (const auto &f : frames) {
        vpx_codec_iter_t it = nullptr;
        const vpx_image_t *img = nullptr;
        if (vpx_codec_decode(&dec, f.data(), unsigned(f.size()), nullptr, 0) == VPX_CODEC_OK)
            img = vpx_codec_get_frame(&dec, &it);
        if (img == nullptr || img->d_w != w || img->d_h != h) {
            out.clear();
            break;
        }
        std::vector<ZelUint8> picture;
        for (int p = 0; p < 3; ++p) {
            const ZelUint32 pw = p == 0 ? w : (w + 1) / 2, ph = p == 0 ? h : (h + 1) / 2;
            for (ZelUint32 y = 0; y < ph; ++y)
                picture.insert(picture.end(), img->planes[p] + y * img->stride[p], img->planes[p] + y * img->stride[p] + pw);
        }
        out.push_back(std::move(picture));
    }
    vpx_codec_destroy(&dec);
    return out;
}

inline bool DecodesCleanly(const std::vector<std::vector<ZelUint8>> &frames, ZelUint32 w, ZelUint32 h)
{
    return DecodePictures(frames, w, h).size() == frames.size();
}

// What the encoder sent as RTP packets: numbered from seq, timestamps advanced as the host would.
inline std::vector<RtpPacket> AsRtp(const std::vector<ClientVideoHost::Sent> &sent, ZelUint16 seq = 1000, ZelUint32 ts = 90000)
{
    std::vector<RtpPacket> out;
    for (const auto &s : sent) {
        ts += s.info.timestampIncrement;
        out.push_back({seq++, ts, s.info.marker != 0, s.bytes});
    }
    return out;
}

// What our encoder sends for `frames` frames of the given size, as RTP packets; the host's record
// of sent packets is emptied.
inline std::vector<RtpPacket> EncodedStream(ClientVideoHost &host, ZelUint32 w, ZelUint32 h, int frames)
{
    {
        Vp8EncoderUnderTest enc(host);
        EXPECT_TRUE(enc.ok());
        for (int k = 0; k < frames; ++k) EXPECT_TRUE(enc.Encode(w, h, k * kFrameNs));
    }
    std::vector<RtpPacket> out = AsRtp(host.SentSnapshot());
    std::lock_guard<std::mutex> lock(host.mutex);
    host.sent.clear();
    return out;
}

// The decoder over a camera source; the client video host must outlive it.
class Vp8DecoderUnderTest : public DecoderPlugInDriver {
public:
    explicit Vp8DecoderUnderTest(ZelAllocator *allocator = ZelAllocatorGetDefault())
        : DecoderPlugInDriver(ZelVp8DecoderPlugInGet(), ZelVp8PlugInInitialize, ZelVp8PlugInUninitialize, "VP8", allocator)
    {
    }
    ZelVp8DecoderPlugIn *get() { return reinterpret_cast<ZelVp8DecoderPlugIn *>(x_); }
    bool Send(const RtpPacket &p) { return SendBytes(p.seq, p.ts, p.marker, p.payload.data(), p.payload.size()); }
};

inline std::string Md5(const std::vector<ZelUint8> &bytes)
{
    ZelMd5 md5;
    ZelMd5Construct(&md5);
    ZelMd5Update(&md5, bytes.data(), bytes.size());
    ZelUint8 digest[ZEL_MD5_DIGEST_SIZE];
    ZelMd5Final(&md5, digest);
    ZelMd5Destruct(&md5);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (ZelUint8 b : digest) (hex += kHex[b >> 4]) += kHex[b & 15];
    return hex;
}

// The frames of a packet stream (each packet behind its own descriptor, up to the marker).
inline std::vector<std::vector<ZelUint8>> FramesOf(const std::vector<RtpPacket> &packets)
{
    std::vector<std::vector<ZelUint8>> out;
    bool open = false;
    for (const RtpPacket &p : packets) {
        if (!open) out.emplace_back();
        const ZelVp8RtpPayloadDescriptor d = Descriptor(p.payload);
        out.back().insert(out.back().end(), p.payload.begin() + d.descriptorLength, p.payload.end());
        open = !p.marker;
    }
    return out;
}

// The same stream without picture IDs: X left out where nothing else needs it, so that packets
// carry a one-byte descriptor.
inline std::vector<RtpPacket> WithoutPictureIds(std::vector<RtpPacket> packets)
{
    for (RtpPacket &p : packets) {
        std::vector<ZelUint8> &b = p.payload;
        if (!(b[0] & 0x80)) continue;
        if (b[1] & 0x80) b.erase(b.begin() + 2, b.begin() + ((b[2] & 0x80) ? 4 : 3));
        b[1] &= 0x7F;
        if (b[1] == 0) {
            b.erase(b.begin() + 1);
            b[0] &= 0x7F;
        }
    }
    return packets;
}

// The stream, handed over packet by packet at its own pace on a virtual clock (the display check
// measures it), decodes to libvpx's own pictures of its frames, one picture a frame.
inline void ExpectDecodesLikeLibvpx(ClientVideoHost &host, const std::vector<RtpPacket> &packets, ZelUint32 w, ZelUint32 h)
{
    const auto reference = DecodePictures(FramesOf(packets), w, h);
    ASSERT_FALSE(reference.empty());
    VirtualClock clock;
    Vp8DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    for (std::size_t k = 0; k < packets.size(); ++k) {
        if (k > 0 && ZelInt32(packets[k].ts - packets[k - 1].ts) > 0)
            clock.Advance(ZelInt64(packets[k].ts - packets[k - 1].ts) * 1000000000 / 90000);
        EXPECT_TRUE(dec.Send(packets[k]));
        ASSERT_TRUE(dec.Settle());
    }
    ASSERT_TRUE(host.WaitForPictures(reference.size()));
    const auto shown = host.DeliveredSnapshot();
    ASSERT_EQ(shown.size(), reference.size());
    for (std::size_t k = 0; k < shown.size(); ++k) {
        EXPECT_EQ(shown[k].width, w);
        EXPECT_EQ(shown[k].height, h);
        EXPECT_EQ(shown[k].pictureMd5, Md5(reference[k])) << "picture " << k;
    }
}

struct Vp8PlugInModule : DecoderPlugInModule {
    Vp8PlugInModule() : DecoderPlugInModule(ZelVp8PlugInInitialize, ZelVp8PlugInUninitialize) {}
};

} // namespace zeltest

#endif
