/*
 * Turns the host's video frames into packetised H.264, on an encoder thread fed by a queue or, for
 * synchronous encoding, on the caller's thread. One frame is coded at a time under encodeMutex.
 * Its settings are copied under the base mutex, then the encoder's slice threads fetch buffers and
 * return coded slices through callbacks, and the slices pass through the slice order and the
 * packetiser to the host. Setters called during a frame leave their request for the next one.
 * Where locks nest, the order is encodeMutex, configuration mutex, base mutex.
 */
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugIn.h"

#include <cstring>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Video/CodecCommon/ZelRateControl.h"
#include "Video/CodecCommon/ZelVideoConfigRecords.h"
#include "Video/Common/ZelVideoFrameConvert.h"
#include "Video/H264/Common/ZelH264HighLevel.h"
#include "Video/H264/Codec/Encoder/ZelH264EncFrame.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSei.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderParamSets.h"

#define FILE_ "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugIn"

namespace {

// Both are defined at the end, behind the functions that apply a configuration, but the encode
// path and the destructor need them earlier.
void ApplyPending(ZelH264SvcEncoderPlugIn *p);
void DropPending(ZelH264SvcEncoderPlugIn *p);

// Times are in nanoseconds: at 30 frames per second the frame interval is 1000000000 / 30 =
// 33333333.
constexpr ZelTime kSecond = 1000000000;
// SEI payload types of the H.264 standard, passed to the encoder to say which SEI is wanted.
constexpr ZelUint kSeiScalability = 24, kSeiUserData = 5;
constexpr ZelUint kPrefixBytes = 16; // a prefix NAL unit of the base layer, escaped
// Statuses this code sets itself when a configuration setter reports success but the value did not
// arrive. They go through the same error text as the encoder's own.
constexpr ZelUint kStatusInvalid = 3, kStatusMemory = 4;

#define LOG_(level, ...) ZEL_LOG((level), ZelH264SvcEncoderPlugInGetLogCategory(), FILE_, __VA_ARGS__)

// The base's switches this plug-in reads.
enum { kSliceAggregation = 0, kSendUserDataSei = 1, kSeiSent = 2 };

// Create_ hands out the address of basePlugIn, and this cast leads back from it. It holds only
// while basePlugIn is the first member of the plug-in.
ZelH264SvcEncoderPlugIn *Of(ZelVideoEncoderObject *x) { return reinterpret_cast<ZelH264SvcEncoderPlugIn *>(x); }

// The result points into the configuration and is not a copy. For the encoder's live configuration
// the caller holds the configuration mutex while using it; for a private copy, the copy must
// outlive the pointer.
const ZelH264EncoderConfigS0Impl *Content(const ZelH264EncoderConfig *cfg)
{
    return ZelH264EncoderConfigS0GetImpl_(&ZelH264EncoderConfigGetImpl_(cfg)->content);
}

const char *ErrorText(ZelUint status) { return ZelH264GetErrorString(ZelH264Status(status)); }

// encMode is set during construction and not changed afterwards in this code, so it is read here
// without a lock.
bool IsAvc(const ZelH264SvcEncoderPlugIn *p) { return p->encMode == ZEL_H264ENCODINGMODE_Avc; }


// ---------------------------------------------------------------------------------------------
// Output: slice buffers, the slice order and packetisation, payloads to the host.

// One output buffer handed to a slice thread: the record the encoder writes through and the
// block it points into.
struct SliceBuffer {
    // Must stay the first member: the encoder gets a pointer to out, and ProcessEncodedBuffer
    // casts that pointer back to the whole SliceBuffer.
    ZelH264EncOutputBuffer out;
    ZelDataBuffer block;
};

// The host call for one payload, with the packet record of the layer being packetised.
ZelUint32 SendEncodedPayload(void *context, const ZelDataBuffer *payload, const ZelH264SvcPayloadFlags *flags)
{
    // Reached from ProcessSlice with the base mutex held, so the frame fields and the counters
    // below can be used directly. The layer and temporal id are those StartLayer set last.
    auto *p = static_cast<ZelH264SvcEncoderPlugIn *>(context);
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    const ZelUint32 s = ZelUint32(p->currentSLyr), t = p->currentTId;
    ZelClientEncodedPacketInfo info{};
    // The first payload carries the whole increment and the reset below leaves 0 for the others:
    // with 3000 accumulated, three payloads of a frame get 3000, 0 and 0. A frame that sends
    // nothing leaves its increment to be added to the next one's.
    info.timestampIncrement = b->accumulatedIncrement;
    info.marker = flags->marker;
    // Protection is limited to temporal ids 0 and 1 of the three lowest spatial layers. The test
    // of s comes before layerSwitches is indexed with it.
    info.fecProtect = t <= 1 && s < 3 && b->layerSwitches[s] != 0;
    info.fecEnd = info.fecProtect && flags->lastOfLayer;
    info.captureTime = b->sampleWallTime;
    // Only TL0 pictures of a scalable stream are kept for retransmission.
    info.cache = b->currentFrameType != ZEL_VIDEOCODECFRAMETYPE_Normal && !IsAvc(p);
    info.isIntra = flags->isIntra;
    info.intraStart = flags->intraStart;
    info.sendClass = ZelInt32(ZelVideoEncoderPlugInGetLayerPriority(s, t));
    // The payload that starts an intra frame gets flag 0 whatever its layer; others take the class
    // of their source type and layer.
    info.sendFlag = flags->intraStart ? 0 : ZelVideoEncoderPlugInGetLayerClass(b->sourceType, s, t);
    const ZelInt32 sent = ZelClientPlugInHostSendEncodedFrame(&b->header, const_cast<ZelDataBuffer *>(payload), &info,
                                                              b->registration, b->newResolution);
    // A change of resolution is announced with one payload, whether or not the host took it.
    b->newResolution = 0;
    b->accumulatedIncrement = 0;
    // A negative result counts as no bytes, so it cannot wrap round to a huge unsigned number in
    // sentBytes.
    const ZelUint32 bytes = sent > 0 ? ZelUint32(sent) : 0;
    b->sentBytes += bytes;
    return bytes;
}

// Appends a new reference to a buffer with data; false only when the vector cannot grow.
bool AppendUnit(ZelVector_ZelDataBuffer *v, const ZelDataBuffer *unit)
{
    // An empty unit is success. A SEI that could not be fetched has length 0, so it is just left
    // out and the frame still goes.
    if (unit->impl == nullptr || unit->length == 0) return true;
    return ZelVector_ZelDataBufferPushBack(v, unit) != 0;
}

// The leading NAL units of an intra frame: the parameter sets of every layer in order, then the
// SEIs generated for the frame. False when the vector cannot grow.
bool CollectLeading(ZelH264SvcEncoderPlugIn *p)
{
    ZelH264Encoder *e = &p->encoder;
    ZelVector_ZelDataBufferClear(&p->leading);
    bool ok = true;
    for (ZelUint s = 0; s < e->numSQLyrs && s < ZEL_H264_ENC_MAX_SQ_LAYERS && ok; ++s) {
        // A layer without a sequence parameter set is passed over together with its picture
        // parameter sets.
        if (e->spsNal[s].length == 0) continue;
        ok = AppendUnit(&p->leading, &e->spsNal[s]);
        for (ZelUint k = 0; k < e->numPpsNal[s] && k < ZEL_H264_ENC_MAX_PPS_PER_SQ_LAYER && ok; ++k)
            ok = AppendUnit(&p->leading, &e->ppsNal[s][k]);
    }
    if (ok && p->frameSeis) {
        ok = AppendUnit(&p->leading, &p->scalabilitySei);
        if (ok && p->basePlugIn.frameSwitches[kSendUserDataSei]) ok = AppendUnit(&p->leading, &p->userDataSei);
    }
    // A partly filled list is emptied, so no frame can start with only some of its parameter sets.
    if (!ok) ZelVector_ZelDataBufferClear(&p->leading);
    return ok;
}

// The base layer's prefix NAL unit for the picture being coded, written from the layer's header
// fields, which stay as they are while the layer's slices are coded. The encoder's own getter
// takes the configuration mutex, which the frame's encode holds on another thread while slice
// threads ask for their buffers. 0, or the status of the failure (12: it does not fit).
ZelUint WritePrefixNal(ZelH264Encoder *e, ZelDataBuffer *out)
{
    ZelUint8 scratch[2 * kPrefixBytes + 8] = {};
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, scratch, 2 * kPrefixBytes, 0);
    // This writer returns 0 for failure, the reverse of the statuses around it, where 0 means
    // success.
    if (ZelPutPrefixNalUnitRbsp(&bs, &e->syntax[0], false) == 0) return ZEL_H264_ENC_STATUS_BUFFER_TOO_SMALL;
    // The escaping pass has to begin at the first byte with no zeros counted, whatever state the
    // writer left behind.
    bs.escapePos = 0;
    bs.zeroRun = 0;
    // Escaping inserts bytes, so the size is checked afterwards: a unit of 15 bytes that gains 2
    // comes to 17, more than kPrefixBytes, and is refused instead of being cut. The scratch buffer
    // has room for such growth before the check.
    if (ZelH264HighLevelInsertEmulationPrevention(&bs) != ZEL_H264_STATUS_Success || bs.bytePos > kPrefixBytes ||
        bs.bytePos > ZelDataBufferGetCapacity(out))
        return ZEL_H264_ENC_STATUS_BUFFER_TOO_SMALL;
    std::memcpy(out->data, scratch, bs.bytePos);
    out->length = bs.bytePos;
    out->bitPos = 0;
    return 0;
}

// The first slice (or slice buffer) of layer sLyr in this frame starts the layer: its picture's
// temporal_id and quantiser are read, and the base layer starts the packetiser's frame with the
// frame's type, tl0 index and leading units. The layers come bottom up, each after the one below
// has sent its last slice. False when the layer cannot be packetised (logged once).
bool StartLayer(ZelH264SvcEncoderPlugIn *p, ZelUint32 sLyr)
{
    // Called with the base mutex held, both when a buffer is asked for and when a slice is
    // delivered. Whichever comes first for a layer does the work, and later calls return at the
    // first test.
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    ZelH264Encoder *e = &p->encoder;
    // Tested before frameFailed: threads of a layer that has already started still get buffers
    // after a failure, and ProcessSlice then ignores what they deliver.
    if (p->currentSLyr >= 0 && ZelUint32(p->currentSLyr) == sLyr) return true;
    if (p->frameFailed) return false;
    // The layer number may grow but not go back, and the first layer must be 0. After layer 1, a
    // slice of layer 2 is accepted and one of layer 0 fails the frame. The bounds also protect the
    // arrays indexed by sLyr below.
    if (sLyr >= p->numSQLyrs || sLyr >= ZEL_H264SVC_MAX_SPATIAL_LAYERS || ZelInt32(sLyr) < p->currentSLyr ||
        (p->currentSLyr < 0 && sLyr != 0)) {
        LOG_(ZEL_LOGLEVEL_ERROR, "Unable to packetise spatial layer %u of %u after layer %d", unsigned(sLyr),
             unsigned(p->numSQLyrs), int(p->currentSLyr));
        p->frameFailed = 1;
        return false;
    }
    const bool first = p->currentSLyr < 0;
    p->currentSLyr = ZelInt32(sLyr);
    p->currentTId = ZelUint8(ZelH264EncoderGetLayerTemporalId(e, sLyr));
    // Only pictures of temporal id 0 update the quantiser, so the quality reported to the host
    // does not swing with the higher temporal layers. layerQp takes the first three layers, lastQp
    // all of them.
    if (p->currentTId == 0) {
        const ZelUint qp = ZelH264EncoderGetLayerQp(e, sLyr);
        p->lastQp[sLyr] = ZelUint8(qp);
        if (sLyr < 3) b->layerQp[sLyr] = ZelInt32(qp);
    }
    // A layer is complete when each of its slice ranges has given its last slice: the frame's
    // threads, or the one skipped slice of a layer graceful degradation dropped.
    const ZelUint32 ranges = ZelH264EncoderGetLayerRangeCount(e);
    // With 4 threads, 1 range gives 1 and 3 ranges give 3, while 0 or 5 ranges fall back to 4.
    // Waiting for more threads than deliver slices would leave the layer incomplete.
    p->layerThreads = ranges != 0 && ranges <= p->numThreads ? ranges : p->numThreads;
    // The packetiser's frame was started by the base layer; an upper layer just tells it how many
    // threads to expect.
    if (!first) {
        ZelH264SvcPacketiserSetLayerThreads(&p->packetiser, p->layerThreads);
        return true;
    }
    const bool intra = ZelH264EncoderIsLayerIntra(e, 0) != 0;
    // Taken from the base layer and valid for the whole frame: it decides whether payloads are
    // cached for retransmission and whether the frame is counted as intra.
    b->currentFrameType = intra                ? ZEL_VIDEOCODECFRAMETYPE_Intra
                          : p->currentTId == 0 ? ZEL_VIDEOCODECFRAMETYPE_Tl0
                                               : ZEL_VIDEOCODECFRAMETYPE_Normal;
    if (intra && !CollectLeading(p)) {
        LOG_(ZEL_LOGLEVEL_ERROR, "Unable to collect the parameter sets of an intra frame");
        p->frameFailed = 1;
        return false;
    }
    const ZelVector_ZelDataBuffer *leading = intra ? &p->leading : nullptr;
    bool ok;
    if (IsAvc(p)) {
        ok = ZelH264SvcPacketiserStartFrame(&p->packetiser, p->frameMode, p->frameAggregation, b->maxPayloadSize,
                                            p->numThreads, intra, leading) != 0;
    } else {
        // The old block is released and an empty buffer built first, so that p->prefix is in a
        // valid state before the allocation that may fail.
        ZelDataBufferDestruct(&p->prefix);
        ZelDataBufferConstruct(&p->prefix, 0, b->allocator); // no storage: cannot fail
        ok = ZelDataBufferConstruct(&p->prefix, kPrefixBytes, b->allocator) != nullptr;
        if (ok) {
            const ZelUint status = WritePrefixNal(e, &p->prefix);
            // Not fatal: a length of 0 makes PrefixOf return null, and the base layer goes out
            // without its prefix unit. Failing to get the block, in contrast, fails the frame.
            if (status != 0) {
                LOG_(ZEL_LOGLEVEL_ERROR, "Error getting prefix NAL unit: %s (Err #%d)", ErrorText(status), int(status));
                p->prefix.length = 0;
            }
            p->prefix.bitPos = 0;
        }
        ZelH264SvcLeadingInfo info{};
        info.isIntra = intra;
        info.temporalId = p->currentTId;
        info.tl0PicIdx = ZelUint8(ZelH264EncoderGetLayerTl0PicIdx(e, 0));
        info.idrPicId = ZelH264EncoderGetLayerIdrPicId(e, 0);
        // The test of ok comes first, so the packetiser is not started when the prefix block could
        // not be allocated.
        ok = ok && ZelH264SvcPacketiserStartLayers(&p->packetiser, p->frameMode, p->frameAggregation, b->maxPayloadSize,
                                                   p->numThreads, p->numSQLyrs, &info, leading) != 0;
    }
    if (!ok) {
        LOG_(ZEL_LOGLEVEL_ERROR, "Running out of memory; cannot start packetising a frame");
        p->frameFailed = 1;
    } else {
        // The start calls were given the frame's full thread count, which this layer may not use,
        // so its own count is set after them.
        ZelH264SvcPacketiserSetLayerThreads(&p->packetiser, p->layerThreads);
    }
    return ok;
}

// A base-layer slice of an SVC frame goes with the prefix NAL unit of its picture.
const ZelDataBuffer *PrefixOf(const ZelH264SvcEncoderPlugIn *p, ZelUint32 sLyr)
{
    // Null for AVC, for the upper layers and for a prefix that could not be written. The slice
    // budget asks here too, so that space is set aside just when a prefix will be sent.
    return !IsAvc(p) && sLyr == 0 && p->prefix.length > 0 ? &p->prefix : nullptr;
}

// Slices of a layer in slice-thread order (or as they come where the layer allows arbitrary
// slice order).
void ProcessSlice(void *context, const ZelDataBuffer *slice, ZelUint32 sLyr, ZelBool last)
{
    // Called by the slice order, under the base mutex that ProcessEncodedBuffer holds. Once a
    // frame has failed its slices are ignored here, and EncodeSample clears up when the encoder
    // returns.
    auto *p = static_cast<ZelH264SvcEncoderPlugIn *>(context);
    if (p->frameFailed || !StartLayer(p, sLyr)) return;
    ZelBool ok;
    if (IsAvc(p)) {
        ok = ZelH264SvcPacketiserAddSlice(&p->packetiser, slice, last, p->order.threadsCompleted[sLyr]);
    } else {
        ZelH264SvcLayerSlice s{};
        s.sLyr = sLyr;
        s.aso = p->frameAso[sLyr];
        s.idrPicId = ZelH264EncoderGetLayerIdrPicId(&p->encoder, sLyr);
        s.prefix = PrefixOf(p, sLyr);
        s.slice = slice;
        s.last = last;
        // The order keeps this count for each layer; the packetiser needs it along with last to
        // tell when the layer is complete.
        s.threadsCompleted = p->order.threadsCompleted[sLyr];
        ok = ZelH264SvcPacketiserAddLayerSlice(&p->packetiser, &s);
    }
    if (!ok) {
        LOG_(ZEL_LOGLEVEL_ERROR, "Running out of memory; cannot send a slice of spatial layer %u", unsigned(sLyr));
        p->frameFailed = 1;
    }
}

// An output buffer for the next slice of a slice thread, with the slice budget that lets the
// slice go out in one packet with what leads it (PACSI, prefix NAL unit, STAP-A fields, and the
// parameter sets and SEIs when the slice may open an intra frame).
ZelH264EncOutputBuffer *AllocSliceBuffer(ZelUint32 index, ZelUint32 *maxSliceSize, void *context)
{
    // Runs on the encoder's slice threads. The buffer it returns comes back through
    // ProcessEncodedBuffer, which frees it; on a null return nothing stays allocated.
    auto *p = static_cast<ZelH264SvcEncoderPlugIn *>(context);
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    ZelH264Encoder *e = &p->encoder;
    const ZelUint32 sLyr = ZelH264EncoderGetThreadSLyr(e, index);
    zel::MutexLock lock(&b->mutex);
    // The layer has to be started before the budget is computed, since the budget depends on what
    // the packetiser will put in front of the slice.
    if (!StartLayer(p, sLyr)) return nullptr;
    // The last argument says whether the slice may be the first of the frame. In thread order that
    // can only be one from thread 0; where arbitrary slice order is allowed, a slice of any thread
    // may come first.
    const ZelUint32 budget = ZelH264SvcPacketiserSliceBudget(&p->packetiser, sLyr, PrefixOf(p, sLyr) != nullptr,
                                                             index == 0 || p->frameAso[sLyr]);
    auto *buffer = static_cast<SliceBuffer *>(ZelAllocatorAllocate(b->allocator, sizeof(SliceBuffer)));
    if (buffer == nullptr) return nullptr;
    // The block is larger than the budget by the encoder's minimum output size, while the encoder
    // is told the budget alone.
    if (ZelDataBufferConstruct(&buffer->block, budget + ZEL_H264_ENC_MIN_OUTPUT_BYTES, b->allocator) == nullptr) {
        ZelAllocatorDeallocate(b->allocator, buffer, sizeof *buffer);
        return nullptr;
    }
    buffer->out.block = &buffer->block;
    buffer->out.start = buffer->block.data;
    buffer->out.length = 0;
    *maxSliceSize = budget;
    return &buffer->out;
}

// Takes back a buffer from AllocSliceBuffer with a coded slice in it, passes the slice to the
// slice order and frees the buffer. The order calls ProcessSlice at once for slices whose turn it
// is and holds back the others.
void ProcessEncodedBuffer(ZelUint32 index, ZelH264EncOutputBuffer *out, void *context)
{
    auto *p = static_cast<ZelH264SvcEncoderPlugIn *>(context);
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    ZelH264Encoder *e = &p->encoder;
    SliceBuffer *buffer = reinterpret_cast<SliceBuffer *>(out);
    const ZelUint32 sLyr = ZelH264EncoderGetThreadSLyr(e, index);
    const ZelBool last = ZelH264EncoderIsLastSliceOfThread(e, index);
    {
        zel::MutexLock lock(&b->mutex);
        b->encodedBytes += out->length;
        ZelDataBuffer slice;
        // A second handle on the same block, narrowed to the coded bytes, which need not start
        // where the block does. Both handles are dropped before this returns, so a slice held back
        // needs a reference of the order's own.
        ZelDataBufferConstructCopy(&slice, &buffer->block);
        slice.data = out->start;
        slice.length = out->length;
        if (!ZelH264SvcSliceOrderAdd(&p->order, &b->threadData, index, p->layerThreads,
                                     sLyr < ZEL_H264SVC_MAX_SPATIAL_LAYERS && p->frameAso[sLyr], &slice, sLyr, last,
                                     ProcessSlice, p)) {
            // The encoder cannot be told from here, so the failure is noted for EncodeSample,
            // which drops the frame after the encode call.
            LOG_(ZEL_LOGLEVEL_ERROR, "Running out of memory; cannot hold back a slice of thread %u", unsigned(index));
            p->frameFailed = 1;
        }
        ZelDataBufferDestruct(&slice);
    }
    // Done after the mutex is released, and on the failure path as well, so the other slice
    // threads do not wait for the allocator.
    ZelDataBufferDestruct(&buffer->block);
    ZelAllocatorDeallocate(b->allocator, buffer, sizeof *buffer);
}

// Drops everything cached for the frame: the slices the order holds back and the packetiser's.
void DropSlices(ZelH264SvcEncoderPlugIn *p)
{
    // The caller holds the base mutex. Slices left in any of these places would otherwise be sent
    // as part of the next frame.
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    for (ZelVideoEncoderPlugInNonAsoThreadData *d = b->threadData.begin; d != b->threadData.end; ++d) {
        ZelVector_ZelVideoEncoderPlugInNonAsoSliceDataClear(&d->slices);
        d->flag = 0;
    }
    ZelVector_ZelDataBufferClear(&b->pendingSlices);
    b->pendingSliceSize = 0;
    // Building the packetiser anew discards a half-finished packet and its layer state along with
    // the cached slices. It needs the same callback and context as in the constructor.
    ZelH264SvcPacketiserDestruct(&p->packetiser);
    ZelH264SvcPacketiserConstruct(&p->packetiser, SendEncodedPayload, p, b->allocator);
    ZelVector_ZelDataBufferClear(&p->leading);
}

// ---------------------------------------------------------------------------------------------
// Callbacks given to the encoder.

ZelUint32 GetSentBits(void *data)
{
    return ZelVideoEncoderPlugInGetAndResetSentBits(&static_cast<ZelH264SvcEncoderPlugIn *>(data)->basePlugIn);
}

void GdCallback(const ZelGdResolutionNotice *notice, void *data)
{
    auto *p = static_cast<ZelH264SvcEncoderPlugIn *>(data);
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    ZelH264SvcEncoderPlugInGdFn callback;
    {
        zel::MutexLock lock(&b->mutex);
        // While PACE is active it takes the notice and decides what follows; the callback set on
        // the plug-in is then not called.
        if (ZelPaceIsActive(&b->pace)) {
            ZelPaceSetGdParams(&b->pace, ZelUint32(notice->width), ZelUint32(notice->height), notice->direction,
                               notice->layerValues[0], notice->layerValues[1]);
            return;
        }
        // Copied under the mutex and called after its release, so the callback may itself call
        // functions of the plug-in that take the base mutex.
        callback = p->gdCallback;
    }
    if (callback != nullptr) callback(p, notice);
}

// Rate model given to PACE. An unknown frame rate of 0 is treated as 30.
ZelUint32 PaceBitRate(ZelUint32 width, ZelUint32 height, ZelUint32 fps, ZelInt level)
{
    return ZelH264EncoderGetNominalBitRate(width, height, fps != 0 ? fps : 30, level);
}

// The encoder's default configuration, that of operating mode (Med, Med, Med, Med); false, with
// nothing held, when memory fails.
bool DefaultConfig(ZelH264EncoderConfig *cfg, ZelAllocator *allocator)
{
    ZelVideoOperatingMode mode;
    if (ZelVideoOperatingModeConstruct(&mode, ZelVideoOperatingModeLevelMed, ZelVideoOperatingModeLevelMed,
                                       ZelVideoOperatingModeLevelMed, ZelVideoOperatingModeLevelMed, allocator) == nullptr)
        return false;
    const bool ok = ZelH264EncoderConfigConstructFromOperatingMode_(cfg, &mode, allocator) != nullptr;
    // The mode is needed only while the configuration is built, so it is released whether or not
    // that worked.
    ZelVideoOperatingModeDestruct(&mode);
    return ok;
}

// Used in construction and again after a new configuration or operating mode has been applied. A
// failure is logged here, so callers just pass the false on.
ZelBool RegisterGdCallback(ZelH264SvcEncoderPlugIn *p)
{
    const ZelUint status = ZelH264EncoderSetGdCallback(&p->encoder, GdCallback, p);
    if (status == 0) return true;
    LOG_(ZEL_LOGLEVEL_ERROR, "Error Registering GD callback function: %s (Err #%d)", ErrorText(status), int(status));
    return false;
}

// ---------------------------------------------------------------------------------------------
// Encoding.

// Follows a change of the frame's size or pixel aspect ratio (configuration mutex held).
bool SetFrameDimensions(ZelH264SvcEncoderPlugIn *p, ZelUint32 oldW, ZelUint32 oldH, ZelUint32 w, ZelUint32 h,
                        ZelUint16 oldSarW, ZelUint16 oldSarH, ZelUint32 sarW, ZelUint32 sarH)
{
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    const bool resized = w != oldW || h != oldH;
    const bool reshaped = sarW != oldSarW || sarH != oldSarH;
    ZelH264EncoderConfig cfg;
    bool ok = false;
    // From here the configuration is locked a second time by this call. Each path must undo that
    // once: the failure path below unlocks, the other leaves it to SetParamsAndUnlock.
    ZelUint status = ZelH264EncoderGetEncoderConfigAndLock(&p->encoder, &cfg);
    if (status != 0) {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error setting encoder resolution: %s (Err #%d)", ErrorText(status), int(status));
    } else {
        status = ZelH264EncoderConfigSetResolution(&cfg, ZelInt(w), ZelInt(h));
        // The setter reports a zero size only; a copy that memory failed to make private keeps the
        // old size, and a half-changed size must never reach the encoder.
        if (status == 0 && (ZelUint32(Content(&cfg)->width) != w || ZelUint32(Content(&cfg)->height) != h))
            status = kStatusMemory;
        if (status == 0 && ZelH264EncoderConfigSetSar(&cfg, ZelUint16(sarW), ZelUint16(sarH)) != 0) status = kStatusInvalid;
        if (status == 0 && (Content(&cfg)->sarWidth != sarW || Content(&cfg)->sarHeight != sarH)) status = kStatusMemory;
        if (status != 0) {
            LOG_(ZEL_LOGLEVEL_ERROR, "Error setting encoder resolution: %s (Err #%d)", ErrorText(status), int(status));
            ZelH264EncoderUnlock(&p->encoder);
        } else {
            // Reached only with a complete new configuration, so a refused size leaves the queue
            // untouched.
            ZelVideoEncoderPlugInFlushQueue_(b);
            ok = ZelH264SvcEncoderPlugInSetParamsAndUnlock(p, &cfg) != 0;
        }
        ZelH264EncoderConfigDestruct(&cfg);
    }
    zel::MutexLock lock(&b->mutex);
    ZelVector_ZelDataBufferClear(&b->pendingSlices);
    if (!ok) {
        if (resized) LOG_(ZEL_LOGLEVEL_ERROR, "Failed to automagically change resolution to %u x %u", unsigned(w), unsigned(h));
        if (reshaped)
            LOG_(ZEL_LOGLEVEL_ERROR, "Failed to automagically change pixel aspect ratio to %u:%u", unsigned(sarW),
                 unsigned(sarH));
        return false;
    }
    // EncodeSample copies the switches after this returns, so aggregation is on again for the very
    // frame that brought the change.
    b->switches[kSliceAggregation] = 1;
    b->pendingSliceSize = 0;
    if (resized) {
        // The next payload sent tells the host about the new size. Clearing lastFrameRateUpdate
        // makes NewFrameRate fall back to the encoder's own rate until the emptied tracker has
        // filled a window.
        b->newResolution = 1;
        ZelRateTrackerReset(&b->frameRateTracker);
        b->lastFrameRateUpdate = 0;
        LOG_(ZEL_LOGLEVEL_INFO, "Automagically changed resolution from %u x %u to %u x %u", unsigned(oldW), unsigned(oldH),
             unsigned(w), unsigned(h));
    }
    if (reshaped)
        LOG_(ZEL_LOGLEVEL_INFO, "Automagically changed pixel aspect ratio from %u:%u to %zu:%zu", unsigned(oldSarW),
             unsigned(oldSarH), size_t(sarW), size_t(sarH));
    return true;
}

// The measured input frame rate, once a tracker window has passed since the last one applied
// (plug-in mutex held); 0 when there is no new rate.
ZelUint32 NewFrameRate(ZelH264SvcEncoderPlugIn *p, ZelTime now)
{
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    // Each frame is counted, also when no new rate is returned; otherwise the measurement would
    // miss the frames in between.
    ZelRateTrackerUpdate(&b->frameRateTracker, 1, now);
    // The first frame, or the first after a resize, has nothing measured yet and returns the
    // encoder's current rate. The caller then stores the time, which starts the window for the
    // first measured one.
    if (b->lastFrameRateUpdate == 0) {
        ZelPaceEncodeParamsResetHisteresis(&b->pace);
        return p->encoder.frameRate;
    }
    if (now - b->lastFrameRateUpdate < ZelRateTrackerGetWindow(&b->frameRateTracker)) return 0;
    return ZelUint32(ZelRateTrackerGetRateWithTime(&b->frameRateTracker, now));
}

void EncodeSample(ZelH264SvcEncoderPlugIn *p, const ZelVideoFrame *frame, ZelUint32 sarW, ZelUint32 sarH,
                  ZelInt64 timestamp, ZelInt64 elapsed, ZelTime age, ZelTime now)
{
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    ZelH264Encoder *e = &p->encoder;
    // Keeps synchronous callers and the encoder thread apart, and is the lock the setters try:
    // while it is held they defer their request.
    zel::MutexLock serial(&p->encodeMutex);
    // What was asked for during the last frame is taken now, between frames.
    ApplyPending(p);
    // The configuration mutex is held through the frame: the parameter sets and SEIs a frame is
    // sent with belong to the configuration it is coded with.
    zel::MutexLock configuration(&e->configMutex);
    {
        const ZelH264EncoderConfigS0Impl *c = Content(e->config);
        const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
        const ZelUint32 cfgW = ZelUint32(c->width), cfgH = ZelUint32(c->height);
        // A frame of another size or pixel shape changes the configuration first. If that fails
        // the frame is skipped, and as requestedFrameType has not been read yet, a pending intra
        // request stays for the next frame.
        if ((impl->width != cfgW || impl->height != cfgH || sarW != c->sarWidth || sarH != c->sarHeight) &&
            !SetFrameDimensions(p, cfgW, cfgH, impl->width, impl->height, c->sarWidth, c->sarHeight, sarW, sarH))
            return;
    }
    ZelInt32 frameTypes[ZEL_H264_ENC_MAX_SQ_LAYERS];
    {
        zel::MutexLock lock(&b->mutex);
        b->sampleWallTime = timestamp;
        // Adds this frame's share to the timestamp increment, which grows until a payload carries
        // it off.
        ZelH264SvcEncoderPlugInAdvanceSampleTime_(&b->previousSampleTime, elapsed, b->clockRate, &b->accumulatedIncrement);
        const ZelUint32 fps = NewFrameRate(p, now);
        const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
        b->width = impl->width;
        b->height = impl->height;
        b->numSpatialLayers = Content(e->config)->numDependencyLayers;
        // Zero stands for no new rate, and the test also keeps a zero out of the division.
        if (fps != 0) {
            b->frameInterval = kSecond / fps;
            ZelH264EncoderSetFrameRate(e, fps);
            ZelPaceSetInputFrameRate(&b->pace, fps);
            b->lastFrameRateUpdate = now;
            LOG_(ZEL_LOGLEVEL_DEBUG, "Frame rate: %u fps (sourceId %d)", unsigned(fps), int(b->ssrc));
        }
        // The request applies to each layer and is used up here. Should the frame fail, an intra
        // frame is requested again at the end.
        for (ZelInt32 &t : frameTypes) t = b->requestedFrameType;
        b->requestedFrameType = ZEL_VIDEOCODECFRAMETYPE_Normal;
        ZEL_ASSERT_TEXT(ZelVectorEmpty(ZelDataBuffer)(&b->pendingSlices),
                        "ZelVectorEmpty(ZelDataBuffer)(&basePlugIn->pendingSlices)", "EncodeSample", FILE_);
        ZEL_ASSERT_TEXT(b->pendingSliceSize == 0, "basePlugIn->pendingSliceSize == 0", "EncodeSample", FILE_);
        // The frame works on copies of the switches and slice-order settings, so a change made
        // while it is coded takes effect with the next frame and the slices of one frame are
        // treated alike.
        std::memcpy(b->frameSwitches, b->switches, sizeof b->frameSwitches);
        std::memcpy(p->frameAso, p->aso, sizeof p->frameAso);
        p->frameAggregation = b->frameSwitches[kSliceAggregation];
        p->frameMode = ZelH264SvcEncoderPlugInPacketizationMode_(b->codecValue, IsAvc(p));
        if (p->frameMode < 0) {
            LOG_(ZEL_LOGLEVEL_ERROR, "Packetization mode 0 not supported for non-AVC streams");
            return;
        }
        ZEL_ASSERT_TEXT(!IsAvc(p) || (e->numSQLyrs <= 1 && Content(e->config)->numDependencyLayers <= 1),
                        "encMode != ZEL_H264ENCODINGMODE_Avc || one layer", "EncodeSample", FILE_);
        b->currentFrameType = ZEL_VIDEOCODECFRAMETYPE_Normal;
        b->encodedBytes = b->sentBytes = 0;
        // -1 means that no layer has started. StartLayer recognises the frame's first slice by it,
        // so leaving the last frame's number here would let the packetiser go on without a new
        // start.
        p->currentSLyr = -1;
        p->currentTId = 0;
        p->frameFailed = 0;
        p->numSQLyrs = e->numSQLyrs;
        p->numThreads = e->numThreads;
        p->layerThreads = e->numThreads;
        // SVC frames fetch the SEIs each time; AVC frames do so when the kSeiSent switch was
        // already set as the frame began.
        p->frameSeis = !IsAvc(p) || b->frameSwitches[kSeiSent];
        ZelH264SvcSliceOrderReset(&p->order);
    }
    // The SEIs of the frame (the encoder takes its configuration mutex for them, which this
    // thread holds; the slice threads could not).
    p->scalabilitySei.length = p->userDataSei.length = 0;
    // Fetched for frames of any kind although only an intra frame sends them: whether this one is
    // intra is learned in StartLayer, once the encoder is running. A SEI that fails is logged and
    // left out, and the frame goes on.
    if (p->frameSeis) {
        ZelUint status = ZelH264EncoderGetSei_(e, kSeiScalability, &p->scalabilitySei);
        if (status != 0) {
            LOG_(ZEL_LOGLEVEL_ERROR, "Error getting Scalability SEI: %s (Err #%d)", ErrorText(status), int(status));
            p->scalabilitySei.length = 0;
        } else if (b->frameSwitches[kSendUserDataSei]) {
            status = ZelH264EncoderGetSei_(e, kSeiUserData, &p->userDataSei);
            if (status != 0) {
                LOG_(ZEL_LOGLEVEL_ERROR, "Error getting User Data Unregistered SEI: %s (Err #%d)", ErrorText(status),
                     int(status));
                p->userDataSei.length = 0;
            }
        }
        p->scalabilitySei.bitPos = p->userDataSei.bitPos = 0;
        zel::MutexLock lock(&b->mutex);
        b->switches[kSeiSent] = 1;
    }
    ZelUint32 layerValues[ZEL_H264_ENC_MAX_SQ_LAYERS] = {};
    (void)age;
    // The base mutex must be free here, since the slice threads take it in both callbacks. The
    // slices are sent from within this call, so afterwards the packetiser should be idle.
    const ZelUint status = ZelH264EncoderEncodeFromVideoFrame(e, frameTypes, frame, AllocSliceBuffer,
                                                              ProcessEncodedBuffer, p, layerValues);
    ZelUint32 rates[ZEL_H264_ENC_MAX_SQ_LAYERS] = {};
    ZelUint32 layers = 0;
    ZelH264SvcEncoderPlugInStatsFn statsCallback = nullptr;
    {
        zel::MutexLock lock(&b->mutex);
        // Two kinds of failure: the encoder's own status, and a slice that could not be buffered
        // or packetised although the encoder went on.
        const bool failed = status != 0 || p->frameFailed;
        if (failed) {
            if (status != 0)
                LOG_(ZEL_LOGLEVEL_ERROR, "Error encoding: %s (Err #%d)", ErrorText(status), int(status));
            else
                LOG_(ZEL_LOGLEVEL_ERROR, "Error sending frame: a slice could not be packetised");
            DropSlices(p);
            // Receivers may have got part of this frame or none of it, and later frames could
            // refer to it, so coding starts afresh with an intra frame.
            b->requestedFrameType = ZEL_VIDEOCODECFRAMETYPE_Intra;
            ++p->failedFrames;
            return;
        }
        // currentSLyr is still -1 when the encoder succeeded without giving out a slice; such a
        // frame is not counted.
        if (p->currentSLyr >= 0 && b->currentFrameType == ZEL_VIDEOCODECFRAMETYPE_Intra) {
            ZelRateTrackerUpdate(&b->intraFrameTracker, 1, now);
            ++p->intraFrames;
        }
        ZEL_ASSERT_TEXT(ZelH264SvcPacketiserIsIdle(&p->packetiser) && ZelVectorEmpty(ZelDataBuffer)(&b->pendingSlices),
                        "ZelVectorEmpty(ZelDataBuffer)(&basePlugIn->pendingSlices)", "EncodeSample", FILE_);
        ZelVector_ZelDataBufferClear(&p->leading);
        layers = e->numSQLyrs;
        ZelVideoEncoderPlugInSetStats_(b, &p->stats, layers, ZelInt32(ZelH264EncoderGetLayerTemporalId(e, 0)),
                                       ZelH264EncoderGetGdValue(e) != 0, ZelInt32(Content(e->config)->temporalMode), now);
        statsCallback = p->statsCallback;
        // The encoder's rates are in kbit/s and PACE takes bit/s: 500 becomes 500000. At most
        // three layers are reported.
        for (ZelUint32 i = 0; i < layers && i < 3; ++i) rates[i] = e->targetBitRate[i][0] * 1000;
    }
    // Called without the base mutex, so the callback may use functions that take it. encodeMutex
    // is still held, and a setter called from another thread meanwhile is deferred.
    if (statsCallback != nullptr) statsCallback(p, &p->stats);
    ZelPaceSetEncoderActive(&b->pace, true);
    ZelPaceServerResponse(&b->pace, rates, layers < 3 ? layers : 3);
}

// Loops until the queue is both stopped and empty, so entries still in the queue at that time are
// taken out and released too. Each entry popped is owned by this thread and freed on every path.
ZelInt32 RunEncoder(ZelThread *, void *data)
{
    auto *p = static_cast<ZelH264SvcEncoderPlugIn *>(data);
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    for (;;) {
        void *item = nullptr;
        const ZelQueueStatus status = ZelQueuePop(&b->queue, &item);
        if (status == ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY) return 0;
        auto *entry = static_cast<ZelVideoEncoderPlugInQueueEntry *>(item);
        // A pop that ended otherwise may still have handed over an entry, which is freed without
        // being coded.
        if (status != ZEL_QUEUE_STATUS_OK) {
            if (entry != nullptr) ZelVideoEncoderPlugInFreeQueueEntry_(b, entry);
            continue;
        }
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        const ZelTime age = now - entry->pushTime;
        ZelMutexLock(&p->encoder.configMutex);
        const ZelUint32 mode = Content(p->encoder.config)->ageBasedEncodingMode;
        ZelMutexUnlock(&p->encoder.configMutex);
        // With the mode off each frame is coded, however long it waited. Otherwise one that has
        // aged too much is skipped, and it is released below like the rest.
        if (mode == ZelVideoAgeBasedEncodingModeOff || !ZelVideoEncoderPlugHasFrameAged_(b, entry, now, age))
            EncodeSample(p, &entry->frame, entry->pixelWidth, entry->pixelHeight, entry->timestamp, entry->elapsedTime, age,
                         now);
        // Nanoseconds divided by 1000: the log shows microseconds, so 5 ms appears as 5000.
        LOG_(ZEL_LOGLEVEL_DEBUG, "Encoded in %lld (sourceId=%d)",
             (long long)((ZelTimeGetCurrentMonotonicTime() - now) / 1000), int(b->ssrc));
        ZelVideoEncoderPlugInFreeQueueEntry_(b, entry);
    }
}

// ---------------------------------------------------------------------------------------------
// Slots.

void SetTargetBitRate(ZelVideoEncoderObject *x, ZelUint32 bitsPerSecond)
{
    ZelH264SvcEncoderPlugIn *p = Of(x);
    // Cut to whole kbit/s, and PACE gets the cut value so that both work with the same rate:
    // 1500500 becomes 1500 for the encoder and 1500000 for PACE. Below 1000 the encoder keeps its
    // old rate.
    const ZelUint32 kbit = bitsPerSecond / 1000;
    // EncodeSample holds this mutex throughout a frame, so a call from another thread waits until
    // that frame is done.
    ZelMutexLock(&p->encoder.configMutex);
    if (kbit != 0) ZelH264EncoderSetTargetBitRate(&p->encoder, kbit);
    ZelMutexUnlock(&p->encoder.configMutex);
    ZelPaceSetTargetBitrate(&p->basePlugIn.pace, kbit * 1000);
}

// Answers from the size, interval and layer count of the last frame, and gives 0 while one of them
// is still unknown. The model's kbit/s are turned into bit/s; the level is applied only where the
// caller wants it.
ZelUint32 ModelRate(ZelVideoEncoderObject *x, ZelUint kind, bool withLevel)
{
    ZelVideoEncoderPlugInBase *b = x;
    zel::MutexLock lock(&b->mutex);
    if (b->width == 0 || b->height == 0 || b->frameInterval == 0 || b->numSpatialLayers == 0) return 0;
    return ZelVideoCodecCommonGetBitRate(0, kind, b->width, b->height, b->frameInterval, ZelInt(b->numSpatialLayers),
                                         withLevel ? b->level : 0) *
           1000;
}

ZelUint32 GetNominalBitRate(ZelVideoEncoderObject *x) { return ModelRate(x, 0, false); }
ZelUint32 GetPreferredBitRate(ZelVideoEncoderObject *x) { return ModelRate(x, 1, true); }

void GetBitRateRange(ZelVideoEncoderObject *, ZelUint32 *minimum, ZelUint32 *maximum)
{
    *minimum = 50000;
    *maximum = 100000000;
}

// Works from the caller's resolution instead of the last frame's, so it can answer before anything
// was coded. A frame rate of 0 counts as 30, which also avoids dividing by zero.
ZelUint32 GetBitRateRangeForResolution(ZelVideoEncoderObject *x, const ZelVideoResolution *r, ZelUint32 layers,
                                       ZelUint32 out[2])
{
    const ZelInt64 interval = kSecond / ZelInt64(r->frameRate != 0 ? r->frameRate : 30);
    ZelInt level;
    {
        // The lock covers only the copy of the level; the model runs without it.
        zel::MutexLock lock(&x->mutex);
        level = x->level;
    }
    out[0] = ZelVideoCodecCommonGetBitRate(0, 1, r->width, r->height, interval, ZelInt(layers), level);
    out[1] = ZelVideoCodecCommonGetBitRate(0, 0, r->width, r->height, interval, ZelInt(layers), level);
    return out[0];
}

// No cache for AVC, in line with SendEncodedPayload, which marks no AVC payload for caching.
ZelUint32 GetPacketCacheSize(ZelVideoEncoderObject *x) { return IsAvc(Of(x)) ? 0 : 1024; }
ZelInt32 Reserved21(ZelVideoEncoderObject *) { return 5; }

// The slots are filled by position, so they must stay in the order in which the table type
// declares them.
const ZelVideoEncoderPlugIn kTableH264 = {
    ZelH264SvcEncoderPlugInCreate_,
    ZelH264SvcEncoderPlugInDelete_,
    ZelH264SvcEncoderPlugInSendFrame,
    ZelVideoEncoderPlugInGetInputFormats,
    ZelVideoEncoderPlugInGetSupportedFormats,
    ZelVideoEncoderPlugInSetServerParams,
    ZelVideoEncoderPlugInConvertInputConfigSettoPaceOperatingPoints,
    SetTargetBitRate,
    ZelVideoEncoderPlugInGetCurrentFrameRate,
    GetNominalBitRate,
    GetPreferredBitRate,
    GetBitRateRange,
    GetBitRateRangeForResolution,
    ZelVideoEncoderPlugInGetEncodeCapacity,
    GetPacketCacheSize,
    ZelVideoEncoderPlugInIsNackNecessary,
    ZelVideoEncoderPlugInProcessFir,
    ZelVideoEncoderPlugInProcessShowHide,
    ZelVideoEncoderPlugInReset,
    ZelVideoEncoderPlugInStopAndJoin,
    ZelVideoEncoderPlugInSetDiscardFrames,
    Reserved21,
    ZelVideoEncoderPlugInReserved22,
    ZelVideoEncoderPlugInPause,
    ZelVideoEncoderPlugInResume,
    ZelH264SvcEncoderPlugInIsSvc,
    ZelH264SvcEncoderPlugInGetCurrentQuality,
};

// Both names lead to the same table. The difference is made in the constructor, which picks the
// encoding mode from the payload name of the media.
const ZelH264SvcEncoderPlugInRegistration kRegistrations[] = {
    {"H264-SVC", 90000, &kTableH264},
    {"H264", 90000, &kTableH264},
};

// Folds only the letters a to z, so the result does not depend on a locale. The end of the string
// is compared like a character: "H264" and "H264-SVC" differ at the fifth, where one has ended.
bool SameName(const char *a, const char *b)
{
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

// Media without content give an empty name, so the caller can compare without testing for null.
const char *PayloadName(const ZelMedia *media)
{
    const ZelMediaImpl *m = ZelMediaGetImpl(media);
    return m != nullptr ? ZelStringCStr(&m->name) : "";
}

} // namespace

extern "C" {

const ZelVideoEncoderPlugIn *ZelH264SvcEncoderPlugInGet(void) { return &kTableH264; }

const ZelH264SvcEncoderPlugInRegistration *ZelH264SvcEncoderPlugInGetRegistrations(ZelUint *count)
{
    *count = ZelUint(sizeof kRegistrations / sizeof kRegistrations[0]);
    return kRegistrations;
}

const ZelVideoEncoderPlugIn *ZelH264SvcEncoderPlugInFind(const char *payloadName)
{
    // A null name and an unknown one both give null.
    if (payloadName == nullptr) return nullptr;
    for (const ZelH264SvcEncoderPlugInRegistration &r : kRegistrations)
        if (SameName(r.payloadName, payloadName)) return r.table;
    return nullptr;
}

// Builds the parts in the order they depend on one another, and starts the thread last. A failing
// step jumps to the label that releases what was built before it. On null nothing is held, and the
// memory of p itself stays the caller's.
ZelH264SvcEncoderPlugIn *ZelH264SvcEncoderPlugInConstruct(ZelH264SvcEncoderPlugIn *p, const ZelSource *source,
                                                          const ZelMedia *media, void *host, ZelUintPtr registration,
                                                          ZelAllocator *allocator)
{
    std::memset(static_cast<void *>(p), 0, sizeof *p);
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    if (ZelVideoEncoderPlugInConstruct(b, source, media, host, &kTableH264, registration, ZEL_H264_ENC_MAX_THREADS,
                                       allocator) == nullptr)
        return nullptr;
    // Arbitrary slice order is allowed in spatial layers 1 and 2. The base layer's slices go out
    // in thread order.
    static constexpr ZelUint8 kAso[ZEL_H264SVC_MAX_SPATIAL_LAYERS] = {0, 1, 1, 0, 0, 0};
    std::memcpy(p->aso, kAso, sizeof kAso);
    b->switches[kSliceAggregation] = 1;
    b->switches[kSendUserDataSei] = 1;
    b->switches[kSeiSent] = 0;
    p->encMode = ZelH264SvcEncoderPlugInIsAvcName(PayloadName(&b->header.media)) ? ZEL_H264ENCODINGMODE_Avc
                                                                                 : ZEL_H264ENCODINGMODE_Svc;
    p->currentSLyr = -1;
    // These come before the first jump, so the last label can release them whichever step failed.
    ZelH264SvcPacketiserConstruct(&p->packetiser, SendEncodedPayload, p, allocator);
    ZelVector_ZelDataBufferConstruct(&p->leading, allocator);
    ZelDataBufferConstruct(&p->prefix, 0, allocator); // no storage: cannot fail
    p->pendingModeSet = p->pendingThreadsSet = p->pendingMinBitrateSet = 0;
    if (ZelMutexConstruct(&p->encodeMutex, ZEL_MUTEX_TYPE_DEFAULT) == nullptr) goto noMutex;
    // Only constructed here. The thread uses the encoder, PACE and the SEI buffers, so it must not
    // run before they exist.
    if (ZelThreadConstruct(&b->thread, "H.264 SVC encoder", ZelThreadGetPriorityNormal(), 0, RunEncoder, p) == nullptr)
        goto noThread;
    {
        // The braces are needed: a goto may not jump forward past an initialised variable into its
        // scope, and the jumps above go to labels behind this block.
        ZelH264EncoderConfig cfg{};
        const bool haveConfig = DefaultConfig(&cfg, allocator);
        bool made = haveConfig;
        if (made && b->sourceType == ZEL_SOURCETYPE_NoninteractiveVideo) made = ZelH264EncoderConfigSetSynthetic(&cfg, true) != nullptr;
        if (made && IsAvc(p)) made = ZelH264EncoderConfigConfigureDependencyMode(&cfg, 0) == 0;
        // A provisional size. A first frame of any other size makes EncodeSample change the
        // configuration before coding it.
        made = made && ZelH264EncoderConfigSetResolution(&cfg, 32, 32) == 0;
        made = made && ZelH264EncoderConstruct(&p->encoder, &cfg, allocator) != nullptr;
        // Released on success as well as failure, but only if DefaultConfig succeeded, as it
        // leaves nothing to release otherwise.
        if (haveConfig) ZelH264EncoderConfigDestruct(&cfg);
        if (!made) goto noEncoder;
    }
    ZelH264EncoderSetSentBitsCallback(&p->encoder, GetSentBits, p);
    b->level = ZelInt32(p->encoder.bitRateModelLevel);
    if (!ZelH264SvcEncoderPlugInUpdatePacketOverhead(p)) goto noPace;
    if (ZelPaceConstruct(&b->pace, PaceBitRate, nullptr, nullptr, allocator) == nullptr) goto noPace;
    if (ZelDataBufferConstruct(&p->scalabilitySei, ZEL_H264SVC_SCALABILITY_SEI_BYTES, allocator) == nullptr) goto noSei;
    if (ZelDataBufferConstruct(&p->userDataSei, ZEL_H264SVC_USER_DATA_SEI_BYTES, allocator) == nullptr) goto noUserSei;
    p->scalabilitySei.length = p->userDataSei.length = 0;
    if (!RegisterGdCallback(p)) goto noStart;
    if (!ZelThreadStart(&b->thread)) goto noStart;
    return p;

// Each label falls through to the next, undoing the steps in reverse. The thread never ran on this
// path, so it is destroyed without a join. A new construction step needs its release at the
// matching place here.
noStart:
    ZelDataBufferDestruct(&p->userDataSei);
noUserSei:
    ZelDataBufferDestruct(&p->scalabilitySei);
noSei:
    ZelPaceDestruct(&b->pace);
noPace:
    ZelH264EncoderDestruct(&p->encoder);
noEncoder:
    ZelThreadDestruct(&b->thread);
noThread:
    ZelMutexDestruct(&p->encodeMutex);
noMutex:
    ZelDataBufferDestruct(&p->prefix);
    ZelVector_ZelDataBufferDestruct(&p->leading);
    ZelH264SvcPacketiserDestruct(&p->packetiser);
    ZelVideoEncoderPlugInDestruct(b);
    return nullptr;
}

void ZelH264SvcEncoderPlugInDestruct(ZelH264SvcEncoderPlugIn *p)
{
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    // Stopping the queue lets RunEncoder finish, and the join must come before everything below,
    // because that thread uses all of it until it returns.
    ZelQueueStop(&b->queue);
    ZelThreadJoin(&b->thread);
    ZelDataBufferDestruct(&p->userDataSei);
    ZelDataBufferDestruct(&p->scalabilitySei);
    ZelPaceDestruct(&b->pace);
    ZelH264EncoderDestruct(&p->encoder);
    ZelThreadDestruct(&b->thread);
    // Takes the base mutex to release a deferred mode, so it has to come before the base is
    // destroyed.
    DropPending(p);
    ZelMutexDestruct(&p->encodeMutex);
    ZelDataBufferDestruct(&p->prefix);
    ZelVector_ZelDataBufferDestruct(&p->leading);
    ZelH264SvcPacketiserDestruct(&p->packetiser);
    ZelVideoEncoderPlugInDestruct(b);
}

ZelVideoEncoderObject *ZelH264SvcEncoderPlugInCreate_(const ZelSource *source, const ZelMedia *media, void *host,
                                                      ZelUintPtr registration, ZelAllocator *allocator)
{
    auto *p = static_cast<ZelH264SvcEncoderPlugIn *>(ZelAllocatorAllocate(allocator, sizeof(ZelH264SvcEncoderPlugIn)));
    if (p == nullptr) return nullptr;
    if (ZelH264SvcEncoderPlugInConstruct(p, source, media, host, registration, allocator) == nullptr) {
        // A failed constructor has already released its parts, so just the memory goes back.
        ZelAllocatorDeallocate(allocator, p, sizeof *p);
        return nullptr;
    }
    return &p->basePlugIn;
}

void ZelH264SvcEncoderPlugInDelete_(ZelVideoEncoderObject *x)
{
    ZelH264SvcEncoderPlugIn *p = Of(x);
    // Read before destruction, since the allocator is kept in the base that is about to be
    // destroyed.
    ZelAllocator *allocator = p->basePlugIn.allocator;
    ZelH264SvcEncoderPlugInDestruct(p);
    ZelAllocatorDeallocate(allocator, p, sizeof *p);
}

ZelBool ZelH264SvcEncoderPlugInSendFrame(ZelVideoEncoderObject *x, const ZelMediaFrame *frame)
{
    ZelH264SvcEncoderPlugIn *p = Of(x);
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    ZelVideoFrame video;
    if (ZelVideoFrameConstructFromMediaFrame(&video, frame) == nullptr) return false;
    ZelBool result;
    // Normally the frame is put in the queue and coded later by RunEncoder. In synchronous mode it
    // is converted to I420 and coded here, on the caller's thread, with an age of 0.
    if (!b->synchronousEncode) {
        result = ZelVideoEncoderPlugInSendFrameWithQueue_(b, &video, false);
    } else {
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        ZelVideoFrame i420;
        result = ZelVideoFrameConstructI420(&i420, &video) != nullptr;
        if (!result) {
            char text[8];
            LOG_(ZEL_LOGLEVEL_ERROR, "Unable to convert video frame with format: %s",
                 ZelMediaFormatToString(&ZelMediaFrameGetImpl(frame)->format, text));
        } else {
            ZelSizeT pw = 1, ph = 1;
            // Without a known pixel size the pixels are taken as square, 1:1.
            if (!ZelVideoFrameGetPixelSize(&video, &pw, &ph)) pw = ph = 1;
            // EncodeSample reports nothing back, so the true returned here means that the frame
            // was converted and handed over, not that it was sent.
            EncodeSample(p, &i420, ZelUint32(pw), ZelUint32(ph), ZelMediaFrameGetTimestamp(frame),
                         ZelMediaFrameGetElapsedTime(frame), 0, now);
            ZelVideoFrameDestruct(&i420);
        }
    }
    ZelVideoFrameDestruct(&video);
    return result;
}

ZelUint32 ZelH264SvcEncoderPlugInGetCurrentQuality(ZelVideoEncoderObject *x)
{
    ZelUint32 qp;
    {
        zel::MutexLock lock(&x->mutex);
        // The quantiser of the base layer's last picture with temporal id 0, as StartLayer stored
        // it.
        qp = ZelUint32(x->layerQp[0]);
    }
    return ZelH264SvcEncoderPlugInReportQuality_(qp);
}

ZelBool ZelH264SvcEncoderPlugInIsSvc(ZelVideoEncoderObject *x) { return !IsAvc(Of(x)); }

// The mutex pairs with the copy EncodeSample takes. The old callback may still be called once
// after this returns, if it was copied just before.
void ZelH264SvcEncoderPlugInSetStatsCallback(ZelH264SvcEncoderPlugIn *p, ZelH264SvcEncoderPlugInStatsFn callback)
{
    zel::MutexLock lock(&p->basePlugIn.mutex);
    p->statsCallback = callback;
}

void ZelH264SvcEncoderPlugInSetGdCallback(ZelH264SvcEncoderPlugIn *p, ZelH264SvcEncoderPlugInGdFn callback)
{
    zel::MutexLock lock(&p->basePlugIn.mutex);
    p->gdCallback = callback;
}

// Sets the overhead for each temporal id of each layer the encoder now has, so it is called again
// after a configuration that may change the layers. It stops at the first failure, and values set
// before that remain.
ZelBool ZelH264SvcEncoderPlugInUpdatePacketOverhead(ZelH264SvcEncoderPlugIn *p)
{
    for (ZelUint s = 0; s < p->encoder.numSQLyrs; ++s) {
        const ZelUint32 overhead = IsAvc(p) ? ZEL_H264SVC_NOMINAL_OVERHEAD_AVC
                                   : s == 0 ? ZEL_H264SVC_NOMINAL_OVERHEAD_BASE
                                            : ZEL_H264SVC_NOMINAL_OVERHEAD_UPPER;
        for (ZelUint t = 0; t < ZEL_H264_ENC_MAX_TEMPORAL_IDS; ++t) {
            const ZelUint status = ZelH264EncoderSetNominalPacketOverhead(&p->encoder, s, t, overhead);
            if (status != 0) {
                LOG_(ZEL_LOGLEVEL_ERROR, "Error setting nominal packet overhead for slyr %u, tlyr %u to %u: %s (Err #%d)",
                     unsigned(s), unsigned(t), unsigned(overhead), ErrorText(status), int(status));
                return false;
            }
        }
    }
    return true;
}

// The caller holds the configuration mutex from ZelH264EncoderGetEncoderConfigAndLock, and it is
// released here on every path. cfg remains the caller's to destroy.
ZelBool ZelH264SvcEncoderPlugInSetParamsAndUnlock(ZelH264SvcEncoderPlugIn *p, ZelH264EncoderConfig *cfg)
{
    ZelH264Encoder *e = &p->encoder;
    const ZelH264EncoderConfigS0Impl *c = Content(cfg);
    if (IsAvc(p) && c->numDependencyLayers > 1) {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error setting encoder configuration: specified %d dependency layers for encoder %p in AVC mode",
             int(c->numDependencyLayers), static_cast<void *>(e));
        ZelH264EncoderUnlock(e);
        return false;
    }
    // Applied with the configuration mutex still held, so that what PACE is told is what the
    // encoder took.
    const ZelUint status = ZelH264EncoderSetEncoderConfig_(e, cfg);
    if (status != 0) {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error setting encoder configuration: %s (Err #%d)", ErrorText(status), int(status));
        ZelH264EncoderUnlock(e);
        return false;
    }
    // The configuration is in force by now. A failure in either call gives false without undoing
    // it, and PACE is not told.
    bool ok = ZelH264SvcEncoderPlugInUpdatePacketOverhead(p) && RegisterGdCallback(p);
    // Read while the mutex is held and passed on after its release, so that PACE is called without
    // it but with values that belong together.
    const ZelUint32 width = ZelUint32(c->width), height = ZelUint32(c->height), fps = e->frameRate;
    const ZelUint32 layers = e->numSQLyrs;
    const bool forceIdr = e->forceIdr != 0;
    ZelVideoOperatingMode mode;
    const bool haveMode = ok && ZelVideoOperatingModeConstructCopy(&mode, &c->currentOperatingMode) != nullptr;
    ZelH264EncoderUnlock(e);
    if (haveMode) {
        ZelPaceSetEncoderParams(&p->basePlugIn.pace, width, height, fps, layers, &mode, forceIdr);
        ZelVideoOperatingModeDestruct(&mode);
    } else if (ok) {
        // Failing to copy the mode is not an error of the call: PACE gets the other values with a
        // null mode, and the result stays true.
        ZelPaceSetEncoderParams(&p->basePlugIn.pace, width, height, fps, layers, nullptr, forceIdr);
    }
    return ok;
}

} // extern "C"

namespace {

// Runs with encodeMutex held, like the other two Apply functions, so no frame is being coded. It
// changes a locked copy and hands it to SetParamsAndUnlock.
bool ApplyMaxThreads(ZelH264SvcEncoderPlugIn *p, ZelUint32 threads)
{
    ZelH264EncoderConfig cfg;
    const ZelUint status = ZelH264EncoderGetEncoderConfigAndLock(&p->encoder, &cfg);
    if (status != 0) {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error setting encoder configuration: %s (Err #%d)", ErrorText(status), int(status));
        return false;
    }
    LOG_(ZEL_LOGLEVEL_INFO, "Set max threads to %u (from %u)", unsigned(threads), unsigned(Content(&cfg)->maxThreads));
    bool ok = ZelH264EncoderConfigSetMaxThreads(&cfg, ZelInt(threads)) != nullptr;
    if (ok) {
        ok = ZelH264SvcEncoderPlugInSetParamsAndUnlock(p, &cfg) != 0;
    } else {
        LOG_(ZEL_LOGLEVEL_ERROR, "Running out of memory; cannot set max threads to %u", unsigned(threads));
        // SetParamsAndUnlock was not reached, so the lock has to be released here.
        ZelH264EncoderUnlock(&p->encoder);
    }
    ZelH264EncoderConfigDestruct(&cfg);
    return ok;
}

bool ApplyOperatingMode(ZelH264SvcEncoderPlugIn *p, const ZelVideoOperatingMode *mode)
{
    ZelH264Encoder *e = &p->encoder;
    const ZelVideoOperatingModeS0Impl *m = ZelVideoOperatingModeS0GetImpl_(&ZelVideoOperatingModeGetImpl_(mode)->content);
    ZelMutexLock(&e->configMutex);
    const ZelUint layersBefore = e->numSQLyrs;
    ZelMutexUnlock(&e->configMutex);
    LOG_(ZEL_LOGLEVEL_INFO, "Set operating mode from %u layer(s) to (%u, %u, %u)", unsigned(layersBefore),
         unsigned(m->complexity), unsigned(m->bitrate), unsigned(m->scalability));
    // In SVC mode the encoder takes the operating mode directly, with as many layers as it brings.
    if (!IsAvc(p)) {
        if (!ZelH264EncoderSetOperatingMode(e, mode)) return false;
    } else {
        ZelH264EncoderConfig cfg;
        if (ZelH264EncoderGetEncoderConfigAndLock(e, &cfg) != 0) return false;
        // AVC allows one dependency layer, but the mode may set more. Both changes are made on a
        // copy, the reduction last, so the encoder never sees the layers in between.
        bool ok = ZelH264EncoderConfigSetOperatingMode(&cfg, mode) && ZelH264EncoderConfigConfigureDependencyMode(&cfg, 0) == 0;
        if (ok) {
            ZEL_ASSERT_TEXT(Content(&cfg)->numDependencyLayers == 1, "*ZelH264EncoderConfigGetNumDependencyLayers(&encCfg) == 1",
                            "ZelH264SvcEncoderPlugInSetOperatingMode", FILE_);
            ok = ZelH264EncoderSetEncoderConfigAndUnlock(e, &cfg) == 0;
        } else {
            ZelH264EncoderUnlock(e);
        }
        ZelH264EncoderConfigDestruct(&cfg);
        if (!ok) return false;
    }
    if (!RegisterGdCallback(p)) return false;
    // Locked again to read what the encoder made of the mode; PACE is told after the unlock.
    ZelMutexLock(&e->configMutex);
    const ZelUint32 width = ZelUint32(Content(e->config)->width), height = ZelUint32(Content(e->config)->height);
    const ZelUint32 fps = e->frameRate, layers = e->numSQLyrs;
    ZelMutexUnlock(&e->configMutex);
    ZelPaceSetEncoderParams(&p->basePlugIn.pace, width, height, fps, layers, mode, false);
    return true;
}

// Switches the automatic controls of the base layer on for a rate above 0 and off for 0. The
// values are changed on a locked copy, which the encoder then takes as a whole.
bool ApplyMinBitrate(ZelH264SvcEncoderPlugIn *p, ZelUint32 m)
{
    ZelH264Encoder *e = &p->encoder;
    ZelH264EncoderConfig cfg;
    if (ZelH264EncoderGetEncoderConfigAndLock(e, &cfg) != 0) {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed setting minBitrate of %d on encoder config base layer", int(m));
        return false;
    }
    // Each write access can fail for lack of memory, and each step needs the one before. A null
    // passes down the chain, so testing the two ends, rc and gd, covers it all.
    auto *c = ZEL_WRITE(ZelH264EncoderConfig, &cfg);
    ZEL_ASSERT_TEXT(c == nullptr || ZelVectorSize(ZelVideoEncoderDependencyLayerConfig)(&c->dependencyLayerConfigs) > 0,
                    "pDLyrCfg", "ZelH264SvcEncoderPlugInSetMinBitrate", FILE_);
    auto *dl = c != nullptr ? ZEL_WRITE(ZelVideoEncoderDependencyLayerConfig, c->dependencyLayerConfigs.begin) : nullptr;
    ZEL_ASSERT_TEXT(dl == nullptr || ZelVectorSize(ZelVideoEncoderQualityLayerConfig)(&dl->qualityLayerConfigs) > 0,
                    "pQLyrCfg", "ZelH264SvcEncoderPlugInSetMinBitrate", FILE_);
    auto *ql = dl != nullptr ? ZEL_WRITE(ZelVideoEncoderQualityLayerConfig, dl->qualityLayerConfigs.begin) : nullptr;
    auto *rc = ql != nullptr ? ZEL_WRITE(ZelVideoRateController, &ql->rateController) : nullptr;
    auto *gd = c != nullptr ? ZEL_WRITE(ZelVideoGracefulDegradationConfig, &c->gracefulDegradation) : nullptr;
    bool ok = rc != nullptr && gd != nullptr;
    if (ok) {
        // Rounded to the nearest kbit/s: 1499 gives 1 and 1500 gives 2. The switches below test m
        // itself, so 400 rounds to a rate of 0 but still turns them on.
        rc->maxTargetLayerRate = (m + 500) / 1000;
        rc->automaticMinMaxQpControl = m != 0;
        gd->automaticParameterControl = m != 0;
        gd->frameRatePreference = m != 0 ? 1 : 0;
        ok = ZelH264EncoderSetEncoderConfigAndUnlock(e, &cfg) == 0;
    } else {
        ZelH264EncoderUnlock(e);
    }
    if (!ok) LOG_(ZEL_LOGLEVEL_ERROR, "Failed setting minBitrate of %d on encoder config base layer", int(m));
    ZelH264EncoderConfigDestruct(&cfg);
    return ok;
}

// A configuration asked for while a frame is coded or sent (the plug-in's own sending thread may
// ask, from inside the frame): kept, the last of its kind, for the start of the next frame.
// False when memory fails.
bool DeferOperatingMode(ZelH264SvcEncoderPlugIn *p, const ZelVideoOperatingMode *mode)
{
    // The copy is made before the lock, so a failure leaves an earlier request in place. Its
    // content then moves into pendingMode, which is why copy is not destroyed here.
    ZelVideoOperatingMode copy;
    if (ZelVideoOperatingModeConstructCopy(&copy, mode) == nullptr) return false;
    zel::MutexLock lock(&p->basePlugIn.mutex);
    if (p->pendingModeSet) ZelVideoOperatingModeDestruct(&p->pendingMode);
    p->pendingMode = copy;
    p->pendingModeSet = 1;
    return true;
}

// What was asked for during the last frame, taken between frames (encode mutex held).
void ApplyPending(ZelH264SvcEncoderPlugIn *p)
{
    // The requests are taken out under the base mutex and applied after its release, because
    // applying them takes the configuration mutex, which comes before the base mutex in the lock
    // order.
    ZelVideoOperatingMode mode;
    bool haveMode, haveThreads, haveMinBitrate;
    ZelUint32 threads, minBitrate;
    {
        zel::MutexLock lock(&p->basePlugIn.mutex);
        haveMode = p->pendingModeSet != 0;
        if (haveMode) mode = p->pendingMode;
        haveThreads = p->pendingThreadsSet != 0;
        threads = p->pendingThreads;
        haveMinBitrate = p->pendingMinBitrateSet != 0;
        minBitrate = p->pendingMinBitrate;
        // With the flag cleared, the local mode is the sole owner of what pendingMode held. It is
        // destroyed below, and a new request can be stored meanwhile.
        p->pendingModeSet = p->pendingThreadsSet = p->pendingMinBitrateSet = 0;
    }
    if (haveMode) {
        LOG_(ZEL_LOGLEVEL_INFO, "Applying the operating mode asked for during the last frame");
        (void)ApplyOperatingMode(p, &mode);
        ZelVideoOperatingModeDestruct(&mode);
    }
    // The order is fixed, whatever order the requests came in: mode, threads, minimum bit rate.
    // The results are dropped, as the setters have already answered true.
    if (haveThreads) (void)ApplyMaxThreads(p, threads);
    if (haveMinBitrate) (void)ApplyMinBitrate(p, minBitrate);
}

void DropPending(ZelH264SvcEncoderPlugIn *p)
{
    zel::MutexLock lock(&p->basePlugIn.mutex);
    // Only the mode holds memory; for the other two, clearing the flag is enough.
    if (p->pendingModeSet) ZelVideoOperatingModeDestruct(&p->pendingMode);
    p->pendingModeSet = p->pendingThreadsSet = p->pendingMinBitrateSet = 0;
}

} // namespace

extern "C" {

// The setters apply at once between frames; asked for while a frame is coded or sent, they are
// taken before the next frame (true: accepted).
ZelBool ZelH264SvcEncoderPlugInSetOperatingMode(ZelH264SvcEncoderPlugIn *p, const ZelVideoOperatingMode *mode)
{
    // Tried, not waited for: the call may come from the thread that is sending the current frame,
    // and waiting for that frame to end would then block forever.
    if (!ZelMutexTryLock(&p->encodeMutex)) return DeferOperatingMode(p, mode);
    const bool ok = ApplyOperatingMode(p, mode);
    ZelMutexUnlock(&p->encodeMutex);
    return ok;
}

ZelBool ZelH264SvcEncoderPlugInSetMaxThreads(ZelH264SvcEncoderPlugIn *p, ZelUint32 threads)
{
    // Deferring stores a plain number, so unlike a deferred mode it cannot fail. A second call
    // before the next frame replaces the first.
    if (!ZelMutexTryLock(&p->encodeMutex)) {
        zel::MutexLock lock(&p->basePlugIn.mutex);
        p->pendingThreads = threads;
        p->pendingThreadsSet = 1;
        return true;
    }
    const bool ok = ApplyMaxThreads(p, threads);
    ZelMutexUnlock(&p->encodeMutex);
    return ok;
}

ZelBool ZelH264SvcEncoderPlugInSetMinBitrate(ZelH264SvcEncoderPlugIn *p, ZelUint32 minBitsPerSecond)
{
    // Deferred in the same way. The value is kept in bit/s and rounded to kbit/s when
    // ApplyMinBitrate runs.
    if (!ZelMutexTryLock(&p->encodeMutex)) {
        zel::MutexLock lock(&p->basePlugIn.mutex);
        p->pendingMinBitrate = minBitsPerSecond;
        p->pendingMinBitrateSet = 1;
        return true;
    }
    const bool ok = ApplyMinBitrate(p, minBitsPerSecond);
    ZelMutexUnlock(&p->encodeMutex);
    return ok;
}

} // extern "C"
