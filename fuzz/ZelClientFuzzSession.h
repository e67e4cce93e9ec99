// What the client's packet and feedback targets share: a media session on the in-memory datagram
// transport (nothing leaves the process, nothing runs its timers) with one audio line that offers
// a test codec (96), its retransmission format (97) and forward error correction (98), connected
// to its own description; a local source "cam" (SSRC 20, secondary 21) whose sender encodes with
// a test encoder that keeps 16 packets for repair, and a remote source "far" (SSRC 30, secondary
// 31) whose receiver decodes the test codec with a decoder that counts what reaches it.
#ifndef ZEL_FUZZ_CLIENT_FUZZ_SESSION_H
#define ZEL_FUZZ_CLIENT_FUZZ_SESSION_H

#include <cstdint>
#include <cstdio>

#include "Client/ZelClient.h"
#include "Client/ZelClientMediaSession.h"
#include "Client/ZelClientReceiver.h"
#include "Client/ZelClientSender.h"
#include "Client/ZelCodecRegistry.h"
#include "Os/ZelMemory.h"
#include "ZelFuzz.h"
#include "common/ZelFakeTransport.h"

namespace zelfuzz {

// Builds a session with one connected line, a sender and a receiver, and hands out pointers into
// it through the accessors. Codec names tie the parts together: the registry maps "TEST" to the
// two plug-in tables, whose construct entries both go through MakePlugIn. Media that reaches the
// receiver's decoder ends in receiveFrame, which raises this counter. The counter is shared by the
// whole process and nothing here resets it, so it carries over from one Session to the next.
inline int decoded = 0; // packets that reached the test decoder

// Gives back a host with one use counted and its own media copy and mutex, or null when the
// allocation fails. The table is kept by pointer and must outlive the host, which the static
// tables below do.
inline ZelClientPlugInHost *MakePlugIn(const ZelMedia *media, void *host, const void *table, ZelAllocator *allocator)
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

// Undoes MakePlugIn without looking at useCount. The memory goes back to the default allocator
// whatever MakePlugIn was given, so the two must be the same; Session builds everything on the
// default one.
inline void FreePlugIn(ZelClientPlugInHost *h)
{
    ZelMediaDestruct(&h->media);
    ZelMutexDestruct(&h->mutex);
    ZelAllocatorDeallocate(ZelAllocatorGetDefault(), h, sizeof(ZelClientPlugInHost));
}

inline const ZelAudioEncoderPlugIn *Encoder()
{
    // Built once, on first use. The construct lambda calls Encoder() itself, which works because
    // it runs only after this initialiser has finished; calling it from within the initialiser
    // would re-enter the static. Entries not set here stay null through x{}.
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

inline const ZelAudioDecoderPlugIn *Decoder()
{
    static const ZelAudioDecoderPlugIn t = [] {
        ZelAudioDecoderPlugIn x{};
        x.construct = [](const ZelAudioPlugInSource *, const ZelMedia *m, void *host, ZelUintPtr, ZelAllocator *a) {
            return MakePlugIn(m, host, Decoder(), a);
        };
        x.destruct = FreePlugIn;
        x.receiveFrame = [](ZelClientPlugInHost *, const ZelRtpHeader *, const ZelMediaPayload *payload) -> ZelBool {
            // Tested before counting, so decoded grows only for payloads that carry a packet
            // entry.
            CHECK(ZelMediaPayloadGetEntry(payload, ZEL_MEDIAPAYLOAD_TAG_Packet) != nullptr);
            ++decoded;
            return true;
        };
        return x;
    }();
    return &t;
}

class Session {
public:
    Session() : fake_("UDP", "Fake UDP", true)
    {
        // Static, so the client module is initialised once per process however many sessions are
        // built.
        static const bool initialized = ZelClientInitialize();
        CHECK(initialized);
        ZelAllocator *heap = ZelAllocatorGetDefault();
        CHECK(ZelTimerManagerConstruct(&timers_, 16, 1, heap) != nullptr);
        // Nothing runs the timers: what is started only waits.
        ZelTimerManagerRegisterFirstExpiryCallback(&timers_, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        // The registry and the timers come before the session, which is given pointers to both.
        // The name must match the one in Describe and the codec selected below.
        CHECK(ZelCodecRegistryConstruct(&registry_, heap) != nullptr);
        CHECK(ZelCodecRegistrySetEncoder(&registry_, "TEST", Encoder(), nullptr));
        CHECK(ZelCodecRegistrySetDecoder(&registry_, "TEST", Decoder(), nullptr));
        CHECK(ZelClientMediaSessionConstruct(&session_, "p", "d", false, nullptr, &registry_, nullptr, &timers_, false, nullptr, 0, heap,
                                             nullptr) != nullptr);
        ZelVector_ZelConnection lines;
        ZelVector_ZelConnectionConstruct(&lines, heap);
        ZelConnection c;
        Describe(&c, heap);
        CHECK(ZelVector_ZelConnectionPushBack(&lines, &c));
        ZelConnectionDestruct(&c);
        CHECK(ZelClientMediaSessionCreateConnections(&session_, &lines));
        CHECK(ZelClientMediaSessionGatherAddresses(&session_));
        // The same lines serve as the local description above and as the far end's here, so both
        // sides agree on payload types and addresses.
        CHECK(ZelClientMediaSessionConnect(&session_, &lines, false));
        ZelVector_ZelConnectionDestruct(&lines);
        sender_ = Register("cam", 20, 21, true);
        receiver_ = static_cast<ZelClientReceiver *>(Register("far", 30, 31, false));
        // Repeats by hand what Describe offers under 96: same type, name and clock rate. Change
        // the two together.
        ZelMedia codec;
        CHECK(ZelMediaConstruct(&codec, ZEL_MEDIATYPE_Audio, "TEST", heap) != nullptr);
        ZelMediaGetImpl(&codec)->clockRate = 8000;
        CHECK(ZelClientSenderSelectCodec(static_cast<ZelClientSender *>(sender_), &codec, 96));
        ZelMediaDestruct(&codec);
    }
    ~Session()
    {
        // The session goes first because it holds pointers to the registry and the timers. fake_
        // outlives all three, since members are destroyed only after this body has run.
        ZelClientMediaSessionDestruct(&session_);
        ZelCodecRegistryDestruct(&registry_);
        ZelTimerManagerDestruct(&timers_);
    }
    // A copy would share the session's inner pointers, and both destructors would then release the
    // same things.
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    ZelClientMediaSession *get() { return &session_; }
    ZelClientSender *sender() { return static_cast<ZelClientSender *>(sender_); }
    ZelClientReceiver *receiver() { return receiver_; }
    // Reads the first connection without a test for an empty list, relying on the constructor
    // having created the one line. The pointer is borrowed and ends with the Session.
    ZelRtpSession *rtp() { return &session_.connections.begin->connection.impl->rtpSession; }
    ZelMediaConnection *connection() { return &session_.connections.begin->connection; }

private:
    static void Media(ZelMedia *m, const char *name, ZelAllocator *heap)
    {
        CHECK(ZelMediaConstruct(m, ZEL_MEDIATYPE_Audio, name, heap) != nullptr);
        ZelMediaGetImpl(m)->clockRate = 8000;
    }
    // Fills c, which the caller must destruct. The payloads go in after the components, and every
    // temporary is destructed before returning.
    void Describe(ZelConnection *c, ZelAllocator *heap)
    {
        CHECK(ZelConnectionConstruct(c, 1, ZEL_MEDIATYPE_Audio, ZEL_CONNECTION_PROFILE_AVPF, heap) != nullptr);
        // Without multiplexing, RTP and RTCP each need a component with its own address; the port
        // is 5000 plus the component's id.
        c->rtcpMux = false;
        for (ZelUint32 id : {ZEL_COMPONENT_RTP, ZEL_COMPONENT_RTCP}) {
            char text[32];
            std::snprintf(text, sizeof text, "10.0.0.1:%u", 5000 + id);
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
        ZelMedia test, rtx, fec;
        Media(&test, "TEST", heap);
        Media(&rtx, "rtx", heap);
        CHECK(ZelMediaConstructUlpFec(&fec, ZEL_MEDIATYPE_Audio, 8000, heap) != nullptr);
        // Ties the retransmission format to the codec it repairs, and must come before rtx is put
        // into entries below.
        CHECK(ZelVector_ZelMediaPushBack(&ZelMediaGetImpl(&rtx)->associatedMedia, &test));
        ZelVector_ZelPayload v;
        ZelVector_ZelPayloadConstruct(&v, heap);
        // The entries reuse the media of the three locals and are not destructed themselves; the
        // locals are destructed once, at the end, after the vector.
        const ZelPayload entries[] = {{96, test}, {97, rtx}, {98, fec}};
        for (const ZelPayload &e : entries) CHECK(ZelVector_ZelPayloadPushBack(&v, &e));
        CHECK(ZelConnectionSetPayloads(c, &v));
        ZelVector_ZelPayloadDestruct(&v);
        for (ZelMedia *m : {&test, &rtx, &fec}) ZelMediaDestruct(m);
    }
    // Registers one source with the session and returns the sender or receiver as void *, so one
    // function serves both; the caller casts back according to the flag it passed as local.
    void *Register(const char *id, ZelUint32 primary, ZelUint32 secondary, bool local)
    {
        ZelAllocator *heap = ZelAllocatorGetDefault();
        ZelString text;
        ZelStringConstructCStr(&text, id, heap);
        ZelSource s;
        CHECK(ZelSourceConstruct(&s, ZEL_SOURCETYPE_InteractiveAudio, &text, heap) != nullptr);
        ZelStringDestruct(&text);
        // Written without a test, so this counts on a freshly constructed source already holding
        // one SSRC map.
        s.ssrcMaps.begin->primarySsrc = primary;
        ZelSourceSetSecondarySsrc(&s, secondary);
        void *made = local ? static_cast<void *>(ZelClientMediaSessionRegisterLocalSource(&session_, &s, nullptr, nullptr, nullptr))
                           : static_cast<void *>(ZelClientMediaSessionRegisterRemoteSource(&session_, &s, nullptr, nullptr));
        CHECK(made != nullptr);
        ZelSourceDestruct(&s);
        return made;
    }

    ZelFakeTransport fake_;
    ZelTimerManager timers_;
    ZelCodecRegistry registry_;
    ZelClientMediaSession session_;
    // Set at the end of the constructor. Neither this nor receiver_ is released on its own in the
    // destructor, which only destructs the session they were registered with.
    void *sender_ = nullptr;
    ZelClientReceiver *receiver_ = nullptr;
};

} // namespace zelfuzz

#endif
