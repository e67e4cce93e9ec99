#include "Crypto/ZelSha1.h"

#include "Crypto/ZelDigestStream.h"

#include <atomic>
#include <bit>
#include <immintrin.h>
#include <utility>

namespace {

using namespace zel::crypto;

using TransformFn = void (*)(ZelUint32 state[5], const ZelUint8 *data, ZelSizeT blocks);

constexpr ZelUint32 kK[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};

// One round: the five working words rotate by renaming, not by moving values.
template <int Kind>
inline void Round(ZelUint32 a, ZelUint32 &b, ZelUint32 c, ZelUint32 d, ZelUint32 &e, ZelUint32 wk)
{
    ZelUint32 f;
    if constexpr (Kind == 0) {
        f = d ^ (b & (c ^ d));
    } else if constexpr (Kind == 2) {
        f = (b & c) | (d & (b | c));
    } else {
        f = b ^ c ^ d;
    }
    e += std::rotl(a, 5) + f + wk;
    b = std::rotl(b, 30);
}

template <int Kind>
inline void TwentyRounds(ZelUint32 &a, ZelUint32 &b, ZelUint32 &c, ZelUint32 &d, ZelUint32 &e, const ZelUint32 *wk)
{
    for (int i = 0; i < 20; i += 5) {
        Round<Kind>(a, b, c, d, e, wk[i]);
        Round<Kind>(e, a, b, c, d, wk[i + 1]);
        Round<Kind>(d, e, a, b, c, wk[i + 2]);
        Round<Kind>(c, d, e, a, b, wk[i + 3]);
        Round<Kind>(b, c, d, e, a, wk[i + 4]);
    }
}

// The 80 rounds over a message schedule that already has the round constant added.
inline void Sha1Rounds(ZelUint32 state[5], const ZelUint32 wk[80])
{
    ZelUint32 a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    TwentyRounds<0>(a, b, c, d, e, wk);
    TwentyRounds<1>(a, b, c, d, e, wk + 20);
    TwentyRounds<2>(a, b, c, d, e, wk + 40);
    TwentyRounds<3>(a, b, c, d, e, wk + 60);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

// Scalar compression function, for processors without SSSE3.
void Sha1TransformPortable(ZelUint32 state[5], const ZelUint8 *data, ZelSizeT blocks)
{
    ZelUint32 w[80];
    for (; blocks != 0; --blocks, data += 64) {
        for (int i = 0; i < 16; ++i) w[i] = LoadBe32(data + 4 * i);
        for (int i = 16; i < 80; ++i) w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        for (int i = 0; i < 80; ++i) w[i] += kK[i / 20];
        Sha1Rounds(state, w);
    }
    ZelCryptoWipe(w, sizeof(w));
}

__attribute__((target("ssse3"))) inline __m128i Rotl1(__m128i v)
{
    return _mm_or_si128(_mm_slli_epi32(v, 1), _mm_srli_epi32(v, 31));
}

// Compression function with the message schedule computed four words at a time in 128-bit
// vectors: unaligned loads, the byte order turned by the SSSE3 byte shuffle. The rounds stay
// scalar; they are a dependency chain that vectors cannot shorten.
__attribute__((target("ssse3"))) void Sha1TransformSsse3(ZelUint32 state[5], const ZelUint8 *data,
                                                         ZelSizeT blocks)
{
    const __m128i byteSwap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    alignas(16) ZelUint32 wk[80];
    __m128i w[20];
    for (; blocks != 0; --blocks, data += 64) {
        for (int i = 0; i < 4; ++i) {
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)), byteSwap);
        }
        for (int i = 4; i < 8; ++i) {
            // W[4i..4i+3] = rotl1(W[-3] ^ W[-8] ^ W[-14] ^ W[-16]) relative to each word; the
            // fourth word needs W[4i], computed in this same step: take it as 0 first and mend
            // the lane afterwards, since rotl1(x ^ W[4i]) = rotl1(x) ^ rotl1(W[4i]).
            const __m128i minus3 = _mm_srli_si128(w[i - 1], 4);
            const __m128i minus14 = _mm_alignr_epi8(w[i - 3], w[i - 4], 8);
            __m128i r = Rotl1(_mm_xor_si128(_mm_xor_si128(minus3, w[i - 2]), _mm_xor_si128(minus14, w[i - 4])));
            r = _mm_xor_si128(r, Rotl1(_mm_slli_si128(r, 12)));
            w[i] = r;
        }
        for (int i = 8; i < 20; ++i) {
            // From word 32 on, the recurrence applied twice gives the equivalent
            // W[t] = rotl2(W[t-6] ^ W[t-16] ^ W[t-28] ^ W[t-32]), whose terms all lie in
            // earlier vectors: no lane to mend.
            const __m128i minus6 = _mm_alignr_epi8(w[i - 1], w[i - 2], 8);
            const __m128i x = _mm_xor_si128(_mm_xor_si128(minus6, w[i - 4]), _mm_xor_si128(w[i - 7], w[i - 8]));
            w[i] = _mm_or_si128(_mm_slli_epi32(x, 2), _mm_srli_epi32(x, 30));
        }
        for (int i = 0; i < 20; ++i) {
            const __m128i k = _mm_set1_epi32(int(kK[i / 5]));
            _mm_store_si128(reinterpret_cast<__m128i *>(wk + 4 * i), _mm_add_epi32(w[i], k));
        }
        Sha1Rounds(state, wk);
    }
    ZelCryptoWipe(wk, sizeof(wk));
    ZelCryptoWipe(w, sizeof(w));
}

#define ZEL_SHA_EXT __attribute__((target("sha,ssse3")))

// One group of four rounds on the SHA extensions. Vectors hold four words with the first in the
// highest lane (the byte order of the block reversed as a whole). w[] keeps the last four
// schedule vectors: group i >= 4 derives W[4i..4i+3] from them (sha1msg1 gives
// W[t-16] ^ W[t-14], the XOR adds W[t-8], sha1msg2 adds W[t-3] and rotates). The E input of a
// group is the previous group's A turned by 30 (sha1nexte) plus its schedule; group 0 takes the
// chaining E instead. sha1rnds4 takes the round function and constant as an immediate.
template <int I>
ZEL_SHA_EXT __attribute__((always_inline)) inline void ShaGroup(__m128i &abcd, __m128i &previous, __m128i &e0,
                                                                __m128i w[4], const ZelUint8 *data, __m128i order)
{
    if constexpr (I < 4) {
        w[I] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * I)), order);
    } else {
        w[I % 4] = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w[I % 4], w[(I + 1) % 4]), w[(I + 2) % 4]),
                                      w[(I + 3) % 4]);
    }
    const __m128i e = I == 0 ? _mm_add_epi32(e0, w[0]) : _mm_sha1nexte_epu32(previous, w[I % 4]);
    previous = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, I / 5);
}

template <int... I>
ZEL_SHA_EXT __attribute__((always_inline)) inline void ShaGroups(std::integer_sequence<int, I...>, __m128i &abcd,
                                                                 __m128i &previous, __m128i &e0, __m128i w[4],
                                                                 const ZelUint8 *data, __m128i order)
{
    (ShaGroup<I>(abcd, previous, e0, w, data, order), ...);
}

// Compression function on the SHA extensions: the whole block in 20 groups of four rounds.
ZEL_SHA_EXT void Sha1TransformShaExtensions(ZelUint32 state[5], const ZelUint8 *data, ZelSizeT blocks)
{
    const __m128i order = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // A in the highest lane down to D in the lowest; E alone in the highest lane.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0x1b);
    __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
    __m128i w[4];
    for (; blocks != 0; --blocks, data += 64) {
        const __m128i abcdBefore = abcd, eBefore = e0;
        __m128i previous = abcd;
        ShaGroups(std::make_integer_sequence<int, 20>{}, abcd, previous, e0, w, data, order);
        e0 = _mm_sha1nexte_epu32(previous, eBefore);
        abcd = _mm_add_epi32(abcd, abcdBefore);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_shuffle_epi32(abcd, 0x1b));
    state[4] = ZelUint32(_mm_cvtsi128_si32(_mm_srli_si128(e0, 12)));
    // The schedule is all that held message words; the registers are left to the next user.
    ZelCryptoWipe(w, sizeof(w));
}

TransformFn ChooseTransform()
{
    const ZelUint features = ZelCryptoCpuFeatures();
    constexpr ZelUint kShaPath = ZEL_CRYPTO_CPU_SHA | ZEL_CRYPTO_CPU_SSSE3;
    if ((features & kShaPath) == kShaPath) return Sha1TransformShaExtensions;
    return (features & ZEL_CRYPTO_CPU_SSSE3) ? Sha1TransformSsse3 : Sha1TransformPortable;
}

void Sha1TransformResolve(ZelUint32 state[5], const ZelUint8 *data, ZelSizeT blocks);

// The block function is chosen once when the library is loaded (below). Until then the first
// call chooses, so that hashing from another module's static initialiser works as well.
std::atomic<TransformFn> g_transform{Sha1TransformResolve};

void Sha1TransformResolve(ZelUint32 state[5], const ZelUint8 *data, ZelSizeT blocks)
{
    const TransformFn chosen = ChooseTransform();
    g_transform.store(chosen, std::memory_order_relaxed);
    chosen(state, data, blocks);
}

// Compresses length / 64 whole blocks of the buffer; under 64 bytes does nothing.
void Sha1Transform(ZelUint32 state[5], const ZelUint8 *data, ZelSizeT length)
{
    if (length >= 64) g_transform.load(std::memory_order_relaxed)(state, data, length / 64);
}

[[maybe_unused]] const bool g_chosenAtLoad = [] {
    g_transform.store(ChooseTransform(), std::memory_order_relaxed);
    return true;
}();

struct KnownAnswer {
    const char *text;
    ZelSizeT repeat; // updates of the text
    ZelUint8 digest[20];
};

const KnownAnswer kSelfTests[] = {
    {"abc", 1, {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d}},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     {0x84, 0x98, 0x3e, 0x44, 0x1c, 0x3b, 0xd2, 0x6e, 0xba, 0xae,
      0x4a, 0xa1, 0xf9, 0x51, 0x29, 0xe5, 0xe5, 0x46, 0x70, 0xf1}},
    {"aaaaaaaaaa", 100000, {0x34, 0xaa, 0x97, 0x3c, 0xd4, 0xc4, 0xda, 0xa4, 0xf6, 0x1e,
                            0xeb, 0x2b, 0xdb, 0xad, 0x27, 0x31, 0x65, 0x34, 0x01, 0x6f}},
};

} // namespace

extern "C" {

// Chooses the block function by the processor's features (as the test hook leaves them).
void ZelSha1SelectTransform(void)
{
    g_transform.store(ChooseTransform(), std::memory_order_relaxed);
}

// For tests: whether the vector block function is the one in use.
ZelBool ZelSha1UsesSsse3(void)
{
    return g_transform.load(std::memory_order_relaxed) == Sha1TransformSsse3;
}

// For tests: whether the rounds run on the SHA extensions.
ZelBool ZelSha1UsesShaExtensions(void)
{
    return g_transform.load(std::memory_order_relaxed) == Sha1TransformShaExtensions;
}

ZelSha1 *ZelSha1Construct(ZelSha1 *sha1)
{
    sha1->bitCount = 0;
    sha1->state[0] = 0x67452301;
    sha1->state[1] = 0xefcdab89;
    sha1->state[2] = 0x98badcfe;
    sha1->state[3] = 0x10325476;
    sha1->state[4] = 0xc3d2e1f0;
    std::memset(sha1->block, 0, sizeof(sha1->block));
    sha1->blockUsed = 0;
    return sha1;
}

ZelSha1 *ZelSha1ConstructCopy(ZelSha1 *destination, const ZelSha1 *source)
{
    if (destination != source) std::memcpy(destination, source, sizeof(*destination));
    return destination;
}

ZelSha1 *ZelSha1Assign(ZelSha1 *destination, const ZelSha1 *source)
{
    return ZelSha1ConstructCopy(destination, source);
}

ZelBool ZelSha1Update(ZelSha1 *sha1, const void *bytes, ZelSizeT length)
{
    return DigestUpdate(sha1, bytes, length, Sha1Transform);
}

ZelBool ZelSha1Final(ZelSha1 *sha1, ZelUint8 digest[ZEL_SHA1_DIGEST_SIZE])
{
    if (!DigestFinish(sha1, false, Sha1Transform)) return false;
    for (int i = 0; i < 5; ++i) StoreBe32(digest + 4 * i, sha1->state[i]);
    return true;
}

ZelSha1 *ZelSha1Destruct(ZelSha1 *sha1)
{
    DigestWipe(sha1);
    return sha1;
}

ZelBool ZelSha1SelfTest(void)
{
    for (const KnownAnswer &t : kSelfTests) {
        ZelSha1 c;
        ZelSha1Construct(&c);
        const ZelSizeT length = std::strlen(t.text);
        bool ok = true;
        for (ZelSizeT i = 0; ok && i < t.repeat; ++i) ok = ZelSha1Update(&c, t.text, length);
        ZelUint8 digest[ZEL_SHA1_DIGEST_SIZE];
        ok = ok && ZelSha1Final(&c, digest) && std::memcmp(digest, t.digest, sizeof(digest)) == 0;
        ZelSha1Destruct(&c);
        if (!ok || !DigestIsWiped(c)) return false;
    }
    return true;
}

} // extern "C"
