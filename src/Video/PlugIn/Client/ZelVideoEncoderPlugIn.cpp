/*
 * Provides the part that video encoder plug-ins share: construction, the frame queue, drop
 * decisions, rate configuration and default answers to the client's calls. A sender's frame is
 * turned into an I420 queue entry and waits in a short bounded queue for the encoder thread, where
 * helpers here judge its age and record the result. The recursive mutex guards the requested frame
 * type and the byte counters, while the discard flag and the count of unencoded frames are atomics
 * that need no lock. ZelVideoPlugInInitialize has to run first, and the thread must be stopped and
 * joined before the object is destructed.
 */
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"

#include <algorithm>
#include <cstring>

#include "Crypto/ZelRandomSource.h"
#include "Os/ZelAssert.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "RateShaper/ZelRateTracker.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelUtils.h"
#include "Utils/ZelVectorImpl.h"
#include "Video/CodecCommon/ZelVideoCodecCommon.h"
#include "Video/Common/ZelVideoCommon.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/Common/ZelVideoFrameConvert.h"

#include "Xsd/ZelVideoCommonConfigAutoXsd.h"

#define FILE_ "Video/PlugIn/Client/ZelVideoEncoderPlugIn"

namespace {

constexpr ZelTime kSecond = 1000000000;
constexpr ZelInt32 kSharedContent = 3;

// Category ids stay -1 until RegisterCategories has run, so logging here depends on
// ZelVideoPlugInInitialize.
ZelInt gEncoderCategory = -1;
ZelInt gFrameDropCategory = -1;
ZelInt gDecoderCategory = -1;

// The decoder's category is registered here as well, so the decoder base depends on this same
// initialisation for its log lines.
ZelBool RegisterCategories()
{
    ZelLogRegisterCategoryInto(&gEncoderCategory, "ZelVideoEncoderPlugIn", "Plug-in for encoding video");
    ZelLogRegisterCategoryInto(&gFrameDropCategory, "ZelVideoEncoderPlugInFrameDrop", "Monitoring frame dropped in the video encoder plug-in");
    ZelLogRegisterCategoryInto(&gDecoderCategory, "ZelVideoDecoderPlugIn", "Plug-in for decoding video");
    return true;
}

// Order matters: the log library comes before RegisterCategories, which needs it. The last entry
// has no undo function because registration leaves nothing to take back.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelRateTrackerInitialize, ZelRateTrackerUninitialize},
    {ZelVideoCommonInitialize, ZelVideoCommonUninitialize},
    {ZelVideoCodecCommonInitialize, ZelVideoCodecCommonUninitialize},
    {RegisterCategories, nullptr},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();
ZelInt gInitCount = 0;

// Slices hold a reference on their buffer; every copy takes a new one and clears the scratch word.
struct SliceTraits {
    using Type = ZelVideoEncoderPlugInNonAsoSliceData;
    // The slot is raw storage or an already destroyed element; an old buffer reference in it would
    // be overwritten and lost.
    static bool Copy(Type *slot, const Type *src)
    {
        *slot = *src;
        // The assignment above copied the buffer handle without taking a reference. Constructing
        // the copy over it takes one; otherwise two slices would share a single reference and
        // Destroy would release it twice.
        ZelDataBufferConstructCopy(&slot->buffer, &src->buffer);
        slot->cleared = 0;
        return true;
    }
    static bool Assign(Type *x, const Type *src)
    {
        // Assigning an element to itself must stop here, since Destroy would release the very
        // buffer that Copy reads next.
        if (x == src) return true;
        Destroy(x);
        return Copy(x, src);
    }
    static void Destroy(Type *x) { ZelDataBufferDestruct(&x->buffer); }
};

ZelVideoEncoderPlugInBase *Base(ZelVideoEncoderObject *x) { return x; }

// The input queue's capacity: a sender waits while this many frames are queued.
constexpr ZelSizeT kQueueCapacity = 2;

// Releases what waits in the queue at this moment; the number of frames released. The entries
// are taken in one hold of the queue's lock: a sender that was waiting for room (the queue is
// full whenever the sender outpaces the encoder) is woken by the taking and must not see its new
// frame released with the old ones, nor keep the drain going for as long as it outpaces it.
ZelUint32 Drain(ZelVideoEncoderPlugInBase *x)
{
    // As large as the queue's capacity, so a single call can take everything the queue is able to
    // hold.
    void *items[kQueueCapacity];
    const ZelSizeT n = ZelQueueTryPopAll(&x->queue, items, kQueueCapacity);
    for (ZelSizeT i = 0; i < n; ++i)
        ZelVideoEncoderPlugInFreeQueueEntry_(x, static_cast<ZelVideoEncoderPlugInQueueEntry *>(items[i]));
    return ZelUint32(n);
}

// Copies the visible width of each row and leaves any padding between width and pitch untouched.
// The two areas must not overlap, because the rows go through memcpy.
void CopyRows(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
              ZelUint32 rows)
{
    if (width == 0) return;
    // The row offset is computed in 64 bits, so a large picture does not overflow 32 bits, and a
    // pitch with a negative sign still steps correctly.
    for (ZelUint32 r = 0; r < rows; ++r) std::memcpy(dst + ZelInt64(r) * dstPitch, src + ZelInt64(r) * srcPitch, width);
}

// Plane 0 is luma at full size, planes 1 and 2 are chroma at half width and height. The pointers
// are writable even when taken from a const frame, as the filter below writes its destination
// through them.
struct Planes {
    ZelUint8 *p[3];
    ZelInt32 pitch[3];
};

Planes PlanesOf(const ZelVideoFrame *frame)
{
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
    Planes out{};
    for (int i = 0; i < 3; ++i) {
        const ZelVideoPlane &pl = impl->planes[i];
        out.p[i] = pl.buffer + pl.offset;
        out.pitch[i] = ZelInt32(pl.pitch);
    }
    return out;
}

// The caller must hold x->mutex, as ZelVideoEncoderPlugInReset does. After it the next frame is
// requested as intra and discarding is off.
void UnlockedReset(ZelVideoEncoderPlugInBase *x)
{
    x->requestedFrameType = ZEL_VIDEOCODECFRAMETYPE_Intra;
    x->discard.store(0);
    x->lastFrameRateUpdate = 0;
}

} // namespace

extern "C" {

// Slices get traits because they own a buffer reference. The thread data vector is plain, so it
// moves and drops its elements as bytes and never destructs the slices vector inside each one;
// ZelVideoEncoderPlugInDestruct has to do that first.
ZEL_VECTOR_DEFINE_PLAIN(ZelVideoInputConfig, FILE_)
ZEL_VECTOR_DEFINE(ZelVideoEncoderPlugInNonAsoSliceData, SliceTraits, FILE_)
ZEL_VECTOR_DEFINE_PLAIN(ZelVideoEncoderPlugInNonAsoThreadData, FILE_)

ZelInt ZelVideoEncoderPlugInGetLogCategory(void) { return gEncoderCategory; }
ZelInt ZelVideoEncoderPlugInGetFrameDropLogCategory(void) { return gFrameDropCategory; }
ZelInt ZelVideoDecoderPlugInGetLogCategory(void) { return gDecoderCategory; }

// Initialise and uninitialise share one table and one counter, so nested pairs are allowed and
// each successful initialisation needs its own uninitialise.
ZelBool ZelVideoPlugInInitialize(void) { return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

void ZelVideoPlugInUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

// Returns x, or null with everything built so far undone. The failing steps come first and unwind
// through the labels at the end; after the thread data is reserved nothing can fail. The thread
// and the PACE state are not built here, so the methods that use them need them set up separately.
ZelVideoEncoderPlugInBase *ZelVideoEncoderPlugInConstruct(ZelVideoEncoderPlugInBase *x, const ZelSource *source,
                                                          const ZelMedia *media, void *host,
                                                          const ZelVideoEncoderPlugIn *table, ZelUintPtr registration,
                                                          ZelUint32 threadCount, ZelAllocator *allocator)
{
    // A source without an SSRC is refused: the session never passes one, and the primary SSRC
    // is what every packet is sent under.
    if (source == nullptr || ZelVector_ZelSsrcMapSize(&source->ssrcMaps) == 0) return nullptr;
    ZelClientPlugInHost *h = &x->header;
    if (ZelMutexConstruct(&x->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    if (ZelQueueConstruct(&x->queue, kQueueCapacity, allocator) == nullptr) goto noQueue;
    if (ZelMediaConstructCopy(&h->media, media) == nullptr) goto noMedia;
    if (ZelMutexConstruct(&h->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) goto noBaseMutex;
    ZelRateTrackerConstruct(&x->frameRateTracker, kSecond, allocator);
    ZelRateTrackerConstruct(&x->encodedFrameTracker, kSecond, allocator);
    ZelVector_ZelDataBufferConstruct(&x->pendingSlices, allocator);
    ZelRateTrackerConstruct(&x->intraFrameTracker, kSecond, allocator);
    ZelVector_ZelVideoEncoderPlugInNonAsoThreadDataConstruct(&x->threadData, allocator);
    // Room for every element is taken here, in one step that may fail, so the loop below has no
    // failure to unwind half way.
    if (!ZelVector_ZelVideoEncoderPlugInNonAsoThreadDataReserve(&x->threadData, threadCount)) goto noThreadData;
    for (ZelUint32 i = 0; i < threadCount; ++i) {
        ZelVideoEncoderPlugInNonAsoThreadData d;
        // The local d is never destructed: its slices vector is handed over as bytes to the
        // element in threadData, which owns it from then on.
        ZelVector_ZelVideoEncoderPlugInNonAsoSliceDataConstruct(&d.slices, allocator);
        d.flag = 0;
        ZelVector_ZelVideoEncoderPlugInNonAsoThreadDataPushBack(&x->threadData, &d); // reserved: cannot fail
    }
    h->useCount = 1;
    h->operations = table;
    h->host = host;
    h->frameCallback = nullptr;
    x->reserved = nullptr;
    x->requestedFrameType = ZEL_VIDEOCODECFRAMETYPE_Intra;
    x->currentFrameType = ZEL_VIDEOCODECFRAMETYPE_Normal;
    {
        // The picture counters start at random values: one byte for tl0PicIdx and two for
        // pictureId, low byte first, so 0x34 and 0x12 give 0x1234. The braces around such locals
        // matter too, because a goto may not jump over an initialisation into the scope of the
        // variable.
        ZelUint8 bytes[3] = {0, 0, 0};
        ZelRandomGetBytes(bytes, sizeof bytes);
        x->tl0PicIdx = bytes[0];
        x->pictureId = ZelUint16(bytes[1] | (bytes[2] << 8));
    }
    x->host2 = host;
    x->maxPayloadSize = 1200;
    x->ssrc = ZelSourceGetPrimarySsrc(source);
    x->ssrc2 = x->ssrc;
    x->layerSwitches[0] = 1;
    x->layerSwitches[1] = 0;
    x->layerSwitches[2] = 0;
    {
        static constexpr ZelUint8 kSwitches[6] = {1, 1, 0, 0, 1, 1};
        std::memcpy(x->switches, kSwitches, sizeof kSwitches);
        std::memset(x->frameSwitches, 0, sizeof x->frameSwitches);
    }
    x->codecValue = -1;
    {
        const ZelUint32 rate = ZelMediaGetImpl(&h->media)->clockRate;
        // A media description without a clock rate falls back to 90000, so x->clockRate is never
        // 0.
        x->clockRate = rate != 0 ? rate : 90000;
    }
    x->constructionTime = ZelTimeGetCurrentMonotonicTime();
    x->sampleWallTime = ZelTimeGetCurrentWallTime();
    x->previousSampleTime = INT64_MAX;
    x->accumulatedIncrement = 0;
    x->width = x->height = 0;
    x->frameInterval = 0;
    x->numSpatialLayers = 0;
    x->level = 0;
    std::memset(x->layerQp, 0, sizeof x->layerQp);
    x->pendingSliceSize = 0;
    x->encodedBytes = x->sentBytes = 0;
    x->discard.store(0);
    x->unencodedFrames.store(0);
    x->lastFrameRateUpdate = 0;
    x->smoothedAge = 0;
    x->sourceType = ZelInt32(source->type);
    x->registration = registration;
    x->allocator = allocator;
    // In milliseconds; ZelVideoEncoderPlugHasFrameAged_ compares the smoothed age with it.
    x->ageLimit = 40;
    x->newResolution = 0;
    x->synchronousEncode = 0;
    return x;

noThreadData:
    // The labels run in reverse order of construction and fall through, so a failure enters at the
    // point that undoes just what already exists. This one is reached only when the reservation
    // failed, so there are no slices vectors to destruct yet.
    ZelVector_ZelVideoEncoderPlugInNonAsoThreadDataDestruct(&x->threadData);
    ZelRateTrackerDestruct(&x->intraFrameTracker);
    ZelVector_ZelDataBufferDestruct(&x->pendingSlices);
    ZelRateTrackerDestruct(&x->encodedFrameTracker);
    ZelRateTrackerDestruct(&x->frameRateTracker);
    ZelMutexDestruct(&h->mutex);
noBaseMutex:
    ZelMediaDestruct(&h->media);
noMedia:
    ZelQueueDestruct(&x->queue);
noQueue:
    ZelMutexDestruct(&x->mutex);
    return nullptr;
}

// ZelVideoEncoderPlugInStopAndJoin must have finished before this, since nothing here stops the
// encoder thread and it would go on using the queue and the mutex while they are taken down.
void ZelVideoEncoderPlugInDestruct(ZelVideoEncoderPlugInBase *x)
{
    // The outer vector treats its elements as plain bytes, so each inner slices vector is
    // destructed by hand before the memory that holds it goes.
    for (ZelVideoEncoderPlugInNonAsoThreadData *d = x->threadData.begin; d != x->threadData.end; ++d)
        ZelVector_ZelVideoEncoderPlugInNonAsoSliceDataDestruct(&d->slices);
    ZelVector_ZelVideoEncoderPlugInNonAsoThreadDataDestruct(&x->threadData);
    ZelRateTrackerDestruct(&x->intraFrameTracker);
    ZelVector_ZelDataBufferDestruct(&x->pendingSlices);
    ZelRateTrackerDestruct(&x->encodedFrameTracker);
    ZelRateTrackerDestruct(&x->frameRateTracker);
    ZelMutexDestruct(&x->header.mutex);
    ZelMediaDestruct(&x->header.media);
    // The queue stores bare pointers, so frames still waiting are freed before the queue itself.
    // This needs x->allocator, which is still readable here.
    Drain(x);
    ZelQueueDestruct(&x->queue);
    ZelMutexDestruct(&x->mutex);
}

// For entries whose frame was constructed. An entry whose conversion failed has no frame to
// destruct and is deallocated directly by the sender.
void ZelVideoEncoderPlugInFreeQueueEntry_(ZelVideoEncoderPlugInBase *x, ZelVideoEncoderPlugInQueueEntry *entry)
{
    ZelVideoFrameDestruct(&entry->frame);
    ZelAllocatorDeallocate(x->allocator, entry, sizeof *entry);
}

// Queues one frame for the encoder thread. Once pushed, the entry belongs to the queue and whoever
// takes it out frees it; on a failed push it is freed here. With nonBlocking set, a full queue
// gives false at once instead of making the sender wait.
ZelBool ZelVideoEncoderPlugInSendFrameWithQueue_(ZelVideoEncoderPlugInBase *x, const ZelVideoFrame *frame,
                                                 ZelBool nonBlocking)
{
    // While shared content is being discarded, the new frame and those already queued are dropped,
    // and the sender is told true so that it does not treat this as an error. These frames are not
    // added to unencodedFrames, unlike those of a flush.
    if (x->sourceType == kSharedContent && x->discard.load() != 0) {
        Drain(x);
        return true;
    }
    auto *entry = static_cast<ZelVideoEncoderPlugInQueueEntry *>(ZelAllocatorAllocate(x->allocator, sizeof(ZelVideoEncoderPlugInQueueEntry)));
    if (entry == nullptr) return false;
    if (ZelVideoFrameConstructI420(&entry->frame, frame) == nullptr) {
        char text[8];
        ZEL_LOG_ERROR(gEncoderCategory, FILE_, "Unable to convert video frame with format: %s",
                      ZelMediaFormatToString(&ZelMediaFrameGetImpl(&frame->base)->format, text));
        // The frame was never constructed, so only the memory goes back;
        // ZelVideoEncoderPlugInFreeQueueEntry_ would destruct a frame that does not exist.
        ZelAllocatorDeallocate(x->allocator, entry, sizeof *entry);
        return false;
    }
    entry->timestamp = ZelMediaFrameGetTimestamp(&frame->base);
    entry->elapsedTime = ZelMediaFrameGetElapsedTime(&frame->base);
    // Taken before the push, so the time a blocked sender waits for room falls after it and counts
    // as part of the frame's age.
    entry->pushTime = ZelTimeGetCurrentMonotonicTime();
    ZelSizeT pw = 0, ph = 0;
    if (ZelVideoFrameGetPixelSize(frame, &pw, &ph)) {
        entry->pixelWidth = ZelUint32(pw);
        entry->pixelHeight = ZelUint32(ph);
    } else {
        // Without a known pixel shape the pixels are taken as square, 1 to 1, which also avoids a
        // zero in later ratios.
        entry->pixelWidth = entry->pixelHeight = 1;
    }
    const ZelBool pushed = nonBlocking ? ZelQueueTryPush(&x->queue, entry) : ZelQueuePush(&x->queue, entry);
    if (pushed) return true;
    ZelVideoEncoderPlugInFreeQueueEntry_(x, entry);
    return false;
}

// Drops what is waiting and, unlike the discard path of the sender, counts the frames as unencoded
// and logs them. An empty queue is left without a log line.
void ZelVideoEncoderPlugInFlushQueue_(ZelVideoEncoderPlugInBase *x)
{
    const ZelUint32 n = Drain(x);
    if (n == 0) return;
    x->unencodedFrames += n;
    ZEL_LOG_INFO(gFrameDropCategory, FILE_, "Source %u. %u queued samples not encoded: the queue was flushed.",
                 unsigned(x->sourceType), unsigned(n));
}

ZelUint32 ZelVideoEncoderPlugInGetUnencodedFrames(const ZelVideoEncoderPlugInBase *x) { return x->unencodedFrames.load(); }

// Decides on a smoothed age, so that one late frame does not cause a drop. The entry is only read,
// and stays with the caller even when the answer is true.
ZelBool ZelVideoEncoderPlugHasFrameAged_(ZelVideoEncoderPlugInBase *x, const ZelVideoEncoderPlugInQueueEntry *entry,
                                         ZelTime now, ZelTime age)
{
    const ZelInt64 ageMs = age / 1000000;
    // One tenth new age, nine tenths old average, in whole milliseconds. Frames of 100 ms starting
    // from 0 give 10, 19, 27, 34, 40 and 46, so with a limit of 40 the sixth is the first to drop.
    const ZelInt32 smoothed = ZelInt32((ageMs + 9 * ZelInt64(x->smoothedAge)) / 10);
    ZEL_LOG_DEBUG(gEncoderCategory, FILE_, "Aged based encoding: curTime: %lldns; pushTime: %lldns; frameAge: %lldns.",
                  (long long)now, (long long)entry->pushTime, (long long)age);
    // Stored before the test, so dropped frames feed the average too. From 46, a frame of age 0
    // gives 41 and still drops, and the next gives 36 and passes.
    x->smoothedAge = smoothed;
    if (smoothed > x->ageLimit) {
        ZEL_LOG_DEBUG(gEncoderCategory, FILE_, "Source %u. Sample not encoded due to age-based encoding.",
                      unsigned(x->sourceType));
        ZEL_LOG_INFO(gFrameDropCategory, FILE_, "Source %u. Sample not encoded due to age-based encoding.",
                     unsigned(x->sourceType));
        ++x->unencodedFrames;
        return true;
    }
    return false;
}

// Fills the statistics for one frame. A frame dropped by graceful degradation is marked on all
// three layer slots and left out of encodedFrameTracker, so the tracker measures only frames that
// were really encoded.
void ZelVideoEncoderPlugInSetStats_(ZelVideoEncoderPlugInBase *x, ZelVideoEncoderPlugInStats *stats,
                                    ZelUint32 numSpatialLayers, ZelInt32 temporalId, ZelBool droppedByGd,
                                    ZelInt32 temporalMode, ZelTime now)
{
    for (int i = 0; i < 3; ++i) {
        stats->qp[i] = ZelUint8(x->layerQp[i]);
        stats->droppedByGd[i] = droppedByGd ? 1 : 0;
    }
    stats->temporalId = temporalId;
    stats->temporalMode = temporalMode;
    stats->numSpatialLayers = ZelInt32(numSpatialLayers);
    if (droppedByGd) {
        ZEL_LOG_INFO(gFrameDropCategory, FILE_, "Source %u. frame dropped in the encoder due to GD (Graceful Degradation)",
                     unsigned(x->sourceType));
    } else {
        ZelRateTrackerUpdate(&x->encodedFrameTracker, 1, now);
    }
}

// Returns eight times the difference of the two byte counters and clears both: 1500 sent and 1200
// encoded bytes give 2400. Reading and clearing happen under one lock, so bytes added by another
// thread meanwhile are not lost between the two.
ZelUint32 ZelVideoEncoderPlugInGetAndResetSentBits(ZelVideoEncoderPlugInBase *x)
{
    zel::MutexLock lock(&x->mutex);
    const ZelUint32 bits = 8 * (x->sentBytes - x->encodedBytes);
    x->sentBytes = x->encodedBytes = 0;
    return bits;
}

// Works on I420 frames. The size comes from the source alone, so previous and destination must be
// at least as large. With the filter switched off nothing is written at all, not even a copy, so
// the caller may not count on the destination in that case.
void ZelVideoEncoderPlugInAppyTemporalFilter_(const struct ZelTemporalFilter *settings, const ZelVideoFrame *source,
                                              const ZelVideoFrame *previous, const ZelVideoFrame *destination,
                                              ZelBool copyOnly)
{
    if (!ZelTemporalFilterS0GetImpl_(&ZelTemporalFilterGetImpl_(settings)->content)->on) return;
    const ZelVideoFrameImpl *si = ZelVideoFrameGetImpl(source);
    const ZelUint32 w = si->width, h = si->height;
    const Planes s = PlanesOf(source), d = PlanesOf(destination);
    if (copyOnly) {
        CopyRows(s.p[0], s.pitch[0], d.p[0], d.pitch[0], w, h);
        if (h >= 2) {
            // Chroma has half the rows and half the width, both rounded down: a height of 5 has
            // two chroma rows.
            for (ZelUint32 r = 0; r < h / 2; ++r) {
                std::memcpy(d.p[1] + ZelInt64(r) * d.pitch[1], s.p[1] + ZelInt64(r) * s.pitch[1], w / 2);
                std::memcpy(d.p[2] + ZelInt64(r) * d.pitch[2], s.p[2] + ZelInt64(r) * s.pitch[2], w / 2);
            }
        }
        return;
    }
    const Planes p = PlanesOf(previous);
    // The macroblock filter takes one chroma pitch per frame for both chroma planes, so the two
    // must agree.
    ZEL_ASSERT(s.pitch[1] == s.pitch[2] && p.pitch[1] == p.pitch[2] && d.pitch[1] == d.pitch[2], FILE_);
    // Only whole 16 x 16 blocks are filtered. For 1920 x 1080 that is 120 columns and 67 rows,
    // which covers 1072 lines and leaves 8 for the copy below.
    const ZelUint32 mbRows = h / 16, mbCols = w / 16;
    for (ZelUint32 r = 0; r < mbRows; ++r) {
        for (ZelUint32 c = 0; c < mbCols; ++c) {
            // Offsets of the block's top left corner: 16 luma samples per block, 8 in each chroma
            // plane. Source, previous and destination each need their own because their pitches
            // can differ.
            const ZelInt64 y = ZelInt64(16 * r) * s.pitch[0] + 16 * c, uv = ZelInt64(8 * r) * s.pitch[1] + 8 * c;
            const ZelInt64 py = ZelInt64(16 * r) * p.pitch[0] + 16 * c, puv = ZelInt64(8 * r) * p.pitch[1] + 8 * c;
            const ZelInt64 dy = ZelInt64(16 * r) * d.pitch[0] + 16 * c, duv = ZelInt64(8 * r) * d.pitch[1] + 8 * c;
            ZelUint32 blockSum = 0;
            ZelTemporalFilterMacroblock(settings, s.p[0] + y, s.p[1] + uv, s.p[2] + uv, s.pitch[0], s.pitch[1],
                                        p.p[0] + py, p.p[1] + puv, p.p[2] + puv, p.pitch[0], p.pitch[1], d.p[0] + dy,
                                        d.p[1] + duv, d.p[2] + duv, d.pitch[0], d.pitch[1], &blockSum, 0, 0, 0, 0,
                                        nullptr);
        }
    }
    const ZelUint32 filteredW = 16 * mbCols, filteredH = 16 * mbRows;
    // The strip to the right of the last whole block is copied unfiltered. It reaches down only to
    // filteredH, since the bottom strip below spans the full width and includes the corner. A
    // width of 1000 leaves luma columns 992 to 999 and chroma columns 496 to 499.
    if (w % 16 != 0) {
        const ZelUint32 rest = w - filteredW;
        CopyRows(s.p[0] + filteredW, s.pitch[0], d.p[0] + filteredW, d.pitch[0], rest, filteredH);
        for (int pl = 1; pl < 3; ++pl)
            CopyRows(s.p[pl] + filteredW / 2, s.pitch[pl], d.p[pl] + filteredW / 2, d.pitch[pl], rest / 2, 8 * mbRows);
    }
    if (h % 16 != 0) {
        CopyRows(s.p[0] + ZelInt64(filteredH) * s.pitch[0], s.pitch[0], d.p[0] + ZelInt64(filteredH) * d.pitch[0],
                 d.pitch[0], w, h - filteredH);
        // For 1080 lines the remaining chroma rows are 536 to 539. For 17 lines both values are 8:
        // one luma row is left over but no chroma row.
        const ZelUint32 first = 8 * mbRows, last = h / 2;
        if (last > first) {
            for (int pl = 1; pl < 3; ++pl)
                CopyRows(s.p[pl] + ZelInt64(first) * s.pitch[pl], s.pitch[pl], d.p[pl] + ZelInt64(first) * d.pitch[pl],
                         d.pitch[pl], w / 2, last - first);
        }
    }
}

// Appends to the list without clearing it. I420 is the only format the encoder itself takes; the
// sender path converts to it.
ZelBool ZelVideoEncoderPlugInGetInputFormats(ZelVideoEncoderObject *, ZelVector_ZelMediaFormat *formats)
{
    ZelMediaFormat f;
    ZelMediaFormatConstructFromString(&f, "I420");
    return ZelVector_ZelMediaFormatPushBack(formats, &f);
}

// I420 comes first, followed by the formats that can be converted to it, matching the conversion
// that a frame goes through before it is queued.
ZelBool ZelVideoEncoderPlugInGetSupportedFormats(ZelVideoEncoderObject *x, ZelVector_ZelMediaFormat *formats)
{
    ZelVideoEncoderPlugInGetInputFormats(x, formats);
    ZelVideoFrameAppendConvertibleFormats(formats);
    return true;
}

void ZelVideoEncoderPlugInSetServerParams(ZelVideoEncoderObject *x, const ZelSourceShowParameters *params)
{
    // Defaults are filled into a local copy, so the caller's parameters stay as they were.
    ZelSourceShowParameters p = *params;
    ZelSourceShowParametersSetDefaults(&p);
    ZelPace *pace = &Base(x)->pace;
    {
        zel::MutexLock lock(&pace->mutex);
        // Parameters that arrive while PACE is off are dropped, not kept for later. PACE is
        // enabled in the function below when it is given a callback, so that call has to come
        // first.
        if (!pace->enabled) return;
    }
    ZelPaceSetServerParams(pace, p.minWindowWidth, p.minWindowHeight, p.windowWidth, p.windowHeight, p.minFramesPerSec,
                           p.framesPerSec, p.minPixelRate, p.pixelRate, p.minBandwidth, p.bandwidth);
}

// Each of the pointers callback, callbackData, configs and point may be null, which leaves its
// part of the setup as it was; sourceId is looked at only together with a callback. From configs
// the function builds a grid of resolutions by frame rates.
void ZelVideoEncoderPlugInConvertInputConfigSettoPaceOperatingPoints(ZelVideoEncoderObject *x,
                                                                     const ZelString *sourceId,
                                                                     ZelPaceUpdateCallback callback,
                                                                     void *callbackData,
                                                                     const ZelVideoOperatingPoint *point,
                                                                     const ZelVector_ZelVideoInputConfig *configs)
{
    ZelVideoEncoderPlugInBase *b = Base(x);
    ZelPace *pace = &b->pace;
    if (callback != nullptr) {
        ZelPaceSetUpdateCallback(pace, callback);
        ZelPaceSetEnabled(pace, true);
        if (sourceId != nullptr) {
            zel::MutexLock lock(&pace->mutex);
            ZelPaceChangeSetSourceId(&pace->change, sourceId);
        }
        ZelPaceSetSingleResolution(pace, false);
        ZelPaceSetHoldFrameRate(pace, b->sourceType == kSharedContent);
    }
    if (callbackData != nullptr) ZelPaceSetUpdateCallbackData(pace, callbackData);
    if (configs != nullptr) {
        // The encoder thread reads the table under PACE's mutex: build it under the same lock.
        zel::MutexLock lock(&pace->mutex);
        pace->rmConfigured = true;
        if (pace->bitRate != nullptr) {
            struct Pair {
                ZelUint32 w, h;
            };
            Pair pairs[ZEL_PACE_MAX_RESOLUTIONS];
            ZelUint32 rates[ZEL_PACE_MAX_FRAMERATES];
            ZelUint32 numPairs = 0, numRates = 0;
            // Beyond the table's room further resolutions and frame rates are dropped.
            for (const ZelVideoInputConfig *c = configs->begin; c != configs->end; ++c) {
                // Collects the distinct sizes and the distinct rates separately. 1280 x 720 at 30,
                // 1280 x 720 at 15 and 640 x 360 at 30 give two sizes and two rates.
                bool seen = false;
                for (ZelUint32 i = 0; i < numPairs && !seen; ++i) seen = pairs[i].w == c->width && pairs[i].h == c->height;
                if (!seen && numPairs < ZEL_PACE_MAX_RESOLUTIONS) pairs[numPairs++] = {c->width, c->height};
                seen = false;
                for (ZelUint32 i = 0; i < numRates && !seen; ++i) seen = rates[i] == c->frameRate;
                if (!seen && numRates < ZEL_PACE_MAX_FRAMERATES) rates[numRates++] = c->frameRate;
            }
            Pair rows[ZEL_PACE_MAX_RESOLUTIONS];
            // Sorts from large to small by repeated selection. A size replaces the best so far
            // only when both its width and its height are larger, and a chosen one is zeroed so
            // that it cannot win again. 640 x 360 followed by 1280 x 720 comes out with 1280 x 720
            // first.
            for (ZelUint32 n = 0; n < numPairs; ++n) {
                Pair best{0, 0};
                ZelUint32 at = 0;
                for (ZelUint32 i = 0; i < numPairs; ++i) {
                    if (pairs[i].w > best.w && pairs[i].h > best.h) {
                        best = pairs[i];
                        at = i;
                    }
                }
                rows[n] = best;
                pairs[at] = {0, 0};
            }
            ZelUint32 columns[ZEL_PACE_MAX_FRAMERATES];
            // The same selection for the frame rates, so column 0 holds the highest: 15 and 30
            // become 30 and 15.
            for (ZelUint32 n = 0; n < numRates; ++n) {
                ZelUint32 best = 0, at = 0;
                for (ZelUint32 i = 0; i < numRates; ++i) {
                    if (rates[i] > best) {
                        best = rates[i];
                        at = i;
                    }
                }
                columns[n] = best;
                rates[at] = 0;
            }
            ZEL_LOG_INFO(zelPaceLogCategory, FILE_, "Resource Manager input parameters received: numResolutions, numFramerates = %d/%d",
                         int(numPairs), int(numRates));
            ZelPaceEncoderParams &e = pace->encoder;
            // Limited to the size of the array, because it serves as a loop bound for clearing
            // rows below.
            const ZelUint32 previousRows = std::min<ZelUint32>(e.numResolutions, ZEL_PACE_MAX_RESOLUTIONS);
            e.numResolutions = numPairs;
            e.numFramerates = numRates;
            // A table built before for another set leaves nothing behind: its rows are cleared
            // whole, so frame-rate slots beyond this set read as none.
            for (ZelUint32 j = 0; j < std::max(previousRows, numPairs); ++j)
                std::memset(static_cast<void *>(&e.ops[j]), 0, sizeof e.ops[j]);
            for (ZelUint32 j = 0; j < numPairs; ++j) {
                ZelPaceOperatingPoint &op = e.ops[j];
                op.width = rows[j].w;
                op.height = rows[j].h;
                for (ZelUint32 t = 0; t < numRates; ++t) {
                    op.fps[t] = columns[t];
                    // The grid also contains combinations nobody asked for. With the three
                    // configurations above, 640 x 360 at 15 gets its fps value but is marked as
                    // not listed and is not configured, so readers must test inRmList before they
                    // use a cell.
                    bool listed = false;
                    for (const ZelVideoInputConfig *c = configs->begin; c != configs->end && !listed; ++c)
                        listed = c->width == op.width && c->height == op.height && c->frameRate == columns[t];
                    op.inRmList[t] = listed ? 1 : 0;
                    if (listed) ZelPaceConfigureOperatingPoint_(pace, &op, pace->bitRate, pace->pixelRateDivisor, 1, t);
                }
            }
            // State gathered for the previous table is cleared along with it, still under the
            // lock, so the encoder thread cannot see new points next to old history.
            std::memset(e.lastUpdate, 0, sizeof e.lastUpdate);
            std::memset(e.lastSample, 0, sizeof e.lastSample);
            ZelPaceEncodeParamsResetAll(pace);
        }
    }
    // Comes last, when the new table is complete and the lock taken for building it has been
    // released.
    if (point != nullptr) ZelGpaceSetMinOpIdxFromRmInput(pace, point->width, point->height, point->frameRate);
}

ZelUint32 ZelVideoEncoderPlugInGetCurrentFrameRate(ZelVideoEncoderObject *x)
{
    return ZelRateTrackerGetRate(&Base(x)->frameRateTracker);
}

ZelUint32 ZelVideoEncoderPlugInGetEncodeCapacity(ZelVideoEncoderObject *) { return 2970; }

ZelUint32 ZelVideoEncoderPlugInGetPacketCacheSize(ZelVideoEncoderObject *) { return 1024; }

// While an intra frame is pending there is no need to repair earlier packets, since that frame
// does not depend on them.
ZelBool ZelVideoEncoderPlugInIsNackNecessary(ZelVideoEncoderObject *x)
{
    zel::MutexLock lock(&Base(x)->mutex);
    return Base(x)->requestedFrameType != ZEL_VIDEOCODECFRAMETYPE_Intra;
}

// Limits requested intra frames to about one a second. If the tracker has seen one within its
// window of one second and none is pending, the request is ignored with a warning. A request that
// meets a pending one changes nothing.
void ZelVideoEncoderPlugInProcessFir(ZelVideoEncoderObject *x)
{
    ZelVideoEncoderPlugInBase *b = Base(x);
    zel::MutexLock lock(&b->mutex);
    const ZelUint rate = ZelRateTrackerGetRate(&b->intraFrameTracker);
    if (rate != 0 && b->requestedFrameType != ZEL_VIDEOCODECFRAMETYPE_Intra) {
        ZEL_LOG_WARNING(gEncoderCategory, FILE_, "Ignoring FIR: current I frame rate %lu is >= max rate %d",
                        (unsigned long)rate, 1);
        return;
    }
    b->requestedFrameType = ZEL_VIDEOCODECFRAMETYPE_Intra;
}

void ZelVideoEncoderPlugInProcessShowHide(ZelVideoEncoderObject *, ZelInt32, const void *) {}

void ZelVideoEncoderPlugInReset(ZelVideoEncoderObject *x)
{
    zel::MutexLock lock(&Base(x)->mutex);
    UnlockedReset(Base(x));
}

// The queue is stopped first so that a thread waiting on it comes back; joining first could wait
// forever. It must not be called from the encoder thread, which cannot join itself.
void ZelVideoEncoderPlugInStopAndJoin(ZelVideoEncoderObject *x)
{
    ZelQueueStop(&Base(x)->queue);
    ZelThreadJoin(&Base(x)->thread);
}

// Needs no lock because the flag is atomic. The sender checks it only for shared content, and a
// reset turns it off again.
void ZelVideoEncoderPlugInSetDiscardFrames(ZelVideoEncoderObject *x, ZelUint8 discard) { Base(x)->discard.store(discard); }

ZelInt32 ZelVideoEncoderPlugInReserved21(ZelVideoEncoderObject *) { return 0; }

void ZelVideoEncoderPlugInReserved22(ZelVideoEncoderObject *) {}

// Pausing and resuming only restart the frame rate timing from 0, so the gap is not measured as a
// long frame. Neither one stops the queue or the thread.
void ZelVideoEncoderPlugInPause(ZelVideoEncoderObject *x)
{
    zel::MutexLock lock(&Base(x)->mutex);
    Base(x)->lastFrameRateUpdate = 0;
}

void ZelVideoEncoderPlugInResume(ZelVideoEncoderObject *x)
{
    zel::MutexLock lock(&Base(x)->mutex);
    Base(x)->lastFrameRateUpdate = 0;
}

ZelBool ZelVideoEncoderPlugInIsSvc(ZelVideoEncoderObject *) { return true; }

// Rows are spatial layers and columns temporal levels; level 0 always ranks highest with 2.
// Outside the table the same idea holds: s = 3, t = 0 gives 2, and s = 0, t = 4 gives 0.
ZelUint32 ZelVideoEncoderPlugInGetLayerPriority(ZelUint32 s, ZelUint32 t)
{
    static constexpr ZelUint8 kPriority[3][4] = {{2, 1, 1, 0}, {2, 1, 0, 0}, {2, 0, 0, 0}};
    if (s < 3 && t < 4) return kPriority[s][t];
    return t == 0 ? 2 : 0;
}

// The two tables differ only at temporal level 3 of spatial layers 1 and 2, where source type 2
// gets 6 and the others 5. Outside them the class is 1 for temporal level 0 and 7 for the rest.
ZelUint8 ZelVideoEncoderPlugInGetLayerClass(ZelInt32 sourceType, ZelUint32 s, ZelUint32 t)
{
    static constexpr ZelUint8 kInteractive[3][4] = {{1, 2, 3, 5}, {1, 3, 4, 6}, {1, 3, 4, 6}};
    static constexpr ZelUint8 kOther[3][4] = {{1, 2, 3, 5}, {1, 3, 4, 5}, {1, 3, 4, 5}};
    if (s < 3 && t < 4) return sourceType == 2 ? kInteractive[s][t] : kOther[s][t];
    return t == 0 ? 1 : 7;
}

void ZelVideoEncoderPlugInFrameBudgetConstruct(ZelVideoEncoderPlugInFrameBudget *b, ZelUint32 frameInterval,
                                               ZelUint32 upperQp, ZelUint32 lowerQp, ZelUint32 maxSkipLevel)
{
    std::memset(b, 0, sizeof *b);
    b->frameInterval = frameInterval;
    b->upperQp = upperQp;
    b->lowerQp = lowerQp;
    b->maxSkipLevel = maxSkipLevel;
}

// Bytes a layer may spend in one frame interval: 800 kbps is 100000 bytes a second, and 33 ms of
// that is 3300. The arithmetic is 32-bit, so at an interval of 1000 ms the rate must not exceed
// 34359 kbps.
static ZelUint32 Budget(ZelUint32 kbps, ZelUint32 ms) { return ((kbps * 1000u) / 8u) * ms / 1000u; }

void ZelVideoEncoderPlugInFrameBudgetSetLayerBitRate(ZelVideoEncoderPlugInFrameBudget *b, ZelUint32 layer,
                                                     ZelUint32 kbps)
{
    // Layers run from 0 to 5; a higher number is ignored here and in the update below.
    if (layer > 5) return;
    b->bitRate[layer] = kbps;
    b->budget[layer] = Budget(kbps, b->frameInterval);
}

// Budgets are worked out again from the stored bit rates, so rates and interval may be set in
// either order. Layers without a rate keep a budget of 0.
void ZelVideoEncoderPlugInFrameBudgetSetFrameInterval(ZelVideoEncoderPlugInFrameBudget *b, ZelUint32 ms)
{
    b->frameInterval = ms;
    for (int i = 0; i < 6; ++i)
        if (b->bitRate[i] != 0) b->budget[i] = Budget(b->bitRate[i], ms);
}

// Moves the skip level by at most one step per call, within 0 and maxSkipLevel. It rises only if
// quality is already at the upper QP and the frame is still over 125 percent of its budget: for
// 3300 bytes the line is 4125, so 4126 raises it. It falls at or below the lower QP. The one level
// is shared by all layers.
void ZelVideoEncoderPlugInFrameBudgetUpdate(ZelVideoEncoderPlugInFrameBudget *b, ZelBool skipUpdate, ZelUint32 layer,
                                            ZelInt32 qp, ZelUint32 frameBytes)
{
    if (skipUpdate || layer > 5) return;
    if (qp >= ZelInt32(b->upperQp) && b->budget[layer] * 125u / 100u < frameBytes) {
        if (b->skipLevel != b->maxSkipLevel) ++b->skipLevel;
    } else if (qp <= ZelInt32(b->lowerQp)) {
        if (b->skipLevel != 0) --b->skipLevel;
    }
}

// Each true answer uses up one skip. At level 2 the answers after a reset are true, true, false,
// and they stay false until ZelVideoEncoderPlugInFrameBudgetResetSkipCount is called, so resetting
// after each encoded frame encodes one frame in three.
ZelBool ZelVideoEncoderPlugInFrameBudgetShouldSkip(ZelVideoEncoderPlugInFrameBudget *b)
{
    if (b->skipped < b->skipLevel) {
        ++b->skipped;
        return true;
    }
    return false;
}

void ZelVideoEncoderPlugInFrameBudgetResetSkipCount(ZelVideoEncoderPlugInFrameBudget *b) { b->skipped = 0; }

} // extern "C"
