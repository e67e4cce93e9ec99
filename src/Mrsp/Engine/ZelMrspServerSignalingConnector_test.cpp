// The connector against the fake router: its service table opens sessions only for a logged-in
// connection and makes conference members over them; peers' registrations and subscriptions
// are not implemented; incoming sessions are put to the service listener.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Cncp/PlugIn/ZelCncpClientMember.h"
#include "Mrsp/Engine/ZelMrspServerSignalingConnector.h"
#include "Mrsp/Engine/ZelMrspSession.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"
#include "mrsp/ZelMrspRouterBed.h"

namespace {

using zeltest::WaitUntil;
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
    const ZelSignalingSessionListenerOps *ops = &kOps;
    ZelCncpClientMemberListener member{Joined, Left, Terminated, Roster, Modify, Selected, Meshes, ModifyMeshes, nullptr, nullptr};
    Events events;

    static Listeners *OfSession(ZelSignalingSessionListener *l) { return reinterpret_cast<Listeners *>(l); }
    static Listeners *OfMember(ZelCncpClientMemberListener *l)
    {
        return reinterpret_cast<Listeners *>(reinterpret_cast<char *>(l) - offsetof(Listeners, member));
    }
    ZelSignalingSessionListener *session() { return reinterpret_cast<ZelSignalingSessionListener *>(this); }

    static void Accepted(ZelSignalingSessionListener *l, ZelSignalingSession *) { OfSession(l)->events.Add("accepted"); }
    static void Ended(ZelSignalingSessionListener *l, ZelSignalingSession *, ZelInt r) { OfSession(l)->events.Add("terminated:" + std::to_string(r)); }
    static void Completed(ZelSignalingSessionListener *, ZelSignalingSession *) {}
    static void Updated(ZelSignalingSessionListener *, ZelSignalingSession *, ZelBool) {}
    static void UpdateDone(ZelSignalingSessionListener *, ZelSignalingSession *, ZelBool) {}
    static void Show(ZelSignalingSessionListener *, ZelSignalingSession *, const ZelString *, const ZelSourceShowParameters *) {}
    static void Hide(ZelSignalingSessionListener *, ZelSignalingSession *, const ZelString *) {}
    static void Generic(ZelSignalingSessionListener *, ZelSignalingSession *, const char *, const char *, ZelSizeT) {}
    static ZelInt64 Period(ZelSignalingSessionListener *, ZelSignalingSession *) { return 60000000000LL; }
    static constexpr ZelSignalingSessionListenerOps kOps = {Accepted, Ended, Completed, Updated, UpdateDone,
                                                           Show,     Hide,  Generic,   nullptr, Period};

    static void Joined(ZelCncpClientMemberListener *l, ZelCncpClientMember *, ZelUint32 r) { OfMember(l)->events.Add("joined " + std::to_string(r)); }
    static void Left(ZelCncpClientMemberListener *l, ZelCncpClientMember *, ZelBool) { OfMember(l)->events.Add("left"); }
    static void Terminated(ZelCncpClientMemberListener *l, ZelCncpClientMember *, ZelUint32) { OfMember(l)->events.Add("member terminated"); }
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
    RouterBed bed;
    ZelMrspServerSignalingConnector *connector = nullptr;
    ZelSignalingService *service = nullptr;

    ConnectorBed(bool v6, std::initializer_list<std::string> args) : bed(v6, args)
    {
        connector = ZelMrspServerSignalingConnectorCreate("mrsp:me@local", ZelTimerLoopGetTimerManager(bed.loop()), ZelAllocatorGetDefault());
        EXPECT_NE(connector, nullptr);
        if (connector == nullptr) return;
        service = ZelMrspServerSignalingConnectorGetService(connector);
        ZelUri uri;
        const std::string local = "mrsp:connector@" + Host(v6) + ";transport=TCP";
        EXPECT_NE(ZelUriConstructFromString(&uri, local.c_str(), ZelAllocatorGetDefault()), nullptr);
        ZelTransportAddress address;
        const ZelSocketAddress any = zeltest::Addr(v6 ? "[::1]:0" : "127.0.0.1:0");
        ZelTransportAddressConstructFromSocketAddress(&address, bed.tcp(), &any);
        EXPECT_TRUE(ZelMrspServerSignalingConnectorAddListener(connector, &uri, &address));
        ZelTransportAddressDestruct(&address);
        ZelUriDestruct(&uri);
        EXPECT_TRUE(service->ops->Start(service));
    }
    ~ConnectorBed()
    {
        if (connector == nullptr) return;
        service->ops->Stop(service);
        EXPECT_TRUE(WaitUntil([this] { return ZelProtocolStackGetRemoteCount(&connector->stack.protocolStack) == 0; }));
        ZelMrspServerSignalingConnectorRelease(connector);
    }
    ZelSignalingConnection *connection() { return service->ops->GetConnection(service); }
    ZelSignalingSession *CreateSession()
    {
        ZelUri uri;
        if (ZelUriConstructFromString(&uri, bed.routerUri().c_str(), ZelAllocatorGetDefault()) == nullptr) return nullptr;
        ZelSignalingSession *s = service->ops->CreateSession(service, "mrsp:router-user@media", &uri, nullptr);
        ZelUriDestruct(&uri);
        return s;
    }
};

void EndSession(ZelSignalingSession *s)
{
    if (s == nullptr) return;
    s->ops->Stop(s);
    ZelSignalingSessionRelease(s);
}

class MrspConnectorPeer : public ::testing::TestWithParam<bool> {};

// No session before log-in; after it, a session to the router, a conference member over it
// (the owner's slot 6, tunnel = the session) and the member's join accepted.
TEST_P(MrspConnectorPeer, LogInThenSessionAndConferenceJoin)
{
    zeltest::VirtualClock clock;
    ConnectorBed c(GetParam(), {"--scenario", "session"});
    ASSERT_NE(c.connector, nullptr);
    EXPECT_EQ(c.CreateSession(), nullptr);
    ZelSignalingConnection *connection = c.connection();
    ASSERT_EQ(connection, &c.connector->connection.handle);
    ASSERT_EQ(connection->ops->Login(connection), 0);
    ZelSignalingSession *s = c.CreateSession();
    ASSERT_NE(s, nullptr);
    Listeners l;
    ASSERT_TRUE(s->ops->Initiate(s, l.session()));
    ASSERT_TRUE(WaitUntil([&] { return ZelMrspSessionFromHandle(s)->state == ZEL_MRSPSESSION_Active; }));
    EXPECT_EQ(c.service->ops->CreateConferenceMember(c.service, nullptr, nullptr, nullptr, const_cast<char *>("room"), nullptr), nullptr);
    auto *member = static_cast<ZelCncpClientMember *>(
        c.service->ops->CreateConferenceMember(c.service, s, nullptr, nullptr, const_cast<char *>("room"), nullptr));
    ASSERT_NE(member, nullptr);
    ASSERT_TRUE(ZelCncpClientMemberJoin(member, &l.member));
    // The join reaches the router in the session's generic command.
    std::string join;
    do {
        join = c.bed.Read("RECV");
    } while (!join.empty() && join.find("\"kind\": \"cJoin\"") == std::string::npos);
    EXPECT_NE(join.find("<cJoin gm=\\\"gen\\\""), std::string::npos) << join;
    EXPECT_TRUE(WaitUntil([&] { return l.events.Heard("joined 0"); }));
    EXPECT_TRUE(WaitUntil([&] { return l.events.Heard("roster"); }));
    ZelCncpClientMemberTerminate(member);
    ZelCncpClientMemberRelease(member);
    EndSession(s);
}

// The router opens a registration, ends it and opens a subscription on dialogs of its own: no
// handler accepts either, and the unregister finds no dialog.
TEST_P(MrspConnectorPeer, PeersRegistrationsAndSubscriptionsAreNotImplemented)
{
    zeltest::VirtualClock clock;
    ConnectorBed c(GetParam(), {"--scenario", "peer"});
    ASSERT_NE(c.connector, nullptr);
    ASSERT_EQ(c.connection()->ops->Login(c.connection()), 0);
    ZelSignalingSession *s = c.CreateSession();
    ASSERT_NE(s, nullptr);
    Listeners l;
    ASSERT_TRUE(s->ops->Initiate(s, l.session()));
    EXPECT_EQ(c.bed.Read("REPLIES"), "REPLIES [501, 404, 501]");
    // Only the session's dialog is in the table.
    EXPECT_EQ(ZelMrspSignalingStackGetDialogCount(&c.connector->stack), 1u);
    EndSession(s);
}

// An incoming session is put to the service listener; without one it is refused with 500.
TEST_P(MrspConnectorPeer, IncomingSessionsGoToTheServiceListener)
{
    struct Owner {
        ZelMrspServiceListener base{Initiated};
        ZelInt verdict = 0;
        std::atomic<int> asked{0};
        static ZelInt Initiated(ZelMrspServiceListener *l, ZelSignalingSession *, ZelBool)
        {
            auto *self = reinterpret_cast<Owner *>(l);
            self->asked.fetch_add(1);
            return self->verdict;
        }
    };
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
        if (k.listener) c.service->ops->SetIncomingCallListener(c.service, reinterpret_cast<ZelSignalingIncomingCallListener *>(&owner.base));
        ASSERT_EQ(c.connection()->ops->Login(c.connection()), 0);
        ZelSignalingSession *s = c.CreateSession();
        ASSERT_NE(s, nullptr);
        Listeners l;
        ASSERT_TRUE(s->ops->Initiate(s, l.session()));
        EXPECT_EQ(c.bed.Read("REPLIES"), k.replies) << k.verdict;
        EXPECT_EQ(owner.asked.load(), k.listener ? 1 : 0);
        EndSession(s);
        c.service->ops->SetIncomingCallListener(c.service, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Families, MrspConnectorPeer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "IPv6" : "IPv4"; });

// The second interface and the slots that offer nothing.
TEST(MrspConnector, FeaturesAndEmptySlots)
{
    ASSERT_TRUE(ZelMrspEngineInitialize());
    ZelTimerManager timers;
    ASSERT_NE(ZelTimerManagerConstruct(&timers, 16, 1, ZelAllocatorGetDefault()), nullptr);
    ZelMrspServerSignalingConnector *c = ZelMrspServerSignalingConnectorCreate(nullptr, &timers, ZelAllocatorGetDefault());
    ASSERT_NE(c, nullptr);
    ZelSignalingService *s = ZelMrspServerSignalingConnectorGetService(c);
    EXPECT_EQ(s->owner, &c->refCount);
    auto *f = reinterpret_cast<ZelMrspConnectorFeatures *>(s->ops->GetContactManagement(s));
    ASSERT_EQ(f, &c->features);
    EXPECT_EQ(f->self, c);
    const ZelBool expected[] = {true, true, false, true, true};
    const ZelBool got[] = {f->ops->Feature1(f), f->ops->Feature2(f), f->ops->Feature3(f), f->ops->Feature4(f), f->ops->Feature5(f)};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(got[i], expected[i]) << "feature " << i + 1;
    EXPECT_EQ(s->ops->GetSearchManagement(s), nullptr);
    EXPECT_EQ(s->ops->CreateCallSession(s, "x"), nullptr);
    EXPECT_EQ(s->ops->GetComponentManagement(s), nullptr);
    // A session hook without a listener refuses (6: answered 500).
    EXPECT_EQ(ZelMrspSignalingStackSessionInitiated(&c->stack, nullptr, false), 6);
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
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelMrspServerSignalingConnector *c = ZelMrspServerSignalingConnectorCreate("mrsp:me@local", &timers, ledger.get());
        ZelMrspServerSignalingConnectorRelease(c);
    });
    EXPECT_GT(rounds, 3u);
    ZelTimerManagerDestruct(&timers);
    ZelMrspEngineUninitialize();
}

} // namespace
