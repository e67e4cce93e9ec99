// The client's own media session as the host of video codec plug-ins under test: one video line
// offering the video codecs on their payload types (AVPF, gathered on loopback), a local camera
// source's sender and a remote camera source's receiver (primary SSRC 0x4D2, NACKs tracked) on
// it. Plug-ins made with sender() or receiver() as their host call the client's host functions.
// Encoders that CatchEncoder was given hand their packets here (through the frame callback that
// an embedding plug-in would set), with the reconfigured flag the sender is told; decoders hand
// their frames to the receiver, which gives them to the session's owner: recorded here. What a
// decoder asks of its receiver is read back from the receiver: intra requests from its
// statistics, NACK requests and withdrawals from its log, outstanding NACKs from its connection,
// packet classes from its byte counts, refused displays from the decoder's log. The session's
// decoding pool is the seam of SetDecodingPool (none by default). One host at a time; the client
// module is brought up for the running suite (InitializeClientOnce).
#ifndef ZEL_TESTS_CLIENT_CLIENT_VIDEO_HOST_H
#define ZEL_TESTS_CLIENT_CLIENT_VIDEO_HOST_H

#include <gtest/gtest.h>
#include <strings.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Client/ZelClientMediaSession.h"
#include "Client/ZelClientMediaSession_test.h"
#include "Client/ZelClientReceiver.h"
#include "Client/ZelClientSender.h"
#include "Client/ZelCodecRegistry.h"
#include "Client/ZelRemoteParticipant_test.h"
#include "Client/ZelUser_test.h"
#include "Crypto/ZelMd5.h"
#include "Os/ZelLog.h"
#include "Os/ZelThreadPool.h"
#include "Video/Common/ZelVideoFrame.h"
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"
#include "common/ZelMediaConnectionTestKit.h"
#include "common/ZelTestSync.h"
#include "common/ZelUdpTestPeer.h"
#include "common/ZelWaitUntil.h"

namespace zeltest {

class ClientVideoHost {
public:
    struct Sent {
        ZelClientPlugInHost *plugIn;
        std::vector<ZelUint8> bytes;
        ZelClientEncodedPacketInfo info;
        ZelUintPtr word;
        ZelUint8 reconfigured;
    };
    struct Delivered {
        ZelInt64 elapsedTime = 0, timestamp = 0;
        ZelUint32 rtpTimestamp = 0; // the RTP timestamp that the wall-clock timestamp stands for, by the far end's report
        std::string codecMimeType;
        ZelInt32 payloadType = -1;   // the receiver's decoder payload type (-1: caught, not delivered)
        ZelUintPtr word = 0;         // the decoder's registration word, when caught
        bool interpolated = false;   // the video frame's interpolated property
        ZelUint32 width = 0, height = 0;
        ZelSizeT pixelWidth = 0, pixelHeight = 0; // the video frame's pixel aspect ratio
        std::string pictureMd5;      // of the visible I420 planes, packed (as FFmpeg's framemd5 prints it)
    };
    static constexpr ZelUint32 kLocalSsrc = 0xBEEF, kRemoteSsrc = 0x4D2;
    static constexpr ZelUint kNackWindow = 1024;

    // The line's codecs: payload type and encoding name (90 kHz).
    explicit ClientVideoHost(const std::vector<std::pair<ZelUint, const char *>> &codecs = DefaultCodecs()) : codecs_(codecs)
    {
        InitializeClientOnce();
        ClientVideoHost *before = CurrentSlot().exchange(this);
        EXPECT_EQ(before, nullptr) << "one video host at a time";
        // The sender is told of reconfigurations beside the packet; the frame callback that
        // catches the packet is not (its form has no such argument): the client's own send call
        // notes it first for the packet that follows on the same thread.
        realCalls_ = ZelClientPlugInHostSetCalls_(nullptr);
        if (realCalls_ != nullptr) {
            tapCalls_ = *realCalls_;
            tapCalls_.sendEncodedFrame = &TapSend;
        }
        ZelClientPlugInHostSetCalls_(realCalls_ != nullptr ? &tapCalls_ : nullptr);
        Start();
        EXPECT_TRUE(ok_) << "the client video host did not come up: " << stage_;
    }
    ~ClientVideoHost()
    {
        if (sessionMade_) ZelClientMediaSessionDestruct(&session_);
        if (registryMade_) ZelCodecRegistryDestruct(&registry_);
        if (listening_) ZelLogRemoveListener(&listener_);
        ZelLogListenerDestruct(&listener_);
        if (videoUp_) ZelVideoPlugInUninitialize();
        ZelClientPlugInHostSetCalls_(realCalls_);
        CurrentSlot().store(nullptr);
    }
    ClientVideoHost(const ClientVideoHost &) = delete;
    ClientVideoHost &operator=(const ClientVideoHost &) = delete;

private:
    void Start()
    {
        // The video plug-in layer's log category exists while its module is up.
        videoUp_ = ZelVideoPlugInInitialize() != 0;
        ZelLogListenerConstruct(&listener_, &ClientVideoHost::OnLog, this, heap_);
        listening_ = ZelLogListenerSetLevelsAndCategories(&listener_, "info@ZelClientReceiver +debug@ZelVideoDecoderPlugIn", false) &&
                     ZelLogAddListener(&listener_);
        stage_ = !videoUp_ ? "video plug-in module" : !listening_ ? "log listener" : !bed_.ok() ? "loopback bed" : "registry";
        ok_ = videoUp_ && listening_ && bed_.ok() && ZelCodecRegistryConstruct(&registry_, heap_) != nullptr;
        registryMade_ = ok_;
        if (!ok_) return;
        stage_ = "session";
        ok_ = ok_ && ZelClientMediaSessionConstruct(&session_, "me", "Me", false, nullptr, &registry_, nullptr, bed_.timerManager(), false,
                                                    nullptr, 0, heap_, nullptr) != nullptr;
        sessionMade_ = ok_;
        if (!ok_) return;
        gatherer_.Install(&session_);
        stage_ = "line";
        std::vector<std::pair<ZelUint, ZelMedia>> payloads;
        for (const auto &[type, name] : codecs_) {
            ZelMedia m;
            if (ZelMediaConstruct(&m, ZEL_MEDIATYPE_Video, name, heap_) == nullptr) {
                ok_ = false;
                break;
            }
            ZelMediaGetImpl(&m)->clockRate = 90000;
            payloads.emplace_back(type, m);
        }
        ZelConnection line;
        ok_ = ok_ && bed_.Describe(&line, ZEL_CONNECTION_PROFILE_AVPF, payloads);
        for (auto &p : payloads) ZelMediaDestruct(&p.second);
        if (!ok_) return;
        line.id = 1;
        line.mediaType = ZEL_MEDIATYPE_Video;
        ZelVector_ZelConnection lines;
        ZelVector_ZelConnectionConstruct(&lines, heap_);
        ok_ = ZelVector_ZelConnectionPushBack(&lines, &line);
        ZelConnectionDestruct(&line);
        ok_ = ok_ && ZelClientMediaSessionCreateConnections(&session_, &lines) && ZelClientMediaSessionGatherAddresses(&session_) &&
              gatherer_.gathered.Get() == 1;
        ZelVector_ZelConnectionDestruct(&lines);
        stage_ = "sources";
        SourceList local{{"local", ZEL_SOURCETYPE_InteractiveVideo, kLocalSsrc}};
        SourceList remote{{"remote", ZEL_SOURCETYPE_InteractiveVideo, kRemoteSsrc}};
        ok_ = ok_ && local.ok() && remote.ok();
        if (ok_) sender_ = ZelClientMediaSessionRegisterLocalSource(&session_, local.get()->begin, nullptr, nullptr, nullptr);
        if (ok_) receiver_ = ZelClientMediaSessionRegisterRemoteSource(&session_, remote.get()->begin, nullptr, nullptr);
        ok_ = ok_ && sender_ != nullptr && receiver_ != nullptr && receiver_->connection->impl != nullptr;
        stage_ = "the far end's first packet did not make it a member of the line's session";
        // The far end becomes a member of the line's RTP session with a first packet over
        // loopback (of a payload type the line does not offer: the receiver drops it), and the
        // receiver tracks NACKs on it as it does once a decoder that wants them is made.
        if (ok_) {
            const ZelConnection &ours = receiver_->connection->impl->localConnection;
            UdpPeer far;
            const std::string packet = {char(0x80), char(0x7F), 0, 0, 0, 0, 0, 0, 0, 0, char(kRemoteSsrc >> 8), char(kRemoteSsrc & 0xFF), 0};
            far.SendTo(ours.components.begin[0].addresses.begin->address, packet);
            ok_ = WaitUntil([&] { return ZelMediaConnectionSetNackTracking(receiver_->connection, kRemoteSsrc, kNackWindow) != 0; });
            // ... and the socket thread is done with it (what it logs is logged) before a test goes on.
            ok_ = ok_ && WaitUntil([&] { return Statistics().bytesReceived != 0; });
        }
        session_.ownerData = this;
        session_.processMediaCallback = reinterpret_cast<ZelClientMediaSessionRaisedCallback>(&OnOwnerFrame);
    }

public:

    static std::vector<std::pair<ZelUint, const char *>> DefaultCodecs()
    {
        return {{96, "H264-SVC"}, {97, "preVP9"}, {98, "VP8"}, {99, "H264"}, {100, "H264-SVC-V2"}};
    }
    static ClientVideoHost *Current() { return CurrentSlot().load(); }
    // The host that a plug-in made for a test gets: the living video host's sender or receiver.
    static void *EncoderHost() { return Current() != nullptr ? static_cast<void *>(Current()->sender_) : nullptr; }
    static void *DecoderHost() { return Current() != nullptr ? static_cast<void *>(Current()->receiver_) : nullptr; }

    bool ok() const { return ok_; }
    ZelClientMediaSession *session() { return &session_; }
    ZelClientSender *sender() { return sender_; }
    ZelClientReceiver *receiver() { return receiver_; }

    // The receiver's own decoder of the line's codec `name`, made from `table` (registered in the
    // session's registry with `word`) as the receiver makes one for the first packet of that
    // payload type; one use for the caller, given back with DropReceiverDecoder. NULL when none
    // was made.
    ZelClientPlugInHost *MakeReceiverDecoder(const char *name, const void *table, ZelUintPtr word)
    {
        const ZelInt32 type = PayloadType(name);
        if (!ok_ || type < 0 || !ZelCodecRegistrySetDecoder(&registry_, name, table, reinterpret_cast<void *>(word))) return nullptr;
        return ZelClientReceiverGetDecoder(receiver_, type, false);
    }
    // The receiver drops its decoder (with its pending requests) and the caller's use goes back;
    // NACKs stay tracked for the next decoder.
    void DropReceiverDecoder(ZelClientPlugInHost *decoder)
    {
        ZelClientReceiverClearDecoder(receiver_);
        ZelClientReceiverReleaseDecoder(receiver_, decoder);
        (void)ZelMediaConnectionSetNackTracking(receiver_->connection, kRemoteSsrc, kNackWindow);
    }
    bool HasReceiverDecoder()
    {
        ZelMutexLock(&receiver_->mutex);
        const bool has = receiver_->decoder != nullptr;
        ZelMutexUnlock(&receiver_->mutex);
        return has;
    }
    // The line's payload type for the codec name (ignoring case); -1 when it offers none.
    ZelInt32 PayloadType(const char *name) const
    {
        for (const auto &[type, codec] : codecs_)
            if (strcasecmp(codec, name) == 0) return ZelInt32(type);
        return -1;
    }

    // The instance's packets are recorded here from now on.
    static void CatchEncoder(ZelClientPlugInHost *encoder)
    {
        encoder->frameCallback = reinterpret_cast<void *>(static_cast<ZelClientPlugInHostEncodedFrameCallback>(&OnEncoded));
    }

    // The instance's frames are recorded here from now on, with its registration word, instead of
    // going to the receiver (as an embedding decoder would take them).
    static void CatchDecoder(ZelClientPlugInHost *decoder)
    {
        decoder->frameCallback = reinterpret_cast<void *>(static_cast<ZelClientPlugInHostDecodedFrameCallback>(&OnDecoded));
    }

    // The session's decoding pool from now on (NULL: none); set before a decoder is made.
    void SetDecodingPool(ZelThreadPool *pool)
    {
        pool_ = pool;
        if (sessionMade_) ZelClientMediaSessionSetDecoderThreadPool(&session_, pool);
    }
    ZelThreadPool *decodingPool() const { return pool_; }

    // A sender report of the far end: RTP timestamp `rtpTimestamp` was at `unixTime` (ns since
    // the Unix epoch, whole milliseconds).
    void SetReference(ZelUint32 rtpTimestamp, ZelInt64 unixTime)
    {
        referenceTs_.store(rtpTimestamp);
        referenceTime_.store(unixTime);
        hasReference_.store(true);
        const ZelUint64 seconds = ZelUint64(unixTime / 1000000000) + 2208988800ULL;
        const ZelUint64 fraction = (ZelUint64(unixTime % 1000000000) << 32) / 1000000000ULL + 1; // rounds back to the ns
        const ZelClientReceiverSenderReport report{(seconds << 32) | fraction, rtpTimestamp};
        ZelClientReceiverProcessSenderReport(receiver_, &report);
    }

    // The far end's first report, unless one was given: the RTP timestamp of the first packet
    // that reaches a decoder was at the Unix epoch.
    void ReferenceAtFirstPacket(ZelUint32 rtpTimestamp)
    {
        if (!hasReference_.load()) SetReference(rtpTimestamp, 0);
    }

    ZelClientReceiverStatistics Statistics()
    {
        ZelClientReceiverStatistics stats{};
        ZelClientReceiverGetStatistics(receiver_, &stats);
        return stats;
    }
    // Intra requests the receiver sent since the last ResetRequests (a request while one is
    // pending sends nothing).
    int Firs() { return int(Statistics().firsSent - firBase_); }
    // Withdraws a pending intra request (as the receiver does when it drops a decoder) and counts
    // requests from here on.
    void ResetRequests()
    {
        ZelClientReceiverClearFir(receiver_);
        firBase_ = Statistics().firsSent;
    }
    // Bytes the decoder counted by packet class.
    std::array<ZelUint32, 3> PacketClassBytes()
    {
        const ZelClientReceiverStatistics s = Statistics();
        return {s.packetClassBytes[0], s.packetClassBytes[1], s.packetClassBytes[2]};
    }
    // The sequence numbers of the NACKs the receiver sent, new and repeated, in order. (These
    // readers take no lock of the caller's: they may be called with `mutex` held.)
    std::vector<ZelUint16> Nacks() const
    {
        std::lock_guard<std::mutex> lock(logMutex_);
        return nacks_;
    }
    // The sequence numbers whose NACK the receiver was asked to withdraw, in order.
    std::vector<ZelUint16> NackClears() const
    {
        std::lock_guard<std::mutex> lock(logMutex_);
        return nackClears_;
    }
    // Forgets the withdrawals seen so far.
    void ForgetNackClears()
    {
        std::lock_guard<std::mutex> lock(logMutex_);
        nackClears_.clear();
    }
    bool NackOutstanding(ZelUint16 seq) { return ZelClientReceiverIsNackRequested(receiver_, seq) != 0; }
    // Frames whose display the decoder refused: their interpolated flags, in order.
    std::vector<bool> Displayed() const
    {
        std::lock_guard<std::mutex> lock(logMutex_);
        return displayed_;
    }

    // Bounded wait until n packets were sent in all; false when they did not come.
    bool WaitForSent(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed_.wait_for(lock, kPatience, [&] { return sent.size() >= n; });
    }
    // Bounded wait until n video frames were delivered or their display refused, in all.
    bool WaitForPictures(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed_.wait_for(lock, kPatience, [&] { return delivered.size() + Displayed().size() >= n; });
    }
    std::size_t Pictures() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return delivered.size() + Displayed().size();
    }
    std::vector<Delivered> DeliveredSnapshot() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return delivered;
    }
    // Forgets the frames delivered and refused so far.
    void ClearPictures()
    {
        std::lock_guard<std::mutex> lock(mutex);
        delivered.clear();
        std::lock_guard<std::mutex> logLock(logMutex_);
        displayed_.clear();
    }
    std::vector<Sent> SentSnapshot() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sent;
    }

    // What was recorded; under `mutex` once a plug-in thread may add to it.
    std::vector<Sent> sent;
    // Called on the sending thread after each packet is recorded (outside the mutex); set before
    // any plug-in sends.
    std::function<void(const Sent &)> onSent;
    std::vector<Delivered> delivered;
    mutable std::mutex mutex;

private:
    static std::atomic<ClientVideoHost *> &CurrentSlot()
    {
        static std::atomic<ClientVideoHost *> current{nullptr};
        return current;
    }
    static ZelUint8 &PendingReconfigured()
    {
        static thread_local ZelUint8 flag = 0;
        return flag;
    }
    static ZelInt32 TapSend(ZelClientPlugInHost *context, ZelDataBuffer *buffer, const ZelClientEncodedPacketInfo *info, ZelUintPtr word,
                            ZelUint8 reconfigured)
    {
        ClientVideoHost *self = Current();
        PendingReconfigured() = reconfigured;
        const ZelInt32 n = self != nullptr && self->realCalls_ != nullptr ? self->realCalls_->sendEncodedFrame(context, buffer, info, word, reconfigured)
                                                                          : 0;
        PendingReconfigured() = 0;
        return n;
    }
    static ZelInt32 OnEncoded(ZelClientPlugInHost *encoder, ZelDataBuffer *buffer, const ZelClientEncodedPacketInfo *info, ZelUintPtr word)
    {
        const ZelUint8 *data = ZelDataBufferGetDataConst(buffer);
        const ZelUint length = ZelDataBufferGetLength(buffer);
        if (ClientVideoHost *self = Current()) {
            Sent packet{encoder, std::vector<ZelUint8>(data, data + length), *info, word, PendingReconfigured()};
            {
                std::lock_guard<std::mutex> lock(self->mutex);
                self->sent.push_back(packet);
            }
            self->changed_.notify_all();
            if (self->onSent) self->onSent(packet);
        }
        return ZelInt32(length);
    }
    static void OnOwnerFrame(ZelClientMediaSession *, const ZelSource *, ZelUint32, void *ownerData, void *, ZelInt32 payloadType,
                             const ZelMediaFrame *frame)
    {
        static_cast<ClientVideoHost *>(ownerData)->Record(frame, payloadType, 0);
    }
    static void OnDecoded(const ZelMediaFrame *frame, ZelUintPtr word)
    {
        if (ClientVideoHost *self = Current()) self->Record(frame, -1, word);
    }
    void Record(const ZelMediaFrame *frame, ZelInt32 payloadType, ZelUintPtr word)
    {
        Delivered d;
        d.payloadType = payloadType;
        d.word = word;
        d.elapsedTime = ZelMediaFrameGetElapsedTime(frame);
        d.timestamp = ZelMediaFrameGetTimestamp(frame);
        if (d.timestamp != ZEL_TIME_INFINITE && hasReference_.load()) {
            // Back from the receiver's wall-clock time to ticks (it truncated toward zero).
            const ZelInt64 ns = d.timestamp - referenceTime_.load();
            const ZelInt64 ticks = ns >= 0 ? (ns * 9 + 99999) / 100000 : -((-ns * 9 + 99999) / 100000);
            d.rtpTimestamp = referenceTs_.load() + ZelUint32(ticks);
        }
        ZelVideoFrame video;
        if (ZelVideoFrameConstructFromMediaFrame(&video, frame) != nullptr) {
            d.interpolated = ZelVideoFrameGetInterpolated(&video) != 0;
            const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(&video);
            d.width = impl->width;
            d.height = impl->height;
            ZelVideoFrameGetPixelSize(&video, &d.pixelWidth, &d.pixelHeight);
            d.pictureMd5 = PictureMd5(impl);
            ZelVideoFrameDestruct(&video);
        }
        ZelString mime;
        ZelStringConstructDefault(&mime, ZelAllocatorGetDefault());
        if (ZelMediaFrameGetCodecMimeType(frame, &mime)) d.codecMimeType = ZelStringCStr(&mime);
        ZelStringDestruct(&mime);
        {
            std::lock_guard<std::mutex> lock(mutex);
            delivered.push_back(std::move(d));
        }
        changed_.notify_all();
    }
    // MD5 of the visible samples of an I420 picture, planes packed one after the other.
    static std::string PictureMd5(const ZelVideoFrameImpl *impl)
    {
        if (impl->numPlanes != 3) return {};
        ZelMd5 md5;
        ZelMd5Construct(&md5);
        for (int p = 0; p < 3; ++p) {
            const ZelVideoPlane &pl = impl->planes[p];
            for (ZelUint32 y = 0; y < pl.height; ++y) ZelMd5Update(&md5, pl.buffer + pl.offset + std::size_t(y) * pl.pitch, pl.width);
        }
        ZelUint8 digest[ZEL_MD5_DIGEST_SIZE];
        ZelMd5Final(&md5, digest);
        ZelMd5Destruct(&md5);
        static const char kHex[] = "0123456789abcdef";
        std::string hex;
        for (ZelUint8 b : digest) (hex += kHex[b >> 4]) += kHex[b & 15];
        return hex;
    }
    // The receiver's and the decoder's own reports of what the decoder asked and refused.
    static void OnLog(ZelLogListener *l, const ZelLogRecord *r)
    {
        auto *self = static_cast<ClientVideoHost *>(l->data);
        const std::string message = r->message;
        unsigned seq = 0, ssrc = 0;
        bool changed = false;
        {
        std::lock_guard<std::mutex> lock(self->logMutex_);
        if (std::sscanf(message.c_str(), "Requested new NACK request for packet %u of source %u", &seq, &ssrc) == 2 ||
            std::sscanf(message.c_str(), "Sending repeated NACK request for packet %u of source %u", &seq, &ssrc) == 2) {
            self->nacks_.push_back(ZelUint16(seq));
        } else if (std::sscanf(message.c_str(), "Cleared NACK request for packet %u of source %u", &seq, &ssrc) == 2 ||
                   std::sscanf(message.c_str(), "No request pending when clearing NACK request for packet %u of source %u", &seq, &ssrc) == 2) {
            self->nackClears_.push_back(ZelUint16(seq));
        } else if (message.rfind("Not displaying ", 0) == 0) {
            self->displayed_.push_back(message.rfind("Not displaying interpolated ", 0) == 0);
            changed = true;
        }
        }
        if (changed) {
            // Taken and let go, so that a waiter between its check and its sleep hears this.
            { std::lock_guard<std::mutex> lock(self->mutex); }
            self->changed_.notify_all();
        }
    }

    std::vector<std::pair<ZelUint, const char *>> codecs_;
    ZelAllocator *heap_ = ZelAllocatorGetDefault();
    const ZelClientPlugInHostCalls *realCalls_ = nullptr; // the client's, put back at the end
    ZelClientPlugInHostCalls tapCalls_{};
    ZelLogListener listener_{};
    bool listening_ = false, videoUp_ = false;
    MediaConnectionBed bed_;
    ZelCodecRegistry registry_{};
    ZelClientMediaSession session_{};
    MediaSessionOwner gatherer_;
    ZelClientSender *sender_ = nullptr;     // the session's use
    ZelClientReceiver *receiver_ = nullptr; // the session's use
    bool ok_ = false, registryMade_ = false, sessionMade_ = false;
    const char *stage_ = "";
    ZelThreadPool *pool_ = nullptr;
    ZelUint32 firBase_ = 0;
    std::atomic<bool> hasReference_{false};
    std::atomic<ZelUint32> referenceTs_{0};
    std::atomic<ZelInt64> referenceTime_{0};
    std::condition_variable changed_;
    // Guards what the logs told; taken inside the receiver's mutex (it logs under it), never
    // around a call into the receiver.
    mutable std::mutex logMutex_;
    std::vector<ZelUint16> nacks_, nackClears_;
    std::vector<bool> displayed_;
};

// A real decoding pool for the session's receivers, handed out through the session while it lives.
class DecodingPool {
public:
    DecodingPool(ClientVideoHost &host, ZelUint threads) : host_(host)
    {
        ok_ = ZelThreadPoolConstruct(&pool_, "Receiver decoding", 0, 0, threads, 256, ZelAllocatorGetDefault()) != nullptr;
        if (ok_) host_.SetDecodingPool(&pool_);
    }
    ~DecodingPool()
    {
        host_.SetDecodingPool(nullptr);
        if (ok_) ZelThreadPoolDestruct(&pool_);
    }
    DecodingPool(const DecodingPool &) = delete;
    DecodingPool &operator=(const DecodingPool &) = delete;
    bool ok() const { return ok_; }
    ZelThreadPool *get() { return &pool_; }

private:
    ClientVideoHost &host_;
    ZelThreadPool pool_{};
    bool ok_ = false;
};

} // namespace zeltest

#endif
