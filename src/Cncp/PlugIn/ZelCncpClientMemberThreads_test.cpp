// The client member's events from several protocol threads at once: listener calls never
// overlap, each thread's events keep their order, and once Terminate has returned no call starts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Cncp/PlugIn/ZelCncpClientMember.h"
#include "cncp/ZelCncpTestPeer.h"

namespace cncp_client_member_threads_test {
namespace {

using namespace zeltest::cncp;

ZelBool SessionDialogId(ZelSignalingSession *, ZelString *out, ZelBool) { return ZelStringAssignCStr(out, "s") != nullptr; }

struct Heard {
    // The base has to stay the first member: Of turns the listener pointer straight back into a
    // Heard pointer, which holds only while both share one address.
    ZelCncpClientMemberListener base{};
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false}, afterTerminate{false}, terminated{false};
    std::atomic<int> rosters{0}, generics{0};
    int lastGeneric = -1; // read and written only inside listener calls, which never overlap
    bool outOfOrder = false;

    static Heard *Of(ZelCncpClientMemberListener *l) { return reinterpret_cast<Heard *>(l); }
    void Enter()
    {
        // fetch_add gives the count from before the call, so anything but 0 means another listener
        // call has entered and not yet left. The flags are only ever raised, so one bad call
        // anywhere in the run is still seen at the end.
        if (inside.fetch_add(1) != 0) overlapped = true;
        if (terminated) afterTerminate = true;
    }
    void Leave() { inside.fetch_sub(1); }
};

TEST(ThreadsCncpClientMember, EventsFromTwoThreadsAreDeliveredOneAtATimeInOrder)
{
    Module module;
    TestPeer peer;
    Manager manager;
    ZelRefCounted sessionRef;
    ZelRefCountedConstruct(&sessionRef, [](ZelRefCounted *) {});
    ZelSignalingSessionOps ops{};
    ops.GetDialogId = SessionDialogId;
    ZelSignalingSession session{&sessionRef, &ops};
    Heard heard;
    heard.base.ConfMembershipJoined = [](ZelCncpClientMemberListener *l, ZelCncpClientMember *, ZelUint32) {
        Heard::Of(l)->Enter();
        Heard::Of(l)->Leave();
    };
    heard.base.SetParticipantRoster = [](ZelCncpClientMemberListener *l, ZelCncpClientMember *, const ZelVector_ZelMemberInfo *) {
        Heard *h = Heard::Of(l);
        h->Enter();
        std::this_thread::yield(); // widen the window another delivery would have to overlap in
        ++h->rosters;
        h->Leave();
    };
    heard.base.GenericDataReceived = [](ZelCncpClientMemberListener *l, ZelCncpClientMember *, const char *, const char *, const char *,
                                        const char *content) {
        Heard *h = Heard::Of(l);
        h->Enter();
        const int n = std::atoi(content);
        // Contents run from 100 to 299 and the start value is -1, so the first call passes and
        // each later one must be strictly greater. A repeated delivery counts as out of order too.
        if (n <= h->lastGeneric) h->outOfOrder = true;
        h->lastGeneric = n;
        ++h->generics;
        h->Leave();
    };
    ZelCncpClientMember *member = ZelCncpManagerCreateClientMember(&manager.m, "room", nullptr, &session, &peer.handle);
    ASSERT_NE(member, nullptr);
    ASSERT_TRUE(ZelCncpClientMemberJoin(member, &heard.base));
    peer.Answer(Replies(Reply(1, 900, 200)));
    // The acceptance makes the member active and starts its subscriptions. Both threads need that:
    // one notifies through participantSubscription, the other addresses the dialog pair 900 and 1.
    ASSERT_EQ(manager.Process(peer, Commands("<command>" + DialogId(900, 1) + "<cAcc/></command>")), Replies(Reply(900, 1, 200)));
    while (!peer.pending.empty()) peer.Answer(Replies(Reply(2, 2002, 200)));

    constexpr int kEach = 200;
    const std::string roster = "<content status=\"full\"><p><uri>u</uri><dt>d</dt><c>c</c><dur>0</dur><evt>join</evt></p></content>";
    // This thread enters through the subscription listener directly, while the other goes through
    // the manager's command processing, so the two reach the member by different paths.
    std::thread notifier([&] {
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(ZelCncpClientMemberNotifyReceived(&member->subscriptionListener, member->participantSubscription, "room", roster.c_str()), 0u);
    });
    std::thread commands([&] {
        for (int i = 0; i < kEach; ++i) {
            const std::string set = Commands("<command>" + DialogId(900, 1) + "<genc protocol=\"P\"><content>" + std::to_string(100 + i) +
                                             "</content></genc></command>");
            EXPECT_EQ(manager.Process(peer, set), Replies(Reply(900, 1, 200)));
        }
    });
    notifier.join();
    commands.join();
    EXPECT_FALSE(heard.overlapped);
    EXPECT_FALSE(heard.outOfOrder);
    // Exactly 200 of each must be heard, so serialising the calls may neither drop nor merge
    // events. The counts are read after both joins, when no delivery is running.
    EXPECT_EQ(heard.rosters, kEach);
    EXPECT_EQ(heard.generics, kEach);

    // Terminate while a thread keeps posting: nothing is heard once it has returned.
    std::atomic<bool> stop{false};
    std::thread late([&] {
        while (!stop) (void)ZelCncpClientMemberNotifyReceived(&member->subscriptionListener, member->participantSubscription, "room", roster.c_str());
    });
    while (heard.rosters < kEach + 10) std::this_thread::yield();
    // The main thread waits until the late thread has delivered more than ten further rosters, so
    // Terminate meets a stream of events already flowing.
    ZelCncpClientMemberTerminate(member);
    // The flag goes up only after Terminate has returned. Raised earlier, it would also blame
    // calls that were still allowed to start.
    heard.terminated = true;
    // The late thread is still posting here; the yields give it turns in which a forbidden call
    // could show itself before stop ends it.
    for (int i = 0; i < 50; ++i) std::this_thread::yield();
    stop = true;
    late.join();
    EXPECT_FALSE(heard.afterTerminate);
    EXPECT_FALSE(heard.overlapped);
    while (!peer.pending.empty()) peer.Answer("", true);
    ZelCncpClientMemberRelease(member);
    EXPECT_EQ(ZelCncpManagerGetDialogCount(&manager.m), 0u);
}

} // namespace
} // namespace cncp_client_member_threads_test
