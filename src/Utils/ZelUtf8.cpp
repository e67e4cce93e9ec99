// Strict UTF-8 <-> UCS-4 conversion. Only the well-formed byte sequences of the Unicode Standard
// are accepted (no overlong forms, no surrogates, nothing above U+10FFFF); one bad sequence
// rejects the whole text. The converters never allocate: they write what fits into the caller's
// array and always report the full length, so a caller can size its buffer from a first pass.
#include "Utils/ZelUtf8.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define ZEL_UTF8_BLOCKS 1
#endif

namespace {

using Byte = unsigned char;

constexpr ZelUint kMaxCodePoint = 0x10FFFF;
constexpr std::uint64_t kMaxLength = std::numeric_limits<ZelUint>::max();

// What a lead byte allows: the sequence length (0: not a lead byte) and the range of the
// second byte. The narrowed second-byte ranges after E0, ED, F0 and F4 are what exclude
// overlong forms, surrogates and values above U+10FFFF; every later byte is a plain
// continuation byte (80..BF).
struct Lead {
    Byte length;
    Byte low;
    Byte high;
};

constexpr std::array<Lead, 256> kLeads = [] {
    std::array<Lead, 256> t{};
    for (unsigned b = 0; b < 0x80; ++b) t[b] = {1, 0, 0};
    for (unsigned b = 0xC2; b <= 0xDF; ++b) t[b] = {2, 0x80, 0xBF};
    for (unsigned b = 0xE0; b <= 0xEF; ++b) t[b] = {3, 0x80, 0xBF};
    for (unsigned b = 0xF0; b <= 0xF4; ++b) t[b] = {4, 0x80, 0xBF};
    t[0xE0].low = 0xA0;
    t[0xED].high = 0x9F;
    t[0xF0].low = 0x90;
    t[0xF4].high = 0x8F;
    return t;
}();

constexpr bool IsContinuation(Byte b)
{
    return (b & 0xC0) == 0x80;
}

// Decodes the sequence starting with a non-ASCII byte at p, of which `available` bytes may be
// read. Bytes are examined strictly in order and each is read only after the previous one
// proved to be part of the sequence, so a zero byte (never a continuation byte) stops the
// reading of a zero-terminated text before its end. Returns the sequence length, or 0.
inline unsigned DecodeMultiByte(const Byte *p, std::size_t available, ZelUint &code)
{
    const Lead lead = kLeads[p[0]];
    if (lead.length < 2 || available < lead.length) return 0;
    const unsigned b2 = p[1];
    if (b2 - lead.low > unsigned{lead.high} - lead.low) return 0;
    const ZelUint lead6 = ZelUint{p[0]} << 6 | (b2 & 0x3Fu);
    if (lead.length == 2) {
        code = lead6 & 0x7FF;
        return 2;
    }
    const unsigned b3 = p[2];
    if (!IsContinuation(static_cast<Byte>(b3))) return 0;
    const ZelUint lead12 = lead6 << 6 | (b3 & 0x3Fu);
    if (lead.length == 3) {
        code = lead12 & 0xFFFF;
        return 3;
    }
    const unsigned b4 = p[3];
    if (!IsContinuation(static_cast<Byte>(b4))) return 0;
    code = (lead12 << 6 | (b4 & 0x3Fu)) & 0x1FFFFF;
    return 4;
}

// Encodes an encodable code point into buf (4 bytes); returns its length, or 0 when the code
// point is a surrogate or above U+10FFFF.
inline unsigned EncodeToBuffer(ZelUint code, Byte *buf)
{
    if (code < 0x80) {
        buf[0] = static_cast<Byte>(code);
        return 1;
    }
    if (code < 0x800) {
        buf[0] = static_cast<Byte>(0xC0 | (code >> 6));
        buf[1] = static_cast<Byte>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        if (code >= 0xD800 && code <= 0xDFFF) return 0;
        buf[0] = static_cast<Byte>(0xE0 | (code >> 12));
        buf[1] = static_cast<Byte>(0x80 | ((code >> 6) & 0x3F));
        buf[2] = static_cast<Byte>(0x80 | (code & 0x3F));
        return 3;
    }
    if (code > kMaxCodePoint) return 0;
    buf[0] = static_cast<Byte>(0xF0 | (code >> 18));
    buf[1] = static_cast<Byte>(0x80 | ((code >> 12) & 0x3F));
    buf[2] = static_cast<Byte>(0x80 | ((code >> 6) & 0x3F));
    buf[3] = static_cast<Byte>(0x80 | (code & 0x3F));
    return 4;
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

#ifdef ZEL_UTF8_BLOCKS
// For each set of kept 16-bit lanes (a byte of flags), the byte shuffle that moves them to the
// front in order; the rest of the lanes become zero.
constexpr auto kCompact = [] {
    struct Table {
        alignas(16) Byte v[256][16];
    } t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned n = 0;
        for (unsigned j = 0; j < 8; ++j) {
            if ((m >> j & 1u) == 0) continue;
            t.v[m][2 * n] = static_cast<Byte>(2 * j);
            t.v[m][2 * n + 1] = static_cast<Byte>(2 * j + 1);
            ++n;
        }
        for (unsigned k = 2 * n; k < 16; ++k) t.v[m][k] = 0x80;
    }
    return t;
}();

// Moves the kept lanes of eight 16-bit code points to the front, as 32-bit values at out (all
// eight places are written); returns how many were kept.
__attribute__((target("ssse3"))) inline unsigned StoreKept(__m128i codes, unsigned keep, ZelUint *out)
{
    const __m128i packed =
        _mm_shuffle_epi8(codes, _mm_load_si128(reinterpret_cast<const __m128i *>(kCompact.v[keep])));
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi16(packed, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4), _mm_unpackhi_epi16(packed, zero));
    return static_cast<unsigned>(__builtin_popcount(keep));
}

// A block of sixteen bytes of Latin prose (ASCII and two-byte sequences), examined whole: the
// lead bytes C2..DF and the continuation bytes are found at once, the block is taken only when
// every continuation byte follows a lead byte and nothing else lies outside ASCII, and each
// lead's lane gets its code point from itself and the byte after it. A lead byte in the last
// place waits for the next block.
struct LatinBlock {
    bool taken;
    unsigned length; // bytes taken: 16, or 15 before a lead byte
    unsigned kept;   // the lanes that start a character
    __m128i lo, hi;  // the code points of lanes 0-7 and 8-15
};

__attribute__((target("ssse3"))) inline LatinBlock ExamineLatin(const Byte *p)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    LatinBlock b{true, 16, 0xFFFFu, _mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero)};
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (high == 0) return b;
    const __m128i leadLow = _mm_set1_epi8(-63);  // C1: two-byte leads lie above it (signed)
    const __m128i leadHigh = _mm_set1_epi8(-32); // E0: and below this
    const unsigned cont = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-64))));
    const __m128i leadLanes = _mm_and_si128(_mm_cmpgt_epi8(v, leadLow), _mm_cmplt_epi8(v, leadHigh));
    unsigned lead = static_cast<unsigned>(_mm_movemask_epi8(leadLanes));
    b.taken = false;
    if ((high & ~(cont | lead)) != 0) return b; // C0, C1 or a longer sequence's lead
    if ((lead & 0x8000u) != 0) {
        b.length = 15;
        lead &= 0x7FFFu;
    }
    if (cont != (lead << 1)) return b; // a stray continuation byte, or a lead without one
    b.taken = true;
    b.kept = ~cont & ((1u << b.length) - 1);
    const __m128i low5 = _mm_set1_epi16(0x1F), low6 = _mm_set1_epi16(0x3F);
    const __m128i next = _mm_srli_si128(v, 1);
    const __m128i leadLo = _mm_unpacklo_epi8(leadLanes, leadLanes), leadHi = _mm_unpackhi_epi8(leadLanes, leadLanes);
    const __m128i twoLo =
        _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b.lo, low5), 6), _mm_and_si128(_mm_unpacklo_epi8(next, zero), low6));
    const __m128i twoHi =
        _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b.hi, low5), 6), _mm_and_si128(_mm_unpackhi_epi8(next, zero), low6));
    b.lo = _mm_or_si128(_mm_and_si128(leadLo, twoLo), _mm_andnot_si128(leadLo, b.lo));
    b.hi = _mm_or_si128(_mm_and_si128(leadHi, twoHi), _mm_andnot_si128(leadHi, b.hi));
    return b;
}

// Latin prose sixteen bytes at a time. A block's code points are stored eight places at a time,
// which writes past its own last code point; that is covered by the next block's, so a block is
// stored that way only once the block after it was taken. The last block taken is stored
// exactly, so that nothing past the last code point is written. Stops at the first block it
// does not take (the caller's loops decide that one), or when fewer than 16 bytes or 16 places
// of output are left; p and i advance past what it took.
__attribute__((target("ssse3"))) void DecodeLatinBlocks(const Byte *&p, const Byte *end, ZelUint *out, ZelUint &i,
                                                        ZelUint keep)
{
    const auto room = [&](const Byte *at, ZelUint placed) { return end - at >= 16 && keep >= placed && keep - placed >= 16; };
    if (!room(p, i)) return;
    LatinBlock b = ExamineLatin(p);
    if (!b.taken) return;
    for (;;) {
        const Byte *next = p + b.length;
        const ZelUint placed = i + static_cast<ZelUint>(__builtin_popcount(b.kept));
        LatinBlock n{};
        const bool more = room(next, placed) && (n = ExamineLatin(next)).taken;
        if (more) {
            i += StoreKept(b.lo, b.kept & 0xFFu, out + i);
            i += StoreKept(b.hi, b.kept >> 8, out + i);
        } else {
            alignas(16) ZelUint staged[16];
            const unsigned first = StoreKept(b.lo, b.kept & 0xFFu, staged);
            const unsigned count = first + StoreKept(b.hi, b.kept >> 8, staged + first);
            for (unsigned k = 0; k < count; ++k) out[i + k] = staged[k];
            i += count;
        }
        p = next;
        if (!more) return;
        b = n;
    }
}

bool HasBlocks()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

} // namespace

extern "C" {

ZelUint ZelUtf8EncodeChar(ZelUint code, char *out, ZelUint outSize)
{
    Byte buf[4];
    const unsigned length = EncodeToBuffer(code, buf);
    if (length != 0 && outSize != 0) std::memcpy(out, buf, outSize < length ? outSize : length);
    return length;
}

ZelBool ZelUtf8DecodeChar(const char **cursor, ZelUint available, ZelUint *code)
{
    if (available == 0) return false;
    const Byte *p = reinterpret_cast<const Byte *>(*cursor);
    if (p[0] < 0x80) {
        *code = p[0];
        *cursor += 1;
        return true;
    }
    const unsigned length = DecodeMultiByte(p, available, *code);
    if (length == 0) return false;
    *cursor += length;
    return true;
}

ZelBool Ucs4ToUtf8(const ZelUint *codes, char *out, ZelUint outSize, ZelUint *utf8Len)
{
    // The last byte of the array is kept for the terminator; the output holds the leading
    // `room` bytes of the whole encoding, possibly cut inside a sequence.
    const ZelUint room = outSize > 1 ? outSize - 1 : 0;
    Byte *dst = reinterpret_cast<Byte *>(out);
    std::uint64_t total = 0; // wide, so that a huge text cannot wrap the reported length
    for (const ZelUint *c = codes; *c != 0; ++c) {
        Byte buf[4];
        const unsigned length = EncodeToBuffer(*c, buf);
        if (length == 0) {
            if (outSize != 0) out[0] = 0;
            return false;
        }
        if (total + length <= room) {
            std::memcpy(dst + total, buf, length);
        } else if (total < room) {
            std::memcpy(dst + total, buf, room - total);
        }
        total += length;
    }
    if (total > kMaxLength) {
        // The length cannot be reported: fail instead of giving out a wrapped one.
        if (outSize != 0) out[0] = 0;
        return false;
    }
    if (outSize != 0) dst[total < room ? total : room] = 0;
    if (utf8Len != nullptr) *utf8Len = static_cast<ZelUint>(total);
    return true;
}

ZelBool Utf8ToUcs4(const char *utf8, ZelUint *out, ZelUint outSize, ZelUint *count)
{
    const ZelUint keep = outSize != 0 ? outSize - 1 : 0;
    const Byte *p = reinterpret_cast<const Byte *>(utf8);
    // Wide, so that a text of more than 2^32 - 1 code points fails instead of wrapping.
    std::uint64_t i = 0;
    for (;;) {
        ZelUint code = *p;
        if (code < 0x80) {
            if (code == 0) break;
            ++p;
        } else {
            // The text is zero-terminated: the decoder stops at the zero byte on its own.
            const unsigned length = DecodeMultiByte(p, std::numeric_limits<std::size_t>::max(), code);
            if (length == 0) return false;
            p += length;
        }
        if (i < keep) out[i] = code;
        ++i;
    }
    if (i > kMaxLength) return false;
    // The zero is stored at position i when it fits, otherwise in the last element.
    if (outSize != 0) out[i < keep ? i : keep] = 0;
    if (count != nullptr) *count = static_cast<ZelUint>(i);
    return true;
}

ZelBool Utf8LenToUcs4(const char *utf8, ZelUint len, ZelUint *out, ZelUint outSize, ZelUint *count)
{
    const ZelUint keep = outSize != 0 ? outSize - 1 : 0;
    const Byte *p = reinterpret_cast<const Byte *>(utf8);
    const Byte *const end = p + len;
    ZelUint i = 0; // at most len: every code point takes at least one byte
    const auto put = [&](ZelUint code) {
        if (i < keep) out[i] = code;
        ++i;
    };
    // Text comes in runs (ASCII markup, accented prose, CJK or emoji with spaces between): each
    // kind is taken in a loop of its own, which checks only what its lead bytes leave open.
    while (p != end) {
        const Byte lead = *p;
        if (lead < 0x80) {
            // ASCII, eight bytes at a time while whole words hold only ASCII.
            while (end - p >= 8) {
                std::uint64_t word;
                std::memcpy(&word, p, 8);
                if ((word & kHighBits) != 0) break;
                if (keep >= i && keep - i >= 8) {
                    for (unsigned k = 0; k < 8; ++k) out[i + k] = p[k];
                    i += 8;
                } else {
                    for (unsigned k = 0; k < 8; ++k) put(p[k]);
                }
                p += 8;
            }
        }
        if (lead < 0xE0) {
#ifdef ZEL_UTF8_BLOCKS
            if (HasBlocks()) {
                DecodeLatinBlocks(p, end, out, i, keep);
                if (p == end) break;
            }
#endif
            // One- and two-byte sequences mixed (Latin prose), with no branch between the two
            // kinds; a long ASCII run goes back to the words, anything else to the loops below.
            unsigned asciiRun = 0;
            while (end - p >= 2) {
                const unsigned b0 = p[0];
                const unsigned b1 = p[1];
                const unsigned two = b0 >> 7;
                if ((two & ((b0 - 0xC2u > 0xDFu - 0xC2u) | ((b1 & 0xC0u) != 0x80u))) != 0) break;
                // Selected by mask, not by a branch that random text would mispredict.
                const unsigned mask = 0u - two;
                put((b0 & ~mask) | (((b0 & 0x1Fu) << 6 | (b1 & 0x3Fu)) & mask));
                p += 1 + two;
                asciiRun = (asciiRun + 1) & ~mask;
                if (asciiRun == 16) break;
            }
            if (p == end) break;
            if (asciiRun == 16 || *p >= 0xE0) continue;
            if (*p < 0x80) {
                put(*p++); // the text's last byte
                continue;
            }
            // A bad sequence, or one cut by the end: the general decoder below says which.
        } else if (lead <= 0xEF && lead != 0xE0 && lead != 0xED) {
            // Three bytes whose lead byte narrows nothing (E0 and ED do), and ASCII between them.
            // Two sequences at a time while eight bytes can be read: their four continuation
            // bytes checked at once.
            const auto plainThree = [](unsigned b) { return b - 0xE1u <= 0xEFu - 0xE1u && b != 0xEDu; };
            while (std::endian::native == std::endian::little && end - p >= 8) {
                std::uint64_t word;
                std::memcpy(&word, p, 8); // byte k in bits 8k
                if ((word & 0x0000C0C000C0C000ull) != 0x0000808000808000ull || !plainThree(p[0]) || !plainThree(p[3]))
                    break;
                put(ZelUint{p[0] & 0x0Fu} << 12 | ZelUint{p[1] & 0x3Fu} << 6 | (p[2] & 0x3Fu));
                put(ZelUint{p[3] & 0x0Fu} << 12 | ZelUint{p[4] & 0x3Fu} << 6 | (p[5] & 0x3Fu));
                p += 6;
            }
            while (p != end && (*p < 0x80 || plainThree(*p))) {
                if (*p < 0x80) {
                    put(*p++);
                    continue;
                }
                if (end - p < 3 || !IsContinuation(p[1]) || !IsContinuation(p[2])) return false;
                put(ZelUint{p[0] & 0x0Fu} << 12 | ZelUint{p[1] & 0x3Fu} << 6 | (p[2] & 0x3Fu));
                p += 3;
            }
            continue;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            // Four bytes (the lead byte gives the second byte's range), and ASCII between them.
            do {
                if (*p < 0x80) {
                    put(*p++);
                    continue;
                }
                const Lead l = kLeads[p[0]];
                if (end - p < 4 || unsigned{p[1]} - l.low > unsigned{l.high} - l.low || !IsContinuation(p[2]) ||
                    !IsContinuation(p[3]))
                    return false;
                put(ZelUint{p[0] & 0x07u} << 18 | ZelUint{p[1] & 0x3Fu} << 12 | ZelUint{p[2] & 0x3Fu} << 6 |
                    (p[3] & 0x3Fu));
                p += 4;
            } while (p != end && (*p < 0x80 || (*p >= 0xF0 && *p <= 0xF4)));
            continue;
        }
        ZelUint code = 0;
        const unsigned length = DecodeMultiByte(p, static_cast<std::size_t>(end - p), code);
        if (length == 0) return false;
        p += length;
        put(code);
    }
    // A text that fits is left unterminated (the caller terminates it); a cut one ends in 0.
    if (outSize != 0 && i >= keep) out[keep] = 0;
    if (count != nullptr) *count = i;
    return true;
}

} // extern "C"
