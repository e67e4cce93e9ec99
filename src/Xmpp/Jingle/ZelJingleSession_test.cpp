// The Jingle session element: built and written byte for byte in a client stream's scope, every
// reason condition, contents with their defaults, action names, kept foreign children,
// copy-on-write and refused allocations.
#include <gtest/gtest.h>

#include <string>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelJingleXsd.h"
#include "common/ZelJingleBuild.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelXsdTestDoc.h"

namespace {

using zeltest::XsdDoc;
using zeltest::XsdWritten;

// These are the two namespaces most checks pass to the writer: the element's own, and the one
// already in force around it. When they differ, as here, the writer declares the session namespace
// on the root. When the session namespace is itself the surrounding one, no xmlns appears.
const char kSessionNs[] = "urn:xmpp:jingle:1";
const char kClientNs[] = "jabber:client";

// The three accessors below read the implementation structs directly, so a test can check a stored
// value without writing the element out. The pointer belongs to the session and must be fetched
// again after a setter ran on it.
const ZelJingleS0Impl *SessionContent(const ZelJingle *j) { return ZelJingleS0GetImpl_(&ZelJingleGetImpl_(j)->S0); }

const ZelJingleAttrsImpl *SessionAttrs(const ZelJingle *j) { return ZelJingleAttrsGetImpl_(&ZelJingleGetImpl_(j)->attrs); }

// This walks from the session's content to its reason and from there to the reason's own content.
// It does not ask whether a reason is present, so a test checks ZelJingleS0HasReason before it
// trusts the result.
const ZelJingleReasonElementS0Impl *ReasonContent(const ZelJingle *j)
{
    return ZelJingleReasonElementS0GetImpl_(&ZelJingleReasonElementGetImpl_(&SessionContent(j)->reason)->S0);
}

// Attributes are pasted in unescaped and the input uses single quotes while the writer uses double
// ones, so an expected text can never be a plain echo of the input.
std::string Session(const char *attrs, const char *children)
{
    return std::string("<jingle xmlns='urn:xmpp:jingle:1' ") + attrs + ">" + children + "</jingle>";
}

// The ledger is a member of the fixture, so each test gets a fresh one, and everything a test
// builds on it has to be destructed before the test body ends.
class JingleSession : public ::testing::Test {
protected:
    // The XML library is set up before each test and shut down after it, so no document may
    // outlive the test body.
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
    ZelLedgerAllocator ledger;
};

// A terminate as the session sends it: the namespace declared on jingle and nowhere below, the
// attributes action then sid, the reason's condition as an empty element pair.
TEST_F(JingleSession, TerminateIsWrittenInTheClientStreamScope)
{
    ZelJingle j;
    // Action 10 is session-terminate, counted from zero in the name list that
    // ActionsAreNamedAndUnknownOnesReadAsNoAction checks.
    ASSERT_NE(ZelJingleConstructWithValues(&j, 10, "a1", ledger), nullptr);
    EXPECT_EQ(XsdWritten(ledger, ZelJingleEncode, &j, "jingle", kSessionNs, kClientNs),
              "<jingle xmlns=\"urn:xmpp:jingle:1\" action=\"session-terminate\" sid=\"a1\"></jingle>");
    ZelJingleReasonCode code;
    ASSERT_NE(ZelJingleReasonCodeConstructSuccess(&code, 0, ledger), nullptr);
    // Choices count from one in the alphabetical list of conditions, so success is 14. The table
    // in the next test gives all seventeen.
    EXPECT_EQ(ZelJingleReasonCodeGetChoice(&code), 14u);
    ZelJingleReasonElement reason;
    ASSERT_NE(ZelJingleReasonElementConstructWithValues(&reason, &code, ledger), nullptr);
    // The code is released as soon as the reason is built from it, and the reason as soon as the
    // session has it. The text expected below can only appear if each holder keeps its own hold on
    // the value.
    ZelJingleReasonCodeDestruct(&code);
    ASSERT_NE(ZelJingleSetReason(&j, &reason), nullptr);
    ZelJingleReasonElementDestruct(&reason);
    EXPECT_EQ(XsdWritten(ledger, ZelJingleEncode, &j, "jingle", kSessionNs, kClientNs),
              "<jingle xmlns=\"urn:xmpp:jingle:1\" action=\"session-terminate\" sid=\"a1\"><reason><success></success></reason></jingle>");
    ZelString out;
    ZelStringConstructDefault(&out, ledger);
    // The root writer is given neither an element name nor a namespace, yet must give the same
    // text as the call above that names both.
    EXPECT_TRUE(ZelJingleJingleEncodeRoot(&j, 0, &out));
    EXPECT_EQ(zeltest::Str(&out),
              "<jingle xmlns=\"urn:xmpp:jingle:1\" action=\"session-terminate\" sid=\"a1\"><reason><success></success></reason></jingle>");
    ZelStringDestruct(&out);
    ZelJingleDestruct(&j);
}

// One row ties together the three forms of a condition: its choice number, its element name in
// XML, and the member name that ZelJingleReasonCodeGetChoiceString returns.
struct ReasonCase {
    ZelUint32 index;
    const char *element;
    const char *member;
};

// Each of the seventeen conditions read, named and written back; the alternative session with
// its sid; names past the table.
TEST_F(JingleSession, EveryReasonConditionIsReadNamedAndWrittenBack)
{
    // The element names are hyphenated and the member names camel-cased, so the two columns differ
    // wherever a condition has more than one word. Both are spelt out here, not derived from each
    // other, so a wrong table entry cannot hide.
    const ReasonCase cases[] = {
        {1, "alternative-session", "alternativeSession"},
        {2, "busy", "busy"},
        {3, "cancel", "cancel"},
        {4, "connectivity-error", "connectivityError"},
        {5, "decline", "decline"},
        {6, "expired", "expired"},
        {7, "failed-application", "failedApplication"},
        {8, "failed-transport", "failedTransport"},
        {9, "general-error", "generalError"},
        {10, "gone", "gone"},
        {11, "incompatible-parameters", "incompatibleParameters"},
        {12, "media-error", "mediaError"},
        {13, "security-error", "securityError"},
        {14, "success", "success"},
        {15, "timeout", "timeout"},
        {16, "unsupported-applications", "unsupportedApplications"},
        {17, "unsupported-transports", "unsupportedTransports"},
    };
    for (const ReasonCase &c : cases) {
        SCOPED_TRACE(c.element);
        EXPECT_STREQ(ZelJingleReasonCodeGetChoiceString(static_cast<ZelInt32>(c.index)), c.member);
        // Only alternative-session carries a child. Every other condition is an empty pair, for
        // example <reason><busy></busy></reason>.
        const std::string inner = c.index == 1 ? "<sid>b84tkkwlmb48kgfb</sid>" : "";
        XsdDoc doc(&ZelJingleJingleSchema,
                   Session("action='session-terminate' sid='s'",
                           ("<reason><" + std::string(c.element) + ">" + inner + "</" + c.element + "></reason>").c_str()),
                   ledger);
        ASSERT_NE(doc.root, nullptr);
        const auto *j = doc.as<ZelJingle>();
        // Presence is asserted first because ReasonContent reads the reason without checking that
        // there is one.
        ASSERT_TRUE(ZelJingleS0HasReason(&ZelJingleGetImpl_(j)->S0));
        EXPECT_EQ(ZelJingleReasonCodeGetChoice(&ReasonContent(j)->reasonCode), c.index);
        // An empty element name makes the writer leave out the jingle tag with its attributes, so
        // only the children remain to compare.
        EXPECT_EQ(XsdWritten(ledger, ZelJingleEncode, j, "", "", kSessionNs),
                  "<reason><" + std::string(c.element) + ">" + inner + "</" + c.element + "></reason>");
    }
    // Valid choices run from 1 to 17, so 0 and 18 are the nearest values outside on either side,
    // and -1 covers a negative number.
    for (ZelInt32 outside : {0, 18, -1})
        EXPECT_STREQ(ZelJingleReasonCodeGetChoiceString(outside), "Unknown enum") << outside;

    ZelJingleAlternativeSession alt;
    ASSERT_NE(ZelJingleAlternativeSessionConstructWithValues(&alt, ledger), nullptr);
    // The ampersand shows that the sid is escaped on the way out: x&y becomes x&amp;y.
    ASSERT_NE(ZelJingleAlternativeSessionSetSidCStr(&alt, "x&y"), nullptr);
    ZelJingleReasonCode code;
    ASSERT_NE(ZelJingleReasonCodeConstructSuccess(&code, 0, ledger), nullptr);
    // The code starts as success, so this also shows that setting another alternative replaces the
    // earlier choice: the number moves from 14 to 1 and no success element is written.
    ASSERT_NE(ZelJingleReasonCodeSetAlternativeSession(&code, &alt), nullptr);
    EXPECT_EQ(ZelJingleReasonCodeGetChoice(&code), 1u);
    EXPECT_EQ(XsdWritten(ledger, ZelJingleReasonCodeEncode, &code, "", "", kSessionNs),
              "<alternative-session><sid>x&amp;y</sid></alternative-session>");
    ZelJingleReasonCodeDestruct(&code);
    ZelJingleAlternativeSessionDestruct(&alt);
}

// Action names and texts: every value named, "ERROR!" past the table, where the attribute is
// written empty; an unknown or missing text never reads as an action (the first would accept
// content): it reads as the value past the table, reported, and a direct conversion of it fails.
TEST_F(JingleSession, ActionsAreNamedAndUnknownOnesReadAsNoAction)
{
    const char *const names[] = {"content-accept", "content-add", "content-modify", "content-reject", "content-remove",
                                 "description-info", "security-info", "session-accept", "session-info", "session-initiate",
                                 "session-terminate", "transport-accept", "transport-info", "transport-reject",
                                 "transport-replace"};
    // Unlike the reason choices, actions count from zero, so the valid values are 0 to 14 and 15
    // is the first one past the table.
    for (ZelUint32 i = 0; i < 15; ++i) {
        EXPECT_STREQ(ZelJingleAttrsActionGetString(i), names[i]);
        XsdDoc doc(&ZelJingleJingleSchema, Session((std::string("action='") + names[i] + "' sid='s'").c_str(), ""), ledger);
        ASSERT_NE(doc.root, nullptr);
        EXPECT_EQ(SessionAttrs(doc.as<ZelJingle>())->action, i) << names[i];
    }
    // The values are the first past the table, the one after it, and the largest 32-bit number,
    // which would be -1 if it were ever treated as signed.
    for (ZelUint32 outside : {15u, 16u, 0xFFFFFFFFu}) EXPECT_STREQ(ZelJingleAttrsActionGetString(outside), "ERROR!") << outside;

    ZelJingle j;
    // The constructor accepts 15 without complaint. The attribute is still written, but empty, so
    // a reader of this text finds no action in it.
    ASSERT_NE(ZelJingleConstructWithValues(&j, 15, "s", ledger), nullptr);
    EXPECT_EQ(XsdWritten(ledger, ZelJingleEncode, &j, "jingle", "", kSessionNs), "<jingle action=\"\" sid=\"s\"></jingle>");
    ZelJingleDestruct(&j);

    // The capture has to exist before the document is parsed, because the warning is raised during
    // parsing.
    ZelLogCapture log("warning");
    // The text differs from the real session-initiate only in its capital I, which shows that
    // action names are matched with case.
    XsdDoc unknown(&ZelJingleJingleSchema, Session("action='session-Initiate' sid='s'", ""), ledger);
    ASSERT_NE(unknown.root, nullptr);
    EXPECT_EQ(SessionAttrs(unknown.as<ZelJingle>())->action, ZEL_JINGLEATTRSACTION_Unknown);
    EXPECT_EQ(ZEL_JINGLEATTRSACTION_Unknown, 15u);
    // The count must be exactly one: the unknown value is reported, and reported once.
    EXPECT_EQ(log.Count("Unknown value \"session-Initiate\" of enumeration ZelJingleAttrsAction taken as \"\""), 1u);
    EXPECT_EQ(XsdWritten(ledger, ZelJingleEncode, unknown.as<ZelJingle>(), "jingle", "", kSessionNs),
              "<jingle action=\"\" sid=\"s\"></jingle>");
    XsdDoc missing(&ZelJingleJingleSchema, Session("sid='s'", ""), ledger, false);
    ASSERT_NE(missing.root, nullptr);
    // An absent attribute ends in the same value as an unreadable one, so code that handles an
    // action needs one test for both.
    EXPECT_EQ(SessionAttrs(missing.as<ZelJingle>())->action, ZEL_JINGLEATTRSACTION_Unknown);
    ZelString text;
    ASSERT_NE(ZelStringConstructCStr(&text, "session-Initiate", ledger), nullptr);
    // The start value is neither zero nor the unknown value, so the check after the failed
    // conversion can tell an untouched output from one that was reset.
    ZelJingleAttrsAction direct = ZEL_JINGLEATTRSACTION_SessionInfo;
    EXPECT_FALSE(ZelJingleAttrsActionConvXml2C(&direct, &text));
    EXPECT_EQ(direct, ZEL_JINGLEATTRSACTION_SessionInfo);
    ZelStringDestruct(&text);
}

// A parsed content gains the default disposition and senders and writes them back; a built one
// writes creator and name alone, and its description and transport always.
TEST_F(JingleSession, ParsedContentsGainTheirDefaultsBuiltOnesDoNot)
{
    // The input names only creator and name. The disposition and senders in the output below can
    // therefore only come from the parser's defaults.
    XsdDoc doc(&ZelJingleJingleSchema,
               Session("action='content-add' sid='s'",
                       "<content creator='responder' name='v'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'/>"
                       "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1'/></content>"),
               ledger);
    ASSERT_NE(doc.root, nullptr);
    const ZelJingleContent *parsed = SessionContent(doc.as<ZelJingle>())->content.begin;
    const auto *attrs = ZelJingleContentAttrsGetImpl_(&ZelJingleContentGetImpl_(parsed)->attrs);
    EXPECT_EQ(attrs->creator, ZEL_JINGLECONTENTATTRSCREATOR_Responder);
    // The default is visible in the parsed struct as well as in the written text, so code reading
    // senders after a parse sees a real value.
    EXPECT_EQ(attrs->senders, ZEL_JINGLECONTENTATTRSSENDERS_Both);
    EXPECT_EQ(XsdWritten(ledger, ZelJingleContentEncode, parsed, "content", "", kSessionNs),
              "<content creator=\"responder\" disposition=\"session\" name=\"v\" senders=\"both\"><description"
              " xmlns=\"urn:xmpp:jingle:apps:rtp:1\" media=\"video\"></description><transport xmlns=\"urn:xmpp:jingle:transports:ice-udp:1\">"
              "</transport></content>");

    ZelJingleRtpDescription d;
    ASSERT_NE(ZelJingleRtpDescriptionConstruct(&d, ledger), nullptr);
    ZelJingleTransport t;
    ASSERT_NE(ZelJingleTransportConstruct(&t, ledger), nullptr);
    ZelJingleContent built;
    ASSERT_NE(ZelJingleContentConstructWithValues(&built, ZEL_JINGLECONTENTATTRSCREATOR_Initiator, "a<\"'>", ledger), nullptr);
    // Description and transport are set while both are still empty. The expected text shows them
    // written all the same, the description even with an empty media attribute.
    ASSERT_NE(ZelJingleContentSetDescription(&built, &d), nullptr);
    ASSERT_NE(ZelJingleContentSetTransport(&built, &t), nullptr);
    ZelJingleTransportDestruct(&t);
    ZelJingleRtpDescriptionDestruct(&d);
    // In an attribute value the writer escapes the less-than sign and the double quote, but leaves
    // the apostrophe and the greater-than sign as they are. No disposition or senders appear,
    // because nothing was parsed.
    EXPECT_EQ(XsdWritten(ledger, ZelJingleContentEncode, &built, "content", "", kSessionNs),
              "<content creator=\"initiator\" name=\"a&lt;&quot;'>\"><description xmlns=\"urn:xmpp:jingle:apps:rtp:1\" media=\"\">"
              "</description><transport xmlns=\"urn:xmpp:jingle:transports:ice-udp:1\"></transport></content>");

    ZelJingle j;
    ASSERT_NE(ZelJingleConstructWithValues(&j, ZEL_JINGLEATTRSACTION_ContentAdd, "s", ledger), nullptr);
    ZelVector_ZelJingleContent none;
    ZelVector_ZelJingleContentConstruct(&none, ledger);
    ASSERT_NE(ZelJingleSetContent(&j, &none), nullptr);
    // Setting an empty list still marks the content as present. Presence therefore does not mean
    // there is at least one content, and the writer gives no child for it.
    EXPECT_TRUE(ZelJingleS0HasContent(&ZelJingleGetImpl_(&j)->S0));
    EXPECT_EQ(XsdWritten(ledger, ZelJingleEncode, &j, "jingle", "", kSessionNs), "<jingle action=\"content-add\" sid=\"s\"></jingle>");
    ZelVector_ZelJingleContentDestruct(&none);
    ZelJingleDestruct(&j);
    ZelJingleContentDestruct(&built);
}

// Foreign children of jingle, content and reason come back after the known ones; a reason
// keeps one.
TEST_F(JingleSession, ForeignChildrenComeBackAfterTheKnownOnes)
{
    // Each level gets a foreign child: c:one in the content, r:first and r:second in the reason,
    // j:x and j:z in the session. The reason has one more than it can keep.
    XsdDoc doc(&ZelJingleJingleSchema,
               Session("action='session-terminate' sid='s'",
                       "<content creator='initiator' name='a'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'/>"
                       "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1'/><c:one xmlns:c='urn:example:c'>1</c:one></content>"
                       "<reason><gone/><r:first xmlns:r='urn:example:r'/><r:second xmlns:r='urn:example:r'/></reason>"
                       "<name>n</name><j:x xmlns:j='urn:example:j'><j:y/></j:x><j:z xmlns:j='urn:example:j'/>"),
               ledger);
    ASSERT_NE(doc.root, nullptr);
    EXPECT_TRUE(ZelJingleReasonElementS0HasAny(&ZelJingleReasonElementGetImpl_(&SessionContent(doc.as<ZelJingle>())->reason)->S0));
    // The kept texts come back with their own namespace declarations. In the reason r:first
    // survives and r:second is gone, while both j elements at the session level are kept.
    EXPECT_EQ(XsdWritten(ledger, ZelJingleEncode, doc.as<ZelJingle>(), "jingle", kSessionNs, kClientNs),
              "<jingle xmlns=\"urn:xmpp:jingle:1\" action=\"session-terminate\" sid=\"s\"><content creator=\"initiator\""
              " disposition=\"session\" name=\"a\" senders=\"both\"><description xmlns=\"urn:xmpp:jingle:apps:rtp:1\" media=\"audio\">"
              "</description><transport xmlns=\"urn:xmpp:jingle:transports:ice-udp:1\"></transport><c:one xmlns:c=\"urn:example:c\">1"
              "</c:one></content><reason><gone></gone><r:first xmlns:r=\"urn:example:r\"></r:first></reason><name>n</name>"
              "<j:x xmlns:j=\"urn:example:j\"><j:y></j:y></j:x><j:z xmlns:j=\"urn:example:j\"></j:z></jingle>");
}

// Children in another order than the schema's are all read where the parser is told to match
// sequences in any order, and written back in the schema's order.
TEST_F(JingleSession, ReorderedChildrenAreReadWhenSequencesMatchInAnyOrder)
{
    // The order is wrong at three levels: name comes before content, transport before description,
    // and bandwidth before payload-type.
    XsdDoc doc(&ZelJingleJingleSchema,
               Session("action='session-accept' sid='s'",
                       "<name>n</name><conference-info xmlns='urn:xmpp:jingle:apps:coin:1' isfocus='false'/>"
                       "<content creator='initiator' name='a'><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='u'/>"
                       "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'><bandwidth type='AS'>64</bandwidth>"
                       "<payload-type id='0'/></description></content><view xmlns='http://tesmo.invalid/ns/ZelJingleSource.xsd'/>"),
               ledger, true, ZEL_XSDPARSERFLAG_TreatSeqAsAll);
    ASSERT_NE(doc.root, nullptr);
    // Besides the new order, the payload type gains channels="1", a default that the parser adds
    // just as it adds disposition and senders.
    EXPECT_EQ(XsdWritten(ledger, ZelJingleEncode, doc.as<ZelJingle>(), "jingle", "", kSessionNs),
              "<jingle action=\"session-accept\" sid=\"s\"><content creator=\"initiator\" disposition=\"session\" name=\"a\""
              " senders=\"both\"><description xmlns=\"urn:xmpp:jingle:apps:rtp:1\" media=\"audio\"><payload-type channels=\"1\""
              " id=\"0\"></payload-type><bandwidth type=\"AS\">64</bandwidth></description><transport"
              " xmlns=\"urn:xmpp:jingle:transports:ice-udp:1\" ufrag=\"u\"></transport></content><view"
              " xmlns=\"http://tesmo.invalid/ns/ZelJingleSource.xsd\"></view><conference-info xmlns=\"urn:xmpp:jingle:apps:coin:1\""
              " isfocus=\"false\"></conference-info><name>n</name></jingle>");
}

// The session's own children and setters: changed on a copy, the original keeps what it had.
TEST_F(JingleSession, SettersOnACopyLeaveTheOriginal)
{
    ZelJingle j;
    ASSERT_TRUE(zeltest::JingleSessionInitiateBuild(&j, 1, ledger));
    // The text is taken before the copy is made, so it can serve later as proof that nothing done
    // to the copy reached the original.
    const std::string before = XsdWritten(ledger, ZelJingleEncode, &j, "jingle", kSessionNs, kClientNs);
    EXPECT_NE(before.find("<conference-info xmlns=\"urn:xmpp:jingle:apps:coin:1\" isfocus=\"true\"></conference-info>"),
              std::string::npos);
    ZelJingle copy;
    ZelJingleConstructCopy(&copy, &j);
    ZelString name;
    ZelStringConstructCStr(&name, "room&1", ledger);
    ZelString *stored = ZelJingleSetName(&copy, &name);
    ASSERT_NE(stored, nullptr);
    // The setter returns the address of the name stored inside the copy. The content is looked up
    // after the call, since a change to shared content gives the copy a content of its own.
    EXPECT_EQ(stored, &SessionContent(&copy)->name);
    ZelStringDestruct(&name);
    ZelJingleView view;
    ASSERT_NE(ZelJingleViewConstruct(&view, ledger), nullptr);
    ASSERT_NE(ZelJingleSetView(&copy, &view), nullptr);
    ZelJingleViewDestruct(&view);
    EXPECT_EQ(XsdWritten(ledger, ZelJingleEncode, &j, "jingle", kSessionNs, kClientNs), before);
    const std::string after = XsdWritten(ledger, ZelJingleEncode, &copy, "jingle", kSessionNs, kClientNs);
    // The view was set last but has to land between the contents and the conference-info, so the
    // order of output follows the schema and not the order of the setter calls.
    EXPECT_NE(after.find("</content><view xmlns=\"http://tesmo.invalid/ns/ZelJingleSource.xsd\"></view><conference-info"), std::string::npos)
        << after;
    EXPECT_NE(after.find("<name>room&amp;1</name><id>"), std::string::npos) << after;
    // The text comparison above already covers the original. This asks its presence flag directly,
    // since a flag set by mistake would show up in code that never writes the session.
    EXPECT_FALSE(ZelJingleS0HasName(&ZelJingleGetImpl_(&j)->S0));
    ZelJingleDestruct(&copy);
    ZelJingleDestruct(&j);
}

// Every failure of a writer reaches its caller: an output that cannot grow, and a text with a
// character that XML does not allow, deep inside a content.
TEST_F(JingleSession, WritersReportEveryFailure)
{
    ZelJingle j;
    ASSERT_TRUE(zeltest::JingleSessionInitiateBuild(&j, 3, ledger));
    const std::string whole = XsdWritten(ledger, ZelJingleEncode, &j, "jingle", kSessionNs, kClientNs);
    // The limits make the output fail at different depths: almost at once, within the first
    // elements, and far into the contents.
    for (ZelSizeT limit : {16u, 200u, 1000u, 3000u}) {
        SCOPED_TRACE(limit);
        // A limit at or above the length of the text would let the write succeed and the case
        // would prove nothing, so the sample has to stay longer than 3000 bytes.
        ASSERT_LT(limit, whole.size());
        ZelLedgerAllocator small;
        small.setMaxSize(limit);
        // The flag starts as true, so only a failure reported by the writer can turn it false.
        bool ok = true;
        XsdWritten(small, ZelJingleEncode, &j, "jingle", kSessionNs, kClientNs, &ok);
        EXPECT_FALSE(ok);
    }
    ZelJingleContent c;
    // Character 1 is not allowed in XML 1.0, not even as a reference, so the writer cannot escape
    // it and has to fail. The hex escape ends before the n, which is no hex digit.
    ASSERT_TRUE(zeltest::JingleContentBuild(&c, "bad\x01name", "audio", 1, ledger));
    ZelVector_ZelJingleContent list;
    ZelVector_ZelJingleContentConstruct(&list, ledger);
    ASSERT_TRUE(ZelVector_ZelJingleContentPushBack(&list, &c));
    // This replaces the contents of the sample, so the bad name is now the only reason for the
    // write to fail. The ledger here has no size limit.
    ASSERT_NE(ZelJingleSetContent(&j, &list), nullptr);
    bool ok = true;
    XsdWritten(ledger, ZelJingleEncode, &j, "jingle", kSessionNs, kClientNs, &ok);
    EXPECT_FALSE(ok);
    ZelVector_ZelJingleContentDestruct(&list);
    ZelJingleContentDestruct(&c);
    ZelJingleDestruct(&j);
}

// Under memory refusals, reading a session-initiate, building one, changing a copy and writing
// give null or false and leave nothing behind.
TEST_F(JingleSession, RefusedAllocationsLeaveNothing)
{
    ZelJingle sample;
    ASSERT_TRUE(zeltest::JingleSessionInitiateBuild(&sample, 2, ledger));
    // The text is made once on the fixture's ledger, so the refusals below strike only the reading
    // and writing that is under test.
    const std::string text = XsdWritten(ledger, ZelJingleEncode, &sample, "jingle", kSessionNs, kClientNs);
    ZelJingleDestruct(&sample);
    std::string full; // read and written back without refusals: the defaults added
    {
        XsdDoc doc(&ZelJingleJingleSchema, text, ledger);
        ASSERT_NE(doc.root, nullptr);
        full = XsdWritten(ledger, ZelJingleEncode, doc.as<ZelJingle>(), "jingle", kSessionNs, kClientNs);
    }
    int refusal = 0;
    std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &a) {
        ++refusal;
        XsdDoc doc(&ZelJingleJingleSchema, text, a);
        // No document is a correct result when a refusal struck the parser. There is nothing to
        // compare, and the document cleans up after itself.
        if (doc.root == nullptr) return;
        // What was read is whole: a refusal fails the document, it never drops a part.
        ZelString out;
        ZelStringConstructDefault(&out, a);
        // Writing may fail as well, and then the output is not looked at. If both steps succeed in
        // spite of a refusal, the text must be complete.
        if (ZelJingleJingleEncodeRoot(doc.as<ZelJingle>(), 0, &out)) {
            EXPECT_EQ(zeltest::Str(&out), full) << "refusal " << refusal;
        }
        ZelStringDestruct(&out);
    });
    // The lower bound guards the test itself: if the code under test hardly allocated on the given
    // allocator, the loop would pass without having tried anything.
    EXPECT_GT(rounds, 50u);
    rounds = ZelForEachRefusal([&](ZelLedgerAllocator &a) {
        ZelJingle j;
        // A failed build leaves j unconstructed, so the round ends here without destructing it.
        if (!zeltest::JingleSessionInitiateBuild(&j, 1, a)) return;
        ZelJingle copy;
        ZelJingleConstructCopy(&copy, &j);
        ZelJingleReasonCode code;
        // The nesting mirrors ownership: each value is destructed only inside the branch where its
        // constructor succeeded.
        if (ZelJingleReasonCodeConstructSuccess(&code, 0, a) != nullptr) {
            ZelJingleReasonElement reason;
            if (ZelJingleReasonElementConstructWithValues(&reason, &code, a) != nullptr) {
                // A refused setter must leave the copy as it was, without a reason, and not with
                // an empty one marked as present.
                if (ZelJingleSetReason(&copy, &reason) == nullptr) {
                    EXPECT_FALSE(ZelJingleS0HasReason(&ZelJingleGetImpl_(&copy)->S0));
                }
                ZelJingleReasonElementDestruct(&reason);
            }
            ZelJingleReasonCodeDestruct(&code);
        }
        // Whatever became of the copy, the original must never gain the reason, not even when the
        // change stopped halfway.
        EXPECT_FALSE(ZelJingleS0HasReason(&ZelJingleGetImpl_(&j)->S0));
        ZelString out;
        ZelStringConstructDefault(&out, a);
        // The result is ignored on purpose: both outcomes are allowed here, and the round only has
        // to release everything afterwards.
        ZelJingleEncode(&copy, "jingle", "", kSessionNs, kClientNs, 0, &out);
        ZelStringDestruct(&out);
        ZelJingleDestruct(&copy);
        ZelJingleDestruct(&j);
    });
    EXPECT_GT(rounds, 20u);
}

} // namespace
