// The XMPP service without a server: received stanzas handed to its stanza handler as the
// connection hands them, and what comes out: the answer of each kind of IQ request (stanza
// errors for what is not served, the Jingle unknown-session, roster pushes only from the
// account), messages reaching the chat and camera control listeners, room traffic only to the
// memberships that exist, the membership and session maps with their references, offers and
// invitations at their listeners, the self-description of each role, discovered services and
// the room service the environment names, listen addresses, and construction under every
// refused allocation.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Cncp/PlugIn/ZelCncpClientMember.h"
#include "Cncp/PlugIn/ZelCncpConferenceDialog.h"
#include "Cncp/PlugIn/ZelCncpSubscription.h"
#include "Cncp/PlugIn/ZelCncpServer.h"
#include "ConferenceServer/Tls/ZelCsTlsTestBed.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"
#include "Signaling/ZelChatMessage.h"
#include "Xmpp/PlugIn/ZelXmppMembership.h"
#include "Xmpp/PlugIn/ZelXmppMembershipInternal.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "Xmpp/PlugIn/ZelXmppService.h"
#include "Xsd/ZelJingleErrorsXsd.h"
#include "Xsd/ZelXmppAdvancedSearchXsd.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "Xsd/ZelXmppDiscoInfoXsd.h"
#include "Xsd/ZelXmppStanzaErrorXsd.h"
#include "Xsd/ZelXmppUpdateDiscoXsd.h"
#include "Xsd/ZelProtocolXsd.h"
#include "Xsd/ZelCncpXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelXsdTestDoc.h"
#include "signaling/ZelSignalingUserId.h"

namespace {

using zeltest::XsdDoc;

constexpr ZelUint32 kFlags = ZEL_XSDPARSERFLAG_TreatSeqAsAll;

// What reached the chat and camera control listeners.
struct Listeners {
    ZelSignalingAuxiliaryListener chatBase = &kChatOps;
    ZelSignalingFeccListener feccBase = &kFeccOps;
    bool keepReceipt = true;
    std::vector<std::string> chats; // "participant|user|body"
    std::vector<std::pair<std::string, ZelInt64>> receipts;
    std::vector<std::string> fecc; // "participant|target|kind:axis ..."

    static Listeners *OfChat(ZelSignalingAuxiliaryListener *l)
    {
        return reinterpret_cast<Listeners *>(reinterpret_cast<char *>(l) - offsetof(Listeners, chatBase));
    }
    static void Chat(ZelSignalingAuxiliaryListener *l, uintptr_t message, uintptr_t flag)
    {
        auto *m = reinterpret_cast<const ZelChatMessage *>(message);
        const ZelString *p = ZelChatMessageGetParticipantId(m), *u = ZelChatMessageGetUserId(m);
        OfChat(l)->chats.push_back(std::string(p ? ZelStringCStr(p) : "") + "|" + (u ? ZelStringCStr(u) : "") + "|" +
                                   ZelStringCStr(ZelChatMessageGetBody(m)));
        *reinterpret_cast<ZelBool *>(flag) = OfChat(l)->keepReceipt;
    }
    static void Receipt(ZelSignalingAuxiliaryListener *l, uintptr_t sender, uintptr_t id, uintptr_t)
    {
        OfChat(l)->receipts.emplace_back(ZelStringCStr(reinterpret_cast<const ZelString *>(sender)), static_cast<ZelInt64>(id));
    }
    static void Fecc(ZelSignalingFeccListener *l, const void *message)
    {
        auto *self = reinterpret_cast<Listeners *>(reinterpret_cast<char *>(l) - offsetof(Listeners, feccBase));
        auto *m = static_cast<const ZelFeccMessage *>(message);
        const auto *impl = static_cast<const ZelFeccMessageImpl *>(m->object);
        std::string text = std::string(ZelStringCStr(&impl->sender.participantId)) + "|" + ZelStringCStr(ZelFeccMessageGetTarget(m)) + "|";
        const ZelVector_ZelFeccCommand *commands = ZelFeccMessageGetCommands(m);
        for (ZelSizeT i = 0; i < ZelVector_ZelFeccCommandSize(commands); ++i) {
            const ZelFeccCommand *c = ZelVector_ZelFeccCommandAt(commands, i);
            text += std::to_string(c->type) + ":" + ZelStringCStr(&c->axis) + " ";
        }
        self->fecc.push_back(text);
    }
    static constexpr ZelSignalingAuxiliaryListenerOps kChatOps = {Chat, Receipt};
    static constexpr ZelSignalingFeccListenerOps kFeccOps = {Fecc};
};

// A membership or session that counts what reaches it and its references.
struct Counted {
    ZelXmppMembership membership{};
    ZelXmppServiceSession session{};
    int refs = 1;
    int presences = 0, messages = 0, media = 0, jingles = 0, shutdowns = 0;
    ZelString remote{};
    explicit Counted(const char *peer = "");
    ~Counted() { ZelStringDestruct(&remote); }

    static Counted *Of(ZelXmppMembership *m) { return reinterpret_cast<Counted *>(m); }
    static Counted *Of(ZelXmppServiceSession *s)
    {
        return reinterpret_cast<Counted *>(reinterpret_cast<char *>(s) - offsetof(Counted, session));
    }
};

const ZelXmppMembershipOps kMembershipOps = {
    [](ZelXmppMembership *m) { ++Counted::Of(m)->refs; }, [](ZelXmppMembership *m) { --Counted::Of(m)->refs; },
    [](ZelXmppMembership *m, const ZelXmppPresence *) { ++Counted::Of(m)->presences; },
    [](ZelXmppMembership *m, const ZelXmppMessage *) { ++Counted::Of(m)->messages; },
    [](ZelXmppMembership *m, const ZelXmppIq *, ZelXmppIq *) { ++Counted::Of(m)->media; }};
const ZelXmppServiceSessionOps kSessionOps = {
    [](ZelXmppServiceSession *s) { ++Counted::Of(s)->refs; }, [](ZelXmppServiceSession *s) { --Counted::Of(s)->refs; },
    [](ZelXmppServiceSession *s) -> const ZelString * { return &Counted::Of(s)->remote; },
    [](ZelXmppServiceSession *s, const ZelXmppIq *, ZelXmppIq *) { ++Counted::Of(s)->jingles; },
    [](ZelXmppServiceSession *s) { ++Counted::Of(s)->shutdowns; },
    [](ZelXmppServiceSession *) -> ZelSignalingSession * { return nullptr; }};

Counted::Counted(const char *peer)
{
    membership.ops = &kMembershipOps;
    session.ops = &kSessionOps;
    ZelStringConstructCStr(&remote, peer, ZelAllocatorGetDefault());
}

class XmppService : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelXmppInitialize());
        // The connection's remote goes over the "TLS" transport (never dialled here).
        ASSERT_TRUE(bed_.up());
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), bed_.T()));
        registered_ = true;
        ASSERT_NE(ZelTimerLoopConstruct(&loop_, "XmppServiceTimers", ZelThreadGetPriorityNormal(), 1, ZelAllocatorGetDefault()), nullptr);
        loopUp_ = true;
        ZelLogCapture logs("all");
        service_ = Make(ZEL_XMPPSERVICEROLE_Client, ledger_);
        std::string why;
        for (const auto &r : logs.records) why += r.message + "\n";
        ASSERT_NE(service_, nullptr) << why;
    }
    void TearDown() override
    {
        if (service_ != nullptr) ZelXmppServiceRemoveReference(service_);
        if (loopUp_) ZelTimerLoopDestruct(&loop_);
        if (registered_) ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), bed_.T());
        ZelXmppUninitialize();
        EXPECT_EQ(ledger_.outstanding(), 0u);
    }

    ZelXmppService *Make(ZelInt role, ZelAllocator *a)
    {
        ZelUri uri;
        if (ZelUriConstructFromString(&uri, "xmpp://127.0.0.1:5222", a) == nullptr) return nullptr;
        ZelSignalingCredentials credentials;
        ZelXmppService *s = nullptr;
        if (ZelSignalingCredentialsConstruct(&credentials, role == 0 ? "alice@localhost" : "rooms.localhost", "wonderland",
                                             ZEL_SIGNALINGCREDENTIALSTYPE_Password, nullptr, a) != nullptr) {
            s = ZelXmppServiceConstruct(&uri, nullptr, &credentials, nullptr, "TesmoUser", role, ZelTimerLoopGetTimerManager(&loop_), a);
            ZelSignalingCredentialsDestruct(&credentials);
        }
        ZelUriDestruct(&uri);
        return s;
    }

    // The answer to a request as the stack prepares and sends it: "result", "result <content
    // choice>", or "error <condition> <type>" with " unknown-session" for that Jingle condition.
    std::string Answer(const std::string &text, ZelXmppService *service = nullptr)
    {
        if (service == nullptr) service = service_;
        XsdDoc doc(&ZelXmppClientIqSchema, text, ledger_, true, kFlags);
        if (doc.root == nullptr) return "unparsed";
        const auto *request = doc.as<ZelXmppIq>();
        ZelXmppIq response;
        if (ZelXmppIqConstructWithValues(&response, "1", ZEL_XMPPIQATTRSTYPE_Result, ledger_) == nullptr) return "no memory";
        service->stanzaHandler.ops->RequestReceived(&service->stanzaHandler, request, &response);
        const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(&response)->S0);
        std::string out = "result";
        if ((s0->presence[0] & 2u) != 0) {
            const ZelXmppStanzaErrorImpl *e = ZelXmppStanzaErrorGetImpl_(&s0->error);
            const ZelXmppStanzaErrorS0Impl *es = ZelXmppStanzaErrorS0GetImpl_(&e->S0);
            out = std::string("error ") + ZelXmppStanzaErrorCodeGetChoiceString(ZelXmppStanzaErrorCodeGetChoice(&es->condition)) + " " +
                  ZelXmppStanzaErrorAttrsTypeGetString(ZelXmppStanzaErrorAttrsGetImpl_(&e->attrs)->type);
            if ((es->presence[0] & 2u) != 0) out += std::string(" ") + ZelJingleErrorCodeGetChoiceString(ZelJingleErrorCodeGetChoice(&es->jingleError));
        } else if ((s0->presence[0] & 1u) != 0) {
            out += std::string(" ") + ZelXmppIqContentGetChoiceString(ZelXmppIqContentGetChoice(&s0->content));
        }
        if (out.rfind("result ", 0) == 0 && ZelXmppIqContentGetChoice(&s0->content) == ZEL_XMPPIQCONTENT_DiscoInfoQuery) Describe(&s0->content);
        ZelXmppIqDestruct(&response);
        return out;
    }
    void Message(const std::string &text)
    {
        XsdDoc doc(&ZelXmppClientMessageSchema, text, ledger_, true, kFlags);
        ASSERT_NE(doc.root, nullptr) << text;
        service_->stanzaHandler.ops->MessageReceived(&service_->stanzaHandler, doc.as<ZelXmppMessage>());
    }
    void Presence(const std::string &text)
    {
        XsdDoc doc(&ZelXmppClientPresenceSchema, text, ledger_, true, kFlags);
        ASSERT_NE(doc.root, nullptr) << text;
        service_->stanzaHandler.ops->PresenceReceived(&service_->stanzaHandler, doc.as<ZelXmppPresence>());
    }
    // The identities and features of a disco#info answer, into described_.
    void Describe(const ZelXmppIqContent *content)
    {
        described_.clear();
        const ZelXmppDiscoInfoQuery *q = &ZelXmppIqContentGetImpl_(content)->value.discoInfoQuery;
        const ZelXmppDiscoInfoQueryS0Impl *s0 = ZelXmppDiscoInfoQueryS0GetImpl_(&ZelXmppDiscoInfoQueryGetImpl_(q)->S0);
        for (ZelSizeT i = 0; i < ZelVector_ZelXmppDiscoInfoIdentitySize(&s0->identity); ++i) {
            const ZelXmppDiscoInfoIdentityAttrsImpl *a =
                ZelXmppDiscoInfoIdentityAttrsGetImpl_(&ZelXmppDiscoInfoIdentityGetImpl_(ZelVector_ZelXmppDiscoInfoIdentityAt(&s0->identity, i))->attrs);
            described_.push_back(std::string(ZelStringCStr(&a->category)) + "/" + ZelStringCStr(&a->type) + "/" + ZelStringCStr(&a->name));
        }
        for (ZelSizeT i = 0; i < ZelVector_ZelXmppDiscoInfoFeatureSize(&s0->feature); ++i)
            described_.push_back(
                ZelStringCStr(&ZelXmppDiscoInfoFeatureAttrsGetImpl_(&ZelXmppDiscoInfoFeatureGetImpl_(ZelVector_ZelXmppDiscoInfoFeatureAt(&s0->feature, i))->attrs)->var));
    }
    void ListenAll()
    {
        service_->iface.ops->SetAuxiliaryListener(&service_->iface, &listeners_.chatBase);
        service_->iface.ops->SetFeccListener(&service_->iface, &listeners_.feccBase);
    }
    static ZelString S(const char *text)
    {
        ZelString s;
        ZelStringConstructCStr(&s, text, ZelAllocatorGetDefault());
        return s;
    }

    ZelLedgerAllocator ledger_;
    zeltest::TlsBed bed_;
    bool registered_ = false;
    ZelTimerLoop loop_{};
    bool loopUp_ = false;
    ZelXmppService *service_ = nullptr;
    Listeners listeners_;
    std::vector<std::string> described_;
};

const char kJingle[] = "<jingle xmlns='urn:xmpp:jingle:1' action='%s' sid='s1'/>";

std::string JingleIq(const char *action, const char *from = "bob@localhost/r")
{
    char jingle[128];
    std::snprintf(jingle, sizeof jingle, kJingle, action);
    return std::string("<iq xmlns='jabber:client' type='set' id='j' from='") + from + "' to='alice@localhost/EP'>" + jingle + "</iq>";
}

// Every kind of request a client gets: served, refused with the error the kind calls for, or
// answered with the empty result.
TEST_F(XmppService, RequestsAnsweredByKind)
{
    const std::string from = "<iq xmlns='jabber:client' type='get' id='q' from='bob@localhost/r' to='alice@localhost/EP'>";
    const std::string stranger = "<iq xmlns='jabber:client' type='set' id='q' from='eve@localhost/x' to='alice@localhost/EP'>";
    const struct {
        std::string request;
        const char *answer;
    } cases[] = {
        {from + "<ping xmlns='urn:xmpp:ping'/></iq>", "result"},
        {from + "</iq>", "result"},
        {from + "<unknown xmlns='urn:example:nothing'/></iq>", "error featureNotImplemented cancel"},
        {from + "<vCard xmlns='vcard-temp'/></iq>", "error featureNotImplemented cancel"},
        {from + "<query xmlns='http://jabber.org/protocol/disco#items'/></iq>", "result discoItemsQuery"},
        {from + "<query xmlns='http://jabber.org/protocol/disco#info'/></iq>", "result discoInfoQuery"},
        {JingleIq("session-terminate"), "error itemNotFound cancel unknownSession"},
        {JingleIq("session-initiate", ""), "error itemNotFound cancel unknownSession"},
        {JingleIq("session-initiate"), "error featureNotImplemented cancel"}, // no session is made here
        {stranger + "<query xmlns='jabber:iq:roster'><item jid='eve@localhost'/></query></iq>", "error serviceUnavailable cancel"},
        {"<iq xmlns='jabber:client' type='set' id='q'><query xmlns='jabber:iq:roster'/></iq>", "result"},
        {from + "<query xmlns='http://jabber.org/protocol/muc#admin'><item nick='n'/></query></iq>", "error badRequest cancel"},
        // Without its required item the query does not parse: nothing is answered for it.
        {from + "<query xmlns='http://jabber.org/protocol/muc#admin'/></iq>", "unparsed"},
        {"<iq xmlns='jabber:client' type='set' id='q'><conf xmlns='http://tesmo.invalid/ns/ZelXmppMucMedia.xsd' reflector='r' id='c'/></iq>",
         "error badRequest cancel"},
        {stranger + "<conf xmlns='http://tesmo.invalid/ns/ZelXmppMucMedia.xsd' reflector='r' id='c'/></iq>", "error itemNotFound cancel"},
        {stranger + "<stop xmlns='http://tesmo.invalid/ns/ZelXmppMucMedia.xsd'/></iq>", "result"},
        {from + "<query xmlns='jabber:iq:search'/></iq>", "error featureNotImplemented cancel"},
    };
    for (const auto &c : cases) EXPECT_EQ(Answer(c.request), c.answer) << c.request;
}

// The client describes itself as a pc client named as the owner asked, with its features in
// their fixed order; a room component refuses to describe a room it cannot show.
TEST_F(XmppService, SelfDescriptionByRole)
{
    const std::string ask = "<iq xmlns='jabber:client' type='get' id='d' from='bob@localhost/r' to='%s'>"
                            "<query xmlns='http://jabber.org/protocol/disco#info'/></iq>";
    auto askTo = [&](const char *to) {
        std::string text = ask;
        text.replace(text.find("%s"), 2, to);
        return text;
    };
    ASSERT_EQ(Answer(askTo("alice@localhost/EP")), "result discoInfoQuery");
    const std::vector<std::string> client = {"client/pc/TesmoUser",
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
                                             "http://tesmo.invalid/ns/ZelXmppHello.xsd"};
    EXPECT_EQ(described_, client);

    ZelXmppService *rooms = Make(ZEL_XMPPSERVICEROLE_Room, ledger_);
    ASSERT_NE(rooms, nullptr);
    EXPECT_EQ(Answer(askTo("lobby@rooms.localhost"), rooms), "error serviceUnavailable cancel");
    ASSERT_EQ(Answer(askTo("rooms.localhost"), rooms), "result discoInfoQuery");
    ASSERT_EQ(described_.size(), 20u);
    EXPECT_EQ(described_[0], "conference/text/TesmoUser");
    EXPECT_EQ(described_[5], "tesmo/muc/TesmoUser");
    EXPECT_EQ(described_[8], "http://jabber.org/protocol/muc#unique");
    EXPECT_EQ(described_[19], "http://tesmo.invalid/ns/ZelXmppComponentMessage.xsd");
    ZelXmppServiceRemoveReference(rooms);
}

// Chat bodies, receipts and camera control reach their listener slots as the message carried
// them; what fits no listener, errors and unnamed senders reach none.
TEST_F(XmppService, MessagesReachTheirListeners)
{
    ListenAll();
    const std::string head = "<message xmlns='jabber:client' from='bob@localhost/r' to='alice@localhost/EP' ";
    Message(head + "type='chat' id='7'><body>hi</body><request xmlns='urn:xmpp:receipts'/></message>");
    Message(head + "id='8'><received xmlns='urn:xmpp:receipts' id='12345678901'/></message>");
    Message(head + "id='9'><body>both</body><received xmlns='urn:xmpp:receipts' id='5'/></message>");
    Message(head + "><received xmlns='urn:xmpp:receipts' id='not a number'/></message>");
    Message("<message xmlns='jabber:client' from='localhost'><body>from the server</body></message>");
    Message(head + "type='error'><body>bounced</body></message>");
    Message("<message xmlns='jabber:client'><body>nobody</body></message>");
    Message(head + "><fecc xmlns='http://tesmo.invalid/ns/ZelXmppFecc.xsd'><cmds source='cam1'><go param='pan' vel='0.5'/>"
                   "<nudge param='tilt' nudges='2'/><spin param='zoom'/><stop param='pan'/></cmds></fecc></message>");
    EXPECT_EQ(listeners_.chats, (std::vector<std::string>{"bob@localhost/r|bob@localhost|hi", "bob@localhost/r|bob@localhost|both",
                                                          "||from the server"}));
    EXPECT_EQ(listeners_.receipts, (std::vector<std::pair<std::string, ZelInt64>>{{"bob@localhost/r", 12345678901LL}, {"bob@localhost/r", 0}}));
    EXPECT_EQ(listeners_.fecc, (std::vector<std::string>{"bob@localhost/r|cam1|0:pan 2:tilt "}));

    // Cleared listeners are not called.
    service_->iface.ops->SetAuxiliaryListener(&service_->iface, nullptr);
    Message(head + "><body>unheard</body></message>");
    EXPECT_EQ(listeners_.chats.size(), 3u);
}

// Room traffic goes only to memberships that exist; an invitation, direct or through the room,
// makes the membership of the room it names through the membership maker.
TEST_F(XmppService, RoomTrafficOnlyForKnownRooms)
{
    ListenAll();
    ZelLogCapture logs("all");
    Counted lobby, invited;
    ZelString lobbyJid = S("lobby@muc.localhost");
    ASSERT_TRUE(ZelXmppServiceAddMembership(service_, &lobby.membership, &lobbyJid));
    EXPECT_EQ(lobby.refs, 2);
    Message("<message xmlns='jabber:client' from='lobby@muc.localhost/bob' type='groupchat'><body>x</body></message>");
    Message("<message xmlns='jabber:client' from='attic@muc.localhost/bob' type='groupchat'><body>x</body></message>");
    Message("<message xmlns='jabber:client' from='attic@muc.localhost' subtype='mediastart'/>");
    Message("<message xmlns='jabber:client' from='attic@muc.localhost'><x xmlns='http://jabber.org/protocol/muc#user'>"
            "<status code='104'/></x></message>");
    Presence("<presence xmlns='jabber:client' from='lobby@muc.localhost/carol'/>");
    EXPECT_EQ(lobby.messages, 1);
    EXPECT_EQ(lobby.presences, 1);
    EXPECT_EQ(logs.Count("dropped: no membership"), 3u);
    EXPECT_TRUE(listeners_.chats.empty());

    // Without a maker an invitation is dropped too; with one it makes the room's membership.
    ZelXmppServiceSetMembershipFactory(service_, nullptr, nullptr);
    Message("<message xmlns='jabber:client' from='bob@localhost/r'><x xmlns='jabber:x:conference' jid='den@muc.localhost'/></message>");
    EXPECT_EQ(logs.Count("dropped: no membership"), 4u);
    // Set on every run (a repeated test has a new `invited`).
    static Counted *made;
    made = &invited;
    ZelXmppServiceSetMembershipFactory(
        service_,
        [](ZelXmppService *, const ZelString *room, void *) -> ZelXmppMembership * {
            EXPECT_STREQ(ZelStringCStr(room), "den@muc.localhost");
            return &made->membership;
        },
        nullptr);
    Message("<message xmlns='jabber:client' from='bob@localhost/r'><x xmlns='jabber:x:conference' jid='den@muc.localhost'/></message>");
    Message("<message xmlns='jabber:client' from='den@muc.localhost'><x xmlns='http://jabber.org/protocol/muc#user'>"
            "<invite from='bob@localhost'><reason>come</reason></invite></x></message>");
    EXPECT_EQ(invited.messages, 2);
    EXPECT_EQ(invited.refs, 1); // the map's
    EXPECT_TRUE(listeners_.chats.empty());

    // The media requests of a joined room's component go to its membership.
    EXPECT_EQ(Answer("<iq xmlns='jabber:client' type='set' id='m' from='lobby@muc.localhost'>"
                     "<state xmlns='http://tesmo.invalid/ns/ZelXmppMucMedia.xsd' media='enabled'/></iq>"),
              "result");
    EXPECT_EQ(lobby.media, 1);

    // Stop lets go of each membership once.
    ZelXmppServiceStop(service_);
    EXPECT_EQ(lobby.refs, 1);
    EXPECT_EQ(invited.refs, 0);
    ZelStringDestruct(&lobbyJid);
}

// The membership map is keyed by the bare JID; removal takes only the registered membership.
TEST_F(XmppService, MembershipMapKeysAndReferences)
{
    Counted a, b;
    ZelString full = S("Lobby@MUC.localhost/nick"), bare = S("lobby@muc.localhost");
    ASSERT_TRUE(ZelXmppServiceAddMembership(service_, &a.membership, &full));
    EXPECT_FALSE(ZelXmppServiceAddMembership(service_, &b.membership, &bare));
    EXPECT_EQ(b.refs, 1);
    ZelXmppMembership *found = ZelXmppServiceAcquireMembership(service_, &bare);
    EXPECT_EQ(found, &a.membership);
    EXPECT_EQ(ZelXmppServiceFindMembership(service_, &full), &a.membership);
    EXPECT_EQ(a.refs, 4);
    a.refs -= 2;
    ZelXmppServiceRemoveMembership(service_, &b.membership, &bare);
    EXPECT_EQ(ZelXmppServiceFindMembership(service_, &bare), &a.membership);
    --a.refs;
    ZelXmppServiceRemoveMembership(service_, &a.membership, &full);
    EXPECT_EQ(a.refs, 1);
    EXPECT_EQ(ZelXmppServiceFindMembership(service_, &bare), nullptr);
    ZelStringDestruct(&full);
    ZelStringDestruct(&bare);
}

// A Jingle request for a live session is served only from that session's peer; a
// session-initiate makes its session through the session maker; stop ends every session
// before letting go of it.
TEST_F(XmppService, JingleSessionsAnswerOnlyTheirPeer)
{
    Counted live("bob@localhost/r");
    ZelString sid = S("s1");
    ASSERT_TRUE(ZelXmppServiceAddJingleSession(service_, &live.session, &sid));
    EXPECT_FALSE(ZelXmppServiceAddJingleSession(service_, &live.session, &sid));
    EXPECT_EQ(Answer(JingleIq("session-terminate")), "result");
    EXPECT_EQ(Answer(JingleIq("session-terminate", "mallory@localhost/r")), "error itemNotFound cancel unknownSession");
    EXPECT_EQ(Answer(JingleIq("session-initiate", "bob@localhost")), "error itemNotFound cancel unknownSession");
    EXPECT_EQ(live.jingles, 1);
    ZelXmppServiceRemoveJingleSession(service_, &sid);
    EXPECT_EQ(live.refs, 1);

    static Counted *offered;
    static std::string offeredTo;
    Counted incoming("bob@localhost/r");
    offered = &incoming;
    ZelXmppServiceSetSessionFactory(
        service_,
        [](ZelXmppService *, const ZelString *id, const ZelString *peer, const ZelContact *, void *) -> ZelXmppServiceSession * {
            offeredTo = std::string(ZelStringCStr(id)) + " " + ZelStringCStr(peer);
            ++offered->refs;
            return &offered->session;
        },
        nullptr);
    EXPECT_EQ(Answer(JingleIq("session-initiate")), "result");
    EXPECT_EQ(offeredTo, "s1 bob@localhost/r");
    EXPECT_EQ(incoming.jingles, 1);
    EXPECT_EQ(incoming.refs, 2); // the test's and the map's
    ZelXmppServiceSession *outgoing = ZelXmppServiceCreateJingleSession(service_, "carol@localhost/x");
    EXPECT_EQ(outgoing, &incoming.session); // the maker hands out the one it has, under a second id
    EXPECT_EQ(offeredTo.size(), 16u + 1 + std::strlen("carol@localhost/x")); // 16 Base64 characters
    EXPECT_EQ(incoming.refs, 4);
    outgoing->ops->RemoveReference(outgoing);
    ZelXmppServiceStop(service_);
    EXPECT_EQ(incoming.shutdowns, 2);
    EXPECT_EQ(incoming.refs, 1);
    ZelStringDestruct(&sid);
}

// Offers and invitations reach the session and invitation listeners; without a session
// listener the verdict is 6.
TEST_F(XmppService, OffersAndInvitationsReachTheirListeners)
{
    EXPECT_EQ(ZelXmppServiceNotifySessionInitiated(service_, nullptr, false), 6);
    static int offers;
    static std::string invited;
    offers = 0; // a repeated run starts again
    invited.clear();
    static const ZelSignalingIncomingCallListenerOps kCallOps = {[](ZelSignalingIncomingCallListener *, ZelSignalingSession *) -> ZelInt {
        ++offers;
        return 3;
    }};
    static const ZelSignalingRoomInvitationListenerOps kInviteOps = {
        [](ZelSignalingRoomInvitationListener *, ZelRoomMembership *, uintptr_t properties, uintptr_t, uintptr_t reason) {
            invited = std::string(ZelStringCStr(&reinterpret_cast<const ZelRoomProperties *>(properties)->name)) + "|" +
                      (reason != 0 ? reinterpret_cast<const char *>(reason) : "");
        }};
    ZelSignalingIncomingCallListener calls = &kCallOps;
    ZelSignalingRoomInvitationListener invitations = &kInviteOps;
    ZelSignalingService *i = ZelXmppServiceGetInterface(service_);
    i->ops->SetIncomingCallListener(i, &calls);
    i->ops->SetRoomInvitationListener(i, &invitations);
    EXPECT_EQ(ZelXmppServiceNotifySessionInitiated(service_, nullptr, true), 3);
    EXPECT_EQ(offers, 1);
    ZelRoomProperties room;
    ASSERT_NE(ZelRoomPropertiesConstruct(&room, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelStringAssignCStr(&room.name, "Lobby"), nullptr);
    ZelXmppServiceNotifyInvitation(service_, nullptr, &room, nullptr, "come in");
    EXPECT_EQ(invited, "Lobby|come in");
    i->ops->SetRoomInvitationListener(i, nullptr);
    ZelXmppServiceNotifyInvitation(service_, nullptr, &room, nullptr, nullptr);
    EXPECT_EQ(invited, "Lobby|come in");
    ZelRoomPropertiesDestruct(&room);
}

// A room listener's result codes as stanza errors.
TEST_F(XmppService, ResultCodesBecomeErrors)
{
    const struct {
        int code;
        const char *answer;
    } cases[] = {{0, "result"},
                 {1, "error serviceUnavailable cancel"},
                 {2, "error itemNotFound cancel"},
                 {3, "error unexpectedRequest cancel"},
                 {4, "error notAuthorized auth"},
                 {5, "error notAcceptable cancel"},
                 {6, "error featureNotImplemented cancel"},
                 {-1, "error featureNotImplemented cancel"}};
    for (const auto &c : cases) {
        ZelXmppIq response;
        ASSERT_NE(ZelXmppIqConstructWithValues(&response, "1", ZEL_XMPPIQATTRSTYPE_Result, ledger_), nullptr);
        ZelXmppServiceSetResultError(service_, &response, c.code);
        std::string out = "result";
        const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(&response)->S0);
        if ((s0->presence[0] & 2u) != 0) {
            const ZelXmppStanzaErrorImpl *e = ZelXmppStanzaErrorGetImpl_(&s0->error);
            out = std::string("error ") +
                  ZelXmppStanzaErrorCodeGetChoiceString(ZelXmppStanzaErrorCodeGetChoice(&ZelXmppStanzaErrorS0GetImpl_(&e->S0)->condition)) + " " +
                  ZelXmppStanzaErrorAttrsTypeGetString(ZelXmppStanzaErrorAttrsGetImpl_(&e->attrs)->type);
        }
        EXPECT_EQ(out, c.answer) << c.code;
        ZelXmppIqDestruct(&response);
    }
    ZelString id;
    ZelStringConstructDefault(&id, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelXmppMakeRandomId(&id));
    EXPECT_EQ(ZelStringLength(&id), 16u);
    EXPECT_EQ(std::string(ZelStringCStr(&id)).find_first_not_of("0123456789abcdef"), std::string::npos);
    ZelStringDestruct(&id);
}

// The service's table: slots of what it serves, the resource it binds, its own reference.
TEST_F(XmppService, TableAndResource)
{
    ZelSignalingService *i = ZelXmppServiceGetInterface(service_);
    EXPECT_EQ(i->ops->GetConnection(i), &service_->connectionIface);
    EXPECT_EQ(zeltest::UserIdOf(i->ops->GetConnection(i)), ""); // not logged in
    ASSERT_TRUE(ZelXmppServiceSetResource(service_, "EP_0123456789ABCDEF"));
    EXPECT_STREQ(ZelStringCStr(&service_->connection.resource), "EP_0123456789ABCDEF");
    ZelString to = S("bob@localhost"), text = S("hello"), bad = S("@@");
    EXPECT_FALSE(i->ops->SendChatMessage(i, &to, 1, &text)); // not established
    EXPECT_FALSE(i->ops->SendChatMessage(i, &bad, 1, &text));
    ZelStringDestruct(&to);
    ZelStringDestruct(&text);
    ZelStringDestruct(&bad);
    ZelSignalingServiceRetain(i);
    ZelSignalingServiceRelease(i);
    EXPECT_EQ(ZelXmppServiceConstruct(nullptr, nullptr, nullptr, nullptr, "x", 5, ZelTimerLoopGetTimerManager(&loop_), ledger_), nullptr);
}

// A discovered service as discovery records it: identity and feature bits.
ZelServiceInfo Info(const char *name, std::vector<ZelUint> identities, std::vector<ZelUint> features = {})
{
    ZelServiceInfo info;
    ZelServiceInfoConstruct(&info, name, ZelAllocatorGetDefault());
    for (ZelUint b : identities) ZelBitSetSet(&info.identities, b);
    for (ZelUint b : features) ZelBitSetSet(&info.features, b);
    return info;
}

std::string Got(ZelXmppService *s, ZelBool (*get)(ZelXmppService *, ZelString *))
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    EXPECT_TRUE(get(s, &out));
    std::string text = ZelStringCStr(&out);
    ZelStringDestruct(&out);
    return text;
}

// Without discovered services every getter names the server's domain; the first room service
// found is the one used, features are read by name and bit, and the table copies what was found.
TEST_F(XmppService, DiscoveredServicesAndTheirGetters)
{
    for (auto get : {ZelXmppServiceGetMucService, ZelXmppServiceGetUserSearchService, ZelXmppServiceGetRoomSearchService,
                     ZelXmppServiceGetMessageSearchService})
        EXPECT_EQ(Got(service_, get), "localhost");
    ZelServiceInfo upload = Info("upload.localhost", {0}, {3}), rooms = Info("conference.localhost", {ZEL_XMPPSERVICE_IDENTITY_Muc}, {1}),
                   more = Info("more.localhost", {ZEL_XMPPSERVICE_IDENTITY_Muc});
    for (const ZelServiceInfo *i : {&upload, &rooms, &more}) ASSERT_TRUE(ZelXmppServiceAddService(service_, i));
    EXPECT_EQ(Got(service_, ZelXmppServiceGetMucService), "conference.localhost");
    EXPECT_TRUE(ZelXmppServiceHasFeature(service_, "conference.localhost", 1));
    EXPECT_FALSE(ZelXmppServiceHasFeature(service_, "conference.localhost", 1000)); // beyond its words
    EXPECT_FALSE(ZelXmppServiceHasFeature(service_, "nowhere.localhost", 1));
    ZelSearchServiceInfo users;
    ZelSearchServiceInfoConstruct(&users, "users.localhost", ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelXmppServiceAddSearchService(service_, 0, &users));
    EXPECT_FALSE(ZelXmppServiceAddSearchService(service_, 3, &users));
    EXPECT_EQ(Got(service_, ZelXmppServiceGetUserSearchService), "users.localhost");
    EXPECT_EQ(Got(service_, ZelXmppServiceGetRoomSearchService), "localhost");

    ZelSignalingService *i = ZelXmppServiceGetInterface(service_);
    ZelVector_ZelServiceInfo found;
    ZelVector_ZelServiceInfoConstruct(&found, ZelAllocatorGetDefault());
    ASSERT_TRUE(i->ops->GetServicesByFeature(i, ZEL_XMPPSERVICE_IDENTITY_Muc, &found));
    ASSERT_EQ(ZelVector_ZelServiceInfoSize(&found), 2u);
    EXPECT_STREQ(ZelStringCStr(&ZelVector_ZelServiceInfoAt(&found, 1)->name), "more.localhost");
    ZelVector_ZelSearchServiceInfo lists;
    ZelVector_ZelSearchServiceInfoConstruct(&lists, ZelAllocatorGetDefault());
    ASSERT_TRUE(i->ops->GetSearchServicesByType(i, 0, &lists));
    EXPECT_EQ(ZelVector_ZelSearchServiceInfoSize(&lists), 1u);
    EXPECT_FALSE(i->ops->GetSearchServicesByType(i, 3, &lists));
    ZelVector_ZelSearchServiceInfoDestruct(&lists);
    ZelVector_ZelServiceInfoDestruct(&found);
    ZelSearchServiceInfoDestruct(&users);
    for (ZelServiceInfo *x : {&upload, &rooms, &more}) ZelServiceInfoDestruct(x);
}

// A walk's time-out drops what still waits for a search form (from the services and the search
// lists), completes the walk with one final call, and answers after it are only logged; a callback
// registered before anything is known hears nothing, one registered after completion hears every
// known service at once with "more" false.
TEST_F(XmppService, DiscoveryTimeoutAndLateCallbacks)
{
    static std::vector<std::string> calls;
    calls.clear();
    const ZelXmppServicesChangedCallback callback = [](ZelSignalingService *, const ZelVector_ZelServiceInfo *added,
                                                       const ZelVector_ZelServiceInfo *, ZelBool more, void *data) {
        std::string text = static_cast<const char *>(data);
        for (ZelSizeT n = 0; added != nullptr && n < ZelVector_ZelServiceInfoSize(added); ++n)
            text += std::string(" ") + ZelStringCStr(&ZelVector_ZelServiceInfoAt(added, n)->name);
        calls.push_back(text + (more ? " more" : " done"));
    };
    static char early[] = "early", late[] = "late";
    ZelSignalingService *i = ZelXmppServiceGetInterface(service_);
    i->ops->AddServicesChangedCallback(i, reinterpret_cast<void *>(callback), early);
    EXPECT_TRUE(calls.empty());

    ZelServiceInfo rooms = Info("conference.localhost", {ZEL_XMPPSERVICE_IDENTITY_Muc});
    ZelServiceInfo users = Info("vjud.localhost", {2});
    users.pendingQueries = 1; // its search form never came
    ASSERT_TRUE(ZelXmppServiceAddService(service_, &rooms));
    ASSERT_TRUE(ZelXmppServiceAddService(service_, &users));
    ZelSearchServiceInfo form;
    ASSERT_NE(ZelSearchServiceInfoConstruct(&form, "vjud.localhost", ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelXmppServiceAddSearchService(service_, 0, &form));
    ZelMutexLock(&service_->servicesMutex);
    service_->outstandingDiscovery = 2;
    ZelMutexUnlock(&service_->servicesMutex);

    {
        ZelLogCapture logs("all");
        EXPECT_TRUE(ZelXmppServiceOnDiscoveryTimeout(&service_->discoveryTimer, service_));
        EXPECT_TRUE(ZelXmppServiceOnDiscoveryTimeout(&service_->discoveryTimer, service_)); // already complete: nothing
        ZelXmppServiceDecrementDiscoCount(service_);                                      // an answer after the end
        EXPECT_EQ(logs.Count("Discovery response received after timeout"), 1u);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"early done"}));
    ZelMutexLock(&service_->servicesMutex);
    EXPECT_EQ(ZelXmppServiceFindServiceInfo(service_, "vjud.localhost"), nullptr);
    EXPECT_NE(ZelXmppServiceFindServiceInfo(service_, "conference.localhost"), nullptr);
    EXPECT_TRUE(ZelVector_ZelSearchServiceInfoEmpty(&service_->searchServices[0]));
    EXPECT_EQ(service_->outstandingDiscovery, 0u);
    ZelMutexUnlock(&service_->servicesMutex);

    i->ops->AddServicesChangedCallback(i, reinterpret_cast<void *>(callback), late);
    i->ops->AddServicesChangedCallback(i, reinterpret_cast<void *>(callback), late); // registered once, told once
    EXPECT_EQ(calls, (std::vector<std::string>{"early done", "late conference.localhost done"}));
    ZelSearchServiceInfoDestruct(&form);
    ZelServiceInfoDestruct(&users);
    ZelServiceInfoDestruct(&rooms);
}

// An update-disco push asks its sender again, and only it, once discovery has run this session
// (a walk under way or complete); before the first walk, or without a sender, it is ignored.
TEST_F(XmppService, UpdateDiscoAsksOnlyItsSender)
{
    const struct {
        const char *name;
        ZelUint32 outstanding;
        bool complete;
        const char *from;
        const char *asked; // the one discovery request made, or nullptr
    } cases[] = {
        {"before the first walk", 0, false, "svc.localhost", nullptr},
        {"walk complete", 0, true, "svc.localhost", "svc.localhost"},
        {"walk under way", 2, false, "rooms.localhost", "rooms.localhost"},
        {"no sender", 0, true, "", nullptr},
    };
    for (const auto &c : cases) {
        ZelMutexLock(&service_->servicesMutex);
        service_->outstandingDiscovery = c.outstanding;
        service_->discoveryComplete = c.complete;
        ZelMutexUnlock(&service_->servicesMutex);
        ZelLogCapture logs("all");
        const std::string from = *c.from != 0 ? std::string(" from='") + c.from + "'" : "";
        EXPECT_EQ(Answer("<iq xmlns='jabber:client' type='set' id='u'" + from + " to='alice@localhost/EP'><UpdateDisco xmlns='" +
                         ZELXMPPUPDATEDISCO_NAMESPACE + "'/></iq>"),
                  "result")
            << c.name;
        std::vector<std::string> asked;
        for (const auto &r : logs.records)
            if (r.message.rfind("Discovery request to ", 0) == 0) asked.push_back(r.message);
        const std::vector<std::string> expected =
            c.asked != nullptr ? std::vector<std::string>{std::string("Discovery request to ") + c.asked + " not sent"} : std::vector<std::string>{};
        EXPECT_EQ(asked, expected) << c.name;
        ZelMutexLock(&service_->servicesMutex);
        EXPECT_EQ(service_->outstandingDiscovery, c.outstanding) << c.name; // the unsent request was counted down
        ZelMutexUnlock(&service_->servicesMutex);
    }
}

// A directory of users and rooms that offers both search forms: one directory form is tried per
// kind it serves until one goes out, an advanced form for each kind. Without a connection none
// goes out: each is counted down at once, and the directory is told of once, as the walk's last.
TEST_F(XmppService, SearchFormsThatCannotBeAskedAreCountedDown)
{
    static std::vector<std::string> calls;
    calls.clear();
    const ZelXmppServicesChangedCallback callback = [](ZelSignalingService *, const ZelVector_ZelServiceInfo *added, const ZelVector_ZelServiceInfo *,
                                                       ZelBool more, void *) {
        std::string text;
        for (ZelSizeT n = 0; added != nullptr && n < ZelVector_ZelServiceInfoSize(added); ++n)
            text += std::string(ZelStringCStr(&ZelVector_ZelServiceInfoAt(added, n)->name)) + " ";
        calls.push_back(text + (more ? "more" : "done"));
    };
    ZelSignalingService *i = ZelXmppServiceGetInterface(service_);
    i->ops->AddServicesChangedCallback(i, reinterpret_cast<void *>(callback), nullptr);
    const std::string answer = std::string("<iq xmlns='jabber:client' type='result' id='1' from='dir.localhost'>"
                                           "<query xmlns='http://jabber.org/protocol/disco#info'><identity category='directory' type='user'/>"
                                           "<identity category='directory' type='chatroom'/><feature var='jabber:iq:search'/><feature var='") +
                               ZELXMPPADVANCEDSEARCH_NAMESPACE + "'/></query></iq>";
    XsdDoc doc(&ZelXmppClientIqSchema, answer, ledger_, true, kFlags);
    ASSERT_NE(doc.root, nullptr);
    ZelLogCapture logs("all");
    ZelXmppServiceTakeDiscoInfoResult(service_, doc.as<ZelXmppIq>());
    EXPECT_EQ(logs.Count("Sending get fields request to service: dir.localhost failed"), 2u);
    EXPECT_EQ(logs.Count("Sending get fields advanced request to service: dir.localhost failed"), 2u);
    EXPECT_EQ(calls, (std::vector<std::string>{"dir.localhost done"}));
    ZelMutexLock(&service_->servicesMutex);
    const ZelServiceInfo *dir = ZelXmppServiceFindServiceInfo(service_, "dir.localhost");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(dir->pendingQueries, 0u);
    EXPECT_TRUE(service_->discoveryComplete);
    EXPECT_EQ(service_->outstandingDiscovery, 0u);
    for (const ZelVector_ZelSearchServiceInfo &list : service_->searchServices) EXPECT_TRUE(ZelVector_ZelSearchServiceInfoEmpty(&list));
    ZelMutexUnlock(&service_->servicesMutex);
    i->ops->RemoveServicesChangedCallback(i, reinterpret_cast<void *>(callback), nullptr);
}

// Services-changed callbacks are called in registration order with what changed, a removed one
// no more; the component properties set through the table are the service's own copy.
TEST_F(XmppService, ServicesChangedCallbacksAndComponentProperties)
{
    static std::vector<std::string> calls;
    calls.clear();
    const ZelXmppServicesChangedCallback callback = [](ZelSignalingService *, const ZelVector_ZelServiceInfo *added,
                                                       const ZelVector_ZelServiceInfo *removed, ZelBool, void *data) {
        calls.push_back(std::string(static_cast<const char *>(data)) + " " +
                        std::to_string(added != nullptr ? ZelVector_ZelServiceInfoSize(added) : 0) + " " + (removed == nullptr ? "-" : "r"));
    };
    static char first[] = "first", second[] = "second";
    ZelSignalingService *i = ZelXmppServiceGetInterface(service_);
    i->ops->AddServicesChangedCallback(i, reinterpret_cast<void *>(callback), first);
    i->ops->AddServicesChangedCallback(i, reinterpret_cast<void *>(callback), second);
    ZelVector_ZelServiceInfo added;
    ZelVector_ZelServiceInfoConstruct(&added, ZelAllocatorGetDefault());
    ZelServiceInfo rooms = Info("conference.localhost", {ZEL_XMPPSERVICE_IDENTITY_Muc});
    ASSERT_TRUE(ZelVector_ZelServiceInfoPushBack(&added, &rooms));
    ZelXmppServiceNotifyServicesChanged(service_, &added, nullptr, true);
    i->ops->RemoveServicesChangedCallback(i, reinterpret_cast<void *>(callback), first);
    i->ops->RemoveServicesChangedCallback(i, reinterpret_cast<void *>(callback), first); // no longer there
    ZelXmppServiceNotifyServicesChanged(service_, nullptr, &added, false);
    EXPECT_EQ(calls, (std::vector<std::string>{"first 1 -", "second 1 -", "second 0 r"}));
    ZelServiceInfoDestruct(&rooms);
    ZelVector_ZelServiceInfoDestruct(&added);

    ZelComponentProperties props;
    ASSERT_NE(ZelComponentPropertiesConstructDefault(&props, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelComponentPropertiesSetPoolCStr(&props, "eu"), nullptr);
    i->ops->SetComponentProperties(i, &props);
    ASSERT_NE(ZelComponentPropertiesSetPoolCStr(&props, "us"), nullptr); // the service's copy stays
    EXPECT_STREQ(ZelStringCStr(&ZelComponentPropertiesS0GetImpl_(&ZelComponentPropertiesGetImpl_(&service_->componentProperties)->content)->pool), "eu");
    ZelComponentPropertiesDestruct(&props);
}

// ZEL_XMPP_MUCSERVICE names the room service: its entry stays first, is passed over while
// discovery has not given it the room identity, and once it has, wins over room services found
// before it.
TEST_F(XmppService, RoomServiceNamedByTheEnvironment)
{
    ASSERT_EQ(setenv(ZEL_XMPP_MUCSERVICE_VARIABLE, "rooms.example", 1), 0);
    ZelXmppService *s = Make(ZEL_XMPPSERVICEROLE_Client, ledger_);
    unsetenv(ZEL_XMPP_MUCSERVICE_VARIABLE);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Got(s, ZelXmppServiceGetMucService), "localhost");
    ZelServiceInfo other = Info("conference.localhost", {ZEL_XMPPSERVICE_IDENTITY_Muc}), plain = Info("upload.localhost", {0}),
                   named = Info("rooms.example", {ZEL_XMPPSERVICE_IDENTITY_Muc}, {2});
    ASSERT_TRUE(ZelXmppServiceAddService(s, &plain));
    ASSERT_TRUE(ZelXmppServiceAddService(s, &other));
    EXPECT_EQ(Got(s, ZelXmppServiceGetMucService), "conference.localhost");
    ASSERT_TRUE(ZelXmppServiceAddService(s, &named));
    EXPECT_EQ(Got(s, ZelXmppServiceGetMucService), "rooms.example");
    EXPECT_TRUE(ZelXmppServiceHasFeature(s, "rooms.example", 2));
    std::vector<std::string> order;
    for (ZelSizeT n = 0; n < ZelVector_ZelServiceInfoSize(&s->services); ++n)
        order.push_back(ZelStringCStr(&ZelVector_ZelServiceInfoAt(&s->services, n)->name));
    EXPECT_EQ(order, (std::vector<std::string>{"rooms.example", "conference.localhost", "upload.localhost"}));
    for (ZelServiceInfo *x : {&other, &plain, &named}) ZelServiceInfoDestruct(x);
    ZelXmppServiceRemoveReference(s);
}

// Listen addresses: one that binds serves construction; one whose port is taken fails it, logged,
// with nothing left behind.
TEST_F(XmppService, ListenAddressesBindOrFailConstruction)
{
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t length = sizeof a;
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr *>(&a), &length), 0);
    for (const bool free : {true, false}) {
        ZelLogCapture logs("all");
        ZelTransportAddress listen;
        ASSERT_TRUE(bed_.Address(&listen, free ? "127.0.0.1:0" : "127.0.0.1:" + std::to_string(ntohs(a.sin_port))));
        ZelVector_ZelTransportAddress addresses;
        ZelVector_ZelTransportAddressConstruct(&addresses, ledger_);
        ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&addresses, &listen));
        ZelTransportAddressDestruct(&listen);
        ZelUri uri;
        ASSERT_NE(ZelUriConstructFromString(&uri, "xmpp://127.0.0.1:5222", ledger_), nullptr);
        ZelXmppService *s = ZelXmppServiceConstruct(&uri, nullptr, nullptr, &addresses, "TesmoUser", ZEL_XMPPSERVICEROLE_Generic,
                                                    ZelTimerLoopGetTimerManager(&loop_), ledger_);
        EXPECT_EQ(s != nullptr, free);
        EXPECT_EQ(logs.Count("Could not bind to XMPP signaling address"), free ? 0u : 1u);
        if (s != nullptr) ZelXmppServiceRemoveReference(s);
        ZelUriDestruct(&uri);
        ZelVector_ZelTransportAddressDestruct(&addresses);
    }
    ::close(taken);
}

// Construction under every refused allocation: NULL and nothing held, or a whole service.
TEST_F(XmppService, ConstructionRefusals)
{
    ZelForEachRefusal([this](ZelLedgerAllocator &l) {
        if (ZelXmppService *s = Make(ZEL_XMPPSERVICEROLE_Client, l)) ZelXmppServiceRemoveReference(s);
    });
    // With the room service named by the environment too.
    ASSERT_EQ(setenv(ZEL_XMPP_MUCSERVICE_VARIABLE, "rooms.example", 1), 0);
    ZelForEachRefusal([this](ZelLedgerAllocator &l) {
        if (ZelXmppService *s = Make(ZEL_XMPPSERVICEROLE_Client, l)) ZelXmppServiceRemoveReference(s);
    });
    unsetenv(ZEL_XMPP_MUCSERVICE_VARIABLE);
}

// A session of the test's own, as far as a conference member reads one: its id.
struct IdOnlySession {
    static ZelBool Id(ZelSignalingSession *, ZelString *out, ZelBool) { return ZelStringAssignCStr(out, "sid-1") != nullptr; }
    static inline const ZelSignalingSessionOps kOps = [] {
        ZelSignalingSessionOps ops{};
        ops.GetDialogId = Id;
        return ops;
    }();
    ZelSignalingSession handle{nullptr, &kOps};
};

// The room's conference member under every refused allocation, on a service whose stream is not
// up: NULL and nothing registered, or a member registered until it is released; its join
// cannot go out, refuses, and the member leaves the registry. The conference listeners reach
// the same registry.
TEST_F(XmppService, ConferenceMemberRefusals)
{
    IdOnlySession session;
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelXmppService *s = Make(ZEL_XMPPSERVICEROLE_Client, l);
        if (s == nullptr) return;
        ZelString router = S("router@localhost/media"), conference = S("conf-1");
        ZelConfMembership *c = ZelXmppServiceCreateConfMembership(s, &session.handle, &router, &conference);
        if (c != nullptr) {
            EXPECT_EQ(ZelCncpManagerGetDialogCount(&s->cncpManager), 3u); // the member and its two package subscriptions
            static const ZelConfMembershipListenerOps kNone{};
            ZelConfMembershipListener listener = &kNone;
            EXPECT_FALSE(c->ops->Join(c, &listener));
            c->ops->Release(c);
            ZelConfMembershipUnref(c);
        }
        EXPECT_EQ(ZelCncpManagerGetDialogCount(&s->cncpManager), 0u);
        ZelStringDestruct(&conference);
        ZelStringDestruct(&router);
        ZelXmppServiceRemoveReference(s);
    });
    ZelString router = S("router@localhost"), conference = S("conf-1");
    // A component makes none of its own.
    ZelXmppService *component = Make(ZEL_XMPPSERVICEROLE_Room, ZelAllocatorGetDefault());
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(ZelXmppServiceCreateConfMembership(component, &session.handle, &router, &conference), nullptr);
    ZelXmppServiceRemoveReference(component);
    ZelSignalingService *i = ZelXmppServiceGetInterface(service_);
    EXPECT_EQ(i->ops->CreateConferenceMember(i, nullptr, "router@localhost", "conf-1", nullptr, nullptr), nullptr); // no session
    EXPECT_EQ(i->ops->CreateConferenceMember(i, &session.handle, "", "conf-1", nullptr, nullptr), nullptr);    // no peer
    auto *member = static_cast<ZelCncpClientMember *>(i->ops->CreateConferenceMember(i, &session.handle, "router@localhost", "conf-1", nullptr, nullptr));
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(ZelCncpManagerGetDialogCount(&service_->cncpManager), 3u);
    ZelCncpClientMemberTerminate(member);
    ZelCncpClientMemberRelease(member);
    EXPECT_EQ(ZelCncpManagerGetDialogCount(&service_->cncpManager), 0u);
    static const ZelCncpJoinListener kJoin{};
    i->ops->SetConferenceJoinListener(i, const_cast<ZelCncpJoinListener *>(&kJoin));
    EXPECT_EQ(service_->cncpManager.joinListener, &kJoin);
    i->ops->SetConferenceJoinListener(i, nullptr);
    EXPECT_EQ(service_->cncpManager.joinListener, nullptr);
    ZelStringDestruct(&conference);
    ZelStringDestruct(&router);
}

// The service's "create subscription" and "create conference dialog" slots make a package
// subscription and a conference dialog with the JID, registered in the service's registry, whose
// peer is that JID and whose commands go in IQs (none goes out here: the stream is not up, so the
// subscribe fails and says so); without a JID, a package or its arguments nothing is made. Both
// are given back under every refused allocation.
TEST_F(XmppService, SubscriptionAndConferenceDialogSlots)
{
    struct Failures {
        ZelCncpSubscriptionListener base{nullptr, nullptr, Failed};
        std::vector<ZelUint32> reasons;
        static void Failed(ZelCncpSubscriptionListener *l, ZelCncpSubscription *, ZelUint32 reason)
        {
            reinterpret_cast<Failures *>(l)->reasons.push_back(reason);
        }
    } failures;
    static ZelCncpConferenceDialogListener conferenceListener{};
    ZelSignalingService *i = ZelXmppServiceGetInterface(service_);
    ZelVector_ZelString resources;
    ZelVector_ZelStringConstruct(&resources, ZelAllocatorGetDefault());
    ZelString room = S("lobby@rooms.localhost");
    ASSERT_TRUE(ZelVector_ZelStringPushBack(&resources, &room));
    ZelXmppServiceSubscriptionArguments args{"participant", &resources};

    auto *subscription = static_cast<ZelCncpSubscription *>(i->ops->CreateSubscription(i, "router@localhost/media", &args, &failures.base));
    ASSERT_NE(subscription, nullptr);
    EXPECT_EQ(ZelCncpManagerGetDialogCount(&service_->cncpManager), 1u);
    EXPECT_STREQ(subscription->dialog.peer.ops->GetRemoteUri(&subscription->dialog.peer), "router@localhost/media");
    EXPECT_EQ(std::string(ZelStringCStr(&subscription->package)), "participant");
    ASSERT_EQ(ZelVector_ZelStringSize(&subscription->resources), 1u);
    EXPECT_STREQ(ZelStringCStr(ZelVector_ZelStringAt(&subscription->resources, 0)), "lobby@rooms.localhost");
    // Its subscribe cannot go out: it fails, and the subscription leaves the registry.
    EXPECT_FALSE(ZelCncpSubscriptionSubscribe(subscription) && failures.reasons.empty());
    EXPECT_EQ(ZelCncpManagerGetDialogCount(&service_->cncpManager), 0u);

    ZelString router = S("router@localhost/media");
    auto *dialog = static_cast<ZelCncpConferenceDialog *>(i->ops->CreateConferenceDialog(i, &router, nullptr, nullptr, nullptr, &conferenceListener));
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(dialog->dialog.peer.ops->GetRemoteUri(&dialog->dialog.peer), "router@localhost/media");
    EXPECT_EQ(dialog->listener, &conferenceListener);
    EXPECT_EQ(ZelCncpManagerGetDialogCount(&service_->cncpManager), 1u);

    ZelXmppServiceSubscriptionArguments noPackage{"", nullptr};
    EXPECT_EQ(i->ops->CreateSubscription(i, "router@localhost", nullptr, &failures.base), nullptr);
    EXPECT_EQ(i->ops->CreateSubscription(i, "router@localhost", &noPackage, &failures.base), nullptr);
    EXPECT_EQ(i->ops->CreateSubscription(i, "", &args, &failures.base), nullptr);
    EXPECT_EQ(i->ops->CreateSubscription(i, nullptr, &args, &failures.base), nullptr);
    EXPECT_EQ(i->ops->CreateConferenceDialog(i, nullptr, nullptr, nullptr, nullptr, &conferenceListener), nullptr);
    EXPECT_EQ(ZelCncpManagerGetDialogCount(&service_->cncpManager), 1u);

    ZelCncpSubscriptionTerminate(subscription);
    ZelCncpSubscriptionRelease(subscription);
    ZelCncpConferenceDialogRelease(dialog); // the registry keeps it until the service goes

    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelXmppService *s = Make(ZEL_XMPPSERVICEROLE_Client, l);
        if (s == nullptr) return;
        ZelSignalingService *si = ZelXmppServiceGetInterface(s);
        if (auto *sub = static_cast<ZelCncpSubscription *>(si->ops->CreateSubscription(si, "router@localhost", &args, &failures.base))) {
            ZelCncpSubscriptionTerminate(sub);
            ZelCncpSubscriptionRelease(sub);
        }
        ZelCncpConferenceDialogRelease(
            static_cast<ZelCncpConferenceDialog *>(si->ops->CreateConferenceDialog(si, &router, nullptr, nullptr, nullptr, &conferenceListener)));
        ZelXmppServiceRemoveReference(s);
    });
    ZelStringDestruct(&router);
    ZelStringDestruct(&room);
    ZelVector_ZelStringDestruct(&resources);
}

// CNCP commands carried in an IQ reach a dialog only from the dialog's peer: the member's
// dialog with the router answers the router, while the same command from a stranger (another
// account, another resource of the router's account) finds no dialog and changes nothing.
TEST_F(XmppService, CncpCommandsOnlyFromTheDialogsPeer)
{
    IdOnlySession session;
    ZelSignalingService *i = ZelXmppServiceGetInterface(service_);
    auto *member = static_cast<ZelCncpClientMember *>(i->ops->CreateConferenceMember(i, &session.handle, "router@localhost/media", "conf-1",
                                                                                    nullptr, nullptr));
    ASSERT_NE(member, nullptr);
    ASSERT_EQ(ZelCncpManagerGetDialogCount(&service_->cncpManager), 3u);
    const auto replies = [&](const char *from) {
        const std::string text = std::string("<iq xmlns='jabber:client' type='set' id='c' from='") + from +
                                 "' to='alice@localhost/EP'><commands xmlns='" ZELCNCP_NAMESPACE "' version='5'><from>x</from>"
                                 "<command><dialogId xmlns='" ZELPROTOCOL_NAMESPACE "'><local>900</local><remote>1</remote></dialogId>"
                                 "<genc protocol='P'><content>hello</content></genc></command></commands></iq>";
        XsdDoc doc(&ZelXmppClientIqSchema, text, ledger_, true, kFlags);
        if (doc.root == nullptr) return std::string("unparsed");
        ZelXmppIq response;
        if (ZelXmppIqConstructWithValues(&response, "c", ZEL_XMPPIQATTRSTYPE_Result, ledger_) == nullptr) return std::string("no memory");
        service_->stanzaHandler.ops->RequestReceived(&service_->stanzaHandler, doc.as<ZelXmppIq>(), &response);
        const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(&response)->S0);
        std::string out = "none";
        if ((s0->presence[0] & 1u) != 0 && ZelXmppIqContentGetChoice(&s0->content) == ZEL_XMPPIQCONTENT_Replies) {
            ZelString wire;
            ZelStringConstructDefault(&wire, ledger_);
            out = ZelCncpRepliesEncodeRoot(&ZelXmppIqContentGetImpl_(&s0->content)->value.replies, 0, &wire) ? ZelStringCStr(&wire) : "!";
            ZelStringDestruct(&wire);
        }
        ZelXmppIqDestruct(&response);
        return out;
    };
    const std::string fromPeer = replies("router@localhost/media");
    EXPECT_EQ(fromPeer.find("result=\"404\""), std::string::npos) << fromPeer;
    for (const char *stranger : {"eve@localhost/x", "router@localhost/other", "router@localhost", "ROUTER@localhost/media"}) {
        const std::string got = replies(stranger);
        EXPECT_NE(got.find("result=\"404\""), std::string::npos) << stranger << ": " << got;
    }
    EXPECT_EQ(ZelCncpManagerGetDialogCount(&service_->cncpManager), 3u);
    ZelCncpClientMemberTerminate(member);
    ZelCncpClientMemberRelease(member);
}

// A room's discovery answer names the room when it can, and one whose query holds nothing the
// schema knows (an empty query, or only unknown children) leaves the room unnamed: its
// sequence is absent, not empty.
TEST_F(XmppService, RoomDiscoveryAnswersOfAnyShape)
{
    struct Case {
        const char *query;
        const char *name; // the room's name after the answer, "" for none
    };
    const std::string info = "<query xmlns='http://jabber.org/protocol/disco#info'";
    const Case cases[] = {
        {"/>", ""},
        {"></query>", ""},
        {"><identitw category='conference' name='R'/></query>", ""},
        {"><identity category='conference' type='text' name='Den'/><feature var='http://jabber.org/protocol/muc'/></query>", "Den"},
        {"><identity category='directory' type='user' name='Users'/><feature var='jabber:iq:search'/></query>", ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        const std::string roomJid = "den" + std::to_string(n++) + "@localhost"; // a room is known once to the service
        ZelString jid = S(roomJid.c_str());
        ZelRoomMembership *room = ZelXmppMembershipCreateExisting(&jid, service_, ledger_);
        ZelStringDestruct(&jid);
        ASSERT_NE(room, nullptr);
        XsdDoc doc(&ZelXmppClientIqSchema, "<iq xmlns='jabber:client' type='result' id='1' from='" + roomJid + "'>" + info + c.query + "</iq>",
                   ledger_, true, kFlags);
        ASSERT_NE(doc.root, nullptr);
        zel::xmppmembership::Membership *m = zel::xmppmembership::Of(room);
        zel::xmppmembership::Retain(m); // the request's reference, which the answer lets go of
        zel::xmppmembership::ProcessRoomDisco(nullptr, doc.as<ZelXmppIq>(), m);
        const ZelString *name = room->ops->GetName(room);
        EXPECT_STREQ(name != nullptr ? ZelStringCStr(name) : "", c.name);
        room->ops->Shutdown(room);
        ZelRoomMembershipRelease(room);
    }
    ZelXmppServiceStop(service_); // the service lets go of the rooms it knows
}

// The enter results a room listener hears (operation 1), in order.
struct EnterResults {
    const ZelRoomMembershipListenerOps *table = &kOps;
    std::vector<ZelInt> results;
    static void Entered(ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt r) { reinterpret_cast<EnterResults *>(l)->results.push_back(r); }
    static inline const ZelRoomMembershipListenerOps kOps = [] {
        ZelRoomMembershipListenerOps ops{};
        ops.EnterResult = Entered;
        return ops;
    }();
};

// A join the room refuses ends the entry with the result of the refusal's condition, and the
// room is no longer routed to; what arrives for it afterwards changes nothing.
TEST_F(XmppService, RoomRefusalsGiveTheEnterResultOfTheirCondition)
{
    struct Case {
        const char *error;
        ZelInt result;
    };
    const std::string ns = " xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>";
    const Case cases[] = {
        {"<error type='auth'><not-authorized", ZEL_ROOMMEMBERSHIPENTERRESULT_NotAuthorized},
        {"<error type='cancel'><item-not-found", ZEL_ROOMMEMBERSHIPENTERRESULT_RoomNotFound},
        {"<error type='cancel'><service-unavailable", ZEL_ROOMMEMBERSHIPENTERRESULT_ServiceUnavailable},
        {"<error type='auth'><registration-required", ZEL_ROOMMEMBERSHIPENTERRESULT_RegistrationRequired},
        {"<error type='auth'><forbidden", ZEL_ROOMMEMBERSHIPENTERRESULT_Forbidden},
        {"<error type='cancel'><conflict", ZEL_ROOMMEMBERSHIPENTERRESULT_OtherError},
        {"", ZEL_ROOMMEMBERSHIPENTERRESULT_NoCondition},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        const std::string name = "room" + std::to_string(n++);
        ZelString roomName = S(name.c_str());
        ZelRoomMembership *room = ZelXmppMembershipCreateNew(&roomName, nullptr, nullptr, service_, ZelAllocatorGetDefault());
        ZelStringDestruct(&roomName);
        ASSERT_NE(room, nullptr);
        EnterResults heard;
        auto *listener = reinterpret_cast<ZelRoomMembershipListener *>(&heard);
        // Not connected: the join does not go out, the room waits for its answer all the same.
        EXPECT_FALSE(room->ops->Create(room, listener));
        EXPECT_TRUE(room->ops->Enter(room, listener));
        EXPECT_EQ(ZelXmppMembershipGetRoomState(room), ZEL_XMPPMEMBERSHIPROOMSTATE_CREATING);
        const std::string error = *c.error != 0 ? std::string(c.error) + ns + "</error>" : "";
        const std::string from = name + "@localhost/x";
        Presence("<presence xmlns='jabber:client' type='error' from='" + from + "'>" + error + "</presence>");
        EXPECT_EQ(heard.results, std::vector<ZelInt>{c.result});
        EXPECT_EQ(ZelXmppMembershipGetRoomState(room), ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT);
        EXPECT_EQ(ZelXmppMembershipGetEnterRequest(room), ZEL_XMPPMEMBERSHIPENTERREQUEST_NONE);
        Presence("<presence xmlns='jabber:client' type='error' from='" + from + "'>" + error + "</presence>");
        EXPECT_EQ(heard.results.size(), 1u);
        ZelString jid = S((name + "@localhost").c_str());
        EXPECT_EQ(ZelXmppServiceFindMembership(service_, &jid), nullptr);
        ZelStringDestruct(&jid);
        room->ops->Shutdown(room);
        ZelRoomMembershipRelease(room);
    }
}

// Memberships made under every refused allocation: NULL and nothing held, or a whole
// membership that goes with its last reference.
TEST_F(XmppService, MembershipConstructionRefusals)
{
    ZelForEachRefusal([this](ZelLedgerAllocator &l) {
        ZelString name = S("lobby"), jid = S("Den@Localhost");
        ZelRoomProperties properties;
        ASSERT_NE(ZelRoomPropertiesConstruct(&properties, ZelAllocatorGetDefault()), nullptr);
        EXPECT_NE(ZelStringAssignCStr(&properties.name, "Lobby"), nullptr);
        if (ZelRoomMembership *room = ZelXmppMembershipCreateNew(&name, &properties, nullptr, service_, l)) {
            EXPECT_STREQ(ZelStringCStr(room->ops->GetId(room)), "lobby@localhost");
            ZelRoomMembershipRelease(room);
        }
        if (ZelRoomMembership *room = ZelXmppMembershipCreateNew(nullptr, nullptr, nullptr, service_, l)) ZelRoomMembershipRelease(room);
        if (ZelRoomMembership *room = ZelXmppMembershipCreateExisting(&jid, service_, l)) {
            EXPECT_STREQ(ZelStringCStr(room->ops->GetId(room)), "den@localhost");
            ZelRoomMembershipRelease(room);
        }
        // The service lets go of the registered ones.
        ZelXmppServiceStop(service_);
        ZelRoomPropertiesDestruct(&properties);
        ZelStringDestruct(&jid);
        ZelStringDestruct(&name);
    });
    // Room-feature requests that cannot go out (the stream is not up) or cannot be built
    // refuse, leave no record behind and call nothing.
    ZelForEachRefusal([this](ZelLedgerAllocator &l) {
        ZelString jid = S("den@localhost");
        ZelRoomMembership *room = ZelXmppMembershipCreateExisting(&jid, service_, l);
        ZelStringDestruct(&jid);
        if (room == nullptr) return;
        static int calls;
        calls = 0;
        ZelRoomProperties properties;
        ASSERT_NE(ZelRoomPropertiesConstruct(&properties, ZelAllocatorGetDefault()), nullptr);
        EXPECT_NE(ZelStringAssignCStr(&properties.name, "Den"), nullptr);
        EXPECT_TRUE(ZelBitSetSet(&properties.present, ZEL_ROOMPROPERTY_Name));
        ZelVector_ZelPair_ZelString__ZelRoomClearance clearances;
        ZelVector_ZelPair_ZelString__ZelRoomClearanceConstruct(&clearances, ZelAllocatorGetDefault());
        ZelPair_ZelString__ZelRoomClearance pair = {S("bob@localhost"), ZEL_ROOMCLEARANCE_ADMIN};
        EXPECT_TRUE(ZelVector_ZelPair_ZelString__ZelRoomClearancePushBack(&clearances, &pair));
        ZelStringDestruct(&pair.first);
        const auto result = [](ZelInt, void *) { ++calls; };
        const auto props = [](const ZelRoomProperties *, ZelInt, void *) { ++calls; };
        const ZelXmppMembershipClearanceCallback users = [](ZelUint32, const ZelVector_ZelString *, ZelInt, void *) { ++calls; };
        EXPECT_FALSE(room->ops->SetProperties(room, &properties, result, nullptr));
        EXPECT_FALSE(room->ops->GetProperties(room, props, nullptr));
        EXPECT_FALSE(room->ops->SetClearances(room, &clearances, result, nullptr));
        EXPECT_FALSE(room->ops->GetUsersByClearance(room, ZEL_ROOMCLEARANCE_OWNER, reinterpret_cast<void *>(users), nullptr));
        EXPECT_FALSE(room->ops->KickParticipant(room, &properties.name, nullptr)); // not joined
        EXPECT_EQ(calls, 0);
        ZelVector_ZelPair_ZelString__ZelRoomClearanceDestruct(&clearances);
        ZelRoomPropertiesDestruct(&properties);
        ZelRoomMembershipRelease(room);
        ZelXmppServiceStop(service_);
    });
    // A JID without a domain after its at sign names no room.
    for (const char *bad : {"nobody", "den@"}) {
        ZelString jid = S(bad);
        EXPECT_EQ(ZelXmppMembershipCreateExisting(&jid, service_, ZelAllocatorGetDefault()), nullptr) << bad;
        ZelStringDestruct(&jid);
    }
}

} // namespace
