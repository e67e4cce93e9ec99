/*
 * Decides whether a text keeps a restricted type's facets and whether a wildcard lets an element's
 * namespace through. ZelXsdFacetsValidate runs the base type's check, then lengths, bounds and
 * patterns, and stops at the first that fails. Lengths in characters and patterns both read the
 * text through NextChar, so they agree on what one character is. ZelXsdPatternMatch follows all
 * live states of an automaton at once, with AddClosure building each set, in one scratch
 * allocation that it frees before it returns.
 */
#include "Xml/ZelXsdFacets.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Utils/ZelStdCLib.h"

namespace {

// One character of UTF-8 text; a byte that starts no valid sequence counts as one character
// (U+FFFD), so that every text has a length and a pattern never reads past its end.
ZelUint32 NextChar(const unsigned char *s, ZelUint length, ZelUint *i)
{
    unsigned char c = s[*i];
    ++*i;
    if (c < 0x80) return c;
    // 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 only values past
    // U+10FFFF, so they count as bad at once.
    int extra = c < 0xC2 ? -1 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : c <= 0xF4 ? 3 : -1;
    if (extra < 0) return 0xFFFD;
    // The shift keeps the lead byte's payload bits: for E2 82 AC extra is 2, the mask 0x0F gives
    // 2, and the two steps below make 0x82 and then 0x20AC.
    ZelUint32 cp = c & (0x3F >> extra);
    ZelUint j = *i;
    for (int k = 0; k < extra; ++k, ++j) {
        // *i still stands just after the first byte here, so the rest of a broken sequence is read
        // again byte by byte: E2 82 at the end of a text counts as two characters.
        if (j >= length || (s[j] & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (s[j] & 0x3F);
    }
    // Overlong forms, surrogates and values above U+10FFFF are not characters.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0xFFFD;
    *i = j;
    return cp;
}

ZelUint CharCount(const ZelString *t)
{
    const auto *s = reinterpret_cast<const unsigned char *>(ZelStringCStr(t));
    ZelUint n = 0;
    for (ZelUint i = 0; i < ZelStringLength(t); ++n) NextChar(s, ZelStringLength(t), &i);
    return n;
}

bool InState(const ZelXsdPattern *p, const ZelXsdPatternState &st, ZelUint32 c)
{
    bool in = false;
    for (ZelUint32 r = 0; r < st.rangeCount && !in; ++r) {
        const ZelXsdPatternRange &range = p->ranges[st.firstRange + r];
        in = c >= range.lo && c <= range.hi;
    }
    // With no ranges `in` stays false, so a negated state without ranges takes any character.
    return in != (st.negate != 0);
}

// A set of states of the automaton: a list and a stamp per state for membership.
struct StateSet {
    ZelUint32 *items;
    ZelUint32 size;
};

// Adds to the set the states reachable from start through kind 1 states, which are followed but
// not stored themselves. Calls with the same stamp fill one set without duplicates, so a set never
// outgrows p->count items. Each state is expanded once per stamp and pushes two entries, so with
// the start the stack needs at most 2 * count + 1 words.
void AddClosure(const ZelXsdPattern *p, ZelUint32 start, StateSet *set, ZelUint32 *marks, ZelUint32 stamp, ZelUint32 *stack)
{
    ZelUint32 top = 0;
    stack[top++] = start;
    while (top > 0) {
        ZelUint32 s = stack[--top];
        // The mark also ends loops of kind 1 states; a target outside the table is a dead end.
        if (s >= p->count || marks[s] == stamp) continue;
        marks[s] = stamp;
        const ZelXsdPatternState &st = p->states[s];
        if (st.kind == 1) {
            stack[top++] = st.out1;
            stack[top++] = st.out;
        } else {
            set->items[set->size++] = s;
        }
    }
}

bool LengthOk(const ZelXsdFacets *f, ZelUint n)
{
    if ((f->flags & ZEL_XSDFACET_Length) && n != f->length) return false;
    if ((f->flags & ZEL_XSDFACET_MinLength) && n < f->minLength) return false;
    if ((f->flags & ZEL_XSDFACET_MaxLength) && n > f->maxLength) return false;
    return true;
}

template <class T>
bool InBounds(const ZelXsdFacets *f, T v, T lo, T hi)
{
    // The comparisons are negated rather than turned round so that a NaN, for which each of them
    // is false, fails any bound that is set. Inclusive and exclusive bounds share the one lo and
    // the one hi; the flags choose.
    if ((f->flags & ZEL_XSDFACET_MinInclusive) && !(v >= lo)) return false;
    if ((f->flags & ZEL_XSDFACET_MinExclusive) && !(v > lo)) return false;
    if ((f->flags & ZEL_XSDFACET_MaxInclusive) && !(v <= hi)) return false;
    if ((f->flags & ZEL_XSDFACET_MaxExclusive) && !(v < hi)) return false;
    return true;
}

bool BoundsOk(const ZelXsdFacets *f, const ZelString *t)
{
    const char *s = ZelStringCStr(t);
    switch (f->numberKind) {
    case ZEL_XSDNUMBERKIND_Signed:
        return InBounds<ZelInt64>(f, std::strtoll(s, nullptr, 10), f->min.s, f->max.s);
    case ZEL_XSDNUMBERKIND_Unsigned:
        // Parsed and compared unsigned, so 9223372036854775808 lies above 9223372036854775807
        // instead of turning negative.
        return InBounds<ZelUint64>(f, std::strtoull(s, nullptr, 10), f->min.u, f->max.u);
    case ZEL_XSDNUMBERKIND_Float:
        return InBounds<ZelFloat64>(f, ZelXsdStrToDouble(s, nullptr, nullptr), f->min.f, f->max.f);
    default:
        return true;
    }
}

// Decoded bytes of whole Base64 text (the base validator has accepted it).
ZelUint DecodedLength(const ZelString *t)
{
    ZelUint n = ZelStringLength(t);
    const char *s = ZelStringCStr(t);
    ZelUint pad = 0;
    while (pad < 2 && n > pad && s[n - 1 - pad] == '=') ++pad;
    // Four characters carry three bytes, less one for each '=': "AAAAAAA=" gives 8 / 4 * 3 - 1 =
    // 5.
    return n / 4 * 3 - pad;
}

} // namespace

extern "C" {

ZelBool ZelXsdPatternMatch(const ZelXsdPattern *p, const char *text, ZelUint length, ZelAllocator *allocator)
{
    if (p->count == 0) return false;
    // cur, next, marks and a stack of twice the states (a split pushes two).
    ZelSizeT words = static_cast<ZelSizeT>(p->count) * 5 + 2;
    auto *scratch = static_cast<ZelUint32 *>(ZelAllocatorAllocate(allocator, words * sizeof(ZelUint32)));
    if (scratch == nullptr) return false;
    StateSet cur{scratch, 0};
    StateSet next{scratch + p->count, 0};
    ZelUint32 *marks = scratch + 2 * static_cast<ZelSizeT>(p->count);
    ZelUint32 *stack = marks + p->count;
    // Only the marks need clearing: 0 means never added, as stamps start at 1, and the lists are
    // read only up to their size.
    std::memset(marks, 0, p->count * sizeof(ZelUint32));
    ZelUint32 stamp = 1;
    AddClosure(p, p->start, &cur, marks, stamp, stack);
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    for (ZelUint i = 0; i < length && cur.size > 0;) {
        ZelUint32 c = NextChar(s, length, &i);
        next.size = 0;
        // A new stamp empties the membership of next without clearing the marks for each
        // character.
        ++stamp;
        for (ZelUint32 k = 0; k < cur.size; ++k) {
            const ZelXsdPatternState &st = p->states[cur.items[k]];
            // An accepting state takes no character, so one reached before the end of the text
            // drops out here and only a match of the whole text counts.
            if (st.kind == 0 && InState(p, st, c)) AddClosure(p, st.out, &next, marks, stamp, stack);
        }
        StateSet t = cur;
        cur = next;
        next = t;
    }
    // The loop stops early only when no state is left; then nothing matches.
    bool matched = false;
    for (ZelUint32 k = 0; k < cur.size && !matched; ++k) matched = p->states[cur.items[k]].kind == 2;
    ZelAllocatorDeallocate(allocator, scratch, words * sizeof(ZelUint32));
    return matched;
}

ZelBool ZelXsdFacetsValidate(const void *facetData, const ZelString *text)
{
    const auto *f = static_cast<const ZelXsdFacets *>(facetData);
    if (f == nullptr) return true;
    // Goes first because the number parsing and DecodedLength below take the text's form for
    // granted.
    if (f->base != nullptr && !f->base->validate(nullptr, text)) return false;
    if (f->flags & (ZEL_XSDFACET_Length | ZEL_XSDFACET_MinLength | ZEL_XSDFACET_MaxLength)) {
        if (!LengthOk(f, f->lengthInBytes ? DecodedLength(text) : CharCount(text))) return false;
    }
    if (!BoundsOk(f, text)) return false;
    if (f->patternCount == 0) return true;
    // One match is enough. The scratch memory comes from the text's own allocator, and a pattern
    // that gets none counts as not matching.
    for (ZelUint32 i = 0; i < f->patternCount; ++i)
        if (ZelXsdPatternMatch(f->patterns[i], ZelStringCStr(text), ZelStringLength(text), text->allocator)) return true;
    return false;
}

ZelBool ZelXsdWildcardAdmits(const char *constraint, const char *ns)
{
    if (constraint == nullptr || *constraint == '\0') return true;
    bool absent = ns == nullptr || *ns == '\0';
    static const char kOther[] = "##other:";
    // sizeof counts the terminating NUL, hence the - 1. The prefix is recognised only at the start
    // of the constraint, not as a later entry of a list.
    if (std::strncmp(constraint, kOther, sizeof kOther - 1) == 0)
        return !absent && std::strcmp(ns, constraint + sizeof kOther - 1) != 0;
    const char *p = constraint;
    ZelSizeT nsLen = absent ? 0 : std::strlen(ns);
    while (*p != '\0') {
        while (*p == ' ') ++p;
        const char *end = p;
        while (*end != '\0' && *end != ' ') ++end;
        // n is 0 after trailing spaces; such an entry matches nothing, not even an absent
        // namespace.
        ZelSizeT n = static_cast<ZelSizeT>(end - p);
        if (n == 7 && std::strncmp(p, "##local", 7) == 0) {
            if (absent) return true;
        } else if (n > 0 && !absent && n == nsLen && std::strncmp(p, ns, n) == 0) {
            return true;
        }
        p = end;
    }
    return false;
}

} // extern "C"
