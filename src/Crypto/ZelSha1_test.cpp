/*
 * Runs the SHA-1 context functions on three processor paths and compares them with published
 * answers and with OpenSSL. One helper feeds a list of pieces through construct, update, final and
 * destruct; the tests for copying, refusal and finishing drive contexts by hand, since they look
 * at a context between calls. Random input comes from generators with fixed seeds, so a failure
 * repeats on the next run.
 */
#include "Crypto/ZelSha1.h"

#include "common/ZelCryptoTest.h"

#include <cstring>
#include <limits>

namespace {

using namespace zel::crypto::test;

class ZelSha1Test : public CryptoPathTest {};

INSTANTIATE_TEST_SUITE_P(Paths, ZelSha1Test,
                         ::testing::Values(CryptoPath::Accelerated, CryptoPath::WithoutShaOrVaes,
                                           CryptoPath::Portable),
                         PathName);

// Pieces may be empty. EXPECT is used rather than ASSERT because a failed ASSERT returns without a
// value, which this function cannot do.
Bytes Sha1(const std::vector<std::pair<const ZelUint8 *, size_t>> &pieces)
{
    ZelSha1 c;
    ZelSha1Construct(&c);
    for (const auto &[p, n] : pieces) EXPECT_TRUE(ZelSha1Update(&c, p, n));
    Bytes digest(ZEL_SHA1_DIGEST_SIZE);
    EXPECT_TRUE(ZelSha1Final(&c, digest.data()));
    ZelSha1Destruct(&c);
    return digest;
}

// The SHA extensions first, then the vector schedule, each only when allowed and present; the
// path without the extensions is what a processor without them runs.
TEST_P(ZelSha1Test, ChoosesEachBlockFunctionOnlyWhenAllowedAndPresent)
{
    const ZelUint cpu = ZelCryptoCpuDetectedFeatures();
    const bool ssse3 = (cpu & ZEL_CRYPTO_CPU_SSSE3) != 0;
    // Both fast paths depend on SSSE3, so a processor that reports SHA without it counts here as
    // having no SHA extensions.
    const bool sha = ssse3 && (cpu & ZEL_CRYPTO_CPU_SHA) != 0;
    const bool accelerated = GetParam() == CryptoPath::Accelerated;
    EXPECT_EQ(ZelSha1UsesShaExtensions(), accelerated && sha);
    EXPECT_EQ(ZelSha1UsesSsse3(), GetParam() != CryptoPath::Portable && ssse3 && !(accelerated && sha));
}

TEST_P(ZelSha1Test, Fips180KnownAnswers)
{
    const struct {
        std::string message;
        const char *digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto &c : cases) {
        const Bytes m = FromText(c.message);
        EXPECT_EQ(Sha1({{m.data(), m.size()}}), FromHex(c.digest)) << c.message.size();
    }
    EXPECT_TRUE(ZelSha1SelfTest());
}

// Every cut of short messages into two or three pieces (the padding limit at 55/56 bytes, the
// block boundaries), each also from every offset of a 16-byte window so that whole blocks are
// read from unaligned addresses.
TEST_P(ZelSha1Test, PiecesAtEveryBoundaryMatchOpenSsl)
{
    std::mt19937 rng(180);
    for (size_t n = 0; n <= 200; ++n) {
        const Bytes buffer = RandomBytes(rng, n + 16);
        // The start shifts with the length, and the 16 spare bytes keep the end inside the buffer:
        // n = 31 starts at 15 and ends at 46 of 47.
        const ZelUint8 *m = buffer.data() + n % 16;
        const Bytes expected = OpenSslDigest(EVP_sha1(), m, n);
        ASSERT_EQ(Sha1({{m, n}}), expected) << n;
        for (size_t i = 0; i <= n; ++i) {
            ASSERT_EQ(Sha1({{m, i}, {m + i, n - i}}), expected) << n << " at " << i;
            // Three-piece cuts grow with the square of the length (2701 for n = 72), so they stop
            // just past the first block boundary.
            if (n > 72) continue;
            for (size_t j = i; j <= n; ++j)
                ASSERT_EQ(Sha1({{m, i}, {m + i, j - i}, {m + j, n - j}}), expected) << n << " at " << i << "," << j;
        }
    }
}

TEST_P(ZelSha1Test, LongMessageInRandomPiecesMatchesOpenSsl)
{
    std::mt19937 rng(2);
    // 1048653 bytes are 16385 whole blocks and 13 bytes, so the end falls inside a block.
    const Bytes m = RandomBytes(rng, (1 << 20) + 77);
    ZelSha1 c;
    ZelSha1Construct(&c);
    for (size_t at = 0; at < m.size();) {
        // A piece can be 0 bytes long; the loop then tries again from the same place.
        const size_t n = std::min<size_t>(m.size() - at, rng() % 9000);
        ASSERT_TRUE(ZelSha1Update(&c, m.data() + at, n));
        at += n;
    }
    Bytes digest(20);
    ASSERT_TRUE(ZelSha1Final(&c, digest.data()));
    EXPECT_EQ(digest, OpenSslDigest(EVP_sha1(), m.data(), m.size()));
}

// A copy taken in the middle of a message continues independently of its source.
TEST_P(ZelSha1Test, CopiesContinueIndependently)
{
    std::mt19937 rng(3);
    const Bytes m = RandomBytes(rng, 300);
    ZelSha1 a, b, c;
    ZelSha1Construct(&a);
    ASSERT_TRUE(ZelSha1Update(&a, m.data(), 100));
    ZelSha1ConstructCopy(&b, &a);
    ZelSha1Construct(&c);
    // Gives c a state of its own, so the later digest shows that Assign replaced all of it.
    ASSERT_TRUE(ZelSha1Update(&c, "other", 5));
    EXPECT_EQ(ZelSha1Assign(&c, &a), &c);
    ASSERT_TRUE(ZelSha1Update(&a, m.data() + 100, 200));
    ASSERT_TRUE(ZelSha1Update(&b, m.data() + 100, 50));
    ASSERT_TRUE(ZelSha1Update(&c, m.data() + 100, 1));
    Bytes da(20), db(20), dc(20);
    ASSERT_TRUE(ZelSha1Final(&a, da.data()));
    ASSERT_TRUE(ZelSha1Final(&b, db.data()));
    ASSERT_TRUE(ZelSha1Final(&c, dc.data()));
    EXPECT_EQ(da, OpenSslDigest(EVP_sha1(), m.data(), 300));
    EXPECT_EQ(db, OpenSslDigest(EVP_sha1(), m.data(), 150));
    EXPECT_EQ(dc, OpenSslDigest(EVP_sha1(), m.data(), 101));
}

TEST_P(ZelSha1Test, RefusedUpdatesChangeNothing)
{
    ZelSha1 c, before;
    ZelSha1Construct(&c);
    ASSERT_TRUE(ZelSha1Update(&c, "abc", 3));
    // Copied bytewise so that padding matches too, and memcmp over the whole record is meaningful.
    std::memcpy(&before, &c, sizeof(c));
    EXPECT_TRUE(ZelSha1Update(&c, nullptr, 0));
    EXPECT_FALSE(ZelSha1Update(&c, nullptr, 3));
    EXPECT_EQ(std::memcmp(&before, &c, sizeof(c)), 0);

    constexpr ZelUint64 kMax = std::numeric_limits<ZelUint64>::max();
    // This is 2^64 - 512. Adding 512 bits would reach 2^64, one past the largest count, while 63
    // bytes add 504 and still fit.
    c.bitCount = kMax - 8 * 64 + 1; // room for 63 bytes, not 64
    std::memcpy(&before, &c, sizeof(c));
    const Bytes block(64, 0x61);
    EXPECT_FALSE(ZelSha1Update(&c, block.data(), 64));
    EXPECT_EQ(std::memcmp(&before, &c, sizeof(c)), 0);
    EXPECT_TRUE(ZelSha1Update(&c, block.data(), 63));
}

TEST_P(ZelSha1Test, FinishedAndDestroyedContextsRefuse)
{
    ZelSha1 c;
    ZelSha1Construct(&c);
    Bytes digest(20, 0xee);
    ASSERT_TRUE(ZelSha1Final(&c, digest.data()));
    EXPECT_EQ(digest, FromHex("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    EXPECT_FALSE(ZelSha1Update(&c, "a", 1));
    // The filler shows that a refused Final leaves the caller's buffer as it was.
    Bytes untouched(20, 0xee);
    EXPECT_FALSE(ZelSha1Final(&c, untouched.data()));
    EXPECT_EQ(untouched, Bytes(20, 0xee));

    // A finished context may be constructed again for a new message.
    ZelSha1Construct(&c);
    ASSERT_TRUE(ZelSha1Update(&c, "secret", 6));
    EXPECT_EQ(ZelSha1Destruct(&c), &c);
    EXPECT_EQ(c.bitCount, 0u);
    for (ZelUint32 s : c.state) EXPECT_EQ(s, 0u);
    for (ZelUint8 b : c.block) EXPECT_EQ(b, 0u);
    EXPECT_EQ(c.blockUsed, -1);
    EXPECT_FALSE(ZelSha1Update(&c, "a", 1));
}

} // namespace
