/*
 * Checks the TLS data carried by transport addresses, and the host name matching for certificates.
 * The address tests share a fixture that stacks a TLS transport on a TCP test bed, then build
 * addresses from text, change them through the setters and read the record behind them directly.
 * One of them repeats construction, key setting and copying under an allocator that refuses
 * requests. The certificate tests need no transport: one compares plain name pairs, the other uses
 * certificates generated during the run.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>

#include "ConferenceServer/Tls/ZelCsTlsCert.h"
#include "ConferenceServer/Tls/ZelCsTlsTestBed.h"
#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "Os/ZelMemory.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTcpTestBed.h"
#include "cstls/ZelCsTlsPeers.h"

namespace {

using Str = zeltest::TlsText;

// Covers a string whose buffer pointer is null, which std::string could not be built from.
std::string Of(const ZelString &s) { return s.buf != nullptr ? std::string(s.buf, s.size) : std::string(); }

// Holds the TCP transport and the TLS transport layered on it. The TLS one must be destructed
// while the TCP one still lives; TearDown sees to that, as it runs before the members are
// destroyed.
class TlsAddress : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelCsTlsInitialize());
        ASSERT_TRUE(tcp.Start());
        ASSERT_NE(ZelCsTlsTransportConstruct(&tls, nullptr, tcp.transport(), nullptr, ZelAllocatorGetDefault()), nullptr);
        // GoogleTest calls TearDown even after a failed assertion in SetUp, so this flag records
        // whether there is a TLS transport to destruct.
        up = true;
    }
    void TearDown() override
    {
        if (up) ZelCsTlsTransportDestruct(&tls);
        ZelCsTlsUninitialize();
    }
    ZelTransport *T() { return ZelCsTlsTransportGetTransport(&tls); }
    // An address of the TLS transport from its text; false when it does not parse.
    bool Make(ZelTransportAddress *a, const std::string &text)
    {
        return ZelTransportAddressConstructFromString(a, T(), text.data(), text.size()) != nullptr;
    }
    zeltest::TcpTestBed tcp;
    ZelCsTlsTransport tls{};
    bool up = false;
};

// No type name was given at construction, so the type is the default "TLS"; the plug-in name
// carries the base transport after the slash. The other answers are those of a reliable byte
// stream.
TEST_F(TlsAddress, PlugInNameTypeAndAnswers)
{
    EXPECT_STREQ(T()->plugIn->GetName(T()), "ZelCsTls/TCP");
    EXPECT_STREQ(T()->plugIn->GetType(T()), "TLS");
    EXPECT_TRUE(T()->plugIn->IsReliable(T()));
    EXPECT_FALSE(T()->plugIn->IsDatagram(T()));
    EXPECT_FALSE(T()->plugIn->PreservesMessageBoundaries(T()));
    EXPECT_FALSE(T()->plugIn->IsRelayed(T()));
    EXPECT_EQ(T()->plugIn->CreateSocketPair, nullptr);
    EXPECT_EQ(tls.socketPlugIn.StartAsync, nullptr) << "TLS sockets start synchronously";
}

// Tests the cut alone first, then its effect on a real address, where the host name keeps the
// brackets of an IPv6 literal.
TEST_F(TlsAddress, HostNameIsCutFromTheText)
{
    struct Case {
        const char *text;
        std::size_t host;
    } cases[] = {{"[::1]:443", 5}, {"host.example:443", 12}, {"host.example", 12}, {":443", 0}, {"[::1]", 5}, {"", 0}};
    for (const Case &c : cases) EXPECT_EQ(ZelCsTlsAddressHostLength(c.text, std::strlen(c.text)), c.host) << c.text;

    ZelTransportAddress v6;
    ASSERT_TRUE(Make(&v6, "[::1]:443"));
    ZelCsTlsAddressData *d = ZelCsTlsTransportAddressGetData(&v6);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Of(d->hostName), "[::1]");
    // A name taken from the address text is stored but not yet checked.
    EXPECT_FALSE(d->verifyHostName);
    char text[64];
    // The printed form comes from the inner address and has the port again, unlike the host name.
    T()->plugIn->GetAddressString(T(), &v6, text, sizeof text);
    EXPECT_STREQ(text, "[::1]:443");
    ZelTransportAddressDestruct(&v6);
    // The .invalid domain is reserved and never resolves, so the base transport refuses the text.
    // The address was not constructed and is therefore not destructed.
    ZelTransportAddress bad;
    EXPECT_FALSE(Make(&bad, "no-such-host.invalid:1"));
}

// Goes through the setter's refusals, then a full set, a full clear and a copy, all on the same
// address, so the log counts add up from call to call.
TEST_F(TlsAddress, SetTlsInfoRules)
{
    zeltest::SharedLog log("+error@ZelCsTls");
    ZelTransportAddress a;
    ASSERT_TRUE(Make(&a, "127.0.0.1:443"));
    ZelCsTlsAddressData *d = ZelCsTlsTransportAddressGetData(&a);
    Str cert("c.pem"), key("k.pem"), pw("secret"), list("ca.pem"), pem("PEM");
    EXPECT_FALSE(ZelCsTlsTransportAddressSetTlsInfo(&a, &cert, nullptr, nullptr, &list, nullptr, false, true));
    EXPECT_EQ(log.Count("TlsTransportAddressSetTlsInfo: Failed - private key required with certificate."), 1u);
    // The list is missing here and in the next call, once with each of the two flags, so the
    // message is counted twice.
    EXPECT_FALSE(ZelCsTlsTransportAddressSetTlsInfo(&a, nullptr, nullptr, nullptr, nullptr, &pem, false, true))
        << "an authority string does not stand for the list";
    EXPECT_FALSE(ZelCsTlsTransportAddressSetTlsInfo(&a, nullptr, nullptr, nullptr, nullptr, nullptr, true, false));
    EXPECT_EQ(log.Count("TlsTransportAddressSetTlsInfo: Failed - authority list required when remote certificate required."), 2u);
    ASSERT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&a, &cert, &key, &pw, &list, &pem, true, true));
    EXPECT_EQ(Of(d->certificate), "c.pem");
    EXPECT_EQ(Of(d->privateKeyPassword), "secret");
    EXPECT_EQ(Of(d->authorityList), "ca.pem");
    EXPECT_EQ(Of(d->authorityString), "PEM");
    EXPECT_TRUE(d->requireClientCertificate && d->verifyServerCertificate);
    // All null with both flags off is valid and empties every field. Joining the five strings
    // shows in one comparison that none was left over.
    ASSERT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&a, nullptr, nullptr, nullptr, nullptr, nullptr, false, false));
    EXPECT_EQ(Of(d->certificate) + Of(d->privateKey) + Of(d->privateKeyPassword) + Of(d->authorityList) + Of(d->authorityString), "");

    // These settings are made after the clear, so the copy below has values that differ from the
    // defaults and a forgotten field would show.
    ZelCsTlsTransportAddressSetTlsFlag(&a);
    ZelCsTlsTransportAddressSetTls12Only(&a, true);
    Str ciphers("ECDHE+AESGCM");
    ASSERT_TRUE(ZelCsTlsTransportAddressSetTlsCipherList(&a, &ciphers));
    EXPECT_TRUE(d->verifyHostName && d->tls12Only);
    // A copy carries every setting.
    ZelTransportAddress copy;
    ASSERT_NE(ZelTransportAddressConstructCopy(&copy, &a), nullptr);
    const ZelCsTlsAddressData *c = ZelCsTlsTransportAddressGetData(&copy);
    ASSERT_NE(c, nullptr);
    // The copy must own a separate record; sharing one would free it twice when both addresses are
    // destructed.
    EXPECT_NE(c, d);
    EXPECT_TRUE(c->verifyHostName && c->tls12Only);
    EXPECT_EQ(Of(c->cipherList), "ECDHE+AESGCM");
    EXPECT_EQ(Of(c->hostName), "127.0.0.1");
    // Null removes the list, and the copy taken before is not involved.
    ASSERT_TRUE(ZelCsTlsTransportAddressSetTlsCipherList(&a, nullptr));
    EXPECT_EQ(Of(d->cipherList), "");
    ZelTransportAddressDestruct(&copy);
    ZelTransportAddressDestruct(&a);

    // Nothing applies to an address of another transport.
    ZelTransportAddress plain;
    ASSERT_NE(ZelTransportAddressConstructFromString(&plain, tcp.transport(), "127.0.0.1:1", 11), nullptr);
    // Even arguments that would merely clear fields are refused, because there is no TLS record to
    // clear.
    EXPECT_FALSE(ZelCsTlsTransportAddressSetTlsInfo(&plain, nullptr, nullptr, nullptr, nullptr, nullptr, false, false));
    EXPECT_FALSE(ZelCsTlsTransportAddressSetTlsCipherList(&plain, nullptr));
    EXPECT_FALSE(ZelCsTlsTransportAddressSetTlsPreSharedKey(&plain, nullptr, nullptr, nullptr));
    ZelTransportAddressDestruct(&plain);
}

// Runs several keys through one address, so each step also shows what remains from the one before.
TEST_F(TlsAddress, PreSharedKeyIsDecodedToItsLength)
{
    ZelTransportAddress a;
    ASSERT_TRUE(Make(&a, "127.0.0.1:443"));
    ZelCsTlsAddressData *d = ZelCsTlsTransportAddressGetData(&a);
    // 28 characters with one padding sign: seven groups of three bytes less one make the 20 bytes
    // 0 to 19.
    Str key("AAECAwQFBgcICQoLDA0ODxAREhM="), identity("client-1"), hint("hint-1");
    ASSERT_TRUE(ZelCsTlsTransportAddressSetTlsPreSharedKey(&a, &key, &identity, &hint));
    EXPECT_EQ(ZelDataBufferGetCapacity(&d->preSharedKey), 22u); // 28 / 4 * 3 + 1
    ASSERT_EQ(d->preSharedKey.length, 20u);
    for (ZelUint i = 0; i < 20; ++i) EXPECT_EQ(d->preSharedKey.data[i], i);
    EXPECT_EQ(Of(d->pskIdentity), "client-1");
    EXPECT_EQ(Of(d->pskHint), "hint-1");
    Str key24("AAECAwQFBgcICQoLDA0ODxAR"); // 24 characters: 18 bytes in a buffer of 19
    ASSERT_TRUE(ZelCsTlsTransportAddressSetTlsPreSharedKey(&a, &key24, &identity, nullptr));
    EXPECT_GE(ZelDataBufferGetCapacity(&d->preSharedKey), 19u); // the larger buffer is kept
    EXPECT_EQ(d->preSharedKey.length, 18u);
    // Passing no hint removes the earlier "hint-1" instead of keeping it.
    EXPECT_EQ(Of(d->pskHint), "");
    Str broken("not base64!");
    EXPECT_FALSE(ZelCsTlsTransportAddressSetTlsPreSharedKey(&a, &broken, &identity, nullptr));
    // The 18 bytes of the previous key are gone too: the length is reset before decoding starts.
    EXPECT_EQ(d->preSharedKey.length, 0u);
    // Sets a key again so that the null call after it has something to remove.
    ASSERT_TRUE(ZelCsTlsTransportAddressSetTlsPreSharedKey(&a, &key, &identity, &hint));
    ASSERT_TRUE(ZelCsTlsTransportAddressSetTlsPreSharedKey(&a, nullptr, nullptr, nullptr));
    EXPECT_EQ(d->preSharedKey.length, 0u);
    EXPECT_EQ(Of(d->pskIdentity) + Of(d->pskHint), "");
    ZelTransportAddressDestruct(&a);
}

// A transport built with the type "TLSX" still has the module's plug-in name. The setters that
// look only for the TLS record accept its addresses, while the key setter compares the type
// exactly.
TEST_F(TlsAddress, OtherTypeNameTakesEverySettingButTheKey)
{
    ZelCsTlsTransport other{};
    ASSERT_NE(ZelCsTlsTransportConstruct(&other, "TLSX", tcp.transport(), nullptr, ZelAllocatorGetDefault()), nullptr);
    ZelTransportAddress a;
    ASSERT_NE(ZelTransportAddressConstructFromString(&a, ZelCsTlsTransportGetTransport(&other), "127.0.0.1:1", 11), nullptr);
    // Key and identity are valid, so the type name is the only ground for refusal.
    Str key("AAEC"), identity("id");
    EXPECT_FALSE(ZelCsTlsTransportAddressSetTlsPreSharedKey(&a, &key, &identity, nullptr));
    EXPECT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&a, nullptr, nullptr, nullptr, nullptr, nullptr, false, false));
    ZelTransportAddressDestruct(&a);
    ZelCsTlsTransportDestruct(&other);
}

// Every object is destructed only if its construction succeeded, so whatever the ledger still
// holds at the end was left behind by the code under test.
TEST_F(TlsAddress, AddressCreationGivesBackWhatItTookWhenRefused)
{
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelCsTlsTransport t{};
        if (ZelCsTlsTransportConstruct(&t, nullptr, tcp.transport(), nullptr, ledger) == nullptr) return;
        ZelTransportAddress a;
        if (ZelTransportAddressConstructFromString(&a, ZelCsTlsTransportGetTransport(&t), "127.0.0.1:5", 11) != nullptr) {
            Str key("AAECAwQF"), identity("id");
            // The result is ignored on purpose: the key may be refused halfway, and the address
            // must still copy and destruct properly. The identity doubles as the hint so that this
            // string is assigned as well.
            ZelCsTlsTransportAddressSetTlsPreSharedKey(&a, &key, &identity, &identity);
            ZelTransportAddress copy;
            if (ZelTransportAddressConstructCopy(&copy, &a) != nullptr) ZelTransportAddressDestruct(&copy);
            ZelTransportAddressDestruct(&a);
        }
        ZelCsTlsTransportDestruct(&t);
    });
}

// Letter case is ignored, and a star stands for exactly one non-empty label: "*.b.c" takes "A.B.c"
// but not "x.a.b.c", "b.c" or ".b.c". It must be followed by at least two labels, so "*.c" does
// not match "b.c". The pairs "a.bc" and "a.b" catch a comparison that stops at the shorter name.
TEST(TlsCertCompare, WildcardOnlyAsTheWholeLeftmostLabel)
{
    struct Case {
        const char *name, *host;
        bool match;
    } cases[] = {
        {"*.b.c", "A.B.c", true},     {"*.b.c", "x.a.b.c", false}, {"*.b.c", "b.c", false},  {"*.c", "b.c", false},
        {"*", "abc", false},           {"w*.b.c", "wx.b.c", false}, {"a.bc", "a.b", false},   {"a.b", "a.bc", false},
        {"Host.Example", "host.example", true}, {"*.b.c", ".b.c", false}, {"a.*.c", "a.b.c", false},
    };
    for (const Case &c : cases) {
        ZelString host;
        ZelStringConstructCStr(&host, c.host, ZelAllocatorGetDefault());
        EXPECT_EQ(ZelCsTlsCertCompareHostName(c.name, std::strlen(c.name), &host), c.match) << c.name << " vs " << c.host;
        ZelStringDestruct(&host);
    }
}

// Returns null if the file cannot be opened or parsed. The caller owns the certificate and
// releases it with ZelCsTlsCertFree.
X509 *LoadPem(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return nullptr;
    X509 *x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return x;
}

// Uses certificates made by the openssl program in a temporary directory, so the alternative names
// are read from real encodings.
TEST(TlsCertVerify, HostNamesAgainstRealCertificates)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("openssl"), "the openssl program (package openssl)");
    ZelTempDir dir("cstls");
    const zeltest::TlsPki pki = zeltest::MakeTlsPki(dir);
    ASSERT_TRUE(pki.ok);
    // CN=localhost everywhere: with a DNS name present the common name never counts.
    X509 *leaf = LoadPem(pki.leafPem), *wrong = LoadPem(pki.wrongPem);
    ASSERT_NE(leaf, nullptr);
    ASSERT_NE(wrong, nullptr);
    // An IPv6 address matches with or without brackets, which matters because the host name cut
    // from an address text keeps them. An empty host name matches nothing.
    struct Case {
        X509 *cert;
        const char *host;
        bool ok;
    } cases[] = {{leaf, "localhost", true}, {leaf, "LOCALHOST", true},   {leaf, "127.0.0.1", true}, {leaf, "[::1]", true},
                 {leaf, "::1", true},       {leaf, "127.0.0.2", false},  {leaf, "other", false},    {wrong, "localhost", false},
                 {wrong, "wrong.example", true}, {leaf, "", false}};
    for (const Case &c : cases) {
        ZelString host;
        ZelStringConstructCStr(&host, c.host, ZelAllocatorGetDefault());
        EXPECT_EQ(ZelCsTlsCertVerifyHostName(c.cert, &host), c.ok) << c.host;
        ZelStringDestruct(&host);
    }
    // A missing certificate or host name counts as a mismatch, not as a check that may be skipped.
    EXPECT_FALSE(ZelCsTlsCertVerifyHostName(nullptr, nullptr));
    EXPECT_FALSE(ZelCsTlsCertVerifyHostName(leaf, nullptr));
    ZelCsTlsCertFree(leaf);
    ZelCsTlsCertFree(wrong);
    // Freeing null must be harmless, so callers need no test of their own.
    ZelCsTlsCertFree(nullptr);
}

} // namespace
