/*
 * Queued keypad characters become pairs of sine waves, made with integer arithmetic and written
 * out as floats. Adding a tone appends it with its length in samples; each pull renders from the
 * front entry, counts it down and removes it once finished. The two phases carry over between
 * pulls, so a tone continues smoothly across blocks. Both paths hold the mutex, while the playing
 * flag is accessed atomically so that it can be read without the lock.
 */
#include "Audio/Common/ZelAudioToneGenerator.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Os/ZelMutex.h"
#include "Utils/ZelDequeImpl.h"

namespace {

constexpr ZelUint32 kRows[] = {697, 770, 852, 941};
constexpr ZelUint32 kColumns[] = {1209, 1336, 1477, 1633};
constexpr char kKeys[4][5] = {"123A", "456B", "789C", "*0#D"};

// Q15 product with rounding.
ZelInt32 Mul(ZelInt32 a, ZelInt32 b) { return (a * b + 16384) >> 15; }

using Lock = zel::MutexLock;

// Gives an atomic view of a plain field. The const_cast lets the const query use the same view as
// the writers.
std::atomic_ref<ZelBool> Playing(const ZelAudioToneGenerator *g)
{
    return std::atomic_ref<ZelBool>(const_cast<ZelBool &>(g->playing));
}

} // namespace

extern "C" {

ZEL_DEQUE_DEFINE(ZelAudioTone, ::zel::PlainTraits<ZelAudioTone>, "Audio/Common/ZelAudioToneGenerator")

ZelInt32 ZelAudioToneGeneratorSine(ZelUint32 phase)
{
    // The top 16 bits read as signed split the cycle into a positive and a negative half, which
    // differ only in sign.
    const auto s = static_cast<ZelInt16>(phase >> 16);
    // Half a cycle backwards (s = -32768) is the angle -pi: its sine is 0.
    if (s == -32768) return 0;
    const ZelInt32 a = s < 0 ? -s : s;
    // Centres the half cycle on its peak: a = 16384, a quarter cycle, gives u = 0.
    const ZelInt32 u = 2 * a - 32768;
    const ZelInt32 x2 = Mul(u, u), x3 = Mul(u, x2), x5 = Mul(x2, x3);
    const ZelInt32 p = (18198 * u - 1870 * x3 + 56 * x5 + 16384) >> 15;
    const ZelInt32 y = 16384 + p;
    ZelInt32 g = static_cast<ZelInt16>((4 * static_cast<ZelInt64>(y) * (32768 - y) + 16384) >> 15);
    if (a == 0) g = 0;
    // At the peak y is 16384 and the product comes to 32768, which the 16-bit cast turns into
    // -32768. It is replaced by the largest positive value.
    if (g < 0) g = 32767;
    return s < 0 ? -g : g;
}

ZelBool ZelAudioToneGetFrequencies(char tone, ZelUint32 *row, ZelUint32 *column)
{
    const char key = tone >= 'a' && tone <= 'd' ? static_cast<char>(tone - 'a' + 'A') : tone;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (kKeys[r][c] == key) {
                *row = kRows[r];
                *column = kColumns[c];
                return true;
            }
    return false;
}

ZelAudioToneGenerator *ZelAudioToneGeneratorConstruct(ZelAudioToneGenerator *g, ZelAllocator *allocator)
{
    if (ZelMutexConstruct(&g->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    g->playing = g->inProgress = false;
    ZelDeque_ZelAudioToneConstruct(&g->queue, allocator);
    g->phase1 = g->increment1 = g->phase2 = g->increment2 = 0;
    return g;
}

void ZelAudioToneGeneratorDestruct(ZelAudioToneGenerator *g)
{
    ZelDeque_ZelAudioToneDestruct(&g->queue);
    ZelMutexDestruct(&g->mutex);
}

ZelBool ZelAudioToneGeneratorQueueReserve(ZelDeque_ZelAudioTone *queue, ZelSizeT n)
{
    return ZelDeque_ZelAudioToneReserve(queue, n);
}

void ZelAudioToneGeneratorAddTone(ZelAudioToneGenerator *g, char tone, ZelUint32 durationMs, ZelUint32 sampleRate)
{
    Lock lock(&g->mutex);
    // The division drops any remainder: 100 ms at 44100 Hz is 100 x 44 = 4400 samples.
    const ZelAudioTone t{static_cast<ZelInt8>(tone), durationMs * (sampleRate / 1000), 0};
    ZelDeque_ZelAudioTone *q = &g->queue;
    const ZelSizeT slots = static_cast<ZelSizeT>(q->end - q->begin);
    if (q->begin == nullptr) {
        if (!ZelAudioToneGeneratorQueueReserve(q, 32)) return;
    } else if (ZelDeque_ZelAudioToneSize(q) + 1 == slots) {
        if (!ZelAudioToneGeneratorQueueReserve(q, 2 * slots)) return;
    }
    if (!ZelDeque_ZelAudioTonePushBack(q, &t)) return;
    // Set only after the push succeeded and still under the lock, so a pull cannot clear the flag
    // in between.
    Playing(g).store(true);
}

ZelBool ZelAudioToneGeneratorIsPlaying(const ZelAudioToneGenerator *g) { return Playing(g).load(); }

ZelBool ZelAudioToneGeneratorGetSamples(ZelAudioToneGenerator *g, ZelFloat32 *buffer, ZelUint32 frames, ZelUint32 sampleRate,
                                        ZelUint32 numberOfChannels)
{
    Lock lock(&g->mutex);
    if (!g->inProgress) {
        if (ZelDeque_ZelAudioToneEmpty(&g->queue)) return false;
        g->inProgress = true;
        g->phase1 = g->phase2 = 0;
    }
    ZelAudioTone *t = ZelDeque_ZelAudioToneFront(&g->queue);
    ZelUint32 row = 0, column = 0;
    if (sampleRate != 0 && ZelAudioToneGetFrequencies(static_cast<char>(t->tone), &row, &column)) {
        // A full cycle is 2^32, so the phase wraps by itself. 697 Hz at 16000 Hz steps by
        // 187099512; the shift needs 64 bits.
        g->increment1 = static_cast<ZelUint32>((ZelUint64{row} << 32) / sampleRate);
        g->increment2 = static_cast<ZelUint32>((ZelUint64{column} << 32) / sampleRate);
    } else {
        // A phase held at 0 has a sine of 0, so a pause runs through the same loop as silence.
        g->increment1 = g->increment2 = g->phase1 = g->phase2 = 0;
    }
    const ZelUint32 n = std::min(frames, t->remaining);
    t->remaining -= n;
    for (ZelUint32 i = 0; i < n; ++i) {
        // The column tone is the louder one. The positive peaks add up to 6433 + 8098 = 14531,
        // about 0.44 of full scale.
        const ZelInt32 value = ((ZelAudioToneGeneratorSine(g->phase1) * 12868) >> 16) +
                               ((ZelAudioToneGeneratorSine(g->phase2) * 16198) >> 16);
        const float v = static_cast<float>(value) / 32768.0f;
        for (ZelUint32 c = 0; c < numberOfChannels; ++c) buffer[std::size_t{i} * numberOfChannels + c] = v;
        g->phase1 += g->increment1;
        g->phase2 += g->increment2;
    }
    // A call renders one tone at most. The rest of the block is silent even if another tone is
    // waiting.
    if (frames > n) std::memset(buffer + std::size_t{n} * numberOfChannels, 0, std::size_t{frames - n} * numberOfChannels * sizeof(float));
    t->played += n;
    if (t->remaining == 0) {
        ZelDeque_ZelAudioTonePopFront(&g->queue);
        g->inProgress = false;
    }
    if (ZelDeque_ZelAudioToneEmpty(&g->queue)) Playing(g).store(false);
    return true;
}

} // extern "C"
