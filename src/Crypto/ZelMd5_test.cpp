/*
 * Checks MD5 against the RFC 1321 suite and OpenSSL, then the rules of the context itself. One
 * helper hashes a list of pieces from construct to destruct, so the same message can be cut in
 * many ways and must give one digest. The remaining tests read or set the context's fields
 * directly to check the bit count, the finished mark and the wipe.
 */
#include "Crypto/ZelMd5.h"

#include "common/ZelCryptoTest.h"

#include <cstring>
#include <limits>

namespace {

using namespace zel::crypto::test;

// Each piece is its own update call, and an empty piece must be accepted as well.
Bytes Md5(const std::vector<Bytes> &pieces)
{
    ZelMd5 c;
    ZelMd5Construct(&c);
    for (const Bytes &p : pieces) EXPECT_TRUE(ZelMd5Update(&c, p.data(), p.size()));
    Bytes digest(ZEL_MD5_DIGEST_SIZE);
    EXPECT_TRUE(ZelMd5Final(&c, digest.data()));
    ZelMd5Destruct(&c);
    return digest;
}

// Takes the half-open range [from, to), so slices that share a cut neither overlap nor leave a
// gap.
Bytes Slice(const Bytes &b, size_t from, size_t to)
{
    return Bytes(b.begin() + ptrdiff_t(from), b.begin() + ptrdiff_t(to));
}

// The test suite of RFC 1321.
TEST(ZelMd5, KnownDigests)
{
    const struct {
        const char *message;
        const char *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases) EXPECT_EQ(Md5({FromText(c.message)}), FromHex(c.digest)) << c.message;
}

// Every way of cutting short messages in two or three pieces, around the 55/56-byte padding
// limit and the block boundaries, against OpenSSL's digest of the whole.
TEST(ZelMd5, PiecesAtEveryBoundaryMatchOpenSsl)
{
    std::mt19937 rng(1321);
    // Lengths up to 130 go just past the second block boundary at 128.
    for (size_t n = 0; n <= 130; ++n) {
        const Bytes m = RandomBytes(rng, n);
        const Bytes expected = OpenSslDigest(EVP_md5(), m.data(), m.size());
        ASSERT_EQ(Md5({m}), expected) << n;
        for (size_t i = 0; i <= n; ++i) {
            ASSERT_EQ(Md5({Slice(m, 0, i), Slice(m, i, n)}), expected) << n << " at " << i;
            // Three-piece cuts grow with the square of n, so they stop at 72, which is already
            // beyond the first block boundary at 64.
            if (n > 72) continue;
            for (size_t j = i; j <= n; ++j)
                ASSERT_EQ(Md5({Slice(m, 0, i), Slice(m, i, j), Slice(m, j, n)}), expected) << n << " at " << i << "," << j;
        }
    }
}

TEST(ZelMd5, LongMessageInRandomPiecesMatchesOpenSsl)
{
    std::mt19937 rng(5);
    const Bytes m = RandomBytes(rng, 1 << 20);
    ZelMd5 c;
    ZelMd5Construct(&c);
    for (size_t at = 0; at < m.size();) {
        // The random size can be 0, which adds empty updates in the middle of the message; the
        // loop then simply draws again.
        const size_t n = std::min<size_t>(m.size() - at, rng() % 5000);
        ASSERT_TRUE(ZelMd5Update(&c, m.data() + at, n));
        at += n;
    }
    Bytes digest(16);
    ASSERT_TRUE(ZelMd5Final(&c, digest.data()));
    EXPECT_EQ(digest, OpenSslDigest(EVP_md5(), m.data(), m.size()));
    // Padding is not counted: 1048576 bytes give 8388608 bits.
    EXPECT_EQ(c.bitCount, ZelUint64(m.size()) * 8);
}

TEST(ZelMd5, EmptyUpdateChangesNothing)
{
    ZelMd5 c, before;
    ZelMd5Construct(&c);
    ASSERT_TRUE(ZelMd5Update(&c, "abc", 3));
    // A bytewise snapshot of the whole record, so a change in any field is caught, even in the
    // unused part of the block.
    std::memcpy(&before, &c, sizeof(c));
    EXPECT_TRUE(ZelMd5Update(&c, "x", 0));
    EXPECT_TRUE(ZelMd5Update(&c, nullptr, 0));
    EXPECT_EQ(std::memcmp(&before, &c, sizeof(c)), 0);
    EXPECT_FALSE(ZelMd5Update(&c, nullptr, 1));
    EXPECT_EQ(std::memcmp(&before, &c, sizeof(c)), 0);
}

TEST(ZelMd5, FinishedContextRefusesUntilConstructedAgain)
{
    ZelMd5 c;
    ZelMd5Construct(&c);
    ZelUint8 digest[16], again[16];
    ASSERT_TRUE(ZelMd5Final(&c, digest));
    EXPECT_EQ(c.blockUsed, -1);
    // The fill shows whether the refused final wrote to its output.
    std::memset(again, 0xee, sizeof(again));
    EXPECT_FALSE(ZelMd5Update(&c, "a", 1));
    EXPECT_FALSE(ZelMd5Final(&c, again));
    EXPECT_EQ(again[0], 0xee);
    ZelMd5Construct(&c);
    ASSERT_TRUE(ZelMd5Final(&c, again));
    EXPECT_EQ(std::memcmp(digest, again, 16), 0);
}

TEST(ZelMd5, BitCountMayNotPassTwoToTheSixtyFour)
{
    ZelMd5 c;
    ZelMd5Construct(&c);
    constexpr ZelUint64 kMax = std::numeric_limits<ZelUint64>::max();
    // Set by hand, because reaching this count through updates would take about 2^61 bytes.
    c.bitCount = kMax - 79; // room for 79 more bits: 9 bytes, not 10
    ZelMd5 before;
    std::memcpy(&before, &c, sizeof(c));
    const ZelUint8 bytes[10] = {};
    EXPECT_FALSE(ZelMd5Update(&c, bytes, 10));
    EXPECT_EQ(std::memcmp(&before, &c, sizeof(c)), 0);
    // Multiplying this length by 8 in 64 bits would wrap, so the limit has to hold for huge
    // lengths too.
    EXPECT_FALSE(ZelMd5Update(&c, bytes, std::numeric_limits<ZelSizeT>::max()));
    EXPECT_TRUE(ZelMd5Update(&c, bytes, 9));
    // Nine bytes add 72 bits, which leaves room for 7, so even one more byte must be refused.
    EXPECT_EQ(c.bitCount, kMax - 7);
    EXPECT_FALSE(ZelMd5Update(&c, bytes, 1));
}

TEST(ZelMd5, DestructWipesAndFinishes)
{
    ZelMd5 c;
    ZelMd5Construct(&c);
    ASSERT_TRUE(ZelMd5Update(&c, "secret message", 14));
    ZelMd5Destruct(&c);
    EXPECT_EQ(c.bitCount, 0u);
    for (ZelUint32 s : c.state) EXPECT_EQ(s, 0u);
    // Checks the whole block: the 14 message bytes were still waiting there, too few to be
    // transformed.
    for (ZelUint8 b : c.block) EXPECT_EQ(b, 0u);
    EXPECT_EQ(c.blockUsed, -1);
    EXPECT_FALSE(ZelMd5Update(&c, "a", 1));
}

} // namespace
