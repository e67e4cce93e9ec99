// The small message extensions: delayed delivery (stamp kept as text, from before stamp, the
// reason as text), extended addresses (attribute order, the "delivered" that a received address
// reads without sending it, the sender address of a room message) and chat states; each built
// and written byte for byte, read back, and built or read under refused allocations.
#include <gtest/gtest.h>

#include <string>

#include "Xml/ZelXmlNamespace.h"
#include "Xsd/ZelXmppChatStateXsd.h"
#include "Xsd/ZelXmppDelayXsd.h"
#include "Xsd/ZelXmppAddressXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelXsdTestDoc.h"
#include "xmpp/ZelXmppSchemaTest.h"

namespace {

using zeltest::Str;
using zeltest::XsdDoc;
using zeltest::XsdWritten;

class XmppMessageExtensions : public zeltest::XmppSchemaTest {};

// As a message in "jabber:client" writes them: declaring their own namespace.
std::string DelayWritten(ZelAllocator *a, const ZelXmppDelayElement *d)
{
    return XsdWritten(a, ZelXmppDelayElementEncode, d, "delay", ZELXMPPDELAY_NAMESPACE, "jabber:client");
}

std::string AddressesWritten(ZelAllocator *a, const ZelXmppAddresses *x)
{
    return XsdWritten(a, ZelXmppAddressesEncode, x, "addresses", ZELXMPPADDRESS_NAMESPACE, "jabber:client");
}

const ZelXmppAddressAttrsImpl *AddressAttrs(const ZelXmppAddress *x)
{
    return ZelXmppAddressAttrsGetImpl_(&ZelXmppAddressGetImpl_(x)->attrs);
}

#define DELAY_OPEN "<delay xmlns=\"urn:xmpp:delay\""
#define ADDRS_OPEN "<addresses xmlns=\"http://jabber.org/protocol/address\">"

// A room message's delay: from before stamp, no text; without from, stamp alone even when
// empty; quotes and ampersands escaped; a from set on a copy leaves the first without one.
TEST_F(XmppMessageExtensions, DelayIsWrittenFromThenStamp)
{
    ZelXmppDelayElement d, copy, empty;
    ASSERT_NE(ZelXmppDelayElementConstructWithValues(&d, "", "2026-12-17T16:08:24Z", ledger), nullptr);
    EXPECT_EQ(DelayWritten(ledger, &d), DELAY_OPEN " stamp=\"2026-12-17T16:08:24Z\"></delay>");
    ZelXmppDelayElementConstructCopy(&copy, &d);
    ASSERT_NE(ZelXmppDelayElementSetFromCStr(&copy, "room@conf.x/\"a&b\""), nullptr);
    EXPECT_EQ(DelayWritten(ledger, &copy), DELAY_OPEN " from=\"room@conf.x/&quot;a&amp;b&quot;\" stamp=\"2026-12-17T16:08:24Z\"></delay>");
    EXPECT_EQ(DelayWritten(ledger, &d), DELAY_OPEN " stamp=\"2026-12-17T16:08:24Z\"></delay>");
    ASSERT_NE(ZelXmppDelayElementConstructWithValues(&empty, "Offline <storage>", "", ledger), nullptr);
    EXPECT_EQ(DelayWritten(ledger, &empty), DELAY_OPEN " stamp=\"\">Offline &lt;storage></delay>");
    ZelXmppDelayElementDestruct(&empty);
    ZelXmppDelayElementDestruct(&copy);
    ZelXmppDelayElementDestruct(&d);

    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelXmppDelayElement x;
        if (ZelXmppDelayElementConstructWithValues(&x, "r", "s", l) == nullptr) return;
        ZelXmppDelayElementSetFromCStr(&x, "f");
        ZelXmppDelayElementDestruct(&x);
    });
}

// Received delays: stamps with and without a fraction, one that is no date at all, a reason;
// each held as it came and written back unchanged (attributes in the order from, stamp).
TEST_F(XmppMessageExtensions, ReceivedDelaysKeepTheirStampText)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"<delay xmlns='urn:xmpp:delay' stamp='2026-12-17T16:08:24Z' from='a@b'/>",
         DELAY_OPEN " from=\"a@b\" stamp=\"2026-12-17T16:08:24Z\"></delay>"},
        {"<delay xmlns='urn:xmpp:delay' stamp='2026-12-17T16:08:24.123456Z'>Offline Storage</delay>",
         DELAY_OPEN " stamp=\"2026-12-17T16:08:24.123456Z\">Offline Storage</delay>"},
        {"<delay xmlns='urn:xmpp:delay' stamp='yesterday &amp; today'/>", DELAY_OPEN " stamp=\"yesterday &amp; today\"></delay>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        XsdDoc doc(&ZelXmppDelayDelaySchema, c.in, ledger);
        ASSERT_NE(doc.root, nullptr);
        EXPECT_EQ(DelayWritten(ledger, doc.as<ZelXmppDelayElement>()), c.out);
    }
    // A stamp the peer left out reads empty and is written so (the reader does not enforce it).
    XsdDoc missing(&ZelXmppDelayDelaySchema, "<delay xmlns='urn:xmpp:delay' from='a@b'/>", ledger);
    ASSERT_NE(missing.root, nullptr);
    EXPECT_EQ(DelayWritten(ledger, missing.as<ZelXmppDelayElement>()), DELAY_OPEN " from=\"a@b\" stamp=\"\"></delay>");
}

// The sender address a room message carries: jid before type, nothing between the tags; the
// namespace declared once by "addresses"; each address declares it when written where it is not
// in scope; a type outside the table writes an empty attribute.
TEST_F(XmppMessageExtensions, AddressesAreWrittenInAttributeOrder)
{
    ZelXmppAddress a;
    ASSERT_NE(ZelXmppAddressConstructWithValues(&a, 0, ZEL_XMPPADDRESSATTRSTYPE_To, ledger), nullptr);
    EXPECT_EQ(XsdWritten(ledger, ZelXmppAddressEncode, &a, "address", "", ZELXMPPADDRESS_NAMESPACE), "<address type=\"to\"></address>");
    ZelString jid;
    ASSERT_NE(ZelStringConstructCStr(&jid, "u&<v@x", ledger), nullptr);
    ASSERT_NE(ZelXmppAddressSetJid(&a, &jid), nullptr);
    ZelStringDestruct(&jid);
    EXPECT_EQ(XsdWritten(ledger, ZelXmppAddressEncode, &a, "address", "", ZELXMPPADDRESS_NAMESPACE),
              "<address jid=\"u&amp;&lt;v@x\" type=\"to\"></address>");
    ASSERT_NE(ZelXmppAddressSetType(&a, static_cast<ZelXmppAddressAttrsType>(7)), nullptr);
    EXPECT_EQ(XsdWritten(ledger, ZelXmppAddressEncode, &a, "address", "", ZELXMPPADDRESS_NAMESPACE),
              "<address jid=\"u&amp;&lt;v@x\" type=\"\"></address>");
    ZelXmppAddressDestruct(&a);

    // The room service's sender: one address of type ofrom.
    ZelXmppAddress sender;
    ASSERT_NE(ZelXmppAddressConstructWithValues(&sender, 0, ZEL_XMPPADDRESSATTRSTYPE_Ofrom, ledger), nullptr);
    ASSERT_NE(ZelXmppAddressSetJidCStr(&sender, "alice@example.com"), nullptr);
    ZelVector_ZelXmppAddress list;
    ASSERT_NE(ZelVector_ZelXmppAddressConstructN(&list, 3, &sender, ledger), nullptr);
    ZelXmppAddresses addrs;
    ASSERT_NE(ZelXmppAddressesConstructWithValues(&addrs, &list, ledger), nullptr);
    const std::string one = "<address jid=\"alice@example.com\" type=\"ofrom\"></address>";
    EXPECT_EQ(AddressesWritten(ledger, &addrs), ADDRS_OPEN + one + one + one + "</addresses>");
    // Without a name only the addresses, each declaring the namespace that is not in scope.
    const std::string declared = "<address xmlns=\"http://jabber.org/protocol/address\" jid=\"alice@example.com\" type=\"ofrom\"></address>";
    EXPECT_EQ(XsdWritten(ledger, ZelXmppAddressesEncode, &addrs, "", "", "jabber:client"), declared + declared + declared);
    ZelXmppAddressesDestruct(&addrs);
    ZelVector_ZelXmppAddressDestruct(&list);
    ZelXmppAddressDestruct(&sender);
}

// Received addresses: in order, five of them; "delivered" missing reads "true" and is written
// back with it, a received "false" is kept; text inside an address is dropped; none is refused.
TEST_F(XmppMessageExtensions, ReceivedAddressesReadDeliveredAndKeepTheirOrder)
{
    std::string in = "<addresses xmlns='http://jabber.org/protocol/address'>";
    std::string out = ADDRS_OPEN;
    const char *types[] = {"to", "cc", "bcc", "replyto", "noreply"};
    for (int i = 0; i < 5; ++i) {
        const std::string jid = "u" + std::to_string(i) + "@x";
        in += std::string("<address type='") + types[i] + "' jid='" + jid + "'" + (i == 1 ? " delivered='false'" : "") + ">t</address>";
        out += std::string("<address delivered=\"") + (i == 1 ? "false" : "true") + "\" jid=\"" + jid + "\" type=\"" + types[i] + "\"></address>";
    }
    in += "</addresses>";
    out += "</addresses>";
    XsdDoc doc(&ZelXmppAddressesSchema, in, ledger);
    ASSERT_NE(doc.root, nullptr);
    const ZelVector_ZelXmppAddress *v = &ZelXmppAddressesS0GetImpl_(&ZelXmppAddressesGetImpl_(doc.as<ZelXmppAddresses>())->S0)->address;
    ASSERT_EQ(ZelVector_ZelXmppAddressSize(v), 5u);
    const ZelXmppAddressAttrsImpl *first = AddressAttrs(ZelVector_ZelXmppAddressAt(v, 0));
    EXPECT_EQ(first->presence[0] & 1u, 1u);
    EXPECT_EQ(Str(&first->delivered), "true");
    EXPECT_EQ(first->type, ZEL_XMPPADDRESSATTRSTYPE_To);
    EXPECT_EQ(Str(&AddressAttrs(ZelVector_ZelXmppAddressAt(v, 1))->delivered), "false");
    EXPECT_EQ(AddressesWritten(ledger, doc.as<ZelXmppAddresses>()), out);

    // An empty list (the schema asks for one address at least) is refused.
    XsdDoc none(&ZelXmppAddressesSchema, "<addresses xmlns='http://jabber.org/protocol/address'/>", ledger);
    EXPECT_EQ(none.root, nullptr);

    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        XsdDoc d(&ZelXmppAddressesSchema, in, l);
        if (d.root == nullptr) return;
        ZelString s;
        ZelStringConstructDefault(&s, l);
        if (ZelXmppAddressesEncode(d.as<ZelXmppAddresses>(), "addresses", "", ZELXMPPADDRESS_NAMESPACE, "jabber:client", 0, &s)) {
            EXPECT_EQ(Str(&s), out);
        }
        ZelStringDestruct(&s);
    });
}

// Chat states: the start tag declaring the namespace, then at once the end tag; a received
// state with text reads as that state.
TEST_F(XmppMessageExtensions, ChatStatesAreEmptyElements)
{
    ZelXmppChatStateEmpty state = 0;
    EXPECT_EQ(XsdWritten(ledger, ZelXmppChatStateEmptyEncode, &state, "composing", ZELXMPPCHATSTATE_NAMESPACE, "jabber:client"),
              "<composing xmlns=\"http://jabber.org/protocol/chatstates\"></composing>");
    bool ok = false;
    EXPECT_EQ(XsdWritten(ledger, ZelXmppChatStateEmptyEncode, &state, "", ZELXMPPCHATSTATE_NAMESPACE, "jabber:client", &ok), "");
    EXPECT_TRUE(ok);
    XsdDoc doc(&ZelXmppChatStatePausedSchema, "<paused xmlns='http://jabber.org/protocol/chatstates'>typing</paused>", ledger);
    ASSERT_NE(doc.root, nullptr);
    EXPECT_EQ(XsdWritten(ledger, ZelXmppChatStateEmptyEncode, doc.as<ZelXmppChatStateEmpty>(), "paused", ZELXMPPCHATSTATE_NAMESPACE, ""),
              "<paused xmlns=\"http://jabber.org/protocol/chatstates\"></paused>");
}

} // namespace
