// The portal's room memberships joining conferences: the join and leave of the client room, the
// conference manager's join and leave requests opening the media router session and conference
// member through the service's connector (against the fake router, tests/mrsp/fake_router.py),
// and the session's and member's events turned into the room's listener calls.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Mrsp/Engine/ZelMrspServerSignalingConnector.h"
#include "Os/ZelOs.h"
#include "Portal/PlugIn/ZelPortalMembership.h"
#include "Portal/PlugIn/ZelPortalService.h"
#include "Portal/ZelPortalSessionImpl.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Web/ZelWeb.h"
#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "common/ZelLogCapture.h"
#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelTestSync.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"
#include "mrsp/ZelMrspRouterBed.h"

namespace portalmembership {

// What the client room heard, in order, from any thread.
struct Heard {
    std::mutex mutex;
    std::vector<std::string> events;
    void Add(const std::string &e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(events, {});
    }
    bool Has(const std::string &e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string &x : events)
            if (x == e) return true;
        return false;
    }
};

struct RoomListener {
    ZelRoomMembershipListenerOps table{};
    ZelRoomMembershipListener ops = &table;
    Heard heard;
    static Heard &Of(ZelRoomMembershipListener *l)
    {
        return reinterpret_cast<RoomListener *>(reinterpret_cast<char *>(l) - offsetof(RoomListener, ops))->heard;
    }
    RoomListener()
    {
        table.EnterResult = [](ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt r) { Of(l).Add("joined " + std::to_string(r)); };
        table.Left = [](ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt r) { Of(l).Add("left " + std::to_string(r)); };
        table.OccupantsChanged = [](ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelVector_ZelOccupant *j,
                                    const ZelVector_ZelOccupant *, const ZelVector_ZelOccupant *) {
            Of(l).Add("occupants " + std::to_string(j != nullptr ? ZelVector_ZelOccupantSize(j) : 99));
        };
        table.RemoteCapabilities = [](ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelCapabilities *) {
            Of(l).Add("remote capabilities");
        };
        table.MediaConnected = [](ZelRoomMembershipListener *l, ZelRoomMembership *) { Of(l).Add("media connected"); };
        table.MediaEnableFailed = [](ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt r) {
            Of(l).Add("media failed " + std::to_string(r));
        };
        table.MediaDisabled = [](ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt r) {
            Of(l).Add("media disabled " + std::to_string(r));
        };
    }
    ZelRoomMembershipListener *listener() { return &ops; }
};

// A conference member that records the operations it is asked for, in order.
struct RecordingMember {
    ZelRefCounted ref{};
    ZelConfMembership handle{};
    std::mutex mutex;
    std::vector<std::string> calls;
    bool leaves = true;

    static RecordingMember *Of(ZelConfMembership *c) { return reinterpret_cast<RecordingMember *>(reinterpret_cast<char *>(c) - offsetof(RecordingMember, handle)); }
    void Add(const std::string &c)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(c);
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(calls, {});
    }
    RecordingMember();
    // The membership's member from now on, with a reference of its own.
    void Install(ZelPortalMembership *pm)
    {
        ZelConfMembershipRetain(&handle);
        ZelMutexLock(&pm->mutex);
        pm->member = &handle;
        ZelMutexUnlock(&pm->mutex);
    }
};

const ZelConfMembershipOps kRecordingOps = {
    [](ZelConfMembership *c, ZelConfMembershipListener *) -> ZelBool { RecordingMember::Of(c)->Add("join"); return true; },
    [](ZelConfMembership *c) -> ZelBool { RecordingMember::Of(c)->Add("leave"); return RecordingMember::Of(c)->leaves; },
    [](ZelConfMembership *c) { RecordingMember::Of(c)->Add("release"); },
    [](ZelConfMembership *c, const ZelSource *, const ZelSourceShowParameters *) -> ZelBool { RecordingMember::Of(c)->Add("show"); return true; },
    [](ZelConfMembership *c, const ZelSource *) -> ZelBool { RecordingMember::Of(c)->Add("auto"); return true; },
    [](ZelConfMembership *c, const ZelSource *) -> ZelBool { RecordingMember::Of(c)->Add("hide"); return true; },
    [](ZelConfMembership *c, ZelUint32 n) -> ZelBool { RecordingMember::Of(c)->Add("audio " + std::to_string(n)); return true; },
    [](ZelConfMembership *c, const ZelSourceShowParameters *p, ZelUint32 a, ZelBool show, ZelUint32 b, ZelUint32 d, ZelBool flag) -> ZelBool {
    RecordingMember::Of(c)->Add("video " + std::string(p == nullptr ? "-" : "p") + " " + std::to_string(a) + " " + std::to_string(show) + " " +
               std::to_string(b) + " " + std::to_string(d) + " " + std::to_string(flag));
    return true;
    },
    [](ZelConfMembership *c, ZelUint32 v) -> ZelBool { RecordingMember::Of(c)->Add("self view " + std::to_string(v)); return true; },
    [](ZelConfMembership *c, ZelUint32 v) -> ZelBool { RecordingMember::Of(c)->Add("dynamic view " + std::to_string(v)); return true; },
    [](ZelConfMembership *c, const void *) -> ZelBool { RecordingMember::Of(c)->Add("blocks"); return true; },
    [](ZelConfMembership *) {},
    [](ZelConfMembership *c, const ZelString *t) -> ZelBool { RecordingMember::Of(c)->Add(std::string("display ") + ZelStringCStr(t)); return true; },
    [](ZelConfMembership *c, ZelUint32) -> ZelBool { RecordingMember::Of(c)->Add("ghost"); return true; },
    [](ZelConfMembership *c, const ZelConfMembershipJoinOptions *) -> ZelBool { RecordingMember::Of(c)->Add("options"); return true; },
};

RecordingMember::RecordingMember()
{
    ZelRefCountedConstruct(&ref, [](ZelRefCounted *) {});
    handle.owner = &ref;
    handle.ops = &kRecordingOps;
}

ZelConfMembershipListener *MemberListener(ZelPortalMembership *pm) { return &pm->memberListener; }

// Refuses the blocks of one size (the media router connector's record) while armed.
struct SizeRefusal {
    ZelAllocator base{&Allocate, &Deallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr};
    std::atomic<ZelSizeT> refused{0};
    static void *Allocate(ZelAllocator *a, ZelSizeT size)
    {
        auto *self = reinterpret_cast<SizeRefusal *>(a);
        if (size == self->refused.load()) return nullptr;
        return ZelAllocatorAllocate(ZelAllocatorGetDefault(), size);
    }
    static void Deallocate(ZelAllocator *, void *p, ZelSizeT size) { ZelAllocatorDeallocate(ZelAllocatorGetDefault(), p, size); }
};

class ThreadsPortalMembership : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        zeltest::InitializeNetworkInterfaceModules();
        ASSERT_TRUE(ZelOsInitialize());
        ASSERT_TRUE(ZelWebInitialize());
        ASSERT_TRUE(ZelCsTlsInitialize());
        ASSERT_TRUE(ZelPortalSessionInitialize());
    }
    void SetUp() override
    {
        bed_ = std::make_unique<zeltest::mrsp::RouterBed>(false, std::initializer_list<std::string>{"--scenario", "session"});
        std::string written = "http://127.0.0.1";
        handle_ = ZelPortalServiceCreate(written.data(), 9, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         ZelTimerLoopGetTimerManager(bed_->loop()), nullptr, 0, nullptr, nullptr, &allocator_.base);
        ASSERT_NE(handle_, nullptr);
        service_ = ZelPortalServiceFromHandle(handle_);
        ZelString id;
        ZelStringConstructCStr(&id, "room-1", ZelAllocatorGetDefault());
        room_ = handle_->ops->GetRoom(handle_, &id, nullptr, nullptr);
        ZelStringDestruct(&id);
        ASSERT_NE(room_, nullptr);
        pm_ = ZelPortalMembershipFromHandle(room_);
    }
    void TearDown() override
    {
        if (room_ != nullptr) {
            room_->ops->Shutdown(room_);
            ZelRoomMembershipRelease(room_);
        }
        if (handle_ != nullptr) {
            ZelPortalServiceStop(service_);
            ZelSignalingServiceRelease(handle_);
        }
        bed_.reset();
    }
    // The conference manager's join request as the session's slot gives it.
    ZelBool JoinRequest(const std::string &conference)
    {
        ZelUri router, participant;
        EXPECT_NE(ZelUriConstructFromString(&router, conference.c_str(), ZelAllocatorGetDefault()), nullptr);
        EXPECT_NE(ZelUriConstructFromString(&participant, "mrsp:participant-7@127.0.0.1;transport=TCP", ZelAllocatorGetDefault()),
                  nullptr);
        ZelPortalSessionJoinEventPayload payload{};
        ZelStringConstructCStr(&payload.conferenceId, "room", ZelAllocatorGetDefault());
        ZelString name;
        ZelStringConstructCStr(&name, "Ann", ZelAllocatorGetDefault());
        const ZelBool taken = ZelPortalMembershipJoinRequestFromPortal_(ZelPortalServiceGetSession_(service_), &router, &payload,
                                                                        &participant, &name, false, service_);
        ZelStringDestruct(&name);
        ZelStringDestruct(&payload.conferenceId);
        ZelUriDestruct(&participant);
        ZelUriDestruct(&router);
        return taken;
    }
    ZelPortalMembershipState State() { return ZelPortalMembershipGetState_(pm_); }

    zeltest::VirtualClock clock_;
    SizeRefusal allocator_;
    std::unique_ptr<zeltest::mrsp::RouterBed> bed_;
    ZelSignalingService *handle_ = nullptr;
    ZelPortalService *service_ = nullptr;
    ZelRoomMembership *room_ = nullptr;
    ZelPortalMembership *pm_ = nullptr;
    RoomListener room_listener_;
};

// Join accepts the portal call and waits; the conference manager's join request opens the
// session to the router and the member over it; the session's accept joins the member, whose
// accepted join makes the room JOINED; Leave tells the room and makes it NEW again.
TEST_F(ThreadsPortalMembership, AJoinRequestOpensTheMediaRoadToTheRouterAndLeaveEndsIt)
{
    ASSERT_TRUE(room_->ops->Enter(room_, room_listener_.listener()));
    EXPECT_EQ(State(), ZEL_PORTALMEMBERSHIPSTATE_WAITING);
    EXPECT_EQ(room_listener_.heard.Take(), (std::vector<std::string>{"joined 0", "occupants 0"}));
    {
        // A second join is the caller's mistake: refused with its line.
        ZelLogCapture log("all");
        EXPECT_FALSE(room_->ops->Enter(room_, room_listener_.listener()));
        EXPECT_EQ(log.Count("Join refused: the membership is not new (state 2)"), 1u);
    }

    ZelLogCapture log("all");
    ASSERT_TRUE(JoinRequest(bed_->routerUri()));
    EXPECT_EQ(log.Count("TesmoManager JoinRequest recieved"), 1u);
    ASSERT_TRUE(zeltest::WaitUntil([&] { return State() == ZEL_PORTALMEMBERSHIPSTATE_JOINED; }));
    std::string join;
    do {
        join = bed_->Read("RECV");
    } while (!join.empty() && join.find("\"kind\": \"cJoin\"") == std::string::npos);
    EXPECT_NE(join.find("room"), std::string::npos) << join;
    EXPECT_EQ(log.Count("Session accepted"), 1u);
    EXPECT_EQ(log.Count("Join conference completed, result=0:0"), 1u);
    EXPECT_TRUE(room_listener_.heard.Has("remote capabilities"));
    EXPECT_TRUE(room_listener_.heard.Has("media connected"));
    room_listener_.heard.Take();

    EXPECT_FALSE(room_->ops->Leave(room_));
    EXPECT_EQ(room_listener_.heard.Take(), std::vector<std::string>{"left 1"});
    EXPECT_EQ(State(), ZEL_PORTALMEMBERSHIPSTATE_NEW);
    // NEW again: a new join is taken.
    EXPECT_TRUE(room_->ops->Enter(room_, room_listener_.listener()));
}

// A connector that cannot be made reports 2, a session that cannot be made 3; both leave the
// room WAITING without a member. A join request for no room is taken and changes nothing.
TEST_F(ThreadsPortalMembership, ConnectorAndSessionFailuresReportMediaEnableFailed)
{
    ASSERT_TRUE(room_->ops->Enter(room_, room_listener_.listener()));
    room_listener_.heard.Take();
    allocator_.refused = sizeof(ZelMrspServerSignalingConnector);
    EXPECT_FALSE(JoinRequest(bed_->routerUri()));
    allocator_.refused = 0;
    EXPECT_EQ(room_listener_.heard.Take(), std::vector<std::string>{"media failed 2"});
    EXPECT_EQ(State(), ZEL_PORTALMEMBERSHIPSTATE_WAITING);

    EXPECT_FALSE(JoinRequest("mrsp:router@127.0.0.1:9;transport=NONE"));
    EXPECT_EQ(room_listener_.heard.Take(), std::vector<std::string>{"media failed 3"});
    EXPECT_EQ(State(), ZEL_PORTALMEMBERSHIPSTATE_WAITING);
    EXPECT_EQ(pm_->member, nullptr);

    ZelString other;
    ZelStringConstructCStr(&other, "room-2", ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelPortalSessionSetConferenceEntityId_(ZelPortalServiceGetSession_(service_), &other));
    ZelStringDestruct(&other);
    EXPECT_TRUE(JoinRequest(bed_->routerUri()));
    EXPECT_TRUE(room_listener_.heard.Take().empty());
    EXPECT_EQ(State(), ZEL_PORTALMEMBERSHIPSTATE_WAITING);
}

// The member's events: a completed join (whatever its result) makes the room JOINED and sends
// the member its view settings, with the audio count set before; a termination reports the
// mapped reason and forgets the member; a member that refuses to leave stops the room.
TEST_F(ThreadsPortalMembership, MemberEventsMoveTheRoomAndSendTheViewSettings)
{
    EXPECT_TRUE(room_->ops->SetMaxAudioSources(room_, 5)); // kept until the member joins
    ASSERT_TRUE(room_->ops->Enter(room_, room_listener_.listener()));
    room_listener_.heard.Take();
    RecordingMember member;
    member.Install(pm_);
    {
        ZelLogCapture log("all");
        (*MemberListener(pm_))->JoinCompleted(MemberListener(pm_), &member.handle, 3);
        EXPECT_EQ(log.Count("Join conference completed, result=3:4"), 1u);
    }
    EXPECT_EQ(State(), ZEL_PORTALMEMBERSHIPSTATE_JOINED);
    EXPECT_EQ(room_listener_.heard.Take(), std::vector<std::string>{"media connected"});
    EXPECT_EQ(member.Take(), (std::vector<std::string>{"self view 1", "audio 5", "video - 0 1 0 96 1"}));
    // Joined: the room's source and view calls go to the member.
    EXPECT_TRUE(room_->ops->SetMaxAudioSources(room_, 4));
    EXPECT_TRUE(room_->ops->HideSource(room_, nullptr));
    EXPECT_TRUE(room_->ops->SetSelfViewPolicy(room_, 2));
    EXPECT_EQ(member.Take(), (std::vector<std::string>{"audio 4", "hide", "self view 2"}));

    {
        ZelLogCapture log("all");
        (*MemberListener(pm_))->Terminated(MemberListener(pm_), &member.handle, 9);
        EXPECT_EQ(log.Count("Conference terminated, reason=9:8"), 1u);
    }
    EXPECT_EQ(room_listener_.heard.Take(), std::vector<std::string>{"media disabled 8"});
    EXPECT_EQ(State(), ZEL_PORTALMEMBERSHIPSTATE_WAITING);
    EXPECT_EQ(member.Take(), std::vector<std::string>{"release"});
    EXPECT_EQ(pm_->member, nullptr);
    // Without a member the joined-only calls refuse.
    EXPECT_FALSE(room_->ops->HideSource(room_, nullptr));

    // A member that cannot leave: STOPPED, the room not told; everything refuses from then on.
    member.leaves = false;
    member.Install(pm_);
    ZelMutexLock(&pm_->mutex);
    pm_->state = ZEL_PORTALMEMBERSHIPSTATE_JOINED;
    ZelMutexUnlock(&pm_->mutex);
    EXPECT_FALSE(room_->ops->Leave(room_));
    EXPECT_EQ(member.Take(), std::vector<std::string>{"leave"});
    EXPECT_TRUE(room_listener_.heard.Take().empty());
    EXPECT_EQ(State(), ZEL_PORTALMEMBERSHIPSTATE_STOPPED);
    EXPECT_FALSE(room_->ops->Enter(room_, room_listener_.listener()));
    EXPECT_FALSE(room_->ops->SetMaxAudioSources(room_, 2));
    EXPECT_FALSE(room_->ops->SetFavorite(room_, true));
    EXPECT_TRUE(room_listener_.heard.Take().empty());
    // The member lives on this stack: out of the room before the test ends.
    ZelMutexLock(&pm_->mutex);
    pm_->member = nullptr;
    ZelMutexUnlock(&pm_->mutex);
    ZelConfMembershipUnref(&member.handle);
}

// The log values of the member's join results and end reasons.
TEST(PortalMembershipMaps, JoinResultsAndEndReasons)
{
    const ZelInt results[][2] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 10}, {7, 9}, {8, 10}, {-1, 10}};
    for (const auto &r : results) EXPECT_EQ(ZelPortalMembershipMapJoinResult_(r[0]), r[1]) << r[0];
    const ZelInt reasons[][2] = {{0, 1}, {1, 8}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {9, 8}, {-2, 8}};
    for (const auto &r : reasons) EXPECT_EQ(ZelPortalMembershipMapTerminateReason_(r[0]), r[1]) << r[0];
}

} // namespace portalmembership
