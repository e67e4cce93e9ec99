/*
 * Keeps the codec-independent state of a video decoder: a ring of received RTP packets, the rules
 * for which packet may be decoded next, and the delivery of finished pictures. A packet is queued
 * as a counted task, fitted into the ring by UpdateCachePosition, then tested by the Check
 * functions against the current frame, the last temporal level 0 (TL0) frame and the active
 * layers. DecodeTaskBegin and DecodeTaskEnd bracket its decode, and DisplayOrResetCurrentFrame
 * shows or drops the frame. Functions that change this shared state without locking rely on the
 * caller holding decoderMutex. Destruction waits until the task and decode counts reach zero.
 */
#include "Video/PlugIn/Client/ZelVideoDecoderPlugIn.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Os/ZelThread.h"
#include "Utils/ZelVectorImpl.h"
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"

#define FILE_ "Video/PlugIn/Client/ZelVideoDecoderPlugIn"

// Logs under the decoder's own category. The functions shared by the codec plug-ins take a
// category argument instead, so their lines appear under the calling plug-in.
#define DLOG(level, ...) ZEL_LOG(level, ZelVideoDecoderPlugInGetLogCategory(), FILE_, __VA_ARGS__)
#define DEBUG_(...) DLOG(ZEL_LOGLEVEL_DEBUG, __VA_ARGS__)

ZEL_VECTOR_DEFINE_PLAIN(ZelVideoDecoderCacheEntry, FILE_)

extern "C" const ZelVideoDecoderTimingConfig zelVideoDecoderDefaultTiming = {150000000, 500000000, 1000000000, 1, 180000, 3, 0};

namespace {

// Source type that the log lines call "application". It gets a longer TL0 gap threshold, and its
// frames are not shown while expected layers are missing.
constexpr ZelUint32 kSharedContent = 3;
// Source type whose frames are held to maxFrameAgeType2 instead of maxFrameAge before display.
constexpr ZelUint32 kSourceType2 = 2;

using Entry = ZelVideoDecoderCacheEntry;

// Strictly later: equal timestamps give false, so packets of one frame do not count as newer than
// each other.
bool TsAfter(ZelUint32 a, ZelUint32 b) { return ZelTimestampLess(b, a); }

// Length for logging; a released entry counts as 0 bytes.
unsigned long Len(const Entry *e) { return e->data.impl != nullptr ? e->data.length : 0; }

// The prefix every "Not decoding" line shares: the packet, its sequence number, timestamp and length.
#define PKT_FMT "%c%c packet seq %d ts %lu length %lu from source %u"
// Supplies the arguments in exactly the order of PKT_FMT, so the two have to change together. The
// entry expression is evaluated several times and must have no side effects.
#define PKT_ARGS(x, e)                                                                                      \
    ZelVideoDecoderLayerChar((e)->dLevel), ZelVideoDecoderLevelChar(e), int((e)->sequenceNumber),          \
        (unsigned long)(e)->rtpTimestamp, Len(e), unsigned((x)->ssrc)

// The zeroed fields already mean "not valid, no buffer", so HasData and Release work on such an
// entry. ssIndex is set separately because its "none" is a named marker.
void EmptyEntry(Entry *e)
{
    std::memset(e, 0, sizeof *e);
    e->ssIndex = ZEL_VIDEODECODER_NO_SS_INDEX;
}

constexpr ZelUint32 kReceivedReason = 3; // the tracker's "received"
constexpr ZelUint32 kPurgedReason = 5;   // the tracker's "purged"
constexpr ZelUint32 kMaxTimestampJump = 5400000; // 60 s at 90 kHz

// The receiver's decoding pool, when it has a thread to run what it is given.
ZelThreadPool *ReceiverPool(ZelVideoDecoder *x)
{
    // A pool without threads is treated like no pool at all: work queued there would not run, and
    // the task count would stay up.
    auto *pool = static_cast<ZelThreadPool *>(ZelClientPlugInHostGetThreadPool(&x->header));
    return pool != nullptr && ZelThreadPoolGetNumThreads(pool) != 0 ? pool : nullptr;
}

// Under the decoder mutex: the object is being destroyed and nothing of it is left to run.
bool LastTask(const ZelVideoDecoder *x) { return x->destructing && x->outstandingTasks == 0 && x->packetsDecoding == 0; }

char FrameLevelChar(const ZelVideoDecoder *x)
{
    // An intra frame shows as 'I' whatever its temporal level; otherwise level 2, for instance,
    // gives '2'.
    return x->currentFrame.intra ? 'I' : char('0' + x->currentFrame.tLevel);
}

// Turns a (d, q) pair into its layer number, which is its position in the temporal level's list.
// With the list (0,0), (1,0), (2,0) the pair (1,0) is layer 1. Callers compare this number with
// layersCompleted: a frame with one completed layer is waiting for layer 1. Unknown pairs and
// levels give -1.
ZelInt32 PairIndex(const ZelVideoDecoder *x, ZelUint32 level, ZelUint8 d, ZelUint8 q)
{
    // While no layer structure is known numTLevels is 0, so each lookup ends here with -1. The
    // second test keeps the index inside the fixed array.
    if (level >= x->numTLevels || level >= ZEL_VIDEODECODER_MAX_TEMPORAL_LEVELS) return -1;
    const ZelVideoDecoderLevelLayers &l = x->levels[level];
    for (ZelUint32 i = 0; i < l.count && i < ZEL_VIDEODECODER_MAX_LAYERS_PER_LEVEL; ++i)
        if (l.pairs[i][0] == d && l.pairs[i][1] == q) return ZelInt32(i);
    return -1;
}

} // namespace

extern "C" {

char ZelVideoDecoderLayerChar(ZelUint8 d)
{
    switch (d) {
    case 0: return 'L';
    case 1: return 'S';
    case 2: return 'T';
    case ZEL_VIDEODECODER_NO_LAYER: return '*';
    // Carries on the letters above: 'R' + 1 is 'S' and 'R' + 2 is 'T', so layer 3 becomes 'U'.
    // Layer 0 and the "no layer" marker fall outside that pattern and need their own cases.
    default: return char('R' + d);
    }
}

char ZelVideoDecoderLevelChar(const ZelVideoDecoderCacheEntry *e) { return e->intra ? 'I' : char('0' + e->tLevel); }

// Builds the object in place and returns null on failure, with whatever was already constructed
// taken down again. Plain fields are set first because they need no undoing; members that own
// resources follow, each with a label to jump to.
ZelVideoDecoder *ZelVideoDecoderConstruct(ZelVideoDecoder *x, const ZelSource *source, const ZelMedia *media,
                                          void *host, const ZelVideoDecoderPlugIn *table, ZelUintPtr registration,
                                          ZelAllocator *allocator)
{
    if (source == nullptr || ZelVector_ZelSsrcMapSize(&source->ssrcMaps) == 0) return nullptr;
    x->maxLayers = 6;
    x->sourceType = ZelUint32(source->type);
    x->ssrc = ZelSourceGetPrimarySsrc(source);
    x->host2 = host;
    x->registration = registration;
    x->outstandingTasks = x->outstandingIntraTasks = 0;
    x->cachePositionValid = 0;
    x->latestReceivedSeq = 0;
    x->latestReceivedTimestamp = 0;
    x->lastDecodedValid = x->earliestLateValid = x->intraStartValid = 0;
    x->lastDecodedSeq = x->earliestLateSeq = x->intraStartSeq = 0;
    // Until this changes, CheckTLayer lets through intra packets alone, since other frames would
    // have nothing to refer to.
    x->neededTLevel = ZEL_VIDEODECODER_NEED_INTRA;
    x->frameHasDecodedLayer = 0;
    x->packetsDecoding = x->currentPacketsDecoding = 0;
    x->decodingTimestamp = 0;
    x->decodingDLevel = x->decodingQLevel = x->decodingIdrStart = 0;
    x->destructing = 0;
    std::memset(&x->currentFrame, 0, sizeof x->currentFrame);
    std::memset(&x->tl0Frame, 0, sizeof x->tl0Frame);
    std::memset(x->tl0Info, 0, sizeof x->tl0Info);
    x->layersActive = x->layersExpected = 0;
    std::memset(x->levels, 0, sizeof x->levels);
    x->numTLevels = 0;
    std::memset(x->spatial, 0, sizeof x->spatial);
    x->numSpatialLayers = 0;
    x->clockRateExcess = 0;
    x->reserved = 0;
    x->reserved2 = 0;
    x->recordingWriter = nullptr;
    x->allocator = allocator;
    x->clockRate = ZelMediaGetImpl(media)->clockRate;
    // The timestamp limits in this code are counted in 90 kHz samples, for example 450000 for 5
    // seconds, so another clock rate would give them a different meaning. Nothing has been
    // constructed yet, so a plain return is enough.
    if (x->clockRate != 90000) {
        DLOG(ZEL_LOGLEVEL_ERROR, "Unsupported clock rate %u for video decoder; should be 90000", unsigned(x->clockRate));
        return nullptr;
    }
    // Declared ahead of the first goto, because C++ rejects a jump that passes an initialised
    // variable and lands in its scope.
    ZelClientPlugInHost *h = &x->header;
    char name[64];
    // Recursive because functions that run with the mutex held, such as UpdateCachePosition, call
    // ZelVideoDecoderSendFir, which locks it again.
    if (ZelMutexConstruct(&x->decoderMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    // Starts at zero so that the acquire in the destructor blocks until the last task posts.
    if (ZelSemaphoreConstruct(&x->semaphore, 0) == nullptr) goto noSemaphore;
    if (ZelClockRateTrackerConstruct(&x->clockRateTracker, 8, allocator) == nullptr) goto noTracker;
    ZelVector_ZelVideoDecoderCacheEntryConstruct(&x->cache, allocator);
    {
        // The cache gets its full size once, here. ZelVideoDecoderGetCacheEntry indexes it by
        // remainder without a bounds check and depends on exactly this size.
        Entry empty;
        EmptyEntry(&empty);
        if (!ZelVector_ZelVideoDecoderCacheEntryResize(&x->cache, ZEL_VIDEODECODER_CACHE_SIZE, &empty)) goto noCache;
    }
    std::snprintf(name, sizeof name, "Video decoder (source %u)", unsigned(x->ssrc));
    // The object's own pool is a fallback: QueueReceivedPacket and WakeupDispatcher give it a
    // thread when the receiver's pool is absent or has none, and QueueReceivedPacket also when
    // that pool refuses the task.
    if (ZelThreadPoolConstruct(&x->pool, name, ZelInt32(ZelThreadGetPriorityNormal()), 0, 0, 256, allocator) == nullptr) goto noCache;
    if (ZelMediaConstructCopy(&h->media, media) == nullptr) goto noMedia;
    if (ZelMutexConstruct(&h->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) goto noBaseMutex;
    h->useCount = 1;
    h->operations = table;
    h->host = host;
    h->frameCallback = nullptr;
    return x;

// The labels fall through in reverse order of construction, so a jump undoes precisely the steps
// that succeeded before it. A new member needs its step and its label at matching places.
noBaseMutex:
    ZelMediaDestruct(&h->media);
noMedia:
    ZelThreadPoolDestruct(&x->pool);
noCache:
    // The entries hold no packet data at this point, so the vector can go without releasing them
    // one by one.
    ZelVector_ZelVideoDecoderCacheEntryDestruct(&x->cache);
    ZelClockRateTrackerDestruct(&x->clockRateTracker);
noTracker:
    ZelSemaphoreDestruct(&x->semaphore);
noSemaphore:
    ZelMutexDestruct(&x->decoderMutex);
    return nullptr;
}

// Takes the object down once no task or decode can touch it any more. The order matters: announce
// destruction, wait for the counts, stop the own pool, and only then free the cache and the
// synchronisation objects that tasks use.
void ZelVideoDecoderDestruct(ZelVideoDecoder *x)
{
    ZelMutexLock(&x->decoderMutex);
    x->destructing = 1;
    // Read under the same lock that sets destructing. A task that ended earlier has already
    // lowered its count, and one that ends later sees destructing and posts the semaphore, so no
    // wakeup is lost between the test and the wait.
    const bool wait = x->packetsDecoding != 0 || x->outstandingTasks != 0;
    ZelMutexUnlock(&x->decoderMutex);
    // Waits with the mutex released, since the remaining tasks need it to finish.
    if (wait) ZelSemaphoreAcquire_(&x->semaphore);
    ZelThreadPoolSetNumThreads(&x->pool, 0);
    ZelThreadPoolDestruct(&x->pool);
    // Packet buffers belong to the entries and are released here, before the vector's storage
    // goes.
    for (Entry *e = x->cache.begin; e != x->cache.end; ++e) ZelVideoDecoderCacheEntryRelease(e);
    ZelVector_ZelVideoDecoderCacheEntryDestruct(&x->cache);
    ZelClockRateTrackerDestruct(&x->clockRateTracker);
    ZelSemaphoreDestruct(&x->semaphore);
    ZelMutexDestruct(&x->decoderMutex);
    ZelMutexDestruct(&x->header.mutex);
    ZelMediaDestruct(&x->header.media);
}

// Returns the decoder to "nothing received, nothing decoded" and waits for an intra packet. The
// counts of outstanding tasks and running decodes are left alone, because those tasks still exist
// and will lower them later. The codec's own state is not touched either; UpdateCachePosition
// resets that through its callback. No lock is taken here.
void ZelVideoDecoderReset(ZelVideoDecoder *x)
{
    for (Entry *e = x->cache.begin; e != x->cache.end; ++e) {
        ZelVideoDecoderCacheEntryRelease(e);
        // Unlike a decoded packet, whose slot stays valid without data, a slot is forgotten
        // completely by a reset.
        e->isValid = 0;
    }
    for (auto &t : x->tl0Info) t.valid = 0;
    x->numTLevels = 0;
    x->numSpatialLayers = 0;
    // The numbers and timestamps themselves stay as they were; clearing these flags is what makes
    // them meaningless until the next packet sets them.
    x->cachePositionValid = x->lastDecodedValid = x->earliestLateValid = x->intraStartValid = 0;
    x->frameHasDecodedLayer = 0;
    x->layersActive = x->layersExpected = 0;
    x->currentFrame.layersCompleted = x->currentFrame.layersRendered = 0;
    x->tl0Frame.layersCompleted = 0;
    x->clockRateExcess = 0;
    x->neededTLevel = ZEL_VIDEODECODER_NEED_INTRA;
    ZelClockRateTrackerReset(&x->clockRateTracker);
    DLOG(ZEL_LOGLEVEL_INFO, "Reset video decoder for source %u.", unsigned(x->ssrc));
}

// Sequence numbers a multiple of the cache size apart share a slot, so the result may describe
// another packet. Callers have to compare sequenceNumber and isValid before trusting what they
// find.
ZelVideoDecoderCacheEntry *ZelVideoDecoderGetCacheEntry(ZelVideoDecoder *x, ZelUint16 seq)
{
    return x->cache.begin + (seq % ZEL_VIDEODECODER_CACHE_SIZE);
}

// Fills a slot for a newly received packet. The old buffer is released before the new one is
// copied, so data must not point at the entry's own buffer. The entry then holds its own copy of
// the buffer object, to be given up through ZelVideoDecoderCacheEntryRelease.
void ZelVideoDecoderCacheEntrySet(ZelVideoDecoderCacheEntry *e, const ZelDataBuffer *data, ZelUint32 timestamp,
                                  ZelUint16 seq, ZelUint8 intra, ZelUint16 idrPicId, ZelUint8 tl0PicIdx,
                                  ZelUint8 tl0PicIdxValid, ZelUint32 codecValue, ZelUint8 tLevel, ZelUint8 dLevel,
                                  ZelUint8 qLevel, ZelUint8 layerInfoValid, ZelUint8 reserved,
                                  ZelUint8 interLayerDependency, ZelUint8 marker, ZelUint8 start, ZelUint8 end,
                                  ZelUint8 frameBoundariesValid, ZelUint8 ssIndex, ZelUint8 firstFragment,
                                  ZelUint8 lastFragment, ZelTime arrivalTime)
{
    ZelVideoDecoderCacheEntryRelease(e);
    ZelDataBufferConstructCopy(&e->data, data);
    e->arrivalTime = arrivalTime;
    e->codecValue = codecValue;
    e->rtpTimestamp = timestamp;
    e->sequenceNumber = seq;
    e->isValid = 1;
    e->decodeStarted = 0;
    e->intra = intra;
    e->idrPicId = idrPicId;
    e->tl0PicIdx = tl0PicIdx;
    e->tl0PicIdxValid = tl0PicIdxValid;
    e->tLevel = tLevel;
    e->dLevel = dLevel;
    e->qLevel = qLevel;
    e->layerInfoValid = layerInfoValid;
    e->reserved = reserved;
    e->interLayerDependency = interLayerDependency;
    e->marker = marker;
    e->startOfFrame = start;
    e->endOfFrame = end;
    e->frameBoundariesValid = frameBoundariesValid;
    e->ssIndex = ssIndex;
    e->firstFragment = firstFragment;
    e->lastFragment = lastFragment;
}

// Separate from isValid: a valid entry without data is a packet that was received and has since
// been decoded or discarded.
ZelBool ZelVideoDecoderCacheEntryHasData(const ZelVideoDecoderCacheEntry *e) { return e->data.impl != nullptr; }

// Gives up the buffer but keeps isValid, the sequence number and the layer fields, so the slot
// still tells which packet was there. Clearing impl makes a second call harmless.
void ZelVideoDecoderCacheEntryRelease(ZelVideoDecoderCacheEntry *e)
{
    if (e->data.impl != nullptr) ZelDataBufferDestruct(&e->data);
    e->data.impl = nullptr;
    e->data.data = nullptr;
    e->data.length = 0;
    e->data.bitPos = 0;
}

// Empties a slot that is about to serve another sequence number. Leftover data in a valid slot
// means the packet was not used before the ring came round, which is logged at debug level; data
// in an invalid slot breaks the cache's rule and is logged as an error. isValid is left for the
// caller to change.
void ZelVideoDecoderCheckAndPurgeCacheEntry(ZelVideoDecoder *x, ZelVideoDecoderCacheEntry *e, ZelUint16 currentSeq)
{
    if (!ZelVideoDecoderCacheEntryHasData(e)) return;
    if (e->isValid)
        DEBUG_("Cache entry has not been purged after cache cycled: source %u, old %c%c packet with RTP seq %d, current RTP seq %d",
               unsigned(x->ssrc), ZelVideoDecoderLayerChar(e->dLevel), ZelVideoDecoderLevelChar(e),
               int(e->sequenceNumber), int(currentSeq));
    else
        DLOG(ZEL_LOGLEVEL_ERROR, "Invalid cache entry has data! (current RTP seq %d for source %u)", int(currentSeq),
             unsigned(x->ssrc));
    ZelVideoDecoderCacheEntryRelease(e);
}

// Drops the data of a decoded packet and keeps its slot as a record. If the packet started an
// intra frame in the base layer, the data of the older packets still in the window is dropped as
// well.
void ZelVideoDecoderMarkPacketDecoded(ZelVideoDecoder *x, ZelUint16 seq, ZelBool subsequentFragment)
{
    Entry *e = ZelVideoDecoderGetCacheEntry(x, seq);
    // The slot may have gone to a newer packet, or been reset, while the decode ran; then there is
    // nothing to mark.
    if (e->sequenceNumber != seq || !e->isValid) return;
    DEBUG_("Marked %c%c (rtp seq %d) decoded for source %u", ZelVideoDecoderLayerChar(e->dLevel),
           ZelVideoDecoderLevelChar(e), int(seq), unsigned(x->ssrc));
    ZelVideoDecoderCacheEntryRelease(e);
    // Reading the entry after its release is fine, because the release clears nothing but the
    // buffer fields.
    if (e->intra && e->frameBoundariesValid && e->startOfFrame && e->dLevel == 0) {
        // An intra start of the base layer: nothing older can be decoded any more.
        const ZelUint16 start = ZelUint16(x->latestReceivedSeq - ZEL_VIDEODECODER_CACHE_SIZE);
        // Purges only when seq lies within the window from start to the latest number. With 100
        // slots, latest 1000 and seq 950, start is 900 and 900 to 949 are purged. For a seq
        // outside it, the loop below would run through numbers that are not in the window.
        if (!ZelSeqLess(x->latestReceivedSeq, seq) && !ZelSeqLess(seq, start)) {
            DEBUG_("source %u: purging cache entries in range [%d, %d).", unsigned(x->ssrc), int(start), int(seq));
            for (ZelUint16 s = start; s != seq; ++s) {
                Entry *o = ZelVideoDecoderGetCacheEntry(x, s);
                // start is one full cache size behind the latest number and so can share its slot.
                // Comparing the number keeps that newest packet from being released in its place.
                if (o->isValid && o->sequenceNumber == s && ZelVideoDecoderCacheEntryHasData(o))
                    ZelVideoDecoderCacheEntryRelease(o);
            }
        }
    }
    (void)subsequentFragment; // a first fragment has had its decode started; later ones need not
    e->decodeStarted = 0;
}

// Marks an inclusive range. The end test comes after the work, so the range may cross the 16-bit
// wrap: 65534 to 1 marks 65534, 65535, 0 and 1. last must not lie before first, or the loop would
// go almost all the way round.
void ZelVideoDecoderMarkPacketsDecoded(ZelVideoDecoder *x, ZelUint16 first, ZelUint16 last)
{
    for (ZelUint16 s = first;; ++s) {
        ZelVideoDecoderMarkPacketDecoded(x, s, s != first);
        if (s == last) break;
    }
}

// Asks the sender for an intra frame, unless a received intra packet is still waiting in a task,
// since that packet may already bring what is needed. It may be called with the mutex held, as the
// mutex is recursive.
void ZelVideoDecoderSendFir(ZelVideoDecoder *x)
{
    ZelMutexLock(&x->decoderMutex);
    const bool send = x->outstandingIntraTasks == 0;
    ZelMutexUnlock(&x->decoderMutex);
    if (send) ZelClientPlugInHostSendFir(&x->header);
}

ZelInt32 ZelVideoDecoderGetLayerIndex(const ZelVideoDecoder *x, ZelUint32 tLevel, ZelUint8 d, ZelUint8 q)
{
    return PairIndex(x, tLevel, d, q);
}

// The number of layers at a temporal level, capped by maxLayers: 8 listed layers with a maximum of
// 6 give 6. An unknown level gives -1, which differs from a known level with no layers.
ZelInt32 ZelVideoDecoderGetNumLayers(const ZelVideoDecoder *x, ZelUint32 tLevel)
{
    if (tLevel >= x->numTLevels || tLevel >= ZEL_VIDEODECODER_MAX_TEMPORAL_LEVELS) return -1;
    const ZelInt32 count = ZelInt32(x->levels[tLevel].count);
    return count < x->maxLayers ? count : x->maxLayers;
}

// Tells whether c, found while looking for the other fragments of r, belongs to the same unit and
// can still be used. The intra flag is compared on request only. Neither isValid nor c's sequence
// number is tested, so picking the right slot is up to the caller.
ZelBool ZelVideoDecoderFragmentMatch(ZelVideoDecoder *x, const ZelVideoDecoderCacheEntry *r,
                                     const ZelVideoDecoderCacheEntry *c, ZelBool compareIntra, const char *which)
{
    // Layer fields mean something only when both packets carry layer information; if either lacks
    // it, the timestamp has to decide.
    const bool sameLayer = !r->layerInfoValid || !c->layerInfoValid ||
                           (r->tLevel == c->tLevel && r->dLevel == c->dLevel && r->qLevel == c->qLevel);
    if ((!compareIntra || r->intra == c->intra) && sameLayer && r->rtpTimestamp == c->rtpTimestamp) {
        // A matching fragment whose data is gone cannot complete the unit, so it counts as not
        // found, but with a milder log line than a real mismatch.
        if (ZelVideoDecoderCacheEntryHasData(c)) return true;
        DLOG(ZEL_LOGLEVEL_INFO,
             "Found %c%c packet seq=%d ts=%lu from source %u with no cached data when searching for fragmentation unit %s for seq=%d.",
             ZelVideoDecoderLayerChar(c->dLevel), ZelVideoDecoderLevelChar(c), int(c->sequenceNumber),
             (unsigned long)c->rtpTimestamp, unsigned(x->ssrc), which, int(r->sequenceNumber));
        return false;
    }
    DLOG(ZEL_LOGLEVEL_WARNING,
         "Found %c%c packet seq=%d ts=%lu not matching %c%c packet seq=%d ts=%lu from source %u when searching for fragmentation unit %s.",
         ZelVideoDecoderLayerChar(c->dLevel), ZelVideoDecoderLevelChar(c), int(c->sequenceNumber),
         (unsigned long)c->rtpTimestamp, ZelVideoDecoderLayerChar(r->dLevel), ZelVideoDecoderLevelChar(r),
         int(r->sequenceNumber), (unsigned long)r->rtpTimestamp, unsigned(x->ssrc), which);
    return false;
}

// Decides whether a packet may join the decodes already running. It may if it belongs to the same
// unit, meaning the same timestamp, d and q, and the running unit is not an IDR start. With
// multiple concealment, a late TL0 packet may run beside them too. DecodeTaskBegin asserts the
// same conditions.
ZelBool ZelVideoDecoderCheckCurrentDecode(ZelVideoDecoder *x, const ZelVideoDecoderCacheEntry *e, ZelBool *late,
                                          const ZelVideoDecoderTimingConfig *timing)
{
    const bool ofDecodingFrame = e->rtpTimestamp == x->currentFrame.timestamp && e->rtpTimestamp == x->decodingTimestamp;
    bool isLate;
    // First case: the packet belongs to the last TL0 frame while another frame is being decoded.
    // It is late if its layer is not completed yet: with one layer completed, layer 1 is late and
    // layer 0 is not. Otherwise, only multiple concealment makes a packet late, when it is older
    // than that TL0 frame.
    if (e->tLevel == 0 && x->lastDecodedValid && !ofDecodingFrame && e->rtpTimestamp == x->tl0Frame.timestamp &&
        x->numTLevels != 0)
        isLate = PairIndex(x, 0, e->dLevel, e->qLevel) >= ZelInt32(x->tl0Frame.layersCompleted);
    else
        isLate = timing->multipleConcealment && e->tLevel == 0 && x->lastDecodedValid &&
                 ZelTimestampLess(e->rtpTimestamp, x->tl0Frame.timestamp);
    *late = isLate;
    if (e->rtpTimestamp == x->decodingTimestamp && e->dLevel == x->decodingDLevel && e->qLevel == x->decodingQLevel &&
        !x->decodingIdrStart)
        return true;
    if (isLate) {
        if (timing->multipleConcealment) return true;
        // Remembers the earliest late packet that was turned away, comparing with wraparound in
        // mind. DecodeTaskBegin clears the mark when that packet is finally started.
        if (!x->earliestLateValid || ZelSeqLess(e->sequenceNumber, x->earliestLateSeq)) x->earliestLateSeq = e->sequenceNumber;
        x->earliestLateValid = 1;
    }
    DEBUG_("Not decoding %s" PKT_FMT ": %lu current decode tasks active (%lu total) of frame with ts %lu d=%u q=%u%s.",
           isLate ? "late " : "", PKT_ARGS(x, e), (unsigned long)x->currentPacketsDecoding,
           (unsigned long)x->packetsDecoding, (unsigned long)x->decodingTimestamp, unsigned(x->decodingDLevel),
           unsigned(x->decodingQLevel), x->decodingIdrStart ? " (IDR start)" : "");
    return false;
}

// Uses the TL0 picture index to find out whether the frame this packet builds on has been decoded.
// True means "no objection", not "decode now". A refusal leaves the packet in the cache, so it can
// be tried again after the missing frame has arrived.
ZelBool ZelVideoDecoderCheckTl0Index(ZelVideoDecoder *x, const ZelVideoDecoderCacheEntry *e,
                                     const ZelVideoDecoderTimingConfig *timing, ZelBool oneTl0LayerEnough)
{
    // The index is checked for the lowest layer of a frame only. Higher layers, intra packets and
    // packets without an index or layer information are left to the other checks.
    if (!e->tl0PicIdxValid || !e->layerInfoValid || e->intra || x->numTLevels == 0 || x->levels[0].count == 0 ||
        x->levels[0].pairs[0][0] != e->dLevel || x->levels[0].pairs[0][1] != e->qLevel)
        return true;
    const ZelInt32 expected = x->layersExpected;
    const char lc = ZelVideoDecoderLayerChar(e->dLevel);
    if (expected < 1) {
        DEBUG_("Not checking TL0 index of " PKT_FMT ": packet is SLyr %d (%c) when only %d target layers (%d active layers).",
               PKT_ARGS(x, e), int(e->dLevel), lc, int(expected), int(x->layersActive));
        return true;
    }
    const auto &info = x->tl0Info[0];
    if (!info.valid) return true;
    // A different IDR picture id means the packet refers to another IDR frame than the one last
    // recorded, so its TL0 index cannot be compared.
    if (e->idrPicId != info.idrPicId) {
        DEBUG_("Not decoding " PKT_FMT ": packet has IDR Pic Id %d when latest %c IDR Pic Id index is %d.",
               PKT_ARGS(x, e), int(e->idrPicId), lc, int(info.idrPicId));
        return false;
    }
    // The same index has two meanings. A TL0 packet must belong to that very frame, hence the
    // timestamp test; a packet of a higher temporal level depends on that frame and needs enough
    // of its layers.
    if (e->tl0PicIdx == info.tl0PicIdx) {
        if (e->tLevel == 0) {
            if (e->rtpTimestamp == x->tl0Frame.timestamp) return true;
            DLOG(ZEL_LOGLEVEL_INFO,
                 "Not decoding " PKT_FMT ": Packet TL0 index %d == current TL0 index, but current TL0 frame timestamp is %lu.  Requesting Intra.",
                 PKT_ARGS(x, e), int(e->tl0PicIdx), (unsigned long)x->tl0Frame.timestamp);
            ZelVideoDecoderSendFir(x);
            return false;
        }
        // With 3 expected layers and 1 completed, the packet passes if oneTl0LayerEnough is set
        // and is refused otherwise.
        if (x->tl0Frame.layersCompleted >= (oneTl0LayerEnough ? 1u : ZelUint32(expected))) return true;
        DEBUG_("Not decoding " PKT_FMT ": previous TL0 frame (index %d) has not completed its base layer.", PKT_ARGS(x, e),
               int(info.tl0PicIdx));
        return false;
    }
    // The cast keeps the index to 8 bits, so 0 follows 255. Without it the sum would be the
    // integer 256 and would match no packet.
    if (e->tl0PicIdx == ZelUint8(info.tl0PicIdx + 1)) {
        // A higher-level packet with the next index builds on a TL0 frame that is not the recorded
        // one yet, so it has to wait.
        if (e->tLevel != 0) {
            DEBUG_("Not decoding " PKT_FMT ": packet has TL0 index %d when latest %c TL0 index is %d.", PKT_ARGS(x, e),
                   int(e->tl0PicIdx), lc, int(info.tl0PicIdx));
            return false;
        }
        // A new TL0 frame builds on the previous one. With multiple concealment one completed
        // layer of that frame will do, provided the active layers have reached the target;
        // otherwise the previous frame must have completed the whole target.
        if (timing->multipleConcealment) {
            if (x->tl0Frame.layersCompleted == 0) {
                DEBUG_("Not decoding " PKT_FMT ": previous TL0 frame (index %d) has not completed its base layer (multiple concealment is enabled).",
                       PKT_ARGS(x, e), int(info.tl0PicIdx));
                return false;
            }
            if (x->layersActive < expected) {
                DEBUG_("Not decoding " PKT_FMT ": only %d layers active (of %d target) (multiple concealment is enabled).",
                       PKT_ARGS(x, e), int(x->layersActive), int(expected));
                return false;
            }
        } else if (ZelInt64(x->tl0Frame.layersCompleted) < expected) {
            DEBUG_("Not decoding " PKT_FMT ": previous TL0 frame (index %d) has completed only %d layers (of target %d).",
                   PKT_ARGS(x, e), int(info.tl0PicIdx), int(x->tl0Frame.layersCompleted), int(expected));
            return false;
        }
        const bool application = x->sourceType == kSharedContent;
        // At 90 kHz these are 120 seconds and 5 seconds. The 8-bit index repeats after 256 TL0
        // frames, so a long gap may mean that a full cycle was missed although the index looks
        // consecutive. The result is a warning; the packet is still accepted.
        const ZelUint32 threshold = application ? 10800000u : 450000u;
        const ZelUint32 age = e->rtpTimestamp - x->tl0Frame.timestamp;
        if (age > threshold)
            DLOG(ZEL_LOGLEVEL_WARNING,
                 "TL0 sequence cycle?  Previous TL0 frame (index %d) for source %u is %lu samples older (%lu vs. %lu) than %c%c packet %d (index %d), threshold for %s is %lu samples",
                 int(info.tl0PicIdx), unsigned(x->ssrc), (unsigned long)age, (unsigned long)x->tl0Frame.timestamp,
                 (unsigned long)e->rtpTimestamp, lc, ZelVideoDecoderLevelChar(e), int(e->sequenceNumber),
                 int(e->tl0PicIdx), application ? "application" : "video", (unsigned long)threshold);
        return true;
    }
    // What remains is an index that is neither the current nor the next one: TL0 frames are
    // missing in between, or the packet is from an older one.
    DEBUG_("Not decoding " PKT_FMT ": packet has TL0 index %d when latest %c TL0 index is %d.", PKT_ARGS(x, e),
           int(e->tl0PicIdx), lc, int(info.tl0PicIdx));
    return false;
}

// Refuses packets that have waited too long, but only non-intra ones above temporal level 0. Intra
// and TL0 packets are exempt, because later frames build on them and dropping one would cost more
// than a single frame.
ZelBool ZelVideoDecoderCheckPacketAge(ZelVideoDecoder *x, ZelVideoDecoderCacheEntry *e,
                                      const ZelVideoDecoderTimingConfig *timing)
{
    if (e->intra || !e->layerInfoValid || e->tLevel == 0) return true;
    const bool ofCurrentFrame = e->rtpTimestamp == x->currentFrame.timestamp;
    // Once a layer of the frame is complete, the rest is let through whatever its age, so that the
    // frame can be finished.
    if (ofCurrentFrame && x->currentFrame.layersCompleted != 0) return true;
    const ZelTime age = ZelTimeGetCurrentMonotonicTime() - e->arrivalTime;
    if (age <= timing->maxPacketAge) return true;
    DLOG(ZEL_LOGLEVEL_INFO, "Not decoding " PKT_FMT ": too long since received (%ld ms).", PKT_ARGS(x, e),
         long(age / 1000000));
    // Data of another frame is given up for good. A packet of the current frame is refused as well
    // but keeps its data.
    if (!ofCurrentFrame) ZelVideoDecoderCacheEntryRelease(e);
    return false;
}

// Holds back packets the decoder cannot use until the temporal level it needs has arrived. With
// level 1 needed, levels 0 and 1 pass and level 2 is dropped; when intra is needed, the temporal
// level does not help a packet.
ZelBool ZelVideoDecoderCheckTLayer(ZelVideoDecoder *x, ZelVideoDecoderCacheEntry *e)
{
    const ZelUint32 n = x->neededTLevel;
    if (n == ZEL_VIDEODECODER_NEED_NOTHING) return true;
    char need;
    if (n == ZEL_VIDEODECODER_NEED_INTRA) {
        if (e->intra) return true;
        need = 'I';
    } else {
        if (e->tLevel <= n) return true;
        need = char('0' + n);
    }
    // A refused TL0 packet keeps its data for another attempt, while higher levels lose theirs.
    const bool keep = e->tLevel == 0;
    // Intra is requested only while nothing has been decoded since the last reset and the packet
    // carries no frame boundaries.
    const bool fir = !e->intra && !x->lastDecodedValid && !e->frameBoundariesValid;
    // Logged before the release, which would turn the printed length into 0.
    DEBUG_("Not decoding " PKT_FMT ": tLayer %c is needed.  %s%s.", PKT_ARGS(x, e), need,
           keep ? "Preserving in buffer" : "Discarding", fir ? " and requesting Intra" : "");
    if (!keep) ZelVideoDecoderCacheEntryRelease(e);
    if (fir) ZelVideoDecoderSendFir(x);
    return false;
}

// Accepts a packet only if its layer is the next one due, either in the current frame, in the last
// TL0 frame or as the start of a newer frame. late is written on some of the accepting paths and
// on none of the refusing ones, so the caller must give it a value first.
ZelBool ZelVideoDecoderCheckDqLayer(ZelVideoDecoder *x, const ZelVideoDecoderCacheEntry *e, ZelBool *late,
                                    const ZelVideoDecoderTimingConfig *timing)
{
    // "Something decoded" is any unit since the last reset, not only one of the current frame (a
    // displayed frame has no decoded layer any more).
    if (!x->lastDecodedValid) {
        // Decoding has to start from a unit that stands alone: an intra packet without layer
        // information, one of the base layer (0,0), or one that does not depend on lower layers.
        if (e->intra && (!e->layerInfoValid || (e->dLevel == 0 && e->qLevel == 0) || !e->interLayerDependency)) return true;
        DEBUG_("Not decoding " PKT_FMT ": not LI when nothing decoded.", PKT_ARGS(x, e));
        return false;
    }
    // Without a known layer structure timestamps alone decide: the current frame and newer ones
    // pass, older ones do not.
    if (x->numTLevels == 0) {
        if (!ZelTimestampLess(e->rtpTimestamp, x->currentFrame.timestamp)) {
            *late = false;
            return true;
        }
        DEBUG_("Not decoding " PKT_FMT ": currently decoding frame with ts %lu.", PKT_ARGS(x, e),
               (unsigned long)x->currentFrame.timestamp);
        return false;
    }
    // May be -1 for an unknown pair. The comparison below is signed, so -1 passes it and is dealt
    // with further on.
    const ZelInt32 w = PairIndex(x, e->tLevel, e->dLevel, e->qLevel);
    if (w >= x->maxLayers) {
        DEBUG_("Not decoding " PKT_FMT ": S layer is %d when decoder configured to support only %u layers", PKT_ARGS(x, e),
               int(w), unsigned(x->maxLayers));
        return false;
    }
    // These tests are skipped for intra packets, which may bring layers that are not active yet.
    // An intra packet with an unknown pair is still refused in the end, because -1 matches none of
    // the accepting tests below.
    if (!e->intra) {
        // True for a TL0 packet that is not newer than the last TL0 frame; the refusals below ask
        // for intra only in that case.
        const bool r = e->tLevel == 0 && !TsAfter(e->rtpTimestamp, x->tl0Frame.timestamp);
        if (w == -1) {
            DEBUG_("Not decoding " PKT_FMT ": d=%d q=%d is not a known S Layer for TL %d.%s", PKT_ARGS(x, e), int(e->dLevel),
                   int(e->qLevel), int(e->tLevel), r ? "  Requesting Intra." : "");
            if (r) ZelVideoDecoderSendFir(x);
            return false;
        }
        if (w >= x->layersActive) {
            // With 1 layer active and 2 expected, layer 1 is refused quietly, as it is still
            // within the target; layer 2 lies beyond the target and can lead to an intra request.
            const bool fir = r && w >= x->layersExpected;
            DEBUG_("Not decoding " PKT_FMT ": S layer %d is not active (%d layers active, %d layers target).%s",
                   PKT_ARGS(x, e), int(w), int(x->layersActive), int(x->layersExpected), fir ? "  Requesting Intra." : "");
            if (fir) ZelVideoDecoderSendFir(x);
            return false;
        }
    }
    if (e->rtpTimestamp == x->currentFrame.timestamp) {
        // The layers of a frame are taken strictly in order: after one completed layer, layer 1
        // passes while 0 and 2 are refused.
        if (w == ZelInt32(x->currentFrame.layersCompleted)) {
            *late = false;
            return true;
        }
        DEBUG_("Not decoding " PKT_FMT ": currently decoding layer %d (%c).", PKT_ARGS(x, e),
               int(x->currentFrame.layersCompleted), ZelVideoDecoderLayerChar(ZelUint8(x->currentFrame.layersCompleted)));
        return false;
    }
    // The current frame has moved on, but the last TL0 frame can still gain its next layer. Such a
    // packet is reported as late, so the caller knows it does not belong to the current frame.
    if (e->tLevel == 0 && e->rtpTimestamp == x->tl0Frame.timestamp) {
        if (e->intra || w < x->layersActive) {
            if (w == ZelInt32(x->tl0Frame.layersCompleted)) {
                *late = true;
                return true;
            }
            DEBUG_("Not decoding " PKT_FMT ": currently decoding %c0.", PKT_ARGS(x, e),
                   ZelVideoDecoderLayerChar(ZelUint8(x->tl0Frame.layersCompleted)));
            return false;
        }
        DEBUG_("Not decoding " PKT_FMT ": layer %c (%d) is not active (%d layers active, %d layers target).",
               PKT_ARGS(x, e), ZelVideoDecoderLayerChar(ZelUint8(w)), int(w), int(x->layersActive), int(x->layersExpected));
        return false;
    }
    // With multiple concealment, upper layers of TL0 frames older than the last one are accepted
    // as well, without checking the layer order.
    if (timing->multipleConcealment && w > 0 && e->tLevel == 0 && ZelTimestampLess(e->rtpTimestamp, x->tl0Frame.timestamp)) {
        *late = true;
        return true;
    }
    // A new frame has to begin with layer 0. Being newer than the last TL0 frame is enough for a
    // TL0 packet, even when the current frame, of a higher temporal level, has a later timestamp.
    if (w == 0 && (TsAfter(e->rtpTimestamp, x->currentFrame.timestamp) ||
                   (e->tLevel == 0 && TsAfter(e->rtpTimestamp, x->tl0Frame.timestamp)))) {
        *late = false;
        return true;
    }
    DEBUG_("Not decoding " PKT_FMT ": currently decoding frame with ts %lu.", PKT_ARGS(x, e),
           (unsigned long)x->currentFrame.timestamp);
    return false;
}

// An intra frame must be entered at its first packet. The rule is dropped once the frame has a
// decoded layer, since its upper layers follow then, and when the packet carries no frame
// boundaries to judge by.
ZelBool ZelVideoDecoderCheckIntra(ZelVideoDecoder *x, const ZelVideoDecoderCacheEntry *e)
{
    if (!e->intra) return true;
    if (x->frameHasDecodedLayer && x->currentFrame.timestamp == e->rtpTimestamp) return true;
    if (!e->frameBoundariesValid || e->startOfFrame) return true;
    DEBUG_("Not decoding " PKT_FMT ": packet is not first packet of Intra frame.", PKT_ARGS(x, e));
    return false;
}

// Decides whether a decoded image may be shown, and measures the display clock rate along the way;
// the delivery itself happens in DisplayVideoFrame. measuredRate is not written when an early test
// refuses the image, so the caller has to preset it.
ZelBool ZelVideoDecoderDisplayCurrentFrame(ZelVideoDecoder *x, const ZelDecodedImageInfo *info, ZelTime now,
                                           ZelInt64 *measuredRate, const ZelVideoDecoderTimingConfig *timing)
{
    const bool interpolated = ZelDecodedImageInfoGetInterpolated(info);
    const char *ip = interpolated ? "interpolated " : "";
    const char lc = FrameLevelChar(x);
    const ZelUint32 ts = ZelDecodedImageInfoGetTimestamp(info);
    const long long sec = (long long)(now / ZEL_NSECS_PER_SEC);
    const long nsec = long(now % ZEL_NSECS_PER_SEC);
    if (!ZelDecodedImageInfoGetDisplay(info)) {
        DEBUG_("Not displaying %slevel %c frame from source %u with timestamp %lu at monotonic time %lld.%09ld: decoded image info has display == false",
               ip, lc, unsigned(x->ssrc), (unsigned long)ts, sec, nsec);
        return false;
    }
    if (x->sourceType == kSharedContent && ZelInt64(x->currentFrame.layersCompleted) < x->layersExpected) {
        DEBUG_("Not displaying %slevel %c frame from source %u with timestamp %lu at monotonic time %lld.%09ld: application frame has concealment (frame has completed %d layers of %d)",
               ip, lc, unsigned(x->ssrc), (unsigned long)ts, sec, nsec, int(x->currentFrame.layersCompleted),
               int(x->layersExpected));
        return false;
    }
    const ZelInt64 limit = x->sourceType == kSourceType2 ? timing->maxFrameAgeType2 : timing->maxFrameAge;
    // INT64_MAX switches the age limit off; it also must not reach the multiplication below, which
    // would overflow.
    if (limit != INT64_MAX) {
        // Converts nanoseconds to RTP samples: 500000000 ns at 90000 Hz give 45000 samples.
        // Multiplying first keeps the precision, and the product fits 64 bits for limits up to
        // about 2.0e14 ns.
        const ZelUint64 samples = ZelUint64(limit) * x->clockRate / 1000000000u;
        // Unsigned subtraction copes with the timestamp wrap: latest 100 minus 4294967196 gives
        // 200. It relies on ts not being later than the latest received timestamp, because the
        // difference would then become huge and the frame would be held back.
        const ZelUint32 older = x->latestReceivedTimestamp - ts;
        if (older > samples) {
            DEBUG_("Not displaying %slevel %c frame from source %u with timestamp %lu at monotonic time %lld.%09ld: frame is %lu samples older than latest received (%lu vs. %lu), threshold for %s is %lld.%09ld s (%lu samples at %lu samples per sec ).",
                   ip, lc, unsigned(x->ssrc), (unsigned long)ts, sec, nsec, (unsigned long)older, (unsigned long)ts,
                   (unsigned long)x->latestReceivedTimestamp, x->sourceType == kSharedContent ? "application" : "video",
                   (long long)(limit / ZEL_NSECS_PER_SEC), long(limit % ZEL_NSECS_PER_SEC), (unsigned long)samples,
                   (unsigned long)x->clockRate);
            return false;
        }
    }
    // Interpolated images stay out of the clock rate tracker and of the excess count; -1 stands
    // for "no rate".
    if (interpolated) {
        *measuredRate = -1;
        return true;
    }
    *measuredRate = ZelInt64(ZelClockRateTrackerGetRate(&x->clockRateTracker, ts, now));
    // Runs before the cutoff test, so a frame held back for its rate still feeds the tracker.
    ZelClockRateTrackerUpdate(&x->clockRateTracker, ts, now);
    if (timing->clockRateCheck) {
        if (*measuredRate > ZelInt64(timing->maxClockRate))
            ++x->clockRateExcess;
        else
            x->clockRateExcess = 0;
        // The count covers consecutive frames, and one frame within the limit sets it back to 0.
        // With a cutoff of 3, the first two fast frames are shown and the third and later ones are
        // held back.
        if (x->clockRateExcess >= timing->clockRateCutoff) {
            DEBUG_("Not displaying %slevel %c frame from source %u with timestamp %lu at monotonic time %lld.%09ld: measured clock rate (currently %lu) has been more than %lu for %lu frames (cutoff is %lu).",
                   ip, lc, unsigned(x->ssrc), (unsigned long)ts, sec, nsec, (unsigned long)*measuredRate,
                   (unsigned long)timing->maxClockRate, (unsigned long)x->clockRateExcess,
                   (unsigned long)timing->clockRateCutoff);
            return false;
        }
    }
    return true;
}

// Attaches times, size, codec and per-layer properties to the picture and hands it to the host.
// The properties have to be complete before the delivery at the end. The arrays are read by
// spatial layer index, and a decoded size of 0 means the decoder reported nothing for that layer.
void ZelVideoDecoderDisplayVideoFrame(ZelVideoDecoder *x, const ZelDecodedImageInfo *info, const ZelVideoFrame *frame,
                                      const ZelUint32 *decodedWidths, const ZelUint32 *decodedHeights,
                                      const ZelUint32 *widthMargins, const ZelUint32 *heightMargins,
                                      ZelUint32 pixelWidth, ZelUint32 pixelHeight, ZelUint32 rotation, ZelTime now,
                                      ZelInt64 displayClockRate)
{
    const ZelUint32 ts = ZelDecodedImageInfoGetTimestamp(info);
    const bool interpolated = ZelDecodedImageInfoGetInterpolated(info);
    const ZelMediaFrame *media = &frame->base;
    ZelMediaFrameSetTimes(media, ZelClientPlugInHostGetElapsedTime(&x->header, ts),
                          ZelClientPlugInHostGetTimeFromRtpTimestamp(&x->header, ts));
    ZelVideoFrameSetProperties(frame, pixelWidth, pixelHeight, rotation, false, 0, interpolated);
    ZelMediaFrameSetCodecMimeType(media, &ZelMediaGetImpl(&x->header.media)->name);
    // A negative layer count is raised to 0 before it becomes unsigned, where it would turn into a
    // huge number.
    ZelVideoFrameSetLayerInfo(frame, ZelSizeT(x->layersActive > 0 ? x->layersActive : 0), x->numSpatialLayers,
                              x->currentFrame.tLevel);
    ZelVideoFrameSetConcealed(frame, ZelDecodedImageInfoGetConcealed(info));
    ZelUint32 decoded = 0;
    for (ZelUint32 i = 0; i < x->numSpatialLayers && i < ZEL_VIDEODECODER_MAX_SPATIAL_LAYERS; ++i) {
        ZelUint32 w = x->spatial[i].width, h = x->spatial[i].height;
        bool layerDecoded = false;
        if (ZelInt32(i) < x->layersActive && decodedWidths[i] != 0 && decodedHeights[i] != 0) {
            // The signalled size is the coded one; the decoder reports it cropped, so the crop
            // sums go back onto the decoded size before the two are compared.
            const ZelUint64 dw = ZelUint64(decodedWidths[i]) + widthMargins[i];
            const ZelUint64 dh = ZelUint64(decodedHeights[i]) + heightMargins[i];
            // With a decoded height of 1080 and a margin of 8, a signalled height of 1088 agrees.
            // An unknown signalled size of 0 is not worth a warning either.
            const bool silent = w == 0 || h == 0 || (dw == w && dh == h);
            if (!silent)
                DLOG(ZEL_LOGLEVEL_WARNING, "Decoder reported source %u layer %d has resolution %d x %d, but SS info reports resolution %d x %d",
                     unsigned(x->ssrc), int(i), int(decodedWidths[i]), int(decodedHeights[i]), int(w), int(h));
            // The cropped size the decoder reported replaces the signalled one. Layers that were
            // not decoded keep the signalled size.
            w = decodedWidths[i];
            h = decodedHeights[i];
            layerDecoded = true;
            ++decoded;
        }
        // The interval is in nanoseconds: 33333333 gives about 30 frames per second. An interval
        // of 0 means unknown and yields 0.0 instead of a division by zero.
        const ZelFloat64 fps = x->spatial[i].frameInterval > 0 ? ZelFloat64(ZEL_NSECS_PER_SEC) / ZelFloat64(x->spatial[i].frameInterval) : 0.0;
        ZelVideoFrameSetLayerProperties(frame, i, w, h, layerDecoded, fps, ZelDecodedImageInfoGetQp(info, i));
        // With 3 active layers and 2 completed, layer 2 is marked concealed while 0 and 1 are not.
        // Inactive layers are left unmarked.
        if (ZelInt32(i) < x->layersActive) ZelVideoFrameSetLayerConcealed(frame, i, i >= x->currentFrame.layersCompleted);
    }
    ZelClientPlugInHostDeliverFrame(&x->header, media, x->registration);
    DEBUG_("Displaying %slevel %c frame from source %u with timestamp %lu at monotonic time %lld.%09ld: %d layers decoded, %d rendered; current display clock rate %lu.",
           interpolated ? "interpolated " : "", FrameLevelChar(x), unsigned(x->ssrc), (unsigned long)ts,
           (long long)(now / ZEL_NSECS_PER_SEC), long(now % ZEL_NSECS_PER_SEC), int(decoded),
           int(x->currentFrame.layersRendered), (unsigned long)displayClockRate);
}

// Appends one event to the recording, or does nothing when no writer is set. A record is the kind
// byte followed by a payload whose size depends on the kind. There is no overall length, so a
// reader has to know each kind, and changing a field's order or width changes the format.
void ZelVideoDecoderWriteEvent(ZelVideoDecoder *x, const ZelVideoDecoderEvent *ev)
{
    ZelVideoDecoderRecordingWriter w = x->recordingWriter;
    if (w == nullptr) return;
    w(x, &ev->kind, 1);
    switch (ev->kind) {
    case ZEL_VIDEODECODEREVENT_CodedUnit: {
        // A missing unit is recorded with length 0, so the fields after it stay in place. A unit
        // of 10 bytes takes 24 in total: 1 for the kind, 4 for the length, the 10 data bytes, 3
        // single-byte fields, 2 for the sequence number and 4 for the timestamp.
        const ZelUint32 length = ev->unit != nullptr ? ev->unit->length : 0;
        w(x, &length, 4);
        if (length != 0) w(x, ev->unit->data, length);
        w(x, &ev->intra, 1);
        w(x, &ev->spatialLayer, 1);
        w(x, &ev->temporalLevel, 1);
        w(x, &ev->sequenceNumber, 2);
        w(x, &ev->timestamp, 4);
        break;
    }
    case ZEL_VIDEODECODEREVENT_PictureTaken:
    case ZEL_VIDEODECODEREVENT_Value8: w(x, &ev->value8, 1); break;
    case ZEL_VIDEODECODEREVENT_Value16: {
        // Written low byte first whatever the machine's byte order: 0x1234 becomes 34 12.
        const ZelUint8 b[2] = {ZelUint8(ev->value16), ZelUint8(ev->value16 >> 8)};
        w(x, b, 2);
        break;
    }
    case ZEL_VIDEODECODEREVENT_Value32: {
        const ZelUint8 b[4] = {ZelUint8(ev->value32), ZelUint8(ev->value32 >> 8), ZelUint8(ev->value32 >> 16),
                               ZelUint8(ev->value32 >> 24)};
        w(x, b, 4);
        break;
    }
    // Kinds without a payload, such as FrameReset, consist of the kind byte alone.
    default: break;
    }
}

// ---- What the codec plug-ins share ---------------------------------------------------------

#define CLOG(level, ...) ZEL_LOG((level), category, FILE_, __VA_ARGS__)

// Turns a tracker's report of a missing packet into a retransmission request (NACK) and passes on
// the host's answer.
ZelBool ZelVideoDecoderPacketNeeded(ZelVideoDecoder *x, ZelUint16 seq, const char *tracker, ZelInt category)
{
    CLOG(ZEL_LOGLEVEL_DEBUG, "%s tracker indicated RTP packet %u needed for source %u", tracker, unsigned(seq),
         unsigned(x->ssrc));
    return ZelClientPlugInHostSendNack(&x->header, seq);
}

// Ends the interest in a packet. If it was received, the request should be gone already, which is
// asserted; for other reasons the request is withdrawn here. A purged packet will not come any
// more, so an intra frame is requested too. That request goes straight to the host, without the
// test for waiting intra tasks in ZelVideoDecoderSendFir.
void ZelVideoDecoderPacketNotNeeded(ZelVideoDecoder *x, ZelUint16 seq, ZelUint32 reason, const char *reasonText,
                                    const char *tracker, ZelInt category)
{
    ZelClientPlugInHost *h = &x->header;
    const bool purged = reason == kPurgedReason;
    CLOG(ZEL_LOGLEVEL_DEBUG, "%s tracker indicated RTP packet %u not needed for source %u: %s.%s", tracker, unsigned(seq),
         unsigned(x->ssrc), reasonText, purged ? "  Requesting Intra." : "");
    if (reason == kReceivedReason)
        // The host withdraws a packet's request when the packet arrives.
        ZEL_ASSERT_TEXT(!ZelClientPlugInHostIsNackRequested(h, seq),
                        "!ZelDecoderIsSendingNack(&d->videoDecoder.baseClass, index)", "SvcPacketNotNeeded", FILE_);
    else
        ZelClientPlugInHostClearNack(h, seq);
    if (purged) ZelClientPlugInHostSendFir(h);
}

// Runs the task on the receiver's pool if possible and otherwise on the object's own pool, which
// gets a thread for it. Must be called without the decoder mutex, since queueing may wait. False
// means the task will not run, so the record is still the caller's to dispose of.
ZelBool ZelVideoDecoderQueueReceivedPacket(ZelVideoDecoder *x, ZelThreadPoolFunction task, void *record, ZelBool intra,
                                           ZelInt category)
{
    ZelThreadPool *host = ReceiverPool(x);
    ZelMutexLock(&x->decoderMutex);
    // The own pool is stopped only while none of the object's tasks is queued or running there:
    // every such task is counted until its end, so an idle object has none.
    if (host != nullptr && x->outstandingTasks == 0 && ZelThreadPoolGetNumThreads(&x->pool) != 0 &&
        !ZelThreadPoolSetNumThreads(&x->pool, 0))
        CLOG(ZEL_LOGLEVEL_ERROR, "Error disabling plug-in-local dispatcher thread pool");
    // Counted before queueing, because the task may run and end before Execute returns. The count
    // also makes a destructor that starts meanwhile wait.
    ++x->outstandingTasks;
    if (intra) ++x->outstandingIntraTasks;
    ZelMutexUnlock(&x->decoderMutex);
    // Queued without the mutex: a full queue waits for tasks that need it.
    if (host != nullptr && ZelThreadPoolExecute(host, task, record)) return true;
    ZelMutexLock(&x->decoderMutex);
    // The thread count is read and changed under the mutex, so two callers cannot both start the
    // own pool, nor can one stop it at the same moment.
    const bool grown = ZelThreadPoolGetNumThreads(&x->pool) != 0 || ZelThreadPoolSetNumThreads(&x->pool, 1);
    ZelMutexUnlock(&x->decoderMutex);
    // Counted, so the own pool is not stopped meanwhile.
    if (grown && ZelThreadPoolExecute(&x->pool, task, record)) return true;
    CLOG(ZEL_LOGLEVEL_ERROR, "Error dispatching received packet info to thread pool");
    ZelMutexLock(&x->decoderMutex);
    // The task will not run to lower its counts, so they are taken back here. This may be the very
    // count the destructor is waiting for, hence the check for the last task.
    --x->outstandingTasks;
    if (intra && x->outstandingIntraTasks != 0) --x->outstandingIntraTasks;
    const bool last = LastTask(x);
    ZelMutexUnlock(&x->decoderMutex);
    ZelVideoDecoderPostIfLast(x, last);
    return false;
}

// Queues a task that gets the decoder itself as its argument. Call it with the decoder mutex held,
// since it changes the count without locking. That is why it uses TryExecute: waiting for room in
// the queue could block on tasks that need the same mutex.
void ZelVideoDecoderWakeupDispatcher(ZelVideoDecoder *x, ZelThreadPoolFunction task, ZelInt category)
{
    ++x->outstandingTasks;
    ZelThreadPool *host = ReceiverPool(x);
    // A pool without a thread would never run it, and destruction would wait for ever.
    const bool queued = host != nullptr ? ZelThreadPoolTryExecute(host, task, x)
                                        : (ZelThreadPoolGetNumThreads(&x->pool) != 0 || ZelThreadPoolSetNumThreads(&x->pool, 1)) &&
                                              ZelThreadPoolTryExecute(&x->pool, task, x);
    if (queued) return;
    CLOG(ZEL_LOGLEVEL_DEBUG, "Error executing wakeup action in thread pool: queue full?");
    // A task that was not queued will not call ZelVideoDecoderEndTask, so its count is undone
    // here.
    --x->outstandingTasks;
}

// Call at the end of a task, with the mutex held; then unlock and pass the result to
// ZelVideoDecoderPostIfLast. outstandingIntraTasks is not lowered here, so an intra task has to do
// that separately, or ZelVideoDecoderSendFir would stay silent.
ZelBool ZelVideoDecoderEndTask(ZelVideoDecoder *x)
{
    if (x->outstandingTasks != 0) --x->outstandingTasks;
    return LastTask(x);
}

// Wakes the destructor. Call it after unlocking, because the destructor goes on to destroy the
// mutex, and do not touch the decoder afterwards.
void ZelVideoDecoderPostIfLast(ZelVideoDecoder *x, ZelBool last)
{
    if (last) ZelSemaphoreRelease_(&x->semaphore);
}

// Moves the receive window to include seq and prepares its slot, where entry must be the slot
// belonging to seq. True means the caller may store the packet there; false means it is too old to
// keep. A large timestamp jump in either direction restarts the decoder first.
ZelBool ZelVideoDecoderUpdateCachePosition(ZelVideoDecoder *x, ZelVideoDecoderCacheEntry *entry, ZelUint16 seq,
                                           ZelUint32 ts, ZelBool intra, void (*resetCodec)(ZelVideoDecoder *x),
                                           ZelInt category)
{
    if (x->cachePositionValid) {
        // The signed 32-bit difference handles the wrap: 100 after 4294967196 is a step of +200.
        // Holding it in 64 bits makes the negation below valid even for the most negative 32-bit
        // value.
        const ZelInt64 jump = ZelInt32(ts - x->latestReceivedTimestamp);
        if (jump > ZelInt64(kMaxTimestampJump) || -jump > ZelInt64(kMaxTimestampJump)) {
            CLOG(ZEL_LOGLEVEL_WARNING,
                 "Huge timestamp jump for source %u: RTP seq %d has timestamp %lu, latest received timestamp is %lu.  Resetting decoder%s.",
                 unsigned(x->ssrc), int(seq), (unsigned long)ts, (unsigned long)x->latestReceivedTimestamp,
                 intra ? "" : " and requesting Intra");
            if (x->recordingWriter != nullptr) {
                ZelVideoDecoderEvent ev{};
                ev.kind = ZEL_VIDEODECODEREVENT_FrameReset;
                ZelVideoDecoderWriteEvent(x, &ev);
            }
            // The codec is reset through its callback because ZelVideoDecoderReset covers this
            // object's state only. That reset also clears cachePositionValid, so the packet is
            // then handled as the first one received.
            resetCodec(x);
            ZelVideoDecoderReset(x);
            // After the reset only intra is of use, so a non-intra packet triggers a request for
            // it.
            if (!intra) ZelVideoDecoderSendFir(x);
        }
    }
    // A packet a full cache size or more behind has no slot of its own left, as newer numbers have
    // taken the ring. Packets that are merely out of order within the window are accepted.
    if (x->cachePositionValid && ZelSeqLess(seq, x->latestReceivedSeq) &&
        ZelUint16(x->latestReceivedSeq - seq) >= ZEL_VIDEODECODER_CACHE_SIZE) {
        CLOG(ZEL_LOGLEVEL_INFO,
             "Discarding RTP packet seq=%d ts=%lu from source %u: sequence number is too old for receive cache (latest seq=%d, cache size=%lu).",
             int(seq), (unsigned long)ts, unsigned(x->ssrc), int(x->latestReceivedSeq),
             (unsigned long)ZEL_VIDEODECODER_CACHE_SIZE);
        return false;
    }
    // Comes after the age test on purpose: for a packet that is too old, the slot belongs to a
    // newer one, whose data would be lost here.
    ZelVideoDecoderCheckAndPurgeCacheEntry(x, entry, seq);
    if (!x->cachePositionValid) {
        x->latestReceivedSeq = seq;
        x->latestReceivedTimestamp = ts;
        x->cachePositionValid = 1;
        return true;
    }
    if (ZelSeqLess(x->latestReceivedSeq, seq)) {
        // Slots of the numbers skipped: a later arrival of one of them finds an empty slot.
        const ZelUint16 gap = ZelUint16(seq - x->latestReceivedSeq);
        // A step from 10 to 15 clears the four slots of 11 to 14. The cap stops after one round of
        // the ring, since a longer gap would only clear the same slots again. In that case the
        // slot of seq is cleared too, so the caller must store the packet after this function, not
        // before.
        const ZelUint16 between = gap - 1 < ZEL_VIDEODECODER_CACHE_SIZE ? ZelUint16(gap - 1) : ZelUint16(ZEL_VIDEODECODER_CACHE_SIZE);
        for (ZelUint16 i = 1; i <= between; ++i) {
            Entry *e = ZelVideoDecoderGetCacheEntry(x, ZelUint16(x->latestReceivedSeq + i));
            ZelVideoDecoderCheckAndPurgeCacheEntry(x, e, seq);
            e->isValid = 0;
        }
        x->latestReceivedSeq = seq;
    }
    // Tracked apart from the sequence number and only moved forward, so a reordered packet cannot
    // pull it back. DisplayCurrentFrame measures frame age against it.
    if (TsAfter(ts, x->latestReceivedTimestamp)) x->latestReceivedTimestamp = ts;
    return true;
}

// Makes a second entry that owns its own buffer object, so both have to be released. The
// assignment overwrites copy without releasing it, so copy must not hold a buffer beforehand.
void ZelVideoDecoderCacheEntryCopy(ZelVideoDecoderCacheEntry *copy, const ZelVideoDecoderCacheEntry *e)
{
    *copy = *e;
    // The plain assignment above duplicated just the buffer's fields; constructing a proper copy
    // over them keeps the two entries from releasing the same one.
    if (e->data.impl != nullptr) ZelDataBufferConstructCopy(&copy->data, &e->data);
}

// Books a decode that is about to start; needs the decoder mutex. The first one defines the unit
// being decoded, and others counted with it must match its timestamp, d and q. With multiple
// concealment, a late packet counts in packetsDecoding alone, so it does not change what the
// current unit is.
void ZelVideoDecoderDecodeTaskBegin(ZelVideoDecoder *x, const ZelVideoDecoderCacheEntry *e, ZelBool idrStart,
                                    ZelBool late, const ZelVideoDecoderTimingConfig *timing)
{
    ZEL_ASSERT_TEXT(x->currentPacketsDecoding == 0 || (late && timing->multipleConcealment) ||
                        (e->rtpTimestamp == x->decodingTimestamp && e->dLevel == x->decodingDLevel && e->qLevel == x->decodingQLevel),
                    "videoDecoder->currentPacketsDecoding == 0 || (entry->rtpTimestamp == videoDecoder->decodingTimestamp && entry->dLevel == videoDecoder->decodingDLevel && entry->qLevel == videoDecoder->decodingQLevel)",
                    "DispatchToDecoder", FILE_);
    ZEL_ASSERT_TEXT(!x->decodingIdrStart, "!videoDecoder->decodingIdrStart", "DispatchToDecoder", FILE_);
    if (!(late && timing->multipleConcealment)) {
        if (x->currentPacketsDecoding == 0) {
            x->decodingTimestamp = e->rtpTimestamp;
            x->decodingDLevel = e->dLevel;
            x->decodingQLevel = e->qLevel;
        }
        // The late packet remembered by CheckCurrentDecode is now being decoded, so the mark is no
        // longer needed.
        if (x->earliestLateValid && x->earliestLateSeq == e->sequenceNumber) x->earliestLateValid = 0;
        ++x->currentPacketsDecoding;
    }
    ++x->packetsDecoding;
    if (idrStart) x->decodingIdrStart = 1;
}

// Undoes ZelVideoDecoderDecodeTaskBegin and must be given the same idrStart, late and concealment
// setting, or the two counts drift apart. The result says whether the destructor is to be woken
// through ZelVideoDecoderPostIfLast.
ZelBool ZelVideoDecoderDecodeTaskEnd(ZelVideoDecoder *x, ZelBool idrStart, ZelBool late,
                                     const ZelVideoDecoderTimingConfig *timing)
{
    ZEL_ASSERT_TEXT(x->packetsDecoding != 0, "videoDecoder->packetsDecoding != 0", "DecoderProcessPacket", FILE_);
    --x->packetsDecoding;
    if (!(late && timing->multipleConcealment)) {
        ZEL_ASSERT_TEXT(x->currentPacketsDecoding != 0, "videoDecoder->currentPacketsDecoding != 0",
                        "DecoderProcessPacket", FILE_);
        --x->currentPacketsDecoding;
    }
    if (idrStart) x->decodingIdrStart = 0;
    // Without multiple concealment, Begin raises both counts together, so they have to agree here.
    if (!timing->multipleConcealment)
        ZEL_ASSERT_TEXT(x->currentPacketsDecoding == x->packetsDecoding,
                        "videoDecoder->currentPacketsDecoding == videoDecoder->packetsDecoding", "DecoderProcessPacket",
                        FILE_);
    return LastTask(x);
}

// Finishes the current frame: with no completed layer the codec drops it, otherwise its images are
// fetched and shown. One call to the codec may announce further images, so fetching repeats until
// it reports no more or fails. Calling it with nothing decoded has no effect.
void ZelVideoDecoderDisplayOrResetCurrentFrame(ZelVideoDecoder *x, const ZelVideoDecoderCodecOutput *codec,
                                               const ZelVideoDecoderTimingConfig *timing, ZelInt category)
{
    if (!x->frameHasDecodedLayer) return;
    const char level = FrameLevelChar(x);
    if (x->currentFrame.layersCompleted < 1) {
        if (x->recordingWriter != nullptr) {
            ZelVideoDecoderEvent ev{};
            ev.kind = ZEL_VIDEODECODEREVENT_FrameReset;
            ZelVideoDecoderWriteEvent(x, &ev);
        }
        codec->resetFrame(x);
        CLOG(ZEL_LOGLEVEL_DEBUG, "Discarding level %c frame from source %u with timestamp %lu: no complete layers.", level,
             unsigned(x->ssrc), (unsigned long)x->currentFrame.timestamp);
    } else {
        // Asks for the highest active layer, index 2 with 3 active layers, even if fewer were
        // completed. With none active it asks for layer 0.
        const ZelUint32 layer = x->layersActive > 0 ? ZelUint32(x->layersActive - 1) : 0;
        for (ZelBool more = true; more;) {
            more = false;
            ZelVideoFrame frame;
            if (ZelVideoFrameConstructDefault(&frame, x->allocator) == nullptr) {
                // The frame stays current: the next frame or wakeup tries again.
                CLOG(ZEL_LOGLEVEL_ERROR, "Unable to construct YUV Image object");
                return;
            }
            if (x->recordingWriter != nullptr) {
                ZelVideoDecoderEvent ev{};
                ev.kind = ZEL_VIDEODECODEREVENT_PictureTaken;
                ev.value8 = ZelUint8(layer);
                ZelVideoDecoderWriteEvent(x, &ev);
            }
            ZelDecodedImageInfo info;
            ZelDecodedImageInfoConstructDefault(&info);
            const ZelInt32 status = codec->getVideoFrame(x, layer, &frame, &info, &more);
            if (status != 0) {
                const ZelUint32 n = x->neededTLevel;
                // An error is no surprise while the decoder waits for something this frame is not:
                // intra is needed and the frame is not intra, or level 0 is needed and the frame
                // has level 2. Those cases are logged as information, the rest as errors.
                const bool expected = (n == ZEL_VIDEODECODER_NEED_INTRA && !x->currentFrame.intra) || n < x->currentFrame.tLevel;
                const char *intra = x->currentFrame.intra ? " Intra" : "";
                if (expected)
                    CLOG(ZEL_LOGLEVEL_INFO,
                         "Decoder error getting image layer %d for TL%d%s frame from source %u with timestamp %lu: %s (Err #%d) when TLayer needed is %c",
                         int(layer), int(x->currentFrame.tLevel), intra, unsigned(x->ssrc),
                         (unsigned long)x->currentFrame.timestamp, codec->statusText(status), int(status),
                         n == ZEL_VIDEODECODER_NEED_INTRA ? 'I' : char('0' + n));
                else
                    CLOG(ZEL_LOGLEVEL_ERROR,
                         "Decoder error getting image layer %d for TL%d%s frame from source %u with timestamp %lu: %s (Err #%d)",
                         int(layer), int(x->currentFrame.tLevel), intra, unsigned(x->ssrc),
                         (unsigned long)x->currentFrame.timestamp, codec->statusText(status), int(status));
                ZelDecodedImageInfoDestruct(&info);
                ZelVideoFrameDestruct(&frame);
                // Leaves the loop but not the function, so a frame the codec cannot deliver is
                // still closed below and not tried again.
                break;
            }
            const ZelTime now = ZelTimeGetCurrentMonotonicTime();
            const bool interpolated = ZelDecodedImageInfoGetInterpolated(&info);
            if (!interpolated) {
                const ZelUint32 its = ZelDecodedImageInfoGetTimestamp(&info);
                if (its != x->currentFrame.timestamp)
                    CLOG(ZEL_LOGLEVEL_WARNING, "Decoded image timestamp %lu != frame timestamp %lu for frame from source %u",
                         (unsigned long)its, (unsigned long)x->currentFrame.timestamp, unsigned(x->ssrc));
                const bool concealed = ZelDecodedImageInfoGetConcealed(&info);
                // An image should be flagged as concealed exactly when the completed layers differ
                // from the active ones, for example 2 of 3. A disagreement is logged and the image
                // is still used.
                if (concealed != (ZelInt32(x->currentFrame.layersCompleted) != x->layersActive))
                    CLOG(ZEL_LOGLEVEL_WARNING,
                         "Decoded image concealment flag %s does not match frames complete (%d layers decoded, %d rendered) for frame with timestamp %lu from source %u",
                         concealed ? "true" : "false", int(x->currentFrame.layersCompleted), int(x->layersActive),
                         (unsigned long)x->currentFrame.timestamp, unsigned(x->ssrc));
            }
            ZelInt64 rate = -1;
            if (ZelVideoDecoderDisplayCurrentFrame(x, &info, now, &rate, timing)) {
                if (x->recordingWriter != nullptr) {
                    ZelVideoDecoderEvent ev{};
                    ev.kind = ZEL_VIDEODECODEREVENT_FrameDisplayed;
                    ZelVideoDecoderWriteEvent(x, &ev);
                }
                // Zeroed because DisplayVideoFrame takes a size of 0 as "layer not decoded";
                // layers the codec does not fill in must read that way.
                ZelUint32 widths[ZEL_VIDEODECODER_MAX_SPATIAL_LAYERS] = {}, heights[ZEL_VIDEODECODER_MAX_SPATIAL_LAYERS] = {};
                ZelUint32 wMargins[ZEL_VIDEODECODER_MAX_SPATIAL_LAYERS] = {}, hMargins[ZEL_VIDEODECODER_MAX_SPATIAL_LAYERS] = {};
                ZelUint32 pixelWidth = 1, pixelHeight = 1;
                codec->layerSizes(x, widths, heights, wMargins, hMargins, &pixelWidth, &pixelHeight);
                ZelVideoDecoderDisplayVideoFrame(x, &info, &frame, widths, heights, wMargins, hMargins, pixelWidth,
                                                 pixelHeight, 0, now, rate);
            } else {
                // An image that is held back is not delivered, but the host is still notified of
                // it.
                ZelClientPlugInHostFrameDisplayed(&x->header, interpolated);
            }
            ZelDecodedImageInfoDestruct(&info);
            ZelVideoFrameDestruct(&frame);
        }
    }
    // Closes the frame so that a second call does nothing. The timestamp stays, for the checks
    // that compare new packets with it, and tl0Frame keeps its own layer count, so late layers of
    // that frame can still be accepted.
    x->frameHasDecodedLayer = 0;
    x->currentFrame.layersCompleted = 0;
}

#undef CLOG

ZelInt32 ZelVideoDecoderReserved4(ZelVideoDecoder *) { return 0; }
void ZelVideoDecoderReserved5(ZelVideoDecoder *) {}
ZelUint32 ZelVideoDecoderGetDecodeCapacity(ZelVideoDecoder *) { return ZEL_VIDEODECODER_DECODE_CAPACITY; }
// Equal to the cache size because a packet retransmitted from further back would be refused by
// ZelVideoDecoderUpdateCachePosition.
ZelUint32 ZelVideoDecoderGetNackWindowSize(ZelVideoDecoder *) { return ZEL_VIDEODECODER_CACHE_SIZE; }

} // extern "C"
