/*
 * Turns received Speex packets into 16-bit audio frames for the host and fills short losses with
 * the Speex library's own concealment. ReceiveFrame checks the sequence number and timestamp, has
 * RecoverMissingFrames fill a gap before the packet, then runs Decode, which hands on each codec
 * frame as soon as it is ready. A packet that yields no frame goes to ConcealRefused instead. The
 * Speex decoder state is shared by decoding and concealment, so both must run in timestamp order.
 * Two clocks are kept: decodedEnd is where the audio handed on so far ends, expectedTimestamp is
 * where the next packet should begin.
 */
#include <speex/speex.h>

#include <algorithm>

#include "Os/ZelLog.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/ZelSpeexPlugIn.h"
#include "Samples/AudioPluginSamples/ZelAudioPlugInBase.h"

namespace {

namespace base = zel::audioplugin;

constexpr const char *kFile = "Samples/AudioPluginSamples/SpeexPlugin/ZelSpeexDecoderPlugIn";
constexpr ZelUint32 kMostConcealedFrames = 4;
// More codec frames than one packet of the longest interval and the longest withheld backlog.
constexpr int kMostFramesPerPacket = 64;
#define LOG_CAT zelSpeexDecoderPlugInLogCategory

// The host is given &d->header and passes it back, so the cast holds only while header is the
// first member of the struct.
ZelSpeexDecoderPlugIn *Self(ZelClientPlugInHost *p) { return reinterpret_cast<ZelSpeexDecoderPlugIn *>(p); }
const char *Name(const ZelSpeexDecoderPlugIn *d) { return ZelStringCStr(&d->name); }
const ZelMediaFormat kIn16{ZEL_AUDIO_FORMAT_IN16};

// Returns null on failure with everything built so far released. Only mono at 8000, 16000 or 32000
// Hz is accepted, one Speex mode for each rate.
ZelClientPlugInHost *Construct(const ZelAudioPlugInSource *, const ZelMedia *media, void *owner, ZelUintPtr word,
                               ZelAllocator *allocator)
{
    auto *d = base::NewDecoder<ZelSpeexDecoderPlugIn>(media, ZelSpeexDecoderPlugInGet(), owner, "speex decoder plugin", allocator);
    if (d == nullptr) return nullptr;
    d->expectedSequence = 0;
    d->expectedTimestamp = 0;
    d->tracking = false;
    d->owner = owner;
    d->word = word;
    d->speex = nullptr;
    const ZelMediaImpl *m = ZelMediaGetImpl(media);
    d->sampleRate = m->clockRate;
    d->channels = m->channels;
    // Declared ahead of the first goto, because C++ forbids a jump past an initialized variable
    // into its scope.
    int frameSize = 0;
    if (m->channels != 1) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "speex decoder can't work with %u channels.", m->channels);
        goto fail;
    }
    if (m->clockRate == 8000) d->mode = speex_lib_get_mode(SPEEX_MODEID_NB);
    else if (m->clockRate == 16000) d->mode = speex_lib_get_mode(SPEEX_MODEID_WB);
    else if (m->clockRate == 32000) d->mode = speex_lib_get_mode(SPEEX_MODEID_UWB);
    else {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "Speex decoder can't work with sample rate: %u.", m->clockRate);
        goto fail;
    }
    speex_bits_init(&d->bits);
    d->speex = speex_decoder_init(d->mode);
    // A frame size of zero must not get through: frameSize, and lastDuration which is built from
    // it, are divisors later on.
    if (d->speex == nullptr || speex_decoder_ctl(d->speex, SPEEX_GET_FRAME_SIZE, &frameSize) != 0 || frameSize <= 0) {
        if (d->speex != nullptr) speex_decoder_destroy(d->speex);
        speex_bits_destroy(&d->bits);
        goto fail;
    }
    d->frameSize = ZelUint32(frameSize);
    d->samplesPerFrame = d->frameSize * d->channels;
    // No packet has been seen yet, so the first one is assumed to last one codec frame until
    // Decode has counted its real frames.
    d->lastDuration = d->frameSize;
    if (ZelAudioFrameFactoryConstruct(&d->factory, d->sampleRate, d->channels, &kIn16, d->samplesPerFrame, Name(d), allocator) ==
        nullptr) {
        speex_decoder_destroy(d->speex);
        speex_bits_destroy(&d->bits);
        goto fail;
    }
    d->decodedEnd = 0;
    d->concealmentRemaining = 0;
    return &d->header;
fail:
    // Each branch that fails after speex_bits_init has already released the codec state and the
    // bits, so only the instance itself is left.
    base::DeleteDecoder(d);
    return nullptr;
}

void Destruct(ZelClientPlugInHost *p)
{
    ZelSpeexDecoderPlugIn *d = Self(p);
    ZelAudioFrameFactoryDestruct(&d->factory);
    speex_decoder_destroy(d->speex);
    speex_bits_destroy(&d->bits);
    base::DeleteDecoder(d);
}

// On true the caller owns the frame and must destruct it; on false there is nothing to destruct.
bool TakeFrame(ZelSpeexDecoderPlugIn *d, ZelAudioFrame *frame)
{
    ZelAudioFrame *pooled = ZelAudioFrameFactoryGetFrame(&d->factory);
    if (pooled == nullptr) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "unable to get frame from factory");
        return false;
    }
    if (ZelAudioFrameConstructCopy(frame, pooled) == nullptr) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "unable to construct copy audio frame");
        return false;
    }
    return true;
}

void Output(ZelSpeexDecoderPlugIn *d, const ZelAudioFrame *frame, ZelUint32 timestamp)
{
    // The receiver's speech state is not reachable from here: frames carry none detected.
    base::OutputFrame(&d->header, frame, timestamp, d->sampleRate, false, d->word);
}

// One codec frame of the library's loss concealment at the timestamp.
bool Conceal(ZelSpeexDecoderPlugIn *d, ZelUint32 timestamp)
{
    ZelAudioFrame frame;
    if (!TakeFrame(d, &frame)) return false;
    // A null bit buffer tells Speex that the frame was lost, and it extrapolates from its decoder
    // state.
    speex_decode_int(d->speex, nullptr, static_cast<spx_int16_t *>(ZelAudioFrameGetData(&frame)));
    Output(d, &frame, timestamp);
    ZelAudioFrameDestruct(&frame);
    // Stops at zero, since the subtraction is unsigned and ConcealRefused gets here without
    // setting a remaining amount first.
    d->concealmentRemaining = d->concealmentRemaining > d->samplesPerFrame ? d->concealmentRemaining - d->samplesPerFrame : 0;
    return true;
}

// The packet's codec frames from the timestamp on, handed on one by one; the number decoded.
// *failed tells that decoding stopped early (a corrupt stream, or no frame to be had).
int Decode(ZelSpeexDecoderPlugIn *d, const ZelDataBuffer *packet, ZelUint32 timestamp, ZelBool discontinuity, bool *failed)
{
    *failed = false;
    // Set before the empty check, so that a packet without data still leaves decodedEnd at its own
    // start.
    d->decodedEnd = timestamp;
    if (packet->length == 0) return 0;
    speex_bits_reset(&d->bits);
    speex_bits_read_from(&d->bits, reinterpret_cast<const char *>(packet->data), int(packet->length));
    int frames = 0;
    // Fewer than 5 bits left over are taken as padding of the last byte, not as another frame.
    while (frames < kMostFramesPerPacket && speex_bits_remaining(&d->bits) >= 5) {
        ZelAudioFrame frame;
        if (!TakeFrame(d, &frame)) {
            *failed = true;
            break;
        }
        const int r = speex_decode_int(d->speex, &d->bits, static_cast<spx_int16_t *>(ZelAudioFrameGetData(&frame)));
        // Speex returns -1 at the end of the stream, such as at the terminator the encoder pads
        // with. That is a normal end, so *failed stays false.
        if (r == -1) {
            ZelAudioFrameDestruct(&frame);
            break;
        }
        // A negative remainder means the frame read past the end of the packet, so its samples are
        // discarded even if the decoder returned 0.
        if (r != 0 || speex_bits_remaining(&d->bits) < 0) {
            ZelAudioFrameDestruct(&frame);
            ZEL_LOG_WARNING(LOG_CAT, kFile, "%s Corrupt Stream", Name(d));
            *failed = true;
            break;
        }
        ZelAudioFrameSetDiscontinuous(&frame, discontinuity);
        Output(d, &frame, timestamp);
        ZelAudioFrameDestruct(&frame);
        // Timestamps count samples at the clock rate: at 8000 Hz a packet at 1000 with two frames
        // of 160 gives frames at 1000 and 1160, and decodedEnd 1320.
        timestamp += d->frameSize;
        ++frames;
    }
    d->decodedEnd = timestamp;
    return frames;
}

// Fills the span from decodedEnd to the timestamp, oldest frame first. With frames of 160,
// decodedEnd 1000 and timestamp 1320, n is 2 and frames are made at 1000 and 1160. The loss
// counters are left alone when the host has a frame callback.
void RecoverMissingFrames(ZelSpeexDecoderPlugIn *d, ZelUint32 timestamp, ZelUint32 missing)
{
    const bool callback = ZelClientPlugInHostHasFrameCallback(&d->header);
    if (!callback) ZelClientPlugInHostAddLostPackets(&d->header, ZelInt32(missing));
    const ZelUint32 n = (timestamp - d->decodedEnd) / d->frameSize;
    ZelUint32 successes = 0;
    // Longer gaps are left unfilled. A timestamp behind decodedEnd wraps to a huge n and is turned
    // away by the same test.
    if (n >= 1 && n <= kMostConcealedFrames) {
        for (ZelUint32 k = n; k >= 1; --k) {
            const ZelUint32 at = timestamp - k * d->frameSize;
            d->concealmentRemaining = k * d->samplesPerFrame;
            ZEL_LOG_INFO(LOG_CAT, kFile, "%s Concealing %d samples with timestamp:%u", Name(d), int(d->samplesPerFrame), at);
            if (!Conceal(d, at)) {
                ZEL_LOG_INFO(LOG_CAT, kFile, "Unable to conceal packet for %s", Name(d));
                continue;
            }
            ++successes;
        }
    }
    // Frames are concealed, packets counted: a packet of several codec frames counts once, and
    // never more packets than were lost.
    const ZelUint32 framesPerPacket = std::max<ZelUint32>(1, d->lastDuration / d->frameSize);
    // Rounds up to whole packets: with two frames per packet and one packet lost, two successes
    // give (2 + 1) / 2 = 1.
    const ZelUint32 concealed = std::min(missing, (successes + framesPerPacket - 1) / framesPerPacket);
    if (!callback && concealed > 0) ZelClientPlugInHostAddConcealedPackets(&d->header, ZelInt32(concealed));
    ZEL_LOG_WARNING(LOG_CAT, kFile,
                    "%s Missing %u packets, expected/received timestamp: %u/%u/%u, attempted to recover %u, recovered %u", Name(d),
                    missing, d->decodedEnd, timestamp, timestamp - d->decodedEnd, std::min(missing, kMostConcealedFrames),
                    successes);
}

// The packet could not be decoded at all: counted lost and concealed by one codec frame.
void ConcealRefused(ZelSpeexDecoderPlugIn *d, ZelUint32 timestamp)
{
    const bool callback = ZelClientPlugInHostHasFrameCallback(&d->header);
    if (!callback) ZelClientPlugInHostAddLostPackets(&d->header, 1);
    if (Conceal(d, timestamp) && !callback) ZelClientPlugInHostAddConcealedPackets(&d->header, 1);
    // Moves on by one codec frame even if Conceal failed, so a later recovery does not fill this
    // span again.
    d->decodedEnd = timestamp + d->frameSize;
}

// Returns true only if the whole packet was decoded. After a late corruption it returns false
// although the earlier frames have already been handed on.
ZelBool ReceiveFrame(ZelClientPlugInHost *p, const ZelRtpHeader *header, const ZelMediaPayload *payload)
{
    ZelSpeexDecoderPlugIn *d = Self(p);
    const ZelUint16 sequence = header->sequenceNumber;
    const ZelUint32 timestamp = header->timestamp;
    if (header->marker) ZEL_LOG_DEBUG(LOG_CAT, kFile, "%s marker bit set", Name(d));
    ZelUint32 missing = 0;
    // The first packet only sets the starting point; whatever was sent before it is not counted as
    // missing.
    if (!d->tracking) {
        d->tracking = true;
        d->expectedSequence = sequence;
        d->decodedEnd = d->expectedTimestamp = timestamp;
        d->concealmentRemaining = 0;
    } else {
        // The signed 16-bit difference survives wraparound: expecting 65535 and receiving 1 gives
        // 2 missing packets. A repeat of the last packet gives -1 and is dropped as late.
        const ZelInt16 gap = ZelInt16(ZelUint16(sequence - d->expectedSequence));
        if (gap < 0) {
            ZEL_LOG_WARNING(LOG_CAT, kFile, "%s Dropping an out of order packet, current/last: %u/%u", Name(d), unsigned(sequence),
                            unsigned(d->expectedSequence));
            return false;
        }
        missing = ZelUint32(gap);
    }
    d->expectedSequence = ZelUint16(sequence + 1);
    const ZelDataBuffer *packet = base::PacketBytes(payload);
    if (packet == nullptr) return false;
    // Each packet is taken to last as long as the one before it, so that packets of several
    // codec frames are continuous and a loss among them is seen and concealed.
    ZelBool discontinuity = false;
    if (header->marker) {
        // A marked packet starts afresh: neither this branch nor the timestamp jump below conceals
        // or counts missing packets.
        discontinuity = true;
    } else if (ZelInt32(timestamp - (d->expectedTimestamp + missing * d->lastDuration)) > 0) {
        ZEL_LOG_DEBUG(LOG_CAT, kFile,
                      "%s: based on rtp timestamps is missing %u packets not reflected in the sequence numbers. Setting marker bit.",
                      Name(d), (timestamp - d->expectedTimestamp - missing * d->lastDuration) / d->lastDuration);
        discontinuity = true;
    } else if (missing > 0) {
        RecoverMissingFrames(d, timestamp, missing);
    }
    bool failed = false;
    const int frames = Decode(d, packet, timestamp, discontinuity, &failed);
    if (frames == 0) {
        ConcealRefused(d, timestamp);
        d->expectedTimestamp = timestamp + d->lastDuration;
        return false;
    }
    // Reached only with at least one frame, which keeps lastDuration above zero.
    d->lastDuration = ZelUint32(frames) * d->frameSize;
    d->expectedTimestamp = timestamp + d->lastDuration;
    return !failed;
}

constexpr ZelAudioDecoderPlugIn kTable = base::DecoderTable(&Construct, &Destruct, &ReceiveFrame);

} // namespace

extern "C" const ZelAudioDecoderPlugIn *ZelSpeexDecoderPlugInGet(void) { return &kTable; }
