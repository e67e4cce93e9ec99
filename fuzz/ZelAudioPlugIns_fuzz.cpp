// link: zel_audiopluginsamples
// The ReceiveFrame of the Opus, Speex and RED decoder plug-ins on arbitrary packets: the first
// byte picks the decoder (Opus at 48000 Hz mono or stereo, Speex at 16000 Hz, RED over two
// Speex or two Opus bindings), then each packet is a sequence number, an RTP timestamp step, a
// marker bit and a payload of any length (0 included) or none. The host calls are this target's
// own. Oracles: no read or write outside a buffer (the sanitizers); every delivered frame has
// the decoder's rate and channels and a sample count a codec frame can have; losses are counted
// in positive steps and never fewer than are concealed; a packet a direct decoder refuses is
// either dropped without a count (late, or no payload) or counted lost and concealed.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <strings.h>

#include "Audio/Common/ZelAudio.h"
#include "Samples/AudioPluginSamples/OpusPlugin/ZelOpusPlugIn.h"
#include "Samples/AudioPluginSamples/RedPlugin/ZelRedPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/ZelSpeexPlugIn.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

bool InstallHostCalls();

ZelUint32 gRate = 0, gChannels = 0;
bool gOpus = false;
long gDelivered = 0, gLost = 0, gConcealed = 0;

bool Named(const ZelMedia *media, const char *name) { return strcasecmp(ZelStringCStr(&ZelMediaGetImpl(media)->name), name) == 0; }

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
    CHECK(ZelAudioFrameGetSampleRate(&audio) == gRate && ZelAudioFrameGetNumberOfChannels(&audio) == gChannels);
    const ZelUint32 perChannel = ZelAudioFrameGetNumberOfSamples(&audio) / gChannels;
    if (gOpus) CHECK(perChannel >= 120 && perChannel <= 5760); // 2.5 ms to 120 ms
    else CHECK(perChannel == 320);
    ZelAudioFrameDestruct(&audio);
    ++gDelivered;
}

static ZelInt64 FakeZelClientPlugInHostGetTimeFromRtpTimestamp(ZelClientPlugInHost *, ZelUint32 ts) { return ZelInt64(ts) * 1000; }
static ZelInt64 FakeZelClientPlugInHostGetElapsedTime(ZelClientPlugInHost *, ZelUint32 ts) { return ZelInt64(ts) * 1000; }

static void FakeZelClientPlugInHostAddLostPackets(ZelClientPlugInHost *, ZelInt32 count)
{
    CHECK(count >= 1);
    gLost += count;
}

static void FakeZelClientPlugInHostAddConcealedPackets(ZelClientPlugInHost *, ZelInt32 count)
{
    CHECK(count >= 1);
    gConcealed += count;
}

static ZelUint8 FakeZelClientPlugInHostGetPayloadType(ZelClientPlugInHost *context)
{
    return Named(&context->media, "SPEEX") ? 97 : Named(&context->media, "OPUS") ? 111 : 255;
}

static const ZelAudioDecoderPlugIn *FakeZelClientReceiverLookupDecoder(void *, const ZelMedia *media, ZelUintPtr *)
{
    return Named(media, "SPEEX") ? ZelSpeexDecoderPlugInGet() : Named(media, "OPUS") ? ZelOpusDecoderPlugInGet() : nullptr;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The host calls are installed by the first input rather than at load: the fuzz program
    // holds every target, and each has host calls of its own.
    [[maybe_unused]] static const bool hostCalls = InstallHostCalls();
    static const bool up = ZelAudioInitialize() && ZelOpusPlugInInitialize() && ZelSpeexPlugInInitialize() && ZelRedPlugInInitialize();
    CHECK(up);
    if (size < 1) return 0;
    const int kind = data[0] % 5; // 0 Opus mono, 1 Opus stereo, 2 Speex, 3 RED over Speex, 4 RED over Opus
    gOpus = kind == 0 || kind == 1 || kind == 4;
    gRate = gOpus ? 48000 : 16000;
    gChannels = kind == 1 ? 2 : 1;
    const bool red = kind >= 3;
    ZelMedia inner, outer;
    CHECK(ZelMediaConstruct(&inner, ZEL_MEDIATYPE_Audio, gOpus ? "OPUS" : "SPEEX", ZelFuzzHeap()) != nullptr);
    ZelMediaGetImpl(&inner)->clockRate = gRate;
    ZelMediaGetImpl(&inner)->channels = gChannels;
    CHECK(ZelMediaConstruct(&outer, ZEL_MEDIATYPE_Audio, "red", ZelFuzzHeap()) != nullptr);
    ZelMediaGetImpl(&outer)->clockRate = gRate;
    CHECK(ZelVector_ZelMediaPushBack(&ZelMediaGetImpl(&outer)->associatedMedia, &inner));
    CHECK(ZelVector_ZelMediaPushBack(&ZelMediaGetImpl(&outer)->associatedMedia, &inner));
    ZelUint32 ssrc = 1;
    const ZelAudioPlugInSource source{&ssrc, 1};
    const ZelAudioDecoderPlugIn *table =
        red ? ZelRedDecoderPlugInGet() : gOpus ? ZelOpusDecoderPlugInGet() : ZelSpeexDecoderPlugInGet();
    int owner = 0;
    ZelClientPlugInHost *decoder = table->construct(&source, red ? &outer : &inner, &owner, 0, ZelFuzzHeap());
    CHECK(decoder != nullptr);
    gDelivered = gLost = gConcealed = 0;
    ZelUint32 timestamp = 0;
    size_t at = 1;
    while (at + 5 <= size) {
        ZelRtpHeader header;
        ZelRtpHeaderConstruct(&header, ZelFuzzHeap());
        header.sequenceNumber = static_cast<ZelUint16>(data[at] << 8 | data[at + 1]);
        timestamp += static_cast<ZelUint32>(data[at + 2]) * 160;
        header.timestamp = timestamp;
        const uint8_t shape = data[at + 3];
        header.marker = (shape & 0x40) != 0;
        header.payloadType = red ? 100 : gOpus ? 111 : 97;
        const size_t length = std::min<size_t>(data[at + 4] * (1 + (shape & 0x07)), size - at - 5);
        at += 5;
        ZelMediaPayload payload;
        CHECK(ZelMediaPayloadConstruct(&payload, ZelFuzzHeap()) != nullptr);
        const bool entry = (shape & 0x80) == 0;
        if (entry) {
            ZelMediaDescription d;
            CHECK(ZelMediaDescriptionConstruct(&d, ZEL_MEDIAPAYLOAD_TAG_Packet, length, ZelFuzzHeap()) != nullptr);
            if (length != 0) std::memcpy(d.data.data, data + at, length);
            d.data.length = ZelUint(length);
            CHECK(ZelMediaPayloadSetEntry(&payload, ZEL_MEDIAPAYLOAD_TAG_Packet, &d));
            ZelMediaDescriptionDestruct(&d);
        }
        at += length;
        const long delivered = gDelivered, lost = gLost;
        const bool ok = table->receiveFrame(decoder, &header, &payload);
        CHECK(gConcealed <= gLost);
        if (!red && !ok && entry && gDelivered == delivered) CHECK(gLost == lost); // dropped, not counted
        if (!red && !ok && gLost > lost) CHECK(gDelivered > delivered);           // counted and concealed
        if (!red && ok) CHECK(gDelivered > delivered);
        ZelMediaPayloadDestruct(&payload);
        ZelRtpHeaderDestruct(&header);
    }
    table->destruct(decoder);
    ZelMediaDestruct(&outer);
    ZelMediaDestruct(&inner);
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
    calls.addConcealedPackets = FakeZelClientPlugInHostAddConcealedPackets;
    calls.getPayloadType = FakeZelClientPlugInHostGetPayloadType;
    calls.lookupDecoder = FakeZelClientReceiverLookupDecoder;
    ZelClientPlugInHostSetCalls_(&calls);
    return true;
}

} // namespace
