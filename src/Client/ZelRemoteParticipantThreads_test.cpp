// Participants under threads: a signalling thread replacing the source list while the
// application reads the participant, looks its receivers up and takes and drops life tokens; and
// the last copies of source lives released on several threads at once, which still run every
// release once and children before parents.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Client/ZelClientMediaSession_test.h"
#include "Client/ZelClientReceiver.h"
#include "Client/ZelRemoteParticipant.h"
#include "Client/ZelRemoteParticipant_test.h"
#include "Client/ZelUser_test.h"
#include "common/ZelTestSync.h"

namespace remoteparticipantthreads_test {

using zeltest::LifeOwner;
using zeltest::SourceList;

// Runs one participant, p, on several threads and checks that the life events logged by owner
// still pair up and end in order. SetUp builds from the outside in: owner, the call's life, p with
// no sources, then p's life; TearDown takes them back from the sources outward. StartSourceLives
// and EndSourceLives act on the vectors an update fills, so a source gets its life when reported
// as added and loses it when reported as removed. The threads in each test wait at a Gate to
// overlap as much as possible, and the event log is read only after they are joined.
class ThreadsRemoteParticipant : public zeltest::ParticipantTest {
protected:
    void SetUp() override
    {
        ParticipantTest::SetUp();
        ASSERT_TRUE(owner.Make());
        ASSERT_NE(ZelCallLifeConstruct(&call, &owner.handle, LifeOwner::Connect, LifeOwner::Disconnect, ZelAllocatorGetDefault()), nullptr);
        ASSERT_TRUE(Make(&p, "p1", SourceList{}));
        ZelRemoteParticipantStartLife(&p, &call, LifeOwner::Added, LifeOwner::Removed, ZelAllocatorGetDefault());
    }
    void TearDown() override
    {
        DropSources(&p);
        // Both tests have already ended this life and released call by now, so these steps rely on
        // a second end or release doing nothing.
        ZelRemoteParticipantEndLife(&p);
        ZelRemoteParticipantRelease(&p);
        ZelCallLifeRelease(&call);
        owner.Drop();
        ParticipantTest::TearDown();
    }
    // Gives every source in the vector a life under the participant's life.
    void StartSourceLives(const ZelVector_ZelRemoteSource &sources)
    {
        ZelRemoteParticipantLife life;
        // Once p's life has ended there is no token to hang source lives on, so the sources are
        // left without one.
        if (ZelRemoteParticipantGetLife(&p, &life) == nullptr) return;
        for (const ZelRemoteSource *s = sources.begin; s != sources.end; ++s)
            ZelRemoteSourceStartLife(s, &life, nullptr, LifeOwner::SourceAdded, LifeOwner::SourceRemoved, ZelAllocatorGetDefault());
        // The local token must go: kept, it would hold p's life open, and through it the call's,
        // after both were ended.
        ZelRemoteParticipantLifeRelease(&life);
    }
    static void EndSourceLives(const ZelVector_ZelRemoteSource &sources)
    {
        for (const ZelRemoteSource *s = sources.begin; s != sources.end; ++s) ZelRemoteSourceEndLife(s);
    }

    LifeOwner owner;
    ZelCallLife call;
    ZelRemoteParticipant p;
};

TEST_F(ThreadsRemoteParticipant, SourceUpdatesRaceTheApplicationsReadsAndLives)
{
    constexpr int kRounds = 200;
    // cam is in both lists and so is kept from round to round, while mic and share take turns:
    // round 0 adds cam and mic, round 1 adds share and removes mic, round 2 adds mic and removes
    // share.
    SourceList a{{"cam", ZEL_SOURCETYPE_InteractiveVideo, 100}, {"mic", ZEL_SOURCETYPE_InteractiveAudio, 200}};
    SourceList b{{"cam", ZEL_SOURCETYPE_InteractiveVideo, 100}, {"share", ZEL_SOURCETYPE_NoninteractiveVideo, 300}};
    zeltest::Gate start;
    std::thread signalling([&] {
        start.Wait();
        for (int i = 0; i < kRounds; ++i) {
            ZelVector_ZelRemoteSource added, removed, updated;
            for (auto *v : {&added, &removed, &updated}) ZelVector_ZelRemoteSourceConstruct(v, ZelAllocatorGetDefault());
            ZelRemoteParticipantUpdateSources(&p, (i % 2 == 0 ? a : b).get(), &added, &removed, &updated);
            // As the room does: the new ones get their lives, the missing ones lose theirs.
            StartSourceLives(added);
            EndSourceLives(removed);
            for (auto *v : {&added, &removed, &updated}) ZelVector_ZelRemoteSourceDestruct(v);
        }
    });
    std::thread application([&] {
        start.Wait();
        for (int i = 0; i < kRounds; ++i) {
            ZelVector_ZelRemoteSource now;
            ZelVector_ZelRemoteSourceConstruct(&now, ZelAllocatorGetDefault());
            EXPECT_TRUE(ZelRemoteParticipantGetSources(&p, &now));
            for (const ZelRemoteSource *s = now.begin; s != now.end; ++s) {
                ZelRemoteSourceLife life;
                // A source seen here may have no life yet or have lost it, which gives null. If
                // the other thread ends the life while this copy is held, this release is the last
                // one and the removal runs on this thread.
                if (ZelRemoteSourceGetLife(s, &life) != nullptr) ZelRemoteSourceLifeRelease(&life); // a callback's copy
                (void)ZelRemoteSourceShow(s, nullptr);
            }
            ZelVector_ZelRemoteSourceDestruct(&now);
            (void)ZelRemoteParticipantSetFlags(&p, i % 2, false, true);
            (void)ZelRemoteParticipantIsRecording(&p);
            // SSRC 100 is cam's, so this finds nothing until the first update has registered it. A
            // receiver found comes with a reference that has to be given back.
            if (ZelClientReceiver *r = ZelClientMediaSessionFindReceiverBySsrc(session->get(), 100)) ZelClientReceiverRelease(r);
        }
    });
    start.Open();
    signalling.join();
    application.join();
    ZelVector_ZelRemoteSource gone;
    ZelVector_ZelRemoteSourceConstruct(&gone, ZelAllocatorGetDefault());
    // The last round, 199, is odd and applied list b, so cam and share are the sources left to
    // remove. Their lives end before p's and the call's.
    ZelRemoteParticipantRemoveSources(&p, &gone);
    EndSourceLives(gone);
    ZelVector_ZelRemoteSourceDestruct(&gone);
    ZelRemoteParticipantEndLife(&p);
    ZelCallLifeRelease(&call);
    // The application's copies may hold a source's old life past its next start.
    EXPECT_TRUE(owner.Balanced()) << owner.Joined();
    // The other lives hang off the call's, directly or through p's, so its release has to be the
    // last event.
    EXPECT_EQ(owner.Events().back(), "disconnect");
}

TEST_F(ThreadsRemoteParticipant, LastCopiesReleasedOnManyThreadsRunEachReleaseOnceChildrenFirst)
{
    constexpr int kThreads = 4;
    SourceList list{{"s0", ZEL_SOURCETYPE_InteractiveVideo, 10},
                    {"s1", ZEL_SOURCETYPE_InteractiveAudio, 11},
                    {"s2", ZEL_SOURCETYPE_NoninteractiveVideo, 12},
                    {"s3", ZEL_SOURCETYPE_InteractiveVideo, 13}};
    ZelVector_ZelRemoteSource added, removed, updated;
    for (auto *v : {&added, &removed, &updated}) ZelVector_ZelRemoteSourceConstruct(v, ZelAllocatorGetDefault());
    ZelRemoteParticipantUpdateSources(&p, list.get(), &added, &removed, &updated);
    // Four new ids on an empty participant must all be reported as added, which the indexing of
    // added.begin below relies on.
    ASSERT_EQ(ZelVector_ZelRemoteSourceSize(&added), ZelSizeT(kThreads));
    StartSourceLives(added);
    // Callbacks in flight on other threads hold the only copies once the owner has ended all.
    std::vector<ZelRemoteSourceLife> held(kThreads);
    for (int i = 0; i < kThreads; ++i) ASSERT_NE(ZelRemoteSourceGetLife(&added.begin[i], &held[i]), nullptr);
    EndSourceLives(added);
    // Nothing is released yet: each held copy keeps its source's life, which keeps p's life, which
    // keeps the call's.
    ZelRemoteParticipantEndLife(&p);
    ZelCallLifeRelease(&call);
    zeltest::Gate release;
    std::vector<std::thread> callbacks;
    for (int i = 0; i < kThreads; ++i)
        callbacks.emplace_back([&, i] {
            release.Wait();
            // Each thread touches only its own slot; what they contend for is the shared parent.
            // Whichever thread lets go last also releases p's life and then the call's.
            ZelRemoteSourceLifeRelease(&held[i]);
        });
    release.Open();
    for (auto &t : callbacks) t.join();
    const std::vector<std::string> events = owner.Events();
    // With four sources that makes 12 events: connect and added(p1), four pairs of sourceAdded and
    // sourceRemoved, then removed(p1) and disconnect.
    ASSERT_EQ(events.size(), std::size_t(2 + 2 * kThreads + 2)) << owner.Joined();
    EXPECT_TRUE(owner.Paired()) << owner.Joined();
    // The threads may remove the sources in any order, so only the two parent events have a fixed
    // place.
    EXPECT_EQ(events[events.size() - 2], "removed(p1)");
    EXPECT_EQ(events.back(), "disconnect");
    for (auto *v : {&added, &removed, &updated}) ZelVector_ZelRemoteSourceDestruct(v);
}

} // namespace remoteparticipantthreads_test
