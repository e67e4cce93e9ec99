/*
 * Implements MD5 as a block transform plus thin entry points over the shared digest helpers, which
 * take the transform as an argument. The 64 steps are expanded through templates, so round, shift,
 * constant and word index are settled at compile time. A context must be constructed before use,
 * and constructed again after a final.
 */
#include "Crypto/ZelMd5.h"

#include "Crypto/ZelDigestStream.h"

#include <bit>
#include <utility>

namespace {

using namespace zel::crypto;

// T[i] = floor(|sin(i + 1)| * 2^32), RFC 1321.
constexpr ZelUint32 kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// The row is the round and the column the step modulo 4: step 17 is in round 1, column 1, and
// rotates by 9.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// One of the 64 steps, everything but the working words known at compile time.
template <int I>
inline void Md5Step(ZelUint32 &a, ZelUint32 b, ZelUint32 c, ZelUint32 d, const ZelUint32 *x)
{
    constexpr int kRound = I / 16;
    ZelUint32 f;
    int g;
    if constexpr (kRound == 0) {
        // Where a bit of b is 1 the two d terms cancel and leave c; where it is 0 only d remains.
        f = d ^ (b & (c ^ d)); // (b & c) | (~b & d)
        g = I;
    } else if constexpr (kRound == 1) {
        f = c ^ (d & (b ^ c)); // (b & d) | (c & ~d)
        // Step 16 reads word 1 and step 17 word 6; each round visits all 16 words once.
        g = (5 * I + 1) % 16;
    } else if constexpr (kRound == 2) {
        f = b ^ c ^ d;
        g = (3 * I + 5) % 16;
    } else {
        f = c ^ (b | ~d);
        g = (7 * I) % 16;
    }
    a = b + std::rotl(a + f + kT[I] + x[g], kShift[kRound][I % 4]);
}

// Four steps, the working words turning by renaming.
template <int I>
inline void Md5FourSteps(ZelUint32 &a, ZelUint32 &b, ZelUint32 &c, ZelUint32 &d, const ZelUint32 *x)
{
    // Each step writes the word passed first. After four steps all four words have been written
    // once and the names are back in their starting places.
    Md5Step<I>(a, b, c, d, x);
    Md5Step<I + 1>(d, a, b, c, x);
    Md5Step<I + 2>(c, d, a, b, x);
    Md5Step<I + 3>(b, c, d, a, x);
}

// K runs from 0 to 15, giving first steps 0, 4 and so on up to 60. The comma fold keeps them in
// order, which matters because each step uses the last one's result.
template <std::size_t... K>
inline void Md5Steps(ZelUint32 &a, ZelUint32 &b, ZelUint32 &c, ZelUint32 &d, const ZelUint32 *x,
                     std::index_sequence<K...>)
{
    (Md5FourSteps<int(K) * 4>(a, b, c, d, x), ...);
}

// The MD5 compression function over length / 64 whole blocks.
void Md5Transform(ZelUint32 state[4], const ZelUint8 *data, ZelSizeT length)
{
    ZelUint32 x[16];
    for (ZelSizeT blocks = length / 64; blocks != 0; --blocks, data += 64) {
        for (int i = 0; i < 16; ++i) x[i] = LoadLe32(data + 4 * i);
        ZelUint32 a = state[0], b = state[1], c = state[2], d = state[3];
        Md5Steps(a, b, c, d, x, std::make_index_sequence<16>{});
        // The words from before the block are added back modulo 2^32, which chains the blocks
        // together.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }
    // x still holds the last block of the message.
    ZelCryptoWipe(x, sizeof(x));
}

} // namespace

extern "C" {

ZelMd5 *ZelMd5Construct(ZelMd5 *md5)
{
    md5->bitCount = 0;
    md5->state[0] = 0x67452301;
    md5->state[1] = 0xefcdab89;
    md5->state[2] = 0x98badcfe;
    md5->state[3] = 0x10325476;
    std::memset(md5->block, 0, sizeof(md5->block));
    md5->blockUsed = 0;
    return md5;
}

ZelBool ZelMd5Update(ZelMd5 *md5, const void *bytes, ZelSizeT length)
{
    return DigestUpdate(md5, bytes, length, Md5Transform);
}

ZelBool ZelMd5Final(ZelMd5 *md5, ZelUint8 digest[ZEL_MD5_DIGEST_SIZE])
{
    if (!DigestFinish(md5, true, Md5Transform)) return false;
    // Low byte first: a word 0x67452301 is written as 01 23 45 67.
    for (int i = 0; i < 4; ++i) StoreLe32(digest + 4 * i, md5->state[i]);
    return true;
}

void ZelMd5Destruct(ZelMd5 *md5)
{
    DigestWipe(md5);
}

} // extern "C"
