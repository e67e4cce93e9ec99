/*
 * Converts audio between sample rates with a windowed sinc filter, in float or 16-bit integer. One
 * prototype table, built once per process, supplies the coefficients; BuildRow samples it into one
 * row of taps for each phase of a rate pair. The interpolator works on whole blocks with given
 * input and output counts, while the resampler takes and gives single float samples at fixed
 * rates, pushes and pulls alternating as its tracker demands. The repacketizer drives a resampler,
 * converts format and channel count around it and hands frames of a fixed size to a callback. The
 * two filters keep their place between calls in a circular history, a position counter and a phase
 * index, so successive calls continue one stream.
 */
#include "Audio/Common/ZelAudioResampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <numeric>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioCommonInternal.h"
#include "Audio/Common/ZelAudioFrame.h"
#include "Audio/Common/ZelAudioResamplerKernels.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "Audio/Common/ZelAudioResampler";
constexpr ZelUint32 kHistory = ZEL_AUDIO_RESAMPLER_HISTORY;
// Masking stands in for a modulo, which is right only while kHistory is a power of two.
constexpr ZelUint32 kMask = kHistory - 1;
constexpr ZelUint32 kPhases = ZEL_AUDIO_RESAMPLER_MAX_PHASES;
constexpr ZelUint32 kTaps = ZEL_AUDIO_RESAMPLER_MAX_TAPS;
constexpr int kTable = 8193;                                       // 16 sample periods x 512 points, and the end
constexpr ZelUint64 kLimit = static_cast<ZelUint64>(kTable) << 16; // positions at or beyond lie outside
constexpr float kPeak = 0.9999695f;                                // 32767 / 32768

// One half of the symmetric prototype, indexed by distance from its centre at 512 points per
// sample period. f and h16 hold the values in float and Q15; fd and d16 hold the difference to the
// next point, for linear interpolation.
struct Tables {
    float f[kTable];
    float fd[kTable];
    ZelInt16 h16[kTable];
    ZelInt16 d16[kTable];
};

Tables gTables;
// Guards the one write to gTables. Code that reads the tables must have gone through
// ZelAudioInterpolatorBuildTables_ first; afterwards they no longer change, so threads can read
// them without a lock.
std::once_flag gTablesOnce;

double Prototype(double x)
{
    const double pi = 3.14159265358979323846;
    const double t = 16.0 - x;
    const double w = 0.3635819 - 0.4891775 * std::cos(2 * pi * t / 32) + 0.1365995 * std::cos(4 * pi * t / 32) -
                     0.0106411 * std::cos(6 * pi * t / 32);
    // sin(0.83 pi x) / (pi x) is 0/0 here; its limit is 0.83.
    if (x == 0.0) return 0.83 * w;
    return std::sin(0.83 * pi * x) / (pi * x) * w;
}

void Build()
{
    Tables &t = gTables;
    for (int k = 0; k < kTable - 1; ++k) t.f[k] = static_cast<float>(Prototype(k / 512.0));
    // The last point is set to zero by hand, and the two last differences below are zero as well,
    // so values in the last interval stay flat instead of being interpolated.
    t.f[kTable - 1] = 0.0f;
    for (int k = 0; k < kTable - 2; ++k) t.fd[k] = t.f[k + 1] - t.f[k];
    t.fd[kTable - 2] = t.fd[kTable - 1] = 0.0f;
    // Truncated to Q15: the centre 0.83 x 32768 = 27197.4 becomes 27197. The cap keeps a value of
    // 1.0 or more from overflowing 16 bits.
    for (int k = 0; k < kTable; ++k) t.h16[k] = static_cast<ZelInt16>(std::min(t.f[k] * 32768.0f, 32767.0f));
    // Taken from the rounded h16 and not from fd, so that h16[k] + d16[k] lands exactly on h16[k +
    // 1].
    for (int k = 0; k < kTable - 2; ++k) t.d16[k] = static_cast<ZelInt16>(t.h16[k + 1] - t.h16[k]);
    t.d16[kTable - 2] = t.d16[kTable - 1] = 0;
}

// p is a table position in Q16 and must be below kLimit, which keeps k at 8192 or less. For p =
// 0x18000, position 1.5, the result is f[1] + 0.5 * fd[1].
float TapFloat(ZelUint64 p)
{
    const auto k = static_cast<std::size_t>(p >> 16);
    const auto f = static_cast<float>(p & 0xFFFF);
    return gTables.f[k] + f * (1.0f / 65536.0f) * gTables.fd[k];
}

ZelInt16 TapInt16(ZelUint64 p)
{
    const auto k = static_cast<std::size_t>(p >> 16);
    const auto f = static_cast<ZelInt32>(p & 0xFFFF);
    // f stays below 65536 and a difference fits 16 bits, so the product cannot overflow 32 bits.
    return static_cast<ZelInt16>(gTables.h16[k] + ((f * gTables.d16[k]) >> 16));
}

// The common quantities of a rate pair, J in and K out (counts or rates).
struct Ratio {
    ZelUint32 m;   // Q16, at most 65536
    // m as a fraction. It scales the filter sums, because a filter stretched for downsampling
    // gathers 1/m times as many samples.
    float mFloat;
    ZelUint64 u;   // table step per input sample, Q16 table units
    ZelUint32 au;  // half length in input samples
};

// Only the proportion of j to k matters, so counts over all channels serve as well as rates. When
// downsampling, the filter is stretched by 1/m to lower its cutoff to the output rate. For 48000
// to 16000, m = 21845, the table step is about 170.7 points and au is 48; when upsampling, m stays
// 65536, the step is 512 points and au is 16.
Ratio RatioOf(ZelUint64 j, ZelUint64 k)
{
    Ratio r;
    r.m = k >= j ? 65536u : static_cast<ZelUint32>((k << 16) / j);
    r.mFloat = static_cast<float>(r.m) / 65536.0f;
    r.u = ZelUint64{r.m} * 512;
    // ceil(16 / M) on the exact ratio: 48 for 3:1, not 49 from the rounded Q16 form.
    r.au = k >= j ? 16u : static_cast<ZelUint32>((16 * j + k - 1) / k);
    return r;
}

// One coefficient row for the phase offset h: left taps farthest first, then right taps
// nearest first. Returns false when the row would not fit (never within 8:1).
template <class Tap, class T>
bool BuildRow(ZelUint64 h, ZelUint64 u, T *row, ZelUint16 *left, ZelUint16 *right, Tap tap)
{
    // Counts the taps that fall inside the table on either side. Left tap i lies at i * u - h from
    // i = 1, right tap i at h + i * u from i = 0. h must not exceed u, or the unsigned subtraction
    // wraps. With u = 512 points and h = 0, the left side gets 16 taps (16 * 512 = 8192 is still
    // inside) and the right side 17.
    ZelUint32 l = 0, r = 0;
    while (ZelUint64{l + 1} * u - h < kLimit) ++l;
    while (h + ZelUint64{r} * u < kLimit) ++r;
    // Checked before anything is stored, so a row that does not fit leaves row, left and right
    // untouched.
    if (l + r > kTaps) return false;
    // Oldest sample first, so a convolution walks row and history forward together.
    for (ZelUint32 i = 0; i < l; ++i) row[i] = tap(ZelUint64{l - i} * u - h);
    for (ZelUint32 i = 0; i < r; ++i) row[l + i] = tap(h + ZelUint64{i} * u);
    *left = static_cast<ZelUint16>(l);
    *right = static_cast<ZelUint16>(r);
    return true;
}

using zel::audio::IsSampleFormat;

ZelInt16 Saturate16(ZelInt64 v) { return static_cast<ZelInt16>(std::clamp<ZelInt64>(v, -32768, 32767)); }

// A float sample of full scale 1.0 as "in16", truncated toward zero and saturated; NaN gives 0.
ZelInt16 FloatToInt16(float v)
{
    const float scaled = v * 32767.0f;
    // Only NaN differs from itself. It has to go before the cast, since clamp lets it through and
    // converting it to an integer is undefined. The clamp below does the same service for
    // infinities and huge values; 0.5 becomes 16383.
    if (!(scaled == scaled)) return 0;
    return Saturate16(static_cast<ZelInt64>(std::clamp(scaled, -65536.0f, 65536.0f)));
}

void *Allocate(ZelAllocator *a, std::size_t bytes) { return ZelAllocatorAllocate(a, bytes); }

// bytes must equal the size that was allocated. Null is skipped, which lets the callers release a
// partly built object. Only the pointer passed in is cleared: callers that go through a local void
// * clear their typed field themselves.
void Free(ZelAllocator *a, void *&p, std::size_t bytes)
{
    if (p != nullptr) ZelAllocatorDeallocate(a, p, bytes);
    p = nullptr;
}

// ---- interpolator internals ----

// Each channel's history is kept twice over (slot s and s + 1024 hold the same sample), so that
// the window of any output is contiguous.
constexpr ZelUint32 kChannelStride = 2 * kHistory;

// This size and the next are computed afresh for allocation, clearing and release, so the channel
// count and sample size may not change while the buffers exist.
std::size_t HistoryBytes(const ZelAudioInterpolator *x) { return std::size_t{kChannelStride} * x->numberOfChannels * x->bytesPerSample; }
std::size_t BankBytes(const ZelAudioInterpolator *x) { return std::size_t{kPhases} * kTaps * x->bytesPerSample; }

void FreeBuffers(ZelAudioInterpolator *x)
{
    ZelAllocator *a = x->allocator;
    Free(a, x->history, HistoryBytes(x));
    Free(a, x->bank, BankBytes(x));
    void *p = x->leftTaps;
    Free(a, p, kPhases * sizeof(ZelUint16));
    p = x->rightTaps;
    Free(a, p, kPhases * sizeof(ZelUint16));
    p = x->offsets;
    Free(a, p, kPhases * sizeof(ZelUint32));
    x->leftTaps = x->rightTaps = nullptr;
    x->offsets = nullptr;
}

// Adds one sample per channel at the write slot and its copy a history length further on, then
// moves both indices on together. Run has its own inlined version; this one serves PassThrough.
template <class T>
void PushFrame(ZelAudioInterpolator *x, const T *frame)
{
    T *history = static_cast<T *>(x->history);
    for (ZelUint32 c = 0; c < x->numberOfChannels; ++c) {
        T *channel = history + std::size_t{c} * kChannelStride;
        channel[x->writeIndex] = channel[x->writeIndex + kHistory] = frame[c];
    }
    x->writeIndex = (x->writeIndex + 1) & kMask;
    x->readIndex = (x->readIndex + 1) & kMask;
}

// For a history stored once, as the resampler keeps it: the window may run over the end, so the
// index is masked at each tap.
template <class T, class Acc>
Acc Convolve(const T *row, ZelUint32 left, ZelUint32 right, const T *history, ZelUint32 readIndex)
{
    Acc sum = 0;
    // The window: left samples ending at the read index, then right - 1 after it.
    ZelUint32 i = (readIndex + kHistory + 1 - left) & kMask;
    // A right count of 0 must not become a huge unsigned number.
    const ZelUint32 n = left + (right == 0 ? 0 : right - 1);
    for (ZelUint32 t = 0; t < n; ++t, i = (i + 1) & kMask) sum += static_cast<Acc>(row[t]) * static_cast<Acc>(history[i]);
    return sum;
}

// The first sample of an output's window in its channel's doubled history: left samples ending
// at the read index, then right - 1 after it.
ZelUint32 WindowStart(ZelUint32 readIndex, ZelUint32 left) { return (readIndex + kHistory + 1 - left) & kMask; }
// The number of row entries used, which matches the n of Convolve.
ZelUint32 WindowTaps(ZelUint32 left, ZelUint32 right) { return left + (right == 0 ? 0 : right - 1); }

// Float outputs are found a batch at a time: the bookkeeping of each output (input pushed, phase
// chosen, row built) runs in order and leaves one lane per channel; the lanes' convolutions then
// run together, and the peak guard, which depends on the sums, takes them in order again.
//
// A window's last taps can reach the slot the next input goes to, which still holds the sample
// from a history length ago: those taps are read when the output is booked, before a later
// output of the batch pushes over them, and added after the lane's own taps, in their place in
// the order. A batch pushes far less than the history holds, so nothing else a pending window
// reads is overwritten.
constexpr ZelUint32 kBatchLanes = 64;
// The limit also bounds how much a batch pushes: at 8:1, 64 outputs take about 512 input frames,
// half of the history.
constexpr ZelUint32 kBatchFrames = 64;
constexpr ZelUint32 kMaxStaleTaps = 4;

// Parallel arrays indexed by lane. The lanes point into the coefficient bank and the history and
// copy neither, so a flush must come before either is reused.
struct FloatBatch {
    ZelAudioConvolveLane lanes[kBatchLanes];
    float sums[kBatchLanes];
    float stale[kBatchLanes][kMaxStaleTaps];
    ZelUint32 staleCount[kBatchLanes];
    ZelUint32 output[kBatchLanes]; // the output frame of each lane, and its channel
    ZelUint32 channel[kBatchLanes];
    ZelUint32 laneCount = 0;
    ZelUint32 frameCount = 0;
};

// The window step shared by every lane of the batch when they all hold one row and taps and
// their windows step evenly by 1 to 8 samples (one channel at an integer ratio), else 0.
ZelUint32 EvenStride(const FloatBatch *batch)
{
    // For one channel at 3:1 the windows of successive outputs lie 3 samples apart. When the
    // window start wraps round the history, the step turns negative and the batch takes the
    // general path, as do batches of fewer than 8 lanes and several channels, whose windows lie a
    // whole channel stride apart.
    const ZelUint32 n = batch->laneCount;
    if (n < 8) return 0;
    const ZelAudioConvolveLane *l = batch->lanes;
    const std::ptrdiff_t step = l[1].window - l[0].window;
    if (step < 1 || step > 8) return 0;
    for (ZelUint32 i = 1; i < n; ++i)
        if (l[i].row != l[0].row || l[i].taps != l[0].taps || l[i].window - l[i - 1].window != step) return 0;
    return static_cast<ZelUint32>(step);
}

void FlushFloat(ZelAudioInterpolator *x, FloatBatch *batch, float m, float *output)
{
    const ZelUint32 n = x->numberOfChannels;
    // The strided kernel is optional: where its pointer is null, all batches go through the lane
    // kernel.
    const ZelUint32 stride = zelAudioConvolveStrided != nullptr ? EvenStride(batch) : 0;
    if (stride != 0)
        zelAudioConvolveStrided(batch->lanes[0].row, batch->lanes[0].window, batch->lanes[0].taps, stride, batch->laneCount,
                                batch->sums);
    else
        zelAudioConvolveLanes(batch->lanes, batch->laneCount, batch->sums);
    // The peak guard's state in locals: the output stores could otherwise reach it.
    float scale = x->scale, scaleStep = x->scaleStep;
    for (ZelUint32 l = 0; l < batch->laneCount; ++l) {
        const ZelAudioConvolveLane &lane = batch->lanes[l];
        float sum = batch->sums[l];
        // The saved taps continue the row where the lane's own taps ended.
        for (ZelUint32 t = 0; t < batch->staleCount[l]; ++t) sum += lane.row[lane.taps + t] * batch->stale[l][t];
        // Recovery moves once per output frame, at channel 0, so the channels of a frame share one
        // step.
        if (batch->channel[l] == 0) scale = std::min(1.0f, scale + scaleStep);
        sum *= m;
        const float magnitude = std::fabs(sum);
        // The gain drops at once, so that this very sample comes out at full scale, and then
        // climbs back over 2000 frames. A sum of 1.25 sets scale to 0.8 and the step to 0.2 / 2000
        // = 0.0001. A peak that the present scale already tames changes nothing.
        if (magnitude > kPeak && 1.0f / magnitude < scale) {
            scale = 1.0f / magnitude;
            scaleStep = (1.0f - scale) / 2000.0f;
            ZEL_LOG_DEBUG(zelAudioInterpolatorLogCategory, kFile, "scale factor changed to: %.8f", static_cast<double>(scale));
        }
        output[std::size_t{batch->output[l]} * n + batch->channel[l]] = sum * scale;
    }
    x->scale = scale;
    x->scaleStep = scaleStep;
    batch->laneCount = batch->frameCount = 0;
}

// Produces exactly k output samples. position keeps the two rates in step: an output frame adds j,
// an input frame takes away k, and input is pushed while position exceeds k. For 480 to 160 that
// is three pushes per output. j and k count samples over all channels, which leaves the proportion
// unchanged.
template <class T>
bool Run(ZelAudioInterpolator *x, const T *input, ZelUint32 j, T *output, ZelUint32 k)
{
    constexpr bool kFloat = std::is_same_v<T, float>;
    const ZelUint32 n = x->numberOfChannels;
    const Ratio r = RatioOf(j, k);
    // Starting at k makes the first output of a stream need no push and gives it phase 0.
    if (x->firstCall) {
        x->position = k;
        x->firstCall = false;
    }
    const ZelUint32 inputFrames = j / n, outputFrames = k / n;
    ZelUint32 consumed = 0;
    T *bank = static_cast<T *>(x->bank);
    T *history = static_cast<T *>(x->history);
    FloatBatch batch;
    // The position, the history's write slot, the phase counters and the replay's place stay in
    // locals through the loop (written back at the end): nothing the loop calls reads them, and
    // the stores into the history and the batch could otherwise reach the fields. The read slot
    // follows the write slot at the ratio's half length throughout.
    ZelUint64 position = x->position;
    ZelUint32 w = x->writeIndex;
    // Adding kHistory - au and masking steps back by au slots without going below zero.
    const ZelUint32 behind = kHistory - r.au;
    ZelUint32 phase = x->currentPhase, built = x->phasesBuilt;
    const ZelUint32 needed = x->phasesNeeded;
    ZelUint16 *leftTaps = x->leftTaps, *rightTaps = x->rightTaps;
    bool replaying = x->replaying != 0;
    ZelUint32 replayIndex = x->replayIndex, offsetCount = x->offsetCount;
    ZelUint32 *offsets = x->offsets;
    for (ZelUint32 o = 0; o < outputFrames; ++o) {
        if (n == 1) {
            while (position > k && consumed < inputFrames) {
                position -= k;
                // Stored twice, so that a window starting anywhere in the first half can be read
                // without wrapping.
                history[w] = history[w + kHistory] = input[consumed++];
                w = (w + 1) & kMask;
            }
        } else {
            while (position > k && consumed < inputFrames) {
                position -= k;
                const T *frame = input + std::size_t{consumed} * n;
                for (ZelUint32 c = 0; c < n; ++c) {
                    T *channel = history + std::size_t{c} * kChannelStride;
                    channel[w] = channel[w + kHistory] = frame[c];
                }
                w = (w + 1) & kMask;
                ++consumed;
            }
        }
        // The input ran out early. position still has to come down to k, because k - position
        // below is unsigned; the output is then computed from the history as it stands.
        while (position > k) {
            position -= k;
            ZEL_LOG_DEBUG(zelAudioInterpolatorLogCategory, kFile, "no more input to push to buffer.");
        }
        ZelUint64 h;
        if (replaying) {
            h = offsets[replayIndex];
            if (++replayIndex == offsetCount) replayIndex = 0;
        } else {
            // phi is the output's distance to the next input sample, as a Q16 fraction of an input
            // period; h is the same in table units. For 160 to 480 the fractions run 0, 2/3, 1/3
            // and start over.
            const ZelUint64 phi = ((k - position) << 16) / k;
            h = phi * r.u >> 16;
            // The first offset has come round again, so the list holds a full cycle and later
            // outputs read it instead of dividing. This output was entry 0, so the next is entry
            // 1, or 0 again when the cycle has a single entry.
            if (offsetCount != 0 && h == offsets[0]) {
                replaying = true;
                replayIndex = 1 % offsetCount;
            } else if (offsetCount < kPhases) {
                offsets[offsetCount++] = static_cast<ZelUint32>(h);
            }
        }
        // Rows are made on demand: the first outputs after a new ratio build one each until all
        // phases exist, and from then on the rows are used in turn.
        if (built < needed) {
            const ZelUint32 p = built;
            if constexpr (kFloat)
                BuildRow(h, r.u, bank + std::size_t{p} * kTaps, &leftTaps[p], &rightTaps[p], TapFloat);
            else
                BuildRow(h, r.u, bank + std::size_t{p} * kTaps, &leftTaps[p], &rightTaps[p], TapInt16);
            phase = p;
            ++built;
        }
        const ZelUint32 s = phase;
        const T *row = bank + std::size_t{s} * kTaps;
        const ZelUint32 left = leftTaps[s];
        const ZelUint32 start = WindowStart((w + behind) & kMask, left);
        const ZelUint32 taps = WindowTaps(left, rightTaps[s]);
        if constexpr (kFloat) {
            // Taps from the slot the next input goes to onwards hold what a later push replaces.
            const ZelUint32 fresh = std::min(taps, (w + kHistory - start) & kMask);
            // (One at the most for the prototype's lengths; more would be read before any push.)
            const bool readNow = taps - fresh > kMaxStaleTaps;
            const ZelUint32 staleTaps = readNow ? 0 : taps - fresh;
            const ZelUint32 laneTaps = taps - staleTaps;
            if (batch.frameCount == kBatchFrames) FlushFloat(x, &batch, r.mFloat, output);
            for (ZelUint32 c = 0; c < n; ++c) {
                // A flush may fall between the channels of one frame; nothing is lost, since each
                // lane carries its own output frame and channel.
                if (batch.laneCount == kBatchLanes) FlushFloat(x, &batch, r.mFloat, output);
                const ZelUint32 l = batch.laneCount++;
                const float *window = history + std::size_t{c} * kChannelStride + start;
                batch.lanes[l] = {row, window, laneTaps};
                // Copied now, before the push for a later output overwrites these slots.
                for (ZelUint32 t = 0; t < staleTaps; ++t) batch.stale[l][t] = window[laneTaps + t];
                batch.staleCount[l] = staleTaps;
                batch.output[l] = o;
                batch.channel[l] = c;
            }
            ++batch.frameCount;
            // With too many stale taps to save, the lanes read them in place, so they must be
            // summed before the next push.
            if (readNow) FlushFloat(x, &batch, r.mFloat, output);
        } else {
            for (ZelUint32 c = 0; c < n; ++c) {
                const ZelInt64 sum = zelAudioConvolveQ15(row, history + std::size_t{c} * kChannelStride + start, taps);
                // The shift by 15 removes the coefficients' scale, then the Q16 factor m corrects
                // the gain for downsampling. Integer output is limited by saturation and does not
                // use the peak guard.
                output[std::size_t{o} * n + c] = Saturate16(((sum >> 15) * r.m) >> 16);
            }
        }
        // While rows are still being built this wraps to 0, and the next build sets phase to its
        // own row.
        if (++phase >= built) phase = 0;
        position += j;
    }
    x->position = position;
    x->writeIndex = w;
    x->readIndex = (w + behind) & kMask;
    x->currentPhase = phase;
    x->phasesBuilt = built;
    x->replaying = replaying;
    x->replayIndex = replayIndex;
    x->offsetCount = offsetCount;
    if constexpr (kFloat) {
        // Pending lanes point into the history, which the next call will write to, so none may
        // outlive this one.
        if (batch.laneCount != 0) FlushFloat(x, &batch, r.mFloat, output);
    }
    // Left-over input is not kept for the next call. A first call of 480 to 160 mono samples
    // pushes 159 x 3 = 477, as its first output needed none, and reports 3.
    if (consumed < inputFrames)
        ZEL_LOG_DEBUG(zelAudioInterpolatorLogCategory, kFile, "%u input samples omitted", inputFrames - consumed);
    return true;
}

template <class T>
void PassThrough(ZelAudioInterpolator *x, const T *input, ZelUint32 j, T *output)
{
    // Equal counts bypass the filter, its gain and the peak guard. input and output must not
    // overlap.
    std::memcpy(output, input, std::size_t{j} * sizeof(T));
    // The history stays current, so that a later change of counts resamples recent input.
    for (ZelUint32 f = 0; f < j / x->numberOfChannels; ++f) PushFrame(x, input + std::size_t{f} * x->numberOfChannels);
}

// The sizes come from phases, which has to keep its value from construction.
void ResamplerFree(ZelAudioResampler *x)
{
    void *p = x->bank;
    Free(x->allocator, p, std::size_t{x->phases} * kTaps * sizeof(float));
    p = x->leftTaps;
    Free(x->allocator, p, std::size_t{x->phases} * sizeof(ZelUint16));
    p = x->rightTaps;
    Free(x->allocator, p, std::size_t{x->phases} * sizeof(ZelUint16));
    p = x->history;
    Free(x->allocator, p, kHistory * sizeof(float));
    x->bank = nullptr;
    x->leftTaps = x->rightTaps = nullptr;
    x->history = nullptr;
}

} // namespace

extern "C" {

// Callers that arrive during the build wait until it is finished; later calls return at once.
void ZelAudioInterpolatorBuildTables_(void) { std::call_once(gTablesOnce, Build); }

ZelAudioInterpolator *ZelAudioInterpolatorConstruct(ZelAudioInterpolator *x, ZelUint32 numberOfChannels,
                                                    const ZelMediaFormat *format, ZelAllocator *allocator)
{
    *x = ZelAudioInterpolator{};
    // x has been zeroed by now, so after a refusal its allocator is null and the destructor has
    // nothing to do.
    if (!IsSampleFormat(format)) {
        ZEL_LOG_ERROR(zelAudioInterpolatorLogCategory, kFile, "format should be either in16 or fl32");
        return nullptr;
    }
    if (numberOfChannels == 0 || numberOfChannels > 0xFFFF) {
        ZEL_LOG_ERROR(zelAudioInterpolatorLogCategory, kFile, "number of channels can't be zero.");
        return nullptr;
    }
    ZelAudioInterpolatorBuildTables_();
    x->allocator = allocator;
    // The channel count and sample size come before the allocations, whose sizes are computed from
    // them.
    x->numberOfChannels = numberOfChannels;
    x->bytesPerSample = format->code == ZEL_AUDIO_FORMAT_FL32 ? 4 : 2;
    x->history = Allocate(allocator, HistoryBytes(x));
    x->bank = x->history != nullptr ? Allocate(allocator, BankBytes(x)) : nullptr;
    x->leftTaps = x->bank != nullptr ? static_cast<ZelUint16 *>(Allocate(allocator, kPhases * sizeof(ZelUint16))) : nullptr;
    x->rightTaps = x->leftTaps != nullptr ? static_cast<ZelUint16 *>(Allocate(allocator, kPhases * sizeof(ZelUint16))) : nullptr;
    x->offsets = x->rightTaps != nullptr ? static_cast<ZelUint32 *>(Allocate(allocator, kPhases * sizeof(ZelUint32))) : nullptr;
    // The allocations form a chain in which a null stops the later ones, so testing the last
    // covers them all. FreeBuffers skips those that were not made.
    if (x->offsets == nullptr) {
        ZEL_LOG_ERROR(zelAudioInterpolatorLogCategory, kFile, "can't allocate memory.");
        FreeBuffers(x);
        *x = ZelAudioInterpolator{};
        return nullptr;
    }
    x->format = *format;
    ZelAudioInterpolatorReset(x);
    return x;
}

ZelBool ZelAudioInterpolatorReset(ZelAudioInterpolator *x)
{
    // An object that failed construction or was destroyed has a sample size of 0 and is refused
    // before its null buffers are touched.
    if (x->bytesPerSample != 4 && x->bytesPerSample != 2) return false;
    std::memset(x->history, 0, HistoryBytes(x));
    std::memset(x->bank, 0, BankBytes(x));
    std::memset(x->leftTaps, 0, kPhases * sizeof(ZelUint16));
    std::memset(x->rightTaps, 0, kPhases * sizeof(ZelUint16));
    x->writeIndex = x->readIndex = 0;
    x->phasesBuilt = x->currentPhase = 0;
    x->position = 0;
    // Counts of 0 never match a real call, so the next call that resamples works out its phases
    // anew.
    x->lastInput = x->lastOutput = 0;
    x->phasesNeeded = x->lcmOverOutput = 0;
    x->offsetCount = x->replayIndex = 0;
    x->replaying = false;
    x->scale = 1.0f;
    x->scaleStep = 0.0f;
    x->firstCall = true;
    return true;
}

void ZelAudioInterpolatorDestruct(ZelAudioInterpolator *x)
{
    // The object is zeroed afterwards, so a second call finds no allocator and frees nothing.
    if (x->allocator != nullptr) FreeBuffers(x);
    *x = ZelAudioInterpolator{};
}

// The counts cover all channels. The checks come before any state changes, and equal counts take
// the short path without working out phases.
ZelBool ZelAudioInterpolatorResample(ZelAudioInterpolator *x, const void *input, ZelUint16 inputSamples, void *output,
                                     ZelUint16 outputSamples, ZelUint32 numberOfChannels, const ZelMediaFormat *format)
{
    const ZelUint32 j = inputSamples, k = outputSamples, n = numberOfChannels;
    if (n != x->numberOfChannels) {
        ZEL_LOG_ERROR(zelAudioInterpolatorLogCategory, kFile,
                      "ZelAudioInterpolator has %u channels, can't process data with %u channels.", x->numberOfChannels, n);
        return false;
    }
    if (j % n != 0 || k % n != 0) {
        ZEL_LOG_ERROR(zelAudioInterpolatorLogCategory, kFile,
                      "input or output number of samples is not a multiple of num channels.");
        return false;
    }
    if (format->code != x->format.code) {
        ZEL_LOG_ERROR(zelAudioInterpolatorLogCategory, kFile, "formats don't match.\n");
        return false;
    }
    // Reported as success, yet output is left untouched.
    if (j == 0 || k == 0) {
        ZEL_LOG_ERROR(zelAudioInterpolatorLogCategory, kFile, "input/output num samples are zero, no resampling necessary");
        return true;
    }
    if (j > ZEL_AUDIO_RESAMPLER_MAX_DOWNSAMPLING * k) {
        ZEL_LOG_ERROR(zelAudioInterpolatorLogCategory, kFile,
                      "ZelAudioInterpolator doesn't support downsampling ratios more than %u.",
                      static_cast<unsigned>(ZEL_AUDIO_RESAMPLER_MAX_DOWNSAMPLING));
        return false;
    }
    const bool isFloat = x->bytesPerSample == 4;
    if (j == k) {
        if (isFloat) PassThrough(x, static_cast<const float *>(input), j, static_cast<float *>(output));
        else PassThrough(x, static_cast<const ZelInt16 *>(input), j, static_cast<ZelInt16 *>(output));
        return true;
    }
    // q is the number of distinct phases: 160 to 480 gives lcm 480 and q = 3, 441 to 480 gives lcm
    // 70560 and q = 160. A pair with too many phases is refused before the remembered counts
    // change.
    if (j != x->lastInput || k != x->lastOutput) {
        const ZelUint64 lcm = std::lcm(ZelUint64{j}, ZelUint64{k});
        const ZelUint64 q = lcm / j;
        if (q > kPhases) {
            ZEL_LOG_ERROR(zelAudioInterpolatorLogCategory, kFile,
                          "least common multiple of input and output number of samples divided by the input number of "
                          "samples can't exceed %u.",
                          kPhases);
            return false;
        }
        x->lastInput = j;
        x->lastOutput = k;
        // The rows depend only on the reduced ratio. Going from 480:160 to 960:320 keeps q = 1 and
        // lcm / k = 3, so the rows stay; the recorded offsets start over with any change of
        // counts.
        if (q != x->phasesNeeded || lcm / k != x->lcmOverOutput) {
            x->phasesBuilt = 0;
            x->currentPhase = 0;
        }
        x->phasesNeeded = static_cast<ZelUint32>(q);
        x->lcmOverOutput = static_cast<ZelUint32>(lcm / k);
        x->offsetCount = x->replayIndex = 0;
        x->replaying = false;
    }
    if (isFloat) return Run(x, static_cast<const float *>(input), j, static_cast<float *>(output), k);
    return Run(x, static_cast<const ZelInt16 *>(input), j, static_cast<ZelInt16 *>(output), k);
}

// ---- resampler ----

ZelAudioResampler *ZelAudioResamplerDetermineFilterLengths(ZelAudioResampler *x, ZelUint32 inputRate, ZelUint32 outputRate,
                                                           ZelAllocator *allocator)
{
    *x = ZelAudioResampler{};
    if (inputRate == 0 || outputRate == 0) {
        ZEL_LOG_ERROR(zelAudioInterpolatorLogCategory, kFile, "sample rates can't be zero.");
        return nullptr;
    }
    const ZelUint64 lcm = std::lcm(ZelUint64{inputRate}, ZelUint64{outputRate});
    const ZelUint64 e = lcm / inputRate;
    if (e > kPhases) {
        ZEL_LOG_ERROR(zelAudioInterpolatorLogCategory, kFile,
                      "least common multiple of input and output number of samples divided by the input number of "
                      "samples can't exceed %u.",
                      kPhases);
        return nullptr;
    }
    // Widened to 64 bits so that the product cannot overflow for high output rates.
    if (inputRate > ZEL_AUDIO_RESAMPLER_MAX_DOWNSAMPLING * ZelUint64{outputRate}) {
        ZEL_LOG_ERROR(zelAudioInterpolatorLogCategory, kFile,
                      "ZelAudioInterpolator doesn't support downsampling ratios more than %u.",
                      static_cast<unsigned>(ZEL_AUDIO_RESAMPLER_MAX_DOWNSAMPLING));
        return nullptr;
    }
    ZelAudioInterpolatorBuildTables_();
    const ZelUint64 gcd = std::gcd(ZelUint64{inputRate}, ZelUint64{outputRate});
    x->allocator = allocator;
    x->inputRate = inputRate;
    x->outputRate = outputRate;
    // The reduced pair drives the tracker: 44100 to 48000 has gcd 300, which gives steps of 147
    // and 160 and also 160 phases.
    x->inStep = inputRate / gcd;
    x->outStep = outputRate / gcd;
    const Ratio r = RatioOf(x->inStep, x->outStep);
    x->ratio = r.m;
    x->ratioFloat = r.mFloat;
    x->step = r.u;
    x->halfLength = r.au;
    x->phases = static_cast<ZelUint32>(e);
    x->bank = static_cast<float *>(Allocate(allocator, std::size_t{x->phases} * kTaps * sizeof(float)));
    x->leftTaps = x->bank != nullptr ? static_cast<ZelUint16 *>(Allocate(allocator, x->phases * sizeof(ZelUint16))) : nullptr;
    x->rightTaps = x->leftTaps != nullptr ? static_cast<ZelUint16 *>(Allocate(allocator, x->phases * sizeof(ZelUint16))) : nullptr;
    x->history = x->rightTaps != nullptr ? static_cast<float *>(Allocate(allocator, kHistory * sizeof(float))) : nullptr;
    if (x->history == nullptr) {
        ResamplerFree(x);
        *x = ZelAudioResampler{};
        return nullptr;
    }
    // Runs the tracker through one cycle in advance, so row i is ready for the i-th pull. With
    // steps 2 in and 3 out it takes the values 3, 2, 1, giving phases 0, 1/3 and 2/3, and then
    // repeats.
    ZelUint64 tracker = x->outStep;
    for (ZelUint32 i = 0; i < x->phases; ++i) {
        while (tracker > x->outStep) tracker -= x->outStep;
        const ZelUint64 phi = ((x->outStep - tracker) << 16) / x->outStep;
        const ZelUint64 h = phi * x->step >> 16;
        BuildRow(h, x->step, x->bank + std::size_t{i} * kTaps, &x->leftTaps[i], &x->rightTaps[i], TapFloat);
        tracker += x->inStep;
    }
    x->tracker = x->outStep;
    std::memset(x->history, 0, kHistory * sizeof(float));
    x->writeIndex = 0;
    x->readIndex = kHistory - x->halfLength;
    x->currentPhase = 0;
    // The first call must be a pull: it delivers an output from the zeroed history before any
    // sample has been pushed.
    x->outputReady = true;
    return x;
}

void ZelAudioResamplerDestruct(ZelAudioResampler *x)
{
    if (x->allocator != nullptr) ResamplerFree(x);
    *x = ZelAudioResampler{};
}

ZelBool ZelAudioResamplerPushData(ZelAudioResampler *x, ZelFloat32 sample)
{
    // A push would shift the window away from an output that is still due.
    if (x->outputReady) {
        ZEL_LOG_DEBUG(zelAudioInterpolatorLogCategory, kFile, "You need to pull data from the resampler before pushing.");
        return false;
    }
    if (x->tracker <= x->outStep) {
        ZEL_LOG_DEBUG(zelAudioInterpolatorLogCategory, kFile,
                      "tracker can't be less then or equal to output rate when you're pulling, something went wrong.");
        return false;
    }
    x->history[x->writeIndex] = sample;
    // At equal rates the indices stand still: one slot carries the latest sample from push to
    // pull.
    if (x->inStep != x->outStep) {
        x->writeIndex = (x->writeIndex + 1) & kMask;
        x->readIndex = (x->readIndex + 1) & kMask;
    }
    x->tracker -= x->outStep;
    // A push pays off one outStep. At 3:1 a pull raises the tracker from 1 to 4, and three pushes
    // bring it back to 1, when the next output is due.
    if (x->tracker <= x->outStep) x->outputReady = true;
    return true;
}

ZelBool ZelAudioResamplerPullData(ZelAudioResampler *x, ZelFloat32 *out, ZelBool *more)
{
    if (!x->outputReady) {
        ZEL_LOG_DEBUG(zelAudioInterpolatorLogCategory, kFile, "You need to push data to the resampler before pulling.");
        return false;
    }
    if (x->tracker > x->outStep) {
        ZEL_LOG_DEBUG(zelAudioInterpolatorLogCategory, kFile,
                      "tracker can't be greater then output rate when you're pulling, something went wrong.");
        return false;
    }
    // Equal rates skip the filter and return the sample last pushed; the first pull gives the
    // initial zero, so the output runs one sample late.
    if (x->inStep != x->outStep) {
        const ZelUint32 s = x->currentPhase;
        *out = Convolve<float, float>(x->bank + std::size_t{s} * kTaps, x->leftTaps[s], x->rightTaps[s], x->history,
                                      x->readIndex) *
               x->ratioFloat;
        if (++x->currentPhase == x->phases) x->currentPhase = 0;
    } else {
        *out = x->history[x->writeIndex];
    }
    x->tracker += x->inStep;
    // At steps 1 in and 3 out the tracker goes 1, 2, 3 and then 4, so one push allows three pulls.
    // more tells the caller whether another pull may follow directly.
    if (x->tracker > x->outStep) x->outputReady = false;
    *more = x->outputReady;
    return true;
}

// ---- repacketizer ----

ZelAudioStreamFormat *ZelAudioStreamFormatConstruct(ZelAudioStreamFormat *f, ZelUint32 sampleRate, ZelUint32 numberOfChannels,
                                                    const ZelMediaFormat *format)
{
    f->sampleRate = sampleRate;
    f->numberOfChannels = numberOfChannels;
    f->format = *format;
    return f;
}

void ZelAudioStreamFormatDestruct(ZelAudioStreamFormat *) {}

ZelAudioRepacketizer *ZelAudioRepacketizerConstruct(ZelAudioRepacketizer *rp, const ZelAudioStreamFormat *input,
                                                    const ZelAudioStreamFormat *output, ZelUint32 frameSize,
                                                    ZelAudioRepacketizerCallback callback, void *callbackData,
                                                    const char *name, ZelAllocator *allocator)
{
    if (input->sampleRate == 0 || output->sampleRate == 0 || input->numberOfChannels == 0 || output->numberOfChannels == 0) {
        ZEL_LOG_ERROR(zelAudioInterpolatorLogCategory, kFile, "Audio repacketizer %s: sample rates and channel counts can't be zero.",
                      name != nullptr ? name : "");
        return nullptr;
    }
    // One side must be mono, since InputData reads the first channel of the input and copies it to
    // all output channels. frameSize has to be a multiple of the output channels for fill to meet
    // it exactly.
    if ((input->numberOfChannels != 1 && output->numberOfChannels != 1) || !IsSampleFormat(&input->format) ||
        !IsSampleFormat(&output->format) || frameSize == 0 || frameSize % output->numberOfChannels != 0)
        return nullptr;
    rp->allocator = allocator;
    rp->input = *input;
    rp->output = *output;
    rp->inputFloat = input->format.code == ZEL_AUDIO_FORMAT_FL32;
    rp->outputFloat = output->format.code == ZEL_AUDIO_FORMAT_FL32;
    rp->frameSize = frameSize;
    rp->fill = rp->consumed = 0;
    rp->callback = callback;
    rp->callbackData = callbackData;
    const std::size_t bytes = std::size_t{frameSize} * (rp->outputFloat ? 4 : 2);
    if (ZelAudioResamplerDetermineFilterLengths(&rp->resampler, input->sampleRate, output->sampleRate, allocator) == nullptr)
        return nullptr;
    rp->buffer = Allocate(allocator, bytes);
    // From here on each failure releases what was built before it, so a null result holds nothing.
    if (rp->buffer == nullptr) {
        ZelAudioResamplerDestruct(&rp->resampler);
        return nullptr;
    }
    if (ZelStringConstructCStr(&rp->name, name != nullptr ? name : "", allocator) == nullptr) {
        Free(allocator, rp->buffer, bytes);
        ZelAudioResamplerDestruct(&rp->resampler);
        return nullptr;
    }
    return rp;
}

// Samples waiting in a partly filled frame are dropped; the callback is not called for them.
void ZelAudioRepacketizerDestruct(ZelAudioRepacketizer *rp)
{
    ZelStringDestruct(&rp->name);
    Free(rp->allocator, rp->buffer, std::size_t{rp->frameSize} * (rp->outputFloat ? 4 : 2));
    ZelAudioResamplerDestruct(&rp->resampler);
}

ZelUint32 ZelAudioRepacketizerGetFillLevel(const ZelAudioRepacketizer *rp) { return rp->fill; }

// Alternates between pushing input until an output is due and pulling until none is left. It
// returns true only with the outputs drained, so the next call begins by pushing.
ZelBool ZelAudioRepacketizerInputData(ZelAudioRepacketizer *rp, const void *samples, ZelUint32 count)
{
    const ZelUint32 inCh = rp->input.numberOfChannels, outCh = rp->output.numberOfChannels;
    rp->consumed = 0;
    for (;;) {
        while (!rp->resampler.outputReady && rp->consumed < count) {
            const float v = rp->inputFloat ? static_cast<const float *>(samples)[rp->consumed]
                                           : static_cast<float>(static_cast<const ZelInt16 *>(samples)[rp->consumed]) * (1.0f / 32768.0f);
            if (!ZelAudioResamplerPushData(&rp->resampler, v)) {
                ZEL_LOG_ERROR(zelAudioInterpolatorLogCategory, kFile, "Audio repacketizer %s: problem pushing data into resampler.",
                              ZelStringCStr(&rp->name));
                return false;
            }
            // Steps over the other channels of the input frame; consumed counts samples, not
            // frames.
            rp->consumed += inCh;
        }
        if (!rp->resampler.outputReady) break;
        while (rp->resampler.outputReady) {
            float v = 0.0f;
            ZelBool more = false;
            if (!ZelAudioResamplerPullData(&rp->resampler, &v, &more)) {
                ZEL_LOG_ERROR(zelAudioInterpolatorLogCategory, kFile,
                              "Audio repacketizer %s: problem pulling data from the resampler.", ZelStringCStr(&rp->name));
                return false;
            }
            for (ZelUint32 c = 0; c < outCh; ++c) {
                if (rp->outputFloat) static_cast<float *>(rp->buffer)[rp->fill + c] = v;
                else static_cast<ZelInt16 *>(rp->buffer)[rp->fill + c] = FloatToInt16(v);
            }
            rp->fill += outCh;
            if (rp->fill == rp->frameSize) {
                // The buffer is filled again after the callback returns, so the callback must have
                // used or copied the samples by then. fill is reset afterwards, so during the
                // callback the fill level still reads as a full frame.
                if (rp->callback != nullptr) rp->callback(rp, rp->buffer, rp->fill, rp->callbackData);
                rp->fill = 0;
            }
        }
        if (rp->consumed >= count) break;
    }
    return true;
}

} // extern "C"
