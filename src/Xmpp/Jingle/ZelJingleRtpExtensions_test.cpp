// RTP header-extension and RTCP-feedback elements of Jingle RTP descriptions: built, written
// byte for byte, parsed back (defaults, unknown texts, kept foreign children), copy-on-write and
// refused allocations.
#include <gtest/gtest.h>

#include <string>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelJingleRtcpFeedbackXsd.h"
#include "Xsd/ZelJingleRtpHeaderExtXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelXsdTestDoc.h"

namespace {

using zeltest::XsdDoc;
using zeltest::XsdWritten;

// The expected texts are compared byte for byte, and some are joined from these constants while
// others spell the namespace out, so a change here has to be made there too.
const char kHdrExtNs[] = "urn:xmpp:jingle:apps:rtp:rtp-hdrext:0";
const char kFbNs[] = "urn:xmpp:jingle:apps:rtp:rtcp-fb:0";
const char kRtpNs[] = "urn:xmpp:jingle:apps:rtp:1";

// Follows the handle to its impl and on to the impl of its attributes, without copying. Call it
// again after a setter, because copy-on-write may have moved the handle to another impl.
const ZelJingleRtpHdrExtRtpHdrextAttrsImpl *HdrExtAttrs(const ZelJingleRtpHdrExtRtpHdrext *x)
{
    return ZelJingleRtpHdrExtRtpHdrextAttrsGetImpl_(&ZelJingleRtpHdrExtRtpHdrextGetImpl_(x)->attrs);
}

// Everything a test builds outside the refusal rounds takes its memory from this one ledger. As a
// member it is destroyed after TearDown, later than any local of the test body.
class JingleRtpExtensions : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
    ZelLedgerAllocator ledger;
};

// Built values, written inside a description: the namespace declared on the element and on
// nothing below it, no self-closing tags, senders only once set, and set on one handle only.
TEST_F(JingleRtpExtensions, BuiltElementsAreWrittenAsTheExtensionsShowThem)
{
    ZelJingleRtpHdrExtRtpHdrext empty;
    // Built without values, the element still has its required attributes: id is written as 0 and
    // uri as an empty string. The optional senders is left out.
    ASSERT_NE(ZelJingleRtpHdrExtRtpHdrextConstruct(&empty, ledger), nullptr);
    // The namespace given for the element equals the one in scope, and the xmlns is expected all
    // the same. Passing an empty namespace, as a later call does, is what leaves it off.
    EXPECT_EQ(XsdWritten(ledger, ZelJingleRtpHdrExtRtpHdrextEncode, &empty, "rtp-hdrext", kHdrExtNs, kHdrExtNs),
              std::string("<rtp-hdrext xmlns=\"") + kHdrExtNs + "\" id=\"0\" uri=\"\"></rtp-hdrext>");
    ZelJingleRtpHdrExtRtpHdrextDestruct(&empty);

    ZelJingleRtpHdrExtRtpHdrext ext;
    // 4294967295 is the largest unsigned 32-bit number, so an id handled as signed on the way to
    // the text would come out as -1.
    ASSERT_NE(ZelJingleRtpHdrExtRtpHdrextConstructWithValues(&ext, 4294967295u, "urn:ietf:params:rtp-hdrext:toffset", ledger),
              nullptr);
    ZelJingleRtpHdrExtRtpHdrext copy;
    ZelJingleRtpHdrExtRtpHdrextConstructCopy(&copy, &ext);
    // The setter returns a pointer to the stored value, not to its argument, and null when it is
    // refused.
    ZelJingleRtpHdrExtRtpHdrextAttrsSenders *stored =
        ZelJingleRtpHdrExtRtpHdrextSetSenders(&copy, ZEL_JINGLERTPHDREXTRTPHDREXTATTRSSENDERS_Responder);
    ASSERT_NE(stored, nullptr);
    // The attributes are looked up after the setter has run, so the comparison is with the impl
    // that the copy holds now. A pointer into the state shared with ext would not match.
    EXPECT_EQ(stored, &HdrExtAttrs(&copy)->senders);
    // The copy keeps the id and uri of ext and adds senders after them.
    EXPECT_EQ(XsdWritten(ledger, ZelJingleRtpHdrExtRtpHdrextEncode, &copy, "rtp-hdrext", kHdrExtNs, kHdrExtNs),
              std::string("<rtp-hdrext xmlns=\"") + kHdrExtNs +
                  "\" id=\"4294967295\" uri=\"urn:ietf:params:rtp-hdrext:toffset\" senders=\"responder\"></rtp-hdrext>");
    // Setting senders on the copy must leave the original without it, both in its presence flag
    // and in the text written below.
    EXPECT_FALSE(ZelJingleRtpHdrExtRtpHdrextAttrsHasSenders(&ZelJingleRtpHdrExtRtpHdrextGetImpl_(&ext)->attrs));
    EXPECT_EQ(XsdWritten(ledger, ZelJingleRtpHdrExtRtpHdrextEncode, &ext, "rtp-hdrext", "", kHdrExtNs),
              "<rtp-hdrext id=\"4294967295\" uri=\"urn:ietf:params:rtp-hdrext:toffset\"></rtp-hdrext>");
    ZelJingleRtpHdrExtRtpHdrextDestruct(&copy);
    ZelJingleRtpHdrExtRtpHdrextDestruct(&ext);

    ZelJingleRtpFeedbackRtcpFb fb;
    ASSERT_NE(ZelJingleRtpFeedbackRtcpFbConstructWithValues(&fb, "nack", ledger), nullptr);
    EXPECT_EQ(XsdWritten(ledger, ZelJingleRtpFeedbackRtcpFbEncode, &fb, "rtcp-fb", kFbNs, kFbNs),
              std::string("<rtcp-fb xmlns=\"") + kFbNs + "\" type=\"nack\"></rtcp-fb>");
    // An optional attribute that was not given is absent, not an empty string, so no subtype="" is
    // written above.
    EXPECT_FALSE(ZelJingleRtpFeedbackRtcpFbAttrsHasSubtype(&ZelJingleRtpFeedbackRtcpFbGetImpl_(&fb)->attrs));
    ZelJingleRtpFeedbackRtcpFbDestruct(&fb);

    ZelJingleRtpFeedbackRtcpFbTrrInt trr;
    ASSERT_NE(ZelJingleRtpFeedbackRtcpFbTrrIntConstruct(&trr, ledger), nullptr);
    // This element is built empty and its value is set afterwards. It is then written with the
    // description's namespace in scope, which is not its own, and so declares its namespace.
    ASSERT_NE(ZelJingleRtpFeedbackRtcpFbTrrIntSetValue(&trr, 100), nullptr);
    EXPECT_EQ(XsdWritten(ledger, ZelJingleRtpFeedbackRtcpFbTrrIntEncode, &trr, "rtcp-fb-trr-int", kFbNs, kRtpNs),
              std::string("<rtcp-fb-trr-int xmlns=\"") + kFbNs + "\" value=\"100\"></rtcp-fb-trr-int>");
    ZelJingleRtpFeedbackRtcpFbTrrIntDestruct(&trr);
}

// One element as received and as it must be written back. The schema serves twice: the parser
// reads the text with it, and WriteParsed tells from it which type the root has.
struct ExtensionCase {
    const char *what;
    const ZelXsdSchema *schema;
    const char *text;    // as a peer sends it
    const char *written; // written back by the root writer
};

// A parsed root is an untyped pointer, so the schema's address decides which type it is cast to.
// The value must come from a parse with that same schema, or the cast reads it as the wrong type.
ZelBool WriteParsed(const ZelXsdSchema *schema, const void *value, ZelString *out)
{
    if (schema == &ZelJingleRtpHdrExtRtpHdrextSchema)
        return ZelJingleRtpHdrExtRtpHdrextEncodeRoot(static_cast<const ZelJingleRtpHdrExtRtpHdrext *>(value), 0, out);
    if (schema == &ZelJingleRtpFeedbackRtcpFbSchema)
        return ZelJingleRtpFeedbackRtcpFbEncodeRoot(static_cast<const ZelJingleRtpFeedbackRtcpFb *>(value), 0, out);
    // Whatever matches neither schema above is taken for the report interval. A row with a further
    // schema needs its own branch before this line.
    return ZelJingleRtpFeedbackRtcpFbTrrIntEncodeRoot(static_cast<const ZelJingleRtpFeedbackRtcpFbTrrInt *>(value), 0, out);
}

// What peers send, read and written back exactly: the extensions' own examples, the senders
// default, the widest numbers, escaping, and foreign children (kept by rtp-hdrext only).
TEST_F(JingleRtpExtensions, ReceivedElementsAreWrittenBackExactly)
{
    // The two texts of a row differ where the writer has one fixed form. Quotes become double,
    // empty elements get an end tag, and &gt; and &apos; come back as plain > and '. The foreign
    // child is sent before the parameter but written after it, with its own attribute ahead of its
    // xmlns:x. The wide interval 1099511627776 is 2 to the power 40, which does not fit in 32
    // bits.
    const ExtensionCase cases[] = {
        {"header extension with a parameter", &ZelJingleRtpHdrExtRtpHdrextSchema,
         "<rtp-hdrext xmlns='urn:xmpp:jingle:apps:rtp:rtp-hdrext:0' id='5' uri='http://example.com/2008/08/rtp-hdrext.html#example'"
         " senders='initiator'><parameter name='att' value='xyz'/></rtp-hdrext>",
         "<rtp-hdrext xmlns=\"urn:xmpp:jingle:apps:rtp:rtp-hdrext:0\" id=\"5\" uri=\"http://example.com/2008/08/rtp-hdrext.html#example\""
         " senders=\"initiator\"><parameter name=\"att\" value=\"xyz\"></parameter></rtp-hdrext>"},
        {"senders left out reads as both", &ZelJingleRtpHdrExtRtpHdrextSchema,
         "<rtp-hdrext xmlns='urn:xmpp:jingle:apps:rtp:rtp-hdrext:0' id='1' uri='urn:ietf:params:rtp-hdrext:toffset'/>",
         "<rtp-hdrext xmlns=\"urn:xmpp:jingle:apps:rtp:rtp-hdrext:0\" id=\"1\" uri=\"urn:ietf:params:rtp-hdrext:toffset\""
         " senders=\"both\"></rtp-hdrext>"},
        {"parameter without a value, widest id, escaped text", &ZelJingleRtpHdrExtRtpHdrextSchema,
         "<rtp-hdrext xmlns='urn:xmpp:jingle:apps:rtp:rtp-hdrext:0' id='4294967295' uri='a&quot;b&amp;c&lt;d&gt;e&apos;f'"
         " senders='none'><parameter name='n&amp;'/></rtp-hdrext>",
         "<rtp-hdrext xmlns=\"urn:xmpp:jingle:apps:rtp:rtp-hdrext:0\" id=\"4294967295\" uri=\"a&quot;b&amp;c&lt;d>e'f\""
         " senders=\"none\"><parameter name=\"n&amp;\"></parameter></rtp-hdrext>"},
        {"foreign children kept after the parameters", &ZelJingleRtpHdrExtRtpHdrextSchema,
         "<rtp-hdrext xmlns='urn:xmpp:jingle:apps:rtp:rtp-hdrext:0' id='2' uri='u' senders='responder'><x:more xmlns:x='urn:example:x'"
         " a='1'>t<x:in/></x:more><parameter name='p' value='v'/></rtp-hdrext>",
         "<rtp-hdrext xmlns=\"urn:xmpp:jingle:apps:rtp:rtp-hdrext:0\" id=\"2\" uri=\"u\" senders=\"responder\"><parameter name=\"p\""
         " value=\"v\"></parameter><x:more a=\"1\" xmlns:x=\"urn:example:x\">t<x:in></x:in></x:more></rtp-hdrext>"},
        {"feedback with a subtype", &ZelJingleRtpFeedbackRtcpFbSchema,
         "<rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='nack' subtype='pli'/>",
         "<rtcp-fb xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\" type=\"nack\" subtype=\"pli\"></rtcp-fb>"},
        {"feedback parameters; a foreign child is not kept", &ZelJingleRtpFeedbackRtcpFbSchema,
         "<rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='ccm' subtype='fir'><parameter name='a' value='&lt;'/>"
         "<parameter name='b'/><x:more xmlns:x='urn:example:x'/></rtcp-fb>",
         "<rtcp-fb xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\" type=\"ccm\" subtype=\"fir\"><parameter name=\"a\" value=\"&lt;\">"
         "</parameter><parameter name=\"b\"></parameter></rtcp-fb>"},
        {"regular report interval", &ZelJingleRtpFeedbackRtcpFbTrrIntSchema,
         "<rtcp-fb-trr-int xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' value='100'/>",
         "<rtcp-fb-trr-int xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\" value=\"100\"></rtcp-fb-trr-int>"},
        {"text inside an element without content is read and left", &ZelJingleRtpFeedbackRtcpFbTrrIntSchema,
         "<rtcp-fb-trr-int xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' value='5'>five</rtcp-fb-trr-int>",
         "<rtcp-fb-trr-int xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\" value=\"5\"></rtcp-fb-trr-int>"},
        {"an interval past 32 bits is kept whole", &ZelJingleRtpFeedbackRtcpFbTrrIntSchema,
         "<rtcp-fb-trr-int xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' value='1099511627776'/>",
         "<rtcp-fb-trr-int xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\" value=\"1099511627776\"></rtcp-fb-trr-int>"},
    };
    for (const ExtensionCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Peers may send the children in another order than the schema's.
        XsdDoc doc(c.schema, c.text, ledger, true, ZEL_XSDPARSERFLAG_TreatSeqAsAll);
        // Stops at the first document that is not read, since the writer below would be given a
        // null root.
        ASSERT_NE(doc.root, nullptr);
        ZelString out;
        ZelStringConstructDefault(&out, ledger);
        // The root writer is told neither a name nor a namespace; the expected texts show that it
        // supplies both by itself.
        EXPECT_TRUE(WriteParsed(c.schema, doc.root, &out));
        EXPECT_EQ(zeltest::Str(&out), c.written);
        ZelStringDestruct(&out);
    }
}

// The senders text is matched byte for byte; another letter case reads as the default, reported.
TEST_F(JingleRtpExtensions, UnknownSendersReadsAsBothWithAWarning)
{
    // Starts before the parse so that the warning about senders is caught.
    ZelLogCapture log("warning");
    XsdDoc doc(&ZelJingleRtpHdrExtRtpHdrextSchema,
               "<rtp-hdrext xmlns='urn:xmpp:jingle:apps:rtp:rtp-hdrext:0' id='3' uri='u' senders='Initiator'/>", ledger);
    ASSERT_NE(doc.root, nullptr);
    const auto *attrs = HdrExtAttrs(doc.as<ZelJingleRtpHdrExtRtpHdrext>());
    // Bit 0 of the first presence word belongs to senders in this type. It is set although the
    // text was not understood, so the value counts as present, just as it does when senders is
    // left out.
    EXPECT_TRUE(attrs->presence[0] & 1u);
    EXPECT_EQ(attrs->senders, ZEL_JINGLERTPHDREXTRTPHDREXTATTRSSENDERS_Both);
    // The count must be exactly one: the unknown text is reported, and not a second time when the
    // default is put in its place.
    EXPECT_EQ(log.Count("Unknown value \"Initiator\" of enumeration ZelJingleRtpHdrExtRtpHdrextAttrsSenders taken as \"both\""), 1u);

    // Starts at a value other than the expected one, so the check after the conversion cannot pass
    // on an untouched variable.
    ZelJingleRtpHdrExtRtpHdrextAttrsSenders s = ZEL_JINGLERTPHDREXTRTPHDREXTATTRSSENDERS_None;
    ZelString text;
    ZelStringConstructCStr(&text, "responder", ledger);
    EXPECT_TRUE(ZelJingleRtpHdrExtRtpHdrextAttrsSendersConvXml2C(&s, &text));
    EXPECT_EQ(s, ZEL_JINGLERTPHDREXTRTPHDREXTATTRSSENDERS_Responder);
    // The validator accepts the same text that was just converted, and manages here without a
    // first argument.
    EXPECT_TRUE(ZelJingleRtpHdrExtRtpHdrextAttrsSendersValidateXml(nullptr, &text));
    ZelStringDestruct(&text);
    // The senders type takes a plain integer, so it can hold a number that stands for none of its
    // texts. Writing such a number yields an empty string and not one of the names.
    ZelJingleRtpHdrExtRtpHdrextAttrsSenders outside = 4;
    EXPECT_EQ(XsdWritten(ledger, ZelJingleRtpHdrExtRtpHdrextAttrsSendersEncode, &outside, "", "", ""), "");
}

// Where the writer declares the namespace: on the element when the namespace in scope differs;
// on every parameter when the element itself was written without declaring it. With an empty
// name only the children are written; an empty list writes nothing.
TEST_F(JingleRtpExtensions, ParametersDeclareTheNamespaceOnlyWhereItChanges)
{
    // Two parameters are needed to see that a declaration is repeated on each of them and not put
    // on the first alone.
    XsdDoc doc(&ZelJingleRtpFeedbackRtcpFbSchema,
               "<rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='t'><parameter name='a'/><parameter name='b'/></rtcp-fb>",
               ledger);
    ASSERT_NE(doc.root, nullptr);
    const auto *fb = doc.as<ZelJingleRtpFeedbackRtcpFb>();
    // The parameters as written where their namespace is already in scope; pd below is the same
    // pair with the namespace declared on both.
    const std::string p = "<parameter name=\"a\"></parameter><parameter name=\"b\"></parameter>";
    const std::string pd = std::string("<parameter xmlns=\"") + kFbNs + "\" name=\"a\"></parameter><parameter xmlns=\"" + kFbNs +
                           "\" name=\"b\"></parameter>";
    // The element declares the namespace, so it is in scope for the parameters and they are
    // written plain.
    EXPECT_EQ(XsdWritten(ledger, ZelJingleRtpFeedbackRtcpFbEncode, fb, "rtcp-fb", kFbNs, kRtpNs),
              std::string("<rtcp-fb xmlns=\"") + kFbNs + "\" type=\"t\">" + p + "</rtcp-fb>");
    // The element is written without an xmlns while the description's namespace is in scope.
    // Nothing above the parameters declares theirs, so both have to do it themselves.
    EXPECT_EQ(XsdWritten(ledger, ZelJingleRtpFeedbackRtcpFbEncode, fb, "rtcp-fb", "", kRtpNs),
              "<rtcp-fb type=\"t\">" + pd + "</rtcp-fb>");
    // With no name, the tags and the type attribute are gone. The caller says that the feedback
    // namespace is already in scope, so the parameters stay plain.
    EXPECT_EQ(XsdWritten(ledger, ZelJingleRtpFeedbackRtcpFbEncode, fb, "", "", kFbNs), p);

    ZelVector_ZelJingleRtpFeedbackRtcpFb none;
    ZelVector_ZelJingleRtpFeedbackRtcpFbConstruct(&none, ledger);
    // A list has no element of its own around its items: with no items the name and the namespace
    // are not used, and the text is empty.
    EXPECT_EQ(XsdWritten(ledger, ZelJingleRtpFeedbackRtcpFbEncodeVector, &none, "rtcp-fb", kFbNs, kRtpNs), "");
    ZelVector_ZelJingleRtpFeedbackRtcpFbDestruct(&none);

    ZelJingleRtpHdrExtRtpHdrext ext;
    ASSERT_NE(ZelJingleRtpHdrExtRtpHdrextConstructWithValues(&ext, 1, "u", ledger), nullptr);
    ZelVector_ZelJingleRtpHdrExtParameterElementType params;
    ZelVector_ZelJingleRtpHdrExtParameterElementTypeConstruct(&params, ledger);
    // Sets a list that has no items, which is different from not setting one.
    ASSERT_NE(ZelJingleRtpHdrExtRtpHdrextSetParameter(&ext, &params), nullptr);
    // The parameter list now counts as present although it is empty. The writer goes by the items,
    // so the text below shows no parameter element.
    EXPECT_TRUE(ZelJingleRtpHdrExtRtpHdrextS0HasParameter(&ZelJingleRtpHdrExtRtpHdrextGetImpl_(&ext)->S0));
    EXPECT_EQ(XsdWritten(ledger, ZelJingleRtpHdrExtRtpHdrextEncode, &ext, "rtp-hdrext", "", kHdrExtNs),
              "<rtp-hdrext id=\"1\" uri=\"u\"></rtp-hdrext>");
    ZelVector_ZelJingleRtpHdrExtParameterElementTypeDestruct(&params);
    ZelJingleRtpHdrExtRtpHdrextDestruct(&ext);
}

// Under memory refusals, building, copying, setting, reading and writing give null or false and
// leave nothing behind; a refused setter leaves the value as it was.
TEST_F(JingleRtpExtensions, RefusedAllocationsLeaveNothing)
{
    // Has both a parameter and a foreign child with text, so a refusal can strike while either is
    // being kept.
    const std::string hdrext =
        "<rtp-hdrext xmlns='urn:xmpp:jingle:apps:rtp:rtp-hdrext:0' id='2' uri='u'><parameter name='p' value='v'/>"
        "<x:more xmlns:x='urn:example:x'>t</x:more></rtp-hdrext>";
    const std::string fb = "<rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='nack' subtype='pli'><parameter name='a'/></rtcp-fb>";
    // Both documents are read in every round, whether or not the first one was refused. Each
    // cleans up after itself when the round ends, so f needs no check: it is not used further.
    std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &a) {
        XsdDoc h(&ZelJingleRtpHdrExtRtpHdrextSchema, hdrext, a);
        XsdDoc f(&ZelJingleRtpFeedbackRtcpFbSchema, fb, a);
        // A refused read leaves a null root, and then there is nothing to write.
        if (h.root != nullptr) {
            ZelString out;
            ZelStringConstructDefault(&out, a);
            // The result may be false in a round that refuses memory to the writer. It is ignored
            // because what counts is that the string and the document still release everything.
            ZelJingleRtpHdrExtRtpHdrextEncodeRoot(h.as<ZelJingleRtpHdrExtRtpHdrext>(), 0, &out);
            ZelStringDestruct(&out);
        }
    });
    // The lower bound keeps the test from passing when hardly any rounds were run.
    EXPECT_GT(rounds, 10u);
    rounds = ZelForEachRefusal([&](ZelLedgerAllocator &a) {
        ZelJingleRtpHdrExtRtpHdrext ext;
        // A refused construction has kept nothing, so ext must not be destructed on this way out.
        if (ZelJingleRtpHdrExtRtpHdrextConstructWithValues(&ext, 9, "urn:ietf:params:rtp-hdrext:ssrc-audio-level", a) == nullptr)
            return;
        ZelJingleRtpHdrExtRtpHdrext copy;
        ZelJingleRtpHdrExtRtpHdrextConstructCopy(&copy, &ext);
        // Null means the copy is as it was: senders is still absent, with no half-made change to
        // be seen.
        if (ZelJingleRtpHdrExtRtpHdrextSetSenders(&copy, ZEL_JINGLERTPHDREXTRTPHDREXTATTRSSENDERS_Initiator) == nullptr) {
            EXPECT_FALSE(ZelJingleRtpHdrExtRtpHdrextAttrsHasSenders(&ZelJingleRtpHdrExtRtpHdrextGetImpl_(&copy)->attrs));
        }
        // True after a refused and after a successful setter alike, since the original must never
        // see what is done to the copy.
        EXPECT_FALSE(ZelJingleRtpHdrExtRtpHdrextAttrsHasSenders(&ZelJingleRtpHdrExtRtpHdrextGetImpl_(&ext)->attrs));
        ZelVector_ZelJingleRtpHdrExtRtpHdrext list;
        ZelVector_ZelJingleRtpHdrExtRtpHdrextConstruct(&list, a);
        // Adding to the list needs memory and may be refused. Writing is then skipped, but the
        // list is still destructed below.
        if (ZelVector_ZelJingleRtpHdrExtRtpHdrextPushBack(&list, &copy)) {
            ZelString out;
            ZelStringConstructDefault(&out, a);
            // Writes the list with the header-extension namespace for its items and the
            // description's namespace around them, so the refusals reach the list writer as well
            // as the root writer above.
            ZelJingleRtpHdrExtRtpHdrextEncodeVector(&list, "rtp-hdrext", "", kHdrExtNs, kRtpNs, 0, &out);
            ZelStringDestruct(&out);
        }
        // The list, the copy and the original are released one by one whatever happened above;
        // being in the list does not release the caller's own copy.
        ZelVector_ZelJingleRtpHdrExtRtpHdrextDestruct(&list);
        ZelJingleRtpHdrExtRtpHdrextDestruct(&copy);
        ZelJingleRtpHdrExtRtpHdrextDestruct(&ext);
        ZelJingleRtpFeedbackRtcpFb f;
        // Built last, after the header extension has been released, and destructed only if its
        // construction succeeded.
        if (ZelJingleRtpFeedbackRtcpFbConstructWithValues(&f, "trr-int", a) != nullptr) ZelJingleRtpFeedbackRtcpFbDestruct(&f);
    });
    // Fewer rounds are asked for than in the reading part above, where two whole documents are
    // parsed.
    EXPECT_GT(rounds, 5u);
}

} // namespace
