// Media connections over loopback for tests and benchmarks: the modules they stand on, a socket
// engine with the UDP transport, a timer loop for RTCP, descriptions with an RTP and an RTCP
// component on 127.0.0.1 (ports chosen by the system), and an owner that records what the
// connection's RTP session hands up (payloads, headers, BYE reasons) through the implementation
// pointer.
#ifndef ZEL_TESTS_COMMON_MEDIA_CONNECTION_TEST_KIT_H
#define ZEL_TESTS_COMMON_MEDIA_CONNECTION_TEST_KIT_H

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MediaPayload/ZelAba.h"
#include "MediaPayload/ZelMediaConnection.h"
#include "MediaPayload/ZelMediaConnectionSend.h"
#include "MediaPayload/ZelMediaPayload.h"
#include "MediaPayload/ZelRtpExtensionHeader.h"
#include "Os/ZelTimerLoop.h"
#include "common/ZelLoopbackNet.h"
#include "common/ZelTestSync.h"

namespace zeltest {

// What one connection's owner heard, written on the socket and timer threads.
struct MediaConnectionOwner {
    std::mutex mutex;
    std::vector<std::string> payloads;
    std::vector<ZelRtpHeader> headers; // copies, destroyed with the owner
    std::vector<std::string> byeReasons;
    zeltest::Counter rtp, bye, gathered, checked; // gatherings and connectivity checks that ended
    std::atomic<bool> gatherOk{false}, checkOk{false};

    ~MediaConnectionOwner()
    {
        for (ZelRtpHeader &h : headers) ZelRtpHeaderDestruct(&h);
    }

    // The owner behind the session's user data. The callbacks take no handle: stopping a session
    // from another thread waits for its running callbacks, so the implementation outlives them,
    // and a handle dropped here could be the last one (the connection would then be destroyed on
    // the socket thread, inside its own callback).
    static MediaConnectionOwner *Of(ZelRtpSession *s)
    {
        return static_cast<MediaConnectionOwner *>(static_cast<ZelMediaConnectionImpl *>(s->userData)->owner);
    }
    static void OnRtp(ZelRtpSession *s, const ZelRtpHeader *header, const ZelDataBuffer *payload, ZelBool, const ZelTransportAddress *,
                      const ZelSocketPacketInfo *)
    {
        MediaConnectionOwner *o = Of(s);
        {
            std::lock_guard<std::mutex> lock(o->mutex);
            o->payloads.emplace_back(reinterpret_cast<const char *>(ZelDataBufferGetDataConst(payload)), ZelDataBufferGetLength(payload));
            ZelRtpHeader copy;
            if (ZelRtpHeaderConstructCopy(&copy, header) != nullptr) {
                // The extension is a view into the received packet: keep bytes of our own.
                ZelDataBuffer own;
                const ZelUint n = ZelDataBufferGetLength(&header->extensionData);
                if (header->extension && n != 0 && ZelDataBufferConstruct(&own, n, copy.allocator) != nullptr) {
                    std::memcpy(own.data, ZelDataBufferGetDataConst(&header->extensionData), n);
                    own.length = n;
                    ZelDataBufferDestruct(&copy.extensionData);
                    copy.extensionData = own;
                }
                o->headers.push_back(copy);
            }
        }
        o->rtp.Add();
    }
    static void OnRtcp(ZelRtpSession *s, ZelRtcpSubpacket *sp)
    {
        MediaConnectionOwner *o = Of(s);
        if (ZelRtcpSubpacketGetType(sp) == ZEL_RTCPSUBPACKET_TYPE_BYE) {
            {
                std::lock_guard<std::mutex> lock(o->mutex);
                o->byeReasons.emplace_back(ZelStringCStr(&sp->bye.reason));
            }
            o->bye.Add();
        }
    }
    static void OnStart(ZelRtpSession *s, const ZelIceMediaStreamInstance *, ZelBool complete, ZelBool success)
    {
        if (!complete) return;
        MediaConnectionOwner *o = Of(s);
        o->gatherOk = success != 0;
        o->gathered.Add();
    }
    static void OnConnect(ZelRtpSession *s, ZelInt, ZelBool success)
    {
        MediaConnectionOwner *o = Of(s);
        o->checkOk = success != 0;
        o->checked.Add();
    }
    std::vector<std::string> Payloads()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return payloads;
    }
    std::vector<std::string> ByeReasons()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return byeReasons;
    }
};

// An ABA record for the send path, whose feedback goes nowhere.
struct SendAba {
    ZelAba aba{};
    bool ok;
    explicit SendAba(ZelAllocator *allocator = ZelAllocatorGetDefault())
        : ok(ZelAbaConstruct(&aba, &NoFeedback, "test", nullptr, allocator) != nullptr)
    {
    }
    ~SendAba()
    {
        if (ok) ZelAbaDestruct(&aba);
    }
    SendAba(const SendAba &) = delete;
    SendAba &operator=(const SendAba &) = delete;
    ZelAba *get() { return &aba; }
    static void NoFeedback(void *, ZelUint32, ZelUint32, ZelUint32, ZelUint32, ZelUint32, ZelInt32, ZelUint32, ZelInt32) {}
    // Sends text as the payload of one packet from ssrc with payload type 96 and the given
    // sequence number; what the send path returns (0 when the payload could not be made).
    ZelSizeT SendText(ZelMediaConnection *mc, ZelUint32 ssrc, ZelUint16 sequenceNumber, const std::string &text,
                      ZelAllocator *allocator)
    {
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, allocator);
        h.ssrc = ssrc;
        h.payloadType = 96;
        h.sequenceNumber = sequenceNumber;
        ZelDataBuffer payload;
        if (ZelDataBufferConstruct(&payload, text.size(), allocator) == nullptr) {
            ZelRtpHeaderDestruct(&h);
            return 0;
        }
        std::memcpy(payload.data, text.data(), text.size());
        payload.length = text.size();
        const ZelSizeT sent = ZelMediaConnectionSendRtp(mc, &h, nullptr, &payload, 0, 0, 0, &aba, nullptr);
        ZelDataBufferDestruct(&payload);
        ZelRtpHeaderDestruct(&h);
        return sent;
    }
};

class MediaConnectionBed {
public:
    explicit MediaConnectionBed(ZelAllocator *heap = ZelAllocatorGetDefault()) : heap_(heap)
    {
        ok_ = ZelMediaPayloadInitialize();
        if (!ok_) return;
        net_ = std::make_unique<LoopbackNet>();
        ok_ = net_->ok() && ZelTimerLoopConstruct(&loop_, "RtcpTimers", 0, 1, heap_) != nullptr;
        loopMade_ = ok_;
    }
    ~MediaConnectionBed()
    {
        if (loopMade_) ZelTimerLoopDestruct(&loop_);
        net_.reset();
        ZelMediaPayloadUninitialize();
    }
    MediaConnectionBed(const MediaConnectionBed &) = delete;
    MediaConnectionBed &operator=(const MediaConnectionBed &) = delete;

    bool ok() const { return ok_; }
    ZelTransport *Udp() { return net_->Udp(); }

    ZelMediaConnectionRtpParams Params()
    {
        ZelMediaConnectionRtpParams p{};
        p.listenerVersion = 1;
        p.onRtpReceived = &MediaConnectionOwner::OnRtp;
        p.onRtcpSubpacketReceived = &MediaConnectionOwner::OnRtcp;
        p.onStartComplete = &MediaConnectionOwner::OnStart;
        p.onConnectComplete = &MediaConnectionOwner::OnConnect;
        p.timerManager = ZelTimerLoopGetTimerManager(&loop_);
        p.minRtcpInterval = 100000000;
        return p;
    }

    // A description with RTP and RTCP components on 127.0.0.1 (the address text given, port 0 for
    // any), no multiplexing, the given media on their payload types in order, and extension
    // headers (URI, ID).
    bool Describe(ZelConnection *c, ZelUint32 profile, const std::vector<std::pair<ZelUint, ZelMedia>> &payloads,
                  const std::vector<std::pair<std::string, ZelUint>> &extensions = {}, const char *address = "127.0.0.1:0")
    {
        if (ZelConnectionConstruct(c, 7, ZEL_MEDIATYPE_Video, profile, heap_) == nullptr) return false;
        c->rtcpMux = false;
        bool ok = true;
        for (ZelUint32 id : {ZEL_COMPONENT_RTP, ZEL_COMPONENT_RTCP}) {
            ZelVector_ZelTransportAddress v;
            ok = ok && LoopbackNet::Addresses(Udp(), address, &v, heap_);
            ZelComponent comp;
            if (ok && ZelComponentConstruct(&comp, id, &v, heap_) != nullptr) {
                ok = ZelVector_ZelComponentPushBack(&c->components, &comp);
                ZelComponentDestruct(&comp);
            } else {
                ok = false;
            }
            ZelVector_ZelTransportAddressDestruct(&v);
        }
        if (!payloads.empty()) {
            ZelVector_ZelPayload v;
            ZelVector_ZelPayloadConstruct(&v, heap_);
            for (const auto &p : payloads) {
                const ZelPayload entry = {p.first, p.second};
                ok = ok && ZelVector_ZelPayloadPushBack(&v, &entry);
            }
            ok = ok && ZelConnectionSetPayloads(c, &v);
            ZelVector_ZelPayloadDestruct(&v);
        }
        for (const auto &e : extensions) {
            ZelExtensionHeader h;
            if (ZelExtensionHeaderConstruct(&h, e.first.c_str(), e.second, ZEL_MEDIADIRECTION_SendRecv, heap_) == nullptr) return false;
            ok = ok && ZelVector_ZelExtensionHeaderPushBack(&c->extensionHeaders, &h);
            ZelExtensionHeaderDestruct(&h);
            c->hasExtensionHeaders = true;
        }
        return ok;
    }

    // The system's TFRC and session-sequence extensions on the given IDs.
    static std::vector<std::pair<std::string, ZelUint>> TfrcAndSequence(ZelUint tfrc, ZelUint sequence)
    {
        return {{ZelTfrcExtensionHeaderGetUri(), tfrc}, {ZelSessionSequenceExtensionHeaderGetUri(), sequence}};
    }

    // The remote description that points at the connection's gathered addresses.
    static bool RemoteOf(ZelMediaConnection *mc, ZelConnection *out) { return ZelConnectionConstructCopy(out, &mc->impl->localConnection); }

    // Gathers both (sockets: at once) and connects each with the other's description.
    static bool ConnectEachOther(ZelMediaConnection *a, ZelMediaConnection *b)
    {
        if (!ZelMediaConnectionGatherAddresses(a, nullptr) || !ZelMediaConnectionGatherAddresses(b, nullptr)) return false;
        ZelConnection ra, rb;
        if (!RemoteOf(a, &ra)) return false;
        if (!RemoteOf(b, &rb)) {
            ZelConnectionDestruct(&ra);
            return false;
        }
        const bool ok = ZelMediaConnectionConnect(a, &rb, false, 0, nullptr) && ZelMediaConnectionConnect(b, &ra, false, 0, nullptr);
        ZelConnectionDestruct(&ra);
        ZelConnectionDestruct(&rb);
        return ok;
    }

    // Over sockets, or over an ICE media stream of the given session.
    ZelMediaConnection *Make(ZelMediaConnection *mc, MediaConnectionOwner *owner, const ZelConnection *local, ZelUint32 ssrc,
                             ZelAllocator *allocator = nullptr, ZelIceMultimediaSession *ice = nullptr)
    {
        const ZelMediaConnectionRtpParams p = Params();
        return ZelMediaConnectionConstruct(mc, &p, local, nullptr, "cname@loopback", "name", ssrc, ice, nullptr, owner,
                                           allocator != nullptr ? allocator : heap_);
    }
    ZelTimerManager *timerManager() { return ZelTimerLoopGetTimerManager(&loop_); }

    ZelAllocator *heap() { return heap_; }

private:
    ZelAllocator *heap_;
    std::unique_ptr<LoopbackNet> net_;
    ZelTimerLoop loop_{};
    bool ok_ = false, loopMade_ = false;
};

} // namespace zeltest

#endif
