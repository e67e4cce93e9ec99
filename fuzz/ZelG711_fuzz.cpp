// link: zel_g711
// The G.711 decoder plug-in's ReceiveFrame on arbitrary packets: any sequence numbers and RTP
// timestamps, payloads of any length (0 included) or none. The host calls are this target's
// own, so that it sees what the decoder delivers. Oracles: no read or write outside a buffer
// (the sanitizers); a delivered frame holds exactly the mu-law expansion of the payload (worked
// out here from the formula, not the decoder's table) at 8000 Hz mono; a call that returns false
// delivers nothing; losses are counted only in steps of 1 to 19; a packet that repeats the one
// delivered just before it is never delivered.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/G711/ZelG711.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

bool InstallHostCalls();

int gDelivered = 0;
std::vector<uint8_t> gPayload;

int16_t Expand(uint8_t code)
{
    const int b = static_cast<uint8_t>(~code);
    const int t = (((b & 0x0F) << 3) + 132) << ((b >> 4) & 7);
    return static_cast<int16_t>((b & 0x80) ? 132 - t : t - 132);
}

} // namespace

extern "C" {

static ZelInt32 FakeZelClientPlugInHostSendEncodedFrame(ZelClientPlugInHost *, ZelDataBuffer *, const ZelClientEncodedPacketInfo *,
                                             ZelUintPtr, ZelUint8)
{
    return 0;
}

static void FakeZelClientPlugInHostDeliverFrame(ZelClientPlugInHost *, const ZelMediaFrame *frame, ZelUintPtr)
{
    ZelAudioFrame audio;
    CHECK(ZelAudioFrameConstructFromMediaFrame(&audio, frame) != nullptr);
    CHECK(ZelAudioFrameGetSampleRate(&audio) == 8000 && ZelAudioFrameGetNumberOfChannels(&audio) == 1);
    CHECK(ZelAudioFrameGetNumberOfSamples(&audio) == gPayload.size());
    const auto *s = static_cast<const int16_t *>(ZelAudioFrameGetData(&audio));
    for (size_t i = 0; i < gPayload.size(); ++i) CHECK(s[i] == Expand(gPayload[i]));
    ZelAudioFrameDestruct(&audio);
    ++gDelivered;
}

static ZelInt64 FakeZelClientPlugInHostGetTimeFromRtpTimestamp(ZelClientPlugInHost *, ZelUint32 ts) { return ZelInt64(ts) * 125000; }

static ZelInt64 FakeZelClientPlugInHostGetElapsedTime(ZelClientPlugInHost *, ZelUint32 ts) { return ZelInt64(ts) * 125000; }

static void FakeZelClientPlugInHostAddLostPackets(ZelClientPlugInHost *, ZelInt32 count) { CHECK(count >= 1 && count <= 19); }

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The host calls are installed by the first input rather than at load: the fuzz program
    // holds every target, and each has host calls of its own.
    [[maybe_unused]] static const bool hostCalls = InstallHostCalls();
    static const bool up = ZelAudioInitialize();
    CHECK(up);
    ZelMedia media;
    CHECK(ZelMediaConstruct(&media, ZEL_MEDIATYPE_Audio, "PCMU", ZelFuzzHeap()) != nullptr);
    ZelUint32 ssrc = 1;
    const ZelAudioPlugInSource source{&ssrc, 1};
    const ZelAudioDecoderPlugIn *table = ZelG711DecoderPlugInGet();
    ZelClientPlugInHost *decoder = table->construct(&source, &media, nullptr, 0, ZelFuzzHeap());
    CHECK(decoder != nullptr);
    bool haveLast = false;
    ZelUint16 last = 0;
    size_t at = 0;
    while (at + 5 <= size) {
        ZelRtpHeader header;
        ZelRtpHeaderConstruct(&header, ZelFuzzHeap());
        header.sequenceNumber = static_cast<ZelUint16>(data[at] << 8 | data[at + 1]);
        header.timestamp = static_cast<ZelUint32>(data[at + 2]) << 8;
        const uint8_t shape = data[at + 3];
        const size_t length = std::min<size_t>(data[at + 4] * (shape & 0x0F), size - at - 5);
        at += 5;
        gPayload.assign(data + at, data + at + length);
        at += length;
        ZelMediaPayload payload;
        CHECK(ZelMediaPayloadConstruct(&payload, ZelFuzzHeap()) != nullptr);
        if ((shape & 0x80) == 0) {
            ZelMediaDescription entry;
            CHECK(ZelMediaDescriptionConstruct(&entry, ZEL_MEDIAPAYLOAD_TAG_Packet, length, ZelFuzzHeap()) != nullptr);
            if (length != 0) std::memcpy(entry.data.data, gPayload.data(), length);
            CHECK(ZelMediaPayloadSetEntry(&payload, ZEL_MEDIAPAYLOAD_TAG_Packet, &entry));
            ZelMediaDescriptionDestruct(&entry);
        }
        const int before = gDelivered;
        const bool ok = table->receiveFrame(decoder, &header, &payload);
        CHECK(gDelivered == before + (ok ? 1 : 0));
        if (ok) {
            CHECK(!gPayload.empty() && (shape & 0x80) == 0);
            CHECK(!haveLast || header.sequenceNumber != last);
        }
        haveLast = ok;
        last = header.sequenceNumber;
        ZelMediaPayloadDestruct(&payload);
        ZelRtpHeaderDestruct(&header);
    }
    table->destruct(decoder);
    ZelMediaDestruct(&media);
    return 0;
}

} // extern "C"

// The host calls go to this target's checks.
namespace {

bool InstallHostCalls()
{
    static ZelClientPlugInHostCalls calls = {};
    calls.sendEncodedFrame = FakeZelClientPlugInHostSendEncodedFrame;
    calls.deliverFrame = FakeZelClientPlugInHostDeliverFrame;
    calls.getTimeFromRtpTimestamp = FakeZelClientPlugInHostGetTimeFromRtpTimestamp;
    calls.getElapsedTime = FakeZelClientPlugInHostGetElapsedTime;
    calls.addLostPackets = FakeZelClientPlugInHostAddLostPackets;
    ZelClientPlugInHostSetCalls_(&calls);
    return true;
}

} // namespace
