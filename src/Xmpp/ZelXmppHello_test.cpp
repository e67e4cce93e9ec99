// The hello exchange: identify as two tags, a hello for each of the five roles with the
// component properties in their own namespace, received hellos and identifies keeping the
// elements after props as raw text, a missing props or type read empty, and refused allocations
// leaving nothing behind.
#include <gtest/gtest.h>

#include <string>

#include "Xml/ZelXmlNamespace.h"
#include "Xsd/ZelPropsXsd.h"
#include "Xsd/ZelXmppHelloXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelXsdTestDoc.h"
#include "xmpp/ZelXmppSchemaTest.h"

namespace {

using zeltest::Str;
using zeltest::XsdDoc;
using zeltest::XsdWritten;

class XmppHello : public zeltest::XmppSchemaTest {};

#define HELLO_NS "http://tesmo.invalid/ns/ZelXmppHello.xsd"
#define PROPS_OPEN "<props xmlns=\"http://tesmo.invalid/ns/ZelProps.xsd\">"

// As the iq content writes them inside "jabber:client".
std::string HelloWritten(ZelAllocator *a, const ZelXmppHelloHello *h)
{
    return XsdWritten(a, ZelXmppHelloHelloEncode, h, "hello", ZELXMPPHELLO_NAMESPACE, "jabber:client");
}

// A hello for a role with properties named and pooled; null when an allocation fails.
ZelXmppHelloHello *MakeHello(ZelXmppHelloHello *h, ZelAllocator *a, const char *role)
{
    ZelComponentProperties props;
    if (ZelComponentPropertiesConstructDefault(&props, a) == nullptr) return nullptr;
    ZelXmppHelloHello *made = nullptr;
    if (ZelComponentPropertiesSetNameCStr(&props, "gw&1") != nullptr && ZelComponentPropertiesSetPoolCStr(&props, "pool-a") != nullptr)
        made = ZelXmppHelloHelloConstructWithValues(h, &props, role, a);
    ZelComponentPropertiesDestruct(&props);
    return made;
}

TEST_F(XmppHello, IdentifyIsTwoTags)
{
    ZelXmppHelloIdentify id;
    ASSERT_NE(ZelXmppHelloIdentifyConstructWithValues(&id, ledger), nullptr);
    EXPECT_EQ(XsdWritten(ledger, ZelXmppHelloIdentifyEncode, &id, "identify", ZELXMPPHELLO_NAMESPACE, "jabber:client"),
              "<identify xmlns=\"" HELLO_NS "\"></identify>");
    ZelXmppHelloIdentifyDestruct(&id);
}

TEST_F(XmppHello, HelloOfEachRoleCarriesItsProps)
{
    for (const char *role : {"client", "muc", "svcs", "admin", "other"}) {
        SCOPED_TRACE(role);
        ZelXmppHelloHello h;
        ASSERT_NE(MakeHello(&h, ledger, role), nullptr);
        EXPECT_EQ(HelloWritten(ledger, &h), std::string("<hello xmlns=\"" HELLO_NS "\" type=\"") + role +
                                                "\">" PROPS_OPEN "<name>gw&amp;1</name><pool>pool-a</pool></props></hello>");
        ZelXmppHelloHelloDestruct(&h);
    }
    ZelXmppHelloHello h;
    ASSERT_NE(MakeHello(&h, ledger, "a&b"), nullptr);
    EXPECT_EQ(HelloWritten(ledger, &h).find("type=\"a&amp;b\""), std::string("<hello xmlns=\"" HELLO_NS "\" ").size());
    ZelXmppHelloHelloDestruct(&h);

    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelXmppHelloHello x;
        if (MakeHello(&x, l, "client") == nullptr) return;
        ZelXmppHelloHelloDestruct(&x);
    });
}

// Received: elements after props and inside identify kept as raw text, in order; a hello
// without props or without type read with empty ones.
TEST_F(XmppHello, ReceivedHelloKeepsWhatFollowsProps)
{
    const std::string in = "<hello xmlns='" HELLO_NS "' type='svcs'><props xmlns='http://tesmo.invalid/ns/ZelProps.xsd'>"
                           "<name>n</name><instance>i</instance></props><a xmlns='urn:x'>1</a><b xmlns='urn:x'/></hello>";
    XsdDoc doc(&ZelXmppHelloHelloSchema, in, ledger);
    ASSERT_NE(doc.root, nullptr);
    const std::string out = HelloWritten(ledger, doc.as<ZelXmppHelloHello>());
    EXPECT_EQ(out.rfind("<hello xmlns=\"" HELLO_NS "\" type=\"svcs\">" PROPS_OPEN "<name>n</name><instance>i</instance></props>", 0), 0u)
        << out;
    const std::size_t a = out.find("<a xmlns"), b = out.find("<b xmlns");
    EXPECT_LT(out.find("</props>"), a) << out;
    EXPECT_LT(a, b) << out;
    XsdDoc again(&ZelXmppHelloHelloSchema, out, ledger);
    ASSERT_NE(again.root, nullptr);
    EXPECT_EQ(HelloWritten(ledger, again.as<ZelXmppHelloHello>()), out);

    XsdDoc id(&ZelXmppHelloIdentifySchema, "<identify xmlns='" HELLO_NS "'><q xmlns='urn:q'>x</q></identify>", ledger);
    ASSERT_NE(id.root, nullptr);
    const std::string idOut =
        XsdWritten(ledger, ZelXmppHelloIdentifyEncode, id.as<ZelXmppHelloIdentify>(), "identify", ZELXMPPHELLO_NAMESPACE, "jabber:client");
    EXPECT_NE(idOut.find("<q xmlns"), std::string::npos) << idOut;

    // A hello without its required props is refused; an attribute the peer left out reads empty
    // and is written so.
    XsdDoc bare(&ZelXmppHelloHelloSchema, "<hello xmlns='" HELLO_NS "' type='client'/>", ledger);
    EXPECT_EQ(bare.root, nullptr);
    const struct {
        const char *in;
        const char *out;
    } loose[] = {
        {"<hello xmlns='" HELLO_NS "'><props xmlns='http://tesmo.invalid/ns/ZelProps.xsd'/></hello>",
         "<hello xmlns=\"" HELLO_NS "\" type=\"\">" PROPS_OPEN "</props></hello>"},
    };
    for (const auto &c : loose) {
        SCOPED_TRACE(c.in);
        XsdDoc d(&ZelXmppHelloHelloSchema, c.in, ledger);
        ASSERT_NE(d.root, nullptr);
        EXPECT_EQ(HelloWritten(ledger, d.as<ZelXmppHelloHello>()), c.out);
    }

    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        XsdDoc d(&ZelXmppHelloHelloSchema, in, l);
        if (d.root == nullptr) return;
        ZelString s;
        ZelStringConstructDefault(&s, l);
        if (ZelXmppHelloHelloEncode(d.as<ZelXmppHelloHello>(), "hello", "", ZELXMPPHELLO_NAMESPACE, "jabber:client", 0, &s)) {
            EXPECT_EQ(Str(&s), out);
        }
        ZelStringDestruct(&s);
    });
}

} // namespace
