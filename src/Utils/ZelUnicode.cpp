#include "Utils/ZelUnicode.h"

#include <cstring>
#include <utility>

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

ZelUint QuickCheckOf(ZelUint c)
{
    const ZelUint8 *block = BlockOf(zelUnicodeNfcQuickCheckTable_, c);
    if (block == nullptr) return kZelUnicodeNfcYes;
    const ZelUint i = c % kZelUnicodeBlockSize;
    return (block[i / 4] >> (2 * (i % 4))) & 3u;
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

// Canonical ordering: a stable exchange sort of each run of non-starters by combining class.
void OrderCanonically(ZelWideString *x)
{
    if (x->size < 2) return;
    ZelUint *s = x->buf;
    ZelUint i = 0;
    while (i < x->size - 1) {
        const ZelUint next = CombiningClassOf(s[i + 1]);
        if (next != 0 && next < CombiningClassOf(s[i])) {
            std::swap(s[i], s[i + 1]);
            if (i > 0) --i;
        } else {
            ++i;
        }
    }
}

// Canonical composition of a decomposed, canonically ordered text, in place. A code point that
// combines with the last starter s is dropped; the others are written back behind what was kept,
// so the text is compacted in one pass instead of closing a gap at every composition.
void Compose(ZelWideString *x)
{
    ZelUint *text = x->buf;
    const ZelUint size = x->size;
    ZelUint s = 0;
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
    if (copying) {
        ZelUint *out = dst->buf;
        for (; size - i >= 8; i += 8) {
            ZelUint above = 0;
            for (ZelUint k = 0; k < 8; ++k) {
                const ZelUint c = text[i + k];
                above |= (c >= 0x300 && c - kHangulFirst > kHangulLast - kHangulFirst) ? 1u : 0u;
                out[i + k] = text[i + k];
            }
            if (above != 0) break;
        }
    }
    const ZelUint copied = i;
    bool full = false, maybe = false;
    ZelUint last = 0;
    for (; i < size && !full; ++i) {
        const ZelUint c = text[i];
        // Below U+0300 and among the precomposed Hangul syllables every code point is a starter
        // that NFC keeps.
        if (c < 0x300 || IsHangulSyllable(c)) {
            last = 0;
            continue;
        }
        const ZelUint k = CombiningClassOf(c);
        const ZelUint check = QuickCheckOf(c);
        if ((k != 0 && k < last) || check == kZelUnicodeNfcNo) {
            full = true;
        } else {
            maybe = maybe || check == kZelUnicodeNfcMaybe;
        }
        last = k;
    }
    if (!full && !maybe) {
        if (!copying) return ZelWideStringAssign(dst, src) != nullptr;
        std::memcpy(dst->buf + copied, text + copied, (size - copied) * sizeof(ZelUint));
        dst->size = size;
        dst->buf[size] = 0;
        return true;
    }
    if (!ZelUnicodeDecompose_(dst, src)) {
        MakeEmpty(dst);
        return false;
    }
    Compose(dst);
    return true;
}

} // extern "C"
