// The XMPP extension family on its first schemas: WebSocket framing, resource binding, direct
// invitations and the stanza roots of client and component streams. Their descriptor records
// checked word by word against the schemas' tables (names and hashes, qualification, bounds,
// compositor kinds and counts, attribute uses), the parse callbacks' order through the trace
// hook, the writers byte for byte, the handles' sharing and copy-on-write, and every refused
// allocation leaving nothing behind.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Crypto/ZelSha1.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xml/ZelXsdParserInternal.h"
#include "Xml/ZelXsdParserTrace.h"
#include "Xsd/ZelXmppBindXsd.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "Xsd/ZelXmppComponentXsd.h"
#include "Xsd/ZelXmppConferenceXsd.h"
#include "Xsd/ZelXmppDataXsd.h"
#include "Xsd/ZelXmppDiscoInfoXsd.h"
#include "Xsd/ZelXmppVCardXsd.h"
#include "Xsd/ZelXmppFramingXsd.h"
#include "Xsd/ZelXmppStanzasXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelXsdTestDoc.h"
#include "xmpp/ZelXsdRecordOutline.h"
#include "xmpp/ZelXmppSchemaTest.h"

using zeltest::CallbackTrace;
using zeltest::RecordOutline;
using zeltest::XsdDoc;

// Records and callbacks of the generated code that only the parser reaches.
extern "C" {
extern const ZelXsdParticle ZelXmppBindMessageC0ResourceParticle;
extern const ZelXsdParticle ZelXmppBindMessageC0JidParticle;
extern const ZelXsdParticle ZelXmppMessageS0S0C1Particle;
void *ZelXmppBindMessageC0GroupCreate_(ZelAllocator *a);
void ZelXmppBindMessageC0GroupDestroy_(void *v, ZelAllocator *a);
ZelBool ZelXmppBindMessageC0GroupSetChild_(void *v, const void *child, const void *d);
}

namespace {

constexpr const char *kFramingNs = "urn:ietf:params:xml:ns:xmpp-framing";
constexpr const char *kBindNs = "urn:ietf:params:xml:ns:xmpp-bind";
constexpr const char *kConferenceNs = "jabber:x:conference";
// Stanzas are read as a connection reads them: sequences in any order, values validated.
constexpr ZelUint32 kFamilyParseFlags = ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate;

// ---- Writing -------------------------------------------------------------------------------

template <class T>
std::string RootText(ZelBool (*root)(const T *, ZelUint32, ZelString *), const T *x, ZelAllocator *a)
{
    ZelString out;
    ZelStringConstructDefault(&out, a);
    EXPECT_TRUE(root(x, 0, &out));
    std::string s(ZelStringCStr(&out), out.size);
    ZelStringDestruct(&out);
    return s;
}

ZelInt32 UseCount(const ZelSharedPtr &sp) { return sp.ref != nullptr ? sp.ref->useCount : -1; }

class XmppFamily : public zeltest::XmppSchemaTest {};

} // namespace

// ---- Records -------------------------------------------------------------------------------

TEST_F(XmppFamily, RecordHashesAreTheNamesOwn)
{
    EXPECT_EQ(ZelXsdHash("id"), 3565u);
    EXPECT_EQ(ZelXsdHash("to"), 3939u);
    EXPECT_EQ(ZelXsdHash("close"), 121412150u);
    EXPECT_EQ(ZelXsdHash(""), 0u);
    EXPECT_EQ(ZelXmppFramingCloseElementParticle.element->hash, 121412150u);
    const ZelXsdAttributeSet *open = ZelXmppFramingOpenType.attributes->attributesCell->attributes;
    EXPECT_EQ(open->uses[1]->declaration->hash, 3565u);
    EXPECT_EQ(open->uses[2]->declaration->hash, 3939u);
}

TEST_F(XmppFamily, RecordsMatchTheSchemaTables)
{
    const zeltest::RecordCase cases[] = {
        {"framing close", &ZelXmppFramingCloseElementParticle,
         "element close h=121412150 q=1 1..1 ns=urn:ietf:params:xml:ns:xmpp-framing type=ZelXmppFramingClose\n"
         "  complex ZelXmppFramingClose ns=urn:ietf:params:xml:ns:xmpp-framing\n"
         "    attributes n=6 1..1 ns=-\n"
         "      use from h=3793492 simple ZelXsdSimpleType_ZelString optional default=''\n"
         "      use id h=3565 simple ZelXsdSimpleType_ZelString optional default=''\n"
         "      use see-other-uri h=341369929 simple ZelXsdSimpleType_ZelString optional default=''\n"
         "      use to h=3939 simple ZelXsdSimpleType_ZelString optional default=''\n"
         "      use version h=1866518246 simple ZelXsdSimpleType_ZelString optional default=''\n"
         "      use ref lang (xml:lang) optional default=''\n"},
        {"framing open", &ZelXmppFramingOpenElementParticle,
         "element open h=4114418 q=1 1..1 ns=urn:ietf:params:xml:ns:xmpp-framing type=ZelXmppFramingOpen\n"
         "  complex ZelXmppFramingOpen ns=urn:ietf:params:xml:ns:xmpp-framing\n"
         "    attributes n=5 1..1 ns=-\n"
         "      use from h=3793492 simple ZelXsdSimpleType_ZelString optional default=''\n"
         "      use id h=3565 simple ZelXsdSimpleType_ZelString optional default=''\n"
         "      use to h=3939 simple ZelXsdSimpleType_ZelString optional default=''\n"
         "      use version h=1866518246 simple ZelXsdSimpleType_ZelString optional default=''\n"
         "      use ref lang (xml:lang) optional default=''\n"},
        {"bind", &ZelXmppBindBindElementParticle,
         "element bind h=3639901 q=1 1..1 ns=urn:ietf:params:xml:ns:xmpp-bind type=ZelXmppBindMessage\n"
         "  complex ZelXmppBindMessage ns=urn:ietf:params:xml:ns:xmpp-bind\n"
         "    group choice n=2 0..1 ns=-\n"
         "      element resource h=2825305864 q=1 1..1 ns=urn:ietf:params:xml:ns:xmpp-bind type=simple ZelXsdSimpleType_ZelString\n"
         "      element jid h=118999 q=1 1..1 ns=urn:ietf:params:xml:ns:xmpp-bind type=simple ZelXsdSimpleType_ZelString\n"},
        {"invitation", &ZelXmppConferenceXElementParticle,
         "element x h=120 q=1 1..1 ns=jabber:x:conference type=ZelXmppConferenceElement\n"
         "  complex ZelXmppConferenceElement ns=jabber:x:conference\n"
         "    attributes n=5 1..1 ns=-\n"
         "      use continue h=3338383749 simple ZelXsdSimpleType_ZelBool optional default=''\n"
         "      use jid h=118999 simple ZelXsdSimpleType_ZelString required default=''\n"
         "      use password h=2621674035 simple ZelXsdSimpleType_ZelString optional default=''\n"
         "      use reason h=289860424 simple ZelXsdSimpleType_ZelString optional default=''\n"
         "      use thread h=372284184 simple ZelXsdSimpleType_ZelString optional default=''\n"},
        {"component handshake", &ZelXmppComponentHandshakeElementParticle,
         "element handshake h=3701817255 q=1 1..1 ns=jabber:component:accept type=simple ZelXsdSimpleType_ZelString\n"},
    };
    zeltest::ExpectRecordOutlines(cases);
    // The stanza roots: one global element each, of the stanza schema's types, in both
    // namespaces; the component unit reads the handshake as well.
    struct Root {
        const ZelXsdParticle *global;
        const char *name;
        const char *ns;
        const ZelXsdComplexType *type;
    };
    const Root roots[] = {
        {&ZelXmppClientIqElementParticle, "iq", "jabber:client", &ZelXmppIqType},
        {&ZelXmppClientMessageElementParticle, "message", "jabber:client", &ZelXmppMessageType},
        {&ZelXmppClientPresenceElementParticle, "presence", "jabber:client", &ZelXmppPresenceType},
        {&ZelXmppComponentIqElementParticle, "iq", "jabber:component:accept", &ZelXmppIqType},
        {&ZelXmppComponentMessageElementParticle, "message", "jabber:component:accept", &ZelXmppMessageType},
        {&ZelXmppComponentPresenceElementParticle, "presence", "jabber:component:accept", &ZelXmppPresenceType},
    };
    for (const Root &r : roots) {
        SCOPED_TRACE(std::string(r.ns) + " " + r.name);
        EXPECT_EQ(r.global->kind, (ZelUint32)ZEL_XSDPARTICLEKIND_Element);
        EXPECT_EQ(r.global->minOccurs, 1u);
        EXPECT_EQ(r.global->maxOccurs, 1u);
        EXPECT_STREQ(r.global->element->name, r.name);
        EXPECT_EQ(r.global->element->hash, ZelXsdHash(r.name));
        EXPECT_STREQ(r.global->element->ns, r.ns);
        EXPECT_EQ(r.global->element->nsCheck, ZEL_XSDELEMENT_NS_CHECK | ZEL_XSDELEMENT_OPEN_CONTENT); // stanzas take extensions
        EXPECT_EQ(r.global->element->type->complex, r.type);
    }
    EXPECT_EQ(ZelXmppClientSchema.elements[3], nullptr);
    EXPECT_EQ(ZelXmppComponentSchema.elements[1], &ZelXmppComponentHandshakeElementParticle);
    EXPECT_EQ(ZelXmppComponentSchema.elements[4], nullptr);
}

// The order of the callbacks in the bind example: every particle makes its value as its element
// is matched, before the element's type makes its own, and receives its child's value through
// its assign. The global element and the bind type; the choice particle and the choice; the
// resource particle, which the resource's text (a string of the runtime's own type) is assigned
// into; then the resource into the choice, the choice into its particle and the bind, and the
// bind into the global element. Each child is destroyed through its own callbacks once its
// parent has it.
TEST_F(XmppFamily, BindIsBuiltInTheCallbackOrder)
{
    CallbackTrace trace;
    {
        XsdDoc doc(&ZelXmppBindBindSchema, "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><resource>r</resource></bind>", ledger);
        ASSERT_NE(doc.root, nullptr);
    }
    const std::vector<std::string> expected = {
        "ZelXmppBindBindElementCreate_",
        "ZelXmppBindMessageTypeCreate_",
        "ZelXmppBindMessageC0ParticleCreate_",
        "ZelXmppBindMessageC0GroupCreate_",
        "ZelXmppBindMessageC0ResourceParticleCreate_",
        "ZelXmppBindMessageC0ResourceParticleAssign_",
        "ZelXmppBindMessageC0GroupSetChild_",
        "ZelXmppBindMessageC0ResourceParticleDestroy_",
        "ZelXmppBindMessageC0ParticleAssign_",
        "ZelXmppBindMessageC0GroupDestroy_",
        "ZelXmppBindMessageTypeSetChild_",
        "ZelXmppBindMessageC0ParticleDestroy_",
        "ZelXmppBindBindElementAssign_",
        "ZelXmppBindMessageTypeDestroy_",
        // The document's value, released by the test through the global element.
        "ZelXmppBindBindElementDestroy_",
    };
    EXPECT_EQ(trace.names, expected);
    // A choice that receives its second alternative after the first holds only the second.
    ZelXmppBindMessageC0 *c = static_cast<ZelXmppBindMessageC0 *>(ZelXmppBindMessageC0GroupCreate_(ledger));
    ASSERT_NE(c, nullptr);
    ZelString text;
    ZelStringConstructCStr(&text, "first", ledger);
    EXPECT_TRUE(ZelXmppBindMessageC0GroupSetChild_(c, &text, &ZelXmppBindMessageC0ResourceParticle));
    ZelStringAssignCStr(&text, "second");
    EXPECT_TRUE(ZelXmppBindMessageC0GroupSetChild_(c, &text, &ZelXmppBindMessageC0JidParticle));
    EXPECT_FALSE(ZelXmppBindMessageC0GroupSetChild_(c, &text, &ZelXmppBindBindElementParticle));
    EXPECT_EQ(ZelXmppBindMessageC0GetChoice(c), ZEL_XMPPBINDMESSAGEC0_Jid);
    EXPECT_STREQ(ZelStringCStr(&ZelXmppBindMessageC0GetImpl_(c)->value.jid), "second");
    ZelStringDestruct(&text);
    ZelXmppBindMessageC0GroupDestroy_(c, ledger);
}

// A sequence's member whose leading members are optional elements is pushed without the rules'
// walk: the parse calls the same callbacks as the rules, in the same order, and builds the same
// document. A form's field (its first member, a later one, one passed over, members after a
// reference, one out of its place or twice, one of another namespace, text that holds an
// element), a whole form with fields inside items, and the stanza examples above.
TEST_F(XmppFamily, SequenceMembersPassTheCallbacksAsTheRulesPassThem)
{
    struct Case {
        const ZelXsdSchema *schema;
        const char *text;
        ZelUint32 flags = 0;
    };
    const Case cases[] = {
        {&ZelXmppDataFieldSchema, "<field xmlns='jabber:x:data' var='v'><desc>d</desc><required/><value>1</value><value>2</value></field>"},
        {&ZelXmppDataFieldSchema, "<field xmlns='jabber:x:data'><required/><value>1</value></field>"},
        {&ZelXmppDataFieldSchema, "<field xmlns='jabber:x:data'><desc>d</desc><option label='o'><value>1</value></option></field>"},
        {&ZelXmppDataFieldSchema, "<field xmlns='jabber:x:data'><required/><desc>late</desc></field>"},
        {&ZelXmppDataFieldSchema, "<field xmlns='jabber:x:data'><desc>a</desc><desc>b</desc></field>"},
        {&ZelXmppDataFieldSchema, "<field xmlns='jabber:x:data'><desc xmlns='urn:other'>a</desc></field>"},
        {&ZelXmppDataFieldSchema, "<field xmlns='jabber:x:data'><desc>a<b/></desc></field>"},
        {&ZelXmppDataFieldSchema, "<field xmlns='jabber:x:data'/>"},
        {&ZelXmppDataXSchema, "<x xmlns='jabber:x:data' type='result'><title>t</title><reported><field var='a'><desc>d</desc></field>"
                              "</reported><item><field var='a'><desc>e</desc><required/><value>v</value></field></item></x>"},
        {&ZelXmppBindBindSchema, "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><resource>r</resource></bind>"},
        {&ZelXmppConferenceXSchema, "<x xmlns='jabber:x:conference' reason='r' jid='j'></x>"},
        // A repeated choice of element references: each form after the first is the choice's
        // next alternative.
        {&ZelXmppDiscoInfoQuerySchema, "<query xmlns='http://jabber.org/protocol/disco#info'><identity category='c' type='t'/>"
                                       "<feature var='a'/><x xmlns='jabber:x:data' type='result'><field var='FORM_TYPE'>"
                                       "<value>u</value></field></x><x xmlns='jabber:x:data' type='result'><field var='b'>"
                                       "<desc>d</desc></field></x><x xmlns='jabber:x:data' type='form'/></query>"},
        // A card's fields, a large choice (read through the rules). Read in any order, as a card
        // is, and in order.
        {&ZelXmppVCardVCardSchema, "<vCard xmlns='vcard-temp'><FN>a</FN><TEL><WORK/><NUMBER>1</NUMBER></TEL><FN>b</FN>"
                                   "<NICKNAME>n</NICKNAME><TEL><NUMBER>2</NUMBER></TEL></vCard>",
         ZEL_XSDPARSERFLAG_TreatSeqAsAll},
        {&ZelXmppVCardVCardSchema, "<vCard xmlns='vcard-temp'><FN>a</FN><TEL><WORK/><NUMBER>1</NUMBER></TEL><FN>b</FN>"
                                   "<TEL><NUMBER>2</NUMBER><HOME/></TEL><x:e xmlns:x='urn:x'/><FN>c</FN></vCard>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> traces[2];
        bool parsed[2] = {false, false};
        for (const bool direct : {false, true}) {
            zel::xsdparser::SetDirectMembers(direct);
            CallbackTrace trace;
            {
                XsdDoc doc(c.schema, c.text, ledger, true, c.flags);
                parsed[direct] = doc.root != nullptr;
            }
            traces[direct] = trace.names;
        }
        zel::xsdparser::SetDirectMembers(true);
        EXPECT_EQ(parsed[true], parsed[false]);
        EXPECT_EQ(traces[true], traces[false]);
        EXPECT_FALSE(traces[false].empty());
    }
}

// An invitation's attributes: the global element, the type and the attribute particle make
// their values, then the attribute group; each attribute, in the order of the document, is made
// by its use's create, takes its converted text through the use's assign, goes to the group and
// is destroyed through its use; the group is assigned into its particle, which goes to the type,
// and the type into the global element. The empty content keeps no text, so nothing converts it.
TEST_F(XmppFamily, InvitationIsBuiltInTheCallbackOrder)
{
    CallbackTrace trace;
    {
        XsdDoc doc(&ZelXmppConferenceXSchema, "<x xmlns='jabber:x:conference' reason='r' jid='j'></x>", ledger);
        ASSERT_NE(doc.root, nullptr);
    }
    const std::vector<std::string> expected = {
        "ZelXmppConferenceXElementCreate_",
        "ZelXmppConferenceElementTypeCreate_",
        "ZelXmppConferenceElementAttrsParticleCreate_",
        "ZelXmppConferenceElementAttrsGroupCreate_",
        "ZelXmppConferenceElementAttrsReasonParticleCreate_",
        "ZelXmppConferenceElementAttrsReasonParticleAssign_",
        "ZelXmppConferenceElementAttrsGroupSetChild_",
        "ZelXmppConferenceElementAttrsReasonParticleDestroy_",
        "ZelXmppConferenceElementAttrsJidParticleCreate_",
        "ZelXmppConferenceElementAttrsJidParticleAssign_",
        "ZelXmppConferenceElementAttrsGroupSetChild_",
        "ZelXmppConferenceElementAttrsJidParticleDestroy_",
        "ZelXmppConferenceElementAttrsParticleAssign_",
        "ZelXmppConferenceElementAttrsGroupDestroy_",
        "ZelXmppConferenceElementTypeSetChild_",
        "ZelXmppConferenceElementAttrsParticleDestroy_",
        "ZelXmppConferenceXElementAssign_",
        "ZelXmppConferenceElementTypeDestroy_",
        "ZelXmppConferenceXElementDestroy_",
    };
    EXPECT_EQ(trace.names, expected);
}

// A repeated particle's value gathers the occurrences while parsing, growing 2, 4, 8.
TEST_F(XmppFamily, RepeatedParticleGrowsByDoubling)
{
    const ZelXsdParticle &p = ZelXmppMessageS0S0C1Particle;
    auto *v = static_cast<ZelVector_ZelXmppMessageS0C1 *>(p.create(ledger));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->begin, nullptr);
    ZelXmppConferenceElement x;
    ASSERT_NE(ZelXmppConferenceElementConstructWithValues(&x, 0, "r@c", ledger), nullptr);
    ZelXmppMessageS0C1 item;
    ASSERT_NE(ZelXmppMessageS0C1ConstructConferenceElement(&item, &x, ledger), nullptr);
    const std::size_t capacities[] = {2, 2, 4, 4, 8, 8, 8, 8, 16};
    for (std::size_t n = 1; n <= 9; ++n) {
        ASSERT_TRUE(p.assign(v, &item));
        EXPECT_EQ(static_cast<std::size_t>(v->end - v->begin), n);
        EXPECT_EQ(static_cast<std::size_t>(v->capEnd - v->begin), capacities[n - 1]) << n;
    }
    EXPECT_EQ(UseCount(item.sp), 10);
    p.destroy(v, ledger);
    EXPECT_EQ(UseCount(item.sp), 1);
    ZelXmppMessageS0C1Destruct(&item);
    ZelXmppConferenceElementDestruct(&x);
}

// ---- Framing -------------------------------------------------------------------------------

TEST_F(XmppFamily, FramingIsWrittenByItsRootWriters)
{
    ZelXmppFramingOpen open;
    ASSERT_NE(ZelXmppFramingOpenConstructWithValues(&open, 0, ledger), nullptr);
    EXPECT_EQ(RootText(ZelXmppFramingOpenEncodeRoot, &open, ledger), "<open xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\"></open>");
    // Attributes in declared order, whatever order they were set in.
    ASSERT_NE(ZelXmppFramingOpenSetVersionCStr(&open, "1.0"), nullptr);
    ZelString to;
    ZelStringConstructCStr(&to, "localhost", ledger);
    ASSERT_NE(ZelXmppFramingOpenSetTo(&open, &to), nullptr);
    ASSERT_NE(ZelXmppFramingOpenSetIdCStr(&open, "s1"), nullptr);
    EXPECT_EQ(RootText(ZelXmppFramingOpenEncodeRoot, &open, ledger),
              "<open xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\" id=\"s1\" to=\"localhost\" version=\"1.0\"></open>");
    ZelStringAssignCStr(&to, "u@localhost\"&<>");
    ASSERT_NE(ZelXmppFramingOpenSetFrom(&open, &to), nullptr);
    ASSERT_NE(ZelXmppFramingOpenSetLangCStr(&open, "en"), nullptr);
    EXPECT_EQ(RootText(ZelXmppFramingOpenEncodeRoot, &open, ledger),
              "<open xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\" from=\"u@localhost&quot;&amp;&lt;>\" id=\"s1\" "
              "to=\"localhost\" version=\"1.0\" xml:lang=\"en\"></open>");
    ZelStringDestruct(&to);
    ZelXmppFramingOpenDestruct(&open);

    ZelXmppFramingClose close;
    ASSERT_NE(ZelXmppFramingCloseConstruct(&close, ledger), nullptr);
    EXPECT_EQ(RootText(ZelXmppFramingCloseEncodeRoot, &close, ledger), "<close xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\"></close>");
    // In scope of the framing namespace the element declares nothing.
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppFramingCloseEncode, &close, "close", "", kFramingNs), "<close></close>");
    ASSERT_NE(ZelXmppFramingCloseSetSeeOtherUriCStr(&close, "wss://other/"), nullptr);
    EXPECT_EQ(RootText(ZelXmppFramingCloseEncodeRoot, &close, ledger),
              "<close xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\" see-other-uri=\"wss://other/\"></close>");
    ZelXmppFramingCloseDestruct(&close);
}

TEST_F(XmppFamily, FramingIsReadBackToTheSameBytes)
{
    const std::string texts[] = {
        "<open xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\" from=\"localhost\" id=\"a&amp;b\" to=\"u@localhost\" "
        "version=\"1.0\" xml:lang=\"en\"></open>",
        "<close xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\" see-other-uri=\"wss://h/x\"></close>",
    };
    {
        XsdDoc doc(&ZelXmppFramingOpenSchema, texts[0], ledger);
        ASSERT_NE(doc.root, nullptr);
        const ZelXmppFramingOpenAttrsImpl *attrs = ZelXmppFramingOpenAttrsGetImpl_(&ZelXmppFramingOpenGetImpl_(doc.as<ZelXmppFramingOpen>())->attrs);
        EXPECT_STREQ(ZelStringCStr(&attrs->id), "a&b");
        EXPECT_EQ(attrs->presence[0], 0x1Fu);
        EXPECT_EQ(RootText(ZelXmppFramingOpenEncodeRoot, doc.as<ZelXmppFramingOpen>(), ledger), texts[0]);
    }
    {
        XsdDoc doc(&ZelXmppFramingCloseSchema, texts[1], ledger);
        ASSERT_NE(doc.root, nullptr);
        EXPECT_EQ(RootText(ZelXmppFramingCloseEncodeRoot, doc.as<ZelXmppFramingClose>(), ledger), texts[1]);
    }
    // Text inside a framing element is read and left; an element of the wrong namespace is refused.
    {
        XsdDoc doc(&ZelXmppFramingCloseSchema, "<close xmlns='urn:ietf:params:xml:ns:xmpp-framing'>x</close>", ledger);
        ASSERT_NE(doc.root, nullptr);
        EXPECT_EQ(RootText(ZelXmppFramingCloseEncodeRoot, doc.as<ZelXmppFramingClose>(), ledger),
                  "<close xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\"></close>");
    }
    XsdDoc wrong(&ZelXmppFramingCloseSchema, "<close xmlns='jabber:client'></close>", ledger);
    EXPECT_EQ(wrong.root, nullptr);
}

// ---- Binding -------------------------------------------------------------------------------

TEST_F(XmppFamily, BindIsWrittenAndReadAsItsAlternatives)
{
    ZelXmppBindMessage bind;
    ASSERT_NE(ZelXmppBindMessageConstructWithValues(&bind, ledger), nullptr);
    EXPECT_EQ(RootText(ZelXmppBindBindEncodeRoot, &bind, ledger), "<bind xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\"></bind>");
    ZelString resource;
    ZelStringConstructCStr(&resource, "desk<&\"1", ledger);
    ZelXmppBindMessageC0 choice;
    ASSERT_NE(ZelXmppBindMessageC0ConstructResource(&choice, &resource, ledger), nullptr);
    ASSERT_NE(ZelXmppBindMessageSetC0(&bind, &choice), nullptr);
    EXPECT_EQ(UseCount(choice.sp), 2);
    // Replacing the choice releases the old one.
    ZelXmppBindMessageC0 other;
    ASSERT_NE(ZelXmppBindMessageC0ConstructResourceCStr(&other, "b", ledger), nullptr);
    ASSERT_NE(ZelXmppBindMessageSetC0(&bind, &other), nullptr);
    EXPECT_EQ(UseCount(choice.sp), 1);
    ASSERT_NE(ZelXmppBindMessageSetC0(&bind, &choice), nullptr);
    ZelXmppBindMessageC0Destruct(&other);
    ZelXmppBindMessageC0Destruct(&choice);
    // A text is taken up to its first zero byte; a string without storage is the empty text.
    {
        ZelString withNul, none;
        ZelStringConstructCStrLen(&withNul, "ab\0cd", 5, ledger);
        ZelStringConstructDefault(&none, ledger);
        ZelXmppBindMessageC0 cut;
        ASSERT_NE(ZelXmppBindMessageC0ConstructResource(&cut, &withNul, ledger), nullptr);
        EXPECT_EQ(ZelXmppBindMessageC0GetImpl_(&cut)->value.resource.size, 2u);
        ASSERT_NE(ZelXmppBindMessageC0SetJid(&cut, &none), nullptr);
        EXPECT_EQ(ZelXmppBindMessageC0GetChoice(&cut), ZEL_XMPPBINDMESSAGEC0_Jid);
        EXPECT_EQ(ZelXmppBindMessageC0GetImpl_(&cut)->value.jid.size, 0u);
        ZelXmppFramingOpen open;
        ASSERT_NE(ZelXmppFramingOpenConstruct(&open, ledger), nullptr);
        ASSERT_NE(ZelXmppFramingOpenSetTo(&open, &withNul), nullptr);
        EXPECT_EQ(RootText(ZelXmppFramingOpenEncodeRoot, &open, ledger), "<open xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\" to=\"ab\"></open>");
        ZelXmppFramingOpenDestruct(&open);
        ZelXmppBindMessageC0Destruct(&cut);
        ZelStringDestruct(&none);
        ZelStringDestruct(&withNul);
    }
    EXPECT_EQ(RootText(ZelXmppBindBindEncodeRoot, &bind, ledger),
              "<bind xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\"><resource>desk&lt;&amp;&quot;1</resource></bind>");

    // As IQ content: the iq declares "jabber:client", the bind its own namespace, and the
    // resource inside the bind nothing.
    ZelXmppIq iq;
    ASSERT_NE(ZelXmppIqConstructWithValues(&iq, "bind1", ZEL_XMPPIQATTRSTYPE_Set, ledger), nullptr);
    ZelXmppIqContent content;
    ASSERT_NE(ZelXmppIqContentConstructBind(&content, &bind, ledger), nullptr);
    ASSERT_NE(ZelXmppIqSetContent(&iq, &content), nullptr);
    ZelXmppIqContentDestruct(&content);
    EXPECT_EQ(RootText(ZelXmppClientIqEncodeRoot, &iq, ledger),
              "<iq xmlns=\"jabber:client\" id=\"bind1\" type=\"set\"><bind xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\">"
              "<resource>desk&lt;&amp;&quot;1</resource></bind></iq>");
    ZelXmppIqDestruct(&iq);
    ZelXmppBindMessageDestruct(&bind);
    ZelStringDestruct(&resource);

    // The server's answer: the jid alternative, written back as a jid.
    const std::string answer = "<bind xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\"><jid>u@localhost/desk&lt;&amp;1</jid></bind>";
    XsdDoc doc(&ZelXmppBindBindSchema, answer, ledger);
    ASSERT_NE(doc.root, nullptr);
    const ZelXmppBindMessageImpl *impl = ZelXmppBindMessageGetImpl_(doc.as<ZelXmppBindMessage>());
    ASSERT_TRUE(ZelXmppBindMessageHasC0(doc.as<ZelXmppBindMessage>()));
    const ZelXmppBindMessageC0Impl *c0 = ZelXmppBindMessageC0GetImpl_(&impl->C0);
    EXPECT_EQ(c0->choice, ZEL_XMPPBINDMESSAGEC0_Jid);
    EXPECT_STREQ(ZelStringCStr(&c0->value.jid), "u@localhost/desk<&1");
    EXPECT_EQ(RootText(ZelXmppBindBindEncodeRoot, doc.as<ZelXmppBindMessage>(), ledger), answer);
    // The choice takes one child: a second one is skipped (content a peer should not send is
    // not a reason to drop the stanza).
    XsdDoc both(&ZelXmppBindBindSchema, "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><resource>r</resource><jid>j</jid></bind>",
                ledger);
    ASSERT_NE(both.root, nullptr);
    const ZelXmppBindMessageC0Impl *b = ZelXmppBindMessageC0GetImpl_(&ZelXmppBindMessageGetImpl_(both.as<ZelXmppBindMessage>())->C0);
    EXPECT_EQ(b->choice, ZEL_XMPPBINDMESSAGEC0_Resource);
    EXPECT_STREQ(ZelStringCStr(&b->value.resource), "r");
}

// ---- Invitations ---------------------------------------------------------------------------

TEST_F(XmppFamily, InvitationIsWrittenWithItsAttributesInOrder)
{
    ZelXmppConferenceElement x;
    ASSERT_NE(ZelXmppConferenceElementConstructWithValues(&x, 0, "room@conference.localhost", ledger), nullptr);
    // Inside a message the invitation declares its namespace.
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppConferenceElementEncode, &x, "x", kConferenceNs, "jabber:client"),
              "<x xmlns=\"jabber:x:conference\" jid=\"room@conference.localhost\"></x>");
    ZelXmppConferenceElement copy;
    ZelXmppConferenceElementConstructCopy(&copy, &x);
    EXPECT_EQ(UseCount(x.sp), 2);
    ASSERT_NE(ZelXmppConferenceElementSetReasonCStr(&copy, "join <us> & \"talk\""), nullptr);
    // The copy got its own value; the source kept its content and its count.
    EXPECT_EQ(UseCount(x.sp), 1);
    EXPECT_EQ(UseCount(copy.sp), 1);
    EXPECT_NE(copy.sp.ref, x.sp.ref);
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppConferenceElementEncode, &x, "x", kConferenceNs, "jabber:client"),
              "<x xmlns=\"jabber:x:conference\" jid=\"room@conference.localhost\"></x>");
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppConferenceElementEncode, &copy, "x", kConferenceNs, "jabber:client"),
              "<x xmlns=\"jabber:x:conference\" jid=\"room@conference.localhost\" reason=\"join &lt;us> &amp; &quot;talk&quot;\"></x>");
    // A setter on the only user changes the value in place.
    const void *impl = copy.sp.object;
    const std::size_t before = ledger.allocations();
    ASSERT_NE(ZelXmppConferenceElementSetReasonCStr(&copy, "r"), nullptr);
    EXPECT_EQ(copy.sp.object, impl);
    EXPECT_EQ(ledger.allocations(), before);
    // Assigning a value to itself, or a handle of the same value, changes no count.
    ZelXmppConferenceElementAssign(&copy, &copy);
    EXPECT_EQ(UseCount(copy.sp), 1);
    ZelXmppConferenceElement third;
    ZelXmppConferenceElementConstructCopy(&third, &copy);
    ZelXmppConferenceElementAssign(&third, &copy);
    EXPECT_EQ(UseCount(copy.sp), 2);
    ZelXmppConferenceElementDestruct(&third);
    ZelXmppConferenceElementDestruct(&copy);
    ZelXmppConferenceElementDestruct(&x);
    // An empty jid is an empty value; a handle that holds nothing releases nothing.
    ASSERT_NE(ZelXmppConferenceElementConstruct(&x, ledger), nullptr);
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppConferenceElementEncode, &x, "x", "", kConferenceNs), "<x jid=\"\"></x>");
    ZelXmppConferenceElementDestruct(&x);
    ZelXmppConferenceElement none = {};
    ZelXmppConferenceElementDestruct(&none);
    EXPECT_EQ(none.sp.ref, nullptr);
}

TEST_F(XmppFamily, ReceivedInvitationIsWrittenBackContinueFirst)
{
    struct Case {
        const char *in;
        const char *out;
    };
    const Case cases[] = {
        {"<x xmlns='jabber:x:conference' thread='t1' jid='r@c' continue='true'/>",
         "<x xmlns=\"jabber:x:conference\" continue=\"true\" jid=\"r@c\" thread=\"t1\"></x>"},
        {"<x xmlns='jabber:x:conference' continue='false' reason='go' password='pw' jid='r@c'></x>",
         "<x xmlns=\"jabber:x:conference\" continue=\"false\" jid=\"r@c\" password=\"pw\" reason=\"go\"></x>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        XsdDoc doc(&ZelXmppConferenceXSchema, c.in, ledger);
        ASSERT_NE(doc.root, nullptr);
        EXPECT_EQ(RootText(ZelXmppConferenceXEncodeRoot, doc.as<ZelXmppConferenceElement>(), ledger), c.out);
    }
    // The parser does not insist on the required jid: a missing one reads and writes as empty.
    XsdDoc missing(&ZelXmppConferenceXSchema, "<x xmlns='jabber:x:conference' reason='r'/>", ledger);
    ASSERT_NE(missing.root, nullptr);
    EXPECT_EQ(RootText(ZelXmppConferenceXEncodeRoot, missing.as<ZelXmppConferenceElement>(), ledger),
              "<x xmlns=\"jabber:x:conference\" jid=\"\" reason=\"r\"></x>");
}

// ---- Stanza roots --------------------------------------------------------------------------

TEST_F(XmppFamily, StanzaRootsDeclareTheirNamespace)
{
    // The handshake: SHA-1 of the stream id and the secret, 40 lower-case digits.
    const std::string id = "a1b2c3", secret = "component-secret";
    ZelSha1 sha;
    ZelSha1Construct(&sha);
    ZelSha1Update(&sha, id.data(), id.size());
    ZelSha1Update(&sha, secret.data(), secret.size());
    ZelUint8 digest[ZEL_SHA1_DIGEST_SIZE];
    ZelSha1Final(&sha, digest);
    ZelSha1Destruct(&sha);
    ZelString hex;
    ZelStringConstructDefault(&hex, ledger);
    for (ZelUint8 b : digest) ZelStringAppendFormatted(&hex, "%02x", b);
    EXPECT_EQ(RootText(ZelXmppComponentHandshakeEncodeRoot, &hex, ledger),
              "<handshake xmlns=\"jabber:component:accept\">" + std::string(ZelStringCStr(&hex)) + "</handshake>");
    ZelStringDestruct(&hex);

    // A message with an invitation, as a client and as a component writes it.
    ZelXmppMessage message;
    ASSERT_NE(ZelXmppMessageConstructWithValues(&message, ledger), nullptr);
    ASSERT_NE(ZelXmppMessageSetToCStr(&message, "invitee@localhost"), nullptr);
    ZelXmppConferenceElement x;
    ASSERT_NE(ZelXmppConferenceElementConstructWithValues(&x, 0, "room@conference.localhost", ledger), nullptr);
    ASSERT_NE(ZelXmppConferenceElementSetReasonCStr(&x, "talk"), nullptr);
    ZelXmppMessageS0C1 ext;
    ASSERT_NE(ZelXmppMessageS0C1ConstructConferenceElement(&ext, &x, ledger), nullptr);
    ZelVector_ZelXmppMessageS0C1 exts;
    ASSERT_NE(ZelVector_ZelXmppMessageS0C1ConstructN(&exts, 1, &ext, ledger), nullptr);
    ASSERT_NE(ZelXmppMessageSetS0C1(&message, &exts), nullptr);
    ZelVector_ZelXmppMessageS0C1Destruct(&exts);
    ZelXmppMessageS0C1Destruct(&ext);
    ZelXmppConferenceElementDestruct(&x);
    EXPECT_EQ(RootText(ZelXmppClientMessageEncodeRoot, &message, ledger),
              "<message xmlns=\"jabber:client\" to=\"invitee@localhost\"><x xmlns=\"jabber:x:conference\" "
              "jid=\"room@conference.localhost\" reason=\"talk\"></x></message>");
    EXPECT_EQ(RootText(ZelXmppComponentMessageEncodeRoot, &message, ledger),
              "<message xmlns=\"jabber:component:accept\" to=\"invitee@localhost\"><x xmlns=\"jabber:x:conference\" "
              "jid=\"room@conference.localhost\" reason=\"talk\"></x></message>");
    ZelXmppMessageDestruct(&message);

    ZelXmppPresence presence;
    ASSERT_NE(ZelXmppPresenceConstruct(&presence, ledger), nullptr);
    EXPECT_EQ(RootText(ZelXmppClientPresenceEncodeRoot, &presence, ledger), "<presence xmlns=\"jabber:client\"></presence>");
    EXPECT_EQ(RootText(ZelXmppComponentPresenceEncodeRoot, &presence, ledger),
              "<presence xmlns=\"jabber:component:accept\"></presence>");
    ZelXmppPresenceDestruct(&presence);
}

TEST_F(XmppFamily, StanzaRootsReadEveryStanzaOfTheirStream)
{
    // A component stream's children through the unit's schema: the handshake as text, the
    // stanzas as the stanza types.
    const ZelXsdParticle *const handshakeOnly[] = {&ZelXmppComponentHandshakeElementParticle, nullptr};
    const ZelXsdSchema handshake = {handshakeOnly};
    {
        XsdDoc doc(&handshake, "<handshake xmlns='jabber:component:accept'/>", ledger);
        ASSERT_NE(doc.root, nullptr);
        EXPECT_EQ(doc.as<ZelString>()->size, 0u);
    }
    {
        XsdDoc doc(&handshake, "<handshake xmlns='jabber:component:accept'>ab&amp;</handshake>", ledger);
        ASSERT_NE(doc.root, nullptr);
        EXPECT_STREQ(ZelStringCStr(doc.as<ZelString>()), "ab&");
    }
    // A client message carrying an invitation and, after it, other invitations: the first
    // reads as its alternative, every one is kept (the message keeps an exact-size copy).
    std::string text = "<message xmlns='jabber:client' from='inviter@localhost/r'>"
                       "<x xmlns='jabber:x:conference' jid='room@conference.localhost' reason='talk'/>";
    for (std::size_t n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        XsdDoc doc(&ZelXmppClientMessageSchema, text + "</message>", ledger, true, kFamilyParseFlags);
        ASSERT_NE(doc.root, nullptr);
        const ZelXmppMessageS0Impl *s0 = ZelXmppMessageS0GetImpl_(&ZelXmppMessageGetImpl_(doc.as<ZelXmppMessage>())->S0);
        const ZelVector_ZelXmppMessageS0C1 &v = s0->S0C1;
        ASSERT_EQ(static_cast<std::size_t>(v.end - v.begin), n);
        EXPECT_EQ(ZelXmppMessageS0C1GetChoice(&v.begin[0]), ZEL_XMPPMESSAGES0C1_ConferenceElement);
        const ZelXmppConferenceElementAttrsImpl *attrs = ZelXmppConferenceElementAttrsGetImpl_(
            &ZelXmppConferenceElementGetImpl_(&ZelXmppMessageS0C1GetImpl_(&v.begin[0])->value.conferenceElement)->attrs);
        EXPECT_STREQ(ZelStringCStr(&attrs->jid), "room@conference.localhost");
        text += "<x xmlns='jabber:x:conference' jid='r" + std::to_string(n) + "@c'/>";
    }
}

// ---- Refused allocations -------------------------------------------------------------------

TEST_F(XmppFamily, RefusedAllocationsLeaveNothingBehind)
{
    const std::string open = "<open xmlns='urn:ietf:params:xml:ns:xmpp-framing' id='i' to='t' from='f' version='1.0' xml:lang='en'/>";
    const std::string bind = "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>u@d/r</jid></bind>";
    const std::string x = "<x xmlns='jabber:x:conference' continue='true' jid='j' password='p' reason='r' thread='t'/>";
    const std::string message = "<message xmlns='jabber:client' to='a@b'>" + x + x + x + "</message>";
    ZelForEachRefusal([&](ZelLedgerAllocator &a) {
        {
            XsdDoc d(&ZelXmppFramingOpenSchema, open, a);
            ZelString out;
            ZelStringConstructDefault(&out, a);
            // A refused append fails the write; what was written is the string's to release.
            if (d.root != nullptr) (void)ZelXmppFramingOpenEncodeRoot(d.as<ZelXmppFramingOpen>(), 0, &out);
            ZelStringDestruct(&out);
        }
        XsdDoc b(&ZelXmppBindBindSchema, bind, a);
        XsdDoc c(&ZelXmppConferenceXSchema, x, a);
        XsdDoc m(&ZelXmppClientMessageSchema, message, a, true, kFamilyParseFlags);
    });
    ZelForEachRefusal([&](ZelLedgerAllocator &a) {
        ZelXmppFramingOpen o;
        if (ZelXmppFramingOpenConstructWithValues(&o, 0, a) == nullptr) return;
        ZelXmppFramingOpen shared;
        ZelXmppFramingOpenConstructCopy(&shared, &o);
        // A failed setter leaves the other user's value as it was and no half-set member.
        if (ZelXmppFramingOpenSetIdCStr(&shared, "id") == nullptr) {
            EXPECT_FALSE(ZelXmppFramingOpenAttrsHasId(&ZelXmppFramingOpenGetImpl_(&shared)->attrs));
        }
        EXPECT_FALSE(ZelXmppFramingOpenAttrsHasId(&ZelXmppFramingOpenGetImpl_(&o)->attrs));
        ZelXmppFramingOpenSetVersionCStr(&shared, "1.0");
        ZelXmppFramingOpenDestruct(&shared);
        ZelXmppFramingOpenDestruct(&o);

        ZelXmppConferenceElement inv;
        if (ZelXmppConferenceElementConstructWithValues(&inv, 0, "room@c", a) != nullptr) {
            ZelXmppConferenceElement copy;
            ZelXmppConferenceElementConstructCopy(&copy, &inv);
            if (ZelXmppConferenceElementSetReasonCStr(&copy, "why") == nullptr) {
                EXPECT_FALSE(ZelXmppConferenceElementAttrsHasReason(&ZelXmppConferenceElementGetImpl_(&copy)->attrs));
            }
            EXPECT_FALSE(ZelXmppConferenceElementAttrsHasReason(&ZelXmppConferenceElementGetImpl_(&inv)->attrs));
            ZelXmppConferenceElementDestruct(&copy);
            ZelXmppConferenceElementDestruct(&inv);
        }
        ZelXmppBindMessage bm;
        ZelXmppBindMessageC0 ch;
        if (ZelXmppBindMessageConstructWithValues(&bm, a) != nullptr) {
            if (ZelXmppBindMessageC0ConstructResourceCStr(&ch, "r", a) != nullptr) {
                ZelXmppBindMessageSetC0(&bm, &ch);
                ZelXmppBindMessageC0Destruct(&ch);
            }
            ZelXmppBindMessageDestruct(&bm);
        }
    });
}
