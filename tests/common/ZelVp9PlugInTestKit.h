// What the tests of the VP9 encoder plug-in share: the plug-in made through its table for a
// camera (or shared-content) source on the living client video host's sender (its packets caught
// there), frames sent to it, the canned clip of the fixtures, and the
// packets it sends parsed back into their descriptor.
#ifndef ZEL_TESTS_COMMON_VP9_PLUG_IN_TEST_KIT_H
#define ZEL_TESTS_COMMON_VP9_PLUG_IN_TEST_KIT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/Vp9/PlugIn/Client/ZelVp9SvcEncoderPlugIn.h"
#include "client/ZelClientVideoHost.h"
#include "common/ZelVideoEncoderTestKit.h"
#include "common/ZelVp9EncoderStub.h"

namespace zeltest {

// The twelve frames of a 176 x 144 test pattern at 30 fps, one spatial layer, temporal layer 0:
// made once with "vpxenc --codec=vp9 --end-usage=cbr --target-bitrate=300 --cpu-used=8
// --lag-in-frames=0" from ffmpeg's testsrc; the first is a key frame of 3706 bytes.
inline std::vector<Vp9CannedSuperframe> CannedClip(const std::string &dir = ZEL_VP9_FIXTURES)
{
    std::vector<Vp9CannedSuperframe> out;
    for (auto &frame : Vp9EncoderScript::LoadIvf(dir + "/clip176x144.ivf")) out.push_back({0, {frame}, {30}, 0, false});
    return out;
}

struct ParsedPacket {
    bool ok = false;
    ZelVp9RtpPayloadDescriptor d{};
};

inline ParsedPacket ParseVp9Packet(const std::vector<ZelUint8> &bytes)
{
    ParsedPacket out;
    std::vector<ZelUint8> copy = bytes;
    ZelDataBuffer b = {nullptr, copy.data(), ZelUint(copy.size()), 0};
    out.ok = ZelVp9RtpPayloadDescriptorReadFromDataBuffer(&out.d, &b, 0, ZelUint(copy.size())) != nullptr;
    return out;
}

class Vp9PlugInUnderTest {
public:
    explicit Vp9PlugInUnderTest(ZelInt32 sourceType = 2, ZelAllocator *allocator = ZelAllocatorGetDefault())
        : source_(sourceType, 0xC0FFEE), table_(ZelVp9SvcEncoderPlugInGet())
    {
        EXPECT_TRUE(ZelVp9SvcPlugInInitialize());
        object_ = table_->construct(source_.get(), media_.get(), ClientVideoHost::EncoderHost(), 0x55, allocator);
        if (object_ != nullptr) ClientVideoHost::CatchEncoder(&object_->header);
    }
    ~Vp9PlugInUnderTest()
    {
        if (object_ != nullptr) table_->destruct(object_);
        ZelVp9SvcPlugInUninitialize();
    }
    Vp9PlugInUnderTest(const Vp9PlugInUnderTest &) = delete;
    Vp9PlugInUnderTest &operator=(const Vp9PlugInUnderTest &) = delete;
    bool ok() const { return object_ != nullptr; }
    ZelVp9SvcEncoderPlugIn *get() { return reinterpret_cast<ZelVp9SvcEncoderPlugIn *>(object_); }
    const ZelVideoEncoderPlugIn *table() const { return table_; }

    // One spatial layer: operating mode (0, 0, 0, 0).
    void SingleLayer() { Mode(0, 0, 0, 0); }
    // The operating mode's complexity, bit-rate, scalability and frame-rate levels (0 Low, 1 Med,
    // 2 High).
    void Mode(int complexity, int bitRate, int scalability, int frameRate)
    {
        ZelVideoOperatingMode mode;
        ASSERT_NE(ZelVideoOperatingModeConstruct(&mode, ZelVideoOperatingModeLevel(complexity), ZelVideoOperatingModeLevel(bitRate),
                                                 ZelVideoOperatingModeLevel(scalability), ZelVideoOperatingModeLevel(frameRate),
                                                 ZelAllocatorGetDefault()),
                  nullptr);
        EXPECT_TRUE(ZelVp9SvcEncoderPlugInSetOperatingMode(get(), &mode));
        ZelVideoOperatingModeDestruct(&mode);
    }
    // A grey-ramp frame with its sample time (and that as its wall-clock timestamp too).
    bool Send(ZelUint32 width, ZelUint32 height, ZelInt64 sampleTime)
    {
        ZelVideoFrame frame;
        if (!MakeI420(&frame, width, height, [](int p, ZelUint32 x, ZelUint32 y) { return ZelUint8(16 + p * 40 + (x + y) % 200); }))
            return false;
        ZelMediaFrameSetTimes(&frame.base, sampleTime, sampleTime);
        const bool queued = table_->sendFrame(object_, &frame.base);
        ZelVideoFrameDestruct(&frame);
        return queued;
    }
    bool StopAndJoin()
    {
        table_->stopAndJoin(object_);
        return true;
    }

private:
    TestSource source_;
    TestMedia media_;
    const ZelVideoEncoderPlugIn *table_;
    ZelVideoEncoderObject *object_ = nullptr;
};

// The canned clip through the plug-in (one spatial layer), frame by frame at 30 fps, as the
// packets it hands to the host (which the caller owns and which records nothing else meanwhile).
// *frames is the clip's frame count; empty when the plug-in could not be made or a frame waited.
inline std::vector<ClientVideoHost::Sent> CannedClipThroughThePlugIn(ClientVideoHost &host, std::size_t *frames,
                                                                   ZelUint32 width = 176, ZelUint32 height = 144)
{
    Vp9EncoderScript script;
    script.frames = CannedClip();
    *frames = script.frames.size();
    std::size_t expected = 0;
    for (const auto &f : script.frames) expected += (f.layers[0].size() + 1194 + 14) / 1195;
    Vp9PlugInUnderTest plugIn;
    EXPECT_TRUE(plugIn.ok());
    if (!plugIn.ok()) return {};
    plugIn.SingleLayer();
    EXPECT_TRUE(plugIn.Send(width, height, 0));
    EXPECT_TRUE(script.WaitForCalls(1)); // the first frame reconfigures and flushes what waits
    for (std::size_t i = 1; i < *frames; ++i) {
        EXPECT_TRUE(plugIn.Send(width, height, ZelInt64(i) * 1000000000 / 30));
        EXPECT_TRUE(script.WaitForCalls(int(i + 1))); // no frame may age in the queue
    }
    EXPECT_TRUE(host.WaitForSent(expected));
    return host.SentSnapshot();
}

} // namespace zeltest

#endif
