// The error schemas of the XMPP core: the stanza error conditions and their text, the stanza
// error element with its Jingle condition, and the stream error conditions; built, written and
// parsed back, and the errors that a real server sent (captured once, tests/fixtures/xmpp).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelJingleErrorsXsd.h"
#include "Xsd/ZelXmppStanzaErrorXsd.h"
#include "Xsd/ZelXmppStanzasXsd.h"
#include "Xsd/ZelXmppStreamErrorsXsd.h"
#include "Xsd/ZelXmppStreamTestXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestText.h"
#include "xmpp/ZelXmppSchemaTest.h"

namespace {

using zeltest::Str;

// Input documents, expected output and the inScope argument of the writers share this text, so a
// change here moves all three together.
const char kStanzas[] = "urn:ietf:params:xml:ns:xmpp-stanzas";
const char kStreams[] = "urn:ietf:params:xml:ns:xmpp-streams";
// Only the start tag: whoever uses it appends the content and the closing </stream:stream>. It
// binds the stream prefix that the <stream:error> documents rely on, and makes jabber:client the
// default namespace for unprefixed children.
const char kStreamHead[] = "<stream:stream xmlns:stream='http://etherx.jabber.org/streams' xmlns='jabber:client'>";

// What a writer appended, checked for the one form the writers never use.
template <class T, class F>
std::string Written(ZelAllocator *a, F encode, const T *x, const char *name, const char *ns, const char *inScope)
{
    // The string draws on the allocator under test, so its text is copied to a std::string and the
    // ZelString is destructed before the return. Otherwise its block would still count when a test
    // asks the ledger what is outstanding.
    ZelString out;
    ZelStringConstructDefault(&out, a);
    // This has to be EXPECT and not ASSERT, because a gtest ASSERT returns without a value and
    // this function returns a string. inScope is the namespace already in force around the
    // element: when it equals the element's own, no xmlns is written, as with a redirect written
    // inside kStanzas.
    EXPECT_TRUE(encode(x, name, "", ns, inScope, 0, &out));
    std::string s = Str(&out);
    ZelStringDestruct(&out);
    // The search covers text content too. The writers leave ">" bare in text, so a test value that
    // holds "/>" would trip this check although no element closed itself.
    EXPECT_EQ(s.find("/>"), std::string::npos) << s; // nothing self-closes
    return s;
}

// One document of a schema: its root value and how to let it go.
struct ErrorsDoc {
    // Kept past the parse because the destructor needs the schema's element table to destroy the
    // root.
    const ZelXsdSchema *schema;
    // Owned by this object. It stays null when the parser could not be constructed or the parse
    // gave nothing, so tests assert on it before they call as().
    void *root = nullptr;
    // The allocator that parsed the root must also be the one that destroys it.
    ZelAllocator *a;
    // The parser lives only inside this constructor, while the root outlives it. The text may be a
    // temporary, as several callers pass one and read the root after it is gone. If the parser's
    // construction fails, the return leaves root null and skips the parser's destructor.
    ErrorsDoc(const ZelXsdSchema *s, const std::string &text, ZelAllocator *alloc) : schema(s), a(alloc)
    {
        ZelXsdParser p;
        if (ZelXsdParserConstruct(&p, schema, 0, a) == nullptr) return;
        root = ZelXsdParserSynchronizedParse(&p, text.data(), text.size());
        ZelXsdParserDestruct(&p);
    }
    // The root is destroyed through the first element of the schema, so this type fits only
    // documents whose root element is elements[0]. A null root, from a refused or failed parse, is
    // skipped.
    ~ErrorsDoc()
    {
        if (root != nullptr) schema->elements[0]->destroy(root, a);
    }
    template <class T>
    const T *as() const
    {
        // The cast is unchecked, so the caller has to name the type that belongs to the schema:
        // ZelXmppStanzaError for ZelXmppErrorSchema and ZelXmppStreamTestStream for
        // ZelXmppStreamTestSchema.
        return static_cast<const T *>(root);
    }
};

// Steps from the error through its S0 to the struct that holds condition, text and jingleError.
// The result points into the error and is not owned, so it must not be used after the error or its
// ErrorsDoc is gone.
const ZelXmppStanzaErrorS0Impl *StanzaErrorContent(const ZelXmppStanzaError *e)
{
    return ZelXmppStanzaErrorS0GetImpl_(&ZelXmppStanzaErrorGetImpl_(e)->S0);
}

// The base supplies ledger, which the tests pass as the allocator and also ask for the number of
// outstanding blocks.
class XmppErrors : public zeltest::XmppSchemaTest {};

using CodeCtor = ZelXmppStanzaErrorCode *(*)(ZelXmppStanzaErrorCode *, ZelXmppStanzaErrorEmpty, ZelAllocator *);

struct StanzaCondition {
    // The choice number that the constructor, the parser and GetChoiceString must agree on. It
    // starts at 1; 0 names no condition.
    ZelInt32 index;
    // The XML element name with hyphens, used to build the input and the expected output.
    const char *element;
    // The name that GetChoiceString gives, in camel case and so different from the element for
    // most rows.
    const char *name;
    CodeCtor construct; // none for the conditions that carry an address
};

// Each row carries its own index, so the loop does not depend on row order. The numbers are
// checked against the schema code, and a condition put in the middle there shifts each number
// after it. gone and redirect have no constructor here because theirs take text and do not fit
// CodeCtor.
const StanzaCondition kStanzaConditions[] = {
    {1, "bad-request", "badRequest", ZelXmppStanzaErrorCodeConstructBadRequest},
    {2, "conflict", "conflict", ZelXmppStanzaErrorCodeConstructConflict},
    {3, "feature-not-implemented", "featureNotImplemented", ZelXmppStanzaErrorCodeConstructFeatureNotImplemented},
    {4, "forbidden", "forbidden", ZelXmppStanzaErrorCodeConstructForbidden},
    {5, "gone", "gone", nullptr},
    {6, "internal-server-error", "internalServerError", ZelXmppStanzaErrorCodeConstructInternalServerError},
    {7, "item-not-found", "itemNotFound", ZelXmppStanzaErrorCodeConstructItemNotFound},
    {8, "jid-malformed", "jidMalformed", ZelXmppStanzaErrorCodeConstructJidMalformed},
    {9, "not-acceptable", "notAcceptable", ZelXmppStanzaErrorCodeConstructNotAcceptable},
    {10, "not-authorized", "notAuthorized", ZelXmppStanzaErrorCodeConstructNotAuthorized},
    {11, "not-allowed", "notAllowed", ZelXmppStanzaErrorCodeConstructNotAllowed},
    {12, "payment-required", "paymentRequired", ZelXmppStanzaErrorCodeConstructPaymentRequired},
    {13, "policy-violation", "policyViolation", ZelXmppStanzaErrorCodeConstructPolicyViolation},
    {14, "recipient-unavailable", "recipientUnavailable", ZelXmppStanzaErrorCodeConstructRecipientUnavailable},
    {15, "redirect", "redirect", nullptr},
    {16, "registration-required", "registrationRequired", ZelXmppStanzaErrorCodeConstructRegistrationRequired},
    {17, "remote-server-not-found", "remoteServerNotFound", ZelXmppStanzaErrorCodeConstructRemoteServerNotFound},
    {18, "remote-server-timeout", "remoteServerTimeout", ZelXmppStanzaErrorCodeConstructRemoteServerTimeout},
    {19, "resource-constraint", "resourceConstraint", ZelXmppStanzaErrorCodeConstructResourceConstraint},
    {20, "service-unavailable", "serviceUnavailable", ZelXmppStanzaErrorCodeConstructServiceUnavailable},
    {21, "subscription-required", "subscriptionRequired", ZelXmppStanzaErrorCodeConstructSubscriptionRequired},
    {22, "undefined-condition", "undefinedCondition", ZelXmppStanzaErrorCodeConstructUndefinedCondition},
    {23, "unexpected-request", "unexpectedRequest", ZelXmppStanzaErrorCodeConstructUnexpectedRequest},
};

// Every stanza error condition: built by its constructor, written outside its namespace, parsed
// back inside an error of a client stream, named, and written again the same.
TEST_F(XmppErrors, EveryStanzaConditionIsBuiltWrittenAndParsedBack)
{
    for (const StanzaCondition &c : kStanzaConditions) {
        SCOPED_TRACE(c.element);
        // The expected form has double quotes and a separate end tag, while the document parsed
        // below has single quotes and a self-closing tag. Equal output therefore shows that the
        // writer makes its own form and does not echo the input.
        std::string element = std::string("<") + c.element + " xmlns=\"" + kStanzas + "\"></" + c.element + ">";
        EXPECT_STREQ(ZelXmppStanzaErrorCodeGetChoiceString(c.index), c.name);
        // gone and redirect skip this half but still go through the parse below;
        // AddressConditionsEscapeTheirText builds them from text.
        if (c.construct != nullptr) {
            ZelXmppStanzaErrorCode code;
            // ASSERT leaves the test on null, so the calls below never touch a code that was not
            // constructed.
            ASSERT_NE(c.construct(&code, 0, ledger), nullptr);
            EXPECT_EQ(ZelXmppStanzaErrorCodeGetChoice(&code), static_cast<ZelUint32>(c.index));
            // Name and namespace are empty because the choice brings its own element name and
            // namespace. With jabber:client in scope, the condition has to declare xmlns.
            EXPECT_EQ(Written(ledger, ZelXmppStanzaErrorCodeEncode, &code, "", "", "jabber:client"), element);
            ZelXmppStanzaErrorCodeDestruct(&code);
        }
        std::string doc = std::string("<error xmlns='jabber:client' type='cancel'><") + c.element + " xmlns='" + kStanzas +
                          "'/></error>";
        ErrorsDoc parsed(&ZelXmppErrorSchema, doc, ledger);
        ASSERT_NE(parsed.root, nullptr);
        const ZelXmppStanzaErrorS0Impl *s0 = StanzaErrorContent(parsed.as<ZelXmppStanzaError>());
        EXPECT_EQ(ZelXmppStanzaErrorCodeGetChoice(&s0->condition), static_cast<ZelUint32>(c.index));
        // The error gets a name but an empty namespace, so it is written without an xmlns, while
        // the condition inside still declares its own.
        EXPECT_EQ(Written(ledger, ZelXmppStanzaErrorEncode, parsed.as<ZelXmppStanzaError>(), "error", "", "jabber:client"),
                  "<error type=\"cancel\">" + element + "</error>");
    }
    // 0 and 24 are the nearest values on either side of the range 1 to 23; -1 and 1000 lie further
    // out. Each has to give the fallback text and not read past the names.
    for (ZelInt32 outside : {0, 24, -1, 1000})
        EXPECT_STREQ(ZelXmppStanzaErrorCodeGetChoiceString(outside), "Unknown enum") << outside;
    EXPECT_EQ(ZEL_XMPPSTANZAERRORCODE_ServiceUnavailable, 20u);
    // 10 and 11 are pinned because this pair breaks alphabetical order: not-authorized stands
    // before not-allowed, and sorting the list would silently swap their meaning.
    EXPECT_EQ(ZEL_XMPPSTANZAERRORCODE_NotAuthorized, 10u);
    EXPECT_EQ(ZEL_XMPPSTANZAERRORCODE_NotAllowed, 11u);
}

// The conditions that carry an address write it escaped; without one, start and end tag.
TEST_F(XmppErrors, AddressConditionsEscapeTheirText)
{
    // These documents put no xmlns on error, so they also show that the schema accepts the element
    // without a stanza namespace.
    struct Case {
        const char *doc;
        ZelUint32 index;
        const char *written;
    } cases[] = {
        {"<error type='modify'><redirect xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>a&amp;b</redirect></error>", 15,
         "<redirect xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\">a&amp;b</redirect>"},
        {"<error type='cancel'><gone xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>x&lt;&quot;y&gt;</gone></error>", 5,
         "<gone xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\">x&lt;&quot;y></gone>"},
        {"<error type='cancel'><gone xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>", 5,
         "<gone xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"></gone>"},
        // A condition with text inside still sets the condition.
        {"<error type='cancel'><conflict xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>x</conflict></error>", 2,
         "<conflict xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"></conflict>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.doc);
        ErrorsDoc parsed(&ZelXmppErrorSchema, c.doc, ledger);
        ASSERT_NE(parsed.root, nullptr);
        const ZelXmppStanzaErrorCode *code = &StanzaErrorContent(parsed.as<ZelXmppStanzaError>())->condition;
        EXPECT_EQ(ZelXmppStanzaErrorCodeGetChoice(code), c.index);
        // The text is decoded on reading and escaped anew on writing, so input and output can
        // differ: x&lt;&quot;y&gt; is read as x<"y> and comes back as x&lt;&quot;y>, with the
        // quote escaped and the ">" bare. The text inside conflict is dropped, since that
        // condition has no place for it.
        EXPECT_EQ(Written(ledger, ZelXmppStanzaErrorCodeEncode, code, "", "", "jabber:client"), c.written);
    }
    ZelXmppStanzaErrorCode redirect;
    // The address goes in as plain text with a bare "&"; escaping happens only when it is written,
    // so a caller must not escape it first.
    ASSERT_NE(ZelXmppStanzaErrorCodeConstructRedirectCStr(&redirect, "xmpp:a&b@example.com", ledger), nullptr);
    // Here the stanza namespace is already in scope, so the element carries no xmlns, unlike in
    // the cases above.
    EXPECT_EQ(Written(ledger, ZelXmppStanzaErrorCodeEncode, &redirect, "", "", kStanzas),
              "<redirect>xmpp:a&amp;b@example.com</redirect>");
    // Replacing an address condition by an empty one lets its text go (the ledger sees every
    // block back), and the other way round.
    ZelXmppStanzaErrorEmpty empty = 0;
    ASSERT_NE(ZelXmppStanzaErrorCodeSetConflict(&redirect, empty), nullptr);
    EXPECT_EQ(ZelXmppStanzaErrorCodeGetChoice(&redirect), ZEL_XMPPSTANZAERRORCODE_Conflict);
    ASSERT_NE(ZelXmppStanzaErrorCodeSetGoneCStr(&redirect, "xmpp:x@y"), nullptr);
    EXPECT_EQ(Written(ledger, ZelXmppStanzaErrorCodeEncode, &redirect, "", "", kStanzas), "<gone>xmpp:x@y</gone>");
    ZelXmppStanzaErrorCodeDestruct(&redirect);
    // The documents of the loop have left their scope and Written has destructed its strings, so 0
    // here covers both the replaced redirect text and the gone text released by the last destruct.
    EXPECT_EQ(ledger.outstanding(), 0u);

    // The empty type written as an element of another namespace (the ping of an iq).
    EXPECT_EQ(Written(ledger, ZelXmppStanzaErrorEmptyEncode, &empty, "ping", "urn:xmpp:ping", "jabber:client"),
              "<ping xmlns=\"urn:xmpp:ping\"></ping>");
    // The empty type has no element name of its own. Without a name there is nothing to write, and
    // the encoder still reports success, because Written expects true.
    EXPECT_EQ(Written(ledger, ZelXmppStanzaErrorEmptyEncode, &empty, "", "", "jabber:client"), "");
}

// The stanza error as the plug-in builds it: attributes in schema order, the condition, then
// the Jingle condition; a copy shared before the change keeps the old value.
TEST_F(XmppErrors, StanzaErrorWritesItsPartsInOrderAndCopiesOnWrite)
{
    ZelXmppStanzaErrorCode condition;
    ASSERT_NE(ZelXmppStanzaErrorCodeConstructItemNotFound(&condition, 0, ledger), nullptr);
    ZelXmppStanzaError error;
    ASSERT_NE(ZelXmppStanzaErrorConstructWithValues(&error, &condition, ZEL_XMPPSTANZAERRORATTRSTYPE_Cancel, ledger),
              nullptr);
    // The error keeps its own hold on the condition, so the local one can go at once; the write
    // below still shows item-not-found.
    ZelXmppStanzaErrorCodeDestruct(&condition);
    const char kItemNotFound[] = "<item-not-found xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"></item-not-found>";
    EXPECT_EQ(Written(ledger, ZelXmppStanzaErrorEncode, &error, "error", "", "jabber:client"),
              std::string("<error type=\"cancel\">") + kItemNotFound + "</error>");

    ZelXmppStanzaError shared;
    // Taken before the three setters below, so that each of them changes an error whose contents
    // are shared.
    ASSERT_NE(ZelXmppStanzaErrorConstructCopy(&shared, &error), nullptr);
    ZelJingleErrorCode jingle;
    ASSERT_NE(ZelJingleErrorCodeConstructUnknownSession(&jingle, 0, ledger), nullptr);
    // The setter returns the stored value inside the error, not the argument. That is why jingle
    // can be destructed a few lines further on while the condition still appears in the output.
    const ZelJingleErrorCode *stored = ZelXmppStanzaErrorSetJingleError(&error, &jingle);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(ZelJingleErrorCodeGetChoice(stored), ZEL_JINGLEERRORCODE_UnknownSession);
    ZelJingleErrorCodeDestruct(&jingle);
    ZelUint16 code = 503;
    ASSERT_NE(ZelXmppStanzaErrorSetCode(&error, code), nullptr);
    // Set last but written first: the attributes come out as by, code, type whatever the order of
    // the setters. The quotes around nick turn into &quot;, without which they would end the
    // attribute value early.
    ASSERT_NE(ZelXmppStanzaErrorSetByCStr(&error, "room@muc.example/\"nick\""), nullptr);

    EXPECT_EQ(Written(ledger, ZelXmppStanzaErrorEncode, &error, "error", "", "jabber:client"),
              std::string("<error by=\"room@muc.example/&quot;nick&quot;\" code=\"503\" type=\"cancel\">") + kItemNotFound +
                  "<unknown-session xmlns=\"urn:xmpp:jingle:errors:1\"></unknown-session></error>");
    // The copy shows none of the three changes: no by, no code and no Jingle condition.
    EXPECT_EQ(Written(ledger, ZelXmppStanzaErrorEncode, &shared, "error", "", "jabber:client"),
              std::string("<error type=\"cancel\">") + kItemNotFound + "</error>");

    // A type outside its values writes an empty value; its text reads "ERROR!".
    ASSERT_NE(ZelXmppStanzaErrorSetType(&shared, 7), nullptr);
    // The setter accepted 7 without complaint, so it does no range check. The two ways to turn the
    // type into text then differ: this function gives "ERROR!", while the encoder writes an empty
    // attribute.
    EXPECT_STREQ(ZelXmppStanzaErrorAttrsTypeGetString(7), "ERROR!");
    EXPECT_STREQ(ZelXmppStanzaErrorAttrsTypeGetString(ZEL_XMPPSTANZAERRORATTRSTYPE_Wait), "wait");
    EXPECT_EQ(Written(ledger, ZelXmppStanzaErrorEncode, &shared, "error", "", "jabber:client"),
              std::string("<error type=\"\">") + kItemNotFound + "</error>");
    ZelXmppStanzaErrorDestruct(&shared);
    ZelXmppStanzaErrorDestruct(&error);

    // An error without a condition writes its tags and nothing between.
    ZelXmppStanzaError bare;
    ASSERT_NE(ZelXmppStanzaErrorConstruct(&bare, ledger), nullptr);
    // No type was set, yet the attribute is written as auth: that is the value a freshly
    // constructed error holds, and the encoder does not leave it out.
    EXPECT_EQ(Written(ledger, ZelXmppStanzaErrorEncode, &bare, "error", "", "jabber:client"),
              "<error type=\"auth\"></error>");
    ZelXmppStanzaErrorDestruct(&bare);
}

// A received error with every part, in any stanza namespace: each part is read and written back
// with the declarations that its namespace needs, the text with its own language tag.
TEST_F(XmppErrors, ReceivedStanzaErrorKeepsEveryPart)
{
    const char doc[] =
        "<error xmlns='jabber:server' type='wait' code='500' by='x@y'>"
        "<resource-constraint xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
        "<text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas' xml:lang='de'>busy &amp; full</text>"
        "<tie-break xmlns='urn:xmpp:jingle:errors:1'/>"
        "<too-many xmlns='urn:example:app'>3</too-many>"
        "</error>";
    // The document lists its attributes as type, code, by, and the expected output below lists
    // them as by, code, type, so a writer that merely kept the input order would fail.
    ErrorsDoc parsed(&ZelXmppErrorSchema, doc, ledger);
    ASSERT_NE(parsed.root, nullptr);
    const ZelXmppStanzaError *e = parsed.as<ZelXmppStanzaError>();
    const ZelXmppStanzaErrorS0Impl *s0 = StanzaErrorContent(e);
    EXPECT_EQ(ZelXmppStanzaErrorCodeGetChoice(&s0->condition), ZEL_XMPPSTANZAERRORCODE_ResourceConstraint);
    // text and jingleError are optional parts, so their presence is asserted before s0 is read for
    // them. The condition above needs no such test, since its choice number tells what it is.
    ASSERT_TRUE(ZelXmppStanzaErrorS0HasText(&ZelXmppStanzaErrorGetImpl_(e)->S0));
    EXPECT_EQ(Str(&ZelXmppStanzaErrorTextGetImpl_(&s0->text)->text), "busy & full");
    ASSERT_TRUE(ZelXmppStanzaErrorS0HasJingleError(&ZelXmppStanzaErrorGetImpl_(e)->S0));
    EXPECT_EQ(ZelJingleErrorCodeGetChoice(&s0->jingleError), ZEL_JINGLEERRORCODE_TieBreak);
    // jabber:server is in scope, so each child from another namespace declares its own. The text
    // was held as "busy & full" and is escaped again here, and the application's too-many element
    // keeps its name, namespace and content.
    EXPECT_EQ(Written(ledger, ZelXmppStanzaErrorEncode, e, "error", "", "jabber:server"),
              "<error by=\"x@y\" code=\"500\" type=\"wait\">"
              "<resource-constraint xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"></resource-constraint>"
              "<text xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\" xml:lang=\"de\">busy &amp; full</text>"
              "<tie-break xmlns=\"urn:xmpp:jingle:errors:1\"></tie-break>"
              "<too-many xmlns=\"urn:example:app\">3</too-many></error>");
    // Every Jingle condition by its index.
    const char *const jingleNames[] = {"outOfOrder", "tieBreak", "unknownSession", "unsupportedInfo"};
    // The choices count from 1 and the array from 0, hence i + 1: outOfOrder is choice 1 and
    // unsupportedInfo is choice 4, which makes 5 the first value outside.
    for (ZelInt32 i = 0; i < 4; ++i) EXPECT_STREQ(ZelJingleErrorCodeGetChoiceString(i + 1), jingleNames[i]);
    EXPECT_STREQ(ZelJingleErrorCodeGetChoiceString(5), "Unknown enum");
}

// There is no constructor column as in StanzaCondition, because the stream conditions are only
// read from documents here, not built.
struct StreamCondition {
    ZelInt32 index;
    const char *element;
    const char *name;
};

// Rows 1 to 25 are in alphabetical order. not-well-formed and unsupported-feature follow at 26 and
// 27, outside that order, so sorting them in would renumber the conditions after them.
const StreamCondition kStreamConditions[] = {
    {1, "bad-format", "badFormat"},
    {2, "bad-namespace-prefix", "badNamespacePrefix"},
    {3, "conflict", "conflict"},
    {4, "connection-timeout", "connectionTimeout"},
    {5, "host-gone", "hostGone"},
    {6, "host-unknown", "hostUnknown"},
    {7, "improper-addressing", "improperAddressing"},
    {8, "internal-server-error", "internalServerError"},
    {9, "invalid-from", "invalidFrom"},
    {10, "invalid-id", "invalidId"},
    {11, "invalid-namespace", "invalidNamespace"},
    {12, "invalid-xml", "invalidXml"},
    {13, "not-authorized", "notAuthorized"},
    {14, "policy-violation", "policyViolation"},
    {15, "remote-connection-failed", "remoteConnectionFailed"},
    {16, "reset", "reset"},
    {17, "resource-constraint", "resourceConstraint"},
    {18, "restricted-xml", "restrictedXml"},
    {19, "see-other-host", "seeOtherHost"},
    {20, "system-shutdown", "systemShutdown"},
    {21, "undefined-condition", "undefinedCondition"},
    {22, "unsupported-encoding", "unsupportedEncoding"},
    {23, "unsupported-stanza-type", "unsupportedStanzaType"},
    {24, "unsupported-version", "unsupportedVersion"},
    {25, "xml-not-well-formed", "xmlNotWellFormed"},
    {26, "not-well-formed", "notWellFormed"},
    {27, "unsupported-feature", "unsupportedFeature"},
};

// Gives null when the stream holds no error, and checks that before it touches the error member.
// Callers therefore assert on the result first. The pointer belongs to the parsed stream.
const ZelXmppStreamTestErrorS0Impl *StreamErrorContent(const ZelXmppStreamTestStream *stream)
{
    const ZelXmppStreamTestStreamS0 *s0 = &ZelXmppStreamTestStreamGetImpl_(stream)->S0;
    if (!ZelXmppStreamTestStreamS0HasError(s0)) return nullptr;
    return ZelXmppStreamTestErrorS0GetImpl_(
        &ZelXmppStreamTestErrorGetImpl_(&ZelXmppStreamTestStreamS0GetImpl_(s0)->error)->S0);
}

// Every stream error condition read from a stream error, named, and written in and outside its
// namespace; see-other-host escapes its host.
TEST_F(XmppErrors, EveryStreamConditionIsParsedNamedAndWritten)
{
    for (const StreamCondition &c : kStreamConditions) {
        SCOPED_TRACE(c.element);
        // Row 19, see-other-host, is the one condition here that carries text. It is read as a&b,
        // so finding a&amp;b in the output again proves that the writer escapes it.
        std::string body = c.index == 19 ? "a&amp;b" : "";
        std::string doc = std::string(kStreamHead) + "<stream:error><" + c.element + " xmlns='" + kStreams + "'>" + body +
                          "</" + c.element + "></stream:error></stream:stream>";
        ErrorsDoc parsed(&ZelXmppStreamTestSchema, doc, ledger);
        ASSERT_NE(parsed.root, nullptr);
        const ZelXmppStreamTestErrorS0Impl *error = StreamErrorContent(parsed.as<ZelXmppStreamTestStream>());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(ZelXmppStreamErrorsStreamErrorGroupGetChoice(&error->condition), static_cast<ZelUint32>(c.index));
        EXPECT_STREQ(ZelXmppStreamErrorsStreamErrorGroupGetChoiceString(c.index), c.name);
        std::string text = c.index == 19 ? "a&amp;b" : "";
        // The namespace of the stream element is not that of its conditions, so inside
        // stream:error a condition still declares xmlns. The second write puts kStreams itself in
        // scope, and the declaration goes away.
        EXPECT_EQ(Written(ledger, ZelXmppStreamErrorsStreamErrorGroupEncode, &error->condition, "", "",
                          "http://etherx.jabber.org/streams"),
                  std::string("<") + c.element + " xmlns=\"" + kStreams + "\">" + text + "</" + c.element + ">");
        EXPECT_EQ(Written(ledger, ZelXmppStreamErrorsStreamErrorGroupEncode, &error->condition, "", "", kStreams),
                  std::string("<") + c.element + ">" + text + "</" + c.element + ">");
    }
    for (ZelInt32 outside : {0, 28, -1}) EXPECT_STREQ(ZelXmppStreamErrorsStreamErrorGroupGetChoiceString(outside), "Unknown enum");
    // not-well-formed is a separate choice from xml-not-well-formed, which is 25; the two must not
    // be folded into one number.
    EXPECT_EQ(ZEL_XMPPSTREAMERRORSSTREAMERRORGROUP_NotWellFormed, 26u);
}

// Reads in binary mode so that the captured bytes reach the parser unchanged. A file that cannot
// be opened gives an empty string and no error, which is why ServerErrorsParse checks for an empty
// document.
std::string Fixture(const char *name)
{
    std::ifstream in(std::string(ZEL_XMPP_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What a real server sent on loopback: its stream errors and stanza errors parse, with the
// conditions it named and its text.
TEST_F(XmppErrors, ServerErrorsParse)
{
    struct Case {
        const char *file;
        // The expected choice of the stream error group, compared with what the parser stored.
        ZelUint32 condition;
        const char *text; // nullptr: no text came
    } cases[] = {
        {"stream-not-well-formed.xml", ZEL_XMPPSTREAMERRORSSTREAMERRORGROUP_NotWellFormed, nullptr},
        {"stream-host-unknown.xml", ZEL_XMPPSTREAMERRORSSTREAMERRORGROUP_HostUnknown,
         "This server does not serve unknown.example"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string doc = Fixture(c.file);
        ASSERT_FALSE(doc.empty());
        ErrorsDoc parsed(&ZelXmppStreamTestSchema, doc, ledger);
        ASSERT_NE(parsed.root, nullptr);
        const ZelXmppStreamTestErrorS0Impl *error = StreamErrorContent(parsed.as<ZelXmppStreamTestStream>());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(ZelXmppStreamErrorsStreamErrorGroupGetChoice(&error->condition), c.condition);
        // Bit 0 of presence[0] says whether the error has a text. The text member is read only
        // once that bit is known to be set, and the ASSERT stops the test before the read if it is
        // not.
        if (c.text == nullptr) {
            EXPECT_EQ(error->presence[0] & 1u, 0u);
        } else {
            ASSERT_EQ(error->presence[0] & 1u, 1u);
            EXPECT_EQ(Str(&ZelXmppStreamErrorsTextGetImpl_(&error->text)->text), c.text);
        }
    }

    ErrorsDoc stanzas(&ZelXmppStreamTestSchema, Fixture("stanza-errors.xml"), ledger);
    ASSERT_NE(stanzas.root, nullptr);
    const ZelXmppStreamTestStreamS0Impl *s0 =
        ZelXmppStreamTestStreamS0GetImpl_(&ZelXmppStreamTestStreamGetImpl_(stanzas.as<ZelXmppStreamTestStream>())->S0);
    std::string errors;
    // The path runs from the stream's units to each iq, then to the children of the iq, and there
    // to the error. A unit of another kind fails the test at once, because value.iq is meaningful
    // only for the Iq choice.
    for (const ZelXmppStreamTestStreamS0C0 *u = s0->units.begin; u != s0->units.end; ++u) {
        ASSERT_EQ(ZelXmppStreamTestStreamS0C0GetChoice(u), ZEL_XMPPSTREAMTESTSTREAMS0C0_Iq);
        const ZelXmppStreamTestIq *iq = &ZelXmppStreamTestStreamS0C0GetImpl_(u)->value.iq;
        const ZelXmppStreamTestIqS0Impl *children = ZelXmppStreamTestIqS0GetImpl_(&ZelXmppStreamTestIqGetImpl_(iq)->S0);
        for (const ZelXmppStreamTestIqS0C0 *ch = children->children.begin; ch != children->children.end; ++ch) {
            // An iq may hold other children beside its error. They are skipped, and value.error is
            // read only for the Error choice.
            if (ZelXmppStreamTestIqS0C0GetChoice(ch) != ZEL_XMPPSTREAMTESTIQS0C0_Error) continue;
            const ZelXmppStanzaError *e = &ZelXmppStreamTestIqS0C0GetImpl_(ch)->value.error;
            errors += Written(ledger, ZelXmppStanzaErrorEncode, e, "error", "", "jabber:client");
        }
    }
    const char kUnavailable[] = "<error type=\"cancel\"><service-unavailable xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\">"
                                "</service-unavailable></error>";
    // Joining the errors in one string checks their number and order as well as their form: a
    // missing or third error, or a stream without units, makes the comparison fail.
    EXPECT_EQ(errors, std::string(kUnavailable) + kUnavailable);
}

// The error examples of RFC 6120: each is read with its condition and
// written back with every part, an application-specific condition kept as it came.
TEST_F(XmppErrors, Rfc6120Examples)
{
    struct Case {
        // Selects the schema, the root type and the enum that condition is taken from. The two
        // enums overlap in their numbers, so a condition means nothing without this flag.
        bool stream; // a stream error, else a stanza error of a client stream
        const char *doc;
        ZelUint32 condition;
        const char *written; // the error's content
    } cases[] = {
        {false, "<error type='cancel'><gone xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>xmpp:romeo@afterwords.example</gone></error>",
         ZEL_XMPPSTANZAERRORCODE_Gone,
         "<gone xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\">xmpp:romeo@afterwords.example</gone>"},
        {false, "<error type='modify'><redirect xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>xmpp:rms@example.com</redirect></error>",
         ZEL_XMPPSTANZAERRORCODE_Redirect, "<redirect xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\">xmpp:rms@example.com</redirect>"},
        {false, "<error type='modify'><bad-request xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
                "<too-many-subscriptions xmlns='http://example.org/ns'/></error>",
         ZEL_XMPPSTANZAERRORCODE_BadRequest,
         "<bad-request xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"></bad-request><too-many-subscriptions "
         "xmlns=\"http://example.org/ns\"></too-many-subscriptions>"},
        {true, "<stream:error><see-other-host xmlns='urn:ietf:params:xml:ns:xmpp-streams'>[2001:41D0:1:A49b::1]:9222"
               "</see-other-host></stream:error>",
         ZEL_XMPPSTREAMERRORSSTREAMERRORGROUP_SeeOtherHost,
         "<see-other-host xmlns=\"urn:ietf:params:xml:ns:xmpp-streams\">[2001:41D0:1:A49b::1]:9222</see-other-host>"},
        {true, "<stream:error><not-well-formed xmlns='urn:ietf:params:xml:ns:xmpp-streams'/><text xml:lang='en' "
               "xmlns='urn:ietf:params:xml:ns:xmpp-streams'>Some special application diagnostic information!</text>"
               "<escape-your-data xmlns='http://example.org/ns'/></stream:error>",
         ZEL_XMPPSTREAMERRORSSTREAMERRORGROUP_NotWellFormed,
         "<not-well-formed xmlns=\"urn:ietf:params:xml:ns:xmpp-streams\"></not-well-formed><text "
         "xmlns=\"urn:ietf:params:xml:ns:xmpp-streams\" xml:lang=\"en\">Some special application diagnostic "
         "information!</text><escape-your-data xmlns=\"http://example.org/ns\"></escape-your-data>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.doc);
        if (!c.stream) {
            // "<error" is 6 characters long, so the insertion turns <error type='cancel'> into
            // <error xmlns='jabber:client' type='cancel'>. This holds only while each stanza
            // example starts with exactly that tag name.
            ErrorsDoc parsed(&ZelXmppErrorSchema, std::string(c.doc).insert(6, " xmlns='jabber:client'"), ledger);
            ASSERT_NE(parsed.root, nullptr);
            const ZelXmppStanzaError *e = parsed.as<ZelXmppStanzaError>();
            EXPECT_EQ(ZelXmppStanzaErrorCodeGetChoice(&StanzaErrorContent(e)->condition), c.condition);
            // Encoding the S0 part instead of the whole error leaves out the error tag and its
            // attributes, so written holds only the children.
            EXPECT_EQ(Written(ledger, ZelXmppStanzaErrorS0Encode, &ZelXmppStanzaErrorGetImpl_(e)->S0, "", "", "jabber:client"),
                      c.written);
            continue;
        }
        ErrorsDoc parsed(&ZelXmppStreamTestSchema, std::string(kStreamHead) + c.doc + "</stream:stream>", ledger);
        ASSERT_NE(parsed.root, nullptr);
        const ZelXmppStreamTestStreamS0 *s0 = &ZelXmppStreamTestStreamGetImpl_(parsed.as<ZelXmppStreamTestStream>())->S0;
        // StreamErrorContent makes the same check, but the address of error is taken directly here
        // for the encoder, so its presence has to be established first.
        ASSERT_TRUE(ZelXmppStreamTestStreamS0HasError(s0));
        const ZelXmppStreamTestError *error = &ZelXmppStreamTestStreamS0GetImpl_(s0)->error;
        EXPECT_EQ(ZelXmppStreamErrorsStreamErrorGroupGetChoice(&StreamErrorContent(parsed.as<ZelXmppStreamTestStream>())->condition),
                  c.condition);
        // In the last example xml:lang comes before xmlns in the input and after it in the output:
        // the declaration is written first, whatever the order in the source.
        EXPECT_EQ(Written(ledger, ZelXmppStreamTestErrorS0Encode, &ZelXmppStreamTestErrorGetImpl_(error)->S0, "", "",
                          "http://etherx.jabber.org/streams"),
                  c.written);
    }
}

// Under memory refusals, building and reading errors give null or false and leave nothing.
TEST_F(XmppErrors, RefusedAllocationsLeaveNothing)
{
    // Read once, outside the lambda, because the lambda runs again in every round and only the
    // parsing belongs under the refusing allocator.
    std::string stanzas = Fixture("stanza-errors.xml");
    std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &a) {
        // Construction and destruction are the whole exercise. When a refusal makes the parse
        // fail, root is null and the destructor has nothing to destroy, so whatever was built by
        // then must already have been given back.
        ErrorsDoc parsed(&ZelXmppStreamTestSchema, stanzas, a);
        (void)parsed;
    });
    // A lower bound on the rounds, so the test cannot pass on a parse that hardly allocates and so
    // never meets a refusal worth testing.
    EXPECT_GT(rounds, 10u);
    rounds = ZelForEachRefusal([&](ZelLedgerAllocator &a) {
        ZelXmppStanzaErrorCode condition;
        // Nothing was constructed when this gives null, so the round ends without any destruct.
        // The nesting below follows the same rule: each value is destructed only inside the branch
        // where its constructor succeeded.
        if (ZelXmppStanzaErrorCodeConstructRedirectCStr(&condition, "xmpp:elsewhere", a) == nullptr) return;
        ZelXmppStanzaError error;
        if (ZelXmppStanzaErrorConstructWithValues(&error, &condition, ZEL_XMPPSTANZAERRORATTRSTYPE_Modify, a) != nullptr) {
            ZelXmppStanzaError copy;
            ZelXmppStanzaErrorConstructCopy(&copy, &error);
            ZelJingleErrorCode jingle;
            if (ZelJingleErrorCodeConstructOutOfOrder(&jingle, 0, a) != nullptr) {
                // The copy shares its contents with error, so this change needs memory of its own
                // and can be refused midway.
                if (ZelXmppStanzaErrorSetJingleError(&copy, &jingle) == nullptr) {
                    // Refused: the copy is as it was, without a Jingle condition.
                    EXPECT_FALSE(ZelXmppStanzaErrorS0HasJingleError(&ZelXmppStanzaErrorGetImpl_(&copy)->S0));
                }
                ZelJingleErrorCodeDestruct(&jingle);
            }
            ZelString out;
            ZelStringConstructDefault(&out, a);
            // The result is left unread because false is a valid outcome under refusal. What
            // counts is that out and copy can still be destructed after a write that stopped
            // partway.
            ZelXmppStanzaErrorEncode(&copy, "error", "", "", "jabber:client", 0, &out);
            ZelStringDestruct(&out);
            ZelXmppStanzaErrorDestruct(&copy);
            ZelXmppStanzaErrorDestruct(&error);
        }
        // Stands outside the inner block because the condition was constructed whether or not the
        // error was, and the error never took it over.
        ZelXmppStanzaErrorCodeDestruct(&condition);
    });
    EXPECT_GT(rounds, 5u);
}

} // namespace
