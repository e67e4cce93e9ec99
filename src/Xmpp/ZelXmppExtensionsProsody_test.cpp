// The message and query extensions against a real server (prosody on loopback, tests/xmpp):
// disco#info of the server and of its MUC service and disco#items of the server, asked with
// queries our writers produced and answered into our types; a room's owner configuration form
// read, submitted back with a changed name and accepted, then the room's disco#info naming it
// with its room-info form; the room's history carrying its delay; a message kept for an account
// without a session, delivered to its next one with the server's delay; camera control between
// two sessions read back in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xmpp/ZelXmppDateTime.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "Xsd/ZelXmppDataXsd.h"
#include "Xsd/ZelXmppDelayXsd.h"
#include "Xsd/ZelXmppDiscoInfoXsd.h"
#include "Xsd/ZelXmppDiscoItemsXsd.h"
#include "Xsd/ZelXmppFeccXsd.h"
#include "Xsd/ZelXmppStanzasXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelXsdTestDoc.h"
#include "xmpp/ZelProsody.h"
#include "xmpp/ZelProsodyTest.h"

namespace {

using zeltest::Prosody;
using zeltest::XsdDoc;

// Passed to each parse of text that a peer sent in these tests. Validation stays on, and the
// sequence flag goes with it because a server orders the children of an element as it likes, while
// our writers keep the declared order.
constexpr ZelUint32 kExtPeerFlags = ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate;

// An element cut out of a stream states the namespace it inherited.
std::string ExtInClient(std::string element)
{
    // The search for a declaration stops at the end of the start tag, so a child's own xmlns does
    // not count. For "<iq id='a'><query xmlns='u'/></iq>" the first '>' is at 10 and "<iq id='a'"
    // holds no xmlns; the declaration then goes in at 3, right after the name, giving "<iq
    // xmlns='jabber:client' id='a'>". The leading space and the '=' in the pattern keep a prefixed
    // declaration such as xmlns:a= from matching.
    const size_t startEnd = element.find('>');
    if (element.substr(0, startEnd).find(" xmlns=") == std::string::npos)
        element.insert(element.find_first_of(" >/"), " xmlns='jabber:client'");
    return element;
}

// Runs one of the generated root writers over x and hands the text back as a std::string. A writer
// that fails is recorded as a test failure, but the function goes on and returns whatever the
// string holds, so callers see the failure in the log and not as a special value.
template <class T>
std::string ExtRoot(ZelBool (*root)(const T *, ZelUint32, ZelString *), const T *x, ZelAllocator *a)
{
    ZelString out;
    ZelStringConstructDefault(&out, a);
    EXPECT_TRUE(root(x, 0, &out));
    // Copied by size, before the destructor releases the buffer that the pointer leads into.
    std::string s(ZelStringCStr(&out), out.size);
    ZelStringDestruct(&out);
    return s;
}

std::string ExtStr(const ZelString *s)
{
    return zeltest::Str(s);
}

class XmppExtensionsProsody : public zeltest::ProsodyTest {
protected:

    // An iq get to an entity holding a new disco query, written by our root writer.
    std::string DiscoRequest(const char *id, const char *to, bool items)
    {
        ZelXmppIq iq;
        // The checks in this helper are EXPECT and not ASSERT because a fatal googletest assertion
        // can stand only in a function returning void. A failure here is recorded and the text is
        // still produced.
        EXPECT_NE(ZelXmppIqConstructWithValues(&iq, id, ZEL_XMPPIQATTRSTYPE_Get, ledger), nullptr);
        EXPECT_NE(ZelXmppIqSetToCStr(&iq, to), nullptr);
        // Declared without a value: both branches below construct it, so the one Destruct after
        // SetContent fits either of them. A third kind of query would have to construct it too.
        ZelXmppIqContent content;
        if (items) {
            ZelXmppDiscoItemsQuery q;
            EXPECT_NE(ZelXmppDiscoItemsQueryConstructWithValues(&q, ledger), nullptr);
            EXPECT_NE(ZelXmppIqContentConstructDiscoItemsQuery(&content, &q, ledger), nullptr);
            // The query is released as soon as the content has been built from it; from here on
            // the code works with the content alone. The other branch does the same.
            ZelXmppDiscoItemsQueryDestruct(&q);
        } else {
            ZelXmppDiscoInfoQuery q;
            EXPECT_NE(ZelXmppDiscoInfoQueryConstructWithValues(&q, ledger), nullptr);
            EXPECT_NE(ZelXmppIqContentConstructDiscoInfoQuery(&content, &q, ledger), nullptr);
            ZelXmppDiscoInfoQueryDestruct(&q);
        }
        EXPECT_NE(ZelXmppIqSetContent(&iq, &content), nullptr);
        ZelXmppIqContentDestruct(&content);
        // The text has to be taken while iq is still alive; the returned string no longer depends
        // on it.
        std::string text = ExtRoot(ZelXmppClientIqEncodeRoot, &iq, ledger);
        ZelXmppIqDestruct(&iq);
        return text;
    }

    // Sends a disco#info request and reads the answer into an iq; its query, or null.
    const ZelXmppDiscoInfoQuery *AskInfo(zeltest::XmppClient &c, const char *id, const char *to, std::unique_ptr<XsdDoc> *doc)
    {
        EXPECT_TRUE(c.Send(DiscoRequest(id, to, false)));
        // The id is searched with its quotes, as the server writes attributes in single quotes.
        // With them 'info1' cannot match inside a longer id such as 'info10'.
        const auto answer = c.Receive(std::string("'") + id + "'");
        EXPECT_TRUE(answer.has_value()) << c.failure() << server->log();
        // The failure is already recorded, so null tells the caller to stop; the tests do so with
        // ASSERT_NE on the returned pointer.
        if (!answer) return nullptr;
        *doc = std::make_unique<XsdDoc>(&ZelXmppClientIqSchema, ExtInClient(*answer), ledger, true, kExtPeerFlags);
        EXPECT_NE((*doc)->root, nullptr) << *answer;
        if ((*doc)->root == nullptr) return nullptr;
        // The way from the iq to its payload: the iq's S0 group, the group's content, then the
        // content's choice, which says which member of the value union is filled.
        const ZelXmppIqContentImpl *ci = ZelXmppIqContentGetImpl_(&ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_((*doc)->as<ZelXmppIq>())->S0)->content);
        EXPECT_EQ(ci->choice, ZEL_XMPPIQCONTENT_DiscoInfoQuery) << *answer;
        // Tested again because the EXPECT above does not stop the function, and the union member
        // may be read only when the choice names it. The pointer leads into *doc, so it lasts as
        // long as that document does.
        return ci->choice == ZEL_XMPPIQCONTENT_DiscoInfoQuery ? &ci->value.discoInfoQuery : nullptr;
    }

    // Declared in the fixture, so it outlives the locals of a test body, among them the parsed
    // documents and the values built with it.
    ZelLedgerAllocator ledger;
};

// The strings are copies and can outlive the parsed document; the forms are pointers into it and
// cannot.
struct ExtInfo {
    std::vector<std::string> identities; // "category/type/name"
    std::set<std::string> features;
    std::vector<const ZelXmppDataElement *> forms;
};

// Flattens a parsed disco#info query into strings that the tests can compare, keeping the order of
// identities and forms but not that of features.
ExtInfo ExtRead(const ZelXmppDiscoInfoQuery *q)
{
    ExtInfo r;
    const ZelXmppDiscoInfoQueryImpl *qi = ZelXmppDiscoInfoQueryGetImpl_(q);
    // Bit 0 of the presence word tells whether the query has its group of children at all. An
    // empty query element leaves it clear and gives a result with no identities, features or
    // forms.
    if ((qi->presence[0] & 1u) == 0) return r;
    const ZelXmppDiscoInfoQueryS0Impl *g = ZelXmppDiscoInfoQueryS0GetImpl_(&qi->S0);
    for (const ZelXmppDiscoInfoIdentity *i = g->identity.begin; i != g->identity.end; ++i) {
        const ZelXmppDiscoInfoIdentityAttrsImpl *a = ZelXmppDiscoInfoIdentityAttrsGetImpl_(&ZelXmppDiscoInfoIdentityGetImpl_(i)->attrs);
        // The name is optional and has its own presence bit. Without it the string still ends in
        // the slash: category "client" and type "pc" give "client/pc/", so a comparison with a
        // name cannot match by accident.
        r.identities.push_back(ExtStr(&a->category) + "/" + ExtStr(&a->type) + "/" + ((a->presence[0] & 1u) ? ExtStr(&a->name) : ""));
    }
    // Going into a set, a feature listed twice counts once and the server's order is lost; the
    // tests ask just whether a feature is there.
    for (const ZelXmppDiscoInfoFeature *f = g->feature.begin; f != g->feature.end; ++f)
        r.features.insert(ExtStr(&ZelXmppDiscoInfoFeatureAttrsGetImpl_(&ZelXmppDiscoInfoFeatureGetImpl_(f)->attrs)->var));
    // The list of further children has its own presence bit and is a list of choices. The X
    // alternatives are kept, as addresses inside the parsed query, and the others are skipped.
    if (g->presence[0] & 1u)
        for (const ZelXmppDiscoInfoQueryS0C0 *c = g->C0.begin; c != g->C0.end; ++c)
            if (ZelXmppDiscoInfoQueryS0C0GetChoice(c) == ZEL_XMPPDISCOINFOQUERYS0C0_X) r.forms.push_back(&ZelXmppDiscoInfoQueryS0C0GetImpl_(c)->value.x);
    return r;
}

// A form's fields as (var, type, first value).
struct ExtField {
    std::string var;
    ZelUint32 type;
    // Holds every value child of the field in document order, not just the first, and is empty for
    // a field without one.
    std::vector<std::string> values;
    // Just the number of options offered; their labels and values are not kept.
    std::size_t options;
};

// Reads a form's fields in document order. The tests rely on that order when they take element 0
// to be FORM_TYPE.
std::vector<ExtField> ExtFields(const ZelXmppDataElement *form)
{
    std::vector<ExtField> out;
    const ZelXmppDataElementS0Impl *s0 = ZelXmppDataElementS0GetImpl_(&ZelXmppDataElementGetImpl_(form)->S0);
    for (const ZelXmppDataField *f = s0->field.begin; f != s0->field.end; ++f) {
        const ZelXmppDataFieldAttrsImpl *a = ZelXmppDataFieldAttrsGetImpl_(&ZelXmppDataFieldGetImpl_(f)->attrs);
        const ZelXmppDataFieldS0Impl *c = ZelXmppDataFieldS0GetImpl_(&ZelXmppDataFieldGetImpl_(f)->S0);
        ExtField e{ExtStr(&a->var), a->type, {}, 0};
        for (const ZelString *v = c->value.begin; v != c->value.end; ++v) e.values.push_back(ExtStr(v));
        // The vector is a begin and end pointer, so their difference is the element count; it is
        // signed, hence the cast.
        e.options = static_cast<std::size_t>(c->option.end - c->option.begin);
        out.push_back(e);
    }
    return out;
}

// The server and its MUC service describe themselves; the server lists the service among its
// items. Written back, identities come before features.
TEST_F(XmppExtensionsProsody, ServerAndMucServiceAreDiscovered)
{
    zeltest::XmppClient alice(*server, "alice", "wonderland");
    ASSERT_TRUE(alice.ready()) << alice.failure() << server->log();

    // Declared outside the calls because the info pointer that AskInfo returns leads into the
    // document held here.
    std::unique_ptr<XsdDoc> doc;
    const ZelXmppDiscoInfoQuery *info = AskInfo(alice, "info1", Prosody::kHost, &doc);
    ASSERT_NE(info, nullptr);
    ExtInfo s = ExtRead(info);
    EXPECT_NE(std::find(s.identities.begin(), s.identities.end(), "server/im/Prosody"), s.identities.end())
        << ::testing::PrintToString(s.identities);
    EXPECT_TRUE(s.features.count("http://jabber.org/protocol/disco#info"));
    EXPECT_TRUE(s.features.count("http://jabber.org/protocol/disco#items"));
    const std::string back = zeltest::XsdWritten(ledger, ZelXmppDiscoInfoQueryEncode, info, "query", ZELXMPPDISCOINFO_NAMESPACE, "jabber:client");
    // The last identity must end before the first feature starts, which orders all of them with
    // one comparison. If no identity was written, rfind gives npos, the largest size_t, and the
    // check fails. A missing feature would let it pass, but the two feature checks above have
    // ruled that out.
    EXPECT_LT(back.rfind("</identity>"), back.find("<feature")) << back;

    // Reusing doc frees the first answer. The strings in s are copies and stay valid, while
    // pointers in s.forms would be stale until s is assigned anew below.
    info = AskInfo(alice, "info2", Prosody::kMuc, &doc);
    ASSERT_NE(info, nullptr);
    s = ExtRead(info);
    // The server lists the multi-user chat's identities in an order of its own (the test server
    // adds a multimedia one).
    EXPECT_NE(std::find_if(s.identities.begin(), s.identities.end(),
                           [](const std::string &i) { return i.rfind("conference/text/", 0) == 0; }),
              s.identities.end())
        << ::testing::PrintToString(s.identities);
    EXPECT_TRUE(s.features.count("http://jabber.org/protocol/muc"));

    // The same round trip as AskInfo makes, done by hand because the answer has to hold the items
    // alternative of the iq's content, where AskInfo accepts the info one.
    ASSERT_TRUE(alice.Send(DiscoRequest("items1", Prosody::kHost, true)));
    const auto answer = alice.Receive("'items1'");
    ASSERT_TRUE(answer.has_value()) << alice.failure() << server->log();
    XsdDoc items(&ZelXmppClientIqSchema, ExtInClient(*answer), ledger, true, kExtPeerFlags);
    ASSERT_NE(items.root, nullptr) << *answer;
    const ZelXmppIqContentImpl *ci = ZelXmppIqContentGetImpl_(&ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(items.as<ZelXmppIq>())->S0)->content);
    ASSERT_EQ(ci->choice, ZEL_XMPPIQCONTENT_DiscoItemsQuery) << *answer;
    const ZelXmppDiscoItemsQueryImpl *qi = ZelXmppDiscoItemsQueryGetImpl_(&ci->value.discoItemsQuery);
    // A query without items has no S0 group, so this bit is tested before the group is read.
    ASSERT_TRUE(qi->presence[0] & 1u) << *answer;
    const ZelXmppDiscoItemsQueryS0Impl *g = ZelXmppDiscoItemsQueryS0GetImpl_(&qi->S0);
    std::vector<std::string> jids;
    for (const ZelXmppDiscoItemsItem *i = g->item.begin; i != g->item.end; ++i)
        jids.push_back(ExtStr(&ZelXmppDiscoItemsItemAttrsGetImpl_(&ZelXmppDiscoItemsItemGetImpl_(i)->attrs)->jid));
    EXPECT_NE(std::find(jids.begin(), jids.end(), Prosody::kMuc), jids.end()) << *answer;
}

// A new room: its owner form read (hidden FORM_TYPE, fixed headings, booleans, lists with their
// options, a private text, fields with a foreign validation child), submitted back with a new name and accepted; the room's disco#info then names
// it and carries the room-info form; a message sent into it reaches a later occupant as history
// with its delay.
TEST_F(XmppExtensionsProsody, RoomIsConfiguredWithOurFormAndKeepsItsHistory)
{
    const std::string room = std::string("lounge@") + Prosody::kMuc;
    zeltest::XmppClient alice(*server, "alice", "wonderland");
    ASSERT_TRUE(alice.ready()) << alice.failure() << server->log();
    ASSERT_TRUE(alice.Send("<presence to='" + room + "/alice'><x xmlns='http://jabber.org/protocol/muc'/></presence>"));
    // In MUC, status 201 in the join's answer says that the join created the room and that the
    // sender owns it. Waiting for it makes sure the owner form is asked for after the room exists.
    ASSERT_TRUE(alice.Receive("status code='201'").has_value()) << alice.failure() << server->log();

    ASSERT_TRUE(alice.Send("<iq type='get' id='cfg1' to='" + room + "'><query xmlns='http://jabber.org/protocol/muc#owner'/></iq>"));
    const auto answer = alice.Receive("'cfg1'");
    ASSERT_TRUE(answer.has_value()) << alice.failure() << server->log();
    // From the namespace declaration the search runs backwards to the start of its tag, so
    // attributes standing before xmlns do no harm: in "<x type='form' xmlns='jabber:x:data'>" the
    // declaration is at 15 and the tag is found at 0. The end is the last "</x>" of the answer.
    const std::size_t from = answer->rfind("<x ", answer->find("xmlns='jabber:x:data'")), to = answer->rfind("</x>");
    ASSERT_NE(from, std::string::npos) << *answer;
    ASSERT_NE(to, std::string::npos) << *answer;
    // The 4 is the length of "</x>", which has to be part of the cut: from 10 and to 50 give 44
    // characters, 10 through 53. The form is parsed as a document of its own, apart from the iq
    // around it.
    XsdDoc form(&ZelXmppDataXSchema, answer->substr(from, to + 4 - from), ledger, true, kExtPeerFlags);
    ASSERT_NE(form.root, nullptr) << *answer;
    EXPECT_EQ(ZelXmppDataElementAttrsGetImpl_(&ZelXmppDataElementGetImpl_(form.as<ZelXmppDataElement>())->attrs)->type,
              ZEL_XMPPDATAELEMENTATTRSTYPE_Form);
    const std::vector<ExtField> fields = ExtFields(form.as<ZelXmppDataElement>());
    ASSERT_FALSE(fields.empty());
    EXPECT_EQ(fields[0].var, "FORM_TYPE");
    EXPECT_EQ(fields[0].type, ZEL_XMPPDATAFIELDATTRSTYPE_Hidden);
    std::set<ZelUint32> types;
    // Collects the types that occur, so the loop below can ask for each expected one whatever its
    // position. A single-choice list without options could not be answered, hence the count check.
    for (const ExtField &f : fields) {
        types.insert(f.type);
        if (f.type == ZEL_XMPPDATAFIELDATTRSTYPE_ListSingle) {
            EXPECT_GT(f.options, 0u) << f.var;
        }
    }
    for (ZelUint32 t : {ZEL_XMPPDATAFIELDATTRSTYPE_Boolean, ZEL_XMPPDATAFIELDATTRSTYPE_ListSingle, ZEL_XMPPDATAFIELDATTRSTYPE_ListMulti,
                        ZEL_XMPPDATAFIELDATTRSTYPE_TextPrivate, ZEL_XMPPDATAFIELDATTRSTYPE_Fixed, ZEL_XMPPDATAFIELDATTRSTYPE_TextSingle})
        EXPECT_TRUE(types.count(t)) << t << " in " << *answer;

    // Submitted back: the same fields, the room's name replaced.
    const ZelXmppDataElementS0Impl *s0 = ZelXmppDataElementS0GetImpl_(&ZelXmppDataElementGetImpl_(form.as<ZelXmppDataElement>())->S0);
    // Holds the answer's fields until they are set on the submit form. The form that was read
    // stays as it is, since each field is copied before it is changed.
    ZelVector_ZelXmppDataField submitted;
    ZelVector_ZelXmppDataFieldConstruct(&submitted, ledger);
    bool named = false;
    for (const ZelXmppDataField *f = s0->field.begin; f != s0->field.end; ++f) {
        ZelXmppDataField copy;
        ZelXmppDataFieldConstructCopy(&copy, f);
        if (ExtStr(&ZelXmppDataFieldAttrsGetImpl_(&ZelXmppDataFieldGetImpl_(f)->attrs)->var) == "muc#roomconfig_roomname") {
            ZelVector_ZelString v;
            ZelString name;
            ZelVector_ZelStringConstruct(&v, ledger);
            // The name holds '<', '&', '>' and quotes on purpose: it has to be escaped in our
            // form, understood by the server, and come back the same in the room's identity
            // further down.
            ASSERT_NE(ZelStringConstructCStr(&name, "Lounge <&> 'us'", ledger), nullptr);
            ASSERT_TRUE(ZelVector_ZelStringPushBack(&v, &name));
            // A field takes a vector of values because some field types carry several; the room
            // name has one. It is set on the copy, and the string and the vector are released
            // right after.
            ASSERT_NE(ZelXmppDataFieldSetValue(&copy, &v), nullptr);
            ZelStringDestruct(&name);
            ZelVector_ZelStringDestruct(&v);
            named = true;
        }
        // Pushed for every field, renamed or not, so the answer is as complete as the form. The
        // copy is destructed at the end of each round because the next one constructs it afresh.
        ASSERT_TRUE(ZelVector_ZelXmppDataFieldPushBack(&submitted, &copy));
        ZelXmppDataFieldDestruct(&copy);
    }
    // Without this check a form lacking the name field would be submitted unchanged, and the fault
    // would show up only later, as a wrong identity name.
    ASSERT_TRUE(named) << *answer;
    ZelXmppDataElement submit;
    ASSERT_NE(ZelXmppDataElementConstructWithValues(&submit, ZEL_XMPPDATAELEMENTATTRSTYPE_Submit, ledger), nullptr);
    ASSERT_NE(ZelXmppDataElementSetField(&submit, &submitted), nullptr);
    ZelVector_ZelXmppDataFieldDestruct(&submitted);
    // The last argument is the namespace around the element, that of the owner query it is pasted
    // into below. It differs from the form's, so the x element has to declare its own.
    const std::string x = zeltest::XsdWritten(ledger, ZelXmppDataElementEncode, &submit, "x", ZELXMPPDATA_NAMESPACE,
                                              "http://jabber.org/protocol/muc#owner");
    ZelXmppDataElementDestruct(&submit);
    ASSERT_TRUE(alice.Send("<iq type='set' id='cfg2' to='" + room + "'><query xmlns='http://jabber.org/protocol/muc#owner'>" + x +
                           "</query></iq>"));
    const auto accepted = alice.Receive("'cfg2'");
    ASSERT_TRUE(accepted.has_value()) << alice.failure() << server->log();
    // An error answer carries the same id, so having received 'cfg2' does not yet mean that the
    // form was accepted; the type does. The submitted form is printed to show what was refused.
    EXPECT_NE(accepted->find("type='result'"), std::string::npos) << *accepted << "\n" << x;

    std::unique_ptr<XsdDoc> doc;
    const ZelXmppDiscoInfoQuery *info = AskInfo(alice, "info3", room.c_str(), &doc);
    ASSERT_NE(info, nullptr);
    // The forms in r lead into doc, which therefore has to stay in place until roomInfo has been
    // read.
    const ExtInfo r = ExtRead(info);
    ASSERT_FALSE(r.identities.empty());
    EXPECT_EQ(r.identities[0], "conference/text/Lounge <&> 'us'");
    ASSERT_FALSE(r.forms.empty());
    const std::vector<ExtField> roomInfo = ExtFields(r.forms[0]);
    ASSERT_FALSE(roomInfo.empty());
    // The first field is taken to be the form's type, and its values are compared as a whole, so a
    // second value would fail the test as well.
    EXPECT_EQ(roomInfo[0].values, std::vector<std::string>{"http://jabber.org/protocol/muc#roominfo"});

    // History: alice speaks, bob joins later and reads it with its delay.
    ASSERT_TRUE(alice.Send("<message to='" + room + "' type='groupchat'><body>before you came</body></message>"));
    // A room sends a groupchat message back to its sender too. Once alice sees her own text the
    // room has handled it, so bob, who joins after this, can get it only as history.
    ASSERT_TRUE(alice.Receive("before you came").has_value()) << alice.failure() << server->log();
    zeltest::XmppClient bob(*server, "bob", "builder");
    ASSERT_TRUE(bob.ready()) << bob.failure() << server->log();
    ASSERT_TRUE(bob.Send("<presence to='" + room + "/bob'><x xmlns='http://jabber.org/protocol/muc'/></presence>"));
    const auto history = bob.Receive("before you came");
    ASSERT_TRUE(history.has_value()) << bob.failure() << server->log();
    XsdDoc message(&ZelXmppClientMessageSchema, ExtInClient(*history), ledger, true, kExtPeerFlags);
    ASSERT_NE(message.root, nullptr) << *history;
    const ZelXmppMessageS0Impl *ms = ZelXmppMessageS0GetImpl_(&ZelXmppMessageGetImpl_(message.as<ZelXmppMessage>())->S0);
    // Stays null if the message has no delay among its extension children. If there were several,
    // the loop would keep the last.
    const ZelXmppDelayElement *delay = nullptr;
    for (const ZelXmppMessageS0C1 *c = ms->S0C1.begin; c != ms->S0C1.end; ++c)
        if (ZelXmppMessageS0C1GetChoice(c) == ZEL_XMPPMESSAGES0C1_Delay) delay = &ZelXmppMessageS0C1GetImpl_(c)->value.delay;
    ASSERT_NE(delay, nullptr) << *history;
    const ZelXmppDelayElementAttrsImpl *da = ZelXmppDelayElementAttrsGetImpl_(&ZelXmppDelayElementGetImpl_(delay)->attrs);
    const std::string stamp = ExtStr(&da->stamp);
    // Also guards the index checks below. "2024-01-02T03:04:05Z" has 20 characters, with '-' at 4,
    // 'T' at 10 and 'Z' at 19; a longer stamp with a fraction is accepted here.
    ASSERT_GE(stamp.size(), 20u) << *history;
    EXPECT_EQ(stamp[4], '-');
    EXPECT_EQ(stamp[10], 'T');
    EXPECT_EQ(stamp.back(), 'Z');
    // The stamp has to be written back as the same text it was read as. The leading space makes
    // sure that a whole attribute name matches.
    EXPECT_NE(zeltest::XsdWritten(ledger, ZelXmppDelayElementEncode, delay, "delay", ZELXMPPDELAY_NAMESPACE, "jabber:client")
                  .find(" stamp=\"" + stamp + "\""),
              std::string::npos);
}

// A chat message to Bob while he has no session waits in the server's offline store; his next
// session, once available, receives it with the server's delay: from the server's domain, the
// stamp a UTC time without fraction between the sending and the delivery.
TEST_F(XmppExtensionsProsody, OfflineMessageArrivesWithTheServersDelay)
{
    // Taken before the message is sent, as the lower bound for the server's stamp; the upper bound
    // is taken once bob has received it.
    const std::time_t before = std::time(nullptr);
    {
        zeltest::XmppClient alice(*server, "alice", "wonderland");
        ASSERT_TRUE(alice.ready()) << alice.failure() << server->log();
        ASSERT_TRUE(alice.Send("<message to='bob@localhost' type='chat' id='off1'><body>while you were out</body></message>"));
        // The server handles a session's stanzas in order: once the ping is answered, the
        // message is stored.
        ASSERT_TRUE(alice.Send("<iq type='get' id='ping1' to='localhost'><ping xmlns='urn:xmpp:ping'/></iq>"));
        ASSERT_TRUE(alice.Receive("ping1").has_value()) << alice.failure() << server->log();
    }
    zeltest::XmppClient bob(*server, "bob", "builder");
    ASSERT_TRUE(bob.ready()) << bob.failure() << server->log();
    // A session counts as available only after its first presence, and that is when a server hands
    // over the messages it kept. Without this line the wait below would run out.
    ASSERT_TRUE(bob.Send("<presence/>"));
    const auto kept = bob.Receive("while you were out");
    ASSERT_TRUE(kept.has_value()) << bob.failure() << server->log();
    const std::time_t after = std::time(nullptr);
    SCOPED_TRACE(*kept);
    XsdDoc message(&ZelXmppClientMessageSchema, ExtInClient(*kept), ledger, true, kExtPeerFlags);
    ASSERT_NE(message.root, nullptr);
    const ZelXmppMessageS0Impl *ms = ZelXmppMessageS0GetImpl_(&ZelXmppMessageGetImpl_(message.as<ZelXmppMessage>())->S0);
    const ZelXmppDelayElement *delay = nullptr;
    for (const ZelXmppMessageS0C1 *c = ms->S0C1.begin; c != ms->S0C1.end; ++c)
        if (ZelXmppMessageS0C1GetChoice(c) == ZEL_XMPPMESSAGES0C1_Delay) delay = &ZelXmppMessageS0C1GetImpl_(c)->value.delay;
    ASSERT_NE(delay, nullptr);
    const ZelXmppDelayElementAttrsImpl *da = ZelXmppDelayElementAttrsGetImpl_(&ZelXmppDelayElementGetImpl_(delay)->attrs);
    // Bit 0 stands for the optional from attribute; it is asserted before the value is compared.
    ASSERT_TRUE(da->presence[0] & 1u);
    EXPECT_EQ(ExtStr(&da->from), "localhost");
    const std::string stamp = ExtStr(&da->stamp);
    // The exact length rules out a fraction of a second, which would make the stamp longer than 20
    // characters.
    ASSERT_EQ(stamp.size(), 20u) << "YYYY-MM-DDThh:mm:ssZ, no fraction";
    ZelTime t = 0;
    ASSERT_NE(ZelXmppDateTimeConstructFromString(&t, stamp.c_str()), nullptr);
    // The parsed time is in nanoseconds since the epoch and time() gives whole seconds:
    // 1700000000000000000 / 1000000000 is 1700000000. Both bounds are inclusive, because sending,
    // storing and delivering can all fall within one second.
    EXPECT_GE(t / 1000000000, static_cast<ZelTime>(before));
    EXPECT_LE(t / 1000000000, static_cast<ZelTime>(after));
    // Compared in full: from comes before stamp, the element declares its own namespace inside
    // jabber:client, and an empty element is written as a start and an end tag.
    EXPECT_EQ(zeltest::XsdWritten(ledger, ZelXmppDelayElementEncode, delay, "delay", ZELXMPPDELAY_NAMESPACE, "jabber:client"),
              "<delay xmlns=\"urn:xmpp:delay\" from=\"localhost\" stamp=\"" + stamp + "\"></delay>");
}

// Camera control from one session to another through the server: the commands arrive in their
// order with their numbers.
TEST_F(XmppExtensionsProsody, CameraControlTravelsBetweenSessions)
{
    zeltest::XmppClient alice(*server, "alice", "wonderland");
    zeltest::XmppClient bob(*server, "bob", "builder");
    ASSERT_TRUE(alice.ready()) << alice.failure() << server->log();
    ASSERT_TRUE(bob.ready()) << bob.failure() << server->log();

    // The message is built from the inside out: command, choice, vector of choices, commands,
    // camera message, child, vector of children, message. Each inner value is destructed once the
    // next one out has been built from it.
    ZelVector_ZelXmppFeccCommandChoice choices;
    ZelVector_ZelXmppFeccCommandChoiceConstruct(&choices, ledger);
    ZelXmppFeccGo go;
    ZelXmppFeccNudge nudge;
    ZelXmppFeccCommandChoice c;
    ASSERT_NE(ZelXmppFeccGoConstructWithValues(&go, "pan", -0.25, ledger), nullptr);
    ASSERT_NE(ZelXmppFeccCommandChoiceConstructGo(&c, &go, ledger), nullptr);
    ASSERT_TRUE(ZelVector_ZelXmppFeccCommandChoicePushBack(&choices, &c));
    // c is used for both commands, so the first value has to be released before the second is
    // constructed in the same place.
    ZelXmppFeccCommandChoiceDestruct(&c);
    ASSERT_NE(ZelXmppFeccNudgeConstructWithValues(&nudge, "zoom", 2, ledger), nullptr);
    ASSERT_NE(ZelXmppFeccCommandChoiceConstructNudge(&c, &nudge, ledger), nullptr);
    ASSERT_TRUE(ZelVector_ZelXmppFeccCommandChoicePushBack(&choices, &c));
    ZelXmppFeccCommandChoiceDestruct(&c);
    ZelXmppFeccNudgeDestruct(&nudge);
    ZelXmppFeccGoDestruct(&go);
    ZelXmppFeccCommands cmds;
    ASSERT_NE(ZelXmppFeccCommandsConstructWithValues(&cmds, "front camera", ledger), nullptr);
    // The order in which the choices were pushed, go and then nudge, is the order the receiver
    // checks below.
    ASSERT_NE(ZelXmppFeccCommandsSetCommandChoice(&cmds, &choices), nullptr);
    ZelVector_ZelXmppFeccCommandChoiceDestruct(&choices);
    ZelXmppFeccMessage fecc;
    ASSERT_NE(ZelXmppFeccMessageConstructWithValues(&fecc, ledger), nullptr);
    ASSERT_NE(ZelXmppFeccMessageSetCmds(&fecc, &cmds), nullptr);
    ZelXmppFeccCommandsDestruct(&cmds);
    ZelXmppMessageS0C0 child;
    ASSERT_NE(ZelXmppMessageS0C0ConstructFecc(&child, &fecc, ledger), nullptr);
    ZelXmppFeccMessageDestruct(&fecc);
    ZelVector_ZelXmppMessageS0C0 children;
    ASSERT_NE(ZelVector_ZelXmppMessageS0C0ConstructN(&children, 1, &child, ledger), nullptr);
    ZelXmppMessageS0C0Destruct(&child);
    ZelXmppMessage message;
    ASSERT_NE(ZelXmppMessageConstructWithValues(&message, ledger), nullptr);
    ASSERT_NE(ZelXmppMessageSetToCStr(&message, bob.jid().c_str()), nullptr);
    ASSERT_NE(ZelXmppMessageSetType(&message, ZEL_XMPPMESSAGEATTRSTYPE_Normal), nullptr);
    ASSERT_NE(ZelXmppMessageSetS0C0(&message, &children), nullptr);
    ZelVector_ZelXmppMessageS0C0Destruct(&children);
    // Written before the message is destructed, and kept to the end so that a failed delivery can
    // print what was sent.
    const std::string text = ExtRoot(ZelXmppClientMessageEncodeRoot, &message, ledger);
    ZelXmppMessageDestruct(&message);
    ASSERT_TRUE(alice.Send(text));

    // The message was given no id, so the wait looks for text that its camera payload has to
    // carry.
    const auto received = bob.Receive("ZelXmppFecc.xsd");
    ASSERT_TRUE(received.has_value()) << text << bob.failure() << server->log();
    XsdDoc doc(&ZelXmppClientMessageSchema, ExtInClient(*received), ledger, true, kExtPeerFlags);
    ASSERT_NE(doc.root, nullptr) << *received;
    const ZelXmppMessageS0Impl *ms = ZelXmppMessageS0GetImpl_(&ZelXmppMessageGetImpl_(doc.as<ZelXmppMessage>())->S0);
    // Exactly one child is required, which also makes it valid to read through begin in the lines
    // below.
    ASSERT_EQ(ms->S0C0.end - ms->S0C0.begin, 1) << *received;
    ASSERT_EQ(ZelXmppMessageS0C0GetChoice(ms->S0C0.begin), ZEL_XMPPMESSAGES0C0_Fecc);
    const ZelXmppFeccMessageS0Impl *fs =
        ZelXmppFeccMessageS0GetImpl_(&ZelXmppFeccMessageGetImpl_(&ZelXmppMessageS0C0GetImpl_(ms->S0C0.begin)->value.fecc)->S0);
    ASSERT_TRUE(fs->presence[0] & 1u);
    const ZelXmppFeccCommandsImpl *ci = ZelXmppFeccCommandsGetImpl_(&fs->cmds);
    EXPECT_EQ(ExtStr(&ZelXmppFeccCommandsAttrsGetImpl_(&ci->attrs)->source), "front camera");
    // Two commands exactly, so begin + 1 is valid, and a lost or doubled command fails here.
    ASSERT_EQ(ci->commandChoice.end - ci->commandChoice.begin, 2);
    const ZelXmppFeccCommandChoiceImpl *first = ZelXmppFeccCommandChoiceGetImpl_(ci->commandChoice.begin);
    const ZelXmppFeccCommandChoiceImpl *second = ZelXmppFeccCommandChoiceGetImpl_(ci->commandChoice.begin + 1);
    // The choices are asserted before the values are read, since each value sits in a union whose
    // filled member the choice names.
    ASSERT_EQ(first->choice, ZEL_XMPPFECCCOMMANDCHOICE_Go);
    ASSERT_EQ(second->choice, ZEL_XMPPFECCCOMMANDCHOICE_Nudge);
    // Compared exactly: -0.25 is a power of two and has an exact binary form, so the way through
    // decimal text loses nothing.
    EXPECT_EQ(ZelXmppFeccGoAttrsGetImpl_(&ZelXmppFeccGoGetImpl_(&first->value.go)->attrs)->vel, -0.25);
    EXPECT_EQ(ZelXmppFeccNudgeAttrsGetImpl_(&ZelXmppFeccNudgeGetImpl_(&second->value.nudge)->attrs)->nudges, 2);
}

// What slixmpp's own plug-ins send: a chat state, extended addresses and a submitted form in one
// chat message, each read into its alternative and written back.
TEST_F(XmppExtensionsProsody, SlixmppChatStateAddressesAndFormAreRead)
{
    // Alice is connected first because her address is one of the arguments the slixmpp process is
    // started with.
    zeltest::XmppClient alice(*server, "alice", "wonderland");
    ASSERT_TRUE(alice.ready()) << alice.failure() << server->log();
    zeltest::SlixmppClient bob(*server, "bob", "builder", {"extensions", alice.jid()});
    ASSERT_TRUE(bob.ready()) << bob.failure() << server->log();
    const auto received = alice.Receive("chatstates");
    ASSERT_TRUE(received.has_value()) << alice.failure() << server->log();
    SCOPED_TRACE(*received);
    XsdDoc doc(&ZelXmppClientMessageSchema, ExtInClient(*received), ledger, true, kExtPeerFlags);
    ASSERT_NE(doc.root, nullptr);
    const ZelXmppMessageS0Impl *ms = ZelXmppMessageS0GetImpl_(&ZelXmppMessageGetImpl_(doc.as<ZelXmppMessage>())->S0);
    bool composing = false;
    // The OR keeps the flag set once the state has been seen, so other children before or after it
    // do not matter.
    for (const ZelXmppMessageS0C0 *c = ms->S0C0.begin; c != ms->S0C0.end; ++c)
        composing = composing || ZelXmppMessageS0C0GetChoice(c) == ZEL_XMPPMESSAGES0C0_Composing;
    EXPECT_TRUE(composing);
    const ZelXmppAddresses *addresses = nullptr;
    for (const ZelXmppMessageS0C1 *c = ms->S0C1.begin; c != ms->S0C1.end; ++c)
        if (ZelXmppMessageS0C1GetChoice(c) == ZEL_XMPPMESSAGES0C1_Addresses) addresses = &ZelXmppMessageS0C1GetImpl_(c)->value.addresses;
    ASSERT_NE(addresses, nullptr);
    const ZelXmppAddressesS0Impl *as = ZelXmppAddressesS0GetImpl_(&ZelXmppAddressesGetImpl_(addresses)->S0);
    // Two addresses exactly; the second is read through begin + 1 further down.
    ASSERT_EQ(as->address.end - as->address.begin, 2);
    const ZelXmppAddressAttrsImpl *first = ZelXmppAddressAttrsGetImpl_(&ZelXmppAddressGetImpl_(as->address.begin)->attrs);
    EXPECT_EQ(first->type, ZEL_XMPPADDRESSATTRSTYPE_To);
    EXPECT_EQ(ExtStr(&first->jid), "carol@localhost");
    EXPECT_EQ(ExtStr(&first->desc), "Carol & co");
    EXPECT_EQ(ExtStr(&first->delivered), "true"); // not sent: read as the one value it may hold
    EXPECT_EQ(ZelXmppAddressAttrsGetImpl_(&ZelXmppAddressGetImpl_(as->address.begin + 1)->attrs)->type, ZEL_XMPPADDRESSATTRSTYPE_Cc);

    const std::string back = ExtRoot(ZelXmppClientMessageEncodeRoot, doc.as<ZelXmppMessage>(), ledger);
    EXPECT_NE(back.find("<composing xmlns=\"http://jabber.org/protocol/chatstates\"></composing>"), std::string::npos) << back;
    // The attribute that was not sent is written out all the same, with its one value, and the '&'
    // of the description is escaped again.
    EXPECT_NE(back.find("<address delivered=\"true\" desc=\"Carol &amp; co\" jid=\"carol@localhost\" type=\"to\"></address>"),
              std::string::npos)
        << back;
    // The form came as a foreign child of the message and is read by the forms schema.
    const std::size_t from = received->rfind("<x ", received->find("jabber:x:data")), to = received->find("</x>", from);
    ASSERT_NE(from, std::string::npos);
    XsdDoc form(&ZelXmppDataXSchema, received->substr(from, to + 4 - from), ledger, true, kExtPeerFlags);
    ASSERT_NE(form.root, nullptr);
    const std::vector<ExtField> fields = ExtFields(form.as<ZelXmppDataElement>());
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].var, "FORM_TYPE");
    EXPECT_EQ(fields[0].type, ZEL_XMPPDATAFIELDATTRSTYPE_Hidden);
    EXPECT_EQ(fields[1].var, "nick");
    // The value is compared unescaped: the '<' has to travel as an entity, and the parser turns it
    // back.
    EXPECT_EQ(fields[1].values, std::vector<std::string>{"j<o>"});
}

// slixmpp asks our session for its disco#info; the answer we write (our identity, then our
// features) is what its XEP-0030 plug-in reads.
TEST_F(XmppExtensionsProsody, SlixmppReadsOurDiscoInfoAnswer)
{
    zeltest::XmppClient alice(*server, "alice", "wonderland");
    ASSERT_TRUE(alice.ready()) << alice.failure() << server->log();
    zeltest::SlixmppClient bob(*server, "bob", "builder", {"disco-info", alice.jid()});
    ASSERT_TRUE(bob.ready()) << bob.failure() << server->log();
    const auto request = alice.Receive("disco#info");
    ASSERT_TRUE(request.has_value()) << alice.failure() << server->log();
    XsdDoc asked(&ZelXmppClientIqSchema, ExtInClient(*request), ledger, true, kExtPeerFlags);
    ASSERT_NE(asked.root, nullptr) << *request;
    // Leads into asked, which lives to the end of the test; the id and the sender are read from it
    // when the answer is addressed.
    const ZelXmppIqAttrsImpl *ra = ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(asked.as<ZelXmppIq>())->attrs);
    EXPECT_EQ(ra->type, ZEL_XMPPIQATTRSTYPE_Get);

    ZelXmppDiscoInfoIdentity id;
    ASSERT_NE(ZelXmppDiscoInfoIdentityConstructWithValues(&id, 0, "client", "pc", ledger), nullptr);
    ASSERT_NE(ZelXmppDiscoInfoIdentitySetNameCStr(&id, "TesmoUser"), nullptr);
    ZelVector_ZelXmppDiscoInfoIdentity ids;
    ASSERT_NE(ZelVector_ZelXmppDiscoInfoIdentityConstructN(&ids, 1, &id, ledger), nullptr);
    ZelXmppDiscoInfoIdentityDestruct(&id);
    ZelVector_ZelXmppDiscoInfoFeature features;
    ZelVector_ZelXmppDiscoInfoFeatureConstruct(&features, ledger);
    // The list serves twice, to build the answer and to check what slixmpp read, so a feature
    // added here is tested without further changes.
    const char *const vars[] = {"http://jabber.org/protocol/disco#info", "urn:xmpp:ping", "http://jabber.org/protocol/chatstates",
                                "http://tesmo.invalid/ns/ZelXmppHello.xsd"};
    for (const char *var : vars) {
        ZelXmppDiscoInfoFeature f;
        ASSERT_NE(ZelXmppDiscoInfoFeatureConstructWithValues(&f, 0, var, ledger), nullptr);
        ASSERT_TRUE(ZelVector_ZelXmppDiscoInfoFeaturePushBack(&features, &f));
        ZelXmppDiscoInfoFeatureDestruct(&f);
    }
    ZelXmppDiscoInfoQueryS0 group;
    // The group takes identities and features as two separate vectors, which is how the writer can
    // put all identities first.
    ASSERT_NE(ZelXmppDiscoInfoQueryS0Construct(&group, &ids, &features, ledger), nullptr);
    ZelVector_ZelXmppDiscoInfoFeatureDestruct(&features);
    ZelVector_ZelXmppDiscoInfoIdentityDestruct(&ids);
    ZelXmppDiscoInfoQuery query;
    ASSERT_NE(ZelXmppDiscoInfoQueryConstructWithValues(&query, ledger), nullptr);
    ASSERT_NE(ZelXmppDiscoInfoQuerySetS0(&query, &group), nullptr);
    ZelXmppDiscoInfoQueryS0Destruct(&group);
    ZelXmppIq iq;
    // The answer has to repeat the request's id and go to its sender, or the asking side cannot
    // match it to its request. The temporary strings live until the call has returned, so their
    // c_str pointers are good for it.
    ASSERT_NE(ZelXmppIqConstructWithValues(&iq, ExtStr(&ra->id).c_str(), ZEL_XMPPIQATTRSTYPE_Result, ledger), nullptr);
    ASSERT_NE(ZelXmppIqSetToCStr(&iq, ExtStr(&ra->from).c_str()), nullptr);
    ZelXmppIqContent content;
    ASSERT_NE(ZelXmppIqContentConstructDiscoInfoQuery(&content, &query, ledger), nullptr);
    ZelXmppDiscoInfoQueryDestruct(&query);
    ASSERT_NE(ZelXmppIqSetContent(&iq, &content), nullptr);
    ZelXmppIqContentDestruct(&content);
    const std::string answer = ExtRoot(ZelXmppClientIqEncodeRoot, &iq, ledger);
    ZelXmppIqDestruct(&iq);
    ASSERT_TRUE(alice.Send(answer));

    // The identity is awaited before the features, in the order in which the peer prints them.
    const auto identity = bob.ReadUntil("IDENTITY ", std::chrono::seconds(10));
    ASSERT_TRUE(identity.has_value()) << answer << bob.failure() << server->log();
    EXPECT_EQ(*identity, "IDENTITY \"client\" \"pc\" \"TesmoUser\"");
    std::set<std::string> read;
    // One line is read for each feature sent, with ten seconds for each. If one were printed twice
    // in place of another, the set would lack the missing one and the last loop would name it.
    for (std::size_t i = 0; i < std::size(vars); ++i) {
        const auto line = bob.ReadUntil("FEATURE ", std::chrono::seconds(10));
        ASSERT_TRUE(line.has_value()) << answer << bob.failure();
        // Cuts the prefix and leaves the quotes: FEATURE "urn:xmpp:ping" becomes "urn:xmpp:ping"
        // with its quotes, which is why the check below puts quotes around each name.
        read.insert(line->substr(std::string("FEATURE ").size()));
    }
    for (const char *var : vars) EXPECT_TRUE(read.count(std::string("\"") + var + "\"")) << var;
}

} // namespace
