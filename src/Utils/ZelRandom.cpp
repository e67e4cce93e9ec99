/*
 * Turns any source of random bytes into bounded integers and doubles, and supplies a 48-bit
 * generator that can act as such a source. The number functions draw four bytes at a time through
 * the source's table; for the built-in generator that call ends in Step, which both the bare state
 * and the full generator share.
 */
#include "Utils/ZelRandom.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr ZelUint64 kMultiplier = 0x5DEECE66DULL;
constexpr ZelUint64 kIncrement = 0xB;
constexpr ZelUint64 kMask48 = (ZelUint64{1} << 48) - 1;

// One output from a state held as two words, stepping the state.
ZelUint Step(ZelUint *low, ZelUint *high)
{
    const ZelUint64 x = (static_cast<ZelUint64>(*high & 0xFFFFu) << 32) | *low;
    // The cast drops everything above bit 47: low 0xDEADBEEF with high 0x2345 gives 0x2345DEAD.
    const ZelUint out = static_cast<ZelUint>(x >> 16);
    // The product may wrap at 2^64 without harm, since the mask keeps only the low 48 bits.
    const ZelUint64 next = (x * kMultiplier + kIncrement) & kMask48;
    *low = static_cast<ZelUint>(next);
    *high = static_cast<ZelUint>(next >> 32);
    return out;
}

void GetBytesSlot(ZelRandom *self, void *buffer, ZelUint length)
{
    // The cast back is valid only because this table is installed in ZelPseudoRandom records.
    ZelPseudoRandomGetBytes(reinterpret_cast<ZelPseudoRandom *>(self), buffer, length);
}

constexpr ZelRandomVTable kPseudoRandomOps = {GetBytesSlot};

ZelUint Draw(ZelRandom *random)
{
    ZelUint v = 0;
    random->ops->getBytes(random, &v, sizeof v);
    return v;
}

static_assert(offsetof(ZelPseudoRandom, ops) == offsetof(ZelRandom, ops));

} // namespace

extern "C" {

ZelUint ZelRandomIntBelow(ZelRandom *random, ZelUint n)
{
    // This also keeps n = 0 away from the division below.
    if (n < 2) return 0;
    const ZelUint q = 0xFFFFFFFFu / n;
    // The largest multiple of n that q buckets allow. For n = 2, q is 0x7FFFFFFF and limit
    // 0xFFFFFFFE, so the two highest values are redrawn.
    const ZelUint limit = q * n;
    ZelUint v;
    do {
        v = Draw(random);
    } while (v >= limit);
    // Below limit the quotient is at most n - 1, and each result owns exactly q values.
    return v / q;
}

double ZelRandomDouble(ZelRandom *random)
{
    const ZelUint u = Draw(random);
    // The sum needs at most 33 significant bits, so a double holds it exactly and never rounds up
    // to 1.
    return static_cast<double>(u) * 0x1p-32 + 0x1p-33;
}

ZelPseudoRandomState *ZelPseudoRandomSeed(ZelPseudoRandomState *state, ZelUint low, ZelUint high)
{
    state->low = low;
    state->high = high & 0xFFFFu;
    return state;
}

ZelUint ZelPseudoRandomNext(ZelPseudoRandomState *state) { return Step(&state->low, &state->high); }

void ZelPseudoRandomStateDestruct(ZelPseudoRandomState *) {}

ZelPseudoRandom *ZelPseudoRandomConstruct(ZelPseudoRandom *generator, ZelUint low, ZelUint high)
{
    generator->ops = &kPseudoRandomOps;
    generator->low = low;
    generator->high = high & 0xFFFFu;
    return generator;
}

void ZelPseudoRandomGetBytes(ZelPseudoRandom *generator, void *buffer, ZelUint length)
{
    auto *out = static_cast<unsigned char *>(buffer);
    ZelUint i = 0;
    for (; length - i >= 4; i += 4) {
        const ZelUint v = Step(&generator->low, &generator->high);
        out[i] = static_cast<unsigned char>(v);
        out[i + 1] = static_cast<unsigned char>(v >> 8);
        out[i + 2] = static_cast<unsigned char>(v >> 16);
        out[i + 3] = static_cast<unsigned char>(v >> 24);
    }
    // A remainder uses up a whole step: two requests for 3 bytes take two steps and give other
    // bytes than one request for 6.
    if (i < length) {
        const ZelUint v = Step(&generator->low, &generator->high);
        for (ZelUint k = 0; i < length; ++i, ++k) out[i] = static_cast<unsigned char>(v >> (8 * k));
    }
}

ZelRandom *ZelPseudoRandomGetRandom(ZelPseudoRandom *generator) { return reinterpret_cast<ZelRandom *>(generator); }

void ZelPseudoRandomDestruct(ZelPseudoRandom *) {}

} // extern "C"
