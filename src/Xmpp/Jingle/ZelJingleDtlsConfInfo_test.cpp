// The DTLS fingerprint and the conference information of Jingle: attributes in schema order,
// the setup texts, the focus flag read in any letter case, copy-on-write and refused
// allocations.
#include <gtest/gtest.h>

#include <string>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelJingleConfInfoXsd.h"
#include "Xsd/ZelJingleDtlsXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelXsdTestDoc.h"

namespace {

using zeltest::XsdDoc;
using zeltest::XsdWritten;

// The writers take the element's namespace and then the one around it. An xmlns appears when the
// first is given and differs from the second: kDtlsNs inside kIceUdpNs is declared, while an empty
// first argument declares nothing.
const char kDtlsNs[] = "urn:xmpp:jingle:apps:dtls:0";
const char kCoinNs[] = "urn:xmpp:jingle:apps:coin:1";
const char kIceUdpNs[] = "urn:xmpp:jingle:transports:ice-udp:1";

// Attributes live in a group of their own inside the element's record, so reaching a field takes
// two steps. The pointer is borrowed from f and must not outlive it.
const ZelJingleDtlsFingerprintAttrsImpl *FingerprintAttrs(const ZelJingleDtlsFingerprint *f)
{
    return ZelJingleDtlsFingerprintAttrsGetImpl_(&ZelJingleDtlsFingerprintGetImpl_(f)->attrs);
}

const ZelJingleConferenceInfoAttrsImpl *ConfInfoAttrs(const ZelJingleConferenceInfo *c)
{
    return ZelJingleConferenceInfoAttrsGetImpl_(&ZelJingleConferenceInfoGetImpl_(c)->attrs);
}

class JingleDtlsConfInfo : public ::testing::Test {
protected:
    // A failed assertion here makes gtest skip the test body, but TearDown still runs.
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
    // As a fixture member the ledger outlives every document and value that a test body builds
    // from it.
    ZelLedgerAllocator ledger;
};

struct SetupCase {
    const char *text;
    ZelJingleDtlsFingerprintAttrsSetup value;
};

// Each setup role read and written back; hash then setup, inside a transport's namespace; the
// text escaped; an empty name writes the text alone; a value past the table writes nothing.
TEST_F(JingleDtlsConfInfo, FingerprintAttributesFollowTheSchemaOrder)
{
    // The roles stand in the order of their values, starting with Active, the value a fresh record
    // holds as zero.
    const SetupCase cases[] = {
        {"active", ZEL_JINGLEDTLSFINGERPRINTATTRSSETUP_Active},
        {"passive", ZEL_JINGLEDTLSFINGERPRINTATTRSSETUP_Passive},
        {"actpass", ZEL_JINGLEDTLSFINGERPRINTATTRSSETUP_Actpass},
        {"holdconn", ZEL_JINGLEDTLSFINGERPRINTATTRSSETUP_Holdconn},
    };
    for (const SetupCase &c : cases) {
        SCOPED_TRACE(c.text);
        // The input puts setup before hash and the expected text puts hash first, so a writer that
        // merely echoed the input order would fail.
        XsdDoc doc(&ZelJingleDtlsFingerprintSchema,
                   std::string("<fingerprint xmlns='urn:xmpp:jingle:apps:dtls:0' setup='") + c.text + "' hash='sha-1'>AB:&lt;&amp;</fingerprint>",
                   ledger);
        ASSERT_NE(doc.root, nullptr);
        const auto *f = doc.as<ZelJingleDtlsFingerprint>();
        EXPECT_EQ(FingerprintAttrs(f)->setup, c.value);
        EXPECT_EQ(XsdWritten(ledger, ZelJingleDtlsFingerprintEncode, f, "fingerprint", kDtlsNs, kIceUdpNs),
                  std::string("<fingerprint xmlns=\"urn:xmpp:jingle:apps:dtls:0\" hash=\"sha-1\" setup=\"") + c.text +
                      "\">AB:&lt;&amp;</fingerprint>");
        // With an empty name the tags and both attributes vanish, and the text is still escaped.
        EXPECT_EQ(XsdWritten(ledger, ZelJingleDtlsFingerprintEncode, f, "", "", kIceUdpNs), "AB:&lt;&amp;");
    }

    ZelJingleDtlsFingerprint built;
    ASSERT_NE(ZelJingleDtlsFingerprintConstruct(&built, ledger), nullptr);
    EXPECT_EQ(FingerprintAttrs(&built)->setup, 0u); // the zero-filled record, never an unset word
    // The quote inside the hash must come out as &quot; because attributes are written between
    // double quotes.
    ASSERT_NE(ZelJingleDtlsFingerprintSetHashCStr(&built, "sha-256\"x"), nullptr);
    ASSERT_NE(ZelJingleDtlsFingerprintSetSetup(&built, ZEL_JINGLEDTLSFINGERPRINTATTRSSETUP_Actpass), nullptr);
    // No text was ever set, and the element still gets a start and an end tag.
    EXPECT_EQ(XsdWritten(ledger, ZelJingleDtlsFingerprintEncode, &built, "fingerprint", kDtlsNs, kIceUdpNs),
              "<fingerprint xmlns=\"urn:xmpp:jingle:apps:dtls:0\" hash=\"sha-256&quot;x\" setup=\"actpass\"></fingerprint>");
    // The setter accepts 4, one past the last role. The writer then keeps the attribute and leaves
    // its value empty: setup="".
    ASSERT_NE(ZelJingleDtlsFingerprintSetSetup(&built, 4), nullptr);
    EXPECT_EQ(XsdWritten(ledger, ZelJingleDtlsFingerprintEncode, &built, "fingerprint", "", kDtlsNs),
              "<fingerprint hash=\"sha-256&quot;x\" setup=\"\"></fingerprint>");
    ZelJingleDtlsFingerprintDestruct(&built);
}

// A setup text that names no role reads as the first, reported; a missing one is the zero of
// the fresh record.
TEST_F(JingleDtlsConfInfo, UnknownOrMissingSetupReadsAsActive)
{
    {
        // The setup text is matched with its letter case, so "ACTPASS" does not become Actpass. It
        // falls back to the first role with exactly one warning, and the document is still read.
        ZelLogCapture log("warning");
        XsdDoc doc(&ZelJingleDtlsFingerprintSchema, "<fingerprint xmlns='urn:xmpp:jingle:apps:dtls:0' hash='h' setup='ACTPASS'>x</fingerprint>",
                   ledger);
        ASSERT_NE(doc.root, nullptr);
        EXPECT_EQ(FingerprintAttrs(doc.as<ZelJingleDtlsFingerprint>())->setup, ZEL_JINGLEDTLSFINGERPRINTATTRSSETUP_Active);
        EXPECT_EQ(log.Count("Unknown value \"ACTPASS\" of enumeration ZelJingleDtlsFingerprintAttrsSetup taken as \"active\""), 1u);
    }
    // Without a setup attribute the root is still produced. The field alone cannot tell this case
    // from a written "active", since both leave the same value.
    XsdDoc missing(&ZelJingleDtlsFingerprintSchema, "<fingerprint xmlns='urn:xmpp:jingle:apps:dtls:0' hash='h'>x</fingerprint>", ledger,
                   false);
    ASSERT_NE(missing.root, nullptr);
    EXPECT_EQ(FingerprintAttrs(missing.as<ZelJingleDtlsFingerprint>())->setup, ZEL_JINGLEDTLSFINGERPRINTATTRSSETUP_Active);
}

// The text goes both into the isfocus attribute and into the dummy child; the value is what each
// must be read as.
struct FocusCase {
    const char *text;
    bool value;
};

// The session's conference information: start and end tag with its namespace and isfocus set on
// a copy only; a parsed focus flag is true for "true" in any letter case.
TEST_F(JingleDtlsConfInfo, ConferenceInfoCarriesTheFocusFlag)
{
    // Nothing is set yet, so the optional flag is left out altogether and not written as "false".
    ZelJingleConferenceInfo info;
    ASSERT_NE(ZelJingleConferenceInfoConstructWithValues(&info, ledger), nullptr);
    EXPECT_EQ(XsdWritten(ledger, ZelJingleConferenceInfoEncode, &info, "conference-info", kCoinNs, "urn:xmpp:jingle:1"),
              "<conference-info xmlns=\"urn:xmpp:jingle:apps:coin:1\"></conference-info>");
    ZelJingleConferenceInfo copy;
    ZelJingleConferenceInfoConstructCopy(&copy, &info);
    // Any value but zero counts as true, so 7 is written as "true". The returned address must be
    // the field in the record the copy holds after the call, not one in a record still shared with
    // info.
    ZelBool *stored = ZelJingleConferenceInfoSetIsfocus(&copy, 7);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored, &ConfInfoAttrs(&copy)->isfocus);
    EXPECT_EQ(XsdWritten(ledger, ZelJingleConferenceInfoEncode, &copy, "conference-info", kCoinNs, "urn:xmpp:jingle:1"),
              "<conference-info xmlns=\"urn:xmpp:jingle:apps:coin:1\" isfocus=\"true\"></conference-info>");
    // Setting 0 keeps the flag present: it is written as isfocus="false" and not dropped. Presence
    // and value are separate.
    ASSERT_NE(ZelJingleConferenceInfoSetIsfocus(&copy, 0), nullptr);
    EXPECT_EQ(XsdWritten(ledger, ZelJingleConferenceInfoEncode, &copy, "conference-info", "", kCoinNs),
              "<conference-info isfocus=\"false\"></conference-info>");
    // Two sets on the copy must not have reached the original, which still has no flag.
    EXPECT_FALSE(ZelJingleConferenceInfoAttrsHasIsfocus(&ZelJingleConferenceInfoGetImpl_(&info)->attrs));
    // The copy and the original are each destroyed once, whether or not they ever shared a record.
    ZelJingleConferenceInfoDestruct(&copy);
    ZelJingleConferenceInfoDestruct(&info);

    // Reading normalises the text: "TRUE" and "True" are written back as "true", and "0" as
    // "false".
    const FocusCase cases[] = {{"true", true}, {"TRUE", true}, {"True", true}, {"false", false}, {"0", false}};
    for (const FocusCase &c : cases) {
        SCOPED_TRACE(c.text);
        // The same text sits in an attribute and in a child element, so both ways of reading a
        // boolean are covered by one document. For "True" both must come back as "true".
        XsdDoc doc(&ZelJingleConferenceInfoSchema,
                   std::string("<conference-info xmlns='urn:xmpp:jingle:apps:coin:1' isfocus='") + c.text + "'><dummy>" + c.text +
                       "</dummy></conference-info>",
                   ledger);
        ASSERT_NE(doc.root, nullptr);
        const auto *parsed = doc.as<ZelJingleConferenceInfo>();
        // Presence is checked apart from the value, because in the false cases a flag that was
        // never read would also compare as false.
        EXPECT_TRUE(ZelJingleConferenceInfoAttrsHasIsfocus(&ZelJingleConferenceInfoGetImpl_(parsed)->attrs));
        EXPECT_EQ(ConfInfoAttrs(parsed)->isfocus != 0, c.value);
        const std::string v = c.value ? "true" : "false";
        EXPECT_EQ(XsdWritten(ledger, ZelJingleConferenceInfoEncode, parsed, "conference-info", kCoinNs, ""),
                  "<conference-info xmlns=\"urn:xmpp:jingle:apps:coin:1\" isfocus=\"" + v + "\"><dummy>" + v + "</dummy></conference-info>");
    }
}

// Under memory refusals, reading, building and setting give null or false and leave nothing.
TEST_F(JingleDtlsConfInfo, RefusedAllocationsLeaveNothing)
{
    // The body runs again and again with allocations refused, so each step must cope with failure,
    // and each exit must release what was built before it.
    std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &a) {
        // Neither root is checked, since either may be null in a given round. Both documents are
        // locals, so they are also released on the early return below.
        XsdDoc f(&ZelJingleDtlsFingerprintSchema,
                 "<fingerprint xmlns='urn:xmpp:jingle:apps:dtls:0' hash='sha-256' setup='actpass'>02:1A:CC</fingerprint>", a);
        XsdDoc c(&ZelJingleConferenceInfoSchema, "<conference-info xmlns='urn:xmpp:jingle:apps:coin:1' isfocus='true'/>", a);
        ZelJingleConferenceInfo info;
        // A failed construction leaves nothing to destroy, and no copy exists yet, so returning at
        // once is enough.
        if (ZelJingleConferenceInfoConstructWithValues(&info, a) == nullptr) return;
        ZelJingleConferenceInfo copy;
        ZelJingleConferenceInfoConstructCopy(&copy, &info);
        // A refused set must leave the copy as it was, without a flag. The original must lack it
        // whether the set worked or not.
        if (ZelJingleConferenceInfoSetIsfocus(&copy, 1) == nullptr) {
            EXPECT_FALSE(ZelJingleConferenceInfoAttrsHasIsfocus(&ZelJingleConferenceInfoGetImpl_(&copy)->attrs));
        }
        EXPECT_FALSE(ZelJingleConferenceInfoAttrsHasIsfocus(&ZelJingleConferenceInfoGetImpl_(&info)->attrs));
        ZelJingleConferenceInfoDestruct(&copy);
        ZelJingleConferenceInfoDestruct(&info);
    });
    // Guards against a loop that ends early and would pass without having refused much.
    EXPECT_GT(rounds, 5u);
}

} // namespace
