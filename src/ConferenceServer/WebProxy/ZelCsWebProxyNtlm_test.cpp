/*
 * Checks the NTLM messages of the web proxy code by feeding it challenges made byte by byte and
 * taking the answers apart at fixed offsets. Challenge and V2Challenge make the proxy's message,
 * the fixture's Authenticate turns it into the answer, and U16, U32 and Field read numbers and
 * payloads back out of that answer. Exact published hashes can be expected because a test may
 * replace the random source and allow NTLMv1. Both settings outlast a single call, so the fixture
 * puts them back after each test. Refusals are judged by an empty result and mostly also by the
 * text of the captured log.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ConferenceServer/WebProxy/ZelCsWebProxyNtlm.h"
#include "Os/ZelMemory.h"
#include "Utils/ZelBase64.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

// Lower-case digits, high half of the byte first, so that results compare directly with the
// literals below: the byte 0xa4 gives "a4".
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
// The inverse of Hex. The loop needs two digits for a byte, so an odd digit at the end is dropped,
// and std::stoi throws on a pair that does not start with a hex digit.
std::string Bytes(const std::string &hex)
{
    std::string s;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) s += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return s;
}
// Little-endian. The casts to unsigned char keep a byte of 0x80 or more from being sign-extended
// into the upper bits. The caller makes sure that both bytes exist.
unsigned U16(const std::string &m, std::size_t at) { return static_cast<unsigned char>(m[at]) | static_cast<unsigned char>(m[at + 1]) << 8; }
// The low half comes first, so the bytes 05 82 08 00 give 0x00088205. The high half is widened
// before the shift, which keeps it out of the range of a signed int.
unsigned long U32(const std::string &m, std::size_t at) { return U16(m, at) | static_cast<unsigned long>(U16(m, at + 2)) << 16; }

// Owns a ZelString for the length of a scope. It is built with an explicit length because
// challenges contain zero bytes, at which a plain C string would end.
struct Str {
    ZelString s;
    explicit Str(const std::string &t) { ZelStringConstructCStrLen(&s, t.data(), static_cast<ZelUint>(t.size()), ZelAllocatorGetDefault()); }
    ~Str() { ZelStringDestruct(&s); }
};

// The target information of [MS-NLMP] 4.2.4: NetBIOS domain "Domain", computer "Server".
const std::string kTargetInfo = Bytes("02000c0044006f006d00610069006e0001000c0053006500720076006500720000000000");
// The same with a timestamp (AV pair 7) before the end.
const std::string kTargetInfoWithTime =
    kTargetInfo.substr(0, kTargetInfo.size() - 4) + Bytes("07000800") + Bytes("0011223344556677") + Bytes("00000000");
constexpr unsigned long kTargetInfoFlag = ZEL_CSNTLM_NEGOTIATE_TARGET_INFO;

// A CHALLENGE_MESSAGE of 48 bytes (or more) with the [MS-NLMP] 4.2 server challenge and, when
// given, target information behind the header (the flag is the caller's).
std::string Challenge(unsigned long flags, unsigned long type = 2, const char *signature = "NTLMSSP", const std::string &targetInfo = "")
{
    std::string m(48, '\0');
    // Seven characters are copied and byte 7 keeps its zero, which completes the eight-byte
    // signature.
    std::memcpy(&m[0], signature, 7);
    // Both numbers go out lowest byte first: type 2 becomes 02 00 00 00 at offset 8, and the flags
    // follow the same order at offset 20.
    for (int i = 0; i < 4; ++i) {
        m[8 + i] = static_cast<char>(type >> (8 * i));
        m[20 + i] = static_cast<char>(flags >> (8 * i));
    }
    const std::string server = Bytes("0123456789abcdef");
    m.replace(24, 8, server);
    // The length and the maximum length of the target information get the same value, low byte
    // first. 36 bytes give 24 00, and the 4100 bytes of the oversized case give 04 10.
    m[40] = m[42] = static_cast<char>(targetInfo.size() & 0xff);
    m[41] = m[43] = static_cast<char>(targetInfo.size() >> 8);
    // The payload starts right behind the 48-byte header. The three upper bytes of this offset
    // stay zero from the construction of the string.
    m[44] = 48;
    return m + targetInfo;
}
// A challenge of an NTLMv2 proxy: the client's flags, target information.
std::string V2Challenge(const std::string &targetInfo = kTargetInfo) { return Challenge(0x00088205 | kTargetInfoFlag, 2, "NTLMSSP", targetInfo); }
// Follows a field descriptor: the length stands at its start and the payload's offset four bytes
// later. The descriptors used here begin at 12 (LM), 20 (NT), 28 (domain) and 36 (user).
std::string Field(const std::string &m, std::size_t at) { return m.substr(U32(m, at + 4), U16(m, at)); }

// Stands in for the random source, so that the client challenge is the aa..aa of the protocol
// document and the hashes can be compared with constants.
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
    // The NTLMv1 permission and the random source belong to no object, so a test that changed them
    // would otherwise influence the next one.
    void TearDown() override
    {
        ZelCsWebProxyNtlmSetV1Allowed(false);
        ZelCsWebProxyNtlmSetRandomSource_(nullptr);
        ZelCsWebProxyUninitialize();
    }
    // The AUTHENTICATE_MESSAGE, or empty when the construction failed.
    std::string Authenticate(const std::string &challenge, const std::string &user, const std::string &password, const std::string &domain)
    {
        Str c(challenge), u(user), p(password), d(domain);
        ZelString out;
        // The string is destructed only after a successful construction, so a refusal must leave
        // nothing in it that needs releasing.
        if (!ZelCsWebProxyNtlmConstructAuthenticate(&out, &c.s, &u.s, &p.s, &d.s, ZelAllocatorGetDefault())) return {};
        // Copied with its size, because UTF-16 text and the numeric fields put zero bytes in the
        // middle of the message.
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
    // The encoder's result is the number of characters written and places the terminator. 32 bytes
    // become 44 characters, which fit into the 64 of the buffer.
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

    // Both settings are needed here: the fixed client challenge makes the hashes repeatable, and
    // without the permission these challenges, which carry no target information, would be
    // refused.
    ZelCsWebProxyNtlmSetRandomSource_(&ClientChallenge);
    ZelCsWebProxyNtlmSetV1Allowed(true);
    const std::string ess = Authenticate(Challenge(0x00088205), "User", "Password", "Domain");
    ASSERT_FALSE(ess.empty());
    // The payload begins behind the 64-byte header with the 24-byte LM field, so the NT field
    // starts at 64 + 24 = 88. With extended session security the LM field holds the client
    // challenge and sixteen zero bytes.
    EXPECT_EQ(Hex(reinterpret_cast<const ZelUint8 *>(ess.data()) + 64, 24), "aaaaaaaaaaaaaaaa" + std::string(32, '0'));
    EXPECT_EQ(Hex(reinterpret_cast<const ZelUint8 *>(ess.data()) + 88, 24), "7537f803ae367128ca458204bde7caf81e97ed2683267232");

    // Without extended session security the NTLMv1 response fills both fields: no LM response.
    const std::string v1 = Authenticate(Challenge(0x00000205), "User", "Password", "Domain");
    ASSERT_FALSE(v1.empty());
    EXPECT_EQ(Hex(reinterpret_cast<const ZelUint8 *>(v1.data()) + 88, 24), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    EXPECT_EQ(v1.substr(64, 24), v1.substr(88, 24));
    EXPECT_EQ(U32(v1, 60), ZEL_CSNTLM_AUTHENTICATE_FLAGS);
}

// [MS-NLMP] 4.2.4: NTOWFv2, and the NTLMv2 responses with time 0 and the section's target
// information: the LMv2 response, NTProofStr and the blob behind it.
TEST_F(Ntlm, PublishedNtlmV2ValuesOfTheProtocolDocument)
{
    ZelUint8 key[16];
    ASSERT_TRUE(ZelCsWebProxyNtlmGetNTOWFv2(key, "Password", "User", "Domain"));
    EXPECT_EQ(Hex(key, 16), "0c868a403bfd7a93a3001ef22ef02e3f");
    ZelUint8 lowerUser[16];
    ASSERT_TRUE(ZelCsWebProxyNtlmGetNTOWFv2(lowerUser, "Password", "user", "Domain"));
    EXPECT_EQ(Hex(lowerUser, 16), Hex(key, 16)); // the user name counts in upper case, the domain as given
    ASSERT_TRUE(ZelCsWebProxyNtlmGetNTOWFv2(lowerUser, "Password", "User", "DOMAIN"));
    EXPECT_NE(Hex(lowerUser, 16), Hex(key, 16));

    const std::string server = Bytes("0123456789abcdef"), client(8, '\xaa');
    ZelUint8 lm[24], nt[256];
    ZelSizeT ntLength = 0;
    const auto *info = reinterpret_cast<const ZelUint8 *>(kTargetInfo.data());
    // Time 0 is passed in because the published proof was computed over it. Another time would
    // change the proof and the blob.
    ASSERT_TRUE(ZelCsWebProxyNtlmGetV2Responses(key, reinterpret_cast<const ZelUint8 *>(server.data()),
                                                reinterpret_cast<const ZelUint8 *>(client.data()), 0, info, kTargetInfo.size(), true, lm, nt,
                                                sizeof nt, &ntLength));
    EXPECT_EQ(Hex(lm, 24), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    // 16 bytes of proof, 28 of fixed blob header, 36 of target information and 4 closing zeros
    // make 84.
    ASSERT_EQ(ntLength, 16 + 28 + kTargetInfo.size() + 4);
    EXPECT_EQ(Hex(nt, 16), "68cd0ab851e51c96aabc927bebef6a1c");
    EXPECT_EQ(Hex(nt + 16, ntLength - 16), "0101000000000000" "0000000000000000" "aaaaaaaaaaaaaaaa" "00000000" +
                                               Hex(info, kTargetInfo.size()) + "00000000");
    // Without the LM response its field is zero; a buffer too small for the blob is refused.
    ASSERT_TRUE(ZelCsWebProxyNtlmGetV2Responses(key, reinterpret_cast<const ZelUint8 *>(server.data()),
                                                reinterpret_cast<const ZelUint8 *>(client.data()), 0, info, kTargetInfo.size(), false, lm, nt,
                                                sizeof nt, &ntLength));
    EXPECT_EQ(Hex(lm, 24), std::string(48, '0'));
    // One byte less than the 84 needed. The reduced size is worked out before the call, so passing
    // ntLength as the output as well does no harm.
    EXPECT_FALSE(ZelCsWebProxyNtlmGetV2Responses(key, reinterpret_cast<const ZelUint8 *>(server.data()),
                                                 reinterpret_cast<const ZelUint8 *>(client.data()), 0, info, kTargetInfo.size(), true, lm,
                                                 nt, ntLength - 1, &ntLength));
}

// The message answers the challenge with the NTLMv2 responses: the blob carries the current time
// and the challenge's target information, unless the target information has the server's
// timestamp, which is then taken and the LM field left zero.
TEST_F(Ntlm, AuthenticateMessageAnswersWithNtlmV2)
{
    ZelCsWebProxyNtlmSetRandomSource_(&ClientChallenge);
    ZelUint8 key[16];
    ASSERT_TRUE(ZelCsWebProxyNtlmGetNTOWFv2(key, "Password", "User", "Domain"));
    const std::string server = Bytes("0123456789abcdef"), client(8, '\xaa');
    // The loop runs over addresses, so that the comparison below can tell which of the two target
    // informations is in use.
    for (const std::string *info : {&kTargetInfo, &kTargetInfoWithTime}) {
        const bool timed = info == &kTargetInfoWithTime;
        SCOPED_TRACE(timed ? "with the server's timestamp" : "without a timestamp");
        const std::string m = Authenticate(V2Challenge(*info), "User", "Password", "Domain");
        ASSERT_FALSE(m.empty());
        EXPECT_EQ(m.substr(0, 8), std::string("NTLMSSP\0", 8));
        EXPECT_EQ(U32(m, 8), 3u);
        EXPECT_EQ(U32(m, 60), ZEL_CSNTLM_AUTHENTICATE_FLAGS);
        const std::string lmField = Field(m, 12), ntField = Field(m, 20);
        ASSERT_EQ(ntField.size(), 16 + 28 + info->size() + 4);
        EXPECT_EQ(U32(m, 16), 64u);
        EXPECT_EQ(U32(m, 24), 88u);
        EXPECT_EQ(Field(m, 28), std::string("D\0o\0m\0a\0i\0n\0", 12));
        EXPECT_EQ(Field(m, 36), std::string("U\0s\0e\0r\0", 8));
        EXPECT_EQ(U32(m, 32), 88 + ntField.size());
        // Without a timestamp this is 88 + 84 + 12 + 8 = 192 bytes. The timestamp pair adds 12
        // bytes to the target information, which makes 204.
        EXPECT_EQ(m.size(), 88 + ntField.size() + 12 + 8);
        // The blob's time: the server's, or now (a FILETIME after 2020).
        ZelUint64 time = 0;
        // The time stands behind the 16-byte proof and the blob's first 8 bytes, hence offset 24,
        // lowest byte first. The server's bytes 00 11 .. 77 therefore read as 0x7766554433221100.
        for (int i = 0; i < 8; ++i) time |= ZelUint64(static_cast<unsigned char>(ntField[24 + i])) << (8 * i);
        if (timed) EXPECT_EQ(time, 0x7766554433221100ull);
        else EXPECT_GT(time, 132223104000000000ull);
        EXPECT_EQ(ntField.substr(16, 8), Bytes("0101000000000000"));
        EXPECT_EQ(ntField.substr(32, 8), client);
        EXPECT_EQ(ntField.substr(44, info->size()), *info);
        // The proof and the LM response are those of the published computation for that time.
        ZelUint8 lm[24], nt[256];
        ZelSizeT ntLength = 0;
        // The time found in the message is fed back into the computation, so the proof can be
        // checked exactly although the clock decided its value.
        ASSERT_TRUE(ZelCsWebProxyNtlmGetV2Responses(key, reinterpret_cast<const ZelUint8 *>(server.data()),
                                                    reinterpret_cast<const ZelUint8 *>(client.data()), time,
                                                    reinterpret_cast<const ZelUint8 *>(info->data()), info->size(), !timed, lm, nt, sizeof nt,
                                                    &ntLength));
        EXPECT_EQ(ntField, std::string(reinterpret_cast<const char *>(nt), ntLength));
        EXPECT_EQ(lmField, std::string(reinterpret_cast<const char *>(lm), 24));
        if (timed) EXPECT_EQ(lmField, std::string(24, '\0'));
        else EXPECT_EQ(Hex(lm, 24), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    }
    // A fresh client challenge each time.
    ZelCsWebProxyNtlmSetRandomSource_(nullptr);
    // Bytes 32 to 39 of the NT field are the client challenge. With the replaced source removed,
    // two messages must differ there.
    EXPECT_NE(Field(Authenticate(V2Challenge(), "u", "p", ""), 20).substr(32, 8), Field(Authenticate(V2Challenge(), "u", "p", ""), 20).substr(32, 8));
}

// A challenge without target information admits NTLMv1 alone: refused with a clear record unless
// NTLMv1 is allowed, and then answered as before.
TEST_F(Ntlm, ChallengesThatAdmitOnlyNtlmV1AreRefusedUnlessAllowed)
{
    constexpr const char *kRefused = "accepts only NTLMv1 responses, which are refused (NTLMv1 is not allowed)";
    EXPECT_FALSE(ZelCsWebProxyNtlmIsV1Allowed());
    // The last two challenges are halves of a valid one: the flag without target information, and
    // target information without the flag. Either half alone counts as a challenge without target
    // information.
    for (const std::string &challenge : {Challenge(0x00088205), Challenge(0x00000205), Challenge(0x00088205 | kTargetInfoFlag),
                                          Challenge(0x00088205, 2, "NTLMSSP", kTargetInfo)}) {
        ZelLogCapture log("all");
        EXPECT_TRUE(Authenticate(challenge, "alice", "secret", "").empty());
        EXPECT_EQ(log.Count(kRefused), 1u);
    }
    ZelCsWebProxyNtlmSetV1Allowed(true);
    ZelLogCapture log("all");
    const std::string m = Authenticate(Challenge(0x00088205), "alice", "secret", "");
    // 64 bytes of header, two responses of 24, no domain and ten bytes for "alice" in UTF-16 make
    // 122, so the user name starts at 112.
    ASSERT_EQ(m.size(), 122u);
    EXPECT_EQ(U16(m, 20), 24u);
    EXPECT_EQ(m.substr(112), std::string("a\0l\0i\0c\0e\0", 10));
    EXPECT_EQ(log.Count(kRefused), 0u);
    // Allowed or not, a challenge with target information gets NTLMv2.
    EXPECT_EQ(U16(Authenticate(V2Challenge(), "alice", "secret", ""), 20), 16 + 28 + kTargetInfo.size() + 4);
}

TEST_F(Ntlm, NamesBecomeUtf16FromUtf8)
{
    const std::string m = Authenticate(V2Challenge(), "J\xc3\xbcrgen\xf0\x9f\x98\x80", "pw", "D");
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(U16(m, 28), 2u);
    EXPECT_EQ(U16(m, 36), 16u); // six characters and one surrogate pair
    EXPECT_EQ(Field(m, 28), std::string("D\0", 2));
    // Low byte first: U+00FC becomes fc 00, and U+1F600 becomes the pair d83d de00, stored as 3d
    // d8 00 de.
    EXPECT_EQ(Field(m, 36), std::string("J\0\xfc\0r\0g\0e\0n\0\x3d\xd8\x00\xde", 16));
    EXPECT_EQ(U32(m, 36 + 4), U32(m, 28 + 4) + 2);
    // NTOWFv2 takes the user name in upper case, the Latin-1 letters too.
    ZelUint8 a[16], b[16];
    ASSERT_TRUE(ZelCsWebProxyNtlmGetNTOWFv2(a, "pw", "J\xc3\xbcrgen", "D"));
    ASSERT_TRUE(ZelCsWebProxyNtlmGetNTOWFv2(b, "pw", "J\xc3\x9cRGEN", "D"));
    EXPECT_EQ(Hex(a, 16), Hex(b, 16));
    // The first text ends inside a two-byte sequence, and the second holds a byte that never
    // occurs in UTF-8. Each makes the whole construction fail, in the user name as in the
    // password.
    EXPECT_TRUE(Authenticate(V2Challenge(), "bad\xc3", "pw", "").empty());
    EXPECT_TRUE(Authenticate(V2Challenge(), "u", "bad\xff", "").empty());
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
        {"empty password", V2Challenge(), "u", "", "ZelStrToUnicode failed"},
        {"user too large for the message", V2Challenge(), std::string(600, 'u'), "p", "couldn't add 1200 bytes payload"},
        {"target information past the end", V2Challenge().substr(0, 48 + 10), "u", "p", "malformed targetInfo in challenge (length 36 at offset 48 of 58)"},
        {"target information without its end", V2Challenge(kTargetInfo.substr(0, kTargetInfo.size() - 4)), "u", "p",
         "malformed targetInfo in challenge (length 32 at offset 48 of 80)"},
        {"AV pair longer than its field", V2Challenge(Bytes("02000c00446f")), "u", "p", "malformed targetInfo in challenge"},
        {"timestamp of four bytes", V2Challenge(Bytes("07000400001122330000000000")), "u", "p", "malformed targetInfo in challenge"},
        {"target information over 4096 bytes", V2Challenge(Bytes("0100fc0f") + std::string(0x0ffc, 'x') + Bytes("00000000")), "u", "p",
         "malformed targetInfo in challenge"},
    };
    // A fresh capture for each case keeps the count of one to this case alone. The oversized user
    // shows the doubling by UTF-16: 600 letters ask for 1200 bytes. The cut target information
    // claims 36 bytes at offset 48 of a message of 58.
    for (const Case &c : cases) {
        ZelLogCapture log("all");
        EXPECT_TRUE(Authenticate(c.challenge, c.user, c.password, "").empty()) << c.what;
        if (c.log != nullptr) EXPECT_EQ(log.Count(c.log), 1u) << c.what;
    }
    // A long password is fine with the responses of either version: no LM hash limits it.
    EXPECT_FALSE(Authenticate(V2Challenge(), "u", std::string(15, 'p'), "").empty());
    ZelCsWebProxyNtlmSetV1Allowed(true);
    EXPECT_FALSE(Authenticate(Challenge(0), "u", std::string(15, 'p'), "").empty());
    EXPECT_FALSE(Authenticate(Challenge(0x00080000), "u", std::string(15, 'p'), "").empty());
    EXPECT_TRUE(Authenticate(Challenge(0), "u", "", "").empty());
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
    // Each expanded byte holds seven key bits above a parity bit that makes the number of ones
    // odd. Seven ones are odd already, so the parity bit is 0 and the byte fe; seven zeros need a
    // 1 and give 01.
    EXPECT_EQ(Hex(expanded, 8), "fefefefefefefefe");
}

TEST(NtlmRefusal, ConstructorsGiveBackWhatTheyTook)
{
    ASSERT_TRUE(ZelCsWebProxyInitialize());
    Str c(V2Challenge()), u("user"), p("pw"), d("dom");
    // The inputs were built with the default allocator outside the callback, so the ledger sees
    // just what the constructors take. Each message is released only if its construction
    // succeeded.
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelString out;
        if (ZelCsWebProxyNtlmConstructNegotiate(&out, ledger)) ZelStringDestruct(&out);
        if (ZelCsWebProxyNtlmConstructAuthenticate(&out, &c.s, &u.s, &p.s, &d.s, ledger)) ZelStringDestruct(&out);
    });
    ZelCsWebProxyUninitialize();
}

} // namespace
