#include "common/ZelFakeCodecHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "Audio/Common/ZelAudioFrame.h"
#include "Os/ZelMemory.h"

namespace zeltest {

namespace {

std::atomic<FakeCodecHost *> gCurrent{nullptr};

constexpr ZelInt64 kSecond = 1000000000;

ZelUint32 ClockRate(const ZelClientPlugInHost *context)
{
    const ZelUint32 rate = ZelMediaGetImpl(&context->media)->clockRate;
    return rate != 0 ? rate : 90000;
}

} // namespace

FakeCodecHost::FakeCodecHost()
{
    FakeCodecHost *before = gCurrent.exchange(this);
    EXPECT_EQ(before, nullptr) << "one fake codec host at a time";
}

FakeCodecHost::~FakeCodecHost() { gCurrent.store(nullptr); }

FakeCodecHost *FakeCodecHost::Current() { return gCurrent.load(); }

ZelInt32 FakeCodecHost::Send(ZelClientPlugInHost *context, ZelDataBuffer *buffer, const ZelClientEncodedPacketInfo *info,
                             ZelUintPtr word, ZelUint8 reconfigured)
{
    const ZelUint8 *data = ZelDataBufferGetDataConst(buffer);
    sent.push_back({context, std::vector<ZelUint8>(data, data + ZelDataBufferGetLength(buffer)), *info, word, reconfigured});
    return ZelInt32(ZelDataBufferGetLength(buffer));
}

void FakeCodecHost::Deliver(ZelClientPlugInHost *context, const ZelMediaFrame *frame, ZelUintPtr word)
{
    ZelAudioFrame audio;
    ASSERT_NE(ZelAudioFrameConstructFromMediaFrame(&audio, frame), nullptr);
    Delivered d{context, {}, ZelAudioFrameGetSampleRate(&audio), ZelAudioFrameGetNumberOfChannels(&audio),
                ZelMediaFrameGetElapsedTime(frame), ZelMediaFrameGetTimestamp(frame), {}, word};
    if (ZelAudioFrameGetFormat(&audio).code == ZEL_AUDIO_FORMAT_IN16) {
        const auto *p = static_cast<const std::int16_t *>(ZelAudioFrameGetData(&audio));
        d.samples.assign(p, p + ZelAudioFrameGetNumberOfSamples(&audio));
    }
    ZelString mime;
    ZelStringConstructDefault(&mime, ZelAllocatorGetDefault());
    if (ZelMediaFrameGetCodecMimeType(frame, &mime)) d.codecMimeType = ZelStringCStr(&mime);
    ZelStringDestruct(&mime);
    ZelAudioFrameDestruct(&audio);
    delivered.push_back(std::move(d));
}

ZelInt64 FakeCodecHost::TimeFromRtp(ZelClientPlugInHost *context, ZelUint32 ts) const
{
    if (!hasReference_) return INT64_MAX;
    return refTime_ + ZelInt64(ZelInt32(ts - refTs_)) * kSecond / ClockRate(context);
}

ZelInt64 FakeCodecHost::Elapsed(ZelClientPlugInHost *context, ZelUint32 ts)
{
    return ZelInt64(ts) * kSecond / ClockRate(context);
}

void FakeCodecHost::AddLost(ZelInt32 count)
{
    lostPackets += count;
    lossCalls.push_back(count);
}

} // namespace zeltest

// The host calls: these definitions take the place of the library's stand-ins in every program
// that links this helper.
extern "C" {

ZelInt32 ZelClientPlugInHostSendEncodedFrame(ZelClientPlugInHost *context, ZelDataBuffer *buffer,
                                             const ZelClientEncodedPacketInfo *description, ZelUintPtr word,
                                             ZelUint8 reconfigured)
{
    zeltest::FakeCodecHost *host = zeltest::FakeCodecHost::Current();
    return host != nullptr ? host->Send(context, buffer, description, word, reconfigured) : 0;
}

void ZelClientPlugInHostDeliverFrame(ZelClientPlugInHost *context, const ZelMediaFrame *frame, ZelUintPtr word)
{
    if (zeltest::FakeCodecHost *host = zeltest::FakeCodecHost::Current()) host->Deliver(context, frame, word);
}

ZelInt64 ZelClientPlugInHostGetTimeFromRtpTimestamp(ZelClientPlugInHost *context, ZelUint32 rtpTimestamp)
{
    zeltest::FakeCodecHost *host = zeltest::FakeCodecHost::Current();
    return host != nullptr ? host->TimeFromRtp(context, rtpTimestamp) : INT64_MAX;
}

ZelInt64 ZelClientPlugInHostGetElapsedTime(ZelClientPlugInHost *context, ZelUint32 rtpTimestamp)
{
    return zeltest::FakeCodecHost::Elapsed(context, rtpTimestamp);
}

void ZelClientPlugInHostAddLostPackets(ZelClientPlugInHost *, ZelInt32 count)
{
    if (zeltest::FakeCodecHost *host = zeltest::FakeCodecHost::Current()) host->AddLost(count);
}

} // extern "C"
