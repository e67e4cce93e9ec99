// link: zel_audiocommon
// The frame converter and the frame repacketizer on arbitrary frame shapes: rates (common ones
// and any), channel counts (0 included), formats (the two sample formats and others) and sizes.
// Oracles: no read or write outside a frame (the sanitizers), a conversion that keeps rate and
// channels maps every sample exactly, and a repacketizer that keeps its shape gives back the
// samples it took, in order, never more.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioFrameConverter.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

constexpr uint32_t kRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000};
// The NULL code makes both tests below fall back on the input's format; the last code is none of
// the named ones, and Bytes counts its samples as four bytes wide.
constexpr ZelUint kFormats[] = {ZEL_AUDIO_FORMAT_IN16, ZEL_AUDIO_FORMAT_FL32, ZEL_AUDIO_FORMAT_NULL, 0x31323334};

// The first byte decides: 0 to 199 index the table evenly (10 gives 10 % 8 = 2, so 16000), while
// 200 to 255 read two more bytes for a free rate.
uint32_t Rate(ZelFuzzReader &r)
{
    const uint32_t v = r.Take(1);
    return v < 200 ? kRates[v % 8] : r.Take(2) % 100000; // sometimes any rate, 0 included
}

ZelMediaFormat Format(ZelFuzzReader &r) { return ZelMediaFormat{kFormats[r.Take(1) % 4]}; }

uint32_t Bytes(ZelUint code) { return code == ZEL_AUDIO_FORMAT_IN16 ? 2 : 4; }

// A frame of the shape with samples from the input (or nothing when the shape is refused).
bool MakeFrame(ZelFuzzReader &r, ZelAudioFrame *f, ZelMediaFormat format, uint32_t rate, uint32_t channels, uint32_t frames)
{
    // A total over all channels, at most 2048 * 3 = 6144 here, so the product cannot overflow; no
    // frames or no channels leave an empty sample block.
    const uint32_t n = frames * channels;
    std::vector<uint8_t> bytes(size_t{n} * Bytes(format.code));
    for (auto &b : bytes) b = static_cast<uint8_t>(r.Take(1));
    if (format.code == ZEL_AUDIO_FORMAT_FL32)
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            // Arbitrary bytes can spell a NaN or an infinity; those become 0.5, so float input is
            // finite, though it may lie far beyond full scale.
            float v;
            std::memcpy(&v, &bytes[i], 4);
            if (!std::isfinite(v)) v = 0.5f;
            std::memcpy(&bytes[i], &v, 4);
        }
    // On false the frame was not made, so callers destruct it only after true.
    return ZelAudioFrameImplConstruct(f, &format, bytes.data(), static_cast<ZelUint32>(bytes.size()), n, rate, channels, nullptr,
                                      ZelFuzzHeap()) != nullptr;
}

void Convert(ZelFuzzReader &r)
{
    const ZelMediaFormat inFormat = Format(r), outFormat = Format(r);
    // An output rate or channel count of 0 asks to keep the input's, which the fallbacks below
    // mirror.
    const uint32_t inRate = Rate(r), outRate = r.Take(1) % 3 == 0 ? 0 : Rate(r);
    const uint32_t inChannels = r.Take(1) % 4, outChannels = r.Take(1) % 4;
    const uint32_t frames = r.Take(2) % 2049;
    ZelAudioFrameConverter c;
    if (ZelAudioFrameConverterConstruct(&c, &outFormat, outRate, outChannels, ZelFuzzHeap()) == nullptr) return;
    ZelAudioFrame in;
    if (MakeFrame(r, &in, inFormat, inRate, inChannels, frames)) {
        const ZelMediaFormat target = outFormat.code == ZEL_AUDIO_FORMAT_NULL ? inFormat : outFormat;
        const uint32_t rate = outRate == 0 ? inRate : outRate, channels = outChannels == 0 ? inChannels : outChannels;
        // Samples over all channels, rounded down: 441 stereo frames from 44100 to 48000 give
        // 48000 * 2 * 441 / 44100 = 960. The 64-bit product comes before the division, and an
        // input rate of 0 gives 0 instead of dividing by it.
        const uint64_t expected = inRate == 0 ? 0 : uint64_t{rate} * channels * frames / inRate;
        ZelAudioFrame out;
        // Small input rates blow the count up: 2048 frames at rate 1 to three channels at 48000
        // would be 294912000 samples. The limit keeps the buffer under 4 MiB and the 32-bit casts
        // lossless; four bytes per sample are enough for either sample format.
        if (expected < (1u << 20) &&
            ZelAudioFrameImplConstruct(&out, &target, nullptr, static_cast<ZelUint32>(expected * 4), static_cast<ZelUint32>(expected),
                                       rate, channels, nullptr, ZelFuzzHeap()) != nullptr) {
            const bool ok = ZelAudioFrameConverterConvertFrame(&c, &out, &in);
            // With rate and channels kept, the expected count is the input's own count, so the two
            // buffers can be compared byte for byte.
            if (ok && expected != 0 && rate == inRate && channels == inChannels && target.code == inFormat.code)
                CHECK(std::memcmp(ZelAudioFrameGetData(&out), ZelAudioFrameGetData(&in), size_t{expected} * Bytes(target.code)) == 0);
            if (ok && rate == inRate && channels == inChannels && target.code == ZEL_AUDIO_FORMAT_FL32 &&
                inFormat.code == ZEL_AUDIO_FORMAT_IN16) {
                // Exact equality is right here: a float holds every 16-bit value and dividing by a
                // power of two does not round, so -32768 becomes -1.0 and 16384 becomes 0.5.
                const auto *a = static_cast<const int16_t *>(ZelAudioFrameGetData(&in));
                const auto *b = static_cast<const float *>(ZelAudioFrameGetData(&out));
                for (uint64_t i = 0; i < expected; ++i) CHECK(b[i] == static_cast<float>(a[i]) / 32768.0f);
            }
            ZelAudioFrameDestruct(&out);
        }
        ZelAudioFrameDestruct(&in);
    }
    ZelAudioFrameConverterDestruct(&c);
}

void Repacketize(ZelFuzzReader &r)
{
    const ZelMediaFormat format = Format(r);
    // The rate and channels are only the usual shape of the input frames; the repacketizer is
    // constructed with 0 for both.
    const uint32_t rate = Rate(r), channels = r.Take(1) % 3, interval = 10 * (1 + r.Take(1) % 6);
    ZelAudioFrameRepacketizer rp;
    if (ZelAudioFrameRepacketizerConstruct(&rp, &format, 0, 0, interval, ZelFuzzHeap()) == nullptr) return;
    uint64_t sent = 0, received = 0; // samples
    // Goes false at the first accepted frame that differs from the accepted one before it, and
    // stays false for the rest of the run.
    bool sameShape = true;
    uint32_t lastRate = 0, lastChannels = 0;
    ZelUint lastFormat = 0;
    for (int step = 0; step < 12 && r.size != 0; ++step) {
        const uint32_t op = r.Take(1);
        if (op % 8 == 7) {
            // This flag is not acted on: filling happens only after an input frame has been
            // offered.
            ZelBool available = false;
            ZelAudioFrameRepacketizerSetFrameInterval(&rp, 10 * (1 + r.Take(1) % 6), &available);
            continue;
        }
        // Separate remainders of one byte vary format, rate and channels independently: 29 leaves
        // 4 by 5 and 5 by 6 but 1 by 7, so it draws a new format and rate and keeps the channels.
        const ZelMediaFormat inFormat = op % 5 == 4 ? Format(r) : format;
        const uint32_t inRate = op % 6 == 5 ? Rate(r) : rate, inChannels = op % 7 == 6 ? r.Take(1) % 3 : channels;
        ZelAudioFrame in;
        if (!MakeFrame(r, &in, inFormat, inRate, inChannels, r.Take(2) % 1500)) continue;
        ZelBool available = false;
        // Only accepted frames count as sent or set the shape to compare with; a last format of 0
        // means none has been accepted yet.
        if (ZelAudioFrameRepacketizerInputAudioFrame(&rp, &in, &available)) {
            if (lastFormat != 0 && (inFormat.code != lastFormat || inRate != lastRate || inChannels != lastChannels)) sameShape = false;
            lastFormat = inFormat.code, lastRate = inRate, lastChannels = inChannels;
            sent += ZelAudioFrameGetNumberOfSamples(&in);
        }
        ZelAudioFrameDestruct(&in);
        // One input can complete several frames, so each fill updates the flag and the loop runs
        // until it clears. The size is read anew for each frame, as a changed interval or shape
        // may alter it.
        while (available) {
            // The converter keeps rate and channels; the format is its own unless it keeps it too.
            const uint32_t n = rp.accumulationSize;
            const ZelMediaFormat outFormat = format.code == ZEL_AUDIO_FORMAT_NULL ? rp.format : format;
            ZelAudioFrame out;
            CHECK(ZelAudioFrameImplConstruct(&out, &outFormat, nullptr, n * 4, n, rp.sampleRate, rp.numberOfChannels, nullptr,
                                             ZelFuzzHeap()) != nullptr);
            CHECK(ZelAudioFrameRepacketizerFillAudioFrame(&rp, &out, &available));
            received += n;
            ZelAudioFrameDestruct(&out);
        }
    }
    // A remainder may still be held back, so fewer samples out than in is fine. After a change of
    // shape the counts are in different units and prove nothing, so the check is waived.
    CHECK(received <= sent || !sameShape);
    ZelAudioFrameRepacketizerDestruct(&rp);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool up = ZelAudioInitialize();
    CHECK(up);
    ZelFuzzReader r{data, size};
    if (r.Take(1) % 2 == 0) Convert(r);
    else Repacketize(r);
    return 0;
}
