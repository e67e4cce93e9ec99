// The SASL client texts against the examples of RFC 5802 and RFC 4616, and the server answers
// a login must refuse.
#include <gtest/gtest.h>

#include <string>

#include "Os/ZelMemory.h"
#include "Utils/ZelBase64.h"
#include "Xmpp/PlugIn/ZelXmppSasl.h"

namespace {

// Owns a ZelString for the length of a scope. The destructor releases it even when a failed ASSERT
// leaves the test early.
struct Text {
    ZelString s;
    Text() { ZelStringConstructDefault(&s, ZelAllocatorGetDefault()); }
    ~Text() { ZelStringDestruct(&s); }
    // Uses the stored length, so zero bytes inside the text would be kept.
    std::string str() const { return {ZelStringCStr(&s), ZelStringLength(&s)}; }
};

const char *kNonce = "fyko+d2lbbFgONRv9qkxdawL";
// The server's nonce begins with kNonce and goes on after it, which is the condition for the
// client to accept it.
const std::string kServerFirst = "r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096";

TEST(XmppSasl, PlainMessageIsTheRfc4616Example)
{
    Text m;
    ASSERT_TRUE(ZelXmppSaslPlainMessage("tim", "tanstaaftanstaaf", &m.s));
    // The message holds zero bytes, so it is compared in its Base64 form. Its 1 + 3 + 1 + 16 = 21
    // bytes become 28 characters and a terminator, well within the buffer.
    char b64[64];
    ZelBase64Encode(ZelStringCStr(&m.s), ZelStringLength(&m.s), b64, false);
    EXPECT_STREQ(b64, "AHRpbQB0YW5zdGFhZnRhbnN0YWFm");
}

// Walks through one complete login: the client-first text is handed on to the second step, and the
// signature from there to the check of the server's last message. With the nonce, salt and count
// fixed, the proof is the same on every run.
TEST(XmppSasl, ScramSha1IsTheRfc5802ExampleWithItsNonce)
{
    Text first, final_, signature;
    // The user's domain is not part of the SCRAM name.
    ASSERT_TRUE(ZelXmppSaslScramClientFirst("user@localhost", kNonce, &first.s));
    EXPECT_EQ(first.str(), "n,,n=user,r=fyko+d2lbbFgONRv9qkxdawL");
    ASSERT_EQ(ZelXmppSaslScramClientFinal("pencil", &first.s, kServerFirst.data(), kServerFirst.size(), &final_.s,
                                          &signature.s),
              ZEL_XMPPSASL_SCRAM_Ok);
    EXPECT_EQ(final_.str(), "c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,p=v0X8v3Bz2T0CJGbJQyF0X+HI4Ts=");
    EXPECT_EQ(signature.str(), "rmF9pqV8S7suAoZWja4dJRkFsKQ=");
    const std::string good = "v=rmF9pqV8S7suAoZWja4dJRkFsKQ=";
    EXPECT_TRUE(ZelXmppSaslScramVerifyServerFinal(good.data(), good.size(), &signature.s));
    // Each text misses in its own way: the padding is cut off, the first character is changed, the
    // "v=" is missing, the server reports an error, or there is no text at all.
    for (std::string bad : {"v=rmF9pqV8S7suAoZWja4dJRkFsKQ", "v=smF9pqV8S7suAoZWja4dJRkFsKQ=", "rmF9pqV8S7suAoZWja4dJRkFsKQ=",
                            "e=invalid-proof", ""})
        EXPECT_FALSE(ZelXmppSaslScramVerifyServerFinal(bad.data(), bad.size(), &signature.s)) << bad;
}

TEST(XmppSasl, ScramNameEscapesEqualsAndComma)
{
    // The name has no "@", so it is used up to its end.
    Text first;
    ASSERT_TRUE(ZelXmppSaslScramClientFirst("a=b,c", "N", &first.s));
    EXPECT_EQ(first.str(), "n,,n=a=3Db=2Cc,r=N");
}

TEST(XmppSasl, ScramRefusesServerFirstMessagesThatCannotBeTrusted)
{
    // The first row is the smallest acceptable extension, one character more than the client's
    // nonce; the same nonce without an addition is a mismatch. 4095 and 1000001 lie just outside
    // the bounds. The long row of nines is stopped at its seventh digit, long before it could
    // overflow, and "40x6" is malformed at the "x", before the floor is looked at.
    struct Case {
        std::string serverFirst;
        ZelXmppSaslScramResult result;
    } cases[] = {
        {"r=fyko+d2lbbFgONRv9qkxdawLX,s=QSXCR+Q6sek8bf92,i=4096", ZEL_XMPPSASL_SCRAM_Ok},
        {"r=XXXX+d2lbbFgONRv9qkxdawL3rfc,s=QSXCR+Q6sek8bf92,i=4096", ZEL_XMPPSASL_SCRAM_NonceMismatch},
        {"r=fyko+d2lbbFgONRv9qkxdawL,s=QSXCR+Q6sek8bf92,i=4096", ZEL_XMPPSASL_SCRAM_NonceMismatch},
        {"r=fyko+d2lbbFgONRv9qkx,s=QSXCR+Q6sek8bf92,i=4096", ZEL_XMPPSASL_SCRAM_NonceMismatch},
        {"r=fyko+d2lbbFgONRv9qkxdawL3rfc,s=QSXCR+Q6sek8bf92,i=4095", ZEL_XMPPSASL_SCRAM_Iterations},
        {"r=fyko+d2lbbFgONRv9qkxdawL3rfc,s=QSXCR+Q6sek8bf92,i=1000001", ZEL_XMPPSASL_SCRAM_Iterations},
        {"r=fyko+d2lbbFgONRv9qkxdawL3rfc,s=QSXCR+Q6sek8bf92,i=99999999999999999999999", ZEL_XMPPSASL_SCRAM_Iterations},
        {"r=fyko+d2lbbFgONRv9qkxdawL3rfc,s=QSXCR+Q6sek8bf92,i=0", ZEL_XMPPSASL_SCRAM_Iterations},
        {"r=fyko+d2lbbFgONRv9qkxdawL3rfc,s=QSXCR+Q6sek8bf92,i=40x6", ZEL_XMPPSASL_SCRAM_Malformed},
        {"r=fyko+d2lbbFgONRv9qkxdawL3rfc,s=QSXCR+Q6sek8bf92", ZEL_XMPPSASL_SCRAM_Malformed},
        {"r=fyko+d2lbbFgONRv9qkxdawL3rfc,i=4096", ZEL_XMPPSASL_SCRAM_Malformed},
        {"s=QSXCR+Q6sek8bf92,i=4096", ZEL_XMPPSASL_SCRAM_Malformed},
        {"r=fyko+d2lbbFgONRv9qkxdawL3rfc,s=not base64!,i=4096", ZEL_XMPPSASL_SCRAM_Malformed},
        {"", ZEL_XMPPSASL_SCRAM_Malformed},
    };
    Text first;
    // One client-first text serves all rows, because the second step only reads it.
    ASSERT_TRUE(ZelXmppSaslScramClientFirst("user", kNonce, &first.s));
    for (const Case &c : cases) {
        // New strings for each row, so the output of an accepted message cannot be mistaken for
        // that of a refused one.
        Text final_, signature;
        EXPECT_EQ(ZelXmppSaslScramClientFinal("pencil", &first.s, c.serverFirst.data(), c.serverFirst.size(), &final_.s,
                                              &signature.s),
                  c.result)
            << c.serverFirst;
        // A refused message must leave no proof behind that a caller could send by mistake.
        if (c.result != ZEL_XMPPSASL_SCRAM_Ok) EXPECT_EQ(final_.str(), "") << c.serverFirst;
    }
}

} // namespace

namespace {

// DIGEST-MD5 as this client speaks it (qop auth, nc 1, digest-uri "xmpp/" + realm); the values are
// Python's hashlib over the same definition. Quoted values appear once quoted; without a realm the
// domain stands for it; the server's last step gives its rspauth; without a nonce, no answer.
TEST(XmppSasl, DigestMd5ResponseAndServerProof)
{
    // Shared by three rows: realm in quotes, realm left out, and values without quotes. All must
    // give the same bytes, since the domain passed in equals the realm.
    const std::string expected =
        "username=\"chris\",realm=\"localhost\",nonce=\"OA6MG9tEQGm2hh\",cnonce=\"OA6MHXh6VqTrRk\",nc=00000001,qop=auth,"
        "maxbuf=65536,digest-uri=\"xmpp/localhost\",response=ebcb7202363971cd1cb40f48a7e2dd97";
    // In the row with only rspauth, the server's value is expected in response and the other
    // output stays empty. A realm without a nonce is not enough for an answer.
    struct Case {
        std::string challenge;
        ZelXmppSaslDigestResult result;
        std::string response;
        std::string rspauth;
    } cases[] = {
        {"realm=\"localhost\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\",charset=utf-8,algorithm=md5-sess", ZEL_XMPPSASL_DIGEST_Response,
         expected, "78c9829de41b509f4a15706f7ff69716"},
        {"nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\",charset=utf-8,algorithm=md5-sess", ZEL_XMPPSASL_DIGEST_Response, expected,
         "78c9829de41b509f4a15706f7ff69716"},
        {"realm=localhost,nonce=OA6MG9tEQGm2hh,qop=auth", ZEL_XMPPSASL_DIGEST_Response, expected, "78c9829de41b509f4a15706f7ff69716"},
        {"rspauth=78c9829de41b509f4a15706f7ff69716", ZEL_XMPPSASL_DIGEST_RspAuth, "78c9829de41b509f4a15706f7ff69716", ""},
        {"realm=\"localhost\",qop=\"auth\"", ZEL_XMPPSASL_DIGEST_Malformed, "", ""},
        {"", ZEL_XMPPSASL_DIGEST_Malformed, "", ""},
    };
    for (const Case &c : cases) {
        // Both outputs start empty in every row, so the rows that expect an empty text also check
        // that nothing was written.
        ZelString response, rspauth;
        ZelStringConstructDefault(&response, ZelAllocatorGetDefault());
        ZelStringConstructDefault(&rspauth, ZelAllocatorGetDefault());
        EXPECT_EQ(ZelXmppSaslDigestMd5("chris", "localhost", "secret", c.challenge.data(), static_cast<ZelUint>(c.challenge.size()),
                                       "OA6MHXh6VqTrRk", &response, &rspauth),
                  c.result)
            << c.challenge;
        EXPECT_EQ(std::string(ZelStringCStr(&response)), c.response) << c.challenge;
        EXPECT_EQ(std::string(ZelStringCStr(&rspauth)), c.rspauth) << c.challenge;
        ZelStringDestruct(&response);
        ZelStringDestruct(&rspauth);
    }
}

// X-FACEBOOK-PLATFORM: the challenge's method and nonce (the last of each) come back with the key
// and token; a challenge without version 1, its method or its nonce gets no answer.
TEST(XmppSasl, PlatformResponseToTheChallenge)
{
    // The fields have a fixed order whatever the order of the challenge, which is why three
    // differently arranged challenges share this text.
    const std::string full = "method=auth.xmpp_login&api_key=app-7&access_token=tok&call_id=1&v=1&nonce=N1";
    // The third row repeats method and nonce, and the last of each must win. The same rule makes
    // "version=1&version=10" a refusal, as 10 replaces 1. Empty values are still answered, and the
    // unknown "extra" is ignored.
    struct Case {
        std::string challenge;
        bool answered;
        std::string response;
    } cases[] = {
        {"version=1&method=auth.xmpp_login&nonce=N1", true, full},
        {"nonce=N1&method=auth.xmpp_login&version=1&extra=x", true, full},
        {"version=1&method=old&nonce=N0&method=auth.xmpp_login&nonce=N1", true, full},
        {"version=1&method=&nonce=", true, "method=&api_key=app-7&access_token=tok&call_id=1&v=1&nonce="},
        {"version=2&method=auth.xmpp_login&nonce=N1", false, ""},
        {"version=1&version=10&method=auth.xmpp_login&nonce=N1", false, ""},
        {"version=1&nonce=N1", false, ""},
        {"version=1&method=auth.xmpp_login", false, ""},
        {"method=auth.xmpp_login&nonce=N1", false, ""},
        {"", false, ""},
    };
    for (const Case &c : cases) {
        Text out;
        EXPECT_EQ(ZelXmppSaslPlatformResponse(c.challenge.data(), static_cast<ZelUint>(c.challenge.size()), "app-7", "tok", &out.s),
                  c.answered)
            << c.challenge;
        // Checked for refusals as well: after a false result the output must still be empty.
        EXPECT_EQ(out.str(), c.response) << c.challenge;
    }
}

} // namespace
