/*
 * Receives VP8 RTP packets, joins them into frames and decodes those with libvpx on the shared
 * video decoder base. ZelVp8DecoderPlugInDecode runs on the caller's thread: it parses the
 * descriptor, feeds the packet tracker and queues a copy of the packet. ValidateAndCache later
 * files that copy in the cache and starts CheckFragmentation, which walks forward over the cache
 * and dispatches each complete frame its checks admit. DefragmentAndDecode joins the payloads,
 * decodes them and updates the frame state that display and later walks rely on. Tasks share the
 * cache and the frame state under decoderMutex, which is given up around the libvpx decode, so
 * state read before that call has to be checked again after it.
 */
#include "Samples/VideoPlugInSamples/Vp8PlugIn/ZelVp8DecoderPlugIn.h"

#include <cstdio>
#include <cstring>

#include "Os/ZelLog.h"
#include "Os/ZelTime.h"
#include "Samples/VideoPlugInSamples/Vp8PlugIn/ZelVp8EncoderPlugIn.h"

#define FILE_ "Samples/VideoPlugInSamples/Vp8PlugIn/ZelVp8DecoderPlugIn"

// Decoding and display log under one category, packet tracking and loss reports (NLOG) under
// another, so each can be switched on alone.
#define DLOG(level, ...) ZEL_LOG((level), ZelVp8DecoderPlugInGetLogCategory(), FILE_, __VA_ARGS__)
#define NLOG(level, ...) ZEL_LOG((level), ZelVp8DecoderPlugInGetNackLogCategory(), FILE_, __VA_ARGS__)

namespace {

using Entry = ZelVideoDecoderCacheEntry;
using Plug = ZelVp8DecoderPlugIn;
using Descriptor = ZelVp8RtpPayloadDescriptor;

// Serves as the tracker's size and as the limit on how far a walk may reach back, so both agree
// with the base's cache.
constexpr ZelUint16 kCacheSize = ZEL_VIDEODECODER_CACHE_SIZE;
// Temporal ids run from 0 to 3, hence the four levels of kTLevels; the two constants have to
// change together.
constexpr ZelUint8 kMaxTLevel = 3;
constexpr ZelUint32 kTLevels = 4;
// GetCodecFrame returns 0 with a picture and this value without one; CodecStatusText has a single
// text because there is no other code.
constexpr ZelInt32 kNoPicture = 1;

// The base's timing: packets 150 ms, frames 0.5 s (sources of type 2) or 1 s, at most 180000
// samples per second displayed for more than 3 frames in a row, no repeated concealment.
const ZelVideoDecoderTimingConfig &kTiming = zelVideoDecoderDefaultTiming;

// One received packet on its way from Decode to the pool.
struct PacketInfo {
    Plug *object;
    Descriptor descriptor;
    // Header and payload are copies, because the packet is handled after Decode has returned;
    // ReleasePacketInfo destroys them.
    ZelRtpHeader header;
    ZelDataBuffer payload;
    ZelTime arrivalTime;
    // True for the packet that opens a key frame; later packets of the same frame carry false.
    bool intra;
};

// One dispatched frame.
struct DecodeTask {
    Plug *object;
    // The frame is named by sequence numbers and not by its cache entry, since the slot may hold
    // another packet by the time the task runs.
    ZelUint16 firstSeq;
    ZelUint8 late;
    // Kept so that the end of the task is reported with the same value as its beginning.
    ZelUint8 intraDisplay;
    ZelUint16 lastSeq;
    // Sum of the payload bytes behind the descriptors, as counted by the walk; it becomes the size
    // of the assembly buffer.
    ZelUint32 size;
};

// The cast holds only while videoDecoder is the first member of the plug-in, because the
// constructor hands out the address of that member.
Plug *Of(ZelVideoDecoder *x) { return reinterpret_cast<Plug *>(x); }
unsigned Ssrc(const ZelVideoDecoder *d) { return unsigned(d->ssrc); }
char LayerChar(const Entry *e) { return ZelVideoDecoderLayerChar(e->dLevel); }
char LevelChar(const Entry *e) { return ZelVideoDecoderLevelChar(e); }
ZelThreadPool *HostPool(ZelVideoDecoder *d) { return static_cast<ZelThreadPool *>(ZelClientPlugInHostGetThreadPool(&d->header)); }
// The cache entry of seq when it holds that packet.
Entry *Holding(ZelVideoDecoder *d, ZelUint16 seq)
{
    // Different sequence numbers share a slot, so a valid entry is not enough: its number must
    // match too. Null means the packet is not held, whether it never came or has been replaced.
    Entry *e = ZelVideoDecoderGetCacheEntry(d, seq);
    return e->isValid && e->sequenceNumber == seq ? e : nullptr;
}
// The descriptor length travels in the entry's codec value; the layer-sync bit in its spare one.
ZelUint32 DescriptorLength(const Entry *e) { return e->codecValue; }
bool LayerSync(const Entry *e) { return e->reserved != 0; }
// The P bit is clear for a key frame, but it belongs to the VP8 payload header, which is present
// only at the start of partition 0; hence the tests on s and pid.
bool StartsKeyFrame(const Descriptor &s) { return s.s && s.pid == 0 && s.p == 0; }

void CheckFragmentation(Plug *p, const Entry *packet, ZelUint16 start, bool startFound);

// ---- Tracking ---------------------------------------------------------------------------------

void SvcPacketNeeded(ZelVideoPacketTracker *t, ZelUint16 seq)
{
    // The context is the plug-in given to the tracker's constructor. Decode runs the tracker with
    // decoderMutex held, so this callback must not lock it again.
    ZelVideoDecoderPacketNeeded(&static_cast<Plug *>(t->context)->videoDecoder, seq, "VP8",
                                ZelVp8DecoderPlugInGetNackLogCategory());
}

void SvcPacketNotNeeded(ZelVideoPacketTracker *t, ZelUint16 seq, ZelUint32 reason)
{
    ZelVideoDecoderPacketNotNeeded(&static_cast<Plug *>(t->context)->videoDecoder, seq, reason, ZelVideoPacketTrackerReasonGetString(reason), "VP8",
                                   ZelVp8DecoderPlugInGetNackLogCategory());
}

// ---- Display ----------------------------------------------------------------------------------

void FlushCodec(ZelVideoDecoder *x)
{
    Plug *p = Of(x);
    // A null buffer of length 0 is libvpx's flush call. The iterator belonged to the pictures of
    // the previous decode and is dropped with them.
    vpx_codec_decode(&p->codec, nullptr, 0, nullptr, 0);
    p->outputIter = nullptr;
}

// The next picture of the last decode as an I420 frame of its display size.
ZelInt32 GetCodecFrame(ZelVideoDecoder *x, ZelUint32, ZelVideoFrame *frame, ZelDecodedImageInfo *info, ZelBool *more)
{
    Plug *p = Of(x);
    *more = false;
    // The iterator is kept in the plug-in between calls, so a second call goes on to the next
    // picture of the same decode instead of returning the first again.
    const vpx_image_t *img = vpx_codec_get_frame(&p->codec, &p->outputIter);
    if (img == nullptr) return kNoPicture;
    ZelMediaFormat format;
    ZelMediaFormatConstructFromString(&format, "I420");
    // The caller's frame is destroyed and rebuilt in place. If the rebuild fails, a default frame
    // is constructed in its stead, so the caller still holds an object it can destroy.
    ZelVideoFrameDestruct(frame);
    if (ZelVideoFrameConstructWithFormat(frame, &format, img->d_w, img->d_h, nullptr, 0, nullptr, p->allocator) == nullptr) {
        DLOG(ZEL_LOGLEVEL_ERROR, "Unable to construct I420 video frame object");
        ZelVideoFrameConstructDefault(frame, p->allocator);
        return kNoPicture;
    }
    ZelVideoFrameImpl *out = ZelVideoFrameGetImpl(frame);
    for (int k = 0; k < 3; ++k) {
        // Plane 0 is luma at full size; the chroma planes are halved and rounded up, so a 175x143
        // picture has chroma planes of 88x72. Rounding down would lose the last column and row.
        const ZelUint32 w = k == 0 ? img->d_w : (img->d_w + 1) / 2, h = k == 0 ? img->d_h : (img->d_h + 1) / 2;
        ZelVideoPlane &pl = out->planes[k];
        // Rows are copied one at a time because libvpx's stride and the frame's pitch may differ
        // and both may exceed the visible width.
        for (ZelUint32 y = 0; y < h; ++y)
            std::memcpy(pl.buffer + pl.offset + y * pl.pitch, img->planes[k] + y * ZelUint32(img->stride[k]), w);
    }
    // Remembered for CodecLayerSizes, which is asked about the size without having the picture at
    // hand.
    p->outputWidth = img->d_w;
    p->outputHeight = img->d_h;
    // The decode call passes no user data along with the frame, so the time is taken from the
    // frame state that DefragmentAndDecode set.
    info->timestamp = x->currentFrame.timestamp;
    return 0;
}

const char *CodecStatusText(ZelInt32) { return "no decoded picture"; }

void CodecLayerSizes(ZelVideoDecoder *x, ZelUint32 *widths, ZelUint32 *heights, ZelUint32 *, ZelUint32 *, ZelUint32 *,
                     ZelUint32 *)
{
    // There is a single spatial layer, so just the first element is filled; it is 0 until a
    // picture has been fetched.
    widths[0] = Of(x)->outputWidth;
    heights[0] = Of(x)->outputHeight;
}

const ZelVideoDecoderCodecOutput kOutput = {FlushCodec, GetCodecFrame, CodecStatusText, CodecLayerSizes};

void DisplayOrResetCurrentFrame(Plug *p)
{
    ZelVideoDecoderDisplayOrResetCurrentFrame(&p->videoDecoder, &kOutput, &kTiming, ZelVp8DecoderPlugInGetLogCategory());
}

// ---- Decoding ---------------------------------------------------------------------------------

void WakeupTask(void *arg);

void UpdateLayerInfo(Plug *p)
{
    ZelVideoDecoder *d = &p->videoDecoder;
    // Four levels are announced whatever number the stream uses.
    d->numTLevels = kTLevels;
    vpx_codec_stream_info_t si;
    // libvpx reads this size to check the structure, so it must be set before the call.
    si.sz = sizeof si;
    // When libvpx has no stream information to give, the size is reported as 0x0. The constructor
    // calls this once, and each successful intra decode calls it again, as the picture size can
    // change with a key frame.
    const bool known = vpx_codec_get_stream_info(&p->codec, &si) == VPX_CODEC_OK;
    d->spatial[0].width = known ? si.w : 0;
    d->spatial[0].height = known ? si.h : 0;
    d->spatial[0].frameInterval = 0;
    for (auto &level : d->levels) {
        level.count = 1;
        level.pairs[0][0] = 0;
        level.pairs[0][1] = 0;
    }
    DLOG(ZEL_LOGLEVEL_DEBUG, "Layer info updated for source %u: %lu temporal layers.", Ssrc(d), (unsigned long)d->numTLevels);
}

// Decodes the frame from e (a copy of its first entry) to last; the decoder mutex is held but for
// the libvpx call. False when the decode failed or no assembly buffer could be made.
bool DefragmentAndDecode(Plug *p, const Entry *e, bool late, ZelUint16 last, ZelUint32 size)
{
    ZelVideoDecoder *d = &p->videoDecoder;
    const ZelUint16 first = e->sequenceNumber;
    const ZelUint32 ts = e->rtpTimestamp;
    // A frame whose packets hold nothing but descriptors has size 0; one byte is then requested so
    // that null can mean failure alone. Each deallocation repeats the same expression to give back
    // the same size.
    auto *unit = static_cast<ZelUint8 *>(ZelAllocatorAllocate(d->allocator, size > 0 ? size : 1));
    if (unit == nullptr) {
        DLOG(ZEL_LOGLEVEL_ERROR, "Unable to construct assembly buffer for VP8 RTP packet");
        return false;
    }
    ZelUint32 used = 0;
    // The loop ends on equality with last and not on a comparison, so a frame may cross the wrap,
    // for instance 65534, 65535, 0.
    for (ZelUint16 f = first;; ++f) {
        const Entry *c = Holding(d, f);
        const ZelUint32 skip = c != nullptr ? DescriptorLength(c) : 0;
        // The packets are looked up anew because time may have passed since the walk saw them. If
        // one is gone or shorter than its descriptor, the frame is dropped with true: libvpx has
        // seen nothing and the frame state is unchanged.
        if (c == nullptr || !ZelVideoDecoderCacheEntryHasData(c) || skip > c->data.length) {
            ZelAllocatorDeallocate(d->allocator, unit, size > 0 ? size : 1);
            return true;
        }
        const ZelUint32 n = c->data.length - skip;
        // Comparing with the space left avoids overflow in used + n. With size 1000 and used 900,
        // a piece of 100 bytes still fits and one of 101 does not.
        if (n > size - used) {
            DLOG(ZEL_LOGLEVEL_INFO,
                 "Fragmented NAL unit in seq=%d-%d ts=%lu from source %u is >= %lu bytes: too big for reassembly buffer with size %lu.",
                 int(first), int(last), (unsigned long)ts, Ssrc(d), (unsigned long)(used + n), (unsigned long)size);
            ZelAllocatorDeallocate(d->allocator, unit, size > 0 ? size : 1);
            return true;
        }
        std::memcpy(unit + used, c->data.data + skip, n);
        used += n;
        if (f == last) break;
    }
    DLOG(ZEL_LOGLEVEL_DEBUG, "Decoding assembled %c%c frame unit (len %lu) in RTP packets %d - %d ts %lu from source %u.",
         LayerChar(e), LevelChar(e), (unsigned long)used, int(first), int(last), (unsigned long)ts, Ssrc(d));
    // A decoded frame with another timestamp is still pending, so it is dealt with before
    // currentFrame is overwritten with the new one.
    if (d->frameHasDecodedLayer && !late && ts != d->currentFrame.timestamp) DisplayOrResetCurrentFrame(p);
    if (!late) {
        // The counts restart for a new timestamp only; a further unit of the same frame keeps what
        // has been completed.
        if (d->currentFrame.timestamp != ts) d->currentFrame.layersCompleted = d->currentFrame.layersRendered = 0;
        d->currentFrame.timestamp = ts;
        d->currentFrame.intra = e->intra;
        d->currentFrame.tLevel = e->tLevel;
    }
    // Taken before tl0Frame is overwritten, because the index update after the decode needs to
    // know whether this was a new base frame.
    const bool newTl0 = e->tLevel == 0 && d->tl0Frame.timestamp != ts;
    if (newTl0) d->tl0Frame = {ts, 0};
    if (d->recordingWriter != nullptr) {
        // The view borrows the assembly buffer without owning it; the event is written before that
        // buffer is freed.
        ZelDataBuffer view = {nullptr, unit, ZelUint(used), 0};
        ZelVideoDecoderEvent ev{};
        ev.kind = ZEL_VIDEODECODEREVENT_CodedUnit;
        ev.unit = &view;
        ev.intra = e->intra;
        ev.temporalLevel = e->tLevel;
        ev.sequenceNumber = first;
        ev.timestamp = ts;
        ZelVideoDecoderWriteEvent(d, &ev);
    }
    // With the mutex free, other tasks can file packets and change the frame state during the
    // decode. That is why e has to be a copy, and why the layer counts are examined again below.
    ZelMutexUnlock(&d->decoderMutex);
    const vpx_codec_err_t status = vpx_codec_decode(&p->codec, unit, used, nullptr, 0);
    ZelMutexLock(&d->decoderMutex);
    // The iterator pointed into the pictures of the earlier decode; starting from null makes
    // GetCodecFrame begin with this one's.
    p->outputIter = nullptr;
    ZelAllocatorDeallocate(d->allocator, unit, size > 0 ? size : 1);
    if (status != VPX_CODEC_OK) {
        DLOG(ZEL_LOGLEVEL_ERROR, "Decode %c%c source %u length %lu RTP seq %u ts %lu failed: (Err #%d).", LayerChar(e),
             LevelChar(e), Ssrc(d), (unsigned long)used, unsigned(first), (unsigned long)ts, int(status));
        // A failed frame above TL0 can be made good by a frame one level lower, so a failure at
        // level 2 asks for level 1. A failed base or intra frame has nothing below it, so a new
        // key frame is requested.
        if (!e->intra && e->tLevel > 0) {
            DLOG(ZEL_LOGLEVEL_INFO, "Marking source %u as needing a temporal level %d frame.", Ssrc(d), int(e->tLevel - 1));
            d->neededTLevel = ZelUint32(e->tLevel - 1);
        } else {
            DLOG(ZEL_LOGLEVEL_INFO, "Requesting Intra and marking source %u as needing an I.", Ssrc(d));
            d->neededTLevel = ZEL_VIDEODECODER_NEED_INTRA;
            ZelVideoDecoderSendFir(d);
        }
        // Done on failure as well as on success, so both exits leave the packets marked.
        ZelVideoDecoderMarkPacketsDecoded(d, first, last);
        return false;
    }
    DLOG(ZEL_LOGLEVEL_INFO, "Decode %c%c source %u length %lu RTP seq %u timestamp %lu succeeded: 1 layer complete.",
         LayerChar(e), LevelChar(e), Ssrc(d), (unsigned long)used, unsigned(first), (unsigned long)ts);
    // Holds the first packet of the newest decoded frame and moves forward only, so a late frame
    // does not pull it back. chainLastSeq, by contrast, takes the last packet of whichever frame
    // was decoded most recently.
    if (!d->lastDecodedValid || ZelSeqLess(d->lastDecodedSeq, first)) d->lastDecodedSeq = first;
    d->lastDecodedValid = 1;
    if (e->intra) UpdateLayerInfo(p);
    bool race = false;
    // This decode completes one layer. If the same frame shows two or more by now, another task
    // got further while the mutex was free, and writing 1 would set the state back.
    if (late && d->tl0Frame.timestamp == ts && d->tl0Frame.layersCompleted >= 2) {
        DLOG(ZEL_LOGLEVEL_INFO,
             "Skipping state update following decoding for late %c%c source %u length %lu RTP seq %u timestamp %lu, due to race: TL0 frame completed %d layers, %d layers completed when this decode finished.",
             LayerChar(e), LevelChar(e), Ssrc(d), (unsigned long)used, unsigned(first), (unsigned long)ts,
             int(d->tl0Frame.layersCompleted), 1);
        race = true;
    } else if (!late && d->currentFrame.timestamp == ts && d->currentFrame.layersCompleted >= 2) {
        DLOG(ZEL_LOGLEVEL_INFO,
             "Skipping state update following decoding for %c%c source %u length %lu RTP seq %u timestamp %lu, due to race: frame completed %d layers, %d layers completed when this decode finished.",
             LayerChar(e), LevelChar(e), Ssrc(d), (unsigned long)used, unsigned(first), (unsigned long)ts,
             int(d->currentFrame.layersCompleted), 1);
        race = true;
    }
    if (!race) {
        // A late frame leaves the current frame and the needed level alone; it may still update
        // the TL0 state below.
        if (!late) {
            d->frameHasDecodedLayer = 1;
            d->currentFrame.layersCompleted = d->currentFrame.layersRendered = 1;
            d->neededTLevel = ZEL_VIDEODECODER_NEED_NOTHING;
        }
        if (e->tLevel == 0) {
            auto &t = d->tl0Info[0];
            // A base frame with indices becomes the reference for later TL0 checks. A new base
            // frame without them makes the old reference meaningless, so it is invalidated; one
            // with an unchanged timestamp leaves it as it was.
            if (e->tl0PicIdxValid) {
                t.idrPicId = e->idrPicId;
                t.tl0PicIdx = e->tl0PicIdx;
                t.valid = 1;
            } else if (newTl0) {
                t.valid = 0;
            }
            d->tl0Frame.layersCompleted = 1;
        }
        if (!late) {
            DisplayOrResetCurrentFrame(p);
            // Frames that the walk had to leave while this one was decoding get another chance:
            // the wakeup runs CheckFragmentation again without a packet.
            ZelVideoDecoderWakeupDispatcher(d, WakeupTask, ZelVp8DecoderPlugInGetLogCategory());
        }
    }
    ZelVideoDecoderMarkPacketsDecoded(d, first, last);
    // An intra or layer-sync frame starts a new unbroken chain. Other frames do not repair a
    // broken one, they just move its end.
    if (e->intra || LayerSync(e)) p->chainValid = 1;
    // The next frame in the chain must begin one past this number: after a frame in packets 118 to
    // 120, at 121.
    p->chainLastSeq = last;
    return true;
}

void DecodeTaskRun(void *arg)
{
    auto *t = static_cast<DecodeTask *>(arg);
    Plug *p = t->object;
    ZelVideoDecoder *d = &p->videoDecoder;
    ZelMutexLock(&d->decoderMutex);
    // During destruction the decode is skipped, but the bookkeeping below still runs, because the
    // task was counted when it was dispatched.
    if (!d->destructing) {
        if (const Entry *e = Holding(d, t->firstSeq)) {
            Entry copy;
            // The slot can be refilled while the decode has the mutex released, so the decode
            // works on a copy.
            ZelVideoDecoderCacheEntryCopy(&copy, e);
            DefragmentAndDecode(p, &copy, t->late != 0, t->lastSeq, t->size);
            ZelVideoDecoderCacheEntryRelease(&copy);
        }
    }
    // Balances the DecodeTaskBegin call in DispatchToDecoder. The result is taken under the mutex
    // and passed on after unlocking, as the final use of the decoder in this task.
    const bool last = ZelVideoDecoderDecodeTaskEnd(d, t->intraDisplay, t->late, &kTiming);
    ZelAllocatorDeallocate(d->allocator, t, sizeof *t);
    ZelMutexUnlock(&d->decoderMutex);
    ZelVideoDecoderPostIfLast(d, last);
}

void WakeupTask(void *arg)
{
    Plug *p = static_cast<Plug *>(arg);
    ZelVideoDecoder *d = &p->videoDecoder;
    ZelMutexLock(&d->decoderMutex);
    // Without a packet the walk starts behind the last decoded frame, so before the first decode
    // there is nowhere to start from.
    if (d->lastDecodedValid) CheckFragmentation(p, nullptr, 0, false);
    const bool last = ZelVideoDecoderEndTask(d);
    ZelMutexUnlock(&d->decoderMutex);
    ZelVideoDecoderPostIfLast(d, last);
}

// Runs the frame from e at once (no receiver pool with threads) or queues it; false: stop the walk.
bool DispatchToDecoder(Plug *p, Entry *e, bool late, ZelUint16 last, ZelUint32 size)
{
    ZelVideoDecoder *d = &p->videoDecoder;
    // Once a frame is dispatched, the remembered key frame start has served its purpose and must
    // no longer move later walks forward.
    d->intraStartValid = 0;
    const auto decodeNow = [&] {
        Entry copy;
        ZelVideoDecoderCacheEntryCopy(&copy, e);
        const bool ok = DefragmentAndDecode(p, &copy, late, last, size);
        ZelVideoDecoderCacheEntryRelease(&copy);
        return ok;
    };
    ZelThreadPool *pool = HostPool(d);
    // Without worker threads the frame is decoded here, inside the walk. The result is ignored and
    // the walk goes on, since a failed decode has already recorded which frame it needs.
    if (pool == nullptr || ZelThreadPoolGetNumThreads(pool) == 0) {
        e->decodeStarted = 1;
        decodeNow();
        return true;
    }
    auto *t = static_cast<DecodeTask *>(ZelAllocatorAllocate(d->allocator, sizeof(DecodeTask)));
    // The entry is not yet marked as started, so a later walk can pick the frame up again.
    if (t == nullptr) return false;
    // Set before anything is decoded or queued; otherwise another walk could dispatch the same
    // frame while the mutex is released.
    e->decodeStarted = 1;
    DLOG(ZEL_LOGLEVEL_DEBUG, "Dispatching %c%c packet RTP seq %d ts %lu from source %u to decoder thread (%lu already pending).",
         LayerChar(e), LevelChar(e), int(e->sequenceNumber), (unsigned long)e->rtpTimestamp, Ssrc(d),
         (unsigned long)d->packetsDecoding);
    const bool intraDisplay = e->intra && e->layerInfoValid && e->startOfFrame;
    ZelVideoDecoderDecodeTaskBegin(d, e, intraDisplay, late, &kTiming);
    *t = {p, e->sequenceNumber, ZelUint8(late), ZelUint8(intraDisplay), last, size};
    // From here the task belongs to the pool and DecodeTaskRun frees it, so t must not be touched
    // after a successful call.
    if (ZelThreadPoolTryExecute(pool, DecodeTaskRun, t)) return true;
    DLOG(ZEL_LOGLEVEL_WARNING,
         "Unable to dispatch %c%c packet RTP seq %d ts %lu from source %u to decoder thread pool -- executing synchronously.",
         LayerChar(e), LevelChar(e), int(e->sequenceNumber), (unsigned long)e->rtpTimestamp, Ssrc(d));
    // The pool refused the task, so DecodeTaskRun will never see it: the decode, the matching end
    // call and the deallocation are all done here.
    const bool ok = decodeNow();
    ZelVideoDecoderDecodeTaskEnd(d, intraDisplay, late, &kTiming);
    ZelAllocatorDeallocate(d->allocator, t, sizeof *t);
    return ok;
}

// The walk over the cache from the start point to the newest packet, dispatching every complete
// frame the checks admit. packet: the packet just filed (null for a wakeup).
void CheckFragmentation(Plug *p, const Entry *packet, ZelUint16 start, bool startFound)
{
    ZelVideoDecoder *d = &p->videoDecoder;
    // With a known frame start the walk begins there, but goes back behind the last decoded frame
    // if that is earlier. With chainLastSeq 100 and a frame starting at 105 it begins at 101, so
    // held frames from 101 to 104 are looked at first. A packet of the frame now being decoded
    // does not pull the start back.
    if (packet != nullptr && startFound) {
        const bool ofDecodingFrame = d->packetsDecoding != 0 && d->decodingTimestamp == packet->rtpTimestamp;
        if (!ofDecodingFrame && d->lastDecodedValid && ZelSeqLess(d->lastDecodedSeq, start) &&
            ZelSeqLess(ZelUint16(p->chainLastSeq + 1), start))
            start = ZelUint16(p->chainLastSeq + 1);
    } else {
        // With no frame start and nothing decoded there is no reference point; the first frame of
        // a stream therefore enters through the branch above.
        if (!d->lastDecodedValid) return;
        start = ZelUint16(p->chainLastSeq + 1);
    }
    // A key frame needs nothing before it, so older packets are skipped: a start of 101 becomes
    // 110 when a key frame begins at 110.
    if (d->intraStartValid && ZelSeqLess(start, d->intraStartSeq)) start = d->intraStartSeq;
    const ZelUint16 end = d->latestReceivedSeq;
    if (ZelSeqLess(end, start)) return;
    // The cast keeps the distance right across the wrap: from 65530 to 5 it is 11. A span of a
    // full cache or more means that older packets can no longer all be held, so a key frame is
    // requested.
    if (ZelUint16(end - start) >= kCacheSize) {
        DLOG(ZEL_LOGLEVEL_INFO,
             "StartSeq - MaxSeq range is greater than cache size (start=%d, max=%d, size=%lu) for source %u.  Requesting Intra and marking decoder as needing an I.",
             int(start), int(end), (unsigned long)kCacheSize, Ssrc(d));
        ZelVideoDecoderSendFir(d);
        d->neededTLevel = ZEL_VIDEODECODER_NEED_INTRA;
    }
    if (packet != nullptr)
        DLOG(ZEL_LOGLEVEL_DEBUG, "Received RTP packet seq %d from source %u; processing packets from %d to %d.",
             int(packet->sequenceNumber), Ssrc(d), int(start), int(end));
    else
        DLOG(ZEL_LOGLEVEL_DEBUG, "Received decoder wakeup signal for source %u; processing packets from %d to %d.", Ssrc(d),
             int(start), int(end));
    // The end was fixed before the loop, which stops on equality so that it can wrap. Gaps, frames
    // already started and packets inside a frame fail the test below and are passed over.
    for (ZelUint16 s = start;; ++s) {
        Entry *e = Holding(d, s);
        if (e != nullptr && !e->decodeStarted && ZelVideoDecoderCacheEntryHasData(e) && e->startOfFrame) {
            // The frame's size is the sum of its packets behind each one's own descriptor.
            ZelUint32 size = 0;
            ZelUint16 last = s;
            // Missing covers both a gap and reaching the newest packet without an end mark; more
            // packets may still complete such a frame.
            enum { kMissing, kForeign, kComplete } frame = kMissing;
            for (ZelUint16 f = s;; ++f) {
                const Entry *c = Holding(d, f);
                if (c == nullptr) break;
                if (!ZelVideoDecoderFragmentMatch(d, e, c, false, "end")) {
                    frame = kForeign;
                    break;
                }
                // A packet shorter than its descriptor adds 0 instead of wrapping to a huge size;
                // DefragmentAndDecode drops such a frame.
                size += c->data.length > DescriptorLength(c) ? c->data.length - DescriptorLength(c) : 0;
                if (c->endOfFrame) {
                    last = f;
                    frame = kComplete;
                    break;
                }
                // The search for the end stops at the newest packet the walk knows of, leaving the
                // frame as missing.
                if (f == end) break;
            }
            if (frame == kForeign) {
                DLOG(ZEL_LOGLEVEL_INFO, "Error searching for last fragment of %c%c slice ts=%lu from source %u after seq %d: %s.",
                     LayerChar(e), LevelChar(e), (unsigned long)e->rtpTimestamp, Ssrc(d), int(s),
                     e->tLevel == 0 ? "requesting Intra" : "ignoring");
                // Higher levels build on TL0, so a damaged base frame calls for a key frame, while
                // a damaged higher one is skipped.
                if (e->tLevel == 0) ZelVideoDecoderSendFir(d);
            } else if (frame == kMissing) {
                DLOG(ZEL_LOGLEVEL_DEBUG, "Didn't find last fragment of %c%c slice ts=%lu from source %u after seq %d: ignoring",
                     LayerChar(e), LevelChar(e), (unsigned long)e->rtpTimestamp, Ssrc(d), int(s));
            } else {
                ZelBool late = false;
                bool admit = false;
                if (d->packetsDecoding != 0) {
                    // While a decode is under way this check alone decides. A refusal ends the
                    // walk, and the wakeup after that decode resumes it.
                    if (!ZelVideoDecoderCheckCurrentDecode(d, e, &late, &kTiming)) break;
                    admit = true;
                } else if (!ZelVideoDecoderCheckTl0Index(d, e, &kTiming, true)) {
                    // A base frame that fails the index check blocks all that follows, so the walk
                    // ends; a higher frame is skipped and the walk looks further.
                    if (e->tLevel == 0) break;
                } else if (ZelVideoDecoderCheckPacketAge(d, e, &kTiming) && ZelVideoDecoderCheckTLayer(d, e)) {
                    // Above TL0 without layer sync a frame needs every frame since the last decoded one.
                    const bool chained = e->tLevel == 0 || LayerSync(e) || e->intra ||
                                         (p->chainValid && ZelUint16(p->chainLastSeq + 1) == s);
                    // With chainLastSeq 120 a level 2 frame at 121 is chained, but one at 123 is
                    // not, as frames it refers to may be lost. Clearing chainValid then keeps out
                    // later frames above TL0 as well, until an intra or layer-sync frame has been
                    // decoded.
                    if (!chained) {
                        p->chainValid = 0;
                    } else if (ZelVideoDecoderCheckDqLayer(d, e, &late, &kTiming)) {
                        // When an intra frame is still needed, the frames further on would not
                        // help either, so the walk ends rather than skipping this one.
                        if (!ZelVideoDecoderCheckIntra(d, e)) break;
                        admit = true;
                    }
                }
                // False comes from a task that could not be allocated or from a failed decode
                // after the pool refused it; in both cases later frames have to wait for another
                // walk.
                if (admit && !DispatchToDecoder(p, e, late, last, size)) break;
            }
        }
        if (s == end) break;
    }
}

// ---- Intake -----------------------------------------------------------------------------------

void ReleasePacketInfo(ZelVideoDecoder *d, PacketInfo *info)
{
    // Needs both copies constructed, so it must not be used for a PacketInfo whose header copy
    // failed.
    ZelRtpHeaderDestruct(&info->header);
    ZelDataBufferDestruct(&info->payload);
    ZelAllocatorDeallocate(d->allocator, info, sizeof *info);
}

void LogReceivedPacket(ZelVideoDecoder *d, const Entry *e)
{
    // Leaves early so that the text is not put together for every packet when debug logging is
    // off.
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, ZelVp8DecoderPlugInGetLogCategory())) return;
    char indices[32] = "";
    if (e->tl0PicIdxValid)
        std::snprintf(indices, sizeof indices, "idr=%u tl0=%u ", unsigned(e->idrPicId), unsigned(e->tl0PicIdx));
    const char *se = e->startOfFrame ? (e->endOfFrame ? "(S, E) " : "(S) ") : (e->endOfFrame ? "(E) " : "");
    DLOG(ZEL_LOGLEVEL_DEBUG, "Received %c%c RTP packet seq=%d %s%sts=%lu length=%lu from source %u.", LayerChar(e),
         LevelChar(e), int(e->sequenceNumber), indices, se, (unsigned long)e->rtpTimestamp, (unsigned long)e->data.length,
         Ssrc(d));
}

// NotFound is a gap that a later packet may fill, so the packet is kept without complaint. Error
// means that the start lies beyond the cache or that a packet on the way does not match.
enum class FirstFragment { Found, NotFound, Error };

// Walks back from e to the packet that starts its frame.
FirstFragment FindFirstFragment(ZelVideoDecoder *d, const Entry *e, ZelUint16 *first)
{
    const ZelUint16 seq = e->sequenceNumber;
    for (ZelUint16 s = seq;; --s) {
        // The distance to the newest packet grows by one with each step back, so this test also
        // bounds the loop. It comes before the lookup, so no slot is consulted for a number the
        // cache cannot cover.
        if (ZelUint16(d->latestReceivedSeq - s) >= kCacheSize) {
            DLOG(ZEL_LOGLEVEL_INFO,
                 "Packet seq=%d from source %u is too old for receive cache (latest seq=%d, cache size=%lu) when searching for fragementation unit start before seq=%d.",
                 int(s), Ssrc(d), int(d->latestReceivedSeq), (unsigned long)kCacheSize, int(seq));
            return FirstFragment::Error;
        }
        const Entry *c = s == seq ? e : Holding(d, s);
        if (c == nullptr) return FirstFragment::NotFound;
        if (c != e && !ZelVideoDecoderFragmentMatch(d, e, c, false, "start")) return FirstFragment::Error;
        if (c->startOfFrame) {
            *first = s;
            return FirstFragment::Found;
        }
    }
}

void ValidateAndCache(void *arg)
{
    auto *info = static_cast<PacketInfo *>(arg);
    Plug *p = info->object;
    ZelVideoDecoder *d = &p->videoDecoder;
    ZelMutexLock(&d->decoderMutex);
    // Undoes the count of queued intra packets, whatever becomes of the packet afterwards.
    if (info->intra && d->outstandingIntraTasks != 0) --d->outstandingIntraTasks;
    const Descriptor &s = info->descriptor;
    const ZelUint16 seq = info->header.sequenceNumber;
    const ZelUint32 ts = info->header.timestamp;
    const bool idr = info->intra;
    // A set S bit with a pid other than 0 starts a later partition of the same frame, not a new
    // frame.
    const bool start = s.s && s.pid == 0;
    const Entry *filed = nullptr;
    ZelUint16 first = seq;
    bool found = false;
    // Marks packets that were refused. Duplicates and missing payloads also leave the block early
    // but do not set it, so they cause no request for a key frame.
    bool rejected = false;
    ZelUint8 tid = 0;
    // Runs once; the breaks all lead to the common tail, which walks the cache, frees info and
    // ends the task.
    do {
        if (info->payload.impl == nullptr) {
            DLOG(ZEL_LOGLEVEL_ERROR, "Media payload missing packet payload");
            break;
        }
        if (s.t) {
            tid = s.tid;
            // A key frame is the base for every level, so one that claims a higher level
            // contradicts itself.
            if (idr && tid != 0) {
                DLOG(ZEL_LOGLEVEL_INFO,
                     "Discarding RTP packet seq=%d ts=%lu from source %u: intra packet temporal level %d != 0", int(seq),
                     (unsigned long)ts, Ssrc(d), int(tid));
                rejected = true;
                break;
            }
            if (tid > kMaxTLevel) {
                DLOG(ZEL_LOGLEVEL_INFO,
                     "Discarding RTP packet seq=%d ts=%lu from source %u: packet temporal level %d too big (max %d)",
                     int(seq), (unsigned long)ts, Ssrc(d), int(tid), int(kMaxTLevel));
                rejected = true;
                break;
            }
        } else {
            DLOG(ZEL_LOGLEVEL_INFO, "RTP packet seq=%d ts=%lu from source %u: no layer information, assuming L0.", int(seq),
                 (unsigned long)ts, Ssrc(d));
        }
        // Both the key index and the TL0 index must be present; if either is missing, both are
        // filed as 255 with the validity flag off.
        const bool indices = s.l && s.k;
        Entry *e = ZelVideoDecoderGetCacheEntry(d, seq);
        // The packet is already held, so filing it again could disturb a frame that is being
        // collected or decoded.
        if (e->isValid && e->sequenceNumber == seq) {
            DLOG(ZEL_LOGLEVEL_DEBUG, "Received retransmission of RTP seq %d from source %u; ignoring.", int(seq), Ssrc(d));
            break;
        }
        // The position check empties the slot of an older packet, and only for a packet it admits.
        if (!ZelVideoDecoderUpdateCachePosition(d, e, seq, ts, idr, FlushCodec, ZelVp8DecoderPlugInGetLogCategory())) {
            rejected = true;
            break;
        }
        // The descriptor length and the layer-sync bit are stored here for DescriptorLength and
        // LayerSync. The marker bit ends the frame, as it is set on a VP8 frame's last packet.
        ZelVideoDecoderCacheEntrySet(e, &info->payload, ts, seq, idr, indices ? s.keyIdx : 255, indices ? s.tl0PicIdx : 255,
                                     indices, s.descriptorLength, tid, 0, 0, s.t, s.y, 0, info->header.marker, start,
                                     info->header.marker, 1, ZEL_VIDEODECODER_NO_SS_INDEX, start, info->header.marker,
                                     info->arrivalTime);
        filed = e;
        // Keeps the newest key frame start: with 200 remembered, a late one at 180 changes
        // nothing.
        if (idr && start && (!d->intraStartValid || ZelSeqLess(d->intraStartSeq, seq))) {
            d->intraStartSeq = seq;
            d->intraStartValid = 1;
        }
        LogReceivedPacket(d, e);
        switch (FindFirstFragment(d, e, &first)) {
        case FirstFragment::Found:
            // The walk may now begin at first; in the other two cases it begins behind the last
            // decoded frame.
            found = true;
            break;
        case FirstFragment::NotFound:
            DLOG(ZEL_LOGLEVEL_DEBUG, "Did not find first fragment of %c%c slice ts=%lu from source %u before seq %d; preserving.",
                 LayerChar(e), LevelChar(e), (unsigned long)ts, Ssrc(d), int(seq));
            break;
        case FirstFragment::Error:
            DLOG(ZEL_LOGLEVEL_INFO, "Error searching for first fragment of %c%c slice ts=%lu from source %u before seq %d; %s.",
                 LayerChar(e), LevelChar(e), (unsigned long)ts, Ssrc(d), int(seq),
                 e->tLevel == 0 ? "requesting Intra" : "ignoring");
            if (e->tLevel == 0) ZelVideoDecoderSendFir(d);
            break;
        }
    } while (false);
    // A refused packet of level 2 can be spared, but one of the base level or of a key frame
    // leaves a hole that later frames depend on. Without layer information tid is still 0, so such
    // a packet counts as base.
    if (rejected && (tid == 0 || idr)) {
        DLOG(ZEL_LOGLEVEL_INFO, "Discarded L0 packet %d from source %u due to validation failure: requesting intra.", int(seq),
             Ssrc(d));
        ZelVideoDecoderSendFir(d);
    }
    if (filed != nullptr)
        CheckFragmentation(p, filed, first, found);
    else
        CheckFragmentation(p, nullptr, 0, false);
    // The descriptor reference s points into info, so nothing may use it after this.
    ReleasePacketInfo(d, info);
    const bool last = ZelVideoDecoderEndTask(d);
    ZelMutexUnlock(&d->decoderMutex);
    ZelVideoDecoderPostIfLast(d, last);
}

bool ProcessPacket(Plug *p, const Descriptor &s, const ZelRtpHeader *header, const ZelDataBuffer *payload)
{
    ZelVideoDecoder *d = &p->videoDecoder;
    auto *info = static_cast<PacketInfo *>(ZelAllocatorAllocate(d->allocator, sizeof(PacketInfo)));
    if (info == nullptr) {
        DLOG(ZEL_LOGLEVEL_ERROR, "Error allocating received packet info");
        return false;
    }
    info->object = p;
    info->descriptor = s;
    if (ZelRtpHeaderConstructCopy(&info->header, header) == nullptr) {
        DLOG(ZEL_LOGLEVEL_ERROR, "Error copying RTP header");
        // Just the memory is returned, because the payload copy has not been constructed yet.
        ZelAllocatorDeallocate(d->allocator, info, sizeof *info);
        return false;
    }
    ZelDataBufferConstructCopy(&info->payload, payload);
    // Taken before queueing, so time spent waiting for a thread does not make the packet look
    // younger than it is.
    info->arrivalTime = ZelTimeGetCurrentMonotonicTime();
    info->intra = StartsKeyFrame(s);
    // The start of a key frame has arrived, which answers a pending request for one.
    if (info->intra) ZelClientPlugInHostClearFir(&d->header);
    if (ZelVideoDecoderQueueReceivedPacket(d, ValidateAndCache, info, info->intra, ZelVp8DecoderPlugInGetLogCategory()))
        return true;
    // A queued info is freed by ValidateAndCache; a refused one is still owned here.
    ReleasePacketInfo(d, info);
    return false;
}

const ZelVideoDecoderPlugIn kTable = {
    ZelVp8DecoderPlugInConstruct, ZelVp8DecoderPlugInDestruct, ZelVp8DecoderPlugInDecode, nullptr,
    ZelVideoDecoderReserved4,     ZelVideoDecoderReserved5,    ZelVideoDecoderGetDecodeCapacity, ZelVideoDecoderGetNackWindowSize,
};

} // namespace

extern "C" {

const ZelVideoDecoderPlugIn *ZelVp8DecoderPlugInGet(void) { return &kTable; }

ZelVideoDecoder *ZelVp8DecoderPlugInConstruct(const ZelSource *source, const ZelMedia *media, void *host,
                                              ZelUintPtr registration, ZelAllocator *allocator)
{
    auto *p = static_cast<Plug *>(ZelAllocatorAllocate(allocator, sizeof(Plug)));
    if (p == nullptr) return nullptr;
    // Zeroing gives the fields not set below their starting state: no picture size, no iterator
    // and no valid chain.
    std::memset(static_cast<void *>(p), 0, sizeof *p);
    p->allocator = allocator;
    ZelVideoDecoder *d = &p->videoDecoder;
    if (ZelVideoDecoderConstruct(d, source, media, host, &kTable, registration, allocator) == nullptr) {
        ZelAllocatorDeallocate(allocator, p, sizeof *p);
        return nullptr;
    }
    // From here on each failure undoes the steps before it in reverse order, so the caller gets
    // either a complete decoder or null.
    if (vpx_codec_dec_init(&p->codec, vpx_codec_vp8_dx(), nullptr, 0) != VPX_CODEC_OK) {
        DLOG(ZEL_LOGLEVEL_ERROR, "Unable to initialise the VP8 decoder: %s", vpx_codec_error(&p->codec));
        ZelVideoDecoderDestruct(d);
        ZelAllocatorDeallocate(allocator, p, sizeof *p);
        return nullptr;
    }
    if (ZelVideoPacketTrackerConstruct(&p->tracker, kCacheSize, SvcPacketNeeded, SvcPacketNotNeeded, p, allocator) == nullptr) {
        vpx_codec_destroy(&p->codec);
        ZelVideoDecoderDestruct(d);
        ZelAllocatorDeallocate(allocator, p, sizeof *p);
        return nullptr;
    }
    ZelVideoPacketTrackerReset(&p->tracker, false, false);
    d->numSpatialLayers = 1;
    d->layersActive = d->layersExpected = 1;
    // Has to follow the codec's initialisation, because it queries the codec.
    UpdateLayerInfo(p);
    return d;
}

void ZelVp8DecoderPlugInDestruct(ZelVideoDecoder *x)
{
    Plug *p = Of(x);
    // Read now because p is gone by the time its own memory is returned.
    ZelAllocator *allocator = p->allocator;
    // Resetting the tracker can call back into the decoder, so it happens under the mutex and
    // while the base still exists.
    ZelMutexLock(&x->decoderMutex);
    ZelVideoPacketTrackerReset(&p->tracker, true, true);
    ZelVideoPacketTrackerDestruct(&p->tracker);
    ZelMutexUnlock(&x->decoderMutex);
    ZelVideoDecoderDestruct(x);
    // The codec is destroyed after the base, since the base's queued tasks decode with it.
    vpx_codec_destroy(&p->codec);
    ZelAllocatorDeallocate(allocator, p, sizeof *p);
}

ZelBool ZelVp8DecoderPlugInDecode(ZelVideoDecoder *x, const ZelRtpHeader *header, const ZelDataBuffer *payload)
{
    Plug *p = Of(x);
    const ZelUint16 seq = header->sequenceNumber;
    // Checked before the descriptor is read, which needs the payload's bytes.
    if (payload == nullptr || payload->impl == nullptr) {
        DLOG(ZEL_LOGLEVEL_ERROR, "Media payload missing packet payload");
        return false;
    }
    Descriptor s{};
    const bool parsed = ZelVp8RtpPayloadDescriptorReadFromDataBuffer(&s, payload) != nullptr;
    ZelBool retransmission = false;
    if (!parsed) {
        NLOG(ZEL_LOGLEVEL_DEBUG, "Not tracking VP8 packet rtpSeq %d received for source %u: cannot parse the RPT payload descriptor.",
             int(seq), Ssrc(x));
    } else if (!(s.l && s.t && s.k)) {
        // Tracking needs the temporal id, the key index and the TL0 index together. A packet
        // without them is left out of loss tracking but is still decoded.
        NLOG(ZEL_LOGLEVEL_DEBUG, "Not tracking VP8 packet rtpSeq %d received for source %u: required running indecies are not set.",
             int(seq), Ssrc(x));
    } else {
        NLOG(ZEL_LOGLEVEL_DEBUG, "Tracking VP8 packet rtpSeq %d received for source %u: t %d, idr %d, tl0 %d%s%s", int(seq),
             Ssrc(x), int(s.tid), int(s.keyIdx), int(s.tl0PicIdx), s.s ? ", S" : "", header->marker ? ", E" : "");
        // The tracker and the decoder state its callbacks change are shared with the tasks, so the
        // mutex is held for this one call and released before the host is asked for a key frame.
        ZelMutexLock(&x->decoderMutex);
        const bool consistent = ZelVp8PacketTrackerProcessPacket(&p->tracker, seq, &s, header->marker, &retransmission);
        ZelMutexUnlock(&x->decoderMutex);
        if (!consistent) {
            NLOG(ZEL_LOGLEVEL_DEBUG,
                 "Tracker reported inconsistency while tracking VP8 packet rtpSeq %d received for source %u.  Requesting Intra.",
                 int(seq), Ssrc(x));
            // The packet is still passed on afterwards, as an inconsistent history does not make
            // its own data unusable.
            ZelClientPlugInHostSendFir(&x->header);
        }
    }
    // Placed before the exits below, so retransmissions and packets with an unreadable descriptor
    // are counted too.
    ZelClientPlugInHostAddPacketStat(&x->header, 0, payload->length);
    if (retransmission) {
        DLOG(ZEL_LOGLEVEL_DEBUG, "RTP packet seq=%u (timestamp %lu) is a retransmission for source %u: ignoring.",
             unsigned(seq), (unsigned long)header->timestamp, Ssrc(x));
        // True, because the packet was dealt with: its data is already known and the caller has
        // nothing to do.
        return true;
    }
    if (!parsed) {
        DLOG(ZEL_LOGLEVEL_ERROR, "Cannot parse the RPT payload descriptor.");
        return false;
    }
    return ProcessPacket(p, s, header, payload);
}

} // extern "C"
