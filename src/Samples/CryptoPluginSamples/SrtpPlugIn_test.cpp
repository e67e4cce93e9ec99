// The SRTP plug-in's own cipher and authenticator against published vectors, inside libsrtp2's
// kernel, and the plug-in's sessions against libsrtp2's built-in types.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Samples/CryptoPluginSamples/SrtpPluginTestKit.h"

namespace {

using zeltest::Hex;

// ---- Cipher --------------------------------------------------------------------------------

struct Cipher {
    srtp_cipher_t *c = nullptr;
    explicit Cipher(const srtp_cipher_type_t &type, const std::string &key)
    {
        EXPECT_EQ(type.alloc(&c, int(key.size()), 0), srtp_err_status_ok);
        if (c != nullptr) EXPECT_EQ(type.init(c->state, reinterpret_cast<const uint8_t *>(key.data())), srtp_err_status_ok);
    }
    ~Cipher()
    {
        if (c != nullptr) c->type->dealloc(c);
    }
    srtp_err_status_t SetIv(std::string iv) { return c->type->set_iv(c->state, reinterpret_cast<uint8_t *>(iv.data()), srtp_direction_encrypt); }
    srtp_err_status_t Encrypt(std::string *bytes)
    {
        unsigned int n = unsigned(bytes->size());
        const srtp_err_status_t st = c->type->encrypt(c->state, reinterpret_cast<uint8_t *>(bytes->data()), &n);
        EXPECT_EQ(n, bytes->size());
        return st;
    }
};

std::string Label(int label)
{
    std::string iv(16, '\0');
    iv[7] = char(label);
    return iv;
}

TEST(SrtpAesIcm, PublishedKeystreamsAndKeyDerivation)
{
    ASSERT_TRUE(zeltest::SrtpModule::Up());
    struct Case {
        const char *what;
        const srtp_cipher_type_t *type;
        const char *key;
        std::string iv;
        const char *plain; // empty: zeros as long as the expected text
        const char *expected;
    } cases[] = {
        {"RFC 3711 B.2", &srtpTesmoAesIcm128, "2b7e151628aed2a6abf7158809cf4f3cf0f1f2f3f4f5f6f7f8f9fafbfcfd", std::string(16, '\0'), "",
         "e03ead0935c95e80e166b16dd92b4eb4d23513162b02d0f72a43a2fe4a5f97ab41e95b3bb0a2e8dd477901e4fca894c0"},
        {"RFC 3711 B.3 cipher key", &srtpTesmoAesIcm128, "e1f97a0d3e018be0d64fa32c06de41390ec675ad498afeebb6960b3aabe6", Label(0), "",
         "c61e7a93744f39ee10734afe3ff7a087"},
        {"RFC 3711 B.3 cipher salt", &srtpTesmoAesIcm128, "e1f97a0d3e018be0d64fa32c06de41390ec675ad498afeebb6960b3aabe6", Label(2), "",
         "30cbbc08863d8c85d49db34a9ae1"},
        {"RFC 3711 B.3 auth key", &srtpTesmoAesIcm128, "e1f97a0d3e018be0d64fa32c06de41390ec675ad498afeebb6960b3aabe6", Label(1), "",
         "cebe321f6ff7716b6fd4ab49af256a156d38baa4"},
        {"RFC 6188 7.1", &srtpTesmoAesIcm256,
         "57f82fe3613fd170a85ec93c40b1f0922ec4cb0dc025b58272147cc438944a98f0f1f2f3f4f5f6f7f8f9fafbfcfd", std::string(16, '\0'), "",
         "92bdd28a93c3f52511c677d08b5515a49da71b2378a854f67050756ded165bac"},
        {"SP 800-38A CTR-AES192", &srtpTesmoAesIcm192, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7bf0f1f2f3f4f5f6f7f8f9fafbfcfd",
         zeltest::Unhex("0000000000000000000000000000feff"), "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
         "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Cipher cipher(*c.type, zeltest::Unhex(c.key));
        ASSERT_NE(cipher.c, nullptr);
        const std::string expected = zeltest::Unhex(c.expected);
        std::string text = *c.plain != '\0' ? zeltest::Unhex(c.plain) : std::string(expected.size(), '\0');
        ASSERT_EQ(cipher.SetIv(c.iv), srtp_err_status_ok);
        ASSERT_EQ(cipher.Encrypt(&text), srtp_err_status_ok);
        EXPECT_EQ(Hex(text), Hex(expected));
    }
}

TEST(SrtpAesIcm, KeyLengthsChooseTheAlgorithm)
{
    ASSERT_TRUE(zeltest::SrtpModule::Up());
    const struct {
        int keyLength;
        srtp_err_status_t status;
        int algorithm;
    } cases[] = {{30, srtp_err_status_ok, 1}, {38, srtp_err_status_ok, 4}, {46, srtp_err_status_ok, 5}, {32, srtp_err_status_bad_param, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keyLength);
        srtp_cipher_t *cipher = nullptr;
        ASSERT_EQ(srtpTesmoAesIcm128.alloc(&cipher, c.keyLength, 0), c.status);
        if (cipher == nullptr) continue;
        EXPECT_EQ(cipher->algorithm, c.algorithm);
        EXPECT_EQ(cipher->key_len, c.keyLength);
        EXPECT_EQ(cipher->state, static_cast<void *>(cipher));
        EXPECT_EQ(cipher->type->dealloc(cipher), srtp_err_status_ok);
    }
}

TEST(SrtpAesIcm, EachEncryptionNeedsItsOwnIv)
{
    ASSERT_TRUE(zeltest::SrtpModule::Up());
    Cipher cipher(srtpTesmoAesIcm128, std::string(30, '\x11'));
    std::string empty;
    std::string data(40, 'a');
    EXPECT_EQ(cipher.Encrypt(&empty), srtp_err_status_ok);     // nothing to do needs no IV
    EXPECT_EQ(cipher.Encrypt(&data), srtp_err_status_bad_param); // no IV yet
    EXPECT_EQ(data, std::string(40, 'a'));
    const std::string iv = zeltest::Unhex("000102030405060708090a0b0c0d0e0f");
    ASSERT_EQ(cipher.SetIv(iv), srtp_err_status_ok);
    ASSERT_EQ(cipher.Encrypt(&data), srtp_err_status_ok);
    const std::string once = data;
    EXPECT_EQ(cipher.Encrypt(&data), srtp_err_status_bad_param); // a second run on one IV would reuse the keystream
    EXPECT_EQ(data, once);
    ASSERT_EQ(cipher.SetIv(iv), srtp_err_status_ok); // the same IV again: the same keystream restores the text
    ASSERT_EQ(cipher.Encrypt(&data), srtp_err_status_ok);
    EXPECT_EQ(data, std::string(40, 'a'));
}

// ---- Authenticator -------------------------------------------------------------------------

TEST(SrtpHmacSha1, Rfc2202CaseOneAndLengths)
{
    ASSERT_TRUE(zeltest::SrtpModule::Up());
    const std::string digest = "b617318655057264e28bc0b6fb378c8ef146be00";
    srtp_auth_t *auth = nullptr;
    EXPECT_EQ(srtpTesmoHmacSha1.alloc(&auth, 20, 21), srtp_err_status_bad_param);
    ASSERT_EQ(srtpTesmoHmacSha1.alloc(&auth, 20, 20), srtp_err_status_ok);
    const std::string key(20, '\x0b');
    ASSERT_EQ(auth->type->init(auth->state, reinterpret_cast<const uint8_t *>(key.data()), 20), srtp_err_status_ok);
    const std::string data = "Hi There";
    const auto *bytes = reinterpret_cast<const uint8_t *>(data.data());
    for (int tagLength : {20, 10}) {
        SCOPED_TRACE(tagLength);
        std::string tag(std::size_t(tagLength), '\0');
        ASSERT_EQ(auth->type->start(auth->state), srtp_err_status_ok);
        ASSERT_EQ(auth->type->compute(auth->state, bytes, int(data.size()), tagLength, reinterpret_cast<uint8_t *>(tag.data())),
                  srtp_err_status_ok);
        EXPECT_EQ(Hex(tag), digest.substr(0, std::size_t(tagLength) * 2));
    }
    // In pieces, finished by a compute over nothing.
    std::string tag(20, '\0');
    ASSERT_EQ(auth->type->start(auth->state), srtp_err_status_ok);
    ASSERT_EQ(auth->type->update(auth->state, bytes, 3), srtp_err_status_ok);
    ASSERT_EQ(auth->type->update(auth->state, bytes + 3, 5), srtp_err_status_ok);
    ASSERT_EQ(auth->type->compute(auth->state, bytes, 0, 20, reinterpret_cast<uint8_t *>(tag.data())), srtp_err_status_ok);
    EXPECT_EQ(Hex(tag), digest);
    EXPECT_EQ(auth->type->dealloc(auth), srtp_err_status_ok);
}

// ---- The kernel takes them -----------------------------------------------------------------

TEST(SrtpKernel, ReplacementsPassTheirSelfTests)
{
    ASSERT_TRUE(zeltest::SrtpModule::Up());
    EXPECT_EQ(srtp_replace_cipher_type(&srtpTesmoAesIcm128, SRTP_AES_ICM_128), srtp_err_status_ok);
    EXPECT_EQ(srtp_replace_cipher_type(&srtpTesmoAesIcm192, SRTP_AES_ICM_192), srtp_err_status_ok);
    EXPECT_EQ(srtp_replace_cipher_type(&srtpTesmoAesIcm256, SRTP_AES_ICM_256), srtp_err_status_ok);
    EXPECT_EQ(srtp_replace_auth_type(&srtpTesmoHmacSha1, SRTP_HMAC_SHA1), srtp_err_status_ok);
    EXPECT_STREQ(SrtpStatusText(9), "replay check failed (bad index)");
    EXPECT_STREQ(SrtpStatusText(27), "packet index advanced, reset needed");
    EXPECT_STREQ(SrtpStatusText(28), "unknown libsrtp error");
}

} // namespace
