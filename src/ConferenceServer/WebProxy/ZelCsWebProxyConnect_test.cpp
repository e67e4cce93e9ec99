/*
 * Checks the CONNECT exchange through its C interface with literal byte strings and no connection.
 * Texts go in through a scoped ZelString holder. Recognize drives a recogniser over a list of
 * pieces, and Parse hands a finished answer to the parser. Results come back as ZelStrings that
 * exist only when the call succeeded, so the tests look at the status first and then destruct
 * exactly what was constructed. The last test runs the same calls on a ledger allocator and
 * accepts success or failure at each step.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConferenceServer/WebProxy/ZelCsWebProxyConnect.h"
#include "ConferenceServer/WebProxy/ZelCsWebProxyNtlm.h"
#include "Os/ZelMemory.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

// Owns one constructed ZelString for the length of a scope, so that &x.s can be passed as an
// input. Pass it by reference: an implicit copy would have both destructors release the same
// string.
struct ConnectText {
    ZelString s;
    // The length is passed explicitly, so the string's extent is t.size() and does not depend on
    // finding a terminator.
    explicit ConnectText(const std::string &t) { ZelStringConstructCStrLen(&s, t.data(), static_cast<ZelUint>(t.size()), ZelAllocatorGetDefault()); }
    ~ConnectText() { ZelStringDestruct(&s); }
    std::string str() const { return std::string(ZelStringCStr(&s), s.size); }
};

// Copies the text out and destructs the source. Call it once per constructed string; afterwards
// the same variable may be constructed again, as the request test does with request.
std::string Take(ZelString *s)
{
    std::string out(ZelStringCStr(s), s->size);
    ZelStringDestruct(s);
    return out;
}

class WebProxyConnect : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, but TearDown still runs.
    void SetUp() override { ASSERT_TRUE(ZelCsWebProxyInitialize()); }
    void TearDown() override { ZelCsWebProxyUninitialize(); }

    // Feeds the pieces in order: the answer (empty when none completed) and the bytes after it.
    std::pair<std::string, std::string> Recognize(const std::vector<std::string> &pieces, ZelCsWebProxyRecv *last = nullptr)
    {
        ZelCsWebProxyResponseRecognizer r;
        ZelCsWebProxyResponseRecognizerConstruct(&r, ZelAllocatorGetDefault());
        std::pair<std::string, std::string> out;
        bool done = false;
        for (const std::string &p : pieces) {
            // Once an answer is complete, later pieces bypass the recogniser: they are tunnel
            // bytes, and feeding them in would begin the wait for another answer.
            if (done) {
                out.second += p;
                continue;
            }
            ZelString answer;
            ZelUint used = 0;
            const ZelCsWebProxyRecv got = ZelCsWebProxyTransportRecvConnectResponse(
                &r, reinterpret_cast<const ZelUint8 *>(p.data()), static_cast<ZelUint>(p.size()), &answer, &used);
            if (last != nullptr) *last = got;
            // Nothing was constructed in answer on a failure, so leaving the loop at once is
            // enough, and the caller sees an empty first string.
            if (got == ZEL_CSWEBPROXY_RECV_Failed) break;
            if (got == ZEL_CSWEBPROXY_RECV_Complete) {
                out.first = Take(&answer);
                // used counts from the start of this piece, not of the whole stream. If the piece
                // is "\ntunnel bytes" and the newline ends the answer, used is 1 and the remainder
                // is "tunnel bytes".
                out.second = p.substr(used);
                done = true;
            }
        }
        // Reached after completion, failure or running out of pieces, so bytes saved for an
        // unfinished answer are released too.
        ZelCsWebProxyResponseRecognizerDestruct(&r);
        return out;
    }
    // The answer text is gone when this returns, while parsed lives on with a challenge string of
    // its own. The caller must destruct that challenge when the result is 0 and must leave it
    // alone otherwise.
    ZelUint32 Parse(const std::string &answer, const ZelCsWebProxyChoice &choice, ZelCsWebProxyParsed *parsed)
    {
        ConnectText a(answer);
        return ZelCsWebProxyTransportParseConnectResponse(&a.s, &choice, parsed, ZelAllocatorGetDefault());
    }
};

TEST_F(WebProxyConnect, RequestWithoutAndWithBasicAndItsMaskedForm)
{
    ConnectText dest("conf.example:443");
    ZelString request, masked;
    // A null scheme name leaves out the Proxy-Authorization line, and a null masked skips the
    // loggable copy.
    ASSERT_EQ(ZelCsWebProxyBuildConnectRequest(&request, nullptr, &dest.s, nullptr, nullptr, 0, ZelAllocatorGetDefault()), 0u);
    EXPECT_EQ(Take(&request), "CONNECT conf.example:443 HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n");
    // The 9 credential bytes make 12 Base64 characters without padding. The masked form always
    // shows 8 asterisks, so it does not give away the credential's length either.
    ASSERT_EQ(ZelCsWebProxyBuildConnectRequest(&request, &masked, &dest.s, "Basic", "user:pass", 9, ZelAllocatorGetDefault()), 0u);
    EXPECT_EQ(Take(&request),
              "CONNECT conf.example:443 HTTP/1.0\r\nProxy-Connection: keep-alive\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
    const std::string m = Take(&masked);
    EXPECT_EQ(m.find("dXNlcjpwYXNz"), std::string::npos);
    EXPECT_NE(m.find("Proxy-Authorization: Basic ********\r\n"), std::string::npos);
}

TEST_F(WebProxyConnect, DestinationsTheConnectLineRefuses)
{
    // The port is tested on both sides of its range: 1 and 65535 pass, 0 and 65536 do not. The CR
    // LF case matters most, since accepting it would let a destination add its own header line to
    // the request. In the last case the \x01 escape ends at the "s", which is not a hexadecimal
    // digit.
    struct Case {
        const char *text;
        bool valid;
    } cases[] = {{"conf.example:443", true}, {"10.0.0.1:1", true},   {"[::1]:65535", true},       {"[fe80::1%eth0]:80", true},
                 {"host:80\r\nX: y", false}, {"host", false},        {"host:0", false},           {"host:65536", false},
                 {"a b:1", false},           {":80", false},         {"[::1]80", false},          {"host:8a", false},
                 {"host:\t80", false},       {"", false},            {"ho\x01st:80", false}};
    for (const Case &c : cases) {
        ConnectText dest(c.text);
        ZelString request;
        const ZelUint32 status = ZelCsWebProxyBuildConnectRequest(&request, nullptr, &dest.s, nullptr, nullptr, 0, ZelAllocatorGetDefault());
        EXPECT_EQ(status, c.valid ? 0u : static_cast<ZelUint32>(ZEL_CSWEBPROXY_STATUS_BuildFailed)) << c.text;
        // A refused destination leaves request unconstructed, so it is destructed only after a 0.
        if (status == 0) ZelStringDestruct(&request);
    }
}

TEST_F(WebProxyConnect, AnswerRecognisedAcrossPiecesWithTheTunnelsFirstBytes)
{
    // Both markers are cut by piece borders. "HT" ends the first piece with 2 characters matched
    // and "TP" brings it to 4; the second piece ends with 3 characters of the final "\r\n\r\n",
    // and the newline opening the third completes it. The leading "junk " is not part of the
    // answer.
    const auto [answer, rest] = Recognize({"junk HT", "TP/1.1 200 Connection established\r\n\r", "\ntunnel bytes"});
    EXPECT_EQ(answer, "HTTP/1.1 200 Connection established\r\n\r\n");
    EXPECT_EQ(rest, "tunnel bytes");
    // A word begun again inside a mismatch is still found.
    EXPECT_EQ(Recognize({"HHTTP/1.0 200 OK\r\r\n\r\n"}).first, "HTTP/1.0 200 OK\r\r\n\r\n");
    // One byte at a time.
    std::vector<std::string> bytes;
    // Every match must survive between calls here. The answer completes on its last newline with
    // used at 1, and the five pieces of "after" are then gathered by Recognize itself.
    for (char c : std::string("HTTP/1.1 407 x\r\n\r\nafter")) bytes.emplace_back(1, c);
    const auto single = Recognize(bytes);
    EXPECT_EQ(single.first, "HTTP/1.1 407 x\r\n\r\n");
    EXPECT_EQ(single.second, "after");
}

TEST_F(WebProxyConnect, MoreThanTheLimitBeforeTheEndIsRefused)
{
    // The capture has to exist before Recognize runs, or the message counted below would be
    // missed.
    ZelLogCapture log("all");
    ZelCsWebProxyRecv last = ZEL_CSWEBPROXY_RECV_Incomplete;
    // The status line takes 17 bytes, so the second piece brings the total to 65553, past the
    // limit of 65536. Recognize stops at the failure, and the terminator in the third piece cannot
    // rescue the answer.
    const auto got = Recognize({"HTTP/1.1 200 OK\r\n", std::string(ZEL_CSWEBPROXY_RESPONSE_LIMIT, 'x'), "\r\n\r\n"}, &last);
    EXPECT_EQ(last, ZEL_CSWEBPROXY_RECV_Failed);
    EXPECT_TRUE(got.first.empty());
    // The log text is compared as spelled here, so a change to the message needs the same change
    // in this test.
    EXPECT_EQ(log.Count("WebProxyTransportRecvConnectResponse: Too much data, saftey limit reached. Aborting response wait."), 1u);
}

TEST_F(WebProxyConnect, StatusIsReadFromTheStatusLine)
{
    // None of these answers is a 407, so the choice does not affect the results. The cases pin the
    // status to exactly three digits right after an HTTP/x.y version: 2000 and 20x are malformed,
    // and the 200 inside the reason phrase of the 502 is ignored. A missing reason phrase is fine,
    // a missing line end is not.
    const ZelCsWebProxyChoice choice{true, true, false, true, false, false, false};
    struct Case {
        const char *answer;
        ZelUint32 status;
    } cases[] = {{"HTTP/1.1 200 Connection established\r\n\r\n", 0},
                 {"HTTP/1.0 200\r\n\r\n", 0},
                 {"HTTP/1.1 403 Forbidden\r\n\r\n", ZEL_CSWEBPROXY_STATUS_UnexpectedStatus},
                 {"HTTP/1.1 401 Unauthorized\r\n\r\n", ZEL_CSWEBPROXY_STATUS_CredentialsRefused},
                 {"HTTP/1.1 502 Bad 200 Gateway\r\n\r\n", ZEL_CSWEBPROXY_STATUS_UnexpectedStatus},
                 {"HTTP/1.1 2000 OK\r\n\r\n", ZEL_CSWEBPROXY_STATUS_MalformedResponse},
                 {"HTTP/2 200\r\n\r\n", ZEL_CSWEBPROXY_STATUS_MalformedResponse},
                 {"HTTP/1.1 20x\r\n\r\n", ZEL_CSWEBPROXY_STATUS_MalformedResponse},
                 {"HTTP/1.1 200 OK", ZEL_CSWEBPROXY_STATUS_MalformedResponse}};
    for (const Case &c : cases) {
        ZelCsWebProxyParsed parsed;
        const ZelUint32 status = Parse(c.answer, choice, &parsed);
        EXPECT_EQ(status, c.status) << c.answer;
        // A 200 carries no challenge, but the string is constructed all the same and has to be
        // destructed.
        if (status == 0) ZelStringDestruct(&parsed.challenge);
    }
}

TEST_F(WebProxyConnect, SchemeChoiceFromProxyAuthenticate)
{
    // Basic comes first on purpose: a parser that took the first offer it could use would fail the
    // NTLM cases.
    const std::string both = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\nProxy-Authenticate: NTLM\r\n\r\n";
    // Several cases differ in a single flag. With both offered and NTLM disabled, TLS gives Basic,
    // but a plain connection gives CredentialsNeeded, because the password would travel readable
    // although the proxy could do better. The downgrade holds over TLS as well, whereas the Basic
    // refusal does not. For a failing case the scheme column is 0 and is not compared.
    struct Case {
        const char *what;
        std::string answer;
        ZelCsWebProxyChoice choice; // basic, ntlm, negotiate, auth info, secure, stronger offered before, Basic refused
        ZelUint32 status;
        ZelInt32 scheme;
    } cases[] = {
        {"plain: NTLM before Basic", both, {true, true, false, true, false, false, false}, 0, ZEL_CSWEBPROXY_SCHEME_Ntlm},
        {"TLS: NTLM before Basic too", both, {true, true, false, true, true, false, false}, 0, ZEL_CSWEBPROXY_SCHEME_Ntlm},
        {"TLS, NTLM offered but not ours: Basic", both, {true, false, false, true, true, false, false}, 0, ZEL_CSWEBPROXY_SCHEME_Basic},
        {"only Basic after NTLM was chosen", "HTTP/1.1 407 x\r\nProxy-Authenticate: Basic realm=\"r\"\r\n\r\n",
         {true, true, false, true, false, true, false}, ZEL_CSWEBPROXY_STATUS_SchemeDowngrade, 0},
        {"only Basic after NTLM was chosen, over TLS", "HTTP/1.1 407 x\r\nProxy-Authenticate: Basic realm=\"r\"\r\n\r\n",
         {true, true, false, true, true, true, false}, ZEL_CSWEBPROXY_STATUS_SchemeDowngrade, 0},
        {"NTLM again after NTLM", both, {true, true, false, true, false, true, false}, 0, ZEL_CSWEBPROXY_SCHEME_Ntlm},
        {"only Basic, refused over a plain connection", "HTTP/1.1 407 x\r\nProxy-Authenticate: Basic realm=\"r\"\r\n\r\n",
         {true, true, false, true, false, false, true}, ZEL_CSWEBPROXY_STATUS_BasicRefused, 0},
        {"only Basic, refused but over TLS", "HTTP/1.1 407 x\r\nProxy-Authenticate: Basic realm=\"r\"\r\n\r\n",
         {true, true, false, true, true, false, true}, 0, ZEL_CSWEBPROXY_SCHEME_Basic},
        {"Basic and NTLM before Negotiate, which is ours",
         "HTTP/1.1 407 x\r\nProxy-Authenticate: Basic\r\nProxy-Authenticate: NTLM\r\nProxy-Authenticate: Negotiate\r\n\r\n",
         {true, true, true, true, false, false, false}, 0, ZEL_CSWEBPROXY_SCHEME_Negotiate},
        {"Basic before Negotiate, which is not ours", "HTTP/1.1 407 x\r\nProxy-Authenticate: Basic\r\nProxy-Authenticate: Negotiate\r\n\r\n",
         {true, true, false, true, false, false, false}, 0, ZEL_CSWEBPROXY_SCHEME_Basic},
        {"plain, NTLM offered but not ours: no password in the clear", both, {true, false, false, true, false, false, false},
         ZEL_CSWEBPROXY_STATUS_CredentialsNeeded, 0},
        {"only Basic", "HTTP/1.1 407 x\r\nProxy-Authenticate: Basic realm=\"r\"\r\n\r\n", {true, true, false, true, false, false, false}, 0,
         ZEL_CSWEBPROXY_SCHEME_Basic},
        {"field name in lower case", "HTTP/1.1 407 x\r\nproxy-authenticate: NTLM\r\n\r\n", {true, true, false, true, false, false, false}, 0,
         ZEL_CSWEBPROXY_SCHEME_Ntlm},
        {"field name inside another line", "HTTP/1.1 407 x\r\nX-Note: Proxy-Authenticate: NTLM\r\n\r\n", {true, true, false, true, false, false, false},
         ZEL_CSWEBPROXY_STATUS_NoScheme, 0},
        {"no auth information", both, {false, false, false, false, false, false, false}, ZEL_CSWEBPROXY_STATUS_CredentialsNeeded, 0},
        {"only Negotiate", "HTTP/1.1 407 x\r\nProxy-Authenticate: Negotiate\r\n\r\n", {true, true, false, true, false, false, false},
         ZEL_CSWEBPROXY_STATUS_NoScheme, 0},
        {"Negotiate before NTLM", "HTTP/1.1 407 x\r\nProxy-Authenticate: Negotiate\r\nProxy-Authenticate: NTLM\r\n\r\n",
         {true, true, false, true, true, false, false}, 0, ZEL_CSWEBPROXY_SCHEME_Ntlm},
        {"NTLM challenge not Base64", "HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM ***\r\n\r\n", {true, true, false, true, false, false, false},
         ZEL_CSWEBPROXY_STATUS_MalformedResponse, 0},
        {"scheme name run on", "HTTP/1.1 407 x\r\nProxy-Authenticate: NTLMv2\r\n\r\n", {true, true, false, true, false, false, false},
         ZEL_CSWEBPROXY_STATUS_NoScheme, 0},
        {"empty field", "HTTP/1.1 407 x\r\nProxy-Authenticate:\r\n\r\n", {true, true, false, true, false, false, false},
         ZEL_CSWEBPROXY_STATUS_MalformedResponse, 0},
    };
    for (const Case &c : cases) {
        ZelCsWebProxyParsed parsed;
        const ZelUint32 status = Parse(c.answer, c.choice, &parsed);
        EXPECT_EQ(status, c.status) << c.what;
        // On a failure parsed is not filled, so its fields must be neither read nor destructed.
        if (status != 0) continue;
        EXPECT_EQ(parsed.scheme, c.scheme) << c.what;
        // An offer that names the scheme without data yields a constructed but empty challenge.
        EXPECT_EQ(parsed.challenge.size, 0u) << c.what;
        ZelStringDestruct(&parsed.challenge);
    }
    ZelCsWebProxyParsed parsed;
    ASSERT_EQ(Parse("HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM TlRMTVNTUAACAAAA\r\nContent-Length: 12\r\n\r\n",
                    {true, true, false, true, false, false, false}, &parsed),
              0u);
    // The explicit length of 12 is needed because the literal contains zero bytes, at which a
    // plain C string would stop.
    EXPECT_EQ(std::string(ZelStringCStr(&parsed.challenge), parsed.challenge.size), std::string("NTLMSSP\0\2\0\0\0", 12));
    // This 12 is read from the Content-Length field; that the challenge is also 12 bytes long has
    // no bearing on it.
    EXPECT_EQ(parsed.contentLength, 12u);
    ZelStringDestruct(&parsed.challenge);
}

TEST_F(WebProxyConnect, BodyOfA407IsSkippedBeforeTheNextAnswer)
{
    ZelCsWebProxyResponseRecognizer r;
    ZelCsWebProxyResponseRecognizerConstruct(&r, ZelAllocatorGetDefault());
    // The body itself holds an "HTTP" that must not start the next answer.
    const std::string chunk = "HTTP/1.1 407 x\r\nContent-Length: 14\r\n\r\nHTTP body here" "HTTP/1.1 200 OK\r\n\r\nfirst";
    ZelString answer;
    ZelUint used = 0;
    auto *bytes = reinterpret_cast<const ZelUint8 *>(chunk.data());
    // The whole chunk is offered, but used stops after the empty line at 38, leaving the body and
    // the second answer unread.
    ASSERT_EQ(ZelCsWebProxyTransportRecvConnectResponse(&r, bytes, static_cast<ZelUint>(chunk.size()), &answer, &used), ZEL_CSWEBPROXY_RECV_Complete);
    ZelCsWebProxyParsed parsed;
    const ZelCsWebProxyChoice choice{true, true, false, true, false, false, false};
    // The 407 names no scheme, so the parse fails and parsed gives no contentLength; that is why
    // the body length is written out as 14 below. There is also no challenge to destruct.
    EXPECT_EQ(ZelCsWebProxyTransportParseConnectResponse(&answer, &choice, &parsed, ZelAllocatorGetDefault()),
              static_cast<ZelUint32>(ZEL_CSWEBPROXY_STATUS_NoScheme));
    ZelStringDestruct(&answer);
    // Must come before the next receive call. Without the skip, the "HTTP" that opens the body
    // would be taken for the start of the next answer.
    ZelCsWebProxyResponseRecognizerReset(&r, 14);
    // The next call overwrites used and counts from bytes + first, so the old offset is kept. The
    // second used includes the skipped body: 14 + 19 = 33, and 38 + 33 = 71 is where "first"
    // begins.
    const ZelUint first = used;
    ASSERT_EQ(ZelCsWebProxyTransportRecvConnectResponse(&r, bytes + first, static_cast<ZelUint>(chunk.size() - first), &answer, &used),
              ZEL_CSWEBPROXY_RECV_Complete);
    EXPECT_EQ(Take(&answer), "HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_EQ(chunk.substr(first + used), "first");
    ZelCsWebProxyResponseRecognizerDestruct(&r);
}

TEST_F(WebProxyConnect, AuthInformationSplit)
{
    // A backslash marks a domain only when it stands before the first colon. In "user:p\w:x" the
    // user name has already ended, so the backslash and the second colon both belong to the
    // password; cutting at the backslash first would give "user:p" as the domain.
    struct Case {
        const char *info;
        bool ok;
        const char *domain, *user, *password;
    } cases[] = {{"DOM\\user:pa:ss", true, "DOM", "user", "pa:ss"},
                 {"user:pw", true, "", "user", "pw"},
                 {"user:", true, "", "user", ""},
                 {"user:pa\\ss", true, "", "user", "pa\\ss"},
                 {"user:p\\w:x", true, "", "user", "p\\w:x"},
                 {"nocolon", false, "", "", ""},
                 {"DOM\\nocolon", false, "", "", ""}};
    for (const Case &c : cases) {
        ConnectText info(c.info);
        ZelString d, u, p;
        // Fatal on a mismatch, because the lines below would otherwise take strings that were
        // never constructed.
        ASSERT_EQ(ZelCsWebProxyAuthInfoSplit(&info.s, &d, &u, &p, ZelAllocatorGetDefault()), c.ok) << c.info;
        if (!c.ok) continue;
        EXPECT_EQ(Take(&d), c.domain);
        EXPECT_EQ(Take(&u), c.user);
        EXPECT_EQ(Take(&p), c.password);
    }
}

// Uses no fixture, so it initialises and uninitialises the module itself.
TEST(WebProxyConnectRefusal, EveryStepGivesBackWhatItTook)
{
    ASSERT_TRUE(ZelCsWebProxyInitialize());
    // These inputs come from the default allocator outside the loop, so the ledger does not hand
    // out their memory.
    ConnectText dest("h:1"), info("D\\u:p");
    const std::string answer = "HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM TlRMTVNTUAACAAAA\r\n\r\n";
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelString request, masked, d, u, p;
        // The two strings come as a pair: 0 means both were constructed, another status means
        // neither is to be destructed.
        if (ZelCsWebProxyBuildConnectRequest(&request, &masked, &dest.s, "Basic", "u:p", 3, ledger) == 0) {
            ZelStringDestruct(&request);
            ZelStringDestruct(&masked);
        }
        if (ZelCsWebProxyAuthInfoSplit(&info.s, &d, &u, &p, ledger)) {
            ZelStringDestruct(&d);
            ZelStringDestruct(&u);
            ZelStringDestruct(&p);
        }
        ZelCsWebProxyResponseRecognizer r;
        ZelCsWebProxyResponseRecognizerConstruct(&r, ledger);
        ZelString got;
        ZelUint used = 0;
        const auto *b = reinterpret_cast<const ZelUint8 *>(answer.data());
        // The cut at 20 falls inside the field name, 4 bytes after the 16-byte status line, so the
        // first call has to save an incomplete answer. The && keeps the second chunk from being
        // fed after a failure, and got is touched only after Complete.
        if (ZelCsWebProxyTransportRecvConnectResponse(&r, b, 20, &got, &used) == ZEL_CSWEBPROXY_RECV_Incomplete &&
            ZelCsWebProxyTransportRecvConnectResponse(&r, b + 20, static_cast<ZelUint>(answer.size() - 20), &got, &used) ==
                ZEL_CSWEBPROXY_RECV_Complete) {
            ZelCsWebProxyParsed parsed;
            const ZelCsWebProxyChoice choice{true, true, false, true, false, false, false};
            // The answer carries a challenge, so a successful parse has decoded data to give back.
            // got is destructed whether the parse succeeds or not.
            if (ZelCsWebProxyTransportParseConnectResponse(&got, &choice, &parsed, ledger) == 0) ZelStringDestruct(&parsed.challenge);
            ZelStringDestruct(&got);
        }
        // Outside the condition, since the recogniser may hold saved bytes when either receive
        // call fails.
        ZelCsWebProxyResponseRecognizerDestruct(&r);
    });
    ZelCsWebProxyUninitialize();
}

} // namespace
