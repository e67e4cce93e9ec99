// PBKDF2-HMAC-SHA1 against the vectors of RFC 6070 and against OpenSSL at lengths that cut the
// last block.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "Crypto/ZelPbkdf2.h"

namespace {

// Lower-case hex, high nibble first: 0x0c becomes "0c". Comparing strings keeps a mismatch
// readable in the test output.
std::string Hex(const std::vector<ZelUint8> &b)
{
    static const char *d = "0123456789abcdef";
    std::string s;
    for (ZelUint8 c : b) s += {d[c >> 4], d[c & 15]};
    return s;
}

TEST(Pbkdf2Sha1, Rfc6070Vectors)
{
    struct Case {
        // Counted strings, since one case has zero bytes inside: built from the bare literals,
        // they would end at "pass" and "sa".
        std::string password, salt;
        ZelUint32 iterations;
        size_t length;
        const char *key;
    } cases[] = {
        {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
        // (The 16777216-round vector is left out: it proves nothing the others do not.)
    };
    // The 25-byte case needs a second block and keeps 5 bytes of it; the 16-byte case cuts the
    // first block short.
    for (const Case &c : cases) {
        std::vector<ZelUint8> out(c.length);
        ASSERT_TRUE(ZelPbkdf2Sha1(c.password.data(), c.password.size(), c.salt.data(), c.salt.size(), c.iterations,
                                  out.data(), out.size()));
        EXPECT_EQ(Hex(out), c.key) << c.iterations;
    }
}

TEST(Pbkdf2Sha1, AgreesWithOpenSslAcrossBlockBoundaries)
{
    const std::string password = "pencil", salt = "QSGXK+O1lqz6ie02";
    // Lengths around the ends of the first and second block; 64 takes three whole blocks and 4
    // bytes of a fourth.
    for (size_t length : {1u, 19u, 20u, 21u, 40u, 41u, 64u}) {
        std::vector<ZelUint8> ours(length), theirs(length);
        // Seven iterations run the XOR loop six times per block; a count of 1 would skip it.
        ASSERT_TRUE(ZelPbkdf2Sha1(password.data(), password.size(), salt.data(), salt.size(), 7, ours.data(), length));
        ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()),
                                         reinterpret_cast<const unsigned char *>(salt.data()),
                                         static_cast<int>(salt.size()), 7, static_cast<int>(length), theirs.data()),
                  1);
        EXPECT_EQ(Hex(ours), Hex(theirs)) << length;
    }
}

TEST(Pbkdf2Sha1, ZeroIterationsIsRefusedAndLeavesNoKey)
{
    // The 0xAA fill gives the check its force: a refusal that left the buffer alone would read
    // back as "aa" pairs, not as the 40 zeros that 20 wiped bytes give.
    std::vector<ZelUint8> out(20, 0xAA);
    EXPECT_FALSE(ZelPbkdf2Sha1("p", 1, "s", 1, 0, out.data(), out.size()));
    EXPECT_EQ(Hex(out), std::string(40, '0'));
}

} // namespace
