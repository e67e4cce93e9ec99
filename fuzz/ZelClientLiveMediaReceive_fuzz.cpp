// link: zel_client zel_fuzztransport zel_transport zel_base
// What the far end sends into a live media session, where the ICE layer hands a received datagram
// to the RTP session (no SRTP), above the RTP header and RTCP compound parsers. The session runs
// over ICE on the in-memory datagram transport (nothing leaves the process, nothing runs its
// timers) with two negotiated lines, connected to their own descriptions:
//  - line 1, audio: a test codec (96), its retransmission format (97), forward error correction
//    (98); local source "mic" (SSRC 20, secondary 21), remote source "far" (SSRC 30, secondary 31);
//  - line 2, video: VP8 (100) and its retransmission format (101); local source "cam" (SSRC 50,
//    secondary 51), remote source "farcam" (SSRC 40, secondary 41), decoded by a decoder on the
//    generic video base that takes every packet and keeps a 64-packet repair window.
// Both lines agree the system's own RTP header extensions at their default ids (6 onwards).
// The first byte picks the line (bit 0) and the component (bit 1: RTCP); the rest is a sequence
// of packets, each after a two-byte big-endian length whose top bit sends that one packet to the
// other component. At most 64 packets of at most 1500 octets, each arriving 20 ms after the last.
// Nothing may crash, leak or read out of bounds; afterwards both remote sources are still known.
#include <cstdint>
#include <cstdio>

#include "Client/ZelClient.h"
#include "Client/ZelClientMediaSession.h"
#include "Client/ZelClientReceiver.h"
#include "Client/ZelClientSender.h"
#include "Client/ZelCodecRegistry.h"
#include "MediaPayload/ZelMediaConnectionDefaults.h"
#include "Os/ZelMemory.h"
#include "Rtp/ZelRtpSession.h"
#include "Video/PlugIn/Client/ZelVideoDecoderPlugIn.h"
#include "ZelFuzz.h"
#include "common/ZelFakeTransport.h"

namespace {

constexpr std::size_t kMaxPackets = 64;
constexpr std::size_t kMaxLength = 1500;

ZelClientPlugInHost *MakePlugIn(const ZelMedia *media, void *host, const void *table, ZelAllocator *allocator)
{
    auto *h = static_cast<ZelClientPlugInHost *>(ZelAllocatorAllocate(allocator, sizeof(ZelClientPlugInHost)));
    if (h == nullptr) return nullptr;
    ZelMediaConstructCopy(&h->media, media);
    ZelMutexConstruct(&h->mutex, ZEL_MUTEX_TYPE_RECURSIVE);
    h->useCount = 1;
    h->operations = table;
    h->host = host;
    h->frameCallback = nullptr;
    return h;
}

void FreePlugIn(ZelClientPlugInHost *h)
{
    ZelMediaDestruct(&h->media);
    ZelMutexDestruct(&h->mutex);
    ZelAllocatorDeallocate(ZelAllocatorGetDefault(), h, sizeof(ZelClientPlugInHost));
}

const ZelAudioEncoderPlugIn *Encoder()
{
    static const ZelAudioEncoderPlugIn t = [] {
        ZelAudioEncoderPlugIn x{};
        x.construct = [](const ZelAudioPlugInSource *, const ZelMedia *m, void *host, ZelUintPtr, ZelAllocator *a) {
            return MakePlugIn(m, host, Encoder(), a);
        };
        x.destruct = FreePlugIn;
        x.getPacketCacheSize = [](ZelClientPlugInHost *) -> ZelInt32 { return 16; };
        return x;
    }();
    return &t;
}

const ZelAudioDecoderPlugIn *Decoder()
{
    static const ZelAudioDecoderPlugIn t = [] {
        ZelAudioDecoderPlugIn x{};
        x.construct = [](const ZelAudioPlugInSource *, const ZelMedia *m, void *host, ZelUintPtr, ZelAllocator *a) {
            return MakePlugIn(m, host, Decoder(), a);
        };
        x.destruct = FreePlugIn;
        x.receiveFrame = [](ZelClientPlugInHost *, const ZelRtpHeader *, const ZelMediaPayload *payload) -> ZelBool {
            CHECK(ZelMediaPayloadGetEntry(payload, ZEL_MEDIAPAYLOAD_TAG_Packet) != nullptr);
            return true;
        };
        return x;
    }();
    return &t;
}

// A video decoder on the generic base that takes every packet and keeps a repair window, so that
// the receiver's loss tracking runs; it shows nothing.
const ZelVideoDecoderPlugIn *VideoDecoder()
{
    static const ZelVideoDecoderPlugIn t = [] {
        ZelVideoDecoderPlugIn x{};
        x.construct = [](const ZelSource *source, const ZelMedia *m, void *host, ZelUintPtr word, ZelAllocator *a) -> ZelVideoDecoder * {
            auto *d = static_cast<ZelVideoDecoder *>(ZelAllocatorAllocate(a, sizeof(ZelVideoDecoder)));
            if (d == nullptr) return nullptr;
            if (ZelVideoDecoderConstruct(d, source, m, host, VideoDecoder(), word, a) == nullptr) {
                ZelAllocatorDeallocate(a, d, sizeof(ZelVideoDecoder));
                return nullptr;
            }
            return d;
        };
        x.destruct = [](ZelVideoDecoder *d) {
            ZelVideoDecoderDestruct(d);
            ZelAllocatorDeallocate(ZelAllocatorGetDefault(), d, sizeof(ZelVideoDecoder));
        };
        x.decode = [](ZelVideoDecoder *, const ZelRtpHeader *, const ZelDataBuffer *payload) -> ZelBool {
            CHECK(payload != nullptr);
            return true;
        };
        x.getDecodeCapacity = [](ZelVideoDecoder *) -> ZelUint32 { return 1; };
        x.getNackWindowSize = [](ZelVideoDecoder *) -> ZelUint32 { return 64; };
        return x;
    }();
    return &t;
}

struct Line {
    ZelUint32 id;
    ZelMediaType type;
    ZelUint32 clockRate;
    const char *codec;
    ZelUint8 codecType, rtxType;
    bool fec;
    ZelUint16 port;
};

const Line kLines[] = {
    {1, ZEL_MEDIATYPE_Audio, 8000, "TEST", 96, 97, true, 5000},
    {2, ZEL_MEDIATYPE_Video, 90000, "VP8", 100, 101, false, 5010},
};

class LiveSession {
public:
    LiveSession() : fake_("UDP", "Fake UDP", true)
    {
        static const bool initialized = ZelClientInitialize();
        CHECK(initialized);
        ZelAllocator *heap = ZelAllocatorGetDefault();
        CHECK(ZelTimerManagerConstruct(&timers_, 16, 1, heap) != nullptr);
        // Nothing runs the timers: what is started only waits.
        ZelTimerManagerRegisterFirstExpiryCallback(&timers_, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        CHECK(ZelCodecRegistryConstruct(&registry_, heap) != nullptr);
        CHECK(ZelCodecRegistrySetEncoder(&registry_, "TEST", Encoder(), nullptr));
        CHECK(ZelCodecRegistrySetDecoder(&registry_, "TEST", Decoder(), nullptr));
        CHECK(ZelCodecRegistrySetDecoder(&registry_, "VP8", VideoDecoder(), nullptr));
        CHECK(ZelClientMediaSessionConstruct(&session_, "p", "d", true, nullptr, &registry_, nullptr, &timers_, false, nullptr, 0, heap,
                                             nullptr) != nullptr);
        ZelVector_ZelConnection lines;
        ZelVector_ZelConnectionConstruct(&lines, heap);
        for (const Line &l : kLines) {
            ZelConnection c;
            Describe(&c, l, heap);
            CHECK(ZelVector_ZelConnectionPushBack(&lines, &c));
            ZelConnectionDestruct(&c);
        }
        CHECK(ZelClientMediaSessionCreateConnections(&session_, &lines));
        CHECK(ZelClientMediaSessionGatherAddresses(&session_));
        CHECK(ZelClientMediaSessionConnect(&session_, &lines, false));
        ZelVector_ZelConnectionDestruct(&lines);
        Register("mic", ZEL_SOURCETYPE_InteractiveAudio, 20, 21, true);
        Register("far", ZEL_SOURCETYPE_InteractiveAudio, 30, 31, false);
        Register("cam", ZEL_SOURCETYPE_InteractiveVideo, 50, 51, true);
        Register("farcam", ZEL_SOURCETYPE_InteractiveVideo, 40, 41, false);
        CHECK(ZelSocketAddressConstructFromString(&peerAddress_, "10.0.0.2:6000") != nullptr);
        CHECK(ZelTransportAddressConstructFromSocketAddress(&peer_, fake_.transport(), &peerAddress_) != nullptr);
    }
    ~LiveSession()
    {
        ZelTransportAddressDestruct(&peer_);
        ZelClientMediaSessionDestruct(&session_);
        ZelCodecRegistryDestruct(&registry_);
        ZelTimerManagerDestruct(&timers_);
    }
    LiveSession(const LiveSession &) = delete;
    LiveSession &operator=(const LiveSession &) = delete;

    ZelRtpSession *rtp(std::size_t line)
    {
        CHECK(ZelSizeT(session_.connections.end - session_.connections.begin) == sizeof kLines / sizeof kLines[0]);
        ZelRtpSession *s = &session_.connections.begin[line].connection.impl->rtpSession;
        CHECK(s->useIce);
        return s;
    }
    const ZelTransportAddress *peer() const { return &peer_; }
    bool Knows(ZelUint32 ssrc)
    {
        ZelClientReceiver *r = ZelClientMediaSessionFindReceiverBySsrc(&session_, ssrc);
        if (r == nullptr) return false;
        ZelClientReceiverRelease(r);
        return true;
    }

private:
    static void Media(ZelMedia *m, ZelMediaType type, const char *name, ZelUint32 rate, ZelAllocator *heap)
    {
        CHECK(ZelMediaConstruct(m, type, name, heap) != nullptr);
        ZelMediaGetImpl(m)->clockRate = rate;
    }
    void Describe(ZelConnection *c, const Line &l, ZelAllocator *heap)
    {
        CHECK(ZelConnectionConstruct(c, l.id, l.type, ZEL_CONNECTION_PROFILE_AVPF, heap) != nullptr);
        c->rtcpMux = false;
        // The system's own header extensions (round-trip and send time, session sequence, ...)
        // at their usual ids, so that the receive side's rate estimator is fed.
        c->useExtensionHeaders = true;
        CHECK(ZelMediaConnectionSetDefaultExtensionHeaders(c, heap));
        for (ZelUint32 id : {ZEL_COMPONENT_RTP, ZEL_COMPONENT_RTCP}) {
            char text[32];
            std::snprintf(text, sizeof text, "10.0.0.1:%u", unsigned(l.port + id));
            ZelSocketAddress sa;
            ZelTransportAddress a;
            CHECK(ZelSocketAddressConstructFromString(&sa, text) != nullptr);
            CHECK(ZelTransportAddressConstructFromSocketAddress(&a, fake_.transport(), &sa) != nullptr);
            ZelVector_ZelTransportAddress v;
            ZelVector_ZelTransportAddressConstruct(&v, heap);
            CHECK(ZelVector_ZelTransportAddressPushBack(&v, &a));
            ZelTransportAddressDestruct(&a);
            ZelComponent comp;
            CHECK(ZelComponentConstruct(&comp, id, &v, heap) != nullptr);
            CHECK(ZelVector_ZelComponentPushBack(&c->components, &comp));
            ZelComponentDestruct(&comp);
            ZelVector_ZelTransportAddressDestruct(&v);
        }
        ZelMedia codec, rtx, fec;
        Media(&codec, l.type, l.codec, l.clockRate, heap);
        Media(&rtx, l.type, "rtx", l.clockRate, heap);
        CHECK(ZelVector_ZelMediaPushBack(&ZelMediaGetImpl(&rtx)->associatedMedia, &codec));
        ZelVector_ZelPayload v;
        ZelVector_ZelPayloadConstruct(&v, heap);
        const ZelPayload first{l.codecType, codec}, second{l.rtxType, rtx};
        CHECK(ZelVector_ZelPayloadPushBack(&v, &first));
        CHECK(ZelVector_ZelPayloadPushBack(&v, &second));
        if (l.fec) {
            CHECK(ZelMediaConstructUlpFec(&fec, l.type, l.clockRate, heap) != nullptr);
            const ZelPayload third{98, fec};
            CHECK(ZelVector_ZelPayloadPushBack(&v, &third));
            ZelMediaDestruct(&fec);
        }
        CHECK(ZelConnectionSetPayloads(c, &v));
        ZelVector_ZelPayloadDestruct(&v);
        ZelMediaDestruct(&codec);
        ZelMediaDestruct(&rtx);
    }
    void Register(const char *id, ZelSourceType type, ZelUint32 primary, ZelUint32 secondary, bool local)
    {
        ZelAllocator *heap = ZelAllocatorGetDefault();
        ZelString text;
        ZelStringConstructCStr(&text, id, heap);
        ZelSource s;
        CHECK(ZelSourceConstruct(&s, type, &text, heap) != nullptr);
        ZelStringDestruct(&text);
        s.ssrcMaps.begin->primarySsrc = primary;
        ZelSourceSetSecondarySsrc(&s, secondary);
        if (local) CHECK(ZelClientMediaSessionRegisterLocalSource(&session_, &s, nullptr, nullptr, nullptr) != nullptr);
        else CHECK(ZelClientMediaSessionRegisterRemoteSource(&session_, &s, nullptr, nullptr) != nullptr);
        ZelSourceDestruct(&s);
    }

    ZelFakeTransport fake_;
    ZelTimerManager timers_;
    ZelCodecRegistry registry_;
    ZelClientMediaSession session_;
    ZelSocketAddress peerAddress_;
    ZelTransportAddress peer_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) return 0;
    LiveSession live;
    const std::uint8_t pick = data[0];
    ZelRtpSession *rtp = live.rtp(pick & 1);
    // ICE numbers its components from 1: RTP is 1, RTCP 2.
    const ZelUint component = (pick & 2) ? 2 : 1;
    std::size_t at = 1;
    ZelTime arrival = ZelTime(1000) * 1000000000;
    for (std::size_t n = 0; n < kMaxPackets && at + 2 <= size; ++n) {
        const std::size_t prefix = (std::size_t(data[at]) << 8) | data[at + 1];
        at += 2;
        std::size_t length = prefix & 0x7FFF;
        if (length > kMaxLength) length = kMaxLength;
        if (length > size - at) length = size - at;
        const ZelUint c = (prefix & 0x8000) ? 3 - component : component;
        ZelRtpSessionOnIcePacketReceived(&rtp->u.ice, c, data + at, length, live.peer(), arrival);
        at += length;
        arrival += 20 * ZelTime(1000000);
    }
    CHECK(live.Knows(30) && live.Knows(40));
    return 0;
}
