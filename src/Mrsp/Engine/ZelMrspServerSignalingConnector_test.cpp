// The connector against the fake router: its service table opens sessions only for a logged-in
// connection and makes conference members over them; peers' registrations and subscriptions
// are not implemented unless somebody takes them; incoming sessions are put to the service
// listener. And two connectors of ours against each other over loopback TCP: our client member
// joining our server member through the session between them, our login meeting the server's
// registration handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Cncp/PlugIn/ZelCncpClientMember.h"
#include "Cncp/PlugIn/ZelCncpServer.h"
#include "Mrsp/Engine/ZelMrspServerDialogs.h"
#include "Mrsp/Engine/ZelMrspServerSignalingConnector.h"
#include "Mrsp/Engine/ZelMrspSignalingStackInternal.h"
#include "Mrsp/Engine/ZelMrspSession.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestText.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"
#include "mrsp/ZelMrspRouterBed.h"

namespace mrsp_connection_listener {
// What a login connection reports: "login:<code>" and "logout:<code>" in order.
struct Listener {
    // The operations pointer is the first member, so the object itself serves as the connection's
    // listener and Of can cast straight back.
    const ZelSignalingConnectionListenerOps *ops = &kOps;
    std::mutex mutex;
    // Guards events, which the stack's callbacks fill while the test's thread polls.
    std::vector<std::string> events;
    static Listener *Of(ZelSignalingConnectionListener *l) { return reinterpret_cast<Listener *>(l); }
    void Add(std::string e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(e));
    }
    // Returns a copy made under the lock, so the caller can compare it while further events
    // arrive.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    static void Login(ZelSignalingConnectionListener *l, ZelSignalingConnection *, ZelInt code) { Of(l)->Add("login:" + std::to_string(code)); }
    static void Logout(ZelSignalingConnectionListener *l, ZelSignalingConnection *, ZelInt code) { Of(l)->Add("logout:" + std::to_string(code)); }
    // Log-in and log-out alone are listened for; the other three slots stay null.
    static constexpr ZelSignalingConnectionListenerOps kOps = {Login, Logout, nullptr, nullptr, nullptr};
    ZelSignalingConnectionListener *get() { return reinterpret_cast<ZelSignalingConnectionListener *>(this); }
};
} // namespace mrsp_connection_listener

namespace {

using zeltest::WaitUntil;
// Times count nanoseconds, so 30 * kSecond is 30,000,000,000.
constexpr ZelTime kSecond = 1000000000LL;
using zeltest::mrsp::Host;
using zeltest::mrsp::RouterBed;

struct Events {
    std::mutex mutex;
    std::vector<std::string> lines;
    void Add(const std::string &line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    // Compares whole lines: a recorded "roster a,b" is not found by asking for "roster".
    bool Heard(const std::string &line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string &l : lines)
            if (l == line) return true;
        return false;
    }
};

// What the session and the conference member report, as lines.
struct Listeners {
    // Two listeners in one object, writing to one list of lines. The session's operations pointer
    // stands first, so a plain cast serves for it; the member's listener lies further in and needs
    // its offset.
    const ZelSignalingSessionListenerOps *ops = &kOps;
    ZelCncpClientMemberListener member{Joined, Left, Terminated, Roster, Modify, Selected, Meshes, ModifyMeshes, nullptr, nullptr};
    Events events;

    static Listeners *OfSession(ZelSignalingSessionListener *l) { return reinterpret_cast<Listeners *>(l); }
    static Listeners *OfMember(ZelCncpClientMemberListener *l)
    {
        // Steps back from the embedded member listener to the object around it, so member may be
        // moved without breaking the cast, while ops must stay first.
        return reinterpret_cast<Listeners *>(reinterpret_cast<char *>(l) - offsetof(Listeners, member));
    }
    ZelSignalingSessionListener *session() { return reinterpret_cast<ZelSignalingSessionListener *>(this); }

    static void Accepted(ZelSignalingSessionListener *l, ZelSignalingSession *) { OfSession(l)->events.Add("accepted"); }
    // Keeps the reason in the line, so a test can tell which end it was: reason 7 becomes
    // "terminated:7".
    static void Ended(ZelSignalingSessionListener *l, ZelSignalingSession *, ZelInt r) { OfSession(l)->events.Add("terminated:" + std::to_string(r)); }
    static void Completed(ZelSignalingSessionListener *, ZelSignalingSession *) {}
    static void Updated(ZelSignalingSessionListener *, ZelSignalingSession *, ZelBool) {}
    static void UpdateDone(ZelSignalingSessionListener *, ZelSignalingSession *, ZelBool) {}
    static void Show(ZelSignalingSessionListener *, ZelSignalingSession *, const ZelString *, const ZelSourceShowParameters *) {}
    static void Hide(ZelSignalingSessionListener *, ZelSignalingSession *, const ZelString *) {}
    static void Generic(ZelSignalingSessionListener *, ZelSignalingSession *, const char *, const char *, ZelSizeT) {}
    // 60,000,000,000 nanoseconds, which is one minute.
    static ZelInt64 Period(ZelSignalingSessionListener *, ZelSignalingSession *) { return 60000000000LL; }
    static constexpr ZelSignalingSessionListenerOps kOps = {Accepted, Ended, Completed, Updated, UpdateDone,
                                                           Show,     Hide,  Generic,   nullptr, Period};

    // The result is part of the line: "joined 0" is an accepted join, and another number would
    // fail the tests that wait for it.
    static void Joined(ZelCncpClientMemberListener *l, ZelCncpClientMember *, ZelUint32 r) { OfMember(l)->events.Add("joined " + std::to_string(r)); }
    static void Left(ZelCncpClientMemberListener *l, ZelCncpClientMember *, ZelBool) { OfMember(l)->events.Add("left"); }
    static void Terminated(ZelCncpClientMemberListener *l, ZelCncpClientMember *, ZelUint32) { OfMember(l)->events.Add("member terminated"); }
    // Records only that a roster came. MemberSide below is the listener that also writes down who
    // is in it.
    static void Roster(ZelCncpClientMemberListener *l, ZelCncpClientMember *, const ZelVector_ZelMemberInfo *) { OfMember(l)->events.Add("roster"); }
    static void Modify(ZelCncpClientMemberListener *, ZelCncpClientMember *, const ZelVector_ZelMemberInfo *, const ZelVector_ZelMemberInfo *,
                       const ZelVector_ZelMemberInfo *)
    {
    }
    static void Selected(ZelCncpClientMemberListener *, ZelCncpClientMember *, const ZelString *, ZelSizeT) {}
    static void Meshes(ZelCncpClientMemberListener *, ZelCncpClientMember *, const ZelVector_ZelMeshInfo *) {}
    static void ModifyMeshes(ZelCncpClientMemberListener *, ZelCncpClientMember *, const ZelVector_ZelMeshInfo *, const ZelVector_ZelMeshInfo *,
                             const ZelVector_ZelString *)
    {
    }
};

// A connector bound to loopback beside the bed's own stack, started, on the bed's timers.
struct ConnectorBed {
    // Declared first and so destroyed last: the connector uses the bed's timers and TCP transport,
    // and the destructor's body releases it before the bed goes.
    RouterBed bed;
    ZelMrspServerSignalingConnector *connector = nullptr;
    ZelSignalingService *service = nullptr;

    ConnectorBed(bool v6, std::initializer_list<std::string> args) : bed(v6, args)
    {
        connector = ZelMrspServerSignalingConnectorCreate("mrsp:me@local", ZelTimerLoopGetTimerManager(bed.loop()), ZelAllocatorGetDefault());
        EXPECT_NE(connector, nullptr);
        // A constructor cannot return a failure, so the null connector stays visible; the tests
        // check it before they go on, and the destructor checks it again.
        if (connector == nullptr) return;
        service = ZelMrspServerSignalingConnectorGetService(connector);
        ZelUri uri;
        const std::string local = "mrsp:connector@" + Host(v6) + ";transport=TCP";
        EXPECT_NE(ZelUriConstructFromString(&uri, local.c_str(), ZelAllocatorGetDefault()), nullptr);
        ZelTransportAddress address;
        // Port 0 leaves the choice of a free port to the system, so runs beside each other do not
        // collide.
        const ZelSocketAddress any = zeltest::Addr(v6 ? "[::1]:0" : "127.0.0.1:0");
        ZelTransportAddressConstructFromSocketAddress(&address, bed.tcp(), &any);
        EXPECT_TRUE(ZelMrspServerSignalingConnectorAddListener(connector, &uri, &address));
        // The address and the URI are needed only for the call that adds the listener, so they go
        // before the stack is started.
        ZelTransportAddressDestruct(&address);
        ZelUriDestruct(&uri);
        // Started through the table, as an owner would do it, which tests the Start slot along
        // with the connector.
        EXPECT_TRUE(service->ops->Start(service));
    }
    ~ConnectorBed()
    {
        if (connector == nullptr) return;
        // Stop comes first, then the wait for the last peer to leave the stack, then the release,
        // which is the last one and destructs the stack. A peer somebody still refers to shows up
        // here as a failed wait.
        service->ops->Stop(service);
        EXPECT_TRUE(WaitUntil([this] { return ZelProtocolStackGetRemoteCount(&connector->stack.protocolStack) == 0; }));
        ZelMrspServerSignalingConnectorRelease(connector);
    }
    ZelSignalingConnection *connection() { return service->ops->GetConnection(service); }
    ZelSignalingSession *CreateSession()
    {
        // Null has two sources here, a URI that cannot be parsed and a session the connector
        // refuses; the first test relies on the second before log-in.
        ZelUri uri;
        if (ZelUriConstructFromString(&uri, bed.routerUri().c_str(), ZelAllocatorGetDefault()) == nullptr) return nullptr;
        // The peer is named by one text and located by another: the URI says where the router
        // listens, and no separate address is given.
        ZelSignalingSession *s = service->ops->CreateSession(service, "mrsp:router-user@media", &uri, nullptr);
        ZelUriDestruct(&uri);
        return s;
    }
};

void EndSession(ZelSignalingSession *s)
{
    // Null is accepted. Stop ends the session whatever state it is in, and the release gives back
    // the reference that CreateSession returned.
    if (s == nullptr) return;
    s->ops->Stop(s);
    ZelSignalingSessionRelease(s);
}

// The connection keeps its server as a peer until told otherwise.
void LetGoOfServer(ZelMrspSignalingConnection *connection)
{
    // A null server with empty credentials makes the connection drop its peer. Without this, the
    // remote count would not reach zero and the wait when the connector is taken down would fail.
    ZelSignalingCredentials none;
    ZelSignalingCredentialsConstructDefault(&none, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelMrspSignalingConnectionSetServer(connection, nullptr, &none));
    ZelSignalingCredentialsDestruct(&none);
}

// The parameter selects the address family of the loopback addresses: false for IPv4, true for
// IPv6.
class MrspConnectorPeer : public ::testing::TestWithParam<bool> {};

// No session before log-in; after it, a session to the router, a conference member over it
// (the owner's slot 6, tunnel = the session) and the member's join accepted.
TEST_P(MrspConnectorPeer, LogInThenSessionAndConferenceJoin)
{
    // Declared before the bed and so destroyed after it, which keeps the clock virtual until the
    // connector's timers are gone.
    zeltest::VirtualClock clock;
    ConnectorBed c(GetParam(), {"--scenario", "session"});
    ASSERT_NE(c.connector, nullptr);
    EXPECT_EQ(c.CreateSession(), nullptr);
    ZelSignalingConnection *connection = c.connection();
    // The slot gives the connection embedded in the connector, not an object of its own, so there
    // is nothing to release.
    ASSERT_EQ(connection, &c.connector->connection.handle);
    // No server is set, so the log-in is complete when the call returns 0 and a session may be
    // created on the next line.
    ASSERT_EQ(connection->ops->Login(connection), 0);
    ZelSignalingSession *s = c.CreateSession();
    ASSERT_NE(s, nullptr);
    Listeners l;
    ASSERT_TRUE(s->ops->Initiate(s, l.session()));
    // The join travels inside the session, so the test waits until the session is active before it
    // makes the member.
    ASSERT_TRUE(WaitUntil([&] { return ZelMrspSessionFromHandle(s)->state == ZEL_MRSPSESSION_Active; }));
    // Without a tunnel there is no member, even though a conference is named. The cast drops const
    // because the slot takes its arguments as plain void pointers.
    EXPECT_EQ(c.service->ops->CreateConferenceMember(c.service, nullptr, nullptr, nullptr, const_cast<char *>("room"), nullptr), nullptr);
    auto *member = static_cast<ZelCncpClientMember *>(
        c.service->ops->CreateConferenceMember(c.service, s, nullptr, nullptr, const_cast<char *>("room"), nullptr));
    ASSERT_NE(member, nullptr);
    ASSERT_TRUE(ZelCncpClientMemberJoin(member, &l.member));
    // The join reaches the router in the session's generic command.
    std::string join;
    // Other traffic may be reported before the join, so lines are skipped until one is of that
    // kind. An empty line means that nothing more came; it ends the loop and lets the check below
    // fail instead of hanging.
    do {
        join = c.bed.Read("RECV");
    } while (!join.empty() && join.find("\"kind\": \"cJoin\"") == std::string::npos);
    // The router prints the message inside a quoted string, so the quotes in the XML arrive with a
    // backslash before each, and the pattern has to contain those backslashes.
    EXPECT_NE(join.find("<cJoin gm=\\\"gen\\\""), std::string::npos) << join;
    EXPECT_TRUE(WaitUntil([&] { return l.events.Heard("joined 0"); }));
    EXPECT_TRUE(WaitUntil([&] { return l.events.Heard("roster"); }));
    // The member goes before the session it travels in.
    ZelCncpClientMemberTerminate(member);
    ZelCncpClientMemberRelease(member);
    EndSession(s);
}

// A conference member over the connector's session speaks as the user the connection is logged
// in as: the session's service is the connector's, and the join and both subscriptions reach the
// router with that user as their "from". Logged in without a server the user is the connector's
// name; logged in through the router, the one its registration answer gave.
TEST_P(MrspConnectorPeer, AConferenceMemberSpeaksAsTheLoggedInUser)
{
    // The router is started with the same user in both cases. The first case must still show the
    // connector's own name, because the router's user arrives only in the answer to a
    // registration.
    struct Case {
        bool throughRouter;
        std::string user;
    } cases[] = {{false, "mrsp:me@local"}, {true, "alice-7@example.test"}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.user);
        zeltest::VirtualClock clock;
        ConnectorBed c(GetParam(), {"--scenario", "session", "--user", "alice-7@example.test"});
        ASSERT_NE(c.connector, nullptr);
        ZelMrspSignalingConnection *connection = &c.connector->connection;
        // Destroyed before the connector bed, which is declared earlier, so the connection has to
        // be told to forget it at the end of the round.
        mrsp_connection_listener::Listener login;
        ZelMrspSignalingConnectionSetListener(&connection->handle, login.get());
        if (k.throughRouter) {
            ZelUri uri;
            ASSERT_NE(ZelUriConstructFromString(&uri, c.bed.routerUri().c_str(), ZelAllocatorGetDefault()), nullptr);
            // Gives a reference to the router's entity. It is held until the connection has the
            // server set and is then given back, so that the connection alone keeps it.
            ZelRemoteEntity *router = ZelMrspSignalingStackBuildAddressFromUri(&c.connector->stack, &uri, nullptr);
            ZelUriDestruct(&uri);
            ASSERT_NE(router, nullptr);
            ZelSignalingCredentials credentials;
            ASSERT_NE(ZelSignalingCredentialsConstructForPassword(&credentials, "alice", "s3cret", "app", ZelAllocatorGetDefault()), nullptr);
            EXPECT_TRUE(ZelMrspSignalingConnectionSetServer(connection, router, &credentials));
            ZelSignalingCredentialsDestruct(&credentials);
            ZelRemoteEntityRemoveReference(router);
            // The router is reached over plain TCP on loopback, and this setting lets the log-in
            // go out there.
            ZelMrspSignalingConnectionSetAllowPlainOnLoopback(connection, true);
        }
        ASSERT_EQ(c.connection()->ops->Login(c.connection()), 0);
        // Only a log-in through the router is answered later and has to be waited for; without a
        // server the return value was already the outcome.
        if (k.throughRouter) {
            ASSERT_TRUE(WaitUntil([&] { return !login.Events().empty(); }));
        }
        ZelString user;
        ZelStringConstructDefault(&user, ZelAllocatorGetDefault());
        EXPECT_TRUE(c.connection()->ops->GetUserId(c.connection(), &user));
        EXPECT_EQ(zeltest::Str(&user), k.user);
        ZelStringDestruct(&user);

        ZelSignalingSession *s = c.CreateSession();
        ASSERT_NE(s, nullptr);
        // The session leads back to the very handle of the connector, and through it to the
        // connection whose user the member speaks as.
        EXPECT_EQ(s->ops->GetService(s), c.service);
        Listeners l;
        ASSERT_TRUE(s->ops->Initiate(s, l.session()));
        ASSERT_TRUE(WaitUntil([&] { return ZelMrspSessionFromHandle(s)->state == ZEL_MRSPSESSION_Active; }));
        auto *member = static_cast<ZelCncpClientMember *>(
            c.service->ops->CreateConferenceMember(c.service, s, nullptr, nullptr, const_cast<char *>("room"), nullptr));
        ASSERT_NE(member, nullptr);
        // The member keeps its own copy of the handle, holding a reference on the connector.
        ZelSignalingService *kept = ZelCncpClientMemberGetService(member);
        EXPECT_NE(kept, nullptr);
        if (kept != nullptr) {
            // The addresses of the two handles differ, so the contents are compared: the same
            // count and the same table mean the same connector.
            EXPECT_EQ(kept->owner, c.service->owner);
            EXPECT_EQ(kept->ops, c.service->ops);
        }
        ASSERT_TRUE(ZelCncpClientMemberJoin(member, &l.member));
        // The conference control requests as the router read them.
        for (const char *kind : {"cJoin", "sub", "sub"}) {
            // The requests are expected in this order. Each search goes on after the line the last
            // one stopped at, so the second "sub" is the second subscription and not the first one
            // read again. The pattern runs on to the next key, for example "kind": "sub", "local",
            // which ties it to that one field.
            std::string line;
            do {
                line = c.bed.Read("RECV");
            } while (!line.empty() && line.find(std::string("\"kind\": \"") + kind + "\", \"local\"") == std::string::npos);
            EXPECT_EQ(zeltest::mrsp::CncpRequestFrom(line, kind), k.user) << line;
        }
        ZelCncpClientMemberTerminate(member);
        ZelCncpClientMemberRelease(member);
        EndSession(s);
        if (k.throughRouter) {
            // With a server the log-out is answered like the log-in, so the test waits for the
            // second event before it compares both.
            EXPECT_EQ(c.connection()->ops->Logout(c.connection()), 0);
            ASSERT_TRUE(WaitUntil([&] { return login.Events().size() == 2; }));
            EXPECT_EQ(login.Events(), (std::vector<std::string>{"login:0", "logout:0"}));
            LetGoOfServer(connection);
        }
        // Done in both cases, since the listener was installed in both and ends with the round.
        ZelMrspSignalingConnectionSetListener(&connection->handle, nullptr);
    }
}

// The router opens a registration, ends it and opens a subscription on dialogs of its own: no
// handler accepts either, and the unregister finds no dialog.
TEST_P(MrspConnectorPeer, PeersRegistrationsAndSubscriptionsAreNotImplemented)
{
    zeltest::VirtualClock clock;
    ConnectorBed c(GetParam(), {"--scenario", "peer"});
    ASSERT_NE(c.connector, nullptr);
    // The log-in has no server, so it adds no dialog, and the count at the end can be exactly 1.
    ASSERT_EQ(c.connection()->ops->Login(c.connection()), 0);
    ZelSignalingSession *s = c.CreateSession();
    ASSERT_NE(s, nullptr);
    Listeners l;
    ASSERT_TRUE(s->ops->Initiate(s, l.session()));
    // In the order the router asked: 501 for the register, 404 for the unregister, whose dialog
    // was not kept, and 501 for the subscribe.
    EXPECT_EQ(c.bed.Read("REPLIES"), "REPLIES [501, 404, 501]");
    // Only the session's dialog is in the table.
    EXPECT_EQ(ZelMrspSignalingStackGetDialogCount(&c.connector->stack), 1u);
    EndSession(s);
}

// Who takes the peers' subscriptions in a test: the code it answers, what it was given, the
// subscription it took (with a reference) and what its handler heard.
struct Subscriptions {
    // First member, so that the handler pointer casts back to the object in Unsubscribed.
    ZelMrspSubscriptionHandler base{nullptr, Unsubscribed};
    // When false, the hook leaves the handler and the code as it found them, which is the case of
    // nobody taking the subscription.
    bool setHandler = true;
    ZelUint32 code = 0;
    Events events;
    std::atomic<ZelMrspServerSubscription *> last{nullptr};
    ~Subscriptions()
    {
        // Gives back the one reference the hook left behind. This object is declared after the
        // connector bed, so the release happens while the stack still exists.
        if (last.load() != nullptr) ZelRefCountedRelease(&last.load()->ref);
    }
    // Separates with commas: a and b give "a,b", and an empty list gives an empty text.
    static std::string Join(const ZelVector_ZelString *v)
    {
        std::string out;
        for (const ZelString *x = v->begin; x != v->end; ++x) out += (out.empty() ? "" : ",") + std::string(ZelStringCStr(x));
        return out;
    }
    static void Hook(void *data, ZelMrspServerSubscription *s, ZelMrspSubscriptionHandler **handler, const ZelString *subscriber,
                     const ZelString *package, const ZelMrspSubscribe *, ZelUint32 *code)
    {
        auto *self = static_cast<Subscriptions *>(data);
        self->events.Add("subscribe " + std::string(ZelStringCStr(subscriber)) + " " + ZelStringCStr(package) + " " + Join(&s->resources));
        // The new subscription is retained before it is published in last, and the one it replaces
        // is released, so exactly one reference is held at a time. It keeps a refused subscription
        // readable after the stack has dropped it.
        ZelRefCountedRetain(&s->ref);
        ZelMrspServerSubscription *old = self->last.exchange(s);
        if (old != nullptr) ZelRefCountedRelease(&old->ref);
        if (!self->setHandler) return;
        *handler = &self->base;
        *code = self->code;
    }
    // Writes the same three values as the subscribe line, so a test can see that the end names the
    // subscriber, package and resources of the beginning.
    static void Unsubscribed(ZelMrspSubscriptionHandler *h, ZelMrspServerSubscription *, const ZelString *subscriber, const ZelString *package,
                             const ZelVector_ZelString *resources)
    {
        reinterpret_cast<Subscriptions *>(h)->events.Add("unsubscribed " + std::string(ZelStringCStr(subscriber)) + " " +
                                                         ZelStringCStr(package) + " " + Join(resources));
    }
};

// The router opens a registration, ends it and opens a subscription on dialogs of its own, now
// with somebody taking subscriptions: the subscription's answer is the code given (none given:
// 501); only an accepted one stays, until this side ends it (the peer is not told).
TEST_P(MrspConnectorPeer, PeersSubscriptionsAreAnsweredByWhoTakesThem)
{
    // Only the third reply depends on the case. The hook's code picks it: 0 gives 200, 1 gives
    // 403, 2 gives 470, 3 gives 472, 4 gives 500 and 5 gives 400. 9 stands for a code outside that
    // range and is answered 500. The last row sets no handler, and its code of 0 does not count as
    // acceptance.
    struct Case {
        bool setHandler;
        ZelUint32 code;
        const char *replies;
    } cases[] = {
        {true, 0, "REPLIES [501, 404, 200]"}, {true, 1, "REPLIES [501, 404, 403]"}, {true, 2, "REPLIES [501, 404, 470]"},
        {true, 3, "REPLIES [501, 404, 472]"}, {true, 4, "REPLIES [501, 404, 500]"}, {true, 5, "REPLIES [501, 404, 400]"},
        {true, 9, "REPLIES [501, 404, 500]"}, {false, 0, "REPLIES [501, 404, 501]"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.code);
        // Each case gets a clock, router and connector of its own, so a count of dialogs starts
        // from nothing.
        zeltest::VirtualClock clock;
        ConnectorBed c(GetParam(), {"--scenario", "peer"});
        ASSERT_NE(c.connector, nullptr);
        Subscriptions taker;
        taker.setHandler = k.setHandler;
        taker.code = k.code;
        ZelMrspSignalingStackSetSubscriptionHook_(&c.connector->stack, Subscriptions::Hook, &taker);
        ASSERT_EQ(c.connection()->ops->Login(c.connection()), 0);
        ZelSignalingSession *s = c.CreateSession();
        ASSERT_NE(s, nullptr);
        Listeners l;
        ASSERT_TRUE(s->ops->Initiate(s, l.session()));
        // Also a point of synchronisation: once the router has its three answers the hook has run,
        // so last can be read below.
        EXPECT_EQ(c.bed.Read("REPLIES"), k.replies);
        EXPECT_TRUE(taker.events.Heard("subscribe mrsp:router@localhost participant room"));
        ZelMrspServerSubscription *sub = taker.last;
        ASSERT_NE(sub, nullptr);
        const bool accepted = k.setHandler && k.code == 0;
        // Two are the session and the accepted subscription; after a refusal the session's dialog
        // stands alone.
        EXPECT_EQ(ZelMrspSignalingStackGetDialogCount(&c.connector->stack), accepted ? 2u : 1u);
        EXPECT_EQ(ZelMrspServerSubscriptionGetState(sub),
                  ZelUint32(accepted ? ZEL_MRSPSERVERSUBSCRIPTION_Active : ZEL_MRSPSERVERSUBSCRIPTION_Ended));
        if (accepted) {
            ZelMrspServerSubscriptionTerminate(sub);
            ZelMrspServerSubscriptionTerminate(sub); // once is enough
            EXPECT_EQ(ZelMrspSignalingStackGetDialogCount(&c.connector->stack), 1u);
        }
        // In each case the subscription has ended by now, refused or terminated, so a notify on it
        // is turned down.
        EXPECT_FALSE(ZelMrspServerSubscriptionNotify(sub, "room", "late"));
        {
            // A refused subscription leaves just the subscribe line: its handler is not told of an
            // end. An accepted one adds one line for the end, and only one in spite of the two
            // terminates.
            std::lock_guard<std::mutex> lock(taker.events.mutex);
            EXPECT_EQ(taker.events.lines.size(), accepted ? 2u : 1u);
            if (accepted) EXPECT_EQ(taker.events.lines.back(), "unsubscribed mrsp:router@localhost participant room");
        }
        // The hook's data is the taker, which goes out of scope before the connector does.
        ZelMrspSignalingStackSetSubscriptionHook_(&c.connector->stack, nullptr, nullptr);
        EndSession(s);
    }
}

// An accepted subscription of the router: a notify of the router's on it is refused (402), ours
// reach the router with the package and the entity tag, and the router's unsubscribe ends it.
TEST_P(MrspConnectorPeer, AnAcceptedSubscriptionCarriesNotifiesUntilThePeerEndsIt)
{
    zeltest::VirtualClock clock;
    ConnectorBed c(GetParam(), {"--scenario", "subscriber"});
    ASSERT_NE(c.connector, nullptr);
    Subscriptions taker;
    ZelMrspSignalingStackSetSubscriptionHook_(&c.connector->stack, Subscriptions::Hook, &taker);
    ASSERT_EQ(c.connection()->ops->Login(c.connection()), 0);
    ZelSignalingSession *s = c.CreateSession();
    ASSERT_NE(s, nullptr);
    Listeners l;
    ASSERT_TRUE(s->ops->Initiate(s, l.session()));
    // The router reports its replies step by step here: first the 200 to its subscribe, then the
    // 402 to the notify it tries on the same dialog.
    EXPECT_EQ(c.bed.Read("REPLIES"), "REPLIES [200]");
    EXPECT_EQ(c.bed.Read("REPLIES"), "REPLIES [402]");
    ZelMrspServerSubscription *sub = taker.last;
    ASSERT_NE(sub, nullptr);
    // The event is a document: one that is not well-formed is not sent.
    EXPECT_FALSE(ZelMrspServerSubscriptionNotify(sub, "room", "a&b"));
    // This text has an attribute and an escaped ampersand, so the lines below can show that both
    // arrive unchanged.
    ASSERT_TRUE(ZelMrspServerSubscriptionNotify(sub, "room", "<e a=\"1\">x &amp; y</e>"));
    std::string noti;
    do {
        noti = c.bed.Read("RECV");
    } while (!noti.empty() && noti.find("\"kind\": \"noti\"") == std::string::npos);
    // The quotes of the attribute are preceded by backslashes because the router prints the event
    // as a quoted string; the &amp; has to arrive still escaped, as it was given.
    EXPECT_NE(noti.find("\"etag\": \"dummyEtag\", \"event\": \"<e a=\\\"1\\\">x &amp; y</e>\""), std::string::npos) << noti;
    EXPECT_NE(noti.find("\"pkg\": \"participant\""), std::string::npos) << noti;
    EXPECT_NE(noti.find("\"rsrc\": \"room\""), std::string::npos) << noti;
    // The router's unsubscribe, answered 200, ends it here.
    EXPECT_EQ(c.bed.Read("REPLIES"), "REPLIES [200]");
    // The end is reported from the stack's side and not by a call of this test, so the test polls
    // for it.
    ASSERT_TRUE(WaitUntil([&] { return taker.events.Heard("unsubscribed mrsp:router@localhost participant room"); }));
    EXPECT_EQ(ZelMrspServerSubscriptionGetState(sub), ZelUint32(ZEL_MRSPSERVERSUBSCRIPTION_Ended));
    // Back to the session's dialog alone.
    EXPECT_TRUE(WaitUntil([&] { return ZelMrspSignalingStackGetDialogCount(&c.connector->stack) == 1; }));
    EXPECT_FALSE(ZelMrspServerSubscriptionNotify(sub, "room", "late"));
    ZelMrspSignalingStackSetSubscriptionHook_(&c.connector->stack, nullptr, nullptr);
    EndSession(s);
}

// An incoming session is put to the service listener; without one it is refused with 500.
TEST_P(MrspConnectorPeer, IncomingSessionsGoToTheServiceListener)
{
    // Plays the owner of the connector. The URI is stored before the counter is raised, so a
    // counted question has its URI in place.
    struct Owner {
        ZelMrspServiceListener base{Initiated};
        ZelInt verdict = 0;
        std::atomic<int> asked{0};
        std::string localUri; // the session's own URI, as the owner is asked
        static ZelInt Initiated(ZelMrspServiceListener *l, ZelSignalingSession *session, ZelBool)
        {
            auto *self = reinterpret_cast<Owner *>(l);
            self->localUri = ZelStringCStr(&ZelMrspSessionFromHandle(session)->dialog.fromUri);
            self->asked.fetch_add(1);
            return self->verdict;
        }
    };
    // Each case ends in a refusal, so no incoming session stays to be cleaned up: no listener
    // gives the verdict 6 and is answered 500, verdict 2 is answered 520 and verdict 1 is answered
    // 403.
    struct Case {
        bool listener;
        ZelInt verdict;
        const char *replies;
    } cases[] = {{false, 0, "REPLIES [500]"}, {true, 2, "REPLIES [520]"}, {true, 1, "REPLIES [403]"}};
    for (const Case &k : cases) {
        zeltest::VirtualClock clock;
        ConnectorBed c(GetParam(), {"--scenario", "incoming"});
        ASSERT_NE(c.connector, nullptr);
        Owner owner;
        owner.verdict = k.verdict;
        // The slot is declared for the core's own listener type, and the connector casts the
        // pointer back to the service listener; the type passed here therefore has to be
        // ZelMrspServiceListener.
        if (k.listener) c.service->ops->SetIncomingCallListener(c.service, reinterpret_cast<ZelSignalingIncomingCallListener *>(&owner.base));
        ASSERT_EQ(c.connection()->ops->Login(c.connection()), 0);
        ZelSignalingSession *s = c.CreateSession();
        ASSERT_NE(s, nullptr);
        Listeners l;
        ASSERT_TRUE(s->ops->Initiate(s, l.session()));
        EXPECT_EQ(c.bed.Read("REPLIES"), k.replies) << k.verdict;
        // Asked once per incoming session, and not at all for the session this side opened itself.
        EXPECT_EQ(owner.asked.load(), k.listener ? 1 : 0);
        // The router's sInit names no "to": the session is the logged-in user's of the connector.
        if (k.listener) EXPECT_EQ(owner.localUri, "mrsp:me@local");
        EndSession(s);
        // Clears the pointer in each case, as the owner is destroyed before the connector.
        c.service->ops->SetIncomingCallListener(c.service, nullptr);
    }
}

// Runs each test of the suite twice, and names the runs by family so that a failure shows which
// one it was.
INSTANTIATE_TEST_SUITE_P(Families, MrspConnectorPeer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "IPv6" : "IPv4"; });

// Two connectors of ours on loopback TCP, one the other's server: their transports and timers.
class ConnectorPair {
public:
    // Builds from the bottom up: socket engine, transport, the thread that runs the engine,
    // timers, and then the two connectors that need them all.
    explicit ConnectorPair(bool v6) : v6_(v6)
    {
        zeltest::InitializeNetworkInterfaceModules();
        // A static local, so the random source is initialised once in the process however many
        // pairs are made.
        static const bool random = ZelRandomInitialize();
        EXPECT_TRUE(random);
        EXPECT_TRUE(ZelMrspEngineInitialize());
        ZelAllocator *a = ZelAllocatorGetDefault();
        EXPECT_NE(ZelSocketEngineConstruct(&engine_, a), nullptr);
        ZelSocketEngine *engines[] = {&engine_};
        EXPECT_NE(ZelTcpTransportConstruct(&tcp_, engines, 1, a), nullptr);
        // The manager is shared by the whole process, so the destructor has to take this transport
        // out again before destructing it.
        EXPECT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), tcp()));
        thread_ = std::make_unique<zeltest::EngineThread>(&engine_);
        EXPECT_NE(ZelTimerLoopConstruct(&loop_, "MrspPair", ZelThreadGetPriorityNormal(), 1, a), nullptr);
        // The server is made first and reports its port, which ServerUri needs; nobody connects to
        // the client, so its port is not asked for.
        server = Make("server", &serverPort);
        client = Make("client", nullptr);
    }
    ~ConnectorPair()
    {
        // Each connector is stopped, waited for and released while the timers and the engine's
        // thread still run, since its connections need both to close.
        for (ZelMrspServerSignalingConnector *c : {client, server}) {
            if (c == nullptr) continue;
            ZelMrspServerSignalingConnectorStop(c);
            EXPECT_TRUE(WaitUntil([c] { return ZelProtocolStackGetRemoteCount(&c->stack.protocolStack) == 0; }));
            ZelMrspServerSignalingConnectorRelease(c);
        }
        // From here on no connector is left to use the timers. Resetting the thread then ends the
        // engine's run before the transport and the engine are destructed.
        ZelTimerLoopStop(&loop_);
        ZelTimerLoopDestruct(&loop_);
        thread_.reset();
        ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), tcp());
        ZelTcpTransportDestruct(&tcp_);
        ZelSocketEngineDestruct(&engine_);
        ZelMrspEngineUninitialize();
    }
    ZelTransport *tcp() { return ZelTcpTransportGetTransport(&tcp_); }
    static ZelSignalingService *Service(ZelMrspServerSignalingConnector *c) { return ZelMrspServerSignalingConnectorGetService(c); }
    // Joins the host with the port the system chose: with 40123 the text ends in
    // ":40123;transport=TCP".
    std::string ServerUri() const { return "mrsp:server@" + Host(v6_) + ":" + std::to_string(serverPort) + ";transport=TCP"; }
    // The client's session towards the server (its connection logged in first).
    ZelSignalingSession *CreateSession()
    {
        ZelUri uri;
        if (ZelUriConstructFromString(&uri, ServerUri().c_str(), ZelAllocatorGetDefault()) == nullptr) return nullptr;
        ZelSignalingService *s = Service(client);
        // The same text serves as the peer's name and, parsed, as the place to connect to.
        ZelSignalingSession *session = s->ops->CreateSession(s, ServerUri().c_str(), &uri, nullptr);
        ZelUriDestruct(&uri);
        return session;
    }

    // Moves the clock on and returns once the timers that fell due have run.
    void Run(zeltest::VirtualClock &clock, ZelTime duration)
    {
        // Advancing makes timers due, and settling waits until the loop has run them; after Run a
        // test can look at the effects without sleeping.
        clock.Advance(duration, &loop_);
        EXPECT_TRUE(clock.Settle(&loop_));
    }

    ZelMrspServerSignalingConnector *server = nullptr;
    ZelMrspServerSignalingConnector *client = nullptr;
    int serverPort = 0;

private:
    ZelMrspServerSignalingConnector *Make(const std::string &user, int *port)
    {
        // Serves twice: as the connector's user name and, parsed, as the URI it listens under. It
        // carries no port, because none is known before binding.
        const std::string name = "mrsp:" + user + "@" + Host(v6_) + ";transport=TCP";
        ZelMrspServerSignalingConnector *c =
            ZelMrspServerSignalingConnectorCreate(name.c_str(), ZelTimerLoopGetTimerManager(&loop_), ZelAllocatorGetDefault());
        EXPECT_NE(c, nullptr);
        if (c == nullptr) return nullptr;
        ZelUri uri;
        EXPECT_NE(ZelUriConstructFromString(&uri, name.c_str(), ZelAllocatorGetDefault()), nullptr);
        ZelTransportAddress address;
        const ZelSocketAddress any = zeltest::Addr(v6_ ? "[::1]:0" : "127.0.0.1:0");
        ZelTransportAddressConstructFromSocketAddress(&address, tcp(), &any);
        EXPECT_TRUE(ZelMrspServerSignalingConnectorAddListener(c, &uri, &address));
        ZelTransportAddressDestruct(&address);
        ZelUriDestruct(&uri);
        EXPECT_TRUE(Service(c)->ops->Start(Service(c)));
        // The listener was bound to port 0, so the real port is read from the stack's first
        // socket. Without a socket the port stays 0, which the first pair test checks for.
        if (port != nullptr && c->stack.protocolStack.sockets.begin != c->stack.protocolStack.sockets.end) {
            auto *socket = static_cast<ZelProtocolStackSocket *>(*c->stack.protocolStack.sockets.begin)->socket;
            ZelTransportAddress bound;
            EXPECT_TRUE(socket->plugIn->GetLocalAddress(socket, &bound));
            *port = ZelTransportAddressGetAddress(&bound)->port;
            // The socket filled in the address, but it is ours to destruct once the port has been
            // read.
            ZelTransportAddressDestruct(&bound);
        }
        return c;
    }

    bool v6_;
    // Declared before the thread that runs it. The destructor ends that thread explicitly, because
    // the transport and the engine are destructed in its body, before members go.
    ZelSocketEngine engine_{};
    ZelTcpTransport tcp_{};
    std::unique_ptr<zeltest::EngineThread> thread_;
    ZelTimerLoop loop_{};
};

// The conference's side: every session is taken, every join accepted at once; the roster names
// the joining member and "bob".
struct ConferenceSide {
    // Three listeners in one object. This one is first and found by a plain cast; join and member
    // are found by their offsets.
    ZelMrspServiceListener sessions{Initiated};
    ZelCncpJoinListener join{Join};
    ZelCncpServerMemberListener member{};
    Listeners sessionEvents;
    Events events;
    // Guards joined and session, which are set in callbacks and read by the test; the events have
    // a mutex of their own.
    std::mutex mutex;
    std::vector<ZelCncpServerMember *> joined; // one reference each
    ZelSignalingSession *session = nullptr;

    ConferenceSide()
    {
        // The result code becomes part of the line: "terminated 3" is what the test expects when a
        // member's peer has left.
        member.Terminated = [](ZelCncpServerMemberListener *l, ZelCncpServerMember *, ZelUint32 r) {
            OfMember(l)->events.Add("terminated " + std::to_string(r));
        };
        // Answers a subscription to the roster with two entries, the member's own text and "bob",
        // which the client then lists in that order.
        member.GetRoster = [](ZelCncpServerMemberListener *, ZelCncpServerMember *m, ZelVector_ZelMemberInfo *out) -> ZelBool {
            for (const char *id : {ZelStringCStr(ZelCncpServerMemberGetText(m)), "bob"}) {
                ZelMemberInfo info;
                ZelMemberInfoConstruct(&info, id, ZelAllocatorGetDefault());
                ZelVector_ZelMemberInfoPushBack(out, &info);
                ZelMemberInfoDestruct(&info);
            }
            return true;
        };
        // The selection is "bob" alone, so the client hears "selected 1 bob".
        member.GetSelectedParticipants = [](ZelCncpServerMemberListener *, ZelCncpServerMember *, ZelVector_ZelMemberInfo *out) -> ZelBool {
            ZelMemberInfo info;
            ZelMemberInfoConstruct(&info, "bob", ZelAllocatorGetDefault());
            ZelVector_ZelMemberInfoPushBack(out, &info);
            ZelMemberInfoDestruct(&info);
            return true;
        };
        member.GenericDataReceived = [](ZelCncpServerMemberListener *l, ZelCncpServerMember *, const char *, const char *, const char *p,
                                        const char *c) { OfMember(l)->events.Add(std::string("generic ") + p + " " + c); };
    }
    ~ConferenceSide()
    {
        // The test declares this object after the pair, so these references go while the
        // connectors still exist.
        for (ZelCncpServerMember *m : joined) ZelCncpServerMemberRelease(m);
        if (session != nullptr) ZelSignalingSessionRelease(session);
    }
    static ConferenceSide *OfMember(ZelCncpServerMemberListener *l)
    {
        return reinterpret_cast<ConferenceSide *>(reinterpret_cast<char *>(l) - offsetof(ConferenceSide, member));
    }
    // Called while the server's connector holds its mutex. The listener and the capabilities are
    // set before the accept, so they are in place when the session goes on; returning 0 takes the
    // session.
    static ZelInt Initiated(ZelMrspServiceListener *l, ZelSignalingSession *s, ZelBool)
    {
        auto *self = reinterpret_cast<ConferenceSide *>(l);
        // Taken as a router takes it: the answer with our capabilities, then the accept.
        EXPECT_TRUE(s->ops->SetListener(s, self->sessionEvents.session()));
        ZelCapabilities caps;
        ZelCapabilitiesConstruct(&caps, ZelAllocatorGetDefault());
        s->ops->SetLocalCapabilities(s, &caps);
        ZelCapabilitiesDestruct(&caps);
        EXPECT_TRUE(s->ops->Accept(s));
        // The stored pointer outlives this call, so it gets a reference of its own, released in
        // the destructor.
        ZelSignalingSessionRetain(s);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->session = s;
        return 0;
    }
    static ZelUint32 Join(const ZelCncpJoinListener *l, ZelCncpServerMember *m, const char *conference, ZelCncpServerMemberListener **out)
    {
        auto *self = reinterpret_cast<ConferenceSide *>(reinterpret_cast<char *>(const_cast<ZelCncpJoinListener *>(l)) -
                                                        offsetof(ConferenceSide, join));
        // The vector keeps one reference for each member. The lock covers the push alone and is
        // free again before the member is accepted.
        ZelCncpServerMemberRetain(m);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->joined.push_back(m);
        }
        self->events.Add(std::string("join ") + conference);
        *out = &self->member;
        // Accepts within the callback, after the listener has been handed over. The returned 0
        // says the join was taken.
        EXPECT_TRUE(ZelCncpServerMemberAccept(m));
        return 0;
    }
    // Members in the order they joined; null while there are not that many. The pointer is
    // borrowed, since the reference stays with the vector.
    ZelCncpServerMember *Member(std::size_t i = 0)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return i < joined.size() ? joined[i] : nullptr;
    }
};

// What our client member hears, in order, as lines.
struct MemberSide {
    // First member, so Of can cast the listener pointer straight to the object. Slots not set in
    // the constructor stay null.
    ZelCncpClientMemberListener base{};
    Events events;
    static MemberSide *Of(ZelCncpClientMemberListener *l) { return reinterpret_cast<MemberSide *>(l); }
    // A null vector counts as empty: both ends of the loop are then null and the body does not
    // run. That lets a change with no one joined and no one updated be written as "modify //bob".
    static std::string Ids(const ZelVector_ZelMemberInfo *v)
    {
        std::string out;
        for (const ZelMemberInfo *m = v != nullptr ? v->begin : nullptr; m != (v != nullptr ? v->end : nullptr); ++m)
            out += (out.empty() ? "" : ",") + std::string(ZelStringCStr(&m->id));
        return out;
    }
    MemberSide()
    {
        base.ConfMembershipJoined = [](ZelCncpClientMemberListener *l, ZelCncpClientMember *, ZelUint32 r) {
            Of(l)->events.Add("joined " + std::to_string(r));
        };
        // Tells the two kinds of leaving apart, as the test requires that its own leave ends in
        // "left clean".
        base.ConfMembershipLeft = [](ZelCncpClientMemberListener *l, ZelCncpClientMember *, ZelBool clean) {
            Of(l)->events.Add(clean ? "left clean" : "left unclean");
        };
        base.SetParticipantRoster = [](ZelCncpClientMemberListener *l, ZelCncpClientMember *, const ZelVector_ZelMemberInfo *j) {
            Of(l)->events.Add("roster " + Ids(j));
        };
        // Three lists separated by slashes: joined, updated, left.
        base.ModifyParticipantRoster = [](ZelCncpClientMemberListener *l, ZelCncpClientMember *, const ZelVector_ZelMemberInfo *j,
                                          const ZelVector_ZelMemberInfo *u, const ZelVector_ZelMemberInfo *left) {
            Of(l)->events.Add("modify " + Ids(j) + "/" + Ids(u) + "/" + Ids(left));
        };
        // The first participant is read only when there is one, so an empty selection gives
        // "selected 0".
        base.SetSelectedParticipants = [](ZelCncpClientMemberListener *l, ZelCncpClientMember *, const ZelString *first, ZelSizeT n) {
            Of(l)->events.Add("selected " + std::to_string(n) + (n != 0 ? " " + std::string(ZelStringCStr(first)) : ""));
        };
        base.GenericDataReceived = [](ZelCncpClientMemberListener *l, ZelCncpClientMember *, const char *, const char *, const char *p,
                                      const char *c) { Of(l)->events.Add(std::string("generic ") + p + " " + c); };
    }
    // A copy under the lock, for comparing the whole order of events at the end.
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        return events.lines;
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        return events.lines.size();
    }
};

// Like the suite above, false runs over IPv4 and true over IPv6.
class MrspConnectorPair : public ::testing::TestWithParam<bool> {};

// Our client member against our server member, each behind a connector of its own, the
// conference control carried in the media router session between them over loopback TCP: the
// join accepted, the roster and the selection on subscribing, a roster change, generic data both
// ways, a second membership over the same session, and the leaves (each server member ends as
// its peer left it).
TEST_P(MrspConnectorPair, AClientMemberJoinsAServerMemberThroughTheSession)
{
    zeltest::VirtualClock clock;
    ConnectorPair pair(GetParam());
    ASSERT_NE(pair.server, nullptr);
    ASSERT_NE(pair.client, nullptr);
    // Port 0 would mean that the server did not bind, and no session could be opened to it.
    ASSERT_NE(pair.serverPort, 0);
    // Captures the log of both connectors, as they live in one process. The tags and request
    // numbers checked further down are read from it.
    ZelLogCapture log("all");
    ConferenceSide conference;
    ZelSignalingService *server = ConnectorPair::Service(pair.server);
    // Both listeners are in place before the client opens its session; without the first the
    // server would refuse it with 500.
    server->ops->SetIncomingCallListener(server, reinterpret_cast<ZelSignalingIncomingCallListener *>(&conference.sessions));
    server->ops->SetConferenceJoinListener(server, &conference.join);

    ZelSignalingService *client = ConnectorPair::Service(pair.client);
    ZelSignalingConnection *connection = client->ops->GetConnection(client);
    // Logged in without a server, so the client speaks under its connector's name. The server
    // later knows the member by that name.
    ASSERT_EQ(connection->ops->Login(connection), 0);
    ZelSignalingSession *s = pair.CreateSession();
    ASSERT_NE(s, nullptr);
    Listeners sessionEvents;
    ASSERT_TRUE(s->ops->Initiate(s, sessionEvents.session()));
    ASSERT_TRUE(WaitUntil([&] { return ZelMrspSessionFromHandle(s)->state == ZEL_MRSPSESSION_Active; }));
    MemberSide side;
    auto *member =
        static_cast<ZelCncpClientMember *>(client->ops->CreateConferenceMember(client, s, nullptr, nullptr, const_cast<char *>("room"), nullptr));
    ASSERT_NE(member, nullptr);
    ASSERT_TRUE(ZelCncpClientMemberJoin(member, &side.base));
    // Joined, then the roster and the selection of the two subscriptions.
    ASSERT_TRUE(WaitUntil([&] { return side.Count() >= 3; }));
    // Borrowed from the conference, which keeps its reference until the test is over.
    ZelCncpServerMember *m = conference.Member();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ZelCncpServerMemberGetState(m), ZelUint32(ZEL_CNCPSERVERMEMBERSTATE_JOINED));
    EXPECT_EQ(ZelCncpClientMemberGetState(member), ZelUint32(ZEL_CNCP_MEMBER_ACTIVE));
    // The server knows the member by the session's peer.
    const std::string text = ZelStringCStr(ZelCncpServerMemberGetText(m));
    // The name the client's connector was made with, which carries no port.
    EXPECT_EQ(text, "mrsp:client@" + Host(GetParam()) + ";transport=TCP");

    ZelVector_ZelMemberInfo left;
    ZelVector_ZelMemberInfoConstruct(&left, ZelAllocatorGetDefault());
    ZelMemberInfo bob;
    ZelMemberInfoConstruct(&bob, "bob", ZelAllocatorGetDefault());
    ZelVector_ZelMemberInfoPushBack(&left, &bob);
    ZelMemberInfoDestruct(&bob);
    // Only the last list is given, so the client is told of one who left and hears "modify //bob".
    EXPECT_TRUE(ZelCncpServerMemberNotifyRosterChange(m, nullptr, nullptr, nullptr, &left));
    ZelVector_ZelMemberInfoDestruct(&left);
    // The next message is sent only after the last one was heard, which keeps the client's lines
    // in a fixed order.
    ASSERT_TRUE(WaitUntil([&] { return side.Count() >= 4; }));
    EXPECT_TRUE(ZelCncpServerMemberSendGenericData(m, nullptr, nullptr, "X-TEST", "<to-client/>"));
    ASSERT_TRUE(WaitUntil([&] { return side.Count() >= 5; }));
    ASSERT_TRUE(ZelCncpClientMemberSendGenericData(member, nullptr, nullptr, "X-TEST", "<to-server/>"));
    // The element does not arrive as it was written: it has gained the conference namespace and is
    // spelled with an opening and a closing tag instead of the short form.
    ASSERT_TRUE(WaitUntil([&] { return conference.events.Heard("generic X-TEST <to-server xmlns=\"" + std::string(ZELCNCP_NAMESPACE) + "\"></to-server>"); }));

    // A second member of another conference over the same session: a membership of its own.
    MemberSide other;
    auto *second =
        static_cast<ZelCncpClientMember *>(client->ops->CreateConferenceMember(client, s, nullptr, nullptr, const_cast<char *>("other"), nullptr));
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(ZelCncpClientMemberJoin(second, &other.base));
    ASSERT_TRUE(WaitUntil([&] { return other.Count() >= 3; }));
    EXPECT_TRUE(conference.events.Heard("join other"));
    ASSERT_NE(conference.Member(1), nullptr);
    // Different from the first member although the session is the same, so the session's peer
    // alone does not identify a membership.
    EXPECT_NE(conference.Member(1), m);
    EXPECT_EQ(other.Lines(), (std::vector<std::string>{"joined 0", "roster " + text + ",bob", "selected 1 bob"}));
    // Each member speaks through a peer of its own: its own tag on our side of the session, its
    // own transactions from 1.
    std::set<std::string> tags;
    {
        // Finds the client's address where it is the source of a message and captures its tag:
        // ";tag=" and 16 hexadecimal digits, 21 characters together.
        const std::regex tagged("srcUri=\"mrsp:client@[^\"]*(;tag=[0-9A-F]{16})\"");
        ZelUint level = 0;
        std::string message;
        // Walks through the records until there is no more. A member repeats its tag in each
        // request, and the set reduces the repetitions to one entry, so two members leave two
        // tags.
        for (std::size_t i = 0; log.Record(i, &level, &message); ++i)
            for (std::sregex_iterator it(message.begin(), message.end(), tagged), end; it != end; ++it) tags.insert((*it)[1]);
    }
    EXPECT_EQ(tags.size(), 2u);
    for (const std::string &tag : tags) EXPECT_EQ(tag.size(), std::size_t(ZEL_CNCP_TAG_LENGTH)) << tag;
    // Each member numbers its requests from 1. With a shared count, the second join would have
    // gone out under a higher number and this would be 1.
    EXPECT_EQ(log.Count("---> Request 1 <conferenceJoin>"), 2u);
    // The second member leaves while the first stays, to show that one membership can end without
    // ending the session or the other.
    ASSERT_TRUE(ZelCncpClientMemberLeave(second));
    ASSERT_TRUE(WaitUntil([&] { return other.Count() >= 4; }));
    EXPECT_EQ(other.Lines().back(), "left clean");
    ZelCncpClientMemberRelease(second);

    ASSERT_TRUE(ZelCncpClientMemberLeave(member));
    // Six lines, although another membership has come and gone meanwhile: its events went to its
    // own listener.
    ASSERT_TRUE(WaitUntil([&] { return side.Count() >= 6; }));
    // Both members use the same listener on the server, so the two leaves show up as two equal
    // lines. They are counted under the lock because callbacks may still add to the list.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(conference.events.mutex);
        return std::count(conference.events.lines.begin(), conference.events.lines.end(), "terminated 3") == 2;
    }));
    const std::string generic = "generic X-TEST <to-client xmlns=\"" + std::string(ZELCNCP_NAMESPACE) + "\"></to-client>";
    // The whole story of the first member in order; a repeated or stray event would make the lists
    // differ.
    EXPECT_EQ(side.Lines(), (std::vector<std::string>{"joined 0", "roster " + text + ",bob", "selected 1 bob", "modify //bob", generic,
                                                      "left clean"}));
    {
        std::lock_guard<std::mutex> lock(conference.events.mutex);
        EXPECT_EQ(conference.events.lines.front(), "join room");
    }
    // Both managers hold nothing of the membership any more.
    EXPECT_TRUE(WaitUntil([&] { return ZelCncpManagerGetDialogCount(&pair.server->stack.cncpStack.manager) == 0; }));
    ZelCncpClientMemberRelease(member);
    EXPECT_EQ(ZelCncpManagerGetDialogCount(&pair.client->stack.cncpStack.manager), 0u);
    // The session ends on both sides, so that neither stack keeps the other as a peer.
    ASSERT_TRUE(s->ops->Terminate(s));
    EXPECT_TRUE(WaitUntil([&] { return conference.sessionEvents.events.Heard("terminated:7"); })); // ended by its peer
    EXPECT_TRUE(WaitUntil([&] { return ZelMrspSignalingStackGetDialogCount(&pair.server->stack) == 0; }));
    EndSession(s);
}

// The server's registration handler as a test writes it: its answer, what it was given.
struct Registrar {
    // First member, for the cast in Of. The third slot is left null.
    ZelMrspRegistrationHandler base{Register, Unregistered, nullptr, PeerAlive};
    // What Register returns: 0 accepts, and the other values are refusals which the client sees as
    // log-in codes.
    ZelUint32 answer = 0;
    Events events;
    std::atomic<int> alive{0};
    std::atomic<ZelMrspServerRegistration *> last{nullptr}; // with a reference of the test's
    ~Registrar()
    {
        // Releases the reference taken in Register while the server, declared earlier in the test,
        // still exists.
        if (last.load() != nullptr) ZelRefCountedRelease(&last.load()->ref);
    }
    static Registrar *Of(ZelMrspRegistrationHandler *h) { return reinterpret_cast<Registrar *>(h); }
    static ZelUint32 Register(ZelMrspRegistrationHandler *h, ZelMrspServerRegistration *r, const ZelSignalingCredentials *c, ZelString *userId,
                              ZelMrspRegistrationTokens *tokens)
    {
        Registrar *self = Of(h);
        self->events.Add("register " + std::string(ZelStringCStr(&c->userName)) + " " + std::to_string(c->type) + " " +
                         ZelStringCStr(&c->secret));
        // Keeps exactly one reference, that of the latest registration, so that the test can ask
        // for its state after the server has dropped it.
        ZelRefCountedRetain(&r->ref);
        ZelMrspServerRegistration *old = self->last.exchange(r);
        if (old != nullptr) ZelRefCountedRelease(&old->ref);
        // The user and the access token are filled in for an accepted registration only. The
        // refresh token is left alone, so the client must end up with an empty one.
        if (self->answer == 0) {
            ZelStringAssignCStr(userId, "alice-id");
            ZelStringAssignCStr(&tokens->accessToken, "at-9");
        }
        return self->answer;
    }
    static void Unregistered(ZelMrspRegistrationHandler *h, ZelMrspServerRegistration *, const ZelString *user)
    {
        Of(h)->events.Add("unregistered " + std::string(ZelStringCStr(user)));
    }
    // Counted apart from the events, so that the list of lines shows just how often the handler
    // was asked.
    static void PeerAlive(ZelMrspRegistrationHandler *h, ZelMrspServerRegistration *, const ZelString *) { Of(h)->alive.fetch_add(1); }
};

// Our connection logs in to our connector, whose registration handler decides: its refusals
// as the login's codes with nothing kept on the server; an accepted login kept under the
// handler's user with its tokens, its refreshes telling that the peer is alive without asking
// again, and its end from either side (the server's reason index as the terminate's reason).
TEST_P(MrspConnectorPair, OurLoginMeetsTheServersRegistrationHandler)
{
    // The first five rows are refusals: answer 1 reaches the client as login:7, while 2, 3 and 7
    // and the absence of a handler reach it as login:10. The others are accepted. Where the server
    // ends the registration, the indices 0, 1 and 2 send the reasons 901, 902 and 903, and 5 sends
    // 900; the client reports logout:4 each time. In the last row it logs out itself and reports
    // logout:0.
    struct Case {
        bool handler;
        ZelUint32 answer;
        int terminateIndex; // -1: the client logs out
        std::vector<std::string> events;
        const char *reason;
    } cases[] = {
        {false, 0, -1, {"login:10"}, nullptr},
        {true, 1, -1, {"login:7"}, nullptr},
        {true, 2, -1, {"login:10"}, nullptr},
        {true, 3, -1, {"login:10"}, nullptr},
        {true, 7, -1, {"login:10"}, nullptr},
        {true, 0, 0, {"login:0", "logout:4"}, "<reason>901</reason>"},
        {true, 0, 1, {"login:0", "logout:4"}, "<reason>902</reason>"},
        {true, 0, 2, {"login:0", "logout:4"}, "<reason>903</reason>"},
        {true, 0, 5, {"login:0", "logout:4"}, "<reason>900</reason>"},
        {true, 0, -1, {"login:0", "logout:0"}, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.answer) + "/" + std::to_string(k.terminateIndex));
        zeltest::VirtualClock clock;
        ConnectorPair pair(GetParam());
        ASSERT_NE(pair.server, nullptr);
        ASSERT_NE(pair.client, nullptr);
        ZelLogCapture log("all");
        Registrar registrar;
        registrar.answer = k.answer;
        // Set before the log-in, because the register is decided when it arrives.
        if (k.handler) ZelMrspSignalingStackSetRegistrationHandler_(&pair.server->stack, &registrar.base);
        ZelMrspSignalingConnection *connection = &pair.client->connection;
        mrsp_connection_listener::Listener listener;
        ZelMrspSignalingConnectionSetListener(&connection->handle, listener.get());
        ZelUri uri;
        ASSERT_NE(ZelUriConstructFromString(&uri, pair.ServerUri().c_str(), ZelAllocatorGetDefault()), nullptr);
        ZelRemoteEntity *server = ZelMrspSignalingStackBuildAddressFromUri(&pair.client->stack, &uri, nullptr);
        ZelUriDestruct(&uri);
        ASSERT_NE(server, nullptr);
        ZelSignalingCredentials credentials;
        ASSERT_NE(ZelSignalingCredentialsConstructForPassword(&credentials, "bob", "s3cret", "app", ZelAllocatorGetDefault()), nullptr);
        // The connection keeps the server from here on, so the test gives its own reference back,
        // and LetGoOfServer has to undo this on both ways out of the round.
        ASSERT_TRUE(ZelMrspSignalingConnectionSetServer(connection, server, &credentials));
        ZelSignalingCredentialsDestruct(&credentials);
        ZelRemoteEntityRemoveReference(server);
        ZelMrspSignalingConnectionSetAllowPlainOnLoopback(connection, true);

        // 0 says only that the register is under way; the outcome comes through the listener.
        ASSERT_EQ(ZelMrspSignalingConnectionLogin(&connection->handle), 0);
        ASSERT_TRUE(WaitUntil([&] { return !listener.Events().empty(); }));
        // The 1 is the type that credentials made from a password carry, which shows that they
        // arrived as such.
        if (k.handler) EXPECT_TRUE(registrar.events.Heard("register bob 1 s3cret"));
        // The refusals end here. The server must have kept nothing: no dialog, no registration and
        // no sign of life reported to the handler.
        if (k.answer != 0 || !k.handler) {
            EXPECT_EQ(listener.Events(), k.events);
            EXPECT_EQ(ZelMrspSignalingStackGetDialogCount(&pair.server->stack), 0u);
            EXPECT_EQ(ZelMrspSignalingStackGetRegistrationCount(&pair.server->stack), 0u);
            EXPECT_EQ(registrar.alive.load(), 0);
            // This way out skips the end of the loop's body, so it detaches the handler and the
            // server itself before going on to the next case.
            ZelMrspSignalingStackSetRegistrationHandler_(&pair.server->stack, nullptr);
            LetGoOfServer(connection);
            continue;
        }
        EXPECT_EQ(listener.Events().front(), "login:0");
        ZelString id;
        ZelStringConstructDefault(&id, ZelAllocatorGetDefault());
        // The handler's name has replaced the one the client's connector was made with.
        EXPECT_TRUE(ZelMrspSignalingConnectionGetUserId(&connection->handle, &id));
        EXPECT_EQ(zeltest::Str(&id), "alice-id");
        ZelStringDestruct(&id);
        ZelString at, rt;
        ZelStringConstructDefault(&at, ZelAllocatorGetDefault());
        ZelStringConstructDefault(&rt, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelMrspSignalingConnectionGetTokens(connection, &at, &rt));
        EXPECT_EQ(zeltest::Str(&at), "at-9");
        EXPECT_EQ(zeltest::Str(&rt), ""); // none given, none sent
        ZelStringDestruct(&at);
        ZelStringDestruct(&rt);
        // The registrar's reference keeps this object valid after the server has ended the
        // registration and dropped it.
        ZelMrspServerRegistration *r = registrar.last;
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(ZelMrspServerRegistrationGetState(r), ZelUint32(ZEL_MRSPSERVERREGISTRATION_Registered));
        EXPECT_EQ(ZelMrspSignalingStackGetRegistrationCount(&pair.server->stack), 1u);
        EXPECT_EQ(registrar.alive.load(), 1); // the accepting register itself
        EXPECT_EQ(log.Count("MRSP registration \"Peer Alive\" triggered for ."), 1u);
        if (k.terminateIndex >= 0) {
            // The server ends the registration; the case's index selects the reason written into
            // the packet.
            ZelMrspServerRegistrationTerminate(r, static_cast<ZelUint32>(k.terminateIndex));
            ASSERT_TRUE(WaitUntil([&] { return listener.Events().size() == 2; }));
            // One terminate: its packet as the server wrote it and as the client read it.
            EXPECT_EQ(log.Count(std::string("<term>") + k.reason + "</term>"), 2u) << k.reason;
            // Requests are counted where they are sent, so one terminate gives one such line,
            // although its packet is logged twice.
            EXPECT_EQ(log.Count("---> Request 1 <terminate>"), 1u);
            ZelMrspServerRegistrationTerminate(r, 0); // ended: nothing more goes out
            EXPECT_EQ(log.Count("<term><reason>"), 2u);
        } else {
            // The client's refresh (a register without credentials) once it heard nothing for a
            // while: the server answers it without asking its handler again.
            for (int i = 0; i < 4 && log.Count("---> Request 2 <register>") == 0; ++i) pair.Run(clock, 30 * kSecond);
            ASSERT_EQ(log.Count("---> Request 2 <register>"), 1u);
            // The accepting register counted as the first sign of life and the refresh is the
            // second.
            ASSERT_TRUE(WaitUntil([&] { return registrar.alive.load() == 2; }));
            EXPECT_EQ(registrar.events.lines.size(), 1u); // asked once
            // The log-out reaches the server as an unregister, and the handler is told the name it
            // had assigned, not the one in the credentials.
            EXPECT_EQ(ZelMrspSignalingConnectionLogout(&connection->handle), 0);
            ASSERT_TRUE(WaitUntil([&] { return listener.Events().size() == 2; }));
            EXPECT_TRUE(registrar.events.Heard("unregistered alice-id"));
        }
        EXPECT_EQ(listener.Events(), k.events);
        // Both ways of ending meet here: the same final state, and both of the server's tables
        // empty.
        EXPECT_TRUE(WaitUntil([&] { return ZelMrspServerRegistrationGetState(r) == ZEL_MRSPSERVERREGISTRATION_Ended; }));
        EXPECT_TRUE(WaitUntil([&] { return ZelMrspSignalingStackGetDialogCount(&pair.server->stack) == 0; }));
        EXPECT_TRUE(WaitUntil([&] { return ZelMrspSignalingStackGetRegistrationCount(&pair.server->stack) == 0; }));
        // The registrar and the listener end with the round, before the pair. The server must
        // forget the handler, and the client its peer, or the pair's wait for zero remotes would
        // fail.
        ZelMrspSignalingStackSetRegistrationHandler_(&pair.server->stack, nullptr);
        LetGoOfServer(connection);
    }
}

// Each family runs the whole list of cases, with a new pair for each one.
INSTANTIATE_TEST_SUITE_P(Families, MrspConnectorPair, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "IPv6" : "IPv4"; });

// The second interface and the slots that offer nothing.
TEST(MrspConnector, FeaturesAndEmptySlots)
{
    ASSERT_TRUE(ZelMrspEngineInitialize());
    // Nothing runs these timers; the connector is neither started nor bound, so it needs them only
    // for its construction.
    ZelTimerManager timers;
    ASSERT_NE(ZelTimerManagerConstruct(&timers, 16, 1, ZelAllocatorGetDefault()), nullptr);
    // A connector can be made without a name.
    ZelMrspServerSignalingConnector *c = ZelMrspServerSignalingConnectorCreate(nullptr, &timers, ZelAllocatorGetDefault());
    ASSERT_NE(c, nullptr);
    ZelSignalingService *s = ZelMrspServerSignalingConnectorGetService(c);
    EXPECT_EQ(s->owner, &c->refCount);
    // The slot is declared as returning the contact table, so the result is cast to the feature
    // interface before use.
    auto *f = reinterpret_cast<ZelMrspConnectorFeatures *>(s->ops->GetContactManagement(s));
    ASSERT_EQ(f, &c->features);
    EXPECT_EQ(f->self, c);
    // The abilities 1 to 5 in order; the third is the one that is off. The message adds 1 to the
    // index, so a failure at index 2 is reported as feature 3.
    const ZelBool expected[] = {true, true, false, true, true};
    const ZelBool got[] = {f->ops->Feature1(f), f->ops->Feature2(f), f->ops->Feature3(f), f->ops->Feature4(f), f->ops->Feature5(f)};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(got[i], expected[i]) << "feature " << i + 1;
    EXPECT_EQ(s->ops->GetSearchManagement(s), nullptr);
    EXPECT_EQ(s->ops->CreateCallSession(s, "x"), nullptr);
    EXPECT_EQ(s->ops->GetComponentManagement(s), nullptr);
    // A session hook without a listener refuses (6: answered 500).
    EXPECT_EQ(ZelMrspSignalingStackSessionInitiated(&c->stack, nullptr, false), 6);
    // The caller's reference is the only one, so this destroys the connector and its stack; the
    // timers they use are destructed afterwards.
    ZelMrspServerSignalingConnectorRelease(c);
    ZelTimerManagerDestruct(&timers);
    ZelMrspEngineUninitialize();
}

// The stack knows the connectors that own it, in their order, until each is released; a
// conference dialog by address is refused (it would need a session to travel in).
TEST(MrspConnector, ConnectorsRegisterWithTheirStackAndConferenceDialogsByAddressAreRefused)
{
    ASSERT_TRUE(ZelMrspEngineInitialize());
    ZelTimerManager timers;
    ASSERT_NE(ZelTimerManagerConstruct(&timers, 16, 1, ZelAllocatorGetDefault()), nullptr);
    ZelMrspServerSignalingConnector *c = ZelMrspServerSignalingConnectorCreate("mrsp:me@local", &timers, ZelAllocatorGetDefault());
    ASSERT_NE(c, nullptr);
    // The stack's own list and not a copy, so the sizes read through this pointer follow the
    // additions and removals below.
    const ZelVector_ZelVoidPtr *connectors = ZelMrspSignalingStackGetConnectors(&c->stack);
    ASSERT_EQ(ZelVector_ZelVoidPtrSize(connectors), 1u);
    EXPECT_EQ(*ZelVector_ZelVoidPtrAt(connectors, 0), c);
    // A second owner comes after the first; removing one that is not there changes nothing.
    int other = 0;
    // The list holds plain pointers, so the address of an int can stand in for a second owner; it
    // is removed again before that int goes.
    ASSERT_TRUE(ZelMrspSignalingStackAddConnector(&c->stack, &other));
    // The timers were not added as an owner, so both entries must stay in place and in order.
    ZelMrspSignalingStackRemoveConnector(&c->stack, &timers);
    ASSERT_EQ(ZelVector_ZelVoidPtrSize(connectors), 2u);
    EXPECT_EQ(*ZelVector_ZelVoidPtrAt(connectors, 0), c);
    EXPECT_EQ(*ZelVector_ZelVoidPtrAt(connectors, 1), &other);
    ZelMrspSignalingStackRemoveConnector(&c->stack, &other);
    EXPECT_EQ(ZelVector_ZelVoidPtrSize(connectors), 1u);

    ZelSignalingService *s = ZelMrspServerSignalingConnectorGetService(c);
    ZelUri uri;
    ASSERT_NE(ZelUriConstructFromString(&uri, "mrsp:router@127.0.0.1:5060;transport=TCP", ZelAllocatorGetDefault()), nullptr);
    {
        ZelLogCapture log;
        // A conference object is passed, so the refusal is not due to a missing one.
        int listener = 0;
        EXPECT_EQ(s->ops->CreateConferenceDialog(s, nullptr, &uri, nullptr, nullptr, &listener), nullptr);
        // The refusal is told once in the log as well as by the null result, and the count below
        // shows that no half-made dialog stays behind.
        EXPECT_EQ(log.Count("Conference dialogs are carried only in MRSP sessions: none is made over a media router address."), 1u);
    }
    ZelUriDestruct(&uri);
    EXPECT_EQ(ZelCncpManagerGetDialogCount(&c->stack.cncpStack.manager), 0u);
    ZelMrspServerSignalingConnectorRelease(c);
    ZelTimerManagerDestruct(&timers);
    ZelMrspEngineUninitialize();
}

// Creation under each refused allocation gives everything back.
TEST(MrspConnectorRefusals, CreationLeavesNothing)
{
    ASSERT_TRUE(ZelMrspEngineInitialize());
    ZelTimerManager timers;
    ASSERT_NE(ZelTimerManagerConstruct(&timers, 16, 1, ZelAllocatorGetDefault()), nullptr);
    // Runs the body again and again with another allocation refused, so that the different failure
    // branches of Create are taken. A refused round gives null, which Release accepts; a round
    // that gets all its memory gives a connector that the same line destroys.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelMrspServerSignalingConnector *c = ZelMrspServerSignalingConnectorCreate("mrsp:me@local", &timers, ledger.get());
        ZelMrspServerSignalingConnectorRelease(c);
    });
    // More than three rounds show that creation asks for memory several times, and that the
    // refusals reached beyond the first allocation, that of the connector itself.
    EXPECT_GT(rounds, 3u);
    // The timers come from the default allocator, outside the ledger, and serve all the rounds.
    ZelTimerManagerDestruct(&timers);
    ZelMrspEngineUninitialize();
}

} // namespace
