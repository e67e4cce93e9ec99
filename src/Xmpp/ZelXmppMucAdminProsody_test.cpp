// Room administration and configuration, delivery receipts, component messages, room history,
// message cursors and disco updates against real peers (tests/xmpp): prosody's rooms take our
// owner queries (the configuration form read, submitted and read again, the room destroyed) and
// admin queries (a member set, then listed; an occupant removed); slixmpp's receipt plug-in
// answers our request and our receipt answers its own; a component session and a client session
// exchange our request, reply and notify through the server; and the Python room service of
// family_peer.py, written from the system's own message definitions, answers our history,
// cursor and disco-update requests with texts our parsers read.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xmpp/ZelXmppDateTime.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "Xsd/ZelXmppComponentMessageXsd.h"
#include "Xsd/ZelXmppComponentXsd.h"
#include "Xsd/ZelXmppDataXsd.h"
#include "Xsd/ZelXmppMessageCursorXsd.h"
#include "Xsd/ZelXmppMessageReceiptsXsd.h"
#include "Xsd/ZelXmppMucAdminXsd.h"
#include "Xsd/ZelXmppMucHistoryXsd.h"
#include "Xsd/ZelXmppMucOwnerXsd.h"
#include "Xsd/ZelXmppStanzasXsd.h"
#include "Xsd/ZelXmppUpdateDiscoXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelXsdTestDoc.h"
#include "xmpp/ZelProsody.h"
#include "xmpp/ZelProsodyTest.h"

namespace {

using zeltest::ComponentPeer;
using zeltest::Prosody;
using zeltest::XmppClient;
using zeltest::XsdDoc;

// Each XsdDoc in this file is built with these flags. Validation problems count as errors, so a
// peer's text that breaks our schema leaves a null root instead of a half-read tree.
constexpr ZelUint32 kAdminPeerFlags =
    ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate | ZEL_XSDPARSERFLAG_ValidationIsError;
// Nobody has configured this room beforehand: alice is the first to enter it, which creates it and
// makes her its owner. The owner and admin queries below depend on that.
constexpr const char *kAdminRoom = "admins@conference.localhost";

// An iq with the payload our writer produced, in a client stream.
std::string AdminPeerIq(const char *type, const char *id, const std::string &to, const std::string &payload)
{
    // The payload goes in as it is, so it must already be serialized XML, and type, id and to must
    // hold no single quote. There is no from attribute; on a client stream the server stamps the
    // sender's full jid, which the component test checks.
    return std::string("<iq type='") + type + "' id='" + id + "' to='" + to + "'>" + payload + "</iq>";
}

// The content of a received iq (its type and content choice), read with our stanza schema.
struct AdminPeerIqRead {
    // Owns the parsed tree that content points into, so content is good only while this struct, or
    // the one it was moved to, is alive. Moving is fine because the document itself stays at its
    // heap address.
    std::unique_ptr<XsdDoc> doc;
    ZelUint32 type = 0;
    // Stays 0 when the text did not parse or the iq carries no payload. Callers compare it with
    // the branch they expect before they follow content.
    ZelUint32 choice = 0;
    // Null for an iq without payload, such as the empty result that answers a set.
    const ZelXmppIqContentImpl *content = nullptr;
};

// The iq of a component stream alone.
const ZelXsdParticle *const kAdminPeerComponentIq[] = {&ZelXmppComponentIqElementParticle, nullptr};
// The element list ends with a null pointer, and the iq particle before it is the one root this
// schema accepts. The client stream's iq has a schema of its own, since the two elements live in
// different namespaces.
const ZelXsdSchema kAdminPeerComponentIqSchema = {kAdminPeerComponentIq};

// Parses one received stanza and hands back its type, its payload branch and a pointer to the
// payload. A stanza cut out of a stream may rely on the namespace declared in the stream header,
// so ns is supplied here before parsing, and it picks the schema as well: "jabber:client" takes
// the client one, any other value the component one.
AdminPeerIqRead AdminPeerReadIq(const std::string &element, const char *ns, ZelAllocator *a)
{
    AdminPeerIqRead r;
    const ZelXsdSchema *schema = std::string(ns) == "jabber:client" ? &ZelXmppClientIqSchema : &kAdminPeerComponentIqSchema;
    r.doc = std::make_unique<XsdDoc>(schema, zeltest::WithStreamNamespace(element, ns), a, true, kAdminPeerFlags);
    // A failed parse returns the defaults: type 0, choice 0 and a null content. A caller that
    // wants a payload must therefore check choice first.
    if (r.doc->root == nullptr) return r;
    const ZelXmppIqImpl *iq = ZelXmppIqGetImpl_(r.doc->as<ZelXmppIq>());
    r.type = ZelXmppIqAttrsGetImpl_(&iq->attrs)->type;
    const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&iq->S0);
    // The type is already stored by now, so an empty result still reports it while choice and
    // content keep their defaults.
    if (ZelXmppIqS0HasContent(&iq->S0)) {
        r.choice = ZelXmppIqContentGetChoice(&s0->content);
        r.content = ZelXmppIqContentGetImpl_(&s0->content);
    }
    return r;
}

// Writes a root element through the encoder passed in; T is deduced from it, so one helper serves
// the owner, admin, history, cursor and other queries. It checks with EXPECT_TRUE because ASSERT
// macros need a function that returns void, and after a failed write it returns whatever text was
// produced.
template <class T>
std::string AdminPeerText(ZelBool (*encodeRoot)(const T *, ZelUint32, ZelString *), const T *x, ZelAllocator *a)
{
    ZelString out;
    ZelStringConstructDefault(&out, a);
    EXPECT_TRUE(encodeRoot(x, 0, &out));
    // The text is copied into a std::string first, since the destructor on the next line gives up
    // the buffer.
    std::string s = zeltest::Str(&out);
    ZelStringDestruct(&out);
    return s;
}

// A text field of a data form with one value.
bool AdminPeerField(ZelVector_ZelXmppDataField *fields, const char *var, const char *value, ZelAllocator *a)
{
    // Builds the field in three layers, string, list and field, and appends it to fields. Each
    // layer is destroyed once the next one holds its content, and only if it was constructed.
    // False means some step failed; the field itself is destroyed on either path.
    ZelXmppDataField field;
    if (ZelXmppDataFieldConstructWithValues(&field, a) == nullptr) return false;
    ZelString v;
    ZelVector_ZelString values;
    // The order of the two operands matters: v is constructed only if the name was set, and ok is
    // true only if v exists. The branch below may thus destroy v without a further check.
    bool ok = ZelXmppDataFieldSetVarCStr(&field, var) != nullptr && ZelStringConstructCStr(&v, value, a) != nullptr;
    if (ok) {
        ok = ZelVector_ZelStringConstructN(&values, 1, &v, a) != nullptr;
        ZelStringDestruct(&v);
        if (ok) {
            ok = ZelXmppDataFieldSetValue(&field, &values) != nullptr && ZelVector_ZelXmppDataFieldPushBack(fields, &field);
            ZelVector_ZelStringDestruct(&values);
        }
    }
    ZelXmppDataFieldDestruct(&field);
    return ok;
}

// The owner query our membership submits: a "submit" form with the room's name.
std::string AdminPeerSubmit(const char *roomName, ZelAllocator *a)
{
    // The form is wrapped from the inside out: fields, form, choice, query. Each level opens an if
    // whose end destroys what it constructed, so a failure at any depth unwinds just the levels
    // that exist and leaves the returned text empty.
    ZelVector_ZelXmppDataField fields;
    ZelVector_ZelXmppDataFieldConstruct(&fields, a);
    ZelXmppDataElement form;
    ZelXmppMucOwnerQueryS0C0 choice;
    ZelXmppMucOwnerQuery q;
    std::string text;
    // FORM_TYPE tells the server which set of names the other fields belong to, here the room
    // configuration. The room name is the one setting sent.
    if (AdminPeerField(&fields, "FORM_TYPE", "http://jabber.org/protocol/muc#roomconfig", a) &&
        AdminPeerField(&fields, "muc#roomconfig_roomname", roomName, a) &&
        ZelXmppDataElementConstructWithValues(&form, ZEL_XMPPDATAELEMENTATTRSTYPE_Submit, a) != nullptr) {
        if (ZelXmppDataElementSetField(&form, &fields) != nullptr && ZelXmppMucOwnerQueryS0C0ConstructX(&choice, &form, a) != nullptr) {
            if (ZelXmppMucOwnerQueryConstructWithValues(&q, a) != nullptr) {
                // The text is taken while the query and all it was built from are still alive; the
                // destructors follow from the outermost level inwards.
                if (ZelXmppMucOwnerQuerySetC0(&q, &choice) != nullptr) text = AdminPeerText(ZelXmppMucOwnerQueryEncodeRoot, &q, a);
                ZelXmppMucOwnerQueryDestruct(&q);
            }
            ZelXmppMucOwnerQueryS0C0Destruct(&choice);
        }
        ZelXmppDataElementDestruct(&form);
    }
    ZelVector_ZelXmppDataFieldDestruct(&fields);
    return text;
}

// The admin query of one item: the jid (or nick), the affiliation or role (negative: none), the
// reason.
std::string AdminPeerItemQuery(const char *jid, const char *nick, int affiliation, int role, const char *reason, ZelAllocator *a)
{
    // Affiliation and role are signed parameters because "none" is itself a role, the one that
    // removes an occupant, so leaving the attribute out needs a value outside the enumeration.
    // With nick "Bo", affiliation -1 and the role None the item becomes nick="Bo" role="none",
    // without any affiliation.
    ZelXmppMucAdminItem item;
    // Nothing exists to destroy when the constructor fails, so this is the one early return; later
    // failures run through to the destructor at the end.
    if (ZelXmppMucAdminItemConstruct(&item, a) == nullptr) return {};
    bool ok = true;
    // Each setter runs only while the earlier ones succeeded. After a failure the rest is skipped,
    // no query is built and the result is an empty string.
    if (jid != nullptr) ok = ZelXmppMucAdminItemSetJidCStr(&item, jid) != nullptr;
    if (ok && nick != nullptr) ok = ZelXmppMucAdminItemSetNickCStr(&item, nick) != nullptr;
    if (ok && affiliation >= 0) ok = ZelXmppMucAdminItemSetAffiliation(&item, static_cast<ZelUint32>(affiliation)) != nullptr;
    if (ok && role >= 0) ok = ZelXmppMucAdminItemSetRole(&item, static_cast<ZelUint32>(role)) != nullptr;
    if (ok && reason != nullptr) ok = ZelXmppMucAdminItemSetReasonCStr(&item, reason) != nullptr;
    std::string text;
    ZelVector_ZelXmppMucAdminItem items;
    // The query takes a list even for a single item, so the item goes into a vector of one.
    if (ok && ZelVector_ZelXmppMucAdminItemConstructN(&items, 1, &item, a) != nullptr) {
        ZelXmppMucAdminQuery q;
        if (ZelXmppMucAdminQueryConstructWithValues(&q, &items, a) != nullptr) {
            text = AdminPeerText(ZelXmppMucAdminQueryEncodeRoot, &q, a);
            ZelXmppMucAdminQueryDestruct(&q);
        }
        ZelVector_ZelXmppMucAdminItemDestruct(&items);
    }
    ZelXmppMucAdminItemDestruct(&item);
    return text;
}

// The value of a form's field, read with our types ("" when absent).
std::string AdminPeerFieldValue(const ZelXmppDataElement *form, const char *var)
{
    const ZelXmppDataElementImpl *f = ZelXmppDataElementGetImpl_(form);
    const ZelXmppDataElementS0Impl *content = ZelXmppDataElementS0GetImpl_(&f->S0);
    // This presence bit is tested before the field list is read; a form without fields gives ""
    // here.
    if ((content->presence[0] & 4u) == 0) return {};
    for (const ZelXmppDataField *field = content->field.begin; field != content->field.end; ++field) {
        const ZelXmppDataFieldImpl *fi = ZelXmppDataFieldGetImpl_(field);
        const ZelXmppDataFieldAttrsImpl *attrs = ZelXmppDataFieldAttrsGetImpl_(&fi->attrs);
        // Wrapping the C string in a std::string compares the characters and not the pointers. The
        // first field with the name decides, even if it turns out to have no value.
        if (std::string(ZelStringCStr(&attrs->var)) != var) continue;
        const ZelXmppDataFieldS0Impl *s0 = ZelXmppDataFieldS0GetImpl_(&fi->S0);
        // A field without a value, or with an empty list, also reads as "". The caller cannot tell
        // these cases from a missing field, which suits the check on a new room: it holds
        // whichever way the server expresses "no name".
        if ((s0->presence[0] & 4u) == 0 || ZelVector_ZelStringSize(&s0->value) == 0) return {};
        // Only the first value counts, which is enough for a single-line text such as the room
        // name.
        return ZelStringCStr(&s0->value.begin[0]);
    }
    return {};
}

class XmppMucAdminProsody : public zeltest::ProsodyTest {
protected:

    // The owner's configuration form of the room, asked for with our query and read with ours.
    std::string RoomName(XmppClient &owner, const char *id)
    {
        // The answer is found by its id, so each call needs an id not used before on this client;
        // the test passes own1 and own3. Failures come back as text in parentheses, so that the
        // caller's EXPECT_EQ prints the cause beside the name it wanted.
        ZelXmppMucOwnerQuery get;
        EXPECT_NE(ZelXmppMucOwnerQueryConstructWithValues(&get, ledger), nullptr);
        const std::string query = AdminPeerText(ZelXmppMucOwnerQueryEncodeRoot, &get, ledger);
        ZelXmppMucOwnerQueryDestruct(&get);
        // An owner query with no child is the request for the configuration form; pinning the
        // exact text shows that the unset choice writes nothing.
        EXPECT_EQ(query, "<query xmlns=\"http://jabber.org/protocol/muc#owner\"></query>");
        EXPECT_TRUE(owner.Send(AdminPeerIq("get", id, kAdminRoom, query)));
        const auto answer = owner.Receive(std::string("id='") + id + "'");
        if (!answer) return "(no answer) " + owner.failure() + server->log();
        const AdminPeerIqRead r = AdminPeerReadIq(*answer, "jabber:client", ledger);
        // The payload is followed only after this check, because content is null when the answer
        // is an error without payload or did not parse.
        if (r.choice != ZEL_XMPPIQCONTENT_MucOwnerQuery) return "(not an owner query) " + *answer;
        const ZelXmppMucOwnerQueryS0Impl *s0 = ZelXmppMucOwnerQueryS0GetImpl_(&ZelXmppMucOwnerQueryGetImpl_(&r.content->value.mucOwnerQuery)->S0);
        // Branch 1 is the data form, the value.x read on the next line.
        if (ZelXmppMucOwnerQueryS0C0GetChoice(&s0->C0) != 1) return "(no form) " + *answer;
        const ZelXmppDataElement *form = &ZelXmppMucOwnerQueryS0C0GetImpl_(&s0->C0)->value.x;
        // The same element type carries the form in both directions. What the server offers is of
        // type "form", what we send back is of type "submit".
        EXPECT_EQ(ZelXmppDataElementAttrsGetImpl_(&ZelXmppDataElementGetImpl_(form)->attrs)->type, ZEL_XMPPDATAELEMENTATTRSTYPE_Form);
        return AdminPeerFieldValue(form, "muc#roomconfig_roomname");
    }

    // Supplies the memory for the objects and parsed documents of a test. Those are locals of the
    // test body or of its helpers, so they are gone before the fixture and this member are
    // destroyed.
    ZelLedgerAllocator ledger;
};

} // namespace

// The steps build on one another and cannot be reordered freely. Alice must enter first to own the
// room, the name must be submitted before it can be read back, bob must be inside before he can be
// removed, and the destroy query comes last because it ends the room.
TEST_F(XmppMucAdminProsody, RoomIsConfiguredAdministeredAndDestroyed)
{
    XmppClient alice(*server, "alice", "wonderland");
    ASSERT_TRUE(alice.ready()) << alice.failure() << server->log();
    XmppClient bob(*server, "bob", "builder");
    ASSERT_TRUE(bob.ready()) << bob.failure() << server->log();
    ASSERT_TRUE(alice.Send(std::string("<presence to='") + kAdminRoom + "/Al'><x xmlns='http://jabber.org/protocol/muc'/></presence>"));
    // Status 110 marks the presence a room sends an occupant about itself. Once it has arrived,
    // alice is inside and her owner queries have a room to address.
    ASSERT_TRUE(alice.Receive("code='110'").has_value()) << alice.failure() << server->log();

    // The owner gets the form, submits it with a name, and gets it again with the name.
    EXPECT_EQ(RoomName(alice, "own1"), "");
    // The name holds characters that XML must escape. It is escaped by our writer, read and
    // written again by the server and unescaped by our parser, so a fault in either of our halves
    // shows when own3 is compared.
    const std::string submit = AdminPeerSubmit("Zel <rooms> & co", ledger);
    ASSERT_TRUE(alice.Send(AdminPeerIq("set", "own2", kAdminRoom, submit)));
    const auto submitted = alice.Receive("id='own2'");
    ASSERT_TRUE(submitted.has_value()) << alice.failure() << server->log();
    EXPECT_EQ(AdminPeerReadIq(*submitted, "jabber:client", ledger).type, ZEL_XMPPIQATTRSTYPE_Result) << *submitted;
    EXPECT_EQ(RoomName(alice, "own3"), "Zel <rooms> & co");

    // Bob made a member, then the members listed: the server's items read with our schema.
    const std::string setMember =
        AdminPeerItemQuery("bob@localhost", nullptr, ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_Member, -1, nullptr, ledger);
    // The helper sets jid before affiliation, yet affiliation is written first: attribute order
    // belongs to the writer and not to the order of the setter calls.
    EXPECT_EQ(setMember, "<query xmlns=\"http://jabber.org/protocol/muc#admin\"><item affiliation=\"member\" jid=\"bob@localhost\">"
                         "</item></query>");
    ASSERT_TRUE(alice.Send(AdminPeerIq("set", "adm1", kAdminRoom, setMember)));
    const auto set = alice.Receive("id='adm1'");
    ASSERT_TRUE(set.has_value()) << alice.failure() << server->log();
    EXPECT_EQ(AdminPeerReadIq(*set, "jabber:client", ledger).type, ZEL_XMPPIQATTRSTYPE_Result) << *set;
    // An item with just an affiliation asks for the whole list of that affiliation.
    ASSERT_TRUE(alice.Send(AdminPeerIq(
        "get", "adm2", kAdminRoom, AdminPeerItemQuery(nullptr, nullptr, ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_Member, -1, nullptr, ledger))));
    const auto listed = alice.Receive("id='adm2'");
    ASSERT_TRUE(listed.has_value()) << alice.failure() << server->log();
    {
        SCOPED_TRACE(*listed);
        const AdminPeerIqRead r = AdminPeerReadIq(*listed, "jabber:client", ledger);
        ASSERT_EQ(r.choice, ZEL_XMPPIQCONTENT_MucAdminQuery);
        const ZelVector_ZelXmppMucAdminItem &items =
            ZelXmppMucAdminQueryS0GetImpl_(&ZelXmppMucAdminQueryGetImpl_(&r.content->value.mucAdminQuery)->S0)->item;
        // One item is expected, bob's: alice is the owner, and owners are not on the member list.
        ASSERT_EQ(ZelVector_ZelXmppMucAdminItemSize(&items), 1u);
        const ZelXmppMucAdminItemAttrsImpl *attrs = ZelXmppMucAdminItemAttrsGetImpl_(&ZelXmppMucAdminItemGetImpl_(&items.begin[0])->attrs);
        // Both low presence bits must be set, which is asserted before the affiliation and the jid
        // are read.
        ASSERT_EQ(attrs->presence[0] & 3u, 3u);
        EXPECT_EQ(attrs->affiliation, ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_Member);
        EXPECT_EQ(zeltest::Str(&attrs->jid), "bob@localhost");
    }

    // Bob enters and is removed with a reason; he learns it from the room.
    ASSERT_TRUE(bob.Send(std::string("<presence to='") + kAdminRoom + "/Bo'><x xmlns='http://jabber.org/protocol/muc'/></presence>"));
    // The removal below names bob by his nick, which means something to the room only once he is
    // inside, so his entry is awaited first.
    ASSERT_TRUE(bob.Receive("code='110'").has_value()) << bob.failure() << server->log();
    // An occupant is removed by setting his role to none. The affiliation is left out, so the
    // query does not touch the membership granted above.
    const std::string kick = AdminPeerItemQuery(nullptr, "Bo", -1, ZEL_XMPPMUCADMINITEMATTRSROLE_None, "r&<", ledger);
    EXPECT_EQ(kick, "<query xmlns=\"http://jabber.org/protocol/muc#admin\"><item nick=\"Bo\" role=\"none\"><reason>r&amp;&lt;</reason>"
                    "</item></query>");
    ASSERT_TRUE(alice.Send(AdminPeerIq("set", "adm3", kAdminRoom, kick)));
    const auto kicked = alice.Receive("id='adm3'");
    ASSERT_TRUE(kicked.has_value()) << alice.failure() << server->log();
    EXPECT_EQ(AdminPeerReadIq(*kicked, "jabber:client", ledger).type, ZEL_XMPPIQATTRSTYPE_Result) << *kicked;
    // Status 307 is how a room tells an occupant that he was kicked.
    const auto removal = bob.Receive("code='307'");
    ASSERT_TRUE(removal.has_value()) << bob.failure() << server->log();
    // The search runs on the raw stanza, so it looks for the escaped form of "r&<".
    EXPECT_NE(removal->find("r&amp;&lt;"), std::string::npos) << *removal;

    // A destroy query read with our schema and written back is what the server acts on.
    const std::string destroyIn =
        "<query xmlns='http://jabber.org/protocol/muc#owner'><destroy jid='elsewhere@conference.localhost'><reason>done &amp; gone"
        "</reason><password>pw</password></destroy></query>";
    // The input differs from our own output on purpose: single quotes, and the reason ahead of the
    // password. The text written back has double quotes and the password first, so the comparison
    // covers a real read and write and not a mere copy.
    XsdDoc destroy(&ZelXmppMucOwnerQuerySchema, destroyIn, ledger, true, kAdminPeerFlags);
    ASSERT_NE(destroy.root, nullptr);
    const std::string destroyOut = AdminPeerText(ZelXmppMucOwnerQueryEncodeRoot, destroy.as<ZelXmppMucOwnerQuery>(), ledger);
    EXPECT_EQ(destroyOut, "<query xmlns=\"http://jabber.org/protocol/muc#owner\"><destroy jid=\"elsewhere@conference.localhost\">"
                          "<password>pw</password><reason>done &amp; gone</reason></destroy></query>");
    ASSERT_TRUE(alice.Send(AdminPeerIq("set", "own4", kAdminRoom, destroyOut)));
    const auto destroyed = alice.Receive("id='own4'");
    ASSERT_TRUE(destroyed.has_value()) << alice.failure() << server->log();
    EXPECT_EQ(AdminPeerReadIq(*destroyed, "jabber:client", ledger).type, ZEL_XMPPIQATTRSTYPE_Result) << *destroyed;
    // Besides the result of her iq, alice gets the room's own notice as an occupant. It has to
    // carry the alternative room from our query.
    const auto notice = alice.Receive("<destroy ");
    ASSERT_TRUE(notice.has_value()) << alice.failure() << server->log();
    EXPECT_NE(notice->find("elsewhere@conference.localhost"), std::string::npos) << *notice;
}

TEST_F(XmppMucAdminProsody, ReceiptsGoBothWaysWithSlixmpp)
{
    XmppClient alice(*server, "alice", "wonderland");
    ASSERT_TRUE(alice.ready()) << alice.failure() << server->log();
    // Alice must be connected before this client is created, because her jid is passed to it as
    // the address to write to.
    zeltest::SlixmppClient bob(*server, "bob", "builder", {"receipts", alice.jid()});
    ASSERT_TRUE(bob.ready()) << bob.failure() << server->log();

    // Bob's message asks for a receipt: read with our stanza schema, answered with our receipt.
    const auto asked = alice.Receive("urn:xmpp:receipts");
    ASSERT_TRUE(asked.has_value()) << alice.failure() << server->log();
    std::string id;
    {
        SCOPED_TRACE(*asked);
        XsdDoc doc(&ZelXmppClientMessageSchema, zeltest::WithStreamNamespace(*asked), ledger, true, kAdminPeerFlags);
        ASSERT_NE(doc.root, nullptr);
        const ZelXmppMessageImpl *m = ZelXmppMessageGetImpl_(doc.as<ZelXmppMessage>());
        const ZelXmppMessageS0Impl *s0 = ZelXmppMessageS0GetImpl_(&m->S0);
        bool requested = false;
        // The children of a message form a list of choices, so a request may stand before or after
        // others such as the body; the loop accepts it at any position.
        for (const ZelXmppMessageS0C0 *c = s0->S0C0.begin; c != s0->S0C0.end; ++c)
            requested = requested || ZelXmppMessageS0C0GetChoice(c) == ZEL_XMPPMESSAGES0C0_Request;
        EXPECT_TRUE(requested);
        // Copied into a std::string because the document ends with this block, while the id is
        // needed for the receipt afterwards.
        id = ZelStringCStr(&ZelXmppMessageAttrsGetImpl_(&m->attrs)->id);
    }
    EXPECT_EQ(id, "slix-1");
    ZelXmppMessageReceiptsReceived receipt;
    ASSERT_NE(ZelXmppMessageReceiptsReceivedConstructWithValues(&receipt, 0, ledger), nullptr);
    ASSERT_NE(ZelXmppMessageReceiptsReceivedSetIdCStr(&receipt, id.c_str()), nullptr);
    // Here the element name and its namespace are arguments, along with the namespace of the
    // surrounding stream. Since that one differs from the receipt namespace, the element has to
    // declare its own xmlns, as the expected text shows.
    const std::string received =
        zeltest::XsdWritten(ledger.get(), ZelXmppMessageReceiptsReceivedEncode, &receipt, "received", ZELXMPPMESSAGERECEIPTS_NAMESPACE,
                            "jabber:client");
    ZelXmppMessageReceiptsReceivedDestruct(&receipt);
    EXPECT_EQ(received, "<received xmlns=\"urn:xmpp:receipts\" id=\"slix-1\"></received>");
    ASSERT_TRUE(alice.Send("<message to='" + bob.jid() + "'>" + received + "</message>"));
    const auto got = bob.ReadUntil("RECEIPT ");
    ASSERT_TRUE(got.has_value()) << bob.failure();
    // The id made the full circle: slixmpp chose it, we parsed it and wrote it, and slixmpp
    // recognised it in our receipt.
    EXPECT_EQ(*got, "RECEIPT slix-1");

    // Our request beside a body: slixmpp's plug-in answers with a receipt that we read.
    ZelXmppMessageReceiptsEmpty request = 0;
    const std::string requestText =
        zeltest::XsdWritten(ledger.get(), ZelXmppMessageReceiptsEmptyEncode, &request, "request", ZELXMPPMESSAGERECEIPTS_NAMESPACE,
                            "jabber:client");
    EXPECT_EQ(requestText, "<request xmlns=\"urn:xmpp:receipts\"></request>");
    // The id looks like the largest signed 64-bit number, but ids are strings and must return
    // digit for digit. Passing through a double, for example, would turn the final 807 into 808.
    ASSERT_TRUE(alice.Send("<message type='chat' id='9223372036854775807' to='" + bob.jid() + "'><body>hi</body>" + requestText +
                           "</message>"));
    ASSERT_TRUE(bob.ReadUntil("ACKED 9223372036854775807").has_value()) << bob.failure();
    const auto ack = alice.Receive("received");
    ASSERT_TRUE(ack.has_value()) << alice.failure() << server->log();
    SCOPED_TRACE(*ack);
    XsdDoc doc(&ZelXmppClientMessageSchema, zeltest::WithStreamNamespace(*ack), ledger, true, kAdminPeerFlags);
    ASSERT_NE(doc.root, nullptr);
    const ZelXmppMessageS0Impl *s0 = ZelXmppMessageS0GetImpl_(&ZelXmppMessageGetImpl_(doc.as<ZelXmppMessage>())->S0);
    // A receipt sent by the plug-in is a message with one child, so a body or a second extension
    // beside it would fail here.
    ASSERT_EQ(ZelVector_ZelXmppMessageS0C0Size(&s0->S0C0), 1u);
    ASSERT_EQ(ZelXmppMessageS0C0GetChoice(&s0->S0C0.begin[0]), ZEL_XMPPMESSAGES0C0_Received);
    const ZelXmppMessageReceiptsReceived *r = &ZelXmppMessageS0C0GetImpl_(&s0->S0C0.begin[0])->value.received;
    EXPECT_EQ(zeltest::Str(&ZelXmppMessageReceiptsReceivedAttrsGetImpl_(&ZelXmppMessageReceiptsReceivedGetImpl_(r)->attrs)->id),
              "9223372036854775807");
}

TEST_F(XmppMucAdminProsody, ComponentMessagesPassBetweenAClientAndAComponent)
{
    // The component connects before the client sends anything, so that the server has a session to
    // route cm1 to.
    ComponentPeer component(*server);
    ASSERT_TRUE(component.ready()) << server->log();
    XmppClient alice(*server, "alice", "wonderland");
    ASSERT_TRUE(alice.ready()) << alice.failure() << server->log();

    // A request from the client, read by the component with our component-stream schema.
    ZelXmppComponentMessageRequest request;
    ASSERT_NE(ZelXmppComponentMessageRequestConstructWithValues(&request, "status/query", "a<b & \"c\"", ledger), nullptr);
    const std::string requestText = AdminPeerText(ZelXmppComponentMessageRequestEncodeRoot, &request, ledger);
    ZelXmppComponentMessageRequestDestruct(&request);
    ASSERT_TRUE(alice.Send(AdminPeerIq("get", "cm1", Prosody::kComponent, requestText)));
    // Next takes no search text, unlike Receive on a client. The component therefore has to take
    // its stanzas in the order alice sends them, cm1 and then cm2.
    const std::string arrived = component.Next();
    SCOPED_TRACE(arrived);
    // Not put in a block of its own, because the topic read from this document is used again when
    // the reply is built.
    const AdminPeerIqRead in = AdminPeerReadIq(arrived, "jabber:component:accept", ledger);
    ASSERT_EQ(in.choice, ZEL_XMPPIQCONTENT_Request);
    const ZelXmppComponentMessageRequestS0Impl *rs0 =
        ZelXmppComponentMessageRequestS0GetImpl_(&ZelXmppComponentMessageRequestGetImpl_(&in.content->value.request)->S0);
    EXPECT_EQ(zeltest::Str(&rs0->message), "a<b & \"c\"");
    // Our iq carried no from, so this value comes from the server. It is kept as the address for
    // both answers below.
    const std::string from = ZelStringCStr(&ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(in.doc->as<ZelXmppIq>())->attrs)->from);
    EXPECT_EQ(from, alice.jid());

    // The reply repeats the topic; the client reads it with our schema.
    ZelXmppComponentMessageReply reply;
    ASSERT_NE(ZelXmppComponentMessageReplyConstructWithValues(&reply, ZelStringCStr(&rs0->topic), "fine", ledger), nullptr);
    const std::string replyText = AdminPeerText(ZelXmppComponentMessageReplyEncodeRoot, &reply, ledger);
    ZelXmppComponentMessageReplyDestruct(&reply);
    // A component has to name itself in from, since the server does not fill it in as it does for
    // clients. The id repeats the request's, which is how alice's side pairs the two.
    ASSERT_TRUE(component.Send("<iq xmlns='jabber:component:accept' type='result' id='cm1' from='" + std::string(Prosody::kComponent) +
                                "' to='" + from + "'>" + replyText + "</iq>"));
    const auto answer = alice.Receive("cm1");
    ASSERT_TRUE(answer.has_value()) << alice.failure() << server->log();
    {
        SCOPED_TRACE(*answer);
        const AdminPeerIqRead r = AdminPeerReadIq(*answer, "jabber:client", ledger);
        EXPECT_EQ(r.type, ZEL_XMPPIQATTRSTYPE_Result);
        ASSERT_EQ(r.choice, ZEL_XMPPIQCONTENT_Reply);
        const ZelXmppComponentMessageReplyS0Impl *s0 =
            ZelXmppComponentMessageReplyS0GetImpl_(&ZelXmppComponentMessageReplyGetImpl_(&r.content->value.reply)->S0);
        EXPECT_EQ(zeltest::Str(&s0->topic), "status/query");
        EXPECT_EQ(zeltest::Str(&s0->message), "fine");
    }

    // A notify: one way, answered with an empty result.
    ZelXmppComponentMessageNotify notify;
    // The message is empty here, so the notify also covers a required element without text.
    ASSERT_NE(ZelXmppComponentMessageNotifyConstructWithValues(&notify, "presence", "", ledger), nullptr);
    const std::string notifyText = AdminPeerText(ZelXmppComponentMessageNotifyEncodeRoot, &notify, ledger);
    ZelXmppComponentMessageNotifyDestruct(&notify);
    ASSERT_TRUE(alice.Send(AdminPeerIq("set", "cm2", Prosody::kComponent, notifyText)));
    const std::string notified = component.Next();
    const AdminPeerIqRead n = AdminPeerReadIq(notified, "jabber:component:accept", ledger);
    ASSERT_EQ(n.choice, ZEL_XMPPIQCONTENT_Notify) << notified;
    EXPECT_EQ(n.type, ZEL_XMPPIQATTRSTYPE_Set);
    ASSERT_TRUE(component.Send("<iq xmlns='jabber:component:accept' type='result' id='cm2' from='" + std::string(Prosody::kComponent) +
                                "' to='" + from + "'/>"));
    const auto done = alice.Receive("cm2");
    ASSERT_TRUE(done.has_value()) << alice.failure() << server->log();
    // The result has no payload: choice stays 0 and only the type is worth checking.
    EXPECT_EQ(AdminPeerReadIq(*done, "jabber:client", ledger).type, ZEL_XMPPIQATTRSTYPE_Result) << *done;
}

TEST_F(XmppMucAdminProsody, RoomServiceAnswersHistoryCursorAndDiscoUpdates)
{
    zeltest::RoomServicePeer service(*server, "http://tesmo.invalid");
    ASSERT_TRUE(service.ready()) << service.failure() << server->log();
    XmppClient alice(*server, "alice", "wonderland");
    ASSERT_TRUE(alice.ready()) << alice.failure() << server->log();
    // The room's address lies under the component's host, so the server routes whatever is sent to
    // it to the room service.
    const std::string room = std::string("lobby@") + Prosody::kComponent;

    // The latest 3 messages before message 100.
    {
        ZelXmppMucHistoryApexChoice apex;
        // The apex is the message to count back from and is itself left out: with id 100 and 3
        // before it, the answer must hold 97, 98 and 99.
        ASSERT_NE(ZelXmppMucHistoryApexChoiceConstructApexmessageid(&apex, 100, ledger), nullptr);
        ZelXmppMucHistoryGetHistoryType get;
        ASSERT_NE(ZelXmppMucHistoryGetHistoryTypeConstructWithValues(&get, &apex, ledger), nullptr);
        ASSERT_NE(ZelXmppMucHistoryGetHistoryTypeSetBefore(&get, 3), nullptr);
        ZelXmppMucHistoryQueryChoice choice;
        ASSERT_NE(ZelXmppMucHistoryQueryChoiceConstructGethistory(&choice, &get, ledger), nullptr);
        ZelXmppMucHistoryQuery q;
        ASSERT_NE(ZelXmppMucHistoryQueryConstructWithValues(&q, &choice, ledger), nullptr);
        // The text is built inside this call, so the four objects can be destroyed right after it,
        // outermost first.
        ASSERT_TRUE(alice.Send(AdminPeerIq("set", "hist1", room, AdminPeerText(ZelXmppMucHistoryQueryEncodeRoot, &q, ledger))));
        ZelXmppMucHistoryQueryDestruct(&q);
        ZelXmppMucHistoryQueryChoiceDestruct(&choice);
        ZelXmppMucHistoryGetHistoryTypeDestruct(&get);
        ZelXmppMucHistoryApexChoiceDestruct(&apex);
    }
    const auto history = alice.Receive("hist1");
    ASSERT_TRUE(history.has_value()) << alice.failure() << service.failure() << server->log();
    {
        SCOPED_TRACE(*history);
        const AdminPeerIqRead r = AdminPeerReadIq(*history, "jabber:client", ledger);
        ASSERT_EQ(r.choice, ZEL_XMPPIQCONTENT_MucHistoryQuery);
        const ZelXmppMucHistoryQueryChoiceImpl *c =
            ZelXmppMucHistoryQueryChoiceGetImpl_(&ZelXmppMucHistoryQueryGetImpl_(&r.content->value.mucHistoryQuery)->queryChoice);
        // Branch 2 holds the history answer. The request used the gethistory branch of the same
        // choice, so a query merely echoed back would fail here.
        ASSERT_EQ(c->choice, 2u);
        const ZelXmppMucHistoryHistoryTypeImpl *h = ZelXmppMucHistoryHistoryTypeGetImpl_(&c->value.history);
        EXPECT_EQ(ZelXmppMucHistoryHistoryTypeAttrsGetImpl_(&h->attrs)->count, 3);
        const ZelXmppMucHistoryHistoryTypeS0Impl *s0 = ZelXmppMucHistoryHistoryTypeS0GetImpl_(&h->S0);
        ASSERT_EQ(ZelVector_ZelXmppMucHistoryItemTypeSize(&s0->item), 3u);
        struct Expected {
            ZelInt64 id;
            ZelUint32 presence;
            ZelUint32 type;
            const char *from;
            const char *body;
        };
        // The presence column is 3 for 97 and 99 but 2 for 98, whose lowest bit must be clear: the
        // middle item lacks an optional attribute that its neighbours have. The bodies contain <,
        // &, > and a double quote, characters that need care inside an attribute value.
        const Expected expected[] = {
            {97, 3, ZEL_XMPPMUCHISTORYMESSAGETYPE_Chat, "lobby@component.localhost/nick0", "line 0 <&> \"q\""},
            {98, 2, ZEL_XMPPMUCHISTORYMESSAGETYPE_Mediastart, "lobby@component.localhost/nick1", "line 1 <&> \"q\""},
            {99, 3, ZEL_XMPPMUCHISTORYMESSAGETYPE_Mediastop, "lobby@component.localhost/nick2", "line 2 <&> \"q\""},
        };
        for (std::size_t i = 0; i < 3; ++i) {
            const ZelXmppMucHistoryItemTypeAttrsImpl *a =
                ZelXmppMucHistoryItemTypeAttrsGetImpl_(&ZelXmppMucHistoryItemTypeGetImpl_(&s0->item.begin[i])->attrs);
            EXPECT_EQ(a->messageid, expected[i].id) << i;
            EXPECT_EQ(a->presence[0], expected[i].presence) << i;
            EXPECT_EQ(a->type, expected[i].type) << i;
            EXPECT_EQ(zeltest::Str(&a->from), expected[i].from) << i;
            EXPECT_EQ(zeltest::Str(&a->body), expected[i].body) << i;
            // Set to 0 so that a timestamp that cannot be read fails the comparison below instead
            // of leaving the variable uninitialised.
            ZelTime t = 0;
            EXPECT_NE(ZelXmppDateTimeConstructFromString(&t, ZelStringCStr(&a->timestamp)), nullptr) << i;
            // Times are counted in nanoseconds, and the items lie one second apart: for i = 2 the
            // value is 1700000002 * 1000000000 = 1700000002000000000. INT64_C keeps the product in
            // 64 bits, where it fits.
            EXPECT_EQ(t, (INT64_C(1700000000) + static_cast<ZelInt64>(i)) * 1000000000) << i;
        }
    }
    ASSERT_TRUE(service.ReadUntil("HANDLED history " + alice.jid()).has_value()) << service.failure();

    // The cursors of two participants, one of them the lowest position there is.
    {
        ZelXmppMessageCursorGetCursorType get;
        ASSERT_NE(ZelXmppMessageCursorGetCursorTypeConstructWithValues(&get, ledger), nullptr);
        // The two strings are needed only until the list is constructed from them, and the list
        // only until it is set on the request; each is destroyed right after. The ampersand in the
        // second name tests escaping in both directions.
        ZelString names[2];
        ZelStringConstructCStr(&names[0], "ann", ledger);
        ZelStringConstructCStr(&names[1], "b&b", ledger);
        ZelVector_ZelString list;
        ASSERT_NE(ZelVector_ZelStringConstructRange(&list, names, names + 2, ledger), nullptr);
        ZelStringDestruct(&names[0]);
        ZelStringDestruct(&names[1]);
        ASSERT_NE(ZelXmppMessageCursorGetCursorTypeSetParticipant(&get, &list), nullptr);
        ZelVector_ZelStringDestruct(&list);
        ZelXmppMessageCursorQueryChoice choice;
        ASSERT_NE(ZelXmppMessageCursorQueryChoiceConstructGetcursor(&choice, &get, ledger), nullptr);
        ZelXmppMessageCursorQuery q;
        ASSERT_NE(ZelXmppMessageCursorQueryConstructWithValues(&q, &choice, ledger), nullptr);
        ASSERT_TRUE(alice.Send(AdminPeerIq("set", "cur1", room, AdminPeerText(ZelXmppMessageCursorQueryEncodeRoot, &q, ledger))));
        ZelXmppMessageCursorQueryDestruct(&q);
        ZelXmppMessageCursorQueryChoiceDestruct(&choice);
        ZelXmppMessageCursorGetCursorTypeDestruct(&get);
    }
    const auto cursors = alice.Receive("cur1");
    ASSERT_TRUE(cursors.has_value()) << alice.failure() << service.failure() << server->log();
    {
        SCOPED_TRACE(*cursors);
        const AdminPeerIqRead r = AdminPeerReadIq(*cursors, "jabber:client", ledger);
        ASSERT_EQ(r.choice, ZEL_XMPPIQCONTENT_MessageCursorQuery);
        const ZelXmppMessageCursorQueryChoiceImpl *c = ZelXmppMessageCursorQueryChoiceGetImpl_(
            &ZelXmppMessageCursorQueryGetImpl_(&r.content->value.messageCursorQuery)->queryChoice);
        // Branch 2 is the cursorpos answer, as opposed to the getcursor branch that was sent.
        ASSERT_EQ(c->choice, 2u);
        const ZelXmppMessageCursorCursorPosTypeS0Impl *s0 =
            ZelXmppMessageCursorCursorPosTypeS0GetImpl_(&ZelXmppMessageCursorCursorPosTypeGetImpl_(&c->value.cursorpos)->S0);
        // The participants are expected in the order in which they were asked for, so the checks
        // below go by index.
        ASSERT_EQ(ZelVector_ZelXmppMessageCursorParticipantPosTypeSize(&s0->participantpos), 2u);
        const ZelXmppMessageCursorParticipantPosTypeAttrsImpl *first = ZelXmppMessageCursorParticipantPosTypeAttrsGetImpl_(
            &ZelXmppMessageCursorParticipantPosTypeGetImpl_(&s0->participantpos.begin[0])->attrs);
        const ZelXmppMessageCursorParticipantPosTypeAttrsImpl *second = ZelXmppMessageCursorParticipantPosTypeAttrsGetImpl_(
            &ZelXmppMessageCursorParticipantPosTypeGetImpl_(&s0->participantpos.begin[1])->attrs);
        EXPECT_EQ(zeltest::Str(&first->participant), "ann");
        EXPECT_EQ(first->pos, INT64_MAX);
        EXPECT_EQ(zeltest::Str(&second->participant), "b&b");
        // The two positions are the ends of the signed 64-bit range. The lowest is the harder one
        // to read: its magnitude, 9223372036854775808, is one more than INT64_MAX, so digits
        // gathered as a positive signed number and negated afterwards would overflow.
        EXPECT_EQ(second->pos, INT64_MIN);
    }

    // A disco update: answered, then the service asks for our disco#info, which we answer.
    ZelXmppUpdateDiscoUpdateDisco update;
    ASSERT_NE(ZelXmppUpdateDiscoUpdateDiscoConstructWithValues(&update, ledger), nullptr);
    // Addressed to the component itself and not to the lobby room.
    ASSERT_TRUE(alice.Send(AdminPeerIq("set", "upd1", Prosody::kComponent,
                                       AdminPeerText(ZelXmppUpdateDiscoUpdateDiscoEncodeRoot, &update, ledger))));
    ZelXmppUpdateDiscoUpdateDiscoDestruct(&update);
    const auto updated = alice.Receive("upd1");
    ASSERT_TRUE(updated.has_value()) << alice.failure() << service.failure() << server->log();
    EXPECT_EQ(AdminPeerReadIq(*updated, "jabber:client", ledger).type, ZEL_XMPPIQATTRSTYPE_Result) << *updated;
    // Here the roles turn: the service sends an iq of its own to alice, found by the disco#info
    // namespace since its id is not one we chose.
    const auto asked = alice.Receive("disco#info");
    ASSERT_TRUE(asked.has_value()) << alice.failure() << service.failure() << server->log();
    {
        SCOPED_TRACE(*asked);
        const AdminPeerIqRead r = AdminPeerReadIq(*asked, "jabber:client", ledger);
        EXPECT_EQ(r.type, ZEL_XMPPIQATTRSTYPE_Get);
        EXPECT_EQ(r.choice, ZEL_XMPPIQCONTENT_DiscoInfoQuery);
    }
    // The id is written out and not taken from the request, so it has to stay equal to the one the
    // service uses. The result lists a single feature.
    ASSERT_TRUE(alice.Send(std::string("<iq type='result' id='disco-1' to='") + Prosody::kComponent +
                           "'><query xmlns='http://jabber.org/protocol/disco#info'><feature var='" ZELXMPPUPDATEDISCO_NAMESPACE
                           "'/></query></iq>"));
    const auto disco = service.ReadUntil("DISCO ");
    ASSERT_TRUE(disco.has_value()) << service.failure();
    // The line the service prints holds the sender and the features it read, so it proves that our
    // answer arrived and was matched to its question.
    EXPECT_EQ(*disco, "DISCO " + alice.jid() + " [\"" ZELXMPPUPDATEDISCO_NAMESPACE "\"]");
}
