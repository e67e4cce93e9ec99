// SDES crypto lines of the Jingle translation: the suite table both ways, a master key written
// as its crypto element and read back, the session parameters that are taken or ignored, and the
// lines that are refused whole (unknown suite, wrong key length, protection switched off).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ProtocolStack/ZelProtocolStackParams.h"
#include "Utils/ZelBase64.h"
#include "Xml/ZelXsdParser.h"
#include "Xmpp/Jingle/ZelJingleTranslation.h"
#include "common/ZelFakeTransport.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelJingleNamespaces.h"
#include "common/ZelXsdTestDoc.h"

namespace {

using zeltest::XsdWritten;

using zeltest::kRtpDescNs;

// Takes pointer and length rather than a C string, so key bytes of value zero would not cut the
// text short in a comparison.
std::string Str(const ZelString &s) { return std::string(ZelStringCStr(&s), ZelStringLength(&s)); }

// Consecutive byte values make a misplaced cut or a swapped key and salt visible in a comparison.
// Bytes(0xa0, 14) runs from 0xa0 to 0xad; Bytes(1, 30) stands for a 16-byte key 1..16 followed by
// its 14-byte salt 17..30, so one call can build both parts of an inline key.
std::string Bytes(unsigned char first, std::size_t count)
{
    std::string s;
    for (std::size_t i = 0; i < count; ++i) s.push_back(static_cast<char>(first + i));
    return s;
}

std::string Base64(const std::string &bytes)
{
    // The buffer is sized by the macro first and then cut to the length the encoder returns, so
    // that nothing beyond the encoded characters ends up in the expected strings.
    std::string out(ZEL_BASE64_ENCODED_SIZE(bytes.size()), '\0');
    out.resize(ZelBase64Encode(bytes.data(), bytes.size(), out.data(), false));
    return out;
}

// Reaches the raw attribute record through the generated accessors, because the tests look at the
// presence bits as well as at the values. The pointer refers into the element and must not be used
// after the element is destructed.
const ZelJingleRtpCryptoElementTypeAttrsImpl *Attrs(const ZelJingleRtpCryptoElementType *c)
{
    return ZelJingleRtpCryptoElementTypeAttrsGetImpl_(&ZelJingleRtpCryptoElementTypeGetImpl_(c)->attrs);
}

// Base of all tests here: the XML library and the protocol stack are up before each body runs and
// go down after it. What a test builds on the ledger it must destruct itself before its body ends.
class JingleTranslation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion here keeps the test body from running, but the framework still calls
        // TearDown.
        ASSERT_TRUE(ZelXmlInitialize());
        ASSERT_TRUE(ZelProtocolStackInitialize());
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the stack goes down before the XML library it was started after.
        ZelProtocolStackUninitialize();
        ZelXmlUninitialize();
    }
    // An RTP component carrying the parameters of the named suite.
    void SuiteComponent(ZelComponent *c, const char *suiteName, ZelAllocator *a)
    {
        // The name is turned into a table row and the row into component settings, so a test that
        // later searches by parameters goes through the table in both directions. The function
        // returns void because fatal assertions need that. On success c is constructed and the
        // caller must destruct it.
        const ZelCryptoSuite *s = ZelCryptoSuiteFind(suiteName);
        ASSERT_NE(s, nullptr);
        ASSERT_NE(ZelComponentConstruct(c, ZEL_COMPONENT_RTP, nullptr, a), nullptr);
        ASSERT_TRUE(ZelComponentSetEncryption(c, s->cipher, s->mode, s->keyBits));
        // 160 is the length of the authentication key in bits. It has no column in the suite table
        // and takes no part in the search by parameters; the row supplies the tag length, which
        // does.
        ASSERT_TRUE(ZelComponentSetAuthentication(c, s->hash, s->mac, 160, s->tagBits));
    }
    // Handed over wherever a ZelAllocator pointer is asked for. It belongs to the base class, so
    // it outlives the members of derived fixtures that are built on it.
    ZelLedgerAllocator ledger;
};

TEST_F(JingleTranslation, EverySuiteIsFoundByNameAndByItsComponentParameters)
{
    // Three key sizes, each with an 80-bit and a 32-bit tag.
    const char *names[] = {"AES_CM_128_HMAC_SHA1_80", "AES_CM_128_HMAC_SHA1_32", "AES_192_CM_HMAC_SHA1_80",
                           "AES_192_CM_HMAC_SHA1_32", "AES_256_CM_HMAC_SHA1_80", "AES_256_CM_HMAC_SHA1_32"};
    for (const char *name : names) {
        ZelComponent c;
        SuiteComponent(&c, name, ledger);
        // The search returns the first row that fits, so getting the same name back also shows
        // that no earlier row has the same parameters.
        EXPECT_STREQ(ZelCryptoSuiteFindByParameters(&c), name);
        // 112 bits are the 14 salt bytes that the key tests below use with each suite.
        EXPECT_EQ(ZelCryptoSuiteFind(name)->saltBits, 112u);
        ZelComponentDestruct(&c);
    }
    // The match is exact: the lower-case spelling of a known suite finds nothing, just like an
    // unknown name or NULL.
    EXPECT_EQ(ZelCryptoSuiteFind("aes_cm_128_hmac_sha1_80"), nullptr);
    EXPECT_EQ(ZelCryptoSuiteFind("F8_128_HMAC_SHA1_80"), nullptr);
    EXPECT_EQ(ZelCryptoSuiteFind(nullptr), nullptr);

    // A component without authentication, or with another tag length, matches no row.
    ZelComponent c;
    ASSERT_NE(ZelComponentConstruct(&c, ZEL_COMPONENT_RTP, nullptr, ledger), nullptr);
    // Neither encryption nor authentication is set yet. Their missing texts compare as empty,
    // which equals no row, and the search must not follow the null pointers.
    EXPECT_EQ(ZelCryptoSuiteFindByParameters(&c), nullptr);
    ASSERT_TRUE(ZelComponentSetEncryption(&c, "AES", "CM", 128));
    EXPECT_EQ(ZelCryptoSuiteFindByParameters(&c), nullptr);
    // A tag of 64 bits lies between the two lengths the table knows, 32 and 80. Everything else
    // fits AES_CM_128, so the tag alone decides.
    ASSERT_TRUE(ZelComponentSetAuthentication(&c, "SHA-1", "HMAC", 160, 64));
    EXPECT_EQ(ZelCryptoSuiteFindByParameters(&c), nullptr);
    ZelComponentDestruct(&c);
}

// A 32-byte key with its 14-byte salt and lifetime 2^31, written as the crypto element; no
// session parameters when KDR and WSH are not given; the tag is the one handed in.
TEST_F(JingleTranslation, MasterKeyIsWrittenAsItsCryptoElementWithoutZeroSessionParameters)
{
    // The ranges 1..32 and 0xa0..0xad do not overlap, so a salt written before the key would
    // change the text. Together they are 46 bytes, the length a 256-bit suite requires.
    const std::string key = Bytes(1, 32), salt = Bytes(0xa0, 14);
    ZelComponent rtp;
    SuiteComponent(&rtp, "AES_256_CM_HMAC_SHA1_80", ledger);
    ZelMasterKey mk;
    // The salt comes before the key in this argument list, although the inline text carries the
    // key first.
    ASSERT_NE(ZelMasterKeyConstruct(&mk, salt.data(), 14, key.data(), 32, ledger), nullptr);
    // The highest power of two that the 32-bit lifetime can hold. The shift must be unsigned,
    // since bit 31 does not fit a signed int.
    mk.lifetime = 1u << 31;
    ZelJingleRtpCryptoElementType crypto;
    ASSERT_TRUE(ZelJingleRtpCryptoElementTypeConstructFromGeneric(&mk, &rtp, 1, &crypto, ledger));
    // Comparing the whole element, not single attributes, is what shows that no session-params
    // attribute with zero values slips in.
    EXPECT_EQ(XsdWritten(ledger, ZelJingleRtpCryptoElementTypeEncode, &crypto, "crypto", "", kRtpDescNs),
              "<crypto crypto-suite=\"AES_256_CM_HMAC_SHA1_80\" key-params=\"inline:" + Base64(key + salt) +
                  "|2^31\" tag=\"1\"></crypto>");
    ZelJingleRtpCryptoElementTypeDestruct(&crypto);

    // Set values are written; the lifetime's exponent is its highest set bit; a key without a
    // lifetime is written without one (not "|2^0", one packet); an MKI follows.
    struct Case {
        // Worked rows: 3000000 lies between 2^21 = 2097152 and 2^22 = 4194304, so it is written
        // rounded down as "|2^21". A lifetime of 1 is 2^0 and is written, while 0 means that none
        // was given and leaves the part out.
        ZelUint32 kdr, wsh, lifetime;
        // When true, the loop sets the MKI text "7" with length 4, which must come out as "|7:4"
        // behind any lifetime.
        bool mki;
        const char *session;  // nullptr: no session-params
        const char *tail;
    } cases[] = {
        {0, 0, 3000000, false, nullptr, "|2^21"},
        {0, 0, 0, false, nullptr, ""},
        {0, 0, 0, true, nullptr, "|7:4"},
        {24, 0, 1u << 20, false, "KDR=24", "|2^20"},
        {0, 64, 1, false, "WSH=64", "|2^0"},
        {3, 128, 1u << 10, true, "KDR=3 WSH=128", "|2^10|7:4"},
    };
    for (const Case &c : cases) {
        // The same key object serves every row, so each field a row depends on is set again, zeros
        // included; otherwise the KDR or MKI of one row would leak into the next.
        mk.keyDerivationRate = c.kdr;
        mk.replayWindowSize = c.wsh;
        mk.lifetime = c.lifetime;
        mk.hasMki = c.mki;
        mk.mkiLength = c.mki ? 4 : 0;
        ASSERT_NE(ZelStringAssignCStr(&mk.mki, c.mki ? "7" : ""), nullptr);
        // Tag 2 here against tag 1 above shows that the number comes from the argument and not
        // from a constant.
        ASSERT_TRUE(ZelJingleRtpCryptoElementTypeConstructFromGeneric(&mk, &rtp, 2, &crypto, ledger));
        const auto *a = Attrs(&crypto);
        EXPECT_EQ(Str(a->KeyParams), "inline:" + Base64(key + salt) + c.tail);
        EXPECT_EQ(Str(a->Tag), "2");
        // Bit 0 of the first presence word belongs to session-params. It must be clear, not set
        // with an empty value, when neither KDR nor WSH is given.
        EXPECT_EQ((a->presence[0] & 1u) != 0, c.session != nullptr) << c.tail;
        if (c.session != nullptr) {
            EXPECT_EQ(Str(a->SessionParams), c.session);
        }
        // The element is constructed anew in each round, so it has to be released before the next
        // one reuses the variable.
        ZelJingleRtpCryptoElementTypeDestruct(&crypto);
    }
    ZelMasterKeyDestruct(&mk);
    ZelComponentDestruct(&rtp);
}

TEST_F(JingleTranslation, KeyThatFitsNoSuiteIsNotWrittenAndTheKeyStaysOutOfTheLog)
{
    // Printable bytes, 'A' to 'P' for the key and 'a' to 'n' for the salt.
    const std::string key = Bytes(0x41, 16), salt = Bytes(0x61, 14);
    ZelMasterKey mk;
    ASSERT_NE(ZelMasterKeyConstruct(&mk, salt.data(), 14, key.data(), 16, ledger), nullptr);
    ZelComponent rtp;
    ASSERT_NE(ZelComponentConstruct(&rtp, ZEL_COMPONENT_RTP, nullptr, ledger), nullptr);
    // Key size, hash, MAC and tag all fit an existing row, so the mode F8 alone causes the
    // refusal.
    ASSERT_TRUE(ZelComponentSetEncryption(&rtp, "AES", "F8", 128));
    ASSERT_TRUE(ZelComponentSetAuthentication(&rtp, "SHA-1", "HMAC", 160, 80));
    ZelJingleRtpCryptoElementType crypto;
    {
        // A capture of its own for each refusal, so that the expected count of one concerns this
        // single call.
        ZelLogCapture log;
        EXPECT_FALSE(ZelJingleRtpCryptoElementTypeConstructFromGeneric(&mk, &rtp, 1, &crypto, ledger));
        EXPECT_EQ(log.Count("Unsupported crypto suite: AES/F8/128, SHA-1/HMAC/80"), 1u);
    }
    // The component must be released first, because SuiteComponent constructs it again in place.
    ZelComponentDestruct(&rtp);
    // A 16-byte key under a 256-bit suite.
    SuiteComponent(&rtp, "AES_256_CM_HMAC_SHA1_32", ledger);
    {
        ZelLogCapture log;
        // The suite is known this time, but it wants 256 / 8 = 32 key bytes and the key has 16.
        // The element holds nothing after either refusal, so it is not destructed in this test.
        EXPECT_FALSE(ZelJingleRtpCryptoElementTypeConstructFromGeneric(&mk, &rtp, 1, &crypto, ledger));
        EXPECT_EQ(log.Count("Master key length does not fit crypto suite AES_256_CM_HMAC_SHA1_32"), 1u);
        // Eight Base64 characters encode the first six key bytes. Searching for this prefix
        // instead of the whole text also finds a log line that carries just the beginning of the
        // inline key.
        for (const auto &r : log.records) EXPECT_EQ(r.message.find(Base64(key + salt).substr(0, 8)), std::string::npos);
    }
    ZelComponentDestruct(&rtp);
    ZelMasterKeyDestruct(&mk);
}

// One crypto line and what must come of it. For refused lines the expected key values are not
// looked at, only the log text when there is one.
struct ReadCase {
    const char *suite;
    // A std::string because the rows put it together from encoded keys; the session text stays a
    // pointer, so what it points to must live as long as the table.
    std::string keyParams;
    const char *session;  // nullptr: absent
    bool taken;
    // Zero stands for "not given" as well as for "given but ignored"; the reader makes no
    // difference between the two in the key.
    ZelUint32 kdr, wsh, lifetime;
    const char *mki;
    // The two over-long rows name no log line, so for them the refusal itself is all that is
    // checked.
    const char *log;  // a line the refusal logs, or nullptr
};

// Each crypto line is read into a key and the suite's parameters, or refused whole.
TEST_F(JingleTranslation, CryptoLinesAreReadOrRefusedWhole)
{
    // Nothing but spaces, which would be no parameter at all if read, so the length alone makes
    // the line refused. It is a named object because the table keeps the pointer of its c_str().
    static const std::string kLongSession(1024, ' ');
    // Key and salt joined: 16 + 14 = 30, 24 + 14 = 38 and 32 + 14 = 46 bytes. The 30 bytes encode
    // to exactly 40 characters, which the truncated rows below rely on.
    const std::string k128 = Base64(Bytes(1, 30)), k192 = Base64(Bytes(1, 38)), k256 = Base64(Bytes(1, 46));
    // The rows sit on both sides of each limit. KDR=24 is taken and KDR=25 ignored, WSH=64 taken
    // and WSH=63 ignored, and an ignored parameter does not refuse the line. A part with a colon,
    // as in "|5:2", is an MKI even where a lifetime could stand. "|2^33" is expected to give 2,
    // the exponent counted modulo 32. Twenty-nine or 31 bytes instead of 30 are refused, as are an
    // MKI before the lifetime and a second lifetime.
    const ReadCase cases[] = {
        {"AES_CM_128_HMAC_SHA1_80", "inline:" + k128 + "|2^20", nullptr, true, 0, 0, 1u << 20, nullptr, nullptr},
        {"AES_CM_128_HMAC_SHA1_32", "inline:" + k128, "KDR=24 WSH=64", true, 24, 64, 0, nullptr, nullptr},
        {"AES_CM_128_HMAC_SHA1_80", "inline:" + k128 + "|2^31|1:4", "KDR=0 WSH=63", true, 0, 0, 1u << 31, "1", nullptr},
        {"AES_CM_128_HMAC_SHA1_80", "inline:" + k128, "KDR=25  FEC_ORDER=FEC_SRTP WSH=x", true, 0, 0, 0, nullptr, nullptr},
        {"AES_CM_128_HMAC_SHA1_80", "inline:" + k128 + "|2^33", nullptr, true, 0, 0, 2, nullptr, nullptr},
        {"AES_CM_128_HMAC_SHA1_80", "inline:" + k128 + "|1048576", nullptr, true, 0, 0, 1u << 20, nullptr, nullptr},
        {"AES_CM_128_HMAC_SHA1_80", "inline:" + k128 + "|5:2", nullptr, true, 0, 0, 0, "5", nullptr},
        {"AES_192_CM_HMAC_SHA1_80", "inline:" + k192, nullptr, true, 0, 0, 0, nullptr, nullptr},
        {"AES_256_CM_HMAC_SHA1_80", "inline:" + k256 + "|2^31", nullptr, true, 0, 0, 1u << 31, nullptr, nullptr},
        // Refused.
        {"AES_CM_128_HMAC_SHA1_81", "inline:" + k128, nullptr, false, 0, 0, 0, nullptr, "Unsupported crypto suite: AES_CM_128_HMAC_SHA1_81"},
        {"AES_CM_128_HMAC_SHA1_80", "inline:" + k128.substr(0, 36), nullptr, false, 0, 0, 0, nullptr, "malformed key parameters"},
        {"AES_CM_128_HMAC_SHA1_80", "inline:" + Base64(Bytes(1, 29)), nullptr, false, 0, 0, 0, nullptr, "malformed key parameters"},
        {"AES_CM_128_HMAC_SHA1_80", "inline:" + Base64(Bytes(1, 31)), nullptr, false, 0, 0, 0, nullptr, "malformed key parameters"},
        {"AES_256_CM_HMAC_SHA1_80", "inline:" + k128, nullptr, false, 0, 0, 0, nullptr, "malformed key parameters"},
        {"AES_CM_128_HMAC_SHA1_80", "inline:" + k128.substr(0, 39) + "!", nullptr, false, 0, 0, 0, nullptr, "malformed key parameters"},
        {"AES_CM_128_HMAC_SHA1_80", k128, nullptr, false, 0, 0, 0, nullptr, "malformed key parameters"},
        {"AES_CM_128_HMAC_SHA1_80", "inline:" + k128 + "|2^x", nullptr, false, 0, 0, 0, nullptr, "malformed key parameters"},
        {"AES_CM_128_HMAC_SHA1_80", "inline:" + k128 + "|1:4|2^20", nullptr, false, 0, 0, 0, nullptr, "malformed key parameters"},
        {"AES_CM_128_HMAC_SHA1_80", "inline:" + k128 + "|2^20|2^21", nullptr, false, 0, 0, 0, nullptr, "malformed key parameters"},
        {"AES_CM_128_HMAC_SHA1_80", "inline:" + k128, "UNENCRYPTED_SRTP", false, 0, 0, 0, nullptr, "switches SRTP protection off"},
        {"AES_CM_128_HMAC_SHA1_80", "inline:" + k128, "KDR=2 UNENCRYPTED_SRTCP", false, 0, 0, 0, nullptr, "switches SRTP protection off"},
        {"AES_CM_128_HMAC_SHA1_80", "inline:" + k128, "UNAUTHENTICATED_SRTP", false, 0, 0, 0, nullptr, "switches SRTP protection off"},
        {"AES_CM_128_HMAC_SHA1_80", "inline:" + k128 + "|" + std::string(1000, '1'), nullptr, false, 0, 0, 0, nullptr, nullptr},
        {"AES_CM_128_HMAC_SHA1_80", "inline:" + k128, kLongSession.c_str(), false, 0, 0, 0, nullptr, nullptr},
    };
    for (const ReadCase &c : cases) {
        // The key parameters are cut to 80 characters because one row carries a thousand digits.
        SCOPED_TRACE(std::string(c.suite) + " " + c.keyParams.substr(0, 80) + " " + (c.session != nullptr ? c.session : "-"));
        ZelJingleRtpCryptoElementType crypto;
        ASSERT_NE(ZelJingleRtpCryptoElementTypeConstructWithValues(&crypto, 0, c.suite, c.keyParams.c_str(), "1", ledger), nullptr);
        // The attribute is set only when the row has one, since an absent session-params and an
        // empty one are different elements.
        if (c.session != nullptr) {
            ASSERT_NE(ZelJingleRtpCryptoElementTypeSetSessionParamsCStr(&crypto, c.session), nullptr);
        }
        ZelComponent rtp, rtcp;
        // Both components start without any parameters, so whatever they hold after the call was
        // put there by it.
        ASSERT_NE(ZelComponentConstruct(&rtp, ZEL_COMPONENT_RTP, nullptr, ledger), nullptr);
        ASSERT_NE(ZelComponentConstruct(&rtcp, ZEL_COMPONENT_RTCP, nullptr, ledger), nullptr);
        // Left unconstructed: the reader constructs it when it succeeds and holds nothing when it
        // refuses. That is why it is destructed in the taken branch alone.
        ZelMasterKey key;
        ZelLogCapture log;
        // A fatal assertion, because the branches below depend on whether the key was constructed;
        // going on after a mismatch would destruct an unconstructed key. The policy 0 permits none
        // of the switches.
        ASSERT_EQ(ZelMasterKeyConstructFromJingle(&crypto, &rtp, &rtcp, 0, &key, ledger), c.taken);
        if (c.log != nullptr) {
            EXPECT_EQ(log.Count(c.log), 1u);
        }
        if (c.taken) {
            const ZelCryptoSuite *s = ZelCryptoSuiteFind(c.suite);
            // Table in bits, key in bytes: 128 / 8 = 16 for the first suite.
            EXPECT_EQ(key.keyLength, s->keyBits / 8);
            EXPECT_EQ(key.saltLength, 14u);
            // Joined again, key and salt must be the bytes from 1 on. With the length check above
            // this fixes the cut as well: for 128 bits the key is 1..16 and the salt 17..30.
            EXPECT_EQ(Str(key.key) + Str(key.salt), Bytes(1, key.keyLength + 14));
            EXPECT_EQ(key.keyDerivationRate, c.kdr);
            EXPECT_EQ(key.replayWindowSize, c.wsh);
            EXPECT_EQ(key.lifetime, c.lifetime);
            EXPECT_EQ(key.hasMki, c.mki != nullptr);
            if (c.mki != nullptr) {
                EXPECT_EQ(Str(key.mki), c.mki);
            }
            // RTP and RTCP both get the parameters of the suite, found again through the table
            // search and not by comparing single fields.
            EXPECT_STREQ(ZelCryptoSuiteFindByParameters(&rtp), c.suite);
            EXPECT_STREQ(ZelCryptoSuiteFindByParameters(&rtcp), c.suite);
            EXPECT_EQ(rtp.authentication->keyLength, 160u);
            ZelMasterKeyDestruct(&key);
        } else {
            // A refused line must not leave half of its parameters behind. Encryption is looked at
            // on one component and authentication on the other.
            EXPECT_EQ(rtp.encryption, nullptr);
            EXPECT_EQ(rtcp.authentication, nullptr);
        }
        ZelComponentDestruct(&rtp);
        ZelComponentDestruct(&rtcp);
        ZelJingleRtpCryptoElementTypeDestruct(&crypto);
    }
}

// Local policy may allow a line that switches protection off; the component it spares keeps no
// parameters, and RTCP is always authenticated. A missing component is left alone.
TEST_F(JingleTranslation, PolicyMayAllowUnprotectedLines)
{
    const std::string params = "inline:" + Base64(Bytes(1, 30));
    ZelJingleRtpCryptoElementType crypto;
    ASSERT_NE(ZelJingleRtpCryptoElementTypeConstructWithValues(&crypto, 0, "AES_CM_128_HMAC_SHA1_80", params.c_str(), "1", ledger), nullptr);
    // All three switches in one line, so the policy has to permit each of them; permitting some is
    // not enough.
    ASSERT_NE(ZelJingleRtpCryptoElementTypeSetSessionParamsCStr(&crypto, "UNENCRYPTED_SRTP UNAUTHENTICATED_SRTP UNENCRYPTED_SRTCP"), nullptr);
    ZelComponent rtp, rtcp;
    ASSERT_NE(ZelComponentConstruct(&rtp, ZEL_COMPONENT_RTP, nullptr, ledger), nullptr);
    ASSERT_NE(ZelComponentConstruct(&rtcp, ZEL_COMPONENT_RTCP, nullptr, ledger), nullptr);
    ZelMasterKey key;
    // Permits two of the three. UNAUTHENTICATED_SRTP is missing from the mask, so the whole line
    // is refused and key stays unconstructed, ready for the next call.
    EXPECT_FALSE(ZelMasterKeyConstructFromJingle(&crypto, &rtp, &rtcp,
                                                 ZEL_JINGLE_CRYPTO_ALLOW_UNENCRYPTED_SRTP | ZEL_JINGLE_CRYPTO_ALLOW_UNENCRYPTED_SRTCP,
                                                 &key, ledger));
    ASSERT_TRUE(ZelMasterKeyConstructFromJingle(&crypto, &rtp, &rtcp,
                                                ZEL_JINGLE_CRYPTO_ALLOW_UNENCRYPTED_SRTP | ZEL_JINGLE_CRYPTO_ALLOW_UNENCRYPTED_SRTCP |
                                                    ZEL_JINGLE_CRYPTO_ALLOW_UNAUTHENTICATED_SRTP,
                                                &key, ledger));
    // Each missing part follows from one switch: RTP loses its encryption and its authentication,
    // RTCP its encryption.
    EXPECT_EQ(rtp.encryption, nullptr);
    EXPECT_EQ(rtp.authentication, nullptr);
    EXPECT_EQ(rtcp.encryption, nullptr);
    // Fatal, because the next line reads through the pointer.
    ASSERT_NE(rtcp.authentication, nullptr);
    // The 80-bit tag still comes from the suite named in the line, even though everything else was
    // switched off.
    EXPECT_EQ(rtcp.authentication->tagLength, 80u);
    ZelMasterKeyDestruct(&key);
    // Without components the key is still read; there is just nowhere to record the parameters.
    // The mask with all bits set permits every switch.
    ASSERT_TRUE(ZelMasterKeyConstructFromJingle(&crypto, nullptr, nullptr, ~0u, &key, ledger));
    ZelMasterKeyDestruct(&key);
    ZelComponentDestruct(&rtp);
    ZelComponentDestruct(&rtcp);
    ZelJingleRtpCryptoElementTypeDestruct(&crypto);
}

// What is written reads back as the same key; every refused allocation leaves nothing behind
// and the components as they were.
TEST_F(JingleTranslation, WrittenKeyReadsBackAndRefusalsLeaveNothing)
{
    // A refused allocation is an expected outcome inside this body, so each step is tested with a
    // plain if and not with a fatal assertion. Every early return first releases what the steps
    // before it built; everything in the body is built on l.
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        const std::string key = Bytes(7, 24), salt = Bytes(0x70, 14);
        ZelComponent rtp;
        if (ZelComponentConstruct(&rtp, ZEL_COMPONENT_RTP, nullptr, l) == nullptr) return;
        if (!ZelComponentSetEncryption(&rtp, "AES", "CM", 192) || !ZelComponentSetAuthentication(&rtp, "SHA-1", "HMAC", 160, 32)) {
            ZelComponentDestruct(&rtp);
            return;
        }
        ZelMasterKey mk;
        if (ZelMasterKeyConstruct(&mk, salt.data(), 14, key.data(), 24, l) == nullptr) {
            ZelComponentDestruct(&rtp);
            return;
        }
        // These values survive the trip unchanged: 5 and 256 are within what the reader accepts,
        // and the lifetime is a power of two. A lifetime such as 3000000 would come back as
        // 2097152, because just the exponent is written.
        mk.keyDerivationRate = 5;
        mk.replayWindowSize = 256;
        mk.lifetime = 1u << 16;
        mk.hasMki = true;
        mk.mkiLength = 2;
        ZelJingleRtpCryptoElementType crypto;
        // The element is constructed only if the MKI text could be assigned first, so its destruct
        // call belongs inside this block.
        if (ZelStringAssignCStr(&mk.mki, "12") != nullptr &&
            ZelJingleRtpCryptoElementTypeConstructFromGeneric(&mk, &rtp, 1, &crypto, l)) {
            // One nesting level per constructed object; each destruct call stands at the end of
            // the level that its construct call opened.
            ZelComponent rtp2, rtcp2;
            if (ZelComponentConstruct(&rtp2, ZEL_COMPONENT_RTP, nullptr, l) != nullptr) {
                if (ZelComponentConstruct(&rtcp2, ZEL_COMPONENT_RTCP, nullptr, l) != nullptr) {
                    ZelMasterKey back;
                    if (ZelMasterKeyConstructFromJingle(&crypto, &rtp2, &rtcp2, 0, &back, l)) {
                        EXPECT_EQ(Str(back.key), key);
                        EXPECT_EQ(Str(back.salt), salt);
                        EXPECT_EQ(back.keyDerivationRate, 5u);
                        EXPECT_EQ(back.replayWindowSize, 256u);
                        EXPECT_EQ(back.lifetime, 1u << 16);
                        EXPECT_TRUE(back.hasMki);
                        EXPECT_EQ(Str(back.mki), "12");
                        EXPECT_EQ(back.mkiLength, 2u);
                        EXPECT_STREQ(ZelCryptoSuiteFindByParameters(&rtp2), "AES_192_CM_HMAC_SHA1_32");
                        EXPECT_STREQ(ZelCryptoSuiteFindByParameters(&rtcp2), "AES_192_CM_HMAC_SHA1_32");
                        ZelMasterKeyDestruct(&back);
                    } else {
                        // Memory can run out after some parameters were already worked out, so
                        // this shows that a failed read leaves both components bare.
                        EXPECT_EQ(rtp2.encryption, nullptr);
                        EXPECT_EQ(rtcp2.encryption, nullptr);
                        EXPECT_EQ(rtcp2.authentication, nullptr);
                    }
                    ZelComponentDestruct(&rtcp2);
                }
                ZelComponentDestruct(&rtp2);
            }
            ZelJingleRtpCryptoElementTypeDestruct(&crypto);
        }
        ZelMasterKeyDestruct(&mk);
        ZelComponentDestruct(&rtp);
    });
}

// Named constants rather than the enumerators, because the TCP table needs the address of a mode
// and uses a null pointer for "none".
constexpr ZelTransportAddressConnectionMode kActive = ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active;
constexpr ZelTransportAddressConnectionMode kPassive = ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Passive;
constexpr ZelTransportAddressConnectionMode kSo = ZEL_TRANSPORTADDRESS_CONNECTIONMODE_SimultaneousOpen;

// A manager with one datagram transport registered as "UDP", as the process-wide one has.
class JingleCandidates : public JingleTranslation {
protected:
    void SetUp() override
    {
        // The base comes first, so that the protocol stack is up before the manager is built.
        JingleTranslation::SetUp();
        ASSERT_NE(ZelTransportManagerConstruct(&manager, ledger), nullptr);
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(&manager, udp.transport()));
    }
    void TearDown() override
    {
        // The transport leaves the manager before the manager goes, and the stack goes down last:
        // the reverse of SetUp.
        ZelTransportManagerUnregisterTransport(&manager, udp.transport());
        ZelTransportManagerDestruct(&manager);
        JingleTranslation::TearDown();
    }
    // An address of the UDP transport with foundation, priority, type and related address.
    bool Address(ZelTransportAddress *a, const char *text, ZelTransportAddressType type, const char *related, ZelAllocator *al)
    {
        // Reports failure as a bool and holds nothing then, so the caller destructs a only after
        // true. This lets the runs with refused allocations use it too.
        if (ZelTransportAddressConstructFromString(a, udp.transport(), text, std::strlen(text)) == nullptr) return false;
        // The one setter here that takes an allocator and can fail; by then the address exists, so
        // it has to be released before returning.
        if (!ZelTransportAddressSetFoundation(a, "4", al)) {
            ZelTransportAddressDestruct(a);
            return false;
        }
        // The same number for every type: the candidate carries the priority it is given and does
        // not work it out from the type.
        ZelTransportAddressSetPriority(a, 2130706431u);
        ZelTransportAddressSetType(a, type);
        if (related != nullptr) {
            ZelSocketAddress r;
            EXPECT_NE(ZelSocketAddressConstructFromString(&r, related), nullptr);
            ZelTransportAddressSetRelatedAddress(a, &r);
        }
        return true;
    }
    // Declared before the manager and therefore destroyed after it, so the registered transport
    // outlives its registry. The name "UDP" is what a candidate's protocol is matched against.
    ZelFakeTransport udp{"UDP", "Fake UDP", true};
    ZelTransportManager manager;
};

// Written candidates, byte for byte, then read back into the same address.
TEST_F(JingleCandidates, AddressesAreWrittenAsCandidatesAndReadBack)
{
    // The rows cover each address type once, with and without a related address. Where related is
    // null, the expected text has neither rel-addr nor rel-port, instead of empty ones.
    struct Case {
        const char *address;
        ZelTransportAddressType type;
        const char *related;
        ZelUint32 component, id;
        const char *xml;
    } cases[] = {
        {"192.0.2.1:5000", ZEL_TRANSPORTADDRESS_TYPE_Host, nullptr, ZEL_COMPONENT_RTP, 1,
         "<candidate component=\"1\" foundation=\"4\" generation=\"0\" id=\"1\" ip=\"192.0.2.1\" network=\"0\" port=\"5000\""
         " priority=\"2130706431\" protocol=\"udp\" type=\"host\"></candidate>"},
        {"198.51.100.7:61000", ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive, "10.0.0.2:6000", ZEL_COMPONENT_RTCP, 2,
         "<candidate component=\"2\" foundation=\"4\" generation=\"0\" id=\"2\" ip=\"198.51.100.7\" network=\"0\" port=\"61000\""
         " priority=\"2130706431\" protocol=\"udp\" rel-addr=\"10.0.0.2\" rel-port=\"6000\" type=\"srflx\"></candidate>"},
        {"[2001:db8::1]:443", ZEL_TRANSPORTADDRESS_TYPE_Relayed, "[2001:db8::9]:9", ZEL_COMPONENT_RTP, 3,
         "<candidate component=\"1\" foundation=\"4\" generation=\"0\" id=\"3\" ip=\"2001:db8::1\" network=\"0\" port=\"443\""
         " priority=\"2130706431\" protocol=\"udp\" rel-addr=\"2001:db8::9\" rel-port=\"9\" type=\"relay\"></candidate>"},
        {"192.0.2.3:1", ZEL_TRANSPORTADDRESS_TYPE_PeerReflexive, nullptr, ZEL_COMPONENT_RTP, 4,
         "<candidate component=\"1\" foundation=\"4\" generation=\"0\" id=\"4\" ip=\"192.0.2.3\" network=\"0\" port=\"1\""
         " priority=\"2130706431\" protocol=\"udp\" type=\"prflx\"></candidate>"},
    };
    const char kIceNs[] = "urn:xmpp:jingle:transports:ice-udp:1";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        ZelTransportAddress a;
        ASSERT_TRUE(Address(&a, c.address, c.type, c.related, ledger));
        ZelJingleCandidate candidate;
        ASSERT_TRUE(ZelJingleCandidateConstructFromTransportAddress(&a, c.component, c.id, &candidate, ledger));
        EXPECT_EQ(XsdWritten(ledger, ZelJingleCandidateEncode, &candidate, "candidate", "", kIceNs), c.xml);
        ZelTransportAddress back;
        // The candidate says "udp" and the transport is registered as "UDP", so reading back works
        // only because the lookup ignores case.
        ASSERT_TRUE(ZelTransportAddressConstructFromJingleCandidate(&candidate, &back, &manager, ledger));
        EXPECT_EQ(ZelTransportAddressGetTransport(&back), udp.transport());
        EXPECT_TRUE(ZelSocketAddressEqual(ZelTransportAddressGetAddress(&back), ZelTransportAddressGetAddress(&a)));
        EXPECT_EQ(Str(*ZelTransportAddressGetFoundation(&back)), "4");
        EXPECT_EQ(*ZelTransportAddressGetPriority(&back), 2130706431u);
        EXPECT_EQ(*ZelTransportAddressGetType(&back), c.type);
        if (c.related != nullptr) {
            ASSERT_NE(ZelTransportAddressGetRelatedAddress(&back), nullptr);
            EXPECT_TRUE(ZelSocketAddressEqual(ZelTransportAddressGetRelatedAddress(&back), ZelTransportAddressGetRelatedAddress(&a)));
        } else {
            // No rel-addr in the candidate must give no related address, not one filled with
            // zeros.
            EXPECT_EQ(ZelTransportAddressGetRelatedAddress(&back), nullptr);
        }
        ZelTransportAddressDestruct(&back);
        ZelJingleCandidateDestruct(&candidate);
        ZelTransportAddressDestruct(&a);
    }
    // An IPv6 link-local address means nothing off its link: it has no candidate form, so the
    // transport's writer leaves it out.
    ZelTransportAddress linkLocal;
    ASSERT_TRUE(Address(&linkLocal, "[fe80::1]:5000", ZEL_TRANSPORTADDRESS_TYPE_Host, nullptr, ledger));
    ZelJingleCandidate none;
    // The id is not used up and none is not constructed by the refusal, so only the address is
    // released.
    EXPECT_FALSE(ZelJingleCandidateConstructFromTransportAddress(&linkLocal, ZEL_COMPONENT_RTP, 9, &none, ledger));
    ZelTransportAddressDestruct(&linkLocal);
}

// A TCP candidate carries its connection mode as RFC 6544's tcptype ("active", "passive", "so"),
// and a received tcptype gives the address its mode; a TCP address without a mode has no
// candidate form, so the transport's writer leaves it out.
TEST_F(JingleCandidates, TcpCandidatesCarryTheirConnectionModeAsTcptype)
{
    // A local transport added to the fixture's manager for this test. It has to be unregistered
    // before it goes out of scope, or the manager would keep a pointer to a dead object.
    ZelFakeTransport tcp{"TCP", "Fake TCP", false};
    ASSERT_TRUE(ZelTransportManagerRegisterTransport(&manager, tcp.transport()));
    const struct {
        const char *address;
        const ZelTransportAddressConnectionMode *mode; // NULL: none
        const char *tcptype;                           // NULL: no candidate
    } kCases[] = {
        {"192.0.2.1:9", &kActive, "active"},
        {"192.0.2.1:52943", &kPassive, "passive"},
        {"192.0.2.1:40000", &kSo, "so"},
        {"192.0.2.1:41000", nullptr, nullptr},
    };
    const char kIceNs[] = "urn:xmpp:jingle:transports:ice-udp:1";
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.address);
        ZelTransportAddress a;
        // Built by hand because the Address helper ties every address to the UDP transport.
        ASSERT_NE(ZelTransportAddressConstructFromString(&a, tcp.transport(), c.address, std::strlen(c.address)), nullptr);
        ASSERT_TRUE(ZelTransportAddressSetFoundation(&a, "7", ledger));
        ZelTransportAddressSetPriority(&a, 2121006591u);
        ZelTransportAddressSetType(&a, ZEL_TRANSPORTADDRESS_TYPE_Host);
        if (c.mode != nullptr) ZelTransportAddressSetConnectionMode(&a, *c.mode);
        ZelJingleCandidate candidate;
        const bool written = ZelJingleCandidateConstructFromTransportAddress(&a, ZEL_COMPONENT_RTP, 1, &candidate, ledger);
        // Fatal, since the block below uses the candidate only if it was really constructed.
        ASSERT_EQ(written, c.tcptype != nullptr);
        if (written) {
            const std::string xml = XsdWritten(ledger, ZelJingleCandidateEncode, &candidate, "candidate", "", kIceNs);
            // One search for both attributes works because they are written next to each other. It
            // also shows that the protocol is written in lower case although the transport is
            // called "TCP".
            EXPECT_NE(xml.find(std::string("protocol=\"tcp\" tcptype=\"") + c.tcptype + "\""), std::string::npos) << xml;
            ZelTransportAddress back;
            ASSERT_TRUE(ZelTransportAddressConstructFromJingleCandidate(&candidate, &back, &manager, ledger));
            EXPECT_EQ(ZelTransportAddressGetTransport(&back), tcp.transport());
            ASSERT_NE(ZelTransportAddressGetConnectionMode(&back), nullptr);
            EXPECT_EQ(*ZelTransportAddressGetConnectionMode(&back), *c.mode);
            ZelTransportAddressDestruct(&back);
            ZelJingleCandidateDestruct(&candidate);
        }
        // In a connection's transport, the address without a mode is left out and the others stay.
        ZelConnection conn;
        // Second half of the case: the same TCP address, with or without a mode, now stands before
        // a UDP address in one component.
        ASSERT_NE(ZelConnectionConstruct(&conn, 2, ZEL_MEDIATYPE_Audio, ZEL_CONNECTION_PROFILE_AVPF, ledger), nullptr);
        ZelComponent rtp;
        ASSERT_NE(ZelComponentConstruct(&rtp, ZEL_COMPONENT_RTP, nullptr, ledger), nullptr);
        ZelTransportAddress u;
        ASSERT_TRUE(Address(&u, "192.0.2.1:5000", ZEL_TRANSPORTADDRESS_TYPE_Host, nullptr, ledger));
        ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&rtp.addresses, &a));
        ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&rtp.addresses, &u));
        ZelTransportAddressDestruct(&u);
        ASSERT_TRUE(ZelVector_ZelComponentPushBack(&conn.components, &rtp));
        ZelComponentDestruct(&rtp);
        ZelUint32 nextId = 1;
        ZelJingleTransport t;
        // Writing the transport must succeed even when one of its addresses has no candidate form;
        // such an address is skipped and is no reason to give up the rest.
        ASSERT_TRUE(ZelJingleTransportConstructFromConnection(&conn, &nextId, &t, ledger));
        const std::string all = XsdWritten(ledger, ZelJingleTransportEncode, &t, "transport", kIceNs, "urn:xmpp:jingle:1");
        EXPECT_EQ(all.find("protocol=\"tcp\"") != std::string::npos, c.tcptype != nullptr) << all;
        // The UDP address comes after the TCP one, so finding it shows that the writer went on
        // after skipping.
        EXPECT_NE(all.find("protocol=\"udp\""), std::string::npos) << all;
        ZelJingleTransportDestruct(&t);
        ZelConnectionDestruct(&conn);
        // Released last because both halves of the case use it.
        ZelTransportAddressDestruct(&a);
    }
    ZelTransportManagerUnregisterTransport(&manager, tcp.transport());
}

// The protocol is matched without regard to case; what no transport carries or what does not
// parse is refused.
TEST_F(JingleCandidates, CandidatesThatNoTransportCarriesOrThatDoNotParseAreRefused)
{
    struct Case {
        const char *protocol, *ip;
        // 64 bits wide, as in the candidate, so that a row can go past the limit: 0xffffffff is
        // the last priority taken and 0x100000000 the first refused.
        ZelUint64 priority;
        const char *relAddr;
        bool taken;
    } cases[] = {
        {"udp", "192.0.2.1", 1, nullptr, true},
        {"UDP", "2001:db8::5", 1, "192.0.2.9", true},
        {"Udp", "192.0.2.1", 0xffffffffu, nullptr, true},
        {"sctp", "192.0.2.1", 1, nullptr, false},
        {"", "192.0.2.1", 1, nullptr, false},
        {"udp", "host.example", 1, nullptr, false},
        {"udp", "192.0.2.1:7", 1, nullptr, false},
        {"udp", "", 1, nullptr, false},
        {"udp", "192.0.2.1", 0x100000000ull, nullptr, false},
        {"udp", "192.0.2.1", 1, "nowhere", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + " " + c.ip);
        ZelJingleCandidate candidate;
        ASSERT_NE(ZelJingleCandidateConstructWithValues(&candidate, 1, "f", 0, "1", c.ip, 0, 4000, c.priority, c.protocol, 0, ledger), nullptr);
        if (c.relAddr != nullptr) {
            // A related address that does not parse refuses the whole candidate; it is not just
            // dropped from it.
            ASSERT_NE(ZelJingleCandidateSetRelAddrCStr(&candidate, c.relAddr), nullptr);
        }
        ZelTransportAddress a;
        ZelLogCapture log;
        ASSERT_EQ(ZelTransportAddressConstructFromJingleCandidate(&candidate, &a, &manager, ledger), c.taken);
        // Refused candidates leave nothing in a, so there is nothing to destruct.
        if (c.taken) ZelTransportAddressDestruct(&a);
        ZelJingleCandidateDestruct(&candidate);
    }
}

TEST_F(JingleCandidates, RefusedAllocationsLeaveNothingBehind)
{
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelTransportAddress a;
        // Uses an IPv6 address with a related one, so that the optional parts of the candidate
        // take part in the refusals as well.
        if (!Address(&a, "[2001:db8::1]:443", ZEL_TRANSPORTADDRESS_TYPE_Relayed, "[2001:db8::9]:9", l)) return;
        ZelJingleCandidate candidate;
        if (ZelJingleCandidateConstructFromTransportAddress(&a, ZEL_COMPONENT_RTCP, 9, &candidate, l)) {
            ZelTransportAddress back;
            if (ZelTransportAddressConstructFromJingleCandidate(&candidate, &back, &manager, l)) {
                // Even under refusals, a call that reports success must have produced the complete
                // address.
                EXPECT_TRUE(ZelSocketAddressEqual(ZelTransportAddressGetAddress(&back), ZelTransportAddressGetAddress(&a)));
                ZelTransportAddressDestruct(&back);
            }
            ZelJingleCandidateDestruct(&candidate);
        }
        ZelTransportAddressDestruct(&a);
    });
}

// A source with every optional part, written and read back; the plain one writes none of them.
TEST_F(JingleTranslation, SourcesAreWrittenAsDescriptionsAndReadBack)
{
    const char kSrcNs[] = "urn:xmpp:jingle:apps:rtp:src-desc:1";
    ZelString id;
    ZelStringConstructCStr(&id, "cam-1", ledger);
    ZelSource src;
    ASSERT_NE(ZelSourceConstruct(&src, ZEL_SOURCETYPE_InteractiveVideo, &id, ledger), nullptr);
    ASSERT_NE(ZelStringAssignCStr(&src.name, "alice&co"), nullptr);
    // 2^32 - 1, which a signed conversion would write as "-1". The source already has its first
    // SSRC map after construction, so the value can be set in place.
    src.ssrcMaps.begin[0].primarySsrc = 4294967295u;
    {
        // The plain source is written before any optional part is set. The search texts below are
        // attribute and element beginnings, so an empty attribute would be noticed too.
        ZelJingleSource js;
        ASSERT_TRUE(ZelJingleSourceConstructFromGeneric(&src, &js, ledger));
        const std::string written = XsdWritten(ledger, ZelJingleSourceEncode, &js, "source", kSrcNs, kSrcNs);
        EXPECT_NE(written.find("<ssrc id=\"4294967295\"></ssrc>"), std::string::npos) << "WRITTEN " << written;
        EXPECT_EQ(written.find("dyn="), std::string::npos) << written;
        EXPECT_EQ(written.find("signal="), std::string::npos) << written;
        EXPECT_EQ(written.find("<parameter"), std::string::npos) << written;
        ZelJingleSourceDestruct(&js);
    }
    ASSERT_NE(ZelStringAssignCStr(&src.signal, "main"), nullptr);
    // A source is dynamic unless told otherwise, so this value, unlike the default, has to show up
    // as dyn="false".
    src.dynamic = false;
    ZelSourceSetSecondarySsrc(&src, 7);
    ZelProperty prop;
    ASSERT_NE(ZelPropertyConstructCStr(&prop, "width", "1280", ledger), nullptr);
    ASSERT_TRUE(ZelSourceSetProperty(&src, &prop));
    ZelPropertyDestruct(&prop);
    ZelJingleSource js;
    ASSERT_TRUE(ZelJingleSourceConstructFromGeneric(&src, &js, ledger));
    const std::string written = XsdWritten(ledger, ZelJingleSourceEncode, &js, "source", kSrcNs, kSrcNs);
    // The ampersand of the name must be escaped in the XML, while the value read back below is the
    // plain "alice&co".
    EXPECT_NE(written.find("cname=\"alice&amp;co\""), std::string::npos) << written;
    // The expected word is asked from the type's name function and not spelled out, so the test
    // does not have to change when the name does.
    EXPECT_NE(written.find("content=\"" + std::string(ZelSourceTypeGetName(ZEL_SOURCETYPE_InteractiveVideo)) + "\""), std::string::npos) << written;
    EXPECT_NE(written.find("dyn=\"false\""), std::string::npos) << written;
    // The order matters: the reader tells primary from secondary by position, the first ssrc being
    // the primary.
    EXPECT_NE(written.find("<ssrc id=\"4294967295\"></ssrc><ssrc id=\"7\"></ssrc>"), std::string::npos) << written;
    EXPECT_NE(written.find("<parameter name=\"width\" value=\"1280\"></parameter>"), std::string::npos) << written;

    ZelSource back;
    ASSERT_TRUE(ZelSourceConstructFromJingle(&js, &back, ledger));
    EXPECT_EQ(Str(back.id), "cam-1");
    EXPECT_EQ(Str(back.name), "alice&co");
    EXPECT_EQ(back.type, ZEL_SOURCETYPE_InteractiveVideo);
    EXPECT_EQ(Str(back.signal), "main");
    EXPECT_FALSE(back.dynamic);
    EXPECT_EQ(ZelSourceGetPrimarySsrc(&back), 4294967295u);
    // Checked fatally before the value is read, because the getter has a meaning only when a
    // secondary SSRC exists.
    ASSERT_TRUE(ZelSourceHasSecondarySsrc(&back));
    EXPECT_EQ(ZelSourceGetSecondarySsrc(&back), 7u);
    // Exactly one, so the signal and the dyn flag were not turned into properties on the way.
    ASSERT_EQ(back.properties.end - back.properties.begin, 1);
    EXPECT_EQ(Str(back.properties.begin[0].value), "1280");
    ZelSourceDestruct(&back);
    ZelJingleSourceDestruct(&js);

    // Refused: a content that names no source type, no ssrc, an ssrc that is no 32-bit number.
    struct Bad {
        // "video" names a media kind and not a source type. The number rows step just outside the
        // range on either side: -1 lies below 0, and 4294967296 is 2^32, one more than the largest
        // SSRC.
        const char *content;
        const char *ssrc;  // nullptr: none
    } bad[] = {{"video", "1"}, {ZelSourceTypeGetName(ZEL_SOURCETYPE_InteractiveAudio), nullptr},
               {ZelSourceTypeGetName(ZEL_SOURCETYPE_InteractiveAudio), "-1"},
               {ZelSourceTypeGetName(ZEL_SOURCETYPE_InteractiveAudio), "4294967296"}};
    for (const Bad &b : bad) {
        ZelJingleSource in;
        ASSERT_NE(ZelJingleSourceConstructWithValues(&in, "s", "c", b.content, ledger), nullptr);
        if (b.ssrc != nullptr) {
            ZelJingleSsrc ssrc;
            ASSERT_NE(ZelJingleSsrcConstructWithValues(&ssrc, b.ssrc, ledger), nullptr);
            ZelVector_ZelJingleSsrc v;
            ZelVector_ZelJingleSsrcConstruct(&v, ledger);
            ASSERT_TRUE(ZelVector_ZelJingleSsrcPushBack(&v, &ssrc));
            // The setter is given the finished vector; the test's own vector and element are still
            // released by the test afterwards.
            ASSERT_NE(ZelJingleSourceSetSsrc(&in, &v), nullptr);
            ZelVector_ZelJingleSsrcDestruct(&v);
            ZelJingleSsrcDestruct(&ssrc);
        }
        // back was destructed above and a refused read holds nothing, so it can be passed again in
        // every round without being released.
        EXPECT_FALSE(ZelSourceConstructFromJingle(&in, &back, ledger)) << b.content << " " << (b.ssrc ? b.ssrc : "-");
        ZelJingleSourceDestruct(&in);
    }

    // The source itself stays on the ledger and is merely read here; the description and the
    // source made from it are what is built on l.
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelJingleSource j;
        if (!ZelJingleSourceConstructFromGeneric(&src, &j, l)) return;
        ZelSource again;
        if (ZelSourceConstructFromJingle(&j, &again, l)) {
            EXPECT_EQ(ZelSourceGetSecondarySsrc(&again), 7u);
            ZelSourceDestruct(&again);
        }
        ZelJingleSourceDestruct(&j);
    });
    ZelSourceDestruct(&src);
    ZelStringDestruct(&id);
}

// A connection's transport, byte for byte with one id per candidate, read back into the same
// components; with usertcpmux the RTP candidates serve RTCP too.
TEST_F(JingleCandidates, ConnectionTransportIsWrittenAndReadBack)
{
    ZelConnection conn;
    ASSERT_NE(ZelConnectionConstruct(&conn, 3, ZEL_MEDIATYPE_Video, ZEL_CONNECTION_PROFILE_AVPF, ledger), nullptr);
    // Without multiplexing each component has to list its own candidates, which is why both are
    // filled below.
    conn.rtcpMux = false;
    ASSERT_NE(ZelStringAssignCStr(&conn.username, "uf"), nullptr);
    // The flag, not the text, says whether there is a ufrag; assigning the string alone would not
    // set it.
    conn.hasUsername = true;
    ASSERT_NE(ZelStringAssignCStr(&conn.password, "pw"), nullptr);
    conn.hasPassword = true;
    const char *rtpAddresses[] = {"192.0.2.1:5000", "198.51.100.7:61000"};
    for (ZelUint32 id : {ZEL_COMPONENT_RTP, ZEL_COMPONENT_RTCP}) {
        ZelComponent c;
        ASSERT_NE(ZelComponentConstruct(&c, id, nullptr, ledger), nullptr);
        for (const char *text : rtpAddresses) {
            // Compares pointers on purpose: text is an element of this very array, so it equals
            // rtpAddresses[1] for the second entry alone. RTP thus gets two addresses and RTCP
            // one.
            if (id == ZEL_COMPONENT_RTCP && text == rtpAddresses[1]) continue;
            ZelTransportAddress a;
            ASSERT_TRUE(Address(&a, text, ZEL_TRANSPORTADDRESS_TYPE_Host, nullptr, ledger));
            ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&c.addresses, &a));
            ZelTransportAddressDestruct(&a);
        }
        ASSERT_TRUE(ZelVector_ZelComponentPushBack(&conn.components, &c));
        ZelComponentDestruct(&c);
    }
    ZelUint32 nextId = 1;
    ZelJingleTransport t;
    ASSERT_TRUE(ZelJingleTransportConstructFromConnection(&conn, &nextId, &t, ledger));
    // Two RTP candidates and one RTCP candidate take the ids 1, 2 and 3, so 4 is the next free
    // one.
    EXPECT_EQ(nextId, 4u);
    const std::string written =
        XsdWritten(ledger, ZelJingleTransportEncode, &t, "transport", "urn:xmpp:jingle:transports:ice-udp:1", "urn:xmpp:jingle:1");
    // The first and the last occurrence being the same means that the id does not appear twice.
    for (const char *id : {"id=\"1\"", "id=\"2\"", "id=\"3\""}) EXPECT_EQ(written.find(id), written.rfind(id)) << written;
    EXPECT_NE(written.find("pwd=\"pw\""), std::string::npos) << written;
    EXPECT_NE(written.find("ufrag=\"uf\""), std::string::npos) << written;
    EXPECT_NE(written.find("usertcpmux=\"false\""), std::string::npos) << written;

    ZelConnection back;
    ASSERT_NE(ZelConnectionConstruct(&back, 3, ZEL_MEDIATYPE_Video, ZEL_CONNECTION_PROFILE_AVPF, ledger), nullptr);
    ASSERT_TRUE(ZelConnectionReadJingleTransport(&back, &t, &manager));
    EXPECT_TRUE(back.hasUsername);
    EXPECT_EQ(Str(back.username), "uf");
    EXPECT_EQ(Str(back.password), "pw");
    EXPECT_FALSE(back.rtcpMux);
    // Fatal, because the lines below index both components.
    ASSERT_EQ(back.components.end - back.components.begin, 2);
    // Components are created when their first candidate comes, and RTP candidates were written
    // first.
    EXPECT_EQ(back.components.begin[0].id, ZEL_COMPONENT_RTP);
    EXPECT_EQ(back.components.begin[0].addresses.end - back.components.begin[0].addresses.begin, 2);
    EXPECT_EQ(back.components.begin[1].addresses.end - back.components.begin[1].addresses.begin, 1);
    ZelConnectionDestruct(&back);
    ZelJingleTransportDestruct(&t);

    // usertcpmux with only component-1 candidates: both components with the same addresses.
    ZelComponentDestruct(&conn.components.begin[1]);
    conn.components.end = conn.components.begin + 1;
    conn.rtcpMux = true;
    ASSERT_TRUE(ZelJingleTransportConstructFromConnection(&conn, &nextId, &t, ledger));
    // The counter was not reset, so the two remaining candidates take 4 and 5. This is how ids
    // stay unique across several transports of one offer.
    EXPECT_EQ(nextId, 6u);
    ASSERT_NE(ZelConnectionConstruct(&back, 3, ZEL_MEDIATYPE_Video, ZEL_CONNECTION_PROFILE_AVPF, ledger), nullptr);
    ASSERT_TRUE(ZelConnectionReadJingleTransport(&back, &t, &manager));
    EXPECT_TRUE(back.rtcpMux);
    // The transport lists component 1 alone; the second component exists because usertcpmux
    // applies each candidate to RTCP as well.
    ASSERT_EQ(back.components.end - back.components.begin, 2);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(back.components.begin[i].addresses.end - back.components.begin[i].addresses.begin, 2);
        EXPECT_TRUE(ZelSocketAddressEqual(ZelTransportAddressGetAddress(&back.components.begin[i].addresses.begin[1]),
                                          ZelTransportAddressGetAddress(&conn.components.begin[0].addresses.begin[1])));
    }
    ZelConnectionDestruct(&back);
    ZelJingleTransportDestruct(&t);

    // The connection being written lives on the ledger and is shared by all rounds; the transport
    // and the connection read back are built on l.
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelUint32 id = 1;
        ZelJingleTransport w;
        if (!ZelJingleTransportConstructFromConnection(&conn, &id, &w, l)) return;
        ZelConnection r;
        // The result is not checked, since running out of memory is a valid end here. What counts
        // is that a partly filled connection can still be destructed.
        if (ZelConnectionConstruct(&r, 3, ZEL_MEDIATYPE_Video, ZEL_CONNECTION_PROFILE_AVPF, l) != nullptr) {
            (void)ZelConnectionReadJingleTransport(&r, &w, &manager);
            ZelConnectionDestruct(&r);
        }
        ZelJingleTransportDestruct(&w);
    });
    ZelConnectionDestruct(&conn);
}

// A transport read again into the same connection adds no address twice; multiplexed, the RTCP
// component has the RTP component's addresses only, whatever component-2 candidates the offer
// lists beside them (the system's own offers list both).
TEST_F(JingleCandidates, ReadingATransportAgainAddsNoAddressTwice)
{
    const struct {
        const char *what;
        bool mux;
        int reads;
        // long, so that the pointer differences compare without mixing signed and unsigned.
        long rtp, rtcp; // addresses of each component after the reads
    } kCases[] = {
        {"multiplexed, read once", true, 1, 2, 2},
        {"multiplexed, read twice", true, 2, 2, 2},
        {"multiplexed, read three times", true, 3, 2, 2},
        {"two components, read once", false, 1, 2, 1},
        {"two components, read twice", false, 2, 2, 1},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        ZelConnection conn;
        ASSERT_NE(ZelConnectionConstruct(&conn, 2, ZEL_MEDIATYPE_Audio, ZEL_CONNECTION_PROFILE_AVPF, ledger), nullptr);
        conn.rtcpMux = c.mux;
        const std::vector<std::vector<const char *>> addresses = {{"192.0.2.1:5000", "198.51.100.7:61000"}, {"192.0.2.1:5001"}};
        for (ZelUint32 id : {ZEL_COMPONENT_RTP, ZEL_COMPONENT_RTCP}) {
            ZelComponent component;
            ASSERT_NE(ZelComponentConstruct(&component, id, nullptr, ledger), nullptr);
            // The components are given different ports, so an address that ends up in the wrong
            // component can be told apart.
            for (const char *text : addresses[id == ZEL_COMPONENT_RTP ? 0 : 1]) {
                ZelTransportAddress a;
                ASSERT_TRUE(Address(&a, text, ZEL_TRANSPORTADDRESS_TYPE_Host, nullptr, ledger));
                ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&component.addresses, &a));
                ZelTransportAddressDestruct(&a);
            }
            ASSERT_TRUE(ZelVector_ZelComponentPushBack(&conn.components, &component));
            ZelComponentDestruct(&component);
        }
        ZelUint32 nextId = 1;
        ZelJingleTransport t;
        ASSERT_TRUE(ZelJingleTransportConstructFromConnection(&conn, &nextId, &t, ledger));
        ZelConnection back;
        ASSERT_NE(ZelConnectionConstruct(&back, 2, ZEL_MEDIATYPE_Audio, ZEL_CONNECTION_PROFILE_AVPF, ledger), nullptr);
        // Each round reads into the same connection, so addresses from the round before are
        // already there and must be recognised.
        for (int n = 0; n < c.reads; ++n) ASSERT_TRUE(ZelConnectionReadJingleTransport(&back, &t, &manager));
        EXPECT_EQ(back.rtcpMux, c.mux);
        // Looked up by number and not by position, as the order of creation is not what this test
        // is about.
        const ZelComponent *rtp = ZelConnectionGetComponent(&back, ZEL_COMPONENT_RTP);
        const ZelComponent *rtcp = ZelConnectionGetComponent(&back, ZEL_COMPONENT_RTCP);
        ASSERT_NE(rtp, nullptr);
        ASSERT_NE(rtcp, nullptr);
        EXPECT_EQ(rtp->addresses.end - rtp->addresses.begin, c.rtp);
        EXPECT_EQ(rtcp->addresses.end - rtcp->addresses.begin, c.rtcp);
        if (c.mux) {
            // Bounded by both expected counts, because the index runs over the two vectors side by
            // side. RTCP must list the RTP addresses in the same order.
            for (long n = 0; n < c.rtcp && n < c.rtp; ++n)
                EXPECT_TRUE(ZelSocketAddressEqual(ZelTransportAddressGetAddress(&rtcp->addresses.begin[n]),
                                                  ZelTransportAddressGetAddress(&rtp->addresses.begin[n])));
        }
        ZelConnectionDestruct(&back);
        ZelJingleTransportDestruct(&t);
        ZelConnectionDestruct(&conn);
    }
}

}  // namespace
