#include "Utils/ZelUnicode.h"

#include <cstdint>
#include <cstring>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "Os/ZelAssert.h"
#include "Utils/ZelUnicodeTables.h"

namespace {

constexpr const char *kFile = "Utils/ZelUnicode";

constexpr ZelUint kHangulFirst = 0xAC00;
constexpr ZelUint kHangulLast = 0xD7A3;
constexpr ZelUint kLeadFirst = 0x1100, kLeadLast = 0x1112;
constexpr ZelUint kVowelFirst = 0x1161, kVowelLast = 0x1175;
constexpr ZelUint kTrailBase = 0x11A7, kTrailFirst = 0x11A8, kTrailLast = 0x11C2;
constexpr ZelUint kVowelCount = 21, kTrailCount = 28;
constexpr ZelUint kCompositionLimit = 0x11600; // every code point of a composition pair lies below

template <typename Entry, ZelSizeT Blocks>
const Entry *BlockOf(const Entry *const (&table)[Blocks], ZelUint c)
{
    const ZelSizeT block = c / kZelUnicodeBlockSize;
    return block < Blocks ? table[block] : nullptr;
}

const ZelUint *MappingOf(ZelUint c)
{
    const ZelUint *const *block = BlockOf(zelUnicodeMappingTable_, c);
    return block != nullptr ? block[c % kZelUnicodeBlockSize] : nullptr;
}

const ZelUint *DecompositionOf(ZelUint c)
{
    const ZelUint *const *block = BlockOf(zelUnicodeDecompositionMappingTable_, c);
    return block != nullptr ? block[c % kZelUnicodeBlockSize] : nullptr;
}

ZelUint CombiningClassOf(ZelUint c)
{
    const ZelUint8 *block = BlockOf(zelUnicodeCombiningClassTable_, c);
    return block != nullptr ? block[c % kZelUnicodeBlockSize] : 0;
}

// The combining class (low byte) and the quick-check value (above it) in one lookup.
ZelUint NfcPropertiesOf(ZelUint c)
{
    const ZelUint16 *block = BlockOf(zelUnicodeNfcPropertiesTable_, c);
    return block != nullptr ? block[c % kZelUnicodeBlockSize] : 0;
}

ZelInt CompositionIndexOf(ZelUint c)
{
    const ZelInt16 *block = BlockOf(zelUnicodeCompositionIndexTable_, c);
    return block != nullptr ? block[c % kZelUnicodeBlockSize] : 0;
}

bool IsMappedSpace(ZelUint c)
{
    const ZelUint8 *block = BlockOf(zelUnicodeSpaceTable_, c);
    if (block == nullptr) return false;
    const ZelUint i = c % kZelUnicodeBlockSize;
    return ((block[i / 8] >> (i % 8)) & 1u) != 0;
}

bool IsHangulSyllable(ZelUint c)
{
    return c >= kHangulFirst && c <= kHangulLast;
}

bool IsLeadJamo(ZelUint c) { return c - kLeadFirst <= kLeadLast - kLeadFirst; }
bool IsVowelJamo(ZelUint c) { return c - kVowelFirst <= kVowelLast - kVowelFirst; }
bool IsTrailJamo(ZelUint c) { return c - kTrailFirst <= kTrailLast - kTrailFirst; }

// Nothing before this code point changes it or is changed by it under NFC: a starter that no
// code point before it composes with (quick check Yes). Text splits into pieces at such code
// points, and each piece normalises on its own.
bool IsBoundary(ZelUint c)
{
    return c < 0x300 || IsHangulSyllable(c) || NfcPropertiesOf(c) == 0; // class 0, quick check Yes
}

// Copies text to out in blocks of eight code points while each block lies below U+0300 or among
// the precomposed Hangul syllables; returns how many were copied (the block that stopped the
// copy may be written too).
ZelUint CopyPlainBlocks(ZelUint *out, const ZelUint *text, ZelUint size)
{
    ZelUint i = 0;
#ifdef __SSE2__
    // Unsigned comparisons as signed ones on values with the top bit flipped.
    const __m128i flip = _mm_set1_epi32(INT32_MIN);
    const __m128i below = _mm_set1_epi32(static_cast<int>(0x300u ^ 0x80000000u));
    const __m128i hangulLow = _mm_set1_epi32(static_cast<int>((kHangulFirst - 1) ^ 0x80000000u));
    const __m128i hangulHigh = _mm_set1_epi32(static_cast<int>((kHangulLast + 1) ^ 0x80000000u));
    const auto other = [&](__m128i v) {
        const __m128i f = _mm_xor_si128(v, flip);
        const __m128i hangul = _mm_and_si128(_mm_cmpgt_epi32(f, hangulLow), _mm_cmplt_epi32(f, hangulHigh));
        return _mm_andnot_si128(hangul, _mm_cmpgt_epi32(f, _mm_sub_epi32(below, _mm_set1_epi32(1))));
    };
    for (; size - i >= 8; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), a);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 4), b);
        if (_mm_movemask_epi8(_mm_or_si128(other(a), other(b))) != 0) break;
    }
#else
    for (; size - i >= 8; i += 8) {
        ZelUint above = 0;
        for (ZelUint k = 0; k < 8; ++k) {
            const ZelUint c = text[i + k];
            above |= (c >= 0x300 && !IsHangulSyllable(c)) ? 1u : 0u;
            out[i + k] = c;
        }
        if (above != 0) break;
    }
#endif
    return i;
}

// Appends one code point, in place while the block has room.
bool Append(ZelWideString *x, ZelUint c)
{
    const ZelUint n = x->size;
    if (n < x->capacity) {
        ZelUint *b = x->buf;
        b[n] = c;
        b[n + 1] = 0;
        x->size = n + 1;
        return true;
    }
    return ZelWideStringAppendChar(x, c) != nullptr;
}

void MakeEmpty(ZelWideString *x)
{
    ZelWideStringEraseN(x, 0, x->size);
}

// The string an operation builds its result in: the destination itself, emptied, or, when the
// destination is the source, a temporary on the source's allocator that is assigned to the
// destination at the end.
class WorkString {
public:
    WorkString(ZelWideString *dst, const ZelWideString *src) : dst_(dst)
    {
        if (dst == src) {
            ZelWideStringConstruct(&temp_, src->allocator);
            work_ = &temp_;
        } else {
            MakeEmpty(dst);
            work_ = dst;
        }
    }
    WorkString(const WorkString &) = delete;
    WorkString &operator=(const WorkString &) = delete;

    ZelWideString *get() { return work_; }

    // Reserves room for n code points when there is less; false when that failed.
    bool Reserve(ZelUint n)
    {
        return ZelWideStringCapacity(work_) >= n || ZelWideStringReserve(work_, n);
    }

    // Hands a temporary's text to the destination (also after a failure); false when that failed.
    bool Finish()
    {
        if (work_ != &temp_) return true;
        const bool ok = ZelWideStringAssign(dst_, &temp_) != nullptr;
        ZelWideStringDestruct(&temp_);
        work_ = dst_;
        return ok;
    }

    // Drops a temporary without touching the destination.
    void Abandon()
    {
        if (work_ == &temp_) ZelWideStringDestruct(&temp_);
        work_ = dst_;
    }

    ~WorkString() { Finish(); }

private:
    ZelWideString *dst_;
    ZelWideString *work_ = nullptr;
    ZelWideString temp_{};
};

ZelUint GetCanonicalComposition(ZelUint a, ZelUint b)
{
    if (a < kCompositionLimit && b < kCompositionLimit) {
        const ZelInt ia = CompositionIndexOf(a);
        const ZelInt ib = CompositionIndexOf(b);
        if (ia > 0 && ib < 0) {
            const ZelInt ca = ia - 1;
            ZEL_ASSERT_TEXT((ZelSizeT)ca < zelUnicodeCompositionMappingTableSize_,
                            "(ZelSizeT)ca < zelUnicodeCompositionMappingTableSize_", "GetCanonicalComposition", kFile);
            const ZelUnicodeCompositionRow &row = zelUnicodeCompositionMappingTable_[ca];
            const ZelUint column = static_cast<ZelUint>(~ib);
            if (column < row.count && row.composites[column] != 0) return row.composites[column];
        }
    }
    if (a >= kLeadFirst && a <= kLeadLast && b >= kVowelFirst && b <= kVowelLast)
        return kHangulFirst + ((a - kLeadFirst) * kVowelCount + (b - kVowelFirst)) * kTrailCount;
    if (IsHangulSyllable(a) && (a - kHangulFirst) % kTrailCount == 0 && b >= kTrailFirst && b <= kTrailLast)
        return a + (b - kTrailBase);
    return 0;
}

// Decomposes the code point at p of x fully, in place; p ends after its decomposition.
bool DecomposeAt(ZelWideString *x, ZelUint p)
{
    while (p < x->size) {
        const ZelUint c = x->buf[p];
        if (const ZelUint *mapping = DecompositionOf(c)) {
            if (ZelWideStringReplaceUcs4(x, p, 1, mapping) == nullptr) return false;
        } else if (IsHangulSyllable(c)) {
            const ZelUint n = c - kHangulFirst;
            const ZelUint jamo[4] = {kLeadFirst + n / (kVowelCount * kTrailCount),
                                     kVowelFirst + (n % (kVowelCount * kTrailCount)) / kTrailCount,
                                     n % kTrailCount != 0 ? kTrailBase + n % kTrailCount : 0, 0};
            if (ZelWideStringReplaceUcs4(x, p, 1, jamo) == nullptr) return false;
        } else {
            ++p;
        }
    }
    return true;
}

// Canonical ordering of x from `from` on: a stable exchange sort of each run of non-starters by
// combining class.
void OrderCanonically(ZelWideString *x, ZelUint from = 0)
{
    if (x->size < from + 2) return;
    ZelUint *s = x->buf;
    ZelUint i = from;
    while (i < x->size - 1) {
        const ZelUint next = CombiningClassOf(s[i + 1]);
        if (next != 0 && next < CombiningClassOf(s[i])) {
            std::swap(s[i], s[i + 1]);
            if (i > from) --i;
        } else {
            ++i;
        }
    }
}

// Canonical composition of a decomposed, canonically ordered text, in place. A code point that
// combines with the last starter s is dropped; the others are written back behind what was kept,
// so the text is compacted in one pass instead of closing a gap at every composition.
void Compose(ZelWideString *x, ZelUint from = 0)
{
    ZelUint *text = x->buf;
    const ZelUint size = x->size;
    ZelUint s = from;
    while (s < size && CombiningClassOf(text[s]) != 0) ++s;
    if (s + 1 >= size) return;
    ZelUint kept = s + 1; // text[0, kept) is the result so far
    for (ZelUint j = s + 1; j < size; ++j) {
        const ZelUint b = text[j];
        const ZelUint k = CombiningClassOf(b);
        // Between the starter and b lie only non-starters, in ascending order of class: the one
        // kept just before b has the largest class, and blocks b when that is not below b's.
        bool blocked = false;
        if (kept - 1 > s) {
            const ZelUint intermediateCCC = CombiningClassOf(text[kept - 1]);
            ZEL_ASSERT_TEXT(intermediateCCC != 0, "intermediateCCC != 0", "ZelUnicodeNormalizeNFC", kFile);
            blocked = intermediateCCC >= k;
        }
        const ZelUint composite = blocked ? 0 : GetCanonicalComposition(text[s], b);
        if (composite != 0) {
            text[s] = composite;
            continue;
        }
        if (k == 0) s = kept;
        text[kept++] = b;
    }
    ZelWideStringEraseN(x, kept, size - kept);
}

// NFC of src into dst when src[0, first) needs nothing: that part is copied up to the last
// boundary before `first`, and the rest goes piece by piece (a boundary and what follows up to
// the next one). A lone boundary is copied; the Hangul pieces L V, L V T and LV T compose by
// arithmetic; any other piece is decomposed at the end of the work string, ordered and composed
// there.
bool NormalizeFrom(ZelWideString *dst, const ZelWideString *src, ZelUint first)
{
    const ZelUint size = src->size;
    const ZelUint *text = src->buf;
    WorkString work(dst, src);
    if (!work.Reserve(size)) {
        work.Abandon();
        return false;
    }
    ZelWideString *x = work.get();
    ZelUint i = first;
    while (i > 0 && !IsBoundary(text[i])) --i;
    if (i != 0) {
        // The work string is empty and holds room for the whole source.
        std::memcpy(x->buf, text, i * sizeof(ZelUint));
        x->size = i;
        x->buf[i] = 0;
    }
    bool ok = true;
    while (ok && i < size) {
        ZelUint end = i + 1;
        while (end < size && !IsBoundary(text[end])) ++end;
        const ZelUint n = end - i;
        const ZelUint c = text[i];
        if (n == 1 && IsBoundary(c)) {
            ok = Append(x, c);
        } else if ((n == 2 || (n == 3 && IsTrailJamo(text[i + 2]))) && IsLeadJamo(c) && IsVowelJamo(text[i + 1])) {
            ZelUint syllable = kHangulFirst + ((c - kLeadFirst) * kVowelCount + (text[i + 1] - kVowelFirst)) * kTrailCount;
            if (n == 3) syllable += text[i + 2] - kTrailBase;
            ok = Append(x, syllable);
        } else if (n == 2 && IsHangulSyllable(c) && (c - kHangulFirst) % kTrailCount == 0 && IsTrailJamo(text[i + 1])) {
            ok = Append(x, c + (text[i + 1] - kTrailBase));
        } else {
            const ZelUint from = x->size;
            for (ZelUint k = i; k < end && ok; ++k) ok = Append(x, text[k]) && DecomposeAt(x, x->size - 1);
            if (ok) {
                OrderCanonically(x, from);
                Compose(x, from);
            }
        }
        i = end;
    }
    if (!ok) {
        work.Abandon();
        return false;
    }
    return work.Finish();
}

} // namespace

extern "C" {

ZelBool ZelUnicodeMap(ZelWideString *dst, const ZelWideString *src)
{
    const ZelUint size = src->size;
    WorkString work(dst, src);
    if (!work.Reserve(size)) {
        work.Abandon();
        return false;
    }
    const ZelUint *text = ZelWideStringCStr(src);
    bool ok = true;
    for (ZelUint i = 0; i < size && ok; ++i) {
        const ZelUint c = text[i];
        const ZelUint *mapping = MappingOf(c);
        ok = (mapping != nullptr ? ZelWideStringAppendUcs4(work.get(), mapping) : ZelWideStringAppendChar(work.get(), c)) !=
             nullptr;
    }
    return work.Finish() && ok;
}

ZelBool ZelUnicodeMapSpaces(ZelWideString *dst, const ZelWideString *src)
{
    if (ZelWideStringAssign(dst, src) == nullptr) return false;
    for (ZelUint i = 0; i < dst->size; ++i) {
        if (dst->buf[i] < 0x3080 && IsMappedSpace(dst->buf[i])) dst->buf[i] = 0x20;
    }
    return true;
}

ZelBool ZelUnicodeDecompose_(ZelWideString *dst, const ZelWideString *src)
{
    const ZelUint size = src->size;
    WorkString work(dst, src);
    if (!work.Reserve(size)) {
        work.Abandon();
        return false;
    }
    const ZelUint *text = ZelWideStringCStr(src);
    ZelWideString *x = work.get();
    bool ok = true;
    for (ZelUint i = 0; i < size && ok; ++i) {
        ok = ZelWideStringAppendChar(x, text[i]) != nullptr && DecomposeAt(x, x->size - 1);
    }
    if (ok) OrderCanonically(x);
    return work.Finish() && ok;
}

ZelBool ZelUnicodeNormalizeNFC(ZelWideString *dst, const ZelWideString *src)
{
    if (src->size == 0) return ZelWideStringAssign(dst, src) != nullptr;
    const ZelUint size = src->size;
    const ZelUint *text = src->buf;
    ZelUint i = 0;
    // Most text lies below U+0300 or among the precomposed Hangul syllables, where every code
    // point is a starter that NFC keeps. Into a destination with room such text is copied while
    // it is checked, eight code points at a time, so that it is read once; the first block
    // holding anything else is checked code point by code point below.
    const bool copying = dst != src && dst->capacity >= size && dst->buf != nullptr;
    if (copying) i = CopyPlainBlocks(dst->buf, text, size);
    const ZelUint copied = i;
    bool full = false, maybe = false;
    ZelUint firstToCheck = 0; // the first code point that is not already in NFC where it stands
    ZelUint last = 0;
    for (; i < size && !full && !maybe; ++i) {
        const ZelUint c = text[i];
        // Below U+0300 and among the precomposed Hangul syllables every code point is a starter
        // that NFC keeps.
        if (c < 0x300 || IsHangulSyllable(c)) {
            last = 0;
            continue;
        }
        const ZelUint properties = NfcPropertiesOf(c);
        const ZelUint k = properties & 0xFF;
        const ZelUint check = properties >> 8;
        if ((k != 0 && k < last) || check == kZelUnicodeNfcNo) {
            full = true;
        } else if (check == kZelUnicodeNfcMaybe && !maybe) {
            maybe = true;
            firstToCheck = i;
        }
        last = k;
    }
    if (full) firstToCheck = i - 1;
    if (!full && !maybe) {
        if (!copying) return ZelWideStringAssign(dst, src) != nullptr;
        std::memcpy(dst->buf + copied, text + copied, (size - copied) * sizeof(ZelUint));
        dst->size = size;
        dst->buf[size] = 0;
        return true;
    }
    if (!NormalizeFrom(dst, src, firstToCheck)) {
        MakeEmpty(dst);
        return false;
    }
    return true;
}

} // extern "C"
