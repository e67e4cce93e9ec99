/*
 * Encodes and decodes G.711 mu-law and wraps both in the function tables a host calls through
 * kEncoder and kDecoder. A captured frame is converted to 8 kHz mono if needed, coded one byte per
 * sample and handed to the host's send call. A received packet is first judged by its sequence
 * number, then expanded through a table into a pooled frame, stamped with the host's times and
 * delivered. Each instance begins with its host base, so the entry points cast the base pointer
 * back to the whole instance. Construct comes first and destruct last, with the same allocator
 * used throughout.
 */
#include "Audio/G711/ZelG711.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#include "Os/ZelAssert.h"
#include "Os/ZelTime.h"

namespace {

constexpr const char *kFile = "Audio/G711/ZelG711";
// kClip + kBias is 32767, so the biased magnitude never has a bit above bit 14. Without the clip,
// 32767 + 132 = 32899 would set bit 15, give segment 8 and spill into the sign bit of the code.
constexpr ZelInt kClip = 32635;
constexpr ZelInt kBias = 132;
constexpr ZelInt64 kIdleForRange = 500000000; // 500 ms
constexpr ZelUint32 kLossCountLimit = 19;     // larger jumps are a restart, not losses
constexpr ZelUint32 kRate = 8000;
constexpr ZelUint32 kPoolCapacity = 100;

// One sample, branch-free so that the loop vectorises. The biased magnitude m lies in
// [132, 32767], exactly a float: its exponent is the highest set bit k (7 to 14) and the four
// bits after the leading one are (m >> (k - 4)) & 0x0F, which is the mantissa at segment k - 7.
// So the float's bits 19 and up read (k + 127) << 4 | mantissa, and segment << 4 | mantissa is
// that less (7 + 127) << 4.
inline ZelUint8 EncodeSample(ZelInt16 s)
{
    // Widened to 32 bits first, because -(-32768) does not fit in 16 bits. The shift below brings
    // the sign down to bit 7. Worked value: 1000 becomes 1132, whose highest bit is 10, so the
    // segment is 3 and the mantissa (1132 >> 6) & 0x0F = 1. That makes 0x31, which is sent
    // inverted as 0xCE.
    const ZelInt32 v = s;
    const ZelInt32 sign = (v >> 8) & 0x80;
    ZelInt32 magnitude = v < 0 ? -v : v;
    magnitude = (magnitude > kClip ? kClip : magnitude) + kBias;
    const ZelInt32 bits = std::bit_cast<ZelInt32>(static_cast<float>(magnitude));
    return ZelUint8(~(sign | ((bits >> 19) - ((7 + 127) << 4))));
}

ZelInt16 ExpandMuLaw(ZelUint8 code)
{
    // Undoes the inversion, then rebuilds the biased magnitude at the middle of its step and takes
    // the bias off again. 0xCE gives 0x31, so t = (8 + 132) << 3 = 1120 and the result is 988,
    // close to the 1000 that encodes to this code.
    const ZelInt b = ZelUint8(~code);
    const ZelInt t = (((b & 0x0F) << 3) + kBias) << ((b >> 4) & 7);
    return ZelInt16((b & 0x80) ? kBias - t : t - kBias);
}

ZelInt16 ExpandALaw(ZelUint8 code)
{
    // Here a set top bit means positive, the reverse of the inverted mu-law code above. Segments 0
    // and 1 share one step size and differ by the 0x100 offset; higher segments double the step
    // each time. 0xD5 becomes 0x80 and expands to 8, while 0xAA becomes 0xFF and expands to (240 +
    // 264) << 6 = 32256.
    const ZelInt a = code ^ 0x55;
    ZelInt t = (a & 0x0F) << 4;
    const ZelInt segment = (a & 0x70) >> 4;
    if (segment == 0) t += 8;
    else if (segment == 1) t += 0x108;
    else t = (t + 0x108) << (segment - 1);
    return ZelInt16((a & 0x80) ? t : -t);
}

// Fills the instance base; false (nothing held) when the media copy or the mutex fails.
bool ConstructBase(ZelClientPlugInHost *base, const ZelMedia *media, const void *operations, void *host)
{
    if (ZelMediaConstructCopy(&base->media, media) == nullptr) return false;
    if (ZelMutexConstruct(&base->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelMediaDestruct(&base->media);
        return false;
    }
    // The creator holds the first use. frameCallback starts null and is set from outside after
    // construction; until then the host calls have no callback to fall back on.
    base->useCount = 1;
    base->operations = operations;
    base->host = host;
    base->frameCallback = nullptr;
    return true;
}

void DestructBase(ZelClientPlugInHost *base)
{
    ZelMutexDestruct(&base->mutex);
    ZelMediaDestruct(&base->media);
}

ZelUint32 PrimarySsrc(const ZelAudioPlugInSource *source)
{
    // A source with no SSRC stops here, since the first entry is read unconditionally. Further
    // entries are ignored by these plug-ins.
    ZEL_ASSERT(source != nullptr && source->ssrcCount > 0, kFile);
    return source->ssrcs[0];
}

// ---- encoder ----

ZelClientPlugInHost *EncoderConstruct(const ZelAudioPlugInSource *source, const ZelMedia *media, void *sender,
                                      ZelUintPtr word, ZelAllocator *allocator)
{
    // Read before anything is allocated, so the assertion fires with nothing held. From here each
    // failing step releases what the earlier steps took, in reverse order; a new member that owns
    // something needs its line in each later failure branch and in EncoderDestruct.
    const ZelUint32 ssrc = PrimarySsrc(source);
    auto *e = static_cast<ZelG711EncoderPlugIn *>(ZelAllocatorAllocate(allocator, sizeof(ZelG711EncoderPlugIn)));
    if (e == nullptr) return nullptr;
    if (!ConstructBase(&e->base, media, ZelG711EncoderPlugInGet(), sender)) {
        ZelAllocatorDeallocate(allocator, e, sizeof(ZelG711EncoderPlugIn));
        return nullptr;
    }
    if (ZelMutexConstruct(&e->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        DestructBase(&e->base);
        ZelAllocatorDeallocate(allocator, e, sizeof(ZelG711EncoderPlugIn));
        return nullptr;
    }
    const ZelMediaFormat in16{ZEL_AUDIO_FORMAT_IN16};
    if (ZelAudioFrameConverterConstruct(&e->converter, &in16, kRate, 1, allocator) == nullptr) {
        ZelMutexDestruct(&e->mutex);
        DestructBase(&e->base);
        ZelAllocatorDeallocate(allocator, e, sizeof(ZelG711EncoderPlugIn));
        return nullptr;
    }
    if (ZelAudioFrameConstructDefault(&e->codecFrame, allocator) == nullptr) {
        ZelAudioFrameConverterDestruct(&e->converter);
        ZelMutexDestruct(&e->mutex);
        DestructBase(&e->base);
        ZelAllocatorDeallocate(allocator, e, sizeof(ZelG711EncoderPlugIn));
        return nullptr;
    }
    e->sender = sender;
    e->ssrc = ssrc;
    e->allocator = allocator;
    // INT64_MAX marks that no frame has come yet; EncoderGetBitRateRange tests for it before it
    // subtracts.
    e->lastProcessed = INT64_MAX;
    e->word = word;
    return &e->base;
}

void EncoderDestruct(ZelClientPlugInHost *p)
{
    // Valid because base is the first member. Members go in the reverse of their construction, and
    // the allocator is read from the instance before its memory is given back.
    auto *e = reinterpret_cast<ZelG711EncoderPlugIn *>(p);
    ZelAudioFrameDestruct(&e->codecFrame);
    ZelAudioFrameConverterDestruct(&e->converter);
    ZelMutexDestruct(&e->mutex);
    DestructBase(&e->base);
    ZelAllocatorDeallocate(e->allocator, e, sizeof(ZelG711EncoderPlugIn));
}

ZelBool EncoderProcessFrame(ZelClientPlugInHost *p, const ZelMediaFrame *mediaFrame)
{
    auto *e = reinterpret_cast<ZelG711EncoderPlugIn *>(p);
    // Noted before the frame is checked, so a refused or empty frame also counts as activity for
    // the bit rate range.
    e->lastProcessed = ZelTimeGetCurrentMonotonicTime();
    ZelAudioFrame frame;
    if (ZelAudioFrameConstructFromMediaFrame(&frame, mediaFrame) == nullptr) return false;
    if (ZelAudioFrameGetFormat(&frame).code != ZEL_AUDIO_FORMAT_IN16) {
        ZelAudioFrameDestruct(&frame);
        return false;
    }
    // The samples the codec takes: the frame itself at 8 kHz mono, else its conversion (the
    // RTP timestamp counts 8 kHz samples, so a 48 kHz frame coded as it is plays six times
    // slower and lower at the far end).
    const ZelAudioFrame *coded = &frame;
    const ZelUint32 rate = ZelAudioFrameGetSampleRate(&frame), channels = ZelAudioFrameGetNumberOfChannels(&frame);
    // An empty frame skips the conversion and ends as a success further down, even if its rate or
    // channel count is 0. For a frame with samples, those zeros are refused because both are
    // divisors below.
    if ((rate != kRate || channels != 1) && ZelAudioFrameGetNumberOfSamples(&frame) != 0) {
        if (rate == 0 || channels == 0) {
            ZelAudioFrameDestruct(&frame);
            return false;
        }
        const ZelMediaFormat in16{ZEL_AUDIO_FORMAT_IN16};
        // The sample count covers all channels, so it is divided down to one channel first. 640
        // samples of 16 kHz stereo are 320 per channel, hence 8000 * 320 / 16000 = 160. The
        // product is taken in 64 bits because 8000 times a large count overflows 32.
        const ZelUint64 out = ZelUint64{kRate} * (ZelAudioFrameGetNumberOfSamples(&frame) / channels) / rate;
        // The bound keeps the byte size of the 16-bit output within 32 bits. codecFrame is
        // reshaped for each converted frame, so one instance reuses it from call to call.
        if (out > 0xFFFFFFFFu / 2 || ZelAudioFrameReconstruct(&e->codecFrame, &in16, ZelUint32(out), kRate, 1) == 2 ||
            !ZelAudioFrameConverterConvertFrame(&e->converter, &e->codecFrame, &frame)) {
            ZelAudioFrameDestruct(&frame);
            return false;
        }
        coded = &e->codecFrame;
    }
    const ZelUint32 n = ZelAudioFrameGetNumberOfSamples(coded);
    if (n == 0) {
        ZelAudioFrameDestruct(&frame);
        return true;
    }
    ZelDataBuffer buffer;
    // The capacity is twice the number of codes, so the length has to be set to n after encoding:
    // 160 samples get 320 bytes of room and a length of 160.
    if (ZelDataBufferConstruct(&buffer, ZelSizeT(n) * 2, e->allocator) == nullptr) {
        ZelAudioFrameDestruct(&frame);
        return false;
    }
    ZelG711MuLawEncode(static_cast<const ZelInt16 *>(ZelAudioFrameGetData(coded)), ZelInt(n), buffer.data, ZelInt(n));
    buffer.length = n;
    ZelClientEncodedPacketInfo info{};
    // One code is one tick of the 8 kHz RTP clock, so the sample count after conversion is the
    // duration: 160 for 20 ms.
    info.timestampIncrement = n;
    info.marker = 0;
    // Taken from the incoming frame, not from codecFrame, which the conversion filled without a
    // capture time being set here.
    info.captureTime = ZelMediaFrameGetTimestamp(&frame.base);
    ZelClientPlugInHostSendEncodedFrame(&e->base, &buffer, &info, e->word, 0);
    // The buffer ends with this call, so a receiver that needs the bytes longer must have secured
    // them before it returns.
    ZelDataBufferDestruct(&buffer);
    ZelAudioFrameDestruct(&frame);
    return true;
}

ZelBool AppendIn16(ZelVector_ZelMediaFormat *formats)
{
    const ZelMediaFormat in16{ZEL_AUDIO_FORMAT_IN16};
    return ZelVector_ZelMediaFormatPushBack(formats, &in16);
}

ZelBool EncoderGetInputFormats(ZelClientPlugInHost *, ZelVector_ZelMediaFormat *formats) { return AppendIn16(formats); }

ZelBool EncoderGetSupportedFormats(ZelClientPlugInHost *, ZelVector_ZelMediaFormat *formats)
{
    AppendIn16(formats);
    return true;
}

// Fixed answers shared by the table slots below. The codec has a single rate, so a requested bit
// rate is ignored and the nominal and preferred rates are constant.
void Nothing(ZelClientPlugInHost *) {}
void IgnoreReport(ZelClientPlugInHost *, ZelUint32, const ZelRtcpReportBlock *) {}
ZelInt32 Zero(ZelClientPlugInHost *) { return 0; }
ZelInt32 One(ZelClientPlugInHost *) { return 1; }
void IgnoreBitRate(ZelClientPlugInHost *, ZelUint32) {}
ZelUint32 NoBitRate(ZelClientPlugInHost *) { return 0; }
ZelUint32 FixedBitRate(ZelClientPlugInHost *) { return ZEL_G711_BIT_RATE; }

// Unlike the other audio encoders, the range is reported once frames have stopped coming.
void EncoderGetBitRateRange(ZelClientPlugInHost *p, ZelUint32 *minimum, ZelUint32 *maximum)
{
    const auto *e = reinterpret_cast<const ZelG711EncoderPlugIn *>(p);
    // The comparison is strict, so a pause of exactly 500 ms still reports 0. With a frame at time
    // 0, a query at 100 ms gives 0 and one at 600 ms gives 89600 for both ends of the range.
    const bool idle = e->lastProcessed != INT64_MAX && ZelTimeGetCurrentMonotonicTime() - e->lastProcessed > kIdleForRange;
    *minimum = *maximum = idle ? ZEL_G711_BIT_RATE : 0;
}

// ---- decoder ----

ZelClientPlugInHost *DecoderConstruct(const ZelAudioPlugInSource *source, const ZelMedia *media, void *receiver,
                                      ZelUintPtr word, ZelAllocator *allocator)
{
    const ZelUint32 ssrc = PrimarySsrc(source);
    auto *d = static_cast<ZelG711DecoderPlugIn *>(ZelAllocatorAllocate(allocator, sizeof(ZelG711DecoderPlugIn)));
    if (d == nullptr) return nullptr;
    if (!ConstructBase(&d->base, media, ZelG711DecoderPlugInGet(), receiver)) {
        ZelAllocatorDeallocate(allocator, d, sizeof(ZelG711DecoderPlugIn));
        return nullptr;
    }
    // With seen false, the first packet sets the numbering whatever its number is, so expected
    // needs no meaningful start value.
    d->seen = false;
    d->expected = 0;
    d->lateRun = 0;
    d->lateRunLast = 0;
    d->ssrc = ssrc;
    d->format.code = ZEL_AUDIO_FORMAT_IN16;
    d->receiver = receiver;
    d->allocator = allocator;
    // The result is not tested because this fills arrays inside the instance and cannot fail.
    ZelG711DecodeTablesConstruct(&d->tables, allocator);
    d->word = word;
    if (ZelAudioFramePoolConstruct(&d->pool, kPoolCapacity, allocator) == nullptr) {
        ZelG711DecodeTablesDestruct(&d->tables);
        DestructBase(&d->base);
        ZelAllocatorDeallocate(allocator, d, sizeof(ZelG711DecoderPlugIn));
        return nullptr;
    }
    return &d->base;
}

void DecoderDestruct(ZelClientPlugInHost *p)
{
    auto *d = reinterpret_cast<ZelG711DecoderPlugIn *>(p);
    ZelAudioFramePoolDestruct(&d->pool);
    ZelG711DecodeTablesDestruct(&d->tables);
    DestructBase(&d->base);
    ZelAllocatorDeallocate(d->allocator, d, sizeof(ZelG711DecoderPlugIn));
}

// The gap before this packet, or -1 when it is dropped as late or repeated. A run of late
// packets that follow each other, far behind the expected number, is a sender that restarted
// its numbers: the decoder takes up the new numbering at the run's newest packet rather than
// dropping until the old numbering comes back. Packets just behind (a duplicated or delayed
// burst) are always dropped.
ZelInt32 SequenceGap(ZelG711DecoderPlugIn *d, ZelUint16 sequence)
{
    if (!d->seen) {
        d->seen = true;
        d->expected = ZelUint16(sequence + 1);
        return 0;
    }
    // The difference is taken modulo 65536 and read as signed, so wrapping is no gap: after 65535
    // the expected number is 0. With 102 expected, 105 gives 3 and 99 gives -3. A jump ahead of
    // 32768 or more therefore reads as late.
    const ZelInt16 gap = ZelInt16(ZelUint16(sequence - d->expected));
    if (gap < 0) {
        if (gap >= -ZelInt32(ZEL_G711_RESYNC_DISTANCE)) {
            d->lateRun = 0;
            return -1;
        }
        // The run grows only when this number directly follows the last late one; otherwise it
        // starts again at 1. With 1002 expected, packets 5 and 6 are dropped and 7 completes the
        // run: it is accepted, 8 is expected next, and the gap returned is 0 so that the restart
        // counts no losses.
        d->lateRun = d->lateRun > 0 && sequence == ZelUint16(d->lateRunLast + 1) ? d->lateRun + 1 : 1;
        d->lateRunLast = sequence;
        if (d->lateRun < ZEL_G711_RESYNC_RUN) return -1;
        d->lateRun = 0;
        d->expected = ZelUint16(sequence + 1);
        return 0;
    }
    d->lateRun = 0;
    d->expected = ZelUint16(sequence + 1);
    return gap;
}

ZelBool DecoderReceiveFrame(ZelClientPlugInHost *p, const ZelRtpHeader *packet, const ZelMediaPayload *payload)
{
    auto *d = reinterpret_cast<ZelG711DecoderPlugIn *>(p);
    // The number is consumed before the payload is looked at, so a packet that turns out empty is
    // not counted as lost when the next one arrives.
    const ZelInt32 gap = SequenceGap(d, packet->sequenceNumber);
    if (gap < 0) return false;
    const ZelMediaDescription *entry = ZelMediaPayloadGetEntry(payload, ZEL_MEDIAPAYLOAD_TAG_Packet);
    if (entry == nullptr) return false;
    if (ZelUint32(gap) <= kLossCountLimit && gap > 0) ZelClientPlugInHostAddLostPackets(&d->base, gap);
    const ZelInt64 elapsed = ZelClientPlugInHostGetElapsedTime(&d->base, packet->timestamp);
    const ZelUint length = ZelDataBufferGetLength(&entry->data);
    // The decoder below returns 0 both for too little room and for no input, so an empty payload
    // has to be turned away before it.
    if (length == 0) return false;
    ZelAudioFrame frame;
    if (ZelAudioFramePoolConstructEmptyFrame(&d->pool, &frame, length, kRate, 1, &d->format) == nullptr) return false;
    if (ZelG711MuLawDecode(&d->tables, ZelDataBufferGetDataConst(&entry->data), length,
                           static_cast<ZelInt16 *>(ZelAudioFrameGetData(&frame)), ZelAudioFrameGetBufferSize(&frame)) == 0) {
        ZelAudioFrameDestruct(&frame);
        return false;
    }
    ZelMediaFrameSetTimes(&frame.base, elapsed, ZelClientPlugInHostGetTimeFromRtpTimestamp(&d->base, packet->timestamp));
    ZelMediaFrameSetCodecMimeType(&frame.base, &ZelMediaGetImpl(&d->base.media)->name);
    ZelClientPlugInHostDeliverFrame(&d->base, &frame.base, d->word);
    ZelAudioFrameDestruct(&frame);
    return true;
}

// The entries are positional and many share a signature, so swapping two of them would still
// compile. Their order must follow the table's declaration.
constexpr ZelAudioEncoderPlugIn kEncoder = {
    &EncoderConstruct, &EncoderDestruct, &EncoderProcessFrame, &EncoderGetInputFormats, &EncoderGetSupportedFormats,
    &Nothing,          &Nothing,         &IgnoreBitRate,       &NoBitRate,              &FixedBitRate,
    &FixedBitRate,     &EncoderGetBitRateRange,
    &Nothing,   // 12
    &Zero,      // 13
    &Zero,      // 14: no packet cache
    &Zero,      // 15: NACK not needed
    &Nothing,   // 16
    &IgnoreReport, // 17
    &Nothing,   // 18
    nullptr,    // 19
    &Nothing,   // 20
    &One,       // 21
    &Nothing,   // 22
    &Nothing,   // 23
    &Nothing,   // 24
    &Zero,      // 25
    &Zero,      // 26
    nullptr,    // 27
    nullptr,    // 28
    nullptr,    // 29
    nullptr,    // 30: no discontinuous transmission
};

constexpr ZelAudioDecoderPlugIn kDecoder = {&DecoderConstruct, &DecoderDestruct, &DecoderReceiveFrame, nullptr,
                                            &One,              &Nothing,         nullptr};

} // namespace

extern "C" {

ZelInt ZelG711MuLawEncode(const ZelInt16 *samples, ZelInt numberOfSamples, ZelUint8 *out, ZelInt outBufferLen)
{
    // Checked before the early return, so unequal counts stop even an empty call. With both 0, out
    // is not touched and may be null.
    ZEL_ASSERT(numberOfSamples == outBufferLen, kFile);
    if (numberOfSamples <= 0) return 0;
    for (ZelInt i = 0; i < numberOfSamples; ++i) out[i] = EncodeSample(samples[i]);
    return numberOfSamples;
}

ZelG711DecodeTables *ZelG711DecodeTablesConstruct(ZelG711DecodeTables *tables, ZelAllocator *allocator)
{
    tables->allocator = allocator;
    for (int u = 0; u < 256; ++u) {
        tables->muLaw[u] = ExpandMuLaw(ZelUint8(u));
        tables->aLaw[u] = ExpandALaw(ZelUint8(u));
    }
    return tables;
}

// Nothing to release: the tables lie inside the struct and the allocator is merely recorded.
void ZelG711DecodeTablesDestruct(ZelG711DecodeTables *) {}

ZelSizeT ZelG711MuLawDecode(const ZelG711DecodeTables *tables, const ZelUint8 *codes, ZelSizeT length, ZelInt16 *out,
                            ZelSizeT outBytes)
{
    // Tested before the first write, so a refused call leaves out as it was. Two codes need 4
    // bytes; with 3 the result is 0.
    if (outBytes < 2 * length) return 0;
    for (ZelSizeT i = 0; i < length; ++i) out[i] = tables->muLaw[codes[i]];
    return 2 * length;
}

const ZelAudioEncoderPlugIn *ZelG711EncoderPlugInGet(void) { return &kEncoder; }

const ZelAudioDecoderPlugIn *ZelG711DecoderPlugInGet(void) { return &kDecoder; }

} // extern "C"
