/*
 * Turns captured audio into Opus packets and hands them to the host for sending. ProcessFrame
 * checks the object's state, rebuilds the library encoder when the channel count changes, and
 * gives the frame to a shared repacketizing helper, which gets EncodeAndSend as its callback.
 * Encode runs the library and decides whether the packet goes out; the time of a withheld one is
 * carried in pendingIncrement to the next. Loss reports are smoothed under the header's mutex and
 * reach the library just before an encode. The rates exchanged with callers include packet header
 * overhead, while targetBitRate and currentBitRate hold payload only.
 */
#include <opus.h>


#include "Os/ZelLog.h"
#include "Os/ZelTime.h"
#include "Samples/AudioPluginSamples/OpusPlugin/ZelOpusPlugIn.h"
#include "Samples/AudioPluginSamples/ZelAudioPlugInBase.h"
#include "Utils/ZelUtils.h"
#include "Os/ZelOs.h"

extern "C" {
// The decoder's category is defined here as well, because one module registers all three through
// kCategories.
ZelInt zelOpusPlugInLogCategory = -1;
ZelInt zelOpusEncoderPlugInLogCategory = -1;
ZelInt zelOpusDecoderPlugInLogCategory = -1;
}

namespace {

namespace base = zel::audioplugin;

constexpr const char *kFile = "Samples/AudioPluginSamples/OpusPlugin/ZelOpusEncoderPlugIn";
// Both the size of the output buffer and the limit given to the library, so the library cannot
// write past the buffer's end.
constexpr ZelUint32 kOutputCapacity = 4000;
// Bit/s for a new encoder, and also the per-channel figure behind the preferred rate.
constexpr ZelUint32 kInitialBitRate = 24000;
constexpr ZelUint32 kInitialInterval = 40;
// Limits in bit/s for a target rate once the header overhead has been taken off; both bounds are
// themselves accepted.
constexpr ZelUint32 kMinimumPayloadRate = 500;
constexpr ZelUint32 kMaximumPayloadRate = 512000;
// Opus RTP timestamps run at 48 kHz whatever rate the audio is sampled at, so packet durations are
// converted to this clock.
constexpr ZelUint32 kRtpClock = 48000;
#define LOG_CAT zelOpusEncoderPlugInLogCategory

// The sampling rates the Opus library accepts. Construct tests them before creating an encoder, so
// that a bad rate gets its own log message.
bool RateSupported(ZelUint32 rate)
{
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

// The cast relies on header being the first member of ZelOpusEncoderPlugIn.
ZelOpusEncoderPlugIn *Self(ZelClientPlugInHost *p) { return reinterpret_cast<ZelOpusEncoderPlugIn *>(p); }

// Header cost in bit/s, which the rate functions add to or take off the payload rate. It is worked
// out from the length of the last packet sent, and that length is 0 until one has gone out.
ZelUint32 Overhead(const ZelOpusEncoderPlugIn *e) { return base::PacketOverhead(e->sampleRate, e->lastPacketSamples); }

// The library encoder with this object's settings; request failures are logged and passed over.
// Asks the library encoder for discontinuous transmission on or off and notes what it runs.
void SetDtx(ZelOpusEncoderPlugIn *e, bool on)
{
    if (e->opus == nullptr || opus_encoder_ctl(e->opus, OPUS_SET_DTX(on ? 1 : 0)) != OPUS_OK) {
        ZEL_LOG_WARNING(LOG_CAT, kFile, "OPUS_SET_DTX request failed");
        // With no encoder nothing can be running, so the flag drops to 0. A request refused by a
        // live encoder leaves the flag alone, since the library keeps its former setting.
        if (e->opus == nullptr) __atomic_store_n(&e->dtx, 0, __ATOMIC_RELAXED);
        return;
    }
    // Relaxed order is enough because the flag stands alone: no other data is published through
    // it.
    __atomic_store_n(&e->dtx, on ? 1 : 0, __ATOMIC_RELAXED);
}

// Used for the first build and again by ChangeChannels. sampleRate, channels, currentBitRate and
// complexity must be set beforehand. A failed creation leaves opus null and returns false, while a
// refused setting is logged and the encoder kept.
bool ConstructOpus(ZelOpusEncoderPlugIn *e)
{
    int error = 0;
    e->opus = opus_encoder_create(opus_int32(e->sampleRate), int(e->channels), OPUS_APPLICATION_VOIP, &error);
    if (e->opus == nullptr || error != OPUS_OK) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "Unable to create Opus encoder with error %d", error);
        if (e->opus != nullptr) opus_encoder_destroy(e->opus);
        e->opus = nullptr;
        return false;
    }
    if (opus_encoder_ctl(e->opus, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)) != OPUS_OK)
        ZEL_LOG_WARNING(LOG_CAT, kFile, "OPUS_SET_SIGNAL request failed");
    if (opus_encoder_ctl(e->opus, OPUS_SET_BITRATE(opus_int32(e->currentBitRate))) != OPUS_OK)
        ZEL_LOG_WARNING(LOG_CAT, kFile, "OPUS_SET_BITRATE request failed");
    if (opus_encoder_ctl(e->opus, OPUS_SET_VBR(1)) != OPUS_OK) ZEL_LOG_WARNING(LOG_CAT, kFile, "OPUS_SET_VBR request failed");
    // FEC is allowed here but adds nothing while the expected loss is 0; ApplyExpectedLoss raises
    // that figure once reports come in.
    if (opus_encoder_ctl(e->opus, OPUS_SET_INBAND_FEC(1)) != OPUS_OK)
        ZEL_LOG_WARNING(LOG_CAT, kFile, "OPUS_SET_INBAND_FEC request failed");
    if (opus_encoder_ctl(e->opus, OPUS_SET_COMPLEXITY(e->complexity)) != OPUS_OK)
        ZEL_LOG_WARNING(LOG_CAT, kFile, "OPUS_SET_COMPLEXITY request failed");
    if (opus_encoder_ctl(e->opus, OPUS_SET_PACKET_LOSS_PERC(0)) != OPUS_OK)
        ZEL_LOG_WARNING(LOG_CAT, kFile, "OPUS_PACKET_LOSS_PERC request failed");
    e->appliedLoss = 0; // the reported loss, if any, follows with the next packet
    if (opus_encoder_ctl(e->opus, OPUS_SET_VBR_CONSTRAINT(1)) != OPUS_OK)
        ZEL_LOG_WARNING(LOG_CAT, kFile, "OPUS_VBR_CONSTRAINT request failed");
    SetDtx(e, true);
    return true;
}

const ZelMediaFormat kFl32{ZEL_AUDIO_FORMAT_FL32};

// Builds in stages counted by built, so that the fail label undoes only the finished ones, last
// first. The encoder starts with one channel even when the media has two; ChangeChannels rebuilds
// it when a stereo frame arrives.
ZelClientPlugInHost *Construct(const ZelAudioPlugInSource *, const ZelMedia *media, void *owner, ZelUintPtr word,
                               ZelAllocator *allocator)
{
    auto *e = base::NewInstance<ZelOpusEncoderPlugIn>(media, ZelOpusEncoderPlugInGet(), owner, allocator);
    if (e == nullptr) return nullptr;
    e->opus = nullptr;
    e->dtx = 0;
    e->send = false;
    // The first packet sent carries the marker, as does the first one after withheld silence.
    e->markerPending = true;
    e->pendingIncrement = 0;
    e->owner = owner;
    e->word = word;
    e->targetBitRate = 0;
    e->complexity = 5;
    e->lastPacketSamples = 0;
    e->channels = 1;
    e->reportedLoss = 0;
    e->lossReported = false;
    e->appliedLoss = 0;
    const ZelMediaImpl *m = ZelMediaGetImpl(media);
    e->sampleRate = m->clockRate;
    int built = 0; // 1 output, 2 opus, 3 repacketizer, 4 packet frame
    if (ZelDataBufferConstruct(&e->output, kOutputCapacity, allocator) == nullptr) goto fail;
    built = 1;
    if (m->channels != 1 && m->channels != 2) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "Opus encoder can't work with %u channels.", m->channels);
        goto fail;
    }
    if (!RateSupported(m->clockRate)) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "Opus encoder can't work with sample rate: %u.", m->clockRate);
        goto fail;
    }
    e->currentBitRate = kInitialBitRate;
    e->packetInterval = kInitialInterval;
    // One channel at this point, so no channel factor: at 16000 Hz this is 16000 * 40 / 1000 = 640
    // samples, and the packet frame below gets 640 * 4 = 2560 bytes for 32-bit floats.
    e->samplesPerPacket = e->sampleRate * kInitialInterval / 1000;
    // On failure opus is already null and built stays at 1, so the fail path releases just the
    // output buffer and the instance.
    if (!ConstructOpus(e)) goto fail;
    built = 2;
    if (ZelAudioFrameRepacketizerConstruct(&e->repacketizer, &kFl32, e->sampleRate, e->channels, e->packetInterval,
                                           allocator) == nullptr)
        goto fail;
    built = 3;
    if (ZelAudioFrameImplConstruct(&e->packetFrame, &kFl32, nullptr, e->samplesPerPacket * 4, e->samplesPerPacket,
                                   e->sampleRate, e->channels, nullptr, allocator) == nullptr)
        goto fail;
    e->invalid = false;
    e->repacketizerGone = false;
    // Tells the activity test in GetBitRateRange that no frame has come yet.
    e->lastProcessTime = base::kNeverProcessed;
    return &e->header;
fail:
    if (built >= 3) ZelAudioFrameRepacketizerDestruct(&e->repacketizer);
    if (built >= 2) opus_encoder_destroy(e->opus);
    if (built >= 1) ZelDataBufferDestruct(&e->output);
    base::DeleteInstance(e);
    return nullptr;
}

void Destruct(ZelClientPlugInHost *p)
{
    ZelOpusEncoderPlugIn *e = Self(p);
    ZelAudioFrameDestruct(&e->packetFrame);
    // ChangeChannels can leave the object without a repacketizer or a library encoder, so each is
    // released only if it is there. Destroying the repacketizer regardless would do so twice.
    if (!e->repacketizerGone) ZelAudioFrameRepacketizerDestruct(&e->repacketizer);
    if (e->opus != nullptr) opus_encoder_destroy(e->opus);
    ZelDataBufferDestruct(&e->output);
    base::DeleteInstance(e);
}

// The reported loss in percent (0 before the first report).
ZelInt32 ExpectedLoss(ZelOpusEncoderPlugIn *e)
{
    ZelMutexLock(&e->header.mutex);
    // Adding 128 before the division rounds to the nearest percent: a smoothed loss of 26 gives
    // (2600 + 128) / 256 = 10, and a loss of 1 gives 0.
    const ZelInt32 percent = e->lossReported ? ZelInt32((e->reportedLoss * 100 + 128) / 256) : 0;
    ZelMutexUnlock(&e->header.mutex);
    return percent;
}

// The library encoder's expected loss follows the reports, so that its in-band FEC carries as
// much redundancy as the path loses.
void ApplyExpectedLoss(ZelOpusEncoderPlugIn *e)
{
    const ZelInt32 percent = ExpectedLoss(e);
    // appliedLoss mirrors what the library holds, so an unchanged figure needs no request.
    if (percent == e->appliedLoss) return;
    if (opus_encoder_ctl(e->opus, OPUS_SET_PACKET_LOSS_PERC(percent)) != OPUS_OK) {
        ZEL_LOG_WARNING(LOG_CAT, kFile, "OPUS_PACKET_LOSS_PERC request failed");
        // appliedLoss keeps its old value here, so the next packet makes the request again.
        return;
    }
    ZEL_LOG_DEBUG(LOG_CAT, kFile, "Opus expected packet loss set to %d%% from the receiver reports", int(percent));
    e->appliedLoss = percent;
}

// A report block about our stream: its fraction lost (of 256) joins the smoothed loss, half the
// new figure and half what came before, the first taken as it is.
void ProcessReceiverReport(ZelClientPlugInHost *p, ZelUint32, const ZelRtcpReportBlock *block)
{
    if (block == nullptr) return;
    ZelOpusEncoderPlugIn *e = Self(p);
    ZelMutexLock(&e->header.mutex);
    // The added 1 rounds halves up. A first report of 0 followed by one of 51 gives (0 + 51 + 1) /
    // 2 = 26; reports of 0 after that give 13, 7, 4, 2, 1 and then stay at 1, which ExpectedLoss
    // turns into 0 percent.
    e->reportedLoss = e->lossReported ? (e->reportedLoss + block->fractionLost + 1) / 2 : block->fractionLost;
    e->lossReported = true;
    ZelMutexUnlock(&e->header.mutex);
}

// The output buffer with the packet of the frame, the send flag telling whether it goes out;
// nullptr when the frame cannot be encoded.
ZelDataBuffer *Encode(ZelOpusEncoderPlugIn *e, const ZelAudioFrame *frame)
{
    ApplyExpectedLoss(e);
    const ZelUint32 channels = ZelAudioFrameGetNumberOfChannels(frame);
    // The library counts samples per channel, so a stereo frame holding 3840 samples is passed as
    // 1920.
    const int samplesPerChannel = channels != 0 ? int(ZelAudioFrameGetNumberOfSamples(frame) / channels) : 0;
    // The one buffer is reused for each packet, and an earlier packet may still be held by whoever
    // received it, so it has to be exclusive before the library writes into it.
    if (!ZelDataBufferMakeExclusive(&e->output)) return nullptr;
    e->send = false;
    opus_int32 result;
    const ZelUint format = ZelAudioFrameGetFormat(frame).code;
    if (format == ZEL_AUDIO_FORMAT_FL32)
        result = opus_encode_float(e->opus, static_cast<const float *>(ZelAudioFrameGetData(frame)), samplesPerChannel,
                                   e->output.data, opus_int32(kOutputCapacity));
    else if (format == ZEL_AUDIO_FORMAT_IN16)
        result = opus_encode(e->opus, static_cast<const opus_int16 *>(ZelAudioFrameGetData(frame)), samplesPerChannel,
                             e->output.data, opus_int32(kOutputCapacity));
    else {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "bad input format for encoding.");
        return nullptr;
    }
    // A library error leaves send false but still returns the buffer, so EncodeAndSend adds the
    // frame's time to pendingIncrement and carries on.
    if (result < 0) ZEL_LOG_ERROR(LOG_CAT, kFile, "Error %d while encoding.", int(result));
    else if (result < 3) e->markerPending = true; // a silence packet: withheld
    else e->send = true;
    if (result >= 0 && ZelUint32(result) <= ZelDataBufferGetCapacity(&e->output)) e->output.length = ZelUint(result);
    opus_int32 rate = 0;
    // The library has the last word on the rate it uses. Reading it back keeps the nominal rate in
    // step with an accepted target, and ConstructOpus starts a rebuilt encoder from it.
    if (opus_encoder_ctl(e->opus, OPUS_GET_BITRATE(&rate)) == OPUS_OK && rate > 0) e->currentBitRate = ZelUint32(rate);
    return &e->output;
}

// Encodes the packet frame and sends it unless it is withheld. A withheld packet still takes its
// time: the next packet sent is stamped after it. False when the encoder failed.
bool EncodeAndSend(ZelOpusEncoderPlugIn *e)
{
    const ZelUint32 rate = ZelAudioFrameGetSampleRate(&e->packetFrame);
    const ZelUint32 channels = ZelAudioFrameGetNumberOfChannels(&e->packetFrame);
    const ZelUint32 samplesPerChannel = ZelAudioFrameGetNumberOfSamples(&e->packetFrame) / (channels != 0 ? channels : 1);
    // Per-channel samples converted to the RTP clock: 640 samples at 16000 Hz make 640 * 48000 /
    // 16000 = 1920 ticks, which is 40 ms.
    const ZelUint32 duration = rate != 0 ? ZelUint32(ZelUint64(samplesPerChannel) * kRtpClock / rate) : 0;
    ZelDataBuffer *packet = Encode(e, &e->packetFrame);
    if (packet == nullptr) {
        ZEL_LOG_DEBUG(LOG_CAT, kFile, "Opus codec return an error, not sending frame.");
        return false;
    }
    if (!e->send) {
        ZEL_LOG_DEBUG(LOG_CAT, kFile, "DTX frame not sending.");
        // The marker and lastPacketSamples stay untouched, as they describe packets that were
        // really sent.
        e->pendingIncrement += duration;
        return true;
    }
    ZelClientEncodedPacketInfo info{};
    // The increment is the distance from the start of the last packet sent to the start of this
    // one. With 40 ms packets where the first is sent, the second withheld and the third sent, the
    // first goes out with 0, the second raises 1920 to 3840, and the third goes out with 3840 and
    // the marker.
    info.timestampIncrement = e->pendingIncrement;
    info.marker = e->markerPending ? 1 : 0;
    info.captureTime = ZelMediaFrameGetTimestamp(&e->packetFrame.base);
    info.sendClass = 1;
    ZelClientPlugInHostSendEncodedFrame(&e->header, packet, &info, e->word, 0);
    e->lastPacketSamples = samplesPerChannel;
    // Assigned, not added: counting starts over from the packet just sent.
    e->pendingIncrement = duration;
    e->markerPending = false;
    return true;
}

// Rebuilds everything that depends on the channel count: the packet size, the library encoder and
// the repacketizer. Each failure leaves a mark (invalid, a null opus or repacketizerGone) that
// makes ProcessFrame refuse later frames.
bool ChangeChannels(ZelOpusEncoderPlugIn *e, ZelUint32 channels)
{
    e->channels = channels;
    if (channels != 1 && channels != 2) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "opus can only encode 1 or 2 channel data.");
        e->invalid = true;
        return false;
    }
    // Counts the samples of all channels: two channels of 40 ms at 48000 Hz make 2 * 40 * 48000 /
    // 1000 = 3840.
    e->samplesPerPacket = channels * e->packetInterval * e->sampleRate / 1000;
    opus_encoder_destroy(e->opus);
    // Cleared before the rebuild, so that neither Destruct nor a later call can reach the
    // destroyed encoder.
    e->opus = nullptr;
    __atomic_store_n(&e->dtx, 0, __ATOMIC_RELAXED);
    if (!ConstructOpus(e)) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "unable to construct opus encoder mid call after number of channels change.");
        return false;
    }
    // Before any accepted target the library refuses 0 and keeps the rate set at construction.
    opus_encoder_ctl(e->opus, OPUS_SET_BITRATE(opus_int32(e->targetBitRate)));
    ZelAudioFrameRepacketizerDestruct(&e->repacketizer);
    if (ZelAudioFrameRepacketizerConstruct(&e->repacketizer, &kFl32, e->sampleRate, e->channels, e->packetInterval,
                                           e->allocator) == nullptr) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "unable to construct frame repacketizer mid call after number of channels change.");
        // The old repacketizer is already destroyed; the flag keeps Destruct from destroying it
        // again.
        e->repacketizerGone = true;
        return false;
    }
    return true;
}

// Entry point for captured audio. Once the local frame is constructed, all exits go through done,
// which destructs it.
ZelBool ProcessFrame(ZelClientPlugInHost *p, const ZelMediaFrame *mediaFrame)
{
    ZelOpusEncoderPlugIn *e = Self(p);
    // Taken before any check, so a frame that is refused later still counts as activity for the
    // bit rate range.
    e->lastProcessTime = ZelTimeGetCurrentMonotonicTime();
    ZelAudioFrame frame;
    if (ZelAudioFrameConstructFromMediaFrame(&frame, mediaFrame) == nullptr) return false;
    bool result = false;
    if (e->invalid || e->repacketizerGone || e->opus == nullptr) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "invalid object flag is set on the OPUS plugin, the plugin can't encode/process data.");
        goto done;
    }
    if (ZelAudioFrameGetNumberOfChannels(&frame) != e->channels && !ChangeChannels(e, ZelAudioFrameGetNumberOfChannels(&frame)))
        goto done;
    // The settings are gathered after a possible channel change, so they carry the new sizes. The
    // callback captures nothing and gets the object as its void pointer argument.
    result = base::RepacketizeAndSend(
        {&e->repacketizer, &e->packetFrame, &kFl32, e->packetInterval, e->samplesPerPacket, e->sampleRate, e->channels}, &frame,
        &e->invalid, [](void *self) { return EncodeAndSend(static_cast<ZelOpusEncoderPlugIn *>(self)); }, e, LOG_CAT, kFile,
        {"problem inserting data into repacketizer.", "problem outputting data from the repacketizer."});
done:
    ZelAudioFrameDestruct(&frame);
    return result;
}

// Reports true even if the library refused the request; GetDiscontinuousTransmission tells what is
// really in force.
ZelBool SetDiscontinuousTransmission(ZelClientPlugInHost *p, ZelBool on)
{
    SetDtx(Self(p), on);
    return true;
}

ZelInt32 GetDiscontinuousTransmission(ZelClientPlugInHost *p) { return __atomic_load_n(&Self(p)->dtx, __ATOMIC_RELAXED); }

// Without a usable signal type nothing changes. Otherwise the type sets both the library's signal
// hint and discontinuous transmission, which is on for voice and off for the other type.
ZelBool SetProperties(ZelClientPlugInHost *p, ZelProperties *properties)
{
    ZelOpusEncoderPlugIn *e = Self(p);
    const char *text = nullptr;
    const base::SignalType type = base::GetSignalType(properties, LOG_CAT, kFile, &text);
    if (type == base::kSignalNone) return false;
    const bool voice = type == base::kSignalVoice;
    if (e->opus == nullptr || opus_encoder_ctl(e->opus, OPUS_SET_SIGNAL(voice ? OPUS_SIGNAL_VOICE : OPUS_SIGNAL_MUSIC)) != OPUS_OK)
        ZEL_LOG_WARNING(LOG_CAT, kFile, "OPUS_SET_SIGNAL request failed");
    SetDtx(e, voice);
    ZEL_LOG_INFO(LOG_CAT, kFile, "signalType property set to %s.", text);
    return false;
}

// One constant table shared by the instances. Construct reaches it through
// ZelOpusEncoderPlugInGet, since the table needs Construct's address and so has to come after it.
constexpr ZelAudioEncoderPlugIn kTable = base::EncoderTable(&Construct, &Destruct, &ProcessFrame, &ZelOpusEncoderPlugInSetTargetBitRate,
                                                               &ZelOpusEncoderPlugInGetNominalBitRate,
                                                               &ZelOpusEncoderPlugInGetPreferredBitRate,
                                                               &ZelOpusEncoderPlugInGetBitRateRange, &ZelOpusEncoderPlugInSetPacketInterval,
                                                               &SetDiscontinuousTransmission, &SetProperties,
                                                               &ProcessReceiverReport, &GetDiscontinuousTransmission);

// The number of rows must match the count that ZelOpusPlugInRegisterLogCategories passes on.
const base::Category kCategories[] = {
    {&zelOpusPlugInLogCategory, "ZelOpusPlugIn", "Plug-in for Opus audio"},
    {&zelOpusEncoderPlugInLogCategory, "ZelOpusEncoderPlugIn", "Plug-in for Opus audio encoder"},
    {&zelOpusDecoderPlugInLogCategory, "ZelOpusDecoderPlugIn", "Plug-in for Opus audio decoder"},
};

base::Module gModule = base::MakeModule(ZelOpusPlugInRegisterLogCategories);

} // namespace

extern "C" {

ZelBool ZelOpusPlugInRegisterLogCategories(void) { return base::RegisterCategories(kCategories, 3); }
ZelBool ZelOpusPlugInInitialize(void) { return base::ModuleInitialize(&gModule); }
void ZelOpusPlugInUninitialize(void) { base::ModuleUninitialize(&gModule); }

const ZelAudioEncoderPlugIn *ZelOpusEncoderPlugInGet(void) { return &kTable; }

// Takes a total that includes header overhead and keeps the payload part. If the overhead were
// 8000, a total of 32000 would set 24000. A total of 0 is ignored without a message, and a
// rejected total leaves the former target in force.
void ZelOpusEncoderPlugInSetTargetBitRate(ZelClientPlugInHost *p, ZelUint32 total)
{
    ZelOpusEncoderPlugIn *e = Self(p);
    if (total == 0) return;
    const ZelUint32 overhead = Overhead(e);
    // Must come before the subtraction below, which is unsigned and would wrap to a huge rate.
    if (total < overhead) {
        ZEL_LOG_WARNING(LOG_CAT, kFile, "Invalid target Opus bitrate: %u, less than header overhead estimated at %u bps", total,
                        overhead);
        return;
    }
    const ZelUint32 payload = total - overhead;
    if (payload < kMinimumPayloadRate || payload > kMaximumPayloadRate) {
        ZEL_LOG_WARNING(LOG_CAT, kFile,
                        "Invalid target Opus bitrate: %u (%u including %u header overhead), accepted values are between %u and %u bits per second.",
                        payload, total, overhead, kMinimumPayloadRate, kMaximumPayloadRate);
        return;
    }
    ZEL_LOG_INFO(LOG_CAT, kFile, "Opus plug-in target bit rate set to %u (%u including %u header overhead) (bps)", payload, total,
                 overhead);
    // Remembered apart from the library's own setting, so that ChangeChannels can give it to a
    // rebuilt encoder.
    e->targetBitRate = payload;
    if (e->opus != nullptr) opus_encoder_ctl(e->opus, OPUS_SET_BITRATE(opus_int32(payload)));
}

ZelUint32 ZelOpusEncoderPlugInGetNominalBitRate(ZelClientPlugInHost *p)
{
    ZelOpusEncoderPlugIn *e = Self(p);
    const ZelUint32 rate = Overhead(e) + e->currentBitRate;
    ZEL_LOG_INFO(LOG_CAT, kFile, "Opus encoder plug-in reporting nominal bit rate of %d bps", int(rate));
    return rate;
}

ZelUint32 ZelOpusEncoderPlugInGetPreferredBitRate(ZelClientPlugInHost *p)
{
    ZelOpusEncoderPlugIn *e = Self(p);
    // Grows with the channel count: 24000 for mono and 48000 for stereo, plus overhead.
    const ZelUint32 rate = e->channels * kInitialBitRate + Overhead(e);
    ZEL_LOG_INFO(LOG_CAT, kFile, "Opus encoder plug-in reporting preferred bit rate of %d bps", int(rate));
    return rate;
}

void ZelOpusEncoderPlugInGetBitRateRange(ZelClientPlugInHost *p, ZelUint32 *minimum, ZelUint32 *maximum)
{
    ZelOpusEncoderPlugIn *e = Self(p);
    // An encoder that is not processing frames reports 0 to 0, and so claims no bandwidth. The
    // lower bound for an active one lies above the smallest payload rate that a target may set.
    const bool active = base::IsActive(e->lastProcessTime);
    *minimum = active ? Overhead(e) + 6000 : 0;
    *maximum = active ? Overhead(e) + kMaximumPayloadRate : 0;
    ZEL_LOG_INFO(LOG_CAT, kFile, "Opus encoder plug-in reporting bit rate range of %d - %d bps", int(*minimum), int(*maximum));
}

ZelBool ZelOpusEncoderPlugInSetPacketInterval(ZelClientPlugInHost *p, ZelUint32 ms)
{
    ZelOpusEncoderPlugIn *e = Self(p);
    if (ms != 10 && ms != 20 && ms != 40 && ms != 60) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "Accepted packetization rates are 10, 20, 40, 60ms.");
        return false;
    }
    e->packetInterval = ms;
    // For all channels, as in ChangeChannels: 20 ms of stereo at 48000 Hz is 20 * 2 * 48000 / 1000
    // = 1920. Only the figures change here; ProcessFrame hands them to the repacketizing helper
    // with the next frame.
    e->samplesPerPacket = ms * e->channels * e->sampleRate / 1000;
    return true;
}

} // extern "C"
