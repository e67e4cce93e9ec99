// The Jingle RTP description: built and written byte for byte, namespaces declared only where
// they change, parsed payload types with their channel default, undeclared attributes,
// copy-on-write and refused allocations.
#include <gtest/gtest.h>

#include <string>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelJingleRtpXsd.h"
#include "Xsd/ZelJingleSourceDescXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelJingleNamespaces.h"
#include "common/ZelXsdTestDoc.h"

namespace {

using zeltest::XsdDoc;
using zeltest::XsdWritten;

using zeltest::kJingleNs;
using zeltest::kRtpDescNs;

// Goes from the handle to its shared impl, then from the impl's S0 member to that member's own
// impl. The pointer is borrowed: nothing is copied, so it must not be used after the description
// is destructed. Take it afresh after a setter, since copy-on-write may give the handle another
// impl.
const ZelJingleRtpDescriptionS0Impl *DescriptionContent(const ZelJingleRtpDescription *d)
{
    return ZelJingleRtpDescriptionS0GetImpl_(&ZelJingleRtpDescriptionGetImpl_(d)->S0);
}

// The same two steps for a payload type, ending at its attributes. Going to the impl lets a test
// look at the presence bits as well as the values, which the written text alone would not tell
// apart from a default.
const ZelJingleRtpPayloadElementTypeAttrsImpl *PayloadAttrs(const ZelJingleRtpPayloadElementType *p)
{
    return ZelJingleRtpPayloadElementTypeAttrsGetImpl_(&ZelJingleRtpPayloadElementTypeGetImpl_(p)->attrs);
}

// An audio description with one payload type, as the session's translation builds it.
bool BuildPcmu(ZelJingleRtpDescription *d, ZelAllocator *a)
{
    // Nothing has been built when this fails, so d is not destructed here and the caller must not
    // destruct it either.
    if (ZelJingleRtpDescriptionConstructWithValues(d, "audio", a) == nullptr) return false;
    ZelJingleRtpPayloadElementType pt;
    // When this is refused, pt was never built, so the whole block that uses and destructs it is
    // skipped and only d is left to release.
    bool ok = ZelJingleRtpPayloadElementTypeConstructWithValues(&pt, 0, a) != nullptr;
    if (ok) {
        // Both setters hand back null on refusal. The && stops at the first one, so a refused name
        // means the clock rate is not tried.
        ok = ZelJingleRtpPayloadElementTypeSetNameCStr(&pt, "PCMU") != nullptr &&
             ZelJingleRtpPayloadElementTypeSetClockrate(&pt, 8000) != nullptr;
        ZelVector_ZelJingleRtpPayloadElementType list;
        // Built even when a setter above was refused, so that the destruct below needs no
        // condition.
        ZelVector_ZelJingleRtpPayloadElementTypeConstruct(&list, a);
        // A leading ok keeps a half-filled pt out of the list: after an earlier refusal neither
        // the push nor the setter runs, while the two destructs below still do.
        ok = ok && ZelVector_ZelJingleRtpPayloadElementTypePushBack(&list, &pt) &&
             ZelJingleRtpDescriptionSetPayloadType(d, &list) != nullptr;
        // The list and pt go before d is used. The description must therefore hold its payload
        // types by itself, and nothing it shows may point into these temporaries.
        ZelVector_ZelJingleRtpPayloadElementTypeDestruct(&list);
        ZelJingleRtpPayloadElementTypeDestruct(&pt);
    }
    // On failure d is already released when false is returned, so a caller that gets false simply
    // leaves. On true the caller owns d and has to destruct it.
    if (!ok) ZelJingleRtpDescriptionDestruct(d);
    return ok;
}

// SetUp and TearDown pair the XML library's start and stop around each test. GoogleTest calls
// TearDown even when the assertion in SetUp fails. The ledger is a member, so it outlives the
// locals of a test body and is destroyed after TearDown.
class JingleRtpDescription : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
    ZelLedgerAllocator ledger;
};

// The description a content holds, byte for byte; read back, the payload type gains its
// channel default in front of clockrate; a built one has none.
TEST_F(JingleRtpDescription, AudioDescriptionIsWrittenByteForByteAndReadBackWithItsChannels)
{
    ZelJingleRtpDescription d;
    ASSERT_TRUE(BuildPcmu(&d, ledger));
    // The element's namespace differs from the Jingle namespace around it, so the description
    // carries an xmlns. The payload type below it is in the same namespace and carries none.
    const std::string written = XsdWritten(ledger, ZelJingleRtpDescriptionEncode, &d, "description", kRtpDescNs, kJingleNs);
    EXPECT_EQ(written, "<description xmlns=\"urn:xmpp:jingle:apps:rtp:1\" media=\"audio\"><payload-type clockrate=\"8000\" id=\"0\""
                       " name=\"PCMU\"></payload-type></description>");
    const ZelJingleRtpPayloadElementType *pt = DescriptionContent(&d)->PayloadType.begin;
    // A built payload type does not get the schema default: channels stays absent until someone
    // sets it, which is why the text above has no channels attribute.
    EXPECT_FALSE(ZelJingleRtpPayloadElementTypeAttrsHasChannels(&ZelJingleRtpPayloadElementTypeGetImpl_(pt)->attrs));
    ZelJingleRtpDescriptionDestruct(&d);

    XsdDoc parsed(&ZelJingleRtpDescriptionSchema, written, ledger);
    ASSERT_NE(parsed.root, nullptr);
    const auto *again = parsed.as<ZelJingleRtpDescription>();
    // The list is a begin and end pointer pair, so its length is their difference. This has to be
    // an ASSERT because begin is dereferenced next.
    ASSERT_EQ(DescriptionContent(again)->PayloadType.end - DescriptionContent(again)->PayloadType.begin, 1);
    const auto *attrs = PayloadAttrs(DescriptionContent(again)->PayloadType.begin);
    // Bit 0 of the first presence word belongs to channels. The parser sets it although the text
    // had no such attribute, so the default of 1 counts as present and the writer cannot tell it
    // from a received value.
    EXPECT_TRUE(attrs->presence[0] & 1u);
    EXPECT_EQ(attrs->Channels, 1u);
    // Reading and writing is therefore not an exact round trip for a built description:
    // channels="1" appears, and the remaining text stays the same.
    EXPECT_EQ(XsdWritten(ledger, ZelJingleRtpDescriptionEncode, again, "description", kRtpDescNs, kJingleNs),
              "<description xmlns=\"urn:xmpp:jingle:apps:rtp:1\" media=\"audio\"><payload-type channels=\"1\" clockrate=\"8000\" id=\"0\""
              " name=\"PCMU\"></payload-type></description>");

    // A received channels='2' takes the place of the default. The name and clockrate that were
    // left out have no default, so they stay out of the written text.
    XsdDoc stereo(&ZelJingleRtpDescriptionSchema,
                  "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'><payload-type id='103' channels='2'/></description>", ledger);
    ASSERT_NE(stereo.root, nullptr);
    // An empty element name drops the description's own tags and its attributes, media included,
    // and leaves just the children.
    EXPECT_EQ(XsdWritten(ledger, ZelJingleRtpDescriptionEncode, stereo.as<ZelJingleRtpDescription>(), "", "", kRtpDescNs),
              "<payload-type channels=\"2\" id=\"103\"></payload-type>");
}

// Every member of a description: the local children never declare the namespace, every item of
// the other namespaces' lists does; lists set empty and an encryption without crypto lines;
// crypto tags as text; escaping; the undeclared-attribute text written last, unescaped.
TEST_F(JingleRtpDescription, EveryMemberIsWrittenInOrderWithItsNamespace)
{
    ZelJingleRtpDescription d;
    ASSERT_NE(ZelJingleRtpDescriptionConstructWithValues(&d, "video", ledger), nullptr);
    // With an empty namespace argument the element is written without xmlns, and a description
    // with no content still gets a separate end tag.
    EXPECT_EQ(XsdWritten(ledger, ZelJingleRtpDescriptionEncode, &d, "description", "", kRtpDescNs),
              "<description media=\"video\"></description>");

    ZelVector_ZelJingleRtpPayloadElementType payloads;
    ZelVector_ZelJingleRtpPayloadElementTypeConstruct(&payloads, ledger);
    // Setting an empty list is allowed and writes nothing, as the next expected text shows: there
    // is no payload-type in it.
    ASSERT_NE(ZelJingleRtpDescriptionSetPayloadType(&d, &payloads), nullptr);
    ZelJingleRtpEncryptionElementType enc;
    ASSERT_NE(ZelJingleRtpEncryptionElementTypeConstructWithValues(&enc, ledger), nullptr);
    // Unlike an empty list, an encryption that is set but holds no crypto lines does appear, as an
    // empty element.
    ASSERT_NE(ZelJingleRtpDescriptionSetEncryption(&d, &enc), nullptr);
    EXPECT_EQ(XsdWritten(ledger, ZelJingleRtpDescriptionEncode, &d, "description", "", kRtpDescNs),
              "<description media=\"video\"><encryption></encryption></description>");

    ZelJingleRtpCryptoElementType crypto;
    // The key text holds all five characters that XML can escape. In the expected attribute <, &
    // and the double quote become entities, while > and the single quote stay as they are. The tag
    // is text, so "007" keeps its zeros.
    ASSERT_NE(ZelJingleRtpCryptoElementTypeConstructWithValues(&crypto, 0, "AES_CM_128_HMAC_SHA1_80", "inline:a<b&c\"d>e'f", "007",
                                                              ledger),
              nullptr);
    ZelVector_ZelJingleRtpCryptoElementType cryptos;
    ZelVector_ZelJingleRtpCryptoElementTypeConstruct(&cryptos, ledger);
    // The same handle is pushed twice with a setter between. The first list item must keep the
    // state it had here, so the expected text shows session-params on the second crypto and not on
    // the first.
    ASSERT_TRUE(ZelVector_ZelJingleRtpCryptoElementTypePushBack(&cryptos, &crypto));
    ZelString params;
    ZelStringConstructCStr(&params, "KDR=1", ledger);
    ASSERT_NE(ZelJingleRtpCryptoElementTypeSetSessionParams(&crypto, &params), nullptr);
    ASSERT_TRUE(ZelVector_ZelJingleRtpCryptoElementTypePushBack(&cryptos, &crypto));
    // This changes enc alone. The description still holds the empty encryption given to it
    // earlier, so enc has to be set on it again in the next step.
    ASSERT_NE(ZelJingleRtpEncryptionElementTypeSetCrypto(&enc, &cryptos), nullptr);
    ASSERT_NE(ZelJingleRtpDescriptionSetEncryption(&d, &enc), nullptr);
    ZelJingleRtpBandwidthElementType bw;
    // Here the markup characters sit in element text, not in an attribute: < and & are escaped and
    // > is left, so the content is written as 1&lt;2 &amp; 3>2.
    ASSERT_NE(ZelJingleRtpBandwidthElementTypeConstructWithValues(&bw, "1<2 & 3>2", "AS", ledger), nullptr);
    ASSERT_NE(ZelJingleRtpDescriptionSetBandwidth(&d, &bw), nullptr);

    ZelJingleSource source;
    ASSERT_NE(ZelJingleSourceConstructWithValues(&source, "cam", "c&1", "video", ledger), nullptr);
    ZelVector_ZelJingleSource sources;
    ZelVector_ZelJingleSourceConstruct(&sources, ledger);
    ASSERT_TRUE(ZelVector_ZelJingleSourcePushBack(&sources, &source));
    ASSERT_NE(ZelJingleRtpDescriptionSetSource(&d, &sources), nullptr);
    ZelJingleRtpHdrExtRtpHdrext ext;
    ASSERT_NE(ZelJingleRtpHdrExtRtpHdrextConstructWithValues(&ext, 1, "urn:ietf:params:rtp-hdrext:toffset", ledger), nullptr);
    ZelVector_ZelJingleRtpHdrExtRtpHdrext exts;
    ZelVector_ZelJingleRtpHdrExtRtpHdrextConstruct(&exts, ledger);
    ASSERT_TRUE(ZelVector_ZelJingleRtpHdrExtRtpHdrextPushBack(&exts, &ext));
    // The same extension goes in twice on purpose of the count: equal items are not merged, and
    // both written elements declare the namespace, since a sibling's declaration does not reach
    // the next one.
    ASSERT_TRUE(ZelVector_ZelJingleRtpHdrExtRtpHdrextPushBack(&exts, &ext));
    ASSERT_NE(ZelJingleRtpDescriptionSetRtpHdrext(&d, &exts), nullptr);
    ZelJingleRtpFeedbackRtcpFb fb;
    ASSERT_NE(ZelJingleRtpFeedbackRtcpFbConstructWithValues(&fb, "nack", ledger), nullptr);
    ZelVector_ZelJingleRtpFeedbackRtcpFb fbs;
    ZelVector_ZelJingleRtpFeedbackRtcpFbConstruct(&fbs, ledger);
    ASSERT_TRUE(ZelVector_ZelJingleRtpFeedbackRtcpFbPushBack(&fbs, &fb));
    ASSERT_NE(ZelJingleRtpDescriptionSetRtcpFb(&d, &fbs), nullptr);
    ZelString unparsed;
    ZelStringConstructCStr(&unparsed, "k=v", ledger);
    // Set before ssrc but written after it: the order of attributes comes from the writer, not
    // from the order of the setter calls. The children follow the same rule.
    ASSERT_NE(ZelJingleRtpDescriptionSetUnparsed(&d, &unparsed), nullptr);
    // An ssrc is held as text and not as a number, so a value such as 12&34 is accepted and is
    // escaped on writing.
    ASSERT_NE(ZelJingleRtpDescriptionSetSsrcCStr(&d, "12&34"), nullptr);

    // Encryption, crypto and bandwidth share the description's namespace and carry no xmlns. The
    // source, header extension and feedback elements come from three other namespaces, and each
    // item declares its own.
    const std::string children =
        "<encryption><crypto crypto-suite=\"AES_CM_128_HMAC_SHA1_80\" key-params=\"inline:a&lt;b&amp;c&quot;d>e'f\" tag=\"007\"></crypto>"
        "<crypto crypto-suite=\"AES_CM_128_HMAC_SHA1_80\" key-params=\"inline:a&lt;b&amp;c&quot;d>e'f\" session-params=\"KDR=1\""
        " tag=\"007\"></crypto></encryption><bandwidth type=\"AS\">1&lt;2 &amp; 3>2</bandwidth>"
        "<source xmlns=\"urn:xmpp:jingle:apps:rtp:src-desc:1\" name=\"cam\" cname=\"c&amp;1\" content=\"video\"></source>"
        "<rtp-hdrext xmlns=\"urn:xmpp:jingle:apps:rtp:rtp-hdrext:0\" id=\"1\" uri=\"urn:ietf:params:rtp-hdrext:toffset\"></rtp-hdrext>"
        "<rtp-hdrext xmlns=\"urn:xmpp:jingle:apps:rtp:rtp-hdrext:0\" id=\"1\" uri=\"urn:ietf:params:rtp-hdrext:toffset\"></rtp-hdrext>"
        "<rtcp-fb xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\" type=\"nack\"></rtcp-fb>";
    EXPECT_EQ(XsdWritten(ledger, ZelJingleRtpDescriptionEncode, &d, "description", "", kRtpDescNs),
              "<description media=\"video\" ssrc=\"12&amp;34\" unparsed=\"k=v\">" + children + "</description>");
    // The children come out the same with or without the enclosing element, because the namespace
    // in scope is the description's in both calls.
    EXPECT_EQ(XsdWritten(ledger, ZelJingleRtpDescriptionEncode, &d, "", "", kRtpDescNs), children);

    // The temporaries are released in the reverse of the order they were built in, and the
    // description last. Giving a value to a setter or a list does not end the caller's duty to
    // destruct its own handle.
    ZelStringDestruct(&unparsed);
    ZelVector_ZelJingleRtpFeedbackRtcpFbDestruct(&fbs);
    ZelJingleRtpFeedbackRtcpFbDestruct(&fb);
    ZelVector_ZelJingleRtpHdrExtRtpHdrextDestruct(&exts);
    ZelJingleRtpHdrExtRtpHdrextDestruct(&ext);
    ZelVector_ZelJingleSourceDestruct(&sources);
    ZelJingleSourceDestruct(&source);
    ZelJingleRtpBandwidthElementTypeDestruct(&bw);
    ZelStringDestruct(&params);
    ZelVector_ZelJingleRtpCryptoElementTypeDestruct(&cryptos);
    ZelJingleRtpCryptoElementTypeDestruct(&crypto);
    ZelJingleRtpEncryptionElementTypeDestruct(&enc);
    ZelVector_ZelJingleRtpPayloadElementTypeDestruct(&payloads);
    ZelJingleRtpDescriptionDestruct(&d);
}

// One document for the parser with the outcome expected of it. The field strict is an input;
// parses and logged are what the loop checks.
struct UndeclaredCase {
    const char *what;
    const char *text;
    bool strict;
    // Whether the parser returns a root; a refused document gives null.
    bool parses;
    const char *logged; // the record the parser writes, or none
};

// An undeclared attribute is skipped without a word where the element admits any attribute;
// on bandwidth it is not found: an error that fails the document when parsing is strict, a
// warning otherwise.
TEST_F(JingleRtpDescription, UndeclaredAttributesAreSkippedSilentlyExceptOnBandwidth)
{
    // The two bandwidth rows hold the same text and differ in the strict flag alone, so the change
    // in result and in message comes from that flag. The other rows are strict, which shows that
    // their silence is not leniency.
    const UndeclaredCase cases[] = {
        {"description", "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio' foo='bar'/>", true, true, nullptr},
        {"payload type", "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'><payload-type id='0' foo='bar'/></description>",
         true, true, nullptr},
        {"parameter",
         "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'><payload-type id='0'><parameter name='n' value='v' foo='bar'/>"
         "</payload-type></description>",
         true, true, nullptr},
        {"crypto",
         "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'><encryption><crypto crypto-suite='s' key-params='k' tag='1'"
         " foo='bar'/></encryption></description>",
         true, true, nullptr},
        {"bandwidth, strict",
         "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'><bandwidth type='AS' foo='bar'>64</bandwidth></description>", true,
         false, "Attribute [foo=bar] not found."},
        {"bandwidth, not strict",
         "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'><bandwidth type='AS' foo='bar'>64</bandwidth></description>",
         false, true, "Attribute [foo=bar] not found. Proceeding since the parsing is not strict."},
    };
    for (const UndeclaredCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Built before the document so that it catches what the parser logs, and built anew for
        // each row so that its first record belongs to that row.
        ZelLogCapture log("warning");
        XsdDoc doc(&ZelJingleRtpDescriptionSchema, c.text, ledger, c.strict);
        EXPECT_EQ(doc.root != nullptr, c.parses);
        // A row without an expected message allows no record at all, and prints the text of any
        // that turns up.
        if (c.logged == nullptr) {
            for (const auto &r : log.records) ADD_FAILURE() << r.message;
        } else {
            // Has to stop the test when the log is empty, because the first record is read next.
            // Later records are not compared.
            ASSERT_FALSE(log.records.empty());
            EXPECT_EQ(log.records[0].message, c.logged);
        }
        // Skipping means the attribute is dropped: foo must not come back in the written text, not
        // even as undeclared-attribute text. The strict bandwidth row has no root and nothing to
        // write.
        if (doc.root != nullptr) {
            EXPECT_EQ(XsdWritten(ledger, ZelJingleRtpDescriptionEncode, doc.as<ZelJingleRtpDescription>(), "description", "", kRtpDescNs)
                          .find("foo"),
                      std::string::npos);
        }
    }
}

// An undeclared element amid a payload type's feedback run leaves the run open: the feedback
// after it is read as feedback, as it is with nothing between, so what is written reads back as
// written; feedback that its type refuses (an undeclared attribute) is refused there as well,
// not taken as the wildcard content after the run.
TEST_F(JingleRtpDescription, FeedbackAfterAnUndeclaredElementAmidItsRunIsStillFeedback)
{
    // Opens the payload type and puts one feedback element in it, so the feedback run has already
    // begun when a row's own elements follow.
    const std::string head = "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'><payload-type id='96'>"
                             "<rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='nack'/>";
    const std::string tail = "</payload-type></description>";
    // Written where the description's namespace is in scope; read again with it declared.
    const std::string written = "<description media=\"audio\"><payload-type channels=\"1\" "
                                "id=\"96\"><rtcp-fb xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\" type=\"nack\"></rtcp-fb><rtcp-fb "
                                "xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\" type=\"ccm\" subtype=\"fir\"></rtcp-fb></payload-type>"
                                "</description>";
    // The odd spellings in the rows matter. With xmlls in place of xmlns, the element inherits the
    // description's namespace, so it is not the feedback element although it is called rtcp-fb.
    // With subtyxe, a true feedback element carries an attribute that its type does not declare.
    struct Case {
        const char *what;
        std::string text;
        bool parses;
    } const cases[] = {
        {"nothing between", head + "<rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='ccm' subtype='fir'/>" + tail, true},
        {"undeclared element between",
         head + "<rtcp-fb xmlls='x' type='nack' subtype='pli'/><rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='ccm' "
                "subtype='fir'/>" + tail,
         true},
        {"undeclared attribute, nothing between",
         head + "<rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='ccm' subtyxe='fir'/>" + tail, false},
        {"undeclared attribute after an undeclared element",
         head + "<other/><rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='ccm' subtyxe='fir'/>" + tail, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XsdDoc doc(&ZelJingleRtpDescriptionSchema, c.text, ledger);
        // A mismatch ends the whole test here, so the rows after it are not run; the trace names
        // the row.
        ASSERT_EQ(doc.root != nullptr, c.parses);
        if (doc.root == nullptr) continue;
        EXPECT_EQ(XsdWritten(ledger, ZelJingleRtpDescriptionEncode, doc.as<ZelJingleRtpDescription>(), "description", "", kRtpDescNs),
                  written);
        // "<description" is 12 characters long, so substr(12) starts at the space before media.
        // Putting the start back with an xmlns gives the parser the namespace that the written
        // text left to its surroundings.
        XsdDoc again(&ZelJingleRtpDescriptionSchema, "<description xmlns='urn:xmpp:jingle:apps:rtp:1'" + written.substr(12), ledger);
        ASSERT_NE(again.root, nullptr);
        // The second pass must change nothing more: the channels default is already in the text
        // and is now read as a given attribute.
        EXPECT_EQ(XsdWritten(ledger, ZelJingleRtpDescriptionEncode, again.as<ZelJingleRtpDescription>(), "description", "", kRtpDescNs),
                  written);
    }
}

// A setter changes its own handle only: the description and the payload type it was copied
// from, and the list item it came from, keep what they had.
TEST_F(JingleRtpDescription, SettersOnACopyLeaveTheOriginal)
{
    ZelJingleRtpDescription d;
    ASSERT_TRUE(BuildPcmu(&d, ledger));
    // Taken before the copy exists, as the text the original is compared with after all the
    // changes.
    const std::string before = XsdWritten(ledger, ZelJingleRtpDescriptionEncode, &d, "description", "", kRtpDescNs);
    ZelJingleRtpDescription copy;
    ZelJingleRtpDescriptionConstructCopy(&copy, &d);
    ZelJingleRtpPayloadElementType pt;
    // Copies the handle of an item that still sits in d's list, so the setters below would show up
    // in d if they wrote into shared state.
    ZelJingleRtpPayloadElementTypeConstructCopy(&pt, DescriptionContent(&d)->PayloadType.begin);
    ASSERT_NE(ZelJingleRtpPayloadElementTypeSetClockrate(&pt, 16000), nullptr);
    // The original has no channels at all, so this adds an attribute and not just a new value, and
    // d must not gain it.
    ASSERT_NE(ZelJingleRtpPayloadElementTypeSetChannels(&pt, 2), nullptr);
    ZelVector_ZelJingleRtpPayloadElementType list;
    ZelVector_ZelJingleRtpPayloadElementTypeConstruct(&list, ledger);
    ASSERT_TRUE(ZelVector_ZelJingleRtpPayloadElementTypePushBack(&list, &pt));
    ASSERT_NE(ZelJingleRtpDescriptionSetPayloadType(&copy, &list), nullptr);
    ASSERT_NE(ZelJingleRtpDescriptionSetSsrcCStr(&copy, "1"), nullptr);
    EXPECT_EQ(XsdWritten(ledger, ZelJingleRtpDescriptionEncode, &d, "description", "", kRtpDescNs), before);
    // The copy shows the changed clockrate, channels and ssrc, while id, name and media still come
    // from what it was copied from.
    EXPECT_EQ(XsdWritten(ledger, ZelJingleRtpDescriptionEncode, &copy, "description", "", kRtpDescNs),
              "<description media=\"audio\" ssrc=\"1\"><payload-type channels=\"2\" clockrate=\"16000\" id=\"0\" name=\"PCMU\">"
              "</payload-type></description>");
    ZelVector_ZelJingleRtpPayloadElementTypeDestruct(&list);
    ZelJingleRtpPayloadElementTypeDestruct(&pt);
    ZelJingleRtpDescriptionDestruct(&copy);
    ZelJingleRtpDescriptionDestruct(&d);
}

// Under memory refusals, reading, building, changing copies and writing give null or false and
// leave nothing behind.
TEST_F(JingleRtpDescription, RefusedAllocationsLeaveNothing)
{
    // Holds nearly every kind of child, with foreign elements x and y at both levels, so that
    // refusals can strike while any of these is being read.
    const std::string text =
        "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio' ssrc='1'><payload-type id='96' name='speex' clockrate='16000'>"
        "<parameter name='vbr' value='on'/><rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='nack'/>"
        "<rtcp-fb-trr-int xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' value='100'/><x xmlns='urn:example:x'/></payload-type>"
        "<encryption><crypto crypto-suite='s' key-params='k' tag='1'/></encryption><bandwidth type='AS'>64</bandwidth>"
        "<source xmlns='urn:xmpp:jingle:apps:rtp:src-desc:1'/><rtp-hdrext xmlns='urn:xmpp:jingle:apps:rtp:rtp-hdrext:0' id='1' uri='u'/>"
        "<rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='nack'/><y xmlns='urn:example:x'/></description>";
    // The lambda runs once per round with the allocator it is given, and has to release all it
    // built on each way out.
    std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &a) {
        XsdDoc doc(&ZelJingleRtpDescriptionSchema, text, a);
        // A refused read leaves a null root. The document object cleans up after itself, so
        // returning is enough.
        if (doc.root == nullptr) return;
        ZelString out;
        ZelStringConstructDefault(&out, a);
        // The result is ignored because a refusal may strike while writing too; either way the
        // string is destructed and must leave nothing.
        ZelJingleRtpDescriptionEncodeRoot(doc.as<ZelJingleRtpDescription>(), 0, &out);
        ZelStringDestruct(&out);
    });
    // A lower bound on the rounds, so that the test cannot pass after a mere handful of them.
    EXPECT_GT(rounds, 20u);
    rounds = ZelForEachRefusal([&](ZelLedgerAllocator &a) {
        ZelJingleRtpDescription d;
        // BuildPcmu has already released d when it returns false, so destructing it here would be
        // a second release.
        if (!BuildPcmu(&d, a)) return;
        ZelJingleRtpDescription copy;
        ZelJingleRtpDescriptionConstructCopy(&copy, &d);
        // A refused setter must not leave a half-made change: the copy still reports no ssrc.
        if (ZelJingleRtpDescriptionSetSsrcCStr(&copy, "42") == nullptr) {
            EXPECT_FALSE(ZelJingleRtpDescriptionAttrsHasSsrc(&ZelJingleRtpDescriptionGetImpl_(&copy)->attrs));
        }
        // Holds whether or not the setter succeeded, since the original shares state with the copy
        // but must not see its changes.
        EXPECT_FALSE(ZelJingleRtpDescriptionAttrsHasSsrc(&ZelJingleRtpDescriptionGetImpl_(&d)->attrs));
        ZelString out;
        ZelStringConstructDefault(&out, a);
        ZelJingleRtpDescriptionEncode(&copy, "description", "", kRtpDescNs, kJingleNs, 0, &out);
        ZelStringDestruct(&out);
        // Reached with or without a refused setter or writer; both handles stay valid after one
        // and are destructed once each.
        ZelJingleRtpDescriptionDestruct(&copy);
        ZelJingleRtpDescriptionDestruct(&d);
    });
    EXPECT_GT(rounds, 5u);
}

} // namespace
