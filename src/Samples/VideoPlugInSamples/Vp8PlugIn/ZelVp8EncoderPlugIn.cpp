/*
 * Encodes pictures to VP8 with libvpx in three temporal layers and hands the result on as RTP
 * payloads. ZelVp8EncoderPlugInSendFrame queues a picture; the thread in RunEncoder takes it off,
 * drops it when it has aged or the frame budget says so, and otherwise gives it to EncodeSample,
 * which picks the codec flags from a four-frame pattern. ProcessEncodedBuffer fetches the coded
 * data and ZelVp8EncoderPlugInSendCodedFrame_ cuts it into packets. The base's mutex guards
 * configuration, codec, pattern position and budget, since rate and thread-count changes may
 * arrive on other threads. The thread starts last in construction and is joined before the codec
 * goes.
 */
#include "Samples/VideoPlugInSamples/Vp8PlugIn/ZelVp8EncoderPlugIn.h"

#include <cstring>

#include "Crypto/ZelRandomSource.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Utils/ZelUtils.h"
#include "Video/CodecCommon/ZelRateControl.h"
#include "Video/Vp8/Payload/ZelVp8Rtp.h"

#define FILE_ "Samples/VideoPlugInSamples/Vp8PlugIn/ZelVp8EncoderPlugIn"

namespace {

constexpr ZelInt64 kSecond = 1000000000;
// The mandatory octet, the extension octet, TL0PICIDX, and the octet shared by TID, Y and KEYIDX.
// The payload room per packet is computed from this, so setting a further descriptor field, such
// as a picture ID, means raising it.
constexpr ZelUint32 kDescriptorBytes = 4;

// The categories hold -1 until RegisterCategories has run. The decoder's two are registered here
// as well and reach other code through the getters at the end.
ZelInt gEncoderCategory = -1;
ZelInt gDecoderCategory = -1;
ZelInt gNackCategory = -1;

#define LOG_(level, ...) ZEL_LOG((level), gEncoderCategory, FILE_, __VA_ARGS__)

ZelBool RegisterCategories()
{
    ZelLogRegisterCategoryInto(&gEncoderCategory, "ZelVp8EncoderPlugIn", "Plug-in for encoding VP8 video");
    ZelLogRegisterCategoryInto(&gDecoderCategory, "ZelVp8DecoderPlugIn", "Plug-in for decoding VP8 video");
    ZelLogRegisterCategoryInto(&gNackCategory, "ZelVp8DecoderPlugInNack", "NACK messages send by the plug-in for decoding VP8 video");
    return true;
}

// The modules used here stand before the plug-in's own row. The last row has no undo function, so
// the categories stay registered after uninitialization.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelVp8PayloadInitialize, ZelVp8PayloadUninitialize},
    {ZelVideoPlugInInitialize, ZelVideoPlugInUninitialize},
    {RegisterCategories, nullptr},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();
ZelInt gInitCount = 0;

// The four-frame pattern: temporal layer, libvpx reference and update flags, layer-sync bit.
struct PatternRow {
    ZelUint32 tid;
    vpx_enc_frame_flags_t flags;
    bool y;
};
// Position 0 predicts from and updates LAST. Positions 1 and 2 predict from LAST alone, which is a
// layer-0 picture, hence their sync bit; position 2 stores itself in GOLDEN. Position 3 predicts
// from GOLDEN, a layer-1 picture, so it is no sync point. No row lets a layer-2 picture be used as
// a reference: those update only ALTREF, which every row excludes from prediction. Dropping layer
// 2, or layers 1 and 2, therefore leaves the rest decodable.
constexpr PatternRow kPattern[4] = {
    {0, VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF, false},
    {2, VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_GF, true},
    {1, VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_ARF, true},
    {2, VP8_EFLAG_NO_REF_LAST | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_GF, false},
};
// Row 0's update flags plus the forced key frame. Reference flags are not needed, because a key
// frame predicts from no other picture.
constexpr vpx_enc_frame_flags_t kKeyFrameFlags = VPX_EFLAG_FORCE_KF | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF;

// Valid only while basePlugIn sits at offset zero of the plug-in, because
// ZelVp8EncoderPlugInConstruct hands out the address of that member as the object.
ZelVp8EncoderPlugIn *Of(ZelVideoEncoderObject *x) { return reinterpret_cast<ZelVp8EncoderPlugIn *>(x); }

const char *ErrorDetail(vpx_codec_ctx_t *codec, vpx_codec_err_t err)
{
    // libvpx gives null when it has no detail for the last error; the general text for the code
    // then stands in, so the %s in the log lines gets a string.
    const char *detail = vpx_codec_error_detail(codec);
    return detail != nullptr ? detail : vpx_codec_err_to_string(err);
}

void Seconds(ZelInt64 t, long long *s, long *ns)
{
    *s = t / kSecond;
    *ns = long(t % kSecond);
}

// libvpx wants cumulative rates: each entry covers its layer and all those below. For 100 kbps the
// entries are 60, 80 and 100, so layer 0 gets 60 and layers 1 and 2 add 20 each. The top entry has
// to equal the total target.
void SetLayerRates(vpx_codec_enc_cfg_t *c, ZelUint32 kbps)
{
    c->rc_target_bitrate = kbps;
    c->ts_target_bitrate[0] = ZelUint32(kbps * 0.6);
    c->ts_target_bitrate[1] = ZelUint32(kbps * 0.8);
    c->ts_target_bitrate[2] = kbps;
}

// Fills the configuration for one-pass, constant-bit-rate, real-time coding. The size is a
// starting value: the first picture with other dimensions goes through SetFrameDimensions.
bool SetConfiguration(vpx_codec_enc_cfg_t *c)
{
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), c, 0) != VPX_CODEC_OK) return false;
    c->g_w = 1920;
    c->g_h = 1080;
    c->g_timebase.num = 1;
    c->g_timebase.den = 90000;
    c->g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    c->g_pass = VPX_RC_ONE_PASS;
    // Without look-ahead the codec holds no pictures back, so ProcessEncodedBuffer can fetch a
    // picture's data right after the call that encoded it, while the layer and sync bit at hand
    // still belong to it.
    c->g_lag_in_frames = 0;
    // Zero turns off libvpx's buffer-based dropping; the budget check in RunEncoder sheds pictures
    // before they reach the codec.
    c->rc_dropframe_thresh = 0;
    c->rc_end_usage = VPX_CBR;
    c->rc_min_quantizer = 10;
    c->rc_max_quantizer = 45;
    // No key frames at automatic intervals; the plug-in asks for them with kKeyFrameFlags when
    // requestedFrameType says intra.
    c->kf_mode = VPX_KF_DISABLED;
    c->ts_number_layers = 3;
    SetLayerRates(c, 100);
    // Each value divides the full frame rate down to the cumulative rate of a layer: at 30 fps,
    // layer 0 runs at 7.5, layers 0 and 1 together at 15, and all three at 30.
    c->ts_rate_decimator[0] = 4;
    c->ts_rate_decimator[1] = 2;
    c->ts_rate_decimator[2] = 1;
    c->ts_periodicity = 4;
    // Has to match the tid column of kPattern position by position, or the rate control would book
    // pictures to the wrong layer.
    static constexpr ZelUint32 kLayerIds[4] = {0, 2, 1, 2};
    std::memcpy(c->ts_layer_id, kLayerIds, sizeof kLayerIds);
    return true;
}

// codecMade records the outcome, so that DestroyCodec may be called at any time and EncodeSample
// can tell that there is no codec to use.
bool InitCodec(ZelVp8EncoderPlugIn *p)
{
    p->codecMade = vpx_codec_enc_init(&p->codec, vpx_codec_vp8_cx(), &p->config, 0) == VPX_CODEC_OK;
    return p->codecMade != 0;
}

void DestroyCodec(ZelVp8EncoderPlugIn *p)
{
    if (p->codecMade) vpx_codec_destroy(&p->codec);
    p->codecMade = 0;
}

// Re-creates the codec with the configuration as it stands; on failure the codec is made again
// with the configuration that restore() puts back.
template <class Restore> bool RecreateCodec(ZelVp8EncoderPlugIn *p, const char *error, Restore restore)
{
    DestroyCodec(p);
    if (InitCodec(p)) return true;
    LOG_(ZEL_LOGLEVEL_ERROR, error, vpx_codec_err_to_string(p->codec.err));
    // The old values go back before the second attempt, so that config describes the codec that is
    // then made. Should that attempt fail too, codecMade stays 0 and EncodeSample returns before
    // encoding.
    restore();
    InitCodec(p);
    return false;
}

void FreePreFilter(ZelVp8EncoderPlugIn *p)
{
    // Both frames exist or neither does; the flag covers the pair, which also makes a second call
    // harmless.
    if (!p->preFilterPresent) return;
    ZelVideoFrameDestruct(&p->preFilterA);
    ZelVideoFrameDestruct(&p->preFilterB);
    p->preFilterPresent = 0;
}

// The working frames for pictures of w x h, whole macroblocks; without them the plug-in codes the
// input as it comes.
void BuildPreFilter(ZelVp8EncoderPlugIn *p, ZelUint32 w, ZelUint32 h)
{
    FreePreFilter(p);
    // New frames hold no earlier picture to filter against, so the filter's next call is told that
    // it is the first.
    p->preFilterFirst = 1;
    ZelAllocator *allocator = p->basePlugIn.allocator;
    // Rounds up to a multiple of 16: a height of 1080 becomes 1095 / 16 * 16 = 1088, while a width
    // of 1920 stays as it is.
    const ZelUint32 fw = (w + 15) / 16 * 16, fh = (h + 15) / 16 * 16;
    ZelMediaFormat format;
    ZelMediaFormatConstructFromString(&format, "I420");
    if (ZelVideoFrameConstructWithFormat(&p->preFilterA, &format, fw, fh, nullptr, 0, nullptr, allocator) == nullptr)
        return;
    if (ZelVideoFrameConstructWithFormat(&p->preFilterB, &format, fw, fh, nullptr, 0, nullptr, allocator) == nullptr) {
        // With A made and B failed, A is undone here, because preFilterPresent is still 0 and
        // FreePreFilter would pass over it.
        ZelVideoFrameDestruct(&p->preFilterA);
        return;
    }
    p->preFilterPresent = 1;
}

// Starts the budget afresh from the current window and layer-0 rate. EncodeSample does this at
// each requested key frame, so the bytes booked before it no longer count.
void ResetDropControl(ZelVp8EncoderPlugIn *p)
{
    ZelVideoEncoderPlugInFrameBudgetConstruct(&p->dropControl, p->dropWindow, 45, 30, 3);
    ZelVideoEncoderPlugInFrameBudgetSetLayerBitRate(&p->dropControl, 0, p->config.ts_target_bitrate[0]);
}

// Moves the codec, the pre-filter and the base's state to a new picture size; the caller holds the
// mutex. On failure config keeps the old size, so the next picture of the new size differs from it
// again and brings another attempt.
bool SetFrameDimensions(ZelVp8EncoderPlugIn *p, ZelUint32 w, ZelUint32 h)
{
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    const ZelUint32 oldW = p->config.g_w, oldH = p->config.g_h;
    ZelVideoEncoderPlugInFlushQueue_(b);
    p->config.g_w = w;
    p->config.g_h = h;
    auto restore = [&] {
        p->config.g_w = oldW;
        p->config.g_h = oldH;
    };
    bool ok;
    if (w > oldW || h > oldH) {
        // libvpx cannot grow a codec's frame buffers: a larger picture needs a new codec.
        ok = RecreateCodec(p, "Error reinitializing encoder with different input resolution: %s", restore);
    } else {
        // A picture that grows in neither direction fits the buffers the codec already has, so a
        // configuration change is enough.
        const vpx_codec_err_t err = vpx_codec_enc_config_set(&p->codec, &p->config);
        ok = err == VPX_CODEC_OK;
        if (!ok) {
            LOG_(ZEL_LOGLEVEL_ERROR, "Error setting encoder configuration: %s (Err #%d)", ErrorDetail(&p->codec, err),
                 int(err));
            restore();
        }
    }
    ZelVector_ZelDataBufferClear(&b->pendingSlices);
    b->pendingSliceSize = 0;
    if (!ok) {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to automagically change resolution to %u x %u", unsigned(w), unsigned(h));
        return false;
    }
    // libvpx codes the first frame of a new size as a key frame whether the codec was kept or made
    // again: asked for, it comes at the pattern's start in layer 0, where every receiver takes it.
    b->requestedFrameType = ZEL_VIDEOCODECFRAMETYPE_Intra;
    if (p->preFilterMade) BuildPreFilter(p, w, h);
    // The base's size and flags change only once the codec has accepted the size. newResolution
    // stays set until the first packet of the new size has been handed to the host.
    b->switches[0] = 1;
    b->newResolution = 1;
    b->width = w;
    b->height = h;
    ZelRateTrackerReset(&b->frameRateTracker);
    // Zero makes TrackFrameRate take the next nonzero rate at once instead of waiting for a full
    // tracker window.
    b->lastFrameRateUpdate = 0;
    LOG_(ZEL_LOGLEVEL_INFO, "Automagically changed resolution from %u x %u to %u x %u", unsigned(oldW), unsigned(oldH),
         unsigned(w), unsigned(h));
    return true;
}

// Adds the RTP clock ticks since the previous picture to accumulatedIncrement. INT64_MAX in
// previousSampleTime stands for no previous picture. That case, and a time that fails to advance,
// gives a step of 1, so the RTP timestamp still moves on from picture to picture.
void StepTimestamp(ZelVp8EncoderPlugIn *p, ZelInt64 elapsed)
{
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    const ZelInt64 prev = b->previousSampleTime;
    ZelUint32 step = 1;
    long long ps = 0, cs = 0;
    long pns = 0, cns = 0;
    Seconds(prev == INT64_MAX ? 0 : prev, &ps, &pns);
    Seconds(elapsed, &cs, &cns);
    if (prev != INT64_MAX && prev < elapsed) {
        // Rounds to the nearest tick by adding half a second's worth before dividing. At a clock
        // rate of 90000, a gap of 33333333 ns gives 3000 ticks.
        const ZelInt64 ticks = ((elapsed - prev) * ZelInt64(b->clockRate) + kSecond / 2) / kSecond;
        step = ticks < 1 ? 1 : ZelUint32(ticks);
    } else if (prev != INT64_MAX) {
        LOG_(ZEL_LOGLEVEL_WARNING,
             "Current sample time %lld.%09ld sec relative <= previous sample time %lld.%09ld sec relative", cs, cns, ps,
             pns);
    }
    // Added to rather than set: when a picture yields no packet, its step stays here and goes out
    // with the next picture that does.
    b->accumulatedIncrement += step;
    LOG_(ZEL_LOGLEVEL_DEBUG,
         "Encoding sample: previous sample time %lld.%09ld sec relative, current sample time %lld.%09ld sec relative, rtp "
         "timestamp delta %lu (%lu)",
         ps, pns, cs, cns, (unsigned long)step, (unsigned long)b->accumulatedIncrement);
    b->previousSampleTime = elapsed;
}

// Measures the rate of pictures reaching the encoder and derives the timing values from it. The
// first nonzero rate is taken at once, later ones at most once per tracker window.
void TrackFrameRate(ZelVp8EncoderPlugIn *p, ZelTime now)
{
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    ZelRateTrackerUpdate(&b->frameRateTracker, 1, now);
    ZelUint rate = 0;
    if (b->lastFrameRateUpdate == 0) rate = ZelRateTrackerGetRate(&b->frameRateTracker);
    else if (now - b->lastFrameRateUpdate >= ZelRateTrackerGetWindow(&b->frameRateTracker))
        rate = ZelRateTrackerGetRateWithTime(&b->frameRateTracker, now);
    // Zero means no new measurement: the former values stay, and the divisions below never see a
    // zero rate.
    if (rate == 0) return;
    p->frameRate = ZelUint32(rate);
    // The duration is in 1/90000 second and the drop window is four picture intervals in
    // milliseconds. For 25 fps these are 3600 and 1000 / 25 * 4 = 160.
    p->frameDuration = 90000 / p->frameRate;
    p->dropWindow = 1000 / p->frameRate * 4;
    ZelVideoEncoderPlugInFrameBudgetSetFrameInterval(&p->dropControl, p->dropWindow);
    b->lastFrameRateUpdate = now;
    LOG_(ZEL_LOGLEVEL_INFO, "Frame rate: %u fps", unsigned(p->frameRate));
}

// What came out of one encode: whether any frame did, and whether it was a key frame.
struct Coded {
    bool any = false, key = false;
};

// A key frame goes out in layer 0 whatever row of the pattern it was coded for: libvpx may code
// the asked-for key frame later than asked (a frame it dropped after a resize), and a receiver
// takes a key frame in layer 0 only.
Coded ProcessEncodedBuffer(ZelVp8EncoderPlugIn *p, ZelUint32 tid, bool y)
{
    Coded coded;
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t *pkt = vpx_codec_get_cx_data(&p->codec, &iter)) {
        // libvpx can return other packet kinds, such as statistics, through the same iterator.
        if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
        const ZelTime start = ZelTimeGetCurrentMonotonicTime();
        const auto *data = static_cast<const ZelUint8 *>(pkt->data.frame.buf);
        const auto size = ZelUint32(pkt->data.frame.sz);
        b->encodedBytes += size;
        int qp = 0;
        vpx_codec_control(&p->codec, VP8E_GET_LAST_QUANTIZER_64, &qp);
        if (p->patternPosition == 0) b->layerQp[0] = qp;
        // The VP8 frame tag takes three bytes, so anything shorter cannot be a frame; it is not
        // sent and does not count as coded output.
        if (size < 3) {
            LOG_(ZEL_LOGLEVEL_ERROR, "Cannot read VP8 header from the coded bitstream");
            continue;
        }
        const bool key = (data[0] & 1) == 0; // the frame tag's inverse key-frame bit
        coded.any = true;
        if (key) {
            coded.key = true;
            tid = 0;
            y = false;
            // Coded mid-pattern, it starts the pattern and a new TL0 picture, as an asked one.
            if (p->patternPosition != 0) ++b->tl0PicIdx;
            // EncodeSample reads the position after this function returns, so with 0 here the next
            // picture is coded with row 1. For a requested key frame the position was already 0,
            // which keeps tl0PicIdx from being moved on twice.
            p->patternPosition = 0;
            // The descriptor has five bits for this index, so 31 is followed by 0.
            p->keyIdx = p->keyIdx >= 31 ? 0 : ZelUint16(p->keyIdx + 1);
            b->currentFrameType = ZEL_VIDEOCODECFRAMETYPE_Intra;
        } else {
            b->currentFrameType = tid == 0 ? ZEL_VIDEOCODECFRAMETYPE_Tl0 : ZEL_VIDEOCODECFRAMETYPE_Normal;
        }
        // Books the size that was really coded to its layer; RunEncoder asks this budget whether
        // to skip the next picture.
        ZelVideoEncoderPlugInFrameBudgetUpdate(&p->dropControl, tid != 0, tid, qp, size);
        ZelVp8EncoderPlugInSendCodedFrame_(p, data, size, tid, y, key);
        LOG_(ZEL_LOGLEVEL_INFO, "Processed encoded buffer in %lld",
             (long long)((ZelTimeGetCurrentMonotonicTime() - start) / 1000));
    }
    return coded;
}

// The image of the frame's size over the planes of planes (the frame itself or its filtered copy).
void PointImageAt(vpx_image_t *image, const ZelVideoFrame *frame, const ZelVideoFrame *planes)
{
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
    const ZelVideoFrameImpl *at = ZelVideoFrameGetImpl(planes);
    image->w = image->d_w = impl->width;
    image->h = image->d_h = impl->height;
    for (int i = 0; i < 3; ++i) {
        const ZelVideoPlane &pl = at->planes[i];
        image->planes[i] = pl.buffer + pl.offset;
        image->stride[i] = int(pl.pitch);
    }
}

// Takes one picture from size check to statistics with the mutex held throughout, so the
// configuration cannot change midway. ZelVp8EncoderPlugInSendCodedFrame_ locks the same mutex
// again on this thread, which requires it to be recursive.
void EncodeSample(ZelVp8EncoderPlugIn *p, const ZelVideoFrame *frame, ZelInt64 timestamp, ZelInt64 elapsed, ZelTime now)
{
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    zel::MutexLock lock(&b->mutex);
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
    if ((impl->width != p->config.g_w || impl->height != p->config.g_h) &&
        !SetFrameDimensions(p, impl->width, impl->height))
        return;
    if (!p->codecMade) return;
    // Becomes the capture time of each packet made from this picture.
    b->sampleWallTime = timestamp;
    StepTimestamp(p, elapsed);
    TrackFrameRate(p, now);
    b->encodedBytes = b->sentBytes = 0;
    vpx_enc_frame_flags_t flags;
    PatternRow row;
    const bool keyAsked = b->requestedFrameType == ZEL_VIDEOCODECFRAMETYPE_Intra;
    if (keyAsked) {
        // A key frame starts a new TL0 picture: mid-pattern the index moves on so that a receiver
        // never takes the key frame for a picture of the TL0 group it has already seen.
        if (p->patternPosition != 0) ++b->tl0PicIdx;
        // Set before the pre-filter runs, so a requested key frame is filtered into A as a layer-0
        // picture, where the following pictures look for it.
        p->patternPosition = 0;
        ResetDropControl(p);
        flags = kKeyFrameFlags;
        row = {0, kKeyFrameFlags, false};
    } else {
        row = kPattern[p->patternPosition];
        flags = row.flags;
    }
    // The request is used up here; the two failure paths below, an encode error and a dropped key
    // frame, put it back.
    b->requestedFrameType = ZEL_VIDEOCODECFRAMETYPE_Normal;
    if (p->preFilterPresent) {
        // The layer-0 picture is filtered against the last one into A; the pictures between
        // against that one into B, the last of the pattern against the picture before it.
        ZelVideoFrame *into = p->patternPosition == 0 ? &p->preFilterA : &p->preFilterB;
        const ZelVideoFrame *against = p->patternPosition <= 2 ? &p->preFilterA : &p->preFilterB;
        ZelVideoEncoderPlugInAppyTemporalFilter_(&p->preFilterSettings, frame, against, into, p->preFilterFirst);
        // From here on the frames hold a filtered picture. BuildPreFilter sets the flag again
        // whenever it makes new ones.
        p->preFilterFirst = 0;
        PointImageAt(&p->image, frame, into);
    } else {
        PointImageAt(&p->image, frame, frame);
    }
    int layer = int(row.tid);
    // The flags alone do not tell libvpx which layer a picture belongs to; its per-layer rate
    // control needs the number before the encode call.
    vpx_codec_control(&p->codec, VP8E_SET_TEMPORAL_LAYER_ID, layer);
    // libvpx counts time in the configured 1/90000 timebase.
    const vpx_codec_pts_t pts = vpx_codec_pts_t(timestamp / 100000 * 9 + timestamp % 100000 * 9 / 100000);
    const vpx_codec_err_t err = vpx_codec_encode(&p->codec, &p->image, pts, p->frameDuration, flags, VPX_DL_REALTIME);
    if (err != VPX_CODEC_OK) {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error encoding: %s (Err #%d)", ErrorDetail(&p->codec, err), int(err));
        ZelVector_ZelDataBufferClear(&b->pendingSlices);
        b->pendingSliceSize = 0;
        // After an error the codec's references can no longer be relied on to match the
        // receivers', so the stream restarts from a key frame. The pattern position stays where it
        // is, and the next call resets it.
        b->requestedFrameType = ZEL_VIDEOCODECFRAMETYPE_Intra;
        return;
    }
    const Coded coded = ProcessEncodedBuffer(p, row.tid, row.y);
    if (coded.key) {
        // The statistics below use row.tid, and a key frame goes out in layer 0 even when it was
        // coded for another row.
        row = {0, kKeyFrameFlags, false};
    } else if (keyAsked && !coded.any) {
        // The asked-for key frame was dropped: the next frame asks again.
        b->requestedFrameType = ZEL_VIDEOCODECFRAMETYPE_Intra;
    }
    ZelVideoEncoderPlugInFrameBudgetResetSkipCount(&p->dropControl);
    // Read only now, because a key frame coded mid-pattern has set the position back to 0. The
    // index moves on after position 3, so the four pictures of one round share it and the next
    // layer-0 picture carries a new one.
    const ZelUint32 finished = p->patternPosition;
    p->patternPosition = (p->patternPosition + 1) % 4;
    if (finished == 3) ++b->tl0PicIdx;
    if (b->currentFrameType == ZEL_VIDEOCODECFRAMETYPE_Intra) {
        ZelRateTrackerUpdate(&b->intraFrameTracker, 1, now);
        ++p->keyFrames;
    }
    ZelVideoEncoderPlugInSetStats_(b, &p->stats, 1, ZelInt32(row.tid), false, 0, now);
}

// The encoder thread. It ends when the queue is both stopped and empty; with any other status but
// OK the entry is freed unencoded and popping goes on, so a stopped queue is drained first.
ZelInt32 RunEncoder(ZelThread *, void *data)
{
    auto *p = static_cast<ZelVp8EncoderPlugIn *>(data);
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    for (;;) {
        void *item = nullptr;
        const ZelQueueStatus status = ZelQueuePop(&b->queue, &item);
        if (status == ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY) return 0;
        auto *entry = static_cast<ZelVideoEncoderPlugInQueueEntry *>(item);
        if (status != ZEL_QUEUE_STATUS_OK) {
            ZelVideoEncoderPlugInFreeQueueEntry_(b, entry);
            continue;
        }
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        if (!ZelVideoEncoderPlugHasFrameAged_(b, entry, now, now - entry->pushTime)) {
            bool drop;
            {
                // The budget is also changed by ZelVp8EncoderPlugInSetTargetBitRate, hence the
                // lock, which is given up again before EncodeSample takes it for itself.
                zel::MutexLock lock(&b->mutex);
                drop = ZelVideoEncoderPlugInFrameBudgetShouldSkip(&p->dropControl);
            }
            // A picture dropped here has touched neither the pattern nor previousSampleTime: the
            // next one takes the same row, with its references intact, and its timestamp step
            // spans the gap.
            if (drop) LOG_(ZEL_LOGLEVEL_INFO, "Dropping a frame due to GD");
            else EncodeSample(p, &entry->frame, entry->timestamp, entry->elapsedTime, now);
        }
        LOG_(ZEL_LOGLEVEL_INFO, "Encoded in %lld", (long long)((ZelTimeGetCurrentMonotonicTime() - now) / 1000));
        ZelVideoEncoderPlugInFreeQueueEntry_(b, entry);
    }
}

// Asks the shared rate model for the current size and frame rate and scales the answer by 1000;
// none is returned while there is no size. The lock is needed because the encoder thread changes
// both inputs. A frame rate of 0 counts as 30, an interval of 33333333 ns.
ZelUint32 ModelRate(ZelVideoEncoderObject *x, ZelUint kind, ZelUint32 none)
{
    ZelVp8EncoderPlugIn *p = Of(x);
    zel::MutexLock lock(&p->basePlugIn.mutex);
    if (p->config.g_w == 0 || p->config.g_h == 0) return none;
    return 1000 * ZelVideoCodecCommonGetBitRate(ZEL_VIDEO_BITRATE_CODEC_VP8, kind, p->config.g_w, p->config.g_h,
                                                kSecond / ZelInt64(p->frameRate != 0 ? p->frameRate : 30), 1, 0);
}

ZelUint32 GetNominalBitRate(ZelVideoEncoderObject *x) { return ModelRate(x, ZEL_VIDEO_BITRATE_Nominal, 50); }
ZelUint32 GetPreferredBitRate(ZelVideoEncoderObject *x) { return ModelRate(x, ZEL_VIDEO_BITRATE_Maximum, 110); }

void GetBitRateRange(ZelVideoEncoderObject *, ZelUint32 *minimum, ZelUint32 *maximum)
{
    *minimum = 50000;
    *maximum = 100000000;
}

ZelUint32 GetBitRateRangeForResolution(ZelVideoEncoderObject *, const ZelVideoResolution *r, ZelUint32 level, ZelUint32 out[2])
{
    // A rate of 0 would divide by zero, so 30 is used for it.
    const ZelInt64 interval = kSecond / ZelInt64(r->frameRate != 0 ? r->frameRate : 30);
    out[0] = ZelVideoCodecCommonGetBitRate(ZEL_VIDEO_BITRATE_CODEC_VP8, ZEL_VIDEO_BITRATE_Maximum, r->width, r->height,
                                           interval, ZelInt(level), 0);
    out[1] = ZelVideoCodecCommonGetBitRate(ZEL_VIDEO_BITRATE_CODEC_VP8, ZEL_VIDEO_BITRATE_Nominal, r->width, r->height,
                                           interval, ZelInt(level), 0);
    return out[0];
}

// The callback given to ZelPaceConstruct. It works from its arguments alone and needs neither the
// object nor its lock.
ZelUint32 PaceBitRate(ZelUint32 width, ZelUint32 height, ZelUint32 fps, ZelInt level)
{
    return ZelVideoCodecCommonGetBitRate(ZEL_VIDEO_BITRATE_CODEC_VP8, ZEL_VIDEO_BITRATE_Nominal, width, height,
                                         kSecond / ZelInt64(fps != 0 ? fps : 30), level, 0);
}

// This setter and the next accept their input and ignore it, so their table slots hold a function
// instead of null.
void SetServerParams(ZelVideoEncoderObject *, const ZelSourceShowParameters *) {}
void SetResourceManagerInput(ZelVideoEncoderObject *, const ZelString *, ZelPaceUpdateCallback, void *,
                             const ZelVideoOperatingPoint *, const ZelVector_ZelVideoInputConfig *)
{
}
ZelUint32 GetLimitA(ZelVideoEncoderObject *) { return 2970; }
ZelUint32 GetLimitB(ZelVideoEncoderObject *) { return 1024; }
ZelInt32 Reserved21(ZelVideoEncoderObject *) { return 0; }
// True because the stream carries three temporal layers.
ZelBool IsSvc(ZelVideoEncoderObject *) { return true; }
ZelUint32 GetCurrentQuality(ZelVideoEncoderObject *) { return 0; }

// Filled by position, so the order has to follow the fields of ZelVideoEncoderPlugIn exactly; two
// swapped entries of the same signature would still compile. Slots named ZelVideoEncoderPlugIn...
// are served by the shared base.
const ZelVideoEncoderPlugIn kTableVp8 = {
    ZelVp8EncoderPlugInConstruct,
    ZelVp8EncoderPlugInDestruct,
    ZelVp8EncoderPlugInSendFrame,
    ZelVideoEncoderPlugInGetInputFormats,
    ZelVideoEncoderPlugInGetSupportedFormats,
    SetServerParams,
    SetResourceManagerInput,
    ZelVp8EncoderPlugInSetTargetBitRate,
    ZelVideoEncoderPlugInGetCurrentFrameRate,
    GetNominalBitRate,
    GetPreferredBitRate,
    GetBitRateRange,
    GetBitRateRangeForResolution,
    GetLimitA,
    GetLimitB,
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
    IsSvc,
    GetCurrentQuality,
};

} // namespace

extern "C" {

const ZelVideoEncoderPlugIn *ZelVp8EncoderPlugInGet(void) { return &kTableVp8; }
ZelInt ZelVp8EncoderPlugInGetLogCategory(void) { return gEncoderCategory; }
ZelInt ZelVp8DecoderPlugInGetLogCategory(void) { return gDecoderCategory; }
ZelInt ZelVp8DecoderPlugInGetNackLogCategory(void) { return gNackCategory; }
// Initialization and uninitialization work on the same gInitCount, so calls have to come in pairs.
ZelBool ZelVp8PlugInInitialize(void) { return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }
void ZelVp8PlugInUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

// Builds the object step by step and returns null with the finished steps undone when one fails. A
// missing pre-filter is no failure: pictures are then coded as they come.
ZelVideoEncoderObject *ZelVp8EncoderPlugInConstruct(const ZelSource *source, const ZelMedia *media, void *host,
                                                    ZelUintPtr registration, ZelAllocator *allocator)
{
    auto *p = static_cast<ZelVp8EncoderPlugIn *>(ZelAllocatorAllocate(allocator, sizeof(ZelVp8EncoderPlugIn)));
    if (p == nullptr) return nullptr;
    // Zeroed memory makes codecMade, preFilterMade and preFilterPresent read as not made, which
    // the cleanup below depends on.
    std::memset(static_cast<void *>(p), 0, sizeof *p);
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    if (ZelVideoEncoderPlugInConstruct(b, source, media, host, &kTableVp8, registration, 1, allocator) == nullptr) {
        ZelAllocatorDeallocate(allocator, p, sizeof *p);
        return nullptr;
    }
    {
        ZelUint8 bytes[2] = {0, 0};
        ZelRandomGetBytes(bytes, sizeof bytes);
        p->keyIdx = ZelUint16(bytes[0] | (bytes[1] << 8));
    }
    p->baseLayerProtection = 1;
    // The values hold until TrackFrameRate has a measurement and agree with what it computes for
    // 30 fps: 90000 / 30 = 3000 and 1000 / 30 * 4 = 132.
    p->frameRate = 30;
    p->frameDuration = 3000;
    p->dropWindow = 4 * 33;
    // Only constructed here. It is started as the last step, since RunEncoder uses the codec, the
    // pre-filter and the budget.
    if (ZelThreadConstruct(&b->thread, "VP8 encoder", ZelThreadGetPriorityNormal(), 0, RunEncoder, p) == nullptr)
        goto noThread;
    if (!SetConfiguration(&p->config) || !InitCodec(p)) goto noCodec;
    b->width = p->config.g_w;
    b->height = p->config.g_h;
    // I420 has chroma halved in both directions, so a pixel takes 8 + 2 + 2 = 12 bits. These
    // fields stay fixed; PointImageAt sets the size, planes and strides for each picture.
    p->image.fmt = VPX_IMG_FMT_I420;
    p->image.x_chroma_shift = 1;
    p->image.y_chroma_shift = 1;
    p->image.bps = 12;
    // The pre-filter's settings: the built-in ones (on; thresholds 10 and 10 for background,
    // 2 and 2 for moving blocks). Without them or its frames the plug-in codes unfiltered.
    if (ZelTemporalFilterConstructDefault_(&p->preFilterSettings, allocator) != nullptr) {
        p->preFilterMade = 1;
        ZelTemporalFilterSetOn(&p->preFilterSettings, true);
        ZelTemporalFilterSetLumaThresholdBackground(&p->preFilterSettings, 10);
        ZelTemporalFilterSetChromaThresholdBackground(&p->preFilterSettings, 10);
        ZelTemporalFilterSetLumaThresholdNonBackground(&p->preFilterSettings, 2);
        ZelTemporalFilterSetChromaThresholdNonBackground(&p->preFilterSettings, 2);
        BuildPreFilter(p, p->config.g_w, p->config.g_h);
    }
    ResetDropControl(p);
    if (ZelPaceConstruct(&b->pace, PaceBitRate, nullptr, nullptr, allocator) == nullptr) goto noPace;
    if (!ZelThreadStart(&b->thread)) goto noStart;
    return b;

// Each label falls through to the next and undoes the steps in reverse, so a jump has to go to the
// label matching the last step that succeeded.
noStart:
    ZelPaceDestruct(&b->pace);
noPace:
    FreePreFilter(p);
    if (p->preFilterMade) ZelTemporalFilterDestruct(&p->preFilterSettings);
    DestroyCodec(p);
noCodec:
    ZelThreadDestruct(&b->thread);
noThread:
    ZelQueueStop(&b->queue);
    ZelVideoEncoderPlugInDestruct(b);
    ZelAllocatorDeallocate(allocator, p, sizeof *p);
    return nullptr;
}

void ZelVp8EncoderPlugInDestruct(ZelVideoEncoderObject *x)
{
    ZelVp8EncoderPlugIn *p = Of(x);
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    // Kept aside because the object's own memory is released after the base that holds this
    // pointer has been destructed.
    ZelAllocator *allocator = b->allocator;
    // The thread encodes with the codec: it ends before the codec does.
    ZelQueueStop(&b->queue);
    // Returns only after RunEncoder has seen the queue stopped and empty; without the stop before
    // it, the wait would have no end.
    ZelThreadJoin(&b->thread);
    FreePreFilter(p);
    if (p->preFilterMade) ZelTemporalFilterDestruct(&p->preFilterSettings);
    DestroyCodec(p);
    ZelThreadDestruct(&b->thread);
    ZelPaceDestruct(&b->pace);
    ZelVideoEncoderPlugInDestruct(b);
    ZelAllocatorDeallocate(allocator, p, sizeof *p);
}

// True means queued, not sent: encoding happens later on the encoder thread, where the picture may
// still be dropped. False comes back when the media frame does not yield a video frame or the
// queue does not take it.
ZelBool ZelVp8EncoderPlugInSendFrame(ZelVideoEncoderObject *x, const ZelMediaFrame *frame)
{
    ZelVideoFrame video;
    if (ZelVideoFrameConstructFromMediaFrame(&video, frame) == nullptr) return false;
    const ZelBool queued = ZelVideoEncoderPlugInSendFrameWithQueue_(x, &video, false);
    ZelVideoFrameDestruct(&video);
    return queued;
}

void ZelVp8EncoderPlugInSetTargetBitRate(ZelVideoEncoderObject *x, ZelUint32 bitsPerSecond)
{
    ZelVp8EncoderPlugIn *p = Of(x);
    zel::MutexLock lock(&p->basePlugIn.mutex);
    const vpx_codec_enc_cfg_t old = p->config;
    // Whole kilobits only: 1500999 bit/s becomes 1500 kbps, with cumulative layer rates of 900,
    // 1200 and 1500.
    SetLayerRates(&p->config, bitsPerSecond / 1000);
    const vpx_codec_err_t err = vpx_codec_enc_config_set(&p->codec, &p->config);
    if (err != VPX_CODEC_OK) {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error setting encoder configuration: %s (Err #%d)", ErrorDetail(&p->codec, err), int(err));
        // Only the rates were changed, so only they go back; config again matches what the codec
        // runs with.
        p->config.rc_target_bitrate = old.rc_target_bitrate;
        std::memcpy(p->config.ts_target_bitrate, old.ts_target_bitrate, sizeof old.ts_target_bitrate);
    }
    // Done after success and failure alike, so the budget follows the layer-0 rate that is in
    // force.
    ZelVideoEncoderPlugInFrameBudgetSetLayerBitRate(&p->dropControl, 0, p->config.ts_target_bitrate[0]);
}

ZelBool ZelVp8EncoderPlugInSetParams(ZelVideoEncoderObject *x, ZelUint32 threads)
{
    ZelVp8EncoderPlugIn *p = Of(x);
    zel::MutexLock lock(&p->basePlugIn.mutex);
    // The codec takes a new thread count as a configuration change: it keeps its references, so
    // the stream goes on in its pattern without a key frame, and the encoder thread never finds
    // the codec gone between two frames.
    const unsigned old = p->config.g_threads;
    p->config.g_threads = threads;
    const vpx_codec_err_t err = vpx_codec_enc_config_set(&p->codec, &p->config);
    if (err == VPX_CODEC_OK) return true;
    LOG_(ZEL_LOGLEVEL_ERROR, "Error setting encoder configuration: %s (Err #%d)", ErrorDetail(&p->codec, err), int(err));
    // Left in place, the refused count would be passed to libvpx again with the next rate or size
    // change, as the whole structure is handed over each time.
    p->config.g_threads = old;
    return false;
}

// Cuts one coded frame into packets, each starting with its own descriptor. With a maxPayloadSize
// of 1200 there is room for 1196 bytes, so 3000 bytes go out as 1196, 1196 and 608; S is set on
// the first packet and the marker on the last. tl0PicIdx and keyIdx have to be up to date before
// the call, as they are copied once for the whole frame.
void ZelVp8EncoderPlugInSendCodedFrame_(ZelVp8EncoderPlugIn *p, const ZelUint8 *data, ZelUint32 size, ZelUint32 tid,
                                        ZelBool y, ZelBool keyFrame)
{
    ZelVideoEncoderPlugInBase *b = &p->basePlugIn;
    zel::MutexLock lock(&b->mutex);
    ZelVp8RtpPayloadDescriptor d{};
    d.l = d.t = d.k = 1;
    d.tl0PicIdx = b->tl0PicIdx;
    d.tid = ZelUint8(tid);
    d.y = y ? 1 : 0;
    d.keyIdx = ZelUint8(p->keyIdx & 31);
    // Later pictures depend on key frames and layer 0, so these are the packets flagged for
    // caching.
    const bool cache = keyFrame || tid == 0;
    for (ZelUint32 at = 0; at < size;) {
        const ZelUint32 room = b->maxPayloadSize - kDescriptorBytes;
        const ZelUint32 chunk = size - at < room ? size - at : room;
        const bool first = at == 0;
        ZelDataBuffer packet = {nullptr, nullptr, 0, 0};
        if (!ZelDataBufferEnsureExclusiveCapacity(&packet, kDescriptorBytes + chunk, b->allocator)) {
            LOG_(ZEL_LOGLEVEL_ERROR, "Running out of memory; cannot allocate output packet buffer");
            return;
        }
        d.s = first ? 1 : 0;
        ZelVp8RtpPayloadDescriptorWriteToDataBuffer(&d, &packet);
        ZelDataBufferWriteBytes(&packet, data + at, chunk);
        // The writers advance bitPos, and the byte length the host reads is set from it.
        packet.length = packet.bitPos / 8;
        ZelClientEncodedPacketInfo info{};
        // The first packet carries the whole step and the reset below leaves 0 for the rest, so
        // the packets of one frame share a timestamp: 3000, 0, 0 for three packets.
        info.timestampIncrement = b->accumulatedIncrement;
        info.marker = at + chunk == size;
        info.fecProtect = tid == 0 && p->baseLayerProtection != 0;
        // Set on the frame's last packet, so the protected group closes at the end of each
        // protected frame.
        info.fecEnd = info.fecProtect && info.marker;
        info.captureTime = b->sampleWallTime;
        info.cache = cache;
        info.isIntra = keyFrame != 0;
        info.intraStart = keyFrame && first;
        info.sendClass = ZelInt32(ZelVideoEncoderPlugInGetLayerPriority(0, tid));
        info.sendFlag = info.intraStart ? 0 : ZelVideoEncoderPlugInGetLayerClass(b->sourceType, 0, tid);
        const ZelInt32 sent =
            ZelClientPlugInHostSendEncodedFrame(&b->header, &packet, &info, b->registration, b->newResolution);
        // Cleared after the first packet, so a size change is announced once.
        b->newResolution = 0;
        b->accumulatedIncrement = 0;
        b->sentBytes += ZelUint32(sent);
        LOG_(ZEL_LOGLEVEL_INFO, "Send VP8 -- t:%i tl0:%i Len:%li (%li) cache:%s clear:%s fec:%s", int(tid),
             int(b->tl0PicIdx), long(sent), long(packet.length), info.cache ? "true" : "false",
             info.intraStart ? "true" : "false", info.fecProtect ? "true" : "false");
        if (keyFrame) LOG_(ZEL_LOGLEVEL_INFO, "I-packet sent.");
        ZelDataBufferDestruct(&packet);
        at += chunk;
    }
}

} // extern "C"
