// The stream negotiation schemas: SASL (mechanisms, auth, response, failure conditions and
// text), STARTTLS and the session; built, written byte for byte and parsed back, and the SASL
// answers that a real server sent (captured once, tests/fixtures/xmpp).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelXmppSaslXsd.h"
#include "Xsd/ZelXmppSessionXsd.h"
#include "Xsd/ZelXmppStreamTestXsd.h"
#include "Xsd/ZelXmppTlsXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestText.h"
#include "xmpp/ZelXmppSchemaTest.h"

namespace {

using zeltest::Str;

// A value parsed as a document of one schema, released with the schema's root particle.
class NegotiationDoc {
public:
    // Parses the whole text in one call. If the parser cannot be constructed or the parse gives
    // null, root_ stays null, so each test asks ok() before it reads the value.
    NegotiationDoc(const ZelXsdSchema *schema, const std::string &text, ZelAllocator *a) : schema_(schema), a_(a)
    {
        ZelXsdParser p;
        if (ZelXsdParserConstruct(&p, schema, 0, a) == nullptr) return;
        root_ = ZelXsdParserSynchronizedParse(&p, text.data(), text.size());
        // The parser goes away here while root_ lives on, so the parsed value is read and
        // destroyed without the parser.
        ZelXsdParserDestruct(&p);
    }
    ~NegotiationDoc()
    {
        // Release goes through the schema's first root element, with the allocator the parser was
        // given. Both pointers are borrowed, so the schema and the allocator must outlive this
        // object.
        if (root_ != nullptr) schema_->elements[0]->destroy(root_, a_);
    }
    // The object owns root_, so a copy would make two destructors destroy the same value.
    NegotiationDoc(const NegotiationDoc &) = delete;
    NegotiationDoc &operator=(const NegotiationDoc &) = delete;
    // An unchecked cast from void: T must be the type that belongs to the schema's root, since a
    // mismatch compiles without complaint. The pointer stays owned by this object and ends with
    // it.
    template <class T>
    const T *as() const
    {
        return static_cast<const T *>(root_);
    }
    bool ok() const { return root_ != nullptr; }

private:
    const ZelXsdSchema *schema_;
    ZelAllocator *a_;
    void *root_ = nullptr;
};

// What a root writer appended; the writers never self-close an element.
template <class T>
std::string RootWritten(ZelAllocator *a, ZelBool (*encodeRoot)(const T *, ZelUint32, ZelString *), const T *x)
{
    // The writer appends to a string owned here; its text is copied into a std::string before the
    // release, so callers have nothing to free.
    ZelString out;
    ZelStringConstructDefault(&out, a);
    EXPECT_TRUE(encodeRoot(x, 0, &out));
    std::string s = Str(&out);
    ZelStringDestruct(&out);
    // The search covers the whole output, values included. The writers leave '>' unescaped in
    // values, so a test value that itself contains "/>" would fail here although no element was
    // self-closed.
    EXPECT_EQ(s.find("/>"), std::string::npos) << s;
    return s;
}

class XmppNegotiation : public zeltest::XmppSchemaTest {};

// The client's auth and response, byte for byte: the payload and mechanism escaped, an empty
// payload written as an empty body (never "=").
TEST_F(XmppNegotiation, AuthAndResponseRootWriters)
{
    // The auth text serves twice: as the bytes expected from the writer and as the document parsed
    // back. In the third case '"', '&' and '<' become entities, while '>' and the apostrophe stay
    // as they are, in the attribute as well as in the body.
    struct Case {
        const char *text;
        const char *mechanism;
        const char *auth;
    } cases[] = {
        {"", "ANONYMOUS", "<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" mechanism=\"ANONYMOUS\"></auth>"},
        {"AGFsaWNlAHB3", "PLAIN", "<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" mechanism=\"PLAIN\">AGFsaWNlAHB3</auth>"},
        {"a\"b&c<d>e'", "X-\"&<>'", "<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" mechanism=\"X-&quot;&amp;&lt;>'\">"
                                   "a&quot;b&amp;c&lt;d>e'</auth>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.auth);
        ZelXmppSaslAuth auth;
        ASSERT_NE(ZelXmppSaslAuthConstructWithValues(&auth, c.text, c.mechanism, ledger), nullptr);
        EXPECT_EQ(RootWritten(ledger, ZelXmppSaslAuthEncodeRoot, &auth), c.auth);
        // The element read back holds the same values.
        NegotiationDoc parsed(&ZelXmppSaslAuthSchema, c.auth, ledger);
        // Stops the test before as() hands a null root to the writer.
        ASSERT_TRUE(parsed.ok());
        EXPECT_EQ(RootWritten(ledger, ZelXmppSaslAuthEncodeRoot, parsed.as<ZelXmppSaslAuth>()), c.auth);
        ZelXmppSaslAuthDestruct(&auth);

        ZelString payload;
        ASSERT_NE(ZelStringConstructCStr(&payload, c.text, ledger), nullptr);
        std::string response = RootWritten(ledger, ZelXmppSaslResponseEncodeRoot, &payload);
        // The first quote directly followed by '>' ends the start tag, because a quote inside the
        // mechanism is written as &quot;. From there the body runs to the end of the document,
        // closing tag included.
        std::string body = std::string(c.auth).substr(std::string(c.auth).find("\">") + 2);
        // Cuts the 7 characters of "</auth>" off the body. For PLAIN, "AGFsaWNlAHB3</auth>" has 19
        // characters and 12 remain, so the response must escape its payload exactly as auth does.
        EXPECT_EQ(response, "<response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">" + body.substr(0, body.size() - 7) +
                                "</response>");
        ZelStringDestruct(&payload);
    }
}

// Ties the choice number of a condition to its hyphenated XML element name and to the camel case
// name the lookup function returns.
struct SaslCondition {
    ZelInt32 index;
    const char *element;
    const char *name;
};

// The indexes run from 1 to 12 without a gap. The out of range check in the test below uses 0 and
// 13 as the nearest outside values, so a new row means moving the 13 as well.
const SaslCondition kSaslConditions[] = {
    {1, "aborted", "aborted"},
    {2, "account-disabled", "accountDisabled"},
    {3, "credentials-expired", "credentialsExpired"},
    {4, "encryption-required", "encryptionRequired"},
    {5, "incorrect-encoding", "incorrectEncoding"},
    {6, "invalid-authzid", "invalidAuthzid"},
    {7, "invalid-mechanism", "invalidMechanism"},
    {8, "malformed-request", "malformedRequest"},
    {9, "mechanism-too-weak", "mechanismTooWeak"},
    {10, "not-authorized", "notAuthorized"},
    {11, "temporary-auth-failure", "temporaryAuthFailure"},
    {12, "transition-needed", "transitionNeeded"},
};

// Unwraps the generated layers around a failure's content, for a failure that is a document root
// as well as for one nested in a stream. The callers never release the result and use it only
// while the parsed document lives.
const ZelXmppSaslFailureS0Impl *FailureContent(const ZelXmppSaslFailure *f)
{
    return ZelXmppSaslFailureS0GetImpl_(&ZelXmppSaslFailureGetImpl_(f)->S0);
}

// Every failure condition read, named and written back; a condition's text is dropped; the
// text element keeps its language mark.
TEST_F(XmppNegotiation, EveryFailureConditionIsParsedNamedAndWritten)
{
    for (const SaslCondition &c : kSaslConditions) {
        SCOPED_TRACE(c.element);
        // Each condition gets a body that must vanish: <aborted>ignored</aborted> has to come back
        // as <aborted></aborted>. The text "a &lt; b" must return escaped just once.
        std::string doc = std::string("<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><") + c.element + ">ignored</" +
                          c.element + "><text xml:lang='en'>a &lt; b</text></failure>";
        NegotiationDoc parsed(&ZelXmppSaslFailureSchema, doc, ledger);
        ASSERT_TRUE(parsed.ok());
        const ZelXmppSaslFailureS0Impl *s0 = FailureContent(parsed.as<ZelXmppSaslFailure>());
        // Bit 1 marks the condition and bit 2 the text, so 3 says that both were read. The
        // condition is looked at only after this check.
        ASSERT_EQ(s0->presence[0], 3u);
        EXPECT_EQ(ZelXmppSaslFailureS0C0GetChoice(&s0->condition), static_cast<ZelUint32>(c.index));
        EXPECT_STREQ(ZelXmppSaslFailureS0C0GetChoiceString(c.index), c.name);
        EXPECT_EQ(RootWritten(ledger, ZelXmppSaslFailureEncodeRoot, parsed.as<ZelXmppSaslFailure>()),
                  std::string("<failure xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"><") + c.element + "></" + c.element +
                      "><text xml:lang=\"en\">a &lt; b</text></failure>");
    }
    // The values just below and just above the valid range, and a negative one, give the fallback
    // name instead of an entry from the table.
    for (ZelInt32 outside : {0, 13, -1}) EXPECT_STREQ(ZelXmppSaslFailureS0C0GetChoiceString(outside), "Unknown enum");

    // A failure holding neither condition nor text is still written, as its bare root element.
    ZelXmppSaslFailure empty;
    ASSERT_NE(ZelXmppSaslFailureConstruct(&empty, ledger), nullptr);
    EXPECT_EQ(RootWritten(ledger, ZelXmppSaslFailureEncodeRoot, &empty),
              "<failure xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"></failure>");
    ZelXmppSaslFailureDestruct(&empty);
}

// Mechanisms in document order and foreign children after them, unescaped; a built list
// written inside the stream namespace declares the SASL namespace once.
TEST_F(XmppNegotiation, MechanismsKeepTheirOrderAndForeignChildren)
{
    // The hint element belongs to another namespace. It must survive the round trip with its own
    // xmlns, while the mechanism elements beside it inherit theirs from the parent.
    const char doc[] = "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>SCRAM-SHA-1</mechanism>"
                       "<mechanism>PLAIN</mechanism><hint xmlns='urn:example:x'>a</hint></mechanisms>";
    NegotiationDoc parsed(&ZelXmppSaslMechanismsSchema, doc, ledger);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(RootWritten(ledger, ZelXmppSaslMechanismsEncodeRoot, parsed.as<ZelXmppSaslMechanisms>()),
              "<mechanisms xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"><mechanism>SCRAM-SHA-1</mechanism>"
              "<mechanism>PLAIN</mechanism><hint xmlns=\"urn:example:x\">a</hint></mechanisms>");

    ZelXmppSaslMechanisms built;
    ASSERT_NE(ZelXmppSaslMechanismsConstruct(&built, ledger), nullptr);
    // Checks the list before it is filled: with no mechanism set, the writer gives the root
    // element alone.
    EXPECT_EQ(RootWritten(ledger, ZelXmppSaslMechanismsEncodeRoot, &built),
              "<mechanisms xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"></mechanisms>");
    ZelVector_ZelString names;
    ZelVector_ZelStringConstruct(&names, ledger);
    // The second name carries quotes, which the writer must turn into &quot; in element text too.
    // Each temporary string is destroyed right after it is pushed, before the vector is used.
    for (const char *n : {"PLAIN", "X-\"Q\""}) {
        ZelString s;
        ZelStringConstructCStr(&s, n, ledger);
        ASSERT_TRUE(ZelVector_ZelStringPushBack(&names, &s));
        ZelStringDestruct(&s);
    }
    ASSERT_NE(ZelXmppSaslMechanismsSetMechanism(&built, &names), nullptr);
    // The vector is destroyed before the list is encoded, so the output check below also shows
    // that the list no longer depends on it.
    ZelVector_ZelStringDestruct(&names);
    ZelString out;
    ZelStringConstructDefault(&out, ledger);
    // This is the general writer, which takes the element name and namespaces from the caller,
    // unlike the root writer used above. The namespace must appear on the outer element and not
    // again on the mechanism children.
    ASSERT_TRUE(ZelXmppSaslMechanismsEncode(&built, "mechanisms", "", "urn:ietf:params:xml:ns:xmpp-sasl",
                                            "urn:ietf:params:xml:ns:xmpp-sasl", 0, &out));
    EXPECT_EQ(Str(&out), "<mechanisms xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"><mechanism>PLAIN</mechanism>"
                         "<mechanism>X-&quot;Q&quot;</mechanism></mechanisms>");
    ZelStringDestruct(&out);
    ZelXmppSaslMechanismsDestruct(&built);
}

// STARTTLS: the request the client writes, and a feature with or without "required".
TEST_F(XmppNegotiation, StarttlsRequiredAndRequest)
{
    ZelXmppTlsStarttls request;
    ASSERT_NE(ZelXmppTlsStarttlsConstructWithValues(&request, ledger), nullptr);
    EXPECT_EQ(RootWritten(ledger, ZelXmppTlsStarttlsEncodeRoot, &request),
              "<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"></starttls>");
    ZelXmppTlsStarttlsDestruct(&request);

    // The second document uses a self-closed element, yet is written back as a start and end tag
    // pair, the form RootWritten insists on.
    struct Case {
        const char *doc;
        bool required;
        const char *written;
    } cases[] = {
        {"<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls>", true,
         "<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"><required></required></starttls>"},
        {"<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>", false,
         "<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"></starttls>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.doc);
        NegotiationDoc parsed(&ZelXmppTlsStarttlsSchema, c.doc, ledger);
        ASSERT_TRUE(parsed.ok());
        const ZelXmppTlsStarttls *tls = parsed.as<ZelXmppTlsStarttls>();
        EXPECT_EQ(static_cast<bool>(ZelXmppTlsStarttlsHasC0(tls)), c.required);
        // The choice is read only when the content is present; the bare feature has none to ask
        // about. Choice 1 is the "required" element.
        if (c.required) {
            EXPECT_EQ(ZelXmppTlsStarttlsC0GetChoice(&ZelXmppTlsStarttlsGetImpl_(tls)->C0), 1u);
        }
        EXPECT_EQ(RootWritten(ledger, ZelXmppTlsStarttlsEncodeRoot, tls), c.written);
    }
    // An empty element inside a parent of its namespace declares nothing; elsewhere its own.
    ZelXmppTlsEmpty proceed = 0;
    ZelString out;
    ZelStringConstructDefault(&out, ledger);
    // The three calls append to one string, and the expected text holds two elements: the last
    // call must return true and add nothing.
    ASSERT_TRUE(ZelXmppTlsEmptyEncode(&proceed, "proceed", "", "", "urn:ietf:params:xml:ns:xmpp-tls", 0, &out));
    ASSERT_TRUE(ZelXmppTlsEmptyEncode(&proceed, "proceed", "", "urn:ietf:params:xml:ns:xmpp-tls", "jabber:client", 0, &out));
    ASSERT_TRUE(ZelXmppTlsEmptyEncode(&proceed, "", "", "", "", 0, &out));
    EXPECT_EQ(Str(&out), "<proceed></proceed><proceed xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"></proceed>");
    ZelStringDestruct(&out);
}

// The session feature as servers send it, with its optional mark; an empty type keeps its value
// whatever text its element holds.
TEST_F(XmppNegotiation, SessionTakesItsOptionalMark)
{
    struct Case {
        const char *doc;
        bool optional;
        const char *written;
    } cases[] = {
        {"<session xmlns='urn:ietf:params:xml:ns:xmpp-session'><optional/></session>", true,
         "<session xmlns=\"urn:ietf:params:xml:ns:xmpp-session\"><optional></optional></session>"},
        {"<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/>", false,
         "<session xmlns=\"urn:ietf:params:xml:ns:xmpp-session\"></session>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.doc);
        NegotiationDoc parsed(&ZelXmppSessionSessionSchema, c.doc, ledger);
        ASSERT_TRUE(parsed.ok());
        const ZelXmppSessionElement *s = parsed.as<ZelXmppSessionElement>();
        // Presence alone carries the optional mark; the element has no content to compare.
        EXPECT_EQ(static_cast<bool>(ZelXmppSessionElementS0HasOptional(&ZelXmppSessionElementGetImpl_(s)->S0)), c.optional);
        EXPECT_EQ(RootWritten(ledger, ZelXmppSessionSessionEncodeRoot, s), c.written);
    }
    ZelString text;
    ZelStringConstructCStr(&text, "x", ledger);
    // Starts from 7 so that a conversion which stored 0 or anything read from the text would show.
    // Both calls must accept "x" and leave the 7 in place.
    ZelXmppSessionEmpty value = 7;
    EXPECT_TRUE(ZelXmppSessionEmptyValidateXml(nullptr, &text));
    EXPECT_TRUE(ZelXmppSessionEmptyConvXml2C(&value, &text));
    EXPECT_EQ(value, 7u);
    ZelStringDestruct(&text);
}

// Reads in binary mode so that the captured bytes reach the parser without newline translation. A
// file that cannot be opened gives an empty string and no error here.
std::string NegotiationFixture(const char *name)
{
    std::ifstream in(std::string(ZEL_XMPP_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What a real server answered: its offered mechanisms and its SASL failures.
TEST_F(XmppNegotiation, ServerSaslAnswersParse)
{
    // A null text means that the server sent only the condition; the loop then requires the text
    // to be absent instead of comparing it.
    struct Case {
        const char *file;
        ZelUint32 condition;
        const char *text;
    } cases[] = {
        {"sasl-not-authorized.xml", ZEL_XMPPSASLFAILURES0C0_NotAuthorized,
         "Unable to authorize you with the authentication credentials you've sent."},
        {"sasl-invalid-mechanism.xml", ZEL_XMPPSASLFAILURES0C0_InvalidMechanism, nullptr},
        {"sasl-incorrect-encoding.xml", ZEL_XMPPSASLFAILURES0C0_IncorrectEncoding, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        NegotiationDoc parsed(&ZelXmppStreamTestSchema, NegotiationFixture(c.file), ledger);
        ASSERT_TRUE(parsed.ok());
        // This pointer and those derived from it below are used only within the loop body, while
        // the parsed document is alive.
        const ZelXmppStreamTestStreamS0Impl *s0 =
            ZelXmppStreamTestStreamS0GetImpl_(&ZelXmppStreamTestStreamGetImpl_(parsed.as<ZelXmppStreamTestStream>())->S0);
        // The features offered the mechanisms, in the server's order.
        ASSERT_TRUE(s0->presence[0] & 1u);
        const ZelXmppStreamTestFeaturesS0Impl *features =
            ZelXmppStreamTestFeaturesS0GetImpl_(&ZelXmppStreamTestFeaturesGetImpl_(&s0->features)->S0);
        // Requires exactly one feature before the first item is read, since an empty list would
        // leave nothing at begin.
        ASSERT_EQ(features->items.end - features->items.begin, 1);
        const ZelXmppStreamTestFeaturesS0C0Impl *item = ZelXmppStreamTestFeaturesS0C0GetImpl_(features->items.begin);
        // The choice says which member of value holds data, so it is checked before mechanisms is
        // used.
        ASSERT_EQ(item->choice, ZEL_XMPPSTREAMTESTFEATURESS0C0_Mechanisms);
        // A mechanisms value nested in the stream can go to its own root writer, which makes the
        // order and the names comparable in one string.
        EXPECT_EQ(RootWritten(ledger, ZelXmppSaslMechanismsEncodeRoot, &item->value.mechanisms),
                  "<mechanisms xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"><mechanism>SCRAM-SHA-1</mechanism>"
                  "<mechanism>PLAIN</mechanism><mechanism>SCRAM-SHA-256</mechanism></mechanisms>");
        // Apart from the features, the stream must hold a single unit, the failure.
        ASSERT_EQ(s0->units.end - s0->units.begin, 1);
        const ZelXmppStreamTestStreamS0C0Impl *unit = ZelXmppStreamTestStreamS0C0GetImpl_(s0->units.begin);
        ASSERT_EQ(unit->choice, ZEL_XMPPSTREAMTESTSTREAMS0C0_Failure);
        const ZelXmppSaslFailureS0Impl *failure = FailureContent(&unit->value.failure);
        EXPECT_EQ(ZelXmppSaslFailureS0C0GetChoice(&failure->condition), c.condition);
        if (c.text != nullptr) {
            // Bit 2 is the text's presence mark; the text is read only once it is known to be set.
            ASSERT_TRUE(failure->presence[0] & 2u);
            EXPECT_EQ(Str(&ZelXmppSaslTextGetImpl_(&failure->text)->text), c.text);
        } else {
            EXPECT_FALSE(failure->presence[0] & 2u);
        }
    }
    // After authentication the server offers the session, marked optional.
    NegotiationDoc bound(&ZelXmppStreamTestSchema, NegotiationFixture("stanza-errors.xml"), ledger);
    ASSERT_TRUE(bound.ok());
    const ZelXmppStreamTestStreamS0Impl *s0 =
        ZelXmppStreamTestStreamS0GetImpl_(&ZelXmppStreamTestStreamGetImpl_(bound.as<ZelXmppStreamTestStream>())->S0);
    const ZelXmppStreamTestFeaturesS0Impl *features =
        ZelXmppStreamTestFeaturesS0GetImpl_(&ZelXmppStreamTestFeaturesGetImpl_(&s0->features)->S0);
    // Here the session may stand anywhere among other features, so the list is searched. Counting
    // matters: without the final check for exactly one, a list with no session would pass without
    // testing anything.
    int sessions = 0;
    for (const ZelXmppStreamTestFeaturesS0C0 *i = features->items.begin; i != features->items.end; ++i) {
        const ZelXmppStreamTestFeaturesS0C0Impl *item = ZelXmppStreamTestFeaturesS0C0GetImpl_(i);
        if (item->choice != ZEL_XMPPSTREAMTESTFEATURESS0C0_Session) continue;
        ++sessions;
        EXPECT_TRUE(ZelXmppSessionElementS0HasOptional(&ZelXmppSessionElementGetImpl_(&item->value.session)->S0));
    }
    EXPECT_EQ(sessions, 1);
}

// Under memory refusals the SASL values give null or false and leave nothing behind.
TEST_F(XmppNegotiation, RefusedAllocationsLeaveNothing)
{
    // The document is loaded once, outside the rounds, and every round parses the same bytes.
    std::string failure = NegotiationFixture("sasl-not-authorized.xml");
    std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &a) {
        // Either outcome of the parse is accepted. The destructor copes with a null root, so the
        // round only has to release whatever was built.
        NegotiationDoc parsed(&ZelXmppStreamTestSchema, failure, a);
        (void)parsed;
    });
    // The lower bound keeps the test from passing when the body ran only a few times and so met
    // few refusals.
    EXPECT_GT(rounds, 10u);
    rounds = ZelForEachRefusal([&](ZelLedgerAllocator &a) {
        ZelXmppSaslAuth auth;
        // A null result ends the round with no destruct call: a refused construction must leave
        // nothing for the caller to release.
        if (ZelXmppSaslAuthConstructWithValues(&auth, "AGFsaWNlAHB3", "PLAIN", a) == nullptr) return;
        ZelXmppSaslAuth copy;
        ZelXmppSaslAuthConstructCopy(&copy, &auth);
        // A refused setter must leave the former mechanism readable, so "PLAIN" is expected and
        // not an empty or half-written value.
        if (ZelXmppSaslAuthSetMechanismCStr(&copy, "SCRAM-SHA-1") == nullptr) {
            EXPECT_STREQ(ZelStringCStr(&ZelXmppSaslAuthAttrsGetImpl_(&ZelXmppSaslAuthGetImpl_(&copy)->attrs)->mechanism),
                         "PLAIN");
        }
        ZelString out;
        ZelStringConstructDefault(&out, a);
        // The result is ignored because the writer may be refused partway. The string is destroyed
        // in either case, along with anything already appended.
        ZelXmppSaslAuthEncodeRoot(&copy, 0, &out);
        ZelStringDestruct(&out);
        ZelXmppSaslAuthDestruct(&copy);
        ZelXmppSaslAuthDestruct(&auth);
    });
    EXPECT_GT(rounds, 3u);
}

} // namespace
