// Shared by the crypto tests: running a test once per processor path, random bytes, and
// OpenSSL as the reference for every digest, MAC and cipher.
#ifndef ZEL_CRYPTO_TESTHELPERS_H
#define ZEL_CRYPTO_TESTHELPERS_H

#include "Crypto/ZelAes.h"
#include "Crypto/ZelCryptoSupport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zel::crypto::test {

using Bytes = std::vector<ZelUint8>;

// Which of the processor's features the primitives may use.
enum class CryptoPath {
    Accelerated,            // whatever the processor offers
    Portable,               // the hook withholds every feature
    AesNiWithTableCounter,  // AES-NI blocks, but counter mode without the vector counter
};

inline std::string PathName(const ::testing::TestParamInfo<CryptoPath> &info)
{
    switch (info.param) {
    case CryptoPath::Accelerated: return "Accelerated";
    case CryptoPath::Portable: return "Portable";
    default: return "AesNiWithTableCounter";
    }
}

// Restricts the features for the test and selects AES under that restriction; gives the
// processor's own choice back afterwards.
class CryptoPathTest : public ::testing::TestWithParam<CryptoPath> {
protected:
    void SetUp() override
    {
        ZelUint allowed = ZEL_CRYPTO_CPU_ALL;
        if (GetParam() == CryptoPath::Portable) allowed = 0;
        if (GetParam() == CryptoPath::AesNiWithTableCounter) allowed = ZEL_CRYPTO_CPU_AESNI;
        ASSERT_TRUE(ZelCryptoCpuRestrict(allowed));
        ASSERT_TRUE(ZelAesSelectImplementation());
    }
    void TearDown() override
    {
        EXPECT_TRUE(ZelCryptoCpuRestrict(ZEL_CRYPTO_CPU_ALL));
        ZelAesClearImplementation();
    }
};

inline Bytes RandomBytes(std::mt19937 &rng, size_t n)
{
    Bytes b(n);
    for (auto &x : b) x = ZelUint8(rng());
    return b;
}

inline Bytes FromHex(const std::string &hex)
{
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(ZelUint8(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return b;
}

inline Bytes FromText(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

inline Bytes Repeat(ZelUint8 value, size_t n)
{
    return Bytes(n, value);
}

inline Bytes OpenSslDigest(const EVP_MD *md, const ZelUint8 *data, size_t length)
{
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(data, length, out.data(), &n, md, nullptr), 1);
    out.resize(n);
    return out;
}

inline Bytes OpenSslHmacSha1(const Bytes &key, const ZelUint8 *data, size_t length)
{
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    static const ZelUint8 kNoKey = 0;
    EXPECT_NE(HMAC(EVP_sha1(), key.empty() ? &kNoKey : key.data(), int(key.size()), data, length, out.data(), &n),
              nullptr);
    out.resize(n);
    return out;
}

inline const EVP_CIPHER *OpenSslAes(size_t keyLength, bool counter)
{
    switch (keyLength) {
    case 16: return counter ? EVP_aes_128_ctr() : EVP_aes_128_ecb();
    case 24: return counter ? EVP_aes_192_ctr() : EVP_aes_192_ecb();
    default: return counter ? EVP_aes_256_ctr() : EVP_aes_256_ecb();
    }
}

// ECB over whole blocks (encrypt or decrypt), or counter mode with a 128-bit counter.
inline Bytes OpenSslAesRun(const Bytes &key, const ZelUint8 *iv, const Bytes &input, bool counter, bool encrypt)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    Bytes out(input.size() + 16);
    int n = 0, m = 0;
    EXPECT_EQ(EVP_CipherInit_ex(ctx, OpenSslAes(key.size(), counter), nullptr, key.data(), iv, encrypt ? 1 : 0), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_set_padding(ctx, 0), 1);
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, input.data(), int(input.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &m), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + m));
    return out;
}

} // namespace zel::crypto::test

#endif
