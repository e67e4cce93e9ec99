// The room, media route and token elements with peers no one here wrote or that were written
// from the system's own message definitions alone (tests/xmpp, tests/fixtures/xmpp): slixmpp's
// multi-user chat plug-in reads our mediated invitation and declines it, and we read its decline
// as the room relays it; the Python room service answers our media start with the room's conf
// and state; a server module answers our token query in the namespace the build sets, and the
// server itself refuses the query sent anywhere but to the account's own address.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "Xsd/ZelXmppMucMediaXsd.h"
#include "Xsd/ZelXmppMucUserXsd.h"
#include "Xsd/ZelXmppStanzasXsd.h"
#include "Xsd/ZelXmppTokenAuthXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelXsdTestDoc.h"
#include "xmpp/ZelProsody.h"
#include "xmpp/ZelProsodyTest.h"

namespace {

using zeltest::Prosody;
using zeltest::XmppClient;
using zeltest::XsdDoc;

// Sets Alice, who speaks through our own encoder and schema parser, against a second party: a
// slixmpp client, a Python room service or a module inside the server. Each test builds an element
// with the generated constructors, encodes it to text, sends it, waits for a stanza holding a
// given piece of text and decodes that stanza again. MucPeersIqText wraps content for sending and
// MucPeersReadIq opens an iq that comes back. StartServer has to run before a client or peer is
// made, since they are constructed on *server. Decoded structures point into an XsdDoc, so that
// document has to stay alive while they are read.
constexpr ZelUint32 kMucPeersFlags = ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate;

// A received iq read with our stanza schema: its type and content.
struct MucPeersIq {
    // Owns the parsed tree that content points into. Because it is held through a pointer,
    // returning or moving the struct leaves the tree at its address and content stays valid.
    std::unique_ptr<XsdDoc> doc;
    // Stays Unknown when the element doesn't parse, so a comparison with Result, Set or Error then
    // fails with the value shown.
    ZelUint32 type = ZEL_XMPPIQATTRSTYPE_Unknown;
    // Set together with content. The tests assert it before they dereference content, as it tells
    // which member of the content's value is in use.
    ZelUint32 choice = 0;
    // Borrowed from doc. Null when the parse failed or the iq is empty, as a plain acknowledgement
    // is.
    const ZelXmppIqContentImpl *content = nullptr;
};

// Puts the stream's default namespace back on the element, since text cut from the stream doesn't
// repeat it, then parses and validates it as an iq. The caller has to keep the returned struct for
// as long as it uses content.
MucPeersIq MucPeersReadIq(const std::string &element, ZelAllocator *a)
{
    MucPeersIq r;
    r.doc = std::make_unique<XsdDoc>(&ZelXmppClientIqSchema, zeltest::WithStreamNamespace(element, "jabber:client"), a, true,
                                     kMucPeersFlags);
    // With no root there is nothing to look into; the defaults go back to the caller, whose type
    // or choice check then reports the failure.
    if (r.doc->root == nullptr) return r;
    const ZelXmppIqImpl *iq = ZelXmppIqGetImpl_(r.doc->as<ZelXmppIq>());
    r.type = ZelXmppIqAttrsGetImpl_(&iq->attrs)->type;
    // A result may have no child at all, so the content is opened only after this check.
    if (ZelXmppIqS0HasContent(&iq->S0)) {
        const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&iq->S0);
        r.choice = ZelXmppIqContentGetChoice(&s0->content);
        r.content = ZelXmppIqContentGetImpl_(&s0->content);
    }
    return r;
}

// An iq our writers produced whole: the content given, in a client stream.
std::string MucPeersIqText(const char *id, ZelXmppIqAttrsType type, const std::string &to, const ZelXmppIqContent *content,
                           ZelAllocator *a)
{
    // A failure at any step gives an empty string, so a caller that sends the text should test it
    // first.
    ZelXmppIq iq;
    // Returns before the destructor below, which is only reached by an iq that was constructed.
    if (ZelXmppIqConstructWithValues(&iq, id, type, a) == nullptr) return {};
    std::string text;
    // The content stays the caller's: the token test passes the same one to two calls and
    // destructs it afterwards.
    if (ZelXmppIqSetToCStr(&iq, to.c_str()) != nullptr && ZelXmppIqSetContent(&iq, content) != nullptr) {
        ZelString out;
        ZelStringConstructDefault(&out, a);
        // Copied into a std::string here, because the encoder's buffer is destructed on the next
        // line.
        if (ZelXmppClientIqEncodeRoot(&iq, 0, &out)) text = zeltest::Str(&out);
        ZelStringDestruct(&out);
    }
    ZelXmppIqDestruct(&iq);
    return text;
}

// Takes the length from the size field and not from the terminator, so a stray zero character
// inside a value would show up in a comparison.
std::string MucPeersStr(const ZelString *s) { return std::string(ZelStringCStr(s), s->size); }

// Each test starts the server with the settings it needs.
class XmppMucPeers : public zeltest::ProsodyTest {
protected:
    // The false leaves the start to the test bodies, so the token test can hand StartServer a
    // namespace while the others call it without one.
    XmppMucPeers() : ProsodyTest(false) {}

    // As a fixture member it outlives the locals of a test body, so documents and elements
    // allocated from it can still release their memory at the end of their scope.
    ZelLedgerAllocator ledger;
};

} // namespace

// Our mediated invitation, reason "a&b<c", read by slixmpp's plug-in, which declines it through
// the room; the room relays the decline to us and our occupants' x reads it with its reason.
TEST_F(XmppMucPeers, SlixmppDeclinesOurMediatedInvitation)
{
    // A fatal failure inside a called function only leaves that function; this macro makes the
    // test stop as well.
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const std::string room = "decliners@conference.localhost";
    XmppClient alice(*server, "alice", "wonderland");
    ASSERT_TRUE(alice.ready()) << alice.failure() << server->log();
    // The peer is told to decline and with which words. The reason holds & and both angle
    // brackets, so it survives to the last check only if it is escaped and unescaped correctly on
    // the whole way back.
    zeltest::SlixmppClient bob(*server, "bob", "builder", {"decline-invite", "busy & <elsewhere>"});
    ASSERT_TRUE(bob.ready()) << bob.failure() << server->log();

    // A room that shows real addresses, so that the invitation names Alice herself.
    ASSERT_TRUE(alice.Send("<presence to='" + room + "/Al'><x xmlns='http://jabber.org/protocol/muc'/></presence>"));
    // Status 110 marks an occupant's own presence, so once it has arrived Alice is in the room and
    // may configure it.
    ASSERT_TRUE(alice.Receive("code='110'").has_value()) << alice.failure() << server->log();
    ASSERT_TRUE(alice.Send("<iq type='set' id='cfg1' to='" + room +
                           "'><query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' type='submit'>"
                           "<field var='FORM_TYPE'><value>http://jabber.org/protocol/muc#roomconfig</value></field>"
                           "<field var='muc#roomconfig_whois'><value>anyone</value></field></x></query></iq>"));
    const auto configured = alice.Receive("cfg1");
    ASSERT_TRUE(configured.has_value()) << alice.failure() << server->log();
    // An error answer would carry the same id, so the text is also searched for the result type
    // before the test goes on.
    ASSERT_NE(configured->find("result"), std::string::npos) << *configured;

    // Cuts the resource off: bob@localhost/r1 becomes bob@localhost. Without a slash, find gives
    // npos and the whole address is kept.
    const std::string bobBare = bob.jid().substr(0, bob.jid().find('/'));
    {
        // The x is built from the inside out: the invite goes into a choice, the choice into a
        // vector of one, the vector into the element. After encoding, the four are destructed in
        // the reverse order.
        ZelXmppMucUserInvite invite;
        ASSERT_NE(ZelXmppMucUserInviteConstructWithValues(&invite, ledger), nullptr);
        ASSERT_NE(ZelXmppMucUserInviteSetToCStr(&invite, bobBare.c_str()), nullptr);
        ASSERT_NE(ZelXmppMucUserInviteSetReasonCStr(&invite, "a&b<c"), nullptr);
        ZelXmppMucUserElementC0 c;
        ASSERT_NE(ZelXmppMucUserElementC0ConstructInvite(&c, &invite, ledger), nullptr);
        ZelVector_ZelXmppMucUserElementC0 v;
        ASSERT_NE(ZelVector_ZelXmppMucUserElementC0ConstructN(&v, 1, &c, ledger), nullptr);
        ZelXmppMucUserElement x;
        ASSERT_NE(ZelXmppMucUserElementConstructWithValues(&x, ledger), nullptr);
        ASSERT_NE(ZelXmppMucUserElementSetC0(&x, &v), nullptr);
        // The x is pasted by hand into a message whose default namespace is jabber:client, so the
        // written text has to declare the muc#user namespace itself.
        const std::string written = zeltest::XsdWritten(ledger.get(), ZelXmppMucUserElementEncode, &x, "x",
                                                        "http://jabber.org/protocol/muc#user", "jabber:client");
        ZelXmppMucUserElementDestruct(&x);
        ZelVector_ZelXmppMucUserElementC0Destruct(&v);
        ZelXmppMucUserElementC0Destruct(&c);
        ZelXmppMucUserInviteDestruct(&invite);
        ASSERT_TRUE(alice.Send("<message to='" + room + "' id='inv1'>" + written + "</message>"));
    }
    const auto invited = bob.ReadUntil("INVITE ");
    ASSERT_TRUE(invited.has_value()) << bob.failure() << server->log();
    // The peer prints what its plug-in decoded. The reason has to be the plain a&b<c again,
    // although both special characters were escaped on the wire.
    EXPECT_EQ(*invited, "INVITE \"" + room + "\" \"" + alice.jid() + "\" \"a&b<c\"");
    // Waiting for the peer's own report first separates a decline that was not sent from one that
    // the room did not relay.
    ASSERT_TRUE(bob.ReadUntil("DECLINED").has_value()) << bob.failure();

    const auto declined = alice.Receive("<decline");
    ASSERT_TRUE(declined.has_value()) << alice.failure() << server->log();
    SCOPED_TRACE(*declined);
    XsdDoc doc(&ZelXmppClientMessageSchema, zeltest::WithStreamNamespace(*declined, "jabber:client"), ledger, true, kMucPeersFlags);
    ASSERT_NE(doc.root, nullptr);
    const ZelXmppMessageS0Impl *ms = ZelXmppMessageS0GetImpl_(&ZelXmppMessageGetImpl_(doc.as<ZelXmppMessage>())->S0);
    const ZelXmppMucUserElement *ux = nullptr;
    // The message can hold other children beside the room's x, so the list is searched by choice.
    // Should there be several matches, the last one is kept.
    for (const ZelXmppMessageS0C1 *c = ms->S0C1.begin; c != ms->S0C1.end; ++c)
        if (ZelXmppMessageS0C1GetChoice(c) == ZEL_XMPPMESSAGES0C1_MucUserElement) ux = &ZelXmppMessageS0C1GetImpl_(c)->value.mucUserElement;
    ASSERT_NE(ux, nullptr);
    const ZelXmppMucUserElementImpl *xi = ZelXmppMucUserElementGetImpl_(ux);
    // Bit 0 says that the list of children is there; it is checked before C0 is read. The
    // attribute and content structures below have presence words of their own.
    ASSERT_TRUE(xi->presence[0] & 1u);
    ASSERT_EQ(ZelVector_ZelXmppMucUserElementC0Size(&xi->C0), 1u);
    const ZelXmppMucUserElementC0Impl *ci = ZelXmppMucUserElementC0GetImpl_(&xi->C0.begin[0]);
    // The choice decides which member of value is valid, so it is asserted before value.decline is
    // touched.
    ASSERT_EQ(ci->choice, ZEL_XMPPMUCUSERELEMENTC0_Decline);
    const ZelXmppMucUserDeclineImpl *decline = ZelXmppMucUserDeclineGetImpl_(&ci->value.decline);
    const ZelXmppMucUserDeclineAttrsImpl *da = ZelXmppMucUserDeclineAttrsGetImpl_(&decline->attrs);
    // The decliner is named by the room, by the address it was invited under.
    ASSERT_TRUE(da->presence[0] & 1u);
    // Only the leading part is compared, so the check holds whether the room gives the bare
    // address or one with a resource after it.
    EXPECT_EQ(MucPeersStr(&da->from).substr(0, bobBare.size()), bobBare);
    const ZelXmppMucUserDeclineS0Impl *ds = ZelXmppMucUserDeclineS0GetImpl_(&decline->S0);
    ASSERT_TRUE(ds->presence[0] & 1u);
    EXPECT_EQ(MucPeersStr(&ds->reason), "busy & <elsewhere>");
}

// Our start, with two addresses and a location, goes to our own occupant address in a room of
// the service; the service reads it, answers it, and sends us the room's conf (every property
// type) and then the media state, which our schema reads and we acknowledge.
TEST_F(XmppMucPeers, RoomServiceAnswersOurStartWithConfAndState)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    zeltest::RoomServicePeer service(*server, "http://tesmo.invalid");
    // The service has to be connected before Alice sends, as her iq is addressed to a room on its
    // host.
    ASSERT_TRUE(service.ready()) << service.failure() << server->log();
    XmppClient alice(*server, "alice", "wonderland");
    ASSERT_TRUE(alice.ready()) << alice.failure() << server->log();
    // The start and both acknowledgements go to this one address: the room lobby with the nickname
    // alice.
    const std::string occupant = std::string("lobby@") + Prosody::kComponent + "/alice";

    {
        ZelXmppMucMediaStart start;
        ASSERT_NE(ZelXmppMucMediaStartConstructWithValues(&start, ledger), nullptr);
        ZelString ips[2];
        ASSERT_NE(ZelStringConstructCStr(&ips[0], "192.0.2.10", ledger), nullptr);
        ASSERT_NE(ZelStringConstructCStr(&ips[1], "2001:db8::10", ledger), nullptr);
        ZelVector_ZelString list;
        // The range is half open, ips + 2 being one past the last string. The vector has its own
        // copies, which is why the two strings can be destructed right after it.
        ASSERT_NE(ZelVector_ZelStringConstructRange(&list, ips, ips + 2, ledger), nullptr);
        ZelStringDestruct(&ips[0]);
        ZelStringDestruct(&ips[1]);
        ASSERT_NE(ZelXmppMucMediaStartSetIp(&start, &list), nullptr);
        ZelVector_ZelStringDestruct(&list);
        ZelXmppMucMediaLocation loc;
        // Both numbers are exact in binary, so the six-decimal texts expected from the service,
        // 59.500000 and -10.250000, involve no rounding.
        ASSERT_NE(ZelXmppMucMediaLocationConstructWithValues(&loc, 59.5, -10.25, ledger), nullptr);
        ASSERT_NE(ZelXmppMucMediaStartSetLoc(&start, &loc), nullptr);
        ZelXmppMucMediaLocationDestruct(&loc);
        ZelXmppIqContent content;
        ASSERT_NE(ZelXmppIqContentConstructStart(&content, &start, ledger), nullptr);
        ZelXmppMucMediaStartDestruct(&start);
        const std::string text = MucPeersIqText("start1", ZEL_XMPPIQATTRSTYPE_Set, occupant, &content, ledger);
        ZelXmppIqContentDestruct(&content);
        // Stops here if a step of the writer failed; otherwise an empty text would only show up as
        // a missing answer.
        ASSERT_FALSE(text.empty());
        ASSERT_TRUE(alice.Send(text));
    }
    const auto answered = alice.Receive("start1");
    ASSERT_TRUE(answered.has_value()) << alice.failure() << service.failure() << server->log();
    // The temporary and its document are gone after this statement, which is fine because only the
    // type is taken from it.
    EXPECT_EQ(MucPeersReadIq(*answered, ledger).type, ZEL_XMPPIQATTRSTYPE_Result) << *answered;
    const auto handled = service.ReadUntil("HANDLED start ");
    ASSERT_TRUE(handled.has_value()) << service.failure();
    // Compares what the service decoded: the sender, the two addresses in the order they were
    // added, then the location.
    EXPECT_EQ(*handled, "HANDLED start " + alice.jid() + " [\"192.0.2.10\", \"2001:db8::10\"] [\"59.500000\", \"-10.250000\"]");

    const auto conf = alice.Receive("media-conf");
    ASSERT_TRUE(conf.has_value()) << alice.failure() << service.failure() << server->log();
    {
        SCOPED_TRACE(*conf);
        // Has to live to the end of the block, since c, ca and s0 all point into its document.
        const MucPeersIq r = MucPeersReadIq(*conf, ledger);
        EXPECT_EQ(r.type, ZEL_XMPPIQATTRSTYPE_Set);
        ASSERT_EQ(r.choice, ZEL_XMPPIQCONTENT_Conf);
        const ZelXmppMucMediaConferenceImpl *c = ZelXmppMucMediaConferenceGetImpl_(&r.content->value.conf);
        const ZelXmppMucMediaConferenceAttrsImpl *ca = ZelXmppMucMediaConferenceAttrsGetImpl_(&c->attrs);
        EXPECT_EQ(MucPeersStr(&ca->reflector), "10.0.0.7:5004");
        EXPECT_EQ(MucPeersStr(&ca->id), "conf <1> & \"2\"");
        const ZelXmppMucMediaConferenceS0Impl *s0 = ZelXmppMucMediaConferenceS0GetImpl_(&c->S0);
        ASSERT_TRUE(s0->presence[0] & 1u);
        struct Prop {
            const char *name, *value;
            ZelUint32 type;
        };
        // The order counts, as the loop compares by index. Values are compared as text and the
        // type apart from them: 4294967295, for instance, is the largest 32-bit unsigned number
        // and would not fit a signed one.
        const Prop expected[] = {{"title", "Stand-up & <retro>", ZEL_XMPPMUCMEDIAPROPERTYTYPE_String},
                                 {"recorded", "true", ZEL_XMPPMUCMEDIAPROPERTYTYPE_Bool},
                                 {"delta", "-12", ZEL_XMPPMUCMEDIAPROPERTYTYPE_Int},
                                 {"bitrate", "4294967295", ZEL_XMPPMUCMEDIAPROPERTYTYPE_Uint},
                                 {"video.ratio", "1.7777777778", ZEL_XMPPMUCMEDIAPROPERTYTYPE_Double}};
        // Has to be fatal, because the loop indexes begin[i] up to the expected count.
        ASSERT_EQ(ZelVector_ZelXmppMucMediaPropertySize(&s0->prop), std::size(expected));
        for (std::size_t i = 0; i < std::size(expected); ++i) {
            const ZelXmppMucMediaPropertyAttrsImpl *pa =
                ZelXmppMucMediaPropertyAttrsGetImpl_(&ZelXmppMucMediaPropertyGetImpl_(&s0->prop.begin[i])->attrs);
            EXPECT_EQ(MucPeersStr(&pa->name), expected[i].name) << i;
            EXPECT_EQ(MucPeersStr(&pa->value), expected[i].value) << i;
            EXPECT_EQ(pa->type, expected[i].type) << i;
        }
    }
    // Repeats the id of the service's own iq, by which the service pairs the answer with its
    // request and then prints ACKED.
    ASSERT_TRUE(alice.Send(std::string("<iq type='result' id='media-conf' to='") + occupant + "'/>"));
    ASSERT_TRUE(service.ReadUntil("ACKED media-conf").has_value()) << service.failure();

    const auto state = alice.Receive("media-state");
    ASSERT_TRUE(state.has_value()) << alice.failure() << service.failure() << server->log();
    {
        SCOPED_TRACE(*state);
        const MucPeersIq r = MucPeersReadIq(*state, ledger);
        ASSERT_EQ(r.choice, ZEL_XMPPIQCONTENT_State);
        const ZelXmppMucMediaStateImpl *s = ZelXmppMucMediaStateGetImpl_(&r.content->value.state);
        EXPECT_EQ(ZelXmppMucMediaStateAttrsGetImpl_(&s->attrs)->media, ZEL_XMPPMUCMEDIASTATEATTRSMEDIA_Enabled);
    }
    ASSERT_TRUE(alice.Send(std::string("<iq type='result' id='media-state' to='") + occupant + "'/>"));
    ASSERT_TRUE(service.ReadUntil("ACKED media-state").has_value()) << service.failure();
}

// The token query, in the namespace the build sets, to the account's own bare address: the
// server's module answers with both tokens, read unescaped. The same query to another account's
// address is refused by the server itself, and the refusal reads as an error iq.
TEST_F(XmppMucPeers, ServerModuleAnswersOurTokenQuery)
{
    // The module is given the same macro that the expected query text is built from, so server and
    // writer agree whatever namespace the build sets.
    ASSERT_NO_FATAL_FAILURE(StartServer(ZELXMPPTOKENAUTH_NAMESPACE));
    XmppClient alice(*server, "alice", "wonderland");
    ASSERT_TRUE(alice.ready()) << alice.failure() << server->log();

    ZelXmppTokenAuthQuery query;
    ASSERT_NE(ZelXmppTokenAuthQueryConstructWithValues(&query, ledger), nullptr);
    ZelXmppIqContent content;
    ASSERT_NE(ZelXmppIqContentConstructTokenAuthQuery(&content, &query, ledger), nullptr);
    ZelXmppTokenAuthQueryDestruct(&query);
    const std::string own = MucPeersIqText("tok1", ZEL_XMPPIQATTRSTYPE_Get, "alice@localhost", &content, ledger);
    // Made from the same content as the first query, so the two differ only in id and address, and
    // the address alone accounts for the different outcome.
    const std::string other = MucPeersIqText("tok2", ZEL_XMPPIQATTRSTYPE_Get, "bob@localhost", &content, ledger);
    ZelXmppIqContentDestruct(&content);
    // Pins the whole text: id, to and type in that order, and the empty query written with
    // separate start and end tags.
    EXPECT_EQ(own, "<iq xmlns=\"jabber:client\" id=\"tok1\" to=\"alice@localhost\" type=\"get\"><query xmlns=\"" ZELXMPPTOKENAUTH_NAMESPACE
                   "\"></query></iq>");

    ASSERT_TRUE(alice.Send(own));
    const auto answer = alice.Receive("tok1");
    ASSERT_TRUE(answer.has_value()) << alice.failure() << server->log();
    {
        SCOPED_TRACE(*answer);
        const MucPeersIq r = MucPeersReadIq(*answer, ledger);
        EXPECT_EQ(r.type, ZEL_XMPPIQATTRSTYPE_Result);
        ASSERT_EQ(r.choice, ZEL_XMPPIQCONTENT_TokenAuthItems);
        const ZelXmppTokenAuthItemsS0Impl *s0 =
            ZelXmppTokenAuthItemsS0GetImpl_(&ZelXmppTokenAuthItemsGetImpl_(&r.content->value.tokenAuthItems)->S0);
        // 3 is bits 0 and 1 together, so both tokens are present and no other optional part is.
        EXPECT_EQ(s0->presence[0], 3u);
        EXPECT_EQ(MucPeersStr(&s0->accessToken), "access-alice <&> \"q\"");
        EXPECT_EQ(MucPeersStr(&s0->refreshToken), "refresh-alice");
    }

    ASSERT_TRUE(alice.Send(other));
    const auto refused = alice.Receive("tok2");
    ASSERT_TRUE(refused.has_value()) << alice.failure() << server->log();
    SCOPED_TRACE(*refused);
    const MucPeersIq r = MucPeersReadIq(*refused, ledger);
    EXPECT_EQ(r.type, ZEL_XMPPIQATTRSTYPE_Error);
    EXPECT_NE(r.choice, ZEL_XMPPIQCONTENT_TokenAuthItems);
    // The error condition is looked for in the raw text, since MucPeersReadIq hands back only the
    // type and the content.
    EXPECT_NE(refused->find("service-unavailable"), std::string::npos);
}
