/*
 * Encodes 16-bit mono audio with Speex and sends it in packets of 20 to 80 ms. Audio is cut twice:
 * ProcessFrame gathers host frames into packetFrame, then Encode splits that into codec frames and
 * packs them into one bit buffer. If Speex reports every codec frame of a packet as not worth
 * sending, EncodeAndSend withholds it and its bits stay in the buffer for the next packet that
 * goes out. The sample counters carry that silence into the timestamps. The log categories and
 * module entry points shared with the decoder also live here.
 */
#include <speex/speex.h>


#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Os/ZelTime.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/ZelSpeexPlugIn.h"
#include "Samples/AudioPluginSamples/ZelAudioPlugInBase.h"
#include "Utils/ZelUtils.h"

extern "C" {
// All three start at -1, and kCategories holds their addresses for registration. The decoder's
// source logs through the third one.
ZelInt zelSpeexPlugInLogCategory = -1;
ZelInt zelSpeexEncoderPlugInLogCategory = -1;
ZelInt zelSpeexDecoderPlugInLogCategory = -1;
}

namespace {

namespace base = zel::audioplugin;

constexpr const char *kFile = "Samples/AudioPluginSamples/SpeexPlugin/ZelSpeexEncoderPlugIn";
constexpr ZelUint32 kOutputCapacity = 4000;
constexpr ZelUint32 kInitialInterval = 40;
// More than any codec frame takes at the highest quality (ultra-wideband, 44 kbit/s: 110 bytes).
constexpr int kMostBytesPerFrame = 200;
#define LOG_CAT zelSpeexEncoderPlugInLogCategory

const ZelMediaFormat kIn16{ZEL_AUDIO_FORMAT_IN16};

ZelSpeexEncoderPlugIn *Self(ZelClientPlugInHost *p) { return reinterpret_cast<ZelSpeexEncoderPlugIn *>(p); }

// Builds the parts in a fixed order and records each step in built, so that a failure releases
// exactly what exists, in reverse order. Returns null on failure.
ZelClientPlugInHost *Construct(const ZelAudioPlugInSource *, const ZelMedia *media, void *owner, ZelUintPtr word,
                               ZelAllocator *allocator)
{
    auto *e = base::NewInstance<ZelSpeexEncoderPlugIn>(media, ZelSpeexEncoderPlugInGet(), owner, allocator);
    if (e == nullptr) return nullptr;
    e->currentBitRate = e->targetBitRate = 0;
    e->lastPacketSamples = e->samplesSinceSent = e->withheldFrames = 0;
    e->invalid = false;
    e->send = false;
    e->owner = owner;
    e->word = word;
    e->speex = nullptr;
    const ZelMediaImpl *m = ZelMediaGetImpl(media);
    e->sampleRate = m->clockRate;
    e->channels = 1;
    // These variables are declared ahead of the first goto, because C++ forbids jumping past an
    // initialization.
    int built = 0; // 1 output, 2 codec, 3 frame repacketizer, 4 packet repacketizer, 5 codec frame
    int frameSize = 0;
    spx_int32_t value = 0;
    if (ZelDataBufferConstruct(&e->output, kOutputCapacity, allocator) == nullptr) goto fail;
    built = 1;
    if (m->channels != 1) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "Speex encoder can't work with %u channels.", m->channels);
        goto fail;
    }
    if (m->clockRate == 8000) e->mode = speex_lib_get_mode(SPEEX_MODEID_NB);
    else if (m->clockRate == 16000) e->mode = speex_lib_get_mode(SPEEX_MODEID_WB);
    else if (m->clockRate == 32000) e->mode = speex_lib_get_mode(SPEEX_MODEID_UWB);
    else {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "Speex encoder can't work with sample rate: %u.", m->clockRate);
        goto fail;
    }
    e->quality = 8;
    e->packetInterval = kInitialInterval;
    speex_bits_init(&e->bits);
    e->speex = speex_encoder_init(e->mode);
    if (e->speex == nullptr) {
        // built is still 1 here, so the cleanup below would skip the bits; they are released on
        // the spot.
        speex_bits_destroy(&e->bits);
        goto fail;
    }
    built = 2;
    speex_encoder_ctl(e->speex, SPEEX_GET_FRAME_SIZE, &frameSize);
    // Speex fixes the frame size for each mode: 160 samples at 8000 Hz give 160 * 1000 / 8000 = 20
    // ms. The repacketizer wants this duration, and samplesPerCodecFrame is worked back from it to
    // 160.
    e->codecFrameDuration = ZelUint32(frameSize) * 1000 / e->sampleRate;
    value = e->quality;
    speex_encoder_ctl(e->speex, SPEEX_SET_QUALITY, &value);
    value = 20;
    // The tuning is the packet loss in percent that the encoder should expect.
    speex_encoder_ctl(e->speex, SPEEX_SET_PLC_TUNING, &value);
    e->samplesPerCodecFrame = e->sampleRate * e->codecFrameDuration / 1000;
    // At 8000 Hz the initial 40 ms make 320 samples, which is two codec frames.
    e->samplesPerPacket = e->packetInterval * e->sampleRate / 1000;
    if (ZelAudioFrameRepacketizerConstruct(&e->codecFrameRepacketizer, &kIn16, e->sampleRate, 1, e->codecFrameDuration,
                                           allocator) == nullptr)
        goto fail;
    built = 3;
    if (ZelAudioFrameRepacketizerConstruct(&e->packetRepacketizer, &kIn16, e->sampleRate, 1, e->packetInterval, allocator) ==
        nullptr)
        goto fail;
    built = 4;
    if (ZelAudioFrameImplConstruct(&e->codecFrame, &kIn16, nullptr, e->samplesPerCodecFrame * 4, e->samplesPerCodecFrame,
                                   e->sampleRate, 1, nullptr, allocator) == nullptr)
        goto fail;
    built = 5;
    // The last step that can fail, so packetFrame needs no stage of its own in built.
    if (ZelAudioFrameImplConstruct(&e->packetFrame, &kIn16, nullptr, e->samplesPerPacket * 4, e->samplesPerPacket, e->sampleRate,
                                   1, nullptr, allocator) == nullptr)
        goto fail;
    e->lastProcessTime = base::kNeverProcessed;
    return &e->header;
fail:
    // Each test covers its own stage and all later ones, so a failure at stage 3 releases the
    // codec frame repacketizer, the codec and the output buffer.
    if (built >= 5) ZelAudioFrameDestruct(&e->codecFrame);
    if (built >= 4) ZelAudioFrameRepacketizerDestruct(&e->packetRepacketizer);
    if (built >= 3) ZelAudioFrameRepacketizerDestruct(&e->codecFrameRepacketizer);
    if (built >= 2) {
        speex_encoder_destroy(e->speex);
        speex_bits_destroy(&e->bits);
    }
    if (built >= 1) ZelDataBufferDestruct(&e->output);
    base::DeleteInstance(e);
    return nullptr;
}

void Destruct(ZelClientPlugInHost *p)
{
    ZelSpeexEncoderPlugIn *e = Self(p);
    ZelAudioFrameDestruct(&e->packetFrame);
    ZelAudioFrameDestruct(&e->codecFrame);
    ZelAudioFrameRepacketizerDestruct(&e->packetRepacketizer);
    ZelAudioFrameRepacketizerDestruct(&e->codecFrameRepacketizer);
    speex_encoder_destroy(e->speex);
    speex_bits_destroy(&e->bits);
    ZelDataBufferDestruct(&e->output);
    base::DeleteInstance(e);
}

// Encodes packetFrame behind any withheld bits and sets send if at least one codec frame must go
// out. Null means failure; a withheld packet still returns the output buffer, so the caller has to
// look at send before using it.
ZelDataBuffer *Encode(ZelSpeexEncoderPlugIn *e)
{
    // The same buffer serves every packet, so it must be exclusive before the bytes of the last
    // packet are overwritten.
    if (!ZelDataBufferMakeExclusive(&e->output)) return nullptr;
    // A backlog of withheld frames that is long, or that this packet could push past the output
    // buffer, is dropped whole: the packet never ends mid-frame. Its samples still count.
    // Codec frames a failed fill left ready go into this packet too (at most a packet's more).
    const int incoming = int(e->samplesPerPacket / (e->samplesPerCodecFrame != 0 ? e->samplesPerCodecFrame : 1)) *
                         (e->codecFrameRepacketizer.outputAvailable ? 2 : 1);
    // At 8000 Hz and 40 ms, incoming is 320 / 160 = 2, so 400 bytes are reserved and a backlog
    // above 3600 bytes is dropped. With frames left ready it is 4, and the limit falls to 3200
    // bytes.
    if (e->withheldFrames >= ZEL_SPEEX_MAX_WITHHELD_FRAMES ||
        speex_bits_nbytes(&e->bits) + incoming * kMostBytesPerFrame > int(kOutputCapacity)) {
        speex_bits_reset(&e->bits);
        e->withheldFrames = 0;
    }
    const auto take = [e](ZelBool *ready) {
        if (!ZelAudioFrameRepacketizerFillAudioFrame(&e->codecFrameRepacketizer, &e->codecFrame, ready)) {
            ZEL_LOG_ERROR(LOG_CAT, kFile, "Unable to output frame from the repacketizer.");
            return false;
        }
        e->samplesSinceSent += ZelAudioFrameGetNumberOfSamples(&e->codecFrame);
        // The encode call must stay on the left of the ||. With send first, a frame after one that
        // must go out would never be encoded.
        e->send = (speex_encode_int(e->speex, static_cast<spx_int16_t *>(ZelAudioFrameGetData(&e->codecFrame)), &e->bits) != 0) ||
                  e->send;
        ++e->withheldFrames;
        return true;
    };
    // Cleared once per packet and before both TakeReady calls, since frames taken by either of
    // them can set it.
    e->send = false;
    // Codec frames a failed fill left ready are encoded first: until they are taken the
    // repacketizer refuses the packet.
    if (!ZelAudioFrameRepacketizerTakeReady(&e->codecFrameRepacketizer, take)) return nullptr;
    ZelBool ready = false;
    if (!ZelAudioFrameRepacketizerInputAudioFrame(&e->codecFrameRepacketizer, &e->packetFrame, &ready)) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "Unable to input frame to repacketizer.");
        return nullptr;
    }
    if (!ZelAudioFrameRepacketizerTakeReady(&e->codecFrameRepacketizer, take)) return nullptr;
    // Written only when it goes out: writing pads the last byte with a terminator that the
    // library leaves in place, so frames packed after it into a withheld backlog would be
    // corrupted.
    if (e->send) {
        const int bytes = speex_bits_write(&e->bits, reinterpret_cast<char *>(e->output.data), int(kOutputCapacity));
        // The length changes only if the write succeeded and fits the buffer.
        if (bytes >= 0 && ZelUint32(bytes) <= ZelDataBufferGetCapacity(&e->output)) e->output.length = ZelUint(bytes);
    }
    spx_int32_t rate = 0;
    speex_encoder_ctl(e->speex, SPEEX_GET_BITRATE, &rate);
    // Kept for NominalBitRate; a query that yields nothing positive leaves the former rate.
    if (rate > 0) e->currentBitRate = ZelUint32(rate);
    return &e->output;
}

// A withheld packet counts as success. Its bits, withheldFrames and samplesSinceSent are kept,
// because the next packet sent begins with that audio.
bool EncodeAndSend(ZelSpeexEncoderPlugIn *e)
{
    ZelDataBuffer *packet = Encode(e);
    if (packet == nullptr) return false;
    if (!e->send) return true; // silence: carried by the next packet sent
    ZelClientEncodedPacketInfo info{};
    // The increment is the length of the packet before this one. With packets of 320 samples and
    // the second withheld, the third goes out 320 after the first and holds 640 samples, so the
    // fourth gets an increment of 640.
    info.timestampIncrement = e->lastPacketSamples;
    info.marker = 0;
    info.captureTime = ZelMediaFrameGetTimestamp(&e->packetFrame.base);
    info.sendClass = 1;
    ZelClientPlugInHostSendEncodedFrame(&e->header, packet, &info, e->word, 0);
    // The bits may be cleared only after a send; until then they are the sole copy of the withheld
    // frames.
    speex_bits_reset(&e->bits);
    e->withheldFrames = 0;
    e->lastPacketSamples = e->samplesSinceSent;
    e->samplesSinceSent = 0;
    return true;
}

ZelBool ProcessFrame(ZelClientPlugInHost *p, const ZelMediaFrame *mediaFrame)
{
    ZelSpeexEncoderPlugIn *e = Self(p);
    // Noted before the frame is looked at, so even a refused frame marks the encoder as active for
    // GetBitRateRange.
    e->lastProcessTime = ZelTimeGetCurrentMonotonicTime();
    ZelAudioFrame frame;
    if (ZelAudioFrameConstructFromMediaFrame(&frame, mediaFrame) == nullptr) return false;
    bool result = false;
    // RepacketizeAndSend is given the address of this flag. While it is set, frames are refused,
    // but the local frame must still be destructed, hence the goto.
    if (e->invalid) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "invalid object flag is set on the SPEEX plugin, the plugin can't encode/process data.");
        goto done;
    }
    // Interval and packet size are passed anew with each frame, which is how a change made by
    // SetPacketInterval reaches the repacketizing. The lambda brings the untyped pointer back to
    // the encoder.
    result = base::RepacketizeAndSend(
        {&e->packetRepacketizer, &e->packetFrame, &kIn16, e->packetInterval, e->samplesPerPacket, e->sampleRate, 1}, &frame,
        &e->invalid, [](void *self) { return EncodeAndSend(static_cast<ZelSpeexEncoderPlugIn *>(self)); }, e, LOG_CAT, kFile,
        {"Unable to input frame to repacketizer.", "Unable to output frame from repacketizer."});
done:
    ZelAudioFrameDestruct(&frame);
    return result;
}

// Uses the samples of the last packet sent, withheld ones included.
ZelUint32 Overhead(const ZelSpeexEncoderPlugIn *e) { return base::PacketOverhead(e->sampleRate, e->lastPacketSamples); }

void SetTargetBitRate(ZelClientPlugInHost *p, ZelUint32 total) { Self(p)->targetBitRate = total; }

ZelUint32 NominalBitRate(ZelClientPlugInHost *p)
{
    ZelSpeexEncoderPlugIn *e = Self(p);
    // Reports 0 while the latest packet was withheld, and before the first one is encoded.
    return e->send ? Overhead(e) + e->currentBitRate : 0;
}

void GetBitRateRange(ZelClientPlugInHost *p, ZelUint32 *minimum, ZelUint32 *maximum)
{
    ZelSpeexEncoderPlugIn *e = Self(p);
    *minimum = *maximum = base::IsActive(e->lastProcessTime) ? NominalBitRate(p) : 0;
}

ZelBool SetPacketInterval(ZelClientPlugInHost *p, ZelUint32 ms)
{
    ZelSpeexEncoderPlugIn *e = Self(p);
    if (ms != 20 && ms != 40 && ms != 60 && ms != 80) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "Accepted packetization rates are 20, 40, 60, 80ms.");
        return false;
    }
    e->packetInterval = ms;
    // For example, 60 ms at 16000 Hz gives 960 samples. A refused interval leaves both values as
    // they were.
    e->samplesPerPacket = ms * e->channels * e->sampleRate / 1000;
    return true;
}

// When on, Speex may report that a frame need not be sent, and that is what makes EncodeAndSend
// withhold packets.
ZelBool SetDiscontinuousTransmission(ZelClientPlugInHost *p, ZelBool on)
{
    spx_int32_t value = on ? 1 : 0;
    return speex_encoder_ctl(Self(p)->speex, SPEEX_SET_DTX, &value) == 0;
}

ZelBool SetProperties(ZelClientPlugInHost *p, ZelProperties *properties)
{
    ZelSpeexEncoderPlugIn *e = Self(p);
    const char *text = nullptr;
    const base::SignalType type = base::GetSignalType(properties, LOG_CAT, kFile, &text);
    // Without a usable signal type the encoder keeps its present settings.
    if (type == base::kSignalNone) return false;
    const bool voice = type == base::kSignalVoice;
    // Voice trades some rate for resilience to loss; the other signal type takes the higher
    // quality and expects no loss.
    spx_int32_t quality = voice ? 8 : 10, tuning = voice ? 20 : 0, bitRate = voice ? 29600 : 42200;
    e->quality = quality;
    speex_encoder_ctl(e->speex, SPEEX_SET_QUALITY, &quality);
    speex_encoder_ctl(e->speex, SPEEX_SET_PLC_TUNING, &tuning);
    // Set after the quality, because Speex picks a quality to match a requested bit rate and so
    // the later call decides.
    speex_encoder_ctl(e->speex, SPEEX_SET_BITRATE, &bitRate);
    ZEL_LOG_INFO(LOG_CAT, kFile, "signalType property set to %s.", text);
    return false;
}

constexpr ZelAudioEncoderPlugIn kTable = base::EncoderTable(&Construct, &Destruct, &ProcessFrame, &SetTargetBitRate, &NominalBitRate,
                                                               &NominalBitRate, &GetBitRateRange, &SetPacketInterval,
                                                               &SetDiscontinuousTransmission, &SetProperties);

const base::Category kCategories[] = {
    {&zelSpeexPlugInLogCategory, "ZelSpeexPlugIn", "Plug-in for Speex audio"},
    {&zelSpeexEncoderPlugInLogCategory, "ZelSpeexEncoderPlugIn", "Plug-in for Speex audio encoder"},
    {&zelSpeexDecoderPlugInLogCategory, "ZelSpeexDecoderPlugIn", "Plug-in for Speex audio decoder"},
};

base::Module gModule = base::MakeModule(ZelSpeexPlugInRegisterLogCategories);

} // namespace

extern "C" {

// The count must match the number of entries in kCategories.
ZelBool ZelSpeexPlugInRegisterLogCategories(void) { return base::RegisterCategories(kCategories, 3); }
ZelBool ZelSpeexPlugInInitialize(void) { return base::ModuleInitialize(&gModule); }
void ZelSpeexPlugInUninitialize(void) { base::ModuleUninitialize(&gModule); }
const ZelAudioEncoderPlugIn *ZelSpeexEncoderPlugInGet(void) { return &kTable; }

} // extern "C"
