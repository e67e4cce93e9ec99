/*
 * Turns Opus packets received over RTP into float audio frames and fills the holes left by lost
 * ones. ReceiveFrame checks each packet against the expected sequence number and timestamp,
 * recovers missing frames first and then decodes the packet itself. Decoding, concealment and
 * recovery all meet in Decode, which hands the frame on through OutputFrame. The Opus decoder
 * carries state from frame to frame, so these calls have to run in timestamp order.
 */
#include <opus.h>

#include <algorithm>

#include "Os/ZelLog.h"
#include "Samples/AudioPluginSamples/OpusPlugin/ZelOpusPlugIn.h"
#include "Samples/AudioPluginSamples/ZelAudioPlugInBase.h"

namespace {

namespace base = zel::audioplugin;

constexpr const char *kFile = "Samples/AudioPluginSamples/OpusPlugin/ZelOpusDecoderPlugIn";
constexpr ZelUint32 kRtpClock = 48000;
constexpr ZelUint32 kMostConcealed = 24000; // 500 ms at the RTP clock
constexpr ZelUint32 kDefaultDuration = 960;  // 20 ms
#define LOG_CAT zelOpusDecoderPlugInLogCategory

// kConceal extrapolates from the decoder state without any bytes; kFec rebuilds the frame before
// the given packet from redundant data which that packet may carry.
enum Method { kDecode = 0, kConceal = 1, kFec = 2 };

const ZelMediaFormat kFl32{ZEL_AUDIO_FORMAT_FL32};

// The cast needs header at the very start of the struct, since Construct hands out &d->header as
// the host pointer.
ZelOpusDecoderPlugIn *Self(ZelClientPlugInHost *p) { return reinterpret_cast<ZelOpusDecoderPlugIn *>(p); }

bool RateSupported(ZelUint32 rate)
{
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

const char *Name(const ZelOpusDecoderPlugIn *d) { return ZelStringCStr(&d->name); }

// Returns null on failure. Each jump to fail is made with the codec never created or already
// destroyed and no factory held, so a new step that can fail has to release the earlier ones
// before jumping.
ZelClientPlugInHost *Construct(const ZelAudioPlugInSource *, const ZelMedia *media, void *owner, ZelUintPtr word,
                               ZelAllocator *allocator)
{
    auto *d = base::NewDecoder<ZelOpusDecoderPlugIn>(media, ZelOpusDecoderPlugInGet(), owner, "opus decoder plugin", allocator);
    if (d == nullptr) return nullptr;
    d->expectedSequence = 0;
    d->expectedTimestamp = 0;
    d->tracking = false;
    // Gives a refused first packet a length to be concealed over before a good packet has set one.
    d->lastDuration = kDefaultDuration;
    d->owner = owner;
    d->word = word;
    d->factoryHeld = false;
    d->opus = nullptr;
    const ZelMediaImpl *m = ZelMediaGetImpl(media);
    d->sampleRate = m->clockRate;
    d->channels = m->channels;
    int error = 0;
    if (m->channels != 1 && m->channels != 2) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "Opus decoder can't work with %u channels.", m->channels);
        goto fail;
    }
    if (!RateSupported(m->clockRate)) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "Opus decoder can't work with sample rate: %u.", m->clockRate);
        goto fail;
    }
    d->opus = opus_decoder_create(opus_int32(d->sampleRate), int(d->channels), &error);
    if (d->opus == nullptr || error != OPUS_OK) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "Unable to create Opus with error %d", error);
        if (d->opus != nullptr) opus_decoder_destroy(d->opus);
        d->opus = nullptr;
        goto fail;
    }
    // 10 ms of samples over all channels: 48000 * 2 * 10 / 1000 = 960. A 20 ms stereo packet needs
    // 1920 and makes Decode rebuild the factory.
    d->factoryFrameSize = d->sampleRate * d->channels * 10 / 1000;
    if (ZelAudioFrameFactoryConstruct(&d->factory, d->sampleRate, d->channels, &kFl32, d->factoryFrameSize, Name(d),
                                      allocator) == nullptr) {
        opus_decoder_destroy(d->opus);
        goto fail;
    }
    d->factoryHeld = true;
    return &d->header;
fail:
    base::DeleteDecoder(d);
    return nullptr;
}

void Destruct(ZelClientPlugInHost *p)
{
    ZelOpusDecoderPlugIn *d = Self(p);
    if (d->factoryHeld) ZelAudioFrameFactoryDestruct(&d->factory);
    opus_decoder_destroy(d->opus);
    base::DeleteDecoder(d);
}

// One frame decoded (or concealed) from the packet bytes and handed on. For concealment the
// packet only gives the duration.
bool Decode(const ZelUint8 *bytes, ZelUint length, ZelOpusDecoderPlugIn *d, ZelUint32 timestamp, int method,
            ZelBool discontinuity, int samplesPerChannel)
{
    if (samplesPerChannel <= 0) return false;
    const ZelUint32 size = ZelUint32(samplesPerChannel) * d->channels;
    // The factory is built for one frame size, so a packet of another duration needs a new one.
    // factoryHeld is cleared before the attempt: after a failure the next call tries again, and
    // Destruct does not destruct the factory twice.
    if (size != d->factoryFrameSize || !d->factoryHeld) {
        if (d->factoryHeld) ZelAudioFrameFactoryDestruct(&d->factory);
        d->factoryHeld = false;
        if (ZelAudioFrameFactoryConstruct(&d->factory, d->sampleRate, d->channels, &kFl32, size, Name(d), d->allocator) ==
            nullptr) {
            ZEL_LOG_ERROR(LOG_CAT, kFile, "Decoder: %s, unable to construct frame factory.", Name(d));
            return false;
        }
        d->factoryFrameSize = size;
        d->factoryHeld = true;
    }
    ZelAudioFrame *pooled = ZelAudioFrameFactoryGetFrame(&d->factory);
    if (pooled == nullptr) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "Decoder: %s, unable to get frame from frame factory.", Name(d));
        return false;
    }
    ZelAudioFrame frame;
    if (ZelAudioFrameConstructCopy(&frame, pooled) == nullptr) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "Decoder: %s, unable to construct copy frame.", Name(d));
        return false;
    }
    auto *out = static_cast<float *>(ZelAudioFrameGetData(&frame));
    int result;
    // The last argument asks for the redundant copy of the previous frame; if the packet has none,
    // Opus conceals instead. samplesPerChannel is mere capacity for a normal decode, but for the
    // other two methods it is the length of the gap to fill.
    if (method == kDecode) result = opus_decode_float(d->opus, bytes, opus_int32(length), out, samplesPerChannel, 0);
    else if (method == kConceal) result = opus_decode_float(d->opus, nullptr, 0, out, samplesPerChannel, 0);
    else result = opus_decode_float(d->opus, bytes, opus_int32(length), out, samplesPerChannel, 1);
    if (result < 0) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "Unable to decode stream for %s with error %d", Name(d), result);
        ZelAudioFrameDestruct(&frame);
        return false;
    }
    ZelAudioFrameSetDiscontinuous(&frame, discontinuity);
    // The receiver's speech state is not reachable from here: frames carry none detected.
    base::OutputFrame(&d->header, &frame, timestamp, d->sampleRate, false, d->word);
    ZelAudioFrameDestruct(&frame);
    return true;
}

int SamplesAtRate(const ZelOpusDecoderPlugIn *d, ZelUint32 ticks)
{
    // 960 ticks at 16000 Hz give 960 * 16000 / 48000 = 320 samples per channel. The 64-bit product
    // cannot overflow before the division.
    return int(ZelUint64(ticks) * d->sampleRate / kRtpClock);
}

// A packet the library refuses (no duration, or undecodable) is a lost one: counted and
// concealed over the last duration seen.
void ConcealRefused(ZelOpusDecoderPlugIn *d, ZelUint32 timestamp)
{
    const bool callback = ZelClientPlugInHostHasFrameCallback(&d->header);
    if (!callback) ZelClientPlugInHostAddLostPackets(&d->header, 1);
    if (Decode(nullptr, 0, d, timestamp, kConceal, false, SamplesAtRate(d, d->lastDuration)) && !callback)
        ZelClientPlugInHostAddConcealedPackets(&d->header, 1);
}

void RecoverMissingFrames(ZelOpusDecoderPlugIn *d, const ZelDataBuffer *packet, ZelUint32 timestamp, ZelUint32 duration,
                          ZelUint32 missing)
{
    const bool callback = ZelClientPlugInHostHasFrameCallback(&d->header);
    if (!callback) ZelClientPlugInHostAddLostPackets(&d->header, ZelInt32(missing));
    // With 960 ticks a packet the limit is 24000 / 960 = 25, so of 40 missing packets the 15
    // oldest stay unfilled. duration must not be zero; ReceiveFrame turns such packets away
    // earlier.
    const ZelUint32 attempts = std::min(missing, kMostConcealed / duration);
    ZelUint32 successes = 0;
    // Runs from oldest to newest. With 3 missing before timestamp 9600 at 960 ticks each, the
    // frames at 6720 and 7680 are concealed and the one at 8640, directly before the packet, is
    // rebuilt from its redundant data.
    for (ZelUint32 n = attempts; n >= 1; --n) {
        const ZelUint32 at = timestamp - n * duration;
        const int samples = SamplesAtRate(d, duration);
        ZEL_LOG_INFO(LOG_CAT, kFile, "%s Concealing %d samples with timestamp:%u", Name(d), samples, at);
        if (!Decode(packet->data, packet->length, d, at, n >= 2 ? kConceal : kFec, false, samples)) {
            ZEL_LOG_INFO(LOG_CAT, kFile, "Unable to conceal packet for %s", Name(d));
            continue;
        }
        ++successes;
        if (!callback) ZelClientPlugInHostAddConcealedPackets(&d->header, 1);
    }
    ZEL_LOG_WARNING(LOG_CAT, kFile, "%s %u packets missing, attempted to conceal %u, successfully concealed %u.", Name(d), missing,
                    attempts, successes);
}

ZelBool ReceiveFrame(ZelClientPlugInHost *p, const ZelRtpHeader *header, const ZelMediaPayload *payload)
{
    ZelOpusDecoderPlugIn *d = Self(p);
    const ZelUint16 sequence = header->sequenceNumber;
    const ZelUint32 timestamp = header->timestamp;
    ZelUint32 missing = 0;
    // A marked or first packet restarts the tracking, so it is never judged late and no loss is
    // counted before it.
    if (header->marker || !d->tracking) {
        if (header->marker) ZEL_LOG_DEBUG(LOG_CAT, kFile, "%s discontinuity bit set", Name(d));
        d->tracking = true;
        d->expectedSequence = sequence;
        d->expectedTimestamp = timestamp;
    } else {
        // The signed 16-bit difference survives wraparound: expecting 65535 and receiving 1 gives
        // 2 missing packets. A repeated or late packet gives a negative gap and is dropped without
        // moving the expectation.
        const ZelInt16 gap = ZelInt16(ZelUint16(sequence - d->expectedSequence));
        if (gap < 0) {
            ZEL_LOG_WARNING(LOG_CAT, kFile, "%s Dropping an out of order packet: expected next RTP sequence number %u, received %u",
                            Name(d), unsigned(d->expectedSequence), unsigned(sequence));
            return false;
        }
        missing = ZelUint32(gap);
    }
    d->expectedSequence = ZelUint16(sequence + 1);
    const ZelDataBuffer *packet = base::PacketBytes(payload);
    if (packet == nullptr) return false;
    // Measured in RTP ticks to compare with timestamps; the output size is measured separately at
    // the decoder's rate.
    const int duration =
        packet->length > 0 ? opus_packet_get_nb_samples(packet->data, opus_int32(packet->length), opus_int32(kRtpClock)) : OPUS_BAD_ARG;
    if (duration <= 0) {
        ZEL_LOG_WARNING(LOG_CAT, kFile, "%s Dropping a packet the codec refuses (error %d)", Name(d), duration);
        d->expectedTimestamp = timestamp + d->lastDuration;
        ConcealRefused(d, timestamp);
        return false;
    }
    const ZelUint32 D = ZelUint32(duration);
    d->lastDuration = D;
    ZelBool discontinuity = false;
    // Missing packets are concealed only if the timestamps agree with the sequence numbers.
    // Expecting 1000 with one packet of 960 missing, this one should read 1960; 2920 leaves 960
    // ticks unexplained, so the frame is marked discontinuous and nothing is concealed. The signed
    // difference copes with timestamp wraparound.
    if (header->marker) {
        discontinuity = true;
    } else if (ZelInt32(timestamp - (d->expectedTimestamp + missing * D)) > 0) {
        ZEL_LOG_DEBUG(LOG_CAT, kFile,
                      "%s: based on rtp timestamps is missing %u packets not reflected in the sequence numbers. Setting marker bit.",
                      Name(d), (timestamp - d->expectedTimestamp - missing * D) / D);
        discontinuity = true;
    } else if (missing > 0) {
        RecoverMissingFrames(d, packet, timestamp, D, missing);
    }
    d->expectedTimestamp = timestamp + D;
    const int samples = opus_packet_get_nb_samples(packet->data, opus_int32(packet->length), opus_int32(d->sampleRate));
    if (!Decode(packet->data, packet->length, d, timestamp, kDecode, discontinuity, samples)) {
        // lastDuration is already this packet's own, so concealment covers exactly its slot. The
        // result is false even when a concealed frame was handed on.
        ConcealRefused(d, timestamp);
        return false;
    }
    return true;
}

constexpr ZelAudioDecoderPlugIn kTable = base::DecoderTable(&Construct, &Destruct, &ReceiveFrame);

} // namespace

extern "C" const ZelAudioDecoderPlugIn *ZelOpusDecoderPlugInGet(void) { return &kTable; }
