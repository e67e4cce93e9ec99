// Decode results of the H.264 SVC decoder plug-in: one NAL unit to the decoder, and what its
// result changes: the current frame and the TL0 frame, the needed temporal level, the layer
// structure from the scalability SEI, the active and target layer counts, the running indices,
// and, once a frame is complete, its display and a wakeup of the dispatcher.
#include <algorithm>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcDecoderPlugInSteps.h"
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"

#define FILE_ "Video/H264/PlugIn/Client/ZelH264SvcDecoderPlugInResults"

// Every log line of this file goes to the plug-in's own category, so a level set for that category
// governs them together.
#define DLOG(level, ...) ZEL_LOG((level), ZelH264SvcDecoderPlugInGetLogCategory(), FILE_, __VA_ARGS__)

namespace {

using Entry = ZelVideoDecoderCacheEntry;
using Plug = ZelH264SvcDecoderPlugIn;

constexpr ZelUint8 kSeiNalType = 6;
constexpr ZelUint32 kLayersPerLevel = ZEL_VIDEODECODER_MAX_LAYERS_PER_LEVEL;
// The one unsuccessful decoder status that ZelH264SvcDecoderDecodeNalUnit_ treats as harmless: it
// returns true for it and asks for nothing.
constexpr ZelH264Status kUnsupportedSei = ZEL_H264_STATUS_UnsupportedSei;
constexpr ZelH264Status kMissingReference = ZEL_H264_STATUS_MissingReferenceFrame;

// The cast holds only while videoDecoder is the first member of the plug-in structure and x is the
// one embedded in a plug-in. The callbacks that receive a bare ZelVideoDecoder depend on it.
Plug *PlugOf(ZelVideoDecoder *x) { return reinterpret_cast<Plug *>(x); }
unsigned SourceOf(const ZelVideoDecoder *x) { return unsigned(x->ssrc); }
char LayerOf(const Entry *e) { return ZelVideoDecoderLayerChar(e->dLevel); }
char LevelOf(const Entry *e) { return ZelVideoDecoderLevelChar(e); }

// What the log lines of one decode name: the packet, the unit's length and effective type.
struct UnitLabel {
    char layer, level;
    unsigned long length;
    unsigned seq;
    const char *reassembled; // "+" for a unit reassembled from FU-A fragments
    unsigned long ts;
    // The low five bits of the unit's first byte, or 0 for an empty unit.
    unsigned type;
};

// ---- Layer structure ---------------------------------------------------------------------

// Frame interval in ns of a rate in frames per second; the larger rate wins.
void KeepFasterRate(ZelInt64 *interval, double rate)
{
    // A rate of zero or less carries no information and must not reach the division.
    if (rate <= 0) return;
    const auto candidate = ZelInt64(1e9 / rate);
    // An interval of 0 means none is kept yet. With 15 and then 30 frames per second, 66666666 is
    // stored first and then replaced by 33333333; in the other order the second rate changes
    // nothing.
    if (*interval <= 0 || candidate < *interval) *interval = candidate;
}

// Merges one layer's size and rate into entry i. Width and height grow independently, so the entry
// must be zeroed before the first merge of a new scalability message, as UpdateLayerInfo does.
void KeepLargerSize(ZelVideoDecoder *x, ZelUint32 i, const ZelH264ScalabilityLayer *layer)
{
    if (i >= ZEL_VIDEODECODER_MAX_SPATIAL_LAYERS) return; // only the first layers keep sizes
    auto &s = x->spatial[i];
    if (ZelH264ScalabilityLayerHasFrameSize(layer)) {
        // Sizes come in macroblocks of 16 samples, so they are uncropped: a 640x360 picture is 40
        // by 23 macroblocks and is kept as 640x368.
        s.width = std::max<ZelUint32>(s.width, ZelUint32(ZelH264ScalabilityLayerGetWidthInMbs(layer)) * 16);
        s.height = std::max<ZelUint32>(s.height, ZelUint32(ZelH264ScalabilityLayerGetHeightInMbs(layer)) * 16);
    }
    if (layer->frm_rate_info_present_flag) KeepFasterRate(&s.frameInterval, ZelH264ScalabilityLayerGetFrameRate(layer));
}

bool NotPresent(const ZelH264LayersNotPresent *lnp, ZelUint16 layerId)
{
    const ZelUint16 n = ZelH264LayersNotPresentGetNumLayers(lnp);
    for (ZelUint16 i = 0; i < n; ++i)
        if (ZelH264LayersNotPresentGetLayerId(lnp, i) == layerId) return true;
    return false;
}

// The S layers of each temporal level and the sizes and rates of those of level 0, from the
// decoder's latest scalability information and layers-not-present messages.
void UpdateLayerInfo(Plug *p)
{
    // Runs with decoderMutex held and takes the decoder's mutex inside it. Code that needs both
    // must lock in this order, or two threads can block each other.
    ZelVideoDecoder *x = &p->videoDecoder;
    ZelH264Decoder *dec = &p->decoder;
    // Another decode of the frame may be reading SEI into the decoder: its mutex guards them.
    ZelMutexLock(&dec->mutex);
    const ZelH264ScalabilityInfo *si = dec->scalabilityInfoReceived ? &dec->scalabilityInfo : nullptr;
    const ZelUint16 n = si != nullptr ? ZelH264ScalabilityInfoGetNumLayers(si) : 0;
    // With no usable layer list both counts become 0. HandleDecodeSuccess reads a numTLevels of 0
    // as "no layer information" and then judges completeness by the active layers alone.
    if (n == 0 || ZelH264ScalabilityInfoGetLayer(si, 0) == nullptr) {
        x->numTLevels = 0;
        x->numSpatialLayers = 0;
        ZelMutexUnlock(&dec->mutex);
        return;
    }
    // The lists are rebuilt from nothing, since a new message may name fewer layers than the last.
    for (auto &level : x->levels) level.count = 0;
    x->numTLevels = 0;
    // A layer's position in this list is its index in x->spatial. Absent layers are included so
    // that the indices don't shift: with (0,0) and (1,0) at level 0 and the second not present,
    // levels[0].count is 1 while numSpatialLayers is 2.
    ZelVideoDecoderLevelLayers tl0{}; // every (d, q) of level 0, present or not
    for (ZelUint16 j = 0; j < n; ++j) {
        const ZelH264ScalabilityLayer *layer = ZelH264ScalabilityInfoGetLayer(si, j);
        ZEL_ASSERT_TEXT(layer != nullptr, "lyrCfg != NULL", "UpdateLayerInfo", FILE_);
        const ZelUint8 t = ZelH264ScalabilityLayerGetTemporalId(layer);
        // t indexes x->levels below, so a value out of range would write past the array.
        ZEL_ASSERT_TEXT(t < ZEL_VIDEODECODER_MAX_TEMPORAL_LEVELS, "tId < ZEL_H264_MAX_TEMPORAL_LYRS", "UpdateLayerInfo",
                        FILE_);
        const ZelUint8 d = ZelH264ScalabilityLayerGetDependencyId(layer);
        const ZelUint8 q = ZelH264ScalabilityLayerGetQualityId(layer);
        if (!NotPresent(&dec->layersNotPresent, ZelH264ScalabilityLayerGetLayerId(layer))) {
            // This is the highest present level plus one, not a count of distinct levels: layers
            // at t=0 and t=2 alone give 3.
            x->numTLevels = std::max<ZelUint32>(x->numTLevels, ZelUint32(t) + 1);
            ZelVideoDecoderLevelLayers &level = x->levels[t];
            // A full level drops the layer altogether, including its size and rate. For t=0 that
            // costs nothing more, because tl0 holds at least as many entries as levels[0] and is
            // full as well.
            if (level.count == kLayersPerLevel) {
                DLOG(ZEL_LOGLEVEL_ERROR,
                     "Ignoring layer info for layer t=%d d=%d q=%d for source %u: would be sLayer %d for tId, only %d sLayers supported per tId.",
                     int(t), int(d), int(q), SourceOf(x), int(kLayersPerLevel), int(kLayersPerLevel));
                continue;
            }
            level.pairs[level.count][0] = d;
            level.pairs[level.count][1] = q;
            ++level.count;
        }
        // A layer above level 0 gets no entry of its own in spatial; it can only enlarge the size
        // or rate of the level 0 layer with the same (d, q). That layer must therefore come
        // earlier in the message. For example, (0,0) at 15 frames per second for t=0 and 30 for
        // t=1 ends with the interval of 30.
        if (t != 0) {
            ZelUint32 i = 0;
            while (i < tl0.count && !(tl0.pairs[i][0] == d && tl0.pairs[i][1] == q)) ++i;
            if (i == tl0.count)
                DLOG(ZEL_LOGLEVEL_INFO, "No TL0 SLyr found for tId=%d, dId=%d, qId=%d for source %u", int(t), int(d), int(q),
                     SourceOf(x));
            else
                KeepLargerSize(x, i, layer);
            continue;
        }
        if (tl0.count == kLayersPerLevel) {
            DLOG(ZEL_LOGLEVEL_ERROR,
                 "Ignoring layer info for layer t=%d d=%d q=%d for source %u: would be sLayer %d for tl0 full layer, only %d sLayers supported.",
                 int(t), int(d), int(q), SourceOf(x), int(kLayersPerLevel), int(kLayersPerLevel));
            continue;
        }
        const ZelUint32 index = tl0.count;
        tl0.pairs[index][0] = d;
        tl0.pairs[index][1] = q;
        x->numSpatialLayers = ++tl0.count;
        // Cleared first, because KeepLargerSize keeps the maximum and a larger size from an
        // earlier message would otherwise survive.
        if (index < ZEL_VIDEODECODER_MAX_SPATIAL_LAYERS) x->spatial[index] = {0, 0, 0};
        KeepLargerSize(x, index, layer);
    }
    ZelMutexUnlock(&dec->mutex);
    DLOG(ZEL_LOGLEVEL_DEBUG,
         "Layer info updated from SSEI for source %u: %lu temporal layers, %lu active S layers for TL0, %lu total S layers for TL0.",
         SourceOf(x), (unsigned long)x->numTLevels, (unsigned long)x->levels[0].count, (unsigned long)x->numSpatialLayers);
}

// ---- Results -----------------------------------------------------------------------------

bool HandleDecodeFailure(Plug *p, const Entry *e, const UnitLabel &u, ZelH264Status status)
{
    ZelVideoDecoder *x = &p->videoDecoder;
    // A missing reference above level 0 is logged as information: a later frame of a lower level
    // can mend it without an intra picture.
    const ZelUint level = status == kMissingReference && e->tLevel != 0 ? ZEL_LOGLEVEL_INFO : ZEL_LOGLEVEL_ERROR;
    DLOG(level, "Decode %c%c source %u length %lu RTP seq %u%s ts %lu type %u failed: %s (Err #%d).", u.layer, u.level,
         SourceOf(x), u.length, u.seq, u.reassembled, u.ts, u.type, ZelH264GetErrorString(status), int(status));
    if (!e->intra && e->tLevel != 0) {
        // Levels above the failed one wait for a frame of a lower level.
        DLOG(ZEL_LOGLEVEL_INFO, "Marking source %u as needing a temporal level %d frame.", SourceOf(x), int(e->tLevel) - 1);
        // A failure at level 2 leaves 1 here. The test for a level other than 0 also keeps the
        // subtraction from wrapping.
        x->neededTLevel = ZelUint32(e->tLevel - 1);
        return false;
    }
    DLOG(ZEL_LOGLEVEL_INFO, "Requesting Intra and marking source %u as needing an I.", SourceOf(x));
    // A failed level 0 or intra frame has no lower level to recover from, so the source is marked
    // and the sender is asked for an intra picture.
    x->neededTLevel = ZEL_VIDEODECODER_NEED_INTRA;
    ZelVideoDecoderSendFir(x);
    return false;
}

// Writes two events of the same kind, the layer count first and the mode second. Nothing in them
// tells which is which, so their order is part of the recording's format.
void WriteLayerEvent(ZelVideoDecoder *x, ZelUint8 layers, ZelUint8 mode)
{
    if (x->recordingWriter == nullptr) return;
    for (ZelUint8 v : {layers, mode}) {
        ZelVideoDecoderEvent ev{};
        ev.kind = ZEL_VIDEODECODEREVENT_Value8;
        ev.value8 = v;
        ZelVideoDecoderWriteEvent(x, &ev);
    }
}

// Applies a successful decode to the shared state; o is the number of layers the decoder reports
// complete. It runs with decoderMutex held again, but other decodes may have finished while it was
// released, hence the race checks. The order matters: the layer structure comes first, then the
// frame counts, then the active and target layers, and last the completeness test that uses them
// all.
bool HandleDecodeSuccess(Plug *p, const ZelDataBuffer *unit, const Entry *e, bool late, const UnitLabel &u, ZelUint32 o)
{
    ZelVideoDecoder *x = &p->videoDecoder;
    const ZelVideoDecoderTimingConfig *timing = &p->config->timing;
    DLOG(ZEL_LOGLEVEL_INFO, "Decode %c%c source %u length %lu RTP seq %u%s timestamp %lu type %u succeeded: %d layers complete.",
         u.layer, u.level, SourceOf(x), u.length, u.seq, u.reassembled, u.ts, u.type, int(o));
    // The 16-bit difference is read as signed, so the number moves forward across the wrap: from
    // 65535 to 2 the difference is -3 and the newer number is taken; from 2 back to 65535 it is 3
    // and the old one stays.
    if (!x->lastDecodedValid || ZelInt16(ZelUint16(x->lastDecodedSeq - e->sequenceNumber)) < 0) {
        x->lastDecodedSeq = e->sequenceNumber;
        x->lastDecodedValid = 1;
    }
    // Must precede the two lookups below, which read the tables this call rebuilds.
    if (u.type == kSeiNalType && !p->isAvc) UpdateLayerInfo(p);
    // Units that carry no slice data, such as SEI or parameter sets, must not change the layer
    // counts or complete a frame.
    const bool vcl = ZelH264RtpPacketGetType(unit) == ZEL_H264PACKETTYPE_SingleVclNalUnit;
    // Below, -1 in y or z stands for a layer or level that the layer information doesn't name.
    const ZelInt32 y = ZelVideoDecoderGetLayerIndex(x, e->tLevel, e->dLevel, e->qLevel);
    const ZelInt32 z = ZelVideoDecoderGetNumLayers(x, e->tLevel);
    if (!late) {
        // Another decode of the same frame may have finished first with more layers. If 2 are
        // already rendered and this one reports 1, storing it would take the frame backwards.
        if (x->currentFrame.timestamp == e->rtpTimestamp && x->currentFrame.layersRendered > o) {
            DLOG(ZEL_LOGLEVEL_INFO,
                 "Skipping state update following decoding for %c%c source %u length %lu RTP seq %u%s timestamp %lu type %u, due to race: frame completed %d layers, %d layers completed when this decode finished.",
                 u.layer, u.level, SourceOf(x), u.length, u.seq, u.reassembled, u.ts, u.type,
                 int(x->currentFrame.layersRendered), int(o));
            return true;
        }
        // Tells the next frame's first unit that there is something to display before it takes
        // over the current frame.
        x->frameHasDecodedLayer = 1;
        if (vcl) x->currentFrame.layersCompleted = x->currentFrame.layersRendered = o;
        x->neededTLevel = ZEL_VIDEODECODER_NEED_NOTHING;
    } else if (x->tl0Frame.timestamp == e->rtpTimestamp && x->tl0Frame.layersCompleted > o) {
        DLOG(ZEL_LOGLEVEL_INFO,
             "Skipping state update following decoding for late %c%c source %u length %lu RTP seq %u%s timestamp %lu type %u, due to race: TL0 frame completed %d layers, %d layers completed when this decode finished.",
             u.layer, u.level, SourceOf(x), u.length, u.seq, u.reassembled, u.ts, u.type, int(x->tl0Frame.layersCompleted),
             int(o));
        return true;
    }
    // With multiple concealment, a late frame older than the latest TL0 frame must not overwrite
    // that frame's indices and layer count. ZelH264SvcDecoderDecodeNalUnit_ applies the same test
    // before the decode.
    if (e->tLevel == 0 && !(timing->multipleConcealment && late && ZelTimestampLess(e->rtpTimestamp, x->tl0Frame.timestamp))) {
        // The running indices of the first S layers, read by the TL0 check.
        if (y >= 0 && y < ZEL_VIDEODECODER_MAX_SPATIAL_LAYERS) {
            auto &info = x->tl0Info[y];
            // A unit without an index clears the stored one only if the TL0 frame has moved on or
            // if y is the next layer to complete. With one layer complete, a unit of y=1 clears
            // its entry and a unit of y=0 leaves it. The count must still be the one from before
            // this decode, so it is updated afterwards.
            if (e->tl0PicIdxValid) {
                info.idrPicId = e->idrPicId;
                info.tl0PicIdx = e->tl0PicIdx;
                info.valid = 1;
            } else if (x->tl0Frame.timestamp != e->rtpTimestamp || ZelInt32(x->tl0Frame.layersCompleted) == y) {
                info.valid = 0;
            }
        }
        if (vcl) x->tl0Frame.layersCompleted = o;
    }
    bool changed = false;
    // An intra frame sets the active count to what it decoded, up or down. This has to happen
    // before the completeness test, which for AVC compares o with that count.
    if (vcl && o != 0 && e->intra && ZelInt32(o) != x->layersActive) {
        DLOG(ZEL_LOGLEVEL_DEBUG, "I frame of source %u has decoded %d layers; setting %d layers active (was %d).", SourceOf(x),
             int(o), int(o), int(x->layersActive));
        x->layersActive = ZelInt8(o);
        changed = true;
    }
    if (z != -1 && !late && e->tLevel == 0) {
        // A non-intra TL0 frame can only lower the active count: with 3 active and z of 2 it
        // becomes 2.
        if (!e->intra && z < x->layersActive) {
            DLOG(ZEL_LOGLEVEL_DEBUG, "TL0 frame of source %u has %d layers; setting %d layers active (was %d).", SourceOf(x),
                 int(z), int(z), int(x->layersActive));
            x->layersActive = ZelInt8(z);
            changed = true;
        }
        // The target falls with any TL0 frame that has fewer layers but rises only with an intra
        // frame: with a target of 2 and z of 3, a non-intra frame leaves it at 2 and an intra
        // frame makes it 3.
        if (z < x->layersExpected || (e->intra && z != x->layersExpected)) {
            DLOG(ZEL_LOGLEVEL_DEBUG, "TL0 frame of source %u has %d layers; setting %d layers as target (was %d).", SourceOf(x),
                 int(z), int(z), int(x->layersExpected));
            x->layersExpected = ZelInt8(z);
            changed = true;
        }
        // Layers are only raised by an intra frame.
        if (!e->intra && x->layersActive < x->layersExpected) {
            DLOG(ZEL_LOGLEVEL_DEBUG, "TL0 frame of source %u has %d layers target, %d active: requesting Intra.", SourceOf(x),
                 int(x->layersExpected), int(x->layersActive));
            ZelVideoDecoderSendFir(x);
        }
    }
    if (changed && x->layersExpected != 0) {
        // Mode 1 means that the active layers already match the target, 2 that they differ. The
        // events are written before the decoder is told, so they are recorded even if that call
        // fails.
        const ZelUint32 mode = x->layersActive == x->layersExpected ? 1 : 2;
        WriteLayerEvent(x, ZelUint8(x->layersExpected), ZelUint8(mode));
        const ZelH264Status s = ZelH264DecoderSetNumSLyrsToDecode(&p->decoder, ZelUint32(x->layersExpected), mode);
        if (s != ZEL_H264_STATUS_Success)
            DLOG(ZEL_LOGLEVEL_ERROR, "Set num dependency layers = (%u, mode %d) (%d active layers) for frame ts %lu failed: %s (Err #%d).",
                 unsigned(x->layersExpected), int(mode), int(x->layersActive), (unsigned long)x->currentFrame.timestamp,
                 ZelH264GetErrorString(s), int(s));
        else
            DLOG(ZEL_LOGLEVEL_DEBUG, "Set num dependency layers = (%u, mode %d) (%d active layers) for frame ts %lu.",
                 unsigned(x->layersExpected), int(mode), int(x->layersActive), (unsigned long)x->currentFrame.timestamp);
    }
    // A late frame is decoded for later frames to refer to and isn't displayed from here.
    if (late || !vcl || (y == -1 && x->numTLevels != 0)) return true;
    // Without layer information (AVC) the layer count of a level is unknown: a frame, intra or
    // not, is complete once it decoded the active layers (an intra frame has just set them).
    bool complete;
    // Zero is tested first because the active count can be 0 too, and the comparison would then
    // call an empty frame complete. With z of 3 and 2 active layers, a non-intra frame is complete
    // at 2 and an intra frame at 3.
    if (o == 0)
        complete = false;
    else if (x->numTLevels == 0)
        complete = ZelInt32(o) == x->layersActive;
    else if (e->intra)
        complete = ZelInt32(o) == z;
    else
        complete = ZelInt32(o) == std::min<ZelInt32>(z, x->layersActive);
    if (!complete) return true;
    ZelH264SvcDecoderDisplayOrResetCurrentFrame_(p);
    // The wakeup hands over ZelH264SvcDecoderWakeupAction_, which goes through the cached packets
    // again now that this frame is done.
    ZelVideoDecoderWakeupDispatcher(x, ZelH264SvcDecoderWakeupAction_, ZelH264SvcDecoderPlugInGetLogCategory());
    return true;
}

// ---- Display -----------------------------------------------------------------------------

ZelInt32 GetCodecFrame(ZelVideoDecoder *x, ZelUint32 layer, ZelVideoFrame *frame, ZelDecodedImageInfo *info, ZelBool *more)
{
    return ZelH264DecoderGetVideoFrame(&PlugOf(x)->decoder, layer, frame, info, more);
}

const char *CodecStatusText(ZelInt32 status) { return ZelH264GetErrorString(ZelH264Status(status)); }

// The cropped size of every active layer with its crop sums (0 for a layer without them), and
// the top layer's sample aspect ratio.
void CodecLayerSizes(ZelVideoDecoder *x, ZelUint32 *widths, ZelUint32 *heights, ZelUint32 *widthMargins,
                     ZelUint32 *heightMargins, ZelUint32 *pixelWidth, ZelUint32 *pixelHeight)
{
    ZelH264Decoder *dec = &PlugOf(x)->decoder;
    // Bounded by the output arrays as well as by the active count.
    for (ZelInt32 i = 0; i < x->layersActive && i < ZEL_VIDEODECODER_MAX_SPATIAL_LAYERS; ++i) {
        ZelUint16 left = 0, right = 0, top = 0, bottom = 0;
        // A skipped layer's four entries stay as the caller set them, so the arrays must come in
        // zeroed.
        if (ZelH264DecoderGetSLyrCropOffsets(dec, ZelUint32(i), &left, &right, &top, &bottom) != ZEL_H264_STATUS_Success)
            continue;
        const ZelUint32 w = ZelH264DecoderGetSLyrWidth(dec, ZelUint32(i)), h = ZelH264DecoderGetSLyrHeight(dec, ZelUint32(i));
        // Crops as large as the picture give 0 instead of wrapping the unsigned subtraction. A
        // height of 368 with a bottom crop of 8 gives 360 and a margin of 8.
        widths[i] = w > ZelUint32(left + right) ? w - left - right : 0;
        heights[i] = h > ZelUint32(top + bottom) ? h - top - bottom : 0;
        widthMargins[i] = ZelUint32(left + right);
        heightMargins[i] = ZelUint32(top + bottom);
    }
    ZelUint16 sarWidth = 0, sarHeight = 0;
    const ZelUint32 top = x->layersActive > 0 ? ZelUint32(x->layersActive - 1) : 0;
    // Both parts are replaced together if either is 0, so the caller gets a ratio it can divide
    // by.
    if (ZelH264DecoderVuiGetSampleAspectRatio(dec, top, &sarWidth, &sarHeight) != ZEL_H264_STATUS_Success || sarWidth == 0 ||
        sarHeight == 0) {
        DLOG(ZEL_LOGLEVEL_DEBUG, "Unable to find pixel aspect ratio in VUI, setting to 1x1");
        sarWidth = sarHeight = 1;
    }
    *pixelWidth = sarWidth;
    *pixelHeight = sarHeight;
}

// The entries are positional and are called back by the shared display code with the bare
// ZelVideoDecoder, from which PlugOf recovers the plug-in.
const ZelVideoDecoderCodecOutput kOutput = {ZelH264SvcDecoderResetCodecFrame_, GetCodecFrame, CodecStatusText,
                                            CodecLayerSizes};

} // namespace

extern "C" {

// Runs as a task of its own and takes decoderMutex itself, so it must not be called with that
// mutex held.
void ZelH264SvcDecoderWakeupAction_(void *arg)
{
    auto *x = static_cast<ZelVideoDecoder *>(arg);
    ZelMutexLock(&x->decoderMutex);
    if (x->lastDecodedValid) ZelH264SvcDecoderProcessCachedPackets_(PlugOf(x), nullptr, 0, false);
    // Whether this was the last task is settled under the mutex and kept in a local, so that the
    // post can follow after the unlock.
    const bool last = ZelVideoDecoderEndTask(x);
    ZelMutexUnlock(&x->decoderMutex);
    ZelVideoDecoderPostIfLast(x, last);
}

void ZelH264SvcDecoderResetCodecFrame_(ZelVideoDecoder *x) { ZelH264DecoderResetCurrentFrame(&PlugOf(x)->decoder); }

// Reached in two ways: when a frame completes, and when a unit of a new frame arrives while the
// current one still has decoded layers.
void ZelH264SvcDecoderDisplayOrResetCurrentFrame_(ZelH264SvcDecoderPlugIn *p)
{
    ZelVideoDecoderDisplayOrResetCurrentFrame(&p->videoDecoder, &kOutput, &p->config->timing,
                                              ZelH264SvcDecoderPlugInGetLogCategory());
}

// The caller holds decoderMutex, which is released during the decode and held again on return, so
// state read before the call may be stale after it. Returns false only for a failed decode, with
// neededTLevel then saying which frame to wait for.
ZelBool ZelH264SvcDecoderDecodeNalUnit_(ZelH264SvcDecoderPlugIn *p, const ZelDataBuffer *unit,
                                        const ZelVideoDecoderCacheEntry *e, ZelBool isLateTl0)
{
    ZelVideoDecoder *x = &p->videoDecoder;
    const bool late = isLateTl0 != 0;
    const ZelVideoDecoderTimingConfig *timing = &p->config->timing;
    ZEL_ASSERT_TEXT(!(late && e->tLevel != 0), "!(isLateTl0 && entry->tLevel != 0)", "DecodeNalUnit", FILE_);
    // Must run before the current frame's fields are overwritten below, since the old frame is
    // displayed from them.
    if (x->lastDecodedValid && !late && x->frameHasDecodedLayer && x->currentFrame.timestamp != e->rtpTimestamp)
        ZelH264SvcDecoderDisplayOrResetCurrentFrame_(p); // a new frame starts
    if (!late) {
        // The counts restart only for a new timestamp. Further units of the same frame keep them,
        // which the race check after the decode relies on.
        if (e->rtpTimestamp != x->currentFrame.timestamp) x->currentFrame.layersCompleted = x->currentFrame.layersRendered = 0;
        x->currentFrame.timestamp = e->rtpTimestamp;
        x->currentFrame.intra = e->intra;
        x->currentFrame.tLevel = e->tLevel;
    }
    if (e->tLevel == 0 && !(timing->multipleConcealment && late && ZelTimestampLess(e->rtpTimestamp, x->tl0Frame.timestamp))) {
        if (x->tl0Frame.timestamp != e->rtpTimestamp) x->tl0Frame.layersCompleted = 0;
        x->tl0Frame.timestamp = e->rtpTimestamp;
    }
    // A PACSI unit moves the frame state above but is neither recorded nor given to the decoder.
    if (ZelH264RtpPacketGetType(unit) == ZEL_H264PACKETTYPE_Pacsi) return true;
    const UnitLabel u = {LayerOf(e),
                         LevelOf(e),
                         (unsigned long)unit->length,
                         unsigned(e->sequenceNumber),
                         e->codecValue == ZEL_H264PACKETTYPE_FuA ? "+" : "",
                         (unsigned long)e->rtpTimestamp,
                         unit->length != 0 ? unsigned(unit->data[0] & 0x1f) : 0u};
    // Recorded before the decode, so units that then fail are in the recording too.
    if (x->recordingWriter != nullptr) {
        ZelVideoDecoderEvent ev{};
        ev.kind = ZEL_VIDEODECODEREVENT_CodedUnit;
        ev.unit = unit;
        ev.intra = e->intra;
        ev.spatialLayer = e->dLevel;
        ev.temporalLevel = e->tLevel;
        ev.sequenceNumber = e->sequenceNumber;
        ev.timestamp = e->rtpTimestamp;
        ZelVideoDecoderWriteEvent(x, &ev);
    }
    ZelUint32 layers = 0;
    // Other tasks can enter while the decoder works, and may change the frame state or finish a
    // decode of the same frame first. The entry and the unit are read again afterwards, so they
    // must stay valid throughout.
    ZelMutexUnlock(&x->decoderMutex);
    const ZelH264Status status = ZelH264DecoderDecode(&p->decoder, unit, e->tLevel == 0, e->rtpTimestamp, &layers);
    ZelMutexLock(&x->decoderMutex);
    if (status == ZEL_H264_STATUS_Success) return HandleDecodeSuccess(p, unit, e, late, u, layers);
    // Returns as if decoded but leaves all state alone: the last decoded number doesn't advance
    // and a needed temporal level stays needed.
    if (status == kUnsupportedSei) {
        DLOG(ZEL_LOGLEVEL_INFO, "Decode %c%c source %u length %lu RTP seq %u%s ts %lu type %u failed: %s (Err #%d).  (Ignored.)",
             u.layer, u.level, SourceOf(x), u.length, u.seq, u.reassembled, u.ts, u.type, ZelH264GetErrorString(status),
             int(status));
        return true;
    }
    return HandleDecodeFailure(p, e, u, status);
}

} // extern "C"
