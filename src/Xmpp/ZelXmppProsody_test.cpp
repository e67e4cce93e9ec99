// Stanzas against a real server (prosody on loopback, tests/xmpp): what our writers produce is
// sent by a client, and what the server and a second client (slixmpp) send back is parsed, as a
// connection reads it (sequences in any order, values validated), through the "jabber:client"
// stanza elements (schemas/XmppClient).
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelJingleXsd.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "Xsd/ZelXmppPingXsd.h"
#include "Xsd/ZelXmppRosterXsd.h"
#include "Xsd/ZelXmppStanzaErrorXsd.h"
#include "Xsd/ZelXmppStanzasXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelXsdTestDoc.h"
#include "xmpp/ZelProsody.h"
#include "xmpp/ZelProsodyTest.h"

namespace {

using zeltest::Prosody;
using zeltest::Str;
using zeltest::XmppClient;
using zeltest::XsdDoc;

// Shared by the parses of this suite. A parse that fails leaves doc.root null, so the tests assert
// on the root before they read anything through it.
constexpr ZelUint32 kConnectionParseFlags =
    ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate | ZEL_XSDPARSERFLAG_ValidationIsError;

// A stanza cut out of the server's stream inherits the stream's default namespace; as a document
// of its own it states it.
std::string InClientNamespace(std::string stanza)
{
    // The first space, > or / ends the element name, so the declaration goes in right behind it:
    // in <iq type='result'> that is index 3, giving <iq xmlns='jabber:client' type='result'>, and
    // <iq/> becomes <iq xmlns='jabber:client'/>.
    const size_t tagEnd = stanza.find_first_of(" >/");
    const size_t startEnd = stanza.find('>');
    // Just the start tag is searched, since a child such as a roster query states its own xmlns,
    // which must not count as the stanza's. The leading space and the = keep a prefix declaration
    // like xmlns:x= from matching.
    if (stanza.substr(0, startEnd).find(" xmlns=") == std::string::npos)
        stanza.insert(tagEnd, " xmlns='jabber:client'");
    return stanza;
}

// Adds to the server fixture the allocator that the tests hand to the records and strings they
// build, and a writer for the roster query that goes inside an iq.
class XmppProsody : public zeltest::ProsodyTest {
protected:

    // Encodes the query as a child of a jabber:client stanza. The roster namespace differs from
    // the surrounding one, so the query states its own xmlns; without it the server would not take
    // the element for a roster request. The text is copied out before the string that holds it is
    // destructed.
    std::string Written(const ZelXmppRosterQuery *q)
    {
        ZelString out;
        ZelStringConstructDefault(&out, ledger);
        EXPECT_TRUE(ZelXmppRosterQueryEncode(q, "query", "", ZELXMPPROSTER_NAMESPACE, "jabber:client", 0, &out));
        std::string s = Str(&out);
        ZelStringDestruct(&out);
        return s;
    }

    ZelLedgerAllocator ledger;
};

// Returns a view into the parsed iq, not a copy, so the pointer is good only while doc lives.
// Callers test the presence bits before they read a member: in this suite bit 0 stands for the
// content and bit 1 for the error.
const ZelXmppIqS0Impl *IqContent(const XsdDoc &doc) { return ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(doc.as<ZelXmppIq>())->S0); }

// Borrows from doc in the same way and takes the root to be an iq, so doc.root has to be checked
// first.
const ZelXmppIqAttrsImpl *IqAttrs(const XsdDoc &doc)
{
    return ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(doc.as<ZelXmppIq>())->attrs);
}

// Null means either that the iq has no content or that its content is another element. A roster
// query without items is still a query and gives a pointer, which lets the caller tell an empty
// roster from a missing one.
const ZelXmppRosterQuery *RosterPayload(const XsdDoc &doc)
{
    const ZelXmppIqS0Impl *s0 = IqContent(doc);
    if (!(s0->presence[0] & 1u)) return nullptr;
    const ZelXmppIqContentImpl *c = ZelXmppIqContentGetImpl_(&s0->content);
    // The choice tells which member of value is in use, so the address of rosterQuery is handed
    // out only when the choice names it.
    return c->choice == ZEL_XMPPIQCONTENT_RosterQuery ? &c->value.rosterQuery : nullptr;
}

// Roster set, push and get: the item we wrote comes back in the push and in the roster, with the
// server's subscription; its removal comes back as a push with subscription remove.
TEST_F(XmppProsody, RosterSetPushGetAndRemoval)
{
    XmppClient alice(*server, "alice", "wonderland");
    ASSERT_TRUE(alice.ready()) << alice.failure() << server->log();

    ZelXmppRosterItem item;
    ASSERT_NE(ZelXmppRosterItemConstructWithValuesCStr(&item, "bob@localhost", ledger), nullptr);
    ZelString name;
    // The name holds &, quotes and angle brackets, so it survives the round trip only if the
    // writer escapes it in the attribute and the parser undoes what the server wrote.
    ZelStringConstructCStr(&name, "Bob & \"the\" <builder>", ledger);
    ASSERT_NE(ZelXmppRosterItemSetName(&item, &name), nullptr);
    // The local string is finished with once the setter has succeeded; the item is used long after
    // this and does not rely on it. The groups below are handled in the same way.
    ZelStringDestruct(&name);
    ZelVector_ZelString groups;
    ZelVector_ZelStringConstruct(&groups, ledger);
    for (const char *g : {"Friends", "Work"}) {
        ZelString s;
        ZelStringConstructCStr(&s, g, ledger);
        ASSERT_TRUE(ZelVector_ZelStringPushBack(&groups, &s));
        ZelStringDestruct(&s);
    }
    ASSERT_NE(ZelXmppRosterItemSetGroup(&item, &groups), nullptr);
    ZelVector_ZelStringDestruct(&groups);

    // Wraps one item in a query and sends it as a set under the given id, so that adding and
    // removing differ only in the item passed. The query is written to text before it is
    // destructed.
    auto sendSet = [&](const ZelXmppRosterItem *it, const char *id) {
        ZelXmppRosterQuery q;
        ASSERT_NE(ZelXmppRosterQueryConstructWithValues(&q, ledger), nullptr);
        ZelVector_ZelXmppRosterItem items;
        ZelVector_ZelXmppRosterItemConstruct(&items, ledger);
        // Room for two with one item pushed: what is written must follow the number of items, not
        // the room reserved, as itemOf later accepts exactly one.
        ASSERT_TRUE(ZelVector_ZelXmppRosterItemReserve(&items, 2));
        ASSERT_TRUE(ZelVector_ZelXmppRosterItemPushBack(&items, it));
        ASSERT_NE(ZelXmppRosterQuerySetItem(&q, &items), nullptr);
        ZelVector_ZelXmppRosterItemDestruct(&items);
        ASSERT_TRUE(alice.Send(std::string("<iq type='set' id='") + id + "'>" + Written(&q) + "</iq>"));
        ZelXmppRosterQueryDestruct(&q);
    };
    // Returns the item only if the query holds exactly one; none and several both give null, so a
    // caller's null check also covers the count. The pointer borrows from the document the query
    // belongs to.
    auto itemOf = [](const ZelXmppRosterQuery *q) -> const ZelXmppRosterItem * {
        const ZelXmppRosterQueryS0Impl *s0 = ZelXmppRosterQueryS0GetImpl_(&ZelXmppRosterQueryGetImpl_(q)->S0);
        if (!(s0->presence[0] & 1u) || s0->item.end - s0->item.begin != 1) return nullptr;
        return s0->item.begin;
    };

    // Pushes go to the resources that asked for the roster: ask first (it is empty).
    ZelXmppRosterQuery get;
    ASSERT_NE(ZelXmppRosterQueryConstructWithValues(&get, ledger), nullptr);
    ASSERT_TRUE(alice.Send("<iq type='get' id='get0'>" + Written(&get) + "</iq>"));
    std::optional<std::string> empty = alice.Receive("get0");
    ASSERT_TRUE(empty.has_value()) << alice.failure();
    {
        XsdDoc doc(&ZelXmppClientIqSchema, InClientNamespace(*empty), ledger, true, kConnectionParseFlags);
        ASSERT_NE(doc.root, nullptr) << *empty;
        const ZelXmppRosterQuery *q = RosterPayload(doc);
        ASSERT_NE(q, nullptr) << *empty;
        EXPECT_FALSE(ZelXmppRosterQueryS0HasItem(&ZelXmppRosterQueryGetImpl_(q)->S0)) << *empty;
    }

    sendSet(&item, "set1");
    // The server chooses the id of a push itself, so the wait goes by the roster namespace
    // instead. The answer to the set has the id set1 and is taken further down.
    std::optional<std::string> push = alice.Receive("jabber:iq:roster");
    ASSERT_TRUE(push.has_value()) << alice.failure();
    {
        XsdDoc doc(&ZelXmppClientIqSchema, InClientNamespace(*push), ledger, true, kConnectionParseFlags);
        ASSERT_NE(doc.root, nullptr) << *push;
        // A push is a request by the server, so its type is set, whereas the answer to a get has
        // the type result.
        EXPECT_EQ(IqAttrs(doc)->type, ZEL_XMPPIQATTRSTYPE_Set);
        const ZelXmppRosterQuery *q = RosterPayload(doc);
        ASSERT_NE(q, nullptr) << *push;
        const ZelXmppRosterItem *pushed = itemOf(q);
        ASSERT_NE(pushed, nullptr) << *push;
        const ZelXmppRosterItemAttrsImpl *at = ZelXmppRosterItemAttrsGetImpl_(&ZelXmppRosterItemGetImpl_(pushed)->attrs);
        EXPECT_EQ(Str(&at->jid), "bob@localhost");
        EXPECT_EQ(Str(&at->name), "Bob & \"the\" <builder>");
        // Presence is checked before the value, so that the None below is known to come from an
        // attribute the server wrote. The item we sent had no subscription.
        EXPECT_TRUE(ZelXmppRosterItemAttrsHasSubscription(&ZelXmppRosterItemGetImpl_(pushed)->attrs));
        EXPECT_EQ(at->subscription, ZEL_XMPPROSTERITEMATTRSSUBSCRIPTION_None);
        const ZelXmppRosterItemS0Impl *g = ZelXmppRosterItemS0GetImpl_(&ZelXmppRosterItemGetImpl_(pushed)->S0);
        // The difference of the two pointers is the number of groups. It is asserted, not just
        // expected, because elements 0 and 1 are read next.
        ASSERT_EQ(g->group.end - g->group.begin, 2);
        // The server keeps groups as a set: their order is its own.
        std::set<std::string> names = {Str(&g->group.begin[0]), Str(&g->group.begin[1])};
        EXPECT_EQ(names, (std::set<std::string>{"Friends", "Work"}));
    }
    // The push does not stand for the answer: the set is acknowledged by a stanza of its own, and
    // this checks that it came.
    ASSERT_TRUE(alice.Receive("set1").has_value()) << alice.failure();

    ASSERT_TRUE(alice.Send("<iq type='get' id='get1'>" + Written(&get) + "</iq>"));
    ZelXmppRosterQueryDestruct(&get);
    std::optional<std::string> roster = alice.Receive("get1");
    ASSERT_TRUE(roster.has_value()) << alice.failure();
    {
        XsdDoc doc(&ZelXmppClientIqSchema, InClientNamespace(*roster), ledger, true, kConnectionParseFlags);
        ASSERT_NE(doc.root, nullptr) << *roster;
        EXPECT_EQ(IqAttrs(doc)->type, ZEL_XMPPIQATTRSTYPE_Result);
        const ZelXmppRosterQuery *q = RosterPayload(doc);
        ASSERT_NE(q, nullptr) << *roster;
        const ZelXmppRosterItem *listed = itemOf(q);
        ASSERT_NE(listed, nullptr) << *roster;
        EXPECT_EQ(Str(&ZelXmppRosterItemAttrsGetImpl_(&ZelXmppRosterItemGetImpl_(listed)->attrs)->jid), "bob@localhost");
    }

    // A removal needs no more than the address and the subscription remove; the name and groups
    // given earlier are not repeated.
    ZelXmppRosterItem removal;
    ASSERT_NE(ZelXmppRosterItemConstructWithValuesCStr(&removal, "bob@localhost", ledger), nullptr);
    ASSERT_NE(ZelXmppRosterItemSetSubscription(&removal, ZEL_XMPPROSTERITEMATTRSSUBSCRIPTION_Remove), nullptr);
    sendSet(&removal, "remove1");
    // The wait is for the attribute as the server spells it, in single quotes. The earlier pushes
    // and answers had the subscription none, so this text picks out the removal.
    std::optional<std::string> gone = alice.Receive("subscription='remove'");
    ASSERT_TRUE(gone.has_value()) << alice.failure();
    {
        XsdDoc doc(&ZelXmppClientIqSchema, InClientNamespace(*gone), ledger, true, kConnectionParseFlags);
        ASSERT_NE(doc.root, nullptr) << *gone;
        const ZelXmppRosterQuery *q = RosterPayload(doc);
        ASSERT_NE(q, nullptr) << *gone;
        const ZelXmppRosterItem *removed = itemOf(q);
        ASSERT_NE(removed, nullptr) << *gone;
        EXPECT_EQ(ZelXmppRosterItemAttrsGetImpl_(&ZelXmppRosterItemGetImpl_(removed)->attrs)->subscription,
                  ZEL_XMPPROSTERITEMATTRSSUBSCRIPTION_Remove);
    }
    ZelXmppRosterItemDestruct(&removal);
    ZelXmppRosterItemDestruct(&item);
}

// Our ping answered by the server; a ping to a user that does not exist answered with a stanza
// error whose condition is read; a ping and a Jingle request sent by slixmpp parsed as they
// arrive.
TEST_F(XmppProsody, PingsErrorsAndAJingleRequestFromAnotherClient)
{
    // Asked before anything connects, although slixmpp is not used until the second half of the
    // test.
    ZEL_REQUIRE_PEER(zeltest::PythonHasModule("slixmpp"), "python3-slixmpp (tools/install-deps.sh)");
    XmppClient alice(*server, "alice", "wonderland");
    ASSERT_TRUE(alice.ready()) << alice.failure() << server->log();

    // A ping has no content, so the empty word type of the stanza errors can write it: the value 0
    // holds nothing, and the name and namespace come from the arguments of the encoder.
    ZelXmppStanzaErrorEmpty ping = 0;
    ZelString out;
    ZelStringConstructDefault(&out, ledger);
    ASSERT_TRUE(ZelXmppStanzaErrorEmptyEncode(&ping, "ping", "", "urn:xmpp:ping", "jabber:client", 0, &out));
    const std::string pingText = Str(&out);
    ZelStringDestruct(&out);
    ASSERT_TRUE(alice.Send("<iq type='get' id='ping1' to='localhost'>" + pingText + "</iq>"));
    // Both pings go out before either answer is read; the ids ping1 and ping2 tie each answer to
    // its request.
    ASSERT_TRUE(alice.Send("<iq type='get' id='ping2' to='nobody@localhost/x'>" + pingText + "</iq>"));
    std::optional<std::string> pong = alice.Receive("ping1");
    ASSERT_TRUE(pong.has_value()) << alice.failure();
    {
        XsdDoc doc(&ZelXmppClientIqSchema, InClientNamespace(*pong), ledger, true, kConnectionParseFlags);
        ASSERT_NE(doc.root, nullptr) << *pong;
        EXPECT_EQ(IqAttrs(doc)->type, ZEL_XMPPIQATTRSTYPE_Result);
        // The address the ping was sent to comes back as the sender of the answer.
        EXPECT_EQ(Str(&IqAttrs(doc)->from), "localhost");
    }
    std::optional<std::string> refused = alice.Receive("ping2");
    ASSERT_TRUE(refused.has_value()) << alice.failure();
    {
        XsdDoc doc(&ZelXmppClientIqSchema, InClientNamespace(*refused), ledger, true, kConnectionParseFlags);
        ASSERT_NE(doc.root, nullptr) << *refused;
        EXPECT_EQ(IqAttrs(doc)->type, ZEL_XMPPIQATTRSTYPE_Error);
        const ZelXmppIqS0Impl *s0 = IqContent(doc);
        // Bit 1 says that the iq has an error, and it must be set before s0->error is read. Bit 0,
        // the content, is not tested here, as an error may or may not repeat the request.
        ASSERT_TRUE(s0->presence[0] & 2u) << *refused;
        const ZelXmppStanzaErrorS0Impl *e = ZelXmppStanzaErrorS0GetImpl_(&ZelXmppStanzaErrorGetImpl_(&s0->error)->S0);
        EXPECT_EQ(ZelXmppStanzaErrorCodeGetChoice(&e->condition), ZEL_XMPPSTANZAERRORCODE_ServiceUnavailable) << *refused;
        EXPECT_EQ(ZelXmppStanzaErrorAttrsGetImpl_(&ZelXmppStanzaErrorGetImpl_(&s0->error)->attrs)->type,
                  ZEL_XMPPSTANZAERRORATTRSTYPE_Cancel);
    }

    // slixmpp sends a ping and a Jingle session-initiate to alice's full address.
    std::ifstream f(std::string(ZEL_XMPP_FIXTURES) + "/jingle/ZelJingle.jingle.xep0167-initiate.xml");
    std::stringstream jingle;
    jingle << f.rdbuf();
    std::string oneLine = jingle.str();
    // The input for the other client holds one stanza per line, so the line breaks inside the
    // fixture have to go or they would cut the Jingle request into pieces. A space is as good
    // between elements or attributes.
    for (char &c : oneLine)
        if (c == '\n') c = ' ';
    // The full address matters: an iq to a full address is delivered to that connection, whereas
    // one to the bare address is handled by the server on the user's behalf.
    const std::string input = "<iq type='get' id='sping' to='" + alice.jid() + "'><ping xmlns='urn:xmpp:ping'/></iq>\n" +
                              "<iq type='set' id='sjingle' to='" + alice.jid() + "'>" + oneLine + "</iq>\n";
    zeltest::ProgramResult r = zeltest::RunSlixmpp(*server, {"bob@localhost", "builder", "send-raw"}, input);
    ASSERT_EQ(r.exitCode, 0) << r.out;

    std::optional<std::string> theirPing = alice.Receive("sping");
    ASSERT_TRUE(theirPing.has_value()) << alice.failure();
    {
        XsdDoc doc(&ZelXmppClientIqSchema, InClientNamespace(*theirPing), ledger, true, kConnectionParseFlags);
        ASSERT_NE(doc.root, nullptr) << *theirPing;
        const ZelXmppIqS0Impl *s0 = IqContent(doc);
        ASSERT_TRUE(s0->presence[0] & 1u);
        EXPECT_EQ(ZelXmppIqContentGetChoice(&s0->content), ZEL_XMPPIQCONTENT_Ping);
        // The resource after the slash is not known in advance, so only the start is compared.
        // With 0 as its second argument rfind tries position 0 alone and gives 0 on a match, npos
        // otherwise.
        EXPECT_EQ(Str(&IqAttrs(doc)->from).rfind("bob@localhost/", 0), 0u);
    }
    std::optional<std::string> request = alice.Receive("sjingle");
    ASSERT_TRUE(request.has_value()) << alice.failure();
    {
        XsdDoc doc(&ZelXmppClientIqSchema, InClientNamespace(*request), ledger, true, kConnectionParseFlags);
        ASSERT_NE(doc.root, nullptr) << *request;
        const ZelXmppIqS0Impl *s0 = IqContent(doc);
        ASSERT_TRUE(s0->presence[0] & 1u);
        const ZelXmppIqContentImpl *c = ZelXmppIqContentGetImpl_(&s0->content);
        // The choice must be settled before value.jingle is read; the sid below is the one in the
        // fixture.
        ASSERT_EQ(c->choice, ZEL_XMPPIQCONTENT_Jingle) << *request;
        const ZelJingleAttrsImpl *ja = ZelJingleAttrsGetImpl_(&ZelJingleGetImpl_(&c->value.jingle)->attrs);
        EXPECT_EQ(ja->action, ZEL_JINGLEATTRSACTION_SessionInitiate);
        EXPECT_EQ(Str(&ja->sid), "a73sjjvkla37jfea");
    }
}

// Joining a room: the room's presence, with its multi-user-chat children, parses and keeps
// them as they came.
TEST_F(XmppProsody, RoomPresenceKeepsItsChildren)
{
    XmppClient alice(*server, "alice", "wonderland");
    ASSERT_TRUE(alice.ready()) << alice.failure() << server->log();
    ASSERT_TRUE(alice.Send(std::string("<presence to='room1@") + Prosody::kMuc +
                           "/Alice'><x xmlns='http://jabber.org/protocol/muc'></x></presence>"));
    // What we sent names the namespace ending in /muc; the room's answer uses the one ending in
    // muc#user, so this text waits for the answer.
    std::optional<std::string> joined = alice.Receive("muc#user");
    ASSERT_TRUE(joined.has_value()) << alice.failure();
    XsdDoc doc(&ZelXmppClientPresenceSchema, InClientNamespace(*joined), ledger, true, kConnectionParseFlags);
    ASSERT_NE(doc.root, nullptr) << *joined;
    const ZelXmppPresenceImpl *p = ZelXmppPresenceGetImpl_(doc.as<ZelXmppPresence>());
    EXPECT_EQ(Str(&ZelXmppPresenceAttrsGetImpl_(&p->attrs)->from), std::string("room1@") + Prosody::kMuc + "/Alice");
    ASSERT_TRUE(p->presence[0] & 1u);
    std::string kept;
    // The children are in document order and may be of several kinds. Those of the multi-user-chat
    // kind are written out again and joined, so the two searches below look at what the record
    // kept rather than at the text received.
    for (const ZelXmppPresenceC0 *c = p->C0.begin; c != p->C0.end; ++c) {
        if (ZelXmppPresenceC0GetChoice(c) != ZEL_XMPPPRESENCEC0_MucUserElement) continue;
        ZelString out;
        ZelStringConstructDefault(&out, ledger);
        // The choice supplies the element's name, hence the empty arguments. With jabber:client
        // given as the surrounding namespace the element must declare its own, and the first
        // search below looks for that.
        EXPECT_TRUE(ZelXmppPresenceC0Encode(c, "", "", "", "jabber:client", 0, &out));
        kept += Str(&out);
        ZelStringDestruct(&out);
    }
    EXPECT_NE(kept.find("http://jabber.org/protocol/muc#user"), std::string::npos) << *joined;
    EXPECT_NE(kept.find("110"), std::string::npos) << kept; // the status that says "this is you"
}

// A chat message we wrote (subject and body with text that needs escaping, a chat state) is read
// by a client that no one here wrote: the children are in the stanza's own namespace, so it
// finds them.
TEST_F(XmppProsody, AnotherClientReadsTheSubjectAndBodyOfOurMessage)
{
    ZEL_REQUIRE_PEER(zeltest::PythonHasModule("slixmpp"), "python3-slixmpp (tools/install-deps.sh)");
    // bob connects first because the message is addressed to his full address, which is known only
    // once he is online.
    zeltest::SlixmppClient bob(*server, "bob", "builder", {"receive", "1"});
    ASSERT_TRUE(bob.ready()) << bob.failure() << server->log();
    XmppClient alice(*server, "alice", "wonderland");
    ASSERT_TRUE(alice.ready()) << alice.failure() << server->log();

    ZelXmppMessage m;
    ASSERT_NE(ZelXmppMessageConstructWithValues(&m, ledger), nullptr);
    ZelString to;
    ZelStringConstructCStr(&to, bob.jid().c_str(), ledger);
    ASSERT_NE(ZelXmppMessageSetTo(&m, &to), nullptr);
    ZelStringDestruct(&to);
    ASSERT_NE(ZelXmppMessageSetType(&m, ZEL_XMPPMESSAGEATTRSTYPE_Chat), nullptr);
    ZelXmppSubject subject;
    ASSERT_NE(ZelXmppSubjectConstructWithValuesCStr(&subject, "Plans & <ideas>", ledger), nullptr);
    ZelXmppBody body;
    ASSERT_NE(ZelXmppBodyConstruct(&body, ledger), nullptr);
    // Besides quotes the body has ]]>, a sequence that XML does not allow to stand unescaped in
    // character data, so it tests more than the usual & and <.
    ASSERT_NE(ZelXmppBodySetTextCStr(&body, "Meet at \"5\" > 4, ]]> ok"), nullptr);
    ZelVector_ZelXmppMessageS0C0 children;
    ZelVector_ZelXmppMessageS0C0Construct(&children, ledger);
    ZelXmppMessageS0C0 c;
    ASSERT_NE(ZelXmppMessageS0C0ConstructSubject(&c, &subject, ledger), nullptr);
    ASSERT_TRUE(ZelVector_ZelXmppMessageS0C0PushBack(&children, &c));
    // The same variable is used for three children in turn, so it is destructed after each push;
    // constructing over a live value would lose what it holds.
    ZelXmppMessageS0C0Destruct(&c);
    ASSERT_NE(ZelXmppMessageS0C0ConstructBody(&c, &body, ledger), nullptr);
    ASSERT_TRUE(ZelVector_ZelXmppMessageS0C0PushBack(&children, &c));
    ZelXmppMessageS0C0Destruct(&c);
    ASSERT_NE(ZelXmppMessageS0C0ConstructActive(&c, 0, ledger), nullptr);
    ASSERT_TRUE(ZelVector_ZelXmppMessageS0C0PushBack(&children, &c));
    ZelXmppMessageS0C0Destruct(&c);
    ASSERT_NE(ZelXmppMessageSetS0C0(&m, &children), nullptr);
    ZelVector_ZelXmppMessageS0C0Destruct(&children);
    ZelString out;
    ZelStringConstructDefault(&out, ledger);
    // No namespace is given for the message itself, as the stream it goes into already has
    // jabber:client as its default. Subject and body are in that same namespace.
    ASSERT_TRUE(ZelXmppMessageEncode(&m, "message", "", "", "jabber:client", 0, &out));
    ASSERT_TRUE(alice.Send(Str(&out)));
    ZelStringDestruct(&out);
    ZelXmppBodyDestruct(&body);
    ZelXmppSubjectDestruct(&subject);
    ZelXmppMessageDestruct(&m);

    std::optional<std::string> read = bob.ReadUntil("MESSAGE ");
    ASSERT_TRUE(read.has_value()) << bob.failure();
    // The peer prints type, subject and body in quotes and puts a backslash before a quote inside
    // them, so \"5\" here is the plain \"5\" of the body. The chat state has no place in this
    // line.
    EXPECT_EQ(*read, "MESSAGE \"chat\" \"Plans & <ideas>\" \"Meet at \\\"5\\\" > 4, ]]> ok\"");
}

// What the fixture offers later tests besides client streams: a component connection with its
// secret, and the websocket endpoint.
TEST_F(XmppProsody, TheServerTakesComponentsAndWebsockets)
{
    // The check runs as a separate program that gets ports and names as arguments. ZEL_XMPP_PEERS
    // has to be a string literal, since it is joined with the script name at compile time.
    const zeltest::ProgramResult r =
        zeltest::RunProgram({"/usr/bin/python3", ZEL_XMPP_PEERS "/endpoints_check.py", std::to_string(server->componentPort()),
                             Prosody::kComponent, Prosody::kComponentSecret, std::to_string(server->httpPort()), Prosody::kHost},
                            {}, std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, 0);
    // The whole output is compared, so both endpoints must succeed, in this order, with nothing
    // else printed.
    EXPECT_EQ(r.out, "COMPONENT OK\nWEBSOCKET OK\n") << server->log();
}

} // namespace
