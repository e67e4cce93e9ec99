/*
 * Takes the packets of one remote source from its media connections, keeps the receive statistics
 * and feeds the source's current decoder plug-in. A packet is counted, a decoder is found or made
 * for its payload type, a retransmission is unwrapped and forward error correction is run, and
 * then the media is decoded. The receiver and its decoders are use-counted: the decoder field
 * holds one use, and a thread that decodes holds another. The receiver's mutex guards its fields,
 * but decoders and listeners are called without it. Where both are needed, the connection's mutex
 * is taken inside the receiver's.
 */
#include "Client/ZelClientReceiver.h"

#include <array>
#include <atomic>
#include <vector>
#include <string_view>

#include "Client/ZelClient.h"
#include "Client/ZelClientPlugInConstruct.h"
#include "Client/ZelClientMediaSession.h"
#include "Client/ZelCodecRegistry.h"
#include "Video/PlugIn/Client/ZelVideoDecoderPlugIn.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "Client/ZelClientReceiver";

void ZelClientReceiverDropDecoder_(ZelClientReceiver *r, ZelClientPlugInHost *d);

// The count is a plain field, so it is changed through this atomic view; only the constructor
// writes it directly, before anyone else can hold the receiver.
std::atomic_ref<ZelInt32> Uses(ZelClientReceiver *r)
{
    return std::atomic_ref<ZelInt32>(r->useCount);
}

// Packets that forward error correction rebuilt, gathered while the FEC receiver runs under the
// receiver's mutex and decoded after it (a decode never runs under that mutex).
struct Recovered {
    // Both members are copies that the entry owns until DecodeRebuilt destroys them.
    ZelRtpHeader header;
    ZelDataBuffer payload;
};
// Where FecRecovered puts its packets. FecStep sets it for the length of one step on its own
// thread, so two receivers working on different threads do not mix their packets.
thread_local std::vector<Recovered> *recoveredNow = nullptr;

constexpr ZelSizeT kFecWindow = 256;

// Runs inside FecStep, with the receiver's mutex held, so it only copies and queues. The local's
// copies pass to the queued entry and are therefore not destroyed here. Outside a step, or when
// the header cannot be copied, the packet is dropped.
void FecRecovered(ZelUlpFecReceiver *, void *, const ZelRtpHeader *header, const ZelDataBuffer *payload)
{
    if (recoveredNow == nullptr) return;
    Recovered r;
    if (ZelRtpHeaderConstructCopy(&r.header, header) == nullptr) return;
    ZelDataBufferConstructCopy(&r.payload, payload);
    recoveredNow->push_back(r);
}


// The six one-second trackers in their statistics order.
std::array<ZelRateTracker *, 6> RateTrackers(ZelClientReceiver *r)
{
    // The constructor, its failure path and the last release walk this same list, so a tracker
    // added here is made and destroyed with the others.
    return {&r->displayRateTracker, &r->decodeRateTracker,  &r->deliveredRateTracker, &r->deliveredDecodedRateTracker,
            &r->packetRateTracker,  &r->bitRateTracker};
}

using ReleasedFn = void (*)(ZelClientMediaSession *, void *userData, void *ownerData);

} // namespace

// Builds the receiver in r's storage, in numbered steps that the failure path can undo. On failure
// it returns NULL and does not call userDataRelease, so userData stays with the caller. On success
// the caller owns the single use. The storage must come from allocator, since the last release
// gives it back there. The session may be null: there is then no ranker, no codec registry and no
// listener.
ZelClientReceiver *ZelClientReceiverConstruct(ZelClientReceiver *r, const ZelSource *source, ZelClientMediaSession *session,
                                              const ZelMediaConnection *connection, void *userData,
                                              ZelClientReceiverUserDataRelease userDataRelease, ZelAllocator *allocator)
{
    if (r == nullptr) return nullptr;
    // The plug-in host's GetPayloadType reads the first 32-bit word of a host to tell a receiver
    // from a sender, so this must stay the first field and be set before a decoder exists.
    r->hostKind = ZEL_CLIENTRECEIVER_HostKind;
    int made = 0; // what the failure path gives back, in reverse order
    auto fail = [&]() -> ZelClientReceiver * {
        // Each test includes the lower steps: with made at 4, the energy candidate, the trackers,
        // the source and the mutex are undone, while the name and the FEC receiver, not yet made,
        // are left alone.
        if (made >= 6) ZelUlpFecReceiverDestruct(&r->fecReceiver);
        if (made >= 5) ZelStringDestruct(&r->name);
        if (made >= 4) ZelEnergyRankerCandidateDestruct(&r->energyCandidate);
        if (made >= 3) {
            for (ZelRateTracker *t : RateTrackers(r)) ZelRateTrackerDestruct(t);
            ZelFrameRateTrackerDestruct(&r->receivedFrameRateTracker);
        }
        if (made >= 2) ZelSourceDestruct(&r->source);
        if (made >= 1) ZelMutexDestruct(&r->mutex);
        return nullptr;
    };
    if (ZelMutexConstruct(&r->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return fail();
    made = 1;
    if (ZelSourceConstructCopy(&r->source, source) == nullptr) return fail();
    made = 2;
    r->statistics = ZelClientReceiverStatistics{};
    r->highestSequence = 0;
    // Zero makes the first primary packet count as in order whatever its number, because
    // highestSequence means nothing until then.
    r->sequenceSeen = 0;
    r->highestTimestamp = 0;
    // Zero means not yet known: no pause is judged until a first step between two consecutive
    // packets has been learned.
    r->packetDuration = 0;
    r->pauseTime = ZEL_TIME_INFINITE;
    if (ZelFrameRateTrackerConstruct(&r->receivedFrameRateTracker, allocator) == nullptr) return fail();
    for (ZelRateTracker *t : RateTrackers(r)) ZelRateTrackerConstruct(t, ZEL_NSECS_PER_SEC, allocator);
    made = 3;
    ZelEnergyRanker *ranker = session != nullptr ? &session->remoteEnergyRanker : nullptr;
    if (ZelEnergyRankerCandidateConstruct(&r->energyCandidate, ranker, allocator) == nullptr) return fail();
    made = 4;
    ZelStringConstructDefault(&r->name, allocator);
    made = 5;
    if (ZelUlpFecReceiverConstruct(&r->fecReceiver, ZelSourceGetPrimarySsrc(&r->source), kFecWindow, FecRecovered, r, allocator) == nullptr)
        return fail();
    made = 6;
    r->connection = static_cast<ZelMediaConnection *>(ZelAllocatorAllocate(allocator, sizeof(ZelMediaConnection)));
    if (r->connection == nullptr || ZelMediaConnectionConstructCopy(r->connection, connection) == nullptr) {
        // Only the memory goes back here, because the copy in it was not constructed.
        if (r->connection != nullptr) ZelAllocatorDeallocate(allocator, r->connection, sizeof(ZelMediaConnection));
        return fail();
    }
    r->decoder = nullptr;
    // Set while GetDecoder swaps decoders with the mutex released; a second thread that wants to
    // swap meanwhile gives up its own decoder.
    r->decoderSwitching = 0;
    // Once this is set GetDecoder makes no new decoder, though it still hands out one that is in
    // place.
    r->unregistered = false;
    r->decoderPayloadType = ZEL_CLIENTRECEIVER_NoPayloadType;
    r->rtxPayloadType = ZEL_CLIENTRECEIVER_NoPayloadType;
    // ReceivePacket takes a value other than this one as the sign that the stream is protected,
    // and only then feeds its media packets to the FEC receiver.
    r->fecPayloadType = ZEL_CLIENTRECEIVER_NoPayloadType;
    // The generation fields keep these values until a packet brings a source generation entry of
    // at least three bytes.
    r->generationRank = -1;
    r->generationRound = -1;
    r->generationSize = 0;
    r->lastPacketTime = ZEL_TIME_INFINITE;
    r->inDecoderCache = false;
    r->lruPrevious = r->lruNext = nullptr;
    r->srReferenceTime = ZEL_TIME_INFINITE;
    r->srRtpTimestamp = 0;
    r->elapsedTime = ZEL_TIME_INFINITE;
    r->lastRtpTimestamp = 0;
    r->speechDetected = 0;
    r->rankChangeTime = ZelTimeGetCurrentMonotonicTime();
    r->useCount = 1;
    r->session = session;
    r->userData = userData;
    r->userDataRelease = userDataRelease;
    r->allocator = allocator;
    return r;
}

// The caller must already hold a use, which keeps the receiver alive during the call; relaxed
// order is enough, as nothing is published by it.
void ZelClientReceiverAcquire(ZelClientReceiver *r)
{
    Uses(r).fetch_add(1, std::memory_order_relaxed);
}

void ZelClientReceiverRelease(ZelClientReceiver *r)
{
    // The subtraction returns the count before it, so 1 marks the last use. Acquire and release
    // order lets the destroying thread see what other holders wrote before they let go.
    if (Uses(r).fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    ZEL_LOG_DEBUG(zelClientReceiverLogCategory, kFile, "Destroying receiver for source %s", ZelStringCStr(&r->source.id));
    // The last use: no RTCP requests are withdrawn, the connection goes with the receiver.
    if (ZelClientPlugInHost *d = r->decoder) {
        // The field is emptied before the listeners are called, so a query such as
        // ZelClientReceiverGetDecoderInfo made from one of them finds no decoder.
        r->decoder = nullptr;
        ZelClientReceiverDropDecoder_(r, d);
    }
    // The connection goes after the decoder, because the host calls open to a decoder read it
    // through the receiver.
    ZelMediaConnectionDestruct(r->connection);
    ZelAllocatorDeallocate(r->allocator, r->connection, sizeof(ZelMediaConnection));
    // The owner hears of the receiver's end before its word is given back.
    if (ZelClientMediaSession *m = r->session; m != nullptr && ZelCallbackGateEnter(&m->callbackGate)) {
        // Reached only if the session's gate let the call in; the owner then still gets a valid
        // userData.
        if (m->receiverReleasedCallback != nullptr)
            reinterpret_cast<ReleasedFn>(m->receiverReleasedCallback)(m, r->userData, m->ownerData);
        ZelCallbackGateLeave(&m->callbackGate);
    }
    // Does not depend on the session or its gate: the word is given back even when the owner could
    // not be told.
    if (r->userDataRelease != nullptr) r->userDataRelease(r->userData, r->allocator);
    ZelStringDestruct(&r->name);
    ZelEnergyRankerCandidateDestruct(&r->energyCandidate);
    for (ZelRateTracker *t : RateTrackers(r)) ZelRateTrackerDestruct(t);
    ZelFrameRateTrackerDestruct(&r->receivedFrameRateTracker);
    ZelSourceDestruct(&r->source);
    ZelUlpFecReceiverDestruct(&r->fecReceiver);
    ZelMutexDestruct(&r->mutex);
    ZelAllocatorDeallocate(r->allocator, r, sizeof(ZelClientReceiver));
}

// The name is kept twice, for the receiver and for its energy candidate, and both are set under
// one lock. False means that one of the two was not stored; the candidate is not tried when the
// first fails.
ZelBool ZelClientReceiverSetName(ZelClientReceiver *r, const char *name)
{
    zel::MutexLock lock(&r->mutex);
    if (ZelStringAssignCStr(&r->name, name) == nullptr) return false;
    return ZelEnergyRankerCandidateSetName(&r->energyCandidate, name);
}

namespace {

// The operations pointer carries no type, so this test must come before it is cast to the video or
// the audio table.
bool IsVideo(const ZelClientPlugInHost *d)
{
    return ZelMediaGetImpl(&d->media)->mediaType == ZEL_MEDIATYPE_Video;
}

// Valid only after IsVideo has said yes.
ZelVideoDecoder *AsVideoDecoder(ZelClientPlugInHost *d)
{
    return reinterpret_cast<ZelVideoDecoder *>(d); // the video decoder begins with the header
}

// Encoding names are compared without regard to ASCII case.
bool NameIs(const ZelString *name, std::string_view wanted)
{
    return ZelCodecRegistryCompareNames(ZelStringCStr(name), ZelStringLength(name), wanted.data(), wanted.size()) == 0;
}

// The text belongs to the media, so it must not be used after the media is destroyed.
const char *CodecName(const ZelMedia *m)
{
    return ZelStringCStr(&ZelMediaGetImpl(m)->name);
}

// The plug-in's construction for the codec's media type, on the receiver as its host.
ZelClientPlugInHost *ConstructDecoder(ZelClientReceiver *r, const void *operations, ZelUintPtr word, const ZelMedia *codec)
{
    // The receiver passed as host is what the plug-in host calls later cast context->host back to.
    return zel::client::ConstructPlugIn<ZelVideoDecoderPlugIn, ZelAudioDecoderPlugIn>(operations, &r->source, codec, r, word, r->allocator);
}

// Video decoders get the bytes of the Packet entry alone, audio decoders the whole payload. An
// empty table slot, or a video payload without that entry, gives false. The caller must hold a use
// of the decoder.
ZelBool Decode(ZelClientPlugInHost *d, const ZelRtpHeader *header, const ZelMediaPayload *payload)
{
    if (IsVideo(d)) {
        auto *ops = static_cast<const ZelVideoDecoderPlugIn *>(d->operations);
        const ZelMediaDescription *packet = ZelMediaPayloadGetEntry(payload, ZEL_MEDIAPAYLOAD_TAG_Packet);
        return ops->decode != nullptr && packet != nullptr && ops->decode(AsVideoDecoder(d), header, &packet->data);
    }
    auto *ops = static_cast<const ZelAudioDecoderPlugIn *>(d->operations);
    return ops->receiveFrame != nullptr && ops->receiveFrame(d, header, payload);
}

// Audio decoder tables have no window slot: they track nothing.
ZelUint32 NackWindowSize(ZelClientPlugInHost *d)
{
    if (!IsVideo(d)) return 0;
    auto *ops = static_cast<const ZelVideoDecoderPlugIn *>(d->operations);
    return ops->getNackWindowSize != nullptr ? ops->getNackWindowSize(AsVideoDecoder(d)) : 0;
}

void DestructDecoder(ZelClientPlugInHost *d)
{
    if (IsVideo(d)) {
        auto *ops = static_cast<const ZelVideoDecoderPlugIn *>(d->operations);
        if (ops->destruct != nullptr) ops->destruct(AsVideoDecoder(d));
        return;
    }
    auto *ops = static_cast<const ZelAudioDecoderPlugIn *>(d->operations);
    if (ops->destruct != nullptr) ops->destruct(d);
}

// Gives back one use and destroys the decoder with the last. The decision is made under the
// decoder's mutex but the destruction comes after the unlock, since the mutex is part of what is
// destroyed. The caller must not touch the decoder afterwards.
void Unuse(ZelClientPlugInHost *d)
{
    ZelMutexLock(&d->mutex);
    const bool last = --d->useCount == 0;
    ZelMutexUnlock(&d->mutex);
    if (last) DestructDecoder(d);
}

using DecoderPairFn = void (*)(ZelClientMediaSession *, const ZelSource *, ZelUint32, ZelClientPlugInHost *, void *, void *);

// The owner's created or destroyed pairs, in order, while the session's callbacks are open.
void CallDecoderPairs(ZelClientReceiver *r, ZelClientMediaSessionListenerKind kind, ZelClientPlugInHost *decoder)
{
    // No caller here holds the receiver's mutex at this point, so a listener that waits for
    // another thread using the receiver does not block it.
    ZelClientMediaSession *m = r->session;
    if (m == nullptr || !ZelCallbackGateEnter(&m->callbackGate)) return;
    const ZelVector_ZelClientMediaSessionListener &pairs = m->listeners[kind];
    for (const ZelClientMediaSessionListener *p = pairs.begin; p != pairs.end; ++p)
        if (p->callback != nullptr)
            reinterpret_cast<DecoderPairFn>(p->callback)(m, &r->source, ZelSourceGetPrimarySsrc(&r->source), decoder, p->userData,
                                                         r->userData);
    ZelCallbackGateLeave(&m->callbackGate);
}

// A new or no decoder starts without the old one's outstanding FIR and NACKs: a tracker of no
// packets withdraws every NACK of the SSRC, and the next packet sets the new decoder's window.
void ClearRequests(ZelClientReceiver *r)
{
    const ZelUint32 ssrc = ZelSourceGetPrimarySsrc(&r->source);
    zel::MutexLock lock(&r->mutex);
    // A connection without an implementation has no requests to withdraw.
    if (r->connection->impl == nullptr) return;
    ZelMediaConnectionClearFir(r->connection, ssrc);
    ZelMediaConnectionSetNackTracking(r->connection, ssrc, 0);
}

// The media the receiver's connection gives the payload type into out (constructed); false when
// it has none.
bool MediaOf(ZelClientReceiver *r, ZelInt32 payloadType, ZelMedia *out)
{
    zel::MutexLock lock(&r->mutex);
    ZelMediaConnectionImpl *c = r->connection->impl;
    // RTP payload types have seven bits, so -1 or 128 is turned away before the table is asked.
    if (c == nullptr || payloadType < 0 || payloadType > 127) return false;
    ZelMutexLock(&c->mutex);
    const ZelMedia *m = ZelUnordered_ZelUint__ZelMediaGet(&c->localConnection.payloadTypeToMedia, ZelUint(payloadType));
    // The entry found lies in the connection's table, so it is copied before that mutex is
    // released. The caller destroys out only when the result is true.
    const bool found = m != nullptr && ZelMediaConstructCopy(out, m) != nullptr;
    ZelMutexUnlock(&c->mutex);
    return found;
}

// The "rtx" format retransmitting the decoder's codec and the "ulpfec" format of the connection;
// each keeps its value when the connection has none. Under the receiver's mutex.
void FindRepairPayloadTypes(ZelClientReceiver *r, const ZelMedia *codec)
{
    // Reads the connection directly, so the caller's lock on the receiver must span the call; the
    // connection's own mutex is added for the payload type lookups.
    ZelMediaConnectionImpl *c = r->connection->impl;
    if (c == nullptr) return;
    ZelVector_ZelMedia medias;
    ZelVector_ZelMediaConstruct(&medias, r->allocator);
    if (ZelMediaConnectionGetMediaList(r->connection, &medias) != nullptr) {
        ZelMutexLock(&c->mutex);
        for (const ZelMedia *m = medias.begin; m != medias.end; ++m) {
            const ZelMediaImpl *impl = ZelMediaGetImpl(m);
            const ZelUint *type = ZelUnordered_ZelMedia__ZelUintGet(&c->localConnection.mediaToPayloadType, m);
            if (type == nullptr) continue;
            if (NameIs(&impl->name, "rtx")) {
                // A connection may carry one rtx format per codec. With VP8 on 96, its rtx on 97,
                // H264 on 98 and its rtx on 99, a VP8 decoder picks 97, because only that format's
                // first associated media equals the codec.
                if (impl->associatedMedia.begin != impl->associatedMedia.end && ZelMediaEqual(impl->associatedMedia.begin, codec))
                    r->rtxPayloadType = ZelInt32(*type);
            } else if (NameIs(&impl->name, "ulpfec")) {
                // Not tied to a codec; with several such formats the last in the list is kept.
                r->fecPayloadType = ZelInt32(*type);
            }
        }
        ZelMutexUnlock(&c->mutex);
    }
    ZelVector_ZelMediaDestruct(&medias);
}

// The RTX payload's original sequence number (most significant byte first) and the bytes behind
// it; false when the payload is too short to carry one.
bool ParseRtx(const ZelDataBuffer *rtx, ZelUint16 *sequence, ZelDataBuffer *inner)
{
    // Inner is constructed only when the result is true, and the caller then destroys it.
    if (ZelDataBufferGetLength(rtx) < 2) return false;
    const ZelUint8 *p = ZelDataBufferGetDataConst(rtx);
    *sequence = ZelUint16((ZelUint16(p[0]) << 8) | p[1]);
    // Bytes 0x12 0x34 give sequence number 0x1234, which is 4660, and the view begins at the third
    // byte. A payload of exactly two bytes leaves an empty view.
    ZelDataBufferConstructView(inner, rtx, 2);
    return true;
}

} // namespace

// Returns the decoder for a packet with a use for the caller, who gives it back through
// ZelClientReceiverReleaseDecoder, or NULL. The current decoder is handed out under the mutex.
// Otherwise a new one is built unlocked and swapped in through two locked sections, with
// decoderSwitching set between them so that the listeners can be called without the mutex.
ZelClientPlugInHost *ZelClientReceiverGetDecoder(ZelClientReceiver *r, ZelInt32 payloadType, ZelBool isSecondary)
{
    const ZelUint32 ssrc = ZelSourceGetPrimarySsrc(&r->source);
    const char *id = ZelStringCStr(&r->source.id);
    {
        zel::MutexLock lock(&r->mutex);
        // A secondary packet carries the payload type of a repair format, not of the codec, so it
        // takes whatever decoder is there: with a decoder made for 96, a secondary packet of type
        // 97 gets that one.
        if (r->decoder != nullptr && (isSecondary || payloadType == r->decoderPayloadType)) {
            // The use is added while the receiver's mutex is still held. The field's own use
            // cannot be given up in between, so the decoder is alive when it is counted.
            ZelMutexLock(&r->decoder->mutex);
            ++r->decoder->useCount;
            ZelMutexUnlock(&r->decoder->mutex);
            return r->decoder;
        }
        // A packet that reached the receiver after its removal, through a use held elsewhere,
        // makes no decoder: the removal ended the receiver's last one while the session stood.
        if (r->unregistered) return nullptr;
        // A repair payload type does not name the codec, so a secondary packet cannot start a
        // decoder.
        if (isSecondary) {
            ZEL_LOG_ERROR(zelClientReceiverLogCategory, kFile,
                          "Received secondary packets before primary packets (payload type %u from source %s (ssrc %u))",
                          ZelUint(payloadType), id, ssrc);
            return nullptr;
        }
    }
    // Constructed only when MediaOf succeeds; after that each way out of the function must destroy
    // it.
    ZelMedia codec;
    if (!MediaOf(r, payloadType, &codec)) {
        ZEL_LOG_ERROR(zelClientReceiverLogCategory, kFile, "Received unexpected payload type %u from source %s (ssrc %u)",
                      ZelUint(payloadType), id, ssrc);
        return nullptr;
    }
    ZelUintPtr word = 0;
    const void *ops = ZelClientReceiverLookupDecoderFor_(r, &codec, &word);
    if (ops == nullptr) {
        ZEL_LOG_ERROR(zelClientReceiverLogCategory, kFile, "Received unexpected payload type %u from source %s (ssrc %u)",
                      ZelUint(payloadType), id, ssrc);
        ZelMediaDestruct(&codec);
        return nullptr;
    }
    // Built without the receiver's mutex, so two threads may get here at once; the check of
    // decoderSwitching below settles which one goes on. The use the new decoder starts with
    // becomes that of r->decoder.
    ZelClientPlugInHost *made = ConstructDecoder(r, ops, word, &codec);
    if (made == nullptr) {
        ZEL_LOG_ERROR(zelClientReceiverLogCategory, kFile, "Could not create %s decoder for source %s (ssrc %u)", CodecName(&codec), id,
                      ssrc);
        ZelMediaDestruct(&codec);
        return nullptr;
    }
    ZelClientPlugInHost *old = nullptr;
    ZelInt32 oldType = 0;
    ZelMutexLock(&r->mutex);
    // Another thread is in the middle of a swap. This thread's decoder ends before any listener
    // has heard of it, and its packet goes without one.
    if (r->decoderSwitching) {
        ZelMutexUnlock(&r->mutex);
        Unuse(made);
        ZelMediaDestruct(&codec);
        return nullptr;
    }
    old = r->decoder;
    oldType = r->decoderPayloadType;
    // The field's use moves to old. Until the new decoder is stored other threads find none here,
    // and those that build one back out on the flag.
    r->decoder = nullptr;
    r->decoderSwitching = 1;
    ZelMutexUnlock(&r->mutex);

    if (old != nullptr) {
        ZelMedia oldMedia;
        // The connection may have changed since the old decoder was made and no longer know its
        // payload type, hence the fallback name in the log.
        const bool known = MediaOf(r, oldType, &oldMedia);
        ZEL_LOG_INFO(zelClientReceiverLogCategory, kFile, "Creating %s decoder for source %s (ssrc %u), replacing %s decoder",
                     CodecName(&codec), id, ssrc, known ? CodecName(&oldMedia) : "Unknown");
        if (known) ZelMediaDestruct(&oldMedia);
        ClearRequests(r);
        // The listeners are told while the field's former use still keeps the old decoder alive.
        // Giving that use back destroys it only when no other thread is still decoding with it.
        CallDecoderPairs(r, ZEL_CLIENTMEDIASESSION_DecoderDestroyed, old);
        Unuse(old);
    } else {
        ZEL_LOG_INFO(zelClientReceiverLogCategory, kFile, "Creating %s decoder for source %s (ssrc %u)", CodecName(&codec), id, ssrc);
    }
    // Announced before it is stored in the receiver, so the listeners know the decoder before
    // another thread can get it from here and feed it.
    CallDecoderPairs(r, ZEL_CLIENTMEDIASESSION_DecoderCreated, made);

    ZelMutexLock(&r->mutex);
    if (r->unregistered) {
        // Removed meanwhile: the removal found no decoder to end, and this one ends here.
        r->decoderSwitching = 0;
        ZelMutexUnlock(&r->mutex);
        // Its creation was already announced, so its end is too, and the listeners' pairs stay
        // balanced.
        CallDecoderPairs(r, ZEL_CLIENTMEDIASESSION_DecoderDestroyed, made);
        Unuse(made);
        ZelMediaDestruct(&codec);
        return nullptr;
    }
    r->decoder = made;
    ZelMutexLock(&made->mutex);
    ++made->useCount; // the caller's
    ZelMutexUnlock(&made->mutex);
    r->decoderPayloadType = payloadType;
    // Done in the same locked section that stores the decoder and its payload type, so a reader
    // under the mutex sees repair types that go with the decoder.
    FindRepairPayloadTypes(r, &codec);
    r->decoderSwitching = 0;
    ZelMutexUnlock(&r->mutex);
    ZelMediaDestruct(&codec);
    return made;
}

// The receiver plays no part: the decoder may have been replaced since, and then this may be the
// use that ends it.
void ZelClientReceiverReleaseDecoder(ZelClientReceiver *, ZelClientPlugInHost *decoder)
{
    Unuse(decoder);
}

// Takes the decoder out of the receiver and gives up the field's use; a thread that is decoding
// keeps it alive until done. The payload type stays, but with the field empty the next primary
// packet builds a new decoder unless the receiver is unregistered.
void ZelClientReceiverClearDecoder(ZelClientReceiver *r)
{
    ZelMutexLock(&r->mutex);
    ZelClientPlugInHost *d = r->decoder;
    r->decoder = nullptr;
    const ZelInt32 type = r->decoderPayloadType;
    ZelMutexUnlock(&r->mutex);
    if (d == nullptr) return;
    ZelMedia media;
    if (MediaOf(r, type, &media)) {
        ZEL_LOG_INFO(zelClientReceiverLogCategory, kFile, "Destroying %s decoder for source %s (ssrc %u)", CodecName(&media),
                     ZelStringCStr(&r->source.id), ZelSourceGetPrimarySsrc(&r->source));
        ZelMediaDestruct(&media);
    }
    ClearRequests(r);
    CallDecoderPairs(r, ZEL_CLIENTMEDIASESSION_DecoderDestroyed, d);
    Unuse(d);
}

// False when there is no decoder or the copy fails; only on true does the caller have a media to
// destroy.
ZelBool ZelClientReceiverGetDecoderInfo(ZelClientReceiver *r, ZelMedia *out)
{
    zel::MutexLock lock(&r->mutex);
    return r->decoder != nullptr && ZelMediaConstructCopy(out, &r->decoder->media) != nullptr;
}

// Zero for a receiver without a decoder, for audio and for a table without this slot. The use
// taken under the lock lets the plug-in be asked after the mutex is released.
ZelUint32 ZelClientReceiverGetDecodePpsFactor(ZelClientReceiver *r)
{
    ZelClientPlugInHost *d = nullptr;
    {
        zel::MutexLock lock(&r->mutex);
        d = r->decoder;
        if (d == nullptr) return 0;
        ZelMutexLock(&d->mutex);
        ++d->useCount;
        ZelMutexUnlock(&d->mutex);
    }
    ZelUint32 factor = 0;
    if (IsVideo(d)) {
        auto *ops = static_cast<const ZelVideoDecoderPlugIn *>(d->operations);
        if (ops->getDecodeCapacity != nullptr) factor = ops->getDecodeCapacity(AsVideoDecoder(d));
    }
    Unuse(d);
    return factor;
}

// Finds the decoder table by the codec's encoding name in the session's registry. NULL without a
// session or registry, or when the name has no entry; word is then left as it was. Composing
// decoders reach it too, through the host's LookupDecoder.
const void *ZelClientReceiverLookupDecoderFor_(ZelClientReceiver *r, const ZelMedia *codec, ZelUintPtr *word)
{
    auto *registry = static_cast<ZelCodecRegistry *>(r->session != nullptr ? r->session->codecRegistry : nullptr);
    ZelCodecRegistryPlugIn plugIn;
    if (registry == nullptr || !ZelCodecRegistryGetDecoder(registry, CodecName(codec), &plugIn)) return nullptr;
    if (word != nullptr) *word = reinterpret_cast<ZelUintPtr>(plugIn.data);
    return plugIn.operations;
}

namespace {

// Each packet that forward error correction rebuilt withdraws its NACK and reaches the decoder
// of its payload type.
void DecodeRebuilt(ZelClientReceiver *r, std::vector<Recovered> &rebuilt)
{
    const ZelUint32 primary = ZelSourceGetPrimarySsrc(&r->source);
    for (Recovered &p : rebuilt) {
        {
            zel::MutexLock lock(&r->mutex);
            // The packet is here now, so it need not be sent again.
            ZelMediaConnectionClearNack(r->connection, primary, p.header.sequenceNumber);
        }
        ZelMediaPayload payload;
        ZelMediaConnection connection;
        {
            zel::MutexLock lock(&r->mutex);
            // A private copy lets the payload be built without the mutex while another packet may
            // assign the receiver a different connection.
            ZelMediaConnectionConstructCopy(&connection, r->connection);
        }
        if (ZelMediaPayloadConstructFromPayload(&payload, &p.header, &p.payload, &connection, r->allocator)) {
            ZEL_LOG_DEBUG(zelClientReceiverLogCategory, kFile, "Recovered packet seq %d ts %lu pt %u for ssrc %u from FEC", p.header.sequenceNumber,
                          static_cast<unsigned long>(p.header.timestamp), ZelUint(p.header.payloadType), primary);
            // Treated as a primary packet, so a rebuilt packet with a new payload type can switch
            // the decoder as a received one would.
            if (ZelClientPlugInHost *decoder = ZelClientReceiverGetDecoder(r, p.header.payloadType, false)) {
                Decode(decoder, &p.header, &payload);
                Unuse(decoder);
            }
            ZelMediaPayloadDestruct(&payload);
        }
        ZelMediaConnectionDestruct(&connection);
        // Ends the copies that FecRecovered made, whether or not the packet could be decoded.
        ZelDataBufferDestruct(&p.payload);
        ZelRtpHeaderDestruct(&p.header);
    }
    rebuilt.clear();
}

// Runs one step of the FEC receiver under the mutex, gathering what it rebuilds.
template <typename Step>
void FecStep(ZelClientReceiver *r, std::vector<Recovered> &rebuilt, Step step)
{
    // The mutex guards the FEC receiver's state during the step. The caller decodes what was
    // gathered only after this returns.
    zel::MutexLock lock(&r->mutex);
    recoveredNow = &rebuilt;
    step(&r->fecReceiver);
    recoveredNow = nullptr;
}

} // namespace

// Header and payload stay the caller's and are not changed; a retransmission is rewritten in
// copies. Primary packets and unwrapped retransmissions go on to error correction and the decoder,
// while other secondary packets end early. A packet for which no decoder can be had is still
// counted.
void ZelClientReceiverReceivePacket(ZelClientReceiver *r, const ZelMediaConnection *connection, const ZelRtpHeader *header,
                                    const ZelMediaPayload *payload)
{
    {
        zel::MutexLock lock(&r->mutex);
        // Counts a packet even if it turns out to have no Packet entry; the byte counts below
        // leave such a packet out.
        ++r->statistics.packetsReceived;
        if (const ZelMediaDescription *g = ZelMediaPayloadGetEntry(payload, ZEL_MEDIAPAYLOAD_TAG_SelSourceGeneration);
            g != nullptr && ZelDataBufferGetLength(&g->data) >= 3) {
            const ZelUint8 *b = ZelDataBufferGetDataConst(&g->data);
            // The entry holds rank, size and round in that order: bytes 2, 5, 1 mean rank 2, size
            // 5, round 1. A shorter entry leaves the previous values.
            r->generationRank = b[0];
            r->generationSize = b[1];
            r->generationRound = b[2];
        }
        // Payload types are looked up and NACKs withdrawn on the receiver's own copy, so it
        // follows the connection the latest packet came on. This must precede the decoder lookup
        // below.
        if (!ZelMediaConnectionEqual(r->connection, connection)) ZelMediaConnectionAssign(r->connection, connection);
    }
    const ZelMediaDescription *packet = ZelMediaPayloadGetEntry(payload, ZEL_MEDIAPAYLOAD_TAG_Packet);
    if (packet == nullptr) {
        ZEL_LOG_ERROR(zelClientReceiverLogCategory, kFile, "No packet payload entry in media payload.");
        return;
    }
    const ZelUint32 primary = ZelSourceGetPrimarySsrc(&r->source);
    const bool secondary = ZelSourceHasSecondarySsrc(&r->source) && header->ssrc == ZelSourceGetSecondarySsrc(&r->source);
    // Comes before the repair types are compared, because making the decoder is what finds them.
    // For a secondary packet it only hands out an existing decoder.
    ZelClientPlugInHost *decoder = ZelClientReceiverGetDecoder(r, header->payloadType, secondary);
    bool rtx = false, fec = false;
    ZelInt32 mediaType = 0;
    const ZelUint length = ZelDataBufferGetLength(&packet->data);
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    // Secondary packets carry repair data, not new frames, and would distort the frame rate.
    if (!secondary) ZelFrameRateTrackerUpdateWithTime(&r->receivedFrameRateTracker, header->timestamp, now);
    {
        zel::MutexLock lock(&r->mutex);
        rtx = secondary && header->payloadType == r->rtxPayloadType;
        fec = secondary && !rtx && header->payloadType == r->fecPayloadType;
        mediaType = r->decoderPayloadType;
        const ZelUint total = ZelRtpHeaderGetLength(header) + length;
        ZelRateTrackerUpdate(&r->packetRateTracker, 1, now);
        // With a 12-byte header and 1000 bytes of payload, total is 1012 and the tracker gets 8096
        // + 224 = 8320 bits. The statistics below count 1012 and 1000 bytes, without the IP and
        // UDP part.
        ZelRateTrackerUpdate(&r->bitRateTracker, total * 8 + 224, now); // with the IP and UDP headers
        r->statistics.bytesReceived += total;
        r->statistics.payloadBytesReceived += length;
        if (!secondary) {
            // In order: beyond the highest number so far, across the 16-bit wrap.
            ++r->statistics.sequencedPackets;
            // The signed 16-bit difference carries the order across the wrap: after 65535, number
            // 2 is 3 ahead; after 2, number 65534 is -4, thus late. A duplicate of the highest
            // gives 0 and is not in order either.
            const ZelInt16 ahead = ZelInt16(ZelUint16(header->sequenceNumber - r->highestSequence));
            if (r->sequenceSeen == 0 || ahead > 0) {
                ++r->statistics.inOrderPackets;
                // A pause of the sender: the next number, but later in RTP time than twice the
                // stream's packet duration. After a sequence gap the step is not judged (packets
                // were lost in it), nor is one that does not go forward.
                if (r->sequenceSeen != 0 && ahead == 1) {
                    const ZelInt32 step = ZelInt32(header->timestamp - r->highestTimestamp);
                    // The halving is in whole numbers. With a duration of 3000, a step of 6001
                    // halves to 3000 and becomes the new duration, while 6002 halves to 3001 and
                    // marks a pause, leaving the duration alone. A step of 0, as between packets
                    // with one timestamp, changes nothing.
                    if (step > 0 && r->packetDuration != 0 && ZelUint32(step) / 2 > r->packetDuration)
                        r->pauseTime = now;
                    else if (step > 0)
                        r->packetDuration = ZelUint32(step);
                }
                // Late packets do not get here, so the highest number and its timestamp belong to
                // the same packet.
                r->highestSequence = header->sequenceNumber;
                r->highestTimestamp = header->timestamp;
                r->sequenceSeen = 1;
            }
        }
    }
    if (secondary)
        ZEL_LOG_DEBUG(zelClientReceiverLogCategory, kFile,
                      "Received RTP packet seq %d ts %lu length %lu pt %u from ssrc %u (secondary for ssrc %u).",
                      header->sequenceNumber, static_cast<unsigned long>(header->timestamp), static_cast<unsigned long>(length),
                      ZelUint(header->payloadType), header->ssrc, primary);
    else
        ZEL_LOG_DEBUG(zelClientReceiverLogCategory, kFile, "Received RTP packet seq %d ts %lu length %lu pt %u from ssrc %u.",
                      header->sequenceNumber, static_cast<unsigned long>(header->timestamp), static_cast<unsigned long>(length),
                      ZelUint(header->payloadType), header->ssrc);

    // The rest works through these two pointers, which name either the caller's packet or the
    // unwrapped copies. The flag copies tells whether the inner pair was constructed and must be
    // destroyed.
    const ZelRtpHeader *useHeader = header;
    const ZelMediaPayload *usePayload = payload;
    ZelRtpHeader innerHeader;
    ZelMediaPayload innerPayload;
    bool copies = false;
    if (secondary) {
        if (!rtx) {
            // A repair packet is not for this decoder; DecodeRebuilt gets one itself for each
            // packet rebuilt.
            if (decoder != nullptr) Unuse(decoder);
            if (fec) {
                std::vector<Recovered> rebuilt;
                FecStep(r, rebuilt, [&](ZelUlpFecReceiver *f) { (void)ZelUlpFecReceiverFecPacketReceived(f, &packet->data); });
                DecodeRebuilt(r, rebuilt);
            } else {
                ZEL_LOG_WARNING(zelClientReceiverLogCategory, kFile,
                                "Packet seq %d ts %lu length %lu has unsupported payload type %d for secondary ssrc %u (primary ssrc %u)",
                                header->sequenceNumber, static_cast<unsigned long>(header->timestamp),
                                static_cast<unsigned long>(length), ZelInt(header->payloadType), header->ssrc, primary);
            }
            return;
        }
        ZelUint16 original = 0;
        ZelDataBuffer inner;
        if (!ParseRtx(&packet->data, &original, &inner)) {
            ZEL_LOG_ERROR(zelClientReceiverLogCategory, kFile, "Unable to parse RTX packet seq %d ts %lu length %lu pt %u from ssrc %u.",
                          header->sequenceNumber, static_cast<unsigned long>(header->timestamp), static_cast<unsigned long>(length),
                          ZelUint(header->payloadType), header->ssrc);
            if (decoder != nullptr) Unuse(decoder);
            return;
        }
        ZEL_LOG_DEBUG(zelClientReceiverLogCategory, kFile,
                      "Recovered packet seq %d ts %lu length %lu pt %u from RTX packet seq %d for ssrc %u pt %u (on secondary source %u)",
                      original, static_cast<unsigned long>(header->timestamp), static_cast<unsigned long>(ZelDataBufferGetLength(&inner)),
                      ZelUint(header->payloadType), header->sequenceNumber, primary, ZelUint(mediaType), header->ssrc);
        ZelMediaDescription entry;
        ZelMediaDescriptionConstructFromDataBuffer(&entry, ZEL_MEDIAPAYLOAD_TAG_Packet, &inner);
        ZelDataBufferDestruct(&inner);
        const bool built = ZelMediaPayloadConstructCopy(&innerPayload, payload) != nullptr;
        // Only the copy's Packet entry is replaced, by the bytes behind the sequence number; its
        // other entries stay as they came.
        const bool set = built && ZelMediaPayloadRemoveEntry(&innerPayload, ZEL_MEDIAPAYLOAD_TAG_Packet) &&
                         ZelMediaPayloadSetEntry(&innerPayload, ZEL_MEDIAPAYLOAD_TAG_Packet, &entry);
        ZelMediaDescriptionDestruct(&entry);
        const bool headed = set && ZelRtpHeaderConstructCopy(&innerHeader, header) != nullptr;
        // The header copy is the last link of the chain, so on this path it was not constructed
        // and only the payload may need destroying. The packet is dropped.
        if (!headed) {
            if (built) ZelMediaPayloadDestruct(&innerPayload);
            if (decoder != nullptr) Unuse(decoder);
            return;
        }
        // Gives the packet back its place in the primary stream. A retransmission with payload
        // type 97 whose first bytes are 0x12 0x34, for a decoder of type 96, becomes packet 4660
        // of type 96 on the primary SSRC with its timestamp unchanged.
        innerHeader.sequenceNumber = original;
        innerHeader.payloadType = ZelUint8(mediaType);
        innerHeader.ssrc = primary;
        {
            zel::MutexLock lock(&r->mutex);
            // What was asked for has arrived, so the request for the original number is withdrawn.
            ZelMediaConnectionClearNack(r->connection, primary, original);
        }
        useHeader = &innerHeader;
        usePayload = &innerPayload;
        copies = true;
    }
    bool protectedStream = false;
    {
        zel::MutexLock lock(&r->mutex);
        protectedStream = r->fecPayloadType != ZEL_CLIENTRECEIVER_NoPayloadType;
    }
    std::vector<Recovered> rebuilt;
    if (protectedStream) {
        // The media packet may complete what a waiting FEC packet protects; the packets that
        // rebuilds are decoded after this one.
        const ZelMediaDescription *bytes = ZelMediaPayloadGetEntry(usePayload, ZEL_MEDIAPAYLOAD_TAG_Packet);
        // Unwrapped retransmissions go in as well, under their restored header, and so can help to
        // rebuild others. This happens even when there is no decoder.
        FecStep(r, rebuilt, [&](ZelUlpFecReceiver *f) { (void)ZelUlpFecReceiverMediaPacketReceived(f, useHeader, &bytes->data); });
    }
    if (decoder != nullptr) {
        // The plug-in is asked without the receiver's mutex, and anew for each packet, so a
        // changed window or one cleared by a decoder swap is set again. An audio decoder gives 0,
        // which means no tracking.
        const ZelUint32 window = NackWindowSize(decoder);
        bool refused = false;
        {
            zel::MutexLock lock(&r->mutex);
            refused = !ZelMediaConnectionSetNackTracking(r->connection, primary, window);
        }
        // A refusal costs only the tracking; the packet is decoded all the same.
        if (refused)
            ZEL_LOG_WARNING(zelClientReceiverLogCategory, kFile, "Failed to set NACK window count to %lu for ssrc %u",
                            static_cast<unsigned long>(window), primary);
        // The use taken by GetDecoder is held across this call, so a swap or a clear on another
        // thread cannot destroy the decoder during it.
        Decode(decoder, useHeader, usePayload);
        Unuse(decoder);
    }
    if (copies) {
        ZelRtpHeaderDestruct(&innerHeader);
        ZelMediaPayloadDestruct(&innerPayload);
    }
    // Does nothing when no packet was rebuilt. The entries own their data, so the inner copies may
    // already be gone.
    DecodeRebuilt(r, rebuilt);
}

void ZelClientReceiverAddLostPackets(ZelClientReceiver *r, ZelInt32 count)
{
    // Atomic because it is called from decoders through the plug-in host without the receiver's
    // mutex. The cast wraps, so a count of -1 takes one away.
    std::atomic_ref<ZelUint32>(r->statistics.lostPackets).fetch_add(ZelUint32(count), std::memory_order_relaxed);
}

void ZelClientReceiverAddConcealedPackets(ZelClientReceiver *r, ZelInt32 count)
{
    std::atomic_ref<ZelUint32>(r->statistics.concealedPackets).fetch_add(ZelUint32(count), std::memory_order_relaxed);
}

namespace {

// The ending used by the last release, which has already emptied the decoder field. Unlike
// ZelClientReceiverClearDecoder it leaves the connection's requests alone; the listeners are again
// told before the use is given back.
void ZelClientReceiverDropDecoder_(ZelClientReceiver *r, ZelClientPlugInHost *d)
{
    CallDecoderPairs(r, ZEL_CLIENTMEDIASESSION_DecoderDestroyed, d);
    Unuse(d);
}

} // namespace
