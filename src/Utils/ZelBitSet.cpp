#include "Utils/ZelBitSet.h"

namespace {

constexpr ZelUint64 kAllOnes = ~ZelUint64{0};

ZelSizeT Words(const ZelBitSet *set) { return ZelVector_ZelUint64Size(set); }

ZelUint64 WordOr0(const ZelBitSet *set, ZelSizeT k) { return k < Words(set) ? set->begin[k] : 0; }

// Makes word w exist: with c <= w words, room for c + w + 1 words first (false, unchanged, when
// that fails), then zero words up to w.
bool Reach(ZelBitSet *set, ZelSizeT w)
{
    const ZelSizeT c = Words(set);
    if (w < c) return true;
    if (!ZelVector_ZelUint64Reserve(set, c + w + 1)) return false;
    const ZelUint64 zero = 0;
    while (Words(set) <= w)
        if (!ZelVector_ZelUint64PushBack(set, &zero)) return false; // cannot happen: room was made
    return true;
}

} // namespace

extern "C" {

ZelBool ZelBitSetReserve(ZelBitSet *set, ZelUint n)
{
    if (n == 0) return true;
    return ZelVector_ZelUint64Reserve(set, (n - 1u) / 64u + 1u);
}

ZelBool ZelBitSetSet(ZelBitSet *set, ZelUint i)
{
    if (!Reach(set, i / 64u)) return false;
    set->begin[i / 64u] |= ZelUint64{1} << (i % 64u);
    return true;
}

ZelBool ZelBitSetSetRange(ZelBitSet *set, ZelUint first, ZelUint end)
{
    if (end != 0 && !ZelVector_ZelUint64Reserve(set, (end - 1u) / 64u + 1u)) return false;
    for (ZelUint64 i = first; i < end;) {
        if (i % 64u == 0 && i + 64u <= end) {
            if (!Reach(set, i / 64u)) return false;
            set->begin[i / 64u] = kAllOnes;
            i += 64;
        } else {
            if (!ZelBitSetSet(set, static_cast<ZelUint>(i))) return false;
            ++i;
        }
    }
    return true;
}

ZelBool ZelBitSetReset(ZelBitSet *set, ZelUint i)
{
    if (i / 64u < Words(set)) set->begin[i / 64u] &= ~(ZelUint64{1} << (i % 64u));
    return true;
}

ZelBool ZelBitSetOr(ZelBitSet *x, const ZelBitSet *y)
{
    // Indices, not addresses: growing x moves its words, and y may be x.
    for (ZelSizeT k = 0; k < Words(y); ++k) {
        const ZelUint64 word = y->begin[k];
        if (word == 0) continue;
        if (!Reach(x, k)) return false;
        x->begin[k] |= word;
    }
    return true;
}

ZelBool ZelBitSetAnd(ZelBitSet *x, const ZelBitSet *y)
{
    for (ZelSizeT k = 0; k < Words(x); ++k) x->begin[k] &= WordOr0(y, k);
    return true;
}

ZelBool ZelBitSetAndNot(ZelBitSet *x, const ZelBitSet *y)
{
    const ZelSizeT n = Words(x) < Words(y) ? Words(x) : Words(y);
    for (ZelSizeT k = 0; k < n; ++k) {
        const ZelUint64 word = y->begin[k];
        if (word != 0) x->begin[k] &= ~word;
    }
    return true;
}

ZelBool ZelBitSetNone(const ZelBitSet *set)
{
    for (const ZelUint64 *p = set->begin; p != set->end; ++p)
        if (*p != 0) return false;
    return true;
}

void ZelBitSetClear(ZelBitSet *set) { ZelVector_ZelUint64Clear(set); }

ZelBool ZelBitSetIsUniform(const ZelBitSet *set, const ZelBitSet *mask, ZelUint n)
{
    int common = -1; // not decided yet
    const ZelSizeT wholeWords = n / 64u;
    for (ZelSizeT k = 0; k < wholeWords; ++k) {
        const ZelUint64 m = WordOr0(mask, k);
        if (m == kAllOnes) continue;
        const ZelUint64 r = ~m;
        const ZelUint64 v = WordOr0(set, k) & r;
        if (common < 0) {
            if (v != 0 && v != r) return false;
            common = v != 0 ? 1 : 0;
        } else if (v != (common != 0 ? r : 0)) {
            return false;
        }
    }
    for (ZelUint64 p = static_cast<ZelUint64>(wholeWords) * 64u; p < n; ++p) {
        const ZelSizeT k = static_cast<ZelSizeT>(p / 64u);
        const unsigned bit = static_cast<unsigned>(p % 64u);
        if ((WordOr0(mask, k) >> bit) & 1u) continue;
        const int value = static_cast<int>((WordOr0(set, k) >> bit) & 1u);
        if (common < 0)
            common = value;
        else if (value != common)
            return false;
    }
    return true;
}

} // extern "C"
