// The SRTP plug-in's own cipher and authenticator against published vectors, inside libsrtp2's
// kernel, and the plug-in's sessions against libsrtp2's built-in types.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Samples/CryptoPluginSamples/SrtpPluginTestKit.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"

namespace {

using zeltest::Hex;
using zeltest::Unhex;

// ---- Cipher --------------------------------------------------------------------------------

struct Cipher {
    // Owned by this wrapper and released through its own type in the destructor. It stays null
    // when alloc refuses, so a test has to check it before calling SetIv or Encrypt.
    srtp_cipher_t *c = nullptr;
    explicit Cipher(const srtp_cipher_type_t &type, const std::string &key)
    {
        // The key string holds key and salt together, for example 16 + 14 = 30 bytes. EXPECT is
        // used because gtest's ASSERT macros return from the function, which a constructor does
        // not allow.
        EXPECT_EQ(type.alloc(&c, int(key.size()), 0), srtp_err_status_ok);
        if (c != nullptr) EXPECT_EQ(type.init(c->state, reinterpret_cast<const uint8_t *>(key.data())), srtp_err_status_ok);
    }
    ~Cipher()
    {
        if (c != nullptr) c->type->dealloc(c);
    }
    // Takes the IV by value because set_iv wants a pointer to writable bytes. The caller's string
    // stays as it was and can be used again.
    srtp_err_status_t SetIv(std::string iv) { return c->type->set_iv(c->state, reinterpret_cast<uint8_t *>(iv.data()), srtp_direction_encrypt); }
    srtp_err_status_t Encrypt(std::string *bytes)
    {
        unsigned int n = unsigned(bytes->size());
        const srtp_err_status_t st = c->type->encrypt(c->state, reinterpret_cast<uint8_t *>(bytes->data()), &n);
        // The length is passed by pointer and must come back unchanged, also when the call is
        // refused.
        EXPECT_EQ(n, bytes->size());
        return st;
    }
};

// Builds the IV for SRTP key derivation at index 0. The label sits six bytes above the end of the
// 14-byte salt, which is byte 7 of the block; label 2 gives seven zero bytes, 02, then eight zero
// bytes.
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
        // Combined by XOR with the salt at the end of the key. In the AES-192 row the salt f0..fd
        // fills the first 14 bytes and the IV supplies feff, which together form the counter block
        // f0f1..feff of the published vector.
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
        // Enciphering zeros yields the bare keystream, which is what those vectors list. The
        // expected text sets the length, so the 14-byte salt and the 20-byte auth key also test
        // runs that end inside a 16-byte block.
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
        // The refused length must leave the pointer null, and then there is nothing to inspect or
        // release.
        if (cipher == nullptr) continue;
        EXPECT_EQ(cipher->algorithm, c.algorithm);
        EXPECT_EQ(cipher->key_len, c.keyLength);
        // State and cipher are the same object, so callbacks that are given c->state receive the
        // cipher itself.
        EXPECT_EQ(cipher->state, static_cast<void *>(cipher));
        EXPECT_EQ(cipher->type->dealloc(cipher), srtp_err_status_ok);
    }
}

// One SetIv allows one encryption of data. Counter mode XORs the text with a keystream fixed by
// key and IV, so a second run on the same IV has to be asked for by setting it again.
TEST(SrtpAesIcm, EachEncryptionNeedsItsOwnIv)
{
    ASSERT_TRUE(zeltest::SrtpModule::Up());
    Cipher cipher(srtpTesmoAesIcm128, std::string(30, '\x11'));
    std::string empty;
    std::string data(40, 'a');
    EXPECT_EQ(cipher.Encrypt(&empty), srtp_err_status_ok);     // nothing to do needs no IV
    EXPECT_EQ(cipher.Encrypt(&data), srtp_err_status_bad_param); // no IV yet
    // A refusal leaves the buffer untouched, so the caller still holds the plain text.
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
    // SHA-1 yields 20 bytes, so a 21-byte tag cannot be filled.
    EXPECT_EQ(srtpTesmoHmacSha1.alloc(&auth, 20, 21), srtp_err_status_bad_param);
    ASSERT_EQ(srtpTesmoHmacSha1.alloc(&auth, 20, 20), srtp_err_status_ok);
    const std::string key(20, '\x0b');
    ASSERT_EQ(auth->type->init(auth->state, reinterpret_cast<const uint8_t *>(key.data()), 20), srtp_err_status_ok);
    const std::string data = "Hi There";
    const auto *bytes = reinterpret_cast<const uint8_t *>(data.data());
    // The authenticator was allocated for 20-byte tags, and compute may be asked for fewer: 10
    // bytes must equal the first 20 hex digits of the full digest.
    for (int tagLength : {20, 10}) {
        SCOPED_TRACE(tagLength);
        std::string tag(std::size_t(tagLength), '\0');
        // Begins a new message under the key given to init, which is called once for all the
        // rounds. Without it the second round would not start from an empty message.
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
    // The eight bytes of "Hi There" went in as 3 + 5. This call adds none and only finishes the
    // digest, so the result must equal that of the single call.
    ASSERT_EQ(auth->type->compute(auth->state, bytes, 0, 20, reinterpret_cast<uint8_t *>(tag.data())), srtp_err_status_ok);
    EXPECT_EQ(Hex(tag), digest);
    EXPECT_EQ(auth->type->dealloc(auth), srtp_err_status_ok);
}

// ---- The kernel takes them -----------------------------------------------------------------

TEST(SrtpKernel, ReplacementsPassTheirSelfTests)
{
    ASSERT_TRUE(zeltest::SrtpModule::Up());
    // libsrtp runs a type's self-tests before it accepts the replacement, so an ok status here
    // also means that the vectors carried by the type passed.
    EXPECT_EQ(srtp_replace_cipher_type(&srtpTesmoAesIcm128, SRTP_AES_ICM_128), srtp_err_status_ok);
    EXPECT_EQ(srtp_replace_cipher_type(&srtpTesmoAesIcm192, SRTP_AES_ICM_192), srtp_err_status_ok);
    EXPECT_EQ(srtp_replace_cipher_type(&srtpTesmoAesIcm256, SRTP_AES_ICM_256), srtp_err_status_ok);
    EXPECT_EQ(srtp_replace_auth_type(&srtpTesmoHmacSha1, SRTP_HMAC_SHA1), srtp_err_status_ok);
    EXPECT_STREQ(SrtpStatusText(9), "replay check failed (bad index)");
    EXPECT_STREQ(SrtpStatusText(27), "packet index advanced, reset needed");
    // 28 has no text of its own and gets the fallback.
    EXPECT_STREQ(SrtpStatusText(28), "unknown libsrtp error");
}

// ---- The plug-in's sessions ---------------------------------------------------------------

const std::string kKey16 = "0123456789abcdef";
const std::string kKey32 = "0123456789abcdef0123456789ABCDEF";
// 14 bytes. SrtpSuite takes key and salt apart, while BuiltinSrtpContext takes them joined, hence
// the kKey16 + kSalt in the tests.
const std::string kSalt = "saltsaltsalt14";

// Patches the sequence number into bytes 2 and 3 of a fixed 12-byte header with SSRC 0xabcd. With
// the default payload a packet is 32 bytes, a size the statistics test counts on.
std::string RtpPacket(ZelUint16 sequence, std::size_t payload = 20)
{
    std::string p = Unhex("80600000000000010000abcd");
    p[2] = char(sequence >> 8);
    p[3] = char(sequence & 0xff);
    for (std::size_t i = 0; i < payload; ++i) p += char('a' + i % 26);
    return p;
}

// A receiver report of 32 bytes: 4 of header, 4 of SSRC and one 24-byte report block. The length
// field 7 is the number of 32-bit words less one. The SSRC needs its explicit length 4 because it
// starts with zero bytes.
std::string RtcpPacket() { return Unhex("81c90007") + std::string("\x00\x00\xab\xcd", 4) + std::string(24, '\x5a'); }

// Gives each test a session and the means to replace it. The session comes from plug_, and
// session_ is a plain pointer to the current one for calls that need it directly.
class SrtpPlugInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zeltest::SrtpModule::Up());
        ASSERT_NE(plug_.get(), nullptr);
        session_ = plug_.get();
    }
    // A session refuses a change of crypto data, so tests that loop over suites need a new one for
    // each row. Reset may yield null, which the callers check, and pointers to the former session
    // must not be used afterwards.
    void Fresh() { session_ = plug_.Reset(); }
    bool Encrypt(const std::string &plain, std::string *out, bool rtcp = false) { return plug_.Encrypt(plain, out, rtcp); }
    bool Decrypt(const std::string &packet, std::string *out, bool rtcp = false) { return plug_.Decrypt(packet, out, rtcp); }

    zeltest::SrtpPlugInSession plug_;
    ZelCryptoSession *session_ = nullptr;
};

TEST_F(SrtpPlugInTest, ExchangesWithLibsrtpBuiltinTypesBothWays)
{
    const struct {
        ZelUint32 cryptBits, tagBits;
        const std::string &key;
    } suites[] = {{128, 80, kKey16}, {128, 32, kKey16}, {256, 80, kKey32}, {256, 32, kKey32}};
    for (const auto &suite : suites) {
        SCOPED_TRACE(std::to_string(suite.cryptBits) + "/" + std::to_string(suite.tagBits));
        Fresh();
        ASSERT_NE(session_, nullptr);
        zeltest::SrtpSuite ours(suite.cryptBits, suite.tagBits, suite.key, kSalt);
        ASSERT_TRUE(ours.SetLocal(session_));
        ASSERT_TRUE(ours.SetRemote(session_));
        // The last argument gives the direction: false for the context that unprotects what we
        // send, true for the one that protects what we are to read.
        zeltest::BuiltinSrtpContext judgeIn(suite.cryptBits, suite.tagBits, suite.key + kSalt, false);
        zeltest::BuiltinSrtpContext judgeOut(suite.cryptBits, suite.tagBits, suite.key + kSalt, true);
        ASSERT_TRUE(judgeIn.ok());
        ASSERT_TRUE(judgeOut.ok());
        for (bool rtcp : {false, true}) {
            SCOPED_TRACE(rtcp ? "RTCP" : "RTP");
            for (ZelUint16 seq = 1; seq <= 3; ++seq) {
                // RTP payloads of 18 to 20 bytes end inside a cipher block, so the partial last
                // block is tested as well.
                const std::string plain = rtcp ? RtcpPacket() : RtpPacket(seq, 17 + seq);
                std::string wire;
                ASSERT_TRUE(Encrypt(plain, &wire, rtcp));
                EXPECT_NE(wire.substr(12), plain.substr(12)); // the payload is enciphered
                // The tag, and for RTCP also the 4-byte index word. With an 80-bit tag that is 10
                // and 14 bytes, with a 32-bit tag 4 and 8: the short tag holds for RTCP too.
                const std::size_t trailer = (suite.tagBits / 8) + (rtcp ? 4 : 0);
                EXPECT_EQ(wire.size(), plain.size() + trailer);
                ASSERT_TRUE(judgeIn.Unprotect(&wire, rtcp));
                EXPECT_EQ(wire, plain);
                std::string theirs = plain;
                ASSERT_TRUE(judgeOut.Protect(&theirs, rtcp));
                std::string back;
                ASSERT_TRUE(Decrypt(theirs, &back, rtcp));
                EXPECT_EQ(back, plain);
            }
        }
    }
}

TEST_F(SrtpPlugInTest, ReplayAndShortPacketsAreRefusedWithTheirTexts)
{
    zeltest::SrtpSuite suite(128, 80, kKey16, kSalt);
    ASSERT_TRUE(suite.SetRemote(session_));
    zeltest::BuiltinSrtpContext peer(128, 80, kKey16 + kSalt, true);
    ASSERT_TRUE(peer.ok());
    std::string wire = RtpPacket(7);
    ASSERT_TRUE(peer.Protect(&wire, false));
    ZelLogCapture log("all");
    std::string plain;
    ASSERT_TRUE(Decrypt(wire, &plain));
    // The same bytes carry a valid tag, but sequence number 7 has already been taken.
    EXPECT_FALSE(Decrypt(wire, &plain));
    ASSERT_EQ(log.Count("Normal error decrypting srtp packet: replay check failed (bad index) (err #9)"), 1u);
    // A replayed packet is logged as a normal error at debug level, unlike the failures below,
    // whose texts start with plain "Error".
    for (const auto &r : log.records)
        if (r.message.find("Normal error") != std::string::npos) EXPECT_EQ(r.level, ZelUint(ZEL_LOGLEVEL_DEBUG));

    // The minimum of 22 is the 12-byte RTP header plus the 10-byte tag. A first byte of 0x80 reads
    // as RTP version 2 without extension or contributing sources, so the header is no longer than
    // that.
    EXPECT_FALSE(Decrypt(std::string(21, '\x80'), &plain));
    EXPECT_EQ(log.Count("Error decrypting srtp packet: too short (21 bytes, min is 22)"), 1u);
    // 22 bytes pass the length check and reach libsrtp, which finds no valid tag.
    EXPECT_FALSE(Decrypt(std::string(22, '\x80'), &plain));
    EXPECT_EQ(log.Count("too short (22 bytes"), 0u);
    EXPECT_EQ(log.Count("Error decrypting srtp packet: authentication failure (err #7)"), 1u);
    // One byte under the RTCP minimum, which the plug-in keeps apart from the one for RTP.
    EXPECT_FALSE(Decrypt(std::string(17, '\x80'), &plain, true));
    EXPECT_EQ(log.Count("Error decrypting srtcp packet: too short (17 bytes, min is 18)"), 1u);
}

TEST_F(SrtpPlugInTest, SameCryptoDataAgainIsAcceptedAChangeIsRefused)
{
    zeltest::SrtpSuite first(128, 80, kKey16, kSalt);
    // A separate object with equal contents: the session has to compare what the crypto data says,
    // not which object it is.
    zeltest::SrtpSuite again(128, 80, kKey16, kSalt);
    zeltest::SrtpSuite otherKey(128, 80, "fedcba9876543210", kSalt);
    zeltest::SrtpSuite otherTag(128, 32, kKey16, kSalt);
    ZelLogCapture log("all");
    ASSERT_TRUE(first.SetLocal(session_));
    EXPECT_TRUE(again.SetLocal(session_));
    EXPECT_FALSE(otherKey.SetLocal(session_));
    EXPECT_FALSE(otherTag.SetLocal(session_));
    // Both the other key and the other tag length count as a change, hence two lines.
    EXPECT_EQ(log.Count("SRTP local crypto data changed mid-session; not supported"), 2u);
    ASSERT_TRUE(first.SetRemote(session_));
    // Each direction keeps its own crypto data. The remote one accepts its first setting although
    // the local one is already fixed, and then refuses a change with its own text.
    EXPECT_FALSE(otherKey.SetRemote(session_));
    EXPECT_EQ(log.Count("SRTP remote crypto data changed mid-session; not supported"), 1u);
    // The first key stays in use.
    zeltest::BuiltinSrtpContext judge(128, 80, kKey16 + kSalt, false);
    std::string wire;
    ASSERT_TRUE(Encrypt(RtpPacket(1), &wire));
    ASSERT_TRUE(judge.Unprotect(&wire, false));
    EXPECT_EQ(wire, RtpPacket(1));
}

TEST_F(SrtpPlugInTest, RecordsWithoutAPolicyRowSetNothing)
{
    const struct {
        const char *what;
        // A width of 0 leaves that protection out, and the warning then shows NULL in its place.
        // Otherwise the auth part ends in key bits and tag bits, as in 160/80.
        ZelUint32 cryptBits, tagBits;
        ZelUint32 authKeyBits;
        const char *warning; // NULL: a policy is found
    } cases[] = {
        {"AES-192", 192, 80, 160, "No crypto policy found for crypto data: crypt=AES/CM/192, auth=SHA-1/HMAC/160/80"},
        {"auth only, 32-bit tag", 0, 32, 160, "No crypto policy found for crypto data: crypt=NULL, auth=SHA-1/HMAC/160/32"},
        {"auth key not 160", 128, 80, 128, "No crypto policy found for crypto data: crypt=AES/CM/128, auth=SHA-1/HMAC/128/80"},
        {"neither", 0, 0, 160, "No crypto policy found for crypto data: crypt=NULL, auth=NULL"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        ASSERT_NE(session_, nullptr);
        // The hint and the four names are written out only to reach the last parameter, the
        // authentication key size.
        zeltest::SrtpSuite suite(c.cryptBits, c.tagBits, kKey16, kSalt, 0, "AES", "CM", "SHA-1", "HMAC", c.authKeyBits);
        ZelLogCapture log("all");
        EXPECT_EQ(suite.SetLocal(session_), c.warning == nullptr);
        if (c.warning == nullptr) continue;
        EXPECT_EQ(log.Count(c.warning), 1u); // the RTP records fail first; the RTCP ones are not tried
        std::string wire;
        EXPECT_FALSE(Encrypt(RtpPacket(1), &wire)); // nothing was set: libsrtp has no stream
    }
}

// The null-cipher and null-authentication rows are there for a setting that asks for them: by
// default crypto data that leaves either out is refused and sets nothing; allowed, unencrypted
// media flows (authenticated, and readable as it was sent); RTCP without authentication stays
// refused whatever is allowed.
TEST_F(SrtpPlugInTest, UnprotectedPoliciesOnlyWhereTheSettingAllowsThem)
{
    constexpr const char *kRefused = "Crypto data refused: it leaves media without encryption or authentication";
    // One set of crypto data covers RTP and RTCP, so the RTP flag alone is not enough, as the
    // third row shows.
    const ZelUint32 unencrypted = ZEL_SRTP_ALLOW_UNENCRYPTED_SRTP | ZEL_SRTP_ALLOW_UNENCRYPTED_SRTCP;
    // Holds no permission for unauthenticated RTCP, so "crypt only" fails even with all these
    // flags set.
    const ZelUint32 everything = unencrypted | ZEL_SRTP_ALLOW_UNAUTHENTICATED_SRTP;
    const struct {
        const char *what;
        ZelUint32 cryptBits, tagBits, allowed;
        // Whether SetLocal must succeed. The same value decides whether the refusal is logged and
        // whether a packet can be encrypted afterwards.
        bool set;
    } cases[] = {
        {"auth only, default", 0, 80, 0, false},
        {"crypt only, default", 128, 0, 0, false},
        {"auth only, unencrypted allowed for RTP only", 0, 80, ZEL_SRTP_ALLOW_UNENCRYPTED_SRTP, false},
        {"auth only, unencrypted allowed", 0, 80, unencrypted, true},
        {"crypt only, everything allowed", 128, 0, everything, false},
        {"both, default", 128, 80, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Comes before Fresh, so that the row's session is created under the row's setting.
        plug_.Allow(c.allowed);
        Fresh();
        ASSERT_NE(session_, nullptr);
        zeltest::SrtpSuite suite(c.cryptBits, c.tagBits, kKey16, kSalt);
        ZelLogCapture log("all");
        EXPECT_EQ(suite.SetLocal(session_), c.set);
        EXPECT_EQ(log.Count(kRefused), c.set ? 0u : 1u);
        std::string wire;
        EXPECT_EQ(Encrypt(RtpPacket(1), &wire), c.set);
        if (c.set && c.cryptBits == 0) {
            // The last 10 bytes are the 80-bit tag; the 32 before them must be the packet
            // unchanged.
            EXPECT_EQ(wire.substr(0, wire.size() - 10), RtpPacket(1)); // sent as it was, with a tag behind
        }
    }
    plug_.Allow(0);
}

TEST_F(SrtpPlugInTest, NamesMatchWithoutRegardToCase)
{
    zeltest::SrtpSuite lower(128, 80, kKey16, kSalt, 0, "aes", "cm", "sha-1", "hmac");
    ASSERT_TRUE(lower.SetLocal(session_));
    zeltest::BuiltinSrtpContext judge(128, 80, kKey16 + kSalt, false);
    std::string wire;
    ASSERT_TRUE(Encrypt(RtpPacket(1), &wire));
    // Unprotecting with the built-in types shows that the lower-case names led to the right
    // policy, not merely that they were accepted.
    EXPECT_TRUE(judge.Unprotect(&wire, false));
}

TEST_F(SrtpPlugInTest, RemovingAnUnknownSourceLogsInfo)
{
    ZelLogCapture log("all");
    // No crypto data has been set, so libsrtp knows no stream for any source. The log prints
    // 0xabcd in decimal, as 43981.
    EXPECT_FALSE(session_->ops->RemoveRemoteSource(session_, 0xabcd));
    ASSERT_EQ(log.Count("Error removing local source 43981: no appropriate context found (err #13)"), 1u);
    for (const auto &r : log.records)
        if (r.message.find("removing") != std::string::npos) EXPECT_EQ(r.level, ZelUint(ZEL_LOGLEVEL_INFO));
    EXPECT_TRUE(session_->ops->AddLocalSource(session_, 5));
}

// Repeats a whole life of the plug-in under an allocator that can refuse. Any step may fail in a
// round, so the body has to get from each failure to the matching teardown.
TEST(SrtpPlugInRefusal, ConstructionAndCryptoDataLeaveNothingBehind)
{
    ASSERT_TRUE(zeltest::SrtpModule::Up());
    // Made outside the rounds and without the ledger, so its own memory plays no part in the
    // refusals.
    zeltest::SrtpSuite suite(128, 80, kKey16, kSalt);
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        SrtpPlugIn plugIn;
        ZelCryptoPlugIn *base = SrtpPlugInGetBase(SrtpPlugInConstruct(&plugIn, ledger.get()));
        ZelCryptoSession *session = base->ops->CreateSession(base);
        if (session != nullptr) {
            const bool local = suite.SetLocal(session);
            const bool remote = suite.SetRemote(session);
            // Success is required only of a round in which no allocation was refused. In the
            // others either call may fail.
            if (ledger.refusals() == 0) {
                EXPECT_TRUE(local);
                EXPECT_TRUE(remote);
            }
            base->ops->DestroySession(base, session);
        }
        // Runs even when no session could be created, and after the session has been destroyed.
        SrtpPlugInDestruct(&plugIn);
    });
    EXPECT_GE(rounds, 3u); // the session, then each direction's key
}

TEST_F(SrtpPlugInTest, StatisticsLineAtMostOnceASecondWithTotalsAndDifferences)
{
    zeltest::SrtpSuite suite(128, 80, kKey16, kSalt);
    ASSERT_TRUE(suite.SetLocal(session_));
    zeltest::VirtualClock clock;
    std::string wire;
    // Two packets two seconds apart: the second one reports whatever came before.
    for (ZelUint16 seq = 1; seq <= 2; ++seq) {
        // Nanoseconds, so two seconds pass before each packet. The second packet closes a
        // reporting period, and the counts checked below start after it.
        clock.Advance(2000000000);
        ASSERT_TRUE(Encrypt(RtpPacket(seq), &wire));
    }
    // Starts after the two first packets, so that their lines are not counted.
    ZelLogCapture log("all");
    ASSERT_TRUE(Encrypt(RtpPacket(3), &wire));
    clock.Advance(999999999);
    ASSERT_TRUE(Encrypt(RtpPacket(4), &wire));
    EXPECT_EQ(log.Count("SRTP: "), 0u); // not yet a second
    clock.Advance(2);
    // Now 999999999 + 2 = 1000000001 ns have passed since the last line, and this packet brings
    // the next one. It counts itself: packets 3, 4 and 5 at 32 plain bytes each make the 96 bytes,
    // without the tags. The text matched begins behind the totals and so fixes only the
    // differences.
    ASSERT_TRUE(Encrypt(RtpPacket(5), &wire));
    ASSERT_EQ(log.Count("SRTP: "), 1u);
    EXPECT_EQ(log.Count("encoded total; 0 RTP packets / 0 RTCP packets (0 RTP bytes / 0 RTCP bytes) decoded, 3 RTP packets / 0 RTCP "
                        "packets (96 RTP bytes / 0 RTCP bytes) encoded in previous 1.000000001 sec."),
              1u);
    for (const auto &r : log.records)
        if (r.message.find("SRTP: ") == 0) EXPECT_EQ(r.level, ZelUint(ZEL_LOGLEVEL_INFO));
}

TEST_F(SrtpPlugInTest, ReplayWindowFollowsTheHint)
{
    const struct {
        ZelUint32 hint;
        bool oldPacketTaken; // 500 behind the newest
    } cases[] = {{0, true}, {128, false}, {1024, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hint);
        Fresh();
        ASSERT_NE(session_, nullptr);
        zeltest::SrtpSuite suite(128, 80, kKey16, kSalt, c.hint);
        ASSERT_TRUE(suite.SetRemote(session_));
        zeltest::BuiltinSrtpContext peer(128, 80, kKey16 + kSalt, true);
        std::string old = RtpPacket(100);
        std::string newest = RtpPacket(600);
        ASSERT_TRUE(peer.Protect(&old, false));
        ASSERT_TRUE(peer.Protect(&newest, false));
        std::string plain;
        // The newer packet goes first and moves the window's head to 600, which leaves packet 100
        // lying 500 behind.
        ASSERT_TRUE(Decrypt(newest, &plain));
        ZelLogCapture log("all");
        EXPECT_EQ(Decrypt(old, &plain), c.oldPacketTaken);
        // Falling out of the window has its own status, 10, distinct from the 9 of a packet
        // already seen, and is logged as a plain error.
        if (!c.oldPacketTaken) EXPECT_EQ(log.Count("Error decrypting srtp packet: replay check failed (index too old) (err #10)"), 1u);
    }
}

// A session may keep crypto data as its own only once libsrtp has accepted it. Had the refused
// data been kept, the good data would be turned away as a change.
TEST_F(SrtpPlugInTest, ADirectionLibsrtpRefusedCanBeConfiguredAfterwards)
{
    zeltest::SrtpSuite refused(128, 80, kKey16, kSalt, 10); // a replay window below libsrtp's 64
    zeltest::SrtpSuite good(128, 80, kKey16, kSalt);
    ZelLogCapture log("all");
    EXPECT_FALSE(refused.SetLocal(session_));
    EXPECT_EQ(log.Count("Error setting srtp local crypto data: unsupported parameter (err #2)"), 1u);
    // Nothing was configured, so this is a first configuration, not a change.
    EXPECT_TRUE(good.SetLocal(session_));
    EXPECT_EQ(log.Count("changed mid-session"), 0u);
    zeltest::BuiltinSrtpContext judge(128, 80, kKey16 + kSalt, false);
    std::string wire;
    ASSERT_TRUE(Encrypt(RtpPacket(1), &wire));
    // The judge can read the packet, so the second attempt really did set the key.
    EXPECT_TRUE(judge.Unprotect(&wire, false));
}

} // namespace
