// Shared by the crypto tests: running a test once per processor path, random bytes, and
// OpenSSL as the reference for every digest, MAC and cipher.
#ifndef ZEL_TESTS_CRYPTO_TEST_H
#define ZEL_TESTS_CRYPTO_TEST_H

#include "Crypto/ZelAes.h"
#include "Crypto/ZelCryptoSupport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zel::crypto::test {

using Bytes = std::vector<ZelUint8>;

// True when the n bytes at p are all zero: a wiped key or state.
inline bool AllZero(const void *p, std::size_t n)
{
    auto *b = static_cast<const ZelUint8 *>(p);
    return std::all_of(b, b + n, [](ZelUint8 x) { return x == 0; });
}

// Which of the processor's features the primitives may use.
enum class CryptoPath {
    Accelerated,            // whatever the processor offers
    Portable,               // the hook withholds every feature
    AesNiWithTableCounter,  // AES-NI blocks, but counter mode without the vector counter
    WithoutShaOrVaes,       // all but the SHA extensions and 256-bit AES: SHA-1's vector schedule,
                            // counter mode on 128-bit AES-NI
};

inline std::string PathName(const ::testing::TestParamInfo<CryptoPath> &info)
{
    switch (info.param) {
    case CryptoPath::Accelerated: return "Accelerated";
    case CryptoPath::Portable: return "Portable";
    case CryptoPath::WithoutShaOrVaes: return "WithoutShaOrVaes";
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
        if (GetParam() == CryptoPath::WithoutShaOrVaes)
            allowed = ZEL_CRYPTO_CPU_ALL & ~ZelUint(ZEL_CRYPTO_CPU_SHA | ZEL_CRYPTO_CPU_VAES);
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

// OpenSSL 3's CTR-DRBG (AES-128, derivation function) fed by a "TEST-RAND" parent, so that
// entropy and nonce are the caller's. Automatic reseeding is off: every reseed is explicit.
class OpenSslCtrDrbg {
public:
    OpenSslCtrDrbg()
    {
        EVP_RAND *testRand = EVP_RAND_fetch(nullptr, "TEST-RAND", nullptr);
        EVP_RAND *ctrDrbg = EVP_RAND_fetch(nullptr, "CTR-DRBG", nullptr);
        EXPECT_NE(testRand, nullptr);
        EXPECT_NE(ctrDrbg, nullptr);
        parent_ = EVP_RAND_CTX_new(testRand, nullptr);
        unsigned int strength = 256;
        OSSL_PARAM p[4] = {OSSL_PARAM_construct_uint(OSSL_RAND_PARAM_STRENGTH, &strength), OSSL_PARAM_construct_end()};
        EXPECT_EQ(EVP_RAND_CTX_set_params(parent_, p), 1);
        ctx_ = EVP_RAND_CTX_new(ctrDrbg, parent_);
        char cipher[] = "AES-128-CTR";
        int useDf = 1;
        unsigned int requests = 0;
        p[0] = OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_CIPHER, cipher, 0);
        p[1] = OSSL_PARAM_construct_int(OSSL_DRBG_PARAM_USE_DF, &useDf);
        p[2] = OSSL_PARAM_construct_uint(OSSL_DRBG_PARAM_RESEED_REQUESTS, &requests);
        p[3] = OSSL_PARAM_construct_end();
        EXPECT_EQ(EVP_RAND_CTX_set_params(ctx_, p), 1);
        EVP_RAND_free(testRand);
        EVP_RAND_free(ctrDrbg);
    }
    ~OpenSslCtrDrbg()
    {
        EVP_RAND_CTX_free(ctx_);
        EVP_RAND_CTX_free(parent_);
    }
    OpenSslCtrDrbg(const OpenSslCtrDrbg &) = delete;
    OpenSslCtrDrbg &operator=(const OpenSslCtrDrbg &) = delete;

    bool Instantiate(const Bytes &entropy, const Bytes &nonce, const Bytes &personalization)
    {
        SetEntropy(entropy, &nonce);
        if (EVP_RAND_instantiate(parent_, 256, 0, nullptr, 0, nullptr) != 1) return false;
        // An absent personalisation would make OpenSSL use its own default string: an empty
        // one is passed instead.
        static const unsigned char kEmpty = 0;
        const unsigned char *p = personalization.empty() ? &kEmpty : personalization.data();
        return EVP_RAND_instantiate(ctx_, 128, 0, p, personalization.size(), nullptr) == 1;
    }
    bool Reseed(const Bytes &entropy, const Bytes &additional)
    {
        SetEntropy(entropy, nullptr);
        return EVP_RAND_reseed(ctx_, 0, nullptr, 0, Data(additional), additional.size()) == 1;
    }
    Bytes Generate(size_t length, const Bytes &additional)
    {
        Bytes out(length);
        EXPECT_EQ(EVP_RAND_generate(ctx_, out.data(), length, 128, 0, Data(additional), additional.size()), 1);
        return out;
    }

private:
    static const unsigned char *Data(const Bytes &b) { return b.empty() ? nullptr : b.data(); }
    void SetEntropy(const Bytes &entropy, const Bytes *nonce)
    {
        OSSL_PARAM p[3] = {OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_ENTROPY,
                                                             const_cast<ZelUint8 *>(entropy.data()), entropy.size()),
                           OSSL_PARAM_construct_end(), OSSL_PARAM_construct_end()};
        if (nonce != nullptr)
            p[1] = OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_NONCE, const_cast<ZelUint8 *>(nonce->data()),
                                                     nonce->size());
        EXPECT_EQ(EVP_RAND_CTX_set_params(parent_, p), 1);
    }

    EVP_RAND_CTX *parent_ = nullptr;
    EVP_RAND_CTX *ctx_ = nullptr;
};

} // namespace zel::crypto::test

#endif
