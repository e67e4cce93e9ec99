// link: zel_audiocommon
// The jitter buffer on arbitrary insert sequences: frames of any length, rate (0 included),
// channel count (0 included) and format, with arbitrary elapsed times, arrival times, speech and
// discontinuity flags, between fills, deactivations, dejitter switches and statistics reads.
// Oracles: no read or write outside a frame (the sanitizers); the ring never holds more than its
// slots less one; a refused frame (no rate or channels) changes nothing; statistics only grow.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioBuffer.h"
#include "Os/ZelTimeInternal.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

// Arrival times come from the input: the monotonic clock reads this.
ZelTime gNow = 1000000000;
ZelTime Now() { return gNow; }

constexpr uint32_t kRates[] = {8000, 16000, 32000, 44100, 48000, 0, 12345, 96000};
constexpr ZelUint kFormats[] = {ZEL_AUDIO_FORMAT_IN16, ZEL_AUDIO_FORMAT_FL32, ZEL_AUDIO_FORMAT_NULL};

void Insert(ZelFuzzReader &r, ZelAudioBuffer *b)
{
    const ZelMediaFormat format{kFormats[r.Take(1) % 3]};
    const uint32_t rate = kRates[r.Take(1) % 8], channels = r.Take(1) % 4, frames = r.Take(2) % 2000;
    const uint32_t n = frames * channels;
    ZelAudioFrame f;
    if (format.code == ZEL_AUDIO_FORMAT_NULL) {
        if (ZelAudioFrameConstructDefault(&f, ZelFuzzHeap()) == nullptr) return;
    } else {
        const uint32_t width = format.code == ZEL_AUDIO_FORMAT_IN16 ? 2 : 4;
        std::vector<uint8_t> bytes(size_t{n} * width);
        for (size_t i = 0; i < bytes.size(); i += width) {
            const uint32_t v = r.Take(1);
            if (width == 2) {
                const int16_t s = static_cast<int16_t>(v << 8);
                std::memcpy(&bytes[i], &s, 2);
            } else {
                const float s = static_cast<float>(static_cast<int>(v) - 128) / 128.0f;
                std::memcpy(&bytes[i], &s, 4);
            }
        }
        if (ZelAudioFrameImplConstruct(&f, &format, bytes.data(), static_cast<ZelUint32>(bytes.size()), n, rate, channels,
                                       nullptr, ZelFuzzHeap()) == nullptr)
            return;
        // Sometimes a frame whose rate or channel count reads 0 after it was made.
        const uint32_t spoil = r.Take(1);
        auto *impl = reinterpret_cast<ZelAudioFrameImpl *>(ZelMediaFrameGetImpl(&f.base));
        if (spoil == 1) impl->sampleRate = 0;
        if (spoil == 2) impl->numberOfChannels = 0;
    }
    const uint32_t flags = r.Take(1);
    if (flags & 1) ZelMediaFrameSetTimes(&f.base, static_cast<ZelInt64>(r.Take(4)) * 1000, 0);
    if (flags & 2) ZelAudioFrameSetSpeechDetected(&f, (flags & 4) != 0);
    if (flags & 8) ZelAudioFrameSetDiscontinuous(&f, (flags & 16) != 0);
    gNow += static_cast<ZelTime>(r.Take(2)) * 100000; // up to 6.5 s later
    const ZelUint32 before = ZelAudioRingBufferGetSize(&b->ringBuffer);
    const bool refused = ZelAudioFrameGetSampleRate(&f) == 0 || ZelAudioFrameGetNumberOfChannels(&f) == 0;
    const ZelBool ok = ZelAudioBufferInsertAudioFrame(b, &f);
    if (refused) {
        CHECK(!ok);
        CHECK(ZelAudioRingBufferGetSize(&b->ringBuffer) == before);
    }
    CHECK(ZelAudioRingBufferGetSize(&b->ringBuffer) < b->ringBuffer.capacity);
    ZelAudioFrameDestruct(&f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool up = ZelAudioInitialize() && (ZelTimeSetMonotonicSource_(&Now), true);
    CHECK(up);
    ZelFuzzReader r{data, size};
    const ZelMediaFormat format{r.Take(1) % 2 ? ZEL_AUDIO_FORMAT_FL32 : ZEL_AUDIO_FORMAT_IN16};
    const uint32_t rate = r.Take(1) % 2 ? 16000 : 8000, channels = 1 + r.Take(1) % 2, interval = 10 * (1 + r.Take(1) % 3);
    const uint32_t capacity = 50 + r.Take(1) * 10;
    ZelAudioBuffer b;
    if (ZelAudioBufferConstruct(&b, rate, channels, &format, interval, capacity, "fuzz", ZelFuzzHeap()) == nullptr) return 0;
    ZelAudioFrame out;
    const uint32_t n = rate * channels * interval / 1000;
    CHECK(ZelAudioFrameImplConstruct(&out, &format, nullptr, n * 4, n, rate, channels, nullptr, ZelFuzzHeap()) != nullptr);
    ZelInt64 played = 0, underrun = 0, overrun = 0;
    for (int step = 0; step < 64 && r.size != 0; ++step) {
        switch (r.Take(1) % 6) {
        case 0:
        case 1:
            Insert(r, &b);
            break;
        case 2:
            ZelAudioBufferFillAudioFrame(&b, &out);
            CHECK(b.stats.totalPlayed >= played && b.stats.totalUnderrun >= underrun && b.stats.totalOverrun >= overrun);
            played = b.stats.totalPlayed, underrun = b.stats.totalUnderrun, overrun = b.stats.totalOverrun;
            break;
        case 3:
            ZelAudioBufferSetActiveStatus(&b, r.Take(1) % 2 != 0);
            break;
        case 4:
            ZelAudioBufferStateCalculatorSetDeJitter(&b, r.Take(1) % 2 != 0);
            break;
        default:
            CHECK(ZelAudioBufferGetStats(&b)->totalPlayed <= played);
            break;
        }
    }
    ZelAudioFrameDestruct(&out);
    ZelAudioBufferDestruct(&b);
    return 0;
}
