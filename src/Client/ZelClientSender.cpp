#include "Client/ZelClientSender.h"

#include <algorithm>
#include <atomic>

#include "Client/ZelClient.h"
#include "Client/ZelClientPlugInConstruct.h"
#include "Client/ZelClientMediaSession.h"
#include "Client/ZelCodecRegistry.h"
#include "Os/ZelLog.h"
#include "Crypto/ZelRandomSource.h"
#include "Os/ZelTime.h"
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"

namespace {

constexpr const char *kFile = "Client/ZelClientSender";
constexpr ZelTime kSecond = 1000000000;

std::atomic_ref<ZelInt32> Uses(ZelClientSender *s)
{
    return std::atomic_ref<ZelInt32>(s->useCount);
}

// The encoder's table: audio and video encoders keep the same operations in different slots.
struct EncoderTable {
    explicit EncoderTable(const ZelClientPlugInHost *e)
        : video(ZelMediaGetImpl(&e->media)->mediaType == ZEL_MEDIATYPE_Video),
          audioOps(static_cast<const ZelAudioEncoderPlugIn *>(e->operations)),
          videoOps(static_cast<const ZelVideoEncoderPlugIn *>(e->operations))
    {
    }
    bool video;
    const ZelAudioEncoderPlugIn *audioOps;
    const ZelVideoEncoderPlugIn *videoOps;
};

ZelVideoEncoderObject *AsVideo(ZelClientPlugInHost *e)
{
    return reinterpret_cast<ZelVideoEncoderObject *>(e); // the video base begins with the header
}

// The plug-in's construction for the codec's media type, on the sender as its host.
ZelClientPlugInHost *ConstructEncoder(ZelClientSender *s, const void *operations, ZelUintPtr word, const ZelMedia *codec)
{
    return zel::client::ConstructPlugIn<ZelVideoEncoderPlugIn, ZelAudioEncoderPlugIn>(operations, &s->source, codec, s, word, s->allocator);
}

// Runs an operation without arguments or result that the video and audio tables keep in their
// own slots; a null slot is skipped.
using VideoVoidFn = void (*)(ZelVideoEncoderObject *);
void CallEncoder(ZelClientPlugInHost *e, VideoVoidFn ZelVideoEncoderPlugIn::*video, ZelAudioPlugInVoidFn ZelAudioEncoderPlugIn::*audio)
{
    const EncoderTable t(e);
    if (t.video) {
        if (t.videoOps->*video != nullptr) (t.videoOps->*video)(AsVideo(e));
    } else if (t.audioOps->*audio != nullptr) {
        (t.audioOps->*audio)(e);
    }
}

void Join(ZelClientPlugInHost *e)
{
    CallEncoder(e, &ZelVideoEncoderPlugIn::stopAndJoin, &ZelAudioEncoderPlugIn::join);
}

// A newly installed encoder learns what the sender was last asked to show and to spend.
void Prime(ZelClientSender *s, ZelClientPlugInHost *e)
{
    const EncoderTable t(e);
    if (t.video) {
        if (t.videoOps->setServerParams != nullptr) t.videoOps->setServerParams(AsVideo(e), &s->showParameters);
        if (t.videoOps->setTargetBitRate != nullptr) t.videoOps->setTargetBitRate(AsVideo(e), s->targetBitRate);
    } else if (t.audioOps->setTargetBitRate != nullptr) {
        t.audioOps->setTargetBitRate(e, s->targetBitRate);
    }
}

bool SameCodec(const ZelMedia *a, const ZelMedia *b)
{
    const ZelMediaImpl *x = ZelMediaGetImpl(a), *y = ZelMediaGetImpl(b);
    return ZelCodecRegistryCompareNames(ZelStringCStr(&x->name), ZelStringLength(&x->name), ZelStringCStr(&y->name),
                                        ZelStringLength(&y->name)) == 0 &&
           x->clockRate == y->clockRate && x->channels == y->channels;
}

void Retire(ZelClientSender *s, ZelClientPlugInHost *e);

} // namespace

ZelInt32 ZelClientSenderShaperCategory(ZelSourceType type)
{
    static const ZelInt32 kCategories[] = {0, 3, 1, 2};
    const auto t = static_cast<ZelUint32>(type);
    return t < 4 ? kCategories[t] : 3;
}

ZelClientSender *ZelClientSenderConstruct(ZelClientSender *s, const ZelSource *source, ZelClientMediaSession *session,
                                          const ZelMediaConnection *connection, void *userData, ZelAllocator *allocator)
{
    if (s == nullptr) return nullptr;
    if (ZelMutexConstruct(&s->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    if (ZelSourceConstructCopy(&s->source, source) == nullptr) {
        ZelMutexDestruct(&s->mutex);
        return nullptr;
    }
    // A stream starts at an unpredictable sequence number (below half the range) and timestamp.
    ZelRtpHeaderConstruct(&s->rtpHeader, allocator);
    ZelUint32 start[2] = {0, 0};
    ZelRandomGetBytes(start, sizeof start);
    s->rtpHeader.sequenceNumber = static_cast<ZelUint16>(start[0] & 0x7FFF);
    s->rtpHeader.timestamp = start[1];
    s->rtpHeader.ssrc = ZelSourceGetPrimarySsrc(&s->source);
    s->sentBytes = 0;
    if (ZelRateTrackerConstruct(&s->inputFrameRateTracker, kSecond, allocator) == nullptr) {
        ZelRtpHeaderDestruct(&s->rtpHeader);
        ZelSourceDestruct(&s->source);
        ZelMutexDestruct(&s->mutex);
        return nullptr;
    }
    s->connection = static_cast<ZelMediaConnection *>(ZelAllocatorAllocate(allocator, sizeof(ZelMediaConnection)));
    if (s->connection == nullptr || ZelMediaConnectionConstructCopy(s->connection, connection) == nullptr) {
        if (s->connection != nullptr) ZelAllocatorDeallocate(allocator, s->connection, sizeof(ZelMediaConnection));
        ZelRateTrackerDestruct(&s->inputFrameRateTracker);
        ZelRtpHeaderDestruct(&s->rtpHeader);
        ZelSourceDestruct(&s->source);
        ZelMutexDestruct(&s->mutex);
        return nullptr;
    }
    s->enabled = false;
    s->showParameters = ZelSourceShowParameters{};
    s->targetBitRate = 0;
    s->preferredBitRate = -1;
    s->hasSent = false;
    s->payloadType = 255;
    s->useCount = 1;
    s->session = session;
    s->userData = userData;
    s->userDataRelease = nullptr;
    s->allocator = allocator;
    s->shaperCategory = ZelClientSenderShaperCategory(source->type);
    s->unregistered = false;
    s->encoder = nullptr;
    s->pendingEncoder = nullptr;
    s->selectingEncoder = false;
    s->encodingPaused = false;
    s->lastFirValid = false;
    s->lastFirSeq = 0;
    s->lastIntraTime = 0;
    s->queuedIntraCount = 0;
    return s;
}

void ZelClientSenderAcquire(ZelClientSender *s)
{
    Uses(s).fetch_add(1, std::memory_order_relaxed);
}

void ZelClientSenderRelease(ZelClientSender *s)
{
    if (Uses(s).fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Destroying sender for source %s", ZelStringCStr(&s->source.id));
    if (ZelClientPlugInHost *encoder = s->encoder) {
        s->encoder = nullptr;
        Retire(s, encoder);
    }
    if (s->userDataRelease != nullptr) s->userDataRelease(s->userData, s->allocator);
    ZelRateTrackerDestruct(&s->inputFrameRateTracker);
    ZelMediaConnectionDestruct(s->connection);
    ZelAllocatorDeallocate(s->allocator, s->connection, sizeof(ZelMediaConnection));
    ZelRtpHeaderDestruct(&s->rtpHeader);
    ZelSourceDestruct(&s->source);
    ZelMutexDestruct(&s->mutex);
    ZelAllocatorDeallocate(s->allocator, s, sizeof(ZelClientSender));
}


namespace {

// An encoder taken out of the sender: its thread is joined before its last use goes.
void Retire(ZelClientSender *s, ZelClientPlugInHost *e)
{
    Join(e);
    ZelClientSenderReleaseEncoder(s, e);
}

} // namespace

ZelClientPlugInHost *ZelClientSenderGetEncoder(ZelClientSender *s)
{
    ZelMutexLock(&s->mutex);
    ZelClientPlugInHost *e = s->encoder;
    if (e != nullptr) {
        ZelMutexLock(&e->mutex);
        ++e->useCount;
        ZelMutexUnlock(&e->mutex);
    }
    ZelMutexUnlock(&s->mutex);
    return e;
}

void ZelClientSenderReleaseEncoder(ZelClientSender *, ZelClientPlugInHost *e)
{
    ZelMutexLock(&e->mutex);
    const bool last = --e->useCount == 0;
    ZelMutexUnlock(&e->mutex);
    if (last) CallEncoder(e, &ZelVideoEncoderPlugIn::destruct, &ZelAudioEncoderPlugIn::destruct);
}

ZelInt ZelClientSenderEncode(ZelClientSender *s, const ZelMediaFrame *frame)
{
    const ZelTime start = ZelTimeGetCurrentMonotonicTime();
    ZelMutexLock(&s->mutex);
    const ZelUint rate = ZelRateTrackerUpdateAndGetRate(&s->inputFrameRateTracker, 1, start);
    const ZelBool enabled = s->enabled, paused = s->encodingPaused;
    ZelMutexUnlock(&s->mutex);
    if (!enabled) return ZEL_CLIENTSENDER_EncodeNotShown;
    if (paused) return ZEL_CLIENTSENDER_EncodePaused;
    ZelClientPlugInHost *e = ZelClientSenderGetEncoder(s);
    if (e == nullptr) return ZEL_CLIENTSENDER_EncodeNoEncoder;
    const EncoderTable t(e);
    ZelBool accepted = false;
    if (t.video)
        accepted = t.videoOps->sendFrame != nullptr && t.videoOps->sendFrame(AsVideo(e), frame);
    else
        accepted = t.audioOps->processFrame != nullptr && t.audioOps->processFrame(e, frame);
    // An encode that takes longer than two frame intervals cannot keep up with the input.
    const ZelTime elapsed = std::max<ZelTime>(ZelTimeGetCurrentMonotonicTime() - start, 0);
    if (rate != 0 && elapsed > 2 * (kSecond / static_cast<ZelTime>(rate)))
        ZEL_LOG_WARNING(zelClientSenderLogCategory, kFile, "Encode of %s frame for source %s took %lld.%06ld ms; input frame rate is %zu fps",
                        ZelStringCStr(&ZelMediaGetImpl(&e->media)->name), ZelStringCStr(&s->source.id),
                        static_cast<long long>(elapsed / 1000000), static_cast<long>(elapsed % 1000000), static_cast<size_t>(rate));
    ZelClientSenderReleaseEncoder(s, e);
    return accepted ? ZEL_CLIENTSENDER_EncodeOk : ZEL_CLIENTSENDER_EncodeRefused;
}

ZelBool ZelClientSenderSelectCodec(ZelClientSender *s, const ZelMedia *codec, ZelUint8 payloadType)
{
    const char *name = ZelStringCStr(&ZelMediaGetImpl(codec)->name);
    ZelMutexLock(&s->mutex);
    const bool same = s->encoder != nullptr && SameCodec(&s->encoder->media, codec);
    ZelMutexUnlock(&s->mutex);
    if (!same) {
        auto *registry = static_cast<ZelCodecRegistry *>(s->session != nullptr ? s->session->codecRegistry : nullptr);
        ZelCodecRegistryPlugIn plugIn;
        if (registry == nullptr || !ZelCodecRegistryGetEncoder(registry, name, &plugIn)) {
            ZEL_LOG_ERROR(zelClientSenderLogCategory, kFile, "No encoder plug-in registered for codec %s", name);
            return false;
        }
        ZelClientPlugInHost *made = ConstructEncoder(s, plugIn.operations, reinterpret_cast<ZelUintPtr>(plugIn.data), codec);
        if (made == nullptr) {
            ZEL_LOG_ERROR(zelClientSenderLogCategory, kFile, "Encoder construct failure for codec %s", name);
            return false;
        }
        ZEL_LOG_INFO(zelClientSenderLogCategory, kFile, "Created encoder for codec %s", name);
        ZelMutexLock(&s->mutex);
        if (s->selectingEncoder) {
            // Another selection is announcing its encoder: it installs this one when it is done.
            ZelClientPlugInHost *displaced = s->pendingEncoder;
            s->pendingEncoder = made;
            ZelMutexUnlock(&s->mutex);
            if (displaced != nullptr) ZelClientSenderReleaseEncoder(s, displaced);
        } else {
            ZelClientPlugInHost *old = s->encoder;
            s->encoder = nullptr;
            s->selectingEncoder = true;
            ZelMutexUnlock(&s->mutex);
            for (;;) {
                if (old != nullptr) Retire(s, old);
                ZelMutexLock(&s->mutex);
                if (s->pendingEncoder == nullptr) break; // still locked: install
                old = made;
                made = s->pendingEncoder;
                s->pendingEncoder = nullptr;
                ZelMutexUnlock(&s->mutex);
            }
            s->encoder = made;
            s->lastFirValid = false; // a new encoder has answered no request yet
            Prime(s, made);
            s->selectingEncoder = false;
            ZelMutexUnlock(&s->mutex);
        }
    }
    ZelMutexLock(&s->mutex);
    s->payloadType = payloadType;
    ZelMutexUnlock(&s->mutex);
    return true;
}

void ZelClientSenderClearEncoder(ZelClientSender *s)
{
    ZelMutexLock(&s->mutex);
    ZelClientPlugInHost *e = s->selectingEncoder ? nullptr : s->encoder;
    if (e != nullptr) s->encoder = nullptr;
    ZelMutexUnlock(&s->mutex);
    if (e != nullptr) Retire(s, e);
}

ZelBool ZelClientSenderGetEncoderInfo(ZelClientSender *s, ZelMedia *out)
{
    ZelMutexLock(&s->mutex);
    const bool ok = s->encoder != nullptr && ZelMediaAssign(out, &s->encoder->media) != nullptr;
    ZelMutexUnlock(&s->mutex);
    return ok;
}

ZelUint32 ZelClientSenderGetNominalBitRate(ZelClientSender *s)
{
    ZelClientPlugInHost *e = ZelClientSenderGetEncoder(s);
    if (e == nullptr) return 0;
    const EncoderTable t(e);
    ZelUint32 rate = 0;
    if (t.video) {
        if (t.videoOps->getNominalBitRate != nullptr) rate = t.videoOps->getNominalBitRate(AsVideo(e));
    } else if (t.audioOps->getNominalBitRate != nullptr) {
        rate = t.audioOps->getNominalBitRate(e);
    }
    ZelClientSenderReleaseEncoder(s, e);
    return rate;
}

const ZelAudioEncoderPlugIn *ZelClientSenderLookupEncoderFor_(ZelClientSender *s, const ZelMedia *codec, ZelUintPtr *word)
{
    auto *registry = static_cast<ZelCodecRegistry *>(s->session != nullptr ? s->session->codecRegistry : nullptr);
    ZelCodecRegistryPlugIn plugIn;
    if (registry == nullptr || !ZelCodecRegistryGetEncoder(registry, ZelStringCStr(&ZelMediaGetImpl(codec)->name), &plugIn))
        return nullptr;
    if (word != nullptr) *word = reinterpret_cast<ZelUintPtr>(plugIn.data);
    return static_cast<const ZelAudioEncoderPlugIn *>(plugIn.operations);
}

namespace {

const char *EncoderName(ZelClientSender *s)
{
    ZelMutexLock(&s->mutex);
    const char *name = s->encoder != nullptr ? ZelStringCStr(&ZelMediaGetImpl(&s->encoder->media)->name) : "unknown";
    ZelMutexUnlock(&s->mutex);
    return name;
}

const char *Flag(ZelUint8 on)
{
    return on != 0 ? "true" : "false";
}

} // namespace

ZelInt32 ZelClientSenderSendEncodedFrame(ZelClientSender *s, ZelDataBuffer *payload, const ZelClientEncodedPacketInfo *info, ZelUintPtr,
                                         ZelUint8 reconfigured)
{
    ZelRtpHeader header;
    ZelMutexLock(&s->mutex);
    s->rtpHeader.payloadType = static_cast<ZelUint8>(s->payloadType & 0x7F);
    ++s->rtpHeader.sequenceNumber;
    s->rtpHeader.timestamp += info->timestampIncrement;
    s->rtpHeader.marker = info->marker != 0;
    const bool copied = ZelRtpHeaderConstructCopy(&header, &s->rtpHeader) != nullptr;
    ZelMutexUnlock(&s->mutex);
    if (!copied) {
        ZEL_LOG_ERROR(zelClientSenderLogCategory, kFile, "Unable to get next RTP header");
        return 0;
    }
    const ZelInt32 count = ZelClientSenderSend(s, &header, nullptr, payload, nullptr, info->captureTime, false, info->cache, info->isIntra,
                                               info->intraStart, info->sendClass, info->sendFlag, header.sequenceNumber, reconfigured);
    if (info->captureTime == ZEL_TIME_INFINITE)
        ZEL_LOG_WARNING(zelClientSenderLogCategory, kFile,
                        "%s packet (ssrc=%lu, seq=%d, ts=%lu) has unknown wall-clock time; cannot associate timestamps for RTCP", EncoderName(s),
                        static_cast<unsigned long>(header.ssrc), header.sequenceNumber, static_cast<unsigned long>(header.timestamp));
    ZEL_LOG_DEBUG(zelClientSenderLogCategory, kFile, "Sent %lu byte %s payload, ssrc=%lu, seq=%d, ts=%lu, isIntra=%s, intraStart=%s, marker=%s",
                  static_cast<unsigned long>(ZelDataBufferGetLength(payload)), EncoderName(s), static_cast<unsigned long>(header.ssrc),
                  header.sequenceNumber, static_cast<unsigned long>(header.timestamp), Flag(info->isIntra), Flag(info->intraStart),
                  Flag(header.marker));
    ZelRtpHeaderDestruct(&header);
    return count;
}

ZelInt32 ZelClientSenderSend(ZelClientSender *s, const ZelRtpHeader *header, const ZelDataBuffer *extension, const ZelDataBuffer *payload,
                             const ZelList_ZelSharedPtr_ZelUlpFecPacket *fecPackets, ZelInt64 captureTime, ZelUint8 isRetransmission,
                             ZelUint8, ZelUint8 isIntra, ZelUint8, ZelInt32 sendClass, ZelUint8 sendFlag, ZelUint16 realSeq, ZelUint8)
{
    ZelMutexLock(&s->mutex);
    s->hasSent = true;
    ZelMutexUnlock(&s->mutex);
    return ZelClientMediaSessionSendRtp(s->session, s->connection, s->source.type, header, extension, payload, fecPackets, captureTime,
                                        isRetransmission, isIntra, sendClass, sendFlag, realSeq);
}

namespace {

// Seconds and nanoseconds of a time for the request logs.
struct Split {
    explicit Split(ZelTime t) : seconds(static_cast<unsigned>(t / kSecond)), nanoseconds(static_cast<unsigned>(t % kSecond)) {}
    unsigned seconds, nanoseconds;
};

void AskForIntra(ZelClientPlugInHost *e)
{
    CallEncoder(e, &ZelVideoEncoderPlugIn::processFir, &ZelAudioEncoderPlugIn::processFir);
}

} // namespace

ZelTime ZelClientSenderGetFilterRoundTripTime(ZelClientSender *s)
{
    const ZelTime rtt = s->session != nullptr ? static_cast<ZelTime>(ZelAbaGetRoundTripTime(&s->session->aba)) * 1000 : 0;
    return std::clamp<ZelTime>(rtt, 50000000, kSecond);
}

void ZelClientSenderProcessFir(ZelClientSender *s, ZelUint8 seq)
{
    ZelClientPlugInHost *e = ZelClientSenderGetEncoder(s);
    if (e == nullptr) {
        ZEL_LOG_INFO(zelClientSenderLogCategory, kFile, "Received FIR Request prior to encoder selection");
        return;
    }
    const unsigned ssrc = ZelSourceGetPrimarySsrc(&s->source);
    bool accept = false;
    ZelMutexLock(&s->mutex);
    if (!s->enabled) {
        ZEL_LOG_INFO(zelClientSenderLogCategory, kFile, "Ignoring FIR Request ssrc:%u seq:%u: source is not enabled", ssrc, unsigned{seq});
    } else if (s->queuedIntraCount > 0) {
        ZEL_LOG_INFO(zelClientSenderLogCategory, kFile, "Ignoring FIR Request ssrc:%u seq:%u: %lu Intra slices already queued for source", ssrc,
                     unsigned{seq}, static_cast<unsigned long>(s->queuedIntraCount));
    } else {
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        const ZelTime rtt = ZelClientSenderGetFilterRoundTripTime(s);
        const Split n(now), r(rtt);
        if (s->lastFirValid && s->lastFirSeq == seq && now - s->lastIntraTime <= 2 * rtt) {
            const Split l(s->lastIntraTime);
            ZEL_LOG_INFO(zelClientSenderLogCategory, kFile,
                         "Ignoring retransmission of FIR Request ssrc:%u seq:%u time:%u.%09u lastFirTime=%u.%09u rtt:%u.%09u", ssrc, unsigned{seq},
                         n.seconds, n.nanoseconds, l.seconds, l.nanoseconds, r.seconds, r.nanoseconds);
        } else {
            s->lastFirValid = true;
            s->lastFirSeq = seq;
            s->lastIntraTime = now;
            accept = true;
            ZelMutexUnlock(&s->mutex);
            AskForIntra(e);
            ZEL_LOG_INFO(zelClientSenderLogCategory, kFile, "Received FIR Request ssrc:%u seq:%u time:%u.%09u rtt:%u.%09u", ssrc, unsigned{seq},
                         n.seconds, n.nanoseconds, r.seconds, r.nanoseconds);
        }
    }
    if (!accept) ZelMutexUnlock(&s->mutex);
    ZelClientSenderReleaseEncoder(s, e);
}
