// The client's own media session as the host of audio codec plug-ins under test: one audio line
// offering the given codecs on their payload types, gathered on loopback, with a local source's
// sender and a remote source's receiver on it, and the codecs registered in the session's
// registry. Plug-ins made with sender() or receiver() as their host call the client's host
// functions: payload types come from the line, losses are counted by the receiver, times come
// from the receiver's sender reports and running media time. Catch...() gives an instance the
// frame callback that an embedding plug-in would give it, so that its packets or frames are
// recorded here instead of going on to the network or the owner; frames that a decoder without
// one hands to the receiver are recorded as the session's owner gets them (word 0). Hosts may
// nest: caught instances record in the newest one. The client module is brought up for the
// running suite (InitializeClientOnce).
#ifndef ZEL_TESTS_CLIENT_CLIENT_CODEC_HOST_H
#define ZEL_TESTS_CLIENT_CLIENT_CODEC_HOST_H

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Audio/Common/ZelAudioFrame.h"
#include "Audio/G711/ZelAudioCodecPlugIn.h"
#include "Client/ZelClientMediaSession.h"
#include "Client/ZelClientMediaSession_test.h"
#include "Client/ZelClientReceiver.h"
#include "Client/ZelClientSender.h"
#include "Client/ZelCodecRegistry.h"
#include "Client/ZelRemoteParticipant_test.h"
#include "Client/ZelUser_test.h"
#include "common/ZelMediaConnectionTestKit.h"

namespace zeltest {

class ClientCodecHost {
public:
    struct Codec {
        ZelUint payloadType;
        const char *name;
        ZelUint32 clockRate;
        const ZelAudioEncoderPlugIn *encoder; // registered when not NULL
        const ZelAudioDecoderPlugIn *decoder; // registered when not NULL
        ZelUintPtr word;                      // the registration word beside them
        ZelUint32 channels = 0;               // the line's channel count for the codec (0: unsaid)
    };
    struct Sent {
        ZelClientPlugInHost *plugIn;
        std::vector<ZelUint8> bytes;
        ZelClientEncodedPacketInfo info;
        ZelUintPtr word;
    };
    struct Delivered {
        std::vector<std::int16_t> samples; // an "in16" frame's samples ("fl32" ones scaled and rounded)
        ZelUint32 sampleRate = 0, channels = 0;
        ZelInt64 elapsedTime = 0, timestamp = 0;
        std::string codecMimeType;
        ZelUintPtr word = 0;
        bool discontinuous = false;
    };
    static constexpr ZelUint32 kLocalSsrc = 0x1234, kRemoteSsrc = 0x5678;

    explicit ClientCodecHost(const std::vector<Codec> &codecs)
    {
        InitializeClientOnce();
        previous_ = Current().exchange(this);
        ok_ = bed_.ok() && ZelCodecRegistryConstruct(&registry_, heap_) != nullptr;
        registryMade_ = ok_;
        for (const Codec &c : codecs) {
            if (ok_ && c.encoder != nullptr) ok_ = ZelCodecRegistrySetEncoder(&registry_, c.name, c.encoder, reinterpret_cast<void *>(c.word));
            if (ok_ && c.decoder != nullptr) ok_ = ZelCodecRegistrySetDecoder(&registry_, c.name, c.decoder, reinterpret_cast<void *>(c.word));
        }
        ok_ = ok_ && ZelClientMediaSessionConstruct(&session_, "me", "Me", false, nullptr, &registry_, nullptr, bed_.timerManager(), false,
                                                    nullptr, 0, heap_, nullptr) != nullptr;
        sessionMade_ = ok_;
        if (!ok_) return;
        gatherer_.Install(&session_);
        std::vector<std::pair<ZelUint, ZelMedia>> payloads;
        for (const Codec &c : codecs) {
            ZelMedia m;
            if (ZelMediaConstruct(&m, ZEL_MEDIATYPE_Audio, c.name, heap_) == nullptr) {
                ok_ = false;
                break;
            }
            ZelMediaGetImpl(&m)->clockRate = c.clockRate;
            ZelMediaGetImpl(&m)->channels = c.channels;
            payloads.emplace_back(c.payloadType, m);
        }
        ZelConnection line;
        ok_ = ok_ && bed_.Describe(&line, ZEL_CONNECTION_PROFILE_AVPF, payloads);
        for (auto &p : payloads) ZelMediaDestruct(&p.second);
        if (!ok_) return;
        line.id = 1;
        line.mediaType = ZEL_MEDIATYPE_Audio;
        ZelVector_ZelConnection lines;
        ZelVector_ZelConnectionConstruct(&lines, heap_);
        ok_ = ZelVector_ZelConnectionPushBack(&lines, &line);
        ZelConnectionDestruct(&line);
        ok_ = ok_ && ZelClientMediaSessionCreateConnections(&session_, &lines) && ZelClientMediaSessionGatherAddresses(&session_) &&
              gatherer_.gathered.Get() == 1;
        ZelVector_ZelConnectionDestruct(&lines);
        SourceList local{{"local", ZEL_SOURCETYPE_InteractiveAudio, kLocalSsrc}};
        SourceList remote{{"remote", ZEL_SOURCETYPE_InteractiveAudio, kRemoteSsrc}};
        ok_ = ok_ && local.ok() && remote.ok();
        if (ok_) sender_ = ZelClientMediaSessionRegisterLocalSource(&session_, local.get()->begin, nullptr, nullptr, nullptr);
        if (ok_) receiver_ = ZelClientMediaSessionRegisterRemoteSource(&session_, remote.get()->begin, nullptr, nullptr);
        ok_ = ok_ && sender_ != nullptr && receiver_ != nullptr;
        // Frames a decoder hands to the receiver (no frame callback of its own) reach the owner.
        session_.ownerData = this;
        session_.processMediaCallback = reinterpret_cast<ZelClientMediaSessionRaisedCallback>(&OnOwnerFrame);
    }
    ~ClientCodecHost()
    {
        if (sessionMade_) ZelClientMediaSessionDestruct(&session_);
        if (registryMade_) ZelCodecRegistryDestruct(&registry_);
        Current().store(previous_);
    }
    ClientCodecHost(const ClientCodecHost &) = delete;
    ClientCodecHost &operator=(const ClientCodecHost &) = delete;

    bool ok() const { return ok_; }
    ZelClientMediaSession *session() { return &session_; }
    ZelClientSender *sender() { return sender_; }
    ZelClientReceiver *receiver() { return receiver_; }

    // The receiver's own decoder for the payload type, made through the registry (one use for
    // the caller, given back with ReleaseDecoder); NULL when none can serve it.
    ZelClientPlugInHost *Decoder(ZelUint8 payloadType) { return ZelClientReceiverGetDecoder(receiver_, payloadType, false); }
    void ReleaseDecoder(ZelClientPlugInHost *decoder) { ZelClientReceiverReleaseDecoder(receiver_, decoder); }

    // The instance's packets (an encoder) or frames (a decoder) are recorded here from now on.
    static void CatchEncoder(ZelClientPlugInHost *encoder)
    {
        encoder->frameCallback = reinterpret_cast<void *>(static_cast<ZelClientPlugInHostEncodedFrameCallback>(&OnEncoded));
    }
    static void CatchDecoder(ZelClientPlugInHost *decoder)
    {
        decoder->frameCallback = reinterpret_cast<void *>(static_cast<ZelClientPlugInHostDecodedFrameCallback>(&OnDecoded));
    }

    // A sender report of the far end: RTP timestamp `rtpTimestamp` was at `unixTime` (ns since
    // the Unix epoch, whole milliseconds).
    void SetReference(ZelUint32 rtpTimestamp, ZelInt64 unixTime)
    {
        const ZelUint64 seconds = ZelUint64(unixTime / 1000000000) + 2208988800ULL;
        const ZelUint64 fraction = (ZelUint64(unixTime % 1000000000) << 32) / 1000000000ULL + 1; // rounds back to the ns
        const ZelClientReceiverSenderReport report{(seconds << 32) | fraction, rtpTimestamp};
        ZelClientReceiverProcessSenderReport(receiver_, &report);
    }
    ZelUint32 LostPackets() { return Statistics().lostPackets; }
    ZelUint32 ConcealedPackets() { return Statistics().concealedPackets; }
    ZelClientReceiverStatistics Statistics()
    {
        ZelClientReceiverStatistics stats{};
        ZelClientReceiverGetStatistics(receiver_, &stats);
        return stats;
    }
    std::vector<Sent> SentSnapshot()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }
    std::vector<Delivered> DeliveredSnapshot()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return delivered_;
    }
    // Forgets what was recorded so far.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.clear();
        delivered_.clear();
    }

private:
    static std::atomic<ClientCodecHost *> &Current()
    {
        static std::atomic<ClientCodecHost *> current{nullptr};
        return current;
    }
    static ZelInt32 OnEncoded(ZelClientPlugInHost *encoder, ZelDataBuffer *buffer, const ZelClientEncodedPacketInfo *info, ZelUintPtr word)
    {
        ClientCodecHost *self = Current().load();
        const ZelUint8 *data = ZelDataBufferGetDataConst(buffer);
        const ZelUint length = ZelDataBufferGetLength(buffer);
        if (self != nullptr) {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->sent_.push_back({encoder, std::vector<ZelUint8>(data, data + length), *info, word});
        }
        return ZelInt32(length);
    }
    static void OnOwnerFrame(ZelClientMediaSession *, const ZelSource *, ZelUint32, void *ownerData, void *, ZelInt32,
                             const ZelMediaFrame *frame)
    {
        static_cast<ClientCodecHost *>(ownerData)->Record(frame, 0);
    }
    static void OnDecoded(const ZelMediaFrame *frame, ZelUintPtr word)
    {
        if (ClientCodecHost *self = Current().load()) self->Record(frame, word);
    }
    void Record(const ZelMediaFrame *frame, ZelUintPtr word)
    {
        Delivered d;
        d.word = word;
        d.elapsedTime = ZelMediaFrameGetElapsedTime(frame);
        d.timestamp = ZelMediaFrameGetTimestamp(frame);
        ZelAudioFrame audio;
        if (ZelAudioFrameConstructFromMediaFrame(&audio, frame) != nullptr) {
            d.sampleRate = ZelAudioFrameGetSampleRate(&audio);
            d.channels = ZelAudioFrameGetNumberOfChannels(&audio);
            if (ZelAudioFrameGetFormat(&audio).code == ZEL_AUDIO_FORMAT_IN16) {
                const auto *p = static_cast<const std::int16_t *>(ZelAudioFrameGetData(&audio));
                d.samples.assign(p, p + ZelAudioFrameGetNumberOfSamples(&audio));
            } else if (ZelAudioFrameGetFormat(&audio).code == ZEL_AUDIO_FORMAT_FL32) {
                const auto *p = static_cast<const float *>(ZelAudioFrameGetData(&audio));
                for (ZelUint32 i = 0; i < ZelAudioFrameGetNumberOfSamples(&audio); ++i)
                    d.samples.push_back(std::int16_t(std::lrint(std::fmin(std::fmax(p[i] * 32768.0f, -32768.0f), 32767.0f))));
            }
            ZelBool discontinuous = false;
            if (ZelAudioFrameGetDiscontinuityBit(&audio, &discontinuous)) d.discontinuous = discontinuous != 0;
            ZelAudioFrameDestruct(&audio);
        }
        ZelString mime;
        ZelStringConstructDefault(&mime, ZelAllocatorGetDefault());
        if (ZelMediaFrameGetCodecMimeType(frame, &mime)) d.codecMimeType = ZelStringCStr(&mime);
        ZelStringDestruct(&mime);
        std::lock_guard<std::mutex> lock(mutex_);
        delivered_.push_back(std::move(d));
    }

    ZelAllocator *heap_ = ZelAllocatorGetDefault();
    MediaConnectionBed bed_;
    ZelCodecRegistry registry_{};
    ZelClientMediaSession session_{};
    MediaSessionOwner gatherer_;
    ZelClientSender *sender_ = nullptr;     // the session's use
    ZelClientReceiver *receiver_ = nullptr; // the session's use
    bool ok_ = false, registryMade_ = false, sessionMade_ = false;
    ClientCodecHost *previous_ = nullptr; // the host that caught before this one
    std::mutex mutex_;
    std::vector<Sent> sent_;
    std::vector<Delivered> delivered_;
};

} // namespace zeltest

#endif
