#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ConferenceServer/WebProxy/ZelCsWebProxyNtlm.h"
#include "Os/ZelMemory.h"
#include "Utils/ZelBase64.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

std::string Hex(const ZelUint8 *b, std::size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}
std::string Bytes(const std::string &hex)
{
    std::string s;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) s += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return s;
}
unsigned U16(const std::string &m, std::size_t at) { return static_cast<unsigned char>(m[at]) | static_cast<unsigned char>(m[at + 1]) << 8; }
unsigned long U32(const std::string &m, std::size_t at) { return U16(m, at) | static_cast<unsigned long>(U16(m, at + 2)) << 16; }

struct Str {
    ZelString s;
    explicit Str(const std::string &t) { ZelStringConstructCStrLen(&s, t.data(), static_cast<ZelUint>(t.size()), ZelAllocatorGetDefault()); }
    ~Str() { ZelStringDestruct(&s); }
};

// A CHALLENGE_MESSAGE of 48 bytes (or more) with the [MS-NLMP] 4.2 server challenge.
std::string Challenge(unsigned long flags, unsigned long type = 2, const char *signature = "NTLMSSP")
{
    std::string m(48, '\0');
    std::memcpy(&m[0], signature, 7);
    for (int i = 0; i < 4; ++i) {
        m[8 + i] = static_cast<char>(type >> (8 * i));
        m[20 + i] = static_cast<char>(flags >> (8 * i));
    }
    const std::string server = Bytes("0123456789abcdef");
    m.replace(24, 8, server);
    return m;
}

ZelBool ClientChallenge(void *buffer, ZelSizeT length)
{
    std::memset(buffer, 0xaa, length);
    return true;
}

class Ntlm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelCsWebProxyInitialize());
        ASSERT_TRUE(ZelCsWebProxyNtlmIsSupported());
    }
    void TearDown() override
    {
        ZelCsWebProxyNtlmSetRandomSource_(nullptr);
        ZelCsWebProxyUninitialize();
    }
    // The AUTHENTICATE_MESSAGE, or empty when the construction failed.
    std::string Authenticate(const std::string &challenge, const std::string &user, const std::string &password, const std::string &domain)
    {
        Str c(challenge), u(user), p(password), d(domain);
        ZelString out;
        if (!ZelCsWebProxyNtlmConstructAuthenticate(&out, &c.s, &u.s, &p.s, &d.s, ZelAllocatorGetDefault())) return {};
        std::string m(ZelStringCStr(&out), out.size);
        ZelStringDestruct(&out);
        return m;
    }
};

TEST_F(Ntlm, NegotiateMessageIsTheThirtyTwoBytesOfItsTable)
{
    ZelString out;
    ASSERT_TRUE(ZelCsWebProxyNtlmConstructNegotiate(&out, ZelAllocatorGetDefault()));
    ASSERT_EQ(out.size, 32u);
    char base64[64] = "";
    base64[ZelBase64Encode(ZelStringCStr(&out), out.size, base64, false)] = 0;
    EXPECT_STREQ(base64, "TlRMTVNTUAABAAAAB4IIAAAAAAAgAAAAAAAAACAAAAA=");
    ZelStringDestruct(&out);
    EXPECT_FALSE(ZelCsWebProxyNtlmConstructNegotiate(nullptr, ZelAllocatorGetDefault()));
    EXPECT_FALSE(ZelCsWebProxyNtlmConstructNegotiate(&out, nullptr));
}

// [MS-NLMP] 4.2.2 and 4.2.3: user "User", domain "Domain", password "Password", server challenge
// 0123456789abcdef, client challenge aa..aa.
TEST_F(Ntlm, PublishedValuesOfTheProtocolDocument)
{
    ZelUint8 key[16];
    ASSERT_TRUE(ZelCsWebProxyNtlmGetNTOWFv1(key, "Password"));
    EXPECT_EQ(Hex(key, 16), "a4f49c406510bdcab6824ee7c30fd852");
    ASSERT_TRUE(ZelCsWebProxyNtlmGetLMOWFv1(key, "Password"));
    EXPECT_EQ(Hex(key, 16), "e52cac67419a9a224a3b108f3fa6cb6d");

    ZelCsWebProxyNtlmSetRandomSource_(&ClientChallenge);
    const std::string ess = Authenticate(Challenge(0x00088205), "User", "Password", "Domain");
    ASSERT_FALSE(ess.empty());
    EXPECT_EQ(Hex(reinterpret_cast<const ZelUint8 *>(ess.data()) + 64, 24), "aaaaaaaaaaaaaaaa" + std::string(32, '0'));
    EXPECT_EQ(Hex(reinterpret_cast<const ZelUint8 *>(ess.data()) + 88, 24), "7537f803ae367128ca458204bde7caf81e97ed2683267232");

    // Without extended session security the NTLMv1 response fills both fields: no LM response.
    const std::string v1 = Authenticate(Challenge(0x00000205), "User", "Password", "Domain");
    ASSERT_FALSE(v1.empty());
    EXPECT_EQ(Hex(reinterpret_cast<const ZelUint8 *>(v1.data()) + 88, 24), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    EXPECT_EQ(v1.substr(64, 24), v1.substr(88, 24));
    EXPECT_EQ(U32(v1, 60), ZEL_CSNTLM_AUTHENTICATE_FLAGS);
}

TEST_F(Ntlm, AuthenticateMessageForAFiveByteUserWithoutDomain)
{
    const std::string m = Authenticate(Challenge(0x00088205), "alice", "secret", "");
    ASSERT_EQ(m.size(), 122u);
    EXPECT_EQ(m.substr(0, 8), std::string("NTLMSSP\0", 8));
    EXPECT_EQ(U32(m, 8), 3u);
    struct Field {
        std::size_t at;
        unsigned length;
        unsigned long offset;
    } fields[] = {{12, 24, 64}, {20, 24, 88}, {28, 0, 112}, {36, 10, 112}, {44, 0, 122}, {52, 0, 122}};
    for (const Field &f : fields) {
        EXPECT_EQ(U16(m, f.at), f.length) << f.at;
        EXPECT_EQ(U16(m, f.at + 2), f.length) << f.at;
        EXPECT_EQ(U32(m, f.at + 4), f.offset) << f.at;
    }
    EXPECT_EQ(U32(m, 60), 0x00088205u);
    EXPECT_EQ(m.substr(112), std::string("a\0l\0i\0c\0e\0", 10));
    // A fresh client challenge each time.
    EXPECT_NE(Authenticate(Challenge(0x00088205), "alice", "secret", "").substr(64, 8), m.substr(64, 8));
}

TEST_F(Ntlm, NamesBecomeUtf16FromUtf8)
{
    const std::string m = Authenticate(Challenge(0x00088205), "J\xc3\xbcrgen\xf0\x9f\x98\x80", "pw", "D");
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(U16(m, 28), 2u);
    EXPECT_EQ(U16(m, 36), 16u); // six characters and one surrogate pair
    EXPECT_EQ(m.substr(112, 2), std::string("D\0", 2));
    EXPECT_EQ(m.substr(114), std::string("J\0\xfc\0r\0g\0e\0n\0\x3d\xd8\x00\xde", 16));
    EXPECT_TRUE(Authenticate(Challenge(0x00088205), "bad\xc3", "pw", "").empty());
    EXPECT_TRUE(Authenticate(Challenge(0x00088205), "u", "bad\xff", "").empty());
}

TEST_F(Ntlm, RefusedChallengesPasswordsAndFields)
{
    struct Case {
        const char *what;
        std::string challenge, user, password;
        const char *log; // nullptr: no particular record
    } cases[] = {
        {"47 bytes", Challenge(0).substr(0, 47), "u", "p", "challenge buffer received size: 47, too small"},
        {"message type 3", Challenge(0, 3), "u", "p", "invalid msgType 3"},
        {"signature", Challenge(0, 2, "NTLMSSQ"), "u", "p", "NTLM signature not found"},
        {"empty challenge", "", "u", "p", nullptr},
        {"empty password with ESS", Challenge(0x00080000), "u", "", "ZelStrToUnicode failed"},
        {"empty password without", Challenge(0), "u", "", "ZelStrToUnicode failed"},
        {"user too large for the message", Challenge(0x00080000), std::string(600, 'u'), "p", "couldn't add 1200 bytes payload"},
    };
    for (const Case &c : cases) {
        ZelLogCapture log("all");
        EXPECT_TRUE(Authenticate(c.challenge, c.user, c.password, "").empty()) << c.what;
        if (c.log != nullptr) EXPECT_EQ(log.Count(c.log), 1u) << c.what;
    }
    // A long password is fine with NTLMv1 responses of either kind: no LM hash limits it.
    EXPECT_FALSE(Authenticate(Challenge(0), "u", std::string(15, 'p'), "").empty());
    EXPECT_FALSE(Authenticate(Challenge(0x00080000), "u", std::string(15, 'p'), "").empty());
}

TEST_F(Ntlm, DeslArgumentsAndWeakKeys)
{
    ZelUint8 out[24], data[8] = {1, 2, 3, 4, 5, 6, 7, 8}, key[21] = {};
    ZelLogCapture log("all");
    EXPECT_FALSE(ZelDESLEncrypt(out, data, key, 8));
    EXPECT_EQ(log.Count("invalid arg"), 1u);
    // Seven zero key bytes expand to the weak key 0101010101010101.
    EXPECT_FALSE(ZelDESLEncrypt(out, data, key, 16));
    EXPECT_EQ(log.Count("lowkey-2 not strong enough"), 1u);
    ZelUint8 expanded[8];
    const ZelUint8 seven[7] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    ZelDESLExpandKey(expanded, seven);
    EXPECT_EQ(Hex(expanded, 8), "fefefefefefefefe");
}

TEST(NtlmRefusal, ConstructorsGiveBackWhatTheyTook)
{
    ASSERT_TRUE(ZelCsWebProxyInitialize());
    Str c(Challenge(0x00088205)), u("user"), p("pw"), d("dom");
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelString out;
        if (ZelCsWebProxyNtlmConstructNegotiate(&out, ledger)) ZelStringDestruct(&out);
        if (ZelCsWebProxyNtlmConstructAuthenticate(&out, &c.s, &u.s, &p.s, &d.s, ledger)) ZelStringDestruct(&out);
    });
    ZelCsWebProxyUninitialize();
}

} // namespace
