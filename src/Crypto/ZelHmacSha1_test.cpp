/*
 * Checks the HMAC code against the RFC 2202 vectors and against OpenSSL, with each test run once
 * for every CryptoPath value. Most comparisons go through one helper that takes a message as a
 * list of pieces and runs a whole construct, update, final and destruct cycle. The tests of output
 * length, message end and refused keys drive a context by hand instead, because they look at its
 * state between calls. Random inputs come from generators with fixed seeds, so a failure repeats
 * with the same bytes.
 */
#include "Crypto/ZelHmacSha1.h"

#include "Crypto/ZelDigestStream.h"
#include "common/ZelCryptoTest.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

using namespace zel::crypto::test;
using zel::crypto::DigestIsWiped;

// The parameter is the code path under test; the fixture adds nothing of its own to the base
// class.
class ZelHmacSha1Test : public CryptoPathTest {};

INSTANTIATE_TEST_SUITE_P(Paths, ZelHmacSha1Test,
                         ::testing::Values(CryptoPath::Accelerated, CryptoPath::WithoutShaOrVaes,
                                           CryptoPath::Portable),
                         PathName);

// Returns the first `length` bytes of the MAC over the pieces in order. It uses EXPECT rather than
// ASSERT because a function that returns a value cannot contain a fatal assertion.
Bytes Mac(const Bytes &key, const std::vector<std::pair<const ZelUint8 *, size_t>> &pieces, size_t length = 20)
{
    ZelHmacSha1 h;
    EXPECT_EQ(ZelHmacSha1Construct(&h, key.data(), key.size()), &h);
    for (const auto &[p, n] : pieces) EXPECT_TRUE(ZelHmacSha1Update(&h, p, n));
    Bytes mac(length);
    EXPECT_TRUE(ZelHmacSha1Final(&h, mac.data(), length));
    ZelHmacSha1Destruct(&h);
    return mac;
}

// The test cases of RFC 2202.
TEST_P(ZelHmacSha1Test, KnownAnswers)
{
    // The key bytes are 1, 2 and so on up to 25, so a key copied in the wrong order would change
    // the MAC.
    Bytes key25;
    for (int i = 1; i <= 25; ++i) key25.push_back(ZelUint8(i));
    const struct {
        Bytes key, data;
        const char *mac;
    } cases[] = {
        {Repeat(0x0b, 20), FromText("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {FromText("Jefe"), FromText("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {Repeat(0xaa, 20), Repeat(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {key25, Repeat(0xcd, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {Repeat(0x0c, 20), FromText("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {Repeat(0xaa, 80), FromText("Test Using Larger Than Block-Size Key - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {Repeat(0xaa, 80), FromText("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const auto &c : cases) EXPECT_EQ(Mac(c.key, {{c.data.data(), c.data.size()}}), FromHex(c.mac));
    // The truncated form of the fifth case: the leading 96 bits.
    EXPECT_EQ(Mac(cases[4].key, {{cases[4].data.data(), cases[4].data.size()}}, 12),
              FromHex("4c1a03424b55e07fe7f27be1"));
    EXPECT_TRUE(ZelHmacSha1SelfTest());
}

// Keys from empty to beyond two blocks (64 used as it is, 65 hashed first), against OpenSSL.
TEST_P(ZelHmacSha1Test, EveryKeyLengthMatchesOpenSsl)
{
    std::mt19937 rng(2104);
    for (size_t k = 0; k <= 140; ++k) {
        const Bytes key = RandomBytes(rng, k);
        // Message lengths run from 0 to 199 bytes, so empty and multi-block messages meet many key
        // lengths.
        const Bytes m = RandomBytes(rng, rng() % 200);
        ASSERT_EQ(Mac(key, {{m.data(), m.size()}}), OpenSslHmacSha1(key, m.data(), m.size())) << k;
    }
    // An empty key is a block of zero bytes, whatever key length says it.
    const Bytes m = FromText("message");
    // Padding fills an empty key with 64 zero bytes, and a key of 64 zero bytes is used as it is,
    // so both give the same key block.
    EXPECT_EQ(Mac({}, {{m.data(), m.size()}}), Mac(Bytes(64, 0), {{m.data(), m.size()}}));
}

TEST_P(ZelHmacSha1Test, PiecesAtEveryBoundaryMatchOpenSsl)
{
    std::mt19937 rng(9);
    const Bytes key = RandomBytes(rng, 32);
    for (size_t n = 0; n <= 150; ++n) {
        const Bytes buffer = RandomBytes(rng, n + 8);
        // The offset n % 8 starts messages at different positions within the buffer. It is at most
        // 7, so the n bytes always fit in the n + 8 allocated.
        const ZelUint8 *m = buffer.data() + n % 8;
        const Bytes expected = OpenSslHmacSha1(key, m, n);
        // The cuts at 0 and n make one piece empty, so zero-length updates are covered before and
        // after the data.
        for (size_t i = 0; i <= n; ++i)
            ASSERT_EQ(Mac(key, {{m, i}, {m + i, n - i}}), expected) << n << " at " << i;
    }
    const Bytes longMessage = RandomBytes(rng, 300000);
    const Bytes longKey = RandomBytes(rng, 1000);
    // The 1000-byte key takes the hashed-key branch, and the cut at 1234 falls inside a block,
    // since 1234 = 19 * 64 + 18.
    EXPECT_EQ(Mac(longKey, {{longMessage.data(), 1234}, {longMessage.data() + 1234, longMessage.size() - 1234}}),
              OpenSslHmacSha1(longKey, longMessage.data(), longMessage.size()));
}

TEST_P(ZelHmacSha1Test, OutputLengths)
{
    const Bytes key = FromText("key"), m = FromText("The quick brown fox jumps over the lazy dog");
    const Bytes full = OpenSslHmacSha1(key, m.data(), m.size());
    ZelHmacSha1 h;
    ASSERT_NE(ZelHmacSha1Construct(&h, key.data(), key.size()), nullptr);
    ASSERT_TRUE(ZelHmacSha1Update(&h, m.data(), 10));
    // 21 bytes: refused, nothing written, the message goes on.
    Bytes out(21, 0xee);
    EXPECT_FALSE(ZelHmacSha1Final(&h, out.data(), 21));
    EXPECT_EQ(out, Bytes(21, 0xee));
    // Only the acceptance of the update is checked here; the loop below resets before it compares
    // any MAC.
    ASSERT_TRUE(ZelHmacSha1Update(&h, m.data() + 10, m.size() - 10));
    // Every length up to 20 gives the leading bytes of the same MAC; 0 writes nothing.
    for (size_t n = 0; n <= 20; ++n) {
        ASSERT_TRUE(ZelHmacSha1Reset(&h));
        ASSERT_TRUE(ZelHmacSha1Update(&h, m.data(), m.size()));
        // One byte more than the longest MAC, so a write past n shows up even when n is 20.
        Bytes mac(21, 0xee);
        ASSERT_TRUE(ZelHmacSha1Final(&h, mac.data(), n));
        EXPECT_TRUE(std::equal(full.begin(), full.begin() + ptrdiff_t(n), mac.begin())) << n;
        EXPECT_TRUE(std::all_of(mac.begin() + ptrdiff_t(n), mac.end(), [](ZelUint8 b) { return b == 0xee; })) << n;
    }
    ASSERT_TRUE(ZelHmacSha1Reset(&h));
    // The message is empty here as well: a reset followed directly by a final is a valid sequence.
    EXPECT_TRUE(ZelHmacSha1Final(&h, nullptr, 0));
    ZelHmacSha1Destruct(&h);
}

TEST_P(ZelHmacSha1Test, FinalEndsTheMessageUntilReset)
{
    std::mt19937 rng(4);
    // At 70 bytes the key is hashed during construction, so the resets below must work without the
    // original key.
    const Bytes key = RandomBytes(rng, 70);
    const Bytes m1 = FromText("first message"), m2 = FromText("second message");
    ZelHmacSha1 h;
    ASSERT_NE(ZelHmacSha1Construct(&h, key.data(), key.size()), nullptr);
    ASSERT_TRUE(ZelHmacSha1Update(&h, m1.data(), m1.size()));
    Bytes mac(20);
    ASSERT_TRUE(ZelHmacSha1Final(&h, mac.data(), 20));
    EXPECT_EQ(mac, OpenSslHmacSha1(key, m1.data(), m1.size()));
    EXPECT_FALSE(ZelHmacSha1Update(&h, m2.data(), m2.size()));
    // The second final must fail too; otherwise it would hash the finished outer state again and
    // overwrite a good MAC.
    EXPECT_FALSE(ZelHmacSha1Final(&h, mac.data(), 20));

    // After a reset the next message is authenticated as by a fresh context.
    EXPECT_TRUE(ZelHmacSha1Reset(&h));
    ASSERT_TRUE(ZelHmacSha1Update(&h, m2.data(), m2.size()));
    ASSERT_TRUE(ZelHmacSha1Final(&h, mac.data(), 20));
    EXPECT_EQ(mac, Mac(key, {{m2.data(), m2.size()}}));

    // A reset in the middle drops the message begun.
    EXPECT_TRUE(ZelHmacSha1Reset(&h));
    ASSERT_TRUE(ZelHmacSha1Update(&h, m1.data(), m1.size()));
    EXPECT_TRUE(ZelHmacSha1Reset(&h));
    ASSERT_TRUE(ZelHmacSha1Update(&h, m2.data(), m2.size()));
    ASSERT_TRUE(ZelHmacSha1Final(&h, mac.data(), 20));
    EXPECT_EQ(mac, OpenSslHmacSha1(key, m2.data(), m2.size()));

    ZelHmacSha1Destruct(&h);
    // The record belongs to this function, so its fields can still be read after the destruct.
    EXPECT_TRUE(DigestIsWiped(h.work));
    EXPECT_TRUE(DigestIsWiped(h.inner));
    EXPECT_TRUE(DigestIsWiped(h.outer));
    EXPECT_FALSE(ZelHmacSha1Update(&h, m1.data(), m1.size()));
}

TEST_P(ZelHmacSha1Test, RefusedKeyLeavesEveryContextWiped)
{
    ZelHmacSha1 h;
    // The non-zero fill ensures that a wiped result below comes from the construct call and not
    // from memory that happened to be clear.
    std::memset(&h, 0x5a, sizeof(h));
    EXPECT_EQ(ZelHmacSha1Construct(&h, nullptr, 5), nullptr);
    EXPECT_TRUE(DigestIsWiped(h.work));
    EXPECT_TRUE(DigestIsWiped(h.inner));
    EXPECT_TRUE(DigestIsWiped(h.outer));
    EXPECT_FALSE(ZelHmacSha1Update(&h, "a", 1));
    // A null key is accepted when its length is 0, and the context that was just refused can be
    // constructed again in place.
    EXPECT_EQ(ZelHmacSha1Construct(&h, nullptr, 0), &h);

    // A key whose bit count SHA-1 cannot hold is refused before a byte of it is read.
    std::memset(&h, 0x5a, sizeof(h));
    const ZelUint8 byte = 0;
    // Only one byte stands behind the pointer, so reading the key up to its claimed length would
    // run far past it.
    EXPECT_EQ(ZelHmacSha1Construct(&h, &byte, std::numeric_limits<ZelSizeT>::max()), nullptr);
    EXPECT_TRUE(DigestIsWiped(h.work));
    EXPECT_TRUE(DigestIsWiped(h.inner));
    EXPECT_TRUE(DigestIsWiped(h.outer));
}

} // namespace
