/*
 * Takes video frames from the host, codes them as VP9 on a thread of its own and sends the result
 * as packets. SendFrame only queues a frame; RunEncoder pops it, and EncodeSample follows changes
 * of size and frame rate before it calls the encoder. The encoder writes into the buffer from
 * GetEncodedBuffer, and ProcessEncodedBuffer describes each coded picture and has SendPicture cut
 * it up. The plug-in mutex guards the state of the current frame, the encoder's cfgMutex its
 * configuration; EncodeSample takes the plug-in mutex first where it needs both.
 */
#include "Video/Vp9/PlugIn/Client/ZelVp9SvcEncoderPlugIn.h"

#include <cstring>

#include "Os/ZelAssert.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Utils/ZelUtils.h"
#include "Video/CodecCommon/ZelRateControl.h"
#include "Video/CodecCommon/ZelVideoConfigRecords.h"
#include "Video/Common/ZelVideoFrame.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9Decoder.h"
#include "Video/Vp9/PlugIn/Client/ZelVp9SvcDecoderPlugIn.h"

#define FILE_ "Video/Vp9/PlugIn/Client/ZelVp9SvcEncoderPlugIn"

namespace {

constexpr ZelTime kSecond = 1000000000;
// The sourceType for which the constructor picks synthetic content, another temporal mode, no
// temporal filter and a larger output buffer.
constexpr ZelInt32 kSharedContent = 3;

// The three categories stay at -1 until RegisterCategories has run as the last row of kTable. The
// exported getters return them as they are, so a caller that asks before initialization gets -1.
ZelInt gEncoderCategory = -1;
ZelInt gDecoderCategory = -1;
ZelInt gNackCategory = -1;

#define LOG_(level, ...) ZEL_LOG((level), gEncoderCategory, FILE_, __VA_ARGS__)

// Registers the decoder plug-in's two categories along with the encoder's, because the getters for
// all three read variables of this namespace.
ZelBool RegisterCategories()
{
    ZelLogRegisterCategoryInto(&gEncoderCategory, "ZelVp9SvcEncoderPlugIn", "Plug-in for encoding VP9 video");
    ZelLogRegisterCategoryInto(&gDecoderCategory, "ZelVp9SvcDecoderPlugIn", "Plug-in for decoding VP9 video");
    ZelLogRegisterCategoryInto(&gNackCategory, "ZelVp9SvcDecoderPlugInNack", "NACK messages send by the plug-in for decoding VP9 video");
    return true;
}

constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelVp9PayloadInitialize, ZelVp9PayloadUninitialize},
    {ZelVp9DecoderInitialize, ZelVp9DecoderUninitialize},
    // The encoder's own module: its log categories and the distortion kernels its mode decisions
    // measure with.
    {ZelVp9EncoderInitialize, ZelVp9EncoderUninitialize},
    {ZelVideoPlugInInitialize, ZelVideoPlugInUninitialize},
    {RegisterCategories, nullptr},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();
// Passed to both the initialize and the uninitialize call, so the two must keep using the same
// counter and the same table.
ZelInt gInitCount = 0;

// The cast holds only while basePlugIn is the first member of ZelVp9SvcEncoderPlugIn: Create hands
// out the address of basePlugIn, and this turns it back into the whole object.
ZelVp9SvcEncoderPlugIn *Of(ZelVideoEncoderObject *x) { return reinterpret_cast<ZelVp9SvcEncoderPlugIn *>(x); }

// The members of the encoder's running configuration; the caller holds its configuration mutex.
const ZelVp9EncoderConfigS0Impl *Settings(ZelVp9SvcEncoderPlugIn *p) { return ZEL_READ(ZelVp9EncoderConfig, &p->encoder.cfg); }

// Splits nanoseconds for the log messages: 1500000000 becomes 1 second and 500000000 nanoseconds.
void Seconds(ZelInt64 t, long long *s, long *ns)
{
    *s = t / kSecond;
    *ns = long(t % kSecond);
}

// Allocates the buffer object and then its storage from the same allocator. If the second step
// fails the first is undone, so the caller gets either a complete buffer or null with nothing left
// to free. The result must go back through DeleteBuffer with the same allocator.
ZelDataBuffer *NewBuffer(ZelAllocator *allocator, ZelUint32 capacity)
{
    auto *b = static_cast<ZelDataBuffer *>(ZelAllocatorAllocate(allocator, sizeof(ZelDataBuffer)));
    if (b == nullptr) return nullptr;
    if (ZelDataBufferConstruct(b, capacity, allocator) == nullptr) {
        ZelAllocatorDeallocate(allocator, b, sizeof(ZelDataBuffer));
        return nullptr;
    }
    return b;
}

// Accepts null. The storage is released by the destructor before the object itself is deallocated.
void DeleteBuffer(ZelAllocator *allocator, ZelDataBuffer *b)
{
    if (b == nullptr) return;
    ZelDataBufferDestruct(b);
    ZelAllocatorDeallocate(allocator, b, sizeof(ZelDataBuffer));
}

// Empties the slices of each thread as well as the shared pending list. The size is zeroed
// together with the list because EncodeSample asserts before each frame that both are empty.
void DropSlices(ZelVideoEncoderPlugInBase *b)
{
    for (ZelVideoEncoderPlugInNonAsoThreadData *d = b->threadData.begin; d != b->threadData.end; ++d) {
        ZelVector_ZelVideoEncoderPlugInNonAsoSliceDataClear(&d->slices);
        d->flag = 0;
    }
    ZelVector_ZelDataBufferClear(&b->pendingSlices);
    b->pendingSliceSize = 0;
}

// Hands out the one output buffer, rewound to its start, for each picture. A picture must
// therefore be sent completely before the next one is requested; SendPicture meets this by copying
// the bytes into packets. The capacity is reported from encodedBuffCapacity, which has to be kept
// in step with the buffer when EncodeSample replaces it.
ZelDataBuffer *GetEncodedBuffer(ZelInt32, ZelUint32 *scratch, void *userData)
{
    auto *p = static_cast<ZelVp9SvcEncoderPlugIn *>(userData);
    if (scratch != nullptr) *scratch = p->encodedBuffCapacity;
    p->encodedBuff->length = 0;
    p->encodedBuff->bitPos = 0;
    return p->encodedBuff;
}

// Its data is the base object, as registered in the constructor, whereas the other callbacks here
// receive the whole plug-in.
ZelUint32 GetAndResetSentBits(void *data) { return ZelVideoEncoderPlugInGetAndResetSentBits(static_cast<ZelVideoEncoderPlugInBase *>(data)); }

// Passes the encoder's resolution notice on to the pace object. Without an update callback there
// the notice is dropped before the mutex is taken.
void GdCallback(const ZelGdResolutionNotice *notice, void *data)
{
    auto *p = static_cast<ZelVp9SvcEncoderPlugIn *>(data);
    if (!ZelPaceHasUpdateCallback(&p->basePlugIn.pace)) return;
    zel::MutexLock lock(&p->basePlugIn.mutex);
    ZelPaceSetGdParams(&p->basePlugIn.pace, ZelUint32(notice->width), ZelUint32(notice->height), notice->direction,
                       notice->layerValues[0], notice->layerValues[1]);
}

// Cuts one coded picture into packets behind the descriptor and hands them to the host.
void SendPicture(ZelVp9SvcEncoderPlugIn *p, const ZelDataBuffer *picture, ZelUint32 s, ZelUint32 t, bool intra)
{
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    ZelVp9RtpPayloadDescriptor &d = p->payloadDescriptor;
    const ZelUint8 *data = ZelDataBufferGetDataConst(picture);
    const ZelUint32 total = ZelDataBufferGetLength(picture);
    bool first = true;
    // Each packet carries the descriptor plus as much of the picture as still fits. With a
    // maxPayloadSize of 1200, a picture of 3000 bytes and a first descriptor of 27 bytes, the
    // chunks are 1173, 1195 and 632 bytes, since the descriptor shrinks to 5 bytes after the first
    // packet. An empty picture sends nothing.
    for (ZelUint32 at = 0; at < total;) {
        // Needs maxPayloadSize to be larger than the descriptor: the subtraction is unsigned, and
        // a room of zero would never advance the loop.
        const ZelUint32 room = b->maxPayloadSize - p->payloadDescriptorSize;
        const ZelUint32 chunk = total - at < room ? total - at : room;
        // Starts without storage, so the call below allocates it. The packet belongs to this loop
        // and is destructed after the host call, on each pass.
        ZelDataBuffer packet = {nullptr, nullptr, 0, 0};
        if (!ZelDataBufferEnsureExclusiveCapacity(&packet, p->payloadDescriptorSize + chunk, b->allocator)) {
            LOG_(ZEL_LOGLEVEL_ERROR, "Running out of memory; cannot allocate output packet buffer");
            return;
        }
        // Must be set before the descriptor is written, since the flag is part of the bytes that
        // go into this packet.
        d.endOfFrame = at + chunk == total;
        ZelVp9RtpPayloadDescriptorWriteToDataBuffer(&d, &packet);
        ZelDataBufferWriteBytes(&packet, data + at, chunk);
        // The writers advance a position in bits; the length that the host sees is in bytes.
        packet.length = packet.bitPos / 8;
        ZelClientEncodedPacketInfo info{};
        info.timestampIncrement = b->accumulatedIncrement;
        // Marks the last packet of the whole frame, not of each layer: with three spatial layers
        // only the final packet of layer 2 has it, and a receiver can then take the frame as
        // complete.
        info.marker = s + 1 == p->encoder.numSLyrs && d.endOfFrame;
        info.fecProtect = t == 0 && s < 3 && b->layerSwitches[s] != 0;
        info.fecEnd = info.marker && info.fecProtect;
        info.captureTime = b->sampleWallTime;
        // Key pictures and pictures of temporal layer 0 are flagged, because ProcessEncodedBuffer
        // has turned their type into Intra or Tl0. Pictures of the higher temporal layers are
        // still Normal here and are not.
        info.cache = b->currentFrameType != ZEL_VIDEOCODECFRAMETYPE_Normal;
        info.isIntra = intra;
        info.intraStart = intra && s == 0 && first;
        info.sendClass = ZelInt32(ZelVideoEncoderPlugInGetLayerPriority(s, t));
        info.sendFlag = info.intraStart ? 0 : ZelVideoEncoderPlugInGetLayerClass(b->sourceType, s, t);
        const ZelInt32 sent = ZelClientPlugInHostSendEncodedFrame(&b->header, &packet, &info, b->registration, b->newResolution);
        // The new resolution and the timestamp step are each reported with one packet only.
        // Clearing the step here means later packets of the same frame add 0 and keep its
        // timestamp, while a frame that sent no packet leaves its step to be added to the next
        // one.
        b->newResolution = 0;
        b->sentBytes += ZelUint32(sent);
        b->accumulatedIncrement = 0;
        LOG_(ZEL_LOGLEVEL_INFO, "Send VP9 -- Layer:%i t:%i tl0: %i pid:%i Len:%li (%li) cache:%s clear:%s fec:%s", int(s),
             int(t), int(b->tl0PicIdx), int(d.pictureId), long(sent), long(chunk), info.cache ? "true" : "false",
             info.intraStart ? "true" : "false", info.fecProtect ? "true" : "false");
        if (b->currentFrameType == ZEL_VIDEOCODECFRAMETYPE_Intra) LOG_(ZEL_LOGLEVEL_INFO, "I-packet sent.");
        ZelDataBufferDestruct(&packet);
        // The start flag and the scalability structure belong to the first packet only. The size
        // must drop to 5 with them, or the following packets would be cut for a descriptor longer
        // than the one written.
        d.startOfFrame = 0;
        d.scalabilityStructurePresent = 0;
        p->payloadDescriptorSize = 5;
        first = false;
        at += chunk;
    }
}

// Whether the encoder's spatial layers (their number or sizes) differ from the structure last sent.
bool StructureChanged(const ZelVp9SvcEncoderPlugIn *p)
{
    // sentLayers is 0 after construction, so the first picture counts as changed as well.
    if (p->encoder.numSLyrs != p->sentLayers) return true;
    for (ZelUint32 i = 0; i < p->sentLayers && i < ZEL_VP9_ENCODER_MAX_SLYRS; ++i)
        if (p->encoder.widths[i] != p->sentWidths[i] || p->encoder.heights[i] != p->sentHeights[i]) return true;
    return false;
}

// Copies from the descriptor rather than from the encoder, so that the next comparison is with
// what was announced. Entries above the current layer count are cleared, and no size of a dropped
// layer remains.
void RememberStructure(ZelVp9SvcEncoderPlugIn *p, const ZelVp9RtpPayloadDescriptor &d)
{
    p->sentLayers = d.numSLyrs;
    for (ZelUint32 i = 0; i < ZEL_VP9_ENCODER_MAX_SLYRS; ++i) {
        p->sentWidths[i] = i < d.numSLyrs ? d.widths[i] : 0;
        p->sentHeights[i] = i < d.numSLyrs ? d.heights[i] : 0;
    }
}

// Called by the encoder once a picture is coded. The order matters: counters and picture ID first,
// then the descriptor, then the packets, which copy the descriptor as it stands.
void ProcessEncodedBuffer(ZelInt32, ZelDataBuffer *dataBuffer, void *userData)
{
    auto *p = static_cast<ZelVp9SvcEncoderPlugIn *>(userData);
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    const ZelTime start = ZelTimeGetCurrentMonotonicTime();
    {
        // Held until the last packet of the picture has gone to the host, so whatever the host
        // call runs on this thread runs under this mutex. EncodeSample releases it before it
        // starts the encoder for this reason.
        zel::MutexLock lock(&b->mutex);
        const ZelUint32 s = p->encoder.sId, t = p->encoder.tId;
        b->encodedBytes += ZelDataBufferGetLength(dataBuffer);
        // Counts base pictures only. The upper spatial layers, and the temporal layers that
        // follow, carry the same index and so name the base picture they build on.
        if (s == 0 && t == 0) ++b->tl0PicIdx;
        // Picture IDs have 15 bits and wrap: a base of 32767 and an offset of 1 give 0. The base
        // is not changed while a frame is being coded, so its spatial layers are all numbered from
        // the same value.
        const ZelUint16 pid = ZelUint16(((b->pictureId & 0x7FFF) + p->encoder.picIdOffset) % 32768);
        p->lastPictureId = pid;
        LOG_(ZEL_LOGLEVEL_DEBUG, "Will be processing pic with PID = %d for tID = %d", int(pid), int(t));
        ZEL_ASSERT_TEXT(p->encodedBuff == dataBuffer, "p->encodedBuff == dataBuffer", __func__, FILE_);
        // The per-layer arrays have room for three spatial layers, hence the bound on s here and
        // below.
        if (t == 0 && s < 3) b->layerQp[s] = p->encoder.qp;
        if (s < 3) ++p->layerPictures[s];
        ZelVp9RtpPayloadDescriptor &d = p->payloadDescriptor;
        // Reading the header also fills in the descriptor, so it has to come before the
        // assignments below, which then overrule it. A picture that is empty or has no readable
        // header is logged and not sent.
        if (ZelDataBufferGetLength(dataBuffer) == 0 ||
            ZelVp9RtpPayloadDescriptorReadFrameHeaderFromDataBuffer(&d, dataBuffer, 0, ZelDataBufferGetLength(dataBuffer)) ==
                nullptr) {
            LOG_(ZEL_LOGLEVEL_ERROR, "Cannot read VP9 header from the coded bitstream");
        } else {
            const bool intra = b->currentFrameType == ZEL_VIDEOCODECFRAMETYPE_Intra;
            if (intra) {
                d.interPicturePredicted = 0;
                if (s == 0) b->frameSwitches[2] = 1;
            } else {
                // A frame starts as Normal and becomes Tl0 with its first picture of temporal
                // layer 0; for the next spatial layers this assigns the same value again.
                // SendPicture and the checks after encoding rely on Intra being left untouched.
                if (t == 0) b->currentFrameType = ZEL_VIDEOCODECFRAMETYPE_Tl0;
                else
                    ZEL_ASSERT_TEXT(b->currentFrameType == ZEL_VIDEOCODECFRAMETYPE_Normal,
                                    "basePlugIn->currentFrameType == ZEL_VIDEOCODECFRAMETYPE_Normal", __func__, FILE_);
                d.interPicturePredicted = 1;
            }
            d.interLayerDependency = s != 0;
            d.pictureIdPresent = 1;
            d.layerIdPresent = 1;
            d.flexibleMode = 0;
            d.startOfFrame = 1;
            d.endOfFrame = 0;
            d.pictureId = pid;
            d.tId = ZelUint8(t);
            // Agrees with the switching points in the group of pictures set by the constructor,
            // where temporal layers 0 and 1 have a 1 and layer 2 a 0.
            d.switchingUpPoint = t != 2;
            d.sId = ZelUint8(s);
            d.tl0PicIdx = b->tl0PicIdx;
            // The structure goes with every key picture, and with the first picture whose layers
            // differ from the last structure sent: a change of operating mode adds or drops
            // spatial layers between key pictures, and a receiver still holding the old
            // structure would take the new layers for the old ones until the next key picture.
            if (s == 0 && (intra || StructureChanged(p))) {
                d.scalabilityStructurePresent = 1;
                d.numSLyrs = ZelUint8(p->encoder.numSLyrs);
                d.resolutionPresent = 1;
                for (ZelUint32 i = 0; i < d.numSLyrs; ++i) {
                    d.widths[i] = ZelUint16(i < ZEL_VP9_ENCODER_MAX_SLYRS ? p->encoder.widths[i] : 0);
                    d.heights[i] = ZelUint16(i < ZEL_VP9_ENCODER_MAX_SLYRS ? p->encoder.heights[i] : 0);
                }
                RememberStructure(p, d);
                // The 5 fixed bytes and 1 byte that opens the structure, 4 bytes of width and
                // height for each layer, then one count byte and 2 bytes for each picture of the
                // group, which has one reference each. Three layers and a group of four give 6 +
                // 12 + 9 = 27. SendPicture sizes its chunks by this, so it must match what the
                // descriptor writer produces.
                p->payloadDescriptorSize = 6 + 4 * d.numSLyrs + (d.gofSize > 0 ? 2u * d.gofSize + 1 : 0);
            } else {
                d.scalabilityStructurePresent = 0;
                p->payloadDescriptorSize = 5;
            }
            SendPicture(p, dataBuffer, s, t, intra);
            if (s < 3) p->layerSent[s] = 1;
        }
    }
    LOG_(ZEL_LOGLEVEL_INFO, "Processed encoded buffer in %lld", (long long)((ZelTimeGetCurrentMonotonicTime() - start) / 1000));
}

// Follows a change of the frame size: reconfigures the encoder to it and asks for an intra frame.
bool SetFrameDimensions(ZelVp9SvcEncoderPlugIn *p, ZelUint32 oldW, ZelUint32 oldH, ZelUint32 w, ZelUint32 h)
{
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    ZelVp9EncoderConfig cfg;
    // Takes the configuration lock, which each path below must release exactly once: directly
    // after a refused size, otherwise through ZelVp9SvcEncoderPlugInSetParamsAndUnlock. The local
    // copy is destructed in both cases.
    ZelVp9EncoderGetEncoderConfigAndLock(&p->encoder, &cfg);
    const ZelInt32 status = ZelVp9EncoderConfigSetResolution(&cfg, ZelInt(w), ZelInt(h));
    bool ok = false;
    if (status != ZEL_VP9_STATUS_Ok) {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error setting encoder resolution: %s (Err #%d)", ZelVp9GetErrorString(status), int(status));
        ZelVp9EncoderUnlock(&p->encoder);
    } else {
        ZelVideoEncoderPlugInFlushQueue_(b);
        ok = ZelVp9SvcEncoderPlugInSetParamsAndUnlock(p, &cfg);
    }
    ZelVp9EncoderConfigDestruct(&cfg);
    ZelVector_ZelDataBufferClear(&b->pendingSlices);
    if (!ok) {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to automagically change resolution to %u x %u", unsigned(w), unsigned(h));
        return false;
    }
    // EncodeSample reads this after the call, so the very frame that brought the new size is coded
    // as intra.
    b->requestedFrameType = ZEL_VIDEOCODECFRAMETYPE_Intra;
    b->switches[0] = 1;
    b->pendingSliceSize = 0;
    b->newResolution = 1;
    // With the tracker emptied and the time of the last update at 0, EncodeSample takes a fresh
    // rate as soon as the tracker yields one, instead of waiting for a full window.
    ZelRateTrackerReset(&b->frameRateTracker);
    b->lastFrameRateUpdate = 0;
    LOG_(ZEL_LOGLEVEL_INFO, "Automagically changed resolution from %u x %u to %u x %u", unsigned(oldW), unsigned(oldH),
         unsigned(w), unsigned(h));
    return true;
}

// Works in three steps: state for the frame is prepared under the plug-in mutex, the encoder runs
// without it, and the results are collected under it again.
void EncodeSample(ZelVp9SvcEncoderPlugIn *p, const ZelVideoFrame *frame, ZelInt64 sampleTime, ZelInt64 wallTime, ZelTime now)
{
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    ZelInt32 frameTypes[3];
    {
        zel::MutexLock lock(&b->mutex);
        ZelMutexLock(&p->encoder.cfgMutex);
        const ZelUint32 cfgW = ZelUint32(Settings(p)->width), cfgH = ZelUint32(Settings(p)->height);
        ZelMutexUnlock(&p->encoder.cfgMutex);
        const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
        if ((impl->width != cfgW || impl->height != cfgH) && !SetFrameDimensions(p, cfgW, cfgH, impl->width, impl->height))
            return;
        b->sampleWallTime = wallTime;
        const ZelInt64 prev = b->previousSampleTime;
        // The timestamp step is 1 when there is no usable difference: for the first sample, marked
        // by INT64_MAX, and for a sample time that does not increase. The timestamp thus still
        // moves forward.
        ZelUint32 d = 1;
        long long ts, ps;
        long tns, pns;
        Seconds(sampleTime, &ts, &tns);
        Seconds(prev == INT64_MAX ? 0 : prev, &ps, &pns);
        if (prev != INT64_MAX) {
            if (prev < sampleTime) {
                // Converts nanoseconds to clock ticks, rounded to nearest. At a clock rate of
                // 90000, a gap of 33333333 ns gives 3000 ticks; a gap too short for half a tick
                // gives 0, which the next line raises to 1.
                const ZelInt64 ticks = ((sampleTime - prev) * ZelInt64(b->clockRate) + kSecond / 2) / kSecond;
                d = ticks != 0 ? ZelUint32(ticks) : 1;
            } else {
                LOG_(ZEL_LOGLEVEL_WARNING,
                     "Current sample time %lld.%09ld sec relative <= previous sample time %lld.%09ld sec relative", ts, tns,
                     ps, pns);
            }
        }
        // Added up rather than assigned, because SendPicture clears the sum only when a packet
        // goes out. If a frame with a step of 3000 sends nothing, the next one goes out with 6000.
        b->accumulatedIncrement += d;
        LOG_(ZEL_LOGLEVEL_DEBUG,
             "Encoding sample: previous sample time %lld.%09ld sec relative, current sample time %lld.%09ld sec relative, rtp "
             "timestamp delta %lu (%lu)",
             ps, pns, ts, tns, (unsigned long)d, (unsigned long)b->accumulatedIncrement);
        b->previousSampleTime = sampleTime;
        ZelRateTrackerUpdate(&b->frameRateTracker, 1, now);
        // A rate of 0 means there is nothing to apply, either because the window has not passed or
        // because the tracker has no figure yet. In that case lastFrameRateUpdate is left alone,
        // so a first measurement is tried again with the next frame.
        ZelUint rate = 0;
        if (b->lastFrameRateUpdate == 0) {
            rate = ZelRateTrackerGetRate(&b->frameRateTracker);
            ZelPaceEncodeParamsResetHisteresis(&b->pace);
        } else if (now - b->lastFrameRateUpdate >= ZelRateTrackerGetWindow(&b->frameRateTracker)) {
            rate = ZelRateTrackerGetRateWithTime(&b->frameRateTracker, now);
        }
        b->width = impl->width;
        b->height = impl->height;
        // Read under the configuration mutex: a setter on another thread may rebuild the layers.
        ZelMutexLock(&p->encoder.cfgMutex);
        b->numSpatialLayers = p->encoder.numSLyrs;
        ZelMutexUnlock(&p->encoder.cfgMutex);
        if (rate != 0) {
            // Nanoseconds per frame, such as 33333333 for a rate of 30. ModelRate uses it and
            // returns 0 while it is 0.
            b->frameInterval = kSecond / ZelInt64(rate);
            ZelVp9EncoderSetFrameRate(&p->encoder, ZelUint32(rate));
            ZelPaceSetInputFrameRate(&b->pace, ZelUint32(rate));
            b->lastFrameRateUpdate = now;
            LOG_(ZEL_LOGLEVEL_INFO, "Frame rate: %u fps", unsigned(rate));
        }
        std::memset(p->layerSent, 0, sizeof p->layerSent);
        std::memset(p->layerPictures, 0, sizeof p->layerPictures);
        for (ZelInt32 &f : frameTypes) f = b->requestedFrameType;
        ZEL_ASSERT(ZelVector_ZelDataBufferSize(&b->pendingSlices) == 0 && b->pendingSliceSize == 0, FILE_);
        // The frame works on a snapshot of the switches, so ProcessEncodedBuffer can change an
        // entry for this frame without changing the lasting setting.
        std::memcpy(b->frameSwitches, b->switches, sizeof b->frameSwitches);
        b->currentFrameType = b->requestedFrameType == ZEL_VIDEOCODECFRAMETYPE_Intra ? ZEL_VIDEOCODECFRAMETYPE_Intra
                                                                                    : ZEL_VIDEOCODECFRAMETYPE_Normal;
        // The request is used up here, after it has been copied to frameTypes and
        // currentFrameType. A request that arrives while the encoder runs is therefore kept for
        // the next frame.
        b->requestedFrameType = ZEL_VIDEOCODECFRAMETYPE_Normal;
        b->encodedBytes = b->sentBytes = 0;
    }
    static constexpr ZelInt32 kLayerModes[3] = {0, 0, 0};
    // Runs without the plug-in mutex, which ProcessEncodedBuffer locks for each picture it is
    // given.
    const ZelInt32 status =
        ZelVp9EncoderEncodeFromVideoFrame(&p->encoder, frameTypes, frame, GetEncodedBuffer, ProcessEncodedBuffer, p, kLayerModes);
    zel::MutexLock lock(&b->mutex);
    if (status != ZEL_VP9_STATUS_Ok) {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error encoding: %s (Err #%d)", ZelVp9GetErrorString(status), int(status));
        DropSlices(b);
        // The failed frame may be missing from what later pictures would refer to, so coding
        // starts again from an intra frame.
        b->requestedFrameType = ZEL_VIDEOCODECFRAMETYPE_Intra;
        if (status == ZEL_VP9_STATUS_DataBufferTooSmall) {
            // Doubled only up to the cap: a picture larger than that is lost, and so is the next.
            if (p->encodedBuffCapacity >= ZEL_VP9SVC_MAX_ENCODED_BUFFER) {
                LOG_(ZEL_LOGLEVEL_ERROR, "Encoded buffer of %u bytes is at its limit; it is not grown",
                     unsigned(p->encodedBuffCapacity));
            } else if (ZelDataBuffer *bigger = NewBuffer(b->allocator, 2 * p->encodedBuffCapacity)) {
                // The old buffer is given up only once the larger one exists. If the allocation
                // fails, buffer and capacity stay as they were and still agree. From 128000 bytes
                // the first growth leads to 256000.
                DeleteBuffer(b->allocator, p->encodedBuff);
                p->encodedBuff = bigger;
                p->encodedBuffCapacity *= 2;
            }
        }
        return;
    }
    if (b->currentFrameType == ZEL_VIDEOCODECFRAMETYPE_Intra) {
        ZelRateTrackerUpdate(&b->intraFrameTracker, 1, now);
        ++p->intraFrames;
    }
    const ZelUint32 tId = p->encoder.tId;
    // The base moves only with temporal layer 0, so the offsets of the pictures up to the next one
    // all count from the same ID.
    if (tId == 0) b->pictureId = p->lastPictureId;
    ZEL_ASSERT(ZelVector_ZelDataBufferSize(&b->pendingSlices) == 0, FILE_);
    ZelMutexLock(&p->encoder.cfgMutex);
    const ZelInt32 temporalMode = ZelInt32(Settings(p)->temporalMode);
    ZelUint32 rates[ZEL_VP9_ENCODER_MAX_SLYRS];
    const ZelUint32 layers = p->encoder.numSLyrs;
    // Converts the layer rates to bits per second into a local array, so that the statistics and
    // pace calls below run without the configuration mutex.
    for (ZelUint32 i = 0; i < ZEL_VP9_ENCODER_MAX_SLYRS; ++i) rates[i] = p->encoder.layerKbps[i] * 1000;
    ZelMutexUnlock(&p->encoder.cfgMutex);
    ZelVideoEncoderPlugInSetStats_(b, &p->stats, layers, ZelInt32(tId), ZelVp9EncoderGetGdFrameDropped(&p->encoder) != 0,
                                   temporalMode, now);
    ZelPaceSetAllowClosestResolution(&b->pace, true);
    ZelPaceServerResponse(&b->pace, rates, layers);
}

// Body of the encoder thread. It owns each popped entry and frees it on every path, and it ends
// only when the queue is both stopped and empty.
ZelInt32 RunEncoder(ZelThread *, void *data)
{
    auto *p = static_cast<ZelVp9SvcEncoderPlugIn *>(data);
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    for (;;) {
        void *item = nullptr;
        const ZelQueueStatus status = ZelQueuePop(&b->queue, &item);
        if (status == ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY) return 0;
        auto *entry = static_cast<ZelVideoEncoderPlugInQueueEntry *>(item);
        // An entry that comes with any other status is freed without being encoded.
        if (status != ZEL_QUEUE_STATUS_OK) {
            ZelVideoEncoderPlugInFreeQueueEntry_(b, entry);
            continue;
        }
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        const ZelTime age = now - entry->pushTime;
        // Held just long enough to read the mode. It must not be held across EncodeSample, which
        // takes the plug-in mutex before this one.
        ZelMutexLock(&p->encoder.cfgMutex);
        const ZelUint32 mode = Settings(p)->ageBasedEncodingMode;
        ZelMutexUnlock(&p->encoder.cfgMutex);
        // An aged frame is skipped only if the configuration enables this; with the mode off the
        // age check is not even called.
        if (mode == ZEL_VP9_AGE_BASED_ENCODING_OFF || !ZelVideoEncoderPlugHasFrameAged_(b, entry, now, age))
            EncodeSample(p, &entry->frame, entry->elapsedTime, entry->timestamp, now);
        LOG_(ZEL_LOGLEVEL_INFO, "Encoded in %lld", (long long)((ZelTimeGetCurrentMonotonicTime() - now) / 1000));
        ZelVideoEncoderPlugInFreeQueueEntry_(b, entry);
    }
}

void SetEncoderBitRate(ZelVideoEncoderObject *x, ZelUint32 bitsPerSecond)
{
    ZelVp9SvcEncoderPlugIn *p = Of(x);
    // Rounds down to whole kilobits, and the pace object gets the rounded value back in bits so
    // that it works to the same target as the encoder: 1234567 becomes 1234 and 1234000.
    const ZelUint32 kbit = bitsPerSecond / 1000;
    ZelVp9EncoderSetBitRate(&p->encoder, kbit);
    ZelPaceSetTargetBitrate(&p->basePlugIn.pace, kbit * 1000);
    LOG_(ZEL_LOGLEVEL_DEBUG, "Set rate at  %d", int(kbit));
}

// Gives 0 as long as the size, frame interval or layer count is unknown. EncodeSample fills these
// in, the interval only once it has a frame rate, so callers must expect 0 at the start.
ZelUint32 ModelRate(ZelVideoEncoderObject *x, ZelUint kind)
{
    ZelVideoEncoderPlugInBase *b = x;
    zel::MutexLock lock(&b->mutex);
    if (b->width == 0 || b->height == 0 || b->frameInterval == 0 || b->numSpatialLayers == 0) return 0;
    return ZelVideoCodecCommonGetBitRate(3, kind, b->width, b->height, b->frameInterval, ZelInt(b->numSpatialLayers), 0) * 1000;
}

ZelUint32 GetNominalBitRate(ZelVideoEncoderObject *x) { return ModelRate(x, 0); }
ZelUint32 GetMaxBitRate(ZelVideoEncoderObject *x) { return ModelRate(x, 1); }

void GetBitRateRange(ZelVideoEncoderObject *, ZelUint32 *minimum, ZelUint32 *maximum)
{
    *minimum = 50000;
    *maximum = 100000000;
}

ZelUint32 GetBitRateRangeForResolution(ZelVideoEncoderObject *, const ZelVideoResolution *r, ZelUint32 layers, ZelUint32 out[2])
{
    // A frame rate of 0 counts as 30, which also keeps the division defined.
    const ZelInt64 interval = kSecond / ZelInt64(r->frameRate != 0 ? r->frameRate : 30);
    out[1] = ZelVideoCodecCommonGetBitRate(3, 0, r->width, r->height, interval, ZelInt(layers), 100);
    out[0] = ZelVideoCodecCommonGetBitRate(3, 1, r->width, r->height, interval, ZelInt(layers), 100);
    return out[0];
}

ZelUint32 GetCurrentQuality(ZelVideoEncoderObject *) { return 0; }

// Filled by position, so the order must follow the declaration of ZelVideoEncoderPlugIn. The
// compiler does not notice two swapped entries of the same signature, such as GetNominalBitRate
// and GetMaxBitRate.
const ZelVideoEncoderPlugIn kTableVp9 = {
    ZelVp9SvcEncoderPlugInCreate,
    ZelVp9SvcEncoderPlugInDelete,
    ZelVp9SvcEncoderPlugInSendFrame,
    ZelVideoEncoderPlugInGetInputFormats,
    ZelVideoEncoderPlugInGetSupportedFormats,
    ZelVideoEncoderPlugInSetServerParams,
    ZelVideoEncoderPlugInConvertInputConfigSettoPaceOperatingPoints,
    SetEncoderBitRate,
    ZelVideoEncoderPlugInGetCurrentFrameRate,
    GetNominalBitRate,
    GetMaxBitRate,
    GetBitRateRange,
    GetBitRateRangeForResolution,
    ZelVideoEncoderPlugInGetEncodeCapacity,
    ZelVideoEncoderPlugInGetPacketCacheSize,
    ZelVideoEncoderPlugInIsNackNecessary,
    ZelVideoEncoderPlugInProcessFir,
    ZelVideoEncoderPlugInProcessShowHide,
    ZelVideoEncoderPlugInReset,
    ZelVideoEncoderPlugInStopAndJoin,
    ZelVideoEncoderPlugInSetDiscardFrames,
    ZelVideoEncoderPlugInReserved21,
    ZelVideoEncoderPlugInReserved22,
    ZelVideoEncoderPlugInPause,
    ZelVideoEncoderPlugInResume,
    ZelVideoEncoderPlugInIsSvc,
    GetCurrentQuality,
};

} // namespace

extern "C" {

const ZelVideoEncoderPlugIn *ZelVp9SvcEncoderPlugInGet(void) { return &kTableVp9; }
ZelInt ZelVp9SvcEncoderPlugInGetLogCategory(void) { return gEncoderCategory; }
ZelInt ZelVp9SvcDecoderPlugInGetLogCategory(void) { return gDecoderCategory; }
ZelInt ZelVp9SvcDecoderPlugInGetNackLogCategory(void) { return gNackCategory; }
ZelBool ZelVp9SvcPlugInInitialize(void) { return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }
void ZelVp9SvcPlugInUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

// Builds the parts in order and on failure jumps to the label that undoes just those already
// built, in reverse. Returns null in that case; the memory of the object itself remains the
// caller's.
ZelVp9SvcEncoderPlugIn *ZelVp9SvcEncoderPlugInConstruct(ZelVp9SvcEncoderPlugIn *p, const ZelSource *source,
                                                        const ZelMedia *media, void *host, ZelUintPtr registration,
                                                        ZelAllocator *allocator)
{
    // Several fields depend on starting at zero, among them sentLayers, which makes the first
    // picture announce its structure.
    std::memset(static_cast<void *>(p), 0, sizeof *p);
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    if (ZelVideoEncoderPlugInConstruct(b, source, media, host, &kTableVp9, registration, 16, allocator) == nullptr)
        return nullptr;
    if (ZelThreadConstruct(&b->thread, "VP9 encoder", ZelThreadGetPriorityNormal(), 0, RunEncoder, p) == nullptr)
        goto noThread;
    {
        // The block ends the life of cfg before the later jumps; C++ does not allow a goto to
        // enter the scope of an initialized variable by passing over its initialization.
        ZelVp9EncoderConfig cfg;
        if (ZelVp9EncoderConfigConstructDefault_(&cfg, allocator) == nullptr) goto noConfig;
        const bool shared = b->sourceType == kSharedContent;
        // Each later step runs only if the ones before it succeeded, so a single test of made
        // covers them all.
        bool set = ZelVp9EncoderConfigSetSynthetic(&cfg, shared) != nullptr;
        if (shared) {
            set = set && ZelVp9EncoderConfigSetTemporalMode(&cfg, ZelVideoTemporalMode_2) != nullptr;
            ZelVp9EncoderConfigS0Impl *x = set ? ZEL_WRITE(ZelVp9EncoderConfig, &cfg) : nullptr;
            set = x != nullptr && ZelTemporalFilterSetOn(&x->temporalFilter, false) != nullptr;
        }
        p->encodedBuffCapacity = shared ? 256000 : 128000;
        // 32 x 32, so that the first real frame always counts as a change of size.
        set = set && ZelVp9EncoderConfigSetResolution(&cfg, 32, 32) == ZEL_VP9_STATUS_Ok;
        const bool made = set && ZelVp9EncoderConstruct(&p->encoder, &cfg, allocator) != nullptr;
        // Destructed before the test, so the failure path does not have to care about the
        // configuration.
        ZelVp9EncoderConfigDestruct(&cfg);
        if (!made) goto noConfig;
    }
    ZelVp9EncoderSetOverheadCallback(&p->encoder, GetAndResetSentBits, b);
    b->level = 0;
    if (ZelPaceConstruct(&b->pace, ZelVp9EncoderPaceBitRate, nullptr, nullptr, allocator) == nullptr) goto noPace;
    p->encodedBuff = NewBuffer(allocator, p->encodedBuffCapacity);
    if (p->encodedBuff == nullptr) goto noBuffer;
    ZelVp9EncoderSetGdCallback(&p->encoder, GdCallback, p);
    // The last step that can fail. Once the thread runs, undoing would need the queue stopped and
    // the thread joined, as the destructor does.
    if (!ZelThreadStart(&b->thread)) goto noStart;
    {
        // The group of four pictures of the scalability structure: T 0 2 1 2, one reference each.
        static constexpr ZelUint8 kT[4] = {0, 2, 1, 2}, kU[4] = {1, 0, 1, 0}, kDiff[4] = {4, 1, 2, 1};
        // In this pattern picture 0 refers 4 back to the previous base picture, picture 1 refers 1
        // back and picture 2 refers 2 back, both to picture 0, and picture 3 refers 1 back to
        // picture 2. The thread reads the descriptor only after it has popped a frame.
        ZelVp9RtpPayloadDescriptor &d = p->payloadDescriptor;
        d.gofSize = 4;
        for (int i = 0; i < 4; ++i) {
            d.tIdsInGof[i] = kT[i];
            d.switchingUpPointsInGof[i] = kU[i];
            d.numRefsInGof[i] = 1;
            d.pIdDiffsInGof[i][0] = kDiff[i];
        }
    }
    return p;

noStart:
    DeleteBuffer(allocator, p->encodedBuff);
    p->encodedBuff = nullptr;
noBuffer:
    ZelPaceDestruct(&b->pace);
noPace:
    ZelVp9EncoderDestruct(&p->encoder);
noConfig:
    ZelThreadDestruct(&b->thread);
noThread:
    ZelVideoEncoderPlugInDestruct(b);
    return nullptr;
}

void ZelVp9SvcEncoderPlugInDestruct(ZelVp9SvcEncoderPlugIn *p)
{
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    // Stopping the queue lets RunEncoder leave its loop, and the join waits for that. Only then
    // may the buffer, the pace object and the encoder go, since the thread uses them all until it
    // returns.
    ZelQueueStop(&b->queue);
    ZelThreadJoin(&b->thread);
    DeleteBuffer(b->allocator, p->encodedBuff);
    p->encodedBuff = nullptr;
    p->encodedBuffCapacity = 0;
    ZelPaceDestruct(&b->pace);
    ZelVp9EncoderDestruct(&p->encoder);
    ZelThreadDestruct(&b->thread);
    ZelVideoEncoderPlugInDestruct(b);
}

// Returns the embedded base object; it must be released through the Delete function, which
// recovers the whole object from it.
ZelVideoEncoderObject *ZelVp9SvcEncoderPlugInCreate(const ZelSource *source, const ZelMedia *media, void *host,
                                                    ZelUintPtr registration, ZelAllocator *allocator)
{
    auto *p = static_cast<ZelVp9SvcEncoderPlugIn *>(ZelAllocatorAllocate(allocator, sizeof(ZelVp9SvcEncoderPlugIn)));
    if (p == nullptr) return nullptr;
    if (ZelVp9SvcEncoderPlugInConstruct(p, source, media, host, registration, allocator) == nullptr) {
        ZelAllocatorDeallocate(allocator, p, sizeof *p);
        return nullptr;
    }
    return &p->basePlugIn;
}

void ZelVp9SvcEncoderPlugInDelete(ZelVideoEncoderObject *x)
{
    ZelVp9SvcEncoderPlugIn *p = Of(x);
    // Fetched first, because the base object that holds it is destructed before the memory is
    // given back.
    ZelAllocator *allocator = p->basePlugIn.allocator;
    ZelVp9SvcEncoderPlugInDestruct(p);
    ZelAllocatorDeallocate(allocator, p, sizeof *p);
}

// Returns whether the frame was queued. Encoding happens later on the encoder thread, and its
// errors appear only in the log. The local frame is destructed whatever the outcome.
ZelBool ZelVp9SvcEncoderPlugInSendFrame(ZelVideoEncoderObject *x, const ZelMediaFrame *frame)
{
    ZelVideoFrame video;
    if (ZelVideoFrameConstructFromMediaFrame(&video, frame) == nullptr) return false;
    const ZelBool queued = ZelVideoEncoderPlugInSendFrameWithQueue_(x, &video, false);
    ZelVideoFrameDestruct(&video);
    return queued;
}

// Sets the same overhead for each spatial layer and its three temporal layers, so three spatial
// layers take nine calls. It stops at the first failure, with the layers before it already set.
ZelBool ZelVp9SvcEncoderPlugInUpdatePacketOverhead(ZelVp9SvcEncoderPlugIn *p)
{
    // Under the configuration mutex (recursive): another setter may rebuild the layers meanwhile.
    zel::MutexLock lock(&p->encoder.cfgMutex);
    for (ZelUint32 s = 0; s < p->encoder.numSLyrs; ++s) {
        for (ZelUint32 t = 0; t < 3; ++t) {
            const ZelInt32 status = ZelVp9EncoderSetPacketOverhead(&p->encoder, s, t, ZEL_VP9SVC_PACKET_OVERHEAD);
            if (status != ZEL_VP9_STATUS_Ok) {
                LOG_(ZEL_LOGLEVEL_ERROR, "Error setting nominal packet overhead for slyr %u, tlyr %u to %u: %s (Err #%d)",
                     unsigned(s), unsigned(t), unsigned(ZEL_VP9SVC_PACKET_OVERHEAD), ZelVp9GetErrorString(status),
                     int(status));
                return false;
            }
        }
    }
    return true;
}

// The caller must hold the configuration lock from ZelVp9EncoderGetEncoderConfigAndLock and must
// not unlock again, even when this returns false. The configuration object stays with the caller
// to destruct. Overhead and callback are set again after each change, and the pace object is told
// last, once the encoder has accepted everything.
ZelBool ZelVp9SvcEncoderPlugInSetParamsAndUnlock(ZelVp9SvcEncoderPlugIn *p, ZelVp9EncoderConfig *cfg)
{
    ZelInt32 status = ZelVp9EncoderSetEncoderConfigAndUnlock(&p->encoder, cfg);
    if (status != ZEL_VP9_STATUS_Ok) {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error setting encoder configuration: %s (Err #%d)", ZelVp9GetErrorString(status), int(status));
        return false;
    }
    if (!ZelVp9SvcEncoderPlugInUpdatePacketOverhead(p)) return false;
    status = ZelVp9EncoderSetGdCallback(&p->encoder, GdCallback, p);
    if (status != ZEL_VP9_STATUS_Ok) {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error Registering GD callback function: %s (Err #%d)", ZelVp9GetErrorString(status), int(status));
        return false;
    }
    const ZelVp9EncoderConfigS0Impl *x = ZEL_READ(ZelVp9EncoderConfig, cfg);
    // Layer count, frame rate and the rebuilt flag are read together, so that the pace object gets
    // figures from one state of the encoder.
    ZelMutexLock(&p->encoder.cfgMutex);
    const ZelUint32 fps = p->encoder.fps, layers = p->encoder.numSLyrs;
    const ZelBool rebuilt = p->encoder.sLyrsRebuilt;
    ZelMutexUnlock(&p->encoder.cfgMutex);
    ZelPaceSetEncoderParams(&p->basePlugIn.pace, ZelUint32(x->width), ZelUint32(x->height), fps, layers, &x->currentOperatingMode,
                            rebuilt);
    return true;
}

ZelBool ZelVp9SvcEncoderPlugInSetMaxThreads(ZelVp9SvcEncoderPlugIn *p, ZelUint32 threads)
{
    ZelVp9EncoderConfig cfg;
    // The pattern for changing one setting: fetch a copy and the lock, edit the copy, hand it back
    // through the call that also releases the lock, then destruct the copy.
    ZelVp9EncoderGetEncoderConfigAndLock(&p->encoder, &cfg);
    ZelVp9EncoderConfigSetMaxThreads(&cfg, ZelInt(threads));
    ZelVp9SvcEncoderPlugInSetParamsAndUnlock(p, &cfg);
    ZelVp9EncoderConfigDestruct(&cfg);
    return true;
}

ZelBool ZelVp9SvcEncoderPlugInSetOperatingMode(ZelVp9SvcEncoderPlugIn *p, const ZelVideoOperatingMode *mode)
{
    const ZelVideoOperatingModeS0Impl *m = ZelVideoOperatingModeS0GetImpl_(&ZelVideoOperatingModeGetImpl_(mode)->content);
    // The encoder's figures are read under its configuration mutex: the setters may be called from
    // any thread while the encoder thread reconfigures.
    ZelMutexLock(&p->encoder.cfgMutex);
    const ZelUint32 layersBefore = p->encoder.numSLyrs;
    ZelMutexUnlock(&p->encoder.cfgMutex);
    LOG_(ZEL_LOGLEVEL_INFO, "Set operating mode from %u layer(s) to (%u, %u, %u)", unsigned(layersBefore),
         unsigned(m->complexity), unsigned(m->bitrate), unsigned(m->scalability));
    // Goes to the encoder directly, with no configuration copy. If the number of layers changes,
    // StructureChanged notices it at the next picture of spatial layer 0 and the new structure is
    // sent.
    if (!ZelVp9EncoderSetOperatingMode(&p->encoder, mode)) return false;
    const ZelInt32 status = ZelVp9EncoderSetGdCallback(&p->encoder, GdCallback, p);
    if (status != ZEL_VP9_STATUS_Ok) {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error Registering GD callback function: %s (Err #%d)", ZelVp9GetErrorString(status), int(status));
        return false;
    }
    // Read again after the change, because the pace object needs the layer count that the new mode
    // has produced.
    ZelMutexLock(&p->encoder.cfgMutex);
    const ZelUint32 w = ZelUint32(Settings(p)->width), h = ZelUint32(Settings(p)->height);
    const ZelUint32 fps = p->encoder.fps, layers = p->encoder.numSLyrs;
    ZelMutexUnlock(&p->encoder.cfgMutex);
    ZelPaceSetEncoderParams(&p->basePlugIn.pace, w, h, fps, layers, mode, false);
    return true;
}

ZelBool ZelVp9SvcEncoderPlugInSetMinBitrate(ZelVp9SvcEncoderPlugIn *p, ZelUint32 m)
{
    ZelVp9EncoderConfig cfg;
    ZelVp9EncoderGetEncoderConfigAndLock(&p->encoder, &cfg);
    // The copy shares every record with the encoder's configuration: each level is made the
    // copy's own before it is written, so the running configuration changes only when the copy
    // is handed back.
    const char *fn = "ZelVp9SvcEncoderPlugInSetMinBitrate";
    // Walks down to the first quality layer of the first dependency layer. A step that fails
    // yields null and the following ones pass it on, so testing ql at the end covers the chain and
    // also proves that x is not null.
    ZelVp9EncoderConfigS0Impl *x = ZEL_WRITE(ZelVp9EncoderConfig, &cfg);
    ZelVp9EncoderDependencyLayerConfigS0Impl *dl =
        x == nullptr || zel::config::Size(x->dependencyLayerConfigs) == 0
            ? nullptr
            : ZEL_WRITE(ZelVp9EncoderDependencyLayerConfig, &x->dependencyLayerConfigs.begin[0]);
    ZEL_ASSERT_TEXT(x == nullptr || dl == nullptr || ZelSharedPtrGet(&dl->basicDLyrCfg.sp) != nullptr, "basicDLyrCfg", fn, FILE_);
    ZelVideoEncoderDependencyLayerConfigS0Impl *basic =
        dl == nullptr ? nullptr : ZEL_WRITE(ZelVideoEncoderDependencyLayerConfig, &dl->basicDLyrCfg);
    ZEL_ASSERT_TEXT(basic == nullptr || zel::config::Size(basic->qualityLayerConfigs) > 0, "pQLyrCfg", fn, FILE_);
    ZelVideoEncoderQualityLayerConfigS0Impl *ql =
        basic == nullptr ? nullptr : ZEL_WRITE(ZelVideoEncoderQualityLayerConfig, &basic->qualityLayerConfigs.begin[0]);
    // Zero switches the automatic control off and restores the default frame rate preference; any
    // other value switches it on and prefers a high frame rate.
    const bool automatic = m != 0;
    // The rate is rounded to the nearest kilobit: 1499 becomes 1 and 1500 becomes 2.
    const bool set =
        ql != nullptr && ZelVideoRateControllerSetMaxTargetLayerRate(&ql->rateController, (m + 500) / 1000) != nullptr &&
        ZelVideoRateControllerSetAutomaticMinMaxQpControl(&ql->rateController, automatic) != nullptr &&
        ZelVideoGracefulDegradationConfigSetAutomaticParameterControl(&x->gracefulDegradation, automatic) != nullptr &&
        ZelVideoGracefulDegradationConfigSetFrameRatePreference(
            &x->gracefulDegradation, automatic ? ZelVideoFrameRatePreferenceHigh : ZelVideoFrameRatePreferenceDefault) != nullptr;
    if (!set) {
        // Nothing was handed back, so the lock is released here and the edits vanish with the
        // copy. In the other branch the set call releases it.
        ZelVp9EncoderUnlock(&p->encoder);
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed setting minBitrate of %d on encoder config base layer", int(m));
    } else if (ZelVp9EncoderSetEncoderConfigAndUnlock(&p->encoder, &cfg) != ZEL_VP9_STATUS_Ok) {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed setting minBitrate of %d on encoder config base layer", int(m));
    }
    ZelVp9EncoderConfigDestruct(&cfg);
    return true;
}

} // extern "C"
