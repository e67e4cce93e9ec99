#include "Video/Common/ZelJpeg.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Os/ZelLog.h"
#include "Video/Common/ZelVideoCommon.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/Common/ZelVideoResample.h"

namespace {

constexpr const char *kFile = "Video/Common/ZelJpeg_";

// Example tables of the JPEG standard (luminance and chrominance DC and AC).
constexpr ZelUint8 kDcLumaCounts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr ZelUint8 kDcChromaCounts[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr ZelUint8 kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr ZelUint8 kAcLumaCounts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr ZelUint8 kAcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14,
    0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09,
    0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a,
    0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65,
    0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88,
    0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9,
    0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea,
    0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr ZelUint8 kAcChromaCounts[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr ZelUint8 kAcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32,
    0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16,
    0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39,
    0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86,
    0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8,
    0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9,
    0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Natural (row-major) index of each zig-zag position.
constexpr ZelUint8 kNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                                   41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                                   30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

constexpr const char *kErrorTexts[] = {"Ok",
                                       "Unexpected end of stream",
                                       "Terminated scan",
                                       "Missing start of image marker",
                                       "Unsupported frame type",
                                       "Unsupported component sample precision",
                                       "Unsupported number of frame components",
                                       "Unsupported luma sampling factors",
                                       "Unsupported chroma sampling factors",
                                       "Invalid header data",
                                       "Invalid marker in entropy data",
                                       "Error decoding entropy data",
                                       "Invalid decoder object"};

void Fail(ZelJpegDecoder *d, ZelInt32 code)
{
    if (d->error == ZEL_JPEG_OK) d->error = code;
}

// The next byte of the input; past the end, code 1 and 0.
ZelUint8 Byte(ZelJpegDecoder *d)
{
    if (d->position >= d->size) {
        Fail(d, ZEL_JPEG_END_OF_STREAM);
        return 0;
    }
    return d->data[d->position++];
}

ZelUint32 Word(ZelJpegDecoder *d)
{
    const ZelUint32 high = Byte(d);
    return high << 8 | Byte(d);
}

// Skips to the next 0xFF and the fill bytes after it; gives the marker byte (0 at the end).
ZelUint8 NextMarker(ZelJpegDecoder *d)
{
    while (d->error == ZEL_JPEG_OK && Byte(d) != 0xFF) {
    }
    ZelUint8 m = 0xFF;
    while (d->error == ZEL_JPEG_OK && m == 0xFF) m = Byte(d);
    return m;
}

void ReadFrameHeader(ZelJpegDecoder *d, ZelUint8 marker)
{
    if (marker != 0xC0) return Fail(d, ZEL_JPEG_UNSUPPORTED_FRAME);
    Word(d);
    if (Byte(d) != 8) return Fail(d, ZEL_JPEG_UNSUPPORTED_PRECISION);
    d->height = ZelUint16(Word(d));
    d->width = ZelUint16(Word(d));
    d->componentCount = Byte(d);
    if (d->error != ZEL_JPEG_OK) return;
    if (d->componentCount != 3) return Fail(d, ZEL_JPEG_UNSUPPORTED_COMPONENTS);
    ZelUint32 hMax = 0, vMax = 0;
    for (int i = 0; i < 3; ++i) {
        ZelJpegComponent &c = d->components[i];
        c.id = Byte(d);
        const ZelUint8 hv = Byte(d);
        c.h = ZelUint8(hv >> 4), c.v = ZelUint8(hv & 15);
        c.quantTable = Byte(d);
        if (d->error != ZEL_JPEG_OK) return;
        // Factors and identifiers are checked before any size is derived from them.
        if (c.quantTable > 3 || c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) return Fail(d, ZEL_JPEG_INVALID_HEADER);
        for (int j = 0; j < i; ++j)
            if (d->components[j].id == c.id) return Fail(d, ZEL_JPEG_INVALID_HEADER);
        hMax = std::max<ZelUint32>(hMax, c.h), vMax = std::max<ZelUint32>(vMax, c.v);
    }
    for (ZelJpegComponent &c : d->components) {
        c.width = ZelUint16((ZelUint32(d->width) * c.h + hMax - 1) / hMax);
        c.height = ZelUint16((ZelUint32(d->height) * c.v + vMax - 1) / vMax);
    }
    for (int i = 1; i < 3; ++i)
        if (d->components[i].h != 1 || d->components[i].v != 1) return Fail(d, ZEL_JPEG_UNSUPPORTED_CHROMA_SAMPLING);
    const ZelJpegComponent &y = d->components[0];
    const ZelUint32 key = ZelUint32(y.h) << 4 | y.v;
    switch (key) {
    case 0x11: d->mode = 1; break;
    case 0x21: d->mode = 2; break;
    case 0x12: d->mode = 3; break;
    case 0x22: d->mode = 4; break;
    default: return Fail(d, ZEL_JPEG_UNSUPPORTED_LUMA_SAMPLING);
    }
    d->mcuWidth = ZelUint8(8 * y.h), d->mcuHeight = ZelUint8(8 * y.v);
    d->mcusAcross = ZelUint16((y.width + d->mcuWidth - 1) / d->mcuWidth);
    d->mcusDown = ZelUint16((y.height + d->mcuHeight - 1) / d->mcuHeight);
    d->frameSeen = true;
}

void ReadScanHeader(ZelJpegDecoder *d)
{
    Word(d);
    d->scanComponentCount = Byte(d);
    if (d->error != ZEL_JPEG_OK) return;
    if (d->scanComponentCount != 3) return Fail(d, ZEL_JPEG_UNSUPPORTED_COMPONENTS);
    bool named[3] = {false, false, false};
    for (ZelJpegScanComponent &s : d->scanComponents) {
        s.id = Byte(d);
        const ZelUint8 tables = Byte(d);
        if (d->error != ZEL_JPEG_OK) return;
        s.dcTable = ZelUint8(tables >> 4), s.acTable = ZelUint8(tables & 15);
        int which = -1;
        for (int i = 0; i < 3; ++i)
            if (d->components[i].id == s.id) which = i;
        if (tables > 31 || which < 0 || named[which]) return Fail(d, ZEL_JPEG_INVALID_HEADER);
        named[which] = true;
    }
    d->spectralStart = Byte(d);
    d->spectralEnd = Byte(d);
    d->approximation = Byte(d);
}

// The next bits of the scan without reading them: those left in the bit buffer, then whole bytes
// while they are neither 0xFF (a stuffed byte or a marker, read bit by bit) nor past the end.
// At most 32 bits, the next one highest.
struct Lookahead {
    ZelUint32 bits;
    int count;
};

Lookahead Peek(const ZelJpegDecoder *d)
{
    Lookahead a{d->bitBuffer & ((1u << d->bitsLeft) - 1u), d->bitsLeft};
    if (d->position + 3 <= d->size) {
        const ZelUint8 *q = d->data + d->position;
        if (q[0] != 0xFF && q[1] != 0xFF && q[2] != 0xFF) {
            a.bits = a.bits << 24 | ZelUint32(q[0]) << 16 | ZelUint32(q[1]) << 8 | q[2];
            a.count += 24;
            return a;
        }
    }
    for (ZelUint32 at = d->position; a.count <= 16 && at < d->size && d->data[at] != 0xFF; ++at) {
        a.bits = a.bits << 8 | d->data[at];
        a.count += 8;
    }
    return a;
}

// Takes n of the bits Peek saw, leaving the reader as n single-bit reads would.
void Consume(ZelJpegDecoder *d, int n)
{
    if (n <= d->bitsLeft) {
        d->bitsLeft = ZelUint8(d->bitsLeft - n);
        return;
    }
    n -= d->bitsLeft;
    const int bytes = (n + 7) / 8;
    d->position += ZelUint32(bytes);
    d->bitBuffer = d->data[d->position - 1];
    d->bitsLeft = ZelUint8(8 * bytes - n);
}

// Peek's view over up to 63 bits: those left in the bit buffer, then the next whole bytes up to
// seven at once, none of them 0xFF, found in one 8-byte load. The bits are the low count ones.
struct WideLookahead {
    ZelUint64 bits;
    int count;
};

WideLookahead PeekWide(const ZelJpegDecoder *d)
{
    WideLookahead a{ZelUint64(d->bitBuffer & ((1u << d->bitsLeft) - 1u)), d->bitsLeft};
    if (d->position + 8 <= d->size) {
        ZelUint64 w;
        std::memcpy(&w, d->data + d->position, 8);
        // The first 0xFF byte in stream order (the lowest byte of w is the first in the stream).
        const ZelUint64 t = ~w, ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        const ZelUint64 ff = (t - ones) & ~t & highs;
        int usable = ff != 0 ? __builtin_ctzll(ff) / 8 : 8;
        if (usable > 7) usable = 7;
        if (usable > 0) {
            const ZelUint64 stream = __builtin_bswap64(w) >> (64 - 8 * usable);
            a.bits = a.bits << (8 * usable) | stream;
            a.count += 8 * usable;
        }
        return a;
    }
    for (ZelUint32 at = d->position; a.count <= 48 && at < d->size && d->data[at] != 0xFF; ++at) {
        a.bits = a.bits << 8 | d->data[at];
        a.count += 8;
    }
    return a;
}

// The symbol whose code begins the 16 bits next, as the bit-by-bit reading finds it: its length
// shifted left by 8 and the symbol, or 0 where that reading would fail.
inline ZelUint32 LongCode(const ZelJpegHuffmanTable *t, ZelUint32 next16)
{
    int l = 1;
    ZelInt32 code = ZelInt32(next16 >> 15);
    while (code > t->maxCode[l]) {
        if (++l > 16) return 0;
        code = ZelInt32(next16 >> (16 - l));
    }
    const ZelInt32 index = ZelInt32(t->valuePointer[l]) + code - t->minCode[l];
    if (code < t->minCode[l] || index > 255) return 0;
    return ZelUint32(l) << 8 | t->values[index];
}

inline ZelInt32 Extend(ZelUint32 b, ZelUint32 s)
{
    return s != 0 && ZelInt32(b) < (1 << (s - 1)) ? ZelInt32(b) - (1 << s) + 1 : ZelInt32(b);
}

// One 8x8 block of a component into out (row pitch 8); false once an error is set. Symbols and
// their bits come from one wide look at the stream while it lasts, consumed together; whatever
// that look cannot settle goes through the bit-by-bit reader from the same place.
bool DecodeBlock(ZelJpegDecoder *d, int component, const ZelJpegHuffmanTable *dc, const ZelJpegHuffmanTable *ac,
                 const ZelUint16 *quant, ZelUint8 *out)
{
    alignas(16) ZelInt16 coefficients[64];
#if defined(__SSE2__)
    // Eight stores: the compiler's own clearing of the block is a string instruction, whose start
    // costs more than the stores themselves, on every block.
    for (int i = 0; i < 64; i += 8) _mm_store_si128(reinterpret_cast<__m128i *>(coefficients + i), _mm_setzero_si128());
#else
    std::memset(coefficients, 0, sizeof coefficients);
#endif
    // Whether any AC coefficient was stored: a block of its DC alone is one value throughout.
    bool acSeen = false;
    const auto extend = [d](ZelUint32 s) -> ZelInt32 {
        ZelInt32 b = 0;
        const Lookahead a = Peek(d);
        if (a.count >= int(s)) {
            b = ZelInt32((a.bits >> (a.count - int(s))) & ((1u << s) - 1u));
            Consume(d, int(s));
        } else {
            for (ZelUint32 i = 0; i < s; ++i) b = b << 1 | ZelInt32(ZelJpegReadBit_(d));
        }
        return s != 0 && b < (1 << (s - 1)) ? b - (1 << s) + 1 : b;
    };
    WideLookahead a = PeekWide(d);
    // The look's bits not yet taken, the next one highest (so that the next code is the window's
    // top bits, and taking bits is one shift), how many those are, and how many were taken.
    ZelUint64 window = 0;
    int avail = 0, used = 0;
    const auto load = [&a, &window, &avail, &used]() {
        window = a.count != 0 ? a.bits << (64 - a.count) : 0;
        avail = a.count;
        used = 0;
    };
    load();
    // Passes over n bits (0 < n < 64, n <= avail).
    const auto skip = [&window, &avail, &used](int n) {
        window <<= n;
        avail -= n;
        used += n;
    };
    // The next n bits (0 < n <= 16, n <= avail).
    const auto take = [&window, &skip](int n) -> ZelUint32 {
        const ZelUint32 v = ZelUint32(window >> (64 - n));
        skip(n);
        return v;
    };
    // Hands the used bits to the reader and looks again.
    const auto sync = [d, &a, &used, &load]() {
        Consume(d, used);
        a = PeekWide(d);
        load();
    };
    {
        if (avail < 16 + 11) sync();
        ZelUint32 e = avail >= 9 ? dc->lookup[window >> 55] : 0;
        if (e == 0 && avail >= 16) e = LongCode(dc, ZelUint32(window >> 48));
        const int length = int(e >> 8);
        const ZelUint32 category = e & 255u;
        if (e != 0 && category <= 11 && length + int(category) <= avail) {
            skip(length);
            d->dcPredictor[component] = ZelInt16(d->dcPredictor[component] + Extend(category != 0 ? take(int(category)) : 0, category));
        } else {
            Consume(d, used);
            used = 0;
            const ZelInt32 c = ZelJpegDecodeHuffman_(d, dc);
            if (d->error != ZEL_JPEG_OK) return false;
            if (c > 11) {
                Fail(d, ZEL_JPEG_ENTROPY_ERROR);
                return false;
            }
            d->dcPredictor[component] = ZelInt16(d->dcPredictor[component] + extend(ZelUint32(c)));
            a = PeekWide(d);
            load();
        }
    }
    coefficients[0] = d->dcPredictor[component];
    // Whether the look was just taken again: the window then holds all the stream lets it, and
    // the symbol path decides from there.
    bool fresh = false;
    for (ZelUint32 k = 1; k <= 63;) {
        // Most coefficients: code, run and value from one look at ten bits, while the window
        // holds them (only those bits are read, so a short window does not change the result).
        const ZelInt32 f = ac->fastAc[window >> 54];
        if (f != 0) {
            const int total = f & 15;
            const ZelUint32 r = ZelUint32(f >> 4) & 15u;
            if (k + r <= 63 && total <= avail) {
                skip(total);
                k += r;
                coefficients[kNatural[k]] = ZelInt16(f >> 8);
                acSeen = true;
                fresh = false;
                ++k;
                continue;
            }
        }
        if (avail < 16 + 15 && !fresh) {
            sync();
            fresh = true;
            continue;
        }
        fresh = false;
        ZelUint32 e = avail >= 9 ? ac->lookup[window >> 55] : 0;
        if (e == 0 && avail >= 16) e = LongCode(ac, ZelUint32(window >> 48));
        if (e != 0) {
            const int length = int(e >> 8);
            const ZelUint32 r = (e >> 4) & 15u, s = e & 15u;
            if (s != 0 && k + r <= 63 && length + int(s) <= avail) {
                skip(length);
                k += r;
                coefficients[kNatural[k]] = ZelInt16(Extend(take(int(s)), s));
                acSeen = true;
                ++k;
                continue;
            }
            if (s == 0 && r == 0) { // the end of the block
                skip(length);
                break;
            }
            if (s == 0 && r == 15 && k + 16 <= 63) { // sixteen zeros
                skip(length);
                k += 16;
                continue;
            }
        }
        // The reader takes over from the same place.
        Consume(d, used);
        used = 0;
        const ZelInt32 rs = ZelJpegDecodeHuffman_(d, ac);
        if (d->error != ZEL_JPEG_OK) return false;
        const ZelUint32 r = ZelUint32(rs) >> 4, s = ZelUint32(rs) & 15;
        if (s == 0) {
            if (r != 15) {
                a = PeekWide(d);
                load();
                break;
            }
            // A run of sixteen zeros; one that reaches past the last coefficient is an error.
            k += 16;
            if (k > 63) {
                Fail(d, ZEL_JPEG_ENTROPY_ERROR);
                return false;
            }
            a = PeekWide(d);
            load();
            continue;
        }
        k += r;
        if (k > 63) {
            Fail(d, ZEL_JPEG_ENTROPY_ERROR);
            return false;
        }
        coefficients[kNatural[k]] = ZelInt16(extend(s));
        acSeen = true;
        if (d->error != ZEL_JPEG_OK) return false;
        ++k;
        a = PeekWide(d);
        load();
    }
    Consume(d, used);
    if (acSeen)
        ZelJpegDequantIdct8x8(out, coefficients, quant);
    else
        std::memset(out, ZelJpegDcOnlySample_(ZelInt16(ZelUint16(ZelInt32(coefficients[0]) * ZelInt32(quant[0])))), 64);
    return true;
}

// At each restart interval: the RSTn marker, then fresh predictors and bits.
void Restart(ZelJpegDecoder *d)
{
    if (d->mcusSinceRestart == d->restartInterval) {
        if (d->restartInterval != 0) {
            d->bitsLeft = 0;
            ZelUint8 marker = 0;
            for (;;) {
                while (d->error == ZEL_JPEG_OK && Byte(d) != 0xFF) {
                }
                do {
                    marker = Byte(d);
                } while (d->error == ZEL_JPEG_OK && marker == 0xFF);
                if (d->error != ZEL_JPEG_OK || marker != 0x00) break;
            }
            if (d->error != ZEL_JPEG_OK) return;
            if (marker < 0xD0 || marker > 0xD7) return Fail(d, ZEL_JPEG_INVALID_MARKER);
        }
        d->dcPredictor[0] = d->dcPredictor[1] = d->dcPredictor[2] = 0;
        d->mcusSinceRestart = 0;
        d->bitsLeft = 0;
    }
    ++d->mcusSinceRestart;
}

struct Planes {
    ZelUint8 *plane[3];
    ZelInt32 pitch[3];
    ZelUint32 width, height;
};

// Copies the visible part (up to w x h) of a block with the given source pitch.
void CopyVisible(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelInt64 w, ZelInt64 h,
                 ZelInt64 full)
{
    if (w <= 0 || h <= 0) return;
    if (w >= full && h >= full && full == 8 && srcPitch == 8) return ZelCopyBlock8x8_(src, 8, dst, dstPitch);
    ZelCopyBlock(src, srcPitch, dst, dstPitch, ZelUint32(std::min(w, full)), ZelUint32(std::min(h, full)));
}

void StoreMcu(const ZelJpegDecoder *d, const ZelUint8 blocks[6][64], ZelUint32 mx, ZelUint32 my, const Planes &p)
{
    const ZelInt64 x = ZelInt64(mx) * d->mcuWidth, y = ZelInt64(my) * d->mcuHeight;
    const ZelInt64 visibleW = ZelInt64(p.width) - x, visibleH = ZelInt64(p.height) - y;
    const int lumaBlocks = d->components[0].h * d->components[0].v;
    for (int b = 0; b < lumaBlocks; ++b) {
        const ZelInt64 bx = 8 * (b % d->components[0].h), by = 8 * (b / d->components[0].h);
        CopyVisible(blocks[b], 8, p.plane[0] + (y + by) * p.pitch[0] + x + bx, p.pitch[0], visibleW - bx, visibleH - by, 8);
    }
    const ZelInt64 cw = visibleW / 2, ch = visibleH / 2;
    for (int c = 1; c < 3; ++c) {
        const ZelUint8 *block = blocks[lumaBlocks + c - 1];
        ZelUint8 *dst = p.plane[c] + (y / 2) * p.pitch[c] + x / 2;
        const ZelInt32 pitch = p.pitch[c];
        switch (d->mode) {
        case 4:
            CopyVisible(block, 8, dst, pitch, cw, ch, 8);
            break;
        case 2:
            if (cw >= 8 && ch >= 4)
                ZelDecimateRows8x8(dst, pitch, block, 8);
            else
                ZelCopyBlock(block, 16, dst, pitch, ZelUint32(std::min<ZelInt64>(cw, 8)), ZelUint32(std::min<ZelInt64>(ch, 4)));
            break;
        default:
            if (cw >= 4 && ch >= 4) {
                ZelDecimate8x8(dst, pitch, block, 8);
            } else {
                for (ZelInt64 r = 0; r < std::min<ZelInt64>(ch, 4); ++r)
                    for (ZelInt64 s = 0; s < std::min<ZelInt64>(cw, 4); ++s) dst[r * pitch + s] = block[16 * r + 2 * s];
            }
            break;
        }
    }
}

// The checks of the picture against the request; a reason, or nullptr when it fits.
const char *Mismatch(const ZelJpegDecoder *d, ZelInt32 yPitch, ZelUint32 width, ZelUint32 height)
{
    const ZelJpegComponent &y = d->components[0];
    if (y.width != width || y.height != height) return "Picture size differs from the requested size";
    if (ZelInt64(d->mcusAcross) * d->mcuWidth > yPitch || ZelUint32(d->mcusAcross) * d->mcuWidth < width ||
        ZelUint32(d->mcusDown) * d->mcuHeight < height)
        return "Destination luma pitch too small for the picture's blocks";
    if (d->mode == 3) return "Unsupported luma sampling factors 1x2";
    return nullptr;
}

bool Failed(const char *reason)
{
    ZEL_LOG_ERROR(zelVideoCommonLogCategory, kFile, "Error decoding JPEG image: %s", reason);
    return false;
}

} // namespace

extern "C" {

const char *ZelJpegErrorText(ZelInt32 code)
{
    return code >= 0 && code <= ZEL_JPEG_INVALID_DECODER ? kErrorTexts[code] : "Unknown error";
}

ZelBool ZelJpegBuildHuffmanTable_(ZelJpegHuffmanTable *table, const ZelUint8 counts[16], const ZelUint8 *values)
{
    std::memset(table, 0, sizeof *table);
    ZelUint32 total = 0;
    for (int l = 0; l < 16; ++l) total += counts[l];
    if (total > 256) return false;
    std::memcpy(table->values, values, total);
    ZelInt32 code = 0;
    ZelUint32 k = 0;
    for (int l = 1; l <= 16; ++l) {
        const ZelUint32 n = counts[l - 1];
        if (n == 0) {
            table->maxCode[l] = -1;
        } else {
            table->valuePointer[l] = ZelUint8(k);
            table->minCode[l] = code;
            code += ZelInt32(n);
            k += n;
            table->maxCode[l] = code - 1;
            // Codes of length l are l bits long: more of them than fit is not a prefix code.
            if (code > (1 << l)) return false;
        }
        code <<= 1;
    }
    table->maxCode[17] = 0x7FFFFFFF;
    // Each nine-bit prefix walks the lengths as the bit-by-bit reading does: the first length
    // whose largest code is not below the prefix's leading bits ends the walk.
    for (ZelInt32 v = 0; v < 512; ++v)
        for (int l = 1; l <= 9; ++l) {
            const ZelInt32 c = v >> (9 - l);
            if (c > table->maxCode[l]) continue;
            const ZelInt32 index = ZelInt32(table->valuePointer[l]) + c - table->minCode[l];
            if (c >= table->minCode[l] && index <= 255) table->lookup[v] = ZelUint16(l << 8 | table->values[index]);
            break;
        }
    // The ten-bit prefixes that hold a whole AC code and its coefficient: the coefficient's sign
    // extension and run settled once here rather than per coefficient.
    for (ZelInt32 v = 0; v < 1024; ++v) {
        const ZelUint32 e = table->lookup[v >> 1];
        if (e == 0) continue;
        const int length = int(e >> 8);
        const ZelUint32 r = (e >> 4) & 15u, s = e & 15u;
        if (s == 0 || length + int(s) > 10) continue;
        const ZelUint32 bits = ZelUint32(v >> (10 - length - int(s))) & ((1u << s) - 1u);
        const ZelInt32 value = Extend(bits, s);
        if (value < -128 || value > 127) continue;
        table->fastAc[v] = ZelInt16(value * 256 + ZelInt32(r << 4) + length + ZelInt32(s));
    }
    return true;
}

ZelUint32 ZelJpegReadBit_(ZelJpegDecoder *d)
{
    if (d->bitsLeft == 0) {
        if (d->position >= d->size) {
            Fail(d, ZEL_JPEG_END_OF_STREAM);
            return 0;
        }
        ZelUint8 b = d->data[d->position++];
        if (b == 0xFF) {
            const ZelUint8 next = Byte(d);
            if (d->error != ZEL_JPEG_OK) return 0;
            if (next == 0xDC) {
                Word(d);
                d->lines = ZelUint16(Word(d));
                Fail(d, ZEL_JPEG_TERMINATED_SCAN);
                return 0;
            }
            if (next != 0x00) {
                Fail(d, ZEL_JPEG_INVALID_MARKER);
                return 0;
            }
        }
        d->bitBuffer = b;
        d->bitsLeft = 8;
    }
    --d->bitsLeft;
    return (d->bitBuffer >> d->bitsLeft) & 1u;
}

ZelUint8 ZelJpegDcOnlySample_(ZelInt16 dequantisedDc)
{
    // Both passes see one non-zero input, the first, which every output of a line takes times
    // the C4 weight, floored by 512 and kept as 16 bits; the level shift and clamp follow.
    const ZelInt32 row = ZelInt16(ZelUint16((181 * ZelInt32(dequantisedDc)) >> 9));
    const ZelInt32 column = ZelInt16(ZelUint16((181 * row) >> 9));
    return ZelUint8(std::clamp(column + 128, 0, 255));
}

ZelInt32 ZelJpegDecodeHuffman_(ZelJpegDecoder *d, const ZelJpegHuffmanTable *t)
{
    if (d->error == ZEL_JPEG_OK) {
        const Lookahead a = Peek(d);
        if (a.count >= 9) {
            const ZelUint16 e = t->lookup[(a.bits >> (a.count - 9)) & 511u];
            if (e != 0) {
                Consume(d, e >> 8);
                return e & 255;
            }
        }
    }
    ZelInt32 code = ZelInt32(ZelJpegReadBit_(d));
    int l = 1;
    while (code > t->maxCode[l]) {
        if (d->error != ZEL_JPEG_OK) return 0;
        if (++l > 16) {
            Fail(d, ZEL_JPEG_ENTROPY_ERROR);
            return 0;
        }
        code = code << 1 | ZelInt32(ZelJpegReadBit_(d));
    }
    if (d->error != ZEL_JPEG_OK) return 0;
    const ZelInt32 index = ZelInt32(t->valuePointer[l]) + code - t->minCode[l];
    if (code < t->minCode[l] || index > 255) {
        Fail(d, ZEL_JPEG_ENTROPY_ERROR);
        return 0;
    }
    return t->values[index];
}

void ZelJpegReadSegment_(ZelJpegDecoder *d, ZelUint8 marker)
{
    const ZelUint32 start = d->position;
    const ZelUint32 length = Word(d);
    if (d->error != ZEL_JPEG_OK) return;
    const ZelUint32 end = std::min<ZelUint64>(ZelUint64(start) + length, d->size);
    switch (marker) {
    case 0xC4:
        if (length < 3) return;
        while (d->error == ZEL_JPEG_OK && d->position < end) {
            const ZelUint8 classAndId = Byte(d);
            const ZelUint32 slot = (classAndId & 15u) + 2u * (classAndId >> 4);
            if ((classAndId & 15u) > 3 || (classAndId >> 4) > 1 || slot > 3) return Fail(d, ZEL_JPEG_INVALID_HEADER);
            ZelUint8 counts[16];
            ZelUint32 total = 0;
            for (ZelUint8 &c : counts) total += (c = Byte(d));
            if (total > 256) return Fail(d, ZEL_JPEG_INVALID_HEADER);
            ZelUint8 values[256];
            for (ZelUint32 i = 0; i < total; ++i) values[i] = Byte(d);
            if (d->error != ZEL_JPEG_OK) return;
            if (!ZelJpegBuildHuffmanTable_(&d->huffman[slot], counts, values)) return Fail(d, ZEL_JPEG_INVALID_HEADER);
        }
        return;
    case 0xDB:
        if (length < 3) return;
        while (d->error == ZEL_JPEG_OK && d->position < end) {
            const ZelUint8 pq = Byte(d);
            if ((pq & 15u) > 3) return Fail(d, ZEL_JPEG_INVALID_HEADER);
            ZelUint16 *q = d->quant[pq & 15u];
            for (int k = 0; k < 64; ++k) q[kNatural[k]] = ZelUint16((pq >> 4) == 0 ? Byte(d) : Word(d));
        }
        return;
    case 0xDD:
        d->restartInterval = ZelUint16(Word(d));
        return;
    case 0xDC:
        d->lines = ZelUint16(Word(d));
        return;
    default:
        d->position = std::max(d->position, end);
        return;
    }
}

void ZelJpegReadHeaders_(ZelJpegDecoder *d)
{
    while (d->position < d->size && d->data[d->position] != 0xFF) ++d->position;
    if (d->position >= d->size) return Fail(d, ZEL_JPEG_END_OF_STREAM);
    ZelUint8 m = 0xFF;
    while (d->error == ZEL_JPEG_OK && m == 0xFF) m = Byte(d);
    if (d->error != ZEL_JPEG_OK) return;
    if (m != 0xD8) return Fail(d, ZEL_JPEG_NO_SOI);
    while (d->error == ZEL_JPEG_OK) {
        const ZelUint8 marker = NextMarker(d);
        if (d->error != ZEL_JPEG_OK) return;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            ReadFrameHeader(d, marker);
        } else if (marker == 0xDA && d->frameSeen) {
            return ReadScanHeader(d);
        } else {
            ZelJpegReadSegment_(d, marker);
        }
    }
}

ZelBool ZelJpegToI420_(const ZelUint8 *data, ZelUint32 size, ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *cb, ZelInt32 cbPitch,
                       ZelUint8 *cr, ZelInt32 crPitch, ZelUint32 width, ZelUint32 height)
{
    ZelJpegDecoder d;
    std::memset(&d, 0, sizeof d);
    d.data = data, d.size = data != nullptr ? size : 0;
    ZelJpegBuildHuffmanTable_(&d.huffman[0], kDcLumaCounts, kDcValues);
    ZelJpegBuildHuffmanTable_(&d.huffman[1], kDcChromaCounts, kDcValues);
    ZelJpegBuildHuffmanTable_(&d.huffman[2], kAcLumaCounts, kAcLumaValues);
    ZelJpegBuildHuffmanTable_(&d.huffman[3], kAcChromaCounts, kAcChromaValues);
    ZelJpegReadHeaders_(&d);
    if (d.error != ZEL_JPEG_OK) return Failed(ZelJpegErrorText(d.error));
    if (const char *reason = Mismatch(&d, yPitch, width, height)) return Failed(reason);
    const Planes planes = {{y, cb, cr}, {yPitch, cbPitch, crPitch}, width, height};
    alignas(16) ZelUint8 blocks[6][64];
    // Per scan component, settled once: its component, tables, quantiser and blocks' place.
    struct ScanPlan {
        int component, first, count;
        const ZelJpegHuffmanTable *dc, *ac;
        const ZelUint16 *quant;
    } plans[3];
    for (int s = 0; s < 3; ++s) {
        const ZelJpegScanComponent &scan = d.scanComponents[s];
        int c = 0;
        while (c < 3 && d.components[c].id != scan.id) ++c;
        if (c == 3 || scan.dcTable > 1 || scan.acTable > 1) {
            plans[s] = ScanPlan{-1, 0, 0, nullptr, nullptr, nullptr};
            continue;
        }
        // Blocks go to the buffer by component: luma blocks first, then Cb, then Cr.
        plans[s] = ScanPlan{c, c == 0 ? 0 : d.components[0].h * d.components[0].v + c - 1,
                            d.components[c].h * d.components[c].v, &d.huffman[scan.dcTable],
                            &d.huffman[2 + scan.acTable], d.quant[d.components[c].quantTable]};
    }
    for (ZelUint32 my = 0; my < d.mcusDown; ++my) {
        for (ZelUint32 mx = 0; mx < d.mcusAcross; ++mx) {
            Restart(&d);
            for (int s = 0; s < 3 && d.error == ZEL_JPEG_OK; ++s) {
                const ScanPlan &plan = plans[s];
                if (plan.component < 0) {
                    Fail(&d, ZEL_JPEG_ENTROPY_ERROR);
                    break;
                }
                for (int b = 0; b < plan.count; ++b)
                    if (!DecodeBlock(&d, plan.component, plan.dc, plan.ac, plan.quant, blocks[plan.first + b])) break;
            }
            if (d.error != ZEL_JPEG_OK) return Failed(ZelJpegErrorText(d.error));
            StoreMcu(&d, blocks, mx, my, planes);
        }
    }
    return true;
}

} // extern "C"
