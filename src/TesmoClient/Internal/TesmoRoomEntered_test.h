// What the room event, resource and statistics tests share: a user logged in over the scripted
// signalling service, one room made by id and entered over the scripted membership, the client
// room's participant and source entries raised as the client room raises them, and a recorder of
// what the application's callbacks heard.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_ROOM_ENTERED_TEST_H
#define TESMO_CLIENT_INTERNAL_TESMO_ROOM_ENTERED_TEST_H

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Client/ZelClientMediaSession_test.h"
#include "Client/ZelRemoteParticipant_test.h"
#include "Client/ZelRoom.h"
#include "Signaling/ZelOccupant.h"
#include "TesmoClient/Internal/TesmoClientRoomScript_test.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoParticipantInternal.h"
#include "TesmoClient/Internal/TesmoRemoteCameraInternal.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "common/ZelWaitUntil.h"
#include "signaling/ZelTestRoomMembership.h"
#include "signaling/ZelTestSignaling.h"

namespace tesmo_room_entered {

// What the callbacks heard, in order, from any thread.
class Heard {
public:
    // Takes the text by value so a caller's temporary is moved into the list rather than copied
    // under the lock.
    void Add(std::string e)
    {
        std::lock_guard<std::mutex> lock(m_);
        events_.push_back(std::move(e));
    }
    // Empties the list under the lock Add takes, so an event is handed out once: a caller polling
    // with Take uses up what it finds.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m_);
        return std::exchange(events_, {});
    }

private:
    std::mutex m_;
    std::vector<std::string> events_;
};
inline Heard &Events()
{
    // One recorder for the whole process, since the static callbacks have no fixture to reach.
    // What it holds outlives a test, hence the Take at the start of SetUp.
    static Heard heard;
    return heard;
}

inline std::string NameOf(const TesmoParticipant *p) { return p != nullptr ? ZelStringCStr(TesmoParticipantGetName(p)) : "(none)"; }

// Occupants "id", "id/Display name", "*id" (the local user), as the membership reports them.
class Occupants {
public:
    // For example "*alice/Alice A" gives id "alice", display name "Alice A" and isLocal true,
    // while "bob" gives id "bob" with no display name assigned.
    Occupants(std::initializer_list<const char *> lines)
    {
        ZelVector_ZelOccupantConstruct(&list_, ZelAllocatorGetDefault());
        for (std::string text : lines) {
            const bool local = !text.empty() && text[0] == '*';
            // The star goes before the slash is looked for, so the slash's index fits the
            // shortened text.
            if (local) text.erase(0, 1);
            const std::size_t slash = text.find('/');
            ZelOccupant o;
            // Without a slash the index is npos, and substr(0, npos) is the whole text.
            ZelOccupantConstruct(&o, text.substr(0, slash).c_str(), ZelAllocatorGetDefault());
            if (slash != std::string::npos) ZelStringAssignCStr(&o.displayName, text.substr(slash + 1).c_str());
            o.isLocal = local;
            ZelVector_ZelOccupantPushBack(&list_, &o);
            ZelOccupantDestruct(&o);
        }
    }
    ~Occupants() { ZelVector_ZelOccupantDestruct(&list_); }
    // The list is destructed by hand, so a memberwise copy would destruct the same storage twice.
    Occupants(const Occupants &) = delete;
    Occupants &operator=(const Occupants &) = delete;
    // Borrowed: valid only while this object lives.
    const ZelVector_ZelOccupant *get() const { return &list_; }

private:
    ZelVector_ZelOccupant list_;
};

// The data is the fixture's scripted service. A reference is added before the pointer is returned,
// so the receiver has one of its own to give back.
inline ZelSignalingService *ScriptedService(const ZelUri *, const ZelSignalingCredentials *, const char *, void *data)
{
    auto *service = static_cast<zeltest::ScriptedSignalingService *>(data);
    ZelSignalingServiceRetain(service->service());
    return service->service();
}

class EnteredRoom : public ::testing::Test, protected tesmo_client_room_script::ClientRoomScript {
protected:
    // Keeps its own copy of the handle in a static, as no fixture pointer arrives here. A null
    // room leaves made_ empty, which SetUp then reports.
    static void OnCreated(TesmoUser *, TesmoRoom *room, TesmoUserRoomCreateResult, const ZelString *)
    {
        if (room != nullptr) ZelSharedPtrConstructCopy(&made_, room);
    }
    static void OnEntered(TesmoRoom *, TesmoRoomEnterResult result) { Events().Add("entered " + std::to_string(result)); }
    static void OnExited(TesmoRoom *, TesmoRoomExitReason) {}
    static void OnLogin(TesmoUser *, TesmoUserLoginResult result, ZelBool) { Events().Add("login " + std::to_string(result)); }

    // Brings the user to logged in, then the room to created, then entered; each stage needs the
    // one before. A fatal assertion ends SetUp early, but GoogleTest still runs TearDown.
    void SetUp() override
    {
        Events().Take();
        // The library's tables (the renderers' tile layout among them).
        ASSERT_TRUE(TesmoEndpointInitialize());
        // Set only after success, so that TearDown balances an initialization that took place.
        initialized_ = true;
        ASSERT_NE(TesmoEndpointConstruct(&endpoint_, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        TesmoUserSetXmppServiceMaker_(ScriptedService, &service_);
        ASSERT_NE(TesmoUserConstruct(&user_, &endpoint_, nullptr), nullptr);
        service_.roomAnswer = membership_.membership();
        ASSERT_TRUE(TesmoUserLogin(&user_, "alice@example.test", "pw", "example.test", 0, "xmpp", OnLogin, nullptr, nullptr, nullptr, nullptr));
        service_.FireLoginComplete(0);
        // The wait removes the login record as it sees it, which is why the exact comparison at
        // the end finds nothing but the enter event.
        ASSERT_TRUE(zeltest::WaitUntil([&] { return !Events().Take().empty(); }));
        service_.SetRoomServices({"conference.example.test"});
        service_.FireServicesChanged();
        ASSERT_TRUE(service_.Drain());
        ZelRoomMembershipRetain(membership_.membership());
        // The static is emptied first, so the check after the creation can't pass on a handle from
        // an earlier test.
        ZelSharedPtrConstructEmpty(&made_);
        ASSERT_TRUE(TesmoUserCreateRoomWithId(&user_, "standup@conference.example.test", "k", OnCreated));
        // There is no wait here: OnCreated must have run by the time the create call returns.
        ASSERT_FALSE(ZelSharedPtrIsEmpty(&made_));
        // The plain assignment moves the one reference to room_ without counting another. Emptying
        // made_ next leaves a single owner, and TearDown destructs the handle once.
        room_ = made_;
        ZelSharedPtrConstructEmpty(&made_);
        r_ = TesmoRoomGetImpl_(&room_);
        // Both r_ and client_ point into the room's record and hold no reference, so they are good
        // only while room_ is.
        client_ = &r_->clientRoom;
        clientUser_ = TesmoUserGetClientUser(&user_);
        ASSERT_TRUE(TesmoRoomEnter(&room_, OnEntered, OnExited));
        membership_.FireEnterResult(0);
        ASSERT_TRUE(membership_.Drain());
        ASSERT_EQ(Events().Take(), std::vector<std::string>{"entered 0"});
    }
    // Gives things back from the inside out: room, user, endpoint, media bed, then the library.
    void TearDown() override
    {
        ZelSharedPtrDestruct(&room_);
        TesmoUserTerminate(&user_);
        ZelSharedPtrDestruct(&user_);
        // The scripted service and membership are members of the fixture and die with it, so their
        // users on other threads must be finished first.
        EXPECT_TRUE(zeltest::WaitUntil([&] { return service_.Uses() == 0; }));
        EXPECT_TRUE(zeltest::WaitUntil([&] { return membership_.Uses() == 0; })) << membership_.Uses();
        // The maker's data is the address of this fixture's member, so it must not stay installed
        // past the test.
        TesmoUserSetXmppServiceMaker_(nullptr, nullptr);
        ZelSharedPtrDestruct(&endpoint_);
        bed_.reset();
        if (initialized_) TesmoEndpointUninitialize();
    }

    // The client room's media session receives audio, video and application on loopback, so
    // that the participants' sources register with it and become devices.
    void ReceiveMedia()
    {
        bed_ = std::make_unique<zeltest::MediaConnectionBed>();
        ASSERT_TRUE(bed_->ok());
        ZelVector_ZelConnection lines;
        const bool described = zeltest::DescribeLines(&lines, *bed_, zeltest::ThreeLines(), "127.0.0.1:0");
        const bool created = described && ZelClientMediaSessionCreateConnections(&ZelRoomGetImpl(client_)->session, &lines);
        // Destructed before the assertion, which returns at once on failure. This runs on both
        // outcomes, so DescribeLines must leave the vector destructible even when it fails.
        ZelVector_ZelConnectionDestruct(&lines);
        ASSERT_TRUE(created);
    }
    void Occupy(const Occupants *joined, const Occupants *updated, const Occupants *left)
    {
        // A null argument is passed on as a null list for that kind of change.
        membership_.FireOccupantsChanged(joined != nullptr ? joined->get() : nullptr, updated != nullptr ? updated->get() : nullptr,
                                         left != nullptr ? left->get() : nullptr);
        ASSERT_TRUE(membership_.Drain());
    }
    // The client room's selection: entries (participant id, slot) over the slot count.
    void Select(std::vector<std::pair<const char *, ZelInt32>> entries, ZelSizeT slots)
    {
        std::vector<ZelRoomSelectionEntry> raised;
        std::vector<ZelRemoteParticipant> held;
        held.reserve(entries.size());
        for (const auto &[id, slot] : entries) {
            ZelRemoteParticipant p;
            ASSERT_TRUE(ClientParticipant(id, &p)) << id;
            held.push_back(p);
            ZelRoomSelectionEntry e{};
            // A plain copy of the handle that adds no reference; the one reference stays with held
            // and is released after the callback returns.
            e.participant = p;
            // The slot travels in the generation field: {"bob", 1} with slots 4 raises one entry
            // of generation 1, a size of 1 and a slot count of 4.
            e.generation = slot;
            raised.push_back(e);
        }
        using Raised = void (*)(ZelUser *, ZelRoom *, const ZelRoomSelectionEntry *, ZelSizeT, ZelSizeT, uintptr_t);
        // The cast turns off the compiler's check, so Raised must be kept in step by hand with the
        // function stored there. The call runs on the test's own thread.
        reinterpret_cast<Raised>(clientUser_->callbacks.selectedParticipantsChanged)(clientUser_, client_, raised.data(), raised.size(), slots,
                                                                                     clientUser_->userData);
        for (ZelRemoteParticipant &p : held) ZelRemoteParticipantRelease(&p);
    }
    // The caller destructs the returned handle, as ShowCameras does.
    TesmoParticipant Participant(const char *id) { return ParticipantIn(r_, id); }
    // Each camera of the participant in the show state (2: in the conference's dynamic
    // selection), as a renderer's streams would leave it.
    void ShowCameras(const char *id, ZelInt32 state)
    {
        // Stores the state alone: no stream is added and nothing is asked of the source.
        TesmoParticipant p = Participant(id);
        ASSERT_FALSE(ZelSharedPtrIsEmpty(&p)) << id;
        ZelVector_TesmoRemoteCamera cameras;
        ZelVector_TesmoRemoteCameraConstruct(&cameras, ZelAllocatorGetDefault());
        TesmoParticipantGetRemoteCameras(&p, &cameras);
        // A non-fatal check, so the vector and the participant's handle are still given back when
        // there are no cameras.
        EXPECT_FALSE(ZelVector_TesmoRemoteCameraEmpty(&cameras)) << id;
        for (const TesmoRemoteCamera *c = cameras.begin; c != cameras.end; ++c)
            static_cast<TesmoRemoteCameraImpl *>(ZelSharedPtrGet(c))->showState.store(state);
        ZelVector_TesmoRemoteCameraDestruct(&cameras);
        ZelSharedPtrDestruct(&p);
    }

    zeltest::ScriptedSignalingService service_;
    zeltest::ScriptedRoomMembership membership_;
    // Null until ReceiveMedia is called; resetting it in TearDown is harmless then.
    std::unique_ptr<zeltest::MediaConnectionBed> bed_;
    TesmoEndpoint endpoint_{};
    TesmoUser user_{};
    TesmoRoom room_{};
    TesmoRoomImpl *r_ = nullptr;
    bool initialized_ = false;
    static inline TesmoRoom made_{};
};

} // namespace tesmo_room_entered

#endif
