// Service discovery: the plug-in's disco#info answer byte for byte (its identity, then its
// features in order), received answers written back identities first and forms last, the
// attribute orders of identities and items, text inside them dropped, empty queries, extension
// forms and their namespaces, copy-on-write of an identity, and refused allocations leaving
// nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Xml/ZelXmlNamespace.h"
#include "Xsd/ZelXmppDataXsd.h"
#include "Xsd/ZelXmppDiscoInfoXsd.h"
#include "Xsd/ZelXmppDiscoItemsXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelXsdTestDoc.h"
#include "xmpp/ZelXmppSchemaTest.h"

namespace {

using zeltest::Str;
using zeltest::XsdDoc;
using zeltest::XsdWritten;

class XmppDisco : public zeltest::XmppSchemaTest {};

// As the iq content writes them inside "jabber:client".
std::string InfoWritten(ZelAllocator *a, const ZelXmppDiscoInfoQuery *q)
{
    return XsdWritten(a, ZelXmppDiscoInfoQueryEncode, q, "query", ZELXMPPDISCOINFO_NAMESPACE, "jabber:client");
}

std::string ItemsWritten(ZelAllocator *a, const ZelXmppDiscoItemsQuery *q)
{
    return XsdWritten(a, ZelXmppDiscoItemsQueryEncode, q, "query", ZELXMPPDISCOITEMS_NAMESPACE, "jabber:client");
}

// What the plug-in announces of itself, in the order it announces it.
const char *const kOwnFeatures[] = {
    "http://jabber.org/protocol/disco#info",
    "vcard-temp",
    "urn:xmpp:jingle:apps:rtp:audio",
    "urn:xmpp:jingle:apps:rtp:video",
    "http://jabber.org/protocol/muc",
    "urn:xmpp:ping",
    "http://tesmo.invalid/ns/ZelCncp.xsd",
    "urn:xmpp:receipts",
    "http://jabber.org/protocol/chatstates",
    "http://tesmo.invalid/ns/ZelXmppMessageCursor.xsd",
    "http://tesmo.invalid/ns/ZelXmppHello.xsd",
};

// The plug-in's answer to a disco#info request; null when an allocation fails, nothing left.
ZelXmppDiscoInfoQuery *MakeOwnInfo(ZelXmppDiscoInfoQuery *q, ZelAllocator *a)
{
    if (ZelXmppDiscoInfoQueryConstructWithValues(q, a) == nullptr) return nullptr;
    ZelVector_ZelXmppDiscoInfoIdentity ids;
    ZelVector_ZelXmppDiscoInfoFeature features;
    ZelVector_ZelXmppDiscoInfoIdentityConstruct(&ids, a);
    ZelVector_ZelXmppDiscoInfoFeatureConstruct(&features, a);
    bool ok = false;
    ZelXmppDiscoInfoIdentity id;
    if (ZelXmppDiscoInfoIdentityConstructWithValues(&id, 0, "client", "pc", a) != nullptr) {
        ok = ZelXmppDiscoInfoIdentitySetNameCStr(&id, "TesmoUser") != nullptr && ZelVector_ZelXmppDiscoInfoIdentityPushBack(&ids, &id);
        ZelXmppDiscoInfoIdentityDestruct(&id);
    }
    for (const char *var : kOwnFeatures) {
        if (!ok) break;
        ZelXmppDiscoInfoFeature f;
        if (ZelXmppDiscoInfoFeatureConstructWithValues(&f, 0, var, a) == nullptr) {
            ok = false;
            break;
        }
        ok = ZelVector_ZelXmppDiscoInfoFeaturePushBack(&features, &f);
        ZelXmppDiscoInfoFeatureDestruct(&f);
    }
    if (ok) {
        ZelXmppDiscoInfoQueryS0 group;
        ok = ZelXmppDiscoInfoQueryS0Construct(&group, &ids, &features, a) != nullptr;
        if (ok) {
            ok = ZelXmppDiscoInfoQuerySetS0(q, &group) != nullptr;
            ZelXmppDiscoInfoQueryS0Destruct(&group);
        }
    }
    ZelVector_ZelXmppDiscoInfoFeatureDestruct(&features);
    ZelVector_ZelXmppDiscoInfoIdentityDestruct(&ids);
    if (!ok) {
        ZelXmppDiscoInfoQueryDestruct(q);
        return nullptr;
    }
    return q;
}

std::string OwnInfoText()
{
    std::string s = "<query xmlns=\"http://jabber.org/protocol/disco#info\"><identity category=\"client\" name=\"TesmoUser\" "
                    "type=\"pc\"></identity>";
    for (const char *var : kOwnFeatures)
        s += std::string("<feature var=\"") + var + "\"></feature>";
    return s + "</query>";
}

TEST_F(XmppDisco, OwnInfoAnswerIsIdentityThenFeaturesInOrder)
{
    ZelXmppDiscoInfoQuery q;
    ASSERT_NE(MakeOwnInfo(&q, ledger), nullptr);
    EXPECT_EQ(InfoWritten(ledger, &q), OwnInfoText());
    ZelXmppDiscoInfoQueryDestruct(&q);

    const std::string expected = OwnInfoText();
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelXmppDiscoInfoQuery x;
        if (MakeOwnInfo(&x, l) == nullptr) return;
        ZelString out;
        ZelStringConstructDefault(&out, l);
        if (ZelXmppDiscoInfoQueryEncode(&x, "query", "", ZELXMPPDISCOINFO_NAMESPACE, "jabber:client", 0, &out)) {
            // The query writer does not report its own appends; only a whole text is compared.
            if (Str(&out).size() == expected.size()) {
                EXPECT_EQ(Str(&out), expected);
            }
        }
        ZelStringDestruct(&out);
        ZelXmppDiscoInfoQueryDestruct(&x);
    });
}

ZelInt32 DiscoUseCount(const ZelSharedPtr &sp) { return sp.ref != nullptr ? sp.ref->useCount : -1; }

// The answer's content from its identities and features: new references to each element (the
// caller's vectors stay its own), no extension forms; the empty content is ConstructDefault.
TEST_F(XmppDisco, ContentFromIdentitiesAndFeaturesHoldsNewReferences)
{
    ZelXmppDiscoInfoIdentity id;
    ASSERT_NE(ZelXmppDiscoInfoIdentityConstructWithValues(&id, 0, "client", "pc", ledger), nullptr);
    ZelVector_ZelXmppDiscoInfoIdentity ids;
    ASSERT_NE(ZelVector_ZelXmppDiscoInfoIdentityConstructN(&ids, 1, &id, ledger), nullptr);
    ZelXmppDiscoInfoFeature f;
    ASSERT_NE(ZelXmppDiscoInfoFeatureConstructWithValues(&f, 0, "urn:xmpp:ping", ledger), nullptr);
    ZelVector_ZelXmppDiscoInfoFeature features;
    ASSERT_NE(ZelVector_ZelXmppDiscoInfoFeatureConstructN(&features, 2, &f, ledger), nullptr);
    EXPECT_EQ(DiscoUseCount(id.sp), 2);
    EXPECT_EQ(DiscoUseCount(f.sp), 3);

    ZelXmppDiscoInfoQueryS0 group;
    ASSERT_NE(ZelXmppDiscoInfoQueryS0Construct(&group, &ids, &features, ledger), nullptr);
    EXPECT_EQ(DiscoUseCount(id.sp), 3);
    EXPECT_EQ(DiscoUseCount(f.sp), 5);
    EXPECT_FALSE(ZelXmppDiscoInfoQueryS0HasC0(&group));
    ZelVector_ZelXmppDiscoInfoFeatureDestruct(&features);
    ZelVector_ZelXmppDiscoInfoIdentityDestruct(&ids);
    EXPECT_EQ(DiscoUseCount(id.sp), 2);
    EXPECT_EQ(DiscoUseCount(f.sp), 3);
    EXPECT_EQ(XsdWritten(ledger, ZelXmppDiscoInfoQueryS0Encode, &group, nullptr, "", ZELXMPPDISCOINFO_NAMESPACE),
              "<identity category=\"client\" type=\"pc\"></identity><feature var=\"urn:xmpp:ping\"></feature>"
              "<feature var=\"urn:xmpp:ping\"></feature>");
    ZelXmppDiscoInfoQueryS0Destruct(&group);
    EXPECT_EQ(DiscoUseCount(id.sp), 1);
    EXPECT_EQ(DiscoUseCount(f.sp), 1);
    ZelXmppDiscoInfoFeatureDestruct(&f);
    ZelXmppDiscoInfoIdentityDestruct(&id);

    ZelXmppDiscoInfoQueryS0 empty;
    ASSERT_NE(ZelXmppDiscoInfoQueryS0ConstructDefault(&empty, ledger), nullptr);
    EXPECT_EQ(XsdWritten(ledger, ZelXmppDiscoInfoQueryS0Encode, &empty, nullptr, "", ZELXMPPDISCOINFO_NAMESPACE), "");
    ZelXmppDiscoInfoQueryS0Destruct(&empty);
}

// Queries that ask: no content group, the start tag directly followed by the end tag, with the
// node when present (also empty).
TEST_F(XmppDisco, EmptyQueriesAreTwoTags)
{
    ZelXmppDiscoInfoQuery info;
    ASSERT_NE(ZelXmppDiscoInfoQueryConstructWithValues(&info, ledger), nullptr);
    EXPECT_EQ(InfoWritten(ledger, &info), "<query xmlns=\"http://jabber.org/protocol/disco#info\"></query>");
    EXPECT_EQ(XsdWritten(ledger, ZelXmppDiscoInfoQueryEncode, &info, "query", "", ZELXMPPDISCOINFO_NAMESPACE), "<query></query>");
    ZelXmppDiscoInfoQueryDestruct(&info);
    ZelXmppDiscoItemsQuery items;
    ASSERT_NE(ZelXmppDiscoItemsQueryConstructWithValues(&items, ledger), nullptr);
    EXPECT_EQ(ItemsWritten(ledger, &items), "<query xmlns=\"http://jabber.org/protocol/disco#items\"></query>");
    ZelXmppDiscoItemsQueryDestruct(&items);

    XsdDoc node(&ZelXmppDiscoInfoQuerySchema, "<query xmlns='http://jabber.org/protocol/disco#info' node=''/>", ledger);
    ASSERT_NE(node.root, nullptr);
    EXPECT_EQ(InfoWritten(ledger, node.as<ZelXmppDiscoInfoQuery>()), "<query xmlns=\"http://jabber.org/protocol/disco#info\" node=\"\"></query>");
    EXPECT_EQ(ZelXmppDiscoInfoQueryGetImpl_(node.as<ZelXmppDiscoInfoQuery>())->presence[0], 0u); // no content group
}

// Received answers: identities after features, forms between them, text inside an identity or
// feature; written back identities first, then features, forms last, every attribute in its
// order (an empty name kept), the forms declaring their namespace.
TEST_F(XmppDisco, ReceivedInfoIsWrittenIdentitiesFirstAndFormsLast)
{
    const std::string in = "<query xmlns='http://jabber.org/protocol/disco#info' node='n&amp;1'>"
                           "<feature var='http://jabber.org/protocol/muc'>text</feature>"
                           "<x xmlns='jabber:x:data' type='result'><field var='FORM_TYPE' type='hidden'><value>"
                           "http://jabber.org/protocol/muc#roominfo</value></field></x>"
                           "<identity type='text' category='conference' name='Room &lt;1&gt;'>dropped</identity>"
                           "<feature var='muc_open'/><identity type='pc' category='client' name=''/>"
                           "<x xmlns='jabber:x:data' type='result'><field var='FORM_TYPE' type='hidden'><value>urn:x</value></field></x>"
                           "</query>";
    const std::string out =
        "<query xmlns=\"http://jabber.org/protocol/disco#info\" node=\"n&amp;1\"><identity category=\"conference\" name=\"Room &lt;1>\" "
        "type=\"text\"></identity><identity category=\"client\" name=\"\" type=\"pc\"></identity><feature "
        "var=\"http://jabber.org/protocol/muc\"></feature><feature var=\"muc_open\"></feature><x xmlns=\"jabber:x:data\" "
        "type=\"result\"><field type=\"hidden\" var=\"FORM_TYPE\"><value>http://jabber.org/protocol/muc#roominfo</value></field></x>"
        "<x xmlns=\"jabber:x:data\" type=\"result\"><field type=\"hidden\" var=\"FORM_TYPE\"><value>urn:x</value></field></x></query>";
    XsdDoc doc(&ZelXmppDiscoInfoQuerySchema, in, ledger);
    ASSERT_NE(doc.root, nullptr);
    EXPECT_EQ(InfoWritten(ledger, doc.as<ZelXmppDiscoInfoQuery>()), out);
    const ZelXmppDiscoInfoQueryS0Impl *g = ZelXmppDiscoInfoQueryS0GetImpl_(&ZelXmppDiscoInfoQueryGetImpl_(doc.as<ZelXmppDiscoInfoQuery>())->S0);
    ASSERT_EQ(ZelVector_ZelXmppDiscoInfoQueryS0C0Size(&g->C0), 2u);
    EXPECT_EQ(ZelXmppDiscoInfoQueryS0C0GetChoice(ZelVector_ZelXmppDiscoInfoQueryS0C0At(&g->C0, 0)), ZEL_XMPPDISCOINFOQUERYS0C0_X);
    XsdDoc again(&ZelXmppDiscoInfoQuerySchema, out, ledger);
    ASSERT_NE(again.root, nullptr);
    EXPECT_EQ(InfoWritten(ledger, again.as<ZelXmppDiscoInfoQuery>()), out);

    // Inside a form's own namespace the forms declare nothing, identities and features do.
    const std::string scoped = XsdWritten(ledger, ZelXmppDiscoInfoQueryEncode, doc.as<ZelXmppDiscoInfoQuery>(), "", "", "jabber:x:data");
    EXPECT_EQ(scoped.find("<x xmlns"), std::string::npos) << scoped;
    EXPECT_EQ(scoped.rfind("<identity xmlns=\"http://jabber.org/protocol/disco#info\" category=\"conference\"", 0), 0u) << scoped;

    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        XsdDoc d(&ZelXmppDiscoInfoQuerySchema, in, l);
        if (d.root == nullptr) return;
        ZelString s;
        ZelStringConstructDefault(&s, l);
        ZelXmppDiscoInfoQueryEncode(d.as<ZelXmppDiscoInfoQuery>(), "query", "", ZELXMPPDISCOINFO_NAMESPACE, "jabber:client", 0, &s);
        if (Str(&s).size() == out.size()) {
            EXPECT_EQ(Str(&s), out);
        }
        ZelStringDestruct(&s);
    });
}

// A choice without a form writes nothing; the forms of the others in vector order.
TEST_F(XmppDisco, OnlyChoicesHoldingAFormAreWritten)
{
    XsdDoc doc(&ZelXmppDiscoInfoQuerySchema,
               "<query xmlns='http://jabber.org/protocol/disco#info'><identity category='c' type='t'/><feature var='f'/></query>", ledger);
    ASSERT_NE(doc.root, nullptr);
    ZelXmppDiscoInfoQuery q;
    ZelXmppDiscoInfoQueryConstructCopy(&q, doc.as<ZelXmppDiscoInfoQuery>());
    ZelVector_ZelXmppDiscoInfoQueryS0C0 choices;
    ZelVector_ZelXmppDiscoInfoQueryS0C0Construct(&choices, ledger);
    for (auto type : {ZEL_XMPPDATAELEMENTATTRSTYPE_Result, ZEL_XMPPDATAELEMENTATTRSTYPE_Form}) {
        ZelXmppDiscoInfoQueryS0C0 none, form;
        ASSERT_NE(ZelXmppDiscoInfoQueryS0C0Construct(&none, ledger), nullptr);
        ZelXmppDataElement x;
        ASSERT_NE(ZelXmppDataElementConstructWithValues(&x, type, ledger), nullptr);
        ASSERT_NE(ZelXmppDiscoInfoQueryS0C0ConstructX(&form, &x, ledger), nullptr);
        ZelXmppDataElementDestruct(&x);
        ASSERT_TRUE(ZelVector_ZelXmppDiscoInfoQueryS0C0PushBack(&choices, &none));
        ASSERT_TRUE(ZelVector_ZelXmppDiscoInfoQueryS0C0PushBack(&choices, &form));
        ZelXmppDiscoInfoQueryS0C0Destruct(&form);
        ZelXmppDiscoInfoQueryS0C0Destruct(&none);
    }
    ASSERT_NE(ZelXmppDiscoInfoQuerySetC0(&q, &choices), nullptr);
    ZelVector_ZelXmppDiscoInfoQueryS0C0Destruct(&choices);
    EXPECT_EQ(InfoWritten(ledger, &q),
              "<query xmlns=\"http://jabber.org/protocol/disco#info\"><identity category=\"c\" type=\"t\"></identity><feature var=\"f\">"
              "</feature><x xmlns=\"jabber:x:data\" type=\"result\"></x><x xmlns=\"jabber:x:data\" type=\"form\"></x></query>");
    // The parsed query that shared its body keeps no forms.
    EXPECT_EQ(InfoWritten(ledger, doc.as<ZelXmppDiscoInfoQuery>()),
              "<query xmlns=\"http://jabber.org/protocol/disco#info\"><identity category=\"c\" type=\"t\"></identity><feature var=\"f\">"
              "</feature></query>");
    ZelXmppDiscoInfoQueryDestruct(&q);
}

// A name set on an identity whose body is shared gives it its own; the other keeps none.
TEST_F(XmppDisco, IdentityNameOnASharedBody)
{
    ZelXmppDiscoInfoIdentity a, b;
    ASSERT_NE(ZelXmppDiscoInfoIdentityConstructWithValues(&a, 0, "", "", ledger), nullptr);
    ZelXmppDiscoInfoIdentityConstructCopy(&b, &a);
    ZelString name;
    ASSERT_NE(ZelStringConstructCStr(&name, "a\"b&c<d>e'f", ledger), nullptr);
    ASSERT_NE(ZelXmppDiscoInfoIdentitySetName(&b, &name), nullptr);
    ZelStringDestruct(&name);
    EXPECT_EQ(XsdWritten(ledger, ZelXmppDiscoInfoIdentityEncode, &a, "identity", "", ZELXMPPDISCOINFO_NAMESPACE),
              "<identity category=\"\" type=\"\"></identity>");
    EXPECT_EQ(XsdWritten(ledger, ZelXmppDiscoInfoIdentityEncode, &b, "identity", "", ZELXMPPDISCOINFO_NAMESPACE),
              "<identity category=\"\" name=\"a&quot;b&amp;c&lt;d>e'f\" type=\"\"></identity>");
    ZelXmppDiscoInfoIdentityDestruct(&b);
    ZelXmppDiscoInfoIdentityDestruct(&a);
}

// An identity's attribute group built from its two required values has no name; set as an
// identity's attributes it writes as the identity built from the same values.
TEST_F(XmppDisco, IdentityAttributesAreBuiltFromCategoryAndType)
{
    ZelXmppDiscoInfoIdentityAttrs attrs;
    ASSERT_NE(ZelXmppDiscoInfoIdentityAttrsConstructWithValues(&attrs, "client", "p&c", ledger), nullptr);
    EXPECT_FALSE(ZelXmppDiscoInfoIdentityAttrsHasName(&attrs));
    EXPECT_EQ(XsdWritten(ledger, ZelXmppDiscoInfoIdentityAttrsEncode, &attrs, "", "", ZELXMPPDISCOINFO_NAMESPACE),
              " category=\"client\" type=\"p&amp;c\"");
    ZelXmppDiscoInfoIdentity set, built;
    ASSERT_NE(ZelXmppDiscoInfoIdentityConstruct(&set, ledger), nullptr);
    ASSERT_NE(ZelXmppDiscoInfoIdentitySetAttrs(&set, &attrs), nullptr);
    ASSERT_NE(ZelXmppDiscoInfoIdentityConstructWithValues(&built, 0, "client", "p&c", ledger), nullptr);
    EXPECT_EQ(XsdWritten(ledger, ZelXmppDiscoInfoIdentityEncode, &set, "identity", "", ZELXMPPDISCOINFO_NAMESPACE),
              XsdWritten(ledger, ZelXmppDiscoInfoIdentityEncode, &built, "identity", "", ZELXMPPDISCOINFO_NAMESPACE));
    ZelXmppDiscoInfoIdentityDestruct(&built);
    ZelXmppDiscoInfoIdentityDestruct(&set);
    ZelXmppDiscoInfoIdentityAttrsDestruct(&attrs);
    ZelForEachRefusal([](ZelLedgerAllocator &a) {
        ZelXmppDiscoInfoIdentityAttrs x;
        if (ZelXmppDiscoInfoIdentityAttrsConstructWithValues(&x, "c", "t", a) != nullptr) ZelXmppDiscoInfoIdentityAttrsDestruct(&x);
    });
}

// The query's setters of its content's members make the content when the query has none: the
// feature arrives in the query (where it was lost before), on a shared query only in the one
// set. With allocations refused in turn, a refused setter leaves the query without content, as
// it was, and keeps nothing.
TEST_F(XmppDisco, SettingAMemberOfAnAbsentContentMakesTheContent)
{
    const std::string feature = "<feature var=\"urn:xmpp:ping\"></feature>";
    ZelForEachRefusal([&](ZelLedgerAllocator &a) {
        ZelXmppDiscoInfoQuery q;
        if (ZelXmppDiscoInfoQueryConstruct(&q, a) == nullptr) return;
        ZelXmppDiscoInfoQuery shared;
        ZelXmppDiscoInfoQueryConstructCopy(&shared, &q);
        ZelVector_ZelXmppDiscoInfoFeature features;
        ZelVector_ZelXmppDiscoInfoFeatureConstruct(&features, a);
        ZelXmppDiscoInfoFeature f;
        bool built = ZelXmppDiscoInfoFeatureConstructWithValues(&f, 0, "urn:xmpp:ping", a) != nullptr;
        if (built) {
            built = ZelVector_ZelXmppDiscoInfoFeaturePushBack(&features, &f);
            ZelXmppDiscoInfoFeatureDestruct(&f);
        }
        if (built) {
            const bool set = ZelXmppDiscoInfoQuerySetFeature(&q, &features) != nullptr;
            a.refuseNone();
            EXPECT_EQ(ZelXmppDiscoInfoQueryHasS0(&q), set);
            EXPECT_EQ(InfoWritten(a, &q), std::string(set ? "<query xmlns=\"http://jabber.org/protocol/disco#info\">" + feature
                                                          : "<query xmlns=\"http://jabber.org/protocol/disco#info\">") +
                                              "</query>");
            EXPECT_FALSE(ZelXmppDiscoInfoQueryHasS0(&shared));
        }
        ZelVector_ZelXmppDiscoInfoFeatureDestruct(&features);
        ZelXmppDiscoInfoQueryDestruct(&shared);
        ZelXmppDiscoInfoQueryDestruct(&q);
    });
    // Without refusals the setter stores.
    ZelXmppDiscoInfoQuery q;
    ASSERT_NE(ZelXmppDiscoInfoQueryConstruct(&q, ledger), nullptr);
    ZelVector_ZelXmppDiscoInfoFeature none;
    ZelVector_ZelXmppDiscoInfoFeatureConstruct(&none, ledger);
    EXPECT_NE(ZelXmppDiscoInfoQuerySetFeature(&q, &none), nullptr);
    EXPECT_TRUE(ZelXmppDiscoInfoQueryHasS0(&q));
    ZelVector_ZelXmppDiscoInfoFeatureDestruct(&none);
    ZelXmppDiscoInfoQueryDestruct(&q);
}

// Items: attributes jid, name, node whatever order they came in, text inside dropped, in
// document order; an item without jid reads an empty one.
TEST_F(XmppDisco, ItemsAreWrittenJidNameNode)
{
    const std::string in = "<query xmlns='http://jabber.org/protocol/disco#items' node='a\"b'><item node='n' name='Chat &amp; more' "
                           "jid='conference.localhost'>text</item><item jid='upload.localhost'/><item name='' jid=''/></query>";
    const std::string out = "<query xmlns=\"http://jabber.org/protocol/disco#items\" node=\"a&quot;b\"><item jid=\"conference.localhost\" "
                            "name=\"Chat &amp; more\" node=\"n\"></item><item jid=\"upload.localhost\"></item><item jid=\"\" name=\"\">"
                            "</item></query>";
    XsdDoc doc(&ZelXmppDiscoItemsQuerySchema, in, ledger);
    ASSERT_NE(doc.root, nullptr);
    EXPECT_EQ(ItemsWritten(ledger, doc.as<ZelXmppDiscoItemsQuery>()), out);
    const ZelXmppDiscoItemsQueryS0Impl *g = ZelXmppDiscoItemsQueryS0GetImpl_(&ZelXmppDiscoItemsQueryGetImpl_(doc.as<ZelXmppDiscoItemsQuery>())->S0);
    ASSERT_EQ(ZelVector_ZelXmppDiscoItemsItemSize(&g->item), 3u);
    const ZelXmppDiscoItemsItemAttrsImpl *second =
        ZelXmppDiscoItemsItemAttrsGetImpl_(&ZelXmppDiscoItemsItemGetImpl_(ZelVector_ZelXmppDiscoItemsItemAt(&g->item, 1))->attrs);
    EXPECT_EQ(Str(&second->jid), "upload.localhost");
    EXPECT_EQ(second->presence[0], 0u);
    EXPECT_EQ(XsdWritten(ledger, ZelXmppDiscoItemsQueryEncode, doc.as<ZelXmppDiscoItemsQuery>(), "", "", "jabber:client"),
              "<item xmlns=\"http://jabber.org/protocol/disco#items\" jid=\"conference.localhost\" name=\"Chat &amp; more\" node=\"n\"></item>"
              "<item xmlns=\"http://jabber.org/protocol/disco#items\" jid=\"upload.localhost\"></item><item "
              "xmlns=\"http://jabber.org/protocol/disco#items\" jid=\"\" name=\"\"></item>");

    // An item whose jid the peer left out reads an empty one, always written.
    XsdDoc nojid(&ZelXmppDiscoItemsQuerySchema, "<query xmlns='http://jabber.org/protocol/disco#items'><item name='x'/></query>", ledger);
    ASSERT_NE(nojid.root, nullptr);
    EXPECT_EQ(ItemsWritten(ledger, nojid.as<ZelXmppDiscoItemsQuery>()),
              "<query xmlns=\"http://jabber.org/protocol/disco#items\"><item jid=\"\" name=\"x\"></item></query>");

    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        XsdDoc d(&ZelXmppDiscoItemsQuerySchema, in, l);
        if (d.root == nullptr) return;
        ZelString s;
        ZelStringConstructDefault(&s, l);
        ZelXmppDiscoItemsQueryEncode(d.as<ZelXmppDiscoItemsQuery>(), "query", "", ZELXMPPDISCOITEMS_NAMESPACE, "jabber:client", 0, &s);
        if (Str(&s).size() == out.size()) {
            EXPECT_EQ(Str(&s), out);
        }
        ZelStringDestruct(&s);
    });
}

} // namespace
