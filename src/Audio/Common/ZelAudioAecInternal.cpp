/*
 * Cancels the echo of the far end in the near-end signal block by block, and can also suppress
 * noise alone. Far-end spectra enter a queue through addFrameToFarendBuffer; AecProcessBlock takes
 * one per block into a history, asks the delay estimator how far back the echo lies, runs two
 * competing adaptive filters there, and passes the better error signal to a residual suppressor
 * that writes the output spectrum. NsGainInterpolate is the noise-only path and keeps the near-end
 * state that the canceller continues from. The mutex guards the queue and its frame count, while
 * filters and spectra are used outside it. aecInternalReset has to follow aecInternalConstruct
 * before the first block, since it fills the window, the curves and the starting levels.
 */
#include "Audio/Common/ZelAudioAecInternal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Audio/Common/ZelAudio.h"
#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "Audio/Common/ZelAudioAecInternal";
constexpr float kToScale = 32768.0f;
constexpr float kFromScale = 3.0517578125e-05f;
// Bins at 32 kHz, where F is 128 and B is 129. At 16 kHz the first 65 entries of the curve are
// used.
constexpr int kCurveLength = 129;
// The two weights add up to 1. With blocks of 4 ms, a weight of 0.07 averages over about 14
// blocks, or some 57 ms.
constexpr float kCoherenceKeep = 0.93f;
constexpr float kCoherenceNew = 0.07f;

// Bands of the noise suppressor, [start, end) in bins of 125 Hz.
constexpr int BandStart(int j) { return j == 0 ? 1 : j < 32 ? 2 * j : 64 + 4 * (j - 32); }
// The bands join without gaps: [1, 2), [2, 4) up to [62, 64), then four bins each from [64, 68).
// 32 bands end at bin 64 and 48 bands at bin 128, which is F at 16 and 32 kHz, so bin 0 and bin F
// belong to no band.
constexpr int BandEnd(int j) { return j == 0 ? 2 : j < 32 ? 2 * j + 2 : 68 + 4 * (j - 32); }

// The packed form holds 2f floats: the real bin 0, then real and imaginary pairs, then the real
// bin f. The split form holds 2(f + 1): real parts at 0 to f, imaginary parts from f + 1. Bins 0
// and f of a real signal have no imaginary part, so zeros fill their places.
void PackedToSplit(const float *packed, int f, float scale, float *split)
{
    float *im = split + f + 1;
    split[0] = packed[0] * scale;
    im[0] = 0;
    for (int k = 1; k < f; ++k) {
        split[k] = packed[2 * k - 1] * scale;
        im[k] = packed[2 * k] * scale;
    }
    split[f] = packed[2 * f - 1] * scale;
    im[f] = 0;
}

// Inverse of PackedToSplit. The imaginary parts of bins 0 and f have no place in the packed form
// and are dropped.
void SplitToPacked(const float *split, int f, float scale, float *packed)
{
    const float *im = split + f + 1;
    packed[0] = split[0] * scale;
    for (int k = 1; k < f; ++k) {
        packed[2 * k - 1] = split[k] * scale;
        packed[2 * k] = im[k] * scale;
    }
    packed[2 * f - 1] = split[f] * scale;
}

// The float arrays of the core, laid out one after the other in its arena.
ZelSizeT LayOut(AecInternal *c, float *base)
{
    // Called twice: with a null base it only counts the floats, and with the allocated arena it
    // sets the pointers. F, B, splitLength and partitions must be the same in both calls, or the
    // pointers would run past the arena.
    const ZelSizeT f = ZelSizeT(c->F), b = ZelSizeT(c->B), s = ZelSizeT(c->splitLength), l = ZelSizeT(c->partitions);
    ZelSizeT at = 0;
    auto take = [&](ZelFloat32 **field, ZelSizeT count) {
        if (base != nullptr) *field = base + at;
        at += count;
    };
    take(&c->nearTime, 2 * f);
    take(&c->nearPower, b);
    take(&c->e1, 2 * f);
    take(&c->e2, 2 * f);
    take(&c->errorPower, b);
    take(&c->farRawHistory, AEC_HISTORY * s);
    take(&c->farHistory, AEC_HISTORY * s);
    take(&c->farPower, b);
    take(&c->w1, l * s);
    take(&c->w2, l * s);
    take(&c->nearSpectrum, s);
    take(&c->errorSpectrum, s);
    take(&c->window, f);
    take(&c->overdriveCurve, kCurveLength);
    for (ZelFloat32 **p : {&c->sdd, &c->see, &c->sxx}) take(p, b);
    for (ZelFloat32 **p : {&c->sde, &c->sdx, &c->sex}) take(p, s);
    for (ZelFloat32 **p : {&c->cohde, &c->cohxd, &c->cohxe}) take(p, b);
    take(&c->gains, b);
    take(&c->nsSnapshots, AEC_NS_SNAPSHOTS * b);
    take(&c->nsAveraged, AEC_NS_SNAPSHOTS * b);
    take(&c->binGains, b);
    for (ZelFloat32 *&p : c->scratch) take(&p, AEC_MAX_SPLIT);
    return at;
}

// Also clears up after a construction that failed half way: aecInternalConstruct zeroes the struct
// first, so a null pointer or a zero transform length marks what was not yet made.
void FreeAll(AecInternal *c)
{
    if (c->delayEstimator != nullptr) ZelAllocatorDeallocate(c->allocator, c->delayEstimator, sizeof(AecDelayEstimator));
    if (c->rfft.length != 0) ZelAudioRFFTDestruct(&c->rfft);
    farendFrameFree(c->pFarendFrame, c->allocator);
    if (c->arena != nullptr) ZelAllocatorDeallocate(c->allocator, c->arena, c->arenaFloats * sizeof(ZelFloat32));
    c->delayEstimator = nullptr;
    c->pFarendFrame = nullptr;
    c->arena = nullptr;
}

// Writes one far-end frame, losing the oldest when the buffer is full. Under the core's mutex.
void WriteFarendFrame(AecInternal *c, const float *raw, const float *spectrum)
{
    // The count drops by the frames that really moved, and the caller adds one after the write, so
    // a write into a full buffer leaves bufferedFrames as it was.
    FarendFrame *ff = c->pFarendFrame;
    if (farendFrameAvailableWrite(ff) == 0) {
        const long moved = farendFrameMoveReadPtr(ff, 1);
        c->bufferedFrames -= static_cast<int>(moved);
        if (moved != 1)
            ZEL_LOG_WARNING(zelAudioAecLogCategory, kFile, "plan to move 1 block, actually move %d block", static_cast<int>(moved));
    }
    aecRingBufferWrite(ff->rawSpectra, raw, 1);
    aecRingBufferWrite(ff->spectra, spectrum, 1);
}

// The histories are rings whose newest block is at historyPosition, with older blocks at higher
// positions. Adding n therefore reaches the block from n blocks ago, and the modulo wraps it. The
// position must not be negative.
float *HistoryAt(float *history, int position, int s) { return history + std::size_t(position % AEC_HISTORY) * std::size_t(s); }

// y += x w over b bins, the parts split (real parts, then imaginary); bin by bin, so on vectors.
void AccumulateProduct(int b, const float *__restrict x, const float *__restrict xIm, const float *__restrict w,
                       const float *__restrict wIm, float *__restrict y, float *__restrict yIm)
{
    for (int k = 0; k < b; ++k) {
        y[k] += x[k] * w[k] - xIm[k] * wIm[k];
        yIm[k] += x[k] * wIm[k] + xIm[k] * w[k];
    }
}

// w += conj(x) e over b bins, split as above.
void AccumulateConjugateProduct(int b, const float *__restrict x, const float *__restrict xIm, const float *__restrict e,
                                const float *__restrict eIm, float *__restrict w, float *__restrict wIm)
{
    for (int k = 0; k < b; ++k) {
        w[k] += x[k] * e[k] + xIm[k] * eIm[k];
        wIm[k] += x[k] * eIm[k] - xIm[k] * e[k];
    }
}

// Y = sum over partitions of X_l W_l, back to the time domain; e = near - y over the new half.
float FilterError(AecInternal *c, const float *w, float *e)
{
    // This is overlap-save filtering. The product of spectra is a circular convolution, whose
    // first F samples are spoilt by wrap-around, so only the second half gives an error. The first
    // half of e is left alone, as it holds the previous block. Scratch arrays 0 to 2 are
    // overwritten.
    const int f = c->F, s = c->splitLength, b = c->B;
    float *y = c->scratch[0];
    float *yIm = y + b;
    std::fill(y, y + s, 0.0f);
    for (int l = 0; l < c->partitions; ++l) {
        const float *x = HistoryAt(c->farRawHistory, c->historyPosition + c->delay + l, s);
        const float *xIm = x + b;
        const float *wl = w + std::size_t(l) * std::size_t(s);
        const float *wIm = wl + b;
        AccumulateProduct(b, x, xIm, wl, wIm, y, yIm);
    }
    float *packed = c->scratch[1], *time = c->scratch[2];
    SplitToPacked(y, f, 1.0f, packed);
    ZelAudioRFFTInverseTransform(&c->rfft, packed, ZelUint32(c->N), time);
    float energy = 0;
    for (int n = 0; n < f; ++n) {
        e[f + n] = c->nearTime[f + n] - time[f + n];
        energy += e[f + n] * e[f + n];
    }
    return energy;
}

// One normalised step of the weights along the error, for the partitions that FilterError used.
// The fast filter may take 50 times the error limit and 1.2 times the step, so it follows a
// changed echo path sooner, while the other stays steadier. Reads only the second half of e.
void Adapt(AecInternal *c, float *w, const float *e, bool fast)
{
    const int f = c->F, s = c->splitLength, b = c->B;
    float *time = c->scratch[2], *packed = c->scratch[1], *err = c->scratch[3];
    // The zeroed first half matches the samples that FilterError discards, so that they do not
    // pull on the weights.
    std::fill(time, time + f, 0.0f);
    std::copy(e + f, e + 2 * f, time + f);
    ZelAudioRFFTForwardTransform(&c->rfft, time, ZelUint32(c->N), packed);
    PackedToSplit(packed, f, 1.0f, err);
    float *errIm = err + b;
    const float limitFactor = fast ? 50.0f : 1.0f, stepFactor = fast ? 1.2f : 1.0f;
    for (int k = 0; k < b; ++k) {
        // Coherence between near and far end scales both limit and step, so bins without echo
        // barely move the weights. With cohxd = 0.25 the root is 0.5: at mu = 0.5 the step is
        // 0.25, or 0.3 for the fast filter, and the limit is 7.5e-07, or 3.75e-05.
        const float coherence = std::sqrt(c->cohxd[k]);
        const float inverse = 1.0f / (c->farPower[k] + 1e-10f);
        float re = err[k] * inverse, im = errIm[k] * inverse;
        const float limit = c->errorLimit * coherence * limitFactor;
        const float magnitude = std::sqrt(re * re + im * im);
        // Shortens the vector to the limit and keeps its phase, so a burst of near-end speech
        // cannot throw the weights far off in one step.
        if (magnitude > limit) {
            const float scale = limit / (magnitude + 1e-10f);
            re *= scale;
            im *= scale;
        }
        const float step = stepFactor * c->mu * coherence;
        err[k] = re * step;
        errIm[k] = im * step;
    }
    for (int l = 0; l < c->partitions; ++l) {
        const float *x = HistoryAt(c->farRawHistory, c->historyPosition + c->delay + l, s);
        const float *xIm = x + b;
        float *wl = w + std::size_t(l) * std::size_t(s);
        float *wIm = wl + b;
        AccumulateConjugateProduct(b, x, xIm, err, errIm, wl, wIm);
        // Bins 0 and F of a real filter are real, and SplitToPacked has no place for an imaginary
        // part there.
        wIm[0] = 0;
        wIm[f] = 0;
    }
}

// The smoothed auto and cross spectra of near end d, error e and far end x, and their coherences,
// bin by bin (so on vectors).
void SmoothCoherences(int b, const float *__restrict d, const float *__restrict dIm, const float *__restrict e,
                      const float *__restrict eIm, const float *__restrict xf, const float *__restrict xfIm, float *__restrict sdd,
                      float *__restrict see, float *__restrict sxx, float *__restrict sde, float *__restrict sdeIm,
                      float *__restrict sdx, float *__restrict sdxIm, float *__restrict sex, float *__restrict sexIm,
                      float *__restrict cohde, float *__restrict cohxd, float *__restrict cohxe)
{
    for (int k = 0; k < b; ++k) {
        const float dd = d[k] * d[k] + dIm[k] * dIm[k];
        const float ee = e[k] * e[k] + eIm[k] * eIm[k];
        // The floor of 15 matters when the far end is silent: sxx then settles near 15 while the
        // cross spectra decay, so the coherences with the far end fall towards 0 instead of being
        // a ratio of two tiny numbers.
        const float xx = std::max(xf[k] * xf[k] + xfIm[k] * xfIm[k], 15.0f);
        sdd[k] = kCoherenceKeep * sdd[k] + kCoherenceNew * dd;
        see[k] = kCoherenceKeep * see[k] + kCoherenceNew * ee;
        sxx[k] = kCoherenceKeep * sxx[k] + kCoherenceNew * xx;
        // conj(a) b = (ar br + ai bi) + j (ar bi - ai br)
        sde[k] = kCoherenceKeep * sde[k] + kCoherenceNew * (d[k] * e[k] + dIm[k] * eIm[k]);
        sdeIm[k] = kCoherenceKeep * sdeIm[k] + kCoherenceNew * (d[k] * eIm[k] - dIm[k] * e[k]);
        sdx[k] = kCoherenceKeep * sdx[k] + kCoherenceNew * (d[k] * xf[k] + dIm[k] * xfIm[k]);
        sdxIm[k] = kCoherenceKeep * sdxIm[k] + kCoherenceNew * (d[k] * xfIm[k] - dIm[k] * xf[k]);
        sex[k] = kCoherenceKeep * sex[k] + kCoherenceNew * (e[k] * xf[k] + eIm[k] * xfIm[k]);
        sexIm[k] = kCoherenceKeep * sexIm[k] + kCoherenceNew * (e[k] * xfIm[k] - eIm[k] * xf[k]);
        // The small term avoids a division by zero, and the clamp removes rounding that would push
        // a coherence past 1 and make 1 - cohxd negative in the gains.
        auto coherence = [](float re, float im, float p1, float p2) {
            return std::clamp((re * re + im * im) / (p1 * p2 + 1e-10f), 0.0f, 1.0f);
        };
        cohde[k] = coherence(sde[k], sdeIm[k], sdd[k], see[k]);
        cohxd[k] = coherence(sdx[k], sdxIm[k], sxx[k], sdd[k]);
        cohxe[k] = coherence(sex[k], sexIm[k], sxx[k], see[k]);
    }
}

// The residual echo suppressor: from the chosen error signal e1 to the output spectrum.
int SuppressResidualEcho(AecInternal *c, float *spectrum)
{
    // Works on e1 alone, so AecProcessBlock must have copied the better error there first. Returns
    // -1 when the block lost at least 15 dB while voice was 1, otherwise 0.
    const int f = c->F, b = c->B, s = c->splitLength;
    float *x = c->scratch[2], *packed = c->scratch[1];
    // The window rises over the previous block and falls over the new one, which is why e1 has to
    // carry the last block's samples in its first half.
    for (int n = 0; n < f; ++n) {
        x[n] = c->e1[n] * c->window[n];
        x[f + n] = c->e1[f + n] * c->window[f - 1 - n];
    }
    ZelAudioRFFTForwardTransform(&c->rfft, x, ZelUint32(c->N), packed);
    float *e = c->errorSpectrum, *eIm = e + b;
    PackedToSplit(packed, f, 1.0f, e);
    // AecProcessBlock sets delay to one block less than the estimate, so delay + 1 is the
    // estimated block itself whenever the estimate is at least 1.
    c->coherenceDelay = c->delay + 1;
    const float *xf = HistoryAt(c->farHistory, c->historyPosition + c->coherenceDelay, s), *xfIm = xf + b;
    const float *d = c->nearSpectrum, *dIm = d + b;
    float *sdeIm = c->sde + b, *sdxIm = c->sdx + b, *sexIm = c->sex + b;
    SmoothCoherences(b, d, dIm, e, eIm, xf, xfIm, c->sdd, c->see, c->sxx, c->sde, sdeIm, c->sdx, sdxIm, c->sex, sexIm, c->cohde,
                     c->cohxd, c->cohxe);
    float sumDe = 0, sumXe = 0, sumXd = 0;
    // The 25 bins from 500 to 3500 Hz. The averages are turned round: near 1 means little
    // coherence, near 0 means strong coherence. The next block reads avgXd to decide whether to
    // adapt.
    for (int k = 4; k <= 28; ++k) {
        sumDe += c->cohde[k];
        sumXe += c->cohxe[k];
        sumXd += c->cohxd[k];
    }
    c->avgDe = 1.0f - sumDe / 25.0f;
    c->avgXe = 1.0f - sumXe / 25.0f;
    c->avgXd = 1.0f - sumXd / 25.0f;

    float meanNear = 0;
    for (int k = 0; k < b; ++k) {
        c->nearPower[k] = d[k] * d[k] + dIm[k] * dIm[k];
        c->errorPower[k] = e[k] * e[k] + eIm[k] * eIm[k];
        if (k >= 1) meanNear += c->nearPower[k];
    }
    meanNear /= float(b);
    const bool nearActive = meanNear > 10.0f;
    meanNear = std::max(meanNear, 10.0f);

    // cohde is high where the filter removed little, which speaks for near-end sound, and 1 -
    // cohxd is low where the near end resembles the far end. The smaller one wins, so either sign
    // of echo lowers the gain.
    for (int k = 0; k < b; ++k) c->gains[k] = std::min(c->cohde[k], 1.0f - c->cohxd[k]);
    const float fb = std::min(c->avgXe, c->avgXd);
    // Every second new minimum sets the overdrive. The quotient is the exponent that brings the
    // minimum down to e to the power of target. At level 1/3 target is -4 and least is 2: a
    // minimum of 0.3 gives -4 / -1.204 = 3.3, while 0.05 gives 1.3 and is raised to 2.
    if (fb < 0.6f && fb < c->fbMin) {
        c->fbMin = c->fbLocalMin = fb;
        if (++c->minCounter == 2) {
            c->minCounter = 0;
            const float level = c->echoSuppressionLevel;
            const float target = -(9.0f * level + 1.0f), least = 3.0f * level + 1.0f;
            c->overdrive = std::max(target / (std::log(c->fbLocalMin + 1e-10f) + 1e-10f), least);
        }
    }
    // The minimum creeps up by 0.2 a second at 250 blocks a second. Without this, one strong echo
    // would keep later, weaker ones from ever setting the overdrive again.
    c->fbMin = std::min(c->fbMin + 0.0008f, 1.0f);
    // Rises ten times faster than it falls, so suppression sets in quickly and lets go slowly.
    if (c->smoothedOverdrive > c->overdrive) {
        c->smoothedOverdrive = 0.99f * c->smoothedOverdrive + 0.01f * c->overdrive;
    } else {
        c->smoothedOverdrive = 0.9f * c->smoothedOverdrive + 0.1f * c->overdrive;
    }
    float total = 0;
    for (int k = 0; k < b; ++k) {
        // The gains lie in 0 to 1, so a larger exponent suppresses more. The curve grows from 1 at
        // bin 0 to 2 at bin 64 and 3 at bin 128, which presses harder on high frequencies.
        const float g = std::pow(c->gains[k], c->smoothedOverdrive * c->overdriveCurve[k]);
        c->gains[k] = g;
        e[k] *= g;
        eIm[k] *= g;
        c->errorPower[k] = e[k] * e[k] + eIm[k] * eIm[k];
        if (k >= 1) total += c->errorPower[k];
    }
    int result = 0;
    if (nearActive && c->voice == 1) {
        const float ratio = 10.0f * std::log10(std::max(total / float(b), 10.0f) / meanNear + 1e-8f);
        if (ratio <= -15.0f) {
            result = -1;
            // nearBlockPower sums two blocks but divides by the length of one, so the threshold is
            // a mean square of 4500000, an RMS near 2121 on the 16-bit scale. Such a loud block
            // that was nearly all echo is muted whole.
            if (c->nearBlockPower >= 9000000.0f) {
                std::fill(e, e + s, 0.0f);
                std::fill(c->gains, c->gains + b, 0.0f);
                // EndOfBlock stores this -1 in the voice history, where aecNoiseFloorUpdate counts
                // any value other than 0 as speech, so the muted echo does not raise the noise
                // floor.
                c->voice = -1;
            }
        }
    }
    SplitToPacked(e, f, kFromScale, spectrum);
    return result;
}

// The new halves become the previous halves of the next block. This has to come last, since the
// suppressor still reads both halves of e1. The voice history keeps its newest entry first.
void EndOfBlock(AecInternal *c)
{
    const int f = c->F;
    std::copy(c->nearTime + f, c->nearTime + 2 * f, c->nearTime);
    std::copy(c->e1 + f, c->e1 + 2 * f, c->e1);
    std::copy(c->e2 + f, c->e2 + 2 * f, c->e2);
    std::copy_backward(c->voiceHistory, c->voiceHistory + AEC_VOICE_HISTORY - 1, c->voiceHistory + AEC_VOICE_HISTORY);
    c->voiceHistory[0] = c->voice;
}

} // namespace

extern "C" {

// Makes two rings with the same count, whose elements are spectra of spectrumLength floats of 4
// bytes. On failure it gives back what it took and returns null.
FarendFrame *farendFrameCreate(ZelSizeT count, ZelSizeT spectrumLength, ZelAllocator *allocator)
{
    auto *ff = static_cast<FarendFrame *>(ZelAllocatorAllocate(allocator, sizeof(FarendFrame)));
    if (ff == nullptr) return nullptr;
    ff->rawSpectra = aecRingBufferCreate(count, 4 * spectrumLength, allocator);
    ff->spectra = ff->rawSpectra != nullptr ? aecRingBufferCreate(count, 4 * spectrumLength, allocator) : nullptr;
    if (ff->spectra == nullptr) {
        aecRingBufferFree(ff->rawSpectra);
        ZelAllocatorDeallocate(allocator, ff, sizeof(FarendFrame));
        return nullptr;
    }
    return ff;
}

void farendFrameFree(FarendFrame *ff, ZelAllocator *allocator)
{
    if (ff == nullptr) return;
    aecRingBufferFree(ff->rawSpectra);
    aecRingBufferFree(ff->spectra);
    ZelAllocatorDeallocate(allocator, ff, sizeof(FarendFrame));
}

void farendFrameReset(FarendFrame *ff)
{
    aecRingBufferReset(ff->rawSpectra);
    aecRingBufferReset(ff->spectra);
}

// Asking one ring is enough, because both are written, read and moved together.
ZelSizeT farendFrameAvailableRead(const FarendFrame *ff) { return aecRingBufferAvailableRead(ff->rawSpectra); }
ZelSizeT farendFrameAvailableWrite(const FarendFrame *ff) { return aecRingBufferAvailableWrite(ff->rawSpectra); }

long farendFrameMoveReadPtr(FarendFrame *ff, long count)
{
    const long moved = aecRingBufferMoveReadPtr(ff->rawSpectra, count);
    // Moves by what the first ring really moved, not by count, so that a raw spectrum and its
    // partner stay at the same place. A negative count steps back to frames already read.
    aecRingBufferMoveReadPtr(ff->spectra, moved);
    return moved;
}

ZelBool aecInternalConstruct(AecInternal *c, int workingFreq, ZelAllocator *allocator)
{
    // The zeroes let FreeAll tell what exists if a later step fails.
    std::memset(static_cast<void *>(c), 0, sizeof *c);
    c->workingFreq = workingFreq;
    ZEL_ASSERT_TEXT(c->workingFreq == 16000 || c->workingFreq == 32000,
                    "pAec->workingFreq == 16000 || pAec->workingFreq == 32000", __func__, kFile);
    if (ZelMutexConstruct(&c->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return false;
    c->allocator = allocator;
    c->partitions = 2;
    c->iterations = 4;
    c->samplesPerMs = workingFreq / 1000;
    // A block is 4 ms and a bin 125 Hz at both rates. 16000 gives F = 64, N = 128, B = 65 and
    // splitLength = 130; 32000 gives 128, 256, 129 and 258.
    c->F = workingFreq / 250;
    c->N = c->fftLength = 2 * c->F;
    c->B = c->F + 1;
    c->splitLength = c->N + 2;
    // In frames of one block, so the far end leads by 80 ms before processing starts.
    c->farendLead = 20;
    c->bandCount = workingFreq == 16000 ? 32 : 48;
    c->arenaFloats = LayOut(c, nullptr);
    c->arena = static_cast<ZelFloat32 *>(ZelAllocatorAllocate(allocator, c->arenaFloats * sizeof(ZelFloat32)));
    bool ok = c->arena != nullptr;
    if (ok) {
        LayOut(c, c->arena);
        std::memset(c->arena, 0, c->arenaFloats * sizeof(ZelFloat32));
        c->pFarendFrame = farendFrameCreate(AEC_FAREND_FRAMES, ZelSizeT(c->splitLength), allocator);
        ok = c->pFarendFrame != nullptr;
    }
    if (ok) ok = ZelAudioRFFTConstruct(&c->rfft, ZelUint32(c->N), allocator) != nullptr;
    if (ok) {
        c->delayEstimator = static_cast<AecDelayEstimator *>(ZelAllocatorAllocate(allocator, sizeof(AecDelayEstimator)));
        ok = c->delayEstimator != nullptr;
    }
    if (!ok) {
        FreeAll(c);
        ZelMutexDestruct(&c->mutex);
        return false;
    }
    return true;
}

void aecInternalDestruct(AecInternal *c)
{
    FreeAll(c);
    ZelMutexDestruct(&c->mutex);
}

void aecInternalReset(AecInternal *c)
{
    AecLock lock(&c->mutex);
    // This wipes the window and the overdrive curve too, as they live in the arena, so they are
    // filled again after it.
    std::memset(c->arena, 0, c->arenaFloats * sizeof(ZelFloat32));
    for (int i = 0; i < c->F; ++i) c->window[i] = std::sin(float(M_PI) * float(i) / float(2 * c->F));
    for (int k = 0; k < kCurveLength; ++k) c->overdriveCurve[k] = 1.0f + float(k) / 64.0f;
    farendFrameReset(c->pFarendFrame);
    aecDelayEstimatorReset(c->delayEstimator);
    c->echoSuppressionLevel = 1.0f / 3.0f;
    c->nsLevel = 0.5f;
    c->nsWarmup = 0;
    c->previousDelay = c->delay = 3;
    c->coherenceDelay = -1;
    c->bufferedFrames = 0;
    c->primed = false;
    c->voice = 0;
    std::fill(c->voiceHistory, c->voiceHistory + AEC_VOICE_HISTORY, 0);
    c->nearBlockPower = 0;
    c->streak1 = c->streak2 = 0;
    c->mu = 0.5f;
    c->errorLimit = 1.5e-06f;
    // The auto spectra start at 1 and the cross spectra at 0, so the coherences start low and no
    // bin is taken for echo before there is evidence.
    std::fill(c->sdd, c->sdd + c->B, 1.0f);
    std::fill(c->see, c->see + c->B, 1.0f);
    std::fill(c->sxx, c->sxx + c->B, 1.0f);
    c->avgDe = c->avgXe = c->avgXd = 0;
    c->fbMin = c->fbLocalMin = 1.0f;
    c->minCounter = 0;
    c->overdrive = c->smoothedOverdrive = 2.0f;
    c->historyPosition = 0;
    c->nsSnapshotCounter = 0;
    for (int j = 0; j < AEC_MAX_BANDS; ++j) {
        c->bandPower[j] = c->bandNoise[j] = 0.1f;
        c->bandGain[j] = 1.0f;
        const int width = BandEnd(j) - BandStart(j);
        c->bandWidth[j] = float(width);
        c->bandInverseWidth[j] = 1.0f / float(width);
        // Whole bins, rounded down: 1, 3, 5 up to 63, then 66, 70 and so on. The inverse spacing
        // is thus 1/2 between the narrow bands, 1/3 from band 31 to 32 and 1/4 after that.
        c->bandCentre[j] = (BandStart(j) + BandEnd(j)) / 2;
    }
    for (int j = 0; j + 1 < AEC_MAX_BANDS; ++j)
        c->bandInverseSpacing[j] = 1.0f / float((BandStart(j + 1) + BandEnd(j + 1)) / 2 - c->bandCentre[j]);
    c->bandInverseSpacing[AEC_MAX_BANDS - 1] = 0;
    c->nsFirstBlock = true;
    c->nsAttenuation = -12.0f;
    c->nsShape = 6.0f;
    // The next three values are what NsGainInterpolate derives from an attenuation of -12 dB and a
    // shape of 6: 10^(-12/20), 10^(-72/(33.3333 * 20)) and 0.04 * 12. A change to the two lines
    // above needs them worked out anew.
    c->nsMinGain = 0.25118864f;
    c->nsGainScale = 0.77982992f;
    c->nsGainExponent = 0.48f;
    c->nsMaxAttenuation = 22.0f;
}

int addFrameToFarendBuffer(AecInternal *c, const ZelFloat32 *rawSpectrum, const ZelFloat32 *spectrum, int voice,
                           int correction)
{
    // A correction is applied only while the far end is silent, where a lost or doubled frame is
    // least heard. Returns what is still open: with voice 0, -1 drops this frame and 1 stores it
    // twice, both returning 0; with voice set, the frame is stored once and the correction comes
    // back unchanged.
    if (voice == 0 && correction < 0) return 0; // dropped while the far end is silent
    float raw[AEC_MAX_SPLIT], split[AEC_MAX_SPLIT];
    PackedToSplit(rawSpectrum, c->F, kToScale, raw);
    PackedToSplit(spectrum, c->F, kToScale, split);
    AecLock lock(&c->mutex);
    WriteFarendFrame(c, raw, split);
    ++c->bufferedFrames;
    if (voice == 0 && correction > 0) {
        WriteFarendFrame(c, raw, split);
        ++c->bufferedFrames;
        correction = 0;
    }
    return correction;
}

namespace {

// Priming: false until the far end leads by its frames (then true on the next block).
bool Primed(AecInternal *c)
{
    if (c->primed) return true;
    AecLock lock(&c->mutex);
    // With 23 frames waiting and a lead of 20, the three oldest are skipped and 20 remain. This
    // call still returns false; processing starts with the next block.
    if (c->bufferedFrames >= c->farendLead) {
        c->primed = true;
        if (c->bufferedFrames > c->farendLead)
            c->bufferedFrames -= int(farendFrameMoveReadPtr(c->pFarendFrame, c->bufferedFrames - c->farendLead));
    }
    return false;
}

// Moves the far end on by one frame into the histories.
void NextFarendFrame(AecInternal *c)
{
    const int s = c->splitLength;
    // Stepping down puts the newest block at historyPosition and leaves the older ones at rising
    // offsets, as HistoryAt expects.
    c->historyPosition = c->historyPosition == 0 ? AEC_HISTORY - 1 : c->historyPosition - 1;
    AecLock lock(&c->mutex);
    FarendFrame *ff = c->pFarendFrame;
    // On an underrun the last frame is replayed so that the near end can go on. The added count
    // offsets the one that the caller takes off at the end of the block.
    if (farendFrameAvailableRead(ff) == 0) {
        farendFrameMoveReadPtr(ff, -1); // the most recent frame again
        ++c->bufferedFrames;
    }
    ZEL_ASSERT_TEXT(farendFrameAvailableRead(ff) > 0, "farendFrameAvailableRead(pAec->pFarendFrame) > 0", __func__, kFile);
    void *raw = nullptr, *split = nullptr;
    aecRingBufferRead(ff->rawSpectra, &raw, c->scratch[0], 1);
    // Copied before the second read, because both reads are handed scratch[0], and under the lock,
    // so that a writer cannot change the frame meanwhile.
    std::memcpy(HistoryAt(c->farRawHistory, c->historyPosition, s), raw, std::size_t(s) * sizeof(float));
    aecRingBufferRead(ff->spectra, &split, c->scratch[0], 1);
    std::memcpy(HistoryAt(c->farHistory, c->historyPosition, s), split, std::size_t(s) * sizeof(float));
}

} // namespace

// Uses up a far-end frame without running the canceller. The history and the queue keep pace with
// the near end, so the delay still fits when processing resumes.
void AecSkipBlock(AecInternal *c)
{
    if (!Primed(c)) return;
    NextFarendFrame(c);
    AecLock lock(&c->mutex);
    --c->bufferedFrames;
}

// rawTime holds two blocks, of which the second is new; spectrum is packed and is replaced by the
// output. Until the far end is primed it returns 0 and leaves spectrum untouched.
int AecProcessBlock(AecInternal *c, const ZelFloat32 *rawTime, ZelFloat32 *spectrum, int voice, int silent)
{
    const int f = c->F, s = c->splitLength, b = c->B;
    if (!Primed(c)) return 0;
    NextFarendFrame(c);

    c->voice = voice;
    float enew = 0, all = 0;
    for (int n = 0; n < f; ++n) {
        const float v = rawTime[f + n] * kToScale;
        c->nearTime[f + n] = v;
        enew += v * v;
    }
    for (int n = 0; n < 2 * f; ++n) all += c->nearTime[n] * c->nearTime[n];
    c->nearBlockPower = all / float(f);
    PackedToSplit(spectrum, f, kToScale, c->nearSpectrum);

    const int drift = aecDelayEstimatorUpdate(c->delayEstimator, c->nearSpectrum,
                                              HistoryAt(c->farHistory, c->historyPosition, s), b, voice);
    if (drift != 0)
        ZEL_LOG_INFO(zelAudioAecLogCategory, kFile,
                     "Aec delay detector says there's %i amount of clock skew, not compensating though", drift);
    // Starting one block early lets the two partitions cover the estimated block and the one
    // before it. An estimate of 13 puts them 12 and 13 blocks back.
    c->delay = std::max(c->delayEstimator->estimate - 1, 0);
    if (c->delay != c->previousDelay) {
        ZEL_LOG_INFO(zelAudioAecLogCategory, kFile, "aec delay changed to %i", c->delay);
        c->previousDelay = c->delay;
    }

    const float *far = HistoryAt(c->farRawHistory, c->historyPosition + c->delay, s), *farIm = far + b;
    // The weight is 0.2 for two partitions against a decay of 0.1, so for a steady far end
    // farPower settles at twice the power of one block, the input power of the whole filter.
    const float weight = 0.1f * float(c->partitions);
    for (int k = 0; k < b; ++k) c->farPower[k] = weight * (far[k] * far[k] + farIm[k] * farIm[k]) + 0.9f * c->farPower[k];

    std::copy(c->e1, c->e1 + f, c->e2);

    float *filters[2] = {c->w1, c->w2};
    float *errors[2] = {c->e1, c->e2};
    float energy[2] = {0, 0}, ratio[2] = {0, 0}, previous[2] = {0, 0};
    bool adapt[2] = {true, true}, stale[2] = {true, true};
    const bool noEcho = c->avgXd >= 0.95f; // the previous block's
    // Each pass measures both errors and then adapts, up to four times on the same block. A filter
    // goes on only while its ratio fell by at least 0.01: 0.50 to 0.47 continues, 0.47 to 0.465
    // stops. A stopped filter keeps its ratio, so it stays stopped for this block. After the last
    // pass the errors belong to the weights before the final step.
    for (int pass = 0; pass < c->iterations; ++pass) {
        for (int i = 0; i < 2; ++i) {
            if (stale[i]) energy[i] = FilterError(c, filters[i], errors[i]);
            stale[i] = false;
            ratio[i] = energy[i] / (0.1f + enew);
        }
        if (pass > 0) {
            for (int i = 0; i < 2; ++i) adapt[i] = previous[i] - ratio[i] >= 0.01f;
            if (!adapt[0] && !adapt[1]) break;
        }
        // The errors have been computed by now, so the block still has an output, but without
        // coherence to the far end the weights would only learn near-end sound.
        if (noEcho) break;
        for (int i = 0; i < 2; ++i)
            if (adapt[i]) {
                Adapt(c, filters[i], errors[i], i == 1);
                stale[i] = true;
            }
        previous[0] = ratio[0];
        previous[1] = ratio[1];
    }

    const std::size_t filterFloats = std::size_t(c->partitions) * std::size_t(s);
    // An error 13 dB above the near end means the filter has diverged, and starting from zero is
    // quicker than adapting back.
    for (int i = 0; i < 2; ++i)
        if (energy[i] > 20.0f * enew) std::fill(filters[i], filters[i] + filterFloats, 0.0f);
    float chosen;
    if (energy[0] > energy[1]) {
        ++c->streak2;
        c->streak1 = 0;
        std::copy(c->e2 + f, c->e2 + 2 * f, c->e1 + f);
        chosen = energy[1];
    } else {
        ++c->streak1;
        c->streak2 = 0;
        chosen = energy[0];
    }
    // If even the better filter adds energy, the near-end block itself goes on to the suppressor.
    if (chosen > 1.05f * enew) std::copy(c->nearTime + f, c->nearTime + 2 * f, c->e1 + f);
    // A filter that wins six blocks in a row, 24 ms, hands its weights to the other. The fast one
    // can thus pass on a new echo path, and the steady one can pull the fast one back.
    if (c->streak2 >= 6) {
        std::copy(c->w2, c->w2 + filterFloats, c->w1);
        c->streak1 = c->streak2 = 0;
    } else if (c->streak1 >= 6) {
        std::copy(c->w1, c->w1 + filterFloats, c->w2);
        c->streak1 = c->streak2 = 0;
    }

    // Silent blocks are kept out, as they would drag the noise floor down and use up the warm-up.
    // nearPower is refreshed only in SuppressResidualEcho, so the noise update here sees the
    // previous block.
    if (!silent) {
        aecNoiseUpdate(c);
        aecNoiseFloorUpdate(c);
        c->nsWarmup = std::min(c->nsWarmup + 1, 50);
    }
    const int result = SuppressResidualEcho(c, spectrum);

    EndOfBlock(c);
    AecLock lock(&c->mutex);
    --c->bufferedFrames;
    return result;
}

void aecNoiseUpdate(AecInternal *c)
{
    const int b = c->B;
    ++c->nsSnapshotCounter;
    // The slot for the snapshot and its average. aecNoiseFloorUpdate reads the average through the
    // same counter, so it has to run after this function and before the next call.
    const int at = c->nsSnapshotCounter % AEC_NS_SNAPSHOTS;
    float *snapshot = c->nsSnapshots + std::size_t(at) * std::size_t(b);
    float *averaged = c->nsAveraged + std::size_t(at) * std::size_t(b);
    std::copy(c->nearPower, c->nearPower + b, snapshot);
    // The first five calls after a reset pass the spectrum through unaveraged.
    if (c->nsSnapshotCounter < 6) {
        std::copy(c->nearPower, c->nearPower + b, averaged);
        return;
    }
    for (int k = 0; k < b; ++k) {
        float sum = 0;
        for (int i = 0; i < AEC_NS_SNAPSHOTS; ++i) sum += c->nsSnapshots[std::size_t(i) * std::size_t(b) + std::size_t(k)];
        averaged[k] = sum / float(AEC_NS_SNAPSHOTS);
    }
}

void aecNoiseFloorUpdate(AecInternal *c)
{
    // Any voice in the history holds the floor back too, so the tail of a word is not learned as
    // noise.
    bool speech = c->voice != 0;
    for (int v : c->voiceHistory) speech = speech || v != 0;
    const float *average = c->nsAveraged + std::size_t(c->nsSnapshotCounter % AEC_NS_SNAPSHOTS) * std::size_t(c->B);
    for (int j = 0; j < c->bandCount; ++j) {
        float sum = 0;
        for (int k = BandStart(j); k < BandEnd(j); ++k) sum += average[k];
        const float pb = sum * c->bandInverseWidth[j];
        float &n = c->bandNoise[j];
        // The floor may fall at any time but rises only without speech, by 2% a block at most.
        // From 100, a band power of 1000 gives min(102, 118) = 102, and 150 gives min(102, 101) =
        // 101. During the first 50 blocks it moves faster: the same 1000 would give 190.
        if (c->nsWarmup >= 50) {
            if (n > pb) {
                n = 0.95f * n + (1.0f - 0.95f) * pb;
            } else if (!speech) {
                n = std::min(1.02f * n, 0.98f * n + (1.0f - 0.98f) * pb);
            }
        } else if (n > pb) {
            n = 0.5f * n + 0.5f * pb;
        } else if (!speech) {
            n = 0.9f * n + (1.0f - 0.9f) * pb;
        }
        // Keeps the floor above zero, since the band gains divide by it.
        n = std::max(n, 0.1f);
    }
}

// Noise suppression without echo cancelling, on the same inputs as AecProcessBlock. It leaves the
// far-end queue alone. A block of digital silence skips the noise estimate and the gains.
void NsGainInterpolate(AecInternal *c, const ZelFloat32 *rawTime, ZelFloat32 *spectrum, int voice)
{
    const int f = c->F, b = c->B, s = c->splitLength;
    c->voice = voice;
    bool any = false;
    for (int n = 0; n < f; ++n) {
        const float v = rawTime[f + n] * kToScale;
        c->nearTime[f + n] = v;
        any = any || v != 0.0f;
    }
    PackedToSplit(spectrum, f, kToScale, c->nearSpectrum);
    // The error signal is the near signal itself, so that the canceller, switched on, finds the
    // previous block's samples in the first half of e1 after the shift below.
    std::copy(c->nearTime + f, c->nearTime + 2 * f, c->e1 + f);
    float *e = c->errorSpectrum, *eIm = e + b;
    std::copy(c->nearSpectrum, c->nearSpectrum + s, e);
    if (any) {
        const float *d = c->nearSpectrum, *dIm = d + b;
        for (int k = 0; k < b; ++k) c->nearPower[k] = d[k] * d[k] + dIm[k] * dIm[k];
        aecNoiseUpdate(c);
        aecNoiseFloorUpdate(c);
        const float level = c->nsLevel;
        c->nsMaxAttenuation = level >= 0.0f && level <= 1.0f ? 28.0f - 12.0f * level : 22.0f;
        const int bands = c->bandCount;
        for (int j = 0; j < bands; ++j) {
            float sum = 0;
            for (int k = BandStart(j); k < BandEnd(j); ++k) sum += e[k] * e[k] + eIm[k] * eIm[k];
            c->bandPower[j] = std::max(0.55f * sum * c->bandInverseWidth[j] + 0.45f * c->bandPower[j], 0.1f);
        }
        if (c->nsFirstBlock) {
            // Starting at 65536 or more puts the first ratio at 1 or less, so the first block gets
            // the lowest gain, and the floor then falls to the real noise.
            for (int j = 0; j < bands; ++j) c->bandNoise[j] = std::max(c->bandPower[j], 65536.0f);
            c->nsFirstBlock = false;
        }
        float total = 0;
        for (int j = 0; j < bands; ++j) total += c->bandNoise[j] * c->bandWidth[j];
        // Scaling the noise by m brings its total power to 4096, so suppression does not go below
        // that level. A total of 4096 or less makes m at least 1 and every gain 1: quiet noise is
        // left as it is.
        const float m = std::sqrt(4096.0f / total);
        for (int j = 0; j < bands; ++j) {
            // With the starting values, a ratio of 16 gives 0.78 * 16^0.48 = 2.95, and times the
            // minimum gain 0.251 a gain of 0.74, if m is smaller. A ratio of 1 gives 0.78, is
            // raised to 1, and leaves the minimum gain.
            const double shaped = double(c->nsGainScale) * std::pow(double(c->bandPower[j] / c->bandNoise[j]), double(c->nsGainExponent));
            c->bandGain[j] = std::min(1.0f, std::max(c->nsMinGain, m) * std::max(1.0f, float(shaped)));
        }
        const float loudness = 10.0f * std::log10(40.0f + total) - 21.0f;
        const float amax = c->nsMaxAttenuation;
        // Louder noise gets a deeper attenuation, limited to -12 dB. With amax = 22, a loudness of
        // 30 gives -8, while 38 gives -16 and is held at -12. Only a tenth of the change is taken
        // per block.
        const float a = loudness >= 40.0f ? amax - 43.0f : loudness >= 25.0f ? amax - loudness : amax - 23.0f;
        c->nsAttenuation = 0.9f * c->nsAttenuation + 0.1f * std::max(a, -12.0f);
        const float att = c->nsAttenuation, shape = c->nsShape;
        // The band gains above are already set, so these three take effect from the next block.
        c->nsMinGain = std::pow(10.0f, att / 20.0f);
        c->nsGainScale = std::pow(10.0f, att * shape / ((39.3333f - shape) * 20.0f));
        c->nsGainExponent = -0.04f * att;

        float *gain = c->binGains;
        for (int j = 0; j + 1 < bands; ++j) {
            const float gj = c->bandGain[j], gn = c->bandGain[j + 1];
            // Gains run in a straight line from one band centre to the next, which avoids steps at
            // the band edges. Centres 3 and 5 give bin 4 half of each gain. Band 0 is centred on
            // bin 1, so no bin of a band is missed below it.
            for (int k = c->bandCentre[j]; k < c->bandCentre[j + 1]; ++k) {
                const float y = float(k - c->bandCentre[j]) * c->bandInverseSpacing[j];
                gain[k] = (1.0f - y) * gj + y * gn;
                if (y < 0 || gj < 0 || gain[k] < 0)
                    ZEL_LOG_WARNING(zelAudioAecLogCategory, kFile,
                                    "one or more of gain (%f), band magnitude (%f) or interpolated magnitude (%f) is corrupted.",
                                    double(y), double(gj), double(gain[k]));
            }
        }
        // Past the last centre there is no further band to blend with, so its gain is held up to
        // bin F - 1.
        const float last = c->bandGain[bands - 1];
        for (int k = c->bandCentre[bands - 1]; k < BandEnd(bands - 1); ++k) {
            gain[k] = last;
            if (last < 0 || gain[k] < 0)
                ZEL_LOG_WARNING(zelAudioAecLogCategory, kFile,
                                "one or more of band magnitude (%f) or interpolatedMag (%f) is corrupted.", double(last),
                                double(gain[k]));
        }
        // Bins 0 and F lie in no band and are removed.
        gain[0] = 0;
        gain[f] = 0;
        for (int k = 0; k < b; ++k) {
            e[k] *= gain[k];
            eIm[k] *= gain[k];
        }
        c->nsWarmup = std::min(c->nsWarmup + 1, 50);
    }
    // The same shift as in EndOfBlock. e2 needs none, because AecProcessBlock fills its first half
    // from e1.
    std::copy(c->nearTime + f, c->nearTime + 2 * f, c->nearTime);
    std::copy(c->e1 + f, c->e1 + 2 * f, c->e1);
    std::copy_backward(c->voiceHistory, c->voiceHistory + AEC_VOICE_HISTORY - 1, c->voiceHistory + AEC_VOICE_HISTORY);
    c->voiceHistory[0] = c->voice;
    SplitToPacked(e, f, kFromScale, spectrum);
}

} // extern "C"
