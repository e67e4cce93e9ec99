// The room membership double the room's tests stand on: what it records and answers, the
// completions it keeps, and the conference it plays from its own thread.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelMemory.h"
#include "common/ZelTestSync.h"
#include "signaling/ZelTestRoomMembership.h"

namespace {

// A listener that notes each operation it receives by name, with the thread it ran on.
struct NotingListener {
    // Must stay the first member: the struct is passed off as a listener by a cast, and the
    // membership finds the operation table at its start.
    const ZelRoomMembershipListenerOps *ops;
    // Guards both vectors below, since events are noted on the double's thread while the test
    // reads them from its own.
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::thread::id> threads;

    static NotingListener *Of(ZelRoomMembershipListener *l) { return reinterpret_cast<NotingListener *>(l); }
    // Both entries are added under one lock, so the vectors stay in step: the thread at index 2 is
    // the one that raised the event at index 2.
    void Note(std::string event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(event));
        threads.push_back(std::this_thread::get_id());
    }
    // Hands out a copy made under the lock, so the caller can compare it at leisure while further
    // events arrive.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    ZelRoomMembershipListener *listener() { return reinterpret_cast<ZelRoomMembershipListener *>(this); }
};

// Makes a table entry that notes a fixed name and ignores its arguments, which are given as types
// only. The ## drops the comma before an empty argument list, as "membership alive" needs.
#define NOTE(name, ...)                                                                               \
    [](ZelRoomMembershipListener *l, ZelRoomMembership *, ##__VA_ARGS__) { NotingListener::Of(l)->Note(name); }
// Filled by position, so the order must follow the declaration of the table. The compiler cannot
// catch a swap of entries with equal signatures: "created", "entered", "left" and "out" each take
// one result, and exchanging two would only falsify the noted names.
const ZelRoomMembershipListenerOps kNotingOps = {
    [](ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt r) { NotingListener::Of(l)->Note("created " + std::to_string(r)); },
    [](ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt r) { NotingListener::Of(l)->Note("entered " + std::to_string(r)); },
    [](ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt r) { NotingListener::Of(l)->Note("left " + std::to_string(r)); },
    [](ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt r) { NotingListener::Of(l)->Note("out " + std::to_string(r)); },
    [](ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelVector_ZelOccupant *j, const ZelVector_ZelOccupant *,
       const ZelVector_ZelOccupant *) {
        // Only the first of the three vectors is counted; the difference of its pointers is its
        // number of elements.
        NotingListener::Of(l)->Note("occupants " + std::to_string(j->end - j->begin));
    },
    NOTE("presence", const ZelOccupant *, ZelContactPresenceState, const ZelString *),
    NOTE("subject", const ZelString *),
    NOTE("message", const ZelChatMessage *, ZelBool, ZelBool *),
    NOTE("acknowledged", const ZelOccupant *, ZelInt64),
    NOTE("typing", const ZelOccupant *, ZelUint32),
    [](ZelRoomMembershipListener *l, ZelRoomMembership *, const void *ids, const void *count) {
        // Both arguments arrive as untyped pointers. The first points to the selected identifiers;
        // the second is no address but the count itself carried in a pointer, so it is converted
        // and must not be followed. One selected "alice" gives "selected alice of 1".
        const ZelString *first = static_cast<const ZelString *>(ids);
        NotingListener::Of(l)->Note("selected " + std::string(ZelStringCStr(first)) + " of " +
                                    std::to_string(reinterpret_cast<uintptr_t>(count)));
    },
    NOTE("membership alive"),
    NOTE("update pending", const ZelCapabilities *),
    NOTE("capabilities", const ZelCapabilities *),
    [](ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelReflectorInfo *r) {
        NotingListener::Of(l)->Note("reflector " + std::string(ZelStringCStr(&r->name)));
    },
    NOTE("media connected"),
    [](ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt r) { NotingListener::Of(l)->Note("enable failed " + std::to_string(r)); },
    [](ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt r) { NotingListener::Of(l)->Note("disabled " + std::to_string(r)); },
    [](ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelVector_ZelMemberInfo *a, const ZelVector_ZelMemberInfo *,
       const ZelVector_ZelString *) { NotingListener::Of(l)->Note("members " + std::to_string(a->end - a->begin)); },
    NOTE("show", const ZelString *, const ZelSourceShowParameters *),
    NOTE("hide", const ZelString *),
    NOTE("command", const char *, const char *, ZelSizeT),
    NOTE("peer alive"),
    [](ZelRoomMembershipListener *, ZelRoomMembership *) -> ZelInt64 { return 0; },
    NOTE("favorite", ZelBool, ZelInt),
    NOTE("deleted", ZelInt),
    NOTE("properties", const ZelRoomProperties *),
};
#undef NOTE

TEST(RoomMembershipDouble, RecordsArgumentsAndAnswersAsScripted)
{
    zeltest::ScriptedRoomMembership double_;
    ZelRoomMembership *m = double_.membership();
    ZelString subject;
    ASSERT_NE(ZelStringConstructCStr(&subject, "plans", ZelAllocatorGetDefault()), nullptr);

    EXPECT_TRUE(m->ops->SetSubject(m, &subject));
    // Answers are set by an operation's position in the membership's table, and 15 is StartMedia.
    // The operations around it have no answer set and say true.
    double_.SetAnswer(15, false);
    EXPECT_FALSE(m->ops->StartMedia(m, nullptr, nullptr));
    EXPECT_TRUE(m->ops->AcquireMediaRoute(m, nullptr, nullptr));
    EXPECT_TRUE(m->ops->SetMaxAudioSources(m, 3));
    m->ops->UpdateLocalCapabilities(m, nullptr);
    EXPECT_EQ(m->ops->GetId(m), nullptr);
    double_.SetId("room@conference");
    // The null check and the string comparison after it each ask for the identifier. With the
    // single calls before and after them that makes 1 + 2 + 1 = 4 recorded GetId calls.
    ASSERT_NE(m->ops->GetId(m), nullptr);
    EXPECT_STREQ(ZelStringCStr(m->ops->GetId(m)), "room@conference");
    double_.SetId(nullptr);
    EXPECT_EQ(m->ops->GetId(m), nullptr);

    // A refused call is recorded like an accepted one: StartMedia is in the list although it
    // answered false.
    EXPECT_EQ(double_.Calls(), (std::vector<std::string>{"SetSubject(plans)", "StartMedia(null,null)",
                                                         "AcquireMediaRoute(null,null)", "SetMaxAudioSources(3)",
                                                         "UpdateLocalCapabilities(null)", "GetId", "GetId", "GetId",
                                                         "GetId"}));
    EXPECT_EQ(double_.Count("StartMedia"), 1);
    EXPECT_EQ(double_.Count("GetId"), 4);
    ZelStringDestruct(&subject);

    // The double starts with no uses held. It is a local object, so dropping back to zero does not
    // end it and the count can still be read.
    ZelRoomMembershipRetain(m);
    EXPECT_EQ(double_.Uses(), 1);
    ZelRoomMembershipRelease(m);
    EXPECT_EQ(double_.Uses(), 0);
}

TEST(RoomMembershipDouble, KeepsCompletionsUntilTheTestCompletesThem)
{
    zeltest::ScriptedRoomMembership double_;
    ZelRoomMembership *m = double_.membership();
    // No completion here passes -1, so finding it later proves that the callback has not run. The
    // thread starts as an id of no thread, which would also differ from the test's own; the result
    // of 7 is what shows that the callback wrote both.
    struct Seen {
        int result = -1;
        std::thread::id thread;
    } seen;
    // Captures nothing, so it converts to the plain callback the operations take, and its state
    // travels through the data pointer. It writes without a lock: the test reads the result only
    // once the completing call has returned.
    auto onResult = [](ZelInt result, void *data) {
        static_cast<Seen *>(data)->result = result;
        static_cast<Seen *>(data)->thread = std::this_thread::get_id();
    };
    EXPECT_FALSE(double_.CompleteSetProperties(0)); // nothing pending
    ASSERT_TRUE(m->ops->SetProperties(m, nullptr, onResult, &seen));
    double_.SetAnswer(34, false);
    EXPECT_FALSE(m->ops->SetClearances(m, nullptr, onResult, &seen)); // refused: nothing kept
    // Two operations were asked but only the accepted one left a completion, so the refusal adds
    // nothing to the count.
    EXPECT_EQ(double_.PendingCompletions(), 1u);
    EXPECT_EQ(seen.result, -1);
    EXPECT_TRUE(double_.CompleteSetProperties(7));
    EXPECT_EQ(seen.result, 7);
    EXPECT_NE(seen.thread, std::this_thread::get_id());
    // False because the refused request left no completion to run; the one kept was used up above.
    EXPECT_FALSE(double_.CompleteSetClearances(0));
    EXPECT_EQ(double_.PendingCompletions(), 0u);
}

TEST(RoomMembershipDouble, PlaysTheConferenceInOrderFromItsThread)
{
    zeltest::ScriptedRoomMembership double_;
    ZelRoomMembership *m = double_.membership();
    // Only the table is given; the lock and the lists start empty. Being declared after the
    // double, the listener is destroyed before it, so the Shutdown further down is needed to end
    // the events first.
    NotingListener noted{&kNotingOps, {}, {}, {}};
    ZelAllocator *a = ZelAllocatorGetDefault();

    ZelVector_ZelOccupant occupants;
    ZelVector_ZelOccupantConstruct(&occupants, a);
    ZelOccupant alice;
    ASSERT_NE(ZelOccupantConstruct(&alice, "alice", a), nullptr);
    ASSERT_TRUE(ZelVector_ZelOccupantPushBack(&occupants, &alice));
    ZelReflectorInfo reflector;
    ASSERT_NE(ZelReflectorInfoConstruct(&reflector, "reflector-1", "conf-1", a), nullptr);
    ZelVector_ZelMemberInfo members;
    ZelVector_ZelMemberInfoConstruct(&members, a);
    ZelMemberInfo member;
    ASSERT_NE(ZelMemberInfoConstruct(&member, "alice", a), nullptr);
    ASSERT_TRUE(ZelVector_ZelMemberInfoPushBack(&members, &member));
    ZelString selected;
    ZelStringConstructCStr(&selected, "alice", a);

    zeltest::PlayConference(double_, {});
    // Events are raised on the double's thread, so each check waits for the queue to empty.
    // Without this, an empty list could simply mean that nothing had run yet.
    ASSERT_TRUE(double_.Drain());
    EXPECT_TRUE(noted.Events().empty()); // no listener yet: nothing is raised

    ASSERT_TRUE(m->ops->Enter(m, noted.listener()));
    // The script's fields follow the order in which they are raised: entry result, occupants,
    // reflector, media connected, members, then the selection with its count. These inputs give
    // exactly the six events expected below.
    zeltest::PlayConference(double_, {0, &occupants, &reflector, true, &members, &selected, 1});
    ASSERT_TRUE(double_.Drain());
    EXPECT_EQ(noted.Events(), (std::vector<std::string>{"entered 0", "occupants 1", "reflector reflector-1",
                                                        "media connected", "members 1", "selected alice of 1"}));
    // Reads the list without the lock, which is sound only because the queue was drained and
    // nothing has been fired since.
    for (std::thread::id t : noted.threads) EXPECT_NE(t, std::this_thread::get_id());

    // Everything but the entry result is the same as before. Had the script gone on, the last
    // event would again be the selection and not "entered 5".
    zeltest::PlayConference(double_, {5, &occupants, &reflector, true, &members, &selected, 1});
    ASSERT_TRUE(double_.Drain());
    EXPECT_EQ(noted.Events().back(), "entered 5"); // a refused entry ends the script

    m->ops->Shutdown(m);
    // To a listener still attached this would be noted as "disabled 1", so an unchanged last event
    // shows that it was dropped.
    double_.FireMediaDisabled(1);
    ASSERT_TRUE(double_.Drain());
    EXPECT_EQ(noted.Events().back(), "entered 5"); // nothing after Shutdown
    EXPECT_TRUE(double_.IsShutDown());

    ZelStringDestruct(&selected);
    ZelMemberInfoDestruct(&member);
    ZelVector_ZelMemberInfoDestruct(&members);
    ZelReflectorInfoDestruct(&reflector);
    ZelOccupantDestruct(&alice);
    ZelVector_ZelOccupantDestruct(&occupants);
}

// Shutdown from the application's thread while the double's thread raises events: once it
// returns no event reaches the listener, which may then go.
TEST(ThreadsRoomMembershipDouble, ShutdownRacingEventsEndsThem)
{
    // Where Shutdown lands among the events depends on thread timing, so the race is run twenty
    // times, each with a new double and listener.
    for (int round = 0; round < 20; ++round) {
        zeltest::ScriptedRoomMembership double_;
        ZelRoomMembership *m = double_.membership();
        // Kept on the heap so that it can be destroyed in mid-round, while the double and its
        // thread live on.
        auto noted = std::make_unique<NotingListener>();
        noted->ops = &kNotingOps;
        ASSERT_TRUE(m->ops->Enter(m, noted->listener()));
        // No wait follows, on purpose: Shutdown may then come before the first event, between two,
        // or after the last.
        for (int i = 0; i < 50; ++i) double_.FireMembershipAlive();
        m->ops->Shutdown(m);
        // Taken after Shutdown has returned, so it is final. Anything from 0 to 50 is right,
        // depending on how many events got through, hence only an upper bound is checked.
        std::size_t seen = noted->Events().size();
        noted.reset();
        // The listener is gone by now, so an event still delivered would use freed memory.
        // Draining afterwards makes the double work through these events before the round ends.
        for (int i = 0; i < 5; ++i) double_.FirePeerAlive();
        ASSERT_TRUE(double_.Drain());
        EXPECT_LE(seen, 50u);
    }
}

} // namespace
