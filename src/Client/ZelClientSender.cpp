/*
 * Carries one source's media from frames to RTP packets and keeps what is needed to repair losses.
 * ZelClientSenderEncode hands a frame to the installed encoder plug-in; encoded packets enter
 * through ZelClientSenderSendEncodedFrame, which numbers them, and ZelClientSenderSend passes them
 * to the session, then caches and counts them. Loss reports and intra requests come the other way
 * and end in a resend from the packet cache or a call to the encoder's processFir. One recursive
 * mutex per sender guards the encoder pointer, RTP headers, cache and statistics. Frames, joins
 * and intra requests reach an encoder with that mutex released, on a counted use that keeps the
 * encoder alive.
 */
#include "Client/ZelClientSender.h"

#include <algorithm>
#include <atomic>

#include "Audio/Common/ZelAudioFrame.h"
#include "Audio/Common/ZelAudioUtils.h"
#include "Client/ZelClient.h"
#include "Client/ZelClientPlugInConstruct.h"
#include "Client/ZelClientMediaSession.h"
#include "Client/ZelCodecRegistry.h"
#include "Client/ZelResourceManager.h"
#include "MediaPayload/ZelRtxPacket.h"
#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Crypto/ZelRandomSource.h"
#include "Os/ZelTime.h"
#include "Video/Common/ZelVideoFrame.h"
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"

namespace {

constexpr const char *kFile = "Client/ZelClientSender";
// Bytes reserved for the energy extension block that ZelClientSenderSendEncodedFrame builds for an
// audio packet.
constexpr ZelSizeT kExtensionCapacity = 32;

// The count is a plain field, so code that shares the sender must reach it through this atomic
// view; a direct ++ or -- beside it could lose an update and end the sender too early or not at
// all. ZelClientSenderConstruct may store the first 1 plainly, because no other thread has the
// sender yet.
std::atomic_ref<ZelInt32> Uses(ZelClientSender *s)
{
    return std::atomic_ref<ZelInt32>(s->useCount);
}

// The encoder's table: audio and video encoders keep the same operations in different slots.
struct EncoderTable {
    // Both pointers are set from the same operations address, and video tells which of them
    // matches the table's real layout. Reading a slot through the other one would fetch an
    // unrelated function, so users test video first. The choice follows the encoder's own media,
    // not the sender's source type.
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

// To be used behind a true EncoderTable::video; an audio host has no video object around it.
ZelVideoEncoderObject *AsVideoEncoder(ZelClientPlugInHost *e)
{
    return reinterpret_cast<ZelVideoEncoderObject *>(e); // the video base begins with the header
}

// The plug-in's construction for the codec's media type, on the sender as its host.
ZelClientPlugInHost *ConstructEncoder(ZelClientSender *s, const void *operations, ZelUintPtr word, const ZelMedia *codec)
{
    // The video table type is given first and the audio one second. The word is the registry's
    // data pointer for the plug-in, carried as an integer.
    return zel::client::ConstructPlugIn<ZelVideoEncoderPlugIn, ZelAudioEncoderPlugIn>(operations, &s->source, codec, s, word, s->allocator);
}

// Runs an operation without arguments or result that the video and audio tables keep in their
// own slots; a null slot is skipped.
using VideoVoidFn = void (*)(ZelVideoEncoderObject *);
// The two member pointers name the slot in each table, and the encoder's media type picks one of
// them: Join, for instance, reads stopAndJoin from a video table and join from an audio one.
void CallEncoder(ZelClientPlugInHost *e, VideoVoidFn ZelVideoEncoderPlugIn::*video, ZelAudioPlugInVoidFn ZelAudioEncoderPlugIn::*audio)
{
    const EncoderTable t(e);
    if (t.video) {
        if (t.videoOps->*video != nullptr) (t.videoOps->*video)(AsVideoEncoder(e));
    } else if (t.audioOps->*audio != nullptr) {
        (t.audioOps->*audio)(e);
    }
}

// Call it without the sender's mutex. An encoder thread that is delivering a packet through
// ZelClientSenderSendEncodedFrame has to take that mutex, and a join that holds it would wait for
// that thread forever.
void Join(ZelClientPlugInHost *e)
{
    CallEncoder(e, &ZelVideoEncoderPlugIn::stopAndJoin, &ZelAudioEncoderPlugIn::join);
}

// A newly installed encoder learns what the sender was last asked to show and to spend.
void Prime(ZelClientSender *s, ZelClientPlugInHost *e)
{
    // The caller holds the sender's mutex and has just installed the encoder, so both values are
    // read in the same locked step as the install. If nothing has been set so far, the encoder
    // gets the constructor's defaults: cleared show parameters and a target rate of 0.
    const EncoderTable t(e);
    if (t.video) {
        if (t.videoOps->setServerParams != nullptr) t.videoOps->setServerParams(AsVideoEncoder(e), &s->showParameters);
        if (t.videoOps->setTargetBitRate != nullptr) t.videoOps->setTargetBitRate(AsVideoEncoder(e), s->targetBitRate);
    } else if (t.audioOps->setTargetBitRate != nullptr) {
        // Audio encoders are given no show parameters; the target rate is all they learn here.
        t.audioOps->setTargetBitRate(e, s->targetBitRate);
    }
}

// Decides whether ZelClientSenderSelectCodec may keep the running encoder. Names are compared by
// the registry's own rule, where 0 means equal, and the clock rate and channel count must match
// too: the same name at 48000 Hz with one channel instead of two is another codec and gets a new
// encoder.
bool SameCodec(const ZelMedia *a, const ZelMedia *b)
{
    const ZelMediaImpl *x = ZelMediaGetImpl(a), *y = ZelMediaGetImpl(b);
    return ZelCodecRegistryCompareNames(ZelStringCStr(&x->name), ZelStringLength(&x->name), ZelStringCStr(&y->name),
                                        ZelStringLength(&y->name)) == 0 &&
           x->clockRate == y->clockRate && x->channels == y->channels;
}

// Declared ahead because ZelClientSenderRelease, which comes before the definition, has to retire
// the last encoder.
void Retire(ZelClientSender *s, ZelClientPlugInHost *e);

// The session's encoder pairs (created or destroyed) for the sender's source, inside the
// session's callback gate: (session, source, primary SSRC, encoder, pair's data, sender's data).
using EncoderPairFn = void (*)(ZelClientMediaSession *, const ZelSource *, ZelUint32, void *, void *, void *);
void CallEncoderPairs(ZelClientSender *s, ZelClientMediaSessionListenerKind kind, ZelClientPlugInHost *encoder)
{
    ZelClientMediaSession *m = s->session;
    // Without a session, or when the gate cannot be entered, no pair is told. Past this line the
    // gate is held, so any new exit from the function must leave it again.
    if (m == nullptr || !ZelCallbackGateEnter(&m->callbackGate)) return;
    // The listeners are stored with a general callback type. The cast back in the loop holds just
    // for callbacks registered under these kinds with the EncoderPairFn signature; another
    // signature would be called with the wrong arguments.
    const ZelVector_ZelClientMediaSessionListener &pairs = m->listeners[kind];
    for (const ZelClientMediaSessionListener *p = pairs.begin; p != pairs.end; ++p)
        if (p->callback != nullptr)
            reinterpret_cast<EncoderPairFn>(p->callback)(m, &s->source, ZelSourceGetPrimarySsrc(&s->source), encoder, p->userData,
                                                         s->userData);
    ZelCallbackGateLeave(&m->callbackGate);
}

// A new encoder is announced to the session's pairs, then to its resource manager when that is
// enabled, which gives the encoder its configuration; once told, the encoder counts as started,
// so that a later replacement is reported to the manager and gets its pacing input too.
void AnnounceEncoder(ZelClientSender *s, ZelClientPlugInHost *e)
{
    CallEncoderPairs(s, ZEL_CLIENTMEDIASESSION_EncoderCreated, e);
    ZelClientMediaSession *m = s->session;
    if (m == nullptr) return;
    // The flag is sampled under the manager's mutex, which is released before the manager is
    // called. A manager that becomes enabled after this sample does not hear of the encoder from
    // here.
    ZelMutexLock(&m->resourceManager.mutex);
    const bool enabled = m->resourceManager.enabled;
    ZelMutexUnlock(&m->resourceManager.mutex);
    if (!enabled) return;
    ZelResourceManagerSetEncoderCreated(&m->resourceManager, &s->source.id, e);
    ZelResourceManagerSetEncoderStarted(&m->resourceManager, &s->source.id);
}

// An audio frame's energy (computed from its samples when it carries none) and speech flag rank
// the source among the session's local sources; a frame of another sample format is not ranked.
void RankAudio(ZelClientSender *s, const ZelAudioFrame *frame)
{
    // A computed energy is stored in the frame itself, so the reads below find it the same way as
    // one that arrived with the frame. Only the two sample formats handled here can be measured;
    // another one returns before the speech flag or the ranking is touched.
    if (!ZelAudioFrameHasEnergy(frame)) {
        const ZelUint code = ZelAudioFrameGetFormat(frame).code;
        const ZelUint32 count = ZelAudioFrameGetNumberOfSamples(frame), channels = ZelAudioFrameGetNumberOfChannels(frame);
        const void *data = ZelAudioFrameGetData(frame);
        if (code == ZEL_AUDIO_FORMAT_IN16)
            ZelAudioFrameSetEnergy(frame, ZelAudioVolumeGetVolumeInt16(static_cast<const ZelInt16 *>(data), count, channels, true));
        else if (code == ZEL_AUDIO_FORMAT_FL32)
            ZelAudioFrameSetEnergy(frame, ZelAudioVolumeGetVolumeFloat(static_cast<const ZelFloat32 *>(data), count, channels, true));
        else
            return;
    }
    ZelBool speech = false;
    const bool hasSpeech = ZelAudioFrameGetSpeechDetected(frame, &speech);
    // The ranker takes a signed 8-bit energy. The range -127 to 0 fits that type and leaves a
    // magnitude of 0 to 127 for the packet extension: a reading of -140 is ranked as -127, and one
    // of 3 as 0.
    const ZelInt energy = std::clamp<ZelInt>(ZelAudioFrameGetEnergy(frame), -127, 0);
    ZelMutexLock(&s->mutex);
    // Kept for ZelClientSenderSendEncodedFrame, which writes it into the energy extension. A frame
    // without a speech decision counts as no speech, so a flag from an earlier frame does not
    // linger.
    s->speechDetected = hasSpeech && speech;
    ZelMutexUnlock(&s->mutex);
    ZelBool changed = false;
    (void)ZelEnergyRankerUpdateCandidate(&s->energyCandidate, static_cast<ZelInt8>(energy), hasSpeech && speech, &changed);
}

ZelSizeT PacketCacheSize(ZelClientPlugInHost *e)
{
    const EncoderTable t(e);
    ZelInt64 size = 0;
    if (t.video) {
        if (t.videoOps->getPacketCacheSize != nullptr) size = t.videoOps->getPacketCacheSize(AsVideoEncoder(e));
    } else if (t.audioOps->getPacketCacheSize != nullptr) {
        size = t.audioOps->getPacketCacheSize(e);
    }
    // The plug-in's answer is signed. Zero, a negative value and a missing operation all become 0,
    // which means no caching. The test must come before the cast, since -1 cast to an unsigned
    // size would ask for an enormous cache.
    return size > 0 ? static_cast<ZelSizeT>(size) : 0;
}

// Whether the encoder wants a lost packet repaired; a table without the operation always does.
bool NackNecessary(ZelClientPlugInHost *e)
{
    // The audio table has its answer in the isRunning slot, where any nonzero value means yes; the
    // video table has a slot of its own for the question.
    const EncoderTable t(e);
    if (t.video) return t.videoOps->isNackNecessary == nullptr || t.videoOps->isNackNecessary(AsVideoEncoder(e));
    return t.audioOps->isRunning == nullptr || t.audioOps->isRunning(e) != 0;
}

} // namespace

ZelInt32 ZelClientSenderShaperCategory(ZelSourceType type)
{
    // Indexed by the numeric source type: 0 gives 0, 1 gives 3, 2 gives 1 and 3 gives 2. The cast
    // to unsigned turns a negative type into a large number, so one comparison sends everything
    // outside the table to category 3. A new source type needs an entry here and a higher bound
    // below.
    static const ZelInt32 kCategories[] = {0, 3, 1, 2};
    const auto t = static_cast<ZelUint32>(type);
    return t < 4 ? kCategories[t] : 3;
}

// Builds the sender in memory the caller has allocated, and returns null without freeing that
// memory when a step fails. The memory must come from the given allocator, because the last
// ZelClientSenderRelease gives it back there. The new sender has one use, which belongs to the
// caller, and starts disabled and without an encoder, so ZelClientSenderEncode answers
// EncodeNotShown until it is enabled.
ZelClientSender *ZelClientSenderConstruct(ZelClientSender *s, const ZelSource *source, ZelClientMediaSession *session,
                                          const ZelMediaConnection *connection, void *userData, ZelAllocator *allocator)
{
    if (s == nullptr) return nullptr;
    s->hostKind = ZEL_CLIENTSENDER_HostKind;
    s->statistics = ZelClientSenderStatistics{};
    s->statistics.roundTripTime[0] = 0xFFFFFFFFu; // no report yet: the largest signed 64-bit time
    s->statistics.roundTripTime[1] = 0x7FFFFFFFu;
    // Recursive, so that an encoder operation run under the mutex, as in Prime, may call back into
    // the sender on the same thread without blocking itself.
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
    // Each member made is given back, in reverse order, when a later one cannot be made.
    int made = 0;
    // The count is raised just before the next member is tried, so at a failure it equals the
    // number of members that exist. If the packet cache cannot be made, it stands at 3 and the
    // three trackers are taken down. A member added to this chain shifts the thresholds in the
    // failure branch below.
    bool ok = ZelRateTrackerConstruct(&s->inputFrameRateTracker, ZEL_NSECS_PER_SEC, allocator) != nullptr;
    if (ok) ++made, ok = ZelFrameRateTrackerConstruct(&s->sentFrameRateTracker, allocator) != nullptr;
    if (ok) ++made, ok = ZelRateTrackerConstruct(&s->sentBitRateTracker, ZEL_NSECS_PER_SEC, allocator) != nullptr;
    if (ok) ++made, ok = ZelRtpPacketCacheConstruct(&s->packetCache, 0, allocator) != nullptr;
    if (ok) {
        ++made;
        ok = ZelRtpHeaderConstruct(&s->retransmissionRtpHeader, allocator) != nullptr;
        if (ok) {
            ZelUint32 start[2] = {0, 0};
            ZelRandomGetBytes(start, sizeof start);
            s->retransmissionRtpHeader.sequenceNumber = static_cast<ZelUint16>(start[0] & 0x7FFF);
            s->retransmissionRtpHeader.timestamp = start[1];
            if (ZelSourceHasSecondarySsrc(&s->source)) s->retransmissionRtpHeader.ssrc = ZelSourceGetSecondarySsrc(&s->source);
        }
    }
    if (ok) {
        ++made;
        // The sender works on its own copy of the connection object. The copy takes two steps,
        // memory and construction, so a failure of the second frees the memory right here; the
        // failure branch below does not cover it.
        s->connection = static_cast<ZelMediaConnection *>(ZelAllocatorAllocate(allocator, sizeof(ZelMediaConnection)));
        ok = s->connection != nullptr && ZelMediaConnectionConstructCopy(s->connection, connection) != nullptr;
        if (!ok && s->connection != nullptr) ZelAllocatorDeallocate(allocator, s->connection, sizeof(ZelMediaConnection));
    }
    if (ok) {
        ++made;
        ok = ZelEnergyRankerCandidateConstruct(&s->energyCandidate, session != nullptr ? &session->localEnergyRanker : nullptr, allocator) !=
             nullptr;
        if (!ok) {
            // The connection was complete at this point, but the thresholds below end at the
            // retransmission header, so it has to be undone here.
            ZelMediaConnectionDestruct(s->connection);
            ZelAllocatorDeallocate(allocator, s->connection, sizeof(ZelMediaConnection));
        }
    }
    if (!ok) {
        if (made >= 5) ZelRtpHeaderDestruct(&s->retransmissionRtpHeader);
        if (made >= 4) ZelRtpPacketCacheDestruct(&s->packetCache);
        if (made >= 3) ZelRateTrackerDestruct(&s->sentBitRateTracker);
        if (made >= 2) ZelFrameRateTrackerDestruct(&s->sentFrameRateTracker);
        if (made >= 1) ZelRateTrackerDestruct(&s->inputFrameRateTracker);
        ZelRtpHeaderDestruct(&s->rtpHeader);
        ZelSourceDestruct(&s->source);
        ZelMutexDestruct(&s->mutex);
        return nullptr;
    }
    s->rtxMedia = nullptr;
    s->nominalRateRaised = false;
    s->speechDetected = false;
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
    // The caller must already hold a use, so the count is at least 1 and the sender cannot end
    // during the call. That is why no memory ordering is needed here, in contrast to the release.
    Uses(s).fetch_add(1, std::memory_order_relaxed);
}

void ZelClientSenderRelease(ZelClientSender *s)
{
    // The acquire-release order makes what other threads wrote before dropping their uses visible
    // to the thread that drops the last one and runs the teardown below.
    if (Uses(s).fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Destroying sender for source %s", ZelStringCStr(&s->source.id));
    // This has to come first. Retire reads the source id, the user data and the session, all of
    // which must still exist, and the join makes sure that no encoder thread uses the members
    // destroyed afterwards.
    if (ZelClientPlugInHost *encoder = s->encoder) {
        s->encoder = nullptr;
        Retire(s, encoder);
    }
    if (s->userDataRelease != nullptr) s->userDataRelease(s->userData, s->allocator);
    if (s->rtxMedia != nullptr) {
        ZelMediaDestruct(s->rtxMedia);
        ZelAllocatorDeallocate(s->allocator, s->rtxMedia, sizeof(ZelMedia));
    }
    ZelRtpHeaderDestruct(&s->retransmissionRtpHeader);
    ZelEnergyRankerCandidateDestruct(&s->energyCandidate);
    ZelRtpPacketCacheDestruct(&s->packetCache);
    ZelRateTrackerDestruct(&s->sentBitRateTracker);
    ZelFrameRateTrackerDestruct(&s->sentFrameRateTracker);
    ZelRateTrackerDestruct(&s->inputFrameRateTracker);
    ZelMediaConnectionDestruct(s->connection);
    ZelAllocatorDeallocate(s->allocator, s->connection, sizeof(ZelMediaConnection));
    ZelRtpHeaderDestruct(&s->rtpHeader);
    ZelSourceDestruct(&s->source);
    ZelMutexDestruct(&s->mutex);
    ZelAllocatorDeallocate(s->allocator, s, sizeof(ZelClientSender));
}


namespace {

// An encoder taken out of the sender: its thread is joined, the session's pairs and its resource
// manager hear that it is gone, then its last use goes.
void Retire(ZelClientSender *s, ZelClientPlugInHost *e)
{
    // The caller has already taken the encoder out of the sender and released the mutex. Joining
    // first means that no encoder thread is running when the listeners hear of the end. The
    // manager is told here whether or not it is enabled, unlike at the announcement. The use
    // dropped last is the sender's own; someone who holds one from ZelClientSenderGetEncoder still
    // keeps the encoder in memory.
    Join(e);
    CallEncoderPairs(s, ZEL_CLIENTMEDIASESSION_EncoderDestroyed, e);
    if (s->session != nullptr) ZelResourceManagerSetEncoderDestroyed(&s->session->resourceManager, &s->source.id, e);
    ZelClientSenderReleaseEncoder(s, e);
}

} // namespace

// Returns the installed encoder with one use added, or null. The use is taken while the sender's
// mutex is held, since otherwise a removal could drop the last use between reading the pointer and
// raising the count. The lock order is sender, then encoder. A non-null result must be given back
// with ZelClientSenderReleaseEncoder.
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
    // The result is noted under the mutex, so exactly one caller sees the count reach 0.
    const bool last = --e->useCount == 0;
    ZelMutexUnlock(&e->mutex);
    // The encoder's mutex is released before this call, because destruct ends the object that
    // contains it.
    if (last) CallEncoder(e, &ZelVideoEncoderPlugIn::destruct, &ZelAudioEncoderPlugIn::destruct);
}

// Gives one frame to the installed encoder and reports why it went no further when it did not. The
// checks run in a fixed order: a disabled sender answers EncodeNotShown even if it is also paused
// or has no encoder. A table without the frame operation counts as a refusal.
ZelInt ZelClientSenderEncode(ZelClientSender *s, const ZelMediaFrame *frame)
{
    const ZelTime start = ZelTimeGetCurrentMonotonicTime();
    ZelMutexLock(&s->mutex);
    // Counted before any check, so the input rate describes the frames offered, including those
    // turned away as not shown, paused or without an encoder.
    const ZelUint rate = ZelRateTrackerUpdateAndGetRate(&s->inputFrameRateTracker, 1, start);
    const ZelBool enabled = s->enabled, paused = s->encodingPaused;
    ZelMutexUnlock(&s->mutex);
    if (!enabled) return ZEL_CLIENTSENDER_EncodeNotShown;
    if (paused) return ZEL_CLIENTSENDER_EncodePaused;
    // The use keeps the encoder in memory for the whole call, even if another thread replaces or
    // clears it meanwhile.
    ZelClientPlugInHost *e = ZelClientSenderGetEncoder(s);
    if (e == nullptr) return ZEL_CLIENTSENDER_EncodeNoEncoder;
    // Ranked before the encoder sees the frame, so that the level and speech flag are up to date
    // when the packets made from it are sent.
    if (ZelMediaFrameGetType(frame) == ZEL_MEDIATYPE_Audio) RankAudio(s, reinterpret_cast<const ZelAudioFrame *>(frame));
    if (ZelMediaFrameGetType(frame) == ZEL_MEDIATYPE_Video) {
        // The size of the last picture the encoder was given.
        const ZelVideoFrameImpl *picture = ZelVideoFrameGetImpl(reinterpret_cast<const ZelVideoFrame *>(frame));
        if (picture != nullptr) {
            ZelMutexLock(&s->mutex);
            s->statistics.frameWords[0] = picture->width;
            s->statistics.frameWords[1] = picture->height;
            ZelMutexUnlock(&s->mutex);
        }
    }
    const EncoderTable t(e);
    ZelBool accepted = false;
    if (t.video)
        accepted = t.videoOps->sendFrame != nullptr && t.videoOps->sendFrame(AsVideoEncoder(e), frame);
    else
        accepted = t.audioOps->processFrame != nullptr && t.audioOps->processFrame(e, frame);
    // An encode that takes longer than two frame intervals cannot keep up with the input.
    const ZelTime elapsed = std::max<ZelTime>(ZelTimeGetCurrentMonotonicTime() - start, 0);
    // At an input rate of 30 frames a second the interval is 33333333 ns, so the warning comes
    // above 66666666 ns, about 66.7 ms. A rate of 0 would divide by zero and is tested first.
    if (rate != 0 && elapsed > 2 * (ZEL_NSECS_PER_SEC / static_cast<ZelTime>(rate)))
        ZEL_LOG_WARNING(zelClientSenderLogCategory, kFile, "Encode of %s frame for source %s took %lld.%06ld ms; input frame rate is %zu fps",
                        ZelStringCStr(&ZelMediaGetImpl(&e->media)->name), ZelStringCStr(&s->source.id),
                        static_cast<long long>(elapsed / 1000000), static_cast<long>(elapsed % 1000000), static_cast<size_t>(rate));
    // The use is given back after the warning, which reads the codec name out of the encoder's
    // media.
    ZelClientSenderReleaseEncoder(s, e);
    return accepted ? ZEL_CLIENTSENDER_EncodeOk : ZEL_CLIENTSENDER_EncodeRefused;
}

// Makes the codec the one this sender encodes with, then records the payload type and the
// retransmission format. An encoder for the same codec is kept, and just those two are refreshed.
// When the registry has no plug-in or the construction fails, it returns false with the installed
// encoder and the payload type as they were.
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
        // Built before the old encoder is touched and with no lock held, so a failed construction
        // does not interrupt a running stream.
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
            // The slot holds one encoder and the newest request wins. If B and C are selected
            // while A is being announced, C takes B's place, B's use is dropped here, and the
            // running selection later installs C.
            s->pendingEncoder = made;
            ZelMutexUnlock(&s->mutex);
            if (displaced != nullptr) ZelClientSenderReleaseEncoder(s, displaced);
        } else {
            ZelClientPlugInHost *old = s->encoder;
            // Cleared in the same locked step that claims the selection. Until the new encoder is
            // installed, ZelClientSenderEncode answers EncodeNoEncoder and nobody can take a fresh
            // use of the one being retired.
            s->encoder = nullptr;
            s->selectingEncoder = true;
            ZelMutexUnlock(&s->mutex);
            // This selection retires, installs and announces the sender's encoders one after the
            // other until no overlapping selection has left one pending, and only then ends: an
            // encoder's end never reaches the session's pairs and the resource manager before its
            // announcement, nor a newer encoder's announcement before the older one's end, and the
            // encoder being announced is the installed one throughout (no other selection or
            // removal takes it out meanwhile). No lock is held while they are told.
            // The installed encoder goes as every retired one does; one that a later selection
            // displaced before it was installed was never announced, and only its use goes.
            bool announced = true;
            for (;;) {
                if (old != nullptr && announced) Retire(s, old);
                if (old != nullptr && !announced) {
                    Join(old);
                    ZelClientSenderReleaseEncoder(s, old);
                }
                ZelMutexLock(&s->mutex);
                if (s->pendingEncoder != nullptr) {
                    // A newer encoder arrived before this one was installed. Say A replaces X and
                    // B is selected while X is being retired: A becomes old with announced false,
                    // the next round joins and releases it without telling anyone, and B is
                    // installed.
                    old = made;
                    announced = false;
                    made = s->pendingEncoder;
                    s->pendingEncoder = nullptr;
                    ZelMutexUnlock(&s->mutex);
                    continue;
                }
                s->encoder = made;
                s->lastFirValid = false; // a new encoder has answered no request yet
                Prime(s, made);
                // The new encoder says how many packets are worth keeping for repair (0: none).
                if (!ZelRtpPacketCacheSetSize(&s->packetCache, PacketCacheSize(made)))
                    ZEL_LOG_ERROR(zelClientSenderLogCategory, kFile, "Unable to resize the sender cache of source %s", ZelStringCStr(&s->source.id));
                ZelMutexUnlock(&s->mutex);
                AnnounceEncoder(s, made);
                ZelMutexLock(&s->mutex);
                // This test and the clearing of selectingEncoder share one locked step. A
                // selection arriving before it leaves its encoder in the pending slot and is seen
                // here; one arriving after it finds the flag down and runs its own loop. Split
                // apart, a pending encoder could be left behind with nobody to install it.
                if (s->pendingEncoder == nullptr) {
                    s->selectingEncoder = false;
                    // Unregistered meanwhile: the removal left the encoder to this selection,
                    // which ends it now, as the removal would have, while the session stands.
                    ZelClientPlugInHost *orphan = s->unregistered ? s->encoder : nullptr;
                    if (orphan != nullptr) s->encoder = nullptr;
                    ZelMutexUnlock(&s->mutex);
                    if (orphan != nullptr) Retire(s, orphan);
                    break;
                }
                // A selection overlapped the announcement: the announced encoder is retired as an
                // installed one, and the pending one takes its place.
                old = made;
                announced = true;
                // Taken out before the mutex is released, so that the next round retires an
                // encoder no new caller can reach.
                s->encoder = nullptr;
                made = s->pendingEncoder;
                s->pendingEncoder = nullptr;
                ZelMutexUnlock(&s->mutex);
            }
        }
    }
    // The retransmission format the far end bound to this payload type; a codec without one
    // keeps the format found before.
    ZelMedia rtx;
    ZelSharedPtrConstructEmpty(&rtx.sp);
    // Looked up before the sender's mutex is taken; the result lands in a local that is copied
    // under the mutex below.
    const bool hasRtx = ZelClientMediaSessionFindRtxMedia(s->allocator, s->connection, payloadType, &rtx);
    ZelMutexLock(&s->mutex);
    s->payloadType = payloadType;
    if (hasRtx) {
        // The first format found gets its own memory, and later ones are assigned into the same
        // object, so ZelClientSenderRelease has at most one to free. If that memory cannot be had,
        // the pointer stays null, RtxPayloadType answers -1, and lost packets are repeated in
        // their original form.
        if (s->rtxMedia == nullptr) {
            void *memory = ZelAllocatorAllocate(s->allocator, sizeof(ZelMedia));
            if (memory != nullptr) s->rtxMedia = ZelMediaConstructCopy(static_cast<ZelMedia *>(memory), &rtx);
        } else {
            ZelMediaAssign(s->rtxMedia, &rtx);
        }
    }
    ZelMutexUnlock(&s->mutex);
    ZelMediaDestruct(&rtx);
    return true;
}

void ZelClientSenderClearEncoder(ZelClientSender *s)
{
    // While a selection runs (retiring, installing or announcing) the removal is ignored: the
    // encoder it would take out may be the one being announced.
    ZelMutexLock(&s->mutex);
    // Read and cleared in one locked step, so of two removals running together one gets the
    // encoder and the other finds null. Retiring it then happens without the mutex, as Join
    // requires.
    ZelClientPlugInHost *e = s->selectingEncoder ? nullptr : s->encoder;
    if (e != nullptr) s->encoder = nullptr;
    ZelMutexUnlock(&s->mutex);
    if (e != nullptr) Retire(s, e);
}

// Copies the installed encoder's media into out, which must already be a constructed object
// because it is assigned to. Returns false when there is no encoder or the assignment fails. The
// copy is made under the mutex, so the encoder cannot be taken out halfway.
ZelBool ZelClientSenderGetEncoderInfo(ZelClientSender *s, ZelMedia *out)
{
    ZelMutexLock(&s->mutex);
    const bool ok = s->encoder != nullptr && ZelMediaAssign(out, &s->encoder->media) != nullptr;
    ZelMutexUnlock(&s->mutex);
    return ok;
}

// Tells whether the encoder uses discontinuous transmission. The answer is false without an
// encoder, for a video encoder, and for an audio table that lacks the operation.
ZelBool ZelClientSenderGetEncoderDtx(ZelClientSender *s)
{
    ZelClientPlugInHost *e = ZelClientSenderGetEncoder(s);
    if (e == nullptr) return false;
    const EncoderTable t(e);
    const bool on = !t.video && t.audioOps->getDiscontinuousTransmission != nullptr && t.audioOps->getDiscontinuousTransmission(e) != 0;
    ZelClientSenderReleaseEncoder(s, e);
    return on;
}

// Asks the encoder for its nominal rate on a counted use, with the sender's mutex free. A result
// of 0 can also mean that there is no encoder or that its table lacks the operation.
ZelUint32 ZelClientSenderGetNominalBitRate(ZelClientSender *s)
{
    ZelClientPlugInHost *e = ZelClientSenderGetEncoder(s);
    if (e == nullptr) return 0;
    const EncoderTable t(e);
    ZelUint32 rate = 0;
    if (t.video) {
        if (t.videoOps->getNominalBitRate != nullptr) rate = t.videoOps->getNominalBitRate(AsVideoEncoder(e));
    } else if (t.audioOps->getNominalBitRate != nullptr) {
        rate = t.audioOps->getNominalBitRate(e);
    }
    ZelClientSenderReleaseEncoder(s, e);
    return rate;
}

// Finds the registered table for a codec without constructing an encoder. The result is typed as
// an audio table whatever the registry holds, so its slots may be read just for an audio codec.
// The word is optional and is written on success alone; null comes back without a session, a
// registry or a matching plug-in.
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

// Gives an encoded payload its RTP header, adds the energy extension for interactive audio, and
// sends it. Returns what ZelClientSenderSend returns, or 0 when the header cannot be copied. The
// payload stays with the caller.
ZelInt32 ZelClientSenderSendEncodedFrame(ZelClientSender *s, ZelDataBuffer *payload, const ZelClientEncodedPacketInfo *info, ZelUintPtr,
                                         ZelUint8 reconfigured)
{
    ZelRtpHeader header;
    ZelMutexLock(&s->mutex);
    // An RTP payload type has seven bits; the mask keeps the marker's bit out of it.
    s->rtpHeader.payloadType = static_cast<ZelUint8>(s->payloadType & 0x7F);
    // The number is raised before the copy is taken, so the first packet carries the random start
    // plus one. Number and timestamp wrap at their 16 and 32 bits, as RTP expects: 65535 is
    // followed by 0.
    ++s->rtpHeader.sequenceNumber;
    s->rtpHeader.timestamp += info->timestampIncrement;
    s->rtpHeader.marker = info->marker != 0;
    // The rest of the call works on this copy. Once the mutex is free, another packet may advance
    // the shared header.
    const bool copied = ZelRtpHeaderConstructCopy(&header, &s->rtpHeader) != nullptr;
    ZelMutexUnlock(&s->mutex);
    if (!copied) {
        ZEL_LOG_ERROR(zelClientSenderLogCategory, kFile, "Unable to get next RTP header");
        return 0;
    }
    // Audio carries its level (the magnitude of the ranked energy) and speech flag in the energy
    // extension when the far end agreed one.
    ZelDataBuffer extension;
    bool hasExtension = false;
    if (s->source.type == ZEL_SOURCETYPE_InteractiveAudio && s->connection->impl != nullptr) {
        // Read atomically, because the id lives in the connection's shared state and this path
        // does not take the connection's mutex.
        const ZelUint8 id = std::atomic_ref<ZelUint8>(s->connection->impl->energyExtensionId).load(std::memory_order_relaxed);
        // The one-byte form of RTP header extensions leaves the ids 1 to 14 for use; 0 is padding
        // and 15 is reserved. Any other value here means that the packet goes out without the
        // extension.
        if (id >= 1 && id <= 14 && ZelDataBufferConstruct(&extension, kExtensionCapacity, s->allocator) != nullptr) {
            extension.length = 0;
            hasExtension = true;
            ZelMutexLock(&s->energyCandidate.mutex);
            // The extension carries a magnitude, so an energy above 0 is cut to 0 before the sign
            // is turned: -30 is sent as level 30. The candidate's mutex and the sender's are taken
            // one after the other, not nested.
            const ZelInt8 level = std::min<ZelInt8>(s->energyCandidate.energy, 0);
            ZelMutexUnlock(&s->energyCandidate.mutex);
            ZelMutexLock(&s->mutex);
            const ZelBool speech = s->speechDetected;
            ZelMutexUnlock(&s->mutex);
            // A failed write empties the block. The packet is then sent without an extension,
            // while hasExtension stays true so that the buffer is still destructed.
            if (!ZelEnergyExtensionHeaderWrite(static_cast<ZelInt8>(-level), speech, &extension, id)) extension.length = 0;
        }
    }
    const ZelInt32 count = ZelClientSenderSend(s, &header, hasExtension && extension.length > 0 ? &extension : nullptr, payload, nullptr,
                                               info->captureTime, false, info->cache, info->isIntra, info->intraStart, info->sendClass,
                                               info->sendFlag, header.sequenceNumber, reconfigured);
    if (hasExtension) ZelDataBufferDestruct(&extension);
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

namespace {

const char *SourceId(const ZelClientSender *s)
{
    return ZelStringCStr(&s->source.id);
}

// Keeps a primary packet for repair: its bytes (shared, not copied) and extension block when the
// encoder asks for caching, else only its header so that a loss report for it is recognised.
// Under the sender's mutex.
void CachePacket(ZelClientSender *s, const ZelRtpHeader *header, const ZelDataBuffer *extension, const ZelDataBuffer *payload,
                 bool cache, bool intraStart)
{
    // A failure in here is logged and goes no further: the packet has already been handed to the
    // session, and the cost is that it cannot be repaired later.
    const int seq = header->sequenceNumber;
    const auto ts = static_cast<unsigned long>(header->timestamp);
    const unsigned ssrc = header->ssrc;
    if (cache) {
        ZelMediaPayload map;
        if (ZelMediaPayloadConstruct(&map, s->allocator) == nullptr) {
            ZEL_LOG_ERROR(zelClientSenderLogCategory, kFile, "Unable to construct media payload for caching packet %d (ts %lu) in sender cache for ssrc %u",
                          seq, ts, ssrc);
            return;
        }
        ZelMediaDescription entry;
        // The map holds the packet bytes under one tag and the extension block under another.
        // JudgeNack looks them up by the same tags, so the two functions must change together.
        ZelMediaDescriptionConstructFromDataBuffer(&entry, ZEL_MEDIAPAYLOAD_TAG_Packet, payload);
        bool ok = ZelMediaPayloadSetEntry(&map, ZEL_MEDIAPAYLOAD_TAG_Packet, &entry);
        // The same variable is built a second time for the extension below, so the first
        // description must be ended before that, whether or not the map took it.
        ZelMediaDescriptionDestruct(&entry);
        if (!ok)
            ZEL_LOG_ERROR(zelClientSenderLogCategory, kFile,
                          "Unable to insert media description for packet payload for caching packet %d (ts %lu) in sender cache for ssrc %u", seq, ts,
                          ssrc);
        if (ok && extension != nullptr) {
            ZelMediaDescriptionConstructFromDataBuffer(&entry, ZEL_MEDIAPAYLOAD_TAG_RawExtension, extension);
            ok = ZelMediaPayloadSetEntry(&map, ZEL_MEDIAPAYLOAD_TAG_RawExtension, &entry);
            ZelMediaDescriptionDestruct(&entry);
            if (!ok)
                ZEL_LOG_ERROR(zelClientSenderLogCategory, kFile,
                              "Unable to insert media description for packet extension header for caching packet %d (ts %lu) in sender cache for ssrc %u",
                              seq, ts, ssrc);
        }
        if (ok) {
            if (ZelRtpPacketCacheAddEntry(&s->packetCache, header, &map, true, intraStart))
                ZEL_LOG_DEBUG(zelClientSenderLogCategory, kFile, "Cached packet %d (ts %lu) in sender cache for ssrc %u, start=%s", seq, ts, ssrc,
                              Flag(intraStart));
            else
                ZEL_LOG_ERROR(zelClientSenderLogCategory, kFile, "Error caching packet %d (ts %lu) in sender cache for ssrc %u, start=%s", seq, ts,
                              ssrc, Flag(intraStart));
        }
        ZelMediaPayloadDestruct(&map);
    } else if (ZelRtpPacketCacheGetSize(&s->packetCache) > 0) {
        // An entry that exists is left alone. A resend that goes out on the primary SSRC reaches
        // this branch with its original number and without the cache flag; replacing the entry
        // would throw away the stored payload that a further loss report may need.
        if (ZelRtpPacketCacheGetEntry(&s->packetCache, header->sequenceNumber) != nullptr)
            ZEL_LOG_DEBUG(zelClientSenderLogCategory, kFile, "Not tracking non-cached packet %d (ts %lu): already in in sender cache for ssrc %u", seq,
                          ts, ssrc);
        else if (ZelRtpPacketCacheAddEntry(&s->packetCache, header, nullptr, false, intraStart))
            ZEL_LOG_DEBUG(zelClientSenderLogCategory, kFile, "Tracked non-cached packet %d (ts %lu) in sender cache for ssrc %u, start=%s", seq, ts,
                          ssrc, Flag(intraStart));
        else
            ZEL_LOG_ERROR(zelClientSenderLogCategory, kFile, "Error tracking non-cached packet %d (ts %lu) in sender cache for ssrc %u, start=%s", seq,
                          ts, ssrc, Flag(intraStart));
    } else {
        ZEL_LOG_DEBUG(zelClientSenderLogCategory, kFile, "Not tracking packet %d (ts %lu) in sender cache for ssrc %u: cache not enabled", seq, ts,
                      ssrc);
    }
}

// Until the far end's feedback says more, the send estimate is at least what the senders that
// have sent, this one included, nominally need; once per encoder (a reconfigured encoder asks
// again).
void RaiseEstimateToNominalRates(ZelClientSender *s, bool reconfigured)
{
    ZelMutexLock(&s->mutex);
    if (reconfigured) s->nominalRateRaised = false;
    const bool raised = s->nominalRateRaised;
    ZelMutexUnlock(&s->mutex);
    if (raised) return;
    // The rates are collected with the sender's mutex free, since asking reaches into the encoder
    // and the session. Another packet may finish the same work meanwhile, hence the second test of
    // nominalRateRaised under the lock below.
    const ZelUint32 own = ZelClientSenderGetNominalBitRate(s);
    ZelClientMediaSession *m = s->session;
    ZelUint64 total = 0;
    for (ZelSourceType type : {ZEL_SOURCETYPE_InteractiveAudio, ZEL_SOURCETYPE_NoninteractiveAudio, ZEL_SOURCETYPE_InteractiveVideo})
        total += ZelClientMediaSessionGetNominalBitRateSum(m, type);
    zel::MutexLock lock(&s->mutex);
    if (s->nominalRateRaised) return;
    ZelMutexLock(&m->aba.mutex);
    const bool valid = m->aba.senderEnabled;
    const ZelUint32 estimate = m->aba.senderBandwidth;
    // Without an enabled estimate the largest value stands for no limit, and the maximum below
    // keeps it. The exception is a total of 0 with no finite estimate, where 0 is used and the
    // result becomes this sender's own rate.
    ZelUint64 current = valid ? estimate : 0xFFFFFFFFu;
    if (total == 0 && (!valid || estimate == 0xFFFFFFFFu)) current = 0;
    const ZelUint64 floor = total + own;
    // The estimate is raised to the floor or left as it is, not lowered to it: with 300000
    // estimated, 64000 in total and 500000 of its own, the result is 564000, while an estimate of
    // 900000 stays. The sum is kept in 64 bits and capped, so it cannot wrap to a small rate.
    m->aba.senderBandwidth = static_cast<ZelUint32>(std::min<ZelUint64>(std::max(current, floor), 0xFFFFFFFFu));
    ZelMutexUnlock(&m->aba.mutex);
    s->nominalRateRaised = true;
}

using SenderPacketFn = void (*)(ZelClientMediaSession *, ZelSourceType, const ZelRtpHeader *, const ZelDataBuffer *, const ZelDataBuffer *,
                                ZelInt64, ZelUint8, ZelUint8, ZelUint8, ZelUint8, void *);

} // namespace

// The common way out for new packets and resends: it shows the packet to the session's callback,
// sends it through the session, then caches and counts it. The sender's mutex is not held during
// the callback or the send. realSeq is the packet's number in the primary stream, which differs
// from the header's number when a resend travels in the retransmission format.
ZelInt32 ZelClientSenderSend(ZelClientSender *s, const ZelRtpHeader *header, const ZelDataBuffer *extension, const ZelDataBuffer *payload,
                             const ZelList_ZelSharedPtr_ZelUlpFecPacket *fecPackets, ZelInt64 captureTime, ZelUint8 isRetransmission,
                             ZelUint8 cache, ZelUint8 isIntra, ZelUint8 intraStart, ZelInt32 sendClass, ZelUint8 sendFlag, ZelUint16 realSeq,
                             ZelUint8 reconfigured)
{
    // A resend on the secondary SSRC is neither counted as a frame nor cached again.
    const ZelUint32 primarySsrc = ZelSourceGetPrimarySsrc(&s->source);
    // A packet is secondary when it carries the secondary SSRC and that one differs from the
    // primary. If both are equal, everything counts as primary.
    const bool primary = !(ZelSourceHasSecondarySsrc(&s->source) && header->ssrc == ZelSourceGetSecondarySsrc(&s->source) &&
                           header->ssrc != primarySsrc);
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    if (primary) (void)ZelFrameRateTrackerUpdateWithTime(&s->sentFrameRateTracker, header->timestamp, now);
    ZelClientMediaSession *m = s->session;
    // The first test avoids entering the gate when nobody listens. The second, inside the gate, is
    // needed because the callback may have been removed between the two.
    if (m != nullptr && m->senderPacketCallback != nullptr && ZelCallbackGateEnter(&m->callbackGate)) {
        if (m->senderPacketCallback != nullptr)
            reinterpret_cast<SenderPacketFn>(m->senderPacketCallback)(m, s->source.type, header, extension, payload, captureTime, cache, isIntra,
                                                                      intraStart, sendFlag, nullptr);
        ZelCallbackGateLeave(&m->callbackGate);
    }
    if (m != nullptr) RaiseEstimateToNominalRates(s, reconfigured != 0);
    ZelMutexLock(&s->mutex);
    s->hasSent = true;
    ZelMutexUnlock(&s->mutex);
    const ZelInt32 count = m == nullptr ? 0
                                        : ZelClientMediaSessionSendRtp(m, s->connection, s->source.type, header, extension, payload, fecPackets,
                                                                       captureTime, isRetransmission, isIntra, sendClass, sendFlag, realSeq);
    now = ZelTimeGetCurrentMonotonicTime();
    ZelMutexLock(&s->mutex);
    // The tracker counts bits, so a sent count of 1200 adds 9600. A count of 0 or below adds
    // nothing; without the test, a negative one would turn into a huge unsigned number.
    if (count > 0) (void)ZelRateTrackerUpdate(&s->sentBitRateTracker, static_cast<ZelUint>(count) * 8u, now);
    // Under the mutex, as CachePacket requires, and with the header just sent, so that a later
    // loss report finds the packet by its sequence number.
    if (primary) CachePacket(s, header, extension, payload, cache != 0, intraStart != 0);
    ZelClientSenderStatistics &st = s->statistics;
    ++st.packetsSent;
    st.payloadBytesSent += payload != nullptr ? ZelDataBufferGetLength(payload) : 0;
    if (primary && cache != 0) ++st.cachedPacketsSent;
    if (intraStart != 0) ++st.intraStartPackets;
    ZelMutexUnlock(&s->mutex);
    return count;
}

namespace {

// Seconds and nanoseconds of a time for the request logs.
struct Split {
    // Splits a nanosecond time for a seconds.nanoseconds print: 1500000000 becomes 1 and
    // 500000000.
    explicit Split(ZelTime t) : seconds(static_cast<unsigned>(t / ZEL_NSECS_PER_SEC)), nanoseconds(static_cast<unsigned>(t % ZEL_NSECS_PER_SEC)) {}
    unsigned seconds, nanoseconds;
};

void AskForIntra(ZelClientPlugInHost *e)
{
    CallEncoder(e, &ZelVideoEncoderPlugIn::processFir, &ZelAudioEncoderPlugIn::processFir);
}

} // namespace

// The round-trip time in nanoseconds used to filter repeated requests, held between 50 ms and 1 s.
// The estimator's figure is multiplied by 1000 to get there, so 20000 gives 20 ms and is lifted to
// 50 ms. No session gives 0 and therefore also 50 ms, which keeps the filters from shrinking to
// nothing.
ZelTime ZelClientSenderGetFilterRoundTripTime(ZelClientSender *s)
{
    const ZelTime rtt = s->session != nullptr ? static_cast<ZelTime>(ZelAbaGetRoundTripTime(&s->session->aba)) * 1000 : 0;
    return std::clamp<ZelTime>(rtt, 50000000, ZEL_NSECS_PER_SEC);
}

// Passes an intra request to the encoder unless the source is disabled, intra data is still
// queued, or the request repeats one just answered. The encoder is called on a counted use and
// after the mutex is released.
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
        // A repeat has the number of the last accepted request and comes within two round trips of
        // lastIntraTime. With 80 ms, request 7 taken at 10.000 s is ignored at 10.150 s and
        // accepted again at 10.200 s; request 8 is accepted at once. The valid flag is needed
        // because 0 is also a real request number.
        if (s->lastFirValid && s->lastFirSeq == seq && now - s->lastIntraTime <= 2 * rtt) {
            const Split l(s->lastIntraTime);
            ZEL_LOG_INFO(zelClientSenderLogCategory, kFile,
                         "Ignoring retransmission of FIR Request ssrc:%u seq:%u time:%u.%09u lastFirTime=%u.%09u rtt:%u.%09u", ssrc, unsigned{seq},
                         n.seconds, n.nanoseconds, l.seconds, l.nanoseconds, r.seconds, r.nanoseconds);
        } else {
            s->lastFirValid = true;
            s->lastFirSeq = seq;
            s->lastIntraTime = now;
            ++s->statistics.firsAccepted;
            accept = true;
            // The accepting branch releases the mutex itself before calling the encoder. The
            // accept flag records this, so that the common exit below does not unlock a second
            // time.
            ZelMutexUnlock(&s->mutex);
            AskForIntra(e);
            ZEL_LOG_INFO(zelClientSenderLogCategory, kFile, "Received FIR Request ssrc:%u seq:%u time:%u.%09u rtt:%u.%09u", ssrc, unsigned{seq},
                         n.seconds, n.nanoseconds, r.seconds, r.nanoseconds);
        }
    }
    if (!accept) ZelMutexUnlock(&s->mutex);
    ZelClientSenderReleaseEncoder(s, e);
}

namespace {

constexpr ZelTime kMaxPacketCacheTime = 5 * ZEL_NSECS_PER_SEC;

// Milliseconds and the remaining microseconds of a time for the loss-report logs.
struct Millis {
    explicit Millis(ZelTime t) : ms(static_cast<long long>(t / 1000000)), us(static_cast<long>((t % 1000000) / 1000)) {}
    long long ms;
    long us;
};

bool Older(ZelUint16 a, ZelUint16 b)
{
    // Compares 16-bit sequence numbers across the wrap by the sign of their difference: 65535
    // against 2 gives 65533, which is -3 as a signed number, so 65535 is the older one. A plain
    // less-than would say the opposite. The answer is meaningful for numbers less than half the
    // range apart.
    return static_cast<ZelInt16>(static_cast<ZelUint16>(a - b)) < 0;
}

// The payload type the far end gave the retransmission format, or -1.
ZelInt32 RtxPayloadType(ZelClientSender *s)
{
    // The caller holds the sender's mutex, which covers rtxMedia; the connection's own mutex is
    // taken inside it, so the order is sender, then connection.
    ZelMediaConnectionImpl *c = s->connection != nullptr ? s->connection->impl : nullptr;
    if (c == nullptr || s->rtxMedia == nullptr) return -1;
    ZelInt32 type = -1;
    ZelMutexLock(&c->mutex);
    // The remote description decides when there is one; until then the local one is used. A format
    // missing from that map leaves -1.
    const ZelConnection *described = c->remoteConnection != nullptr ? c->remoteConnection : &c->localConnection;
    if (const ZelUint *pt = ZelUnordered_ZelMedia__ZelUintGet(&described->mediaToPayloadType, s->rtxMedia)) type = static_cast<ZelInt32>(*pt);
    ZelMutexUnlock(&c->mutex);
    return type;
}

// What a loss report resends: the header, payload and extension block, built under the mutex.
struct Resend {
    // The members are raw storage until the matching flag is set. Set each flag right after its
    // construction succeeds: the destructor goes by the flags, which lets JudgeNack return at any
    // step without cleaning up by hand.
    ZelRtpHeader header;
    ZelDataBuffer payload;
    ZelDataBuffer extension;
    bool hasHeader = false, hasPayload = false, hasExtension = false;
    ~Resend()
    {
        if (hasExtension) ZelDataBufferDestruct(&extension);
        if (hasPayload) ZelDataBufferDestruct(&payload);
        if (hasHeader) ZelRtpHeaderDestruct(&header);
    }
};

// Ignore leaves the report without an answer, Intra asks the encoder for fresh intra data because
// the packet cannot be repaired, and Resend means that the header and payload in the Resend object
// are filled in.
enum class NackOutcome { Ignore, Intra, Resend };

// The filters of a loss report and, when it passes them, the resend; under the sender's mutex.
NackOutcome JudgeNack(ZelClientSender *s, ZelUint16 seq, bool necessary, Resend &out)
{
    const char *id = SourceId(s);
    const unsigned ssrc = ZelSourceGetPrimarySsrc(&s->source);
    const int n = seq;
    ZelRtpPacketCache *cache = &s->packetCache;
    ZelRtpPacketCacheEntry *e = ZelRtpPacketCacheGetEntry(cache, seq);
    if (e == nullptr) {
        const ZelUint16 oldest = ZelRtpPacketCacheGetStartSequenceNumber(cache);
        const ZelUint16 newest = ZelRtpPacketCacheGetEndSequenceNumber(cache);
        const auto size = static_cast<ZelUint16>(ZelRtpPacketCacheGetSize(cache));
        if (cache->valid && Older(seq, oldest)) {
            // A loss before the window: within one window of the newest number the stream has
            // restarted since, and nothing before its start is worth repairing.
            const ZelRtpPacketCacheEntry *first = ZelRtpPacketCacheGetEntry(cache, oldest);
            // Take 950 as the oldest number, 1000 as the newest and a size of 100, so the window
            // could reach back to 900. Packet 920 lies after 900 but before the oldest entry, so
            // the stream began anew at 950 and the report is ignored. Packet 880 lies outside the
            // window and is ignored just when the oldest entry is marked as a start; otherwise the
            // encoder is asked for intra data.
            if (Older(static_cast<ZelUint16>(newest - size), seq) || (first != nullptr && first->startEntry)) {
                ZEL_LOG_INFO(zelClientSenderLogCategory, kFile,
                             "Received NACK for packet %i for source %s (ssrc %u): before most recent stream start packet %i.  Ignoring.", n, id, ssrc,
                             int{oldest});
                return NackOutcome::Ignore;
            }
        }
        ZEL_LOG_INFO(zelClientSenderLogCategory, kFile,
                     "Received NACK for packet %i for source %s (ssrc %u): not tracked in sender cache.  Telling encoder to send Intra.", n, id, ssrc);
        return NackOutcome::Intra;
    }
    ZEL_LOG_INFO(zelClientSenderLogCategory, kFile, "Received NACK for packet %i for source %s (ssrc %u)", n, id, ssrc);
    // The packet is still waiting to be sent, so a second copy would just add to the queue.
    // ZelClientSenderSetPacketQueued keeps this flag.
    if (e->inShaperQueue) {
        ZEL_LOG_INFO(zelClientSenderLogCategory, kFile,
                     "Ignoring NACK for packet %i for source %s (ssrc %u): packet is currently in leaky bucket queue.", n, id, ssrc);
        return NackOutcome::Ignore;
    }
    // Noted before the remaining filters, so the entry records the loss even when no resend
    // follows.
    e->nacked = true;
    if (e->state != ZEL_RTP_PACKET_CACHE_ENTRY_HeaderAndPayload) {
        ZEL_LOG_INFO(zelClientSenderLogCategory, kFile,
                     "Ignoring NACK for packet %i for source %s (ssrc %u): packet was not cached when transmitted.", n, id, ssrc);
        return NackOutcome::Ignore;
    }
    if (!necessary) {
        ZEL_LOG_INFO(zelClientSenderLogCategory, kFile,
                     "Ignoring NACK for packet %i for source %s (ssrc %u): encoder plug-in indicated NACK not necessary.", n, id, ssrc);
        return NackOutcome::Ignore;
    }
    const ZelTime rtt = ZelClientSenderGetFilterRoundTripTime(s);
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZEL_ASSERT_TEXT(e->timeAdded != ZEL_TIME_INFINITE, "cacheTime != ZEL_TIME_INFINITE", "ZelClientSenderProcessNack_", kFile);
    // Measured from the time the packet entered the cache, not from its last resend. A packet
    // older than five seconds is not repeated, and the encoder is asked for intra data instead.
    const ZelTime age = now - e->timeAdded;
    if (age > kMaxPacketCacheTime) {
        const Millis a(age), limit(kMaxPacketCacheTime);
        ZEL_LOG_INFO(zelClientSenderLogCategory, kFile,
                     "NACK-ed packet %i (source %s (ssrc %u))was initially sent %lld.%06ld ms ago (MaxPacketCacheTime=%lld.%06ld ms). Telling "
                     "encoder to send Intra.",
                     n, id, ssrc, a.ms, a.us, limit.ms, limit.us);
        return NackOutcome::Intra;
    }
    const bool resentBefore = e->retransmitTime != ZEL_TIME_INFINITE;
    const Millis since(resentBefore ? now - e->retransmitTime : 0), r(rtt);
    // A resend needs about one round trip to arrive, and reports sent before that still name the
    // packet. With a resend at 1000 ms and a round trip of 80 ms, reports before 1080 ms are
    // ignored. ZEL_TIME_INFINITE marks a packet not resent so far and must not enter the sum,
    // hence the test before it.
    if (resentBefore && now < e->retransmitTime + rtt) {
        ZEL_LOG_INFO(zelClientSenderLogCategory, kFile,
                     "Ignoring NACK for packet %i (source %s (ssrc %u)): Last retransmitted %lld.%06ld ms ago, rtt = %lld.%06ld ms", n, id, ssrc,
                     since.ms, since.us, r.ms, r.us);
        return NackOutcome::Ignore;
    }
    const ZelMediaDescription *bytes = ZelMediaPayloadGetEntry(&e->payload, ZEL_MEDIAPAYLOAD_TAG_Packet);
    if (bytes == nullptr) {
        ZEL_LOG_INFO(zelClientSenderLogCategory, kFile,
                     "Ignoring NACK for packet %i for source %s (ssrc %u): packet was not cached when transmitted.", n, id, ssrc);
        return NackOutcome::Ignore;
    }
    const ZelInt32 rtxType = RtxPayloadType(s);
    if (rtxType >= 0 && rtxType < 128) {
        // RFC 4588: the next number of the retransmission stream, the original timestamp, and a
        // payload of the original number (most significant byte first) and the original bytes.
        ZelRtxPacket rtx;
        ZelRtxPacketConstruct(&rtx, seq, &bytes->data);
        ZelDataBufferConstruct(&out.payload, 0, s->allocator);
        // Set before the encoding is tried, so that the buffer is released on the failure path
        // too.
        out.hasPayload = true;
        const bool encoded = ZelRtxPacketEncodePayload(&rtx, &out.payload, s->allocator);
        ZelRtxPacketDestruct(&rtx);
        if (!encoded) {
            ZEL_LOG_INFO(zelClientSenderLogCategory, kFile, "Ignoring NACK for packet %i (source %s (ssrc %u)): Unable to encode RTX payload", n,
                         id, ssrc);
            return NackOutcome::Ignore;
        }
        ZelRtpHeader *t = &s->retransmissionRtpHeader;
        t->payloadType = static_cast<ZelUint8>(rtxType);
        // Advanced after the payload has been encoded, so an encoding failure uses up no number of
        // the retransmission stream.
        ++t->sequenceNumber;
        t->marker = e->header.marker;
        if (ZelRtpHeaderConstructCopy(&out.header, t) == nullptr) return NackOutcome::Ignore;
        out.hasHeader = true;
        // Written to the copy alone; the retransmission header keeps its own timestamp.
        out.header.timestamp = e->header.timestamp;
    } else {
        ZEL_LOG_INFO(zelClientSenderLogCategory, kFile, "Not using RTX for sending retx packets");
        // Without a usable retransmission format the packet is repeated as first sent, with its
        // original number, SSRC and bytes.
        if (ZelRtpHeaderConstructCopy(&out.header, &e->header) == nullptr) return NackOutcome::Ignore;
        out.hasHeader = true;
        ZelDataBufferConstructCopy(&out.payload, &bytes->data);
        out.hasPayload = true;
    }
    if (const ZelMediaDescription *x = ZelMediaPayloadGetEntry(&e->payload, ZEL_MEDIAPAYLOAD_TAG_RawExtension)) {
        // An empty block is logged and left out, and the resend still goes ahead without an
        // extension.
        if (ZelDataBufferGetLength(&x->data) == 0) {
            ZEL_LOG_ERROR(zelClientSenderLogCategory, kFile, "Error constructing extension header for cached packet");
        } else {
            ZelDataBufferConstructCopy(&out.extension, &x->data);
            out.hasExtension = true;
        }
    }
    // The first counter rises with each resend granted, the second once per cached packet: a
    // packet repeated three times adds 3 and 1.
    ++s->statistics.retransmissionsAccepted;
    if (!resentBefore) ++s->statistics.cachedPacketsRetransmitted;
    if (resentBefore)
        ZEL_LOG_INFO(zelClientSenderLogCategory, kFile,
                     "Received NACK for packet %i, source %s (ssrc %u): Last retransmitted %lld.%06ld ms ago, rtt = %lld.%06ld ms.  Retransmitting "
                     "again.",
                     n, id, ssrc, since.ms, since.us, r.ms, r.us);
    else
        ZEL_LOG_INFO(zelClientSenderLogCategory, kFile,
                     "Received NACK for packet %i, source %s (ssrc %u): not previously retransmitted.  Retransmitting.", n, id, ssrc);
    return NackOutcome::Resend;
}

} // namespace

// Answers one loss report. JudgeNack decides and builds the resend under the mutex; sending it or
// asking for intra data happens after the mutex is released.
void ZelClientSenderProcessNack(ZelClientSender *s, ZelUint16 seq)
{
    ZelMutexLock(&s->mutex);
    ++s->statistics.nacksReceived;
    ZelMutexUnlock(&s->mutex);
    ZelClientPlugInHost *e = ZelClientSenderGetEncoder(s);
    if (e == nullptr) {
        ZEL_LOG_INFO(zelClientSenderLogCategory, kFile, "Received NACK prior to encoder selection");
        return;
    }
    const bool necessary = NackNecessary(e); // asked before the sender's mutex is taken
    // Declared outside the locked part, so its buffers live until the send has finished and are
    // then freed by its destructor.
    Resend resend;
    ZelMutexLock(&s->mutex);
    const NackOutcome outcome = JudgeNack(s, seq, necessary, resend);
    ZelMutexUnlock(&s->mutex);
    // The resend has no capture time, asks for no caching and is marked as a retransmission. The
    // original number goes along as realSeq, so that the cache entry can still be found when the
    // header carries a number of the retransmission stream. A request for intra data goes straight
    // to the encoder, past the repeat filter of ZelClientSenderProcessFir and without changing its
    // state.
    if (outcome == NackOutcome::Resend)
        (void)ZelClientSenderSend(s, &resend.header, resend.hasExtension ? &resend.extension : nullptr, &resend.payload, nullptr,
                                  ZEL_TIME_INFINITE, true, false, false, false, 2, 0, seq, false);
    else if (outcome == NackOutcome::Intra)
        AskForIntra(e);
    ZelClientSenderReleaseEncoder(s, e);
}

// Records when a cached packet was resent, which starts the one-round-trip pause in JudgeNack. The
// time must come from the monotonic clock, because it is compared with that clock there. Returns
// false for a number not in the cache or one tracked by its header alone, since neither can be
// resent.
ZelBool ZelClientSenderSetPacketRetransmitTime(ZelClientSender *s, ZelUint16 seq, ZelTime time)
{
    ZEL_ASSERT_TEXT(s != nullptr, "sender", "ZelClientSenderSetPacketRetransmitTime", kFile);
    zel::MutexLock lock(&s->mutex);
    ZelRtpPacketCacheEntry *e = ZelRtpPacketCacheGetEntry(&s->packetCache, seq);
    if (e == nullptr || e->state != ZEL_RTP_PACKET_CACHE_ENTRY_HeaderAndPayload) return false;
    e->retransmitTime = time;
    return true;
}

// Marks whether a packet, named by its number in the primary stream, is waiting in the shaper
// queue. Clear the mark when the packet leaves the queue: as long as it is set, loss reports for
// the packet are ignored. Returns false when the cache has no entry for the number.
ZelBool ZelClientSenderSetPacketQueued(ZelClientSender *s, ZelUint16 realSeq, ZelBool queued)
{
    zel::MutexLock lock(&s->mutex);
    ZelRtpPacketCacheEntry *e = ZelRtpPacketCacheGetEntry(&s->packetCache, realSeq);
    if (e == nullptr) return false;
    e->inShaperQueue = queued;
    return true;
}

ZelUint32 ZelClientSenderGetQueuedIntraCount(ZelClientSender *s)
{
    zel::MutexLock lock(&s->mutex);
    return s->queuedIntraCount;
}

// While the count is above 0, ZelClientSenderProcessFir turns requests away because intra data is
// already on its way. An increment without a matching decrement would therefore block such
// requests for good.
void ZelClientSenderIncrementQueuedIntraCount(ZelClientSender *s)
{
    zel::MutexLock lock(&s->mutex);
    ++s->queuedIntraCount;
}

// Must follow an earlier increment; the assertion checks that the count is not already 0.
void ZelClientSenderDecrementQueuedIntraCount(ZelClientSender *s)
{
    zel::MutexLock lock(&s->mutex);
    ZEL_ASSERT_TEXT(s->queuedIntraCount != 0, "sender->queuedIntraCount != 0", "ZelClientSenderDecrementQueuedIntraCount", kFile);
    --s->queuedIntraCount;
}

// Moves the start of the repeat window in ZelClientSenderProcessFir: a request with the last
// accepted number is ignored for two round trips from this time. The value must come from the
// monotonic clock.
void ZelClientSenderSetLastIntraTime(ZelClientSender *s, ZelTime time)
{
    zel::MutexLock lock(&s->mutex);
    s->lastIntraTime = time;
}

// The rate is taken as of now, from the bits that ZelClientSenderSend has added to the tracker.
ZelUint32 ZelClientSenderGetSentBitRate(ZelClientSender *s)
{
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    zel::MutexLock lock(&s->mutex);
    return ZelRateTrackerGetRateWithTime(&s->sentBitRateTracker, now);
}

// The report's loss figures and the estimator's round-trip time at its arrival go into the
// statistics; an audio encoder then gets the block (the Opus encoder sets its expected loss from
// it). The video encoders take no report.
void ZelClientSenderProcessReceiverReport(ZelClientSender *s, ZelUint32 reporter, const void *block)
{
    const auto *b = static_cast<const ZelRtcpReportBlock *>(block);
    const ZelUint64 rtt = s->session != nullptr ? ZelUint64(ZelAbaGetRoundTripTime(&s->session->aba)) * 1000 : 0;
    // The 24-bit cumulative count is signed: duplicates may make it negative.
    const ZelUint32 lost24 = b->cumulativeLost & 0xFFFFFFu;
    // Bit 23 is the sign, copied into the upper eight bits: 0xFFFFFE becomes 0xFFFFFFFE, which is
    // -2 as a signed 32-bit number, while 5 stays 5.
    const ZelUint32 lost = (lost24 & 0x800000u) != 0 ? (lost24 | 0xFF000000u) : lost24;
    {
        // The inner block ends the lock before the encoder is called. The round-trip time in
        // nanoseconds is stored as two 32-bit halves, the low one first, in the layout the
        // constructor uses for its initial value.
        zel::MutexLock lock(&s->mutex);
        s->statistics.cumulativeLost = lost;
        s->statistics.fractionLost = b->fractionLost;
        s->statistics.roundTripTime[0] = static_cast<ZelUint32>(rtt);
        s->statistics.roundTripTime[1] = static_cast<ZelUint32>(rtt >> 32);
    }
    ZelClientPlugInHost *e = ZelClientSenderGetEncoder(s);
    if (e == nullptr) return;
    const EncoderTable t(e);
    if (!t.video && t.audioOps->processReceiverReport != nullptr) t.audioOps->processReceiverReport(e, reporter, b);
    ZelClientSenderReleaseEncoder(s, e);
}

// Copies the stored counters and then fills in the rates, which are worked out for this moment
// instead of being kept in the statistics. The copy must come first, or it would overwrite the
// rates.
void ZelClientSenderGetStatistics(ZelClientSender *s, ZelClientSenderStatistics *out)
{
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    const ZelUint32 sent = ZelFrameRateTrackerCleanUp_(&s->sentFrameRateTracker, now);
    zel::MutexLock lock(&s->mutex);
    *out = s->statistics;
    out->inputFrameRate = ZelRateTrackerGetRateWithTime(&s->inputFrameRateTracker, now);
    out->sentFrameRate = sent;
    out->sentBitRate = ZelRateTrackerGetRateWithTime(&s->sentBitRateTracker, now);
    out->sentBytes = s->sentBytes;
}
