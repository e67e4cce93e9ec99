// Jingle sessions against a real Prosody on loopback. Two logged-in services hold a session from
// initiate to terminate, with view commands both ways; a raw client (the standard-library
// XMPP client, whose stanzas are written here by hand) plays the other side where a test needs
// to see or shape the exact IQs: the answers to out-of-state and unknown requests, the verdicts
// of the application on an offer, the ends of an outgoing initiate, the order and postponing of
// capability updates, and the view commands a session reads. A room's media runs over such a
// session: alice's room membership takes the router the room service names (bob's service,
// accepting) and joins the conference over the session through a conference member this file
// plays, and through the service's own conference member, whose commands go in IQs to bob's
// service serving the conference there.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ConferenceServer/Tls/ZelCsTlsTestBed.h"
#include "Os/ZelTimerLoop.h"
#include "Cncp/PlugIn/ZelCncpServer.h"
#include "Xmpp/Jingle/PlugIn/ZelJingleSession.h"
#include "Xmpp/PlugIn/ZelXmppMembership.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelLoopbackNet.h"
#include "common/ZelWaitUntil.h"
#include "xmpp/ZelProsodyTest.h"
#include "xmpp/ZelRemoteDetached.h"
#include "signaling/ZelSignalingUserId.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 20s;

// What one side's listeners were told, in order, as short texts.
struct Events {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> lines;
    std::vector<int> logins, logouts;

    void Add(std::string line)
    {
        std::lock_guard<std::mutex> lock(m);
        lines.push_back(std::move(line));
        cv.notify_all();
    }
    template <typename P> bool WaitFor(P predicate)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kPatience, predicate);
    }
    bool WaitLine(const std::string &line)
    {
        return WaitFor([&] {
            for (const auto &l : lines)
                if (l == line) return true;
            return false;
        });
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m);
        return lines;
    }
};

struct Side;

// A listener object: its table first, then the side it reports to.
template <typename T> struct Slot {
    T table;
    Side *side;
};

std::string Text(const ZelString *s) { return s != nullptr ? ZelStringCStr(s) : ""; }

// One logged-in service with its listeners: every offered session is kept (one reference) and
// answered with `verdict`.
struct Side {
    Slot<ZelSignalingSessionListener> session{&kSessionOps, this};
    Slot<ZelSignalingIncomingCallListener> incoming{&kIncomingOps, this};
    Slot<ZelSignalingConnectionListener> connection{&kConnectionOps, this};
    Events events;
    std::atomic<int> verdict{0};
    std::mutex offeredMutex;
    std::vector<ZelSignalingSession *> offered;
    ZelXmppService *service = nullptr;
    ZelSignalingService *i = nullptr;
    std::string jid;

    template <typename L> static Side *Of(L *l) { return reinterpret_cast<Slot<const void *> *>(l)->side; }

    static void Accepted(ZelSignalingSessionListener *l, ZelSignalingSession *) { Of(l)->events.Add("accepted"); }
    static void Terminated(ZelSignalingSessionListener *l, ZelSignalingSession *, ZelInt reason)
    {
        Of(l)->events.Add(std::string("terminated ") + ZelSessionReasonGetString(static_cast<ZelSessionReason>(reason)));
    }
    static void Completed(ZelSignalingSessionListener *l, ZelSignalingSession *) { Of(l)->events.Add("terminate completed"); }
    static void Updated(ZelSignalingSessionListener *l, ZelSignalingSession *, ZelBool offer)
    {
        Of(l)->events.Add(std::string("remote updated ") + (offer ? "offer" : "answer"));
    }
    static void Answered(ZelSignalingSessionListener *l, ZelSignalingSession *, ZelBool accepted)
    {
        Of(l)->events.Add(std::string("update answered ") + (accepted ? "accepted" : "rejected"));
    }
    static void Show(ZelSignalingSessionListener *l, ZelSignalingSession *, const ZelString *id, const ZelSourceShowParameters *p)
    {
        std::string line = "show " + Text(id) + " flags " + std::to_string(p->presence);
        if (p->presence & 0x2) line += " window " + std::to_string(p->windowWidth) + "x" + std::to_string(p->windowHeight);
        if (p->presence & 0x4) line += " fps " + std::to_string(p->framesPerSec);
        Of(l)->events.Add(line);
    }
    static void Hide(ZelSignalingSessionListener *l, ZelSignalingSession *, const ZelString *id) { Of(l)->events.Add("hide " + Text(id)); }
    static ZelInt Initiated(ZelSignalingIncomingCallListener *l, ZelSignalingSession *s)
    {
        Side *side = Of(l);
        ZelSignalingSessionRetain(s);
        {
            std::lock_guard<std::mutex> lock(side->offeredMutex);
            side->offered.push_back(s);
        }
        side->events.Add("offered");
        return side->verdict.load();
    }
    static void Login(ZelSignalingConnectionListener *l, ZelSignalingConnection *, ZelInt r)
    {
        Side *side = Of(l);
        std::lock_guard<std::mutex> lock(side->events.m);
        side->events.logins.push_back(r);
        side->events.cv.notify_all();
    }
    static void Logout(ZelSignalingConnectionListener *l, ZelSignalingConnection *, ZelInt r)
    {
        Side *side = Of(l);
        std::lock_guard<std::mutex> lock(side->events.m);
        side->events.logouts.push_back(r);
        side->events.cv.notify_all();
    }
    static constexpr ZelSignalingSessionListenerOps kSessionOps = {Accepted, Terminated, Completed, Updated, Answered, Show, Hide,
                                                                   nullptr,  nullptr,    nullptr};
    static constexpr ZelSignalingIncomingCallListenerOps kIncomingOps = {Initiated};
    static constexpr ZelSignalingConnectionListenerOps kConnectionOps = {Login, Logout, nullptr, nullptr, nullptr};

    ZelSignalingSessionListener *listener() { return &session.table; }
    ZelSignalingSession *Offered(size_t n)
    {
        if (!events.WaitFor([&] {
                std::lock_guard<std::mutex> lock(offeredMutex);
                return offered.size() > n;
            }))
            return nullptr;
        std::lock_guard<std::mutex> lock(offeredMutex);
        return offered[n];
    }
    // The session in the service's map under the sid (one reference for the caller), or NULL.
    bool Holds(const std::string &sid)
    {
        ZelString s;
        ZelStringConstructCStr(&s, sid.c_str(), ZelAllocatorGetDefault());
        ZelXmppServiceSession *found = ZelXmppServiceFindJingleSession(service, &s);
        ZelStringDestruct(&s);
        if (found != nullptr) found->ops->RemoveReference(found);
        return found != nullptr;
    }
    void ReleaseOffered()
    {
        std::lock_guard<std::mutex> lock(offeredMutex);
        for (ZelSignalingSession *s : offered) ZelSignalingSessionRelease(s);
        offered.clear();
    }
};

std::string SidOf(ZelSignalingSession *s)
{
    ZelString id;
    ZelStringConstructDefault(&id, ZelAllocatorGetDefault());
    EXPECT_TRUE(s->ops->GetDialogId(s, &id, true));
    std::string text = ZelStringCStr(&id);
    ZelStringDestruct(&id);
    return text;
}

// The value of an attribute of the element's start tag, in either quotes ("" when absent).
std::string Attr(const std::string &element, const std::string &name)
{
    const std::string start = element.substr(0, element.find('>'));
    for (const char q : {'\'', '"'}) {
        const std::string key = " " + name + "=" + q;
        const size_t at = start.find(key);
        if (at != std::string::npos) {
            const size_t from = at + key.size();
            return start.substr(from, start.find(q, from) - from);
        }
    }
    return "";
}
// The value of an attribute of the jingle child.
std::string JingleAttr(const std::string &stanza, const std::string &name)
{
    const size_t at = stanza.find("<jingle");
    return at == std::string::npos ? "" : Attr(stanza.substr(at), name);
}

// Capabilities with sources only (id, video or audio, SSRC).
struct Caps {
    ZelCapabilities c{};
    Caps(std::initializer_list<std::pair<const char *, ZelUint32>> sources)
    {
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelVector_ZelSource list;
        ZelVector_ZelSourceConstruct(&list, a);
        for (const auto &[name, ssrc] : sources) {
            ZelString id;
            ZelStringConstructCStr(&id, name, a);
            ZelSource s;
            const bool audio = std::string(name).find("mic") != std::string::npos;
            EXPECT_NE(ZelSourceConstruct(&s, audio ? ZEL_SOURCETYPE_InteractiveAudio : ZEL_SOURCETYPE_InteractiveVideo, &id, a), nullptr);
            s.ssrcMaps.begin[0].primarySsrc = ssrc;
            EXPECT_TRUE(ZelVector_ZelSourcePushBack(&list, &s));
            ZelSourceDestruct(&s);
            ZelStringDestruct(&id);
        }
        EXPECT_NE(ZelCapabilitiesConstructWithValues(&c, &list, nullptr, 0, 0, a), nullptr);
        ZelVector_ZelSourceDestruct(&list);
    }
    ~Caps() { ZelCapabilitiesDestruct(&c); }
    const ZelCapabilities *get() const { return &c; }
};

std::vector<std::string> SourceIds(const ZelCapabilities *c)
{
    std::vector<std::string> ids;
    for (ZelSizeT n = 0; n < ZelVector_ZelSourceSize(&c->sources); ++n) ids.push_back(Text(&ZelVector_ZelSourceAt(&c->sources, n)->id));
    return ids;
}

class JingleSessionProsody : public zeltest::ProsodyTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelXmppInitialize());
        zeltest::ProsodyTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(bed_.up());
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), bed_.T()));
        registered_ = true;
        ASSERT_NE(ZelTimerLoopConstruct(&loop_, "JingleTimers", ZelThreadGetPriorityNormal(), 1, ZelAllocatorGetDefault()), nullptr);
        loopUp_ = true;
        LogIn(alice_, "alice@localhost", "wonderland", "desk");
    }
    void TearDown() override
    {
        for (ZelSignalingSession *s : calls_) ZelSignalingSessionRelease(s);
        calls_.clear();
        for (Side *side : {&alice_, &bob_}) side->ReleaseOffered();
        for (Side *side : {&alice_, &bob_}) LogOut(*side);
        if (loopUp_) ZelTimerLoopDestruct(&loop_);
        if (registered_) ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), bed_.T());
        zeltest::ProsodyTest::TearDown();
        ZelXmppUninitialize();
    }

    // A service logged in over STARTTLS, trusting the server's throwaway certificate only, with
    // the Jingle session maker and the side's incoming-call listener installed.
    void LogIn(Side &side, const char *user, const char *password, const char *resource)
    {
        ZelTransportAddress local;
        ASSERT_TRUE(bed_.Address(&local, "127.0.0.1:0"));
        zeltest::TlsText none(""), authorities(server->certPath());
        EXPECT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&local, nullptr, none.get(), none.get(), authorities.get(), none.get(), false, true));
        ZelVector_ZelTransportAddress sockets;
        ZelVector_ZelTransportAddressConstruct(&sockets, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&sockets, &local));
        ZelTransportAddressDestruct(&local);
        ZelUri uri;
        const std::string text = "xmpp://127.0.0.1:" + std::to_string(server->c2sPort());
        ASSERT_NE(ZelUriConstructFromString(&uri, text.c_str(), ZelAllocatorGetDefault()), nullptr);
        ZelSignalingCredentials credentials;
        ASSERT_NE(ZelSignalingCredentialsConstruct(&credentials, user, password, ZEL_SIGNALINGCREDENTIALSTYPE_Password, nullptr,
                                                   ZelAllocatorGetDefault()),
                  nullptr);
        side.service = ZelXmppServiceConstructWithSockets(&uri, nullptr, &credentials, nullptr, &sockets, "TesmoUser",
                                                          ZEL_XMPPSERVICEROLE_Client, ZelTimerLoopGetTimerManager(&loop_),
                                                          ZelAllocatorGetDefault());
        ZelSignalingCredentialsDestruct(&credentials);
        ZelUriDestruct(&uri);
        ZelVector_ZelTransportAddressDestruct(&sockets);
        ASSERT_NE(side.service, nullptr);
        side.i = ZelXmppServiceGetInterface(side.service);
        ZelJingleSessionInstall(side.service);
        ASSERT_TRUE(ZelXmppServiceSetResource(side.service, resource));
        side.i->ops->SetIncomingCallListener(side.i, &side.incoming.table);
        ASSERT_TRUE(side.i->ops->Start(side.i));
        ZelSignalingConnection *c = side.i->ops->GetConnection(side.i);
        c->ops->SetListener(c, &side.connection.table);
        ASSERT_EQ(c->ops->Login(c), 0);
        ASSERT_TRUE(side.events.WaitFor([&] { return !side.events.logins.empty(); })) << server->log();
        ASSERT_EQ(side.events.logins.front(), 0);
        side.jid = zeltest::UserIdOf(c);
    }
    void LogOut(Side &side)
    {
        if (side.service == nullptr) return;
        ZelSignalingConnection *c = side.i->ops->GetConnection(side.i);
        if (c->ops->Logout(c) == 0) {
            EXPECT_TRUE(side.events.WaitFor([&] { return !side.events.logouts.empty(); }));
            ZelRemoteEntity *r = side.service->connection.remote;
            EXPECT_TRUE(zeltest::WaitUntilRemoteDetached(r));
        }
        side.i->ops->Stop(side.i);
        EXPECT_TRUE(zeltest::WaitUntil([&] { return __atomic_load_n(&side.service->header.refCount, __ATOMIC_ACQUIRE) == 1; }));
        ZelXmppServiceRemoveReference(side.service);
        side.service = nullptr;
    }

    // A session of alice's towards the JID (kept until tear-down).
    ZelSignalingSession *Call(const std::string &to)
    {
        ZelSignalingSession *s = alice_.i->ops->CreateCallSession(alice_.i, to.c_str());
        if (s != nullptr) calls_.push_back(s);
        return s;
    }

    // The raw client as bob; its stanzas are addressed to alice.
    std::unique_ptr<zeltest::XmppClient> Raw()
    {
        auto raw = std::make_unique<zeltest::XmppClient>(*server, "bob", "builder", "raw");
        EXPECT_TRUE(raw->ready()) << raw->failure() << server->log();
        return raw;
    }
    std::string Jingle(const std::string &id, const std::string &action, const std::string &sid, const std::string &body = "")
    {
        return "<iq type='set' id='" + id + "' to='" + alice_.jid + "'><jingle xmlns='urn:xmpp:jingle:1' action='" + action + "' sid='" +
               sid + "'>" + body + "</jingle></iq>";
    }
    // The answer to the raw client's request of that id: "result", or the stanza condition.
    std::string Answer(zeltest::XmppClient &raw, const std::string &id)
    {
        for (;;) {
            const auto element = raw.Receive("'" + id + "'");
            const auto other = element ? element : raw.Receive("\"" + id + "\"");
            if (!other) return "no answer";
            if (Attr(*other, "id") != id) continue;
            if (Attr(*other, "type") == "result") return "result";
            for (const char *c : {"bad-request", "unexpected-request", "not-authorized", "recipient-unavailable", "resource-constraint",
                                  "item-not-found", "feature-not-implemented"})
                if (other->find("<" + std::string(c)) != std::string::npos) return c;
            return "error " + *other;
        }
    }
    // A result for a request the raw client received.
    static std::string ResultFor(const std::string &request)
    {
        return "<iq type='result' id='" + Attr(request, "id") + "' to='" + Attr(request, "from") + "'/>";
    }
    // An incoming session from the raw client, accepted by alice with her capabilities.
    ZelSignalingSession *AcceptedFromRaw(zeltest::XmppClient &raw, const std::string &sid, const ZelCapabilities *caps)
    {
        alice_.verdict = 0;
        size_t index;
        {
            std::lock_guard<std::mutex> lock(alice_.offeredMutex);
            index = alice_.offered.size();
        }
        EXPECT_TRUE(raw.Send(Jingle("in-" + sid, "session-initiate", sid, kSourceContent)));
        EXPECT_EQ(Answer(raw, "in-" + sid), "result");
        ZelSignalingSession *s = alice_.Offered(index);
        if (s == nullptr) return nullptr;
        EXPECT_TRUE(s->ops->SetListener(s, alice_.listener()));
        if (caps != nullptr) s->ops->SetLocalCapabilities(s, caps);
        EXPECT_TRUE(s->ops->Accept(s));
        const auto accept = raw.Receive("session-accept");
        EXPECT_TRUE(accept.has_value());
        if (accept) {
            EXPECT_TRUE(raw.Send(ResultFor(*accept)));
        }
        return s;
    }

    // A source-only video content.
    static std::string SourceContent(const std::string &name, unsigned ssrc)
    {
        return "<content creator='initiator' name='video'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'>"
               "<source xmlns='urn:xmpp:jingle:apps:rtp:src-desc:1' name='" + name + "' cname='bob' content='interactive video'>"
               "<ssrc id='" + std::to_string(ssrc) + "'/></source></description><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1'/></content>";
    }
    const std::string kSourceContent = SourceContent("bob-cam", 4242);

    zeltest::TlsBed bed_;
    bool registered_ = false, loopUp_ = false;
    ZelTimerLoop loop_{};
    Side alice_, bob_;
    std::vector<ZelSignalingSession *> calls_;
};

// Two services: alice calls bob's full JID; bob's listener takes the offer, then he sets his
// listener and capabilities and accepts; each sees the other's sources; view commands go both
// ways; alice terminates: bob hears "Remote terminated", alice her terminate completed, and both
// maps end empty. A second terminate of alice's finished session calls no listener again.
TEST_F(JingleSessionProsody, CallBetweenTwoServicesFromInitiateToTerminate)
{
    LogIn(bob_, "bob@localhost", "builder", "phone");
    ZelSignalingSession *a = Call(bob_.jid);
    ASSERT_NE(a, nullptr);
    const std::string sid = SidOf(a);
    EXPECT_EQ(sid.size(), 16u);
    EXPECT_TRUE(alice_.Holds(sid));
    Caps aliceCaps({{"alice-cam", 1111}, {"alice-mic", 2222}}), bobCaps({{"bob-cam", 3333}});
    ZelString name;
    ZelStringConstructCStr(&name, "Alice", ZelAllocatorGetDefault());
    a->ops->SetLocalDisplayText(a, &name);
    ZelStringDestruct(&name);
    a->ops->SetLocalCapabilities(a, aliceCaps.get());
    EXPECT_FALSE(a->ops->Accept(a)) << "only an offered session accepts";
    ASSERT_TRUE(a->ops->Initiate(a, alice_.listener()));
    EXPECT_FALSE(a->ops->Initiate(a, alice_.listener())) << "one initiate per session";

    ZelSignalingSession *b = bob_.Offered(0);
    ASSERT_NE(b, nullptr) << server->log();
    EXPECT_EQ(SidOf(b), sid);
    EXPECT_TRUE(bob_.Holds(sid));
    ZelString text;
    ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
    ASSERT_TRUE(b->ops->GetRemoteAddress(b, &text));
    EXPECT_EQ(Text(&text), alice_.jid);
    ASSERT_TRUE(b->ops->GetRemoteDisplayText(b, &text));
    EXPECT_EQ(Text(&text), "Alice");
    EXPECT_EQ(b->ops->GetRemoteContact(b), nullptr) << "alice is in no roster of bob's";
    EXPECT_EQ(a->ops->GetRemoteContact(a), nullptr);
    ZelCapabilities remote;
    ZelCapabilitiesConstruct(&remote, ZelAllocatorGetDefault());
    ASSERT_TRUE(b->ops->GetRemoteCapabilities(b, &remote));
    EXPECT_EQ(SourceIds(&remote), (std::vector<std::string>{"alice-cam", "alice-mic"}));
    ASSERT_TRUE(b->ops->SetListener(b, bob_.listener()));
    b->ops->SetLocalCapabilities(b, bobCaps.get());
    ASSERT_TRUE(b->ops->Accept(b));
    EXPECT_FALSE(b->ops->SetListener(b, bob_.listener())) << "the listener is set while the offer waits";
    ASSERT_TRUE(alice_.events.WaitLine("accepted")) << server->log();
    ASSERT_TRUE(a->ops->GetRemoteCapabilities(a, &remote));
    EXPECT_EQ(SourceIds(&remote), (std::vector<std::string>{"bob-cam"}));
    ASSERT_TRUE(a->ops->GetRemoteDisplayText(a, &text));
    EXPECT_EQ(Text(&text), bob_.jid) << "without a name the remote is named by its JID";
    ZelCapabilitiesDestruct(&remote);
    ZelStringDestruct(&text);

    ZelString cam;
    ZelStringConstructCStr(&cam, "bob-cam", ZelAllocatorGetDefault());
    ZelSourceShowParameters p{};
    p.presence = 0x2 | 0x4;
    p.windowWidth = 640;
    p.windowHeight = 360;
    p.framesPerSec = 30;
    EXPECT_TRUE(a->ops->ShowSource(a, &cam, &p));
    EXPECT_TRUE(a->ops->HideSource(a, &cam));
    ZelStringDestruct(&cam);
    ASSERT_TRUE(bob_.events.WaitLine("hide bob-cam"));

    ASSERT_TRUE(a->ops->Terminate(a));
    ASSERT_TRUE(bob_.events.WaitLine("terminated Remote terminated")) << server->log();
    ASSERT_TRUE(alice_.events.WaitLine("terminate completed")) << server->log();
    EXPECT_EQ(alice_.events.Lines(), (std::vector<std::string>{"accepted", "terminate completed"}));
    EXPECT_EQ(bob_.events.Lines(),
              (std::vector<std::string>{"offered", "show bob-cam flags 6 window 640x360 fps 30", "hide bob-cam", "terminated Remote terminated"}));
    EXPECT_TRUE(zeltest::WaitUntil([&] { return !alice_.Holds(sid) && !bob_.Holds(sid); }));
    EXPECT_FALSE(a->ops->Terminate(a));
    ZelJingleSessionDoTerminate(ZelJingleSessionFromInterface(a), ZEL_SESSIONREASON_MiscLocalError, true);
    EXPECT_EQ(alice_.events.Lines().size(), 2u) << "a finished session reports nothing more";
}

// With alice and bob in each other's rosters (a shared group of the server): alice calls bob by
// his bare JID and the session goes to the resource his presence named, carrying his roster
// entry; bob's offered session carries hers. His full JID is called as given (still named);
// someone in no roster is called at the JID given and named by none.
class JingleSessionProsodyContacts : public JingleSessionProsody {
protected:
    JingleSessionProsodyContacts() { groupsFile = "prosody-groups.txt"; }

    static bool Available(Side &side)
    {
        ZelContactManagement *c = side.i->ops->GetContactManagement(side.i);
        return c->ops->UpdatePresence(c, nullptr);
    }
    // The resources of the contact as alice's service knows it, each with its presence state ("" when
    // unknown).
    std::string Resources(const char *jid)
    {
        ZelString id;
        ZelStringConstructCStr(&id, jid, ZelAllocatorGetDefault());
        ZelContact known;
        std::string names;
        if (ZelXmppServiceFindContact(alice_.service, &known, &id) != nullptr) {
            names = "known";
            for (auto it = ZelList_ZelContactResourceBegin(&known.resources);
                 !ZelList_ZelContactResourceIteratorEqual(it, ZelList_ZelContactResourceEnd(&known.resources));
                 it = ZelList_ZelContactResourceIteratorNext(it))
                names += " " + Text(&ZelList_ZelContactResourceIteratorContentOf(it)->name) + ":" +
                         std::to_string(ZelList_ZelContactResourceIteratorContentOf(it)->presenceState);
            ZelContactDestruct(&known);
        }
        ZelStringDestruct(&id);
        return names;
    }
};

// A side whose media could not connect terminates saying so (connectivity-error): the peer's
// side ends for the same reason, the terminating side with its terminate completed. On the way,
// a side that names its protocol identities is taken to ask for the sources it wants shown even
// without sources of its own; one that names none and describes no source is not.
TEST_F(JingleSessionProsody, ATerminateForAFailedConnectionEndsThePeersSideForThatReason)
{
    LogIn(bob_, "bob@localhost", "builder", "phone");
    ZelSignalingSession *a = Call(bob_.jid);
    ASSERT_NE(a, nullptr);
    ZelVector_ZelIdentity ids;
    ZelVector_ZelIdentityConstruct(&ids, ZelAllocatorGetDefault());
    ZelIdentity identity;
    ASSERT_NE(ZelIdentityConstruct(&identity, "TesmoTechnology", "1.0", ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelVector_ZelIdentityPushBack(&ids, &identity));
    ZelIdentityDestruct(&identity);
    a->ops->SetLocalIdentities(a, &ids);
    ZelVector_ZelIdentityDestruct(&ids);
    ASSERT_TRUE(a->ops->Initiate(a, alice_.listener()));
    ZelSignalingSession *b = bob_.Offered(0);
    ASSERT_NE(b, nullptr) << server->log();
    ZelCapabilities remote;
    ZelCapabilitiesConstruct(&remote, ZelAllocatorGetDefault());
    ASSERT_TRUE(b->ops->GetRemoteCapabilities(b, &remote));
    EXPECT_TRUE(remote.complete) << "alice named her identities";
    ASSERT_TRUE(b->ops->SetListener(b, bob_.listener()));
    ASSERT_TRUE(b->ops->Accept(b));
    ASSERT_TRUE(alice_.events.WaitLine("accepted")) << server->log();
    ASSERT_TRUE(a->ops->GetRemoteCapabilities(a, &remote));
    EXPECT_FALSE(remote.complete) << "bob named no identity and described no source";
    ZelCapabilitiesDestruct(&remote);
    ASSERT_NE(b->ops->TerminateWithReason, nullptr);
    ASSERT_TRUE(ZelSignalingSessionTerminateWithReason(b, ZEL_SESSIONREASON_ConnectionFailure));
    ASSERT_TRUE(alice_.events.WaitLine("terminated Connection failure")) << server->log();
    ASSERT_TRUE(bob_.events.WaitLine("terminate completed")) << server->log();
    EXPECT_FALSE(ZelSignalingSessionTerminateWithReason(b, ZEL_SESSIONREASON_ConnectionFailure)) << "terminated once";
}

TEST_F(JingleSessionProsodyContacts, KnownContactsAreCalledAtTheirResourceAndNamedToTheirSessions)
{
    LogIn(bob_, "bob@localhost", "builder", "phone");
    ASSERT_TRUE(Available(alice_));
    ASSERT_TRUE(Available(bob_));
    // Resources come best first; an unavailable one from before his login may follow.
    ASSERT_TRUE(zeltest::WaitUntil([&] { return Resources("bob@localhost").rfind("known bob@localhost/phone:4", 0) == 0; }))
        << Resources("bob@localhost") << server->log();

    ZelSignalingSession *stranger = Call("carol@localhost");
    ASSERT_NE(stranger, nullptr);
    EXPECT_EQ(stranger->ops->GetRemoteContact(stranger), nullptr);
    ZelString text;
    ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
    ASSERT_TRUE(stranger->ops->GetRemoteAddress(stranger, &text));
    EXPECT_EQ(Text(&text), "carol@localhost");

    ZelSignalingSession *tablet = Call("bob@localhost/tablet");
    ASSERT_NE(tablet, nullptr);
    ASSERT_TRUE(tablet->ops->GetRemoteAddress(tablet, &text));
    EXPECT_EQ(Text(&text), "bob@localhost/tablet") << "a full JID is called as given";
    ASSERT_NE(tablet->ops->GetRemoteContact(tablet), nullptr);

    ZelSignalingSession *a = Call("bob@localhost");
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->ops->GetRemoteAddress(a, &text));
    EXPECT_EQ(Text(&text), "bob@localhost/phone");
    const ZelContact *bob = a->ops->GetRemoteContact(a);
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(Text(&bob->id), "bob@localhost");
    EXPECT_EQ(Text(&bob->name), "Bob");
    ASSERT_TRUE(a->ops->Initiate(a, alice_.listener()));
    ZelSignalingSession *b = bob_.Offered(0);
    ASSERT_NE(b, nullptr) << server->log();
    const ZelContact *alice = b->ops->GetRemoteContact(b);
    ASSERT_NE(alice, nullptr);
    EXPECT_EQ(Text(&alice->id), "alice@localhost");
    EXPECT_EQ(Text(&alice->name), "Alice");
    ASSERT_TRUE(b->ops->GetRemoteAddress(b, &text));
    EXPECT_EQ(Text(&text), alice_.jid);
    ZelStringDestruct(&text);

    ASSERT_TRUE(b->ops->SetListener(b, bob_.listener()));
    ASSERT_TRUE(b->ops->Accept(b));
    ASSERT_TRUE(alice_.events.WaitLine("accepted")) << server->log();
    ASSERT_TRUE(a->ops->Terminate(a));
    ASSERT_TRUE(bob_.events.WaitLine("terminated Remote terminated")) << server->log();
    ASSERT_TRUE(alice_.events.WaitLine("terminate completed")) << server->log();
}

// Requests that do not fit an offered session's state or are unknown: each out of turn is refused
// "unexpected-request" (with XEP-0166's out-of-order) and logged, and the state stays.
TEST_F(JingleSessionProsody, OutOfStateAndUnknownRequestsGetTheirAnswers)
{
    auto raw = Raw();
    alice_.verdict = 0;
    ASSERT_TRUE(raw->Send(Jingle("q0", "session-initiate", "auth-1", kSourceContent)));
    ASSERT_EQ(Answer(*raw, "q0"), "result");
    ZelSignalingSession *s = alice_.Offered(0);
    ASSERT_NE(s, nullptr);
    {
        ZelLogCapture logs("all");
        ASSERT_TRUE(raw->Send(Jingle("q1", "session-accept", "auth-1")));
        EXPECT_EQ(Answer(*raw, "q1"), "unexpected-request");
        EXPECT_EQ(logs.Count("Refused the peer's session-accept: an accept with no offer of this side's waiting (authorizing). [auth-1, " +
                             raw->jid() + "]"),
                  1u);
    }
    const struct {
        const char *action;
        const char *answer;
    } kCases[] = {
        {"session-initiate", "unexpected-request"}, // a second offer for the sid
        {"security-info", "unexpected-request"},
        {"session-dance", "unexpected-request"}, // no such action
        {"transport-info", "result"},
        {"description-info", "result"},
        {"content-add", "unexpected-request"},    // updates wait for an active session
        {"content-accept", "unexpected-request"}, // no update of ours is pending
        {"transport-accept", "unexpected-request"}, // no transport of ours was replaced
        {"session-accept", "unexpected-request"},
    };
    int n = 2;
    for (const auto &c : kCases) {
        const std::string id = "q" + std::to_string(n++);
        ASSERT_TRUE(raw->Send(Jingle(id, c.action, "auth-1")));
        EXPECT_EQ(Answer(*raw, id), c.answer) << c.action;
    }
    // Still waiting for alice: she can set her listener and accept.
    EXPECT_TRUE(s->ops->SetListener(s, alice_.listener()));
    EXPECT_TRUE(s->ops->Accept(s));
    EXPECT_TRUE(raw->Receive("session-accept").has_value());
    EXPECT_EQ(alice_.events.Lines(), (std::vector<std::string>{"offered"}));
}

// The application's verdict on an offer, as the initiate's error; the refused session leaves
// the map and no listener hears of it.
TEST_F(JingleSessionProsody, InitiateVerdictsAnsweredWithTheirConditions)
{
    auto raw = Raw();
    const struct {
        int verdict;
        const char *answer;
    } kCases[] = {{1, "not-authorized"}, {2, "recipient-unavailable"}, {3, "bad-request"}, {4, "recipient-unavailable"},
                  {5, "resource-constraint"}, {9, "bad-request"}, {0, "result"}};
    for (const auto &c : kCases) {
        alice_.verdict = c.verdict;
        const std::string sid = "verdict-" + std::to_string(c.verdict), id = "v" + std::to_string(c.verdict);
        ASSERT_TRUE(raw->Send(Jingle(id, "session-initiate", sid)));
        EXPECT_EQ(Answer(*raw, id), c.answer) << c.verdict;
        EXPECT_EQ(alice_.Holds(sid), c.verdict == 0) << c.verdict;
    }
    EXPECT_EQ(alice_.offered.size(), 7u);
    EXPECT_EQ(alice_.events.Lines(), std::vector<std::string>(7, "offered"));
}

// How an outgoing initiate ends when the remote refuses it or takes it back: the listener's
// reason for each.
TEST_F(JingleSessionProsody, OutgoingInitiateEndsWithTheRemotesAnswer)
{
    auto raw = Raw();
    const struct {
        const char *reply; // how bob answers the initiate; "terminate" acks it, then terminates
        const char *reason;
    } kCases[] = {{"forbidden", "Unauthorized"},
                  {"not-allowed", "Unauthorized"},
                  {"service-unavailable", "Connection failure"},
                  {"remote-server-not-found", "Connection failure"},
                  {"internal-server-error", "Miscellaneous remote error"},
                  {"conflict", "Miscellaneous local error"},
                  {"terminate", "Remote reject"}};
    for (const auto &c : kCases) {
        ZelSignalingSession *s = Call(raw->jid());
        ASSERT_NE(s, nullptr);
        const std::string sid = SidOf(s);
        ASSERT_TRUE(s->ops->Initiate(s, alice_.listener()));
        const auto initiate = raw->Receive(sid);
        ASSERT_TRUE(initiate.has_value()) << server->log();
        EXPECT_EQ(JingleAttr(*initiate, "action"), "session-initiate");
        if (std::string(c.reply) == "terminate") {
            ASSERT_TRUE(raw->Send(ResultFor(*initiate)));
            ASSERT_TRUE(raw->Send("<iq type='set' id='t-" + sid + "' to='" + alice_.jid +
                                  "'><jingle xmlns='urn:xmpp:jingle:1' action='session-terminate' sid='" + sid +
                                  "'><reason><decline/></reason></jingle></iq>"));
            EXPECT_EQ(Answer(*raw, "t-" + sid), "result");
        } else {
            ASSERT_TRUE(raw->Send("<iq type='error' id='" + Attr(*initiate, "id") + "' to='" + Attr(*initiate, "from") +
                                  "'><error type='cancel'><" + c.reply + " xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"));
        }
        EXPECT_TRUE(alice_.events.WaitLine(std::string("terminated ") + c.reason)) << c.reply;
        EXPECT_TRUE(zeltest::WaitUntil([&] { return !alice_.Holds(sid); })) << c.reply;
    }
    EXPECT_EQ(alice_.events.Lines().size(), std::size(kCases));
}

// An answer whose every crypto line is refused (a suite this side does not know, keys it cannot
// read, or a line that switches the protection off) ends the session: the remote gets a
// session-terminate with "security-error", alice's listener hears the reason that goes with it
// and nothing else, and the log says why at WARNING. An answer with a good line is taken.
TEST_F(JingleSessionProsody, AnAnswerWhoseCryptoLinesAreAllRefusedEndsTheSessionWithASecurityError)
{
    auto raw = Raw();
    const std::string kKey = "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";
    const struct {
        const char *what;
        std::string crypto; // the attributes of the answer's crypto line
        bool refused;
    } kCases[] = {
        {"unknown suite", "crypto-suite='AES_CM_128_NULL_AUTH' key-params='" + kKey + "'", true},
        {"unreadable key", "crypto-suite='AES_CM_128_HMAC_SHA1_80' key-params='inline:not*base64'", true},
        {"protection off", "crypto-suite='AES_CM_128_HMAC_SHA1_80' key-params='" + kKey + "' session-params='UNENCRYPTED_SRTP'", true},
        {"good line", "crypto-suite='AES_CM_128_HMAC_SHA1_80' key-params='" + kKey + "'", false},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        const size_t before = alice_.events.Lines().size();
        ZelSignalingSession *s = Call(raw->jid());
        ASSERT_NE(s, nullptr);
        const std::string sid = SidOf(s);
        ASSERT_TRUE(s->ops->Initiate(s, alice_.listener()));
        const auto initiate = raw->Receive(sid);
        ASSERT_TRUE(initiate.has_value()) << server->log();
        ASSERT_TRUE(raw->Send(ResultFor(*initiate)));
        const std::string content =
            "<content creator='initiator' name='0'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>"
            "<payload-type id='111' name='opus' clockrate='48000' channels='2'/><encryption><crypto tag='1' " +
            c.crypto +
            "/></encryption></description><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='raw1' "
            "pwd='0123456789abcdefghijkl'/></content>";
        ZelLogCapture logs;
        ASSERT_TRUE(raw->Send(Jingle("acc-" + sid, "session-accept", sid, content)));
        EXPECT_EQ(Answer(*raw, "acc-" + sid), "result");
        if (c.refused) {
            const auto terminate = raw->Receive("session-terminate");
            ASSERT_TRUE(terminate.has_value());
            EXPECT_EQ(JingleAttr(*terminate, "sid"), sid);
            EXPECT_NE(terminate->find("<security-error"), std::string::npos) << *terminate;
            ASSERT_TRUE(raw->Send(ResultFor(*terminate)));
            EXPECT_TRUE(alice_.events.WaitLine("terminated Unauthorized"));
            EXPECT_TRUE(zeltest::WaitUntil([&] { return !alice_.Holds(sid); }));
            const std::string why = "Accept refused: no crypto line of content 0 is acceptable, terminating the session. [" + sid;
            EXPECT_EQ(logs.Count(why), 1u);
            ZelUint level = 0;
            std::string message;
            for (size_t i = 0; logs.Record(i, &level, &message); ++i)
                if (message.find(why) != std::string::npos) EXPECT_EQ(level, ZelUint(ZEL_LOGLEVEL_WARNING));
            // Only the end: no accept before it, no completion after the terminate's ack.
            const auto lines = alice_.events.Lines();
            EXPECT_EQ(std::vector<std::string>(lines.begin() + long(before), lines.end()),
                      (std::vector<std::string>{"terminated Unauthorized"}));
            EXPECT_FALSE(s->ops->Terminate(s)) << "already ended";
        } else {
            EXPECT_TRUE(alice_.events.WaitLine("accepted"));
            EXPECT_EQ(logs.Count("Accept refused"), 0u);
            EXPECT_TRUE(s->ops->Terminate(s));
            const auto terminate = raw->Receive("session-terminate");
            ASSERT_TRUE(terminate.has_value());
            EXPECT_NE(terminate->find("<success"), std::string::npos) << *terminate;
            ASSERT_TRUE(raw->Send(ResultFor(*terminate)));
            EXPECT_TRUE(alice_.events.WaitLine("terminate completed"));
        }
    }
}

// An audio content of the raw client's, named `name`, whose one crypto line has those attributes.
std::string KeyedContent(const std::string &name, const std::string &crypto)
{
    return "<content creator='initiator' name='" + name + "'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>"
           "<payload-type id='111' name='opus' clockrate='48000' channels='2'/><encryption><crypto tag='1' " + crypto +
           "/></encryption></description><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='raw1' "
           "pwd='0123456789abcdefghijkl'><candidate component='1' foundation='1' generation='0' id='c1' ip='127.0.0.1' "
           "network='0' port='40000' priority='2130706431' protocol='udp' type='host'/></transport></content>";
}

// An offer, or a content-add or -modify of an accepted session, whose every crypto line is
// refused is never taken: the request is acknowledged, the session ends with a session-terminate
// of "security-error" and the log says why at WARNING. A refused offer is never put to alice's
// incoming-call listener; a refused update ends her session as "Unauthorized" without a
// "remote updated". A good line is taken as before.
TEST_F(JingleSessionProsody, AnOfferOrUpdateWhoseCryptoLinesAreAllRefusedEndsTheSessionWithASecurityError)
{
    auto raw = Raw();
    const std::string kKey = "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";
    const std::string kBad = "crypto-suite='AES_CM_128_NULL_AUTH' key-params='" + kKey + "'";
    const std::string kOff = "crypto-suite='AES_CM_128_HMAC_SHA1_80' key-params='" + kKey + "' session-params='UNENCRYPTED_SRTCP'";
    const std::string kGood = "crypto-suite='AES_CM_128_HMAC_SHA1_80' key-params='" + kKey + "'";
    const struct {
        const char *what;
        const char *action; // the request that carries the crypto line
        std::string crypto;
        const char *refusal; // the log's word for the refused request; NULL: taken
    } kCases[] = {
        {"offer, unknown suite", "session-initiate", kBad, "Initiate"},
        {"offer, protection off", "session-initiate", kOff, "Initiate"},
        {"offer, good line", "session-initiate", kGood, nullptr},
        {"content-add, unknown suite", "content-add", kBad, "Content-add"},
        {"content-modify, protection off", "content-modify", kOff, "Content-modify"},
        {"content-add, good line", "content-add", kGood, nullptr},
    };
    int n = 0;
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string sid = "keyed-" + std::to_string(n++);
        const bool offer = std::string(c.action) == "session-initiate";
        size_t offered;
        {
            std::lock_guard<std::mutex> lock(alice_.offeredMutex);
            offered = alice_.offered.size();
        }
        if (!offer) ASSERT_NE(AcceptedFromRaw(*raw, sid, nullptr), nullptr);
        const size_t before = alice_.events.Lines().size();
        ZelLogCapture logs;
        // A modify changes a content of the offer's; an add brings a new one.
        const bool modify = std::string(c.action) == "content-modify";
        ASSERT_TRUE(raw->Send(Jingle("k-" + sid, c.action, sid, KeyedContent(offer ? "audio" : modify ? "video" : "1", c.crypto))));
        EXPECT_EQ(Answer(*raw, "k-" + sid), "result");
        if (c.refusal != nullptr) {
            const auto terminate = raw->Receive("session-terminate");
            ASSERT_TRUE(terminate.has_value());
            EXPECT_EQ(JingleAttr(*terminate, "sid"), sid);
            EXPECT_NE(terminate->find("<security-error"), std::string::npos) << *terminate;
            ASSERT_TRUE(raw->Send(ResultFor(*terminate)));
            EXPECT_TRUE(zeltest::WaitUntil([&] { return !alice_.Holds(sid); }));
            const std::string why = std::string(c.refusal) + " refused: no crypto line of content ";
            EXPECT_EQ(logs.Count(why), 1u);
            ZelUint level = 0;
            std::string message;
            for (size_t i = 0; logs.Record(i, &level, &message); ++i)
                if (message.find(why) != std::string::npos) EXPECT_EQ(level, ZelUint(ZEL_LOGLEVEL_WARNING));
            if (!offer) EXPECT_TRUE(alice_.events.WaitLine("terminated Unauthorized"));
            const auto lines = alice_.events.Lines();
            EXPECT_EQ(std::vector<std::string>(lines.begin() + long(before), lines.end()),
                      offer ? std::vector<std::string>{} : std::vector<std::string>{"terminated Unauthorized"});
            std::lock_guard<std::mutex> lock(alice_.offeredMutex);
            EXPECT_EQ(alice_.offered.size(), offered + (offer ? 0 : 1)) << "a refused offer reaches no listener";
        } else {
            if (offer) {
                ASSERT_NE(alice_.Offered(offered), nullptr);
            } else {
                EXPECT_TRUE(alice_.events.WaitLine("remote updated offer"));
            }
            EXPECT_EQ(logs.Count("refused: no crypto line"), 0u);
            ASSERT_TRUE(raw->Send(Jingle("end-" + sid, "session-terminate", sid, "<reason><success/></reason>")));
            EXPECT_EQ(Answer(*raw, "end-" + sid), "result");
            EXPECT_TRUE(zeltest::WaitUntil([&] { return !alice_.Holds(sid); }));
        }
    }
}

// A peer that names its contents otherwise than by connection id ("audio", as a standard peer
// does) reads as alice's connection of the same media, and her accept names that content as the
// peer did, so that the peer finds its answer and its candidates are used; the accept names alice
// as its responder.
TEST_F(JingleSessionProsody, APeersContentNamesAreReadAsTheConnectionsOfTheirMediaAndAnsweredUnderThem)
{
    auto raw = Raw();
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelConnection line;
    ASSERT_NE(ZelConnectionConstruct(&line, 2, ZEL_MEDIATYPE_Audio, ZEL_CONNECTION_PROFILE_AVPF, a), nullptr);
    ZelMedia opus;
    ASSERT_NE(ZelMediaConstruct(&opus, ZEL_MEDIATYPE_Audio, "OPUS", a), nullptr);
    ZelMediaGetImpl(&opus)->clockRate = 48000;
    ZelVector_ZelPayload payloads;
    ZelVector_ZelPayloadConstruct(&payloads, a);
    const ZelPayload entry = {111, opus};
    ASSERT_TRUE(ZelVector_ZelPayloadPushBack(&payloads, &entry));
    ASSERT_TRUE(ZelConnectionSetPayloads(&line, &payloads));
    ZelVector_ZelPayloadDestruct(&payloads);
    ZelMediaDestruct(&opus);
    ZelVector_ZelConnection lines;
    ZelVector_ZelConnectionConstruct(&lines, a);
    ASSERT_TRUE(ZelVector_ZelConnectionPushBack(&lines, &line));
    ZelConnectionDestruct(&line);
    ZelCapabilities caps;
    ASSERT_NE(ZelCapabilitiesConstructWithValues(&caps, nullptr, &lines, 0, 0, a), nullptr);
    ZelVector_ZelConnectionDestruct(&lines);

    const std::string sid = "named-1";
    alice_.verdict = 0;
    const std::string plain = "<content creator='initiator' name='audio'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>"
                              "<payload-type id='111' name='opus' clockrate='48000' channels='2'/></description>"
                              "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='raw1' pwd='0123456789abcdefghijkl'>"
                              "<candidate component='1' foundation='1' generation='0' id='c1' ip='127.0.0.1' network='0' port='40000' "
                              "priority='2130706431' protocol='udp' type='host'/></transport></content>";
    ASSERT_TRUE(raw->Send(Jingle("n-1", "session-initiate", sid, plain)));
    EXPECT_EQ(Answer(*raw, "n-1"), "result");
    ZelSignalingSession *s = alice_.Offered(0);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->ops->SetListener(s, alice_.listener()));
    s->ops->SetLocalCapabilities(s, &caps);
    ZelCapabilitiesDestruct(&caps);
    ZelCapabilities remote;
    ZelCapabilitiesConstruct(&remote, a);
    ASSERT_TRUE(s->ops->GetRemoteCapabilities(s, &remote));
    ASSERT_EQ(ZelVector_ZelConnectionSize(&remote.connections), 1u);
    EXPECT_EQ(remote.connections.begin->id, 2u) << "the peer's \"audio\" is alice's audio connection";
    EXPECT_EQ(Text(&remote.connections.begin->username), "raw1") << "its ICE credentials belong to that connection";
    ZelCapabilitiesDestruct(&remote);
    ASSERT_TRUE(s->ops->Accept(s));
    const auto accept = raw->Receive("session-accept");
    ASSERT_TRUE(accept.has_value());
    const size_t content = accept->find("<content");
    ASSERT_NE(content, std::string::npos);
    EXPECT_EQ(Attr(accept->substr(content), "name"), "audio") << *accept;
    EXPECT_EQ(JingleAttr(*accept, "responder"), alice_.jid) << "XEP-0166: the accept names its responder";
    EXPECT_EQ(accept->find("name='2'"), std::string::npos) << *accept;
    EXPECT_EQ(accept->find("name=\"2\""), std::string::npos) << *accept;
    ASSERT_TRUE(raw->Send(ResultFor(*accept)));
    EXPECT_TRUE(s->ops->Terminate(s));
    const auto terminate = raw->Receive("session-terminate");
    ASSERT_TRUE(terminate.has_value());
    ASSERT_TRUE(raw->Send(ResultFor(*terminate)));
    EXPECT_TRUE(zeltest::WaitUntil([&] { return !alice_.Holds(sid); }));
}

// Capabilities of connections (id, media, codec at its clock rate on the payload type).
struct Line {
    ZelUint32 id;
    ZelMediaType media;
    const char *codec;
    ZelUint32 rate;
    ZelUint8 pt;
};
bool CapabilitiesOf(std::initializer_list<Line> list, ZelCapabilities *caps)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelVector_ZelConnection lines;
    ZelVector_ZelConnectionConstruct(&lines, a);
    bool ok = true;
    for (const Line &l : list) {
        ZelConnection line;
        if (ZelConnectionConstruct(&line, l.id, l.media, ZEL_CONNECTION_PROFILE_AVPF, a) == nullptr) return false;
        ZelMedia m;
        ok = ok && ZelMediaConstruct(&m, l.media, l.codec, a) != nullptr;
        if (ok) {
            ZelMediaGetImpl(&m)->clockRate = l.rate;
            ZelVector_ZelPayload payloads;
            ZelVector_ZelPayloadConstruct(&payloads, a);
            const ZelPayload entry = {l.pt, m};
            ok = ZelVector_ZelPayloadPushBack(&payloads, &entry) && ZelConnectionSetPayloads(&line, &payloads);
            ZelVector_ZelPayloadDestruct(&payloads);
            ZelMediaDestruct(&m);
        }
        ok = ok && ZelVector_ZelConnectionPushBack(&lines, &line);
        ZelConnectionDestruct(&line);
    }
    ok = ok && ZelCapabilitiesConstructWithValues(caps, nullptr, &lines, 0, 0, a) != nullptr;
    ZelVector_ZelConnectionDestruct(&lines);
    return ok;
}

// XEP-0166: a responder accepts or rejects the contents it was offered and adds none. Alice has
// an audio and a video connection; a peer that offers audio alone gets an accept of that one
// content, under its own name.
TEST_F(JingleSessionProsody, AnAcceptCarriesOnlyTheOfferedContents)
{
    auto raw = Raw();
    ZelCapabilities caps;
    ASSERT_TRUE(CapabilitiesOf({{1, ZEL_MEDIATYPE_Video, "H264-SVC", 90000, 96}, {2, ZEL_MEDIATYPE_Audio, "OPUS", 48000, 111}}, &caps));
    const std::string sid = "audio-only-1";
    alice_.verdict = 0;
    const std::string offer = "<content creator='initiator' name='voice'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>"
                              "<payload-type id='111' name='opus' clockrate='48000' channels='2'/></description>"
                              "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='raw1' pwd='0123456789abcdefghijkl'/></content>";
    ASSERT_TRUE(raw->Send(Jingle("ao-1", "session-initiate", sid, offer)));
    EXPECT_EQ(Answer(*raw, "ao-1"), "result");
    ZelSignalingSession *s = alice_.Offered(0);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->ops->SetListener(s, alice_.listener()));
    s->ops->SetLocalCapabilities(s, &caps);
    ZelCapabilitiesDestruct(&caps);
    ASSERT_TRUE(s->ops->Accept(s));
    const auto accept = raw->Receive("session-accept");
    ASSERT_TRUE(accept.has_value());
    std::size_t contents = 0;
    for (std::size_t at = accept->find("<content"); at != std::string::npos; at = accept->find("<content", at + 1)) ++contents;
    EXPECT_EQ(contents, 1u) << *accept;
    EXPECT_EQ(Attr(accept->substr(accept->find("<content")), "name"), "voice") << *accept;
    EXPECT_EQ(accept->find("media='video'"), std::string::npos) << *accept;
    EXPECT_EQ(accept->find("media=\"video\""), std::string::npos) << *accept;
    ASSERT_TRUE(raw->Send(ResultFor(*accept)));
    EXPECT_TRUE(s->ops->Terminate(s));
    const auto terminate = raw->Receive("session-terminate");
    ASSERT_TRUE(terminate.has_value());
    ASSERT_TRUE(raw->Send(ResultFor(*terminate)));
    EXPECT_TRUE(zeltest::WaitUntil([&] { return !alice_.Holds(sid); }));
}

// XEP-0176: a responder may trickle its candidates as soon as it has the offer, so a
// transport-info can come before its session-accept. Its candidates for a content of alice's
// offer are kept and join the remote capabilities when the answer comes (one that names no
// content of the offer is refused); the answer's own candidates stay as well.
TEST_F(JingleSessionProsody, CandidatesTrickledBeforeTheAnswerAreTakenWithIt)
{
    auto raw = Raw();
    // The candidates are UDP ones: read only while a UDP transport is registered.
    zeltest::LoopbackNet net;
    ASSERT_TRUE(net.ok());
    ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), net.Udp()));
    struct Unregister {
        ZelTransport *t;
        ~Unregister() { ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), t); }
    } unregister{net.Udp()};
    ZelCapabilities caps;
    ASSERT_TRUE(CapabilitiesOf({{2, ZEL_MEDIATYPE_Audio, "OPUS", 48000, 111}}, &caps));
    ZelSignalingSession *s = Call(raw->jid());
    ASSERT_NE(s, nullptr);
    const std::string sid = SidOf(s);
    s->ops->SetLocalCapabilities(s, &caps);
    ZelCapabilitiesDestruct(&caps);
    ASSERT_TRUE(s->ops->Initiate(s, alice_.listener()));
    const auto initiate = raw->Receive(sid);
    ASSERT_TRUE(initiate.has_value()) << server->log();
    ASSERT_TRUE(raw->Send(ResultFor(*initiate)));
    const auto candidate = [](int port) {
        return "<candidate component='1' foundation='1' generation='0' id='c" + std::to_string(port) + "' ip='127.0.0.1' network='0' port='" +
               std::to_string(port) + "' priority='2130706431' protocol='udp' type='host'/>";
    };
    const std::string transport = "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='raw1' pwd='0123456789abcdefghijkl'>";
    ASSERT_TRUE(raw->Send(Jingle("ti-1", "transport-info", sid,
                                 "<content creator='initiator' name='2'>" + transport + candidate(40001) + candidate(40002) +
                                     "</transport></content>")));
    EXPECT_EQ(Answer(*raw, "ti-1"), "result");
    ASSERT_TRUE(raw->Send(Jingle("ti-2", "transport-info", sid,
                                 "<content creator='initiator' name='9'>" + transport + candidate(40009) + "</transport></content>")));
    EXPECT_EQ(Answer(*raw, "ti-2"), "bad-request") << "no content 9 was offered";
    ASSERT_TRUE(raw->Send(Jingle("ac-1", "session-accept", sid,
                                 "<content creator='initiator' name='2'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>"
                                 "<payload-type id='111' name='opus' clockrate='48000' channels='2'/></description>" +
                                     transport + candidate(40003) + "</transport></content>")));
    EXPECT_EQ(Answer(*raw, "ac-1"), "result");
    EXPECT_TRUE(alice_.events.WaitLine("accepted")) << server->log();
    ZelCapabilities remote;
    ZelCapabilitiesConstruct(&remote, ZelAllocatorGetDefault());
    ASSERT_TRUE(s->ops->GetRemoteCapabilities(s, &remote));
    std::vector<unsigned> ports;
    ASSERT_EQ(ZelVector_ZelConnectionSize(&remote.connections), 1u);
    const ZelComponent *rtp = ZelConnectionGetComponent(remote.connections.begin, ZEL_COMPONENT_RTP);
    ASSERT_NE(rtp, nullptr) << ZelVector_ZelComponentSize(&remote.connections.begin->components) << " components";
    for (const ZelTransportAddress *x = rtp->addresses.begin; x != rtp->addresses.end; ++x)
        ports.push_back(x->address.port);
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(ports, (std::vector<unsigned>{40001, 40002, 40003}));
    ZelCapabilitiesDestruct(&remote);
    EXPECT_TRUE(s->ops->Terminate(s));
    const auto terminate = raw->Receive("session-terminate");
    ASSERT_TRUE(terminate.has_value());
    ASSERT_TRUE(raw->Send(ResultFor(*terminate)));
}

// The reason of a remote's session-terminate on an active session gives the listener's reason:
// the failures it names are this side's failures too, any other reason is the remote's end.
TEST_F(JingleSessionProsody, TheReasonOfARemotesTerminateIsTheListenersReason)
{
    auto raw = Raw();
    const struct {
        const char *condition;
        const char *reason;
    } kCases[] = {{"security-error", "Unauthorized"},     {"connectivity-error", "Connection failure"},
                  {"failed-transport", "Connection failure"}, {"timeout", "No response"},
                  {"decline", "Remote terminated"},       {"success", "Remote terminated"}};
    int n = 0;
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.condition);
        const std::string sid = "ended-" + std::to_string(n++);
        ASSERT_NE(AcceptedFromRaw(*raw, sid, nullptr), nullptr);
        ASSERT_TRUE(raw->Send(Jingle("t-" + sid, "session-terminate", sid, std::string("<reason><") + c.condition + "/></reason>")));
        EXPECT_EQ(Answer(*raw, "t-" + sid), "result");
        EXPECT_TRUE(alice_.events.WaitLine(std::string("terminated ") + c.reason));
        EXPECT_TRUE(zeltest::WaitUntil([&] { return !alice_.Holds(sid); }));
        EXPECT_EQ(alice_.events.Lines().back(), std::string("terminated ") + c.reason);
    }
}

// Capabilities set while initiating go out once the accept came: content-add, then
// content-remove, then content-modify. Set twice while that update waits for its answer, only
// the last ones go out, once the remote's content-accept arrived.
TEST_F(JingleSessionProsody, CapabilitiesSetWhileBusyGoOutInOrderAfterwards)
{
    auto raw = Raw();
    Caps first({{"cam-1", 1}, {"cam-2", 2}}), second({{"cam-2", 2}, {"cam-3", 3}}), third({{"cam-3", 3}}), fourth({{"cam-4", 4}});
    ZelSignalingSession *s = Call(raw->jid());
    ASSERT_NE(s, nullptr);
    const std::string sid = SidOf(s);
    s->ops->SetLocalCapabilities(s, first.get());
    ASSERT_TRUE(s->ops->Initiate(s, alice_.listener()));
    const auto initiate = raw->Receive("session-initiate");
    ASSERT_TRUE(initiate.has_value());
    EXPECT_NE(initiate->find("cam-1"), std::string::npos);
    ASSERT_TRUE(raw->Send(ResultFor(*initiate)));
    s->ops->SetLocalCapabilities(s, second.get());
    ASSERT_TRUE(raw->Send(Jingle("acc", "session-accept", sid, kSourceContent)));
    EXPECT_EQ(Answer(*raw, "acc"), "result");
    ASSERT_TRUE(alice_.events.WaitLine("accepted"));

    auto next = [&](const char *action, const char *source) {
        const auto update = raw->Receive("content-");
        ASSERT_TRUE(update.has_value()) << action;
        EXPECT_EQ(JingleAttr(*update, "action"), action);
        EXPECT_NE(update->find(source), std::string::npos) << *update;
        EXPECT_TRUE(raw->Send(ResultFor(*update)));
    };
    next("content-add", "cam-3");
    next("content-remove", "cam-1");
    next("content-modify", "cam-2");
    s->ops->SetLocalCapabilities(s, third.get());
    s->ops->SetLocalCapabilities(s, fourth.get());
    ASSERT_TRUE(raw->Send(Jingle("ca", "content-accept", sid)));
    EXPECT_EQ(Answer(*raw, "ca"), "result");
    ASSERT_TRUE(alice_.events.WaitLine("update answered accepted"));
    next("content-add", "cam-4");
    next("content-remove", "cam-2");
    const auto modify = raw->Receive("content-", 300ms);
    EXPECT_FALSE(modify.has_value()) << "nothing is kept: " << *modify;
    ASSERT_TRUE(raw->Send(Jingle("cr", "content-reject", sid)));
    EXPECT_EQ(Answer(*raw, "cr"), "result");
    // A peer of this system answers every action of an update, the first answer ending it: the
    // three others of the five actions sent are taken and change nothing; one more is out of turn.
    for (const char *id : {"late-1", "late-2", "late-3"}) {
        ASSERT_TRUE(raw->Send(Jingle(id, "content-accept", sid)));
        EXPECT_EQ(Answer(*raw, id), "result") << id;
    }
    ASSERT_TRUE(raw->Send(Jingle("cr2", "content-reject", sid)));
    EXPECT_EQ(Answer(*raw, "cr2"), "unexpected-request");
    EXPECT_EQ(alice_.events.Lines(), (std::vector<std::string>{"accepted", "update answered accepted", "update answered rejected"}));
}

// Updates of the remote: a second one while the first waits for alice's answer is refused
// "bad-request"; once she answered, the next is taken. An update of alice's with nothing to send
// leaves her free to send the next.
TEST_F(JingleSessionProsody, OneUpdateEachWayAtATime)
{
    auto raw = Raw();
    Caps none({}), mine({{"alice-cam", 7}});
    ZelSignalingSession *s = AcceptedFromRaw(*raw, "upd-1", nullptr);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(raw->Send(Jingle("u1", "content-add", "upd-1", SourceContent("bob-screen", 4343))));
    EXPECT_EQ(Answer(*raw, "u1"), "result");
    ASSERT_TRUE(alice_.events.WaitLine("remote updated offer"));
    ASSERT_TRUE(raw->Send(Jingle("u2", "content-remove", "upd-1", SourceContent("bob-screen", 4343))));
    EXPECT_EQ(Answer(*raw, "u2"), "bad-request");
    s->ops->SetLocalCapabilities(s, none.get());
    EXPECT_TRUE(s->ops->AcceptUpdate(s, true));
    const auto answer = raw->Receive("content-accept");
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(raw->Send(Jingle("u3", "content-remove", "upd-1", SourceContent("bob-screen", 4343))));
    EXPECT_EQ(Answer(*raw, "u3"), "result");
    ZelCapabilities remote;
    ZelCapabilitiesConstruct(&remote, ZelAllocatorGetDefault());
    ASSERT_TRUE(s->ops->GetRemoteCapabilities(s, &remote));
    EXPECT_EQ(SourceIds(&remote), (std::vector<std::string>{"bob-cam"})) << "the add, then the remove, of the screen";
    ZelCapabilitiesDestruct(&remote);
    s->ops->SetLocalCapabilities(s, none.get());
    EXPECT_TRUE(s->ops->AcceptUpdate(s, false));
    ASSERT_TRUE(raw->Receive("content-reject").has_value());

    // Nothing to send: the session stays free, and the next change goes out at once.
    s->ops->SetLocalCapabilities(s, none.get());
    s->ops->SetLocalCapabilities(s, mine.get());
    const auto add = raw->Receive("content-add");
    ASSERT_TRUE(add.has_value());
    EXPECT_NE(add->find("alice-cam"), std::string::npos);
}

// Capabilities with connections only (id and media), each with one payload type of its media.
struct Lines {
    ZelCapabilities c{};
    Lines(std::initializer_list<std::pair<ZelUint32, ZelMediaType>> lines)
    {
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelVector_ZelConnection list;
        ZelVector_ZelConnectionConstruct(&list, a);
        for (const auto &[id, media] : lines) {
            ZelConnection line;
            EXPECT_NE(ZelConnectionConstruct(&line, id, media, ZEL_CONNECTION_PROFILE_AVPF, a), nullptr);
            ZelMedia codec;
            const bool audio = media == ZEL_MEDIATYPE_Audio;
            EXPECT_NE(ZelMediaConstruct(&codec, media, audio ? "OPUS" : "H264", a), nullptr);
            ZelMediaGetImpl(&codec)->clockRate = audio ? 48000 : 90000;
            ZelVector_ZelPayload payloads;
            ZelVector_ZelPayloadConstruct(&payloads, a);
            const ZelPayload entry = {static_cast<ZelUint8>(audio ? 111 : 99), codec};
            EXPECT_TRUE(ZelVector_ZelPayloadPushBack(&payloads, &entry));
            EXPECT_TRUE(ZelConnectionSetPayloads(&line, &payloads));
            ZelVector_ZelPayloadDestruct(&payloads);
            ZelMediaDestruct(&codec);
            EXPECT_TRUE(ZelVector_ZelConnectionPushBack(&list, &line));
            ZelConnectionDestruct(&line);
        }
        EXPECT_NE(ZelCapabilitiesConstructWithValues(&c, nullptr, &list, 0, 0, a), nullptr);
        ZelVector_ZelConnectionDestruct(&list);
    }
    ~Lines() { ZelCapabilitiesDestruct(&c); }
    const ZelCapabilities *get() const { return &c; }
};

std::vector<ZelUint32> ConnectionIds(const ZelCapabilities *c)
{
    std::vector<ZelUint32> ids;
    for (const ZelConnection *k = c->connections.begin; k != c->connections.end; ++k) ids.push_back(k->id);
    return ids;
}

// XEP-0166's removal of a content, taken before the answer: answered at once, the content never
// offered again (no update of alice's names it, though her capabilities still have it). Her later
// content-add of a new one, rejected by name, goes the same way: answered, and never added again;
// a removed content is unknown to the peer's later actions.
TEST_F(JingleSessionProsody, AContentThePeerRemovesOrRejectsIsAnsweredAndGoneForGood)
{
    auto raw = Raw();
    Lines both({{1, ZEL_MEDIATYPE_Video}, {2, ZEL_MEDIATYPE_Audio}}), three({{1, ZEL_MEDIATYPE_Video}, {2, ZEL_MEDIATYPE_Audio}, {3, ZEL_MEDIATYPE_Video}});
    ZelSignalingSession *s = Call(raw->jid());
    ASSERT_NE(s, nullptr);
    const std::string sid = SidOf(s);
    s->ops->SetLocalCapabilities(s, both.get());
    ASSERT_TRUE(s->ops->Initiate(s, alice_.listener()));
    const auto initiate = raw->Receive("session-initiate");
    ASSERT_TRUE(initiate.has_value());
    ASSERT_TRUE(raw->Send(ResultFor(*initiate)));
    ASSERT_TRUE(raw->Send(Jingle("rm1", "content-remove", sid, "<content creator='initiator' name='1'/>")));
    EXPECT_EQ(Answer(*raw, "rm1"), "result") << "a removal is answered";
    const std::string audio = "<content creator='initiator' name='2'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>"
                              "<payload-type id='111' name='opus' clockrate='48000' channels='2'/></description>"
                              "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='raw1' pwd='0123456789abcdefghijkl'/></content>";
    ASSERT_TRUE(raw->Send(Jingle("acc", "session-accept", sid, audio)));
    EXPECT_EQ(Answer(*raw, "acc"), "result");
    ASSERT_TRUE(alice_.events.WaitLine("accepted"));
    // Each update of alice's names what she keeps (content-modify) and what she adds, never the
    // removed content, though her capabilities still have it; each waits for the peer's answer.
    auto update = [&](const ZelCapabilities *caps, std::vector<std::string> actions, const char *answer) {
        s->ops->SetLocalCapabilities(s, caps);
        for (const std::string &action : actions) {
            const auto sent = raw->Receive("action='" + action + "'");
            ASSERT_TRUE(sent.has_value()) << action;
            EXPECT_EQ(sent->find("name='1'"), std::string::npos) << "the removed content is offered again: " << *sent;
            ASSERT_TRUE(raw->Send(ResultFor(*sent)));
        }
        const auto more = raw->Receive("content-", 300ms);
        EXPECT_FALSE(more.has_value()) << *more;
        ASSERT_TRUE(raw->Send(Jingle(std::string("ans-") + answer, answer, sid, std::string(answer) == "content-reject" ? "<content creator='initiator' name='3'/>" : "")));
        EXPECT_EQ(Answer(*raw, std::string("ans-") + answer), "result");
    };
    update(both.get(), {"content-modify"}, "content-accept");
    ASSERT_TRUE(alice_.events.WaitLine("update answered accepted"));
    // A content added and rejected by name goes the same way.
    update(three.get(), {"content-add", "content-modify"}, "content-reject");
    ASSERT_TRUE(alice_.events.WaitLine("update answered rejected"));
    s->ops->SetLocalCapabilities(s, three.get());
    const auto kept = raw->Receive("content-");
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(JingleAttr(*kept, "action"), "content-modify");
    EXPECT_EQ(kept->find("name='3'"), std::string::npos) << "the rejected content is added again: " << *kept;
    EXPECT_EQ(kept->find("name='1'"), std::string::npos) << *kept;
    ASSERT_TRUE(raw->Send(ResultFor(*kept)));
    ZelCapabilities remote;
    ZelCapabilitiesConstruct(&remote, ZelAllocatorGetDefault());
    ASSERT_TRUE(s->ops->GetRemoteCapabilities(s, &remote));
    EXPECT_EQ(ConnectionIds(&remote), (std::vector<ZelUint32>{2}));
    ZelCapabilitiesDestruct(&remote);
    // Once removed, the content is unknown to every later action.
    ASSERT_TRUE(raw->Send(Jingle("rm2", "content-remove", sid, "<content creator='initiator' name='1'/>")));
    EXPECT_EQ(Answer(*raw, "rm2"), "bad-request");
    EXPECT_EQ(alice_.events.Lines(),
              (std::vector<std::string>{"remote updated answer", "accepted", "update answered accepted", "update answered rejected"}));
}

// View commands of the remote: sources with enable call show or hide in order, those without it
// nothing; a width without its height gives no window size.
TEST_F(JingleSessionProsody, ViewCommandsReachTheListener)
{
    auto raw = Raw();
    ZelSignalingSession *s = AcceptedFromRaw(*raw, "view-1", nullptr);
    ASSERT_NE(s, nullptr);
    const std::string view = "<view xmlns='http://tesmo.invalid/ns/ZelJingleSource.xsd'>"
                             "<source id='a' enable='true'><params width='640' height='360' framerate='15'/></source>"
                             "<source id='b'/>"
                             "<source id='c' enable='false'/>"
                             "<source id='d' enable='true'><params width='320'/></source>"
                             "<source id='e' enable='true'/></view>";
    ASSERT_TRUE(raw->Send(Jingle("w1", "session-info", "view-1", view)));
    EXPECT_EQ(Answer(*raw, "w1"), "result");
    ASSERT_TRUE(alice_.events.WaitLine("show e flags 0"));
    EXPECT_EQ(alice_.events.Lines(), (std::vector<std::string>{"offered", "show a flags 6 window 640x360 fps 15", "hide c", "show d flags 0",
                                                                "show e flags 0"}));
}

// Every refused allocation of a session's construction leaves nothing behind.
TEST_F(JingleSessionProsody, ConstructionRefusalsLeaveNothingBehind)
{
    // The discovery walk of the login holds the service until its last answer: counted once it is over.
    ASSERT_TRUE(zeltest::WaitUntil([&] {
        ZelMutexLock(&alice_.service->servicesMutex);
        const bool walked = alice_.service->discoveryComplete;
        ZelMutexUnlock(&alice_.service->servicesMutex);
        return walked && __atomic_load_n(&alice_.service->header.refCount, __ATOMIC_ACQUIRE) == 1;
    }));
    const std::int32_t before = __atomic_load_n(&alice_.service->header.refCount, __ATOMIC_ACQUIRE);
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelString sid, jid;
        ZelStringConstructCStr(&sid, "refusal-sid", ZelAllocatorGetDefault());
        ZelStringConstructCStr(&jid, "bob@localhost/x", ZelAllocatorGetDefault());
        ZelJingleSession *s = ZelJingleSessionConstruct(&sid, nullptr, &jid, &alice_.service->connection, alice_.service, ledger);
        if (s != nullptr) ZelRefCountedRelease(&s->header);
        ZelStringDestruct(&jid);
        ZelStringDestruct(&sid);
    });
    EXPECT_EQ(__atomic_load_n(&alice_.service->header.refCount, __ATOMIC_ACQUIRE), before);
}


// ---- a room's media over a session to the router ----

// The conference member the service makes for a room's media: it records every call and
// answers as the test says (join and leave are completed by the test, as the conference
// engine's thread would).
struct FakeConf {
    ZelRefCounted header;
    ZelConfMembership iface;
    Events *events;
    std::mutex m;
    ZelConfMembershipListener *listener = nullptr;
    bool released = false;

    static FakeConf *Of(ZelConfMembership *c) { return reinterpret_cast<FakeConf *>(reinterpret_cast<char *>(c) - offsetof(FakeConf, iface)); }
    void Add(const std::string &line) { events->Add("conf " + line); }
    ZelConfMembershipListener *Listener()
    {
        std::lock_guard<std::mutex> lock(m);
        return listener;
    }
    static ZelBool Join(ZelConfMembership *c, ZelConfMembershipListener *l)
    {
        FakeConf *f = Of(c);
        {
            std::lock_guard<std::mutex> lock(f->m);
            f->listener = l;
        }
        f->Add("join");
        return true;
    }
    static ZelBool Leave(ZelConfMembership *c) { return Of(c)->Add("leave"), true; }
    static void Release(ZelConfMembership *c)
    {
        FakeConf *f = Of(c);
        {
            std::lock_guard<std::mutex> lock(f->m);
            f->listener = nullptr;
            f->released = true;
        }
        f->Add("release");
    }
    static ZelBool Show(ZelConfMembership *c, const ZelSource *s, const ZelSourceShowParameters *) { return Of(c)->Add("show on " + Text(&s->id)), true; }
    static ZelBool Auto(ZelConfMembership *c, const ZelSource *s) { return Of(c)->Add("show auto " + Text(&s->id)), true; }
    static ZelBool Hide(ZelConfMembership *c, const ZelSource *s) { return Of(c)->Add("show off " + Text(&s->id)), true; }
    static ZelBool MaxAudio(ZelConfMembership *c, ZelUint32 n) { return Of(c)->Add("max audio " + std::to_string(n)), true; }
    static ZelBool Generations(ZelConfMembership *c, const ZelSourceShowParameters *, ZelUint32, ZelBool, ZelUint32, ZelUint32, ZelBool)
    {
        return Of(c)->Add("generations"), true;
    }
    static ZelBool SelfView(ZelConfMembership *c, ZelUint32 p) { return Of(c)->Add("self view " + std::to_string(p)), true; }
    static ZelBool DynamicView(ZelConfMembership *c, ZelUint32 p) { return Of(c)->Add("dynamic view " + std::to_string(p)), true; }
    static ZelBool Blocks(ZelConfMembership *c, const void *) { return Of(c)->Add("blocks"), true; }
    static ZelBool DisplayText(ZelConfMembership *c, const ZelString *t) { return Of(c)->Add("name " + Text(t)), true; }
    static ZelBool Ghost(ZelConfMembership *c, ZelUint32 mode) { return Of(c)->Add("ghost " + std::to_string(mode)), true; }
    static ZelBool Options(ZelConfMembership *c, const ZelConfMembershipJoinOptions *o)
    {
        std::string text = "options";
        for (const auto &opt : o->option) text += opt.present != 0 ? " " + std::to_string(opt.value) : " -";
        return Of(c)->Add(text), true;
    }
    static constexpr ZelConfMembershipOps kOps = {Join, Leave, Release, Show, Auto, Hide, MaxAudio, Generations, SelfView, DynamicView,
                                                  Blocks, nullptr, DisplayText, Ghost, Options};
    static void Destroy(ZelRefCounted *h) { delete reinterpret_cast<FakeConf *>(reinterpret_cast<char *>(h) - offsetof(FakeConf, header)); }
};

// Makes the fake members and keeps each one (one reference) until the test ends.
struct ConfMaker {
    Events events;
    std::mutex m;
    std::vector<FakeConf *> made;
    static ZelConfMembership *Make(ZelXmppService *, ZelSignalingSession *session, const ZelString *reflector, const ZelString *conference,
                                   void *data)
    {
        auto *maker = static_cast<ConfMaker *>(data);
        auto *f = new FakeConf;
        ZelRefCountedConstruct(&f->header, FakeConf::Destroy);
        f->iface = {&f->header, &FakeConf::kOps};
        f->events = &maker->events;
        ZelRefCountedRetain(&f->header);
        {
            std::lock_guard<std::mutex> lock(maker->m);
            maker->made.push_back(f);
        }
        f->Add("made for " + Text(reflector) + " " + Text(conference) + (session != nullptr ? " over the session" : ""));
        return &f->iface;
    }
    FakeConf *Last()
    {
        std::lock_guard<std::mutex> lock(m);
        return made.empty() ? nullptr : made.back();
    }
    ~ConfMaker()
    {
        for (FakeConf *f : made) ZelRefCountedRelease(&f->header);
    }
};

// The room listener's media calls, as short texts.
struct RoomMedia {
    const ZelRoomMembershipListenerOps *table = &kOps;
    Events events;
    ZelRoomMembershipListener *listener() { return &table; }
    static Events &E(ZelRoomMembershipListener *l) { return reinterpret_cast<RoomMedia *>(l)->events; }
    static void Entered(ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt r) { E(l).Add("enter " + std::to_string(r)); }
    static void Left(ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt r) { E(l).Add("left " + std::to_string(r)); }
    static void Thrown(ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt r) { E(l).Add("thrown " + std::to_string(r)); }
    static void Occupants(ZelRoomMembershipListener *, ZelRoomMembership *, const ZelVector_ZelOccupant *, const ZelVector_ZelOccupant *,
                          const ZelVector_ZelOccupant *)
    {
    }
    static void Pending(ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelCapabilities *c)
    {
        E(l).Add("update pending " + std::to_string(SourceIds(c).size()));
    }
    static void Remote(ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelCapabilities *c)
    {
        std::string text = "remote";
        for (const std::string &id : SourceIds(c)) text += " " + id;
        E(l).Add(text);
    }
    static void Route(ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelReflectorInfo *info) { E(l).Add("route " + Text(&info->name)); }
    static void Connected(ZelRoomMembershipListener *l, ZelRoomMembership *) { E(l).Add("connected"); }
    static void Failed(ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt r) { E(l).Add("enable failed " + std::to_string(r)); }
    static void Disabled(ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt r) { E(l).Add("disabled " + std::to_string(r)); }
    static void Hide(ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelString *id) { E(l).Add("hide asked " + Text(id)); }
    static std::string Ids(const ZelVector_ZelMemberInfo *v)
    {
        std::string out;
        if (v != nullptr)
            for (const ZelMemberInfo *m = v->begin; m != v->end; ++m) out += (out.empty() ? "" : ",") + Text(&m->id);
        return v != nullptr ? out : "-";
    }
    static void Selected(ZelRoomMembershipListener *l, ZelRoomMembership *, const void *first, const void *count)
    {
        std::string text = "selected";
        const auto *ids = static_cast<const ZelString *>(first);
        for (uintptr_t n = 0; n < reinterpret_cast<uintptr_t>(count); ++n) text += " " + Text(&ids[n]);
        E(l).Add(text);
    }
    static void Alive(ZelRoomMembershipListener *, ZelRoomMembership *) {} // the room's keep-alive, on its own time
    static void Members(ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelVector_ZelMemberInfo *added,
                        const ZelVector_ZelMemberInfo *updated, const ZelVector_ZelString *removed)
    {
        std::string gone = removed != nullptr ? "" : "-";
        if (removed != nullptr)
            for (const ZelString *id = removed->begin; id != removed->end; ++id) gone += (gone.empty() ? "" : ",") + Text(id);
        E(l).Add("members " + Ids(added) + "/" + Ids(updated) + "/" + gone);
    }
    static constexpr ZelRoomMembershipListenerOps kOps = {
        nullptr, Entered,   Left,    Thrown,  Occupants, nullptr, nullptr, nullptr, nullptr, nullptr, Selected, Alive,   Pending, Remote,
        Route,   Connected, Failed,  Disabled, Members,  nullptr, Hide,    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
};

// Alice's room membership in the room service's room, entered; the service names bob's service
// as the router. Each round asks for the route, starts the media and bob accepts.
class RoomMediaProsody : public JingleSessionProsody {
protected:
    void SetUp() override
    {
        JingleSessionProsody::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        LogIn(bob_, "bob@localhost", "builder", "router");
        component_ = std::make_unique<zeltest::RoomServicePeer>(*server, "http://tesmo.invalid", bob_.jid);
        ASSERT_TRUE(component_->ready()) << component_->failure() << server->log();
        ZelXmppServiceSetConfMembershipFactory(alice_.service, ConfMaker::Make, &maker_);
        ZelString lobby;
        const std::string jid = std::string("lobby@") + zeltest::Prosody::kComponent;
        ZelStringConstructCStr(&lobby, jid.c_str(), ZelAllocatorGetDefault());
        room_ = alice_.i->ops->GetRoom(alice_.i, &lobby, nullptr, nullptr);
        ZelStringDestruct(&lobby);
        ASSERT_NE(room_, nullptr);
        ASSERT_TRUE(zeltest::WaitUntil([&] { return ZelXmppMembershipGetRoomState(room_) == ZEL_XMPPMEMBERSHIPROOMSTATE_DISCOVERED; }));
        ASSERT_TRUE(room_->ops->Enter(room_, media_.listener()));
        ASSERT_TRUE(media_.events.WaitLine("enter 0"));
    }
    void TearDown() override
    {
        if (room_ != nullptr) {
            room_->ops->Shutdown(room_);
            ZelRoomMembershipRelease(room_);
        }
        if (alice_.service != nullptr) ZelXmppServiceSetConfMembershipFactory(alice_.service, nullptr, nullptr);
        component_.reset();
        JingleSessionProsody::TearDown();
    }
    ZelInt State() { return ZelXmppMembershipGetSessionState(room_); }
    // Route, start, bob's acceptance: the n-th offered session of bob's, accepted.
    ZelSignalingSession *StartAndAccept(size_t n, const ZelCapabilities *mine, const ZelCapabilities *bobs)
    {
        EXPECT_TRUE(room_->ops->AcquireMediaRoute(room_, nullptr, nullptr));
        EXPECT_TRUE(media_.events.WaitFor([&] { return !media_.events.lines.empty() && media_.events.lines.back() == "route " + bob_.jid; }));
        EXPECT_EQ(State(), ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITSTART);
        EXPECT_TRUE(room_->ops->StartMedia(room_, mine, nullptr));
        ZelSignalingSession *b = bob_.Offered(n);
        if (b == nullptr) return nullptr;
        EXPECT_TRUE(b->ops->SetListener(b, bob_.listener()));
        b->ops->SetLocalCapabilities(b, bobs);
        EXPECT_TRUE(b->ops->Accept(b));
        return b;
    }
    // The last conference member, once it was asked to join.
    FakeConf *Joining()
    {
        EXPECT_TRUE(maker_.events.WaitFor([&] { return !maker_.events.lines.empty() && maker_.events.lines.back() == "conf join"; }))
            << ::testing::PrintToString(maker_.events.Lines());
        return maker_.Last();
    }
    // The lines since the last call.
    static std::vector<std::string> Drain(Events &e)
    {
        std::lock_guard<std::mutex> lock(e.m);
        std::vector<std::string> taken;
        taken.swap(e.lines);
        return taken;
    }

    ConfMaker maker_;
    RoomMedia media_;
    std::unique_ptr<zeltest::RoomServicePeer> component_;
    ZelRoomMembership *room_ = nullptr;
};

// The media connects: the session to the router named by the room service, the conference
// member made over it with the name, ghost mode and join options kept before, joined; once
// connected the kept conference settings follow and conference control goes through; disabling
// leaves the conference, ends the session and reports media disabled (0).
TEST_F(RoomMediaProsody, MediaConnectsOverTheRouterSessionAndIsDisabled)
{
    Caps mine({{"alice-cam", 1111}}), bobs({{"router-mix", 5555}, {"router-mic", 6666}});
    ZelSource cam;
    ZelString camId;
    ZelStringConstructCStr(&camId, "router-mix", ZelAllocatorGetDefault());
    ASSERT_NE(ZelSourceConstruct(&cam, ZEL_SOURCETYPE_InteractiveVideo, &camId, ZelAllocatorGetDefault()), nullptr);
    ZelStringDestruct(&camId);
    // Kept until the media connects; control of sources needs the conference.
    EXPECT_TRUE(room_->ops->SetMaxAudioSources(room_, 3));
    EXPECT_TRUE(room_->ops->SetSelfViewPolicy(room_, 0));
    EXPECT_TRUE(room_->ops->SetGhostMode(room_, 1));
    ZelConfMembershipJoinOptions options{};
    options.option[1] = {7, 1};
    EXPECT_TRUE(room_->ops->SetJoinOptions(room_, &options));
    EXPECT_FALSE(room_->ops->ShowSource(room_, &cam, nullptr));
    EXPECT_TRUE(room_->ops->StartMedia(room_, mine.get(), nullptr)); // no route yet: nothing starts
    EXPECT_EQ(State(), ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE);
    Drain(media_.events);

    ZelSignalingSession *b = StartAndAccept(0, mine.get(), bobs.get());
    ASSERT_NE(b, nullptr) << server->log();
    FakeConf *conf = Joining();
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(State(), ZEL_XMPPMEMBERSHIPSESSIONSTATE_JOINING);
    ZelString nick;
    ZelStringConstructDefault(&nick, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelXmppMembershipCopyNickname(room_, &nick));
    EXPECT_EQ(Drain(maker_.events), (std::vector<std::string>{"conf made for " + bob_.jid + " conf <1> & \"2\" over the session",
                                                              "conf name " + Text(&nick), "conf ghost 1", "conf options - 7 -", "conf join"}));
    ZelStringDestruct(&nick);
    ZelConfMembershipListener *l = conf->Listener();
    ASSERT_NE(l, nullptr);
    (*l)->JoinCompleted(l, &conf->iface, 0);
    EXPECT_EQ(State(), ZEL_XMPPMEMBERSHIPSESSIONSTATE_CONNECTED);
    EXPECT_EQ(Drain(media_.events), (std::vector<std::string>{"route " + bob_.jid, "remote router-mix router-mic", "connected"}));
    EXPECT_EQ(Drain(maker_.events), (std::vector<std::string>{"conf max audio 3", "conf self view 0"}));
    EXPECT_TRUE(room_->ops->ShowSource(room_, &cam, nullptr));
    EXPECT_TRUE(room_->ops->HideSource(room_, &cam));
    EXPECT_TRUE(room_->ops->SetMaxAudioSources(room_, 5));
    EXPECT_EQ(Drain(maker_.events), (std::vector<std::string>{"conf show on router-mix", "conf show off router-mix", "conf max audio 5"}));
    // The router's view requests reach the room listener.
    ZelString mic;
    ZelStringConstructCStr(&mic, "alice-cam", ZelAllocatorGetDefault());
    EXPECT_TRUE(b->ops->HideSource(b, &mic));
    ZelStringDestruct(&mic);
    ASSERT_TRUE(media_.events.WaitLine("hide asked alice-cam"));

    ASSERT_TRUE(room_->ops->DisableMedia(room_));
    EXPECT_EQ(State(), ZEL_XMPPMEMBERSHIPSESSIONSTATE_LEAVING);
    (*l)->LeaveCompleted(l, &conf->iface);
    ASSERT_TRUE(media_.events.WaitLine("disabled 0")) << server->log();
    ASSERT_TRUE(bob_.events.WaitLine("terminated Remote terminated"));
    EXPECT_EQ(State(), ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE);
    EXPECT_EQ(Drain(media_.events), (std::vector<std::string>{"hide asked alice-cam", "disabled 0"}));
    EXPECT_EQ(Drain(maker_.events), (std::vector<std::string>{"conf leave", "conf release"}));
    EXPECT_FALSE(room_->ops->ShowSource(room_, &cam, nullptr));
    ZelSourceDestruct(&cam);
}

// How a media session under way ends: each row brings the session to a step, then does what
// ends it, and names what the room listener hears last and what bob's side of the session saw.
TEST_F(RoomMediaProsody, MediaSetupEndsAsItsStepAndCauseSay)
{
    Caps mine({{"alice-cam", 1111}}), bobs({{"router-mix", 5555}});
    enum Step { DisabledWhileAccepting, JoinRefused, JoinFailed, DisabledWhileJoining, ConferenceEnded, ConferenceEndedBeyond, NoMember, RoomLeft };
    struct Row {
        Step step;
        std::string last; // the room listener's last call
    };
    const Row rows[] = {
        {DisabledWhileAccepting, "enable failed 0"}, {JoinRefused, "enable failed 3"},   {JoinFailed, "enable failed 2"},
        {DisabledWhileJoining, "enable failed 0"},   {ConferenceEnded, "disabled 3"},    {ConferenceEndedBeyond, "disabled 6"},
        {NoMember, "enable failed 2"},               {RoomLeft, "disabled 0"},
    };
    size_t offered = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.last + " at step " + std::to_string(row.step));
        if (row.step == NoMember) ZelXmppServiceSetConfMembershipFactory(alice_.service, nullptr, nullptr);
        if (row.step == DisabledWhileAccepting) {
            // Disabled before bob answers: the acceptance ends the session instead.
            ASSERT_TRUE(room_->ops->AcquireMediaRoute(room_, nullptr, nullptr));
            ASSERT_TRUE(media_.events.WaitFor([&] { return !media_.events.lines.empty() && media_.events.lines.back() == "route " + bob_.jid; }));
            ASSERT_TRUE(room_->ops->StartMedia(room_, mine.get(), nullptr));
            ZelSignalingSession *b = bob_.Offered(offered);
            ASSERT_NE(b, nullptr);
            ASSERT_TRUE(room_->ops->DisableMedia(room_));
            EXPECT_EQ(State(), ZEL_XMPPMEMBERSHIPSESSIONSTATE_INITIATING);
            ASSERT_TRUE(b->ops->SetListener(b, bob_.listener()));
            ASSERT_TRUE(b->ops->Accept(b));
        } else {
            ASSERT_NE(StartAndAccept(offered, mine.get(), bobs.get()), nullptr);
        }
        ++offered;
        if (row.step != DisabledWhileAccepting && row.step != NoMember) {
            FakeConf *conf = Joining();
            ASSERT_NE(conf, nullptr);
            ZelConfMembershipListener *l = conf->Listener();
            ASSERT_NE(l, nullptr);
            switch (row.step) {
            case JoinRefused: (*l)->JoinCompleted(l, &conf->iface, 5); break;
            case JoinFailed: (*l)->JoinCompleted(l, &conf->iface, 1); break;
            case DisabledWhileJoining:
                ASSERT_TRUE(room_->ops->DisableMedia(room_));
                EXPECT_EQ(State(), ZEL_XMPPMEMBERSHIPSESSIONSTATE_JOINING);
                (*l)->JoinCompleted(l, &conf->iface, 0); // joined all the same: left at once
                EXPECT_EQ(State(), ZEL_XMPPMEMBERSHIPSESSIONSTATE_LEAVING);
                (*l)->LeaveCompleted(l, &conf->iface);
                break;
            case ConferenceEnded:
            case ConferenceEndedBeyond:
                (*l)->JoinCompleted(l, &conf->iface, 0);
                ASSERT_TRUE(media_.events.WaitLine("connected"));
                (*l)->Terminated(l, &conf->iface, row.step == ConferenceEnded ? 3 : 9);
                break;
            case RoomLeft:
                (*l)->JoinCompleted(l, &conf->iface, 0);
                ASSERT_TRUE(room_->ops->Leave(room_));
                EXPECT_EQ(State(), ZEL_XMPPMEMBERSHIPSESSIONSTATE_LEAVING);
                (*l)->LeaveCompleted(l, &conf->iface);
                break;
            default: break;
            }
        }
        ASSERT_TRUE(media_.events.WaitLine(row.last)) << ::testing::PrintToString(media_.events.Lines()) << server->log();
        ASSERT_TRUE(bob_.events.WaitLine("terminated Remote terminated")) << ::testing::PrintToString(bob_.events.Lines());
        EXPECT_TRUE(zeltest::WaitUntil([&] { return State() == ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE; }));
        std::vector<std::string> heard = Drain(media_.events);
        // The server answers the room's leave on its own time: the room's "left" may come before
        // or after the media's end, which is what this row names.
        if (row.step == RoomLeft) std::erase_if(heard, [](const std::string &e) { return e.rfind("left ", 0) == 0; });
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.back(), row.last);
        Drain(bob_.events);
        if (FakeConf *conf = maker_.Last(); conf != nullptr && row.step != DisabledWhileAccepting && row.step != NoMember)
            EXPECT_TRUE(maker_.events.WaitLine("conf release"));
        Drain(maker_.events);
        if (row.step == NoMember) ZelXmppServiceSetConfMembershipFactory(alice_.service, ConfMaker::Make, &maker_);
        if (row.step == RoomLeft) break;
    }
}


// Removed from the room while its media is connected: thrown out, the conference left and the
// session ended as for a leave, media disabled (0).
TEST_F(RoomMediaProsody, ThrownOutOfTheRoomEndsItsMedia)
{
    Caps mine({{"alice-cam", 1111}}), bobs({{"router-mix", 5555}});
    ASSERT_NE(StartAndAccept(0, mine.get(), bobs.get()), nullptr);
    FakeConf *conf = Joining();
    ASSERT_NE(conf, nullptr);
    ZelConfMembershipListener *l = conf->Listener();
    ASSERT_NE(l, nullptr);
    (*l)->JoinCompleted(l, &conf->iface, 0);
    ASSERT_TRUE(media_.events.WaitLine("connected"));
    ZelString occupant;
    ZelStringConstructDefault(&occupant, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelXmppMembershipCopyOccupantJid(room_, &occupant));
    ASSERT_TRUE(component_->Kick(Text(&occupant), alice_.jid));
    ZelStringDestruct(&occupant);
    ASSERT_TRUE(media_.events.WaitLine("thrown 2")) << ::testing::PrintToString(media_.events.Lines());
    EXPECT_EQ(State(), ZEL_XMPPMEMBERSHIPSESSIONSTATE_LEAVING);
    ASSERT_TRUE(maker_.events.WaitLine("conf leave"));
    (*l)->LeaveCompleted(l, &conf->iface);
    ASSERT_TRUE(media_.events.WaitLine("disabled 0"));
    ASSERT_TRUE(bob_.events.WaitLine("terminated Remote terminated"));
    EXPECT_EQ(State(), ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE);
    EXPECT_EQ(ZelXmppMembershipGetRoomState(room_), ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT);
}

// The conference served on bob's side: every join is accepted from inside the ask, the roster
// holds alice and carol and carol is selected; what the member asks is kept as short texts.
struct ConferenceServer {
    ZelCncpJoinListener join{Join};
    ZelCncpServerMemberListener base{};
    Events events;
    std::mutex m;
    ZelCncpServerMember *member = nullptr; // one reference, the last one joined

    ConferenceServer()
    {
        base.Terminated = Terminated;
        base.Left = Left;
        base.ShowRequested = Show;
        base.HideRequested = Hide;
        base.AudioCountRequested = Audio;
        base.SelfViewPolicyRequested = SelfView;
        base.GetRoster = Roster;
        base.GetSelectedParticipants = Selection;
    }
    // Before bob's service goes: a member outliving its registry would reach into it.
    void Drop()
    {
        std::lock_guard<std::mutex> lock(m);
        if (member != nullptr) ZelCncpServerMemberRelease(member);
        member = nullptr;
    }
    ZelCncpServerMember *Member()
    {
        std::lock_guard<std::mutex> lock(m);
        return member;
    }
    static ConferenceServer *Of(const ZelCncpJoinListener *l) { return const_cast<ConferenceServer *>(reinterpret_cast<const ConferenceServer *>(l)); }
    static ConferenceServer *Of(ZelCncpServerMemberListener *l)
    {
        return reinterpret_cast<ConferenceServer *>(reinterpret_cast<char *>(l) - offsetof(ConferenceServer, base));
    }
    static ZelUint32 Join(const ZelCncpJoinListener *l, ZelCncpServerMember *m, const char *conference, ZelCncpServerMemberListener **out)
    {
        ConferenceServer *c = Of(l);
        *out = &c->base;
        {
            std::lock_guard<std::mutex> lock(c->m);
            if (c->member != nullptr) ZelCncpServerMemberRelease(c->member);
            ZelCncpServerMemberRetain(m);
            c->member = m;
        }
        c->events.Add(std::string("join ") + conference + " as " + Text(ZelCncpServerMemberGetDisplayText(m)) +
                      (ZelCncpServerMemberGetHidden(m) ? " hidden" : "") + (ZelCncpServerMemberGetSession(m) != nullptr ? " with the session" : ""));
        EXPECT_TRUE(ZelCncpServerMemberAccept(m));
        return 0;
    }
    static void Terminated(ZelCncpServerMemberListener *l, ZelCncpServerMember *, ZelUint32 r) { Of(l)->events.Add("terminated " + std::to_string(r)); }
    static void Left(ZelCncpServerMemberListener *l, ZelCncpServerMember *) { Of(l)->events.Add("left"); }
    static ZelUint32 Show(ZelCncpServerMemberListener *l, ZelCncpServerMember *, const ZelCncpConferenceShow *, const ZelSourceShowParameters *)
    {
        Of(l)->events.Add("show");
        return 0;
    }
    static ZelUint32 Hide(ZelCncpServerMemberListener *l, ZelCncpServerMember *, const ZelCncpConferenceShow *)
    {
        Of(l)->events.Add("hide");
        return 0;
    }
    static void Audio(ZelCncpServerMemberListener *l, ZelCncpServerMember *, ZelUint32 n) { Of(l)->events.Add("audio " + std::to_string(n)); }
    static void SelfView(ZelCncpServerMemberListener *l, ZelCncpServerMember *, ZelUint32 p) { Of(l)->events.Add("self view " + std::to_string(p)); }
    static bool Push(ZelVector_ZelMemberInfo *out, const char *id)
    {
        ZelMemberInfo info;
        if (ZelMemberInfoConstruct(&info, id, ZelAllocatorGetDefault()) == nullptr) return false;
        const bool ok = ZelVector_ZelMemberInfoPushBack(out, &info);
        ZelMemberInfoDestruct(&info);
        return ok;
    }
    static ZelBool Roster(ZelCncpServerMemberListener *, ZelCncpServerMember *, ZelVector_ZelMemberInfo *out)
    {
        return Push(out, "alice") && Push(out, "carol");
    }
    static ZelBool Selection(ZelCncpServerMemberListener *, ZelCncpServerMember *, ZelVector_ZelMemberInfo *out) { return Push(out, "carol"); }
};

// The room's media with the service's own conference member: its commands go in IQs through
// Prosody to bob's service, which serves the conference.
class RoomConferenceProsody : public RoomMediaProsody {
protected:
    void SetUp() override
    {
        RoomMediaProsody::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ZelXmppServiceSetConfMembershipFactory(alice_.service, ZelXmppServiceMakeCncpConfMembership, nullptr);
        bob_.i->ops->SetConferenceJoinListener(bob_.i, &server_.join);
    }
    void TearDown() override
    {
        if (bob_.i != nullptr) bob_.i->ops->SetConferenceJoinListener(bob_.i, nullptr);
        server_.Drop();
        RoomMediaProsody::TearDown();
    }
    ConferenceServer server_;
};

// The conference joined through the router's service: the kept name, flags and audio count reach
// the server, its roster and selection reach the room listener, the room's source control
// reaches the server, a roster change names who left; disabling leaves the conference and
// ends the session (media disabled 0), and neither side keeps a dialog. Started again, the
// server ends the membership (904): media disabled with that reason, nothing left on alice's side.
TEST_F(RoomConferenceProsody, TheRoomJoinsTheConferenceServedAtTheRouter)
{
    Caps mine({{"alice-cam", 1111}}), bobs({{"router-mix", 5555}});
    ZelSource mix;
    ZelString mixId;
    ZelStringConstructCStr(&mixId, "router-mix", ZelAllocatorGetDefault());
    ASSERT_NE(ZelSourceConstruct(&mix, ZEL_SOURCETYPE_InteractiveVideo, &mixId, ZelAllocatorGetDefault()), nullptr);
    ZelStringDestruct(&mixId);
    ZelString nick;
    ZelStringConstructDefault(&nick, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelXmppMembershipCopyNickname(room_, &nick));
    EXPECT_TRUE(room_->ops->SetMaxAudioSources(room_, 3));
    ZelConfMembershipJoinOptions options{};
    options.option[1] = {1, 1}; // hidden
    EXPECT_TRUE(room_->ops->SetJoinOptions(room_, &options));
    Drain(media_.events);

    ASSERT_NE(StartAndAccept(0, mine.get(), bobs.get()), nullptr) << server->log();
    ASSERT_TRUE(media_.events.WaitLine("connected")) << ::testing::PrintToString(media_.events.Lines()) << server->log();
    ASSERT_TRUE(server_.events.WaitLine("audio 3")) << ::testing::PrintToString(server_.events.Lines());
    ASSERT_TRUE(media_.events.WaitLine("selected carol")) << ::testing::PrintToString(media_.events.Lines());
    EXPECT_TRUE(media_.events.WaitLine("members alice,carol/-/-"));
    EXPECT_EQ(State(), ZEL_XMPPMEMBERSHIPSESSIONSTATE_CONNECTED);
    const std::vector<std::string> joined = Drain(server_.events);
    ASSERT_FALSE(joined.empty());
    EXPECT_EQ(joined.front(), "join conf <1> & \"2\" as " + Text(&nick) + " hidden with the session");
    ZelStringDestruct(&nick);
    EXPECT_TRUE(room_->ops->ShowSource(room_, &mix, nullptr));
    ASSERT_TRUE(server_.events.WaitLine("show"));
    EXPECT_TRUE(room_->ops->HideSource(room_, &mix));
    ASSERT_TRUE(server_.events.WaitLine("hide"));
    EXPECT_TRUE(room_->ops->SetSelfViewPolicy(room_, 1));
    ASSERT_TRUE(server_.events.WaitLine("self view 1"));

    ZelCncpServerMember *member = server_.Member();
    ASSERT_NE(member, nullptr);
    ZelVector_ZelMemberInfo left;
    ZelVector_ZelMemberInfoConstruct(&left, ZelAllocatorGetDefault());
    ASSERT_TRUE(ConferenceServer::Push(&left, "carol"));
    EXPECT_TRUE(ZelCncpServerMemberNotifyRosterChange(member, nullptr, nullptr, nullptr, &left));
    ZelVector_ZelMemberInfoDestruct(&left);
    ASSERT_TRUE(media_.events.WaitLine("members -/-/carol")) << ::testing::PrintToString(media_.events.Lines());

    ASSERT_TRUE(room_->ops->DisableMedia(room_));
    ASSERT_TRUE(media_.events.WaitLine("disabled 0")) << ::testing::PrintToString(media_.events.Lines()) << server->log();
    ASSERT_TRUE(bob_.events.WaitLine("terminated Remote terminated"));
    // The member's leave ends it on the server's side as a leave from the peer does.
    EXPECT_TRUE(server_.events.WaitLine("terminated 3")) << ::testing::PrintToString(server_.events.Lines());
    EXPECT_TRUE(zeltest::WaitUntil([&] { return State() == ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE; }));
    EXPECT_TRUE(zeltest::WaitUntil([&] { return ZelCncpManagerGetDialogCount(&alice_.service->cncpManager) == 0; }));
    EXPECT_TRUE(zeltest::WaitUntil([&] { return ZelCncpManagerGetDialogCount(&bob_.service->cncpManager) == 0; }));
    Drain(media_.events);
    Drain(server_.events);
    Drain(bob_.events);

    // Again; this time the server ends it.
    ASSERT_NE(StartAndAccept(1, mine.get(), bobs.get()), nullptr);
    ASSERT_TRUE(media_.events.WaitLine("connected")) << ::testing::PrintToString(media_.events.Lines());
    ASSERT_TRUE(server_.events.WaitLine("audio 3"));
    member = server_.Member();
    ASSERT_NE(member, nullptr);
    EXPECT_TRUE(ZelCncpServerMemberLeave(member, 3));
    ASSERT_TRUE(media_.events.WaitLine("disabled 3")) << ::testing::PrintToString(media_.events.Lines());
    ASSERT_TRUE(bob_.events.WaitLine("terminated Remote terminated"));
    EXPECT_TRUE(server_.events.WaitLine("left"));
    EXPECT_TRUE(zeltest::WaitUntil([&] { return State() == ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE; }));
    EXPECT_TRUE(zeltest::WaitUntil([&] { return ZelCncpManagerGetDialogCount(&alice_.service->cncpManager) == 0; }));
    ZelSourceDestruct(&mix);
}

} // namespace
