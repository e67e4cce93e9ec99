// The portal's room memberships joining conferences: the join and leave of the client room, the
// conference manager's join and leave requests opening the media router session and conference
// member through the service's connector (against the fake router, tests/mrsp/fake_router.py),
// and the session's and member's events turned into the room's listener calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ConferenceServer/ConfData/ZelCsConfDataMessage.h"
#include "ConferenceServer/EpClient/ZelCsEpClient.h"
#include "Mrsp/Engine/ZelMrspServerSignalingConnector.h"
#include "Portal/ZelPortalSessionEntryPoints.h"
#include "Signaling/ZelChatMessage.h"
#include "Utils/ZelStringVector.h"
#include "Os/ZelOs.h"
#include "Portal/PlugIn/ZelPortalMembership.h"
#include "Portal/PlugIn/ZelPortalService.h"
#include "Portal/ZelPortalSessionImpl.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Web/ZelWeb.h"
#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "common/ZelLogCapture.h"
#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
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
    // What was heard but the selection, whose package the router reports on its own schedule.
    std::vector<std::string> TakeButSelections()
    {
        std::vector<std::string> out;
        for (std::string &e : Take())
            if (e.rfind("selected", 0) != 0) out.push_back(std::move(e));
        return out;
    }
    // The chat messages heard (the rest is dropped).
    std::vector<std::string> TakeMessages()
    {
        std::vector<std::string> out;
        for (std::string &e : Take())
            if (e.rfind("message from", 0) == 0) out.push_back(std::move(e));
        return out;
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
                                    const ZelVector_ZelOccupant *u, const ZelVector_ZelOccupant *g) {
            if (u == nullptr && g == nullptr) {
                Of(l).Add("occupants " + std::to_string(j != nullptr ? ZelVector_ZelOccupantSize(j) : 99));
                return;
            }
            auto names = [](const ZelVector_ZelOccupant *v) {
                std::string out;
                for (const ZelOccupant *o = v->begin; o != v->end; ++o)
                    out += std::string(out.empty() ? "" : ",") + ZelStringCStr(&o->name) + "=" + ZelStringCStr(&o->displayName);
                return out;
            };
            Of(l).Add("occupants +[" + names(j) + "] ~[" + names(u) + "] -[" + names(g) + "]");
        };
        table.ConferenceMemberInfo = [](ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelVector_ZelMemberInfo *a,
                                        const ZelVector_ZelMemberInfo *u, const ZelVector_ZelString *r) {
            auto ids = [](const ZelVector_ZelMemberInfo *v) {
                std::string out;
                if (v != nullptr)
                    for (const ZelMemberInfo *e = v->begin; e != v->end; ++e)
                        out += std::string(out.empty() ? "" : ",") + ZelStringCStr(&e->id) + (e->isLocal ? "(local)" : "");
                return out;
            };
            std::string gone;
            if (r != nullptr)
                for (const ZelString *x = r->begin; x != r->end; ++x) gone += std::string(gone.empty() ? "" : ",") + ZelStringCStr(x);
            Of(l).Add("members +[" + ids(a) + "] ~[" + ids(u) + "] -[" + gone + "]");
        };
        table.SelectedParticipantsChanged = [](ZelRoomMembershipListener *l, ZelRoomMembership *, const void *a, const void *b) {
            const auto n = static_cast<ZelSizeT>(reinterpret_cast<std::uintptr_t>(b));
            std::string out;
            for (ZelSizeT i = 0; i < n; ++i) out += std::string(out.empty() ? "" : ",") + ZelStringCStr(&static_cast<const ZelString *>(a)[i]);
            Of(l).Add("selected " + std::to_string(n) + " [" + out + "]" + (a == nullptr ? " none" : ""));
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
        table.MessageReceived = [](ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelChatMessage *m, ZelBool live, ZelBool *) {
            Of(l).Add(std::string("message from ") + ZelStringCStr(ZelChatMessageGetParticipantId(m)) +
                      (ZelChatMessageIsLocal(m) ? " (self)" : "") + (live ? "" : " (old)") + ": " + ZelStringCStr(ZelChatMessageGetBody(m)));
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

const std::string kParticipantUri = "mrsp:participant-7@127.0.0.1;transport=TCP";

// A conference-data Notify of participant entries {info type, user id, participant URI}.
std::string Notify(const std::vector<std::vector<std::string>> &entries)
{
    std::string body;
    int n = 0;
    for (const auto &e : entries) {
        const std::string number = std::to_string(++n);
        body += "<Participants><InfoType>" + e[0] + "</InfoType><AltId>alt-" + number + "</AltId><EndpointId>ep-" + number +
                "</EndpointId><ParticipantUri>" + e[2] + "</ParticipantUri>" +
                (e[1].empty() ? "" : "<UserId>" + e[1] + "</UserId>") +
                "<ClientType>None</ClientType><Clearance>None</Clearance><Job>None</Job><VideoBlocked>false</VideoBlocked>"
                "<AudioBlocked>false</AudioBlocked><ShareBlocked>false</ShareBlocked></Participants>";
    }
    return std::string("<ConfDataMessage xmlns=\"") + ZELCSCONFDATAPARSER_NAMESPACE +
           "\"><Version>1.0.1.0</Version><MessageId>7</MessageId><MessageType>Notify</MessageType><ParticipantTable><Full>false"
           "</Full><Updates>" + body + "</Updates></ParticipantTable></ConfDataMessage>";
}

// A conference text message as a participant's client writes it.
std::string TextMsg(const std::string &text, bool broadcast)
{
    ZelString t;
    ZelStringConstructCStr(&t, text.c_str(), ZelAllocatorGetDefault());
    ZelCsConfMsgParserMessage m;
    std::string xml;
    if (ZelCsConfMsgConstructText(&m, 3, &t, broadcast) != nullptr) {
        ZelString out;
        if (ZelCsConfMsgEncodeToXml(&out, &m) != nullptr) {
            xml = ZelStringCStr(&out);
            ZelStringDestruct(&out);
        }
        ZelCsConfMsgParserMessageDestruct(&m);
    }
    ZelStringDestruct(&t);
    return xml;
}

std::vector<std::string> MemberKeys(ZelPortalMembership *pm)
{
    std::vector<std::string> keys;
    ZelMutexLock(&pm->mutex);
    for (auto it = ZelUnordered_ZelString__ZelPortalRoomMemberBegin(&pm->members);
         it.node != ZelUnordered_ZelString__ZelPortalRoomMemberEnd(&pm->members).node;
         it = ZelUnorderedMapIteratorNext(ZelString, ZelPortalRoomMember)(&it)) {
        const ZelPortalRoomMember &m = ZelUnorderedMapIteratorContentOf(ZelString, ZelPortalRoomMember)(&it)->second;
        keys.push_back(std::string(ZelStringCStr(&m.id)) + " " + ZelStringCStr(&m.participantId) + " " + ZelStringCStr(&m.uri));
    }
    ZelMutexUnlock(&pm->mutex);
    std::sort(keys.begin(), keys.end());
    return keys;
}

class ThreadsPortalMembership : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        zeltest::InitializeNetworkInterfaceModules();
        ASSERT_TRUE(ZelOsInitialize());
        ASSERT_TRUE(ZelWebInitialize());
        ASSERT_TRUE(ZelCsTlsInitialize());
        ASSERT_TRUE(ZelPortalSessionInitialize());
        ASSERT_TRUE(ZelCsConfDataInitialize());
        ASSERT_TRUE(ZelCsConfMsgInitialize());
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
        EXPECT_NE(ZelUriConstructFromString(&participant, kParticipantUri.c_str(), ZelAllocatorGetDefault()), nullptr);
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

// The tests that open a real conference member over the router (the router's threads and the
// member's run the conference-control stack at once).
class ThreadsPortalMediaRoad : public ThreadsPortalMembership {};

// Join accepts the portal call and waits; the conference manager's join request opens the
// session to the router and the member over it; the session's accept joins the member, whose
// accepted join makes the room JOINED; Leave tells the room and makes it NEW again.
TEST_F(ThreadsPortalMediaRoad, AJoinRequestOpensTheMediaRoadToTheRouterAndLeaveEndsIt)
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
    // The router's participant list and its change reach the room (no member is known here: the
    // entries keep their URIs).
    EXPECT_TRUE(zeltest::WaitUntil([&] { return room_listener_.heard.Has("members +[] ~[] -[mrsp:bob@media]"); }));
    EXPECT_TRUE(room_listener_.heard.Has("members +[mrsp:bob@media,carol@conf] ~[] -[]"));
    room_listener_.heard.Take();

    EXPECT_FALSE(room_->ops->Leave(room_));
    // The router answers the member's leave on the road's thread; the room lets its member go
    // from inside that answer (the member's last reference) and stays left.
    ASSERT_TRUE(zeltest::WaitUntil([&] {
        ZelMutexLock(&pm_->mutex);
        const bool gone = pm_->member == nullptr;
        ZelMutexUnlock(&pm_->mutex);
        return gone;
    }));
    EXPECT_EQ(log.Count("Leave conference completed, acked=1"), 1u);
    EXPECT_EQ(room_listener_.heard.TakeButSelections(), std::vector<std::string>{"left 1"});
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
    // The service's stop ends the room's media road: the member is let go.
    ZelPortalServiceStop(service_);
    EXPECT_EQ(member.Take(), std::vector<std::string>{"release"});
    EXPECT_EQ(pm_->member, nullptr);
    EXPECT_EQ(__atomic_load_n(&member.ref.refCount, __ATOMIC_ACQUIRE), 1);
}

// The member's completed leave: a room that stays (the conference ended the member's part)
// hears media disabled 0 and waits; from a member the room no longer holds it changes nothing;
// a room that left itself is NEW and stays so, and only lets the member go.
TEST_F(ThreadsPortalMembership, TheMembersCompletedLeaveMovesOnlyARoomThatHasNotLeft)
{
    ASSERT_TRUE(room_->ops->Enter(room_, room_listener_.listener()));
    room_listener_.heard.Take();
    const auto joinedWith = [&](RecordingMember &m) {
        m.Install(pm_);
        ZelMutexLock(&pm_->mutex);
        pm_->state = ZEL_PORTALMEMBERSHIPSTATE_JOINED;
        ZelMutexUnlock(&pm_->mutex);
    };
    const auto completed = [&](RecordingMember &m) { (*MemberListener(pm_))->LeaveCompleted(MemberListener(pm_), &m.handle); };

    RecordingMember first;
    joinedWith(first);
    completed(first);
    EXPECT_EQ(room_listener_.heard.Take(), std::vector<std::string>{"media disabled 0"});
    EXPECT_EQ(State(), ZEL_PORTALMEMBERSHIPSTATE_WAITING);
    EXPECT_EQ(first.Take(), std::vector<std::string>{"release"});
    EXPECT_EQ(pm_->member, nullptr);

    RecordingMember second;
    joinedWith(second);
    completed(first);
    EXPECT_TRUE(room_listener_.heard.Take().empty());
    EXPECT_EQ(State(), ZEL_PORTALMEMBERSHIPSTATE_JOINED);
    EXPECT_TRUE(second.Take().empty());
    EXPECT_EQ(pm_->member, &second.handle);

    EXPECT_FALSE(room_->ops->Leave(room_));
    EXPECT_EQ(room_listener_.heard.Take(), std::vector<std::string>{"left 1"});
    EXPECT_EQ(second.Take(), std::vector<std::string>{"leave"});
    completed(second);
    EXPECT_TRUE(room_listener_.heard.Take().empty());
    EXPECT_EQ(State(), ZEL_PORTALMEMBERSHIPSTATE_NEW);
    EXPECT_EQ(second.Take(), std::vector<std::string>{"release"});
    EXPECT_EQ(pm_->member, nullptr);
    for (RecordingMember *m : {&first, &second}) EXPECT_EQ(__atomic_load_n(&m->ref.refCount, __ATOMIC_ACQUIRE), 1);
    EXPECT_TRUE(room_->ops->Enter(room_, room_listener_.listener()));
}

// A new join takes the earlier road's member out before it lets it go: whatever that member
// still reports (its join completing, the conference ending it) leaves the new call alone.
TEST_F(ThreadsPortalMembership, EventsOfAMemberTheRoomNoLongerHoldsChangeNothing)
{
    ASSERT_TRUE(room_->ops->Enter(room_, room_listener_.listener()));
    room_listener_.heard.Take();
    const ZelPortalMembershipState entered = State();
    RecordingMember earlier, current;
    earlier.Install(pm_);
    ZelMutexLock(&pm_->mutex);
    pm_->member = nullptr; // taken out by the new join, its reference still held until it is let go
    ZelMutexUnlock(&pm_->mutex);
    ZelConfMembership *listening = &earlier.handle;
    const auto joined = [&](ZelConfMembership *m) { (*MemberListener(pm_))->JoinCompleted(MemberListener(pm_), m, 0); };
    const auto ended = [&](ZelConfMembership *m) { (*MemberListener(pm_))->Terminated(MemberListener(pm_), m, 9); };
    const auto expectUntouched = [&](ZelPortalMembershipState state) {
        EXPECT_TRUE(room_listener_.heard.Take().empty());
        EXPECT_EQ(State(), state);
        EXPECT_TRUE(current.Take().empty());
        EXPECT_TRUE(earlier.Take().empty());
    };
    // Between the two: the room holds no member.
    joined(listening);
    ended(listening);
    expectUntouched(entered);

    current.Install(pm_);
    ZelMutexLock(&pm_->mutex);
    pm_->state = ZEL_PORTALMEMBERSHIPSTATE_CONNECTING;
    ZelMutexUnlock(&pm_->mutex);
    joined(listening);
    ended(listening);
    expectUntouched(ZEL_PORTALMEMBERSHIPSTATE_CONNECTING);
    EXPECT_EQ(pm_->member, &current.handle);
    ZelConfMembershipUnref(listening);

    // The room's own member still moves it.
    joined(&current.handle);
    EXPECT_EQ(State(), ZEL_PORTALMEMBERSHIPSTATE_JOINED);
    EXPECT_EQ(room_listener_.heard.Take(), std::vector<std::string>{"media connected"});
    EXPECT_EQ(current.Take().size(), 3u); // the view settings
    ended(&current.handle);
    EXPECT_EQ(room_listener_.heard.Take(), std::vector<std::string>{"media disabled 8"});
    EXPECT_EQ(State(), ZEL_PORTALMEMBERSHIPSTATE_WAITING);
    EXPECT_EQ(current.Take(), std::vector<std::string>{"release"});
    EXPECT_EQ(pm_->member, nullptr);
    for (RecordingMember *m : {&earlier, &current}) EXPECT_EQ(__atomic_load_n(&m->ref.refCount, __ATOMIC_ACQUIRE), 1);
}

// The router's conference data names the participants by the portal's user ids: an Add enters
// a member under its key (a later Add of the key only moves its URI), other entries change
// nothing; data that names a source participant is not the router's and is dropped. Text
// messages reach the room from members only, a private one with the private prefix and the
// sender's key; chat sent privately goes to the one participant and is shown locally, the bare
// prefix is public.
TEST_F(ThreadsPortalMediaRoad, ConferenceDataKeysTheMembersAndChatReachesThemPubliclyOrPrivately)
{
    ASSERT_TRUE(room_->ops->Enter(room_, room_listener_.listener()));
    ASSERT_TRUE(JoinRequest(bed_->routerUri()));
    ASSERT_TRUE(zeltest::WaitUntil([&] { return State() == ZEL_PORTALMEMBERSHIPSTATE_JOINED; }));
    // The router's own rosters first: after them no full list replaces the members entered here.
    ASSERT_TRUE(zeltest::WaitUntil([&] { return room_listener_.heard.Has("members +[] ~[] -[mrsp:bob@media]"); }));
    room_listener_.heard.TakeMessages();
    {
        ZelLogCapture log("all");
        ZelPortalMembershipGenericData_(pm_, "mrsp:someone@r", "ConfData", Notify({{"Add", "t:eve:9", "mrsp:eve@r"}}).c_str());
        EXPECT_EQ(log.Count("Invalid ConfData sourceParticipantId, ignoring."), 1u);
        ZelPortalMembershipGenericData_(pm_, nullptr, "confdata", "<not-conf-data/>");
        EXPECT_EQ(log.Count("Invalid ConfData message received, ignoring."), 1u);
    }
    EXPECT_TRUE(MemberKeys(pm_).empty());
    {
        ZelLogCapture log("all");
        ZelPortalMembershipGenericData_(pm_, nullptr, "ConfData",
                                        Notify({{"Add", "t:alice:1042", "mrsp:alice@r"},
                                                {"Add", "t:bob:0", "mrsp:bob@r"},
                                                {"Add", "", "mrsp:nobody@r"},
                                                {"Add", "t:me:77", kParticipantUri}})
                                            .c_str());
        EXPECT_EQ(log.Count("Update notification processed."), 1u);
        EXPECT_EQ(log.Count("#1: type=Add, altId=alt-2"), 1u);
    }
    EXPECT_EQ(MemberKeys(pm_), (std::vector<std::string>{"Guest_bob bob mrsp:bob@r", "User_1042 alice mrsp:alice@r",
                                                         "User_77 me " + kParticipantUri}));
    ZelPortalMembershipGenericData_(pm_, nullptr, "ConfData",
                                    Notify({{"Add", "x:alice:1042", "mrsp:alice2@r"}, {"Remove", "t:bob:0", "mrsp:bob@r"}}).c_str());
    EXPECT_EQ(MemberKeys(pm_), (std::vector<std::string>{"Guest_bob bob mrsp:bob@r", "User_1042 alice mrsp:alice2@r",
                                                         "User_77 me " + kParticipantUri}));

    // Messages: public, private, from no member, and a kind that is only logged.
    {
        ZelLogCapture log("all");
        ZelPortalMembershipGenericData_(pm_, "mrsp:alice2@r", "ConfMsg", TextMsg("hello all", true).c_str());
        ZelPortalMembershipGenericData_(pm_, "mrsp:alice2@r", "ConfMsg", TextMsg("psst", false).c_str());
        ZelPortalMembershipGenericData_(pm_, "mrsp:stranger@r", "ConfMsg", TextMsg("hi", true).c_str());
        ZelPortalMembershipGenericData_(pm_, "mrsp:alice2@r", "ConfMsg", "<broken");
        EXPECT_EQ(log.Count("ConfClientConfMsgRecvd: Text ConfMsg received from mrsp:stranger@r."), 1u);
        EXPECT_EQ(log.Count("ConfClientConfMsgRecvd: Invalid ConfMsg message received, ignoring."), 1u);
    }
    EXPECT_EQ(room_listener_.heard.TakeMessages(),
              (std::vector<std::string>{"message from User_1042: hello all",
                                        std::string("message from User_1042: ") + kZelPortalPrivatePrefix + "User_1042:messageBody:psst"}));

    // Sending: private to alice (to her URI only) and shown here; the bare prefix is public.
    auto send = [&](const std::string &text) {
        ZelString t;
        ZelStringConstructCStr(&t, text.c_str(), ZelAllocatorGetDefault());
        const ZelBool sent = room_->ops->SendMessage(room_, &t);
        ZelStringDestruct(&t);
        return sent;
    };
    EXPECT_TRUE(send(std::string(kZelPortalPrivatePrefix) + "User_1042:messageBody:hi"));
    std::string packet;
    do {
        packet = bed_->Read("RECV");
    } while (!packet.empty() && packet.find("ConfMsg") == std::string::npos);
    EXPECT_NE(packet.find("mrsp:alice2@r"), std::string::npos) << packet;
    EXPECT_EQ(room_listener_.heard.TakeMessages(), (std::vector<std::string>{std::string("message from User_77 (self): ") + kZelPortalPrivatePrefix +
                                                                     "User_77:messageBody:hi"}));
    EXPECT_TRUE(send(kZelPortalPrivatePrefix));
    do {
        packet = bed_->Read("RECV");
    } while (!packet.empty() && packet.find("ConfMsg") == std::string::npos);
    EXPECT_EQ(packet.find("mrsp:alice2@r"), std::string::npos) << packet;
    EXPECT_TRUE(room_listener_.heard.TakeMessages().empty());

    // The conference's end forgets its participants.
    (*MemberListener(pm_))->Terminated(MemberListener(pm_), pm_->member, 2);
    EXPECT_TRUE(MemberKeys(pm_).empty());
    EXPECT_FALSE(send("after the end"));
}

std::string ManagerMessage(zeltest::PeerProcess &peer)
{
    return peer.ReadUntil("{\"event\": \"message\"", std::chrono::seconds(120)).value_or("");
}
void ManagerControl(zeltest::PeerProcess &peer, const std::string &json)
{
    ASSERT_TRUE(peer.Write(json + "\n"));
    ASSERT_TRUE(peer.ReadUntil("{\"event\": \"done\"", std::chrono::seconds(120)).has_value()) << json;
}

// The whole road with the conference manager's double (tests/conference/epmp_manager.py) and
// the fake router: the session's endpoint client runs, the room joins (the manager hears the
// accepted call), the manager's JoinConf reaches the room through the session's join slot, the
// room's conference is joined at the router, its rosters reach the room, chat goes out, and
// Leave tells the manager.
TEST_F(ThreadsPortalMediaRoad, FromTheManagersJoinToTheRoutersConferenceAndBack)
{
    zeltest::PeerProcess manager(ZEL_PORTAL_MANAGER, {}, std::chrono::seconds(120));
    ZEL_REQUIRE_PEER(manager.ready(), "/usr/bin/python3 (Debian package python3)");
    // A service whose session knows the manager's address.
    room_->ops->Shutdown(room_);
    ZelRoomMembershipRelease(room_);
    room_ = nullptr;
    ZelPortalServiceStop(service_);
    ZelSignalingServiceRelease(handle_);
    const std::string tm = "TesmoManager@127.0.0.1:" + std::to_string(manager.port());
    std::string written = "http://127.0.0.1";
    handle_ = ZelPortalServiceCreate(written.data(), 9, nullptr, nullptr, nullptr, nullptr, nullptr, ZelTimerLoopGetTimerManager(bed_->loop()),
                                     nullptr, 0, tm.c_str(), nullptr, &allocator_.base);
    ASSERT_NE(handle_, nullptr);
    service_ = ZelPortalServiceFromHandle(handle_);
    ZelPortalSession *session = ZelPortalServiceGetSession_(service_);
    ZelPortalSessionSetHasValidInterface_(session, true);
    ZelPortalSessionSetStateDirect_(*session, ZEL_PORTALSESSION_STATE_Connecting);
    ASSERT_EQ(ZelPortalSessionRestartEpClient(session), 200);
    ZelCsEpClient *client = ZelPortalSessionGetEpClient_(session);
    ASSERT_NE(client, nullptr);
    EXPECT_NE(ManagerMessage(manager).find("\"type\": \"ConnCheck\""), std::string::npos);
    EXPECT_NE(ManagerMessage(manager).find("\"type\": \"Join\""), std::string::npos);
    const auto waitState = [client](ZelCsEpClientState wanted) {
        return zeltest::WaitUntil([&] {
            ZelCsEpClientState state = -1;
            ZelCsEpClientGetStatus(client, &state);
            return state == wanted;
        });
    };
    ASSERT_TRUE(waitState(ZELCSEPCLIENT_State_WaitStartUpdating));
    ManagerControl(manager, R"({"op": "send", "command": "StartUpdates"})");
    ASSERT_TRUE(waitState(ZELCSEPCLIENT_State_Running));
    (void)ManagerMessage(manager);
    ZelPortalSessionSetStateDirect_(*session, ZEL_PORTALSESSION_STATE_Active);

    ZelString id;
    ZelStringConstructCStr(&id, "conf-1", ZelAllocatorGetDefault());
    room_ = handle_->ops->GetRoom(handle_, &id, nullptr, nullptr);
    ZelStringDestruct(&id);
    ASSERT_NE(room_, nullptr);
    pm_ = ZelPortalMembershipFromHandle(room_);
    ASSERT_TRUE(room_->ops->Enter(room_, room_listener_.listener()));
    EXPECT_NE(ManagerMessage(manager).find("\"type\": \"EndpointChanged\""), std::string::npos); // the accepted call

    // The manager's join: the router's address; the room opens its media road to it.
    const std::string router = "mrsp:router@127.0.0.1:" + bed_->routerUri().substr(bed_->routerUri().rfind(':') + 1);
    ManagerControl(manager, R"({"op": "send", "command": "JoinConf", "fields": [["ConferenceId", "room"], ["DisplayName", "Ann"], )"
                            R"(["Resume", "false"], ["RouterId", "router-1"], ["RouterAddress", ")" + router + R"("]]})");
    ASSERT_TRUE(zeltest::WaitUntil([&] { return State() == ZEL_PORTALMEMBERSHIPSTATE_JOINED; }));
    std::string join;
    do {
        join = bed_->Read("RECV");
    } while (!join.empty() && join.find("\"kind\": \"cJoin\"") == std::string::npos);
    EXPECT_NE(join.find("room"), std::string::npos) << join;
    EXPECT_TRUE(zeltest::WaitUntil([&] { return room_listener_.heard.Has("members +[] ~[] -[mrsp:bob@media]"); }));

    // Chat out, then the room leaves: the manager hears it.
    ZelString text;
    ZelStringConstructCStr(&text, "hello room", ZelAllocatorGetDefault());
    EXPECT_TRUE(room_->ops->SendMessage(room_, &text));
    ZelStringDestruct(&text);
    std::string chat;
    do {
        chat = bed_->Read("RECV");
    } while (!chat.empty() && chat.find("hello room") == std::string::npos);
    EXPECT_NE(chat.find("ConfMsg"), std::string::npos) << chat;
    room_listener_.heard.Take();
    EXPECT_FALSE(room_->ops->Leave(room_));
    EXPECT_EQ(room_listener_.heard.TakeButSelections(), std::vector<std::string>{"left 1"});
    EXPECT_EQ(State(), ZEL_PORTALMEMBERSHIPSTATE_NEW);
    // After the endpoint's answer to the JoinConf, the manager hears the leave.
    std::string left;
    do {
        left = ManagerMessage(manager);
    } while (!left.empty() && left.find("\"type\": \"EndpointChanged\"") == std::string::npos);
    EXPECT_FALSE(left.empty());
}

// A roster entry {conference URI, display text}.
struct Entries {
    ZelVector_ZelMemberInfo v;
    Entries(std::initializer_list<std::pair<std::string, std::string>> list)
    {
        ZelVector_ZelMemberInfoConstruct(&v, ZelAllocatorGetDefault());
        for (const auto &e : list) {
            ZelMemberInfo m;
            ZelMemberInfoConstruct(&m, e.first.c_str(), ZelAllocatorGetDefault());
            ZelStringAssignCStr(&m.displayText, e.second.c_str());
            ZelVector_ZelMemberInfoPushBack(&v, &m);
            ZelMemberInfoDestruct(&m);
        }
    }
    ~Entries() { ZelVector_ZelMemberInfoDestruct(&v); }
};

// The conference's rosters name participants by their URIs: the room hears them under the
// members' keys and names; the full list tells who joined (first named), who was known and who
// left (and forgets them); changes count only while JOINED; the selection is re-keyed too.
TEST_F(ThreadsPortalMembership, RostersReachTheRoomUnderTheMembersKeys)
{
    ASSERT_TRUE(room_->ops->Enter(room_, room_listener_.listener()));
    ZelMutexLock(&pm_->mutex);
    pm_->state = ZEL_PORTALMEMBERSHIPSTATE_JOINED;
    ZelStringAssignCStr(&pm_->participantUri, "mrsp:alice@r");
    ZelMutexUnlock(&pm_->mutex);
    room_listener_.heard.Take();
    ZelPortalMembershipGenericData_(pm_, nullptr, "ConfData",
                                    Notify({{"Add", "t:alice:1042", "mrsp:alice@r"}, {"Add", "t:bob:0", "mrsp:bob@r"},
                                            {"Add", "t:carol:0", "mrsp:carol@r"}})
                                        .c_str());
    {
        Entries list({{"mrsp:alice@r", "Alice A"}, {"mrsp:carol@r", ""}, {"mrsp:x@r", "X"}});
        // Alice's entry names a camera: her member keeps it.
        ZelString camera;
        ZelStringConstructCStr(&camera, "cam-1", ZelAllocatorGetDefault());
        ZelSource source;
        ASSERT_NE(ZelSourceConstruct(&source, ZEL_SOURCETYPE_InteractiveVideo, &camera, ZelAllocatorGetDefault()), nullptr);
        ASSERT_TRUE(ZelVector_ZelSourcePushBack(&list.v.begin->sources, &source));
        ZelSourceDestruct(&source);
        ZelStringDestruct(&camera);
        ZelPortalMembershipParticipantList_(pm_, &list.v);
    }
    {
        ZelString alice;
        ZelStringConstructCStr(&alice, "User_1042", ZelAllocatorGetDefault());
        ZelMutexLock(&pm_->mutex);
        auto it = ZelUnordered_ZelString__ZelPortalRoomMemberFind(&pm_->members, &alice);
        const bool found = it.node != ZelUnordered_ZelString__ZelPortalRoomMemberEnd(&pm_->members).node;
        const ZelSizeT sources =
            found ? ZelVector_ZelSourceSize(&ZelUnorderedMapIteratorContentOf(ZelString, ZelPortalRoomMember)(&it)->second.sources) : 0;
        ZelMutexUnlock(&pm_->mutex);
        EXPECT_TRUE(found);
        EXPECT_EQ(sources, 1u);
        ZelStringDestruct(&alice);
    }
    EXPECT_EQ(room_listener_.heard.Take(),
              (std::vector<std::string>{"occupants +[User_1042=Alice A,Guest_carol=mrsp:carol@r] ~[] -[Guest_bob=]",
                                        "members +[User_1042(local),Guest_carol,mrsp:x@r] ~[] -[]"}));
    EXPECT_EQ(MemberKeys(pm_), (std::vector<std::string>{"Guest_carol carol mrsp:carol@r", "User_1042 alice mrsp:alice@r"}));
    {
        Entries again({{"mrsp:alice@r", "Alice B"}});
        ZelPortalMembershipParticipantList_(pm_, &again.v);
    }
    EXPECT_EQ(room_listener_.heard.Take(), (std::vector<std::string>{"occupants +[] ~[User_1042=Alice A] -[Guest_carol=mrsp:carol@r]",
                                                                     "members +[User_1042(local)] ~[] -[]"}));

    ZelPortalMembershipGenericData_(pm_, nullptr, "ConfData", Notify({{"Add", "t:dave:7", "mrsp:dave@r"}}).c_str());
    {
        Entries joined({{"mrsp:dave@r", "Dave"}, {"mrsp:y@r", "Y"}});
        ZelVector_ZelString left;
        ZelStringVectorConstruct(&left, ZelAllocatorGetDefault());
        ZelStringVectorAddCStr(&left, "mrsp:alice@r", false);
        ZelPortalMembershipParticipantChanges_(pm_, &joined.v, nullptr, &left);
        ZelMutexLock(&pm_->mutex);
        pm_->state = ZEL_PORTALMEMBERSHIPSTATE_WAITING;
        ZelMutexUnlock(&pm_->mutex);
        ZelPortalMembershipParticipantChanges_(pm_, &joined.v, nullptr, &left); // not joined: nothing
        ZelStringVectorDestruct(&left);
    }
    EXPECT_EQ(room_listener_.heard.Take(), (std::vector<std::string>{"occupants +[User_7=Dave] ~[] -[User_1042=mrsp:alice@r]",
                                                                     "members +[User_7,mrsp:y@r] ~[] -[User_1042]"}));
    EXPECT_EQ(MemberKeys(pm_), std::vector<std::string>{"User_7 dave mrsp:dave@r"});

    ZelString selected[2];
    ZelStringConstructCStr(&selected[0], "mrsp:dave@r", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&selected[1], "mrsp:zz@r", ZelAllocatorGetDefault());
    ZelPortalMembershipSelectedParticipants_(pm_, selected, 2);
    ZelPortalMembershipSelectedParticipants_(pm_, nullptr, 3);
    ZelStringDestruct(&selected[1]);
    ZelStringDestruct(&selected[0]);
    EXPECT_EQ(room_listener_.heard.Take(), (std::vector<std::string>{"selected 2 [User_7,mrsp:zz@r]", "selected 0 [] none"}));
}

// Keys of conference-data user ids, and the private form of chat texts.
TEST(PortalMembershipTexts, ParticipantKeysAndThePrivateForm)
{
    const struct {
        const char *userId, *uri, *key, *name;
    } keys[] = {
        {"t:alice:1042", "mrsp:a@r", "User_1042", "alice"}, {"t:bob:0", "mrsp:b@r", "Guest_bob", "bob"},
        {"carol", "mrsp:c@r", "User_mrsp:c@r", "carol"},    {"dave:55", "mrsp:d@r", "User_55", "55"},
        {"t:erin:", "mrsp:e@r", "User_", "erin"},           {"", "mrsp:f@r", "User_mrsp:f@r", ""},
        {"a:b:c:0", "mrsp:g@r", "Guest_b:c", "b:c"},
    };
    for (const auto &k : keys) {
        ZelString key, name;
        ZelStringConstructDefault(&key, ZelAllocatorGetDefault());
        ZelStringConstructDefault(&name, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelPortalMembershipParticipantKey_(k.userId, k.uri, &key, &name));
        EXPECT_STREQ(ZelStringCStr(&key), k.key) << k.userId;
        EXPECT_STREQ(ZelStringCStr(&name), k.name) << k.userId;
        ZelStringDestruct(&name);
        ZelStringDestruct(&key);
    }
    const std::string p = kZelPortalPrivatePrefix;
    const struct {
        std::string text;
        bool isPrivate;
        const char *key, *body;
    } texts[] = {
        {p + "User_7:messageBody:hi", true, "User_7", "hi"},
        {p, false, "", ""},
        {"hello", false, "", "hello"},
        {p + "User_7", true, "User_7", ""},
        {p + ":x", true, "", ":x"},
        {p + "User_7:messageBody:", true, "User_7", ":messageBody:"},
        {p + "User_7:other", true, "User_7", ":other"},
    };
    for (const auto &t : texts) {
        ZelString key, body;
        ZelStringConstructDefault(&key, ZelAllocatorGetDefault());
        ZelStringConstructDefault(&body, ZelAllocatorGetDefault());
        EXPECT_EQ(ZelPortalMembershipSplitPrivate_(t.text.c_str(), &key, &body) != 0, t.isPrivate) << t.text;
        EXPECT_STREQ(ZelStringCStr(&key), t.key) << t.text;
        EXPECT_STREQ(ZelStringCStr(&body), t.isPrivate ? t.body : t.text.c_str()) << t.text;
        ZelStringDestruct(&body);
        ZelStringDestruct(&key);
    }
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
