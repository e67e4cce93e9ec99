// What the sender's tests share: a video encoder double whose repair cache size, repair answer
// and intra requests the test controls, and a session whose video line offers a test codec (96)
// with its retransmission format (97) and a codec without one (98), connected to its own
// description, with a camera's sender (SSRC 20, secondary 21) on the test codec.
#ifndef ZEL_CLIENT_CLIENT_SENDER_TEST_H
#define ZEL_CLIENT_CLIENT_SENDER_TEST_H

#include <atomic>

#include "Client/ZelClientMediaSession_test.h"
#include "Client/ZelClientSender.h"
#include "Client/ZelCodecRegistry.h"
#include "Client/ZelRemoteParticipant_test.h"
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"

namespace zeltest {

inline constexpr ZelUint32 kPrimary = 20, kSecondary = 21;

// A video encoder that keeps `cacheSize` packets for repair, answers whether a repair is
// necessary from `necessary`, and counts the intra frames asked of it.
struct VideoEncoderDouble {
    static VideoEncoderDouble &Get()
    {
        static VideoEncoderDouble d;
        return d;
    }
    std::atomic<int> firs{0};
    std::atomic<bool> necessary{true};
    std::atomic<ZelUint32> cacheSize{8};

    static const ZelVideoEncoderPlugIn *Table()
    {
        static const ZelVideoEncoderPlugIn t = [] {
            ZelVideoEncoderPlugIn x{};
            x.construct = [](const ZelSource *, const ZelMedia *media, void *host, ZelUintPtr, ZelAllocator *) -> ZelVideoEncoderObject * {
                auto *h = new ZelClientPlugInHost{};
                ZelMediaConstructCopy(&h->media, media);
                ZelMutexConstruct(&h->mutex, ZEL_MUTEX_TYPE_RECURSIVE);
                h->useCount = 1;
                h->operations = Table();
                h->host = host;
                return reinterpret_cast<ZelVideoEncoderObject *>(h); // the sender reads only the header
            };
            x.destruct = [](ZelVideoEncoderObject *o) {
                auto *h = reinterpret_cast<ZelClientPlugInHost *>(o);
                ZelMediaDestruct(&h->media);
                ZelMutexDestruct(&h->mutex);
                delete h;
            };
            x.getPacketCacheSize = [](ZelVideoEncoderObject *) -> ZelUint32 { return Get().cacheSize; };
            x.getNominalBitRate = [](ZelVideoEncoderObject *) -> ZelUint32 { return 300000; };
            x.isNackNecessary = [](ZelVideoEncoderObject *) -> ZelBool { return Get().necessary; };
            x.processFir = [](ZelVideoEncoderObject *) { ++Get().firs; };
            return x;
        }();
        return &t;
    }
};

inline ZelMedia Named(const char *name, ZelAllocator *heap)
{
    ZelMedia m;
    if (ZelMediaConstruct(&m, ZEL_MEDIATYPE_Video, name, heap) == nullptr)
        ZelSharedPtrConstructEmpty(&m.sp); // refused: an empty handle
    else
        ZelMediaGetImpl(&m)->clockRate = 90000;
    return m;
}

// The session with its video line, connected to its own description, and the camera's sender
// with the test codec selected; everything from `heap`. ok() is false when something could not be
// made (a refused allocation in the sweeps), and everything made goes with the object.
class VideoSender {
public:
    // stopShapers: the shapers' hand-back is driven by hand (nothing waits in a queue); encoder:
    // the plug-in both test codecs are encoded with.
    VideoSender(zeltest::MediaConnectionBed &bed, ZelAllocator *heap, bool stopShapers = true,
                const ZelVideoEncoderPlugIn *encoder = VideoEncoderDouble::Table())
        : heap_(heap)
    {
        if (ZelCodecRegistryConstruct(&registry_, heap) == nullptr) return;
        registryMade_ = true;
        for (const char *name : {"VIDX", "VIDY"})
            if (!ZelCodecRegistrySetEncoder(&registry_, name, encoder, nullptr)) return;
        if (ZelClientMediaSessionConstruct(&session_, "me", "Me", false, nullptr, &registry_, nullptr, bed.timerManager(), false, nullptr, 0,
                                           heap, nullptr) == nullptr)
            return;
        sessionMade_ = true;
        owner_.Install(&session_);
        ZelMedia vidx = Named("VIDX", heap), vidy = Named("VIDY", heap), rtx = Named("rtx", heap);
        bool ok = vidx.sp.object != nullptr && vidy.sp.object != nullptr && rtx.sp.object != nullptr &&
                  ZelVector_ZelMediaPushBack(&ZelMediaGetImpl(&rtx)->associatedMedia, &vidx);
        ZelConnection line;
        const bool described = ok && bed.Describe(&line, ZEL_CONNECTION_PROFILE_AVPF, {{96, vidx}, {97, rtx}, {98, vidy}});
        for (ZelMedia *m : {&vidx, &vidy, &rtx})
            if (m->sp.object != nullptr) ZelMediaDestruct(m);
        if (!described) return;
        line.id = 2;
        line.mediaType = ZEL_MEDIATYPE_Video;
        ZelVector_ZelConnection lines;
        ZelVector_ZelConnectionConstruct(&lines, heap);
        ok = ZelVector_ZelConnectionPushBack(&lines, &line);
        ZelConnectionDestruct(&line);
        ok = ok && ZelClientMediaSessionCreateConnections(&session_, &lines) && ZelClientMediaSessionGatherAddresses(&session_) &&
             owner_.gathered.Get() == 1 && zeltest::ConnectToDescriptionsOf(&session_, &session_, 1);
        ZelVector_ZelConnectionDestruct(&lines);
        if (!ok) return;
        if (stopShapers) ZelBandwidthManagerStop(&session_.rateShapers);
        zeltest::SourceList sources({{"cam", ZEL_SOURCETYPE_InteractiveVideo, kPrimary, "camera", kSecondary}}, heap);
        if (!sources.ok()) return;
        sender_ = ZelClientMediaSessionRegisterLocalSource(&session_, sources.get()->begin, nullptr, nullptr, nullptr);
        ok_ = sender_ != nullptr && Select("VIDX", 96);
    }
    ~VideoSender()
    {
        if (sessionMade_) ZelClientMediaSessionDestruct(&session_);
        if (registryMade_) ZelCodecRegistryDestruct(&registry_);
    }
    VideoSender(const VideoSender &) = delete;
    VideoSender &operator=(const VideoSender &) = delete;
    bool ok() const { return ok_; }
    ZelClientMediaSession *session() { return &session_; }
    // Ends the session before the object goes (its sender with it, as far as the session holds it).
    void EndSession()
    {
        if (sessionMade_) ZelClientMediaSessionDestruct(&session_);
        sessionMade_ = false;
    }
    ZelClientSender *sender() { return sender_; }
    bool Select(const char *name, ZelUint8 payloadType)
    {
        ZelMedia codec = Named(name, heap_);
        if (codec.sp.object == nullptr) return false;
        const bool ok = ZelClientSenderSelectCodec(sender_, &codec, payloadType);
        ZelMediaDestruct(&codec);
        return ok;
    }
    // One encoded packet of two bytes {tag, tag + 1}; its sequence number.
    ZelUint16 Encode(ZelUint8 tag, bool cache = true, bool intraStart = false, ZelUint32 increment = 3000, bool reconfigured = false)
    {
        ZelDataBuffer b;
        if (ZelDataBufferConstruct(&b, 2, heap_) == nullptr) return sender_->rtpHeader.sequenceNumber;
        b.data[0] = tag;
        b.data[1] = static_cast<ZelUint8>(tag + 1);
        b.length = 2;
        ZelClientEncodedPacketInfo info{};
        info.timestampIncrement = increment;
        info.marker = 1;
        info.captureTime = 1;
        info.cache = cache;
        info.isIntra = intraStart;
        info.intraStart = intraStart;
        ZelClientSenderSendEncodedFrame(sender_, &b, &info, 0, reconfigured);
        ZelDataBufferDestruct(&b);
        return sender_->rtpHeader.sequenceNumber;
    }

private:
    ZelAllocator *heap_;
    ZelCodecRegistry registry_;
    ZelClientMediaSession session_;
    zeltest::MediaSessionOwner owner_;
    ZelClientSender *sender_ = nullptr; // the session's use
    bool registryMade_ = false, sessionMade_ = false, ok_ = false;
};

} // namespace zeltest

#endif
