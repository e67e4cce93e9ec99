// link: zel_audiocommon
// The interpolator on arbitrary per-call counts and channel counts, and the sample-stream
// repacketizer on arbitrary rates, channels and block sizes. Oracles: no access outside the
// buffers (the sanitizers), exactly the asked output count written, float output within full
// scale, and the repacketizer's frames always whole.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioFrame.h"
#include "Audio/Common/ZelAudioResampler.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

void Interpolate(ZelFuzzReader &r)
{
    const bool isFloat = r.Take(1) % 2 == 0;
    const ZelMediaFormat format{isFloat ? ZEL_AUDIO_FORMAT_FL32 : ZEL_AUDIO_FORMAT_IN16};
    const uint32_t channels = 1 + r.Take(1) % 4;
    ZelAudioInterpolator x;
    if (ZelAudioInterpolatorConstruct(&x, channels, &format, ZelFuzzHeap()) == nullptr) return;
    for (int call = 0; call < 8 && r.size != 0; ++call) {
        // Neither count is tied to the channel count, so incomplete sample groups and empty input
        // or output are tried too.
        const auto j = static_cast<ZelUint16>(r.Take(2) % 3000), k = static_cast<ZelUint16>(r.Take(2) % 3000);
        // One selector byte in eight passes a channel count of its own, which may differ from the
        // one given at construction.
        const uint32_t n = r.Take(1) % 8 == 0 ? 1 + r.Take(1) % 4 : channels;
        // Eight guard elements follow the k outputs, set to 7, a value outside float full scale,
        // so that a write past the end shows.
        std::vector<float> fin(j), fout(size_t{k} + 8, 7.0f);
        std::vector<int16_t> iin(j), iout(size_t{k} + 8, 7);
        for (uint32_t i = 0; i < j; ++i) {
            const auto v = static_cast<int16_t>(r.Take(2));
            iin[i] = v;
            fin[i] = static_cast<float>(v) / 16384.0f; // up to twice full scale: the guard's work
        }
        const bool ok = isFloat ? ZelAudioInterpolatorResample(&x, fin.data(), j, fout.data(), k, n, &format)
                                : ZelAudioInterpolatorResample(&x, iin.data(), j, iout.data(), k, n, &format);
        if (isFloat) {
            // Checked whether or not the call succeeded: a refused call must leave the guard alone
            // as well.
            for (size_t i = k; i < fout.size(); ++i) CHECK(fout[i] == 7.0f);
            // Input reaches -2.0 (-32768 / 16384), so this sees whether the output was limited,
            // with a little room for rounding. Equal counts are left out: the limit is asserted
            // only where the count changes.
            if (ok && j != k && j != 0 && k != 0)
                for (uint32_t i = 0; i < k; ++i) CHECK(std::fabs(fout[i]) <= 1.0001f);
        } else {
            for (size_t i = k; i < iout.size(); ++i) CHECK(iout[i] == 7);
        }
    }
    ZelAudioInterpolatorDestruct(&x);
}

// Handed to the repacketizer as a bare pointer with Take as its callback, so it must outlive the
// repacketizer. Every delivery must have exactly the asked number of samples.
struct Frames {
    uint32_t size;
    uint32_t count = 0;
    static void Take(ZelAudioRepacketizer *, const void *, ZelUint32 n, void *data)
    {
        auto *self = static_cast<Frames *>(data);
        CHECK(n == self->size);
        ++self->count;
    }
};

void Repacketize(ZelFuzzReader &r)
{
    constexpr uint32_t kRates[] = {8000, 16000, 32000, 44100, 48000, 11025, 22050, 96000};
    ZelAudioStreamFormat in, out;
    const ZelMediaFormat inFormat{r.Take(1) % 2 ? ZEL_AUDIO_FORMAT_FL32 : ZEL_AUDIO_FORMAT_IN16};
    const ZelMediaFormat outFormat{r.Take(1) % 2 ? ZEL_AUDIO_FORMAT_FL32 : ZEL_AUDIO_FORMAT_IN16};
    ZelAudioStreamFormatConstruct(&in, kRates[r.Take(1) % 8], r.Take(1) % 3, &inFormat);
    ZelAudioStreamFormatConstruct(&out, kRates[r.Take(1) % 8], r.Take(1) % 3, &outFormat);
    // The size may come out as 0. The fill level check below could never hold then, so the test
    // counts on construction refusing it.
    Frames frames{r.Take(2) % 1000};
    ZelAudioRepacketizer rp;
    if (ZelAudioRepacketizerConstruct(&rp, &in, &out, frames.size, Frames::Take, &frames, "fuzz", ZelFuzzHeap()) == nullptr) return;
    for (int call = 0; call < 8 && r.size != 0; ++call) {
        const uint32_t count = r.Take(2) % 2000;
        // The size follows the input format, since count is in samples, not bytes. The bytes go in
        // unfiltered, so float input may hold NaN or infinity; only counts are checked here.
        std::vector<uint8_t> bytes(size_t{count} * (inFormat.code == ZEL_AUDIO_FORMAT_FL32 ? 4 : 2));
        for (auto &b : bytes) b = static_cast<uint8_t>(r.Take(1));
        CHECK(ZelAudioRepacketizerInputData(&rp, bytes.data(), count));
        // Whatever amounts to a whole frame must have gone to the callback before the call
        // returns: with a size of 300, at most 299 samples may remain.
        CHECK(ZelAudioRepacketizerGetFillLevel(&rp) < frames.size);
    }
    ZelAudioRepacketizerDestruct(&rp);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool up = ZelAudioInitialize();
    CHECK(up);
    ZelFuzzReader r{data, size};
    if (r.Take(1) % 2 == 0) Interpolate(r);
    else Repacketize(r);
    return 0;
}
