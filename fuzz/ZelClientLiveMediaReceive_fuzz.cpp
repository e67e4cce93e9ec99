// link: zel_client zel_cryptopluginsamples zel_fuzztransport zel_transport zel_base zel_peer_srtp
// What the far end sends into a live media session, where the ICE layer hands a received datagram
// to the RTP session, above the RTP header and RTCP compound parsers, in the clear or over SRTP. The session runs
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
// Bit 2 of the first byte puts both lines on SRTP (AES counter mode with HMAC-SHA1, the RTP tags
// of 32 bits with bit 3, else 80), each side with its own key as the descriptions exchanged them,
// through the system's SRTP plug-in. The length's bit 14 then has the harness protect the packet
// with the peer's key (libsrtp, as the far end does: SRTP on the RTP component, SRTCP on the
// other), so that the fuzzer's plain packet reaches what lies behind authentication; bit 13 sends
// it twice (a replay); the length is the low 13 bits. A packet without bit 14, or one libsrtp
// will not protect, arrives as it is: unprotected or corrupted bytes on the SRTP path.
// Nothing may crash, leak or read out of bounds; afterwards both remote sources are still known.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Client/ZelClient.h"
#include "Client/ZelClientMediaSession.h"
#include "Client/ZelClientReceiver.h"
#include "Client/ZelClientSender.h"
#include "Client/ZelCodecRegistry.h"
#include "MediaPayload/ZelMediaConnectionDefaults.h"
#include "Os/ZelMemory.h"
#include "Rtp/ZelRtpSession.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn.h"
#include "Video/PlugIn/Client/ZelVideoDecoderPlugIn.h"
#include "ZelClientFuzzSession.h"
#include "ZelFuzz.h"
#include "common/ZelFakeTransport.h"
#include "common/ZelSrtpTestTable.h"

namespace {

constexpr std::size_t kMaxPackets = 64;
constexpr std::size_t kMaxLength = 1500;

// ICE binds each line's two components as a pair: the second on the port above the first's.
ZelBool PairOnFake(ZelTransport *t, const ZelTransportAddress *first, const ZelTransportAddress *, ZelTransportSocket **one,
                   ZelTransportSocket **two, ZelSocketStatus *status1, ZelSocketStatus *status2)
{
    ZelFakeTransport *fake = ZelFakeTransport::From(t);
    *two = nullptr;
    *status2 = ZEL_SOCKETSTATUS_Ok;
    *one = fake->plugIn.CreateSocket(t, first, status1);
    const ZelSocketAddress *at = ZelTransportAddressGetAddress(first);
    if (*one == nullptr || at == nullptr) return false;
    ZelSocketAddress next = *at;
    next.port = ZelUint16(next.port + 1);
    ZelTransportAddress second;
    CHECK(ZelTransportAddressConstructFromSocketAddress(&second, t, &next) != nullptr);
    *two = fake->plugIn.CreateSocket(t, &second, status2);
    ZelTransportAddressDestruct(&second);
    if (*two != nullptr) return true;
    fake->plugIn.DestroySocket(t, *one);
    *one = nullptr;
    return false;
}

// Each side's master key and salt, as the descriptions carry them.
const std::string kLocalKey("local-master-key", 16), kLocalSalt("local-salt-14o", 14);
const std::string kRemoteKey("far-end-masterky", 16), kRemoteSalt("far-end-salt14", 14);

// The SRTP settings of a session: none, or both lines protected with RTP tags of this many bits.
struct Srtp {
    bool on = false;
    ZelUint32 rtpTagBits = 80;
};

// The system's SRTP plug-in, up for the process's life.
ZelCryptoPlugIn *SrtpPlugInOfProcess()
{
    static SrtpPlugIn plugIn;
    static ZelCryptoPlugIn *base = [] {
        CHECK(SrtpPlugInInitialize());
        CHECK(SrtpPlugInConstruct(&plugIn, ZelAllocatorGetDefault()) != nullptr);
        return SrtpPlugInGetBase(&plugIn);
    }();
    return base;
}

void Protection(ZelComponent *component, ZelUint32 tagBits, ZelAllocator *a)
{
    component->authentication = static_cast<ZelComponentAuthentication *>(ZelAllocatorAllocate(a, sizeof(ZelComponentAuthentication)));
    CHECK(component->authentication != nullptr);
    ZelComponentAuthenticationConstruct(component->authentication, "SHA-1", a);
    ZelStringAssignCStr(&component->authentication->mode, "HMAC");
    component->authentication->hasMode = true;
    component->authentication->keyLength = 160;
    component->authentication->tagLength = tagBits;
    component->encryption = static_cast<ZelComponentEncryption *>(ZelAllocatorAllocate(a, sizeof(ZelComponentEncryption)));
    CHECK(component->encryption != nullptr);
    ZelComponentEncryptionConstruct(component->encryption, "AES", a);
    ZelStringAssignCStr(&component->encryption->mode, "CM");
    component->encryption->hasMode = true;
    component->encryption->keyLength = 128;
}

void Keys(ZelConnection *c, const std::string &key, const std::string &salt, ZelAllocator *a)
{
    ZelSrtpParameters p;
    ZelSrtpParametersConstruct(&p, a);
    ZelMasterKey k;
    ZelMasterKeyConstruct(&k, salt.data(), ZelUint32(salt.size()), key.data(), ZelUint32(key.size()), a);
    CHECK(ZelVector_ZelMasterKeyPushBack(&p.masterKeys, &k));
    CHECK(ZelConnectionSetSrtp(c, &p));
    ZelMasterKeyDestruct(&k);
    ZelSrtpParametersDestruct(&p);
}

// The test codec's encoder and decoder stand-ins of the other client targets.
using zelfuzz::Decoder;
using zelfuzz::Encoder;
using zelfuzz::FreePlugIn;
using zelfuzz::MakePlugIn;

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
    explicit LiveSession(Srtp srtp) : fake_("UDP", "Fake UDP", true)
    {
        // So that each line's ICE gathering, and with it the RTP session, starts.
        fake_.plugIn.CreateSocketPair = &PairOnFake;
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
        CHECK(ZelClientMediaSessionConstruct(&session_, "p", "d", true, nullptr, &registry_, srtp.on ? SrtpPlugInOfProcess() : nullptr,
                                             &timers_, false, nullptr, 0, heap, nullptr) != nullptr);
        // Ours and the far end's descriptions: the same lines, each side's own key.
        ZelVector_ZelConnection local, remote;
        ZelVector_ZelConnectionConstruct(&local, heap);
        ZelVector_ZelConnectionConstruct(&remote, heap);
        for (const Line &l : kLines) {
            for (ZelVector_ZelConnection *v : {&local, &remote}) {
                ZelConnection c;
                Describe(&c, l, srtp, heap);
                if (srtp.on) {
                    if (v == &local) Keys(&c, kLocalKey, kLocalSalt, heap);
                    else Keys(&c, kRemoteKey, kRemoteSalt, heap);
                }
                CHECK(ZelVector_ZelConnectionPushBack(v, &c));
                ZelConnectionDestruct(&c);
            }
        }
        CHECK(ZelClientMediaSessionCreateConnections(&session_, &local));
        CHECK(ZelClientMediaSessionGatherAddresses(&session_));
        CHECK(ZelClientMediaSessionConnect(&session_, &remote, false));
        ZelVector_ZelConnectionDestruct(&local);
        ZelVector_ZelConnectionDestruct(&remote);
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
        // Started: with a crypto plug-in, its contexts are in place.
        CHECK(s->started);
        CHECK((s->srtp != nullptr) == (s->cryptoPlugIn != nullptr));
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
    void Describe(ZelConnection *c, const Line &l, Srtp srtp, ZelAllocator *heap)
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
            // SRTCP keeps its 80-bit tag whatever the RTP tag is.
            if (srtp.on) Protection(&comp, id == ZEL_COMPONENT_RTP ? srtp.rtpTagBits : 80, heap);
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
    // A campaign of the SRTP form alone sets ZEL_FUZZ_MEDIA_SRTP.
    static const bool onlySrtp = std::getenv("ZEL_FUZZ_MEDIA_SRTP") != nullptr;
    const std::uint8_t pick = data[0] | (onlySrtp ? 4 : 0);
    Srtp srtp;
    srtp.on = (pick & 4) != 0;
    srtp.rtpTagBits = (pick & 8) != 0 ? 32 : 80;
    LiveSession live(srtp);
    ZelRtpSession *rtp = live.rtp(pick & 1);
    // The far end's sending context, keyed as its description says.
    std::unique_ptr<zeltest::SrtpContext> farEnd;
    if (srtp.on) {
        farEnd = std::make_unique<zeltest::SrtpContext>(kRemoteKey + kRemoteSalt, true, srtp.rtpTagBits, 80);
        CHECK(farEnd->ok());
    }
    // ICE numbers its components from 1: RTP is 1, RTCP 2.
    const ZelUint component = (pick & 2) ? 2 : 1;
    std::size_t at = 1;
    ZelTime arrival = ZelTime(1000) * 1000000000;
    for (std::size_t n = 0; n < kMaxPackets && at + 2 <= size; ++n) {
        const std::size_t prefix = (std::size_t(data[at]) << 8) | data[at + 1];
        at += 2;
        std::size_t length = prefix & (srtp.on ? 0x1FFF : 0x7FFF);
        if (length > kMaxLength) length = kMaxLength;
        if (length > size - at) length = size - at;
        const ZelUint c = (prefix & 0x8000) ? 3 - component : component;
        std::string packet(reinterpret_cast<const char *>(data + at), length);
        if (srtp.on && (prefix & 0x4000) != 0) {
            std::string protectedPacket = packet;
            if (farEnd->Protect(&protectedPacket, c == 2)) packet = protectedPacket;
        }
        const int times = srtp.on && (prefix & 0x2000) != 0 ? 2 : 1;
        for (int i = 0; i < times; ++i)
            ZelRtpSessionOnIcePacketReceived(&rtp->u.ice, c, reinterpret_cast<const ZelUint8 *>(packet.data()), ZelUint(packet.size()),
                                             live.peer(), arrival);
        at += length;
        arrival += 20 * ZelTime(1000000);
    }
    CHECK(live.Knows(30) && live.Knows(40));
    return 0;
}
