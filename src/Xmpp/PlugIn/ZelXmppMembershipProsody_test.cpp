// Room memberships against a real Prosody on loopback, alice and bob each logged in with a service
// of their own: alice creates a room with the name the room service hands out, invites bob, who
// hears of the room through his invitation listener, enters, chats both ways and leaves; a
// members-only room refuses a stranger. Each member's listener calls are checked in order.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/epoll.h>

#include <cerrno>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ConferenceServer/Tls/ZelCsTlsTestBed.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"
#include "Signaling/ZelChatMessage.h"
#include "Signaling/ZelService.h"
#include "Transport/ZelSocketEngineInternal.h"
#include "Xmpp/PlugIn/ZelXmppMembership.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "Xmpp/PlugIn/ZelXmppService.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"
#include "xmpp/ZelProsodyTest.h"
#include "xmpp/ZelRemoteDetached.h"

namespace membershipprosody {

using namespace std::chrono_literals;

constexpr auto kPatience = 20s;

std::string Text(const ZelString *s) { return s != nullptr ? ZelStringCStr(s) : "(null)"; }

// An occupant as the calls show it: its display name, "*" for the own one.
std::string Who(const ZelOccupant *o)
{
    std::string who = ZelStringLength(&o->displayName) != 0 ? ZelStringCStr(&o->displayName) : "?" + std::string(ZelStringCStr(&o->name));
    return o->isLocal ? who + "*" : who;
}
std::string List(const ZelVector_ZelOccupant *v)
{
    std::string text;
    for (ZelSizeT n = 0; v != nullptr && n < ZelVector_ZelOccupantSize(v); ++n) text += (n != 0 ? "," : "") + Who(ZelVector_ZelOccupantAt(v, n));
    return text;
}

// While closed, every socket engine of this process holds the events its wait returned until the
// gate opens again, so that a few calls of a test are made before any answer of the server to
// them is taken up (which the scheduler otherwise decides). Installed for its own lifetime; an
// engine takes it up at its next wait, so install it before the traffic it is to hold back.
class EngineGate {
public:
    EngineGate() : before_(ZelSocketEngineSetWait_(Wait)) {}
    ~EngineGate()
    {
        Open();
        ZelSocketEngineSetWait_(before_);
    }
    EngineGate(const EngineGate &) = delete;
    EngineGate &operator=(const EngineGate &) = delete;
    void Close()
    {
        std::lock_guard<std::mutex> lock(m_);
        closed_ = true;
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_);
        closed_ = false;
        cv_.notify_all();
    }

private:
    static int Wait(int epollHandle, struct epoll_event *events, int maxEvents, int timeout)
    {
        const int n = epoll_wait(epollHandle, events, maxEvents, timeout);
        const int error = errno;
        {
            std::unique_lock<std::mutex> lock(m_);
            cv_.wait(lock, [] { return !closed_; });
        }
        errno = error;
        return n;
    }
    static inline std::mutex m_;
    static inline std::condition_variable cv_;
    static inline bool closed_ = false;
    ZelSocketEngineWaitFn before_;
};

// Every room-listener and invitation-listener call of one member, in order.
struct Calls {
    const ZelRoomMembershipListenerOps *table = &kOps;
    const ZelSignalingRoomInvitationListenerOps *invitationTable = &kInvitationOps;
    const ZelSignalingConnectionListenerOps *connectionTable = &kConnectionOps;
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> calls;
    std::vector<int> logins, logouts;
    ZelRoomMembership *invited = nullptr; // the room of the last invitation, one reference held

    ZelRoomMembershipListener *listener() { return &table; }
    ZelSignalingRoomInvitationListener *invitationListener() { return &invitationTable; }
    ZelSignalingConnectionListener *connectionListener() { return &connectionTable; }

    void Add(std::string text)
    {
        std::lock_guard<std::mutex> lock(m);
        calls.push_back(std::move(text));
        cv.notify_all();
    }
    bool WaitFor(const std::string &call)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kPatience, [&] { return std::find(calls.begin(), calls.end(), call) != calls.end(); });
    }
    template <typename P> bool WaitUntil(P predicate)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kPatience, predicate);
    }
    // Waits for `call` while calls keep arriving: a burst drains at the machine's pace, so only a
    // patience without any new call fails.
    bool WaitForWhileArriving(const std::string &call)
    {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            const std::size_t seen = calls.size();
            if (cv.wait_for(lock, kPatience, [&] { return calls.size() != seen || std::find(calls.begin(), calls.end(), call) != calls.end(); })) {
                if (std::find(calls.begin(), calls.end(), call) != calls.end()) return true;
            } else {
                return false;
            }
        }
    }
    // The calls so far, and forgets them.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m);
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }
    std::string Dump()
    {
        std::lock_guard<std::mutex> lock(m);
        std::string text;
        for (const std::string &c : calls) text += c + "\n";
        return text;
    }

    static Calls *Of(ZelRoomMembershipListener *l) { return reinterpret_cast<Calls *>(l); }
    static Calls *Of(ZelSignalingRoomInvitationListener *l)
    {
        return reinterpret_cast<Calls *>(reinterpret_cast<char *>(l) - offsetof(Calls, invitationTable));
    }
    static Calls *Of(ZelSignalingConnectionListener *l)
    {
        return reinterpret_cast<Calls *>(reinterpret_cast<char *>(l) - offsetof(Calls, connectionTable));
    }
    static void Login(ZelSignalingConnectionListener *l, ZelSignalingConnection *, ZelInt r)
    {
        Calls *c = Of(l);
        std::lock_guard<std::mutex> lock(c->m);
        c->logins.push_back(r);
        c->cv.notify_all();
    }
    static void Logout(ZelSignalingConnectionListener *l, ZelSignalingConnection *, ZelInt r)
    {
        Calls *c = Of(l);
        std::lock_guard<std::mutex> lock(c->m);
        c->logouts.push_back(r);
        c->cv.notify_all();
    }
    static void Invited(ZelSignalingRoomInvitationListener *l, ZelRoomMembership *room, uintptr_t, uintptr_t inviter, uintptr_t reason)
    {
        Calls *c = Of(l);
        const auto *who = reinterpret_cast<const ZelContact *>(inviter);
        const std::string text = "invited: " + Text(room->ops->GetId(room)) + " by " + (who != nullptr ? Text(&who->id) : "-") + " " +
                                 (reason != 0 ? reinterpret_cast<const char *>(reason) : "-");
        ZelRoomMembershipRetain(room);
        // The room and its call together: a test that sees the one sees the other.
        std::lock_guard<std::mutex> lock(c->m);
        if (c->invited != nullptr) ZelRoomMembershipRelease(c->invited);
        c->invited = room;
        c->calls.push_back(text);
        c->cv.notify_all();
    }
    static void Created(ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt r) { Of(l)->Add("created " + std::to_string(r)); }
    static void Entered(ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt r) { Of(l)->Add("enter " + std::to_string(r)); }
    static void Left(ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt r) { Of(l)->Add("left " + std::to_string(r)); }
    static void Thrown(ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt r) { Of(l)->Add("thrown " + std::to_string(r)); }
    static void Occupants(ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelVector_ZelOccupant *joined, const ZelVector_ZelOccupant *,
                          const ZelVector_ZelOccupant *left)
    {
        if (joined != nullptr) Of(l)->Add("joined: " + List(joined));
        if (left != nullptr) Of(l)->Add("gone: " + List(left));
    }
    static void Presence(ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelOccupant *o, ZelContactPresenceState state, const ZelString *status)
    {
        Of(l)->Add("presence: " + Who(o) + " " + std::to_string(state) + " " + Text(status));
    }
    static void Subject(ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelString *subject) { Of(l)->Add("subject: " + Text(subject)); }
    static void Message(ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelChatMessage *message, ZelBool live, ZelBool *)
    {
        const ZelString *name = ZelChatMessageGetDisplayName(message);
        std::string who = name != nullptr && ZelStringLength(name) != 0 ? ZelStringCStr(name) : "room";
        if (ZelChatMessageIsLocal(message)) who += "*";
        const ZelString *user = ZelChatMessageGetUserId(message);
        const std::string of = !live && user != nullptr && ZelStringLength(user) != 0 ? std::string(" of ") + ZelStringCStr(user) : "";
        Of(l)->Add("message: " + who + " " + Text(ZelChatMessageGetBody(message)) + (live ? "" : " (past" + of + ")"));
    }
    static void Typing(ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelOccupant *o, ZelUint32 state)
    {
        Of(l)->Add("typing: " + Who(o) + " " + std::to_string(state));
    }
    static void Alive(ZelRoomMembershipListener *l, ZelRoomMembership *) { Of(l)->Add("alive"); }
    // "route: <router> <conference id> <title> <delta> <bitrate>".
    static void Route(ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelReflectorInfo *info)
    {
        auto *props = const_cast<ZelProperties *>(&info->properties);
        ZelString title;
        ZelStringConstructCStr(&title, "title", ZelAllocatorGetDefault());
        const ZelString *t = ZelPropertiesGetString(props, &title);
        ZelStringDestruct(&title);
        const ZelInt *delta = ZelPropertiesGetIntCStr(props, "delta");
        const ZelUint *bitrate = ZelPropertiesGetUintCStr(props, "bitrate");
        Of(l)->Add("route: " + Text(&info->name) + " " + Text(&info->conferenceId) + " " + Text(t) + " " +
                   (delta != nullptr ? std::to_string(*delta) : "-") + " " + (bitrate != nullptr ? std::to_string(*bitrate) : "-"));
    }
    static void MediaFailed(ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt reason) { Of(l)->Add("media failed " + std::to_string(reason)); }

    static constexpr ZelRoomMembershipListenerOps kOps = {
        Created,     Entered, Left,    Thrown,  Occupants, Presence, Subject, Message, nullptr, Typing,  nullptr, Alive,   nullptr, nullptr,
        Route,   nullptr, MediaFailed, nullptr, nullptr, nullptr, nullptr,   nullptr,  nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    static constexpr ZelSignalingRoomInvitationListenerOps kInvitationOps = {Invited};
    static constexpr ZelSignalingConnectionListenerOps kConnectionOps = {Login, Logout, nullptr, nullptr, nullptr};
};

// One user's service: constructed over the shared transport, logged in, available.
class Member {
public:
    Member(zeltest::TlsBed &bed, const zeltest::Prosody &server, const char *user, const char *password, const char *resource)
    {
        EXPECT_NE(ZelTimerLoopConstruct(&loop_, "MemberTimers", ZelThreadGetPriorityNormal(), 1, ZelAllocatorGetDefault()), nullptr);
        loopUp_ = true;
        ZelTransportAddress local;
        if (!bed.Address(&local, "127.0.0.1:0")) return;
        zeltest::TlsText none(""), authorities(server.certPath());
        EXPECT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&local, nullptr, none.get(), none.get(), authorities.get(), none.get(), false, true));
        ZelVector_ZelTransportAddress sockets;
        ZelVector_ZelTransportAddressConstruct(&sockets, ZelAllocatorGetDefault());
        EXPECT_TRUE(ZelVector_ZelTransportAddressPushBack(&sockets, &local));
        ZelTransportAddressDestruct(&local);
        ZelUri uri;
        const std::string text = "xmpp://127.0.0.1:" + std::to_string(server.c2sPort());
        EXPECT_NE(ZelUriConstructFromString(&uri, text.c_str(), ZelAllocatorGetDefault()), nullptr);
        ZelSignalingCredentials credentials;
        const std::string jid = std::string(user) + "@localhost";
        EXPECT_NE(ZelSignalingCredentialsConstruct(&credentials, jid.c_str(), password, ZEL_SIGNALINGCREDENTIALSTYPE_Password, nullptr,
                                                   ZelAllocatorGetDefault()),
                  nullptr);
        service_ = ZelXmppServiceConstructWithSockets(&uri, nullptr, &credentials, nullptr, &sockets, "TesmoUser", ZEL_XMPPSERVICEROLE_Client,
                                                      ZelTimerLoopGetTimerManager(&loop_), ZelAllocatorGetDefault());
        ZelSignalingCredentialsDestruct(&credentials);
        ZelUriDestruct(&uri);
        ZelVector_ZelTransportAddressDestruct(&sockets);
        if (service_ == nullptr) return;
        i_ = ZelXmppServiceGetInterface(service_);
        EXPECT_TRUE(ZelXmppServiceSetResource(service_, resource));
        i_->ops->SetRoomInvitationListener(i_, calls.invitationListener());
        EXPECT_TRUE(i_->ops->Start(i_));
        ZelSignalingConnection *c = i_->ops->GetConnection(i_);
        c->ops->SetListener(c, calls.connectionListener());
        EXPECT_EQ(c->ops->Login(c), 0);
        EXPECT_TRUE(calls.WaitUntil([&] { return !calls.logins.empty(); })) << server.log();
        loggedIn_ = !calls.logins.empty() && calls.logins.front() == 0;
        // Available, so that what is sent to the bare JID reaches this resource.
        ZelContactManagement *contacts = i_->ops->GetContactManagement(i_);
        EXPECT_TRUE(loggedIn_ && contacts->ops->UpdatePresence(contacts, nullptr));
    }
    ~Member()
    {
        if (calls.invited != nullptr) ZelRoomMembershipRelease(calls.invited);
        if (service_ != nullptr) {
            ZelSignalingConnection *c = i_->ops->GetConnection(i_);
            if (loggedIn_ && c->ops->Logout(c) == 0) {
                EXPECT_TRUE(calls.WaitUntil([&] { return !calls.logouts.empty(); }));
                EXPECT_TRUE(zeltest::WaitUntilRemoteDetached(service_->connection.remote));
            }
            i_->ops->SetRoomInvitationListener(i_, nullptr);
            i_->ops->Stop(i_);
            EXPECT_TRUE(zeltest::WaitUntil([&] { return __atomic_load_n(&service_->header.refCount, __ATOMIC_ACQUIRE) == 1; }));
            ZelXmppServiceRemoveReference(service_);
        }
        if (loopUp_) ZelTimerLoopDestruct(&loop_);
    }
    Member(const Member &) = delete;
    Member &operator=(const Member &) = delete;

    bool up() const { return loggedIn_; }
    ZelXmppService *service() { return service_; }
    ZelSignalingService *iface() { return i_; }
    // The invitation's room, waited for.
    ZelRoomMembership *Invited()
    {
        std::lock_guard<std::mutex> lock(calls.m);
        return calls.invited;
    }

    Calls calls;

private:
    ZelTimerLoop loop_{};
    bool loopUp_ = false, loggedIn_ = false;
    ZelXmppService *service_ = nullptr;
    ZelSignalingService *i_ = nullptr;
};

struct Str {
    ZelString s;
    explicit Str(const char *text) { ZelStringConstructCStr(&s, text, ZelAllocatorGetDefault()); }
    ~Str() { ZelStringDestruct(&s); }
    const ZelString *operator&() const { return &s; }
};

bool IsLowerHex16(const std::string &s)
{
    return s.size() == 16 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class XmppMembershipProsody : public zeltest::ProsodyTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelXmppInitialize());
        zeltest::ProsodyTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(bed_.up());
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), bed_.T()));
        registered_ = true;
        clock_ = std::make_unique<zeltest::VirtualClock>();
        // Taken by the connections made from here on.
        if (SendQueueLimit() != 0) ZelTcpTransportSetSendQueueLimit(bed_.tcp(), SendQueueLimit());
        alice_ = std::make_unique<Member>(bed_, *server, "alice", "wonderland", "desk");
        ASSERT_TRUE(alice_->up()) << server->log();
        bob_ = std::make_unique<Member>(bed_, *server, "bob", "builder", "phone");
        ASSERT_TRUE(bob_->up()) << server->log();
        // The room service is known once each walk is over.
        for (Member *m : {alice_.get(), bob_.get()})
            ASSERT_TRUE(zeltest::WaitUntil([&] {
                ZelMutexLock(&m->service()->servicesMutex);
                const bool done = m->service()->discoveryComplete;
                ZelMutexUnlock(&m->service()->servicesMutex);
                return done;
            }));
    }
    void TearDown() override
    {
        for (ZelRoomMembership *room : rooms_) {
            room->ops->Shutdown(room);
            ZelRoomMembershipRelease(room);
        }
        bob_.reset();
        alice_.reset();
        clock_.reset();
        if (registered_) ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), bed_.T());
        zeltest::ProsodyTest::TearDown();
        ZelXmppUninitialize();
    }
    // The TCP send queue's bound of the members' connections (0: the transport's own).
    virtual ZelInt32 SendQueueLimit() const { return 0; }
    // A room membership the test holds until tear-down.
    ZelRoomMembership *Hold(ZelRoomMembership *room)
    {
        if (room != nullptr) rooms_.push_back(room);
        return room;
    }

    zeltest::TlsBed bed_;
    bool registered_ = false;
    std::unique_ptr<zeltest::VirtualClock> clock_;
    std::unique_ptr<Member> alice_, bob_;
    std::vector<ZelRoomMembership *> rooms_;
};

// Alice creates a room whose name the room service hands out, entered as soon as it is
// configured; bob hears of it through a direct invitation, enters, both chat and type, bob
// leaves, then alice. Every listener call in order, on both sides.
TEST_F(XmppMembershipProsody, TwoMembersChatInviteAndLeave)
{
    ZelSignalingService *a = alice_->iface();
    ZelRoomMembership *room = Hold(a->ops->CreateRoom(a, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->ops->GetId(room) != nullptr ? ZelStringLength(room->ops->GetId(room)) : 0u, 0u);
    EXPECT_TRUE(room->ops->SetDisplayName(room, &Str("Alice")));
    Str early("too early");
    EXPECT_FALSE(room->ops->SendMessage(room, &early.s));
    ASSERT_TRUE(room->ops->Create(room, alice_->calls.listener()));
    EXPECT_FALSE(room->ops->Create(room, alice_->calls.listener()));
    ASSERT_TRUE(room->ops->Enter(room, alice_->calls.listener()));
    EXPECT_FALSE(room->ops->Enter(room, alice_->calls.listener())); // one request at a time
    // The room's (empty) subject, which came with the creation's own entry while the room was
    // being configured, follows the entry's report.
    ASSERT_TRUE(alice_->calls.WaitFor("subject: ")) << alice_->calls.Dump() << server->log();
    EXPECT_EQ(alice_->calls.Take(), (std::vector<std::string>{"created 0", "enter 0", "joined: Alice*", "subject: "}));
    EXPECT_EQ(ZelXmppMembershipGetRoomState(room), ZEL_XMPPMEMBERSHIPROOMSTATE_JOINED);
    // The name is the room service's, at the room service; the nickname a random one.
    const std::string roomJid = Text(room->ops->GetId(room));
    EXPECT_NE(roomJid.find(std::string("@") + zeltest::Prosody::kMuc), std::string::npos) << roomJid;
    Str nick("");
    ASSERT_TRUE(ZelXmppMembershipCopyNickname(room, &nick.s));
    EXPECT_TRUE(IsLowerHex16(Text(&nick.s))) << Text(&nick.s);
    EXPECT_FALSE(room->ops->SetDisplayName(room, &Str("Later"))); // only before the first join

    // A direct invitation: bob's service makes the room's membership, which raises it once the
    // room is discovered.
    ASSERT_TRUE(room->ops->Invite(room, &Str("bob@localhost"), &Str("standup")));
    ASSERT_TRUE(bob_->calls.WaitUntil([&] { return bob_->calls.invited != nullptr; })) << server->log();
    EXPECT_EQ(bob_->calls.Take(), (std::vector<std::string>{"invited: " + roomJid + " by alice@localhost standup"}));
    ZelRoomMembership *bobRoom = bob_->Invited();
    EXPECT_EQ(ZelXmppMembershipGetRoomState(bobRoom), ZEL_XMPPMEMBERSHIPROOMSTATE_READY);
    EXPECT_TRUE(bobRoom->ops->RejectIncoming(bobRoom)); // a direct one: nothing is sent, nothing changes
    EXPECT_TRUE(bobRoom->ops->SetDisplayName(bobRoom, &Str("Bob")));
    ASSERT_TRUE(bobRoom->ops->Enter(bobRoom, bob_->calls.listener()));
    ASSERT_TRUE(bob_->calls.WaitFor("enter 0")) << bob_->calls.Dump();
    ASSERT_TRUE(alice_->calls.WaitFor("joined: Bob")) << alice_->calls.Dump();
    // The room's (empty) subject follows the entry.
    ASSERT_TRUE(bob_->calls.WaitFor("subject: ")) << bob_->calls.Dump();
    EXPECT_EQ(bob_->calls.Take(), (std::vector<std::string>{"enter 0", "joined: Bob*,Alice", "subject: "}));
    EXPECT_EQ(alice_->calls.Take(), (std::vector<std::string>{"joined: Bob"}));

    // Chat both ways: each message reaches both, its sender as the own occupant; the active
    // state it carries and a typing indication follow.
    ASSERT_TRUE(room->ops->SendMessage(room, &Str("hello bob")));
    ASSERT_TRUE(bob_->calls.WaitFor("typing: Alice 0")) << bob_->calls.Dump();
    ASSERT_TRUE(alice_->calls.WaitFor("typing: Alice* 0")) << alice_->calls.Dump();
    ASSERT_TRUE(bobRoom->ops->SendMessage(bobRoom, &Str("hi alice")));
    ASSERT_TRUE(bobRoom->ops->SendTypingIndication(bobRoom, 1));
    EXPECT_FALSE(bobRoom->ops->SendTypingIndication(bobRoom, 5));
    ASSERT_TRUE(alice_->calls.WaitFor("typing: Bob 1")) << alice_->calls.Dump();
    ASSERT_TRUE(bob_->calls.WaitFor("typing: Bob* 1")) << bob_->calls.Dump();
    EXPECT_EQ(alice_->calls.Take(), (std::vector<std::string>{"message: Alice* hello bob", "typing: Alice* 0", "message: Bob hi alice",
                                                              "typing: Bob 0", "typing: Bob 1"}));
    EXPECT_EQ(bob_->calls.Take(), (std::vector<std::string>{"message: Alice hello bob", "typing: Alice 0", "message: Bob* hi alice",
                                                            "typing: Bob* 0", "typing: Bob* 1"}));

    // A presence change of bob reaches alice with its state and status.
    ASSERT_TRUE(bobRoom->ops->SetPresence(bobRoom, ZEL_CONTACTPRESENCESTATE_Away, &Str("brb")));
    ASSERT_TRUE(alice_->calls.WaitFor("presence: Bob 3 brb")) << alice_->calls.Dump();
    EXPECT_EQ(alice_->calls.Take(), (std::vector<std::string>{"presence: Bob 3 brb"}));

    // Bob leaves: he sees himself gone and the leave done, alice sees him gone.
    ASSERT_TRUE(bobRoom->ops->Leave(bobRoom));
    EXPECT_FALSE(bobRoom->ops->Leave(bobRoom));
    ASSERT_TRUE(bob_->calls.WaitFor("left 1")) << bob_->calls.Dump();
    ASSERT_TRUE(alice_->calls.WaitFor("gone: Bob")) << alice_->calls.Dump();
    EXPECT_EQ(bob_->calls.Take(), (std::vector<std::string>{"gone: Bob*", "left 1"}));
    EXPECT_EQ(alice_->calls.Take(), (std::vector<std::string>{"gone: Bob"}));
    EXPECT_EQ(ZelXmppMembershipGetRoomState(bobRoom), ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT);
    EXPECT_FALSE(bobRoom->ops->SendMessage(bobRoom, &Str("after leaving")));
    {
        // No longer routed to: the service's map let go of it.
        ZelXmppMembership *known = ZelXmppServiceFindMembership(bob_->service(), &Str(roomJid.c_str()));
        EXPECT_EQ(known, nullptr);
        if (known != nullptr) known->ops->RemoveReference(known);
    }

    ASSERT_TRUE(room->ops->Leave(room));
    ASSERT_TRUE(alice_->calls.WaitFor("left 1")) << alice_->calls.Dump();
    EXPECT_EQ(alice_->calls.Take(), (std::vector<std::string>{"gone: Alice*", "left 1"}));
}

// A members-only room, configured through the owner's form with only the fields the room's form
// carried, refuses a stranger's entry with its condition; the stranger finds the room by its JID
// and reads its name from the room's discovery.
// Members whose connections queue at most 64 KiB past what the socket takes.
class XmppMembershipBurstProsody : public XmppMembershipProsody {
protected:
    ZelInt32 SendQueueLimit() const override { return 64 * 1024; }
};

// While the server reads nothing (stopped), alice's burst fills the socket's buffers and then her
// connection's send queue: a message with no room left is refused whole and reported as not sent.
// Once the server runs again, exactly the messages reported as sent reach bob, in order, and the
// room goes on.
TEST_F(XmppMembershipBurstProsody, AMessageTheFullSendQueueRefusesIsReportedNotSentAndTheOthersArrive)
{
    ZelSignalingService *a = alice_->iface();
    ZelRoomMembership *room = Hold(a->ops->CreateRoom(a, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(room, nullptr);
    EXPECT_TRUE(room->ops->SetDisplayName(room, &Str("Alice")));
    ASSERT_TRUE(room->ops->Create(room, alice_->calls.listener()));
    ASSERT_TRUE(room->ops->Enter(room, alice_->calls.listener()));
    ASSERT_TRUE(alice_->calls.WaitFor("joined: Alice*")) << alice_->calls.Dump() << server->log();
    ASSERT_TRUE(room->ops->Invite(room, &Str("bob@localhost"), &Str("burst")));
    ASSERT_TRUE(bob_->calls.WaitUntil([&] { return bob_->calls.invited != nullptr; })) << server->log();
    ZelRoomMembership *bobRoom = bob_->Invited();
    EXPECT_TRUE(bobRoom->ops->SetDisplayName(bobRoom, &Str("Bob")));
    ASSERT_TRUE(bobRoom->ops->Enter(bobRoom, bob_->calls.listener()));
    ASSERT_TRUE(bob_->calls.WaitFor("subject: ")) << bob_->calls.Dump();
    ASSERT_TRUE(alice_->calls.WaitFor("joined: Bob")) << alice_->calls.Dump();
    bob_->calls.Take();

    ZelLogCapture log;
    ASSERT_EQ(kill(server->pid(), SIGSTOP), 0);
    // Messages of 16 KiB, each with its number, until five are refused (bounded: the socket's
    // buffers and the queue hold far less than the bound). The kernel still moves bytes into the
    // stopped server's receive buffer meanwhile, so a refused message may be followed by one
    // that fits again.
    const std::string filler(16 * 1024, 'x');
    std::vector<int> accepted;
    int refused = 0;
    for (int n = 0; n < 4000 && refused < 5; ++n) {
        char head[16];
        std::snprintf(head, sizeof head, "burst %04d ", n);
        if (room->ops->SendMessage(room, &Str((head + filler).c_str()))) {
            accepted.push_back(n);
        } else {
            ++refused;
        }
    }
    ASSERT_EQ(kill(server->pid(), SIGCONT), 0);
    EXPECT_EQ(refused, 5);
    EXPECT_FALSE(accepted.empty());
    EXPECT_GE(log.Count("refused: the send queue is full"), 5u);
    EXPECT_GE(log.Count("not sent: the connection refused them"), 5u);

    // Then a message after the burst; bob gets exactly the accepted ones before it.
    ASSERT_TRUE(room->ops->SendMessage(room, &Str("after the burst")));
    ASSERT_TRUE(bob_->calls.WaitForWhileArriving("message: Alice after the burst")) << server->log();
    std::vector<int> arrived;
    for (const std::string &call : bob_->calls.Take()) {
        if (call.rfind("message: Alice burst ", 0) != 0) continue;
        arrived.push_back(std::stoi(call.substr(std::strlen("message: Alice burst "), 4)));
        EXPECT_EQ(call.size(), std::strlen("message: Alice burst 0000 ") + filler.size());
    }
    EXPECT_EQ(arrived, accepted);
}

TEST_F(XmppMembershipProsody, MembersOnlyRoomRefusesAStranger)
{
    ZelSignalingService *a = alice_->iface();
    ZelRoomProperties properties;
    ASSERT_NE(ZelRoomPropertiesConstruct(&properties, ZelAllocatorGetDefault()), nullptr);
    properties.membersOnly = true;
    ASSERT_TRUE(ZelBitSetSet(&properties.present, ZEL_ROOMPROPERTY_MembersOnly));
    ASSERT_NE(ZelStringAssignCStr(&properties.name, "Club"), nullptr);
    ASSERT_TRUE(ZelBitSetSet(&properties.present, ZEL_ROOMPROPERTY_Name));
    Str name("club");
    ZelRoomMembership *room = Hold(a->ops->CreateRoom(a, &name.s, &properties, nullptr, nullptr, nullptr));
    ZelRoomPropertiesDestruct(&properties);
    ASSERT_NE(room, nullptr);
    const std::string roomJid = std::string("club@") + zeltest::Prosody::kMuc;
    EXPECT_EQ(Text(room->ops->GetId(room)), roomJid);
    ASSERT_TRUE(room->ops->Create(room, alice_->calls.listener()));
    ASSERT_TRUE(room->ops->Enter(room, alice_->calls.listener()));
    ASSERT_TRUE(alice_->calls.WaitFor("joined: ?" + [&] {
        Str nick("");
        EXPECT_TRUE(ZelXmppMembershipCopyNickname(room, &nick.s));
        return Text(&nick.s) + "*";
    }())) << alice_->calls.Dump()
          << server->log();
    EXPECT_EQ(alice_->calls.Take().front(), "created 0");

    ZelSignalingService *b = bob_->iface();
    ZelRoomMembership *bobRoom = Hold(b->ops->GetRoom(b, &Str("Club@Conference.Localhost"), nullptr, nullptr));
    ASSERT_NE(bobRoom, nullptr);
    EXPECT_EQ(Text(bobRoom->ops->GetId(bobRoom)), roomJid);
    ASSERT_TRUE(zeltest::WaitUntil([&] { return ZelXmppMembershipGetRoomState(bobRoom) == ZEL_XMPPMEMBERSHIPROOMSTATE_DISCOVERED; }));
    EXPECT_EQ(Text(bobRoom->ops->GetName(bobRoom)), "Club");
    EXPECT_EQ(b->ops->GetRoom(b, &Str(roomJid.c_str()), nullptr, nullptr), bobRoom); // the one the service keeps
    ZelRoomMembershipRelease(bobRoom);
    ASSERT_TRUE(bobRoom->ops->Enter(bobRoom, bob_->calls.listener()));
    ASSERT_TRUE(bob_->calls.WaitFor("enter 7")) << bob_->calls.Dump() << server->log();
    EXPECT_EQ(bob_->calls.Take(), (std::vector<std::string>{"enter 7"}));
    EXPECT_EQ(ZelXmppMembershipGetRoomState(bobRoom), ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT);
    EXPECT_FALSE(bobRoom->ops->Leave(bobRoom));

    // Invited into the members-only room, which makes him a member, bob declines through the
    // room: alice's membership hears the decline.
    ZelLogCapture log("all");
    ASSERT_TRUE(room->ops->Invite(room, &Str("bob@localhost"), &Str("join us")));
    ASSERT_TRUE(bob_->calls.WaitUntil([&] { return bob_->calls.invited != nullptr; })) << server->log();
    // Relayed by the room, the invitation names alice by her occupant JID.
    Str aliceOccupant("");
    ASSERT_TRUE(ZelXmppMembershipCopyOccupantJid(room, &aliceOccupant.s));
    EXPECT_EQ(bob_->calls.Take(), (std::vector<std::string>{"invited: " + roomJid + " by " + Text(&aliceOccupant.s) + " join us"}));
    ZelRoomMembership *invited = bob_->Invited();
    EXPECT_NE(invited, bobRoom); // the refused one is no longer the service's
    EXPECT_EQ(ZelXmppMembershipGetRoomState(invited), ZEL_XMPPMEMBERSHIPROOMSTATE_READY);
    ASSERT_TRUE(invited->ops->RejectIncoming(invited));
    ASSERT_TRUE(zeltest::WaitUntil([&] { return log.Count("The invitation to bob@localhost") != 0; })) << server->log();
    EXPECT_EQ(log.Count("was declined."), 1u);
    // A member now, he may enter all the same.
    ASSERT_TRUE(invited->ops->Enter(invited, bob_->calls.listener()));
    ASSERT_TRUE(bob_->calls.WaitFor("enter 0")) << bob_->calls.Dump() << server->log();
    EXPECT_EQ(bob_->calls.Take().front(), "enter 0");
}

// A created room nobody asked to enter is configured, reported, and left again; a later Enter
// joins it from READY. A Leave while a room is still being created cancels the entry at once
// and lets the creation finish, after which the room is left again.
TEST_F(XmppMembershipProsody, CreatedRoomsNobodyEntersAreLeftAgain)
{
    EngineGate gate; // taken up by the engines with the first room's traffic
    ZelSignalingService *a = alice_->iface();
    ZelRoomMembership *attic = Hold(a->ops->CreateRoom(a, &Str("attic"), nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(attic, nullptr);
    EXPECT_TRUE(attic->ops->SetDisplayName(attic, &Str("Alice")));
    ASSERT_TRUE(attic->ops->Create(attic, alice_->calls.listener()));
    ASSERT_TRUE(alice_->calls.WaitFor("created 0")) << alice_->calls.Dump() << server->log();
    ASSERT_TRUE(zeltest::WaitUntil([&] { return ZelXmppMembershipGetRoomState(attic) == ZEL_XMPPMEMBERSHIPROOMSTATE_READY; }));
    EXPECT_EQ(alice_->calls.Take(), (std::vector<std::string>{"created 0"}));
    ASSERT_TRUE(attic->ops->Enter(attic, alice_->calls.listener()));
    ASSERT_TRUE(alice_->calls.WaitFor("joined: Alice*")) << alice_->calls.Dump();
    ASSERT_TRUE(alice_->calls.WaitFor("subject: ")) << alice_->calls.Dump();
    EXPECT_EQ(alice_->calls.Take(), (std::vector<std::string>{"enter 0", "joined: Alice*", "subject: "}));

    // Entering asked for, then taken back before the room service has even named the room: the
    // service's answers are held back until then.
    Calls later;
    ZelRoomMembership *den = Hold(a->ops->CreateRoom(a, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(den, nullptr);
    gate.Close();
    ASSERT_TRUE(den->ops->Create(den, later.listener()));
    ASSERT_TRUE(den->ops->Enter(den, later.listener()));
    ASSERT_TRUE(den->ops->Leave(den));
    EXPECT_EQ(later.Take(), (std::vector<std::string>{"enter 1"}));
    EXPECT_EQ(ZelXmppMembershipGetEnterRequest(den), ZEL_XMPPMEMBERSHIPENTERREQUEST_NONE);
    gate.Open();
    ASSERT_TRUE(later.WaitFor("created 0")) << later.Dump();
    ASSERT_TRUE(zeltest::WaitUntil([&] { return ZelXmppMembershipGetRoomState(den) == ZEL_XMPPMEMBERSHIPROOMSTATE_READY; }));
    EXPECT_EQ(later.Take(), (std::vector<std::string>{"created 0"}));
    den->ops->Shutdown(den); // nothing reaches `later` after its scope
}

// The media route of a room whose service is the system's own room component: asked for before
// entering, the start request goes to the own occupant JID once the room is joined, and the
// component's conference reports the router, the conference id and its typed properties;
// disabling media before it starts reports it and returns to idle; asked again while joined, it
// goes out at once. A room service that does not serve media refuses the start: enable failed
// with 1, idle again.
TEST_F(XmppMembershipProsody, MediaRouteFromTheRoomComponent)
{
    zeltest::RoomServicePeer component(*server, "http://tesmo.invalid");
    ASSERT_TRUE(component.ready()) << component.failure() << server->log();
    ZelSignalingService *a = alice_->iface();
    const std::string lobby = std::string("lobby@") + zeltest::Prosody::kComponent;
    ZelRoomMembership *room = Hold(a->ops->GetRoom(a, &Str(lobby.c_str()), nullptr, nullptr));
    ASSERT_NE(room, nullptr);
    // The component answers the room's disco#info with an error: an empty room, known all the same.
    ASSERT_TRUE(zeltest::WaitUntil([&] { return ZelXmppMembershipGetRoomState(room) == ZEL_XMPPMEMBERSHIPROOMSTATE_DISCOVERED; }));

    ZelVector_ZelNetworkInterface interfaces;
    ZelVector_ZelNetworkInterfaceConstruct(&interfaces, ZelAllocatorGetDefault());
    for (const char *address : {"192.0.2.10:0", "0.0.0.0:0"}) {
        ZelSocketAddress sa;
        ASSERT_NE(ZelSocketAddressConstructFromString(&sa, address), nullptr);
        ZelNetworkInterface nic;
        ASSERT_NE(ZelNetworkInterfaceConstruct(&nic, &Str("eth0"), address[0] != '0', ZEL_NETWORKINTERFACETYPE_WiredEthernet, &sa, nullptr, 0),
                  nullptr);
        ASSERT_TRUE(ZelVector_ZelNetworkInterfacePushBack(&interfaces, &nic));
        ZelNetworkInterfaceDestruct(&nic);
    }
    const ZelLocation location = {59.5, -10.25, 0};
    ASSERT_TRUE(room->ops->AcquireMediaRoute(room, &interfaces, &location));
    EXPECT_EQ(ZelXmppMembershipGetSessionState(room), ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITCONNECTED);
    EXPECT_TRUE(room->ops->AcquireMediaRoute(room, &interfaces, &location)); // already under way: nothing more
    ASSERT_TRUE(room->ops->Enter(room, alice_->calls.listener()));
    const auto started = component.ReadUntil("HANDLED start ");
    ASSERT_TRUE(started.has_value()) << component.failure() << alice_->calls.Dump();
    // From alice (to her occupant JID): the enabled interface's address and the location.
    EXPECT_EQ(*started, "HANDLED start alice@localhost/desk [\"192.0.2.10\"] [\"59.500000\", \"-10.250000\"]");
    const std::string route = "route: 10.0.0.7:5004 conf <1> & \"2\" Stand-up & <retro> -12 4294967295";
    ASSERT_TRUE(alice_->calls.WaitFor(route)) << alice_->calls.Dump();
    Str nick("");
    ASSERT_TRUE(ZelXmppMembershipCopyNickname(room, &nick.s));
    EXPECT_EQ(alice_->calls.Take(), (std::vector<std::string>{"enter 0", "joined: ?" + Text(&nick.s) + "*", route}));
    EXPECT_EQ(ZelXmppMembershipGetSessionState(room), ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITSTART);

    // Disabled before it started: reported, idle, the component told.
    ASSERT_TRUE(room->ops->DisableMedia(room));
    EXPECT_EQ(alice_->calls.Take(), (std::vector<std::string>{"media failed 0"}));
    EXPECT_EQ(ZelXmppMembershipGetSessionState(room), ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE);
    // Asked for again while joined: at once.
    ASSERT_TRUE(room->ops->AcquireMediaRoute(room, nullptr, nullptr));
    EXPECT_TRUE(component.ReadUntil("HANDLED start alice@localhost/desk [] null").has_value()) << component.failure();
    ASSERT_TRUE(alice_->calls.WaitFor(route)) << alice_->calls.Dump();
    EXPECT_EQ(alice_->calls.Take(), (std::vector<std::string>{route}));
    // Leaving takes the route along.
    ASSERT_TRUE(room->ops->Leave(room));
    EXPECT_EQ(ZelXmppMembershipGetSessionState(room), ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE);
    ASSERT_TRUE(alice_->calls.WaitFor("left 1")) << alice_->calls.Dump();
    EXPECT_EQ(alice_->calls.Take(), (std::vector<std::string>{"gone: ?" + Text(&nick.s) + "*", "left 1"}));
    ZelVector_ZelNetworkInterfaceDestruct(&interfaces);

    // Prosody's own room service relays the start to the occupant itself, which does not serve it.
    ZelRoomMembership *plain = Hold(a->ops->CreateRoom(a, &Str("plain"), nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(plain, nullptr);
    Calls calls;
    ASSERT_TRUE(plain->ops->Create(plain, calls.listener()));
    ASSERT_TRUE(plain->ops->Enter(plain, calls.listener()));
    ASSERT_TRUE(calls.WaitFor("subject: ")) << calls.Dump(); // the subject follows the entry's report
    calls.Take();
    ASSERT_TRUE(plain->ops->AcquireMediaRoute(plain, nullptr, nullptr));
    ASSERT_TRUE(calls.WaitFor("media failed 1")) << calls.Dump();
    EXPECT_EQ(calls.Take(), (std::vector<std::string>{"media failed 1"}));
    EXPECT_EQ(ZelXmppMembershipGetSessionState(plain), ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE);
    plain->ops->Shutdown(plain);
}


// What the room-feature requests answer, one line per callback, in order.
struct Answers {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> lines;

    void Add(std::string text)
    {
        std::lock_guard<std::mutex> lock(m);
        lines.push_back(std::move(text));
        cv.notify_all();
    }
    // The next line, waited for (empty when none came).
    std::string Next()
    {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, kPatience, [&] { return !lines.empty(); })) return {};
        std::string first = lines.front();
        lines.erase(lines.begin());
        return first;
    }
    std::size_t Pending()
    {
        std::lock_guard<std::mutex> lock(m);
        return lines.size();
    }

    static void Result(ZelInt result, void *data) { static_cast<Answers *>(data)->Add("result " + std::to_string(result)); }
    static void Properties(const ZelRoomProperties *p, ZelInt result, void *data)
    {
        const bool named = p != nullptr && ZelBitSetTest(&p->present, ZEL_ROOMPROPERTY_Name);
        const bool described = p != nullptr && ZelBitSetTest(&p->present, ZEL_ROOMPROPERTY_Description);
        static_cast<Answers *>(data)->Add("properties " + std::to_string(result) + " " + (named ? Text(&p->name) : "-") + " " +
                                          (described ? Text(&p->description) : "-"));
    }
    static void Users(ZelUint32 clearance, const ZelVector_ZelString *jids, ZelInt result, void *data)
    {
        // In JID order: the room lists them in an order of its own.
        std::vector<std::string> sorted;
        for (ZelSizeT n = 0; jids != nullptr && n < ZelVector_ZelStringSize(jids); ++n) sorted.push_back(Text(ZelVector_ZelStringAt(jids, n)));
        std::sort(sorted.begin(), sorted.end());
        std::string text = "users " + std::to_string(clearance) + " " + std::to_string(result) + ":";
        for (const std::string &jid : sorted) text += " " + jid;
        static_cast<Answers *>(data)->Add(text);
    }
    // "history <result> <count>: <id> <type> <sender kind> <participant>|<user> <body>; ...".
    static void History(const ZelVector_ZelChatMessage *v, ZelInt64 count, ZelInt result, void *data)
    {
        std::string text = "history " + std::to_string(result) + " " + std::to_string(count) + ":";
        for (ZelSizeT n = 0; v != nullptr && n < ZelVector_ZelChatMessageSize(v); ++n) {
            const ZelChatMessage *c = ZelVector_ZelChatMessageAt(v, n);
            const ZelString *who = ZelChatMessageGetParticipantId(c);
            const ZelString *user = ZelChatMessageGetUserId(c);
            text += " " + std::to_string(ZelChatMessageGetId(c)) + " " + std::to_string(ZelChatMessageGetType(c)) + " " +
                    std::to_string(ZelChatMessageGetSenderType(c)) + " " + (who != nullptr ? Text(who) : "-") + "|" +
                    (user != nullptr ? Text(user) : "-") + " " + std::to_string(*ZelChatMessageGetTime(c) / 1000000000) + " " +
                    Text(ZelChatMessageGetBody(c)) + ";";
        }
        static_cast<Answers *>(data)->Add(text);
    }
    static void Cursors(const ZelXmppMembershipCursor *cursors, ZelSizeT count, ZelInt result, void *data)
    {
        std::string text = "cursors " + std::to_string(result) + ":";
        for (ZelSizeT n = 0; n < count; ++n) text += " " + Text(cursors[n].participant) + "=" + std::to_string(cursors[n].position);
        static_cast<Answers *>(data)->Add(text);
    }
};

// Camera commands as a member's service hears them: "<source>: <kind> <axis> <value>; ...".
struct CameraCalls {
    const ZelSignalingFeccListenerOps *table = &kOps;
    Answers heard;
    ZelSignalingFeccListener *listener() { return &table; }
    static void Command(ZelSignalingFeccListener *l, const void *command)
    {
        const auto *message = static_cast<const ZelFeccMessage *>(command);
        const ZelVector_ZelFeccCommand *commands = ZelFeccMessageGetCommands(message);
        std::string text = Text(ZelFeccMessageGetTarget(message)) + ":";
        for (ZelSizeT n = 0; n < ZelVector_ZelFeccCommandSize(commands); ++n) {
            const ZelFeccCommand *c = ZelVector_ZelFeccCommandAt(commands, n);
            text += " " + std::to_string(c->type) + " " + Text(&c->axis) + " " +
                    (c->type == ZEL_FECCCOMMANDTYPE_Nudge ? std::to_string(c->u.nudges) : std::to_string(c->u.velocity)) + ";";
        }
        reinterpret_cast<CameraCalls *>(l)->heard.Add(text);
    }
    static constexpr ZelSignalingFeccListenerOps kOps = {Command};
};

// The room features of an owner against Prosody's rooms: the configuration written and read
// back, a member's clearance granted and listed, an occupant's camera steered through its real
// JID, the occupant removed by nick; a participant who is no owner is refused with the reasons
// the room gives, and requests the room cannot take are refused before anything is sent.
TEST_F(XmppMembershipProsody, RoomPropertiesClearancesCameraAndKick)
{
    ZelSignalingService *a = alice_->iface();
    ZelRoomMembership *room = Hold(a->ops->CreateRoom(a, &Str("workshop"), nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(room, nullptr);
    ASSERT_TRUE(room->ops->SetDisplayName(room, &Str("Alice")));
    ASSERT_TRUE(room->ops->Create(room, alice_->calls.listener()));
    ASSERT_TRUE(room->ops->Enter(room, alice_->calls.listener()));
    ASSERT_TRUE(alice_->calls.WaitFor("joined: Alice*")) << alice_->calls.Dump() << server->log();
    alice_->calls.Take();
    const std::string roomJid = Text(room->ops->GetId(room));
    Answers answers;

    // Refused before anything is sent: no callback follows.
    ZelVector_ZelPair_ZelString__ZelRoomClearance clearances;
    ZelVector_ZelPair_ZelString__ZelRoomClearanceConstruct(&clearances, ZelAllocatorGetDefault());
    EXPECT_FALSE(room->ops->SetClearances(room, nullptr, Answers::Result, &answers));
    EXPECT_FALSE(room->ops->SetClearances(room, &clearances, Answers::Result, &answers));
    for (ZelUint32 clearance : {0u, 1u, 6u})
        EXPECT_FALSE(room->ops->GetUsersByClearance(room, clearance, reinterpret_cast<void *>(Answers::Users), &answers)) << clearance;
    const ZelRoomHistoryQuery range = {0, 10, 2, 0};
    EXPECT_FALSE(room->ops->SupportsHistory(room));
    EXPECT_FALSE(room->ops->GetHistory(room, &range, Answers::History, &answers)); // the room service keeps no history
    EXPECT_FALSE(room->ops->GetMessageCursor(room, reinterpret_cast<void *>(Answers::Cursors), &answers));

    // The configuration written, then read back.
    ZelRoomProperties properties;
    ASSERT_NE(ZelRoomPropertiesConstruct(&properties, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelStringAssignCStr(&properties.name, "Workshop & <Co>"), nullptr);
    ASSERT_TRUE(ZelBitSetSet(&properties.present, ZEL_ROOMPROPERTY_Name));
    ASSERT_NE(ZelStringAssignCStr(&properties.description, "Fixing things"), nullptr);
    ASSERT_TRUE(ZelBitSetSet(&properties.present, ZEL_ROOMPROPERTY_Description));
    ASSERT_TRUE(room->ops->SetProperties(room, &properties, Answers::Result, &answers));
    EXPECT_EQ(answers.Next(), "result 0") << server->log();
    ASSERT_TRUE(room->ops->GetProperties(room, Answers::Properties, &answers));
    EXPECT_EQ(answers.Next(), "properties 0 Workshop & <Co> Fixing things");

    // Bob made a member, then listed with the owner.
    ZelPair_ZelString__ZelRoomClearance bobMember;
    ZelStringConstructCStr(&bobMember.first, "bob@localhost", ZelAllocatorGetDefault());
    bobMember.second = ZEL_ROOMCLEARANCE_MEMBER;
    ASSERT_TRUE(ZelVector_ZelPair_ZelString__ZelRoomClearancePushBack(&clearances, &bobMember));
    ZelStringDestruct(&bobMember.first);
    ASSERT_TRUE(room->ops->SetClearances(room, &clearances, Answers::Result, &answers));
    EXPECT_EQ(answers.Next(), "result 0");
    ASSERT_TRUE(room->ops->GetUsersByClearance(room, ZEL_ROOMCLEARANCE_MEMBER, reinterpret_cast<void *>(Answers::Users), &answers));
    EXPECT_EQ(answers.Next(), "users 2 0: bob@localhost");
    ASSERT_TRUE(room->ops->GetUsersByClearance(room, ZEL_ROOMCLEARANCE_OWNER, reinterpret_cast<void *>(Answers::Users), &answers));
    EXPECT_EQ(answers.Next(), "users 5 0: alice@localhost");

    // Bob enters; as a participant he may not change or read the configuration.
    ZelSignalingService *b = bob_->iface();
    CameraCalls camera;
    b->ops->SetFeccListener(b, camera.listener());
    ZelRoomMembership *bobRoom = Hold(b->ops->GetRoom(b, &Str(roomJid.c_str()), nullptr, nullptr));
    ASSERT_NE(bobRoom, nullptr);
    ASSERT_TRUE(bobRoom->ops->SetDisplayName(bobRoom, &Str("Bob")));
    ASSERT_TRUE(bobRoom->ops->Enter(bobRoom, bob_->calls.listener()));
    ASSERT_TRUE(bob_->calls.WaitFor("enter 0")) << bob_->calls.Dump();
    ASSERT_TRUE(alice_->calls.WaitFor("joined: Bob")) << alice_->calls.Dump();
    {
        ZelLogCapture log("all");
        ASSERT_TRUE(bobRoom->ops->SetProperties(bobRoom, &properties, Answers::Result, &answers));
        EXPECT_EQ(answers.Next(), "result 3");
        EXPECT_EQ(log.Count("Set properties failed for room: " + roomJid + ", reason: Unauthorized"), 1u);
        ASSERT_TRUE(bobRoom->ops->GetProperties(bobRoom, Answers::Properties, &answers));
        EXPECT_EQ(answers.Next(), "properties 2 - -");
        // The room answers an affiliation change by a participant with not-allowed.
        ASSERT_TRUE(bobRoom->ops->SetClearances(bobRoom, &clearances, Answers::Result, &answers));
        EXPECT_EQ(answers.Next(), "result 5");
        EXPECT_EQ(log.Count("Set clearances failed for room: " + roomJid + ", reason: Not Allowed"), 1u);
    }
    ZelRoomPropertiesDestruct(&properties);
    // A role goes by the occupant's nick: bob, present, made moderator, then listed with alice.
    ZelVector_ZelPair_ZelString__ZelRoomClearanceAt(&clearances, 0)->second = ZEL_ROOMCLEARANCE_MODERATOR;
    ASSERT_TRUE(room->ops->SetClearances(room, &clearances, Answers::Result, &answers));
    EXPECT_EQ(answers.Next(), "result 0");
    ASSERT_TRUE(room->ops->GetUsersByClearance(room, ZEL_ROOMCLEARANCE_MODERATOR, reinterpret_cast<void *>(Answers::Users), &answers));
    EXPECT_EQ(answers.Next(), "users 3 0: alice@localhost/desk bob@localhost/phone");
    ZelVector_ZelPair_ZelString__ZelRoomClearanceDestruct(&clearances);

    // Alice steers bob's camera: the room shows her his real JID. Bob sees alice anonymously.
    Str bobNick(""), aliceNick("");
    ASSERT_TRUE(ZelXmppMembershipCopyNickname(bobRoom, &bobNick.s));
    ASSERT_TRUE(ZelXmppMembershipCopyNickname(room, &aliceNick.s));
    ZelVector_ZelFeccCommand commands;
    ZelVector_ZelFeccCommandConstruct(&commands, ZelAllocatorGetDefault());
    ZelFeccGo go;
    ZelFeccNudge nudge;
    ZelFeccCommand command;
    ASSERT_NE(ZelFeccGoConstruct(&go, "pan", 0.5, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelFeccCommandConstructGo(&command, &go), nullptr);
    ASSERT_TRUE(ZelVector_ZelFeccCommandPushBack(&commands, &command));
    ZelFeccCommandDestruct(&command);
    ZelFeccGoDestruct(&go);
    ASSERT_NE(ZelFeccNudgeConstruct(&nudge, "tilt", -3, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelFeccCommandConstructNudge(&command, &nudge), nullptr);
    ASSERT_TRUE(ZelVector_ZelFeccCommandPushBack(&commands, &command));
    ZelFeccCommandDestruct(&command);
    ZelFeccNudgeDestruct(&nudge);
    ASSERT_TRUE(room->ops->ControlCamera(room, &bobNick.s, &Str("cam-1"), &commands));
    EXPECT_EQ(camera.heard.Next(), "cam-1: 0 pan 0.500000; 2 tilt -3;");
    {
        ZelLogCapture log("all");
        EXPECT_FALSE(room->ops->ControlCamera(room, &Str("nobody"), &Str("cam-1"), &commands));
        EXPECT_FALSE(bobRoom->ops->ControlCamera(bobRoom, &aliceNick.s, &Str("cam-1"), &commands));
        EXPECT_EQ(log.Count("ControlCamera failed. Could not find participant nobody."), 1u);
        EXPECT_EQ(log.Count("ControlCamera failed. Could not find participant " + Text(&aliceNick.s) + "."), 1u);
    }
    ZelVector_ZelFeccCommandDestruct(&commands);
    b->ops->SetFeccListener(b, nullptr);

    // Removed by his nick: bob is thrown out, alice sees him go.
    bob_->calls.Take();
    alice_->calls.Take();
    EXPECT_FALSE(bobRoom->ops->KickParticipant(bobRoom, &Str(""), nullptr));
    ASSERT_TRUE(room->ops->KickParticipant(room, &bobNick.s, &Str("enough")));
    ASSERT_TRUE(bob_->calls.WaitFor("thrown 2")) << bob_->calls.Dump() << server->log();
    ASSERT_TRUE(alice_->calls.WaitFor("gone: Bob")) << alice_->calls.Dump();
    EXPECT_FALSE(bobRoom->ops->KickParticipant(bobRoom, &aliceNick.s, nullptr)); // no longer joined
    EXPECT_EQ(answers.Pending(), 0u);
}

// History and message cursors from a room service that keeps them (family_peer.py's, filed as a
// discovered service with both features): messages in order with their ids, kinds, times and
// senders (an occupant made of the real JID the item names, or an unknown sender), the
// cursors' extreme positions; a room service without the features refuses them.
TEST_F(XmppMembershipProsody, HistoryAndCursorsOfTheRoomService)
{
    zeltest::RoomServicePeer component(*server, "http://tesmo.invalid");
    ASSERT_TRUE(component.ready()) << component.failure() << server->log();
    ZelXmppService *s = alice_->service();
    ZelServiceInfo info;
    ASSERT_NE(ZelServiceInfoConstruct(&info, zeltest::Prosody::kComponent, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelBitSetSet(&info.features, ZEL_XMPPSERVICE_FEATURE_History));
    ASSERT_TRUE(ZelBitSetSet(&info.features, ZEL_XMPPSERVICE_FEATURE_Cursors));
    ASSERT_TRUE(ZelXmppServiceAddService(s, &info));
    ZelServiceInfoDestruct(&info);

    ZelSignalingService *a = alice_->iface();
    const std::string lobby = std::string("lobby@") + zeltest::Prosody::kComponent;
    ZelRoomMembership *room = Hold(a->ops->GetRoom(a, &Str(lobby.c_str()), nullptr, nullptr));
    ASSERT_NE(room, nullptr);
    ASSERT_TRUE(zeltest::WaitUntil([&] { return ZelXmppMembershipGetRoomState(room) == ZEL_XMPPMEMBERSHIPROOMSTATE_DISCOVERED; }));
    EXPECT_TRUE(room->ops->SupportsHistory(room));
    EXPECT_TRUE(room->ops->SupportsMessageCursor(room));
    EXPECT_FALSE(room->ops->SupportsMessageReceipts(room));
    Answers answers;

    // Three before message 50: 47 from user0 (real JID named), 48 of an unknown nick, 49 again
    // with a real JID; the first item carries no type (a chat), then media start and stop.
    const ZelRoomHistoryQuery neither = {2, 50, 3, 0};
    EXPECT_FALSE(room->ops->GetHistory(room, &neither, Answers::History, &answers)); // an apex of no known kind
    const ZelRoomHistoryQuery byId = {0, 50, 3, 0};
    ASSERT_TRUE(room->ops->GetHistory(room, &byId, Answers::History, &answers));
    EXPECT_EQ(component.ReadUntil("HANDLED history ").value_or("-"), "HANDLED history alice@localhost/desk");
    const std::string body0 = "line 0 <&> \"q\"";
    EXPECT_EQ(answers.Next(), "history 0 3: 47 0 0 nick0|user0@localhost 1700000000 " + body0 + "; 48 1 2 -|- 1700000001 line 1 <&> \"q\"; " +
                                  "49 2 0 nick2|user2@localhost 1700000002 line 2 <&> \"q\";");
    // By time, after the apex: the time stamp goes out in the XMPP form.
    const ZelRoomHistoryQuery byTime = {1, 1700000000LL * 1000000000LL, 0, 1};
    ASSERT_TRUE(room->ops->GetHistory(room, &byTime, Answers::History, &answers));
    EXPECT_EQ(answers.Next(), "history 0 1: 1000 0 0 nick0|user0@localhost 1700000000 " + body0 + ";");

    ASSERT_TRUE(room->ops->GetMessageCursor(room, reinterpret_cast<void *>(Answers::Cursors), &answers));
    EXPECT_EQ(answers.Next(), "cursors 0: first=9223372036854775807 second=-9223372036854775808");

    // The room service's refusal of what it does not serve: a remote error, logged.
    {
        ZelLogCapture log("all");
        ASSERT_TRUE(room->ops->GetProperties(room, Answers::Properties, &answers));
        EXPECT_EQ(answers.Next(), "properties 4 - -");
        ASSERT_TRUE(room->ops->GetUsersByClearance(room, ZEL_ROOMCLEARANCE_ADMIN, reinterpret_cast<void *>(Answers::Users), &answers));
        EXPECT_EQ(answers.Next(), "users 4 4:");
        EXPECT_EQ(log.Count("Get users by clearance failed for room: " + lobby + ", reason: Miscellaneous Remote Error"), 1u);
    }
    // Refused, nothing sent, on a membership shut down: no callback runs after it.
    room->ops->Shutdown(room);
    EXPECT_EQ(answers.Pending(), 0u);
}


// In the room service's room (filed with receipts): an acknowledgement goes to the room once
// entered. Delayed messages of the room (its history on entering) that name their author's real
// JID stand for that author, whether or not the author is in the room, the own ones included;
// without the real JID, a delayed message of someone not present is dropped, and so is a live
// message of someone not present even when it names one.
TEST_F(XmppMembershipProsody, ReceiptsAndDelayedMessagesOfTheRoomService)
{
    zeltest::RoomServicePeer component(*server, "http://tesmo.invalid");
    ASSERT_TRUE(component.ready()) << component.failure() << server->log();
    // Filed as a room service with receipts.
    ZelServiceInfo info;
    ASSERT_NE(ZelServiceInfoConstruct(&info, zeltest::Prosody::kComponent, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelBitSetSet(&info.features, ZEL_XMPPSERVICE_FEATURE_Receipts));
    ASSERT_TRUE(ZelXmppServiceAddService(alice_->service(), &info));
    ZelServiceInfoDestruct(&info);
    ZelSignalingService *a = alice_->iface();
    const std::string lobby = std::string("lobby@") + zeltest::Prosody::kComponent;
    ZelRoomMembership *room = Hold(a->ops->GetRoom(a, &Str(lobby.c_str()), nullptr, nullptr));
    ASSERT_NE(room, nullptr);
    ASSERT_TRUE(zeltest::WaitUntil([&] { return ZelXmppMembershipGetRoomState(room) == ZEL_XMPPMEMBERSHIPROOMSTATE_DISCOVERED; }));
    EXPECT_FALSE(room->ops->SendMessageAcknowledged(room, 77)); // not in the room yet
    ASSERT_TRUE(room->ops->Enter(room, alice_->calls.listener()));
    ASSERT_TRUE(alice_->calls.WaitFor("enter 0")) << alice_->calls.Dump();
    // The room service takes receipts: one goes to the room, typeless, with the id in decimal.
    EXPECT_TRUE(room->ops->SupportsMessageReceipts(room));
    ASSERT_TRUE(room->ops->SendMessageAcknowledged(room, 77));
    EXPECT_EQ(component.ReadUntil("HANDLED message ").value_or("-"), "HANDLED message alice@localhost/desk - 77");
    ZelString self;
    ZelStringConstructDefault(&self, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelXmppMembershipCopyOccupantJid(room, &self));
    const std::string me = ZelStringCStr(&self);
    ZelStringDestruct(&self);
    const std::string to = "alice@localhost/desk", carol = lobby + "/Carol", stamp = "2026-12-01T10:00:00Z";
    ASSERT_TRUE(component.Say(carol, to, "Carol@Localhost/home", stamp, "earlier"));
    ASSERT_TRUE(component.Say(lobby + "/Dave", to, "", stamp, "unnamed"));
    ASSERT_TRUE(component.Say(me, to, "alice@localhost/desk", stamp, "mine"));
    ASSERT_TRUE(component.Say(carol, to, "carol@localhost", "", "live"));
    ASSERT_TRUE(component.Say(lobby, to, "", "", "end"));
    ASSERT_TRUE(alice_->calls.WaitFor("message: room end")) << alice_->calls.Dump();
    std::vector<std::string> messages;
    for (const std::string &line : alice_->calls.Take())
        if (line.rfind("message: ", 0) == 0) messages.push_back(line);
    // The own one is shown by the contact the real JID is (alice's own), not as the own occupant.
    EXPECT_EQ(messages, (std::vector<std::string>{"message: Carol earlier (past of carol@localhost)",
                                                  "message: alice@localhost mine (past of alice@localhost)", "message: room end"}));
}

// Alice and bob with a third occupant that is slixmpp (carol).
class XmppMembershipThreeProsody : public XmppMembershipProsody {
protected:
    XmppMembershipThreeProsody() { moreUsers = {{"carol", "cookies"}}; }
};

// slixmpp reads what alice's membership sends the room: the subject, a message with its active
// state, a typing indication; its own message reaches alice; made moderator by alice (by its
// nick), it removes bob, whom it then invites back through the room; bob declines.
TEST_F(XmppMembershipThreeProsody, ThirdOccupantReadsKicksAndInvites)
{
    ZelSignalingService *a = alice_->iface();
    ZelRoomMembership *room = Hold(a->ops->CreateRoom(a, &Str("plans"), nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(room, nullptr);
    ASSERT_TRUE(room->ops->SetDisplayName(room, &Str("Alice")));
    ASSERT_TRUE(room->ops->Create(room, alice_->calls.listener()));
    ASSERT_TRUE(room->ops->Enter(room, alice_->calls.listener()));
    ASSERT_TRUE(alice_->calls.WaitFor("joined: Alice*")) << alice_->calls.Dump() << server->log();
    alice_->calls.Take();
    const std::string roomJid = Text(room->ops->GetId(room));
    Str aliceNick("");
    ASSERT_TRUE(ZelXmppMembershipCopyNickname(room, &aliceNick.s));
    const std::string alice = "\"" + Text(&aliceNick.s) + "\"";

    zeltest::SlixmppOccupant carol(*server, "carol@localhost", "cookies", roomJid, "carol");
    ASSERT_TRUE(carol.ready()) << carol.failure() << server->log();
    ASSERT_TRUE(carol.Joined()) << server->log();
    ASSERT_TRUE(alice_->calls.WaitFor("joined: ?carol")) << alice_->calls.Dump();

    // The room's empty subject came with the entry.
    EXPECT_EQ(carol.ReadUntil("SUBJECT ").value_or("-"), "SUBJECT \"\"");
    ASSERT_TRUE(room->ops->SetSubject(room, &Str("Plans & <dates>")));
    EXPECT_EQ(carol.ReadUntil("SUBJECT ").value_or("-"), "SUBJECT \"Plans & <dates>\"");
    ASSERT_TRUE(room->ops->SendMessage(room, &Str("hello carol")));
    EXPECT_EQ(carol.ReadUntil("MESSAGE ").value_or("-"), "MESSAGE " + alice + " \"hello carol\" \"active\"");
    ASSERT_TRUE(room->ops->SendTypingIndication(room, 1));
    EXPECT_EQ(carol.ReadUntil("STATE ").value_or("-"), "STATE " + alice + " \"composing\"");
    // carol's message asks for a receipt and reaches alice. Alice's receipt goes to the room
    // without a type, as the system's room service takes it; Prosody's room does not relay it
    // (slixmpp itself neither asks for nor sends receipts in rooms). What alice says next
    // arrives without a receipt before it. Prosody's rooms announce no receipts: the
    // application cannot acknowledge a message itself.
    ASSERT_TRUE(carol.Do("say 101 hi alice"));
    ASSERT_TRUE(alice_->calls.WaitFor("message: carol hi alice")) << alice_->calls.Dump();
    EXPECT_FALSE(room->ops->SupportsMessageReceipts(room));
    EXPECT_FALSE(room->ops->SendMessageAcknowledged(room, 101));
    ASSERT_TRUE(room->ops->SendMessage(room, &Str("got it")));
    std::vector<std::string> skipped;
    EXPECT_EQ(carol.ReadUntil("MESSAGE " + alice, std::chrono::seconds(10), &skipped).value_or("-"), "MESSAGE " + alice + " \"got it\" \"active\"");
    for (const std::string &line : skipped) EXPECT_NE(line.rfind("RECEIPT", 0), 0u) << line;

    // carol made moderator by her nick, then bob enters and is removed by carol.
    Answers answers;
    ZelVector_ZelPair_ZelString__ZelRoomClearance clearances;
    ZelVector_ZelPair_ZelString__ZelRoomClearanceConstruct(&clearances, ZelAllocatorGetDefault());
    ZelPair_ZelString__ZelRoomClearance pair;
    ZelStringConstructCStr(&pair.first, "carol@localhost", ZelAllocatorGetDefault());
    pair.second = ZEL_ROOMCLEARANCE_MODERATOR;
    ASSERT_TRUE(ZelVector_ZelPair_ZelString__ZelRoomClearancePushBack(&clearances, &pair));
    ZelStringDestruct(&pair.first);
    ASSERT_TRUE(room->ops->SetClearances(room, &clearances, Answers::Result, &answers));
    EXPECT_EQ(answers.Next(), "result 0");
    ZelVector_ZelPair_ZelString__ZelRoomClearanceDestruct(&clearances);

    ZelSignalingService *b = bob_->iface();
    ZelRoomMembership *bobRoom = Hold(b->ops->GetRoom(b, &Str(roomJid.c_str()), nullptr, nullptr));
    ASSERT_NE(bobRoom, nullptr);
    ASSERT_TRUE(bobRoom->ops->SetDisplayName(bobRoom, &Str("Bob")));
    ASSERT_TRUE(bobRoom->ops->Enter(bobRoom, bob_->calls.listener()));
    ASSERT_TRUE(bob_->calls.WaitFor("enter 0")) << bob_->calls.Dump();
    ASSERT_TRUE(alice_->calls.WaitFor("joined: Bob")) << alice_->calls.Dump();
    Str bobNick("");
    ASSERT_TRUE(ZelXmppMembershipCopyNickname(bobRoom, &bobNick.s));
    ASSERT_TRUE(carol.Do("kick " + Text(&bobNick.s) + " out"));
    EXPECT_EQ(carol.ReadUntil("DONE kick").value_or("-"), "DONE kick") << server->log();
    ASSERT_TRUE(bob_->calls.WaitFor("thrown 2")) << bob_->calls.Dump();
    ASSERT_TRUE(alice_->calls.WaitFor("gone: Bob")) << alice_->calls.Dump();
    EXPECT_EQ(ZelXmppMembershipGetRoomState(bobRoom), ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT);

    // Invited back through the room by carol, bob declines: carol reads the decline.
    bob_->calls.Take();
    ASSERT_TRUE(carol.Do("invite bob@localhost come back"));
    ASSERT_TRUE(bob_->calls.WaitUntil([&] { return bob_->calls.invited != nullptr; })) << server->log();
    EXPECT_EQ(bob_->calls.Take(), (std::vector<std::string>{"invited: " + roomJid + " by " + roomJid + "/carol come back"}));
    ZelRoomMembership *invited = bob_->Invited();
    ASSERT_TRUE(invited->ops->RejectIncoming(invited));
    const auto decline = carol.ReadUntil("DECLINE ");
    ASSERT_TRUE(decline.has_value()) << server->log();
    EXPECT_NE(decline->find("bob@localhost"), std::string::npos) << *decline;

    // carol leaves: alice sees her go.
    ASSERT_TRUE(carol.Do("quit"));
    ASSERT_TRUE(alice_->calls.WaitFor("gone: ?carol")) << alice_->calls.Dump();
}

} // namespace membershipprosody
